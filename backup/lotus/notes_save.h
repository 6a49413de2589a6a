// The Lotus backup record of one process: its settings, its run state and the
// addresses of the shared segments it created or mapped. One per process,
// used from one thread; every pointer field but the borrowed ones is owned.
#pragma once

#include <cstdint>

#include "backup/lotus/lotus_shm.h"
#include "liblocal/proc/qjshmem.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Process modes (saveChild).
enum : int64_t {
    NOTES_MODE_UNSET = 0,
    NOTES_MODE_PARENT = 1,
    NOTES_MODE_CHILD = 2,
    NOTES_MODE_LAUNCHER = 3,
};

// Backup levels of the record and the shared handle.
enum : int32_t {
    NOTES_LEVEL_UNSET = -2,
    NOTES_LEVEL_FULL = 0,
    NOTES_LEVEL_INCR = 10,
    NOTES_LEVEL_TXNLOG = 12,
};

// One save set of the run; the list is newest first.
struct saveSetInfo {
    char *name;
    uint64_t size;
    int32_t txnLogSaveSet;
    int32_t browselistSaveSet;
    int32_t skipped;
    int32_t files;
    int64_t time;
    saveSetInfo *next;
};

// Frees the names and the nodes; none is fine.
void freeSaveSetInfoList(saveSetInfo *list);

struct notes_save {
    tqv_parms_list_t *tqv_parms_list = nullptr;  // borrowed
    int64_t saveChild = NOTES_MODE_UNSET;
    char *client = nullptr;
    int32_t level = NOTES_LEVEL_UNSET;
    uint32_t scheduled = 0;
    char *masquerade = nullptr;
    char *saveSetName = nullptr;
    int32_t childOffset = 0;
    int64_t parallelism = 0;
    tqv_logger_t logger = nullptr;  // borrowed
    uint32_t parentJobId = 0;
    shmem_seg *bHandleSegment = nullptr;
    BHandle *bHandle = nullptr;
    shmem_seg *ssItemSegment = nullptr;
    SSItem *ssItems = nullptr;
    shmem_seg *backupItemSegment = nullptr;
    BackupItem *backupItems = nullptr;
    saveSetInfo *saveSetInfoList = nullptr;
};

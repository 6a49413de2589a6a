// The "zvlink" SQLite file system: record files of the appliance index are
// opened, read and written through the file-system wrapper on an appliance
// (or any fsys_) handle. Minimal by design: record files are copied whole
// with the online backup API, journalling off and temporary storage in
// memory, so locks, truncation and journals are no-ops or refused. Sync
// forces the file out (fsys_fsync), so a commit's record is durable before
// its lock file goes.
//
// The context pointer is process-wide: set it and open only under the
// record-file mutex (idx_util_zv.h). Read and close failures of the wrapper
// are left in the calling thread's qvr_t.zv_vfs_err.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "qvr/lib/fsys/fsys_info.h"

constexpr int ZV_VFS_MAX_PATHNAME = 12288;
constexpr int ZV_VFS_READ_BUFFER = 65536;

struct errinfo;

// What the next open uses: the handle and whether reads go through the
// 65536-byte read-ahead buffer.
struct zv_vfs_ctx {
    const fsys_t *fsys;
    int caching;
};

// The open-file object SQLite allocates (szOsFile) and zvOpen fills.
struct zvFile {
    sqlite3_file base;
    int32_t fd;
    const fsys_t *fsys;
    char *rbuf;         // owned; present only with caching
    uint32_t rbuf_len;  // valid bytes in rbuf
    int64_t rbuf_off;   // file offset of rbuf[0]
    char *name;         // owned copy, for debug lines
};

// The process's one file-system record ("zvlink", version 1).
sqlite3_vfs *sqlite3_zvvfs();
// Registers the record (not as the default); SQLite's result code.
int zv_vfs_register();
// Points the record's application data at ctx (absent clears it).
void zv_vfs_set_ctx(zv_vfs_ctx *ctx);

// The thread's error slot: take hands it over and clears the slot.
errinfo *zv_vfs_take_error();
void zv_vfs_set_error(errinfo *err);

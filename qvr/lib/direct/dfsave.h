// Client Direct save set-up and release: the save session asks the storage
// daemon for the save set's file, fetches the device information, connects
// to the appliance, scale-out system, cloud gateway or disk device and
// opens the file, so that the stream writer (dfsave_write.h) writes the save
// stream straight into it. A set-up that fails hands the file back to the
// storage daemon and leaves the session able to save the ordinary way.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <ctime>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/protocols/mmd_rec.h"

struct attr;
struct qvr_t;
struct qvr_sc_t;
struct spawn_user_context;

constexpr uint32_t DFA_IO_BUFFER_SIZE = 0x80000;  // 512 KiB
constexpr uint32_t DFA_CACHE_SIZE = 0x8000000;    // 128 MiB (resilient write)

// One per Client Direct save set; the session's stream holder (qvr_sc_t's
// sc_xdr.x_public) points at it.
struct dfile_info_t {
    qjui_t ssid{};
    qvr_t *session = nullptr;   // the owning thread's
    char *path = nullptr;       // owned
    int64_t fd = -1;            // -1 closed, never opened, proxy or directory mode
    int proxy = 0;              // "Proxy DFA": the program writes the data
    char *io_buffer = nullptr;  // owned, io_buffer_size bytes
    uint32_t io_buffer_size = 0;
    char *cache = nullptr;  // owned, resilient-write mode only
    uint32_t cache_size = 0;
    int64_t cache_start = 0;  // file offset of the cache's first byte
    uint32_t cache_used = 0;
    uint32_t since_precommit = 0;
    int64_t offset = 0;  // next write's offset (stream bytes written)
    time_t last_precommit = 0;
    int appliance = 0;
    zvinfo *zv = nullptr;      // owned
    aftdinfo *disk = nullptr;  // owned (disk devices)
    int scaleout = 0;
    gsinfo *gs = nullptr;  // owned
    int cloud = 0;
    skvinfo *skv = nullptr;  // owned
    int low_room = 0;        // fsync_needed's low-space answer
    spawn_user_context *impersonation = nullptr;
    int64_t last_fsync = 0;   // svc_time of the last good fsync
    int64_t fsync_state = 0;  // fsync_needed's last-check word
    int64_t writes = 0;
    int64_t total_bytes = 0;
    int64_t write_usec = 0;  // kept at debug > 0 or verbose > 1

    // Kept beside the above.
    int fsync_remote = 0;     // fsync_needed's remote word
    int windows_path = 0;     // "Windows path needed"
    int dir_mode = 0;         // "*SSID directory": the path is a directory
    int keep_connection = 0;  // disk NFS connection kept ("keep connection opened")
    int nfs_connected = 0;    // dfa_connect made an NFS connection
    int zv_session = 0;       // dfa_zv_init counted (0 after release)
    int skv_session = 0;      // dfa_skv_init counted
    int zv_save_lock = 0;     // Dfa_zv_save_lock held
    int skv_save_lock = 0;    // Dfa_skv_save_lock held
    int save_lock = 0;        // Dfa_save_lock held
    int proxy_size_set = 0;   // set by dfa_set_proxy_size
    uint64_t proxy_size = 0;
    // The twin writer's state when one feeds from this file (filled by the
    // twin's set-up; the writer calls the twin hooks of dfsave_write.h only
    // while the session has twin state).
    void *twin = nullptr;
};

// The record's file-system handle: appliance (1), cloud (4), scale-out (6),
// else disk (2), in that order of precedence.
fsys_t dfile_handle(const dfile_info_t *dfile);

// Sets up Client Direct for ssid on the session stream holder sc (a
// qvr_sc_t; its sc_xdr.x_public receives the record, the previous pointer
// stays the caller's). attrs are read only. 1 when the file is open (proxy:
// located); the thread's dfa_save is set to the result.
int dfsave_setup(void *sc, attr *attributes, ssid_t *ssid);
// Prepares disk-device (type 2) access to path: access mode, separator,
// user; for host:path connects over NFS and answers 1 (the caller closes it
// on failure). *impersonation_out receives user_context for a local path,
// none for NFS. Any other handle type: 0, nothing done.
int dfa_connect(const qjui_t *ssid, const fsys_t *handle, const char *path, const char *user,
                const char *password, spawn_user_context **impersonation_out,
                spawn_user_context *user_context, spawn_user_context **saved_context,
                int close_on_handle_close);
// Releases connections, library sessions, locks and memory of dfile and
// clears the holder's pointer when it points at dfile (holder may be absent).
void free_dfile_info_t(qvr_sc_t *holder, dfile_info_t *dfile);
// The thread's record (its stream holder's), or absent.
dfile_info_t *dfa_get_dfile(qvr_t *session);
// The size a program that wrote the data itself reports before it ends the
// session (the proxy end): dfsave_done takes it as the save set's size.
void dfa_set_proxy_size(uint64_t size);

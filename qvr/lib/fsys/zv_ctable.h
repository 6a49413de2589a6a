// Pooled appliance and cloud connections. One appliance table per host, user
// and password holds up to its maximum of entries, connected on demand, lent
// to one caller at a time and kept idle up to a limit; cloud connections are
// shared by count per host, user and password. Tables match the password by
// digest, so a record with a wrong password never borrows a logged-in
// connection. One mutex guards the tables and every entry state change;
// library calls run outside it on entries the caller holds.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "qvr/lib/fsys/fsys_info.h"

struct errinfo;

enum : int32_t {
    ZV_CE_FREE = 0,
    ZV_CE_CONNECTING = 1,
    ZV_CE_DISCONNECTING = 2,
    ZV_CE_BUSY = 3,
    ZV_CE_IDLE = 4,
    ZV_CE_RESERVED = 5,
};

struct zv_ce {
    int32_t cd;
    int64_t fd;  // file descriptor or directory handle, -1 none
    char *filename;
    int32_t is_dir;
    int32_t state;
    uint64_t owner;
    int32_t keep;  // DISCONNECTING on its way back to IDLE: counts as idle
};

struct zv_connection_table {
    int32_t fc;
    zv_ce *entries;
    int32_t max_open;
    int32_t max_idle;
    int32_t reserve;
    int32_t refcount;
    char *host;
    char *user;
    char *password;
    unsigned char pw_digest[32];
    zv_connection_table *next;
    zv_connection_table *prev;
};

struct zv_ctable_stats {
    int busy, idle, reserved, connecting, disconnecting;
};

struct zv_open_request {
    const char *path;
    int flags;
    mode_t mode;
    uint32_t iflags;
};

// The owner key of a caller's pointer (0 for none).
uint64_t zv_ctable_owner_key(const void *key);

errinfo *zv_wrapper_init(int max_open, int max_idle, int release_mode);
errinfo *zv_wrapper_fini();
// Forgets every table without closing anything; *max_open, *max_idle (either
// may be absent) receive the resulting defaults.
errinfo *zv_wrapper_reset(int max_open, int max_idle, int *out_open, int *out_idle);
errinfo *zv_libshared_cleanup();
errinfo *zv_cleanup();

errinfo *zv_connection_init(zvinfo *info, int32_t instance, int max_open, int max_idle, int reserve,
                            int wait, int keep, int verbose);
errinfo *zv_connection_init_ext(zvinfo_ext *info, int32_t instance, int max_open, int max_idle,
                                int reserve, int wait, int keep, int verbose);
// Each init holds the record's table until its fini; a fini closes only what
// its caller holds, and the table (with the rest) ends at the last fini while
// no other caller holds an entry, unless kept. Sessions of one process share
// a table this way. In release mode a table also ends with its last
// connection.
errinfo *zv_connection_fini(zvinfo *info);
errinfo *zv_connection_fini_ext(zvinfo_ext *info);

errinfo *zv_connection_begin(zvinfo *info, const void *key, zv_ce **out);
// Returns the entry; answers the operation's error (or the release's).
errinfo *zv_connection_end(zvinfo *info, const void *key, zv_ce *ce, errinfo *error);
errinfo *zv_ctable_open(zvinfo *info, const void *key, const zv_open_request *request,
                        int32_t *out_fd);
errinfo *zv_ctable_close_cd(zvinfo *info, const void *key, int32_t cd, int force);
errinfo *zv_ctable_close_fd(zvinfo *info, const void *key, int64_t fd);
// A directory handle opened on a lent entry keeps the entry busy until closed.
void zv_ctable_attach_dir(zv_ce *ce, int64_t handle);
errinfo *zv_get_filename_by_fd(const fsys_t *handle, const void *key, int64_t fd, char *buffer,
                               size_t length);
errinfo *zv_connection_release(zv_connection_table *table, zv_ce *ce, int disconnect);
void zvcl_connections_table_reset(zvinfo *info, const void *key, zv_connection_table *table,
                                  int owned_only);

// The record's table (first match), or none.
zv_connection_table *zv_ctable_find(const zvinfo *info);
// Counts of one pass; answers entries in use.
int zv_ctable_count(const zv_connection_table *table, zv_ctable_stats *out);
// Number of tables, and the statistics of the record's table (false: none).
int zv_ctable_table_count();
bool zv_ctable_stats_of(const zvinfo *info, zv_ctable_stats *out);

errinfo *zv_gs_connection_init(gsinfo *info, int32_t instance, int max_open, int max_idle,
                               int reserve, int wait, int keep, int verbose);
errinfo *zv_gs_connection_fini(gsinfo *info);
errinfo *zv_gs_get_zvhost(gsinfo *info, const char *path, char *buffer, size_t length);

errinfo *skv_wrapper_init(int unused);
errinfo *skv_wrapper_fini();
// Forgets every cloud connection without disconnecting (a fresh lock, the
// library's state reset); skv_wrapper_reset also forgets the thread's media
// database connection.
errinfo *skv_table_reset();
errinfo *skv_connection_init(skvinfo *info);
errinfo *skv_connection_fini(skvinfo *info);
int is_skv_inited();
// Live cloud connections of the list.
int skv_ctable_count();

// The per-process and per-thread state blocks of the portability library and
// the message services. Each member belongs to the topic named beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <grp.h>
#include <pwd.h>

#include "liblocal/core/qjobject.h"
#include "messages/msgrec.h"

struct val;
struct spawn_user_context;
struct qj_threadstorage;

// Log-details hook: log path, log name, size MB in/out, versions in/out,
// rendered-log path out, rollover-by-size out, rollover schedule out.
typedef errinfo *(*log_details_query_fn)(const char *log_path, const char *log_name,
                                         int *max_size_mb, int *max_versions, char **rendered_path,
                                         int *rollover_by_size, val **rollover_schedule);

struct liblocal_p_varp_t {
    uint32_t shutdown_stdio;                 // qjexit
    FILE *rendered_log;                      // msglog
    FILE *message_log;                       // msglog
    FILE *diag_log;                          // msglog
    char *rendered_log_path;                 // msglog
    log_details_query_fn log_details_query;  // msglog
    char **environ_copy;                     // qjinit, kept current by the environment topic
    qj_mutex *environ_lock;                  // qjinit
};

constexpr int NUMTEXT_RING = 20;
constexpr int NUMTEXT_SIZE = 65;
constexpr int RENDER_RING = 50;
constexpr int RENDER_BUF_SIZE = 18432;
constexpr int QJ_PATH_BUF = 12288;

struct liblocal_t_varp_t {
    errinfo thread_errinfo;  // errtype: err_save
    errinfo legacy_error;    // errtype: err_setall
    errinfo **errinfo_ring;  // msgrec
    int32_t errinfo_ring_index;
    int32_t errinfo_ring_size;
    structext **structext_pool;  // msgrec
    int32_t structext_pool_index;
    int32_t structext_pool_size;
    char *accrued_error;  // errtype
    int32_t accrue_enabled;
    char *syscall_arg_buffer;                       // qjencode, QJ_PATH_BUF bytes
    uint32_t rand_seed;                             // random numbers
    int (*sort_compare)(const val *, const val *);  // value lists
    size_t quote_buffer_size;                       // value lists
    char *quote_buffer;
    size_t lower_buffer_size;  // value lists
    char *lower_buffer;
    char *syscall_result_buffer;  // qjencode
    size_t syscall_result_size;
    struct group grent;  // user and group lookups
    size_t grent_buffer_size;
    char *grent_buffer;
    struct passwd pwnam_entry;
    size_t pwnam_buffer_size;
    char *pwnam_buffer;
    struct passwd pwuid_entry;
    size_t pwuid_buffer_size;
    char *pwuid_buffer;
    spawn_user_context *impersonation_origin;  // impersonation
    FILE *thread_debug_file;                   // debug output
    int32_t thread_debug_file_borrowed;
    int32_t numtext_index;  // qjstring
    char numtext_buffers[NUMTEXT_RING][NUMTEXT_SIZE];
    char msgtext_buffers[MSGTEXT_RING][MSGTEXT_BUF_SIZE];  // msgrec
    int32_t msgtext_index;
    char render_buffers[RENDER_RING][RENDER_BUF_SIZE];  // render
    int32_t render_index;
};

extern liblocal_p_varp_t *Global_liblocal_p_varp;
extern int liblocal_p_needs_init;
extern int liblocal_t_needs_init;
extern qj_threadstorage *Key_liblocal_t_varp;

// The process's block (made on first use, released by the exit run) and the
// calling thread's (made on first use, released at thread exit); never absent,
// never freed by the caller. Only the calling thread touches its own block.
liblocal_p_varp_t *get_liblocal_p_varp();
liblocal_t_varp_t *get_liblocal_t_varp();
// The calling thread's block, or absent when it has none (not yet, or no
// longer while it ends); never makes one.
liblocal_t_varp_t *find_liblocal_t_varp();
// A fresh block, retrying until memory comes; the getters call these. clean
// releases what a block holds (the thread form the block itself too); absent
// is ignored.
liblocal_p_varp_t *liblocal_p_init();
void liblocal_p_clean(liblocal_p_varp_t *p);
liblocal_t_varp_t *liblocal_t_init();
void liblocal_t_clean(void *t);

// Keeps `block` until the exit run, which calls the destructor on each block,
// the latest registered first. Thread-safe; 0, or the unlock's error.
typedef void (*varp_destructor)(void *block);
int varp_add_data(void *block, varp_destructor destructor);
// 1 once the exit run has begun.
int is_proc_exiting();

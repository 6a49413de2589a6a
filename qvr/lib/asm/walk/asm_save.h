// The save context of a walk: the walk results, the per-save session block,
// the ASM save state that a directory level may replace, and the context
// record every walk, save and count function receives.
#pragma once

#include <cstdint>

#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"

struct asm_t;
struct asdf_wrapper;
struct dirasm;
struct dacache_entry;
struct asmrec;
struct attr;
struct idlist;
struct statattr;
struct sv_t;

enum walk_result : int {
    SKIP = 0,
    NOMOD = 1,
    XDEV = 2,
    OK = 3,
    WARNING = 4,
    ERROR = 5,
};
const char *walk_result_name(int result);

typedef int (*sv_query_fn)(sv_t *sv, statattr *st);
typedef int (*sv_count_fn)(sv_t *sv, void *cattr, statattr *st);
typedef int (*sv_save_fn)(sv_t *sv, void *cattr, statattr *st);
typedef void (*sv_savedata_fn)(sv_t *sv, void *cattr, void *handle);
typedef long (*sv_filter_fn)(void *handle, void *buf, long n);
typedef long (*sv_read_fn)(void *handle, void *buf, long n);

constexpr int SV_MAX_WRAPPERS = 8;

struct svstate_t {
    sv_query_fn sv_queryfunc;
    sv_count_fn sv_countfunc;
    sv_save_fn sv_savefunc;
    sv_savedata_fn sv_savedatafunc;
    sv_filter_fn sv_filterfunc;
    int32_t sv_filterarg;
    sv_read_fn sv_readfunc;
    const asdf_wrapper *sv_wrappers[SV_MAX_WRAPPERS];  // front first
    int32_t sv_nwrappers;
    uint32_t sv_asdf;
    int64_t sv_when;
    int64_t sv_timelo, sv_timehi;
    uint32_t sv_holey;
    uint32_t sv_omit_ar;
    uint32_t sv_extra_section;
    uint32_t sv_use_atime, sv_forget, sv_nosave, sv_use_mtime, sv_archive_bit;
    uint32_t sv_index_ss;
    // Renamed-directory lookups: 2 wanted; the save set is set up for them;
    // the client cache is off.
    int32_t sv_idx_lookup_ren_dir;
    uint32_t sv_ren_dir_setup;
    uint32_t sv_clientdb_disabled;
    // Checkpoint restart: on; the last entry the partial saves completed
    // (owned, absent once passed); the checkpoint chain's save sets.
    uint32_t sv_cr_on;
    char *sv_cr_target;
    void *sv_cr_sslist;
};

struct svsess_t {
    XDR sv_xdr;
    asmrec *sv_ar;
    asm_t *sv_asmt;
    attr *sv_attrs;
    uint32_t sv_stop_on_error;
};

// The members the walker shares; the save program's own follow in its record.
struct sv_t {
    svsess_t *sv_sess;
    svstate_t *sv_state;
    uint64_t sv_trailer_bytes;
    uint64_t sv_data_bytes;
    uint64_t sv_nrecords;
    void *sv_dirlist;
    void **sv_dirtail;
    dirasm *sv_da;
    uint32_t sv_dvasm;
    uint32_t sv_dvpoint;
    // A glr_om_t; after the walk enabled/active say whether its map was
    // saved, file_name names it and ssid is the save set's.
    void *sv_glr_om;
    char *sv_savepoint;
    char *sv_name;
    char *sv_fname;
    char *sv_ep;
    uint64_t sv_dev;
    void *sv_dirp;
    statattr *sv_statp;
    uint32_t sv_nodirchange;
    uint32_t sv_parent_not_in_index;
    int64_t sv_parent_mtime;
    dacache_entry *sv_dacache;  // an Emitter's directory states, deepest first
    // This process saves the connecting directories of the whole volume.
    uint32_t sv_isvcb;
};

// ERROR with stop-on-error, else WARNING.
int determine_return_value(int line, const sv_t *sv, int err);
// The thread's walker block through the session, filled on first use.
asm_t *sv_asm(sv_t *sv);

// Builds ar from strings (module name, then arguments) with name as its
// name holder; absent when there is no first string or memory runs out
// (then name and the list built are freed).
asmrec *ar_init(asmrec *ar, const char *const *strings, char **name);

// Encryption at rest as the server reported it.
extern int encryption_at_rest_is_initialized;
extern int encryption_at_rest_is_enabled;
// Asks the thread's server once per process whether encryption at rest is
// enabled into the two flags above; 203155 when it cannot tell (then not
// initialised). Thread-safe.
void encryption_at_rest_once();
// The seam's question: runs the once-routine, then 209435 when the status
// is unknown, 209453 when it is disabled, else absent with *enabled set.
errinfo *asm_get_encryption_at_rest(int *enabled);

// Quit (rpc/lib/clnt/clnt_tcp.h): set by the program, or by the walk set-up
// when it cannot enter a directory, to stop the walk between entries.

// The walk of one save path (the directory traversal installs it); absent:
// nothing is walked and the path counts as NOMOD.
typedef int (*asm_walk_fn)(sv_t *sv);
extern asm_walk_fn Asm_walk;
// The current directory with a trailing separator into buffer (12288
// bytes): 1, or 0 with message 87354 when it cannot be read.
int getpwd(char *buffer);
// Reads QVR_READ_SIZE into Qvr_read_size and the session's read size: 1
// when the environment gave it.
int asm_read_size_from_env();
// Saves each path of the absent-terminated list; the worst result.
int asm_save(sv_t *sv, char ***paths);

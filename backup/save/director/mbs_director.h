// The director of one save point saved over parallel save streams: its
// record, the children's base vector, the emitter choice for each name, and
// the run that starts a scout and N emitters, relays the scout's names and
// collects the emitters' totals.
//
// State: each call of do_mbs owns its children, pipes, streams and emitter
// records; nothing of them is shared between save points.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "backup/save/multistream/mbs_pipe.h"
#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"

struct qj_thread;

struct sdthreadparam {
    const char *sd_server;  // not owned
    const char *sd_client;  // not owned
    savelist *sd_list;      // owned: one group with the save point's path
    save_flags_t sd_flags;  // a shallow copy: its texts stay the caller's but the
                            // level name (owned), which the level decision makes
    uint64_t sd_bytes;
    uint64_t sd_files;
    uint64_t sd_nsavetimes;
    int64_t *sd_savetimes;  // owned
    int sd_max_streams;
    int sd_start_streams;
    int sd_active_streams;
    time_t sd_starttime;
    char *sd_primary_ssid;  // owned
    int sd_vss;
    int status;      // -1 until the save point and all its children succeeded
    pid_t *sd_pids;  // owned: the emitters, then the scout; -1 not started
    uint64_t sd_aggregate;
    const char *sd_progname;  // not owned
    qj_thread *sd_thread;     // the save point's thread while mbs_md_save runs
    char **sd_argv;           // owned array, texts borrowed from save_t's vector
    int sd_argc;
    char *sd_dirfile;  // owned
    int64_t sd_since;  // the level decision's since-time, 0 none
    uint32_t sd_idx_lookup;
    int64_t sd_timelo, sd_timehi;
    char sd_saveops[12288];
    char sd_since_text[24];  // the -t value of the children's vector
};

// A record for path with flags->emittercnt streams (or the PSS: count that
// matches the path), all active at the start, at the level the point's own
// decision gives against the media database (since is kept only when the
// save names no level). The children's vector (the calling thread's save_t
// options without -I) and directive file are copied in. Absent when memory
// runs out.
sdthreadparam *new_sdthreadparam_from_path(const char *path, int64_t since,
                                           const save_flags_t *flags, time_t start);
// Frees the record and what it owns; absent is allowed.
void free_sdthreadparam(sdthreadparam *param);
// List comparison of save-point records: 0 when both have the same thread
// (both without one also), else -1.
int cmp_sdthreadparam_thread(const void *a, const void *b);

// The children's base vector (*out, the array the caller's; texts borrowed
// from sp and list): the options of sp's vector without -A, -C, -f, -M, -N
// and the operands, the directive file and server of sp, then the paths.
// Room is left for what the child starts insert. The count, or -1.
int fixup_args(char ***out, const savelist *list, const save_t *sp);
// The emitter for the next plain name: a stream newly claimed from the pool
// of dynamic saves (index cnt, nothing queued), else find_idle_emitter over
// the cnt active ones; -1 on failure.
int find_idle_emitter_ex(mbs_emitter *emitters, int cnt, sdthreadparam *param);
// The emitter that saves every name of the hard-linked file inode: the one
// whose table holds it, else an idle one that then records it. -1 on failure.
int find_link_emitter(uint32_t inode, mbs_emitter *emitters, int cnt, sdthreadparam *param);
// The director's check, at the top of each pass over the scout's names, of
// the active ones of cnt emitters: only with time-outs on and without the
// "mbsndmbseto" flag. One silent for more than T minutes that owes nothing
// is sent a keep-alive; one that owes acknowledgements is read (waiting),
// and is still silent then: message 133071. false when the save point fails
// (a failed send or read too); the clean-up is the caller's.
bool check_emitter_inactivity(mbs_emitter *emitters, int cnt);
// Saves the save point of param with one scout and sd_max_streams emitters,
// children of the program named by element 0 of the calling thread's save_t
// vector. 0 when the save point was saved (param->status tells whether every
// child also ended with 0), -1 on failure (message 125798; every child
// stopped and reaped). Fills the totals, save times and primary id of param.
int do_mbs(sdthreadparam *param);

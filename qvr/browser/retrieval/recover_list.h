// The recover list: one `rlist_t` per save time with the byte ranges (chunks) of the
// save stream that hold the marked entries, its head `Rhead` and the state the
// retrieval shares; the common path of the marked files, the hard-link table and
// the preparation before a retrieval.
//
// State: one `retrieval_state` per process (`retrieval_get`). `Rhead` changes only
// between `rhead_lock` and `rhead_unlock` (a recursive mutex made on first use); the
// hard-link table, the common path and the counters written here belong to the thread
// that drives the recover. Nothing here exits or signals: a failure is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/lib/protocols/rlist.h"

struct qj_mutex;
struct ss_lst;

constexpr int HARDLINK_BUCKETS = 32;
constexpr int recover_split_factor = 4;
constexpr uint32_t CHUNK_BLOCK = 4096;

struct retrieval_state {
    rlist_t *Rhead;
    qj_mutex *rhead_mutex;
    int ssrecover;
    int common_path_from_add;
    browse_entry **hardlink_table;
    int relocdir_created;
    char saved_cwd[12288];
    int cancel_handlers;
    uint64_t total_files;
    uint64_t total_size;
    uint64_t recovered_files;
    uint64_t failed_files;
    uint64_t remaining_files;
    uint64_t ndmp_bytes;
    uint64_t unexpanded;
    uint64_t est_blocks;
    uint64_t space_needed;
    uint64_t space_asked;
    uint64_t chunk_count;
    uint64_t chunk_bytes;
    uint64_t saveset_count;
    // Paths named for the list that could not be marked (not in the index, not
    // readable, too long): the next retrieval counts them among its failed files.
    uint64_t unfound;
    // Save-set records fetched while entries were told NDMP or not, one per save time
    // (owned; the NDMP recover takes its save sets out of it).
    ss_lst *ndmp_ss_cache;
};

retrieval_state *retrieval_get();
// Whether the retrieval installs its cancel signal handlers (0: the caller keeps its own).
void set_cancel_handlers(int flag);

// 0, or -1 when the mutex cannot be made (message 99788) or taken (99789): the
// caller must not touch `Rhead` then.
int rhead_lock();
void rhead_unlock();
// Under the lock: frees the whole list and clears `Rhead`.
void free_rlist();

// Rebuilds the list from the browse root's marks. On exhaustion of memory the list is
// left empty and a message printed. pool: none in this system.
void build_rlist(const char *pool);
// Builds the list and checks the destination; 1 when a retrieval may follow. text
// (size bytes, at least 12288) receives what to show, possibly empty.
int prepare_rlist(char *text, size_t size, const char *pool);

// Folds an absolute browse path into `common_path` (always ending in "/"); 0 when
// memory runs out.
int mcp(const char *path);
// `common_path` from -M, in the browse form, fixed from then on; 0 for no path.
int set_common_path(const char *path);
// 1 with out = `common_path` (original locations), 0 with out = `relocate_dir`;
// converted: in the local path form.
int dest_path(char *out, int converted, size_t size);
// Enters the directory (making it with its parents, mode 0775, when missing) and
// proves that files can be created there; 0 or -1 with errno set. The working
// directory stays there.
int check_dest_writable(const char *dir);

void set_ssrecover_mode();
void clear_ssrecover_mode();
int ssrecover_mode();
void set_multistream(int flag);
int get_multistream();

// 1, or 0 when the table cannot be allocated.
int hardlink_table_add(browse_entry *ep);
// The entry with these ids and save time, taken out of the table; none when absent.
// Retrieval threads may take at once (a lock of its own); add and drop are not.
browse_entry *hardlink_table_take(uint64_t fsid, uint64_t fileid, time_t savetime);

// The entry a hard link stands for (itself for a plain file or symbolic link), found
// in the tree or through the lookup handler at the link's save time; none with
// message 16250 or 16251.
browse_entry *find_hardlink_target(browse_entry *ep);
// As find_hardlink_target, chaining the link into the target's `e_rlinks`; none adds
// one to `unexpanded`.
browse_entry *link_hardlink(browse_entry *ep);

// Zeroes `total_files` and `total_size` together.
void reset_file_totals();

int any_marked_ndmp(const browse_entry *root);
int any_marked_non_ndmp(const browse_entry *root);
int marked_ndmp_mixed();

// Save-set flags of an NDMP save set.
constexpr uint32_t SS_NDMP_FLAGS = 0x204000;
// Whether the entry's save set (the client's, by its save time) is an NDMP save
// set; 0 in a server-independent recover or when the save set cannot be had.
// Fetched records are kept until `free_ss_cache`.
int entry_ss_is_ndmp(const browse_entry *ep);
void free_ss_cache();

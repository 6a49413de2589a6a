// The index browse engine: the handler table per client name space, the engine's
// state, the generic handlers (new entry, prune, mark) and start and end of a browse.
//
// State: one `indexbr_state` per process (`indexbr_get`), used only by the thread that
// browses. `ops` is filled by `indexbr_init` and emptied by `indexbr_entry_done`
// except its two path slots. `path_pool` (50 buffers of 12288 bytes) is allocated by
// the first `indexbr_init` and freed by `indexbr_entry_done`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/browser/engine/browse_entry.h"

struct indexbr_ops {
    void (*entry_done)();
    browse_entry *(*new_entry)();
    browse_entry *(*lookupname)(const char *path, browse_entry *ep);
    int (*prune)(browse_entry *ep);
    void (*mark)(browse_entry *ep, int report, int whole);
    uint32_t (*fillentry)(void *record, void *attrs, browse_entry *ep);
    char *(*from_index_path)(const char *src, char *out, size_t size);
    char *(*to_index_path)(const char *src, char *out, size_t size);
};

constexpr int INDEXBR_POOL_COUNT = 50;

struct indexbr_state {
    char **path_pool;
    indexbr_ops ops;
    int lookup_mode;
    int stop_expand;
    int64_t pss_master_time;
    int use_pss_master_time;
    int64_t delay_size;
    int multikey_ok;
    int retrieve_mode;
    attr *session_attrs;  // sent when the session starts; owned
    char user_name[514];  // the recovering user
    int single_stream;
    int session_index_mode;  // the session's index access mode, from its start
    int index_failed;        // the last index lookup got no answer (stop_expand is set too)
};

// The process's engine state; never absent. Not thread-safe.
indexbr_state *indexbr_get();

// Sets the program name and retrieve mode, the browse time (now) and home directory,
// fills the handler table and the name space's settings. Returns an error record the
// caller frees, or none; on failure the engine is shut down again.
errinfo *indexbr_init(const char *progname);
// Frees the tree and the path pool and empties the handler table but its path slots.
void indexbr_entry_done();
// A zeroed entry of the client name space with its data record; none (and
// `stop_expand` set) when memory runs out.
browse_entry *indexbr_new_entry();
// Looks the path (browse form) up by the client name space's handler and fills or
// expands the entry; the entry to use (maybe another already in the tree), or none
// when the path is not in the index. Other name spaces get the entry unchanged.
browse_entry *indexbr_lookupname(const char *path, browse_entry *ep);
// Drops the unmarked children of the entry (E_PARTIAL on an entry that lost one);
// true when the entry or a descendant is still wanted.
int indexbr_prune(browse_entry *ep);
// Marks the entry (and its subtree); name space 1 checks the recovering user's access,
// reporting a refusal on standard error when report is set.
void indexbr_mark(browse_entry *ep, int report, int whole);
// Copies the record's id, size and save time into the entry, then fills it by the
// record's attribute type: attrs is the decoded client attributes (`uca`), or for XBSA
// objects their object descriptor. The handler's result; 0x92051800 for an unknown
// type or a wrapped record that does not unwrap. The record is left as it was.
uint32_t indexbr_fillentry(void *record, void *attrs, browse_entry *ep);
// Gives the entry E_NDMP when its save set is an NDMP save set.
void indexbr_ss_check(browse_entry *ep);
// Makes directories of the subtree look up again after the browse time changed.
void invalidate_tree(browse_entry *ep);

// The host program's hook before an expansion; nonzero stops it. The recover command
// answers 0.
int expand_check(const char *path, browse_entry *ep);

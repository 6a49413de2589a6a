// The back end of sbtinfo2: for each backup piece asked about, whether the
// catalogue holds it, with which save time, expiry, volumes and access
// properties, as one 16-byte item array ended by type 9999 that the channel
// context owns until the next query. Single-name queries are served from a
// save-set cache over a prefetch window; several names take one range query.
//
// State in the channel context: last_sbtinfo2_mem, info_index_results (a
// tqv_index_result_s list, one node per name), ssinfo_cache, prefetch_secs
// and the remembered media-database server and client names. One query at
// a time per context, on the caller's thread. Errors have area 100.
#pragma once

#include <cstdint>

#include "module/session/tqv_index.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_sbt.h"

struct ss_lst;

enum : uint64_t {
    QXORA_INFO_NAME = 1,
    QXORA_INFO_METHOD = 2,
    QXORA_INFO_CREATED = 3,
    QXORA_INFO_EXPIRES = 4,
    QXORA_INFO_LABEL = 5,
    QXORA_INFO_SHARING = 6,
    QXORA_INFO_ORDER = 7,
    QXORA_INFO_NOT_FOUND = 8,
    QXORA_INFO_COMMENT = 9,
    QXORA_INFO_REMOTE = 10,
    QXORA_INFO_END = 9999,
};

// The items of one piece while they are collected; the tail is the node
// the next item goes after.
struct qxora_sbtbfinfo_list_t {
    uint64_t type;
    void *value;
    qxora_sbtbfinfo_list_t *next;
};

// Save sets of the client saved within [start, end], as the media database
// returned them page by page.
struct qxora_ssinfo_cache_t {
    int64_t start;
    int64_t end;
    ss_lst **pages;
    uint32_t count;
};

struct rlist_t;

// The bound of a remote media recall: the seconds, by qj_time, within which
// the next pause between recover starts that grant no stream (through
// qj_sleep_ms) must end.
constexpr int QXORA_RECALL_WAIT_S = 120;
constexpr int QXORA_RECALL_PAUSE_S = 30;
// Appends the recover-list element of ssinfo's save set (its save time, one
// chunk from offset 0 over its size) at the end of *list, which the caller
// frees with qxora_sbt_free_rlist.
tqv_error_t qxora_sbt_add_to_remote_media_rlist(qxora_globals_t *ctx, const tqv_ssinfo_s *ssinfo,
                                                rlist_t **list);
void qxora_sbt_free_rlist(rlist_t *list);
// Asks the server (the thread's session) to recall the listed pieces' media
// and waits, within the recall limits, until it grants the recover; a
// recorded interrupt ends the wait. The list stays the caller's.
tqv_error_t qxora_sbt_remote_media_recall(qxora_globals_t *ctx, rlist_t *list);

// names: null-terminated. On success ctx->last_sbtinfo2_mem holds the array
// (the context's); on failure the context holds none. flags not 0 recalls
// remote media first.
tqv_error_t qxora_sbt_do_info2_1(qxora_globals_t *ctx, unsigned long flags, char **names);
// The per-name variant of the same query and contract: each name looked up
// whole (index record, save set and volumes in one call) and its items
// built before the next name; no media-database connection and no caches.
// info_index_results holds the names in reverse order.
tqv_error_t qxora_sbt_do_info2(qxora_globals_t *ctx, unsigned long flags, char **names);
// Frees last_sbtinfo2_mem with its values and info_index_results.
void qxora_sbt_free_sbtinfo2_mem(qxora_globals_t *ctx);
// Drops the save-set cache; prefetch_secs becomes 0.
void qxora_sbt_destroy_ssinfo_cache(qxora_globals_t *ctx);
// Appends a zeroed node after *tail and makes it the tail.
tqv_error_t qxora_sbt_add_sbtbfinfo_list_elem(qxora_globals_t *ctx, qxora_sbtbfinfo_list_t **tail);
// The creation and expiry times of a save set as the items give them.
void qxora_sbt_ss_times(const ss_t *ss, uint64_t *created, uint64_t *expires);

// The index daemon back end of the index client: connections to qvrindexd
// (program 390105 version 6), sessions, stores and deletions (waiting or
// batched in the connection's send buffer), flushes, session attributes,
// whole-index operations and purges; and its lookups (index_lookup.cpp).
//
// Everything runs on the calling thread with its qvr_t; nothing is locked.
// Replies are released here; an errinfo returned is the caller's (a copy of
// the reply's, or the client's error after an RPC failure).
#pragma once

#include <cstdint>

#include "qvr/lib/sessions/index/index_client.h"

constexpr uint32_t INDEX_SD_SENDSIZE = 16384;
constexpr uint32_t INDEX_SD_RECVSIZE = 10240;

// Waits of the back end in milliseconds (the one sleep): for a busy index at
// start, for a busy index at end, remove, cross-check and info, after "Auth
// server unavailable", and between repeats of a retryable failure (which stop
// once Quit is set).
constexpr uint32_t INDEX_SD_START_BUSY_MS = 20000;
constexpr uint32_t INDEX_SD_BUSY_MS = 5000;
constexpr uint32_t INDEX_SD_AUTH_MS = 10000;
constexpr uint32_t INDEX_SD_RETRY_MS = 1000;
// The pause before repeating a retryable failure; false (no pause) once
// Quit is set.
bool index_sd_retry_pause();

// Stores the daemon table's address into *slot.
void index_set_sd_funcs(const index_funcs_t **slot);

// Error classes of the retry rules.
bool index_err_busy(const errinfo *err);       // severity digit 3, or code -13
bool index_err_retryable(const errinfo *err);  // codes 23000 to 23999
bool index_err_auth_unavailable(const errinfo *err);

// The new connection (the caller's) carries the calling thread's session
// callout when one is set, and waits as the media daemon's connection does
// (mm_conn.h): a call's reply at most the receive deadline, a batched call
// or a flush at most the send deadline for its write; a time-out is the
// client's error.
errinfo *index_pconn_sd(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client);
errinfo *index_connect_sd(const char *host, CLIENT **client, int retries);
errinfo *index_start_sd(CLIENT *client, const char *client_name, uint32_t name_space,
                        int32_t session_type, int wait_if_busy, index_handle_t **handle);
errinfo *index_end_sd(index_handle_t *h, int32_t endop);
void index_free_handle_sd(index_handle_t *h);
errinfo *index_set_sd(index_handle_t *h, attr *attrs);
errinfo *index_hint_sd(index_handle_t *h, int hint);
errinfo *index_store_sd(index_handle_t *h, idxrec6 *record, int synchronous);
errinfo *index_multi_store_sd(index_handle_t *h, idxrec6a *records, uint32_t *count);
errinfo *index_delete_ss_sd(index_handle_t *h, qvrfx_times *times, int synchronous);
errinfo *index_xdr_flush_sd(index_handle_t *h);
errinfo *index_rmhost_sd(CLIENT *client, const char *client_name);
errinfo *index_crossck_sd(CLIENT *client, const char *client_name);
errinfo *index_info_sd(CLIENT *client, const char *client_name, uint32_t name_space,
                       qvrfx_query *query, qvrfx_stat *stats);
// Procedure 12 of version 5, sent on a new version 5 handle to the server
// that client reaches, under client's authentication (a version 6 daemon
// would read procedure 12 as SEARCH). A busy daemon is asked again after a
// pause; absent client is EBADF.
errinfo *index_flush_sd(CLIENT *client, const char *client_name);
// Reports its failures as messages.
void index_purge_sd(const char *host, index_purgelist_t *list);

// Lookups (index_lookup.cpp).
errinfo *index_lookup_sd(index_handle_t *h, qvrfx_last **cursor, qvrfx_query *query,
                         uint32_t *count, idxrec6 ***records);
errinfo *index_lookup_6_sd(index_handle_t *h, qvrfx_last **cursor, qvrfx6_query *query,
                           uint32_t *count, idxrec6 ***records);
errinfo *index_search_6_sd(index_handle_t *h, qvrfx_last **cursor, qvrfx6_search *search,
                           uint32_t *count, idxrec6 ***records);
errinfo *index_lookup_1_sd(index_handle_t *h, qvrfx_query *query, idxrec6 **record);
errinfo *index_lookup_by_multi_keys_sd(index_handle_t *h, qvrfx6_multi_query *query,
                                       qvrfx_last **cursor, qvrfx6_multi_lookup_res *result);
errinfo *index_get_last_rec6_sd(index_handle_t *h, int64_t savetime, idxrec6 **record);
errinfo *index_lookup_by_prefix_in_timerange_sd(index_handle_t *h, uint32_t name_space,
                                                int64_t begin, int64_t end, index_path_item_t *item,
                                                uint32_t level, int32_t level_comp, uint32_t limit,
                                                qvrfx_last **cursor);
errinfo *index_lookup_by_prefix_in_timelist_sd(index_handle_t *h, uint32_t name_space,
                                               const int64_t *times, uint32_t ntimes,
                                               index_path_item_t *item, uint32_t level,
                                               int32_t level_comp, uint32_t limit,
                                               qvrfx_last **cursor);
errinfo *index_lookup_by_pathnames_latest_in_timerange_sd(index_handle_t *h, uint32_t name_space,
                                                          int64_t begin, int64_t end,
                                                          uint32_t nitems, index_path_item_t *items,
                                                          uint32_t *found);
errinfo *index_lookup_by_pathnames_in_timerange_sd(index_handle_t *h, uint32_t name_space,
                                                   int64_t begin, int64_t end, uint32_t nitems,
                                                   index_path_item_t *items, uint32_t limit,
                                                   qvrfx_last **cursor, uint32_t *found);
errinfo *index_lookup_by_pathnames_latest_in_timelist_sd(index_handle_t *h, uint32_t name_space,
                                                         const int64_t *times, uint32_t ntimes,
                                                         uint32_t nitems, index_path_item_t *items,
                                                         uint32_t *found);
errinfo *index_lookup_by_pathnames_in_timelist_sd(index_handle_t *h, uint32_t name_space,
                                                  const int64_t *times, uint32_t ntimes,
                                                  uint32_t nitems, index_path_item_t *items,
                                                  uint32_t limit, qvrfx_last **cursor,
                                                  uint32_t *found);
uint32_t get_fs_namespace_sd(const char *server);

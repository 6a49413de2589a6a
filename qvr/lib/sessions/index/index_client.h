// The client file index front end: one set of index_ entry points that
// select a back end (the server's index daemon, or the appliance-resident
// index) when a session starts and afterwards forward every session
// operation through the operation table kept in the session handle; and the
// pure helpers around the index (name spaces, encoded lengths, send-buffer
// space, query builders, the purge list, file-system name spaces).
//
// The front end keeps no state: the tables are constants and the current
// session is the thread's (qvr_t::sc.index_handle). A handle belongs to one
// thread at a time. Every errinfo returned is the caller's.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/index_prot.h"

struct attr;
struct CLIENT;
struct errinfo;
struct qj_authgen_cred_list;
struct qjmosvc_parms;
struct qxbsa_objectdescriptor_s;
struct index_handle_t;

// The unit of the multi-key lookups: a key, the per-key limit (set by the
// back end) and the records found (owned; empty on entry).
struct index_path_item_t {
    qvrfx6_filter_key key;
    uint32_t limit;
    idxrec6a records;
};

constexpr uint32_t INDEX_PURGE_TIMES = 100;
// One client's save times to purge; the nodes of one client stay adjacent.
struct index_purgelist_t {
    char *client;
    uint32_t count;
    int64_t times[INDEX_PURGE_TIMES];
    index_purgelist_t *next;
};

// The 23 operations of a back end, in this fixed order.
struct index_funcs_t {
    uint32_t (*get_fs_namespace)(const char *server);
    errinfo *(*connect)(const char *host, CLIENT **client, int retries);
    errinfo *(*delete_ss)(index_handle_t *h, qvrfx_times *times, int synchronous);
    errinfo *(*end)(index_handle_t *h, int32_t endop);
    void (*free_handle)(index_handle_t *h);
    errinfo *(*get_last_rec6)(index_handle_t *h, int64_t savetime, idxrec6 **record);
    errinfo *(*hint)(index_handle_t *h, int hint);
    errinfo *(*lookup)(index_handle_t *h, qvrfx_last **cursor, qvrfx_query *query, uint32_t *count,
                       idxrec6 ***records);
    errinfo *(*lookup_1)(index_handle_t *h, qvrfx_query *query, idxrec6 **record);
    errinfo *(*lookup_6)(index_handle_t *h, qvrfx_last **cursor, qvrfx6_query *query,
                         uint32_t *count, idxrec6 ***records);
    errinfo *(*lookup_by_multi_keys)(index_handle_t *h, qvrfx6_multi_query *query,
                                     qvrfx_last **cursor, qvrfx6_multi_lookup_res *result);
    errinfo *(*lookup_by_pathnames_in_timelist)(index_handle_t *h, uint32_t name_space,
                                                const int64_t *times, uint32_t ntimes,
                                                uint32_t nitems, index_path_item_t *items,
                                                uint32_t limit, qvrfx_last **cursor,
                                                uint32_t *found);
    errinfo *(*lookup_by_pathnames_in_timerange)(index_handle_t *h, uint32_t name_space,
                                                 int64_t begin, int64_t end, uint32_t nitems,
                                                 index_path_item_t *items, uint32_t limit,
                                                 qvrfx_last **cursor, uint32_t *found);
    errinfo *(*lookup_by_pathnames_latest_in_timelist)(index_handle_t *h, uint32_t name_space,
                                                       const int64_t *times, uint32_t ntimes,
                                                       uint32_t nitems, index_path_item_t *items,
                                                       uint32_t *found);
    errinfo *(*lookup_by_pathnames_latest_in_timerange)(index_handle_t *h, uint32_t name_space,
                                                        int64_t begin, int64_t end, uint32_t nitems,
                                                        index_path_item_t *items, uint32_t *found);
    errinfo *(*lookup_by_prefix_in_timelist)(index_handle_t *h, uint32_t name_space,
                                             const int64_t *times, uint32_t ntimes,
                                             index_path_item_t *item, uint32_t level,
                                             int32_t level_comp, uint32_t limit,
                                             qvrfx_last **cursor);
    errinfo *(*lookup_by_prefix_in_timerange)(index_handle_t *h, uint32_t name_space, int64_t begin,
                                              int64_t end, index_path_item_t *item, uint32_t level,
                                              int32_t level_comp, uint32_t limit,
                                              qvrfx_last **cursor);
    errinfo *(*multi_store)(index_handle_t *h, idxrec6a *records, uint32_t *count);
    void (*purge)(const char *host, index_purgelist_t *list);
    errinfo *(*search_6)(index_handle_t *h, qvrfx_last **cursor, qvrfx6_search *search,
                         uint32_t *count, idxrec6 ***records);
    errinfo *(*set)(index_handle_t *h, attr *attrs);
    errinfo *(*store)(index_handle_t *h, idxrec6 *record, int synchronous);
    errinfo *(*xdr_flush)(index_handle_t *h);
};

// A session: the connection it runs on, the back end's session handle (the
// daemon's qvrfx_handle, owned) and the operation table.
struct index_handle_t {
    CLIENT *connection;
    qvrfx_handle server_handle;
    const index_funcs_t *operations;
};

// ---- connection and session set-up (index_pconn, index_start: index_route.h) ----
// Always the daemon's connection; host absent means this host.
errinfo *index_connect(const char *host, CLIENT **client, int retries);
// Ends the session (0 abort, 1 commit, 2 commit a purge) and releases the
// handle whatever the outcome; an absent handle is message 141627.
errinfo *index_end(index_handle_t *handle, int32_t endop);
// Releases a handle through slot 4 of its table (absent is ignored).
void index_free_handle(index_handle_t *h);

// ---- session operations: forwarded unchanged to the handle's table ----
errinfo *index_set(index_handle_t *h, attr *attrs);
errinfo *index_hint(index_handle_t *h, int hint);
// synchronous 0: batched in the connection's send buffer.
errinfo *index_store(index_handle_t *h, idxrec6 *record, int synchronous);
errinfo *index_multi_store(index_handle_t *h, idxrec6a *records, uint32_t *count);
errinfo *index_delete_ss(index_handle_t *h, qvrfx_times *times, int synchronous);
// count: the record limit in, the records returned out; *records an owned
// array of owned records (free each with xdr_idxrec6, then the array);
// *cursor replaced by the reply's (absent when the lookup is complete).
errinfo *index_lookup(index_handle_t *h, qvrfx_last **cursor, qvrfx_query *query, uint32_t *count,
                      idxrec6 ***records);
errinfo *index_lookup_6(index_handle_t *h, qvrfx_last **cursor, qvrfx6_query *query,
                        uint32_t *count, idxrec6 ***records);
errinfo *index_search_6(index_handle_t *h, qvrfx_last **cursor, qvrfx6_search *search,
                        uint32_t *count, idxrec6 ***records);
errinfo *index_lookup_1(index_handle_t *h, qvrfx_query *query, idxrec6 **record);
errinfo *index_get_last_rec6(index_handle_t *h, int64_t savetime, idxrec6 **record);
errinfo *index_lookup_by_multi_keys(index_handle_t *h, qvrfx6_multi_query *query,
                                    qvrfx_last **cursor, qvrfx6_multi_lookup_res *result);
errinfo *index_lookup_by_pathnames_in_timelist(index_handle_t *h, uint32_t name_space,
                                               const int64_t *times, uint32_t ntimes,
                                               uint32_t nitems, index_path_item_t *items,
                                               uint32_t limit, qvrfx_last **cursor,
                                               uint32_t *found);
errinfo *index_lookup_by_pathnames_in_timerange(index_handle_t *h, uint32_t name_space,
                                                int64_t begin, int64_t end, uint32_t nitems,
                                                index_path_item_t *items, uint32_t limit,
                                                qvrfx_last **cursor, uint32_t *found);
errinfo *index_lookup_by_pathnames_latest_in_timelist(index_handle_t *h, uint32_t name_space,
                                                      const int64_t *times, uint32_t ntimes,
                                                      uint32_t nitems, index_path_item_t *items,
                                                      uint32_t *found);
errinfo *index_lookup_by_pathnames_latest_in_timerange(index_handle_t *h, uint32_t name_space,
                                                       int64_t begin, int64_t end, uint32_t nitems,
                                                       index_path_item_t *items, uint32_t *found);
errinfo *index_lookup_by_prefix_in_timelist(index_handle_t *h, uint32_t name_space,
                                            const int64_t *times, uint32_t ntimes,
                                            index_path_item_t *item, uint32_t level,
                                            int32_t level_comp, uint32_t limit,
                                            qvrfx_last **cursor);
errinfo *index_lookup_by_prefix_in_timerange(index_handle_t *h, uint32_t name_space, int64_t begin,
                                             int64_t end, index_path_item_t *item, uint32_t level,
                                             int32_t level_comp, uint32_t limit,
                                             qvrfx_last **cursor);
errinfo *index_xdr_flush(index_handle_t *h);
// Slot 0 of the thread's current session; 0 when the thread has none.
uint32_t get_fs_namespace(const char *client_name);

// ---- whole-index operations on a connection without a session (the others: index_route.h) ----
void index_purge(const char *host, index_purgelist_t *list);

// ---- utilities (no errors) ----
// The table's own constant name, or absent for a number not in it.
const char *itoitype(uint32_t number);
// 1 for absent, "" or "backup" in any case; 0 for a name not in the table.
uint32_t itypetoi(const char *name);
// Encoded bytes of the record (0 for absent), counted without a buffer.
uint32_t index_rec6_length(idxrec6 *record);
// Free space of the thread's session's send buffer; 0 without one.
uint32_t index_buffer_space_left();
// before minus the space left now, modulo 2^32; 0 above 16384.
uint32_t index_buffer_space_diff(uint32_t before);
// The query points into key (nothing copied): it lives no longer than key.
void index_setquery(qvr_key *key, qvr_qtime *qtime, qvrfx_query *query);
void index_init_query(qvrfx_query *query, char *name, int64_t time, int32_t match);
void index_init_query6(qvrfx6_query *query, char *path, uint32_t name_space, int64_t time1,
                       int64_t time2, int32_t match);
// 1 with key a path key holding a copy of name (the caller frees it); 0 and
// the key untouched without a key or a name.
int idx_set_name_key(qvrfx6_filter_key *key, const char *name);
// Adds save_time for client_name; the node that took it, or absent (list
// unchanged) when memory runs out. The caller owns the list.
index_purgelist_t *index_purgelist(index_purgelist_t **list, const char *client_name,
                                   int64_t save_time);
void index_purgelist_free(index_purgelist_t *list);
// 1, 2 or 4 for file-system entries by their attribute type; for an XBSA
// object (0x08061966) the name space of the descriptor its attributes
// decode to, 0 when they do not decode; else 0.
uint32_t get_namespace(const idxrec6 *record);
// By the XBSA owner name, compared exactly: "INFORMIX" 9, "MSSQL" 5,
// "MSEXCH" 6, "SYBASE" 8, "IQ" 13, "NOTES" 7, else 0.
uint32_t bsa_decode_namespace_owner(const char *owner);
// bsa_decode_namespace_owner of the descriptor's XBSA owner; 0 for none.
uint32_t bsa_decode_namespace(const qxbsa_objectdescriptor_s *descriptor);

// Releases an owned array of owned records as the lookups return them.
void index_free_records(uint32_t count, idxrec6 **records);

// ---- the save session's batched stores ----
// Whether the next batched store of record pushes the send buffer out:
// false for absent, true while the overhead is unmeasured, else whether the
// space left is below overhead plus the record's length.
bool qvr_index_will_flush(idxrec6 *record);
// Flushes the thread's index session's send buffer.
errinfo *qvr_index_xdr_flush();

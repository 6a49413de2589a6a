// The index handle: finding, checking, storing and removing a database
// module's backups in the server's client file index and media database.
// A lookup by save-file name and time takes the index records, picks one,
// fetches the save set and its volumes and cross-checks both catalogues.
//
// State: the index session and connection are made on first need (the
// first operation decides the session mode: 0 lookups, 1 store, 2 removal)
// and live until destroy; mmdb_connect says the media-database client of
// the thread has been pointed at the server. The media-database client and
// the name space it uses are the calling thread's, so a handle is used by
// one thread at a time. Errors have area 2; message records code 0 unless
// a comment says otherwise.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct CLIENT;
struct index_handle_t;

struct tqv_index_s {
    char *server;  // owned; the appliance host of a server-independent handle
    char *client;  // owned, lower-cased
    index_handle_t *cfx_session;
    CLIENT *cfx_CLIENT;
    int32_t cfx_retries;  // initially 4
    uint32_t name_space;
    int32_t records_per_lookup;  // initially 10
    int32_t mmdb_connect;
    int32_t mmdb_retry_seconds;  // initially 30
    int32_t server_independent;
    attr *si_attrs;       // owned; also the one-shot "DB2_PRUNE_SCOPE"
    tqv_logger_t logger;  // not owned
};
typedef tqv_index_s *tqv_index_t;

// What the lookups fill (the caller's; tqv_free_ssinfo_t). records is an
// array of count owned records; match points into it.
struct tqv_ssinfo_s {
    uint32_t count;
    idxrec6 **records;
    idxrec6 *match;
    ss_t *ss;
    ss_lst *ss_list;
    vol_lst *volumes;
    qvrfx_last *token;
};
using tqv_ssinfo_t = tqv_ssinfo_s;

struct tqv_index_result_s {
    tqv_index_result_s *next;
    tqv_ssinfo_s ssinfo;
    char *text;
};

enum { TQV_INDEX_CFX = 1, TQV_INDEX_SS = 2, TQV_INDEX_VOLS = 4 };
enum { TQV_ERR_STALE = 28, TQV_ERR_CROSSCHECK = 18 };

// Pauses (the one sleep) and tries: 30 s between index connection rounds and
// credential/connection tries and between busy removal tries; 60 removal
// tries, and 4 save-set update tries against stale records. The connection's
// rounds and the tries inside them are one wait, which the receive deadline
// in force (qvr_recv_deadline_sec) ends, each retry said on standard error.
constexpr int64_t TQV_INDEX_PAUSE_MS = 30000;
constexpr int32_t TQV_INDEX_REMOVE_TRIES = 60;
constexpr int32_t TQV_INDEX_STALE_TRIES = 4;

// None when client is empty, or server is empty on a handle that is not
// server-independent (which then takes the client name as its server).
tqv_index_t tqv_index_create(tqv_logger_t logger, const char *server, const char *client,
                             uint32_t name_space, int32_t server_independent);
tqv_error_t tqv_index_set_retries(tqv_index_t idx, int32_t cfx_retries, int32_t mmdb_retry_seconds);
// Keeps a copy; on a server-independent handle a non-empty "hosts" becomes
// the server. None leaves the handle as it is.
tqv_error_t tqv_index_set_si_attributes(tqv_index_t idx, const attr *attrs);
// savetime -1: any time; preferred_time counts when positive. On failure
// *ssinfo_out is freed and cleared. Not found is code 9; the cross-check
// tells the index missing the entry (18) from the media database (9).
tqv_error_t tqv_index_lookup(tqv_index_t idx, const char *name, int64_t savetime,
                             int64_t preferred_time, uint32_t flags, tqv_ssinfo_s **ssinfo_out);
tqv_error_t tqv_index_store(tqv_index_t idx, idxrec6 *record);
// One page of the index; *token (the caller's) moves into the information.
tqv_error_t tqv_index_cfx_lookup(tqv_index_t idx, const char *name, qvrfx_last **token,
                                 tqv_ssinfo_s **ssinfo_ptr, int32_t query_type, int64_t time_low,
                                 int64_t time_high);
tqv_error_t tqv_index_cfx_range_lookup(tqv_index_t idx, const char *name, qvrfx_last **token,
                                       tqv_ssinfo_s **ssinfo_ptr, int32_t query_type,
                                       int64_t time_low, int64_t time_high);
tqv_error_t tqv_index_ss_t_lookup(tqv_index_t idx, int64_t savetime, tqv_ssinfo_s **ssinfo_ptr);
tqv_error_t tqv_index_ss_t_range_lookup(tqv_index_t idx, const attr *query_attrs,
                                        tqv_ssinfo_s **ssinfo_ptr);
tqv_error_t tqv_index_ss_t_range_lookup_ssname(tqv_index_t idx, const attr *query_attrs,
                                               tqv_ssinfo_s **ssinfo_ptr, const char *ss_name);
// Nonzero times become the record's offsets from its base time (ss_basetime),
// as the media database reads them. Stale records are tried again on a
// renewed media-database connection; a record still stale after the last
// try is code 28 with the server's error.
tqv_error_t tqv_index_ss_t_update(tqv_index_t idx, ss_t *ss, int64_t expiry, int64_t browse);
tqv_error_t tqv_index_vol_t_lookup(tqv_index_t idx, tqv_ssinfo_s **ssinfo_ptr);
// A busy media database (code 3xxxx, number 5) is tried remove_tries times.
// Done only when the save set (the first clone, with "DB2_PRUNE_SCOPE"
// "original_copy") is asked back and gone from the media database and, for
// the whole save set, the client's index holds no entry of its save time;
// else the error says what is left. Opens the handle's index session.
tqv_error_t tqv_index_remove_SSID(tqv_index_t idx, const qjui_t *ssid);
tqv_error_t tqv_index_remove_time(tqv_index_t idx, int64_t savetime);
// *left true when the client's index still holds an entry of the save time
// (any name, the handle's name space), asked afresh; an index that cannot
// answer is the error, never "none left".
tqv_error_t tqv_index_time_has_entries(tqv_index_t idx, int64_t savetime, bool *left);
tqv_error_t tqv_index_mmdb_connect(tqv_index_t idx);
void tqv_index_dump(tqv_index_t idx, tqv_logger_t logger, const char *prefix);
void tqv_index_destroy(tqv_index_t idx);
void tqv_free_ssinfo_t(tqv_ssinfo_s *ssinfo);
void tqv_free_index_result_list(tqv_index_result_s *list);

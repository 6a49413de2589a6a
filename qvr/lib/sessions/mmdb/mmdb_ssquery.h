// Save-set queries of the media database: by id, id lists, client and name,
// save times, ranges (paged), the previous save set, the history, and the
// small queries built on them; "get" forms wrap a fetch in the retry window
// and turn a miss into a numbered message.
//
// Fetches return a new record or list that the caller frees (ss_lst_free_all,
// or xdr_ss_t on the free stream and then the record), or absent: with
// mmdb_get_error() set on failure, clear when nothing matched. Each works on
// the calling thread's connection (mmdb_client.h). Limits: 500 ids or times
// per call, 8192 records per range call.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct attr;
struct val;

constexpr uint32_t MMDB_IDS_PER_CALL = 500;
constexpr uint64_t MMDB_RANGE_PAGE = 8192;

// The media database's own "no such record" (type 8, number 4), the one
// error a caller may read as a miss: the same number in another type (an
// RPC "cannot receive", 20004) is a failure.
bool mmdb_is_not_found(const errinfo *e);

// mode 1: procedure 53 (save sets), 0: 78 (cover save sets).
ss_lst *fetchss_ids_internal(const ssids_t *ids, bool_t flag, int mode);
ss_lst *fetchss_ids(uint32_t count, const qjui_t *ids, bool_t flag);
ss_t *fetchss_id(const qjui_t *ssid, bool_t flag);
// *list gets the save sets of the id texts (absent when none match).
errinfo *fetchss_strids(const val *ids, bool_t flag, ss_lst **list);
ss_t *fetchss_prev(const qjui_t *ssid);
ss_lst *fetchss_name_attr(int flag, const char *client, const char *name, int64_t time, int number,
                          const attr *attributes, int flag2);
// The same without attributes.
ss_lst *fetchss_name(int flag, const char *client, const char *name, int64_t time, int number,
                     int flag2);
ss_lst *fetchss_times(const char *client, uint32_t count, const int64_t *times, bool_t flag);
// Message 145084 in the last error when no client is given.
ss_t *fetchss_time(const char *client, int64_t savetime, bool_t flag);
// A range count of 0 or above 8192 pages through continuations; one failed
// page fails the whole query. *continuation gets the last page's (0, 1, 2).
ss_lst *fetchss_range(const char *client, const char *name, const attr *attributes,
                      const mmdb_range *range, int32_t number, const attr *attributes2,
                      const qjui_t *start_after, bool_t flag, int32_t *continuation);
// The same as one new result record (status 2 with the list, or 4 with the
// error); the caller frees it with xdr_ssr_rslt and free().
ssr_rslt *old_fetchss_range(const char *client, const char *name, const attr *attributes,
                            const mmdb_range *range, int32_t number, const attr *attributes2,
                            const qjui_t *start_after, bool_t flag);
history_lst *fetchss_history(const qjui_t *id, int64_t time, const mmdb_range *range,
                             const attr *attributes, const attr *attributes2);

// The thread's save-set cache: the record stays the cache's.
ss_t *find_ss(const char *client, int64_t savetime);
ss_t *find_ss_by_ssid(const char *client, const qjui_t *ssid);

// Gets: retry retryable failures every window pause for `seconds`; the
// error (an error-ring record) is absent on success.
errinfo *get_ss(const qjui_t *ssid, ss_t **ss, bool_t flag, uint32_t seconds);
errinfo *get_ss_byname(int flag, const char *client, const char *name, int64_t time, int number,
                       const attr *attributes, ss_lst **list, int flag2, uint32_t seconds);
errinfo *get_ss_bytime(const char *client, int64_t savetime, ss_t **ss, bool_t flag,
                       uint32_t seconds);
errinfo *get_ss_range(const char *client, const char *name, const attr *attributes,
                      const mmdb_range *range, int32_t number, const attr *attributes2,
                      const qjui_t *start_after, ss_lst **list, int32_t *continuation, bool_t flag,
                      uint32_t seconds);
errinfo *old_get_ss_range(const char *client, const char *name, const attr *attributes,
                          const mmdb_range *range, int32_t number, const attr *attributes2,
                          const qjui_t *start_after, ssr_rslt **result, bool_t flag,
                          uint32_t seconds);

// Derived queries.
val *enum_ss_names(const char *client, const char *name);
attr *enum_all_clients();
// *times: a new sorted array (0 first, then the save times); returns its length.
int mmdb_savetimes(const char *client, int64_t **times);
errinfo *client_has_savesets(const qjui_t *client_id, const char *client_name, int *has);
bool is_resurrected_clone(const qjui_t *ssid, int64_t cloneid);

// The snapshot catalogue over the media database: the cover, snapshot,
// conventional and stream metadata save sets of a save time, a save-set id,
// a snapshot id or a snapshot session; the kind predicates and the choice of
// the newest copy of a kind. Every query goes to the media database client
// of the calling thread; nothing is cached. Records, lists and results
// returned belong to the caller (ss_rec_free, ss_lst_free_all, ssr_free).
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// Kind predicates: 1 or 0; an absent record prints its message and gives 0.
int is_pitss(const ss_t *ss);
int is_cvrss(const ss_t *ss);
int is_metadatass(const ss_t *ss);
int is_metass(const ss_t *ss);
int is_savess(const ss_t *ss);

// Frees a range result (absent is fine).
void ssr_free(ssr_rslt *r);

ss_t *fetchcvr_given_cvrtime(const char *server, const char *client, int64_t savetime, int flag);
ss_t *fetchpit_given_time(const char *server, const char *client, int64_t cvrtime, int flag);
ss_t *fetchss_given_time(const char *server, const char *client, int64_t cvrtime, int flag);
ss_lst *fetchall_given_cvrtime(const char *server, const char *client, int64_t cvrtime, int flag);
ss_t *fetchpit_given_cvrssid(const char *server, const char *client, int flag, qjui_t cvrssid);
ss_t *fetchss_given_cvrssid(const char *server, const char *client, int flag, qjui_t cvrssid);
ss_lst *fetchall_given_cvrssid(const char *server, const char *client, int flag, qjui_t cvrssid);
ss_t *fetchcvr_for_ssid(const char *server, qjui_t ssid);
ss_lst *fetchcvrs_given_snapid(const char *server, const char *client, const char *ssname,
                               const char *snapid);
ss_lst *fetchcvrs_given_snapsession(const char *server, const char *client, const char *ssname,
                                    const char *session);
ss_lst *fetchss_given_snapsession(const char *server, const char *client, const char *ssname,
                                  const char *session);
ssr_rslt *fetchall_for_session_given_snapsession(const char *server, const char *client,
                                                 int64_t savetime, const char *session);
ssr_rslt *fetchall_for_session_given_sstime(const char *server, const char *client,
                                            int64_t savetime);
ssr_rslt *fetchall_for_session_given_cvrtime(const char *server, const char *client,
                                             int64_t cvrtime);
ss_t *fetch_metadata_given_snapsession(const char *server, const char *client, const char *session);

// The newest record of the result's list that fits the selection ("fetch
// snapshots only", "fetch backup copies only", "cover no mask"): a pointer
// into the list, or absent. Equal save times keep the earlier record.
ss_t *find_copy_type(const ssr_rslt *r, const char *selection);
// Names beginning with mount (any case); a newer record replaces the
// current one only when its name is not longer.
ss_t *find_copy_type_by_lcp(const ssr_rslt *r, const char *selection, const char *mount);
ss_t *find_copy_type_by_name(const ssr_rslt *r, const char *selection, const char *ssname);

// *out the id named by the record's "*coverid" (the zero id when unknown).
qjui_t *fetchcvr_id_given_ss(qjui_t *out, const ss_t *ss);

// The range query restricted to snapshot save sets ("*snapset" added to a
// copy of the query attributes).
ssr_rslt *query_pit_ssl(const char *client, const char *ssname, const attr *query,
                        mmdb_range *range, int32_t number, const attr *query2,
                        const qjui_t *start_after, int flag);

// Makes fetchcvr_given_cvrtime the media database layer's cover fetch.
void snap_catalog_install();

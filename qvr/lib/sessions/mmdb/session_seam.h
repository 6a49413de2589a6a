// Media-database, volume-operation and remote-monitoring calls that the
// session layers make under these names. Each calls the
// media database client (mmdb_vol.h, mmdb_ssquery.h, mdb_services.h, volop.h)
// or the thread's remote-monitoring connection (rm_client.h). The save-set
// and volume records are the media database's own.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"

struct attr;
struct CLIENT;
struct errinfo;
struct resdb;
struct reslist;

// Frees a list from fetchss_name, its records and everything they own.
void ss_lst_free(ss_lst *list);
// The client-id map of the id or the name that query gives (*result a new
// map the caller frees with its name), or an error; *result absent when the
// media database knows neither (mdb_services.h).
errinfo *mmdb_get_client_id_map(const client_id_map *query, client_id_map **result);
// Runs a volume operation on a device through the server's resources (volop.h;
// progress printed when poll_arg is given; mount_mode is its argument).
errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **result, void *poll_arg, const char *mount_mode);
// The volume from the calling thread's cache (the cache owns it), absent
// when it cannot be had: mdb_find_vol (and below, mdb_fetchvol_id,
// mdb_fetchvol_name and mdb_get_volume).
vol_t *find_vol(const qjui_t *volid);
// A new record (caller frees with vol_rec_free) or absent.
vol_t *fetchvol_id(const qjui_t *volid, int flags);
// The records of that name (caller frees with vol_lst_free_all) or absent.
vol_lst *fetchvol_name(const char *name, int flags);
// *out a new record (caller frees with vol_rec_free) or an error; retries for
// up to max_wait seconds while the media database is temporarily down.
errinfo *get_volume(const qjui_t *volid, vol_t **out, int flags, int max_wait);
// The save set with its continued chain merged (caller frees with ss_rec_free),
// or absent (continued_ss.h).
ss_t *fetchsss_id(const qjui_t *ssid, int with_clones);
// The save set of client saved at savetime (caller frees with ss_rec_free),
// or absent: the media-database client's fetchss_time.
ss_t *session_fetchss_time(const char *client, int64_t savetime, int flags);
// The media database's last error (a copy the caller frees with err_free),
// absent when none.
errinfo *session_mmdb_error();
// Remote monitoring: the thread's connection (qvrrm_host, then its handle),
// closed only when clnt is that handle, and procedure 63 on clnt (false: no
// answer).
CLIENT *session_rm_host(const char *host);
void session_rm_close(CLIENT *clnt);
bool session_rm_validate_deviceless(const qjui_t *ssid, uint64_t number, uint32_t type,
                                    CLIENT *clnt, int *answer);
// Frees one record and all it owns (absent ignored).
void vol_rec_free(vol_t *vol);
void ss_rec_free(ss_t *ss);

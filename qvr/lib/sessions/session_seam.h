// The media-database and index operations the client set-up layer needs
// before the media-database client, the save-set records and the index
// client exist. Each call forwards to a table of operations that those
// layers (or tests, with doubles) install; with nothing installed a call
// answers the error a server without a media database gives. The save-set
// and volume records are the media database's own.
#pragma once

#include <cstdint>

#include "liblocal/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct attr;
struct errinfo;
struct resdb;
struct reslist;

// An open client-file-index session (qvr/lib/sessions/index_client.h).
struct index_handle_t;

// The operations a media-database or index layer (or a test) installs.
// Absent slots answer as a server without a media database.
struct session_seam_ops {
    ss_lst *(*fetchss_name)(int flags, const char *client, const char *ssname, int64_t time,
                            int level, int extra);
    errinfo *(*mmdb_get_client_id_map)(const client_id_map *query, client_id_map **result);
    errinfo *(*rap_volume_operation)(resdb *db, const char *operation, const char *device,
                                     reslist **result, void *poll_arg, const char *mount_mode);
};

// Replaces the table (copied); absent restores the empty table. Install
// before threads call through it.
void session_seam_set_ops(const session_seam_ops *ops);

// The newest save set of client and name saved before time, as a new list
// whose records the caller frees with ss_lst_free; absent when there is none
// or no media database answers.
ss_lst *fetchss_name(int flags, const char *client, const char *ssname, int64_t time, int level,
                     int extra);
// Frees a list from fetchss_name, its records and everything they own.
void ss_lst_free(ss_lst *list);
// 1 and *time set when the save set stores a positive time: which 0 is the
// backup time (a level-0 synthetic full answers its "*anchor save set time"),
// 1 the backup start time ("*backup start time" when present); otherwise
// ss_time. 0 for an absent save set or no positive time.
int get_backup_time_from_ss(const ss_t *ss, int which, int64_t *time);
// Message 0 "%s: assertion, invalid parameters or code segment" (code 85001)
// with name ("?" when absent or empty), printed to standard error; the
// caller frees the result.
errinfo *mdb_assert_err(const char *name);
// The client-id map of the id or the name that query gives (*result a new
// map the caller frees with its name), or an error; *result absent when the
// media database knows neither.
errinfo *mmdb_get_client_id_map(const client_id_map *query, client_id_map **result);
// Runs a volume operation on a device through the server's resources.
errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **result, void *poll_arg, const char *mount_mode);
// Releases an index handle through slot 4 of its table (absent is ignored);
// defined with the index client.
void index_free_handle(index_handle_t *h);

// The media-database and index operations the client set-up layer needs
// before the media-database client, the save-set records and the index
// client exist. Each call forwards to a table of operations that those
// layers (or tests, with doubles) install; with nothing installed a call
// answers the error a server without a media database gives. The records
// carry the save-set and volume fields in their wire order, so the
// media-database records can take their place.
#pragma once

#include <cstdint>

#include "liblocal/qjuuid.h"

struct attr;
struct client_id_map;
struct errinfo;
struct resdb;
struct reslist;

struct ssfrag_t {
    int64_t sf_start;
    qjui_t sf_volid;
    uint32_t sf_pos[3];
    int64_t sf_end;
};

struct ssclone_t {
    int64_t ssc_cloneid;
    uint32_t ssc_flag;  // 0x40000: the copy lies on a read-only mirror volume
    uint32_t ssc_nfrag;
    ssfrag_t *ssc_frag;
};

// A save-set record. Owned strings, attribute list and clones.
struct ss_t {
    uint32_t ss_stamp;
    qjui_t ss_ssid;
    qjui_t ss_contid;
    int32_t ss_level;
    int64_t ss_time;
    int64_t ss_time2;
    int64_t ss_basetime;     // base of the two offsets below
    int64_t ss_time4;
    qjui_t ss_clientid;
    uint32_t ss_flags;       // 0x4 finished, 0x400, 0x10000 incomplete, ...
    char *ss_host;
    char *ss_name;
    uint64_t ss_size;
    uint64_t ss_nfiles;
    uint32_t ss_browse;      // offsets from ss_basetime; 0xFFFFFFFF forever
    uint32_t ss_retent;
    attr *ss_al;
    uint32_t ss_nclones;
    ssclone_t *ss_clones;
};

// A list of save-set records, newest first where a query says so.
struct ss_lst {
    ss_t *ss;
    ss_lst *next;
};

// A volume record: the fields the client layers read.
struct vol_t {
    uint32_t v_stamp;
    qjui_t v_volid;
    char *v_name;
    char *v_family;
    char *v_ftype;   // media type
    char *v_location;
    char *v_pool;
};

// An open client-file-index session; the index client's own state follows
// its operation table. Slot 4 of the table frees the handle.
struct index_handle;
typedef void (*index_op_fn)(index_handle *h);
struct index_handle {
    index_op_fn *ops;
};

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
// Releases an index handle through slot 4 of its table (absent is ignored).
void index_free_handle(index_handle *h);

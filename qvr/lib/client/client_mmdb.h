// The media database's answers that client names, device checks and index
// paths need. The media database client sits above this layer (it uses client
// names itself) and installs them when it is part of the process.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;
struct reslist;
struct resdb;

struct client_mmdb_calls {
    // The newest save set of client named ssname before time at level or
    // below; the caller frees the list with free_list.
    ss_lst *(*fetchss_name)(int flags, const char *client, const char *ssname, int64_t time,
                            int level, int extra);
    void (*free_list)(ss_lst *list);
    // The client-id map of the id or the name that query gives (*result the
    // caller's, absent when unknown), or an error.
    errinfo *(*client_id_map)(const client_id_map *query, client_id_map **result);
    // A volume operation on a device through the server's resources.
    errinfo *(*volume_operation)(resdb *db, const char *operation, const char *device,
                                 reslist **result, void *poll_arg, const char *mount_mode);
};

// Installs the calls (absent: none); the table is kept, not copied. Safe from
// any thread.
void client_set_mmdb_calls(const client_mmdb_calls *calls);

// The forwarders the client set-up layer calls. Without installed calls no
// save set is found and the other two fail with ENOTSUP.
ss_lst *client_fetchss_name(int flags, const char *client, const char *ssname, int64_t time,
                            int level, int extra);
void client_free_ss_list(ss_lst *list);
errinfo *client_id_map_of(const client_id_map *query, client_id_map **result);
errinfo *client_volume_operation(resdb *db, const char *operation, const char *device,
                                 reslist **result, void *poll_arg, const char *mount_mode);

// The recover storage node of a volume and the restricted data zones that
// limit it: where a volume is mounted, which storage nodes are valid, the
// zone of clients and of a device, the clone storage nodes of a storage
// node, the devices of a pool and the server's own name.
//
// Location context (loc_ctx): the device attribute list and query, the
// cached device list (queried again when older than 60 s), a handle opened
// here and the time of the last query. loc_volid shares one process-wide
// context, guarded by a mutex held for the whole call; a caller's own
// context is its own to guard.
#pragma once

#include <cstdint>
#include <ctime>

#include "liblocal/data/qjuuid.h"

struct attr;
struct errinfo;
struct reslist;
struct resdb;
struct val;

struct loc_ctx {
    attr *selection;
    attr *query;
    reslist *devices;
    resdb *own_db;
    time_t queried;
};

// 1 with *host_out (the recover storage node) and *volume_name_out (new
// strings, caller frees), else 0. device_kind: absent, "stovane" or "ndmp".
int loc_volid(resdb *db, const char *device_kind, char **host_out, char **volume_name_out,
              const char *server, const char *client, qjui_t volid, const char *zone_name,
              int verbosity);
// The same with the zones and a context (absent: the process-wide one). A
// zero volume id resets the context and gives 1.
int loc_volid_2(resdb *db, const char *device_kind, char **host_out, char **volume_name_out,
                const char *server, const char *client, qjui_t volid, reslist *zones,
                const char *zone_name, int verbosity, loc_ctx *context);

// The storage node that reads volumes of the jukebox for client (new string)
// or absent: a node of the client's whose enabled, zone-allowed device of
// the wanted kind (device_kind "ndmp" or not) the jukebox holds, else the
// jukebox's "read hostname" or its first device's host when that node is of
// the wanted kind. Mode 4 prefers the client's recover storage nodes. A
// handle is needed.
char *jukebox_device_host(resdb *db, const char *client, const char *server, const char *jukebox,
                          const char *volume_name, const char *device_kind, int mode);
// The same with the zones already read and the caller's zone name.
char *jukebox_device_host_2(resdb *db, const char *client, const char *server, const char *jukebox,
                            const char *volume_name, const char *device_kind, reslist *zones,
                            const char *zone_name, int mode);

// Every "QVR restricted data zone" (name, jukebox, device, storage node).
errinfo *get_rdzs_for_volumes(resdb *db, const char *server, reslist **zones_out);
// The first valid recover storage node of the client (new string) or absent.
char *find_recover_snode_from_client(resdb *db, const char *server, const char *client);
// *valid_out 1 when the name is a storage node; *canonical_out (optional) a
// new string with its resource name.
errinfo *is_valid_snode(resdb *db, const char *server, const char *name, int *valid_out,
                        char **canonical_out);
// *zone_out the clients' common zone (new string) or absent for the main
// data zone; an error (85206) only for a conflict.
errinfo *get_clients_rdz(const char *server, const val *clients, char **zone_out, int verbose);
// The name of the zone whose attribute holds the value (new string) or absent.
char *get_attr_rdz_name(resdb *db, const char *server, const char *attribute, const char *value);
// A copy of the storage node's "clone storage nodes", else of the client's
// "storage nodes" of that name, else absent.
val *get_clone_snodes_by_snode(resdb *db, const char *server, const char *storage_node);
// A copy of the "devices" of the volume's pool when it names any.
val *pool_restricted_devs(resdb *db, const char *volume_name);
// The "name" of the "QVR" resource (new string), or absent (message 86629).
char *get_servername_from_rap(resdb *db, const char *server);

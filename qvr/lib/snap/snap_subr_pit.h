// Operations on snapshot (point-in-time) save sets through the helper
// programs: expiration, validation, roll-over to backup media, deletion,
// restore and rollback. Each builds the helper's arguments, picks the host
// it runs on (a private log file when that is another machine), checks the
// log when asked and copies it to the caller's descriptor.
#pragma once

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;

// The client-type and device questions of the Client Direct layer below,
// under the names the snapshot operations use. The access split writes the
// host at the start of buffer and the path after it (dev_access_info).
int snap_is_client_ndmp(const char *server, const char *client);
int snap_is_client_nas(const char *server, const char *client);
char snap_fsys_get_dir_sep(const char *device);
errinfo *snap_get_dev_access_info(const char *access, char *buffer, int flag);

// The appliance credential environment of delete's options (caller frees
// with free_snapcmd_argv), or absent.
char **setup_zvvdisk_envvars(const attr *options);

errinfo *expire_pit_ss(const char *server, const char *client, qjui_t ssid, int verbose, int debug,
                       int flags, const char *timestr, int fd, int *status);
errinfo *validate_pit_ss(const char *server, const char *client, const char *runhost,
                         const char *snapset, int flags, int fd, int *status);
errinfo *backup_pit_ss(const char *server, const char *client, const char *proxy, qjui_t ssid,
                       int verbose, int debug, int flags, int fd, int *status);
errinfo *delete_pit_ss(const char *server, const char *client, const qjui_t *ssid, int verbose,
                       int debug, int flags, const attr *options, int fd, int *status);
errinfo *block_backup_pit_ss(const char *server, const char *client, const char *proxy,
                             const val *names, const val *sessions, const attr *options,
                             int verbose, int debug, int flags, int fd, int *status);
errinfo *restore_pit_ss(const char *server, const char *client, const char *proxy,
                        const char *directed_host, const ss_t *ss, const char *extra,
                        const char *destination, int verbose, int debug, int flags, int fd,
                        int *status, const attr *options);

// An NDMP save of NAS paths: one run per name, the other lists in step.
struct snap_ndmp_request {
    const char *server;
    const char *client;
    const void *unused1;
    const char *pool;
    const val *names;
    const void *unused2;
    const val *levels;
    const val *groups;
    const val *paths;
    const val *direct;
    const val *history;
    const val *tbb;
    const val *update;
};
errinfo *NAS_backup_pit_ss_using_NDMP(const snap_ndmp_request *request, const attr *options,
                                      int verbose, int debug, int flags, int fd, int *status);
errinfo *rollback_pit_ss(const char *server, const char *client, const char *proxy,
                         const char *runhost, qjui_t ssid, const char *extra, int force,
                         int verbose, int debug, int flags, int fd, int *status,
                         const attr *options);

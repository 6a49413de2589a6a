// User privileges from user groups, remote access to clients, and the
// restricted data zones that confine a user to one zone's resources.
#pragma once

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

#include <cstddef>

struct qjmoauth_parms;
struct resdb;
struct reslist;
struct svc_req;

// Restricted data zone information of a user.
struct rdzinfo {
    int bound;   // the user is bound to one zone
    val *zones;  // zone names, the user's zone first
};

// The zone name of a resource (new text, caller frees) or none.
typedef char *(*get_res_rdz_fn)(const attr *resource);
void set_get_res_rdz_handler(get_res_rdz_fn func, int flag);

// Who called: with a request, its caller's identity (key: the service's
// credential key, passed to svc_req_get_qjmoauth_parms) and host name in
// `host` (any size; absent: not returned); without one, the calling process's
// own identity, and `host` is left as it is. *parms (when given) belongs to
// the caller (free_qjmoauth_parms).
errinfo *qvr_authenticate(char *host, size_t size, qjmoauth_parms **parms, svc_req *req,
                          const unsigned char *key);

// Where and how to open the server's resource database.
struct qvr_resdb_info {
    const char *location;  // find_qvrresdb()
    const char *host;      // none: the local database
    const char *path;      // find_qvrresdb()
    int flags;
    int version;  // interface version, 2
};
void set_qvr_resdb_info(int flags, qvr_resdb_info *info);
// *db is none on error (and before the attempt).
errinfo *qvr_resdb_net_open(const char *server, resdb **db);
// Adds or removes one feature of the file-system remote agent entry in the
// local agent's database; *updated (when given) is 1 only after a change.
errinfo *update_qvrladb_fs_entry_features(int add, const char *feature, int *updated);
// Its work on a database the caller opened for update (and closes): the
// same *updated and messages, from a failed query of the entry on.
errinfo *qvr_ladb_update_fs_entry(resdb *db, int add, const char *feature, int *updated);
// Nothing when the server lets restricted data zones use `attribute`.
errinfo *rdz_check_support(const char *server, const char *attribute);

int get_user_privileges(resdb *db, const qjmoauth_parms *user, attr **out);
errinfo *is_pre7_qxadmin(resdb *db);
void add_remote_access_matches(resdb *db, const char *host, qjmoauth_parms *user, int *match);
int qvr_index_access(const qjmoauth_parms *user, const char *client_name, const char *host,
                     const attr *remote_access);
int user_has_privilege(const qjmoauth_parms *user, const char *privilege, const attr *resource);
int user_has_remote_access(const qjmoauth_parms *user, const char *client, int use_zone);

int add_rdz_privileges_to_user(qjmoauth_parms *user);
val *get_rdz_privileges(const qjmoauth_parms *user);
int rdz_user_has_privilege(const qjmoauth_parms *user, const char *privilege, const char *client);
int rdz_user_has_remote_access(const qjmoauth_parms *user, const char *client);

const char *get_rdz_selection_type(const char *name);
char *find_rdz_for_res(resdb *db, const char *name, const char *value);
errinfo *rdz_access_valid(const char *zone_name, const rdzinfo *info);
int rdz_can_access_res(reslist *zones, const char *zone_name, const char *attribute,
                       const char *value);
errinfo *rdz_can_strict_access_res(reslist *zones, const char *zone_name, const char *attribute,
                                   const char *value);
int rdz_can_access_item(const char *name, const char *wanted, void *context);

// User privileges from user groups, remote access to clients, and the
// restricted data zones that confine a user to one zone's resources.
#pragma once

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

struct qjmoauth_parms;
struct resdb;
struct reslist;

// Restricted data zone information of a user.
struct rdzinfo {
    int bound;   // the user is bound to one zone
    val *zones;  // zone names, the user's zone first
};

// The zone name of a resource (new text, caller frees) or none.
typedef char *(*get_res_rdz_fn)(const attr *resource);
void set_get_res_rdz_handler(get_res_rdz_fn func, int flag);

int get_user_privileges(resdb *db, const qjmoauth_parms *user, attr **out);
errinfo *is_pre7_qxadmin(resdb *db);
void add_remote_access_matches(resdb *db, const char *host, qjmoauth_parms *user, int *match);
int qvr_index_access(const qjmoauth_parms *user, const char *client_name, const char *host,
                     const attr *remote_access);
int user_has_privilege(const qjmoauth_parms *user, const char *privilege,
                       const attr *resource);
int user_has_remote_access(const qjmoauth_parms *user, const char *client, int use_zone);

int add_rdz_privileges_to_user(qjmoauth_parms *user);
val *get_rdz_privileges(const qjmoauth_parms *user);
int rdz_user_has_privilege(const qjmoauth_parms *user, const char *privilege,
                           const char *client);
int rdz_user_has_remote_access(const qjmoauth_parms *user, const char *client);

const char *get_rdz_selection_type(const char *name);
char *find_rdz_for_res(resdb *db, const char *name, const char *value);
errinfo *rdz_access_valid(const char *zone_name, const rdzinfo *info);
int rdz_can_access_res(reslist *zones, const char *zone_name, const char *attribute,
                       const char *value);
errinfo *rdz_can_strict_access_res(reslist *zones, const char *zone_name,
                                   const char *attribute, const char *value);
int rdz_can_access_item(const char *name, const char *wanted, void *context);

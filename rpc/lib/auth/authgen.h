// Caller identity and access groups; generic credential lists, client
// handles authenticated from service parameters, and the login digest.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

struct CLIENT;
struct qjmosvc_parms;
struct qjmoauth_parms;
struct gssqjmov1_cred_handle;
struct clnt_progress_block;
struct gssqjmov1_internal_name;

// The calling user as the credential service and gssqjmov1 see it.
struct qj_authgen_id {
    char *user;
    char *localuser;
    char *host;
    char *usersid;
    char *domainsid;
    char *domain;     // absent without a domain name
    char *grouptype;  // "nis" when a domain is set
    int groupcount;
    char **groups;
    char **groupsids;
    int *groupids;
    time_t expiry;
    uint32_t application;
    attr *attrs2;
    attr *attrs;  // "LocalOS_Admin", "client program"
};

constexpr int QJMO_MAX_GROUPS_DEFAULT = 512;
constexpr int QJMO_GROUPS_MAX_BYTES = 10914;
constexpr int QJ_ACCESS_GROUPS_MAX = 65537;

errinfo *fill_qj_authgen_id(void *context, uint32_t application_id, qj_authgen_id *out);
void free_qj_authgen_id(qj_authgen_id *id);
int get_max_qjmo_groups();
val *filter_user_groups(const val *groups, int max_bytes, int max_count);
errinfo *get_user_group_information();
errinfo *get_user_group_admin_information();
void set_skip_dc(int flag);

// Process-wide access parameters of the file-system permission checks.
struct qj_access_parms {
    uid_t uid;
    gid_t gid;
    int count;
    gid_t *groups;  // room for QJ_ACCESS_GROUPS_MAX
};
bool init_access_parms();
qj_access_parms *get_access_parms();
bool setup_access_groups(const gssqjmov1_internal_name *name);

// Generic credential list: kind 3 nodes carry a copy of an AUTH_QJMO
// credential, kind 4 nodes a gssqjmov1 credential.
constexpr int QJ_AUTHGEN_QJMO = 3;
constexpr int QJ_AUTHGEN_GSS = 4;
struct qj_authgen_cred {
    int kind;
    char *bytes;                     // kind 3
    uint32_t length;                 // kind 3
    gssqjmov1_cred_handle *gsscred;  // kind 4
};
struct qj_authgen_cred_list {
    qj_authgen_cred_list *next;
    qj_authgen_cred *cred;
};
// Appends a node for cred (taken over); EINVAL without one.
errinfo *qj_authgen_cred_list_append(qj_authgen_cred_list **list, qj_authgen_cred *cred);
// Releases a list and everything in it (credential bytes wiped).
void free_qj_authgen_cred_list(qj_authgen_cred_list *list);

// Fetches a credential (qjmo_auth_with_methods with `methods`) and builds the
// generic list for the methods that both `methods` and the host mask of the
// returned service parameters' host allow: an RPCSEC_GSS credential whose
// application token carries the fetched credential, an AUTH_QJMO copy of it,
// or both. A thread's user-name override replaces `identity` as the identity
// to impersonate. On success *list and *svcparms belong to the caller (the
// list may be empty when neither method is allowed).
errinfo *acquire_qj_authgen_cred(const char *server, CLIENT *client, const char *service,
                                 attr *attrs, int32_t appid, const unsigned char *key,
                                 qjmoauth_parms *identity, int methods, qj_authgen_cred_list **list,
                                 qjmosvc_parms **svcparms);
// As above; a given lsp_host replaces the host of the returned service
// parameters (the credentials are then made for that host).
errinfo *acquire_qj_authgen_cred_lsp_host_override(
    const char *server, CLIENT *client, const char *service, attr *attrs, int32_t appid,
    const unsigned char *key, qjmoauth_parms *identity, int methods, const char *lsp_host,
    qj_authgen_cred_list **list, qjmosvc_parms **svcparms);

// Builds the list from a credential in hand for the methods both `methods`
// and the host mask of svcparms' host allow.
errinfo *acquire_qj_authgen_cred_qjmoauth(const qjmosvc_parms *svcparms, const char *ocred,
                                          uint32_t ocred_len, int methods,
                                          qj_authgen_cred_list **list);

errinfo *clnt_authqjmo_create(const qjmosvc_parms *svcparms, qj_authgen_cred_list *list,
                              unsigned sendsize, unsigned recvsize, int retries, CLIENT **client,
                              const clnt_progress_block *progress);

constexpr size_t QJMO_DIGEST_TEXT_SIZE = 48;
errinfo *qjmo_password_digest(CLIENT *client, const char *password, char *text);

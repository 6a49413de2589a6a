// gssqjmov1 credentials: acquisition for users and daemons, the session
// fetch from the local authentication service, copies, and the daemon
// credentials of a service process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/lib/gss/gssqjmo_mech.h"

struct attr;
struct errinfo;

constexpr int GSSQJMOV1_CRED_KIND = 4;
constexpr int GSSQJMOV1_USAGE_USER = 1;
constexpr int GSSQJMOV1_USAGE_DAEMON = 2;
constexpr uint32_t GSSQJMOV1_AUTH_PROGRAM = 390436;
constexpr uint32_t GSSQJMOV1_AUTH_VERSION = 1;

struct gssqjmov1_cred_handle {
    int kind;  // always 4
    gssqjmov1_cred token;
    gssqjmov1_internal_name *name;  // absent for insecure credentials
    unsigned char *session_key;
    size_t session_key_length;
    const gssqjmov1_qop_entry *qop;
    application_token *apptoken;  // optional
};

struct gssqjmov1_cred_list {
    gssqjmov1_cred_handle *cred;
    gssqjmov1_cred_list *next;
};

struct gssqjmov1_acquire_parms {
    const char *machine;
    int name_form;  // 0 none, 1 host, 2 alternate name, 3 instance name
    uint32_t daemon_id;
    uint32_t instance;
    const char *daemon_auth_text;
    uint32_t application_id;
    const application_token *apptoken;
    int insecure;
    const attr *attributes;
};

// A credential's session comes from the host's authentication service: the
// functions a process that is that service installed (set_auth_server_funcs),
// else the local service over RPC.
errinfo *gssqjmov1_acquire_cred(const void *desired_name, int usage, gssqjmov1_cred_handle **cred,
                                uint32_t *lifetime, const gssqjmov1_acquire_parms *parms);
errinfo *gssqjmov1_copy_cred(gssqjmov1_cred_handle **copy, const gssqjmov1_cred_handle *cred);
void gssqjmov1_release_cred(gssqjmov1_cred_handle **cred);
// A thread's server-credential copies: calloc'd nodes, each owning its
// credential; frees credentials and nodes.
void gssqjmov1_release_cred_list(gssqjmov1_cred_list *list);
errinfo *gssqjmov1_import_name_user(void *context, uint32_t application_id, const attr *attributes,
                                    gssqjmov1_internal_name **name);
gssqjmov1_cred_handle *gssqjmov1_find_daemon_cred(const gssqjmov1_cred_list *list,
                                                  uint32_t daemon_id, uint32_t instance);
errinfo *gssqjmov1_get_server_cred(const gssqjmov1_acquire_parms *parms,
                                   gssqjmov1_cred_handle **cred, int create);

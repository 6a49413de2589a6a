// Who the caller of an RPC request is: the request's credential, whatever its
// flavour, as a qjmoauth_parms identity list, with impersonation rules, an
// optional rights-fixing handler and a per-connection identity cache.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "rpc/lib/auth/qjmo_wire.h"

struct svc_req;
struct ssnchnl;

// Impersonation decisions of is_impersonate_ok.
enum {
    QJMO_IMPERSONATE_OK = 0,
    QJMO_IMPERSONATE_NO_IDENTITY = 1,
    QJMO_IMPERSONATE_NO_SECOND = 2,
    QJMO_IMPERSONATE_SELF = 3,
    QJMO_IMPERSONATE_REFUSED = 4,
};

typedef errinfo *(*authacc_fixrights_fn)(svc_req *req, qjmoauth_parms *parms);

// The caller's identity list for a request (the caller frees it with
// free_qjmoauth_parms); key is the service's 32-byte credential key.
errinfo *svc_req_get_qjmoauth_parms(svc_req *req, qjmoauth_parms **parms, const unsigned char *key);
// The same for the credential a session channel keeps (no rights-fixing
// handler; the identity is cached in the channel).
errinfo *ssnchnl_get_qjmoauth_parms(ssnchnl *chan, qjmoauth_parms **parms,
                                    const unsigned char *key);
// The identity of a request's credential without cache or impersonation.
errinfo *clntcred_to_qjmoauth_parms(svc_req *req, qjmoauth_parms **parms, const unsigned char *key);
// Corrects a client-supplied identity with what the request itself proves
// (AUTH_UNIX: its machine name; other flavours: the connection's peer name).
errinfo *fix_qjmoauth_parms_with_svc_req_data(svc_req *req, qjmoauth_parms *parms,
                                              const unsigned char *key);
int is_impersonate_ok(qjmoauth_parms *parms);
void clear_access_attrs(qjmoauth_parms *parms);
void fix_impersonate_id(qjmoauth_parms *parms);
void authacc_set_fixrights_handler(authacc_fixrights_fn fn);

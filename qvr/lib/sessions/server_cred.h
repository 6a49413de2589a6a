// A daemon's parameters and credentials from the backup server for the
// thread's session; server-independent, local stand-ins without contacting
// anything. Results are errinfo, absent on success.
#pragma once

#include <cstdint>

struct attr;
struct CLIENT;
struct errinfo;
struct qj_authgen_cred_list;
struct qjmoauth_parms;
struct qjmosvc_parms;

// The authentication methods a session's credential request offers.
constexpr int QVR_CRED_METHODS = 31;

// The server's parameters for daemon (*out the caller's,
// free_qjmoauth_parms). Server-independent: a local copy of attributes with
// the storing, immediate and pool defaults.
errinfo *qvr_server_parms(const char *server, CLIENT *clnt, const char *daemon, attr *attributes,
                          int32_t appid, qjmoauth_parms *identity, qjmoauth_parms **out);
// Credentials and the daemon's binding (both the caller's:
// free_qj_authgen_cred_list, free_qjmosvc_parms).
errinfo *qvr_server_cred(const char *server, CLIENT *clnt, const char *daemon, attr *attributes,
                         int32_t appid, const unsigned char *key, qjmoauth_parms *identity,
                         int methods, qj_authgen_cred_list **creds, qjmosvc_parms **binding);

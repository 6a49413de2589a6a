// Client side of the AUTH_QJMO credential service: which server, service and
// application a process authenticates for, the parameter block that describes
// the caller, and fetching / renewing credentials and asking for the caller's
// parameters, with redirects, retries and fall-back to an own connection.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/auth/qjmo_wire.h"

struct CLIENT;

constexpr uint32_t QJMO_PROGRAM = 390113;  // qvrexecd
constexpr uint32_t QJMO_VERSION = 1;
constexpr int QJMO_METHODS_ALL = 31;
constexpr int QJMO_METHOD_QJMO = 4;
constexpr int QJMO_METHOD_GSS = 16;
// Redirect chains longer than this, or that come back to a target already
// visited, are refused: a peer must not keep a caller looping for ever.
constexpr int QJMO_MAX_REDIRECTS = 16;
constexpr unsigned QJMO_RETRY_INTERVAL_SEC = 10;

// Settings.
// The call time-out of every credential-service connection; the RAP layer's
// attempt time-out setter keeps it (86400 s until set). Any thread.
void qjmo_set_call_timeout(int64_t seconds, int64_t microseconds);
int64_t qjmo_call_timeout_sec();
void qjmo_authinit(const char *host, const char *service, int32_t appid, const unsigned char *key);
void qjmo_authoverride(const char *host, const char *service, int32_t ignored,
                       const unsigned char *key);
void set_qjmo_auth_uname_override(const char *name);
// The thread's LDAP credentials (copied; absent clears): with a user-name
// override the impersonated identity is then an LDAP identity.
void set_qjmo_auth_ldap_creds(const attr *creds);
const attr *get_qjmo_auth_ldap_creds();
// The thread's service name, or absent.
const char *get_qjmo_auth_service();
const char *get_qjmo_auth_uname_override();
const char *get_for_server();
int32_t qjmo_auth_get_appid();
// host and service are new copies (free()) or absent.
void qjmo_auth_get_service_info(char **host, char **service, int32_t *appid, unsigned char *buf,
                                uint32_t len);
void set_ssn_ticket(attr *ticket);
void set_serialized_token(const char *text);

// Credential requests.
errinfo *qjmo_auth(const char *server, CLIENT *client, const char *service, attr *attrs,
                   int32_t appid, const unsigned char *key, qjmoauth_parms *identity, char **cred,
                   uint32_t *len, qjmosvc_parms **svcparms);
errinfo *qjmo_auth_with_methods(const char *server, CLIENT *client, const char *service,
                                attr *attrs, int32_t appid, const unsigned char *key,
                                qjmoauth_parms *identity, int methods, char **cred, uint32_t *len,
                                qjmosvc_parms **svcparms);
// The AUTH_QJMO callout: renews *cred / *len in place; 1 on success, 0 on failure.
int qjmo_reauth(const char *server, CLIENT *client, char **cred, uint32_t *len);
// Fills *parms (the caller's entry, freed with free_qjmoauth_parms); takes
// ownership of identity.
errinfo *qjmo_parms(const char *server, CLIENT *client, const char *service, attr *attrs,
                    int32_t appid, qjmoauth_parms *identity, qjmoauth_parms **parms);

// Fills *parms (zeroed first; entry fields allocated) for the current caller.
errinfo *build_qjmoauth_parms(int32_t appid, qjmoauth_parms *parms);

// type 1 "user=%s,host=%s", type 2 "group=%s,host=%s", else "%s@%s".
char *rap_format_user_object(char *buf, size_t size, int type, const char *name, const char *host);

// In-process providers a hosting program may install. The arguments are
// borrowed for the call; each returns a malloc'd reply record whose contents
// the caller releases with the record's XDR free, or absent.
typedef qjmoauth_reply *(*qjmo_auth_provider_fn)(const char *service, qjmoauth_parms *parms);
typedef qjmoauth_reply *(*qjmo_reauth_provider_fn)(qjmoauth_ocred *ocred);
typedef qjmoparms_reply *(*qjmo_parms_provider_fn)(const char *service, qjmoauth_parms *parms);
void qjmo_set_provider_hooks(qjmo_auth_provider_fn auth, qjmo_reauth_provider_fn reauth,
                             qjmo_parms_provider_fn parms);

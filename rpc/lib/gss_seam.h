// RPCSEC_GSS entry points that the flavour choice and the RPC state clean-up
// call. Until the gssqjmov1 mechanism is built in, handle creation goes to an
// installable creator; without one (the default) RPCSEC_GSS is not available:
// no handle, nothing to release.
#pragma once

#include <cstdint>

struct AUTH;
struct CLIENT;
struct errinfo;
struct gssqjmov1_cred_handle;
struct gssqjmov1_cred_list;
struct authgss_parms;
struct rpc_t_varp;

typedef AUTH *(*authgss_create_fn)(CLIENT *clnt, const char *host, int value,
                                   gssqjmov1_cred_handle *cred, int encrypt);
// The creator's answer; without a creator: absent with rpc_createerr status 7,
// reason AUTH_REJECTEDCRED (not a reason that ends the flavour choice, so
// weaker flavours follow).
AUTH *authgss_create(CLIENT *clnt, const char *host, int value, gssqjmov1_cred_handle *cred,
                     int encrypt);
// Installs the creator (absent: not available); process-wide.
void set_authgss_create_hook(authgss_create_fn fn);
void gssqjmov1_release_cred_list(gssqjmov1_cred_list *list);
// thread_state absent: the calling thread's block.
void cryptoiface_thread_cleanup(rpc_t_varp *thread_state);

// Request credential copies of flavour 6 (used by dup_authdata).
authgss_parms *dup_authgss_parms(const authgss_parms *source, authgss_parms **copy);
void free_authgss_parms(authgss_parms *parms);

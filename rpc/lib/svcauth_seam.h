// Service-side authentication entry: the check every received call passes
// before its service runs, until the full verification of the own flavour
// and RPCSEC_GSS is linked in. It accepts AUTH_NONE and AUTH_UNIX as the
// caller's allowed-methods mask permits; without a method table (or when the
// lookup fails) these two are accepted from loopback peers only. AUTH_QJMO
// and RPCSEC_GSS credentials cannot be verified here and are rejected.
//
// A remote AUTH_UNIX caller's asserted uid 0 (and gid 0) is never taken at
// its word: the decoded credential carries the "nobody" ids instead, so no
// identity derived from it can be the administrator.
#pragma once

#include <cstdint>

#include "rpc/lib/rpc_msg.h"

struct SVCXPRT;
struct svc_req;
struct rpc_t_varp;

// The ids a remote caller's asserted root ids become.
constexpr int SVCAUTH_NOBODY_ID = 65534;
// Room of the decoded AUTH_UNIX credential.
constexpr uint32_t SVCAUTH_UNIX_MAX_MACHNAME = 255;
constexpr uint32_t SVCAUTH_UNIX_MAX_GIDS = 512;

// An RPC authentication status: 0 AUTH_OK, 1 AUTH_BADCRED, 2 AUTH_REJECTEDCRED,
// 5 AUTH_TOOWEAK. With *no_dispatch set the reply went out already and the
// procedure must not run. The decoded credential goes into the request's
// work area (an authunix_parms for AUTH_UNIX).
int _authenticate_varp(svc_req *request, rpc_msg *msg, int *no_dispatch, rpc_t_varp *block);
int __qjmo_authenticate(svc_req *request, rpc_msg *msg, int *no_dispatch);

// The calling thread's authentication-check-disabled switch; returns the old value.
int svcauth_disable_auth_check(int on);

// The verifier of the reply to the transport's current call.
void get_reply_verifier(opaque_auth *verf, SVCXPRT *xprt);

// Non-zero when the transport's peer is a loopback address.
int svcauth_peer_is_loopback(const SVCXPRT *xprt);

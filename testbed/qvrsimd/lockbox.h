// The stand-in master daemon's secret store (lockbox): procedures 20 store,
// 21 retrieve, 22 delete and 24 quality of protection of program 390103
// version 2, which the master daemon's dispatcher hands here.
//
// Entries are named by client name (compared ignoring case) and key (exact)
// and kept in STATEDIR/lockbox/secrets (directory 0700, file 0600, replaced
// through a rename), so they survive a restart. Secret texts are never
// written to standard output, standard error or a log. Only callers
// authenticated with RPCSEC_GSS or AUTH_QJMO are served; others get an
// authentication error (too weak). Calls are served one at a time.
//
// Answers: store and delete the status alone (delete of an unknown entry
// succeeds); retrieve of an unknown entry the status 1 with message 0, code
// 35012 "No secret is stored for client '%s' under key '%s'."; the quality
// call QVRSIMD_LOCKBOX_QOP.
//
// Control file STATEDIR/lockbox.conf, read on every call, one rule a line:
//   reply badstatus [<proc>]   a reply whose status word is 7 (undecodable)
//   qop <n>                    the quality call answers n
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr int QVRSIMD_LOCKBOX_QOP = 1;
constexpr const char *QVRSIMD_LOCKBOX_CONF = "lockbox.conf";
constexpr const char *QVRSIMD_LOCKBOX_DIR = "lockbox";

// True when the request is one of 20, 21, 22 and 24 and has been answered.
bool qvrsimd_lockbox_dispatch(qvrsimd_ctx &ctx, svc_req *request, SVCXPRT *xprt);

// The stand-in exec daemon's credential hand-outs on program 390113
// version 1 (whose dispatcher in credsvc.cpp forwards them here):
//   10 session ticket: argument the key (XDR string); answer an optional
//      attribute list, the ticket {"ticket key": key, "issued by": this
//      host's name};
//   12 user token: argument the login token text (XDR string); answer
//      status 0 and "serialized:" followed by the text, or status 1 with an
//      error record.
// Every call appends "proc=<n> arg=<hex of the argument>" to
// STATEDIR/execd.log (a test bed record; the product never logs tokens).
//
// Control file STATEDIR/execd.conf, read on every call, one rule a line,
// "#" starts a comment:
//   ticket none          10 answers no ticket
//   token refuse         12 answers status 1, message 0, code 33013
//                        "Invalid token"
//   delay <ms>           wait before answering either
// The local agent's "QVRLA" resource lives in the resource database of
// rapsvc.h (tests write it there).
#pragma once

#include <string>

#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_EXECD_CONF = "execd.conf";
constexpr const char *QVRSIMD_EXECD_LOG = "execd.log";

// Remembers the state directory.
bool qvrsimd_execd_start(qvrsimd_ctx &ctx);
// True when the procedure is 10 or 12 and has been answered.
bool qvrsimd_execd_dispatch(svc_req *request, SVCXPRT *xprt);

// The stand-in's authentication service: program 390436 version 1, and the
// authentication-server functions of the gssqjmov1 mechanism, so that this
// process is the authentication server of its host.
//
// Sessions. A session is issued for a user request (the user identity as
// the client sent it, and the daemon it is meant for) or a daemon request
// (the daemon identity as sent): a random 64-bit id, a random key of the
// qop's required key length and the owner's name. The stand-in has no user
// database: identities are recorded as given and only name the session.
//
// A client of another process gets its session through the context
// exchange on this service: its request token is answered with a
// need-session-data token naming a session-data file in the state
// directory (created 0600, exclusive, not through a link, random name
// "ssndata.<32 hex digits>"); the client reads the file and proves it holds
// the key with a MIC over the session id and the challenge. The file is
// removed when the proof arrives, and files not used within
// QVRSIMD_SSNFILE_TTL seconds are removed on the next request.
//
// Procedures: 0 ping; 2 the user information behind a session id, answered
// only to an RPCSEC_GSS caller that is a daemon and only for user sessions
// issued for that daemon (or for any daemon); 1, 3 and 4 (session channels)
// answer a start reply of status 3, as the stand-in offers no exchanges on
// them.
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_AUTHSVC_PROG = 390436;
constexpr unsigned long QVRSIMD_AUTHSVC_VERS = 1;

// Session lifetime after issue, and how long a session-data file waits for
// its client.
constexpr unsigned QVRSIMD_SESSION_LIFETIME = 43200;
constexpr unsigned QVRSIMD_SSNFILE_TTL = 60;
constexpr const char *QVRSIMD_SSNFILE_PREFIX = "ssndata.";
// Rules: a line "refuse [<code>]" makes it refuse every session a client of
// another process asks for, with that message code (22007 without one).
constexpr const char *QVRSIMD_AUTHSVC_CONF = "authsvc.conf";

// Starts the service: installs the authentication-server functions, makes
// its own daemon credential and registers 390436 v1. Other modules make
// theirs with qvrsimd_authsvc_server_cred after it.
bool qvrsimd_authsvc_start(qvrsimd_ctx &ctx);

// Makes (once) the daemon credential of (program, version) for this
// process, which the RPCSEC_GSS server looks up for every exchange. Needs
// the service started; false with a message on standard error.
bool qvrsimd_authsvc_server_cred(unsigned long prog, unsigned long vers);

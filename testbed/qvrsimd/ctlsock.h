// The stand-in server's local control socket: what the stand-ins of the
// server's own command-line programs (the snapshot save-set check program
// qvrsnapck, the media management program qvrmm) ask of its state, in place
// of their RPC conversations with a real server.
//
// STATEDIR/control.sock, a UNIX stream socket served by a thread of its
// own. A peer writes request lines and shuts its side down; each line gets
// one answer line, in order:
//   snapck ID    deletes the snapshot save set ID (long or short text
//                form) with its index entries and the bytes the snapshot
//                service saved at its time
//   mm ID        deletes the save set ID with its index entries
//   raexec NAME  plays the remote-agent script NAME (raexec.h) to its end
// answered "ok ID" or "error ID REASON" (unknown, ambiguous, not a
// snapshot save set, bad request). Each request and its outcome is
// appended to STATEDIR/control.log as "snapck ID ok" or "snapck ID REASON".
// A peer that sends nothing for 30 s is dropped.
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_CTLSOCK_NAME = "control.sock";
constexpr const char *QVRSIMD_CTLSOCK_LOG = "control.log";

// Binds the socket (replacing a stale one) and starts its thread. A path
// too long for a socket, or one that cannot be bound, leaves the server
// without it, with a message on standard error; true all the same.
bool qvrsimd_ctlsock_start(qvrsimd_ctx &ctx);
// Ends the thread and removes the socket; a no-op when not started.
void qvrsimd_ctlsock_stop();

// The stand-in client execution daemon starting a remote agent as the
// console's server has it started, and the console's side of the session: a
// wizard script of request bytes played to the agent, its envelopes recorded
// as they came.
//
// A script is the directory STATEDIR/raexec/NAME:
//   command     the agent's program, then one argument a line
//   env         NAME=VALUE lines added to the agent's environment
//   key, iv     the session key and IV as hex texts (CVN_ENCRYPT_KEY and
//               CVN_ENCRYPT_IV; iv may be missing: an empty IV)
//   stop        N: the answer to the agent's Nth part and later ones is true
//               (stop); without it every answer is false
//   *.req       request bodies (the XDR form of a request), sent in name order
//               as message 77
// The agent gets a message session on a socket as QVR_STD_MSG_FD "FD:-1:-1",
// standard output and error into NAME/agent.out. Each envelope of message
// 1001 that answers request X.req is stored as X.reply.K (K from 1, the
// bytes as they came); a partial reply (kind 2) is answered with message
// 1002. After the last request the script sends "disconnect" (its reply in
// disconnect.reply.1), waits at most 20 s for the agent's end (then kills
// it) and writes its wait status as "exit N" or "signal N" into NAME/exit.
// NAME/raexec.log gets one line an envelope: "X K kind BYTES".
//
// Played through the control socket (ctlsock.h): "raexec NAME" answers
// "ok NAME" once the agent has ended, or "error NAME REASON".
#pragma once

#include <string>

constexpr const char *QVRSIMD_RAEXEC_DIR = "raexec";

// Plays STATEDIR/raexec/NAME; empty when played, else why not. One script at
// a time (the control socket's thread).
std::string qvrsimd_raexec_play(const std::string &statedir, const std::string &name);

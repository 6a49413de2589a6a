// The stand-in snapshot management service: program 390408 version 1 and,
// for the appliance agent's daemon, 390410 version 1, procedures 0-18.
//
// init hands out a session handle "snapsess-N"; open keeps the session's
// object ids; each status call of (session, phase, object) answers
// IN_PROGRESS the first n times, then DONE (or ERROR). Inquiries 1-9
// answer from the rules below. Every call is appended to STATEDIR/snapsvc.log
// as "<prog> <proc>" (status calls add "<phase> <id> <state>").
//
// Rules in STATEDIR/snapsvc.conf, read on every call, one a line (<proc> is
// a procedure number or "all"):
//   status <n> done|error [<id>]  n IN_PROGRESS answers, then the final state
//   fail <proc> <code> <text...>  failure reply whose errinfo has that code and text
//   delay <proc> <ms>             answer after ms milliseconds
//   refuse <proc>                 an authentication error instead of an answer
//   drop <proc>                   close the connection without an answer
//   badstatus <proc>              a reply whose status word is 2
//   proxy <result> <text...>      the proxy (1) and proxy-info (7, 9) answers
//   unit <id> <id>...             a save-set unit (inquiry 4); others are alone
//   extra_ids <n>                 inquiry 4 appends n ids 1000, 1001, ...
//   savetime <t>                  inquiry 2 (default 1700000000)
//   errtext <text...>             procedure 17 and inquiry 3 (default "no error")
//   version <highest> <lowest>    procedure 1 (default 6 1)
//   vendors <name>...             procedure 2 (default "stubvendor")
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_SNAPSVC_CONF = "snapsvc.conf";
constexpr const char *QVRSIMD_SNAPSVC_LOG = "snapsvc.log";

bool qvrsimd_snapsvc_start(qvrsimd_ctx &ctx);

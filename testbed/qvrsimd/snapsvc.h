// The stand-in snapshot management service: program 390408 version 1 and,
// for the appliance agent's daemon, 390410 version 1, procedures 0-18.
//
// init hands out a session handle "snapsess-N"; open keeps the session's
// object ids, client and name space (and QVR_SAVESET_NAME of its
// attributes); each status call of (session, phase, object) answers
// IN_PROGRESS the first n times, then DONE (or ERROR, ABORTED). Inquiries
// 1-9 answer from the rules below. Every call is appended to
// STATEDIR/snapsvc.log as "<prog> <proc>" (status calls add "status <phase>
// <id> <state>", open "open <appl id> <name space> <client>"); the last
// init's environment goes to STATEDIR/snapsvc.env.
//
// Files, in STATEDIR/snapsvc/: SNAPSHOT copies each object that names a
// regular file ("snapshot <id> <bytes>"; an unreadable one makes its
// SNAPSHOT status ERROR with the reason as its error text). SAVE queues each
// object ("save <id> <index name>"); the first DONE of an object's SAVE
// status records the call's save set in the media database (flags finished
// and SSF_SNAPSHOT, "*snapset" Yes, "*snapid" <session>-<n>, the open's
// client, QVR_SAVESET_NAME or the index name, a save time later than any
// before that no other save set has), the object's index entry (its index name, the save time, the
// open's name space, "object metadata" as client attributes of the type
// "object metadata type") and its bytes ("saved <id> <index name> <time>
// <bytes>"); ERROR or ABORTED drops it, nothing of it stored. RESTORE writes
// the bytes saved for the object's index name at its mover attribute
// "savetime" to its object name, making its missing directories ("restore
// <id> <bytes>"; none saved: its
// RESTORE status ERROR). Objects without files, or without "savetime",
// are answered from the rules only.
//
// Rules in STATEDIR/snapsvc.conf, read on every call, one a line (<proc> is
// a procedure number or "all"):
//   status <n> done|error|aborted|never [<id>]
//                                 n IN_PROGRESS answers, then the final state
//                                 (never: IN_PROGRESS for ever)
//   phase <type> <n> done|error|aborted|never [<id>]
//                                 the same for status calls of one pb_type
//                                 only; before the status rules
//   fail <proc> <code> <text...>  failure reply whose errinfo has that code and text
//   delay <proc> <ms>             answer after ms milliseconds
//   hold <proc>                   answer once the file snapsvc.release is there
//                                 (taken away) or the caller hung up, then log
//                                 "<prog> <proc> released"
//   refuse <proc>                 an authentication error instead of an answer
//   drop <proc>                   close the connection without an answer
//   badstatus <proc>              a reply whose status word is 2
//   proxy <result> <text...>      the proxy (1) and proxy-info (7, 9) answers
//   unit <id> <id>...             a save-set unit (inquiry 4); others are alone
//   extra_ids <n>                 inquiry 4 appends n ids 1000, 1001, ...
//   savetime <t>                  inquiry 2 of an object whose save the session has
//                                 not stored (default 1700000000); a stored one's time
//   errtext <text...>             procedure 17 and inquiry 3 (default "no error")
//   mdsize <n>                    inquiry 6, the metadata bytes an object carries (4096)
//   version <highest> <lowest>    procedure 1 (default 6 1)
//   vendors <name>...             procedure 2 (default "stubvendor")
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_SNAPSVC_CONF = "snapsvc.conf";
constexpr const char *QVRSIMD_SNAPSVC_LOG = "snapsvc.log";
constexpr const char *QVRSIMD_SNAPSVC_RELEASE = "snapsvc.release";
// The last init's environment, a "name=value,value" line per attribute.
constexpr const char *QVRSIMD_SNAPSVC_ENV = "snapsvc.env";
// The last open's arguments, encoded again by our XDR routines.
constexpr const char *QVRSIMD_SNAPSVC_OPEN = "snapsvc.open";

bool qvrsimd_snapsvc_start(qvrsimd_ctx &ctx);
// Drops the bytes saved at the save time (its snapshot save set is gone):
// restores from it fail from then on. The number of files dropped.
int qvrsimd_snapsvc_forget_savetime(int64_t savetime);

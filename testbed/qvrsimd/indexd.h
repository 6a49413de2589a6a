// The stand-in index daemon: program 390105, version 6 (procedures 0 to 12)
// and version 5 (0, and 12: flush). Every procedure but the null ones wants
// an AUTH_QJMO or RPCSEC_GSS caller (others: an authentication error, too
// weak).
//
// Index: the entries of each client (name compared ignoring case) in
// STATEDIR/indexd/<hex of the lowercase name>.idx, each entry as its 32-bit
// length and its idxrec6 bytes, in store order; rewritten through a rename,
// so it survives a restart. Lookups read it through its SQLite index by path,
// file id and save time, STATEDIR/indexdb/<hex>.sqlite, which follows the
// file whoever writes it (indexd_store.h). A client has an index once a
// session of its commits. Sessions live in memory: START (type 0 to 3; 0, 2 and 3 need an
// index, else code 10002 "The index of client '<name>' does not exist.")
// answers the handle "ixs-<n>"; stores (3, 11) and save-time deletions (4)
// wait in the session; END 1 and 2 commit them (deletions first), 0 drops
// them. A session's lookups see the index with its own waiting changes. A
// session SET with "Checkpoint enabled" "Enabled" commits every store as it
// comes (what a broken-off checkpointed save stored stays).
//
// Matching: name space 0 matches every entry, else the entry's sr_appid;
// an empty path every path, else the same path; a file id the same bytes;
// times: 0 any, 1 equal, 2 before, 3 up to, 4 from, 5 at or after, 6 at or before,
// 7 as of (up to), 8 from begin to end (inclusive). Multi-key lookups match
// an entry that matches any of the time entries (none: any time).
//   5 LOOKUP, 12 SEARCH (the path contains text 1 and text 2; number is the
//     name space): one list by path, newest first; limit 0 means 1000.
//   10 type 1: per key (path or file id) newest first, each key's page of
//     at most limit entries (0: 1000), return type 2 only the newest;
//     type 2: entries below the key's path at depth = level (comparison 1),
//     <= level (2) or any (3, the only one allowed with level 0); type 3:
//     every entry, the last stored first. Types 2 and 3 give one result.
// A reply that leaves entries behind carries a cursor ("IXC1", the session,
// the position, a hash of the query); a cursor of another session or query
// answers code 55000 "The lookup cursor does not belong to this query.".
// INFO's three counters: matching entries, their distinct save times, the
// sum of their sizes. SET takes any attributes; MANAGE takes action 1
// (cross-check) of a client that has an index; DELETE_CLIENT removes it.
//
// STATEDIR/indexd.log, one line a call (a call that a rule answers too):
// "start CLIENT NS TYPE", "store PATH TIME sync|batch", "multistore N",
// "delete_ss N", "end OP", "lookup", "search", "multikey TYPE KEYS TIMES",
// "set NAME=VALUE...", "rmclient C", "manage C A", "info C", "flush C"
// (version 5); the null procedures are not logged.
//
// Rules in STATEDIR/indexd.conf, read at every call, one a line, "#" starts
// a comment; P is a version 6 procedure number, or "v5.P". Counted rules
// count their uses while the file's text stays the same:
//   busy P N          the next N calls of P answer status 1, code 53001
//   error P CODE N    the next N calls of P answer status 1 with CODE
//   error 5 CODE N PATH  the same for the next N lookups (5) of PATH
//   status2 P N       the next N calls of P answer status word 2 (no arm)
//   drop P N          the next N calls of P close the connection unanswered
//   garble P N        the next N calls of P answer status 1 without its error
//                     record, which no result decodes
//   results N         multi-key replies carry at most N per-key results
//   pass P N          the next N calls of P are answered as without rules; a
//                     rule after it counts only the calls after those
//   owncred           a START for a client other than the one the caller's
//                     AUTH_QJMO credential was issued for (its "auth index",
//                     else the host that asked for it; case ignored) answers
//                     code 15005, as an index whose caller may open no other
#pragma once

#include <cstdint>
#include <string>

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_INDEXD_PROG = 390105;
constexpr unsigned long QVRSIMD_INDEXD_VERS = 6;
constexpr unsigned long QVRSIMD_INDEXD_VERS5 = 5;
constexpr const char *QVRSIMD_INDEXD_CONF = "indexd.conf";
constexpr const char *QVRSIMD_INDEXD_LOG = "indexd.log";
constexpr const char *QVRSIMD_INDEXD_DIR = "indexd";
constexpr int QVRSIMD_INDEXD_BUSY_CODE = 53001;
constexpr int QVRSIMD_INDEXD_NOINDEX_CODE = 10002;
// Its severity is spelled out: a code left at severity 0 is completed from the
// process's error-type table, which a client library's exit empties.
constexpr int QVRSIMD_INDEXD_DENIED_CODE = 15005;

bool qvrsimd_indexd_start(qvrsimd_ctx &ctx);
// Commits one entry to the client's index (made when absent), as a save
// session's end would: what another service of the stand-in stores.
struct saverec;
bool qvrsimd_indexd_store(const std::string &client, saverec *record);
// Removes the client's entries of one save time, as the server does when
// the save set of that time leaves the media database.
bool qvrsimd_indexd_forget_savetime(const std::string &client, int64_t savetime);

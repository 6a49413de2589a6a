// The stand-in dispatcher daemon: program 390114 version 1 over TCP. Its
// records are written and read here word by word, from the wire tables, with
// nothing of the client's coders. Procedure 0 answers everyone; the others
// want an RPCSEC_GSS, AUTH_QJMO or AUTH_UNIX caller (AUTH_NONE is refused
// as too weak): the dispatcher's local callers come with the default
// authentication of their host.
//
// Procedures: 1 starts the asked service type on the connection (a
// "service" rule answers another); 2 releases a request id (an unknown id
// answers an error record, code 55000); 100-136 map to opcodes by the
// connection's service type. A call with id 0 makes a request (ids 1, 2,
// ... with extra word 90); every call of it answers a return record whose
// status follows the opcode's script: "running" N times, then the final
// status. Opcode 25 answers one element per matching policy line of
// STATEDIR/dispd.policies ("POLICY WORKFLOW ACTION GROUP POOL VOLLOC BROWSE
// RETENTION"; none matching: one element naming no policy); opcodes 37, 42,
// 51 and 53 answer bare result heads, 40, 43 and 54 heads and an empty
// string; other opcodes answer no results.
//
// STATEDIR/dispd.log, one line a call: "0", "1 TYPE FLAVOUR", "2 VALUE
// [unknown]", and for operations "PROC OP VALUE HEX" (HEX the argument
// bytes).
//
// Rules in STATEDIR/dispd.conf, read at every call, one a line; counted
// rules count their uses while the file's text stays the same:
//   service T              procedure 1 answers type T
//   running OP N           each request of OP answers status 3 N times first
//   final OP S             then status S (1 when not given)
//   elements OP N          opcode 25 answers N copies of its element
//   elemerr OP CODE TEXT   the next element of the final answer of OP
//                          carries this error (one rule an element, in order)
//   statuserr OP CODE TEXT the final status record carries this error
//   callerr OP CODE TEXT   the return record's own error
//   nostatus OP            answers carry no status record
//   noret OP               answers carry no result
//   cleanuperr CODE TEXT   procedure 2 answers this error
//   alias POLICY OTHER     opcode 25 answers for POLICY the lines of OTHER
//   delay P MS N           the next N calls of P answer after MS ms
//   drop P N               the next N calls of P close the connection
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_DISPD_PROG = 390114;
constexpr unsigned long QVRSIMD_DISPD_VERS = 1;
constexpr const char *QVRSIMD_DISPD_CONF = "dispd.conf";
constexpr const char *QVRSIMD_DISPD_LOG = "dispd.log";
constexpr const char *QVRSIMD_DISPD_POLICIES = "dispd.policies";

bool qvrsimd_dispd_start(qvrsimd_ctx &ctx);

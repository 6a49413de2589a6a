// The stand-in master daemon: program 390103 version 2 with its null
// procedure (what discovery's reachability test and the administration
// server test look for), procedures 20 to 24 handed to the lock box
// (lockbox.h), procedure 17, the data-zone key, and the session and
// administration procedures below; any other procedure is unavailable.
//
// Sessions (kept while the program runs): 84 and 68 open one with the
// next context id and approve the suggested save time (now when 0) plus
// the skew; 67 ends it (status 1 for an unknown id) with the count of its
// saves (3, whose body after the id is skipped); 13 answers min(count,
// versions, 100) versions of the name; 14 one; 66 and 31 one disposition
// per request; 65 one recover stream naming the media daemon (version
// QVRSIMD_MASTERD_MMD_VERS) with the ranges asked and the recover id the
// media daemon grants for the first save time asked (1 when none); 78 one
// storage node ("ready" "Yes"). Administration: 32, 33, 76, 85 answer status 0; 18 the
// privileges; 29 a list with "name" and "status"; 75 the zones; the
// deviceless reports 69-71 status 0.
//
// Rules, one a line in STATEDIR/masterd.conf (read at every call):
//   noproc P               procedure P is unavailable
//   status1 P CODE [TEXT]  P answers status 1 (29: kind 0; 65: the error)
//   status1x P N CODE [TEXT]  as status1 for the first N calls of P while the
//                          file's text stays the same
//   failx P N KIND         the first N calls of P (while the file's text
//                          stays the same) fail on the RPC level: KIND
//                          "systemerr" (a system error) or "noproc"
//                          (procedure unavailable); logged "failed P KIND"
//   authx P N WHY          every call of P on the first N connections that
//                          call P (while the file's text stays the same)
//                          answers an authentication error WHY:
//                          "rejectedcred" or "rejectedverf" (a client's
//                          retryable 24007) or "tooweak"; logged
//                          "authrefused P connection K" once a connection
//   stopafter P N          the call of P after the first N (while the file's
//                          text stays the same) is never answered: the server
//                          ends as on SIGTERM; logged "stopped P"
//   late P MS              P waits MS milliseconds before answering
//   skew S                 approved save times are the suggested + S
//   grantafter N           the first N calls of 65 (while the file's text
//                          stays the same) answer neither a stream nor an error
//   streams N              65 grants up to N streams (no more than the recover
//                          asks for), each a part of the save set split at
//                          save-file boundaries; logged "streams=N" granted
//   versions N             13 knows N versions of every name (3)
//   version NAME TIME ID SIZE CODE TEXT  13 knows this version of NAME (with
//                          any such rule, only these: newest first, saved no
//                          later than the asked time), its volume CODE, TEXT
//   versiontype HEX        the named versions' records carry this attribute
//                          type (hexadecimal; 0 when not given) and no blob
//   volume TIME CODE TEXT  66 and 31 answer requests of save time TIME with
//                          status CODE and the names TEXT (else 0,
//                          "stand-in.001")
//   mmd HOST               the recover stream's and storage node's name
//   privs P...             18's privileges ("Monitor QVR")
//   zones Z...             75's zones (none: flag 0)
// STATEDIR/masterd.log: "refused P" for each call a status1x rule answers;
// one line a call of these procedures, "start 84
// cid=.. mode=.. savetime=.. attrs=..", "end cid=..", "save cid=.." (with " word=.." when the body begins with a word),
// "versions cid=.. count=.. sent=..", "lookup", "volumes P cid=.. n=..
// TIME:LOW+LENGTH/CLONE..",
// "rstart", "snodecaps", "purge NAME", "merge A B,.. C", "action N",
// "rdzselect FLAG ATTRS", "privs", "status NAME", "rdzinfo", "progress
// cid=.. V1 V2 V3 V4 flag=.. ATTRS", "saveset cid=.. ATTRS", "abort
// cid=.. flag=..".
//
// The data-zone key is the 32 bytes of STATEDIR/datazone.key (the form
// the server sends, obscured with the constant clients share), made from
// random bytes (file 0600) on the first call when there is none, so it
// survives a restart. Only callers authenticated with RPCSEC_GSS or
// AUTH_QJMO get it (others an authentication error, too weak); a key file
// of another size answers status 1, code 55000 "The data-zone key file is
// unreadable." and never a partial key.
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_MASTERD_PROG = 390103;
constexpr unsigned long QVRSIMD_MASTERD_VERS = 2;
constexpr const char *QVRSIMD_DATAZONE_KEYFILE = "datazone.key";
constexpr const char *QVRSIMD_MASTERD_CONF = "masterd.conf";
constexpr const char *QVRSIMD_MASTERD_LOG = "masterd.log";
constexpr unsigned long QVRSIMD_MASTERD_MMD_VERS = 5;

bool qvrsimd_masterd_start(qvrsimd_ctx &ctx);

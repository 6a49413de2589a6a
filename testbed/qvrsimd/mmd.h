// The stand-in media daemon: program 390104 version 5 with save starts
// (38, 55, 65; the save time asked for, or now when none), one-way stream data and marks (39, 40: never answered;
// the data appended to the save set's DIR/mmd.stream.N, or to DIR/mmd.stream
// when no save start named it, the marks to DIR/mmd.log), the save end (41),
// the immediate save (42 offers a System V segment with control header, lock
// and buffers; one-way 43 stores the data entries the same way, logs
// the marks and frees the buffers by clearing their owner words; 26, the
// immediate clone set-up, is logged "iclone_setup" and answered yes), recover
// streams (7 over TCP; 24/25 through a segment; the reply carries no result
// and the data follow in the connection's next record) for the recover ids
// that a rule names, the recover ends (36 and 8) and the null procedure. Every
// segment is removed when it is replaced and when the program ends.
// A recover id granted through qvrsimd_mmd_grant_recover streams its save
// set's DIR/mmd.stream.N from its own segment until its recover end: the
// byte ranges its recover list asks of each save set, then an end header of
// its own ("part ID K/N SPANS end" in the log).
//
// DIR/mmd.dirs: "N PATH" for each directory-mode save set (kept across runs).
// DIR/mmd.sets: "N TIME" for each save set started (its save time). A save
// time names one save set: a start whose time a save set already has is
// given the next free second (its client waits for it). The record keeps
// the "*backup start time" its start gave (the client's start, not moved
// with the save time; the save time when the start gave none).
//
// Rules, one a line in DIR/mmd.conf (read again whenever it changes):
//   busy N            the next N save starts answer status 2
//   starterr CODE N [SKIP]
//                     the next N save starts answer status 1 with error CODE,
//                     after SKIP more starts have been granted (default 0)
//   noproc P          procedure P is unavailable
//   drop P            procedure P closes the connection without a reply
//   buffers N SIZE    geometry of new segments (4 buffers of 65536 bytes)
//   refuse42          procedure 42 answers a zero size
//   withdraw N        after N batches of procedure 43 the buffers are
//                     withdrawn (header word 1 becomes 0)
//   keepbuffers       procedure 43 stores its data but frees no buffer, as a
//                     daemon that answers pings and no longer takes data
//   allowned          every buffer of a new segment is owned by another client
//                     until the next null procedure (a client's ping)
//   badwords          the header's buffer count reaches past the segment
//   badchunk          recover chunk items point past their buffer
//   recover ID FILE   recover id ID streams DIR/FILE (as long as it was when
//                     the stream began); while any such rule exists every
//                     recover start is granted id 1
//   corrupt OFF       recover streams are served with the byte at offset OFF
//                     inverted (the stored file stays as it is)
//   emptypart N       part N (from 1) of a recover split over N or more streams
//                     serves none of its save files, only the end header: its
//                     files stay missing until they are asked for again
//   status1 P CODE    procedure P answers status 1 with error CODE (a recover
//                     or clone read start, 29/58/59/64: that error, no stream)
//   status2 P N       the first N calls of procedure P answer status 2
//   pingtimeout       procedure 0 is never answered
//   pingmismatch      procedure 0 answers a version mismatch
//   ahead N           a save start is granted N seconds after the time it
//                     asked (or now), as by a server whose clock runs ahead
//                     (then the next free second as always)
//   dropafter N       the connection closes at the record of 39 after N; a
//                     checkpointed save set it cuts (its start's attributes
//                     said "Checkpoint enabled") is stored aborted
//                     (qvrsimd_mmdbd_store_ended) with what was written; any
//                     other set it cuts is never stored (a save end read
//                     behind the cut answers as for unwritten data)
//   freezeat OFF      once a recover stream has served OFF bytes (at a
//                     piece's end) the whole program stops itself (SIGSTOP),
//                     as a frozen server; "freeze recover N" in the log
//   dieat OFF         the same, but the program ends at once (SIGKILL)
//   afterlookup       freezeat and dieat wait, too, until the media database
//                     has answered a look-up by save time since the stream
//                     began (a reader's open asks it after the stream starts,
//                     so its open is done); the stream waits at OFF till then
//   freezeafter N     the whole program stops at the record of 39 after N
//                     ("freeze save N" in the log)
//   dieafter N        the same, but the program ends at once
//                     (each of these four fires once per run)
//   freezeondata TEXT the whole program stops at the record of 39 that brings
//                     the bytes TEXT into its save set (they may begin in
//                     the record before): the save has read the status of
//                     the file they are in ("freeze data" in the log); once
//                     for each TEXT
//   freezeon P        the whole program stops at the first call of procedure P
//                     ("freeze at P" in the log), before it is answered
//   dieon P           the same, but the program ends at once
//   device TYPE HOST PATH USER PASSWORD BLOCK [IP,IP..]
//                     the device of 71 (fields 4, 3, 2, 8, 9 scrambled, 11;
//                     "-" leaves user or password out; the IPs as "pool
//                     access IP" attributes)
//   dfapath PATH      the save-set file that 76, 69 and 50 name; "%L" in it is
//                     the set's place below the device in 76's and 69's
//                     replies: HH/HH/ID (the hashes of its number, its id);
//                     below an existing local folder a save's file is made
//                     there (empty, with its folders) before 76 or 69 answers
//   altpath PATH      an alternative path in 76's and 69's reply (repeatable)
//   emptypath         76, 69, 50 and the devices of 68 and 71 name no file
//   zvtree DIR        the zvlink stand-in's tree (else $ZVLINK_STANDIN_DIR):
//                     a save setup (76, 69) with "Proxy DFA" and "*SSID
//                     directory" "Yes" answers PATH/CLIENT/UUID of the device
//                     rule (CLIENT the granted client, else the start's host),
//                     made under DIR/hosts/HOST/fs and owned by its owner
//                     ("ssdir N PATH" in the log); its save end stores the size of the last
//                     accepted synchronous precommit (51); recover ids
//                     granted for it get that directory from 69 and 53
//   noroom            52 answers false
//   freeroom PATH     52 removes PATH (the test's filler) before answering
//   refuseprecommit N the first N synchronous precommits (51) answer false
//   refusesaveerror   67 answers false
//   authfor CLIENT    every procedure but 0 refuses (an authentication error,
//                     too weak; "refused P" in the log) a caller whose
//                     AUTH_QJMO credential names another client in its "auth
//                     index" (case ignored; none counts as another), as a
//                     daemon whose server granted its sessions to CLIENT
// It also answers the reports and requests of a session: 30, 57, 66, 72,
// 13/14, 58/29, 59/64 (a stream of session 5), 74, 75, 63, 31, 35, 48, 49,
// 56, 70, 50-54, 67, 68/71/73 (an "adv_file" device), 76/69; the one-way
// 9, 10, 15, 18-22 and 44-46 are logged as "oneway P".
// A save end (41, 81) that answers success stores the save set's record in
// the media database (mmdbd.h: qvrsimd_mmdbd_store_ended): its id, the save
// time of its start, the bytes of DIR/mmd.stream.N, the count the end names,
// finished, and the client ("auth index"), name ("auth ssname long") and
// level ("auth level": 0-9, full 0, incr 10, txnlog 12, else -2) that the
// caller's AUTH_QJMO credential grants (empty without one). A save end whose
// data could not all be written answers status 1 (error 3005) and stores no
// record. What one-way records (39, 40, 43) bring is written in large pieces:
// all of it is in the files before any other call is served, once the
// connection has nothing more to read and before it is shut. Stream files
// are written past the page cache (O_DIRECT, whole blocks on a writer
// thread; the last partial block through it) and large ones are read back
// the same way, where the file system allows. Save-set
// numbers N go on from the highest DIR/mmd.stream.N or mmd.sets entry of an
// earlier run.
// DIR/mmd.log lines: "sstart P", "jobid N" (55), "jobattrs NAME=V,..;.."
// (65), "ss N NAME TIME" (each save start: N the stand-in's number of the
// new save set, 0 when refused; NAME "-" when absent), "chunk N" (the
// record of N data bytes), "mark N",
// "send N FLAG", "setup SIZE NAME", "irec ID", "ping", "ichunk TYPE IDX OFF
// LEN", "note", "rend P ID", "recover_auth CLIENT" (each retrieve, 7 or 25:
// the "auth index" of the caller's credential, empty without one), "backup_status STATUS V1 V2 ATTRS" (30; ATTRS
// as name=value,value;name=... when the request carries attributes; a
// status 5 that is answered success leaves each attribute's first value in
// the open save set's record, which its save end stores), and one line per
// request named above;
// Client Direct sessions log "direct_setup P ATTRS" (the request list),
// "precommit SIZE FLAG", "more_room BLOCKS" and "save_error PATH" ("-"
// without one).
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"
#include <cstdint>
#include <utility>
#include <vector>

constexpr unsigned long QVRSIMD_MMD_PROG = 390104;
constexpr unsigned long QVRSIMD_MMD_VERS = 5;
constexpr const char *QVRSIMD_MMD_CONF = "mmd.conf";
constexpr const char *QVRSIMD_MMD_LOG = "mmd.log";
constexpr const char *QVRSIMD_MMD_STREAM = "mmd.stream";
constexpr const char *QVRSIMD_MMD_SETS = "mmd.sets";
constexpr const char *QVRSIMD_MMD_DIRS = "mmd.dirs";

// Segment layout offered by procedures 42 and 24.
constexpr uint32_t QVRSIMD_MMD_LOCKOFF = 0;
constexpr uint32_t QVRSIMD_MMD_HDROFF = 64;
constexpr uint32_t QVRSIMD_MMD_FIRST = 16;
constexpr uint32_t QVRSIMD_MMD_HDRSZ = 16;
constexpr uint32_t QVRSIMD_MMD_MARKLEN = 32;

bool qvrsimd_mmd_start(qvrsimd_ctx &ctx);
// A recover start (the master daemon's): a new recover id that streams the
// newest save set started with savetime; 1 while a "recover" rule exists
// (the rules' fixed streams); 0 when no stored save set has that time.
// Thread-safe.
uint32_t qvrsimd_mmd_grant_recover(int64_t savetime);
// As above for part `part` (0-based) of `parts` streams of that save set: the id
// streams its share of the save files, split at their boundaries, and the
// stream's end. 0 also for a part outside the parts. Thread-safe.
uint32_t qvrsimd_mmd_grant_recover_part(int64_t savetime, uint32_t part, uint32_t parts);
// One save set of a recover list: its save time and the byte ranges asked
// of its stream, each an offset and a length (none: the whole stream).
struct qvrsimd_recover_set {
    int64_t savetime = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};
// As above for the save sets of a recover list, in its order: the id streams its share
// of the save files in each one's ranges (all of it when it names none), then one end
// header.
// Save times without a stored save set are left out; 0 when none is left. Thread-safe.
uint32_t qvrsimd_mmd_grant_recover_sets(const std::vector<qvrsimd_recover_set> &sets, uint32_t part,
                                        uint32_t parts);
// The first free save time from wanted on, taken (kept in DIR/mmd.sets with
// number 0) for a save set another service of the stand-in records.
int64_t qvrsimd_mmd_claim_savetime(int64_t wanted);

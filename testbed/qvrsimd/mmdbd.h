// The stand-in media database daemon: program 390107 version 6. Every
// procedure but 0 wants an AUTH_QJMO or RPCSEC_GSS caller (the credential
// service issues them for "qvrmmdbd").
//
// State: save-set records (ss_t), volume records (vol_t) and client-id maps
// in STATEDIR/mmdbd/{ss,vol,clients}.db, each a file of framed XDR records
// rewritten through a rename, so they survive a restart. Every stored record
// carries a stamp: 1 when made, one more at every update. An update (51, 61,
// each record of 82) of an existing record whose stamp differs from the
// stored one, and a deletion (52, 62) with another stamp, fail with code
// 82116 (stale); an update of an unknown record stores it (stamp 1).
//
// Procedures: 0; 50 new_ss6 (zero id: a new one); 51, 52; 53 and 78 (ids in
// the order asked, unknown ones skipped); 54 (client and name when given,
// each queried attribute named from '*' (and "annotation", also for 57)
// holding its first value, saved
// before time (ss_time < time) when nonzero, newest first, at most num when
// nonzero); 55
// and 90 (each time of the client, or of any client); 56 (the save set
// continuing the one asked: its ss_contid is that id); 57 range (client, name, low <= ss_time <=
// high (high 0: no bound), after the cursor id at the low time; ascending by
// time then id; at most count (0: 8192); continuation 2 when the next record
// has the last one's time, 1 when it has another, 0 when none remains); 58
// (a client: one record per name; none: one per client); 73, 74, 75, 85
// (accepted); 82, 84, 86 (per-save-set errors in the reply); 91 (the
// fragment appended to the clone, made when absent); 93 (the record's
// attributes); 96 (an empty history); 60-62, 64, 65 (volumes); 76, 77
// (client-id maps: unknown answers status 32); 83 and 89 (a new record
// saved at the start, the end in ss_time2, the client id, and from 89 the
// client name and attributes); 94 (ids of save sets with a clone on the
// volume whose flags hold every bit of num1 and none of num2); 95 (clones on
// the volume get the flags with action 1, lose them otherwise); 81 (volumes
// whose attributes hold the first value of each queried attribute); 97 (records
// stored as given); 98 (save sets and volumes stored as given); 99 (the
// number of volumes whose names begin with the name, and the flag); 100
// (accepted).
//
// STATEDIR/mmdbd.log, one line a call ("P detail", P the number): 53/78/55/90
// "53 COUNT", 57 "57 COUNT LOW SHORTID" (SHORTID of the cursor), 51/52/61/62
// "51 SHORTID", 82/84/97 "82 COUNT", 86 "86 COUNT VOLIDS" (VOLIDS: the volume
// ids of all its save sets), others "P"; a call a rule answers
// "unavailable" or "version mismatch" as "P unavailable" or "P version"; a
// save set the media daemon ended, "ended SHORTID SIZE".
//
// Rules in STATEDIR/mmdbd.conf, read at every call, one a line, "#" starts a
// comment; counted rules count their uses while the file's text stays the same:
//   unavail P           P answers "procedure unavailable"
//   progvers P          P answers "program version mismatch" (6 to 6)
//   error P CODE N [TEXT]  the next N calls of P fail with CODE (status 1, or
//                       the error reply of the error-only procedures), and
//                       the rest of the line as the error's text when given
//   status P S N        the next N calls of P answer status S with an error
//   delay P MS N        the next N calls of P answer after MS milliseconds (sooner
//                       once the caller hung up: that answer is lost)
//   drop P N            the next N calls of P close the connection unanswered
//   pass P N            the next N calls of P are served as if the rules of P
//                       after this line were not there (the later rules wait)
//   sserror ID CODE     updates, deletions and clone deletions of the save
//                       set whose short id is ID fail with CODE
//   timealias T1 T2     55 and 90 answer for time T1 the records saved at T2
//                       (an answer whose save time is not the one asked)
//   page N              57 answers at most N records a page, whatever its count
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_MMDBD_PROG = 390107;
constexpr unsigned long QVRSIMD_MMDBD_VERS = 6;
constexpr const char *QVRSIMD_MMDBD_CONF = "mmdbd.conf";
constexpr const char *QVRSIMD_MMDBD_LOG = "mmdbd.log";
constexpr const char *QVRSIMD_MMDBD_DIR = "mmdbd";
constexpr int QVRSIMD_MMDBD_STALE_CODE = 82116;
constexpr int QVRSIMD_MMDBD_NOTFOUND_CODE = 82004;

bool qvrsimd_mmdbd_start(qvrsimd_ctx &ctx);
// A save set the media daemon ended (mmd.h): stored as a record (stamp 1,
// replacing one of the same id) with the client id that the client-id map
// of its client gives (the zero id when none) and the attribute "*backup
// start time", and the state saved.
struct qvrsimd_mmdbd_saveset {
    std::string id;  // the 20 bytes of the save-set id
    std::string client, name;
    int64_t time = 0;
    uint64_t size = 0, nfiles = 0;
    int32_t level = -2;
    bool complete = false;   // flags: finished, else incomplete
    bool on_device = false;  // one copy (clone id 1) with one fragment on volume 1
    std::string volume;      // else that copy's fragment on the volume of this name
    bool aborted = false;    // finished and incomplete: its save broke off
    // A checkpointed save set (its start said "Checkpoint enabled"): flag
    // 0x800, "*checkpoint_id" (the start's, else its own save time) and
    // "*checkpoint_seq" (the start's, else "1").
    bool checkpointed = false;
    std::string checkpoint_id, checkpoint_seq;
    uint32_t flags = 0;  // further flag bits (SSF_SNAPSHOT)
    // Set after "*backup start time", one pair a value (a name may repeat).
    std::vector<std::pair<std::string, std::string>> attrs;
};
bool qvrsimd_mmdbd_store_ended(const qvrsimd_mmdbd_saveset &set);
// The same for a save set the server numbers itself: its new id's 20
// bytes, empty when it could not be stored.
std::string qvrsimd_mmdbd_store_new(const qvrsimd_mmdbd_saveset &set);
// Deletes the save set whose id has the text form 1 (as a remote operation
// names it) and saves the state; false when none has it. With_index also
// removes its index entries (its client's at its save time), unless another
// save set of the client has that time.
bool qvrsimd_mmdbd_forget_ss(const std::string &id_text, bool with_index = false);
// A new clone (the highest clone id plus one, one fragment) of the save set
// whose id has either text form, on the pool's first disk volume, made
// ("POOL.001", type adv_file) when the pool has none; the state saved. False
// when no save set has the id.
bool qvrsimd_mmdbd_add_disk_clone(const std::string &id_text, const std::string &pool);
// The same for an id in either text form (the long one, or the decimal
// short one when no other save set shares it), as the server's own
// programs name save sets: empty when deleted (its time in *savetime),
// else why not ("unknown", "ambiguous", "not a snapshot save set" when
// snapshots_only and the save set lacks SSF_SNAPSHOT).
std::string qvrsimd_mmdbd_remove_ss(const std::string &id_text, bool with_index,
                                    bool snapshots_only, int64_t *savetime);
// The 20 bytes of the id of the one save set saved at savetime, as the
// server names the save sets a recover stream serves; empty when none or
// several have that time. Any thread.
std::string qvrsimd_mmdbd_ssid_at(int64_t savetime);
// Look-ups of save sets by their save time answered since the program
// began. Any thread.
uint64_t qvrsimd_mmdbd_time_lookups();
// Blocks the calling thread until more than `count` were answered.
void qvrsimd_mmdbd_wait_time_lookups(uint64_t count);

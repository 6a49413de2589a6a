// The resource services of the stand-in: the RAP procedures 101 to 106 on
// the remote monitoring program (390109 version 2, with procedure 0 for
// broadcasts and 127) and on the client execution service (390113 version
// 1, whose dispatcher hands them here).
//
// Resources live in a directory resource database, STATEDIR/resdb (one file
// a resource, so they survive a restart), holding the types of
// QVRSIMD_RAP_TYPES. The server's sequence rule: an update or append must
// carry the stored number plus one (after all-ones, 1), a delete the stored
// number; any other number gets RAP error 18 "sequence number mismatch"
// (code 35018). Updates replace the named attributes and keep the others.
// A "QVR client" created without "parallelism" gets the server's default,
// QVRSIMD_CLIENT_PARALLELISM (one named, even empty, is kept as given).
// Calls are served one at a time.
//
// Control file STATEDIR/rapsvc.conf, read on every call; one rule a line,
// "#" starts a comment; a rule naming a procedure applies to it only.
// Counted rules count their uses while the file's text stays the same:
//   busy <n> [<proc>]       answer RAP error 33032 "Resource database busy"
//   busycode <code> <n> [<proc>]
//                           the same with the error code <code>
//   conflict <n> [<proc>]   answer RAP error 35018 without looking
//   noappend                106 is not served (procedure unavailable)
//   delay <ms> [<proc>]     wait before answering
//   auth reject             RAP procedures answer an authentication error
//   encrypt yes|no          answer of 127 on 390109 (default no)
//   reply badstatus|longlist [<proc>]
//                           a reply with status word 3, or one whose list
//                           announces another element and then ends
//   log calls               append "proc=<n> ms=<monotonic ms>" to
//                           STATEDIR/rapsvc.log for every RAP call
//   volop <k>|never <errno>|- i18n|plain|none <text...>
//                           a "volume operation" written into a "QVR
//                           device" is cleared (left as one empty value)
//                           at the k-th read of that device after the
//                           write, which also stores "volume error number"
//                           (unless "-") and <text> as "volume message_I18N"
//                           (i18n, a structured text) or "volume message"
//                           (plain); "never" keeps the operation
//   mmop <k> i18n|plain|zero|none|purge <text...>
//                           an "mm operation" written into the "QVR"
//                           resource is cleared (one empty value) at the
//                           k-th read after the write, storing <text> as
//                           "mm op message_I18N" (i18n, a structured text)
//                           or "mm op message" (plain; zero also sets
//                           "mm op message_I18N" to "0 0")
//                           a "Delete save set" cleared with none or zero
//                           also deletes the save set (its "mm operation
//                           id") from the media database but keeps its
//                           index entries (a server that did not carry the
//                           removal out); purge is none that also removes
//                           the save set's index entries, as a server does
//   bare <attribute...>     retrieve answers carry the attribute (the rest of
//                           the line) with no values on every resource, as
//                           the database cannot keep it
//   refusequery <code> <type...>
//                           a query (101) whose "type" is <type> (the rest of
//                           the line) answers an error with the code <code>
//   sessions <n> <value...> "active/authorized sessions" of each "QVR
//                           device" read becomes the values (such as
//                           "2:0/4") at its n-th read while the file's
//                           text stays the same
#pragma once

#include <string>
#include <vector>

#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_RAP_PROG = 390109;
constexpr unsigned long QVRSIMD_RAP_VERS = 2;
constexpr const char *QVRSIMD_RAPSVC_CONF = "rapsvc.conf";
constexpr const char *QVRSIMD_RAPSVC_LOG = "rapsvc.log";
constexpr const char *QVRSIMD_RESDB_DIR = "resdb";
// The "parallelism" a new client resource gets when it names none.
constexpr const char *QVRSIMD_CLIENT_PARALLELISM = "12";
// The types the database holds.
inline const std::vector<std::string> QVRSIMD_RAP_TYPES = {"QVR",
                                                           "QVR client",
                                                           "QVR group",
                                                           "QVR device",
                                                           "QVR pool",
                                                           "QVRLA",
                                                           "QVR ports",
                                                           "QVR system port ranges",
                                                           "QVR test",
                                                           "QVR policy",
                                                           "QVR jukebox",
                                                           "QVR Storage Node",
                                                           "QVR log",
                                                           "QVR restricted data zone",
                                                           "QVR usergroup",
                                                           "QVR NAS device",
                                                           "QVR Stovane",
                                                           "QVR Gridvane Shiftunit",
                                                           "QVR backup template",
                                                           "QVR Skyvane",
                                                           "QVR De-duplication Node",
                                                           "QVR remote agent",
                                                           "QVR recover"};

struct qvrsimd_rapsvc_rule {
    enum kind_t {
        BUSY,
        CONFLICT,
        NOAPPEND,
        DELAY,
        AUTH_REJECT,
        ENCRYPT,
        BADSTATUS,
        LONGLIST,
        LOG,
        VOLOP,
        SESSIONS,
        MMOP,
        BARE,
        REFUSEQUERY
    };
    kind_t kind;
    long value = 0;          // count, milliseconds, 1/0 for encrypt, reads (-1 never)
    unsigned long proc = 0;  // 0: every RAP procedure
    std::string errnum;      // volop: "volume error number", empty for none
    std::string mode;        // volop: i18n, plain or none
    std::string text;        // volop: the final message; sessions: the values, blank-separated;
                             // bare: the attribute; refusequery: the type
};

// Malformed lines are skipped.
std::vector<qvrsimd_rapsvc_rule> qvrsimd_rapsvc_parse(const std::string &text);

// Opens the database and registers 390109 version 2; false with a message.
bool qvrsimd_rapsvc_start(qvrsimd_ctx &ctx);
// For the 390113 dispatcher: true when the procedure is one of 101 to 106
// and has been answered here.
bool qvrsimd_rapsvc_dispatch(svc_req *request, SVCXPRT *xprt);

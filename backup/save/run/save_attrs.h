// The save-set attributes the save program adds before a session opens and
// the save set's status for its job.
#pragma once

#include <ctime>

#include "backup/save/save.h"
#include "backup/save/savelist.h"

struct attr;
struct ctxstatus_v2;
struct errinfo;

// "SKIP", "NOMOD", "XDEV", "OK", "WARNING", "ERROR" for 0 to 5; else "".
const char *srs_to_name(int code);
// "*backup start time" (savetime, unless already a non-empty value), the
// first group's since-time as "*anchor save set time" when above 0, and
// "saveset features" "CLIENT_SAVETIME"; same-named attributes are replaced.
void setup_saveset_attrs(attr **cap, const savelist *paths, time_t savetime);
// "Saveset size on client" (when status is given) and "Success status" to
// the thread's job with the save set's id; the sender's error, absent when
// sent or when the thread has no job.
errinfo *send_saveset_job_status(const ctxstatus_v2 *status, int failed, const qjui_t *ssid);
// The client and save-set facts of the job ("Client name", "Savetime",
// "Backup level"...), the client names resolved by alias in the thread's
// cached resource database (the options' names without it), sent with the
// save set's id; the sending's error.
errinfo *send_saveset_job_info(const ssinfo_t *ssinfo, const save_flags_t *flags,
                               const qjui_t *ssid);
// The server's "SS cutoff size" (its "QVR" resource) as a new list for the
// caller, or none (also when the database cannot be reached).
attr *get_server_save_attrs(const char *server);
// A server-independent save ("Server independent client direct" "True"):
// checks its attributes, sets "Disable DFA-ZV" "True" when absent and "DFA
// only" "True", marks the options and the thread's session, and gives an
// absent *server and client name the client in effect (*server then points
// into flags). Any other save: nothing. The error to post, absent when the
// save may go on.
errinfo *check_server_independent(ssinfo_t *ssinfo, save_flags_t *flags, const char **server);
// Asks the index lookup of renamed directories for an incremental save
// (level 1 to 10 over a since-time): when the walk has it on (mode 2) with
// a valid index time range, index entries are kept and the save is not a
// manual snapshot save, adds "*ss index lookup for renamed dir" "Enabled"
// and "*ss index time range" "LO:HI" and marks the walk set up for it.
// Otherwise says why (posted or logged) and changes nothing.
void setup_index_lookup_attr_ren_dir(sv_t *svp, attr **cap, const savelist *paths,
                                     const save_flags_t *flags);

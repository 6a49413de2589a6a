// The dump statements of one Sybase database on a worker's session: their
// text with stripes and options, the lock and state files around them, the
// promotion of a transaction-log dump to a full one, and the stripe summary.
// A database name reaches a statement only after it matched the server's
// list and passed `syb_name_is_safe`.
#pragma once

#include <string>

#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/syb_query.h"
#include "xbsa/xbsa.h"

// The statement for level 0, 1 or 10 with stripes destinations, or empty
// when the name or an option would change its meaning. masked gets the copy
// for logs (dump password "******").
std::string build_dump_command(const syb_options *o, const syb_db_info *db, int level, int stripes,
                               std::string *masked);
// Level 0 or 1 takes the full lock (*fd) and writes "full_dump_started"; 10
// takes it when free, else goes concurrent or fails (another incremental).
// The caller releases with the same level and fd whatever the result.
errinfo *establish_locking_mechanism(syb_options *o, const char *instance, const char *db,
                                     int level, int *fd);
// Removes the state file of a full or cumulative dump and unlocks only a
// lock this operation took (*fd >= 0).
void release_locking_mechanism(syb_options *o, const char *instance, const char *db, int level,
                               int *fd);
// 1 when the server has a full backup of the database (an XBSA query).
int syb_full_backup_exists(BSA_Handle xbsa, const char *instance, const char *db);
// The summary object for the dump (more than one stripe, or one stripe of a
// full or cumulative dump); 1, or 0 after printing why.
int make_stripe_summary_saveset(BSA_Handle xbsa, const char *instance, const char *db, int level,
                                int stripes);
// Each returns 1 or 0 and sets details->level; failures are printed.
int issue_dump_database(syb_session *s, BSA_Handle xbsa, syb_options *o, const char *instance,
                        const syb_db_info *db, syb_details *details);
int issue_dump_transaction(syb_session *s, BSA_Handle xbsa, syb_options *o, const char *instance,
                           const syb_db_info *db, syb_details *details);
int issue_dump_cumulative(syb_session *s, BSA_Handle xbsa, syb_options *o, const char *instance,
                          const syb_db_info *db, syb_details *details);
// A concurrent transaction dump beside another process's full dump: needs
// 15.7.0.20 or 16 (157327) and 'enable concurrent dump tran' (157328); the
// dump then has no stripes.
errinfo *prepare_for_incr_concurrent_backup(syb_session *s, syb_options *o, syb_details *details);
// Cumulative dumps need 15.7.0.100 or 16 (151486).
errinfo *syb_check_cumulative_support(syb_session *s, syb_options *o);
// 1 when the database may be dumped cumulatively, else 0 with the reason.
int syb_are_cumulatives_allowed(const syb_db_info *db, const char *name, std::string *reason);
// Whether the log can be dumped on its own (*allowed): not truncated on
// checkpoint, on a device of its own, online, fully durable; *reason names
// why not. 1 when it could decide, 0 when a query failed (then not allowed).
int are_incrementals_allowed(syb_session *s, const syb_db_info &db, const char *name, int *allowed,
                             std::string *reason);
// "dump transaction <db> with no_log"; the command's result.
int truncate_log_no_log(syb_session *s, const char *db, syb_options *o);
// "dump transaction <db> with truncate_only"; the command's result.
int truncate_log(syb_session *s, const char *db, syb_options *o);
// Set by the signal handler; every step tests it.
extern volatile int syb_cancelled;

// The Sybase backup flow per database.
#include "backup/sybase/syb_flow.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/sybase/syb_bsa_index.h"
#include "backup/sybase/syb_dump.h"
#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/syb_query.h"
#include "backup/sybase/syb_session.h"
#include "backup/sybase/syb_ssname.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/tqv_client.h"
#include "sybase/syb_cancel.h"
#include "sybase/syb_summary.h"
#include "xbsa/qxbsa_records.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Backs up the databases of one ASE instance and ends with a single verdict for the run.
// do_backups logs in, tests the server and fetches the database list; backup_from_list narrows it,
// fills the environment file and queues a Job per database. On a worker, syb_backup_job leads
// through backup_one_db to dump_one, which settles the level and sends the dump. Workers report
// back through the atomic flags in Run and the mutex-guarded records in o->details. The pool must
// be shut down before the main thread reads those flags and writes the index entries on its own
// XBSA session.
constexpr uint32_t Stdout = 1, Stderr = 2;
// Pause between two looks at the pool's free sessions; it sets roughly how late a freed session or
// a cancel is noticed.
constexpr int Free_poll_ms = 50;

// Masks for three separate status words, so equal values do not clash: 0x20 is For_load in status
// but Offline_recovery in status2. A mask tested against the wrong word would report a believable
// but false state.
enum : int32_t {
    For_load = 0x20,
    Started_recovery = 0x40,
    Suspect = 0x100,
    Read_only = 0x400,
    Offline = 0x10,
    Offline_recovery = 0x20,
    Shutdown = 0x1000,
    Being_dropped = 0x2000,
};

// Shared by the jobs of one run and kept on the stack of backup_from_list, so it has to outlive
// the pool. Workers set the flags without a lock, hence the atomics; they go from 0 to 1 and are
// not reset.
struct Run {
    syb_options *o;
    // Set once a database was dumped and its XBSA session committed. While it stays 0 the index
    // step is left out.
    std::atomic<int> index_needed{0};
    // Set by the workers and by the main thread; one failure makes the result of the run 0, yet
    // the remaining databases still get their turn.
    std::atomic<int> db_failed{0};
};

// Allocated in backup_from_list. syb_backup_job deletes it after the work; if the pool refuses the
// job, the submitting loop deletes it instead.
struct Job {
    Run *run;
    syb_db_info db;
    std::string name;  // owned copy behind db.name
    int stripes;
};

// A blocked state fails the database unless FORCE_BACKUP lets it go on.
bool states_allow(const syb_options *o, const syb_db_info &db, const char *name)
{
    // A suspect database is warned about and goes on even without force_backup, so this state
    // stays out of the table below.
    if (db.status & Suspect)
        msg_print(96767, 52000, Stdout,
                  "Database '%s' is marked as suspect in the master..sysdatabases status field. "
                  "Trying the backup.\n",
                  ARGDESC_STRING, name);
    struct State {
        bool on;
        int warn, error;
        const char *what;
    } states[] = {
        {(db.status & For_load) != 0, 146816, 146817, "marked \"for load\""},
        {(db.status & Started_recovery) != 0, 146818, 146819,
         "marked as having a started recovery"},
        {(db.status2 & Offline) != 0, 146820, 146821, "marked as offline"},
        {(db.status2 & Offline_recovery) != 0, 146822, 146823, "marked as offline for recovery"},
        {(db.status3 & Shutdown) != 0, 146824, 146825, "marked as shutdown"},
        {(db.status3 & Being_dropped) != 0, 146826, 146827, "marked as being dropped"},
    };
    // With force_backup each state that is on prints its own warning; without it the first one
    // found prints its error and ends the check. Status 0x60 thus gives two warnings when forced,
    // but just the "for load" error otherwise.
    for (const State &s : states) {
        if (!s.on)
            continue;
        // The text becomes the format of the message: the %s stays in it for msg_print to fill
        // with the name, and the parts joined in are fixed words without conversions.
        const std::string text = std::string("Database '%s' is ") + s.what +
                                 " in the master..sysdatabases status field. " +
                                 (o->force_backup ? "Trying" : "Skipping") + " the backup.\n";
        if (o->force_backup) {
            msg_print(s.warn, 52000, Stdout, text.c_str(), ARGDESC_STRING, name);
        } else {
            msg_print(s.error, 53000, Stderr, text.c_str(), ARGDESC_STRING, name);
            return false;
        }
    }
    return true;
}

bool full_with_incr(const syb_options *o)
{
    // Only QJ_WORD_NO switches the log dump off; whatever else qj_yesno returns counts as yes.
    return qj_yesno(krix_parm_text(o->parms, "QVR_ASE_FULL_WITH_INCR")) != QJ_WORD_NO;
}

}  // namespace

// The options are tested in a fixed order, truncate_only, no_truncate, then no_log, so the first
// one set wins when several are given.
int syb_dump_log_option_backup(syb_session *s, BSA_Handle xbsa, syb_options *o,
                               const char *instance, const syb_db_info *dbp, syb_details *d)
{
    const syb_db_info &db = *dbp;
    const char *name = d->db.c_str();
    if (!o->truncate_only && !o->no_truncate && !o->no_log)
        return 1;
    if (o->truncate_only) {
        if (!truncate_log(s, db.name, o)) {
            msg_print(24111, 53000, Stderr,
                      "Error: unable to truncate the transaction log for database %s.\n",
                      ARGDESC_STRING, name);
            msg_print(169099, 53000, Stderr,
                      "Unable to truncate the transaction log for database '%s'.\n", ARGDESC_STRING,
                      name);
            return 0;
        }
        msg_print(144130, 50000, Stdout,
                  "Backing up the entire database after truncating the log to ensure "
                  "recoverability.\n");
        // Emptying the log without saving it breaks the chain of log backups, so a full dump has
        // to follow. If this dump fails the log has already been truncated, and the result is 0.
        if (!issue_dump_database(s, xbsa, o, instance, &db, d)) {
            msg_print(169098, 53000, Stderr, "Unable to dump the database '%s'.\n", ARGDESC_STRING,
                      name);
            return 0;
        }
        return 1;
    }
    if (o->no_truncate) {
        o->promote_full = 0;
        if (issue_dump_transaction(s, xbsa, o, instance, &db, d))
            return 1;
        msg_print(169100, 53000, Stderr,
                  "Unable to dump the transaction log without truncating the log for database "
                  "'%s'.\n",
                  ARGDESC_STRING, name);
        return 0;
    }
    // Reached with no_log as the remaining option, since both branches above return on all their
    // paths.
    if (!truncate_log_no_log(s, db.name, o)) {
        msg_print(24113, 53000, Stderr,
                  "Error: unable to truncate the transaction log for database %s with the no "
                  "log option.\n",
                  ARGDESC_STRING, name);
        msg_print(169097, 53000, Stderr,
                  "Unable to truncate the transaction log for database '%s' with the no log "
                  "option.\n",
                  ARGDESC_STRING, name);
        return 0;
    }
    msg_print(144127, 50000, Stdout,
              "Backing up the entire database after truncating the log with the no log option "
              "to ensure recoverability.\n");
    if (!issue_dump_database(s, xbsa, o, instance, &db, d)) {
        msg_print(169098, 53000, Stderr, "Unable to dump the database '%s'.\n", ARGDESC_STRING,
                  name);
        return 0;
    }
    return 1;
}

namespace {

// The level decisions and dumps of one database; 1 on success. skipped
// tells a database passed over on purpose from a failed one.
int dump_one(syb_session *s, BSA_Handle xbsa, syb_options *o, const Job &job, syb_details *d,
             bool *skipped)
{
    const syb_db_info &db = job.db;
    const char *name = job.name.c_str();
    const char *instance = o->instance;
    if (!states_allow(o, db, name))
        return 0;
    const bool read_only = (db.status & Read_only) != 0;
    int allowed = 0;
    std::string incr_reason;
    // Level 1 passes this test by: allowed stays 0 and incr_reason stays empty, and cumulative
    // backups are judged further down.
    if (o->level != 1) {
        const int decided = are_incrementals_allowed(s, db, name, &allowed, &incr_reason);
        tqv_logger_msg_level(o->logger, 3, "%s allow_incr=%d", incr_reason.c_str(), allowed);
        // No answer is treated as not allowed, whatever the call left in allowed. A level 10 run
        // then falls under the promotion rules below, and a full backup does not dump the log
        // first.
        if (!decided) {
            msg_print(96769, 53000, Stdout,
                      "Unable to determine whether the database and log are on separate "
                      "segments.\n");
            allowed = 0;
        }
    }
    bool allow_incr = allowed != 0;
    if (read_only) {
        allow_incr = false;
        o->promote_full = 1;
    }
    bool allow_cumul = false;
    if (o->level == 1 && o->cumulative) {
        std::string reason;
        allow_cumul = syb_are_cumulatives_allowed(&db, name, &reason) == 1;
        if (!allow_cumul)
            tqv_logger_msg_level(o->logger, 3,
                                 "Cumulative backups are not allowed on database '%s'. %s\n", name,
                                 reason.c_str());
        // A refused cumulative backup ends the database here, except with a dump transaction
        // option, because the level is ignored in that case.
        if (!allow_cumul && !(o->no_truncate || o->truncate_only || o->no_log)) {
            msg_print(0, 53000, Stderr, "%s", ARGDESC_STRING, reason.c_str());
            return 0;
        }
    }
    int level = o->level;
    if (level == 10 && !o->no_truncate && !incr_reason.empty()) {
        msg_print(0, 52000, Stdout, "%s", ARGDESC_STRING, incr_reason.c_str());
        tqv_logger_msg_level(o->logger, 3, "%s", incr_reason.c_str());
    }
    // Level 10 without a possible incremental ends in one of three ways: -1 in a whole-instance
    // run, -1 without promote_full, and 0 with it. The decision goes into the local level;
    // o->level is left alone because the other jobs read it too.
    if (level == 10 && !o->no_truncate && !allow_incr) {
        if (o->whole_instance) {
            msg_print(169095, 52000, Stdout,
                      "Incremental backup of database '%s' will not be promoted to full backup "
                      "during whole instance backup. Skipping the backup.\n",
                      ARGDESC_STRING, name);
            level = -1;
        } else if (!o->promote_full) {
            msg_print(96772, 52000, Stdout,
                      "Unable to perform an incremental backup of database '%s'. Skipping the "
                      "backup.\n",
                      ARGDESC_STRING, name);
            level = -1;
        } else {
            msg_print(96770, 52000, Stdout,
                      "Unable to perform an incremental backup of database '%s'. Performing a "
                      "full backup instead.\n",
                      ARGDESC_STRING, name);
            level = 0;
        }
    }
    // Looks at the cancel flag once more before a dump is started; the 0 makes backup_one_db
    // report the database as canceled.
    if (syb_cancelled)
        return 0;
    if (o->no_truncate || o->truncate_only || o->no_log) {
        msg_print(144124, 50000, Stdout,
                  "Ignoring the backup levels when processing the dump transaction options.\n");
        // A no_truncate dump saves the log, so it needs the same permission as an incremental.
        // Passing the database over returns 1 with skipped set, which makes the caller abort the
        // XBSA session and not count a failure.
        if (o->no_truncate && !allow_incr) {
            msg_print(144125, 52000, Stdout,
                      "Unable to dump the transaction log with the option 'no truncate' for the "
                      "database '%s':\n%sSkipping the backup.\n",
                      ARGDESC_STRING, name, ARGDESC_STRING, incr_reason.c_str());
            d->level = -1;
            *skipped = true;
            return 1;
        }
        return syb_dump_log_option_backup(s, xbsa, o, instance, &db, d);
    }
    switch (level) {
    case 10:
        return issue_dump_transaction(s, xbsa, o, instance, &db, d);
    case 0: {
        const bool with_incr = full_with_incr(o);
        // With incrementals allowed and QVR_ASE_FULL_WITH_INCR not switched off, the log is dumped
        // ahead of the database. When that call leaves d->level at -101, the work ends here and no
        // further database dump is issued.
        if (allow_incr && with_incr) {
            if (!issue_dump_transaction(s, xbsa, o, instance, &db, d))
                return 0;
            if (d->level == -101)
                return 1;
        }
        // The log dump was handed d as well, so the level is set again before the database dump
        // uses the record.
        d->level = 0;
        if (!issue_dump_database(s, xbsa, o, instance, &db, d))
            return 0;
        // The record ends at -101 when the log was dumped along with the full backup, and at 0
        // when it was not. Where incrementals are not allowed, no log dump would empty the log, so
        // it is truncated once the database is saved. That result is ignored: a failure there does
        // not spoil a good dump. A read-only database is left out because its log cannot be
        // truncated.
        if (allow_incr)
            d->level = with_incr ? -101 : 0;
        else if (!read_only)
            truncate_log(s, db.name, o);
        return 1;
    }
    case 1:
        return issue_dump_cumulative(s, xbsa, o, instance, &db, d);
    case -1:
        d->level = -1;
        *skipped = true;
        return 1;
    // Any other level fails without a message of its own; the caller prints the general failure
    // text.
    default:
        return 0;
    }
}

// Leaves one record and one closing message per call, whatever happened, as no path returns early.
// result and skipped together give three outcomes: 1 with skipped is passed over, 1 without it is
// backed up, and 0 is failed or canceled.
void backup_one_db(Job &job, syb_session *s)
{
    Run &run = *job.run;
    syb_options *o = run.o;
    const char *name = job.name.c_str();
    syb_details d;
    d.db = job.name;
    d.level = o->level;
    d.stripes = job.stripes;
    d.start = qj_time(nullptr);
    int result = 0;
    bool skipped = false;
    BSA_Handle xbsa = 0;
    if (!s) {
        // Its worker failed before it ran.
    } else if (syb_cancelled) {
        tqv_logger_msg_level(o->logger, 5, "Encountered the signal.");
    } else if (login_to_bsa(&xbsa, o) == 0) {
        if ((job.db.status & Read_only) && o->truncate_only) {
            msg_print(96766, 53000, Stderr,
                      "Unable to truncate the transaction log for database '%s' as the database "
                      "is read-only. Terminated the backup of database '%s'.\n",
                      ARGDESC_STRING, name, ARGDESC_STRING, name);
            // Nothing was saved: reported as skipped, never as backed up.
            d.level = -1;
            skipped = true;
            result = 1;
        } else {
            result = dump_one(s, xbsa, o, job, &d, &skipped);
        }
    } else {
        // A failed login leaves no session to end, so the handle is cleared to keep the logout
        // below from running.
        xbsa = 0;
    }
    d.end = qj_time(nullptr);
    // The commit vote is kept for a database that was really dumped; skipped and failed ones
    // abort. A commit that fails turns result to 0, which is why this must come before the outcome
    // is printed and recorded.
    if (xbsa) {
        if (result == 1 && !skipped)
            result = syb_logout_from_bsa(xbsa, BSAVote_COMMIT) == 0 ? 1 : 0;
        else
            syb_logout_from_bsa(xbsa, BSAVote_ABORT);
    }
    if (result == 1 && skipped) {
        msg_print(0, 0, Stdout, "\nBackup of database '%s' was skipped.\n", ARGDESC_STRING, name);
    } else if (result == 1) {
        run.index_needed = 1;
        msg_print(169096, 0, Stdout, "\nBackup of database '%s' completed successfully.\n",
                  ARGDESC_STRING, name);
    } else {
        // A failed database gets the same -1 in its record as a skipped one; db_failed is what
        // sets the two apart for the run.
        d.level = -1;
        run.db_failed = 1;
        if (syb_cancelled)
            msg_print(149596, 0, Stderr, "\nBackup of database '%s' was canceled.\n",
                      ARGDESC_STRING, name);
        else
            msg_print(142624, 0, Stderr, "\nBackup of database '%s' was not successful.\n",
                      ARGDESC_STRING, name);
    }
    // Workers append to the same vector, and they finish in no fixed order, so the records need
    // not follow the order of the database list.
    std::lock_guard<std::mutex> lock(o->details->mutex);
    o->details->records.push_back(d);
}

void syb_backup_job(void *argument, syb_session *session)
{
    auto *job = static_cast<Job *>(argument);
    // The job can be freed only after this call, because the name pointers used inside it lead to
    // the job's own string.
    backup_one_db(*job, session);
    delete job;
}

// The databases the run backs up, as the server names them: every one of
// the server's list for a whole instance, else the named ones found there.
std::vector<int> chosen(syb_options *o, const syb_db_list &dbs, Run &run)
{
    std::vector<int> out;
    if (o->whole_instance) {
        for (int32_t i = 0; i < dbs.count; ++i)
            out.push_back(i);
        return out;
    }
    // A name the server does not have marks the run as failed, but the names after it are still
    // looked up and backed up.
    for (const std::string &name : o->databases) {
        const int at = syb_find_db_index(name.c_str(), &dbs, o->logger);
        if (at < 0) {
            msg_print(169093, 53000, Stderr,
                      "Unable to find the database '%s' in the instance '%s'.\n", ARGDESC_STRING,
                      name.c_str(), ARGDESC_STRING, o->instance);
            run.db_failed = 1;
            continue;
        }
        out.push_back(at);
    }
    return out;
}

int backup_from_list(CS_CONTEXT *context, syb_options *o, syb_db_list &dbs, bool *nothing_left)
{
    Run run;
    run.o = o;
    // Several workers are about to write to the debug logger, so its mutex is switched on before
    // the pool exists. A failure to do so is dropped and the run goes on.
    if (o->logger)
        if (tqv_error_t e = tqv_logger_enable_mutex(o->logger))
            tqv_error_destroy(e);
    // This session belongs to the main thread, while the workers log in for themselves. It stays
    // open across the dumps because the index entries are written on it at the end.
    BSA_Handle xbsa = 0;
    if (login_to_bsa(&xbsa, o) != 0)
        return 0;
    std::vector<int> picks = chosen(o, dbs, run);
    if (o->exclude_file && *o->exclude_file) {
        std::vector<std::string> names;
        for (int i : picks)
            names.push_back(dbs.dbs[i].name);
        // Three answers matter here: 0 means no database is left, 1 means names was narrowed, and
        // other values leave picks as they are.
        const int applied = apply_exclude_file(o->exclude_file, o->instance, &dbs, &names);
        if (applied == 0) {
            *nothing_left = true;
            syb_logout_from_bsa(xbsa, BSAVote_ABORT);
            return 0;
        }
        if (applied == 1) {
            // The exclude file works on names but picks holds positions, so the names kept are
            // turned back into positions, in the order of picks. With a, b and c at 0, 1 and 2 and
            // b excluded, picks becomes 0 and 2.
            std::vector<int> kept;
            for (int i : picks)
                for (const std::string &n : names)
                    if (n == dbs.dbs[i].name)
                        kept.push_back(i);
            picks = kept;
        }
    }
    // Every name of the server's list goes into a statement: one that
    // could change its meaning stops the database before anything is sent.
    std::vector<int> safe;
    for (int i : picks) {
        if (syb_name_is_safe(dbs.dbs[i].name)) {
            safe.push_back(i);
            continue;
        }
        msg_print(0, 53000, Stderr,
                  "The database name '%s' holds characters that cannot be used in a dump "
                  "statement.\n",
                  ARGDESC_STRING, dbs.dbs[i].name);
        run.db_failed = 1;
    }
    picks = safe;
    // Two vectors in step: position k holds the name and the id of the same database.
    std::vector<std::string> names;
    std::vector<int32_t> ids;
    for (int i : picks) {
        names.push_back(dbs.dbs[i].name);
        ids.push_back(dbs.dbs[i].dbid);
    }
    // The environment file has to be complete before a job starts. If either entry cannot be
    // written the pool is not created, so no database is dumped and the run fails.
    const bool appended = append_db_name_list_env_file(o, names, ids) == 0;
    const bool instance_known = append_src_instance_env_file(o, o->instance) == 0;
    if (!instance_known)
        run.db_failed = 1;
    // Setting the path removes an old file: not one this run's signal made.
    if (!syb_cancelled)
        set_cancel_file_path(o->calling_os_user, static_cast<int>(o->krixsave_pid));
    // Even without parallelism one session is needed: 0 gives 1, and 4 gives 4.
    const int32_t sessions = static_cast<int32_t>(o->parallelism > 0 ? o->parallelism : 1);
    syb_job_pool *pool = appended && instance_known ? syb_job_pool_new(sessions, o, context)
                                                    : nullptr;
    if (!pool)
        run.db_failed = 1;
    for (size_t k = 0; pool && k < picks.size(); ++k) {
        const syb_db_info &db = dbs.dbs[picks[k]];
        if (syb_cancelled) {
            msg_print(149596, 0, Stdout, "\nBackup of database '%s' was canceled.\n",
                      ARGDESC_STRING, db.name);
            run.db_failed = 1;
            continue;
        }
        // Mode 1 runs databases side by side with one session each; otherwise one database takes
        // the whole pool. With parallelism 4 that means need 1 and stripes 1 against need 4 and
        // stripes 4. Parallelism 0 keeps stripes at 0 in both cases.
        const bool per_db = o->concurrency_mode == 1;
        const int32_t need = per_db ? 1 : sessions;
        const int stripes = per_db ? (o->parallelism == 0 ? 0 : 1)
                                   : static_cast<int>(o->parallelism);
        // A cancel ends the wait without enough sessions being free. The job is still offered; it
        // is then either refused below or ends as canceled in backup_one_db.
        while (syb_job_pool_free_sessions(pool) < need && !syb_cancelled)
            qj_sleep_ms(Free_poll_ms);
        auto *job = new Job{&run, db, db.name, stripes};
        // The copied record still points to the name in the server's list. It is turned to the
        // job's own string here, after the Job is in its final place, since moving a string can
        // move its characters.
        job->db.name = job->name.data();
        // On 0 the job belongs to the pool and must not be touched here again; otherwise it was
        // not taken and is deleted on the spot.
        if (syb_job_pool_try_new_job(pool, syb_backup_job, job, need) != 0) {
            msg_print(142624, 0, Stderr, "\nBackup of database '%s' was not successful.\n",
                      ARGDESC_STRING, db.name);
            run.db_failed = 1;
            delete job;
        }
    }
    // The jobs hold the address of run, so the pool has to be gone before the flags are taken as
    // final and before this method returns.
    if (pool)
        syb_job_pool_shutdown_and_destroy(pool);
    int result = 1;
    if (run.index_needed) {
        char err[1024] = "";
        syb_db_list listed{0, nullptr};
        std::vector<syb_db_info> entries;
        // The index step gets the databases picked for this run, not the whole server list. The
        // array belongs to entries and the names to dbs, so both must stay unchanged until the
        // call is over.
        for (int i : picks)
            entries.push_back(dbs.dbs[i]);
        listed.count = static_cast<int32_t>(entries.size());
        listed.dbs = entries.data();
        // When either step fails the XBSA session has ended with it. The handle is cleared so that
        // the logout below is not tried on it.
        if (change_saveset_name(xbsa, o->instance, nullptr, o->level) != 0) {
            xbsa = 0;
            result = 0;
        } else if (syb_create_index_entries(xbsa, o->instance, o->level,
                                            static_cast<int>(o->parallelism), &listed, err,
                                            sizeof err) != 0) {
            msg_print(0, 53000, Stderr, "%s", ARGDESC_STRING, err);
            xbsa = 0;
            result = 0;
        }
        if (result == 0)
            msg_print(169094, 53000, Stderr, "Unable to create the index entries.\n");
    }
    if (xbsa) {
        // The handle is a pointer to the library's session record. The save time must be read
        // before the logout ends that session, and a savetime already set is kept.
        auto *session = reinterpret_cast<qxbsa_session_t *>(xbsa);
        if (o->savetime == 0 && session->saveset && session->saveset->save_time > 0)
            o->savetime = static_cast<time_t>(session->saveset->save_time);
        tqv_logger_msg_level(o->logger, 5, "The run's save time is %ld.",
                             static_cast<long>(o->savetime));
        if (result == 1)
            result = syb_logout_from_bsa(xbsa, BSAVote_COMMIT) == 0 ? 1 : 0;
        else
            syb_logout_from_bsa(xbsa, BSAVote_ABORT);
    }
    // Comes after the logout on purpose: a failed database makes the run fail, but the index
    // entries of the good ones are already committed.
    if (run.db_failed || !appended)
        result = 0;
    remove_cancel_file();
    return result;
}

// shrink_log needs ASE 15.7: an older server dumps without it, warned.
errinfo *check_shrink_log(syb_options *o, CS_COMMAND *command)
{
    char *version = nullptr;
    bool at_least = false;
    errinfo *err = syb_get_version(command, "15.7", &version, &at_least, o->logger);
    if (!err && !at_least) {
        errinfo *warning = msg_create(
            142210, 52000,
            "Sybase ASE server '%s' must be at version '%s' or later to support the shrink log "
            "feature. Currently, the Sybase server version is '%s'.",
            ARGDESC_STRING, o->instance, ARGDESC_STRING, "15.7", ARGDESC_STRING,
            version ? version : "");
        // The warning is posted and also reported to the jobs database. It is not returned to the
        // caller, so it is freed here.
        msg_post(Stderr, warning);
        tqv_report_warning_to_jobsdb(warning, Stderr, "krixsave");
        err_free(warning);
        o->shrink_log = 0;
    }
    std::free(version);
    return err;
}

}  // namespace

errinfo *do_backups(syb_options *o, bool *nothing_left)
{
    *nothing_left = false;
    CS_CONTEXT *context = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    if (syb_login(o->msg_mode, o->instance, o->user, o->password, o->userkey, &context, &connection,
                  &command) != CS_SUCCEED)
        return msg_create(127386, 53000, "Unable to log in to the database %s.", ARGDESC_STRING,
                          o->instance);
    // The steps below run while err is still empty, so the first error is the one returned.
    // Freeing the list and logging out happen either way, and a logout error is reported only if
    // nothing failed before it.
    errinfo *err = nullptr;
    char *version = nullptr;
    bool at_least = false;
    if ((err = syb_get_version(command, "11.0.0", &version, &at_least, o->logger))) {
    } else if (!at_least) {
        err = msg_create(142232, 53000,
                         "The version of Sybase ASE server '%s' is unsupported. The version must "
                         "be '%s' or later, but it is '%s'.\n",
                         ARGDESC_STRING, o->instance, ARGDESC_STRING, "11.0.0", ARGDESC_STRING,
                         version);
    }
    std::free(version);
    if (!err && o->shrink_log)
        err = check_shrink_log(o, command);
    if (!err && o->cumulative) {
        syb_session main{connection, command, nullptr, 1};
        if ((err = syb_check_cumulative_support(&main, o)))
            o->cumulative = 0;
    }
    // Starts empty so that the release further down has a defined list even when an earlier check
    // kept it from being fetched.
    syb_db_list dbs{0, nullptr};
    if (!err && get_database_list_state(command, &dbs, 0, o->logger) != CS_SUCCEED)
        err = msg_create(72821, 53000,
                         "We could not get the list of databases from the Sybase ASE server.");
    // An exclude file that leaves no database also yields 0 here, so the caller then receives
    // 169092 together with *nothing_left.
    if (!err && backup_from_list(context, o, dbs, nothing_left) != 1)
        err = msg_create(169092, 53000,
                         "The backup of one or more databases failed. The libkrixaseapi and "
                         "grprun log files provide details.");
    syb_dbinfo_list_free(&dbs);
    if (syb_logout(&context, &connection, &command, CS_SUCCEED) != CS_SUCCEED && !err)
        err = msg_create(79507, 53000, "An error occurred when we logged out of the database %s",
                         ARGDESC_STRING, o->instance);
    return err;
}

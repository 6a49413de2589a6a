// The restore run of krixsybrestore: sessions, databases, jobs and the
// sequence of one database.
#include "sybase/restore/syb_restore_run.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "backup/sybase/syb_bsa_index.h"
#include "backup/sybase/syb_dump.h"
#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_index.h"
#include "backup/sybase/syb_logtail.h"
#include "backup/sybase/syb_pool.h"
#include "backup/sybase/syb_session.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/ntattr.h"
#include "module/util/tqv_error.h"
#include "sybase/restore/syb_load_stmt.h"

namespace {

constexpr int Code = 53000;

void debug(const syb_restore_options &o, int level, const char *format, const std::string &arg = "")
{
    // Formats take at most one string, so callers turn numbers into text first. Without a logger
    // the call does nothing.
    if (o.base.logger)
        tqv_logger_msg_level(o.base.logger, level, format, arg.c_str());
}

std::string display_of(const syb_ssname &n)
{
    return n.db;
}

bool is_verifyonly(const syb_restore_options &o)
{
    // An empty verify setting compares unequal, so a run without the option is an ordinary load.
    return strcasecmp(o.verify.c_str(), "verifyonly") == 0;
}

// Builds, announces and sends one statement; 1 when the server took it.
int load_one(CS_COMMAND *command, const syb_restore_options &o, const syb_ssname &src,
             int32_t dst_dbid, const syb_ssname &dst, int64_t until, const syb_backup_entry &e)
{
    // An until of 0 is passed for the loads of the chain; only point_in_time passes a real time.
    // The source gives the backup's name, while the id and name of the destination say where it is
    // loaded.
    std::string statement;
    if (!syb_build_load_statement(o, o.base.env_file, src.db.c_str(), dst_dbid, dst.db.c_str(),
                                  until, e, &statement)) {
        msg_print(142644, Code, 2, "Encountered insufficient memory.\n");
        return 0;
    }
    // Announced only once the statement exists and before it is sent, so the message precedes
    // whatever the server prints during the load.
    syb_announce_backup(e, dst.db.c_str());
    return syb_exec_command(command, statement.c_str()) == CS_SUCCEED ? 1 : 0;
}

// After the chain: the load of the first backup past the recover time when
// it is a transaction dump. *done when some backup was found there.
int point_in_time(BSA_Handle handle, CS_COMMAND *command, const syb_restore_options &o,
                  const std::string &version, const syb_ssname &src, int32_t dst_dbid,
                  const syb_ssname &dst, int32_t dst_status, int64_t last_time, bool *done)
{
    *done = false;
    debug(o, 9, "lb_trunc_log_bypass = %s\n", std::to_string(o.trunc_log_bypass));
    debug(o, 9, "dest_status = %s\n", std::to_string(dst_status));
    // Returning 1 without setting *done means there was nothing to do, which is a success. A chain
    // whose last backup is already at recover_time stops here, and bit 8 of dst_status also stops
    // it unless trunc_log_bypass is set.
    if (!(last_time < o.recover_time && syb_compare_versions(version.c_str(), "11.0.0") <= 0 &&
          (!(dst_status & 8) || o.trunc_log_bypass)))
        return 1;
    debug(o, 9, "calling now get_restore_element()\n");
    syb_backup_entry next;
    if (!get_restore_element(handle, static_cast<int64_t>(qj_time(nullptr)), o.recover_time,
                             src.instance.c_str(), src.db.c_str(), &next))
        return 0;
    // No backup was made after the recover time, so the chain already loaded is as far as the
    // database can be brought.
    if (next.level == -1)
        return 1;
    *done = true;
    // Only a level 10 backup is loaded, with recover_time passed as its until value. For another
    // level nothing is sent and the step still counts as a success.
    return next.level == 10 ? load_one(command, o, src, dst_dbid, dst, o.recover_time, next) : 1;
}

// Steps after the loads: the check and the online.
int finish(CS_COMMAND *command, const syb_restore_options &o, const std::string &version,
           const syb_ssname &src, const syb_ssname &dst, bool dbccdb)
{
    // A failed consistency check is reported but does not change the result: the function goes on
    // to the online step either way.
    if (o.base.consistency_check) {
        if (syb_run_dbcc(command, dst.db.c_str(), 0, version.c_str(), dbccdb, o.verbosity,
                         o.base.logger) == CS_SUCCEED) {
            msg_print(73868, 50000, 1,
                      "Consistency check for the database %s on server %s is successful.\n",
                      ARGDESC_STRING, src.db.c_str(), ARGDESC_STRING, src.instance.c_str());
            msg_print(73869, 50000, 1,
                      "The database %s on server %s has been successfully restored.\n",
                      ARGDESC_STRING, src.db.c_str(), ARGDESC_STRING, src.instance.c_str());
        } else {
            msg_print(73870, 50000, 1,
                      "The consistency check for the database %s in instance %s failed.\n",
                      ARGDESC_STRING, src.db.c_str(), ARGDESC_STRING, src.instance.c_str());
        }
    } else if (!is_verifyonly(o)) {
        msg_print(24243, 50000, 1,
                  "Database %s was restored on server %s.  It is highly recommended that you run "
                  "krixsybcheck on this database to ensure it is consistent before making it "
                  "available to users.\n",
                  ARGDESC_STRING, dst.db.c_str(), ARGDESC_STRING, dst.instance.c_str());
    } else {
        msg_print(53254, 50000, 2,
                  "Database %s was verified successfully. It has not been restored.\n",
                  ARGDESC_STRING, dst.db.c_str());
    }
    // Leaving the database offline was requested, so this counts as success and the chain's loads
    // stand.
    if (!o.online) {
        msg_print(53348, 52000, 1, "Database %s was not made online.\n", ARGDESC_STRING,
                  dst.db.c_str());
        return 1;
    }
    return syb_online_database(command, dst.db.c_str()) == CS_SUCCEED ? 1 : 0;
}

}  // namespace

int recover_db_to_time(BSA_Handle handle, CS_COMMAND *command, const syb_restore_options &o,
                       const std::string &version, const syb_ssname &src, int32_t dst_dbid,
                       const syb_ssname &dst, int32_t dst_status, const syb_backup_list &chain,
                       bool dbccdb)
{
    msg_print(126550, 50000, 4, ">Entry:recover_db_to_time\n");
    debug(o, 9, ">Entry:recover_db_to_time\n");
    // The test for an empty chain comes first because front() needs an entry, and chain[last]
    // further down relies on it too. A head that is not full is accepted only for an exact save
    // time, where the chain is whatever was saved at that second.
    if (chain.empty() || (chain.front().level != 0 && !o.exact_savetime)) {
        msg_print(142221, Code, 2,
                  "Error: Internal error. A full backup was expected but not found.\n");
        return 0;
    }
    if (o.verbosity > 0 && o.listonly.empty())
        msg_print(126498, 50000, 1, "Recovering database '%s' to '%s'.\n", ARGDESC_STRING,
                  display_of(src).c_str(), ARGDESC_STRING, display_of(dst).c_str());
    // The head is loaded in every mode; the later backups follow only in an ordinary restore.
    int result = load_one(command, o, src, dst_dbid, dst, 0, chain.front());
    // A listonly run ends after the head of the chain: no later backup, consistency check or
    // online step follows, and the result of that one statement decides.
    if (!o.listonly.empty()) {
        if (result == 1)
            msg_print(126501, 50000, 0,
                      "The SQL statements are generated successfully for database '%s'. The "
                      "database has not been restored.\n",
                      ARGDESC_STRING, dst.db.c_str());
        else
            msg_print(126502, Code, 2, "Unable to generate the SQL statements for database '%s'.\n",
                      ARGDESC_STRING, dst.db.c_str());
        return result;
    }
    size_t last = 0;
    // Loads strictly in chain order and stops at the first failure, since each later backup builds
    // on the one before. Levels 0, 1, 10, 10 give four loads with the head's, and last ends at 3.
    // A verifyonly run skips the loop and keeps last at 0.
    for (size_t i = 1; result == 1 && !is_verifyonly(o) && i < chain.size(); ++i) {
        // A level other than 10 or 1 ends the chain without an error. With levels 0, 10, 9, 10 the
        // loop stops at index 2, and last stays 1, the last backup really loaded.
        if (chain[i].level != 10 && chain[i].level != 1)
            break;
        result = load_one(command, o, src, dst_dbid, dst, 0, chain[i]);
        last = i;
    }
    // A restored master ends the sequence here, before the point in time load, the consistency
    // check and the online step.
    if (dst.db == "master" && result == 1) {
        if (!is_verifyonly(o)) {
            msg_print(24243, 50000, 1,
                      "Database %s was restored on server %s.  It is highly recommended that you "
                      "run krixsybcheck on this database to ensure it is consistent before making "
                      "it available to users.\n",
                      ARGDESC_STRING, dst.db.c_str(), ARGDESC_STRING, dst.instance.c_str());
            return 1;
        }
        msg_print(53254, 50000, 2,
                  "Database %s was verified successfully. It has not been restored.\n",
                  ARGDESC_STRING, dst.db.c_str());
    }
    bool pit_done = false;
    // The time of the last loaded backup, not of the last one in the chain, decides whether
    // something newer is still to be looked for.
    if (result == 1)
        result = point_in_time(handle, command, o, version, src, dst_dbid, dst, dst_status,
                               chain[last].time, &pit_done);
    if (result == 1)
        result = finish(command, o, version, src, dst, dbccdb);
    // Also applies when no extra load ran. With recover_time 500 and a last backup at 500,
    // point_in_time does nothing because 500 is not below 500, yet the database stands at a chosen
    // point in time.
    if (result == 1 && (pit_done || o.recover_time == chain[last].time))
        msg_print(24244, 50000, 1,
                  "\n\n\tA load transaction to a point in time will reset the transaction log "
                  "sequence. \n\t\tA database dump is required to restart the log sequence.\n\n");
    msg_print(126551, 50000, 4, "<Exit:recover_db_to_time\n");
    return result;
}

namespace {

// Everything one pooled restore needs, handed through the pool as a void pointer. The options, the
// version and the failed flag are borrowed from the run and must outlive every job; the names and
// the chain are the job's own. recover_one_db fills the members by position, so their order must
// match its list: dst_status and dst_dbid have the same type, and a swap would still compile.
struct Job {
    const syb_restore_options *o;
    const std::string *version;
    // Copies, because the instance restore reuses one src and one dst and changes their db for
    // each database while earlier jobs may still be running.
    std::unique_ptr<syb_ssname> src, dst;
    int32_t dst_status, dst_dbid;
    bool dbccdb;
    // Atomic because several workers may store to it at once.
    std::atomic<int> *failed;
    syb_backup_list chain;
};

// Runs on a pool worker with that worker's server session and with an XBSA login of its own, since
// a handle serves one thread at a time. The XBSA transaction is committed only after a complete
// restore.
void syb_restore_job(void *argument, syb_session *session)
{
    // Takes ownership first, so the job is freed on each path out, including the one without a
    // session.
    std::unique_ptr<Job> job(static_cast<Job *>(argument));
    const syb_restore_options &o = *job->o;
    int ok = 0;
    BSA_Handle handle = 0;
    if (!session) {
        ok = 0;
    } else if (login_to_bsa(&handle, &o.base) != 0) {
        msg_print(170331, Code, 2, "Login to XBSA failed for database '%s'.\n", ARGDESC_STRING,
                  job->src->db.c_str());
    } else {
        debug(o, 9, "Login to XBSA was successful for database '%s'.", job->src->db);
        ok = recover_db_to_time(handle, session->command, o, *job->version, *job->src,
                                job->dst_dbid, *job->dst, job->dst_status, job->chain, job->dbccdb);
        // Mode 1 commits and mode 2 aborts. A commit that fails turns a finished restore into a
        // failed one.
        if (ok == 1 && syb_logout_from_bsa(handle, 1) != 0) {
            debug(o, 0, "XBSA commit failed for database '%s'.", job->src->db);
            ok = 0;
        } else if (ok == 1) {
            debug(o, 9, "XBSA commit was successful for database '%s'.", job->src->db);
        } else {
            // The result of the abort is not looked at, because the job already counts as failed.
            syb_logout_from_bsa(handle, 2);
            debug(o, 0, "XBSA aborted the commit of database '%s'.", job->src->db);
        }
    }
    // Only failures are stored, so a job that succeeds later cannot clear the failure of an
    // earlier one.
    if (ok != 1)
        job->failed->store(1);
}

// Plans the chain on the calling thread with the shared XBSA handle, then either restores at once
// or hands the chain to the pool. Failures end up in c->failed rather than in a return value, so
// the caller goes on with its next database.
void recover_one_db(syb_restore_ctx *c, const syb_restore_options &o, const syb_ssname &src,
                    const syb_ssname &dst, const syb_db_info &dst_info, syb_job_pool *pool)
{
    syb_backup_list chain;
    if (!syb_restore_chain(c->bsa, o.recover_time, o.exact_savetime, o.use_cumulative,
                           src.instance.c_str(), src.db.c_str(), src.db.c_str(), &chain)) {
        c->failed = 1;
        return;
    }
    // Without a pool the run's own XBSA and server sessions are used, and the call returns only
    // when the database is done.
    if (!pool) {
        debug(o, 9, "Calling recover_db_to_time directly from recover_one_db for database '%s'.",
              src.db);
        if (recover_db_to_time(c->bsa, c->command, o, c->version, src, dst_info.dbid, dst,
                               dst_info.status, chain, c->dbccdb) != 1)
            c->failed = 1;
        return;
    }
    debug(o, 9, "Creating the syb job recovery for database '%s'.", src.db);
    // The backup with the most stripes sets the number: a chain with 2, 4 and 1 stripes asks for 4
    // sessions.
    int32_t sessions = backup_list_max_stripes(chain);
    const int32_t all = syb_job_pool_get_sessions(pool);
    // Without this cap the wait below could never end. A chain that asks for 8 sessions from a
    // pool of 4 is run with 4.
    if (sessions > all) {
        if (o.base.logger)
            tqv_logger_msg_level(o.base.logger, 3,
                                 "Database '%s' requires at least %d threads but only %d sessions "
                                 "are available. Overriding the database sessions value.",
                                 src.db.c_str(), sessions, all);
        sessions = all;
    }
    // Jobs are submitted from this thread alone, so sessions seen free here are not taken by
    // another submission before the job is created.
    while (syb_job_pool_free_sessions(pool) < sessions)
        qj_sleep_ms(50);
    // A raw pointer, because the pool carries it as void*. Once the pool accepts the job,
    // syb_restore_job owns it, and it must not be touched here again.
    auto *job = new Job{&o,
                        &c->version,
                        syb_ssname_node_dup(&src),
                        syb_ssname_node_dup(&dst),
                        dst_info.status,
                        dst_info.dbid,
                        c->dbccdb,
                        &c->failed,
                        std::move(chain)};
    if (syb_job_pool_try_new_job(pool, syb_restore_job, job, sessions) != 0) {
        // A refused job never reaches syb_restore_job, so it has to be freed here.
        delete job;
        c->failed = 1;
    }
}

const syb_db_info *find_db(const syb_restore_ctx &c, const syb_restore_options &o,
                           const std::string &name)
{
    const int at = syb_find_db_index(name.c_str(), &c.dbs, o.base.logger);
    // The pointer leads into c.dbs and is valid only until that list is freed, as
    // syb_restore_instance_databases does before it reads the list anew.
    return at < 0 ? nullptr : &c.dbs.dbs[at];
}

syb_job_pool *make_pool(syb_restore_ctx *c, syb_restore_options *o, int *ok)
{
    *ok = 1;
    // A null pool with *ok still 1 means that the databases are restored one after another on the
    // calling thread. Only *ok set to 0 marks an error, so callers must test it and not the
    // pointer.
    if (!(o->base.parallelism > 1 && o->base.concurrency_mode == 1))
        return nullptr;
    // The workers share the loggers from here on.
    for (tqv_logger_t logger : {o->base.logger, o->base.message_logger})
        if (logger)
            if (tqv_error_t e = tqv_logger_enable_mutex(logger))
                tqv_error_destroy(e);
    syb_job_pool *pool = syb_job_pool_new(static_cast<int32_t>(o->base.parallelism), &o->base,
                                          c->context);
    if (!pool) {
        msg_print(170329, Code, 2, "Unable to create the syb job pool.\n");
        *ok = 0;
    }
    return pool;
}

// Restores the databases named on the request. One that is missing on the server marks the run as
// failed, but the others are still tried.
int restore_database_list(syb_restore_ctx *c, syb_restore_options *o)
{
    int ok = 1;
    syb_job_pool *pool = make_pool(c, o, &ok);
    if (!ok)
        return 0;
    for (const syb_ssname &src : o->sources) {
        // Without a destination dst refers to the very same object as src, and the address
        // comparison below uses that to choose the message.
        const syb_ssname &dst = o->destination.empty() ? src : o->destination.front();
        const syb_db_info *info = find_db(*c, *o, dst.db);
        if (!info) {
            if (&dst == &src)
                msg_print(24239, Code, 2,
                          "Error: cannot restore database \"%s\" because it does not exist in "
                          "\"%s\".\n",
                          ARGDESC_STRING, src.db.c_str(), ARGDESC_STRING, src.instance.c_str());
            else
                msg_print(24238, Code, 2,
                          "Error: cannot restore to the destination database \"%s\" because it "
                          "does not exist in \"%s\".\n",
                          ARGDESC_STRING, dst.db.c_str(), ARGDESC_STRING, dst.instance.c_str());
            c->failed = 1;
            continue;
        }
        // A database whose log tail was skipped is left as it is, and this does not count as a
        // failure. Best effort turns the test off and restores it anyway.
        if (!o->best_effort && o->logtail_mode &&
            syb_logtail_was_skipped(&o->base, src.db.c_str())) {
            msg_print(94410, 0, 1,
                      "Logtail backup of database '%s' was skipped, and therefore no recovery "
                      "will be performed for this database.\n",
                      ARGDESC_STRING, src.db.c_str());
            continue;
        }
        recover_one_db(c, *o, src, dst, *info, pool);
    }
    // Must come before the read of c->failed, because the workers report through that flag, and
    // before this function returns, because the jobs point into the run's data.
    if (pool)
        syb_job_pool_shutdown_and_destroy(pool);
    return c->failed ? 0 : 1;
}

// The skip test of a logtail run: true when db is not to be restored.
bool logtail_skipped(const syb_restore_options &o, const std::string &db, int code)
{
    // The lookup is made only in a logtail run without best effort. The code argument becomes the
    // severity of the message, which differs between model and the other databases.
    if (o.best_effort || !o.logtail_mode || !syb_logtail_was_skipped(&o.base, db.c_str()))
        return false;
    msg_print(94410, code, 1,
              "Logtail backup of database '%s' was skipped, and therefore no recovery will be "
              "performed for this database.\n",
              ARGDESC_STRING, db.c_str());
    return true;
}

void not_in_destination(const syb_ssname &dst)
{
    msg_print(24235, Code, 2,
              "Error: cannot restore to the destination database \"%s\" because it does not "
              "exist in the instance \"%s\".\n",
              ARGDESC_STRING, dst.db.c_str(), ARGDESC_STRING, dst.instance.c_str());
}

// A name of the instance directory that is no database to load here.
bool passed_over(const syb_restore_options &o, const std::string &name)
{
    // Already restored by syb_restore_instance_databases before it walks the directory.
    if (name == "model")
        return true;
    // Entries such as "/<2>/" are not database names. Four characters is the shortest text that
    // can hold both the opening and the closing pair.
    if (name.size() >= 4 && name.compare(0, 2, "/<") == 0 &&
        name.compare(name.size() - 2, 2, ">/") == 0)
        return true;
    if (name != "master")
        return false;
    // A real restore leaves master out, but a listonly run lets it through, so that its statement
    // is listed with the rest. The value "load_sql" adds the reminder about loading it separately.
    if (o.listonly.empty()) {
        msg_print(126500, 52000, 1,
                  "Master database will not be loaded.  Master database must be loaded "
                  "separately before the rest of the instance is loaded.\n");
        return true;
    }
    if (o.listonly == "load_sql")
        msg_print(126499, 50000, 1,
                  "Master database must be loaded separately before the rest of the instance is "
                  "loaded.\n");
    return false;
}

// Every database of the directory: model first on the main thread, then
// the others in order, on the pool when there is one. A database of the
// backup that the destination lacks fails the run (it was not restored).
int syb_restore_instance_databases(syb_restore_ctx *c, syb_restore_options *o,
                                   const dosdirentry *dirs)
{
    // Copies, since the db of both is overwritten for each directory entry while the instance
    // names stay the same.
    syb_ssname src = o->sources.front();
    syb_ssname dst = o->destination.empty() ? src : o->destination.front();
    // The list is read afresh, so the old one is freed first and each database is looked up only
    // after the new one is in place. The dbccdb flag is derived from the list and has to be set
    // again with it.
    syb_dbinfo_list_free(&c->dbs);
    if (get_database_list_state(c->command, &c->dbs, 0, o->base.logger) != CS_SUCCEED) {
        msg_print(72821, Code, 2,
                  "We could not get the list of databases from the Sybase ASE server.\n");
        return 0;
    }
    c->dbccdb = syb_dbccdb_exists(&c->dbs, o->base.logger);
    src.db = dst.db = "model";
    const syb_db_info *model = find_db(*c, *o, dst.db);
    // Without model nothing is restored: no pool is made and the loop below skips each load. The
    // loop still runs, so that databases missing from the destination are reported as well.
    if (!model) {
        not_in_destination(dst);
        c->failed = 1;
    } else if (!logtail_skipped(*o, src.db, 50000)) {
        // The null pool makes this call run to its end on the main thread, so model is finished
        // before the first job for another database can start.
        recover_one_db(c, *o, src, dst, *model, nullptr);
    }
    int ok = 1;
    syb_job_pool *pool = model ? make_pool(c, o, &ok) : nullptr;
    if (!ok)
        return 0;
    for (const dosdirentry *e = dirs; e; e = e->next) {
        const std::string name = e->name ? e->name : "";
        if (passed_over(*o, name))
            continue;
        src.db = dst.db = name;
        const syb_db_info *info = find_db(*c, *o, dst.db);
        // Checked before the log tail test, so a missing database fails the run even if its log
        // tail was skipped.
        if (!info) {
            not_in_destination(dst);
            c->failed = 1;
            continue;
        }
        if (model && !logtail_skipped(*o, src.db, 2))
            recover_one_db(c, *o, src, dst, *info, pool);
    }
    if (pool)
        syb_job_pool_shutdown_and_destroy(pool);
    return c->failed ? 0 : 1;
}

int syb_restore_instance_and_databases(syb_restore_ctx *c, syb_restore_options *o)
{
    dosdirentry *dirs = nullptr;
    if (!syb_restore_instance(c->bsa, o->recover_time, o->sources.front().instance.c_str(), &dirs))
        return 0;
    const int restored = syb_restore_instance_databases(c, o, dirs);
    // The pool is gone by now, and the jobs held their own copies of the names, so nothing refers
    // to the entries any more.
    syb_free_dir_entries(&dirs);
    return restored;
}

int syb_restore_dispatch(syb_restore_ctx *c, syb_restore_options *o)
{
    // Both lists are filled together and belong together by index: the name is the source's, the
    // id that of the database it is restored to.
    std::vector<std::string> names;
    std::vector<int32_t> ids;
    int complete = 1;
    for (const syb_ssname &src : o->sources) {
        const syb_ssname &dst = o->destination.empty() ? src : o->destination.front();
        if (const syb_db_info *info = find_db(*c, *o, dst.db)) {
            names.push_back(src.db);
            ids.push_back(info->dbid);
        } else if (!src.db.empty()) {
            complete = 0;
        }
    }
    if (append_db_name_list_env_file(&o->base, names, ids) != 0)
        complete = 0;
    if (append_src_instance_env_file(&o->base, o->sources.front().instance.c_str()) != 0)
        return 0;
    // The first source decides for the whole request: without a database name it means the
    // instance and all its databases.
    if (o->sources.front().db.empty())
        return syb_restore_instance_and_databases(c, o);
    const int restored = restore_database_list(c, o);
    // Databases that could be found are restored even when the list was incomplete, but the run
    // then still reports failure. With three names and one of them missing, two are restored and
    // the result is 0.
    return complete ? restored : 0;
}

// Opens XBSA first, then the server, and afterwards checks the version and reads the database
// list. Each flag is set right after its login, so after an error at a later step syb_restore_run
// closes just what was opened.
errinfo *open_sessions(syb_restore_ctx *c, syb_restore_options *o)
{
    if (login_to_bsa(&c->bsa, &o->base) != 0)
        return msg_create(75751, Code, "The login to the XBSA library failed.");
    c->bsa_open = 1;
    const std::string target = syb_restore_target_instance(*o);
    if (syb_login(o->base.msg_mode, target.c_str(), o->base.user, o->base.password, o->base.userkey,
                  &c->context, &c->connection, &c->command) != CS_SUCCEED)
        return msg_create(75752, Code, "The login to the Sybase ASE server failed.");
    c->logged_in = 1;
    char *version = nullptr;
    bool at_least = false;
    if (errinfo *err = syb_get_version(c->command, "11.0.0", &version, &at_least, o->base.logger))
        return err;
    // A null version becomes an empty string. The text is copied into the context because the C
    // string is freed here, while jobs keep a pointer to the copy.
    c->version = version ? version : "";
    std::free(version);
    if (!at_least)
        return msg_create(142232, Code,
                          "The version of Sybase ASE server '%s' is unsupported. The version must "
                          "be '%s' or later, but it is '%s'.\n",
                          ARGDESC_STRING, target.c_str(), ARGDESC_STRING, "11.0.0", ARGDESC_STRING,
                          c->version.c_str());
    // use_cumulative is on by default, so a server without this support is refused unless the
    // request turns it off. Checking here stops the run before any database has been loaded.
    if (o->use_cumulative && !syb_version_supports(c->version.c_str(), 1))
        return msg_create(151486, Code,
                          "Cumulative backups need ASE 15.7 SP100 or later; restore with -C or "
                          "USE_CUMULATIVE=FALSE.");
    if (get_database_list_state(c->command, &c->dbs, 0, o->base.logger) != CS_SUCCEED)
        return msg_create(72821, Code,
                          "We could not get the list of databases from the Sybase ASE server.");
    c->dbccdb = syb_dbccdb_exists(&c->dbs, o->base.logger);
    return nullptr;
}

// Up-to-the-minute recovery: the log tails first. *stop after "logtail_bk".
errinfo *logtails(syb_restore_ctx *c, syb_restore_options *o, bool *stop)
{
    *stop = false;
    const std::string target = syb_restore_target_instance(*o);
    if (append_src_instance_env_file(&o->base, target.c_str()) != 0)
        return msg_create(168539, Code, "Unable to add the instance name to the temporary file.");
    // Lends the run's own connection and command to the backup; they stay the property of the
    // context, which logs out at the end.
    syb_session s{c->connection, c->command, nullptr, 1};
    const int taken = syb_backup_logtails(&o->base, &c->bsa, &s, &c->dbs);
    // The backup receives the address of the handle and may clear it. The flag is brought into
    // line before the result is tested, so that the error path does not log out from a session
    // that is gone.
    if (!c->bsa)
        c->bsa_open = 0;
    if (taken != 1)
        return msg_create(168540, Code, "Unable to perform the logtail backup.");
    // The request was for the log tails alone. No error is returned, so syb_restore_run skips the
    // restore and logs out as after a success.
    if (strcasecmp(o->recover_until.c_str(), "logtail_bk") == 0) {
        *stop = true;
        return nullptr;
    }
    if (errinfo *err = syb_logtail_summary(&o->base, c->bsa, &c->bsa_open))
        return err;
    if (errinfo *err = write_env_file(&o->base, o->base.krixsybrestore_pid))
        return err;
    // Taken after the log tail backups, because the chain query passes over everything later than
    // recover_time. With an earlier value the tails just written would be left out of the restore.
    o->recover_time = static_cast<int64_t>(qj_time(nullptr));
    // The restore plans its chains through a fresh handle, and the flag set below has
    // syb_restore_run log out from it.
    if (login_to_bsa(&c->bsa, &o->base) != 0)
        return msg_create(75751, Code, "The login to the XBSA library failed.");
    c->bsa_open = 1;
    if (o->best_effort)
        msg_print(94409, 0, 1, "Performing best effort database recovery:\n");
    return nullptr;
}

}  // namespace

errinfo *syb_restore_run(syb_restore_options *o)
{
    // Lives on this stack frame, and the jobs point to its version and failed members. That holds
    // because the dispatch shuts its pool down before it returns.
    syb_restore_ctx c;
    errinfo *err = open_sessions(&c, o);
    bool stop = false;
    if (!err && o->logtail_mode)
        err = logtails(&c, o, &stop);
    // The dispatch has printed the detailed messages by then, so only a summary error is made
    // here, worded by whether a listonly run was asked for.
    if (!err && !stop && syb_restore_dispatch(&c, o) != 1)
        err = !o->listonly.empty()
                  ? msg_create(126497, Code,
                               "Loading the database with the listonly option was unsuccessful.\n")
                  : msg_create(75753, Code, "The recovery failed.");
    // The logout is told how the run ended and is expected to answer with the same status. A
    // mismatch becomes an error only if there is none yet, so the first cause is the one returned.
    if (c.logged_in &&
        syb_logout(&c.context, &c.connection, &c.command, err ? CS_FAIL : CS_SUCCEED) !=
            (err ? CS_FAIL : CS_SUCCEED) &&
        !err)
        err = msg_create(75754, Code, "The logout from the Sybase database failed.");
    // Comes after the server logout, so a failure there also makes this an abort (2) instead of a
    // commit (1). An error already present is kept.
    if (c.bsa_open && syb_logout_from_bsa(c.bsa, err ? 2 : 1) != 0 && !err)
        err = msg_create(75755, Code, "The logout from the XBSA library failed.");
    syb_dbinfo_list_free(&c.dbs);
    return err;
}

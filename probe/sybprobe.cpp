// The Sybase ASE probe: the child start, the log pointers and used log
// pages over Open Client, the decision and the state.
#include "probe/sybprobe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "backup/sybase/syb_child.h"
#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_query.h"
#include "backup/sybase/syb_session.h"
#include "backup/sybase/syb_setopts.h"
#include "backup/sybase/syb_ssname.h"
#include "liblocal/proc/qjuser.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Decides whether a Sybase ASE backup is due from how far the transaction logs have moved since a
// recorded state. sybprobe_run hands over to libsyb_probe, which either starts a child process and
// takes its exit code or, in that child, does the work itself. There the old state is parsed into
// previous, current figures are read from the server into dbs, and the two are compared by
// database name to give the exit code and new state. These steps share members and must run in
// that order. A null errinfo means success.
errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    // Callers read null as success, so a real error whose conversion gives no usable text is
    // replaced by a generic record instead of being lost.
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

// Accepts plain decimal digits from 0 to 4294967295; signs, blanks and empty text are refused, and
// *out is then left untouched.
bool parse_u32(const std::string &text, uint32_t *out)
{
    // Ten digits at most keep strtoull far from overflow, but still let 4294967296 through, which
    // the comparison with UINT32_MAX then rejects.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (v > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

errinfo *results_failed()
{
    return msg_create(73765, 53000,
                      "An error occurred when retrieving the query results from the Sybase ASE "
                      "server.");
}

// The one integer of a language command's row result; false on any failure.
bool int_result(CS_COMMAND *command, CS_INT *out)
{
    CS_INT type = 0;
    CS_RETCODE rc;
    bool got = false, failed = false;
    while ((rc = syb_API.ct_results(command, &type)) == CS_SUCCEED) {
        if (type == CS_ROW_RESULT) {
            CS_DATAFMT fmt{};
            fmt.datatype = CS_INT_TYPE;
            fmt.maxlength = sizeof(CS_INT);
            fmt.count = 1;
            CS_INT value = 0;
            if (syb_API.ct_bind(command, 1, &fmt, &value, nullptr, nullptr) != CS_SUCCEED) {
                failed = true;
                // Leaving here keeps rc at CS_SUCCEED and results pending on the command, so the
                // caller has to cancel before using the command again.
                break;
            }
            CS_INT rows = 0;
            CS_RETCODE f;
            while ((f = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &rows)) ==
                   CS_SUCCEED)
                if (rows > 0) {
                    *out = value;
                    got = true;
                }
            if (f != CS_END_DATA)
                failed = true;
        } else if (type == CS_CMD_FAIL) {
            // The loop goes on after a failed command so that the remaining results are drained
            // before the failure is reported.
            failed = true;
        }
    }
    // Success needs a row, no failure on the way and a normal end of results. A query that matches
    // no row therefore returns false, not a value of 0.
    return got && !failed && rc == CS_END_RESULTS;
}

// Appends one entry per row with used set to 0; get_used_pages fills that in later, once the
// cursor is closed. count serves as an early exit and a log value and does not limit the rows
// read.
errinfo *fetch_rows(tqv_logger_t logger, CS_COMMAND *command, std::vector<qxsybprobe_db> *dbs,
                    CS_INT count)
{
    tqv_logger_entry_msg(logger, "qxsybprobe::fetchDbLogRows");
    if (count == 0)
        return nullptr;
    tqv_logger_msg(logger, "The db count:%d", static_cast<int>(count));
    // One row per fetch into its own slot: array binds would be refilled
    // from the first slot by every fetch of the cursor's 20 rows.
    char name[31] = "";
    CS_INT logptr = 0, rows = 0;
    CS_DATAFMT cfmt{};
    cfmt.datatype = CS_CHAR_TYPE;
    cfmt.format = CS_FMT_NULLTERM;
    cfmt.maxlength = sizeof name;
    cfmt.count = 1;
    CS_DATAFMT ifmt{};
    ifmt.datatype = CS_INT_TYPE;
    ifmt.maxlength = sizeof(CS_INT);
    ifmt.count = 1;
    errinfo *err = nullptr;
    // Starting from CS_FAIL makes a failed bind end in the same error as a failed fetch, since the
    // loop that would change f is then skipped.
    CS_RETCODE f = CS_FAIL;
    if (syb_API.ct_bind(command, 1, &cfmt, name, nullptr, nullptr) == CS_SUCCEED &&
        syb_API.ct_bind(command, 2, &ifmt, &logptr, nullptr, nullptr) == CS_SUCCEED)
        while ((f = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &rows)) ==
               CS_SUCCEED)
            if (rows > 0)
                dbs->push_back({name, static_cast<uint32_t>(logptr), 0});
    if (f != CS_END_DATA)
        err = msg_create(73767, 53000,
                         "An error occurred when retrieving the sysdatabases query results from "
                         "the Sybase ASE server.");
    if (!err) {
        tqv_logger_msg(logger, "The number of rows fetched:%d", static_cast<int>(dbs->size()));
        if (!dbs->empty())
            tqv_logger_msg(logger, "The logptr:%u", dbs->front().logptr);
    }
    tqv_logger_exit_msg_errinfo(logger, "qxsybprobe::fetchDbLogRows", err);
    return err;
}

// Makes db the current database, runs sp_spaceused on its syslogs table and takes the fourth
// column of the first result as the used pages. *used is written only on success, and becomes 0 if
// the result had no row.
errinfo *get_used_pages(tqv_logger_t logger, CS_COMMAND *command, const std::string &db,
                        uint32_t *used)
{
    tqv_logger_entry_msg(logger, "qxsybprobe::getUsedPages");
    tqv_logger_msg(logger, " Use %s for sp_spaceused syslogs", db.c_str());
    errinfo *err = nullptr;
    // The procedure reports on the current database, so the switch must succeed first; otherwise
    // the figure would belong to whichever database was in use before.
    if (syb_use_database(command, db.c_str()) != CS_SUCCEED ||
        syb_send_sql(command, "sp_spaceused syslogs") != CS_SUCCEED)
        err = results_failed();
    CS_INT value = 0;
    bool read = false;
    if (!err) {
        CS_INT type = 0;
        if (syb_API.ct_results(command, &type) != CS_SUCCEED) {
            err = results_failed();
        } else if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT) {
            CS_DATAFMT fmt{};
            fmt.datatype = CS_INT_TYPE;
            fmt.maxlength = sizeof(CS_INT);
            fmt.count = 1;
            if (syb_API.ct_bind(command, 4, &fmt, &value, nullptr, nullptr) != CS_SUCCEED) {
                err = results_failed();
            } else {
                CS_INT rows = 0;
                CS_RETCODE f;
                while ((f = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &rows)) ==
                       CS_SUCCEED)
                    read = read || rows > 0;
                // A fetch that failed is no reading: 0 pages would count as
                // log that went away.
                if (f != CS_END_DATA)
                    err = results_failed();
            }
        } else if (type == CS_CMD_FAIL) {
            err = msg_create(73768, 53000, "The fetch for the following query failed: %s",
                             ARGDESC_STRING, "sp_spaceused syslogs");
        }
        // Only the first result is read above. Cancelling drops what the procedure still has to
        // deliver, so the same command can serve the next database.
        syb_cancel_query(command, 1);
    }
    if (!err) {
        tqv_logger_msg(logger, "Retrieved results from  sp_spaceused syslogs");
        *used = read ? static_cast<uint32_t>(value) : 0;
    }
    tqv_logger_exit_msg_errinfo(logger, "qxsybprobe::getUsedPages", err);
    return err;
}

}  // namespace

// Reads name=logptr,used entries separated by semicolons into previous. For sales=1000,50;hr=7,3
// it stores two entries, sales with 1000 and 50, hr with 7 and 3. One malformed entry fails the
// whole probe, so no decision is made from half a state.
errinfo *qxsybprobe::getProbeState(const std::string &state)
{
    tqv_logger_entry_msg(logger_, "qxsybprobe::getProbeState");
    errinfo *err = nullptr;
    if (state.empty()) {
        tqv_logger_msg(logger_, "The probe's state is emtpy.");
    } else {
        tqv_logger_msg(logger_, "The probe's state is \"%s\".", state.c_str());
        std::istringstream in(state);
        // A semicolon at the very end adds no entry, but two in a row give an empty one, which is
        // refused below.
        for (std::string entry; !err && std::getline(in, entry, ';');) {
            const size_t eq = entry.find('=');
            // The search starts at the equals sign, so the comma found lies after it and the
            // length passed to substr cannot go negative.
            const size_t comma = entry.find(',', eq == std::string::npos ? 0 : eq);
            qxsybprobe_prev p;
            if (eq == std::string::npos || eq == 0 || comma == std::string::npos ||
                !parse_u32(entry.substr(eq + 1, comma - eq - 1), &p.logptr) ||
                !parse_u32(entry.substr(comma + 1), &p.used)) {
                err = msg_create(0, 53000,
                                 "The probe state entry '%s' is not database=logptr,used_pages.",
                                 ARGDESC_STRING, entry.c_str());
                break;
            }
            p.name = entry.substr(0, eq);
            previous.push_back(p);
        }
        // Stays false for an empty state, which checkDbLogDelta treats as a first run.
        has_previous = !err && !previous.empty();
    }
    tqv_logger_exit_msg_errinfo(logger_, "qxsybprobe::getProbeState", err);
    return err;
}

// Logs in, fills dbs with the log pointer of the one named database, or of each row in
// sysdatabases when dbname is empty, and then adds the used pages. The user and name checks come
// before the login, so their early returns leave no connection open.
errinfo *qxsybprobe::getDbLogInfo(syb_options *o, const std::string &instance,
                                  const std::string &dbname)
{
    tqv_logger_entry_msg(logger_, "qxsybprobe:getDbLogInfo");
    if (!o->user || !*o->user)
        return msg_create(73761, 53000,
                          "The probe could not retrieve the credentials to connect to the Sybase "
                          "ASE server. Make sure that %s and %s are set correctly in the "
                          "configuration file and try again.",
                          ARGDESC_STRING, "SYBASE_USER", ARGDESC_STRING, "USER_PSWD");
    // A name goes into SQL text only when it can hold no quote.
    if (!dbname.empty() && !syb_name_is_safe(dbname.c_str()))
        return msg_create(0, 53000,
                          "The database name '%s' cannot be probed: it holds "
                          "characters a database name of the server cannot.",
                          ARGDESC_STRING, dbname.c_str());
    CS_CONTEXT *ctx = nullptr;
    CS_CONNECTION *conn = nullptr;
    CS_COMMAND *cmd = nullptr;
    if (syb_login(o->msg_mode, instance.c_str(), o->user, o->password, o->userkey, &ctx, &conn,
                  &cmd) != CS_SUCCEED)
        return msg_create(73763, 53000,
                          "The probe could not not log into the server %s. Make sure that %s and "
                          "%s are set correctly in the configuration file and try again.",
                          ARGDESC_HOST, instance.c_str(), ARGDESC_STRING, "SYBASE_USER",
                          ARGDESC_STRING, "USER_PSWD");
    errinfo *err = nullptr;
    if (!dbname.empty()) {
        const std::string sql = "select logptr from master..sysdatabases where name=\"" + dbname +
                                "\"";
        tqv_logger_msg(logger_, "(Single row) SQL query: %s", sql.c_str());
        CS_INT logptr = 0;
        // An unknown database yields no row, so int_result returns false and the probe fails with
        // an error instead of recording a log pointer of 0.
        if (syb_send_sql(cmd, sql.c_str()) != CS_SUCCEED || !int_result(cmd, &logptr)) {
            syb_cancel_query(cmd, 0);
            err = msg_create(73764, 53000,
                             "An error occurred when retrieving the query results for the "
                             "database %s from the Sybase ASE server.",
                             ARGDESC_STRING, dbname.c_str());
        } else {
            dbs.push_back({dbname, static_cast<uint32_t>(logptr), 0});
        }
    } else {
        static const char query[] = "select name, logptr from master..sysdatabases";
        tqv_logger_msg(logger_, "(Multiple rows) SQL query: %s", query);
        CS_INT count = 0;
        if (syb_send_sql(cmd, "select count(name) from master..sysdatabases") != CS_SUCCEED ||
            !int_result(cmd, &count)) {
            syb_cancel_query(cmd, 0);
            err = results_failed();
        }
        if (!err && syb_open_cursor(cmd, query, "probe_cursor", 20) != CS_SUCCEED) {
            syb_cancel_query(cmd, 0);
            syb_close_cursor(cmd);
            err = msg_create(73766, 53000,
                             "An error occurred when creating a SQL cursor to retrieve the query "
                             "results from the Sybase ASE server.");
        }
        if (!err) {
            CS_INT type = 0;
            CS_RETCODE rc;
            // A cursor delivers several kinds of result: the rows are fetched on CS_CURSOR_RESULT,
            // the two completion kinds are passed over, and anything else is an error.
            while (!err && (rc = syb_API.ct_results(cmd, &type)) == CS_SUCCEED) {
                if (type == CS_CURSOR_RESULT)
                    err = fetch_rows(logger_, cmd, &dbs, count);
                else if (type != CS_CMD_DONE && type != CS_CMD_SUCCEED)
                    err = results_failed();
            }
            // rc is looked at only when err is null, because an error inside the loop ends it
            // before ct_results is called again.
            if (!err && rc != CS_END_RESULTS)
                err = results_failed();
            if (err)
                syb_cancel_query(cmd, 0);
            // The cursor is closed on success as well as on failure, before the page queries below
            // reuse the same command.
            syb_close_cursor(cmd);
        }
    }
    for (qxsybprobe_db &d : dbs) {
        // One failure, here or earlier, ends the loop: a sum over part of the databases could
        // wrongly look like little log growth.
        if (err)
            break;
        err = get_used_pages(logger_, cmd, d.name, &d.used);
        if (!err)
            tqv_logger_msg(logger_, "Used pages for %s: %u", d.name.c_str(), d.used);
    }
    // Once the login has succeeded each path arrives here, so the connection is released whether
    // or not an error is returned.
    syb_logout(&ctx, &conn, &cmd, err ? CS_FAIL : CS_SUCCEED);
    tqv_logger_exit_msg_errinfo(logger_, "qxsybprobe:getDbLogInfo", err);
    return err;
}

// Adds up log growth over the databases found in both lists and compares it with the threshold. If
// sales goes from 1000,50 to 1300,70 its delta is 1370 - 1050 = 320, which is due with a threshold
// of 300 but not with 320. The new state text is allocated with strdup, and the caller takes it
// over.
errinfo *qxsybprobe::checkDbLogDelta(int *exit_code, char **new_state)
{
    tqv_logger_entry_msg(logger_, "qxsybprobe::checkDbLogDelta");
    tqv_logger_msg(logger_,
                   "********* The database logptr and used_pages info: ******************");
    int64_t sum = 0;
    // Cleared as soon as one current database also appears in previous; while it is true the sum
    // has no meaning.
    bool changed_list = true;
    std::string state;
    for (const qxsybprobe_db &d : dbs) {
        tqv_logger_msg(logger_, "The current log info: %s=%u,%u", d.name.c_str(), d.logptr, d.used);
        const qxsybprobe_prev *prev = nullptr;
        // There is no break, so if a name occurs twice in the old state its last entry is used.
        for (const qxsybprobe_prev &p : previous)
            if (p.name == d.name)
                prev = &p;
        // A new database joins the state but adds nothing to the sum, as there is no earlier
        // figure to subtract.
        if (!prev) {
            tqv_logger_msg(logger_,
                           "\tThe database \"%s\" is added to the list of database that we keep "
                           "track of.\n\tHowever, its transaction log generation will not affect "
                           "the probe result, until the next successful probe backup is done.",
                           d.name.c_str());
        } else {
            tqv_logger_msg(logger_, "The last log info: %s=%u,%u", d.name.c_str(), prev->logptr,
                           prev->used);
            // Widening the first operand makes the whole expression 64-bit and signed. In 32-bit
            // unsigned arithmetic a log that shrank, say from 1000,50 to 500,10, would wrap to a
            // huge growth instead of giving -540.
            const int64_t delta = int64_t{d.logptr} + d.used - prev->logptr - prev->used;
            if (delta == 0)
                msg_print(73769, 52000, MSG_STDERR,
                          "The transaction log delta is 0 for the database \"%s\".The log segment "
                          "may not be on its own device.\n",
                          ARGDESC_STRING, d.name.c_str());
            sum += delta;
            changed_list = false;
        }
        if (!state.empty())
            state += ';';
        // Written in the format getProbeState parses, so the two must change together. Databases
        // gone from the server drop out here, since just the current list is walked.
        state += d.name + "=" + std::to_string(d.logptr) + "," + std::to_string(d.used);
    }
    tqv_logger_msg(logger_, "********* The probe result: ******************");
    tqv_logger_msg(logger_, "The current threshold: %ld\tThe log threshold:%ld",
                   static_cast<long>(sum), static_cast<long>(threshold));
    bool due = false;
    // Tested first because an empty previous list also leaves changed_list true, and a first run
    // must count as due.
    if (!has_previous) {
        tqv_logger_msg(logger_, "The probe is running first time.");
        due = true;
    } else if (changed_list) {
        tqv_logger_msg(logger_, "The database list has been completely changed by the user.");
    } else if (sum > threshold) {
        tqv_logger_msg(logger_,
                       "The current threshold is bigger than or equal to the LOG_THRESHOLD's "
                       "value.");
        due = true;
    } else if (sum < 0) {
        tqv_logger_msg(logger_, "The database(s) is restored to point-in-time .");
        // A negative sum means the log figures went backwards, so the old state is no longer a
        // baseline and a backup is due whatever the threshold.
        due = true;
    } else {
        // Reached for sums from 0 up to and including the threshold.
        tqv_logger_msg(logger_, "The current threshold is smaller than the LOG_THRESHOLD's value.");
        *exit_code = 1;
    }
    if (due)
        *exit_code = 0;
    tqv_logger_msg(logger_, due ? "The backup will start." : "The backup will NOT start.");
    *new_state = strdup(state.c_str());
    tqv_logger_exit_msg_errinfo(logger_, "qxsybprobe::checkDbLogDelta", nullptr);
    return nullptr;
}

// Prepares the options in both processes, then splits on is_child: the parent starts the child and
// relays its exit code with *new_state left null, while the child loads the client libraries,
// queries the server and decides. *exit_code starts at -1, so a failure before the decision reads
// as undecided.
errinfo *qxsybprobe::libsyb_probe(tqv_parms_list_t *probe_parms, da_parms_list_t *app_parms,
                                  int *exit_code, char **new_state, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "qxsybprobe::libsyb_probe");
    *exit_code = -1;
    *new_state = nullptr;
    if (!probe_parms || !app_parms || !app_parms->parms)
        return msg_create(73758, 53000, "None of the parameters required for the probe was set.");
    errinfo *err = from_tqv(tqv_parms_list_get(probe_parms, "LOG_THRESHOLD", &threshold));
    tqv_logger_msg(logger_, "The LOG_THRESHOLD is: %ld", static_cast<long>(threshold));
    const std::string ssname = krix_parm_text(probe_parms, "QVR_SAVESET_NAME");
    if (!err && ssname.empty())
        err = msg_create(73759, 53000, "The saveset name is not provided.");
    if (err)
        return err;
    tqv_logger_msg(logger_, "The saveset name is: %s", ssname.c_str());
    syb_options *o = new syb_options{};
    o->logger = logger_;
    tqv_parms_list_t *b = app_parms->parms;
    // A failure to set this value is dropped and the probe goes on, unlike the save set name
    // below, whose failure stops it.
    if (tqv_error_t e = tqv_parms_list_set(b, "QVR_SCHEDULED_BACKUP", "TRUE"))
        tqv_error_destroy(e);
    err = from_tqv(tqv_parms_list_overwrite(b, "QVR_SAVESET_NAME", ssname.c_str()));
    // Resources are optional; the last argument of set_save_options tells it whether they were
    // present.
    if (!err && app_parms->resources)
        err = retrieve_parms_from_rap(o, app_parms->resources, b, 0, 0);
    if (!err)
        err = set_save_options(o, argc, argv, b, app_parms->resources ? 1 : 0);
    // Static storage keeps the string in place after this method returns, as the standard putenv
    // needs, because the environment then points at the caller's buffer. A later call overwrites
    // the same buffer.
    static char sybase_env[12288];
    if (!err) {
        const std::string sybase = krix_parm_text(b, "SYBASE");
        snprintf(sybase_env, sizeof sybase_env, "SYBASE=%s", sybase.c_str());
        // Set before the split below, so that the variable is in place both when the child is
        // started and when the libraries are loaded.
        qj_putenv(sybase_env);
        tqv_logger_msg(logger_, "Setting the following environment:%s", sybase_env);
    }
    if (!err && !o->is_child) {
        tqv_logger_msg(logger_, "Spawning a child process for %s.", argv[0]);
        err = run_sybase_child(o, argc, argv, exit_code);
        // 1 is an answer, not a failure.
        if (err && *exit_code == 1)
            err = nullptr;
        tqv_logger_msg(logger_, "The return code of the child process: %d.", *exit_code);
    } else if (!err) {
        int failed_kind = 0;
        // The loader can fail without giving a record, so a generic one is made; otherwise the
        // steps below would call through syb_API without its functions.
        if (syb_load_ocs_api(logger_, &failed_kind, &err) != 0 && !err)
            err = msg_create(0, 53000, "The Open Client libraries could not be loaded.");
        // The old state and the save set name are both checked before getDbLogInfo, so bad input
        // ends the run without a login.
        if (!err)
            err = getProbeState(krix_parm_text(probe_parms, "PROBE_STATE"));
        syb_ssname ss;
        if (!err && !syb_parse_ssname(ssname.c_str(), &ss))
            err = msg_create(73760, 53000,
                             "The probe could not determine the Sybase ASE server and database "
                             "name from the saveset name '%s'.",
                             ARGDESC_STRING, ssname.c_str());
        if (!err)
            err = getDbLogInfo(o, ss.instance, ss.db);
        if (!err)
            err = checkDbLogDelta(exit_code, new_state);
        if (!err)
            tqv_logger_msg(logger_, "The return code:%d\nThe return state: %s", *exit_code,
                           *new_state ? *new_state : "");
    }
    // The early returns above come before the options are allocated, so the later paths, good or
    // bad, meet here and free them once.
    syb_free_options(o);
    tqv_logger_exit_msg_errinfo(logger_, "qxsybprobe::libsyb_probe", err);
    return err;
}

// Has the signature of probe_function_t, so runProbe can call it. The qxsybprobe lives for this
// one call, so its database lists are not carried over between runs; what must last goes out
// through *new_state.
errinfo *sybprobe_run(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                      da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                      char **argv)
{
    qxsybprobe probe(logger);
    return probe.libsyb_probe(probe_parms, app_parms, exit_code, new_state, argc, argv);
}

// The SAP IQ database backup and the directory entries of its history.
#include "backup/iq/iq_backup.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "backup/iq/iq_envfile.h"
#include "backup/iq/iq_pitr.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/ntattr.h"
#include "sybase/iq_bsa.h"
#include "sybase/iq_cancel.h"
#include "sybase/syb_bsa.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"

// Carries one SAP IQ backup from server login to the end of its XBSA session. iq_do_backups
// connects, checks the server version and database name, and passes the command handle to
// backup_db. That opens the XBSA session, sends the statement for the requested level and, after a
// level 0 run, turns the server's backup history into directory entries. The iq_options object
// carries the level, selective type and names into these steps and brings the start, end and save
// times back. The session is committed only when the steps before it succeeded; otherwise it is
// aborted, unless a failed step has already ended it.
volatile int iq_cancel_flag = 0;

namespace {

constexpr int Code = 53000;
// Width in bytes of one name column in iq_history_rows. Row i starts at i * 129, so this must
// equal the stride with which the rows are filled.
constexpr int Name_size = 129;
constexpr int Err_size = 1024;

// Takes string arguments only, which is why backup_db calls the logger itself to print the numeric
// level. Does nothing when no debug logger is set.
void debug(const iq_options *o, int level, const char *format, const char *a = "",
           const char *b = "")
{
    if (o->debug_logger)
        tqv_logger_msg_level(o->debug_logger, level, format, a, b);
}

// Logged at level 0 and printed on standard error.
void report(const iq_options *o, int number, const char *text, const char *arg = nullptr,
            int code = Code)
{
    if (arg) {
        debug(o, 0, text, arg);
        msg_print(number, code, 2, text, ARGDESC_STRING, arg);
    } else {
        debug(o, 0, text);
        msg_print(number, code, 2, text);
    }
}

// Makes an SQL string literal. Doubling each single quote keeps a name from ending the literal
// early: O'Neil becomes 'O''Neil'.
std::string literal(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Makes a delimited SQL identifier, doubling embedded double quotes: a"b becomes "a""b".
std::string identifier(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Quotes each name with the given function and separates them by commas. An empty list gives an
// empty string, which create_backup_command relies on to skip its log lines.
std::string joined(const std::vector<std::string> &names, std::string (*quote)(const std::string &))
{
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : ",") + quote(n);
    return out;
}

// An empty list yields one empty literal, because IN () with nothing between the parentheses is
// not valid SQL.
std::string literal_list(const std::vector<std::string> &names)
{
    return names.empty() ? "''" : joined(names, literal);
}

// Puts a copy of name at the head of the list, so names end up in reverse order of insertion. On
// failure the list is unchanged and still belongs to the caller.
bool prepend(dosdirentry **list, const char *name)
{
    auto *e = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
    // calloc leaves name null, so the single free(e) below is right whether the node or the string
    // copy failed.
    if (!e || !(e->name = strdup(name))) {
        free(e);
        return false;
    }
    e->next = *list;
    *list = e;
    return true;
}

// The length is capped at Name_size because a column filled to its full width may lack a
// terminator. The work is done on a terminated copy since the space removal edits its buffer, and
// the rows must stay as fetched.
std::string trimmed(const char *field)
{
    std::string copy(field, strnlen(field, Name_size));
    std::vector<char> buf(copy.begin(), copy.end());
    buf.push_back('\0');
    remove_buffering_space(buf.data());
    return buf.data();
}

// The first failure of steps 2 to 8 of backup_db, reported and kept.
struct Step {
    int result = 1;
    // Set when the XBSA session is already gone, so that backup_db does not log out of it a second
    // time.
    bool session_ended = false;
    void fail(const iq_options *o, int number, const char *text, const char *arg = nullptr,
              int code = Code)
    {
        report(o, number, text, arg, code);
        result = 0;
    }
};

// Tells whether a stored object can serve as the base of an incremental or log backup: level 0,
// and either selective type 0 or the type of this run. The negative results of the two parsers for
// malformed text fail the level test or match no regular type.
bool examine(const ObjectDescriptor &d, const iq_options *o)
{
    const int level = iq_objdesc_get_level(d.objectInfo);
    const int type = iq_objdesc_get_backup_type(d.objectInfo);
    return level == 0 && (type == 0 || type == o->selective_type);
}

void query_error(const iq_options *o, int rc)
{
    char text[Err_size] = "";
    // A nonzero result means text now holds a message for rc; otherwise a general one is reported.
    if (map_common_bsa_errors(text, sizeof text, rc)) {
        msg_print(0, Code, 2, "%s", ARGDESC_STRING, text);
        debug(o, 0, "%s", text);
    } else {
        report(o, 170569, "Unable to query the backup.\n");
    }
}

}  // namespace

// Reads the second colon-separated field of the object info: for "2:full:x" the text "full" goes
// to nametolevel. With no second colon, find gives npos and substr keeps the whole rest. Returns
// -2 when info is null or has no colon.
int iq_objdesc_get_level(const char *info)
{
    const char *colon = info ? std::strchr(info, ':') : nullptr;
    if (!colon)
        return -2;
    std::string second(colon + 1);
    second = second.substr(0, second.find(':'));
    return nametolevel(second.c_str());
}

// Reads the number before the first colon, so "2:full" gives 2, as atoi stops at the colon. An
// empty first field is answered with -1 beforehand, because atoi would give 0, a type that examine
// accepts for every run.
int iq_objdesc_get_backup_type(const char *info)
{
    if (!info || !*info || *info == ':')
        return -1;
    return std::atoi(info);
}

// Opens the XBSA session and returns 0, or prints the reason and returns -1. On failure the handle
// is 0, which backup_db tests before it logs out.
int iq_login_to_bsa(iq_bsa_session *session, iq_options *o)
{
    debug(o, 5, "%s: Entering.", "iq_login_to_bsa");
    session->handle = 0;
    char **env = create_iq_envpp(o);
    if (!env) {
        msg_print(170517, Code, 2, "Insufficient memory was allocated.\n");
        return -1;
    }
    ObjectOwner owner{};
    set_up_obj_owner(&owner, "IQ", nullptr, 1);
    char err[Err_size] = "";
    const int rc = init_bsa(&session->handle, &owner, env, err, sizeof err);
    // The environment array is needed only for init_bsa and is released here before the result is
    // checked, so both outcomes free it.
    iq_free_envpp(env);
    if (rc != 0) {
        msg_print(0, Code, 2, "%s", ARGDESC_STRING, err);
        session->handle = 0;
        return -1;
    }
    debug(o, 5, "%s: Exiting.", "iq_login_to_bsa");
    return 0;
}

// Vote 1 commits the session; any other value aborts it. Returns -1 after printing the reason when
// the session could not be ended properly.
int iq_logout_from_bsa(BSA_Handle handle, int vote)
{
    char err[Err_size] = "";
    if (iq_deinit_bsa(handle, vote == 1 ? BSAVote_COMMIT : BSAVote_ABORT, err, sizeof err) != 0) {
        msg_print(0, Code, 2, "%s", ARGDESC_STRING, err);
        return -1;
    }
    return 0;
}

// Walks the stored backup objects of this database until examine accepts one. A failed query also
// returns 0, so the caller treats it like a missing full backup and does not start the
// incremental.
int find_full_backup(BSA_Handle handle, iq_options *o)
{
    debug(o, 5, "%s: Entering.", "find_full_backup");
    QueryDescriptor q;
    _qxbsa_init_querydescriptor(&q);
    set_up_obj_owner(&q.objectOwner, "IQ", "", 0);
    if (iq_set_up_obj_name(&q.objectName, o->database->name.c_str(), nullptr) != 0)
        return 0;
    q.copyType = BSACopyType_BACKUP;
    q.objectType = BSAObjectType_ANY;
    q.objectStatus = BSAObjectStatus_ANY;
    ObjectDescriptor d{};
    int rc = BSAQueryObject(handle, &q, &d);
    if (rc == BSA_RC_NO_MATCH)
        return 0;
    // These codes come with a filled descriptor: BSA_RC_MORE_DATA announces further objects, so
    // the first one is examined here and the loop fetches the others.
    if (rc != 0 && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
        query_error(o, rc);
        return 0;
    }
    if (examine(d, o))
        return 1;
    while (rc == BSA_RC_MORE_DATA) {
        rc = BSAGetNextQueryObject(handle, &d);
        // BSA_RC_NO_MORE_DATA is not an error here. The descriptor is still examined on it, so
        // that the last object is not missed, and then the loop ends.
        if (rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
            query_error(o, rc);
            return 0;
        }
        if (examine(d, o))
            return 1;
    }
    return 0;
}

// Builds the statement from the selective type, the level and the library specifier, in that
// order. Selective type 1 at level 10 gives: BACKUP DATABASE READWRITE FILES ONLY INCREMENTAL to,
// followed by the specifier. Each clause ends with a space so the next can be appended directly.
std::string create_backup_command(iq_options *o)
{
    debug(o, 5, "%s: Entering.", "create_backup_command");
    const std::string specifier = create_iq_lib_specifier(o->database->name.c_str(), 0, o->level,
                                                          o);
    if (specifier.empty()) {
        report(o, 0,
               "The SAP IQ library specifier cannot carry the env file path or database name of "
               "this run.\n");
        return std::string();
    }
    const std::string spaces = joined(o->database->readonly_dbspaces, identifier);
    const std::string files = joined(o->database->readonly_dbfiles, identifier);
    if (!spaces.empty())
        debug(o, 3, "The dbspaces to be backed up are '%s'.\n", spaces.c_str());
    if (!files.empty())
        debug(o, 3, "The dbfiles to be backed up are '%s'.\n", files.c_str());
    std::string sql = "BACKUP DATABASE ";
    switch (o->selective_type) {
    case 0:
        break;
    case 1:
        sql += "READWRITE FILES ONLY ";
        break;
    case 2:
        sql += "READONLY DBSPACES " + spaces + " ";
        break;
    case 3:
        sql += "READONLY FILES " + files + " ";
        break;
    case 4:
        sql += "READONLY DBSPACES " + spaces + " READONLY FILES " + files + " ";
        break;
    default:
        report(o, 172214, "The backup selective type is invalid.\n");
        return std::string();
    }
    // Level 0 adds no keyword and so asks for a full backup. Level 12 does not reach this point
    // from backup_db, which sends it to start_pitr_log_backup.
    if (o->level == 10)
        sql += "INCREMENTAL ";
    else if (o->level == 1)
        sql += "INCREMENTAL SINCE FULL ";
    sql += "to " + specifier + " ";
    debug(o, 3, "The backup command is '%s'.\n", sql.c_str());
    return sql;
}

// Returns the result of the send, or 0 when no statement could be built. backup_db takes only 1,
// the value of CS_SUCCEED, as success.
int start_database_backup(CS_COMMAND *cmd, iq_options *o)
{
    debug(o, 5, "%s: Entering.", "start_database_backup");
    const char *db = o->database->name.c_str();
    debug(o, 3, "Backing up the database '%s'.\n", db);
    if (o->message_logger)
        tqv_logger_errinfo_msg(o->message_logger,
                               msg_create(172213, 50000, "Backing up the database '%s'.\n",
                                          ARGDESC_STRING, db));
    const std::string sql = create_backup_command(o);
    if (sql.empty()) {
        report(o, 169603, "Unable to create the backup command.\n");
        return 0;
    }
    const int rc = iq_send_command_with_no_results(o->debug_logger, cmd, sql.c_str());
    if (rc != CS_SUCCEED)
        report(o, 169604, "Unable to back up the database '%s'.\n", db);
    return rc;
}

// Produces the text that follows FROM, tables included, so the count and the row query select the
// same rows. The run's own history is recognized by its temporary file name inside the recorded
// command. For selective type 0 the name lists do not restrict the result.
std::string create_backup_history_condition(iq_options *o)
{
    const std::string path = "%" + o->temp_filename + "%";
    std::string c =
        "SYSIQBACKUPHISTORY h, SYSIQBACKUPHISTORYDETAIL hd WHERE h.bu_id = hd.bu_id AND "
        "h.cmd LIKE " +
        literal(path) +
        " AND (hd.dbspace_rwstatus = 'F' OR hd.dbfile_rwstatus = 'F') AND "
        "(h.selective_type = 0 OR hd.dbspace_name IN (" +
        literal_list(o->database->readonly_dbspaces) + ") OR hd.dbfile_name IN (" +
        literal_list(o->database->readonly_dbfiles) + "))";
    debug(o, 3, "The condition to query the backup history: '%s'.\n", c.c_str());
    return c;
}

// Counts the matching rows first, then reads them through a cursor. A count of zero returns
// CS_SUCCEED without opening the cursor, so callers must look at rows->count before using the name
// columns.
int iq_query_backup_history(CS_COMMAND *cmd, iq_history_rows *rows, const char *condition,
                            tqv_logger_t logger)
{
    const std::string count = std::string("SELECT count(*) FROM ") + condition;
    if (logger)
        tqv_logger_msg_level(logger, 3, "SQL QUERY: %s\n", count.c_str());
    int rc = ic_send_sql(logger, cmd, count.c_str());
    // After a failed fetch the pending result is canceled, since the connection is still needed
    // for the logout.
    if (rc == CS_SUCCEED && (rc = ic_fetch_count(cmd, rows)) != CS_SUCCEED)
        ic_cancel_query(cmd, 0);
    if (rc != CS_SUCCEED || rows->count <= 0)
        return rc;
    // The ordering is required: iq_create_bh_dir_entry groups neighboring rows and would make
    // several entries for a dbspace whose rows were scattered.
    const std::string select = std::string(
                                   "SELECT hd.dbspace_name, hd.dbspace_rwstatus, hd.dbfile_name, "
                                   "hd.dbfile_rwstatus FROM ") +
                               condition + " ORDER BY hd.dbspace_name";
    if (logger)
        tqv_logger_msg_level(logger, 3, "SQL QUERY: %s\n", select.c_str());
    if ((rc = ic_open_cursor(cmd, select.c_str(), "cursor1", 20)) != CS_SUCCEED)
        return rc;
    if ((rc = ic_fetch_history_rows(cmd, rows)) == CS_SUCCEED)
        return ic_close_cursor(cmd);
    // The query is canceled before the cursor is closed, and the fetch's own error is returned
    // rather than the outcome of this cleanup.
    ic_cancel_query(cmd, 0);
    ic_close_cursor(cmd);
    return rc;
}

void iq_free_name_list(dosdirentry **list)
{
    if (list) {
        dosdirentry_free(*list);
        *list = nullptr;
    }
}

// Makes one directory entry per dbspace, listing its dbfiles. Rows A/a1, A/a2, B/b1 give entry /A
// with a2 and a1, then entry /B with b1. Rows must arrive sorted by dbspace.
int iq_create_bh_dir_entry(BSA_Handle handle, iq_options *o, iq_history_rows *rows, char *err,
                           size_t size)
{
    debug(o, 5, "%s: Entering.", "iq_create_bh_dir_entry");
    // The slash counts toward the limit, so at most 252 characters of the database name are kept.
    const std::string space = ("/" + o->database->name).substr(0, 253);
    dosdirentry *names = nullptr;
    for (int32_t i = 0; i < rows->count; ++i) {
        const char *dbspace = rows->dbspace_names + i * Name_size;
        if (!prepend(&names, trimmed(rows->dbfile_names + i * Name_size).c_str())) {
            iq_free_name_list(&names);
            std::snprintf(err, size, "%s",
                          msg_lit_create(170503, "Unable to create the BSA entry."));
            // The session is ended here because callers expect that of every failure and will not
            // log out themselves.
            cleanup_bsa_state(handle);
            return -1;
        }
        // Tested first in the condition below, so that the comparison never reads a row past the
        // end.
        const bool last = i + 1 == rows->count;
        if (!last &&
            std::strncmp(dbspace, rows->dbspace_names + (i + 1) * Name_size, Name_size) == 0)
            continue;
        const std::string path = "/" + trimmed(dbspace);
        // Hands the collected names over and leaves the list empty for the next dbspace. From here
        // on this function no longer frees them, even if the entry fails.
        dosdirentry *listed = std::exchange(names, nullptr);
        if (iq_create_dir_entry(handle, space.c_str(), path.c_str(), 0, 0, o->selective_type,
                                o->level, "IQ", listed, err, size) != 0)
            return -1;
    }
    debug(o, 5, "%s: Exiting.", "iq_create_bh_dir_entry");
    return 0;
}

// No history rows means no entries and counts as success. On failure the session has already been
// ended, which the caller must record.
int create_iq_directory_entries(BSA_Handle handle, iq_options *o, iq_history_rows *rows)
{
    debug(o, 5, "%s: Entering.", "create_iq_directory_entries");
    if (rows->count <= 0)
        return 0;
    char err[Err_size] = "";
    const int rc = iq_create_bh_dir_entry(handle, o, rows, err, sizeof err);
    if (rc != 0) {
        msg_print(0, Code, 2, "%s", ARGDESC_STRING, err);
        debug(o, 0, "%s: Error occurred in creating a directory entry: %s.",
              "create_iq_directory_entries", err);
    }
    return rc;
}

// Every path runs through the cleanup at the end, so a failing step only marks the result and
// later steps test it. Levels other than 0 need a stored full backup before anything is sent.
int backup_db(CS_COMMAND *cmd, iq_options *o)
{
    debug(o, 5, "%s: Entering.", "backup_db");
    iq_bsa_session session;
    session.database = o->database->name;
    Step step;
    iq_history_rows rows;
    if (iq_login_to_bsa(&session, o) != 0) {
        step.fail(o, 172209, "Unable to log in to the BSA library.\n");
    } else {
        iq_set_cancel_file_path(o->temp_filename.c_str());
        if (append_src_database_env_file(o, o->database->name.c_str()) != 0)
            step.fail(o, 170725, "Unable to append the database name to the temporary file.\n");
        else if (iq_cancel_flag)
            step.fail(o, 172216, "The backup was canceled.\n");
        else if (o->level != 0 && !find_full_backup(session.handle, o))
            // Nothing to build on: the run fails rather than send a statement IQ refuses.
            step.fail(o, 186321,
                      "Unable to perform an SAP IQ log backup because no previous full backup was "
                      "found.\n",
                      nullptr, 50000);
    }
    if (step.result == 1) {
        o->start_time = qj_time(nullptr);
        // Stays 0 for an unknown level, which the check after the branches turns into a failure.
        int rc = 0;
        if (o->level == 0 || o->level == 1 || o->level == 10) {
            rc = start_database_backup(cmd, o);
        } else if (o->level == 12) {
            rc = start_pitr_log_backup(cmd, o);
        } else {
            if (o->debug_logger)
                tqv_logger_msg_level(o->debug_logger, 0, "Specified backup Level %d is invalid.\n",
                                     o->level);
            msg_print(186322, Code, 2, "Specified backup Level is invalid.\n");
        }
        o->end_time = qj_time(nullptr);
        if (rc != 1)
            step.result = 0;
    }
    // Only a level 0 run gets dbspace and dbfile entries; the other levels finish with the backup
    // itself.
    if (step.result == 1 && o->level == 0) {
        const std::string condition = create_backup_history_condition(o);
        if (iq_query_backup_history(cmd, &rows, condition.c_str(), o->debug_logger) != CS_SUCCEED)
            step.fail(o, 170486, "Unable to retrieve the backup history.\n");
        else if (create_iq_directory_entries(session.handle, o, &rows) != 0) {
            step.fail(o, 172212, "Unable to create the index entries for dbspaces and dbfiles.\n");
            // The failed entry creation has ended the session, so the handle is still nonzero but
            // must not be used below.
            step.session_ended = true;
        } else {
            // The summary counts the save sets of the run's span: the
            // entries' own save set may start in the second after the backup.
            o->end_time = qj_time(nullptr);
        }
    }
    // Also reached when the login or the query never happened, in which case rows is still in its
    // initial state.
    iq_free_history_rows(&rows);
    iq_remove_cancel_file();
    if (session.handle && !step.session_ended) {
        // The handle is the address of the session object. It is read before the logout, while the
        // session still exists.
        auto *s = reinterpret_cast<qxbsa_session_t *>(session.handle);
        // A save time already set is kept; the session's save set supplies it only when it is
        // still 0.
        if (o->ss_savetime == 0 && s->saveset && s->saveset->save_time > 0)
            o->ss_savetime = static_cast<time_t>(s->saveset->save_time);
        debug(o, 5, "%s: Backup save set's savetime is '%s'.\n", "backup_db",
              std::to_string(static_cast<long>(o->ss_savetime)).c_str());
        // A failed commit turns the whole run into a failure, whereas the result of an abort
        // changes nothing, as the run has failed already.
        if (step.result == 1) {
            if (iq_logout_from_bsa(session.handle, 1) != 0)
                step.result = 0;
        } else {
            iq_logout_from_bsa(session.handle, 2);
        }
    }
    debug(o, 5, "%s: Exiting.", "backup_db");
    return step.result;
}

// Returns null on success, otherwise a message the caller receives. After a successful login every
// path reaches ic_logout and the release of version.
errinfo *iq_do_backups(iq_options *o)
{
    debug(o, 5, "%s: Entering.", "iq_do_backups");
    const char *db = o->database->name.c_str();
    CS_CONTEXT *ctx = nullptr;
    CS_CONNECTION *conn = nullptr;
    CS_COMMAND *cmd = nullptr;
    CS_RETCODE rc = ic_login(o->verbose, db, o->iq_user.c_str(), o->password.c_str(), &ctx, &conn,
                             &cmd);
    if (rc != CS_SUCCEED)
        return msg_create(170480, Code, "Unable to log in to the database '%s'.", ARGDESC_STRING,
                          db);
    char *version = nullptr;
    int supported = 0;
    errinfo *err = iq_get_version(cmd, "16.0", &version, &supported, o->debug_logger);
    if (!err && !supported)
        err = msg_create(170481, Code,
                         "The version of SAP IQ server '%s' is unsupported. The version must be "
                         "'%s' or later, but it is '%s'.",
                         ARGDESC_STRING, db, ARGDESC_STRING, "16.0", ARGDESC_STRING, version);
    if (!err) {
        char name[2000] = "";
        rc = iq_get_db_name(cmd, name, o->debug_logger);
        // The name reported by the server must equal the requested one exactly, case included,
        // before any backup starts, or another database would be saved under this name.
        if (rc != CS_SUCCEED)
            err = msg_create(170482, Code,
                             "Unable to retrieve the database name from the SAP IQ server.");
        else if (o->database->name != name)
            err =
                msg_create(170483, Code,
                           "The connected database is '%s', which is inconsistent with the save "
                           "set name IQ:/%s. Check the entry configured in the $SYBASE/interfaces "
                           "file.",
                           ARGDESC_STRING, name, ARGDESC_STRING, db);
        else
            rc = backup_db(cmd, o) == 1 ? CS_SUCCEED : CS_FAIL;
        // backup_db has already reported the details, so this message only points to the logs.
        if (!err && rc != CS_SUCCEED)
            err = msg_create(170484, Code,
                             "The backup was unsuccessful. The libkrixiqapi and grprun log files "
                             "provide details.");
    }
    // A version or name error can leave rc at CS_SUCCEED from an earlier call. It is corrected so
    // that ic_logout is told the run failed.
    if (err && rc == CS_SUCCEED)
        rc = CS_FAIL;
    // A logout problem is reported only if nothing failed before, so it cannot replace the first
    // error.
    if (ic_logout(&ctx, &conn, &cmd, rc) != CS_SUCCEED && !err && rc == CS_SUCCEED)
        err = msg_create(170485, Code,
                         "An error occurred when the process logged out of the database '%s'.",
                         ARGDESC_STRING, db);
    free(version);
    debug(o, 5, "%s: Exiting.", "iq_do_backups");
    return err;
}

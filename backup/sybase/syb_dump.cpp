// The Sybase dump statements, their locks and the stripe summary.
#include "backup/sybase/syb_dump.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_logging.h"
#include "backup/sybase/syb_session.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_state.h"
#include "sybase/syb_summary.h"

// Builds the dump and truncate statements of a Sybase backup, sends them over a session and
// records striped dumps in a summary save set. The three issue functions, for full, cumulative and
// log dumps, build the statement, send it under the database's lock and state file, and then write
// the summary. The cumulative and log dumps look for a full backup first and, if the options
// allow, make one when it is missing. The details' level carries the outcome back to the caller,
// with negative values for special cases. This flag is tested before dumps are started, so a
// cancelled run begins no further one.
volatile int syb_cancelled = 0;

namespace {

constexpr uint32_t Stdout = 1, Stderr = 2;
constexpr int32_t Read_only = 0x400;

// A verify value is a clause of words: letters, digits, underscores, blanks.
bool plain_words(const char *v)
{
    for (; *v; ++v)
        if (!std::isalnum(static_cast<unsigned char>(*v)) && *v != '_' && *v != ' ')
            return false;
    return true;
}

// A password such as a"b becomes a""b, which the server reads as one quote inside the string. A
// single quote mark would end the passwd value early and turn the rest into statement text.
std::string doubled_quotes(const char *text)
{
    std::string out;
    for (const char *c = text; *c; ++c) {
        out += *c;
        if (*c == '"')
            out += '"';
    }
    return out;
}

// A statement that would carry characters changing its meaning is never
// built; running out of memory, the only other reason, cannot happen here.
void unbuildable(const char *db)
{
    msg_print(0, 53000, Stderr,
              "The dump statement of database '%s' was not built: its name or the verify option "
              "holds characters a statement cannot carry.\n",
              ARGDESC_STRING, db);
}

// Why a dump was not sent: logged, then its text printed as a message of
// its own on standard output.
void print_error(syb_options *o, errinfo *err)
{
    if (!err)
        return;
    tqv_logger_errinfo_msg_level(o->logger, 3, err);
    const char *rendered = render_structext(nullptr, &err->structext);
    const std::string text = rendered ? rendered : "";
    msg_print(4690, 52000, Stdout, "%s\n", ARGDESC_STRING, text.c_str());
    err_free(err);
}

// Sends one dump statement while the database's lock is held and returns the send's result, or 0
// when the lock step failed and nothing was sent. The command may carry the dump password, so only
// its masked twin goes to the log. Both must come from the same build_dump_command call, or the
// log would show another statement than the one sent.
int issue_dump_command(syb_options *o, const char *instance, const char *db, int level,
                       syb_session *s, const std::string &command, const std::string &masked)
{
    int fd = -1;
    if (errinfo *err = establish_locking_mechanism(o, instance, db, level, &fd)) {
        print_error(o, err);
        release_locking_mechanism(o, instance, db, level, &fd);
        return 0;
    }
    tqv_logger_msg_level(o->logger, 3, "Sending: %s", masked.c_str());
    const int sent = send_command_with_no_results(s->command, command.c_str());
    release_locking_mechanism(o, instance, db, level, &fd);
    return sent;
}

}  // namespace

// Full (0) and cumulative (1) dumps must get the lock or fail. An incremental (10) tries for it
// too, and when it is refused, the state file tells who holds it: with the file it is a full or
// cumulative dump, and the incremental may run beside it; without the file it is another
// incremental, which is an error. Other levels take no lock and succeed.
errinfo *establish_locking_mechanism(syb_options *o, const char *instance, const char *db,
                                     int level, int *fd)
{
    if (level == 0 || level == 1) {
        if (!lock_sybase_backup(instance, db, 0, fd))
            return msg_create(169104, 53000,
                              "Unable to perform a '%s' backup of database '%s' because another "
                              "backup is running.\n",
                              ARGDESC_STRING, level == 0 ? "full" : "cumulative", ARGDESC_STRING,
                              db);
        o->full_lock_held = 1;
        tqv_logger_msg_level(o->logger, 3, "Acquired the full lock for backup of database '%s'.\n",
                             db);
        // The state file is written only under the lock. It is what lets an incremental that is
        // refused the lock recognise a full or cumulative dump as the holder.
        return update_backup_state_file(instance, db, 0, "full_dump_started", o->max_start_retries);
    }
    if (level == 10) {
        if (lock_sybase_backup(instance, db, 0, fd)) {
            o->full_lock_held = 1;
            tqv_logger_msg_level(o->logger, 3,
                                 "Acquired the full lock for backup of database '%s', so no "
                                 "concurrent full or cumulative backup is running.\n",
                                 db);
            // Holding the lock shows that no full or cumulative dump is running, so a state file
            // found now is a leftover. If it stayed, a later incremental that is refused the lock
            // would take this incremental for a full dump and try to run beside it.
            remove_backup_state_file(instance, db, 0, o->max_start_retries);
            return nullptr;
        }
        if (backup_state_file_exist(instance, db, 0, 1)) {
            // The option only records that the dump must run concurrently; issue_dump_transaction
            // reads it and then prepares the server for that.
            o->concurrent_incr = 1;
            tqv_logger_msg_level(o->logger, 3,
                                 "Another full or cumulative backup of database '%s' is running. "
                                 "Will try to start a concurrent incremental backup.\n",
                                 db);
            return nullptr;
        }
        return msg_create(197782, 53000,
                          "Unable to perform an incr backup of the database '%s' because another "
                          "incr backup is running.\n",
                          ARGDESC_STRING, db);
    }
    return nullptr;
}

void release_locking_mechanism(syb_options *, const char *instance, const char *db, int level,
                               int *fd)
{
    if (level == 0 || level == 1)
        remove_backup_state_file(instance, db, 0, 0);
    // The callers start with a descriptor of -1, so a negative value means that there is no lock
    // to give back.
    if (*fd >= 0)
        unlock_sybase_backup(instance, db, 0, fd);
}

// Makes sure that a log dump can run beside a full or cumulative one: the server's version must
// support it, its configuration parameter must be switched on, and striping is turned off. The
// version comes first, so that the parameter is not touched on a server that is too old. A null
// return means that the dump may go ahead.
errinfo *prepare_for_incr_concurrent_backup(syb_session *s, syb_options *o, syb_details *details)
{
    const char *name = details->db.c_str();
    char *version = nullptr;
    bool at_least = false;
    errinfo *err = syb_get_version(s->command, "15.7", &version, &at_least, o->logger);
    // Being at 15.7 is not enough, because the feature came with a later update of that release.
    // The second call checks this, with 0 asking about concurrent dumps where the cumulative check
    // passes 1.
    const bool supported = !err && at_least && syb_version_supports(version, 0);
    std::free(version);
    if (err)
        return err;
    if (!supported) {
        tqv_logger_msg_level(
            o->logger, 3,
            "Unable to perform a concurrent incremental backup of database '%s' in "
            "ASE server '%s' because the server does not support concurrent "
            "backups.\n",
            name, o->instance);
        return msg_create(157327, 53000,
                          "Unable to perform a concurrent incremental backup of database '%s'. "
                          "Sybase ASE server must be at version 15.7 ESD#2 or later to support "
                          "the concurrent incremental backup.\n",
                          ARGDESC_STRING, name);
    }
    bool enabled = false;
    if (syb_enable_concurrent_dump_tran(s->command, &enabled) != CS_SUCCEED || !enabled) {
        tqv_logger_msg_level(
            o->logger, 3,
            "Unable to perform a concurrent incremental backup of database '%s' in "
            "ASE server '%s' because 'enable concurrent dump tran' could not be "
            "set.\n",
            name, o->instance);
        return msg_create(157328, 53000,
                          "Unable to perform a concurrent incremental backup of database '%s' "
                          "because concurrent backups could not be enabled on the ASE server.\n",
                          ARGDESC_STRING, name);
    }
    tqv_logger_msg_level(o->logger, 3,
                         "The configuration parameter 'enable concurrent dump tran' has been set "
                         "to 1.\n");
    // With 0 stripes the statement gets a single "to" target and no "stripe on" clauses. The
    // change is made in the caller's details, so issue_dump_transaction keeps the former count and
    // restores it after building the statement.
    if (details->level == 10 && details->stripes > 0) {
        details->stripes = 0;
        tqv_logger_msg_level(o->logger, 3,
                             "Turning off striping in the incremental backup because a concurrent "
                             "full or cumulative backup is running.\n");
    }
    return nullptr;
}

// Returns null when the server can make cumulative dumps. A failure to read the version is passed
// on as its own error, so that it is not mistaken for a server that is too old.
errinfo *syb_check_cumulative_support(syb_session *s, syb_options *o)
{
    char *version = nullptr;
    bool at_least = false;
    errinfo *err = syb_get_version(s->command, "15.7", &version, &at_least, o->logger);
    const bool supported = !err && at_least && syb_version_supports(version, 1);
    std::free(version);
    if (err || supported)
        return err;
    return msg_create(151486, 53000,
                      "Sybase ASE server must be version 15.7 SP100 or later to support cumulative "
                      "backups.\nTo disable the restore of the cumulative dumps file, use the -C "
                      "command line option or set USE_CUMULATIVE=FALSE in the configuration "
                      "file.\nThe Krix administration guide provides more information.\n");
}

// Answers from the database's status words alone, without asking the server. It returns 1 and
// leaves the reason untouched when a cumulative dump is possible, or 0 with the text to show. The
// tests use db->name, while name appears only in the messages.
int syb_are_cumulatives_allowed(const syb_db_info *db, const char *name, std::string *reason)
{
    const std::string tail =
        "To disable the restore of the cumulative dumps file, use the -C command line option or "
        "set USE_CUMULATIVE=FALSE in the configuration file.\nThe Krix administration guide "
        "provides more information.\n";
    if (std::strcmp(db->name, "master") == 0) {
        *reason = "Unable to perform a cumulative backup of the master database because a "
                  "cumulative backup is not supported for this database.\n" +
                  tail;
        return 0;
    }
    if (db->status3 & 0x3) {
        *reason = std::string("Unable to perform a cumulative backup of the database '") + name +
                  "' because a cumulative backup is not supported for the proxy databases.\n" +
                  tail;
        return 0;
    }
    // This bit is set when the database has 'allow incremental dumps' on, which is why the refusal
    // below tells the user to set that option.
    if (db->status4 & 0x20000000)
        return 1;
    *reason = std::string("Unable to perform a cumulative backup of database '") + name +
              "' because a cumulative backup is not enabled on the database. Set 'allow "
              "incremental dumps' to true for this database on the Sybase server.\n";
    return 0;
}

// Tries a cumulative dump and falls back to a full one if the full backup it builds on is missing
// and promote_full is set. The index is asked first; the server can still refuse later, when it
// knows of no full dump itself. After a fallback the level is -201, and it is -1 when no full
// backup was found and none may be made. The result is 1 only if a dump and its summary succeeded.
int issue_dump_cumulative(syb_session *s, BSA_Handle xbsa, syb_options *o, const char *instance,
                          const syb_db_info *db, syb_details *details)
{
    const char *name = details->db.c_str();
    syb_post_message(o, msg_create(142634, 50000,
                                   "Performing a cumulative backup of the database '%s'.",
                                   ARGDESC_STRING, name));
    if (syb_cancelled)
        return 0;
    if (syb_full_backup_exists(xbsa, instance, db->name)) {
        std::string masked;
        const std::string command = build_dump_command(o, db, 1, details->stripes, &masked);
        if (command.empty()) {
            unbuildable(name);
            return 0;
        }
        if (issue_dump_command(o, instance, db->name, 1, s, command, masked))
            return make_stripe_summary_saveset(xbsa, instance, db->name, details->level,
                                               details->stripes);
        msg_print(142635, 53000, Stderr,
                  "Unable to perform a cumulative backup of the database '%s' in the instance "
                  "'%s'.\n",
                  ARGDESC_STRING, name, ARGDESC_STRING, instance);
        // Message 3056 is the server's refusal for want of a full dump, the one failure that a
        // full backup can cure. After another error the function gives up, since a full dump would
        // not answer it.
        if (syb_last_server_msgno(s->connection) != 3056)
            return 0;
        if (!o->promote_full) {
            msg_print(142636, 50000, Stderr,
                      "Unable to find a full database backup, as required for the cumulative "
                      "backup.\n");
            return 0;
        }
        msg_print(142637, 50000, Stderr,
                  "Unable to find a full database backup, as required for the cumulative backup. "
                  "A full database backup will be performed instead of the cumulative backup. A "
                  "cumulative backup will be performed the next time the same command is run.\n");
    } else if (o->promote_full) {
        msg_print(153761, 50000, Stderr,
                  "The Corvane device does not contain a full database backup. A full database "
                  "backup is required and will be performed before the cumulative backup.\n");
    } else {
        msg_print(153762, 50000, Stderr,
                  "The Corvane device does not contain a full database backup. Complete a full "
                  "database backup before you perform a cumulative backup.\n");
        details->level = -1;
        return 0;
    }
    details->level = 0;
    if (syb_cancelled || !issue_dump_database(s, xbsa, o, instance, db, details)) {
        tqv_logger_msg_level(o->logger, 3, "The full backup instead of the cumulative one failed.");
        return 0;
    }
    // Set only after the full dump has succeeded, because issue_dump_database sets the level to 0
    // and stores its summary under that. The caller can then tell this result from a plain full
    // backup.
    details->level = -201;
    tqv_logger_msg_level(o->logger, 3,
                         "Full backup was performed instead of a cumulative backup.Setting backup "
                         "level to LEVEL_FULL_NOT_CUMULATIVE.\n");
    return 1;
}

// Whether the log can be dumped on its own: not truncated on checkpoint,
// on a device of its own, not offline, fully durable.
int are_incrementals_allowed(syb_session *s, const syb_db_info &db, const char *name, int *allowed,
                             std::string *reason)
{
    *allowed = 1;
    // The return value says whether the checks could be made, and *allowed what they found: 1 with
    // *allowed 0 is a refusal, while 0 means that a query to the server failed. The status bits
    // are tested first because they need no query.
    reason->clear();
    // The message's text with the name in place of its one "%s".
    auto refuse = [&](int, const char *format) {
        // The text is cut around the first "%s", so each format passed here must hold one. The
        // rest starts two characters further on, past the marker itself.
        const std::string text = format;
        const size_t at = text.find("%s");
        *reason = text.substr(0, at) + (name ? name : "") + text.substr(at + 2);
    };
    if (db.status & 0x8) {
        refuse(96773,
               "Unable to perform an incremental backup of database '%s' because the 'truncate "
               "log on checkpoint' option is set.\n");
        *allowed = 0;
        return 1;
    }
    if (db.status2 & 0x8000) {
        refuse(96774,
               "Unable to perform an incremental backup of database '%s' because the transaction "
               "log is not on a separate device.\n");
        *allowed = 0;
        return 1;
    }
    // Either bit is enough to count the database as offline. The queries below are then skipped.
    if (db.status2 & (0x10 | 0x20)) {
        refuse(96775, "Database '%s' is offline. Unable to determine if incremental backups are "
                      "allowed.\n");
        *allowed = 0;
        return 1;
    }
    bool durable = true;
    if (syb_is_full_durability(s->command, db.name, &durable) != CS_SUCCEED) {
        refuse(96776,
               "Unable to send a command to query whether the database '%s' is in-memory.\n");
        *allowed = 0;
        return 0;
    }
    if (!durable) {
        refuse(96777,
               "Unable to perform an incremental backup of database '%s' because the database "
               "type is reduced durability.\n");
        *allowed = 0;
        return 1;
    }
    bool separate = false;
    if (syb_log_on_separate_device(s->command, db.name, db.dbid, &separate) != CS_SUCCEED) {
        refuse(96778,
               "Unable to send a command to query whether the log is on a separate device for "
               "database '%s'.\n");
        *allowed = 0;
        return 0;
    }
    *allowed = separate ? 1 : 0;
    return 1;
}

// Composes the statement for level 0 (full), 1 (cumulative) or another value (transaction log) and
// returns an empty string if it would be unsafe to build. The masked text is put together clause
// by clause beside the real one and differs only in the password.
std::string build_dump_command(const syb_options *o, const syb_db_info *db, int level, int stripes,
                               std::string *masked)
{
    // The database name and the verify value go into the statement without quotes, so they are
    // checked here instead of being escaped.
    if (!db || !db->name || !syb_name_is_safe(db->name) || (o->verify && !plain_words(o->verify)))
        return {};
    const std::string specifier = create_syb_lib_specifier(db->name, db->dbid, 0, o->env_file,
                                                           stripes);
    std::string head, options, shown;
    if (level == 0)
        head = std::string("dump database ") + db->name + " to " + specifier + " ";
    else if (level == 1)
        head = std::string("dump database ") + db->name + " cumulative to " + specifier + " ";
    else
        head = std::string("dump transaction ") + db->name + " to " + specifier + " ";
    // The "to" clause already names the first stripe, so the loop starts at 1: three stripes give
    // one "to" and two "stripe on" clauses, while 0 or 1 give none.
    for (int i = 1; i < stripes; ++i)
        head += "stripe on " + specifier + " ";
    std::string masked_options;
    auto add = [&](const std::string &clause, const std::string &shown_clause) {
        // The first clause opens the list with "with" and later ones follow a comma. A full dump
        // with a password and verify set to header ends in: with passwd = "..." , verify = header.
        options += (options.empty() ? "with " : ", ") + clause + " ";
        masked_options += (masked_options.empty() ? "with " : ", ") + shown_clause + " ";
    };
    if (level == 0) {
        if (o->dump_password && *o->dump_password) {
            // The password is cut to 255 characters before its quotes are doubled. Cutting
            // afterwards could split a doubled pair and leave a lone quote in the statement.
            const std::string pw = std::string(o->dump_password).substr(0, 255);
            add("passwd = \"" + doubled_quotes(pw.c_str()) + "\"", "passwd = \"******\"");
        }
        if (o->verify && *o->verify)
            add(std::string("verify = ") + o->verify, std::string("verify = ") + o->verify);
        if (o->shrink_log)
            add("shrink_log", "shrink_log");
    }
    // A read-only database gets no_truncate on cumulative and log dumps even when the option is
    // off. A status of 0x408 at level 10 adds the clause, but at level 0 only the option does.
    if (o->no_truncate || ((db->status & Read_only) && level != 0))
        add("no_truncate", "no_truncate");
    if (masked)
        *masked = head + masked_options;
    return head + options;
}

// Walks the index's backup objects of one database and stops at the first full one. Only 1 is a
// firm answer: 0 covers no match, no full backup among the matches and a failed query alike.
int syb_full_backup_exists(BSA_Handle xbsa, const char *instance, const char *db)
{
    QueryDescriptor q{};
    set_up_obj_owner(&q.objectOwner, "SYBASE", nullptr, 0);
    if (set_up_obj_name(&q.objectName, instance, db) != 0)
        return 0;
    q.copyType = BSACopyType_BACKUP;
    q.objectType = BSAObjectType_ANY;
    q.objectStatus = BSAObjectStatus_ANY;
    ObjectDescriptor d{};
    int rc = BSAQueryObject(xbsa, &q, &d);
    // Both codes come with a filled descriptor, so the last object is examined as well before the
    // loop gives up on BSA_RC_NO_MORE_DATA.
    while (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) {
        if (is_full_backup(&d))
            return 1;
        if (rc == BSA_RC_NO_MORE_DATA)
            return 0;
        rc = BSAGetNextQueryObject(xbsa, &d);
    }
    // Finding nothing is an ordinary answer and prints no message. Other codes are explained to
    // the user, with a general text when the common mapping has none.
    if (rc != BSA_RC_NO_MATCH && rc != 0) {
        char text[1024] = "";
        if (map_common_bsa_errors(text, sizeof text, rc))
            msg_print(0, 53000, Stderr, "%s", ARGDESC_STRING, text);
        else
            msg_print(146615, 53000, Stderr, "Unable to query backup.\n");
    }
    return 0;
}

int make_stripe_summary_saveset(BSA_Handle xbsa, const char *instance, const char *db, int level,
                                int stripes)
{
    // More than one stripe needs a summary at each level but -1, and a single stripe only for full
    // and cumulative dumps. So 3 stripes at level 10 get one, 1 stripe at level 10 gets none, and
    // 1 stripe at level 0 gets one. Where none is needed, the result is success.
    if (!((stripes > 1 && level != -1) || (stripes == 1 && (level == 0 || level == 1))))
        return 1;
    char err[1024] = "";
    if (setup_and_create_stripe_summary_saveset(xbsa, instance, db, level, stripes, err,
                                                sizeof err) != 0) {
        msg_print(0, 53000, Stderr, "%s", ARGDESC_STRING, err);
        return 0;
    }
    return 1;
}

// Makes a full dump, both when asked for directly and as the fallback of the other two dump
// functions. It sets the level to 0 itself, so a caller that wants another level reported must set
// it after the return. A dump whose summary cannot be stored counts as failed.
int issue_dump_database(syb_session *s, BSA_Handle xbsa, syb_options *o, const char *instance,
                        const syb_db_info *db, syb_details *details)
{
    if (syb_cancelled)
        return 0;
    details->level = 0;
    syb_post_message(o, msg_create(142631, 50000, "Backing up the database '%s'.", ARGDESC_STRING,
                                   details->db.c_str()));
    std::string masked;
    const std::string command = build_dump_command(o, db, 0, details->stripes, &masked);
    if (command.empty()) {
        unbuildable(details->db.c_str());
        return 0;
    }
    if (issue_dump_command(o, instance, db->name, 0, s, command, masked))
        return make_stripe_summary_saveset(xbsa, instance, db->name, 0, details->stripes);
    msg_print(142633, 53000, Stderr, "Unable to back up the database '%s' in the instance '%s'.\n",
              ARGDESC_STRING, details->db.c_str(), ARGDESC_STRING, instance);
    return 0;
}

// Dumps the transaction log, if need be after a full dump that gives it a base. The same statement
// serves both attempts: it is built once, sent, and sent again after the full dump. On return the
// level is 10 for a plain log dump, -101 when a full dump came first, and -1 when no full backup
// was found and none may be made.
int issue_dump_transaction(syb_session *s, BSA_Handle xbsa, syb_options *o, const char *instance,
                           const syb_db_info *db, syb_details *details)
{
    if (syb_cancelled)
        return 0;
    if (o->no_truncate)
        syb_post_message(o, msg_create(169102, 50000,
                                       "Backing up the transaction log '%s' without truncating it.",
                                       ARGDESC_STRING, details->db.c_str()));
    else
        syb_post_message(o, msg_create(169101, 50000, "Backing up the transaction log '%s'.",
                                       ARGDESC_STRING, details->db.c_str()));
    details->level = 10;
    // Kept because the preparation for a concurrent dump may set the count to 0, which is meant
    // for the log statement only.
    const int stripes = details->stripes;
    // Only learns whether a full or cumulative dump of it runs elsewhere.
    int fd = -1;
    errinfo *err = establish_locking_mechanism(o, instance, db->name, 10, &fd);
    release_locking_mechanism(o, instance, db->name, 10, &fd);
    // The server is prepared only if the lock step went well, so an error from that step is not
    // overwritten.
    if (!err && o->concurrent_incr)
        err = prepare_for_incr_concurrent_backup(s, o, details);
    if (err) {
        print_error(o, err);
        return 0;
    }
    std::string masked;
    const std::string command = build_dump_command(o, db, 10, details->stripes, &masked);
    // Restored right after the build, so that a full dump made further down uses the stripes that
    // were asked for.
    details->stripes = stripes;
    if (command.empty()) {
        unbuildable(details->db.c_str());
        return 0;
    }
    bool promote = false;
    if (syb_full_backup_exists(xbsa, instance, db->name)) {
        tqv_logger_msg_level(o->logger, 3,
                             "Dumping the transaction log for the database '%s' in the instance "
                             "'%s'.",
                             details->db.c_str(), instance);
        if (issue_dump_command(o, instance, db->name, 10, s, command, masked))
            return make_stripe_summary_saveset(xbsa, instance, db->name, details->level,
                                               details->stripes);
        msg_print(169103, 53000, Stderr,
                  "Unable to dump the transaction log for the database '%s' in the instance "
                  "'%s'.\n",
                  ARGDESC_STRING, details->db.c_str(), ARGDESC_STRING, instance);
        // This worker's connection: another worker's message says nothing here.
        const int32_t msg = syb_last_server_msgno(s->connection);
        // These three messages mean that the log has no usable full dump beneath it: 4221 after a
        // truncate-only dump, 4225 when there is no full backup yet, 4207 after unlogged
        // operations. A full dump cures each of them; other errors end the function here.
        if (msg != 4221 && msg != 4225 && msg != 4207)
            return 0;
        if (o->promote_full) {
            if (msg == 4221)
                msg_print(24127, 50000, Stderr,
                          "A dump database with truncate only was done since the last database\n "
                          "backup.  A full database backup is required and will be done before\n "
                          "the transaction log backup.\n");
            else if (msg == 4225)
                msg_print(146613, 50000, Stderr,
                          "There is no full database backup yet. A full database backup is "
                          "required and will be performed before the transaction log backup.\n");
            else
                msg_print(24126, 50000, Stderr,
                          "Unlogged operations have occurred since the last database backup.\n A "
                          "full database backup is required and will be done before the\n "
                          "transaction log backup.\n");
            promote = true;
        } else {
            if (msg == 4221)
                msg_print(24123, 50000, Stderr,
                          "A dump database with truncate only was done since the last database\n "
                          "backup.  A full database backup is required.\n");
            else if (msg == 4225)
                msg_print(24124, 50000, Stderr,
                          "There is no full database backup yet.  A full database backup is\n "
                          "required.\n");
            else
                msg_print(24122, 50000, Stderr,
                          "Unlogged operations have occurred since the last database backup.\n A "
                          "full database backup is required.\n");
            return 0;
        }
    } else if (o->promote_full) {
        msg_print(146612, 50000, Stderr,
                  "The Corvane device does not contain a full database backup. A full database "
                  "backup is required and will be performed before the transaction log backup.\n");
        promote = true;
    } else {
        msg_print(153760, 50000, Stderr,
                  "The Corvane device does not contain a full database backup. Complete a full "
                  "database backup before you perform a transaction log backup.\n");
        // Tells the caller that nothing was dumped because the full backup is missing, as the
        // cumulative dump does.
        details->level = -1;
        return 0;
    }
    if (!promote)
        return 0;
    tqv_logger_msg_level(o->logger, 3,
                         "Performing the full backup for the database '%s' in the instance '%s'.",
                         details->db.c_str(), instance);
    details->level = 0;
    if (syb_cancelled || !issue_dump_database(s, xbsa, o, instance, db, details))
        return 0;
    // The full dump has set the level to 0. It goes back to 10 before the log is dumped, so that
    // the summary below is filed as a log dump.
    details->level = 10;
    if (syb_cancelled || !issue_dump_command(o, instance, db->name, 10, s, command, masked))
        return 0;
    const int ok = make_stripe_summary_saveset(xbsa, instance, db->name, 10, details->stripes);
    // Set after the summary, which needs the real level. It tells the caller that this run made a
    // full dump as well as the log dump.
    details->level = -101;
    return ok;
}

// Empties the log without saving it and without logging the truncation. As log records are lost,
// later log dumps need a new full dump as their base. The name goes into the statement unquoted,
// so one that fails the check returns 0 before anything is posted or sent.
int truncate_log_no_log(syb_session *s, const char *db, syb_options *o)
{
    if (!syb_name_is_safe(db))
        return 0;
    syb_post_message(
        o, msg_create(
               73927, 52000,
               "Truncating transaction log for database \"%s\" without logging it.  This should "
               "only be used as a last resort for a transaction log that is filled to capacity.",
               ARGDESC_STRING, db));
    const std::string command = std::string("dump transaction ") + db + " with no_log";
    tqv_logger_msg_level(o->logger, 3, "Sending: %s", command.c_str());
    return send_command_with_no_results(s->command, command.c_str());
}

// Discards the inactive part of the log without a copy, using truncate_only, which still logs the
// truncation. Here too a full dump is needed before the log can be dumped again. It returns the
// send's result, or 0 for a name that cannot go into a statement.
int truncate_log(syb_session *s, const char *db, syb_options *o)
{
    if (!syb_name_is_safe(db))
        return 0;
    msg_print(73926, 52000, Stdout, "Truncating transaction log for database \"%s\".",
              ARGDESC_STRING, db);
    const std::string command = std::string("dump transaction ") + db + " with truncate_only";
    tqv_logger_msg_level(o->logger, 3, "Sending: %s", command.c_str());
    return send_command_with_no_results(s->command, command.c_str());
}

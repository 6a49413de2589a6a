// Save-set discovery, extraction directories, the confirmation and the point-in-time recovery.
#include "mysql/restore/mysql_rc_pit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/mysql/mysqlsv_chain.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "messages/msglog.h"
#include "module/app/tqv_client.h"
#include "mysql/restore/mysql_rc_binlog.h"
#include "mysql/restore/mysql_rc_meb.h"
#include "oracle/qxora_mysql.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"

namespace {

// Errors and the missing-binlog warning carry this code. The notices and prompts sent through
// say() pass 0 instead.
constexpr int Code = MYSQL_RC_CODE;

// Null and the empty string both count as not set, so the callers test optional parameters and
// attributes with this one check.
bool present(const char *s)
{
    return s && *s;
}

// Takes ownership of e: it is posted to stdout and freed here, so the caller must not use it
// afterwards.
void say(errinfo *e)
{
    msg_post(MSG_STDOUT, e);
    err_free(e);
}

void replace(char **field, const char *value)
{
    // The copy is made before the old value is freed, so value may point into *field itself. A
    // null value clears the field.
    char *copy = value ? strdup(value) : nullptr;
    free(*field);
    *field = copy;
}

void warn_no_binlog()
{
    // The warning goes to the jobs database and to stderr but is not returned, so a restore
    // without binlog metadata carries on.
    errinfo *w = msg_create(92897, Code, "Could not obtain binlog metadata.\n");
    tqv_report_warning_to_jobsdb(w, MSG_STDERR, "krixmysqlrestore");
    msg_post(MSG_STDERR, w);
    err_free(w);
}

// The binary-log position and name of a whole backup's attributes.
void take_binlog(mysql_rc_ctx *ctx, const mysqlattr *a)
{
    // Both values are overwritten, even by missing ones. When an incremental follows the full
    // backup, a position or name that it lacks is cleared rather than kept from the full backup,
    // because an older position would not match the newest restored data. A position of 0 counts
    // as missing and brings the warning.
    ctx->binlog_start_position = a->binlog_position;
    replace(&ctx->binlog_name, present(a->binlog_file) ? a->binlog_file : nullptr);
    if (!ctx->binlog_name || !ctx->binlog_start_position)
        warn_no_binlog();
}

// The attributes of one backup; 92894 when there are none.
errinfo *attrs_of(mysql_rc_ctx *ctx, int64_t savetime, mysqlattr **out)
{
    // The call also hands back a text buffer that is not needed here, so it is freed before the
    // result is looked at.
    char *data = nullptr;
    errinfo *e = mysql_get_attr_info(ctx->logger, ctx->server, ctx->client, savetime, out, &data,
                                     ctx->backup_name ? ctx->backup_name : "");
    free(data);
    if (e)
        return e;
    // A lookup can succeed and still find nothing. Turning that into 92894 means that a null
    // return guarantees a non-null *out, which the callers dereference unchecked and release with
    // mysql_attrs_free.
    if (!*out) {
        tqv_logger_msg(ctx->logger, "No metadata for the save time %lld.\n",
                       static_cast<long long>(savetime));
        return msg_create(92894, Code, "Could not obtain metadata from the backup.\n");
    }
    return nullptr;
}

// Settles which datadir the restore uses. One given by the user wins, and otherwise the datadir
// recorded in the backup is stored in ctx->datadir. Either must be an existing directory with read
// and write permission. The detailed reason for a refusal is posted to stderr, and the error
// returned tells the user which of the two sources was at fault.
errinfo *check_datadir(mysql_rc_ctx *ctx, const mysqlattr *a)
{
    if (present(ctx->datadir)) {
        if (errinfo *e = mysql_rc_validate_backupdir(ctx->datadir, "MYSQL_DATADIR", ctx->logger)) {
            msg_post(MSG_STDERR, e);
            err_free(e);
            return msg_create(92895, Code,
                              "Could not use the specified datadir. Specify a different "
                              "directory.\n");
        }
        return nullptr;
    }
    // A backup that records no datadir leaves the field null. The check below then refuses it as
    // an unspecified parameter, and the caller gets 92896.
    replace(&ctx->datadir, present(a->datadir) ? a->datadir : nullptr);
    if (errinfo *e = mysql_rc_validate_backupdir(ctx->datadir, "MYSQL_DATADIR", ctx->logger)) {
        msg_post(MSG_STDERR, e);
        err_free(e);
        return msg_create(92896, Code,
                          "Could not use the datadir from which the backup was created. Specify a "
                          "different directory.\n");
    }
    return nullptr;
}

// Steps 5 to 7 of the discovery: the full backup's attributes.
errinfo *full_backup_attrs(mysql_rc_ctx *ctx, int64_t savetime)
{
    mysqlattr *a = nullptr;
    errinfo *e = attrs_of(ctx, savetime, &a);
    if (!e)
        e = check_datadir(ctx, a);
    if (!e) {
        // This must be settled before add_incrementals runs, which reads ctx->partial to decide
        // whether binlog values may be taken. A partial backup never supplies them.
        ctx->partial = a->partial ? 1 : 0;
        if (!ctx->partial) {
            take_binlog(ctx, a);
            if (present(a->include)) {
                tqv_logger_msg(ctx->logger,
                               "The 'include' option (%s) could not have been specified with a "
                               "whole instance backdup.",
                               a->include);
                e = msg_create(102720, Code,
                               "A partial backup is incorrectly labeled as a whole instance "
                               "backup, or a whole instance backup is incorrectly labeled as a "
                               "partial backup.\n");
            }
        }
    }
    mysql_attrs_free(a);
    return e;
}

// Step 8: the incrementals after the full backup.
errinfo *add_incrementals(mysql_rc_ctx *ctx, attr **list, int64_t time)
{
    // Asks for the savetimes from one past the full backup up to the requested time, so the full
    // backup is not picked up a second time. For a full backup at 1000 and a time of 2000, the
    // range passed is 1001 to 2000.
    attr *incr = nullptr;
    errinfo *e = mysql_get_incr_backup(ctx->logger, ctx->server, ctx->client, ctx->backup_name,
                                       ctx->last_savetime + 1, time, &incr);
    if (e) {
        attrlist_free(incr);
        return e;
    }
    if (!incr) {
        // Having no incrementals is not an error: the full backup alone is restored, and
        // last_savetime still names it.
        ctx->no_incrementals = 1;
        tqv_logger_msg(ctx->logger, "No incremental backups are discovered.\n");
        return nullptr;
    }
    int count = 0;
    // The last entry is taken as the newest, which relies on the list being in ascending savetime
    // order. Each entry's name is its savetime in decimal.
    const attr *newest = nullptr;
    for (const attr *a = incr; a; a = a->next, ++count)
        newest = a;
    // The count already holds 1 for the full backup, so three incrementals make it 4.
    ctx->savefile_count += count;
    ctx->last_savetime = strtoll(newest->name, nullptr, 10);
    // The entries are copied behind the full backup, keeping their order, with only the first
    // value of each. The later steps pair list positions with directories, so this order matters.
    // newest points into incr and must not be used once incr is freed.
    for (const attr *a = incr; a; a = a->next)
        attrlist_add(list, a->name, a->values ? a->values->text : "");
    attrlist_free(incr);
    if (!present(ctx->binlog))
        return nullptr;
    // With binlog recovery requested, the starting point has to come from the last backup applied,
    // not from the full one, so the newest incremental's attributes replace the values taken
    // earlier.
    mysqlattr *attrs = nullptr;
    if ((e = attrs_of(ctx, ctx->last_savetime, &attrs)))
        return e;
    if (!ctx->partial)
        take_binlog(ctx, attrs);
    mysql_attrs_free(attrs);
    return nullptr;
}

// Builds the list with the full backup at its head and the incrementals after it, filling in the
// context on the way. *list may be partly built when an error is returned, and the caller frees
// it.
errinfo *discover(mysql_rc_ctx *ctx, int64_t time, int with_incrementals, attr **list)
{
    mysql_rc_mmdb_connect(ctx);
    int incomplete = 0;
    if (errinfo *e = mysql_get_last_full_backup(ctx->logger, ctx->server, ctx->client,
                                                ctx->backup_name, time, list, &incomplete))
        return e;
    if (!*list)
        return msg_create(91993, Code,
                          "The krixmysqlrestore program could not find a save set for recovery.\n");
    // The head entry's name is the full backup's savetime. It is the lower bound for the
    // incremental search and, if none are found, the time reported at the end.
    ctx->last_savetime = strtoll((*list)->name, nullptr, 10);
    // An incomplete latest full backup does not stop the restore: the query has already supplied
    // an earlier one, and the user is only told its time.
    if (incomplete) {
        char when[64] = "";
        int failed = 0;
        mysql_rc_local_time(ctx->last_savetime, when, sizeof when, &failed);
        say(msg_create(102719, 0,
                       "The latest full backup of '%s' is incomplete.\nRestoring an earlier full "
                       "backup that was created at time '%s'.\n\n",
                       ARGDESC_STRING, ctx->backup_name, ARGDESC_STRING, when));
    }
    // Set before add_incrementals, which adds its own count to this one.
    ctx->savefile_count = 1;
    if (errinfo *e = full_backup_attrs(ctx, ctx->last_savetime))
        return e;
    if (with_incrementals)
        if (errinfo *e = add_incrementals(ctx, list, time))
            return e;
    tqv_logger_msg(ctx->logger,
                   "A total of %d savefiles discovered: 1 full backup, and %d incremental "
                   "backups.\n",
                   ctx->savefile_count, ctx->savefile_count - 1);
    return mysql_get_savefile_name(ctx->logger, ctx->server, ctx->client, *list, ctx->backup_name);
}

std::string join_dir(const char *dir, const std::string &name)
{
    // Adds a slash only where one is missing: "/b" and "/b/" both give "/b/full".
    std::string d = dir;
    return (!d.empty() && d.back() == '/') ? d + name : d + "/" + name;
}

// One extraction directory, new and empty.
errinfo *make_extractdir(mysql_rc_ctx *ctx, const std::string &path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused with 92878 even when it leads to
    // a directory, and the removal below is never started through a link.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return msg_create(92878, Code,
                              "'%s' exists but it is not a directory. Please remove it and start "
                              "again.\n",
                              ARGDESC_STRING, path.c_str());
        if (access(path.c_str(), R_OK | W_OK) != 0)
            return msg_create(102722, Code,
                              "You do not have read/write permission to %s. Failed to create "
                              "'%s'.\n",
                              ARGDESC_STRING, path.c_str(), ARGDESC_STRING, path.c_str());
        // Whatever an earlier run left in the directory is deleted, so files of an older
        // extraction cannot mix with the new one.
        if (errinfo *e = qj_remove_path(path.c_str())) {
            tqv_logger_msg(ctx->logger, "Error with removing existing directory: %s.\n",
                           path.c_str());
            return e;
        }
    }
    tqv_logger_msg(ctx->logger, "Creating directory: %s\n", path.c_str());
    // The mode given at creation is subject to the umask, so chmod sets it again exactly.
    if (qj_mkdirpath(path.c_str(), 01755) != 1 || chmod(path.c_str(), 01755) != 0)
        return msg_create(92877, Code, "Could not create directory '%s'.\n", ARGDESC_STRING,
                          path.c_str());
    return nullptr;
}

// Reads one answer character; -1 at the end of input or on a signal.
int read_answer()
{
    // An interrupted read is repeated unless mysql_rc_signalled() reports a signal, in which case
    // -1 is returned and the caller takes it as a refusal.
    unsigned char c = 0;
    ssize_t n;
    while ((n = read(0, &c, 1)) < 0 && errno == EINTR && !mysql_rc_signalled()) {
    }
    if (n != 1)
        return -1;
    // The first character is the answer: "yes" gives 'y' and "es" is discarded, so the leftovers
    // are not taken as replies to the next prompt. An empty line returns the newline itself, and
    // the loop then reads nothing more.
    const int first = c;
    // The rest of the line is dropped.
    while (c != '\n' && read(0, &c, 1) == 1) {
    }
    return first;
}

}  // namespace

// Formats t in local time, as in "2024-01-31 08:05:00", which needs 20 bytes with the terminator.
// *failed_number is written only on failure: 92926 when the time cannot be converted, 92917 when
// the text does not fit.
bool mysql_rc_local_time(int64_t t, char *out, size_t size, int *failed_number)
{
    struct tm tm {};
    if (!qj_localtime_r(static_cast<time_t>(t), &tm)) {
        *failed_number = 92926;
        return false;
    }
    if (strftime(out, size, "%F %T", &tm) == 0) {
        *failed_number = 92917;
        return false;
    }
    return true;
}

void mysql_rc_mmdb_connect(mysql_rc_ctx *ctx)
{
    // The flag makes repeated calls harmless, so each discovery can call this without tracking
    // whether an earlier one did.
    if (ctx->mmdb_connected)
        return;
    mmdb_server(ctx->server);
    mmdb_control(1 | 1);
    ctx->mmdb_connected = 1;
}

errinfo *mysql_rc_discover_savefiles(mysql_rc_ctx *ctx, int64_t time, int with_incrementals)
{
    // The new list is built aside and replaces ctx->savefiles only on success, so a failed
    // discovery leaves the old list in place. Other fields, such as last_savetime and
    // savefile_count, may already have changed by then. The context owns the list afterwards.
    attr *list = nullptr;
    errinfo *e = discover(ctx, time, with_incrementals, &list);
    if (e) {
        attrlist_free(list);
        return e;
    }
    attrlist_free(ctx->savefiles);
    ctx->savefiles = list;
    return nullptr;
}

// parm is used only to name the setting in messages. The caller owns the returned error.
errinfo *mysql_rc_validate_backupdir(const char *path, const char *parm, tqv_logger_t logger)
{
    if (!present(path))
        return msg_create(92006, Code, "The '%s' parameter is not specified.\n", ARGDESC_STRING,
                          parm);
    struct stat st {};
    // stat follows links, so a symbolic link to a directory is accepted here, unlike in
    // make_extractdir.
    if (stat(path, &st) != 0)
        return msg_create(92875, Code, "Could not find directory '%s'.\n", ARGDESC_STRING, path);
    if (!S_ISDIR(st.st_mode))
        return msg_create(93068, Code,
                          "The '%s' parameter setting is not a directory, '%s'. Set the parameter "
                          "value to a directory.\n",
                          ARGDESC_STRING, parm, ARGDESC_STRING, path);
    if (access(path, R_OK | W_OK) != 0)
        return msg_create(92876, Code, "You do not have read and write permissions to '%s'.\n",
                          ARGDESC_STRING, path);
    tqv_logger_msg_level(logger, 5, "The directory %s of %s is usable.\n", path, parm);
    return nullptr;
}

errinfo *mysql_rc_create_extractdirs(mysql_rc_ctx *ctx)
{
    if (ctx->savefile_count <= 0) {
        tqv_logger_msg(ctx->logger, "There should be at least one backup piece to extract.\n");
        return msg_create(92010, Code, "Could not find any save sets.\n");
    }
    if (errinfo *e = mysql_rc_validate_backupdir(ctx->backup_dir, "MYSQL_BACKUP_DIR", ctx->logger))
        return e;
    attr *entry = ctx->savefiles;
    // The index and the list advance together, so position decides the directory. With "/b" and
    // three savefiles these are /b/full, /b/incr1 and /b/incr2. The step to the next entry is
    // guarded because the count may exceed the list's length, which is reported as an error below.
    for (int i = 0; i < ctx->savefile_count; ++i, entry = entry ? entry->next : nullptr) {
        const std::string dir = join_dir(ctx->backup_dir,
                                         i == 0 ? std::string("full") : "incr" + std::to_string(i));
        if (!entry && i == 0)
            return msg_create(92012, Code, "Could not find the full backup.\n");
        if (!entry) {
            tqv_logger_msg(ctx->logger,
                           "No corresponding savefiles attrlist entry for directory: %s.\n",
                           dir.c_str());
            return msg_create(92013, Code,
                              "Could not find the incremental backup for the directory '%s'.\n",
                              ARGDESC_STRING, dir.c_str());
        }
        if (errinfo *e = make_extractdir(ctx, dir))
            return e;
        // Kind and image come first; the directory is the third value.
        if (!mysql_rc_entry_value(entry, 1))
            return msg_create(91995, Code,
                              "The save files entry, '%s', is missing the backup name.\n",
                              ARGDESC_STRING, entry->name);
        // The directory must land at index 2, where mysql_rc_entry_value is later asked for it.
        // Without the check for an image name above, it could slip into the image's place.
        vallist_add(&entry->values, dir.c_str());
    }
    return nullptr;
}

// Returns 1 to go on and 0 to stop. copy_back only selects the wording of the question. In
// non-interactive mode neither the shutdown notice nor the question is shown.
int mysql_rc_confirm(mysql_rc_ctx *ctx, int copy_back)
{
    if (ctx->non_interactive)
        return 1;
    say(msg_create(92880, 0,
                   "\nAttention: The MySQL database server must be shutdown prior to restoring "
                   "the backup to its datadir.\n"));
    say(copy_back ? msg_create(93070, 0, "Continue with the copy-back operation? [y/n]:")
                  : msg_create(93071, 0, "Continue with the database recovery? [y/n]:"));
    for (int unrecognised = 0;;) {
        const int c = read_answer();
        if (c == 'y' || c == 'Y')
            return 1;
        // End of input, a read error and a signal all count as "no", so nothing is restored
        // without an explicit yes.
        if (c == 'n' || c == 'N' || c < 0 || mysql_rc_signalled())
            return 0;
        // Three unrecognised answers are each followed by a new prompt, and the fourth ends in a
        // refusal. An empty line counts as one of them.
        if (++unrecognised > 3) {
            fputc('\n', stdout);
            return 0;
        }
        const char text[2] = {static_cast<char>(c), '\0'};
        say(msg_create(100688, 0,
                       "Unrecognized character '%c'. Please input [y/n]:", ARGDESC_STRING, text));
    }
}

errinfo *mysql_rc_report_summary(mysql_rc_ctx *ctx)
{
    // The time reported is that of the newest restored save set, not the one asked for: with
    // backups at 1000 and 1500 and a requested time of 1800, it is 1500.
    char when[64] = "";
    int failed = 0;
    if (!mysql_rc_local_time(ctx->last_savetime, when, sizeof when, &failed)) {
        const std::string t = std::to_string(ctx->last_savetime);
        return failed == 92926
                   ? msg_create(92926, Code,
                                "Could not process the time, '%s', of the last restored backup.\n",
                                ARGDESC_STRING, t.c_str())
                   : msg_create(92917, Code, "Could not process the point-in-time value, '%s'.\n",
                                ARGDESC_STRING, t.c_str());
    }
    say(msg_create(91907, 0, "%s\n\n", ARGDESC_STRING, std::string(35, '*').c_str()));
    say(msg_create(93073, 0, "Restored the database to the time '%s'.\n\n", ARGDESC_STRING, when));
    return nullptr;
}

// Runs the whole recovery in a fixed order: discovery fills the savefiles list, extraction and
// preparation work from it, and copy-back comes after them. The first error ends the run and is
// returned.
errinfo *mysql_rc_pit_recovery(mysql_rc_ctx *ctx)
{
    if (!present(ctx->backup_name))
        return msg_create(91423, Code, "%s is not specified. Please specify it.\n", ARGDESC_STRING,
                          "MYSQL_BACKUP_NAME");
    // Declining is the user's choice and not a failure, so it returns success before anything has
    // been touched.
    if (!mysql_rc_confirm(ctx, 0))
        return nullptr;
    // A recover_time of 0 or less means the present moment. It bounds the search for both the full
    // backup and the incrementals.
    const int64_t time = ctx->recover_time > 0 ? ctx->recover_time : qj_time(nullptr);
    say(msg_create(92893, 0, "\nStarting the database recovery:\n\n"));
    say(msg_create(91874, 0, "%s\n", ARGDESC_STRING, std::string(35, '*').c_str()));
    if (errinfo *e = mysql_rc_discover_savefiles(ctx, time, 1))
        return e;
    if (errinfo *e = mysql_rc_extract_images(ctx))
        return e;
    if (errinfo *e = mysql_rc_prepare_backup(ctx))
        return e;
    // A partial backup stops here, prepared but not copied back, because copying it over an
    // existing server could make InnoDB lose track of tables outside the backup. The user is given
    // the full backup's directory, the head entry's third value, and runs copy-back separately.
    // The summary and binlog steps are skipped too.
    if (ctx->partial) {
        say(msg_create(91907, 0, "%s\n\n", ARGDESC_STRING, std::string(35, '*').c_str()));
        say(msg_create(
            102718, 0,
            "A partial database backup is being restored.\nBefore you perform the copy-back "
            "operation, ensure that you delete\nall the .frm files for any tables that are not "
            "included in the backup.\nYou should perform a copy-back operation to restore this "
            "backup to a\nfresh MySQL server instance, because a restore of the backup to an\n"
            "existing server instance might cause the system to lose track of those\nInnoDB "
            "tables in databases that are not in the backup.\n\nYou can find the backup in the "
            "directory '%s'.\nUse the copy-back operation to restore the backup to your "
            "specified datadir\nin order to complete the recovery.\n\nRefer to the Krix "
            "Administration Guide or MySQL Enterprise Backup User's Guide\nfor more information "
            "on restoring partial InnoDB database backups.\n\n",
            ARGDESC_STRING, mysql_rc_entry_value(ctx->savefiles, 2)));
        return nullptr;
    }
    if (errinfo *e = mysql_rc_copy_back(ctx))
        return e;
    if (errinfo *e = mysql_rc_report_summary(ctx))
        return e;
    // Binlog processing is optional and comes last, after the summary, so the time printed there
    // covers the restored backups only.
    if (present(ctx->binlog))
        return mysql_rc_process_binlog(ctx);
    return nullptr;
}

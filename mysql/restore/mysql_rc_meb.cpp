// The mysqlbackup commands of the restore: option builders, operations, version probe, option-file repair.
#include "mysql/restore/mysql_rc_meb.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <strings.h>

#include "liblocal/fs/qjreplace.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/tqv_client.h"
#include "mysql/restore/mysql_rc_pit.h"
#include "mysql/restore/mysql_rc_spawn.h"

namespace {

constexpr int Code = MYSQL_RC_CODE;
// Limits for a whole "--name=value" entry, not the bare value: add_option refuses an entry whose
// length reaches the limit, so 12287 characters is the longest that passes here.
constexpr size_t PathField = 12288;
constexpr size_t ValueField = 1536;
constexpr char Prefix[] = "MYSQL:/";
// One budget of 60 seconds that get_meb_major_version spends on both reading the output and
// waiting for the child to exit.
constexpr int64_t VersionProbeUs = 60LL * 1000 * 1000;

// Null and empty strings count alike as "not set", so callers need no separate null test before
// dereferencing.
bool present(const char *s)
{
    return s && *s;
}

// Any failure of stat counts as missing, including a dangling symbolic link, because stat follows
// links. A directory passes as well as a file.
bool exists(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0;
}

// Takes ownership of e: it is freed after posting, so the caller must not use or return it
// afterwards.
void say(errinfo *e)
{
    msg_post(MSG_STDOUT, e);
    err_free(e);
}

// One "--name=value" entry; a value past its field fails.
errinfo *add_option(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd, const char *name,
                    const std::string &value, size_t field)
{
    std::string entry = std::string("--") + name + "=" + value;
    // The "--", the name and the "=" count towards the limit. With ValueField, "--datadir=" takes
    // 10 characters, which leaves 1525 for the path.
    if (entry.size() >= field) {
        tqv_logger_msg(ctx->logger, "The value of --%s is longer than %zu bytes.\n", name, field);
        return msg_create(92908, Code, "Could not run the mysqlbackup command.\n");
    }
    // The entry is logged before the push, since std::move may leave it empty.
    tqv_logger_msg_level(ctx->logger, 5, "Added the option %s.\n", entry.c_str());
    cmd.push_back(std::move(entry));
    return nullptr;
}

// Environment for the commands that work on an "sbt:" image; apply-log, apply-incremental-backup
// and copy-back run on directories and are spawned without it. The null check matters because
// appending a null pointer to a std::string is undefined.
std::vector<std::string> image_env(mysql_rc_ctx *ctx)
{
    return {std::string("QVR_CONFIG_FILE=") + (ctx->tmp_cfg_file ? ctx->tmp_cfg_file : "")};
}

// Whether backup_name names a save set (exactly "MYSQL:/"); 91994 for the
// prefix in other letters.
errinfo *is_saveset_name(const char *name, bool *saveset)
{
    *saveset = strncmp(name, Prefix, strlen(Prefix)) == 0;
    // The exact match has already failed, so a match that ignores case means at least one letter
    // is in lower case. "MYSQL:/x" is a save set, "mysql:/x" ends in 91994, and "x.img" passes as
    // a plain image name.
    if (!*saveset && strncasecmp(name, Prefix, strlen(Prefix)) == 0)
        return msg_create(91994, Code,
                          "The MYSQL prefix 'MYSQL:/' must not contain lowercase characters:\t%s\n",
                          ARGDESC_STRING, name);
    return nullptr;
}

// The full backup's image of a save-set name, found without incrementals now.
errinfo *full_image_of_saveset(mysql_rc_ctx *ctx, std::string *image)
{
    // Discovery must come first, because the entry read below is taken from ctx->savefiles.
    if (errinfo *e = mysql_rc_discover_savefiles(ctx, qj_time(nullptr), 0))
        return e;
    // The first entry of the list stands for the full backup. Within an entry, value 1 is the
    // image name and value 2 the directory it is extracted to.
    const char *name = mysql_rc_entry_value(ctx->savefiles, 1);
    if (!name)
        return msg_create(91995, Code, "The save files entry, '%s', is missing the backup name.\n",
                          ARGDESC_STRING, ctx->savefiles ? ctx->savefiles->name : "");
    *image = name;
    return nullptr;
}

}  // namespace

// Walks the value list, counting from 0. A null entry, a list that is too short and an empty text
// all give null, so callers have one case to test. The pointer refers to text held by the entry
// and lasts no longer than that text.
const char *mysql_rc_entry_value(const attr *entry, int index)
{
    const val *v = entry ? entry->values : nullptr;
    for (int i = 0; v && i < index; ++i)
        v = v->next;
    return v && present(v->text) ? v->text : nullptr;
}

// Must be the first builder called on an empty cmd, because the program has to be element 0;
// get_meb_major_version reads it from there.
errinfo *mysql_rc_setup_path_to_meb(mysql_rc_ctx *ctx, const char *name, mysql_rc_cmd &cmd)
{
    if (strcmp(name, "mysqlbackup") != 0 && strcmp(name, "mysqlbinlog") != 0)
        return msg_create(92001, Code,
                          "The MySQL Enterprise Backup executable, '%s', is not supported.\n",
                          ARGDESC_STRING, name);
    // Without a configured directory the bare name is used, and no check is made here that the
    // program exists.
    if (!present(ctx->meb_path)) {
        cmd.push_back(name);
        return nullptr;
    }
    std::string path = std::string(ctx->meb_path) + "/" + name;
    // A path that is too long is reported with the same 92002 error as a missing one.
    if (path.size() >= PathField || !exists(path.c_str()))
        return msg_create(92002, Code,
                          "Could not find the MySQL Enterprise Backup executable with the "
                          "specified pathname, '%s'.\n",
                          ARGDESC_STRING, path.c_str());
    cmd.push_back(path);
    return nullptr;
}

errinfo *mysql_rc_setup_cfg_file(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd)
{
    // Having no option file is allowed and merely logged, whereas a file that was named but cannot
    // be found stops the command.
    if (!present(ctx->cfg_file)) {
        tqv_logger_msg(ctx->logger, "No mysql configuration file is specified.\n");
        return nullptr;
    }
    if (!exists(ctx->cfg_file))
        return msg_create(92003, Code,
                          "Could not find the specified Krix MySQL configuration file, '%s'.\n",
                          ARGDESC_STRING, ctx->cfg_file);
    return add_option(ctx, cmd, "defaults-file", ctx->cfg_file, PathField);
}

// An unset library path adds nothing and is no error; a path that was set must exist.
errinfo *mysql_rc_setup_path_to_sbt_lib(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd)
{
    if (!present(ctx->sbt_lib_path))
        return nullptr;
    if (!exists(ctx->sbt_lib_path))
        return msg_create(99579, Code, "Could not find the specified MySQL SBT shared library.\n");
    return add_option(ctx, cmd, "sbt-lib-path", ctx->sbt_lib_path, PathField);
}

// The "sbt:" prefix makes mysqlbackup read the image through the SBT library instead of from a
// file. The image "full.img" becomes "--backup-image=sbt:full.img".
errinfo *mysql_rc_setup_backup_name(mysql_rc_ctx *ctx, const char *image, mysql_rc_cmd &cmd)
{
    if (!present(image))
        return msg_create(91423, Code, "%s is not specified. Please specify it.\n", ARGDESC_STRING,
                          "MYSQL_BACKUP_NAME");
    return add_option(ctx, cmd, "backup-image", std::string("sbt:") + image, ValueField);
}

// The flag only picks the option name, so mysql_rc_apply_incrementals can call this twice on one
// command, for the full and for the incremental directory. A missing directory adds nothing and
// still returns success, so a caller that cannot do without it has to check first.
errinfo *mysql_rc_setup_backup_dir(mysql_rc_ctx *ctx, const char *dir, bool incremental,
                                   mysql_rc_cmd &cmd)
{
    if (!present(dir)) {
        tqv_logger_msg(ctx->logger, "No backup directory specified.\n");
        return nullptr;
    }
    return add_option(ctx, cmd, incremental ? "incremental-backup-dir" : "backup-dir", dir,
                      ValueField);
}

// As with the backup directory, a missing datadir is skipped without an error; mysql_rc_copy_back
// therefore tests it before calling.
errinfo *mysql_rc_setup_datadir(mysql_rc_ctx *ctx, const char *dir, mysql_rc_cmd &cmd)
{
    if (!present(dir)) {
        tqv_logger_msg(ctx->logger, "No MySQL datadir specified.\n");
        return nullptr;
    }
    return add_option(ctx, cmd, "datadir", dir, ValueField);
}

// Splits extract_paths into a source entry and an optional destination. "meta/a.txt > /tmp/a.txt"
// gives "--src-entry=meta/a.txt" and "--dst-entry=/tmp/a.txt"; without a second word, no
// destination option is added.
errinfo *mysql_rc_setup_extract_paths(mysql_rc_ctx *ctx, const char *image, mysql_rc_cmd &cmd)
{
    if (!present(ctx->extract_paths))
        return nullptr;
    std::vector<std::string> words;
    std::string word;
    // The loop has no end condition because the terminating null is treated as a separator too:
    // the last word must be stored before the loop breaks.
    for (const char *p = ctx->extract_paths;; ++p) {
        if (!*p || *p == ' ' || *p == '\t' || *p == '>') {
            // Skipping empty words lets a run of separators, such as " > ", count as one.
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    // Reached when the text holds nothing but separators: it is not empty, yet it yields no word.
    if (words.empty())
        return msg_create(92872, Code, "Could not obtain the source entry.\n");
    if (errinfo *e = add_option(ctx, cmd, "src-entry", words[0], ValueField))
        return e;
    if (words.size() > 1) {
        say(msg_create(92915, 0, "'%s' from the backup piece '%s' will be extracted to '%s'.\n",
                       ARGDESC_STRING, words[0].c_str(), ARGDESC_STRING, image, ARGDESC_STRING,
                       words[1].c_str()));
        return add_option(ctx, cmd, "dst-entry", words[1], ValueField);
    }
    say(msg_create(92916, 0,
                   "'%s' from the backup piece '%s' will be extracted to the current working "
                   "directory.\n",
                   ARGDESC_STRING, words[0].c_str(), ARGDESC_STRING, image));
    return nullptr;
}

// Starts the commands that read an image. The order matters: the program comes first, and MySQL
// programs expect --defaults-file ahead of the other options. Callers append their own options and
// then the subcommand.
errinfo *mysql_rc_create_command_head(mysql_rc_ctx *ctx, mysql_rc_cmd &cmd)
{
    if (errinfo *e = mysql_rc_setup_path_to_meb(ctx, "mysqlbackup", cmd))
        return e;
    if (errinfo *e = mysql_rc_setup_cfg_file(ctx, cmd))
        return e;
    return mysql_rc_setup_path_to_sbt_lib(ctx, cmd);
}

errinfo *mysql_rc_list_image(mysql_rc_ctx *ctx)
{
    mysql_rc_cmd cmd;
    if (errinfo *e = mysql_rc_create_command_head(ctx, cmd))
        return e;
    // Only null is caught here. An empty name passes as a plain image name and is refused by
    // mysql_rc_setup_backup_name with 91423.
    if (!ctx->backup_name)
        return msg_create(91997, Code,
                          "The '%s' parameter is not specified. Specify the parameter.\n",
                          ARGDESC_STRING, "MYSQL_BACKUP_NAME");
    bool saveset = false;
    if (errinfo *e = is_saveset_name(ctx->backup_name, &saveset))
        return e;
    std::string image = ctx->backup_name;
    // A save-set name is no image, so it is replaced by the image of its full backup; a plain name
    // is used as it stands.
    if (saveset)
        if (errinfo *e = full_image_of_saveset(ctx, &image))
            return e;
    if (errinfo *e = mysql_rc_setup_backup_name(ctx, image.c_str(), cmd))
        return e;
    // Optional: restricts the listing to one entry of the image.
    if (present(ctx->src_entry))
        if (errinfo *e = add_option(ctx, cmd, "src-entry", ctx->src_entry, PathField))
            return e;
    // The subcommand goes last, after its options.
    cmd.push_back("list-image");
    return mysql_rc_spawn(ctx, cmd, image_env(ctx));
}

namespace {

// The single-image extract of operation extract.
errinfo *extract_one(mysql_rc_ctx *ctx, const std::string &image, bool saveset)
{
    mysql_rc_cmd cmd;
    if (errinfo *e = mysql_rc_create_command_head(ctx, cmd))
        return e;
    if (errinfo *e = mysql_rc_setup_backup_name(ctx, image.c_str(), cmd))
        return e;
    // Adds nothing when extract_paths is unset; the branch below then handles extraction of the
    // whole image. The two cases exclude each other, so --backup-dir is not combined with
    // --src-entry.
    if (errinfo *e = mysql_rc_setup_extract_paths(ctx, image.c_str(), cmd))
        return e;
    if (!present(ctx->extract_paths)) {
        // The save-set flag changes only the message number and wording, not the command that is
        // run.
        if (present(ctx->backup_dir))
            say(saveset
                    ? msg_create(92900, 0, "'%s' will be extracted to '%s'.\n", ARGDESC_STRING,
                                 image.c_str(), ARGDESC_STRING, ctx->backup_dir)
                    : msg_create(93061, 0, "'%s' is going to be extracted to '%s'.\n",
                                 ARGDESC_STRING, image.c_str(), ARGDESC_STRING, ctx->backup_dir));
        else
            say(saveset ? msg_create(92901, 0,
                                     "'%s' will be extracted to the current working directory.\n",
                                     ARGDESC_STRING, image.c_str())
                        : msg_create(93062, 0,
                                     "'%s' is going to be extracted to the current working "
                                     "directory.\n",
                                     ARGDESC_STRING, image.c_str()));
        // An unset backup_dir adds no option, which matches the message about the current working
        // directory.
        if (errinfo *e = mysql_rc_setup_backup_dir(ctx, ctx->backup_dir, false, cmd))
            return e;
    }
    cmd.push_back("extract");
    return mysql_rc_spawn(ctx, cmd, image_env(ctx));
}

errinfo *extract_images(mysql_rc_ctx *ctx)
{
    // Point-in-time recovery works on the ctx->savefiles list as it already stands, so neither the
    // backup name nor discovery is involved on this path.
    if (ctx->operation == MYSQL_RC_PIT)
        return mysql_rc_extract_full_and_incr(ctx);
    if (!present(ctx->backup_name))
        return msg_create(91997, Code,
                          "The '%s' parameter is not specified. Specify the parameter.\n",
                          ARGDESC_STRING, "MYSQL_BACKUP_NAME");
    bool saveset = false;
    if (errinfo *e = is_saveset_name(ctx->backup_name, &saveset))
        return e;
    // A single image carries no list of incrementals to restore from, so it is accepted for plain
    // extraction alone.
    if (!saveset) {
        if (ctx->operation != MYSQL_RC_EXTRACT)
            return msg_create(91998, Code,
                              "Since the %s parameter setting, '%s', is not an image name, the "
                              "MYSQL_RESTORE_OPERATION parameter must be set to 'extract'.\n",
                              ARGDESC_STRING, "MYSQL_BACKUP_NAME", ARGDESC_STRING,
                              ctx->backup_name);
        return extract_one(ctx, ctx->backup_name, false);
    }
    // Extracting a save set unpacks just its full backup; the other operations continue below with
    // the incrementals.
    if (ctx->operation == MYSQL_RC_EXTRACT) {
        std::string image;
        if (errinfo *e = full_image_of_saveset(ctx, &image))
            return e;
        return extract_one(ctx, image, true);
    }
    // A recover_time of zero or less means "up to now". The last argument of the discovery is 1
    // here, against 0 in full_image_of_saveset, where incrementals are left out.
    const int64_t when = ctx->recover_time > 0 ? ctx->recover_time : qj_time(nullptr);
    if (errinfo *e = mysql_rc_discover_savefiles(ctx, when, 1))
        return e;
    return mysql_rc_extract_full_and_incr(ctx);
}

}  // namespace

// Puts the progress messages around extract_images. The closing message appears only on success;
// an error goes back to the caller, who then owns it.
errinfo *mysql_rc_extract_images(mysql_rc_ctx *ctx)
{
    say(msg_create(92899, 0, "Extracting the backup pieces:\n"));
    errinfo *err = extract_images(ctx);
    if (!err)
        say(msg_create(92902, 0, "Finished extracting the backup pieces.\n\n"));
    return err;
}

errinfo *mysql_rc_extract_full_and_incr(mysql_rc_ctx *ctx)
{
    // Has to run before the loop, which fails with 92014 on an entry that carries no directory.
    if (errinfo *e = mysql_rc_create_extractdirs(ctx))
        return e;
    // Extracts in list order and stops at the first failure. Pieces extracted before that stay on
    // disk, as nothing is removed here.
    for (const attr *a = ctx->savefiles; a; a = a->next) {
        const char *image = mysql_rc_entry_value(a, 1);
        const char *dir = mysql_rc_entry_value(a, 2);
        if (!image)
            return msg_create(91995, Code,
                              "The save files entry, '%s', is missing the backup name.\n",
                              ARGDESC_STRING, a->name);
        if (!dir)
            return msg_create(92014, Code,
                              "The save files entry, '%s', is missing the backup directory.\n",
                              ARGDESC_STRING, a->name);
        // The builders append, so every image needs a fresh command; a reused one would still
        // carry the previous image and directory.
        mysql_rc_cmd cmd;
        errinfo *e = mysql_rc_create_command_head(ctx, cmd);
        if (!e)
            e = mysql_rc_setup_backup_name(ctx, image, cmd);
        if (!e)
            e = mysql_rc_setup_backup_dir(ctx, dir, false, cmd);
        if (e)
            return e;
        cmd.push_back("extract");
        if ((e = mysql_rc_spawn(ctx, cmd, image_env(ctx))))
            return e;
        say(msg_create(93069, 0, "Extracted the file '%s' to the directory '%s'.\n", ARGDESC_STRING,
                       image, ARGDESC_STRING, dir));
        // Must follow the extraction, because it edits the backup-my.cnf found in the directory
        // just filled.
        if ((e = mysql_rc_correct_innodb_undo_directory(ctx, dir)))
            return e;
    }
    return nullptr;
}

// Points innodb_undo_directory in the extracted backup-my.cnf at the new location. For the
// directory "/r/full" the line becomes "innodb_undo_directory=/r/full/datadir". Other lines are
// kept as they are, and a file without the setting does not gain one.
errinfo *mysql_rc_correct_innodb_undo_directory(mysql_rc_ctx *ctx, const char *dir)
{
    const std::string path = std::string(dir) + "/backup-my.cnf";
    std::ifstream in(path);
    // An unreadable file is a warning, not an error: it is reported and logged, and the restore
    // carries on. The warning is freed only after both reports have used it.
    if (!in) {
        errinfo *w = msg_create(92925, Code, "Could not open the %s file.\n", ARGDESC_STRING,
                                path.c_str());
        tqv_report_warning_to_jobsdb(w, MSG_STDERR, "krixmysqlrestore");
        msg_post(MSG_STDERR, w);
        err_free(w);
        tqv_logger_msg(ctx->logger, "Could not open the backup-my.cnf file: %s.\n", path.c_str());
        return nullptr;
    }
    // The whole text, however long; only the undo directory line changes.
    std::string text, line;
    while (std::getline(in, line)) {
        // getline reaches end of file while reading only when the last line has no newline, so
        // this keeps an unterminated last line unterminated.
        const bool had_newline = !in.eof();
        // Compares the 21 characters of the name at the start of the line, ignoring case; whatever
        // follows them is discarded.
        if (strncasecmp(line.c_str(), "innodb_undo_directory", 21) == 0)
            text += std::string("innodb_undo_directory=") + dir + "/datadir\n";
        else
            text += line + (had_newline ? "\n" : "");
    }
    in.close();
    qj_replace_t file;
    // The chain stops at the first failing step, so the commit is reached only after the full text
    // has been written. A short write counts as a failure.
    const bool ok = qj_replace_open(&file, path.c_str()) == 0 &&
                    qj_replace_set_created_mode(&file, 0644) == 0 &&
                    write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    qj_replace_commit(&file) == 0;
    if (!ok) {
        return msg_create(102723, Code, "Failed to write updated parameters to file: '%s'\n",
                          ARGDESC_STRING, path.c_str());
    }
    return nullptr;
}

// Brings the extracted full backup, the first entry of ctx->savefiles, to a consistent state.
// Extraction must have filled its directory beforehand.
errinfo *mysql_rc_apply_log(mysql_rc_ctx *ctx)
{
    say(msg_create(92904, 0, "Performing the apply-log operation: "));
    if (!ctx->savefiles) {
        tqv_logger_msg(ctx->logger, "The savefiles attrlist should not be NULL.\n");
        return msg_create(91999, Code,
                          "Could not find the full backup for the apply-log operation.\n");
    }
    const char *dir = mysql_rc_entry_value(ctx->savefiles, 2);
    if (!dir) {
        tqv_logger_msg(ctx->logger, "This savefiles entry (%s) is missing backup directory.\n",
                       ctx->savefiles->name);
        return msg_create(91426, Code, "Cannot find the full backup for apply-log operation.\n");
    }
    mysql_rc_cmd cmd;
    // Only the program path is needed, not the option file or the SBT library, since the command
    // works on a directory already on disk.
    errinfo *e = mysql_rc_setup_path_to_meb(ctx, "mysqlbackup", cmd);
    if (!e)
        e = mysql_rc_setup_backup_dir(ctx, dir, false, cmd);
    if (e)
        return e;
    if (ctx->uncompress)
        cmd.push_back("--uncompress");
    cmd.push_back("apply-log");
    if ((e = mysql_rc_spawn(ctx, cmd)))
        return e;
    say(msg_create(91884, 0, "Done.\n"));
    return nullptr;
}

errinfo *mysql_rc_apply_incrementals(mysql_rc_ctx *ctx)
{
    say(msg_create(92905, 0, "Performing the apply-incremental-backup operation:\n"));
    // mysql_rc_entry_value returns null for a null entry, so this check also protects the use of
    // ctx->savefiles->next below.
    const char *full = mysql_rc_entry_value(ctx->savefiles, 2);
    if (!full)
        return msg_create(92000, Code,
                          "Could not find the full backup for the apply-incremental-backup "
                          "operation.\n");
    // Starts at the second entry and keeps the list order, since incrementals build on one
    // another. With entries F, I1 and I2, two commands run: I1 is applied to F, then I2 to the
    // same F.
    for (const attr *a = ctx->savefiles->next; a; a = a->next) {
        const char *dir = mysql_rc_entry_value(a, 2);
        if (!dir)
            return msg_create(92906, Code,
                              "Could not find the incremental backup for the "
                              "apply-incremental-backup operation.\n");
        mysql_rc_cmd cmd;
        errinfo *e = mysql_rc_setup_path_to_meb(ctx, "mysqlbackup", cmd);
        if (!e)
            e = mysql_rc_setup_backup_dir(ctx, full, false, cmd);
        if (!e)
            e = mysql_rc_setup_backup_dir(ctx, dir, true, cmd);
        if (e)
            return e;
        cmd.push_back("apply-incremental-backup");
        if ((e = mysql_rc_spawn(ctx, cmd)))
            return e;
        say(msg_create(93063, 0, "Applied the incremental backup '%s' to the full backup.\n",
                       ARGDESC_STRING, dir));
    }
    return nullptr;
}

// The log of the full backup has to be applied before any incremental. The prepared flag is set
// only once both steps have succeeded, so a failure leaves it unchanged.
errinfo *mysql_rc_prepare_backup(mysql_rc_ctx *ctx)
{
    say(msg_create(91881, 0, "Preparing the full backup:\n"));
    if (errinfo *e = mysql_rc_apply_log(ctx))
        return e;
    // A list with a single entry has no incrementals, and no_incrementals skips them even when
    // they are present.
    if (!ctx->no_incrementals && ctx->savefiles && ctx->savefiles->next)
        if (errinfo *e = mysql_rc_apply_incrementals(ctx))
            return e;
    say(msg_create(92903, 0, "Finished preparing the backup.\n\n"));
    ctx->prepared = 1;
    return nullptr;
}

errinfo *mysql_rc_copy_back(mysql_rc_ctx *ctx)
{
    say(msg_create(91887, 0, "Copying back the backup:\n"));
    mysql_rc_cmd cmd;
    // The SBT library is left out because the copy reads from a directory, not from an image.
    errinfo *e = mysql_rc_setup_path_to_meb(ctx, "mysqlbackup", cmd);
    if (!e)
        e = mysql_rc_setup_cfg_file(ctx, cmd);
    if (e)
        return e;
    const char *source = nullptr;
    // A copy-back requested on its own takes its source from backup_dir, after confirmation and
    // validation; as part of a larger restore, the source is the directory of the full backup in
    // ctx->savefiles.
    if (ctx->operation == MYSQL_RC_COPY_BACK) {
        // Declining is not an error: null is returned, nothing is copied and the prepared flag
        // keeps its value.
        if (!mysql_rc_confirm(ctx, 1))
            return nullptr;
        if ((e = mysql_rc_validate_backupdir(ctx->backup_dir, "MYSQL_BACKUP_DIR", ctx->logger)))
            return e;
        source = ctx->backup_dir;
    } else {
        source = mysql_rc_entry_value(ctx->savefiles, 2);
        if (!source)
            return msg_create(92909, Code,
                              "Could not find the full backup for the copy-back operation.\n");
    }
    // This check and the next are needed because the option builders skip missing values without
    // an error, and mysqlbackup would then be started without its source or target.
    if (!present(source)) {
        tqv_logger_msg(ctx->logger, "Cannot append backup_dir to the mysqlbackup command.\n");
        return msg_create(92908, Code, "Could not run the mysqlbackup command.\n");
    }
    if (!present(ctx->datadir)) {
        tqv_logger_msg(ctx->logger, "Cannot append datadir to the mysqlbackup command.\n");
        return msg_create(92908, Code, "Could not run the mysqlbackup command.\n");
    }
    // The || stops at the first builder that fails, leaving its error in e.
    if ((e = mysql_rc_setup_backup_dir(ctx, source, false, cmd)) ||
        (e = mysql_rc_setup_datadir(ctx, ctx->datadir, cmd)))
        return e;
    // Zero means the setting was not given, so no option is passed for it.
    if (ctx->innodb_log_files_in_group != 0 &&
        (e = add_option(ctx, cmd, "innodb_log_files_in_group",
                        std::to_string(ctx->innodb_log_files_in_group), ValueField)))
        return e;
    if (present(ctx->innodb_log_file_size) &&
        (e = add_option(ctx, cmd, "innodb_log_file_size", ctx->innodb_log_file_size, ValueField)))
        return e;
    if (ctx->force)
        cmd.push_back("--force");
    cmd.push_back("copy-back");
    if ((e = mysql_rc_spawn(ctx, cmd)))
        return e;
    // Used only in the message, which names what the user specified rather than the extraction
    // directory. It may be null, hence the fallback below.
    const char *what = ctx->operation == MYSQL_RC_COPY_BACK ? ctx->backup_dir : ctx->backup_name;
    say(msg_create(92910, 0, "Copied back the backup '%s' to the datadir '%s'.\n", ARGDESC_STRING,
                   what ? what : "", ARGDESC_STRING, ctx->datadir));
    say(msg_create(92911, 0, "Finished the copy-back operation.\n"));
    const std::string plus(57, '+');
    // The temporary string behind c_str() lives until the end of this full expression, so the
    // pointer stays valid while the message is created and posted.
    say(msg_create(164691, 0, "%s", ARGDESC_STRING,
                   ("\n" + plus +
                    "\nWhen the restore is complete, run a full backup of \nthe MySQL database to "
                    "ensure backup consistency.\n" +
                    plus + "\n\n")
                       .c_str()));
    // Clears the flag set by mysql_rc_prepare_backup. Errors and a declined confirmation return
    // earlier and leave it untouched.
    ctx->prepared = 0;
    return nullptr;
}

// Hands backup_name to the image builder as given, without the save-set lookup that
// mysql_rc_list_image makes.
errinfo *mysql_rc_validate(mysql_rc_ctx *ctx)
{
    if (!present(ctx->backup_name))
        return msg_create(91997, Code,
                          "The '%s' parameter is not specified. Specify the parameter.\n",
                          ARGDESC_STRING, "MYSQL_BACKUP_NAME");
    say(msg_create(96833, 0, "Validating the backup piece '%s':\n\n", ARGDESC_STRING,
                   ctx->backup_name));
    mysql_rc_cmd cmd;
    errinfo *e = mysql_rc_create_command_head(ctx, cmd);
    if (!e)
        e = mysql_rc_setup_backup_name(ctx, ctx->backup_name, cmd);
    if (e)
        return e;
    cmd.push_back("validate");
    return mysql_rc_spawn(ctx, cmd, image_env(ctx));
}

namespace {

// The major version in the first line naming the product and a digit after it.
int version_of(mysql_rc_ctx *ctx, const std::string &output)
{
    std::istringstream in(output);
    tqv_logger_msg_level(ctx->logger, 5, "Output of mysqlbackup --version:\n");
    // Stays -1 when no line matches, which the caller reports as an undetermined version.
    int version = -1;
    for (std::string line; std::getline(in, line);) {
        // Caps the line before it is logged and searched, so text beyond 8191 characters plays no
        // part in the match.
        if (line.size() > 8191)
            line.resize(8191);
        tqv_logger_msg_level(ctx->logger, 5, "%s", line.c_str());
        const size_t at = line.find("MySQL Enterprise Backup");
        // The loop goes on after a match so that the remaining output still reaches the log; later
        // matches do not replace the first.
        if (version >= 0 || at == std::string::npos)
            continue;
        // The search starts at the product name, so digits earlier in the line, for example in a
        // path, are not taken. atoi stops at the first non-digit: "12.3" gives 12.
        const size_t digit = line.find_first_of("0123456789", at);
        if (digit != std::string::npos)
            version = atoi(line.c_str() + digit);
    }
    return version;
}

}  // namespace

// Runs "mysqlbackup --version" and returns the major version, or -1 on failure. No errinfo reaches
// the caller, so an error from the path builder is logged and freed here.
int get_meb_major_version(mysql_rc_ctx *ctx)
{
    mysql_rc_cmd cmd;
    if (errinfo *e = mysql_rc_setup_path_to_meb(ctx, "mysqlbackup", cmd)) {
        tqv_logger_errinfo_msg(ctx->logger, e);
        err_free(e);
        return -1;
    }
    // Points into cmd[0], so cmd must not be changed while exec is in use, which is up to the last
    // log message.
    const char *exec = cmd[0].c_str();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    char *argv[] = {const_cast<char *>(exec), const_cast<char *>("--version"), nullptr};
    // Standard output and standard error share the pipe, so the version text is found on whichever
    // stream it is printed.
    int stdmap[3] = {fileno(stdin), fds[1], fds[1]};
    const pid_t pid = spawn(SPAWN_STATUS_PIPE, argv, nullptr, 0, stdmap, nullptr);
    // The parent has to drop its write end; otherwise read would not see end of file after the
    // child exits, and the loop would run until the deadline.
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        tqv_logger_msg(ctx->logger, "Unable to start the command '%s'.\n", exec);
        return -1;
    }
    // Holds the child's pid while the probe is running and goes back to -1 once the wait is over.
    ctx->child_pid = pid;
    std::string output;
    const int64_t deadline = qj_monotonic_us() + VersionProbeUs;
    for (;;) {
        const int64_t left_ms = (deadline - qj_monotonic_us()) / 1000;
        // Less than one millisecond left rounds down to 0 and ends the reading, as does a signal.
        if (left_ms <= 0 || mysql_rc_signalled())
            break;
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most one second at a time, so a signal is noticed soon: with 45000 ms left it
        // polls for 1000, with 250 left for 250. A timeout or an interrupted poll returns to the
        // checks above.
        if (poll(&p, 1, static_cast<int>(left_ms < 1000 ? left_ms : 1000)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        // End of file and a read error both end the loop; the output collected so far is still
        // searched.
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    pid_t got = 0;
    // WNOHANG returns 0 while the child is running, so this polls every 10 ms until it exits, the
    // same deadline passes or a signal arrives.
    while ((got = waitchild(pid, &status, WNOHANG)) == 0 && qj_monotonic_us() < deadline &&
           !mysql_rc_signalled())
        qj_sleep_ms(10);
    // A child still running at this point is killed, and the blocking wait then reaps it so that
    // no zombie remains.
    if (got != pid) {
        kill(pid, SIGKILL);
        waitchild(pid, &status, 0);
    }
    ctx->child_pid = -1;
    // The result depends on the text alone: the exit status is not consulted, and output cut off
    // by the deadline can still yield a version.
    const int version = version_of(ctx, output);
    if (version < 0)
        tqv_logger_msg(ctx->logger, "Unable to determine the '%s' version.\n", exec);
    else
        tqv_logger_msg(ctx->logger, "Found the '%s' version is '%d'.\n", exec, version);
    return version;
}

// The MySQL run's parameters: copying, validators, derived paths, the SBT library's configuration file.
#include "backup/mysql/mysqlsv_options.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "liblocal/fs/qjshared.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_dedup_check.h"
#include "module/util/tqv_file.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

// Turns the parameter list of one MySQL backup run into a checked options record and writes the
// outcome to a configuration file. parms_to_options copies the raw values, then validate_options
// runs a table of validators that both check fields and rewrite them, deriving paths, names and
// work directories. update_incremental has to follow, since it relies on the level being
// normalised, and dump_qvr_cfg_file needs the file path a validator made up. The steps share the
// options record, and some derived values also go back to the parameter list.
// mysql_options_free_fields releases what the record owns.
volatile sig_atomic_t mysql_abort_flag = 0;

namespace {

// Passed as the second argument of every msg_create call here; the first argument is what tells
// the errors apart.
constexpr int Code = 53000;
// Seven characters that every backup name starts with once validated; a name consisting of nothing
// else is rejected.
constexpr char Prefix[] = "MYSQL:/";

// Treats absent and empty alike. Several validators deliberately test the bare pointer instead,
// because there an empty value counts as given and must not trigger the search for a default.
bool present(const char *s)
{
    return s && *s;
}

// Gives the field its own copy of the value and frees the old text; an absent value just clears
// the field.
void replace(char **field, const char *value)
{
    // The copy is taken before the old text is freed, so value may point into the field being
    // replaced.
    char *copy = value ? strdup(value) : nullptr;
    free(*field);
    *field = copy;
}

// A tqv error as a ring record; the object is released.
errinfo *as_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    // The conversion has to come first, because the next call releases the object it reads from.
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// Reads into a local first, so a failed read leaves the field with its old text. On success the
// field takes over the returned text, which is why it is freed here later and not copied.
tqv_error_t get_text(mysql_options_t *o, const char *name, char **field)
{
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(o->parms, name, &text))
        return e;
    free(*field);
    *field = text;
    return nullptr;
}

// The list delivers switches as 32-bit integers, so the value goes through an int32_t and any
// non-zero number becomes true; passing the bool's address directly would select the wrong type.
tqv_error_t get_bool(mysql_options_t *o, const char *name, bool *field)
{
    int32_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(o->parms, name, &value))
        return e;
    *field = value != 0;
    return nullptr;
}

// Same scheme as get_text: the old list is freed only after the read succeeded, and the record
// owns the new one.
tqv_error_t get_list(mysql_options_t *o, const char *name, val **field)
{
    val *list = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(o->parms, name, &list))
        return e;
    vallist_free(*field);
    *field = list;
    return nullptr;
}

// "<dir>/<part>_<time>_<pid><suffix>": the pid keeps two runs of one
// second apart.
std::string run_path(const char *dir, const char *part, const char *suffix)
{
    // For example, directory "/tmp", part "mysql" and suffix ".cfg" at time 1700000000 in process
    // 4242 give "/tmp/mysql_1700000000_4242.cfg". Two calls with equal arguments in different
    // seconds give different paths, so callers store the result instead of computing it again.
    return std::string(dir) + "/" + part + "_" + std::to_string(qj_time(nullptr)) + "_" +
           std::to_string(getpid()) + suffix;
}

// Returns a string by value because the path object it is taken from dies when the function
// returns.
std::string tmpdir()
{
    const qj_shared_path t = find_qvrapps_tmpdir();
    return t.empty() ? "/tmp" : t.shown();
}

// Writes a derived value back to the parameter list, so that readers of the list see the same
// value as the record.
errinfo *set_parm(mysql_options_t *o, const char *name, const char *value)
{
    return as_errinfo(tqv_parms_list_set(o->parms, name, value));
}

void trim(char *s)
{
    if (s)
        remove_buffering_space(s);
}

// Scheduled runs only: the save set name is the given one and the backup name is derived from it.
// validate_backupname does the reverse for manual runs, so after either one both fields hold the
// same text.
errinfo *validate_ssname(mysql_options_t *o)
{
    trim(o->saveset_name);
    if (!present(o->saveset_name))
        return msg_create(92829, Code,
                          "A save set name was not specified in the '%s' client resource.",
                          ARGDESC_STRING, "QVR_SAVESET_NAME");
    // The scheduled name must already carry the prefix: "nightly" fails here, whereas
    // validate_backupname would turn it into "MYSQL:/nightly".
    if (strncmp(o->saveset_name, Prefix, strlen(Prefix)) != 0)
        return msg_create(92025, Code,
                          "The specified save set name is invalid. The save set name must "
                          "contain '%s'.\n",
                          ARGDESC_STRING, Prefix);
    errinfo *err = nullptr;
    // The prefix test above also lets the bare "MYSQL:/" through, so the missing name after it
    // needs a check of its own.
    if (strcmp(o->saveset_name, Prefix) == 0)
        err = msg_create(173371, Code,
                         "The specified save set name is invalid. The save set name must "
                         "contain the prefix '%s' and a backup name.",
                         ARGDESC_STRING, Prefix);
    replace(&o->backup_name, o->saveset_name);
    if (errinfo *set = set_parm(o, "MYSQL_BACKUP_NAME", o->backup_name))
        err = set;
    return err;
}

// Manual runs only: the backup name is the given one and the save set name follows from it. The
// prefix is optional in the parameter and added when missing.
errinfo *validate_backupname(mysql_options_t *o)
{
    trim(o->backup_name);
    if (!present(o->backup_name))
        return msg_create(173372, Code,
                          "The '%s' parameter setting was not specified. The '%s' parameter "
                          "setting is required for a manual backup.",
                          ARGDESC_STRING, "MYSQL_BACKUP_NAME", ARGDESC_STRING, "MYSQL_BACKUP_NAME");
    // "nightly" becomes "MYSQL:/nightly", while "MYSQL:/nightly" stays as it is. The joined string
    // is a temporary that lives until replace has copied it.
    if (strncmp(o->backup_name, Prefix, strlen(Prefix)) != 0)
        replace(&o->backup_name, (std::string(Prefix) + o->backup_name).c_str());
    errinfo *err = nullptr;
    // Reached when the parameter was the prefix alone; an empty parameter was already turned away
    // above.
    if (strcmp(o->backup_name, Prefix) == 0)
        err = msg_create(173373, Code,
                         "The '%s' parameter setting is invalid. The '%s' parameter setting "
                         "must contain the prefix '%s' and a backup name.",
                         ARGDESC_STRING, "MYSQL_BACKUP_NAME", ARGDESC_STRING, "MYSQL_BACKUP_NAME",
                         ARGDESC_STRING, Prefix);
    replace(&o->saveset_name, o->backup_name);
    return err;
}

// Both scripts are optional: an absent or empty name passes. The value goes to stat as it stands,
// so it has to be a plain path; with arguments appended, the whole text would be looked up as one
// file name.
errinfo *validate_prepostcmds(mysql_options_t *o)
{
    struct stat st {};
    if (present(o->precmd) && stat(o->precmd, &st) != 0)
        return msg_create(92830, Code,
                          "Could not find the preprocessing script, '%s', that is specified by "
                          "the '%s' parameter.\n",
                          ARGDESC_STRING, o->precmd, ARGDESC_STRING, "PRECMD");
    if (present(o->postcmd) && stat(o->postcmd, &st) != 0)
        return msg_create(92831, Code,
                          "Could not find the postprocessing script, '%s', that is specified by "
                          "the '%s' parameter.\n",
                          ARGDESC_STRING, o->postcmd, ARGDESC_STRING, "POSTCMD");
    return nullptr;
}

// Accepts 0 to 10 and folds the range to the three levels the rest of the run knows: 0, 1 and 10.
errinfo *validate_backup_level(mysql_options_t *o)
{
    if (o->level < 0 || o->level > 10)
        return msg_create(92028, Code, "The specified backup level, %d, is invalid.\n", ARGDESC_INT,
                          std::to_string(o->level).c_str());
    // Levels 2 to 9 all become 1, so a configured level 5 runs as a cumulative incremental.
    // update_incremental compares with exactly 1 and would miss the others without this step.
    if (o->level >= 2 && o->level <= 9)
        o->level = 1;
    return nullptr;
}

errinfo *validate_dedup(mysql_options_t *o)
{
    // The check works on the parameter list itself, not on the copy in dedup_backup.
    return as_errinfo(checkDedupSettings(0, KRIX_APP_MYSQL, o->logger, o->parms));
}

// Diagnostic only: logs each hop from libmysqlclient.so to the real file, which shows the library
// version in use. It reports no error, and it expects lib_path to end in a slash because the file
// name is appended directly.
void log_link_chain(mysql_options_t *o)
{
    std::string name = std::string(o->lib_path) + "libmysqlclient.so";
    // A loop of links ends at the bound instead of spinning.
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        // readlink does not terminate the text, so one byte is kept back for the terminator
        // written below.
        ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
        // The normal way out: readlink fails on a file that is not a symbolic link, which means
        // the chain has reached its end.
        if (n < 0)
            return;
        target[n] = '\0';
        tqv_logger_msg_level(o->logger, 5, "The '%s' is linked to '%s'.", name.c_str(), target);
        // A relative target is resolved against the directory of the link, not the working
        // directory. From "/usr/lib64/libmysqlclient.so", the target "libmysqlclient.so.21" gives
        // "/usr/lib64/libmysqlclient.so.21"; an absolute target replaces the whole name.
        name = target[0] == '/' ? std::string(target)
                                : name.substr(0, name.rfind('/') + 1) + target;
    }
}

// Starts the list when there is none yet, so callers can begin with an absent list and add
// directories in search order.
void vallist_add_tail_or_first(val **list, const char *text)
{
    if (*list)
        vallist_add_tail(*list, text);
    else
        *list = val_new(text);
}

// Without a configured path the library is searched for; with one, the path is only given its
// trailing slash. An empty path counts as configured, so it skips the search and fails the stat
// below.
errinfo *validate_mysql_lib_path(mysql_options_t *o)
{
    if (!o->lib_path) {
        val *dirs = nullptr;
        char *mes = find_krix_mes_dir();
        // The product's own directory is optional, but when found it is listed ahead of the system
        // directory.
        if (present(mes))
            vallist_add_tail_or_first(&dirs, mes);
        free(mes);
        vallist_add_tail_or_first(&dirs, qj_syspath("/usr/lib64/").c_str());
        tqv_get_lib_dir(o->logger, "libmysqlclient.so", dirs, &o->lib_path);
        vallist_free(dirs);
    } else if (*o->lib_path && o->lib_path[strlen(o->lib_path) - 1] != '/') {
        // "/opt/mysql/lib" becomes "/opt/mysql/lib/", so that log_link_chain can append the file
        // name directly.
        replace(&o->lib_path, (std::string(o->lib_path) + "/").c_str());
    }
    struct stat st {};
    // lib_path is still absent here if the search found nothing, so the pointer is tested before
    // stat and replaced by an empty text in the message.
    if (!o->lib_path || stat(o->lib_path, &st) != 0)
        return msg_create(92834, Code, "Could not find the library '%s'.\n", ARGDESC_STRING,
                          o->lib_path ? o->lib_path : "");
    tqv_logger_msg_level(o->logger, 5, "The '%s' library is under '%s' directory.\n",
                         "libmysqlclient.so", o->lib_path);
    log_link_chain(o);
    return nullptr;
}

// Only makes up the path and announces it in the parameter list; dump_qvr_cfg_file creates the
// file under this name later.
errinfo *validate_cfg_file(mysql_options_t *o)
{
    replace(&o->config_file, run_path(tmpdir().c_str(), "mysql", ".cfg").c_str());
    return set_parm(o, "QVR_CONFIG_FILE", o->config_file);
}

// Only reserves the name; nothing is created here. update_parms later publishes it as
// MYSQL_TMP_CNF.
errinfo *validate_defaults_file(mysql_options_t *o)
{
    replace(&o->defaults_file, run_path(tmpdir().c_str(), "KRIX", ".cnf").c_str());
    return nullptr;
}

// Looks for an installation directory under /opt/mysql and sets meb_path to its bin directory.
// Finding none is not an error here: meb_path stays absent and the caller reports it. Only an
// unreadable directory returns an error.
errinfo *find_meb_dir(mysql_options_t *o)
{
    replace(&o->meb_path, nullptr);
    const std::string top = qj_syspath("/opt/mysql/");
    DIR *dir = opendir(top.c_str());
    if (!dir)
        return msg_create(92033, Code, "Could not read the directory %s", ARGDESC_STRING,
                          top.c_str());
    while (dirent *entry = readdir(dir)) {
        // Takes the first entry whose name contains "meb-", such as "meb-8.0", giving
        // ".../meb-8.0/bin". readdir returns entries in no particular order, so with several
        // installations the newest is not necessarily chosen; setting MYSQL_MEB_PATH decides it.
        if (strstr(entry->d_name, "meb-")) {
            replace(&o->meb_path, (top + entry->d_name + "/bin").c_str());
            break;
        }
    }
    closedir(dir);
    return nullptr;
}

// Settles the full path of the mysqlbackup command. An absent MYSQL_MEB_PATH starts a search, a
// given one is taken as it is, and an empty one does neither and ends in the last error below.
errinfo *validate_validate_meb_dir_cmd(mysql_options_t *o)
{
    if (!o->meb_path) {
        msg_print(92030, 50000, 0,
                  "Parameter '%s' is not specified. Attempting to determine an appropriate value "
                  "for '%s'.\n",
                  ARGDESC_STRING, "MYSQL_MEB_PATH", ARGDESC_STRING, "MYSQL_MEB_PATH");
        if (errinfo *err = find_meb_dir(o))
            return err;
    }
    // Still absent after an unsuccessful search, in which case control falls through to the
    // message asking for the parameter.
    if (present(o->meb_path)) {
        std::string candidate = std::string(o->meb_path) + "/mysqlbackup";
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0)
            return msg_create(92032, Code,
                              "Could not find the specified mysqlbackup command, '%s'.\n",
                              ARGDESC_STRING, candidate.c_str());
        replace(&o->mysqlbackup_cmd, candidate.c_str());
        return nullptr;
    }
    return msg_create(92031, Code,
                      "Could not determine the location of '%s'. Set '%s' in the Krix MySQL "
                      "backup configuration file.",
                      ARGDESC_STRING, "mysqlbackup", ARGDESC_STRING, "MYSQL_MEB_PATH");
}

errinfo *validate_mysql_cfg_file(mysql_options_t *o)
{
    if (!present(o->cnf_file))
        return msg_create(92034, Code,
                          "The '%s' parameter is not specified. Specify the '%s' parameter value "
                          "in the Krix MySQL backup configuration file.",
                          ARGDESC_STRING, "MYSQL_CFG_FILE", ARGDESC_STRING, "MYSQL_CFG_FILE");
    if (qj_access(o->cnf_file, F_OK) != 0)
        return msg_create(100629, Code,
                          "The file '%s' specified through the '%s' parameter does not exist.",
                          ARGDESC_STRING, o->cnf_file, ARGDESC_STRING, "MYSQL_CFG_FILE");
    return nullptr;
}

// Falls back to the library installed with the product when no path is configured. A configured
// path that does not exist is an error and never replaced by the default.
errinfo *validate_sbt_lib_path(mysql_options_t *o)
{
    if (!o->sbt_lib_path) {
        char *path = get_krix_lib_pathname("libkrixmeb.so");
        replace(&o->sbt_lib_path, path);
        // replace made its own copy, so the path returned by the lookup is freed here.
        free(path);
    }
    struct stat st {};
    if (!o->sbt_lib_path || stat(o->sbt_lib_path, &st) != 0)
        return msg_create(92035, Code, "Could not find libkrixmeb library file, '%s'.\n",
                          ARGDESC_STRING, o->sbt_lib_path ? o->sbt_lib_path : "");
    return nullptr;
}

// An absent data directory is allowed, since the MySQL configuration file then supplies it; one
// that is given must exist.
errinfo *validate_datadir(mysql_options_t *o)
{
    if (!o->datadir) {
        tqv_logger_msg(o->logger,
                       "%s not set.  Defering to %s setting in the MySQL configuation file (%s)\n",
                       "MYSQL_DATADIR", "datadir", o->cnf_file ? o->cnf_file : "");
        return nullptr;
    }
    struct stat st {};
    if (stat(o->datadir, &st) != 0)
        return msg_create(92036, Code, "Could not find the MySQL parameter %s, '%s'.\n",
                          ARGDESC_STRING, "MYSQL_DATADIR", ARGDESC_STRING, o->datadir);
    return nullptr;
}

// The run's work directory in the directory the parameter named: made with
// its parents; `fresh` removes what a crashed run left at that path first.
bool make_named_work_dir(const std::string &path, bool fresh, errinfo **err)
{
    if (fresh && (*err = qj_remove_path(path.c_str())))
        return false;
    // Mode 01755 lets other users read the directory but not write to it, and sets the sticky bit.
    return qj_mkdirpath(path.c_str(), 01755) == 1;
}

// The run's work directory in the shared temporary directory: what a crashed
// run of this user left goes; what another user put under the name stays as
// it was and costs only the name. *path gets the directory made.
bool make_shared_work_dir(const char *part, bool fresh, std::string *path, errinfo **err)
{
    // Computed once and stored, because the name contains the current second: the existence check,
    // the removal and the creation must all mean the same path.
    const std::string wanted = run_path(tmpdir().c_str(), part, "");
    if (fresh && qj_shared_exists(wanted.c_str(), QJ_SHARED_DIRECTORY | QJ_SHARED_OWN) == 0 &&
        (*err = qj_remove_path(wanted.c_str())))
        return false;
    *path = wanted;
    // The shared parent has to be in place before the run's directory can be made in it. *path was
    // set beforehand so that a failure message can name the directory, and it changes if another
    // name had to be used.
    return qj_shared_dir(tmpdir().c_str(), 01755, QJ_SHARED_PARENTS, nullptr) == 0 &&
           qj_shared_dir_beside(wanted.c_str(), 01755, nullptr, path) == 0;
}

// The run's own work directory under the given one (or the temporary
// directory); `fresh` removes what a crashed run left at that path first.
errinfo *make_work_dir(mysql_options_t *o, char **field, const char *parm, const char *part,
                       bool fresh, int create_msg, const char *create_text)
{
    // A configured base directory must already exist and be readable and writable. Checking it
    // first gives a precise error where creating the path with its parents would silently make a
    // mistyped directory.
    if (present(*field))
        if (errinfo *err = check_dir(*field, parm))
            return err;
    std::string path;
    errinfo *removed = nullptr;
    // path is assigned inside the call, so it holds the attempted name even when creation fails
    // and the message below can show it.
    const bool made = present(*field)
                          ? make_named_work_dir(path = run_path(*field, part, ""), fresh, &removed)
                          : make_shared_work_dir(part, fresh, &path, &removed);
    // A failed removal also makes the helper return false, so its own record is returned before
    // the general creation error is considered.
    if (removed)
        return removed;
    if (!made)
        return msg_create(create_msg, Code, create_text, ARGDESC_STRING, path.c_str());
    // From here on the field names the run's own directory instead of the configured base:
    // "/backup" becomes "/backup/MYSQL_BACKUP_DIR_1700000000_4242". Calling this twice for one
    // field would therefore nest a second directory in the first.
    replace(field, path.c_str());
    if (errinfo *err = set_parm(o, parm, path.c_str()))
        return err;
    // Set only once a directory was really made and recorded, because it marks the work
    // directories as the run's own to remove.
    o->remove_dirs = true;
    return nullptr;
}

errinfo *validate_backupdir(mysql_options_t *o)
{
    if (errinfo *err = make_work_dir(o, &o->backup_dir, "MYSQL_BACKUP_DIR", "MYSQL_BACKUP_DIR",
                                     true, 92011, "Could not create the directory '%s'.\n"))
        return err;
    struct stat st {};
    if (stat(o->backup_dir, &st) != 0)
        return msg_create(92037, Code, "Could not find the directory '%s'.\n", ARGDESC_STRING,
                          o->backup_dir);
    return nullptr;
}

// Runs for every level but 0. The part name differs from that of the backup directory, so both
// parameters may name the same base without the two directories colliding.
errinfo *validate_incrdir(mysql_options_t *o)
{
    if (errinfo *err = make_work_dir(o, &o->incr_dir, "MYSQL_INCR_DIR",
                                     "MYSQL_INCREMENTAL_BACKUP_DIR", false, 92038,
                                     "Could not create the directory '%s'\n"))
        return err;
    struct stat st {};
    if (stat(o->incr_dir, &st) != 0)
        return msg_create(90803, Code, "Could not stat '%s'.\n", ARGDESC_STRING, o->incr_dir);
    return nullptr;
}

errinfo *incorrect_value(const char *value, const char *parm)
{
    return msg_create(93214, Code,
                      "The value '%s' specified for parameter '%s' is incorrect. Refer to Krix "
                      "Administration Guide for correct values.\n",
                      ARGDESC_STRING, value, ARGDESC_STRING, parm);
}

// Accepts the underscore and the hyphen spelling in any letter case; an absent text is not a
// match.
bool is_redo_log_only(const char *s)
{
    return s && (strcasecmp(s, "redo_log_only") == 0 || strcasecmp(s, "redo-log-only") == 0);
}

errinfo *validate_incr_options(mysql_options_t *o)
{
    if (present(o->incr_options) && !is_redo_log_only(o->incr_options))
        return incorrect_value(o->incr_options, "MYSQL_INCR_OPTIONS");
    return nullptr;
}

// An absent or empty value leaves the setting off. A known word, in any letter case, also turns on
// only_innodb, which makes update_parms report the scope as partial.
errinfo *validate_only_innodb_options(mysql_options_t *o)
{
    if (!present(o->only_innodb_options))
        return nullptr;
    for (const char *known : {"no_frm", "with_frm_all", "with_frm_related"})
        if (strcasecmp(o->only_innodb_options, known) == 0) {
            o->only_innodb = true;
            return nullptr;
        }
    return incorrect_value(o->only_innodb_options, "MYSQL_ONLY_INNODB_OPTIONS");
}

// Moves the compression settings out of the free-form mysqlbackup options into their own fields.
// The dedicated MYSQL_COMPRESS parameter has priority: when it is on, the options are not parsed
// at all.
void process_meb_opt_compress(mysql_options_t *o)
{
    if (o->compress) {
        tqv_logger_msg(o->logger, "%s already set to %s.  Skipping parsing of %s.",
                       "MYSQL_COMPRESS", o->compress_level ? o->compress_level : "",
                       "MYSQL_MEB_OPTIONS");
        return;
    }
    // A compress_level without a separate "compress" element is left in the list, as the level is
    // only looked up after that element was found.
    if (!vallist_find_exact(o->meb_options, "compress"))
        return;
    o->compress = true;
    vallist_delete(&o->meb_options, "compress");
    if (val *level = vallist_search_substr(o->meb_options, "compress_level")) {
        const char *at = strstr(level->text, "compress_level") + strlen("compress_level");
        // Steps over the separator after the key, so "compress_level=5" yields "5"; a bare
        // "compress_level" is already at its end and yields an empty level. The copy must be made
        // before the element is deleted below, since the pointer refers to its text.
        replace(&o->compress_level, *at ? at + 1 : at);
        vallist_strstart_delete(&o->meb_options, "compress_level");
    }
}

// The value of the first element naming `key`; an element without "=" is
// left in the list for mysqlbackup to judge.
void process_meb_opt_named(mysql_options_t *o, char **field, const char *parm, const char *key)
{
    val *element = vallist_search_substr(o->meb_options, key);
    if (!element)
        return;
    // The dedicated parameter wins over the same setting among the options, and the conflict is
    // both logged and shown to the user.
    if (present(*field)) {
        tqv_logger_msg(o->logger, "%s already set to %s.  Skipping parsing of %s.", parm, *field,
                       "MYSQL_MEB_OPTIONS");
        msg_print(99913, 52000, 0,
                  "%s is already set to '%s'. The '%s' setting in %s is ignored.\n", ARGDESC_STRING,
                  parm, ARGDESC_STRING, *field, ARGDESC_STRING, key, ARGDESC_STRING,
                  "MYSQL_MEB_OPTIONS");
        return;
    }
    const char *eq = strchr(element->text, '=');
    if (!eq)
        return;
    std::string value = eq + 1;
    // With key "databases", the element "databases= sales" stores " sales", which the trim below
    // reduces to "sales". Only the first equals sign separates, so later ones stay part of the
    // value.
    replace(field, value.c_str());
    trim(*field);
    vallist_strstart_delete(&o->meb_options, key);
}

// Runs last, when the dedicated parameters have been read and can take priority over the options.
errinfo *validate_meb_options(mysql_options_t *o)
{
    process_meb_opt_compress(o);
    process_meb_opt_named(o, &o->databases, "MYSQL_DATABASES", "databases");
    process_meb_opt_named(o, &o->include, "MYSQL_INCLUDE", "include");
    // The log settings were checked earlier, but the options may just have filled databases or
    // include and turned the run into a partial backup, which excludes log backups. Repeating the
    // check is harmless because it only ever sets flags.
    return validate_log_settings(o);
}

// One table row: the check and the condition under which it runs. Plain function pointers suffice
// because the lambdas in the table capture nothing.
struct Validator {
    errinfo *(*run)(mysql_options_t *);
    bool (*applies)(const mysql_options_t *);
};

bool always(const mysql_options_t *)
{
    return true;
}

// Order matters. validate_backup_level has to precede the rows that depend on the level, and
// validate_meb_options comes last because it compares the options with fields filled from
// dedicated parameters. The work directories are made late, after the cheaper checks had their
// chance to stop the run. Exactly one of validate_ssname and validate_backupname applies,
// depending on scheduled.
const Validator Validators[] = {
    {validate_ssname, [](const mysql_options_t *o) { return o->scheduled != 0; }},
    {validate_prepostcmds, always},
    {validate_backup_level, always},
    {validate_dedup, always},
    {validate_log_settings, always},
    {validate_mysql_lib_path, always},
    {validate_cfg_file, always},
    {validate_defaults_file, always},
    {validate_validate_meb_dir_cmd, always},
    {validate_mysql_cfg_file, always},
    {validate_sbt_lib_path, always},
    {validate_datadir, always},
    {validate_backupdir, always},
    {validate_incrdir, [](const mysql_options_t *o) { return o->level != 0; }},
    {validate_backupname, [](const mysql_options_t *o) { return o->scheduled == 0; }},
    {validate_incr_options, always},
    {validate_only_innodb_options, always},
    {validate_meb_options, [](const mysql_options_t *o) { return o->meb_options != nullptr; }},
};

// An absent value leaves the attribute list untouched, so an entry already there under that name
// stays as it is.
void set_attr(attr **attrs, const char *name, const char *value)
{
    if (value)
        attrlist_set(attrs, name, value);
}

}  // namespace

// Copies without judging; checks belong to validate_options. Once a read fails, the remaining
// reads are skipped and the fields after it keep their previous values. The password is not among
// the parameters copied, so it must be set elsewhere before check_credentials.
errinfo *parms_to_options(mysql_options_t *o)
{
    static const char fn[] = "parms_to_options";
    tqv_logger_entry_msg(o->logger, fn);
    tqv_error_t err = nullptr;
    // The three helpers share err and do nothing once it is set, which lets the reads below stand
    // as a plain list without a test after each.
    auto text = [&](const char *name, char **field) {
        if (!err)
            err = get_text(o, name, field);
    };
    auto flag = [&](const char *name, bool *field) {
        if (!err)
            err = get_bool(o, name, field);
    };
    auto list = [&](const char *name, val **field) {
        if (!err)
            err = get_list(o, name, field);
    };
    text("QVR_CLIENT", &o->client);
    text("QVR_SERVER", &o->server);
    text("QVR_GROUP", &o->group);
    // Read only for scheduled runs; a manual run gets its save set name from MYSQL_BACKUP_NAME in
    // validate_backupname.
    if (o->scheduled)
        text("QVR_SAVESET_NAME", &o->saveset_name);
    text("PRECMD", &o->precmd);
    text("POSTCMD", &o->postcmd);
    // Zero means a full backup, so that is the level left when an earlier error skips the read.
    o->level = 0;
    if (!err)
        err = tqv_parms_list_get(o->parms, "QVR_BACKUP_LEVEL", &o->level);
    flag("QVR_DPRINTF", &o->dprintf);
    flag("QVR_DEDUP_BACKUP", &o->dedup_backup);
    text("QVR_DIRECT_ACCESS", &o->direct_access);
    text("QVR_DATA_VOLUME_POOL", &o->data_pool);
    text("QVR_LOG_VOLUME_POOL", &o->log_pool);
    list("MYSQL_LOG_OPTIONS", &o->log_options);
    flag("QVR_DR_BACKUP_INFO", &o->dr_backup_info);
    text("QVR_DR_FILE_LIST", &o->dr_file_list);
    if (!err) {
        // The list is read with a 64-bit variable while the record keeps 32 bits, hence the detour
        // through a local.
        int64_t jobid = 0;
        err = tqv_parms_list_get(o->parms, "QVR_PARENT_JOBID", &jobid);
        o->parent_jobid = static_cast<uint32_t>(jobid);
    }
    if (!err)
        err = tqv_parms_list_get(o->parms, "QVR_SAVESET_BROWSE", &o->browse_time);
    if (!err)
        err = tqv_parms_list_get(o->parms, "QVR_SAVESET_RETENTION", &o->retention_time);
    text("MYSQL_MEB_PATH", &o->meb_path);
    text("MYSQL_LIB_PATH", &o->lib_path);
    text("MYSQL_CFG_FILE", &o->cnf_file);
    text("MYSQL_SBT_LIB_PATH", &o->sbt_lib_path);
    text("MYSQL_DATADIR", &o->datadir);
    text("MYSQL_BACKUP_DIR", &o->backup_dir);
    text("MYSQL_BACKUP_NAME", &o->backup_name);
    text("MYSQL_INCR_DIR", &o->incr_dir);
    text("MYSQL_USER", &o->user);
    text("MYSQL_DATABASES", &o->databases);
    text("MYSQL_INCLUDE", &o->include);
    text("MYSQL_INCR_OPTIONS", &o->incr_options);
    text("MYSQL_ONLY_INNODB_OPTIONS", &o->only_innodb_options);
    flag("MYSQL_COMPRESS", &o->compress);
    text("MYSQL_COMPRESS_LEVEL", &o->compress_level);
    text("MYSQL_PORT", &o->port);
    list("MYSQL_MEB_OPTIONS", &o->meb_options);
    errinfo *e = as_errinfo(err);
    tqv_logger_exit_msg_errinfo(o->logger, fn, e);
    return e;
}

errinfo *validate_options(mysql_options_t *o)
{
    static const char fn[] = "validate_options";
    tqv_logger_entry_msg(o->logger, fn);
    // The validators write derived values back to the list, which is why they run between the two
    // mode changes.
    errinfo *err = as_errinfo(tqv_parms_list_set_mode(o->parms, 0));
    for (const Validator &v : Validators) {
        if (err)
            break;
        if (v.applies(o))
            err = v.run(o);
    }
    // The mode is restored even when a validator failed, and a failure to restore is reported only
    // if there is no earlier error to hide.
    if (errinfo *mode = as_errinfo(tqv_parms_list_set_mode(o->parms, 1)); mode && !err)
        err = mode;
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

// An unknown option is logged and skipped, not rejected. Called a second time by
// validate_meb_options once databases and include may have been filled from the mysqlbackup
// options.
errinfo *validate_log_settings(mysql_options_t *o)
{
    for (const val *v = o->log_options; v; v = v->next) {
        if (strcmp(v->text, "INCLUDE_LOGS") == 0)
            o->include_logs = true;
        else if (strcmp(v->text, "LOGS_ONLY_BACKUP") == 0)
            o->logs_only = true;
        else if (strcmp(v->text, "PURGE_LOGS") == 0)
            o->purge_after_save = true;
        else
            tqv_logger_msg(o->logger, "Unrecognized log option '%s'.\n", v->text);
    }
    if (o->include_logs && o->logs_only)
        return msg_create(92029, Code,
                          "The log settings are invalid. Both '%s' and '%s' cannot be set at the "
                          "same time.",
                          ARGDESC_STRING, "INCLUDE_LOGS", ARGDESC_STRING, "LOGS_ONLY_BACKUP");
    // Binary logs belong to the whole instance, so both log modes are refused when the backup is
    // limited to some databases or tables.
    bool partial = o->databases || o->include;
    if (o->logs_only && partial)
        return msg_create(92832, Code,
                          "A log only backup was specified with the '%s' setting. This setting is "
                          "not supported with the '%s' or '%s' setting set for a partial MySQL "
                          "backup.\n",
                          ARGDESC_STRING, "LOGS_ONLY_BACKUP", ARGDESC_STRING, "MYSQL_DATABASES",
                          ARGDESC_STRING, "MYSQL_INCLUDE");
    if (o->include_logs && partial)
        return msg_create(92833, Code,
                          "The inclusion of logs with a whole instance backup was specified with "
                          "the '%s' setting. This setting is not supported with the '%s' or '%s' "
                          "setting set for a partial MySQL backup.\n",
                          ARGDESC_STRING, "INCLUDE_LOGS", ARGDESC_STRING, "MYSQL_DATABASES",
                          ARGDESC_STRING, "MYSQL_INCLUDE");
    return nullptr;
}

// The order keeps the messages exact: a missing path, something that is not a directory, and
// missing permissions are told apart by the first test that fails.
errinfo *check_dir(const char *path, const char *name)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return msg_create(97050, Code, "Could not find directory '%s' specified by %s.\n",
                          ARGDESC_STRING, path, ARGDESC_STRING, name);
    if (!S_ISDIR(st.st_mode))
        return msg_create(93068, Code,
                          "The '%s' parameter setting is not a directory, '%s'. Set the parameter "
                          "value to a directory.\n",
                          ARGDESC_STRING, name, ARGDESC_STRING, path);
    if (qj_access(path, R_OK | W_OK) != 0)
        return msg_create(97051, Code, "You do not have read/write permissions to '%s'.\n",
                          ARGDESC_STRING, path);
    return nullptr;
}

void warn_redo_only_with_cumulative(mysql_options_t *o)
{
    errinfo *warning = msg_create(
        101509, Code,
        "Redo log only incremental backup cannot be specified with cumulative incremental "
        "backup.\nContinuing with cumulative incremental backup and redo log only incremental "
        "backup is ignored.\n");
    tqv_logger_errinfo_msg_level(o->logger, 3, warning);
    tqv_report_warning_to_jobsdb(warning, 2, "krixsave");
    // The record is only used for the two reports above and is not returned, so it is released
    // here.
    err_free(warning);
}

// Needs the normalised level from validate_backup_level. At level 1 the option is dropped with a
// warning to the job, at level 0 with a log line only, and at level 10 it stays in force.
void update_incremental(mysql_options_t *o)
{
    if (!is_redo_log_only(o->incr_options))
        return;
    if (o->level == 1) {
        warn_redo_only_with_cumulative(o);
        replace(&o->incr_options, nullptr);
    } else if (o->level == 0) {
        tqv_logger_msg(o->logger,
                       "incremental_with_redo_log_only is ignored in the case of a full backup.");
        replace(&o->incr_options, nullptr);
    }
}

// Applied on top of attributes converted from the parameter list, so what the validators derived
// replaces what was configured, such as the run's own directory instead of its base.
void update_parms(mysql_options_t *o, attr **attrs)
{
    attrlist_set(attrs, "QVR_BACKUP_LEVEL", leveltoname(o->level));
    set_attr(attrs, "MYSQL_MEB_PATH", o->meb_path);
    set_attr(attrs, "MYSQL_CFG_FILE", o->cnf_file);
    set_attr(attrs, "MYSQL_DATADIR", o->datadir);
    set_attr(attrs, "MYSQL_BACKUP_DIR", o->backup_dir);
    set_attr(attrs, "MYSQL_BACKUP_NAME", o->backup_name);
    set_attr(attrs, "MYSQL_INCR_DIR", o->incr_dir);
    set_attr(attrs, "MYSQL_DATABASES", o->databases);
    set_attr(attrs, "MYSQL_INCLUDE", o->include);
    set_attr(attrs, "MYSQL_INCR_OPTIONS", o->incr_options);
    set_attr(attrs, "MYSQL_TMP_CNF", o->defaults_file);
    // Zero stands for no parent job and is not written.
    if (o->parent_jobid)
        attrlist_set(attrs, "QVR_PARENT_JOBID", std::to_string(o->parent_jobid).c_str());
    set_attr(attrs, "MYSQL_BASEDIR", o->basedir);
    set_attr(attrs, "MYSQL_PORT", o->port);
    set_attr(attrs, "MYSQL_LOG_BIN", o->log_bin);
    set_attr(attrs, "MYSQL_MAX_BINLOG_SIZE", o->max_binlog_size);
    attrlist_set(attrs, "MYSQL_ONLY_INNODB", o->only_innodb ? "TRUE" : "FALSE");
    set_attr(attrs, "MYSQL_ONLY_INNODB_OPTIONS", o->only_innodb_options);
    attrlist_set(attrs, "MYSQL_COMPRESS", o->compress ? "TRUE" : "FALSE");
    set_attr(attrs, "MYSQL_COMPRESS_LEVEL", o->compress_level);
    attrlist_set(attrs, "MYSQL_INNODB_LOG_FILES_IN_GROUP",
                 std::to_string(o->innodb_log_files_in_group).c_str());
    set_attr(attrs, "MYSQL_INNODB_LOG_FILE_SIZE", o->innodb_log_file_size);
    // Restricting the backup to InnoDB counts as partial too, even with no database or include
    // filter. Empty filter texts do not.
    bool partial = present(o->databases) || present(o->include) || o->only_innodb;
    attrlist_set(attrs, "MYSQL_BACKUP_SCOPE", partial ? "partial" : "whole");
}

// Must run after validate_options, which makes up config_file. Any handle from an earlier call is
// closed first; the new one stays in the record until mysql_options_free_fields.
errinfo *dump_qvr_cfg_file(mysql_options_t *o)
{
    static const char fn[] = "dump_qvr_cfg_file";
    tqv_logger_entry_msg(o->logger, fn);
    krix_cfg_file_destroy(o->cfg);
    o->cfg = krix_cfg_file_create(o->logger, o->config_file);
    errinfo *err = nullptr;
    attr *attrs = nullptr;
    if (!o->cfg)
        err = msg_create(92822, Code, "Could not create the file '%s': %s\n", ARGDESC_STRING,
                         o->config_file ? o->config_file : "", ARGDESC_STRING, strerror(errno));
    if (!err)
        err = as_errinfo(tqv_parms_list_to_attrlist(o->parms, &attrs, 1));
    if (!err) {
        // The library reads the file while mysqlbackup runs; it never needs
        // the password, so none is written.
        attr_delete(&attrs, "USER_PSWD");
        // Comes after the conversion and before the write, so that the computed values override
        // the configured ones in the file.
        update_parms(o, &attrs);
        err = krix_cfg_file_write_attrlist(o->cfg, KRIX_APP_MYSQL, attrs);
    }
    // Reached on every path, including those where the list was never built and is still absent.
    attrlist_free(attrs);
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

errinfo *check_credentials(mysql_options_t *o)
{
    if (!o->user || !o->password)
        return msg_create(100225, Code,
                          "MySQL username or password was not specified. The Krix administration "
                          "guide describes how to set %s and %s in the Krix configuration file.",
                          ARGDESC_STRING, "MYSQL_USER", ARGDESC_STRING, "USER_PSWD");
    return nullptr;
}

void mysql_options_free_fields(mysql_options_t *o)
{
    // Wiped while the pointer is still valid, before the loop below frees it. explicit_bzero is
    // used because a plain memset just before a free may be optimised away.
    if (o->password)
        explicit_bzero(o->password, strlen(o->password));
    // Lists the owned texts by address so that one loop can free and clear them. A new owned text
    // field in the record has to be added here as well, or it leaks.
    char **texts[] = {&o->client,
                      &o->server,
                      &o->group,
                      &o->saveset_name,
                      &o->precmd,
                      &o->postcmd,
                      &o->direct_access,
                      &o->data_pool,
                      &o->log_pool,
                      &o->dr_file_list,
                      &o->meb_path,
                      &o->mysqlbackup_cmd,
                      &o->lib_path,
                      &o->cnf_file,
                      &o->sbt_lib_path,
                      &o->datadir,
                      &o->basedir,
                      &o->port,
                      &o->backup_dir,
                      &o->incr_dir,
                      &o->backup_name,
                      &o->user,
                      &o->password,
                      &o->databases,
                      &o->include,
                      &o->databases_list_file,
                      &o->incr_options,
                      &o->only_innodb_options,
                      &o->compress_level,
                      &o->log_bin,
                      &o->max_binlog_size,
                      &o->innodb_log_file_size,
                      &o->config_file,
                      &o->defaults_file,
                      &o->binlog_list_file,
                      &o->binlog_dir,
                      &o->binlog_basename,
                      &o->logs_saveset_name};
    for (char **t : texts)
        replace(t, nullptr);
    krix_cfg_file_destroy(o->cfg);
    o->cfg = nullptr;
    // The same holds for owned lists: a new val field must be entered here. Clearing each pointer
    // keeps a second call from freeing it again.
    for (val **l : {&o->log_options, &o->meb_options, &o->meb_output, &o->binlogs}) {
        vallist_free(*l);
        *l = nullptr;
    }
}

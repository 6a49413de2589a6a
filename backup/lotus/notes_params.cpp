// The Lotus backup record's defaults and release, and the gathering of its
// parameters from options, environment and module parameters with the checks.
#include "backup/lotus/notes_save.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjuser.h"
#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/tqv_parm.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"

// The record set up last by notes_save_init. notes_save_destroy clears it only when it still
// points to the record being destroyed.
notes_save *Notes_save = nullptr;

// Takes the link out of a node before freeing it. Nodes and names go back through free(), so
// whoever builds the list must allocate both with malloc or strdup, not new. An empty list is
// fine.
void freeSaveSetInfoList(saveSetInfo *list)
{
    while (list) {
        saveSetInfo *next = list->next;
        free(list->name);
        free(list);
        list = next;
    }
}

// Overwrites the record without releasing anything it held, so it is for a fresh record or one
// that notes_save_destroy has emptied. The logger is only borrowed; the child process list belongs
// to the record.
void notes_save_init(notes_save *record, tqv_logger_t logger)
{
    *record = notes_save{};
    record->logger = logger;
    record->childProcessList = new ChildProcessList(logger);
    Notes_save = record;
}

namespace {

// Walks to the null entry that ends the array rather than trusting numBackupPaths, then resets
// pointer and count together. build_path_array relies on this to rebuild the array for a second
// pass.
void free_path_array(notes_save *record)
{
    if (record->backupPathArray)
        for (char **p = record->backupPathArray; *p; ++p)
            free(*p);
    free(record->backupPathArray);
    record->backupPathArray = nullptr;
    record->numBackupPaths = 0;
}

}  // namespace

// Releases what the record owns and clears the pointers as it goes; a null record is accepted. The
// logger, argv and the main parameter list stay with the caller and are not released here.
void notes_save_destroy(notes_save *record)
{
    if (!record)
        return;
    // The global pointer and the exclude registration are process-wide, so they are dropped only
    // for the record that is current. This happens before the exclude list is freed.
    if (Notes_save == record) {
        toExclude(EXCLUDE_REGISTER, nullptr);
        Notes_save = nullptr;
    }
    freeExcludeList(record->excludeList);
    record->excludeList = nullptr;
    // Children still running are stopped and reaped before their segments go.
    delete record->childProcessList;
    record->childProcessList = nullptr;
    delete record->dirIndexList;
    record->dirIndexList = nullptr;
    notes_save_free_shared_memory(record);
    // The DAOS list is the record's own only when notes_save_get_parameters_from_raplist created
    // it. One found in the caller's list of parameter lists is merely forgotten.
    if (record->ownsDaosParmsList)
        tqv_parms_list_destroy(record->daos_parms_list);
    record->daos_parms_list = nullptr;
    // The file is removed from disk while its name is still held, since the loop below frees the
    // name. This also applies to a work list named through QVR_WORK_LIST_FILE.
    if (record->workListFile && access(record->workListFile, F_OK) == 0)
        unlink(record->workListFile);
    // The text fields the record owns, all released with free(). A new owned text field has to be
    // added here, and must be filled by strdup or a get_text read.
    for (char **field :
         {&record->dataVolumePool, &record->client, &record->catalogFile, &record->group,
          &record->workListFile, &record->masquerade, &record->saveSetName, &record->lotusDataDir,
          &record->server, &record->saveSetBrowse, &record->saveSetRetention, &record->debugFile,
          &record->lotusUser, &record->localHost, &record->preCommand, &record->postCommand,
          &record->pathEnv, &record->crid, &record->browselistCacheDest}) {
        free(*field);
        *field = nullptr;
    }
    vallist_free(record->backupPaths);
    record->backupPaths = nullptr;
    free_path_array(record);
    freeSaveSetInfoList(record->saveSetInfoList);
    record->saveSetInfoList = nullptr;
}

namespace {

constexpr int kArea = 256;
// The code also steers notes_save_getopt, which prints the usage text for it when the run is not a
// scheduled one.
constexpr int kWrong = 19;

bool is_set(const char *text)
{
    return text && *text;
}

// A wrong option or parameter: area 256, code 19, with its message.
template <typename... Args>
tqv_error_t wrong(const char *fn, int msgnum, const char *format, const Args &...args)
{
    return tqv_error_raise(fn, kArea, kWrong, msgnum, format, args...);
}

// Values go in as text even for numbers and switches, as in "TRUE" for QVR_COMPRESSION.
tqv_error_t set_parm(notes_save *record, const char *name, const char *value)
{
    return tqv_parms_list_set(record->tqv_parms_list, name, value);
}

// Replaces *field by the parameter's copy (none when unset).
tqv_error_t get_text(notes_save *record, const char *name, char **field)
{
    char *text = nullptr;
    // The old text is freed only after the read has succeeded, so a failed read leaves the field
    // unchanged. The text read then belongs to the record.
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, name, &text))
        return e;
    free(*field);
    *field = text;
    return nullptr;
}

// Reads through an int32_t of its own because the list writes through an untyped pointer and the
// record's switches have different widths. Whatever non-zero value comes back is stored as 1.
template <typename T>
tqv_error_t get_bool(notes_save *record, const char *name, T *field)
{
    int32_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, name, &value))
        return e;
    *field = static_cast<T>(value != 0);
    return nullptr;
}

// The same detour for numbers: the list fills 64 bits, and the cast then narrows the value to the
// field's type. Handing over the address of a narrower field would overwrite its neighbours.
template <typename T>
tqv_error_t get_long(notes_save *record, const char *name, T *field)
{
    int64_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, name, &value))
        return e;
    *field = static_cast<T>(value);
    return nullptr;
}

// Stores a time parameter as text written by qvr_putdate. Both -1 and 0 count as no time given,
// and the field then keeps its earlier value, unlike get_text, which replaces it.
tqv_error_t get_time_text(notes_save *record, const char *name, char **field)
{
    int64_t when = -1;
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, name, &when))
        return e;
    if (when != -1 && when != 0) {
        char text[64];
        qvr_putdate(static_cast<time_t>(when), text, sizeof text);
        free(*field);
        *field = strdup(text);
    }
    return nullptr;
}

}  // namespace

// Takes one "-a key=value" argument. Only the two shared-memory keys tested below are stored;
// other keys are logged at level 7 and ignored, so they do not fail the run. Text that cannot be
// split into key and value is error 67322.
tqv_error_t notes_save_get_opt_a(const char *text, notes_save *record)
{
    const char *fn = "notes_save_get_opt_a";
    char *key = nullptr, *value = nullptr;
    // "key=" with nothing after it is an empty value, ignored like any other.
    const char *equals = text ? strchr(text, '=') : nullptr;
    // For "KEY=  " strspn skips the two blanks and lands on the terminator, so the argument counts
    // as empty. Text that starts with "=" has no key and is left to get_keyvalue.
    if (equals && equals != text && equals[1 + strspn(equals + 1, " \t")] == '\0') {
        const std::string name(text, static_cast<size_t>(equals - text));
        tqv_logger_msg_level(record->logger, 7, "Ignoring -a %s=%s", name.c_str(), "");
        return nullptr;
    }
    if (!get_keyvalue(text, &key, &value))
        return wrong(fn, 67322, "Cannot retrieve '-a key=value' from %s.", ARGDESC_STRING,
                     text ? text : "");
    tqv_error_t err = nullptr;
    if ((!strcmp(key, "QVR_NOTES_SHM_LIST") || !strcmp(key, "QVR_NOTES_CHILD_OFFSET")) &&
        is_set(value))
        err = set_parm(record, key, value);
    else
        tqv_logger_msg_level(record->logger, 7, "Ignoring -a %s=%s", key, value ? value : "");
    // Key and value were allocated by get_keyvalue and are released here whether or not the key
    // was taken.
    free(key);
    free(value);
    return err;
}

namespace {

// Letters followed by a colon take an argument. Options that read_options does not act on must
// still be listed: without "s:" the argument of "-s host" would be left over and read as a path to
// back up.
const char *const kOptions = "A:BD:EF:I:LN:O:T:U:W:a:b:c:e:f:g:hik:l:m:no:qs:t:vw:xy:z:CH:P:XZ";

// Turns the options handled here into parameters and stops at the first error. An unknown option
// comes back as '?' and falls into the default case, so it is passed over. On success optind
// points at the first argument that is not an option.
tqv_error_t read_options(notes_save *record, int argc, char **argv)
{
    optind = 0;  // a full restart of the parser
    // Keeps getopt from writing its own complaints to stderr.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        tqv_error_t err = nullptr;
        switch (c) {
        case 'C':
            err = set_parm(record, "QVR_COMPRESSION", "TRUE");
            break;
        case 'H':
            err = set_parm(record, "QVR_WORK_LIST_FILE", optarg);
            break;
        case 'P':
            // The mode is kept in the record as well, because notes_save_getopt tests it long
            // before the fields are loaded from the parameter list.
            err = set_parm(record, "QVR_SAVE_CHILD", optarg);
            if (!err)
                record->saveChild = atoi(optarg);
            break;
        case 'W':
            err = set_parm(record, "QVR_OUTPUT_WIDTH", optarg);
            break;
        case 'X':
            err = set_parm(record, "QVR_BACKUP_ALL_EXTENSIONS", "TRUE");
            break;
        case 'Z':
            err = set_parm(record, "QVR_AES_ENCRYPTION", "TRUE");
            break;
        case 'a':
            err = notes_save_get_opt_a(optarg, record);
            break;
        case 'k':
            err = set_parm(record, "QVR_CRID", optarg);
            break;
        default:
            break;  // the driver's own options
        }
        if (err)
            return err;
    }
    return nullptr;
}

// Handles what follows the options, so it needs the optind that read_options leaves behind. A run
// that is not scheduled collects the arguments as paths for QVR_BACKUP_PATHS; a scheduled run only
// checks them and stores nothing.
tqv_error_t read_positionals(notes_save *record, int argc, char **argv, bool scheduled)
{
    const char *fn = "notes_save_getopt";
    val *paths = nullptr, *tail = nullptr;
    bool named = false;
    tqv_error_t err = nullptr;
    for (int i = optind; i < argc && !err; ++i) {
        const char *arg = argv[i];
        // A bare prefix names nothing. It is skipped in both kinds of run and does not count as
        // the one save set name.
        if (!strcmp(arg, "NOTES") || !strcmp(arg, "NOTES:"))
            continue;
        // One argument "NOTES:mail" passes, a second one such as "NOTES:hr" gives 28730, and
        // "mail" without the prefix gives 62604.
        if (scheduled) {
            if (strncmp(arg, "NOTES:", 6) != 0)
                err = wrong(
                    fn, 62604,
                    "The save set name must be prefixed by 'NOTES:' during a scheduled backup.  "
                    "Please add 'NOTES:' to the save set name '%s' and restart the backup.",
                    ARGDESC_SAVESET, arg);
            else if (named)
                err = wrong(
                    fn, 28730,
                    "Please only specify a single save set name in the QVR client resource during "
                    "a scheduled backup.");
            named = true;
            continue;
        }
        char converted[1024];
        size_t length = 0;
        // Paths are converted before they are stored. One that cannot be converted, or does not
        // fit the buffer, ends the loop, and the paths collected so far are then dropped rather
        // than backed up in part.
        if (int rc = qj_ensure_path_encoding(converted, arg, sizeof converted, &length)) {
            tqv_logger_msg_level(
                record->logger, 1,
                "The qj_ensure_path_encoding() returns %d. The parameter argv[%d] is: %s.", rc, i,
                arg);
            err = wrong(fn, 153111,
                        "Unable to process the '%s' parameter: %s.\nEnsure that the locale is set "
                        "correctly and the "
                        "pathname has fewer than %d characters.",
                        ARGDESC_STRING, arg, ARGDESC_ERRSTR, qj_strerror(qj_error_to_errno(rc)),
                        ARGDESC_INT, "1024");
            break;
        }
        vallist_append(&paths, &tail, converted);
    }
    // The parameter is set only when a path was given, so a command line without paths does not
    // mark it as set.
    if (!err && paths)
        err = tqv_parms_list_set(record->tqv_parms_list, "QVR_BACKUP_PATHS", paths);
    vallist_free(paths);
    return err;
}

}  // namespace

// Reads the options first, then settles the process mode, then reads the remaining arguments,
// whose meaning depends on that mode. With argc 0 nothing is read and the mode stays as it was.
tqv_error_t notes_save_getopt(notes_save *record, int argc, char **argv)
{
    const char *fn = "notes_save_getopt";
    tqv_logger_entry_msg(record->logger, fn);
    if (argc == 0) {
        tqv_logger_exit_msg(record->logger, fn, nullptr);
        return nullptr;
    }
    bool scheduled = false;
    tqv_error_t err = read_options(record, argc, argv);
    if (!err) {
        int32_t on = 0;
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_SCHEDULED_BACKUP", &on);
        scheduled = on != 0;
        // Without -P the mode follows from the kind of run. It is written back to the list too,
        // because notes_save_set_fields_using_tqv_parms later reloads saveChild from
        // QVR_SAVE_CHILD and would otherwise undo the choice.
        if (!err && record->saveChild == NOTES_MODE_UNSET) {
            record->saveChild = scheduled ? NOTES_MODE_LAUNCHER : NOTES_MODE_PARENT;
            err = set_parm(record, "QVR_SAVE_CHILD", std::to_string(record->saveChild).c_str());
        }
    }
    // A save-stream child takes no paths or save set name from its command line.
    if (!err && record->saveChild != NOTES_MODE_CHILD)
        err = read_positionals(record, argc, argv, scheduled);
    // Nobody is there to read the usage text in a scheduled run. An error in the options
    // themselves comes before the schedule is known, so it still prints the text.
    if (err && err->code == kWrong && !scheduled)
        notes_save_print_usage();
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

namespace {

// Code 20 is what the parameter list answers when a value is already in place; the environment
// reader treats it as a normal outcome.
bool already_set(tqv_error_t err)
{
    return err && err->code == 20;
}

// The log's explanation of an environment value its parameter rejects.
void explain_rejected_env(notes_save *record, const char *name)
{
    errinfo *e = msg_create(62525, 53000, "The value of the environment variable '%s' was invalid.",
                            ARGDESC_STRING, name);
    tqv_logger_errinfo_msg(record->logger, e);
    errinfo *help = nullptr;
    // Failing to find the help text is only logged, and that second error is destroyed here. The
    // caller keeps the error that matters.
    if (tqv_error_t h = tqv_parms_list_get_help(record->tqv_parms_list, name, &help)) {
        tqv_logger_errinfo_msg(record->logger,
                               msg_create(62526, 53000,
                                          "No help text could be obtained for the environment "
                                          "variable '%s' because of error:",
                                          ARGDESC_STRING, name));
        tqv_logger_ascii_msg(record->logger, h);
        tqv_error_destroy(h);
    } else if (help) {
        tqv_logger_errinfo_msg(record->logger, help);
    }
    // This lead-in has to come last, since the caller hands the error itself to its exit message
    // straight afterwards.
    tqv_logger_errinfo_msg(record->logger,
                           msg_create(62471, 53000, "The specific error received was:"));
}

// PATH is joined instead of yielding to the earlier value. With "/opt/a" in the list and
// "/usr/bin" in the environment the result is "/usr/bin:/opt/a", so the environment's directories
// are searched first.
tqv_error_t env_path(notes_save *record, const char *value)
{
    char *old = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, "PATH", &old))
        return e;
    tqv_error_t err = nullptr;
    if (is_set(old)) {
        const std::string joined = std::string(value) + ":" + old;
        // The joined text replaces a value that is already set, which needs mode 0. Mode 1 is
        // restored even when the set fails, because the names still to be read depend on it.
        tqv_parms_list_set_mode(record->tqv_parms_list, 0);
        err = set_parm(record, "PATH", joined.c_str());
        tqv_parms_list_set_mode(record->tqv_parms_list, 1);
    } else {
        err = set_parm(record, "PATH", value);
    }
    free(old);
    return err;
}

}  // namespace

// Offers a fixed set of environment variables to the parameter list. Unset and empty ones are
// skipped. Since this runs after the command line and the resources, a variable whose parameter
// already has a value is dropped, except for PATH, which is joined.
tqv_error_t notes_save_get_parameters_from_env(notes_save *record)
{
    const char *fn = "notes_save_get_parameters_from_env";
    tqv_logger_entry_msg(record->logger, fn);
    static const char *const kNames[] = {
        "QVR_NOTES_CONNECT_TIMEOUT",
        "QVR_SKIPDBERRORS",
        "QVR_CATALOGFILE",
        "QVR_CLIENT",
        "QVR_COMPRESSION",
        "QVR_DATA_VOLUME_POOL",
        "QVR_DEBUG_FILE",
        "QVR_DEBUG_LEVEL",
        "QVR_GROUP",
        "QVR_LOG_VOLUME_POOL",
        "QVR_NO_BUSY_ERRORS",
        "QVR_SAVESET_NAME",
        "QVR_SERVER",
        "PATH",
        "Notes_ExecDirectory",
        "LOTUS_USER",
    };
    tqv_error_t err = nullptr;
    for (const char *name : kNames) {
        const char *value = qj_getenv(name);
        if (!is_set(value))
            continue;
        err = strcmp(name, "PATH") ? set_parm(record, name, value) : env_path(record, value);
        if (already_set(err)) {
            // The refusal is an allocated error, so it must be destroyed before the loop moves on.
            tqv_error_destroy(err);
            err = nullptr;
            continue;
        }
        if (err) {
            // Code 15 marks a value the parameter does not accept. The user may not know the
            // variable was read at all, so the log names it and adds the help text.
            if (err->code == 15)
                explain_rejected_env(record, name);
            break;
        }
    }
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

// Copies the gathered parameters into the record's fields. It runs once for the Lotus pass and
// again from notes_save_get_daos_parms, so each read must cope with a field that is already
// filled. After a failure the later fields keep their former values.
tqv_error_t notes_save_set_fields_using_tqv_parms(notes_save *record)
{
    const char *fn = "notes_save_set_fields_using_tqv_parms";
    tqv_logger_entry_msg(record->logger, fn);
    tqv_error_t err = nullptr;
    uint32_t all_extensions = 0;
    int32_t level = 0;
    val *paths = nullptr;
    // The reads in their fixed order; the first failure ends the step.
    err = get_long(record, "QVR_COMFORT_SPAN", &record->comfortSpan);
    if (!err)
        err = get_bool(record, "QVR_BACKUP_ALL_EXTENSIONS", &all_extensions);
    // The value -1 sets every bit of the mask. When the switch is off the mask is left as it is.
    if (!err && all_extensions)
        record->selection.extensionMask = -1;
    if (!err)
        err = get_text(record, "QVR_DATA_VOLUME_POOL", &record->dataVolumePool);
    if (!err)
        err = get_long(record, "QVR_SAVE_CHILD", &record->saveChild);
    if (!err)
        err = get_text(record, "QVR_CLIENT", &record->client);
    if (!err)
        err = get_bool(record, "QVR_COMPRESSION", &record->compression);
    if (!err)
        err = get_long(record, "QVR_DEBUG_LEVEL", &record->debugLevel);
    if (!err)
        err = get_text(record, "QVR_CATALOGFILE", &record->catalogFile);
    if (!err)
        err = get_text(record, "QVR_GROUP", &record->group);
    // A restart id already in the record is kept, so the second pass does not read it again or
    // derive its fields anew.
    if (!err && !record->crid) {
        err = get_text(record, "QVR_CRID", &record->crid);
        if (!err && is_set(record->crid))
            notes_set_cr_fields(record);
    }
    if (!err)
        err = get_long(record, "QVR_BACKUP_LOGS_MODE", &record->backupLogsMode);
    if (!err)
        err = get_long(record, "QVR_INCR_BACKUP_LOGS_MODE", &record->incrBackupLogsMode);
    if (!err)
        err = get_text(record, "QVR_WORK_LIST_FILE", &record->workListFile);
    if (!err)
        err = get_bool(record, "QVR_FOLLOW_LINKS", &record->selection.followLinks);
    if (!err)
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_BACKUP_LEVEL", &level);
    // A parameter level of 1 stands for the transaction-log level; other numbers are taken over
    // unchanged and judged later by notes_save_check_parameters.
    if (!err)
        record->level = level == 1 ? NOTES_LEVEL_TXNLOG : level;
    if (!err)
        err = get_bool(record, "QVR_SCHEDULED_BACKUP", &record->scheduled);
    if (!err)
        err = get_text(record, "QVR_MASQUERADE", &record->masquerade);
    if (!err)
        err = get_text(record, "QVR_SAVESET_NAME", &record->saveSetName);
    if (!err)
        err = get_text(record, "QVR_LOTUS_DATA_DIR", &record->lotusDataDir);
    if (!err)
        err = get_long(record, "QVR_PARALLELISM", &record->parallelism);
    if (!err)
        err = get_bool(record, "QVR_BACKUP_LOTUS_DIR", &record->backupLotusDir);
    if (!err)
        err = get_text(record, "QVR_SERVER", &record->server);
    if (!err)
        err = get_time_text(record, "QVR_SAVESET_BROWSE", &record->saveSetBrowse);
    if (!err)
        err = get_bool(record, "QVR_CROSS_MOUNT_POINTS", &record->selection.crossMountPoints);
    if (!err)
        err = get_time_text(record, "QVR_SAVESET_RETENTION", &record->saveSetRetention);
    if (!err)
        err = get_text(record, "LOTUS_USER", &record->lotusUser);
    if (!err)
        err = get_text(record, "POSTCMD", &record->postCommand);
    if (!err)
        err = get_text(record, "PRECMD", &record->preCommand);
    if (!err)
        err = get_text(record, "QVR_DEBUG_FILE", &record->debugFile);
    // Needs both the file name and debugLevel, so those two reads have to stay above it. What is
    // logged before this point does not reach the file.
    if (!err && record->logger && is_set(record->debugFile))
        err = tqv_logger_add_destination(record->logger, record->debugFile, 163,
                                         static_cast<int32_t>(record->debugLevel));
    if (!err)
        err = get_bool(record, "QVR_AES_ENCRYPTION", &record->aesEncryption);
    if (!err)
        err = get_bool(record, "QVR_CHECKSUM", &record->checksum);
    if (!err)
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_BACKUP_PATHS", &paths);
    if (!err) {
        // The paths are appended to the list, not put in its place. A caller that loads the fields
        // a second time must empty backupPaths first, or the earlier paths would be selected
        // again.
        val **end = &record->backupPaths;
        while (*end)
            end = &(*end)->next;
        *end = paths;
    }
    if (!err)
        err = get_bool(record, "QVR_VERBOSITY", &record->verbosity);
    if (!err)
        err = get_long(record, "QVR_MAX_TXN_LOGS", &record->maxTxnLogs);
    if (!err)
        err = get_long(record, "QVR_RETAIN_NUM_LOGS", &record->retainNumLogs);
    if (!err)
        err = get_bool(record, "QVR_REGEXP", &record->regexp);
    if (!err)
        err = get_text(record, "QVR_BROWSELIST_CACHE_DEST", &record->browselistCacheDest);
    if (!err)
        err = get_long(record, "QVR_BROWSELIST_CACHE_SIZE", &record->browselistCacheSize);
    if (!err)
        err = get_long(record, "QVR_BROWSELIST_EXPIRE_AGE", &record->browselistExpireAge);
    // An index list that already exists has to be told the new limits. Without one the values
    // simply stay in the record.
    if (!err && record->dirIndexList) {
        record->dirIndexList->setCacheLimit(record->browselistCacheSize);
        record->dirIndexList->setExpireAge(record->browselistExpireAge);
    }
    // A cache directory the user named is proved usable now, not mid-backup.
    if (!err && is_set(record->browselistCacheDest)) {
        errinfo *e = nullptr;
        // The browselist code reports by throwing, while this function reports by its result, so
        // nothing may escape. The bad_alloc handler must stand before the one for std::exception,
        // its base class, or it would not be reached.
        try {
            if (record->dirIndexList)
                record->dirIndexList->setBrowselistCacheUnique(record->browselistCacheDest);
            else
                notes_dir_index(record);
        } catch (errinfo *thrown) {
            e = thrown;
        } catch (const std::bad_alloc &x) {
            e = msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n", ARGDESC_STRING,
                           fn, ARGDESC_STRING, x.what());
        } catch (const std::exception &x) {
            e = msg_create(91057, 55000, "%s: Unexpected error occurred '%s'.\n", ARGDESC_STRING,
                           fn, ARGDESC_STRING, x.what());
        } catch (...) {
            e = msg_create(91047, 55000, "%s: Unexpected error occurred.\n", ARGDESC_STRING, fn);
        }
        if (e) {
            // The converted error becomes the result, and the thrown message is released here.
            err = tqv_error_from_errinfo(fn, 4, 14, e);
            msg_free(e);
        }
    }
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

namespace {

// Builds the error for the caller and logs an explanation around it: which name is bad, the
// parameter's help text, and a lead-in. The error is only returned, not logged here.
tqv_error_t host_failure(notes_save *record, int code, int msgnum, const char *format,
                         const char *name)
{
    tqv_error_t err = tqv_error_raise("notes_save_verify_server_and_client", kArea, code, msgnum,
                                      format, ARGDESC_HOST, name ? name : "");
    // Code 1003 is the client's; 1001 and 1002 both concern the server and therefore bring up the
    // help for QVR_SERVER.
    const bool client = code == 1003;
    const char *parm = client ? "QVR_CLIENT" : "QVR_SERVER";
    tqv_logger_errinfo_msg(record->logger,
                           client
                               ? msg_create(62474, 53000, "The QX client name '%s' is not valid.",
                                            ARGDESC_HOST, record->client ? record->client : "")
                               : msg_create(62475, 53000, "The QX server name '%s' is not valid.",
                                            ARGDESC_HOST, record->server ? record->server : ""));
    errinfo *help = nullptr;
    // A failed help lookup is logged and destroyed, and does not take the place of the host error.
    if (tqv_error_t h = tqv_parms_list_get_help(record->tqv_parms_list, parm, &help)) {
        tqv_logger_errinfo_msg(
            record->logger,
            msg_create(62473, 53000,
                       "No help text could be obtained for the parameter '%s' because of error:",
                       ARGDESC_STRING, parm));
        tqv_logger_ascii_msg(record->logger, h);
        tqv_error_destroy(h);
    } else if (help) {
        tqv_logger_errinfo_msg(record->logger, help);
    }
    tqv_logger_errinfo_msg(record->logger,
                           msg_create(62471, 53000, "The specific error received was:"));
    return err;
}

}  // namespace

// Settles the server first and the client second, and writes both back to the parameter list so
// that list and record agree. Children skip this. It is called in both passes, so localHost is
// freed before it is set again.
tqv_error_t notes_save_verify_server_and_client(notes_save *record)
{
    const char *fn = "notes_save_verify_server_and_client";
    if (record->saveChild == NOTES_MODE_CHILD)
        return nullptr;
    tqv_logger_entry_msg(record->logger, fn);
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    free(record->localHost);
    record->localHost = strdup(host);
    tqv_error_t err = nullptr;
    // With no server named, one is looked up that has a client resource for this host. The old
    // field may be an empty string, so it is freed before the result goes in. Finding none is
    // error 1001.
    if (!is_set(record->server)) {
        tqv_logger_msg_level(record->logger, 3, "Finding Corvane server.");
        free(record->server);
        record->server = qvr_findserver(record->localHost, nullptr,
                                        static_cast<int>(record->debugLevel));
        if (is_set(record->server))
            tqv_logger_msg_level(record->logger, 3, "Using %s as Corvane server.", record->server);
        else
            err = host_failure(record, 1001, 28733,
                               "A QX server with a QVR client resource for '%s' could not be "
                               "located on the network.",
                               record->localHost);
    }
    // Applies to a server the user named as well as to one that was found.
    if (!err && !qj_inet_isvalidhost(record->server))
        err = host_failure(record, 1002, 28734, "The QX server name '%s' is not a valid host name.",
                           record->server);
    if (!err) {
        // Mode 0 lets the settled names replace values gathered earlier.
        tqv_parms_list_set_mode(record->tqv_parms_list, 0);
        err = set_parm(record, "QVR_SERVER", record->server);
        // The local host name is the default client, filled in before the validity test so that
        // the default is tested as well.
        if (!err && !is_set(record->client)) {
            free(record->client);
            record->client = strdup(record->localHost);
        }
        if (!err && !qj_inet_isvalidhost(record->client))
            err = host_failure(record, 1003, 28735,
                               "The QX client host name '%s' is not a valid host name.",
                               record->client);
        if (!err)
            err = set_parm(record, "QVR_CLIENT", record->client);
    }
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

// Keeps checkpoint restart and direct file access apart. It needs the restart id in the record, so
// it must follow the loading of the fields; without an id it does nothing.
tqv_error_t notes_save_cpr_and_dfa(notes_save *record)
{
    const char *fn = "notes_save_cpr_and_dfa";
    if (!is_set(record->crid))
        return nullptr;
    tqv_logger_entry_msg(record->logger, fn);
    char *access_mode = nullptr;
    tqv_error_t err = tqv_parms_list_get(record->tqv_parms_list, "QVR_DIRECT_ACCESS", &access_mode);
    if (!err) {
        const qj_yesno_answer direct = qj_yesno(access_mode, QJ_YES_NO_WORDS);
        // An explicit yes contradicts the restart id, and the user has to decide between them. An
        // explicit no already fits, and anything else, such as "default", is overwritten with "No"
        // below.
        if (direct == QJ_WORD_YES) {
            err = wrong(fn, 84870,
                        "Since checkpoint restart is enabled, %s can not be set to '%s'. Please "
                        "set it to '%s' or "
                        "'%s', or disable checkpoint restart.",
                        ARGDESC_STRING, "QVR_DIRECT_ACCESS", ARGDESC_STRING, "Yes", ARGDESC_STRING,
                        "default", ARGDESC_STRING, "No");
        } else if (direct == QJ_WORD_NO) {
            tqv_logger_msg_level(record->logger, 7,
                                 "Checkpoint restart is enabled and DFA is disabled by user.");
        } else {
            tqv_logger_msg_level(record->logger, 5,
                                 "Setting %s=%s since checkpoint restart is enabled.",
                                 "QVR_DIRECT_ACCESS", "No");
            err = tqv_parms_list_overwrite(record->tqv_parms_list, "QVR_DIRECT_ACCESS", "No");
        }
    }
    free(access_mode);
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

namespace {

// Reports a condition that does not stop the run, once as a posted message and once in the debug
// log at level 2.
void warn_to_raw_log(notes_save *record, const char *fn, errinfo *e)
{
    msg_post(8, e);
    tqv_logger_msg_level(record->logger, 2, "%s: %s", fn, lotus_errinfo_text(e).c_str());
}

}  // namespace

// Checks the gathered values against each other. It also decides: txnlogOnly is set here when the
// level or the lack of any selection leaves only the transaction logs. The path array must have
// been built before. Children return at once, as the parent has done the checks.
tqv_error_t notes_save_check_parameters(notes_save *record, int path_count, int daos_pass)
{
    const char *fn = "notes_save_check_parameters";
    if (record->saveChild == NOTES_MODE_CHILD)
        return nullptr;
    tqv_logger_entry_msg(record->logger, fn);
    tqv_error_t err = nullptr;
    const bool paths = record->numBackupPaths > 0;
    if (record->level != NOTES_LEVEL_FULL && record->level != NOTES_LEVEL_INCR &&
        record->level != NOTES_LEVEL_TXNLOG) {
        const char *name = leveltoname(record->level);
        // leveltoname may have no name for the level, in which case the message shows the number.
        err = tqv_error_raise(fn, kArea, kWrong, 133298,
                              "Invalid backup level %s. Only full, incremental or txnlog "
                              "level is supported.",
                              ARGDESC_STRING, name ? name : std::to_string(record->level).c_str());
    }
    // Must come before the selection checks, because a run of this level needs no databases and
    // should not get the warning about missing ones.
    if (!err && record->level == NOTES_LEVEL_TXNLOG) {
        record->txnlogOnly = 1;
        tqv_logger_msg_level(record->logger, 1,
                             "%s: A txnlog backup level has been set. Based on this backup level, "
                             "a backup of only the "
                             "transaction logs is being performed.",
                             fn);
    }
    // Databases come from one source: the whole data directory, a work list, or paths. Paths
    // together with either of the others are refused; with none of the three the run goes on for
    // the transaction logs alone, with warning 95220.
    if (!err && record->backupLotusDir && paths) {
        err =
            wrong(fn, 66178,
                  "The QVR_BACKUP_LOTUS_DIR parameter was set along with a backup path. You cannot "
                  "simultaneously set paths to back up and use this option.");
    } else if (!err && is_set(record->workListFile) && paths) {
        err = wrong(fn, 28743, "You cannot set QVR_BACKUP_PATHS parameter for a GUI backup.");
    } else if (!err && !record->txnlogOnly && !is_set(record->workListFile) &&
               !record->backupLotusDir && !paths) {
        record->txnlogOnly = 1;
        warn_to_raw_log(
            record, fn,
            msg_create(95220, 51000,
                       "%s is FALSE and %s is null. A backup of only the transaction logs "
                       "is being performed.",
                       ARGDESC_STRING, "QVR_BACKUP_LOTUS_DIR", ARGDESC_STRING, "QVR_BACKUP_PATHS"));
    }
    // The prefix belongs to save set names of scheduled runs. On a path it suggests that the two
    // were mixed up, so the first such path ends the check.
    for (uint64_t i = 0; !err && i < record->numBackupPaths; ++i)
        if (!strncmp(record->backupPathArray[i], "NOTES:", 6))
            err = wrong(
                fn, 28744,
                "The paths to be backed up cannot begin with a 'NOTES:' prefix.  Please remove the "
                "'NOTES:' prefix from the path '%s' and re-run the backup.",
                ARGDESC_FILE, record->backupPathArray[i]);
    if (!err) {
        char *exec_dir = nullptr;
        err = tqv_parms_list_get(record->tqv_parms_list, "Notes_ExecDirectory", &exec_dir);
        // Only an absent or empty value is caught; whether the directory exists is not tested
        // here.
        if (!err && !is_set(exec_dir))
            err = wrong(fn, 74958, "The mandatory parameter %s is not set.", ARGDESC_STRING,
                        "Notes_ExecDirectory");
        free(exec_dir);
    }
    if (!err) {
        // Beyond this many slots the work-item segment cannot be sized.
        int64_t cached = 0;
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_NUMBER_OF_FILES_CACHED", &cached);
        if (!err && cached > NOTES_MAX_FILES_CACHED)
            err = wrong(fn, 0, "The parameter %s may not exceed %s.", ARGDESC_STRING,
                        "QVR_NUMBER_OF_FILES_CACHED", ARGDESC_LONG,
                        std::to_string(NOTES_MAX_FILES_CACHED).c_str());
    }
    // An empty selection is only a warning. The DAOS pass reports it whenever there are no paths,
    // while the Lotus pass stays silent if the data directory or a work list supplies the
    // databases.
    if (!err && path_count == 0) {
        if (daos_pass)
            warn_to_raw_log(
                record, fn,
                msg_create(0, 52000,
                           "No Lotus Domino attachment and object service (DAOS) files were set "
                           "for a backup."));
        else if (!record->backupLotusDir && !is_set(record->workListFile))
            warn_to_raw_log(record, fn,
                            msg_create(0, 52000, "No Lotus Domino files were set for a backup."));
    }
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

// Used by notes_save_getopt for wrong arguments in a run that is not scheduled.
void notes_save_print_usage()
{
    msg_print(20493, 50000, 138, "Usage:\n");
    msg_print(0, 50000, 138, "\n");
    msg_print(73113, 50000, 138, "%s -z configuration_file_path", ARGDESC_PROGRAM, "krixsave");
}

namespace {

// Changes the error type at the boundary to callers that expect errinfo. It consumes its argument,
// so the caller must not use or destroy err afterwards; null, meaning success, stays null.
errinfo *to_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// Turns the linked list of paths into a null-terminated array, replacing the former one. Empty
// texts are left out: the list "", "mail" gives one entry and a count of 1.
// notes_save_get_daos_parms depends on this, as it clears the paths by storing a single empty
// text.
void build_path_array(notes_save *record)
{
    free_path_array(record);
    size_t count = 0;
    for (const val *v = record->backupPaths; v; v = v->next)
        if (v->text[0])
            ++count;
    // The extra zeroed element is the terminator that free_path_array looks for.
    record->backupPathArray = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    size_t i = 0;
    for (const val *v = record->backupPaths; v; v = v->next)
        if (v->text[0])
            record->backupPathArray[i++] = strdup(v->text);
    record->numBackupPaths = count;
}

}  // namespace

// Gathers the parameters from the command line, then the resources, then the environment, and only
// then loads the fields and checks them. The first error skips the remaining steps. The order
// matters, since a value set earlier holds against the environment.
errinfo *notes_save_get_parameters(notes_save *record, int argc, char **argv,
                                   da_parms_list_t *parms)
{
    const char *fn = "notes_save_get_parameters";
    record->argc = argc;
    record->argv = argv;
    // The head of the list must be the Lotus parameters; a DAOS list may follow further on. These
    // early failures return before the entry message, so no exit message is due.
    if (!parms || !parms->parms)
        return msg_create(72307, 53000, "Invalid parameter's list\n");
    if (parms->app_type != KRIX_APP_LOTUS)
        return msg_create(72268, 53000, "The application type is not set to %s", ARGDESC_STRING,
                          "Lotus");
    record->tqv_parms_list = parms->parms;
    // Takes the first DAOS node and only borrows its list. Resources read later can put a list of
    // the record's own in its place.
    for (da_parms_list_t *node = parms; node; node = node->next) {
        if (node->app_type != KRIX_APP_LOTUS_DAOS)
            continue;
        if (!node->parms)
            return msg_create(74942, 53000, "Invalid DAOS parameter's list\n");
        record->daos_parms_list = node->parms;
        break;
    }
    tqv_logger_entry_msg(record->logger, fn);
    // In mode 1 the sources can be read one after another without a later environment value
    // replacing an earlier one.
    tqv_parms_list_set_mode(record->tqv_parms_list, 1);
    tqv_error_t err = notes_save_getopt(record, argc, argv);
    if (!err && parms->resources)
        err = notes_save_get_parameters_from_raplist(record, parms->resources);
    if (!err)
        err = notes_save_get_parameters_from_env(record);
    if (!err)
        err = notes_save_set_fields_using_tqv_parms(record);
    if (!err) {
        tqv_logger_system_info(record->logger);
        tqv_logger_msg_level(record->logger, 5, "Command line arguments:");
        // Null and empty arguments, and those starting with a blank, are left out of the log.
        for (int i = 0; i < argc; ++i)
            if (is_set(argv[i]) && argv[i][0] != ' ')
                tqv_logger_msg_level(record->logger, 5, "\tnotes_save->argv[%d]: %s", i, argv[i]);
    }
    // Gathering is over, and the steps below replace values on purpose, such as the server name
    // found by lookup. The mode is reset even after an error.
    tqv_parms_list_set_mode(record->tqv_parms_list, 0);
    if (!err)
        err = notes_save_verify_server_and_client(record);
    if (!err)
        err = notes_save_cpr_and_dfa(record);
    if (!err)
        err = checkDedupSettings(0, parms->app_type, record->logger, record->tqv_parms_list);
    // Must stand between loading the fields, which fills backupPaths, and the check, which reads
    // the array and its count.
    if (!err)
        build_path_array(record);
    if (!err)
        err = notes_save_check_parameters(record, static_cast<int>(record->numBackupPaths), 0);
    // Comes last, so the environment is changed only for parameters that passed the checks.
    if (!err)
        err = notes_save_set_env(record);
    errinfo *result = to_errinfo(err);
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// Splits the client resource into Lotus and DAOS attributes. The Lotus ones go straight into the
// main parameter list; the DAOS ones go into a list of their own, which waits in the record until
// notes_save_get_daos_parms merges it for the second pass.
tqv_error_t notes_save_get_parameters_from_raplist(notes_save *record, const reslist *configuration)
{
    const char *fn = "notes_save_get_parameters_from_raplist";
    tqv_logger_entry_msg(record->logger, fn);
    attr *lotus = nullptr, *daos = nullptr;
    tqv_error_t err = cfg_process_bkup_config_attr(configuration, record->logger, &lotus, &daos);
    if (!err)
        err = tqv_parms_list_set_from_attrlist(record->tqv_parms_list, lotus);
    if (!err && daos) {
        tqv_parms_list_t *list = tqv_parms_list_create(record->logger, 0);
        if (!list) {
            errinfo *e = msg_create(76688, 53000,
                                    "The doas parameter list could not be initialized.\n");
            err = tqv_error_from_errinfo(fn, 9, 13, e);
            msg_free(e);
        } else {
            // Only a list created here before may be destroyed; a borrowed one still belongs to
            // the caller.
            if (record->ownsDaosParmsList)
                tqv_parms_list_destroy(record->daos_parms_list);
            // The record takes the list over before it is filled, so that notes_save_destroy
            // releases it even if one of the next calls fails.
            record->daos_parms_list = list;
            record->ownsDaosParmsList = 1;
            // Both sets of definitions must be in the list before the attributes are set on it.
            err = tqv_parms_list_init(list, QXDA_Common_Parms_Defs);
            if (!err)
                err = tqv_parms_list_add(list, QXLotus_Parms_Defs);
            if (!err)
                err = tqv_parms_list_set_from_attrlist(list, daos);
        }
    }
    int64_t level = 0;
    if (!err)
        err = tqv_parms_list_get(record->tqv_parms_list, "QVR_DEBUG_LEVEL", &level);
    // With debugging on, a debug file named for this process is chosen. The environment is read
    // after this, so a debug level given only there does not lead to a file name here.
    if (!err && level > 0) {
        char *name = nullptr, *dest = nullptr;
        if (errinfo *e = get_app_debug_file("krixsave", KRIX_APP_LOTUS, getpid(), -1, &name)) {
            err = tqv_error_from_errinfo(fn, 9, 13, e);
            msg_free(e);
        } else if (!(err = tqv_parms_list_get(record->tqv_parms_list, "QVR_DIAGNOSTIC_DEST",
                                              &dest))) {
            const qj_shared_path logs = find_qvrapps_logsdir();
            // The diagnostic destination wins when it is set; otherwise the file goes to the
            // product's log directory.
            char *path = path_concat(is_set(dest) ? dest : logs.shown(), name);
            err = set_parm(record, "QVR_DEBUG_FILE", path);
            free(path);
        }
        // Both texts may still be null here, which free() accepts.
        free(dest);
        free(name);
    }
    attrlist_free(lotus);
    attrlist_free(daos);
    tqv_logger_exit_msg(record->logger, fn, err);
    return err;
}

// Prepares the record for the DAOS pass. The Lotus selection is wiped from the main list, the DAOS
// values are laid over what remains, and the fields are loaded and checked again. Parameters the
// DAOS list does not mention keep their Lotus values. Without a DAOS list the result is 74942.
errinfo *notes_save_get_daos_parms(notes_save *record)
{
    const char *fn = "notes_save_get_daos_parms";
    if (!record->daos_parms_list)
        return msg_create(74942, 53000, "Invalid DAOS parameter's list\n");
    tqv_logger_entry_msg(record->logger, fn);
    tqv_parms_list_t *list = record->tqv_parms_list;
    tqv_error_t err = nullptr;
    // What the Lotus pass selected does not carry over.
    // An empty value list: one empty text, which no reader takes as a path.
    val *none = vallist_build("", nullptr);
    for (const char *name : {"QVR_BACKUP_PATHS", "QVR_EXCLUDE_LIST"})
        if (!err && tqv_parms_list_get_type(list, name) != 0)
            err = tqv_parms_list_overwrite(list, name, none);
    vallist_free(none);
    // Left on, this switch would make notes_save_check_parameters refuse the DAOS paths with
    // 66178; a leftover work list would do the same with 28743.
    if (!err)
        err = tqv_parms_list_overwrite(list, "QVR_BACKUP_LOTUS_DIR", "FALSE");
    for (const char *name : {"QVR_WORK_LIST_FILE", "QVR_EXCLUDE_FILE"})
        if (!err && tqv_parms_list_get_type(list, name) != 0)
            err = tqv_parms_list_overwrite(list, name, "");
    attr *daos = nullptr;
    if (!err)
        err = tqv_parms_list_to_attrlist(record->daos_parms_list, &daos, 1);
    for (const attr *a = daos; !err && a; a = a->next) {
        // An attribute without values sets nothing, and reading its first text would go through a
        // null pointer.
        if (!a->values)
            continue;
        // A list parameter gets the whole chain of values, while a plain one gets just the first
        // text. Passing the wrong kind would make the list misread the pointer, hence the untyped
        // casts on both sides.
        const bool many = tqv_parms_list_get_type(list, a->name) == TQV_PARM_VALLIST;
        err = tqv_parms_list_overwrite(list, a->name,
                                       many ? static_cast<const void *>(a->values)
                                            : static_cast<const void *>(a->values->text));
    }
    attrlist_free(daos);
    if (!err) {
        // Loading the fields appends to backupPaths, so the Lotus paths have to go first.
        vallist_free(record->backupPaths);
        record->backupPaths = nullptr;
        err = notes_save_set_fields_using_tqv_parms(record);
    }
    // The overlay may have brought in another server or client name, so both are settled again.
    if (!err)
        err = notes_save_verify_server_and_client(record);
    // notes_save_check_parameters makes the same test but returns early in a child, so this one
    // covers a child as well.
    if (!err && record->level != NOTES_LEVEL_FULL && record->level != NOTES_LEVEL_INCR &&
        record->level != NOTES_LEVEL_TXNLOG) {
        const char *name = leveltoname(record->level);
        err = tqv_error_raise(fn, kArea, kWrong, 133298,
                              "Invalid backup level %s. Only full, incremental or txnlog "
                              "level is supported.",
                              ARGDESC_STRING, name ? name : std::to_string(record->level).c_str());
    }
    if (!err) {
        // Rebuilds the array from the DAOS paths before the check counts them; the last argument
        // selects the DAOS wording of the empty-selection warning.
        build_path_array(record);
        err = notes_save_check_parameters(record, static_cast<int>(record->numBackupPaths), 1);
    }
    if (!err)
        err = notes_save_set_env(record);
    if (!err) {
        tqv_logger_msg_level(record->logger, 5,
                             "%s: The tqv_parms_list is updated with daos_parms_list.", fn);
        krix_log_parms_list(record->logger, list);
    }
    errinfo *result = to_errinfo(err);
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

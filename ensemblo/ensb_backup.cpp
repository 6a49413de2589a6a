// krixappsave's command line, signal handling, OS-user and file-owner checks.
#include "ensemblo/ensb_backup.h"

#include <fcntl.h>
#include <getopt.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_logger.h"
#include "ensemblo/ensb_saveset.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

// Holds the local steps of a backup run: it turns the command line into a parameter list, refuses
// an unsuitable OS user or file, copies or compares a WAL file on the appliance, and decides
// whether a backup must become a full one. Parsing comes first, since the later checks read their
// settings from the list it builds. Failures travel as errinfo pointers, with null meaning
// success, and answers come back through out parameters. Two process-wide signal variables link
// the handler to the hook and to the exit status, and the longer steps call ensb_check_interrupt
// so that a stop request can end them.
volatile sig_atomic_t Ensb_signal_number = 0;
volatile sig_atomic_t Ensb_signal_received = 0;

// The number is stored before the flag, so code that sees the flag set also finds a number. Both
// are volatile sig_atomic_t, which a handler may write at any moment; anything that allocates or
// logs must stay out of here. A second stop signal replaces the number of the first.
void ensb_signal_handler(int signal_number)
{
    Ensb_signal_number = signal_number;
    Ensb_signal_received = 1;
}

errinfo *ensb_signal_hook()
{
    // The flag is not cleared after being reported, so each later call makes a fresh error and the
    // run keeps unwinding.
    if (!Ensb_signal_received)
        return nullptr;
    // Message arguments are passed as text even for %d, so signal 15 goes in as "15".
    return msg_create(180066, 53000, "Received the signal %d.\n", ARGDESC_INT,
                      std::to_string(static_cast<int>(Ensb_signal_number)).c_str());
}

void ensb_install_signal_handling()
{
    // The hook is in place before the handler is, so a signal caught early already has a way to be
    // reported.
    ensb_interrupt_hook = ensb_signal_hook;
    // Both structures start zeroed, so sa_flags lacks SA_RESTART: a slow system call interrupted
    // by a stop signal fails with EINTR instead of resuming by itself.
    struct sigaction ignore {
    }, stop{};
    ignore.sa_handler = SIG_IGN;
    stop.sa_handler = ensb_signal_handler;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&stop.sa_mask);
    // With SIGPIPE ignored, writing to a closed pipe or socket returns EPIPE rather than killing
    // the process, and a lost terminal does not end the backup. Ignored signals stay ignored
    // across exec, while caught ones return to their default.
    for (int s : {SIGHUP, SIGPIPE})
        sigaction(s, &ignore, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGTERM})
        sigaction(s, &stop, nullptr);
}

int ensb_failure_status()
{
    // SIGTERM (15) gives 143 and SIGINT (2) gives 130, the usual shell convention. A failure
    // without a signal gives 1.
    return Ensb_signal_received ? 128 + static_cast<int>(Ensb_signal_number) : 1;
}

// A colon marks a letter that takes an argument; only L and n stand alone. A letter added here
// also needs a case in take_option, or its default branch drops it silently.
const char Ensbbackup_options[] = "D:J:LN:T:a:b:c:l:m:no:s:u:w:y:z:";

void ensbbackup_cmd_usage(tqv_logger_t)
{
    msg_print(180045, 50000, 138, "Usage: %s [OPTION]...\nThe Ensemblo backup tool.\n",
              ARGDESC_PROGRAM, "krixappsave");
    msg_print(0, 50000, 138, "\n");
    msg_print(180046, 50000, 138, "Mandatory argument for backup:\n  -z configuration_file_path\n");
    msg_print(0, 50000, 138, "\n");
    // The PostgreSQL placeholders %f and %p are passed as arguments, because inside the format
    // text they would be read as conversions.
    msg_print(181010, 50000, 138,
              "Optional arguments:\n Level of the backup (level full is the default backup "
              "level):\n  -l {full | incr | txnlog}\n PostgreSQL WAL Archiving:\n  -o %s=%s\n  -o "
              "%s=%s\n",
              ARGDESC_STRING, "pg_f_opt", ARGDESC_STRING, "\"%f\"", ARGDESC_STRING, "pg_p_opt",
              ARGDESC_STRING, "\"%p\"");
}

// Searches the -o values that were not application options. Entries without the marker, or whose
// key is not "level", are passed over, and the first match ends the search.
errinfo *ensbbackup_get_convane_backup_level(tqv_logger_t logger, tqv_parms_list_t *parms_list,
                                             const val *values)
{
    std::string level;
    bool found = false;
    for (const val *v = values; v && !found; v = v->next) {
        const char *at = strstr(v->text, "REQUESTED_LEVEL:");
        if (!at)
            continue;
        // Both strings are freed on each pass, whether or not the split succeeded; the level is
        // copied into the std::string before that.
        char *key = nullptr, *value = nullptr;
        if (get_keyvalue(at + strlen("REQUESTED_LEVEL:"), &key, &value) &&
            strcmp(key, "level") == 0) {
            level = value;
            found = true;
        }
        free(key);
        free(value);
    }
    // A run that names no level is not an error: the list keeps whatever -l put there.
    if (!found)
        return nullptr;
    // One closing separator is dropped, so "incr;" becomes "incr" before the name is looked up.
    if (!level.empty() && level.back() == ';')
        level.pop_back();
    // Emptiness is tested separately, so an empty level is refused whatever number nametolevel
    // gives for it.
    int number = nametolevel(level.c_str());
    if (level.empty() || (number != 0 && number != 10 && number != 12))
        return msg_create(199467, 53000, "The backup level '%s' is not supported.", ARGDESC_STRING,
                          level.c_str());
    tqv_logger_msg_level(logger, 5, "The requested backup level is '%s'.", level.c_str());
    // The list is switched to mode 0 for the overwrite and gets its former mode back before the
    // result is looked at, so a failed overwrite does not leave the mode changed. Overwriting is
    // needed because -l may already have set the same parameter.
    int32_t mode = parms_list->mode;
    tqv_parms_list_set_mode(parms_list, 0);
    tqv_error_t err = tqv_parms_list_overwrite(parms_list, "QVR_BACKUP_LEVEL", level.c_str());
    tqv_parms_list_set_mode(parms_list, mode);
    return ensb_from_tqv_error(err);
}

static errinfo *set_option(tqv_parms_list_t *list, const char *name, const char *value)
{
    return ensb_from_tqv_error(tqv_parms_list_set(list, name, value));
}

// One option into the list; *stop ends the parsing without an error of its own.
static errinfo *take_option(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                            int option, const char *arg, val **level_values, bool *have_config,
                            bool *stop)
{
    switch (option) {
    case 'D':
        return set_option(list, "QVR_DEBUG_LEVEL", arg);
    case 'J':
        return set_option(list, "QVR_FORCED_VOLLOC", arg);
    case 'L':
        // Besides marking the run as scheduled, quiet makes ensbbackup_get_cmd_opts search the
        // leftover -o values for a level and is passed on when an error is printed.
        parms->quiet = 1;
        return set_option(list, "QVR_SCHEDULED_BACKUP", "TRUE");
    case 'N': {
        struct stat st {};
        // A save set name is refused when stat finds a file or directory of that name, relative to
        // the current directory if it has no leading slash. Other names pass and are not stored.
        if (stat(arg, &st) != 0)
            return nullptr;
        static constexpr char text[] = "The krixappsave does not support using 'All' or file "
                                       "pathname as the save set name in the Client Properties.\n";
        errinfo *err = msg_create(201909, 53000, text);
        msg_post(138, err);
        return err;
    }
    case 'T':
        return set_option(list, "QVR_DATABASE_TYPE", arg);
    case 'a':
        return ensb_get_additional_parms(logger, list, arg);
    case 'b':
        return set_option(list, "QVR_DATA_VOLUME_POOL", arg);
    case 'c':
        return set_option(list, "QVR_CLIENT", arg);
    case 'l':
        return set_option(list, "QVR_BACKUP_LEVEL", arg);
    case 'm':
        // Freeing the former value first lets a repeated -m replace the earlier one without a
        // leak; job_host must therefore be null or heap memory.
        free(parms->job_host);
        parms->job_host = strdup(arg);
        return nullptr;
    case 'n':
        return set_option(list, "QVR_DRYRUN", "TRUE");
    case 'o': {
        int found = 0;
        if (errinfo *err = ensb_get_application_parms(logger, parms->app_opts, arg, &found))
            return err;
        // An option the application table does not know is kept rather than refused, since a
        // scheduled run may carry its level this way.
        if (!found)
            vallist_add(level_values, arg);
        return nullptr;
    }
    case 's':
        return set_option(list, "QVR_SERVER", arg);
    case 'u':
        return set_option(list, "QVR_OS_USER", arg);
    case 'w':
        return set_option(list, "QVR_SAVESET_BROWSE", arg);
    case 'y':
        return set_option(list, "QVR_SAVESET_RETENTION", arg);
    case 'z':
        if (errinfo *err = set_option(list, "QVR_CONFIG_FILE", arg))
            return err;
        // access checks with the real user ID, not the effective one.
        if (access(arg, R_OK) != 0) {
            msg_print(180041, 50000, 138,
                      "%s: Unable to read the configuration file '%s'.\nRun 'man %s' to obtain "
                      "more information.\n",
                      ARGDESC_PROGRAM, "krixappsave", ARGDESC_FILE, arg, ARGDESC_PROGRAM,
                      "krixappsave");
            *stop = true;
            // Stopping without an error leaves the reporting to the caller, which finds no
            // configuration recorded and creates the 180044 error itself.
            return nullptr;
        }
        *have_config = true;
        return nullptr;
    // An unknown letter or a missing argument arrives here as '?' and is ignored.
    default:
        return nullptr;
    }
}

// Options are collected in a fresh list that replaces parms->parms_list only when everything
// succeeded. On failure the old list stays, but quiet, job_host and the application options may
// already have changed, as they are written directly into parms.
errinfo *ensbbackup_get_cmd_opts(tqv_logger_t logger, ensb_parms_t *parms, int argc, char **argv)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    errinfo *made = nullptr;
    tqv_parms_list_t *list = ensb_new_parms_list(logger, &made);
    if (!list)
        return made;
    val *level_values = nullptr;
    bool have_config = false, stop = false;
    errinfo *err = nullptr;
    // getopt keeps its position in a global, so it is reset before the loop and again after it; a
    // second parse then starts at the first argument. opterr 0 silences getopt's own messages.
    optind = 1;
    opterr = 0;
    int option;
    // The error and stop tests come before getopt, so no further argument is consumed once parsing
    // has failed.
    while (!err && !stop && (option = getopt(argc, argv, Ensbbackup_options)) != -1)
        err = take_option(logger, parms, list, option, optarg, &level_values, &have_config, &stop);
    optind = 1;
    // This waits until all options are read, because -L may come after the -o that carries the
    // level.
    if (!err && parms->quiet && level_values)
        err = ensbbackup_get_convane_backup_level(logger, list, level_values);
    vallist_free(level_values);
    if (err) {
        char text[4096];
        ensb_print_msg(logger, ensb_errinfo_text(err, text, sizeof text), parms->quiet, 1);
        ensbbackup_cmd_usage(logger);
    } else if (!have_config) {
        // Reached when no option failed but no readable configuration file was named. The
        // application options are verified only once this test has passed.
        static constexpr char printed[] =
            "%s: The configuration file is required.\nRun 'man %s' to obtain more information.\n";
        msg_print(180073, 50000, 138, printed, ARGDESC_PROGRAM, "krixappsave", ARGDESC_PROGRAM,
                  "krixappsave");
        ensbbackup_cmd_usage(logger);
        err = msg_create(180044, 50022,
                         "%s: The configuration file is required. Run 'man %s' to obtain more "
                         "information.\n",
                         ARGDESC_PROGRAM, "krixappsave", ARGDESC_PROGRAM, "krixappsave");
    } else if ((err = ensb_verify_application_parms(logger, *parms->app_opts, "krixappsave"))) {
        ensbbackup_cmd_usage(logger);
    }
    if (err) {
        tqv_parms_list_destroy(list);
        return err;
    }
    // Mode 1 is set last, after all command-line values and the requested level are in the list.
    tqv_parms_list_set_mode(list, 1);
    tqv_parms_list_destroy(parms->parms_list);
    parms->parms_list = list;
    return nullptr;
}

errinfo *ensbbackup_check_parms(tqv_logger_t logger, ensb_parms_t *, tqv_parms_list_t *level_list)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    char *user = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(level_list, "QVR_OS_USER", &user))
        return ensb_from_tqv_error(err);
    // An empty QVR_OS_USER counts as not set. The result is taken before the string is freed.
    bool have = user && *user;
    free(user);
    // A caller other than root passes without the parameter, and root passes once it names a user.
    if (have || getuid() != 0)
        return nullptr;
    static constexpr char text[] =
        "%s: The database or application OS user must run this command.\nSet the '%s' "
        "parameter in the configuration file to the name of the OS user, or log in as the OS "
        "user and run the backup command.\n";
    // The same text goes to the terminal, into the returned error and into the log at level 0, so
    // it is kept in one constant.
    msg_print(180417, 50000, 138, text, ARGDESC_PROGRAM, "krixappsave", ARGDESC_STRING,
              "QVR_OS_USER");
    errinfo *err = msg_create(180417, 50022, text, ARGDESC_PROGRAM, "krixappsave", ARGDESC_STRING,
                              "QVR_OS_USER");
    char log_text[2048];
    tqv_logger_msg_level(logger, 0, "%s", ensb_errinfo_text(err, log_text, sizeof log_text));
    return err;
}

errinfo *ensbbackup_check_file_owner(tqv_logger_t logger, const char *file_name,
                                     const spawn_user_context *user_context)
{
    // stat follows symbolic links, so the type, owner and permissions tested below are those of
    // the target.
    struct stat st {};
    if (!file_name || stat(file_name, &st) != 0) {
        // errno is saved at once because the calls that follow may change it. A null name never
        // reaches stat and is reported as EINVAL.
        int saved = file_name ? errno : EINVAL;
        // This message is freed immediately; the caller receives 181046 instead.
        msg_free(ensb_msg_function_failed(logger, "qj_stat", saved));
        return msg_create(181046, 50022,
                          "Unable to obtain the information about the file '%s': %s.", ARGDESC_FILE,
                          file_name ? file_name : "", ARGDESC_ERRSTR, strerror(saved));
    }
    if (!S_ISREG(st.st_mode))
        return msg_create(181047, 50022, "The file '%s' must be a regular file.", ARGDESC_FILE,
                          file_name);
    std::string name;
    uid_t uid;
    // The user of the spawn context is preferred, since the command will run as that user;
    // otherwise the real user of this process is looked up.
    if (user_context && user_context->user) {
        name = user_context->user->pw_name;
        uid = user_context->user->pw_uid;
    } else {
        struct passwd *pw = getpwuid(getuid());
        // A user without a passwd entry can give null with errno still 0, which is then reported
        // as ENOENT.
        if (!pw)
            return ensb_msg_function_failed(logger, "qj_getpwuid", errno ? errno : ENOENT);
        name = pw->pw_name;
        uid = pw->pw_uid;
    }
    if (st.st_uid != uid)
        return msg_create(181048, 50022, "The file '%s' must be owned by the user '%s'.",
                          ARGDESC_FILE, file_name, ARGDESC_USER, name.c_str());
    // The mask covers the six group and other bits: 0600 and 0700 pass, while 0640 leaves 040 and
    // is refused.
    if (st.st_mode & 077)
        return msg_create(181482, 50022,
                          "The user '%s' must own the file '%s'. Other users or groups must not "
                          "have any permission to access the file.",
                          ARGDESC_USER, name.c_str(), ARGDESC_FILE, file_name);
    return nullptr;
}

errinfo *ensbbackup_copy_wal_file(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                  const char *local_path, const char *wal_name, uint64_t *copied)
{
    if (!mount_info || !local_path || !wal_name || !copied)
        return ensb_msg_parm_not_set(logger, "parms->app_opts->pg_opts");
    *copied = 0;
    // The name is checked before it becomes part of the remote path.
    if (errinfo *err = ensb_check_wal_name(logger, wal_name))
        return err;
    if (errinfo *err = ensb_load_zv_api(logger, mount_info))
        return err;
    // The local file is opened before the remote one, so an unreadable source cannot create or
    // truncate anything on the appliance.
    int fd = open(local_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ensb_msg_function_failed(logger, "qj_open", errno);
    std::string remote = std::string(mount_info->remote_path_name) + "/" + wal_name;
    int32_t zfd = -1;
    if (errinfo *err = qx_zvcl_open(mount_info->connection, remote.c_str(),
                                    O_RDWR | O_CREAT | O_TRUNC, 0640, &zfd)) {
        close(fd);
        return err;
    }
    std::vector<char> buf(Ensb_transfer_unit);
    errinfo *err = nullptr;
    // The remote write takes an explicit position, so the offset must grow by what was written. A
    // 16 MiB segment in 512 KiB pieces takes 32 writes, and the 33rd read returns 0 and ends the
    // loop.
    uint64_t offset = 0;
    for (;;) {
        ssize_t got = read(fd, buf.data(), buf.size());
        if (got < 0) {
            err = ensb_msg_function_failed(logger, "read", errno);
            break;
        }
        if (got == 0)
            break;
        // A stop request is noticed between reading and writing a piece. What was written before
        // it remains in the remote file, but the call fails.
        if ((err = ensb_check_interrupt()))
            break;
        uint64_t wrote = 0;
        if ((err = qx_zvcl_write(zfd, buf.data(), static_cast<uint64_t>(got),
                                 static_cast<int64_t>(offset), &wrote)))
            break;
        if (wrote != static_cast<uint64_t>(got)) {
            err = msg_create(180039, 290022,
                             "The number of read bytes is not equal to the number of written "
                             "bytes.");
            break;
        }
        offset += wrote;
    }
    close(fd);
    // Flush and close run on every path once the remote file is open, so the handle is released
    // after a failed copy too.
    errinfo *synced = qx_zvcl_fsync(zfd);
    errinfo *closed = qx_zvcl_close(zfd);
    // Data counts as stored only if flush and close succeeded as well. After an earlier error
    // their results are freed, so the caller sees the first cause.
    if (!err)
        err = synced ? synced : closed;
    else {
        msg_free(synced);
        msg_free(closed);
    }
    // On failure *copied stays 0, even if some pieces reached the appliance.
    if (!err)
        *copied = offset;
    return err;
}

// A difference is a result, not an error: null with *same 0 means the files differ, while an error
// means the comparison could not be finished.
errinfo *ensbbackup_same_wal(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                             const char *local_path, const char *remote_path, int *same)
{
    if (!mount_info || !local_path || !remote_path || !same)
        return ensb_msg_parm_not_set(logger, "parms->app_opts->pg_opts");
    *same = 0;
    if (errinfo *err = ensb_load_zv_api(logger, mount_info))
        return err;
    struct stat local {};
    qj_stat_t stored{};
    if (stat(local_path, &local) != 0)
        return ensb_msg_function_failed(logger, "qj_stat", errno);
    if (errinfo *err = qx_zvcl_stat(mount_info->connection, remote_path, &stored))
        return err;
    // Different sizes settle the question without reading either file.
    if (static_cast<int64_t>(local.st_size) != stored.qj_size)
        return nullptr;
    int fd = open(local_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ensb_msg_function_failed(logger, "qj_open", errno);
    int32_t zfd = -1;
    if (errinfo *err = qx_zvcl_open(mount_info->connection, remote_path, O_RDONLY, 0, &zfd)) {
        close(fd);
        return err;
    }
    std::vector<char> mine(Ensb_transfer_unit), theirs(Ensb_transfer_unit);
    errinfo *err = nullptr;
    uint64_t offset = 0;
    bool equal = true;
    while (equal) {
        ssize_t got = read(fd, mine.data(), mine.size());
        if (got < 0) {
            err = ensb_msg_function_failed(logger, "read", errno);
            break;
        }
        uint64_t have = 0;
        // At the end of the local file got is 0 and the remote read is skipped.
        if (got > 0 && (err = qx_zvcl_read(zfd, theirs.data(), static_cast<uint64_t>(got),
                                           static_cast<int64_t>(offset), &have)))
            break;
        if (got == 0)
            break;
        // A remote read that returns fewer bytes than the local one counts as a difference. The
        // length test comes first, so memcmp looks only at bytes both buffers hold.
        equal = have == static_cast<uint64_t>(got) && memcmp(mine.data(), theirs.data(), have) == 0;
        offset += have;
    }
    close(fd);
    // The remote file was only read, so a failing close cannot change the answer and its error is
    // discarded.
    if (errinfo *closed = qx_zvcl_close(zfd))
        msg_free(closed);
    // Comparing the total with the stored size catches a local file whose length changed after
    // stat: one that became shorter would otherwise match as a mere prefix.
    if (!err)
        *same = equal && static_cast<int64_t>(offset) == stored.qj_size;
    return err;
}

errinfo *ensbbackup_update_target_dir(tqv_logger_t logger, ensb_parms_t *parms,
                                      ensb_cmd_env_t *cmd_env)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!parms->mount_info || !parms->mount_info->mount_point)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    if (!cmd_env)
        return ensb_msg_parm_not_set(logger, "cmd_env");
    std::string entry = std::string("ENSB_MOUNT_DIR=") + parms->mount_info->mount_point;
    // The limit covers the whole entry. The prefix takes 15 characters, which leaves 4080 for the
    // mount point.
    if (entry.size() > 4095)
        return ensb_msg_parm_invalid(logger, "ENSB_MOUNT_DIR", parms->mount_info->mount_point);
    // envc does not count the closing null, so two extra slots are needed: with 3 entries the
    // block grows to 5, the new entry goes to index 3 and the null to index 4. envp must be null
    // or heap memory.
    auto **grown = static_cast<char **>(
        realloc(cmd_env->envp, (cmd_env->envc + 2) * sizeof(char *)));
    // When realloc fails the old block remains valid, and cmd_env still describes it unchanged.
    if (!grown)
        return ensb_msg_function_failed(logger, "qj_add_argv_str", ENOMEM);
    grown[cmd_env->envc] = strdup(entry.c_str());
    grown[cmd_env->envc + 1] = nullptr;
    // realloc may have moved the block, so the old pointer must not be used again.
    cmd_env->envp = grown;
    cmd_env->envc++;
    tqv_logger_msg_level(logger, 5, "The backup target env is set to: %s.", entry.c_str());
    return nullptr;
}

errinfo *ensbbackup_promote_full_setting(tqv_logger_t logger, tqv_parms_list_t *level_list,
                                         int *promote)
{
    if (!promote)
        return ensb_msg_parm_not_set(logger, "promote");
    *promote = 0;
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(level_list, "QVR_PROMOTE_FULL", &text))
        return ensb_from_tqv_error(err);
    std::string value = text ? text : "";
    free(text);
    if (value.empty())
        return nullptr;
    // The digit and length tests come first and keep std::stoi from throwing: nine digits are at
    // most 999999999, which fits an int. "01" is accepted as 1, while "2" and "-1" are refused.
    if (value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9 ||
        std::stoi(value) > 1)
        return msg_create(181002, 53000,
                          "The parameter '%s' has been set to %s. The parameter value must be "
                          "within the range from %d to %d, inclusive.",
                          ARGDESC_STRING, "QVR_PROMOTE_FULL", ARGDESC_STRING, value.c_str(),
                          ARGDESC_INT, "0", ARGDESC_INT, "1");
    *promote = std::stoi(value);
    if (*promote)
        tqv_logger_msg_level(logger, 3, "The '%s' parameter has been set to %d.",
                             "QVR_PROMOTE_FULL", *promote);
    return nullptr;
}

bool ensbbackup_saveset_succeeded(const ss_t *save_set)
{
    // Both flag tests must hold: flags of 0x4 go on to the copies, 0x10004 is rejected.
    if (!save_set || !(save_set->ss_flags & 0x4) || (save_set->ss_flags & 0x10000))
        return false;
    // One copy with at least one fragment is enough; a save set without copies fails.
    for (uint32_t i = 0; i < save_set->ss_clones.ss_clones_len; i++) {
        if (save_set->ss_clones.ss_clones_val[i].ssc_frag.ssc_frag_len > 0)
            return true;
    }
    return false;
}

errinfo *ensbbackup_need_promote_to_full(tqv_logger_t logger, ensb_parms_t *parms,
                                         tqv_parms_list_t *level_list, int *promote)
{
    // The answer starts as 1, so an empty query result means promotion.
    if (!promote)
        return ensb_msg_parm_not_set(logger, "promote");
    *promote = 1;
    // The name is built for level 0 whatever level was requested, because only an earlier full
    // backup makes promotion unnecessary.
    if (errinfo *err = ensb_create_saveset_name(logger, parms, level_list, 0, nullptr))
        return err;
    // The extra second keeps a save set made within the current second inside the time limit.
    ss_lst *found = fetchss_name(0, parms->client_name, parms->save_set_name,
                                 static_cast<int64_t>(qj_time(nullptr)) + 1, 0, 0);
    // The search ends at the first save set that succeeded; unfinished ones are skipped.
    for (const ss_lst *node = found; node && *promote; node = node->next) {
        if (ensbbackup_saveset_succeeded(node->ss))
            *promote = 0;
    }
    ss_lst_free(found);
    // The name served only this query. Clearing the pointer after the free keeps later code from
    // using or freeing it again.
    free(parms->save_set_name);
    parms->save_set_name = nullptr;
    if (*promote) {
        char *scheduled = nullptr;
        // The promotion is announced without a level in a scheduled run and at level 1 otherwise.
        // A failed lookup takes the level 1 path and is returned as an error afterwards, with
        // *promote still 1.
        tqv_error_t err = tqv_parms_list_get_string(level_list, "QVR_SCHEDULED_BACKUP", &scheduled);
        if (!err && qj_yesno(scheduled) == QJ_WORD_YES)
            tqv_logger_msg(logger, "This backup will be promoted to FULL backup.\n");
        else
            tqv_logger_msg_level(logger, 1, "This backup will be promoted to FULL backup.");
        free(scheduled);
        if (err)
            return ensb_from_tqv_error(err);
    }
    return nullptr;
}

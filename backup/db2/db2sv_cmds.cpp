// The DB2 driver's programs: pre- and post-commands, DB2's configuration dumps, the save program's runs, the change to the instance owner.
#include "backup/db2/db2sv_cmds.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <strings.h>

#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/app/krix_install.h"
#include "module/app/krix_runhelp.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

namespace {

// An attribute that is present but empty counts as not set, so an empty value never becomes an
// option of the save command or a path to a DB2 tool.
bool is_set(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v && *v;
}

// Turns a missing attribute into an empty string, so callers can compare or concatenate without a
// null test. Where missing and empty must lead to a different branch than a real value, is_set is
// asked first.
std::string value_of(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "";
}

// For logs, messages and recorded attributes only. Nothing is quoted, so {"-a",
// "DIRECT_ACCESS=No"} reads as "-a DIRECT_ACCESS=No", and an argument holding a space can't be
// told from two arguments. The programs themselves are started from the vector, not from this
// text.
std::string joined(const std::vector<std::string> &args)
{
    std::string line;
    for (const std::string &a : args) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    return line;
}

// The pointers lead into the strings of args, which is why it is taken by reference. The caller
// must keep args alive and unchanged until the program has started; adding an element could move
// the strings and leave the pointers dangling.
std::vector<char *> argv_of(std::vector<std::string> &args)
{
    std::vector<char *> out;
    for (std::string &a : args)
        out.push_back(a.data());
    // The null pointer ends the array as an argv requires; it is not counted as an argument.
    out.push_back(nullptr);
    return out;
}

// Starts args without waiting, standard input on /dev/null and output and
// error on out_fd; the child's id, or 0 or less.
pid_t start_program(std::vector<std::string> &args, int out_fd)
{
    std::vector<char *> argv = argv_of(args);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Indexed by the child's descriptor: 0 reads /dev/null, 1 and 2 share out_fd, so normal output
    // and errors land in the same place in the order they are written.
    int map[3] = {devnull, out_fd, out_fd};
    pid_t pid = spawn(0, argv.data(), nullptr, 0, map, nullptr);
    // Only this process's descriptor of /dev/null is closed here. out_fd stays open because it
    // belongs to the caller.
    if (devnull >= 0)
        close(devnull);
    return pid;
}

// Runs args and waits for it; its wait status, or -1 when it cannot start.
int run_and_wait(std::vector<std::string> args, int out_fd)
{
    pid_t pid = start_program(args, out_fd);
    if (pid <= 0)
        return -1;
    // The wait blocks until the child ends. What is returned is the raw wait status and not the
    // exit code: a child that exits with 1 gives 256 and one killed by signal 9 gives 9. Only 0
    // means success, and -1 covers both a failed start and a failed wait.
    int status = 0;
    if (waitchild(pid, &status, 0) != pid)
        return -1;
    return status;
}

// Leaves the command line in the run's attribute list under name. Callers do this before they
// start the program, so the entry is there even when the command fails.
void record_command(attr **list, const char *name, const std::vector<std::string> &args)
{
    attrlist_set(list, name, joined(args).c_str());
}

// Builds a name from the temporary directory, the prefix and the time in seconds, such as
// /tmp/db2_system_config_1700000000.txt. Two calls in the same second differ only by their prefix,
// so each kind of file needs its own.
std::string config_file_name(const char *prefix)
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    return std::string(tmp.empty() ? "/tmp" : tmp.shown()) + "/" + prefix +
           std::to_string(static_cast<long>(qj_time(nullptr))) + ".txt";
}

int debug_level(const attr *list)
{
    return static_cast<int>(krix_get_debug_level(nullptr, list));
}

}  // namespace

// Runs the command held in the attribute called name and waits for it. A null name or an unset
// attribute returns 0, so a command that was not configured counts as a success. Otherwise the
// result is the program's exit code, or -1 when it could not be parsed, started or waited for, or
// was ended by a signal. Errors are logged here and not handed back, so the caller has only the
// number to go by.
int do_command(tqv_logger_t logger, const attr *list, const char *name)
{
    static const char fn[] = "do_command";
    if (!name)
        return 0;
    if (!is_set(list, name)) {
        tqv_logger_msg_level(logger, 5, "%s: %s not found", fn, name);
        return 0;
    }
    std::string command = value_of(list, name);
    tqv_logger_msg_level(logger, 5, "%s: Setting Command %s = %s", fn, name, command.c_str());
    tqv_logger_msg_level(logger, 5, "%s: executing command: %s", fn, command.c_str());
    // tokenize takes a writable, null-terminated buffer, so it works on a copy and command stays
    // whole for the messages below.
    std::vector<char> text(command.begin(), command.end());
    text.push_back('\0');
    int32_t count = 0;
    char **tokens = nullptr;
    errinfo *message = nullptr;
    int result = -1;
    if (errinfo *err = tokenize(text.data(), &count, &tokens, " \t", 0)) {
        message = err;
    } else if (count == 0) {
        // Reached when the value holds nothing but separators, for example a few blanks: is_set
        // accepted it, yet no program name comes out of it.
        message = msg_create(93346, 53000,
                             "Could not find a program to run for the specified command '%s'.",
                             ARGDESC_STRING, command.c_str());
    } else {
        // The tokens are copied into strings so that argv_of can build the array with its closing
        // null pointer.
        std::vector<std::string> args(tokens, tokens + count);
        std::vector<char *> argv = argv_of(args);
        pid_t pid = spawn(0, argv.data(), nullptr, 0, nullptr, nullptr);
        if (pid <= 0) {
            tqv_logger_msg_level(logger, 1, "%s: could not spawn %s! Returning %d", fn,
                                 args[0].c_str(), -1);
        } else {
            int status = 0;
            pid_t got;
            // Polled, as the save program may run long; every wait ends when
            // the child does.
            while ((got = waitchild(pid, &status, WNOHANG)) == 0)
                qj_thread_sleep(2000);
            tqv_logger_msg_level(logger, 5, "%s: received %ld from waitchild.", fn,
                                 static_cast<long>(got));
            if (got == pid) {
                // The low seven bits of a wait status hold the signal that ended the child, the
                // next byte up its exit code. Exit code 3 arrives as 0x0300: the low bits are 0
                // and the shift gives 3. A child killed by signal 9 has 9 in the low bits and
                // yields -1.
                bool signalled = (status & 0x7f) != 0;
                result = signalled ? -1 : (status >> 8) & 0xff;
                tqv_logger_msg_level(logger, 5, "%s: process %lu %s exited.  Returning %d.", fn,
                                     static_cast<unsigned long>(pid), signalled ? "has not" : "has",
                                     result);
                tqv_logger_msg_level(logger, 5, "%s: %s completed.  Return Code = %d", fn, name,
                                     result);
                if (result != 0)
                    message = msg_create(93349, 53000,
                                         "'%s' failed at the command '%s' (error code %d).",
                                         ARGDESC_STRING, name, ARGDESC_STRING, command.c_str(),
                                         ARGDESC_INT, inttostr(result));
                else
                    message = msg_create(93348, 50000, "'%s' completed successfully.",
                                         ARGDESC_STRING, name);
            } else {
                message = msg_create(
                    93347, 53000,
                    "Could not determine the exit status of the process with ID %lu (error code "
                    "%d).",
                    ARGDESC_UINT, ulongtostr(static_cast<unsigned long>(pid)), ARGDESC_INT, "-1");
            }
        }
    }
    free(tokens);
    if (message)
        tqv_logger_errinfo_msg_level(logger, 0, message);
    return result;
}

// Runs one command line with its output appended to output_file, which is created readable by the
// owner alone if needed. The result is 0 when the program exits with 0 and -1 for every other
// outcome; the exit code itself is not passed on, and the program's own output in the file is
// where the cause can be found.
int execute_cmd(tqv_logger_t logger, const char *command, const char *output_file)
{
    static const char fn[] = "execute_cmd";
    tqv_logger_msg_level(logger, 5, "%s: Running the command '%s'.", fn, command);
    int fd = -1;
    if (qj_shared_open(output_file, O_WRONLY | O_APPEND | O_CREAT, 0600, 0, &fd) != 0) {
        tqv_logger_msg_level(logger, 1, "%s: Unable to open the file '%s'.", fn, output_file);
        return -1;
    }
    int32_t argc = 0;
    char **argv = nullptr;
    int result = -1;
    if (tqv_error_t err = tqv_string_to_argv(command, &argc, &argv)) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg_level(logger, 1,
                             "%s: Unable to parse the command '%s' since the error: '%s'.", fn,
                             command, text ? text : "");
        free(text);
        tqv_error_destroy(err);
    } else if (argc == 0 || !argv) {
        tqv_logger_msg_level(
            logger, 1, "%s: Unable to parse the command '%s' since the returned argument is empty.",
            fn, command);
    } else {
        std::vector<std::string> args;
        for (int32_t i = 0; i < argc; ++i) {
            tqv_logger_msg_level(logger, 5, "%s: argv[%2d] = %s", fn, i, argv[i]);
            // Copied because run_and_wait takes strings; argv is still released separately below,
            // on the parse failure path as well.
            args.emplace_back(argv[i]);
        }
        int status = run_and_wait(args, fd);
        // Status 0 means both that no signal ended the child and that its exit code was 0.
        if (status == 0) {
            result = 0;
        } else {
            tqv_logger_msg_level(logger, 1, "%s: Unable to run the command '%s'.", fn, command);
            tqv_logger_msg_level(logger, 6, "%s: Check the file '%s' for details.", fn,
                                 output_file);
        }
    }
    close(fd);
    free_argv(argv, argc);
    tqv_logger_msg_level(logger, 5, "%s: Exiting with returned code %d.", fn, result);
    return result;
}

// Builds the part of the save command line that the configuration saves and the extra files share;
// callers append their file arguments at the end. With a server "srv", a group "g" and a retention
// "1 month" it gives: save -q -s srv -l full -g g -y "1 month" -w "1 month". An empty vector means
// that the save program's path is unknown, and callers must test for it before using args[0].
std::vector<std::string> db2_save_command(const attr *list, bool with_config)
{
    char *save = krix_get_save_binary_pathname();
    if (!save)
        return {};  // never a "save" found through PATH
    std::vector<std::string> args{save, "-q"};
    free(save);
    // Adds the flag and its value as two arguments, or neither, so a flag never stands without its
    // value and a value with blanks stays one argument.
    auto option = [&](const char *flag, const char *name) {
        if (is_set(list, name)) {
            args.emplace_back(flag);
            args.push_back(value_of(list, name));
        }
    };
    option("-s", "QVR_SERVER");
    args.emplace_back("-l");
    args.emplace_back("full");
    option("-b", "QVR_DATA_VOLUME_POOL");
    option("-c", "QVR_CLIENT");
    option("-g", "QVR_GROUP");
    // These attributes go only with the saves of save_binfo; save_extra_files passes false. When
    // the run itself uses deduplication, the small configuration files are saved with it turned
    // off.
    if (with_config) {
        if (qj_yesno(value_of(list, "QVR_DIRECT_ACCESS"), QJ_YES_NO_WORDS) == QJ_WORD_NO)
            args.insert(args.end(), {"-a", "DIRECT_ACCESS=No"});
        if (strcasecmp(value_of(list, "QVR_DEVICE_INTERFACE").c_str(), "STOVANE") == 0)
            args.insert(args.end(), {"-a", "device interface=stovane"});
        if (qj_yesno(value_of(list, "QVR_DEDUP_BACKUP"), QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
            args.insert(args.end(), {"-a", "De-duplication backup=No"});
    }
    if (is_set(list, "QVR_SAVESET_RETENTION")) {
        // One retention value serves both options, so -y and -w cannot differ.
        std::string retention = value_of(list, "QVR_SAVESET_RETENTION");
        args.insert(args.end(), {"-y", retention, "-w", retention});
    }
    return args;
}

// INSTHOME wins over DB2_INSTALL_PATH, and only the former gets "sqllib" put in between. For
// "bin/db2", INSTHOME=/home/inst1 gives /home/inst1/sqllib/bin/db2, while
// DB2_INSTALL_PATH=/opt/db2 gives /opt/db2/bin/db2. With neither set the result is empty, which
// save_binfo rules out before its first call.
std::string db2_tool_path(const attr *list, const char *relative)
{
    if (is_set(list, "INSTHOME"))
        return value_of(list, "INSTHOME") + "/sqllib/" + relative;
    if (is_set(list, "DB2_INSTALL_PATH"))
        return value_of(list, "DB2_INSTALL_PATH") + "/" + relative;
    return "";
}

namespace {

// The configuration save's pass-through arguments, split as words.
void add_passthrough_words(tqv_logger_t logger, const attr *list, std::vector<std::string> &args)
{
    // A null result means there is nothing to pass through, and the command stays as it was.
    char *extra = krix_additional_attrs_to_save_cmd_string_args(logger, 0, list, 0);
    if (!extra)
        return;
    int32_t argc = 0;
    char **argv = nullptr;
    if (tqv_error_t err = tqv_string_to_argv(extra, &argc, &argv))
        tqv_error_destroy(err);
    for (int32_t i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    free_argv(argv, argc);
    free(extra);
}

// One DB2 tool run with its output appended to file; the command line
// recorded under key when given.
int dump_with_tool(tqv_logger_t logger, attr **list, const char *key, const std::string &program,
                   const std::vector<std::string> &words, const std::string &file,
                   std::string *line)
{
    std::vector<std::string> args{program};
    args.insert(args.end(), words.begin(), words.end());
    *line = joined(args);
    // Both the caller's line and the recorded attribute are filled before anything can fail, so an
    // error message can name the command even when the output file could not be opened.
    if (key)
        record_command(list, key, args);
    int fd = -1;
    if (qj_shared_open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600, 0, &fd) != 0)
        return -1;
    tqv_logger_msg_level(logger, 5, "%s: Running the command '%s'.", "execute_cmd", line->c_str());
    int status = run_and_wait(args, fd);
    close(fd);
    // Folds the raw wait status into 0 or -1; a file that can't be opened, a failed start and a
    // failing tool look the same to the caller.
    return status == 0 ? 0 : -1;
}

}  // namespace

// Collects DB2's configuration in two text files and saves each with its own run of the save
// program: first the system file, then the registry file. Returns null on success, otherwise the
// error that stopped it; rc is only logged. The commands are recorded in list as they are reached,
// so after a failure it holds those up to the failing one.
errinfo *save_binfo(tqv_logger_t logger, attr **list)
{
    static const char fn[] = "save_binfo";
    tqv_logger_entry_msg(logger, fn);
    std::vector<std::string> save = db2_save_command(*list, true);
    if (save.empty())
        return msg_create(181986, 53000, "Unable to run the command '%s'. Error code: %d.",
                          ARGDESC_STRING, "bin/save", ARGDESC_INT, "-1");
    // Added while the command has no file arguments yet, so the pass-through options come before
    // "-L -x" and the file name in both saves.
    add_passthrough_words(logger, *list, save);
    tqv_logger_msg_level(logger, 5, "%s: save=%s %s", fn, save[0].c_str(), "-q");
    std::string system_file = config_file_name("db2_system_config_");
    std::string registry_file = config_file_name("db2_registry_config_");
    errinfo *message = nullptr;
    int rc = 0;
    std::string line;
    // Sets rc and message together, so a step that fails this way can't leave with one and not the
    // other. It does not leave the block; the caller must still break.
    auto failed = [&](const std::string &command) {
        rc = -1;
        message = msg_create(181984, 53000, "Unable to run the command '%s'.", ARGDESC_STRING,
                             command.c_str());
    };
    // A block run once, so that a break from any step leads to the removal of the files and the
    // closing log line below. A return from inside would leave the files behind.
    do {
        if (!is_set(*list, "INSTHOME") && !is_set(*list, "DB2_INSTALL_PATH")) {
            rc = -1;
            message = msg_create(
                93265, 53000,
                "The INSTHOME parameter must be set in the Krix configuration file when the "
                "QVR_DB2_BACKUP_INFO parameter is set.");
            break;
        }
        std::string db2 = db2_tool_path(*list, "bin/db2");
        // Words are separate arguments: an alias holding shell characters
        // reaches db2 as plain text.
        if (dump_with_tool(logger, list, "KXDB2_GETADM_CMD", db2, {"get", "admin", "cfg"},
                           system_file, &line) != 0)
            tqv_logger_msg_level(logger, 1, "Unable to run the command '%s'.", line.c_str());
        if (dump_with_tool(logger, list, "KXDB2_GETDBM_CMD", db2, {"get", "dbm", "cfg"},
                           system_file, &line) != 0) {
            failed(line);
            break;
        }
        if (!is_set(*list, "DB2_ALIAS")) {
            rc = -1;
            message = msg_create(181985, 53000, "Unable to retrieve the attribute list.");
            break;
        }
        std::string alias = value_of(*list, "DB2_ALIAS");
        struct Dump {
            const char *key;
            std::string program;
            std::vector<std::string> words;
        };
        // Run in this order, all appended to the system file after the two dumps above, which
        // makes seven outputs in one file. A null key means that the command is not recorded in
        // the list.
        const Dump dumps[] = {
            {"KXDB2_GETDBS_CMD", db2, {"get", "db", "cfg", "for", alias}},
            {nullptr, db2, {"get", "instance"}},
            {nullptr, db2, {"list", "db", "directory"}},
            {nullptr, db2_tool_path(*list, "bin/db2level"), {}},
            {nullptr, db2_tool_path(*list, "adm/db2set"), {"-all"}},
        };
        // A break inside the loop would leave only the loop, so the flag carries the failure out
        // to the enclosing block.
        bool ok = true;
        for (const Dump &d : dumps)
            if (dump_with_tool(logger, list, d.key, d.program, d.words, system_file, &line) != 0) {
                failed(line);
                ok = false;
                break;
            }
        if (!ok)
            break;
        qj_sleep_ms(2000);  // DB2's tools may still flush their last lines
        // A copy, since save is needed again without these file arguments for the registry file.
        std::vector<std::string> save_system = save;
        save_system.insert(save_system.end(), {"-L", "-x", system_file});
        record_command(list, "KXDB2_SAVEFILES_CMD", save_system);
        tqv_logger_msg_level(logger, 5, "%s: Running the system(%s).", fn,
                             joined(save_system).c_str());
        int status = run_and_wait(save_system, STDERR_FILENO);
        if (status != 0) {
            // The raw wait status goes into the message, so a save that exits with 1 is shown as
            // error code 256.
            rc = status;
            message = msg_create(181986, 53000, "Unable to run the command '%s'. Error code: %d.",
                                 ARGDESC_STRING, joined(save_system).c_str(), ARGDESC_INT,
                                 inttostr(status));
            break;
        }
        std::vector<std::string> greg{db2_tool_path(*list, "bin/db2greg"), "-dump"};
        record_command(list, "KXDB2_GENREGISTRY_CMD", greg);
        tqv_logger_msg_level(logger, 5, "%s: Running the system(%s).", fn, joined(greg).c_str());
        int fd = -1;
        qj_shared_open(registry_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600, 0, &fd);
        // A file that could not be opened leaves fd at -1 and is treated like a failed command,
        // without starting db2greg.
        status = fd < 0 ? -1 : run_and_wait(greg, fd);
        if (fd >= 0)
            close(fd);
        if (status != 0) {
            rc = status;
            message = msg_create(181986, 53000, "Unable to run the command '%s'. Error code: %d.",
                                 ARGDESC_STRING, joined(greg).c_str(), ARGDESC_INT,
                                 inttostr(status));
            break;
        }
        std::vector<std::string> save_registry = save;
        save_registry.insert(save_registry.end(), {"-L", "-x", registry_file});
        record_command(list, "KXDB2_SAVEREGISTRY_CMD", save_registry);
        status = run_and_wait(save_registry, STDERR_FILENO);
        if (status != 0) {
            rc = status;
            message = msg_create(181987, 53000, "Unable to run the '%s' command. Error code: %d.",
                                 ARGDESC_STRING, joined(save_registry).c_str(), ARGDESC_INT,
                                 inttostr(status));
        }
    } while (false);
    // Reached from every break above, so the files go after failures too. From debug level 6 on
    // they are kept for inspection.
    if (debug_level(*list) <= 5) {
        qj_shared_remove(system_file.c_str(), 0);
        qj_shared_remove(registry_file.c_str(), 0);
    }
    tqv_logger_msg_level(logger, 5, "%s: Exiting with returned code %d.", fn, rc);
    return message;
}

// Turns this process into the account named by the DB2INSTANCE environment variable; the attribute
// list is not consulted. Returns 0 when the change was made or was not needed, and -1 when the
// account is unknown or a step failed. For a process running as root the change is permanent, so
// work that needs root must be done before the call.
int setdb2owner(tqv_logger_t logger)
{
    static const char fn[] = "setdb2owner";
    const char *instance = getenv("DB2INSTANCE");
    struct passwd *pw = instance && *instance ? qj_getpwnam(instance) : nullptr;
    if (!pw) {
        tqv_logger_msg_level(logger, 1,
                             "%s: ERROR: could not authenticate account for DB2 Instance ", fn);
        return -1;
    }
    // Everything needed from the account record is copied first, so the lookups done by initgroups
    // cannot change it underneath.
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    std::string user = pw->pw_name;
    if (uid == geteuid() && gid == getegid())
        return 0;
    // Groups first, then the group, then the user: once the user id is
    // dropped the others can no longer change, and an unchecked failure
    // would leave the save running with root's groups.
    if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        tqv_logger_msg_level(logger, 1, "%s: ERROR: could not setuid to: %lu: %s", fn,
                             static_cast<unsigned long>(uid), strerror(errno));
        return -1;
    }
    return 0;
}

// Saves the files named in the QVR_DR_FILE_LIST file with one run of the save program. Returns -1
// when the program can't be prepared, started or waited for, otherwise its raw wait status, with 0
// for success. The process stays the instance owner after the return.
int save_extra_files(tqv_logger_t logger, attr **list, tqv_parms_list_t *db2_parms)
{
    tqv_logger_msg_level(logger, 5, "Entering save_extra_files()");
    // The command is built before the user changes, so the save program is located with the
    // original rights, and a missing program is noticed while the process is still unchanged.
    std::vector<std::string> args = db2_save_command(*list, false);
    if (args.empty() || setdb2owner(logger) != 0)
        return -1;
    std::string list_file = value_of(*list, "QVR_DR_FILE_LIST");
    if (!list_file.empty())
        args.insert(args.end(), {"-L", "-x", "-I", list_file});
    // This pass only reports problems: a missing list, a blank line or a path that does not exist
    // is logged and the save still starts. As the user has already changed, the paths are looked
    // up with the instance owner's rights, the same that the save will have.
    std::ifstream in(list_file);
    if (!in) {
        tqv_logger_errinfo_msg_level(logger, 1,
                                     msg_create(93267, 52000, "Could not find the file '%s'.",
                                                ARGDESC_FILE, list_file.c_str()));
    }
    for (std::string line; in && std::getline(in, line);) {
        // The line is trimmed in place, which needs a writable, null-terminated copy. A line of
        // blanks becomes empty and gets the invalid value message instead of a lookup.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        remove_buffering_space(text.data());
        struct stat sb;
        if (!*text.data())
            tqv_logger_errinfo_msg_level(logger, 1,
                                         msg_create(181243, 52000, "The %s value is invalid.",
                                                    ARGDESC_STRING, "QVR_DR_FILE_LIST"));
        else if (stat(text.data(), &sb) != 0)
            tqv_logger_errinfo_msg_level(logger, 1,
                                         msg_create(93266, 52000,
                                                    "Could not find the file or directory '%s'.",
                                                    ARGDESC_FILE, text.data()));
    }
    int32_t extra_argc = 0;
    char **extra_argv = nullptr;
    krix_additional_parms_to_save_cmd_charpp_args(logger, 0, db2_parms, &extra_argc, &extra_argv);
    for (int32_t i = 0; i < extra_argc; ++i)
        args.emplace_back(extra_argv[i]);
    free_argv(extra_argv, extra_argc);
    // Has to be set before start_program, since a child takes its environment at its start.
    qj_putenv("QVR_CATCH_CHILD_STDOUT=yes");
    // The save's output goes to the debug file when one is open, else to standard error. The
    // descriptor still belongs to the debug stream and must not be closed here.
    FILE *debug = dfopen_filehndl();
    int out_fd = debug ? fileno(debug) : STDERR_FILENO;
    int status = 0;
    pid_t pid = start_program(args, out_fd);
    if (pid <= 0)
        return -1;
    pid_t got;
    while ((got = waitchild(pid, &status, WNOHANG)) == 0)
        qj_thread_sleep(5000);
    if (got != pid)
        return -1;
    // A failed save gives this message and then the one below, which is logged for every finished
    // run. Both show the raw status, so exit code 1 appears as 256.
    if (status != 0)
        tqv_logger_errinfo_msg_level(logger, 1,
                                     msg_create(93268, 52000,
                                                "Could not run the 'save' program (error code %d)",
                                                ARGDESC_INT, inttostr(status)));
    tqv_logger_errinfo_msg_level(
        logger, 3,
        msg_create(93269, 50000, "Executed 'save' command to backup extra files (return code %d).",
                   ARGDESC_INT, inttostr(status)));
    return status;
}

// The Lotus probe: the child start and wait, the Notes user, and
// NSFIsNewBackupNeeded through the bound Notes API.
#include "probe/lotusprobe.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_exclude.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_runhelp.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Asks Notes whether enough has changed for a Lotus backup, using two processes. liblotus_probe
// first prepares the parameters and the library environment; with PROBE_CHILD at 0 it starts the
// program again through spawn_child_process, waits and takes over the exit code, otherwise
// run_child does the work. The split matters because run_child may give up its user ids for good
// and loads the Notes library into its process. Exit code 0 means a backup is due, 1 that it is
// not, and -1 that no decision was reached.
errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

// For log lines only. The result may point into s, so it must not outlive that string.
const char *or_null(const std::string &s)
{
    return s.empty() ? "NULL" : s.c_str();
}

// initgroups, setgid, then setuid: the user's groups and ids, or a failure
// that names the step; a process that kept root's groups is no Notes user.
errinfo *become(const char *name)
{
    struct passwd *pw = qj_getpwnam(name);
    if (!pw)
        return msg_create(29924, 0,
                          "The password file lookup for the user %s failed. The user name may be "
                          "invalid.",
                          ARGDESC_USER, name);
    // The ids are copied out first, so the steps below do not depend on the record behind pw
    // staying unchanged.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    // The order cannot be swapped: once setuid has dropped root, the process may no longer change
    // its groups. The last test reads the ids back, so a switch that reported success without
    // taking effect is still refused.
    const char *step = nullptr;
    if (initgroups(name, gid) != 0)
        step = "initgroups";
    else if (setgid(gid) != 0)
        step = "setgid";
    else if (setuid(uid) != 0)
        step = "setuid";
    else if (getuid() != uid || geteuid() != uid || getgid() != gid)
        step = "setuid";
    if (step)
        return msg_create(0, 53000, "The probe could not become the Notes user %s (%s): %s",
                          ARGDESC_USER, name, ARGDESC_STRING, step, ARGDESC_ERRSTR,
                          strerror(errno));
    return nullptr;
}

// Runs in the child: reads the parameters, becomes the Notes user, loads and initialises the API,
// then asks about one database. Each stage needs the one before, and a set err skips the rest down
// to the clean-up.
errinfo *run_child(tqv_logger_t logger, tqv_parms_list_t *probe_parms, da_parms_list_t *app_parms,
                   int *exit_code, char **new_state, char **argv)
{
    tqv_parms_list_t *b = app_parms->parms;
    const std::string ini = krix_parm_text(b, "QVR_NOTES_INI_PATH");
    const std::string exec_dir = krix_parm_text(b, "Notes_ExecDirectory");
    const std::string user = krix_parm_text(b, "LOTUS_USER");
    int64_t threshold = 0;
    errinfo *err = from_tqv(tqv_parms_list_get(probe_parms, "LOG_THRESHOLD", &threshold));
    std::string nsf = krix_parm_text(probe_parms, "LOTUS_NSF_FILE");
    tqv_logger_msg_level(logger, 6, "Notes ini file: %s", or_null(ini));
    tqv_logger_msg_level(logger, 6, "Library path: %s", or_null(exec_dir));
    tqv_logger_msg_level(logger, 6, "Lotus user: %s", or_null(user));
    tqv_logger_msg_level(logger, 6, "Log threshold: %ld", static_cast<long>(threshold));
    if (!err && nsf.empty()) {
        nsf = "admin4.nsf";
        tqv_logger_errinfo_msg_level(logger, 1,
                                     msg_create(94411, 52000,
                                                "No LOTUS_NSF_FILE is set. The default database "
                                                "'%s' is used for probing.",
                                                ARGDESC_FILE, nsf.c_str()));
    }
    tqv_logger_msg_level(logger, 6, "NSF file to check: %s", nsf.c_str());
    // The switch comes before the library is loaded, so Notes is loaded and initialised as that
    // user. With an empty LOTUS_USER the current user is kept.
    if (!err && !user.empty())
        err = become(user.c_str());
    // Zeroed because notes_unload_api below gets this struct on every path, including those where
    // loading was never tried.
    notes_API api{};
    if (!err)
        err = notes_load_api(&api, exec_dir.c_str());
    bool initialised = false;
    if (!err) {
        // The ini path goes to Notes as an argument with a leading "=": "/data/notes.ini" becomes
        // "=/data/notes.ini". All strings are added before nargv takes pointers into them, since
        // growing texts afterwards could move them.
        std::vector<std::string> texts = {argv[0]};
        if (!ini.empty())
            texts.push_back("=" + ini);
        std::vector<char *> nargv;
        tqv_logger_msg_level(logger, 6, "Calling NotesInitExtended with:");
        for (size_t i = 0; i < texts.size(); ++i) {
            nargv.push_back(texts[i].data());
            tqv_logger_msg_level(logger, 6, "\tnotes_argv[%d]: %s", static_cast<int>(i),
                                 texts[i].c_str());
        }
        // The closing null is not part of the count, which is texts.size().
        nargv.push_back(nullptr);
        const STATUS s = api.NotesInitExtended(static_cast<int>(texts.size()), nargv.data());
        if (s != 0) {
            err = msg_create(31193, 53000, "The call to NotesInitExtended failed: %d", ARGDESC_INT,
                             std::to_string(s).c_str());
        } else {
            initialised = true;
            tqv_logger_msg_level(logger, 6, "NotesInitExteded call succeeded");
        }
    }
    if (!err) {
        // One byte less than the buffer is offered, 12287 of 12288, so the terminator written at
        // index n still fits even when the translation fills the space.
        std::vector<char> translated(12288);
        const WORD n = api.OSTranslate(24, nsf.c_str(), static_cast<WORD>(nsf.size()),
                                       translated.data(), static_cast<WORD>(translated.size() - 1));
        translated[n] = '\0';
        DWORD span = 0;
        const STATUS s = api.NSFIsNewBackupNeeded(translated.data(), 0, &span);
        if (s == 0) {
            *exit_code = lotus_probe_due(span, threshold) ? 0 : 1;
        } else {
            char text[512] = "";
            api.OSLoadString(nullptr, s, text, sizeof text);
            // These three codes do not fail the probe: it logs the text and reports a backup as
            // due, so when in doubt a backup is made. Any other code becomes error 75440 and
            // exit_code stays -1.
            if (s == 5063 || s == 5114 || s == 5061) {
                tqv_logger_msg_level(logger, 1, "Lotus probe query failed with error (%d): %s.",
                                     static_cast<int>(s), text);
                tqv_logger_msg_level(logger, 1, "Error ignored. Backup will proceed.");
                *exit_code = 0;
            } else {
                err = msg_create(75440, 53000,
                                 "Failed to check comfort span for %s. Error (%d): %s\n",
                                 ARGDESC_FILE, nsf.c_str(), ARGDESC_INT, std::to_string(s).c_str(),
                                 ARGDESC_STRING, text);
            }
        }
        // Also reached after an ignored error. span was set to 0 before the call, so a defined
        // number is logged and stored even if the call did not fill it.
        if (!err) {
            tqv_logger_msg_level(logger, 2, "Lotus log size %d, threshold %ld.",
                                 static_cast<int>(span), static_cast<long>(threshold));
            *new_state = strdup(std::to_string(span).c_str());
        }
    }
    // NotesTerm is called only after a successful initialisation, and before the unload, because
    // its code lives in the library.
    if (initialised)
        api.NotesTerm();
    notes_unload_api(&api);
    return err;
}

}  // namespace

bool lotus_probe_due(uint32_t span, int64_t threshold)
{
    // The span is widened to signed 64 bits, so 4000000000 stays positive in the comparison.
    // Reaching the threshold is enough: with 50, a span of 49 is not due and 50 is. A threshold of
    // 0 makes every span due.
    return static_cast<int64_t>(span) >= threshold;
}

// Moves the Lotus attributes of the resources into the application parameters; without resources
// nothing is changed. The definitions are added before the loop, since it looks up each
// attribute's type and sets it by name.
errinfo *get_client_parameters_from_raplist(tqv_logger_t logger, da_parms_list_t *app_parms)
{
    if (!app_parms->resources)
        return nullptr;
    attr *lotus = nullptr, *daos = nullptr;
    errinfo *err = from_tqv(
        cfg_process_bkup_config_attr(app_parms->resources, logger, &lotus, &daos));
    if (!err)
        err = from_tqv(tqv_parms_list_add(app_parms->parms, QXLotus_Parms_Defs));
    for (const attr *a = lotus; !err && a; a = a->next) {
        if (!a->values)
            continue;
        const int32_t type = tqv_parms_list_get_type(app_parms->parms, a->name);
        // A second value is refused unless the type is 7, which takes the whole list, or 0. A type
        // 0 name goes on to the set call, whose error code then decides.
        if (type != 0 && type != 7 && a->values->next) {
            err = msg_create(28723, 53000, "The parameter '%s' cannot have more than one value.",
                             ARGDESC_STRING, a->name);
            break;
        }
        const void *value = type == 7 ? static_cast<const void *>(a->values)
                                      : static_cast<const void *>(a->values->text);
        tqv_error_t e = tqv_parms_list_set(app_parms->parms, a->name, value);
        // Code 20 is dropped and the loop goes on, while code 9 ends it with an error naming the
        // attribute. Both branches destroy e themselves; from_tqv does so in the last one.
        if (e && e->code == 20) {
            tqv_error_destroy(e);
        } else if (e && e->code == 9) {
            tqv_error_destroy(e);
            err = msg_create(75486, 53000, "The parameter '%s' is not supported by Krix.",
                             ARGDESC_STRING, a->name);
        } else if (e) {
            err = from_tqv(e);
        }
    }
    // Both lists are freed here after success and failure; the daos list is not used otherwise.
    attrlist_free(lotus);
    attrlist_free(daos);
    return err;
}

errinfo *spawn_child_process(tqv_logger_t logger, int argc, char **argv, int *exit_code)
{
    if (!exit_code)
        return msg_create(75441, 53000, "Invalid input argument: rc\n");
    int32_t nfds = 0;
    spawn_keepfd *fds = nullptr;
    if (errinfo *e = get_stdqx_fd(&nfds, &fds)) {
        free(fds);
        return e;
    }
    // With no descriptors to hand over no child is started: null is returned and exit_code keeps
    // the value the caller gave it.
    if (nfds == 0) {
        free(fds);
        return nullptr;
    }
    *exit_code = -1;
    // The extra option goes directly after the program name, ahead of the original arguments:
    // "prog -s srv" becomes "prog -P 2 -s srv". The original strings are borrowed, not copied.
    std::vector<char *> args = {argv[0], const_cast<char *>("-P"), const_cast<char *>("2")};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    const pid_t pid = spawn(0, args.data(), fds, nfds, nullptr, nullptr);
    free(fds);
    if (pid < 0)
        return msg_create(75442, 53000, "The spawn() command failed.\n");
    // Asked often, so an answer is relayed at once; the limit is the same.
    const int64_t deadline = qj_monotonic_us() + int64_t{LOTUS_PROBE_CHILD_WAIT_MS} * 1000;
    int status = 0;
    pid_t got = 0;
    // Short pauses first: most answers come within milliseconds.
    for (useconds_t pause = 500;
         (got = waitchild(pid, &status, WNOHANG)) == 0 && qj_monotonic_us() < deadline;
         pause = pause < 50000 ? pause * 2 : pause)
        qj_sleep_ms(static_cast<int>((pause + 999) / 1000));
    // Covers both a child still running at the deadline and a wait that failed.
    if (got != pid) {
        // The child first gets SIGTERM and up to 250 * 20 ms, about 5 seconds, to end by itself.
        // Only if it is still there does SIGKILL follow, with a blocking wait to collect it.
        if (kill(pid, SIGTERM) != 0)
            kill(pid, SIGKILL);
        // The child is reaped so that it stays no zombie of ours.
        for (int i = 0; i < 250 && waitchild(pid, &status, WNOHANG) == 0; ++i)
            qj_sleep_ms(20);
        if (waitchild(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitchild(pid, &status, 0);
        }
        return msg_create(75443, 53000, "The probe command failed to respond.\n");
    }
    tqv_logger_msg_level(logger, 1, "Exit status received from the child process: %d.", status);
    // The status is the raw wait value, so it has to be unpacked: exit code 1 usually shows as 256
    // in the line above. A child ended by a signal has no exit code, and exit_code stays -1.
    if (WIFEXITED(status))
        *exit_code = WEXITSTATUS(status);
    tqv_logger_msg_level(logger, 1, "Return code of the child process: %d.", *exit_code);
    return nullptr;
}

errinfo *liblotus_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                        da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                        char **argv)
{
    *exit_code = -1;
    *new_state = nullptr;
    tqv_logger_msg_level(logger, 6, "The command line arguments:");
    for (int i = 0; i < argc; ++i)
        tqv_logger_msg_level(logger, 6, "\targv[%d]: %s", i, argv[i] ? argv[i] : "NULL");
    errinfo *err = get_client_parameters_from_raplist(logger, app_parms);
    if (!err)
        err = notes_set_lib_env(logger, app_parms->parms);
    int64_t child = 0;
    if (!err)
        err = from_tqv(tqv_parms_list_get(probe_parms, "PROBE_CHILD", &child));
    // The parent ends here with the child's exit code and leaves new_state null. run_child below
    // is reached only with a nonzero PROBE_CHILD, which keeps the child from starting another one.
    if (!err && child == 0)
        return spawn_child_process(logger, argc, argv, exit_code);
    if (!err)
        err = run_child(logger, probe_parms, app_parms, exit_code, new_state, argv);
    return err;
}

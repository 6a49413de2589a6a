// krixrmansync's steps: arguments, the enablement, the logs, the host-wide
// lock, the tree of save times and the result lines on standard output.
//
// State: the run record (qxoracat.h) lives from the start to the exit; the
// lock is held from qxora_get_lock to the end of the synchronisation.
#include "oracle/tools/qxoracat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <getopt.h>

#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_init.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Result lines that a calling program reads go out through OUT on standard output; usage and error
// texts go through ERR, so they never mix into that stream. Neither carries a message prefix.
constexpr uint32_t OUT = MSG_STDOUT | MSG_NOPREFIX;
constexpr uint32_t ERR = MSG_STDERR | MSG_NOPREFIX;

const char ALERT[] =
    "ALERT: Some of the backup pieces may have already been removed from the Corvane client "
    "index (possibly by manually relabelling a volume).  Please manually synchronize the "
    "catalogs using the RMAN 'crosscheck' command.";

// The text is passed as an argument to "%s" and never as the format, so a percent sign in a
// command line word or save time is printed as it stands. Either logger may be null here, since an
// empty file name leaves it unopened.
void both(qxoracat_session_t *s, const std::string &debug_line, const std::string &log_line)
{
    tqv_logger_msg(s->debug, "%s", debug_line.c_str());
    tqv_logger_msg(s->log_file, "%s", log_line.c_str());
}

// A parameter of qxora.res: *exists and its first value.
tqv_error_t parameter(qxora_res_file_t *res, const char *name, int *exists, bool *has_value,
                      std::string *value)
{
    // The three outputs tell apart a parameter that is absent, one present without a value, and
    // one with a value; in the first two cases *value is the empty string. Further values are
    // ignored.
    attr *key = nullptr;
    attrlist_add(&key, name, nullptr);
    qxora_resource_t *found = nullptr;
    tqv_error_t err = qxora_get_resource_from_res_file(res, QXORA_RES_PARAMETER, key, &found);
    attrlist_free(key);
    *exists = found != nullptr;
    *has_value = found && found->entries && found->entries->values;
    // The text is copied before the resource that owns it is destroyed on the next line.
    value->assign(*has_value ? found->entries->values->text : "");
    qxora_destroy_resource(found);
    return err;
}

void usage(const char *program)
{
    msg_print(0, 50000, ERR, "usage: %s -s server -c client savetime ...\n", ARGDESC_PROGRAM,
              program);
}

}  // namespace

// The caller owns the record and must end it with qxoracat_destroy_session. argv is borrowed, not
// copied, so it has to outlive the session; log_args still reads it late in the run.
qxoracat_session_t *qxoracat_create_session(const char *program, int argc, char **argv)
{
    // Zeroed memory leaves every pointer null, so the record can be destroyed after any step,
    // however few fields were filled in.
    auto *s = static_cast<qxoracat_session_t *>(calloc(1, sizeof(qxoracat_session_t)));
    if (!s)
        return nullptr;
    s->program = strdup(program);
    s->argc = argc;
    s->argv = argv;
    return s;
}

void qxoracat_destroy_session(qxoracat_session_t *s)
{
    if (!s)
        return;
    // The lock is normally gone by now, because qxoracat_synchronize_catalogs releases it and
    // clears the field. This covers a session that ends with it still set.
    if (s->lock)
        tqv_funlock(s->lock);
    free(s->program);
    free(s->server);
    free(s->client);
    vallist_free(s->save_times);
    tqv_logger_destroy(s->log_file);
    tqv_logger_destroy(s->debug);
    free(s);
}

// Each step calls this first, before it reads a field. It only tests the pointer; whether server,
// client or the loggers are set depends on the order of the steps.
tqv_error_t qxoracat_check_session(const qxoracat_session_t *s)
{
    if (!s)
        return tqv_error_raise("qxoracat_check_session", QXORACAT_AREA, 13, 24352,
                               "NULL qxoracat session.");
    return nullptr;
}

// Fills server, client and save_times from the command line. It runs before the logs are open, so
// it writes nothing itself: qxoracat_main has log_args report the result later. On an error the
// fields already set stay with the session and are freed with it.
tqv_error_t qxoracat_resolve_args(qxoracat_session_t *s)
{
    static const char fn[] = "qxoracat_resolve_args";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    if (s->argc < 2)
        return tqv_error_raise(fn, QXORACAT_AREA, 114, 24338, "No command line parameters set.");
    // getopt keeps its position in a global, so the scan is set to the first argument here and put
    // back on the ways out after it. With opterr at 0 getopt prints nothing and the error record
    // alone tells the user.
    optind = 1;
    opterr = 0;
    int c;
    // The leading '+' stops the scan at the first word that is no option, so everything from there
    // on is a save time, even a word that begins with '-'.
    while ((c = getopt(s->argc, s->argv, "+c:s:")) != -1) {
        // getopt returns '?' for an unknown option and for one whose argument is missing; both
        // leave slot null and end in the same error.
        char **slot = c == 'c' ? &s->client : c == 's' ? &s->server : nullptr;
        if (!slot) {
            optind = 1;
            return tqv_error_raise(fn, QXORACAT_AREA, 114, 24339, "Unrecognized argument.");
        }
        // An option given twice keeps its last value; the earlier copy is freed first.
        free(*slot);
        *slot = strdup(optarg);
    }
    // Taken before optind is reset. For "krixrmansync -s srv -c cl 100 200" it is 5, the index of
    // "100".
    const int first = optind;
    optind = 1;
    if (!s->server)
        return tqv_error_raise(fn, QXORACAT_AREA, 114, 24340,
                               "The '-s server' option must be set during catalog synch "
                               "operations.");
    if (!s->client)
        return tqv_error_raise(fn, QXORACAT_AREA, 114, 24341,
                               "The '-c client' option must be set during catalog synch "
                               "operations.");
    // Both reach RMAN's send text, which the SBT library splits at these.
    for (const char *v : {s->server, s->client}) {
        bool bad = strpbrk(v, "',()=\"") != nullptr;
        // Read as unsigned bytes, so those from 0x80 up, as in UTF-8 names, are not negative and
        // do not fall under the control character test.
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p; ++p)
            bad = bad || *p < 0x20 || *p == 0x7f;
        if (bad)
            return tqv_error_raise(fn, QXORACAT_AREA, 114, 24353,
                                   "The host name '%s' cannot be passed to RMAN.", ARGDESC_STRING,
                                   v);
    }
    // The tail pointer keeps the list in command line order; duplicates stay in it.
    val *tail = nullptr;
    for (int i = first; i < s->argc; ++i)
        vallist_append(&s->save_times, &tail, s->argv[i]);
    if (!s->save_times)
        return tqv_error_raise(fn, QXORACAT_AREA, 114, 24342, "No savetimes were specified.");
    return nullptr;
}

// The lines the Part's argument step writes, once the logs are open.
static void log_args(qxoracat_session_t *s)
{
    // The debug lines carry the name of the argument step, whose results they report, not the name
    // of this function.
    static const char fn[] = "qxoracat_resolve_args";
    both(s, "The command line options specified are:", "The command line options specified are:");
    for (int i = 0; i < s->argc; ++i)
        both(s, std::string("\t") + s->argv[i], std::string("\t") + s->argv[i]);
    tqv_logger_msg(s->debug, " ");
    tqv_logger_msg(s->debug, "%s: Processing catalog synchronization command line options.", fn);
    tqv_logger_msg(s->debug, "%s: The server is set to '%s'.", fn, s->server);
    tqv_logger_msg(s->debug, "%s: The client is set to '%s'.", fn, s->client);
    for (const val *v = s->save_times; v; v = v->next)
        tqv_logger_msg(s->debug, "%s: Adding savetime '%s' to list.", fn, v->text);
}

// Decides from QVR_ORACLECAT_MODE whether the run goes on. Null means go on; QXORACAT_NOT_ENABLED
// means that the answer is already printed and the caller should exit quietly; any other error is
// a real failure.
tqv_error_t qxoracat_determine_if_enabled(qxoracat_session_t *s)
{
    static const char fn[] = "qxoracat_determine_if_enabled";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    // No logger is passed because qxoracat_start_logging has not run yet.
    qxora_res_file_t *res = qxora_create_res_file(nullptr);
    if (!res)
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24335,
                               "Could not allocate QXORA resource file.");
    int exists = 0;
    bool has_value = false;
    std::string value;
    tqv_error_t err = parameter(res, "QVR_ORACLECAT_MODE", &exists, &has_value, &value);
    // The value is already a copy, so the resource file can go before the result is judged, and no
    // later return has to free it.
    qxora_destroy_res_file(res);
    if (err)
        return err;
    if (!exists)
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24343,
                               "The '%s' QXORA resource is not in the QXORA resource file.",
                               ARGDESC_STRING, "QVR_ORACLECAT_MODE");
    if (value == "undetermined")
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24344,
                               "The '%s' QXORA resource is set to 'undetermined'.", ARGDESC_STRING,
                               "QVR_ORACLECAT_MODE");
    // The comparison is exact and case-sensitive. A parameter that exists without a value passes
    // this test and the run continues as if enabled.
    if (has_value && value != "enabled") {
        // With synchronisation switched off, every save time is reported as deleted although
        // nothing was looked up or removed. For 100 and 200 the output is the Control line and
        // then one "successfully deleted" line each.
        msg_print(0, 50000, OUT, "%s: Control: REMOVE_ON_FAILURE\n", ARGDESC_PROGRAM, s->program);
        // The parsed operands, not argv[5] on: a "-ssrv" form loses none.
        for (const val *v = s->save_times; v; v = v->next)
            msg_print(0, 50000, OUT, "%s: %s successfully deleted\n", ARGDESC_PROGRAM, s->program,
                      ARGDESC_STRING, v->text);
        return tqv_error_raise(fn, QXORACAT_AREA, QXORACAT_NOT_ENABLED, 24345,
                               "The '%s' QXORA resource is not set to '%s'.", ARGDESC_STRING,
                               "QVR_ORACLECAT_MODE", ARGDESC_STRING, "enabled");
    }
    return nullptr;
}

// Opens the debug log and the run's log. For each, the environment variable wins over the resource
// file. One that is set but empty still counts as set and leaves that logger null; for the log
// file this later stops qxoracat_synchronize_catalogs.
tqv_error_t qxoracat_start_logging(qxoracat_session_t *s)
{
    static const char fn[] = "qxoracat_start_logging";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    const char *env_debug = getenv("QVR_ORACLECAT_DEBUG_FILE");
    const char *env_log = getenv("QVR_ORACLECAT_LOG_FILE");
    std::string debug_file = env_debug ? env_debug : "";
    std::string log_file = env_log ? env_log : "";
    // The resource file is read only when at least one of the two variables is unset.
    if (!env_debug || !env_log) {
        qxora_res_file_t *res = qxora_create_res_file(nullptr);
        if (!res)
            return tqv_error_raise(fn, QXORACAT_AREA, 106, 24335,
                                   "Could not allocate QXORA resource file.");
        int exists = 0;
        bool has_value = false;
        std::string value;
        if (!env_debug) {
            // A failed look-up of the debug file ends the step, while a failed look-up of the log
            // file below falls back to a default name.
            if (tqv_error_t err = parameter(res, "QVR_ORACLECAT_DEBUG_FILE", &exists, &has_value,
                                            &value)) {
                qxora_destroy_res_file(res);
                return err;
            }
            debug_file = value;
        }
        if (!env_log) {
            tqv_error_t err = parameter(res, "QVR_ORACLECAT_LOG_FILE", &exists, &has_value, &value);
            tqv_error_destroy(err);
            if (!err && exists && has_value) {
                log_file = value;
            } else {
                // Without a usable value the log goes to krixrmansync.log in the logs directory,
                // so a missing parameter does not leave the run without its log.
                char *p = path_concat(find_qvrapps_logsdir().shown(), "krixrmansync.log");
                log_file = p ? p : "";
                free(p);
            }
        }
        qxora_destroy_res_file(res);
    }
    char when[32] = "no time";
    const time_t now = qj_time(nullptr);
    if (now != static_cast<time_t>(-1))
        qj_ctime_r(now, when);
    // The debug log is opened first, so that when the log file cannot be opened qxoracat_main
    // still has somewhere to note the failure. Loggers opened before an error stay in the session
    // and are destroyed with it.
    if (!debug_file.empty()) {
        s->debug = tqv_logger_create(debug_file.c_str(), TQV_LOG_NEWLINE, 0);
        if (!s->debug)
            return tqv_error_raise(fn, QXORACAT_AREA, 113, 24336,
                                   "Could not allocate debug logging resources.");
        tqv_logger_msg(s->debug, "Starting debug logging for %s at %s", s->program, when);
    }
    if (!log_file.empty()) {
        s->log_file = tqv_logger_create(log_file.c_str(), TQV_LOG_NEWLINE, 0);
        if (!s->log_file)
            return tqv_error_raise(fn, QXORACAT_AREA, 113, 24337,
                                   "Could not allocate logging resources.");
        tqv_logger_msg(s->log_file, "Starting logging for %s at %s.", s->program, when);
    }
    return nullptr;
}

// Takes the host-wide lock and leaves it in s->lock, where qxoracat_synchronize_catalogs releases
// it. The file is created first and locked by path afterwards.
tqv_error_t qxora_get_lock(qxoracat_session_t *s)
{
    static const char fn[] = "qxora_get_lock";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    char *named = path_concat(find_qvrapps_tmpdir().shown(), "qxoracat.lck");
    if (!named)
        return tqv_error_create(fn, QXORACAT_AREA, TQV_ERR_NOMEM);
    // The mode goes to the open, whatever the umask. What another user put at
    // the name first costs the run nothing: root moves it aside whole and
    // makes the lock anew, another user locks its own name beside it.
    qj_shared_path lock(named);
    free(named);
    int fd = -1;
    // lock is both input and result: the open may settle on another name beside the first, so the
    // path to lock and report must be read from it after this call.
    if (qj_shared_open_beside(lock, O_WRONLY | O_CREAT, 0600,
                              QJ_SHARED_SET_MODE | QJ_SHARED_RECLAIM, &fd, &lock) != 0) {
        // errno is saved at once, before building the message can change it.
        const int e = errno;
        return tqv_error_raise(fn, QXORACAT_AREA, 16, 24347,
                               "Could not create the QXORACAT lock file '%s' (%d)", ARGDESC_FILE,
                               lock.shown(), ARGDESC_INT, std::to_string(e).c_str());
    }
    // The open only makes sure that the file exists with its mode; the descriptor is not needed,
    // since the lock below is taken by path.
    close(fd);
    const char *path = lock.shown();
    tqv_logger_msg(s->debug, "%s: Getting a lock on '%s'.", fn, path);
    // Cleared so that the number in the error message cannot be left over from an earlier call.
    errno = 0;
    // Another run's lock is waited for no longer than the receive deadline.
    int timed_out = 0;
    const int64_t bound = qvr_recv_deadline_sec();
    s->lock = tqv_flock_within(path, bound, "the QXORACAT lock file", &timed_out);
    if (!s->lock) {
        const int e = errno;
        // A timeout and a failed lock call are told apart by timed_out: the first names the
        // deadline in seconds, the second the errno value.
        tqv_error_t err =
            timed_out
                ? tqv_error_raise(fn, QXORACAT_AREA, 16, 0,
                                  "Could not get a lock on the QXORACAT lock file '%s': another "
                                  "run held it past the receive deadline (%d s)",
                                  ARGDESC_FILE, path, ARGDESC_INT, std::to_string(bound).c_str())
                : tqv_error_raise(fn, QXORACAT_AREA, 16, 24348,
                                  "Could not get a lock on the QXORACAT lock file '%s' (%d)",
                                  ARGDESC_FILE, path, ARGDESC_INT, std::to_string(e).c_str());
        return err;
    }
    return nullptr;
}

// Prints the Control line when QVR_REMOVE_ON_FAILURE is exactly "TRUE"; any other value, or none,
// passes silently. It runs before the removal, so the Control line comes ahead of the result lines
// on standard output.
tqv_error_t qxoracat_check_REMOVE_ON_FAILURE(qxoracat_session_t *s)
{
    static const char fn[] = "qxoracat_check_REMOVE_ON_FAILURE";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    tqv_logger_msg(s->debug, "%s: Creating the QXORA resource file handle.", fn);
    qxora_res_file_t *res = qxora_create_res_file(s->debug);
    if (!res)
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24335,
                               "Could not allocate QXORA resource file.");
    tqv_logger_msg(s->debug, "%s: Getting 'QVR_REMOVE_ON_FAILURE' from QXORA resource file.", fn);
    int exists = 0;
    bool has_value = false;
    std::string value;
    tqv_error_t err = parameter(res, "QVR_REMOVE_ON_FAILURE", &exists, &has_value, &value);
    qxora_destroy_res_file(res);
    if (err)
        return err;
    if (!exists)
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24343,
                               "The '%s' QXORA resource is not in the QXORA resource file.",
                               ARGDESC_STRING, "QVR_REMOVE_ON_FAILURE");
    if (value == "TRUE") {
        tqv_logger_msg(s->debug, "%s: Using REMOVE_ON_FAILURE_MODE.", fn);
        tqv_logger_msg(s->log_file, "Using REMOVE_ON_FAILURE_MODE.");
        msg_print(0, 50000, OUT, "%s: Control: REMOVE_ON_FAILURE\n", ARGDESC_PROGRAM, s->program);
    }
    return nullptr;
}

// Turns the save times into a tree ready for removal. Times that cannot be placed go to *failed as
// pieces named QXORA_UNKNOWN_PIECE. On success the caller owns the tree; on an error *tree is left
// untouched, but *failed may already hold entries the caller must free.
tqv_error_t qxoracat_prepare_backup_piece_tree(qxoracat_session_t *s, qxora_bp_tree_t **tree,
                                               qxora_backup_piece_t **failed)
{
    static const char fn[] = "qxoracat_prepare_backup_piece_tree";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    tqv_logger_msg(s->debug, "%s: Creating the backup piece tree.", fn);
    qxora_bp_tree_t *root = qxora_create_backup_piece_tree(s->debug);
    if (!root)
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24349,
                               "Could not create QXORA backup piece group handle.");
    tqv_logger_msg(s->debug,
                   "%s: Initializing the backup piece tree with server '%s' and client '%s'.", fn,
                   s->server, s->client);
    tqv_error_t err = qxora_init_backup_piece_tree(root, s->server, s->client);
    if (err) {
        qxora_destroy_backup_piece_tree(root);
        return err;
    }
    both(s, std::string(fn) + ": Removing backup pieces with times:",
         "Removing backup pieces with times:");
    for (const val *v = s->save_times; v; v = v->next)
        both(s, std::string("\t") + v->text, std::string("\t") + v->text);
    // One placed save time is enough to go on. With three times of which two are unknown, the tree
    // holds one and the other two are reported as failed.
    bool placed = false;
    for (const val *v = s->save_times; v && !err; v = v->next) {
        char *end = nullptr;
        int perr = 0;
        const int64_t t = qj_strtoi64(v->text, &end, 10, &perr);
        // One sign is stepped over and a digit must follow. This refuses leading blanks, which
        // number parsers of the strtol kind skip: "+12" passes the digit test, " 12" does not.
        const char *digits = v->text + (*v->text == '-' || *v->text == '+');
        if (perr || end == v->text || !(*digits >= '0' && *digits <= '9')) {
            err = tqv_error_raise(fn, QXORACAT_AREA, 16, 24350,
                                  "One of the save times '%s' is invalid.", ARGDESC_STRING,
                                  v->text);
            // One malformed save time stops the whole run before anything is removed, including
            // the times already added to the tree.
            break;
        }
        tqv_logger_msg(s->debug, "%s: Adding time %s to the backup piece tree.", fn,
                       std::to_string(t).c_str());
        tqv_error_t add = qxora_add_node_to_backup_piece_tree(root, t);
        // An index that cannot answer is no piece gone from it: the run fails.
        if (add && add->area == TQV_AREA_INDEX && add->code != TQV_ERR_NOT_FOUND &&
            add->code != TQV_ERR_CROSSCHECK) {
            err = add;
            break;
        }
        // Other errors from the add concern this save time alone: the error is logged, the time is
        // put on the failed list and the loop continues.
        if (add) {
            tqv_logger_ascii_msg(s->log_file, add);
            tqv_error_destroy(add);
            qxora_backup_piece_t *unknown = qxora_create_backup_piece(QXORA_UNKNOWN_PIECE, t);
            // If even the record of the failure cannot be kept, that is noted in the debug log
            // only and the run goes on.
            if (tqv_error_t e = qxora_add_backup_piece(failed, unknown)) {
                tqv_logger_ascii_msg(s->debug, e);
                tqv_error_destroy(e);
            }
            qxora_destroy_backup_pieces(unknown);
        } else {
            placed = true;
        }
    }
    // Nothing was placed, so there is nothing to remove. The failed list is not printed after this
    // error; print_unjudged_save_times writes the lines for these times instead.
    if (!err && !placed)
        err = tqv_error_raise(fn, QXORACAT_AREA, 9, 24351,
                              "ALERT: The save times could not be automatically synchronized "
                              "because they have already been removed from the Corvane client "
                              "file index (possibly through manually relabelling a volume).  "
                              "Please manually synchronize the catalogs using the RMAN "
                              "'crosscheck' command.");
    if (err) {
        qxora_destroy_backup_piece_tree(root);
        return err;
    }
    *tree = root;
    return nullptr;
}

// Writes one result line per removed piece to standard output and the same facts to both logs. An
// empty list writes nothing, not even the heading.
void qxoracat_print_removed_backup_pieces(qxoracat_session_t *s,
                                          const qxora_backup_piece_t *removed)
{
    static const char fn[] = "qxoracat_print_removed_backup_pieces";
    if (!removed)
        return;
    both(s, std::string(fn) + ": The following backup pieces were successfully removed:",
         "The following backup pieces were successfully removed:");
    for (const qxora_backup_piece_t *p = removed; p; p = p->next) {
        const std::string t = std::to_string(p->save_time);
        both(s, std::string(p->name) + " " + t + ": Removed",
             std::string(p->name) + " " + t + ": Removed");
        // msg_print takes its arguments as pairs of a type and a text, so the save time goes in as
        // a string even where the format says %lu.
        msg_print(0, 50000, OUT, "%s: %lu successfully deleted\n", ARGDESC_PROGRAM, s->program,
                  ARGDESC_SAVETIME, t.c_str());
    }
}

void qxoracat_print_failed_backup_pieces(qxoracat_session_t *s, const qxora_backup_piece_t *failed)
{
    static const char fn[] = "qxoracat_print_failed_backup_pieces";
    if (!failed)
        return;
    both(s, std::string(fn) + ": The following backup pieces were not removed:",
         "The following backup pieces were not removed:");
    // Remembers whether a piece had no known name, so that the alert is written once after the
    // list however many there were. It goes to the logs only, not to standard output.
    bool unknown = false;
    for (const qxora_backup_piece_t *p = failed; p; p = p->next) {
        const std::string t = std::to_string(p->save_time);
        const std::string line = std::string("\t") + p->name + " " + t + ": Failed";
        both(s, line, line);
        msg_print(0, 53000, OUT, "%s: %lu catalog deletion failed\n", ARGDESC_PROGRAM, s->program,
                  ARGDESC_SAVETIME, t.c_str());
        unknown = unknown || strcmp(p->name, QXORA_UNKNOWN_PIECE) == 0;
    }
    if (unknown)
        both(s, ALERT, ALERT);
}

namespace {

// A run that fails before each save time was judged (a server gone, the
// lock, a failed look-up) still gives every other one its verdict, failed:
// the check program reads a line for each.
void print_unjudged_save_times(qxoracat_session_t *s, const qxora_backup_piece_t *removed,
                               const qxora_backup_piece_t *failed)
{
    // Holds save times as decimal text without leading zeros, the form std::to_string gives, so
    // that words and list entries compare alike.
    std::set<std::string> judged;
    for (const qxora_backup_piece_t *list : {removed, failed})
        for (const qxora_backup_piece_t *p = list; p; p = p->next)
            judged.insert(std::to_string(p->save_time));
    for (const val *v = s->save_times; v; v = v->next) {
        // A word that is no save time has no verdict (the run's error names it).
        char *end = nullptr;
        // strtoull reports overflow through errno and does not clear it on success, so an old
        // value would make a good number look bad.
        errno = 0;
        const unsigned long long t = std::strtoull(v->text, &end, 10);
        // Skips an empty word, one with trailing characters, an overflowing number and a negative
        // one. The sign needs its own test because strtoull accepts "-5" and wraps it to a huge
        // value.
        if (!*v->text || *end || errno || v->text[0] == '-')
            continue;
        const std::string text = std::to_string(t);
        // The insert also removes duplicates: "7" and "007" both become "7" and get one line. If
        // 100 was already removed, the times 100 200 200 give a single line, for 200.
        if (!judged.insert(text).second)
            continue;
        msg_print(0, 53000, OUT, "%s: %lu catalog deletion failed\n", ARGDESC_PROGRAM, s->program,
                  ARGDESC_SAVETIME, text.c_str());
    }
}

}  // namespace

// Runs lock, control line, tree and removal in that order. Each step starts only if none before it
// failed, and all paths meet in one clean-up that frees the lists and tree and releases the lock.
// The error is logged and handed to the caller, who owns it.
tqv_error_t qxoracat_synchronize_catalogs(qxoracat_session_t *s)
{
    static const char fn[] = "qxoracat_synchronize_catalogs";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    tqv_logger_msg(s->log_file, "Synchronization the catalogs...");
    tqv_error_t err = nullptr;
    // The run's log is required: without it no lock is taken and nothing is removed.
    if (!s->log_file) {
        err = tqv_error_raise(fn, QXORACAT_AREA, 113, 24346,
                              "'%s' is not set in the QXORA resource file.", ARGDESC_STRING,
                              "QVR_ORACLECAT_LOG_FILE");
    } else {
        tqv_logger_msg(s->debug, "%s: Checking to see if any other %s binaries are running.", fn,
                       s->program);
        err = qxora_get_lock(s);
    }
    qxora_bp_tree_t *tree = nullptr;
    qxora_backup_piece_t *removed = nullptr, *failed = nullptr;
    bool printed = false;  // the lists' lines are out
    if (!err) {
        tqv_logger_msg(s->debug, "%s: Checking for REMOVE_ON_FAILURE.", fn);
        err = qxoracat_check_REMOVE_ON_FAILURE(s);
    }
    if (!err) {
        tqv_logger_msg(s->debug, "%s: Preparing the backup pieces for removal.", fn);
        err = qxoracat_prepare_backup_piece_tree(s, &tree, &failed);
    }
    if (!err) {
        tqv_logger_msg(s->debug, "%s: Performing the removals.", fn);
        err = qxora_backup_piece_tree_do_removal(tree, &removed, &failed);
        // Both lists are printed even when the removal returned an error, because some pieces may
        // have been dealt with before it stopped.
        qxoracat_print_removed_backup_pieces(s, removed);
        qxoracat_print_failed_backup_pieces(s, failed);
        printed = true;
    }
    // If the lists were not printed, null is passed in their place. The preparation may have put
    // times on the failed list that have no output line yet, and counting those as judged would
    // leave them without one.
    if (err)
        print_unjudged_save_times(s, printed ? removed : nullptr, printed ? failed : nullptr);
    qxora_destroy_backup_pieces(removed);
    qxora_destroy_backup_pieces(failed);
    qxora_destroy_backup_piece_tree(tree);
    if (s->lock) {
        tqv_funlock(s->lock);
        // Cleared so that qxoracat_destroy_session does not release the same lock again.
        s->lock = nullptr;
    }
    if (err) {
        tqv_logger_msg(s->log_file, "The QXORA catalogs were not successfully synchronized.");
        tqv_logger_msg(s->log_file, "The following error occurred:");
        tqv_logger_ascii_msg(s->log_file, err);
    } else {
        tqv_logger_msg(s->log_file, "The QXORA catalog synchronization is complete.");
    }
    return err;
}

tqv_error_t qxoracat_main(qxoracat_session_t *s)
{
    static const char fn[] = "qxoracat_main";
    if (tqv_error_t err = qxoracat_check_session(s))
        return err;
    if (tqv_error_t err = qxoracat_start_logging(s)) {
        tqv_logger_msg(s->debug, "%s: Error when starting logging.", fn);
        // Nothing was attempted, so every valid save time gets its failed line here; the reader of
        // the output still finds one for each.
        print_unjudged_save_times(s, nullptr, nullptr);
        return err;
    }
    // Only possible now that the loggers exist, and it relies on qxoracat_resolve_args having set
    // server and client.
    log_args(s);
    tqv_logger_msg(s->debug, "%s: About to synchronize the catalogs.", fn);
    tqv_error_t err = qxoracat_synchronize_catalogs(s);
    if (err)
        tqv_logger_msg(s->debug, "%s: Synchronizing catalogs failed.", fn);
    return err;
}

// Prints the error on standard error, destroys it and returns the exit status 1. The caller must
// not use err afterwards.
static int fail_with(const char *program, tqv_error_t err)
{
    char *text = tqv_error_get_ascii_text(err);
    msg_print(0, 53000, ERR, "%s: %s\n", ARGDESC_PROGRAM, program, ARGDESC_STRING,
              text ? text : "NULL");
    free(text);
    tqv_error_destroy(err);
    return 1;
}

// Returns 0 on success or a help request, 3 when the synchronisation is not enabled, and 1 for
// every other failure.
int qxoracat_program(int argc, char **argv)
{
    char *mes_dir = find_krix_mes_dir();
    errinfo *init = tqv_init("qvr-qxora", mes_dir, argc, argv);
    free(mes_dir);
    if (init) {
        msg_post(2, init);
        err_free(init);
        return 1;
    }
    std::string program = argv[0] ? argv[0] : "";
    // Keeps what follows the last slash: "/usr/sbin/krixrmansync" becomes "krixrmansync". A
    // missing name, or one that ends in a slash, gives an empty string and the default below.
    program = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    if (program.empty())
        program = "krixrmansync";
    // This option string must match the one in qxoracat_resolve_args, which parses the same
    // arguments again. The scan comes before the root check, so any user can ask for help.
    const qj_optscan scan = qj_scan_options(argc, argv, "+c:s:");
    if (scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, argv[0]);
        usage(program.c_str());
        return scan.kind == QJ_OPTSCAN_HELP ? 0 : 1;
    }
    if (geteuid() != 0) {
        msg_print(0, 53000, ERR, "%s: The command must be run as root.\n", ARGDESC_PROGRAM,
                  program.c_str());
        return 1;
    }
    qxoracat_session_t *s = qxoracat_create_session(program.c_str(), argc, argv);
    if (!s) {
        msg_print(0, 53000, ERR, "%s: Could not create session.\n", ARGDESC_PROGRAM,
                  program.c_str());
        return 1;
    }
    int status = 0;
    // The arguments first: a wrong command line never reads the resource file.
    tqv_error_t err = qxoracat_resolve_args(s);
    if (err) {
        status = fail_with(program.c_str(), err);
        usage(program.c_str());
    } else if ((err = qxoracat_determine_if_enabled(s))) {
        // No error text is printed in this case, since the result lines are already on standard
        // output; the status 3 alone tells the caller.
        if (err->code == QXORACAT_NOT_ENABLED) {
            tqv_error_destroy(err);
            status = 3;
        } else {
            status = fail_with(program.c_str(), err);
        }
    } else if (errinfo *bad = mm_load_deadlines()) {
        // The environment's deadlines bound every wait of the run on the
        // server and on the lock; one that is no number of seconds stops it.
        msg_print(0, 53000, ERR, "%s: %s\n", ARGDESC_PROGRAM, program.c_str(), ARGDESC_STRING,
                  bad->text ? bad->text : "");
        err_free(bad);
        status = 1;
    } else {
        // The host name and client library are set up only once the run is certain to go on, and
        // before qxoracat_main makes the first index look-ups.
        char host[1024] = "";
        qj_getlocalhost(host, sizeof host);
        qvrlib_init(host);
        product_whatinfo();
        // The server knows the module by the SBT library's identity.
        qxora_sbt_authinit(s->server);
        if ((err = qxoracat_main(s)))
            status = fail_with(program.c_str(), err);
    }
    fflush(stdout);
    // The session goes before tqv_end, so that its loggers are closed while the module layer is
    // still up.
    qxoracat_destroy_session(s);
    // An error while shutting down is dropped; the exit status stays that of the run itself.
    if (errinfo *end = tqv_end())
        err_free(end);
    return status;
}

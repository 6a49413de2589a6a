// The SAP IQ restore's transaction-log save sets through the recover command.
#include "sybase/restore/iq_restore_pit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/mmdb/consolidation.h"

namespace {

// Process ID of the recover command being waited for, 0 when there is none. run_recover sets it
// and the signal handler reads it in the middle of other code, hence volatile.
volatile long running_child = 0;

// Puts exactly one slash between the parts when dir ends in one or none: "/a" and "/a/" with "b"
// both give "/a/b".
std::string joined(const std::string &dir, const std::string &name)
{
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Trailing slashes are dropped first, so "/iq/logs/" gives "logs" and not an empty name.
std::string last_component(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

// Removes a file or a whole directory, contents first. lstat makes a symbolic link count as
// itself, so the link goes and its target stays. A missing path is no error, and failures are not
// reported.
void iq_remove_tree(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            // Without the test for "." and ".." the recursion would never end.
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    iq_remove_tree(joined(path, e->d_name));
            closedir(d);
        }
        // rmdir takes empty directories alone, so it has to follow the loop.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

namespace {

// One recover run; 1 when it ended with status 0.
int run_recover(const iq_restore_options &o, int64_t savetime)
{
    std::vector<std::string> args = iq_recover_args(o, savetime);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must stay unchanged until execvp has run.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (o.base.debug_logger)
        tqv_logger_msg_level(o.base.debug_logger, 5, "Trying to restore the savetime %s\n",
                             std::to_string(savetime).c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        // With /dev/null as its input, a recover that asks something reads end of file instead of
        // waiting for the terminal.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        execvp("recover", argv.data());
        // Reached when execvp fails. _exit keeps the child from flushing output buffers copied
        // from the parent; the parent sees status 127 and reports a failed recover.
        _exit(127);
    }
    if (pid <= 0) {
        msg_print(186355, 53000, 2,
                  "Unable to spawn the filesystem recover with the process ID '%d'.\n", ARGDESC_INT,
                  std::to_string(pid).c_str());
        return 0;
    }
    running_child = pid;
    int status = 0;
    pid_t got;
    // A signal may interrupt the wait, which is then repeated. WUNTRACED also returns for a
    // stopped child, so the restore does not hang on it.
    while ((got = waitpid(pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    // Cleared at once, because the system may give the pid of a reaped child to another process.
    running_child = 0;
    if (got < 0) {
        // Saved first, since printing a message may change errno.
        const int error = errno;
        if (error == ECHILD)
            msg_print(186352, error + 12000, 2, "Filesystem recover pid %lu already reaped\n",
                      ARGDESC_LONG, std::to_string(pid).c_str());
        else
            msg_print(29773, error + 12000, 2, "wait: %s", ARGDESC_STRING, std::strerror(error));
        return 0;
    }
    if (WIFSTOPPED(status)) {
        msg_print(186353, 72011, 2, "WARNING! filesystem recover pid %ld stopped\n", ARGDESC_LONG,
                  std::to_string(pid).c_str());
        msg_print(186354, 70000, 2, "please continue filesystem recover recover.\n");
        return 0;
    }
    // A recover that failed has not brought the logs back.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child ended by a signal is shown as 128 plus its number, so SIGTERM gives 143.
        msg_print(0, 53000, 2, "The filesystem recover of the save time %s ended with status %s.\n",
                  ARGDESC_STRING, std::to_string(savetime).c_str(), ARGDESC_STRING,
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
                      .c_str());
        return 0;
    }
    return 1;
}

// The level-12 save sets of the name after start, in the order returned.
bool log_save_sets(const iq_restore_options &o, int64_t start, std::vector<int64_t> *times)
{
    const std::string name = "IQ:/" + o.base.database->name;
    mmdb_server(o.base.server.c_str());
    mmdb_control(1);
    // The save set at start itself is left out.
    int64_t low = start + 1;
    bool ok = true;
    // Each round asks for one part of the time range. The limit ends the loop even if the answers
    // keep announcing more.
    for (int round = 0; round < 1000; ++round) {
        mmdb_range range{low, o.recover_time, 0};
        ssr_rslt *result = nullptr;
        errinfo *err = old_get_ss_range(o.base.client.c_str(), name.c_str(), nullptr, &range, 0,
                                        nullptr, nullptr, &result, 1, 60);
        // MMDB_NODATA is a valid answer with nothing in it. Any other failure drops the whole
        // search, including times already collected.
        if (err || !result || (result->status != MMDB_OK && result->status != MMDB_NODATA)) {
            msg_print(186358, 52000, 130, "Unable to obtain the media database information");
            if (err)
                msg_post(1, err);
            ssr_rslt_free(result);
            ok = false;
            break;
        }
        // Highest time seen in this round. Skipped save sets count too, so the next round moves
        // past them: with times 120 and 150 it starts at 151.
        int64_t last = low;
        for (const ss_lst *n = result->list; n; n = n->next)
            if (n->ss) {
                if (n->ss->ss_level == 12 && !(n->ss->ss_flags & SSF_INCOMPLETE))
                    times->push_back(n->ss->ss_time);
                last = n->ss->ss_time > last ? n->ss->ss_time : last;
            }
        // An empty list ends the search even if more is announced, as the range could not move on.
        // This has to be read before the result is freed.
        const bool more = result->cont != 0 && result->list;
        ssr_rslt_free(result);
        if (!more)
            break;
        low = last + 1;
    }
    mmdb_server(nullptr);
    // A failed query has printed its own message already.
    if (ok && times->empty())
        msg_print(186357, 53000, 2,
                  "No save sets are found in the Corvane media database for this backup.");
    return ok && !times->empty();
}

// What the recover command put under <staging>/<component> moves up.
void move_up(const iq_restore_options &o)
{
    const std::string &stage = o.redirected_log_path;
    for (const std::string &path : o.base.log_paths) {
        // With the staging directory /stage and the log path /iq/logs, files from /stage/logs move
        // to /stage. A rename is enough because both lie under the same directory.
        const std::string from = joined(stage, last_component(path));
        if (DIR *d = opendir(from.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    std::rename(joined(from, e->d_name).c_str(), joined(stage, e->d_name).c_str());
            closedir(d);
        }
        iq_remove_tree(from);
    }
}

}  // namespace

// Builds the command line for one save time. The -b and -d options appear when their values are
// set, and the log paths come last, after the options.
std::vector<std::string> iq_recover_args(const iq_restore_options &o, int64_t savetime)
{
    // -q: the run cannot answer the recover command's questions.
    std::vector<std::string> a = {"recover", "-q", "-D",
                                  std::to_string(get_dprintf_level(o.base.debug_level)), "-f"};
    if (!o.log_pool.empty())
        a.insert(a.end(), {"-b", o.log_pool});
    if (!o.redirected_log_path.empty())
        a.insert(a.end(), {"-d", o.redirected_log_path});
    a.insert(a.end(), {"-c", o.base.client, "-s", o.base.server, "-x", "iq", "-t",
                       std::to_string(savetime), "-a"});
    a.insert(a.end(), o.base.log_paths.begin(), o.base.log_paths.end());
    return a;
}

// Finds the log save sets later than start and up to the recover time, then recovers them one
// after another. It returns 1 when each succeeded and 0 at the first failure; the files are moved
// up after the last one, so a failed run leaves them in their subdirectories.
int iq_recover_log_backups(iq_restore_options &o, int64_t start)
{
    if (o.base.client.empty() || o.base.server.empty() || !o.base.database) {
        msg_print(186356, 52000, 2, "One or more mandatory parameters are not set.\n");
        return 0;
    }
    std::vector<int64_t> times;
    if (!log_save_sets(o, start, &times))
        return 0;
    for (int64_t t : times)
        if (run_recover(o, t) != 1)
            return 0;
    if (!o.redirected_log_path.empty())
        move_up(o);
    return 1;
}

// Called from the signal handler, so it has to remain a plain read without locks or allocation.
long iq_running_recover()
{
    return running_child;
}

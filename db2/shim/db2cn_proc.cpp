// Connector processes of the shim: the in-use table, spawn, wake, sleep, stop.
#include "db2/shim/db2cn_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "db2/shim/db2cn_channel.h"
#include "db2/shim/krix_std_logger.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"

namespace {

// One connector process known to this process. The cn here is a separate copy from the one a
// session holds, so freeing the session's copy leaves the pipes' descriptors recorded for the next
// user.
struct Entry {
    db2cn_cb cn;
    long long started;
    bool in_use;
};

std::mutex table_lock;
std::vector<Entry> table;  // guarded by table_lock

// Gives a session its own heap copy, which is released with free; null when memory runs out.
db2cn_cb *copy_cb(const db2cn_cb &cn)
{
    auto *out = static_cast<db2cn_cb *>(malloc(sizeof(db2cn_cb)));
    if (out)
        *out = cn;
    return out;
}

// The newest idle entry, marked in use.
bool take_idle(db2cn_cb *out)
{
    // Choosing and marking happen under one lock, so two threads cannot get the same connector.
    // With idle entries started at 100 and 150 and a busy one at 200, the entry of 150 is taken.
    std::lock_guard<std::mutex> hold(table_lock);
    Entry *best = nullptr;
    for (Entry &e : table)
        if (!e.in_use && (!best || e.started > best->started))
            best = &e;
    if (!best)
        return false;
    best->in_use = true;
    *out = best->cn;
    return true;
}

// Entries start as in use because the caller hands the connector to its session straight away.
void add_entry(const db2cn_cb &cn, long long started)
{
    std::lock_guard<std::mutex> hold(table_lock);
    table.push_back({cn, started, true});
}

void mark_idle(int pid)
{
    std::lock_guard<std::mutex> hold(table_lock);
    for (Entry &e : table)
        if (e.cn.db2cn_pid == pid)
            e.in_use = false;
}

// Called after the process has been waited for. Until then the entry stays, and in_table keeps
// get_existing_db2cn from adopting a connector that is about to end.
void drop_entry(int pid)
{
    std::lock_guard<std::mutex> hold(table_lock);
    table.erase(std::remove_if(table.begin(), table.end(),
                               [pid](const Entry &e) { return e.cn.db2cn_pid == pid; }),
                table.end());
}

bool in_table(int pid)
{
    std::lock_guard<std::mutex> hold(table_lock);
    return std::any_of(table.begin(), table.end(),
                       [pid](const Entry &e) { return e.cn.db2cn_pid == pid; });
}

// Descriptor numbers read from a command line are only a claim; this checks that they are open in
// this process and refer to a pipe.
bool is_pipe(int fd)
{
    struct stat sb;
    return fd >= 0 && fstat(fd, &sb) == 0 && S_ISFIFO(sb.st_mode);
}

// A head-only operation judged as waking and sleeping judge it.
int control_exchange(krix_std_logger *logger, db2cn_cb *cn, int32_t op)
{
    // The same head carries the request out and is inspected for the answer afterwards, so it must
    // not be read before the exchange has returned 0.
    db2cn_msg_head head{op, 0, 0, 0};
    int r = remote_process_message(logger, cn, &head, sizeof head, nullptr, 0, false);
    if (r != 0) {
        krix_std_logger_msg_level(logger, 1, "The remote_process_message operation failed: %d.", r);
        return r;
    }
    // Either field can report a failure, and result has precedence: result 0 with cn_error 5
    // returns 5, result 3 with cn_error 5 returns 3.
    if (head.result != 0 || head.cn_error != 0) {
        krix_std_logger_msg_level(logger, 1, "The db2cn returned error: %d, %d.", head.cn_error,
                                  head.result);
        return head.result != 0 ? head.result : head.cn_error;
    }
    return 0;
}

// One line of "ps -e -o pid,ppid,args" naming a connector of this process.
struct Found {
    int pid = 0, read_fd = -1, write_fd = -1;
    long long started = 0;
};

// The ten words are pid and parent pid from ps, then the eight arguments that spawn_connector lays
// out; the two must change together. For "4321 1200 <path> 5 4 1200 7 1700000000 3 6" in process
// 1200, the pid is 4321, the start time 1700000000, and this process reads from 3 and writes to 6.
bool parse_ps_line(const std::string &line, const std::string &path, int self, Found *out)
{
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string word; in >> word;)
        f.push_back(word);
    if (f.size() != 10 || atoi(f[1].c_str()) != self || f[2] != path ||
        f[5] != std::to_string(self))
        return false;
    out->pid = atoi(f[0].c_str());
    out->started = atoll(f[7].c_str());
    out->read_fd = atoi(f[8].c_str());
    out->write_fd = atoi(f[9].c_str());
    return out->pid > 0 && out->started > 0;
}

// Waits for the connector to end, so that no zombie remains. Without force it gives up after one
// window of 50 seconds; with force it goes on to SIGTERM and then SIGKILL, each followed by
// another window, so the call can block for up to about 150 seconds.
void reap(krix_std_logger *logger, int pid, bool force)
{
    // 100 polls of 500 ms after each step, polled finer so that a connector
    // that ends at once costs no half second.
    auto reaped_within = [pid](int64_t us) {
        const int64_t until = qj_monotonic_us() + us;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            // An error other than EINTR, such as ECHILD when the child was already collected,
            // means there is nothing left to wait for and counts as done.
            if (r == pid || (r < 0 && errno != EINTR))
                return true;
            if (qj_monotonic_us() >= until)
                return false;
            qj_sleep_ms(10);
        }
    };
    const int64_t window = 50LL * 1000000;
    if (reaped_within(window) || !force)
        return;
    krix_std_logger_msg_level(logger, 1, "The db2cn %d did not end: sending SIGTERM.", pid);
    kill(pid, SIGTERM);
    if (reaped_within(window))
        return;
    krix_std_logger_msg_level(logger, 1, "The db2cn %d did not end: sending SIGKILL.", pid);
    kill(pid, SIGKILL);
    reaped_within(window);
}

// argv points into the strings of text, so the object must stay in place and unchanged until
// posix_spawn has returned. The ninth slot is for the closing null.
struct SpawnArgs {
    std::string text[8];
    char *argv[9];
};

int spawn_connector(krix_std_logger *logger, const std::string &path, const int request[2],
                    const int response[2], pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    // The posix_spawn family returns the error number instead of setting errno, so e is what gets
    // logged.
    if (int e = posix_spawn_file_actions_init(&actions)) {
        krix_std_logger_std_err(logger, "posix_spawn_file_actions_init", e);
        return -1;
    }
    // A descriptor duplicated onto itself loses FD_CLOEXEC in the child only.
    for (int fd : {1, 2, request[0], response[1]})
        if (int e = posix_spawn_file_actions_adddup2(&actions, fd, fd)) {
            krix_std_logger_std_err(logger, "posix_spawn_file_actions_adddup2", e);
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
    SpawnArgs a;
    // The path as first argument is what parse_ps_line later compares with its own, so it must be
    // spelled the same in both places.
    a.text[0] = path;
    a.text[1] = std::to_string(request[0]);
    a.text[2] = std::to_string(response[1]);
    a.text[3] = std::to_string(getpid());
    a.text[4] = std::to_string(krix_std_logger_level(logger));
    char started[32];
    snprintf(started, sizeof started, "%lld", static_cast<long long>(qj_time(nullptr)));
    a.text[5] = started;
    // These two are the parent's own ends. They keep FD_CLOEXEC and are not open in the child;
    // their numbers stand in the command line so that get_existing_db2cn can find them again
    // through ps.
    a.text[6] = std::to_string(response[0]);
    a.text[7] = std::to_string(request[1]);
    for (int i = 0; i < 8; ++i)
        a.argv[i] = a.text[i].data();
    a.argv[8] = nullptr;
    // An empty environment; a test's system root is the one thing passed on.
    std::string root = "KRIX_SYSROOT=" + qj_sysroot();
    char *env_with_root[] = {root.data(), nullptr};
    char *empty[] = {nullptr};
    int e = posix_spawn(pid, path.c_str(), &actions, nullptr, a.argv,
                        qj_sysroot().empty() ? empty : env_with_root);
    posix_spawn_file_actions_destroy(&actions);
    if (e) {
        krix_std_logger_std_err(logger, "posix_spawn", e);
        return -1;
    }
    return 0;
}

}  // namespace

// Recovers a running child that the table does not know, by reading its descriptors back from its
// command line. Among the matching processes the one with the latest start time wins; entries
// already in the table are left to take_idle.
int get_existing_db2cn(krix_std_logger *logger, wrapper_cb *cb)
{
    char path[4096];
    get_db2cn_pathname(path, sizeof path);
    // No text of ours reaches the shell: the filter is done here.
    FILE *ps = popen("ps -e -o pid,ppid,args", "re");
    if (!ps) {
        krix_std_logger_std_err(logger, "popen", errno);
        return -1;
    }
    const int self = static_cast<int>(getpid());
    Found best;
    char line[4096];
    while (fgets(line, sizeof line, ps)) {
        Found f;
        // The cheap text checks come first; the table and the descriptors are looked at only for a
        // line that names a newer connector of this process.
        if (parse_ps_line(line, path, self, &f) && f.started > best.started && !in_table(f.pid) &&
            is_pipe(f.read_fd) && is_pipe(f.write_fd))
            best = f;
    }
    pclose(ps);
    if (best.pid <= 0)
        return -1;
    db2cn_cb cn{best.read_fd, best.write_fd, self, best.pid};
    // Sets the flag on both ends so that programs started later do not inherit them; a stray copy
    // of the write end would keep the connector from seeing its input close.
    fcntl(cn.read_fd, F_SETFD, FD_CLOEXEC);
    fcntl(cn.write_fd, F_SETFD, FD_CLOEXEC);
    db2cn_cb *made = copy_cb(cn);
    if (!made)
        return -1;
    // Entered only once the session's copy exists, so a failed allocation leaves the table as it
    // was.
    add_entry(cn, best.started);
    free(cb->db2cn);
    cb->db2cn = made;
    return 0;
}

// Prefers an idle entry of the table and runs ps only when there is none. When the wake-up
// exchange itself fails, cb->db2cn stays set and the entry stays in use; the caller has to clean
// up, as create_db2cn_instance does.
int active_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb)
{
    db2cn_cb idle;
    if (take_idle(&idle)) {
        free(cb->db2cn);
        cb->db2cn = copy_cb(idle);
        if (!cb->db2cn) {
            // Gives the connector back, since otherwise its entry would stay in use with no
            // session holding it.
            mark_idle(idle.db2cn_pid);
            return -1;
        }
    } else if (get_existing_db2cn(logger, cb) != 0) {
        krix_std_logger_msg_level(logger, 7, "Unable to find existing db2cn.");
        return -1;
    }
    return control_exchange(logger, cb->db2cn, DB2CN_OP_ACTIVE);
}

int deactive_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb)
{
    int r = 0;
    if (cb->db2cn)
        r = control_exchange(logger, cb->db2cn, DB2CN_OP_DEACTIVE);
    // The channel belongs to the session, not to the connector, so it goes even when the connector
    // did not answer or none was assigned.
    destory_data_channel(logger, cb);
    return r;
}

int destroy_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, const char *caller)
{
    if (!cb->db2cn)
        return 0;
    // A connector that cannot be put to sleep is not fit for reuse, so it is stopped, without
    // signals, instead of being returned to the table.
    if (deactive_db2cn_instance(logger, cb) != 0) {
        stop_db2cn_instance(logger, cb, false, caller);
        return 0;
    }
    // The process keeps running and its pipes stay open, because the table entry still refers to
    // them; only this session's copy is freed. The pid has to be read before that.
    mark_idle(cb->db2cn->db2cn_pid);
    free(cb->db2cn);
    cb->db2cn = nullptr;
    return 0;
}

int create_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, const char *caller)
{
    krix_std_logger_entry(logger, "create_db2cn_instance");
    if (active_db2cn_instance(logger, cb) == 0)
        return 0;
    // A failed wake-up may have left a connector in cb->db2cn. This either returns it to the table
    // or ends it, so that the start below begins with an empty session.
    destroy_db2cn_instance(logger, cb, caller);
    stop_db2cn_instance(logger, cb, true, caller);
    int r = start_db2cn_instance(logger, cb, caller);
    krix_std_logger_exit_int32_err(logger, "create_db2cn_instance", r);
    return r;
}

int start_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, const char *caller)
{
    int request[2] = {-1, -1}, response[2] = {-1, -1};
    // All four ends are close-on-exec from the moment they exist, so a program started by another
    // thread cannot inherit them; spawn_connector lifts the flag for the connector's two ends
    // only.
    if (pipe2(response, O_CLOEXEC) != 0 || pipe2(request, O_CLOEXEC) != 0) {
        krix_std_logger_std_err(logger, "pipe", errno);
        for (int fd : {response[0], response[1]})
            if (fd >= 0)
                close(fd);
        return -1;
    }
    char path[4096];
    get_db2cn_pathname(path, sizeof path);
    krix_std_logger_msg_level(logger, 7, "The create_db2cn_instance  db2cn_path : '%s'.", path);
    pid_t pid = -1;
    int r = spawn_connector(logger, path, request, response, &pid);
    // The parent must drop its copies of the child's ends. If it kept response[1], a read would
    // never report end of file when the connector exits, and stop_db2cn_instance relies on that.
    close(request[0]);
    close(response[1]);
    if (r != 0) {
        close(request[1]);
        close(response[0]);
        return -1;
    }
    db2cn_cb cn{response[0], request[1], static_cast<int32_t>(getpid()), static_cast<int32_t>(pid)};
    // Registered before the first exchange, so that another thread scanning ps in
    // get_existing_db2cn does not adopt the new connector as an unknown one.
    add_entry(cn, static_cast<long long>(qj_time(nullptr)));
    free(cb->db2cn);
    cb->db2cn = copy_cb(cn);
    if (!cb->db2cn) {
        cb->db2cn = nullptr;
        db2cn_cb held = cn;
        wrapper_cb alone{};
        alone.db2cn = copy_cb(held);
        stop_db2cn_instance(logger, &alone, true, caller);
        return -1;
    }
    r = control_exchange(logger, cb->db2cn, DB2CN_OP_INIT);
    // A connector that fails its initialisation is ended by force and its table entry removed,
    // leaving cb->db2cn null.
    if (r != 0)
        stop_db2cn_instance(logger, cb, true, caller);
    return r;
}

// Ends the connector for good, in contrast to destroy_db2cn_instance, which tries to keep it for
// reuse. It returns 0 even if the connector had to be killed or did not end in time.
int stop_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, bool force, const char *caller)
{
    krix_std_logger_msg_level(logger, 9, "'%s' calling the '%s'", caller, "stop_db2cn_instance");
    db2cn_cb *cn = cb->db2cn;
    if (!cn)
        return 0;
    destory_data_channel(logger, cb);
    if (cn->db2cn_pid > 0) {
        db2cn_msg_head head{DB2CN_OP_FINI, 0, 0, 0};
        // Its reply never comes: the read fails when the connector ends.
        remote_process_message(logger, cn, &head, sizeof head, nullptr, 0, true);
        // The pipes are still open during the wait and are closed only afterwards; the entry
        // leaves the table in between, so no other session can pick up descriptors that are about
        // to be closed.
        reap(logger, cn->db2cn_pid, force);
        drop_entry(cn->db2cn_pid);
    }
    if (cn->read_fd != -1)
        close(cn->read_fd);
    if (cn->write_fd != -1)
        close(cn->write_fd);
    free(cn);
    cb->db2cn = nullptr;
    return 0;
}

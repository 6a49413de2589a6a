// The simulation files of side-by-side saves.
#include "backup/save/conndirs/conndir_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "backup/save/common/savelist.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/rap/locators.h"

namespace {

// How often a busy lock is tried again (each try waits up to its own bound).
constexpr int SIM_LOCK_REPEATS = 30;
// A built file name has to be shorter than this, so the name and its terminating null together fit
// in 12288 bytes.
constexpr size_t SIM_NAME_MAX = 12288;

// Guards data_file, which the update sets, the reader copies and the clean-up clears. It orders
// the threads of this process only; other processes are kept apart by the file locks.
std::mutex data_file_lock;
std::string data_file;  // empty: none kept

// Opens path for reading and writing (flags added), making it 0600 when it
// is new; an existing one must be this user's regular file that nobody
// else may write.
int open_private(const char *path, int flags)
{
    // O_EXCL makes the creation fail with EEXIST when anything, even a dangling link, already has
    // the name. Any other error is final and goes back with errno as open left it.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    // This second open has no O_CREAT: a file removed since the first attempt gives -1 here
    // instead of being made without the exclusive check.
    fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0)
        return -1;
    // The checks look at the open descriptor, not at the name, so the file examined is the one
    // that gets used even if the name is replaced meanwhile. The mask 022 covers the write bits of
    // group and others: mode 0644 passes, 0664 is refused.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0) {
        close(fd);
        // Set after close, which could otherwise overwrite it.
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

std::string simulated_conndir_path(const char *dir, const char *client, bool guard)
{
    // The client name becomes part of a file name, so a separator in it would lead to another
    // directory. Callers take the empty result as a refusal and open nothing.
    if (!dir || !client || !*client || strchr(client, '/') || strcmp(client, "..") == 0)
        return "";
    // For dir "/tmp" and client "a" this gives "/tmp/a-save_cdir_guard.lck" for the guard and
    // "/tmp/a-save_cdir_ents.dat" for the data, so saves of one client meet on the same two files.
    std::string p = std::string(dir) + '/' + client + '-' +
                    (guard ? "save_cdir_guard.lck" : "save_cdir_ents.dat");
    return p.size() < SIM_NAME_MAX ? p : "";
}

// Tries up to 30 times and pauses a second after each busy answer, so the pauses alone can hold
// the caller for about 30 seconds. The last result is returned, and the descriptor stays open on
// failure: closing it is up to the caller.
int sim_lock_file(int fd, int exclusive)
{
    const char *kind = exclusive ? "EXCLUSIVE" : "SHARED";
    if (fd == -1) {
        DPRINTF(3, "sim_lock_file(): Invalid file FD\n");
        return -1;
    }
    DPRINTF(3, "Trying %s lock for fd [%d]\n", kind, fd);
    int rv = -1;
    for (int i = 0; i < SIM_LOCK_REPEATS; ++i) {
        rv = qj_lockfile(fd, exclusive ? QJ_LOCK_EXCLUSIVE : QJ_LOCK_SHARED);
        if (rv == 0)
            break;
        // Copied at once, because the debug output below may change errno before the test that
        // decides on another try.
        const int err = errno;
        DPRINTF(7, "Unable to take %s lock for fd [%d], failed with rv=%d, err=%s\n", kind, fd, rv,
                strerror(err));
        // Only a busy lock can clear by waiting; any other error ends the loop at once.
        if (err != EAGAIN)
            break;
        qj_sleep_ms(1000);
    }
    return rv;
}

int simulated_conndir_lock_guard_file(const char *client)
{
    const std::string name = simulated_conndir_path(find_qvrtmpdir(), client, true);
    const int fd = name.empty() ? -1 : open_private(name.c_str(), 0);
    if (fd < 0) {
        DPRINTF(0, "simulated_conndir_lock_guard_file(): Failed to open %s\n", name.c_str());
        return -1;
    }
    // Shared, so that several saves can hold the guard together while each one still blocks the
    // exclusive lock that the clean-up needs before it removes anything.
    if (sim_lock_file(fd, 0) != 0) {
        msg_print(101245, 12000, MSG_STDERR,
                  "Couldn't not take shared lock of file [%s], connecting dirs may not be saved",
                  ARGDESC_STRING, name.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int simulated_conndir_update(const char *client, const savelist *list)
{
    DPRINTF(9, "simulated_conndir_update(): Entering..\n");
    const std::string name = simulated_conndir_path(find_qvrtmpdir(), client, false);
    // O_APPEND puts each write at the current end of the file, so the paths other saves have
    // already added are kept.
    const int fd = name.empty() ? -1 : open_private(name.c_str(), O_APPEND);
    if (fd < 0) {
        msg_print(101246, 12000, MSG_STDERR,
                  "Couldn't not open file [%s], connecting dirs may not be saved properly",
                  ARGDESC_STRING, name.c_str());
        return -1;
    }
    // Taken before the first line and held to the last, so the lines of two saves cannot mix. A
    // failure here or in the open returns early and leaves data_file as it was.
    const int locked = sim_lock_file(fd, 1);
    if (locked != 0) {
        msg_print(101247, 12000, MSG_STDERR,
                  "Couldn't not take exclusive lock of file [%s], connecting dirs may not be saved "
                  "properly",
                  ARGDESC_STRING, name.c_str());
        close(fd);
        return locked;
    }
    int result = 0;
    for (const savelist *g = list; g; g = g->next) {
        for (int i = 0; i < g->count; ++i) {
            // Falls back to the path itself when the alias lookup gives null or an empty string.
            const char *mapped = swapAliasInfo(g->paths[i]);
            std::string line = mapped && *mapped ? mapped : g->paths[i];
            // A name holding a line break would read back as two paths.
            if (line.find('\n') != std::string::npos)
                continue;
            line += '\n';
            if (line.size() > SIM_NAME_MAX)
                line.resize(SIM_NAME_MAX);
            DPRINTF(9, "Adding path=%s", line.c_str());
            size_t done = 0;
            // A write may take only part of the line: of 100 bytes the first call may accept 60,
            // and the next starts at offset 60 with the 40 left. An interrupted call is repeated;
            // a result of 0 counts as a failure, which keeps the loop from spinning.
            while (done < line.size()) {
                const ssize_t n = write(fd, line.data() + done, line.size() - done);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR)
                        continue;
                    char left[24];
                    snprintf(left, sizeof left, "%zu", line.size() - done);
                    msg_print(101248, 15000 + errno, MSG_STDERR,
                              "Couldn't not write %d bytes to %s; connecting dir %s may not be "
                              "saved properly",
                              ARGDESC_INT, left, ARGDESC_STRING, name.c_str(), ARGDESC_STRING,
                              line.c_str());
                    result = -1;
                    // Leaves only the loop over this line. The paths after it are still tried, and
                    // result stays -1 whatever they do.
                    break;
                }
                done += static_cast<size_t>(n);
            }
        }
    }
    fsync(fd);
    qj_unlockfile(fd);
    close(fd);
    // Reached after a failed write too, so that the lines which did get through can be read and
    // the clean-up knows which file to remove.
    std::lock_guard<std::mutex> g(data_file_lock);
    data_file = name;
    return result;
}

FILE *open_conn_dir_data_file(sv_t *sv, const char *path)
{
    (void)sv;
    (void)path;
    DPRINTF(9, "open_conn_dir_data_file(): Entering..\n");
    std::string name;
    {
        // The name is copied and the mutex released before the file is opened, since waiting for
        // the file lock can take many seconds and would block other threads.
        std::lock_guard<std::mutex> g(data_file_lock);
        name = data_file;
    }
    if (name.empty()) {
        DPRINTF(3, "open_conn_dir_data_file(): connecting dir entries temp file is not set\n");
        return nullptr;
    }
    // A data file that has gone missing is created again empty, so the reader then finds no lines
    // instead of getting an error.
    const int fd = open_private(name.c_str(), O_APPEND);
    FILE *f = fd >= 0 ? fdopen(fd, "a+") : nullptr;
    if (!f) {
        // When fdopen fails the descriptor is still ours to close; once it succeeds the stream
        // owns it, and fclose closes both.
        if (fd >= 0)
            close(fd);
        DPRINTF(3,
                "open_conn_dir_data_file(): Failed to open %s, connecting dirs may not be "
                "correct\n",
                name.c_str());
        return nullptr;
    }
    if (sim_lock_file(fileno(f), 1) != 0) {
        msg_print(101249, 12000, MSG_STDERR,
                  "Couldn't not take exclusive lock of file [%s], connecting dirs may not be "
                  "correct",
                  ARGDESC_STRING, name.c_str());
        fclose(f);
        return nullptr;
    }
    // Reading starts at the first line, while writes still go to the end because of the append
    // mode.
    rewind(f);
    return f;
}

// Accepts null, so a caller can pass on the result of a failed open.
void close_conn_dir_data_file(FILE *f)
{
    if (!f)
        return;
    DPRINTF(9, "Closing & releasing conndir data file..\n");
    qj_unlockfile(fileno(f));
    fclose(f);
}

void simulated_conndir_cleanup(int guard_fd, const char *client)
{
    if (guard_fd == -1) {
        DPRINTF(3, "simulated_conndir_cleanup(): Invalid conndir guard file's fd\n");
        return;
    }
    // Our own shared lock goes first; the exclusive attempt below then succeeds only if no other
    // save still holds the guard.
    qj_unlockfile(guard_fd);
    const std::string guard = simulated_conndir_path(find_qvrtmpdir(), client, true);
    DPRINTF(5, "Trying to remove %s & condir file\n", guard.c_str());
    std::lock_guard<std::mutex> g(data_file_lock);
    // A single attempt without waiting: a busy guard means another save still needs the files, and
    // that save's own clean-up will try the removal later.
    if (qj_trylockfile(guard_fd, QJ_LOCK_EXCLUSIVE) == 0) {
        if (!data_file.empty()) {
            DPRINTF(5, "simulated_conndir_cleanup(): No other processes using condir temp files, "
                       "removing..\n");
            if (unlink(data_file.c_str()) != 0)
                DPRINTF(5, "Unable to remove conndir data file %s, err=%s\n", data_file.c_str(),
                        strerror(errno));
            else
                DPRINTF(9, "Removed conndir file [%s]\n", data_file.c_str());
        }
        if (!guard.empty())
            unlink(guard.c_str());
        qj_unlockfile(guard_fd);
    } else {
        DPRINTF(5, "simulated_conndir_cleanup(): Couldn't get exclusive lock, not removing condir "
                   "files\n");
    }
    close(guard_fd);
    // Forgotten even when the files stay for other saves, so a later open in this process reports
    // that no file is set until the next update.
    data_file.clear();
}

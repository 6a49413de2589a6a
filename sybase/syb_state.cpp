// The Sybase lock and state files.
#include "sybase/syb_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr int Wait_ms = 1000;

bool usable(const char *name)
{
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

const char *kind_of(int level)
{
    return level == 0 ? "full" : level == 10 ? "incr" : nullptr;
}

qj_shared_path base_name(const char *server, const char *db, int level)
{
    const char *kind = kind_of(level);
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (!kind || !usable(server) || !usable(db) || tmp.empty())
        return {};
    return tmp / (std::string(server) + '_' + db + '_' + kind);
}

errinfo *check(const char *server, const char *db, int level)
{
    if (!server || !*server || !db || !*db)
        return msg_create(142222, 53000, "Sybase ASE server or database name is invalid.");
    if (!kind_of(level))
        return msg_create(142223, 53000, "Backup level is invalid.");
    return nullptr;
}

bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

qj_shared_path syb_lock_file_name(const char *server, const char *db, int level)
{
    const qj_shared_path base = base_name(server, db, level);
    return base.empty() ? base : base + ".lock";
}

qj_shared_path syb_state_file_name(const char *server, const char *db, int level)
{
    const qj_shared_path base = base_name(server, db, level);
    return base.empty() ? base : base + "_state.txt";
}

int lock_sybase_backup(const char *server, const char *db, int level, int *fd)
{
    const qj_shared_path path = syb_lock_file_name(server, db, level);
    if (path.empty() || !fd)
        return 0;
    // A name another user took first (a link, a FIFO, a file or directory of
    // theirs, one they may hold a lock on) is moved aside whole and the lock
    // made anew: only root's or this user's file is locked, and nobody else
    // may open it, so nobody else can hold its lock either.
    int d = -1;
    if (qj_shared_open(path, O_WRONLY | O_CREAT, 0600, QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE,
                       &d) != 0)
        return 0;
    if (qj_trylockfile(d, QJ_LOCK_EXCLUSIVE) != 0) {
        close(d);
        return 0;
    }
    *fd = d;
    return 1;
}

void unlock_sybase_backup(const char *server, const char *db, int level, int *fd)
{
    const qj_shared_path path = syb_lock_file_name(server, db, level);
    if (!fd || *fd < 0 || path.empty())
        return;
    // Removed while still held, and only while the name is still this file.
    qj_shared_unlink(path, *fd);
    qj_unlockfile(*fd);
    close(*fd);
    *fd = -1;
}

namespace {

// Whether an open failed because the file is not one this user may read as
// state: gone, another user's plant, or the driver's user's own file, which
// only it may open (no state this user can read: the dump goes on).
bool unreadable(int err)
{
    return err == ENOENT || err == EPERM || err == ELOOP || err == EACCES;
}

// Opens the state file to read, ENOENT ending at once, other failures
// retried; -1 with *absent when there is no state this user may read.
int open_state(const qj_shared_path &path, int retries, bool *absent)
{
    *absent = false;
    for (int tries = 0;; ++tries) {
        int fd = -1;
        if (qj_shared_open(path, O_RDONLY, 0, 0, &fd) == 0)
            return fd;
        if (unreadable(errno)) {
            *absent = true;
            return -1;
        }
        if (tries >= retries)
            return -1;
        qj_sleep_ms(Wait_ms);
    }
}

// Whether the full lock is free: no lock file this user may open (none, a
// plant, or the driver's user's), or a shared lock on it taken at once.
bool full_lock_free(const qj_shared_path &path)
{
    int fd = -1;
    if (qj_shared_open(path, O_RDONLY, 0, 0, &fd) != 0)
        return unreadable(errno);
    const bool free = qj_trylockfile(fd, QJ_LOCK_SHARED) == 0;
    if (free)
        qj_unlockfile(fd);
    close(fd);
    return free;
}

// Waits until the full lock can be taken; it is only tested (a shared lock,
// taken and released at once, and no file made), so that no holder-to-be
// loses its lock to an unlink.
errinfo *wait_for_full_lock(const char *server, const char *db, int retries)
{
    const qj_shared_path path = syb_lock_file_name(server, db, 0);
    for (int tries = 0; tries < retries; ++tries) {
        if (!path.empty() && full_lock_free(path))
            return nullptr;
        qj_sleep_ms(Wait_ms);
    }
    return msg_create(142228, 53000,
                      "Unable to acquire a lock to verify whether a concurrent full backup is "
                      "running.\n");
}

}  // namespace

errinfo *read_backup_state_file(const char *server, const char *db, int level, int retries)
{
    if (errinfo *e = check(server, db, level))
        return e;
    const qj_shared_path path = syb_state_file_name(server, db, level);
    if (path.empty())
        return msg_create(142224, 53000, "Unable to create the database backup state file name.");
    for (int waits = 0; qj_shared_exists(path, 0) != 0; ++waits) {
        if (errno != ENOENT || waits >= retries)
            return nullptr;
        qj_sleep_ms(Wait_ms);
    }
    bool absent = false;
    const int fd = open_state(path, retries, &absent);
    if (fd < 0)
        return absent ? nullptr
                      : msg_create(142225, 53000, "Unable to open the database backup state file.");
    if (qj_trylockfile(fd, QJ_LOCK_SHARED) != 0) {
        close(fd);
        return msg_create(142226, 53000,
                          "Unable to obtain the lock on the database backup state file.");
    }
    char line[1024] = "";
    const ssize_t n = pread(fd, line, sizeof line - 1, 0);
    line[n > 0 ? n : 0] = '\0';
    line[std::strcspn(line, "\n")] = '\0';
    errinfo *result = nullptr;
    if (std::strncmp(line, "full_dump_started", 17) != 0 || !line[0])
        result = wait_for_full_lock(server, db, retries);
    qj_unlockfile(fd);
    close(fd);
    return result;
}

errinfo *update_backup_state_file(const char *server, const char *db, int level, const char *state,
                                  int retries)
{
    if (errinfo *e = check(server, db, level))
        return e;
    const qj_shared_path path = syb_state_file_name(server, db, level);
    if (path.empty())
        return msg_create(142224, 53000, "Unable to create the database backup state file name.");
    const bool completed = state && std::strcmp(state, "full_dump_completed") == 0;
    if (completed && qj_shared_exists(path, 0) != 0)
        return nullptr;
    int fd = -1;
    for (int tries = 0;; ++tries) {
        // Emptied only under the lock: an update refused because another
        // process holds it leaves that process's line as it was. Only root's
        // or this user's file is written, and nobody else may open it (nor
        // hold its lock); a name another user took first is moved aside.
        qj_shared_open(path, completed ? O_RDWR : O_RDWR | O_CREAT, 0600,
                       QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE, &fd);
        // The driver's user made the file and only it writes there: the
        // archive library of the backup server's user leaves the end
        // unmarked, and the driver's end of the backup removes the file.
        if (fd < 0 && completed && errno == EACCES)
            return nullptr;
        if (fd >= 0 || tries >= retries)
            break;
        qj_sleep_ms(Wait_ms);
    }
    if (fd < 0)
        return msg_create(142229, 53000,
                          "Unable to create or open the database backup state file.");
    if (qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE) != 0) {
        close(fd);
        return msg_create(142226, 53000,
                          "Unable to obtain the lock on the database backup state file.");
    }
    char line[1024];
    std::snprintf(line, sizeof line, "%.1022s\n", state ? state : "");
    const bool ok = ftruncate(fd, 0) == 0 && write_all(fd, line, std::strlen(line));
    qj_unlockfile(fd);
    close(fd);
    if (!ok)
        return msg_create(142231, 53000,
                          "Unable to update the temporary file to write the database backup "
                          "state.\n");
    return nullptr;
}

void remove_backup_state_file(const char *server, const char *db, int level, int retries)
{
    const qj_shared_path path = syb_state_file_name(server, db, level);
    if (path.empty())
        return;
    // Only root's or this user's file goes, never what another user planted.
    for (int waits = 0;; ++waits) {
        if (qj_shared_remove(path, 0) == 0 || errno == ENOENT || waits >= retries)
            return;
        qj_sleep_ms(Wait_ms);
    }
}

int backup_state_file_exist(const char *server, const char *db, int level, int retries)
{
    const qj_shared_path path = syb_state_file_name(server, db, level);
    if (path.empty())
        return 0;
    for (int tries = 0;; ++tries) {
        if (qj_shared_exists(path, 0) == 0)
            return 1;
        if (tries >= retries)
            return 0;
        qj_sleep_ms(Wait_ms);
    }
}

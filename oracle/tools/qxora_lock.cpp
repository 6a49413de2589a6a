// Lock files, the file-name encoder and the storage-node monitor locks.
#include "oracle/tools/qxora_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Takes exclusive locks on files without waiting, turns text into file names, and finds or stops
// storage-node monitors through the files they keep locked. open_lock_file does the work for
// create_tmp_lock_file, which hands back the name really locked so that release_lock_file can
// remove that one. A monitor file carries its monitor, number and pid in its name; parse_mond_file
// reads them, and whether the monitor is alive is decided by trying the lock. find_mond_lock_file
// searches for one monitor, while mondaemon_check scans two directories for all of them.
std::string num(long v)
{
    return std::to_string(v);
}

// The lock of an existing file: 1 held by another, 0 free (released again), -1 no file.
int probe(const std::string &path, bool create)
{
    int fd = -1;
    // -1 covers a file that could not be opened for some other reason too, so it must not be taken
    // as free.
    if (qj_shared_open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644, 0, &fd) != 0)
        return -1;
    int held = 0;
    // A failed attempt of whatever cause counts as held, which keeps find_mond_lock_file from
    // removing the file. A lock that was obtained is given straight back.
    if (qj_trylockfile(fd, 0) != 0)
        held = 1;
    else
        qj_unlockfile(fd);
    close(fd);
    return held;
}

}  // namespace

// Returns none on success, else an error record the caller must free. The path is only the wished
// name: when made is not given, the caller cannot learn that a name beside it was locked instead.
errinfo *open_lock_file(const char *path, int *fd, std::string *made)
{
    *fd = -1;
    DPRINTF(12, "Lock file is \"%s\"\n", path);
    // Locks lie in the shared temporary directory: never a link, a FIFO, a
    // second name or another user's file, which anybody could hold locked.
    // What another user put at the name first costs nothing: root moves it
    // aside whole and makes the lock anew, another user locks its own name
    // beside it (the name, "." and its user id, which its other runs find too).
    int f = -1;
    std::string locked;
    if (qj_shared_open_beside(path, O_RDWR | O_CREAT, 0644, QJ_SHARED_RECLAIM, &f, &locked) != 0) {
        const int e = errno;
        // The error number is 15000 plus errno: ENOENT, which is 2, becomes 15002. errno is copied
        // first because later calls may change it.
        return msg_create(86941, 15000 + e, "Cannot open lock file '%s': %s", ARGDESC_FILE, path,
                          ARGDESC_ERRSTR, strerror(e));
    }
    if (qj_trylockfile(f, 0) != 0) {
        const int e = errno;
        close(f);
        return msg_create(152804, 15000 + e,
                          "Lock file `%s' cannot be locked. Check for another copy of the process "
                          "already running.",
                          ARGDESC_FILE, locked.c_str());
    }
    if (made)
        *made = locked;
    *fd = f;
    return nullptr;
}

// The path buffer is output on success and an empty string on failure, so it can go to
// release_lock_file either way. With "/tmp" as the directory, the name "abc" asks for
// "/tmp/abc.lck".
int create_tmp_lock_file(const char *name, char *path, size_t size)
{
    const int n = snprintf(path, size, "%s%c%s.lck", find_qvrtmpdir(), '/', name);
    // snprintf returns the length it wanted, without the terminator. Ten characters in a buffer of
    // ten are therefore refused; a shortened path would lock a different file.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size)
            path[0] = '\0';
        return -1;
    }
    int fd = -1;
    std::string made;
    if (errinfo *e = open_lock_file(path, &fd, &made)) {
        msg_post(MSG_STDERR, e);
        err_free(e);
        path[0] = '\0';
        return -1;
    }
    // The name locked, for the release to remove.
    if (made.size() >= size) {
        // The lock is held at this point, but its name does not fit the caller's buffer. It is
        // released by the full name, since the caller could not name it later.
        release_lock_file(fd, made.c_str());
        path[0] = '\0';
        return -1;
    }
    memcpy(path, made.c_str(), made.size() + 1);
    return fd;
}

// The two halves are independent: -1 skips the unlocking, and an absent or empty path skips the
// removal.
void release_lock_file(int fd, const char *path)
{
    if (fd != -1) {
        qj_unlockfile(fd);
        close(fd);
    }
    // Only root's or this user's lock goes, never what another user planted.
    if (path && *path)
        qj_shared_remove(path, 0);
}

// Gives no error record: reasons for a failed acquire go to the debug output. In that case *fd
// keeps the value it had, so the return value has to be checked.
int lock_file_op(int op, const char *path, int *fd)
{
    if (!fd)
        return 0;
    switch (op) {
    case 0: {
        if (!path)
            return 0;
        // The caller's name is the one released: root moves a plant there
        // aside whole and makes the lock anew.
        int f = -1;
        if (qj_shared_open(path, O_RDWR | O_CREAT, 0600, QJ_SHARED_RECLAIM, &f) != 0) {
            DPRINTF(1, "Unable to open lockfile '%s': %s\n", path, strerror(errno));
            return 0;
        }
        if (qj_trylockfile(f, 0) != 0) {
            DPRINTF(1, "Unable to lock lockfile '%s': %s\n", path, strerror(errno));
            close(f);
            return 0;
        }
        *fd = f;
        return 1;
    }
    case 1:
        // Closing the descriptor drops the lock with it. Setting *fd to -1 makes a second release
        // skip the close and a later test answer 0.
        if (*fd != -1)
            close(*fd);
        *fd = -1;
        if (path)
            qj_shared_remove(path, 0);
        return 1;
    case 2:
        // Looks at the caller's descriptor alone; the file itself is not examined.
        return *fd != -1;
    default:
        return 0;
    }
}

// "Host:/Data%1" becomes "host__data%%1". Case is folded and both "/" and ":" turn into "_", so
// the input cannot be recovered from the output. An absent input gives an empty output and 1.
int encode_file_name(const char *input, char *output, size_t size)
{
    if (!output || !size)
        return 0;
    size_t at = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(input); p && *p; ++p) {
        char piece[4];
        // The longest piece is three characters, such as "%c3" for byte 0xC3, which fills piece
        // together with its terminator.
        if (*p >= 0x80)
            snprintf(piece, sizeof piece, "%%%02x", *p);
        else if (*p == '%')
            strcpy(piece, "%%");
        else if (*p == '/' || *p == ':')
            strcpy(piece, "_");
        else
            snprintf(piece, sizeof piece, "%c", static_cast<char>(tolower(*p)));
        const size_t n = strlen(piece);
        // A piece goes in whole or not at all. With size 4 and two characters written, "%c3" would
        // need 2 + 3 + 1 = 6 bytes, so the output ends after those two.
        if (at + n + 1 > size) {
            output[at] = '\0';
            return 0;
        }
        memcpy(output + at, piece, n);
        at += n;
    }
    output[at] = '\0';
    return 1;
}

int make_tmp_file_name(char *output, size_t size, const char *prefix, const char *key)
{
    const int n = snprintf(output, size, "%s%c%s.", find_qvrtmpdir(), '/', prefix);
    // Room for at least one key character is demanded besides the terminator: a start of 10
    // characters fails with size 11 and passes with size 12.
    if (n < 0 || static_cast<size_t>(n) + 1 >= size)
        return 0;
    return encode_file_name(key, output + n, size - static_cast<size_t>(n));
}

// Three forms are read, with or without "mondlck." in front: "node1--7--4321" is monitor node1,
// number 7, pid 4321; "7--4321" is number and pid; "4321" is a pid alone.
int parse_mond_file(const char *name, char *monitor, size_t monitor_size, uint32_t *pid,
                    uint32_t *number)
{
    if (!name || !*name)
        return 0;
    if (monitor && monitor_size)
        monitor[0] = '\0';
    if (pid)
        *pid = 0;
    if (number)
        *number = 0;
    if (!strncmp(name, "mondlck.", 8))
        name += 8;
    int count = 0, result = 0;
    unsigned a = 0, b = 0;
    char end = 0;
    const char *dash = strstr(name, "--");
    // The monitor part has to be 1 to 64 characters and must not begin with a digit, which is what
    // sets it apart from the number form. The extra %c catches trailing text: "node1--7--43x"
    // converts three items instead of two and is refused.
    if (dash && dash > name && dash - name <= 64 && !(name[0] >= '0' && name[0] <= '9') &&
        sscanf(dash + 2, "%u--%u%c", &a, &b, &end) == 2) {
        count = 3;
        if (monitor && monitor_size)
            snprintf(monitor, monitor_size, "%.*s", static_cast<int>(dash - name), name);
        if (number)
            *number = a;
        if (pid)
            *pid = b;
    } else if (sscanf(name, "%u--%u%c", &a, &b, &end) == 2) {
        count = 2;
        if (number)
            *number = a;
        if (pid)
            *pid = b;
    } else if (sscanf(name, "%u%c", &a, &end) == 1) {
        count = 1;
        if (pid)
            *pid = a;
    }
    result = count > 0;
    DPRINTF(9, "parse_mond_file(), input_path: %s, count=%d, ret code=%d\n", name, count, result);
    return result;
}

// pid and number go both ways: a value above zero on entry must match the file name, and on a held
// lock they receive what the name says. For a free file they stay as given.
int is_mond_file_locked(const char *entry, const char *prefix, size_t prefix_len, uint32_t *pid,
                        uint32_t *number)
{
    if (!entry || !*entry || !prefix || !*prefix || strncmp(entry, prefix, prefix_len))
        return -1;
    const uint32_t want_pid = pid && *pid > 0 ? *pid : 0;
    const uint32_t want_number = number && *number > 0 ? *number : 0;
    const char *rest = entry + prefix_len;
    // The dashes must follow the prefix directly. Without this, the prefix "mondlck.node1" would
    // also accept "mondlck.node10--7--4321".
    if (strncmp(rest, "--", 2) || !rest[2])
        return -1;
    uint32_t p = 0, n = 0;
    if (!parse_mond_file(rest + 2, nullptr, 0, &p, &n)) {
        DPRINTF(2, "snmd_find_mmds_running(), failed to parse the string %s\n", rest + 2);
        return -1;
    }
    if ((want_number && want_number != n) || (want_pid && want_pid != p))
        return -1;
    const int held = probe(std::string(find_qvrlockdir()) + "/" + entry, false);
    if (held == 1) {
        if (pid && p)
            *pid = p;
        if (number && n)
            *number = n;
    }
    if (held >= 0)
        DPRINTF(9,
                held ? "is_mond_file_locked(): file '%s' is locked.\n"
                     : "is_mond_file_locked(): file '%s' is not locked.\n",
                entry);
    return held;
}

// Stops at the first held lock, so remove_stale clears the free matches met before it and not
// necessarily the rest.
int find_mond_lock_file(const char *monitor, uint32_t *number, uint32_t *pid, int remove_stale)
{
    if (!monitor || !*monitor)
        return 0;
    const uint32_t want_number = number && *number > 0 ? *number : 0;
    const uint32_t want_pid = pid && *pid > 0 ? *pid : 0;
    DIR *d = opendir(find_qvrlockdir());
    if (!d)
        return 0;
    const std::string prefix = std::string("mondlck.") + monitor;
    std::string pattern = prefix;
    // The name has the number before the pid, so a pid can narrow the pattern only when the number
    // is known. A pid alone is compared later, in is_mond_file_locked.
    if (want_number) {
        pattern += "--" + num(want_number);
        if (want_pid)
            pattern += "--" + num(want_pid);
    }
    int found = 0;
    for (dirent *e; !found && (e = readdir(d));) {
        // This is a rough filter: a pattern ending in "--7" lets "--70" through, and the exact
        // comparison follows in is_mond_file_locked.
        if (!strstr(e->d_name, pattern.c_str()))
            continue;
        DPRINTF(6, "checking file %s.\n", e->d_name);
        uint32_t p = want_pid, n = want_number;
        const int held = is_mond_file_locked(e->d_name, prefix.c_str(), prefix.size(), &p, &n);
        if (held == 1) {
            found = 1;
            if (number && !*number)
                *number = n;
            if (pid && !*pid)
                *pid = p;
        } else if (held == 0 && remove_stale) {
            unlink((std::string(find_qvrlockdir()) + "/" + e->d_name).c_str());
        }
    }
    closedir(d);
    return found;
}

// One directory's monitor lock files: stale ones removed, held ones
// reported (check) or their holders signalled (stop).
static errinfo *scan_dir(const char *dir, bool staging, int stop, int sig, bool *held_any)
{
    // A directory that cannot be opened counts as one without locks.
    DIR *d = opendir(dir);
    if (!d)
        return nullptr;
    for (dirent *e; (e = readdir(d));) {
        const std::string path = std::string(dir) + "/" + e->d_name;
        DPRINTF(3, "checking file %s.\n", e->d_name);
        if (staging && !strncmp(e->d_name, "qvrstage", 8)) {
            DPRINTF(3, "remove temp file: %s.\n", path.c_str());
            qj_shared_remove(path.c_str(), 0);
            continue;
        }
        if (strncmp(e->d_name, "mondlck.", 8))
            continue;
        DPRINTF(3, "found lock file: %s.\n", path.c_str());
        int fd = -1;
        // Found, never made; another user's file is neither locked, believed
        // (its name would pick the process signalled) nor removed.
        if (qj_shared_open(path.c_str(), O_RDWR, 0, 0, &fd) != 0) {
            DPRINTF(1, "mondaemon_check, open error\n");
            continue;
        }
        if (qj_trylockfile(fd, 0) != 0) {
            close(fd);
            if (!stop) {
                DPRINTF(1, "locked file %s\n", path.c_str());
                // The first held lock ends a check, so stale files further on in the directory
                // stay where they are.
                closedir(d);
                return msg_create(3963, 55000, "locked file %s; active storage node detected",
                                  ARGDESC_FILE, path.c_str());
            }
            *held_any = true;
            uint32_t pid = 0;
            // Only a name with a nonzero pid leads to a signal. A held lock with an unreadable
            // name still sets *held_any, so the caller waits and scans again.
            if (parse_mond_file(e->d_name, nullptr, 0, &pid, nullptr) && pid) {
                msg_print(3964, 1000, MSG_STDERR, "stopping process %d\n", ARGDESC_INT,
                          num(pid).c_str());
                kill(static_cast<pid_t>(pid), sig);
            }
            continue;
        }
        DPRINTF(3, "removing lock file %s\n", path.c_str());
        // The name is removed while the lock is still held, so no other process can lock this file
        // between the test and the removal.
        qj_shared_unlink(path.c_str(), fd);
        qj_unlockfile(fd);
        close(fd);
    }
    closedir(d);
    return nullptr;
}

// Makes up to three passes and stops after the first that finds no held lock. With wait_seconds 0
// the pauses are 60, 2 and 2 seconds. No pass follows the last SIGKILL, so an empty result after
// three passes does not prove that the holders are gone.
errinfo *mondaemon_check(int stop, int wait_seconds, int remove_staging)
{
    bool held = true;
    for (int pass = 1; pass <= 3 && held; ++pass) {
        held = false;
        const int sig = pass == 1 ? SIGUSR1 : SIGKILL;
        const int wait = pass == 1 ? (wait_seconds ? wait_seconds : 60) : 2;
        DPRINTF(3, "mondaemon_check count %d\n", pass);
        if (errinfo *e = scan_dir(find_qvrtmpdir(), remove_staging != 0, stop, sig, &held))
            return e;
        if (errinfo *e = scan_dir(find_qvrlockdir(), false, stop, sig, &held))
            return e;
        if (held) {
            msg_print(3965, 1000, MSG_STDERR, "sleeping %d seconds\n", ARGDESC_INT,
                      num(wait).c_str());
            qj_sleep_ms(wait * 1000);
        }
    }
    return nullptr;
}

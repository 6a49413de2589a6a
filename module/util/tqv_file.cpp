// Module file utilities: locked appending streams, text files as value lists, the lib directory.
#include "module/util/tqv_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjuser.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

namespace {

constexpr size_t MAX_LINE_BUFFER = 1048576;
constexpr size_t TAGGING_LINE_BUFFER = 1024;
constexpr size_t MAX_PATH_TEXT = 4095;

// Open-file-description locks conflict with the record locks of other
// processes as well, and belong to this open file only, so a thread that
// closes its own stream never drops another thread's lock.
// wait false: a lock another holder has fails at once (EAGAIN or EACCES).
int lock_whole_file(int fd, short type = F_WRLCK, bool wait = true)
{
    // Zero-filled because the open-file-description commands demand an l_pid of 0 and fail with
    // EINVAL for anything else.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 from offset 0 means up to the end of the file however far it grows, so bytes
    // appended later are covered too.
    fl.l_len = 0;
    int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
    for (;;) {
        if (fcntl(fd, cmd, &fl) == 0)
            return 0;
        // A signal that interrupts the wait is no failure; the same request is made again.
        if (errno == EINTR)
            continue;
        // A system without open-file-description locks answers EINVAL, and the classic record lock
        // command takes over. After the switch cmd matches neither name, so a second EINVAL ends
        // in -1 and not in an endless loop.
        if (errno == EINVAL && (cmd == F_OFD_SETLKW || cmd == F_OFD_SETLK)) {
            cmd = wait ? F_SETLKW : F_SETLK;
            continue;
        }
        return -1;
    }
}

// tqv_flock without the wait: the stream when the lock was free; none
// otherwise, *busy 1 when another holder has the lock.
FILE *lock_now(const char *path, int *busy)
{
    *busy = 0;
    // busy stays 0 here and when the open fails, which tells tqv_flock_within that waiting can't
    // help.
    if (!path || !*path)
        return nullptr;
    int fd = -1;
    if (qj_shared_open(path, O_WRONLY | O_APPEND, 0, 0, &fd) != 0)
        return nullptr;
    if (lock_whole_file(fd, F_WRLCK, false) != 0) {
        // close may overwrite errno, which is still needed for the busy test and by the caller.
        const int e = errno;
        close(fd);
        *busy = e == EAGAIN || e == EACCES;
        errno = e;
        return nullptr;
    }
    // On success the stream owns the descriptor and closes it; on failure it is still ours to
    // close.
    FILE *fp = fdopen(fd, "a");
    if (!fp)
        close(fd);
    return fp;
}

tqv_error_t no_file_name(const char *fn)
{
    // fn comes from the caller, so that the error names the public function and not this helper.
    return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 23859, "The file name is NULL.");
}

tqv_error_t cannot_open(const char *fn, const char *path)
{
    return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 75462,
                           "The parameter file can not be opened: %s", ARGDESC_FILE, path);
}

}  // namespace

FILE *tqv_flock(const char *path)
{
    if (!path || !*path)
        return nullptr;
    // Locked files lie in shared directories: a link, a FIFO (whose open
    // would block), a second name or another user's file is refused.
    int fd = -1;
    // O_APPEND sends each write to the end the file has at that moment, so text another holder
    // added while this call waited for the lock is not overwritten.
    if (qj_shared_open(path, O_WRONLY | O_APPEND, 0, 0, &fd) != 0)
        return nullptr;
    FILE *fp = fdopen(fd, "a");
    if (!fp) {
        close(fd);
        return nullptr;
    }
    lock_whole_file(fd);
    fflush(stderr);
    return fp;
}

FILE *tqv_flock_within(const char *path, int64_t seconds, const char *what, int *timed_out)
{
    *timed_out = 0;
    // Without a positive limit the call is a plain tqv_flock, which waits for as long as the other
    // holder keeps the lock.
    if (seconds <= 0)
        return tqv_flock(path);
    int busy = 0;
    // The first try comes before the message, so a free lock is taken silently. A failure that is
    // not busy ends the call at once with *timed_out 0.
    FILE *held = lock_now(path, &busy);
    if (held || !busy)
        return held;
    msg_print(0, 0, MSG_STDERR,
              "Waiting for %s '%s', which another run holds, within the receive deadline (%d "
              "s).\n",
              ARGDESC_STRING, what ? what : "the lock file", ARGDESC_FILE, path, ARGDESC_INT,
              longtostr(static_cast<long>(seconds)));
    // The deadline is fixed once in microseconds (30 seconds add 30000000), so the time spent in
    // the tries counts against it as well.
    const int64_t until = qj_monotonic_us() + seconds * 1000000;
    for (;;) {
        // Rounded up, so that 1 microsecond left still counts as 1 ms and the timeout is reported
        // only once the deadline is reached: (1 + 999) / 1000 is 1, (0 + 999) / 1000 is 0.
        const int64_t left_ms = (until - qj_monotonic_us() + 999) / 1000;
        if (left_ms <= 0) {
            *timed_out = 1;
            return nullptr;
        }
        // Tries are at most about a second apart and the last sleep is cut to what remains: 2500
        // ms left gives sleeps of roughly 1000, 1000 and 500.
        qj_sleep_ms(static_cast<int>(left_ms < 1000 ? left_ms : 1000));
        // Each try opens the path anew, so a file that can no longer be opened ends the wait with
        // none and *timed_out 0. The try after the last sleep still runs before the deadline is
        // looked at.
        if ((held = lock_now(path, &busy)) || !busy)
            return held;
    }
}

void tqv_flock_release(FILE *stream)
{
    if (!stream || stream == stdout || stream == stderr)
        return;
    // The buffered text must reach the file while the lock is held; flushed later, it could land
    // among another holder's lines.
    fflush(stream);
    lock_whole_file(fileno(stream), F_UNLCK);
}

void tqv_flock_retake(FILE *stream)
{
    // Waits without a limit. No seek is needed afterwards, since the stream appends even when
    // others wrote in between.
    if (stream && stream != stdout && stream != stderr)
        lock_whole_file(fileno(stream));
}

void tqv_funlock(FILE *stream)
{
    if (!stream)
        return;
    fflush(stream);
    if (stream == stdout || stream == stderr)
        return;
    qj_fclose(stream);
}

tqv_error_t tqv_read_lines_from_file(const char *path, val **lines_ptr, int utf8)
{
    static const char fn[] = "tqv_read_lines_from_file";
    if (!path || !*path)
        return no_file_name(fn);
    FILE *fp = qj_fopen(path, "r", 0);
    if (!fp)
        return cannot_open(fn, path);
    struct stat st {};
    // Files that report size 0 although they have content, as many under /proc do, fail here too.
    if (fstat(fileno(fp), &st) != 0 || st.st_size <= 0) {
        qj_fclose(fp);
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 90552,
                               "Failed to determine the size of the configuration file %s. Verify "
                               "that the configuration file is not empty.",
                               ARGDESC_FILE, path);
    }
    if (utf8)
        utf8_fp(fp);
    // One byte more than the file, up to the cap: 100 bytes get a buffer of 101, 5 MB get 1048576.
    // The comparison is made in 64 bits before the cast, so a large size can't wrap where size_t
    // is narrower.
    size_t size = static_cast<uint64_t>(st.st_size) + 1 < MAX_LINE_BUFFER
                      ? static_cast<size_t>(st.st_size) + 1
                      : MAX_LINE_BUFFER;
    char *buffer = static_cast<char *>(malloc(size));
    if (!buffer) {
        qj_fclose(fp);
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    }
    // New lines go behind values already in the list. The tail is searched once here and then
    // handed along with each line.
    val *tail = nullptr;
    for (val *v = lines_ptr ? *lines_ptr : nullptr; v; v = v->next)
        tail = v;
    // Without lines_ptr nothing is read; the call then only checks that the file opens and is not
    // empty.
    while (lines_ptr && qj_fgets(buffer, static_cast<int>(size), fp))
        vallist_add2(lines_ptr, &tail, buffer);
    free(buffer);
    qj_fclose(fp);
    return nullptr;
}

tqv_error_t tqv_read_lines_from_file_fp_tagging(const char *path, val **lines_ptr, int utf8)
{
    static const char fn[] = "tqv_read_lines_from_file_fp_tagging";
    if (!path || !*path)
        return no_file_name(fn);
    FILE *fp = qj_fopen(path, "r", 0);
    if (!fp)
        return cannot_open(fn, path);
    if (utf8)
        utf8_fp(fp);
    else
        user_fp(fp);
    // A fixed buffer needs no file size, so there is no fstat here and an empty file passes.
    char buffer[TAGGING_LINE_BUFFER];
    while (lines_ptr && qj_fgets(buffer, sizeof buffer, fp))
        vallist_add(lines_ptr, buffer);
    qj_fclose(fp);
    return nullptr;
}

tqv_error_t tqv_write_lines_to_file(const char *path, const val *lines)
{
    static const char fn[] = "tqv_write_lines_to_file";
    if (!path || !*path)
        return no_file_name(fn);
    // The old content is gone from this point on, even if a later write fails.
    FILE *fp = qj_fopen(path, "w+", 0);
    if (!fp)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 72463,
                               "The parameter file can not be open for writing: %s", ARGDESC_FILE,
                               path);
    // A write the file system refuses (a full disk) is the caller's error,
    // never a file that reads as written.
    int err = 0;
    // The first error stops the loop and is the one reported, as the later steps set err only
    // while it is 0. No newline is added; each value has to bring its own.
    for (const val *v = lines; v && !err; v = v->next)
        if (v->text[0] && fputs(v->text, fp) == EOF)
            err = errno ? errno : EIO;
    // fputs may only fill the buffer, so a full disk can show up as late as the flush or the
    // close. Both are checked, and the close runs after an error too, so the stream isn't leaked.
    if (fflush(fp) != 0 && !err)
        err = errno ? errno : EIO;
    if (qj_fclose(fp) != 0 && !err)
        err = errno ? errno : EIO;
    if (err)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 0,
                               "The parameter file could not be written: %s: %s", ARGDESC_FILE,
                               path, ARGDESC_ERRSTR, strerror(err));
    return nullptr;
}

const char *tqv_split_at_char(const char *text, char separator, char *out, size_t out_size)
{
    if (!text) {
        if (out && out_size)
            out[0] = '\0';
        return nullptr;
    }
    const char *sep = strchr(text, separator);
    // The full length up to the separator; only the copy is cut, not the position returned.
    // "ab:cd" with out_size 2 puts "a" in out and still returns "cd".
    size_t n = sep ? static_cast<size_t>(sep - text) : strlen(text);
    if (out && out_size) {
        size_t k = n < out_size - 1 ? n : out_size - 1;
        memcpy(out, text, k);
        out[k] = '\0';
    }
    // A separator at the very end returns an empty text, not none, so a caller's loop sees one
    // more, empty element.
    return sep ? sep + 1 : nullptr;
}

void tqv_get_lib_dir(tqv_logger_s *logger, const char *file_name, const val *directories,
                     char **dir_ptr)
{
    static const char fn[] = "tqv_get_lib_dir";
    tqv_logger_entry_msg(logger, fn);
    if (dir_ptr) {
        // *dir_ptr must be none or a heap text on entry, since it is freed even when the search
        // can't start.
        free(*dir_ptr);
        *dir_ptr = nullptr;
    }
    if (!dir_ptr || !file_name || !*file_name) {
        tqv_logger_exit_msg(logger, fn, nullptr);
        return;
    }
    // One colon-separated list gives the order of search: "/a" and "/b" with LD_LIBRARY_PATH
    // "/c:/d" become "/a:/b:/c:/d". An entry that holds colons itself is split as well.
    std::string search;
    for (const val *d = directories; d; d = d->next) {
        search += d->text;
        search += ':';
    }
    const char *ld = getenv("LD_LIBRARY_PATH");
    if (ld && *ld)
        search += ld;
    // As large as the whole list, so no element can be cut by the split.
    std::string element(search.size() + 1, '\0');
    const char *rest = search.c_str();
    while (rest) {
        rest = tqv_split_at_char(rest, ':', element.data(), element.size());
        const char *dir = element.c_str();
        size_t dl = strlen(dir);
        // Empty elements, such as the one after the last colon when the variable is unset, are
        // passed over and do not stand for the current directory.
        if (dl == 0 || dl > MAX_PATH_TEXT)
            continue;
        std::string candidate = dir;
        if (dir[dl - 1] != '/')
            candidate += '/';
        candidate += file_name;
        if (candidate.size() > MAX_PATH_TEXT || qj_access(candidate.c_str(), F_OK) != 0)
            continue;
        // A buffer of our own: fullpath's is shared by the whole process.
        char absolute[MAX_PATH_TEXT + 1];
        const char *abs = fullpath2(dir, absolute, sizeof absolute, 0);
        char *answer = strdup(abs ? abs : dir);
        if (answer) {
            tqv_logger_msg_level(logger, 5, "Using %s as %s directory.", answer, file_name);
            size_t al = strlen(answer);
            if (al == 0 || answer[al - 1] != '/') {
                // Two bytes more, for the slash and the terminator. realloc leaves the old block
                // valid when it fails, so answer is replaced only on success.
                char *slashed = static_cast<char *>(realloc(answer, al + 2));
                if (slashed) {
                    slashed[al] = '/';
                    slashed[al + 1] = '\0';
                    answer = slashed;
                }
            }
        }
        *dir_ptr = answer;
        break;
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
}

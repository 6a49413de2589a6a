// Log-file checks at opening, rolled-over names, pruning of old versions, the
// rollover schedule and the copy-and-truncate monitors of the daemon logs.
#include "messages/logcheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

namespace {

// Keeps log files within limits in two ways. When a log is opened, check_log_file renames an
// oversized one under a lock file and prunes old versions. For logs that stay open in a running
// daemon, the monitors ask whether a rollover is due by schedule or size, and log_copy_truncate
// copies the content to a new file and empties the log in place, so that the writers' descriptors
// remain valid. Both ways build names with log_rollover_name and find them again through
// log_match_rolled, so these two must agree on the format.
constexpr int COPY_BLOCK = 4096;
constexpr int MAX_VERSIONS = 9999;
constexpr int EXT_MAX = 63;

// An empty part is not a number, so "daemon__12.raw", with nothing between its underscores, is not
// taken for a rolled copy.
bool all_digits(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits, saturating at INT64_MAX: a name with a huge number still
// sorts, as the newest.
int64_t to_number(std::string_view s)
{
    // Expects digits alone, which all_digits has checked. The limit is tested before the
    // multiplication, so v itself cannot overflow.
    int64_t v = 0;
    for (char c : s) {
        const int d = c - '0';
        if (v > (INT64_MAX - d) / 10)
            return INT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

std::string join(const char *dir, const char *name)
{
    std::string p(dir);
    p += '/';
    p += name;
    return p;
}

bool exists(const char *path)
{
    qj_stat_t sb;
    // A stat that fails for whatever reason counts as absent, and log_rollover_name then takes the
    // name as free.
    return qj_stat(path, &sb) == 0;
}

// Reads a directory's rolled-over files of a log, in directory order.
template <typename F>
bool for_each_rolled(const char *dir, const char *name, F &&f)
{
    // False means that the directory could not be opened; a callback that ends the walk early
    // still gives true. The next read may overwrite the entry name, so a callback that keeps it
    // must copy it.
    DIR *d = qj_opendir(dir);
    if (!d)
        return false;
    auto entry = std::make_unique<qj_dirent>();
    while (qj_dirent *e = qj_readdir(d, entry.get())) {
        const char *en = e->d_name;
        if (strcmp(en, ".") == 0 || strcmp(en, "..") == 0 || strcmp(en, ".qvr") == 0)
            continue;
        rolled_stamp st;
        if (log_match_rolled(en, name, &st) && !f(en, st))
            break;
    }
    closedir(d);
    return true;
}

template <typename... Args>
void print_errno(int err, const char *format, const char *a1, const Args &...args)
{
    // 12000 + err is a message code of type 1 (system) and severity 2 (warning) with the errno as
    // its number: errno 13 gives 12013.
    msg_print(0, 12000 + err, MSG_STDERR, format, ARGDESC_FILE, a1, args...);
}

// The descriptor through which this process itself writes the file open on
// `fd`, so that its own threads are held off while the log is truncated.
int own_writer_fd(int fd)
{
    liblocal_p_varp_t *pv = Global_liblocal_p_varp;
    qj_stat_t mine;
    // Device and inode together identify the file, whatever path it was opened by. -1 means that
    // no other descriptor of this process was found on it, and log_lock then takes a single lock.
    if (!pv || qj_fstat(fd, &mine) != 0)
        return -1;
    for (FILE *fp : {pv->message_log, pv->rendered_log}) {
        if (!fp)
            continue;
        const int other = fileno(fp);
        qj_stat_t sb;
        if (other >= 0 && other != fd && qj_fstat(other, &sb) == 0 && sb.st_dev == mine.st_dev &&
            sb.st_ino == mine.st_ino)
            return other;
    }
    return -1;
}

// Holds the exclusive lock on the log being truncated and, when there is one, on this process's
// own writing descriptor. The own one is taken first and given back if the second fails, so that a
// retry starts with neither.
struct log_lock {
    int fd;
    int own = -1;
    bool held = false;

    // Makes three attempts with a pause between them. No pause follows the last one, and errno is
    // put back after unlocking, so the caller can report why the lock failed.
    bool take()
    {
        own = own_writer_fd(fd);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (own >= 0 && qj_lockfile(own, QJ_LOCK_EXCLUSIVE) != 0) {
                if (attempt < 3)
                    qj_thread_sleep(1000);
                continue;
            }
            if (qj_lockfile(fd, QJ_LOCK_EXCLUSIVE) == 0) {
                held = true;
                return true;
            }
            const int err = errno;
            if (own >= 0)
                qj_unlockfile(own);
            errno = err;
            if (attempt < 3)
                qj_thread_sleep(1000);
        }
        return false;
    }
    void release()
    {
        // log_copy_truncate calls this again at its end to cover its error paths; held turns the
        // repeated call into nothing. errno is kept because the caller may still have to report
        // it.
        if (!held)
            return;
        const int err = errno;
        qj_unlockfile(fd);
        if (own >= 0)
            qj_unlockfile(own);
        held = false;
        errno = err;
    }
};

// A short write goes on from where it stopped, and an interrupted one is repeated. A write of 0
// bytes counts as failure, since repeating it might never end. After a failure part of the text
// may already be in the file.
bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Can return fewer bytes than asked for, and 0 at the end of the file. log_copy_truncate collects
// such pieces itself and needs the short count to notice that it is near the end.
ssize_t read_some(int fd, char *p, size_t n)
{
    for (;;) {
        const ssize_t r = read(fd, p, n);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// The due time of the "first hour" forms: the day's 01:59:59 less an hour.
bool in_first_hour(time_t now)
{
    // At 00:59:59 the sum is exactly 01:59:59 and the rule is still due; at 01:00:00 it no longer
    // is. A failed conversion gives -1 and means not due.
    const time_t t = qvr_getdate("01:59:59");
    return t != -1 && now + 3600 <= t;
}

// ---- monitors --------------------------------------------------------------

log_truncate_job Daemon_job;
// Static, like Daemon_job, because a spawned job receives the address and goes on after
// monitor_raw has returned. Each log has its own, so that the settings of one check do not replace
// those of the other log.
log_truncate_job Qvrim_job;

// Returns the id of the spawned job, 0 when the copy was made in the calling process, and -1 when
// nothing was due, the query failed or the spawn failed. The result does not tell these last three
// apart.
int monitor_raw(const char *label, log_truncate_job &job, const char *path, const char *name,
                int in_child)
{
    // These values hold when no query function is installed. With by_size 0 and no schedule,
    // nothing is then rolled over.
    int size = 2, versions = 4, by_size = 0;
    char *rendered = nullptr;
    val *schedule = nullptr;
    int result = -1;

    DPRINTF(2, "hourly check of %s rollover invoked\n", label);
    bool roll = false;
    bool failed = false;
    if (log_details_query_fn query = get_liblocal_p_varp()->log_details_query) {
        if (query(path, name, &size, &versions, &rendered, &by_size, &schedule)) {
            DPRINTF(2, "check of %s rollover failed. Cannot retrieve qvr log resource\n", label);
            failed = true;
        }
    }
    // The schedule is asked first; the size matters just when no scheduled time is due and the
    // configuration asks for it.
    if (!failed && check_rollover(schedule)) {
        roll = true;
    } else if (!failed && by_size) {
        // size counts units of 1048576 bytes, so 2 gives a limit of 2097152; a log of exactly that
        // size stays. Widening before the multiplication keeps large settings from overflowing an
        // int.
        const int64_t limit = static_cast<int64_t>(size) * 1048576;
        qj_stat_t sb;
        const bool examined = path && qj_stat(path, &sb) == 0;
        const uint64_t cur = examined ? static_cast<uint64_t>(sb.qj_size) : 0;
        if (!examined || static_cast<int64_t>(cur) <= limit) {
            DPRINTF(2, "%s size (%s) within limits (%lld), nothing to do\n", label,
                    qj_uint64str(cur), static_cast<long long>(limit));
        } else {
            DPRINTF(2, "%s size (%s) exceeds limits (%lld), invoking rollover\n", label,
                    qj_uint64str(cur), static_cast<long long>(limit));
            roll = true;
        }
    }
    if (roll && path) {
        // The paths are copied into the job because rendered is freed below, possibly while a
        // spawned job still runs.
        qj_strlcpy(job.path, path, sizeof job.path);
        job.versions = versions;
        job.exit_when_done = in_child;
        if (rendered && *rendered) {
            DPRINTF(4, "rendered path is set: %s\n", rendered);
            qj_strlcpy(job.rendered_path, rendered, sizeof job.rendered_path);
        } else {
            // The job is reused from one check to the next, so a rendered path left from an
            // earlier run has to be cleared.
            job.rendered_path[0] = '\0';
        }
        if (in_child) {
            const pid_t pid =
                spawnthread([](void *j) { log_copy_truncate(static_cast<log_truncate_job *>(j)); },
                            &job, nullptr, nullptr);
            if (pid == -1)
                msg_print(0, errno + 12000, MSG_STDERR,
                          "Unable to spawn a thread to copy and truncate log files. Operation "
                          "skipped.\n");
            result = pid;
        } else {
            log_copy_truncate(&job);
            result = 0;
        }
    }
    // What the query returned is owned here and freed on each way through, after a failed query
    // too.
    free(rendered);
    vallist_free(schedule);
    return result;
}

}  // namespace

// ---- names -------------------------------------------------------------------

int log_rollover_name(const char *dir, const char *name, char *out, size_t size)
{
    if (!dir || !name || !out || size == 0)
        return 0;
    // The name is split at its last ".", so the stamp goes between stem and extension. A name
    // without one is refused, as log_match_rolled could not recognise its copies.
    const char *dot = strrchr(name, '.');
    if (!dot)
        return 0;
    const std::string stem(name, dot);
    const char *ext = dot + 1;
    struct tm tm;
    if (!qj_localtime_r(qj_time(nullptr), &tm))
        return 0;
    // On 5 March 2024 at 14:07:09 date is 24 * 10000 + 3 * 100 + 5 = 240305 and tod is 140709, so
    // "daemon.raw" becomes "daemon_240305_140709.raw".
    const long date = (tm.tm_year % 100) * 10000L + (tm.tm_mon + 1) * 100L + tm.tm_mday;
    long tod = tm.tm_hour * 10000L + tm.tm_min * 100L + tm.tm_sec;
    for (;;) {
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%06ld_%06ld", date, tod);
        const int n = snprintf(out, size, "%s%c%s_%s.%s", dir, '/', stem.c_str(), stamp, ext);
        if (n < 0 || static_cast<size_t>(n) >= size)
            return 0;
        if (!exists(out))
            return 1;
        // The name is taken, for example by another roll within the same second. The stamp moves
        // on until a free name turns up: 140709 is followed by 140710, and 140759 by 140800.
        if (tm.tm_sec <= 58) {
            ++tod;
        } else {
            tm.tm_sec = 0;
            ++tm.tm_min;
            tod = tm.tm_hour * 10000L + tm.tm_min * 100L + tm.tm_sec;
        }
    }
}

// For the log "daemon.raw", "daemon.001" matches as numbered version 1 and
// "daemon_240305_140709.raw" as a stamped one. "daemon.raw" itself does not match, because "raw"
// is not a number; without that, pruning could remove the live log. stamp may be null when just
// the answer is wanted.
int log_match_rolled(const char *entry, const char *name, rolled_stamp *stamp)
{
    if (!entry || !name)
        return 0;
    const char *ndot = strrchr(name, '.');
    const char *edot = strrchr(entry, '.');
    if (!ndot || !edot)
        return 0;
    const std::string_view stem(name, static_cast<size_t>(ndot - name));
    const std::string_view e(entry);
    if (e.substr(0, stem.size()) != stem)
        return 0;
    const std::string_view ext(edot + 1);
    if (ext.empty())
        return 0;
    const std::string_view rest(entry, static_cast<size_t>(edot - entry));
    rolled_stamp st{};
    if (rest == stem) {
        // A numbered version: stem.NNN.
        if (!all_digits(ext))
            return 0;
        // Date 0 sorts numbered versions before those stamped by log_rollover_name, whose date is
        // above 0.
        st = {0, to_number(ext), ROLLED_NUMBERED};
    } else {
        // A stamped version: stem_DATE_TIME.ext, the log's own extension.
        if (ext != std::string_view(ndot + 1))
            return 0;
        std::string_view tail = rest.substr(stem.size());
        // The shortest possible tail is "_1_2", four characters.
        if (tail.size() < 4 || tail[0] != '_')
            return 0;
        tail.remove_prefix(1);
        const size_t us = tail.find('_');
        if (us == std::string_view::npos)
            return 0;
        // The split is at the first underscore after the leading one; a further one would end up
        // in t and fail the digit test.
        const std::string_view d = tail.substr(0, us), t = tail.substr(us + 1);
        if (!all_digits(d) || !all_digits(t))
            return 0;
        st = {to_number(d), to_number(t), ROLLED_STAMPED};
    }
    if (stamp)
        *stamp = st;
    return 1;
}

int log_rolled_compare(const rolled_stamp *a, const rolled_stamp *b)
{
    const rolled_stamp zero{};
    if (!a)
        a = &zero;
    if (!b)
        b = &zero;
    // The parts are compared as numbers, not as text, so version 10 comes after version 9. A null
    // stamp counts as zero in both parts and sorts as the oldest.
    if (a->date != b->date)
        return a->date < b->date ? -1 : 1;
    if (a->time != b->time)
        return a->time < b->time ? -1 : 1;
    return 0;
}

char *log_rolled_stamp(const rolled_stamp *stamp, char *buf, size_t size)
{
    if (!stamp || !buf)
        return nullptr;
    // Pads each part to six digits as log_rollover_name does, so a time of 90709 prints as 090709.
    snprintf(buf, size, "%06ld_%06ld", static_cast<long>(stamp->date),
             static_cast<long>(stamp->time));
    return buf;
}

// ---- pruning -----------------------------------------------------------------

int log_prune_rolled(const char *dir, const char *name, int versions)
{
    if (!dir || !name)
        return 0;
    // versions is the number of rolled copies to keep, beside the log itself. With 4 and six
    // copies found, excess is 2; with 0, all copies are in excess.
    versions = std::min(versions, MAX_VERSIONS);
    int count = 0;
    rolled_stamp oldest{};
    std::string oldest_name;
    if (!for_each_rolled(dir, name, [&](const char *entry, const rolled_stamp &st) {
            ++count;
            if (oldest.date == 0 || log_rolled_compare(&st, &oldest) < 0) {
                oldest = st;
                oldest_name = entry;
            }
            return true;
        }))
        return 0;
    const int excess = count - versions;
    if (excess <= 0)
        return 1;
    // When a rollover has added one copy to a full set, the name noted while counting is removed
    // with no second pass. A larger excess goes to log_remove_oldest, which reads the directory
    // again and sorts.
    if (excess == 1) {
        qj_shared_remove(join(dir, oldest_name.c_str()).c_str(), 0);
        return 1;
    }
    return log_remove_oldest(dir, name, count, excess);
}

int log_remove_oldest(const char *dir, const char *name, int count, int excess)
{
    if (!dir || !name)
        return 0;
    // An excess above the count is cut so that one copy survives: a count of 3 and an excess of 5
    // remove 2.
    if (count < excess)
        excess = count - 1;
    if (count <= 0 || excess <= 0)
        return 0;
    struct found {
        rolled_stamp stamp;
        std::string name;  // empty when left unfilled
    };
    // nothrow turns a lack of memory into a return of 0 instead of an exception; the old copies
    // then simply stay.
    std::unique_ptr<found[]> all(new (std::nothrow) found[static_cast<size_t>(count)]);
    if (!all)
        return 0;
    int n = 0;
    if (!for_each_rolled(dir, name, [&](const char *entry, const rolled_stamp &st) {
            all[n].stamp = st;
            all[n].name = entry;
            // Ends the walk once the array is full, as more copies may have appeared since the
            // count was taken. If some have gone instead, their places keep an empty name and the
            // removal loop passes over them.
            return ++n < count;
        }))
        return 0;
    std::sort(all.get(), all.get() + count, [](const found &a, const found &b) {
        return log_rolled_compare(&a.stamp, &b.stamp) < 0;
    });
    const char *dot = strrchr(name, '.');
    if (!dot || strlen(dot) > EXT_MAX)
        return 0;
    // Removed by the name read from the directory, which a name rebuilt from
    // the stamp may not match (e.g. "daemon.1" against ".001").
    for (int i = 0; i < excess; ++i)
        if (!all[i].name.empty())
            qj_shared_remove(join(dir, all[i].name.c_str()).c_str(), 0);
    return 1;
}

// ---- checks ------------------------------------------------------------------

int check_log_file(const char *dir, const char *name, int64_t limit, int versions)
{
    // Returns 1 when the log is below the limit, cannot be examined or has been dealt with under
    // the lock, and 0 for a null name or when the lock was not obtained. Failures of the rename or
    // the pruning do not show in the result.
    if (!dir || !name)
        return 0;
    const std::string path = join(dir, name);
    // The logs lie in a shared directory: only root's or this user's own log
    // is rolled over, and only such rolled copies removed (the opener's
    // calls), never a file another user planted under their names.
    auto size_of = [&](int64_t *size) {
        int fd = -1;
        struct stat st {};
        const bool ok = qj_shared_open(path.c_str(), O_RDONLY, 0, 0, &fd) == 0 &&
                        fstat(fd, &st) == 0;
        if (fd >= 0)
            qj_close(fd);
        *size = st.st_size;
        return ok;
    };
    int64_t size = 0;
    // The lock file's name is cut at the file name's own ".", never at one
    // of the directory's.
    const char *dot = strrchr(name, '.');
    // A first look without the lock, so a log below the limit costs no lock file. A size equal to
    // the limit already rolls.
    if (!size_of(&size) || !dot || size < limit)
        return 1;
    // "daemon.raw" is locked through "daemon.lck" in the same directory.
    const std::string lock_path = path.substr(0, path.size() - strlen(dot)) + ".lck";
    // What another user put at the lock's name first costs the roll nothing:
    // root moves it aside whole and makes the lock anew, another user locks
    // its own name beside it.
    int fd = -1;
    if (qj_shared_open_beside(lock_path.c_str(), O_RDWR | O_CREAT, 0600, QJ_SHARED_RECLAIM, &fd,
                              nullptr) != 0)
        return 0;
    // The lock file stays: removing it while another process holds its lock
    // would let a third one lock a new file and roll at the same time.
    if (qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE) != 0) {
        // The holder of the lock is doing the same check, so this process gives up at once instead
        // of waiting.
        qj_close(fd);
        return 0;
    }
    // Another process may have rolled the log while this one waited.
    if (size_of(&size) && size >= limit) {
        char rolled[QJ_PATH_BUF];
        if (log_rollover_name(dir, name, rolled, sizeof rolled)) {
            // The rename comes before the pruning, so that the new copy counts among the versions
            // kept. No new log is created here.
            qj_shared_rename(path.c_str(), rolled);
            log_prune_rolled(dir, name, versions);
        }
    }
    qj_unlockfile(fd);
    qj_close(fd);
    return 1;
}

int daystr_to_int(const char *name)
{
    static constexpr const char *Days[] = {"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
    // The order follows tm_wday, from 0 for Sunday to 6. Null and unknown names give 7, which no
    // tm_wday equals, so check_rollover treats them as not due. Names must be complete and in
    // lower case.
    if (!name)
        return 7;
    for (int i = 0; i < 7; ++i)
        if (strcmp(name, Days[i]) == 0)
            return i;
    return 7;
}

// Returns 1 at the first entry that is due. A time such as "02:00" is due for an hour from then
// on; a weekday such as "sunday", or a day of the month such as "15 day", is due in the first hour
// of that day. The windows last one hour, so a check made once an hour meets each of them once.
int check_rollover(const val *schedule)
{
    const time_t now = qj_time(nullptr);
    struct tm tm;
    if (!qj_localtime_r(now, &tm))
        return 0;
    // An entry with an empty text ends the list just as its end does.
    for (const val *v = schedule; v && v->text[0]; v = v->next) {
        const char *text = v->text;
        char a[64], b[64];
        if (sscanf(text, "%63[0-9]:%63[0-9]", a, b) == 2) {
            const time_t t = qvr_getdate(text);
            // For "02:00" the times from 02:00:00 to 02:59:59 are due, and 03:00:00 is not.
            if (t != -1 && t <= now && now < t + 3600) {
                DPRINTF(2, "Log file rollover invoked based on time of day. Rollover time: %s\n",
                        text);
                return 1;
            }
        } else if (sscanf(text, "%63[a-z]", a) == 1) {
            if (daystr_to_int(a) == tm.tm_wday && in_first_hour(now)) {
                DPRINTF(2, "Log file rollover invoked based on weekday. Rollover time: %s\n", text);
                return 1;
            }
        } else if (sscanf(text, "%63[0-9] %63[day every month]", a, b) == 2) {
            // The bracketed part of the format is a set of characters, not a phrase. Once it has
            // matched, the number alone decides: 15 is due on the fifteenth.
            if (atoi(a) == tm.tm_mday && in_first_hour(now)) {
                DPRINTF(2,
                        "Log file rollover invoked based on day in the month. Rollover time: %s\n",
                        text);
                return 1;
            }
        }
    }
    return 0;
}

int monitor_daemon_raw(const char *path, const char *name, int in_child)
{
    return monitor_raw("daemon.raw", Daemon_job, path, name, in_child);
}

int monitor_qvrim_raw(const char *path, const char *name, int in_child)
{
    return monitor_raw("qvrim.raw", Qvrim_job, path, name, in_child);
}

// ---- copy and truncate -------------------------------------------------------

void log_copy_truncate(log_truncate_job *job)
{
    if (!job)
        return;
    // A child that ends after the job must not run the parent's exit
    // handlers; the calling process keeps its own.
    if (job->exit_when_done)
        qj_atexit_disable();
    DPRINTF(4, "Copy and truncate operation for %s invoked!\n", job->path);

    int fd = -1;
    // Reading serves the copy, writing the truncation and the lines put back. O_APPEND sends those
    // lines to the end of the emptied file; without it they would land at the old read position
    // and leave a hole before them.
    if (qj_shared_open(job->path, O_RDWR | O_APPEND, 0, 0, &fd) != 0) {
        const int err = errno;
        print_errno(err, "Cannot open %s: %s. Copy and truncate operation skipped.\n", job->path,
                    ARGDESC_ERRSTR, qj_strerror(err));
    } else {
        char dir[QJ_PATH_BUF] = "", file[QJ_PATH_BUF] = "";
        char rolled[QJ_PATH_BUF];
        int out = -1;
        if (qj_path_dirname(job->path, dir, sizeof dir) != 0 ||
            qj_path_basename(job->path, file, sizeof file) != 0 ||
            !log_rollover_name(dir, file, rolled, sizeof rolled)) {
            const int err = errno;
            msg_print(0, 12000 + err, MSG_STDERR,
                      "Unable to generate new log file name: %s. Copy and truncate operation "
                      "skipped.\n",
                      ARGDESC_ERRSTR, qj_strerror(err));
        } else if (qj_shared_open(rolled, O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, &out) != 0) {
            const int err = errno;
            print_errno(err, "Cannot create file '%s': %s. Copy and truncate operation skipped.\n",
                        rolled, ARGDESC_ERRSTR, qj_strerror(err));
        } else if (qj_lseek(fd, 0, SEEK_SET) == 0) {
            char block[COPY_BLOCK];
            size_t have = 0;
            log_lock lock{fd};
            bool ok = true;
            // Full blocks are copied without the lock. At the first short
            // read the lock is taken and reading goes on under it, so that
            // lines appended meanwhile reach the copy before the truncation.
            for (;;) {
                // Bytes from earlier short reads wait in block, and this read adds to them. have
                // is below the block size here, since a full block is written out and have reset,
                // so a result of 0 can mean nothing but the end of the file.
                const ssize_t r = read_some(fd, block + have, sizeof block - have);
                if (r < 0) {
                    const int err = errno;
                    print_errno(err,
                                "Cannot read from %s: %s. Copy and truncate operation skipped.\n",
                                job->path, ARGDESC_ERRSTR, qj_strerror(err));
                    ok = false;
                    break;
                }
                have += static_cast<size_t>(r);
                if (have == sizeof block) {
                    if (!write_all(out, block, have)) {
                        msg_print(0, 12000 + errno, MSG_STDERR,
                                  "Cannot copy %s to %s, %s will be corrupted. Copy and truncate "
                                  "operation skipped.\n",
                                  ARGDESC_FILE, job->path, ARGDESC_FILE, rolled, ARGDESC_FILE,
                                  rolled);
                        ok = false;
                        break;
                    }
                    have = 0;
                    continue;
                }
                // Even a read of 0 bytes comes through here first, because a writer may append
                // between that read and the lock. The loop ends normally just on a 0 seen under
                // the lock.
                if (!lock.held) {
                    if (!lock.take()) {
                        const int err = errno;
                        print_errno(
                            err, "Cannot lock file '%s' for truncation: %s. Truncation skipped.\n",
                            job->path, ARGDESC_ERRSTR, qj_strerror(err));
                        ok = false;
                        break;
                    }
                    continue;
                }
                if (r == 0)
                    break;
            }
            if (ok) {
                // The last block: its complete lines end the copy, and its
                // lines after the first start the emptied log again.
                std::string_view last(block, have);
                // Take a last block of "x\nl1\nl2\npa", 10 bytes. copy_len is 8, so the copy ends
                // with the complete line "l2". back starts after the first newline, so
                // "l1\nl2\npa" goes back into the log and the unfinished "pa" can be continued
                // there. The lines l1 and l2 are then in both files. Without a newline the whole
                // block goes to both.
                size_t copy_len = have;
                if (const size_t nl = last.rfind('\n'); nl != std::string_view::npos && nl > 0)
                    copy_len = nl + 1;
                std::string_view back = last;
                if (const size_t nl = last.find('\n'); nl != std::string_view::npos)
                    back = last.substr(nl + 1);
                // Up to this point the last block exists in memory and in the log, not yet in the
                // copy. Emptying the log and putting lines back happen under one lock, so a writer
                // that honours it cannot get in between.
                if (qj_ftruncate(fd, 0) != 0) {
                    const int err = errno;
                    lock.release();
                    print_errno(err, "Cannot truncate file '%s': %s\n", job->path, ARGDESC_ERRSTR,
                                qj_strerror(err));
                } else {
                    bool back_ok = true;
                    int back_err = 0;
                    if (have > 0 && !back.empty() && !write_all(fd, back.data(), back.size())) {
                        back_ok = false;
                        // Kept for the message further down, as the calls in between can change
                        // errno.
                        back_err = errno;
                    }
                    // The lock is given up before the copy is completed: the remaining bytes come
                    // from memory and go to the new file, so the log's writers need not wait for
                    // them.
                    lock.release();
                    if (have > 0 && !write_all(out, block, copy_len)) {
                        const int err = errno;
                        msg_print(0, 12000 + err, MSG_STDERR,
                                  "Cannot copy %s to %s: %s, last lines will be missing in %s.\n",
                                  ARGDESC_FILE, job->path, ARGDESC_FILE, rolled, ARGDESC_ERRSTR,
                                  qj_strerror(err), ARGDESC_FILE, rolled);
                    }
                    if (!back_ok)
                        msg_print(0, 12000 + back_err, MSG_STDERR,
                                  "Cannot duplicate last lines from into %s failed: %s. No "
                                  "overlapping information is present.\n",
                                  ARGDESC_FILE, job->path, ARGDESC_ERRSTR, qj_strerror(back_err));
                    // 50000 is type 5 with severity 0, so this is information and not a warning
                    // like the messages above.
                    msg_print(0, 50000, MSG_STDERR,
                              "Copy of %s to %s was successful, %s has been truncated.\n",
                              ARGDESC_FILE, job->path, ARGDESC_FILE, rolled, ARGDESC_FILE,
                              job->path);
                }
            }
            // Covers the ways out of the loop that failed while the lock was held; after a
            // completed run it does nothing.
            lock.release();
        }
        // Pruning runs after a failed copy as well. file is empty when the path could not be
        // split, and there is then no name to look for.
        if (file[0])
            log_prune_rolled(dir, file, job->versions);
        qj_close(fd);
        if (out >= 0)
            qj_close(out);
    }

    // The rendered log is handled even when the first one could not be opened. Its path moves into
    // path and is cleared before the recursive call, which therefore finds no further log and ends
    // the recursion after one level. Afterwards path names the rendered log.
    if (job->rendered_path[0]) {
        DPRINTF(4, "lets do the rendered file now\n");
        qj_strlcpy(job->path, job->rendered_path, sizeof job->path);
        job->rendered_path[0] = '\0';
        log_copy_truncate(job);
        // The rendered log's run has ended the job.
        if (job->exit_when_done)
            return;
    }
    DPRINTF(4, "Copy and truncate operation for %s finished!\n", job->path);
    // With the exit switch the job runs in a child, which ends when it returns.
}

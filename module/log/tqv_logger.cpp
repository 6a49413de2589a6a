// The module logger: destinations with their own levels and flags, messages, dumps and errors.
#include "module/log/tqv_logger.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/locale.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "module/util/tqv_file.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/snap/snap_prot.h"

#ifndef KRIX_RELEASE
// Sends log text to a linked list of destinations, each with its own level, flags and optional
// locks. Most message functions build a filter and pass through each_destination, which obtains a
// destination's stream, writes, flushes and releases it before going to the next; entry and exit
// messages repeat that cycle in their own loops because flags select their destinations. A
// standard stream is borrowed, an ordinary log file is opened and locked for one message, and a
// debug file's stream is kept. The list, levels, flags and dump depth have no lock, so set them up
// before threads share the logger.
#define KRIX_RELEASE "1.0.0"
#endif
#ifndef KRIX_BUILD_NUMBER
#define KRIX_BUILD_NUMBER "0"
#endif
#ifndef KRIX_BUILD_ARCH
#define KRIX_BUILD_ARCH "linux86w"
#endif

namespace {

// The most bytes of one configuration line that are logged; the rest of a longer line is dropped
// before masking starts.
constexpr size_t CFG_LINE_MAX = 8191;

// The literals are joined at compile time; with the fallback values above the text ends in
// "1.0.0.Build.0".
const char *const Module_info_text = "Corvane Krix " KRIX_RELEASE ".Build." KRIX_BUILD_NUMBER;
// Read and replaced without a lock, so it has to be set before other threads log system
// information.
tqv_module_info_func_t Module_info_func = tqv_default_module_info;

// Guards the two variables below. A failed query leaves Sysdesc_filled false, so the next caller
// tries again.
std::mutex Sysdesc_lock;
sysdesc_t Sysdesc;
bool Sysdesc_filled = false;

uint64_t self_id()
{
    // The kernel's thread id is not 0 for a running thread, which leaves 0 free to mean that
    // nobody owns the mutex.
    return static_cast<uint64_t>(gettid());
}

// Relaxed order is enough: a caller only asks whether the owner is itself, and its own id is
// written by no other thread. A stale value can therefore name another thread or nobody, but not
// wrongly the caller.
uint64_t owner_of(const tqv_logger_dest_s *d)
{
    return __atomic_load_n(&d->mutex_owner, __ATOMIC_RELAXED);
}

void set_owner(tqv_logger_dest_s *d, uint64_t id)
{
    __atomic_store_n(&d->mutex_owner, id, __ATOMIC_RELAXED);
}

// For messages without inserts; those that name a destination or a file call tqv_error_raise
// directly with their arguments.
tqv_error_t raise(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, TQV_AREA_LOGGER, code, msgnum, text);
}

// The logger must not be null here, and the comparison is case-sensitive.
tqv_logger_dest_s *find_dest(tqv_logger_t logger, const char *name)
{
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next)
        if (strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

// Takes the file lock first, which holds off other processes, then the mutex for threads of this
// one. A lock that cannot be had is reported and the work goes on without it, so a lock problem
// does not cost the message.
void lock_destination(tqv_logger_dest_s *d)
{
    if (d->lock_fd >= 0 && qj_lockfile(d->lock_fd, 0) != 0)
        msg_print(0, 52000, MSG_STDERR,
                  "Encountered an error in obtaining the lock on log file '%s'.\n", ARGDESC_FILE,
                  d->name);
    // A thread that already owns the mutex does not lock it again, which would block it on itself.
    // Ownership is not counted: the first unlock_destination gives the mutex up.
    if (d->mutex && owner_of(d) != self_id()) {
        if (qj_mutex_lock(d->mutex) == 0)
            set_owner(d, self_id());
        else
            msg_print(0, 52000, MSG_STDERR,
                      "Encountered an error in obtaining the mutex lock on log file '%s'.\n",
                      ARGDESC_FILE, d->name);
    }
}

void unlock_destination(tqv_logger_dest_s *d)
{
    if (d->lock_fd >= 0)
        qj_unlockfile(d->lock_fd);
    if (d->mutex) {
        if (owner_of(d) == self_id()) {
            // The owner is cleared while the mutex is still held. Done after the unlock, it could
            // wipe out the id that the next holder has just stored.
            set_owner(d, 0);
            qj_mutex_unlock(d->mutex);
        } else {
            msg_print(206527, 52000, MSG_STDERR,
                      "Attempted to unlock a mutex not locked by the current thread.\n");
        }
    }
}

// Creates the log file with exactly mode 0644: the umask is never touched,
// and a final symbolic link is refused. Nobody but its owner writes it.
tqv_error_t create_file(const tqv_logger_dest_s *d)
{
    const mode_t mode = 0644;
    int fd = -1;
    // O_EXCL makes the call succeed only for a new file, so the mode below is not forced on a log
    // that is already there.
    if (qj_shared_open(d->file_path, O_WRONLY | O_CREAT | O_EXCL, mode, 0, &fd) != 0) {
        // An existing log is the normal case from the second message on, and counts as success.
        if (errno == EEXIST)
            return nullptr;
        return tqv_error_raise("tqv_logger_create_file", TQV_AREA_LOGGER, TQV_ERR_SYSCALL, 31653,
                               "The log file '%s' could not be created.", ARGDESC_FILE,
                               d->file_path);
    }
    // The umask may have taken bits away at creation: with 077 the file starts as 0600, and this
    // call makes it 0644.
    fchmod(fd, mode);
    close(fd);
    return nullptr;
}

// Process id and time are chosen by separate flags, so a line can carry both, either or neither.
void write_prefix(const tqv_logger_dest_s *d, FILE *fp)
{
    if (d->flags & TQV_LOG_PID)
        fprintf(fp, "(pid = %d) ", static_cast<int>(getpid()));
    if (!(d->flags & TQV_LOG_TIME))
        return;
    struct timeval tv {};
    struct tm tm {};
    char when[64];
    // Each step runs only if the one before it worked, so the text buffer is printed only after
    // strftime has filled it.
    bool ok = qj_gettimeofday_current_time(&tv, nullptr) != -1;
    if (ok)
        ok = (d->flags & TQV_LOG_UTC) ? qj_gmtime_r(tv.tv_sec, &tm) != nullptr
                                      : qj_localtime_r(tv.tv_sec, &tm) != nullptr;
    if (ok)
        ok = strftime(when, sizeof when, "%m/%d/%y %H:%M:%S", &tm) > 0;
    if (ok)
        fprintf(fp, "(%s.%.6lu) ", when, static_cast<unsigned long>(tv.tv_usec));
    else
        fputs("(TIME UNKNOWN) ", fp);
}

// Which destinations a message reaches.
struct filter {
    // While this is false the level below is ignored and a destination of any level gets the
    // message.
    bool by_level = false;
    int32_t level = 0;
    const char *name = nullptr;  // none or "": every destination
};

bool passes(const filter &f, const tqv_logger_dest_s *d)
{
    // A higher number means more detail: a destination at level 3 takes messages of level 1 and 3
    // but not of level 5.
    if (f.by_level && d->level < f.level)
        return false;
    if (f.name && *f.name && strcmp(f.name, d->name) != 0)
        return false;
    return true;
}

// Obtain, write the prefix, let body write, add the newline, flush, release.
template <class Body>
void each_destination(tqv_logger_t logger, const filter &f, bool prefix, bool newline, Body body)
{
    if (!logger)
        return;
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        if (!passes(f, d))
            continue;
        // After an error the destination is already unlocked, so it must not be released here. The
        // error is dropped and the loop goes on, so that one unusable destination does not silence
        // the others.
        if (tqv_error_t err = tqv_logger_get_destination(d)) {
            tqv_error_destroy(err);
            continue;
        }
        if (prefix)
            write_prefix(d, d->stream);
        body(d, d->stream);
        // Two conditions have to hold: the calling function wants a newline and the destination
        // has the flag for it.
        if (newline && (d->flags & TQV_LOG_NEWLINE))
            fputc('\n', d->stream);
        // The text has to leave the buffer while the locks are held; later it could land in the
        // middle of another writer's line.
        fflush(d->stream);
        tqv_error_destroy(tqv_logger_release_destination(d));
    }
}

void write_formatted(tqv_logger_t logger, const filter &f, bool prefix, bool newline, int tabs,
                     const char *format, va_list ap)
{
    each_destination(logger, f, prefix, newline, [&](tqv_logger_dest_s *, FILE *fp) {
        for (int i = 0; i < tabs; ++i)
            fputc('\t', fp);
        // Printing uses an argument list up, and this body runs once per destination, so each run
        // works on a fresh copy. Without it the second destination would read spent arguments.
        va_list copy;
        va_copy(copy, ap);
        qj_vfprintf(fp, format, copy);
        va_end(copy);
    });
}

void write_text(tqv_logger_t logger, const filter &f, bool prefix, bool newline, const char *text)
{
    // The text is written as it stands, so percent signs in an error text are not taken for a
    // format.
    each_destination(logger, f, prefix, newline,
                     [&](tqv_logger_dest_s *, FILE *fp) { qj_fputs(text, fp); });
}

void write_errinfo(tqv_logger_t logger, const errinfo *record, int32_t level, bool by_level,
                   bool newline)
{
    if (!logger || !record)
        return;
    filter f;
    f.by_level = by_level;
    f.level = level;
    each_destination(logger, f, true, newline, [&](tqv_logger_dest_s *d, FILE *fp) {
        // A destination with this flag hands the record to the message layer instead of rendering
        // it here. The record is still needed for the destinations that follow, so it stays the
        // caller's.
        if (d->flags & TQV_LOG_POST) {
            // The post flags follow the destination's name: the standard streams are matched in
            // any case, another non-empty name gives 0x88, and a missing name leaves 0x80.
            uint32_t flags = 0x80;
            if (d->name && strcasecmp(d->name, "stdout") == 0)
                flags = MSG_STDOUT;
            else if (d->name && strcasecmp(d->name, "stderr") == 0)
                flags = MSG_STDERR;
            else if (d->name && *d->name)
                flags = 0x88;
            // The message layer may write this very file under its own lock.
            const bool file_lock = d->file_path && !(d->flags & TQV_LOG_DEBUG_FILE);
            if (file_lock)
                tqv_flock_release(fp);
            msg_post(flags, const_cast<errinfo *>(record));
            // The lock is taken back because each_destination still writes the newline and
            // flushes, and the release that follows expects a locked stream.
            if (file_lock)
                tqv_flock_retake(fp);
            // Leaves only this body; newline, flush and release still follow in each_destination.
            return;
        }
        // The ASCII flag asks for the "C" locale; otherwise no locale is named. A record that
        // gives no text is written as "NULL".
        rendered_msgs *r = msg_render(record, (d->flags & TQV_LOG_ASCII) ? "C" : nullptr);
        qj_fputs(r && r->text ? r->text : "NULL", fp);
        fflush(fp);
        free_rendered_msgs(&r);
    });
}

const char *func_or_null(const char *name)
{
    return name && *name ? name : "NULL FUNC NAME";
}

void write_exit(tqv_logger_t logger, const char *function_name, bool failed, const char *text)
{
    if (!logger)
        return;
    const char *fn = func_or_null(function_name);
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        // An error text needs its own flag but not the entry and exit flag. On failure, a
        // destination with only the entry and exit flag gets the short line without the text; on
        // success that flag alone decides.
        bool with_text = failed && (d->flags & TQV_LOG_EXIT_ERROR);
        if (!(d->flags & TQV_LOG_ENTRY_EXIT) && !with_text)
            continue;
        if (tqv_error_t err = tqv_logger_get_destination(d)) {
            tqv_error_destroy(err);
            continue;
        }
        write_prefix(d, d->stream);
        if (!failed)
            fprintf(d->stream, "%s: Exiting.\n", fn);
        else if (with_text)
            fprintf(d->stream, "%s: Exiting with error:\n%s\n", fn, text ? text : "NULL");
        else
            fprintf(d->stream, "%s: Exiting with an error.\n", fn);
        fflush(d->stream);
        tqv_error_destroy(tqv_logger_release_destination(d));
    }
}

// The caller has to take the destination out of the list first, since nothing here changes the
// links.
void free_destination(tqv_logger_dest_s *d)
{
    if (d->stream)
        tqv_error_destroy(tqv_logger_release_destination(d));
    // The debug stream belongs to the debug layer, so it is closed through that layer, by the call
    // that matches the way it was opened, and not with fclose.
    if (d->file_path && (d->flags & TQV_LOG_HOLDS_DEBUG)) {
        if (d->flags & TQV_LOG_THREAD_DEBUG)
            dfclose_at_thread_level();
        else
            dfclose();
        d->stream = nullptr;
        d->flags &= ~TQV_LOG_HOLDS_DEBUG;
    }
    free(d->name);
    free(d->std_name);
    free(d->file_path);
    // The -1 set at creation marks that no lock file is attached; 0 would be a valid descriptor.
    if (d->lock_fd >= 0)
        close(d->lock_fd);
    if (d->mutex)
        qj_mutex_destroy(d->mutex);
    free(d->lock_path);
    free(d);
}

// Applies one change to the destination called name, or to the whole list when name is null or
// empty. An unknown name is an error here, while tqv_logger_delete_destination accepts it
// silently.
template <class Change>
tqv_error_t change_dests(tqv_logger_t logger, const char *name, const char *fn, Change change)
{
    if (!logger)
        return raise(fn, TQV_ERR_MISSING_ARG, 23865, "The TQV logger handle was not specified.");
    if (!name || !*name) {
        for (tqv_logger_dest_s *d = logger->dests; d; d = d->next)
            change(d);
        return nullptr;
    }
    tqv_logger_dest_s *d = find_dest(logger, name);
    if (!d)
        return tqv_error_raise(fn, TQV_AREA_LOGGER, TQV_ERR_MISSING_ARG, 23867,
                               "The tqv_logger_t destination '%s' does not exist.", ARGDESC_STRING,
                               name);
    change(d);
    return nullptr;
}

}  // namespace

const char *tqv_default_module_info()
{
    return Module_info_text;
}

void tqv_set_module_info_func(tqv_module_info_func_t function)
{
    // A null function brings the default back, so the pointer can be called without a check.
    Module_info_func = function ? function : tqv_default_module_info;
}

// Returns null on any failure; the reason is lost because the error is destroyed here. Callers who
// need it can add further destinations with tqv_logger_add_destination, which returns its error.
tqv_logger_t tqv_logger_create(const char *name, uint32_t flags, int32_t level)
{
    if (!name || !*name)
        return nullptr;
    // Zeroed memory is already a valid empty logger: no destinations and a dump depth of 0.
    tqv_logger_t logger = static_cast<tqv_logger_t>(calloc(1, sizeof *logger));
    if (!logger)
        return nullptr;
    if (tqv_error_t err = tqv_logger_add_destination(logger, name, flags, level)) {
        tqv_error_destroy(err);
        // A plain free is enough, because a destination that failed to be added was not linked.
        free(logger);
        return nullptr;
    }
    return logger;
}

// Only records the destination; the file is created or opened at its first message or by
// tqv_logger_init. A destination added after tqv_logger_enable_mutex has no mutex until that
// function is called again.
tqv_error_t tqv_logger_add_destination(tqv_logger_t logger, const char *name, uint32_t flags,
                                       int32_t level)
{
    static const char fn[] = "tqv_logger_add_destination";
    if (!logger)
        return raise(fn, TQV_ERR_MISSING_ARG, 23865, "The TQV logger handle was not specified.");
    if (!name || !*name)
        return raise(fn, TQV_ERR_MISSING_ARG, 23866,
                     "The TQV logger destination was not specified.");
    // A known name counts as success and keeps its old settings: adding "a.log" at level 5 when it
    // is there at level 3 leaves it at 3.
    if (find_dest(logger, name))
        return nullptr;
    tqv_logger_dest_s *d = static_cast<tqv_logger_dest_s *>(calloc(1, sizeof *d));
    if (!d)
        return tqv_error_create(fn, TQV_AREA_LOGGER, TQV_ERR_NOMEM);
    d->flags = flags;
    d->level = level;
    // Has to be set by hand, since calloc leaves 0, which is a valid descriptor and would be
    // locked and closed.
    d->lock_fd = -1;
    d->name = strdup(name);
    // The match is exact, so "STDOUT" would become a log file of that name.
    bool standard = strcmp(name, "stdout") == 0 || strcmp(name, "stderr") == 0;
    // Exactly one of the two names is filled. Obtaining and releasing decide by it whether the
    // stream is borrowed or a file has to be handled.
    char **copy = standard ? &d->std_name : &d->file_path;
    *copy = strdup(name);
    if (!d->name || !*copy) {
        free(d->name);
        free(*copy);
        free(d);
        return tqv_error_create(fn, TQV_AREA_LOGGER, TQV_ERR_NOMEM);
    }
    // New destinations go to the front, so a message reaches the one added last first.
    d->next = logger->dests;
    logger->dests = d;
    return nullptr;
}

tqv_error_t tqv_logger_delete_destination(tqv_logger_t logger, const char *name)
{
    static const char fn[] = "tqv_logger_delete_destination";
    if (!logger)
        return raise(fn, TQV_ERR_MISSING_ARG, 23865, "The TQV logger handle was not specified.");
    if (!name || !*name)
        return raise(fn, TQV_ERR_MISSING_ARG, 23866,
                     "The TQV logger destination was not specified.");
    // Walking over the links instead of the nodes lets the first destination be taken out like any
    // other. Names are unique in the list, so the search ends at the first match, and a missing
    // name is not an error.
    for (tqv_logger_dest_s **link = &logger->dests; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, name) == 0) {
            tqv_logger_dest_s *d = *link;
            *link = d->next;
            free_destination(d);
            break;
        }
    }
    return nullptr;
}

tqv_error_t tqv_logger_set_level(tqv_logger_t logger, const char *name, int32_t level)
{
    return change_dests(logger, name, "tqv_logger_set_level",
                        [&](tqv_logger_dest_s *d) { d->level = level; });
}

tqv_error_t tqv_logger_add_flags(tqv_logger_t logger, const char *name, uint32_t bits)
{
    return change_dests(logger, name, "tqv_logger_add_flags",
                        [&](tqv_logger_dest_s *d) { d->flags |= bits; });
}

tqv_error_t tqv_logger_clear_flags(tqv_logger_t logger, const char *name, uint32_t bits)
{
    return change_dests(logger, name, "tqv_logger_clear_flags",
                        [&](tqv_logger_dest_s *d) { d->flags &= ~bits; });
}

// May be called again: destinations that have a mutex keep it. If one cannot be created, those
// made so far stay, and a later call continues with the rest.
tqv_error_t tqv_logger_enable_mutex(tqv_logger_t logger)
{
    static const char fn[] = "tqv_logger_enable_mutex";
    if (!logger)
        return raise(fn, TQV_ERR_MISSING_ARG, 23865, "The TQV logger handle was not specified.");
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        if (d->mutex)
            continue;
        d->mutex = qj_mutex_new();
        if (!d->mutex)
            return tqv_error_create(fn, TQV_AREA_LOGGER, TQV_ERR_NOMEM);
    }
    return nullptr;
}

void tqv_logger_attach_lockfile(tqv_logger_t logger, const char *name, const char *path)
{
    if (!logger || !name || !*name || !path || !*path)
        return;
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        if (strcmp(d->name, name) != 0)
            continue;
        // Attaching a second lock file replaces the first, whose descriptor would otherwise stay
        // open.
        if (d->lock_fd >= 0)
            close(d->lock_fd);
        d->lock_fd = -1;
        free(d->lock_path);
        d->lock_path = strdup(path);
        // A lock in a shared directory: root's or this user's own file, never
        // one another user made (who could hold it); what another user
        // planted under the name is moved aside whole and the lock made anew.
        int fd = -1;
        qj_shared_open(path, O_RDWR | O_CREAT, 0644, QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE, &fd);
        if (fd < 0) {
            // Saved at once, because the calls that follow may change errno before it is put into
            // the message.
            int saved = errno;
            free(d->lock_path);
            d->lock_path = nullptr;
            msg_print(84428, 52000, MSG_STDERR,
                      "INFO: Cannot open the lock file for %s (pid=%d). Lock is ignored.  %s: %s",
                      ARGDESC_STRING, d->name, ARGDESC_INT, inttostr(static_cast<int>(getpid())),
                      ARGDESC_FILE, path, ARGDESC_ERRSTR, strerror(saved));
            // The descriptor stays -1, so lock_destination skips the file lock and logging goes on
            // without it.
            return;
        }
        d->lock_fd = fd;
    }
}

// Both streams may share one lock file because each_destination releases a destination before it
// obtains the next. The result is 0 even when the lock file could not be opened.
int tqv_logger_set_lockfiles(tqv_logger_t logger, const char *lockfile_path)
{
    tqv_logger_attach_lockfile(logger, "stdout", lockfile_path);
    tqv_logger_attach_lockfile(logger, "stderr", lockfile_path);
    return 0;
}

// Tests the handle for null and nothing else; it does not look at the destinations.
tqv_error_t tqv_logger_check(tqv_logger_t logger)
{
    if (!logger)
        return raise("tqv_logger_check", TQV_ERR_INVALID, 23868, "The TQV logger handle is NULL.");
    return nullptr;
}

// Obtains and releases each destination once, so that a path that cannot be used shows up at start
// and not at the first message. As a side effect the log files are created and the debug log is
// opened.
tqv_error_t tqv_logger_init(tqv_logger_t logger)
{
    if (tqv_error_t err = tqv_logger_check(logger))
        return err;
    tqv_error_t first = nullptr;
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        tqv_error_t err = tqv_logger_get_destination(d);
        if (!err)
            err = tqv_logger_release_destination(d);
        // The first error goes to the caller, who then owns it; later ones are freed, and the loop
        // still tries the remaining destinations.
        if (err && !first)
            first = err;
        else
            tqv_error_destroy(err);
    }
    return first;
}

void tqv_logger_destroy(tqv_logger_t logger)
{
    if (!logger)
        return;
    while (tqv_logger_dest_s *d = logger->dests) {
        // The head moves on before the destination is freed, since its next pointer is gone
        // afterwards.
        logger->dests = d->next;
        free_destination(d);
    }
    free(logger);
}

// Locks the destination and fills its stream. On success the caller has to call
// tqv_logger_release_destination; on error the locks are already given back and it must not.
tqv_error_t tqv_logger_get_destination(tqv_logger_dest_s *d)
{
    static const char fn[] = "tqv_logger_get_destination";
    if (!d)
        return raise(fn, TQV_ERR_INVALID, 23872, "The tqv_logger_t destination is invalid.");
    // Comes before any look at the stream, which another thread may be setting or clearing.
    lock_destination(d);
    tqv_error_t err = nullptr;
    if (d->std_name) {
        if (strcmp(d->std_name, "stdout") == 0)
            d->stream = stdout;
        else if (strcmp(d->std_name, "stderr") == 0)
            d->stream = stderr;
        else
            err = tqv_error_raise(fn, TQV_AREA_LOGGER, TQV_ERR_INVALID, 23869,
                                  "The STD stream name is invalid: %s", ARGDESC_STRING,
                                  d->std_name);
    } else if (d->file_path) {
        // A debug destination keeps its stream after the first message, so neither creation nor
        // opening is repeated for it.
        if (!d->stream)
            err = create_file(d);
        if (!err && !d->stream && (d->flags & TQV_LOG_DEBUG_FILE)) {
            bool per_thread = d->flags & TQV_LOG_THREAD_DEBUG;
            // A debug log that is already open is joined; only without one is this destination's
            // path opened.
            FILE *fp = per_thread ? dfopen_thread_filehndl() : dfopen_filehndl();
            if (!fp) {
                if (per_thread)
                    dfopen_at_thread_level(d->file_path);
                else
                    dfopen(d->file_path);
                // The handle is asked for again because the open calls' own results are not looked
                // at; a null here is what shows that opening failed.
                fp = per_thread ? dfopen_thread_filehndl() : dfopen_filehndl();
            }
            if (fp) {
                d->stream = fp;
                // Tells free_destination to close the debug log. It is set for a joined handle as
                // well as for one opened here.
                d->flags |= TQV_LOG_HOLDS_DEBUG;
            } else {
                err = tqv_error_raise(fn, TQV_AREA_LOGGER, TQV_ERR_SYSCALL, 66777,
                                      "The DPRINTF log file could not be opened: %s", ARGDESC_FILE,
                                      d->file_path);
            }
        } else if (!err && !d->stream) {
            // An ordinary log is opened and locked anew for each message, and the release undoes
            // both.
            d->stream = tqv_flock(d->file_path);
            if (!d->stream)
                err = tqv_error_raise(fn, TQV_AREA_LOGGER, TQV_ERR_SYSCALL, 31654,
                                      "The log file could not be locked: %s", ARGDESC_FILE,
                                      d->file_path);
        }
    } else {
        err = raise(fn, TQV_ERR_INVALID, 23872, "The tqv_logger_t destination is invalid.");
    }
    if (!err && !d->stream)
        err = raise(fn, TQV_ERR_BAD_DATA, 23873,
                    "The log destination stream could not be obtained.");
    // The locks taken at the top are given back here for every error above, so the branches need
    // not do it themselves.
    if (err)
        unlock_destination(d);
    return err;
}

tqv_error_t tqv_logger_release_destination(tqv_logger_dest_s *d)
{
    static const char fn[] = "tqv_logger_release_destination";
    if (!d)
        return raise(fn, TQV_ERR_INVALID, 23872, "The tqv_logger_t destination is invalid.");
    tqv_error_t err = nullptr;
    if (d->std_name) {
        // A standard stream is only forgotten, not closed; the next obtain looks it up again.
        d->stream = nullptr;
    } else if (d->file_path) {
        // A debug file's stream is kept for the next message and is given up only in
        // free_destination.
        if (d->stream && !(d->flags & TQV_LOG_DEBUG_FILE)) {
            tqv_funlock(d->stream);
            d->stream = nullptr;
        }
    } else {
        err = raise(fn, TQV_ERR_INVALID, 23872, "The tqv_logger_t destination is invalid.");
    }
    // Comes last, so that the stream is put away while this thread still holds the locks, and runs
    // for an invalid destination too.
    unlock_destination(d);
    return err;
}

void tqv_logger_msg(tqv_logger_t logger, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // An empty filter lets the message through to all destinations, whatever their level.
    write_formatted(logger, filter{}, true, true, 0, format, ap);
    va_end(ap);
}

void tqv_logger_msg_level(tqv_logger_t logger, int32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_formatted(logger, filter{true, level, nullptr}, true, true, 0, format, ap);
    va_end(ap);
}

void tqv_logger_msg_no_nl(tqv_logger_t logger, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The prefix is still written; a following piece of the same line should come from a call
    // without one.
    write_formatted(logger, filter{}, true, false, 0, format, ap);
    va_end(ap);
}

void tqv_logger_msg_no_nl_level(tqv_logger_t logger, int32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_formatted(logger, filter{true, level, nullptr}, true, false, 0, format, ap);
    va_end(ap);
}

void tqv_logger_plain_text_msg(tqv_logger_t logger, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // No prefix is written, even to destinations whose flags ask for process id or time.
    write_formatted(logger, filter{}, false, true, 0, format, ap);
    va_end(ap);
}

void tqv_logger_plain_text_msg_level(tqv_logger_t logger, int32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_formatted(logger, filter{true, level, nullptr}, false, true, 0, format, ap);
    va_end(ap);
}

void tqv_logger_newline(tqv_logger_t logger)
{
    // The line end is the text itself and the automatic newline is off, so destinations with and
    // without the newline flag both get exactly one.
    write_text(logger, filter{}, false, false, "\n");
}

void tqv_logger_msg_to_destination(tqv_logger_t logger, const char *name, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // A null or empty name does not mean nowhere: the filter then matches every destination.
    write_formatted(logger, filter{false, 0, name}, true, true, 0, format, ap);
    va_end(ap);
}

void tqv_logger_dump_msg(tqv_logger_t logger, const char *name, const char *format, ...)
{
    // The check in each_destination would come too late, because dump_depth is read from the
    // logger before that call.
    if (!logger)
        return;
    va_list ap;
    va_start(ap, format);
    // The tabs follow the prefix: at depth 2 a line is prefix, two tabs, then the text.
    write_formatted(logger, filter{false, 0, name}, true, true, logger->dump_depth, format, ap);
    va_end(ap);
}

void tqv_logger_ascii_msg(tqv_logger_t logger, tqv_error_t err)
{
    // An error without a record inside is skipped. The error stays the caller's; only the text
    // made from it is freed.
    if (!logger || !err || !err->err)
        return;
    char *text = tqv_error_get_ascii_text(err);
    write_text(logger, filter{}, true, true, text ? text : "NULL");
    free(text);
}

void tqv_logger_i18n_msg(tqv_logger_t logger, tqv_error_t err)
{
    if (!logger || !err || !err->err)
        return;
    char *text = tqv_error_get_i18n_text(err);
    write_text(logger, filter{}, true, true, text ? text : "NULL");
    free(text);
}

void tqv_logger_errinfo_msg(tqv_logger_t logger, const errinfo *record)
{
    // The level 0 has no effect here, as filtering by level is off.
    write_errinfo(logger, record, 0, false, true);
}

void tqv_logger_errinfo_msg_no_nl(tqv_logger_t logger, const errinfo *record)
{
    write_errinfo(logger, record, 0, false, false);
}

void tqv_logger_errinfo_msg_level(tqv_logger_t logger, int32_t level, const errinfo *record)
{
    write_errinfo(logger, record, level, true, true);
}

void tqv_logger_errinfo_msg_level_no_nl(tqv_logger_t logger, int32_t level, const errinfo *record)
{
    write_errinfo(logger, record, level, true, false);
}

void tqv_logger_entry_msg(tqv_logger_t logger, const char *function_name)
{
    if (!logger)
        return;
    const char *fn = func_or_null(function_name);
    for (tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        // Entry lines depend on this flag alone and not on the destination's level.
        if (!(d->flags & TQV_LOG_ENTRY_EXIT))
            continue;
        if (tqv_error_t err = tqv_logger_get_destination(d)) {
            tqv_error_destroy(err);
            continue;
        }
        write_prefix(d, d->stream);
        fprintf(d->stream, "%s: Entering.\n", fn);
        fflush(d->stream);
        tqv_error_destroy(tqv_logger_release_destination(d));
    }
}

void tqv_logger_exit_msg(tqv_logger_t logger, const char *function_name, tqv_error_t err)
{
    if (!logger)
        return;
    // The text is made once, before any destination is locked, and used for all of them. A null
    // error means success; the error itself is not freed.
    char *text = err ? tqv_error_get_ascii_text(err) : nullptr;
    write_exit(logger, function_name, err != nullptr, text);
    free(text);
}

void tqv_logger_exit_msg_errinfo(tqv_logger_t logger, const char *function_name,
                                 const errinfo *record)
{
    if (!logger)
        return;
    char *text = nullptr;
    if (record) {
        // Uses the "C" locale for all destinations, so the ASCII flag is not consulted for exit
        // texts.
        rendered_msgs *r = msg_render(record, "C");
        // Copied because the rendered messages are freed before the text is written.
        if (r && r->text)
            text = strdup(r->text);
        free_rendered_msgs(&r);
    }
    write_exit(logger, function_name, record != nullptr, text);
    free(text);
}

// The depth belongs to the logger and not to a destination, so pushes and pops have to be paired
// by the code that dumps.
void tqv_logger_dump_push_tab(tqv_logger_t logger)
{
    if (logger)
        ++logger->dump_depth;
}

void tqv_logger_dump_pop_tab(tqv_logger_t logger)
{
    // Stops at 0, so one pop too many does not give a negative depth.
    if (logger && logger->dump_depth > 0)
        --logger->dump_depth;
}

void tqv_logger_dump_cfg_file(tqv_logger_t logger, int also_print, const char *path)
{
    if (!path || !*path)
        return;
    val *lines = nullptr;
    // The lines are read completely before anything is logged; a read failure gives two level 1
    // messages and no partial dump.
    if (tqv_error_t err = tqv_read_lines_from_file(path, &lines, 0)) {
        tqv_logger_msg_level(logger, 1, "Could not read the configuration file");
        tqv_logger_errinfo_msg_level(logger, 1, err->err);
        tqv_error_destroy(err);
        vallist_free(lines);
        return;
    }
    tqv_logger_msg_level(logger, 5, "-- Configuration file: %s\n", path);
    // Exactly 1 turns on the second output; any other non-zero value does not.
    if (also_print == 1)
        msg_print(0, 50000, 0x88, "Configuration file: %s\n", ARGDESC_FILE, path);
    // A secret value that ends in a comma goes on in the next line: that line
    // is masked as well.
    bool continued_secret = false;
    std::string line;
    for (const val *v = lines; v; v = v->next) {
        if (all_whitespace(v->text))
            continue;
        const char *p = v->text;
        while (*p && qj_isspace(static_cast<unsigned char>(*p)))
            ++p;
        // Blank lines and comments are skipped before the masking state is looked at, so one
        // standing between a secret and its continuation does not end the masking.
        if (*p == '#')
            continue;
        line.assign(p, strnlen(p, CFG_LINE_MAX));
        // Spaces and line ends after the comma are passed over, so "a, \n" still counts as
        // continued. This has to be worked out now, because masking replaces the line below.
        size_t end = line.find_last_not_of(" \t\r\n");
        bool ends_in_comma = end != std::string::npos && line[end] == ',';
        if (continued_secret) {
            // A continuation line has no name to keep and is replaced whole. With "a," "b," and
            // "c" as the lines of one secret, all three are masked and the line after "c" is
            // treated normally.
            line = std::string(TQV_MASK_TEXT) + "\n";
            continued_secret = ends_in_comma;
        } else if (tqv_is_secret_name(line.c_str())) {
            // Of a line with an equals sign the name is kept, so the log shows that the setting
            // exists but not its value.
            line = line.substr(0, line.find('=')) + "=" + TQV_MASK_TEXT + "\n";
            continued_secret = ends_in_comma;
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            // A value of NAME=VALUE items (pass-through parameters) masks its secret ones.
            line = line.substr(0, eq + 1) + tqv_masked_options(line.c_str() + eq + 1);
        }
        tqv_logger_msg_level(logger, 5, "\t%s", line.c_str());
        if (also_print == 1)
            msg_print(0, 50000, 0x88, "%s\n", ARGDESC_STRING, line.c_str());
    }
    tqv_logger_msg_level(logger, 5, "-- End of configuration file\n");
    vallist_free(lines);
}

void tqv_logger_system_info(tqv_logger_t logger)
{
    if (!logger)
        return;
    tqv_logger_msg_level(logger, 5, "Product Information");
    tqv_logger_msg_level(logger, 5, "\tName:\t%s", Module_info_func());
    tqv_logger_msg_level(logger, 5, "\tArch:\t%s", KRIX_BUILD_ARCH);
    tqv_logger_msg_level(logger, 5, "\tBuild:\t%s", KRIX_RELEASE ".Build." KRIX_BUILD_NUMBER);
    const char *locale = qj_get_my_locale();
    tqv_logger_msg_level(logger, 5, "\tLocale:\t %s", locale ? locale : "");
    sysdesc_t desc;
    bool have = false;
    {
        // The lock covers the query and the copy only. Logging runs afterwards from the local
        // copy, so a slow destination does not hold up other threads here.
        std::lock_guard<std::mutex> hold(Sysdesc_lock);
        // The system is queried once per process; after a success later calls reuse the stored
        // description.
        if (!Sysdesc_filled && sysdesc(&Sysdesc) == 0)
            Sysdesc_filled = true;
        have = Sysdesc_filled;
        if (have)
            desc = Sysdesc;
    }
    if (!have) {
        tqv_logger_msg_level(logger, 5, "System information is not available.");
        return;
    }
    tqv_logger_msg_level(logger, 5, "System Information");
    tqv_logger_msg_level(logger, 5, "\tOS:\t%s", desc.os_desc);
    tqv_logger_msg_level(logger, 5, "\tCPU:\t%s", desc.cpu_type);
    tqv_logger_msg_level(logger, 5, "\tArch:\t%s", desc.arch);
    tqv_logger_msg_level(logger, 5, "\tMach:\t%s", desc.machine_type);
}

void tqv_logger_attrlist(tqv_logger_t logger, const attr *list)
{
    if (!logger)
        return;
    if (!list) {
        tqv_logger_msg(logger, "The attrlist is NULL.");
        return;
    }
    for (const attr *a = list; a; a = a->next) {
        tqv_logger_msg(logger, "%s", a->name);
        // The name is judged once for the attribute. Each value of a secret gives its own masked
        // line, so the number of values stays visible, unlike in the parameter dump.
        bool secret = tqv_is_secret_name(a->name);
        // The temporary string from tqv_masked_options lives until the logging call returns, so
        // its c_str pointer is valid for that long.
        for (const val *v = a->values; v; v = v->next)
            tqv_logger_msg(logger, "\t%s,",
                           secret ? TQV_MASK_TEXT : tqv_masked_options(v->text).c_str());
    }
}

void tqv_logger_pb_attrlist_t(tqv_logger_t logger, const pb_attrlist_t *list)
{
    if (!logger)
        return;
    // An empty list logs nothing at all, whereas tqv_logger_attrlist writes a line for it.
    for (const pb_attrlist_t *a = list; a; a = a->next) {
        tqv_logger_msg(logger, "attr_name: %s", a->name ? a->name : "");
        tqv_logger_msg(logger, "next: %p", static_cast<const void *>(a->next));
        tqv_logger_msg(logger, "attr_val.attr_val_len: %d", static_cast<int>(a->value.value_len));
        // A missing name is printed as empty and is not passed to the secret test.
        if (a->name && tqv_is_secret_name(a->name))
            tqv_logger_msg(logger, "attr_val.attr_val_val: %s", TQV_MASK_TEXT);
        else  // the value need not end in a zero byte: a bounded copy
            tqv_logger_msg(logger, "attr_val.attr_val_val: %s",
                           a->value.value_val
                               ? std::string(a->value.value_val,
                                             strnlen(a->value.value_val, a->value.value_len))
                                     .c_str()
                               : "");
    }
}

void tqv_logger_pb_object_t(tqv_logger_t logger, const pb_object_t *o)
{
    if (!logger)
        return;
    if (!o) {
        tqv_logger_msg(logger, "The pb_object_t is NULL.");
        return;
    }
    // The caller's buffer for the key's text; it has to outlive the logging call that prints it.
    char key[QJUI_STRING_SIZE];
    tqv_logger_msg(logger, "object_id: %d", static_cast<int>(o->object_id));
    tqv_logger_msg(logger, "object_type: %d", static_cast<int>(o->object_type));
    tqv_logger_msg(logger, "object_subtype: %d", static_cast<int>(o->object_subtype));
    tqv_logger_msg(logger, "mdk_type: %d", static_cast<int>(o->mdk_type));
    tqv_logger_msg(logger, "metadata_key: %s", qjui_to_string(&o->metadata_key, key, 2));
    tqv_logger_msg(logger, "object_name: %s", o->object_name ? o->object_name : "");
    tqv_logger_msg(logger, "generate_index: %d", static_cast<int>(o->gen_index));
    tqv_logger_msg(logger, "index_name: %s", o->index_name ? o->index_name : "");
    // The two lists come last and go through the masking functions above; the fields before them
    // are logged as they are.
    tqv_logger_attrlist(logger, o->mover_attr);
    tqv_logger_pb_attrlist_t(logger, o->pb_attrs);
}

void tqv_logger_pb_objectlist_t(tqv_logger_t logger, const pb_objectlist_t *element)
{
    if (!logger)
        return;
    if (!element) {
        tqv_logger_msg(logger, "The pb_objectlist_t is NULL.");
        return;
    }
    // Only the address of the next element is printed; following the chain is left to
    // tqv_logger_pb_objectlist_t_list.
    tqv_logger_msg(logger, "next: %p", static_cast<const void *>(element->next));
    // An element without an object is allowed: the called function logs a line saying so.
    tqv_logger_pb_object_t(logger, element->object);
}

void tqv_logger_pb_objectlist_t_list(tqv_logger_t logger, const pb_objectlist_t *list)
{
    if (!logger)
        return;
    if (!list) {
        tqv_logger_msg(logger, "The pb_objectlist_t is NULL.");
        return;
    }
    for (const pb_objectlist_t *e = list; e; e = e->next) {
        tqv_logger_pb_objectlist_t(logger, e);
        // A line with a single space sets the elements apart.
        tqv_logger_msg(logger, " ");
    }
}

// The snapshot services' logger (see SNVLogger.h).
#include "qvr/storage/lib/SNVLogger.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgformat.h"
#include "messages/vallist.h"
#include "messages/msglog.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_host.h"

// Writes numbered diagnostic lines and error messages for the snapshot code to a message log, an
// optional separate debug file and an in-memory ring that reaches a trace file once an error asks
// for one. An init overload picks levels and paths and creates the ring and the lock; end() undoes
// that. debug() works from the call site stored beforehand and gives up the lock when done, while
// post() takes the lock, stores the site and releases by itself for error() and log(). Between
// SNVDebugCacheBegin and SNVDebugCacheEnd a thread's debug lines are held back instead of printed.
SNVLogger *logger = nullptr;
// While nonzero, flushCache leaves the ring unwritten and write_line drops a capturing thread's
// lines instead of holding them.
int32_t SNVLoggerSkipCaching = 0;

// The threads whose lines are being held back. The list is guarded by capture_guard_, not by
// lock_, so a capture can begin or end while another thread is logging.
struct SNVLogger::CaptureList {
    struct Entry {
        uint64_t thread;
        std::vector<std::string> held;
    };
    std::vector<Entry> entries;
};

namespace {

uint64_t self_id()
{
    return qj_thread_id(qj_thread_self());
}

// A setting from the attributes, else the environment; absent when unset.
const char *setting(attr *attrs, const char *name)
{
    // An attribute that is present but has no value yields an empty string and still hides the
    // environment variable of the same name. Callers that test has_value then keep their default.
    if (attrs) {
        if (const attr *a = attrlist_find(attrs, name))
            return a->values ? a->values->text : "";
    }
    return std::getenv(name);
}

bool has_value(const char *v)
{
    return v && *v;
}

bool as_bool(const char *v, bool dflt)
{
    if (!has_value(v))
        return dflt;
    // The plug-in host's words: the module's and 1, Y; 0, N.
    static const char *const yes[] = {"YES", "TRUE", "ON", "1", "Y", nullptr};
    static const char *const no[] = {"NO", "FALSE", "OFF", "0", "N", nullptr};
    const qj_yesno_answer says = qj_yesno(v, qj_yesno_words{yes, no});
    // A word in neither list counts as unset, so a misspelt setting keeps the caller's default
    // instead of turning into a no.
    return says == QJ_WORD_UNKNOWN ? dflt : says == QJ_WORD_YES;
}

void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

bool ends_with(const char *s, const char *suffix)
{
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// Opens (creating) a log file for appending without following a link; the
// mode is never world-writable. -1 with errno on failure.
int open_private(const char *path)
{
    // O_APPEND keeps several writers from overwriting each other, and O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat sb;
    // O_NOFOLLOW stops links only; a device or a FIFO at this path would still open, so anything
    // but a regular file is refused here, with an errno the caller can report.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // A shared logs directory (set-group-id, group-writable) keeps its group.
    std::string dir = path;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    struct stat ds;
    mode_t mode = 0644;
    if (stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISGID) && (ds.st_mode & S_IWGRP)) {
        mode = 0660;
        // A uid of -1 leaves the owner as it is. If the directory's group cannot be given to the
        // file, the file stays with another group, which then gets read access only.
        if (sb.st_gid != ds.st_gid && fchown(fd, static_cast<uid_t>(-1), ds.st_gid) != 0)
            mode = 0640;
    }
    // The mode passed to open is cut by the umask and ignored for a file that already exists, so
    // it is set again here. Only the owner's files are touched; a failure is ignored because the
    // log is usable anyway.
    if (sb.st_uid == geteuid())
        (void)fchmod(fd, mode);
    return fd;
}

// Device and inode together identify a file whatever path led to it. A null stream or a failed
// fstat counts as a different file.
bool same_file(int fd, FILE *fp)
{
    struct stat a, b;
    return fp && fstat(fd, &a) == 0 && fstat(fileno(fp), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

FILE *open_stream(const char *path)
{
    const int fd = open_private(path);
    if (fd < 0)
        return nullptr;
    // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
    // it be closed by hand.
    FILE *fp = fdopen(fd, "a");
    if (!fp)
        ::close(fd);
    return fp;
}

char Log_name[SNVLogger::kPathMax];

}  // namespace

Mutex::Mutex() : m_(qj_mutex_new()) {}
Mutex::~Mutex()
{
    if (m_)
        qj_mutex_destroy(m_);
}
// Fails when the mutex could not be created as well as when locking fails, so callers must test
// the result before touching what it guards.
bool Mutex::lock()
{
    return m_ && qj_mutex_lock(m_) == 0;
}
bool Mutex::unlock()
{
    return m_ && qj_mutex_unlock(m_) == 0;
}

// Until an init has run there is no lock and no ring, so AcquireLock fails and nothing goes to the
// ring. The debug id starts as a string literal, which end() must not pass to free.
SNVLogger::SNVLogger()
    : file_{}, line_(0), level_(-1), captures_(new CaptureList), callback_(nullptr),
      callback_user_(nullptr), named_levels_(nullptr), lock_(nullptr), effective_level_(0),
      general_level_(0), module_levels_{}, last_module_(0), log_{}, debug_{}, cache_{},
      cache_level_(5), cache_size_(32768), redirect_std_(1), copy_stderr_(1),
      debug_id_(const_cast<char *>("0")), error_flags_(MSG_STDOUT), message_flags_(MSG_STDERR),
      snap_level_given_(false), general_level_given_(false), counter_(0), owner_(0)
{}

SNVLogger::~SNVLogger()
{
    end();
    delete captures_;
    captures_ = nullptr;
    // The global pointer is cleared only if it names this object, so destroying a second logger
    // does not disconnect the one in use.
    if (logger == this)
        logger = nullptr;
}

// Notes which levels were given explicitly before calling init_private, which derives the global
// Debug from those flags. An existing positive Debug beats the QVR_DEBUG_LEVEL setting.
int SNVLogger::init(const char *name, attr *attrs)
{
    print_timestamps(as_bool(setting(attrs, "QVR_SNV_LOG_TIMESTAMPS"), true) ? 1 : 0);
    int level = 3;
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_LEVEL"); has_value(v)) {
        level = std::atoi(v);
        snap_level_given_ = true;
    }
    // Unlike the level above, an empty value counts as given here, and atoi makes it 0.
    if (const char *v = setting(attrs, "QVR_DEBUG_LEVEL"); v) {
        general_level_ = std::atoi(v);
        general_level_given_ = true;
    }
    if (Debug > 0) {
        general_level_ = Debug;
        general_level_given_ = true;
    }
    return init_private(name, level, attrs);
}

int SNVLogger::init(const char *name, int level)
{
    return init_private(name, level, nullptr);
}

// Chooses directory, base name and rendering in rising precedence: built-in defaults, then the
// direct agent's names, then the explicit settings. The caller's buffers are filled on every path,
// so the early return for a missing log name leaves usable defaults.
void SNVLogger::location(attr *attrs, char *dir, size_t dsize, char *base, size_t bsize,
                         bool &rendered)
{
    const char *logs = find_qvrlogsdir();
    copy_text(dir, dsize, logs && *logs ? logs : "/");
    if (am_i_zvxa_qvrsnapd() ||
        as_bool(setting(attrs, "Server independent client direct"), false)) {
        copy_text(base, bsize, "zvbsmd");
        if (const char *z = find_zvxalogsdir(); z && *z)
            copy_text(dir, dsize, z);
        rendered = true;
    } else {
        copy_text(base, bsize, "qxsnap");
        rendered = false;
    }
    // Changes only the rendering, and through it the file extension; the directory and base name
    // chosen above stay.
    if (const char *v = setting(attrs, "runtime rendered log"); has_value(v))
        rendered = as_bool(v, false);
    const char *v = setting(attrs, "QVR_SNV_LOG_NAME");
    if (!has_value(v))
        return;
    copy_text(Log_name, sizeof Log_name, v);
    const char *slash = std::strrchr(Log_name, '/');
    struct stat sb;
    if (!slash) {
        copy_text(base, bsize, Log_name);
    } else if (Log_name[0] == '/') {
        // An existing directory replaces only the directory, while any other absolute path is
        // split at its last slash: /var/x/snap gives /var/x and snap, and /snap gives / and snap.
        // A relative name containing a slash matches neither branch and leaves the defaults.
        if (stat(Log_name, &sb) == 0 && S_ISDIR(sb.st_mode)) {
            copy_text(dir, dsize, Log_name);
        } else {
            const std::string all = Log_name;
            const size_t at = all.rfind('/');
            copy_text(dir, dsize, at == 0 ? "/" : all.substr(0, at).c_str());
            copy_text(base, bsize, all.substr(at + 1).c_str());
        }
    }
}

// Builds the common stem of one run's debug and trace files. For directory /logs, name
// /opt/bin/tool, process 77 and debug id 9 it is /logs/tool.TIME.77.9, where TIME is the local
// time to the second; an id of "0" is left out.
void SNVLogger::run_base(char *out, size_t size, const char *dir, const char *name)
{
    const char *last = name ? std::strrchr(name, '/') : nullptr;
    last = last ? last + 1 : (name ? name : "");
    char when[128];
    const time_t now = qj_time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    std::strftime(when, sizeof when, "%Y_%m_%d.%H_%M_%S", &tmv);
    const bool given = debug_id_ && std::strcmp(debug_id_, "0") != 0;
    const std::string run = std::string(dir) + "/" + last + "." + when + "." +
                            std::to_string(getpid()) + (given ? std::string(".") + debug_id_ : "");
    copy_text(out, size, run.c_str());
}

// Order matters here: levels and paths come first, then ring and lock, then the files, since the
// banner lines and the retention sweep at the end log through what was set up before them.
int SNVLogger::init_private(const char *name, int level, attr *attrs)
{
    bool single = true;
    // A debug level above 3 moves debug output to a file per run, unless QVR_SNV_SINGLE_LOG below
    // decides otherwise. The setting is read again, so a level passed as a plain argument does not
    // cause the split.
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_LEVEL"); has_value(v) && std::atoi(v) > 3)
        single = false;
    if (const char *v = setting(attrs, "QVR_SNV_SINGLE_LOG"); has_value(v))
        single = as_bool(v, true);

    effective_level_ = level;
    // The snapshot level reaches the global Debug only when no general level was given: snapshot 5
    // alone gives 5, snapshot 5 with general 2 gives 2, and neither one gives general_level_,
    // which starts at 0.
    Debug = (snap_level_given_ && !general_level_given_) ? level : general_level_;
    for (int &m : module_levels_)
        m = level;
    // Slots 0 and 1 are taken, so the first registerModule call gets index 2.
    last_module_ = 1;

    char dir[kPathMax], base[kPathMax];
    bool rendered = false;
    location(attrs, dir, sizeof dir, base, sizeof base, rendered);
    const char *ext = rendered ? "log" : "raw";
    const uint32_t log_flags = rendered ? 0x52 : 0x02;

    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_ID"); has_value(v)) {
        // A heap copy that end() frees; run_base below also puts it into the file names, so it
        // must be set before the paths are built.
        debug_id_ = strdup(v);
        msg_set_activityID(static_cast<uint32_t>(std::strtoul(v, nullptr, 10)));
    }
    long retention = 604800;
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_TIME"); has_value(v) && std::atol(v) > 0)
        retention = std::atol(v);
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_CACHE_LEVEL"); has_value(v)) {
        cache_level_ = std::atoi(v);
        // Error and log messages have levels -1 and 0, so a cache level of 0 would still admit
        // them. The value -2 lies below both, and post() tests for it to leave the ring alone.
        if (cache_level_ == 0)
            cache_level_ = -2;
    }
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_CACHE_SIZE"); has_value(v)) {
        const unsigned long long n = std::strtoull(v, nullptr, 10);
        // Two bytes are the least that hold one character and its terminator; smaller values keep
        // the earlier size.
        if (n >= 2)
            cache_size_ = n;
    }
    redirect_std_ = as_bool(setting(attrs, "QVR_SNV_DEBUG_CLOSE_STD"), true) ? 1 : 0;
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_DUPTO_LOG"); v && !as_bool(v, true))
        copy_stderr_ = 0;

    copy_text(log_.path, sizeof log_.path, (std::string(dir) + "/" + base + "." + ext).c_str());
    char run[kPathMax];
    run_base(run, sizeof run, dir, name);
    if (single)
        copy_text(debug_.path, sizeof debug_.path, log_.path);
    else
        copy_text(debug_.path, sizeof debug_.path, (std::string(run) + ".debug." + ext).c_str());
    copy_text(cache_.path, sizeof cache_.path, (std::string(run) + ".trace").c_str());
    // The ring must start zeroed because flushCache finds the end of the text with strnlen. If the
    // allocation fails, the null ring turns tracing off and the rest goes on.
    cache_.ring = static_cast<char *>(std::calloc(1, cache_size_));

    lock_ = qj_mutex_new();
    if (!lock_)
        msg_print(0, 2, error_flags_ | message_flags_,
                  "SNVLogger::Init() Mutex init failed with errno=%d;", ARGDESC_INT,
                  inttostr(errno));

    int ls = 20, lv = 10;
    if (const char *v = setting(attrs, "QVR_SNV_LOGSIZE"); has_value(v) && std::atoi(v) >= 1)
        ls = std::atoi(v);
    if (const char *v = setting(attrs, "QVR_SNV_LOGVERS"); has_value(v) && std::atoi(v) >= 1)
        lv = std::atoi(v);

    const uint32_t out = error_flags_ | message_flags_;
    if (!callback_) {
        // This descriptor stays open until the message log has been opened and compared with it.
        // While it is held, the inode cannot be freed and given to another file, so equal numbers
        // really mean the same file.
        const int guard = open_private(log_.path);
        FILE *fp = nullptr;
        if (guard >= 0) {
            fp = msg_log_open_custom(log_.path, name, log_flags, ls, lv, single ? 1 : 0);
            // The message log must be the file checked above, not one swapped in.
            if (fp && !same_file(guard, fp)) {
                msg_log_close();
                fp = nullptr;
                errno = EEXIST;
            }
        }
        // The flushes, dup2 and messages that follow can change errno, so the reason for a failed
        // open is kept for the message in the else branch.
        const int saved = errno;
        if (fp) {
            log_.fp = fp;
            log_.opened_here = log_.message_log = true;
            // Text still buffered in the standard streams belongs to their old targets and must
            // leave before dup2 points the descriptors at the log.
            fflush(stdout);
            fflush(stderr);
            if (redirect_std_ &&
                (dup2(fileno(fp), STDERR_FILENO) < 0 || dup2(fileno(fp), STDOUT_FILENO) < 0))
                msg_print(136806, 2, out, "Could not dup stdout to log file \"%s\", %s\n",
                          ARGDESC_FILE, log_.path, ARGDESC_STRING, std::strerror(errno));
            // Above level 3 stderr goes to the log even when redirection of the standard streams
            // is switched off, unless QVR_SNV_DEBUG_DUPTO_LOG says no.
            if (effective_level_ > 3 && copy_stderr_ && dup2(fileno(fp), STDERR_FILENO) < 0)
                msg_print(136807, 2, out, "Could not dup stderr to log file \"%s\", %s\n",
                          ARGDESC_FILE, log_.path, ARGDESC_STRING, std::strerror(errno));
            if (effective_level_ > 3) {
                if (single) {
                    // The stream is shared with log_ and opened_here stays false, so end() does
                    // not close it a second time.
                    debug_.fp = fp;
                } else if (FILE *dfp = open_stream(debug_.path)) {
                    debug_.fp = dfp;
                    debug_.opened_here = true;
                    // Replaces the stderr target set just above, so with a separate debug file
                    // stderr ends up there while stdout keeps its target.
                    if (copy_stderr_ && dup2(fileno(dfp), STDERR_FILENO) < 0)
                        msg_print(136809, 2, out,
                                  "Could not dup stderr to debug log file \"%s\", %s\n",
                                  ARGDESC_FILE, debug_.path, ARGDESC_STRING, std::strerror(errno));
                } else {
                    msg_print(136808, 2, out, "Could not create debug file \"%s\", %s\n",
                              ARGDESC_FILE, debug_.path, ARGDESC_STRING, std::strerror(errno));
                }
            }
        } else {
            msg_print(136805, 2, out, "Could not create log file \"%s\", %s\n", ARGDESC_FILE,
                      log_.path, ARGDESC_STRING, std::strerror(saved));
        }
        if (guard >= 0)
            ::close(guard);
    }

    if (effective_level_ > 0) {
        char year[8];
        const time_t now = qj_time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        std::strftime(year, sizeof year, "%Y", &tmv);
        const bool zvxa = am_i_zvxa_qvrsnapd() ||
                          as_bool(setting(attrs, "Server independent client direct"), false);
        SNV_DEBUG(3, 0, "Corvane %s Snapshot Management (C) %s\n",
                  zvxa ? "Zvxa Direct Agent" : "Corvane", year);
        SNV_DEBUG(3, 0, "Snapshot logging initialized with a debug level %d\n", effective_level_);
        SNV_DEBUG(5, 0, "Log file: %s", log_.path[0] ? log_.path : "<null>");
        SNV_DEBUG(5, 0, "Debug file: %s", debug_.path[0] ? debug_.path : "<null>");
        SNV_DEBUG(5, 0, "Trace file: %s", cache_.path[0] ? cache_.path : "<null>");
    }
    // With a callback no files are opened, so there is no sweep either. It comes last because it
    // reports through log(), which needs lock_, and spares the current file by debug_.path.
    if (!callback_)
        enforce_debug_logfile_retention(dir, retention);
    return 0;
}

// The variant for callers that supply their own message flags. It opens no log or debug file,
// redirects no stream and leaves Debug alone; only the ring, the trace path and the lock are
// prepared, and lines go out through the message functions.
int SNVLogger::init(const char *name, attr *attrs, int errorFlags, int messageFlags)
{
    error_flags_ = static_cast<uint32_t>(errorFlags);
    message_flags_ = static_cast<uint32_t>(messageFlags);
    int level = 3;
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_LEVEL"); has_value(v))
        level = std::atoi(v);
    if (const char *v = setting(attrs, "QVR_DEBUG_LEVEL"); v) {
        general_level_ = std::atoi(v);
        general_level_given_ = true;
    }
    if (Debug > 0) {
        general_level_ = Debug;
        general_level_given_ = true;
    }
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_ID"); has_value(v)) {
        debug_id_ = strdup(v);
        msg_set_activityID(static_cast<uint32_t>(std::strtoul(v, nullptr, 10)));
    }
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_CACHE_LEVEL"); has_value(v)) {
        cache_level_ = std::atoi(v);
        if (cache_level_ == 0)
            cache_level_ = -2;
    }
    if (const char *v = setting(attrs, "QVR_SNV_DEBUG_CACHE_SIZE"); has_value(v)) {
        const unsigned long long n = std::strtoull(v, nullptr, 10);
        if (n >= 2)
            cache_size_ = n;
    }
    char dir[kPathMax], base[kPathMax];
    bool rendered = false;
    location(attrs, dir, sizeof dir, base, sizeof base, rendered);
    // These are the bits init_private passes when it opens a rendered log; here they are added to
    // the flags already in force because this variant opens no log itself.
    if (rendered)
        qj_set_msg_log_flags(qj_get_msg_log_flags() | 0x52);
    attrlist_free(named_levels_);
    named_levels_ = nullptr;
    effective_level_ = level;
    for (int &m : module_levels_)
        m = level;
    // Modules 1 to 3 have fixed levels whatever was configured, module 0 keeps the configured one,
    // and registration continues at index 4.
    module_levels_[1] = 3;
    module_levels_[2] = 5;
    module_levels_[3] = 9;
    last_module_ = 3;
    log_ = LogFile{};
    debug_ = LogFile{};
    // Always the debug id, "0" when none was given.
    const char *last = name ? std::strrchr(name, '/') : nullptr;
    last = last ? last + 1 : (name ? name : "");
    char when[128];
    const time_t now = qj_time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    std::strftime(when, sizeof when, "%Y_%m_%d.%H_%M_%S", &tmv);
    const std::string trace = std::string(dir) + "/" + last + "." + when + "." +
                              std::to_string(getpid()) + "." + debug_id_ + ".trace";
    copy_text(cache_.path, sizeof cache_.path, trace.c_str());
    cache_.ring = static_cast<char *>(std::calloc(1, cache_size_));
    lock_ = qj_mutex_new();
    if (!lock_)
        msg_print(0, 2, error_flags_ | message_flags_,
                  "SNVLogger::Init() Mutex init failed with errno=%d;", ARGDESC_INT,
                  inttostr(errno));
    SNV_DEBUG(3, 0, "Corvane Snapshot Management\n");
    SNV_DEBUG(3, 0, "Snapshot logging initialized with a debug level %d", level);
    return 0;
}

// Can be called again, as the destructor does after an explicit end(): each pointer is reset once
// released. It destroys the lock, so no other thread may still be logging.
void SNVLogger::end()
{
    if (debug_id_ && std::strcmp(debug_id_, "0") != 0)
        std::free(debug_id_);
    debug_id_ = const_cast<char *>("0");
    attrlist_free(named_levels_);
    named_levels_ = nullptr;
    if (cache_.ring) {
        // Must come before the ring is freed. It writes only if an error has opened the trace
        // file; otherwise the buffered lines are discarded.
        flushCache();
        if (cache_.fp)
            std::fclose(cache_.fp);
        cache_.fp = nullptr;
        std::free(cache_.ring);
        cache_.ring = nullptr;
    }
    bool closed_message_log = false;
    for (LogFile *f : {&debug_, &log_}) {
        if (f->opened_here && f->fp) {
            // The message log belongs to the message library and is closed through it, not with
            // fclose, and at most once.
            if (f->message_log && !closed_message_log) {
                msg_log_close();
                closed_message_log = true;
            } else if (!f->message_log) {
                std::fclose(f->fp);
            }
        }
        f->fp = nullptr;
        f->opened_here = f->message_log = false;
    }
    if (lock_) {
        qj_mutex_destroy(lock_);
        lock_ = nullptr;
    }
    if (captures_)
        captures_->entries.clear();
}

// A thread that already holds the lock gets true at once, so logging from inside a logging call
// does not deadlock. No depth is counted: the first ReleaseLock frees the lock however often it
// was acquired. An owner_ of 0 means nobody holds it.
bool SNVLogger::AcquireLock()
{
    const uint64_t me = self_id();
    if (owner_ == me)
        return true;
    if (!lock_ || qj_mutex_lock(lock_) != 0) {
        msg_print(207376, 2, MSG_STDERR, "Could not acquire mutex lock");
        return false;
    }
    owner_ = me;
    return true;
}

bool SNVLogger::ReleaseLock()
{
    if (owner_ != self_id())
        return true;
    // The owner is cleared while the mutex is still held; after the unlock, the write could wipe
    // out the next holder's id.
    owner_ = 0;
    return lock_ && qj_mutex_unlock(lock_) == 0;
}

int SNVLogger::moduleLevel(int module) const
{
    return module >= 0 && module < kModules ? module_levels_[module] : 0;
}

// True if either destination wants the line. With module level 3 and cache level 5, a level 5 line
// passes but goes to the ring only, which is how a later trace gets more detail than the log.
bool SNVLogger::okToLog(int level, int module) const
{
    return moduleLevel(module) >= level || cache_level_ >= level;
}

bool SNVLogger::okToLog(int level, const char *moduleName) const
{
    const char *v = moduleName ? attrlist_getvalue(named_levels_, moduleName) : nullptr;
    return (v ? std::atoi(v) : 0) >= level || cache_level_ >= level;
}

// Levels outside 3 to 9 become 0 instead of being refused. The result indexes module_levels_; 0,
// the default module, is also what a caller gets when the lock is unavailable.
int SNVLogger::registerModule(int level)
{
    if (level < 3 || level > 9)
        level = 0;
    if (!AcquireLock())
        return 0;
    // The table is bounded: once full, new callers share the default module.
    int index = 0;
    if (last_module_ < kModules - 1) {
        index = ++last_module_;
        module_levels_[index] = level;
    }
    ReleaseLock();
    return index;
}

// Named modules live in an attribute list with the level as text. The result is 0 in every case,
// so callers go on using the name, not an index.
int SNVLogger::registerModule(const char *name, int level)
{
    if (level < 3 || level > 9)
        level = 0;
    if (!name || !AcquireLock())
        return 0;
    char text[16];
    std::snprintf(text, sizeof text, "%d", level);
    attrlist_add(&named_levels_, name, text);
    ReleaseLock();
    return 0;
}

int SNVLogger::resetModuleLevel(int module, int level)
{
    if (level < 0 || level > 9 || module < 0 || module >= kModules)
        return -1;
    // Levels 1 and 2 are accepted but stored as 0, so a module is either at 0 or between 3 and 9.
    // Out-of-range arguments change nothing and return -1.
    module_levels_[module] = level < 3 ? 0 : level;
    return 0;
}

int SNVLogger::resetModuleLevel(const char *name, int level)
{
    if (level < 0 || level > 9 || !name)
        return -1;
    char text[16];
    std::snprintf(text, sizeof text, "%d", level < 3 ? 0 : level);
    if (attrlist_find(named_levels_, name))
        attrlist_replace(&named_levels_, name, text);
    else
        attrlist_add(&named_levels_, name, text);
    return 0;
}

// log_line and vdebug take level, file and line from these fields, so this must run under the same
// lock as the debug() call that follows.
void SNVLogger::setCallSite(int level, const char *file, int line)
{
    level_ = level;
    line_ = static_cast<uint32_t>(line);
    copy_text(file_, sizeof file_, file);
}

const char *SNVLogger::GetShortFileName() const
{
    const char *s = std::strrchr(file_, '/');
    return s ? s + 1 : file_;
}

void SNVLogger::ring_append(const char *line)
{
    if (!cache_.ring || cache_size_ < 2)
        return;
    const uint64_t len = std::strlen(line);
    // A line that does not fit restarts at the front. With 16 bytes, position 10 and an 8-byte
    // line, bytes 10 to 15 are cleared, the line fills 0 to 7 and the terminator goes to 8.
    // Without the clearing, text from an earlier lap could show up again in the trace.
    if (cache_.pos + len >= cache_size_) {
        std::memset(cache_.ring + cache_.pos, 0, cache_size_ - cache_.pos);
        cache_.wrapped = true;
        cache_.pos = 0;
    }
    const uint64_t room = cache_size_ - cache_.pos - 1;
    // Cuts a line longer than the whole ring to its size less one byte, leaving room for the
    // terminator.
    const uint64_t n = len < room ? len : room;
    std::memcpy(cache_.ring + cache_.pos, line, n);
    cache_.pos += n;
    cache_.ring[cache_.pos] = '\0';
}

void SNVLogger::write_line(const char *line)
{
    // The emptiness test spares ordinary logging the second mutex. If that mutex cannot be taken,
    // the line is printed instead of held.
    if (captures_ && !captures_->entries.empty() && capture_guard_.lock()) {
        const uint64_t me = self_id();
        for (auto &e : captures_->entries) {
            if (e.thread == me) {
                if (!SNVLoggerSkipCaching)
                    e.held.emplace_back(line);
                capture_guard_.unlock();
                return;
            }
        }
        capture_guard_.unlock();
    }
    msg_print(0, 0, message_flags_, "%s", ARGDESC_STRING, line);
}

void SNVLogger::log_line(int module_level, const char *format, va_list ap)
{
    // The comparison before write_line uses this value, so the module's own level decides what is
    // printed, not the level given at init.
    effective_level_ = module_level;
    va_list copy;
    // Measuring the length uses up an argument list, so it runs on a copy and leaves ap for the
    // real formatting.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return;
    std::string formatted(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(formatted.data(), formatted.size(), format, ap);
    const char *text = formatted.c_str();
    if (!*text)
        return;
    if (callback_) {
        callback_(level_, GetShortFileName(), static_cast<int>(line_), text, callback_user_);
    } else {
        ++counter_;
        const int m = std::snprintf(nullptr, 0, "[msg #%ld %s %d SNVDBG %d] %s\n",
                                    static_cast<long>(counter_), GetShortFileName(),
                                    static_cast<int>(line_), level_, text);
        std::string line(static_cast<size_t>(m) + 1, '\0');
        std::snprintf(line.data(), line.size(), "[msg #%ld %s %d SNVDBG %d] %s\n",
                      static_cast<long>(counter_), GetShortFileName(), static_cast<int>(line_),
                      level_, text);
        line.resize(static_cast<size_t>(m));
        if (cache_.ring && cache_level_ >= level_) {
            // The flush does nothing until an error has opened the trace file; after that each
            // line goes straight to disk.
            ring_append(line.c_str());
            flushCache();
        }
        if (effective_level_ >= level_)
            write_line(line.c_str());
    }
}

int SNVLogger::vdebug(int module_level, bool known, const char *format, va_list ap)
{
    (void)known;
    // level_ is the one setCallSite stored. A filtered line must also release the lock, because
    // the caller took it before the level was tested.
    if (!format || !(module_level >= level_ || cache_level_ >= level_)) {
        ReleaseLock();
        return 0;
    }
    // A callback or a line that throws must not leave the lock held.
    try {
        log_line(module_level, format, ap);
    } catch (...) {
        msg_print(67047, 2, error_flags_, "Unexpected exception during logging operation.");
    }
    if (!ReleaseLock())
        msg_print(64463, 2, error_flags_, "Could not release mutex lock");
    return 0;
}

int SNVLogger::debug(int module, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int rc = vdebug(moduleLevel(module), true, format, ap);
    va_end(ap);
    return rc;
}

int SNVLogger::debug(const char *moduleName, const char *format, ...)
{
    const char *v = moduleName ? attrlist_getvalue(named_levels_, moduleName) : nullptr;
    va_list ap;
    va_start(ap, format);
    const int rc = vdebug(v ? std::atoi(v) : 0, v != nullptr, format, ap);
    va_end(ap);
    return rc;
}

// If the file cannot be opened, cache_.fp stays null and the next error that asks for a trace
// tries again.
void SNVLogger::open_trace()
{
    cache_.fp = open_stream(cache_.path);
    if (cache_.fp)
        msg_print(92358, 2, MSG_STDOUT, "Check [%s] for more detail information about this error",
                  ARGDESC_FILE, cache_.path);
    else
        msg_print(136810, 2, MSG_STDOUT, "Could not create trace file [%s], %s", ARGDESC_FILE,
                  cache_.path, ARGDESC_STRING, std::strerror(errno));
}

// Shared path of error(), at level -1, and log(), at level 0. A callback replaces all other
// output; without one the message is posted, printed if module 0 has a level, and put into the
// ring whatever the cache level, unless that is -2.
int SNVLogger::post(errinfo &err, const char *file, int line, int level, const char *head,
                    int openTrace)
{
    if (!AcquireLock())
        return 0;
    setCallSite(level, file, line);
    const char *text = err.text ? err.text : "NULL";
    if (callback_) {
        callback_(level, GetShortFileName(), line, text, callback_user_);
    } else {
        if (!err.text) {
            errinfo *e = msg_create(0, err.code, "%s", ARGDESC_STRING, "NULL");
            if (e)
                msg_post(error_flags_, e);
        } else {
            msg_post(error_flags_, &err);
        }
        // The number the next debug line will carry. The counter itself is not advanced, so a
        // message and the debug line after it share a number.
        const uint64_t next = counter_ + 1;
        if (module_levels_[0] > 0) {
            int code = err.code;
            // Moves a detail found in the last three digits up to the thousands when the thousands
            // digit is 0: 20005 becomes 20000 + 5000 = 25000, while 25000 passes unchanged.
            if ((code / 1000) % 10 == 0 && code % 1000 != 0)
                code = (code / 10000) * 10000 + (code % 1000) * 1000;
            char head_line[64 + 4096];
            std::snprintf(head_line, sizeof head_line, "%s [msg #%ld %s %d SNVDBG %d] ", head,
                          static_cast<long>(next), GetShortFileName(), line, level);
            msg_print(0, code, message_flags_, "%s%s", ARGDESC_STRING, head_line, ARGDESC_STRING,
                      text);
        }
        if (cache_.ring && cache_level_ != -2) {
            const char *h = level < 0 ? "Error" : "LOG";
            const int m = std::snprintf(nullptr, 0, "%s [msg #%ld %s %d SNVDBG %d] %s\n", h,
                                        static_cast<long>(next), GetShortFileName(), line, level,
                                        text);
            std::string l(static_cast<size_t>(m) + 1, '\0');
            std::snprintf(l.data(), l.size(), "%s [msg #%ld %s %d SNVDBG %d] %s\n", h,
                          static_cast<long>(next), GetShortFileName(), line, level, text);
            l.resize(static_cast<size_t>(m));
            ring_append(l.c_str());
        }
        // The message is already in the ring at this point, so the flush below writes the lines
        // that led up to the error followed by the error itself.
        if (!cache_.fp && openTrace && cache_.ring && cache_level_ != -2)
            open_trace();
        flushCache();
    }
    if (!ReleaseLock())
        msg_print(56469, 2, error_flags_, "COULD NOT RELEASE lock");
    return 0;
}

int SNVLogger::error(errinfo &err, const char *file, int line, int openTrace)
{
    return post(err, file, line, -1, "ERROR", openTrace);
}

int SNVLogger::log(errinfo &err, const char *file, int line)
{
    return post(err, file, line, 0, "LOG", 0);
}

// Without an open trace file it returns before the reset, so the ring goes on collecting context
// for a later error.
void SNVLogger::flushCache()
{
    if (!cache_.ring || !cache_.fp || SNVLoggerSkipCaching)
        return;
    if (!callback_) {
        if (cache_.wrapped) {
            // After a wrap the oldest text starts just past the terminator, so it is written
            // before the front part to keep the lines in order. With 16 bytes and position 8 that
            // is bytes 9 to 15, up to the first zero. The first old line may lack its beginning.
            const char *older = cache_.ring + cache_.pos + 1;
            if (cache_.pos + 1 < cache_size_)
                std::fwrite(older, 1, strnlen(older, cache_size_ - cache_.pos - 1), cache_.fp);
            std::fflush(cache_.fp);
        }
        std::fwrite(cache_.ring, 1, strnlen(cache_.ring, cache_size_), cache_.fp);
        std::fflush(cache_.fp);
    }
    resetCache();
}

void SNVLogger::resetCache()
{
    if (cache_.ring)
        std::memset(cache_.ring, 0, cache_size_);
    cache_.pos = 0;
    cache_.wrapped = false;
}

// Deletes debug files in the directory that were last modified more than the given number of
// seconds ago. Trace files and the main log do not match the suffixes and stay.
void SNVLogger::enforce_debug_logfile_retention(const char *directory, long seconds)
{
    if (!directory || !*directory)
        return;
    DIR *d = opendir(directory);
    if (!d)
        return;
    const int32_t saved = Debug;
    // Debug is global to the process, so the lowered value must be put back before returning; the
    // early returns above happen before it is changed.
    if (Debug > 7)
        Debug = 5;
    const time_t now = qj_time(nullptr);
    while (dirent *e = readdir(d)) {
        const char *n = e->d_name;
        // Both suffixes are ten characters long, so a name needs something in front of the suffix
        // to qualify.
        if (std::strlen(n) <= 10 || !(ends_with(n, ".debug.raw") || ends_with(n, ".debug.log")))
            continue;
        char path[kPathMax];
        std::snprintf(path, sizeof path, "%s%c%s", directory, '/', n);
        // Skips the current debug file, and any path that begins with its full path.
        if (debug_.path[0] && std::strncmp(path, debug_.path, std::strlen(debug_.path)) == 0)
            continue;
        struct stat sb;
        // A link is judged (and removed) itself, never its target.
        if (lstat(path, &sb) != 0 || S_ISDIR(sb.st_mode))
            continue;
        // A file exactly at the limit is kept; with the default of 604800 seconds it must be more
        // than seven days old.
        if (now - sb.st_mtime <= seconds)
            continue;
        if (unlink(path) == 0) {
            errinfo *m = msg_create(109685, 0, "Deleted log file: [%s]\n", ARGDESC_FILE, path);
            if (m)
                log(*m, __FILE__, __LINE__);
        } else {
            errinfo *m = msg_create(109686, 0, "Unable to delete log file: [%s] %s\n", ARGDESC_FILE,
                                    path, ARGDESC_STRING, std::strerror(errno));
            if (m)
                log(*m, __FILE__, __LINE__);
        }
    }
    closedir(d);
    Debug = saved;
}

// Starts holding back this thread's lines; the result is 0 if there is no logger or the list
// cannot be locked. Each call adds an entry, so two calls need two SNVDebugCacheEnd calls before
// lines are printed again.
int SNVDebugCacheBegin()
{
    SNVLogger *l = logger;
    if (!l || !l->captures_ || !l->capture_guard_.lock())
        return 0;
    l->captures_->entries.push_back({self_id(), {}});
    return l->capture_guard_.unlock() ? 1 : 0;
}

int SNVDebugCacheEnd()
{
    SNVLogger *l = logger;
    if (!l || !l->captures_ || !l->capture_guard_.lock())
        return 0;
    const uint64_t me = self_id();
    auto &v = l->captures_->entries;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->thread == me) {
            // Erasing the entry discards its held lines without printing them. Only the thread's
            // first entry goes, the same one write_line adds to.
            v.erase(it);
            break;
        }
    }
    return l->capture_guard_.unlock() ? 1 : 0;
}

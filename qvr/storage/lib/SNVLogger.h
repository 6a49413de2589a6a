// The snapshot services' logger: a log file opened as the process's message
// log, an optional debug file, a trace file opened at the first error that
// receives the recent debug history kept in a ring buffer, per-module debug
// levels, per-thread holding of debug lines and retention of old debug files.
//
// Files are created without following links and are never world-writable:
// 0644, or 0660 with the directory's group when the logs directory is a
// shared (set-group-id, group-writable) one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "liblocal/core/qjobject.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"

class SNVLogger;
// The process's current logger; the snapshot code writes nothing without one.
extern SNVLogger *logger;
// Non-zero: flushCache does nothing and held-back lines are dropped.
extern int32_t SNVLoggerSkipCaching;

typedef void (*SNVOutputCallback)(int level, const char *file, int line, const char *message,
                                  void *user);

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    bool lock();
    bool unlock();

private:
    qj_mutex *m_;
};

class SNVLogger {
public:
    static constexpr int kModules = 64;
    static constexpr size_t kPathMax = 12288;

    struct LogFile {
        char path[kPathMax];
        FILE *fp;
        bool opened_here;
        bool message_log;
    };
    struct TraceCache {
        char path[kPathMax];
        FILE *fp;
        char *ring;
        bool wrapped;
        uint64_t pos;
    };

    SNVLogger();
    ~SNVLogger();
    SNVLogger(const SNVLogger &) = delete;
    SNVLogger &operator=(const SNVLogger &) = delete;

    int init(const char *name, attr *attrs);
    int init(const char *name, int level);
    int init(const char *name, attr *attrs, int errorFlags, int messageFlags);
    void end();

    bool AcquireLock();
    bool ReleaseLock();

    bool okToLog(int level, int module) const;
    bool okToLog(int level, const char *moduleName) const;
    int registerModule(int level);
    int registerModule(const char *name, int level);
    int resetModuleLevel(int module, int level);
    int resetModuleLevel(const char *name, int level);

    // Called with the lock held (the debug-line sequence); releases it.
    int debug(int module, const char *format, ...) __attribute__((format(printf, 3, 4)));
    int debug(const char *moduleName, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
    int error(errinfo &err, const char *file, int line, int openTrace);
    int log(errinfo &err, const char *file, int line);

    void flushCache();
    void resetCache();
    void enforce_debug_logfile_retention(const char *directory, long seconds);
    const char *GetShortFileName() const;

    int reader() { return 0; }
    static int doReader(SNVLogger *l) { return l ? l->reader() : 0; }
    static int sigHandle() { return 0; }

    // The call site of the next line (the debug-line sequence sets them).
    void setCallSite(int level, const char *file, int line);

    // Read-only views for the snapshot code and its tests.
    int effectiveLevel() const { return effective_level_; }
    int moduleLevel(int module) const;
    int cacheLevel() const { return cache_level_; }
    const char *logPath() const { return log_.path; }
    const char *debugPath() const { return debug_.path; }
    const char *tracePath() const { return cache_.path; }

    friend int SNVDebugCacheBegin();
    friend int SNVDebugCacheEnd();

private:
    int init_private(const char *name, int level, attr *attrs);
    void location(attr *attrs, char *dir, size_t dsize, char *base, size_t bsize, bool &rendered);
    void run_base(char *out, size_t size, const char *dir, const char *name);
    int vdebug(int module_level, bool known, const char *format, va_list ap);
    // Formats and writes one debug line; may throw (memory).
    void log_line(int module_level, const char *format, va_list ap);
    void write_line(const char *line);
    void ring_append(const char *line);
    int post(errinfo &err, const char *file, int line, int level, const char *head, int openTrace);
    void open_trace();

    char file_[4096];
    uint32_t line_;
    int32_t level_;
    struct CaptureList;
    CaptureList *captures_;
    Mutex capture_guard_;
    SNVOutputCallback callback_;
    void *callback_user_;
    attr *named_levels_;
    qj_mutex *lock_;
    int32_t effective_level_;
    int32_t general_level_;
    int32_t module_levels_[kModules];
    int32_t last_module_;
    LogFile log_;
    LogFile debug_;
    TraceCache cache_;
    int32_t cache_level_;
    uint64_t cache_size_;
    uint32_t redirect_std_;
    uint32_t copy_stderr_;
    char *debug_id_;
    uint32_t error_flags_;
    uint32_t message_flags_;
    bool snap_level_given_;
    bool general_level_given_;
    uint64_t counter_;
    uint64_t owner_;
};

int SNVDebugCacheBegin();
int SNVDebugCacheEnd();

// The debug-line sequence: level L for module M from this call site.
#define SNV_DEBUG(L, M, ...)                                                \
    do {                                                                    \
        SNVLogger *snv_l_ = logger;                                         \
        if (snv_l_ && snv_l_->okToLog((L), (M)) && snv_l_->AcquireLock()) { \
            snv_l_->setCallSite((L), __FILE__, __LINE__);                   \
            snv_l_->debug((M), __VA_ARGS__);                                \
        }                                                                   \
    } while (0)

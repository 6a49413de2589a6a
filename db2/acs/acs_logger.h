// The ACS debug logger: one process-wide ILogger (g_Logger), whose only
// implementation TQVLogger writes through the module logger into one debug
// log file.
//
// State: g_Logger is none until create_logger and again after close_logger;
// a TQVLogger's module logger is none until create and after closeLogger.
// Without a logger every call here does nothing and never fails. No lock:
// DB2 makes one ACS call at a time.
#pragma once

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

class ILogger {
public:
    virtual ~ILogger() = default;
    // An error record (the message layer's) or none.
    virtual errinfo *create(char *path, int level, int passThrough) = 0;
    virtual void functionEnter(const char *name) = 0;
    virtual void functionExit(const char *name) = 0;
    // The text is written as it is, never read as a format.
    virtual void logMessage(const char *text, int level) = 0;
    virtual void logErrorInfo(errinfo *err) = 0;
    virtual tqv_logger_t getTQVLogger() { return nullptr; }
    virtual void closeLogger() = 0;
};

class TQVLogger : public ILogger {
public:
    ~TQVLogger() override;
    errinfo *create(char *path, int level, int passThrough) override;
    void functionEnter(const char *name) override;
    void functionExit(const char *name) override;
    void logMessage(const char *text, int level) override;
    void logErrorInfo(errinfo *err) override;
    tqv_logger_t getTQVLogger() override { return m_logger; }
    void closeLogger() override;

private:
    tqv_logger_t m_logger = nullptr;
};

typedef int kxdb2LoggerType_s;

class LoggerFactory {
public:
    explicit LoggerFactory(kxdb2LoggerType_s type) : m_type(type) {}
    virtual ~LoggerFactory() = default;
    void setLoggerType(kxdb2LoggerType_s type) { m_type = type; }
    kxdb2LoggerType_s getLoggerType() const { return m_type; }
    // A new TQVLogger whatever the type; the caller owns it.
    ILogger *createLoggerInstace();

private:
    kxdb2LoggerType_s m_type;
};

extern ILogger *g_Logger;

extern "C" {
// Makes g_Logger and its log file (mode 0644, created when missing). An
// error record of the message layer's ring on failure (68307, 125469).
errinfo *create_logger(int loggerType, char *path, int level, int passThrough);
void enter_function(const char *name);
void exit_function(const char *name);
void log_mesg(const char *text, int level);
void log_errinfo(errinfo *err);
// The module logger of g_Logger, none without one; not the caller's.
tqv_logger_t get_logger();
// Closes the log file and destroys g_Logger.
void close_logger();
}

// Formats into a message of at most 12 KiB and logs it at the level.
void log_fmt(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Entry and exit lines of one scope under its trace name.
class AcsTrace {
public:
    explicit AcsTrace(const char *name) : m_name(name) { enter_function(name); }
    ~AcsTrace() { exit_function(m_name); }
    AcsTrace(const AcsTrace &) = delete;
    AcsTrace &operator=(const AcsTrace &) = delete;

private:
    const char *m_name;
};

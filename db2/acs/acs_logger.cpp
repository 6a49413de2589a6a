// The ACS debug logger over the module logger, and its C entry points.
#include "db2/acs/acs_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"

// Holds the one process-wide logger and forwards the C calls to it. create_logger drops the old
// instance, settles the log file's name and has the new instance open its module logger;
// close_logger undoes this. The tracing calls test g_Logger and their argument first and do
// nothing when either is missing.
ILogger *g_Logger = nullptr;

TQVLogger::~TQVLogger()
{
    closeLogger();
}

errinfo *TQVLogger::create(char *path, int level, int passThrough)
{
    uint32_t flags = TQV_LOG_TIME | TQV_LOG_PID | TQV_LOG_ENTRY_EXIT | TQV_LOG_EXIT_ERROR |
                     TQV_LOG_NEWLINE;
    if (passThrough) {
        liblvars_set_debug(level);
        flags |= TQV_LOG_DEBUG_FILE;
    }
    // create may be called again on the same object; the former module logger would leak without
    // this.
    closeLogger();
    m_logger = tqv_logger_create(path, flags, level);
    if (!m_logger)
        return msg_create(125469, 53000, "Unable to create the debug logging handle.\n");
    return nullptr;
}

void TQVLogger::functionEnter(const char *name)
{
    tqv_logger_entry_msg(m_logger, name);
}

void TQVLogger::functionExit(const char *name)
{
    tqv_logger_exit_msg(m_logger, name, nullptr);
}

void TQVLogger::logMessage(const char *text, int level)
{
    if (m_logger)
        tqv_logger_msg_level(m_logger, level, "%s", text);
}

void TQVLogger::logErrorInfo(errinfo *err)
{
    tqv_logger_errinfo_msg(m_logger, err);
}

void TQVLogger::closeLogger()
{
    if (m_logger)
        tqv_logger_destroy(m_logger);
    m_logger = nullptr;
}

ILogger *LoggerFactory::createLoggerInstace()
{
    return new TQVLogger();
}

extern "C" errinfo *create_logger(int loggerType, char *path, int level, int passThrough)
{
    // A second call replaces the logger, so the old one is closed and destroyed before g_Logger is
    // overwritten.
    close_logger();
    LoggerFactory factory(loggerType);
    g_Logger = factory.createLoggerInstace();
    if (!g_Logger)
        return msg_create(68307, 53000, "ERROR: Can't create logger instance.");
    // A null path goes to create as it is; there is no file to prepare.
    if (!path)
        return g_Logger->create(path, level, passThrough);
    // The log lies in the shared logs directory under a name anybody can
    // guess: made or taken only as this user's own (its mode set through the
    // file), and a name another user took first costs only the name.
    std::string made;
    int fd = -1;
    if (qj_shared_open_beside(path, O_WRONLY | O_APPEND, 0644, QJ_SHARED_SET_MODE, &fd, &made) != 0)
        return g_Logger->create(path, level, passThrough);
    // Only the name settled on is needed from here, since create takes a path and not a
    // descriptor.
    close(fd);
    // create wants a writable, terminated char array; chosen has to live until it returns.
    std::vector<char> chosen(made.begin(), made.end());
    chosen.push_back('\0');
    return g_Logger->create(chosen.data(), level, passThrough);
}

extern "C" void enter_function(const char *name)
{
    if (g_Logger && name)
        g_Logger->functionEnter(name);
}

extern "C" void exit_function(const char *name)
{
    if (g_Logger && name)
        g_Logger->functionExit(name);
}

extern "C" void log_mesg(const char *text, int level)
{
    if (g_Logger && text)
        g_Logger->logMessage(text, level);
}

extern "C" void log_errinfo(errinfo *err)
{
    if (g_Logger && err)
        g_Logger->logErrorInfo(err);
}

extern "C" tqv_logger_t get_logger()
{
    return g_Logger ? g_Logger->getTQVLogger() : nullptr;
}

extern "C" void close_logger()
{
    if (!g_Logger)
        return;
    g_Logger->closeLogger();
    delete g_Logger;
    g_Logger = nullptr;
}

void log_fmt(int level, const char *format, ...)
{
    if (!g_Logger)
        return;
    // vsnprintf cuts the text at 12287 characters plus the terminator, so a longer message loses
    // its end.
    std::vector<char> text(12288);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text.data(), text.size(), format, ap);
    va_end(ap);
    g_Logger->logMessage(text.data(), level);
}

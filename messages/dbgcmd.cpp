// Debug command file. Everything here runs inside a signal handler: no
// allocation, no buffered streams, only open, read, write, close, unlink and
// text operations on fixed buffers.
#include "messages/dbgcmd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/core/qjinit.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

int32_t FlushDnsCache = 0;
int32_t PrintDnsCache = 0;
int32_t PrintInactiveClientsCache = 0;
int32_t LogDnsThreshold = 0;
int32_t PrintDevInfo = 0;
int32_t PrintQvrAuthInfo = 0;
int32_t JukeboxThrottle = 0;
int32_t PatchDebug = 0;
int32_t PrintDeviceSelection = 0;
int32_t JobsdbFullPurge = 0;
int32_t DriveStealExclusion = 30;

namespace {

constexpr size_t ITOA_SIZE = 14;
constexpr size_t PREAMBLE_SIZE = 1024;
constexpr size_t CHANGE_SIZE = 512;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII comparison without regard to case; the locale's tables are not
// touched inside the handler.
bool same_key(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
}

void write_fd2(const char *text, size_t n)
{
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

int digit_value(char c, int base)
{
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    return d < base ? d : -1;
}

// The value text is not written back: the command file may hold what
// another user must not read, and its bytes may be terminal controls.
void report_invalid(const char *key)
{
    char line[CHANGE_SIZE];
    line[0] = '\0';
    qj_strlcat(line, " is an invalid value for ", sizeof line);
    qj_strlcat(line, key, sizeof line - 1);
    qj_strlcat(line, "\n", sizeof line);
    write_fd2(line, strlen(line));
}

// Only a regular file of root or of the effective user that nobody else can
// write, and that is not a second name of another file, gives commands.
bool trusted_file(int fd)
{
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    if (sb.st_uid != 0 && sb.st_uid != geteuid())
        return false;
    if (sb.st_mode & (S_IWGRP | S_IWOTH))
        return false;
    return sb.st_nlink == 1;
}

}  // namespace

char *dbgcmd_itoa(int32_t value, char *buffer)
{
    char *p = buffer + ITOA_SIZE - 1;
    *p = '\0';
    if (value == 0) {
        *--p = '0';
        return p;
    }
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    while (mag != 0) {
        *--p = static_cast<char>('0' + mag % 10);
        mag /= 10;
    }
    if (value < 0)
        *--p = '-';
    return p;
}

int dbgcmd_strtol(const char *text, int32_t *value)
{
    if (!text)
        return 0;
    const char *p = text;
    while (is_space(*p))
        ++p;
    int base = 10;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'b' || p[1] == 'o')) {
        base = p[1] == 'x' ? 16 : (p[1] == 'b' ? 2 : 8);
        p += 2;
    }
    uint32_t acc = 0;
    int digits = 0;
    for (int d; (d = digit_value(*p, base)) >= 0; ++p, ++digits)
        acc = acc * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    if (digits == 0)
        return 0;
    if (negative)
        acc = 0u - acc;
    if (value)
        *value = static_cast<int32_t>(acc);
    return 1;
}

int dbgcmd_trace_list(char *text, uint32_t *mask)
{
    if (!text || !*text)
        return 0;
    uint32_t bits = 0;
    char *piece = text;
    for (;;) {
        char *comma = strchr(piece, ',');
        if (comma)
            *comma = '\0';
        int32_t n = 0;
        int ok = dbgcmd_strtol(piece, &n);
        if (comma)
            *comma = ',';
        if (!ok)
            return 0;
        if (n > 0)
            bits |= 1u << ((n - 1) % 32);
        if (!comma)
            break;
        piece = comma + 1;
    }
    if (mask)
        *mask = bits;
    return 1;
}

void dbgcmd_report_change(const char *label, int32_t old_value, int32_t new_value)
{
    char line[PREAMBLE_SIZE];
    msg_get_static_preamble(line, sizeof line);
    char text[CHANGE_SIZE];
    char num[ITOA_SIZE];
    text[0] = '\0';
    qj_strlcat(text, " Changing ", sizeof text);
    qj_strlcat(text, label, sizeof text);
    qj_strlcat(text, " from ", sizeof text);
    qj_strlcat(text, dbgcmd_itoa(old_value, num), sizeof text);
    qj_strlcat(text, " to ", sizeof text);
    qj_strlcat(text, dbgcmd_itoa(new_value, num), sizeof text);
    qj_strlcat(line, " ", sizeof line);
    qj_strlcat(line, dbgcmd_itoa(static_cast<int32_t>(strlen(text)) - 1, num), sizeof line);
    qj_strlcat(line, text, sizeof line);
    qj_strlcat(line, " 0\n", sizeof line);
    write_fd2(line, strlen(line));
}

namespace {

void apply_key(const char *key, int32_t v, uint32_t mask)
{
    struct flag_key {
        const char *key;
        const char *label;
        int32_t *flag;
    };
    // Keys that only raise their switch to 1.
    static const flag_key raise_to_one[] = {
        {"PrintDevInfo", "PrintDevInfo", &PrintDevInfo},
        {"PrintQvrAuthInfo", "PrintQvrAuthInfo", &PrintQvrAuthInfo},
        {"FlushDnsCache", "FlushDnsCache", &FlushDnsCache},
        {"PrintDnsCache", "PrintDnsCache", &PrintDnsCache},
        {"PrintInactiveClients", "PrintInactiveClientsCache", &PrintInactiveClientsCache},
        {"JobsdbFullPurge", "JobsdbFullPurge", &JobsdbFullPurge},
    };
    if (same_key(key, "Debug")) {
        dbgcmd_report_change("Debug level", Debug, v);
        Debug = v > DBGCMD_MAX_DEBUG ? DBGCMD_MAX_DEBUG : v;
    } else if (same_key(key, "Trace")) {
        dbgcmd_report_change("Trace level", static_cast<int32_t>(QjTrace),
                             static_cast<int32_t>(mask));
        QjTrace = mask;
    } else if (same_key(key, "Vflag")) {
        dbgcmd_report_change("Vflag level", Vflag, v);
        Vflag = v;
    } else if (same_key(key, "MsgID")) {
        dbgcmd_report_change("msgID print state", MsgForceId, v);
        MsgForceId = v != 0 ? 1 : 0;
    } else if (same_key(key, "LogDnsThreshold")) {
        int32_t old = LogDnsThreshold;
        LogDnsThreshold = v == 0 ? 0 : (v < 5 ? 5 : v);
        dbgcmd_report_change("LogDnsThreshold", old, LogDnsThreshold);
    } else if (same_key(key, "JukeboxThrottle")) {
        dbgcmd_report_change("Jukebox Throttle", JukeboxThrottle, v);
        JukeboxThrottle = v < 0 ? 0 : v;
    } else if (same_key(key, "DriveStealExclusion")) {
        dbgcmd_report_change("Drive Steal Exclusion", DriveStealExclusion, v);
        DriveStealExclusion = v < 0 ? 30 : v;
    } else if (same_key(key, "PatchDebug")) {
        dbgcmd_report_change("Patch Debug", PatchDebug, v);
        PatchDebug = v;
    } else if (same_key(key, "PrintDeviceSelection")) {
        dbgcmd_report_change("Print Device Selection", PrintDeviceSelection,
                             PrintDeviceSelection ^ 1);
        PrintDeviceSelection ^= 1;
    } else {
        for (const flag_key &f : raise_to_one) {
            if (same_key(key, f.key)) {
                dbgcmd_report_change(f.label, *f.flag, 1);
                *f.flag = 1;
                return;
            }
        }
    }
}

}  // namespace

void ondbgintr_apply(char *command)
{
    if (!command)
        return;
    char *p = command;
    while (is_blank(*p))
        ++p;
    char *key = p;
    while (is_letter(*p))
        ++p;
    if (*p == '\0') {
        apply_key(key, 0, 0);
        return;
    }
    while (is_blank(*p))
        *p++ = '\0';
    if (*p == '\0') {
        apply_key(key, 0, 0);
        return;
    }
    if (*p != '=')
        return;
    *p++ = '\0';
    while (is_blank(*p))
        ++p;
    int32_t value = 0;
    uint32_t mask = 0;
    bool valid = *p != '\0' &&
                 (same_key(key, "Trace") ? dbgcmd_trace_list(p, &mask) : dbgcmd_strtol(p, &value));
    if (!valid) {
        report_invalid(key);
        return;
    }
    apply_key(key, value, mask);
}

void ondbgintr(int signal)
{
    if (signal != SIGUSR2)
        return;
    int saved_errno = errno;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old);

    // A link put in the file's place is never followed, and a FIFO never
    // blocks the handler.
    int fd = Dbgcmdpath[0] ? open(Dbgcmdpath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0) {
        if (trusted_file(fd)) {
            char buf[DBGCMD_READ_MAX + 1];
            ssize_t n;
            do {
                n = read(fd, buf, DBGCMD_READ_MAX);
            } while (n < 0 && errno == EINTR);
            if (n > 0) {
                buf[n - 1] = '\0';
                ondbgintr_apply(buf);
            }
            close(fd);
            unlink(Dbgcmdpath);
        } else {
            close(fd);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved_errno;
}

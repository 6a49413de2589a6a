// The standard logger of the shim and the connector and their install paths.
#include "db2/shim/krix_std_logger.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"

namespace {

char *copy_out(const std::string &text, char *buf, size_t size)
{
    if (size == 0)
        return buf;
    snprintf(buf, size, "%s", text.c_str());
    return buf;
}

std::string install_root()
{
    const std::string link = qj_syspath("/usr/lib/qvr");
    struct stat sb;
    char target[4096];
    if (lstat(link.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string rest(target, static_cast<size_t>(n));
            size_t first = rest.rfind('/');
            if (first != std::string::npos) {
                rest.resize(first);
                size_t second = rest.rfind('/');
                if (second != std::string::npos) {
                    rest.resize(second);
                    return rest;
                }
            }
        }
    }
    return qj_syspath("/usr");
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "KEY", blanks, "=", blanks, a digit: the number; else -1.
long level_after_key(const char *at, const char *key)
{
    size_t n = strlen(key);
    if (strncmp(at, key, n) != 0)
        return -1;
    at += n;
    while (is_blank(*at))
        ++at;
    if (*at != '=')
        return -1;
    ++at;
    while (is_blank(*at))
        ++at;
    if (!isdigit(static_cast<unsigned char>(*at)))
        return -1;
    return strtol(at, nullptr, 10);
}

void write_line(krix_std_logger *logger, const char *format, va_list args)
{
    if (!logger->file) {
        // The logs directory is shared: a name planted there is refused and
        // costs only the name (the log is made beside it), and the mode is
        // set through the file opened.
        std::string made;
        FILE *f = qj_shared_fopen_beside(logger->path, "a", 0644, QJ_SHARED_SET_MODE, &made);
        if (!f)
            return;
        snprintf(logger->path, sizeof logger->path, "%s", made.c_str());
        logger->file = f;
    }
    FILE *f = static_cast<FILE *>(logger->file);
    fprintf(f, "(tid = %ld) ", static_cast<long>(syscall(SYS_gettid)));
    const int64_t us = qj_time_us();
    struct tm tm;
    if (qj_localtime_r(static_cast<time_t>(us / 1000000), &tm)) {
        char stamp[64];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        fprintf(f, "(%s.%.6lu) ", stamp, static_cast<unsigned long>(us % 1000000));
    }
    vfprintf(f, format, args);
    fputc('\n', f);
    fflush(f);
}

}  // namespace

int krix_std_logger_create(const char *name, krix_std_logger **out)
{
    *out = nullptr;
    struct tm tm;
    if (!qj_localtime_r(qj_time(nullptr), &tm))
        return -1;
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y_%m_%d.%H_%M_%S", &tm);
    const qj_shared_path logs = get_log_path();
    auto *logger = static_cast<krix_std_logger *>(calloc(1, sizeof(krix_std_logger)));
    if (!logger)
        return -1;
    int n = snprintf(logger->path, sizeof logger->path, "%s/%s_std_%s.%d.log", logs.shown(), name,
                     stamp, static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof logger->path) {
        free(logger);
        return -1;
    }
    *out = logger;
    return 0;
}

void krix_std_logger_destroy(krix_std_logger *logger)
{
    if (!logger)
        return;
    if (FILE *f = static_cast<FILE *>(logger->file)) {
        // Only the file this logger wrote goes, never what now holds its name.
        if (logger->level == 0 && !logger->error)
            qj_shared_unlink(logger->path, fileno(f));
        fclose(f);
    }
    free(logger);
}

void krix_std_logger_set_level(krix_std_logger *logger, int32_t level)
{
    if (logger && level >= 0)
        logger->level = level > 9 ? 9 : level;
}

int32_t krix_std_logger_level(const krix_std_logger *logger)
{
    return logger ? logger->level : 0;
}

void krix_std_logger_set_level_from_cfg(krix_std_logger *logger, const char *path)
{
    if (!logger || !path)
        return;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    std::string line;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            if (line.size() < (1u << 20))
                line.push_back(static_cast<char>(c));
        const char *at = line.c_str();
        while (is_blank(*at))
            ++at;
        if (*at == '#')
            continue;
        long level = level_after_key(at, "QVR_DEBUG_LEVEL");
        if (level < 0)
            level = level_after_key(at, "DEBUG_LEVEL");
        if (level >= 0) {
            logger->level = static_cast<int32_t>(level);
            break;
        }
    }
    fclose(f);
}

void krix_std_logger_set_level_from_mem(krix_std_logger *logger, const void *data, size_t size)
{
    if (!logger || !data)
        return;
    static const char key[] = "QVR_DEBUG_LEVEL";
    const size_t n = sizeof key - 1;
    const char *bytes = static_cast<const char *>(data);
    for (size_t i = 0; i + n <= size; ++i) {
        if (memcmp(bytes + i, key, n) != 0)
            continue;
        size_t at = i + n;
        while (at < size && !isalnum(static_cast<unsigned char>(bytes[at])))
            ++at;
        if (at >= size || !isdigit(static_cast<unsigned char>(bytes[at])))
            return;
        long level = 0;
        while (at < size && isdigit(static_cast<unsigned char>(bytes[at])) && level < 100000)
            level = level * 10 + (bytes[at++] - '0');
        logger->level = static_cast<int32_t>(level);
        return;
    }
}

void krix_std_logger_msg_level(krix_std_logger *logger, int32_t level, const char *format, ...)
{
    if (!logger)
        return;
    if (logger->level > 6)
        logger->level = 9;
    if (level > logger->level && !logger->error)
        return;
    va_list args;
    va_start(args, format);
    write_line(logger, format, args);
    va_end(args);
}

void krix_std_logger_entry(krix_std_logger *logger, const char *name)
{
    krix_std_logger_msg_level(logger, 9, "%s: Entering.", name);
}

void krix_std_logger_exit_int32(krix_std_logger *logger, const char *name, int32_t value)
{
    krix_std_logger_msg_level(logger, 9, "%s: Existing with: %d.", name, value);
}

void krix_std_logger_exit_int32_err(krix_std_logger *logger, const char *name, int32_t value)
{
    if (logger && value != 0)
        logger->error = true;
    krix_std_logger_msg_level(logger, 9, "%s: Existing with: %d.", name, value);
}

void krix_std_logger_exit_pointer(krix_std_logger *logger, const char *name, const void *pointer)
{
    krix_std_logger_msg_level(logger, 9, "%s: Existing with: 0x%p.", name, pointer);
}

void krix_std_logger_exit_void(krix_std_logger *logger, const char *name)
{
    krix_std_logger_msg_level(logger, 9, "%s: Existing.", name);
}

void krix_std_logger_null_pointer(krix_std_logger *logger, const char *parameter)
{
    if (!logger)
        return;
    logger->error = true;
    krix_std_logger_msg_level(logger, 1, "The parameter '%s' is NULL.", parameter);
}

void krix_std_logger_std_err(krix_std_logger *logger, const char *function, int error)
{
    if (!logger || error == 0)
        return;
    logger->error = true;
    char text[256];
    const char *said = strerror_r(error, text, sizeof text);
    krix_std_logger_msg_level(logger, 1, "The function '%s' returned error '%d': %s.", function,
                              error, said);
}

void krix_std_logger_dl_err(krix_std_logger *logger, const char *function, int failed)
{
    if (!logger || failed == 0)
        return;
    logger->error = true;
    const char *said = dlerror();
    krix_std_logger_msg_level(logger, 1, "The function '%s' encountered error: %s.", function,
                              said ? said : "");
}

int thread_sleep(int32_t milliseconds)
{
    if (milliseconds < 0)
        return EINVAL;
    qj_sleep_ms(milliseconds);
    return 0;
}

char *get_install_root(char *buf, size_t size)
{
    return copy_out(install_root(), buf, size);
}

char *get_library_install_path(char *buf, size_t size)
{
    return copy_out(install_root() + "/lib", buf, size);
}

char *get_binary_install_path(char *buf, size_t size)
{
    return copy_out(install_root() + "/sbin", buf, size);
}

qj_shared_path get_log_path()
{
    return qj_shared_path(qj_syspath("/qvr/apps/logs"));
}

qj_shared_path get_tmp_path()
{
    return qj_shared_path(qj_syspath("/qvr/apps/tmp"));
}

char *get_db2_backup_library_name(char *buf, size_t size)
{
    return copy_out("libkrixdb2", buf, size);
}

char *get_db2_vendor_lib_pathname(char *buf, size_t size)
{
    return copy_out(install_root() + "/lib/libkrixdb2core.so", buf, size);
}

char *get_db2_acs_lib_pathname(char *buf, size_t size)
{
    return get_db2_vendor_lib_pathname(buf, size);
}

char *get_db2cn_name(char *buf, size_t size)
{
    return copy_out("krixdb2conn", buf, size);
}

char *get_db2cn_pathname(char *buf, size_t size)
{
    return copy_out(install_root() + "/sbin/krixdb2conn", buf, size);
}

// Console input and output by descriptor: text for a user is converted to the
// locale's encoding on the way out and back to UTF-8 on the way in; text for
// a machine (logs, pipes to a parent program) stays UTF-8.
#include "liblocal/text/qjprint.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <pthread.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/core/qjvarp.h"
#include "messages/codeset.h"
#include "messages/debug.h"
#include "messages/msgformat.h"

int32_t Mast_flag = 0;

namespace {

using uchar = unsigned char;

// The descriptors excepted from the default treatment. The array grows as
// descriptors are declared; it starts with room for QJ_EXCEPTED_FD_MAX.
struct Registry {
    int *fds;
    int count;
    int capacity;
    int32_t write_switch;
    qj_mutex *mutex;
};
int g_reg_initial[QJ_EXCEPTED_FD_MAX];
Registry g_reg = {g_reg_initial, 0, QJ_EXCEPTED_FD_MAX, 0, nullptr};

// Room for one more descriptor; false when memory ran out. The lock is held.
bool grow_locked()
{
    if (g_reg.count < g_reg.capacity)
        return true;
    if (g_reg.capacity > (1 << 20))
        return false;
    const int bigger = g_reg.capacity * 2;
    int *fds = static_cast<int *>(malloc(static_cast<size_t>(bigger) * sizeof(int)));
    if (fds == nullptr)
        return false;
    memcpy(fds, g_reg.fds, static_cast<size_t>(g_reg.count) * sizeof(int));
    if (g_reg.fds != g_reg_initial)
        free(g_reg.fds);
    g_reg.fds = fds;
    g_reg.capacity = bigger;
    return true;
}
qj_once g_reg_once = QJ_ONCE_INIT;
// Used only when the registry's own mutex cannot be created.
pthread_mutex_t g_reg_fallback = PTHREAD_MUTEX_INITIALIZER;

void registry_atexit()
{
    if (g_reg.mutex != nullptr) {
        qj_mutex_destroy(g_reg.mutex);
        g_reg.mutex = nullptr;
    }
    qj_once_reset(&g_reg_once);
}

void registry_init()
{
    g_reg.mutex = qj_mutex_new();
    qj_atexit(registry_atexit);
}

qj_guard registry_lock()
{
    qj_once(&g_reg_once, registry_init);
    if (g_reg.mutex != nullptr)
        return qj_guard(g_reg.mutex);
    return qj_guard(&g_reg_fallback);
}

int find_locked(int fd)
{
    for (int i = 0; i < g_reg.count; ++i)
        if (g_reg.fds[i] == fd)
            return i;
    return -1;
}

void remove_locked(int fd)
{
    int i = find_locked(fd);
    if (i < 0)
        return;
    memmove(&g_reg.fds[i], &g_reg.fds[i + 1],
            static_cast<size_t>(g_reg.count - i - 1) * sizeof g_reg.fds[0]);
    --g_reg.count;
}

// True when text for the locale needs no conversion at all.
bool locale_is_utf8()
{
    iconv_t cd = get_ansi_codeset();
    return cd == nullptr || cd == reinterpret_cast<iconv_t>(-1) || Needs_conversion == 0;
}

// Writes UTF-8 text to fp in the locale's encoding, in pieces that end at a
// character boundary so no character is split between two conversions.
// Returns the sum of the writes' results, or -1 when a write fails.
int put_converted(const char *text, FILE *fp)
{
    char out[QJ_PUTS_PIECE];
    int total = 0;
    while (*text != 0) {
        size_t len = 0, used = 0;
        const int r = qj_utf8s_to_mbs_part(out, text, sizeof out, &len, &used);
        if (len > 0) {
            const int w = fputs(out, fp);
            if (w < 0)
                return -1;
            total += w;
        }
        text += used;
        if (r == QJERR_EINVAL || r == QJERR_ENOMEM || used == 0) {
            // A broken escape (or no converter lock): the byte goes out as it
            // is, like any other byte that starts no valid sequence.
            if (*text == 0)
                break;
            if (fputc(static_cast<uchar>(*text), fp) == EOF)
                return -1;
            ++text;
        }
    }
    return total;
}

// Length of what a format gives, when the platform's bounded formatting
// cannot tell (some platforms answer -1 for a short buffer).
int measure_vsnprintf(const char *format, va_list ap)
{
    constexpr size_t kScratch = 32768;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratch]);
    if (!scratch)
        return -1;
    return vsnprintf(scratch.get(), kScratch, format, ap);
}

}  // namespace

// Registry ---------------------------------------------------------------

void excepted_fd_add(int fd)
{
    bool full = false;
    {
        qj_guard lock = registry_lock();
        if (find_locked(fd) >= 0)
            return;
        if (grow_locked())
            g_reg.fds[g_reg.count++] = fd;
        else
            full = true;
    }
    if (full && qj_debug_on(1))
        debugprintf_with_level(
            1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n",
            "liblocal/qjprint", 152, "Failed to add new Excepted File Descriptor.");
}

int excepted_fd_find(int fd)
{
    qj_guard lock = registry_lock();
    return find_locked(fd) >= 0 ? 1 : 0;
}

void excepted_fd_remove(int fd)
{
    qj_guard lock = registry_lock();
    remove_locked(fd);
}

// Declaring descriptors ---------------------------------------------------

void user_fd(int fd)
{
    if (Mast_flag != 0)
        excepted_fd_add(fd);
    else
        excepted_fd_remove(fd);
}

void utf8_fd(int fd)
{
    if (Mast_flag != 0)
        excepted_fd_remove(fd);
    else
        excepted_fd_add(fd);
}

void user_fp(FILE *fp)
{
    if (fp != nullptr)
        user_fd(fileno(fp));
}

void utf8_fp(FILE *fp)
{
    if (fp != nullptr)
        utf8_fd(fileno(fp));
}

int is_user_fd(int fd)
{
    return (Mast_flag == 0) == (excepted_fd_find(fd) == 0) ? 1 : 0;
}

int is_user_fp(FILE *fp)
{
    return fp == nullptr ? 0 : is_user_fd(fileno(fp));
}

int32_t *printby_utf8()
{
    if (getenv("QVR_CATCH_CHILD_STDOUT") != nullptr)
        ++Mast_flag;
    else
        Mast_flag = 0;
    return &Mast_flag;
}

int32_t UseWrite(int32_t value)
{
    const int32_t previous = g_reg.write_switch;
    g_reg.write_switch = value;
    return previous;
}

// Output -------------------------------------------------------------------

namespace {

// Whether text for fp goes through the message formatter (the rendered log
// and the user's streams) rather than the C library's.
bool through_i18n(FILE *fp)
{
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    const bool rendered = p != nullptr && p->rendered_log != nullptr && fp == p->rendered_log;
    return rendered || is_user_fp(fp);
}

// Appends the message formatter's text in the locale's encoding; its length,
// or 0 when it made nothing.
int append_i18n(std::string &out, const char *format, va_list ap)
{
    char *text = nullptr;
    va_list args;
    va_copy(args, ap);
    const int n = i18n_vsprintf(nullptr, &text, format, args);
    va_end(args);
    if (n <= 0 || text == nullptr) {
        free(text);
        return 0;
    }
    const size_t at = out.size();
    if (locale_is_utf8()) {
        out.append(text);
    } else {
        // A locale character may take more bytes than its UTF-8 form.
        const size_t size = static_cast<size_t>(n) * MB_CUR_MAX + 1;
        char *converted = static_cast<char *>(malloc(size));
        if (converted != nullptr)
            qj_utf8s_to_mbs(converted, text, size, nullptr);
        out.append(converted != nullptr ? converted : text);
        free(converted);
    }
    free(text);
    return static_cast<int>(out.size() - at);
}

}  // namespace

int qj_vfprintf(FILE *fp, const char *format, va_list ap)
{
    if (fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (format == nullptr)
        return 0;
    if (!through_i18n(fp))
        return vfprintf(fp, format, ap);
    std::string text;
    if (append_i18n(text, format, ap) == 0)
        return 0;
    return fprintf(fp, "%s", text.c_str());
}

int qj_vformat_for(FILE *fp, std::string &out, const char *format, va_list ap)
{
    if (fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (format == nullptr)
        return 0;
    if (through_i18n(fp))
        return append_i18n(out, format, ap);
    char small[512];
    va_list args;
    va_copy(args, ap);
    const int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return n;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    va_copy(args, ap);
    vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    out.resize(at + static_cast<size_t>(n));
    return n;
}

int qj_fprintf(FILE *fp, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = qj_vfprintf(fp, format, ap);
    va_end(ap);
    return n;
}

int qj_vprintf(const char *format, va_list ap)
{
    return qj_vfprintf(stdout, format, ap);
}

int qj_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = qj_vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}

int qj_fputs(const char *text, FILE *fp)
{
    if (text == nullptr)
        return -1;
    if (fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!is_user_fp(fp))
        return fputs(text, fp);
    return put_converted(text, fp);
}

int qj_puts(const char *text)
{
    if (text == nullptr)
        return -1;
    if (!is_user_fp(stdout))
        return puts(text);
    const int a = put_converted(text, stdout);
    if (a < 0)
        return -1;
    const int b = fputs("\n", stdout);
    if (b < 0)
        return -1;
    return a + b;
}

int ansi_fputs(const char *text, FILE *fp)
{
    if (text == nullptr || fp == nullptr)
        return -1;
    return fputs(text, fp);
}

// Input --------------------------------------------------------------------

char *qj_fgets(char *buffer, int size, FILE *fp)
{
    if (buffer == nullptr || size <= 0 || fp == nullptr)
        return nullptr;
    if (!is_user_fp(fp))
        return fgets(buffer, size, fp);
    std::unique_ptr<char, decltype(&free)> raw(static_cast<char *>(
                                                   malloc(static_cast<size_t>(size))),
                                               &free);
    if (!raw)
        return nullptr;
    if (fgets(raw.get(), size, fp) == nullptr)
        return nullptr;
    const size_t rawlen = strlen(raw.get());
    size_t len = 0, used = 0;
    qj_mbs_to_utf8s_part(buffer, raw.get(), rawlen, static_cast<size_t>(size), &len, &used);
    if (rawlen == 0)
        used = 0;
    // What did not fit is read again by the next call, starting where the
    // conversion stopped.
    for (size_t i = rawlen; i > used; --i)
        ungetc(static_cast<uchar>(raw.get()[i - 1]), fp);
    if (used == 0 && rawlen > 0) {
        errno = ENOBUFS;  // not even one character fits the buffer
        return nullptr;
    }
    return buffer;
}

char *qj_fgetmbts(char *buffer, int size, FILE *fp)
{
    if (buffer == nullptr || size <= 0 || fp == nullptr)
        return nullptr;
    std::unique_ptr<char, decltype(&free)> raw(static_cast<char *>(
                                                   malloc(static_cast<size_t>(size))),
                                               &free);
    if (!raw)
        return nullptr;
    if (fgets(raw.get(), size, fp) == nullptr)
        return nullptr;
    const int r = is_user_fp(fp)
                      ? qj_mbs_to_mbts(buffer, raw.get(), static_cast<size_t>(size), nullptr)
                      : qj_ensure_path_encoding(buffer, raw.get(), static_cast<size_t>(size),
                                                nullptr);
    return r == 0 ? buffer : nullptr;
}

// Formatting wrappers --------------------------------------------------------

int qj_vsprintf(char *buffer, const char *format, va_list ap)
{
    return vsprintf(buffer, format, ap);
}

int qj_sprintf(char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsprintf(buffer, format, ap);
    va_end(ap);
    return n;
}

int qj_vsnprintf(char *buffer, size_t size, const char *format, va_list ap)
{
    return vsnprintf(buffer, size, format, ap);
}

int qj_snprintf(char *buffer, size_t size, const char *format, ...)
{
    if (buffer == nullptr)
        size = 0;
    char scratch[1];
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(size == 0 ? scratch : buffer, size == 0 ? 1 : size, format, ap);
    if (n == -1)
        n = measure_vsnprintf(format, again);
    va_end(again);
    va_end(ap);
    if (n >= 0 && size > 0 && static_cast<size_t>(n) >= size)
        buffer[size - 1] = 0;
    return n;
}

int qj_swprintf(wchar_t *buffer, size_t size, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vswprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

// Display widths -------------------------------------------------------------

int utf8_ttywidth(const char *text, size_t *pos)
{
    const uchar *s = reinterpret_cast<const uchar *>(text) + *pos;
    const uchar c = s[0];
    int cols, further;
    if (c < 0xC0) {
        cols = 1, further = 0;
    } else if (c < 0xE0) {
        cols = 1, further = 1;
    } else if (c <= 0xE2) {
        cols = 1, further = 2;
    } else if (c <= 0xEE) {
        cols = 2, further = 2;
    } else if (c == 0xEF) {
        const uchar b1 = s[1];
        const uchar b2 = b1 != 0 ? s[2] : 0;
        further = 2;
        if (b1 >= 0x80 && b1 <= 0xAB)
            cols = 2;
        else if (b1 >= 0xAC && b1 <= 0xBB)
            cols = 1;
        else if (b1 == 0xBC)
            cols = 2;
        else if (b1 == 0xBD && b2 >= 0x80 && b2 <= 0x9F)
            cols = 2;
        else if (b1 == 0xBF && b2 >= 0xA0 && b2 <= 0xA7)
            cols = 2;
        else
            cols = 1;
    } else if (c <= 0xF7) {
        cols = 2, further = 3;
    } else if (c <= 0xFB) {
        cols = 2, further = 4;
    } else {
        cols = 2, further = 5;
    }
    // A character cut by the end of the text never moves past the terminator.
    int k = 0;
    while (k < further && s[k + 1] != 0)
        ++k;
    *pos += static_cast<size_t>(k);
    return cols;
}

int utf8_ttystrlen(const char *text)
{
    if (text == nullptr)
        return 0;
    const size_t len = strlen(text);
    int cols = 0;
    for (size_t pos = 0; pos < len; ++pos)
        cols += utf8_ttywidth(text, &pos);
    return cols;
}

int qj_utf8swidth(const char *text, int n)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    const size_t len = strlen(text);
    int cols = 0;
    size_t pos = 0;
    for (int count = 0; count < n && pos < len; ++count, ++pos)
        cols += utf8_ttywidth(text, &pos);
    return cols;
}

int qj_mbswidth(const char *text, int n)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    const size_t count = mbstowcs(nullptr, text, 0);
    if (count == static_cast<size_t>(-1))
        return -1;
    wchar_t *wide = static_cast<wchar_t *>(xmalloc((count + 1) * sizeof(wchar_t)));
    mbstowcs(wide, text, count + 1);
    const int w = wcswidth(wide, n < 0 ? 0 : static_cast<size_t>(n));
    free(wide);
    return w;
}

// Closing --------------------------------------------------------------------

int qj_close(int fd)
{
    if (fd <= 0)
        return 0;
    if (In_fork != 0)
        remove_locked(fd);  // one thread after fork; the mutex may be held by a parent's thread
    else
        excepted_fd_remove(fd);
    return close(fd);
}

int qj_fclose(FILE *fp)
{
    if (fp == nullptr) {
        errno = EINVAL;
        return EOF;
    }
    excepted_fd_remove(fileno(fp));
    return fclose(fp);
}

int qj_pclose(FILE *fp)
{
    if (fp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    excepted_fd_remove(fileno(fp));
    return pclose(fp);
}

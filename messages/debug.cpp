// Debug output: level-tagged lines to the process and thread debug files (or
// standard error), the untagged, diagnostic and verbose writers, the program's
// own error and information lines, and the debug files themselves.
#include "messages/debug.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/locale.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "messages/errtype.h"
#include "messages/msgformat.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

int32_t Debug = 0;
uint32_t QjTrace = 0;
int32_t Vflag = 0;

namespace {

// Process-wide and unlocked: debug output must work before, during and after
// everything else, and the files are unbuffered.
FILE *Process_debug_file = nullptr;
int32_t Process_debug_borrowed = 0;
int32_t Timestamps_dprintf = 0;
int32_t Timestamps_prefix = 0;
char Cached_progname[DEBUG_PROGNAME_SIZE];

constexpr size_t TIME_TEXT_SIZE = 620;
constexpr size_t PREFIX_TIME_SIZE = 600;
constexpr int DEBUG_CODE = 50000;

// Formats into a new growing buffer; absent when the format is malformed.
char *format_text(const char *format, va_list ap)
{
    if (!format)
        return nullptr;
    char *text = nullptr;
    i18n_vsprintf(nullptr, &text, format, ap);
    return text;
}

void write_tagged(FILE *fp, const char *stamp, const char *tag, const char *text)
{
    print_prefix(fp);
    if (stamp)
        qj_fprintf(fp, "%s %s%s", stamp, tag, text);
    else
        qj_fprintf(fp, "%s%s", tag, text);
}

// The per-thread block, or absent while it cannot be had: a debug line
// written while the block itself is being made must not ask for it again.
thread_local bool In_block_lookup = false;

liblocal_t_varp_t *thread_block()
{
    if (In_block_lookup)
        return nullptr;
    In_block_lookup = true;
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    In_block_lookup = false;
    return t;
}

FILE *thread_stream()
{
    liblocal_t_varp_t *t = thread_block();
    return t ? t->thread_debug_file : nullptr;
}

// The program prefix goes into a format: its '%' must stay literal, since the
// program name comes from the command line.
size_t copy_escaped(char *dst, size_t size, const char *src)
{
    size_t n = 0;
    for (; *src && n + 1 < size; ++src) {
        if (*src == '%') {
            if (n + 2 >= size)
                break;
            dst[n++] = '%';
        }
        dst[n++] = *src;
    }
    dst[n] = '\0';
    return n;
}

// Prefix (escaped) followed by the caller's format, in a new allocation.
char *prefixed_format(const char *format)
{
    size_t flen = strlen(format);
    size_t size = flen + 2 * DEBUG_PREFIX_SIZE;
    char *combined = static_cast<char *>(malloc(size));
    if (!combined)
        return nullptr;
    char prefix[DEBUG_PREFIX_SIZE];
    get_print_prefix(prefix, sizeof prefix);
    size_t n = copy_escaped(combined, size, prefix);
    memcpy(combined + n, format, flen + 1);
    return combined;
}

}  // namespace

#define QJ_LEVEL_FN(n)                            \
    void debugprintf_##n(const char *format, ...) \
    {                                             \
        va_list ap;                               \
        va_start(ap, format);                     \
        vdebugprintf(n, format, ap);              \
        va_end(ap);                               \
    }
QJ_LEVEL_FN(0)
QJ_LEVEL_FN(1)
QJ_LEVEL_FN(2)
QJ_LEVEL_FN(3)
QJ_LEVEL_FN(4)
QJ_LEVEL_FN(5)
QJ_LEVEL_FN(6)
QJ_LEVEL_FN(7)
QJ_LEVEL_FN(8)
QJ_LEVEL_FN(9)
QJ_LEVEL_FN(10)
QJ_LEVEL_FN(11)
QJ_LEVEL_FN(12)
#undef QJ_LEVEL_FN

void debugprintf_max(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vdebugprintf(DEBUG_MAX_LEVEL, format, ap);
    va_end(ap);
}

void debugprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vdebugprintf(-1, format, ap);
    va_end(ap);
}

void debugprintf_with_level(int32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vdebugprintf(level, format, ap);
    va_end(ap);
}

const debugprintf_fn debugprintf_lkup[DEBUG_MAX_LEVEL + 2] = {
    debugprintf_0,  debugprintf_1,  debugprintf_2,  debugprintf_3,   debugprintf_4,
    debugprintf_5,  debugprintf_6,  debugprintf_7,  debugprintf_8,   debugprintf_9,
    debugprintf_10, debugprintf_11, debugprintf_12, debugprintf_max,
};

debugprintf_fn debugprintf_get_function(int32_t level)
{
    return debugprintf_lkup[debug_lkup_index(level)];
}

void vdebugprintf(int32_t level, const char *format, va_list ap)
{
    char tag[DEBUG_TAG_SIZE] = "";
    if (level >= 0) {
        if (!Cached_progname[0] && !qj_get_progname(Cached_progname, sizeof Cached_progname))
            Cached_progname[0] = '\0';
        qj_snprintf(tag, sizeof tag, "%s-D%hhu ", Cached_progname,
                    static_cast<unsigned char>(level));
    }

    char *text = format_text(format, ap);
    if (!text)
        return;

    char stamp_buf[TIME_TEXT_SIZE];
    const char *stamp = nullptr;
    if (Timestamps_dprintf) {
        stamp = log_entry_time_usec(stamp_buf, sizeof stamp_buf);
        if (!stamp)
            stamp = "<NULL>";
    }

    FILE *pfp = Process_debug_file;
    FILE *tfp = thread_stream();
    if (pfp)
        write_tagged(pfp, stamp, tag, text);
    if (tfp)
        write_tagged(tfp, stamp, tag, text);
    if (!pfp && !tfp) {
        if (stamp)
            msg_print(0, DEBUG_CODE, MSG_STDERR, "%s %s%s", ARGDESC_STRING, stamp, ARGDESC_STRING,
                      tag, ARGDESC_STRING, text);
        else
            msg_print(0, DEBUG_CODE, MSG_STDERR, "%s%s", ARGDESC_STRING, tag, ARGDESC_STRING, text);
    }
    free(text);
}

void vdfprintf(int32_t level, const char *format, va_list ap)
{
    if (Debug < level)
        return;
    char *text = format_text(format, ap);
    if (!text)
        return;
    char prefix[DEBUG_PREFIX_SIZE];
    get_print_prefix(prefix, sizeof prefix);
    FILE *pfp = Process_debug_file;
    FILE *tfp = thread_stream();
    if (pfp)
        fprintf(pfp, "%s%s", prefix, text);
    if (tfp)
        fprintf(tfp, "%s%s", prefix, text);
    if (!pfp && !tfp) {
        print_prefix(stderr);
        msg_print(0, DEBUG_CODE, MSG_STDERR, "%s", ARGDESC_STRING, text);
    }
    free(text);
}

void dfprintf(int32_t level, const char *format, ...)
{
    if (Debug < level)
        return;
    va_list ap;
    va_start(ap, format);
    vdfprintf(level, format, ap);
    va_end(ap);
}

void qj_vdprintf(int32_t level, const char *format, va_list ap)
{
    if (Debug < level)
        return;
    char *text = format_text(format, ap);
    if (!text)
        return;
    FILE *streams[2] = {Process_debug_file, thread_stream()};
    for (FILE *fp : streams) {
        if (!fp)
            continue;
        print_prefix(fp);
        if (level == 0)
            qj_fprintf(fp, "Diagnostic: ");
        qj_fprintf(fp, "%s", text);
    }
    if (!streams[0] && !streams[1]) {
        print_prefix(stderr);
        if (level == 0)
            msg_print(0, DEBUG_CODE, MSG_STDERR, "Diagnostic: ");
        msg_print(0, DEBUG_CODE, MSG_STDERR, "%s", ARGDESC_STRING, text);
    }
    free(text);
}

void verbprint(int32_t level, const char *format, ...)
{
    const char *env = qj_getenv("QVR_STRICT_LEVEL");
    int strict = env ? atoi(env) : -1;
    if (Debug < level)
        return;
    if (level > 0 && strict != -1 && strict != level)
        return;
    va_list ap;
    va_start(ap, format);
    qj_vfprintf(stderr, format, ap);
    va_end(ap);
}

void vprinterr(const char *format, va_list ap)
{
    if (!format)
        return;
    char *combined = prefixed_format(format);
    if (!combined)
        return;
    char *text = format_text(combined, ap);
    if (text) {
        liblocal_t_varp_t *t = thread_block();
        if (t && t->accrue_enabled && !strstr(text, "notice,") && !strstr(text, "notice:") &&
            !strstr(text, "warning,") && !strstr(text, "warning:"))
            err_accrue(text);
        // A code of 5 or less is read as a bare severity: error.
        msg_print(0, 3, MSG_STDERR, "%s", ARGDESC_STRING, text);
        free(text);
    }
    free(combined);
}

void printerr(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprinterr(format, ap);
    va_end(ap);
}

void vprintinfo(const char *format, va_list ap)
{
    if (!format)
        return;
    char *combined = prefixed_format(format);
    if (!combined)
        return;
    qj_vfprintf(stdout, combined, ap);
    free(combined);
}

void printinfo(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintinfo(format, ap);
    va_end(ap);
}

// ---- debug files ---------------------------------------------------------------

void dfopen(const char *path)
{
    if (Process_debug_file)
        DPRINTF(1, "dfopen: Warning. An Outfile already exists. Simply ignore it.\n");
    if (!path || !*path) {
        DPRINTF(2, "dfopen: filename is null ... \n");
        return;
    }
    // A name this user cannot have in a shared directory costs it only the name.
    std::string made;
    FILE *fp = qj_shared_fopen_beside(path, "a", 0644, 0, &made);
    Process_debug_file = fp;
    Process_debug_borrowed = 0;
    if (!fp) {
        DPRINTF(2, "dfopen: Unable to open file %s for writing.\n", path);
        return;
    }
    setvbuf(fp, nullptr, _IONBF, 0);
    DPRINTF(2, "dfopen: Opened file %s for dprintf writing.\n", made.c_str());
}

void dfopen_at_thread_level(const char *path)
{
    if (Process_debug_file)
        DPRINTF(1, "dfopen_thread_level: DPRINTF process-level handle already exists. Continue "
                   "to create a thread-level handle.\n");
    if (!path || !*path) {
        DPRINTF(2, "dfopen_thread_level: filename is null ... \n");
        return;
    }
    liblocal_t_varp_t *t = thread_block();
    if (!t)
        return;
    if (t->thread_debug_file && !t->thread_debug_file_borrowed) {
        DPRINTF(1, "dfopen_thread_level: Close the existing handle.\n");
        dfclose_at_thread_level();
    }
    std::string made;
    FILE *fp = qj_shared_fopen_beside(path, "a", 0644, 0, &made);
    t->thread_debug_file = fp;
    t->thread_debug_file_borrowed = 0;
    if (!fp) {
        DPRINTF(2, "dfopen_thread_level: Unable to open file %s for writing.\n", path);
        return;
    }
    setvbuf(fp, nullptr, _IONBF, 0);
    DPRINTF(2, "dfopen_thread_level: Opened file %s for dprintf writing.\n", made.c_str());
}

void dfopen_use_existing_filehndl(FILE *fp)
{
    if (!fp) {
        DPRINTF(2, "dfopen_use_existing_filehndl: fhp is null ... \n");
        return;
    }
    dfclose();
    Process_debug_file = fp;
    Process_debug_borrowed = 1;
}

void dfopen_use_existing_thread_filehndl(FILE *fp)
{
    if (!fp) {
        DPRINTF(2, "dfopen_use_existing_thread_filehndl: fhp is null. \n");
        return;
    }
    liblocal_t_varp_t *t = thread_block();
    if (!t)
        return;
    dfclose_at_thread_level();
    t->thread_debug_file = fp;
    t->thread_debug_file_borrowed = 1;
}

void dfclose()
{
    FILE *fp = Process_debug_file;
    bool borrowed = Process_debug_borrowed != 0;
    // Forget the stream first so that the report below cannot reach it.
    Process_debug_file = nullptr;
    Process_debug_borrowed = 0;
    if (fp && !borrowed && qj_fclose(fp) != 0)
        DPRINTF(2, "dfclose: file stream close failed.\n");
}

void dfclose_at_thread_level()
{
    liblocal_t_varp_t *t = thread_block();
    if (!t)
        return;
    FILE *fp = t->thread_debug_file;
    bool borrowed = t->thread_debug_file_borrowed != 0;
    t->thread_debug_file = nullptr;
    t->thread_debug_file_borrowed = 0;
    if (fp && !borrowed && qj_fclose(fp) != 0)
        DPRINTF(2, "dfclose_thread_level: file stream close failed.\n");
}

FILE *dfopen_filehndl()
{
    return Process_debug_file;
}

FILE *dfopen_thread_filehndl()
{
    return thread_stream();
}

void dfopen_varp_reset()
{
    liblocal_t_varp_t *t = thread_block();
    if (!t)
        return;
    t->thread_debug_file = nullptr;
    t->thread_debug_file_borrowed = 0;
}

// ---- switches, prefix, path test ---------------------------------------------

int set_timestamps_dprintf(int flag)
{
    return Timestamps_dprintf = flag;
}
int get_timestamps_dprintf()
{
    return Timestamps_dprintf;
}
int print_timestamps(int flag)
{
    return Timestamps_prefix = flag;
}
int need_timestamps()
{
    return Timestamps_prefix;
}

char *get_print_prefix(char *buf, size_t size)
{
    if (!buf || !size)
        return buf;
    buf[0] = '\0';
    if (Timestamps_prefix) {
        char tbuf[PREFIX_TIME_SIZE];
        const char *t = log_entry_time(qj_time(nullptr), tbuf, sizeof tbuf);
        if (t) {
            qj_strlcat(buf, t, size);
            qj_strlcat(buf, " ", size);
        }
    }
    char name[DEBUG_PROGNAME_SIZE];
    if (qj_get_progname(name, sizeof name))
        qj_strlcat(buf, name, size);
    qj_strlcat(buf, ": ", size);
    return buf;
}

void print_prefix(FILE *fp)
{
    char prefix[DEBUG_PREFIX_SIZE];
    get_print_prefix(prefix, sizeof prefix);
    qj_fprintf(fp, "%s", prefix);
}

size_t preflen(const char *path, const char *prefix)
{
    if (!path || !prefix)
        return 0;
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0)
        return 0;
    if ((n == 1 && path[0] == '/') || path[n] == '/' || path[n] == '\0')
        return n;
    return 0;
}

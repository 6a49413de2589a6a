// Message posting and the program's log files.
#include "messages/msglog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/logcheck.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "messages/tee.h"

namespace {

// Installed at set-up and read by every posting thread.
std::atomic<auditlog_post_func_t> Audit_hook{nullptr};
std::atomic<msg_callback_t> Msg_callback{nullptr};

// Bounded builder of the second part of a log line. When it fills up, the
// text is cut 2 bytes before the end, where the newline goes.
struct line_buf {
    char *buf;
    size_t cap;
    size_t len = 0;
    bool full = false;

    void put(const char *s, size_t n)
    {
        if (full)
            return;
        if (len + n > cap - 2) {
            memcpy(buf + len, s, cap - 2 - len);
            len = cap - 2;
            full = true;
            return;
        }
        memcpy(buf + len, s, n);
        len += n;
    }
    void put_char(char c) { put(&c, 1); }
    void put_dec(long long v)
    {
        char tmp[24];
        put(tmp, static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp));
    }
    // Copies text with each newline turned into `nl` (nl_len bytes).
    void put_converted(const char *s, const char *nl, size_t nl_len)
    {
        while (!full && *s) {
            const char *q = strchr(s, '\n');
            size_t n = q ? static_cast<size_t>(q - s) : strlen(s);
            put(s, n);
            if (!q)
                break;
            put(nl, nl_len);
            s = q + 1;
        }
    }
    void finish()
    {
        buf[len] = '\n';
        buf[len + 1] = '\0';
    }
};

size_t count_newlines(const char *s)
{
    size_t n = 0;
    for (; (s = strchr(s, '\n')); s++)
        n++;
    return n;
}

enum class arg_style { raw_log, printbuf };

// The format as field 14, the count and the arguments of a log line. Returns
// the byte length of field 14.
int build_body(errinfo *e, line_buf &out, arg_style style)
{
    structext &st = e->structext;
    out.put_converted(st.form, "\\n", 2);
    if (!out.full && out.len > 2 && out.buf[out.len - 2] == '\\' && out.buf[out.len - 1] == 'n')
        out.len -= 2;
    const int flen = static_cast<int>(out.len);
    out.put_char(' ');
    out.put_dec(st.argcount);
    const int n = st.args ? st.argcount : 0;
    const size_t cut = style == arg_style::raw_log ? 8191 : 511;
    for (int i = 0; i < n && !out.full; i++) {
        msgarg *a = st.args[i];
        const int tag = a ? a->argdesc : ARGDESC_STRING;
        char empty[1] = "";
        char *text = a && a->arg ? a->arg : empty;
        const char *nl = "\n";
        size_t nl_len = 1;
        if (tag == ARGDESC_STRING || tag == ARGDESC_ERRSTR) {
            if (strlen(text) > cut)
                text[cut] = '\0';
            nl = "";
            nl_len = 0;
        } else if (tag == ARGDESC_STBUF) {
            nl = " ";
        } else if (tag == ARGDESC_TIME && style == arg_style::raw_log) {
            nl = "";
            nl_len = 0;
        }
        size_t len = strlen(text);
        if (nl_len == 0)
            len -= count_newlines(text);
        out.put_char(' ');
        out.put_dec(tag);
        out.put_char(' ');
        out.put_dec(static_cast<long long>(len));
        out.put_char(' ');
        out.put_converted(text, nl, nl_len);
    }
    out.finish();
    return flen;
}

const char *program_of(const errinfo *e)
{
    return e->program ? e->program : "";
}

// Fields 1 to 10 (and with `names` 11 and 12) of the raw line.
void build_head(const errinfo *e, char *head, size_t size, bool names)
{
    // Program names are at most 255 bytes, so the head always fits whole.
    char prog[256];
    msg_copy_nospace(prog, sizeof prog, program_of(e));
    const int code = e->code;
    const int sev = (code / 1000) % 10, type = code / 10000, num = code % 1000;
    int n;
    if (names)
        n = snprintf(head, size, "%d %lu %d %d %d %u %d %d %s %s %s %s", e->structext.id,
                     static_cast<unsigned long>(e->time), sev, type, num, e->thread_id, e->pid,
                     static_cast<int>(e->act_id), e->host, prog, err_typedesc(type),
                     err_sevdesc(sev));
    else
        n = snprintf(head, size, "%d %lu %d %d %d %u %d %d %s %s", e->structext.id,
                     static_cast<unsigned long>(e->time), sev, type, num, e->thread_id, e->pid,
                     static_cast<int>(e->act_id), e->host, prog);
    if (n < 0 || static_cast<size_t>(n) >= size)
        QJ_UNEXPECTED("messages/msglog", "raw line head cut");
}

// "%x %X " of the record's time in local time.
void time_text(time_t t, char *buf, size_t size)
{
    struct tm tm;
    buf[0] = '\0';
    if (qj_localtime_r(t, &tm))
        qj_strftime(buf, size, "%x %X ", &tm);
}

void ids_text(const errinfo *e, char *buf, size_t size)
{
    buf[0] = '\0';
    if (qj_get_msg_log_flags() & MSGLOG_IDS)
        snprintf(buf, size, " %u %d %d", e->thread_id, e->pid, static_cast<int>(e->act_id));
}

// The message rendered in the locale with one trailing newline removed.
char *rendered_text(const char *locale, const structext *st)
{
    char *r = render_structext(locale, st);
    if (!r) {
        static thread_local char empty[1];
        empty[0] = '\0';
        return empty;
    }
    size_t l = strlen(r);
    if (l > 0 && r[l - 1] == '\n')
        r[l - 1] = '\0';
    return r;
}

void write_rendered_line(FILE *fp, const errinfo *e)
{
    char tt[100], ids[48], prog[MSGLOG_HEAD_SIZE];
    time_text(static_cast<time_t>(e->time), tt, sizeof tt);
    ids_text(e, ids, sizeof ids);
    msg_copy_nospace(prog, sizeof prog, program_of(e));
    const int sev = (e->code / 1000) % 10, type = e->code / 10000;
    msg_fprintf_locked(fp, "%d %s%s %s %s %s %s\n", e->structext.id, tt, ids, prog,
                       err_typedesc(type), err_sevdesc(sev), rendered_text(nullptr, &e->structext));
}

FILE *message_log()
{
    return Global_liblocal_p_varp ? Global_liblocal_p_varp->message_log : nullptr;
}

void flush_close(FILE *fp)
{
    if (!fp)
        return;
    fflush(fp);
    qj_fclose(fp);
}

// Directory and file name of a path, 12288 bytes each.
struct split_path {
    char dir[QJ_PATH_BUF];
    char file[QJ_PATH_BUF];
    explicit split_path(const char *path)
    {
        dir[0] = file[0] = '\0';
        qj_path_dirname(path, dir, sizeof dir);
        qj_path_basename(path, file, sizeof file);
    }
};

// The stream's file lock, which another process holds for one line's write:
// a few attempts with only a yield between them (a write holds it for
// microseconds), then pauses of 1 ms rather than qj_lockfile's 1 s, which
// stalled each of several processes writing lines to one stream for a second
// at every meeting, within qj_lockfile's 5 s before the line goes out unlocked.
bool lock_stream(int fd)
{
    constexpr int yields = 16;
    constexpr int budget_ms = 5000;
    for (int attempt = 0, waited = 0;; ++attempt) {
        if (qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE) == 0)
            return true;
        const int err = qj_error_to_errno(qj_error_get_last());
        if (err != EAGAIN && err != EACCES && err != EDEADLK)
            return qj_lockfile(fd, QJ_LOCK_EXCLUSIVE) == 0;  // no record locks here, or a fault
        if (attempt < yields) {
            sched_yield();
            continue;
        }
        if (waited++ == budget_ms)
            return false;
        qj_sleep_ms(1);
    }
}

// Lines held for one stream, to go out several at a time under one hold of
// its lock; never destroyed, as writers at exit may still post.
struct held_lines {
    std::mutex mx;
    FILE *fp = nullptr;
    std::string bytes;
    int64_t first_us = 0;
};
// Never destroyed, so that lines held at exit still go out after the static
// destructors; in static storage, so that a library unloaded with it leaves
// nothing of it on the heap.
alignas(held_lines) unsigned char Held_storage[sizeof(held_lines)];
held_lines &Held = *new (Held_storage) held_lines;
std::atomic<bool> Held_any{false};
// Enough lines for one write to carry a few hundred, and soon enough that a
// reader never sees the listing far behind.
constexpr size_t HELD_MAX_BYTES = 16384;
constexpr int64_t HELD_MAX_US = 100000;

// The held bytes onto their stream; Held.mx held, and the stream's lock
// when it could be taken.
void write_held()
{
    if (!Held.bytes.empty()) {
        fwrite(Held.bytes.data(), 1, Held.bytes.size(), Held.fp);
        fflush(Held.fp);
        Held.bytes.clear();
    }
    Held_any.store(false, std::memory_order_release);
}

// Held.mx held.
void flush_held_now()
{
    if (Held.bytes.empty())
        return;
    const int fd = fileno(Held.fp);
    const bool locked = lock_stream(fd);
    write_held();
    if (locked)
        qj_unlockfile(fd);
}

// A child has none of the lines its parent holds: they went out before the
// fork, from the parent.
void held_before_fork()
{
    Held.mx.lock();
    flush_held_now();
}
void held_after_fork_parent()
{
    Held.mx.unlock();
}
void held_after_fork_child()
{
    Held.bytes.clear();
    Held_any.store(false, std::memory_order_relaxed);
    Held.mx.unlock();
}
void held_at_exit()
{
    msg_held_flush();
}
void held_hooks()
{
    pthread_atfork(held_before_fork, held_after_fork_parent, held_after_fork_child);
    qj_atexit(held_at_exit);
    atexit(held_at_exit);
}

}  // namespace

void msg_held_flush()
{
    if (!Held_any.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> g(Held.mx);
    flush_held_now();
}

namespace {

int vfprintf_locked(FILE *fp, const char *format, va_list ap)
{
    // Held lines go first; to their own stream under the same hold of its
    // lock as this line.
    std::unique_lock<std::mutex> held(Held.mx, std::defer_lock);
    if (Held_any.load(std::memory_order_acquire)) {
        held.lock();
        if (Held.fp != fp) {
            flush_held_now();
            held.unlock();
        }
    }
    const int fd = fileno(fp);
    const bool locked = lock_stream(fd);
    if (held.owns_lock())
        write_held();
    const int n = qj_vfprintf(fp, format, ap);
    if (locked)
        qj_unlockfile(fd);
    return n;
}

}  // namespace

int msg_fprintf_locked(FILE *fp, const char *format, ...)
{
    if (!fp || !format)
        return 0;
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf_locked(fp, format, ap);
    va_end(ap);
    return n;
}

int msg_fprintf_held(FILE *fp, const char *format, ...)
{
    if (!fp || !format)
        return 0;
    // A debugging run keeps its lines in step with the debug output; a
    // program that closes its standard streams before its exit handlers
    // could no longer write them at exit.
    const liblocal_p_varp_t *p = Global_liblocal_p_varp;
    if (Debug > 0 || (p && p->shutdown_stdio == 1)) {
        va_list ap;
        va_start(ap, format);
        const int n = vfprintf_locked(fp, format, ap);
        va_end(ap);
        return n;
    }
    static std::once_flag hooked;
    std::call_once(hooked, held_hooks);
    std::lock_guard<std::mutex> g(Held.mx);
    if (Held.fp != fp)
        flush_held_now();
    Held.fp = fp;
    const bool first = Held.bytes.empty();
    va_list ap;
    va_start(ap, format);
    const int n = qj_vformat_for(fp, Held.bytes, format, ap);
    va_end(ap);
    const int64_t now = qj_monotonic_us();
    if (first)
        Held.first_us = now;
    Held_any.store(!Held.bytes.empty(), std::memory_order_release);
    if (Held.bytes.size() >= HELD_MAX_BYTES || now - Held.first_us >= HELD_MAX_US)
        flush_held_now();
    return n;
}

char *msg_convert_newlines(char *dst, size_t size, const char *text, int mode)
{
    if (!dst || size == 0)
        return dst;
    size_t o = 0;
    for (const char *s = text ? text : ""; *s; s++) {
        if (*s != '\n') {
            if (o + 1 >= size)
                break;
            dst[o++] = *s;
        } else if (mode == 0) {
            if (o + 2 >= size)
                break;
            dst[o++] = '\\';
            dst[o++] = 'n';
        } else if (mode == 2) {
            if (o + 1 >= size)
                break;
            dst[o++] = ' ';
        }
    }
    dst[o] = '\0';
    return dst;
}

char *msg_copy_nospace(char *dst, size_t size, const char *text)
{
    if (!dst || size == 0)
        return dst;
    size_t o = 0;
    for (const char *s = text ? text : ""; *s && o + 1 < size; s++)
        if (!isspace(static_cast<unsigned char>(*s)))
            dst[o++] = *s;
    dst[o] = '\0';
    return dst;
}

char *render_logline_unescape(char *text)
{
    if (!text)
        return text;
    char *w = text;
    for (const char *r = text; *r;) {
        if (r[0] == '\\' && r[1] == 'n') {
            r += 2;
            continue;
        }
        *w++ = *r++;
    }
    *w = '\0';
    return text;
}

void msg_render_debugfile(errinfo *e)
{
    if (!e || !e->structext.form || !Global_liblocal_p_varp || !Global_liblocal_p_varp->diag_log)
        return;
    char tt[100], ids[48];
    time_text(static_cast<time_t>(e->time), tt, sizeof tt);
    ids_text(e, ids, sizeof ids);
    char *line = static_cast<char *>(xmalloc(MSGLOG_BODY_SIZE));
    snprintf(line, MSGLOG_BODY_SIZE, "%d %s%s %s\n", e->structext.id, tt, ids,
             rendered_text(nullptr, &e->structext));
    msg_fprintf_locked(Global_liblocal_p_varp->diag_log, "%s", line);
    free(line);
}

int msg_post(uint32_t f, errinfo *e)
{
    qj_msg_once();
    if (!e || !e->structext.form)
        return 0;
    liblocal_p_varp_t *pv = get_liblocal_p_varp();
    const uint32_t log_flags = qj_get_msg_log_flags();
    bool to_rendered = pv->rendered_log != nullptr;

    if ((log_flags & MSGLOG_DIAG) && pv->diag_log) {
        msg_render_debugfile(e);
        if (f == MSG_LOGONLY)
            return 0;
    }
    if ((log_flags & MSGLOG_TEE) && (f & MSG_LOG) && (f & (MSG_STDOUT | MSG_STDERR)))
        f &= ~MSG_LOG;
    if (f & (MSG_AUDIT | MSG_AUDIT_DATA))
        msg_auditpost(f, e);

    const int id = e->structext.id;
    const bool stamps = need_timestamps() != 0;
    if (!stamps && !(f & (MSG_LOG | MSG_FORWARD | MSG_LOGONLY))) {
        if (f & MSG_STDOUT) {
            const char *t = render_structext(nullptr, &e->structext);
            if (id == 0)
                msg_fprintf_locked(stdout, "%s", t);
            else if (MsgForceId == 0)
                msg_fprintf_locked(stdout, "%s\n", t);
            else
                msg_fprintf_locked(stdout, "%d:%s: %s\n", id, program_of(e), t);
        }
        if (f & MSG_STDERR) {
            const char *t = render_structext(nullptr, &e->structext);
            if (id == 0)
                msg_fprintf_locked(stderr, "%s", t);
            else if (MsgForceId == 0 && (f & MSG_NOPREFIX))
                msg_fprintf_locked(stderr, "%s\n", t);
            else
                msg_fprintf_locked(stderr, "%d:%s: %s\n", id, program_of(e), t);
        }
        return 0;
    }

    if (qj_msg_data.post_func) {
        msg_held_flush();
        return qj_msg_data.post_func(f, e);
    }

    char head[MSGLOG_HEAD_SIZE];
    build_head(e, head, sizeof head, true);
    char body_buf[MSGLOG_BODY_SIZE];
    line_buf body{body_buf, sizeof body_buf};
    const int flen = build_body(e, body, arg_style::raw_log);

    if (stamps) {
        // The terminal is read by people: the rendered line with its time,
        // never the raw record with its format and arguments (that is the
        // message log's).
        if (!(log_flags & MSGLOG_RENDERED)) {
            if (f & MSG_STDOUT)
                write_rendered_line(stdout, e);
            if (f & MSG_STDERR)
                write_rendered_line(stderr, e);
        }
    } else {
        if ((log_flags & MSGLOG_RENDERED) && !(f & (MSG_LOG | MSG_LOGONLY)))
            to_rendered = false;
        if (f & MSG_STDOUT)
            msg_fprintf_locked(stdout, "%s", render_structext(nullptr, &e->structext));
        if (f & MSG_STDERR) {
            const char *t = render_structext(nullptr, &e->structext);
            if (id == 0 || (f & MSG_NOPREFIX))
                msg_fprintf_locked(stderr, "%s", t);
            else
                msg_fprintf_locked(stderr, "%d:%s:%s", id, program_of(e), t);
        }
    }
    if ((f & (MSG_LOG | MSG_LOGONLY)) && pv->message_log)
        msg_fprintf_locked(pv->message_log, "%s %d %s", head, flen, body_buf);
    if (to_rendered && pv->rendered_log)
        write_rendered_line(pv->rendered_log, e);
    return 0;
}

int msg_post_held(uint32_t f, errinfo *e)
{
    qj_msg_once();
    if (f != MSG_STDERR || !e || !e->structext.form || need_timestamps() != 0 ||
        (qj_get_msg_log_flags() & MSGLOG_DIAG) != 0)
        return msg_post(f, e);
    const char *t = render_structext(nullptr, &e->structext);
    if (e->structext.id == 0)
        msg_fprintf_held(stderr, "%s", t);
    else
        msg_fprintf_held(stderr, "%d:%s: %s\n", e->structext.id, program_of(e), t);
    return 0;
}

void msg_vprint(int msgnum, int code, uint32_t f, const char *format, va_list ap)
{
    qj_msg_once();
    if (!format)
        return;
    if (msg_callback_t cb = Msg_callback.load(std::memory_order_relaxed)) {
        va_list cp;
        va_copy(cp, ap);
        const char *t = render_pairs(msgnum, nullptr, format, cp);
        va_end(cp);
        cb(t ? t : "");
    }
    if (f & MSG_LOG_IF_OPEN) {
        if (message_log()) {
            f &= ~(MSG_STDOUT | MSG_STDERR);
            f |= MSG_LOG;
        } else {
            f &= ~MSG_LOG_IF_OPEN;
        }
    }
    if (!need_timestamps() &&
        !(f & (MSG_LOG | MSG_FORWARD | MSG_AUDIT | MSG_AUDIT_DATA | MSG_LOGONLY))) {
        const char *prog = qj_msg_data.progname ? qj_msg_data.progname : "";
        msg_held_flush();
        for (FILE *fp : {stdout, stderr}) {
            if (!(f & (fp == stdout ? MSG_STDOUT : MSG_STDERR)))
                continue;
            va_list cp;
            va_copy(cp, ap);
            const char *t = render_pairs(msgnum, nullptr, format, cp);
            va_end(cp);
            if (!t)
                t = "";
            if (msgnum == 0 || (MsgForceId == 0 && (fp == stdout || (f & MSG_NOPREFIX))))
                qj_fprintf(fp, "%s", t);
            else
                qj_fprintf(fp, "%d:%s: %s", msgnum, prog, t);
        }
        return;
    }
    if (code <= 5)
        code *= 1000;
    va_list cp;
    va_copy(cp, ap);
    errinfo *e = msg_vcreate(msgnum, code, format, cp);
    va_end(cp);
    msg_post(f, e);
    msg_free(e);
}

void msg_engine::msg_print(int msgnum, int code, uint32_t flags, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    msg_vprint(msgnum, code, flags, format, ap);
    va_end(ap);
}

char *msg_printbuf(errinfo *e, char *out, size_t size, const char *locale, int rendered)
{
    if (!e || !e->structext.form || !out || size == 0)
        return nullptr;
    char head[MSGLOG_HEAD_SIZE] = {};
    build_head(e, head, sizeof head, false);
    char *body_buf = static_cast<char *>(xmalloc(MSGLOG_BODY_SIZE));
    line_buf body{body_buf, MSGLOG_BODY_SIZE};
    const int flen = build_body(e, body, arg_style::printbuf);
    snprintf(out, size, "%s %lu %s", head, static_cast<unsigned long>(flen), body_buf);
    if (rendered) {
        char tt[100];
        time_text(static_cast<time_t>(e->time), tt, sizeof tt);
        // Fields 3 to 10, with the space in front of them.
        const char *fields = head;
        for (int spaces = 0; *fields && spaces < 2; fields++)
            if (*fields == ' ')
                spaces++;
        if (fields > head)
            fields--;
        snprintf(body_buf, MSGLOG_BODY_SIZE, "%d %s %s %s\n", e->structext.id, tt, fields,
                 rendered_text(locale, &e->structext));
        qj_strlcpy(out, body_buf, size);
    }
    free(body_buf);
    return out;
}

char *msg_get_static_preamble(char *buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    // No formatting and no allocation: this runs inside signal handlers.
    auto decimal = [](char *num, unsigned long long v) -> const char * {
        char *p = num + 25;
        *p = '\0';
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        return p;
    };
    char num[26];
    buf[0] = '\0';
    qj_strlcat(buf, "0 ", size);
    time_t now = qj_time(nullptr);
    qj_strlcat(buf, decimal(num, static_cast<unsigned long long>(now < 0 ? 0 : now)), size);
    qj_strlcat(buf, " 1 1 0 0 ", size);
    const int32_t pid = qj_msg_data.pid;
    if (pid < 0)
        qj_strlcat(buf, "-", size);
    qj_strlcat(buf,
               decimal(num, pid < 0 ? 0ull - static_cast<unsigned long long>(pid)
                                    : static_cast<unsigned long long>(pid)),
               size);
    qj_strlcat(buf, " 0 ", size);
    qj_strlcat(buf, qj_msg_data.host[0] ? qj_msg_data.host : "localhost", size);
    qj_strlcat(buf, " ", size);
    qj_strlcat(buf, qj_msg_data.progname ? qj_msg_data.progname : "unknown", size);
    qj_strlcat(buf, " SYSTEM notice", size);
    return buf;
}

namespace {

// Fields of a log line split at single spaces: each field's value is its
// decimal number, or -1 when it holds anything but digits.
struct line_fields {
    long long value[14];
    const char *after[15];  // after[k]: the text after the k-th space
    int spaces = 0;

    explicit line_fields(const char *line)
    {
        after[0] = line;
        long long v = 0;
        const char *p = line;
        for (; *p && spaces < 14; p++) {
            if (*p == ' ') {
                value[spaces++] = v;
                after[spaces] = p + 1;
                v = 0;
            } else if (v >= 0) {
                if (*p >= '0' && *p <= '9')
                    v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (*p - '0');
                else
                    v = -1;
            }
        }
    }
    // Fields 0 to 7 and `numeric` hold numbers, 9 to 11 do not.
    bool kinds_ok(int numeric) const
    {
        for (int k = 0; k <= 7; k++)
            if (value[k] < 0)
                return false;
        for (int k = 9; k <= 11; k++)
            if (value[k] != -1)
                return false;
        return value[numeric] >= 0;
    }
};

// The message of the line's message part (the text from `part` on) under the
// number `id`, read as a text-buffer form.
structext *read_message(long long id, const char *part)
{
    std::string form = std::to_string(id);
    form += ' ';
    form += part;
    return msg_stbuf_range_to_structext(form.c_str(), form.size(), 1);
}

}  // namespace

structext *msg_logline_to_structext(const char *line)
{
    if (!line)
        return nullptr;
    line_fields f(line);
    if (f.spaces < 13 || !f.kinds_ok(12))
        return nullptr;
    return read_message(f.value[0], f.after[12]);
}

char *render_logline(const char *locale, const char *line)
{
    if (!line)
        return nullptr;
    line_fields f(line);
    // Lines as this library writes them: twelve fields, then the format length.
    if (f.spaces >= 13 && f.kinds_ok(12)) {
        if (structext *st = read_message(f.value[0], f.after[12])) {
            char *r = render_structext(locale, st);
            msg_structext_free(st);
            free(st);
            if (r)
                return render_logline_unescape(r);
        }
    }
    // Lines with two more fields before the format length.
    if (f.spaces == 14 && !f.kinds_ok(12))
        return nullptr;
    std::string form = std::to_string(f.spaces > 0 ? f.value[0] : 0);
    form += ' ';
    if (f.spaces == 14)
        form += f.after[14];
    return render_logline_unescape(render_stbuf(locale, form.c_str()));
}

namespace {

// A log lies in a shared directory that root and the database's user both
// log into: each appends only to a file of its own or of root's that it may
// write. A name it cannot have (a plant, another user's log, root's log it
// may not write) costs it nothing: its messages go to its own file beside.
FILE *open_log(const char *path, const char *how, int options)
{
    std::string made;
    FILE *fp = qj_shared_fopen_beside(path, how, 0644, options, &made);
    if (fp && made != path)
        DPRINTF(1, "The log file %s is not this user's; logging to %s.\n", path, made.c_str());
    return fp;
}

}  // namespace

FILE *setup_rendered_logfile(const char *path)
{
    if (!path)
        return nullptr;
    FILE *fp = open_log(path, "a", QJ_OPEN_MARK_UTF8);
    if (!fp) {
        DPRINTF(1, "Could not open %s for log rendering.\n", path);
        return nullptr;
    }
    setvbuf(fp, nullptr, _IONBF, 0);
    liblocal_p_varp_t *pv = get_liblocal_p_varp();
    pv->rendered_log = fp;
    free(pv->rendered_log_path);
    pv->rendered_log_path = xstrdup(path);
    return fp;
}

void setup_diag_logfile(const char *path)
{
    if (!path) {
        DPRINTF(1, "Unable to open the file as the path specified is Null.\n");
        return;
    }
    FILE *fp = open_log(path, "a", QJ_OPEN_MARK_UTF8);
    if (!fp) {
        DPRINTF(1, "Unable to open log file '%s'.\n", path);
        return;
    }
    setvbuf(fp, nullptr, _IONBF, 0);
    liblocal_p_varp_t *pv = get_liblocal_p_varp();
    flush_close(pv->diag_log);
    pv->diag_log = fp;
}

void setup_diag_logfile_existing(FILE *fp)
{
    if (!fp) {
        DPRINTF(1, "Unable to open the file as fp is NULL.\n");
        return;
    }
    setvbuf(fp, nullptr, _IONBF, 0);
    liblocal_p_varp_t *pv = get_liblocal_p_varp();
    if (pv->diag_log != fp)
        flush_close(pv->diag_log);
    pv->diag_log = fp;
}

int is_diag_log_fp_null()
{
    return !Global_liblocal_p_varp || !Global_liblocal_p_varp->diag_log ? 1 : 0;
}

FILE *msg_log_open_custom(const char *path, const char *name, uint32_t flags, int max_size_mb,
                          int versions, int check)
{
    max_size_mb = std::min(max_size_mb, 500);
    versions = std::min(versions, 100);
    qj_msg_once();
    qj_set_msg_log_flags(flags);
    if (!path)
        return nullptr;
    liblocal_p_varp_t *pv = get_liblocal_p_varp();

    char *rendered_path = nullptr;
    if (check && pv->log_details_query) {
        int size = max_size_mb, vers = versions, by_size = 0;
        val *schedule = nullptr;
        pv->log_details_query(path, name, &size, &vers, &rendered_path, &by_size, &schedule);
        vallist_free(schedule);
    }

    const int64_t limit = static_cast<int64_t>(max_size_mb) * 1048576;
    if (check) {
        auto parts = std::make_unique<split_path>(path);
        if (check_log_file(parts->dir, parts->file, limit, versions) == 0)
            msg_print(31580, 2000, MSG_STDERR, "Unable to roll out old %s, continuing...\n",
                      ARGDESC_FILE, path);
    }
    if (rendered_path) {
        if (check) {
            auto parts = std::make_unique<split_path>(rendered_path);
            check_log_file(parts->dir, parts->file, limit, versions);
        }
        setup_rendered_logfile(rendered_path);
        free(rendered_path);
    }

    FILE *result = nullptr;
    if (flags & MSGLOG_STDFDS) {
        if (setup_stdfds(path) >= 0) {
            utf8_fp(stdout);
            utf8_fp(stderr);
            result = stdout;
        }
    }
    if ((flags & MSGLOG_TEE) && setup_stdfds_tee(path) == 0)
        result = stdout;
    if (!(flags & MSGLOG_RAW))
        return result;

    const char *mode = "a";
    if (flags & MSGLOG_TRUNCATE)
        mode = (flags & MSGLOG_UPDATE) ? "w+" : "w";
    if (flags & MSGLOG_RENDERED)
        return setup_rendered_logfile(path);

    FILE *fp = open_log(path, mode, 0);
    if (fp) {
        setvbuf(fp, nullptr, _IONBF, 0);
        utf8_fp(fp);
    }
    pv->message_log = fp;
    return fp;
}

FILE *msg_log_open(const char *path, const char *name, uint32_t flags)
{
    if (!path)
        return nullptr;
    int size = 2, versions = 4;
    liblocal_p_varp_t *pv = get_liblocal_p_varp();
    if (pv->log_details_query) {
        char *rendered_path = nullptr;
        int by_size = 0;
        val *schedule = nullptr;
        pv->log_details_query(path, name, &size, &versions, &rendered_path, &by_size, &schedule);
        free(rendered_path);
        vallist_free(schedule);
    }
    return msg_log_open_custom(path, name, flags, size, versions, 1);
}

int msg_log_close()
{
    qj_msg_once();
    liblocal_p_varp_t *pv = get_liblocal_p_varp();
    const uint32_t flags = qj_get_msg_log_flags();
    FILE *taken;
    if (flags & MSGLOG_RENDERED) {
        taken = pv->rendered_log;
        pv->rendered_log = nullptr;
    } else {
        taken = pv->message_log;
        pv->message_log = nullptr;
    }
    int rc = 0;
    if ((flags & MSGLOG_TEE) && terminate_stdfds_tee() != 0) {
        DPRINTF(2, "The terminate_stdfds_tee call failed.\n");
        rc = -1;
    }
    flush_close(taken);
    flush_close(pv->diag_log);
    pv->diag_log = nullptr;
    return rc;
}

void msg_set_post_func(msg_post_func_t func)
{
    qj_msg_once();
    qj_msg_data.post_func = func;
}

void auditlog_set_post_func(auditlog_post_func_t func)
{
    Audit_hook = func;
}

void msg_auditpost(uint32_t flags, errinfo *err)
{
    if (auditlog_post_func_t hook = Audit_hook.load(std::memory_order_relaxed))
        hook(flags, err);
}

void setlog_dtls_query_func(log_details_query_fn func)
{
    get_liblocal_p_varp()->log_details_query = func;
}

void msg_callback_set(msg_callback_t func)
{
    Msg_callback = func;
}

void msg_callback_call(const char *text)
{
    if (msg_callback_t cb = Msg_callback.load(std::memory_order_relaxed))
        cb(text);
}

void msg_tee_pause()
{
    qj_tee_pause();
}
void msg_tee_resume()
{
    qj_tee_resume();
}

// Message and error records: the per-thread rings they come from, their
// creation and release, message literals and argument texts.
#include "messages/msgrec.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/locale.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgformat.h"
#include "messages/render.h"
#include "messages/structext.h"
#include "liblocal/text/qjtime.h"

qj_msg_data_t qj_msg_data;
int32_t MsgForceId;

namespace {

struct qj_once msg_once = QJ_ONCE_INIT;

// Starts at 1 so that the first id handed out is 2.
std::atomic<uint32_t> act_id_counter{1};

int ring_advance(int32_t &index, int32_t size)
{
    int32_t next = index + 1;
    if (next >= size || next < 0)
        next = 0;
    index = next;
    return next;
}

char *copy_or_null(const char *text)
{
    return text ? xstrdup(text) : nullptr;
}

// Code as creation stores it: the severity digit completed from the type table.
int32_t complete_code(int code)
{
    int t = code / 10000;
    int s = code / 1000 - t * 10;
    int n = code % 1000;
    return err_setsev(t, s, n);
}

void fill_structext(structext *st, int msgnum, const char *format, va_list ap)
{
    st->id = msgnum;
    st->form = xstrdup(format);
    st->argcount = get_formatted_args_num(format);
    st->args = nullptr;
    if (st->argcount <= 0)
        return;
    st->args = static_cast<msgarg **>(xmalloc(sizeof(msgarg *) * st->argcount));
    for (int i = 0; i < st->argcount; i++) {
        st->args[i] = static_cast<msgarg *>(xmalloc(sizeof(msgarg)));
        int tag = va_arg(ap, int);
        const void *value = va_arg(ap, const void *);
        msg_set_arg(st->args[i], tag, value, msgnum);
    }
}

// The record's text: the message rendered now in the process's language.
void render_text(errinfo *err, const structext *st)
{
    const char *r = render_structext(nullptr, st);
    err->text = xstrdup(r ? r : "");
}

char *short_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *short_text(const char *format, ...)
{
    int size = 0;
    char *buf = msg_next_short_buf(&size);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    return buf;
}

}  // namespace

// ---- process data ----

void msg_data_init()
{
    qj_msg_data.mode = 1;
    qj_msg_data.act_id = 0;
    qj_msg_data.log_flags = 0;
    qj_msg_data.post_func = nullptr;

    char name[256] = "";
    qj_get_progname(name, sizeof name);
    name[sizeof name - 1] = '\0';
    qj_msg_data.progname = xstrdup(name);
    qj_msg_data.pid = static_cast<int32_t>(getpid());

    qj_strlcpy(qj_msg_data.host, "unknown", sizeof qj_msg_data.host);
    char host[256];
    if (gethostname(host, sizeof host) == 0) {
        host[sizeof host - 1] = '\0';
        qj_strlcpy(qj_msg_data.host, host, sizeof qj_msg_data.host);
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo *res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
            if (res->ai_canonname) {
                qj_strlcpy(qj_msg_data.host, res->ai_canonname, sizeof qj_msg_data.host);
                qj_strlower(qj_msg_data.host);
            }
            freeaddrinfo(res);
        }
    }

    if (qj_getenv("QVR_FORCE_MSG_ID"))
        MsgForceId = 1;
    if (qj_getenv("QVR_RREND_NOENV"))
        qj_msg_data.mode = 1;

    qj_atexit(msg_data_reset);
}

void msg_data_reset()
{
    std::free(qj_msg_data.progname);
    std::memset(&qj_msg_data, 0, sizeof qj_msg_data);
    qj_once_reset(&msg_once);
}

void qj_msg_once()
{
    qj_once(&msg_once, msg_data_init);
}

// The setters initialise first: otherwise a later first initialisation would
// wipe what they set.
void qj_set_msg_log_flags(uint32_t flags)
{
    qj_msg_once();
    qj_msg_data.log_flags = flags;
}

uint32_t qj_get_msg_log_flags()
{
    qj_msg_once();
    return qj_msg_data.log_flags;
}

void msg_set_activityID(uint32_t act_id)
{
    qj_msg_once();
    qj_msg_data.act_id = act_id;
}

uint32_t msg_get_act_id()
{
    uint32_t cur = act_id_counter.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = cur + 1;
        if (next > static_cast<uint32_t>(MSG_ACT_ID_MAX))
            next = 1;
    } while (!act_id_counter.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return next;
}

void msg_set_act_id(errinfo *err, uint32_t act_id)
{
    if (err)
        err->act_id = act_id;
}

// ---- rings ----

char *msg_next_short_buf(int *size)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    int i = ring_advance(t->msgtext_index, MSGTEXT_RING);
    if (size)
        *size = MSGTEXT_BUF_SIZE;
    return t->msgtext_buffers[i];
}

errinfo *msg_get_next_errinfo()
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    errinfo *err = t->errinfo_ring[ring_advance(t->errinfo_ring_index, t->errinfo_ring_size)];
    // A record still in use is released silently: its owner had 31 records' time.
    msg_free(err);
    std::memset(err, 0, sizeof *err);
    err->structext.id = 0;
    return err;
}

structext *msg_get_next_structext()
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    structext *st =
        t->structext_pool[ring_advance(t->structext_pool_index, t->structext_pool_size)];
    if (st->id != MSG_ID_UNUSED && Debug > 8)
        std::fprintf(stderr, "freeing unused structext with msgid %d\n", st->id);
    msg_structext_free(st);
    st->id = 0;
    return st;
}

void msg_stamp_identity(errinfo *err)
{
    qj_msg_once();
    err->time = static_cast<int64_t>(qj_time(nullptr));
    err->thread_id = static_cast<uint32_t>(pthread_self());
    err->pid = qj_msg_data.pid;
    err->act_id = qj_msg_data.act_id;
    qj_strlcpy(err->host, qj_msg_data.host, sizeof err->host);
    err->program = copy_or_null(qj_msg_data.progname);
}

void msg_set_arg(msgarg *arg, int tag, const void *value, int msgnum)
{
    if (!arg)
        return;
    char *text = nullptr;
    if (tag == ARGDESC_ERRINFO) {
        // An errinfo travels as the text-buffer form of its message.
        const errinfo *e = static_cast<const errinfo *>(value);
        if (e && e->structext.form)
            text = msg_structext_to_stbuf(&e->structext);
        tag = ARGDESC_STBUF;
    } else if (value) {
        text = xstrdup(static_cast<const char *>(value));
    }
    if (!text) {
        std::fprintf(stderr, "passing null into one of the msg creation calls with msg id %d\n",
                     msgnum);
        text = xstrdup("null");
        tag = ARGDESC_STRING;
    }
    arg->argdesc = tag;
    arg->arg = text;
}

// ---- records ----

errinfo *msg_vcreate(int msgnum, int code, const char *format, va_list ap)
{
    if (!format)
        return nullptr;
    // The arguments are copied before a ring record is taken: a value may
    // belong to the very record that the ring is about to reuse.
    structext st{};
    fill_structext(&st, msgnum, format, ap);
    errinfo *err = msg_get_next_errinfo();
    msg_stamp_identity(err);
    err->code = complete_code(code);
    err->structext = st;
    render_text(err, &err->structext);
    return err;
}

errinfo *msg_engine::msg_create(int msgnum, int code, const char *format, ...)
{
    if (!format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    errinfo *err = msg_vcreate(msgnum, code, format, ap);
    va_end(ap);
    return err;
}

errinfo *msg_create_from_structext(int code, const structext *st)
{
    if (!st || !st->form)
        return nullptr;
    structext copy{};
    msg_structext_copy(st, &copy);  // before the ring may reuse st's record
    errinfo *err = msg_get_next_errinfo();
    msg_stamp_identity(err);
    err->code = complete_code(code);
    err->structext = copy;
    render_text(err, &err->structext);
    return err;
}

errinfo *msg_create_from_stbuf(int code, const char *stbuf)
{
    if (!stbuf)
        return nullptr;
    structext *st = msg_stbuf_to_structext(stbuf);
    if (!st)
        return nullptr;
    errinfo *err = msg_create_from_structext(code, st);
    msg_structext_free(st);
    std::free(st);
    return err;
}

errinfo *msg_create_from_mlit(int code, const char *lit)
{
    if (!lit)
        return nullptr;
    const char *colon = std::strchr(lit, ':');
    if (!colon)
        return nullptr;
    structext *st = msg_string_to_structext(colon + 1);
    if (!st)
        return nullptr;
    st->id = std::atoi(lit);
    errinfo *err = msg_create_from_structext(code, st);
    msg_structext_free(st);
    std::free(st);
    return err;
}

errinfo *msg_create_from_olderrinfo(const olderrinfo *old)
{
    if (!old)
        return nullptr;
    return msg_create(0, old->code, "%s", ARGDESC_STRING, old->text);
}

void msg_free(errinfo *err)
{
    if (!err)
        return;
    std::free(err->text);
    err->text = nullptr;
    std::free(err->program);
    err->program = nullptr;
    msg_structext_free(&err->structext);
}

// ---- structured texts ----

structext *msg_vstructext_create(int msgnum, const char *format, va_list ap)
{
    if (!format)
        return nullptr;
    structext *st = msg_get_next_structext();
    fill_structext(st, msgnum, format, ap);
    return st;
}

structext *msg_engine::msg_structext_create(int msgnum, const char *format, ...)
{
    if (!format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    structext *st = msg_vstructext_create(msgnum, format, ap);
    va_end(ap);
    return st;
}

structext *msg_vstructext_populate(structext *st, int msgnum, const char *format, va_list ap)
{
    if (!st || !format)
        return nullptr;
    fill_structext(st, msgnum, format, ap);
    return st;
}

structext *msg_engine::msg_structext_populate(structext *st, int msgnum, const char *format, ...)
{
    if (!st || !format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    msg_vstructext_populate(st, msgnum, format, ap);
    va_end(ap);
    return st;
}

structext *msg_structext_new(int msgnum, const char *format, int argcount, const int *tags,
                             const char *const *values)
{
    if (!format)
        return nullptr;
    structext *st = msg_get_next_structext();
    st->id = msgnum;
    st->form = xstrdup(format);
    st->argcount = argcount;
    st->args = nullptr;
    if (argcount <= 0)
        return st;
    st->args = static_cast<msgarg **>(xmalloc(sizeof(msgarg *) * argcount));
    for (int i = 0; i < argcount; i++) {
        st->args[i] = static_cast<msgarg *>(xmalloc(sizeof(msgarg)));
        msg_set_arg(st->args[i], tags ? tags[i] : ARGDESC_STRING, values ? values[i] : nullptr,
                    msgnum);
    }
    return st;
}

structext *msg_structext_copy(const structext *src, structext *dst)
{
    if (!dst)
        return nullptr;
    if (src == dst)
        return dst;
    if (!src || !src->form) {
        std::memset(dst, 0, sizeof *dst);
        return dst;
    }
    dst->id = src->id;
    dst->form = xstrdup(src->form);
    dst->argcount = src->argcount;
    dst->args = nullptr;
    if (src->argcount > 0 && src->args) {
        dst->args = static_cast<msgarg **>(xmalloc(sizeof(msgarg *) * src->argcount));
        for (int i = 0; i < src->argcount; i++) {
            dst->args[i] = static_cast<msgarg *>(xmalloc(sizeof(msgarg)));
            const msgarg *a = src->args[i];
            dst->args[i]->argdesc = a ? a->argdesc : ARGDESC_STRING;
            dst->args[i]->arg = a ? copy_or_null(a->arg) : nullptr;
        }
    }
    return dst;
}

void msg_structext_free(structext *st)
{
    if (!st)
        return;
    if (st->args) {
        for (int i = st->argcount - 1; i >= 0; i--) {
            if (st->args[i]) {
                std::free(st->args[i]->arg);
                std::free(st->args[i]);
            }
        }
        std::free(st->args);
        st->args = nullptr;
    }
    std::free(st->form);
    st->form = nullptr;
    st->argcount = 0;
    st->id = MSG_ID_UNUSED;
}

void msg_structext_depopulate(structext *st)
{
    msg_structext_free(st);
}

// ---- literals and argument texts ----

char *msg_mlit_create(unsigned msgnum, const char *text)
{
    return short_text("%d:%s", static_cast<int>(msgnum), text ? text : "null");
}

char *msg_string_to_mlit(const char *text)
{
    return msg_mlit_create(0, text);
}

char *msg_lit_create(int msgnum, const char *text)
{
    return render_literal_var(msgnum, nullptr, text, nullptr);
}

char *inttostr(int v)
{
    return short_text("%d", v);
}
char *longtostr(long v)
{
    return short_text("%ld", v);
}
char *ulongtostr(unsigned long v)
{
    return short_text("%lu", v);
}
char *floattostr(float v)
{
    return short_text("%f", static_cast<double>(v));
}
char *ptrtostr(const void *v)
{
    return short_text("%p", v);
}
char *uinttostr(unsigned v)
{
    return short_text("%u", v);
}
char *chartostr(char v)
{
    return short_text("%c", v);
}

// RPC call and reply messages, statuses and their texts.
#include "rpc/lib/clnt/rpc_msg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <netinet/in.h>
#include <type_traits>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/structext.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_internal.h"

using xdr_detail::load_be32;
using xdr_detail::store_be32;

namespace {

constexpr uint32_t kWord = BYTES_PER_XDR_UNIT;
constexpr uint64_t kWordMax = 0xFFFFFFFFu;

// ---- small filters ------------------------------------------------------------

bool_t xdr_enum_of(XDR *xdrs, auto *value)
{
    int32_t v = static_cast<int32_t>(*value);
    if (!__qjmo_xdr_enum(xdrs, &v))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *value = static_cast<std::remove_reference_t<decltype(*value)>>(v);
    return TRUE;
}

// An in-memory 64-bit field that travels as one unsigned word. Encoding a
// value that does not fit fails: a truncated program or version would name
// another service.
bool_t xdr_word64(XDR *xdrs, uint64_t *value)
{
    uint32_t v = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (*value > kWordMax)
            return FALSE;
        v = static_cast<uint32_t>(*value);
    }
    if (!__qjmo_xdr_uint32_t(xdrs, &v))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *value = v;
    return TRUE;
}

// The transaction id is an identifier: only its low 32 bits travel.
bool_t xdr_xid(XDR *xdrs, uint64_t *xid)
{
    uint32_t v = static_cast<uint32_t>(*xid);
    if (!__qjmo_xdr_uint32_t(xdrs, &v))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *xid = v;
    return TRUE;
}

bool_t xdr_version_range(XDR *xdrs, uint64_t *low, uint64_t *high)
{
    return xdr_word64(xdrs, low) && xdr_word64(xdrs, high);
}

bool_t auth_fits(const opaque_auth &a)
{
    return a.oa_length <= MAX_AUTH_BYTES && (a.oa_length == 0 || a.oa_base);
}

// ---- call message -------------------------------------------------------------

// Body of a credential or verifier whose length is already known.
bool_t decode_body(XDR *xdrs, opaque_auth *a)
{
    uint32_t len = a->oa_length;
    if (len == 0)
        return TRUE;
    if (len > MAX_AUTH_BYTES)
        return FALSE;
    if (const char *p = XDR_INLINE(xdrs, static_cast<int>(xdr_rndup(len)))) {
        if (!a->oa_base)
            a->oa_base = static_cast<char *>(std::malloc(len));
        if (!a->oa_base)
            return FALSE;
        std::memcpy(a->oa_base, p, len);
        return TRUE;
    }
    if (!a->oa_base) {
        if (len > xdr_decode_bound(xdrs))
            return FALSE;
        a->oa_base = static_cast<char *>(std::malloc(len));
        if (!a->oa_base)
            return FALSE;
    }
    return __qjmo_xdr_opaque(xdrs, a->oa_base, len);
}

char *put_words(char *p, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        store_be32(p, w);
        p += kWord;
    }
    return p;
}

char *put_body(char *p, const opaque_auth &a)
{
    if (a.oa_length == 0)
        return p;
    std::memcpy(p, a.oa_base, a.oa_length);
    uint32_t padded = xdr_rndup(a.oa_length);
    std::memset(p + a.oa_length, 0, padded - a.oa_length);
    return p + padded;
}

bool_t encode_callmsg(XDR *xdrs, rpc_msg *m)
{
    call_body &c = m->rm_call;
    if (!auth_fits(c.cb_cred) || !auth_fits(c.cb_verf))
        return FALSE;
    if (c.cb_prog > kWordMax || c.cb_vers > kWordMax || c.cb_proc > kWordMax)
        return FALSE;
    uint32_t total = 10 * kWord + xdr_rndup(c.cb_cred.oa_length) + xdr_rndup(c.cb_verf.oa_length);
    if (char *p = XDR_INLINE(xdrs, static_cast<int>(total))) {
        p = put_words(p, {static_cast<uint32_t>(m->rm_xid), static_cast<uint32_t>(CALL),
                          static_cast<uint32_t>(RPC_MSG_VERSION), static_cast<uint32_t>(c.cb_prog),
                          static_cast<uint32_t>(c.cb_vers), static_cast<uint32_t>(c.cb_proc),
                          static_cast<uint32_t>(c.cb_cred.oa_flavor), c.cb_cred.oa_length});
        p = put_body(p, c.cb_cred);
        p = put_words(p, {static_cast<uint32_t>(c.cb_verf.oa_flavor), c.cb_verf.oa_length});
        put_body(p, c.cb_verf);
        return TRUE;
    }
    return xdr_xid(xdrs, &m->rm_xid) && xdr_enum_of(xdrs, &m->rm_direction) &&
           xdr_word64(xdrs, &c.cb_rpcvers) && xdr_word64(xdrs, &c.cb_prog) &&
           xdr_word64(xdrs, &c.cb_vers) && xdr_word64(xdrs, &c.cb_proc) &&
           __qjmo_xdr_opaque_auth(xdrs, &c.cb_cred) && __qjmo_xdr_opaque_auth(xdrs, &c.cb_verf);
}

bool_t decode_callmsg(XDR *xdrs, rpc_msg *m)
{
    call_body &c = m->rm_call;
    if (const char *p = XDR_INLINE(xdrs, static_cast<int>(CALLHDR_WORDS * kWord))) {
        m->rm_xid = load_be32(p);
        m->rm_direction = static_cast<msg_type>(load_be32(p + 4));
        if (m->rm_direction != CALL)
            return FALSE;
        c.cb_rpcvers = load_be32(p + 8);
        if (c.cb_rpcvers != RPC_MSG_VERSION)
            return FALSE;
        c.cb_prog = load_be32(p + 12);
        c.cb_vers = load_be32(p + 16);
        c.cb_proc = load_be32(p + 20);
        c.cb_cred.oa_flavor = static_cast<int32_t>(load_be32(p + 24));
        c.cb_cred.oa_length = load_be32(p + 28);
        if (!decode_body(xdrs, &c.cb_cred))
            return FALSE;
        if (const char *q = XDR_INLINE(xdrs, static_cast<int>(2 * kWord))) {
            c.cb_verf.oa_flavor = static_cast<int32_t>(load_be32(q));
            c.cb_verf.oa_length = load_be32(q + 4);
        } else if (!__qjmo_xdr_enum(xdrs, &c.cb_verf.oa_flavor) ||
                   !__qjmo_xdr_uint32_t(xdrs, &c.cb_verf.oa_length)) {
            return FALSE;
        }
        return decode_body(xdrs, &c.cb_verf);
    }
    if (!xdr_xid(xdrs, &m->rm_xid) || !xdr_enum_of(xdrs, &m->rm_direction) ||
        m->rm_direction != CALL)
        return FALSE;
    if (!xdr_word64(xdrs, &c.cb_rpcvers) || c.cb_rpcvers != RPC_MSG_VERSION)
        return FALSE;
    return xdr_word64(xdrs, &c.cb_prog) && xdr_word64(xdrs, &c.cb_vers) &&
           xdr_word64(xdrs, &c.cb_proc) && __qjmo_xdr_opaque_auth(xdrs, &c.cb_cred) &&
           __qjmo_xdr_opaque_auth(xdrs, &c.cb_verf);
}

// ---- reply message ------------------------------------------------------------

bool_t xdr_accepted_reply(XDR *xdrs, accepted_reply *ar)
{
    if (!__qjmo_xdr_opaque_auth(xdrs, &ar->ar_verf) || !xdr_enum_of(xdrs, &ar->ar_stat))
        return FALSE;
    switch (ar->ar_stat) {
    case SUCCESS:
        // No filter: a reply without results.
        return ar->ar_results.proc ? ar->ar_results.proc(xdrs, ar->ar_results.where) : TRUE;
    case PROG_MISMATCH:
        return xdr_version_range(xdrs, &ar->ar_vers.low, &ar->ar_vers.high);
    default:
        return TRUE;
    }
}

bool_t xdr_rejected_reply(XDR *xdrs, rejected_reply *rr)
{
    if (!xdr_enum_of(xdrs, &rr->rj_stat))
        return FALSE;
    switch (rr->rj_stat) {
    case RPC_MISMATCH:
        return xdr_version_range(xdrs, &rr->rj_vers.low, &rr->rj_vers.high);
    case AUTH_ERROR:
        return xdr_enum_of(xdrs, &rr->rj_why);
    default:
        return FALSE;
    }
}

// ---- texts --------------------------------------------------------------------

struct reason_text {
    int msgnum;
    const char *text;
};

constexpr reason_text kReasons[] = {
    {947, "Authentication OK"},          {948, "Invalid client credential"},
    {949, "Server rejected credential"}, {950, "Invalid client verifier"},
    {951, "Server rejected verifier"},   {952, "Client credential too weak"},
    {953, "Invalid server verifier"},
};
constexpr reason_text kGssCred = {77573, "GSS-API credential problem"};
constexpr reason_text kGssCtx = {77574, "GSS-API context problem"};
constexpr reason_text kUnspecified = {356, "Failed (unspecified error)"};

// Appends to the error buffer, bounded by what is left of it.
void append(char *buf, const char *format, auto... args)
{
    size_t used = std::strlen(buf);
    if (used + 1 >= static_cast<size_t>(RPC_ERRBUF_SIZE))
        return;
    std::snprintf(buf + used, RPC_ERRBUF_SIZE - used, format, args...);
}

void append_text(char *buf, const char *text)
{
    append(buf, "%s", text ? text : "");
}

const char *peer_text(const sockaddr_storage &peer, char *out, size_t size)
{
    const char *t = qj_inet_ntop(reinterpret_cast<const sockaddr *>(&peer), out, size);
    return t ? t : "";
}

int peer_port(const sockaddr_storage &peer)
{
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    return 0;
}

// A status as a message literal ("number:text"), the form tag 11 takes.
const char *status_literal(int status)
{
    if (status >= 0 && status <= RPC_STAT_LAST)
        return rpc_errstr(status);
    return msg_string_to_mlit(
        render_string(0, nullptr, "Unknown error code: %d", ARGDESC_INT, inttostr(status)));
}

// A plain text as a literal of no message number, so that rendering it as
// tag 11 leaves it whole even when it holds a colon.
struct plain_literal {
    char text[RPC_ERRBUF_SIZE + 3];
    explicit plain_literal(const char *t) { std::snprintf(text, sizeof text, "0:%s", t ? t : ""); }
};

// Record creation fills a severity digit of 0 from the type's table; an RPC
// error's code is exactly 20000 + severity * 1000 + status.
errinfo *with_code(errinfo *err, int code)
{
    if (err)
        err->code = code;
    return err;
}

rpc_err handle_error(CLIENT *clnt)
{
    rpc_err e{};
    if (clnt && clnt->cl_ops && clnt->cl_ops->cl_geterr)
        CLNT_GETERR(clnt, &e);
    else
        e.re_status = RPC_FAILED;  // no handle to ask
    return e;
}

}  // namespace

// ---- filters ------------------------------------------------------------------

bool_t __qjmo_xdr_opaque_auth(XDR *xdrs, opaque_auth *ap)
{
    return __qjmo_xdr_enum(xdrs, &ap->oa_flavor) &&
           __qjmo_xdr_bytes(xdrs, &ap->oa_base, &ap->oa_length, MAX_AUTH_BYTES);
}

bool_t __qjmo_xdr_des_block(XDR *xdrs, des_block *blkp)
{
    return __qjmo_xdr_opaque(xdrs, blkp->c, sizeof blkp->c);
}

bool_t __qjmo_xdr_callhdr(XDR *xdrs, rpc_msg *cmsg)
{
    cmsg->rm_direction = CALL;
    cmsg->rm_call.cb_rpcvers = RPC_MSG_VERSION;
    if (xdrs->x_op != XDR_ENCODE)
        return FALSE;
    return xdr_xid(xdrs, &cmsg->rm_xid) && xdr_enum_of(xdrs, &cmsg->rm_direction) &&
           xdr_word64(xdrs, &cmsg->rm_call.cb_rpcvers) &&
           xdr_word64(xdrs, &cmsg->rm_call.cb_prog) && xdr_word64(xdrs, &cmsg->rm_call.cb_vers);
}

bool_t __qjmo_xdr_callmsg(XDR *xdrs, rpc_msg *cmsg)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (cmsg->rm_direction != CALL || cmsg->rm_call.cb_rpcvers != RPC_MSG_VERSION)
            return FALSE;
        return encode_callmsg(xdrs, cmsg);
    case XDR_DECODE:
        return decode_callmsg(xdrs, cmsg);
    case XDR_FREE:
        return __qjmo_xdr_opaque_auth(xdrs, &cmsg->rm_call.cb_cred) &&
               __qjmo_xdr_opaque_auth(xdrs, &cmsg->rm_call.cb_verf);
    }
    return FALSE;
}

bool_t __qjmo_xdr_replymsg(XDR *xdrs, rpc_msg *rmsg)
{
    if (xdrs->x_op == XDR_FREE) {
        reply_body &b = rmsg->rm_reply;
        return b.rp_stat == MSG_ACCEPTED ? xdr_accepted_reply(xdrs, &b.rp_acpt) : TRUE;
    }
    if (!xdr_xid(xdrs, &rmsg->rm_xid) || !xdr_enum_of(xdrs, &rmsg->rm_direction) ||
        rmsg->rm_direction != REPLY)
        return FALSE;
    reply_body &b = rmsg->rm_reply;
    if (!xdr_enum_of(xdrs, &b.rp_stat))
        return FALSE;
    switch (b.rp_stat) {
    case MSG_ACCEPTED:
        return xdr_accepted_reply(xdrs, &b.rp_acpt);
    case MSG_DENIED:
        return xdr_rejected_reply(xdrs, &b.rp_rjct);
    default:
        return FALSE;
    }
}

// ---- reply to status ----------------------------------------------------------

void __qjmo_seterr_reply(const rpc_msg *msg, rpc_err *error)
{
    const reply_body &b = msg->rm_reply;
    switch (b.rp_stat) {
    case MSG_ACCEPTED: {
        const accepted_reply &ar = b.rp_acpt;
        switch (ar.ar_stat) {
        case SUCCESS:
            error->re_status = RPC_SUCCESS;
            return;
        case PROG_UNAVAIL:
            error->re_status = RPC_PROGUNAVAIL;
            break;
        case PROG_MISMATCH:
            error->re_status = RPC_PROGVERSMISMATCH;
            break;
        case PROC_UNAVAIL:
            error->re_status = RPC_PROCUNAVAIL;
            break;
        case GARBAGE_ARGS:
            error->re_status = RPC_CANTDECODEARGS;
            break;
        case SYSTEM_ERR:
            error->re_status = RPC_SYSTEMERROR;
            break;
        default:
            error->re_status = RPC_FAILED;
            error->re_lb.s1 = MSG_ACCEPTED;
            error->re_lb.s2 = ar.ar_stat;
            break;
        }
        break;
    }
    case MSG_DENIED: {
        const rejected_reply &rr = b.rp_rjct;
        switch (rr.rj_stat) {
        case RPC_MISMATCH:
            error->re_status = RPC_VERSMISMATCH;
            break;
        case AUTH_ERROR:
            error->re_status = RPC_AUTHERROR;
            break;
        default:
            error->re_status = RPC_FAILED;
            error->re_lb.s1 = MSG_DENIED;
            error->re_lb.s2 = rr.rj_stat;
            break;
        }
        break;
    }
    default:
        error->re_status = RPC_FAILED;
        error->re_lb.s1 = b.rp_stat;
        break;
    }
    switch (error->re_status) {
    case RPC_AUTHERROR:
        error->re_why = b.rp_rjct.rj_why;
        break;
    case RPC_PROGVERSMISMATCH:
        error->re_vers.low = b.rp_acpt.ar_vers.low;
        error->re_vers.high = b.rp_acpt.ar_vers.high;
        break;
    case RPC_VERSMISMATCH:
        error->re_vers.low = b.rp_rjct.rj_vers.low;
        error->re_vers.high = b.rp_rjct.rj_vers.high;
        break;
    default:
        break;
    }
}

// ---- codes and texts ----------------------------------------------------------

int err_setsevrpc(const rpc_err *error)
{
    int sev = 0;
    if (error->re_status == RPC_AUTHERROR) {
        switch (error->re_why) {
        case AUTH_OK:
            sev = 1;
            break;
        case AUTH_TIMEEXPIRE:
        case RPCSEC_GSS_CREDPROBLEM:
        case RPCSEC_GSS_CTXPROBLEM:
            sev = 3;
            break;
        case AUTH_REJECTEDCRED:
        case AUTH_REJECTEDVERF:
            sev = 4;
            break;
        default:
            sev = 5;
            break;
        }
    }
    return 20000 + sev * 1000 + error->re_status;
}

const char *auth_errmsg(int why)
{
    const reason_text *r = &kUnspecified;
    if (why >= 0 && why < static_cast<int>(std::size(kReasons)))
        r = &kReasons[why];
    else if (why == RPCSEC_GSS_CREDPROBLEM)
        r = &kGssCred;
    else if (why == RPCSEC_GSS_CTXPROBLEM)
        r = &kGssCtx;
    return msg_lit_create(r->msgnum, r->text);
}

const char *__qjmo_clnt_sperrno(int status)
{
    return render_literal_id(nullptr, status_literal(status), nullptr);
}

char *clnt_sperror_rpc_err(const rpc_err *error, const char *prefix)
{
    char *buf = rpc_t_errbuf(get_rpc_t_varp());
    buf[0] = '\0';
    const int status = error->re_status;
    const char *stext = __qjmo_clnt_sperrno(status);
    if (prefix)
        append(buf, "%s: %s", prefix, stext ? stext : "");
    else
        append_text(buf, stext);

    switch (status) {
    case RPC_CANTSEND:
    case RPC_CANTRECV:
        if (error->re_peer.ss_family != 0) {
            char addr[INET6_ADDRSTRLEN + 1];
            const bool v6 = error->re_peer.ss_family == AF_INET6;
            append(buf, "; peer = %s:%s%d%s, errno = %s",
                   peer_text(error->re_peer, addr, sizeof addr), v6 ? "[" : "",
                   peer_port(error->re_peer), v6 ? "]" : "", qj_strerror(error->re_errno));
            break;
        }
        [[fallthrough]];
    case RPC_SYSTEMERROR:
    case RPC_CANTSTORE:
        append(buf, "; errno = %s", qj_strerror(error->re_errno));
        break;
    case RPC_VERSMISMATCH:
    case RPC_PROGVERSMISMATCH: {
        char low[24], high[24];
        std::snprintf(low, sizeof low, "%lu", static_cast<unsigned long>(error->re_vers.low));
        std::snprintf(high, sizeof high, "%lu", static_cast<unsigned long>(error->re_vers.high));
        append_text(buf, render_string(944, nullptr, "; low version = %lu, high version = %lu",
                                       ARGDESC_LONG, low, ARGDESC_LONG, high));
        break;
    }
    case RPC_AUTHERROR:
        append(buf, "; why = %s", auth_errmsg(error->re_why));
        break;
    default:
        if (status > RPC_STAT_LAST)
            append(buf, "; s1 = %lu, s2 = %lu", static_cast<unsigned long>(error->re_lb.s1),
                   static_cast<unsigned long>(error->re_lb.s2));
        break;
    }
    return buf;
}

char *__qjmo_clnt_sperror(CLIENT *clnt, const char *prefix)
{
    rpc_err e = handle_error(clnt);
    return clnt_sperror_rpc_err(&e, prefix);
}

void __qjmo_clnt_perror(CLIENT *clnt, const char *prefix)
{
    msg_print(0, 52000, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, __qjmo_clnt_sperror(clnt, prefix));
}

void __qjmo_clnt_perrno(int status)
{
    msg_print(0, 52000, MSG_STDERR, "RPC: %s", ARGDESC_ERRSTR, __qjmo_clnt_sperrno(status));
}

char *__qjmo_clnt_spcreateerror(const char *prefix)
{
    rpc_t_varp *t = get_rpc_t_varp();
    const rpc_createerr_t &ce = t->createerr;
    char *buf = rpc_t_errbuf(t);
    buf[0] = '\0';

    // The prefix part goes in as an argument, so it is never read as a format.
    char lead[RPC_ERRBUF_SIZE];
    if (prefix)
        std::snprintf(lead, sizeof lead, "%s: ", prefix);
    else
        lead[0] = '\0';
    const char *stext = status_literal(ce.cf_stat);

    switch (ce.cf_stat) {
    case RPC_SYSTEMERROR: {
        plain_literal syserr(qj_strerror(ce.cf_error.re_errno));
        msg_stbuf_populate(80720, buf, RPC_ERRBUF_SIZE, "%s%s - %s", ARGDESC_ERRSTR, lead,
                           ARGDESC_LITERAL, stext, ARGDESC_LITERAL, syserr.text);
        break;
    }
    case RPC_PMAPFAILURE: {
        // The literals rotate through short buffers; keep the first.
        char first[RPC_ERRBUF_SIZE];
        std::snprintf(first, sizeof first, "%s", stext ? stext : "");
        msg_stbuf_populate(80720, buf, RPC_ERRBUF_SIZE, "%s%s - %s", ARGDESC_ERRSTR, lead,
                           ARGDESC_LITERAL, first, ARGDESC_LITERAL,
                           status_literal(ce.cf_error.re_status));
        break;
    }
    case RPC_AUTHERROR:
        msg_stbuf_populate(80721, buf, RPC_ERRBUF_SIZE, "%s%s; why = %s", ARGDESC_ERRSTR, lead,
                           ARGDESC_LITERAL, stext, ARGDESC_ERRSTR, auth_errmsg(ce.cf_error.re_why));
        break;
    default:
        msg_stbuf_populate(80722, buf, RPC_ERRBUF_SIZE, "%s%s", ARGDESC_ERRSTR, lead,
                           ARGDESC_LITERAL, stext);
        break;
    }
    return buf;
}

void __qjmo_clnt_pcreateerror(const char *prefix)
{
    msg_print(0, 52000, MSG_STDERR, "%s\n", ARGDESC_STBUF, __qjmo_clnt_spcreateerror(prefix));
}

errinfo *clnt_geterrinfo(CLIENT *clnt, const char *prefix)
{
    rpc_err e = handle_error(clnt);
    if (e.re_status == RPC_SYSTEMERROR && e.re_errno == ETIMEDOUT)
        e.re_status = RPC_TIMEDOUT;
    plain_literal text(clnt_sperror_rpc_err(&e, prefix));
    return with_code(msg_create(76677, err_setsevrpc(&e), "%s", ARGDESC_LITERAL, text.text),
                     err_setsevrpc(&e));
}

errinfo *rpc_createerrinfo()
{
    rpc_t_varp *t = get_rpc_t_varp();
    rpc_err copy = t->createerr.cf_error;
    copy.re_status = t->createerr.cf_stat;
    if (copy.re_status == RPC_SYSTEMERROR && copy.re_errno == ETIMEDOUT)
        copy.re_status = RPC_TIMEDOUT;
    const char *stbuf = __qjmo_clnt_spcreateerror(nullptr);
    return with_code(msg_create(42503, err_setsevrpc(&copy), "%s", ARGDESC_STBUF, stbuf),
                     err_setsevrpc(&copy));
}

rpc_createerr_t *__get_rpc_createerr()
{
    rpc_createerr_t *ce = &get_rpc_t_varp()->createerr;
    if (ce->cf_stat != RPC_PMAPFAILURE)
        ce->cf_error.re_status = ce->cf_stat;
    return ce;
}

// RPCSEC_GSS client over gssqjmov1. The context is set up on the client's
// own connection with procedure 0 calls whose credential carries the
// initialisation procedures; afterwards the credential's sequence number is
// the call's XID, which is also the sequence value of every MIC. On an
// encrypted connection the record stream seals every fragment with the
// context and the verifiers stay empty.
#include "rpc/lib/gss/authgss_clnt.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "liblocal/net/qjaddr.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_seal.h"

namespace {

constexpr const char *SRCPATH = "rpc/lib/a_gss";
constexpr int XDR_ERRTYPE = 2;
constexpr int XDR_ERR_NOCONTEXT = 7;

// Starts zero-filled from calloc and lives until authgss_destroy. `creating` holds from
// authgss_create until settle, and `established` is set by settle alone. Both are cleared when
// desc_reauth drops the context. `target` and the handle bytes in `gc.gc_ctx` belong to this
// struct and are freed with it.
struct authgss_private {
    CLIENT *clnt;
    int auth_type;
    int value;
    char *target;
    int creating;
    int established;
    uint32_t cred_lifetime;
    int has_context;
    gssqjmov1_context *context;
    // Non-zero once AUTHGSS_CTL_DETACH has handed the context over: authgss_destroy then frees the
    // handle but leaves the context alive.
    int detached;
    uint32_t expiry;
    uint32_t flags;
    // The credential sent with each call of this handle. gc_proc tells the phase (INIT,
    // CONTINUE_INIT, APPTOKEN, then DATA), and authgss_marshal overwrites gc_seq with the call's
    // XID.
    rpc_gss_cred_t gc;
    // Holds this struct's own address as its callback context, so the struct has to outlive the
    // descriptor's stay in the stream.
    xdr_crypt_desc desc;
    // Set once this handle's descriptor sits in the client's stream, so that
    // destroy can take it out again before the private data goes.
    int desc_installed;
    // Channel encryption switched off by control request 0: the client's
    // encryption-capable flag cannot be cleared, so the handle remembers.
    int crypt_off;
};

authgss_private *priv(AUTH *auth)
{
    return static_cast<authgss_private *>(auth->ah_private);
}

// Writes only the status and the reason; the other fields of the thread's record keep what they
// held. establish zeroes the record first, so nothing stale shows through after an exchange.
void set_createerr(clnt_stat stat, auth_stat why)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = stat;
    ce = __get_rpc_createerr();
    ce->cf_error.re_why = why;
}

// The thousands digit of the code: 23004 / 1000 is 23, and 23 % 10 gives 3, while 22012 gives 2.
// Without an error the result is 0, which cred_reason treats like any digit other than 3.
int severity_digit(const errinfo *e)
{
    return e ? (e->code / 1000) % 10 : 0;
}

// Reason for a failure of the credential or of protecting with it.
auth_stat cred_reason(const errinfo *e, auth_stat otherwise)
{
    return severity_digit(e) == 3 ? RPCSEC_GSS_CREDPROBLEM : otherwise;
}

// A missing client, or one that refuses the control, counts as unable to encrypt, so callers fall
// back to MIC verifiers instead of failing.
bool client_crypt_capable(CLIENT *clnt)
{
    int capable = 0;
    if (!clnt || !CLNT_CONTROL(clnt, CLGET_CRYPT_CAPABLE, &capable))
        return false;
    return capable != 0;
}

// The argument of a context call carrying token.
rpc_gss_init_arg init_arg(const authgss_private *p, CLIENT *clnt,
                          const gssqjmov1_buffer_desc &token, bool_t apptoken_follows)
{
    rpc_gss_init_arg arg{};
    // The argument borrows the token's bytes, so the token may be released only after the call
    // that sends it has returned.
    arg.token.length = static_cast<uint32_t>(token.length);
    arg.token.value = static_cast<char *>(token.value);
    arg.method = p->auth_type;
    arg.creation_value = p->value;
    arg.apptoken_follows = apptoken_follows;
    // Taken from the client's flag at the time of the call, which is why authgss_create sets that
    // flag before the exchange starts.
    arg.encrypt = client_crypt_capable(clnt);
    arg.principal = nullptr;
    return arg;
}

// Decides between the two ways of protecting a call: when true, authgss_marshal sends an empty
// verifier and authgss_validate accepts one; when false, both work with a MIC.
bool channel_encrypted(const authgss_private *p)
{
    return !p->crypt_off && client_crypt_capable(p->clnt);
}

// The no-expiry value is a marker, not a time, so it is tested before any arithmetic. The sum is
// made in 64 bits and cannot wrap. With an expiry of 1000 and a margin of M seconds, the context
// counts as expired from 1000 - M on, so that a call is not started on a context about to end.
bool expired(uint32_t expiry)
{
    if (expiry == GSSQJMOV1_NO_EXPIRY)
        return false;
    return static_cast<int64_t>(std::time(nullptr)) + AUTHGSS_EXPIRY_MARGIN_SECS >=
           static_cast<int64_t>(expiry);
}

// Leaves the value empty, so a second call on the same bytes does nothing; the token and handle
// paths below rely on this.
void free_bytes(gssqjmov1_bytes *b)
{
    std::free(b->value);
    b->value = nullptr;
    b->length = 0;
}

// ---- the record stream's encryption descriptor ----

errinfo *no_context()
{
    return err_set(XDR_ERRTYPE, XDR_ERR_NOCONTEXT);
}

// Common body of both directions. The context is looked up through the private data for every
// fragment, so once desc_reauth has dropped it, further fragments end in the no-context error
// instead of using a deleted context.
errinfo *crypt_seal(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out, bool sealing)
{
    auto *p = static_cast<authgss_private *>(context);
    if (!p || !p->has_context || !p->context)
        return no_context();
    return gssqjmov1_crypt_fragment(p->context, in, out, sealing);
}

errinfo *desc_seal(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    return crypt_seal(context, in, out, true);
}

errinfo *desc_unseal(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    return crypt_seal(context, in, out, false);
}

int desc_needs_refresh(void *context)
{
    auto *p = static_cast<authgss_private *>(context);
    if (!p || !p->has_context)
        return 1;
    return expired(p->expiry) ? 1 : 0;
}

// Renews nothing: a null result says only that a context is still there.
errinfo *desc_refresh(void *context)
{
    auto *p = static_cast<authgss_private *>(context);
    if (!p || !p->has_context || !p->context)
        return no_context();
    return nullptr;
}

// The server's empty control message: it has dropped the context. The
// handle can no longer be used; its owner makes a new one.
errinfo *desc_reauth(void *context)
{
    auto *p = static_cast<authgss_private *>(context);
    if (!p)
        return no_context();
    // The context and the state go before the message is read, so the handle is unusable however
    // the read ends. `creating` has to be cleared too, since authgss_needs_refresh answers FALSE
    // while it is set; with both flags at 0 it answers TRUE and the owner learns that a new handle
    // is needed.
    if (p->context)
        gssqjmov1_delete_sec_context(&p->context);
    p->context = nullptr;
    p->has_context = 0;
    p->established = 0;
    p->creating = 0;
    XDR *xdrs = nullptr;
    if (!p->clnt || !CLNT_CONTROL(p->clnt, CLGET_XDR, &xdrs) || !xdrs)
        return no_context();
    xdr_ctlmsg_item items[1] = {{nullptr, 0}};
    if (!xdrs->x_ops->x_control || !XDR_CONTROL(xdrs, XDR_CTL_RECV_CTLMSG, items)) {
        DPRINTF(3, "RPC Authentication: Failed to receive raw buffers reauth message - used for "
                   "GSS-APIs encryption\n");
        return msg_create(143915, 23004, "Failed to authenticate using GSS");
    }
    return nullptr;
}

// desc_installed is set only after the stream has accepted the descriptor, so authgss_destroy
// takes out only what was really put in.
bool install_descriptor(authgss_private *p)
{
    XDR *xdrs = nullptr;
    if (!CLNT_CONTROL(p->clnt, CLGET_XDR, &xdrs) || !xdrs || !xdrs->x_ops->x_control)
        return false;
    if (!XDR_CONTROL(xdrs, XDR_CTL_CRYPT_ON, &p->desc))
        return false;
    p->desc_installed = 1;
    return true;
}

// A refusal leaves desc_installed set, so a later authgss_destroy tries the removal once more.
bool remove_descriptor(authgss_private *p)
{
    XDR *xdrs = nullptr;
    if (!CLNT_CONTROL(p->clnt, CLGET_XDR, &xdrs) || !xdrs || !xdrs->x_ops->x_control)
        return false;
    if (!XDR_CONTROL(xdrs, XDR_CTL_CRYPT_OFF, nullptr))
        return false;
    p->desc_installed = 0;
    return true;
}

// Switching the sealing off skips the rest of the current input record; after
// a failed call that would wait for bytes that never come, so the client's
// wait is shortened for it.
void remove_descriptor_briefly(authgss_private *p)
{
    CLIENT *clnt = p->clnt;
    int state = CLNT_TIMEOUT_UNSET;
    struct timeval saved {};
    const bool have_state = CLNT_CONTROL(clnt, CLGET_TIMEOUT_STATE, &state);
    const bool have_wait = CLNT_CONTROL(clnt, CLGET_TIMEOUT, &saved);
    // Zero seconds and 1000 microseconds, that is one millisecond.
    struct timeval brief = {0, 1000};
    // The wait is shortened only when the time-out state could be read; otherwise there would be
    // no telling which of the three states to put back afterwards.
    const bool shortened = have_state && CLNT_CONTROL(clnt, CLSET_TIMEOUT, &brief);
    remove_descriptor(p);
    if (!shortened)
        return;
    if (state == CLNT_TIMEOUT_SET && have_wait) {
        CLNT_CONTROL(clnt, CLSET_TIMEOUT, &saved);
    } else if (state == CLNT_TIMEOUT_NONE) {
        CLNT_CONTROL(clnt, CLSET_TIMEOUT, nullptr);
    } else {
        // For the remaining state the old value is put back first and the state last, so that the
        // state read at the start is the one left in force.
        if (have_wait)
            CLNT_CONTROL(clnt, CLSET_TIMEOUT, &saved);
        CLNT_CONTROL(clnt, CLSET_TIMEOUT_STATE, &state);
    }
}

// ---- the handle's operations ----

void authgss_nextverf(AUTH *) {}

// Encodes the credential into a local buffer first, because the same bytes are needed twice: once
// for the record itself and once as part of the text the MIC covers. The verifier stays empty
// during the context exchange, when there is no finished context to sign with, and on an encrypted
// channel.
bool_t authgss_marshal(AUTH *auth, XDR *xdrs, const char *header, uint32_t hdrlen,
                       uint64_t procedure, uint64_t xid)
{
    authgss_private *p = priv(auth);
    auth->ah_cred.oa_flavor = RPCSEC_GSS;
    // Keeps the low 32 bits of the XID, so 0x100000002 becomes 2; the MIC below is made with the
    // same cut value. authgss_validate reads gc_seq again for the reply, so a reply has to be
    // checked before the next call is marshalled.
    p->gc.gc_seq = static_cast<unsigned int>(xid);

    char credbuf[AUTHGSS_CRED_BUFSIZE];
    XDR x{};
    __qjmo_xdrmem_create(&x, credbuf, sizeof credbuf, XDR_ENCODE);
    bool ok = xdr_rpc_gss_cred_t(&x, &p->gc);
    uint32_t credlen = ok ? XDR_GETPOS(&x) : 0;
    XDR_DESTROY(&x);
    if (!ok) {
        msg_print(84822, 22012, MSG_STDERR, "Cannot encode RPCSEC_GSS credential\n");
        return FALSE;
    }
    opaque_auth cred{RPCSEC_GSS, credbuf, credlen};
    if (!__qjmo_xdr_opaque_auth(xdrs, &cred))
        return FALSE;

    auth->ah_verf.oa_flavor = RPCSEC_GSS;
    auth->ah_verf.oa_base = nullptr;
    auth->ah_verf.oa_length = 0;
    gssqjmov1_buffer_desc mic{};
    if (!channel_encrypted(p) && p->established && p->has_context && p->context) {
        char verfbuf[AUTHGSS_VERF_BUFSIZE];
        __qjmo_xdrmem_create(&x, verfbuf, sizeof verfbuf, XDR_ENCODE);
        long proc = static_cast<long>(procedure);
        // The MIC covers the header bytes, then the procedure number, then the wrapped credential.
        // The server checks it over the same sequence, so neither the order nor the encoding can
        // change on one side alone.
        ok = (!hdrlen || XDR_PUTBYTES(&x, header, hdrlen)) && XDR_PUTLONG(&x, &proc) &&
             __qjmo_xdr_opaque_auth(&x, &cred);
        uint32_t len = ok ? XDR_GETPOS(&x) : 0;
        XDR_DESTROY(&x);
        if (!ok) {
            msg_print(84823, 22001, MSG_STDERR, "Cannot encode RPCSEC_GSS verifier\n");
            return FALSE;
        }
        gssqjmov1_buffer_desc msg{len, verfbuf};
        if (errinfo *e = gssqjmov1_get_mic(p->context, static_cast<uint32_t>(xid), &msg, &mic)) {
            err_print(e);
            err_free(e);
            return FALSE;
        }
        // The verifier only borrows the MIC's buffer for the encoding below.
        auth->ah_verf.oa_base = static_cast<char *>(mic.value);
        auth->ah_verf.oa_length = static_cast<uint32_t>(mic.length);
    }
    ok = __qjmo_xdr_opaque_auth(xdrs, &auth->ah_verf);
    gssqjmov1_release_buffer(&mic);
    // The buffer has just been released; without this reset authgss_destroy, which frees oa_base,
    // would free it a second time.
    auth->ah_verf.oa_base = nullptr;
    auth->ah_verf.oa_length = 0;
    if (!ok) {
        msg_print(84823, 22001, MSG_STDERR, "Cannot encode RPCSEC_GSS verifier\n");
        return FALSE;
    }
    return TRUE;
}

bool_t authgss_validate(AUTH *auth, opaque_auth *verf)
{
    authgss_private *p = priv(auth);
    // Replies during the exchange are not checked here; send_token judges them by their handle and
    // status instead.
    if (!p->established)
        return TRUE;
    if (!verf || verf->oa_flavor != RPCSEC_GSS) {
        DPRINTF(1, "RPC Authentication: Invalid reply verifier flavor\n");
        return FALSE;
    }
    // An empty verifier is accepted only where the stream itself seals the data. On a plain
    // channel it goes on to the MIC check like any other verifier.
    if (verf->oa_length == 0 && channel_encrypted(p))
        return TRUE;
    // The server signs the sequence number in network byte order: for sequence 5 the message is
    // the four bytes 00 00 00 05.
    uint32_t seq = htonl(p->gc.gc_seq);
    gssqjmov1_buffer_desc msg{sizeof seq, &seq};
    gssqjmov1_buffer_desc mic{verf->oa_length, verf->oa_base};
    if (errinfo *e = gssqjmov1_verify_mic(p->context, &msg, &mic, nullptr, p->gc.gc_seq)) {
        err_print(e);
        err_free(e);
        return FALSE;
    }
    return TRUE;
}

// A context that is gone cannot be renewed on this handle.
bool_t authgss_refresh(AUTH *)
{
    return FALSE;
}

bool_t authgss_needs_refresh(AUTH *auth, int)
{
    if (!auth)
        return FALSE;
    authgss_private *p = priv(auth);
    // Has to come before the next test: during the exchange `established` is still 0, and the
    // exchange's own calls would otherwise be reported as needing a refresh.
    if (!p || p->creating)
        return FALSE;
    if (!p->established || !p->has_context)
        return TRUE;
    // A call that gives the context up gains nothing from a new one, so its expiry is not looked
    // at.
    if (p->gc.gc_proc == RPCSEC_GSS_DESTROY)
        return FALSE;
    if (p->expiry == GSSQJMOV1_NO_EXPIRY)
        return FALSE;
    return expired(p->expiry) ? TRUE : FALSE;
}

// Also clears up a partly built handle from authgss_create, whose unset fields are zero. The order
// matters: the descriptor leaves the stream while its private data and context still exist, then
// the context goes, then the private data.
void authgss_destroy(AUTH *auth)
{
    if (!auth)
        return;
    authgss_private *p = priv(auth);
    if (p) {
        // The stream must not keep calling into freed private data.
        if (p->desc_installed && p->clnt)
            remove_descriptor_briefly(p);
        if (p->has_context && !p->detached && p->context)
            gssqjmov1_delete_sec_context(&p->context);
        std::free(p->target);
        free_bytes(&p->gc.gc_ctx);
        std::free(p);
    }
    std::free(auth->ah_verf.oa_base);
    std::free(auth);
}

// Tells the server first and switches this side afterwards, so the request itself still travels in
// the channel's old mode. gc_proc is borrowed for that one call and goes back to DATA at once,
// whatever follows.
bool set_encryption(authgss_private *p, bool on)
{
    bool_t arg = on ? TRUE : FALSE;
    p->gc.gc_proc = RPCSEC_GSS_SETENCRYPT;
    p->gc.gc_seq = 0;
    // No reply comes. With a (void) result filter the call is shipped at
    // once instead of batched: a batched record would make the switch's own
    // end-of-record flush send an empty record after it, which a service
    // takes for a broken call.
    struct timeval none = {0, 0};
    CLNT_CALL(p->clnt, 0, reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &arg,
              reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr, none);
    p->gc.gc_proc = RPCSEC_GSS_DATA;
    XDR *xdrs = nullptr;
    if (!CLNT_CONTROL(p->clnt, CLGET_XDR, &xdrs) || !xdrs)
        return false;
    static int present = 1;
    // The control takes a pointer to a non-zero value for "on" and null for "off". crypt_off is
    // changed last in both directions, so a failed step leaves the choice between MIC and empty
    // verifier as this handle last recorded it.
    if (on) {
        if (!CLNT_CONTROL(p->clnt, CLSET_CRYPT_CAPABLE, &present))
            return false;
        if (!xdrs->x_ops->x_control || !install_descriptor(p))
            return false;
        p->crypt_off = 0;
        return true;
    }
    if (!CLNT_CONTROL(p->clnt, CLSET_CRYPT_CAPABLE, nullptr))
        return false;
    if (!xdrs->x_ops->x_control || !remove_descriptor(p))
        return false;
    p->crypt_off = 1;
    return true;
}

bool_t authgss_control(AUTH *auth, int request, void *arg)
{
    authgss_private *p = priv(auth);
    switch (request) {
    // The argument is a truth value in pointer form: null switches encryption off and any other
    // pointer switches it on, without being read.
    case AUTHGSS_CTL_SET_ENCRYPT:
        return set_encryption(p, arg != nullptr) ? TRUE : FALSE;
    case AUTHGSS_CTL_GET_TYPE:
        if (!arg)
            return FALSE;
        *static_cast<int *>(arg) = p->auth_type;
        return TRUE;
    case AUTHGSS_CTL_IS_GSS:
        if (!arg || p->auth_type != RPC_GSS_METHOD_GSSQJMOV1)
            return FALSE;
        *static_cast<int *>(arg) = RPC_GSS_METHOD_GSSQJMOV1;
        return TRUE;
    case AUTHGSS_CTL_GET_CONTEXT:
        // Refused during the exchange, when the context may be half made. The handle keeps
        // ownership unless AUTHGSS_CTL_DETACH follows. After desc_reauth the request still
        // succeeds, but the context handed out is null.
        if (!arg || p->creating)
            return FALSE;
        *static_cast<gssqjmov1_context **>(arg) = p->context;
        return TRUE;
    case AUTHGSS_CTL_DETACH:
        if (!arg)
            return FALSE;
        p->detached = *static_cast<int *>(arg) != 0;
        return TRUE;
    default:
        return FALSE;
    }
}

// The initialisers are positional, so their order has to match the fields of auth_ops.
const auth_ops Authgss_ops = {authgss_nextverf, authgss_marshal,       authgss_validate,
                              authgss_refresh,  authgss_needs_refresh, authgss_destroy,
                              authgss_control};

// ---- the context exchange ----

const char *createerr_text(errinfo **holder)
{
    *holder = rpc_createerrinfo();
    // The text belongs to the error stored in *holder, so the caller frees that error only after
    // it has used the text.
    return *holder && (*holder)->text ? (*holder)->text : "";
}

void take_call_error(CLIENT *clnt, clnt_stat stat)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = stat;
    CLNT_GETERR(clnt, &ce->cf_error);
    // Set after CLNT_GETERR has filled the error, so that it agrees with cf_stat.
    ce->cf_error.re_status = stat;
}

// One context exchange: what its failure must undo.
struct Exchange {
    // `err`, `acquired` and `apptoken` are owned by the exchange and released by establish or
    // unwind. `saved_auth` is only remembered, to be put back in the client. `acquired` stays null
    // when the caller brought a credential, which is how establish knows not to release that one.
    authgss_private *p;
    CLIENT *clnt;
    AUTH *saved_auth;
    errinfo *err = nullptr;
    gssqjmov1_cred_handle *acquired = nullptr;
    gssqjmov1_buffer_desc apptoken{};
    bool set_confirmed = false;
};

// The tokens between the turns of the exchange.
struct Turns {
    // `input` owns nothing: it points into the token of `res`, which therefore has to live until
    // the next gssqjmov1_init_sec_context has read it.
    gssqjmov1_buffer_desc input{};
    rpc_gss_init_res res{};
    bool client_complete = false;
    bool server_complete = false;
};

// Again means that the server's token waits to be fed into another turn; Done and Failed both end
// the loop.
enum class Turn { Again, Done, Failed };

bool acquire(Exchange &x)
{
    gssqjmov1_acquire_parms ap{};
    ap.machine = x.p->target;
    ap.name_form = 1;
    ap.application_id = static_cast<uint32_t>(get_rpc_p_varp()->gss_appid);
    x.err = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &x.acquired, &x.p->cred_lifetime,
                                   &ap);
    if (!x.err)
        return true;
    // establish has zeroed the record, so RPC_SUCCESS here means that no reason was noted yet. A
    // more specific one already recorded is kept, unless the error's digit is 3, which always
    // replaces it.
    if (__get_rpc_createerr()->cf_stat == RPC_SUCCESS || severity_digit(x.err) == 3)
        set_createerr(RPC_AUTHERROR, cred_reason(x.err, AUTH_REJECTEDCRED));
    return false;
}

// A rejected credential must not be answered by a fall-back to a weaker
// flavour while the exchange runs.
void start_credential(Exchange &x)
{
    static int present = 1;
    x.p->gc.gc_v = RPCSEC_GSS_VERSION;
    x.p->gc.gc_proc = RPCSEC_GSS_INIT;
    x.p->gc.gc_seq = 0;
    x.p->gc.gc_svc = RPC_GSS_SVC_NONE;
    // The first call goes out with an empty handle; the server's reply supplies one and take_reply
    // stores it.
    free_bytes(&x.p->gc.gc_ctx);
    // Starts at 1 so that a client that does not know the control is left alone. set_confirmed
    // notes that the flag was raised here, so settle and unwind lower it only in that case.
    int confirmed = 1;
    if (CLNT_CONTROL(x.clnt, CLGET_AUTH_CONFIRMED, &confirmed) && !confirmed) {
        CLNT_CONTROL(x.clnt, CLSET_AUTH_CONFIRMED, &present);
        x.set_confirmed = true;
    }
}

// Clearing the structure after the free keeps the later free_bytes calls on its token harmless.
void drop_result(rpc_gss_init_res &res)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    res = rpc_gss_init_res{};
}

// Hands this side's token to the server (releasing it); Again when a reply
// with a handle came back.
Turn send_token(Exchange &x, Turns &t, gssqjmov1_buffer_desc &output)
{
    rpc_gss_init_arg arg = init_arg(x.p, x.clnt, output, x.apptoken.length != 0);
    const bool oneway = (x.p->flags & GSSQJMOV1_F_ONE_WAY) != 0;
    struct timeval wait = {AUTHGSS_INIT_WAIT_SECS, 0};
    if (oneway) {
        // In one-way mode the server sends no token back, so a client side that still wants one
        // could never finish.
        if (!t.client_complete) {
            QJ_UNEXPECTED(SRCPATH, "We are not expecting a reply from the server because we are "
                                   "in non-blocking mode, thus the authentication process should "
                                   "be complete on the client side.\n");
            gssqjmov1_release_buffer(&output);
            set_createerr(RPC_AUTHERROR, AUTH_FAILED);
            return Turn::Failed;
        }
        wait.tv_sec = 0;
    }
    // The decoder must start from null pointers, not from what an earlier turn left behind.
    t.res = rpc_gss_init_res{};
    clnt_stat stat = CLNT_CALL(x.clnt, 0, reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg,
                               reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &t.res, wait);
    gssqjmov1_release_buffer(&output);
    if (oneway) {
        // No reply comes; whatever the call reported is not looked at.
        drop_result(t.res);
        t.server_complete = true;
        return Turn::Done;
    }
    if (stat != RPC_SUCCESS) {
        drop_result(t.res);
        take_call_error(x.clnt, stat);
        return Turn::Failed;
    }
    // Every later call names the context by the server's handle, so a reply without one is useless
    // even if its status is good.
    if (t.res.gr_ctx.length == 0 ||
        (t.res.gr_major != GSSQJMOV1_S_COMPLETE && t.res.gr_major != GSSQJMOV1_S_CONTINUE_NEEDED)) {
        drop_result(t.res);
        set_createerr(RPC_AUTHERROR, AUTH_REJECTEDCRED);
        return Turn::Failed;
    }
    return Turn::Again;
}

// The server's handle and token; Done when both sides are complete.
Turn take_reply(Exchange &x, Turns &t)
{
    // The handle's bytes move from the reply into the credential, and the reply's copy is emptied
    // so that they have a single owner.
    free_bytes(&x.p->gc.gc_ctx);
    x.p->gc.gc_ctx = t.res.gr_ctx;
    t.res.gr_ctx = gssqjmov1_bytes{};
    if (t.res.gr_major == GSSQJMOV1_S_COMPLETE) {
        t.server_complete = true;
        // The server is complete and sent no token: that ends the exchange if this side is
        // complete as well, but a client still waiting for input would wait for ever.
        if (t.res.gr_token.length == 0) {
            if (!t.client_complete) {
                set_createerr(RPC_AUTHERROR, AUTH_FAILED);
                return Turn::Failed;
            }
            return Turn::Done;
        }
    }
    x.p->gc.gc_proc = RPCSEC_GSS_CONTINUE_INIT;
    if (t.res.gr_token.length) {
        t.input.length = t.res.gr_token.length;
        t.input.value = t.res.gr_token.value;
    }
    if (t.client_complete) {
        // The server still wants more but this side has nothing left to
        // send: never report such a context as set up.
        if (!t.server_complete) {
            set_createerr(RPC_AUTHERROR, AUTH_FAILED);
            return Turn::Failed;
        }
        return Turn::Done;
    }
    return Turn::Again;
}

// One turn feeds the server's last token to the mechanism and sends what comes out. In a common
// run, turn 1 has no input and yields a token, and the server answers COMPLETE with a token of its
// own, so take_reply returns Again. Turn 2 consumes that token, finds both sides complete and
// returns Done without sending anything.
Turn exchange_turn(Exchange &x, gssqjmov1_cred_handle *cred, Turns &t)
{
    authgss_private *p = x.p;
    gssqjmov1_buffer_desc output{};
    uint32_t major = 0;
    x.err = gssqjmov1_init_sec_context(cred, &p->context, nullptr, &t.input, &output, &p->expiry,
                                       &major, &p->flags);
    // The input pointed into this token, so it can be freed only now that the mechanism has read
    // it.
    free_bytes(&t.res.gr_token);
    t.input = gssqjmov1_buffer_desc{};
    if (x.err) {
        set_createerr(RPC_AUTHERROR, RPCSEC_GSS_CTXPROBLEM);
        return Turn::Failed;
    }
    p->has_context = p->context != nullptr;
    t.client_complete = major != GSSQJMOV1_S_CONTINUE_NEEDED;
    if (t.client_complete && t.server_complete) {
        gssqjmov1_release_buffer(&output);
        return Turn::Done;
    }
    // This side wants another round, but the server considers itself finished and would not
    // answer.
    if (t.server_complete) {
        gssqjmov1_release_buffer(&output);
        set_createerr(RPC_AUTHERROR, AUTH_FAILED);
        return Turn::Failed;
    }
    // The server still waits for a token and there is none to send, so going on would stall the
    // exchange.
    if (!output.value || output.length == 0) {
        set_createerr(RPC_AUTHERROR, RPCSEC_GSS_CTXPROBLEM);
        return Turn::Failed;
    }
    const Turn sent = send_token(x, t, output);
    return sent == Turn::Again ? take_reply(x, t) : sent;
}

bool exchange_tokens(Exchange &x, gssqjmov1_cred_handle *cred)
{
    Turns t;
    Turn turn = Turn::Again;
    while (turn == Turn::Again)
        turn = exchange_turn(x, cred, t);
    // A token can be left over, for example when take_reply returned Done although the server's
    // last reply carried one.
    free_bytes(&t.res.gr_token);
    return turn == Turn::Done;
}

// Runs after the tokens are settled because the application token is wrapped with the new context.
// Only a wrapping failure sets x.err; a failed call is reported through the thread's create error.
bool send_apptoken(Exchange &x)
{
    x.p->gc.gc_proc = RPCSEC_GSS_APPTOKEN;
    gssqjmov1_buffer_desc wrapped{};
    if ((x.err = gssqjmov1_wrap(x.p->context, &x.apptoken, &wrapped))) {
        set_createerr(RPC_AUTHERROR, cred_reason(x.err, AUTH_FAILED));
        return false;
    }
    rpc_gss_init_arg arg = init_arg(x.p, x.clnt, wrapped, TRUE);
    struct timeval wait = {AUTHGSS_APPTOKEN_WAIT_SECS, 0};
    clnt_stat stat = CLNT_CALL(x.clnt, 0, reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg,
                               reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr, wait);
    gssqjmov1_release_buffer(&wrapped);
    if (stat == RPC_SUCCESS)
        return true;
    take_call_error(x.clnt, stat);
    if (qj_debug_on(1)) {
        errinfo *ce = nullptr;
        DPRINTF(1,
                "Failed to authenticate using RPCSEC_GSS. Could not send "
                "application token: %s",
                createerr_text(&ce));
        err_free(ce);
    }
    return false;
}

// The client gets its own handle back; the caller installs the new one.
bool settle(Exchange &x)
{
    // Reached only when every context call has succeeded. The descriptor goes in last, so this
    // handle's exchange is not sealed by its own context. If that installation fails, unwind takes
    // `established` back.
    x.p->established = 1;
    x.p->creating = 0;
    x.p->gc.gc_proc = RPCSEC_GSS_DATA;
    if (x.set_confirmed) {
        CLNT_CONTROL(x.clnt, CLSET_AUTH_CONFIRMED, nullptr);
        x.set_confirmed = false;
    }
    x.clnt->cl_auth = x.saved_auth;
    if (client_crypt_capable(x.clnt) && !install_descriptor(x.p)) {
        msg_print(935, 23007, MSG_STDERR, "Could not turn on encryption\n");
        set_createerr(RPC_AUTHERROR, AUTH_FAILED);
        return false;
    }
    return true;
}

bool run_exchange(Exchange &x, gssqjmov1_cred_handle *cred)
{
    // A credential passed in is used as it is; without one, a credential for the target is
    // acquired and belongs to the exchange.
    if (!cred) {
        if (!acquire(x))
            return false;
        cred = x.acquired;
    }
    if ((x.err = gssqjmov1_get_apptoken(cred, &x.apptoken))) {
        set_createerr(RPC_AUTHERROR, cred_reason(x.err, AUTH_FAILED));
        return false;
    }
    start_credential(x);
    if (!exchange_tokens(x, cred))
        return false;
    if (x.apptoken.length && !send_apptoken(x))
        return false;
    return settle(x);
}

void unwind(Exchange &x)
{
    if (qj_debug_on(2)) {
        errinfo *ce = nullptr;
        // An error from the mechanism explains the failure more closely than the create error,
        // which serves only when there is no such text.
        const char *why = x.err && x.err->text ? x.err->text : createerr_text(&ce);
        DPRINTF(2, "RPC Authentication: Client failed to obtain RPCSEC_GSS credentials: %s\n", why);
        err_free(ce);
    }
    err_free(x.err);
    authgss_private *p = x.p;
    // Only the context is undone here; the handle itself stays allocated for authgss_create to
    // destroy. With the pointer and has_context cleared, authgss_destroy does not delete the
    // context again.
    if (p->context)
        gssqjmov1_delete_sec_context(&p->context);
    p->context = nullptr;
    p->has_context = 0;
    p->established = 0;
    x.clnt->cl_auth = x.saved_auth;
    if (x.set_confirmed)
        CLNT_CONTROL(x.clnt, CLSET_AUTH_CONFIRMED, nullptr);
}

bool establish(AUTH *auth, gssqjmov1_cred_handle *cred)
{
    authgss_private *p = priv(auth);
    Exchange x{p, p->clnt, p->clnt->cl_auth};
    // The new handle sits in the client during the exchange, so that its own marshal and validate
    // serve the context calls. settle or unwind puts the former handle back.
    x.clnt->cl_auth = auth;
    {
        rpc_createerr_t *ce = __get_rpc_createerr();
        std::memset(ce, 0, sizeof *ce);
    }
    const bool ok = run_exchange(x, cred);
    gssqjmov1_release_buffer(&x.apptoken);
    // Released on success as well as on failure; a credential supplied by the caller is never in
    // this field.
    if (x.acquired)
        gssqjmov1_release_cred(&x.acquired);
    if (!ok) {
        unwind(x);
        return false;
    }
    DPRINTF(9, "RPC Authentication: Client successfully obtained RPCSEC_GSS credentials\n");
    err_free(x.err);
    return true;
}

}  // namespace

void set_authgss_appid(int id)
{
    get_rpc_p_varp()->gss_appid = id;
}

// Returns a handle with a finished context, or null with the reason in the thread's create error.
// The client's own handle is unchanged on return, so the caller installs the new one. `cred` may
// be null and is not released here.
AUTH *authgss_create(CLIENT *clnt, const char *host, int value, gssqjmov1_cred_handle *cred,
                     int encrypt)
{
    if (!clnt) {
        rpc_createerr_t *ce = __get_rpc_createerr();
        ce->cf_stat = RPC_SYSTEMERROR;
        ce = __get_rpc_createerr();
        ce->cf_error.re_errno = EINVAL;
        return nullptr;
    }
    static int present = 1;
    if (encrypt == 1)
        CLNT_CONTROL(clnt, CLSET_CRYPT_CAPABLE, &present);

    // Zero-filled on purpose: the early failure paths below hand a half-built handle to
    // authgss_destroy, which then finds null pointers and cleared flags.
    auto *auth = static_cast<AUTH *>(std::calloc(1, sizeof(AUTH)));
    auto *p = static_cast<authgss_private *>(std::calloc(1, sizeof(authgss_private)));
    if (!auth || !p) {
        std::free(auth);
        std::free(p);
        rpc_createerr_t *ce = __get_rpc_createerr();
        ce->cf_stat = RPC_SYSTEMERROR;
        ce = __get_rpc_createerr();
        ce->cf_error.re_errno = ENOMEM;
        return nullptr;
    }
    auth->ah_ops = &Authgss_ops;
    auth->ah_private = p;
    auth->ah_cred.oa_flavor = RPCSEC_GSS;
    auth->ah_verf = __qjmo_null_auth;
    p->clnt = clnt;
    p->value = value;
    p->creating = 1;
    p->desc = xdr_crypt_desc{p,
                             desc_seal,
                             desc_unseal,
                             gssqjmov1_release_crypt_fragment,
                             desc_needs_refresh,
                             desc_refresh,
                             desc_reauth};
    if (host) {
        p->target = strdup(host);
    } else {
        struct sockaddr_storage addr {};
        if (CLNT_CONTROL(clnt, CLGET_SERVER_ADDR, &addr) &&
            qj_inet_isafinet(reinterpret_cast<const sockaddr *>(&addr))) {
            // 46 bytes hold the longest IPv6 address text with its terminating zero.
            char text[46] = {};
            if (!qj_inet_ntop(reinterpret_cast<const sockaddr *>(&addr), text, sizeof text)) {
                DPRINTF(1, "authgss_create: Call to qj_inet_ntop() failed: %s\n",
                        std::strerror(errno));
                rpc_createerr_t *ce = __get_rpc_createerr();
                ce->cf_stat = RPC_UNKNOWNADDR;
                authgss_destroy(auth);
                return nullptr;
            }
            p->target = strdup(text);
        }
    }
    if ((host || p->target) && !p->target) {
        rpc_createerr_t *ce = __get_rpc_createerr();
        ce->cf_stat = RPC_SYSTEMERROR;
        ce = __get_rpc_createerr();
        ce->cf_error.re_errno = ENOMEM;
        authgss_destroy(auth);
        return nullptr;
    }
    p->auth_type = RPC_GSS_METHOD_GSSQJMOV1;

    // Each turn of the exchange waits for the process's creation time-out,
    // or the thread's shorter bound; with a thread bound all turns together
    // end by it.
    const rpc_auth_exchange_bound bound;
    const int64_t create_secs = rpc_auth_create_wait();
    int state = 0;
    bool switched = false;
    struct timeval saved = {static_cast<time_t>(create_secs), 0};
    // If the state cannot be read, the client's time-out is not touched at all, since it could not
    // be restored. If it is set but its value cannot be read, the creation wait stands in for the
    // old value.
    if (CLNT_CONTROL(clnt, CLGET_TIMEOUT_STATE, &state)) {
        switched = true;
        if (state == CLNT_TIMEOUT_SET && !CLNT_CONTROL(clnt, CLGET_TIMEOUT, &saved))
            saved = {static_cast<time_t>(create_secs), 0};
        struct timeval wait = {static_cast<time_t>(create_secs), 0};
        CLNT_CONTROL(clnt, CLSET_TIMEOUT, &wait);
    }

    bool ok = establish(auth, cred);

    // Undone after success and failure alike, and before authgss_destroy, so that the exchange's
    // wait does not stay behind on the caller's client.
    if (switched) {
        if (state == CLNT_TIMEOUT_SET) {
            CLNT_CONTROL(clnt, CLSET_TIMEOUT, &saved);
        } else if (state == CLNT_TIMEOUT_NONE) {
            CLNT_CONTROL(clnt, CLSET_TIMEOUT, nullptr);
        } else {
            int unset = CLNT_TIMEOUT_UNSET;
            CLNT_CONTROL(clnt, CLSET_TIMEOUT_STATE, &unset);
        }
    }
    if (!ok) {
        authgss_destroy(auth);
        return nullptr;
    }
    return auth;
}

// Context establishment of gssqjmov1. Neither peer agrees on a key with the
// other: each holds the session key its own authentication service issued,
// and the exchange only proves possession with MICs over the session id.
#include "rpc/lib/gss/gssqjmo_mech.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/auth/authsvc_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

// set_auth_server_funcs puts this back to 0, so a value set before the server functions are
// installed is lost.
int Use_windows_pipe_impersonate = 0;

namespace {

constexpr const char *SRCPATH = "rpc/lib/gssqjmov1";

// Starts with no functions, which is the normal case for a process that is not the authentication
// service. Callers test the one member they need: without user_info a lookup goes over RPC, while
// without request, daemon_session or continue_exchange the token is refused through only_server().
gssqjmov1_auth_server_funcs g_server{};

// Logs and also builds the error the caller returns, with EINVAL unless another code is passed.
// note() below only logs, for places that choose their own error.
errinfo *unexpected(int line, const char *text, int code = EINVAL)
{
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n", SRCPATH,
            line, text);
    return err_set(1, code);
}

void note(int line, const char *text)
{
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n", SRCPATH,
            line, text);
}

errinfo *decode_error()
{
    return err_set(2, 11);
}
errinfo *encode_error()
{
    return err_set(2, 1);
}

// Fixes the byte order of a session id before it is MICed, so that hosts of either endianness
// compute over the same bytes. Example: 0x0102 fills p[0] to p[5] with 0, p[6] with 1 and p[7]
// with 2.
void put_be64(unsigned char *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// obj must be zeroed by the caller, because a failed decode frees whatever pointers it had filled
// in by then. After a false result the contents are already released and must not be freed again;
// after true they belong to the caller. An empty or absent buffer fails without touching obj.
bool xdr_decode(xdrproc_t proc, void *obj, const gssqjmov1_buffer_desc *in)
{
    // The memory stream takes its size as an int, so a length above 0x7fffffff would turn negative
    // in the cast below.
    if (!in || !in->value || in->length == 0 || in->length > 0x7fffffff)
        return false;
    XDR x{};
    __qjmo_xdrmem_create(&x, static_cast<char *>(in->value), static_cast<int>(in->length),
                         XDR_DECODE);
    bool ok = proc(&x, obj);
    XDR_DESTROY(&x);
    if (!ok)
        __qjmo_xdr_free(proc, obj);
    return ok;
}

// Forgets the pointer without freeing it. This suits output parameters, whose previous contents
// may be uninitialised or belong to the caller; free_buffer is for memory allocated here.
void clear_buffer(gssqjmov1_buffer_desc *b)
{
    if (b) {
        b->value = nullptr;
        b->length = 0;
    }
}

void free_buffer(gssqjmov1_buffer_desc *b)
{
    if (b) {
        std::free(b->value);
        clear_buffer(b);
    }
}

// session_key_length must still match the allocation when this runs, since it bounds the clearing.
// Pointer and length are reset together, so a second call does nothing.
void wipe_key(gssqjmov1_context *c)
{
    if (c->session_key) {
        std::memset(c->session_key, 0, c->session_key_length);
        std::free(c->session_key);
    }
    c->session_key = nullptr;
    c->session_key_length = 0;
}

// Every change to a state other than 0 closes the pipe of a state-1 context.
void set_state(gssqjmov1_context *c, uint32_t state)
{
    if (state != GSSQJMOV1_CTX_NEW && c->state == GSSQJMOV1_CTX_WAIT_SSNDATA && c->pipe >= 0)
        c->pipe = -1;
    if (state == GSSQJMOV1_CTX_WAIT_SSNDATA)
        c->pipe = -1;
    // Stored last because the test above needs the state that is being left.
    c->state = state;
}

// The old key is wiped first, so key must not point into the context's own session_key. A null or
// empty key counts as success and leaves the context without one; false means the allocation
// failed, and then there is no key either.
bool copy_key(gssqjmov1_context *c, const void *key, size_t length)
{
    wipe_key(c);
    if (!key || length == 0)
        return true;
    c->session_key = static_cast<unsigned char *>(std::malloc(length));
    if (!c->session_key)
        return false;
    std::memcpy(c->session_key, key, length);
    c->session_key_length = length;
    return true;
}

// The zeroed memory gives state 0, which init and accept rely on as the starting state, and leaves
// names, key and qop absent. The pipe needs an explicit -1 because 0 is a valid descriptor.
gssqjmov1_context *new_context()
{
    auto *c = static_cast<gssqjmov1_context *>(std::calloc(1, sizeof(gssqjmov1_context)));
    if (c) {
        c->pipe = -1;
        c->keys = gssqjmov1_keys_new();  // absent: operations key per call
    }
    return c;
}

// MIC over [session id: 8][extra], from a context's qop and key.
errinfo *session_mic(const gssqjmov1_context *c, uint64_t session_id, uint32_t seq,
                     const void *extra, size_t extra_length, gssqjmov1_buffer_desc *mic)
{
    // The message is rebuilt the same way in session_verify, and the two layouts must stay
    // identical or no exchange completes. Example: session id 258 with a 16-byte challenge gives
    // 24 bytes, six zeros, 1, 2, then the challenge. The context's qop and key must be in place
    // before either function is called.
    std::string data(8 + extra_length, '\0');
    put_be64(reinterpret_cast<unsigned char *>(data.data()), session_id);
    if (extra_length)
        std::memcpy(data.data() + 8, extra, extra_length);
    gssqjmov1_buffer_desc msg{data.size(), data.data()};
    return gssqjmov1_get_mic(c, seq, &msg, mic);
}

errinfo *session_verify(const gssqjmov1_context *c, uint64_t session_id, uint32_t seq,
                        const void *extra, size_t extra_length, const gssqjmov1_buffer_desc *mic)
{
    std::string data(8 + extra_length, '\0');
    put_be64(reinterpret_cast<unsigned char *>(data.data()), session_id);
    if (extra_length)
        std::memcpy(data.data() + 8, extra, extra_length);
    gssqjmov1_buffer_desc msg{data.size(), data.data()};
    return gssqjmov1_verify_mic(c, &msg, mic, nullptr, seq);
}

errinfo *only_server()
{
    return msg_create(997, 22007,
                      "An authentication request that is only servicable by an authentication "
                      "server was made of a non-authentication server");
}

// Takes name, session, qop and key of a session credential.
errinfo *take_session(gssqjmov1_context *c, const gssqjmov1_cred_handle *cred, uint64_t sid)
{
    gssqjmov1_free_name(c->source_name);
    c->source_name = nullptr;
    c->session_id = sid;
    c->qop = cred->qop;
    if (!copy_key(c, cred->session_key, cred->session_key_length))
        return err_set(1, ENOMEM);
    if (cred->name && !(c->source_name = gssqjmov1_copy_name(cred->name)))
        return err_set(1, ENOMEM);
    return nullptr;
}

// Far more than any session record; a larger file is read no further.
constexpr off_t SESSION_FILE_MAX = 1 << 20;

// The session the authentication service left in a file for us; the output
// proves that we could read it.
// The service's answer to a pipe request: its session data comes through
// the named pipe, whose client side is opened here.
errinfo *open_pipe(gssqjmov1_context *c, char *name, gssqjmov1_buffer_desc *output, uint32_t *major)
{
    // Cleared so that a failure which does not set errno is not reported with a stale value; it
    // then counts as EINVAL. The message number is 13000 plus errno, so ENOENT (2) gives 13002 and
    // the EINVAL fallback (22) gives 13022.
    errno = 0;
    if (!client_open_impersonation_pipe(name, nullptr)) {
        const int en = errno ? errno : EINVAL;
        return msg_create(84831, 13000 + en,
                          "Cannot open client side named pipe for authentication: %s.\n",
                          ARGDESC_ERRSTR, std::strerror(en));
    }
    // The accepting side refuses an empty token, so four zero bytes are sent to keep the exchange
    // going although they carry no information.
    output->value = std::calloc(1, 4);
    if (!output->value)
        return err_set(1, ENOMEM);
    output->length = 4;
    // The pipe is only a first step: from here the context accepts the same file or error token as
    // a user or daemon request, and a second pipe token is refused.
    set_state(c, GSSQJMOV1_CTX_WAIT_SSNDATA);
    *major = GSSQJMOV1_S_CONTINUE_NEEDED;
    return nullptr;
}

// Loads the session into the context and answers with a MIC, sequence 0, over the session id and
// the service's challenge. Only a process that could read the key from the file can produce that
// answer.
errinfo *session_from_file(gssqjmov1_context *c, const char *path, const gssqjmov1_bytes &challenge,
                           gssqjmov1_buffer_desc *output)
{
    // Only a regular file, not followed through a link, and never waited
    // on (a FIFO there must not block us); read no further than its size.
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    struct stat sb {};
    if (fd >= 0 && (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))) {
        int no = S_ISREG(sb.st_mode) ? errno : EINVAL;
        close(fd);
        fd = -1;
        // close() may change errno, and the code below reads it to report why the file was
        // rejected.
        errno = no;
    }
    if (fd < 0) {
        // Saved before logging, which may overwrite errno.
        int no = path ? errno : EINVAL;
        note(__LINE__, "Could not open file\n");
        return err_set(1, no);
    }
    std::string bytes;
    // The allocation can throw, and the descriptor has to be closed before leaving. The failure is
    // turned into an ordinary errinfo like the others.
    try {
        bytes.resize(static_cast<size_t>(std::min<off_t>(sb.st_size, SESSION_FILE_MAX)));
    } catch (...) {
        close(fd);
        note(__LINE__, "Could create xdrs\n");
        return decode_error();
    }
    size_t got = 0;
    // A read may return fewer bytes than asked, so this goes on until the measured size is
    // reached. End of file and errors other than EINTR both just stop the loop; a record cut short
    // is then caught by the decoder, which is given got and not the file size.
    while (got < bytes.size()) {
        ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    XDR x{};
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(got), XDR_DECODE);
    gssqjmov1_session_data sd{};
    auto *sd_xdr = reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data);
    bool ok = sd_xdr(&x, &sd);
    XDR_DESTROY(&x);
    // The raw bytes contain the session key, so they are cleared as soon as decoding is over,
    // whether or not it worked.
    explicit_bzero(bytes.data(), bytes.size());
    if (!ok) {
        __qjmo_xdr_free(sd_xdr, &sd);
        note(__LINE__, "Could not decode data\n");
        return decode_error();
    }
    errinfo *err = nullptr;
    gssqjmov1_free_name(c->source_name);
    // The name moves into the context. Clearing sd.name keeps the __qjmo_xdr_free at the end from
    // releasing it a second time.
    c->source_name = sd.name;
    sd.name = nullptr;
    c->session_id = sd.session_id;
    // Key and qop both have to be installed before session_mic runs, since it computes with the
    // context's own. The else-if chain stops at the first failure and leaves output empty.
    if (!copy_key(c, sd.session_key.value, sd.session_key.length))
        err = err_set(1, ENOMEM);
    else if (!(c->qop = gssqjmov1_find_qop_entry(sd.qop)))
        err = err_set(1, EINVAL);
    else
        err = session_mic(c, c->session_id, 0, challenge.value, challenge.length, output);
    // The context holds its own copy by now, so the decoded key is cleared before its memory is
    // released.
    if (sd.session_key.value)
        std::memset(sd.session_key.value, 0, sd.session_key.length);
    __qjmo_xdr_free(sd_xdr, &sd);
    return err;
}

// Keeps an absent optional string absent, as strdup must not be given null.
char *dup_opt(const char *s)
{
    return s ? strdup(s) : nullptr;
}

errinfo *no_context()
{
    return err_set(1, EINVAL);
}

}  // namespace

// Per-context entry points: run the operation of the context's level.
errinfo *gssqjmov1_get_mic(const gssqjmov1_context *ctx, uint32_t seq,
                           const gssqjmov1_buffer_desc *message, gssqjmov1_buffer_desc *mic)
{
    if (!ctx || !ctx->qop || !message || !mic)
        return no_context();
    // Cleared before the level's function runs, so a caller that sees an error does not find an
    // old pointer in mic.
    mic->value = nullptr;
    mic->length = 0;
    return ctx->qop->get_mic(ctx, seq, message, mic);
}

errinfo *gssqjmov1_verify_mic(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *message,
                              const gssqjmov1_buffer_desc *mic, uint32_t *qop, uint32_t seq)
{
    if (!ctx || !ctx->qop || !message)
        return no_context();
    // Reported before the check is made, so qop is filled in even when the MIC turns out wrong.
    // Callers must go by the returned error.
    if (qop)
        *qop = ctx->qop->qop;
    return ctx->qop->verify_mic(ctx, message, mic, seq);
}

errinfo *gssqjmov1_wrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                        gssqjmov1_buffer_desc *output)
{
    if (!ctx || !ctx->qop || !input || !output)
        return no_context();
    return ctx->qop->wrap(ctx, input, output);
}

errinfo *gssqjmov1_unwrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                          gssqjmov1_buffer_desc *output)
{
    if (!ctx || !ctx->qop || !input || !output)
        return no_context();
    return ctx->qop->unwrap(ctx, input, output);
}

void gssqjmov1_release_buffer(gssqjmov1_buffer_desc *buffer)
{
    if (!buffer || !buffer->value || buffer->length == 0)
        return;
    std::free(buffer->value);
    buffer->value = nullptr;
    buffer->length = 0;
}

const gssqjmov1_auth_server_funcs &gssqjmov1_get_auth_server_funcs()
{
    return g_server;
}

void set_auth_server_funcs(gssqjmov1_srv_request_fn slot0, gssqjmov1_srv_daemon_session_fn slot2,
                           gssqjmov1_srv_continue_fn slot3, gssqjmov1_srv_issue_user_fn slot5,
                           gssqjmov1_srv_issue_daemon_fn slot6, gssqjmov1_srv_insecure_fn slot7,
                           gssqjmov1_srv_userinfo_fn slot8)
{
    // The braces fill the members by position, so the argument order has to follow the declaration
    // order of gssqjmov1_auth_server_funcs. The whole set is replaced: a null argument removes a
    // function installed earlier.
    g_server = {slot0, slot2, slot3, slot5, slot6, slot7, slot8};
    Use_windows_pipe_impersonate = 0;
}

// Searches from the end, so if a qop were listed twice the later entry would win. The result
// points into the static table and must not be freed; null means the level is unknown.
const gssqjmov1_qop_entry *gssqjmov1_find_qop_entry(uint32_t qop)
{
    for (int i = GSSQJMOV1_QOP_COUNT - 1; i >= 0; --i)
        if (gssqjmov1_qop_table[i].qop == qop)
            return &gssqjmov1_qop_table[i];
    return nullptr;
}

// The encoded size is not known beforehand, so the buffer doubles from 512 bytes up to 64 MiB
// until the encoder succeeds. Example: a 1300-byte record fails at 512 and 1024, fits at 2048, and
// length becomes 1300. Any encoder failure looks like a lack of room, so an object that cannot be
// encoded goes through all sizes first. proc must therefore bear being run repeatedly on the same
// object. On success the caller frees out->value.
bool gssqjmov1_xdr_encode(xdrproc_t proc, void *obj, gssqjmov1_buffer_desc *out)
{
    clear_buffer(out);
    for (size_t size = 512; size <= 0x4000000; size *= 2) {
        char *buf = static_cast<char *>(std::malloc(size));
        if (!buf)
            return false;
        XDR x{};
        __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_ENCODE);
        bool ok = proc(&x, obj);
        size_t used = ok ? XDR_GETPOS(&x) : 0;
        XDR_DESTROY(&x);
        if (ok) {
            out->value = buf;
            out->length = used;
            return true;
        }
        std::free(buf);
    }
    return false;
}

// Makes a deep copy by encoding and decoding, so whatever xdr_gssqjmov1_internal_name handles is
// copied without a list of fields here. Null is returned both for a null name and on failure,
// which is why take_session tests the source name before it treats null as an error.
gssqjmov1_internal_name *gssqjmov1_copy_name(const gssqjmov1_internal_name *name)
{
    if (!name)
        return nullptr;
    gssqjmov1_buffer_desc b{};
    if (!gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_internal_name),
                              const_cast<gssqjmov1_internal_name *>(name), &b))
        return nullptr;
    auto *copy = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    // A failed decode has already released the contents, so only the outer record is left to free.
    if (copy && !xdr_decode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_internal_name), copy, &b)) {
        std::free(copy);
        copy = nullptr;
    }
    free_buffer(&b);
    return copy;
}

// Releases the record along with what it points to, so the name must be a heap allocation of its
// own, as made by gssqjmov1_copy_name and accept_first.
void gssqjmov1_free_name(gssqjmov1_internal_name *name)
{
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_internal_name), name);
}

// Gives a context in the starting state with neither qop nor key, so MIC and wrap calls return
// EINVAL on it until gssqjmov1_set_context_key has succeeded.
errinfo *gssqjmov1_init_sec_fakecontext(gssqjmov1_context **context)
{
    if (!context)
        return err_set(1, EINVAL);
    *context = new_context();
    return *context ? nullptr : err_set(1, ENOMEM);
}

// Accepts a null or already deleted context, and clears the caller's pointer so that a repeated
// call is harmless. The return value is always null. Other copies of the pointer, such as
// request->context, have to be cleared by whoever holds them.
errinfo *gssqjmov1_delete_sec_context(gssqjmov1_context **context)
{
    if (!context || !*context)
        return nullptr;
    gssqjmov1_context *c = *context;
    wipe_key(c);
    gssqjmov1_free_name(c->source_name);
    gssqjmov1_free_name(c->peer_name);
    gssqjmov1_keys_free(c->keys);
    std::free(c);
    *context = nullptr;
    return nullptr;
}

// Contexts do not expire in this mechanism: the answer is the same constant in every state, even
// before establishment.
errinfo *gssqjmov1_context_time(const gssqjmov1_context *context, uint32_t *seconds)
{
    if (!context)
        return err_set(1, EINVAL);
    if (seconds)
        *seconds = GSSQJMOV1_NO_EXPIRY;
    return nullptr;
}

// The initiator's side, called repeatedly while *major says continue. The first call makes the
// context and a token that depends on the credential's type; later calls take the peer's token and
// act on the saved state. Pass the same credential each time, because the proof step reads its
// challenge and counter. Session credentials prove their key to the peer, while request
// credentials first obtain a session from the authentication service.
errinfo *gssqjmov1_init_sec_context(gssqjmov1_cred_handle *cred, gssqjmov1_context **context,
                                    const void *, const gssqjmov1_buffer_desc *input,
                                    gssqjmov1_buffer_desc *output, uint32_t *lifetime,
                                    uint32_t *major, uint32_t *flags)
{
    if (!context || !output || !major || !flags || !lifetime || !cred)
        return err_set(1, EINVAL);
    // The argument failures up to here leave an existing context untouched. Errors after the state
    // switch delete it and clear *context.
    bool has_input = input && input->value && input->length;
    if (*context && !has_input)
        return unexpected(__LINE__, "There needs to be an input token if the context is already "
                                    "being established\n");
    clear_buffer(output);
    if (!*context && !(*context = new_context()))
        return err_set(1, ENOMEM);
    gssqjmov1_context *c = *context;
    errinfo *err = nullptr;
    bool lifetime_set = false;
    auto *cred_xdr = reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_cred);

    switch (c->state) {
    case GSSQJMOV1_CTX_NEW:
        switch (cred->token.type) {
        case GSSQJMOV1_CRED_INSECURE:
            gssqjmov1_free_name(c->source_name);
            gssqjmov1_free_name(c->peer_name);
            c->source_name = c->peer_name = nullptr;
            c->session_id = 0;
            wipe_key(c);
            // An insecure credential has no session and no key, so the plain level is chosen and
            // the encoded credential is the whole exchange.
            c->qop = gssqjmov1_find_qop_entry(GSSQJMOV1_QOP_PLAIN);
            if (!gssqjmov1_xdr_encode(cred_xdr, &cred->token, output)) {
                err = encode_error();
                break;
            }
            set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
            c->mutual = 0;
            *flags = GSSQJMOV1_F_ONE_WAY;
            *major = GSSQJMOV1_S_COMPLETE;
            *lifetime = GSSQJMOV1_NO_EXPIRY;
            lifetime_set = true;
            break;
        case GSSQJMOV1_CRED_USER_SESSION: {
            gssqjmov1_user_session &us = cred->token.u.user_session;
            // Mutual proof is the default: flags of 0 or just GSSQJMOV1_F_MUTUAL give 1, and any
            // other bit gives 0. The answer is also stored in the token, where the acceptor reads
            // it to decide whether to reply with a proof.
            uint32_t mutual = (*flags & ~GSSQJMOV1_F_MUTUAL) == 0 ? 1 : 0;
            c->mutual = mutual;
            us.mutual = static_cast<bool_t>(mutual);
            if ((err = take_session(c, cred, us.session_id)))
                break;
            gssqjmov1_buffer_desc mic{};
            if ((err = session_mic(c, us.session_id, 0, nullptr, 0, &mic)))
                break;
            // The MIC is lent to the credential's token for the encoding alone. It is freed and
            // the fields reset before the result is checked, so the credential never keeps a
            // pointer to freed memory, even when encoding fails.
            us.mic.value = static_cast<char *>(mic.value);
            us.mic.length = static_cast<uint32_t>(mic.length);
            bool ok = gssqjmov1_xdr_encode(cred_xdr, &cred->token, output);
            std::free(us.mic.value);
            us.mic.value = nullptr;
            us.mic.length = 0;
            if (!ok) {
                err = encode_error();
                break;
            }
            if (mutual) {
                set_state(c, GSSQJMOV1_CTX_WAIT_PROOF);
                *major = GSSQJMOV1_S_CONTINUE_NEEDED;
                *lifetime = 0;
            } else {
                set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
                *major = GSSQJMOV1_S_COMPLETE;
                *flags |= GSSQJMOV1_F_ONE_WAY;
                *lifetime = GSSQJMOV1_NO_EXPIRY;
            }
            lifetime_set = true;
            break;
        }
        case GSSQJMOV1_CRED_DAEMON_SESSION: {
            gssqjmov1_daemon_session &ds = cred->token.u.daemon_session;
            // Raised before each use so that every new context opened with this credential signs
            // with a different sequence number. Example: from 4 it becomes 5 for this MIC, the
            // acceptor proves itself with 6, and the proof step below raises the counter to 6 to
            // match.
            ++ds.use_counter;
            if ((err = take_session(c, cred, ds.session_id)))
                break;
            gssqjmov1_buffer_desc mic{};
            if ((err = session_mic(c, ds.session_id, ds.use_counter, nullptr, 0, &mic)))
                break;
            ds.mic.value = static_cast<char *>(mic.value);
            ds.mic.length = static_cast<uint32_t>(mic.length);
            bool ok = gssqjmov1_xdr_encode(cred_xdr, &cred->token, output);
            std::free(ds.mic.value);
            ds.mic.value = nullptr;
            ds.mic.length = 0;
            if (!ok) {
                err = encode_error();
                break;
            }
            set_state(c, GSSQJMOV1_CTX_WAIT_PROOF);
            c->mutual = 1;
            *flags = GSSQJMOV1_F_MUTUAL;
            *major = GSSQJMOV1_S_CONTINUE_NEEDED;
            *lifetime = 0;
            lifetime_set = true;
            break;
        }
        case GSSQJMOV1_CRED_USER_REQUEST:
        case GSSQJMOV1_CRED_DAEMON_REQUEST:
        case GSSQJMOV1_CRED_PIPE_REQUEST:
            if (!gssqjmov1_xdr_encode(cred_xdr, &cred->token, output)) {
                err = encode_error();
                break;
            }
            // The service's answer decides how the session arrives. A pipe request first waits for
            // a pipe name and afterwards for the session data; the other two wait for the session
            // data directly.
            set_state(c, cred->token.type == GSSQJMOV1_CRED_PIPE_REQUEST
                             ? GSSQJMOV1_CTX_WAIT_PIPE
                             : GSSQJMOV1_CTX_WAIT_SSNDATA);
            c->mutual = 1;
            *flags = GSSQJMOV1_F_MUTUAL;
            *major = GSSQJMOV1_S_CONTINUE_NEEDED;
            *lifetime = 0;
            lifetime_set = true;
            break;
        default:
            err = unexpected(__LINE__, "Invalid cred type used when trying to get a context\n");
            break;
        }
        break;
    case GSSQJMOV1_CTX_WAIT_PROOF: {
        // The acceptor answers with the initiator's sequence number plus one. A user session signs
        // with 0, so its answer carries 1; a daemon session continues from its counter.
        uint32_t seq = 1;
        const gssqjmov1_bytes *challenge;
        if (cred->token.type == GSSQJMOV1_CRED_DAEMON_SESSION) {
            seq = ++cred->token.u.daemon_session.use_counter;
            challenge = &cred->token.u.daemon_session.challenge;
        } else {
            challenge = &cred->token.u.user_session.challenge;
        }
        // The challenge was sent in the first token and comes back only as part of the MICed
        // message. A correct MIC thus shows that the peer holds the session key and is answering
        // this credential's challenge.
        if ((err = session_verify(c, c->session_id, seq, challenge->value, challenge->length,
                                  input)))
            break;
        set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
        *major = GSSQJMOV1_S_COMPLETE;
        break;
    }
    case GSSQJMOV1_CTX_WAIT_SSNDATA:
    case GSSQJMOV1_CTX_WAIT_PIPE: {
        gssqjmov1_token_need_ssndata tok{};
        auto *tok_xdr = reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_token_need_ssndata);
        if (!xdr_decode(tok_xdr, &tok, input)) {
            note(__LINE__, "Could not XDR decode data: gssqjmov1 token: need ssndata.\n");
            err = decode_error();
            break;
        }
        // The error is duplicated because tok, which owns it, is freed after this chain. File and
        // pipe tokens are each accepted in one state only, so a peer cannot skip or repeat a step.
        if (tok.type == NEED_SSNDATA_ERROR)
            err = tok.u.error ? err_dup(tok.u.error) : err_set(1, EINVAL);
        else if (tok.type == NEED_SSNDATA_FILE && c->state == GSSQJMOV1_CTX_WAIT_SSNDATA)
            err = session_from_file(c, tok.u.file.path, tok.u.file.challenge, output);
        else if (tok.type == NEED_SSNDATA_PIPE && c->state == GSSQJMOV1_CTX_WAIT_PIPE)
            err = open_pipe(c, tok.u.pipe_name, output, major);
        else
            err = unexpected(__LINE__, "Unexpected auth token type");
        // A pipe answer has already set its own state and *major in open_pipe; the file answer is
        // the one that completes the context.
        if (!err && tok.type == NEED_SSNDATA_FILE) {
            set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
            *major = GSSQJMOV1_S_COMPLETE;
        }
        __qjmo_xdr_free(tok_xdr, &tok);
        break;
    }
    default:
        err = unexpected(__LINE__, "Invalid context state in initialize context\n");
        break;
    }

    // Any failure from the state switch ends the exchange: context and output are both released,
    // so the caller has to start again with a null *context.
    if (err) {
        gssqjmov1_delete_sec_context(context);
        free_buffer(output);
        *major = GSSQJMOV1_S_FAILURE;
        return err;
    }
    // Covers the completions in later calls, which do not set a lifetime themselves. The branches
    // for the starting state have already written theirs.
    if (*major == GSSQJMOV1_S_COMPLETE && !lifetime_set)
        *lifetime = GSSQJMOV1_NO_EXPIRY;
    return nullptr;
}

// The acceptor's half of the proof: checks the initiator's MIC under seq and answers with a MIC
// under seq + 1 that also covers the challenge. With a null output only the check is made, as for
// a one-way user session. *major is written just when the check fails; on success the caller sets
// it.
errinfo *gssqjmov1_compute_getssn_outtoken(const gssqjmov1_context *context, uint64_t session_id,
                                           uint32_t seq, const gssqjmov1_buffer_desc *mic,
                                           const void *challenge, size_t challenge_length,
                                           gssqjmov1_buffer_desc *output, uint32_t *major)
{
    if (errinfo *e = session_verify(context, session_id, seq, nullptr, 0, mic)) {
        if (major)
            *major = GSSQJMOV1_S_BAD_MIC;
        return e;
    }
    if (output)
        return session_mic(context, session_id, seq + 1, challenge, challenge_length, output);
    return nullptr;
}

namespace {

// The user behind a session id: the in-process authentication server, or
// the local authentication service over RPCSEC_GSS with the acceptor's own
// credential.
errinfo *lookup_user(uint64_t session_id, gssqjmov1_cred_handle *acceptor_cred,
                     gssqjmov1_session_data **data)
{
    *data = nullptr;
    // The authentication service answers from its own tables here and makes no RPC to itself.
    // Success without data is turned into an error, so the caller can use *data whenever no error
    // is returned.
    if (g_server.user_info) {
        if (errinfo *e = g_server.user_info(session_id, data))
            return e;
        if (!*data)
            return msg_create(84832, 23007,
                              "Cannot authenticate the user because the attempt to acquire the "
                              "user's information from the authentication daemon failed.\n");
        return nullptr;
    }
    // One byte longer than the length passed below, so the name stays terminated even if all 256
    // bytes are filled.
    char host[257] = {};
    if (qj_gethostname(host, 256) != 0 || !host[0])
        std::strcpy(host, "localhost");
    CLIENT *client = __qjmo_clnt_create(host, GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION,
                                        "tcp");
    if (!client)
        return rpc_createerrinfo();
    AUTH *auth = authgss_create(client, host, 0, acceptor_cred, 0);
    if (!auth) {
        CLNT_DESTROY(client);
        return rpc_createerrinfo();
    }
    client->cl_auth = auth;
    authgssqjmo_get_userinfo_res res{};
    errinfo *err = nullptr;
    if (!clntauth_get_userinfo_1(session_id, client, &res)) {
        char *why = __qjmo_clnt_sperror(client, "");
        rpc_err re{};
        CLNT_GETERR(client, &re);
        // re_errno has a meaning for send and receive failures alone; for other statuses 0 is
        // used. A broken pipe (EPIPE, 32) gives message number 13032, a timeout gives 13000.
        int num = re.re_status == RPC_CANTSEND || re.re_status == RPC_CANTRECV ? re.re_errno : 0;
        err = msg_create(89649, 13000 + num,
                         "Cannot authenticate the user because the attempt to acquire the user's "
                         "information from the authentication daemon failed: %s.\n",
                         ARGDESC_STRING, why ? why : "");
    } else if (!res.ok) {
        err = res.u.err ? err_dup(res.u.err)
                        : msg_create(84832, 23007,
                                     "Cannot authenticate the user because the attempt to acquire "
                                     "the user's information from the authentication daemon "
                                     "failed.\n");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authgssqjmo_get_userinfo_res), &res);
    } else {
        // On success res is deliberately not freed, since its pointers now belong to the copy.
        // accept_first later releases that copy with the session data's own XDR routine.
        auto *copy = static_cast<gssqjmov1_session_data *>(
            std::malloc(sizeof(gssqjmov1_session_data)));
        if (!copy) {
            err = err_set(1, ENOMEM);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authgssqjmo_get_userinfo_res), &res);
        } else {
            // The decoded session data moves to the caller as it is.
            *copy = res.u.data;
            *data = copy;
        }
    }
    // The auth handle was created on this client, so it is destroyed while the client still
    // exists. cl_auth is cleared to leave no freed handle behind in it.
    AUTH_DESTROY(client->cl_auth);
    client->cl_auth = nullptr;
    CLNT_DESTROY(client);
    return err;
}

// Handles the token that opens an exchange, by its type. Requests go to the installed server
// functions and may take several rounds; session tokens are settled here by fetching the key for
// the session id and checking the MIC; insecure tokens depend on a callback. *major arrives as
// failure, so a branch that returns an error without setting it still reports one.
errinfo *accept_first(gssqjmov1_context *c, gssqjmov1_svc_request *request,
                      gssqjmov1_cred_handle *acceptor_cred, const gssqjmov1_buffer_desc *input,
                      gssqjmov1_buffer_desc *output, uint32_t *lifetime, uint32_t *major,
                      uint32_t *flags)
{
    gssqjmov1_cred tok{};
    auto *cred_xdr = reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_cred);
    if (!xdr_decode(cred_xdr, &tok, input))
        return decode_error();
    errinfo *err = nullptr;
    switch (tok.type) {
    case GSSQJMOV1_CRED_USER_REQUEST:
    case GSSQJMOV1_CRED_DAEMON_REQUEST:
    case GSSQJMOV1_CRED_PIPE_REQUEST: {
        auto *n = static_cast<gssqjmov1_internal_name *>(
            std::calloc(1, sizeof(gssqjmov1_internal_name)));
        if (!n) {
            err = err_set(1, ENOMEM);
            break;
        }
        // The strings are duplicated because tok is freed on return. At this point the name is
        // just what the token states; the context becomes established after continue_exchange
        // reports completion.
        if (tok.type == GSSQJMOV1_CRED_USER_REQUEST) {
            const gssqjmov1_identity &u = tok.u.user_request.user;
            n->type = GSSQJMOV1_ENTITY_USER;
            n->u.user.user_name = dup_opt(u.user_name);
            n->u.user.host = dup_opt(u.host);
            n->u.user.domain = dup_opt(u.domain);
            n->u.user.groupdb_type = dup_opt(u.groupdb_type);
        } else if (tok.type == GSSQJMOV1_CRED_PIPE_REQUEST) {
            n->type = GSSQJMOV1_ENTITY_NONE;
        } else {
            n->type = GSSQJMOV1_ENTITY_DAEMON;
            n->u.daemon.daemon_id = tok.u.daemon_request.daemon.daemon_id;
            n->u.daemon.instance = tok.u.daemon_request.daemon.instance;
            n->u.daemon.host = strdup("localhost");
        }
        gssqjmov1_free_name(c->peer_name);
        c->peer_name = n;
        // Later tokens on this context go to continue_exchange instead of coming back here.
        set_state(c, GSSQJMOV1_CTX_SERVER);
        if (!g_server.request) {
            err = only_server();
            break;
        }
        // The server function writes *major itself, and accept_sec_context normalises it if an
        // error comes with it.
        if ((err = g_server.request(request, &tok, output, major)))
            break;
        *flags = GSSQJMOV1_F_MUTUAL;
        *lifetime = 0;
        break;
    }
    case GSSQJMOV1_CRED_DAEMON_SESSION: {
        const gssqjmov1_daemon_session &ds = tok.u.daemon_session;
        if (!g_server.daemon_session) {
            *major = GSSQJMOV1_S_DEFECTIVE_TOKEN;
            err = only_server();
            break;
        }
        gssqjmov1_internal_name *peer = nullptr;
        uint32_t qop = 0;
        unsigned char *key = nullptr;
        size_t key_length = 0;
        // Looks up peer, level and key for the session id. The peer name passes to the context,
        // while the key is a heap copy owned here, so it is cleared and freed once copied. Knowing
        // the id is not enough: the MIC check below requires the key as well.
        if ((err = g_server.daemon_session(ds.session_id, &peer, &qop, &key, &key_length))) {
            *major = GSSQJMOV1_S_DEFECTIVE_TOKEN;
            break;
        }
        gssqjmov1_free_name(c->peer_name);
        c->peer_name = peer;
        bool ok = copy_key(c, key, key_length);
        if (key) {
            std::memset(key, 0, key_length);
            std::free(key);
        }
        if (!ok) {
            err = err_set(1, ENOMEM);
            break;
        }
        c->session_id = ds.session_id;
        if (!(c->qop = gssqjmov1_find_qop_entry(qop))) {
            err = err_set(1, EINVAL);
            break;
        }
        gssqjmov1_buffer_desc mic{ds.mic.length, ds.mic.value};
        if ((err = gssqjmov1_compute_getssn_outtoken(c, ds.session_id, ds.use_counter, &mic,
                                                     ds.challenge.value, ds.challenge.length,
                                                     output, major)))
            break;
        *flags = GSSQJMOV1_F_MUTUAL;
        *lifetime = GSSQJMOV1_NO_EXPIRY;
        *major = GSSQJMOV1_S_COMPLETE;
        set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
        break;
    }
    case GSSQJMOV1_CRED_USER_SESSION: {
        const gssqjmov1_user_session &us = tok.u.user_session;
        gssqjmov1_session_data *sd = nullptr;
        if ((err = lookup_user(us.session_id, acceptor_cred, &sd)))
            break;
        gssqjmov1_free_name(c->peer_name);
        c->peer_name = sd->name;
        // The name now belongs to the context; clearing it here keeps the free below from
        // releasing it too.
        sd->name = nullptr;
        bool ok = copy_key(c, sd->session_key.value, sd->session_key.length);
        uint32_t qop = sd->qop;
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data), sd);
        if (!ok) {
            err = err_set(1, ENOMEM);
            break;
        }
        c->session_id = us.session_id;
        if (!(c->qop = gssqjmov1_find_qop_entry(qop))) {
            err = err_set(1, EINVAL);
            break;
        }
        gssqjmov1_buffer_desc mic{us.mic.length, us.mic.value};
        // User sessions start at sequence 0, so the reply uses 1, the value the initiator expects.
        // For a one-way session no output is passed and the initiator gets no token back.
        if ((err = gssqjmov1_compute_getssn_outtoken(c, us.session_id, 0, &mic, us.challenge.value,
                                                     us.challenge.length,
                                                     us.mutual ? output : nullptr, major)))
            break;
        c->mutual = us.mutual ? 1 : 0;
        *flags = us.mutual ? (GSSQJMOV1_F_TRANSFERABLE | GSSQJMOV1_F_MUTUAL)
                           : (GSSQJMOV1_F_TRANSFERABLE | GSSQJMOV1_F_ONE_WAY);
        *major = GSSQJMOV1_S_COMPLETE;
        *lifetime = GSSQJMOV1_NO_EXPIRY;
        set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
        break;
    }
    case GSSQJMOV1_CRED_INSECURE:
        // Without a callback insecure mode is refused. When accepted, the context keeps a null
        // peer_name, which gssqjmov1_is_auth_mode_accepted and gssqjmov1_inquire_context take to
        // mean an unidentified peer.
        if (!g_server.insecure_accepted || !g_server.insecure_accepted(request)) {
            *major = GSSQJMOV1_S_DEFECTIVE_TOKEN;
            err = msg_create(89393, 22007,
                             "An attempt to use GSS authentication insecure mode was made when "
                             "insecure mode is not accepted by this server");
            break;
        }
        c->qop = gssqjmov1_find_qop_entry(GSSQJMOV1_QOP_PLAIN);
        *flags = GSSQJMOV1_F_ONE_WAY;
        *lifetime = GSSQJMOV1_NO_EXPIRY;
        *major = GSSQJMOV1_S_COMPLETE;
        set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
        break;
    default:
        *major = GSSQJMOV1_S_DEFECTIVE_TOKEN;
        err = msg_create(89394, 22007, "A GSS authentication request of an unknown type was made");
        break;
    }
    __qjmo_xdr_free(cred_xdr, &tok);
    return err;
}

}  // namespace

// The acceptor's side. The first token goes to accept_first; further ones go to continue_exchange
// for as long as the context is in the server state. Any other state, including established, is an
// error. On failure the context is deleted, so the caller must not keep using a pointer to it.
errinfo *gssqjmov1_accept_sec_context(gssqjmov1_context **context, gssqjmov1_svc_request *request,
                                      gssqjmov1_cred_handle *acceptor_cred,
                                      const gssqjmov1_buffer_desc *input,
                                      gssqjmov1_buffer_desc *output, uint32_t *lifetime,
                                      uint32_t *major, uint32_t *flags)
{
    if (!context || !output || !lifetime || !major || !flags)
        return err_set(1, EINVAL);
    *major = GSSQJMOV1_S_FAILURE;
    clear_buffer(output);
    if (!input || !input->value || input->length == 0) {
        *major = GSSQJMOV1_S_DEFECTIVE_TOKEN;
        return unexpected(__LINE__, "need an input token when accepting a context");
    }
    if (!*context) {
        if (!(*context = new_context()))
            return err_set(1, ENOMEM);
        // Linked before any token is processed, so that the server functions, which receive the
        // request, can reach the context through it.
        if (request)
            request->context = *context;
    }
    gssqjmov1_context *c = *context;
    errinfo *err = nullptr;
    if (c->state == GSSQJMOV1_CTX_NEW) {
        err = accept_first(c, request, acceptor_cred, input, output, lifetime, major, flags);
    } else if (c->state == GSSQJMOV1_CTX_SERVER) {
        if (!g_server.continue_exchange) {
            // From here *major decides the outcome when no error is returned: complete establishes
            // the context, continue waits for another token, and anything else becomes an error.
            err = only_server();
        } else if (!(err = g_server.continue_exchange(request, input, output, lifetime, major,
                                                      flags))) {
            if (*major == GSSQJMOV1_S_COMPLETE)
                set_state(c, GSSQJMOV1_CTX_ESTABLISHED);
            else if (*major == GSSQJMOV1_S_FAILURE)
                err = unexpected(__LINE__,
                                 "Could not set up authentication context for an unknown reason.");
            else if (*major != GSSQJMOV1_S_CONTINUE_NEEDED)
                err = unexpected(__LINE__,
                                 "Unexpected status in setting up authentication context.");
        }
    } else {
        note(__LINE__, "Invalid context state in accept context");
        err = msg_create(1000, 22007, "An authentication request of an unknown type was made");
    }
    if (err) {
        // The context is about to be freed, so the request must not go on pointing at it. A
        // request linked to a different context is left alone.
        if (request && request->context == *context)
            request->context = nullptr;
        gssqjmov1_delete_sec_context(context);
        free_buffer(output);
        *lifetime = 0;
        *flags = 0;
        // A server function may have set a success code before it failed. Such codes become plain
        // failure, while more specific ones such as defective token or bad MIC are kept.
        if (*major == GSSQJMOV1_S_COMPLETE || *major == GSSQJMOV1_S_CONTINUE_NEEDED)
            *major = GSSQJMOV1_S_FAILURE;
    }
    return err;
}

// Exports established contexts only and leaves the context in place, still owned by the caller.
// The token contains the session key itself and has to be protected like the key.
errinfo *gssqjmov1_export_sec_context(gssqjmov1_context **context, gssqjmov1_buffer_desc *token)
{
    if (!context || !*context || (*context)->state != GSSQJMOV1_CTX_ESTABLISHED || !token ||
        !(*context)->qop)
        return unexpected(__LINE__, "Invalid input");
    gssqjmov1_context *c = *context;
    // ex borrows the context's names and key, so it must not be passed to an XDR free.
    gssqjmov1_export_context ex{};
    ex.qop = c->qop->qop;
    ex.source_name = c->source_name;
    ex.peer_name = c->peer_name;
    ex.session_id = c->session_id;
    ex.mutual = static_cast<bool_t>(c->mutual);
    ex.session_key.length = static_cast<uint32_t>(c->session_key_length);
    ex.session_key.value = reinterpret_cast<char *>(c->session_key);
    if (!gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_export_context), &ex,
                              token)) {
        free_buffer(token);
        return encode_error();
    }
    return nullptr;
}

// Rebuilds an exported context, ready for use without another exchange. *context is written on
// success alone.
errinfo *gssqjmov1_import_sec_context(const gssqjmov1_buffer_desc *token,
                                      gssqjmov1_context **context)
{
    if (!context)
        return err_set(1, EINVAL);
    gssqjmov1_export_context ex{};
    auto *ex_xdr = reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_export_context);
    if (!xdr_decode(ex_xdr, &ex, token))
        return decode_error();
    gssqjmov1_context *c = new_context();
    errinfo *err = nullptr;
    if (!c) {
        err = err_set(1, ENOMEM);
    } else {
        c->state = GSSQJMOV1_CTX_ESTABLISHED;
        c->source_name = ex.source_name;
        c->peer_name = ex.peer_name;
        // The names were moved into the context, so they are cleared here to keep them out of the
        // free below. The key is copied instead, and the decoded one is cleared before it is
        // released.
        ex.source_name = ex.peer_name = nullptr;
        c->session_id = ex.session_id;
        c->mutual = ex.mutual ? 1 : 0;
        if (!copy_key(c, ex.session_key.value, ex.session_key.length))
            err = err_set(1, ENOMEM);
        else if (!(c->qop = gssqjmov1_find_qop_entry(ex.qop)))
            err = err_set(1, EINVAL);
    }
    if (ex.session_key.value)
        std::memset(ex.session_key.value, 0, ex.session_key.length);
    __qjmo_xdr_free(ex_xdr, &ex);
    if (err) {
        // c is null when the allocation itself failed, which the delete function accepts.
        gssqjmov1_delete_sec_context(&c);
        return err;
    }
    *context = c;
    return nullptr;
}

// A credential without an application token is not an error: the buffer is left empty, so callers
// must look at its length as well as at the returned error.
errinfo *gssqjmov1_get_apptoken(const gssqjmov1_cred_handle *cred, gssqjmov1_buffer_desc *buffer)
{
    if (!buffer)
        return err_set(1, EINVAL);
    clear_buffer(buffer);
    if (!cred || !cred->apptoken)
        return nullptr;
    if (!gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_application_token), cred->apptoken,
                              buffer))
        return encode_error();
    return nullptr;
}

// Installs a key from outside the normal exchange and leaves the state as it is. An unknown qop
// wipes the new key again, so the context ends up with neither and refuses MIC and wrap calls.
errinfo *gssqjmov1_set_context_key(gssqjmov1_context *context, uint32_t qop, const void *key,
                                   size_t length)
{
    if (!context)
        return err_set(1, EINVAL);
    if (!copy_key(context, key, length))
        return err_set(1, ENOMEM);
    context->qop = gssqjmov1_find_qop_entry(qop);
    if (!context->qop) {
        wipe_key(context);
        return err_set(1, EINVAL);
    }
    return nullptr;
}

errinfo *gssqjmov1_get_required_key_len(uint32_t qop, uint64_t *key_length, uint64_t *out2,
                                        uint64_t *out3)
{
    if (out2)
        *out2 = 0;
    if (out3)
        *out3 = 0;
    const gssqjmov1_qop_entry *e = gssqjmov1_find_qop_entry(qop);
    // For an unknown qop the length is set to 0 before the error is returned, so a 0 by itself
    // does not show that the level needs no key.
    if (key_length)
        *key_length = e ? e->required_key_length : 0;
    if (!e)
        return unexpected(__LINE__, "Could not find requested qop in the table");
    return nullptr;
}

// The default is whichever entry stands last in the table, so adding a level at the end changes
// it.
uint32_t gssqjmov1_get_default_qop()
{
    return gssqjmov1_qop_table[GSSQJMOV1_QOP_COUNT - 1].qop;
}

// The array has room for the whole table, but GSSQJMOV1_QOP_PLAIN is left out as it is not a level
// to offer, so count can be smaller. The caller frees the array.
errinfo *gssqjmov1_get_supported_qops(uint32_t **array, uint32_t *count)
{
    if (!array || !count)
        return err_set(1, EINVAL);
    *array = static_cast<uint32_t *>(std::calloc(GSSQJMOV1_QOP_COUNT, sizeof(uint32_t)));
    *count = 0;
    if (!*array)
        return err_set(1, ENOMEM);
    for (const auto &e : gssqjmov1_qop_table)
        if (e.qop != GSSQJMOV1_QOP_PLAIN)
            (*array)[(*count)++] = e.qop;
    return nullptr;
}

// Picks the numerically highest qop that has a table entry; the order of the list does not matter.
// Example: for 2, 9, 5 where the table knows 2 and 5 but not 9, the result is 5. A null or empty
// list, or one without a known level, gives EINVAL.
errinfo *gssqjmov1_find_supported_qop_from_list(const uint32_t *qops, uint32_t count,
                                                uint32_t *best)
{
    bool found = false;
    uint32_t top = 0;
    for (uint32_t i = 0; qops && i < count; ++i)
        if (gssqjmov1_find_qop_entry(qops[i]) && (!found || qops[i] > top)) {
            top = qops[i];
            found = true;
        }
    if (!found)
        return err_set(1, EINVAL);
    if (best)
        *best = top;
    return nullptr;
}

int gssqjmov1_is_auth_mode_accepted(gssqjmov1_svc_request *request,
                                    const gssqjmov1_context *context)
{
    // The question concerns established contexts whose peer is unidentified. An absent or
    // unfinished context has nothing to refuse yet, and an identified peer passes; for the rest
    // the insecure callback decides, and without one the answer is 0.
    if (!context || context->state != GSSQJMOV1_CTX_ESTABLISHED ||
        (context->peer_name && context->peer_name->type != GSSQJMOV1_ENTITY_NONE))
        return 1;
    return g_server.insecure_accepted ? (g_server.insecure_accepted(request) ? 1 : 0) : 0;
}

// Overwrites *id without freeing it, so it must not own anything on entry. On success the strings
// and lists in it are duplicates that the caller releases with free_qj_authgen_id, independent of
// the context's lifetime.
errinfo *gssqjmov1_inquire_context(const gssqjmov1_context *context, qj_authgen_id *id)
{
    if (!context || context->state != GSSQJMOV1_CTX_ESTABLISHED || !id)
        return unexpected(__LINE__, "Invalid context state\n");
    *id = qj_authgen_id{};
    const gssqjmov1_internal_name *n = context->peer_name;
    // Releases whatever has been filled in so far and blanks id again, so a failed call leaves the
    // caller nothing to free.
    auto fail = [id]() {
        free_qj_authgen_id(id);
        *id = qj_authgen_id{};
        return err_set(1, ENOMEM);
    };
    // Insecure contexts arrive here. They get fixed placeholder names and no localuser, so that
    // they cannot be taken for a real account.
    if (!n || n->type == GSSQJMOV1_ENTITY_NONE) {
        id->user = strdup("OSTRELUserNone");
        id->host = strdup("OSTRELHostNone");
        if (!id->user || !id->host)
            return fail();
        return nullptr;
    }
    if (n->type == GSSQJMOV1_ENTITY_USER) {
        const gssqjmov1_identity &u = n->u.user;
        if (!u.user_name)
            return msg_create(143916, 125000, "Username missing for GSS authentication");
        id->user = strdup(u.user_name);
        id->localuser = strdup(u.user_name);
        id->domain = dup_opt(u.domain);
        id->grouptype = dup_opt(u.groupdb_type);
        id->host = dup_opt(u.host);
        id->usersid = dup_opt(u.user_sid);
        id->domainsid = dup_opt(u.domain_sid);
        if (!id->user || !id->localuser)
            return fail();
        uint32_t ng = u.groups.groups_len;
        if (ng > 0 && u.groups.groups_val) {
            id->groups = static_cast<char **>(std::calloc(ng, sizeof(char *)));
            id->groupsids = static_cast<char **>(std::calloc(ng, sizeof(char *)));
            if (!id->groups || !id->groupsids)
                return fail();
            // Set after both arrays exist, so a failed allocation cannot leave a count without its
            // arrays. Entry i of groups and of groupsids describes the same group, and either may
            // be null where the source has none.
            id->groupcount = static_cast<int>(ng);
            for (uint32_t i = 0; i < ng; ++i) {
                id->groups[i] = dup_opt(u.groups.groups_val[i].name);
                id->groupsids[i] = dup_opt(u.groups.groups_val[i].sid);
            }
        }
        id->application = u.app_id;
        id->attrs = u.attrs ? attrlist_dup(u.attrs) : nullptr;
        id->attrs2 = u.more_attrs ? attrlist_dup(u.more_attrs) : nullptr;
        id->expiry = GSSQJMOV1_NO_EXPIRY;
        return nullptr;
    }
    if (n->type == GSSQJMOV1_ENTITY_DAEMON) {
        const gssqjmov1_daemon_identity &d = n->u.daemon;
        char buf[64];
        // Daemon 7, instance 0 becomes "daemon:7:0". Two 10-digit numbers need 29 bytes with the
        // terminator, well within the buffer.
        std::snprintf(buf, sizeof buf, "%s%u:%u", "daemon:", d.daemon_id, d.instance);
        id->user = strdup(buf);
        // Daemons act as the local root account. They have no SIDs, so the two SID fields carry
        // the alternate name and the instance name instead.
        id->localuser = strdup("root");
        id->host = dup_opt(d.host);
        id->usersid = dup_opt(d.alt_name);
        id->domainsid = dup_opt(d.instance_name);
        if (!id->user || !id->localuser)
            return fail();
        id->expiry = GSSQJMOV1_NO_EXPIRY;
        return nullptr;
    }
    note(__LINE__, "invalid identity type");
    return nullptr;
}

// A one-connection RPCSEC_GSS service for client tests and benchmarks: a
// thread with a loopback TCP socket and the project's record stream that runs
// the gssqjmov1 acceptor (this process is its host's authentication server
// through the mechanism's slots, so no RPC is needed for sessions) and answers as the RPCSEC_GSS server side does:
// initialisation replies with a 4-byte handle and window 1, no reply to
// one-way initialisations and to procedure 5, call MICs over header,
// procedure and credential, reply MICs over the XID, empty verifiers and
// sealed fragments on an encrypted channel. Data procedure 1 echoes a
// uint32 plus one, procedure 2 echoes bytes. Faults are scripted through
// the knobs; what the server saw is recorded and read after stop().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"

namespace gssfake {

constexpr uint32_t kProg = 0x20000777;
constexpr uint32_t kVers = 1;
// It goes out as the four bytes it has in memory. Later calls are not compared with it, as the
// connection has a single context.
constexpr uint32_t kHandle = 0x11223344;
// This id ties the two sides together: issue_session hands it to the initiator, and fake_userinfo
// recognises it when the acceptor asks.
constexpr uint64_t kSession = 0x0102030405060708ull;
inline const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                       12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
enum : uint32_t { PROC_INC = 1, PROC_ECHO = 2 };

inline gssqjmov1_internal_name *user_name(const char *user)
{
    // The name and its strings are separate heap blocks that pass to the caller. calloc leaves the
    // fields not set here at zero.
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_USER;
    n->u.user.user_name = strdup(user);
    n->u.user.host = strdup("clienthost");
    return n;
}

inline unsigned char *key_copy()
{
    // Each side of a session gets its own heap copy to own, while kKey itself stays constant.
    // Since the bytes are equal, MICs made by one side verify on the other.
    auto *k = static_cast<unsigned char *>(std::malloc(sizeof kKey));
    std::memcpy(k, kKey, sizeof kKey);
    return k;
}

// What the initiator's session request asked the authentication service.
struct FetchSeen {
    // Counts user and daemon sessions alike, because both go through issue_session. The three
    // fields below are written for a user's session alone.
    int calls = 0;
    std::string target_host;
    uint32_t target_program = 0;
    uint32_t app_id = 0;
};
// Nothing here resets this record, so a test that checks exact counts has to clear it first or
// compare with the earlier value.
inline FetchSeen g_fetch_seen;

inline void issue_session(uint64_t *sid, unsigned char **key, size_t *key_length, uint32_t *qop)
{
    ++g_fetch_seen.calls;
    *sid = kSession;
    *key = key_copy();
    *key_length = sizeof kKey;
    *qop = GSSQJMOV1_QOP_PROTECTED;
}

// Initiator side: this process is its host's authentication service and
// issues the session (slot 5 for a user, 6 for a daemon).
inline errinfo *fake_issue_user(const gssqjmov1_internal_name *user,
                                const gssqjmov1_internal_name *target, uint64_t *sid,
                                unsigned char **key, size_t *key_length,
                                gssqjmov1_internal_name **name, uint32_t *qop)
{
    issue_session(sid, key, key_length, qop);
    // A null host becomes an empty string, since a std::string cannot be assigned from a null
    // pointer.
    g_fetch_seen.target_host = target->u.daemon.host ? target->u.daemon.host : "";
    g_fetch_seen.target_program = target->u.daemon.daemon_id;
    g_fetch_seen.app_id = user->u.user.app_id;
    *name = user_name("alice");
    return nullptr;
}

// A daemon's own session is named after the daemon.
inline errinfo *fake_issue_daemon(const gssqjmov1_internal_name *daemon, const char *,
                                  uint64_t *sid, unsigned char **key, size_t *key_length,
                                  gssqjmov1_internal_name **name, uint32_t *qop)
{
    issue_session(sid, key, key_length, qop);
    // The host is fixed, while the daemon's id and instance are copied from the name that asked
    // for the session.
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_DAEMON;
    n->u.daemon.host = strdup("localhost");
    n->u.daemon.daemon_id = daemon->u.daemon.daemon_id;
    n->u.daemon.instance = daemon->u.daemon.instance;
    *name = n;
    return nullptr;
}

// Acceptor side: the user information behind the session id (slot 8).
inline errinfo *fake_userinfo(uint64_t sid, gssqjmov1_session_data **data)
{
    // For any other id there is no error, and *data is left as the caller set it.
    if (sid != kSession)
        return nullptr;
    // Name, key and qop repeat what fake_issue_user gave the initiator, so both ends work from the
    // same session.
    auto *d = static_cast<gssqjmov1_session_data *>(std::calloc(1, sizeof(gssqjmov1_session_data)));
    d->qop = GSSQJMOV1_QOP_PROTECTED;
    d->name = user_name("alice");
    d->session_id = sid;
    d->session_key.value = reinterpret_cast<char *>(key_copy());
    d->session_key.length = sizeof kKey;
    *data = d;
    return nullptr;
}

inline int fake_insecure_ok(gssqjmov1_svc_request *)
{
    return 1;
}

inline void install_services()
{
    // The slots belong to the process, not to a Server, and the arguments are matched to them by
    // position. They must be filled before the client's first handshake and stay filled until
    // stop() has returned, because the acceptor calls fake_userinfo on the server's thread.
    set_auth_server_funcs(nullptr, nullptr, nullptr, fake_issue_user, fake_issue_daemon,
                          fake_insecure_ok, fake_userinfo);
}

inline void remove_services()
{
    set_auth_server_funcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// serve_init fills this by position, so the order of the members must match the braces there.
struct InitSeen {
    uint32_t gss_proc;
    int method;
    int creation_value;
    bool apptoken_follows;
    bool encrypt;
    uint32_t seq;
    uint32_t handle_len;
};

// A test constructs the server, sets the knobs, calls start(), runs its client to the end of the
// connection and then calls stop(). Knobs and records are plain members without a lock: the
// thread's start publishes the knobs to it, and the join in stop() makes its records readable.
class Server {
public:
    // Knobs, set before the client starts.
    bool drop_token = false;             // answer major 0 without the acceptor's token
    bool no_handle = false;              // answer without a context handle
    // The preset value means that the acceptor's own status is sent. Any other value changes the
    // answer alone; whether encryption starts still follows the real status.
    uint32_t force_major = 0xffffffffu;  // answer this major status instead
    // Data calls are numbered from 1, so -1 matches none. The knob acts on a clear channel, where
    // replies carry a MIC; the next one needs an encrypted channel.
    int tamper_reply_verf_at = -1;       // data call number whose reply MIC gets a flipped byte
    int tamper_sealed_reply_at = -1;     // data call number whose sealed reply gets a flipped byte
    int reauth_after = -1;               // send the empty control message after this data call
    // Zero turns this off. A refused initialisation is still recorded in inits.
    int deny_init = 0;                   // refuse every initialisation with this auth_stat

    // What the server saw (read after stop()).
    std::vector<InitSeen> inits;
    std::vector<uint32_t> gss_procs;
    int data_calls = 0;
    // Includes the calls accepted with an empty verifier, so empty_verfs is a part of this count,
    // and mic_ok plus mic_bad equals data_calls.
    int mic_ok = 0;
    int mic_bad = 0;
    int empty_verfs = 0;
    int unsealed = 0;
    int malformed_sealed = 0;
    int bad_records = 0;
    bool encrypted = false;
    std::string apptoken;  // unwrapped procedure 4 token
    std::vector<bool> setencrypt;
    // The acceptor creates this during the handshake. Sealing, MICs and the application token all
    // use it, and the destructor deletes it once the thread has ended.
    gssqjmov1_context *ctx = nullptr;

    Server()
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the system picks a free one and getsockname below reads it
        // back for addr(). Parallel tests thus do not collide.
        bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        // Listening starts here and not in the thread, so a client may connect as soon as the
        // object exists; the connection waits in the queue until run() accepts it.
        listen(lfd_, 1);
        socklen_t len = sizeof addr_;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&addr_), &len);
    }
    ~Server()
    {
        // The thread uses the listening socket and the context, so it has to be joined before
        // either is released.
        stop();
        if (lfd_ >= 0)
            close(lfd_);
        gssqjmov1_delete_sec_context(&ctx);
    }
    void start()
    {
        th_ = std::thread([this] { run(); });
    }
    // Waits for the client to go away.
    void stop()
    {
        // The test makes a second call, or one without start(), harmless. After start() a client
        // must have connected and closed, or the join waits on.
        if (th_.joinable())
            th_.join();
    }
    sockaddr *addr() { return reinterpret_cast<sockaddr *>(&addr_); }

private:
    int lfd_ = -1;
    int fd_ = -1;
    sockaddr_in addr_{};
    std::thread th_;
    XDR x_{};
    // Set by serve_data and cleared by wr, once it has flipped a byte.
    bool tamper_next_write_ = false;
    // Lets run() tell a decode that failed because the client left from a record that is no call.
    bool eof_ = false;
    xdr_crypt_desc desc_{};

    static int rd(void *h, char *buf, int len)
    {
        auto *s = static_cast<Server *>(h);
        ssize_t n = read(s->fd_, buf, static_cast<size_t>(len));
        if (n <= 0)
            s->eof_ = true;
        return n > 0 ? static_cast<int>(n) : -1;
    }
    static int wr(void *h, const char *buf, int len)
    {
        auto *s = static_cast<Server *>(h);
        // The bytes come in as const, so a byte is flipped in a copy.
        std::string copy(buf, static_cast<size_t>(len));
        // The length test lets a short write, such as a record header, pass with the flag still
        // set, so the flip lands in the sealed body. A write of 4 bytes is left alone; in a
        // following one of 100 bytes, byte 50 changes.
        if (s->tamper_next_write_ && len > 24) {
            copy[static_cast<size_t>(len) / 2] ^= 0x01;
            s->tamper_next_write_ = false;
        }
        size_t done = 0;
        // A socket may take part of the data, so the rest is offered again; the stream is told of
        // the full length or of a failure.
        while (done < copy.size()) {
            ssize_t n = write(s->fd_, copy.data() + done, copy.size() - done);
            if (n <= 0)
                return -1;
            done += static_cast<size_t>(n);
        }
        return len;
    }
    static errinfo *seal(void *c, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
    {
        auto *s = static_cast<Server *>(c);
        // The input is borrowed. The output buffer comes from the mechanism and passes to the
        // record stream, which gives it back through release.
        gssqjmov1_buffer_desc i{in->length, in->value}, o{};
        if (errinfo *e = gssqjmov1_wrap(s->ctx, &i, &o))
            return e;
        out->value = static_cast<char *>(o.value);
        out->length = static_cast<uint32_t>(o.length);
        return nullptr;
    }
    static errinfo *unseal(void *c, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
    {
        auto *s = static_cast<Server *>(c);
        // A qop 2 token: [n][IV 16][r ciphertext][MAC 20][20], r = n rounded up to 16.
        bool shaped = in->length >= 60;
        // The minimum of 60 is 4 + 16 + 16 + 20 + 4, the token for 1 to 16 bytes, and it keeps
        // both length reads inside the buffer. For n = 100, r is 112 and the token must have 156
        // bytes. A wrong shape is just counted; the token still goes to the unwrap, which decides.
        if (shaped) {
            auto *b = reinterpret_cast<const unsigned char *>(in->value);
            uint32_t n = ntohl(*reinterpret_cast<const uint32_t *>(b));
            uint32_t m = ntohl(*reinterpret_cast<const uint32_t *>(b + in->length - 4));
            uint32_t r = (n + 15) / 16 * 16;
            shaped = m == 20 && in->length == 4 + 16 + r + m + 4;
        }
        if (!shaped)
            ++s->malformed_sealed;
        gssqjmov1_buffer_desc i{in->length, in->value}, o{};
        if (errinfo *e = gssqjmov1_unwrap(s->ctx, &i, &o))
            return e;
        ++s->unsealed;
        out->value = static_cast<char *>(o.value);
        out->length = static_cast<uint32_t>(o.length);
        return nullptr;
    }
    static void release(void *, xdr_crypt_buffer *b)
    {
        // The buffer is released through a local descriptor, so the caller's pointer and length
        // have to be cleared separately below.
        gssqjmov1_buffer_desc d{b->length, b->value};
        gssqjmov1_release_buffer(&d);
        b->value = nullptr;
        b->length = 0;
    }

    void crypt(bool on)
    {
        // The flag follows what the stream reports: a refused switch leaves it as it was. Asking
        // for the state already in force does nothing.
        if (on && !encrypted)
            encrypted = XDR_CONTROL(&x_, XDR_CTL_CRYPT_ON, &desc_);
        else if (!on && encrypted)
            encrypted = !XDR_CONTROL(&x_, XDR_CTL_CRYPT_OFF, nullptr);
    }

    bool reply(uint32_t xid, opaque_auth verf, xdrproc_t proc, void *res)
    {
        rpc_msg r{};
        r.rm_xid = xid;
        r.rm_direction = REPLY;
        r.rm_reply.rp_stat = MSG_ACCEPTED;
        r.acpted_rply.ar_verf = verf;
        r.acpted_rply.ar_stat = SUCCESS;
        r.acpted_rply.ar_results.where = static_cast<char *>(res);
        r.acpted_rply.ar_results.proc = proc;
        // One stream serves both directions, so it is switched to encoding for the reply and back
        // before the next request is read. Passing 1 to endofrecord sends the record at once, as
        // the client is waiting for it. The results are encoded before this returns, so callers
        // may pass pointers to locals.
        x_.x_op = XDR_ENCODE;
        bool ok = __qjmo_xdr_replymsg(&x_, &r) && __qjmo_xdrrec_endofrecord(&x_, 1);
        x_.x_op = XDR_DECODE;
        return ok;
    }
    bool deny(uint32_t xid, auth_stat why)
    {
        rpc_msg r{};
        r.rm_xid = xid;
        r.rm_direction = REPLY;
        r.rm_reply.rp_stat = MSG_DENIED;
        r.rjcted_rply.rj_stat = AUTH_ERROR;
        r.rjcted_rply.rj_why = why;
        x_.x_op = XDR_ENCODE;
        bool ok = __qjmo_xdr_replymsg(&x_, &r) && __qjmo_xdrrec_endofrecord(&x_, 1);
        x_.x_op = XDR_DECODE;
        return ok;
    }

    // Call MIC check: header, procedure and credential, seq = XID.
    bool check_call_verf(const rpc_msg &call)
    {
        const opaque_auth &v = call.rm_call.cb_verf;
        if (v.oa_flavor != RPCSEC_GSS)
            return false;
        // On an encrypted channel the seal already protects the record, so an empty verifier is
        // accepted. On a clear one it goes on to the MIC check.
        if (v.oa_length == 0 && encrypted) {
            ++empty_verfs;
            return true;
        }
        char buf[4096];
        XDR m{};
        // The stream has already consumed the header, so the signed bytes are rebuilt by encoding
        // the same fields again, in the order the client signed them. If they do not fit in buf,
        // the call counts as badly signed.
        __qjmo_xdrmem_create(&m, buf, sizeof buf, XDR_ENCODE);
        rpc_msg hdr = call;
        opaque_auth cred = call.rm_call.cb_cred;
        long proc = static_cast<long>(call.rm_call.cb_proc);
        bool ok = __qjmo_xdr_callhdr(&m, &hdr) && XDR_PUTLONG(&m, &proc) &&
                  __qjmo_xdr_opaque_auth(&m, &cred);
        uint32_t len = XDR_GETPOS(&m);
        XDR_DESTROY(&m);
        if (!ok)
            return false;
        gssqjmov1_buffer_desc msg{len, buf}, mic{v.oa_length, v.oa_base};
        errinfo *e = gssqjmov1_verify_mic(ctx, &msg, &mic, nullptr,
                                          static_cast<uint32_t>(call.rm_xid));
        msg_free(e);
        return e == nullptr;
    }

    void serve_init(const rpc_msg &call, const rpc_gss_cred_t &gc)
    {
        // The argument starts zeroed, so the decoder allocates the token itself; each path below
        // frees it once it has been decoded.
        rpc_gss_init_arg arg{};
        if (!xdr_rpc_gss_init_arg(&x_, &arg))
            return;
        inits.push_back({gc.gc_proc, arg.method, arg.creation_value, arg.apptoken_follows != 0,
                         arg.encrypt != 0, gc.gc_seq, gc.gc_ctx.length});
        if (deny_init) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg);
            deny(static_cast<uint32_t>(call.rm_xid), static_cast<auth_stat>(deny_init));
            return;
        }
        // This token is unwrapped with the context, so the handshake must have come first. The
        // reply is sent even if the unwrap fails, and apptoken then stays empty. Encryption starts
        // after the reply, which therefore still goes out in the clear.
        if (gc.gc_proc == RPCSEC_GSS_APPTOKEN) {
            gssqjmov1_buffer_desc in{arg.token.length, arg.token.value}, out{};
            if (errinfo *e = gssqjmov1_unwrap(ctx, &in, &out)) {
                msg_free(e);
            } else {
                apptoken.assign(static_cast<char *>(out.value), out.length);
                gssqjmov1_release_buffer(&out);
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg);
            reply(static_cast<uint32_t>(call.rm_xid), __qjmo_null_auth,
                  reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr);
            if (want_crypt_)
                crypt(true);
            return;
        }
        // The wish is kept in a member because encryption may have to wait for a later call: the
        // context must be complete and an announced application token must have arrived.
        if (arg.encrypt)
            want_crypt_ = true;
        gssqjmov1_svc_request req{};
        req.program = kProg;
        req.version = kVers;
        gssqjmov1_buffer_desc in{arg.token.length, arg.token.value}, out{};
        uint32_t life = 0, major = 0, flags = 0;
        errinfo *e = gssqjmov1_accept_sec_context(&ctx, &req, nullptr, &in, &out, &life, &major,
                                                  &flags);
        bool pending_apptoken = arg.apptoken_follows != 0;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg);
        if (e) {
            msg_free(e);
            deny(static_cast<uint32_t>(call.rm_xid), AUTH_REJECTEDCRED);
            return;
        }
        // A one-way client expects no answer, so the acceptor's token is dropped and encryption
        // can start right away.
        if (flags & GSSQJMOV1_F_ONE_WAY) {
            gssqjmov1_release_buffer(&out);
            if (want_crypt_ && !pending_apptoken)
                crypt(true);
            return;
        }
        uint32_t handle = kHandle;
        rpc_gss_init_res res{};
        if (!no_handle) {
            res.gr_ctx.length = 4;
            // The result borrows the local handle and the acceptor's buffer; out is released after
            // reply has encoded both.
            res.gr_ctx.value = reinterpret_cast<char *>(&handle);
        }
        res.gr_major = force_major != 0xffffffffu ? force_major : major;
        res.gr_win = 1;
        if (!drop_token) {
            res.gr_token.length = static_cast<uint32_t>(out.length);
            res.gr_token.value = static_cast<char *>(out.value);
        }
        reply(static_cast<uint32_t>(call.rm_xid), __qjmo_null_auth,
              reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
        gssqjmov1_release_buffer(&out);
        if (major == GSSQJMOV1_S_COMPLETE && want_crypt_ && !pending_apptoken)
            crypt(true);
    }

    void serve_data(const rpc_msg &call)
    {
        // Counting comes first, so the knobs that name a data call see the first one as 1, and a
        // call with a bad MIC takes a number too.
        ++data_calls;
        const uint32_t xid = static_cast<uint32_t>(call.rm_xid);
        if (!check_call_verf(call)) {
            ++mic_bad;
            deny(xid, AUTH_BADVERF);
            return;
        }
        ++mic_ok;
        opaque_auth verf{RPCSEC_GSS, nullptr, 0};
        gssqjmov1_buffer_desc mic{};
        if (!encrypted) {
            // The MIC covers the XID in network byte order: XID 5 is signed as the bytes 00 00 00
            // 05. The verifier then points into mic, which must not be released before the reply
            // is out.
            uint32_t seq = htonl(xid);
            gssqjmov1_buffer_desc msg{sizeof seq, &seq};
            if (errinfo *e = gssqjmov1_get_mic(ctx, xid, &msg, &mic))
                msg_free(e);
            if (tamper_reply_verf_at == data_calls && mic.length)
                static_cast<char *>(mic.value)[0] ^= 0x01;
            verf.oa_base = static_cast<char *>(mic.value);
            verf.oa_length = static_cast<uint32_t>(mic.length);
        }
        if (tamper_sealed_reply_at == data_calls && encrypted)
            tamper_next_write_ = true;
        // Any procedure number other than PROC_INC is handled as an echo. The increment wraps, so
        // 0xffffffff comes back as 0.
        if (call.rm_call.cb_proc == PROC_INC) {
            uint32_t v = 0;
            __qjmo_xdr_uint32_t(&x_, &v);
            ++v;
            reply(xid, verf, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &v);
        } else {
            // A null pointer asks the decoder to allocate the bytes, which are freed after the
            // reply. Both directions accept at most 0x1000000 bytes, that is 16 MiB.
            char *bytes = nullptr;
            uint32_t n = 0;
            __qjmo_xdr_bytes(&x_, &bytes, &n, 0x1000000);
            struct Echo {
                char *b;
                uint32_t n;
            } echo{bytes, n};
            // An XDR procedure gets a single object pointer, hence the Echo pair. The unary plus
            // turns the lambda into a plain function pointer, which the cast needs.
            reply(xid, verf, reinterpret_cast<xdrproc_t>(+[](XDR *x, void *o) -> bool_t {
                      auto *e = static_cast<Echo *>(o);
                      return __qjmo_xdr_bytes(x, &e->b, &e->n, 0x1000000);
                  }),
                  &echo);
            std::free(bytes);
        }
        gssqjmov1_release_buffer(&mic);
        if (reauth_after == data_calls && encrypted) {
            // The server side has dropped the context: an empty control message.
            xdr_ctlmsg_item items[1] = {{nullptr, 0}};
            XDR_CONTROL(&x_, XDR_CTL_SEND_CTLMSG, items);
        }
    }

    bool want_crypt_ = false;

    void run()
    {
        // One connection is accepted, and the thread ends with it.
        fd_ = accept(lfd_, nullptr, nullptr);
        if (fd_ < 0)
            return;
        // Header and sealed bytes go out in two writes.
        int one = 1;
        // Without this option the second write could be held back until the client acknowledges
        // the first, which would slow each sealed reply.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        desc_ = xdr_crypt_desc{this, seal, unseal, release, nullptr, nullptr, nullptr};
        __qjmo_xdrrec_create(&x_, 0, 0, this, rd, wr);
        x_.x_op = XDR_DECODE;
        for (;;) {
            x_.x_op = XDR_DECODE;
            // Also discards whatever the last request left unread, such as the arguments of a
            // refused call, so each round starts at a record boundary.
            if (!__qjmo_xdrrec_skiprecord(&x_, 0))
                break;
            rpc_msg call{};
            if (!__qjmo_xdr_callmsg(&x_, &call)) {
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_callmsg), &call);
                if (eof_)
                    break;
                // A record that is no call (an empty one, say) is counted
                // and skipped.
                ++bad_records;
                continue;
            }
            rpc_gss_cred_t gc{};
            XDR m{};
            // The credential is an opaque body inside the call, so it is decoded through a memory
            // stream of its own. The flavor is checked first, as the layout holds for RPCSEC_GSS
            // alone.
            __qjmo_xdrmem_create(&m, call.rm_call.cb_cred.oa_base,
                                 static_cast<int>(call.rm_call.cb_cred.oa_length), XDR_DECODE);
            bool ok = call.rm_call.cb_cred.oa_flavor == RPCSEC_GSS && xdr_rpc_gss_cred_t(&m, &gc);
            XDR_DESTROY(&m);
            if (ok) {
                gss_procs.push_back(gc.gc_proc);
                switch (gc.gc_proc) {
                case RPCSEC_GSS_INIT:
                case RPCSEC_GSS_CONTINUE_INIT:
                case RPCSEC_GSS_APPTOKEN:
                    serve_init(call, gc);
                    break;
                case RPCSEC_GSS_SETENCRYPT: {
                    bool_t on = FALSE;
                    __qjmo_xdr_bool(&x_, &on);
                    setencrypt.push_back(on != 0);
                    // The switch is made without a reply, so it applies from the next record on.
                    crypt(on != 0);
                    break;
                }
                case RPCSEC_GSS_DATA:
                    serve_data(call);
                    break;
                default:
                    deny(static_cast<uint32_t>(call.rm_xid), AUTH_BADCRED);
                }
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_cred_t), &gc);
            } else {
                deny(static_cast<uint32_t>(call.rm_xid), AUTH_BADCRED);
            }
            // The call owns the credential and verifier bytes that the MIC check reads, so it is
            // freed after the request has been served.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_callmsg), &call);
        }
        XDR_DESTROY(&x_);
        close(fd_);
        fd_ = -1;
    }
};

}  // namespace gssfake

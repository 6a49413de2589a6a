// The stand-in's authentication service and authentication-server functions
// (see authsvc.h).
#include "testbed/qvrsimd/authsvc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "comssl/comssl.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authsvc_clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

struct session {
    bool user = false;  // a user session (else a daemon's)
    gssqjmov1_internal_name *owner = nullptr;
    uint32_t target_id = 0;        // user sessions: the daemon it is for; 0 any
    uint32_t target_instance = 0;  // 0 any
    std::vector<unsigned char> key;
    uint32_t qop = GSSQJMOV1_QOP_PROTECTED;
    time_t expires = 0;
};

// A session-data file waiting for its client's proof.
struct pending {
    std::string path;
    std::vector<unsigned char> challenge;
    time_t created = 0;
};

struct state {
    std::mutex mx;
    std::string statedir;
    std::map<uint64_t, session> sessions;
    std::map<uint64_t, pending> files;

    // Files left behind must not outlive the process that can vouch for them.
    ~state()
    {
        for (auto &f : files)
            unlink(f.second.path.c_str());
        for (auto &s : sessions) {
            gssqjmov1_free_name(s.second.owner);
            wipe(s.second.key);
        }
    }
    static void wipe(std::vector<unsigned char> &key)
    {
        if (!key.empty())
            std::memset(key.data(), 0, key.size());
    }
};

state &S()
{
    static state s;
    return s;
}

errinfo *random_bytes(void *out, size_t n)
{
    return comssl_rand_bytes(static_cast<unsigned char *>(out), static_cast<int>(n));
}

void drop_session_locked(state &st, std::map<uint64_t, session>::iterator it)
{
    gssqjmov1_free_name(it->second.owner);
    state::wipe(it->second.key);
    st.sessions.erase(it);
}

// Expired sessions and unclaimed files go; callers hold the lock.
void sweep_locked(state &st, time_t now)
{
    for (auto it = st.files.begin(); it != st.files.end();) {
        if (now - it->second.created >= static_cast<time_t>(QVRSIMD_SSNFILE_TTL)) {
            unlink(it->second.path.c_str());
            auto s = st.sessions.find(it->first);
            if (s != st.sessions.end())
                drop_session_locked(st, s);
            it = st.files.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = st.sessions.begin(); it != st.sessions.end();) {
        auto next = std::next(it);
        if (it->second.expires <= now)
            drop_session_locked(st, it);
        it = next;
    }
}

size_t key_length_of(uint32_t qop)
{
    uint64_t len = 0, a = 0, b = 0;
    if (errinfo *e = gssqjmov1_get_required_key_len(qop, &len, &a, &b)) {
        err_free(e);
        return 0;
    }
    return static_cast<size_t>(len);
}

// A name for the session's owner: the identity exactly as the client sent it.
gssqjmov1_internal_name *user_name_of(const gssqjmov1_identity &id)
{
    gssqjmov1_internal_name n{};
    n.type = GSSQJMOV1_ENTITY_USER;
    n.u.user = id;
    return gssqjmov1_copy_name(&n);
}

gssqjmov1_internal_name *daemon_name_of(const gssqjmov1_daemon_identity &id)
{
    gssqjmov1_internal_name n{};
    n.type = GSSQJMOV1_ENTITY_DAEMON;
    n.u.daemon = id;
    return gssqjmov1_copy_name(&n);
}

// Issues a session; `owner` becomes the table's. *key receives a copy of
// the session key when asked for.
errinfo *issue(gssqjmov1_internal_name *owner, bool user, uint32_t target_id,
               uint32_t target_instance, uint64_t *session_id, std::vector<unsigned char> *key)
{
    if (!owner)
        return err_set(1, ENOMEM);
    session s;
    s.user = user;
    s.owner = owner;
    s.target_id = target_id;
    s.target_instance = target_instance;
    s.qop = gssqjmov1_get_default_qop();
    size_t klen = key_length_of(s.qop);
    if (klen == 0 || klen > GSSQJMOV1_MAX_KEY_BYTES) {
        gssqjmov1_free_name(owner);
        return err_set(1, EINVAL);
    }
    s.key.resize(klen);
    if (errinfo *e = random_bytes(s.key.data(), klen)) {
        gssqjmov1_free_name(owner);
        return e;
    }
    state &st = S();
    std::lock_guard<std::mutex> lock(st.mx);
    time_t now = std::time(nullptr);
    sweep_locked(st, now);
    s.expires = now + static_cast<time_t>(QVRSIMD_SESSION_LIFETIME);
    uint64_t id = 0;
    for (int tries = 0; id == 0 || st.sessions.count(id); ++tries) {
        if (tries == 16) {
            gssqjmov1_free_name(owner);
            state::wipe(s.key);
            return err_set(1, EAGAIN);
        }
        if (errinfo *e = random_bytes(&id, sizeof id)) {
            gssqjmov1_free_name(owner);
            state::wipe(s.key);
            return e;
        }
    }
    if (key)
        *key = s.key;
    *session_id = id;
    st.sessions.emplace(id, std::move(s));
    DPRINTF(5, "qvrsimd: issued %s session %llx\n", user ? "user" : "daemon",
            static_cast<unsigned long long>(id));
    return nullptr;
}

unsigned char *malloc_copy(const std::vector<unsigned char> &v)
{
    auto *p = static_cast<unsigned char *>(std::malloc(v.empty() ? 1 : v.size()));
    if (p && !v.empty())
        std::memcpy(p, v.data(), v.size());
    return p;
}

void wipe_free(std::vector<unsigned char> &v)
{
    state::wipe(v);
}

// The session data of a session (names and bytes malloc'ed, freed with the
// XDR free operation).
gssqjmov1_session_data *session_data_of(uint64_t id, const session &s)
{
    auto *d = static_cast<gssqjmov1_session_data *>(std::calloc(1, sizeof(gssqjmov1_session_data)));
    if (!d)
        return nullptr;
    d->qop = s.qop;
    d->session_id = id;
    d->name = gssqjmov1_copy_name(s.owner);
    d->session_key.value = reinterpret_cast<char *>(malloc_copy(s.key));
    d->session_key.length = static_cast<uint32_t>(s.key.size());
    if ((s.owner && !d->name) || !d->session_key.value) {
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data), d);
        return nullptr;
    }
    return d;
}

void free_session_data(gssqjmov1_session_data *d)
{
    if (!d)
        return;
    if (d->session_key.value)
        std::memset(d->session_key.value, 0, d->session_key.length);
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data), d);
}

// The session data for its client, in a file only this user can read, under
// a name nobody can guess; never through a link planted under that name.
errinfo *write_session_file(gssqjmov1_session_data *data, std::string *path)
{
    unsigned char r[16];
    if (errinfo *e = random_bytes(r, sizeof r))
        return e;
    char hex[33];
    for (size_t i = 0; i < sizeof r; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", r[i]);
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(S().mx);
        dir = S().statedir;
    }
    if (dir.empty())
        return err_set(1, ENOENT);
    *path = dir + "/" + QVRSIMD_SSNFILE_PREFIX + hex;
    gssqjmov1_buffer_desc b{};
    if (!gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data), data, &b))
        return err_set(2, 1);
    int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    errinfo *err = nullptr;
    if (fd < 0) {
        err = err_set(1, errno);
    } else {
        const char *p = static_cast<const char *>(b.value);
        size_t left = b.length;
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                err = err_set(1, n < 0 ? errno : EIO);
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (close(fd) != 0 && !err)
            err = err_set(1, errno);
        if (err)
            unlink(path->c_str());
    }
    std::memset(b.value, 0, b.length);
    gssqjmov1_release_buffer(&b);
    return err;
}

// ---- authentication-server functions ----------------------------------------------------

// The code of a rule line "refuse [<code>]" in the state directory's
// QVRSIMD_AUTHSVC_CONF (22007 without one); 0 when there is none.
int32_t refusing()
{
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(S().mx);
        dir = S().statedir;
    }
    std::ifstream in(dir + "/" + QVRSIMD_AUTHSVC_CONF);
    for (std::string line; std::getline(in, line);) {
        if (line == "refuse")
            return 22007;
        if (line.rfind("refuse ", 0) == 0)
            return static_cast<int32_t>(std::strtol(line.c_str() + 7, nullptr, 10));
    }
    return 0;
}

// Slot 0: a request token of a client in another process. The session goes
// into a file; the answer names it with a challenge for the proof.
errinfo *srv_request(gssqjmov1_svc_request *req, const gssqjmov1_cred *token,
                     gssqjmov1_buffer_desc *output, uint32_t *major)
{
    if (!req || !req->context || !token || !output || !major)
        return err_set(1, EINVAL);
    gssqjmov1_internal_name *owner = nullptr;
    bool user = false;
    uint32_t tid = 0, tinst = 0;
    if (token->type == GSSQJMOV1_CRED_USER_REQUEST) {
        owner = user_name_of(token->u.user_request.user);
        user = true;
        tid = token->u.user_request.target.daemon_id;
        tinst = token->u.user_request.target.instance;
    } else if (token->type == GSSQJMOV1_CRED_DAEMON_REQUEST) {
        owner = daemon_name_of(token->u.daemon_request.daemon);
    } else {
        // Named pipes do not exist on this platform.
        return err_setstr(1, ENOTSUP, "Operation not supported in Unix.");
    }
    if (const int32_t code = refusing()) {
        gssqjmov1_free_name(owner);
        return msg_create(0, code, "The authentication service refuses the session.");
    }
    uint64_t id = 0;
    std::vector<unsigned char> key;
    if (errinfo *e = issue(owner, user, tid, tinst, &id, &key))
        return e;
    auto forget = [id] {
        state &st = S();
        std::lock_guard<std::mutex> lock(st.mx);
        auto it = st.sessions.find(id);
        if (it != st.sessions.end())
            drop_session_locked(st, it);
    };
    const uint32_t qop = gssqjmov1_get_default_qop();
    errinfo *err = gssqjmov1_set_context_key(req->context, qop, key.data(), key.size());
    req->context->session_id = id;
    if (!err && !req->context->qop)
        err = err_set(1, EINVAL);
    gssqjmov1_session_data *data = nullptr;
    {
        state &st = S();
        std::lock_guard<std::mutex> lock(st.mx);
        auto it = st.sessions.find(id);
        if (!err && (it == st.sessions.end() || !(data = session_data_of(id, it->second))))
            err = err_set(1, ENOMEM);
    }
    wipe_free(key);
    pending p;
    if (!err) {
        p.created = std::time(nullptr);
        p.challenge.resize(gssqjmov1_find_qop_entry(qop)->challenge_length);
        err = random_bytes(p.challenge.data(), p.challenge.size());
    }
    if (!err)
        err = write_session_file(data, &p.path);
    free_session_data(data);
    if (!err) {
        gssqjmov1_token_need_ssndata answer{};
        answer.type = NEED_SSNDATA_FILE;
        answer.u.file.path = const_cast<char *>(p.path.c_str());
        answer.u.file.challenge.length = static_cast<uint32_t>(p.challenge.size());
        answer.u.file.challenge.value = reinterpret_cast<char *>(p.challenge.data());
        if (!gssqjmov1_xdr_encode(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_token_need_ssndata),
                                  &answer, output))
            err = err_set(2, 1);
    }
    if (err) {
        if (!p.path.empty())
            unlink(p.path.c_str());
        forget();
        return err;
    }
    {
        state &st = S();
        std::lock_guard<std::mutex> lock(st.mx);
        st.files[id] = std::move(p);
    }
    *major = GSSQJMOV1_S_CONTINUE_NEEDED;
    return nullptr;
}

// Slot 3: the client's proof that it read the file: the MIC over the
// session id and the challenge. The file goes whatever the outcome.
errinfo *srv_continue(gssqjmov1_svc_request *req, const gssqjmov1_buffer_desc *input,
                      gssqjmov1_buffer_desc *output, uint32_t *lifetime, uint32_t *major,
                      uint32_t *flags)
{
    if (!req || !req->context || !input || !output || !lifetime || !major || !flags)
        return err_set(1, EINVAL);
    const uint64_t id = req->context->session_id;
    pending p;
    bool found = false;
    {
        state &st = S();
        std::lock_guard<std::mutex> lock(st.mx);
        auto it = st.files.find(id);
        if (it != st.files.end()) {
            p = std::move(it->second);
            st.files.erase(it);
            found = true;
        }
    }
    if (!found) {
        *major = GSSQJMOV1_S_FAILURE;
        return err_set(1, ENOENT);
    }
    unlink(p.path.c_str());
    std::vector<unsigned char> msg(8 + p.challenge.size());
    for (int i = 0; i < 8; ++i)
        msg[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
    if (!p.challenge.empty())
        std::memcpy(msg.data() + 8, p.challenge.data(), p.challenge.size());
    gssqjmov1_buffer_desc m{msg.size(), msg.data()};
    if (errinfo *e = gssqjmov1_verify_mic(req->context, &m, input, nullptr, 0)) {
        state &st = S();
        std::lock_guard<std::mutex> lock(st.mx);
        auto it = st.sessions.find(id);
        if (it != st.sessions.end())
            drop_session_locked(st, it);
        *major = GSSQJMOV1_S_BAD_MIC;
        return e;
    }
    output->length = 0;
    output->value = nullptr;
    *lifetime = GSSQJMOV1_NO_EXPIRY;
    *flags = GSSQJMOV1_F_MUTUAL;
    *major = GSSQJMOV1_S_COMPLETE;
    return nullptr;
}

// Finds an unexpired session; callers hold the lock.
const session *find_locked(state &st, uint64_t id)
{
    sweep_locked(st, std::time(nullptr));
    auto it = st.sessions.find(id);
    return it == st.sessions.end() ? nullptr : &it->second;
}

// Slot 2: the daemon session behind a daemon's session token.
errinfo *srv_daemon_session(uint64_t id, gssqjmov1_internal_name **peer, uint32_t *qop,
                            unsigned char **key, size_t *key_length)
{
    state &st = S();
    std::lock_guard<std::mutex> lock(st.mx);
    const session *s = find_locked(st, id);
    if (!s || s->user)
        return err_set(1, ENOENT);
    *peer = gssqjmov1_copy_name(s->owner);
    *key = malloc_copy(s->key);
    if (!*peer || !*key) {
        gssqjmov1_free_name(*peer);
        *peer = nullptr;
        std::free(*key);
        *key = nullptr;
        return err_set(1, ENOMEM);
    }
    *key_length = s->key.size();
    *qop = s->qop;
    return nullptr;
}

errinfo *hand_out(uint64_t id, const std::vector<unsigned char> &key, uint64_t *session_id,
                  unsigned char **key_out, size_t *key_length, gssqjmov1_internal_name **name,
                  uint32_t *qop)
{
    unsigned char *k = malloc_copy(key);
    gssqjmov1_internal_name *n = nullptr;
    uint32_t q = 0;
    {
        state &st = S();
        std::lock_guard<std::mutex> lock(st.mx);
        auto it = st.sessions.find(id);
        if (it != st.sessions.end()) {
            n = gssqjmov1_copy_name(it->second.owner);
            q = it->second.qop;
        }
    }
    if (!k || !n) {
        std::free(k);
        gssqjmov1_free_name(n);
        return err_set(1, ENOMEM);
    }
    *session_id = id;
    *key_out = k;
    *key_length = key.size();
    *name = n;
    *qop = q;
    return nullptr;
}

// Slot 5: a user credential acquired in this process.
errinfo *srv_issue_user(const gssqjmov1_internal_name *user, const gssqjmov1_internal_name *target,
                        uint64_t *session_id, unsigned char **key, size_t *key_length,
                        gssqjmov1_internal_name **name, uint32_t *qop)
{
    if (!user || user->type != GSSQJMOV1_ENTITY_USER)
        return err_set(1, EINVAL);
    uint32_t tid = 0, tinst = 0;
    if (target && target->type == GSSQJMOV1_ENTITY_DAEMON) {
        tid = target->u.daemon.daemon_id;
        tinst = target->u.daemon.instance;
    }
    uint64_t id = 0;
    std::vector<unsigned char> k;
    if (errinfo *e = issue(gssqjmov1_copy_name(user), true, tid, tinst, &id, &k))
        return e;
    errinfo *e = hand_out(id, k, session_id, key, key_length, name, qop);
    wipe_free(k);
    return e;
}

// Slot 6: a daemon credential acquired in this process (the services' own).
errinfo *srv_issue_daemon(const gssqjmov1_internal_name *daemon, const char *, uint64_t *session_id,
                          unsigned char **key, size_t *key_length, gssqjmov1_internal_name **name,
                          uint32_t *qop)
{
    if (!daemon || daemon->type != GSSQJMOV1_ENTITY_DAEMON)
        return err_set(1, EINVAL);
    uint64_t id = 0;
    std::vector<unsigned char> k;
    if (errinfo *e = issue(gssqjmov1_copy_name(daemon), false, 0, 0, &id, &k))
        return e;
    errinfo *e = hand_out(id, k, session_id, key, key_length, name, qop);
    wipe_free(k);
    return e;
}

// Slot 7: the stand-in accepts no insecure mode.
int srv_insecure_accepted(gssqjmov1_svc_request *)
{
    return 0;
}

// Slot 8: the user behind a user session token presented to a service of
// this process.
errinfo *srv_user_info(uint64_t id, gssqjmov1_session_data **data)
{
    *data = nullptr;
    state &st = S();
    std::lock_guard<std::mutex> lock(st.mx);
    const session *s = find_locked(st, id);
    if (!s || !s->user)
        return nullptr;
    if (!(*data = session_data_of(id, *s)))
        return err_set(1, ENOMEM);
    return nullptr;
}

// ---- program 390436 version 1 ---------------------------------------------------------

// A session's keys go only to the daemon it was issued for, and only once
// that daemon has proved who it is.
errinfo *userinfo_for(svc_req *request, uint64_t id, gssqjmov1_session_data **data)
{
    *data = nullptr;
    gssqjmov1_context *ctx = nullptr;
    if (request->rq_cred.oa_flavor != RPCSEC_GSS ||
        svcauth_get_gsscontext(request->rq_xprt, &ctx) != 0 || !ctx || !ctx->peer_name ||
        ctx->peer_name->type != GSSQJMOV1_ENTITY_DAEMON)
        return err_set(1, EACCES);
    const uint32_t caller_id = ctx->peer_name->u.daemon.daemon_id;
    const uint32_t caller_inst = ctx->peer_name->u.daemon.instance;
    state &st = S();
    std::lock_guard<std::mutex> lock(st.mx);
    const session *s = find_locked(st, id);
    if (!s || !s->user)
        return err_set(1, ENOENT);
    if ((s->target_id != 0 && s->target_id != caller_id) ||
        (s->target_instance != 0 && caller_inst != 0 && s->target_instance != caller_inst))
        return err_set(1, EACCES);
    if (!(*data = session_data_of(id, *s)))
        return err_set(1, ENOMEM);
    return nullptr;
}

void proc_userinfo(svc_req *request, SVCXPRT *xprt)
{
    uint64_t id = 0;
    if (!svc_getargs(xprt, xdr_AUTH_GET_USERINFO_args, &id)) {
        __qjmo_svcerr_decode(xprt);
        return;
    }
    gssqjmov1_session_data *data = nullptr;
    errinfo *err = userinfo_for(request, id, &data);
    authgssqjmo_get_userinfo_res res{};
    if (err) {
        DPRINTF(3, "qvrsimd: user information for session %llx refused: %s\n",
                static_cast<unsigned long long>(id), err->text ? err->text : "");
        res.ok = FALSE;
        res.u.err = err;
    } else {
        res.ok = TRUE;
        res.u.data = *data;
    }
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_authgssqjmo_get_userinfo_res), &res);
    err_free(err);
    free_session_data(data);
}

// The session channels of the service carry exchanges the stand-in does
// not offer: every start is answered with an error record.
void proc_ssnchnl(SVCXPRT *xprt)
{
    ssnchnl_start_req *req = nullptr;
    if (!svc_getargs(xprt, xdr_ssnchnl_start_req_p, &req)) {
        svc_freeargs(xprt, xdr_ssnchnl_start_req_p, &req);
        __qjmo_svcerr_decode(xprt);
        return;
    }
    svc_freeargs(xprt, xdr_ssnchnl_start_req_p, &req);
    ssnchnl_start_reply reply{};
    reply.status = SSNCHNL_START_ERROR;
    errinfo *e = err_setstr(1, ENOTSUP, "The stand-in offers no authentication session channels");
    if (e)
        err_dup2(e, &reply.u.err);
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    err_free(e);
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    switch (request->rq_proc) {
    case AUTH_PING:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        break;
    case AUTH_GET_USERINFO:
        proc_userinfo(request, xprt);
        break;
    case AUTH_SSNCHNL:
    case AUTH_SSNCHNL_LONGKEY:
    case AUTH_SSNCHNL_KEYV3:
        proc_ssnchnl(xprt);
        break;
    default:
        __qjmo_svcerr_noproc(xprt);
        break;
    }
}

// Session-data files of an earlier run name sessions nobody holds any more.
void remove_stale_files(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    const size_t plen = std::strlen(QVRSIMD_SSNFILE_PREFIX);
    while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, QVRSIMD_SSNFILE_PREFIX, plen) == 0)
            unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
}

void set_statedir(const std::string &dir)
{
    char resolved[PATH_MAX];
    std::string abs = realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
    std::lock_guard<std::mutex> lock(S().mx);
    S().statedir = abs;
}

}  // namespace

bool qvrsimd_authsvc_server_cred(unsigned long prog, unsigned long vers)
{
    if (!gssqjmov1_get_auth_server_funcs().issue_daemon) {
        std::fprintf(stderr, "qvrsimd: no authentication service for program %lu version %lu\n",
                     prog, vers);
        return false;
    }
    gssqjmov1_acquire_parms parms{};
    parms.daemon_id = static_cast<uint32_t>(prog);
    parms.instance = static_cast<uint32_t>(vers);
    gssqjmov1_cred_handle *cred = nullptr;
    if (errinfo *e = gssqjmov1_get_server_cred(&parms, &cred, 1)) {
        std::fprintf(stderr, "qvrsimd: no daemon credential for program %lu version %lu: %s\n",
                     prog, vers, e->text ? e->text : "");
        err_free(e);
        return false;
    }
    return true;
}

bool qvrsimd_authsvc_start(qvrsimd_ctx &ctx)
{
    set_statedir(ctx.statedir);
    remove_stale_files(ctx.statedir);
    set_auth_server_funcs(srv_request, srv_daemon_session, srv_continue, srv_issue_user,
                          srv_issue_daemon, srv_insecure_accepted, srv_user_info);
    if (!qvrsimd_authsvc_server_cred(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS))
        return false;
    return qvrsimd_register(ctx, QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, dispatch);
}

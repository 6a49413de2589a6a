// AUTH_QJMO credential service client.
#include "rpc/lib/auth/qjmo_clnt.h"

#include <arpa/inet.h>

#include <cerrno>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

std::atomic<int64_t> Call_timeout_sec{86400};
std::atomic<int64_t> Call_timeout_usec{0};

struct ProcState {
    std::mutex mu;
    std::string auth_host;
    bool auth_host_set = false;
    int32_t appid = -1;
    unsigned char key[QJMO_KEY_SIZE] = {};
    std::string token;
    attr *ticket = nullptr;  // borrowed
    qjmo_auth_provider_fn auth_hook = nullptr;
    qjmo_reauth_provider_fn reauth_hook = nullptr;
    qjmo_parms_provider_fn parms_hook = nullptr;
};
ProcState &proc()
{
    static ProcState p;
    return p;
}

struct ThreadState {
    char *server = nullptr;
    char *service = nullptr;
    char *uname = nullptr;
    char *token = nullptr;
    attr *ldap = nullptr;
    ~ThreadState()
    {
        attrlist_free(ldap);
        free(server);
        free(service);
        free(uname);
        free(token);
    }
};
thread_local ThreadState t_state;

void replace(char *&slot, const char *value)
{
    char *copy = value ? strdup(value) : nullptr;
    free(slot);
    slot = copy;
}

int err_sev(const errinfo *e)
{
    return e ? (std::abs(e->code) / 1000) % 10 : 0;
}
int err_type(const errinfo *e)
{
    return e ? std::abs(e->code) / 10000 : 0;
}
int err_num(const errinfo *e)
{
    return e ? std::abs(e->code) % 1000 : 0;
}
const char *err_text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

void authinit_locked(const char *host, const char *service, int32_t appid, const unsigned char *key)
{
    ProcState &p = proc();
    if (host) {
        if (!p.auth_host_set) {
            p.auth_host = host;
            p.auth_host_set = true;
        }
        replace(t_state.server, host);
    }
    if (service)
        replace(t_state.service, service);
    if (appid != -1) {
        p.appid = appid;
        set_authgss_appid(appid);
    }
    if (key)
        std::memcpy(p.key, key, QJMO_KEY_SIZE);
}

void install_callouts()
{
    set_authqjmo_callout(qjmo_reauth);
    set_for_server_function(get_for_server);
}

bool server_is_local(const char *server)
{
    if (!server || !*server)
        return true;
    unsigned char buf[sizeof(in6_addr)];
    sockaddr_storage ss{};
    if (inet_pton(AF_INET, server, buf) == 1) {
        auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        std::memcpy(&sin->sin_addr, buf, sizeof sin->sin_addr);
        return qj_is_myaddress(reinterpret_cast<sockaddr *>(&ss)) != 0;
    }
    if (inet_pton(AF_INET6, server, buf) == 1) {
        auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        sin6->sin6_family = AF_INET6;
        std::memcpy(&sin6->sin6_addr, buf, sizeof sin6->sin6_addr);
        return qj_is_myaddress(reinterpret_cast<sockaddr *>(&ss)) != 0;
    }
    return is_myname(server) != 0;
}

void set_locale_attr(attr **attrs)
{
    const char *loc = setlocale(LC_ALL, nullptr);
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s", loc ? loc : "C");
    attrlist_set(attrs, "locale", buf);
}

void merge_copy(attr **target, const attr *source)
{
    if (!source)
        return;
    attr *copy = attrlist_dup(source);
    attrlist_merge(&copy, target);
    attrlist_free(copy);
}

bool decimal_attr(const attr *attrs, const char *name, uint32_t *out)
{
    char *v = attrlist_getvalue(attrs, name);
    if (!v || !*v)
        return false;
    char *end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (*end)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

enum class Mode { Auth, Reauth, Parms };

const char *mode_name(Mode m)
{
    return m == Mode::Auth ? "qjmo_auth" : m == Mode::Reauth ? "qjmo_reauth" : "qjmo_parms";
}

// The outcome of one exchange with the credential service.
struct Exchange {
    explicit Exchange(Mode m) : mode(m) {}
    Mode mode;
    const char *service = nullptr;
    qjmoauth_parms *block = nullptr;  // Auth, Parms
    qjmoauth_ocred *ocred = nullptr;  // Reauth
    int methods = QJMO_METHODS_ALL;
    int32_t appid = -1;
    bool local = true;
    std::string contact;                // empty: "localhost"
    const char *cred_server = nullptr;  // Reauth
    uint32_t prog = QJMO_PROGRAM, vers = QJMO_VERSION;
    qjmoauth_reply areply{};
    qjmoparms_reply preply{};
    bool have_reply = false;
    bool from_hook = false;
};

void free_reply(Exchange &x)
{
    if (!x.have_reply)
        return;
    if (x.mode == Mode::Parms)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoparms_reply), &x.preply);
    else
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply), &x.areply);
    std::memset(&x.areply, 0, sizeof x.areply);
    std::memset(&x.preply, 0, sizeof x.preply);
    x.have_reply = false;
}

int32_t reply_kind(const Exchange &x)
{
    return x.mode == Mode::Parms ? x.preply.kind : x.areply.kind;
}
errinfo *reply_err(const Exchange &x)
{
    return x.mode == Mode::Parms ? x.preply.err : x.areply.err;
}
qjmosvc_parms *reply_svc(const Exchange &x)
{
    return x.mode == Mode::Parms ? x.preply.svcparms : x.areply.svcparms;
}

const char *daemon_name(uint32_t prog)
{
    return prog == QJMO_PROGRAM ? "qvrexecd" : "qvrd";
}
const char *contact_name(const Exchange &x)
{
    return x.contact.empty() ? "localhost" : x.contact.c_str();
}

// false, without pausing, once the exchange's bound has passed.
bool sleep_retry()
{
    return rpc_pause_before_retry(static_cast<int>(QJMO_RETRY_INTERVAL_SEC * 1000));
}

// A caller's handle set to wait without end waits, while the exchange uses
// it, for the creation time-out (a frozen server would hold it for ever);
// its own setting comes back after.
class CallerWait {
public:
    explicit CallerWait(CLIENT *h) : h_(h)
    {
        if (!h_ || !CLNT_CONTROL(h_, CLGET_TIMEOUT_STATE, &state_) || state_ != CLNT_TIMEOUT_NONE)
            return;
        timeval tv{static_cast<time_t>(rpc_auth_create_wait()), 0};
        switched_ = CLNT_CONTROL(h_, CLSET_TIMEOUT, &tv);
    }
    ~CallerWait()
    {
        if (switched_)
            CLNT_CONTROL(h_, CLSET_TIMEOUT, nullptr);
    }
    CallerWait(const CallerWait &) = delete;
    CallerWait &operator=(const CallerWait &) = delete;

private:
    CLIENT *h_;
    int state_ = CLNT_TIMEOUT_UNSET;
    bool switched_ = false;
};

void destroy_handle(CLIENT *&h)
{
    if (!h)
        return;
    if (h->cl_auth) {
        AUTH_DESTROY(h->cl_auth);
        h->cl_auth = nullptr;
    }
    CLNT_DESTROY(h);
    h = nullptr;
}

// A user gssqjmov1 credential for the contact host (the local host when the
// contact is "localhost"), as a one-node generic list.
errinfo *gss_cred_list(const Exchange &x, qj_authgen_cred_list **list)
{
    *list = nullptr;
    char local[257] = {};
    const char *machine = x.contact.empty() ? nullptr : x.contact.c_str();
    if (!machine) {
        if (qj_gethostname(local, 256) != 0 || !local[0])
            std::strcpy(local, "localhost");
        machine = local;
    }
    gssqjmov1_acquire_parms ap{};
    ap.machine = machine;
    ap.name_form = 1;
    ap.application_id = static_cast<uint32_t>(x.appid);
    gssqjmov1_cred_handle *gss = nullptr;
    if (errinfo *e = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &gss, nullptr, &ap))
        return e;
    auto *cred = static_cast<qj_authgen_cred *>(std::calloc(1, sizeof(qj_authgen_cred)));
    if (!cred) {
        gssqjmov1_release_cred(&gss);
        return err_set(1, ENOMEM);
    }
    cred->kind = QJ_AUTHGEN_GSS;
    cred->gsscred = gss;
    if (errinfo *e = qj_authgen_cred_list_append(list, cred)) {
        gssqjmov1_release_cred(&gss);
        std::free(cred);
        return e;
    }
    return nullptr;
}

// A connection of our own to the current contact; the error or absent.
errinfo *own_handle(Exchange &x, CLIENT *&h)
{
    const char *host = x.contact.empty() ? nullptr : x.contact.c_str();
    h = __qjmo_clnt_create(host, x.prog, x.vers, "tcp");
    if (!h) {
        errinfo *cause = rpc_createerrinfo();
        errinfo *err = msg_create(165598, cause ? cause->code : 20005,
                                  "Unable to connect to %s on host %s for RAP credentials: %s",
                                  ARGDESC_PROGRAM, daemon_name(x.prog), ARGDESC_HOST,
                                  contact_name(x), ARGDESC_ERRSTR, err_text(cause));
        err_free(cause);
        return err;
    }
    timeval tv{static_cast<time_t>(Call_timeout_sec.load()),
               static_cast<suseconds_t>(Call_timeout_usec.load())};
    // A thread given a receive deadline (mm_load_deadlines, mm_give_deadlines)
    // waits no longer than that for the exchange either: a frozen server
    // would otherwise hold each attempt for the day of the default.
    const int64_t bound = rpc_auth_create_wait();
    if (bound > 0 && bound < static_cast<int64_t>(tv.tv_sec))
        tv = timeval{static_cast<time_t>(bound), 0};
    CLNT_CONTROL(h, CLSET_TIMEOUT, &tv);
    if (x.mode == Mode::Reauth)
        return nullptr;
    int mask = QJMO_METHODS_ALL;
    bool read = CLNT_CONTROL(h, CLGET_AUTH_METHODS, &mask);
    if (!read)
        mask = QJMO_METHODS_ALL;
    mask &= ~QJMO_METHOD_QJMO;
    qj_authgen_cred_list *creds = nullptr;
    if (x.mode == Mode::Auth) {
        mask &= x.methods;
        if (mask & QJMO_METHOD_GSS) {
            if (errinfo *e = gss_cred_list(x, &creds)) {
                if (qj_debug_on(1) || err_sev(e) != 2)
                    err_print(e);
                err_free(e);
                mask &= ~QJMO_METHOD_GSS;
            }
        }
        CLNT_CONTROL(h, CLSET_AUTH_METHODS, &mask);
    } else if (read) {
        CLNT_CONTROL(h, CLSET_AUTH_METHODS, &mask);
    }
    if (h->cl_auth) {
        AUTH_DESTROY(h->cl_auth);
        h->cl_auth = nullptr;
    }
    AUTH *auth = auth_create_default(h, host, creds, host, 0);
    free_qj_authgen_cred_list(creds);
    if (auth) {
        h->cl_auth = auth;
        return nullptr;
    }
    errinfo *cause = rpc_createerrinfo();
    if (cause && (err_sev(cause) == 3 || cause->code == -13))
        return cause;  // the call fails at once for want of authentication
    errinfo *err = msg_create(165599, cause ? cause->code : 20005,
                              "Unable to authenticate with %s on host %s for RAP credentials: %s",
                              ARGDESC_PROGRAM, daemon_name(x.prog), ARGDESC_HOST, contact_name(x),
                              ARGDESC_ERRSTR, err_text(cause));
    err_free(cause);
    destroy_handle(h);
    return err;
}

bool call_hook(Exchange &x, errinfo *&err)
{
    ProcState &p = proc();
    if (x.mode == Mode::Auth && p.auth_hook) {
        if (qjmoauth_reply *r = p.auth_hook(x.service, x.block)) {
            x.areply = *r;
            free(r);
            x.have_reply = true;
        }
    } else if (x.mode == Mode::Reauth && p.reauth_hook) {
        if (qjmoauth_reply *r = p.reauth_hook(x.ocred)) {
            x.areply = *r;
            free(r);
            x.have_reply = true;
        }
    } else if (x.mode == Mode::Parms && p.parms_hook) {
        if (qjmoparms_reply *r = p.parms_hook(x.service, x.block)) {
            x.preply = *r;
            free(r);
            x.have_reply = true;
        }
    } else {
        return false;
    }
    x.from_hook = true;
    if (!x.have_reply)
        err = err_set(2, 7);
    return true;
}

bool hook_installed(Mode m)
{
    ProcState &p = proc();
    return m == Mode::Auth     ? p.auth_hook != nullptr
           : m == Mode::Reauth ? p.reauth_hook != nullptr
                               : p.parms_hook != nullptr;
}

std::string target_key(const std::string &host, uint32_t prog, uint32_t vers)
{
    return (host.empty() ? std::string("localhost") : host) + '\n' + std::to_string(prog) + '\n' +
           std::to_string(vers);
}

// A call that got no reply; a time-out (a frozen server) names the daemon
// and host, with the cause's code.
errinfo *call_failure(const Exchange &x, CLIENT *h)
{
    errinfo *cause = clnt_geterrinfo(h, nullptr);
    if (!cause || err_type(cause) != 2 || err_num(cause) != RPC_TIMEDOUT)
        return cause;
    errinfo *err = msg_create(0, cause->code,
                              "No answer from %s on host %s for RAP credentials: %s",
                              ARGDESC_PROGRAM, daemon_name(x.prog), ARGDESC_HOST, contact_name(x),
                              ARGDESC_ERRSTR, err_text(cause));
    err_free(cause);
    return err;
}

// Runs the attempts; on success the reply (kind 0 or 1) is left in x.
errinfo *run_attempts(Exchange &x, CLIENT *client)
{
    // Attempts and pauses together end by the caller's bound.
    const rpc_auth_exchange_bound bound;
    const CallerWait caller_wait(client);
    const char *name = mode_name(x.mode);
    int counter = client ? 0 : 1;
    CLIENT *h = client;
    bool own = false;
    bool hook_redirected = false;
    int redirects = 0;
    std::vector<std::string> visited{target_key(x.contact, x.prog, x.vers)};
    errinfo *err = nullptr;
    for (;;) {
        err_free(err);
        err = nullptr;
        free_reply(x);
        x.from_hook = false;
        if (x.block && x.mode == Mode::Auth) {
            if (x.contact.empty())
                attr_delete(&x.block->attrs, "auth server");
            else
                attrlist_set(&x.block->attrs, "auth server", x.contact.c_str());
        }
        bool use_hook = !hook_redirected && hook_installed(x.mode) &&
                        (x.mode != Mode::Auth || x.local);
        if (!(use_hook && call_hook(x, err))) {
            if (!h) {
                err = own_handle(x, h);
                if (!h)
                    break;
                own = true;
            }
            bool ok = false;
            if (!err || err_sev(err) == 3 || err->code == -13) {
                if (x.mode == Mode::Parms) {
                    QJMO_PARMS_args args{const_cast<char *>(x.service), x.block};
                    ok = clntqjmo_parms_3(&args, h, &x.preply) != nullptr;
                } else if (x.mode == Mode::Auth) {
                    QJMO_AUTH_args args{const_cast<char *>(x.service), x.block};
                    ok = clntqjmo_auth_3(&args, h, &x.areply) != nullptr;
                } else {
                    QJMO_REAUTH_args args{x.ocred};
                    ok = clntqjmo_reauth_3(&args, h, &x.areply) != nullptr;
                }
            }
            x.have_reply = ok;
            if (!ok && !err)
                err = call_failure(x, h);
        }
        bool redirected = false;
        if (x.have_reply) {
            int32_t kind = reply_kind(x);
            if (kind == QJMO_REPLY_REDIRECT) {
                qjmosvc_parms *svc = reply_svc(x);
                std::string host = svc && svc->host ? svc->host : "";
                uint32_t prog = svc ? svc->program : QJMO_PROGRAM;
                uint32_t vers = svc ? svc->version : QJMO_VERSION;
                std::string key = target_key(host, prog, vers);
                bool loop = false;
                for (const std::string &v : visited)
                    loop = loop || v == key;
                if (!svc || loop || ++redirects > QJMO_MAX_REDIRECTS) {
                    DPRINTF(1, "%s: redirect to %s prog %lu vers %lu refused\n", name,
                            host.empty() ? "localhost" : host.c_str(),
                            static_cast<unsigned long>(prog), static_cast<unsigned long>(vers));
                    free_reply(x);
                    err = err_set(2, 7);
                    break;
                }
                visited.push_back(std::move(key));
                if (x.from_hook) {
                    hook_redirected = true;
                    x.local = false;
                }
                x.contact = host;
                x.prog = prog;
                x.vers = vers;
                free_reply(x);
                counter = -1;
                redirected = true;
                DPRINTF(3, "%s: redirected to %s prog %lu vers %lu\n", name, contact_name(x),
                        static_cast<unsigned long>(x.prog), static_cast<unsigned long>(x.vers));
            } else if (kind == QJMO_REPLY_ERR) {
                err = reply_err(x) ? err_dup(reply_err(x)) : err_set(2, 7);
            } else {
                break;
            }
        }
        if (err && x.mode == Mode::Reauth && err_num(err) == 33 && x.cred_server &&
            x.contact != x.cred_server) {
            DPRINTF(1, "Cannot auth with %s (%s), trying %s\n", contact_name(x), err_text(err),
                    x.cred_server);
            x.contact = x.cred_server;
            err_free(err);
            err = nullptr;
            redirected = true;
        }
        if (err) {
            bool retry = err_sev(err) == 3 || err_sev(err) == 4 ||
                         (client && h == client &&
                          ((err_type(err) == 2 && err_num(err) == 10) ||
                           (err_type(err) == 3 && err_num(err) == 1)));
            if (!retry || rpc_thread_wait_passed())
                break;
        }
        int before = counter++;
        if (before > 3)
            break;
        // A renewal or a parameter request stops once the process abandons
        // its work; the fetch runs its tries out.
        if (x.mode != Mode::Auth && (Quit || is_proc_exiting()))
            break;
        if (own) {
            if (err) {
                DPRINTF(3,
                        x.mode == Mode::Auth     ? "retyring qjmo_auth: %s\n"
                        : x.mode == Mode::Reauth ? "retrying qjmo_reauth: %s\n"
                                                 : "retrying qjmo_parms: %s\n",
                        err_text(err));
                if (!sleep_retry())
                    break;
            }
            destroy_handle(h);
            own = false;
        } else if (redirected) {
            h = nullptr;  // the caller's handle speaks to the old target
        } else if (err) {
            if (x.mode != Mode::Parms && (err_sev(err) == 3 || err->code == -13)) {
                DPRINTF(3, "%s retry: %s\n", name, err_text(err));
                if (!sleep_retry())
                    break;
            } else {
                DPRINTF(3, "%s falling back: %s\n", name, err_text(err));
                h = nullptr;
            }
        }
    }
    if (own)
        destroy_handle(h);
    if (!err && !x.have_reply)
        err = err_set(2, 7);
    if (err)
        free_reply(x);
    return err;
}

errinfo *cred_corrupted()
{
    errinfo *err = msg_create(85100, 25007,
                              "The authentication credential was corrupted on decoding the "
                              "credential, the checksums do not match.\n");
    err_print(err);
    return err;
}

// Unscrambles an RPC-delivered credential and checks its checksum.
errinfo *check_cred(char *bytes, uint32_t len, const unsigned char *key)
{
    qjmo_decode_ocred(bytes, len, key);
    if (!qjmo_check_ocred(bytes, len))
        return cred_corrupted();
    return nullptr;
}

}  // namespace

void qjmo_set_call_timeout(int64_t seconds, int64_t microseconds)
{
    Call_timeout_sec = seconds;
    Call_timeout_usec = microseconds;
}

int64_t qjmo_call_timeout_sec()
{
    return Call_timeout_sec;
}

void qjmo_authinit(const char *host, const char *service, int32_t appid, const unsigned char *key)
{
    {
        std::lock_guard<std::mutex> lock(proc().mu);
        authinit_locked(host, service, appid, key);
    }
    install_callouts();
}

void qjmo_authoverride(const char *host, const char *service, int32_t, const unsigned char *key)
{
    {
        std::lock_guard<std::mutex> lock(proc().mu);
        replace(t_state.server, nullptr);
        replace(t_state.service, nullptr);
        authinit_locked(host, service, -1, key);
    }
    install_callouts();
}

void set_qjmo_auth_uname_override(const char *name)
{
    replace(t_state.uname, name);
}
const char *get_qjmo_auth_uname_override()
{
    return t_state.uname;
}
void set_qjmo_auth_ldap_creds(const attr *creds)
{
    attr *copy = creds ? attrlist_dup(creds) : nullptr;
    attrlist_free(t_state.ldap);
    t_state.ldap = copy;
}
const attr *get_qjmo_auth_ldap_creds()
{
    return t_state.ldap;
}
const char *get_qjmo_auth_service()
{
    return t_state.service;
}
const char *get_for_server()
{
    return t_state.server;
}
int32_t qjmo_auth_get_appid()
{
    return proc().appid;
}

void qjmo_auth_get_service_info(char **host, char **service, int32_t *appid, unsigned char *buf,
                                uint32_t len)
{
    ProcState &p = proc();
    std::lock_guard<std::mutex> lock(p.mu);
    if (host)
        *host = p.auth_host_set ? strdup(p.auth_host.c_str()) : nullptr;
    if (service)
        *service = t_state.service ? strdup(t_state.service) : nullptr;
    if (appid)
        *appid = p.appid;
    if (buf)
        std::memcpy(buf, p.key, len < QJMO_KEY_SIZE ? len : QJMO_KEY_SIZE);
}

void set_ssn_ticket(attr *ticket)
{
    proc().ticket = ticket;
}

void set_serialized_token(const char *text)
{
    {
        std::lock_guard<std::mutex> lock(proc().mu);
        proc().token = text ? text : "";
    }
    replace(t_state.token, text);
}

void qjmo_set_provider_hooks(qjmo_auth_provider_fn auth, qjmo_reauth_provider_fn reauth,
                             qjmo_parms_provider_fn parms)
{
    ProcState &p = proc();
    std::lock_guard<std::mutex> lock(p.mu);
    p.auth_hook = auth;
    p.reauth_hook = reauth;
    p.parms_hook = parms;
}

errinfo *build_qjmoauth_parms(int32_t appid, qjmoauth_parms *parms)
{
    if (!parms)
        return err_set(1, EINVAL);
    std::memset(parms, 0, sizeof *parms);
    parms->time = parms->exptime = std::time(nullptr);
    parms->canonclient = FALSE;
    qj_authgen_id id{};
    if (errinfo *err = fill_qj_authgen_id(nullptr, static_cast<uint32_t>(appid), &id))
        return err;
    parms->user = id.user;
    id.user = nullptr;
    parms->machname = id.host;
    id.host = nullptr;
    parms->domaintype = id.grouptype;
    id.grouptype = nullptr;
    parms->domain = id.domain;
    id.domain = nullptr;
    parms->groups.groups_val = id.groups;
    parms->groups.groups_len = id.groupcount > 0 ? static_cast<uint32_t>(id.groupcount) : 0;
    id.groups = nullptr;
    id.groupcount = 0;
    parms->application = id.application;
    parms->attrs = id.attrs;
    id.attrs = nullptr;
    if (attr *ticket = proc().ticket)
        merge_copy(&parms->attrs, ticket);
    else if (t_state.token)
        attrlist_set(&parms->attrs, "auth security token", t_state.token);
    free_qj_authgen_id(&id);
    return nullptr;
}

errinfo *qjmo_auth(const char *server, CLIENT *client, const char *service, attr *attrs,
                   int32_t appid, const unsigned char *key, qjmoauth_parms *identity, char **cred,
                   uint32_t *len, qjmosvc_parms **svcparms)
{
    return qjmo_auth_with_methods(server, client, service, attrs, appid, key, identity,
                                  QJMO_METHODS_ALL, cred, len, svcparms);
}

errinfo *qjmo_auth_with_methods(const char *server, CLIENT *client, const char *service,
                                attr *attrs, int32_t appid, const unsigned char *key,
                                qjmoauth_parms *identity, int methods, char **cred, uint32_t *len,
                                qjmosvc_parms **svcparms)
{
    if (cred)
        *cred = nullptr;
    if (len)
        *len = 0;
    if (svcparms)
        *svcparms = nullptr;
    if (!server)
        server = t_state.server;
    else if (!t_state.server)
        qjmo_authinit(server, nullptr, -1, nullptr);

    unsigned char appkey[QJMO_KEY_SIZE];
    {
        ProcState &p = proc();
        std::lock_guard<std::mutex> lock(p.mu);
        if (appid == -1)
            appid = p.appid;
        std::memcpy(appkey, key ? key : p.key, QJMO_KEY_SIZE);
    }
    if (appid == -1) {
        explicit_bzero(appkey, sizeof appkey);
        return err_set(2, 7);
    }

    Exchange x{Mode::Auth};
    x.service = service;
    x.methods = methods;
    x.appid = appid;
    decimal_attr(attrs, "auth program number", &x.prog);
    decimal_attr(attrs, "auth version number", &x.vers);

    qjmoauth_parms block{};
    if (errinfo *err = build_qjmoauth_parms(appid, &block)) {
        explicit_bzero(appkey, sizeof appkey);
        return err;
    }
    merge_copy(&block.attrs, attrs);
    x.block = &block;
    x.local = server_is_local(server);
    if (!x.local)
        x.contact = server;
    if (server && *server) {
        attrlist_set(&block.attrs, "hostname", server);
    } else {
        char host[256];
        attrlist_set(&block.attrs, "hostname", qj_getlocalhost(host, sizeof host));
    }
    set_locale_attr(&block.attrs);
    if (identity) {
        block.clientcred = identity;
        attrlist_set(&identity->attrs, "LocalOS_Admin", "No");
        if (block.application == 22) {
            free(block.user);
            block.user = identity->user ? strdup(identity->user) : nullptr;
            free(block.domaintype);
            block.domaintype = nullptr;
            free(block.domain);
            block.domain = nullptr;
            for (uint32_t i = 0; i < block.groups.groups_len; ++i)
                free(block.groups.groups_val[i]);
            free(block.groups.groups_val);
            block.groups.groups_val = nullptr;
            block.groups.groups_len = 0;
            for (const char *n : {"domain PDC", "domain SID", "user SID", "LocalOS_Admin"})
                attr_delete(&block.attrs, n);
        }
    }

    errinfo *err = run_attempts(x, client);
    bool from_rpc = !x.from_hook;
    if (!err) {
        qjmoauth_ocred *oc = x.areply.ocred;
        if (!oc || !oc->bytes || !oc->length) {
            err = msg_create(186652, 25007, "The authentication credential was NULL.\n");
        } else {
            char *bytes = oc->bytes;
            uint32_t n = oc->length;
            oc->bytes = nullptr;
            oc->length = 0;
            if (from_rpc)
                err = check_cred(bytes, n, appkey);
            if (err) {
                explicit_bzero(bytes, n);
                free(bytes);
            } else {
                if (cred)
                    *cred = bytes;
                else
                    free(bytes);
                if (len)
                    *len = n;
                if (svcparms) {
                    *svcparms = x.areply.svcparms;
                    x.areply.svcparms = nullptr;
                }
            }
        }
        free_reply(x);
    }
    block.clientcred = nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_parms), &block);
    explicit_bzero(appkey, sizeof appkey);
    if (err)
        DPRINTF(1, "qjmo_auth for `%s' failed: %s\n", service ? service : "", err_text(err));
    else
        DPRINTF(2, "qjmo_auth for `%s' succeeded\n", service ? service : "");
    return err;
}

int qjmo_reauth(const char *server, CLIENT *client, char **cred, uint32_t *len)
{
    if (!cred || !len)
        return 0;
    if (!server)
        server = t_state.server;
    else if (!t_state.server)
        qjmo_authinit(server, nullptr, -1, nullptr);
    unsigned char appkey[QJMO_KEY_SIZE];
    int32_t appid;
    {
        ProcState &p = proc();
        std::lock_guard<std::mutex> lock(p.mu);
        appid = p.appid;
        std::memcpy(appkey, p.key, QJMO_KEY_SIZE);
    }
    if (!*cred || *len == 0) {
        free(*cred);
        *cred = nullptr;
        *len = 0;
        qjmosvc_parms *svc = nullptr;
        errinfo *err = qjmo_auth_with_methods(server, client,
                                              t_state.service ? t_state.service : "qvrstat",
                                              nullptr, appid, appkey, nullptr, QJMO_METHODS_ALL,
                                              cred, len, &svc);
        explicit_bzero(appkey, sizeof appkey);
        free_qjmosvc_parms(svc);
        if (err) {
            DPRINTF(1, "qjmo_reauth auth call failed: %s\n", err_text(err));
            err_free(err);
            return 0;
        }
        return 1;
    }
    char namebuf[AUTHQJMO_SERVER_BUFSIZE];
    const char *cred_server = authqjmo_get_server(*cred, *len, namebuf);
    if (!cred_server) {
        explicit_bzero(appkey, sizeof appkey);
        return 0;
    }
    std::string cred_host = cred_server;

    Exchange x{Mode::Reauth};
    qjmoauth_ocred ocred{*len, *cred};
    x.ocred = &ocred;
    x.appid = appid;
    x.contact.clear();  // "localhost" first, whatever the server
    x.cred_server = cred_host.c_str();
    errinfo *err = run_attempts(x, client);
    int result = 0;
    if (!err) {
        qjmoauth_ocred *oc = x.areply.ocred;
        if (!oc || !oc->bytes || !oc->length) {
            err = msg_create(186652, 25007, "The authentication credential was NULL.\n");
        } else {
            char *bytes = oc->bytes;
            uint32_t n = oc->length;
            oc->bytes = nullptr;
            oc->length = 0;
            explicit_bzero(*cred, *len);
            free(*cred);
            *cred = nullptr;
            *len = 0;
            if (!x.from_hook && (err = check_cred(bytes, n, appkey)) != nullptr) {
                explicit_bzero(bytes, n);
                free(bytes);
            } else {
                *cred = bytes;
                *len = n;
                result = 1;
            }
        }
        free_reply(x);
    }
    explicit_bzero(appkey, sizeof appkey);
    if (err) {
        DPRINTF(1, "qjmo_reauth fail: %s\n", err_text(err));
        err_free(err);
        return 0;
    }
    DPRINTF(2, "qjmo_reauth to `%s' succeeded\n", server ? server : cred_host.c_str());
    return result;
}

errinfo *qjmo_parms(const char *server, CLIENT *client, const char *service, attr *attrs,
                    int32_t appid, qjmoauth_parms *identity, qjmoauth_parms **parms)
{
    if (parms)
        *parms = nullptr;
    if (!server)
        server = t_state.server;
    else if (!t_state.server)
        qjmo_authinit(server, nullptr, -1, nullptr);
    if (appid == -1) {
        std::lock_guard<std::mutex> lock(proc().mu);
        appid = proc().appid;
    }
    if (appid == -1) {
        free_qjmoauth_parms(identity);
        return err_set(2, 7);
    }
    qjmoauth_parms block{};
    if (errinfo *err = build_qjmoauth_parms(appid, &block)) {
        free_qjmoauth_parms(identity);
        return err;
    }
    merge_copy(&block.attrs, attrs);
    if (server)
        attrlist_set(&block.attrs, "hostname", server);
    set_locale_attr(&block.attrs);
    block.clientcred = identity;

    Exchange x{Mode::Parms};
    x.service = service;
    x.block = &block;
    x.appid = appid;
    errinfo *err = run_attempts(x, client);
    if (!err) {
        if (parms) {
            *parms = x.preply.parms;
            x.preply.parms = nullptr;
        }
        free_reply(x);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_parms), &block);
    if (err)
        DPRINTF(1, "qjmo_parms failed: %s\n", err_text(err));
    else
        DPRINTF(2, "qjmo_parms for `%s' succeeded\n", service ? service : "");
    return err;
}

char *rap_format_user_object(char *buf, size_t size, int type, const char *name, const char *host)
{
    if (!buf || !size)
        return buf;
    const char *n = name ? name : "";
    const char *h = host ? host : "";
    if (type == 1)
        std::snprintf(buf, size, "user=%s,host=%s", n, h);
    else if (type == 2)
        std::snprintf(buf, size, "group=%s,host=%s", n, h);
    else
        std::snprintf(buf, size, "%s@%s", n, h);
    return buf;
}

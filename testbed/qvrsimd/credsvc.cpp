// The stand-in's credential service and audit procedures (program 390113).
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/attrs_text.h"
#include "testbed/qvrsimd/execd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/pmapsvc.h"
#include "testbed/qvrsimd/rapsvc.h"

namespace {

std::string Statedir;
unsigned char Credkey[QJMO_KEY_SIZE];
char Hostname[256] = "localhost";
std::mutex Audit_lock;

// Credential procedure codes the stand-in produces itself.
constexpr int Code_refused = 25007;
// An application the server holds no key for is not allowed in: the RAP
// "Permission denied" (type 3, number 13), which clients read as a server
// that does not know their application and do not retry.
constexpr int Code_unknown_application = 35013;

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

qvrsimd_credsvc_rules rules_for(const svc_req *request)
{
    return qvrsimd_credsvc_parse(read_text(Statedir + "/" + QVRSIMD_CREDSVC_CONF), request->rq_prog,
                                 request->rq_vers);
}

bool read_exact(int fd, unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    unsigned char extra;
    return read(fd, &extra, 1) == 0;  // exactly n bytes
}

// Credentials this service issued, by the SHA-256 of their bytes (as the
// client holds them, the application key taken off): the form is malleable
// (a scrambled body under a linear checksum), so renewal honours only these.
std::string issued_path(const char *bytes, uint32_t len)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes, len, d, &n, EVP_sha256(), nullptr))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string name;
    for (unsigned i = 0; i < n; ++i) {
        name += hex[d[i] >> 4];
        name += hex[d[i] & 15];
    }
    return Statedir + "/" + QVRSIMD_ISSUED_DIR + "/" + name;
}

bool record_issued(const std::vector<char> &cred)
{
    const std::string dir = Statedir + "/" + QVRSIMD_ISSUED_DIR;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const std::string path = issued_path(cred.data(), static_cast<uint32_t>(cred.size()));
    if (path.empty())
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool was_issued(const char *bytes, uint32_t len)
{
    const std::string path = issued_path(bytes, len);
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

// The requesting application's key; false when it has none.
bool app_key(uint32_t application, unsigned char key[QJMO_KEY_SIZE])
{
    for (const std::string &name :
         {std::string(QVRSIMD_APPKEY_FILE) + "." + std::to_string(application),
          std::string(QVRSIMD_APPKEY_FILE)}) {
        std::string path = Statedir + "/" + name;
        if (access(path.c_str(), F_OK) == 0)
            return qvrsimd_read_key(path, false, key);
    }
    return false;
}

errinfo *refusal(const char *text)
{
    return msg_create(0, Code_refused, "%s", ARGDESC_STRING, text);
}

void put_be32(char *at, uint32_t v)
{
    at[0] = static_cast<char>(v >> 24);
    at[1] = static_cast<char>(v >> 16);
    at[2] = static_cast<char>(v >> 8);
    at[3] = static_cast<char>(v);
}

// Builds a credential for the identity list (stamped here) and scrambles it
// with the application's key. An errinfo when none can be issued.
errinfo *issue(qjmoauth_parms *parms, const qvrsimd_credsvc_rules &rules, std::vector<char> &out)
{
    if (!parms)
        return refusal("The credential request carries no identity.");
    unsigned char akey[QJMO_KEY_SIZE];
    if (!app_key(parms->application, akey))
        return msg_create(0, Code_unknown_application, "%s", ARGDESC_STRING,
                          "The credential service has no key for the requesting application.");
    const time_t now = time(nullptr);
    const long long until = static_cast<long long>(now) + rules.lifetime;
    for (qjmoauth_parms *e = parms; e; e = e->clientcred) {
        e->time = now;
        e->exptime = until > QJMO_EXPTIME_NEVER ? QJMO_EXPTIME_NEVER : static_cast<time_t>(until);
    }

    // A credential travels in an RPC credential body: it must fit there.
    std::vector<char> cred(MAX_AUTH_BYTES);
    std::memcpy(cred.data(), "QVRSIMD", 8);
    XDR x;
    __qjmo_xdrmem_create(&x, cred.data() + QJMO_CRED_HEADER_SIZE,
                         static_cast<int>(cred.size() - QJMO_CRED_HEADER_SIZE), XDR_ENCODE);
    char *name = Hostname;
    if (!__qjmo_xdr_string(&x, &name, QJMO_SERVER_NAME_MAX))
        return refusal("The credential service cannot encode its name.");
    const uint32_t body_at = QJMO_CRED_HEADER_SIZE + XDR_GETPOS(&x);
    if (!xdr_qjmoauth_parms(&x, parms))
        return refusal("The identity does not fit into a credential.");
    const uint32_t total = QJMO_CRED_HEADER_SIZE + XDR_GETPOS(&x);
    if (total == body_at)
        return refusal("The identity does not fit into a credential.");
    cred.resize(total);

    char *body = cred.data() + body_at;
    const uint32_t body_len = total - body_at;
    const bool sums = rules.issue != qvrsimd_credsvc_rules::ISSUE_NOSUM;
    put_be32(cred.data() + 8, sums ? qjmo_cksum(body, body_len) : 0);
    qjmo_encode_ocred(body, body_len, Credkey);
    std::memset(cred.data() + 12, 0, 4);
    uint32_t sum = sums ? qjmo_cksum(cred.data(), total) : 0;
    if (rules.issue == qvrsimd_credsvc_rules::ISSUE_BADSUM)
        sum ^= 0x00010000;
    put_be32(cred.data() + 12, sum);
    if (!record_issued(cred))
        return refusal("The credential service cannot record the credential.");
    qjmo_encode_ocred(cred.data(), total, akey);
    out = std::move(cred);
    return nullptr;
}

// The identity list of a credential this service issued, for renewal.
errinfo *renew_identity(const qjmoauth_ocred *ocred, qjmoauth_parms **parms)
{
    *parms = nullptr;
    if (!ocred || !ocred->bytes)
        return refusal("No credential to renew.");
    char *server = nullptr;
    errinfo *err = qjmo_auth_decode(ocred->bytes, ocred->length, Credkey, &server, parms);
    if (!err && (!server || std::strcmp(server, Hostname) != 0 ||
                 !was_issued(ocred->bytes, ocred->length))) {
        free_qjmoauth_parms(*parms);
        *parms = nullptr;
        err = refusal("The credential was not issued by this server.");
    }
    free(server);
    return err;
}

// Where a fresh credential is to be used.
struct svc_target {
    char host[10] = "localhost";
    char tcp[4] = "tcp";
    qjmosvc_parms svc{};
    qjmosvc_parms_old old{};
    svc_target(unsigned long prog, unsigned long vers)
    {
        svc.host = old.host = host;
        svc.transport = old.transport = tcp;
        svc.program = old.program = static_cast<uint32_t>(prog);
        svc.version = old.version = static_cast<uint32_t>(vers);
    }
};

struct redirect_target {
    std::string host;
    char tcp[4] = "tcp";
    qjmosvc_parms svc{};
    qjmosvc_parms_old old{};
    explicit redirect_target(const qvrsimd_credsvc_rules &r) : host(r.redirect_host)
    {
        svc.host = old.host = host.data();
        svc.transport = old.transport = tcp;
        svc.program = old.program = static_cast<uint32_t>(r.redirect_prog);
        svc.version = old.version = static_cast<uint32_t>(r.redirect_vers);
    }
};

// Sends an auth reply (new or old form) for the outcome of one request.
void send_auth_reply(SVCXPRT *xprt, bool old, const svc_req *request,
                     const qvrsimd_credsvc_rules &rules, qjmoauth_parms *parms, bool renew,
                     const qjmoauth_ocred *presented)
{
    qjmoauth_reply r{};
    qjmoauth_reply_old o{};
    redirect_target redirect(rules);
    svc_target target(request->rq_prog, request->rq_vers);
    std::string mmd_host = rules.mmd_host;
    if (request->rq_prog == QVRSIMD_MMD_PROG) {
        for (const auto &[name, value] : rules.mmd_attrs)
            attrlist_add(&target.svc.attrs, name.c_str(), value.c_str());
        if (rules.mmd_host_set)
            target.svc.host = target.old.host = mmd_host.data();
    }
    std::vector<char> cred;
    qjmoauth_ocred oc{};
    errinfo *err = nullptr;
    qjmoauth_parms *renewed = nullptr;

    auto refused = parms ? rules.refused_apps.find(parms->application) : rules.refused_apps.end();
    if (rules.error) {
        err = msg_create(0, rules.error_code, "%s", ARGDESC_STRING,
                         "The credential service refuses the request.");
    } else if (refused != rules.refused_apps.end()) {
        err = msg_create(0, refused->second, "%s", ARGDESC_STRING,
                         "The credential service does not know the application.");
    } else if (rules.redirect) {
        r.kind = o.kind = QJMO_REPLY_REDIRECT;
        r.svcparms = &redirect.svc;
        o.svcparms = &redirect.old;
    } else {
        if (renew && !(err = renew_identity(presented, &renewed)))
            parms = renewed;
        if (!err)
            err = issue(parms, rules, cred);
        if (!err) {
            oc.length = static_cast<uint32_t>(cred.size());
            oc.bytes = cred.data();
            r.kind = o.kind = QJMO_REPLY_OK;
            if (rules.issue != qvrsimd_credsvc_rules::ISSUE_NOCRED)
                r.ocred = o.ocred = &oc;
            r.svcparms = &target.svc;
            o.svcparms = &target.old;
        }
    }
    if (err) {
        r.kind = o.kind = QJMO_REPLY_ERR;
        r.err = o.err = err;
    }
    if (old)
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply_old), &o);
    else
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply), &r);
    if (!cred.empty())
        std::memset(cred.data(), 0, cred.size());
    err_free(err);
    free_qjmoauth_parms(renewed);
    attrlist_free(target.svc.attrs);
}

// Decodes the call's arguments; when they do not decode, frees what was
// decoded and answers with a decode error.
bool get_args(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    if (svc_getargs(xprt, proc, args))
        return true;
    svc_freeargs(xprt, proc, args);
    __qjmo_svcerr_decode(xprt);
    return false;
}

// Credential requests a credx rule refused, while the rule text stays the
// same; logs the request and is true when this one is refused too.
long Refused_creds = 0;
std::string Refused_creds_text;

bool refuse_counted_cred(const qvrsimd_credsvc_rules &rules, const char *service,
                         const qjmoauth_parms *parms)
{
    std::lock_guard<std::mutex> g(Audit_lock);
    if (rules.text != Refused_creds_text) {
        Refused_creds = 0;
        Refused_creds_text = rules.text;
    }
    const bool refuse = Refused_creds < rules.credx_count &&
                        (rules.credx_service.empty() ||
                         (service && rules.credx_service == service));
    if (refuse)
        ++Refused_creds;
    std::ofstream(Statedir + "/" + QVRSIMD_CREDSVC_LOG, std::ios::app)
        << "auth service=" << (service && *service ? service : "-")
        << " attrs=" << qvrsimd_attrs_text(parms ? parms->attrs : nullptr)
        << (refuse ? " refused" : "") << "\n";
    return refuse;
}

void serve_auth(svc_req *request, SVCXPRT *xprt, bool old)
{
    QJMO_AUTH_args args{};
    if (!get_args(xprt, reinterpret_cast<xdrproc_t>(xdr_QJMO_AUTH_args), &args))
        return;
    // The credential names the daemon it is for: the index daemon for
    // "qvrindexd", the media database daemon for "qvrmmdbd", else the service called.
    svc_req target = *request;
    if (args.service && std::strcmp(args.service, "qvrindexd") == 0)
        target.rq_prog = QVRSIMD_INDEXD_PROG, target.rq_vers = QVRSIMD_INDEXD_VERS;
    else if (args.service && std::strcmp(args.service, "qvrmmdbd") == 0)
        target.rq_prog = QVRSIMD_MMDBD_PROG, target.rq_vers = QVRSIMD_MMDBD_VERS;
    qvrsimd_credsvc_rules rules = rules_for(request);
    if (args.service && std::strcmp(args.service, "qvrmmd") == 0)
        target.rq_prog = QVRSIMD_MMD_PROG, target.rq_vers = rules.mmd_vers;
    if (refuse_counted_cred(rules, args.service, args.parms)) {
        rules.error = true;
        rules.error_code = rules.credx_code;
    }
    send_auth_reply(xprt, old, &target, rules, args.parms, false, nullptr);
    svc_freeargs(xprt, xdr_QJMO_AUTH_args, &args);
}

void serve_reauth(svc_req *request, SVCXPRT *xprt, bool old)
{
    QJMO_REAUTH_args args{};
    if (!get_args(xprt, reinterpret_cast<xdrproc_t>(xdr_QJMO_REAUTH_args), &args))
        return;
    send_auth_reply(xprt, old, request, rules_for(request), nullptr, true, args.ocred);
    svc_freeargs(xprt, xdr_QJMO_REAUTH_args, &args);
}

// Parameter requests an errorx rule refused, while the rule text stays the
// same; true when this one is refused too.
long Refused_parms = 0;
std::string Refused_text;

bool refuse_counted(const qvrsimd_credsvc_rules &rules)
{
    std::lock_guard<std::mutex> g(Audit_lock);
    if (rules.text != Refused_text) {
        Refused_parms = 0;
        Refused_text = rules.text;
    }
    if (Refused_parms >= rules.errorx_count)
        return false;
    ++Refused_parms;
    return true;
}

void log_parms(const qjmoauth_parms *parms)
{
    std::lock_guard<std::mutex> g(Audit_lock);
    std::ofstream(Statedir + "/" + QVRSIMD_CREDSVC_LOG, std::ios::app)
        << "parms app="
        << (parms ? static_cast<long long>(static_cast<int32_t>(parms->application)) : -1LL)
        << " attrs=" << qvrsimd_attrs_text(parms ? parms->attrs : nullptr) << "\n";
}

void serve_parms(svc_req *request, SVCXPRT *xprt, bool old)
{
    QJMO_PARMS_args args{};
    if (!get_args(xprt, reinterpret_cast<xdrproc_t>(xdr_QJMO_PARMS_args), &args))
        return;
    qvrsimd_credsvc_rules rules = rules_for(request);
    redirect_target redirect(rules);
    qjmoparms_reply r{};
    qjmoparms_reply_old o{};
    errinfo *err = nullptr;
    auto refused = args.parms ? rules.refused_apps.find(args.parms->application)
                              : rules.refused_apps.end();
    log_parms(args.parms);
    if (rules.error) {
        err = msg_create(0, rules.error_code, "%s", ARGDESC_STRING,
                         "The credential service refuses the request.");
    } else if (refused != rules.refused_apps.end()) {
        err = msg_create(0, refused->second, "%s", ARGDESC_STRING,
                         "The credential service does not know the application.");
    } else if (refuse_counted(rules)) {
        err = msg_create(0, rules.errorx_code, "%s", ARGDESC_STRING,
                         "The credential service is busy.");
    } else if (rules.redirect) {
        r.kind = o.kind = QJMO_REPLY_REDIRECT;
        r.svcparms = &redirect.svc;
        o.svcparms = &redirect.old;
    } else if (!args.parms) {
        err = refusal("The request carries no identity.");
    } else {
        // The server's view of the caller: what it sent, stamped now.
        const time_t now = time(nullptr);
        for (qjmoauth_parms *e = args.parms; e; e = e->clientcred)
            e->time = now;
        // A name's first rule replaces what the caller sent, the next add values.
        std::vector<std::string> set;
        for (const auto &[name, value] : rules.parms_attrs) {
            if (std::find(set.begin(), set.end(), name) == set.end()) {
                attrlist_set(&args.parms->attrs, name.c_str(), value.c_str());
                set.push_back(name);
            } else {
                attrlist_add(&args.parms->attrs, name.c_str(), value.c_str());
            }
        }
        r.kind = o.kind = QJMO_REPLY_OK;
        r.parms = o.parms = args.parms;
    }
    if (err) {
        r.kind = o.kind = QJMO_REPLY_ERR;
        r.err = o.err = err;
    }
    if (old)
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_qjmoparms_reply_old), &o);
    else
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_qjmoparms_reply), &r);
    err_free(err);
    svc_freeargs(xprt, xdr_QJMO_PARMS_args, &args);
}

void serve_nonce(svc_req *request, SVCXPRT *xprt)
{
    qvrsimd_credsvc_rules rules = rules_for(request);
    qjmononce_reply r{};
    if (rules.error) {
        r.kind = QJMO_REPLY_ERR;
        r.err = msg_create(0, rules.error_code, "%s", ARGDESC_STRING,
                           "The credential service refuses the request.");
    } else if (getrandom(r.nonce, sizeof r.nonce, 0) != static_cast<ssize_t>(sizeof r.nonce)) {
        r.kind = QJMO_REPLY_ERR;
        r.err = refusal("No random bytes for a nonce.");
    }
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_qjmononce_reply), &r);
    err_free(r.err);
}

// --- Audit -------------------------------------------------------------------

struct audit_args {
    char *server;
    int32_t type;
    errinfo message;
};

bool_t xdr_audit7(XDR *xdrs, void *p)
{
    auto *a = static_cast<audit_args *>(p);
    return __qjmo_xdr_string(xdrs, &a->server, 4096) && xdr_errinfo(xdrs, &a->message);
}

bool_t xdr_audit14(XDR *xdrs, void *p)
{
    auto *a = static_cast<audit_args *>(p);
    return __qjmo_xdr_string(xdrs, &a->server, 4096) && __qjmo_xdr_int32_t(xdrs, &a->type) &&
           xdr_errinfo(xdrs, &a->message);
}

bool_t xdr_result(XDR *xdrs, void *p)
{
    return __qjmo_xdr_int32_t(xdrs, static_cast<int32_t *>(p));
}

std::string escaped(const char *s)
{
    std::string out;
    for (; s && *s; ++s) {
        if (*s == '\n')
            out += "\\n";
        else if (*s == '\\')
            out += "\\\\";
        else
            out += *s;
    }
    return out;
}

bool record(unsigned long proc, const audit_args &a)
{
    std::string line = "proc=" + std::to_string(proc) + " server=" + escaped(a.server) +
                       " type=" + std::to_string(a.type) +
                       " code=" + std::to_string(a.message.code) +
                       " text=" + escaped(a.message.text) + "\n";
    std::lock_guard<std::mutex> g(Audit_lock);
    std::string path = Statedir + "/" + QVRSIMD_AUDIT_LOG;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

void serve_audit(svc_req *request, SVCXPRT *xprt)
{
    qvrsimd_credsvc_rules rules = rules_for(request);
    const bool typed = request->rq_proc == 14;
    if (typed && rules.audit_noproc14) {
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    audit_args a{};
    xdrproc_t proc = typed ? xdr_audit14 : xdr_audit7;
    if (!get_args(xprt, proc, &a))
        return;
    int32_t result = 1;
    if (!rules.audit_refuse && record(request->rq_proc, a))
        result = 0;
    __qjmo_svc_sendreply(xprt, xdr_result, &result);
    svc_freeargs(xprt, proc, &a);
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const bool primary = request->rq_vers == QVRSIMD_EXECD_VERS;
    switch (request->rq_proc) {
    case 0:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    case 7:
    case 14:
        if (primary) {
            serve_audit(request, xprt);
            return;
        }
        break;
    case QJMO_AUTH_OLD:
    case QJMO_AUTH:
        serve_auth(request, xprt, request->rq_proc == QJMO_AUTH_OLD);
        return;
    case QJMO_REAUTH_OLD:
    case QJMO_REAUTH:
        serve_reauth(request, xprt, request->rq_proc == QJMO_REAUTH_OLD);
        return;
    case QJMO_PARMS_OLD:
    case QJMO_PARMS:
        serve_parms(request, xprt, request->rq_proc == QJMO_PARMS_OLD);
        return;
    case QJMO_GETNONCE:
        serve_nonce(request, xprt);
        return;
    case SHOULD_ENCRYPT: {
        bool_t b = rules_for(request).encrypt ? TRUE : FALSE;
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &b);
        return;
    }
    default:
        break;
    }
    // The resource procedures of the same program, then the ticket and token.
    if (request->rq_vers == QVRSIMD_EXECD_VERS &&
        (qvrsimd_rapsvc_dispatch(request, xprt) || qvrsimd_execd_dispatch(request, xprt)))
        return;
    __qjmo_svcerr_noproc(xprt);
}

bool parse_ulong(const std::string &word, unsigned long &out)
{
    if (word.empty() || word.size() > 10)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || word[0] == '-' || word[0] == '+')
        return false;
    out = v;
    return true;
}

}  // namespace

qvrsimd_credsvc_rules qvrsimd_credsvc_parse(const std::string &text, unsigned long prog,
                                            unsigned long vers)
{
    qvrsimd_credsvc_rules r;
    r.text = text;
    bool have_redirect = false, have_error = false, have_encrypt = false, have_lifetime = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        size_t at = 0;
        unsigned long on_prog = QVRSIMD_EXECD_PROG, on_vers = QVRSIMD_EXECD_VERS;
        if (w[0] == "on") {
            if (w.size() < 4 || !parse_ulong(w[1], on_prog) || !parse_ulong(w[2], on_vers))
                continue;
            at = 3;
        }
        if (on_prog != prog || on_vers != vers)
            continue;
        const std::string &kind = w[at];
        const size_t args = w.size() - at - 1;
        unsigned long a = 0, b = 0;
        if (kind == "redirect" && args == 3 && parse_ulong(w[at + 2], a) &&
            parse_ulong(w[at + 3], b)) {
            if (!have_redirect) {
                have_redirect = r.redirect = true;
                r.redirect_host = w[at + 1];
                r.redirect_prog = a;
                r.redirect_vers = b;
            }
        } else if (kind == "error" && args == 1) {
            char *end = nullptr;
            long code = std::strtol(w[at + 1].c_str(), &end, 10);
            if (*end == '\0' && code > -1000000 && code < 1000000 && !have_error) {
                have_error = r.error = true;
                r.error_code = static_cast<int32_t>(code);
            }
        } else if (kind == "encrypt" && args == 1 && (w[at + 1] == "yes" || w[at + 1] == "no")) {
            if (!have_encrypt) {
                have_encrypt = true;
                r.encrypt = w[at + 1] == "yes";
            }
        } else if (kind == "lifetime" && args == 1 && parse_ulong(w[at + 1], a) &&
                   a <= 0x7fffffffUL) {
            if (!have_lifetime) {
                have_lifetime = true;
                r.lifetime = static_cast<unsigned>(a);
            }
        } else if (kind == "issue" && args == 1) {
            if (w[at + 1] == "nocred")
                r.issue = qvrsimd_credsvc_rules::ISSUE_NOCRED;
            else if (w[at + 1] == "badsum")
                r.issue = qvrsimd_credsvc_rules::ISSUE_BADSUM;
            else if (w[at + 1] == "nosum")
                r.issue = qvrsimd_credsvc_rules::ISSUE_NOSUM;
        } else if (kind == "mmd" && args == 2 && w[at + 1] == "vers" && parse_ulong(w[at + 2], a)) {
            r.mmd_vers = a;
        } else if (kind == "mmd" && args == 2 && w[at + 1] == "host") {
            r.mmd_host_set = true;
            r.mmd_host = w[at + 2] == "-" ? "" : w[at + 2];
        } else if ((kind == "mmdattr" || kind == "parmsattr") && args >= 1) {
            std::string pair;
            for (size_t i = at + 1; i < w.size(); ++i)
                pair += (i == at + 1 ? "" : " ") + w[i];
            const size_t eq = pair.find('=');
            if (eq != std::string::npos && eq > 0)
                (kind == "mmdattr" ? r.mmd_attrs : r.parms_attrs)
                    .emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        } else if (kind == "refuseapp" && args == 2 && parse_ulong(w[at + 1], a)) {
            char *end = nullptr;
            long code = std::strtol(w[at + 2].c_str(), &end, 10);
            if (*end == '\0' && code > -1000000 && code < 1000000)
                r.refused_apps.emplace(static_cast<uint32_t>(a), static_cast<int32_t>(code));
        } else if (kind == "errorx" && args == 2 && parse_ulong(w[at + 1], a)) {
            char *end = nullptr;
            long code = std::strtol(w[at + 2].c_str(), &end, 10);
            if (*end == '\0' && code > -1000000 && code < 1000000 && r.errorx_count == 0) {
                r.errorx_count = static_cast<long>(a);
                r.errorx_code = static_cast<int32_t>(code);
            }
        } else if (kind == "credx" && (args == 2 || args == 3) && parse_ulong(w[at + 1], a)) {
            char *end = nullptr;
            long code = std::strtol(w[at + 2].c_str(), &end, 10);
            if (*end == '\0' && code > -1000000 && code < 1000000 && r.credx_count == 0) {
                r.credx_count = static_cast<long>(a);
                r.credx_code = static_cast<int32_t>(code);
                r.credx_service = args == 3 ? w[at + 3] : "";
            }
        } else if (kind == "audit" && args == 1) {
            if (w[at + 1] == "refuse")
                r.audit_refuse = true;
            else if (w[at + 1] == "noproc14")
                r.audit_noproc14 = true;
        }
    }
    return r;
}

bool qvrsimd_read_key(const std::string &path, bool create, unsigned char key[32])
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        unsigned char fresh[QJMO_KEY_SIZE];
        if (getrandom(fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh)) {
            std::fprintf(stderr, "qvrsimd: no random bytes for %s\n", path.c_str());
            return false;
        }
        int w = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = w >= 0 && write(w, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
        if (w >= 0)
            close(w);
        std::memset(fresh, 0, sizeof fresh);
        if (!ok) {
            std::fprintf(stderr, "qvrsimd: cannot create key file %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        std::fprintf(stderr, "qvrsimd: cannot open key file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        std::fprintf(stderr, "qvrsimd: warning: key file %s is accessible to others\n",
                     path.c_str());
    bool ok = read_exact(fd, key, QJMO_KEY_SIZE);
    close(fd);
    if (!ok)
        std::fprintf(stderr, "qvrsimd: key file %s does not hold exactly %u bytes\n", path.c_str(),
                     QJMO_KEY_SIZE);
    return ok;
}

bool qvrsimd_credsvc_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    const std::string keyfile = ctx.keyfile.empty() ? ctx.statedir + "/" + QVRSIMD_CREDKEY_FILE
                                                    : ctx.keyfile;
    if (!qvrsimd_read_key(keyfile, true, Credkey))
        return false;
    if (gethostname(Hostname, sizeof Hostname - 1) != 0 || Hostname[0] == '\0')
        std::strcpy(Hostname, "localhost");
    return qvrsimd_register(ctx, QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS, dispatch) &&
           qvrsimd_register(ctx, QVRSIMD_EXECD_PROG, QVRSIMD_CREDSVC_ALT_VERS, dispatch);
}

bool qvrsimd_credsvc_dispatch(svc_req *request, SVCXPRT *xprt)
{
    switch (request->rq_proc) {
    case QJMO_AUTH_OLD:
    case QJMO_AUTH:
    case QJMO_REAUTH_OLD:
    case QJMO_REAUTH:
    case QJMO_PARMS_OLD:
    case QJMO_PARMS:
    case QJMO_GETNONCE:
        dispatch(request, xprt);
        return true;
    default:
        return false;
    }
}

qjmoauth_parms *qvrsimd_credsvc_identity(const char *bytes, uint32_t len)
{
    qjmoauth_parms *parms = nullptr;
    char *server = nullptr;
    err_free(qjmo_auth_decode(bytes, len, Credkey, &server, &parms));
    free(server);
    return parms;
}

qjmoauth_parms *qvrsimd_credsvc_caller(const SVCXPRT *xprt)
{
    if (xprt->xp_auth.ad_flavor != AUTH_QJMO || !xprt->xp_auth.ad_data)
        return nullptr;
    const auto *e = static_cast<const qjmoauth_cache_entry *>(xprt->xp_auth.ad_data);
    if (e->kind != AUTHQJMO_TOKEN || !e->token)
        return nullptr;
    return qvrsimd_credsvc_identity(e->token, e->length);
}

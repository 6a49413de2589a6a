// Security audit log: forwarding audit messages to the local client execution
// service, which records them once per configured audit server.
#include "qvr/lib/qvr_auth/auditlog.h"

#include <syslog.h>

#include <cerrno>
#include <iterator>
#include <mutex>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/qvr_auth/qvrports.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Set at start-up, read by every poster.
unsigned Severity = 3;
unsigned Severity_data = 0;
val *Servers = nullptr;

constexpr struct timeval Audit_timeout = {25, 0};
constexpr int Attempts = 2;

// Posting flags that only say where a message goes; what is left is the
// audit type.
constexpr uint32_t Destination_flags = MSG_STDOUT | MSG_STDERR | MSG_LOG | MSG_FORWARD |
                                       MSG_LOGONLY | MSG_NOPREFIX | MSG_LOG_IF_OPEN;

struct audit_args {
    const char *server;
    int32_t type;
    errinfo *message;
};

bool_t put_server(XDR *xdrs, const char *server)
{
    char empty[] = "";
    char *s = server ? const_cast<char *>(server) : empty;
    return __qjmo_xdr_string(xdrs, &s, QVR_AUDITLOG_MAX_SERVER);
}

bool_t xdr_auditlog_args(XDR *xdrs, void *p)
{
    auto *a = static_cast<audit_args *>(p);
    return put_server(xdrs, a->server) && xdr_errinfo(xdrs, a->message);
}

bool_t xdr_typed_auditlog_args(XDR *xdrs, void *p)
{
    auto *a = static_cast<audit_args *>(p);
    return put_server(xdrs, a->server) && __qjmo_xdr_int32_t(xdrs, &a->type) &&
           xdr_errinfo(xdrs, a->message);
}

bool_t xdr_result(XDR *xdrs, void *p)
{
    return __qjmo_xdr_int32_t(xdrs, static_cast<int32_t *>(p));
}

int32_t *call_audit(CLIENT *client, unsigned long proc, xdrproc_t xargs, audit_args *args,
                    int32_t *result)
{
    if (!client || !result)
        return nullptr;
    *result = 0;
    if (CLNT_CALL(client, proc, xargs, args, xdr_result, result, Audit_timeout) != RPC_SUCCESS)
        return nullptr;
    return result;
}

int severity_of(const errinfo *message)
{
    int code = message->code < 0 ? -message->code : message->code;
    return (code / 1000) % 10;
}

// The error of a failed call, from the handle.
errinfo *call_error(CLIENT *client)
{
    errinfo *e = clnt_geterrinfo(client, nullptr);
    return e ? e : err_set(2, RPC_FAILED);
}

errinfo *send_generic(CLIENT *client, const char *server, errinfo *message)
{
    audit_args args{server, 0, message};
    int32_t result = 0;
    if (!clntsh_auditlog_1(args.server, message, client, &result)) {
        errinfo *e = call_error(client);
        errinfo *err = msg_create(95664, e->code,
                                  "Unable to send security audit message to the local qvrexecd: %s",
                                  ARGDESC_ERRINFO, e);
        err_free(e);
        return err;
    }
    if (result != 0)
        return msg_create(95663, 55000,
                          "Unable to log security audit message because the local qvrexecd "
                          "process refused to record the message.");
    return nullptr;
}

bool is_procunavail(const errinfo *e)
{
    return e->code >= 20000 && e->code <= 29999 && e->code % 1000 == RPC_PROCUNAVAIL;
}

errinfo *send_typed(CLIENT *client, const char *server, uint32_t type, errinfo *message)
{
    const char *label = type == QVR_AUDIT_DATA ? "data" : "unknown";
    int32_t result = 0;
    if (!clntsh_typed_auditlog_1(server, static_cast<int32_t>(type), message, client, &result)) {
        errinfo *e = call_error(client);
        if (is_procunavail(e)) {
            // An older service: it only knows the generic procedure.
            msg_print(198997, e->code, MSG_STDERR,
                      "Unable to send audit message of type '%s' to the local server: %s. "
                      "Resending as generic audit message.",
                      ARGDESC_STRING, label, ARGDESC_ERRINFO, e);
            err_free(e);
            return send_generic(client, server, message);
        }
        errinfo *err = msg_create(198998, e->code,
                                  "Unable to send audit message of type '%s' to the local "
                                  "qvrexecd: %s",
                                  ARGDESC_STRING, label, ARGDESC_ERRINFO, e);
        err_free(e);
        return err;
    }
    if (result != 0)
        return msg_create(198996, 55000,
                          "Unable to log audit message of type '%s' because the local qvrexecd "
                          "process refused to record the message.",
                          ARGDESC_STRING, label);
    return nullptr;
}

// Sends to the servers from the first one not yet recorded (*done counts
// them), so that a second attempt does not record a message twice.
errinfo *send_to_servers(CLIENT *client, uint32_t type, errinfo *message, unsigned *done)
{
    const bool generic = type == 0 || type == QVR_AUDIT_SECURITY;
    auto one = [&](const char *server) {
        return generic ? send_generic(client, server, message)
                       : send_typed(client, server, type, message);
    };
    if (!Servers)
        return one("");
    unsigned i = 0;
    for (const val *s = Servers; s; s = s->next, ++i) {
        if (i < *done)
            continue;
        if (errinfo *err = one(s->text))
            return err;
        ++*done;
    }
    return nullptr;
}

// A client to the local service with its default authentication.
errinfo *connect_local(CLIENT **out)
{
    CLIENT *c = __qjmo_clnt_create("localhost", QVREXECD_PROG, QVREXECD_VERS, "tcp");
    errinfo *cause = nullptr;
    if (!c) {
        cause = rpc_createerrinfo();
    } else if (!auth_create_default(c, "localhost", nullptr, nullptr, 0)) {
        cause = rpc_createerrinfo();
        clnt_destroy_with_auth(&c);
    }
    if (!c) {
        if (!cause)
            cause = err_set(2, RPC_FAILED);
        errinfo *err = msg_create(95665, cause->code,
                                  "Unable to connect to local qvrexecd in order to log security "
                                  "audit message: %s",
                                  ARGDESC_ERRINFO, cause);
        err_free(cause);
        return err;
    }
    *out = c;
    return nullptr;
}

// The system log and the console, never the poster's own streams.
void systemlog_post(const errinfo *err)
{
    const char *text = err->text ? err->text : "";
    syslog(LOG_ERR, "%s", text);
}

}  // namespace

void qvr_auditlog_set_severity(unsigned value)
{
    Severity = value;
}
unsigned qvr_auditlog_get_severity()
{
    return Severity;
}
void qvr_auditlog_set_severity_data(unsigned value)
{
    Severity_data = value;
}
unsigned qvr_auditlog_get_severity_data()
{
    return Severity_data;
}

void qvr_auditlog_set_servers(const val *list)
{
    vallist_free(Servers);
    Servers = list ? vallist_dup(list) : nullptr;
}

val *qvr_auditlog_get_servers()
{
    return Servers ? vallist_dup(Servers) : nullptr;
}

unsigned qvr_auditlog_sevval_to_msgsev(const char *text)
{
    static constexpr const char *names[] = {"information", "notice", "warning", "error", "severe"};
    if (text)
        for (unsigned i = 0; i < std::size(names); ++i)
            if (qj_stricmp(text, names[i]) == 0)
                return i;
    return 5;
}

int32_t *clntsh_auditlog_1(const char *server, errinfo *message, CLIENT *client, int32_t *result)
{
    audit_args args{server, 0, message};
    return call_audit(client, QVREXECD_PROC_AUDITLOG, xdr_auditlog_args, &args, result);
}

int32_t *clntsh_typed_auditlog_1(const char *server, int32_t type, errinfo *message, CLIENT *client,
                                 int32_t *result)
{
    audit_args args{server, type, message};
    return call_audit(client, QVREXECD_PROC_TYPED_AUDITLOG, xdr_typed_auditlog_args, &args, result);
}

void qvr_auditlog_send_msg_to_qvrexecd(uint32_t type, errinfo *message)
{
    char prog[256] = {};
    qj_get_progname(prog, sizeof prog);
    if (!message || qj_stricmp(prog, "qvrexecd") == 0) {
        errno = EINVAL;
        return;
    }
    type &= ~Destination_flags;
    const unsigned threshold = (type & QVR_AUDIT_DATA) ? Severity_data : Severity;
    if (severity_of(message) < static_cast<int>(threshold))
        return;

    qvr_p *qp = get_qvr_p_varp();
    errinfo *err = nullptr;
    unsigned done = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        err_free(err);
        err = nullptr;
        std::unique_lock<std::recursive_mutex> guard(qp->auth_lock);
        if (!qp->audit_clnt && (err = connect_local(&qp->audit_clnt)))
            break;
        err = send_to_servers(qp->audit_clnt, type, message, &done);
        if (!err)
            break;
        clnt_destroy_with_auth(&qp->audit_clnt);
        guard.unlock();
        if (attempt + 1 < Attempts)
            qj_thread_sleep(1000);
    }
    if (!err)
        return;
    systemlog_post(err);
    if (type == QVR_AUDIT_DATA)
        msg_print(198999, 2000, MSG_STDERR,
                  "Failed to send the following message to the logging server: %s.",
                  ARGDESC_ERRINFO, message);
    err_free(err);
}

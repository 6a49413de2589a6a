// The stand-in exec daemon's ticket and token procedures (see execd.h).
#include "testbed/qvrsimd/execd.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/clntsh.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

std::mutex Lock;
std::string Statedir;

struct rules {
    bool no_ticket = false;
    bool refuse_token = false;
    long delay_ms = 0;
};

rules read_rules()
{
    rules r;
    std::ifstream in(Statedir + "/" + QVRSIMD_EXECD_CONF);
    for (std::string line; std::getline(in, line);) {
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string a, b;
        words >> a >> b;
        if (a == "ticket" && b == "none")
            r.no_ticket = true;
        else if (a == "token" && b == "refuse")
            r.refuse_token = true;
        else if (a == "delay" && !b.empty())
            r.delay_ms = std::strtol(b.c_str(), nullptr, 10);
    }
    return r;
}

void record(unsigned long proc, const char *arg)
{
    std::ofstream out(Statedir + "/" + QVRSIMD_EXECD_LOG, std::ios::app);
    out << "proc=" << proc << " arg=";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(arg); p && *p; ++p) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", *p);
        out << hex;
    }
    out << "\n";
}

bool_t xdr_text(XDR *xdrs, char **text)
{
    return __qjmo_xdr_string(xdrs, text, 1u << 20);
}

void serve(svc_req *request, SVCXPRT *xprt)
{
    char *arg = nullptr;
    if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdr_text), &arg)) {
        __qjmo_svcerr_decode(xprt);
        return;
    }
    rules r;
    {
        std::lock_guard<std::mutex> g(Lock);
        r = read_rules();
        record(request->rq_proc, arg);
    }
    if (r.delay_ms > 0)
        usleep(static_cast<useconds_t>(r.delay_ms) * 1000u);
    if (request->rq_proc == CLNTSH_GET_SSN_TICKET) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || !host[0])
            std::strcpy(host, "localhost");
        attr *ticket = r.no_ticket ? nullptr
                                   : attrlist_build("ticket key", arg ? arg : "", nullptr,
                                                    "issued by", host, nullptr, nullptr);
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ssn_ticket_reply), &ticket);
        attrlist_free(ticket);
    } else {
        token_op_reply reply{};
        std::string serialized;
        errinfo *err = nullptr;
        if (r.refuse_token) {
            err = msg_create(0, 33013, "Invalid token");
            reply.status = 1;
            reply.u.error = err;
        } else {
            serialized = std::string("serialized:") + (arg ? arg : "");
            reply.status = 0;
            reply.u.token = serialized.data();
        }
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_token_op_reply), &reply);
        err_free(err);
    }
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xdr_text), &arg);
}

}  // namespace

bool qvrsimd_execd_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    return true;
}

bool qvrsimd_execd_dispatch(svc_req *request, SVCXPRT *xprt)
{
    if (request->rq_proc != CLNTSH_GET_SSN_TICKET && request->rq_proc != CLNTSH_GET_USER_TOKEN)
        return false;
    serve(request, xprt);
    return true;
}

// The stand-in snapshot management service (see snapsvc.h).
#include "testbed/qvrsimd/snapsvc.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/snap/snap_prot.h"
#include "rpc/lib/svc/svc.h"

namespace {

qvrsimd_ctx *Ctx = nullptr;
std::mutex Lock;
int Next_session = 0;

struct session {
    std::vector<int32_t> ids;
    std::map<std::tuple<int32_t, int32_t>, int> polls;  // (phase, id) -> status calls
};
std::map<std::string, session> Sessions;

struct final_rule {
    int n = 0;
    pb_status_t state = DONE;
};

struct rules {
    std::map<int32_t, final_rule> status;  // -1: every object
    int fail_code = 0;
    std::string fail_text;
    int delay_ms = 0;
    bool refuse = false, drop = false, badstatus = false;
    int proxy_result = 1;
    std::string proxy_text = "snapshot capable";
    std::vector<std::vector<int32_t>> units;
    int extra_ids = 0;
    int64_t savetime = 1700000000;
    std::string errtext = "no error";
    int highest = 6, lowest = 1;
    std::vector<std::string> vendors{"stubvendor"};
};

bool for_proc(const std::string &word, unsigned long proc)
{
    return word == "all" || std::strtoul(word.c_str(), nullptr, 10) == proc;
}

std::string rest_of(std::istringstream &in)
{
    std::string r;
    std::getline(in, r);
    const size_t p = r.find_first_not_of(' ');
    return p == std::string::npos ? "" : r.substr(p);
}

rules rules_for(unsigned long proc)
{
    rules r;
    std::ifstream in(Ctx->statedir + "/" + QVRSIMD_SNAPSVC_CONF);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string key, a;
        if (!(w >> key))
            continue;
        if (key == "status") {
            final_rule f;
            std::string state;
            int32_t id = -1;
            if (!(w >> f.n >> state))
                continue;
            f.state = state == "error" ? ERROR : DONE;
            w >> id;
            r.status[id] = f;
        } else if (key == "fail" && w >> a && for_proc(a, proc)) {
            w >> r.fail_code;
            r.fail_text = rest_of(w);
        } else if (key == "delay" && w >> a && for_proc(a, proc)) {
            w >> r.delay_ms;
        } else if (key == "refuse" && w >> a && for_proc(a, proc)) {
            r.refuse = true;
        } else if (key == "drop" && w >> a && for_proc(a, proc)) {
            r.drop = true;
        } else if (key == "badstatus" && w >> a && for_proc(a, proc)) {
            r.badstatus = true;
        } else if (key == "proxy") {
            w >> r.proxy_result;
            r.proxy_text = rest_of(w);
        } else if (key == "unit") {
            std::vector<int32_t> u;
            for (int32_t id; w >> id;)
                u.push_back(id);
            r.units.push_back(u);
        } else if (key == "extra_ids") {
            w >> r.extra_ids;
        } else if (key == "savetime") {
            w >> r.savetime;
        } else if (key == "errtext") {
            r.errtext = rest_of(w);
        } else if (key == "version") {
            w >> r.highest >> r.lowest;
        } else if (key == "vendors") {
            r.vendors.clear();
            for (std::string v; w >> v;)
                r.vendors.push_back(v);
        }
    }
    return r;
}

void log_line(const std::string &line)
{
    std::ofstream(Ctx->statedir + "/" + QVRSIMD_SNAPSVC_LOG, std::ios::app) << line << "\n";
}

template <typename A>
bool getargs(SVCXPRT *xprt, bool_t (*x)(XDR *, A *), A *a)
{
    if (svc_getargs(xprt, reinterpret_cast<xdrproc_t>(x), a))
        return true;
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(x), a);
    __qjmo_svcerr_decode(xprt);
    return false;
}

template <typename A>
void freeargs(SVCXPRT *xprt, bool_t (*x)(XDR *, A *), A *a)
{
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(x), a);
}

template <typename R>
void send(SVCXPRT *xprt, bool_t (*x)(XDR *, R *), R *r)
{
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(x), r);
}

bool_t xdr_status_two(XDR *xdrs, void *)
{
    int32_t two = 2;
    return __qjmo_xdr_int32_t(xdrs, &two);
}

std::string key_of(const pbcs_handle &h)
{
    return std::string(h.pbcs_handle_val ? h.pbcs_handle_val : "", h.pbcs_handle_len);
}

// The failure arm of a reply, when a rule asks for one.
bool failing(const rules &r, int32_t &status, errinfo &err)
{
    if (!r.fail_code)
        return false;
    status = 1;
    err = *msg_create(0, r.fail_code, "%s", ARGDESC_STRING, r.fail_text.c_str());
    return true;
}

void fill_text(char *dst, size_t size, const std::string &text)
{
    std::memset(dst, 0, size);
    std::strncpy(dst, text.c_str(), size - 1);
}

void answer_inquiry(const rules &r, const PBCS_INQUIRY_args &a, pbcs_inquiry &q,
                    std::vector<int32_t> &ids, pb_attrlist_t &reserved)
{
    q.command = a.command;
    const pb_object_t *obj = a.objects ? a.objects->object : nullptr;
    static char rname[] = "reserved";
    static char rvalue[] = "yes";
    reserved = {nullptr, rname, {3, rvalue}};
    switch (a.command) {
    case PB_INQ_PROXY:
        q.proxy.result = r.proxy_result;
        fill_text(q.proxy.proxy_text, PB_TEXT_SIZE, r.proxy_text);
        q.proxy.reserved_attrs = &reserved;
        break;
    case PB_INQ_SAVETIME:
        q.savetime = r.savetime;
        break;
    case PB_INQ_ERROR:
        fill_text(q.error, PB_TEXT_SIZE, r.errtext);
        break;
    case PB_INQ_SSUNIT: {
        const int32_t id = obj ? obj->object_id : 0;
        for (const auto &u : r.units)
            for (int32_t m : u)
                if (m == id && ids.empty())
                    ids = u;
        if (ids.empty())
            ids.push_back(id);
        for (int i = 0; i < r.extra_ids; ++i)
            ids.push_back(1000 + i);
        q.ssunit.ss_unit.ss_unit_len = static_cast<uint32_t>(ids.size());
        q.ssunit.ss_unit.ss_unit_val = ids.data();
        break;
    }
    case PB_INQ_MDK:
        if (obj)
            q.mdk = obj->metadata_key;
        q.mdk.sequence ^= 0x5a;
        break;
    case PB_INQ_OSM_MD_SIZE:
        q.osm_md_size = 4096;
        break;
    case PB_INQ_PROXY_INFO:
    case PB_INQ_PROXY_INFO_NO_OBJECT:
        q.proxy_info.result = r.proxy_result;
        q.proxy_info.reason = *msg_create(0, r.proxy_result ? 0 : 55000, "%s", ARGDESC_STRING,
                                          r.proxy_text.c_str());
        q.proxy_info.reserved_attrs = &reserved;
        break;
    case PB_INQ_ERROR_INFO:
        q.error_info = *msg_create(0, 55000, "%s", ARGDESC_STRING, r.errtext.c_str());
        break;
    default:
        break;
    }
}

void dispatch(svc_req *req, SVCXPRT *xprt)
{
    const unsigned long proc = req->rq_proc;
    rules r;
    {
        std::lock_guard<std::mutex> g(Lock);
        r = rules_for(proc);
        log_line(std::to_string(req->rq_prog) + " " + std::to_string(proc));
    }
    if (r.refuse) {
        __qjmo_svcerr_auth(xprt, 1 /* bad credential */);
        return;
    }
    if (r.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
    if (r.drop) {
        shutdown(xprt->xp_sock, SHUT_RDWR);
        return;
    }
    if (r.badstatus && proc != PBCSPROC_NULL) {
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_status_two), nullptr);
        return;
    }
    switch (proc) {
    case PBCSPROC_NULL:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    case PBCSPROC_GET_VERSION: {
        pbcs_get_version_res res{};
        if (!failing(r, res.status, res.err))
            res.impl = {r.highest, r.lowest};
        send(xprt, xdr_pbcs_get_version_res, &res);
        return;
    }
    case PBCSPROC_DISCOVER: {
        PBCS_DISCOVER_args a{};
        if (!getargs(xprt, xdr_PBCS_DISCOVER_args, &a))
            return;
        std::vector<sc_impl_t> v(r.vendors.size());
        for (size_t i = 0; i < v.size(); ++i) {
            fill_text(v[i].impl_name, PB_IMPL_NAME_SIZE, r.vendors[i]);
            v[i].impl_value1 = static_cast<int32_t>(i + 1);
        }
        pbcs_discover_res res{};
        if (!failing(r, res.status, res.err))
            res.vendors = {static_cast<uint32_t>(v.size()), v.data()};
        send(xprt, xdr_pbcs_discover_res, &res);
        freeargs(xprt, xdr_PBCS_DISCOVER_args, &a);
        return;
    }
    case PBCSPROC_INIT: {
        PBCS_INIT_args a{};
        if (!getargs(xprt, xdr_PBCS_INIT_args, &a))
            return;
        pbcs_init_res res{};
        std::string h;
        if (!failing(r, res.status, res.err)) {
            std::lock_guard<std::mutex> g(Lock);
            h = "snapsess-" + std::to_string(++Next_session);
            Sessions[h] = {};
            res.handle = {static_cast<uint32_t>(h.size()), h.data()};
        }
        send(xprt, xdr_pbcs_init_res, &res);
        freeargs(xprt, xdr_PBCS_INIT_args, &a);
        return;
    }
    case PBCSPROC_INQUIRY: {
        PBCS_INQUIRY_args a{};
        if (!getargs(xprt, xdr_PBCS_INQUIRY_args, &a))
            return;
        pbcs_inquiry_res res{};
        std::vector<int32_t> ids;
        pb_attrlist_t reserved{};
        if (!failing(r, res.status, res.err))
            answer_inquiry(r, a, res.inq, ids, reserved);
        send(xprt, xdr_pbcs_inquiry_res, &res);
        freeargs(xprt, xdr_PBCS_INQUIRY_args, &a);
        return;
    }
    case PBCSPROC_OPEN: {
        PBCS_OPEN_args a{};
        if (!getargs(xprt, xdr_PBCS_OPEN_args, &a))
            return;
        pbcsstat res{};
        if (!failing(r, res.status, res.err)) {
            std::lock_guard<std::mutex> g(Lock);
            session &s = Sessions[key_of(a.handle)];
            s.ids.clear();
            for (pb_objectlist_t *n = a.objects; n; n = n->next)
                if (n->object)
                    s.ids.push_back(n->object->object_id);
        }
        send(xprt, xdr_pbcsstat, &res);
        freeargs(xprt, xdr_PBCS_OPEN_args, &a);
        return;
    }
    case PBCSPROC_END:
    case PBCSPROC_CLOSE: {
        PBCS_END_args a{};
        if (!getargs(xprt, xdr_PBCS_DISCOVER_args, &a))
            return;
        pbcsstat res{};
        if (!failing(r, res.status, res.err) && proc == PBCSPROC_END) {
            std::lock_guard<std::mutex> g(Lock);
            Sessions.erase(key_of(a.handle));
        }
        send(xprt, xdr_pbcsstat, &res);
        freeargs(xprt, xdr_PBCS_DISCOVER_args, &a);
        return;
    }
    case PBCSPROC_ENVIRONMENT: {
        PBCS_ENVIRONMENT_args a{};
        if (!getargs(xprt, xdr_PBCS_DISCOVER_args, &a))
            return;
        pbcs_environment_res res{};
        attr *env = nullptr;
        if (!failing(r, res.status, res.err)) {
            env = attrlist_build("snapshot service", "stand-in", nullptr, nullptr);
            res.env = env;
        }
        send(xprt, xdr_pbcs_environment_res, &res);
        if (env)
            attrlist_free(env);
        freeargs(xprt, xdr_PBCS_DISCOVER_args, &a);
        return;
    }
    case PBCSPROC_PREPARE:
    case PBCSPROC_SNAPSHOT:
    case PBCSPROC_RESTORE:
    case PBCSPROC_POSTPARE:
    case PBCSPROC_CANCEL: {
        PBCS_PREPARE_args a{};
        if (!getargs(xprt, xdr_PBCS_PREPARE_args, &a))
            return;
        pbcsstat res{};
        failing(r, res.status, res.err);
        send(xprt, xdr_pbcsstat, &res);
        freeargs(xprt, xdr_PBCS_PREPARE_args, &a);
        return;
    }
    case PBCSPROC_SAVE: {
        PBCS_SAVE_args a{};
        if (!getargs(xprt, xdr_PBCS_SAVE_args, &a))
            return;
        pbcsstat res{};
        failing(r, res.status, res.err);
        send(xprt, xdr_pbcsstat, &res);
        freeargs(xprt, xdr_PBCS_SAVE_args, &a);
        return;
    }
    case PBCSPROC_RETRIEVE_METADATA: {
        PBCS_RETRIEVE_METADATA_args a{};
        if (!getargs(xprt, xdr_PBCS_RETRIEVE_METADATA_args, &a))
            return;
        pbcsstat res{};
        failing(r, res.status, res.err);
        send(xprt, xdr_pbcsstat, &res);
        freeargs(xprt, xdr_PBCS_RETRIEVE_METADATA_args, &a);
        return;
    }
    case PBCSPROC_STATUS: {
        PBCS_STATUS_args a{};
        if (!getargs(xprt, xdr_PBCS_STATUS_args, &a))
            return;
        pbcs_status_res res{};
        if (!failing(r, res.status, res.err)) {
            const int32_t id = a.objects && a.objects->object ? a.objects->object->object_id : 0;
            auto it = r.status.find(id);
            if (it == r.status.end())
                it = r.status.find(-1);
            const final_rule f = it == r.status.end() ? final_rule{} : it->second;
            std::lock_guard<std::mutex> g(Lock);
            int &polls = Sessions[key_of(a.handle)].polls[{a.type, id}];
            res.state = polls < f.n ? IN_PROGRESS : f.state;
            ++polls;
            log_line("status " + std::to_string(a.type) + " " + std::to_string(id) + " " +
                     std::to_string(res.state));
        }
        send(xprt, xdr_pbcs_status_res, &res);
        freeargs(xprt, xdr_PBCS_STATUS_args, &a);
        return;
    }
    case PBCSPROC_ERROR: {
        PBCS_ERROR_args a{};
        if (!getargs(xprt, xdr_PBCS_DISCOVER_args, &a))
            return;
        pbcs_error_res res{};
        if (!failing(r, res.status, res.err))
            fill_text(res.error, PB_TEXT_SIZE, r.errtext);
        send(xprt, xdr_pbcs_error_res, &res);
        freeargs(xprt, xdr_PBCS_DISCOVER_args, &a);
        return;
    }
    case PBCSPROC_ERROR_INFO: {
        PBCS_ERROR_INFO_args a{};
        if (!getargs(xprt, xdr_PBCS_DISCOVER_args, &a))
            return;
        pbcs_error_info_res res{};
        if (!failing(r, res.status, res.err))
            res.err = *msg_create(0, 55000, "%s", ARGDESC_STRING, r.errtext.c_str());
        send(xprt, xdr_pbcs_error_info_res, &res);
        freeargs(xprt, xdr_PBCS_DISCOVER_args, &a);
        return;
    }
    default:
        __qjmo_svcerr_noproc(xprt);
    }
}

}  // namespace

bool qvrsimd_snapsvc_start(qvrsimd_ctx &ctx)
{
    Ctx = &ctx;
    return qvrsimd_register(ctx, PBCS_PROG, PBCS_VERS, dispatch) &&
           qvrsimd_register(ctx, PBCS_PROG_APPLIANCE, PBCS_VERS, dispatch);
}

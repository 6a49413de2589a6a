// The stand-in dispatcher daemon (see dispd.h).
#include "testbed/qvrsimd/dispd.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

std::mutex Lock;  // guards everything below
std::string Statedir;
std::string Rules_text;
std::map<size_t, long> Used;
std::map<const SVCXPRT *, int> Service;  // the type started on a connection
struct request {
    int opcode = 0;
    long answered = 0;
    std::string policy;  // opcode 25: named by the first call
};
std::map<int64_t, request> Requests;
int64_t Next_id = 1;
constexpr uint32_t kExtra = 90;
constexpr size_t kMaxArgBytes = 1 << 20;

// Opcode of (service type, procedure), from the dispatcher's table.
int opcode_of(int service, unsigned long proc)
{
    static const int table[][3] = {
        {1, 107, 1},  {1, 101, 2},  {1, 103, 3},  {1, 108, 4},  {1, 100, 5},  {2, 101, 6},
        {2, 100, 7},  {1, 109, 8},  {1, 111, 9},  {2, 102, 10}, {2, 103, 11}, {2, 104, 12},
        {2, 105, 13}, {1, 112, 14}, {2, 106, 15}, {1, 113, 16}, {2, 107, 17}, {2, 108, 18},
        {2, 109, 19}, {2, 110, 20}, {2, 111, 21}, {2, 112, 22}, {2, 113, 23}, {2, 114, 24},
        {2, 115, 25}, {2, 116, 26}, {1, 115, 27}, {2, 117, 28}, {2, 118, 29}, {2, 119, 30},
        {2, 120, 31}, {5, 100, 32}, {5, 101, 33}, {5, 102, 34}, {5, 103, 35}, {2, 121, 36},
        {2, 122, 37}, {6, 101, 38}, {6, 102, 39}, {2, 123, 40}, {2, 124, 41}, {2, 125, 42},
        {2, 126, 43}, {5, 104, 44}, {2, 127, 45}, {2, 128, 46}, {2, 129, 47}, {2, 130, 48},
        {2, 131, 49}, {2, 132, 50}, {2, 133, 51}, {2, 134, 52}, {2, 135, 53}, {2, 136, 54}};
    for (const auto &r : table)
        if (r[0] == service && static_cast<unsigned long>(r[1]) == proc)
            return r[2];
    return 0;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void log_line(const std::string &line)
{
    std::ofstream(Statedir + "/" + QVRSIMD_DISPD_LOG, std::ios::app) << line << "\n";
}

// ---- rules ----------------------------------------------------------------

struct err_rule {
    int32_t code = 0;
    std::string text;
};

struct call_rules {
    int service = 0;
    long running = 0;
    int final_status = 1;
    int elements = 1;
    std::vector<err_rule> elemerrs;
    err_rule statuserr, callerr, cleanuperr;
    bool nostatus = false, noret = false, drop = false;
    long delay_ms = 0;
};

std::string rest_of(std::istringstream &w)
{
    std::string text;
    std::getline(w, text);
    const size_t b = text.find_first_not_of(' ');
    return b == std::string::npos ? "" : text.substr(b);
}

// The rules for procedure `proc` (and opcode `op` when not 0).
call_rules rules_for(unsigned long proc, int op)
{
    const std::string text = read_text(Statedir + "/" + QVRSIMD_DISPD_CONF);
    if (text != Rules_text) {
        Rules_text = text;
        Used.clear();
    }
    call_rules c;
    std::istringstream in(text);
    std::string line;
    for (size_t i = 0; std::getline(in, line); ++i) {
        std::istringstream w(line.substr(0, line.find('#')));
        std::string key;
        if (!(w >> key))
            continue;
        long a = 0, b = 0;
        if (key == "service" && (w >> a)) {
            c.service = static_cast<int>(a);
        } else if (key == "cleanuperr" && (w >> a)) {
            c.cleanuperr = {static_cast<int32_t>(a), rest_of(w)};
        } else if ((key == "delay" || key == "drop") && (w >> a) &&
                   static_cast<unsigned long>(a) == proc) {
            long n = 0;
            if (key == "delay" && (w >> b >> n) && Used[i] < n && !c.delay_ms)
                ++Used[i], c.delay_ms = b;
            if (key == "drop" && (w >> n) && Used[i] < n && !c.drop)
                ++Used[i], c.drop = true;
        } else if (op && (w >> a) && a == op) {
            if (key == "running" && (w >> b))
                c.running = b;
            else if (key == "final" && (w >> b))
                c.final_status = static_cast<int>(b);
            else if (key == "elements" && (w >> b))
                c.elements = static_cast<int>(b);
            else if (key == "elemerr" && (w >> b))
                c.elemerrs.push_back({static_cast<int32_t>(b), rest_of(w)});
            else if (key == "statuserr" && (w >> b))
                c.statuserr = {static_cast<int32_t>(b), rest_of(w)};
            else if (key == "callerr" && (w >> b))
                c.callerr = {static_cast<int32_t>(b), rest_of(w)};
            else if (key == "nostatus")
                c.nostatus = true;
            else if (key == "noret")
                c.noret = true;
        }
    }
    return c;
}

// ---- bytes ------------------------------------------------------------------

struct bytes_t {
    std::string b;
};

// The call's argument as it came: words until the record ends.
bool_t xdr_raw_in(XDR *x, bytes_t *r)
{
    if (x->x_op != XDR_DECODE)
        return TRUE;
    int32_t w = 0;
    while (r->b.size() < kMaxArgBytes && XDR_GETINT32(x, &w)) {
        const uint32_t u = static_cast<uint32_t>(w);
        for (int s = 24; s >= 0; s -= 8)
            r->b += static_cast<char>(u >> s);
    }
    return TRUE;
}

bool_t xdr_raw_out(XDR *x, bytes_t *r)
{
    if (x->x_op != XDR_ENCODE)
        return TRUE;
    for (size_t i = 0; i + 4 <= r->b.size(); i += 4) {
        const auto *u = reinterpret_cast<const unsigned char *>(r->b.data() + i);
        int32_t w = static_cast<int32_t>((uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) |
                                         (uint32_t{u[2]} << 8) | u[3]);
        if (!XDR_PUTINT32(x, &w))
            return FALSE;
    }
    return TRUE;
}

struct writer {
    std::string b;
    writer &u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b += static_cast<char>(v >> s);
        return *this;
    }
    writer &i64(int64_t v)
    {
        return u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32))
            .u32(static_cast<uint32_t>(v));
    }
    writer &str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b += s;
        b.append((4 - s.size() % 4) % 4, '\0');
        return *this;
    }
    // An optional error record in the plain-text form: code, then the text.
    writer &err(const err_rule &e)
    {
        if (!e.code && e.text.empty())
            return u32(0);
        return u32(1).u32(static_cast<uint32_t>(e.code)).str(e.text);
    }
};

struct reader {
    const std::string &b;
    size_t at = 0;
    bool ok = true;
    uint32_t u32()
    {
        if (at + 4 > b.size()) {
            ok = false;
            return 0;
        }
        const auto *u = reinterpret_cast<const unsigned char *>(b.data() + at);
        at += 4;
        return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
    }
    int64_t i64()
    {
        const uint64_t hi = u32();
        return static_cast<int64_t>((hi << 32) | u32());
    }
    std::string str()
    {
        const uint32_t n = u32();
        if (!ok || n > b.size() - at) {
            ok = false;
            return "";
        }
        std::string s = b.substr(at, n);
        at += n + (4 - n % 4) % 4;
        return s;
    }
};

std::string hex(const std::string &b)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b)
        out += d[c >> 4], out += d[c & 15];
    return out;
}

uint32_t head(int op, int kind)
{
    return 209u | (static_cast<uint32_t>(op) << 8) | (static_cast<uint32_t>(kind) << 24);
}

struct policy_line {
    std::string name, workflow, action, group, pool, volloc;
    int64_t browse = 0, retention = 0;
};

std::vector<policy_line> policies_for(std::string name)
{
    std::vector<policy_line> out;
    {
        std::istringstream rules(Rules_text);
        std::string line, key, from, to;
        while (std::getline(rules, line)) {
            std::istringstream w(line);
            if (w >> key >> from >> to && key == "alias" && from == name)
                name = to;
        }
    }
    std::istringstream in(read_text(Statedir + "/" + QVRSIMD_DISPD_POLICIES));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        policy_line p;
        if (w >> p.name >> p.workflow >> p.action >> p.group >> p.pool >> p.volloc >> p.browse >>
                p.retention &&
            p.name == name)
            out.push_back(p);
    }
    return out;
}

// Result elements of the opcode (the head word, name "ok", err, no attrs).
void results(writer &w, int op, const std::string &policy, const call_rules &c, bool final)
{
    std::vector<policy_line> rows;
    int count = 1;
    if (op == 25) {
        rows = policies_for(policy);
        if (rows.empty())
            rows.push_back({});
        count = static_cast<int>(rows.size()) * (c.elements > 0 ? c.elements : 1);
    }
    for (int i = 0; i < count; ++i) {
        w.u32(0).u32(head(op, 2)).str("ok");
        const size_t e = static_cast<size_t>(i);
        w.err(final && e < c.elemerrs.size() ? c.elemerrs[e] : err_rule{});
        w.u32(0);  // attrs
        if (op == 25) {
            const policy_line &p = rows[e % rows.size()];
            w.u32(0).str(p.name).str(p.workflow).str(p.action).str(p.group).str(p.pool);
            w.str(p.volloc).i64(p.browse).i64(p.retention).u32(0).u32(0);
        } else if (op == 40 || op == 43 || op == 54) {
            w.str("");
        }
        w.u32(i + 1 < count ? 1 : 0);
    }
}

bool answers_results(int op)
{
    return op == 25 || op == 37 || op == 42 || op == 51 || op == 53 || op == 40 || op == 43 ||
           op == 54;
}

// ---- procedures ---------------------------------------------------------------

void reply(SVCXPRT *xprt, const std::string &b)
{
    bytes_t out{b};
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_raw_out), &out);
}

void serve_op(SVCXPRT *xprt, unsigned long proc, const std::string &args, const call_rules &c,
              int op)
{
    reader r{args};
    int64_t value = 0;
    uint32_t extra = 0;
    if (r.u32())
        value = r.i64(), extra = r.u32();
    std::string policy;
    if (op == 25) {
        r.i64();             // head
        r.str();             // name
        if (r.u32() == 0) {  // attrs absent: the fields can be read
            r.u32();
            r.u32();
            policy = r.str();
        }
    }
    log_line(std::to_string(proc) + " " + std::to_string(op) + " " + std::to_string(value) + " " +
             hex(args));
    if (value == 0) {
        value = Next_id++;
        Requests[value] = {op, 0, policy};
    }
    (void)extra;
    request &q = Requests[value];
    policy = q.policy;
    q.opcode = op;
    const bool final = q.answered >= c.running;
    ++q.answered;
    writer w;
    w.i64(head(op, 3));
    w.err(c.callerr);
    if (c.nostatus) {
        w.u32(0);
    } else {
        w.u32(1).u32(final ? static_cast<uint32_t>(c.final_status) : 3u);
        w.u32(0).u32(0);  // words, items
        w.i64(value).u32(kExtra);
        w.u32(0).u32(0).u32(0).i64(0).i64(0).i64(0);
        w.err(final ? c.statuserr : err_rule{});
        w.u32(0);  // attrs
    }
    if (c.noret || !answers_results(op)) {
        w.u32(0);
    } else {
        w.u32(1);
        results(w, op, policy, c, final);
    }
    reply(xprt, w.b);
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    if (proc == 0) {
        std::lock_guard<std::mutex> g(Lock);
        const call_rules c = rules_for(0, 0);
        log_line(c.drop ? "0 dropped" : "0");
        if (c.drop)
            shutdown(xprt->xp_sock, SHUT_RDWR);
        else
            __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    const int32_t flavour = request->rq_cred.oa_flavor;
    if (flavour != RPCSEC_GSS && flavour != AUTH_QJMO && flavour != AUTH_UNIX) {
        __qjmo_svcerr_auth(xprt, 5 /* too weak */);
        return;
    }
    bytes_t args;
    if (!svc_getargs(xprt, xdr_raw_in, &args)) {
        __qjmo_svcerr_decode(xprt);
        return;
    }
    int op = 0;
    call_rules c;
    {
        std::lock_guard<std::mutex> g(Lock);
        const auto s = Service.find(xprt);
        if (proc >= 100 && s != Service.end())
            op = opcode_of(s->second, proc);
        c = rules_for(proc, op);
    }
    if (c.delay_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
    std::lock_guard<std::mutex> g(Lock);
    if (c.drop) {
        log_line(std::to_string(proc) + " dropped");
        shutdown(xprt->xp_sock, SHUT_RDWR);
        return;
    }
    reader r{args.b};
    if (proc == 1) {
        const int asked = static_cast<int>(r.u32());
        const int type = c.service ? c.service : asked;
        log_line("1 " + std::to_string(asked) + " " + std::to_string(flavour));
        Service[xprt] = type;
        writer w;
        w.u32(static_cast<uint32_t>(type)).str("started").u32(0).u32(0);
        reply(xprt, w.b);
        return;
    }
    if (proc == 2) {
        int64_t value = 0;
        if (r.u32())
            value = r.i64();
        const bool known = Requests.erase(value) > 0;
        log_line("2 " + std::to_string(value) + (known ? "" : " unknown"));
        writer w;
        if (!known)
            w.err({55000, "unknown request id"});
        else
            w.err(c.cleanuperr);
        reply(xprt, w.b);
        return;
    }
    if (!op) {
        log_line(std::to_string(proc) + " unavailable");
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    serve_op(xprt, proc, args.b, c, op);
}

}  // namespace

bool qvrsimd_dispd_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    return qvrsimd_register(ctx, QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS, dispatch);
}

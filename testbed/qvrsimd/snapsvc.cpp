// The stand-in snapshot management service (see snapsvc.h).
#include "testbed/qvrsimd/snapsvc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/snap/snap_prot.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"

namespace {

qvrsimd_ctx *Ctx = nullptr;
std::mutex Lock;
int Next_session = 0;

int64_t Last_savetime = 0;

// An object given to SAVE, committed when its SAVE status answers DONE.
struct pending_save {
    int batch = 0;
    std::string object_name, index_name, metadata;
    uint64_t metadata_type = 0;
    std::string snapfile;  // the SNAPSHOT copy, empty for a logical object
};

// The save set of one SAVE call, made at its first commit.
struct save_batch {
    std::string snapid;
    int64_t savetime = 0;
    bool stored = false;
    uint64_t size = 0, nfiles = 0;
};

struct session {
    std::string key;
    std::vector<int32_t> ids;
    std::map<std::tuple<int32_t, int32_t>, int> polls;  // (phase, id) -> status calls
    std::string client, ssname;
    uint32_t name_space = 0;
    std::map<int32_t, pending_save> saves;  // by object id
    std::map<int, save_batch> batches;
    int next_batch = 1;
    // Final answers that acting on the files forced, and their texts.
    std::map<std::tuple<int32_t, int32_t>, pb_status_t> forced;
    std::map<int32_t, std::string> texts;  // by object id
    std::map<int32_t, int64_t> saved_at;   // the save time of each stored object
};
std::map<std::string, session> Sessions;

struct final_rule {
    int n = 0;
    pb_status_t state = DONE;
    bool never = false;  // IN_PROGRESS for ever
};

struct rules {
    std::map<int32_t, final_rule> status;                      // -1: every object
    std::map<std::tuple<int32_t, int32_t>, final_rule> phase;  // (phase, id), id -1: every object
    int fail_code = 0;
    std::string fail_text;
    int delay_ms = 0;
    bool hold = false;
    bool refuse = false, drop = false, badstatus = false;
    int proxy_result = 1;
    std::string proxy_text = "snapshot capable";
    std::vector<std::vector<int32_t>> units;
    int extra_ids = 0;
    int64_t savetime = 1700000000;
    std::string errtext = "no error";
    int highest = 6, lowest = 1;
    int32_t mdsize = 4096;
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
        if (key == "status" || key == "phase") {
            final_rule f;
            std::string state;
            int32_t id = -1, type = 0;
            if (key == "phase" && !(w >> type))
                continue;
            if (!(w >> f.n >> state))
                continue;
            f.state = state == "error" ? ERROR : state == "aborted" ? ABORTED : DONE;
            f.never = state == "never";
            w >> id;
            if (key == "status")
                r.status[id] = f;
            else
                r.phase[{type, id}] = f;
        } else if (key == "fail" && w >> a && for_proc(a, proc)) {
            w >> r.fail_code;
            r.fail_text = rest_of(w);
        } else if (key == "delay" && w >> a && for_proc(a, proc)) {
            w >> r.delay_ms;
        } else if (key == "hold" && w >> a && for_proc(a, proc)) {
            r.hold = true;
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
        } else if (key == "mdsize") {
            w >> r.mdsize;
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

// A held call waits until the test lets it go (the release file, taken
// away) or its caller hangs up.
void hold_until_released(const SVCXPRT *xprt)
{
    const std::string release = Ctx->statedir + "/" + QVRSIMD_SNAPSVC_RELEASE;
    for (;;) {
        if (unlink(release.c_str()) == 0)
            return;
        pollfd p{xprt->xp_sock, POLLRDHUP, 0};
        if (poll(&p, 1, 10) > 0)
            return;
    }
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

// ---- acting on files -----------------------------------------------------

std::string state_path(const std::string &name)
{
    return Ctx->statedir + "/snapsvc/" + name;
}

std::string hex_of(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Copies from into a new file to (mode 0600); false with errno's text in why.
bool copy_file(const std::string &from, const std::string &to, uint64_t &size, std::string &why)
{
    size = 0;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "cannot open " + from + ": " + std::strerror(errno);
        return false;
    }
    // A device is written in place, as a raw restore needs; a file by rename.
    struct stat target {};
    const bool device = stat(to.c_str(), &target) == 0 &&
                        (S_ISBLK(target.st_mode) || S_ISCHR(target.st_mode));
    const std::string tmp = device ? to : to + ".part";
    const int out = device ? open(tmp.c_str(), O_WRONLY | O_CLOEXEC)
                           : open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        why = "cannot create " + tmp + ": " + std::strerror(errno);
        close(in);
        return false;
    }
    std::vector<char> buf(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0 || write(out, buf.data(), static_cast<size_t>(n)) != n) {
            why = "cannot copy " + from + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        size += static_cast<uint64_t>(n);
    }
    close(in);
    if (close(out) != 0 && ok) {
        why = "cannot write " + to + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && !device && rename(tmp.c_str(), to.c_str()) != 0) {
        why = "cannot rename " + tmp + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok && !device)
        unlink(tmp.c_str());
    return ok;
}

bool is_regular(const std::string &path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string pb_attr(const pb_object_t *o, const char *name)
{
    for (const pb_attrlist_t *a = o->pb_attrs; a; a = a->next)
        if (a->name && std::strcmp(a->name, name) == 0)
            return std::string(a->value.value_val ? a->value.value_val : "", a->value.value_len);
    return {};
}

// SNAPSHOT: each object naming a regular file or a block device gets a
// copy in the state.
void take_snapshots(session &s, const pb_objectlist_t *objects)
{
    mkdir(state_path("").c_str(), 0700);
    for (const pb_objectlist_t *n = objects; n; n = n->next) {
        const pb_object_t *o = n->object;
        struct stat st {};
        if (!o || !o->object_name || stat(o->object_name, &st) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
            continue;
        const std::string copy = state_path("snap-" + hex_of(s.key) + "-" +
                                            std::to_string(o->object_id));
        uint64_t size = 0;
        std::string why;
        if (copy_file(o->object_name, copy, size, why)) {
            log_line("snapshot " + std::to_string(o->object_id) + " " + std::to_string(size));
        } else {
            s.forced[{PB_TYPE_SNAPSHOT, o->object_id}] = ERROR;
            s.texts[o->object_id] = why;
            log_line("snapshot " + std::to_string(o->object_id) + " failed");
        }
    }
}

// SAVE: the objects wait for their SAVE status to answer DONE.
void queue_saves(session &s, const pb_objectlist_t *objects)
{
    const int batch = s.next_batch++;
    s.batches[batch].snapid = s.key + "-" + std::to_string(batch);
    for (const pb_objectlist_t *n = objects; n; n = n->next) {
        const pb_object_t *o = n->object;
        if (!o)
            continue;
        pending_save p;
        p.batch = batch;
        p.object_name = o->object_name ? o->object_name : "";
        p.index_name = o->index_name ? o->index_name : "";
        p.metadata = pb_attr(o, "object metadata");
        p.metadata_type = std::strtoull(pb_attr(o, "object metadata type").c_str(), nullptr, 10);
        const std::string copy = state_path("snap-" + hex_of(s.key) + "-" +
                                            std::to_string(o->object_id));
        if (is_regular(copy))
            p.snapfile = copy;
        s.saves[o->object_id] = p;
        log_line("save " + std::to_string(o->object_id) + " " + p.index_name);
    }
}

// Stores the object's save: its batch's save set at the first commit, its
// index entry and its bytes for restores. False with the reason in why.
bool commit_save(session &s, int32_t id, std::string &why)
{
    auto it = s.saves.find(id);
    if (it == s.saves.end())
        return true;
    const pending_save p = it->second;
    save_batch &b = s.batches[p.batch];
    if (!b.stored) {
        // A save time names one save set of the server, whichever service
        // records it.
        b.savetime = qvrsimd_mmd_claim_savetime(
            std::max<int64_t>(time(nullptr), Last_savetime + 1));
        Last_savetime = b.savetime;
        qvrsimd_mmdbd_saveset set;
        set.client = s.client;
        set.name = s.ssname.empty() ? p.index_name : s.ssname;
        set.time = b.savetime;
        set.level = 0;
        set.complete = true;
        set.flags = SSF_SNAPSHOT;
        for (const auto &[oid, q] : s.saves)
            if (q.batch == p.batch && !q.snapfile.empty()) {
                struct stat st {};
                if (stat(q.snapfile.c_str(), &st) == 0)
                    set.size += static_cast<uint64_t>(st.st_size);
                ++set.nfiles;
            }
        set.attrs = {{"*snapset", "Yes"}, {"*snapid", b.snapid}};
        if (qvrsimd_mmdbd_store_new(set).empty()) {
            why = "the snapshot save set could not be recorded";
            return false;
        }
        b.stored = true;
    }
    s.saves.erase(id);
    s.saved_at[id] = b.savetime;
    uint64_t size = 0;
    if (!p.snapfile.empty()) {
        // Kept under the object's real name: a restore names the file (or a
        // raw device) the link led to.
        char real[PATH_MAX];
        const std::string name = realpath(p.object_name.c_str(), real) ? real : p.object_name;
        const std::string saved = state_path("saved-" + hex_of(name) + "-" +
                                             std::to_string(b.savetime));
        if (!copy_file(p.snapfile, saved, size, why))
            return false;
        unlink(p.snapfile.c_str());
    }
    saverec r{};
    r.sr_id = static_cast<uint64_t>(id);
    r.sr_size = size;
    r.sr_savetime = b.savetime;
    r.sr_appid = s.name_space;
    r.sr_filename = const_cast<char *>(p.index_name.c_str());
    r.sr_catype = p.metadata_type;
    r.sr_cattr.clientattr_len = static_cast<uint32_t>(p.metadata.size());
    r.sr_cattr.clientattr_val = const_cast<char *>(p.metadata.data());
    if (!qvrsimd_indexd_store(s.client, &r)) {
        why = "the index entry of " + p.index_name + " could not be stored";
        return false;
    }
    log_line("saved " + std::to_string(id) + " " + p.index_name + " " + std::to_string(b.savetime) +
             " " + std::to_string(size));
    return true;
}

// RESTORE: each object whose "savetime" names a saved copy of its index
// name gets those bytes written to its object name.
void write_restores(session &s, const pb_objectlist_t *objects)
{
    for (const pb_objectlist_t *n = objects; n; n = n->next) {
        const pb_object_t *o = n->object;
        const char *t = o ? attrlist_getvalue(o->mover_attr, "savetime") : nullptr;
        if (!o || !t || !o->object_name || !o->index_name)
            continue;
        const std::string saved = state_path("saved-" + hex_of(o->index_name) + "-" + t);
        uint64_t size = 0;
        std::string why;
        if (!is_regular(saved))
            why = std::string("no snapshot of ") + o->index_name + " saved at " + t;
        // A relocated restore may name directories nobody made yet.
        const std::string target = o->object_name;
        if (why.empty() && target.rfind('/') != std::string::npos && target.rfind('/') > 0)
            qj_mkdirpath(target.substr(0, target.rfind('/')).c_str(), 0755);
        if (why.empty() && copy_file(saved, o->object_name, size, why)) {
            log_line("restore " + std::to_string(o->object_id) + " " + std::to_string(size));
            continue;
        }
        s.forced[{PB_TYPE_RESTORE, o->object_id}] = ERROR;
        s.texts[o->object_id] = why;
        log_line("restore " + std::to_string(o->object_id) + " failed");
    }
}

// The last init's environment, one "name=value,value" line per attribute.
void save_init_env(const attr *env)
{
    std::ofstream out(Ctx->statedir + "/" + QVRSIMD_SNAPSVC_ENV, std::ios::trunc);
    for (const attr *a = env; a; a = a->next) {
        out << a->name << "=";
        for (const val *v = a->values; v; v = v->next)
            out << v->text << (v->next ? "," : "");
        out << "\n";
    }
}

// The last open's arguments, encoded again, for a peer's decoder.
void save_open_args(PBCS_OPEN_args &a)
{
    std::vector<char> buf(1 << 20);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    if (!xdr_PBCS_OPEN_args(&x, &a))
        return;
    std::ofstream(Ctx->statedir + "/" + QVRSIMD_SNAPSVC_OPEN, std::ios::binary | std::ios::trunc)
        .write(buf.data(), XDR_GETPOS(&x));
}

session &session_of(const pbcs_handle &h)
{
    session &s = Sessions[key_of(h)];
    s.key = key_of(h);
    return s;
}

// An object's error text: what acting on its file met, else the rule's.
std::string error_text(const rules &r, const pb_objectlist_t *objects, const pbcs_handle &h)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Sessions.find(key_of(h));
    const int32_t id = objects && objects->object ? objects->object->object_id : -1;
    if (it != Sessions.end()) {
        auto t = it->second.texts.find(id);
        if (t != it->second.texts.end())
            return t->second;
    }
    return r.errtext;
}

// The save time of the object's stored save in this session, else the rule's.
int64_t savetime_of(const rules &r, const pb_objectlist_t *objects, const pbcs_handle &h)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Sessions.find(key_of(h));
    const int32_t id = objects && objects->object ? objects->object->object_id : -1;
    if (it != Sessions.end()) {
        auto t = it->second.saved_at.find(id);
        if (t != it->second.saved_at.end())
            return t->second;
    }
    return r.savetime;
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
        q.savetime = savetime_of(r, a.objects, a.handle);
        break;
    case PB_INQ_ERROR:
        fill_text(q.error, PB_TEXT_SIZE, error_text(r, a.objects, a.handle));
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
        q.osm_md_size = r.mdsize;
        break;
    case PB_INQ_PROXY_INFO:
    case PB_INQ_PROXY_INFO_NO_OBJECT:
        q.proxy_info.result = r.proxy_result;
        q.proxy_info.reason = *msg_create(0, r.proxy_result ? 0 : 55000, "%s", ARGDESC_STRING,
                                          r.proxy_text.c_str());
        q.proxy_info.reserved_attrs = &reserved;
        break;
    case PB_INQ_ERROR_INFO:
        q.error_info = *msg_create(0, 55000, "%s", ARGDESC_STRING,
                                   error_text(r, a.objects, a.handle).c_str());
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
    if (r.hold) {
        hold_until_released(xprt);
        std::lock_guard<std::mutex> g(Lock);
        log_line(std::to_string(req->rq_prog) + " " + std::to_string(proc) + " released");
    }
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
        save_init_env(a.environment);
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
            session &s = session_of(a.handle);
            s.ids.clear();
            s.client = a.parms.client_name ? a.parms.client_name : "";
            s.name_space = a.parms.index_namespace;
            const char *ssname = attrlist_getvalue(a.attributes, "QVR_SAVESET_NAME");
            s.ssname = ssname ? ssname : "";
            save_open_args(a);
            log_line("open " + std::to_string(a.parms.appl_id) + " " +
                     std::to_string(a.parms.index_namespace) + " " + s.client);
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
        if (!failing(r, res.status, res.err) &&
            (proc == PBCSPROC_SNAPSHOT || proc == PBCSPROC_RESTORE)) {
            std::lock_guard<std::mutex> g(Lock);
            if (proc == PBCSPROC_SNAPSHOT)
                take_snapshots(session_of(a.handle), a.objects);
            else
                write_restores(session_of(a.handle), a.objects);
        }
        send(xprt, xdr_pbcsstat, &res);
        freeargs(xprt, xdr_PBCS_PREPARE_args, &a);
        return;
    }
    case PBCSPROC_SAVE: {
        PBCS_SAVE_args a{};
        if (!getargs(xprt, xdr_PBCS_SAVE_args, &a))
            return;
        pbcsstat res{};
        if (!failing(r, res.status, res.err)) {
            std::lock_guard<std::mutex> g(Lock);
            queue_saves(session_of(a.handle), a.objects);
        }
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
            final_rule f;
            if (auto p = r.phase.find({a.type, id}); p != r.phase.end())
                f = p->second;
            else if (auto q = r.phase.find({a.type, -1}); q != r.phase.end())
                f = q->second;
            else if (auto i = r.status.find(id); i != r.status.end())
                f = i->second;
            else if (auto e = r.status.find(-1); e != r.status.end())
                f = e->second;
            std::lock_guard<std::mutex> g(Lock);
            session &s = session_of(a.handle);
            int &polls = s.polls[{a.type, id}];
            res.state = polls < f.n || f.never ? IN_PROGRESS : f.state;
            ++polls;
            if (auto forced = s.forced.find({a.type, id}); forced != s.forced.end())
                res.state = forced->second;
            if (a.type == PB_TYPE_SAVE && res.state == DONE) {
                std::string why;
                if (!commit_save(s, id, why)) {
                    s.forced[{a.type, id}] = ERROR;
                    s.texts[id] = why;
                    res.state = ERROR;
                }
            } else if (a.type == PB_TYPE_SAVE && (res.state == ERROR || res.state == ABORTED)) {
                s.saves.erase(id);
            }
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

int qvrsimd_snapsvc_forget_savetime(int64_t savetime)
{
    if (!Ctx)
        return 0;
    std::lock_guard<std::mutex> g(Lock);
    const std::string tail = "-" + std::to_string(savetime);
    int dropped = 0;
    DIR *d = opendir(state_path("").c_str());
    if (!d)
        return 0;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("saved-", 0) == 0 && name.size() > tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
            unlink(state_path(name).c_str()) == 0)
            ++dropped;
    }
    closedir(d);
    if (dropped)
        log_line("forgot " + std::to_string(savetime) + " " + std::to_string(dropped));
    return dropped;
}

// The stand-in's resource services (see rapsvc.h).
#include "testbed/qvrsimd/rapsvc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/rmsvc.h"

namespace {

std::mutex Lock;  // one call at a time; guards everything below
std::string Statedir;
resdb *Db = nullptr;
std::string Rules_text;       // the control text the counts belong to
std::map<size_t, long> Used;  // uses of each counted rule, by index
// Devices with a written volume operation: reads left until it clears
// (-1: never), by resource identity.
std::map<std::string, long> Volops;
// The "mm operation" and "mm operation id" written into each armed "QVR".
std::map<std::string, std::pair<std::string, std::string>> Mmops;
// Reads of each device under the sessions rule of Sessions_text.
std::string Sessions_text;
std::map<std::string, long> Session_reads;

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t next_seq(uint64_t s)
{
    return s >= 0xFFFFFFFFu ? 1 : s + 1;
}

// The rules for this call, counted rules consumed.
struct call_rules {
    bool busy = false, conflict = false, noappend = false, auth_reject = false;
    int32_t busy_code = 33032;
    bool encrypt = false, badstatus = false, longlist = false, log = false;
    long delay_ms = 0;
    std::vector<std::string> bare;  // attributes retrieve answers without values
    // Query types refused, with the code of their error.
    std::vector<std::pair<std::string, int32_t>> refused_types;
};

call_rules rules_for(unsigned long proc)
{
    const std::string text = read_text(Statedir + "/" + QVRSIMD_RAPSVC_CONF);
    if (text != Rules_text) {
        Rules_text = text;
        Used.clear();
    }
    call_rules r;
    std::vector<qvrsimd_rapsvc_rule> rules = qvrsimd_rapsvc_parse(text);
    for (size_t i = 0; i < rules.size(); ++i) {
        const qvrsimd_rapsvc_rule &rule = rules[i];
        if (rule.proc && rule.proc != proc)
            continue;
        auto take = [&] {
            if (Used[i] >= rule.value)
                return false;
            ++Used[i];
            return true;
        };
        switch (rule.kind) {
        case qvrsimd_rapsvc_rule::BUSY:
            if (!r.busy && !r.conflict && (r.busy = take()) && !rule.errnum.empty())
                r.busy_code = static_cast<int32_t>(std::atol(rule.errnum.c_str()));
            break;
        case qvrsimd_rapsvc_rule::CONFLICT:
            if (!r.busy && !r.conflict)
                r.conflict = take();
            break;
        case qvrsimd_rapsvc_rule::NOAPPEND:
            r.noappend = true;
            break;
        case qvrsimd_rapsvc_rule::DELAY:
            r.delay_ms = rule.value;
            break;
        case qvrsimd_rapsvc_rule::AUTH_REJECT:
            r.auth_reject = true;
            break;
        case qvrsimd_rapsvc_rule::ENCRYPT:
            r.encrypt = rule.value != 0;
            break;
        case qvrsimd_rapsvc_rule::BADSTATUS:
            r.badstatus = true;
            break;
        case qvrsimd_rapsvc_rule::LONGLIST:
            r.longlist = true;
            break;
        case qvrsimd_rapsvc_rule::LOG:
            r.log = true;
            break;
        case qvrsimd_rapsvc_rule::VOLOP:
            break;  // applied at updates and reads
        case qvrsimd_rapsvc_rule::MMOP:
            break;
        case qvrsimd_rapsvc_rule::SESSIONS:
            break;  // applied at reads
        case qvrsimd_rapsvc_rule::BARE:
            r.bare.push_back(rule.text);
            break;
        case qvrsimd_rapsvc_rule::REFUSEQUERY:
            r.refused_types.emplace_back(rule.text, static_cast<int32_t>(rule.value));
            break;
        }
    }
    return r;
}

void log_call(unsigned long proc)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    std::ofstream(Statedir + "/" + QVRSIMD_RAPSVC_LOG, std::ios::app)
        << "proc=" << proc << " ms=" << ms << "\n";
}

// A reply of raw words, for the malformed answers.
struct raw_words {
    std::vector<uint32_t> words;
};
bool_t xdr_raw_words(XDR *xdrs, void *p)
{
    for (uint32_t &w : static_cast<raw_words *>(p)->words)
        if (!__qjmo_xdr_uint32_t(xdrs, &w))
            return FALSE;
    return TRUE;
}

raw_words malformed(unsigned long proc, bool badstatus)
{
    raw_words r;
    if (badstatus) {
        r.words = {3, 0, 0, 0};
        return r;
    }
    // Status 0, then (getids: a time stamp) a present list whose first
    // element says another follows, and nothing more.
    r.words = {0};
    if (proc == RAPPROC_GETIDS)
        r.words.push_back(0);
    r.words.push_back(1);
    if (proc == RAPPROC_RETRIEVE)
        r.words.push_back(0);  // no attribute list
    for (int i = 0; i < 9; ++i)
        r.words.push_back(0x01010101u);
    r.words.push_back(1);
    return r;
}

errinfo *stored(const resid &id, resource *out);

// The volop rule in force, if any.
bool volop_rule(qvrsimd_rapsvc_rule &out,
                qvrsimd_rapsvc_rule::kind_t kind = qvrsimd_rapsvc_rule::VOLOP)
{
    for (const qvrsimd_rapsvc_rule &r :
         qvrsimd_rapsvc_parse(read_text(Statedir + "/" + QVRSIMD_RAPSVC_CONF)))
        if (r.kind == kind) {
            out = r;
            return true;
        }
    return false;
}

std::string identity(const resid &id)
{
    return std::string(reinterpret_cast<const char *>(id.identity), RESID_SIGNIFICANT);
}

// After an update of a device that asks for an operation.
void volop_arm(const resource &written, const resource &now)
{
    qvrsimd_rapsvc_rule r;
    const char *op = attrlist_getvalue(written.attrs, "volume operation");
    const char *type = attrlist_getvalue(now.attrs, "type");
    if (op && *op && type && std::strcmp(type, "QVR device") == 0 && volop_rule(r))
        Volops[identity(now.id)] = r.value;
    const char *mm = attrlist_getvalue(written.attrs, "mm operation");
    if (mm && *mm && type && std::strcmp(type, "QVR") == 0 &&
        volop_rule(r, qvrsimd_rapsvc_rule::MMOP)) {
        Volops[identity(now.id)] = r.value;
        const char *id = attrlist_getvalue(written.attrs, "mm operation id");
        Mmops[identity(now.id)] = {mm, id ? id : ""};
    }
}

// The mmop rule's outcome on the "QVR" resource.
void mmop_clear(resource &cur)
{
    qvrsimd_rapsvc_rule r;
    if (!volop_rule(r, qvrsimd_rapsvc_rule::MMOP))
        return;
    attrlist_setlist_nodup(&cur.attrs, "mm operation", val_new(""));
    if (r.mode == "i18n") {
        char *st = msg_string_to_stbuf(r.text.c_str());
        attrlist_set(&cur.attrs, "mm op message_I18N", st);
        std::free(st);
    } else if (r.mode == "plain" || r.mode == "zero") {
        attrlist_set(&cur.attrs, "mm op message", r.text.c_str());
        if (r.mode == "zero")
            attrlist_set(&cur.attrs, "mm op message_I18N", "0 0");
    }
    err_free(Db->ops->update(Db, &cur));
    // A save-set deletion that succeeds removes the record for real.
    auto op = Mmops.find(identity(cur.id));
    if (op != Mmops.end()) {
        if (op->second.first == "Delete save set" &&
            (r.mode == "none" || r.mode == "zero" || r.mode == "purge"))
            qvrsimd_mmdbd_forget_ss(op->second.second, r.mode == "purge");
        Mmops.erase(op);
    }
}

// Before a read: counts the read of each armed device and applies the
// rule's outcome at the k-th.
void volop_tick(const residlist *ids)
{
    qvrsimd_rapsvc_rule r;
    for (const residlist *n = ids; n; n = n->next) {
        auto it = Volops.find(identity(n->id));
        if (it == Volops.end() || it->second < 0 || --it->second > 0)
            continue;
        Volops.erase(it);
        resource cur{};
        if (errinfo *err = stored(n->id, &cur)) {
            err_free(err);
            continue;
        }
        const char *type = attrlist_getvalue(cur.attrs, "type");
        if (type && std::strcmp(type, "QVR") == 0) {
            mmop_clear(cur);
        } else if (volop_rule(r)) {
            // One empty value: an attribute without values is not answered.
            attrlist_setlist_nodup(&cur.attrs, "volume operation", val_new(""));
            if (!r.errnum.empty())
                attrlist_set(&cur.attrs, "volume error number", r.errnum.c_str());
            if (r.mode == "i18n") {
                char *st = msg_string_to_stbuf(r.text.c_str());
                attrlist_set(&cur.attrs, "volume message_I18N", st);
                std::free(st);
            } else if (r.mode == "plain") {
                attrlist_set(&cur.attrs, "volume message", r.text.c_str());
            }
            err_free(Db->ops->update(Db, &cur));
        }
        attrlist_free(cur.attrs);
    }
}

// Before a read: counts the reads of each device; at the sessions rule's
// n-th its session counts become the rule's values.
void sessions_tick(const residlist *ids)
{
    const std::string text = read_text(Statedir + "/" + QVRSIMD_RAPSVC_CONF);
    if (text != Sessions_text) {
        Sessions_text = text;
        Session_reads.clear();
    }
    const qvrsimd_rapsvc_rule *rule = nullptr;
    const std::vector<qvrsimd_rapsvc_rule> rules = qvrsimd_rapsvc_parse(text);
    for (const qvrsimd_rapsvc_rule &r : rules)
        if (r.kind == qvrsimd_rapsvc_rule::SESSIONS)
            rule = &r;
    if (!rule)
        return;
    for (const residlist *n = ids; n; n = n->next) {
        resource cur{};
        if (errinfo *err = stored(n->id, &cur)) {
            err_free(err);
            continue;
        }
        const char *type = attrlist_getvalue(cur.attrs, "type");
        if (type && std::strcmp(type, "QVR device") == 0 &&
            ++Session_reads[identity(n->id)] == rule->value) {
            attrlist_setlist(&cur.attrs, "active/authorized sessions", nullptr);
            std::istringstream words(rule->text);
            for (std::string w; words >> w;)
                attrlist_add(&cur.attrs, "active/authorized sessions", w.c_str());
            err_free(Db->ops->update(Db, &cur));
        }
        attrlist_free(cur.attrs);
    }
}

// The stored version of res's identity, or RAP error 12.
errinfo *stored(const resid &id, resource *out)
{
    out->attrs = nullptr;
    out->id = id;
    return Db->ops->retrieve(Db, out);
}

errinfo *serve_change(unsigned long proc, rapproc_res_args &a, resid *new_id, resource *created)
{
    if (proc == RAPPROC_CREATE) {
        resource res{attrlist_dup(a.res.attrs), a.res.id};
        res.id.seq = 0;
        // As a server does, a new client gets the default of each attribute
        // the request leaves out.
        const char *type = attrlist_getvalue(res.attrs, "type");
        if (type && std::strcmp(type, "QVR client") == 0 &&
            !attrlist_find(res.attrs, "parallelism"))
            attrlist_set(&res.attrs, "parallelism", QVRSIMD_CLIENT_PARALLELISM);
        errinfo *err = Db->ops->create(Db, &res);
        if (!err)
            err = stored(res.id, created);
        attrlist_free(res.attrs);
        return err;
    }
    resource cur{};
    if (errinfo *err = stored(a.res.id, &cur))
        return err;
    errinfo *err = nullptr;
    const uint64_t want = proc == RAPPROC_DELETE ? cur.id.seq : next_seq(cur.id.seq);
    if ((a.res.id.seq & 0xFFFFFFFFu) != want) {
        err = err_set(ERR_TYPE_RAP, 18);
    } else if (proc == RAPPROC_DELETE) {
        err = Db->ops->del(Db, &cur);
    } else {
        for (const attr *at = a.res.attrs; at; at = at->next) {
            if (proc == RAPPROC_APPEND && attrlist_find(cur.attrs, at->name))
                attrlist_append(at, cur.attrs);
            else if (proc == RAPPROC_UPDATE || !attrlist_find(cur.attrs, at->name))
                attrlist_setlist(&cur.attrs, at->name, at->values);
        }
        err = Db->ops->update(Db, &cur);
        if (!err) {
            *new_id = cur.id;
            if (proc == RAPPROC_UPDATE)
                volop_arm(a.res, cur);
        }
    }
    attrlist_free(cur.attrs);
    return err;
}

template <typename Reply>
void send(SVCXPRT *xprt, bool_t (*proc)(XDR *, Reply *), Reply *r)
{
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(proc), r);
}

// Fills the error part of a reply from err (released after sending).
template <typename Reply>
bool set_error(Reply &r, errinfo *err)
{
    if (!err)
        return false;
    r.status = RAP_ERROR;
    r.err = *err;
    return true;
}

void serve(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    std::lock_guard<std::mutex> g(Lock);
    call_rules rules = rules_for(proc);
    if (rules.log)
        log_call(proc);
    if (rules.delay_ms > 0)
        usleep(static_cast<useconds_t>(rules.delay_ms) * 1000u);
    if (rules.auth_reject) {
        __qjmo_svcerr_auth(xprt, 1 /* bad credential */);
        return;
    }
    if (proc == RAPPROC_APPEND && rules.noappend) {
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    errinfo *forced = nullptr;
    if (rules.busy)
        forced = msg_create(0, rules.busy_code, "%s", ARGDESC_STRING, "Resource database busy");
    else if (rules.conflict)
        forced = err_set(ERR_TYPE_RAP, 18);

    auto getargs = [&](auto xargs, auto *args) {
        if (svc_getargs(xprt, xargs, args))
            return true;
        __qjmo_svcerr_decode(xprt);
        svc_freeargs(xprt, xargs, args);
        return false;
    };
    auto answer = [&](auto xres, auto *reply, auto xargs, auto *args) {
        if (rules.badstatus || rules.longlist) {
            raw_words w = malformed(proc, rules.badstatus);
            __qjmo_svc_sendreply(xprt, xdr_raw_words, &w);
        } else {
            send(xprt, xres, reply);
        }
        svc_freeargs(xprt, xargs, args);
    };

    switch (proc) {
    case RAPPROC_GETIDS: {
        RAPPROC_GETIDS_args a{};
        if (!getargs(xdr_RAPPROC_GETIDS_args, &a))
            return;
        getids_reply r{};
        const attr *type = attrlist_find(a.query, "type");
        for (const auto &[name, code] : rules.refused_types)
            if (!forced && type && type->values && name == type->values->text)
                forced = msg_create(0, code, "%s", ARGDESC_STRING, "The query is refused.");
        errinfo *err = forced ? forced
                              : Db->ops->getids(Db, a.query, static_cast<int>(a.count), &r.ids);
        if (!set_error(r, err))
            r.stamp = static_cast<int32_t>(time(nullptr));
        answer(xdr_getids_reply, &r, xdr_RAPPROC_GETIDS_args, &a);
        residlist_free(r.ids);
        err_free(err);
        return;
    }
    case RAPPROC_RETRIEVE: {
        RAPPROC_RETRIEVE_args a{};
        if (!getargs(xdr_RAPPROC_RETRIEVE_args, &a))
            return;
        retrieve_reply r{};
        if (!forced) {
            volop_tick(a.ids);
            sessions_tick(a.ids);
        }
        // The selection names attributes; its values mean nothing here.
        attr *names = attrlist_dup(a.wanted);
        for (attr *n = names; n; n = n->next) {
            vallist_free(n->values);
            n->values = nullptr;
        }
        errinfo *err = forced ? forced : Db->ops->retrieve_list(Db, a.ids, names, &r.list);
        attrlist_free(names);
        // A selection names attributes; those a resource lacks are left out.
        for (reslist *n = a.wanted ? r.list : nullptr; n; n = n->next)
            for (const attr *w = a.wanted; w; w = w->next)
                if (const attr *have = attrlist_find(n->res.attrs, w->name); have && !have->values)
                    attr_delete(&n->res.attrs, w->name);
        for (reslist *n = forced ? nullptr : r.list; n; n = n->next)
            for (const std::string &b : rules.bare)
                if (!a.wanted || attrlist_find(a.wanted, b.c_str()))
                    attrlist_setlist(&n->res.attrs, b.c_str(), nullptr);
        set_error(r, err);
        answer(xdr_retrieve_reply, &r, xdr_RAPPROC_RETRIEVE_args, &a);
        reslist_free(r.list);
        err_free(err);
        return;
    }
    case RAPPROC_UPDATE:
    case RAPPROC_APPEND:
    case RAPPROC_DELETE:
    case RAPPROC_CREATE: {
        rapproc_res_args a{};
        if (!getargs(xdr_rapproc_res_args, &a))
            return;
        resid id{};
        resource created{};
        errinfo *err = forced ? forced : serve_change(proc, a, &id, &created);
        if (proc == RAPPROC_CREATE) {
            create_reply r{};
            if (!set_error(r, err))
                r.res = created;
            answer(xdr_create_reply, &r, xdr_rapproc_res_args, &a);
        } else if (proc == RAPPROC_DELETE) {
            delete_reply r{};
            set_error(r, err);
            answer(xdr_delete_reply, &r, xdr_rapproc_res_args, &a);
        } else {
            update_reply r{};
            if (!set_error(r, err))
                r.id = id;
            answer(xdr_update_reply, &r, xdr_rapproc_res_args, &a);
        }
        attrlist_free(created.attrs);
        err_free(err);
        return;
    }
    default:
        __qjmo_svcerr_noproc(xprt);
    }
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    switch (request->rq_proc) {
    case 0:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    case RAPPROC_SHOULD_ENCRYPT: {
        bool_t b = FALSE;
        {
            std::lock_guard<std::mutex> g(Lock);
            b = rules_for(RAPPROC_SHOULD_ENCRYPT).encrypt ? TRUE : FALSE;
        }
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &b);
        return;
    }
    default:
        if (!qvrsimd_rapsvc_dispatch(request, xprt) && !qvrsimd_credsvc_dispatch(request, xprt) &&
            !qvrsimd_rmsvc_dispatch(request, xprt))
            __qjmo_svcerr_noproc(xprt);
    }
}

bool parse_long(const std::string &w, long &out)
{
    char *end = nullptr;
    out = std::strtol(w.c_str(), &end, 10);
    return !w.empty() && *end == '\0' && out >= 0;
}

}  // namespace

std::vector<qvrsimd_rapsvc_rule> qvrsimd_rapsvc_parse(const std::string &text)
{
    std::vector<qvrsimd_rapsvc_rule> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        qvrsimd_rapsvc_rule r{};
        long n = 0;
        size_t proc_at = 0;  // index of an optional procedure word
        if ((w[0] == "busy" || w[0] == "conflict" || w[0] == "delay") && w.size() >= 2 &&
            parse_long(w[1], n)) {
            r.kind = w[0] == "busy"       ? qvrsimd_rapsvc_rule::BUSY
                     : w[0] == "conflict" ? qvrsimd_rapsvc_rule::CONFLICT
                                          : qvrsimd_rapsvc_rule::DELAY;
            r.value = n;
            proc_at = 2;
        } else if (w[0] == "busycode" && w.size() >= 3 && parse_long(w[1], n) && n > 0 &&
                   parse_long(w[2], r.value)) {
            r.kind = qvrsimd_rapsvc_rule::BUSY;
            r.errnum = w[1];
            proc_at = 3;
        } else if (w[0] == "noappend") {
            r.kind = qvrsimd_rapsvc_rule::NOAPPEND;
        } else if (w[0] == "auth" && w.size() >= 2 && w[1] == "reject") {
            r.kind = qvrsimd_rapsvc_rule::AUTH_REJECT;
        } else if (w[0] == "encrypt" && w.size() >= 2 && (w[1] == "yes" || w[1] == "no")) {
            r.kind = qvrsimd_rapsvc_rule::ENCRYPT;
            r.value = w[1] == "yes";
        } else if (w[0] == "reply" && w.size() >= 2 &&
                   (w[1] == "badstatus" || w[1] == "longlist")) {
            r.kind = w[1] == "badstatus" ? qvrsimd_rapsvc_rule::BADSTATUS
                                         : qvrsimd_rapsvc_rule::LONGLIST;
            proc_at = 2;
        } else if (w[0] == "log" && w.size() >= 2 && w[1] == "calls") {
            r.kind = qvrsimd_rapsvc_rule::LOG;
        } else if (w[0] == "sessions" && w.size() >= 3 && parse_long(w[1], n) && n > 0) {
            r.kind = qvrsimd_rapsvc_rule::SESSIONS;
            r.value = n;
            for (size_t i = 2; i < w.size(); ++i)
                r.text += (i > 2 ? " " : "") + w[i];
        } else if (w[0] == "refusequery" && w.size() >= 3 && parse_long(w[1], n) && n > 0) {
            r.kind = qvrsimd_rapsvc_rule::REFUSEQUERY;
            r.value = n;
            for (size_t i = 2; i < w.size(); ++i)
                r.text += (i > 2 ? " " : "") + w[i];
        } else if (w[0] == "bare" && w.size() >= 2) {
            r.kind = qvrsimd_rapsvc_rule::BARE;
            for (size_t i = 1; i < w.size(); ++i)
                r.text += (i > 1 ? " " : "") + w[i];
        } else if (w[0] == "mmop" && w.size() >= 3 && parse_long(w[1], n) && n > 0 &&
                   (w[2] == "i18n" || w[2] == "plain" || w[2] == "zero" || w[2] == "none" ||
                    w[2] == "purge")) {
            r.kind = qvrsimd_rapsvc_rule::MMOP;
            r.value = n;
            r.mode = w[2];
            for (size_t i = 3; i < w.size(); ++i)
                r.text += (i > 3 ? " " : "") + w[i];
        } else if (w[0] == "volop" && w.size() >= 4 &&
                   (w[1] == "never" || (parse_long(w[1], n) && n > 0)) &&
                   (w[3] == "i18n" || w[3] == "plain" || w[3] == "none")) {
            r.kind = qvrsimd_rapsvc_rule::VOLOP;
            r.value = w[1] == "never" ? -1 : n;
            r.errnum = w[2] == "-" ? "" : w[2];
            r.mode = w[3];
            for (size_t i = 4; i < w.size(); ++i)
                r.text += (i > 4 ? " " : "") + w[i];
        } else {
            continue;
        }
        if (proc_at && w.size() > proc_at) {
            if (!parse_long(w[proc_at], n))
                continue;
            r.proc = static_cast<unsigned long>(n);
        }
        out.push_back(r);
    }
    return out;
}

bool qvrsimd_rapsvc_dispatch(svc_req *request, SVCXPRT *xprt)
{
    if (request->rq_proc < RAPPROC_GETIDS || request->rq_proc > RAPPROC_APPEND || !Db)
        return false;
    serve(request, xprt);
    return true;
}

bool qvrsimd_rapsvc_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    // The database's lock files live below the installation directory:
    // keep them in the state directory too.
    qj_set_sysroot(ctx.statedir + "/sysroot");
    const char *app = find_appdir("qvr");
    qj_mkdirpath((std::string(app ? app : "") + "/tmp").c_str(), 0700);
    const std::string dir = ctx.statedir + "/" + QVRSIMD_RESDB_DIR;
    qj_mkdirpath(dir.c_str(), 0700);
    attr *dirs = nullptr;
    attrlist_setlist(&dirs, dir.c_str(), nullptr);
    for (const std::string &t : QVRSIMD_RAP_TYPES)
        attrlist_add(&dirs, dir.c_str(), t.c_str());
    errinfo *err = resdb_dir(dirs, O_RDWR | O_CREAT, 0700, &Db);
    attrlist_free(dirs);
    if (err) {
        std::fprintf(stderr, "qvrsimd: cannot open the resource database %s: %s\n", dir.c_str(),
                     err->text ? err->text : "");
        err_free(err);
        return false;
    }
    return qvrsimd_register(ctx, QVRSIMD_RAP_PROG, QVRSIMD_RAP_VERS, dispatch);
}

// The stand-in master daemon (see masterd.h).
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/attrs_text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/lockbox.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

// Plays the master daemon for tests. For each call dispatch reads the rule file afresh, lets its
// rules refuse, fail, delay or stop the call, then offers it to the session procedures, the
// administration procedures, the lock box and the data-zone key; a call that none of them takes is
// answered as an unknown procedure. Start calls put sessions into a map where save and end calls
// find them by id. KeyLock guards that map, the rule counters, the key file and the log. It is not
// recursive, so log_line must be called without it held.
qvrsimd_ctx *Ctx = nullptr;
std::mutex KeyLock;

// The key file's 32 bytes, made (0600, through a rename) when there is none
// yet; false when it exists with another size or cannot be read or made.
bool datazone_key(const qvrsimd_ctx &ctx, unsigned char key[QVR_DATAZONE_KEY_LEN])
{
    const std::string path = ctx.statedir + "/" + QVRSIMD_DATAZONE_KEYFILE;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        const bool ok = fstat(fd, &st) == 0 && st.st_size == QVR_DATAZONE_KEY_LEN &&
                        read(fd, key, QVR_DATAZONE_KEY_LEN) == QVR_DATAZONE_KEY_LEN;
        close(fd);
        return ok;
    }
    // Only a missing file leads to a new key. An open that fails for another reason, such as
    // permissions, returns false, so an existing key is not replaced by a different one.
    if (errno != ENOENT ||
        getrandom(key, QVR_DATAZONE_KEY_LEN, 0) != static_cast<ssize_t>(QVR_DATAZONE_KEY_LEN))
        return false;
    const std::string tmp = path + ".new";
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write(fd, key, QVR_DATAZONE_KEY_LEN) == QVR_DATAZONE_KEY_LEN && fsync(fd) == 0;
    close(fd);
    // The rename comes after the fsync, so the final name shows up with the full 32 bytes behind
    // it or not at all.
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

void serve_datazone_key(svc_req *request, SVCXPRT *xprt)
{
    const int32_t flavour = request->rq_cred.oa_flavor;
    if (flavour != RPCSEC_GSS && flavour != AUTH_QJMO) {
        __qjmo_svcerr_auth(xprt, 5 /* too weak */);
        return;
    }
    datazone_key_reply r{};
    errinfo *e = nullptr;
    {
        // Held over both the look and the making: two first calls at once would otherwise each
        // draw a key and one of them would answer with a key that the file does not hold.
        std::lock_guard<std::mutex> g(KeyLock);
        if (!datazone_key(*Ctx, r.dk_key)) {
            e = msg_create(0, 55000, "The data-zone key file is unreadable.");
            r.dk_stat.status = QVR_STAT_FAILED;
            r.dk_stat.err = *e;
        }
    }
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_datazone_key_reply), &r);
    // The reply is encoded from this buffer, so the wipe has to follow the send.
    explicit_bzero(r.dk_key, sizeof r.dk_key);
    msg_free(e);
}

// ---- rules and log ---------------------------------------------------------

struct rules;
// Declared ahead because serve_session calls it, while its counter is defined further down.
bool not_granted_yet(const rules &r);

// One call's view of the rule file; the initial values are what a call gets without a matching
// rule. Replies borrow texts from it, so it must live until the reply has been sent.
struct rules {
    std::set<unsigned long> noproc;
    // Procedure to error code and text, refused for as long as the rule stands.
    std::map<unsigned long, std::pair<int32_t, std::string>> status1;
    // status1x: P -> (N, code, text), the first N calls only.
    std::map<unsigned long, std::tuple<long, int32_t, std::string>> status1x;
    // failx: P -> (N, kind), the first N calls fail on the RPC level.
    std::map<unsigned long, std::pair<long, std::string>> failx;
    // authx: P -> (N, why), every call of P on the first N connections that
    // call it answers an authentication error.
    std::map<unsigned long, std::pair<long, int>> authx;
    // stopafter: P -> N, the call of P after the first N ends the server.
    std::map<unsigned long, long> stopafter;
    // The rule file exactly as read, comments included. The counters compare it with the text they
    // were counted under and start again at zero when it differs.
    std::string text;
    // Procedure to the milliseconds dispatch sleeps before it serves the call.
    std::map<unsigned long, long> late_ms;
    // Seconds added to the save time a start call is granted; a negative value moves it back.
    long skew = 0;
    long grant_after = 0;  // 65: the first N calls grant no stream yet
    // 65: the streams are granted, yet the whole list is named as not
    // granted, the reason as a text ("text") or a structured message only
    // ("structured"); or all is granted with an error text beside it
    // ("note").
    std::string ungranted;
    uint32_t streams = 1;  // 65: at most this many streams for one recover
    // Upper bound for the made-up versions, used while the file has no version rule.
    uint32_t versions = 3;
    // The code and text of a version go into the disposition sent beside its record.
    struct version {
        int64_t savetime;
        uint64_t id, size;
        long code;
        std::string text;
    };
    // A multimap because one name may have several versions, one for each rule line.
    std::multimap<std::string, version> named_versions;
    uint64_t version_type = 0;  // attribute type of the named versions' records
    // Save time to the disposition code and text answered for it by the volumes calls.
    std::map<int64_t, std::pair<long, std::string>> volumes;
    std::string mmd = "localhost";
    std::vector<std::string> privs{"Monitor QVR"};
    std::vector<std::string> zones;
};

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing file reads as an empty text, so the defaults apply. Lines with an unknown key are
// passed over.
rules read_rules()
{
    rules r;
    r.text = read_text(Ctx->statedir + "/" + QVRSIMD_MASTERD_CONF);
    std::istringstream in(r.text);
    for (std::string line; std::getline(in, line);) {
        // The cut comes before the line is split, so a '#' ends the line even inside an error
        // text.
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream w(line);
        std::string key;
        w >> key;
        unsigned long p = 0;
        if (key == "noproc" && (w >> p)) {
            r.noproc.insert(p);
        } else if (key == "status1" && (w >> p)) {
            int32_t code = 0;
            w >> code;
            std::string text;
            // The text is the rest of the line with its inner blanks: "status1 84 35012 No such
            // pool" gives code 35012 and "No such pool".
            std::getline(w >> std::ws, text);
            r.status1[p] = {code, text.empty() ? "The stand-in refuses the request." : text};
        } else if (key == "status1x" && (w >> p)) {
            long n = 0;
            int32_t code = 0;
            w >> n >> code;
            std::string text;
            std::getline(w >> std::ws, text);
            r.status1x[p] = {n, code, text.empty() ? "The stand-in refuses the request." : text};
        } else if (key == "failx" && (w >> p)) {
            long n = 0;
            std::string kind;
            // Dispatch can act on these two kinds, so a rule with another word is dropped here.
            if ((w >> n >> kind) && (kind == "systemerr" || kind == "noproc"))
                r.failx[p] = {n, kind};
        } else if (key == "authx" && (w >> p)) {
            long n = 0;
            std::string why;
            static const std::map<std::string, int> Whys = {{"rejectedcred", AUTH_REJECTEDCRED},
                                                            {"rejectedverf", AUTH_REJECTEDVERF},
                                                            {"tooweak", AUTH_TOOWEAK}};
            if ((w >> n >> why) && Whys.count(why))
                r.authx[p] = {n, Whys.at(why)};
        } else if (key == "stopafter" && (w >> p)) {
            // Without a number the entry stays 0, and the first call of the procedure already ends
            // the server.
            w >> r.stopafter[p];
        } else if (key == "late" && (w >> p)) {
            w >> r.late_ms[p];
        } else if (key == "skew") {
            w >> r.skew;
        } else if (key == "grantafter") {
            w >> r.grant_after;
        } else if (key == "ungranted") {
            w >> r.ungranted;
        } else if (key == "streams") {
            w >> r.streams;
        } else if (key == "versions") {
            w >> r.versions;
        } else if (key == "version") {
            std::string name;
            rules::version v{};
            // The five leading fields are required and a line lacking one is ignored; the text
            // after them may be empty.
            if (w >> name >> v.savetime >> v.id >> v.size >> v.code) {
                std::getline(w >> std::ws, v.text);
                r.named_versions.insert({name, v});
            }
        } else if (key == "versiontype") {
            // The value is written in hexadecimal: "versiontype 1f" is read as 31.
            w >> std::hex >> r.version_type >> std::dec;
        } else if (key == "volume") {
            int64_t t = 0;
            long code = 0;
            if (w >> t >> code) {
                std::string text;
                std::getline(w >> std::ws, text);
                r.volumes[t] = {code, text};
            }
        } else if (key == "mmd") {
            w >> r.mmd;
        } else if (key == "privs" || key == "zones") {
            std::vector<std::string> &out = key == "privs" ? r.privs : r.zones;
            // The line replaces the list instead of adding to it, so a bare "privs" line leaves
            // the user without privileges and the last of several lines counts.
            out.clear();
            for (std::string v; w >> v;)
                out.push_back(v);
        }
    }
    return r;
}

// Takes KeyLock itself; a caller already holding it would block forever. The file is opened for
// appending on each line, so it can be moved or emptied between calls.
void log_line(const std::string &line)
{
    std::lock_guard<std::mutex> g(KeyLock);
    std::ofstream(Ctx->statedir + "/" + QVRSIMD_MASTERD_LOG, std::ios::app) << line << "\n";
}

// ---- sessions ----------------------------------------------------------

struct session {
    int32_t mode;
    // Copied out of the start request, because the request's memory is freed once the call is
    // answered.
    std::string name;
    int64_t savetime;
    // Wall-clock second of the start, from which the end call works out the elapsed time.
    time_t started;
    // Save calls accepted so far, reported as the number of files when the session ends.
    long saves;
};
// Open sessions by id, guarded by KeyLock. Start calls add entries and the end call removes them;
// a session that is not ended stays until the process goes.
std::map<long, session> Sessions;
// Only ever counts up, so an ended session's id does not come back to meet a late save call.
long Next_cid = 1;

// Zeroes the arguments first: XDR decoding allocates where it finds a null pointer, and freeing
// after a failed decode must not meet stray ones. On false the decode error is already sent, which
// is why callers then return true for "answered".
template <typename A>
bool get_args(SVCXPRT *xprt, bool_t (*proc)(XDR *, A *), A *args)
{
    std::memset(static_cast<void *>(args), 0, sizeof *args);
    if (!svc_getargs(xprt, proc, args)) {
        svc_freeargs(xprt, proc, args);
        __qjmo_svcerr_decode(xprt);
        return false;
    }
    return true;
}

// Taking the filter and the result with one shared type lets the compiler catch a mismatch before
// the cast to xdrproc_t hides it.
template <typename R>
void reply(SVCXPRT *xprt, bool_t (*proc)(XDR *, R *), R *res)
{
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(proc), res);
}

// The status-1 error of a rule into st (e kept for freeing after the reply).
bool refuse(const rules &r, unsigned long proc, qvrstat &st, errinfo *&e)
{
    auto it = r.status1.find(proc);
    if (it == r.status1.end())
        return false;
    // The rule's text is passed as an argument and not as the format, so a percent sign in it has
    // no special meaning.
    e = msg_create(0, it->second.first, "%s", ARGDESC_STRING, it->second.second.c_str());
    st.status = QVR_STAT_FAILED;
    // A plain struct copy that shares its pointers with e, so e must not be freed before the reply
    // is sent.
    st.err = *e;
    return true;
}

// Procedure 3's body is the caller's: only the context id is read; the
// runtime skips the rest of the record.
// The session id and, when the body holds one, its first word.
struct save_args {
    long cid = 0;
    uint32_t word = 0;
    bool has_word = false;
};
bool_t xdr_save_args(XDR *xdrs, save_args *a)
{
    if (!__qjmo_xdr_long(xdrs, &a->cid))
        return FALSE;
    // A body that ends after the session id is still accepted; the failed read is just remembered
    // as "no word".
    a->has_word = __qjmo_xdr_u_int(xdrs, &a->word) != 0;
    return TRUE;
}

// Returns the new session's id and puts the granted save time into approved. The same code serves
// both start calls, whose start records differ in type but share the fields used here.
template <typename Start>
long open_session(const rules &r, const char *index, const Start *st, int64_t *approved)
{
    // Without a start record, or with a save time of 0, the present time is taken. A suggested
    // 1000 with a skew of 5 is granted as 1005.
    const int64_t suggested = st && st->cs_savetime ? st->cs_savetime : time(nullptr);
    *approved = suggested + r.skew;
    std::lock_guard<std::mutex> g(KeyLock);
    const long cid = Next_cid++;
    Sessions[cid] = {st ? st->cs_mode : 0, st && st->cs_name ? st->cs_name : "", *approved,
                     time(nullptr), 0};
    (void)index;
    return cid;
}

// The caller owns the record; serve_session copies it into the reply and frees it at the end.
errinfo *no_session(long cid)
{
    const std::string text = "No session " + std::to_string(cid) + " on the stand-in.";
    return msg_create(0, 55000, "%s", ARGDESC_STRING, text.c_str());
}

// A version's record: the name, id n and a save time n hours before now.
bool make_version(const char *name, uint32_t n, ssaverec *out)
{
    saverec clear{};
    // The fields follow from n alone: n = 2 gives id 2, size 2000 and a save time two hours back.
    // A higher n is therefore an older version, which puts the made-up list in newest-first order.
    clear.sr_id = n;
    clear.sr_size = 1000u * n;
    clear.sr_savetime = time(nullptr) - 3600 * static_cast<int64_t>(n);
    clear.sr_appid = 1;
    clear.sr_filename = const_cast<char *>(name ? name : "");
    clear.sr_ar = &Default_ar;
    // The opaque form gets a buffer of its own, which the callers release with std::free after the
    // reply.
    return sr_clr_to_opq(&clear, out);
}

// The session procedures; true when answered.
bool serve_session(const rules &r, unsigned long proc, SVCXPRT *xprt)
{
    // Holds the error of this call, if there is one. The reply shares its texts, so it is freed
    // after the switch, once the reply is out.
    errinfo *e = nullptr;
    switch (proc) {
    case QVRPROC_START_POOLS_3: {
        QVR_START_POOLS_3_args a;
        if (!get_args(xprt, xdr_QVR_START_POOLS_3_args, &a))
            return true;
        ctxinfo_v3 res{};
        // A refused start opens no session and leaves no start line in the log, yet the reply with
        // its status is still sent.
        if (!refuse(r, proc, res.ci_stat, e)) {
            res.ci_cid = open_session(r, a.index, a.start, &res.ci_savetime);
            res.ci_size = a.start ? a.start->cs_size : 0;
            // A mode of -1 in the log means that the call carried no start record.
            log_line("start 84 cid=" + std::to_string(res.ci_cid) +
                     " mode=" + std::to_string(a.start ? a.start->cs_mode : -1) +
                     " savetime=" + std::to_string(res.ci_savetime) +
                     " attrs=" + qvrsimd_attrs_text(a.start ? a.start->cs_attrs : nullptr));
        }
        reply(xprt, xdr_ctxinfo_v3, &res);
        svc_freeargs(xprt, xdr_QVR_START_POOLS_3_args, &a);
        break;
    }
    case QVRPROC_START_POOLS_2: {
        QVR_START_POOLS_2_args a;
        if (!get_args(xprt, xdr_QVR_START_POOLS_2_args, &a))
            return true;
        ctxinfo_v2 res{};
        if (!refuse(r, proc, res.ci_stat, e)) {
            // The older reply holds its save time as a time_t, so the 64-bit result of
            // open_session needs a variable of its own before the conversion.
            int64_t approved = 0;
            res.ci_cid = open_session(r, a.index, a.start, &approved);
            res.ci_savetime = static_cast<time_t>(approved);
            res.ci_size = a.start ? a.start->cs_size : 0;
            log_line("start 68 cid=" + std::to_string(res.ci_cid) +
                     " mode=" + std::to_string(a.start ? a.start->cs_mode : -1) +
                     " savetime=" + std::to_string(approved) +
                     " attrs=" + qvrsimd_attrs_text(a.start ? a.start->cs_attrs : nullptr));
        }
        reply(xprt, xdr_ctxinfo_v2, &res);
        svc_freeargs(xprt, xdr_QVR_START_POOLS_2_args, &a);
        break;
    }
    case QVRPROC_END_2: {
        QVR_CID_args a;
        if (!get_args(xprt, xdr_QVR_CID_args, &a))
            return true;
        ctxstatus_v2 res{};
        if (!refuse(r, proc, res.cs_stat, e)) {
            // This lock ends with the if block, before log_line below takes the same mutex.
            std::lock_guard<std::mutex> g(KeyLock);
            auto it = Sessions.find(a.cid);
            // Also the outcome of a second end call for one session, because the first one erased
            // it.
            if (it == Sessions.end()) {
                e = no_session(a.cid);
                res.cs_stat = {QVR_STAT_FAILED, *e};
            } else {
                res.cs_nfiles = static_cast<uint64_t>(it->second.saves);
                res.cs_elapsed = time(nullptr) - it->second.started;
                Sessions.erase(it);
            }
        }
        // Written for a refused or unknown session as well, so the log shows the calls that
        // arrived and not just those that succeeded.
        log_line("end cid=" + std::to_string(a.cid));
        reply(xprt, xdr_ctxstatus_v2, &res);
        break;
    }
    case QVRPROC_SAVE: {
        save_args a;
        if (!get_args(xprt, xdr_save_args, &a))
            return true;
        const long cid = a.cid;
        save_reply res{};
        if (!refuse(r, proc, res.sr_stat, e)) {
            std::lock_guard<std::mutex> g(KeyLock);
            auto it = Sessions.find(cid);
            if (it == Sessions.end()) {
                e = no_session(cid);
                res.sr_stat = {QVR_STAT_FAILED, *e};
            } else {
                // Counted only after the session was found and no rule refused the call, so the
                // total at the end leaves out failed saves.
                ++it->second.saves;
            }
        }
        log_line("save cid=" + std::to_string(cid) +
                 (a.has_word ? " word=" + std::to_string(a.word) : ""));
        reply(xprt, xdr_save_reply, &res);
        break;
    }
    case QVRPROC_VERSIONS: {
        QVR_VERSIONS_args a;
        if (!get_args(xprt, xdr_QVR_VERSIONS_args, &a))
            return true;
        versions_reply res{};
        std::vector<verlist> list;
        std::vector<ssaverec> recs;
        if (!refuse(r, proc, res.vr_stat, e)) {
            // Only a key of kind 0 is read as a name; another kind, or no key, is treated as an
            // empty name.
            const char *name = a.key && a.key->kind == 0 ? a.key->name : "";
            if (r.named_versions.empty()) {
                // The smallest of the three limits counts: with the default of 3 versions, a call
                // asking for 2 gets at most 2.
                uint32_t n = std::min<uint32_t>({a.count, r.versions, QVR_VERSIONS_MAX});
                // Both vectors get their full size before addresses are taken, since growing them
                // later would move the elements the list points to.
                recs.resize(n);
                list.resize(n);
                for (uint32_t i = 0; i < n; ++i) {
                    make_version(name, i + 1, &recs[i]);
                    list[i].vl_disp = {0, const_cast<char *>("stand-in.001")};
                    list[i].vl_entry = &recs[i];
                }
            } else {
                // The named versions saved by the asked time, newest first.
                std::vector<const rules::version *> known;
                auto [from, to] = r.named_versions.equal_range(name);
                for (auto it = from; it != to; ++it)
                    if (!a.qtime || it->second.savetime <= a.qtime->time)
                        known.push_back(&it->second);
                // Sorting has to come before the cut below, so that the newest versions are the
                // ones kept: of five known and two asked for, the two latest remain.
                std::sort(known.begin(), known.end(),
                          [](auto *x, auto *y) { return x->savetime > y->savetime; });
                known.resize(std::min<size_t>({known.size(), a.count, QVR_VERSIONS_MAX}));
                recs.resize(known.size());
                list.resize(known.size());
                for (size_t i = 0; i < known.size(); ++i) {
                    saverec clear{};
                    clear.sr_id = known[i]->id;
                    clear.sr_size = known[i]->size;
                    clear.sr_savetime = known[i]->savetime;
                    clear.sr_appid = 1;
                    clear.sr_filename = const_cast<char *>(name);
                    clear.sr_ar = &Default_ar;
                    clear.sr_catype = r.version_type;
                    sr_clr_to_opq(&clear, &recs[i]);
                    // The text is borrowed from the rules, which dispatch keeps until this
                    // function has returned.
                    list[i].vl_disp = {known[i]->code, const_cast<char *>(known[i]->text.c_str())};
                    list[i].vl_entry = &recs[i];
                }
            }
            res.vr_vers.vers_len = static_cast<uint32_t>(list.size());
            res.vr_vers.vers_val = list.data();
        }
        log_line("versions cid=" + std::to_string(a.cid) + " count=" + std::to_string(a.count) +
                 " sent=" + std::to_string(res.vr_vers.vers_len));
        reply(xprt, xdr_versions_reply, &res);
        // The list in the reply points at these records, so their buffers are released after it is
        // sent. A slot that was not filled holds null, which free accepts.
        for (ssaverec &s : recs)
            std::free(s.ssr_wrap.wrapclntrec_val);
        svc_freeargs(xprt, xdr_QVR_VERSIONS_args, &a);
        break;
    }
    case QVRPROC_LOOKUP: {
        QVR_LOOKUP_args a;
        if (!get_args(xprt, xdr_QVR_LOOKUP_args, &a))
            return true;
        lookup_reply res{};
        ssaverec rec{};
        // When the call is refused or the record cannot be made, the entry pointer stays null in
        // the reply.
        if (!refuse(r, proc, res.lr_stat, e) &&
            make_version(a.key && a.key->kind == 0 ? a.key->name : "", 1, &rec))
            res.lr_entry = &rec;
        log_line("lookup cid=" + std::to_string(a.cid));
        reply(xprt, xdr_lookup_reply, &res);
        std::free(rec.ssr_wrap.wrapclntrec_val);
        svc_freeargs(xprt, xdr_QVR_LOOKUP_args, &a);
        break;
    }
    case QVRPROC_VOLUMES:
    case QVRPROC_VOLUMES32: {
        long cid = 0;
        uint32_t n = 0;
        // Just one of the two is decoded, depending on the procedure, and it must be freed with
        // its own filter below; the other stays uninitialised and must not be touched.
        QVR_VOLUMES_args a64;
        QVR_VOLUMES32_args a32;
        if (proc == QVRPROC_VOLUMES) {
            if (!get_args(xprt, xdr_QVR_VOLUMES_args, &a64))
                return true;
            cid = a64.cid;
            n = a64.reqs ? a64.reqs->ssreqa_len : 0;
        } else {
            if (!get_args(xprt, xdr_QVR_VOLUMES32_args, &a32))
                return true;
            cid = a32.cid;
            n = a32.reqs ? a32.reqs->ssreqa32_len : 0;
        }
        volumes_reply res{};
        std::vector<disposition> d;
        std::string asked;
        for (uint32_t i = 0; i < n; ++i) {
            int64_t t;
            // Common variables for both request widths, so that the log text and the rule lookup
            // below are written once.
            uint64_t low, length, clone;
            if (proc == QVRPROC_VOLUMES) {
                const ssreq &q = a64.reqs->ssreqa_val[i];
                t = q.sq_savetime, low = q.sq_v1, length = q.sq_v2, clone = q.sq_v3;
            } else {
                const ssreq32 &q = a32.reqs->ssreqa32_val[i];
                t = q.sq_savetime, low = q.sq_v1, length = q.sq_v2, clone = q.sq_v3;
            }
            // One request reads as time:start+length/clone, so save time 100, start 0, length 500
            // and clone 7 give " 100:0+500/7".
            asked += " " + std::to_string(t) + ":" + std::to_string(low) + "+" +
                     std::to_string(length) + "/" + std::to_string(clone);
            auto it = r.volumes.find(t);
            // One disposition is added per request, in request order, so the client can match them
            // by position. A save time without a rule gets code 0 and the stock volume name.
            d.push_back(
                it == r.volumes.end()
                    ? disposition{0, const_cast<char *>("stand-in.001")}
                    : disposition{it->second.first, const_cast<char *>(it->second.second.c_str())});
        }
        // On a refusal the reply keeps a zero length and a null list, although the dispositions
        // were worked out.
        if (!refuse(r, proc, res.vr_stat, e)) {
            res.vr_disps.disp_len = n;
            res.vr_disps.disp_val = d.data();
        }
        log_line("volumes " + std::to_string(proc) + " cid=" + std::to_string(cid) +
                 " n=" + std::to_string(n) + asked);
        reply(xprt, xdr_volumes_reply, &res);
        if (proc == QVRPROC_VOLUMES)
            svc_freeargs(xprt, xdr_QVR_VOLUMES_args, &a64);
        else
            svc_freeargs(xprt, xdr_QVR_VOLUMES32_args, &a32);
        break;
    }
    case QVRPROC_RSTART64: {
        QVR_RSTART64_args a;
        if (!get_args(xprt, xdr_QVR_RSTART64_args, &a))
            return true;
        rstart_reply res{};
        // Up to `streams` streams, no more than the recover asks for: each serves its
        // part of every listed save set (a rule's fixed stream stays one).
        std::string granted_text;
        // At least 1, because granted[0] is used below: a value of 0 still gives one stream, and a
        // limit of 4 with a value of 2 gives two.
        const uint32_t asked = std::max<uint32_t>(1, std::min(r.streams, a.value));
        // Sized once and not changed afterwards, since the streams are chained by pointers to its
        // elements.
        std::vector<recstream_info> granted(asked);
        recstream_info &stream = granted[0];
        const auto it = r.status1.find(proc);
        // This reply carries a bare error without a status word, so refuse cannot fill it. The
        // check stands before not_granted_yet so that a refused call does not use up one of the
        // "not yet" answers.
        if (it != r.status1.end()) {
            e = msg_create(0, it->second.first, "%s", ARGDESC_STRING, it->second.second.c_str());
            res.rs_err = *e;
        } else if (not_granted_yet(r)) {
            // Neither a stream nor an error: the client asks again.
        } else {
            // What the streams are to serve: for each list entry with a save time, that time and
            // the ranges of its whole chunk chain.
            std::vector<qvrsimd_recover_set> sets;
            for (rlist_t *l = a.list ? *a.list : nullptr; l; l = l->next) {
                if (l->savetime) {
                    qvrsimd_recover_set &set = sets.emplace_back();
                    set.savetime = l->savetime;
                    for (const rchnk_t *c = l->chunks; c; c = c->next)
                        for (uint32_t i = 0; i < c->rc_list.rc_len; ++i)
                            set.ranges.emplace_back(c->rc_list.rc_val[i].low,
                                                    c->rc_list.rc_val[i].high);
                }
                // The streams name the save sets they serve: a range asked
                // for by save time gets the id of the one save set saved then.
                const std::string id = l->savetime && qjui_is_zeroid(&l->ssid)
                                           ? qvrsimd_mmdbd_ssid_at(l->savetime)
                                           : std::string();
                // The id is copied only when the lookup gave one of exactly the right size;
                // otherwise the zero id stays. The request's own list is changed here, and since
                // the streams point to it, the client sees the ids filled in.
                if (id.size() == sizeof l->ssid)
                    std::memcpy(&l->ssid, id.data(), sizeof l->ssid);
            }
            uint32_t n = 0;
            for (; n < asked; ++n) {
                recstream_info &s = granted[n];
                s.name = const_cast<char *>(r.mmd.c_str());
                // The daemon version first, the recover session id second.
                s.v1 = QVRSIMD_MASTERD_MMD_VERS;
                // Asks for part n out of asked. An id of 0 after the first part ends the loop,
                // leaving the streams granted so far; for the first part the stream is kept with
                // id 1.
                const uint32_t id = qvrsimd_mmd_grant_recover_sets(sets, n, asked);
                if (!id && n > 0)
                    break;
                s.v2 = id ? id : 1;
                // The reply's own list names only ranges that failed set-up: none here.
                s.list = a.list ? *a.list : nullptr;
                // Chained only after the grant succeeded, so the reply's list does not reach an
                // unused element.
                if (n > 0)
                    granted[n - 1].next = &s;
            }
            res.rs_streams = &stream;
            // The number really granted, which is lower than asked when the loop ended early.
            granted_text = " streams=" + std::to_string(n);
            // With "text" and "structured" the whole list is also named as not granted. With
            // "note" the list stays empty and just the error goes along with the streams.
            if (r.ungranted == "text" || r.ungranted == "structured" || r.ungranted == "note") {
                if (r.ungranted != "note")
                    res.rs_list = a.list ? *a.list : nullptr;
                e = msg_create(0, 3000, "The stand-in grants no part of %s.", ARGDESC_STRING,
                               "the list");
                res.rs_err = *e;
                // Replaces the pointer in the reply's copy; e keeps its own text, so freeing it
                // later still works.
                if (r.ungranted == "structured")
                    res.rs_err.text = const_cast<char *>("");
            }
        }
        // The ranges asked for, low-high, each save set's after a space.
        std::string ranges;
        // The '=' test finds the first range of a save set, which takes no comma: two ranges come
        // out as " ranges=0-99,200-299".
        for (const rlist_t *l = a.list ? *a.list : nullptr; l; l = l->next) {
            ranges += " ranges=";
            for (const rchnk_t *c = l->chunks; c; c = c->next)
                for (uint32_t i = 0; i < c->rc_list.rc_len; ++i)
                    ranges += (ranges.back() == '=' ? "" : ",") +
                              std::to_string(c->rc_list.rc_val[i].low) + "-" +
                              std::to_string(c->rc_list.rc_val[i].high);
        }
        log_line("rstart cid=" + std::to_string(a.cid) + " value=" + std::to_string(a.value) +
                 " mmd=" + r.mmd + granted_text + ranges);
        // The streams and the not-granted list point into the decoded request, so the request can
        // be freed only after the send.
        reply(xprt, xdr_rstart_reply, &res);
        svc_freeargs(xprt, xdr_QVR_RSTART64_args, &a);
        break;
    }
    case QVRPROC_GET_SNODE_CAPABILITIES: {
        snode_capabilities_list res{};
        res.name = const_cast<char *>(r.mmd.c_str());
        // Built by hand for this reply and freed after it; the name beside it belongs to the rules
        // and is not freed.
        res.attrs = attrlist_build("ready", "Yes", nullptr, "storage node availability flags", "0",
                                   nullptr, nullptr);
        log_line("snodecaps");
        reply(xprt, xdr_snode_capabilities_list, &res);
        attrlist_free(res.attrs);
        break;
    }
    // Nothing has been decoded or answered at this point, so dispatch can offer the call to the
    // next handler.
    default:
        return false;
    }
    msg_free(e);
    return true;
}

// The administration and deviceless procedures; true when answered.
bool serve_admin(const rules &r, unsigned long proc, SVCXPRT *xprt)
{
    errinfo *e = nullptr;
    switch (proc) {
    case QVRPROC_PURGE_CLIENT:
    case QVRPROC_ACTION_ALLOWED:
    case QVRPROC_VALID_RDZ_SELECTION:
    case QVRPROC_MERGE_CLIENTS: {
        // These four calls differ in their arguments but share one status reply, so each branch
        // just turns its arguments into a log line. The line holds copies, which lets the
        // arguments be freed before the reply.
        std::string line;
        QVR_NAME_args pa;
        QVR_ACTION_ALLOWED_args aa;
        QVR_VALID_RDZ_SELECTION_args va;
        QVR_MERGE_CLIENTS_args ma;
        if (proc == QVRPROC_PURGE_CLIENT) {
            if (!get_args(xprt, xdr_QVR_NAME_args, &pa))
                return true;
            line = std::string("purge ") + (pa.name ? pa.name : "");
            svc_freeargs(xprt, xdr_QVR_NAME_args, &pa);
        } else if (proc == QVRPROC_ACTION_ALLOWED) {
            if (!get_args(xprt, xdr_QVR_VMBACKUP_ID_args, &aa))
                return true;
            line = "action " + std::to_string(aa.value);
        } else if (proc == QVRPROC_VALID_RDZ_SELECTION) {
            if (!get_args(xprt, xdr_QVR_VALID_RDZ_SELECTION_args, &va))
                return true;
            line = "rdzselect " + std::to_string(va.flag) + " " + qvrsimd_attrs_text(va.selection);
            svc_freeargs(xprt, xdr_QVR_VALID_RDZ_SELECTION_args, &va);
        } else {
            if (!get_args(xprt, xdr_QVR_MERGE_CLIENTS_args, &ma))
                return true;
            std::string names;
            // The names are joined with commas, so two of them appear as "a,b" between the two
            // client names.
            for (const val *v = ma.names; v; v = v->next)
                names += std::string(names.empty() ? "" : ",") + v->text;
            line = std::string("merge ") + (ma.client1 ? ma.client1 : "") + " " + names + " " +
                   (ma.client2 ? ma.client2 : "");
            svc_freeargs(xprt, xdr_QVR_MERGE_CLIENTS_args, &ma);
        }
        qvrstat res{};
        // The result is not needed: without a rule the status stays at its zeroed value, and the
        // call is logged and answered either way.
        refuse(r, proc, res, e);
        log_line(line);
        reply(xprt, xdr_qvrstat, &res);
        break;
    }
    case QVRPROC_GET_USER_PRIVS: {
        QVR_GET_USER_PRIVS_args a;
        if (!get_args(xprt, xdr_QVR_GET_USER_PRIVS_args, &a))
            return true;
        // The reply is a bare attribute list without a status, so status1 rules have no effect on
        // this call.
        attr *privs = nullptr;
        for (const std::string &p : r.privs)
            attrlist_add(&privs, "privileges", p.c_str());
        log_line("privs");
        reply(xprt, xdr_attrlist_p, &privs);
        attrlist_free(privs);
        svc_freeargs(xprt, xdr_QVR_GET_USER_PRIVS_args, &a);
        break;
    }
    case QVRPROC_RES_STATUS_INFO: {
        QVR_RES_STATUS_INFO_args a;
        if (!get_args(xprt, xdr_QVR_RES_STATUS_INFO_args, &a))
            return true;
        qvr_res_stat_result_t res{};
        // The reply tells success by its ok flag, which stays false here together with an empty
        // attribute list, so refuse does not fit.
        const auto it = r.status1.find(proc);
        if (it != r.status1.end()) {
            e = msg_create(0, it->second.first, "%s", ARGDESC_STRING, it->second.second.c_str());
            res.err = *e;
        } else {
            res.ok = TRUE;
            // The answer echoes the type and name asked for and reports "idle" whatever they are;
            // -1 stands for a call without a request record.
            res.attrs = attrlist_build("type", std::to_string(a.req ? a.req->type : -1).c_str(),
                                       nullptr, "name", a.req && a.req->name ? a.req->name : "",
                                       nullptr, "status", "idle", nullptr, nullptr);
        }
        log_line(std::string("status ") + (a.req && a.req->name ? a.req->name : ""));
        reply(xprt, xdr_qvr_res_stat_result_t, &res);
        attrlist_free(res.attrs);
        svc_freeargs(xprt, xdr_QVR_RES_STATUS_INFO_args, &a);
        break;
    }
    case QVRPROC_GET_RDZ_INFO: {
        rdzinfo_reply res{};
        const auto it = r.status1.find(proc);
        if (it != r.status1.end()) {
            e = msg_create(0, it->second.first, "%s", ARGDESC_STRING, it->second.second.c_str());
            res.status = 1;
            res.err = *e;
        } else {
            // The flag says whether zones follow; without a zones rule it is false and the list is
            // empty.
            res.info.flag = r.zones.empty() ? FALSE : TRUE;
            for (const std::string &z : r.zones)
                vallist_add(&res.info.zones, z.c_str());
        }
        log_line("rdzinfo");
        reply(xprt, xdr_rdzinfo_reply, &res);
        vallist_free(res.info.zones);
        break;
    }
    case QVRPROC_DEVICELESS_UPDATE_PROGRESS:
    case QVRPROC_DEVICELESS_UPDATE_SAVESET:
    case QVRPROC_DEVICELESS_SESSION_ABORT: {
        // The three calls share a reply of the same form. Each branch copies what it needs into
        // the log line and frees its arguments, so nothing in the reply depends on them.
        std::string line;
        long cid = 0;
        if (proc == QVRPROC_DEVICELESS_UPDATE_PROGRESS) {
            QVR_DEVICELESS_UPDATE_PROGRESS_args a;
            if (!get_args(xprt, xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args, &a))
                return true;
            cid = a.cid;
            const deviceless_update_progress_params *p = a.params;
            line = "progress cid=" + std::to_string(cid);
            // A call without parameters is logged with its session id alone.
            if (p)
                line += " " + std::to_string(p->v1) + " " + std::to_string(p->v2) + " " +
                        std::to_string(p->v3) + " " + std::to_string(p->v4) +
                        " flag=" + std::to_string(p->flag) + " " + qvrsimd_attrs_text(p->attrs);
            svc_freeargs(xprt, xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args, &a);
        } else if (proc == QVRPROC_DEVICELESS_UPDATE_SAVESET) {
            QVR_DEVICELESS_UPDATE_SAVESET_args a;
            if (!get_args(xprt, xdr_QVR_DEVICELESS_UPDATE_SAVESET_args, &a))
                return true;
            cid = a.cid;
            line = "saveset cid=" + std::to_string(cid) + " " +
                   qvrsimd_attrs_text(a.params ? a.params->attrs1 : nullptr);
            svc_freeargs(xprt, xdr_QVR_DEVICELESS_UPDATE_SAVESET_args, &a);
        } else {
            QVR_DEVICELESS_SESSION_ABORT_args a;
            if (!get_args(xprt, xdr_QVR_DEVICELESS_SESSION_ABORT_args, &a))
                return true;
            cid = a.cid;
            line = "abort cid=" + std::to_string(cid) +
                   " flag=" + std::to_string(a.params ? a.params->flag : -1);
            svc_freeargs(xprt, xdr_QVR_DEVICELESS_SESSION_ABORT_args, &a);
        }
        deviceless_ret res{};
        refuse(r, proc, res.stat, e);
        log_line(line);
        reply(xprt, xdr_deviceless_update_progress_ret, &res);
        break;
    }
    default:
        return false;
    }
    msg_free(e);
    return true;
}

// Uses of the counted refusals, while the rule file's text stays the same.
std::map<unsigned long, long> Refused;
// The rule text under which Refused was counted; the other counters below each keep such a text of
// their own.
std::string Refused_text;
// Recover starts answered without a grant, counted the same way.
long Ungranted = 0;
std::string Ungranted_text;

// Comparing the whole text means that any edit of the rule file, even in a comment, starts the
// count again. With "grantafter 2" the first two recover starts return true and the third is
// granted.
bool not_granted_yet(const rules &r)
{
    std::lock_guard<std::mutex> g(KeyLock);
    if (r.text != Ungranted_text) {
        Ungranted = 0;
        Ungranted_text = r.text;
    }
    if (Ungranted >= r.grant_after)
        return false;
    ++Ungranted;
    return true;
}

// Turns a counted refusal into an ordinary status1 entry in this call's rules, so the serving code
// needs no case for it. The entry replaces a plain status1 rule for the same procedure until the
// count is used up.
void apply_counted(rules &r, unsigned long proc)
{
    auto it = r.status1x.find(proc);
    std::lock_guard<std::mutex> g(KeyLock);
    if (r.text != Refused_text) {
        Refused.clear();
        Refused_text = r.text;
    }
    if (it == r.status1x.end() || Refused[proc] >= std::get<0>(it->second))
        return;
    ++Refused[proc];
    r.status1[proc] = {std::get<1>(it->second), std::get<2>(it->second)};
    // Written directly because KeyLock is held here and log_line would take it again.
    std::ofstream(Ctx->statedir + "/" + QVRSIMD_MASTERD_LOG, std::ios::app)
        << "refused " << proc << "\n";
}

// The RPC failure a failx rule makes of this call ("" for none), counted
// while the rule file's text stays the same.
std::map<unsigned long, long> Failed;
std::string Failed_text;

// With "failx 84 2 systemerr" the first two calls of 84 return "systemerr" and the third returns
// an empty text, which dispatch takes as "go on".
std::string counted_failure(const rules &r, unsigned long proc)
{
    auto it = r.failx.find(proc);
    std::lock_guard<std::mutex> g(KeyLock);
    if (r.text != Failed_text) {
        Failed.clear();
        Failed_text = r.text;
    }
    if (it == r.failx.end() || Failed[proc] >= it->second.first)
        return "";
    ++Failed[proc];
    std::ofstream(Ctx->statedir + "/" + QVRSIMD_MASTERD_LOG, std::ios::app)
        << "failed " << proc << " " << it->second.second << "\n";
    return it->second.second;
}

// Calls a stopafter rule let pass, while the rule file's text stays the same.
std::map<unsigned long, long> Passed;
std::string Passed_text;

// True when this call of proc is the one a stopafter rule ends the server at.
bool stops_here(const rules &r, unsigned long proc)
{
    auto it = r.stopafter.find(proc);
    std::lock_guard<std::mutex> g(KeyLock);
    if (r.text != Passed_text) {
        Passed.clear();
        Passed_text = r.text;
    }
    // The count is compared before it is raised: with "stopafter 84 2" the calls see 0 and 1 and
    // pass, then the third sees 2 and stops the server. A procedure without a rule is not counted.
    if (it == r.stopafter.end() || Passed[proc]++ < it->second)
        return false;
    std::ofstream(Ctx->statedir + "/" + QVRSIMD_MASTERD_LOG, std::ios::app)
        << "stopped " << proc << "\n";
    return true;
}

// Connections an authx rule refuses, by their serial, and how many it has
// taken per procedure, while the rule file's text stays the same.
std::map<unsigned long, std::set<uint64_t>> Auth_refused;
std::map<unsigned long, std::set<uint64_t>> Auth_passed;
std::string Auth_text;

// The authentication error an authx rule gives this call (0 for none). A
// connection is decided at its first call of the procedure, so the
// client's own retries on it (credential fallback, refreshes) meet the same
// answer and one refused connection is one refused try of the client.
int counted_auth_refusal(const rules &r, unsigned long proc, const SVCXPRT *xprt)
{
    auto it = r.authx.find(proc);
    const uint64_t serial = svc_tcp_serial(xprt);
    std::lock_guard<std::mutex> g(KeyLock);
    if (r.text != Auth_text) {
        Auth_refused.clear();
        Auth_passed.clear();
        Auth_text = r.text;
    }
    // A serial of 0 cannot tell one connection from another, so such calls are left alone.
    if (it == r.authx.end() || serial == 0)
        return 0;
    std::set<uint64_t> &refused = Auth_refused[proc];
    if (!refused.count(serial)) {
        std::set<uint64_t> &passed = Auth_passed[proc];
        // With "authx 84 1" the first connection finds 0 refused and is taken; the next finds 1,
        // is noted as passed and stays so. A repeated call on a refused connection skips this
        // block, so it is neither counted nor logged twice.
        if (passed.count(serial) || static_cast<long>(refused.size()) >= it->second.first) {
            passed.insert(serial);
            return 0;
        }
        refused.insert(serial);
        std::ofstream(Ctx->statedir + "/" + QVRSIMD_MASTERD_LOG, std::ios::app)
            << "authrefused " << proc << " connection " << refused.size() << "\n";
    }
    return it->second.second;
}

// The order of the checks decides which rule wins: stop, RPC failure, authentication error,
// unknown procedure, delay, then the real handlers. Counted status refusals are charged before
// these, so a call that a later check ends has still used one up.
void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    rules r = Ctx ? read_rules() : rules{};
    if (Ctx)
        apply_counted(r, proc);
    if (Ctx && stops_here(r, proc)) {
        // Gone as a server that goes down: this call is never answered and
        // the stop signal ends the process as an operator's would.
        kill(getpid(), SIGTERM);
        // Returns without a reply, so the client sees its connection break and not an error.
        return;
    }

    if (const std::string fail = Ctx ? counted_failure(r, proc) : ""; !fail.empty()) {
        if (fail == "noproc")
            __qjmo_svcerr_noproc(xprt);
        else
            __qjmo_svcerr_systemerr(xprt);
        return;
    }
    if (const int why = Ctx ? counted_auth_refusal(r, proc, xprt) : 0) {
        __qjmo_svcerr_auth(xprt, why);
        return;
    }
    // Procedure 0 is exempt, so a noproc rule cannot make the program fail a plain ping.
    if (proc != 0 && r.noproc.count(proc)) {
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    // No lock is held during the sleep, so a delayed call does not keep others from the sessions
    // or the log.
    if (auto it = r.late_ms.find(proc); it != r.late_ms.end())
        std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    // Both return false without touching the request when the procedure is not theirs, which is
    // what makes trying them in turn possible.
    if (Ctx && (serve_session(r, proc, xprt) || serve_admin(r, proc, xprt)))
        return;
    if (proc == 0) {
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    // The range is wider than what the lock box serves: for 23 it returns false and the call runs
    // on to the unknown-procedure answer.
    if (proc >= 20 && proc <= 24 && Ctx && qvrsimd_lockbox_dispatch(*Ctx, request, xprt))
        return;
    if (proc == QVRPROC_DATAZONE_KEY && Ctx) {
        serve_datazone_key(request, xprt);
        return;
    }
    __qjmo_svcerr_noproc(xprt);
}

}  // namespace

bool qvrsimd_masterd_start(qvrsimd_ctx &ctx)
{
    // Set before registering, because calls can arrive as soon as the program is known. The
    // context is kept by address and must outlive the service.
    Ctx = &ctx;
    // The lock box's callers authenticate with RPCSEC_GSS only.
    return qvrsimd_authsvc_server_cred(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS) &&
           qvrsimd_register(ctx, QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS, dispatch);
}

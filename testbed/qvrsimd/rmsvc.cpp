// The stand-in's remote monitoring procedures.
#include "testbed/qvrsimd/rmsvc.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/attrs_text.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/rm_mdbop.h"

namespace {

// Answers remote monitoring calls for tests, steered by a rules file and leaving a log of what
// arrived. The dispatcher takes one call at a time under Lock, reads the rules afresh, adds
// decoded details to a log line and then sends a canned reply, or none for one-way procedures.
// Procedures 41 and 42 go to serve_op instead, which keeps queued operations in Ops and moves them
// on with each status poll. The start function has to run before the first dispatch, because the
// rules and log paths are built from Statedir.
std::string Statedir;
std::mutex Lock;
uint32_t NextSession = 1;

struct rules_t {
    std::set<unsigned long> unavail, drop;
    bool opfail = false;
    int opfail_errno = 0;                 // 0: the error has no text
    std::vector<std::string> opfail_ids;  // empty: every id fails
    int32_t opstatus = 0;
    int opstatus_count = 0;
};

// Media-database operations by id; each poll moves one step on.
struct held_op {
    // Owned by the table from queuing until exit; status replies only borrow it.
    qvrsimd_mdbop *op;
    int polls;
    // The failure rule is copied here at queuing time, so editing the rules file later does not
    // change the outcome of an operation already held.
    bool fail;
    int fail_errno;
    std::vector<std::string> fail_ids;
};
// Released at exit, so that what the program keeps is not taken for a leak.
struct op_table : std::map<uint32_t, held_op> {
    ~op_table()
    {
        for (auto &[id, h] : *this) {
            // This releases only what the members point to; the record itself was allocated by the
            // decoder's optional pointer and needs the separate free.
            xdr_qvrsimd_mdbop(&__xdr, h.op);
            std::free(h.op);
        }
    }
};
op_table Ops;
uint32_t NextOp = 1;
// Counts forced status answers over the whole run. It is not reset when the rules change, so a
// later "opstatus" rule continues from the count already used.
int StatusAnswered = 0;

// Reads the file twice because the two rule forms differ in their second word: the first pass
// needs a number there, the second accepts any word. Each pass passes over the kinds it does not
// know. A missing file yields no rules, which means normal service.
rules_t read_rules()
{
    rules_t r;
    std::ifstream in(Statedir + "/" + QVRSIMD_RMSVC_CONF);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string kind;
        unsigned long proc = 0;
        if (!(w >> kind >> proc))
            continue;
        if (kind == "unavail")
            r.unavail.insert(proc);
        else if (kind == "drop")
            r.drop.insert(proc);
    }
    // Word rules: "opfail <errno>|notext [id...]", "opstatus <n> <count>".
    std::ifstream again(Statedir + "/" + QVRSIMD_RMSVC_CONF);
    for (std::string line; std::getline(again, line);) {
        std::istringstream w(line);
        std::string kind, arg;
        if (!(w >> kind >> arg))
            continue;
        if (kind == "opfail") {
            r.opfail = true;
            r.opfail_errno = arg == "notext" ? 0 : std::atoi(arg.c_str());
            // Ids from several "opfail" lines add up, while the error number of the last line
            // wins.
            for (std::string id; w >> id;)
                r.opfail_ids.push_back(id);
        } else if (kind == "opstatus") {
            r.opstatus = std::atoi(arg.c_str());
            // A missing or unreadable count means one forced answer.
            if (!(w >> r.opstatus_count))
                r.opstatus_count = 1;
        }
    }
    return r;
}

// The stream is a temporary, so each line is flushed and the file closed before the call goes on,
// and a test can read the log between calls.
void log_line(const std::string &text)
{
    std::ofstream(Statedir + "/" + QVRSIMD_RMSVC_LOG, std::ios::app) << text << "\n";
}

// A null component is logged as empty, since appending a null pointer to a string is undefined.
std::string event_text(const rm_event &e)
{
    return " tag=" + std::to_string(e.rm_tag) + " comp=" + (e.rm_comp ? e.rm_comp : "") +
           " prio=" + std::to_string(e.rm_prio) + " msg=" + std::to_string(e.rm_msg.id);
}

// Procedures whose caller expects no reply: the dispatcher logs them and returns without sending
// anything.
bool is_oneway(unsigned long p)
{
    static const std::set<unsigned long> oneway = {1,  2,  3,  7,  14, 15, 27, 28, 29, 30, 31, 32,
                                                   33, 35, 36, 38, 39, 40, 43, 45, 46, 47, 50, 52,
                                                   53, 55, 56, 57, 59, 60, 61, 62, 64, 67};
    return oneway.count(p) != 0;
}

bool_t xdr_u32(XDR *x, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(x, v);
}

std::string join(const val *v)
{
    std::string out;
    for (; v; v = v->next)
        out += std::string(out.empty() ? "" : ",") + v->text;
    return out;
}

// 41 queues an operation and answers its id; 42 answers queued, then in
// progress, then done or (by the rule in force when it was queued) failed
// with its error and failed ids.
void serve_op(unsigned long proc, SVCXPRT *xprt, const rules_t &rules, std::string line)
{
    if (proc == 41) {
        // Must start as null: the decoder then allocates the record, and an argument with a
        // cleared flag leaves it null, which is refused below as undecodable.
        qvrsimd_mdbop *op = nullptr;
        if (!svc_getargs(xprt, xdr_qvrsimd_mdbop_args, &op) || !op) {
            svc_freeargs(xprt, xdr_qvrsimd_mdbop_args, &op);
            __qjmo_svcerr_decode(xprt);
            log_line(line + " undecodable");
            return;
        }
        uint32_t id = NextOp++;
        std::string texts;
        if (op->type == 13)
            texts = std::string(" s1=") + (op->s1 ? op->s1 : "") + " s2=" + (op->s2 ? op->s2 : "") +
                    " value=" + std::to_string(op->value);
        log_line(line + " id=" + std::to_string(id) + " type=" + std::to_string(op->type) +
                 " ids=" + join(op->ids) + texts);
        // Ownership passes to the table here, so the arguments are not freed on this path as they
        // are on the failing one.
        Ops[id] = held_op{op, 0, rules.opfail, rules.opfail_errno, rules.opfail_ids};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_u32), &id);
        return;
    }
    uint32_t id = 0;
    if (!svc_getargs(xprt, xdr_u32, &id)) {
        __qjmo_svcerr_decode(xprt);
        return;
    }
    qvrsimd_mdbop_result r{};
    auto it = Ops.find(id);
    // A forced status comes before the lookup and leaves polls alone, so the operation resumes its
    // normal steps afterwards. With "opstatus 3 2" the first two status calls answer 3, whatever
    // id they name.
    if (rules.opstatus && StatusAnswered < rules.opstatus_count) {
        ++StatusAnswered;
        r.status = rules.opstatus;
    } else if (it == Ops.end()) {
        r.status = 1;
    } else {
        held_op &h = it->second;
        // The first poll answers 2 (queued), the second 3 (in progress), and from the third on the
        // final status 4 or 5 is repeated, as the operation stays in the table. Only final answers
        // carry the record.
        ++h.polls;
        if (h.polls < 3) {
            r.status = h.polls + 1;
        } else {
            qvrsimd_mdbop *op = h.op;
            val *failed = nullptr;
            if (h.fail) {
                if (h.fail_ids.empty())
                    failed = vallist_dup(op->ids);
                for (const std::string &f : h.fail_ids)
                    vallist_add(&failed, f.c_str());
                // The old error is released and cleared first, since each further poll of a failed
                // operation comes through here again; with "notext" the error stays empty.
                err_free(&op->err);
                op->err = errinfo{};
                if (h.fail_errno)
                    err_dup2(err_set(ERR_TYPE_SYSTEM, h.fail_errno), &op->err);
            }
            // A deletion done is carried out, as a server's is: the save sets
            // go from the media database with their index entries.
            if (op->type == 7 && h.polls == 3)
                for (const val *v = op->ids; v; v = v->next)
                    if (!vallist_find_exact(failed, v->text))
                        qvrsimd_mmdbd_forget_ss(v->text, true);
            // In a reply the ids name what failed, so a success leaves the list empty. The old
            // list can go only now, after the copy and the deletions have read it.
            vallist_free(op->ids);
            // Type 13 has no ids in its wire layout, so a list stored there would be neither sent
            // nor freed with the record; it is released at once instead.
            op->ids = op->type == 13 ? nullptr : failed;
            if (op->type == 13)
                vallist_free(failed);
            r.status = h.fail ? 5 : 4;
            r.op = op;
        }
    }
    log_line(line + " id=" + std::to_string(id) + " status=" + std::to_string(r.status));
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_result), &r);
}

}  // namespace

bool qvrsimd_rmsvc_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    return true;
}

bool qvrsimd_rmsvc_dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    // False means nothing was decoded, logged or answered, and the call is left to the caller.
    if (proc == 0 || proc > 70 || proc == 4 || proc == 5 || proc == 19)
        return false;
    // Held until the reply is sent, which protects the session and operation counters, the table
    // and the order of log lines.
    std::lock_guard<std::mutex> g(Lock);
    const rules_t rules = read_rules();
    // Checked before "drop", so it wins when both name a procedure; such a call is not logged.
    if (rules.unavail.count(proc)) {
        __qjmo_svcerr_noproc(xprt);
        return true;
    }
    std::string line = "proc=" + std::to_string(proc);
    if (rules.drop.count(proc)) {
        log_line(line + " dropped");
        // Ends the connection in both directions without a reply, so the client sees a broken
        // connection rather than an RPC error. The descriptor itself is not closed here.
        shutdown(xprt->xp_sock, SHUT_RDWR);
        return true;
    }
    // Events: decoded for the log.
    if (proc == 6 || proc == 33) {
        RM_EVENT_args a{};
        if (svc_getargs(xprt, xdr_RM_EVENT_args, &a) && a.event)
            line += event_text(*a.event) + " action=" + std::to_string(a.action);
        svc_freeargs(xprt, xdr_RM_EVENT_args, &a);
    } else if (proc == 51 || proc == 53) {
        RM_EVENT_EXT_args a{};
        if (svc_getargs(xprt, xdr_RM_EVENT_EXT_args, &a) && a.event)
            line += event_text(*a.event) + " action=" + std::to_string(a.action);
        svc_freeargs(xprt, xdr_RM_EVENT_EXT_args, &a);
    } else if (proc == 7) {
        rm_event e{};
        if (svc_getargs(xprt, xdr_rm_event, &e))
            line += event_text(e);
        svc_freeargs(xprt, xdr_rm_event, &e);
    } else if (proc == 52) {
        RM_ERROR_EXT_args a{};
        if (svc_getargs(xprt, xdr_RM_ERROR_EXT_args, &a) && a.event)
            line += event_text(*a.event);
        svc_freeargs(xprt, xdr_RM_ERROR_EXT_args, &a);
    } else if (proc == 47) {
        rm_progress_multi p{};
        if (svc_getargs(xprt, xdr_rm_progress_multi, &p))
            line += " count1=" + std::to_string(p.rm_count1);
        svc_freeargs(xprt, xdr_rm_progress_multi, &p);
    } else if (proc == 45) {
        RM_UPDATE_SSN_PROG_DIRECTLY_args a{};
        if (svc_getargs(xprt, xdr_RM_UPDATE_SSN_PROG_DIRECTLY_args, &a))
            line += " ssn=" + std::to_string(a.ssn_id) + " attrs=" + qvrsimd_attrs_text(a.attrs);
        svc_freeargs(xprt, xdr_RM_UPDATE_SSN_PROG_DIRECTLY_args, &a);
    } else if (proc == 54) {
        RM_BATCH_ERROR_args a{};
        int entries = 0;
        if (svc_getargs(xprt, xdr_RM_BATCH_ERROR_args, &a))
            for (rm_event_lst *n = a.list; n; n = n->next)
                ++entries;
        svc_freeargs(xprt, xdr_RM_BATCH_ERROR_args, &a);
        line += " entries=" + std::to_string(entries);
    }
    // Sent off before the general log line, because serve_op writes its own with the id and
    // status.
    if (proc == 41 || proc == 42) {
        serve_op(proc, xprt, rules, line);
        return true;
    }
    log_line(line);
    if (is_oneway(proc))
        return true;
    switch (proc) {
    case 16:
    case 37:
    case 44:
    case 68: {
        // The four procedures share one counter, so an id is not handed out twice between them;
        // the first is 1.
        uint32_t id = NextSession++;
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_u32), &id);
        return true;
    }
    case 21: {
        uint32_t t = static_cast<uint32_t>(time(nullptr));
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_u32), &t);
        return true;
    }
    case 54: {
        errinfo e{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_errinfo), &e);
        return true;
    }
    case 63: {
        bool_t yes = TRUE;
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &yes);
        return true;
    }
    case 65: {
        protection_info_reply r{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_protection_info_reply), &r);
        return true;
    }
    case 8:
    case 66: {
        // Here and in the cases below, a zeroed record stands for "nothing to report".
        rm_daemon d{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_rm_daemon), &d);
        return true;
    }
    case 9:
    case 26: {
        rm_unmount u{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_rm_unmount), &u);
        return true;
    }
    case 10:
    case 11: {
        rm_mount_short m{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_rm_mount_short), &m);
        return true;
    }
    case 22:
    case 23:
    case 69: {
        rm_mount m{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_rm_mount), &m);
        return true;
    }
    case 48:
    case 49:
    case 70: {
        rm_mount_ext m{};
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_rm_mount_ext), &m);
        return true;
    }
    // Everything else that expects an answer, such as the events 6 and 51, gets an empty reply so
    // that the client does not wait for its timeout.
    default:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return true;
    }
}

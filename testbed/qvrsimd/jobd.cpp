// The stand-in's job daemon (see jobd.h).
#include "testbed/qvrsimd/jobd.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/mmdbd.h"

namespace {

// The threads serving sessions. At the end of the program their
// connections are shut down and the threads joined, so that none runs on
// while the process state is torn down.
struct runner {
    // Started by proc_session under the runners' mutex and joined either by reap_locked or by the
    // destructor of runners.
    std::thread thread;
    bool done = false;  // under the mutex; the session is then being destroyed
    // The session's socket, or -1 before proc_session sets it. It may be shut down only while done
    // is false: once the session is destroyed the system can give the same number to another
    // connection.
    int fd = -1;
};

// Set when the program ends its sessions: a job is not lost with them.
std::atomic<bool> Stopping{false};

// The list owns each runner through a pointer, so the address that serve holds stays valid while
// other runners are added or erased. mx guards the list and the done flags.
struct runners {
    std::mutex mx;
    std::list<std::unique_ptr<runner>> list;

    // Ends the sessions in three steps: raise Stopping, shut the sockets down so that threads
    // waiting on them wake up, then join.
    ~runners()
    {
        // Raised before any shutdown, because serve reads it after its loop to tell a client that
        // went away from a connection cut here.
        Stopping = true;
        {
            std::lock_guard<std::mutex> lock(mx);
            for (auto &r : list)
                if (!r->done && r->fd != -1)
                    shutdown(r->fd, SHUT_RDWR);
        }
        // The joins run without the mutex: each ending thread takes mx to set done, so joining
        // while holding it would deadlock.
        for (auto &r : list)
            if (r->thread.joinable())
                r->thread.join();
    }

    // Joins the threads that have finished; callers hold the mutex.
    void reap_locked()
    {
        // Joining under the mutex cannot deadlock on mx, since a thread sets done in its last use
        // of it and has only the session left to destroy. The wait is for that destruction alone.
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable())
                    (*it)->thread.join();
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// A function-local static, made at the first session and destroyed at program exit, which is when
// the remaining threads are ended.
runners &Runners()
{
    static runners r;
    return r;
}

// The session entry of a connection that is about to become a channel: a
// common record that only has to be found and destroyed.
int entry_pending(ssnchnl *)
{
    return 2;
}
// Leaves the registry before the memory is freed, so that no lookup finds a dead entry. A null
// entry is ignored.
void entry_destroy(ssnchnl *s)
{
    if (!s)
        return;
    ssn_unregister(s);
    ssncommon_destroy_callback_entries(s);
    std::free(s);
}
void entry_destroy_varp(ssnchnl *s, rpc_t_varp *)
{
    entry_destroy(s);
}

// The operations left out stay null, so an entry with this table can be asked for pending input
// and destroyed, but cannot carry messages.
const ssnchnl_ops Entry_ops = [] {
    ssnchnl_ops o{};
    o.pending = entry_pending;
    o.ssndestroy = entry_destroy;
    o.ssndestroy_varp = entry_destroy_varp;
    return o;
}();

// An echo request: its data and a progress note one-way, then the answer.
errinfo *on_echo(ssnchnl *s, void *, const ssnchnl_message_header *hdr)
{
    // Zeroed so that the xdr_free at the end has valid pointers to look at even when getbody
    // failed before filling anything in.
    qvrsimd_jobd_echo req{};
    errinfo *err = s->ops->getbody(s, &req, reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo));
    // A message that is not a request has nobody waiting for the reply. It is dropped without an
    // error, so the session goes on.
    if (!err && hdr->reqtype != SSNCHNL_REQUEST) {
        DPRINTF(3, "qvrsimd jobd: echo message %u without a request dropped\n", hdr->reqid);
    } else if (!err) {
        // Borrows the request's own buffer, which is why req is freed only after the last send.
        ssnchnl_stdio_msg out{req.len, req.data};
        err = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_OUTPUT, SSNCHNL_NOREPLY, &out,
                              reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
        qvrsimd_jobd_progress prog{req.seq, req.len};
        if (!err)
            err = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_PROGRESS, SSNCHNL_NOREPLY, &prog,
                                  reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_progress));
        if (!err) {
            // The answer carries the data reversed. With four bytes the loop swaps 0 and 3 (i=0,
            // j=4), then 1 and 2 (i=1, j=3), and stops at i=2, j=2. A middle byte stays in place,
            // and an empty body skips the loop.
            std::vector<char> rev(req.data, req.data + req.len);
            for (size_t i = 0, j = rev.size(); i + 1 < j; ++i, --j)
                std::swap(rev[i], rev[j - 1]);
            qvrsimd_jobd_echo rep{req.seq, req.len, rev.data()};
            err = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_ECHO_REPLY, SSNCHNL_RESPONSE, &rep,
                                  reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo));
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo), &req);
    return err;
}

// --- the job protocol ---------------------------------------------------------

std::string Statedir;
std::mutex Job_lock;  // guards the job table, the id counter and the record file
// Zero until the first job starts, when on_job_message raises it to the configured first id. It
// only grows after that.
uint32_t Next_jobid = 0;
std::map<uint32_t, uint32_t> Parents;  // job id -> parent job id

// A job the daemon started: ACTIVE until its end of job, or until the connection of the
// session that started it goes without an exit status (a killed client), which ends it
// as failed.
struct job_record {
    std::string state = "ACTIVE";
    std::string completion;  // "failed" for a job whose client went away
};
// Shared by all sessions, so one session can query a job another one started. Entries stay after
// their job has ended, which keeps the final state available to later queries.
std::map<uint32_t, job_record> Jobs;

// The jobs one session started, for its end.
struct session_jobs {
    // Filled by on_job_message on the session's own thread and read by end_lost_jobs on the same
    // thread once the loop has ended.
    std::set<uint32_t> started;
};

// A file that cannot be opened gives an empty string, so a missing jobd.conf means the default
// rules.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rules of jobd.conf, read for every message.
struct job_rules {
    uint32_t version = 8100;
    uint32_t first_jobid = 1000;
    bool has_parent = false;
    std::string parent;  // "parent job id" answered by the job database
    std::string state = "ACTIVE";
    bool state_given = false;  // else a started job answers its own state
    std::map<uint32_t, long> delay_ms, body_type;
    std::map<uint32_t, bool> fail, error, silent;
    std::map<uint32_t, std::pair<long, long>> stray;  // replies to another id: count, ms apart
    std::string session_id, volume;                   // sessinfo: the session information
    bool sessinfo = false;
    long grant = -1;    // streams granted by 460; -1: the count asked for
    std::string clone;  // a clone job run by 30: "silent", "fail" or "close"; else it completes
};

// Each line is a key followed by its values, split at white space. Unknown keys are skipped and a
// later line for the same key and type replaces an earlier one. For example "stray 30 2 100"
// stores the pair 2, 100 under message type 30.
job_rules read_rules()
{
    job_rules r;
    std::istringstream in(read_text(Statedir + "/" + QVRSIMD_JOBD_CONF));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string key;
        w >> key;
        uint32_t type = 0;
        long n = 0;
        // The per-type rules read their numbers inside the condition, so a line with a missing or
        // unreadable number matches no branch and sets nothing.
        if (key == "version")
            w >> r.version;
        else if (key == "jobid")
            w >> r.first_jobid;
        else if (key == "parent")
            r.has_parent = static_cast<bool>(w >> r.parent);
        else if (key == "state")
            r.state_given = static_cast<bool>(w >> r.state);
        else if (key == "fail" && (w >> type))
            r.fail[type] = true;
        else if (key == "error" && (w >> type))
            r.error[type] = true;
        else if (key == "silent" && (w >> type))
            r.silent[type] = true;
        else if (key == "delay" && (w >> type >> n))
            r.delay_ms[type] = n;
        else if (long ms = 0; key == "stray" && (w >> type >> n >> ms))
            r.stray[type] = {n, ms};
        else if (key == "bodytype" && (w >> type >> n))
            r.body_type[type] = n;
        else if (key == "sessinfo" && (w >> r.session_id >> r.volume))
            r.sessinfo = true;
        else if (key == "grant")
            w >> r.grant;
        else if (key == "clone")
            w >> r.clone;
    }
    return r;
}

// Takes Job_lock itself, and the mutex is not recursive: callers must have released it. The file
// is opened and closed for each line, so the line is written out by the time this returns.
void record(const std::string &line)
{
    std::lock_guard<std::mutex> g(Job_lock);
    std::ofstream(Statedir + "/" + QVRSIMD_JOBD_LOG, std::ios::app) << line << "\n";
}

// Writes the list as name=value pairs joined by semicolons, such as "job id=1000;type=x". Only the
// first value of an attribute is kept, and one without values gives an empty text. The query
// handling in on_job_message searches this form.
std::string attrs_text(const attr *list)
{
    std::string out;
    for (const attr *a = list; a; a = a->next) {
        if (!out.empty())
            out += ";";
        out += a->name;
        out += "=";
        out += a->values ? a->values->text : "";
    }
    return out;
}

// Fields of the requests, decoded here by the stand-in's own filters.
struct field {
    // The kind decides both the wire form and what is kept: numbers go to decoded::num, texts to
    // decoded::text, and an SSID is read past without being kept.
    enum kind { U32, I32, BOOL, HYPER, UHYPER, TEXT, ATTRS, SSID, STRUCTEXT } k;
    const char *name;
};

// Keyed by the field names of Layouts. Reading an absent name with [] gives 0 or an empty text and
// also inserts it, which matters to code that walks the maps afterwards.
struct decoded {
    std::map<std::string, uint64_t> num;
    std::map<std::string, std::string> text;
};

// Decodes the body as the fields in order and frees what it made.
struct body_codec {
    // Both pointers are borrowed and must outlive the getbody call that runs xdr_body.
    const std::vector<field> *fields;
    decoded *out;
};

// Works in the decoding direction only: each value is read into a local and copied to out. It
// stops at the first field that fails, leaving the earlier ones in out, and the caller then
// discards them all.
bool_t xdr_body(XDR *x, body_codec *c)
{
    for (const field &f : *c->fields) {
        bool_t ok = FALSE;
        switch (f.k) {
        case field::U32:
        case field::I32:
        case field::BOOL: {
            uint32_t v = 0;
            ok = __qjmo_xdr_uint32_t(x, &v);
            // Signed values are widened with their sign, so -1 arrives as 4294967295 and is stored
            // as 18446744073709551615, the same form a negative HYPER has.
            c->out->num[f.name] = f.k == field::I32 ? static_cast<uint64_t>(static_cast<int32_t>(v))
                                                    : v;
            break;
        }
        case field::HYPER:
        case field::UHYPER: {
            uint64_t v = 0;
            ok = __qjmo_xdr_uint64_t(x, &v);
            c->out->num[f.name] = v;
            break;
        }
        case field::TEXT: {
            char *t = nullptr;
            // A string longer than QVRSIMD_JOBD_ECHO_MAX fails the whole body. Whatever was
            // allocated is freed below on success and failure alike, as out holds its own copy.
            ok = __qjmo_xdr_string(x, &t, QVRSIMD_JOBD_ECHO_MAX);
            if (ok)
                c->out->text[f.name] = t ? t : "";
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring), &t);
            break;
        }
        case field::ATTRS: {
            attr *a = nullptr;
            ok = xdr_attrlist_p(x, &a);
            if (ok)
                c->out->text[f.name] = attrs_text(a);
            attrlist_free(a);
            break;
        }
        case field::SSID: {
            char id[20];
            // The 20 bytes have to be consumed to keep the following fields aligned. The value is
            // not stored, so it does not show in the record file.
            ok = __qjmo_xdr_opaque(x, id, 20);
            break;
        }
        case field::STRUCTEXT: {
            structext *st = nullptr;
            // An optional structure: an absent one, or one without a form, is kept as an empty
            // text.
            ok = __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&st), sizeof(structext),
                                    reinterpret_cast<xdrproc_t>(xdr_structext));
            if (ok)
                c->out->text[f.name] = st && st->form ? st->form : "";
            __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_structext), st);
            break;
        }
        }
        if (!ok)
            return FALSE;
    }
    return TRUE;
}

using F = field;
// The order and kinds of the fields are the wire format: XDR carries no tags, so one wrong entry
// shifts everything after it. serve installs on_job_message for each key, so a type added here is
// received and recorded; it gets an answer only if the switch in on_job_message has a case for it.
const std::map<uint32_t, std::vector<field>> &Layouts()
{
    static const std::map<uint32_t, std::vector<field>> m = [] {
        std::map<uint32_t, std::vector<field>> l;
        const std::vector<field> init = {{F::U32, "job"},   {F::I32, "type"},   {F::TEXT, "host"},
                                         {F::TEXT, "name"}, {F::U32, "parent"}, {F::U32, "value1"},
                                         {F::U32, "value2"}};
        const std::vector<field> add = {{F::I32, "type"},   {F::TEXT, "host"},  {F::TEXT, "name"},
                                        {F::U32, "parent"}, {F::U32, "value1"}, {F::U32, "value2"}};
        const std::vector<field> ind = {{F::U32, "job"},     {F::I32, "sev"},   {F::HYPER, "time"},
                                        {F::TEXT, "source"}, {F::TEXT, "text"}, {F::U32, "reqid"}};
        // An empty layout is still an entry: the message has no body but needs a handler and is
        // recorded by its type alone.
        l[QVRSIMD_JOBD_MSG_READY] = {};
        l[25] = {{F::U32, "value"}, {F::U32, "reqid"}};
        l[60] = init;
        l[60].push_back({F::U32, "reqid"});
        l[400] = init;
        // The attributes travel before the request id, which is why the id is appended to each
        // type separately and is not part of init.
        l[400].push_back({F::ATTRS, "attrs"});
        l[400].push_back({F::U32, "reqid"});
        l[30] = {{F::I32, "type"},     {F::TEXT, "host"},  {F::TEXT, "name"},  {F::TEXT, "opt"},
                 {F::TEXT, "command"}, {F::BOOL, "flag1"}, {F::TEXT, "user"},  {F::TEXT, "text2"},
                 {F::BOOL, "flag2"},   {F::U32, "parent"}, {F::U32, "value1"}, {F::U32, "value2"},
                 {F::U32, "reqid"}};
        l[180] = add;
        l[180].push_back({F::U32, "reqid"});
        l[410] = add;
        l[410].push_back({F::ATTRS, "attrs"});
        l[410].push_back({F::U32, "reqid"});
        l[70] = {{F::U32, "job"}, {F::U32, "exit"}, {F::U32, "reqid"}};
        l[90] = {{F::U32, "job"}, {F::ATTRS, "attrs"}, {F::U32, "reqid"}};
        l[100] = l[90];
        l[160] = {{F::U32, "job"}, {F::TEXT, "text"}, {F::U32, "reqid"}};
        l[190] = {{F::U32, "job"}, {F::U32, "value"}, {F::ATTRS, "attrs"}, {F::U32, "reqid"}};
        l[210] = ind;
        l[215] = ind;
        // Here the extra fields follow the request id that ind already ends with.
        l[215].push_back({F::STRUCTEXT, "form"});
        l[215].push_back({F::U32, "msgnum"});
        l[230] = {{F::ATTRS, "query"}, {F::ATTRS, "names"}, {F::I32, "max"}, {F::U32, "reqid"}};
        l[232] = l[230];
        l[260] = {{F::U32, "job"}, {F::U32, "reqid"}};
        l[200] = l[260];  // a job's details
        l[250] = {{F::U32, "value"}};
        l[460] = {{F::U32, "reqid"}, {F::U32, "job"}, {F::U32, "parallelism"}, {F::BOOL, "flag"}};
        l[470] = {{F::U32, "reqid"}, {F::U32, "job"}, {F::U32, "parallelism"}};
        // The recover-session record (version 4), field by field.
        l[221] = {{F::TEXT, "volume"}, {F::TEXT, "host"},  {F::TEXT, "name"},
                  {F::TEXT, "text4"},  {F::TEXT, "text5"}, {F::HYPER, "time1"},
                  {F::HYPER, "time2"}, {F::I32, "kind"},   {F::UHYPER, "size_kb"},
                  {F::UHYPER, "num2"}, {F::U32, "num3"},   {F::U32, "num4"},
                  {F::U32, "num5"},    {F::U32, "num6"},   {F::UHYPER, "num7"},
                  {F::UHYPER, "num8"}, {F::U32, "num9"},   {F::U32, "num10"},
                  {F::U32, "ssn_id"},  {F::I32, "int1"},   {F::U32, "job"},
                  {F::TEXT, "text6"},  {F::SSID, "ssid"},  {F::U32, "num11"},
                  {F::I32, "int2"},    {F::I32, "int3"},   {F::TEXT, "text7"},
                  {F::TEXT, "text8"},  {F::ATTRS, "attrs"}};
        // The XBSA restore sends the same record as 220.
        l[220] = l[221];
        l[330] = {{F::SSID, "ssid"},
                  {F::HYPER, "savetime"},
                  {F::ATTRS, "attrs"},
                  {F::U32, "reqid"}};
        return l;
    }();
    return m;
}

// A reply: header, body type and (for the types used here) its arm.
struct job_reply {
    // The header words that every reply begins with. on_job_message copies both ids from the
    // request, and the job id is replaced when a new one is allotted.
    uint32_t reqid = 0, jobid = 0;
    uint32_t success = 1;
    int32_t type = 0;
    uint32_t word = 0;        // types 1, 6, 9, 11
    // Owned by the reply, like details and a filled-in err. on_job_message frees them after the
    // last send.
    reslist *list = nullptr;  // type 7
    errinfo err{};            // type 8
    attr *details = nullptr;  // type 2: the job's attributes
};

// Used for sending. The type word tells the receiver which arm follows, so it must agree with the
// member that was filled in.
bool_t xdr_job_reply(XDR *x, job_reply *r)
{
    if (!__qjmo_xdr_uint32_t(x, &r->reqid) || !__qjmo_xdr_uint32_t(x, &r->jobid) ||
        !__qjmo_xdr_uint32_t(x, &r->success) || !__qjmo_xdr_int32_t(x, &r->type))
        return FALSE;
    switch (r->type) {
    case 1:
    case 6:
    case 9:
    case 11:
        return __qjmo_xdr_uint32_t(x, &r->word);
    case 7: {
        // The list is optional on the wire: a flag first, then the list only if there is one. A
        // null list is thus a valid, empty answer.
        bool_t present = r->list != nullptr;
        return __qjmo_xdr_bool(x, &present) && (!present || xdr_reslist(x, &r->list));
    }
    case 8:
        return xdr_errinfo(x, &r->err);
    case 2: {
        int32_t state = 30, type = 0;
        char *name = const_cast<char *>("");
        return __qjmo_xdr_uint32_t(x, &r->jobid) && __qjmo_xdr_enum(x, &state) &&
               __qjmo_xdr_string(x, &name, UINT32_MAX) && __qjmo_xdr_enum(x, &type) &&
               xdr_attrlist_p(x, &r->details);
    }
    default:
        return TRUE;  // malformed answers end here
    }
}

// The one-way messages of a job the daemon runs: its output (21, 22), its
// state (50) and its exit status (80), in the client library's wire forms.
struct job_stdio_body {
    uint32_t job;
    std::string text;
};
bool_t xdr_job_stdio_body(XDR *x, job_stdio_body *b)
{
    // Points into the string, with no copy. That suits encoding only, since decoding would write
    // into the string's buffer.
    char *data = b->text.data();
    uint32_t n = static_cast<uint32_t>(b->text.size());
    return __qjmo_xdr_uint32_t(x, &b->job) && __qjmo_xdr_bytes(x, &data, &n, UINT32_MAX);
}
struct job_state_body {
    uint32_t job;
    int32_t state, prev;
    uint32_t reqid;
};
bool_t xdr_job_state_body(XDR *x, job_state_body *b)
{
    return __qjmo_xdr_uint32_t(x, &b->job) && __qjmo_xdr_enum(x, &b->state) &&
           __qjmo_xdr_enum(x, &b->prev) && __qjmo_xdr_uint32_t(x, &b->reqid);
}
struct job_exit_body {
    uint32_t job;
    int32_t code;
    bool_t valid;
};
bool_t xdr_job_exit_body(XDR *x, job_exit_body *b)
{
    return __qjmo_xdr_uint32_t(x, &b->job) && __qjmo_xdr_int32_t(x, &b->code) &&
           __qjmo_xdr_bool(x, &b->valid);
}

// A clone program run under job `job`: created, started, its lines, completed
// and its exit status; "fail" ends with status 1, "silent" sends nothing and
// "close" closes the session (the error ends its service loop).
errinfo *run_clone_job(ssnchnl *s, uint32_t job, const std::string &command,
                       const std::string &mode)
{
    if (mode == "silent")
        return nullptr;
    if (mode == "close")
        return msg_create(0, 90002, "%s", ARGDESC_STRING, "The stand-in closes the session");
    // All messages of the job go out one-way with its id in the body. The wrapper takes each body
    // with its own filter and casts the filter for sendmsg.
    auto send = [&](uint32_t type, auto *body, auto proc) {
        return s->ops->sendmsg(s, type, SSNCHNL_NOREPLY, body, reinterpret_cast<xdrproc_t>(proc));
    };
    const bool fail = mode == "fail";
    // The clone lands in the pool before the job reports completed.
    if (!fail) {
        // Picks the pool after -b and the save set after -S out of the command line. In: qvrclone
        // -b "My Pool" -S 123/456, the quote after -b makes the text up to the next quote one
        // value, My Pool, and ssid becomes 123/456. Other words are passed over.
        std::istringstream words(command);
        std::string word, pool, ssid;
        while (words >> word) {
            std::string *into = word == "-b" ? &pool : word == "-S" ? &ssid : nullptr;
            if (into && (words >> std::ws) && words.peek() == '"') {
                words.get();
                std::getline(words, *into, '"');
            } else if (into) {
                words >> *into;
            }
        }
        // Keeps the part before the slash, so 123/456 gives 123. Without a slash find returns npos
        // and the whole text is kept.
        const std::string id = ssid.substr(0, ssid.find('/'));
        if (!pool.empty() && !id.empty())
            qvrsimd_mmdbd_add_disk_clone(id, pool);
    }
    // Each body holds the new state and then the one before it, so the three form a chain: 0 to
    // 10, 10 to 30, 30 to 70. The order of the sends below has to match it.
    job_state_body created{job, 10, 0, 0}, started{job, 30, 10, 0}, completed{job, 70, 30, 0};
    job_stdio_body out{job, "qvrclone: " + command + "\n"};
    job_stdio_body err{job, fail ? "qvrclone: the clone failed\n" : "qvrclone: 1 save set\n"};
    job_exit_body exit_status{job, fail ? 1 : 0, TRUE};
    // The first send that fails skips the rest, and its error goes back through on_job_message.
    errinfo *e = send(50u, &created, xdr_job_state_body);
    if (!e)
        e = send(50u, &started, xdr_job_state_body);
    if (!e)
        e = send(21u, &out, xdr_job_stdio_body);
    if (!e)
        e = send(22u, &err, xdr_job_stdio_body);
    if (!e)
        e = send(50u, &completed, xdr_job_state_body);
    if (!e)
        e = send(80u, &exit_status, xdr_job_exit_body);
    return e;
}

// Serves all types in Layouts. It decodes the body, builds a reply by type, records the message,
// lets the rules alter the reply, sends it and frees it. user is the session_jobs of the session.
// A returned error ends the session.
errinfo *on_job_message(ssnchnl *s, void *user, const ssnchnl_message_header *hdr)
{
    const uint32_t type = hdr->msgtype;
    // Cannot miss, because serve installs this handler for exactly the keys of Layouts.
    auto it = Layouts().find(type);
    decoded d;
    body_codec codec{&it->second, &d};
    if (errinfo *e = s->ops->getbody(s, &codec, reinterpret_cast<xdrproc_t>(xdr_body)))
        return e;
    // One line per message: the type, the numbers, then the texts, each group in name order
    // because the maps are sorted. An end of job 1000 with request id 5 gives the tab-separated
    // fields 70, exit=0, job=1000, reqid=5.
    std::string line = std::to_string(type);
    for (const auto &[k, v] : d.num)
        line += "\t" + k + "=" + std::to_string(v);
    for (const auto &[k, v] : d.text)
        line += "\t" + k + "=" + v;

    const job_rules rules = read_rules();
    job_reply rep;
    // Types without such a field give 0 here. The lookups come after the line was built, since
    // they insert the missing names and would otherwise add fields the message did not carry.
    rep.reqid = static_cast<uint32_t>(d.num["reqid"]);
    rep.jobid = static_cast<uint32_t>(d.num["job"]);
    bool answer = true;
    switch (type) {
    case 25:
        rep.type = 9;
        rep.word = rules.version;
        break;
    case 30:
    case 60:
    case 400:
    case 180:
    case 410: {
        std::lock_guard<std::mutex> g(Job_lock);
        // Raises the counter but does not lower it. With a first id of 1000 the first job gets
        // 1000 and the next 1001. Changing the rule to 500 then has no effect, and changing it to
        // 2000 jumps there.
        if (Next_jobid < rules.first_jobid)
            Next_jobid = rules.first_jobid;
        // An id sent by the client is kept. Types 30, 180 and 410 have no job field, so they get a
        // new id each time.
        if (!rep.jobid)
            rep.jobid = Next_jobid++;
        Parents[rep.jobid] = static_cast<uint32_t>(d.num["parent"]);
        // A start that the rules refuse leaves no job behind, so queries do not find one and the
        // end of the session does not count it as lost.
        if (!rules.fail.count(type) && !rules.error.count(type)) {
            Jobs[rep.jobid] = job_record{};
            static_cast<session_jobs *>(user)->started.insert(rep.jobid);
        }
        rep.type = 1;
        rep.word = 30;  // STARTED
        break;
    }
    case 70: {
        std::lock_guard<std::mutex> g(Job_lock);
        // An unknown id changes nothing and is answered like a known one.
        if (auto job = Jobs.find(rep.jobid); job != Jobs.end())
            job->second.state = "COMPLETED";
        rep.type = 1;
        rep.word = 70;  // COMPLETED
        break;
    }
    case 230:
    case 232: {
        rep.type = 7;
        attr *a = nullptr;
        const std::string q = d.text["query"];
        if (q.find("type=session info") != std::string::npos) {
            // Without the rule no session is known: an empty list.
            if (rules.sessinfo) {
                // The caller's job id is copied back into the answer. The 24 is the length of the
                // searched text: in "type=session info;Jobid from session info=12;x=1" j is 18,
                // the value starts at 42 and the semicolon is at 44, so 44-18-24 gives the 2
                // characters "12". With no semicolon the length is huge and substr takes the rest.
                const size_t j = q.find("Jobid from session info=");
                attrlist_set(&a, "Jobid from session info",
                             j == std::string::npos
                                 ? ""
                                 : q.substr(j + 24, q.find(';', j) - j - 24).c_str());
                if (rules.session_id != "none")
                    attrlist_set(&a, "session id", rules.session_id.c_str());
                attrlist_set(&a, "volume name", rules.volume.c_str());
                rep.list = reslist_new(nullptr, a);
            }
            break;
        }
        // The 7 skips "job id=", and strtoul stops at the first character that is no digit, so
        // "job id=1000;x=1" gives 1000. A query without it asks for id 0.
        const size_t at = q.find("job id=");
        uint32_t id = at == std::string::npos
                          ? 0
                          : static_cast<uint32_t>(std::strtoul(q.c_str() + at + 7, nullptr, 10));
        std::string parent, state = rules.state, completion;
        {
            std::lock_guard<std::mutex> g(Job_lock);
            // The [] adds a parent of 0 for an unknown id, so this lookup writes to the map and
            // needs the lock even though it only answers a query.
            parent = rules.has_parent ? rules.parent : std::to_string(Parents[id]);
            // A state set in the rules wins over the job's own, and the completion status is then
            // left out too. A job not in the table answers the default state.
            if (auto job = Jobs.find(id); job != Jobs.end() && !rules.state_given) {
                state = job->second.state;
                completion = job->second.completion;
            }
        }
        attrlist_set(&a, "job id", std::to_string(id).c_str());
        // The word "none" in the rules leaves an attribute out entirely, which a client may treat
        // differently from an empty value.
        if (parent != "none")
            attrlist_set(&a, "parent job id", parent.c_str());
        if (state != "none")
            attrlist_set(&a, "job state", state.c_str());
        if (!completion.empty())
            attrlist_set(&a, "completion status", completion.c_str());
        rep.list = reslist_new(nullptr, a);
        break;
    }
    case 200: {
        rep.type = 2;
        std::string parent;
        {
            // As in the query above, the lookup may insert an entry and so needs the lock.
            std::lock_guard<std::mutex> g(Job_lock);
            parent = rules.has_parent ? rules.parent : std::to_string(Parents[rep.jobid]);
        }
        attrlist_set(&rep.details, "job id", std::to_string(rep.jobid).c_str());
        if (parent != "none")
            attrlist_set(&rep.details, "parent job id", parent.c_str());
        break;
    }
    case 100:  // attributes added: answered when the request has an id to answer
    case 260:
        answer = rep.reqid != 0;
        rep.type = 1;
        break;
    case 460:
        rep.type = 11;
        // A configured 0 counts as a grant of no streams. Only a negative value falls back to the
        // count asked for.
        rep.word = static_cast<uint32_t>(rules.grant >= 0 ? rules.grant : d.num["parallelism"]);
        break;
    case 470:
        rep.type = 1;
        rep.word = 70;  // COMPLETED
        break;
    default:
        answer = false;  // one-way messages
        break;
    }
    // Written before any delay or answer, so a client that has its answer finds the message in the
    // record file. It comes after the locked blocks because record takes Job_lock.
    record(line);
    if (rules.silent.count(type))
        answer = false;
    // Changes the success word only. The body stays as built, so a type 30 message still carries
    // its state word.
    if (rules.fail.count(type))
        rep.success = 0;
    // Replaces the body by an error. The list built for a query is released first, as the error
    // arm does not send it.
    if (rules.error.count(type)) {
        reslist_free(rep.list);
        rep.list = nullptr;
        rep.type = 8;
        errinfo *e = msg_create(0, 90002, "The stand-in refuses message %s", ARGDESC_STRING,
                                std::to_string(type).c_str());
        err_dup2(e, &rep.err);
        err_free(e);
    }
    // Applied last, so it overrides the type chosen above, the error type included. A type that
    // xdr_job_reply has no arm for sends the header with nothing after it.
    if (rules.body_type.count(type)) {
        reslist_free(rep.list);
        rep.list = nullptr;
        rep.type = static_cast<int32_t>(rules.body_type.at(type));
    }
    // Holds up this session alone, as each session has its own thread and Job_lock is not held
    // here.
    if (rules.delay_ms.count(type))
        std::this_thread::sleep_for(std::chrono::milliseconds(rules.delay_ms.at(type)));
    errinfo *e = nullptr;
    if (auto stray = rules.stray.find(type); stray != rules.stray.end()) {
        // Busy with other requests: their answers come first.
        rep.reqid += 1;
        // With request id 5 and a rule of 2 replies 100 ms apart, two replies with id 6 go out,
        // each after a 100 ms wait, and the id is then put back to 5 for the real answer. They are
        // sent even for a type that gets no answer.
        for (long i = 0; i < stray->second.first && !e; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stray->second.second));
            e = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_RESPONSE, SSNCHNL_NOREPLY, &rep,
                                reinterpret_cast<xdrproc_t>(xdr_job_reply));
        }
        rep.reqid -= 1;
    }
    if (answer && !e)
        e = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_RESPONSE, SSNCHNL_NOREPLY, &rep,
                            reinterpret_cast<xdrproc_t>(xdr_job_reply));
    if (rep.type == 8)
        err_free(&rep.err);
    reslist_free(rep.list);
    attrlist_free(rep.details);
    // Runs after the answer, so that the client knows the job id before messages about the job
    // arrive. An unanswered request starts nothing. rfind from position 0 tests the beginning
    // only, and the blank is part of the match: "qvrclone" alone does not count.
    if (!e && type == 30 && answer && d.text["command"].rfind("qvrclone ", 0) == 0)
        e = run_clone_job(s, rep.jobid, d.text["command"], rules.clone);
    return e;
}

// The jobs a session started and did not end, when its client went away without an
// exit status: each ends as failed, recorded as "lost".
void end_lost_jobs(const session_jobs &jobs)
{
    // Collected first and recorded after the lock is released, because record takes the same lock.
    std::vector<uint32_t> lost;
    {
        std::lock_guard<std::mutex> g(Job_lock);
        for (uint32_t id : jobs.started) {
            auto job = Jobs.find(id);
            // A job that has had its end of job is COMPLETED by now and keeps its result.
            if (job == Jobs.end() || job->second.state != "ACTIVE")
                continue;
            job->second.state = "COMPLETED";
            job->second.completion = "failed";
            lost.push_back(id);
        }
    }
    for (uint32_t id : lost)
        record("lost\tjob=" + std::to_string(id) +
               "\tcompletion status=failed\tcompletion severity=50");
}

// Serves one session until the client's exit status closes it or the
// connection goes.
void serve(ssnchnl *s, runner *self)
{
    // Declared before at_end, and so destroyed after it: the session's callbacks hold a pointer to
    // jobs until ssndestroy has run.
    session_jobs jobs;
    struct finish {
        ssnchnl *s;
        runner *self;
        ~finish()
        {
            {
                // done is set before the session is destroyed. From then on the destructor of
                // runners leaves the socket number alone, and reap_locked may join this thread.
                std::lock_guard<std::mutex> lock(Runners().mx);
                self->done = true;
            }
            s->ops->ssndestroy(s);
        }
    } at_end{s, self};
    // proc_session took the session out of the registry of the thread that accepted it, so it is
    // entered again from the thread that will serve it.
    if (!s->ops->reregister(s)) {
        std::fprintf(stderr, "qvrsimd jobd: cannot register session %x\n", s->ssnid);
        return;
    }
    if (errinfo *e = ssncommon_set_callback(s, QVRSIMD_JOBD_MSG_ECHO, on_echo, nullptr)) {
        std::fprintf(stderr, "qvrsimd jobd: %s\n", e->text ? e->text : "no handler");
        err_free(e);
        return;
    }
    for (const auto &layout : Layouts()) {
        if (errinfo *e = ssncommon_set_callback(s, layout.first, on_job_message, &jobs)) {
            std::fprintf(stderr, "qvrsimd jobd: %s\n", e->text ? e->text : "no handler");
            err_free(e);
            return;
        }
    }
    // Ends when pending returns 0 or when dispatch returns an error, such as the one run_clone_job
    // makes to close the session.
    while (s->ops->pending(s) != 0) {
        if (errinfo *e = s->ops->dispatch(s)) {
            DPRINTF(3, "qvrsimd jobd: session %x ends: %s\n", s->ssnid, e->text ? e->text : "");
            err_free(e);
            break;
        }
    }
    ssnchnl_exitinfo info{};
    s->ops->exitinfo(s, &info);
    DPRINTF(3, "qvrsimd jobd: session %x exited with status %s%u\n", s->ssnid,
            info.exit_status_known ? "" : "(unknown) ", info.exit_status);
    // A known exit status means that the client ended on its own terms, even with jobs still
    // active. Stopping keeps connections cut by the daemon's own end from being recorded as lost
    // jobs.
    if (!info.exit_status_known && !Stopping)
        end_lost_jobs(jobs);
}

// Takes over e and frees it. The reply carries its own copy, which is released through the reply's
// filter once it has been sent.
void reply_error(SVCXPRT *xprt, errinfo *e)
{
    ssnchnl_start_reply reply{};
    reply.status = SSNCHNL_START_ERROR;
    if (e)
        err_dup2(e, &reply.u.err);
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    err_free(e);
}

// Turns an RPC connection into a session: check what is asked for, reserve the connection with a
// registered entry, answer OK, convert it, then hand it to a thread. Until the OK is sent, a
// failure is answered with an error.
void proc_session(svc_req *request, SVCXPRT *xprt)
{
    ssnchnl_start_req *req = nullptr;
    if (!svc_getargs(xprt, xdr_ssnchnl_start_req_p, &req)) {
        // Freed after a failed decode too, since part of the request may have been allocated by
        // then.
        svc_freeargs(xprt, xdr_ssnchnl_start_req_p, &req);
        __qjmo_svcerr_decode(xprt);
        return;
    }
    // The comparison is kept as a flag because the next call frees the request.
    const bool job = req && req->first == QVRSIMD_JOBD_SEL_FIRST &&
                     req->second == QVRSIMD_JOBD_SEL_SECOND && req->third == QVRSIMD_JOBD_SEL_THIRD;
    svc_freeargs(xprt, xdr_ssnchnl_start_req_p, &req);
    if (!job) {
        reply_error(xprt, err_setstr(1, EINVAL, "The job daemon offers no such session"));
        return;
    }
    // Set further down by an earlier request on this connection. A second start request is refused
    // and leaves the entry of the first in place.
    if (xprt->xp_ssn_entry) {
        reply_error(xprt, err_setstr(1, EBUSY, "The connection is already becoming a session"));
        return;
    }
    ssnchnl *entry = ssncommon_init_ssn();
    if (!entry) {
        reply_error(xprt, err_set(1, ENOMEM));
        return;
    }
    entry->ops = &Entry_ops;
    entry->fds[0] = xprt->xp_sock;
    if (!ssncommon_register(entry)) {
        // Saved first, because entry_destroy may change errno. A failure that left it at 0 is
        // reported as EINVAL.
        int e = errno;
        entry_destroy(entry);
        reply_error(xprt, err_set(1, e ? e : EINVAL));
        return;
    }
    xprt->xp_ssn_entry = entry;

    ssnchnl_start_reply reply{};
    reply.status = SSNCHNL_START_OK;
    // The OK has to go out while the connection still speaks RPC. If it cannot be sent, the
    // transport's pointer is cleared before the entry is freed, so that it does not point to
    // released memory.
    if (!__qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply)) {
        xprt->xp_ssn_entry = nullptr;
        entry_destroy(entry);
        return;
    }
    // The client has already been told OK, so a failure from here on can only be logged.
    ssnchnl *s = create_msgssn_svc_req(request);
    if (!s) {
        std::fprintf(stderr, "qvrsimd jobd: cannot turn the connection into a session: %s\n",
                     std::strerror(errno));
        return;
    }
    // The session leaves this worker's registry for a thread of its own.
    ssn_unregister(s);
    runners &rs = Runners();
    // Held until the thread member is assigned. A session that ends at once waits for this lock to
    // set done, so reap_locked cannot see a finished runner whose thread is not yet stored.
    std::lock_guard<std::mutex> lock(rs.mx);
    // Finished threads are joined here, at each new session, which keeps the list from growing
    // with sessions long gone.
    rs.reap_locked();
    try {
        auto r = std::make_unique<runner>();
        r->fd = s->fds[0];
        runner *self = r.get();
        rs.list.push_back(std::move(r));
        self->thread = std::thread(serve, s, self);
    } catch (...) {
        // If starting the thread failed, the last runner has no thread and is removed. If the
        // failure came before the push, the last one belongs to an earlier session with a joinable
        // thread and stays.
        if (!rs.list.empty() && !rs.list.back()->thread.joinable())
            rs.list.pop_back();
        // serve did not run, so its cleanup did not either and the session is destroyed here.
        s->ops->ssndestroy(s);
    }
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    switch (request->rq_proc) {
    // Procedure 0 does nothing and answers empty, by RPC custom a test that the service is there.
    case 0:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        break;
    case QVRSIMD_JOBD_PROC_SESSION:
        proc_session(request, xprt);
        break;
    default:
        __qjmo_svcerr_noproc(xprt);
        break;
    }
}

}  // namespace

bool qvrsimd_jobd_start(qvrsimd_ctx &ctx)
{
    // Set before the service is registered, because the session threads read it without a lock.
    Statedir = ctx.statedir;
    if (!qvrsimd_authsvc_server_cred(QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS))
        return false;
    return qvrsimd_register(ctx, QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, dispatch);
}

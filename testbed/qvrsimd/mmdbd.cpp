// The stand-in media database daemon (see mmdbd.h).
#include "testbed/qvrsimd/mmdbd.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/indexd_file.h"

namespace {

// The helpers that read or change the store take no lock of their own. dispatch and the
// qvrsimd_mmdbd_ functions take it before they call in, and since std::mutex is not recursive, a
// helper that locked it again would hang the daemon.
std::mutex Lock;  // guards everything below
std::string Statedir;
// The rules file as last read. rules_for compares the file with it to notice an edit.
std::string Rules_text;
// Calls already charged to each counted rule, keyed by the rule's index in what parse_rules
// returns. The indexes mean something only for the text in Rules_text, so both change together.
std::map<size_t, long> Used;
// The number put into the next id the daemon makes. Save sets and volumes draw on the same
// counter, and it is advanced under Lock, so two ids made in a run do not share a number.
uint32_t Next_private = 0x70000000;

// The bound is 67108864 bytes. encoded answers an empty string above it, which also keeps the
// length within the int that the XDR memory stream takes.
constexpr uint64_t kMaxRecordBytes = 1u << 26;
// The page size of a range query whose mr_count is 0; a page rule can still lower it.
constexpr uint64_t kDefaultPage = 8192;

// ---- rules ----------------------------------------------------------------

struct rule {
    // SSERROR, TIMEALIAS and PAGE name no procedure and hold for as long as the file has them. The
    // others are matched against the called procedure, and of those UNAVAIL and PROGVERS have no
    // count either.
    enum kind_t {
        UNAVAIL,
        PROGVERS,
        ERROR,
        STATUS,
        DELAY,
        DROP,
        SSERROR,
        TIMEALIAS,
        PASS,
        PAGE
    } kind;
    unsigned long proc = 0;
    int32_t code = 0;
    // How many calls the rule applies to. Kinds that take no count leave it 0, which passes the
    // check for negative counts at the end of parse_rules.
    long count = 0;
    long ms = 0;
    uint32_t id = 0;
    // The two times of a TIMEALIAS. A PAGE rule keeps its size in to and leaves from at 0.
    int64_t from = 0, to = 0;
    std::string text;  // ERROR: the error's text, when the rule gives one
};

// Reads one rule a line, a keyword and then its operands. A line with an unknown keyword or an
// operand that does not parse is left out without a message, so a rule's index counts accepted
// rules and not lines of the file.
std::vector<rule> parse_rules(const std::string &text)
{
    std::vector<rule> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and the whole line stays. The cut comes before the
        // parsing, so an error rule's text cannot contain a '#'.
        line = line.substr(0, line.find('#'));
        std::istringstream w(line);
        std::string key;
        rule r{};
        if (!(w >> key))
            continue;
        bool ok = false;
        if (key == "unavail")
            r.kind = rule::UNAVAIL, ok = static_cast<bool>(w >> r.proc);
        else if (key == "progvers")
            r.kind = rule::PROGVERS, ok = static_cast<bool>(w >> r.proc);
        else if (key == "error") {
            // ok is settled before the text is read, so the text may be missing. "error 4 82005 2
            // Not here" gives procedure 4, code 82005, count 2 and the text "Not here"; without
            // the last words the text stays empty and refusal_text supplies one.
            r.kind = rule::ERROR, ok = static_cast<bool>(w >> r.proc >> r.code >> r.count);
            std::getline(w >> std::ws, r.text);
        } else if (key == "status")
            r.kind = rule::STATUS, ok = static_cast<bool>(w >> r.proc >> r.code >> r.count);
        else if (key == "delay")
            r.kind = rule::DELAY, ok = static_cast<bool>(w >> r.proc >> r.ms >> r.count);
        else if (key == "drop")
            r.kind = rule::DROP, ok = static_cast<bool>(w >> r.proc >> r.count);
        else if (key == "pass")
            r.kind = rule::PASS, ok = static_cast<bool>(w >> r.proc >> r.count);
        else if (key == "sserror")
            r.kind = rule::SSERROR, ok = static_cast<bool>(w >> r.id >> r.code);
        else if (key == "timealias")
            r.kind = rule::TIMEALIAS, ok = static_cast<bool>(w >> r.from >> r.to);
        else if (key == "page")
            r.kind = rule::PAGE, ok = static_cast<bool>(w >> r.to) && r.to > 0;
        if (ok && r.count >= 0)
            out.push_back(r);
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so a missing rules file means no rules.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the rules decide for one call. rules_for works it out once and dispatch carries the copy
// through the whole call, so an edit of the rules during a delay does not change a call already
// under way.
struct call_rules {
    bool unavail = false, progvers = false, drop = false;
    long delay_ms = 0;
    int32_t error = 0;  // ERROR: the code
    std::string error_text;
    int32_t status = 0;  // STATUS: the status word
    // Error codes by the private number of a save-set id, which is what an sserror rule names.
    std::map<uint32_t, int32_t> sserrors;
};

const char *refusal_text(const call_rules &c)
{
    return c.error_text.empty() ? "The media database refuses the call." : c.error_text.c_str();
}

// Charges one call to rule i and tells whether the rule still applied. With a count of 2 the first
// two calls raise Used from 0 to 2 and get true, the third gets false; a count of 0 applies to no
// call. It has a side effect, so callers ask it last in their conditions.
bool counted(const rule &r, size_t i)
{
    if (Used[i] >= r.count)
        return false;
    ++Used[i];
    return true;
}

// Reads the file at every call, so an edit takes effect with the next call and needs no restart.
// Calling this charges counted rules, so it must run once per call.
call_rules rules_for(unsigned long proc)
{
    const std::string text = read_text(Statedir + "/" + QVRSIMD_MMDBD_CONF);
    // The whole text is compared. Even an edit of a comment makes it differ and starts every count
    // again from 0.
    if (text != Rules_text) {
        Rules_text = text;
        Used.clear();
    }
    call_rules c;
    const std::vector<rule> rules = parse_rules(text);
    // A pass rule with calls left hides the rules for the same procedure that stand after it, and
    // leaves their counts alone. With "pass 7 2" and then "error 7 82005 1", the first two calls
    // of 7 are served, the third gets the error and the fourth is served again.
    bool passed = false;
    for (size_t i = 0; i < rules.size(); ++i) {
        const rule &r = rules[i];
        if (r.kind == rule::SSERROR) {
            c.sserrors[r.id] = r.code;
            continue;
        }
        if (r.kind == rule::TIMEALIAS || r.kind == rule::PAGE)
            continue;
        if (r.proc != proc || passed)
            continue;
        switch (r.kind) {
        case rule::UNAVAIL:
            c.unavail = true;
            break;
        case rule::PROGVERS:
            c.progvers = true;
            break;
        case rule::ERROR:
            // The first error or status rule that still applies wins. The tests before counted
            // keep a later one from being charged for a call it does not decide, so two error
            // rules with count 1 are used up by two calls, one after the other.
            if (!c.error && !c.status && counted(r, i)) {
                c.error = r.code;
                c.error_text = r.text;
            }
            break;
        case rule::STATUS:
            if (!c.error && !c.status && counted(r, i))
                c.status = r.code;
            break;
        case rule::DELAY:
            // A delay goes together with an error, a status or a drop: dispatch waits first and
            // then gives the answer the other rules chose.
            if (!c.delay_ms && counted(r, i))
                c.delay_ms = r.ms;
            break;
        case rule::DROP:
            if (!c.drop && counted(r, i))
                c.drop = true;
            break;
        case rule::PASS:
            passed = counted(r, i);
            break;
        case rule::SSERROR:
            break;
        case rule::TIMEALIAS:
        case rule::PAGE:
            break;
        }
    }
    return c;
}

// A delayed answer waits its time, or less once the caller has hung up: a
// caller that gave up holds no worker (nor the stop) for the rest of it.
void delay_answer(const SVCXPRT *xprt, long ms)
{
    // The deadline is fixed on the steady clock, so a change of the system time neither stretches
    // nor cuts the delay.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return;
        // Poll is asked only about the caller closing its side. Request data that is waiting to be
        // read does not end the delay; an error or hang-up on the socket does, since poll reports
        // those unasked.
        pollfd p{xprt->xp_sock, POLLRDHUP, 0};
        // Waits in slices of at most 50 ms and then looks at the deadline again: a delay of 120 ms
        // takes slices of about 50, 50 and 20. A poll that times out or fails goes round once
        // more, so the deadline still ends the loop.
        if (poll(&p, 1, static_cast<int>(std::min<long>(left, 50))) > 0)
            return;
    }
}

// The file is opened for each line and closed again before the return, so a reader finds the line
// as soon as this is done. Callers hold Lock, which keeps the lines of different connections whole
// and in order.
void log_line(const std::string &line)
{
    std::ofstream(Statedir + "/" + QVRSIMD_MMDBD_LOG, std::ios::app) << line << "\n";
}

// ---- records --------------------------------------------------------------

template <typename T>
std::string encoded(bool_t (*proc)(XDR *, T *), T *obj)
{
    // The record is measured first and then encoded into a buffer of exactly that size. A failure
    // at either step gives an empty string; fill takes that as its sign that the record cannot be
    // stored.
    const uint64_t n = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(proc), obj);
    if (n == 0 || n > kMaxRecordBytes)
        return {};
    std::string out(n, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(n), XDR_ENCODE);
    const bool ok = proc(&x, obj);
    XDR_DESTROY(&x);
    return ok ? out : std::string();
}

// Releases what decoded returned: first the memory the XDR routine hung below the record, then the
// record itself. Null is accepted, so callers can pass on a failed decode. A record built on the
// stack from borrowed strings must not come here.
template <typename T>
void free_rec(bool_t (*proc)(XDR *, T *), T *r)
{
    if (r) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), r);
        std::free(r);
    }
}

// Turns stored bytes back into a record that the caller owns and must give to free_rec. Null means
// that memory ran out or the bytes did not decode.
template <typename T>
T *decoded(bool_t (*proc)(XDR *, T *), const std::string &bytes)
{
    // The memory has to be zero: an XDR decoder allocates where it finds a null pointer and would
    // write through a stray one.
    auto *r = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (!r)
        return nullptr;
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    // Success also needs the decoder to have used up the bytes. A record with something left over
    // counts as unreadable, since it was not written for this type.
    const bool ok = proc(&x, r) && XDR_GETPOS(&x) == bytes.size();
    XDR_DESTROY(&x);
    if (!ok) {
        // A decode that stops half way may already have allocated parts of the record, so it is
        // released like a full one.
        free_rec(proc, r);
        return nullptr;
    }
    return r;
}

// The map key is the id's own memory. Two ids are the same key only when they agree byte for byte,
// and the maps run in the order of those bytes.
std::string key_of(const qjui_t &id)
{
    return std::string(reinterpret_cast<const char *>(&id), sizeof id);
}

// One stored save set: its bytes and the fields the queries read.
struct ssrec {
    // The XDR form of the whole record, which replies decode and ss.db holds. The fields below are
    // copies taken from it by fill for quick comparison, so a change must go through fill and not
    // be made to a field alone.
    std::string bytes;
    qjui_t id{};
    int64_t time = 0;
    // The record's version. An update or a single delete must bring the number stored here, and a
    // change by a client stores the next one.
    uint32_t stamp = 0;
    std::string host, name;
    qjui_t clientid{};
    // The save set that this one names in ss_contid; fetch_prev searches by it.
    qjui_t contid{};
    uint32_t flags = 0;
};
std::map<std::string, ssrec> SS;         // by id bytes
std::map<std::string, std::string> VOL;  // by id bytes: vol_t bytes
std::map<std::string, std::string> CLI;  // by lower-case name: client_id_map bytes

// Takes a record into r: encodes it and copies the fields the queries read. Nothing in r points
// into ss afterwards, so ss may be a stack record with borrowed strings or be freed at once. False
// means the encoding failed and r must not be stored as new.
bool fill(ssrec &r, ss_t *ss)
{
    r.bytes = encoded(xdr_ss_t, ss);
    r.id = ss->ss_ssid;
    r.time = ss->ss_time;
    r.stamp = ss->ss_stamp;
    r.host = ss->ss_host ? ss->ss_host : "";
    r.name = ss->ss_name ? ss->ss_name : "";
    r.clientid = ss->ss_clientid;
    r.contid = ss->ss_contid;
    r.flags = ss->ss_flags;
    return !r.bytes.empty();
}

// The stored save set an id names: the same 20 bytes, or for a short id
// (type 1, a number a user typed) the save set with that private value, as
// the server compares ids.
std::map<std::string, ssrec>::iterator find_ss(const qjui_t &id)
{
    auto it = SS.find(key_of(id));
    // An id of another type has to match byte for byte. For a short one the scan below answers the
    // first match in key order, and leaves the iterator at the end when there is none.
    if (it != SS.end() || qjui_get_idtype(&id) != 1)
        return it;
    for (it = SS.begin(); it != SS.end(); ++it)
        if (qjui_cmp(&it->second.id, &id) == 0)
            return it;
    return it;
}

std::string file_of(const char *what)
{
    return Statedir + "/" + QVRSIMD_MMDBD_DIR + "/" + what;
}

// Rewrites a whole database file from its records. The text goes to a ".new" file that is renamed
// over the old one only after a full write, so a program stopped in between leaves the earlier
// file under its name. The mkdir fails harmlessly when the directory is there.
bool save_frames(const char *what, const std::vector<const std::string *> &frames)
{
    mkdir((Statedir + "/" + QVRSIMD_MMDBD_DIR).c_str(), 0700);
    std::string text;
    for (const std::string *f : frames)
        qvrsimd_indexd_frame(*f, text);
    const std::string path = file_of(what), tmp = path + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure too; the rename is then skipped and the file of the last
    // good save stays.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// Writes the save sets as they are in memory now. Procedures that change many records call this
// once after the last one, because each call writes the full file.
void save_ss()
{
    std::vector<const std::string *> f;
    for (auto &[k, r] : SS)
        f.push_back(&r.bytes);
    save_frames("ss.db", f);
}

void save_map(const char *what, const std::map<std::string, std::string> &m)
{
    std::vector<const std::string *> f;
    for (auto &[k, b] : m)
        f.push_back(&b);
    save_frames(what, f);
}

// Keys of the client map and comparisons of host names ignore case through this. Null becomes the
// empty string. The cast to unsigned char is needed because tolower is undefined for negative
// values.
std::string lower(const char *s)
{
    std::string out = s ? s : "";
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Rebuilds the maps from the files of an earlier run. The files hold no keys, so each record is
// decoded to get its id or client name, and one that does not decode is left out. The caller holds
// Lock.
void load()
{
    std::vector<std::string> frames;
    if (qvrsimd_indexd_unframe(read_text(file_of("ss.db")), frames))
        for (const std::string &b : frames)
            if (ss_t *ss = decoded(xdr_ss_t, b)) {
                ssrec r;
                if (fill(r, ss))
                    SS[key_of(r.id)] = r;
                free_rec(xdr_ss_t, ss);
            }
    if (qvrsimd_indexd_unframe(read_text(file_of("vol.db")), frames))
        for (const std::string &b : frames)
            if (vol_t *v = decoded(xdr_vol_t, b)) {
                VOL[key_of(v->v_volid)] = b;
                free_rec(xdr_vol_t, v);
            }
    if (qvrsimd_indexd_unframe(read_text(file_of("clients.db")), frames))
        for (const std::string &b : frames)
            if (client_id_map *m = decoded(xdr_client_id_map, b)) {
                CLI[lower(m->client_name)] = b;
                free_rec(xdr_client_id_map, m);
            }
}

// ---- replies --------------------------------------------------------------

// Decoded records linked into a list for one reply; released after it.
template <typename T, typename Node>
struct reply_list {
    // Serves to decode the records and again to free them, so the list needs to know no more about
    // its type.
    bool_t (*proc)(XDR *, T *);
    // The records are owned by the list and released by its destructor. The list must therefore
    // live until the reply has been sent.
    std::vector<T *> recs;
    std::vector<Node> nodes;
    explicit reply_list(bool_t (*p)(XDR *, T *)) : proc(p) {}
    // A copy would free the same records a second time.
    reply_list(const reply_list &) = delete;
    reply_list &operator=(const reply_list &) = delete;
    ~reply_list()
    {
        for (T *r : recs)
            free_rec(proc, r);
    }
    void add(const std::string &bytes)
    {
        // A stored record that does not decode is left out of the reply and the others still go
        // out.
        if (T *r = decoded(proc, bytes))
            recs.push_back(r);
    }
    // Chains the records in the order they were added and returns the head, or null for an empty
    // list. The field is passed as a member pointer because ss_lst and vol_lst name theirs
    // differently.
    Node *link(T *Node::*field)
    {
        // The nodes get their final number before an address is taken. Growing the vector later
        // could move them and leave the next pointers dangling.
        nodes.assign(recs.size(), Node{});
        for (size_t i = 0; i < recs.size(); ++i) {
            nodes[i].*field = recs[i];
            nodes[i].next = i + 1 < recs.size() ? &nodes[i + 1] : nullptr;
        }
        return nodes.empty() ? nullptr : &nodes[0];
    }
};

// Ties the XDR routine and the result to one type at compile time, before the cast to xdrproc_t
// takes that check away.
template <typename R>
void reply(SVCXPRT *xprt, bool_t (*proc)(XDR *, R *), R *res)
{
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(proc), res);
}

errinfo *make_error(int32_t code, const char *text)
{
    return msg_create(0, code, "%s", ARGDESC_STRING, text);
}

// A status-headed failure: the same bytes for every result.
struct failure {
    int32_t status;
    errinfo *err;
};
// A failed result starts with its status and the error follows, so this one encoder can answer for
// the procedures with a status-headed result, without a case for each type.
bool_t xdr_failure(XDR *xdrs, failure *f)
{
    return __qjmo_xdr_int(xdrs, &f->status) && xdr_errinfo(xdrs, f->err);
}

void fail(SVCXPRT *xprt, int32_t status, int32_t code, const char *text)
{
    errinfo *e = make_error(code, text);
    failure f{status, e};
    reply(xprt, xdr_failure, &f);
    err_free(e);
}

// Answers the procedures whose result is a bare error record. Code 0 means success and sends a
// zeroed record from the stack; only one made by make_error may go to err_free, hence the second
// test of code.
void error_reply(SVCXPRT *xprt, int32_t code, const char *text)
{
    errinfo none{};
    errinfo *e = code ? make_error(code, text) : &none;
    reply(xprt, xdr_errinfo, e);
    if (code)
        err_free(e);
}

// Sends the records in the order given, each decoded afresh from its stored bytes. Finding nothing
// is still MMDB_OK, with a null list.
void ss_reply(SVCXPRT *xprt, const std::vector<const ssrec *> &found)
{
    reply_list<ss_t, ss_lst> l(xdr_ss_t);
    for (const ssrec *r : found)
        l.add(r->bytes);
    ss_rslt res{};
    res.status = MMDB_OK;
    res.list = l.link(&ss_lst::ss);
    reply(xprt, xdr_ss_rslt, &res);
}

uint32_t short_id(const qjui_t &id)
{
    return qjui_get_private(&id);
}

// Orders by save time and then by id. The id settles equal times, which gives a range query a
// fixed order to continue from when a page ends between two save sets of the same second.
bool before(const ssrec *a, const ssrec *b)
{
    if (a->time != b->time)
        return a->time < b->time;
    return qjui_cmp(&a->id, &b->id) < 0;
}

// ---- save-set procedures --------------------------------------------------

int32_t ss_fault(const call_rules &c, const qjui_t &id)
{
    // The rule is matched by the private number alone, so it hits each id that carries that
    // number, whatever its other bytes.
    auto it = c.sserrors.find(short_id(id));
    return it == c.sserrors.end() ? 0 : it->second;
}

// Stores ss (an update); 0 or the failure code.
int32_t store_ss(ss_t *ss, const call_rules &c)
{
    // Changes the map only; the caller writes the file with save_ss. An sserror rule is looked at
    // first, so it refuses the update whatever the stamps say.
    if (int32_t f = ss_fault(c, ss->ss_ssid))
        return f;
    auto it = SS.find(key_of(ss->ss_ssid));
    // A stored record is replaced only by an update that brings the stamp it was read with. If the
    // stored stamp is 3, an update with 3 is stored as 4, and a second client that also read 3 is
    // refused as stale. A save set not yet stored is accepted with whatever stamp it has.
    if (it != SS.end() && it->second.stamp != ss->ss_stamp)
        return QVRSIMD_MMDBD_STALE_CODE;
    // The new stamp is put into the caller's record just for the encoding and taken out again, so
    // the decoded arguments end up as they came.
    const uint32_t sent = ss->ss_stamp;
    ss->ss_stamp = it == SS.end() ? 1 : it->second.stamp + 1;
    ssrec r;
    const bool ok = fill(r, ss);
    ss->ss_stamp = sent;
    if (!ok)
        return 55000;
    SS[key_of(r.id)] = r;
    return 0;
}

// Removes the record from the map and leaves the file to the caller. The list procedure passes
// check_stamp false because its entries bring no stamp. The look-up goes through find_ss, so a
// short id deletes as well.
int32_t delete_ss_rec(const qjui_t &id, uint32_t stamp, bool check_stamp, const call_rules &c)
{
    if (int32_t f = ss_fault(c, id))
        return f;
    auto it = find_ss(id);
    if (it == SS.end())
        return QVRSIMD_MMDBD_NOTFOUND_CODE;
    if (check_stamp && it->second.stamp != stamp)
        return QVRSIMD_MMDBD_STALE_CODE;
    SS.erase(it);
    return 0;
}

void push_err(std::vector<ss_err_lst> &errs, std::vector<errinfo *> &owned, const qjui_t &id,
              int32_t code)
{
    // A reply may carry more errors than the thread's ring of records holds:
    // each gets a copy of its own.
    errinfo *ring = make_error(code, "The media database refuses the save set.");
    auto *e = static_cast<errinfo *>(std::calloc(1, sizeof(errinfo)));
    err_dup2(ring, e);
    err_free(ring);
    owned.push_back(e);
    ss_err_lst n{};
    n.ssid = id;
    // This copies the struct but not what it points to: the reply entry shares its strings with
    // the record in owned. The owned records must stay until ssid_reply has returned, and the
    // callers free them after that.
    n.err = *e;
    errs.push_back(n);
}

void ssid_reply(SVCXPRT *xprt, std::vector<ss_err_lst> &errs)
{
    // The entries are linked only here, because each push_back before this could have moved the
    // vector and broken a link made earlier.
    for (size_t i = 0; i < errs.size(); ++i)
        errs[i].next = i + 1 < errs.size() ? &errs[i + 1] : nullptr;
    ssid_rslt res{};
    res.status = MMDB_OK;
    res.errs = errs.empty() ? nullptr : &errs[0];
    reply(xprt, xdr_ssid_rslt, &res);
}

// Returns the save sets that keep accepts, oldest first. The pointers lead into SS itself, so they
// hold only while the caller keeps Lock and erases none of them.
std::vector<const ssrec *> sorted_ss(const std::function<bool(const ssrec &)> &keep)
{
    std::vector<const ssrec *> out;
    for (auto &[k, r] : SS)
        if (keep(r))
            out.push_back(&r);
    std::sort(out.begin(), out.end(), before);
    return out;
}

// Answers in the order of the ids asked. An unknown id is left out without an error, and an id
// asked twice is answered twice.
void fetch_ids(SVCXPRT *xprt, MMDB_FETCHSS_ID6_args *a)
{
    std::vector<const ssrec *> found;
    for (uint32_t i = 0; i < a->ssids.ssids_t_len; ++i) {
        auto it = find_ss(a->ssids.ssids_t_val[i]);
        if (it != SS.end())
            found.push_back(&it->second);
    }
    ss_reply(xprt, found);
}

bool same_host(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Whether each queried attribute (only those named from '*' when star_only)
// has its first value among the values of that attribute in have.
bool holds(const attr *have, const attr *query, bool star_only)
{
    for (const attr *q = query; q; q = q->next) {
        // Other plain names are selections of the query, not attributes to hold; the
        // annotation is a save set's own.
        if (star_only && q->name[0] != '*' && std::strcmp(q->name, "annotation") != 0)
            continue;
        const attr *h = attrlist_find(have, q->name);
        bool found = false;
        // Only the first value of a queried attribute is compared; it may match whichever value
        // the record has. A queried attribute without a value matches nothing.
        for (const val *x = h ? h->values : nullptr; x && !found; x = x->next)
            found = q->values && std::strcmp(x->text, q->values->text) == 0;
        if (!found)
            return false;
    }
    return true;
}

bool ss_holds(const ssrec &r, const attr *query)
{
    // Without a query the answer is known, which saves decoding the record.
    if (!query)
        return true;
    ss_t *ss = decoded(xdr_ss_t, r.bytes);
    const bool ok = ss && holds(ss->ss_al, query, true);
    free_rec(xdr_ss_t, ss);
    return ok;
}

// Empty or missing conditions accept everything. The time is an exclusive upper bound, and 0 sets
// none: with save sets at 10, 20 and 30, time 30 and num 1 answer the one at 20.
void fetch_name(SVCXPRT *xprt, MMDB_FETCHSS_NAME6_args *a)
{
    auto found = sorted_ss([&](const ssrec &r) {
        return (!a->client || !*a->client || same_host(r.host, a->client)) &&
               (!a->ssname || !*a->ssname || r.name == a->ssname) &&
               (a->time == 0 || r.time < a->time) && ss_holds(r, a->query);
    });
    // The order is turned to newest first before the cut, so that the limit drops the oldest ones.
    std::reverse(found.begin(), found.end());
    if (a->num > 0 && found.size() > static_cast<size_t>(a->num))
        found.resize(static_cast<size_t>(a->num));
    ss_reply(xprt, found);
}

// The time a timealias rule answers for t (t itself when none).
int64_t aliased(int64_t t)
{
    // The first rule for the time decides, and its result is not looked up again. With "timealias
    // 100 200" a query for 100 finds the save sets at 200, and one for 200 still finds the same.
    for (const rule &r : parse_rules(read_text(Statedir + "/" + QVRSIMD_MMDBD_CONF)))
        if (r.kind == rule::TIMEALIAS && r.from == t)
            return r.to;
    return t;
}

// The save-time look-ups answered, and their waiters.
std::mutex Lookups_lock;
// The count has a lock of its own, so that a waiter does not hold Lock, which the look-up it waits
// for needs. fetch_times takes this lock while its caller holds Lock; taking the two the other way
// round could deadlock.
std::condition_variable Lookups_grew;
uint64_t Lookups = 0;

void fetch_times(SVCXPRT *xprt, const char *client, const times64_t &times)
{
    std::vector<const ssrec *> found;
    // The answer follows the times in the order asked, and save sets that share a time come in id
    // order. A null or empty client accepts every host.
    for (uint32_t i = 0; i < times.times64_t_len; ++i)
        for (const ssrec *r : sorted_ss([&, t = aliased(times.times64_t_val[i])](const ssrec &r) {
                 return r.time == t && (!client || !*client || same_host(r.host, client));
             }))
            found.push_back(r);
    ss_reply(xprt, found);
    // The look-up is counted after its reply has been handed to the connection, so a waiter that
    // wakes does not run ahead of the answer.
    std::lock_guard<std::mutex> g(Lookups_lock);
    ++Lookups;
    Lookups_grew.notify_all();
}

void fetch_prev(SVCXPRT *xprt, MMDB_FETCHSS_PREV6_args *a)
{
    std::vector<const ssrec *> found;
    if (a->ssid && !qjui_is_zeroid(a->ssid)) {
        // Finds the save sets whose ss_contid is the given id, byte for byte, and answers the
        // earliest one. A missing or zero id gives an empty list.
        auto next = sorted_ss(
            [&](const ssrec &r) { return std::memcmp(&r.contid, a->ssid, sizeof r.contid) == 0; });
        if (!next.empty())
            found.push_back(next.front());
    }
    ss_reply(xprt, found);
}

// First value of a record's attribute ("" when none).
std::string ss_value(const ssrec &r, const char *name)
{
    // Decodes the whole record for a single attribute. The text is copied before the record is
    // released.
    ss_t *ss = decoded(xdr_ss_t, r.bytes);
    const attr *a = ss ? attrlist_find(ss->ss_al, name) : nullptr;
    std::string v = a && a->values ? a->values->text : "";
    free_rec(xdr_ss_t, ss);
    return v;
}

void fetch_range(SVCXPRT *xprt, MMDB_FETCHSS_RANGE6_args *a)
{
    // A missing range or cursor becomes zeros, which mean no lower bound, no upper bound, the
    // default page size and a start without a cursor.
    const mmdb_range rg = a->range ? *a->range : mmdb_range{};
    const qjui_t after = a->after ? *a->after : qjui_t{};
    const bool cursor = !qjui_is_zeroid(&after);
    // Snapshot selections: the range picks cover save sets and the answer
    // is their snapshot or conventional members (by "*coverid").
    const bool want_snaps = attrlist_find(a->query, "fetch snapshots only") != nullptr;
    const bool want_copies = attrlist_find(a->query, "fetch backup copies only") != nullptr;
    std::set<std::string> covers;
    if (want_snaps || want_copies)
        for (const ssrec *c : sorted_ss([&](const ssrec &r) {
                 return !ss_value(r, "*coverset").empty() && r.time >= rg.mr_low &&
                        (rg.mr_high == 0 || r.time <= rg.mr_high);
             })) {
            char b[64];
            // An id has a short and a long text form, and "*coverid" may hold either, so both are
            // entered.
            covers.insert(qjui_to_string(&c->id, b, 0));
            covers.insert(qjui_to_string(&c->id, b, 1));
        }
    auto all = sorted_ss([&](const ssrec &r) {
        if (a->client && *a->client && !same_host(r.host, a->client))
            return false;
        if (a->ssname && *a->ssname && r.name != a->ssname)
            return false;
        if (want_snaps || want_copies) {
            // A member must name one of the chosen cover sets and must not be a cover set itself.
            if (!covers.count(ss_value(r, "*coverid")) || !ss_value(r, "*coverset").empty())
                return false;
            // Snapshots are the members with a "*snapset" value and backup copies those without
            // one, so the first test refuses the wrong half. Copies are also refused when they
            // carry "*stream_metadata".
            if (want_snaps != !ss_value(r, "*snapset").empty() ||
                (want_copies && !ss_value(r, "*stream_metadata").empty()))
                return false;
            // The time range has already been applied to the cover sets. A member is returned
            // whatever its own save time, and the cursor is not applied here.
            return ss_holds(r, a->query);
        }
        if (r.time < rg.mr_low || (rg.mr_high != 0 && r.time > rg.mr_high))
            return false;
        if (!ss_holds(r, a->query))
            return false;
        // The cursor counts only at the lowest time: there, ids up to and including the last one
        // sent are skipped. Save sets at later times pass whatever their ids, since the order goes
        // by time first.
        return !(cursor && r.time == rg.mr_low && qjui_cmp(&r.id, &after) <= 0);
    });
    uint64_t want = rg.mr_count ? rg.mr_count : kDefaultPage;
    // With several page rules the smallest size wins, and a rule can shrink the page the client
    // asked for but not enlarge it.
    for (const rule &r : parse_rules(read_text(Statedir + "/" + QVRSIMD_MMDBD_CONF)))
        if (r.kind == rule::PAGE)
            want = std::min<uint64_t>(want, static_cast<uint64_t>(r.to));
    std::vector<const ssrec *> page(all.begin(),
                                    all.begin() +
                                        static_cast<long>(std::min<uint64_t>(want, all.size())));
    // 0 tells that nothing is left, 1 that the next save set has a later time, 2 that it shares
    // the last one's time. Take A and B at 100 and C at 200 with pages of one: the first answer is
    // A with 2; asked again from 100 after A, the answer is B with 1.
    int32_t cont = 0;
    if (page.size() < all.size() && !page.empty())
        cont = all[page.size()]->time == page.back()->time ? 2 : 1;
    reply_list<ss_t, ss_lst> l(xdr_ss_t);
    for (const ssrec *r : page)
        l.add(r->bytes);
    ssr_rslt res{};
    res.status = MMDB_OK;
    res.list = l.link(&ss_lst::ss);
    res.cont = cont;
    reply(xprt, xdr_ssr_rslt, &res);
}

void enum_names(SVCXPRT *xprt, MMDB_ENUMSS_NAME6_args *a)
{
    // With a client it lists that client's save-set names, without one the hosts, ignoring case.
    // Each is represented by its oldest save set, because the walk goes by ascending time and only
    // the first insert of a key succeeds.
    std::vector<const ssrec *> found;
    std::set<std::string> seen;
    for (const ssrec *r : sorted_ss([](const ssrec &) { return true; })) {
        const bool by_client = a->client && *a->client;
        if (by_client && !same_host(r->host, a->client))
            continue;
        const std::string k = by_client ? r->name : lower(r->host.c_str());
        if (seen.insert(k).second)
            found.push_back(r);
    }
    ss_reply(xprt, found);
}

void new_ss(SVCXPRT *xprt, MMDB_NEW_SS6_args *a)
{
    ss_t ss{};
    if (a->ssid && !qjui_is_zeroid(a->ssid))
        ss.ss_ssid = *a->ssid;
    else
        qjui_create(&ss.ss_ssid, 6, Next_private++);
    ss.ss_time = a->time;
    ss.ss_level = -2;
    ss.ss_stamp = 0;
    // An id that is already stored is refused, so a new save set cannot overwrite a record.
    if (SS.count(key_of(ss.ss_ssid))) {
        fail(xprt, 1, 82002, "The save set exists.");
        return;
    }
    ssrec r;
    ss.ss_stamp = 1;
    fill(r, &ss);
    SS[key_of(r.id)] = r;
    save_ss();
    // The reply is built from the entry in the map, because r is a separate copy. The address of a
    // map element stays good until that element is erased.
    ss_reply(xprt, {&SS[key_of(r.id)]});
}

// 83 and 89: a new record for the range (saved at the start, the end in
// ss_time2) with the client id and, from 89, the client name and attributes.
void new_ss_range(SVCXPRT *xprt, const qjui_t *ssid, int64_t start, int64_t end,
                  const qjui_t *clientid, char *client, attr *attrs)
{
    ss_t ss{};
    if (ssid && !qjui_is_zeroid(ssid))
        ss.ss_ssid = *ssid;
    else
        qjui_create(&ss.ss_ssid, 6, Next_private++);
    if (SS.count(key_of(ss.ss_ssid))) {
        fail(xprt, 1, 82002, "The save set exists.");
        return;
    }
    ss.ss_time = start;
    ss.ss_time2 = end;
    ss.ss_level = -2;
    ss.ss_stamp = 1;
    if (clientid)
        ss.ss_clientid = *clientid;
    // The name and the attributes still belong to the call's arguments. fill encodes them into the
    // record's own bytes, and ss is not freed here, so they are released once, with the arguments.
    ss.ss_host = client;
    ss.ss_al = attrs;
    ssrec r;
    fill(r, &ss);
    SS[key_of(r.id)] = r;
    save_ss();
    ss_reply(xprt, {&SS[key_of(r.id)]});
}

bool on_volume(const ssclone_t &c, const qjui_t &volid)
{
    // True when at least one fragment of the clone lies on the volume; its other fragments may be
    // elsewhere.
    for (uint32_t i = 0; i < c.ssc_frag.ssc_frag_len; ++i)
        if (std::memcmp(&c.ssc_frag.ssc_frag_val[i].sf_volid, &volid, sizeof volid) == 0)
            return true;
    return false;
}

// 94: the save sets with a clone on the volume whose flags hold every bit
// of `all` and none of `none`, in id order.
void flags_by_vol(SVCXPRT *xprt, MMDB_FETCHSS_FLAGS_BY_VOL_args *a)
{
    std::vector<qjui_t> ids;
    for (auto &[k, r] : SS) {
        // Without a volume id nothing is decoded and the answer is an empty list.
        ss_t *ss = a->volid ? decoded(xdr_ss_t, r.bytes) : nullptr;
        bool match = false;
        for (uint32_t i = 0; ss && i < ss->ss_clones.ss_clones_len; ++i) {
            const ssclone_t &c = ss->ss_clones.ss_clones_val[i];
            // All three conditions must hold for the same clone. With num1 3 and num2 4, flags of
            // 3 match, 7 fails because bit 4 is set and 1 fails because bit 2 is missing.
            match = match || (on_volume(c, *a->volid) && (c.ssc_flag & a->num1) == a->num1 &&
                              !(c.ssc_flag & a->num2));
        }
        if (match)
            ids.push_back(r.id);
        free_rec(xdr_ss_t, ss);
    }
    ssids_rslt res{};
    res.status = MMDB_OK;
    // The result borrows the vector's memory, so ids must stay as it is until the reply is sent.
    res.ids = {static_cast<uint32_t>(ids.size()), ids.data()};
    reply(xprt, xdr_ssids_rslt, &res);
}

// 95: the clones on the volume of each save set get the flags (action 1)
// or lose them (any other action); a new stamp for every changed record.
void clone_flags(SVCXPRT *xprt, MMDB_UPDATE_CLONE_FLAGS_args *a)
{
    // An id that is not stored is skipped, and a call without ids or without a volume changes
    // nothing. The answer is success in these cases too.
    for (uint32_t i = 0; a->ssids && a->id && i < a->ssids->ssids_t_len; ++i) {
        auto it = find_ss(a->ssids->ssids_t_val[i]);
        ss_t *ss = it == SS.end() ? nullptr : decoded(xdr_ss_t, it->second.bytes);
        bool changed = false;
        for (uint32_t j = 0; ss && j < ss->ss_clones.ss_clones_len; ++j) {
            ssclone_t &c = ss->ss_clones.ss_clones_val[j];
            if (!on_volume(c, *a->id))
                continue;
            // With flags 4, a clone at 5 stays 5 for action 1 and becomes 1 for another action.
            c.ssc_flag = a->action == 1 ? (c.ssc_flag | a->flags) : (c.ssc_flag & ~a->flags);
            changed = true;
        }
        // Records without a clone on the volume keep their stamp, so clients that hold them can
        // still update them.
        if (changed) {
            ss->ss_stamp = it->second.stamp + 1;
            fill(it->second, ss);
        }
        free_rec(xdr_ss_t, ss);
    }
    save_ss();
    error_reply(xprt, 0, nullptr);
}

void add_fragment(SVCXPRT *xprt, MMDB_ADD_FRAGMENT_args *a)
{
    auto it = a->ssid ? find_ss(*a->ssid) : SS.end();
    if (it == SS.end() || !a->frag) {
        error_reply(xprt, QVRSIMD_MMDBD_NOTFOUND_CODE,
                    "The save set is not in the media database.");
        return;
    }
    ss_t *ss = decoded(xdr_ss_t, it->second.bytes);
    if (!ss) {
        error_reply(xprt, 55000, "The save set cannot be read.");
        return;
    }
    auto &cl = ss->ss_clones;
    uint32_t at = 0;
    // Ends at the clone with this id, or at the array's length when there is none; in that case
    // the clone is added first and the fragment then goes into it.
    while (at < cl.ss_clones_len && cl.ss_clones_val[at].ssc_cloneid != a->cloneid)
        ++at;
    if (at == cl.ss_clones_len) {
        // The array belongs to the decoded record, so it is grown in place with realloc and goes
        // away with the record in free_rec. The old pointer is replaced only after success,
        // because realloc leaves the old block alive when it fails.
        auto *n = static_cast<ssclone_t *>(
            std::realloc(cl.ss_clones_val, (cl.ss_clones_len + 1) * sizeof(ssclone_t)));
        if (!n) {
            free_rec(xdr_ss_t, ss);
            error_reply(xprt, 55000, "Out of memory.");
            return;
        }
        cl.ss_clones_val = n;
        // realloc does not clear the added element. It has to be zero so that its fragment array
        // starts out null with length 0, which the next realloc builds on.
        n[at] = ssclone_t{};
        n[at].ssc_cloneid = a->cloneid;
        ++cl.ss_clones_len;
    }
    auto &fr = cl.ss_clones_val[at].ssc_frag;
    auto *f = static_cast<ssfrag_t *>(
        std::realloc(fr.ssc_frag_val, (fr.ssc_frag_len + 1) * sizeof(ssfrag_t)));
    if (f) {
        fr.ssc_frag_val = f;
        f[fr.ssc_frag_len++] = *a->frag;
    }
    ss->ss_stamp = it->second.stamp + 1;
    fill(it->second, ss);
    free_rec(xdr_ss_t, ss);
    save_ss();
    error_reply(xprt, 0, nullptr);
}

void delete_clones(SVCXPRT *xprt, MMDB_DELETE_CLONES_args *a, const call_rules &c)
{
    std::vector<ss_err_lst> errs;
    std::vector<errinfo *> owned;
    // Each entry is handled on its own: a refused one is put on the error list and the rest go on.
    // The clones are chosen by clone id; the entry's volume ids are not looked at here, only
    // counted in the log.
    for (ss_clone_del_lst *n = a->list; n; n = n->next) {
        if (int32_t f = ss_fault(c, n->ssid)) {
            push_err(errs, owned, n->ssid, f);
            continue;
        }
        auto it = find_ss(n->ssid);
        if (it == SS.end()) {
            push_err(errs, owned, n->ssid, QVRSIMD_MMDBD_NOTFOUND_CODE);
            continue;
        }
        ss_t *ss = decoded(xdr_ss_t, it->second.bytes);
        if (!ss)
            continue;
        auto &cl = ss->ss_clones;
        // k is where the next kept clone goes. With clones 1, 2 and 3 and a request to delete 2,
        // clone 1 stays, 2 is released, 3 moves to the second place and the length becomes 2.
        uint32_t k = 0;
        for (uint32_t i = 0; i < cl.ss_clones_len; ++i) {
            bool gone = false;
            for (uint32_t j = 0; j < n->cloneids.times64_t_len; ++j)
                gone = gone || cl.ss_clones_val[i].ssc_cloneid == n->cloneids.times64_t_val[j];
            if (gone)
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssclone_t), &cl.ss_clones_val[i]);
            else
                cl.ss_clones_val[k++] = cl.ss_clones_val[i];
        }
        // The places past the new length hold released clones or leftovers of moved ones. The
        // shorter length keeps the encoding and free_rec from touching them a second time.
        cl.ss_clones_len = k;
        ss->ss_stamp = it->second.stamp + 1;
        fill(it->second, ss);
        free_rec(xdr_ss_t, ss);
    }
    save_ss();
    ssid_reply(xprt, errs);
    // These records own the strings the reply entries point to, so they are released only after
    // the reply.
    for (errinfo *e : owned) {
        err_free(e);
        std::free(e);
    }
}

// ---- volumes and client ids -----------------------------------------------

void vol_reply(SVCXPRT *xprt, const std::vector<const std::string *> &found)
{
    reply_list<vol_t, vol_lst> l(xdr_vol_t);
    for (const std::string *b : found)
        l.add(*b);
    vol_rslt res{};
    res.status = MMDB_OK;
    res.list = l.link(&vol_lst::vol);
    reply(xprt, xdr_vol_rslt, &res);
}

// The volume map holds nothing but encoded records, so the stamp has to be decoded each time. A
// record that does not decode counts as stamp 0.
uint32_t stamp_of_vol(const std::string &bytes)
{
    vol_t *v = decoded(xdr_vol_t, bytes);
    const uint32_t s = v ? v->v_stamp : 0;
    free_rec(xdr_vol_t, v);
    return s;
}

void update_vol(SVCXPRT *xprt, vol_t *v)
{
    auto it = VOL.find(key_of(v->v_volid));
    const uint32_t old = it == VOL.end() ? 0 : stamp_of_vol(it->second);
    // The same rule as for save sets: a stored volume is replaced only by an update with its
    // current stamp. A volume not yet stored is taken with whatever stamp it has and starts at 1.
    if (it != VOL.end() && old != v->v_stamp) {
        error_reply(xprt, QVRSIMD_MMDBD_STALE_CODE, "The volume record is stale.");
        return;
    }
    const uint32_t sent = v->v_stamp;
    v->v_stamp = old + 1;
    VOL[key_of(v->v_volid)] = encoded(xdr_vol_t, v);
    v->v_stamp = sent;
    save_map("vol.db", VOL);
    error_reply(xprt, 0, nullptr);
}

void client_map(SVCXPRT *xprt, client_id_map *q, bool set)
{
    client_id_rslt res{};
    client_id_map *found = nullptr;
    // A set stores the map and then goes on into the look-up, so its reply shows what is now
    // stored under that name.
    if (q && set) {
        CLI[lower(q->client_name)] = encoded(xdr_client_id_map, q);
        save_map("clients.db", CLI);
    }
    // A client name decides alone; the id is searched only when the name is missing or empty.
    if (q && q->client_name && *q->client_name) {
        auto it = CLI.find(lower(q->client_name));
        if (it != CLI.end())
            found = decoded(xdr_client_id_map, it->second);
    } else if (q) {
        for (auto &[k, b] : CLI) {
            client_id_map *m = decoded(xdr_client_id_map, b);
            if (m && qjui_cmp(&m->client_id, &q->client_id) == 0) {
                // The match is kept for the reply and freed after it. The break comes before the
                // free_rec below, which releases the maps that did not match.
                found = m;
                break;
            }
            free_rec(xdr_client_id_map, m);
        }
    }
    res.status = found ? MMDB_OK : MMDB_NODATA;
    res.map = found;
    reply(xprt, xdr_client_id_rslt, &res);
    free_rec(xdr_client_id_map, found);
}

// ---- dispatch -------------------------------------------------------------

struct args_kind {
    xdrproc_t proc = nullptr;
    // The size of the procedure's argument struct. 0 marks a procedure the daemon does not know,
    // and dispatch answers it as unavailable.
    size_t size = 0;
};

template <typename A>
args_kind kind(bool_t (*proc)(XDR *, A *))
{
    return {reinterpret_cast<xdrproc_t>(proc), sizeof(A)};
}

args_kind args_of(unsigned long proc)
{
    switch (proc) {
    case MMDBPROC_NULL:
        // The null procedure has no arguments, but its size must not be 0 or dispatch would call
        // it unavailable.
        return {__qjmo_xdr_void, 1};
    case MMDBPROC_NEW_SS6:
        return kind(xdr_MMDB_NEW_SS6_args);
    case MMDBPROC_UPDATE_SS6:
        return kind(xdr_MMDB_UPDATE_SS6_args);
    case MMDBPROC_DELETE_SS6:
        return kind(xdr_MMDB_DELETE_SS6_args);
    case MMDBPROC_FETCHSS_ID6:
        return kind(xdr_MMDB_FETCHSS_ID6_args);
    case MMDBPROC_FETCHCVR_ID6:
        return kind(xdr_MMDB_FETCHCVR_ID6_args);
    case MMDBPROC_FETCHSS_NAME6:
        return kind(xdr_MMDB_FETCHSS_NAME6_args);
    case MMDBPROC_FETCHSS_TIME6:
        return kind(xdr_MMDB_FETCHSS_TIME6_args);
    case MMDBPROC_FETCHSS_PREV6:
        return kind(xdr_MMDB_FETCHSS_PREV6_args);
    case MMDBPROC_FETCHSS_RANGE6:
        return kind(xdr_MMDB_FETCHSS_RANGE6_args);
    case MMDBPROC_ENUMSS_NAME6:
        return kind(xdr_MMDB_ENUMSS_NAME6_args);
    case MMDBPROC_NEW_VOLUME6:
        return kind(xdr_MMDB_NEW_VOLUME6_args);
    case MMDBPROC_UPDATE_VOLUME6:
        return kind(xdr_MMDB_UPDATE_VOLUME6_args);
    case MMDBPROC_DELETE_VOLUME6:
        return kind(xdr_MMDB_DELETE_VOLUME6_args);
    case MMDBPROC_FETCHVOL_ID6:
        return kind(xdr_MMDB_FETCHVOL_ID6_args);
    case MMDBPROC_FETCHVOL_NAME6:
        return kind(xdr_MMDB_FETCHVOL_NAME6_args);
    case MMDBPROC_ASM_DATA6:
        return kind(xdr_MMDB_ASM_DATA6_args);
    case MMDBPROC_MANAGE6:
        return kind(xdr_MMDB_MANAGE6_args);
    case MMDBPROC_HINT:
        return kind(xdr_MMDB_HINT_args);
    case MMDBPROC_GET_CLIENT_ID_MAP:
        return kind(xdr_MMDB_GET_CLIENT_ID_MAP_args);
    case MMDBPROC_SET_CLIENT_ID_MAP:
        return kind(xdr_MMDB_SET_CLIENT_ID_MAP_args);
    case MMDBPROC_UPDATE_SS_LST6:
        return kind(xdr_MMDB_UPDATE_SS_LST6_args);
    case MMDBPROC_DELETE_SS_LST6:
        return kind(xdr_MMDB_DELETE_SS_LST6_args);
    case MMDBPROC_RES_SYNC:
        return kind(xdr_MMDB_RES_SYNC_args);
    case MMDBPROC_DELETE_CLONES:
        return kind(xdr_MMDB_DELETE_CLONES_args);
    case MMDBPROC_FETCHSS_TIME_ANY_CLIENT:
        return kind(xdr_MMDB_FETCHSS_TIME_ANY_CLIENT_args);
    case MMDBPROC_ADD_FRAGMENT:
        return kind(xdr_MMDB_ADD_FRAGMENT_args);
    case MMDBPROC_FETCH_CLONE_ATTRIBUTES:
        return kind(xdr_MMDB_FETCH_CLONE_ATTRIBUTES_args);
    case MMDBPROC_FETCHSS_HISTORY:
        return kind(xdr_MMDB_FETCHSS_HISTORY_args);
    case MMDBPROC_NEW_SS6_IN_TIME_RANGE:
        return kind(xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args);
    case MMDBPROC_NEW_SS6_IN_TIME_RANGE_V2:
        return kind(xdr_MMDB_NEW_SS6_IN_TIME_RANGE_V2_args);
    case MMDBPROC_FETCHSS_FLAGS_BY_VOL:
        return kind(xdr_MMDB_FETCHSS_FLAGS_BY_VOL_args);
    case MMDBPROC_UPDATE_CLONE_FLAGS:
        return kind(xdr_MMDB_UPDATE_CLONE_FLAGS_args);
    case MMDBPROC_INSERT_SSLIST:
        return kind(xdr_MMDB_INSERT_SSLIST_args);
    case MMDBPROC_MERGE_CONTENT:
        return kind(xdr_MMDB_MERGE_CONTENT_args);
    case MMDBPROC_BACKOUT_MERGED_VOLUMES:
        return kind(xdr_MMDB_BACKOUT_MERGED_VOLUMES_args);
    case MMDBPROC_MERGED_VOL_CLEAN:
        return kind(xdr_MMDB_MERGED_VOL_CLEAN_args);
    case MMDBPROC_GET_VOLUMES_BY_ATTRS:
        return kind(xdr_MMDB_GET_VOLUMES_BY_ATTRS_args);
    }
    return {};
}

std::string id_text(const qjui_t *id)
{
    return std::to_string(id ? short_id(*id) : 0);
}

// The log line of a call: its number, then what tells calls of that kind apart, such as how many
// ids were asked or which id is changed. The arguments must already be decoded. A range query for
// 50 save sets from time 1000 without a cursor ends in "50 1000 0".
std::string describe(unsigned long proc, void *args)
{
    const std::string p = std::to_string(proc);
    switch (proc) {
    case MMDBPROC_FETCHSS_ID6:
    case MMDBPROC_FETCHCVR_ID6:
        return p + " " +
               std::to_string(static_cast<MMDB_FETCHSS_ID6_args *>(args)->ssids.ssids_t_len);
    case MMDBPROC_FETCHSS_TIME6:
        return p + " " +
               std::to_string(static_cast<MMDB_FETCHSS_TIME6_args *>(args)->times.times64_t_len);
    case MMDBPROC_FETCHSS_TIME_ANY_CLIENT:
        return p + " " +
               std::to_string(
                   static_cast<MMDB_FETCHSS_TIME_ANY_CLIENT_args *>(args)->times.times64_t_len);
    case MMDBPROC_FETCHSS_RANGE6: {
        auto *a = static_cast<MMDB_FETCHSS_RANGE6_args *>(args);
        const mmdb_range r = a->range ? *a->range : mmdb_range{};
        return p + " " + std::to_string(r.mr_count) + " " + std::to_string(r.mr_low) + " " +
               id_text(a->after);
    }
    case MMDBPROC_UPDATE_SS6: {
        auto *a = static_cast<MMDB_UPDATE_SS6_args *>(args);
        return p + " " + id_text(a->ss ? &a->ss->ss_ssid : nullptr);
    }
    case MMDBPROC_DELETE_SS6:
        return p + " " + id_text(static_cast<MMDB_DELETE_SS6_args *>(args)->ssid);
    case MMDBPROC_UPDATE_VOLUME6: {
        auto *a = static_cast<MMDB_UPDATE_VOLUME6_args *>(args);
        return p + " " + id_text(a->vol ? &a->vol->v_volid : nullptr);
    }
    case MMDBPROC_DELETE_VOLUME6:
        return p + " " + id_text(static_cast<MMDB_DELETE_VOLUME6_args *>(args)->volid);
    case MMDBPROC_UPDATE_SS_LST6: {
        size_t n = 0;
        for (ss_lst *l = static_cast<MMDB_UPDATE_SS_LST6_args *>(args)->list; l; l = l->next)
            ++n;
        return p + " " + std::to_string(n);
    }
    case MMDBPROC_INSERT_SSLIST: {
        size_t n = 0;
        for (ss_lst *l = static_cast<MMDB_INSERT_SSLIST_args *>(args)->list; l; l = l->next)
            ++n;
        return p + " " + std::to_string(n);
    }
    case MMDBPROC_DELETE_SS_LST6: {
        size_t n = 0;
        for (ssid_lst *l = static_cast<MMDB_DELETE_SS_LST6_args *>(args)->list; l; l = l->next)
            ++n;
        return p + " " + std::to_string(n);
    }
    case MMDBPROC_DELETE_CLONES: {
        size_t n = 0, volumes = 0;
        for (ss_clone_del_lst *l = static_cast<MMDB_DELETE_CLONES_args *>(args)->list; l;
             l = l->next, ++n)
            volumes += l->volids.volids_t_len;
        return p + " " + std::to_string(n) + " " + std::to_string(volumes);
    }
    }
    return p;
}

// The procedures that serve answers with a bare error record. dispatch needs to know this to send
// a rule's error in the form the caller decodes, so a procedure added to serve with such an answer
// belongs here too.
bool error_only(unsigned long proc)
{
    switch (proc) {
    case MMDBPROC_UPDATE_SS6:
    case MMDBPROC_DELETE_SS6:
    case MMDBPROC_UPDATE_VOLUME6:
    case MMDBPROC_DELETE_VOLUME6:
    case MMDBPROC_ASM_DATA6:
    case MMDBPROC_MANAGE6:
    case MMDBPROC_HINT:
    case MMDBPROC_RES_SYNC:
    case MMDBPROC_ADD_FRAGMENT:
    case MMDBPROC_UPDATE_CLONE_FLAGS:
    case MMDBPROC_INSERT_SSLIST:
    case MMDBPROC_MERGE_CONTENT:
    case MMDBPROC_MERGED_VOL_CLEAN:
        return true;
    }
    return false;
}

// Carries out a call whose arguments are decoded and which no rule has diverted. The caller holds
// Lock until the reply is sent, which keeps the pointers into the maps good.
void serve(unsigned long proc, void *args, SVCXPRT *xprt, const call_rules &c)
{
    switch (proc) {
    case MMDBPROC_NEW_SS6:
        return new_ss(xprt, static_cast<MMDB_NEW_SS6_args *>(args));
    case MMDBPROC_UPDATE_SS6: {
        auto *a = static_cast<MMDB_UPDATE_SS6_args *>(args);
        const int32_t f = a->ss ? store_ss(a->ss, c) : 55000;
        // The file is written only after a change; a refused update leaves it untouched.
        if (!f)
            save_ss();
        return error_reply(xprt, f,
                           f == QVRSIMD_MMDBD_STALE_CODE ? "The save-set record is stale."
                                                         : "The save set cannot be updated.");
    }
    case MMDBPROC_DELETE_SS6: {
        auto *a = static_cast<MMDB_DELETE_SS6_args *>(args);
        const int32_t f = a->ssid ? delete_ss_rec(*a->ssid, a->stamp, true, c) : 55000;
        if (!f)
            save_ss();
        return error_reply(xprt, f, "The save set cannot be deleted.");
    }
    case MMDBPROC_FETCHSS_ID6:
    case MMDBPROC_FETCHCVR_ID6:
        // One handler serves both procedures, which rests on their argument structs being laid out
        // alike.
        return fetch_ids(xprt, static_cast<MMDB_FETCHSS_ID6_args *>(args));
    case MMDBPROC_FETCHSS_NAME6:
        return fetch_name(xprt, static_cast<MMDB_FETCHSS_NAME6_args *>(args));
    case MMDBPROC_FETCHSS_TIME6: {
        auto *a = static_cast<MMDB_FETCHSS_TIME6_args *>(args);
        return fetch_times(xprt, a->client, a->times);
    }
    case MMDBPROC_FETCHSS_TIME_ANY_CLIENT:
        return fetch_times(xprt, nullptr,
                           static_cast<MMDB_FETCHSS_TIME_ANY_CLIENT_args *>(args)->times);
    case MMDBPROC_FETCHSS_PREV6:
        return fetch_prev(xprt, static_cast<MMDB_FETCHSS_PREV6_args *>(args));
    case MMDBPROC_FETCHSS_RANGE6:
        return fetch_range(xprt, static_cast<MMDB_FETCHSS_RANGE6_args *>(args));
    case MMDBPROC_ENUMSS_NAME6:
        return enum_names(xprt, static_cast<MMDB_ENUMSS_NAME6_args *>(args));
    case MMDBPROC_UPDATE_SS_LST6:
    case MMDBPROC_DELETE_SS_LST6: {
        // The list is not all or nothing: what can be stored or deleted is, the refused save sets
        // are reported one by one, and the file is written once at the end.
        std::vector<ss_err_lst> errs;
        std::vector<errinfo *> owned;
        if (proc == MMDBPROC_UPDATE_SS_LST6) {
            for (ss_lst *l = static_cast<MMDB_UPDATE_SS_LST6_args *>(args)->list; l; l = l->next)
                if (l->ss)
                    if (int32_t f = store_ss(l->ss, c))
                        push_err(errs, owned, l->ss->ss_ssid, f);
        } else {
            for (ssid_lst *l = static_cast<MMDB_DELETE_SS_LST6_args *>(args)->list; l; l = l->next)
                if (int32_t f = delete_ss_rec(l->ssid, 0, false, c))
                    push_err(errs, owned, l->ssid, f);
        }
        save_ss();
        ssid_reply(xprt, errs);
        for (errinfo *e : owned) {
            err_free(e);
            std::free(e);
        }
        return;
    }
    case MMDBPROC_DELETE_CLONES:
        return delete_clones(xprt, static_cast<MMDB_DELETE_CLONES_args *>(args), c);
    case MMDBPROC_ADD_FRAGMENT:
        return add_fragment(xprt, static_cast<MMDB_ADD_FRAGMENT_args *>(args));
    case MMDBPROC_NEW_SS6_IN_TIME_RANGE: {
        auto *a = static_cast<MMDB_NEW_SS6_IN_TIME_RANGE_args *>(args);
        return new_ss_range(xprt, a->ssid, a->start, a->end, a->clientid, nullptr, nullptr);
    }
    case MMDBPROC_NEW_SS6_IN_TIME_RANGE_V2: {
        auto *a = static_cast<MMDB_NEW_SS6_IN_TIME_RANGE_V2_args *>(args);
        return new_ss_range(xprt, a->ssid, a->start, a->end, a->clientid, a->client, a->attrs);
    }
    case MMDBPROC_FETCHSS_FLAGS_BY_VOL:
        return flags_by_vol(xprt, static_cast<MMDB_FETCHSS_FLAGS_BY_VOL_args *>(args));
    case MMDBPROC_UPDATE_CLONE_FLAGS:
        return clone_flags(xprt, static_cast<MMDB_UPDATE_CLONE_FLAGS_args *>(args));
    case MMDBPROC_MERGE_CONTENT: {
        // Save sets and volumes stored as given.
        auto *a = static_cast<MMDB_MERGE_CONTENT_args *>(args);
        for (ss_lst *l = a->sss; l; l = l->next) {
            ssrec r;
            if (l->ss && fill(r, l->ss))
                SS[key_of(r.id)] = r;
        }
        for (vol_lst *l = a->vols; l; l = l->next)
            if (l->vol)
                VOL[key_of(l->vol->v_volid)] = encoded(xdr_vol_t, l->vol);
        save_ss();
        save_map("vol.db", VOL);
        return error_reply(xprt, 0, nullptr);
    }
    case MMDBPROC_BACKOUT_MERGED_VOLUMES: {
        // The volumes whose names begin with the name, and the flag.
        auto *a = static_cast<MMDB_BACKOUT_MERGED_VOLUMES_args *>(args);
        backout_rslt res{};
        res.status = MMDB_OK;
        const size_t len = a->name ? std::strlen(a->name) : 0;
        // The volumes are only counted and none is removed. Without a name the length is 0, the
        // comparison holds at once and every volume that has a name counts.
        for (auto &[k, b] : VOL) {
            vol_t *v = decoded(xdr_vol_t, b);
            res.n1 += v && v->v_name && std::strncmp(v->v_name, a->name ? a->name : "", len) == 0;
            free_rec(xdr_vol_t, v);
        }
        res.n2 = a->flag;
        return reply(xprt, xdr_backout_rslt, &res);
    }
    case MMDBPROC_MERGED_VOL_CLEAN:
        return error_reply(xprt, 0, nullptr);
    case MMDBPROC_INSERT_SSLIST: {
        // Records stored as given, whatever their stamps.
        for (ss_lst *l = static_cast<MMDB_INSERT_SSLIST_args *>(args)->list; l; l = l->next) {
            if (!l->ss)
                continue;
            ssrec r;
            if (fill(r, l->ss))
                SS[key_of(r.id)] = r;
        }
        save_ss();
        return error_reply(xprt, 0, nullptr);
    }
    case MMDBPROC_FETCH_CLONE_ATTRIBUTES: {
        auto *a = static_cast<MMDB_FETCH_CLONE_ATTRIBUTES_args *>(args);
        auto it = a->ssid ? find_ss(*a->ssid) : SS.end();
        ss_t *ss = it == SS.end() ? nullptr : decoded(xdr_ss_t, it->second.bytes);
        // The list still belongs to ss, so ss is freed after the reply. A save set that is not
        // stored answers a null list and no error.
        attr *al = ss ? ss->ss_al : nullptr;
        reply(xprt, xdr_attrlist_ref, &al);
        free_rec(xdr_ss_t, ss);
        return;
    }
    case MMDBPROC_FETCHSS_HISTORY: {
        history_rslt res{};
        res.status = MMDB_OK;
        return reply(xprt, xdr_history_rslt, &res);
    }
    case MMDBPROC_ASM_DATA6:
    case MMDBPROC_MANAGE6:
    case MMDBPROC_HINT:
    case MMDBPROC_RES_SYNC:
        return error_reply(xprt, 0, nullptr);
    case MMDBPROC_NEW_VOLUME6: {
        auto *a = static_cast<MMDB_NEW_VOLUME6_args *>(args);
        vol_t v{};
        if (a->volid && !qjui_is_zeroid(a->volid))
            v.v_volid = *a->volid;
        else
            qjui_create(&v.v_volid, 5, Next_private++);
        v.v_stamp = 1;
        VOL[key_of(v.v_volid)] = encoded(xdr_vol_t, &v);
        save_map("vol.db", VOL);
        return vol_reply(xprt, {&VOL[key_of(v.v_volid)]});
    }
    case MMDBPROC_UPDATE_VOLUME6: {
        auto *a = static_cast<MMDB_UPDATE_VOLUME6_args *>(args);
        if (!a->vol)
            return error_reply(xprt, 55000, "No volume.");
        return update_vol(xprt, a->vol);
    }
    case MMDBPROC_DELETE_VOLUME6: {
        auto *a = static_cast<MMDB_DELETE_VOLUME6_args *>(args);
        auto it = a->volid ? VOL.find(key_of(*a->volid)) : VOL.end();
        if (it == VOL.end())
            return error_reply(xprt, 82005, "The volume is not in the media database.");
        // A delete must bring the stored stamp, as an update must, so a client cannot remove a
        // volume that changed after it was read.
        if (stamp_of_vol(it->second) != a->stamp)
            return error_reply(xprt, QVRSIMD_MMDBD_STALE_CODE, "The volume record is stale.");
        VOL.erase(it);
        save_map("vol.db", VOL);
        return error_reply(xprt, 0, nullptr);
    }
    case MMDBPROC_FETCHVOL_ID6: {
        auto *a = static_cast<MMDB_FETCHVOL_ID6_args *>(args);
        auto it = a->volid ? VOL.find(key_of(*a->volid)) : VOL.end();
        std::vector<const std::string *> f;
        if (it != VOL.end())
            f.push_back(&it->second);
        return vol_reply(xprt, f);
    }
    case MMDBPROC_GET_VOLUMES_BY_ATTRS: {
        // A volume matches when each queried attribute has its first value
        // among the volume's values of that attribute.
        auto *a = static_cast<MMDB_GET_VOLUMES_BY_ATTRS_args *>(args);
        reply_list<vol_t, vol_lst> l(xdr_vol_t);
        for (auto &[k, b] : VOL) {
            vol_t *v = decoded(xdr_vol_t, b);
            if (v && holds(v->v_al, a->query, false))
                l.add(b);
            free_rec(xdr_vol_t, v);
        }
        volr_rslt res{};
        res.status = MMDB_OK;
        res.list = l.link(&vol_lst::vol);
        reply(xprt, xdr_volr_rslt, &res);
        return;
    }
    case MMDBPROC_FETCHVOL_NAME6: {
        auto *a = static_cast<MMDB_FETCHVOL_NAME6_args *>(args);
        std::vector<const std::string *> f;
        for (auto &[k, b] : VOL) {
            vol_t *v = decoded(xdr_vol_t, b);
            if (v && v->v_name && a->name && std::strcmp(v->v_name, a->name) == 0)
                f.push_back(&b);
            free_rec(xdr_vol_t, v);
        }
        return vol_reply(xprt, f);
    }
    case MMDBPROC_GET_CLIENT_ID_MAP:
        return client_map(xprt, static_cast<MMDB_GET_CLIENT_ID_MAP_args *>(args)->map, false);
    case MMDBPROC_SET_CLIENT_ID_MAP:
        return client_map(xprt, static_cast<MMDB_SET_CLIENT_ID_MAP_args *>(args)->map, true);
    }
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    // Takes a call through its steps in a fixed order: the rules, unavailable or wrong version,
    // the null procedure, the credential, the arguments, the log, the delay and at last the
    // answer. Lock is held for the short steps and let go during the delay.
    const unsigned long proc = request->rq_proc;
    const args_kind k = args_of(proc);
    call_rules r;
    {
        std::lock_guard<std::mutex> g(Lock);
        r = rules_for(proc);
    }
    if (k.size == 0 || r.unavail) {
        std::lock_guard<std::mutex> g(Lock);
        log_line(std::to_string(proc) + " unavailable");
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    if (r.progvers) {
        std::lock_guard<std::mutex> g(Lock);
        log_line(std::to_string(proc) + " version");
        __qjmo_svcerr_progvers(xprt, QVRSIMD_MMDBD_VERS, QVRSIMD_MMDBD_VERS);
        return;
    }
    // Answered before the credential is looked at, so a ping needs none. It writes no log line,
    // and of the remaining rules it heeds a delay and a drop.
    if (proc == MMDBPROC_NULL) {
        if (r.delay_ms)
            delay_answer(xprt, r.delay_ms);
        if (r.drop)
            shutdown(xprt->xp_sock, SHUT_RDWR);
        else
            __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    const int32_t flavour = request->rq_cred.oa_flavor;
    if (flavour != RPCSEC_GSS && flavour != AUTH_QJMO) {
        __qjmo_svcerr_auth(xprt, 5 /* too weak */);
        return;
    }
    // Whole units of max_align_t give memory aligned for whichever argument struct it is. The
    // division rounds up: with units of 32 bytes, a size of 40 gives 71 / 32, which is 2 units.
    std::vector<max_align_t> buf((k.size + sizeof(max_align_t) - 1) / sizeof(max_align_t));
    void *args = buf.data();
    // Null pointers tell the decoder to allocate, and let svc_freeargs pass over the parts that a
    // failed decode did not reach.
    std::memset(args, 0, k.size);
    if (!svc_getargs(xprt, k.proc, args)) {
        // A failed decode may have allocated some of the arguments, so they are released here as
        // well.
        svc_freeargs(xprt, k.proc, args);
        __qjmo_svcerr_decode(xprt);
        return;
    }
    {
        std::lock_guard<std::mutex> g(Lock);
        log_line(describe(proc, args));
    }
    // The delay runs outside the lock, so other connections are served.
    if (r.delay_ms)
        delay_answer(xprt, r.delay_ms);
    {
        // Lock is taken again after the delay, so the answer shows the store as it is now,
        // including what other connections changed meanwhile. The rules are still those found at
        // the start of the call.
        std::lock_guard<std::mutex> g(Lock);
        // A drop wins over an error and an error over a status. None of the three reaches serve,
        // so the store stays as it was.
        if (r.drop)
            shutdown(xprt->xp_sock, SHUT_RDWR);
        else if (r.error && error_only(proc))
            error_reply(xprt, r.error, refusal_text(r));
        else if (r.error)
            fail(xprt, 1, r.error, refusal_text(r));
        else if (r.status)
            fail(xprt, r.status, 82002, "The media database answers another status.");
        else
            serve(proc, args, xprt, r);
    }
    // Comes after the answer because serve works on the decoded arguments in place. A dropped call
    // passes here too.
    svc_freeargs(xprt, k.proc, args);
}

}  // namespace

bool qvrsimd_mmdbd_start(qvrsimd_ctx &ctx)
{
    // The order matters: load builds its paths from Statedir, and the program is registered last,
    // so that the first call already finds the stored records.
    Statedir = ctx.statedir;
    {
        std::lock_guard<std::mutex> g(Lock);
        load();
    }
    return qvrsimd_register(ctx, QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS, dispatch);
}

std::string qvrsimd_mmdbd_remove_ss(const std::string &id_text, bool with_index,
                                    bool snapshots_only, int64_t *savetime)
{
    // The result is empty when the save set was removed and otherwise names the reason. Host and
    // time are copied out because the record is erased before they are needed, and savetime is
    // written only after a removal.
    std::string host;
    int64_t time = 0;
    {
        std::lock_guard<std::mutex> g(Lock);
        auto found = SS.end();
        for (auto it = SS.begin(); it != SS.end(); ++it) {
            char longform[QJUI_STRING_SIZE], shortform[QJUI_STRING_SIZE];
            // A full match of the long form ends the search at once and replaces a short match
            // found before it.
            if (id_text == qjui_to_string(&it->second.id, longform, 1)) {
                found = it;
                break;
            }
            if (id_text == qjui_to_string(&it->second.id, shortform, 0)) {
                // A short id two save sets share names neither.
                if (found != SS.end())
                    return "ambiguous";
                found = it;
            }
        }
        if (found == SS.end())
            return "unknown";
        // Tested before anything is erased, so a refused removal changes neither the map nor the
        // file.
        if (snapshots_only && !(found->second.flags & SSF_SNAPSHOT))
            return "not a snapshot save set";
        host = found->second.host;
        time = found->second.time;
        SS.erase(found);
        save_ss();
        if (savetime)
            *savetime = time;
        if (!with_index)
            return {};
        // Entries name their save set by its time only: another save set of
        // the client at that time keeps them.
        for (const auto &[key, r] : SS)
            if (r.time == time && lower(r.host.c_str()) == lower(host.c_str()))
                return {};
    }
    // Its index entries go with it; taken outside our lock, as the index
    // service has its own.
    qvrsimd_indexd_forget_savetime(host, time);
    return {};
}

namespace {

// The id of the pool's first disk volume, made ("POOL.001", adv_file) when
// the pool has none; the caller holds Lock.
qjui_t pool_volume_locked(const std::string &pool)
{
    for (const auto &[key, bytes] : VOL) {
        vol_t *v = decoded(xdr_vol_t, bytes);
        if (!v)
            continue;
        // The pool's first matching volume is the first in the order of the id bytes. A volume
        // without a family or a pool does not match.
        const bool match = v->v_family && std::strcmp(v->v_family, "disk") == 0 && v->v_pool &&
                           pool == v->v_pool;
        const qjui_t id = v->v_volid;
        free_rec(xdr_vol_t, v);
        if (match)
            return id;
    }
    vol_t v{};
    uint32_t number = 5000;
    // Counts up from 5000 until the id it makes is not yet a key in VOL, so an existing volume is
    // not overwritten.
    do
        qjui_create(&v.v_volid, 2, number++);
    while (VOL.count(key_of(v.v_volid)));
    std::string name = pool + ".001";
    v.v_stamp = 1;
    // The record borrows its strings from the local name, from pool and from literals. encoded
    // copies them before the return, and the record must not go to free_rec.
    v.v_name = name.data();
    v.v_family = const_cast<char *>("disk");
    v.v_ftype = const_cast<char *>("adv_file");
    v.v_pool = const_cast<char *>(pool.c_str());
    VOL[key_of(v.v_volid)] = encoded(xdr_vol_t, &v);
    save_map("vol.db", VOL);
    return v.v_volid;
}

}  // namespace

bool qvrsimd_mmdbd_add_disk_clone(const std::string &id_text, const std::string &pool)
{
    std::lock_guard<std::mutex> g(Lock);
    auto found = SS.end();
    for (auto it = SS.begin(); it != SS.end(); ++it) {
        char longform[QJUI_STRING_SIZE], shortform[QJUI_STRING_SIZE];
        if (id_text == qjui_to_string(&it->second.id, longform, 1) ||
            id_text == qjui_to_string(&it->second.id, shortform, 0))
            found = it;
    }
    if (found == SS.end())
        return false;
    ss_t *ss = decoded(xdr_ss_t, found->second.bytes);
    if (!ss)
        return false;
    const uint32_t n = ss->ss_clones.ss_clones_len;
    auto *clones = static_cast<ssclone_t *>(
        std::realloc(ss->ss_clones.ss_clones_val, sizeof(ssclone_t) * (n + 1)));
    auto *frag = static_cast<ssfrag_t *>(std::calloc(1, sizeof(ssfrag_t)));
    // The two allocations can fail separately. If the array was moved but the fragment failed, the
    // old pointer is already dead, so the new one goes back into ss before free_rec releases it.
    if (!clones || !frag) {
        std::free(frag);
        if (clones)
            ss->ss_clones.ss_clones_val = clones;
        free_rec(xdr_ss_t, ss);
        return false;
    }
    // The new clone id is one above the highest: clones 1 and 4 give 5, and a save set without
    // clones gets 1.
    int64_t next = 1;
    for (uint32_t i = 0; i < n; ++i)
        next = std::max(next, clones[i].ssc_cloneid + 1);
    frag->sf_volid = pool_volume_locked(pool);
    frag->sf_end = static_cast<int64_t>(ss->ss_size);
    clones[n] = ssclone_t{};
    // From here the fragment belongs to the clone and the clone to ss, so free_rec releases both
    // together with the record.
    clones[n].ssc_cloneid = next;
    clones[n].ssc_frag.ssc_frag_len = 1;
    clones[n].ssc_frag.ssc_frag_val = frag;
    ss->ss_clones.ss_clones_val = clones;
    ss->ss_clones.ss_clones_len = n + 1;
    const bool ok = fill(found->second, ss);
    free_rec(xdr_ss_t, ss);
    save_ss();
    return ok;
}

// True when a save set was removed; an unknown id and an ambiguous short one both give false.
bool qvrsimd_mmdbd_forget_ss(const std::string &id_text, bool with_index)
{
    return qvrsimd_mmdbd_remove_ss(id_text, with_index, false, nullptr).empty();
}

namespace {

// Stores the ended save set under id; the caller holds Lock.
bool store_locked(const qvrsimd_mmdbd_saveset &set, const qjui_t &id)
{
    // The record lives on the stack and borrows its strings, its clone and its fragment from
    // locals and from set. Only the attribute list is allocated, and it alone is freed at the end.
    // A record already stored under the id is replaced.
    ss_t ss{};
    ss.ss_ssid = id;
    ss.ss_stamp = 1;
    ss.ss_time = set.time;
    ss.ss_level = set.level;
    // aborted is looked at first and wins over complete: it gives finished and incomplete
    // together. A set that is neither aborted nor complete is just incomplete.
    ss.ss_flags = set.aborted    ? SSF_FINISHED | SSF_INCOMPLETE
                  : set.complete ? SSF_FINISHED
                                 : SSF_INCOMPLETE;
    ss.ss_flags |= set.flags;
    if (set.checkpointed)
        ss.ss_flags |= SSF_CHKPT_RESTART;
    ss.ss_host = const_cast<char *>(set.client.c_str());
    ss.ss_name = const_cast<char *>(set.name.c_str());
    ss.ss_size = set.size;
    ss.ss_nfiles = set.nfiles;
    // The client id comes from the map the clients have stored. Without an entry for the name it
    // stays zero.
    auto map = CLI.find(lower(set.client.c_str()));
    if (map != CLI.end())
        if (client_id_map *m = decoded(xdr_client_id_map, map->second)) {
            ss.ss_clientid = m->client_id;
            free_rec(xdr_client_id_map, m);
        }
    // A record always carries attributes; restores read them.
    attrlist_set(&ss.ss_al, "*backup start time", std::to_string(set.time).c_str());
    ssfrag_t frag{};
    qjui_create(&frag.sf_volid, 2, 1);
    frag.sf_end = static_cast<int64_t>(set.size);
    ssclone_t copy{};
    copy.ssc_cloneid = 1;
    copy.ssc_flag = 0;
    copy.ssc_frag.ssc_frag_len = 1;
    copy.ssc_frag.ssc_frag_val = &frag;
    // A named volume gives the save set one clone there, but only if a volume of that name is
    // stored; otherwise the name has no effect.
    if (!set.volume.empty())
        for (const auto &[id, bytes] : VOL)
            if (vol_t *v = decoded(xdr_vol_t, bytes)) {
                const bool named = v->v_name && set.volume == v->v_name;
                if (named)
                    frag.sf_volid = v->v_volid;
                free_rec(xdr_vol_t, v);
                if (named) {
                    ss.ss_clones.ss_clones_len = 1;
                    ss.ss_clones.ss_clones_val = &copy;
                    break;
                }
            }
    // Stored on a device, the save set gets its clone even without a named volume, and the
    // fragment then keeps the id made above. Without either the record has no clones.
    if (set.on_device) {
        ss.ss_clones.ss_clones_len = 1;
        ss.ss_clones.ss_clones_val = &copy;
    }
    if (set.checkpointed) {
        // Without a checkpoint id the save time stands in for it, and the sequence starts at "1".
        attrlist_set(&ss.ss_al, "*checkpoint_id",
                     set.checkpoint_id.empty() ? std::to_string(set.time).c_str()
                                               : set.checkpoint_id.c_str());
        attrlist_set(&ss.ss_al, "*checkpoint_seq",
                     set.checkpoint_seq.empty() ? "1" : set.checkpoint_seq.c_str());
    }
    // A name's first value replaces the record's own, the next ones join it.
    std::set<std::string> named;
    // insert tells whether the name is new in this list. The pairs a=1 and a=2 leave a with the
    // values 1 and 2, and an a the record had before is gone.
    for (const auto &[name, value] : set.attrs)
        if (named.insert(name).second)
            attrlist_set(&ss.ss_al, name.c_str(), value.c_str());
        else
            attrlist_add(&ss.ss_al, name.c_str(), value.c_str());
    ssrec r;
    const bool ok = fill(r, &ss);
    attrlist_free(ss.ss_al);
    if (!ok)
        return false;
    SS[key_of(r.id)] = r;
    save_ss();
    log_line("ended " + std::to_string(short_id(r.id)) + " " + std::to_string(set.size));
    return true;
}

}  // namespace

bool qvrsimd_mmdbd_store_ended(const qvrsimd_mmdbd_saveset &set)
{
    // The id arrives as raw bytes, and the copy below reads exactly sizeof(qjui_t) of them, so
    // another length is refused first.
    if (set.id.size() != sizeof(qjui_t))
        return false;
    std::lock_guard<std::mutex> g(Lock);
    qjui_t id{};
    std::memcpy(&id, set.id.data(), sizeof id);
    return store_locked(set, id);
}

// Stores the set under an id made here and returns that id's raw bytes, in the form that
// qvrsimd_mmdbd_store_ended takes. An empty string means it was not stored.
std::string qvrsimd_mmdbd_store_new(const qvrsimd_mmdbd_saveset &set)
{
    std::lock_guard<std::mutex> g(Lock);
    qjui_t id{};
    qjui_create(&id, 6, Next_private++);
    if (!store_locked(set, id))
        return {};
    return key_of(id);
}

std::string qvrsimd_mmdbd_ssid_at(int64_t savetime)
{
    std::lock_guard<std::mutex> g(Lock);
    std::string found;
    int n = 0;
    // The count runs on past the first match, because a time that two save sets share names
    // neither; that case answers an empty string, just as an unknown time does.
    for (const auto &[k, r] : SS)
        if (r.time == savetime && ++n == 1)
            found = k;
    return n == 1 ? found : std::string();
}

// Read this before the step whose look-up is awaited and hand the value to
// qvrsimd_mmdbd_wait_time_lookups.
uint64_t qvrsimd_mmdbd_time_lookups()
{
    std::lock_guard<std::mutex> g(Lookups_lock);
    return Lookups;
}

void qvrsimd_mmdbd_wait_time_lookups(uint64_t count)
{
    std::unique_lock<std::mutex> l(Lookups_lock);
    // The count is tested before sleeping, so a look-up answered between the reading and this call
    // ends the wait at once and is not missed. There is no time limit, and the caller must not
    // hold Lock, which the look-up needs.
    Lookups_grew.wait(l, [count] { return Lookups > count; });
}

// The stand-in index daemon (see indexd.h).
#include "testbed/qvrsimd/indexd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "messages/attrlist.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd_store.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

std::mutex Lock;  // one call at a time; guards everything below
std::string Statedir;
std::string Rules_text;       // the control text the counts belong to
std::map<size_t, long> Used;  // uses of each counted rule, by index
uint64_t Next_session = 1;
// The connection (by serial) whose next call was already whole in memory
// when a one-way store of it was served: that call was sent before the store
// was, so it takes the rules the store took, and the store's log line waits
// for it (0: none).
uint64_t Read_ahead_of = 0;

constexpr uint32_t kDefaultLimit = 1000;
constexpr uint64_t kMaxEntryBytes = 1u << 24;

// ---- rules ----------------------------------------------------------------

struct rule {
    enum kind_t { BUSY, ERROR, STATUS2, DROP, GARBLE, RESULTS, PASS, OWNCRED } kind;
    unsigned long vers = QVRSIMD_INDEXD_VERS;
    unsigned long proc = 0;
    int32_t code = 0;
    long count = 0;
    std::string path;  // an error rule's lookup path: only LOOKUP calls of that path
};

bool parse_proc(std::string w, unsigned long &vers, unsigned long &proc)
{
    vers = QVRSIMD_INDEXD_VERS;
    if (w.rfind("v5.", 0) == 0) {
        vers = QVRSIMD_INDEXD_VERS5;
        w = w.substr(3);
    }
    char *end = nullptr;
    errno = 0;
    proc = std::strtoul(w.c_str(), &end, 10);
    return !w.empty() && errno == 0 && *end == '\0';
}

std::vector<rule> parse_rules(const std::string &text)
{
    std::vector<rule> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream w(line);
        std::string key, p;
        rule r{};
        if (!(w >> key))
            continue;
        if (key == "owncred") {
            r.kind = rule::OWNCRED;
            out.push_back(r);
            continue;
        }
        if (key == "results") {
            r.kind = rule::RESULTS;
            if (w >> r.count && r.count >= 0)
                out.push_back(r);
            continue;
        }
        if (!(w >> p) || !parse_proc(p, r.vers, r.proc))
            continue;
        bool ok = false;
        if (key == "busy") {
            r.kind = rule::BUSY;
            ok = static_cast<bool>(w >> r.count);
        } else if (key == "error") {
            r.kind = rule::ERROR;
            ok = static_cast<bool>(w >> r.code >> r.count);
            if (ok && !(w >> r.path))
                r.path.clear();
        } else if (key == "status2") {
            r.kind = rule::STATUS2;
            ok = static_cast<bool>(w >> r.count);
        } else if (key == "drop") {
            r.kind = rule::DROP;
            ok = static_cast<bool>(w >> r.count);
        } else if (key == "garble") {
            r.kind = rule::GARBLE;
            ok = static_cast<bool>(w >> r.count);
        } else if (key == "pass") {
            r.kind = rule::PASS;
            ok = static_cast<bool>(w >> r.count);
        }
        if (ok && r.count >= 0)
            out.push_back(r);
    }
    return out;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the rules do to one call; counted rules consumed (the first
// applicable fault wins). Without a path only the rules without one apply;
// with the path of a decoded LOOKUP only the rules of that path.
struct call_rules {
    enum fault_t { NONE, BUSY, ERROR, STATUS2, DROP, GARBLE } fault = NONE;
    int32_t code = 0;
    long results = -1;  // -1: every per-key result
    bool owncred = false;
};

call_rules rules_for(unsigned long vers, unsigned long proc, const char *path = nullptr,
                     bool reread = true)
{
    if (reread) {
        const std::string text = read_text(Statedir + "/" + QVRSIMD_INDEXD_CONF);
        if (text != Rules_text) {
            Rules_text = text;
            Used.clear();
        }
    }
    call_rules c;
    bool passed = false;  // a pass rule took the call: the faults after it wait
    const std::vector<rule> rules = parse_rules(Rules_text);
    for (size_t i = 0; i < rules.size(); ++i) {
        const rule &r = rules[i];
        if (r.kind == rule::RESULTS) {
            c.results = r.count;
            continue;
        }
        if (r.kind == rule::OWNCRED) {
            c.owncred = true;
            continue;
        }
        if (passed || c.fault != call_rules::NONE || r.vers != vers || r.proc != proc ||
            Used[i] >= r.count)
            continue;
        if (path ? r.path.empty() || r.path != path : !r.path.empty())
            continue;
        ++Used[i];
        if (r.kind == rule::PASS) {
            passed = true;
            continue;
        }
        c.code = r.kind == rule::BUSY ? QVRSIMD_INDEXD_BUSY_CODE : r.code;
        c.fault = r.kind == rule::BUSY     ? call_rules::BUSY
                  : r.kind == rule::ERROR  ? call_rules::ERROR
                  : r.kind == rule::DROP   ? call_rules::DROP
                  : r.kind == rule::GARBLE ? call_rules::GARBLE
                                           : call_rules::STATUS2;
    }
    return c;
}

// The log stays open (appending, so a test that empties it in place goes
// on reading the lines after) until its name is removed: a save of many
// small files stores one entry a file, and an open and close of the log for
// each was most of the call. Lines wait in Log_lines only while the next
// call is already in memory (see Read_ahead_of).
std::string Log_lines;

void flush_log()
{
    static int fd = -1;
    static std::string at;
    if (Log_lines.empty())
        return;
    const std::string path = Statedir + "/" + QVRSIMD_INDEXD_LOG;
    struct stat st {};
    if (fd < 0 || at != path || fstat(fd, &st) != 0 || st.st_nlink == 0) {
        if (fd >= 0)
            close(fd);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        at = path;
    }
    if (fd >= 0 && write(fd, Log_lines.data(), Log_lines.size()) < 0)
        at.clear();  // opened again at the next line
    Log_lines.clear();
}

void log_line(const std::string &line)
{
    Log_lines += line;
    Log_lines += '\n';
}

// ---- entries ----------------------------------------------------------------

using entry = indexd_entry;

template <typename T>
std::string encoded(bool_t (*proc)(XDR *, T *), T *obj)
{
    const uint64_t n = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(proc), obj);
    if (n == 0 || n > kMaxEntryBytes)
        return {};
    std::string out(n, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(n), XDR_ENCODE);
    const bool ok = proc(&x, obj);
    XDR_DESTROY(&x);
    return ok ? out : std::string();
}

bool make_entry(idxrec6 *r, entry &e)
{
    return r && indexd_entry_parse(encoded(xdr_idxrec6, r), e);
}

std::string lower(const char *s)
{
    std::string out = s ? s : "";
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool has_index(const std::string &client)
{
    return indexd_store_exists(client);
}

indexd_selector select_path(const std::string &path)
{
    return {path.empty() ? indexd_selector::ALL : indexd_selector::PATH, path};
}

// ---- sessions -------------------------------------------------------------

struct session {
    uint64_t id = 0;
    std::string client;
    uint32_t name_space = 0;
    int32_t stype = 0;
    indexd_pending stores;  // on disk: a session of millions of entries stays small
    bool lost = false;      // a store that could not be kept: the session cannot commit
    std::set<int64_t> deleted;
    bool checkpointed = false;  // SET "Checkpoint enabled": stores commit as they come
};
std::map<std::string, session> Sessions;  // by handle bytes

session *find_session(const qvrfx_handle &h)
{
    auto it = Sessions.find(
        std::string(h.qvrfx_handle_val ? h.qvrfx_handle_val : "", h.qvrfx_handle_len));
    return it == Sessions.end() ? nullptr : &it->second;
}

void add_store(session &s, const entry &e)
{
    if (!s.stores.add(e))
        s.lost = true;
}

// What the selection reads of the index as the session sees it: committed entries
// without the save times it deletes, then its own stores.
bool view(const session &s, const indexd_selector &sel, std::vector<entry> &out)
{
    if (!indexd_store_select(s.client, sel, out))
        return false;
    std::erase_if(out, [&](const entry &e) { return s.deleted.count(e.savetime) > 0; });
    std::vector<entry> mine;
    if (!s.stores.select(sel, mine))
        return false;
    std::move(mine.begin(), mine.end(), std::back_inserter(out));
    return true;
}

// The same view read an entry at a time, in one order: the committed entries (the
// session's deleted save times left out) merged with its own stores, which come after
// them in store order and after a committed entry of the same path and time by path.
class view_rows {
public:
    view_rows(const session &s, const indexd_selector &sel, indexd_order order)
        : s_(s), order_(order), committed_(s.client, sel, order), mine_(s.stores, sel, order)
    {}
    // 1: the next entry in e, 0: the end, -1: the index cannot be read.
    int next(entry &e)
    {
        if (!fill(committed_, c_, c_state_, true) || !fill(mine_, m_, m_state_, false))
            return -1;
        bool take_committed;
        if (c_state_ == 0 || m_state_ == 0)
            take_committed = m_state_ == 0;
        else if (order_ == indexd_order::STORE)
            take_committed = true;
        else if (order_ == indexd_order::STORE_DESC)
            take_committed = false;
        else
            take_committed = c_.path != m_.path ? c_.path < m_.path : c_.savetime >= m_.savetime;
        int &state = take_committed ? c_state_ : m_state_;
        if (state == 0)
            return 0;
        e = std::move(take_committed ? c_ : m_);
        state = -2;
        return 1;
    }
    // In path order: on from the first path at or after path.
    void seek(const std::string &path)
    {
        committed_.seek(path);
        mine_.seek(path);
        c_state_ = m_state_ = -2;
    }

private:
    // The head of one source read when it is not; false when the source fails.
    bool fill(indexd_rows &rows, entry &head, int &state, bool committed)
    {
        while (state == -2) {
            state = rows.next(head);
            if (state == 1 && committed && s_.deleted.count(head.savetime))
                state = -2;
        }
        return state >= 0;
    }
    const session &s_;
    indexd_order order_;
    indexd_rows committed_, mine_;
    entry c_, m_;
    int c_state_ = -2, m_state_ = -2;  // -2: not read, else what next() of its rows said
};

// ---- matching -------------------------------------------------------------

bool time_ok(const qvrfx6_qtime &q, int64_t t)
{
    switch (q.match) {
    case 0:
        return true;
    case 1:
        return t == q.time;
    case 2:
        return t < q.time;
    case 3:
        return t <= q.time;
    case 4:
        return t >= q.time;
    case 5:
        return t >= q.time;
    case 6:
        return t <= q.time;
    case 7:
        return t <= q.time;
    case 8:
        return q.range.begin <= t && t <= q.range.end;
    default:
        return false;
    }
}

bool times_ok(const qvrfx6_qtimes &times, int64_t t)
{
    if (times.times_len == 0)
        return true;
    for (uint32_t i = 0; i < times.times_len; ++i)
        if (time_ok(times.times_val[i], t))
            return true;
    return false;
}

bool ns_ok(uint32_t ns, const entry &e)
{
    return ns == 0 || e.appid == ns;
}

std::string fid_of(const fileid *f)
{
    return f && f->fileid_val ? std::string(f->fileid_val, f->fileid_len) : std::string();
}

bool key_ok(const qvrfx6_filter_key &k, const entry &e)
{
    if (k.kind == LOOKUP_KEY_PATH)
        return e.path == (k.path ? k.path : "");
    if (k.kind == LOOKUP_KEY_FID)
        return e.fid == fid_of(k.fid);
    return false;
}

// Depth of path below prefix (1: a direct entry), 0 when not below it.
uint32_t depth_below(const std::string &prefix, const std::string &path)
{
    std::string p = prefix;
    if (p.empty() || p.back() != '/')
        p += '/';
    if (path.size() <= p.size() || path.compare(0, p.size(), p) != 0)
        return 0;
    const std::string rest = path.substr(p.size());
    return 1 + static_cast<uint32_t>(std::count(rest.begin(), rest.end(), '/'));
}

// Where the directory of path at depth level below a prefix of prefix_len bytes (ending
// in "/") ends: just after its "/". Only for a path deeper than level.
size_t subdir_end(const std::string &path, size_t prefix_len, uint32_t level)
{
    size_t at = prefix_len - 1;
    for (uint32_t i = 0; i < level; ++i)
        at = path.find('/', at + 1);
    return at + 1;
}

// ---- cursors --------------------------------------------------------------

uint64_t fnv(const std::string &s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

void put64(char *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>(v >> (56 - 8 * i));
}

uint64_t get64(const char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

qvrfx_last *make_cursor(const session &s, uint64_t pos, uint64_t hash)
{
    auto *c = static_cast<qvrfx_last *>(std::calloc(1, sizeof(qvrfx_last)));
    if (c) {
        std::memcpy(c->bytes, "IXC1", 4);
        put64(c->bytes + 4, s.id);
        put64(c->bytes + 12, pos);
        put64(c->bytes + 20, hash);
    }
    return c;
}

// The position a cursor names; false for a cursor of another session or
// query. No cursor: the start.
bool cursor_pos(const qvrfx_last *c, const session &s, uint64_t hash, uint64_t &pos)
{
    pos = 0;
    if (!c)
        return true;
    if (std::memcmp(c->bytes, "IXC1", 4) != 0 || get64(c->bytes + 4) != s.id ||
        get64(c->bytes + 20) != hash)
        return false;
    pos = get64(c->bytes + 12);
    return true;
}

// ---- replies --------------------------------------------------------------

template <typename R>
void reply(SVCXPRT *xprt, bool_t (*proc)(XDR *, R *), R *res)
{
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(proc), res);
}

// Status 1 with an error record: the same bytes for every result union.
struct failure {
    int32_t status;
    errinfo *err;
};
bool_t xdr_failure(XDR *xdrs, failure *f)
{
    return __qjmo_xdr_int32_t(xdrs, &f->status) && (f->status != 1 || xdr_errinfo(xdrs, f->err));
}

void fail(SVCXPRT *xprt, int32_t code, const std::string &text)
{
    errinfo *e = msg_create(0, code, "%s", ARGDESC_STRING, text.c_str());
    failure f{1, e};
    reply(xprt, xdr_failure, &f);
    err_free(e);
}

void status2(SVCXPRT *xprt)
{
    failure f{2, nullptr};
    reply(xprt, xdr_failure, &f);
}

// Status 1 without its error record: no result union decodes it.
void garbled(SVCXPRT *xprt)
{
    int32_t status = 1;
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_int32_t), &status);
}

void ok(SVCXPRT *xprt)
{
    qvrstat st{};
    reply(xprt, xdr_qvrstat, &st);
}

void fail_session(SVCXPRT *xprt)
{
    fail(xprt, 55000, "The index session handle is not known.");
}
void fail_cursor(SVCXPRT *xprt)
{
    fail(xprt, 55000, "The lookup cursor does not belong to this query.");
}
void fail_noindex(SVCXPRT *xprt, const std::string &client)
{
    fail(xprt, QVRSIMD_INDEXD_NOINDEX_CODE, "The index of client '" + client + "' does not exist.");
}
void fail_unreadable(SVCXPRT *xprt)
{
    fail(xprt, 55000, "The index cannot be read.");
}

// Owned decoded records for a reply of the client's index.
struct records {
    std::string client;
    std::vector<idxrec6p> ptrs;
    explicit records(std::string c) : client(std::move(c)) {}
    records(const records &) = delete;
    records &operator=(const records &) = delete;
    records(records &&) = default;
    ~records()
    {
        for (idxrec6p p : ptrs)
            indexd_record_free(p);
    }
    bool add(const entry &e)
    {
        entry with = e;
        idxrec6p r = indexd_store_bytes(client, with) ? indexd_record_decode(with.bytes) : nullptr;
        if (r)
            ptrs.push_back(r);
        return r != nullptr;
    }
    idxrec6a wire() { return {static_cast<uint32_t>(ptrs.size()), ptrs.data()}; }
};

uint32_t limit_of(unsigned long limit)
{
    return limit == 0 || limit > kDefaultLimit ? kDefaultLimit : static_cast<uint32_t>(limit);
}

// What a list read from the index does with one entry: leaves it, takes it, or
// leaves every entry before a path (the entry's subtree) and goes on there.
enum class pick { SKIP, TAKE, SEEK };

// The page of a list read from rows: its entries from the pos-th on, at most limit
// decoded into recs, and whether one more follows them; only a page is held, however
// long the list. False when the index cannot be read.
template <typename Pick>
bool read_page(view_rows &rows, uint64_t pos, uint32_t limit, records &recs, bool &more,
               Pick pick_of)
{
    more = false;
    uint64_t seen = 0;
    entry e;
    std::string to;
    int got;
    while ((got = rows.next(e)) == 1) {
        const pick p = pick_of(e, to);
        if (p == pick::SEEK)
            rows.seek(to);
        if (p != pick::TAKE || seen++ < pos)
            continue;
        if (seen > pos + limit) {
            more = true;
            return true;
        }
        recs.add(e);
    }
    return got == 0;
}

// One page of a single list read by path, with the cursor of the page after it.
template <typename Match>
void page_reply(SVCXPRT *xprt, const session &s, const indexd_selector &sel, uint64_t pos,
                uint32_t limit, uint64_t hash, Match match)
{
    view_rows rows(s, sel, indexd_order::BY_PATH);
    records recs(s.client);
    bool more = false;
    if (!read_page(rows, pos, limit, recs, more, [&](const entry &e, std::string &) {
            return match(e) ? pick::TAKE : pick::SKIP;
        }))
        return fail_unreadable(xprt);
    qvrfx6_lookup_res r{};
    r.records = recs.wire();
    if (more)
        r.cursor = make_cursor(s, pos + limit, hash);
    reply(xprt, xdr_qvrfx6_lookup_res, &r);
    std::free(r.cursor);
}

// ---- procedures -----------------------------------------------------------

// The client the caller's AUTH_QJMO credential was issued for: its "auth
// index", else the host that asked for it; empty without such a credential.
std::string credential_client(SVCXPRT *xprt)
{
    qjmoauth_parms *id = qvrsimd_credsvc_caller(xprt);
    std::string named;
    for (const qjmoauth_parms *p = id; p && named.empty(); p = p->clientcred)
        if (const char *v = attrlist_getvalue(p->attrs, "auth index"); v && *v)
            named = v;
    if (named.empty() && id && id->machname)
        named = id->machname;
    free_qjmoauth_parms(id);
    return lower(named.c_str());
}

void start(SVCXPRT *xprt, QVRFX_START_6_args *a, bool owncred)
{
    const std::string client = lower(a->client);
    if (owncred) {
        const std::string named = credential_client(xprt);
        if (named != client)
            return fail(xprt, QVRSIMD_INDEXD_DENIED_CODE,
                        "A credential for '" + named + "' does not open the index of client '" +
                            client + "'.");
    }
    if (a->stype < QVRFX_STYPE_QUERY || a->stype > QVRFX_STYPE_PARTIAL)
        return fail(xprt, 55000, "Unknown index session type.");
    if (a->stype != QVRFX_STYPE_SAVE && !has_index(client))
        return fail_noindex(xprt, client);
    session s;
    s.id = Next_session++;
    s.client = client;
    s.name_space = a->name_space;
    s.stype = a->stype;
    std::string handle = "ixs-" + std::to_string(s.id);
    Sessions[handle] = std::move(s);
    qvrfx_start_res r{};
    r.handle = {static_cast<uint32_t>(handle.size()), handle.data()};
    reply(xprt, xdr_qvrfx_start_res, &r);
}

bool other_save_open(const session &s)
{
    for (const auto &[handle, other] : Sessions)
        if (&other != &s && other.stype == QVRFX_STYPE_SAVE && other.client == s.client)
            return true;
    return false;
}

void end(SVCXPRT *xprt, QVRFX_END_6_args *a)
{
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    if (a->endop != QVRFX_ABORT && a->endop != QVRFX_COMMIT && a->endop != QVRFX_COMMIT_PURGE)
        return fail(xprt, 55000, "Unknown end operation.");
    // The answer goes out once the index file is in place: a save's last wait
    // is not spent on the database that follows it, nor, while other saves of
    // the client are still open (the streams of one save), on the database work
    // of those that ended before.
    bool answered = false;
    if (a->endop != QVRFX_ABORT && (s->lost || !indexd_store_commit(
                                                   s->client, s->deleted, s->stores,
                                                   [&] {
                                                       ok(xprt);
                                                       answered = true;
                                                   },
                                                   other_save_open(*s))))
        return fail(xprt, 55000, "The index cannot be written.");
    Sessions.erase(std::string(a->handle.qvrfx_handle_val, a->handle.qvrfx_handle_len));
    if (!answered)
        ok(xprt);
}

// A checkpointed session's entries are the index's at once: a save that
// breaks off leaves what it stored for its restart.
bool commit_checkpointed(session &s)
{
    if (!s.checkpointed || (s.stores.empty() && s.deleted.empty()))
        return !s.lost;
    if (s.lost || !indexd_store_commit(s.client, s.deleted, s.stores))
        return false;
    s.stores.clear();
    s.deleted.clear();
    return true;
}

void store(SVCXPRT *xprt, QVRFX_STORE_6_args *a)
{
    session *s = find_session(a->handle);
    entry e;
    const bool made = make_entry(a->record, e);
    // A batched store is never answered.
    if (!s || s->stype != QVRFX_STYPE_SAVE || !made) {
        if (a->synchronous)
            fail(xprt, 55000,
                 !s      ? "The index session handle is not known."
                 : !made ? "The entry cannot be stored."
                         : "The session does not store entries.");
        return;
    }
    add_store(*s, e);
    if (!commit_checkpointed(*s)) {
        if (a->synchronous)
            fail_unreadable(xprt);
        return;
    }
    if (a->synchronous)
        ok(xprt);
}

void multi_store(SVCXPRT *xprt, QVRFX_MULTI_STORE_6_args *a)
{
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    if (s->stype != QVRFX_STYPE_SAVE)
        return fail(xprt, 55000, "The session does not store entries.");
    uint32_t n = 0;
    for (uint32_t i = 0; a->records && i < a->records->idxrec6a_len; ++i) {
        entry e;
        if (make_entry(a->records->idxrec6a_val[i], e)) {
            add_store(*s, e);
            ++n;
        }
    }
    if (!commit_checkpointed(*s))
        return fail_unreadable(xprt);
    qvrstat_lst r{};
    r.count = n;
    reply(xprt, xdr_qvrstat_lst, &r);
}

void delete_ss(SVCXPRT *xprt, QVRFX_DELETE_SS_6_args *a)
{
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    if (s->stype == QVRFX_STYPE_QUERY)
        return fail(xprt, 55000, "The session does not delete entries.");
    for (uint32_t i = 0; i < a->times.qvrfx_times_len; ++i)
        s->deleted.insert(a->times.qvrfx_times_val[i]);
    ok(xprt);
}

void lookup(SVCXPRT *xprt, QVRFX_LOOKUP_6_args *a)
{
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    const indexd_store_reading reading(s->client);
    uint64_t pos = 0;
    const uint64_t hash = fnv(encoded(xdr_qvrfx6_query, &a->query) + std::to_string(a->limit));
    if (!cursor_pos(a->cursor, *s, hash, pos))
        return fail_cursor(xprt);
    const qvrfx6_query &q = a->query;
    const std::string path = q.path ? q.path : "";
    const std::string fid = fid_of(q.fid);
    page_reply(xprt, *s, select_path(path), pos, limit_of(a->limit), hash, [&](const entry &e) {
        return ns_ok(q.name_space, e) && (path.empty() || e.path == path) &&
               (!q.fid || e.fid == fid) && time_ok(q.qtime, e.savetime);
    });
}

void search(SVCXPRT *xprt, QVRFX_SEARCH_6_args *a)
{
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    uint64_t pos = 0;
    const uint64_t hash = fnv(encoded(xdr_qvrfx6_search, &a->search) + std::to_string(a->limit));
    if (!cursor_pos(a->cursor, *s, hash, pos))
        return fail_cursor(xprt);
    const indexd_store_reading reading(s->client);
    const std::string t1 = a->search.text1 ? a->search.text1 : "";
    const std::string t2 = a->search.text2 ? a->search.text2 : "";
    page_reply(xprt, *s, {}, pos, limit_of(a->limit), hash, [&](const entry &e) {
        return ns_ok(a->search.number, e) && e.path.find(t1) != std::string::npos &&
               e.path.find(t2) != std::string::npos && time_ok(a->search.qtime, e.savetime);
    });
}

void multikey(SVCXPRT *xprt, QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args *a, long max_results)
{
    const qvrfx6_multi_query &q = a->query;
    const qvrfx6_keylist &keys = q.keys.keys;
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    // One read of the index for every key: stamped and locked once.
    const indexd_store_reading reading(s->client);
    uint64_t pos = 0;
    const uint64_t hash = fnv(encoded(xdr_qvrfx6_multi_query, &a->query));
    if (!cursor_pos(a->cursor, *s, hash, pos))
        return fail_cursor(xprt);
    const uint32_t limit = limit_of(q.limit);
    auto matches = [&](const entry &e) {
        return ns_ok(q.name_space, e) && times_ok(q.times, e.savetime);
    };
    // Per key pages, each list pointing into its key's view; or one list read page by
    // page from the index.
    std::vector<std::vector<const entry *>> lists;
    std::vector<std::vector<entry>> views(q.keys.type == LOOKUP_KEYLIST ? keys.keys_len : 0);
    const bool paged = q.keys.type == LOOKUP_KEYLIST;
    std::vector<records> recs;
    bool more = false;
    switch (q.keys.type) {
    case LOOKUP_KEYLIST:
        for (uint32_t k = 0; k < keys.keys_len; ++k) {
            const qvrfx6_filter_key &key = keys.keys_val[k];
            std::vector<const entry *> l;
            if (key.kind == LOOKUP_KEY_PATH || key.kind == LOOKUP_KEY_FID) {
                const indexd_selector sel =
                    key.kind == LOOKUP_KEY_PATH
                        ? indexd_selector{indexd_selector::PATH, key.path ? key.path : ""}
                        : indexd_selector{indexd_selector::FID, fid_of(key.fid)};
                if (!view(*s, sel, views[k]))
                    return fail_unreadable(xprt);
            }
            for (const entry &e : views[k])
                if (matches(e) && key_ok(key, e))
                    l.push_back(&e);
            std::stable_sort(l.begin(), l.end(), [](const entry *x, const entry *y) {
                return x->savetime > y->savetime;
            });
            if (q.keys.ret_type == LOOKUP_RET_LATEST && l.size() > 1)
                l.erase(l.begin() + 1, l.end());
            lists.push_back(std::move(l));
        }
        break;
    case LOOKUP_PREFIX: {
        if (keys.keys_len != 1 || keys.keys_val[0].kind != LOOKUP_KEY_PATH)
            return fail(xprt, 55000, "A prefix lookup needs one path key.");
        const int32_t comp = q.keys.level_comp;
        if ((q.keys.level == 0 && comp != 3) || comp < 1 || comp > 3)
            return fail(xprt, 55000, "The level comparison does not fit the level.");
        const std::string prefix = keys.keys_val[0].path ? keys.keys_val[0].path : "";
        const std::string below = prefix.empty() || prefix.back() != '/' ? prefix + "/" : prefix;
        view_rows rows(*s, {indexd_selector::BELOW, below}, indexd_order::BY_PATH);
        recs.emplace_back(s->client);
        const uint32_t level = q.keys.level;
        if (!read_page(rows, pos, limit, recs[0], more, [&](const entry &e, std::string &to) {
                const uint32_t d = depth_below(prefix, e.path);
                if (comp != 3 && d > level) {
                    // Nothing in the directory at the level above this entry is
                    // shallow enough: go on after it.
                    to = e.path.substr(0, subdir_end(e.path, below.size(), level));
                    to.back() = '0';
                    return pick::SEEK;
                }
                return d && matches(e) && (comp != 1 || d == level) ? pick::TAKE : pick::SKIP;
            }))
            return fail_unreadable(xprt);
        break;
    }
    case LOOKUP_NOKEY: {
        view_rows rows(*s, {}, indexd_order::STORE_DESC);
        recs.emplace_back(s->client);
        if (!read_page(rows, pos, limit, recs[0], more, [&](const entry &e, std::string &) {
                return matches(e) ? pick::TAKE : pick::SKIP;
            }))
            return fail_unreadable(xprt);
        break;
    }
    default:
        return fail(xprt, 55000, "Unknown key selection.");
    }
    for (size_t k = 0; k < lists.size(); ++k)
        recs.emplace_back(s->client);
    for (size_t k = 0; k < lists.size(); ++k) {
        uint64_t i = pos * limit;
        for (; i < lists[k].size() && recs[k].ptrs.size() < limit; ++i)
            recs[k].add(*lists[k][i]);
        more = more || i < lists[k].size();
    }
    size_t n = recs.size();
    if (max_results >= 0 && static_cast<size_t>(max_results) < n)
        n = static_cast<size_t>(max_results);
    std::vector<qvrfx6_one_lookup_res> results(n);
    for (size_t k = 0; k < n; ++k)
        results[k].records = recs[k].wire();
    qvrfx6_multi_lookup_res r{};
    r.results = {static_cast<uint32_t>(n), results.data()};
    if (more)
        r.cursor = make_cursor(*s, paged ? pos + 1 : pos + limit, hash);
    reply(xprt, xdr_qvrfx6_multi_lookup_res, &r);
    std::free(r.cursor);
}

void delete_client(SVCXPRT *xprt, QVRFX_DELETE_CLIENT_6_args *a)
{
    const std::string client = lower(a->client);
    if (!has_index(client))
        return fail_noindex(xprt, client);
    if (!indexd_store_remove(client))
        return fail(xprt, 55000, "The index cannot be removed.");
    ok(xprt);
}

void manage(SVCXPRT *xprt, QVRFX_MANAGE_6_args *a)
{
    const std::string client = lower(a->client);
    if (a->action != QVRFXMANAGE_CROSSCHECK)
        return fail(xprt, 55000, "Unknown index action.");
    if (!has_index(client))
        return fail_noindex(xprt, client);
    ok(xprt);
}

void info(SVCXPRT *xprt, QVRFX_INFO_6_args *a)
{
    const std::string client = lower(a->client);
    if (!has_index(client))
        return fail_noindex(xprt, client);
    const qvrfx6_query &q = a->query;
    const std::string path = q.path ? q.path : "";
    indexd_rows rows(client, select_path(path), indexd_order::STORE);
    qvrfx6_info_res r{};
    std::set<int64_t> times;
    entry e;
    int got;
    while ((got = rows.next(e)) == 1) {
        if (!ns_ok(q.name_space, e) || (!path.empty() && e.path != path) ||
            (q.fid && e.fid != fid_of(q.fid)) || !time_ok(q.qtime, e.savetime))
            continue;
        ++r.stat.counters[0];
        times.insert(e.savetime);
        r.stat.counters[2] += e.size;
    }
    if (got < 0)
        return fail_unreadable(xprt);
    r.stat.counters[1] = times.size();
    reply(xprt, xdr_qvrfx6_info_res, &r);
}

void set(SVCXPRT *xprt, QVRFX_SET_6_args *a)
{
    session *s = find_session(a->handle);
    if (!s)
        return fail_session(xprt);
    for (const attr *at = a->attrs; at; at = at->next)
        if (std::strcmp(at->name, "Checkpoint enabled") == 0 && at->values &&
            std::strcmp(at->values->text, "Enabled") == 0)
            s->checkpointed = true;
    ok(xprt);
}

// ---- dispatch -------------------------------------------------------------

// The argument routine and record size of a procedure; absent routine for
// none, size 0 for a procedure that is not served.
struct args_kind {
    xdrproc_t proc;
    size_t size;
};
template <typename A>
args_kind kind(bool_t (*proc)(XDR *, A *))
{
    return {reinterpret_cast<xdrproc_t>(proc), sizeof(A)};
}

args_kind args_of(unsigned long vers, unsigned long proc)
{
    if (vers == QVRSIMD_INDEXD_VERS5) {
        if (proc == QVRFX_NULL)
            return {nullptr, 1};
        if (proc == QVRFX_FLUSH)
            return kind(xdr_QVRFX_FLUSH_args);
        return {nullptr, 0};
    }
    switch (proc) {
    case QVRFX_NULL_6:
        return {nullptr, 1};
    case QVRFX_START_6:
        return kind(xdr_QVRFX_START_6_args);
    case QVRFX_END_6:
        return kind(xdr_QVRFX_END_6_args);
    case QVRFX_STORE_6:
        return kind(xdr_QVRFX_STORE_6_args);
    case QVRFX_DELETE_SS_6:
        return kind(xdr_QVRFX_DELETE_SS_6_args);
    case QVRFX_LOOKUP_6:
        return kind(xdr_QVRFX_LOOKUP_6_args);
    case QVRFX_DELETE_CLIENT_6:
        return kind(xdr_QVRFX_DELETE_CLIENT_6_args);
    case QVRFX_MANAGE_6:
        return kind(xdr_QVRFX_MANAGE_6_args);
    case QVRFX_INFO_6:
        return kind(xdr_QVRFX_INFO_6_args);
    case QVRFX_SET_6:
        return kind(xdr_QVRFX_SET_6_args);
    case QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6:
        return kind(xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args);
    case QVRFX_MULTI_STORE_6:
        return kind(xdr_QVRFX_MULTI_STORE_6_args);
    case QVRFX_SEARCH_6:
        return kind(xdr_QVRFX_SEARCH_6_args);
    default:
        return {nullptr, 0};
    }
}

// The log line of a call (see indexd.h).
std::string describe(unsigned long vers, unsigned long proc, void *args)
{
    if (vers == QVRSIMD_INDEXD_VERS5)
        return "flush " + lower(static_cast<QVRFX_FLUSH_args *>(args)->client);
    switch (proc) {
    case QVRFX_START_6: {
        auto *a = static_cast<QVRFX_START_6_args *>(args);
        return "start " + lower(a->client) + " " + std::to_string(a->name_space) + " " +
               std::to_string(a->stype);
    }
    case QVRFX_END_6:
        return "end " + std::to_string(static_cast<QVRFX_END_6_args *>(args)->endop);
    case QVRFX_STORE_6: {
        auto *a = static_cast<QVRFX_STORE_6_args *>(args);
        const idxrec6 *r = a->record;
        return "store " +
               (r ? std::string(r->sr_filename ? r->sr_filename : "") + " " +
                        std::to_string(r->sr_savetime)
                  : std::string("-")) +
               (a->synchronous ? " sync" : " batch");
    }
    case QVRFX_MULTI_STORE_6: {
        auto *a = static_cast<QVRFX_MULTI_STORE_6_args *>(args);
        return "multistore " + std::to_string(a->records ? a->records->idxrec6a_len : 0);
    }
    case QVRFX_DELETE_SS_6:
        return "delete_ss " +
               std::to_string(static_cast<QVRFX_DELETE_SS_6_args *>(args)->times.qvrfx_times_len);
    case QVRFX_LOOKUP_6:
        return "lookup";
    case QVRFX_SEARCH_6:
        return "search";
    case QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6: {
        const qvrfx6_multi_query &q =
            static_cast<QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args *>(args)->query;
        return "multikey " + std::to_string(q.keys.type) + " " +
               std::to_string(q.keys.type == LOOKUP_NOKEY ? 0 : q.keys.keys.keys_len) + " " +
               std::to_string(q.times.times_len);
    }
    case QVRFX_DELETE_CLIENT_6:
        return "rmclient " + lower(static_cast<QVRFX_DELETE_CLIENT_6_args *>(args)->client);
    case QVRFX_MANAGE_6: {
        auto *a = static_cast<QVRFX_MANAGE_6_args *>(args);
        return "manage " + lower(a->client) + " " + std::to_string(a->action);
    }
    case QVRFX_INFO_6:
        return "info " + lower(static_cast<QVRFX_INFO_6_args *>(args)->client);
    case QVRFX_SET_6: {
        std::string line = "set";
        for (const attr *at = static_cast<QVRFX_SET_6_args *>(args)->attrs; at; at = at->next)
            line += std::string(" ") + at->name + "=" + (at->values ? at->values->text : "");
        return line;
    }
    default:
        return "proc " + std::to_string(proc);
    }
}

void serve(unsigned long vers, unsigned long proc, void *args, SVCXPRT *xprt, long results,
           bool owncred)
{
    if (vers == QVRSIMD_INDEXD_VERS5) {
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    switch (proc) {
    case QVRFX_START_6:
        return start(xprt, static_cast<QVRFX_START_6_args *>(args), owncred);
    case QVRFX_END_6:
        return end(xprt, static_cast<QVRFX_END_6_args *>(args));
    case QVRFX_STORE_6:
        return store(xprt, static_cast<QVRFX_STORE_6_args *>(args));
    case QVRFX_DELETE_SS_6:
        return delete_ss(xprt, static_cast<QVRFX_DELETE_SS_6_args *>(args));
    case QVRFX_LOOKUP_6:
        return lookup(xprt, static_cast<QVRFX_LOOKUP_6_args *>(args));
    case QVRFX_DELETE_CLIENT_6:
        return delete_client(xprt, static_cast<QVRFX_DELETE_CLIENT_6_args *>(args));
    case QVRFX_MANAGE_6:
        return manage(xprt, static_cast<QVRFX_MANAGE_6_args *>(args));
    case QVRFX_INFO_6:
        return info(xprt, static_cast<QVRFX_INFO_6_args *>(args));
    case QVRFX_SET_6:
        return set(xprt, static_cast<QVRFX_SET_6_args *>(args));
    case QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6:
        return multikey(xprt, static_cast<QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args *>(args), results);
    case QVRFX_MULTI_STORE_6:
        return multi_store(xprt, static_cast<QVRFX_MULTI_STORE_6_args *>(args));
    case QVRFX_SEARCH_6:
        return search(xprt, static_cast<QVRFX_SEARCH_6_args *>(args));
    }
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long vers = request->rq_vers, proc = request->rq_proc;
    const args_kind k = args_of(vers, proc);
    if (k.size == 0) {
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    std::lock_guard<std::mutex> g(Lock);
    const uint64_t serial = svc_tcp_serial(xprt);
    const bool read_ahead = serial != 0 && Read_ahead_of == serial;
    Read_ahead_of = 0;
    const call_rules first = rules_for(vers, proc, nullptr, !read_ahead);
    // At the call's end the waiting log lines are written, unless it was a
    // one-way store whose next call is already whole in memory.
    struct log_end {
        SVCXPRT *xprt;
        uint64_t serial;
        bool one_way = false;
        ~log_end()
        {
            if (one_way && serial != 0 && svc_tcp_next_call_buffered(xprt))
                Read_ahead_of = serial;
            else
                flush_log();
        }
    } end{xprt, serial};
    if (!k.proc) {  // the null procedures: open to every caller
        if (first.fault == call_rules::DROP)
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
    std::vector<max_align_t> buf((k.size + sizeof(max_align_t) - 1) / sizeof(max_align_t));
    void *args = buf.data();
    std::memset(args, 0, k.size);
    if (!svc_getargs(xprt, k.proc, args)) {
        svc_freeargs(xprt, k.proc, args);
        __qjmo_svcerr_decode(xprt);
        return;
    }
    log_line(describe(vers, proc, args));
    end.one_way = vers == QVRSIMD_INDEXD_VERS && proc == QVRFX_STORE_6 &&
                  !static_cast<QVRFX_STORE_6_args *>(args)->synchronous;
    if (!end.one_way)
        flush_log();
    call_rules r = first;
    if (r.fault == call_rules::NONE && vers == QVRSIMD_INDEXD_VERS && proc == QVRFX_LOOKUP_6) {
        const char *path = static_cast<QVRFX_LOOKUP_6_args *>(args)->query.path;
        const long results = r.results;
        r = rules_for(vers, proc, path ? path : "");
        r.results = results;
    }
    const bool answers = vers == QVRSIMD_INDEXD_VERS;  // version 5's flush has a void reply
    if (r.fault == call_rules::DROP)
        shutdown(xprt->xp_sock, SHUT_RDWR);
    else if (answers && r.fault == call_rules::STATUS2)
        status2(xprt);
    else if (answers && r.fault == call_rules::GARBLE)
        garbled(xprt);
    else if (answers && r.fault == call_rules::BUSY)
        fail(xprt, r.code, "The index is busy.");
    else if (answers && r.fault == call_rules::ERROR)
        fail(xprt, r.code, "The index daemon refuses the call.");
    else
        serve(vers, proc, args, xprt, r.results, r.owncred);
    svc_freeargs(xprt, k.proc, args);
}

}  // namespace

bool qvrsimd_indexd_start(qvrsimd_ctx &ctx)
{
    Statedir = ctx.statedir;
    indexd_store_init(Statedir);
    return qvrsimd_register(ctx, QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS, dispatch) &&
           qvrsimd_register(ctx, QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS5, dispatch);
}

bool qvrsimd_indexd_store(const std::string &client, idxrec6 *record)
{
    std::lock_guard<std::mutex> g(Lock);
    entry e;
    return !Statedir.empty() && make_entry(record, e) &&
           indexd_store_commit(lower(client.c_str()), {}, std::vector<entry>{e});
}

bool qvrsimd_indexd_forget_savetime(const std::string &client, int64_t savetime)
{
    std::lock_guard<std::mutex> g(Lock);
    return !Statedir.empty() &&
           indexd_store_commit(lower(client.c_str()), {savetime}, std::vector<entry>{});
}

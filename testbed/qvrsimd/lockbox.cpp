// The stand-in master daemon's secret store (see lockbox.h).
//
// State: the entries live only in the secrets file; every call reads it
// and a change writes it anew, under Lock.
#include "testbed/qvrsimd/lockbox.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/lockbox.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/svc/svc.h"

namespace {

// Serves the secret-store calls by loading the whole secrets file into a list of entries,
// searching or changing that list and, after a change, writing it back as a new file. The
// dispatcher settles the procedure and the caller's authentication flavour before it takes Lock,
// so a refused call touches no file. From there until the reply is sent one call runs at a time;
// otherwise two changes could both start from the same old list and one would be lost. The control
// file is read again on each call and alters replies, not stored entries. Loaded secrets are wiped
// once the reply has gone out.
std::mutex Lock;

struct entry {
    std::string client, key, secret;
};

// Two lower-case digits per byte keep blanks and newlines in a name from breaking the record of
// three words on one line: "a b" becomes 612062. An empty text becomes "-", because an empty word
// would vanish between the blanks and shift the fields.
std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reverses hex and expects its lower-case digits: "6a" gives 6 * 16 + 10 = 106. An odd number of
// digits returns false.
bool unhex(const std::string &s, std::string &out)
{
    out.clear();
    if (s == "-")
        return true;
    if (s.size() % 2)
        return false;
    auto v = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    for (size_t i = 0; i < s.size(); i += 2)
        out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
    return true;
}

std::string dir_of(const qvrsimd_ctx &ctx)
{
    return ctx.statedir + "/" + QVRSIMD_LOCKBOX_DIR;
}

// A missing file gives an empty list, which is the state before the first store. A line with fewer
// than three words or an odd digit count is left out, and so is gone from the file after the next
// save.
std::vector<entry> load(const qvrsimd_ctx &ctx)
{
    std::vector<entry> out;
    std::ifstream in(dir_of(ctx) + "/secrets");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string c, k, s;
        entry e;
        if (words >> c >> k >> s && unhex(c, e.client) && unhex(k, e.key) && unhex(s, e.secret))
            out.push_back(std::move(e));
    }
    return out;
}

// Until the final rename the old file stays in place, so a false return leaves the stored entries
// as they were.
bool save(const qvrsimd_ctx &ctx, const std::vector<entry> &entries)
{
    const std::string dir = dir_of(ctx);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const std::string tmp = dir + "/secrets.new", path = dir + "/secrets";
    // A file left by an interrupted save would make the O_EXCL open below fail, so it goes first.
    // O_EXCL then guarantees a newly created file with mode 0600.
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text;
    for (const entry &e : entries)
        text += hex(e.client) + " " + hex(e.key) + " " + hex(e.secret) + "\n";
    // A short write counts as a failure too, which keeps an incomplete list from being renamed
    // over the good one.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    fsync(fd) == 0;
    explicit_bzero(text.data(), text.size());
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// A null client or key compares as an empty text, the form in which the store call saves it.
bool same(const entry &e, const char *client, const char *key)
{
    return strcasecmp(e.client.c_str(), client ? client : "") == 0 && e.key == (key ? key : "");
}

struct rules {
    bool badstatus = false;
    int qop = QVRSIMD_LOCKBOX_QOP;
};

// A reply rule without a number applies to whichever procedure is called; "reply badstatus 21"
// applies to 21 alone. Of several qop lines the last one counts.
rules rules_for(const qvrsimd_ctx &ctx, unsigned long proc)
{
    rules r;
    std::ifstream in(ctx.statedir + "/" + QVRSIMD_LOCKBOX_CONF);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string a, b;
        unsigned long p = 0;
        if (!(words >> a >> b))
            continue;
        if (a == "reply" && b == "badstatus" && (!(words >> p) || p == proc))
            r.badstatus = true;
        else if (a == "qop")
            r.qop = std::atoi(b.c_str());
    }
    return r;
}

bool_t xdr_bad_status(XDR *xdrs, void *)
{
    int32_t seven = 7;
    return __qjmo_xdr_int32_t(xdrs, &seven);
}

void fail(qvrstat &st, const char *client, const char *key)
{
    st.status = QVR_STAT_FAILED;
    errinfo *e = msg_create(0, 35012, "No secret is stored for client '%s' under key '%s'.",
                            ARGDESC_STRING, client ? client : "", ARGDESC_STRING, key ? key : "");
    st.err = *e;
}

// Args must come in zeroed, because a failed decode is followed by freeing whatever was filled in.
// On false the decode error has already been sent and the caller just returns.
template <typename Args>
bool getargs(SVCXPRT *xprt, bool_t (*xargs)(XDR *, Args *), Args *a)
{
    if (svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xargs), a))
        return true;
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xargs), a);
    __qjmo_svcerr_decode(xprt);
    return false;
}

template <typename Reply>
void reply(SVCXPRT *xprt, bool bad, bool_t (*xres)(XDR *, Reply *), Reply *r)
{
    if (bad)
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_bad_status), nullptr);
    else
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xres), r);
}

}  // namespace

bool qvrsimd_lockbox_dispatch(qvrsimd_ctx &ctx, svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    if (proc != QVRPROC_STORE_SECRET && proc != QVRPROC_RETRIEVE_SECRET &&
        proc != QVRPROC_DELETE_SECRET && proc != QVRPROC_SECRET_QOP)
        return false;
    const int32_t flavour = request->rq_cred.oa_flavor;
    if (flavour != RPCSEC_GSS && flavour != AUTH_QJMO) {
        __qjmo_svcerr_auth(xprt, 5 /* too weak */);
        return true;
    }
    std::lock_guard<std::mutex> g(Lock);
    const rules r = rules_for(ctx, proc);
    qvrstat st{};
    switch (proc) {
    case QVRPROC_STORE_SECRET: {
        QVR_STORE_SECRET_args a{};
        if (!getargs(xprt, xdr_QVR_STORE_SECRET_args, &a))
            return true;
        std::vector<entry> all = load(ctx);
        // Dropping the old entry before appending makes a store replace it: a secret for "Host1"
        // takes the place of one for "host1" under the same key.
        std::erase_if(all, [&](const entry &e) { return same(e, a.client, a.key); });
        all.push_back({a.client ? a.client : "", a.key ? a.key : "", a.secret ? a.secret : ""});
        if (!save(ctx, all)) {
            st.status = QVR_STAT_FAILED;
            st.err = *msg_create(0, 55000, "The secret store cannot be written.");
        }
        for (entry &e : all)
            explicit_bzero(e.secret.data(), e.secret.size());
        reply(xprt, r.badstatus, xdr_qvrstat, &st);
        svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xdr_QVR_STORE_SECRET_args), &a);
        break;
    }
    case QVRPROC_RETRIEVE_SECRET:
    case QVRPROC_DELETE_SECRET: {
        QVR_RETRIEVE_SECRET_args a{};
        if (!getargs(xprt, xdr_QVR_RETRIEVE_SECRET_args, &a))
            return true;
        std::vector<entry> all = load(ctx);
        if (proc == QVRPROC_DELETE_SECRET) {
            // For an unknown entry the erase count is 0, so nothing is saved and the status stays
            // at success.
            if (std::erase_if(all, [&](const entry &e) { return same(e, a.client, a.key); }) &&
                !save(ctx, all)) {
                st.status = QVR_STAT_FAILED;
                st.err = *msg_create(0, 55000, "The secret store cannot be written.");
            }
            reply(xprt, r.badstatus, xdr_qvrstat, &st);
        } else {
            retrieve_secret_reply rr{};
            // The reply borrows the text inside the list, so the list may be wiped only after the
            // reply has been sent.
            for (const entry &e : all)
                if (same(e, a.client, a.key))
                    rr.secret = const_cast<char *>(e.secret.c_str());
            // An entry with an empty secret still sets a non-null pointer and is returned as
            // found; null means that no entry matched.
            if (!rr.secret)
                fail(rr.stat, a.client, a.key);
            reply(xprt, r.badstatus, xdr_retrieve_secret_reply, &rr);
        }
        for (entry &e : all)
            explicit_bzero(e.secret.data(), e.secret.size());
        svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xdr_QVR_RETRIEVE_SECRET_args), &a);
        break;
    }
    case QVRPROC_SECRET_QOP: {
        secret_qop_reply q{};
        q.qop = r.qop;
        reply(xprt, r.badstatus, xdr_secret_qop_reply, &q);
        break;
    }
    }
    return true;
}

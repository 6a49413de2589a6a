// The control messages against rpcgen's filters (testbed dvctlxdr): our
// encoding of each fixture is byte-equal to rpcgen's, rpcgen decodes ours
// and we decode rpcgen's; strings and lists beyond the bounds fail.
#include "qvr/lib/transports/dvctl_xdr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "messages/msglog.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Strips newlines and carriage returns from the end only, so the peer's printed hex can be
// compared with ours as a plain string; blanks elsewhere stay.
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string hexof(const char *p, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps the value between 0 and 255. With a signed char, 0x80 would widen to
        // ffffff80 and the three-byte buffer would keep "ff" instead of "80".
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
        out += b;
    }
    return out;
}

// Reverses hexof two digits at a time. A single digit left over at the end is ignored, and a pair
// that does not begin with a hex number makes std::stoi throw, which fails the running test.
std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Runs the peer program and returns its trimmed output, while the exit status goes out through
// status when the caller passes one. Input travels through a temporary file because the command
// line is a shell string and the input may hold arbitrary bytes.
std::string peer(const std::string &args, const std::string &input = "", int *status = nullptr)
{
    std::string cmd = std::string(DVCTLXDR) + " " + args;
    std::string path;
    // The rfind call is a prefix test. A decode gets a redirected file even for empty input, so
    // the peer does not fall back to reading the test's own standard input.
    if (!input.empty() || args.rfind("decode", 0) == 0) {
        // mkstemp writes the real name over the X's, so this has to be a writable array and the
        // path can be taken from it only after the call.
        char tmpl[] = "/tmp/dvctlxdrXXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) {
            (void)!write(fd, input.data(), input.size());
            close(fd);
        }
        path = tmpl;
        cmd += " < " + path;
    }
    std::string out = trim(testutil::run_output(cmd, status));
    if (!path.empty())
        unlink(path.c_str());
    return out;
}

// The fixture numbering of the peer.
struct Num {
    // Each call takes the next number, so neighbouring fields get different values and two swapped
    // fields show up in the bytes. The calls in a fill routine must therefore stay in the peer's
    // order. For checkfile_rep the result is error 1, found 2 & 1 = 0 and hashid "s3".
    unsigned n = 1;
    int32_t i() { return static_cast<int32_t>(n++); }
    uint32_t u() { return n++; }
    bool_t b() { return (n++) & 1; }
    // Puts the same number in both 32-bit halves, so 2 becomes 0x0000000200000002 and a lost half
    // is visible.
    uint64_t h() { return static_cast<uint64_t>(n++) * 0x100000001ULL; }
    // The string is on the heap because the XDR free pass releases it together with the body.
    char *s() { return strdup(("s" + std::to_string(n++)).c_str()); }
    // Uses up six numbers, a name and a value for each of three entries. In init_req they are
    // s1=s2, s3=s4 and s5=s6; in getenv_rep the error takes 1 first, so the list starts at s2.
    void env(dvctl_envlist &l)
    {
        l.count = 3;
        l.entries = static_cast<dvctl_env *>(calloc(3, sizeof(dvctl_env)));
        for (int k = 0; k < 3; ++k) {
            l.entries[k].name = s();
            l.entries[k].value = s();
        }
    }
};

// Returns the encoded bytes as hex. The failure text contains letters that are not hex digits, so
// it cannot equal a real encoding and the comparison in the caller fails. The object is still the
// caller's to free.
std::string encode(xdrproc_t proc, void *obj)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    if (!proc(&x, obj))
        return "encode failed";
    return hexof(buf.data(), XDR_GETPOS(&x));
}

// One row ties the name the peer knows a body by to our filter, the size of the zeroed storage it
// needs and the routine that fills it.
struct Kind {
    const char *name;
    xdrproc_t proc;
    size_t size;
    std::function<void(void *, Num &)> fill;
};

#define P(f) reinterpret_cast<xdrproc_t>(f)
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> k = {
        {"header", P(xdr_dvctl_header), sizeof(dvctl_header),
         [](void *o, Num &n) {
             auto *h = static_cast<dvctl_header *>(o);
             h->first = n.u();
             h->procedure = n.i();
             h->third = n.u();
             h->sequence = n.u();
             h->timestamp = n.u();
             h->type = n.i();
             h->reply_sequence = n.u();
             h->error = n.i();
         }},
        {"check_backup_req", P(xdr_dvctl_check_backup_request), sizeof(dvctl_check_backup_request),
         [](void *o, Num &n) { static_cast<dvctl_check_backup_request *>(o)->path = n.s(); }},
        {"check_backup_rep", P(xdr_dvctl_check_backup_reply), sizeof(dvctl_check_backup_reply),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_check_backup_reply *>(o);
             r->error = n.i();
             r->done_before = n.b();
         }},
        {"init_req", P(xdr_dvctl_init_request), sizeof(dvctl_init_request),
         [](void *o, Num &n) { n.env(static_cast<dvctl_init_request *>(o)->env); }},
        {"error_rep", P(xdr_dvctl_init_reply), sizeof(dvctl_error_reply),
         [](void *o, Num &n) { static_cast<dvctl_error_reply *>(o)->error = n.i(); }},
        {"get_state_rep", P(xdr_dvctl_get_state_reply), sizeof(dvctl_get_state_reply),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_get_state_reply *>(o);
             r->error = n.i();
             r->job_type = n.i();
             r->job_state = n.i();
             r->halt_reason = n.i();
         }},
        {"logmsg_post", P(xdr_dvctl_logmsg_post), sizeof(dvctl_logmsg_post),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_logmsg_post *>(o);
             r->log_type = n.i();
             r->number = n.u();
             r->text = n.s();
         }},
        {"checkfile_req", P(xdr_dvctl_checkfile_request), sizeof(dvctl_checkfile_request),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_checkfile_request *>(o);
             // The request holds a pointer to its record, so the record is allocated here. The
             // zeroed memory leaves the fields that are not set below as 0 or null, and the free
             // pass in the test releases it.
             r->rec = static_cast<saverec *>(calloc(1, sizeof(saverec)));
             r->rec->sr_id = n.h();
             r->rec->sr_size = n.h();
             r->rec->sr_savetime = static_cast<int64_t>(n.h());
             r->rec->sr_appid = n.u();
             r->rec->sr_filename = n.s();
             r->rec->sr_catype = n.u();
         }},
        {"checkfile_rep", P(xdr_dvctl_checkfile_reply), sizeof(dvctl_checkfile_reply),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_checkfile_reply *>(o);
             r->error = n.i();
             r->found = n.b();
             r->hashid = n.s();
         }},
        {"getfile_req", P(xdr_dvctl_getfile_request), sizeof(dvctl_getfile_request),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_getfile_request *>(o);
             r->name = n.s();
             r->number = n.u();
         }},
        {"getenv_rep", P(xdr_dvctl_getenv_reply), sizeof(dvctl_getenv_reply),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_getenv_reply *>(o);
             r->error = n.i();
             n.env(r->env);
         }},
        {"notify_halted", P(xdr_dvctl_notify_halted_status), sizeof(dvctl_notify_halted_status),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_notify_halted_status *>(o);
             r->status = n.i();
             r->halt_reason = n.i();
             n.env(r->env);
         }},
        {"notify_connect", P(xdr_dvctl_notify_connect_status), sizeof(dvctl_notify_connect_status),
         [](void *o, Num &n) {
             auto *r = static_cast<dvctl_notify_connect_status *>(o);
             r->reason = n.i();
             // The narrowing loses nothing here: the counter stands at 2.
             r->version = static_cast<uint16_t>(n.u());
             r->text = n.s();
         }},
        {"open_req", P(xdr_dvctl_open_request), sizeof(dvctl_open_request),
         [](void *o, Num &n) {
             static_cast<dvctl_open_request *>(o)->version = static_cast<uint16_t>(n.u());
         }},
    };
    return k;
}

// For each kind the body is filled and encoded by us, compared with the peer's encoding of the
// same fixture, then decoded crosswise. Both decoders are checked through a re-encoding, so a
// field that was read wrongly changes the bytes.
TEST(DvctlXdr, EveryBodyMatchesRpcgenBothWays)
{
    for (const Kind &k : kinds()) {
        SCOPED_TRACE(k.name);
        // The vector starts zeroed, which leaves pointers that a fill routine does not set as null
        // for the encode and free passes.
        std::vector<char> obj(k.size);
        Num n;
        k.fill(obj.data(), n);
        const std::string ours = encode(k.proc, obj.data());
        __qjmo_xdr_free(k.proc, obj.data());
        const std::string theirs = peer(std::string("encode ") + k.name);
        // Stops here when the peer printed nothing, since the comparisons below would then say
        // little about the filters.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);

        // Starts at a value that fails the check below, so a status that was not delivered cannot
        // pass for success.
        int st = -1;
        EXPECT_EQ(peer(std::string("decode ") + k.name, unhex(ours), &st), theirs);
        EXPECT_EQ(st, 0);

        const std::string bytes = unhex(theirs);
        std::vector<char> back(k.size);
        XDR x;
        __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                             XDR_DECODE);
        ASSERT_TRUE(k.proc(&x, back.data()));
        // The whole message must be consumed; a filter that left out a trailing field would
        // otherwise still return true.
        EXPECT_EQ(XDR_GETPOS(&x), bytes.size());
        EXPECT_EQ(encode(k.proc, back.data()), theirs);
        __qjmo_xdr_free(k.proc, back.data());
    }
}

// A string of the given length or an environment list of the given count,
// as rpcgen would put it on the wire (no bound there).
std::string long_log(uint32_t len)
{
    std::string w;
    auto word = [&](uint32_t v) {
        // Writes the word with its highest byte first, as XDR requires whatever the host's byte
        // order.
        for (int s = 24; s >= 0; s -= 8)
            w += static_cast<char>((v >> s) & 0xff);
    };
    word(0);
    word(7);
    word(len);
    w += std::string(len, 'x');
    // The outer remainder turns a padding of 4 into 0: length 8 gives (4 - 0) % 4 = 0, while
    // length 5 gives 3.
    w += std::string((4 - len % 4) % 4, '\0');
    return w;
}
// Each entry takes 16 bytes, two strings of a length word, one character and three zero bytes, so
// a list of 2 is 4 + 32 = 36 bytes long.
std::string env_count(uint32_t count)
{
    std::string w;
    auto word = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            w += static_cast<char>((v >> s) & 0xff);
    };
    word(count);
    for (uint32_t i = 0; i < count; ++i) {
        word(1);
        w += "n";
        w += std::string(3, '\0');
        word(1);
        w += "v";
        w += std::string(3, '\0');
    }
    return w;
}

// Tries each bound at its exact limit and one above it. The peer must accept both, which shows
// that the refusal comes from our bound and not from malformed bytes.
TEST(DvctlXdr, AgentStringsAndListsAreBounded)
{
    const struct {
        std::string bytes;
        const char *kind;
        xdrproc_t proc;
        size_t size;
        bool ok;
    } cases[] = {
        {long_log(DVCTL_MAX_STRING), "logmsg_post", P(xdr_dvctl_logmsg_post),
         sizeof(dvctl_logmsg_post), true},
        {long_log(DVCTL_MAX_STRING + 1), "logmsg_post", P(xdr_dvctl_logmsg_post),
         sizeof(dvctl_logmsg_post), false},
        {env_count(DVCTL_MAX_ENV), "init_req", P(xdr_dvctl_init_request),
         sizeof(dvctl_init_request), true},
        {env_count(DVCTL_MAX_ENV + 1), "init_req", P(xdr_dvctl_init_request),
         sizeof(dvctl_init_request), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bytes.size()));
        int st = -1;
        // The peer has no bound: the bytes are well-formed.
        EXPECT_EQ(peer(std::string("decode ") + c.kind, c.bytes, &st),
                  hexof(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(st, 0);
        std::vector<char> obj(c.size);
        XDR x;
        __qjmo_xdrmem_create(&x, const_cast<char *>(c.bytes.data()),
                             static_cast<int>(c.bytes.size()), XDR_DECODE);
        EXPECT_EQ(c.proc(&x, obj.data()) != 0, c.ok);
        // Needed after a refused decode as well, because the filter may have allocated part of the
        // body before it stopped.
        __qjmo_xdr_free(c.proc, obj.data());
    }
}
#undef P

// A name of "Unknown message" does not mean that the row is absent: 0x101, 0x10A and 0x10B have a
// table entry but no name. The number is printed in lower-case hex without a prefix.
TEST(DvctlXdr, TablesNamesAndTexts)
{
    // Rows with and without routines, as the procedure table gives them.
    const struct {
        int32_t proc;
        bool request, reply;
        const char *name;
    } rows[] = {
        {0x101, true, true, "Unknown message - 101"},
        {0x102, true, true, "DVCTL_INIT - 102"},
        {0x103, false, true, "DVCTL_GET_STATE - 103"},
        {0x104, true, false, "DVCTL_LOGMSG_POST - 104"},
        {0x105, true, true, "DVCTL_CHECKFILE - 105"},
        {0x106, false, true, "DVCTL_ABORT - 106"},
        {0x107, true, true, "DVCTL_GETFILE - 107"},
        {0x108, false, true, "DVCTL_GETENV - 108"},
        {0x109, true, false, "DVCTL_NOTIFY_HALTED_STATUS - 109"},
        {0x10A, true, false, "Unknown message - 10a"},
        {0x10B, true, true, "Unknown message - 10b"},
        {0x10C, false, false, "DVCTL_CLOSE - 10c"},
    };
    char buf[64];
    for (const auto &r : rows) {
        const dvctl_xdr_entry *e = dvctl_get_xdr(r.proc, 1);
        // An assertion rather than an expectation, because the entry is dereferenced next.
        ASSERT_NE(e, nullptr) << r.proc;
        EXPECT_EQ(e->request_proc != nullptr, r.request) << r.proc;
        EXPECT_EQ(e->reply_proc != nullptr, r.reply) << r.proc;
        EXPECT_STREQ(dvctl_print_msg(r.proc, buf, sizeof buf), r.name);
    }
    EXPECT_EQ(dvctl_get_xdr(0x10D, 1), nullptr);
    // Another version finds nothing and says so.
    static std::vector<int> posted;
    // The list is static so that the lambda can reach it without a capture. It therefore outlives
    // the test and has to be emptied for a repeated run in the same process.
    posted.clear();
    msg_set_post_func([](uint32_t, errinfo *e) {
        posted.push_back(e->structext.id);
        return 1;
    });
    EXPECT_EQ(dvctl_get_xdr(0x102, 2), nullptr);
    // The hook is taken out right after the one call under test, so the comparison below sees the
    // messages of that call alone.
    msg_set_post_func(nullptr);
    EXPECT_EQ(posted, std::vector<int>{56081});
    EXPECT_STREQ(dvctl_print_msg(0, buf, sizeof buf), "DVCTL_NO_MSG - 0");
    EXPECT_STREQ(dvctl_err2str(10), "failed to decode the message");
    EXPECT_STREQ(dvctl_err2str(19), "unsupported version");
    EXPECT_STREQ(dvctl_err2str(20), "communication failure");
    // A negative number gets the same text as 20.
    EXPECT_STREQ(dvctl_err2str(-1), "communication failure");
}

}  // namespace

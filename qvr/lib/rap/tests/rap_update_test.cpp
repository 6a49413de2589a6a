// The RAP update procedure through a real RPC service on loopback (the
// caller's right before the sequence number), and the start-up type check of
// a directory database.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/rap_update.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/svc_thread.h"

namespace {

using rdbt::Attrs;

// An account without a passwd entry gives an empty string instead of a null pointer, so the result
// can go straight into an administrator list.
std::string my_name()
{
    passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Gives a type the three string attributes the tests store, with no default value. The Update
// fixture and the type check share it, so both work with the same described names.
void describe(rap_type *t)
{
    for (const char *a : {"name", "comment", "administrator"})
        attrhand_set(t, a, 0, "help", nullptr, hand_string, nullptr);
}

// ---- the update procedure on the wire ---------------------------------------

constexpr unsigned long kProg = 0x200000b6;
constexpr unsigned long kUpdate = 103;

// Number of the one resource under test. SetUp fills it before the server starts, so the
// dispatcher can build its resource from it without receiving the identity over the wire.
resid Stored{};

// On the client side comment points at the caller's text. On the server side the decoder allocates
// it, and svc_freeargs must release it.
struct UpdateArgs {
    uint64_t seq;
    char *comment;
};

// One filter serves both directions, so client and server agree on the order: the number first,
// then a string of at most 255 bytes. A failed number stops it before the string.
bool_t xdr_update_args(XDR *x, void *p)
{
    auto *a = static_cast<UpdateArgs *>(p);
    return __qjmo_xdr_uint64_t(x, &a->seq) && __qjmo_xdr_string(x, &a->comment, 255);
}

// Server side of the test: turns the two arguments into a full resource, hands it to
// rap_handle_update and answers with a single number, 0 for success.
void update_dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_proc != kUpdate) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    // Zeroed because an XDR string decoder allocates only when the pointer it is given is null.
    UpdateArgs args{};
    if (!svc_getargs(x, xdr_update_args, &args)) {
        __qjmo_svcerr_decode(x);
        return;
    }
    resource res{};
    res.id = Stored;
    // The identity comes from Stored and only the number from the caller, so a case can be stale
    // without naming another resource.
    res.id.seq = args.seq;
    res.attrs = rdbt::build(Attrs{{"type", {"T"}}, {"name", {"x"}}, {"comment", {args.comment}}});
    // The request belongs to this call only, so the process block's pointer to it is cleared again
    // as soon as the update returns.
    get_rap_p_varp()->service_request = r;
    errinfo *err = rap_handle_update(&res, r);
    get_rap_p_varp()->service_request = nullptr;
    // The extended id wins over the plain code when it is set. The number is copied out here
    // because err is freed before the reply is sent.
    int32_t reply = err ? (err->structext.id ? err->structext.id : err->code) : 0;
    err_free(err);
    attrlist_free(res.attrs);
    svc_freeargs(x, xdr_update_args, &args);
    __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_int32_t), &reply);
}

// Runs the real update path: an in-memory database with one resource x of type T, and an RPC
// server over it. A test sets the administrators directly in the database, then calls through TCP
// and compares the reply with what is stored.
class Update : public rapt::Registry {
protected:
    void SetUp() override
    {
        rapt::Registry::SetUp();
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({"T"}, &db_)), 0);
        describe(type_init("T", 0, "a type", db_, hand_res, nullptr, nullptr, nullptr));
        defhand_init(db_);
        // Must come before the server starts, since the dispatcher reads Stored.
        Stored = rdbt::add(db_, "T", "x", {{"comment", {"old"}}});
        ASSERT_TRUE(server_.start(kProg, 1, update_dispatch));
    }
    void TearDown() override
    {
        rdbt::close_db(db_);
        rapt::Registry::TearDown();
    }
    // Replaces the stored administrator list; the stored sequence number.
    uint64_t set_admins(const std::vector<std::string> &admins)
    {
        // Writes the whole resource, so the comment is put back to "old" as well and each case
        // starts from the same state.
        rdbt::Res res(Attrs{
            {"type", {"T"}}, {"name", {"x"}}, {"comment", {"old"}}, {"administrator", admins}});
        res.r.id = Stored;
        // The direct update goes in with number 0, so the helper needs no knowledge of the current
        // one. The new number is read back below.
        res.r.id.seq = 0;
        EXPECT_EQ(rdbt::code_of(db_->ops->update(db_, res.get())), 0);
        resource now = stored();
        attrlist_free(now.attrs);
        return now.id.seq;
    }
    // The caller owns the attributes of the result and must free them with attrlist_free.
    resource stored()
    {
        resource r{};
        r.id = Stored;
        EXPECT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &r)), 0);
        return r;
    }
    // Returns the server's number, or -1 when no connection was made and -2 when the call failed,
    // so a transport failure can't pass for an expected reply.
    int call(uint64_t seq, const char *comment)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
        if (!c)
            return -1;
        uint32_t gid = static_cast<uint32_t>(getgid());
        // The handle comes with its own credentials. They are released before being replaced by
        // ones carrying this process's uid, which is how the server can match the caller to
        // my_name().
        if (c->cl_auth)
            AUTH_DESTROY(c->cl_auth);
        c->cl_auth = __qjmo_authsys_create("client1", static_cast<int>(getuid()),
                                           static_cast<int>(getgid()), 1, &gid);
        UpdateArgs args{seq, const_cast<char *>(comment)};
        int32_t reply = -1;
        timeval tv{10, 0};
        if (CLNT_CALL(c, kUpdate, xdr_update_args, &args,
                      reinterpret_cast<xdrproc_t>(__qjmo_xdr_int32_t), &reply, tv) != RPC_SUCCESS)
            reply = -2;
        AUTH_DESTROY(c->cl_auth);
        c->cl_auth = nullptr;
        CLNT_DESTROY(c);
        return reply;
    }
    resdb *db_ = nullptr;
    qvrsimd_test::SvcThread server_;
};

// The expected number is the stored one plus 1. With 7 stored, offset 0 sends 8 and offset 5 sends
// 13. The first case is wrong in both ways and must get 84891, the answer for a missing right, not
// 2463, the answer for a stale number.
TEST_F(Update, RightIsCheckedBeforeTheSequenceNumber)
{
    const std::string me = my_name();
    struct Case {
        const char *what;
        std::vector<std::string> admins;
        int seq_offset;  // from the expected number
        int expect;
    } cases[] = {
        {"stranger, stale", {"nobody-here"}, 5, 84891},
        {"empty list, right number", {}, 0, 84891},
        {"admin, stale", {me}, 5, 2463},
        {"admin, right number", {me}, 0, 0},
    };
    for (auto &c : cases) {
        uint64_t seq = set_admins(c.admins);
        EXPECT_EQ(call(seq + 1 + c.seq_offset, c.what), c.expect) << c.what;
        resource now = stored();
        const char *comment = attrlist_getvalue(now.attrs, "comment");
        // A refusal must leave both the comment and the number untouched; only the last case may
        // change them.
        EXPECT_STREQ(comment, c.expect == 0 ? c.what : "old") << c.what;
        EXPECT_EQ(now.id.seq != seq, c.expect == 0) << c.what;
        attrlist_free(now.attrs);
    }
}

// ---- the type check ------------------------------------------------------------

std::mutex Seen_lock;
std::vector<std::string> Seen;
// Copies the text, so nothing depends on the message buffer after the callback returns.
void collect(const char *text)
{
    std::lock_guard<std::mutex> g(Seen_lock);
    Seen.emplace_back(text);
}

// Counts messages, not occurrences: one message containing the part twice adds 1.
int count_seen(const std::string &part)
{
    int n = 0;
    for (auto &s : Seen)
        n += s.find(part) != std::string::npos;
    return n;
}

// Joins the raw contents of the regular files at any depth, so a search needs no knowledge of file
// names or layout.
std::string files_under(const std::filesystem::path &dir)
{
    std::string all;
    for (auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
    return all;
}

// Clears the callback even when a failed ASSERT leaves the test early, so collect doesn't stay
// installed.
class TypeCheck : public rapt::Registry {
protected:
    void TearDown() override
    {
        msg_callback_set(nullptr);
        rapt::Registry::TearDown();
    }
};

// Each type stands for one case: A has no resource, S has three where one is allowed, N opts out
// of automatic creation, C lacks a described attribute, and Z is in the directory but never
// initialised as a type.
TEST_F(TypeCheck, BringsTheDatabaseInLineWithTheTypes)
{
    rdbt::TempDir tmp;
    resdb *db = nullptr;
    ASSERT_EQ(rdbt::code_of(rdbt::open_dir(tmp.path, {"A", "S", "N", "C", "Z"}, &db)), 0);
    describe(type_init("A", 0, "auto", db, hand_res, nullptr, nullptr, nullptr));
    describe(type_init("S", RAP_TYPE_SINGLE, "single", db, hand_res, nullptr, nullptr, nullptr));
    describe(type_init("N", RAP_TYPE_NOAUTO, "no auto", db, hand_res, nullptr, nullptr, nullptr));
    rap_type *checked = type_init("C", 0, "checked", db, hand_res, nullptr, nullptr, nullptr);
    describe(checked);
    // A described attribute the stored resource lacks: the check adds it.
    val *five = rdbt::values({"5"});
    attrhand_set(checked, "level", 0, "help", five, hand_string, nullptr);
    vallist_free(five);
    defhand_init(db);
    rdbt::add(db, "Z", "stray");
    for (const char *n : {"s1", "s2", "s3"})
        rdbt::add(db, "S", n);
    rdbt::add(db, "C", "c1", {{"comment", {"old"}}});
    rdbt::add(db, "N", "n1");

    Seen.clear();
    msg_callback_set(collect);
    EXPECT_EQ(rdbt::code_of(resdb_typecheck(db)), 0);
    msg_callback_set(nullptr);
    EXPECT_EQ(count_seen("Found invalid resource type: Z, resource: stray"), 1);
    // Three resources of a single type give two messages, one for each surplus resource.
    EXPECT_EQ(count_seen("Found more than one resources"), 2);

    auto names = [&](const char *type) {
        attr *q = rdbt::build(Attrs{{"type", {type}}});
        reslist *found = nullptr;
        EXPECT_EQ(rdbt::code_of(resdb_query(db, q, nullptr, 100, &found)), 0);
        attrlist_free(q);
        std::vector<std::string> out = rdbt::names_of(found);
        reslist_free(found);
        return out;
    };
    EXPECT_EQ(names("A"), (std::vector<std::string>{"<none>"}));  // made with only its type
    // Only the count is checked; which of s1, s2 and s3 survives is left open.
    EXPECT_EQ(names("S").size(), 1u);
    EXPECT_EQ(names("N"), (std::vector<std::string>{"n1"}));
    EXPECT_TRUE(names("Z").empty());

    // The stray resource is kept aside, not lost.
    const std::filesystem::path dbg = std::filesystem::path(tmp.path) / "dbg";
    // Stops here if the directory is missing, because the iterator in files_under would throw.
    ASSERT_TRUE(std::filesystem::exists(dbg));
    EXPECT_NE(files_under(dbg).find("stray"), std::string::npos);

    // What the check changed (it completes the described attributes) is on
    // disk already: a second reader sees what the first holds in memory.
    auto c1 = [](resdb *h) {
        attr *q = rdbt::build(Attrs{{"name", {"c1"}}});
        reslist *found = nullptr;
        EXPECT_EQ(rdbt::code_of(resdb_query(h, q, nullptr, 1, &found)), 0);
        attrlist_free(q);
        std::vector<std::string> out;
        for (attr *a = found ? found->res.attrs : nullptr; a; a = a->next)
            for (const std::string &v : rapt::texts(a->values))
                out.push_back(a->name + std::string("=") + v);
        reslist_free(found);
        return out;
    };
    resdb *reader = nullptr;
    // Opened while db is still open, so the match can't come from something written only on close.
    ASSERT_EQ(rdbt::code_of(rdbt::open_dir(tmp.path, {"C"}, &reader, O_RDONLY)), 0);
    std::vector<std::string> in_memory = c1(db), on_disk = c1(reader);
    EXPECT_EQ(on_disk, in_memory);
    // Rules out a match between two empty results, and shows that the default 5 was filled in.
    EXPECT_NE(std::find(in_memory.begin(), in_memory.end(), "level=5"), in_memory.end());
    rdbt::close_db(reader);
    rdbt::close_db(db);
}

}  // namespace

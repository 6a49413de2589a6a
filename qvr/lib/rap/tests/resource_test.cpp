// Resource ids and lists: texts, comparison, sets, fork safety, and XDR against rpcgen.
#include "qvr/lib/rap/resource.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

resid make_id(std::initializer_list<int> bytes, uint64_t seq)
{
    resid id{};
    int i = 0;
    for (int b : bytes)
        id.identity[i++] = static_cast<unsigned char>(b);
    id.seq = seq;
    return id;
}

std::vector<int> first_bytes(const residlist *l)
{
    std::vector<int> out;
    for (; l; l = l->next)
        out.push_back(l->id.identity[0] * 1000 + static_cast<int>(l->id.seq));
    return out;
}

residlist *ids_of(std::initializer_list<std::pair<int, int>> items)
{
    residlist *head = nullptr, **tail = &head;
    for (auto [b, seq] : items) {
        resid id = make_id({b}, static_cast<uint64_t>(seq));
        *tail = resid_new(&id);
        tail = &(*tail)->next;
    }
    return head;
}

}  // namespace

TEST(ResidText, FormsAndParsing)
{
    struct Case {
        resid id;
        const char *text;
        const char *hex;
    };
    resid high = make_id({0}, 0);
    high.identity[23] = 255;
    high.identity[30] = 9;  // beyond the significant bytes: ignored
    const Case cases[] = {
        {make_id({}, 0), "0(0)", "00"},
        {make_id({7}, 0), "7(0)", "07"},
        {make_id({1, 0, 57, 48}, 3), "1.0.57.48(3)", "01003930"},
        {make_id({0, 0, 1}, 4294967295u), "0.0.1(4294967295)", "000001"},
        {high, "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.255(0)",
         "0000000000000000000000000000000000000000000000ff"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(resid_string(&c.id), c.text);
        char hex[49];
        EXPECT_STREQ(resid_to_hexstring(&c.id, hex), c.hex);
        resid back{};
        ASSERT_EQ(string_resid(c.text, &back), 0) << c.text;
        EXPECT_EQ(resnum_cmp(&back, &c.id), 0) << c.text;
        EXPECT_EQ(back.seq, c.id.seq);
    }
    // The longest text: 117 characters and the terminator.
    resid full{};
    std::memset(full.identity, 255, sizeof full.identity);
    full.seq = UINT64_MAX;
    EXPECT_EQ(std::strlen(resid_string(&full)), 117u);
}

TEST(ResidText, MalformedTextIsEinval)
{
    // The bytes first: a parse that depends on what parsed before shows here.
    resid id{};
    ASSERT_EQ(string_resid("1.2.3(7)", &id), 0);
    EXPECT_EQ(id.identity[0], 1);
    EXPECT_EQ(id.identity[2], 3);
    EXPECT_EQ(id.seq, 7u);
    struct Case {
        const char *text;
        int result;
    };
    const Case cases[] = {
        {"1.2.3(7)", 0},
        {"1.2.3", 0},
        {"1..3(7)", EINVAL},
        {"1.2.3(7", EINVAL},
        {"1.2.3(7)x", EINVAL},
        {"", EINVAL},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24(1)", 0},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25(1)", EINVAL},
    };
    for (const Case &c : cases) {
        resid parsed{};
        EXPECT_EQ(string_resid(c.text, &parsed), c.result) << c.text;
    }
}

TEST(ResidCompare, OnlySignificantBytesAndSignedSequence)
{
    resid a = make_id({1, 2}, 5), b = make_id({1, 2}, 5);
    b.identity[27] = 1;
    EXPECT_EQ(resnum_cmp(&a, &b), 0);
    EXPECT_STREQ(std::string(resid_string(&a)).c_str(), resid_string(&b));
    b.seq = 4;
    EXPECT_GT(resid_cmp(&a, &b), 0);
    b.seq = 0xFFFFFFFFull;  // 5 - (2^32 - 1) as 32 bits is 6
    EXPECT_GT(resid_cmp(&a, &b), 0);
    resid c = make_id({1, 3}, 0);
    EXPECT_LT(resid_cmp(&a, &c), 0);
}

TEST(Residlist, AddMergeIntersect)
{
    residlist *l = nullptr;
    for (int b : {5, 1, 3}) {
        resid id = make_id({b}, 1);
        residlist_add(&l, id.identity, 1);
    }
    resid again = make_id({3}, 9);
    residlist_add(&l, again.identity, 9);
    EXPECT_EQ(first_bytes(l), (std::vector<int>{1001, 3009, 5001}));

    struct Case {
        std::initializer_list<std::pair<int, int>> a, b;
        std::vector<int> merged, intersected;
    };
    const Case cases[] = {
        {{}, {{4, 1}, {2, 1}}, {2001, 4001}, {}},
        {{{4, 1}, {2, 1}}, {}, {2001, 4001}, {}},
        {{{2, 7}, {6, 7}}, {{6, 1}, {2, 1}, {4, 1}}, {2007, 4001, 6007}, {2001, 6001}},
        {{{1, 7}, {3, 7}, {5, 7}},
         {{1, 1}, {2, 1}, {5, 1}},
         {1007, 2001, 3007, 5007},
         {1001, 5001}},
    };
    for (const Case &c : cases) {
        residlist *a = ids_of(c.a), *b = ids_of(c.b);
        const std::vector<int> a_before = first_bytes(a);
        residlist_merge(&a, &b);
        EXPECT_EQ(first_bytes(b), c.merged);
        EXPECT_EQ(first_bytes(a), a_before);
        residlist_free(b);
        residlist *sa = nullptr, *sb = ids_of(c.b);
        for (auto [x, s] : c.a) {
            resid id = make_id({x}, static_cast<uint64_t>(s));
            residlist_add(&sa, id.identity, id.seq);
        }
        residlist *sorted_b = nullptr;
        for (residlist *n = sb; n; n = n->next)
            residlist_add(&sorted_b, n->id.identity, n->id.seq);
        residlist_free(sb);
        residlist_intersect(&sa, &sorted_b);
        EXPECT_EQ(first_bytes(sorted_b), c.intersected);
        residlist_free(sa);
        residlist_free(sorted_b);
        residlist_free(a);
    }
    residlist_free(l);
}

TEST(ResidSet, GeneratorWrapsAndRestarts)
{
    std::thread([] {
        resid id{};
        id.seq = 5;
        resid_set(&id);
        EXPECT_EQ(id.seq, 5u);
        uint16_t counter;
        std::memcpy(&counter, id.identity, 2);
        EXPECT_EQ(counter, 1);
        rap_t_varp *t = get_rap_t_varp();
        const uint32_t start = t->gen_time;
        t->gen_time = start - 100;  // an old start time
        t->gen_counter = 65534;
        resid wrap{};
        resid_set(&wrap);  // counter 65535
        resid_set(&wrap);  // the 65536th: counter 0, old time
        uint32_t time_field;
        std::memcpy(&counter, wrap.identity, 2);
        std::memcpy(&time_field, wrap.identity + 8, 4);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(time_field, start - 100);
        EXPECT_EQ(wrap.seq, 1u);
        resid next{};
        resid_set(&next);
        std::memcpy(&counter, next.identity, 2);
        std::memcpy(&time_field, next.identity + 8, 4);
        EXPECT_EQ(counter, 1);
        EXPECT_GE(time_field, start);
        for (int i = 28; i < 32; ++i)
            EXPECT_EQ(next.identity[i], 0);
    }).join();
}

// A forked child must not repeat the identities its parent goes on making.
TEST(ResidSet, ForkedChildMakesOtherIdentities)
{
    resid before{};
    resid_set(&before);  // the generator is running when the process forks
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        resid child{};
        resid_set(&child);
        const bool written = write(fds[1], &child, sizeof child) == sizeof child;
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    resid parent{};
    resid_set(&parent);
    resid child{};
    const bool got = read(fds[0], &child, sizeof child) == sizeof child;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(got);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(resnum_cmp(&parent, &child), 0) << resid_string(&parent) << " made twice";
}

TEST(ResIncludeUpdated, KeepsOnlyChangedAttributes)
{
    attr *l = nullptr, *c = nullptr;
    attrlist_set(&l, "name", "a");
    attrlist_set(&l, "comment", "same");
    attrlist_set(&l, "gone", "x");
    attrlist_addlist(&l, "empty", nullptr);
    attrlist_set(&c, "NAME", "b");
    attrlist_set(&c, "comment", "same");
    attrlist_addlist(&c, "empty", nullptr);
    attrlist_addlist(&c, "novalues", nullptr);
    attrlist_set(&c, "added", "v");
    res_include_updated_attrs_only(&l, &c);
    std::vector<std::string> names;
    for (attr *a = l; a; a = a->next)
        names.emplace_back(a->name);
    EXPECT_EQ(names, (std::vector<std::string>{"added", "NAME"}));
    EXPECT_STREQ(attrlist_getvalue(l, "name"), "b");
    attr *same = attrlist_dup(c);
    res_include_updated_attrs_only(&same, &c);
    EXPECT_EQ(same, nullptr);
    attrlist_free(l);
    attrlist_free(c);
}

TEST(AttrlistLegal, LongNameIsRefused)
{
    attr *l = nullptr;
    attrlist_set(&l, std::string(63, 'n').c_str(), "ok");
    EXPECT_EQ(attrlist_legal(l), nullptr);
    attrlist_set(&l, std::string(64, 'm').c_str(), "long");
    errinfo *e = attrlist_legal(l);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 84890);
    EXPECT_EQ(e->code, 35021);
    EXPECT_NE(std::string(e->text).find("[64 characters]"), std::string::npos);
    attrlist_free(l);
}

namespace {

std::string hex64(const resid &id)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : id.identity) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s + ":" + std::to_string(id.seq & 0xFFFFFFFFu);
}

std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : s) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

std::string peer(const std::string &kind, const std::string &arg)
{
    int status = 0;
    std::string out = testutil::run_output(std::string(RAPXDR) + " " + kind + " '" + arg + "'",
                                           &status);
    EXPECT_EQ(status, 0) << kind << " " << arg;
    return out;
}

}  // namespace

TEST(ResourceXdr, MatchesRpcgenAndRoundTrips)
{
    resid a = make_id({1, 0, 57, 48}, 3);
    a.identity[31] = 0xEE;                         // carried on the wire
    resid b = make_id({200, 1}, 0x1234567890ull);  // 32 bits on the wire
    EXPECT_EQ(encode(xdr_resid, &a), peer("resid", hex64(a)));

    residlist *ids = resid_new(&a);
    ids->next = resid_new(&b);
    EXPECT_EQ(encode(xdr_residlist, &ids), peer("residlist", hex64(a) + "," + hex64(b)));

    attr *attrs = nullptr;
    attrlist_set(&attrs, "type", "QVR client");
    attrlist_add(&attrs, "aliases", "x");
    attrlist_add(&attrs, "aliases", "");
    attrlist_addlist(&attrs, "none", nullptr);
    reslist *rl = reslist_new(&a, attrs);
    rl->next = reslist_new(&b, nullptr);
    const std::string attrtext = hex("aliases") + ":" + hex("x") + ",-;" + hex("none") + ";" +
                                 hex("type") + ":" + hex("QVR client");
    const std::string ours = encode(xdr_reslist, &rl);
    EXPECT_EQ(hex(ours), hex(peer("reslist", attrtext + "/" + hex64(a) + "|null/" + hex64(b))));

    // Back through our decoder: the same list; then every prefix fails cleanly.
    for (size_t len = 0; len <= ours.size(); ++len) {
        std::string bytes = ours.substr(0, len);
        XDR x;
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        reslist *back = nullptr;
        const bool ok = xdr_reslist(&x, &back);
        EXPECT_EQ(ok, len == ours.size()) << len;
        if (ok) {
            ASSERT_EQ(reslist_count(back), 2);
            EXPECT_TRUE(attrlist_equal(back->res.attrs, rl->res.attrs));
            EXPECT_EQ(back->next->res.attrs, nullptr);
            EXPECT_EQ(std::memcmp(&back->res.id.identity, a.identity, 32), 0);
            EXPECT_EQ(back->next->res.id.seq, 0x34567890u);
        }
        XDR f;
        f.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_reslist(&f, &back));
        EXPECT_EQ(back, nullptr);
    }
    residlist *none = nullptr;
    std::vector<char> buf(64);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), 64, XDR_ENCODE);
    EXPECT_FALSE(xdr_residlist(&x, &none));
    residlist_free(ids);
    reslist_free(rl);
}

// Client facts, attribute packing and id lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/attrpack.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/client/idlist.h"

namespace {

// Checks that attribute lists survive a trip through packed text, that id lists copy and compare
// by content, and that the facts a client reports about itself agree with the clock and the C
// library. Attribute results are read through values_of, which flattens the value chain of one
// attribute into a vector; a missing attribute and one without values both come out empty. The
// lists are plain linked chains owned by the test, which releases them after its last check.
// Expected network addresses are computed separately from getifaddrs and compared as sorted text.
std::vector<std::string> values_of(const attr *list, const char *name)
{
    std::vector<std::string> out;
    if (const attr *a = attrlist_find(list, name))
        for (const val *v = a->values; v; v = v->next)
            out.emplace_back(v->text);
    return out;
}

TEST(AttrPack, PacksFirstValuesAndReadsThemBack)
{
    // A null ends the values of one attribute, and one more null in the place of a name ends the
    // list.
    attr *list = attrlist_build("a", "1", nullptr, "b", "x", "y", nullptr, nullptr);
    char *text = nullptr;
    EXPECT_EQ(qvr_attr_pack(list, &text), nullptr);
    ASSERT_NE(text, nullptr);
    // Just the first value is written; ", ..." stands for the rest, so "y" is lost here.
    EXPECT_STREQ(text, "a: \"1\"; b: \"x, ...\"; ");
    // 8 characters for a and 13 for b, each counting the space after its semicolon.
    EXPECT_EQ(std::strlen(text), 21u);

    attr *back = nullptr;
    EXPECT_EQ(qvr_attr_unpack(text, &back), nullptr);
    EXPECT_EQ(values_of(back, "a"), std::vector<std::string>{"1"});
    // The marker comes back as part of the value, so packing an attribute with several values
    // cannot be undone.
    EXPECT_EQ(values_of(back, "b"), std::vector<std::string>{"x, ..."});
    EXPECT_EQ(attr_count(back), 2u);
    attrlist_free(back);
    std::free(text);
    attrlist_free(list);
}

TEST(AttrPack, ListWithoutValuesLeavesTextAlone)
{
    attr *list = attrlist_build("a", nullptr, "b", nullptr, nullptr);
    char keep[] = "untouched";
    // Points at a stack array, so a pack that released or replaced the old pointer would show up
    // here.
    char *text = keep;
    EXPECT_EQ(qvr_attr_pack(list, &text), nullptr);
    EXPECT_EQ(text, keep);
    attrlist_free(list);
}

TEST(AttrPack, UnpackCases)
{
    struct Case {
        const char *text;  // absent: no text
        // When true, the output list already holds an attribute, which unpack must refuse with
        // 86781 instead of appending.
        bool list_given_full;
        int msgnum;  // 0: success
        std::vector<std::pair<std::string, std::string>> attrs;
    } cases[] = {
        {nullptr, false, 86780, {}},
        {"", false, 86780, {}},
        {"a: \"1\"; ", true, 86781, {}},
        {"no separators at all", false, 0, {}},
        // the later of one name replaces the earlier; a tail without its end is ignored
        {"k: \"1\"; k: \"2\"; z: \"3", false, 0, {{"k", "2"}}},
        {"n: \"a; b\"; ", false, 0, {{"n", "a; b"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        // The copy gives unpack writable memory instead of a literal; absent text is still passed
        // as null, separately from the empty string.
        std::string buf = c.text ? c.text : "";
        attr *list = c.list_given_full ? attrlist_build("x", "y", nullptr, nullptr) : nullptr;
        errinfo *err = qvr_attr_unpack(c.text ? buf.data() : nullptr, &list);
        if (c.msgnum) {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->structext.id, c.msgnum);
            EXPECT_EQ(err->code, 15022);
            err_free(err);
        } else {
            EXPECT_EQ(err, nullptr);
            // Distinct names are counted: the k, k, z case leaves one attribute, since the second
            // k replaces the first and z lacks its closing quote.
            EXPECT_EQ(attr_count(list), c.attrs.size());
            for (auto &[n, v] : c.attrs)
                EXPECT_EQ(values_of(list, n.c_str()), std::vector<std::string>{v});
        }
        // A refused list still belongs to the test, so it is released on this path too.
        attrlist_free(list);
    }
}

// Appends in the given order by keeping the address of the last next pointer, so no walk or
// special first case is needed. No names give a null list.
idlist *make(std::initializer_list<const char *> names)
{
    idlist *head = nullptr, **tail = &head;
    for (const char *n : names) {
        *tail = idalloc(n);
        tail = &(*tail)->next;
    }
    return head;
}

TEST(IdList, CopyAndCompare)
{
    idlist *a = make({"db2", "ora", "mysql"});
    idlist *copy = iddup(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    // The names must be separate storage as well, because both lists are released on their own
    // below.
    EXPECT_NE(copy->name, a->name);
    EXPECT_EQ(ideq(a, copy), 1);

    idlist *shorter = make({"db2", "ora"});
    // Differs from a in letter case alone, which is enough to make the lists unequal.
    idlist *other = make({"db2", "ORA", "mysql"});
    EXPECT_EQ(ideq(a, shorter), 0);
    // Asked both ways round, because a comparison that stops at the end of its first list would
    // miss the extra "mysql".
    EXPECT_EQ(ideq(shorter, a), 0);
    EXPECT_EQ(ideq(a, other), 0);
    EXPECT_EQ(ideq(nullptr, nullptr), 1);
    EXPECT_EQ(iddup(nullptr), nullptr);
    EXPECT_EQ(idalloc(nullptr), nullptr);

    testing::internal::CaptureStderr();
    idlistprint(a);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("db2 ora mysql "), std::string::npos) << printed;
    for (idlist *l : {a, copy, shorter, other})
        idlistfree(l);
}

TEST(ClientFacts, VersionTimeAndSystem)
{
    // Readings before and after the call bracket the reported time, so a second that ticks over in
    // between does no harm.
    const time_t before = std::time(nullptr);
    attr *facts = get_client_attrs();
    const time_t after = std::time(nullptr);
    EXPECT_EQ(values_of(facts, "version"), std::vector<std::string>{"19.11.0.2.Build.55"});
    EXPECT_EQ(values_of(facts, "Corvane version"), values_of(facts, "version"));
    auto t = values_of(facts, "system time");
    // Stops the test before t[0] is read from an empty vector.
    ASSERT_EQ(t.size(), 1u);
    const long long st = std::atoll(t[0].c_str());
    EXPECT_GE(st, before);
    EXPECT_LE(st, after);
    auto cpus = values_of(facts, "CPUs");
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_GT(std::atoi(cpus[0].c_str()), 0);  // no cluster here
    EXPECT_TRUE(values_of(facts, "physical hostname").empty());
    for (const attr *a = facts; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            EXPECT_TRUE(v->text[0] && v->text[0] != ' ') << a->name;
    attrlist_free(facts);
}

TEST(ClientFacts, NetworkAddressesMatchTheCLibrary)
{
    std::vector<std::string> expected;
    ifaddrs *ifs = nullptr;
    ASSERT_EQ(getifaddrs(&ifs), 0);
    for (ifaddrs *i = ifs; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address.
        if (!i->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
                continue;
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
                continue;
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        expected.emplace_back(text);
    }
    freeifaddrs(ifs);

    val *got = get_network_vallist();
    std::vector<std::string> texts;
    for (const val *v = got; v; v = v->next)
        texts.emplace_back(v->text);
    vallist_free(got);
    // Sorting both sides makes the order of interfaces irrelevant, while a missing or repeated
    // address still fails.
    std::sort(expected.begin(), expected.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, expected);
}

}  // namespace

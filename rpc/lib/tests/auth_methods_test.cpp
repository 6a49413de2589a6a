// Authentication method settings: names and masks, parsing one value, the
// table built from an "auth methods" attribute and its lookups, and the
// process-wide table.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/resdb_fixture.h"

namespace {

sockaddr_storage addr(const char *text)
{
    sockaddr_storage s{};
    if (std::strchr(text, ':')) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(s);
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(s);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
    }
    return s;
}

const sockaddr *sa(const sockaddr_storage &s)
{
    return reinterpret_cast<const sockaddr *>(&s);
}

// Puts the values under one attribute name in the order given, which matters because the table
// built from them is searched in that order. The caller frees the result with attrlist_free.
attr *methods_attr(std::initializer_list<const char *> values)
{
    attr *a = nullptr;
    for (const char *v : values)
        attrlist_add(&a, "auth methods", v);
    return a;
}

// Looks up through the table's own ops, not through the process-wide functions. The mask starts at
// -1, which is no valid mask, so a lookup that stores nothing shows up in the caller's comparison.
int lookup(auth_methods *t, const char *address)
{
    sockaddr_storage s = addr(address);
    int mask = -1;
    errinfo *err = t->ops->lookup(t, sa(s), &mask);
    EXPECT_EQ(err, nullptr);
    return mask;
}

// Counts the whole chain, including a localhost entry that the builder put in by itself, so the
// result can exceed the number of values given.
int entries(const auth_methods *t)
{
    int n = 0;
    for (auth_methods_entry *e = t->entries; e; e = e->next)
        ++n;
    return n;
}

// The table built from the values, with what was posted to standard error.
struct Built {
    // Owned by this object until a test hands it to set_global_auth_methods. The test must then
    // set this field to null, or the destructor would free a table that is still in use.
    auth_methods *table = nullptr;
    errinfo *err = nullptr;
    std::string posted;
    Built(std::initializer_list<const char *> values, int verbose)
    {
        attr *a = methods_attr(values);
        // Capture covers table creation alone, so `posted` holds just what the build wrote and the
        // later lookups add nothing to it.
        testing::internal::CaptureStderr();
        err = create_auth_methods_attrs(&table, a, verbose);
        posted = testing::internal::GetCapturedStderr();
        // The attribute is freed before any lookup runs, so the table has to work without the
        // strings it was built from.
        attrlist_free(a);
    }
    // Runs after failed builds too, where the table is null, and after successful ones, where the
    // error is null.
    ~Built()
    {
        auth_methods_free(table);
        err_free(err);
    }
};

// Names compare without regard to case, and their masks overlap: qvrauth is 24 (16 + 8), oldauth
// is 15 (8 + 4 + 2 + 1), so "qvrauth/oldauth" gives 24 | 15 = 31. An unknown name does not stop
// the parse: "bogus/qvrlogon/other" still yields 8, and the error names the last bad entry.
TEST(AuthMethodsNames, NamesAndMasks)
{
    struct {
        const char *name;
        int value;
    } names[] = {{"qvrauth", 24}, {"QVRAUTH", 24}, {"GssQjmoV1", 16}, {"qvrlogon", 8},
                 {"oldauth", 15}, {"", -1},        {nullptr, -1},     {"kerberos", -1}};
    for (auto &n : names)
        EXPECT_EQ(get_auth_method_number(n.name), n.value) << (n.name ? n.name : "(null)");
    EXPECT_STREQ(get_auth_method_name(24), "qvrauth");
    EXPECT_STREQ(get_auth_method_name(15), "oldauth");
    EXPECT_EQ(get_auth_method_name(31), nullptr);
    EXPECT_EQ(get_auth_method_name(-1), nullptr);

    struct {
        const char *text;
        int mask;
        const char *bad;  // the name the error reports, or nullptr
    } texts[] = {{"qvrauth/oldauth", 31, nullptr},
                 {"QVRAUTH", 24, nullptr},
                 {"", 0, nullptr},
                 {nullptr, 0, nullptr},
                 {"qvrauth/", 24, "''"},
                 {"bogus/qvrlogon/other", 8, "'other'"}};
    for (auto &t : texts) {
        // Starting at -1 proves that the mask is stored in each case, also when an error comes
        // back or the text is null.
        int mask = -1;
        errinfo *err = auth_methods_to_number(t.text, &mask);
        EXPECT_EQ(mask, t.mask) << (t.text ? t.text : "(null)");
        if (t.bad) {
            ASSERT_NE(err, nullptr) << t.text;
            EXPECT_EQ(err->structext.id, 86528);
            EXPECT_EQ(err->code, 52000);
            EXPECT_NE(std::string(err->text).find(t.bad), std::string::npos) << err->text;
        } else {
            EXPECT_EQ(err, nullptr) << t.text;
        }
        err_free(err);
    }
}

// A name is written when all its bits are in the mask, so 24 lists qvrauth and also its two parts,
// gssqjmov1 (16) and qvrlogon (8). Mask 2 covers no name completely and is an error. For the nine
// characters of "gssqjmov1" a size of 10 is refused and 11 is enough, so one byte beyond text and
// terminator is required.
TEST(AuthMethodsNames, MaskToNames)
{
    struct {
        int mask;
        size_t size;
        const char *text;  // nullptr: error
        int code;
    } cases[] = {{31, 64, "qvrauth/gssqjmov1/qvrlogon/oldauth", 0},
                 {16, 64, "gssqjmov1", 0},
                 {24, 64, "qvrauth/gssqjmov1/qvrlogon", 0},
                 {0, 64, "", 0},
                 {2, 64, nullptr, 15022},
                 {31, 8, nullptr, 15012},
                 {16, 11, "gssqjmov1", 0},
                 {16, 10, nullptr, 15012}};
    for (auto &c : cases) {
        char buf[64];
        // The filler reveals any write made before a failure is noticed; the terminator in the
        // last byte keeps the buffer a valid string for the comparisons.
        std::memset(buf, 'z', sizeof buf);
        buf[sizeof buf - 1] = '\0';
        errinfo *err = number_to_auth_methods(c.mask, buf, c.size);
        if (c.text) {
            EXPECT_EQ(err, nullptr) << c.mask;
            EXPECT_STREQ(buf, c.text);
        } else {
            ASSERT_NE(err, nullptr) << c.mask;
            EXPECT_EQ(err->code, c.code);
            EXPECT_EQ(buf[0], 'z') << "nothing written on failure";
        }
        err_free(err);
    }
}

// Flavours without a method give 0, which no mask can match. Flavour 30013 gives two bits, 10 = 8
// + 2, so code testing the result has to use a bitwise and, not equality.
TEST(AuthMethodsNames, FlavoursDefaultsAndEntry)
{
    struct {
        int32_t flavour;
        int bits;
    } f[] = {{0, 1}, {1, 2}, {2, 0}, {6, 16}, {30013, 10}, {3, 0}, {-1, 0}};
    for (auto &x : f)
        EXPECT_EQ(auth_flavor_to_method(x.flavour), x.bits) << x.flavour;
    EXPECT_STREQ(get_default_auth_entry(), "0.0.0.0/0,qvrauth");
    // Both calls return the same pointer, so the string is shared and not built afresh for a
    // caller to free.
    EXPECT_EQ(get_default_auth_entry(), get_default_auth_entry());
    EXPECT_EQ(get_max_auth_attempts(), 8);
}

// A value is an address or host, an optional network mask, a comma and a list of names. The host
// comes back as text in malloc storage that the caller frees, and on errors it comes back null.
TEST(AuthMethodsParse, OneValue)
{
    char *host = nullptr;
    sockaddr_storage mask{};
    int methods = 0;
    ASSERT_EQ(parse_auth_methods("10.1.0.0/16,qvrauth/oldauth", &host, &mask, &methods), nullptr);
    EXPECT_STREQ(host, "10.1.0.0");
    EXPECT_EQ(mask.ss_family, AF_INET);
    EXPECT_EQ(methods, 31);
    std::free(host);

    ASSERT_EQ(parse_auth_methods("localhost,", &host, &mask, &methods), nullptr);
    EXPECT_STREQ(host, "localhost");
    EXPECT_EQ(methods, 0);  // an empty list of names
    std::free(host);

    // The invalid pointer shows that an empty value overwrites the host with null and still counts
    // as success.
    host = reinterpret_cast<char *>(1);
    EXPECT_EQ(parse_auth_methods("", &host, &mask, &methods), nullptr);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(methods, 0);

    // The message number tells which part was wrong: 86526 for a missing comma, 2517 for the
    // network mask, 86527 for a host that does not resolve and 86528 for a method name.
    struct {
        const char *value;
        int msg;
        int code;
    } bad[] = {
        {"10.0.0.1 qvrauth", 86526, 35005},
        {"10.0.0.0/abc,qvrauth", 2517, 15022},
        {"no-such-host.invalid,qvrauth", 86527, 35005},
        {"10.0.0.1,qvrauth/", 86528, 52000},
        {"10.0.0.1,QVRAUTH/nope", 86528, 52000},
    };
    for (auto &b : bad) {
        // Set again in each round, because the previous round left null here and a missing store
        // would go unnoticed.
        host = reinterpret_cast<char *>(1);
        errinfo *err = parse_auth_methods(b.value, &host, &mask, &methods);
        ASSERT_NE(err, nullptr) << b.value;
        EXPECT_EQ(err->structext.id, b.msg) << b.value;
        EXPECT_EQ(err->code, b.code) << b.value;
        EXPECT_EQ(host, nullptr) << b.value;
        err_free(err);
    }
}

// An IPv4 network of length 0 matches IPv6 callers as well. Loopback callers get bit 1 on top of
// the configured mask: 24 | 1 = 25.
TEST(AuthMethodsTable, WholeNetworkQvrauth)
{
    Built b({"0.0.0.0/0,qvrauth"}, 1);
    ASSERT_EQ(b.err, nullptr);
    EXPECT_EQ(entries(b.table), 1);  // 25 for the loopback has bit 16: no localhost entry
    EXPECT_EQ(lookup(b.table, "10.2.3.4"), 24);
    EXPECT_EQ(lookup(b.table, "2001:db8::1"), 24);
    EXPECT_EQ(lookup(b.table, "127.0.0.1"), 25);
    EXPECT_EQ(lookup(b.table, "::1"), 25);
    EXPECT_EQ(b.posted.find("3854"), std::string::npos);
}

// An address that no entry matches gets 31, and that includes the loopback here. Since 31 contains
// bit 16, no localhost entry is added. The IPv4-mapped IPv6 form matches the plain IPv4 entry.
TEST(AuthMethodsTable, SingleHostWithoutGss)
{
    Built b({"10.0.0.1,oldauth"}, 1);
    ASSERT_EQ(b.err, nullptr);
    EXPECT_EQ(entries(b.table), 1);
    EXPECT_EQ(lookup(b.table, "10.0.0.1"), 15);
    EXPECT_EQ(lookup(b.table, "::ffff:10.0.0.1"), 15);
    EXPECT_EQ(lookup(b.table, "10.0.0.2"), 31);
    EXPECT_EQ(lookup(b.table, "127.0.0.1"), 31);
}

TEST(AuthMethodsTable, NetworksInOrder)
{
    Built b({"10.1.0.0/16,qvrlogon", "10.0.0.0/8,gssqjmov1", "fd00:1::/32,oldauth",
             "10.3.0.0/255.255.0.0,qvrauth"},
            0);
    ASSERT_EQ(b.err, nullptr);
    EXPECT_EQ(lookup(b.table, "10.1.200.3"), 8);
    EXPECT_EQ(lookup(b.table, "10.3.0.1"), 16);  // the /8 comes first
    EXPECT_EQ(lookup(b.table, "11.0.0.1"), 31);
    EXPECT_EQ(lookup(b.table, "fd00:1:2::5"), 15);
    EXPECT_EQ(lookup(b.table, "fd00:2::5"), 31);
}

// The whole-network entry gives the loopback 15, which lacks bit 16, so the builder puts a
// localhost entry with 15 | 16 = 31 in front of the two configured ones. It has to be at the head,
// as the network entry would match the loopback first otherwise.
TEST(AuthMethodsTable, LocalhostEntryWhenLoopbackLacksGss)
{
    Built b({"0.0.0.0/0,oldauth", "10.0.0.9,gssqjmov1"}, 1);
    ASSERT_EQ(b.err, nullptr);
    ASSERT_EQ(entries(b.table), 3);
    EXPECT_EQ(b.table->entries->methods, 31);  // loopback's 15 plus bit 16, at the head
    EXPECT_EQ(lookup(b.table, "127.0.0.1"), 31);
    EXPECT_EQ(lookup(b.table, "10.0.0.9"), 15);  // the network entry comes first
    EXPECT_NE(b.posted.find("The following auth methods were enabled for the localhost (even "
                            "though configuration suggests otherwise): gssqjmov1."),
              std::string::npos)
        << b.posted;

    // With verbose off the entry is still added; just the notice is suppressed.
    Built quiet({"0.0.0.0/0,oldauth", "10.0.0.9,gssqjmov1"}, 0);
    ASSERT_EQ(quiet.err, nullptr);
    EXPECT_EQ(entries(quiet.table), 3);
    EXPECT_EQ(quiet.posted.find("localhost"), std::string::npos);

    // Alone, the GSS host leaves the loopback at 31, which has bit 16.
    Built alone({"10.0.0.9,gssqjmov1"}, 1);
    ASSERT_EQ(alone.err, nullptr);
    EXPECT_EQ(entries(alone.table), 1);
}

// One bad value fails the whole build, even after a good one, and the table pointer comes back
// null. The message on standard error depends on the verbose argument, the returned error does
// not.
TEST(AuthMethodsTable, ErrorsLeaveNoTable)
{
    Built parse({"10.0.0.1,oldauth", "10.0.0.2 oldauth"}, 1);
    ASSERT_NE(parse.err, nullptr);
    EXPECT_EQ(parse.err->structext.id, 86526);
    EXPECT_EQ(parse.table, nullptr);
    EXPECT_NE(parse.posted.find("Cannot parse the authentication methods field value '10.0.0.2 "
                                "oldauth'"),
              std::string::npos)
        << parse.posted;

    Built quiet({"10.0.0.1,bogus"}, 0);
    ASSERT_NE(quiet.err, nullptr);
    EXPECT_EQ(quiet.table, nullptr);
    EXPECT_EQ(quiet.posted.find("Cannot parse"), std::string::npos);

    // An invalid pointer to begin with, so the checks below prove that the builder clears it. A
    // null attribute and one without values are refused alike.
    auth_methods *t = reinterpret_cast<auth_methods *>(1);
    attr *empty = attr_new("auth methods", nullptr);  // no values
    for (const attr *a : {static_cast<const attr *>(nullptr), static_cast<const attr *>(empty)}) {
        errinfo *err = create_auth_methods_attrs(&t, a, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, 15022);
        EXPECT_EQ(t, nullptr);
        err_free(err);
    }
    attrlist_free(empty);
}

// A lookup that fails still stores 31 in the mask, so a caller that ignores the error sees the
// default and not its own starting value.
TEST(AuthMethodsTable, UnsupportedAddressFamily)
{
    Built b({"10.0.0.1,oldauth"}, 0);
    ASSERT_EQ(b.err, nullptr);
    sockaddr_storage unix_addr{};
    unix_addr.ss_family = AF_UNIX;
    int mask = 0;
    errinfo *err = b.table->ops->lookup(b.table, sa(unix_addr), &mask);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 3856);
    EXPECT_EQ(err->code, 15097);
    EXPECT_EQ(mask, 31);
    err_free(err);
}

// The process-wide table: lookups by address and host name, replacement.
TEST(AuthMethodsGlobal, InstallLookupReplace)
{
    // The first checks need a process without a table, which is why the global tests uninstall
    // theirs at the end.
    sockaddr_storage lo = addr("127.0.0.1"), other = addr("10.0.0.1");
    EXPECT_FALSE(auth_methods_are_set());
    EXPECT_EQ(get_auth_methods(sa(other)), 31);

    Built first({"10.0.0.1,qvrlogon"}, 0);
    ASSERT_EQ(first.err, nullptr);
    set_global_auth_methods(first.table);
    first.table = nullptr;  // the process owns it now
    EXPECT_TRUE(auth_methods_are_set());
    EXPECT_EQ(get_auth_methods(sa(other)), 8);
    EXPECT_EQ(get_auth_methods(sa(lo)), 31);

    // Installing the same table again keeps it.
    auth_methods *current = nullptr;
    {
        // This object goes out of scope while its table stays installed, which works because the
        // table pointer is cleared first.
        Built second({"127.0.0.1,gssqjmov1", "10.0.0.1,oldauth"}, 0);
        ASSERT_EQ(second.err, nullptr);
        current = second.table;
        set_global_auth_methods(second.table);  // frees the first
        second.table = nullptr;
    }
    // Replacing normally frees the old table. Here old and new are the same pointer, and freeing
    // it would break the lookups that follow.
    set_global_auth_methods(current);
    EXPECT_EQ(get_auth_methods(sa(other)), 15);
    EXPECT_EQ(get_auth_methods(sa(lo)), 17);            // loopback gets bit 1
    EXPECT_EQ(get_auth_methods_hostname(nullptr), 17);  // "localhost"
    // A host that does not resolve gets the default mask instead of an error.
    EXPECT_EQ(get_auth_methods_hostname("no-such-host.invalid"), 31);

    sockaddr_storage unix_addr{};
    unix_addr.ss_family = AF_UNIX;
    testing::internal::CaptureStderr();
    // This function has no way to return an error, so it posts the message and answers with the
    // default.
    EXPECT_EQ(get_auth_methods(sa(unix_addr)), 31);
    std::string posted = testing::internal::GetCapturedStderr();
    EXPECT_NE(posted.find("Internet address type unsupported"), std::string::npos) << posted;

    // Null uninstalls and leaves the process as the test found it.
    set_global_auth_methods(nullptr);
    EXPECT_FALSE(auth_methods_are_set());
}

// A host whose first address has mask 31 and second address 16: the first
// result other than 31 wins.
TEST(AuthMethodsGlobal, HostnameSkipsDefaultMasks)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    // The test depends on localhost resolving, so that is checked first; the list itself is not
    // used.
    ASSERT_EQ(qj_getaddrinfo("localhost", nullptr, &hints, &list), 0);
    qj_freeaddrinfo(list);

    Built b({"::1,qvrauth/oldauth", "127.0.0.1,gssqjmov1"}, 0);
    ASSERT_EQ(b.err, nullptr);
    set_global_auth_methods(b.table);
    b.table = nullptr;
    EXPECT_EQ(get_auth_methods_hostname("localhost"), 17);
    set_global_auth_methods(nullptr);
}

}  // namespace

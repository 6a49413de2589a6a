// User lists: matching, parsing, the local root table, log directives and checks.
#include "rpc/lib/svc/userlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

// Plain data for one caller, short enough to write inside a table row. A null string means that
// the caller record lacks the field, which is not the same as an empty one: the local root table
// tells them apart from real domains.
struct Caller {
    const char *user;
    const char *machname;
    const char *domaintype;
    const char *domain;
    std::vector<const char *> groups;
    std::vector<std::pair<const char *, const char *>> attrs;
};

// A caller record owned by the test (freed with free_qjmoauth_parms).
qjmoauth_parms *make_parms(const Caller &c)
{
    // Zeroed memory gives attrs its empty start for attrlist_add. Strings and arrays come from the
    // malloc family because free_qjmoauth_parms releases them, not delete.
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    // strdup must not be given null, so an absent field is passed on as null.
    auto dup = [](const char *s) { return s ? strdup(s) : nullptr; };
    p->user = dup(c.user);
    p->machname = dup(c.machname);
    p->domaintype = dup(c.domaintype);
    p->domain = dup(c.domain);
    p->groups.groups_len = static_cast<uint32_t>(c.groups.size());
    // One slot more than groups_len counts, so a caller without groups still gets a real array and
    // the last entry is null.
    p->groups.groups_val = static_cast<char **>(calloc(c.groups.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < c.groups.size(); ++i)
        p->groups.groups_val[i] = strdup(c.groups[i]);
    for (const auto &a : c.attrs)
        attrlist_add(&p->attrs, a.first, a.second);
    return p;
}

// No texts give a null list. The order of the texts matters to the log tests, where a directive
// works only from its place onwards.
val *make_list(const std::vector<const char *> &texts)
{
    val *list = nullptr;
    for (const char *t : texts)
        vallist_add(&list, t);
    return list;
}

// Host comparison without name service look-ups.
int exact_host(const char *a, const char *b)
{
    // Non-zero means equal, the reverse of what strcasecmp returns.
    return strcasecmp(a, b) == 0;
}

struct MatchCase {
    // Becomes part of the test's name, so gtest needs it to be unique and made of letters and
    // digits.
    const char *name;
    Caller caller;
    std::vector<const char *> list;
    // The host the request comes from, passed apart from the caller's own machname; several rows
    // let the two differ.
    const char *host;
    // Chooses how an entry that is one bare name is read. "joe" lets the user joe in from any host
    // when this is true; "server" lets each user of that host in when it is false.
    bool plain_users;
    bool expected;
};

class UserlistMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UserlistMatch, Decides)
{
    const MatchCase &m = GetParam();
    qjmoauth_parms *p = make_parms(m.caller);
    val *list = make_list(m.list);
    // The 0 before the last argument switches off the grant to local root and to the process's own
    // user, so only the list decides.
    EXPECT_EQ(is_in_userlist(p, list, m.host, exact_host, "remote access", 0,
                             m.plain_users ? 1 : 0),
              m.expected ? 1 : 0);
    vallist_free(list);
    free_qjmoauth_parms(p);
}

const Caller Joe{"joe", "server", nullptr, nullptr, {"staff"}, {}};
// Bob's group is called joe, which shows that "joe@*" also accepts a group of that name.
const Caller Bob{"bob", "server", nullptr, nullptr, {"joe"}, {}};
const Caller Root{"root", "server", "nis", "corp", {}, {}};

// Entries of a list are alternatives, and a malformed one is skipped; the items inside an entry
// must all hold. So "user=root," fails on its empty last item, and "user=root " looks for a name
// ending in a blank. Item values are patterns, but the user part of "j*@server" is plain text. A
// domain item also needs the SIDs to agree: S-1-5-21-7 lies under the domain SID S-1-5-21, while
// S-1-5-9-1 does not and is refused.
const MatchCase Match_cases[] = {
    {"UserEquals", {"root", "h", nullptr, nullptr, {}, {}}, {"user=root"}, "h", true, true},
    {"BlankAfterEquals", {"root", "h", nullptr, nullptr, {}, {}}, {"user= root"}, "h", true, true},
    {"BlankBeforeEqualsIsSyntaxError",
     {"root", "h", nullptr, nullptr, {}, {}},
     {"user =root"},
     "h",
     true,
     false},
    {"TrailingBlankBelongsToName",
     {"root", "h", nullptr, nullptr, {}, {}},
     {"user=root "},
     "h",
     true,
     false},
    {"TrailingCommaAddsEmptyItem",
     {"root", "h", nullptr, nullptr, {}, {}},
     {"user=root,"},
     "h",
     true,
     false},
    {"UserPatternIgnoresCase", Joe, {"user=J*"}, "server", true, true},
    {"UserPatternNoMatch", Joe, {"user=bob"}, "server", true, false},
    {"HostFirstSlash", Joe, {"server/joe"}, "server", true, true},
    {"HostFirstSlashOtherHost", Joe, {"server/joe"}, "other", true, false},
    {"UserAtHost", Joe, {"joe@server"}, "server", true, true},
    {"UserAtStarByName", Joe, {"joe@*"}, "anywhere", true, true},
    {"UserAtStarByGroup", Bob, {"joe@*"}, "anywhere", true, true},
    {"UserAtStarNobody",
     {"ann", "h", nullptr, nullptr, {"staff"}, {}},
     {"joe@*"},
     "h",
     true,
     false},
    {"UserPartIsNotPattern", Joe, {"j*@server"}, "server", true, false},
    {"PlainUserAnyHost", Joe, {"joe"}, "far", true, true},
    {"PlainHostGrantsEveryUser", Bob, {"server"}, "server", false, true},
    {"PlainHostOtherHost", Bob, {"server"}, "other", false, false},
    {"GroupPattern", Joe, {"group=st*"}, "server", true, true},
    {"GroupNoMatch", Joe, {"group=wheel"}, "server", true, false},
    {"UserAndHost", Joe, {"user=joe,host=server"}, "server", true, true},
    {"UserAndHostWrongHost", Joe, {"user=joe&host=server"}, "other", true, false},
    {"ItemUserHostDomain",
     {"joe", "h", "Kerberos", "corp.example", {}, {}},
     {"joe/h@corp.*"},
     "h",
     true,
     true},
    {"ItemUserHostDomainWrongDomain",
     {"joe", "h", "Kerberos", "corp.example", {}, {}},
     {"joe/h@other.*"},
     "h",
     true,
     false},
    {"DomainItem",
     {"joe", "h", "Kerberos", "corp.example", {}, {}},
     {"user=joe,domain=corp.example"},
     "h",
     true,
     true},
    {"WinlocalDomainNeverMatches",
     {"joe", "h", "winlocal", "corp.example", {}, {}},
     {"user=joe,domain=corp.example"},
     "h",
     true,
     false},
    {"InconsistentSids",
     {"joe", "h", "windows", "corp", {}, {{"user SID", "S-1-5-9-1"}, {"domain SID", "S-1-5-21"}}},
     {"domain=corp"},
     "h",
     true,
     false},
    {"ConsistentSids",
     {"joe", "h", "windows", "corp", {}, {{"user SID", "S-1-5-21-7"}, {"domain SID", "S-1-5-21"}}},
     {"domain=corp"},
     "h",
     true,
     true},
    {"UserSid",
     {"joe", "h", "windows", "corp", {}, {{"user SID", "S-1-5-21-7"}}},
     {"usersid=s-1-5-21-*"},
     "h",
     true,
     true},
    {"UserSidMissing", Joe, {"usersid=*"}, "server", true, false},
    {"DomainTypeItem", {"joe", "h", "NIS", "corp", {}, {}}, {"domaintype=nis"}, "h", true, true},
    {"InstanceNeedsZentro",
     {"joe", "h", nullptr, nullptr, {}, {{"QX instance Name", "i1"}}},
     {"qxinstname=i1"},
     "h",
     true,
     false},
    {"InstanceWithZentro",
     {"joe",
      "h",
      nullptr,
      nullptr,
      {},
      {{"QX instance Name", "i1"}, {"authentication method", "GSS Zentro"}}},
     {"qxinstancename=i1"},
     "h",
     true,
     true},
    {"IsRoot", Root, {"isroot"}, "server", true, true},
    {"IsRootNotRoot", Joe, {"isroot"}, "server", true, false},
    {"KeywordCannotBeName", Joe, {"host"}, "server", true, false},
    {"QuotedKeywordCannotBeName",
     {"host", "h", nullptr, nullptr, {}, {}},
     {"'host'"},
     "h",
     true,
     false},
    {"QuotedKeywordIsKeyword", Joe, {"\"user\"=joe"}, "server", true, true},
    {"QuotedNameKeepsSymbols",
     {"a@b", "h", nullptr, nullptr, {}, {}},
     {"user='a@b'"},
     "h",
     true,
     true},
    {"BadEntrySkipped", Joe, {"user =joe", "joe"}, "server", true, true},
    {"EmptyValueNeverMatches", Joe, {""}, "server", true, false},
    {"UserAtIgnoresCase", {"Joe", "h", nullptr, nullptr, {}, {}}, {"joe@h"}, "h", true, true},
};

// Without the name function a failing row would be reported by its number only.
INSTANTIATE_TEST_SUITE_P(Table, UserlistMatch, ::testing::ValuesIn(Match_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UserlistParse, EntryKinds)
{
    struct {
        const char *text;
        // 0 is a parsed entry and 1 a syntax error; the next test also meets 2, for an entry too
        // large for the parser.
        int rc;
        int kind;
        // For a user with a host this is the user and second the host, in either spelling: both
        // "joe@box" and "server/joe" put joe here. Null in a row means that the field is not
        // compared.
        const char *first;
        const char *second;
    } cases[] = {
        {"&ops", 0, USER_ENTRY_NETGROUP, "ops", nullptr},
        {"joe", 0, USER_ENTRY_PLAIN, "joe", nullptr},
        {"joe@box", 0, USER_ENTRY_USERAT, "joe", "box"},
        {"joe@host", 1, 0, nullptr, nullptr},
        {"server/joe", 0, USER_ENTRY_USERAT, "joe", "server"},
        {"#TRACE", 0, USER_ENTRY_DIRECTIVE, "TRACE", nullptr},
        {"  user=a,group=b", 0, USER_ENTRY_ATTRLIST, nullptr, nullptr},
        {"user =a", 1, 0, nullptr, nullptr},
        {"joe@", 1, 0, nullptr, nullptr},
        {"&user", 1, 0, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The parser reads from the text and fills the other two, the entry and the word list,
        // which both start out null.
        userlist_parse_state st{c.text, nullptr, nullptr};
        ASSERT_EQ(qj_userlist_parse(&st), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(st.entry, nullptr);
            EXPECT_EQ(st.entry->kind, c.kind);
            if (c.first) {
                EXPECT_STREQ(st.entry->first, c.first);
            }
            if (c.second) {
                EXPECT_STREQ(st.entry->second, c.second);
            }
        } else {
            // A failed parse must leave no half-built entry behind.
            EXPECT_EQ(st.entry, nullptr);
        }
        // Runs for failed rows as well, so it has to accept null. The words are a list of their
        // own and are released separately, whatever the result.
        free_user_entry(st.entry);
        vallist_free(st.words);
    }
}

TEST(UserlistParse, ItemsAndWordLimit)
{
    // Comma and ampersand both separate items, and the closing comma adds a fourth, empty one.
    userlist_parse_state st{"user=a, group=b & isroot,", nullptr, nullptr};
    ASSERT_EQ(qj_userlist_parse(&st), 0);
    std::vector<int> kinds;
    for (user_entry_item *it = st.entry->items; it; it = it->next)
        kinds.push_back(it->kind);
    EXPECT_EQ(kinds, (std::vector<int>{USER_ITEM_USER, USER_ITEM_GROUP, USER_ITEM_ISROOT,
                                       USER_ITEM_EMPTY}));
    // The blank before the ampersand stays in the value, while the one after the first comma did
    // not become part of the "group" keyword.
    EXPECT_STREQ(st.entry->items->next->group, "b ");
    free_user_entry(st.entry);
    vallist_free(st.words);

    std::string longname(3000, 'x');
    std::string text = "user=" + longname;
    userlist_parse_state st2{text.c_str(), nullptr, nullptr};
    ASSERT_EQ(qj_userlist_parse(&st2), 0);
    // A word that is too long is cut to the limit and the parse still succeeds, so two names that
    // differ only past the limit read the same.
    EXPECT_EQ(strlen(st2.entry->items->user), USERLIST_WORD_MAX);
    free_user_entry(st2.entry);
    vallist_free(st2.words);

    // A very long item list runs out of parser room.
    std::string many;
    // 4000 items in a single entry, 28000 characters in all. Each word is short, so the word limit
    // plays no part here.
    for (int i = 0; i < 4000; ++i)
        many += "user=a,";
    userlist_parse_state st3{many.c_str(), nullptr, nullptr};
    EXPECT_EQ(qj_userlist_parse(&st3), 2);
    EXPECT_EQ(st3.entry, nullptr);
    // There is no entry to free, but the words gathered before the parser gave up still have to be
    // released.
    vallist_free(st3.words);
}

TEST(UserlistLocalRoot, Table)
{
    struct {
        Caller caller;
        // The name "root" counts in exactly this spelling, and only with no domain type, with nis
        // in any capitals, or with ldap and an empty domain. Kerberos and windows callers qualify
        // through a group called administrators in any capitals, which does nothing for nis.
        // LocalOS_Admin set to "Yes" qualifies an ldap caller even with a domain.
        int expected;
    } cases[] = {
        {{"root", "h", "nis", "corp", {}, {}}, 1},
        {{"root", "h", "NIS", "corp", {}, {}}, 1},
        {{"root", "h", nullptr, nullptr, {}, {}}, 1},
        {{"root", "h", "ldap", "", {}, {}}, 1},
        {{"root", "h", "ldap", "corp", {}, {}}, 0},
        {{"Root", "h", "nis", "corp", {}, {}}, 0},
        {{"root", "h", "Kerberos", "untrusted.example", {}, {}}, 0},
        {{"joe", "h", "Kerberos", "corp", {"administrators"}, {}}, 1},
        {{"joe", "h", "windows", "corp", {"Administrators"}, {}}, 1},
        {{"joe", "h", "nis", "corp", {"Administrators"}, {}}, 0},
        {{"joe", "h", "ldap", "corp", {}, {{"LocalOS_Admin", "Yes"}}}, 1},
        {{"joe", "h", "ldap", "corp", {}, {{"LocalOS_Admin", "No"}}}, 0},
    };
    for (const auto &c : cases) {
        // A null domain type is shown as "-", since adding a null pointer to a string is
        // undefined.
        SCOPED_TRACE(std::string(c.caller.user) + "/" +
                     (c.caller.domaintype ? c.caller.domaintype : "-"));
        qjmoauth_parms *p = make_parms(c.caller);
        EXPECT_EQ(is_local_root(p), c.expected);
        free_qjmoauth_parms(p);
    }
}

TEST(UserlistLog, DirectivesApplyFromTheirPlace)
{
    qjmoauth_parms *p = make_parms(Joe);
    // "joe" matches first and ends the search, so the directive behind it is never reached and
    // nothing is logged.
    val *after = make_list({"joe", "#LogAccessGrant"});
    // Each capture must be closed by GetCapturedStderr before the next one starts; gtest allows
    // only one at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_in_userlist(p, after, "server", exact_host, "remote access", 0, 1), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("was granted"), std::string::npos) << out;

    // The directive now stands before the match, and in small letters, so its name is compared
    // without regard to case.
    val *before = make_list({"#logaccessgrant", "joe"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_in_userlist(p, before, "server", exact_host, "remote access", 0, 1), 1);
    out = testing::internal::GetCapturedStderr();
    // The last quoted part is the list entry that let the user in.
    EXPECT_NE(out.find("User 'joe' on host 'server' was granted 'remote access' access by 'joe'"),
              std::string::npos)
        << out;

    // Nothing in this list matches joe, so the denial is decided after the last entry, with the
    // directive already in force.
    val *deny = make_list({"#LogAccessDeny", "bob"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(is_in_userlist(p, deny, "server", exact_host, "remote access", 0, 1), 0);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("User 'joe' on host 'server' was denied 'remote access' access"),
              std::string::npos)
        << out;
    vallist_free(after);
    vallist_free(before);
    vallist_free(deny);
    free_qjmoauth_parms(p);
}

TEST(UserlistLocalGrant, RootOnThisMachine)
{
    qjmoauth_parms *p = make_parms({"root", "localhost", "nis", "corp", {}, {}});
    val *list = make_list({"nobody"});
    // The list names somebody else, so the 1 near the end, which allows the local grant, is what
    // lets root in. With 0 in its place the list alone decides, and refuses.
    EXPECT_EQ(is_in_userlist(p, list, "localhost", exact_host, "administrator", 1, 1), 1);
    EXPECT_EQ(is_in_userlist(p, list, "localhost", exact_host, "administrator", 0, 1), 0);
    free_qjmoauth_parms(p);

    // The process's own user is granted too, though not an administrator
    // by its domain.
    passwd *me = getpwuid(geteuid());
    // getpwuid may reuse its result in a later call, but make_parms copies the name, so the record
    // does not depend on it.
    ASSERT_NE(me, nullptr);
    p = make_parms({me->pw_name, "localhost", "ldap", "corp", {}, {}});
    // An ldap caller with a domain is not local root even if the tests themselves run as root.
    // This leaves the match with the process's own user as the only ground for the grant below.
    ASSERT_EQ(is_local_root(p), 0);
    EXPECT_EQ(is_in_userlist(p, list, "localhost", exact_host, "administrator", 1, 1), 1);
    EXPECT_EQ(is_in_userlist(p, list, "localhost", exact_host, "administrator", 0, 1), 0);
    free_qjmoauth_parms(p);
    vallist_free(list);
}

TEST(UserlistCheck, ErrorsAndWarnings)
{
    // Null as the result means no complaint, and a null list has nothing to complain about.
    EXPECT_EQ(userlist_check(nullptr, nullptr), nullptr);

    val *bad = make_list({"joe", "user =joe"});
    errinfo *err = userlist_check(bad, nullptr);
    ASSERT_NE(err, nullptr);
    // The valid "joe" in front does not hide the entry after it, and the text names the entry that
    // failed.
    EXPECT_STREQ(err->text, "Cannot parse 'user =joe'");
    vallist_free(bad);

    val *directive = make_list({"#Bogus"});
    err = userlist_check(directive, nullptr);
    ASSERT_NE(err, nullptr);
    // An unknown directive is an error here, with its own message id and a text that ends in a
    // newline.
    EXPECT_EQ(err->structext.id, 75801);
    EXPECT_STREQ(err->text, "Unknown directive '#Bogus'\n");
    vallist_free(directive);

    // A host pattern such as "*" is not looked up as a host name, and localhost counts as known.
    val *good = make_list({"joe", "user=root,host=localhost", "*@*"});
    EXPECT_EQ(userlist_check(good, nullptr), nullptr);
    vallist_free(good);
}

TEST(UserlistCheck, WarnedEntryPassesSecondTime)
{
    // The .invalid domain is reserved and never resolves, so the warning does not depend on the
    // network the test runs in.
    val *list = make_list({"joe@no-such-host.invalid", "user=ann"});
    errinfo *err = userlist_check(list, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 75803);
    EXPECT_EQ(err->code, 35005);
    EXPECT_NE(strstr(err->text, "'no-such-host.invalid' is not a known host"), nullptr);

    // Same list again, spelt in other capitals: goes past the warned entry.
    val *again = make_list({"JOE@no-such-host.invalid", "user=ann"});
    // Null here needs both halves: the entry warned about before is let through in spite of its
    // capitals, and "user=ann" after it raises nothing of its own.
    EXPECT_EQ(userlist_check(again, nullptr), nullptr);
    // The memory is released: a third check warns again.
    err = userlist_check(list, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 75803);

    // The second argument holds entries that were accepted earlier. The entry in question differs
    // from it in capitals and stands second in its list.
    val *accepted = make_list({"joe@NO-SUCH-HOST.invalid"});
    val *other = make_list({"user=ann", "joe@no-such-host.invalid"});
    EXPECT_EQ(userlist_check(other, accepted), nullptr);
    vallist_free(other);
    val *domain = make_list({"domain=untrusted.example"});
    err = userlist_check(domain, nullptr);
    ASSERT_NE(err, nullptr);
    // A domain item gets a warning id of its own, apart from the one for unknown hosts.
    EXPECT_EQ(err->structext.id, 75800);
    vallist_free(domain);
    vallist_free(accepted);
    vallist_free(again);
    vallist_free(list);
}

TEST(UserlistEntries, ConvertAndOverlap)
{
    struct {
        std::vector<const char *> a, b;
        // 1 when some caller could match both lists. A part that one side leaves open rules
        // nothing out, so "joe@h1" overlaps "joe", while two different users never overlap. A
        // netgroup's members are not known from the text, so "&ops" counts as overlapping "bob"
        // from either side. One overlapping pair is enough, as "ann" shows.
        int expected;
    } cases[] = {
        {{"joe@h1"}, {"joe@h1"}, 1},
        {{"joe@h1"}, {"JOE@H1"}, 1},
        {{"joe@h1"}, {"bob@h1"}, 0},
        {{"joe@h1"}, {"joe"}, 1},
        {{"joe"}, {"user=joe"}, 1},
        {{"joe"}, {"user=bob"}, 0},
        {{"joe@h1"}, {"host=h1,user=joe"}, 1},
        {{"user=joe,host=h1"}, {"user=joe"}, 1},
        {{"user=joe"}, {"user=bob"}, 0},
        {{"bob"}, {"&ops"}, 1},
        {{"&ops"}, {"bob"}, 1},
        {{"bob", "ann"}, {"carl", "ann"}, 1},
        {{}, {"bob"}, 0},
    };
    for (const auto &c : cases) {
        val *la = make_list(c.a), *lb = make_list(c.b);
        // An empty list is a null val pointer, yet it must convert to a real array without
        // entries, because null is the sign of a failed conversion.
        user_entry **ea = vallist_to_userentry(la);
        user_entry **eb = vallist_to_userentry(lb);
        ASSERT_NE(eb, nullptr);
        ASSERT_NE(ea, nullptr);
        // Only the first list may be empty in this table, so b[0] is read without a check.
        EXPECT_EQ(userentry_list_match(ea, eb), c.expected)
            << (c.a.empty() ? "" : c.a[0]) << " vs " << c.b[0];
        // The converted arrays and the value lists are separate and each needs its own release.
        free_user_entry_list(ea);
        free_user_entry_list(eb);
        vallist_free(la);
        vallist_free(lb);
    }
    val *bad = make_list({"joe", "user =x"});
    // One malformed entry fails the whole conversion, unlike the matching above, which skips it
    // and goes on.
    EXPECT_EQ(vallist_to_userentry(bad), nullptr);
    vallist_free(bad);
    // Null arrays are accepted and overlap with nothing.
    EXPECT_EQ(userentry_list_match(nullptr, nullptr), 0);
}

}  // namespace

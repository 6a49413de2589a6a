// Attribute handlers: the shared rules and each ready handler's description,
// check, update, retrieval and initialisation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/structext.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"
#include "testutil/testfiles.h"

using namespace rapt;
using Strings = std::vector<std::string>;

namespace {

// Only the migration test uses this key; it is set before anything there is encrypted or
// decrypted.
constexpr unsigned char Key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// An empty input leaves the head pointer null, so {} in a test table means an attribute with no
// values at all, while {""} means one empty value. The list must be freed or handed to an owner,
// as Bench does with defaults and values.
val *list_of(const Strings &s)
{
    val *v = nullptr;
    for (auto &t : s)
        vallist_add(&v, t.c_str());
    return v;
}

// Some handlers read their data pointer as a plain number, not as an address: 5 is the length
// limit of hand_limitstring, 42 the default of hand_number.
void *num_data(intptr_t n)
{
    return reinterpret_cast<void *>(n);
}

// One description made by the handler, and a resource to work on.
struct Bench {
    resinfo *info = resinfo_new();
    resource res{};
    rap_attr_fn fn;
    void *data;
    int type_err = 0;
    // Flags and defaults go into the description before the HANDOP_TYPEATTR call, because the
    // handler works from them and may rewrite them. For example, hand_boolean turns ATTR_NULLOK
    // into ATTR_SINGLE. The call's message number stays in type_err, with 0 for success.
    Bench(rap_attr_fn f, void *d, uint32_t flags, const Strings &defaults = {}) : fn(f), data(d)
    {
        info->name = "answer";
        info->flags = flags;
        info->defaults = list_of(defaults);
        res.attrs = attrlist_build("type", "QVR widget", nullptr, nullptr);
        // This attribute only fills the argument of the description call. What the tests look at
        // afterwards is in info, so it can go at once.
        attr *scratch = attr_new("answer", nullptr);
        type_err = rdbt::msgnum_of(fn(data, &res, scratch, HANDOP_TYPEATTR, nullptr, info));
        attrlist_free(scratch);
    }
    // The destructor frees info and res.attrs, so a copied Bench would free both twice.
    Bench(const Bench &) = delete;
    ~Bench()
    {
        resinfo_free(info);
        attrlist_free(res.attrs);
    }
    // Runs op on an attribute holding `in`; its values afterwards in *out.
    errinfo *run(int op, const Strings &in, Strings *out, resdb *db = nullptr)
    {
        // Each run works on a fresh attribute that is not part of res.attrs, so values do not leak
        // from one run to the next. The description and the resource do persist between runs.
        attr *a = attr_new("answer", nullptr);
        a->values = list_of(in);
        errinfo *e = fn(data, &res, a, op, db, info);
        *out = texts(a->values);
        // The texts were copied into *out above, so they outlive the attribute. The error goes
        // back to the caller, and tests that read its text release it with err_free.
        attr_elem_free(a);
        return e;
    }
};

// Rows are filled by position, and three string lists stand side by side: the description's
// defaults, the values before the check, and the values expected after it. A msgnum of 0 expects
// no error.
struct CheckCase {
    const char *what;
    rap_attr_fn fn;
    void *data;
    uint32_t flags;
    Strings defaults, in, out;
    int msgnum;
};

// Every row gets its own Bench, so flags or defaults that a handler rewrites for one row cannot
// affect the next. The expectations are non-fatal, so a failing row does not hide the later ones.
void run_checks(const std::vector<CheckCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(c.fn, c.data, c.flags, c.defaults);
        Strings out;
        // This has to come before the comparison of out, since run fills it. A check may both
        // repair the values and return an error, so the two are compared separately.
        EXPECT_EQ(rdbt::msgnum_of(b.run(HANDOP_CHECKATTR, c.in, &out)), c.msgnum);
        EXPECT_EQ(out, c.out);
    }
}

// These lists are built once and shared by the tests as handler data. For hand_choice the list
// holds the allowed values, and its spelling is what hand_yesno also writes back.
val *Yes_no = vallist_build("Yes", "No", nullptr);
// For the range handlers a list is the lower bound, then the upper bound, both as text. Yes_no
// given to them instead yields an illegal range error.
val *One_ten = vallist_build("1", "10", nullptr);
// Here the bounds count characters, not a value: "a" is too short, while "abc" has an allowed
// length but fails for its odd number of digits.
val *Two_eight = vallist_build("2", "8", nullptr);
val *Four_eight = vallist_build("4", "8", nullptr);

}  // namespace

TEST(RapAttrRules, SharedValueRules)
{
    // Together these three flags tie the values to the defaults. A differing list is replaced as a
    // whole, {"z"} becoming {"x", "y"}, but a difference in case alone passes and keeps its own
    // spelling.
    const uint32_t fixed = ATTR_RO | ATTR_NOCREATE | ATTR_NOSTORE;
    // Most errors here accompany a repair: the surplus value is cut or the defaults are filled in,
    // and a message says so. Sorting ignores case: "c", "a", "B" becomes "a", "B", "c", where byte
    // order would put "B" first.
    run_checks({
        {"single keeps the first", hand_string, nullptr, ATTR_SINGLE, {}, {"a", "b"}, {"a"}, 84913},
        {"nullok drops a lone empty", hand_string, nullptr, ATTR_NULLOK, {}, {""}, {}, 0},
        {"empty takes defaults", hand_string, nullptr, 0, {"d"}, {}, {"d"}, 84912},
        {"empty without defaults", hand_string, nullptr, 0, {}, {}, {}, 0},
        {"fixed values reset", hand_string, nullptr, fixed, {"x", "y"}, {"z"}, {"x", "y"}, 32877},
        {"fixed values case-blind", hand_string, nullptr, fixed, {"X"}, {"x"}, {"x"}, 0},
        {"sorted", hand_string, nullptr, ATTR_SORTED, {}, {"c", "a", "B"}, {"a", "B", "c"}, 0},
        {"single is not sorted",
         hand_string,
         nullptr,
         ATTR_SORTED | ATTR_SINGLE,
         {},
         {"c"},
         {"c"},
         0},
    });
}

TEST(RapAttrRules, ChoicesAndBooleans)
{
    // Invalid choices are removed first, and only then do the defaults and the single rule apply.
    // So "Yes", "x", "No" with ATTR_SINGLE ends as "Yes" and reports 100024 for "x", not 84913 for
    // the surplus value. Likewise "n" is no short form of "No": it is removed and the default "No"
    // takes its place.
    run_checks({
        {"own spelling kept", hand_choice, Yes_no, 0, {}, {"yes"}, {"yes"}, 0},
        {"invalid removed", hand_choice, Yes_no, 0, {}, {"maybe", "No"}, {"No"}, 100024},
        {"invalid leaves none, defaults",
         hand_choice,
         Yes_no,
         0,
         {"No"},
         {"maybe"},
         {"No"},
         100024},
        {"nullok lone empty", hand_choice, Yes_no, ATTR_NULLOK, {}, {""}, {}, 0},
        {"empty among others", hand_choice, Yes_no, ATTR_NULLOK, {}, {"", "Yes"}, {"Yes"}, 100024},
        {"single after removal",
         hand_choice,
         Yes_no,
         ATTR_SINGLE,
         {},
         {"Yes", "x", "No"},
         {"Yes"},
         100024},
        {"yesno rewrites", hand_yesno, nullptr, 0, {}, {"YES"}, {"Yes"}, 0},
        {"yesno rejects", hand_yesno, nullptr, 0, {}, {"n"}, {"No"}, 100024},
        {"boolean", hand_boolean, num_data(1), 0, {}, {"false"}, {"false"}, 0},
    });
    // The table compares message numbers only, so the wording and the separate code field are
    // checked here.
    Bench b(hand_choice, Yes_no, 0);
    Strings out;
    errinfo *e = b.run(HANDOP_CHECKATTR, {"maybe"}, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "'maybe' invalid choice for 'answer', valid values are 'Yes, No'.");
    EXPECT_EQ(e->code, 35022);
    err_free(e);
}

TEST(RapAttrRules, NumbersAndRanges)
{
    // hand_number limits the count of digits, not the value: "9999999999" passes with ten digits,
    // eleven fail. Accepted values keep their spelling, even " 4 ", and bad ones are removed. With
    // several bad values, hand_number reports the first error and hand_range the last. 4294967297
    // is 2^32 + 1, which would become 1 and fit 1 to 10 if it were cut to 32 bits.
    run_checks({
        {"u32 ten digits",
         hand_number,
         nullptr,
         0,
         {},
         {"4294967295", "9999999999", "+7", " 4 "},
         {"4294967295", "9999999999", "+7", " 4 "},
         0},
        {"u32 eleven digits", hand_number, nullptr, 0, {}, {"12345678901"}, {}, 84919},
        {"u32 negative", hand_number, nullptr, 0, {}, {"-1"}, {}, 84920},
        {"u32 first error wins",
         hand_number,
         nullptr,
         0,
         {},
         {"1", "abc", "12345678901", "2"},
         {"1", "2"},
         84920},
        {"u64 max",
         hand_uint64,
         nullptr,
         0,
         {},
         {"18446744073709551615"},
         {"18446744073709551615"},
         0},
        {"u64 overflow", hand_uint64, nullptr, 0, {}, {"18446744073709551616"}, {}, 84921},
        {"u64 junk", hand_uint64, nullptr, 0, {}, {"12a", ""}, {}, 84920},
        {"range inside", hand_range, One_ten, 0, {}, {"5", "1", "10"}, {"5", "1", "10"}, 0},
        {"range below", hand_range, One_ten, 0, {}, {"0"}, {}, 87038},
        {"range beyond 32 bits", hand_range, One_ten, 0, {}, {"4294967297"}, {}, 87038},
        {"range last error wins", hand_range, One_ten, 0, {}, {"3", "0", "5x"}, {"3"}, 84923},
    });
    // The message quotes both bounds and the attribute's name, which the number in the table
    // cannot show.
    Bench b(hand_range, One_ten, 0);
    Strings out;
    errinfo *e = b.run(HANDOP_CHECKATTR, {"11"}, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "The value of answer is out of range [1 to 10].");
    err_free(e);
}

TEST(RapAttrRules, StringsTimesAndDates)
{
    // The limit of 5 includes the dots, so "abcdefgh" becomes "ab...". The hex, password and time
    // checks report a bad value but leave it in place, while a bad date is removed. Time and date
    // look at the first value and drop the rest without a message of its own: "7:30", "x" becomes
    // "07:30" with no error.
    run_checks({
        {"limit cuts",
         hand_limitstring,
         num_data(5),
         0,
         {},
         {"abcdefgh", "abc"},
         {"ab...", "abc"},
         84917},
        {"hex passes", hand_limitstringrange, Two_eight, 0, {}, {"0a1B"}, {"0a1B"}, 0},
        {"hex odd", hand_limitstringrange, Two_eight, 0, {}, {"abc"}, {"abc"}, 192376},
        {"hex letters", hand_limitstringrange, Two_eight, 0, {}, {"zz"}, {"zz"}, 192377},
        {"hex short, last error",
         hand_limitstringrange,
         Two_eight,
         0,
         {},
         {"zz", "a"},
         {"zz", "a"},
         192375},
        {"password length",
         hand_limit_password_string,
         Four_eight,
         0,
         {},
         {"abc"},
         {"abc"},
         192200},
        {"password fits", hand_limit_password_string, Four_eight, 0, {}, {"abcd"}, {"abcd"}, 0},
        {"time padded", hand_time, nullptr, 0, {}, {"7:30", "x"}, {"07:30"}, 0},
        {"time minutes", hand_time, nullptr, 0, {}, {"9:5"}, {"09:05"}, 0},
        {"time hours", hand_time, nullptr, 0, {}, {"24:00"}, {"24:00"}, 71175},
        {"time six chars", hand_time, nullptr, 0, {}, {"12:345"}, {"12:345"}, 71174},
        {"time no colon", hand_time, nullptr, 0, {}, {"1230"}, {"1230"}, 71174},
        {"time none", hand_time, nullptr, 0, {}, {}, {}, 0},
        {"date bad", hand_qvrdate, nullptr, 0, {}, {"no such date", "x"}, {}, 11528},
        {"date empty first", hand_qvrdate, nullptr, 0, {}, {""}, {""}, 0},
    });
    Bench limit(hand_limitstring, num_data(5), 0);
    Bench hours(hand_time, nullptr, 0);
    Strings out;
    errinfo *e = limit.run(HANDOP_CHECKATTR, {"abcdefgh"}, &out);
    // The message shows the value after cutting, not the one passed in.
    EXPECT_STREQ(e->text, "'ab...' is longer than the maximum size [5 bytes] allowed\n");
    err_free(e);
    e = hours.run(HANDOP_CHECKATTR, {"abcdefghijklmnop"}, &out);
    // The quoted value is shortened for the message alone: of 16 characters the first 14 appear,
    // followed by dots.
    EXPECT_STREQ(e->text, "Invalid answer 'abcdefghijklmn...', must be hh:mm");
    err_free(e);
}

TEST(RapAttrRules, NetworkValues)
{
    // Unlike choices and numbers, a refused port or address stays in the attribute, and only the
    // error tells of it. A missing or empty value has its own message, 88002, unless ATTR_NULLOK
    // permits it. Port 0 passes hand_port, while hand_unreserved_port accepts 1024 and refuses
    // 1023.
    run_checks({
        {"port range", hand_port, nullptr, 0, {}, {"0", "65535"}, {"0", "65535"}, 0},
        {"port high", hand_port, nullptr, 0, {}, {"65536"}, {"65536"}, 85708},
        {"port junk", hand_port, nullptr, 0, {}, {"12x"}, {"12x"}, 85708},
        {"port needs value", hand_port, nullptr, 0, {}, {}, {}, 88002},
        {"port nullok none", hand_port, nullptr, ATTR_NULLOK, {}, {}, {}, 0},
        {"unreserved low", hand_unreserved_port, nullptr, 0, {}, {"1023"}, {"1023"}, 85707},
        {"unreserved ok", hand_unreserved_port, nullptr, 0, {}, {"1024"}, {"1024"}, 0},
        {"address ok", hand_address, nullptr, 0, {}, {"10.0.0.1", "::1"}, {"10.0.0.1", "::1"}, 0},
        {"address bad", hand_address, nullptr, 0, {}, {"10.0.0.300"}, {"10.0.0.300"}, 85706},
        {"address empty", hand_address, nullptr, 0, {}, {""}, {""}, 88002},
        {"prefix ok", hand_address_with_prefix, nullptr, 0, {}, {"10.0.0.0/8"}, {"10.0.0.0/8"}, 0},
        {"prefix missing",
         hand_address_with_prefix,
         nullptr,
         0,
         {},
         {"10.0.0.0"},
         {"10.0.0.0"},
         89237},
        {"prefix nullok empty", hand_address_with_prefix, nullptr, ATTR_NULLOK, {}, {""}, {}, 0},
    });
}

TEST(RapAttrRules, DescriptionsMadeAtRegistration)
{
    // flags_in is what the registration passes and flags_out what the handler leaves in the
    // description. In an error row the handler may still have set a type: an illegal range reports
    // 84922 yet is described as "number".
    struct Case {
        const char *what;
        rap_attr_fn fn;
        void *data;
        uint32_t flags_in;
        int msgnum;
        const char *type;
        uint32_t flags_out;
        Strings choices, defaults;
    } cases[] = {
        {"boolean true",
         hand_boolean,
         num_data(1),
         ATTR_NULLOK,
         0,
         "choice",
         ATTR_SINGLE,
         {"True", "False"},
         {"True"}},
        {"yesno", hand_yesno, nullptr, 0, 0, "choice", ATTR_SINGLE, {"Yes", "No"}, {"No"}},
        {"yesno ro nocreate",
         hand_yesno,
         num_data(1),
         ATTR_RO | ATTR_NOCREATE,
         0,
         "choice",
         ATTR_RO | ATTR_NOCREATE | ATTR_SINGLE,
         {"Yes", "No"},
         {}},
        {"choice", hand_choice, Yes_no, 0, 0, "choice", ATTR_FIXED, {"Yes", "No"}, {}},
        {"choice without data", hand_choice, nullptr, 0, 84918, "choice", ATTR_FIXED, {}, {}},
        {"number default", hand_number, num_data(42), 0, 0, "number", 0, {}, {"42"}},
        {"range illegal", hand_range, Yes_no, 0, 84922, "number", 0, {}, {}},
        {"hex range illegal", hand_limitstringrange, Yes_no, 0, 192374, "string", 0, {}, {}},
        {"string default",
         hand_string,
         const_cast<char *>("dflt"),
         0,
         0,
         "string",
         0,
         {},
         {"dflt"}},
        {"statistics without block", hand_statistics, nullptr, 0, 84925, nullptr, 0, {}, {}},
        {"message", hand_message, nullptr, 0, 0, "message", 0, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Building the Bench is the whole action under test, as its constructor makes the
        // description call. The rest of the loop only reads the results.
        Bench b(c.fn, c.data, c.flags_in);
        EXPECT_EQ(b.type_err, c.msgnum);
        // EXPECT_STREQ takes two null pointers as equal, which the statistics row without a block
        // relies on.
        EXPECT_STREQ(b.info->type, c.type);
        EXPECT_EQ(b.info->flags, c.flags_out);
        EXPECT_EQ(texts(b.info->choices), c.choices);
        EXPECT_EQ(texts(b.info->defaults), c.defaults);
    }
    Bench yn(hand_yesno, nullptr, 0);
    EXPECT_STREQ(yn.info->help, "A boolean value of 'Yes' or 'No'.");
}

TEST(RapAttrRules, UpdatesRetrievalsAndBadArguments)
{
    // With the plain string handler, ATTR_RO alone is enough to refuse an update.
    Bench ro(hand_string, nullptr, ATTR_RO);
    Strings out;
    errinfo *e = ro.run(HANDOP_UPDATEATTR, {"new"}, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 2479);
    EXPECT_STREQ(e->text, "answer is a read-only attribute");
    err_free(e);

    // These three handlers accept an update despite ATTR_RO, and the flag must remain in the
    // description so that the attribute still counts as read-only.
    for (rap_attr_fn fn : {hand_user_RO_string, hand_rostring, hand_user_RO_text}) {
        Bench server(fn, nullptr, ATTR_RO);
        EXPECT_EQ(rdbt::msgnum_of(server.run(HANDOP_UPDATEATTR, {"new"}, &out)), 0);
        EXPECT_TRUE(server.info->flags & ATTR_RO);
    }
    // With the same three flags hand_string would reset "other" to the default and report 32877.
    // hand_rostring keeps it, and fills in the default for an empty list without any message.
    Bench fixed(hand_rostring, nullptr, ATTR_RO | ATTR_NOCREATE | ATTR_NOSTORE, {"d"});
    EXPECT_EQ(rdbt::msgnum_of(fixed.run(HANDOP_CHECKATTR, {"other"}, &out)), 0);
    EXPECT_EQ(out, Strings{"other"});
    EXPECT_EQ(rdbt::msgnum_of(fixed.run(HANDOP_CHECKATTR, {}, &out)), 0);
    EXPECT_EQ(out, Strings{"d"});

    Bench plain(hand_string, nullptr, 0);
    // run passes an attribute outside the resource, so "stored" can only come from a lookup in
    // res. The second retrieval shows that values already in the attribute win over the stored
    // ones.
    attrlist_set(&plain.res.attrs, "answer", "stored");
    EXPECT_EQ(rdbt::msgnum_of(plain.run(HANDOP_RETREVATTR, {}, &out)), 0);
    EXPECT_EQ(out, Strings{"stored"});
    EXPECT_EQ(rdbt::msgnum_of(plain.run(HANDOP_RETREVATTR, {"own"}, &out)), 0);
    EXPECT_EQ(out, Strings{"own"});

    attr *a = attr_new("loose", "v");
    // With no resource and no description there is no type to name, so the message must print a
    // placeholder instead of following a null pointer.
    e = hand_attr(nullptr, nullptr, a, HANDOP_CHECKATTR, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "Invalid argument for handling attribute 'loose', type '<NULL>'");
    err_free(e);
    // Resource and description are both given this time, which leaves the operation itself as the
    // reason for the error.
    EXPECT_EQ(rdbt::msgnum_of(
                  hand_attr(nullptr, &plain.res, a, HANDOP_CHECKRES, nullptr, plain.info)),
              84916);
    attr_elem_free(a);
}

TEST(RapAttrRules, NonUnicodeReportNeverShowsSecrets)
{
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // Debug output of this thread goes to the temporary file from here on, so that the report can
    // be read back below.
    dfopen_use_existing_thread_filehndl(fp);
    // Debug is global, so its value is put back before the expectations run and later tests keep
    // their own setting.
    const int32_t saved = Debug;
    Debug = 1;
    Strings out;
    Bench plain(hand_string, nullptr, 0);
    Bench secret(hand_string, nullptr, ATTR_ENCRYPT);
    // The byte 0xff never occurs in UTF-8, so "bad\xff" has to be reported, while "ok" beside it
    // must not be. Neither retrieval fails because of such a value.
    EXPECT_EQ(rdbt::msgnum_of(plain.run(HANDOP_RETREVATTR, {"ok", "bad\xff"}, &out)), 0);
    EXPECT_EQ(rdbt::msgnum_of(secret.run(HANDOP_RETREVATTR, {"hush\xff"}, &out)), 0);
    Debug = saved;
    // The thread gives up the file before it is read. Writing left the position at the end, hence
    // the rewind.
    dfclose_at_thread_level();
    std::rewind(fp);
    const std::string lines = testutil::read_stream(fp);
    std::fclose(fp);
    EXPECT_NE(lines.find("I18N: name = answer\n"), std::string::npos);
    EXPECT_NE(lines.find("    not Unicode: \"bad\xff\"\n"), std::string::npos);
    // Both values hold an invalid byte, but ATTR_ENCRYPT must keep this one out of the report.
    EXPECT_EQ(lines.find("hush"), std::string::npos);
    EXPECT_EQ(lines.find("\"ok\""), std::string::npos);
}

TEST(RapAttrRules, LegacyCiphertextIsMigratedAndHandedOutLegacy)
{
    in_child([&] {
        // The encryption and decryption calls below take no key argument and depend on these two
        // settings, so both keys must be set before the first value is encrypted.
        rap_set_s_crypt_key(Key);
        setrapcryptkey("oldkey");
        resdb *db = nullptr;
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({"QVR widget"}, &db)), 0);
        Bench b(hand_legacy_crypt_support, nullptr, ATTR_ENCRYPT);
        attrlist_set(&b.res.attrs, "name", "w1");
        attr *pw = attrlist_set(&b.res.attrs, "answer", "secret");
        rap_crypt(pw->values);  // the legacy form
        // The handler is called directly, not through run, because the attribute must be the one
        // inside b.res: the resource as a whole is what gets stored.
        EXPECT_EQ(rdbt::msgnum_of(
                      hand_legacy_crypt_support(nullptr, &b.res, pw, HANDOP_INITATTR, db, b.info)),
                  0);
        ASSERT_NE(pw->values, nullptr);
        // rfind with position 0 tests for a prefix. The value in memory now has the new form in
        // place of the legacy one.
        EXPECT_EQ(std::string(pw->values->text).rfind("\t$1$", 0), 0u);

        reslist *stored = nullptr;
        attr *q = attrlist_build("type", "QVR widget", nullptr, nullptr);
        ASSERT_EQ(rdbt::code_of(resdb_query(db, q, nullptr, 10, &stored)), 0);
        attrlist_free(q);
        ASSERT_NE(stored, nullptr);
        const Strings on_disk = values_of(stored->res.attrs, "answer");
        ASSERT_EQ(on_disk.size(), 1u);
        EXPECT_EQ(on_disk[0].find("secret"), std::string::npos);
        // Decryption replaces the text in the list, so it works on a copy. on_disk must stay
        // encrypted, as it is the input of the retrieval below.
        val *copy = list_of(on_disk);
        ASSERT_EQ(rap_s_decrypt(&copy), nullptr);
        EXPECT_STREQ(copy->text, "secret");
        vallist_free(copy);
        reslist_free(stored);

        Strings out;
        EXPECT_EQ(rdbt::msgnum_of(b.run(HANDOP_RETREVATTR, on_disk, &out)), 0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0], "secret");
        val *legacy = list_of(out);
        // Applying rap_crypt to its own result gives back the plain text, so this call decodes
        // what the retrieval handed out and proves it to be the legacy form.
        rap_crypt(legacy);
        EXPECT_STREQ(legacy->text, "secret");
        vallist_free(legacy);
        rdbt::close_db(db);
    });
}

TEST(RapAttrRules, EngineIdentifierFromTimeIsStored)
{
    resdb *db = nullptr;
    ASSERT_EQ(rdbt::code_of(rdbt::open_mem({"QVR widget"}, &db)), 0);
    Bench b(hand_limitstringrange, Two_eight, 0);
    attrlist_set(&b.res.attrs, "name", "e1");
    // The first eight digits of a ten-digit time change every 100 seconds: 1700000099 gives
    // "17000000", one second later "17000001". Taking them before and after the call covers such a
    // step.
    const std::string before = std::to_string(time(nullptr)).substr(0, 8);
    // No attribute is passed, so an error comes back, yet the identifier must already have been
    // added to the resource and stored.
    EXPECT_EQ(rdbt::msgnum_of(
                  hand_limitstringrange(Two_eight, &b.res, nullptr, HANDOP_INITATTR, db, b.info)),
              84916);  // the absent attribute
    const std::string after = std::to_string(time(nullptr)).substr(0, 8);
    const Strings id = values_of(b.res.attrs, "engineID");
    ASSERT_EQ(id.size(), 1u);
    ASSERT_EQ(id[0].size(), 16u);
    std::string decoded;
    // Each pair of hex digits is one character of the time text: "31" is 0x31, the digit '1'.
    // Sixteen hex digits therefore give the eight characters compared below.
    for (size_t i = 0; i < 16; i += 2)
        decoded += static_cast<char>(std::stoi(id[0].substr(i, 2), nullptr, 16));
    EXPECT_TRUE(decoded == before || decoded == after) << decoded;
    for (char c : id[0])
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    reslist *stored = nullptr;
    attr *q = attrlist_build("type", "QVR widget", nullptr, nullptr);
    ASSERT_EQ(rdbt::code_of(resdb_query(db, q, nullptr, 10, &stored)), 0);
    attrlist_free(q);
    ASSERT_NE(stored, nullptr);
    // The stored copy must carry the very same identifier, not one made anew.
    EXPECT_EQ(values_of(stored->res.attrs, "engineID"), id);
    reslist_free(stored);
    rdbt::close_db(db);
}

TEST(RapAttrRules, StatisticsAreMadeAtRetrieval)
{
    // Names and counters are matched by index. The empty name marks a slot to leave out, and "c"
    // must still get the third counter.
    const char *names[] = {"a", "", "c"};
    uint64_t counters[] = {1, 2, 3};
    rap_statistics block{0, 3, names, counters};
    Bench b(hand_statistics, &block, 0);
    EXPECT_EQ(b.info->flags, ATTR_RO | ATTR_DYNAMIC);
    // The block began with a start of 0, so the description call itself must have set the time
    // from which elapsed is counted.
    EXPECT_NE(block.start, 0);
    // Moving the start back five seconds stands in for waiting. The clock may tick before the
    // retrieval, so 6 is accepted as well. The value "stale" has to vanish, since the list is
    // built afresh.
    block.start -= 5;
    Strings out;
    EXPECT_EQ(rdbt::msgnum_of(b.run(HANDOP_RETREVATTR, {"stale"}, &out)), 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0] == "elapsed = 5" || out[0] == "elapsed = 6") << out[0];
    EXPECT_EQ(out[1], "a = 1");
    EXPECT_EQ(out[2], "c = 3");
}

TEST(RapAttrRules, MessageRingKeepsTheNewest32InOrder)
{
    // Zeroed memory gives an empty ring with a count of 0. The lock must be in place before the
    // first message is added.
    auto *ring = static_cast<rap_messages *>(std::calloc(1, sizeof(rap_messages)));
    ring->lock = qj_mutex_new();
    // 34 messages go into 32 places, so 0 and 1 are overwritten. Message 2 then comes first, 32 is
    // at index 30, and the special "0 0" entry, number 33, is last.
    for (int i = 0; i < 34; ++i) {
        char *st = msg_string_to_stbuf(("event " + std::to_string(i)).c_str());
        rap_add_message(ring, i == 33 ? "0 0" : st, i, -i, "t2", nullptr);
        // The buffer can be freed at once because the ring does not rely on it: the texts are
        // still read back after the loop.
        std::free(st);
    }
    // The count is the total ever added, not the number of entries held.
    EXPECT_EQ(ring->count, 34u);
    Bench b(hand_message, ring, 0);
    Strings out;
    EXPECT_EQ(rdbt::msgnum_of(b.run(HANDOP_RETREVATTR, {}, &out)), 0);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[0].substr(0, 11), "0000000002 ");
    EXPECT_NE(out[0].find(" event 2\n"), std::string::npos);
    EXPECT_EQ(out[30].substr(0, 10), "0000000032");

    // The handler chooses the form by the attribute's name. run always uses "answer", so this call
    // is made by hand.
    attr *i18n = attr_new("message list_I18N", nullptr);
    EXPECT_EQ(rdbt::msgnum_of(hand_message(ring, &b.res, i18n, HANDOP_RETREVATTR, nullptr, b.info)),
              0);
    EXPECT_EQ(vallist_count(i18n->values), 31u);  // "0 0" is left out
    structext *st = msg_stbuf_to_structext(i18n->values->text);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->id, 38760);
    EXPECT_EQ(st->argcount, 3);
    // This releases what the structure holds but not the structure itself, so free must follow, in
    // this order.
    msg_structext_free(st);
    std::free(st);
    attr_elem_free(i18n);
    // The Bench still holds this pointer as its data, but its destructor does not touch it.
    rap_free_messages(ring);
}

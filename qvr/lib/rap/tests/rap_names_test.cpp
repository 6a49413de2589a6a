// Localised names: the translation chains and where they fall through, the
// resource-name table's case rules, yes/no values, display widths and the
// type table's layouts, columns and reference queries.
#include "qvr/lib/rap/rap_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"

namespace {

// Takes over the list and frees it after copying the texts, so a list that still belongs to an
// attribute must be duplicated first. A null list gives an empty vector.
std::vector<std::string> texts(val *list)
{
    std::vector<std::string> out;
    for (const val *v = list; v; v = v->next)
        out.emplace_back(v->text);
    vallist_free(list);
    return out;
}

// Builds a single attribute with the values in the order given. The caller owns the result and
// must free it or hand it to a resource.
attr *one(const char *name, std::vector<const char *> values)
{
    attr *list = nullptr;
    attrlist_setlist(&list, name, nullptr);
    for (const char *v : values)
        attrlist_add(&list, name, v);
    return list;
}

}  // namespace

TEST(RapNames, ChainsRenderTheirTextOrFallThroughUnchanged)
{
    using fn = const char *(*)(const char *);
    struct Case {
        fn f;
        const char *in;
        const char *out;  // absent: the input pointer itself comes back
    };
    const Case cases[] = {
        {i18n_qvrval, "HpOS", "HP-UX"},
        {i18n_qvrval, "Windows XP Workstation on Intel Itanium",
         "Windows 2000 Workstation for Itanium"},
        {i18n_qvrval, "hpos", nullptr},           // chains compare with case
        {i18n_qvrval, "internal", "internal"},    // found further down, in rapval
        {i18n_qvrval, "Read only", "Read only"},  // likewise
        {i18n_qvrattr, "hostname", "hostname"},   // through to rapattr
        {i18n_qvrattr, "no such attribute", nullptr},
        {i18n_rapattr, "CPUs", nullptr},  // only the outer chain has it
        {i18n_rapval, "HpOS", nullptr},
        {i18n_fmsg, "failed: no space left on device", "failed"},
        {i18n_fmsg, "was never started because of x", "was never started"},
        {i18n_fmsg, "Failed", nullptr},
    };
    // Two kinds of check: a given text is compared by content, while an absent one demands the
    // very pointer that went in. Callers may thus get back their own string and must not treat the
    // result as a new one. The i18n_fmsg rows match on the beginning, with case, and drop what
    // follows: "failed: no space left on device" gives "failed".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const char *got = c.f(c.in);
        if (c.out)
            EXPECT_STREQ(got, c.out);
        else
            EXPECT_EQ(got, c.in);
    }
    EXPECT_EQ(i18n_qvrval(nullptr), nullptr);
}

TEST(RapNames, ResourceNamesCompareWithoutCaseFirstEntryCounting)
{
    // The literal has the form number:text, and the shown name is the part behind the colon. The
    // last row has no table entry, so the literal is the input itself, yet showing it still strips
    // the prefix and gives "not in the table".
    struct Case {
        const char *in;
        const char *literal;  // do_lookup_i18n_rname; absent: the input
        const char *shown;    // lookup_i18n_rname in English; absent: the input
    };
    const Case cases[] = {
        {"VOLUME", "3133:Volume", "Volume"},
        {"volume", "3133:Volume", "Volume"},
        {"objstr", "ASCII_MSG_ID:objstr", "objstr"},
        {"alternate hostname", "98332:altername hostname", "altername hostname"},
        {"qvr CLIENT", "33248:QVR client", "QVR client"},
        {"HpOS", "3824:HP-UX", "HP-UX"},
        {"no such name", nullptr, nullptr},
        {"4711:not in the table", nullptr, "not in the table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const char *lit = do_lookup_i18n_rname(c.in);
        if (c.literal)
            EXPECT_STREQ(lit, c.literal);
        else
            EXPECT_EQ(lit, c.in);
        const char *shown = lookup_i18n_rname(c.in, nullptr);
        if (c.shown)
            EXPECT_STREQ(shown, c.shown);
        else
            EXPECT_EQ(shown, c.in);
    }
    EXPECT_STREQ(lookup_i18n_volop("Volume"), "Volume");
}

TEST(RapNames, YesNoValues)
{
    struct Case {
        std::vector<const char *> values;
        int def;
        int want;
    };
    const Case cases[] = {
        {{"no"}, 1, 0},  {{"FALSE"}, 1, 0},   {{"0"}, 1, 0}, {{"0.0"}, 0, 1}, {{"yes"}, 0, 1},
        {{"off"}, 0, 1}, {{"1", "No"}, 0, 1}, {{}, 1, 1},    {{}, 0, 0},
    };
    // No, false and 0 count as false, whatever their case; other texts count as true, even "off"
    // and "0.0". The first value decides, so {"1", "No"} is true. Without a value the default is
    // returned.
    for (const Case &c : cases) {
        attr *a = one("enabled", c.values);
        EXPECT_EQ(attr_to_bool(a, c.def), c.want) << (c.values.empty() ? "<none>" : c.values[0]);
        attrlist_free(a);
    }
    // The default comes back as it is, 7 and not 1, so a caller can use it to recognise a missing
    // attribute.
    EXPECT_EQ(attr_to_bool(nullptr, 7), 7);
}

TEST(RapNames, WidthsCountCharactersAndDatesInTheirLongForm)
{
    EXPECT_EQ(mbs_strlen(nullptr), 0);
    EXPECT_EQ(mbs_strlen("abc"), 3);

    // Puts each new resource in front, so the list runs backwards; the longest length does not
    // depend on order. Each node holds its own attribute, and reslist_free() at the end of each
    // use releases the chain.
    auto make = [](const char *name, std::vector<const char *> values) {
        reslist *list = nullptr;
        for (const char *v : values) {
            reslist *node = reslist_new(nullptr, one(name, {v}));
            node->next = list;
            list = node;
        }
        return list;
    };
    // The longest name is in the middle, so looking at just the first or last resource would not
    // give 6.
    reslist *names = make("name", {"ab", "abcdef", "abc"});
    EXPECT_EQ(get_longestlength(names, "name"), 6);
    EXPECT_EQ(get_longestlength(names, "missing"), 0);
    reslist_free(names);

    // A stored date is shown (and measured) in its long form.
    const char *stored = "12/25/2023 10:00:00";
    // If the date did not parse, the long form computed below would mean nothing, so the test
    // stops here.
    ASSERT_GT(qvr_getdate(stored), 0);
    char buf[600];
    const int long_form = mbs_strlen(i18n_long_time(qvr_getdate(stored), buf, sizeof buf));
    // Guards the checks that follow: if the long form also had 19 characters, like the stored
    // text, they could not tell which of the two was measured.
    ASSERT_NE(long_form, static_cast<int>(std::strlen(stored)));
    reslist *starts = make("start time", {stored});
    EXPECT_EQ(get_longestlength(starts, "start time"), long_form);
    reslist_free(starts);
    reslist *other = make("Start Time", {stored});  // only the exact names are dates
    EXPECT_EQ(get_longestlength(other, "Start Time"), static_cast<int>(std::strlen(stored)));
    reslist_free(other);
}

TEST(RapNames, TypeTableLayoutsAndColumns)
{
    struct Case {
        const char *type;
        const char *attr;
        const char *tab;
        const char *group;
        int64_t weight;
    };
    const Case cases[] = {
        {"QVR log", "MAXIMUM VERSIONS", "General", "Configuration", 205},
        {"QVR log", "owner", "General", "Identity", 105},
        {"QVR log", "ONC transport", "System", "Protocol", 210},
        {"qvr log", "maximum versions", "Miscellaneous", "Miscellaneous", 0},  // types with case
        {"QVR log", "no such attribute", "Miscellaneous", "Miscellaneous", 0},
        {"QVR pool", "name", "Miscellaneous", "Miscellaneous", 0},  // no layout
        {"not a type", "name", "Miscellaneous", "Miscellaneous", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.attr);
        char *tab = nullptr, *group = nullptr;
        // Starts at -1 so that the 0 expected for a missing layout has to be written by the call
        // and cannot be left over.
        int64_t weight = -1;
        // Attribute names match without case, type names with it: "MAXIMUM VERSIONS" is found
        // under "QVR log", but nothing is found under "qvr log". An unknown attribute, an unknown
        // type and a type without a layout all end in the same Miscellaneous pair with weight 0.
        look_up_info(c.type, c.attr, &tab, &group, &weight);
        EXPECT_STREQ(tab, c.tab);
        EXPECT_STREQ(group, c.group);
        EXPECT_EQ(weight, c.weight);
    }
    EXPECT_EQ(texts(look_up_classes("QVR log")), (std::vector<std::string>{"General", "System"}));
    EXPECT_EQ(texts(look_up_classes("not a type")), std::vector<std::string>{"Miscellaneous"});
    EXPECT_EQ(texts(look_up_classes("QVR pool")), std::vector<std::string>{"Miscellaneous"});
    auto cols = texts(look_up_table("QVR log"));
    ASSERT_EQ(cols.size(), 9u);
    EXPECT_EQ(cols.front(), "name");
    EXPECT_EQ(cols.back(), "runtime rollover by time");
    // A type without columns gives null, whereas look_up_classes() answers the same type with
    // Miscellaneous. Callers have to handle the two differently.
    EXPECT_EQ(look_up_table("QVR pool"), nullptr);
}

TEST(RapNames, ReferencesAndTheirChoiceQueries)
{
    // The list is flat, three texts to a reference: the attribute, the query for its choices and
    // the attribute to display. Nine texts are three references, and positions 3 to 5 are the
    // second.
    auto refs = texts(look_up_references("QVR archive request"));
    ASSERT_EQ(refs.size(), 9u);
    EXPECT_EQ((std::vector<std::string>(refs.begin() + 3, refs.begin() + 6)),
              (std::vector<std::string>{"archive pool",
                                        "enabled: Yes; pool type: Archive; type: QVR pool",
                                        "name"}));
    auto stage = texts(look_up_references("QVR stage"));
    ASSERT_EQ(stage.size(), 6u);
    EXPECT_EQ(stage[4], "media type: file adv_file Stovane objstr; type: QVR device");
    // Types that also refer to a restricted data zone list it last.
    auto client = texts(look_up_references("QVR client"));
    ASSERT_GE(client.size(), 3u);
    // Three from the end is the attribute name of the last reference.
    EXPECT_EQ(client[client.size() - 3], "restricted data zone");
    EXPECT_EQ(look_up_references("QVR log"), nullptr);
    EXPECT_EQ(look_up_references("not a type"), nullptr);

    attr *query = nullptr;
    char *display = nullptr;
    // The attribute is found without regard to case. The call fills query and display, which the
    // test then owns, and returns the display pointer itself, so that string is freed once.
    char *got = init_choice("QVR clone", "DESTINATION POOL", &query, &display);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, display);
    EXPECT_STREQ(display, "name");
    EXPECT_STREQ(attrlist_getvalue(query, "type"), "QVR pool");
    // Duplicated because texts() frees what it is given, while these values still belong to query
    // and are released with it.
    EXPECT_EQ(texts(vallist_dup(attrlist_find(query, "pool type")->values)),
              (std::vector<std::string>{"Backup Clone", "Archive Clone"}));
    attrlist_free(query);
    free(display);

    // A marker address that is compared and never followed. Neither lookup finds a reference, one
    // because name is not one and the other because the type differs in case, and a failed lookup
    // must leave both outputs untouched.
    attr *untouched = reinterpret_cast<attr *>(&display);
    query = untouched;
    display = nullptr;
    EXPECT_EQ(init_choice("QVR clone", "name", &query, &display), nullptr);
    EXPECT_EQ(init_choice("qvr clone", "destination pool", &query, &display), nullptr);
    EXPECT_EQ(query, untouched);
    EXPECT_EQ(display, nullptr);
}

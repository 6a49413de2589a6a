// Typed parameters: set checks, defaults, handlers, ranges, levels and times against date.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "liblocal/text/qjdateexpr.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "testutil/testfiles.h"

namespace {

int msgnum(tqv_error_t err)
{
    return err && err->err ? err->err->structext.id : 0;
}

// A parameter initialised from one definition, freed at the end.
struct Parm {
    tqv_parm_def_t def;
    tqv_parm_t *p = tqv_parm_create();
    tqv_error_t init_err = nullptr;
    Parm(const char *name, int32_t type, const char *spec, int32_t state = TQV_PARM_SUPPORTED)
        : def{name, type, spec, state}
    {
        init_err = tqv_parm_init(p, &def);
    }
    ~Parm()
    {
        tqv_error_destroy(init_err);
        tqv_parm_destroy(p);
    }
    // The message number of a set (0 on success).
    int set(const char *text)
    {
        tqv_error_t err = nullptr;
        switch (p->parm_type) {
        case TQV_PARM_CHAR:
            err = tqv_parm_char(p, TQV_PARM_SET, const_cast<char *>(text));
            break;
        case TQV_PARM_BOOL:
            err = tqv_parm_bool(p, TQV_PARM_SET, const_cast<char *>(text));
            break;
        case TQV_PARM_LONG:
            err = tqv_parm_long(p, TQV_PARM_SET, const_cast<char *>(text));
            break;
        case TQV_PARM_STRING:
            err = tqv_parm_string(p, TQV_PARM_SET, const_cast<char *>(text));
            break;
        case TQV_PARM_LEVEL:
            err = tqv_parm_level(p, TQV_PARM_SET, const_cast<char *>(text));
            break;
        case TQV_PARM_TIME:
            err = tqv_parm_time(p, TQV_PARM_SET, const_cast<char *>(text));
            break;
        }
        int n = err ? msgnum(err) : 0;
        if (err && !n)
            n = -1;
        tqv_error_destroy(err);
        return n;
    }
    std::string stored() const
    {
        return p->parm_value ? static_cast<char *>(p->parm_value) : "<none>";
    }
    std::string text()
    {
        char *t = nullptr;
        tqv_error_t err = tqv_parm_get_string(p, &t);
        EXPECT_EQ(err, nullptr);
        tqv_error_destroy(err);
        std::string s = t ? t : "<none>";
        free(t);
        return s;
    }
};

// Each row: a definition, a text to set, the message the set raises (0 for
// none), then what is stored and the text form afterwards.
struct SetCase {
    int32_t type;
    const char *spec;
    const char *value;
    int msg;
    const char *stored;
    const char *text;
};

TEST(TqvParm, SetValidatesAndStoresAsGiven)
{
    const SetCase cases[] = {
        {TQV_PARM_LONG, "0:0-10", "10", 0, "10", "10"},
        {TQV_PARM_LONG, "0:0-10", "11", 112886, "<none>", "0"},
        {TQV_PARM_LONG, "0:0-10", "-1", 112883, "<none>", "0"},
        {TQV_PARM_LONG, "0:0-10", " 5", 112883, "<none>", "0"},
        {TQV_PARM_LONG, "0:0-10", "", 0, "", "0"},
        {TQV_PARM_LONG, "0:0-10", "007", 0, "007", "7"},
        {TQV_PARM_LONG, "0:1-", "0", 112887, "<none>", "0"},
        {TQV_PARM_LONG, "4:0-", "9223372036854775807", 0, "9223372036854775807",
         "9223372036854775807"},
        {TQV_PARM_LONG, "4:0-", "99999999999999999999", 112885, "<none>", "4"},
        {TQV_PARM_LONG, "19", "123", 0, "123", "123"},
        {TQV_PARM_LONG, "5:2 - 8", "9", 112886, "<none>", "5"},
        {TQV_PARM_LONG, "5:2 - 8", "1", 112887, "<none>", "5"},
        {TQV_PARM_LONG, "5:x", "1", 23826, "<none>", "5"},
        {TQV_PARM_LONG, "5:1-x", "1", 23827, "<none>", "5"},
        {TQV_PARM_LONG, "5:1-9 9", "1", 112891, "<none>", "5"},
        {TQV_PARM_BOOL, "FALSE", "yes", 0, "yes", "TRUE"},
        {TQV_PARM_BOOL, "FALSE", "oFf", 0, "oFf", "FALSE"},
        {TQV_PARM_BOOL, "FALSE", "1", 23804, "<none>", "FALSE"},
        {TQV_PARM_CHAR, "n:YyNnRr", "R", 0, "R", "R"},
        {TQV_PARM_CHAR, "n:YyNnRr", "x", 23813, "<none>", "n"},
        {TQV_PARM_CHAR, "n:YyNnRr", "yes", 23812, "<none>", "n"},
        {TQV_PARM_CHAR, "YN", "N", 0, "N", "N"},
        {TQV_PARM_STRING, "dflt", "", 0, "dflt", "dflt"},
        {TQV_PARM_STRING, nullptr, "", 0, "", "<none>"},
        {TQV_PARM_STRING, nullptr, "abc", 0, "abc", "abc"},
        {TQV_PARM_LEVEL, nullptr, "incr", 0, "incr", "incr"},
        {TQV_PARM_LEVEL, nullptr, "sometimes", 93974, "<none>", "full"},
        {TQV_PARM_TIME, "0", "0", 0, "0", "0"},
        {TQV_PARM_TIME, "0", "not a date at all", 33710, "<none>", "18446744073709551615"},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " spec " +
                     (c.spec ? c.spec : "none") + " value '" + c.value + "'");
        Parm p("P", c.type, c.spec);
        ASSERT_EQ(p.init_err, nullptr);
        EXPECT_EQ(p.set(c.value), c.msg);
        EXPECT_EQ(p.stored(), c.stored);
        EXPECT_EQ(p.text(), c.text);
    }
}

TEST(TqvParm, DefaultsAtInitialisation)
{
    struct Case {
        int32_t type;
        const char *spec;
        const char *stored;
    } cases[] = {
        {TQV_PARM_LONG, "0:1-", "0"},  // the default is never range-checked
        {TQV_PARM_LONG, nullptr, "0"},        {TQV_PARM_LONG, ":5-6", "0"},
        {TQV_PARM_CHAR, "n:YyNnRr", "n"},     {TQV_PARM_CHAR, "YN", ""},
        {TQV_PARM_BOOL, "TRUE", "TRUE"},      {TQV_PARM_LEVEL, nullptr, "Full"},
        {TQV_PARM_TIME, "0", "<none>"},       {TQV_PARM_STRING, "/", "/"},
        {TQV_PARM_ALIAS, "TARGET", "TARGET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type));
        Parm p("P", c.type, c.spec);
        ASSERT_EQ(p.init_err, nullptr);
        EXPECT_EQ(p.stored(), c.stored);
        EXPECT_EQ(p.p->initialized, 1);
    }
    // A time without value reads as all bits set.
    Parm t("T", TQV_PARM_TIME, "0");
    int64_t when = 0;
    ASSERT_EQ(tqv_parm_time(t.p, TQV_PARM_GET, &when), nullptr);
    EXPECT_EQ(when, -1);
}

TEST(TqvParm, InitFailures)
{
    struct Case {
        const char *name;
        int32_t type;
        const char *spec;
        int msg;
    } cases[] = {
        {"A", 9, nullptr, 23798},
        {"A", 0, nullptr, 23798},
        {"", TQV_PARM_STRING, nullptr, 23799},
        {nullptr, TQV_PARM_STRING, nullptr, 23799},
        {"A", TQV_PARM_ALIAS, nullptr, 125912},
        {"A", TQV_PARM_BOOL, "maybe", 23804},
        {"A", TQV_PARM_LONG, "99999999999999999999:0-", 112888},
        {"A", TQV_PARM_LONG, "abc", 112883},
        {"A", TQV_PARM_LEVEL, "weekly", 93974},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        Parm p(c.name, c.type, c.spec);
        EXPECT_EQ(msgnum(p.init_err), c.msg);
        EXPECT_EQ(p.p->initialized, 0);
    }
    Parm wide("A", TQV_PARM_LONG, "99999999999999999999:0-");
    char *text = tqv_error_get_ascii_text(wide.init_err);
    EXPECT_STREQ(text, "The TQV long parameter default given for 'A' is invalid.");
    free(text);
    tqv_error_t err = tqv_parm_init(nullptr, nullptr);
    EXPECT_EQ(msgnum(err), 23796);
    EXPECT_EQ(err->area, TQV_AREA_PARM);
    tqv_error_destroy(err);
}

TEST(TqvParm, HandlerChecksAndCodes)
{
    Parm b("B", TQV_PARM_BOOL, "FALSE");
    struct Case {
        tqv_error_t err;
        int msg;
        int64_t code;
        int32_t record_code;
    } cases[] = {
        {tqv_parm_bool(nullptr, TQV_PARM_SET, nullptr), 23800, 13, 2},
        {tqv_parm_bool(b.p, TQV_PARM_GET, nullptr), 23801, 13, 2},
        {tqv_parm_bool(b.p, 7, nullptr), 23802, 13, 2},
        {tqv_parm_long(b.p, TQV_PARM_SET, nullptr), 112882, 3, 2},
        {tqv_parm_char(b.p, TQV_PARM_SET, nullptr), 23811, 3, 2},
        {tqv_parm_alias(b.p, TQV_PARM_SET), 125909, 13, 53000},
        {tqv_parm_bool(b.p, TQV_PARM_SET, const_cast<char *>("1")), 23804, 15, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        ASSERT_NE(c.err, nullptr);
        EXPECT_EQ(msgnum(c.err), c.msg);
        EXPECT_EQ(c.err->area, TQV_AREA_PARM);
        EXPECT_EQ(c.err->code, c.code);
        EXPECT_EQ(c.err->err->code % 100000, c.record_code % 100000);
        tqv_error_destroy(c.err);
    }
    // An alias cannot be set again once initialised.
    Parm a("A", TQV_PARM_ALIAS, "T");
    tqv_error_t err = tqv_parm_alias(a.p, TQV_PARM_SET);
    EXPECT_EQ(msgnum(err), 125911);
    tqv_error_destroy(err);
}

TEST(TqvParm, RangeReading)
{
    struct Case {
        const char *spec;
        int64_t min, max;
    } cases[] = {
        {"0:0-10", 0, 10},        {"4:0-", 0, INT64_MAX}, {"19", INT64_MIN, INT64_MAX},
        {"1:", 0, INT64_MAX},     {"1: 7", 7, INT64_MAX}, {"1:7  ", 7, INT64_MAX},
        {"1:3 - ", 3, INT64_MAX}, {"1: 2 -  9  ", 2, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        Parm p("L", TQV_PARM_LONG, c.spec);
        int64_t lo = 1, hi = 1;
        tqv_error_t err = tqv_parm_long_get_range(p.p, &lo, &hi);
        ASSERT_EQ(err, nullptr);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
}

TEST(TqvParm, LevelCodesMatchTheLevelNames)
{
    for (const char *name : {"full", "incr", "1", "9", "Full"}) {
        Parm p("L", TQV_PARM_LEVEL, nullptr);
        ASSERT_EQ(p.set(name), 0) << name;
        int32_t code = -5;
        ASSERT_EQ(tqv_parm_level(p.p, TQV_PARM_GET, &code), nullptr);
        EXPECT_EQ(code, nametolevel(name)) << name;
        EXPECT_EQ(p.text(), leveltoname(nametolevel(name))) << name;
    }
}

TEST(TqvParm, TimeAgainstDebianDate)
{
    // GNU date reads the same absolute date independently of our reader.
    const char *when = "Mar 5, 2024 10:30 pm";
    std::string expect = testutil::run_output("TZ=UTC date -d 'Mar 5 2024 22:30' +%s");
    setenv("TZ", "UTC", 1);
    tzset();
    Parm p("T", TQV_PARM_TIME, "0");
    ASSERT_EQ(p.set(when), 0);
    EXPECT_EQ(p.stored(), when);
    EXPECT_EQ(p.text() + "\n", expect);

    // The forever values that the date reader rejects are stored as "forever".
    for (const char *forever : {"2147483647", "9223372036854775807"}) {
        Parm f("T", TQV_PARM_TIME, "0");
        ASSERT_EQ(f.set(forever), 0) << forever;
        if (qvr_getdate(forever) == static_cast<time_t>(-1))
            EXPECT_EQ(f.stored(), "forever") << forever;
        else
            EXPECT_EQ(f.stored(), forever);
    }
    Parm bad("T", TQV_PARM_TIME, "0");
    if (qvr_getdate("2147483646") == static_cast<time_t>(-1)) {
        EXPECT_EQ(bad.set("2147483646"), 33710);
    }
}

TEST(TqvParm, ValueListDupeAndGet)
{
    Parm l("L", TQV_PARM_VALLIST, nullptr);
    EXPECT_EQ(l.stored(), "<none>");
    val *in = vallist_build("a", "b", nullptr);
    ASSERT_EQ(tqv_parm_vallist(l.p, TQV_PARM_SET, in), nullptr);
    vallist_free(in);
    char *text = nullptr;
    tqv_error_t err = tqv_parm_get_string(l.p, &text);
    EXPECT_EQ(msgnum(err), 62968);
    EXPECT_EQ(text, nullptr);
    tqv_error_destroy(err);

    Parm d("D", TQV_PARM_BOOL, "FALSE", TQV_PARM_DEPRECATED);
    for (tqv_parm_t *src : {l.p, d.p}) {
        tqv_parm_t *copy = tqv_parm_dupe(src);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->parm_name, src->parm_name);
        EXPECT_EQ(copy->state, src->state);
        EXPECT_EQ(copy->initialized, 1);
        EXPECT_NE(copy->parm_value, src->parm_value);
        tqv_parm_destroy(copy);
    }
    val *out = nullptr;
    ASSERT_EQ(tqv_parm_vallist(l.p, TQV_PARM_GET, &out), nullptr);
    EXPECT_EQ(vallist_count(out), 2u);
    EXPECT_STREQ(out->next->text, "b");
    vallist_free(out);
}

}  // namespace

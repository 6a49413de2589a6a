// Parameter lists: definition order, precedence and aliases, attribute lists, putenv, copies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"

namespace {

int msgnum(tqv_error_t err)
{
    return err && err->err ? err->err->structext.id : 0;
}

// Posted warnings, as rendered texts.
std::vector<std::string> posted;
void capture(const char *text)
{
    posted.emplace_back(text);
}

// A list from the given tables, the recognised set installed, warnings captured.
struct List {
    tqv_parms_list_t *l;
    explicit List(std::initializer_list<const tqv_parm_def_t *const *> tables, int mode = 1)
        : l(tqv_parms_list_create(nullptr, mode))
    {
        for (auto t : tables) {
            tqv_error_t err = tqv_parms_list_add(l, t);
            EXPECT_EQ(err, nullptr) << msgnum(err);
        }
        tqv_parms_list_set_recognized(l, KRIX_All_Recognized_Parms_Defs);
        posted.clear();
        msg_callback_set(capture);
    }
    ~List()
    {
        msg_callback_set(nullptr);
        tqv_parms_list_destroy(l);
    }
    // Message number of a set (0 on success), the error dropped.
    int set(const char *name, const char *value)
    {
        tqv_error_t err = tqv_parms_list_set(l, name, value);
        int n = err ? (msgnum(err) ? msgnum(err) : -1) : 0;
        tqv_error_destroy(err);
        return n;
    }
    std::string text(const char *name)
    {
        char *t = nullptr;
        tqv_error_t err = tqv_parms_list_get_string(l, name, &t);
        std::string s = err ? "<error " + std::to_string(msgnum(err)) + ">" : t ? t : "<none>";
        tqv_error_destroy(err);
        free(t);
        return s;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (tqv_parms_list_t *n = l->next; n; n = n->next)
            out.emplace_back(n->parm->parm_name);
        return out;
    }
};

const tqv_parm_def_t A{"A", TQV_PARM_STRING, "a0", 0}, B{"B", TQV_PARM_LONG, "1:0-10", 0},
    C{"C", TQV_PARM_BOOL, "FALSE", 0}, D{"D", TQV_PARM_STRING, nullptr, 0},
    E{"E", TQV_PARM_ALIAS, "B", 0}, B2{"B", TQV_PARM_LONG, "7", 0},
    DEP{"DEP", TQV_PARM_ALIAS, "B", TQV_PARM_DEPRECATED}, IGN{"IGN", TQV_PARM_STRING, "keep", 3},
    UNS{"UNS", TQV_PARM_STRING, nullptr, TQV_PARM_UNSUPPORTED},
    L{"L", TQV_PARM_VALLIST, nullptr, 0}, BAD{"BAD", TQV_PARM_ALIAS, nullptr, 0};
const tqv_parm_def_t *const T1[] = {&A, &B, &C, nullptr};
const tqv_parm_def_t *const T2[] = {&D, &E, &B2, &DEP, &IGN, &UNS, &L, nullptr};
const tqv_parm_def_t *const TBAD[] = {&D, &BAD, nullptr};
const tqv_parm_def_t CH{"CH", TQV_PARM_CHAR, "n:YyNn", 0};
const tqv_parm_def_t *const TCH[] = {&CH, nullptr};

TEST(TqvParmsList, OrderAndFirstDefinitionWins)
{
    List list({T1, T2});
    EXPECT_EQ(list.names(),
              (std::vector<std::string>{"C", "B", "A", "L", "UNS", "IGN", "DEP", "B", "E", "D"}));
    EXPECT_EQ(list.text("B"), "1");  // the table added first

    // A failing table leaves the list as it was; a second init is refused.
    tqv_error_t err = tqv_parms_list_add(list.l, TBAD);
    EXPECT_EQ(msgnum(err), 125912);
    tqv_error_destroy(err);
    EXPECT_EQ(list.names().size(), 10u);
    err = tqv_parms_list_init(list.l, T1);
    EXPECT_EQ(msgnum(err), 23784);
    EXPECT_EQ(err->code, TQV_ERR_STATE);
    tqv_error_destroy(err);
}

TEST(TqvParmsList, ModeOnePrecedenceAliasesAndStates)
{
    List list({T1, T2});
    struct Step {
        const char *name;
        const char *value;
        int msg;        // of the set, 0 for none
        const char *b;  // B's text afterwards
    } steps[] = {
        {"B", "3", 0, "3"},
        {"B", "4", 23795, "3"},  // already set: the first source wins
        {"E", "5", 0, "5"},      // the alias's own node was not set
        {"E", "6", 23795, "5"},
        {"DEP", "8", 0, "8"},  // deprecated alias: warns, then sets
        {"IGN", "x", 0, "8"},  // ignored: warns, stores nothing
        {"UNS", "x", 125906, "8"},
        {"BACKINT_TMPDIR", "/t", 0, "8"},  // another application's name
        {"NO_SUCH_NAME", "1", 23786, "8"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.name) + "=" + s.value);
        EXPECT_EQ(list.set(s.name, s.value), s.msg);
        EXPECT_EQ(list.text("B"), s.b);
    }
    EXPECT_EQ(list.text("IGN"), "keep");
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], "The parameter 'DEP' has been deprecated. Check the administration "
                         "guide for the current list of supported parameters.\n");
    EXPECT_EQ(posted[1], "The parameter 'IGN' is being ignored. Check the administration guide "
                         "for the current list of supported parameters.\n");
    EXPECT_EQ(posted[2], "The parameter 'BACKINT_TMPDIR' is being ignored. Check the "
                         "administration guide for the current list of supported parameters.\n");

    tqv_error_t err = tqv_parms_list_set(list.l, "B", "9");
    EXPECT_EQ(err->area, TQV_AREA_PARMLIST);
    EXPECT_EQ(err->code, TQV_ERR_ALREADY_SET);
    tqv_error_destroy(err);
    ASSERT_EQ(tqv_parms_list_overwrite(list.l, "B", "9"), nullptr);
    int64_t b = 0;
    ASSERT_EQ(tqv_parms_list_get(list.l, "E", &b), nullptr);
    EXPECT_EQ(b, 9);
    char *name = nullptr;
    ASSERT_EQ(tqv_parms_list_get_name(list.l, "E", &name), nullptr);
    EXPECT_STREQ(name, "B");
    free(name);
    err = tqv_parms_list_get(list.l, "UNS", &name);
    EXPECT_EQ(msgnum(err), 125906);
    tqv_error_destroy(err);

    // Without warnings the short text; with the set disabled, an error.
    posted.clear();
    ASSERT_EQ(tqv_parms_list_set_no_warning(list.l, "BACKINT_TMPDIR", "/t"), nullptr);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], "The parameter 'BACKINT_TMPDIR' is being ignored.\n");
    tqv_parms_list_set_recognized(list.l, nullptr);
    EXPECT_EQ(list.set("BACKINT_TMPDIR", "/t"), 23786);
    EXPECT_EQ(tqv_parms_list_get_state(list.l, "NOPE"), TQV_PARM_UNSUPPORTED);
    EXPECT_EQ(tqv_parms_list_get_type(list.l, "NOPE"), 0);
}

// The first type of the range is read and written through the list like the others.
TEST(TqvParmsList, CharacterParameterThroughTheList)
{
    List list({TCH});
    char c = 0;
    ASSERT_EQ(tqv_parms_list_get(list.l, "CH", &c), nullptr);
    EXPECT_EQ(c, 'n');  // the default before the prefix
    ASSERT_EQ(tqv_parms_list_overwrite(list.l, "CH", "Y"), nullptr);
    ASSERT_EQ(tqv_parms_list_get(list.l, "CH", &c), nullptr);
    EXPECT_EQ(c, 'Y');
    EXPECT_EQ(list.text("CH"), "Y");
}

TEST(TqvParmsList, AttributeListsBothWays)
{
    List list({T1, T2});
    attr *out = nullptr;
    ASSERT_EQ(tqv_parms_list_to_attrlist(list.l, &out, 1), nullptr);
    EXPECT_EQ(out, nullptr);  // nothing set yet
    ASSERT_EQ(tqv_parms_list_to_attrlist(list.l, &out, 0), nullptr);
    // Every parameter with a default, but no empty string; the alias under its
    // own name; a shadowed name gives the value of the name's first node.
    std::vector<std::string> got;
    for (attr *a = out; a; a = a->next) {
        std::string line = std::string(a->name) + "=";
        for (val *v = a->values; v; v = v->next)
            line += std::string(v->text) + (v->next ? "," : "");
        got.push_back(line);
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"A=a0", "B=1,1", "C=FALSE", "DEP=1", "E=1", "IGN=keep"}));
    attrlist_free(out);

    // Filling: "already set" is dropped and keeps the first value.
    ASSERT_EQ(list.set("A", "first"), 0);
    attr *in = nullptr;
    attrlist_add(&in, "A", "second");
    attrlist_add(&in, "L", "x");
    attrlist_add(&in, "L", "y");
    ASSERT_EQ(tqv_parms_list_set_from_attrlist(list.l, in), nullptr);
    EXPECT_EQ(list.text("A"), "first");
    val *l = nullptr;
    ASSERT_EQ(tqv_parms_list_get(list.l, "L", &l), nullptr);
    EXPECT_EQ(vallist_count(l), 2u);
    vallist_free(l);
    attrlist_free(in);

    struct Case {
        const char *name;
        int values;
        int msg;
    } cases[] = {{"C", 2, 28723}, {"NOT_KNOWN", 2, 72422}, {"BACKINT_TMPDIR", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        attr *a = nullptr;
        attrlist_add(&a, c.name, "TRUE");
        if (c.values == 2)
            attrlist_add(&a, c.name, "FALSE");
        tqv_error_t err = tqv_parms_list_set_from_attrlist(list.l, a);
        EXPECT_EQ(msgnum(err), c.msg);
        tqv_error_destroy(err);
        attrlist_free(a);
    }
}

TEST(TqvParmsList, PutenvExportsTargetsAndEmptyStrings)
{
    List list({T1, T2});
    struct Case {
        const char *name;
        const char *set;
        const char *env;
    } cases[] = {{"D", nullptr, ""}, {"E", "4", "4"}, {"C", "on", "TRUE"}, {"A", nullptr, "a0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            ASSERT_EQ(list.set(c.name, c.set), 0);
        }
        ASSERT_EQ(tqv_parms_list_putenv(list.l, c.name), nullptr);
        const char *env = getenv(c.name);
        ASSERT_NE(env, nullptr);
        EXPECT_STREQ(env, c.env);
    }
    tqv_error_t err = tqv_parms_list_putenv(list.l, "L");
    EXPECT_EQ(msgnum(err), 62968);
    tqv_error_destroy(err);
    err = tqv_parms_list_putenv(list.l, "ZZ");
    EXPECT_EQ(msgnum(err), 23792);
    tqv_error_destroy(err);
}

TEST(TqvParmsList, DupeAnswersLikeTheOriginal)
{
    List list({T1, T2});
    ASSERT_EQ(list.set("B", "2"), 0);
    ASSERT_EQ(tqv_parms_list_set_help(list.l, "A", msg_create(1, 0, "help for A")), nullptr);
    tqv_error_t err = tqv_parms_list_set_help(list.l, "A", msg_create(1, 0, "again"));
    EXPECT_EQ(msgnum(err), 62319);
    tqv_error_destroy(err);

    tqv_parms_list_t *copy = tqv_parms_list_dupe(list.l);
    ASSERT_NE(copy, nullptr);
    tqv_parms_list_destroy(list.l);
    list.l = copy;
    EXPECT_EQ(list.text("B"), "2");
    EXPECT_EQ(list.set("B", "3"), 23795);
    EXPECT_EQ(list.set("BACKINT_TMPDIR", "x"), 0);
    for (int i = 0; i < 40; i++)  // the ring of records comes round
        msg_create(2, 0, "filler");
    errinfo *help = nullptr;
    ASSERT_EQ(tqv_parms_list_get_help(list.l, "A", &help), nullptr);
    EXPECT_STREQ(help->structext.form, "help for A");
    err = tqv_parms_list_get_help(list.l, "B", &help);
    EXPECT_EQ(msgnum(err), 23789);
    tqv_error_destroy(err);
}

TEST(TqvParmsList, DefinitionTables)
{
    List list({QXDA_Common_Parms_Defs, QXDB2_Parms_Defs});
    std::vector<std::string> names = list.names();
    EXPECT_EQ(names.front(), "STATUS_TRUNC_LOG_BYPASS");
    size_t common = 0;
    while (QXDA_Common_Parms_Defs[common])
        common++;
    EXPECT_EQ(names[common - 1], "QVR_APP_TYPE");

    struct Step {
        const char *name;
        const char *value;
        int msg;
    } steps[] = {
        {"DEBUG_LEVEL", "5", 0},
        {"QVR_DEBUG_LEVEL", "6", 23795},
        {"QVR_ENCRYPTION", "TRUE", 125906},
        {"DB2_SESSIONS", "0", 112887},
        {"DB2_SESSIONS", "512", 0},
        {"BACKINT_TMPDIR", "/tmp", 0},
        {"MYSQL_PORT", "3306", 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(list.set(s.name, s.value), s.msg);
    }
    int64_t level = 0;
    ASSERT_EQ(tqv_parms_list_get(list.l, "DEBUG_LEVEL", &level), nullptr);
    EXPECT_EQ(level, 5);
    List fresh({QXDA_Common_Parms_Defs});
    EXPECT_EQ(fresh.set("QVR_DEBUG_LEVEL", "11"), 112886);

    // Every table of the recognised set initialises as a list of its own,
    // and every alias in it names a definition somewhere in the set.
    int tables = 0;
    for (tqv_parm_tables_t t = KRIX_All_Recognized_Parms_Defs; *t; t++, tables++) {
        List one({*t});
        for (const tqv_parm_def_t *const *d = *t; *d; d++)
            if ((*d)->type == TQV_PARM_ALIAS) {
                EXPECT_TRUE(tqv_parms_list_check_recognized(one.l, (*d)->value_spec)) << (*d)->name;
            }
    }
    EXPECT_EQ(tables, 39);
    for (auto t : {KRIX_Additional_Backup_Parms_Defs, QXOra_Recover_Parms_Defs,
                   KRIX_ENSB_Parms_Defs, Qvrsaprc_Parms_Defs, Qvrsaphanarc_Parms_Defs}) {
        List one({t});
        EXPECT_EQ(one.names().size() > 0, true);
    }
}

}  // namespace

TEST(TqvParmsList, TextAndYesForDrivers)
{
    List list({T1, T2});
    ASSERT_EQ(list.set("D", "dval"), 0);
    EXPECT_EQ(krix_parm_text(list.l, "D"), "dval");
    EXPECT_EQ(krix_parm_text(list.l, "A"), "a0");  // unset: the default
    EXPECT_EQ(krix_parm_text(list.l, "B"), "1");
    EXPECT_EQ(krix_parm_text(list.l, "NOSUCH"), "");
    EXPECT_EQ(krix_parm_text(nullptr, "D"), "");
    // The module's words: "1" is none of them (a boolean parameter refuses it).
    for (const char *yes : {"TRUE", "true", "Yes", "on"})
        EXPECT_TRUE(krix_parm_says_yes(yes)) << yes;
    for (const char *no : {"", "FALSE", "0", "1", "2", "Y", "TRUEX", "1 ", "o"})
        EXPECT_FALSE(krix_parm_says_yes(no)) << no;
}

// Pass-through parameters: each form's output for the additional settings
// and the user's list, the environment array's limit, the "-a" collector,
// and the refusal of values that would break the receiver's quoting.
#include "module/parm/krix_passthrough.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

const tqv_parm_def_t *const kDefs[] = {&QVR_STOVANE_INTERFACE_Parm_Def,
                                       &QVR_MIN_ZVLINK_VERSION_Parm_Def,
                                       &QVR_APPS_PASS_THROUGH_Parm_Def, nullptr};

struct Parms {
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 1);
    Parms(const char *iface, const char *version, std::vector<const char *> pass)
    {
        EXPECT_EQ(tqv_parms_list_init(list, kDefs), nullptr);
        if (iface) {
            EXPECT_EQ(tqv_parms_list_set(list, "QVR_STOVANE_INTERFACE", iface), nullptr);
        }
        if (version) {
            EXPECT_EQ(tqv_parms_list_set(list, "QVR_MIN_ZVLINK_VERSION", version), nullptr);
        }
        val *v = nullptr, *tail = nullptr;
        for (const char *p : pass)
            vallist_append(&v, &tail, p);
        if (v) {
            EXPECT_EQ(tqv_parms_list_set(list, "QVR_APPS_PASS_THROUGH", v), nullptr);
        }
        vallist_free(v);
    }
    ~Parms() { tqv_parms_list_destroy(list); }
};

std::string take(char *text)
{
    std::string out = text ? text : "<none>";
    std::free(text);
    return out;
}

std::vector<std::string> env_of(uint32_t op, Parms &p, int32_t start, int32_t *rc)
{
    char *envp[KRIX_PT_ENV_MAX + 1] = {};
    for (int32_t i = 0; i < start; ++i)
        envp[i] = strdup("X=1");
    int32_t index = start;
    *rc = krix_additional_parms_to_envp(nullptr, op, p.list, envp, &index);
    std::vector<std::string> out;
    for (int32_t i = start; i < index; ++i)
        out.push_back(envp[i]);
    EXPECT_EQ(envp[index], nullptr);
    for (int32_t i = 0; i < index; ++i)
        std::free(envp[i]);
    return out;
}

TEST(PassThrough, EnvironmentArray)
{
    Parms p("IP", "3.0", {"A=1", "B=2"});
    int32_t rc = -1;
    EXPECT_EQ(env_of(0, p, 0, &rc),
              (std::vector<std::string>{"QVR_MIN_ZVLINK_VERSION=3.0", "QVR_STOVANE_INTERFACE=IP",
                                        "QVR_APPS_PASS_THROUGH=A=1, B=2"}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(env_of(1, p, 0, &rc), (std::vector<std::string>{"QVR_MIN_ZVLINK_VERSION=3.0",
                                                              "QVR_APPS_PASS_THROUGH=A=1, B=2"}));
    Parms one(nullptr, "3.0", {});
    EXPECT_EQ(env_of(0, one, 29, &rc), (std::vector<std::string>{"QVR_MIN_ZVLINK_VERSION=3.0"}));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(env_of(0, one, 30, &rc).empty());
    EXPECT_EQ(rc, KRIX_PT_ENV_FULL);
    // Operation 2 has no table: nothing at all is forwarded.
    EXPECT_TRUE(env_of(2, p, 0, &rc).empty());
    EXPECT_EQ(rc, 0);
    int32_t index = 0;
    EXPECT_EQ(krix_additional_parms_to_envp(nullptr, 0, nullptr, nullptr, &index),
              KRIX_PT_MISSING_ARG);
}

TEST(PassThrough, TextForms)
{
    Parms both("IF1", "3.0", {"A=1", "B=2"});
    Parms version(nullptr, "3.0", {});
    Parms nothing(nullptr, nullptr, {});
    EXPECT_EQ(take(krix_additional_parms_to_str(nullptr, 0, version.list)),
              ",QVR_MIN_ZVLINK_VERSION=3.0");
    EXPECT_EQ(take(krix_additional_parms_to_str(nullptr, 0, nothing.list)), "<none>");
    EXPECT_EQ(
        take(krix_additional_parms_to_str(nullptr, 0, both.list)),
        ",QVR_MIN_ZVLINK_VERSION=3.0,QVR_STOVANE_INTERFACE=IF1,QVR_APPS_PASS_THROUGH=\"A=1, B=2\"");
    EXPECT_EQ(take(krix_additional_parms_to_str(nullptr, 2, both.list)), "<none>");
    EXPECT_EQ(take(krix_additional_parms_to_env_str(nullptr, 2, both.list)),
              "QVR_APPS_PASS_THROUGH=A=1, B=2");

    attr *attrs = attrlist_build("QVR_STOVANE_INTERFACE", "IF1", nullptr, "QVR_APPS_PASS_THROUGH",
                                 "A=1", nullptr, nullptr);
    EXPECT_EQ(take(krix_additional_attrs_to_save_cmd_string_args(nullptr, 0, attrs, 1)),
              "  -a '\"Stovane interface=IF1\"' -a '\"A=1\"'");
    EXPECT_EQ(take(krix_additional_attrs_to_save_cmd_string_args(nullptr, 0, attrs, 0)),
              "  -a \"Stovane interface=IF1\" -a \"A=1\"");
    EXPECT_EQ(take(krix_additional_attrs_to_env_str(nullptr, 0, attrs)),
              "QVR_APPS_PASS_THROUGH=A=1");
    EXPECT_EQ(take(krix_additional_attrs_values_to_str(nullptr, 0, attrs)), "A=1");
    attrlist_free(attrs);
}

// The shell reads these texts: a quote, a backslash or a line break inside a
// value would end the quoting and run the rest as the receiver's own syntax.
TEST(PassThrough, RefusesValuesThatBreakQuoting)
{
    struct {
        const char *value;
        bool double_ok, single_ok;
    } cases[] = {
        {"A=1", true, true},        {"A=x\" ; rm -rf / ; \"", false, false},
        {"A=x\\", false, false},    {"A=it's", true, false},
        {"A=1\nB=2", false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        attr *attrs = attrlist_build("QVR_APPS_PASS_THROUGH", c.value, nullptr, nullptr);
        char *dq = krix_additional_attrs_to_save_cmd_string_args(nullptr, 0, attrs, 0);
        char *sq = krix_additional_attrs_to_save_cmd_string_args(nullptr, 0, attrs, 1);
        EXPECT_EQ(dq != nullptr, c.double_ok);
        EXPECT_EQ(sq != nullptr, c.single_ok);
        std::free(dq);
        std::free(sq);
        Parms p(nullptr, "3.0", {c.value});
        char *str = krix_additional_parms_to_str(nullptr, 0, p.list);
        EXPECT_EQ(str != nullptr, c.double_ok);
        std::free(str);
        attrlist_free(attrs);
    }
    // A line break would add a line to a parameter file.
    std::string dir = testutil::make_temp_dir("ptfile");
    std::string path = dir + "/f";
    FILE *fp = std::fopen(path.c_str(), "w");
    Parms evil("IF\nQVR_DEBUG_LEVEL=9", nullptr, {});
    EXPECT_EQ(krix_additional_parms_to_file(nullptr, 0, fp, evil.list), KRIX_PT_REFUSED);
    Parms good("IF1", "3.0", {"A=1", "B=2"});
    EXPECT_EQ(krix_additional_parms_to_file(nullptr, 0, fp, good.list), 0);
    std::fclose(fp);
    EXPECT_EQ(
        testutil::read_file(path),
        "QVR_MIN_ZVLINK_VERSION=3.0\nQVR_STOVANE_INTERFACE=IF1\nQVR_APPS_PASS_THROUGH=A=1, B=2\n");
    testutil::remove_tree(dir);
}

TEST(PassThrough, LongSettingsAreRefusedNotCut)
{
    std::string long_value(1100, 'v');
    Parms p(long_value.c_str(), nullptr, {});
    val *args = nullptr;
    EXPECT_EQ(krix_additional_parms_to_save_cmd_vallist_args(nullptr, 0, p.list, &args),
              KRIX_PT_REFUSED);
    EXPECT_EQ(args, nullptr);
    int32_t argc = 0;
    char **argv = nullptr;
    EXPECT_EQ(krix_additional_parms_to_save_cmd_charpp_args(nullptr, 0, p.list, &argc, &argv),
              KRIX_PT_REFUSED);
    EXPECT_EQ(argc, 0);
    free_argv(argv, argc);
    EXPECT_EQ(take(krix_additional_parms_to_str(nullptr, 0, p.list)), "<none>");

    Parms ok("IF1", nullptr, {"A=1"});
    ASSERT_EQ(krix_additional_parms_to_save_cmd_charpp_args(nullptr, 0, ok.list, &argc, &argv), 0);
    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[1], "Stovane interface=IF1");
    EXPECT_STREQ(argv[3], "A=1");
    free_argv(argv, argc);

    // A count past the vector's end stops at its terminating none.
    char **three = static_cast<char **>(std::calloc(4, sizeof(char *)));
    for (int i = 0; i < 3; ++i)
        three[i] = strdup("x");
    free_argv(three, 5);
}

TEST(PassThrough, CollectsDashAOptionsOnce)
{
    Parms p(nullptr, nullptr, {});
    for (const char *opt : {"A=1", "A=1", "QVR_NOTES_SHM_LIST=5", "=1", "A=", "A", "B = 2"})
        EXPECT_EQ(krix_additional_parms_getopt(nullptr, p.list, opt), nullptr) << opt;
    val *list = nullptr;
    ASSERT_EQ(tqv_parms_list_get(p.list, "QVR_APPS_PASS_THROUGH", &list), nullptr);
    std::string got;
    for (const val *v = list; v; v = v->next)
        got += std::string(v->text) + "|";
    EXPECT_EQ(got, "A=1|B = 2|");
    vallist_free(list);

    struct {
        const char *text;
        int skipped;
    } cases[] = {{nullptr, 1},
                 {"A", 1},
                 {"=1", 1},
                 {"A=", 1},
                 {"A=  ", 1},
                 {"QVR_NOTES_CHILD_OFFSET=3", 1},
                 {"qvr_notes_shm_list=3", 0},
                 {"A=1", 0}};
    for (auto &c : cases)
        EXPECT_EQ(is_skipped_additional_option(c.text), c.skipped) << (c.text ? c.text : "none");
}

TEST(PassThrough, FromEnvironmentAndStartAttributes)
{
    setenv("QVR_STOVANE_INTERFACE", "IFX", 1);
    unsetenv("QVR_MIN_ZVLINK_VERSION");
    Parms p(nullptr, nullptr, {"SKIP_CATALOG=yes", "L=a,b"});
    EXPECT_EQ(krix_additional_parms_from_env(nullptr, 0, p.list), nullptr);
    unsetenv("QVR_STOVANE_INTERFACE");
    attr *attrs = nullptr;
    krix_additional_parms_to_qvrstart_attrs(nullptr, 0, p.list, &attrs);
    const attr *a = attrlist_find(attrs, "Stovane interface");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->values->text, "IFX");
    a = attrlist_find(attrs, "SKIP_CATALOG");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->values->text, "yes");
    a = attrlist_find(attrs, "L");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->values->next, nullptr);
    EXPECT_STREQ(a->values->next->text, "b");
    attrlist_free(attrs);

    attrs = nullptr;
    krix_additional_parms_to_attrs(nullptr, 0, p.list, &attrs);
    a = attrlist_find(attrs, "QVR_STOVANE_INTERFACE");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->values->text, "IFX");
    a = attrlist_find(attrs, "QVR_APPS_PASS_THROUGH");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->values->next, nullptr);
    EXPECT_STREQ(a->values->next->text, "L=a,b");
    attrlist_free(attrs);
}

}  // namespace

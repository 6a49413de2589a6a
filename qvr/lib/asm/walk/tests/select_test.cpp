// Directive selection over a small tree: modules per directory, prototypes, work lists, ASMINHERIT.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjmatch.h"
#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// Opening with "w" truncates, so a test can replace a directive file that SetUp wrote. A failed
// ASSERT_NE returns from this helper only; the calling test is marked failed but carries on.
void write(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// A small tree with directive files; the walk set-up runs for one directory
// at a time, from the root, as the walker does for a save path.
struct Tree : ::testing::Test {
    asmtest::TempDir t;
    // Built from t, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string root = t.path + "/r";
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    dirasm da{};

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        // The empty entry makes the root itself. mkdir creates no missing parents, so each
        // directory has to come after the one that holds it.
        for (const char *d : {"", "/a", "/a/b", "/c", "/d", "/d/e"})
            ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
        // The plus sign hands the compressasm line down to the directories below, while the skip
        // line holds in the root alone: in /a, x.log is still compressed but y.tmp gets no module.
        write(root + "/.qvr", "+compressasm -gzip : *.log\nskip : *.tmp\n");
        write(root + "/a/.qvr", "holey : *.dat\n");
        write(root + "/c/.qvr", "forget\n");
        write(root + "/d/.qvr", "ignore\n");
        write(root + "/d/e/.qvr", "holey : *\n");
        asm_t *a = get_asm_t_varp();
        a->Ignor = 0;
        a->AAflag = 0;
        sv.sv_sess = &sess;
        sv.sv_da = &da;
        unsetenv("ASMINHERIT");
    }
    void TearDown() override
    {
        freeda(&da, nullptr);
        destroy_freeda(&sv);
        // Prototypes and the two flags below live outside the fixture, so whatever one test leaves
        // in them would steer the next one.
        protoreset();
        get_asm_t_varp()->Ignor = 0;
        get_asm_t_varp()->AAflag = 0;
        // The fixture's TempDir is destroyed after TearDown, so the process steps out of the tree
        // before that happens.
        ASSERT_EQ(chdir(was), 0);
    }

    // The module chosen for name in dir ("" none; "work" handed to an
    // external module).
    std::string chosen(const std::string &dir, const char *name)
    {
        // Dropping the previous list makes the answer depend on dir alone. Afterwards da stays
        // loaded for dir, and tests go on to call isnewasm or saveasms on it directly.
        freeda(&da, nullptr);
        get_asm_t_varp()->Ignor = 0;  // as the save restores it for each path
        std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s/", (root + dir).c_str());
        std::string said = testutil::capture_stderr(t.path + "/err",
                                                    [&] { EXPECT_EQ(initda(&sv), 0); });
        const asmsfunc *m = nullptr;
        idlist *words = nullptr;
        if (!isnewasm(&sv, name, &m, &words))
            return "";
        // A nonzero result with no internal module means that the file went onto da.work for an
        // external one.
        if (!m)
            return "work";
        std::string out = m->name;
        // The first word is the module's own name, so arguments start at the second: the words
        // compressasm, -gzip come back as "compressasm -gzip".
        for (const idlist *w = words ? words->next : nullptr; w; w = w->next)
            out += std::string(" ") + w->name;
        return out;
    }
};

TEST_F(Tree, DirectivesSelectTheModulePerDirectory)
{
    // In /a/b, z.dat gets nothing because the holey line of /a has no plus sign. In /c, forget
    // drops what came from the root. In /d/e, q gets nothing because ignore in /d keeps the file
    // there from being read, yet x.log still gets the inherited line. The last row shows that
    // *.log does not match a name with a leading dot.
    const struct {
        const char *dir;
        const char *name;
        const char *module;
    } cases[] = {
        {"", "x.log", "compressasm -gzip"},
        {"", "y.tmp", "skip"},
        {"", "z.dat", ""},
        {"/a", "z.dat", "holey"},
        {"/a", "x.log", "compressasm -gzip"},
        {"/a", "y.tmp", ""},
        {"/a/b", "x.log", "compressasm -gzip"},
        {"/a/b", "z.dat", ""},
        {"/c", "x.log", ""},
        {"/d", "x.log", "compressasm -gzip"},
        {"/d/e", "q", ""},
        {"/d/e", "x.log", "compressasm -gzip"},
        {"", ".hidden.log", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosen(c.dir, c.name), c.module) << c.dir << " " << c.name;
}

TEST_F(Tree, PrototypeAppliesWhereDirectiveFilesAreIgnored)
{
    const std::string text = "<< " + root + "/d/e >>\nmtimeasm : *.m\n";
    // The 1 means success and is no count of blocks: the two-block text in
    // RoundTripThroughTheEnvironment gives 1 as well.
    ASSERT_EQ(protomem(text.c_str(), "proto"), 1);
    EXPECT_EQ(chosen("/d/e", "a.m"), "mtimeasm");
    // The directive file in /d/e says holey for every name, so an empty answer shows that the
    // prototype applied without that file being read.
    EXPECT_EQ(chosen("/d/e", "q"), "");
    EXPECT_EQ(chosen("/a", "a.m"), "");
}

TEST_F(Tree, ModuleInForceIsNoNewModule)
{
    asmrec ar{};
    // The record carries the name without -gzip, and x.log still counts as already handled, so
    // differing arguments do not make it a new module.
    const char *words[] = {"compressasm", nullptr};
    char **name = static_cast<char **>(std::calloc(1, sizeof(char *)));
    ASSERT_NE(ar_init(&ar, words, name), nullptr);
    EXPECT_EQ(chosen("/a", "x.log"), "compressasm -gzip");
    sess.sv_ar = &ar;
    EXPECT_EQ(chosen("/a", "x.log"), "");
    EXPECT_EQ(chosen("/a", "z.dat"), "holey");
    // ar is local and its parts are freed next, so the session must let go of it first. id_str
    // goes before ar_info, which holds the pointer to it.
    sess.sv_ar = nullptr;
    std::free(ar.ar_info->id_str);
    std::free(ar.ar_info);
    std::free(name);
}

TEST_F(Tree, IllegalPatternMatchesNothing)
{
    ASSERT_EQ(fmatch("?\"", "z"), -1);
    write(root + "/a/.qvr", "skip : ?\"\n+holey : *\n");
    // The pattern is tried in isnewasm, after the inner capture in chosen has ended, so the
    // complaint reaches this outer one. It needs a file of its own because chosen writes to /err.
    std::string said = testutil::capture_stderr(t.path + "/err2",
                                                [&] { EXPECT_EQ(chosen("/a", "z"), "holey"); });
    EXPECT_NE(said.find("illegal pattern ?\""), std::string::npos) << said;
}

// The module programs are found from the running program's directory, as a
// program does once its start has found its origin: beside this binary is
// testasm, a link to the stand-in module program.
void find_modules()
{
    ASSERT_NE(find_origin("asm_walk_tests"), nullptr);
}

TEST_F(Tree, ExternalModuleCollectsWork)
{
    find_modules();
    write(root + "/a/.qvr", "testasm -q : *.x\n");
    EXPECT_EQ(chosen("/a", "one.x"), "work");
    const asmsfunc *m = nullptr;
    idlist *w = nullptr;
    // Called directly, since another chosen would free da and lose the entry for one.x.
    EXPECT_EQ(isnewasm(&sv, "two.x", &m, &w), 1);
    EXPECT_EQ(m, nullptr);
    ASSERT_NE(da.work, nullptr);
    EXPECT_EQ(da.work->next, nullptr);
    EXPECT_STREQ(da.work->w_asm->name, "testasm");
    ASSERT_NE(da.work->w_files, nullptr);
    // Files of the same module share one work entry, and each new file goes to the front: one.x,
    // then two.x, gives two.x, one.x.
    EXPECT_STREQ(da.work->w_files->name, "two.x");
    ASSERT_NE(da.work->w_files->next, nullptr);
    EXPECT_STREQ(da.work->w_files->next->name, "one.x");
}

std::string Runs;
int record_runner(sv_t *, const idlist *asm_words, const idlist *files)
{
    Runs += std::string(asm_words->name) + "(";
    for (const idlist *f = files; f; f = f->next)
        Runs += std::string(f->name) + (f->next ? " " : "");
    // Ignor is noted at the moment of the call, which lets the test tell whether it was reset
    // before or after the module ran.
    Runs += get_asm_t_varp()->Ignor ? ") ignoring\n" : ") reading\n";
    return WARNING;
}

TEST_F(Tree, WorkListRunsExternalModulesThenTheFixup)
{
    find_modules();
    asm_external_fn was_runner = Asm_external_runner;
    // The runner is global and is put back at the end. The checks in between are EXPECTs, which do
    // not leave the test early and skip that step.
    Asm_external_runner = record_runner;
    Runs.clear();
    write(root + "/d/.qvr", "ignore\ntestasm : *.x\nignore\n");
    EXPECT_EQ(chosen("/d", "one.x"), "work");
    EXPECT_EQ(get_asm_t_varp()->Ignor, 1u);
    const asmsfunc *m = nullptr;
    idlist *w = nullptr;
    EXPECT_EQ(isnewasm(&sv, "two.x", &m, &w), 1);
    EXPECT_EQ(saveasms(&sv), WARNING);
    // The walk leaves Ignor at 1. It is still 1 when the module runs and 0 once saveasms returns,
    // so the reset comes after the external work.
    EXPECT_EQ(Runs, "testasm(two.x one.x) ignoring\n") << "the fix-up runs after the modules";
    EXPECT_EQ(get_asm_t_varp()->Ignor, 0u);
    EXPECT_EQ(da.work, nullptr);
    EXPECT_EQ(asmtest::dump(da), "I compressasm -gzip : *.log\n")
        << "only the inherited part stays";
    Asm_external_runner = was_runner;
}

TEST_F(Tree, UnenterableDirectoryStopsTheWalk)
{
    // A component that is a file cannot be entered, whoever runs this.
    write(root + "/a/f", "");
    std::snprintf(get_asm_t_varp()->Name, ASM_NAME_MAX, "%s/a/f/b/", root.c_str());
    Quit = 0;
    std::string said = testutil::capture_stderr(t.path + "/err",
                                                [&] { EXPECT_EQ(initda(&sv), INITDA_FAILED); });
    EXPECT_EQ(Quit, 1);
    Quit = 0;
    EXPECT_NE(said.find("Cannot change the current directory to 'f/'"), std::string::npos) << said;
    // The walk had read the root and /a before it failed at f, so the holey line of /a is listed
    // as its own and the root's line as inherited.
    EXPECT_EQ(asmtest::dump(da), "  holey : *.dat\nI compressasm -gzip : *.log\n")
        << "the levels above stay read";
}

TEST_F(Tree, EmitterCachesTheStatesAlongItsPath)
{
    asm_t *a = get_asm_t_varp();
    a->AAflag = 1;
    auto load = [&](const std::string &entry) {
        std::snprintf(a->Name, ASM_NAME_MAX, "%s", (root + entry).c_str());
        testutil::capture_stderr(t.path + "/err", [&] { EXPECT_EQ(cache_initda(&sv, a, '/'), 0); });
    };
    load("/a/b/x");
    EXPECT_EQ(asmtest::dump(da), "I compressasm -gzip : *.log\n");
    write(root + "/a/b/.qvr", "+holey : *\n");
    load("/a/b/y");
    EXPECT_EQ(asmtest::dump(da), "I compressasm -gzip : *.log\n") << "taken from the cache";
    load("/c/z");
    // Moving to /c leaves the path through /a/b. The next load there therefore reads the directory
    // again and finds the file written above.
    EXPECT_EQ(asmtest::dump(da), "");
    load("/a/b/w");
    EXPECT_EQ(asmtest::dump(da), "+ holey : *\nI compressasm -gzip : *.log\n");
    // Emptied without freeing, so freeda in TearDown finds no list here to release.
    da = dirasm{};
}

// One state runs through all the steps, so their order matters: each check relies on what the
// earlier modules left behind.
TEST(SaveState, ModulesChangeTheState)
{
    asm_t *a = get_asm_t_varp();
    a->When = 777;
    svstate_t st{};
    sv_t sv{};
    sv.sv_state = &st;
    auto apply = [&](const char *name) {
        const asmsfunc *m = find_asmsfunc(name);
        ASSERT_NE(m, nullptr) << name;
        apply_savestate(&sv, m);
    };
    st.sv_when = 5;
    st.sv_holey = 3;
    st.sv_extra_section = st.sv_use_atime = st.sv_forget = st.sv_nosave = 1;
    st.sv_use_mtime = st.sv_archive_bit = 1;
    apply("uasm");
    EXPECT_EQ(st.sv_when, 777);
    EXPECT_EQ(st.sv_holey + st.sv_extra_section + st.sv_use_atime + st.sv_forget + st.sv_nosave +
                  st.sv_use_mtime + st.sv_archive_bit,
              0u);
    apply("always");
    EXPECT_EQ(st.sv_when, 0);
    apply("holey");
    apply("holey");
    // Repeated use counts up rather than setting a flag, and rawasm then takes the count back to
    // 0.
    EXPECT_EQ(st.sv_holey, 2u);
    apply("rawasm");
    EXPECT_EQ(st.sv_holey, 0u);
    EXPECT_EQ(st.sv_extra_section, 1u);
    EXPECT_EQ(st.sv_omit_ar, 0u);
    apply("skip");
    EXPECT_EQ(st.sv_nosave, 1u);
    EXPECT_EQ(st.sv_forget, 1u);
    EXPECT_EQ(st.sv_omit_ar, 1u);
    apply("null");
    EXPECT_EQ(st.sv_nosave, 1u);
    apply("posixcrcasm");
    apply("compressasm");
    apply("compressasm");
    // Three calls leave two wrappers: the second compressasm is not added again, and the later
    // wrapper stands ahead of the earlier one.
    ASSERT_EQ(st.sv_nwrappers, 2);
    EXPECT_EQ(st.sv_wrappers[0], &Compress_wrapper);
    EXPECT_EQ(st.sv_wrappers[1], &PosixCRC_wrapper);
    apply("mtimeasm");
    EXPECT_EQ(st.sv_use_mtime, 1u);
    apply("archivebitasm");
    EXPECT_EQ(st.sv_use_mtime, 0u);
    EXPECT_EQ(st.sv_archive_bit, 1u);
}

TEST(SaveState, VerbosityArguments)
{
    const int was = Vflag;
    idlist v2{const_cast<char *>("-vv"), nullptr};
    idlist x{const_cast<char *>("-x"), &v2};
    idlist name{const_cast<char *>("compressasm"), &x};
    EXPECT_EQ(handle_internal_args(&name), 1);
    // Each v adds one, and the -x in front of -vv does not stop the scan.
    EXPECT_EQ(Vflag, was + 2);
    Vflag = was;
    idlist plain{const_cast<char *>("-x"), nullptr};
    EXPECT_EQ(handle_internal_args(&plain), 0);
    EXPECT_EQ(Vflag, was);
}

TEST(Inherit, RoundTripThroughTheEnvironment)
{
    asmtest::TempDir t;
    asm_t *a = get_asm_t_varp();
    ASSERT_EQ(protomem("<< /srv/x >>\nholey : *.h\n<< /other >>\nholey : *\n", "p"), 1);
    // This directory decides which prototypes are passed on: /srv/x lies below it and is written
    // out, /other does not and is left behind.
    std::snprintf(a->Name, ASM_NAME_MAX, "/srv/");
    dirasm d{};
    // Aims the addap calls that follow at d, until initdap(nullptr) ends that.
    initdap(&d);
    auto spec = [](const char *name, const char *arg, const char *p1, const char *p2) {
        auto *s = static_cast<asmspec *>(std::calloc(1, sizeof(asmspec)));
        s->a_name = idalloc(name);
        if (arg)
            s->a_name->next = idalloc(arg);
        s->a_files = idalloc(p1);
        if (p2)
            s->a_files->next = idalloc(p2);
        return s;
    };
    ASSERT_EQ(addap('I', spec("mtimeasm", nullptr, "*.m", nullptr)), 1);
    ASSERT_EQ(addap(' ', spec("holey", nullptr, "*.dat", "*.img")), 1);
    ASSERT_EQ(addap('+', spec("compressasm", "-gzip", "*.log", nullptr)), 1);
    asmspec *refused = spec("x", nullptr, "y", nullptr);
    // A refused spec stays with the caller, which frees it. The accepted ones belong to d and go
    // with freeda.
    EXPECT_EQ(addap('?', refused), 0);
    asmspec_free(refused);
    initdap(nullptr);
    const std::string before = asmtest::dump(d);
    // The inherited line was added first but is listed last: the directory's own lines go ahead of
    // it and keep their order among themselves.
    EXPECT_EQ(before, "  holey : *.dat|*.img\n+ compressasm -gzip : *.log\nI mtimeasm : *.m\n");
    char *env = setasminherit(&d);
    ASSERT_NE(env, nullptr);
    EXPECT_STREQ(env, "ASMINHERIT=\n"
                      "  holey : *.dat *.img \n"
                      "+ compressasm -gzip : *.log \n"
                      "I mtimeasm : *.m \n"
                      "D /srv/x/ \n"
                      "  holey : *.h \n")
        << env;
    // With the prototypes cleared, the lookups below can find only what the environment string
    // brings back.
    protoreset();
    // putenv keeps the pointer itself instead of a copy, so env may be freed only after the
    // variable has been replaced or unset.
    ASSERT_EQ(putenv(env), 0);
    dirasm child{};
    EXPECT_EQ(getasminherit(&child), 1);
    initdap(nullptr);
    EXPECT_EQ(asmtest::dump(child), before);
    protospec *p = asm_pslookup("/srv/x/", nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(asmtest::dump(*p->dalist), "  holey : *.h\n");
    EXPECT_EQ(asm_pslookup("/other/", nullptr), nullptr);
    ASSERT_EQ(setenv("ASMINHERIT", "ASMINHERIT=\nX broken\n", 1), 0);
    dirasm bad{};
    std::string said = testutil::capture_stderr(t.path + "/err",
                                                [&] { EXPECT_EQ(getasminherit(&bad), 0); });
    EXPECT_NE(said.find("bad ASM spec"), std::string::npos) << said;
    unsetenv("ASMINHERIT");
    std::free(env);
    freeda(&d, nullptr);
    freeda(&child, nullptr);
    freeda(&bad, nullptr);
    protoreset();
}

}  // namespace

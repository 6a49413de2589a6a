// Saving a list of paths: names and modules, missing paths, the dedup agent, hard links, read size.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// Runs asm_save over lists of paths with the traversal swapped for a recorder, so the cases check
// what the walk would be handed instead of a save stream. The Save fixture builds a small home
// directory with a directive file, points Asm_walk at record_walk and empties Walked, which the
// cases read once asm_save has returned. The tests after it need no fixture and cover hard link
// cleanup, the read size variable and the calls reached through asm_layer_install. Much of the
// state is process-wide (the asm_t, Quit, Vflag, Qvr_read_size), so a case that changes it has to
// think of the next one.
struct seen {
    std::string name, fname, module;
    std::string model;
};
std::vector<seen> Walked;

// What the traversal would see: the names, the directive state, and the
// module its entry (or an "x.log" inside a directory) gets.
int record_walk(sv_t *sv)
{
    // Names and directives are copied to strings now, while the walk's arguments are still set up.
    seen s{sv->sv_name, sv->sv_fname, "", asmtest::dump(*sv->sv_da)};
    // The path "." arrives with an empty sv_fname; probing with "x.log" then matches *.log in the
    // home's .qvr and gives "compressasm".
    const char *entry = *sv->sv_fname ? sv->sv_fname : "x.log";
    const asmsfunc *m = nullptr;
    idlist *w = nullptr;
    // The module stays "" when nothing matches, as for the entry "b" of "a/b".
    if (isnewasm(sv, entry, &m, &w) && m)
        s.module = m->name;
    Walked.push_back(s);
    return OK;
}

void write(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

struct Save : ::testing::Test {
    asmtest::TempDir t;
    // Built from t.path, so t has to be declared before it.
    std::string home = t.path + "/h/";
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        for (const char *d : {"h", "h/a", "h/a/b", "out"})
            ASSERT_EQ(mkdir((t.path + "/" + d).c_str(), 0755), 0);
        // The link leads out of the home directory, so "link/z" looks contained by name but
        // resolves outside.
        ASSERT_EQ(symlink((t.path + "/out").c_str(), (home + "link").c_str()), 0);
        // Both *.log files are expected to get compressasm from this one file, a/x.log in the
        // subdirectory included.
        write(home + ".qvr", "+compressasm -gzip : *.log\nskip : *.tmp\n");
        write(home + "a/x.log", "");
        write(home + "y.tmp", "");
        write(home + "y.log", "");
        asm_t *a = get_asm_t_varp();
        // Home is kept with its trailing slash, the same form getpwd gives.
        std::snprintf(a->Home, ASM_HOME_MAX, "%s", home.c_str());
        a->Ignor = 0;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        Asm_walk = record_walk;
        Walked.clear();
        Quit = 0;
    }
    void TearDown() override
    {
        Asm_walk = nullptr;
        // Still null if no save set it, which free accepts.
        std::free(sv.sv_savepoint);
        get_asm_t_varp()->Home[0] = '\0';
        ASSERT_EQ(chdir(was), 0);
    }
    int save(std::vector<std::string> list, std::string *said = nullptr)
    {
        std::vector<char *> p;
        for (auto &s : list)
            p.push_back(s.data());
        // asm_save gets no count, so a null pointer ends the list; the strings belong to this
        // call's own copy of the list.
        p.push_back(nullptr);
        char **pp = p.data();
        int r = 0;
        std::string err = testutil::capture_stderr(t.path + "/err",
                                                   [&] { r = asm_save(&sv, &pp); });
        if (said)
            *said = err;
        return r;
    }
};

// Seven paths give five walks: ".." and "link/z" are refused with a message, yet the result stays
// OK.
TEST_F(Save, PathsNamesAndModules)
{
    std::string said;
    EXPECT_EQ(save({"a/b/./", ".", "..", "link/z", home + "a/x.log", home + "y.tmp", "y.log"},
                   &said),
              OK);
    // Has to stop the test on a mismatch, since the loop below indexes want by position in Walked.
    ASSERT_EQ(Walked.size(), 5u) << said;
    const struct {
        const char *name, *fname, *module;
    } want[] = {
        {"a/b", "b", ""},
        {"", "", "compressasm"},
        {nullptr, "x.log", "compressasm"},
        {nullptr, "y.tmp", "skip"},
        {"y.log", "y.log", "compressasm"},
    };
    for (size_t i = 0; i < Walked.size(); ++i) {
        // A null name marks an absolute path, which depends on the temporary directory and cannot
        // stand in the table.
        if (want[i].name) {
            EXPECT_EQ(Walked[i].name, want[i].name) << i;
        }
        EXPECT_EQ(Walked[i].fname, want[i].fname) << i;
        EXPECT_EQ(Walked[i].module, want[i].module) << i;
    }
    EXPECT_EQ(Walked[2].name, home + "a/x.log") << "an absolute path keeps its whole name";
    EXPECT_NE(said.find(".. is not contained below"), std::string::npos) << said;
    EXPECT_NE(said.find("not contained below " + home), std::string::npos) << said;
    // The caller's own directive list must be in place again after the save.
    EXPECT_EQ(sv.sv_da, &callers);
}

TEST_F(Save, MissingPathsAndStopOnError)
{
    // An empty list and a null list differ: the first answers NOMOD, the second ERROR.
    EXPECT_EQ(save({}), NOMOD);
    EXPECT_EQ(asm_save(&sv, nullptr), ERROR);
    std::string said;
    EXPECT_EQ(save({t.path + "/none", "y.log"}, &said), WARNING);
    EXPECT_NE(said.find("cannot stat " + t.path + "/none"), std::string::npos) << said;
    EXPECT_EQ(Walked.size(), 1u);
    // The same missing path that gave WARNING, with y.log still walked, now gives ERROR and ends
    // the list before y.log.
    sess.sv_stop_on_error = 1;
    Walked.clear();
    EXPECT_EQ(save({t.path + "/none", "y.log"}), ERROR);
    EXPECT_EQ(Walked.size(), 0u) << "no path after an ERROR";
}

TEST_F(Save, DedupAgentSeesEveryName)
{
    sv.sv_dvasm = 1;
    EXPECT_EQ(save({"a"}), OK);
    ASSERT_EQ(Walked.size(), 1u);
    // The pattern's second half, .?*, takes in dot names such as .qvr.
    EXPECT_NE(Walked[0].model.find("I dvasm : *|.?*\n"), std::string::npos) << Walked[0].model;
    EXPECT_STREQ(sv.sv_savepoint, "a");
}

TEST_F(Save, UnknownCurrentDirectoryStopsTheSave)
{
    const std::string gone = t.path + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    // With Home empty the save has to ask for the current directory, which fails because that
    // directory was just removed.
    get_asm_t_varp()->Home[0] = '\0';
    std::string said;
    EXPECT_EQ(save({"y.log"}, &said), ERROR);
    EXPECT_EQ(Quit, 1);
    // Quit is global and would otherwise stay set after this case.
    Quit = 0;
    EXPECT_TRUE(Walked.empty());
    EXPECT_NE(said.find("Unable to get current working directory"), std::string::npos) << said;
    char buf[ASM_HOME_MAX];
    EXPECT_EQ(getpwd(buf), 0);
    ASSERT_EQ(chdir(home.c_str()), 0);
    EXPECT_EQ(getpwd(buf), 1);
    EXPECT_EQ(std::string(buf), home);
}

TEST(HardLinks, MissingNamesReportedAboveVerbosityOne)
{
    asmtest::TempDir t;
    // Records as the file module keeps them for names it has still to meet.
    auto add = [](const char *path, uint16_t num) {
        auto *r = static_cast<hlink_rec *>(std::calloc(1, sizeof(hlink_rec)));
        r->path = strdup(path);
        r->num = num;
        // Pushed at the head and handed over: the test never frees the records, and the cleanup
        // must leave hlinks null.
        r->next = get_asm_t_varp()->hlinks;
        get_asm_t_varp()->hlinks = r;
    };
    const int was = Vflag;
    const struct {
        int vflag;
        uint32_t stop;
        int result;
        bool printed;
    } cases[] = {{1, 0, OK, false}, {2, 0, WARNING, true}, {2, 1, ERROR, true}};
    // The report also goes to the errors the save accrues for its end.
    const int32_t accruing = get_liblocal_t_varp()->accrue_enabled;
    // Empties what earlier tests accrued, so that each case below finds only its own report.
    msg_free(blow_err(1));
    for (const auto &c : cases) {
        add("/d/p", 3);
        add("/d/q", 2);
        svsess_t sess{};
        sess.sv_stop_on_error = c.stop;
        sv_t sv{};
        sv.sv_sess = &sess;
        int result = OK;
        Vflag = c.vflag;
        const std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            asm_save_hlink_cleanup(&sv, &result);
        });
        Vflag = was;
        EXPECT_EQ(result, c.result) << c.vflag << c.stop;
        // A num of 3 with one name met leaves 2 missing, which is printed; a num of 2 leaves one,
        // and the line is the bare path.
        EXPECT_EQ(said.find("/d/p [missing 2 links]\n") != std::string::npos, c.printed) << said;
        EXPECT_EQ(said.find("/d/q\n") != std::string::npos, c.printed) << said;
        EXPECT_EQ(get_asm_t_varp()->hlinks, nullptr);
        errinfo *accrued = blow_err(1);
        const std::string kept = accrued && accrued->text ? accrued->text : "";
        msg_free(accrued);
        EXPECT_EQ(kept.find("/d/p [missing 2 links]") != std::string::npos, c.printed) << kept;
    }
    get_liblocal_t_varp()->accrue_enabled = accruing;
}

TEST(ReadSize, FromTheEnvironment)
{
    asmtest::TempDir t;
    const uint32_t was = Qvr_read_size;
    // "100" is a valid number below the minimum, so it is raised without being called bad; "0" and
    // "abc" draw both messages. Hexadecimal is accepted, 0x4000 being 16384.
    const struct {
        const char *value;
        uint32_t size;
        bool bad, raised;
    } cases[] = {
        {"0x4000", 16384, false, false}, {"100", 8192, false, true},     {"0", 8192, true, true},
        {"abc", 8192, true, true},       {"65536", 65536, false, false},
    };
    for (const auto &c : cases) {
        setenv("QVR_READ_SIZE", c.value, 1);
        int r = 0;
        std::string said = testutil::capture_stderr(t.path + "/err",
                                                    [&] { r = asm_read_size_from_env(); });
        // The answer is 1 whenever the variable is set, even to a bad value, and 0 once it is
        // unset.
        EXPECT_EQ(r, 1);
        EXPECT_EQ(Qvr_read_size, c.size) << c.value;
        EXPECT_EQ(get_qvr_t_varp()->read_size, c.size) << c.value;
        EXPECT_EQ(said.find("Ignoring bad QVR_READ_SIZE") != std::string::npos, c.bad) << said;
        EXPECT_EQ(said.find("Using min size 8192 instead of QVR_READ_SIZE") != std::string::npos,
                  c.raised)
            << said;
    }
    unsetenv("QVR_READ_SIZE");
    EXPECT_EQ(asm_read_size_from_env(), 0);
    Qvr_read_size = was;
}

TEST(Install, SeamCallsReachTheWalker)
{
    asm_layer_install();
    // The seam holds only the address of this local counter, so it must be cleared before the test
    // returns.
    uint64_t errors = 0;
    *getRecovererrp() = &errors;
    incrRecovererrp();
    incrRecovererrp();
    EXPECT_EQ(errors, 2u);
    *getRecovererrp() = nullptr;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    asm_t *a = get_asm_t_varp();
    a->mbs_out_fd = fds[1];
    note_emitter_ka_stdout();
    unsigned char buf[16];
    // The read asks for 16 bytes but returns the 8 that are waiting, which shows nothing more was
    // written.
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 8);
    // Two four-byte big-endian words, 1 and 5, as XDR encodes integers.
    const unsigned char ka[8] = {0, 0, 0, 1, 0, 0, 0, 5};
    EXPECT_EQ(std::memcmp(buf, ka, 8), 0);
    // The stream is destroyed and its pointer cleared before the pipe closes, so later code cannot
    // write to a dead descriptor through it.
    XDR_DESTROY(a->mbs_out);
    a->mbs_out = nullptr;
    a->mbs_out_fd = -1;
    close(fds[0]);
    close(fds[1]);
    asm_seam_reset();
}

}  // namespace

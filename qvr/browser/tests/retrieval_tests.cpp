// The retrieval of save streams: a tree saved by the walker read back through the
// save-set path list into a destination and compared with Debian's tools; names that
// would leave the destination refused; the counters, failure reports and the job
// completion attributes; the child-output copy; the command's entry.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_job.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/browser/saveset/saveset_retrieve.h"
#include "qvr/browser/saveset/ss_recover.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "liblocal/data/qjuuid.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/ttyrecov.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/asm_mods_fixture.h"
#include "testutil/testfiles.h"

namespace {

using browser_test::posted;
using browser_test::TreeFixture;
using modtest::noise;
using modtest::put;
using modtest::sh;
using modtest::slurp;

struct RecoverCounters : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        retrieval_state *st = retrieval_get();
        st->total_files = st->remaining_files = st->recovered_files = st->failed_files = 0;
        st->total_size = 0;
    }
};

TEST_F(RecoverCounters, EntriesMoveBetweenRemainingRecoveredAndFailed)
{
    browse_entry *r = root();
    browse_entry *a = make("a", false, 100);
    browse_entry *b = make("b", false, 100);
    browse_entry *c = make("c", false, 200);
    a->e_size = 10;
    dirsortadd(r, a);
    dirsortadd(r, b);
    dirsortadd(r, c);
    for (browse_entry *e : {a, b, c})
        e->e_flags |= E_MARKED | E_INRLIST;
    retrieval_state *st = retrieval_get();
    st->total_files = st->remaining_files = 3;
    unmarkep(a, 3);  // recovered
    EXPECT_EQ(st->recovered_files, 1u);
    EXPECT_EQ(st->total_size, 10u);
    EXPECT_EQ(st->remaining_files, 2u);
    EXPECT_FALSE(a->e_flags & E_MARKED);
    // b lies in a failed chunk of its save time, c in another save time.
    b->e_recid = 4096;
    b->e_recsize = 100;
    c->e_recid = 4096;
    c->e_recsize = 100;
    clist_t range{4000, 200, 0};
    rchnk_t chunks{};
    chunks.rc_list.rc_len = 1;
    chunks.rc_list.rc_val = &range;
    rlist_t failed{};
    failed.chunks = &chunks;
    failed.savetime = 100;
    checkep(r, &failed);
    EXPECT_EQ(st->failed_files, 1u);
    EXPECT_EQ(st->remaining_files, 1u);
    EXPECT_FALSE(b->e_flags & (E_MARKED | E_INRLIST));
    EXPECT_TRUE(c->e_flags & E_MARKED);
    EXPECT_EQ(st->remaining_files + st->recovered_files + st->failed_files, st->total_files);
    // A range that ends where the entry starts does not hold it.
    range = {0, 4096, 0};
    c->e_savetime = 100;
    checkep(r, &failed);
    EXPECT_TRUE(c->e_flags & E_MARKED);
    errinfo *e = print_recover_summary();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->text).find("Recover errors with 1 file(s)"), std::string::npos);
    err_free(e);
    // Unreceived marks are cleared; a cancelled run reports none of them.
    recover_state_get()->cancel = 1;
    report_unrecovered(r, stderr);
    recover_state_get()->cancel = 0;
    EXPECT_FALSE(c->e_flags & (E_MARKED | E_INRLIST | E_FULLPATH));
}

FILE *Answers = nullptr;
FILE *Asked = nullptr;
char *answer_from_memory(const char *text, char *answer, size_t size, const char *prompt,
                         const char *dflt)
{
    return confirm_on_terminal(Answers, Asked, text, answer, size, prompt, dflt);
}

TEST_F(RecoverCounters, SpaceQuestionAnsweredOnTheTerminalWithNoAsTheDefault)
{
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    const int verbose = rs->verbose;
    rs->verbose = 1;
    st->est_blocks = 4096;
    const struct {
        const char *typed;
        int proceeds;
    } cases[] = {{"y\n", 1}, {"Yes\n", 1}, {"n\n", 0}, {"\n", 0}, {"", 0}, {"maybe\n", 0}};
    set_recover_confirm(answer_from_memory);
    for (const auto &c : cases) {
        std::string typed = c.typed;
        Answers = fmemopen(typed.empty() ? nullptr : typed.data(), typed.empty() ? 1 : typed.size(),
                           "r");
        if (typed.empty())
            fgetc(Answers);  // at its end: nothing typed
        char *out = nullptr;
        size_t len = 0;
        Asked = open_memstream(&out, &len);
        EXPECT_EQ(confirm_disk_space(), c.proceeds) << c.typed;
        fclose(Answers);
        fclose(Asked);
        const std::string shown(out, len);
        free(out);
        EXPECT_NE(shown.find("Total estimated disk space needed for recover is "),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("\nProceed with recover command at this time? [n] "),
                  std::string::npos)
            << shown;
    }
    set_recover_confirm(nullptr);
    st->est_blocks = 0;
    rs->verbose = verbose;
}

// Too little room on the destination's file system refuses the recover with
// both amounts said; a destination still to be made counts as its nearest
// directory that exists (here /proc, where nothing is free); the setting
// turns the check off, and a list that needs nothing passes.
TEST_F(RecoverCounters, AnEstimateThatDoesNotFitIsRefusedUnlessTheCheckIsOff)
{
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    char *was = rs->relocate_dir;
    std::string dir = "/proc/no-such-dir/below";
    rs->relocate_dir = dir.data();
    EXPECT_EQ(free_kb_below(dir.c_str()), 0u);
    struct Row {
        const char *setting;
        uint64_t blocks;
        bool refused;
        bool unknown = false;  // the setting is named as no yes/no word
    } rows[] = {{nullptr, 4096, true},  {"FALSE", 4096, false}, {"no", 4096, false},
                {"Off", 4096, false},   {"TRUE", 4096, true},   {"0", 4096, true, true},
                {"", 4096, true, true}, {nullptr, 0, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "unset");
        if (row.setting)
            setenv("QVR_RECOVER_SPACE_CHECK", row.setting, 1);
        else
            unsetenv("QVR_RECOVER_SPACE_CHECK");
        st->est_blocks = row.blocks;
        posted().clear();
        errinfo *e = check_disk_space();
        std::string said;
        for (const std::string &p : posted())
            said += p;
        EXPECT_EQ(e != nullptr, row.refused) << said;
        EXPECT_EQ(said.find(
                      "QVR_RECOVER_SPACE_CHECK=" + std::string(row.setting ? row.setting : "") +
                      " is neither yes nor no") != std::string::npos,
                  row.unknown)
            << said;
        if (e) {
            EXPECT_STREQ(e->text, "Disk space required for recover exceeds space available on "
                                  "the destination file system\n");
            EXPECT_NE(said.find("needed for recover is 2048 KB; the file system of " + dir +
                                " has 0 KB free"),
                      std::string::npos)
                << said;
        }
        err_free(e);
    }
    unsetenv("QVR_RECOVER_SPACE_CHECK");
    st->est_blocks = 0;
    rs->relocate_dir = was;
}

TEST_F(RecoverCounters, SaveSetSummaryCountsMatchingAndExcludedFiles)
{
    browse_entry *r = root();
    dirsortadd(r, make("data", true, 100));
    retrieval_get()->recovered_files = 12;
    std::string a = "/data/";
    std::vector<char *> list{a.data(), nullptr};
    set_ss_path_list(list.data());
    exclude_init();
    count_excluded();
    count_excluded();
    EXPECT_EQ(print_recover_summary(), nullptr);
    std::string said;
    for (const std::string &t : browser_test::posted())
        said += t;
    set_ss_path_list(nullptr);
    reset_exclude();
    EXPECT_NE(said.find("Received 12 matching file(s) from QVR server"), std::string::npos) << said;
    EXPECT_NE(said.find("Total files excluded using exclusion list is `2'"), std::string::npos)
        << said;
    EXPECT_EQ(excluded_count(), 0u);
}

TEST_F(RecoverCounters, SaveSetPathsAreCheckedBeforeAnythingIsAsked)
{
    ss_t *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    qjui_create(&ss->ss_ssid, 6, 7);
    ss->ss_name = strdup("/data");
    ss->ss_host = strdup("mars");
    ss->ss_time = 1700000000;
    ss->ss_size = 1004;
    ss->ss_nfiles = 3;
    ss->ss_flags = 0x4;
    browse_entry *ep = nullptr;
    ASSERT_EQ(ss_setup(ss, 0, &ep), 1);
    ss_rec_free(ss);
    set_ssrecover_mode();
    recover_state *rs = recover_state_get();
    const std::string dest = testutil::make_temp_dir("sspaths.");
    rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
    qj_strlcpy(rs->relocate_dir, dest.c_str(), RECOVER_PATH_MAX);
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    struct Row {
        const char *path;
        const char *refusal;  // none: the paths pass (the run then needs the server)
    } const rows[] = {
        {"data/x", "not an absolute path"},
        {"/data//x", "not normalized (expected `/data/x')"},
        {"/other/x", "doesn't match a save set name"},
        {"/data/x/", nullptr},
        {"/", nullptr},  // the root above the save set
    };
    for (const Row &row : rows) {
        std::string p = row.path;
        char *paths[] = {p.data(), nullptr};
        uint32_t result = 0;
        errinfo *e = recover_savesets(paths, 0, &result, nullptr);
        ASSERT_EQ(chdir(was), 0);
        ASSERT_NE(e, nullptr) << row.path;
        EXPECT_EQ(result, static_cast<uint32_t>(-1));
        const std::string text = e->text ? e->text : "";
        if (row.refusal)
            EXPECT_NE(text.find(row.refusal), std::string::npos) << row.path << ": " << text;
        else
            EXPECT_EQ(text.find("Recover path"), std::string::npos) << row.path << ": " << text;
        err_free(e);
        // Each call starts from the save-set entries again.
        ep->e_flags |= E_MARKED;
    }
    clear_ssrecover_mode();
}

// The space question comes before anything else: a "no" ends the retrieval with
// 69805, a "yes" goes on (here to a destination that cannot be set).
char *answer_no(const char *, char *answer, size_t size, const char *, const char *)
{
    qj_strlcpy(answer, "n", size);
    return answer;
}
char *answer_yes(const char *, char *answer, size_t size, const char *, const char *)
{
    qj_strlcpy(answer, "y", size);
    return answer;
}

TEST_F(RecoverCounters, TheSpaceQuestionDecidesWhetherTheRetrievalGoesOn)
{
    recover_state *rs = recover_state_get();
    rs->server_independent = 1;
    rs->verbose = 1;
    rs->relocate_dir = strdup(("/" + std::string(RECOVER_PATH_MAX, 'x')).c_str());
    const struct {
        recover_confirm_fn answer;
        const char *starts;
    } rows[] = {{answer_no, "Disk space required for recover exceeds"},
                {answer_yes, "Cannot relocate to "}};
    for (const auto &row : rows) {
        browse_entry *r = root();
        browse_entry *a = make("a", false, 1700000000);
        dirsortadd(r, a);
        a->e_flags |= E_MARKED | E_INRLIST;
        retrieval_state *st = retrieval_get();
        st->total_files = 1;
        st->est_blocks = 4096;
        set_recover_confirm(row.answer);
        errinfo *e = nullptr;
        e = recover_retrieve(0, 0);
        set_recover_confirm(nullptr);
        ASSERT_NE(e, nullptr) << row.starts;
        EXPECT_EQ(std::string(e->text ? e->text : "").rfind(row.starts, 0), 0u) << e->text;
        err_free(e);
        st->est_blocks = 0;
        freeentries(&rs->browse_root);
    }
    rs->verbose = 0;
}

// A destination that cannot be set or entered ends the retrieval before the server is
// asked, and the run that recovered nothing fails with the reason.
TEST_F(RecoverCounters, ADestinationThatCannotBeSetOrEnteredFailsTheRetrieval)
{
    recover_state *rs = recover_state_get();
    rs->server_independent = 1;
    const std::string dir = testutil::make_temp_dir("retrdest.");
    put(dir + "/file", "x");
    const std::string too_long = "/" + std::string(RECOVER_PATH_MAX, 'x');
    struct Row {
        std::string relocate, common;
    } const rows[] = {{too_long, ""}, {"", dir + "/file/sub/"}};
    for (const Row &row : rows) {
        browse_entry *r = root();
        browse_entry *a = make("a", false, 1700000000);
        dirsortadd(r, a);
        a->e_flags |= E_MARKED | E_INRLIST;
        retrieval_get()->total_files = 1;
        free(rs->relocate_dir);
        rs->relocate_dir = row.relocate.empty() ? nullptr : strdup(row.relocate.c_str());
        free(rs->common_path);
        rs->common_path = row.common.empty() ? nullptr : strdup(row.common.c_str());
        errinfo *e = nullptr;
        const std::string said = testutil::capture_stderr(dir + "/err",
                                                          [&] { e = recover_retrieve(0, 0); });
        ASSERT_NE(e, nullptr) << row.common;
        EXPECT_EQ(std::string(e->text ? e->text : "").rfind("Cannot relocate to ", 0), 0u)
            << e->text;
        // The user is told why, as every ended run is.
        EXPECT_NE(said.find("Cannot relocate to "), std::string::npos) << said;
        err_free(e);
        EXPECT_EQ(retrieval_get()->recovered_files, 0u);
        EXPECT_EQ(retrieval_get()->remaining_files, 1u);
        freeentries(&rs->browse_root);
    }
    free(rs->relocate_dir);
    rs->relocate_dir = nullptr;
}

TEST_F(RecoverCounters, SaveSetPathListTakesPathsBelowAndDirectoriesAbove)
{
    indexbr_get()->ops.from_index_path = indexbr_from_index_path;
    recover_state_get()->common_path = strdup("/data/");
    std::string a = "/data/tree/", b = "/data/other/x";
    std::vector<char *> list{a.data(), b.data(), nullptr};
    struct Row {
        const char *path;
        int wanted;
    } const rows[] = {
        {"/data/tree/a", 1},  {"/data/tree/", 1}, {"/data/other/x", 1}, {"/data/other/", 1},
        {"/data/other/y", 0}, {"/data/treex", 0}, {"/data/", 0},  // not longer than the common path
        {"/elsewhere/f", 0},
    };
    char buf[RECOVER_PATH_MAX];
    for (const Row &row : rows)
        EXPECT_EQ(path_matches(row.path, list.data(), 0, buf, sizeof buf), row.wanted) << row.path;
}

TEST_F(RecoverCounters, JobCompletionAttributesAndEventLines)
{
    recover_state *rs = recover_state_get();
    qj_strlcpy(rs->local_host, "here", sizeof rs->local_host);
    rs->client = strdup("mars");
    rs->browse_time = 1700000000;
    retrieval_state *st = retrieval_get();
    st->recovered_files = 7;
    st->total_size = 1000;
    st->ndmp_bytes = 24;
    get_qvr_t_varp()->parent_jobid = 0;
    struct Row {
        int failed;
        int directed;
        const char *status, *severity, *dest;
    } const rows[] = {
        {0, 0, "succeeded", "10", "here"},
        {1, 0, "failed", "50", "here"},
        {0, 1, "succeeded", "10", "venus"},
    };
    for (const Row &row : rows) {
        rs->directed = row.directed;
        free(rs->recover_target);
        rs->recover_target = row.directed ? strdup("venus") : nullptr;
        attr *list = recover_completion_attrs(row.failed);
        EXPECT_STREQ(attrlist_getvalue(list, "completion status"), row.status);
        EXPECT_STREQ(attrlist_getvalue(list, "completion severity"), row.severity);
        EXPECT_STREQ(attrlist_getvalue(list, "destination host"), row.dest);
        EXPECT_STREQ(attrlist_getvalue(list, "browse time"), "1700000000");
        EXPECT_STREQ(attrlist_getvalue(list, "QX Client name/id"), "mars");
        EXPECT_STREQ(attrlist_getvalue(list, "source host"), "mars");
        EXPECT_STREQ(attrlist_getvalue(list, "number of files"), "7");
        EXPECT_STREQ(attrlist_getvalue(list, "size"), "1024");
        EXPECT_STREQ(attrlist_getvalue(list, "adhoc job"), "True");
        attrlist_free(list);
    }
    // A directed recover reports no event.
    EXPECT_EQ(recover_job_end("server", nullptr), nullptr);
    free(rs->recover_target);
    rs->recover_target = nullptr;
    rs->directed = 0;
    struct Text {
        const char *client;
        bool failed;
        int id;
    } const texts[] = {{"here", false, 73687},
                       {"here", true, 73688},
                       {"mars", false, 73689},
                       {"mars", true, 73690}};
    errinfo *why = msg_create(0, 0, "no space");
    for (const Text &t : texts) {
        structext *s = recover_event_text("ann", "desk", t.client, t.failed ? why : nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->id, t.id) << t.client;
        msg_structext_free(s);
    }
    err_free(why);
}

TEST_F(RecoverCounters, ACancelStopsCallsAndSignalsSetIt)
{
    recover_state *rs = recover_state_get();
    volatile int *flag = &rs->cancel;
    EXPECT_EQ(cancel_callout(nullptr, const_cast<int *>(flag)), 0);
    on_cancel_signal(SIGXFSZ);  // a write past the size limit fails instead
    EXPECT_EQ(rs->cancel, 0);
    on_cancel_signal(SIGTERM);
    EXPECT_EQ(rs->cancel, 1);
    EXPECT_EQ(cancel_callout(nullptr, const_cast<int *>(flag)), 1);
    rs->cancel = 0;
}

TEST_F(RecoverCounters, ChildOutputIsCopiedInPiecesWithoutWaiting)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string bytes;
    for (int i = 0; i < 5000; i++)
        bytes += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), 5000);
    // 2047 + 2047 + 906: the last read's length; nothing more waits.
    EXPECT_EQ(log_child_output(p[0]), 906);
    EXPECT_EQ(fd_readable(p[0]), 0);
    // Each piece ends where its read ended: no byte of an earlier, longer read follows it.
    std::string copied;
    for (const std::string &t : browser_test::posted())
        copied += t;
    EXPECT_TRUE(copied == bytes) << copied.size() << " bytes copied";
    EXPECT_EQ(log_child_output(p[0]), 0);
    close(p[1]);
    close(p[0]);
}

TEST_F(RecoverCounters, HelpAndUsageErrorsGiveTheirStatus)
{
    struct Row {
        std::vector<std::string> args;
        int status;
        const char *said;              // a message of the run (none: the usage is all)
        const char *gui_fd = nullptr;  // QVR_GUI_INPUT_FD
    } const rows[] = {
        {{"recover", "--help"}, 0, nullptr},
        {{"recover", "-i", "zz", "-a", "/x"}, 255, nullptr},
        {{"recover", "-a"}, 255, nullptr},  // no operand and no list
        {{"recover", "-t", "garbage", "-a", "/x"}, 255, "garbage: bad time value for -t"},
        {{"recover", "-a", "-I", std::string(13000, 'l'), "/x"}, 255, "is too long in file"},
        {{"recover", "-a", "-I", "/nonexistent/krix-list"},
         254,
         "Unable to open file \"/nonexistent/krix-list\": No such file or directory"},
        {{"recover", "-R", "elsewhere.example", "-n", "-iY", "-a", "/x"},
         255,
         "The -n option is not valid with the -R option."},
        {{"recover", "-a", "/x"},
         255,
         "Failed to open GUI input file descriptor: No such file or directory",
         "-1"},
    };
    const std::string dir = testutil::make_temp_dir("recover-usage.");
    ASSERT_FALSE(dir.empty());
    for (const Row &row : rows) {
        std::vector<std::string> words = row.args;
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // A server named: none is looked for.
        if (row.status != 0)
            argv.insert(argv.begin() + 1, const_cast<char *>("-slocalhost"));
        argv.push_back(nullptr);
        browser_test::posted().clear();
        optind = 1;
        if (row.gui_fd)
            setenv("QVR_GUI_INPUT_FD", row.gui_fd, 1);
        // Errors the run posts reach standard error only.
        std::string said = testutil::capture_stderr(dir + "/stderr", [&] {
            EXPECT_EQ(ttyrecov(static_cast<int>(argv.size()) - 1, argv.data()), row.status)
                << row.args[1];
        });
        unsetenv("QVR_GUI_INPUT_FD");
        for (const std::string &t : browser_test::posted())
            said += t;
        if (row.said) {
            EXPECT_NE(said.find(row.said), std::string::npos) << row.args[1] << ": " << said;
        }
        // The run's steps: none for --help, else the start step and the failure step.
        EXPECT_EQ(said.find("Step (1 of 11)") != std::string::npos, row.status != 0) << said;
        if (row.status != 0) {
            EXPECT_NE(said.find("Unable to complete the recovery on the client"), std::string::npos)
                << said;
        }
    }
    testutil::remove_tree(dir);
}

TEST_F(RecoverCounters, TheMediaRecoverProgramKeepsItsOwnCancelHandlers)
{
    for (const char *prog : {"QvrMedi_Recover", "recover", "qvrmedi_recover", "qvrmedi"}) {
        std::string name = prog;
        std::vector<char *> argv{name.data(), const_cast<char *>("-slocalhost"),
                                 const_cast<char *>("-a"), nullptr};
        optind = 1;
        EXPECT_EQ(ttyrecov(3, argv.data()), 255) << prog;
        EXPECT_EQ(retrieval_get()->cancel_handlers, strcasecmp(prog, "qvrmedi_recover") != 0)
            << prog;
    }
}

// How many names below from are the same file as any file below into.
std::string road_count(const std::string &from, const std::string &into)
{
    return sh("find '" + into + "' -type f | while read f; do find '" + from +
              "' -samefile \"$f\"; done | wc -l");
}

// A tree saved by the walker and read back as a save-set recover into a destination.
struct RecoverSavedTree : modtest::Tree {
    void SetUp() override
    {
        modtest::Tree::SetUp();
        asm_layer_install();
        recover_state_reset();
        set_client_namespace(NS_FS);
        indexbr_get()->ops.from_index_path = indexbr_from_index_path;
        indexbr_get()->ops.new_entry = indexbr_new_entry;
        retrieval_state *st = retrieval_get();
        st->total_files = st->remaining_files = st->recovered_files = st->failed_files = 0;
    }
    void TearDown() override
    {
        set_ss_path_list(nullptr);
        freeentries(&recover_state_get()->browse_root);
        recover_state_reset();
        modtest::Tree::TearDown();
    }
    // Reads the stream file below the common path (the tree's parent) into dest;
    // the directories get their final attributes, as after the last stream,
    // unless the reading alone is asked for.
    int read_into(const std::string &dest, char **list, bool finish = true)
    {
        recover_state *rs = recover_state_get();
        freeentries(&rs->browse_root);  // an earlier read's
        browse_entry *r = indexbr_new_entry();
        r->e_name = strdup("/");
        r->e_flags = E_FULLPATH;
        rs->browse_root = r;
        free(rs->common_path);
        rs->common_path = strdup((t.path + "/").c_str());
        set_ss_path_list(list);
        get_asm_t_varp()->Mode = 'r';
        EXPECT_EQ(chdir(dest.c_str()), 0);
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        XDR x;
        xdrstdio_create(&x, fp, XDR_DECODE);
        int whole = 0;
        said = testutil::capture_stderr(t.path + "/rerr", [&] {
            whole = readsavestream(&x, nullptr, 0);
            if (finish)
                apply_deferred_dir_times();
        });
        XDR_DESTROY(&x);
        std::fclose(fp);
        EXPECT_EQ(chdir(was), 0);
        return whole;
    }
};

TEST_F(RecoverSavedTree, RecoversAnEqualTreeWithLinksAndDirectoryTimes)
{
    mkdir((root + "/sub").c_str(), 0750);
    mkdir((root + "/big").c_str(), 0755);
    put(root + "/sub/data", noise(70000, 3));
    put(root + "/blank name", "b");
    put(root + "/\xc3\xa9t\xc3\xa9", "utf8");
    ASSERT_EQ(symlink("sub/data", (root + "/link").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/hard1").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/sub/hard2").c_str()), 0);
    for (int i = 0; i < 2000; ++i)
        put(root + "/big/f" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(sh("truncate -s 8M '" + root + "/sparse' && printf end >> '" + root +
                 "/sparse' && echo ok"),
              "ok\n");
    ASSERT_EQ(sh("touch -h -d '2021-03-04 05:06:07' '" + root + "/sub' '" + root + "/big' '" +
                 root + "/link' && echo ok"),
              "ok\n");
    ASSERT_EQ(save(root), 3) << said;
    std::string dest = t.path + "/dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    std::string want = root + "/";
    std::vector<char *> list{want.data(), nullptr};
    EXPECT_EQ(read_into(dest, list.data()), 1) << said;
    EXPECT_EQ(retrieval_get()->failed_files, 0u) << said;
    // Every name of the tree came back (the walker's records of the directories
    // above it are not below the path asked for).
    EXPECT_GE(retrieval_get()->recovered_files, 2011u) << said;
    const std::string got = dest + "/tree";
    // Kinds, modes, sizes of files, link targets and whole-second times.
    auto listing = [&](const std::string &dir) {
        return sh("cd '" + dir +
                  "' && { find . -printf '%y %m %p %l\\n'; find . -type f "
                  "-printf '%s %p\\n'; find . -exec stat -c '%n %Y' {} + ; } | sort");
    };
    EXPECT_EQ(listing(root), listing(got));
    EXPECT_EQ(sh("diff -r --no-dereference '" + root + "' '" + got + "' && echo same"), "same\n");
    EXPECT_EQ(sh("cmp '" + root + "/sparse' '" + got + "/sparse' && echo same"), "same\n");
    // The three names are one file again, inside the destination.
    EXPECT_EQ(sh("find '" + got + "' -samefile '" + got + "/sub/data' | wc -l"), "3\n");
}

// A save set's stream holds an end header before each record a later step of
// its save added: reading goes on past every end header but the stream's
// last, and what follows the last that is no save file ends it as well; a
// stream whose save files stop with no end header stopped early. Each read is
// the first of a thread of its own, as each stream's is.
TEST_F(RecoverSavedTree, OnlyTheStreamsLastEndHeaderEndsIt)
{
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/b").c_str(), 0750), 0);
    put(root + "/a/one", "one");
    put(root + "/b/two", "two");
    ASSERT_EQ(save(root + "/a", t.path + "/s1"), 3) << said;
    ASSERT_EQ(save(root + "/b", t.path + "/s2"), 3) << said;
    const std::string first = slurp(t.path + "/s1");
    const std::string junk("\0\0\0\7tail", 8);
    struct Row {
        const char *name;
        std::string bytes;
        int whole;
        const char *one, *two;
    } const rows[] = {
        {"two saves, one stream", first + slurp(t.path + "/s2"), 1, "one", "two"},
        {"no save file after the end", first + junk, 1, "one", "<absent>"},
        {"no end header", first.substr(0, first.size() - 4) + junk, 0, "one", "<absent>"},
        {"nothing that decodes", junk, 0, "<absent>", "<absent>"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        put(stream, row.bytes);
        const std::string dest = t.path + "/dest" + std::to_string(n++);
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        std::string want = root + "/";
        std::vector<char *> list{want.data(), nullptr};
        int whole = -1;
        std::thread([&] { whole = read_into(dest, list.data()); }).join();
        freeentries(&recover_state_get()->browse_root);
        EXPECT_EQ(whole, row.whole) << said;
        EXPECT_EQ(retrieval_get()->failed_files, 0u) << said;
        EXPECT_EQ(slurp(dest + "/tree/a/one"), row.one);
        EXPECT_EQ(slurp(dest + "/tree/b/two"), row.two);
    }
}

// A directory's record gives it nothing while streams are still read: every
// directory the run made stays its own, 0700, without its ACLs and attributes,
// so that a later stream's files go in as the first one's did and inherit
// nothing; the end gives each its saved owner, mode, ACLs, attributes and times.
TEST_F(RecoverSavedTree, ADirectoryTakesItsAttributesOnlyOnceEveryStreamIsRead)
{
    ASSERT_EQ(sh("cd '" + root + "' && mkdir -p closed/inner && echo a > closed/a && " +
                 "echo g > closed/inner/g && setfacl -m u:1234:rwx closed && " +
                 "setfacl -d -m u:4321:rwx,o::- closed && setfattr -n user.dir -v on closed && " +
                 "chown 4321:8765 closed/inner && chmod 0500 closed/inner && " +
                 "touch -d '2002-03-04 05:06:07' closed/inner && chown 1234:5678 closed && " +
                 "chmod 0555 closed && touch -d '2001-02-03 04:05:06' closed && echo ok"),
              "ok\n");
    ASSERT_EQ(save(root), 3) << said;
    const std::string dest = t.path + "/dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    std::string want = root + "/";
    std::vector<char *> list{want.data(), nullptr};
    EXPECT_EQ(read_into(dest, list.data(), false), 1) << said;
    EXPECT_EQ(retrieval_get()->failed_files, 0u) << said;
    const std::string got = dest + "/tree";
    // Owner, mode, time, ACLs and attributes of every entry below dir.
    auto attrs = [&](const std::string &dir) {
        return sh("cd '" + dir + "' && find . -mindepth 1 -printf '%p %m %U:%G %TY\\n' | sort && " +
                  "getfacl -R -p -s . 2>/dev/null; getfattr -R -d -m - . 2>/dev/null");
    };
    EXPECT_EQ(sh("cd '" + got + "' && stat -c '%n %a %u' closed closed/inner"),
              "closed 700 " + std::to_string(geteuid()) + "\nclosed/inner 700 " +
                  std::to_string(geteuid()) + "\n");
    EXPECT_EQ(sh("getfattr -d -m - '" + got + "/closed' 2>/dev/null"), "");
    // The names are the stream's, relative to where it was read.
    ASSERT_EQ(chdir(dest.c_str()), 0);
    apply_deferred_dir_times();
    ASSERT_EQ(chdir(was), 0);
    EXPECT_EQ(attrs(got), attrs(root));
    EXPECT_NE(attrs(got).find("user:1234:rwx"), std::string::npos) << attrs(got);
    EXPECT_EQ(retrieval_get()->failed_files, 0u);
    // A run killed before its end (a child that never gets there) leaves its
    // directories as it made them; the next run over them gives them their own.
    const std::string again = t.path + "/again";
    ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(read_into(again, list.data(), false) == 1 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sh("cd '" + again + "/tree' && stat -c '%n %a %u' closed closed/inner"),
              "closed 700 " + std::to_string(geteuid()) + "\nclosed/inner 700 " +
                  std::to_string(geteuid()) + "\n");
    EXPECT_EQ(read_into(again, list.data()), 1) << said;
    EXPECT_EQ(attrs(again + "/tree"), attrs(root)) << said;
}

TEST_F(RecoverSavedTree, MarkedHardLinksAreMadeFromTheFileWrittenFirst)
{
    mkdir((root + "/sub").c_str(), 0755);
    put(root + "/sub/data", noise(20000, 9));
    put(root + "/other", "not asked for");
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/hard1").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/sub/hard2").c_str()), 0);
    ASSERT_EQ(save(root), 3) << said;
    // The browse tree of the saved names, the three names of the file marked: the
    // one the walker wrote the data under asked for, the others chained to it.
    recover_state *rs = recover_state_get();
    browse_entry *r = indexbr_new_entry();
    r->e_name = strdup("/");
    r->e_type = ET_DIR;
    rs->browse_root = r;
    browse_entry *dir = r;
    for (const std::string &part : {t.path.substr(1), std::string("tree")}) {
        size_t at = 0;
        for (size_t slash; at <= part.size(); at = slash + 1) {
            slash = part.find('/', at);
            if (slash == std::string::npos)
                slash = part.size();
            browse_entry *d = indexbr_new_entry();
            d->e_name = strdup(part.substr(at, slash - at).c_str());
            d->e_type = ET_DIR;
            d->e_savetime = 1;
            dirsortadd(dir, d);
            dir = d;
        }
    }
    browse_entry *tree_dir = dir;
    browse_entry *sub = indexbr_new_entry();
    sub->e_name = strdup("sub");
    sub->e_type = ET_DIR;
    sub->e_savetime = 1;
    dirsortadd(tree_dir, sub);
    auto file = [&](browse_entry *parent, const char *name) {
        browse_entry *f = indexbr_new_entry();
        f->e_name = strdup(name);
        f->e_type = ET_REGULAR;
        f->e_savetime = 1;
        f->e_size = 20000;
        f->e_flags = E_MARKED;
        dirsortadd(parent, f);
        return f;
    };
    browse_entry *data = file(sub, "data");
    browse_entry *hard1 = file(tree_dir, "hard1");
    browse_entry *hard2 = file(sub, "hard2");
    // The walker wrote the data under the name it met first; the others are links.
    const std::string names = sh("cd '" + root + "' && find . -samefile sub/data | sort");
    browse_entry *first = names.find("./hard1") == 0 ? hard1 : data;
    first->e_flags |= E_INRLIST;
    first->e_rlinks = first == data ? hard1 : data;
    first->e_rlinks->e_rlinks = hard2;
    free(rs->common_path);
    rs->common_path = strdup((t.path + "/").c_str());
    set_ss_path_list(nullptr);
    retrieval_state *st = retrieval_get();
    st->total_files = st->remaining_files = 3;
    get_asm_t_varp()->Mode = 'r';
    const std::string dest = t.path + "/dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dest.c_str()), 0);
    FILE *fp = std::fopen(stream.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    XDR x;
    xdrstdio_create(&x, fp, XDR_DECODE);
    int whole = 0;
    said = testutil::capture_stderr(t.path + "/rerr",
                                    [&] { whole = readsavestream(&x, nullptr, 0); });
    XDR_DESTROY(&x);
    std::fclose(fp);
    ASSERT_EQ(chdir(was), 0);
    EXPECT_EQ(whole, 1) << said;
    EXPECT_EQ(st->recovered_files, 3u) << said;
    EXPECT_EQ(st->failed_files, 0u) << said;
    EXPECT_EQ(said.find("Error recovering hardlink file"), std::string::npos) << said;
    const std::string got = dest + "/tree";
    EXPECT_EQ(sh("cmp '" + root + "/sub/data' '" + got + "/sub/data' && echo same"), "same\n");
    // One file under three names, all inside the destination; the unasked file stays out.
    EXPECT_EQ(sh("find '" + got + "' -samefile '" + got + "/sub/data' | wc -l"), "3\n");
    EXPECT_EQ(sh("find '" + root + "' -samefile '" + got + "/sub/data' | wc -l"), "0\n");
    EXPECT_NE(access((got + "/other").c_str(), F_OK), 0);
    EXPECT_FALSE(hard2->e_flags & E_MARKED);

    // A link record asked for alone: its target is placed inside the destination
    // too, so the name never becomes a link to the saved file itself.
    const std::string dest2 = t.path + "/dest2";
    ASSERT_EQ(mkdir(dest2.c_str(), 0755), 0);
    browse_entry *link_entry = first == hard1 ? hard2 : hard1;
    for (browse_entry *e : {data, hard1, hard2}) {
        e->e_flags = 0;
        e->e_rlinks = nullptr;
    }
    link_entry->e_flags = E_MARKED | E_INRLIST;
    st->total_files = st->remaining_files = 1;
    st->recovered_files = st->failed_files = 0;
    ASSERT_EQ(chdir(dest2.c_str()), 0);
    fp = std::fopen(stream.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    xdrstdio_create(&x, fp, XDR_DECODE);
    said = testutil::capture_stderr(t.path + "/rerr",
                                    [&] { whole = readsavestream(&x, nullptr, 0); });
    XDR_DESTROY(&x);
    std::fclose(fp);
    ASSERT_EQ(chdir(was), 0);
    EXPECT_EQ(road_count(root, dest2), "0\n") << said;
}

TEST_F(RecoverSavedTree, NamesOutsideTheDestinationAreRefused)
{
    put(root + "/ff", "x");
    ASSERT_EQ(save(root), 3) << said;
    // The saved name rewritten to climb out of the destination, at the same length
    // so that the stream stays well formed.
    std::string bytes = slurp(stream);
    const std::string from = root + "/ff";
    const std::string to = t.path + "/../../f";
    ASSERT_EQ(from.size(), to.size());
    size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, from.size(), to);
    put(stream, bytes);
    std::string dest = t.path + "/dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    std::string want = t.path + "/";
    std::vector<char *> list{want.data(), nullptr};
    read_into(dest, list.data());
    EXPECT_EQ(retrieval_get()->failed_files, 1u) << said;
    EXPECT_NE(access((dest + "/../../f").c_str(), F_OK), 0);
    EXPECT_EQ(sh("find '" + dest + "' -type f | wc -l"), "0\n");
}

}  // namespace

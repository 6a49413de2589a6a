// The SBT entry points: the frame and the error record on a context made
// here, and the library as the database loads it, driven by the SBT caller
// stand-in (outside any server, then against the stand-in server in a
// private network where it owns port 111).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <map>
#include <utility>
#include <set>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "oracle/qxora_parms.h"
#include "oracle/qxora_sbt.h"
#include "messages/attrlist.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_info.h"
#include "oracle/qxora_meta.h"
#include "oracle/qxora_pc_object.h"
#include "oracle/qxora_pc_sess.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/core/qjsyspaths.h"
#include <climits>
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/rlist.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

const char Uninitialised[] =
    "qxora_sbt_check_inititalized: The function sbtinit() or sbtinit2() has not been called or has failed. Refer to "
    "the debug messages for further details.";

// A context as sbtinit2 leaves it, without the client library's start.
class SbtContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&ctx_, 0, sizeof ctx_);
        ctx_.parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(ctx_.parms, nullptr);
        ctx_.initialized = 1;
    }
    void TearDown() override { qxora_sbt_free_globals(&ctx_); }
    std::string error_text(uint64_t *code = nullptr)
    {
        uint64_t c = 0;
        char *native = nullptr, *utf8 = nullptr;
        if (sbterror(&ctx_, 0, &c, &native, &utf8) != 0)
            return "<no error>";
        if (code)
            *code = c;
        return native;
    }
    qxora_globals_t ctx_;
};

TEST_F(SbtContext, LongTextsBreakIntoLinesOf79)
{
    char text[1024];
    memset(text, 'a', 200);
    text[200] = '\0';
    qxora_sbt_format_msg(text);
    EXPECT_EQ(std::string(text), std::string(79, 'a') + "\n" + std::string(79, 'a') + "\n" +
                                     std::string(42, 'a') + "\n");
    strcpy(text, "short\ntext");
    qxora_sbt_format_msg(text);
    EXPECT_STREQ(text, "short\ntext");
}

TEST_F(SbtContext, AnErrorWithoutMessageIsTheLostMessageUnder7501)
{
    ctx_.error_text_utf8[0] = '\0';
    tqv_error_t err = tqv_error_create("somewhere", 100, 1);
    qxora_sbt_error(&ctx_, err, SBT_ERROR_NOT_FOUND);
    tqv_error_destroy(err);
    EXPECT_EQ(ctx_.error_code, SBT_ERROR_FAILED);
    EXPECT_STREQ(
        ctx_.error_text,
        "The Krix error message has been lost. Set QVR_DEBUG_LEVEL to a value greater than "
        "0 and run Krix.");
    EXPECT_STREQ(ctx_.error_text_utf8, "");
}

TEST_F(SbtContext, AnErrorKeepsItsCodeAndEndsWithAreaCodeAndErrno)
{
    tqv_error_t err = tqv_error_raise("fn", 122, 13, 34342, "No value");
    err->saved_errno = 2;
    qxora_sbt_error(&ctx_, err, SBT_ERROR_EXISTS);
    tqv_error_destroy(err);
    uint64_t code = 0;
    EXPECT_EQ(error_text(&code), "No value (122:13:2)");
    EXPECT_EQ(code, SBT_ERROR_EXISTS);
    EXPECT_STREQ(ctx_.error_text_utf8, "No value (122:13:2)");
}

// A trace line is the channel's stamp (process and local time) and the
// text; one above the trace level is left out.
time_t trace_clock()
{
    return 1700000000;
}

TEST_F(SbtContext, TraceLinesCarryTheStampAndStopAtTheTraceLevel)
{
    const std::string file = testutil::make_temp_dir("qxtrace") + "/trace.txt";
    ctx_.trace_file_logger = tqv_logger_create(file.c_str(), 32, 1);
    ASSERT_NE(ctx_.trace_file_logger, nullptr);
    testutil::set_clock(trace_clock);
    qxora_sbt_trace(&ctx_, 1, "piece %s, %d blocks", "p1", 7);
    qxora_sbt_trace(&ctx_, 2, "arguments %s", "hidden");
    testutil::set_clock(nullptr);
    const time_t at = trace_clock();
    struct tm local;
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    char when[128];
    strftime(when, sizeof when, "%x %X", &local);
    EXPECT_EQ(testutil::read_file(file),
              "SBT-" + std::to_string(getpid()) + " " + when + " piece p1, 7 blocks\n");
}

// From level 10 an error's record in the debug log, which goes to the
// diagnostic destination, carries the dump of the context.
TEST_F(SbtContext, TheDebugLogDumpsTheContextFromLevel10)
{
    for (const auto &[level, dump] : {std::pair{9, false}, {10, true}}) {
        SCOPED_TRACE(level);
        qxora_globals_t c;
        memset(&c, 0, sizeof c);
        c.parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(c.parms, nullptr);
        c.initialized = 1;
        const std::string dir = testutil::make_temp_dir("qxdebug");
        const std::string options = "QVR_DEBUG_LEVEL=" + std::to_string(level) +
                                    ",QVR_DIAGNOSTIC_DEST=" + dir;
        EXPECT_EQ(qxora_parms_parse_options_string(c.parms, options.c_str()), nullptr);
        EXPECT_EQ(qxora_create_debug_logger(&c), nullptr);
        ASSERT_NE(c.debug_file_name, nullptr);
        EXPECT_EQ(std::string(c.debug_file_name).rfind(dir + "/", 0), 0u) << c.debug_file_name;
        // The last catalogue answer, as the query leaves it.
        // Without a catalogue answer, then with the last one as the query
        // leaves it.
        qxora_sbt_dump_globals(&c, c.debug_file_logger, 0);
        const size_t before = testutil::read_file(c.debug_file_name).size();
        auto *answer = static_cast<qxora_sbt_item_t *>(calloc(5, sizeof(qxora_sbt_item_t)));
        auto *created = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
        *created = 1700000000;
        answer[0] = {QXORA_INFO_NAME, strdup("p1")};
        answer[1] = {QXORA_INFO_CREATED, created};
        answer[2] = {QXORA_INFO_NOT_FOUND, nullptr};
        answer[3] = {QXORA_INFO_LABEL, strdup("vol1")};
        answer[4] = {QXORA_INFO_END, nullptr};
        c.last_sbtinfo2_mem = answer;
        tqv_error_t err = tqv_error_raise("fn", 122, 13, 34342, "No value");
        qxora_sbt_error(&c, err, SBT_ERROR_FAILED);
        tqv_error_destroy(err);
        const std::string whole = testutil::read_file(c.debug_file_name);
        const std::string first = whole.substr(0, before), log = whole.substr(before);
        EXPECT_NE(log.find("fn: No value (122:13:"), std::string::npos) << log;
        EXPECT_EQ(log.find("initialized: 1") != std::string::npos, dump) << log;
        const size_t open = first.find("<last_sbtinfo2_mem>\n");
        ASSERT_EQ(open != std::string::npos, dump) << first;
        if (dump) {
            const size_t from = open + strlen("<last_sbtinfo2_mem>\n");
            const std::string next = first.substr(from, first.find('\n', from) - from);
            EXPECT_EQ(next.substr(next.size() - 5), "\tNULL") << next;
        }
        for (const char *line : {"type: 1\n", "value: p1\n", "type: 3\n", "value: 1700000000\n",
                                 "type: 8\n", "value: vol1\n", "<qxora_sess_t> (0x"})
            EXPECT_EQ(log.find(line) != std::string::npos, dump) << line << "\n" << log;
        size_t indexes = 0;
        for (size_t at = log.find("<tqv_index_t>"); at != std::string::npos;
             at = log.find("<tqv_index_t>", at + 1))
            ++indexes;
        EXPECT_EQ(indexes, dump ? 2u : 0u) << log;
        qxora_sbt_free_globals(&c);
    }
}

// The code it gives is the context's, 0; the texts are left alone.
TEST_F(SbtContext, SbterrorWithoutAnErrorFailsAndWritesNothing)
{
    char *native = reinterpret_cast<char *>(8), *utf8 = reinterpret_cast<char *>(16);
    uint64_t code = 5;
    EXPECT_EQ(sbterror(&ctx_, 0, &code, &native, &utf8), -1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(native, reinterpret_cast<char *>(8));
    EXPECT_EQ(utf8, reinterpret_cast<char *>(16));
}

TEST_F(SbtContext, CommandsAndWhatTheyLeave)
{
    const struct {
        const char *command;
        int rc;
        const char *text_part;
    } rows[] = {
        {"", 0, nullptr},
        {"TEST SBTCOMMAND STRING", 0, nullptr},
        {"QVR_ENV=(QVR_SERVER=alpha, QVR_GROUP=\"g1\")", 0, nullptr},
        {"QVR_ENV=(QVR_SERVER=beta", -1, "should be in format: QVR_ENV=(xxxxx)"},
        {"QVR_DEBUG_LEVEL=0", -1, "Unable to obtain the server parameter."},
        {"QVR_SERVER=s, QVR_DEBUG_LEVEL=0", -1, "Unable to obtain the job ID."},
        {"=x", -1, "sbtcommand: No parameter name is supplied in RMAN 'send' command."},
        {" =x, QVR_SERVER=s", -1, "No parameter name is supplied"},
        {"QVR_CONFIG_FILE=/nonexistent/file", -1, "Failed to open file '/nonexistent/file'."},
    };
    for (const auto &r : rows) {
        std::string command = r.command;
        EXPECT_EQ(sbtcommand(&ctx_, 0, command.data()), r.rc) << r.command;
        if (r.text_part)
            EXPECT_NE(error_text().find(r.text_part), std::string::npos) << error_text();
        else
            EXPECT_EQ(error_text(), "<no error>") << r.command;
    }
    char *server = nullptr, *group = nullptr;
    ASSERT_EQ(qxora_parms_get(ctx_.parms, "QVR_SERVER", &server), nullptr);
    ASSERT_EQ(qxora_parms_get(ctx_.parms, "QVR_GROUP", &group), nullptr);
    // The unbalanced command set nothing; one without parentheses is applied
    // before it fails while the debug log is not open yet.
    EXPECT_STREQ(server, "s");
    EXPECT_STREQ(group, "g1");
    free(server);
    free(group);
}

TEST_F(SbtContext, ACommandFileGivesItsFirstLine)
{
    const std::string dir = testutil::make_temp_dir("qxsbt");
    const std::string file = dir + "/send";
    FILE *f = fopen(file.c_str(), "w");
    fputs("QVR_ENV=(QVR_SERVER=fromfile)\nQVR_ENV=(QVR_SERVER=second)\n", f);
    fclose(f);
    std::string command = "CONFIG_FILE=" + file;
    EXPECT_EQ(sbtcommand(&ctx_, 0, command.data()), 0) << error_text();
    char *server = nullptr;
    ASSERT_EQ(qxora_parms_get(ctx_.parms, "QVR_SERVER", &server), nullptr);
    EXPECT_STREQ(server, "fromfile");
    free(server);
}

// The data path's refusals before any server is asked.
// A recall list grows at its end, one element per save set (its save time,
// one chunk over its size); a missing context, save set or list is refused
// and leaves the list as it was.
TEST_F(SbtContext, TheRecallListGrowsAtItsEndAndRefusesMissingArguments)
{
    ss_t first{}, second{};
    first.ss_time = 1700000100;
    first.ss_size = 4096;
    second.ss_time = 1700000200;
    second.ss_size = 65536;
    tqv_ssinfo_s a{}, b{}, no_set{};
    a.ss = &first;
    b.ss = &second;
    rlist_t *list = nullptr;
    ASSERT_EQ(qxora_sbt_add_to_remote_media_rlist(&ctx_, &a, &list), nullptr);
    ASSERT_EQ(qxora_sbt_add_to_remote_media_rlist(&ctx_, &b, &list), nullptr);
    const struct {
        qxora_globals_t *ctx;
        const tqv_ssinfo_s *ssinfo;
        rlist_t **list;
    } refused[] = {{nullptr, &a, &list},
                   {&ctx_, nullptr, &list},
                   {&ctx_, &no_set, &list},
                   {&ctx_, &a, nullptr}};
    for (const auto &r : refused) {
        tqv_error_t err = qxora_sbt_add_to_remote_media_rlist(r.ctx, r.ssinfo, r.list);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, 13);
        tqv_error_destroy(err);
    }
    std::string got;
    for (const rlist_t *l = list; l; l = l->next) {
        got += std::to_string(l->savetime);
        for (const rchnk_t *c = l->chunks; c; c = c->next)
            for (uint32_t i = 0; i < c->rc_list.rc_len; ++i)
                got += " " + std::to_string(c->rc_list.rc_val[i].low) + "-" +
                       std::to_string(c->rc_list.rc_val[i].high);
        got += "\n";
    }
    EXPECT_EQ(got, "1700000100 0-4096\n1700000200 0-65536\n");
    qxora_sbt_free_rlist(list);
}

TEST_F(SbtContext, PieceCallsWithoutAnOpenPieceOrWithBadArguments)
{
    char name[] = "piece1";
    unsigned char block[512] = {};
    uint64_t code = 0;
    EXPECT_EQ(sbtbackup(&ctx_, 0, name, nullptr, 65536, 0, 1, 1), -1);
    EXPECT_EQ(error_text(&code).find("Oracle pools are not supported (100:13:"), 0u);
    EXPECT_EQ(code, SBT_ERROR_FAILED);
    EXPECT_EQ(ctx_.sess, nullptr);
    for (int (*call)(void *, unsigned long, void *) : {sbtwrite2, sbtread2}) {
        code = 0;
        EXPECT_EQ(call(&ctx_, 0, block), -1);
        EXPECT_EQ(error_text(&code).find("The QXORA session has not been initialized. (100:3:"),
                  0u);
        EXPECT_EQ(code, SBT_ERROR_FAILED);
    }
    EXPECT_EQ(sbtclose2(&ctx_, 0), 0);
    EXPECT_EQ(error_text(), "<no error>");
    // Proxy calls that need a proxy session fail while the channel has none.
    EXPECT_EQ(sbtpcvalidate(&ctx_, 0), -1);
    EXPECT_EQ(error_text(&code).find("The QXORAPC session handle is NULL. (113:15:"), 0u);
    EXPECT_EQ(code, SBT_ERROR_FAILED);
    EXPECT_EQ(sbtpcend(&ctx_, 0), -1);
    EXPECT_EQ(error_text(&code).find("The QXORAPC session handle is NULL. (113:15:"), 0u);
    qxora_sbt_item_t *answer = nullptr;
    char *names[] = {name, nullptr};
    EXPECT_EQ(sbtinfo2(&ctx_, 0, names, nullptr), -1);
    EXPECT_NE(error_text().find("The backup info return pointer is NULL."), std::string::npos);
    EXPECT_EQ(sbtinfo2(&ctx_, 0, nullptr, &answer), -1);
    EXPECT_NE(error_text().find("The file name list is NULL."), std::string::npos);
    EXPECT_EQ(answer, nullptr);
}

// ---------------------------------------------------------------------------
// The shared object through the caller.

// One channel process running the steps; each step is quoted for the shell.
std::string caller(std::initializer_list<std::string> steps, std::string root = "",
                   const std::string &env = "")
{
    if (root.empty())
        root = testutil::make_temp_dir("sbtcaller");
    std::string command = "cd " + root + " && env KRIX_SYSROOT=" + root +
                          " ASAN_OPTIONS=detect_leaks=0 " + env +
                          " timeout 120 " SBTCALLER " " KRIXSBT_SO;
    for (const std::string &s : steps)
        command += " '" + s + "'";
    return testutil::run_output(command + " 2>/dev/null");
}

TEST(SbtLibrary, SbtinitHandsOutTheVectorTheContextSizeAndTheApiVersion)
{
    const std::string out = caller({"init:trace.log", "init", "old"});
    const std::string items = "  item type=2 pair=13,1\n"
                              "  item type=4 value=0x200\n";
    EXPECT_EQ(out.find("sbtinit rc=0 error=0,0\n" + items), 0u) << out;
    EXPECT_NE(out.find("  item type=6 entries=21\n  item type=7 value=0x8e8\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(
                  "  item type=9 value=null\n  item type=10 value=0x0\n  item type=1 value=null\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  item type=5 text=Krix Oracle v"), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "sbtopen rc=-1\nsbtread rc=-1\nsbtwrite rc=-1\nsbtclose rc=-1\nsbtremove rc=-1\nsbtinfo null\n"),
        std::string::npos)
        << out;
}

// The MySQL build describes itself as such, takes its parameters from the
// configuration file (plain pairs, or the MySQL block that krixsave's run
// writes) and names its debug file after its own identity. No client service
// runs here: one try for it is enough. The backup's temporary option file
// (the login) is gone once the channel has started.
TEST(SbtLibrary, TheMySqlBuildHasItsOwnIdentity)
{
    struct Form {
        const char *name, *head, *tail;
        bool cnf;  // with the backup's temporary option file
    } const forms[] = {{"plain", "", "", true}, {"block", "MYSQL {\n", "}\n", false}};
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        const std::string root = testutil::make_temp_dir("sbtmysql");
        const std::string diag = root + "/diag";
        ASSERT_EQ(mkdir(diag.c_str(), 0755), 0);
        const std::string cfg = root + "/meb.cfg", cnf = root + "/KRIX_1_2.cnf";
        FILE *f = fopen(cnf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("[client]\npassword=secret\n", f);
        fclose(f);
        f = fopen(cfg.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f,
                "%sQVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DEBUG_LEVEL = 3\n"
                "QVR_DIAGNOSTIC_DEST = %s\n%s%s%s%s",
                form.head, diag.c_str(), form.cnf ? "MYSQL_TMP_CNF = " : "",
                form.cnf ? cnf.c_str() : "", form.cnf ? "\n" : "", form.tail);
        fclose(f);
        const std::string out = testutil::run_output(
            "cd " + root + " && env KRIX_SYSROOT=" + root + " QVR_CONFIG_FILE=" + cfg +
            " QVRENV_EXECD_TRIES=1 ASAN_OPTIONS=detect_leaks=0 " SBTCALLER " " KRIXSBT_MYSQL_SO
            " init init2 end 2>/dev/null");
        EXPECT_NE(out.find("  item type=5 text=Krix MySQL v"), std::string::npos) << out;
        EXPECT_NE(out.find("sbtinit2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
        const std::string files = testutil::run_output("ls " + diag);
        EXPECT_EQ(files.rfind("libkrixmeb_", 0), 0u) << files;
        EXPECT_EQ(access(cnf.c_str(), F_OK) != 0, form.cnf);
        const std::string log = testutil::run_output("cat " + diag + "/libkrixmeb_*");
        EXPECT_EQ(log.find("MySQL tmp cnf file " + cnf + " is removed successfully.") !=
                      std::string::npos,
                  form.cnf)
            << log;
        EXPECT_EQ(log.find("is not removed"), std::string::npos) << log;
        testutil::remove_tree(root);
    }
}

TEST(SbtLibrary, AnUninitialisedContextRefusesEveryCallAndSbterrorSaysWhy)
{
    const std::string out = caller({"init", "error", "command:QVR_ENV=(A=1)", "end"});
    const size_t at = out.find("sbterror rc=0 code=7501\n  text: SBT-");
    ASSERT_NE(at, std::string::npos) << out;
    const size_t eol = out.find('\n', at + 26);
    EXPECT_EQ(out.substr(eol - strlen(Uninitialised), strlen(Uninitialised)), Uninitialised) << out;
    EXPECT_NE(out.find("sbtcommand rc=-1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtend rc=-1\n"), std::string::npos) << out;
    // Every entry point after the start, in process, with no context and
    // with one never started.
    char name[] = "p1";
    char *names[] = {name, nullptr};
    unsigned char block[512] = {};
    qxora_sbt_item_t *answer = nullptr;
    const std::function<int(void *)> calls[] = {
        [&](void *c) { return sbtcommand(c, 0, name); },
        [&](void *c) { return sbtinfo2(c, 0, names, &answer); },
        [&](void *c) { return sbtremove2(c, 0, names); },
        [&](void *c) { return sbtbackup(c, 0, name, nullptr, 512, 0, 1, 0); },
        [&](void *c) { return sbtrestore(c, 0, name, 512); },
        [&](void *c) { return sbtwrite2(c, 0, block); },
        [&](void *c) { return sbtread2(c, 0, block); },
        [&](void *c) { return sbtclose2(c, 0); },
        [&](void *c) { return sbtpcquerybackup(c, 0, name); },
        [&](void *c) { return sbtpcbackup(c, 0, nullptr, name, name, nullptr, 0, 0, 512, 0); },
        [&](void *c) { return sbtpcqueryrestore(c, 0, name, name); },
        [&](void *c) { return sbtpcrestore(c, 0, nullptr, name, name, 0); },
        [&](void *c) { return sbtpcstart(c, 0, 1, 512); },
        [&](void *c) { return sbtpcstatus(c, 0, 1, nullptr, nullptr); },
        [&](void *c) { return sbtpccancel(c, 0, 1); },
        [&](void *c) { return sbtpccommit(c, 0, 1); },
        [&](void *c) { return sbtpcvalidate(c, 0); },
        [&](void *c) { return sbtpcend(c, 0); },
        [&](void *c) { return sbtend(c, 0); },
    };
    qxora_globals_t never{};
    for (void *c : {static_cast<void *>(nullptr), static_cast<void *>(&never)})
        for (size_t i = 0; i < std::size(calls); ++i)
            EXPECT_EQ(calls[i](c), -1) << "call " << i << (c ? ", never started" : ", none");
}

// ---------------------------------------------------------------------------
// Against the stand-in server, whose exec daemon answers the client
// library's start at once.

class SbtServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SbtServerPrivate only";
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    }
    void TearDown() override { server_.stop(); }
    qvrsimd_test::Proc server_;
};

TEST_F(SbtServer, DISABLED_Sbtinit2StartsTheChannelOnceAndSbtendReleasesIt)
{
    const std::string out = caller({"init", "init2:QVR_SERVER=localhost,QVR_CLIENT=localhost",
                                    "error", "init2", "command:x", "end"});
    EXPECT_NE(out.find("sbtinit2 rc=0\nsbterror rc=-1 code=0\n"), std::string::npos) << out;
    // The second start fails and releases the context: the next call is refused.
    const size_t second = out.find("sbtinit2 rc=-1\n");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find(Uninitialised, second), std::string::npos) << out;
    EXPECT_NE(out.find("sbtcommand rc=-1\n", second), std::string::npos) << out;
}

TEST_F(SbtServer, DISABLED_AnUnparsableSbtParmsFailsSbtinit2)
{
    const std::string out = caller({"init", "init2:QVR_SERVER=localhost,QVR_CLIENT=", "error"});
    EXPECT_NE(out.find("sbtinit2 rc=-1\n"), std::string::npos) << out;
    const size_t at = out.find("sbterror rc=0 code=7501\n  text: SBT-");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(Uninitialised, at), std::string::npos) << out;
}

TEST_F(SbtServer, DISABLED_AnUnbalancedSendIsAClearErrorAndTheChannelGoesOn)
{
    const std::string out = caller({"init", "init2:QVR_SERVER=localhost,QVR_CLIENT=localhost",
                                    "command:QVR_ENV=(QVR_CLIENT=c",
                                    "command:QVR_ENV=(QVR_CLIENT=c)", "backup:p1", "end"},
                                   "", "SBTCALLER_POOL=1");
    EXPECT_NE(
        out.find(
            "sbtcommand rc=-1\n  error rc=0 code=7501\n  text: sbtcommand: 'QVR_ENV=(QVR_CLIENT=c' should "
            "be in format: QVR_ENV=(xxxxx)"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtcommand rc=0\nsbtbackup rc=-1\n  error rc=0 code=7501\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtend rc=0\n"), std::string::npos) << out;
}

// Trace level 1 shows entry and leaving lines but no arguments; no log of
// the channel shows a pass phrase or a password, from SBT_PARMS or from a
// send command, and none of its files may be changed by others.
TEST_F(SbtServer, DISABLED_TraceLinesByLevelAndNoPhraseInAnyLog)
{
    const std::string root = testutil::make_temp_dir("sbtlogs");
    const std::string diag = root + "/diag";
    ASSERT_EQ(mkdir(diag.c_str(), 0755), 0);
    const std::string passwords = "QVR_DFA_SI_ZV_PASSWORD=pw-Known-1,"
                                  "QVR_DFA_SI_ZV_VDISK_PASSWORD=pw-Known-2,"
                                  "ZVLINK_PASSWORD_SECONDARY=pw-Known-3";
    const std::string out =
        caller({"init:" + root + "/trace.txt",
                "init2:QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DEBUG_LEVEL=9,"
                "QVR_DIAGNOSTIC_DEST=" +
                    diag + ",QVR_ENCRYPTION_PHRASES=sesame," + passwords,
                "command:QVR_ENV=(QVR_ENCRYPTION_PHRASES=opensesame, " + passwords + ")",
                "backup:p1", "end"},
               root, "SBTCALLER_TRACE_LEVEL=1 SBTCALLER_POOL=1");
    EXPECT_EQ(out.find("pw-Known"), std::string::npos) << out;
    EXPECT_EQ(testutil::files_holding(root, "pw-Known"), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_others_may_write(root), std::vector<std::string>{});
    EXPECT_NE(out.find("sbtinit2 rc=0\nsbtcommand rc=0\nsbtbackup rc=-1\n"), std::string::npos)
        << out;
    const std::string trace = testutil::read_file(root + "/trace.txt");
    EXPECT_NE(trace.find("Entering sbtbackup()"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Leaving sbtbackup (-1)"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("file name = p1"), std::string::npos) << trace;
    const std::string debug_files = testutil::run_output("ls " + diag);
    EXPECT_FALSE(debug_files.empty());
    EXPECT_NE(testutil::run_output("cat " + diag + "/*").find("SBT_PARMS is set to"),
              std::string::npos);
    EXPECT_EQ(testutil::run_output("grep -rl sesame " + root), "");
}

// A secret split at its comma leaves a fragment that is no option of its
// own: the refusal that names it shows the mask, in the message log, the
// debug log and the error RMAN reads alike.
TEST_F(SbtServer, DISABLED_TheRestOfASecretSplitAtACommaIsNeverShown)
{
    const char *const no_sign = "The option string does not contain an '=' sign: %s";
    const struct {
        bool send;         // in a send command, else in SBT_PARMS
        const char *tail;  // the options after the channel's own
        const char *halves[2];
        const char *form;  // the refusal's message
    } rows[] = {
        {false,
         "QVR_DFA_SI_ZV_PASSWORD=FirstHalf1,SecondHalf2",
         {"FirstHalf1", "SecondHalf2"},
         no_sign},
        {false,
         "QVR_ENCRYPTION_PHRASES=(FirstHalf3,SecondHalf4)",
         {"FirstHalf3", "SecondHalf4"},
         no_sign},
        {false,
         "ZVLINK_PASSWORD=FirstHalf5,=SecondHalf6",
         {"FirstHalf5", "SecondHalf6"},
         "The options string should be in NAME=VALUE form: %s"},
        {false,
         "USER_PSWD=FirstHalf7,SecondHalf8=",
         {"FirstHalf7", "SecondHalf8"},
         "No value was specified for '%s=' in the string '%s'"},
        {true,
         "QVR_DFA_SI_ZV_PASSWORD=FirstHalf9,SecondHalf10",
         {"FirstHalf9", "SecondHalf10"},
         no_sign},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tail);
        const std::string root = testutil::make_temp_dir("sbtsplit");
        const std::string diag = root + "/diag";
        ASSERT_EQ(mkdir(diag.c_str(), 0755), 0);
        ASSERT_EQ(testutil::run_output("mkdir -p " + root + "/qvr/apps/logs && echo made"),
                  "made\n");
        const std::string channel =
            "init2:QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DEBUG_LEVEL=9,"
            "QVR_DIAGNOSTIC_DEST=" +
            diag;
        const std::string out =
            row.send
                ? caller({"init", channel,
                          "command:QVR_ENV=(QVR_CLIENT=localhost, " + std::string(row.tail) + ")",
                          "error"},
                         root)
                : caller({"init", channel + "," + row.tail, "error"}, root);
        for (const char *half : row.halves) {
            EXPECT_EQ(out.find(half), std::string::npos) << out;
            EXPECT_EQ(testutil::files_holding(root, half), std::vector<std::string>{});
        }
        // The refusal itself is in the message log, the mask in the fragment's place.
        const std::string log = testutil::read_file(root +
                                                    "/qvr/apps/logs/krix_oracle.messages.raw");
        const size_t at = log.find(row.form);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find("******", at), std::string::npos) << log;
    }
}

// A send naming the server and a job asks the job daemon for the job's
// override parameters; a job without them is a failure, not an empty set.
TEST_F(SbtServer, DISABLED_ASendForAJobWithoutOverrideParametersFails)
{
    const std::string out = caller({"init", "init2:QVR_SERVER=localhost,QVR_CLIENT=localhost",
                                    "command:QVR_SERVER=localhost,QVR_RMAN_JOBID=424242"});
    EXPECT_NE(
        out.find(
            "sbtcommand rc=-1\n  error rc=0 code=7501\n  text: sbtcommand: Unable to obtain the RMAN "
            "parameters from the Corvane server."),
        std::string::npos)
        << out;
}

// The stand-in's state files: each record as its 32-bit big-endian length
// and its XDR bytes.
std::vector<std::string> frames(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= text.size();) {
        uint32_t n = 0;
        memcpy(&n, text.data() + at, 4);
        n = __builtin_bswap32(n);
        out.push_back(text.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

std::string frame(const std::string &bytes)
{
    const uint32_t n = __builtin_bswap32(static_cast<uint32_t>(bytes.size()));
    return std::string(reinterpret_cast<const char *>(&n), 4) + bytes;
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::string buf(1 << 16, '\0');
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

// Pieces through the whole road: backup through the storage node, the save
// set named after the piece, restore to the end of the piece with the same
// bytes, and the errors of the data path.
class SbtPieces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SbtServerPrivate only";
        root_ = testutil::make_temp_dir("sbtpieces");
        // The library's built-in application key.
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        // The client has an index (empty), as a client the server knows does.
        ASSERT_EQ(mkdir(server_.path("indexd").c_str(), 0755), 0);
        ASSERT_TRUE(server_.write_file("indexd/6c6f63616c686f7374.idx", ""));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
        // The report daemon in the module's program directory, its FIFOs in
        // the temporary directory.
        for (const char *d : {"/usr", "/usr/sbin", "/tmp"})
            ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
        ASSERT_EQ(symlink(SBTREPORTD, (root_ + "/usr/sbin/krixsbtreportd").c_str()), 0);
    }
    // Runs the MySQL build's channel with a MySQL configuration file.
    std::string mysql_channel(const std::string &steps)
    {
        const std::string cfg = root_ + "/meb.cfg";
        FILE *f = fopen(cfg.c_str(), "w");
        if (!f)
            return "no configuration file";
        fprintf(f, "QVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DIRECT_ACCESS = No\n"
                   "QVR_DATA_VOLUME_POOL = Default\nQVR_BACKUP_LEVEL = incr\n"
                   "MYSQL_BACKUP_SCOPE = whole\nMYSQL_PORT = 3306\nMYSQL_DATABASES = db1\n"
                   "MYSQL_START_LSN = 7340032\n");
        fclose(f);
        return testutil::run_output("cd " + root_ + " && env KRIX_SYSROOT=" + root_ +
                                    " QVR_CONFIG_FILE=" + cfg +
                                    " ASAN_OPTIONS=detect_leaks=0 timeout 120 " SBTCALLER
                                    " " KRIXSBT_MYSQL_SO " init init2 " +
                                    steps + " 2>/dev/null");
    }
    // What the report daemons recorded since the last call, in order of
    // their channels.
    std::string take_reports()
    {
        std::string all;
        const std::string list = testutil::run_output("ls " + root_ + "/tmp");
        std::istringstream names(list);
        for (std::string name; std::getline(names, name);) {
            if (name.size() < 7 || name.compare(name.size() - 7, 7, ".record") != 0)
                continue;
            all += testutil::read_file(root_ + "/tmp/" + name);
            unlink((root_ + "/tmp/" + name).c_str());
        }
        return all;
    }
    void TearDown() override
    {
        server_.stop();
        if (!root_.empty())
            testutil::remove_tree(root_);
    }
    std::string channel(std::initializer_list<std::string> steps, const std::string &env = "")
    {
        std::vector<std::string> all = {"init", "init2:" + parms_};
        all.insert(all.end(), steps.begin(), steps.end());
        std::string command = "cd " + root_ + " && env KRIX_SYSROOT=" + root_ +
                              " ASAN_OPTIONS=detect_leaks=0 " + env +
                              " timeout 120 " SBTCALLER " " KRIXSBT_SO;
        for (const std::string &s : all)
            command += " '" + s + "'";
        return testutil::run_output(command + " 2>/dev/null");
    }
    std::string sha256(const std::string &path)
    {
        const std::string out = testutil::run_output("sha256sum '" + path + "'");
        return out.substr(0, out.find(' '));
    }
    // n blocks of pseudo-random bytes.
    std::string data_file(const std::string &name, size_t bytes, unsigned seed)
    {
        std::string data(bytes, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (char &c : data) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        const std::string path = root_ + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        fclose(f);
        return path;
    }
    // Gives the save set and index entry of piece `to` the save time of
    // piece `from` plus offset (0: as two channels saving in the same second
    // leave them).
    void share_save_time(const std::string &from, const std::string &to, int64_t offset = 0)
    {
        server_.stop();
        const char *index_file = "indexd/6c6f63616c686f7374.idx";
        std::vector<std::string> entries = frames(server_.read_file(index_file));
        std::vector<idxrec6> recs(entries.size());
        int64_t time = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            XDR x{};
            __qjmo_xdrmem_create(&x, entries[i].data(), static_cast<int>(entries[i].size()),
                                 XDR_DECODE);
            ASSERT_TRUE(xdr_idxrec6(&x, &recs[i]));
            if (recs[i].sr_filename && from == recs[i].sr_filename)
                time = recs[i].sr_savetime;
        }
        ASSERT_GT(time, 0);
        time += offset;
        std::string index_text, ss_text;
        int64_t old = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (recs[i].sr_filename && to == recs[i].sr_filename) {
                old = recs[i].sr_savetime;
                recs[i].sr_savetime = time;
                entries[i] = encode(xdr_idxrec6, &recs[i]);
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &recs[i]);
            index_text += frame(entries[i]);
        }
        ASSERT_GT(old, 0);
        for (std::string &bytes : frames(server_.read_file("mmdbd/ss.db"))) {
            ss_t ss{};
            XDR x{};
            __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
            ASSERT_TRUE(xdr_ss_t(&x, &ss));
            if (ss.ss_name && "RMAN:" + to == ss.ss_name) {
                ss.ss_time = time;
                bytes = encode(xdr_ss_t, &ss);
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
            ss_text += frame(bytes);
        }
        ASSERT_TRUE(server_.write_file(index_file, index_text));
        ASSERT_TRUE(server_.write_file("mmdbd/ss.db", ss_text));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    }
    // The server takes media-database operations (removals) through its
    // "QVR" resource, made here by a channel of this process; each one is
    // carried out as the rapsvc rule "mmop 1 <outcome>" says.
    void allow_removals(const std::string &outcome = "purge")
    {
        ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 " + outcome + "\n"));
        create_resources(
            {attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr)});
    }
    // Creates each resource (freed) at the server, through a channel of
    // this process authenticated as the library authenticates.
    void create_resources(std::initializer_list<attr *> resources)
    {
        qxora_sbt_init_error_t e{};
        qxora_sbt_item_t *out = nullptr;
        ASSERT_EQ(sbtinit(&e, nullptr, &out), 0);
        alignas(8) static unsigned char context[QXORA_CONTEXT_SIZE];
        memset(context, 0, sizeof context);
        int64_t level = 0;
        uint64_t api = QXORA_SBT_API_VERSION;
        std::string parms = parms_;
        qxora_sbt_item_t in[] = {{1, &level}, {2, &api}, {6, parms.data()}, {9999, nullptr}};
        ASSERT_EQ(sbtinit2(context, 0, in, &out), 0);
        auto *ctx = reinterpret_cast<qxora_globals_t *>(context);
        tqv_error_t err = qxora_sbt_auth(ctx);
        EXPECT_EQ(err, nullptr);
        tqv_error_destroy(err);
        resdb *db = nullptr;
        ASSERT_EQ(qvr_resdb_net("localhost", &db), nullptr);
        for (attr *attrs : resources) {
            resource res{};
            res.attrs = attrs;
            EXPECT_EQ(db->ops->create(db, &res), nullptr);
            attrlist_free(res.attrs);
        }
        EXPECT_EQ(db->ops->close(db), nullptr);
        sbtend(context, 0);
    }
    // The stand-in's storage node records no copies: puts the save set of
    // each piece on its volumes (one copy, a fragment per volume) with a
    // day's retention, as a server's media database holds it, the server
    // stopped meanwhile.
    void place_on_volumes(const std::map<std::string, std::vector<std::string>> &pieces,
                          const std::string &family = "disk")
    {
        server_.stop();
        std::map<std::string, qjui_t> volumes;
        std::string ss_text, vol_text = server_.read_file("mmdbd/vol.db");
        for (std::string &bytes : frames(server_.read_file("mmdbd/ss.db"))) {
            ss_t ss{};
            XDR x{};
            __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
            ASSERT_TRUE(xdr_ss_t(&x, &ss));
            const std::string name = ss.ss_name ? ss.ss_name : "";
            const auto it = pieces.find(name.substr(name.find(':') + 1));
            if (it != pieces.end() && !ss.ss_clones.ss_clones_len) {
                std::vector<ssfrag_t> frags;
                for (const std::string &v : it->second) {
                    if (!volumes.count(v)) {
                        qjui_create(&volumes[v], 6, 9000 + static_cast<uint32_t>(volumes.size()));
                        vol_t vol{};
                        vol.v_volid = volumes[v];
                        vol.v_name = const_cast<char *>(v.c_str());
                        vol.v_family = const_cast<char *>(family.c_str());
                        vol_text += frame(encode(xdr_vol_t, &vol));
                    }
                    ssfrag_t f{};
                    f.sf_volid = volumes[v];
                    frags.push_back(f);
                }
                // Kept a day, browsable an hour, both counted from the save.
                ss.ss_basetime = ss.ss_time;
                ss.ss_retent = 86400;
                ss.ss_browse = 3600;
                ssclone_t clone{};
                clone.ssc_cloneid = ss.ss_time + 1;
                clone.ssc_flag = SSCF_FINISHED;
                clone.ssc_frag.ssc_frag_len = static_cast<uint32_t>(frags.size());
                clone.ssc_frag.ssc_frag_val = frags.data();
                ssclone_t *saved = ss.ss_clones.ss_clones_val;
                ss.ss_clones.ss_clones_len = 1;
                ss.ss_clones.ss_clones_val = &clone;
                bytes = encode(xdr_ss_t, &ss);
                ss.ss_clones.ss_clones_len = 0;
                ss.ss_clones.ss_clones_val = saved;
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
            ss_text += frame(bytes);
        }
        ASSERT_TRUE(server_.write_file("mmdbd/ss.db", ss_text));
        ASSERT_TRUE(server_.write_file("mmdbd/vol.db", vol_text));
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
    }
    qvrsimd_test::Proc server_;
    std::string root_;
    std::string parms_ =
        "QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DIRECT_ACCESS=No,QVR_DATA_VOLUME_POOL=Default";
};

TEST_F(SbtPieces, DISABLED_APieceRestoresByteForByteAndEndsWith7504)
{
    const size_t block = 1 << 20;
    const std::string in = data_file("p1.in", 16 * block, 1);
    const std::string env = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block);
    std::string out = channel({"backup:p1", "writefile:" + in, "close", "end"}, env);
    ASSERT_NE(out.find("sbtbackup rc=0\nsbtwrite2 blocks=16 rc=0\nsbtclose2 rc=0\nsbtend rc=0\n"),
              std::string::npos)
        << out;
    // One save set named after the piece, committed, with the piece's index entry.
    const std::string jobs = server_.read_file("jobd.log");
    EXPECT_NE(jobs.find("completion status=succeeded;"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("saveset name=RMAN:p1"), std::string::npos) << jobs;
    EXPECT_NE(server_.read_file("indexd.log").find("store p1 "), std::string::npos);

    const std::string back = root_ + "/p1.out";
    out = channel({"restore:p1", "readfile:" + back, "close", "end"}, env);
    EXPECT_NE(out.find("sbtrestore rc=0\nsbtread2 blocks=16 rc=-1\n  error rc=0 code=7504\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(sha256(back), sha256(in));
    if (HasFailure()) {
        for (const char *log : {"mmd.log", "mmdbd.log", "indexd.log", "masterd.log", "jobd.log"})
            ADD_FAILURE() << log << ":\n" << server_.read_file(log);
    }
}

// One stored byte flipped inside block 5 of a piece saved with the CRC (by
// default, or asked for) fails the read of that block with the CRC's message
// and RMAN's I/O error, after blocks 0 to 4 came back whole; no later read
// answers the end of the piece. A piece saved without the CRC restores in a
// channel left at its defaults.
TEST_F(SbtPieces, DISABLED_AFlippedStoredByteFailsTheReadOfItsBlock)
{
    const size_t block = 65536, flipped = 5;
    const std::string env = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block);
    const std::string crc_section("\0\0\x17\x01", 4), defaults = parms_;
    struct Row {
        const char *piece, *parms;
        bool crc;
    } rows[] = {{"crc-default", "", true},
                {"crc-asked", ",QVR_CHECKSUM=TRUE", true},
                {"crc-off", ",QVR_CHECKSUM=FALSE", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.piece);
        const std::string in = data_file(std::string(row.piece) + ".in", 16 * block, 9);
        const std::string data = testutil::read_file(in);
        parms_ = defaults + row.parms;
        std::string out =
            channel({"backup:" + std::string(row.piece), "writefile:" + in, "close", "end"}, env);
        ASSERT_NE(out.find("sbtwrite2 blocks=16 rc=0\nsbtclose2 rc=0\n"), std::string::npos) << out;
        parms_ = defaults;
        server_.stop();
        const std::string stream = server_.stored_streams().back();
        const std::string stored = server_.read_file(stream);
        EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc);
        if (row.crc) {
            const size_t at = stored.find(data.substr(flipped * block + block / 2, 64));
            ASSERT_NE(at, std::string::npos);
            ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
        }
        ASSERT_TRUE(server_.start({}, 111)) << server_.error();
        const std::string back = root_ + "/" + row.piece + ".out";
        out = channel({"restore:" + std::string(row.piece), "readfile:" + back,
                       "readfile:" + back + ".again", "close", "end"},
                      env);
        if (row.crc) {
            EXPECT_NE(out.find("sbtread2 blocks=5 rc=-1\n  error rc=0 code=7501\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("CRC match failure: Calculated value of "), std::string::npos)
                << out;
            // Reading on after the failure gives no more data and no end.
            EXPECT_NE(out.find("sbtread2 blocks=0 rc=-1\n  error rc=0 code=7501\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(out.find("code=7504"), std::string::npos) << out;
            const std::string got = testutil::read_file(back);
            EXPECT_EQ(got.size(), flipped * block);
            EXPECT_TRUE(got == data.substr(0, flipped * block));
            EXPECT_EQ(testutil::read_file(back + ".again").size(), 0u);
        } else {
            EXPECT_NE(out.find("sbtread2 blocks=16 rc=-1\n  error rc=0 code=7504\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(sha256(back), sha256(in));
        }
        EXPECT_NE(out.find("sbtend rc=0\n"), std::string::npos) << out;
    }
}

// The compression mode picks the stored stream's codec and level: "-gzip"
// pieces hold zlib streams that pigz decodes back to the piece, level 9
// stores fewer bytes than level 1, and every piece restores; words the
// stream cannot write fail the backup before a save set exists.
TEST_F(SbtPieces, DISABLED_TheCompressionModeChoosesTheCodecAndLevel)
{
    const size_t block = 65536;
    std::string data;
    for (uint32_t x = 7; data.size() < 8 * block;) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        static const char *const words[] = {"piece ",    "block ", "channel ", "datafile ",
                                            "archived ", "log ",   "level ",   "incremental\n"};
        data += words[x % 8];
        if (x % 5 == 0)
            data += std::to_string(x % 100000) + " ";
    }
    data.resize(8 * block);
    auto put = [](const std::string &path, const std::string &bytes) {
        FILE *f = fopen(path.c_str(), "wb");
        const bool whole = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return (f && fclose(f) == 0) && whole;
    };
    auto be32 = [](const std::string &s, size_t at) {
        uint32_t n = 0;
        for (size_t i = 0; i < 4; ++i)
            n = n << 8 | static_cast<unsigned char>(s[at + i]);
        return n;
    };
    const std::string in = root_ + "/words.in";
    ASSERT_TRUE(put(in, data));
    const std::string env = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block);
    const std::string defaults = parms_;
    const std::string gzip_section("\0\0\xF0\0", 4), cv_section("\0\0\x16\0", 4);
    struct Row {
        const char *piece, *parms;
        bool gzip;
    } rows[] = {{"lz", ",QVR_COMPRESSION=TRUE", false},
                {"gzip1", ",QVR_COMPRESSION=TRUE,QVR_COMPRESSION_MODE=-gzip -1", true},
                {"gzip9", ",QVR_COMPRESSION=TRUE,QVR_COMPRESSION_MODE=-gzip -9", true}};
    std::map<std::string, size_t> stored_bytes;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.piece);
        parms_ = defaults + row.parms;
        std::string out =
            channel({"backup:" + std::string(row.piece), "writefile:" + in, "close", "end"}, env);
        parms_ = defaults;
        ASSERT_NE(out.find("sbtwrite2 blocks=8 rc=0\nsbtclose2 rc=0\n"), std::string::npos) << out;
        const std::string stored = server_.read_file(server_.stored_streams().back());
        stored_bytes[row.piece] = stored.size();
        EXPECT_EQ(stored.find(cv_section) != std::string::npos, !row.gzip);
        // Each zlib section: its header, the inner type and length, the stream.
        std::string decoded;
        for (size_t at = stored.find(gzip_section); row.gzip && at != std::string::npos;
             at = stored.find(gzip_section, at + 1)) {
            ASSERT_LE(at + 16, stored.size());
            const uint32_t length = be32(stored, at + 4);
            ASSERT_LE(at + 8 + length, stored.size());
            const std::string zlib = root_ + "/section.zz";
            ASSERT_TRUE(put(zlib, stored.substr(at + 16, length - 8)));
            int status = -1;
            const std::string body = testutil::run_output("pigz -dz -c " + zlib, &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(body.size(), be32(stored, at + 12));
            decoded += body;
        }
        EXPECT_TRUE(decoded == (row.gzip ? data : "")) << decoded.size() << " bytes decoded";
        const std::string back = root_ + "/" + row.piece + ".out";
        out = channel({"restore:" + std::string(row.piece), "readfile:" + back, "close", "end"},
                      env);
        EXPECT_NE(out.find("code=7504"), std::string::npos) << out;
        EXPECT_TRUE(testutil::read_file(back) == data);
    }
    EXPECT_LT(stored_bytes["gzip9"], stored_bytes["gzip1"]);
    EXPECT_LT(stored_bytes["gzip1"], data.size() / 2);

    for (const char *bad : {"-gzip -12", "gzip", "-gzip -1 -2", "-bzip2 -251"}) {
        SCOPED_TRACE(bad);
        parms_ = defaults + ",QVR_COMPRESSION=TRUE,QVR_COMPRESSION_MODE=" + bad;
        const std::string out = channel({"backup:bad", "end"});
        parms_ = defaults;
        EXPECT_NE(out.find("sbtbackup rc=-1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("The value '" + std::string(bad) +
                           "' of QVR_COMPRESSION_MODE is not valid"),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(server_.read_file("jobd.log").find("saveset name=RMAN:bad"), std::string::npos);
}

// A media database that cuts its connections unanswered (RPC "cannot
// receive", whose error number 4 is the media database's "not found" in
// another type) is no missing piece: the catalogue query and the restore
// fail instead of answering "not found", which RMAN takes for an expired
// piece.
TEST_F(SbtPieces, DISABLED_ACutMediaDatabaseIsNoMissingPiece)
{
    const std::string in = data_file("g.in", 65536, 12);
    std::string out = channel({"backup:g1", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    ASSERT_TRUE(server_.write_file("mmdbd.conf", "drop 53 100\ndrop 55 100\ndrop 57 100\n"));
    out = channel({"info:g1", "restore:g1", "end"});
    EXPECT_EQ(out.find("info type=8"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtinfo2 rc=-1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtrestore rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RPC receive operation failed"), std::string::npos) << out;
}

// A piece that exists is refused with 7503, an unknown one with 7502.
TEST_F(SbtPieces, DISABLED_ExistingAndUnknownPieces)
{
    const std::string in = data_file("p1.in", 2 * 65536, 2);
    std::string out = channel({"backup:p1", "writefile:" + in, "close", "backup:p1",
                               "restore:nosuch", "restore:nosuch", "end"});
    EXPECT_NE(
        out.find(
            "sbtclose2 rc=0\nsbtbackup rc=-1\n  error rc=0 code=7503\n  text: The backup file already "
            "exists: p1 (100:110:"),
        std::string::npos)
        << out;
    // A refused restore leaves no piece open: the same call again is refused alike.
    const std::string unknown = "sbtrestore rc=-1\n  error rc=0 code=7502\n";
    const size_t first = out.find(unknown);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(unknown, first + unknown.size()), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "utf8: Could not locate the backup piece 'nosuch' on the Corvane server 'localhost' for the "
            "client 'localhost'. Notify the backup administator. (2:9:"),
        std::string::npos)
        << out;
}

// A piece never closed (the channel ends, or a second backup starts while
// it is open) is ended as a failure: no index entry, no good save set, and
// a restore does not find it.
TEST_F(SbtPieces, DISABLED_APieceLeftOpenIsNotCommitted)
{
    const std::string in = data_file("p.in", 2 * 65536, 3);
    std::string out = channel({"backup:open1", "writefile:" + in, "end"});
    EXPECT_NE(out.find("sbtwrite2 blocks=2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    out = channel({"backup:open2", "writefile:" + in, "backup:next", "backup:next",
                   "writefile:" + in, "close", "end"});
    EXPECT_NE(
        out.find(
            "sbtwrite2 blocks=2 rc=0\nsbtbackup rc=-1\n  error rc=0 code=7501\n  text: A backup or restore "
            "session is already in progress."),
        std::string::npos)
        << out;
    // The refused call released the open piece: the next backup starts afresh.
    EXPECT_NE(out.find("sbtbackup rc=0\nsbtwrite2 blocks=2 rc=0\nsbtclose2 rc=0\n"),
              std::string::npos)
        << out;
    const std::string index = server_.read_file("indexd.log");
    EXPECT_EQ(index.find("store open1 "), std::string::npos) << index;
    EXPECT_EQ(index.find("store open2 "), std::string::npos) << index;
    EXPECT_NE(index.find("store next "), std::string::npos) << index;
    const std::string jobs = server_.read_file("jobd.log");
    for (const char *name : {"saveset name=RMAN:open1", "saveset name=RMAN:open2"}) {
        const size_t at = jobs.find(name);
        ASSERT_NE(at, std::string::npos) << jobs;
        const size_t line = jobs.rfind('\n', at);
        EXPECT_EQ(jobs.substr(line, at - line).find("completion status=succeeded"),
                  std::string::npos)
            << jobs;
    }
    out = channel({"restore:open1", "restore:open2", "end"});
    EXPECT_NE(out.find("sbtrestore rc=-1\n  error rc=0 code=7502\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("sbtrestore rc=0"), std::string::npos) << out;
}

// Two channels at once, each in its own process, write their pieces over
// the stream connection (the stand-in serves one shared-memory segment at a
// time); each piece restores to its own bytes.
TEST_F(SbtPieces, DISABLED_TwoChannelsAtOnceEachRestoreTheirOwnPiece)
{
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
    const size_t block = 1 << 20;
    const std::string env = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block);
    const std::string in1 = data_file("c1.in", 8 * block, 11),
                      in2 = data_file("c2.in", 8 * block, 12);
    const std::string a = root_ + "/a.out", b = root_ + "/b.out";
    auto line = [&](const std::string &piece, const std::string &in, const std::string &out) {
        return "(cd " + root_ + " && env KRIX_SYSROOT=" + root_ + " ASAN_OPTIONS=detect_leaks=0 " +
               env + " timeout 120 " SBTCALLER " " KRIXSBT_SO " init 'init2:" + parms_ +
               "' backup:" + piece + " writefile:" + in + " close end >" + out +
               " 2>/dev/null </dev/null)";
    };
    testutil::run_output(line("c1", in1, a) + " & " + line("c2", in2, b) + " & wait");
    for (const std::string &out : {testutil::read_file(a), testutil::read_file(b)})
        EXPECT_NE(out.find(
                      "sbtbackup rc=0\nsbtwrite2 blocks=8 rc=0\nsbtclose2 rc=0\nsbtend rc=0\n"),
                  std::string::npos)
            << out;
    for (const auto &[piece, in] :
         {std::pair{std::string("c1"), in1}, std::pair{std::string("c2"), in2}}) {
        const std::string back = root_ + "/" + piece + ".out";
        const std::string out = channel({"restore:" + piece, "readfile:" + back, "close", "end"},
                                        env);
        EXPECT_NE(out.find("sbtread2 blocks=8 rc=-1\n  error rc=0 code=7504\n"), std::string::npos)
            << out;
        EXPECT_EQ(sha256(back), sha256(in)) << piece;
    }
}

// A storage node that drops the data connection of a piece written over the
// stream connection fails the write under the send deadline (2 s here); the
// piece is not recorded.
TEST_F(SbtPieces, DISABLED_ADroppedDataConnectionFailsTheWrite)
{
    const size_t block = 1 << 20;
    const std::string in = data_file("d.in", 16 * block, 5);
    const std::string env = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block) +
                            " QVR_MMD_SEND_TIMEOUT=2 QVR_MMD_RECV_TIMEOUT=2";
    int n = 0;
    for (const char *rule : {"refuse42\ndrop 39\n", "refuse42\ndropafter 3\n"}) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(server_.write_file("mmd.conf", rule));
        const std::string piece = "d" + std::to_string(++n);
        const std::string out = channel({"backup:" + piece, "writefile:" + in, "close", "end"},
                                        env);
        EXPECT_NE(out.find("sbtbackup rc=0\nsbtwrite2 blocks="), std::string::npos) << out;
        EXPECT_NE(out.find(" rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("blocks=16 rc=0"), std::string::npos) << out;
        EXPECT_NE(out.find("sbtend rc=0\n"), std::string::npos) << out;
        EXPECT_EQ(server_.read_file("indexd.log").find("store " + piece + " "), std::string::npos);
        const std::string jobs = server_.read_file("jobd.log");
        const size_t at = jobs.find("saveset name=RMAN:" + piece);
        if (at != std::string::npos) {
            const size_t line = jobs.rfind('\n', at);
            EXPECT_EQ(jobs.substr(line, at - line).find("completion status=succeeded"),
                      std::string::npos)
                << jobs;
        }
    }
}

// A stand-in frozen or killed mid-piece, with the deadlines given as RMAN
// gives its parameters (the channel's SBT_PARMS): the write or read fails
// within them, sbtclose2 and sbtend come back in bounded time and the piece
// is not committed. Without them the job daemon held sbtclose2 for minutes.
// The deadlines leave a loaded machine room: only the frozen server misses
// them.
class SbtPiecesStopped : public SbtPieces {
protected:
    void TearDown() override
    {
        // A stand-in a rule stopped takes its SIGTERM only once it runs again.
        if (server_.pid() > 0)
            server_.thaw();
        SbtPieces::TearDown();
    }
    struct Row {
        const char *rule, *steps, *says;
    };
    // The channel's output of each row.
    std::vector<std::string> run_rows(const std::vector<Row> &rows, const std::string &in)
    {
        std::vector<std::string> outs;
        parms_ += ",QVR_MMD_SEND_TIMEOUT=4,QVR_MMD_RECV_TIMEOUT=5";
        for (const Row &row : rows) {
            SCOPED_TRACE(row.rule);
            if (server_.pid() > 0)
                server_.thaw();
            server_.stop();
            EXPECT_TRUE(
                server_.write_file("mmd.conf", "refuse42\n" + std::string(row.rule) + "\n"));
            if (!server_.start({}, 111)) {
                ADD_FAILURE() << server_.error();
                return outs;
            }
            const bool backup = row.steps[0] == 'b';
            const auto started = std::chrono::steady_clock::now();
            const std::string out =
                channel({row.steps, backup ? "writefile:" + in : "readfile:" + root_ + "/s.out",
                         "close", "end"},
                        env_);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // A refused media database is tried for its 30 s window, the
            // stalled call waits its deadline; the close and the end wait
            // what the product bounds them by.
            EXPECT_LT(seconds, 110) << out;
            EXPECT_NE(out.find(backup ? "sbtwrite2 blocks=" : "sbtread2 blocks="),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find(" rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
            EXPECT_NE(out.find("sbtend rc="), std::string::npos) << out;
            EXPECT_NE(out.find(row.says), std::string::npos) << out;
            EXPECT_EQ(out.find("asdf_read_section"), std::string::npos) << out;
            EXPECT_NE(server_.read_file("mmd.log").find(row.rule[0] == 'f' ? "freeze " : "die "),
                      std::string::npos);
            outs.push_back(out);
        }
        return outs;
    }
    const size_t block_ = 1 << 20;
    const std::string env_ = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block_);
};

// A frozen backup's writes may all fit the socket buffers: its failure can
// come at sbtclose2 (the save's end), in the master daemon's text.
TEST_F(SbtPiecesStopped, DISABLED_AStoppedServerEndsTheBackupWithinTheDeadlines)
{
    // Far more than the socket buffers hold after the server's end, so that
    // a write, not the close, meets it.
    const std::string in = data_file("s.in", 64 * block_, 9);
    run_rows({{"freezeafter 20", "backup:cut1", ""},
              {"dieafter 20", "backup:cut2",
               "text: The data connection to qvrmmd on host 'localhost' failed: connection lost"}},
             in);
}

// Stopped at the piece's last record, after every write went out: the
// failure comes at sbtclose2, from the save's end, and says which daemon and
// how, as a write's would.
TEST_F(SbtPiecesStopped, DISABLED_AServerStoppedAtThePieceEndFailsTheClose)
{
    const std::string in = data_file("e.in", 2 * block_, 12);
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
    const std::string good = channel({"backup:whole", "writefile:" + in, "close", "end"}, env_);
    ASSERT_NE(good.find("sbtwrite2 blocks=2 rc=0\nsbtclose2 rc=0\n"), std::string::npos) << good;
    const std::string log = server_.read_file("mmd.log");
    size_t records = 0;
    for (size_t at = log.find("chunk "); at != std::string::npos; at = log.find("chunk ", at + 1))
        ++records;
    ASSERT_GT(records, 1u) << log;
    // The rules stop the stand-in at the record after the one they name.
    const std::string freeze = "freezeafter " + std::to_string(records - 1);
    const std::string die = "dieafter " + std::to_string(records - 1);
    const std::vector<std::string> outs =
        run_rows({{freeze.c_str(), "backup:end1",
                   "utf8: The function qvr_end() failed: The data connection to qvrmmd on host "
                   "'localhost' failed: timed out after 5 s"},
                  {die.c_str(), "backup:end2",
                   "utf8: The function qvr_end() failed: The data connection to qvrmmd on host "
                   "'localhost' failed: connection lost"}},
                 in);
    for (const std::string &out : outs)
        EXPECT_NE(out.find("sbtwrite2 blocks=2 rc=0\nsbtclose2 rc=-1\n  error rc=0 code=7501\n"),
                  std::string::npos)
            << out;
}

TEST_F(SbtPiecesStopped, DISABLED_AStoppedServerEndsTheRestoreWithinTheDeadlines)
{
    const std::string in = data_file("s.in", 24 * block_, 9);
    const std::string out = channel({"backup:good", "writefile:" + in, "close", "end"}, env_);
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    run_rows(
        {{"freezeat 4194304", "restore:good",
          "text: The data connection to qvrmmd on host 'localhost' failed: timed out after 5 s"},
         {"dieat 4194304", "restore:good",
          "text: The data connection to qvrmmd on host 'localhost' failed: connection lost"}},
        in);
}

// A failed piece does not fail the channel: the next piece of the same
// process (an RMAN channel lives on) is written and restored. Each caller
// run is cut at 120 s, so a channel that hangs fails its test alone.
TEST_F(SbtPieces, DISABLED_APieceAfterAFailedOneIsWritten)
{
    const size_t block = 1 << 20;
    const std::string in = data_file("q.in", 8 * block, 6);
    const std::string env = "SBTCALLER_BLOCK_SIZE=" + std::to_string(block) +
                            " QVR_MMD_SEND_TIMEOUT=2 QVR_MMD_RECV_TIMEOUT=2";
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\ndropafter 3\n"));
    ASSERT_TRUE(server_.write_file("mmd.good", "refuse42\n"));
    const std::string out =
        channel({"backup:q1", "writefile:" + in, "close",
                 "rename:" + server_.path("mmd.good") + "=" + server_.path("mmd.conf"), "backup:q2",
                 "writefile:" + in, "close", "end"},
                env);
    EXPECT_NE(out.find(" rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rename rc=0\nsbtbackup rc=0\nsbtwrite2 blocks=8 rc=0\nsbtclose2 rc=0\n"),
              std::string::npos)
        << out;
    const std::string index = server_.read_file("indexd.log");
    EXPECT_EQ(index.find("store q1 "), std::string::npos) << index;
    EXPECT_NE(index.find("store q2 "), std::string::npos) << index;
    const std::string back = root_ + "/q2.out";
    const std::string again = channel({"restore:q2", "readfile:" + back, "close", "end"},
                                      "SBTCALLER_BLOCK_SIZE=" + std::to_string(block));
    EXPECT_NE(again.find("sbtread2 blocks=8 rc=-1\n  error rc=0 code=7504\n"), std::string::npos)
        << again;
    EXPECT_EQ(sha256(back), sha256(in));
}

// The catalogue query: each piece in the order asked, a found one with
// method, times, its volume's label, sharing and order; an unknown one with
// just its name and "not found"; one whose save set has no volume recorded yet
// is there (RMAN would take "not found" for expired): its times, no label and
// the comment "no volume recorded"; one name through the save-set cache,
// several through one range query.
TEST_F(SbtPieces, DISABLED_TheCatalogueQueryAnswersEachPieceInOrder)
{
    const std::string in = data_file("q.in", 65536, 7);
    std::string out = channel({"backup:q1", "writefile:" + in, "close", "backup:q2",
                               "writefile:" + in, "close", "backup:q3", "writefile:" + in, "close",
                               "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    // q3's save set lies on no volume yet: the catalogue has it all the same.
    place_on_volumes({{"q1", {"pool.001", "pool.001"}}, {"q2", {"pool.001"}}});
    out = channel({"info:q2,nosuch,q1,q3", "info:q1", "info:nosuch", "info:q3", "end"});
    auto found = [](const std::string &name) {
        return "  info type=1 text=" + name +
               "\n  info type=2 value=1\n  info type=3 value=(\\d+)\n  info type=4 value=(\\d+)\n"
               "  info type=5 text=([^\\n]+)\n  info type=6 value=2\n  info type=7 value=2\n";
    };
    const std::string missing = "  info type=1 text=nosuch\n  info type=8 value=null\n";
    const std::string end = "  info type=9999 value=null\n";
    std::smatch m;
    const std::string no_volume =
        "  info type=1 text=q3\n  info type=2 value=1\n  info type=3 value=(\\d+)\n"
        "  info type=4 value=(\\d+)\n  info type=9 text=no volume recorded\n"
        "  info type=6 value=2\n  info type=7 value=2\n";
    ASSERT_TRUE(
        std::regex_search(out, m,
                          std::regex("sbtinfo2 rc=0\n" + found("q2") + missing + found("q1") +
                                     no_volume + end + "sbtinfo2 rc=0\n" + found("q1") + end +
                                     "sbtinfo2 rc=0\n" + missing + end + "sbtinfo2 rc=0\n" +
                                     no_volume + end + "sbtend rc=0\n")))
        << out;
    // q1 was saved no later than q2, q3 no earlier, and the answers of one
    // piece agree (several names, one name); each expires a day after its
    // save, but q3, whose save set records no retention yet (0).
    EXPECT_LE(std::stoll(m[4]), std::stoll(m[1]));
    EXPECT_GE(std::stoll(m[7]), std::stoll(m[1]));
    EXPECT_EQ(m[4], m[9]);
    EXPECT_EQ(m[6], m[11]);
    EXPECT_EQ(m[7], m[12]);
    EXPECT_EQ(std::stoll(m[2]), std::stoll(m[1]) + 86400);
    EXPECT_EQ(std::stoll(m[5]), std::stoll(m[4]) + 86400);
    EXPECT_EQ(m[8], "0");
    EXPECT_EQ(m[3], "pool.001");
}

// With QVR_VOLUMES_INFO the labels are the server's answer to the volumes
// procedure, not the names of the volume records.
TEST_F(SbtPieces, DISABLED_TheServersVolumesProcedureGivesTheLabels)
{
    const std::string in = data_file("v.in", 65536, 13);
    std::string out = channel({"backup:v1", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    place_on_volumes({{"v1", {"record.001"}}});
    out = channel({"command:QVR_ENV=(QVR_VOLUMES_INFO=TRUE)", "info:v1", "end"});
    EXPECT_NE(out.find("  info type=5 text=stand-in.001\n  info type=6 value=2\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("record.001"), std::string::npos) << out;
    EXPECT_NE(server_.read_file("masterd.log").find("volumes 66 "), std::string::npos);
}

// A catalogue query while a piece is being written leaves the piece's
// server session alone: the piece goes on, closes and restores whole.
TEST_F(SbtPieces, DISABLED_AQueryDuringABackupLeavesThePieceWhole)
{
    std::string out = channel({"backup:w1", "write", "info:other", "write", "close", "restore:w1",
                               "readfile:" + root_ + "/w1.out", "close", "end"});
    EXPECT_NE(out.find("sbtwrite2 rc=0\nsbtinfo2 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  info type=9999 value=null\nsbtwrite2 rc=0\nsbtclose2 rc=0\n"
                       "sbtrestore rc=0\nsbtread2 blocks=2 rc=-1\n  error rc=0 code=7504\n"),
              std::string::npos)
        << out;
}

// One name at a time is served from the save-set cache while its save time
// lies in the cache's window; a later save time, or a backup in between,
// fills it anew. The media database's log counts the range queries.
TEST_F(SbtPieces, DISABLED_SingleNameQueriesShareTheSaveSetCache)
{
    const std::string in = data_file("c.in", 65536, 12);
    const std::string out = channel(
        {"backup:c1", "writefile:" + in, "close", "backup:c2", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    share_save_time("c1", "c2", 60);
    place_on_volumes({{"c1", {"v"}}, {"c2", {"v"}}});
    auto range_queries = [&] {
        std::istringstream log(server_.read_file("mmdbd.log"));
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += line.rfind("57 ", 0) == 0;
        return n;
    };
    const struct {
        std::vector<std::string> steps;
        int queries;
    } cases[] = {
        {{"info:c1", "info:c1"}, 1},
        {{"info:c1", "info:c2", "info:c1"}, 3},
        {{"command:QVR_ENV=(QVR_MMINFO_PREFETCH_MINUTE=10)", "info:c1", "info:c2"}, 1},
        {{"command:QVR_ENV=(QVR_MMINFO_PREFETCH_MINUTE=10)", "info:c1", "backup:c3",
          "writefile:" + in, "close", "info:c2"},
         2},
        {{"info:c1,c2", "info:c2,c1"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.steps[0] + " " + c.steps[1]);
        const int before = range_queries();
        std::vector<std::string> steps = c.steps;
        steps.push_back("end");
        std::string command =
            "cd " + root_ + " && env KRIX_SYSROOT=" + root_ +
            " ASAN_OPTIONS=detect_leaks=0 " SBTCALLER " " KRIXSBT_SO " init 'init2:" + parms_ + "'";
        for (const std::string &step : steps)
            command += " '" + step + "'";
        const std::string answer = testutil::run_output(command + " 2>/dev/null");
        EXPECT_EQ(answer.find("info type=8"), std::string::npos) << answer;
        EXPECT_EQ(range_queries() - before, c.queries) << answer;
    }
}

// An archived log's piece is saved to the log pool; any other file, or one
// the database gives no type, to the data pool.
TEST_F(SbtPieces, DISABLED_AnArchivedLogIsSavedToTheLogPool)
{
    const std::string in = data_file("l.in", 65536, 13);
    parms_ += ",QVR_LOG_VOLUME_POOL=Logs";
    const struct {
        const char *piece, *type, *pool;
    } rows[] = {{"log1", "2", "Logs"}, {"data1", "1", "Default"}, {"untyped1", "0", "Default"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.piece);
        ASSERT_TRUE(server_.write_file("mmd.log", ""));
        const std::string out = channel({"backup:" + std::string(row.piece), "writefile:" + in,
                                         "close", "end"},
                                        std::string("SBTCALLER_FILE_TYPE=") + row.type);
        EXPECT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
        // The save's start attributes, as the storage node got them.
        const std::string log = server_.read_file("mmd.log");
        const size_t at = log.find("jobattrs ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE((line + ";").find(std::string(";volume pool=") + row.pool + ";"),
                  std::string::npos)
            << line;
    }
}

// The open asks the server for the pool of the piece's copy, a retention
// still to come and the pass-through values of the environment; a later
// copy without its pool, or a retention already past, starts no save set.
TEST_F(SbtPieces, DISABLED_TheOpenAsksForTheCopysPoolAFutureRetentionAndThePassThrough)
{
    const std::string in = data_file("c.in", 65536, 19);
    const std::string base = parms_;
    const struct {
        const char *piece, *options, *env;
        const char *refused;  // nullptr: saved
        std::vector<std::string> attrs;
    } rows[] = {
        {"copy2", "", "SBTCALLER_COPY=2", "QVR_DATA_VOLUME_POOL1 is not set.", {}},
        {"copy3",
         ",QVR_DATA_VOLUME_POOL2=Second",
         "SBTCALLER_COPY=3",
         nullptr,
         {"volume pool=Second"}},
        {"past",
         ",QVR_SAVESET_RETENTION=01/01/2001",
         "",
         "The SS retention time is not in the future",
         {}},
        {"pass",
         "",
         "QVR_APPS_PASS_THROUGH=TIER=gold,MODE=fast",
         nullptr,
         {"TIER=gold", "MODE=fast", "volume pool=Default"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.piece);
        parms_ = base + row.options;
        ASSERT_TRUE(server_.write_file("mmd.log", ""));
        const std::string out = channel({"backup:" + std::string(row.piece), "writefile:" + in,
                                         "close", "end"},
                                        row.env);
        const std::string log = server_.read_file("mmd.log");
        const size_t at = log.find("jobattrs ");
        if (row.refused) {
            EXPECT_NE(out.find("sbtbackup rc=-1\n"), std::string::npos) << out;
            EXPECT_NE(out.find(row.refused), std::string::npos) << out;
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        EXPECT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = ";" + log.substr(at + 9, log.find('\n', at) - at - 9) + ";";
        for (const std::string &a : row.attrs)
            EXPECT_NE(line.find(";" + a + ";"), std::string::npos) << a << " in " << line;
    }
    parms_ = base;
}

// A manual piece asks the server for the retention lock it was given, held
// to the save set's retention when it passes it by a minute at most; past
// that the open fails, and with no lock asked for the piece carries none. A
// forced volume location goes along as it is.
TEST_F(SbtPieces, DISABLED_AManualPieceCarriesItsRetentionLockAndVolumeLocation)
{
    const std::string in = data_file("z.in", 65536, 17);
    const char *const retention = "01/01/2100";
    const time_t expiry = qvr_getdate(retention);
    ASSERT_GT(expiry, 0);
    const struct {
        const char *piece, *options;
        time_t lock;           // 0: no lock attribute; -1: the open fails
        const char *location;  // nullptr: none
    } rows[] = {
        {"z0", "", 0, nullptr},
        {"z1", ",QVR_ZVRL_TIME=01/01/2099", qvr_getdate("01/01/2099"), nullptr},
        {"z2", ",QVR_ZVRL_TIME=01/01/2100 00:00:30", expiry, nullptr},
        {"z3", ",QVR_ZVRL_TIME=01/01/2100 00:02:00", -1, nullptr},
        {"z4", ",QVR_FORCED_VOLLOC=vault7", 0, "vault7"},
    };
    const std::string base = parms_;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.piece);
        parms_ = base + ",QVR_SAVESET_RETENTION=" + retention + row.options;
        ASSERT_TRUE(server_.write_file("mmd.log", ""));
        const std::string out = channel(
            {"backup:" + std::string(row.piece), "writefile:" + in, "close", "end"});
        const std::string log = server_.read_file("mmd.log");
        const size_t at = log.find("jobattrs ");
        if (row.lock < 0) {
            EXPECT_NE(out.find("sbtbackup rc=-1\n"), std::string::npos) << out;
            EXPECT_NE(out.find("QVR_ZVRL_TIME cannot be greater than QVR_SAVESET_RETENTION."),
                      std::string::npos)
                << out;
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        EXPECT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at) + ";";
        const std::string lock = "*policy action ZV retention time=";
        const std::string location = "forced volume location=";
        EXPECT_EQ(line.find(lock) != std::string::npos, row.lock != 0) << line;
        EXPECT_EQ(line.find(location) != std::string::npos, row.location != nullptr) << line;
        if (row.lock) {
            EXPECT_NE(line.find(";" + lock + std::to_string(row.lock) + ";"), std::string::npos)
                << line;
        }
        if (row.location) {
            EXPECT_NE(line.find(";" + location + row.location + ";"), std::string::npos) << line;
        }
    }
}

// A manual piece follows the server's backup template it names: its
// storage node, and its retention policy where the parameters set no
// retention, which also times the lock the template turns on; a template
// that does not admit the client refuses the backup before any save set
// starts.
TEST_F(SbtPieces, DISABLED_AManualPieceFollowsTheTemplateItNames)
{
    create_resources(
        {attrlist_build("type", "QVR policy", nullptr, "name", "two days", nullptr,
                        "number of periods", "2", nullptr, "period", "Days", nullptr, nullptr),
         attrlist_build("type", "QVR backup template", nullptr, "name", "open", nullptr, "clients",
                        "*", nullptr, "storage node", "sn9", nullptr, "retention policy",
                        "two days", nullptr, "Apply ZV retention lock", "Yes", nullptr, nullptr),
         attrlist_build("type", "QVR backup template", nullptr, "name", "closed", nullptr,
                        "clients", "otherhost", nullptr, "storage node", "sn9", nullptr, nullptr)});
    // The end of the day two days ahead, as the policy rounds it.
    auto in_two_days = [] {
        return testutil::run_output(
            "LC_ALL=C date -d \"$(LC_ALL=C date -d '+2 days' +%F) 23:59:59\" +%s");
    };
    const std::string user_retention = std::to_string(qvr_getdate("01/01/2100"));
    const std::string in = data_file("t.in", 65536, 19);
    const struct {
        const char *piece, *options;
        bool from_policy;  // the lock is timed by the policy, else by the user's retention
        bool refused;
    } rows[] = {
        {"t1", ",QVR_BACKUP_TEMPLATE=open", true, false},
        {"t2", ",QVR_BACKUP_TEMPLATE=open,QVR_SAVESET_RETENTION=01/01/2100", false, false},
        {"t3", ",QVR_BACKUP_TEMPLATE=closed", false, true},
    };
    const std::string base = parms_;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.piece);
        parms_ = base + row.options;
        ASSERT_TRUE(server_.write_file("mmd.log", ""));
        const std::string before = in_two_days();
        const std::string out = channel(
            {"backup:" + std::string(row.piece), "writefile:" + in, "close", "end"});
        const std::string after = in_two_days();
        const std::string log = server_.read_file("mmd.log");
        const size_t at = log.find("jobattrs ");
        if (row.refused) {
            EXPECT_NE(out.find("sbtbackup rc=-1\n"), std::string::npos) << out;
            EXPECT_NE(out.find("Client 'localhost' is not allowed to run the backup template"),
                      std::string::npos)
                << out;
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        EXPECT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at) + ";";
        EXPECT_NE(line.find(";forced volume location=sn9;"), std::string::npos) << line;
        const std::string lock = ";*policy action ZV retention time=";
        if (row.from_policy) {
            EXPECT_TRUE(
                line.find(lock + before.substr(0, before.size() - 1) + ";") != std::string::npos ||
                line.find(lock + after.substr(0, after.size() - 1) + ";") != std::string::npos)
                << line << "\nwant " << before;
        } else {
            EXPECT_NE(line.find(lock + user_retention + ";"), std::string::npos) << line;
        }
    }
}

// Removal deletes the named pieces' save sets and only those; a piece the
// catalogue does not know is skipped; a piece aborted at its close is gone.
TEST_F(SbtPieces, DISABLED_RemovalDeletesOnlyTheNamedPieces)
{
    const std::string in = data_file("r.in", 65536, 8);
    std::string out = channel(
        {"backup:r1", "writefile:" + in, "close", "backup:r2", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    place_on_volumes({{"r1", {"pool.001"}}, {"r2", {"pool.001"}}});
    allow_removals();
    out = channel({"backup:r3", "writefile:" + in, "closedel", "info:r1", "remove:r1,nosuch",
                   "info:r1,r2,r3", "end"});
    EXPECT_NE(out.find("sbtwrite2 blocks=1 rc=0\nsbtclose2 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtremove2 rc=0\nsbtinfo2 rc=0\n  info type=1 text=r1\n"
                       "  info type=8 value=null\n  info type=1 text=r2\n  info type=2 value=1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  info type=1 text=r3\n  info type=8 value=null\n  info type=9999"),
              std::string::npos)
        << out;
    const std::string ss = server_.read_file("mmdbd/ss.db");
    EXPECT_EQ(ss.find("RMAN:r1"), std::string::npos);
    EXPECT_NE(ss.find("RMAN:r2"), std::string::npos);
    EXPECT_EQ(ss.find("RMAN:r3"), std::string::npos);
}

// A removal the server did not carry out (it dropped the media database's
// record and kept the piece's index entries) is RMAN's failure.
TEST_F(SbtPieces, DISABLED_ARemovalTheServerDidNotCarryOutFails)
{
    const std::string in = data_file("u.in", 65536, 11);
    std::string out = channel({"backup:u1", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    place_on_volumes({{"u1", {"pool.001"}}});
    allow_removals("none");
    out = channel({"remove:u1", "end"});
    EXPECT_NE(out.find("sbtremove2 rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the client file index still holds its entries of save time"),
              std::string::npos)
        << out;
    EXPECT_EQ(server_.read_file("mmdbd/ss.db").find("RMAN:u1"), std::string::npos);
    EXPECT_NE(testutil::run_output("grep -a -l u1 '" + server_.path("indexd") + "'/*.idx"), "");
    // So is the removal of a piece aborted at its close.
    out = channel({"backup:u2", "writefile:" + in, "closedel", "end"});
    EXPECT_NE(out.find("sbtwrite2 blocks=1 rc=0\nsbtclose2 rc=-1\n  error rc=0 code=7501\n"),
              std::string::npos)
        << out;

    // The removal again, the record gone and the entries kept: done only
    // once the piece no longer restores.
    const std::string back = root_ + "/u.out";
    for (const char *server : {"none", "purge"}) {
        SCOPED_TRACE(server);
        allow_removals(server);
        out = channel({"remove:u1", "end"});
        unlink(back.c_str());
        const std::string read = channel({"restore:u1", "readfile:" + back, "close", "end"});
        if (out.find("sbtremove2 rc=0\n") != std::string::npos)
            EXPECT_NE(sha256(back), sha256(in)) << out << read;
        else
            EXPECT_NE(out.find("sbtremove2 rc=-1\n  error rc=0 code=7501\n"), std::string::npos)
                << out;
    }
}

// In catalogue-synchronisation mode every name is recorded, one a line,
// and nothing is deleted.
TEST_F(SbtPieces, DISABLED_CatalogueSynchronisationRecordsEveryNameAndDeletesNothing)
{
    const std::string in = data_file("s.in", 65536, 9);
    const std::string file = root_ + "/synch.txt";
    std::string out = channel(
        {"backup:s1", "writefile:" + in, "close",
         "command:QVR_ENV=(QVR_CATALOG_SYNCH=TRUE,QVR_CATALOG_SYNCH_FILE=" + file + ")",
         "remove:s1,gone", "end"});
    EXPECT_NE(out.find("sbtcommand rc=0\nsbtremove2 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(testutil::read_file(file), "s1\ngone\n");
    EXPECT_NE(server_.read_file("mmdbd/ss.db").find("RMAN:s1"), std::string::npos);
}

// Two channels that save in the same second each find their own piece, and
// removing one leaves the other.
TEST_F(SbtPieces, DISABLED_PiecesOfOneSecondAreToldApartByTheirFileIds)
{
    const std::string in = data_file("t.in", 65536, 10);
    const std::string out = channel(
        {"backup:t1", "writefile:" + in, "close", "backup:t2", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    share_save_time("t1", "t2");
    place_on_volumes({{"t1", {"vol.t1"}}, {"t2", {"vol.t2"}}});
    allow_removals();
    for (const std::string names : {"t1", "t2", "t1,t2", "t2,t1"}) {
        SCOPED_TRACE(names);
        const std::string answer = channel({"info:" + names, "end"});
        std::smatch m;
        for (const char *piece : {"t1", "t2"}) {
            if (names.find(piece) == std::string::npos)
                continue;
            EXPECT_TRUE(std::regex_search(
                answer, m,
                std::regex(std::string("text=") + piece +
                           "\n  info type=2 value=1\n  info type=3 value=\\d+\n  info type=4 "
                           "value=\\d+\n  info type=5 text=vol." +
                           piece + "\n  info type=6")))
                << answer;
        }
    }
    const std::string removed = channel({"remove:t2", "info:t1,t2", "end"});
    EXPECT_NE(removed.find("  info type=5 text=vol.t1\n"), std::string::npos) << removed;
    EXPECT_NE(removed.find("  info type=1 text=t2\n  info type=8 value=null\n"), std::string::npos)
        << removed;
    const std::string ss = server_.read_file("mmdbd/ss.db");
    EXPECT_NE(ss.find("RMAN:t1"), std::string::npos);
    EXPECT_EQ(ss.find("RMAN:t2"), std::string::npos);
}

// The MySQL build names a piece after its image, level, scope and save time.
TEST_F(SbtPieces, DISABLED_AMySqlPieceIsNamedAfterItsImageLevelScopeAndTime)
{
    ASSERT_TRUE(server_.write_file("appkey.60", std::string(32, '\0')));
    const std::string in = data_file("my.in", 65536, 41);
    const std::string out = mysql_channel("backup:MYSQL:/img1 writefile:" + in + " close end");
    EXPECT_NE(out.find("sbtbackup rc=0\nsbtwrite2 blocks=1 rc=0\nsbtclose2 rc=0\n"),
              std::string::npos)
        << out;
    const std::string index = server_.read_file("indexd.log");
    static const std::regex stored("store img1_differential_whole_([0-9]+) ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(index, m, stored)) << index;
    EXPECT_GT(std::stoll(m[1].str()), 1700000000);

    // Its meta object follows in the same save set, carrying the MySQL
    // attributes that rpcgen's filters read.
    const std::string meta = "img1_differential_whole_" + m[1].str() + "_meta";
    bool found = false;
    for (std::string &bytes : frames(server_.read_file("indexd/6c6f63616c686f7374.idx"))) {
        idxrec6 rec{};
        XDR x{};
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        ASSERT_TRUE(xdr_idxrec6(&x, &rec));
        if (rec.sr_filename && meta == rec.sr_filename) {
            found = true;
            EXPECT_EQ(rec.sr_catype, 0x02032012u);
            const std::string attrs(rec.sr_cattr.clientattr_val, rec.sr_cattr.clientattr_len);
            const std::string file = root_ + "/mysqlattr.bin";
            FILE *out_file = fopen(file.c_str(), "wb");
            fwrite(attrs.data(), 1, attrs.size(), out_file);
            fclose(out_file);
            int status = -1;
            const std::string fields = testutil::run_output(MYSQLATTRXDR " <" + file, &status);
            EXPECT_EQ(status, 0) << fields;
            // No metadata file: the end LSN is the one the backup started from.
            for (const char *want :
                 {"start_lsn=0\n", "end_lsn=7340032\n", "backup_level=10\n", "port=3306\n",
                  "partial=0\n", "innodb_log_files_in_group=2\n", "databases=db1\n"})
                EXPECT_NE(fields.find(want), std::string::npos) << want << fields;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &rec);
    }
    EXPECT_TRUE(found) << index;
}

// A server that does not know the MySQL application (no key for it, its
// requests refused with permission denied) fails the channel at once with
// the server named, and no piece is made.
TEST_F(SbtPieces, DISABLED_AServerWithoutTheMySqlApplicationFailsTheBackup)
{
    ASSERT_TRUE(server_.write_file("credsvc.conf", "refuseapp 60 35013\n"));
    const std::string out = mysql_channel("backup:MYSQL:/img1 end");
    EXPECT_NE(out.find("sbtbackup rc=-1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The Corvane server version running on 'localhost' does not support "
                       "MySQL backups."),
              std::string::npos)
        << out;
    EXPECT_EQ(server_.read_file("indexd.log").find("store img1_"), std::string::npos);
}

// The recall's pauses move this clock instead of waiting.
std::atomic<time_t> Recall_now{0};
std::atomic<int> Recall_pauses{0};
time_t recall_clock()
{
    return Recall_now.load();
}
void recall_sleep(int ms)
{
    Recall_now += ms / 1000;
    ++Recall_pauses;
}

namespace {

// The items of an answer as text, one "type value" per item.
std::string items_text(const qxora_sbt_item_t *items)
{
    std::string out;
    for (const qxora_sbt_item_t *i = items; i; ++i) {
        out += std::to_string(i->type);
        if (i->type == QXORA_INFO_NAME || i->type == QXORA_INFO_LABEL)
            out += " " + std::string(static_cast<const char *>(i->value));
        else if (i->value)
            out += " " + std::to_string(*static_cast<const uint64_t *>(i->value));
        out += "\n";
        if (i->type == QXORA_INFO_END)
            break;
    }
    return out;
}

}  // namespace

// The per-name query gives the very items of the batched one, piece by
// piece; it keeps the names' save-set information last name first, and
// refuses an empty name with its own message.
TEST_F(SbtPieces, DISABLED_ThePerNameQueryAnswersAsTheBatchedOne)
{
    const std::string in = data_file("p.in", 65536, 8);
    std::string out = channel({"backup:p1", "writefile:" + in, "close", "backup:p2",
                               "writefile:" + in, "close", "backup:p3", "writefile:" + in, "close",
                               "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\nsbtend rc=0\n"), std::string::npos) << out;
    place_on_volumes({{"p1", {"pool.007"}}, {"p2", {"pool.007", "pool.008"}}});
    qxora_sbt_init_error_t e{};
    qxora_sbt_item_t *init_out = nullptr;
    ASSERT_EQ(sbtinit(&e, nullptr, &init_out), 0);
    alignas(8) static unsigned char context[QXORA_CONTEXT_SIZE];
    memset(context, 0, sizeof context);
    int64_t level = 0;
    uint64_t api = QXORA_SBT_API_VERSION;
    std::string parms = parms_;
    qxora_sbt_item_t init2_in[] = {{1, &level}, {2, &api}, {6, parms.data()}, {9999, nullptr}};
    ASSERT_EQ(sbtinit2(context, 0, init2_in, &init_out), 0);
    std::string p1 = "p1", p2 = "p2", p3 = "p3", none = "nosuch";
    char *names[] = {p2.data(), none.data(), p1.data(), p3.data(), nullptr};
    qxora_sbt_item_t *answer = nullptr;
    ASSERT_EQ(sbtinfo2(context, 0, names, &answer), 0);
    const std::string batched = items_text(answer);
    EXPECT_NE(batched.find("5 pool.008\n"), std::string::npos) << batched;
    auto *ctx = reinterpret_cast<qxora_globals_t *>(context);
    qxora_sbt_free_sbtinfo2_mem(ctx);
    tqv_error_t err = qxora_sbt_do_info2(ctx, 0, names);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(items_text(static_cast<qxora_sbt_item_t *>(ctx->last_sbtinfo2_mem)), batched);
    std::vector<std::string> order;
    for (auto *r = static_cast<tqv_index_result_s *>(ctx->info_index_results); r; r = r->next)
        order.emplace_back(r->text);
    EXPECT_EQ(order, (std::vector<std::string>{"p3", "p1", "nosuch", "p2"}));
    std::string empty;
    char *bad[] = {p1.data(), empty.data(), nullptr};
    err = qxora_sbt_do_info2(ctx, 0, bad);
    ASSERT_NE(err, nullptr);
    ASSERT_NE(err->err, nullptr);
    EXPECT_EQ(err->err->structext.id, 24354);
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_NE(std::string(text ? text : "").find("elem#(1)"), std::string::npos) << text;
    free(text);
    tqv_error_destroy(err);
    sbtend(context, 0);
}

// A piece on remote media (the volumes procedure sets the recall bit) is
// recalled when sbtinfo2's flags ask for it: the recover is started again
// after each pause until the server grants it, and no longer than the
// recall's bounds allow. Runs the channel in this process, whose clock and
// pauses the test sets.
TEST_F(SbtPieces, DISABLED_ARecallWithoutStreamsStopsAtItsBound)
{
    const std::string in = data_file("m.in", 65536, 31);
    std::string out = channel({"backup:m1", "writefile:" + in, "close", "end"});
    ASSERT_NE(out.find("sbtclose2 rc=0\n"), std::string::npos) << out;
    place_on_volumes({{"m1", {"far.001"}}});
    int64_t savetime = 0;
    for (std::string &bytes : frames(server_.read_file("mmdbd/ss.db"))) {
        ss_t ss{};
        XDR x{};
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        ASSERT_TRUE(xdr_ss_t(&x, &ss));
        if (ss.ss_name && std::string(ss.ss_name) == "RMAN:m1")
            savetime = ss.ss_time;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
    }
    ASSERT_GT(savetime, 0);

    qxora_sbt_init_error_t e{};
    qxora_sbt_item_t *init_out = nullptr;
    ASSERT_EQ(sbtinit(&e, nullptr, &init_out), 0);
    alignas(8) static unsigned char context[QXORA_CONTEXT_SIZE];
    memset(context, 0, sizeof context);
    int64_t level = 0;
    uint64_t api = QXORA_SBT_API_VERSION;
    std::string parms = parms_ + ",QVR_VOLUMES_INFO=TRUE";
    qxora_sbt_item_t init2_in[] = {{1, &level}, {2, &api}, {6, parms.data()}, {9999, nullptr}};
    ASSERT_EQ(sbtinit2(context, 0, init2_in, &init_out), 0);
    Recall_now = time(nullptr);
    testutil::set_clock(recall_clock);
    testutil::set_sleep(recall_sleep);

    const struct {
        const char *what;
        unsigned long flags;
        int ungranted;  // recover starts the server answers without a stream
        int rc;
        int rstarts, pauses;
    } rows[] = {
        {"no recall asked", 0, 0, 0, 0, 0},
        {"granted at once", 1, 0, 0, 1, 0},
        {"granted after two pauses", 1, 2, 0, 3, 2},
        {"never granted: stops at 120 s", 1, 99, -1, 5, 4},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // A new rule text restarts the stand-in's count of ungranted starts.
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\nvolume " +
                                                           std::to_string(savetime) +
                                                           " 16 far.001 at vault\ngrantafter " +
                                                           std::to_string(r.ungranted) + "\n"));
        ASSERT_TRUE(server_.write_file("masterd.log", ""));
        Recall_pauses = 0;
        std::string name = "m1";
        char *names[] = {name.data(), nullptr};
        qxora_sbt_item_t *answer = nullptr;
        EXPECT_EQ(sbtinfo2(context, r.flags, names, &answer), r.rc);
        if (r.rc == 0) {
            std::vector<uint64_t> types;
            for (qxora_sbt_item_t *i = answer; i && i->type != 9999; ++i)
                types.push_back(i->type);
            EXPECT_EQ(types, (std::vector<uint64_t>{1, 2, 3, 4, 5, 10, 6, 7}));
        } else {
            uint64_t code = 0;
            char *native = nullptr, *utf8 = nullptr;
            ASSERT_EQ(sbterror(context, 0, &code, &native, &utf8), 0);
            EXPECT_NE(std::string(native).find("The function qvr_rstart() failed."),
                      std::string::npos)
                << native;
        }
        const std::string log = server_.read_file("masterd.log");
        int rstarts = 0;
        for (size_t at = log.find("rstart "); at != std::string::npos;
             at = log.find("rstart ", at + 1))
            ++rstarts;
        EXPECT_EQ(rstarts, r.rstarts) << log;
        EXPECT_EQ(Recall_pauses.load(), r.pauses);
    }
    testutil::set_sleep(nullptr);
    testutil::set_clock(nullptr);
    sbtend(context, 0);
}

// A manual channel reports to its RMAN session's daemon: the channel start,
// a start per new piece, and the channel end, whose summary fails a piece
// never confirmed by a catalogue query or not read to its end. (The
// confirmed piece's query waits about 30 s for the server restarted under
// the channel.)
TEST_F(SbtPieces, DISABLED_TheReportDaemonGetsStartPiecesAndEnd)
{
    const std::string in = data_file("r.in", 2 * 65536, 21);
    const std::string back = root_ + "/r.out", go = root_ + "/go";
    const struct {
        std::vector<std::string> steps;
        const char *place;  // a piece put on volumes at the channel's "waitfor" step
        const char *types;  // the request types in order
        std::vector<std::string> in_end;
        size_t marks = 0;  // the restore's job marked as RMAN's
    } rows[] = {
        {{"backup:r1", "writefile:" + in, "close"},
         nullptr,
         "0 1 3",
         {"type: save job;", "completion status: failed;", "actual exit code: -1;",
          "completion severity: 50;", "QX Client name/id: localhost;", "server: localhost;"}},
        {{"backup:r2", "writefile:" + in, "close", "waitfor:" + go, "info:r2"},
         "r2",
         "0 1 3",
         {"type: save job;", "completion status: succeeded;", "actual exit code: 0;",
          "completion severity: 10;"}},
        {{"restore:r2", "read", "close"},
         nullptr,
         "0 2 3",
         {"type: recover job;", "completion status: failed;", "actual exit code: 1;"},
         1},
        {{"restore:r2", "readfile:" + back, "close"},
         nullptr,
         "0 2 3",
         {"type: recover job;", "completion status: succeeded;", "source host: localhost;"},
         1},
        // Nothing handled: an end without parts.
        {{"info:r2"}, nullptr, "0 3", {"type=3 parts=0"}},
    };
    take_reports();
    // Each restore marks its job on the server as RMAN's; a backup does not.
    const auto marks = [&] {
        const std::string jobs = server_.read_file("jobd.log");
        const std::string mark = "snmp appinfo=RMAN: True;";
        size_t n = 0;
        for (size_t at = jobs.find(mark); at != std::string::npos; at = jobs.find(mark, at + 1))
            ++n;
        return n;
    };
    for (const auto &r : rows) {
        const size_t marked = marks();
        std::vector<std::string> steps = {"init", "init2:" + parms_};
        steps.insert(steps.end(), r.steps.begin(), r.steps.end());
        steps.push_back("end");
        std::string command = "cd " + root_ + " && env KRIX_SYSROOT=" + root_ +
                              " ASAN_OPTIONS=detect_leaks=0 timeout 120 " SBTCALLER " " KRIXSBT_SO;
        for (const std::string &st : steps)
            command += " '" + st + "'";
        std::string out;
        std::thread channel_process([&] { out = testutil::run_output(command + " 2>/dev/null"); });
        if (r.place) {
            struct stat st;
            for (int i = 0; i < 6000 && stat((go + ".reached").c_str(), &st) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            place_on_volumes({{r.place, {"rv.001"}}});
            FILE *f = fopen(go.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
        }
        channel_process.join();
        unlink(go.c_str());
        unlink((go + ".reached").c_str());
        SCOPED_TRACE(r.steps[0] + " / " + r.steps.back() + "\n" + out);
        const std::string got = take_reports();
        std::string types;
        static const std::regex type_re("request pid=[0-9]+ type=([0-9])");
        for (std::sregex_iterator it(got.begin(), got.end(), type_re), e; it != e; ++it)
            types += (types.empty() ? "" : " ") + (*it)[1].str();
        EXPECT_EQ(types, r.types) << got;
        EXPECT_EQ(got.find("malformed"), std::string::npos) << got;
        const size_t end = got.find("type=3");
        ASSERT_NE(end, std::string::npos) << got;
        const std::string end_block = got.substr(got.rfind("request pid=", end));
        for (const std::string &want : r.in_end)
            EXPECT_NE(end_block.find(want), std::string::npos) << want << "\n" << got;
        EXPECT_EQ(marks() - marked, r.marks) << server_.read_file("jobd.log");
    }
}

// ---------------------------------------------------------------------------
// Proxy copies through the stand-in snapshot service, which copies the
// files into its state and records them as snapshot save sets.

class SbtProxy : public SbtPieces {
protected:
    void SetUp() override
    {
        SbtPieces::SetUp();
        if (IsSkipped())
            return;
        qj_set_sysroot(root_);
        const std::string res = find_qvrapps_resdir();
        for (const std::string &d : {res, std::string(find_qvrapps_tmpdir().shown()),
                                     std::string(find_qvrapps_logsdir().shown())})
            testutil::run_output("mkdir -p '" + d + "'");
        FILE *f = fopen((res + "/qxora.res").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("QVR_ORACLECAT_MODE=enabled\n\n", f);
        fclose(f);
        char real[PATH_MAX];
        ASSERT_NE(realpath(root_.c_str(), real), nullptr);
        data_ = std::string(real) + "/oradata";
        ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
    }
    // A channel of proxy calls with quick polls.
    std::string proxy(std::initializer_list<std::string> steps, const std::string &extra = "",
                      const std::string &env = "", bool unprivileged = false)
    {
        std::vector<std::string> all = {"init", "init2:" + parms_ + ",ORACLE_SID=orcl" + extra};
        all.insert(all.end(), steps.begin(), steps.end());
        return run_channel(KRIXSBT_SO, all, env, unprivileged);
    }
    // The SBT caller over library with the steps; as nobody without groups
    // when unprivileged, so that modes count as they do for the database.
    std::string run_channel(const char *library, const std::vector<std::string> &steps,
                            const std::string &env, bool unprivileged)
    {
        std::string command = "cd " + root_ + " && env KRIX_SYSROOT=" + root_ +
                              " ASAN_OPTIONS=detect_leaks=0 QVR_QXORAPC_STATUS_POLL_MS=0"
                              " QVR_QXORAPC_END_POLL_MS=0 QVR_QXORAPC_LOGICAL_POLL_MS=0 " +
                              env + " timeout 120 " SBTCALLER " " + library;
        for (const std::string &st : steps)
            command += " '" + st + "'";
        command += " 2>'" + root_ + "/channel.err'";
        const std::string out = unprivileged ? run_as_nobody(command)
                                             : testutil::run_output(command);
        return out + "[stderr]\n" +
               testutil::run_output("tail -c 3000 '" + root_ + "/channel.err'");
    }
    // command through sh in a child that has dropped to nobody; its output.
    static std::string run_as_nobody(const std::string &command)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "pipe failed";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(126);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 126)
            out += "[the child could not become nobody]\n";
        return out;
    }
    // The encoded MAGIC2 record of a backup of path, as the library builds it.
    uint32_t magic2_length(const std::string &path, uint64_t size)
    {
        qxora_metadata_t *m = qxora_create_metadata(nullptr);
        sbtpc_magic2_t *r = nullptr;
        EXPECT_EQ(qxora_allocate_magic2_metadata(m, &r), nullptr);
        r->common.canonical_name = strdup(path.c_str());
        r->common.source_name = strdup(path.c_str());
        r->common.source_type = 1;
        r->common.start_size = size;
        r->common.data_size = 65536;
        r->sid = strdup("orcl");
        EXPECT_EQ(qxora_xdr_metadata(m), nullptr);
        const uint32_t n = m->encoded_len;
        qxora_destroy_metadata(m);
        return n;
    }
    std::vector<idxrec6> index_entries()
    {
        std::vector<idxrec6> out;
        for (std::string &bytes : frames(server_.read_file("indexd/6c6f63616c686f7374.idx"))) {
            idxrec6 r{};
            XDR x{};
            __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
            EXPECT_TRUE(xdr_idxrec6(&x, &r));
            out.push_back(r);
        }
        return out;
    }
    std::vector<ss_t> save_sets()
    {
        std::vector<ss_t> out;
        for (std::string &bytes : frames(server_.read_file("mmdbd/ss.db"))) {
            ss_t r{};
            XDR x{};
            __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
            EXPECT_TRUE(xdr_ss_t(&x, &r));
            out.push_back(r);
        }
        return out;
    }
    std::string data_;
};

TEST_F(SbtProxy, DISABLED_TwoDatafilesBackUpAsSnapshotsAndRestoreThroughStaging)
{
    const size_t mib = 1 << 20;
    const std::string f1 = data_file("oradata/users01.dbf", 32 * mib, 11);
    const std::string f2 = data_file("oradata/system01.dbf", 32 * mib, 12);
    const std::string sum1 = sha256(f1), sum2 = sha256(f2);
    // The second file's record splits into itself and two logical objects.
    const uint32_t length = magic2_length(data_ + "/system01.dbf", 32 * mib);
    const uint32_t limit = (length * 2 + 4) / 5;
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "mdsize " + std::to_string(limit) + "\n"));
    const std::string out = proxy({"pcbackup:bk1=" + f1, "pcbackup:bk2=" + f2, "pcvalidate",
                                   "pcrun", "pccommit", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcbackup handle=0 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcvalidate rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  error rc=0 code=7506\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpccommit rc=0\nsbtpccommit rc=0\nsbtpcend rc=0\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("status=6 rc=0"), std::string::npos) << out;
    // The service heard the application id, the index name space and the client.
    const std::string calls = server_.read_file("snapsvc.log");
    EXPECT_NE(calls.find("open 56 25 localhost\n"), std::string::npos);
    // The session's end closes it once, and only then ends it.
    const std::string close_call = "\n390408 7\n", end_call = "\n390408 4\n";
    const size_t closed = calls.find(close_call);
    ASSERT_NE(closed, std::string::npos) << calls;
    EXPECT_EQ(calls.find(close_call, closed + 1), std::string::npos) << calls;
    EXPECT_NE(calls.find(end_call, closed), std::string::npos) << calls;
    // rpcgen's filters read the same parameters from the open's arguments.
    const std::string open_parms = testutil::run_output(SNAPXDR " decode openparms < '" +
                                                        server_.path("snapsvc.open") + "'");
    EXPECT_EQ(open_parms.find("op=1 appl_id=56 ns=25 client=localhost "), 0u) << open_parms;

    // Two snapshot save sets, each with its file's index entry; the second
    // also with its record's two chunks.
    std::vector<ss_t> sets = save_sets();
    ASSERT_EQ(sets.size(), 2u) << server_.read_file("snapsvc.log");
    for (const ss_t &ss : sets) {
        EXPECT_NE(ss.ss_flags & SSF_SNAPSHOT, 0u);
        EXPECT_TRUE(attrlist_hasattr(ss.ss_al, "*snapset", "Yes"));
        EXPECT_EQ(ss.ss_size, 32 * mib);
    }
    std::map<std::string, idxrec6> by_name;
    for (const idxrec6 &e : index_entries())
        by_name[e.sr_filename] = e;
    // The first file's record, a little shorter, has as many chunks as fit.
    const uint32_t length1 = magic2_length(data_ + "/users01.dbf", 32 * mib);
    std::vector<std::string> want = {"bk1", "bk2", "bk2<1>", "bk2<2>"};
    for (uint32_t k = 1; length1 > k * limit; ++k)
        want.push_back("bk1<" + std::to_string(k) + ">");
    ASSERT_EQ(by_name.size(), want.size());
    for (const std::string &name : want)
        ASSERT_EQ(by_name.count(name), 1u) << name;
    EXPECT_EQ(by_name["bk1"].sr_catype, QXORA_OBJECT_METADATA_TYPE);
    EXPECT_EQ(by_name["bk2"].sr_cattr.clientattr_len, limit);
    EXPECT_EQ(by_name["bk2<1>"].sr_cattr.clientattr_len, limit);
    EXPECT_EQ(by_name["bk2<2>"].sr_cattr.clientattr_len, length - 2 * limit);
    EXPECT_EQ(by_name["bk2"].sr_savetime, by_name["bk2<2>"].sr_savetime);
    uint32_t magic = 0;
    memcpy(&magic, by_name["bk1"].sr_cattr.clientattr_val, 4);
    EXPECT_EQ(__builtin_bswap32(magic), SBTPC_MAGIC2);
    for (auto &[n, e] : by_name)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &e);
    for (ss_t &ss : sets)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);

    // The files change; the restore stages each and renames it into place.
    data_file("oradata/users01.dbf", mib, 21);
    data_file("oradata/system01.dbf", mib, 22);
    const std::string back = proxy(
        {"pcrestore:bk1=" + f1, "pcrestore:bk2=" + f2, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(back.find("sbtpcrestore handle="), std::string::npos) << back;
    EXPECT_EQ(back.find("sbtpcrestore handle=0 rc=-1"), std::string::npos)
        << back << server_.read_file("mmdbd.log") << server_.read_file("indexd.log");
    EXPECT_NE(back.find("  error rc=0 code=7506\n"), std::string::npos) << back;
    EXPECT_NE(back.find("sbtpcend rc=0\n"), std::string::npos) << back;
    EXPECT_EQ(sha256(f1), sum1);
    EXPECT_EQ(sha256(f2), sum2);
    struct stat st {};
    ASSERT_EQ(stat((data_ + "/.qxorapc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testutil::run_output("ls -A '" + data_ + "/.qxorapc'"), "");

    // A restore elsewhere is a relocation, which a rollback cannot do.
    const std::string other = std::string(data_) + "/moved";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    const std::string refused = proxy({"pcqueryrestore:bk1=" + other + "/users01.dbf", "pcend"},
                                      ",RESTORE_TYPE_ORDER=pit:rollback");
    EXPECT_NE(refused.find("sbtpcqueryrestore rc=-1\n  error rc=0 code=7501\n  text: A rollback is "
                           "not possible when doing relocation"),
              std::string::npos)
        << refused;

    // A removal deletes the piece's own snapshot save set through the
    // server's program, and a piece already gone is skipped.
    const std::string helpers = root_ + "/helpers";
    ASSERT_EQ(mkdir(helpers.c_str(), 0755), 0);
    ASSERT_EQ(symlink(SNAPHELPER, (helpers + "/qvrsnapck").c_str()), 0);
    std::ofstream(helpers + "/qvrsimd.socket") << server_.path("control.sock");
    allow_removals();
    for (auto [piece, left] : {std::pair{"bk1", 1u}, {"bk1", 1u}, {"bk2", 0u}}) {
        SCOPED_TRACE(piece);
        const std::string removed = proxy({std::string("remove:") + piece, "end"},
                                          ",QVR_QXPATH=" + helpers);
        EXPECT_NE(removed.find("sbtremove2 rc=0\n"), std::string::npos) << removed;
        std::vector<ss_t> sets = save_sets();
        EXPECT_EQ(sets.size(), left) << removed;
        for (ss_t &ss : sets)
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
    }
}

// The service's failures: each file fails alone with the service's reason
// and nothing of it is stored; a failed restore leaves the file as it was;
// a status that never ends stops at its bound; a service without a usable
// API version refuses the session.
TEST_F(SbtProxy, DISABLED_ServiceFailuresFailTheirFileOnly)
{
    const std::string f1 = data_file("oradata/a.dbf", 1 << 16, 31);
    const std::string f2 = data_file("oradata/b.dbf", 1 << 16, 32);
    auto rules = [&](const std::string &text) {
        ASSERT_TRUE(server_.write_file("snapsvc.conf", text));
    };
    auto names = [&] {
        std::set<std::string> out;
        for (idxrec6 &e : index_entries()) {
            out.insert(e.sr_filename);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &e);
        }
        return out;
    };
    // ERROR at SAVE for the first file (handle 0): its reason, nothing stored.
    rules("phase 3 0 error 0\nerrtext the snapshot pool is full\n");
    std::string out = proxy(
        {"pcbackup:s1=" + f1, "pcbackup:s2=" + f2, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=6 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcstatus handle=1 status=5 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the snapshot pool is full"), std::string::npos) << out;
    EXPECT_EQ(names(), (std::set<std::string>{"s2"}));

    // A pb_save refused after the snapshot was taken: status 6, not a file
    // left at 4 that never reports again.
    rules("fail 11 55000 no save stream\nerrtext no save stream\n");
    out = proxy({"pcbackup:s3=" + f1, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=6 rc=0\n  file error rc=0 code=7501\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("The pb_save() of object '" + f1 + "' returned error:|no save stream"),
              std::string::npos)
        << out;
    EXPECT_EQ(names().count("s3"), 0u);

    // A SAVE the service aborts fails its file with the service's word, and
    // the session's end still post-processes the file.
    rules("phase 3 0 aborted 0\n");
    const size_t logged = server_.read_file("snapsvc.log").size();
    out = proxy({"pcbackup:s6=" + f1, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=6 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("was aborted by the RUV service"), std::string::npos) << out;
    const std::string calls = server_.read_file("snapsvc.log").substr(logged);
    EXPECT_NE(calls.find("\n390408 14\n"), std::string::npos) << calls;
    EXPECT_EQ(names().count("s6"), 0u);

    // A restore the service fails leaves the file in place, unchanged.
    const std::string before = sha256(f2);
    rules("phase 5 0 error\nerrtext the restore target is offline\n");
    out = proxy({"pcrestore:s2=" + f2, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=6 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("the restore target is offline"), std::string::npos) << out;
    EXPECT_EQ(sha256(f2), before);

    // A PREPARE that never ends stops at the status wait's bound.
    rules("phase 1 0 never\n");
    out = proxy({"pcbackup:s4=" + f1, "pcvalidate", "pcwait", "pcend", "end"}, "",
                "QVR_QXORAPC_STATUS_WAIT_LIMIT=0 QVR_QXORAPC_END_WAIT_LIMIT=0");
    EXPECT_NE(out.find("  text: The proxy copy files did not report a status within 0 seconds."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtpcend rc=0\n"), std::string::npos) << out;

    // A service whose highest API version is 1 cannot open the session.
    rules("version 1 1\n");
    out = proxy({"pcbackup:s5=" + f1, "pcvalidate", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcbackup handle=0 rc=-1\n  error rc=0 code=7501\n  text: The BRCAPI "
                       "version 2 is outside the range supported by the RUV service: 1 - 1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtpcvalidate rc=-1\n"), std::string::npos) << out;
}

// One removal call deletes the snapshot save set of every proxy piece it
// names, the piece of the larger save-set id named first.
TEST_F(SbtProxy, DISABLED_OneRemovalDeletesTheSnapshotOfEachPieceNamed)
{
    const std::string f1 = data_file("oradata/e.dbf", 1 << 16, 51);
    const std::string f2 = data_file("oradata/f.dbf", 1 << 16, 52);
    const std::string out = proxy(
        {"pcbackup:e1=" + f1, "pcbackup:e2=" + f2, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcend rc=0\n"), std::string::npos) << out;
    // Each piece's snapshot save set, named after the piece.
    std::vector<std::pair<qjui_t, std::string>> pieces;
    std::vector<ss_t> sets = save_sets();
    for (ss_t &ss : sets) {
        pieces.emplace_back(ss.ss_ssid, ss.ss_name ? ss.ss_name : "");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
    }
    ASSERT_EQ(pieces.size(), 2u);
    if (qjui_cmp(&pieces[0].first, &pieces[1].first) < 0)
        std::swap(pieces[0], pieces[1]);
    ASSERT_GT(qjui_cmp(&pieces[0].first, &pieces[1].first), 0);
    EXPECT_EQ((std::set<std::string>{pieces[0].second, pieces[1].second}),
              (std::set<std::string>{"e1", "e2"}));

    const std::string helpers = root_ + "/helpers";
    ASSERT_EQ(mkdir(helpers.c_str(), 0755), 0);
    ASSERT_EQ(symlink(SNAPHELPER, (helpers + "/qvrsnapck").c_str()), 0);
    std::ofstream(helpers + "/qvrsimd.socket") << server_.path("control.sock");
    allow_removals();
    const std::string removed = proxy({"remove:" + pieces[0].second + "," + pieces[1].second,
                                       "end"},
                                      ",QVR_QXPATH=" + helpers);
    EXPECT_NE(removed.find("sbtremove2 rc=0\n"), std::string::npos) << removed;
    sets = save_sets();
    EXPECT_EQ(sets.size(), 0u) << removed;
    for (ss_t &ss : sets)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
}

// The entry points' refusals and the database's other calls: a backup file
// the index knows, the resource file's checks, unknown backups, a commit of
// a restore, a cancelled file, the status without wait, the
// post-processing command.
TEST_F(SbtProxy, DISABLED_EntryPointsRefuseCancelAndRunThePostCommandOnce)
{
    const std::string f1 = data_file("oradata/c.dbf", 1 << 16, 41);
    const std::string f2 = data_file("oradata/d.dbf", 1 << 16, 42);
    const std::string script = root_ + "/post.sh";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\necho post-processing ran\nkill -9 $$\n", f);
    fclose(f);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::string out = proxy({"pcbackup:c1=" + f1, "pcbackup:c2=" + f2, "pcvalidate", "pccancel:1",
                             "pccancel:7", "pcrun", "pcstatus:0", "pcend", "end"},
                            ",QVR_SNAPSHOT_POSTCMD=" + script);
    EXPECT_NE(out.find("sbtpccancel rc=0\nsbtpccancel rc=-1\n  error rc=0 code=7501\n  text: There "
                       "was no 'sbtpcquery' call for object: 7"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=5 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("sbtpcstatus handle=1 "), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcstatus status=5 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcend rc=0\n"), std::string::npos) << out;
    // The command's output went to the messages file, once, not world-writable.
    const std::string messages = std::string(find_qvrapps_logsdir().shown()) +
                                 "/krix_oracle_proxy.messages";
    EXPECT_EQ(testutil::read_file(messages), "post-processing ran\n");
    struct stat st {};
    ASSERT_EQ(stat(messages.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Its end by a signal is told, though the copy itself succeeded.
    const std::string raw = testutil::read_file(std::string(find_qvrapps_logsdir().shown()) +
                                                "/krix_oracle.messages.raw");
    EXPECT_NE(raw.find("The postprocessing snapshot command failed was killed with signal"),
              std::string::npos)
        << raw;

    // A database file reached through a link to a device is backed up as raw,
    // the link's target its recorded source.
    const std::string link = data_ + "/raw.lnk";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    out = proxy({"pcbackup:r1=" + link, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=5 rc=0\n"), std::string::npos) << out;
    bool raw_seen = false;
    for (idxrec6 &e : index_entries()) {
        if (e.sr_filename && std::string(e.sr_filename) == "r1") {
            qxora_metadata_t *m = qxora_create_metadata(nullptr);
            tqv_ssinfo_s info{};
            info.match = &e;
            tqv_index_t no_chunks = reinterpret_cast<tqv_index_t>(1);
            ASSERT_EQ(qxora_get_metadata(m, no_chunks, "r1", &info), nullptr);
            qxora_common_metadata_t *c = nullptr;
            ASSERT_EQ(qxora_common_metadata(m, &c), nullptr);
            EXPECT_EQ(c->source_type, 9);
            EXPECT_STREQ(c->source_name, "/dev/null");
            EXPECT_STREQ(c->canonical_name, link.c_str());
            qxora_destroy_metadata(m);
            raw_seen = true;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &e);
    }
    EXPECT_TRUE(raw_seen);

    const struct {
        std::vector<std::string> steps;
        std::string extra, res, want;
    } rows[] = {
        {{"pcbackup:c1=" + f1},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "sbtpcbackup handle=0 rc=-1\n  error rc=0 code=7503\n  text: Backup file c1 already exists"},
        {{"pcbackup:c9=" + f1},
         "",
         "QVR_ORACLECAT_MODE=undetermined\n\n",
         "code=7501\n  text: The QXORA resource QVR_ORACLECAT_MODE is in the 'undetermined' state."},
        {{"pcbackup:c9=" + f1},
         "",
         "QVR_REMOVE_ON_FAILURE=TRUE\n\n",
         "code=7501\n  text: Could not obtain QVR_ORACLECAT_MODE from QXORA resource file."},
        {{"pcquerybackup:" + f1, "pcquerybackup:" + f1},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "sbtpcquerybackup rc=0\nsbtpcquerybackup rc=-1\n  error rc=0 code=7501\n  text: The OS "
         "file name has been specified multiple times by Oracle"},
        {{"pcqueryrestore:nosuch=" + f1},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "sbtpcqueryrestore rc=-1\n  error rc=0 code=7502\n"},
        {{"pcrestore:nosuch=" + f1},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "sbtpcrestore handle=0 rc=-1\n  error rc=0 code=7501\n"},
        {{"pcrestore:c1=" + f1, "pccommit:0"},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "sbtpccommit rc=-1\n  error rc=0 code=7501\n  text: The sbtpccommit() function wsa called "
         "during restore."},
        // A file not yet copied, let alone saved, is no backup to keep.
        {{"pcbackup:c9=" + f1, "pccommit:0"},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "sbtpccommit rc=-1\n  error rc=0 code=7501\n  text: A proxy copy not saved (status 1) "
         "cannot be committed:"},
        {{"pcbackup:c9=" + f1},
         ",QVR_SAVESET_NAME=rman:weekly",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "code=7501\n  text: The RMAN prefix 'RMAN:' must not contain lower case characters:"},
        {{"pcrestore:c1=" + f1},
         ",RESTORE_TYPE_ORDER=pit:force",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "code=7501\n  text: Forced rollbacks are not supported."},
        {{"pcbackup:c9=" + f1},
         ",QVR_SNAPSHOT_POSTCMD=/nonexistent/post",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "  utf8: The postprocessing snapshot script path does not exist or the user 'root' does not "
         "have the execute permission on the script path:/nonexistent/post"},
        // A file's backup never goes onto a device.
        {{"pcrestore:c1=/dev/null"},
         "",
         "QVR_ORACLECAT_MODE=enabled\n\n",
         "  utf8: Attempted to restore file '" + f1 + "' to raw device '/dev/null'."},
    };
    const std::string res = std::string(find_qvrapps_resdir()) + "/qxora.res";
    for (const auto &r : rows) {
        SCOPED_TRACE(r.steps[0] + r.extra);
        FILE *rf = fopen(res.c_str(), "w");
        ASSERT_NE(rf, nullptr);
        fputs(r.res.c_str(), rf);
        fclose(rf);
        std::vector<std::string> steps = r.steps;
        steps.push_back("pcend");
        std::string command_out;
        switch (steps.size()) {
        case 2:
            command_out = proxy({steps[0], steps[1]}, r.extra);
            break;
        default:
            command_out = proxy({steps[0], steps[1], steps[2]}, r.extra);
        }
        EXPECT_NE(command_out.find(r.want), std::string::npos) << command_out;
    }
}

// Staging as the database's own user meets it: a destination directory it
// cannot write, a staged file left from an earlier restore, a staging
// directory that is not its own or not a directory. Every refusal leaves the
// file as it was; only a removable leftover lets the restore go on.
TEST_F(SbtProxy, DISABLED_StagingCornersAsAnUnprivilegedUser)
{
    const uid_t nobody = 65534;
    const struct Case {
        const char *name;
        // What the directory holds before the restore, set up as root.
        std::string setup;
        const char *want;  // empty: the restore succeeds
    } cases[] = {
        {"ro", "chmod 0500 @D", "Error creating staging directory '@D/.qxorapc'."},
        {"left", "mkdir -m 0700 @D/.qxorapc && echo stale > @D/.qxorapc/@F && chown -R 65534 @D",
         ""},
        {"file", "echo planted > @D/.qxorapc && chown 65534 @D/.qxorapc",
         "Error creating staging directory '@D/.qxorapc'."},
        {"stuck", "mkdir -m 01777 @D/.qxorapc && echo stale > @D/.qxorapc/@F",
         "The file '@D/.qxorapc/@F' cannot be removed from the staging directory (1)."},
        {"foreign", "mkdir -m 0700 @D/.qxorapc",
         "The staging directory '@D/.qxorapc' has invalid permissions (1)."},
        {"norename", "mkdir -m 0700 @D/.qxorapc && chown 65534 @D/.qxorapc && chmod 0500 @D",
         "Could not rename file - @D/.qxorapc/@F to @D/@F (13)"},
    };
    // @D is the case's directory, @F its file's name.
    auto fill = [](const std::string &text, const std::string &dir, const std::string &file) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "@D") == 0)
                out += dir, ++i;
            else if (text.compare(i, 2, "@F") == 0)
                out += file, ++i;
            else
                out += text[i];
        }
        return out;
    };
    // The root of the test tree is the user's to work in, sticky as every
    // directory all may write; the files it backs up are its own.
    ASSERT_EQ(chmod(root_.c_str(), 01777), 0);
    testutil::run_output("chmod -R a+rwX '" + root_ + "' && find '" + root_ +
                         "' -type d -exec chmod +t {} +");
    std::vector<std::string> files, sums, steps;
    for (const Case &c : cases) {
        const std::string dir = data_ + "/" + c.name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        files.push_back(data_file("oradata/" + std::string(c.name) + "/" + c.name + ".dbf", 1 << 16,
                                  static_cast<unsigned>(50 + files.size())));
        ASSERT_EQ(chown(files.back().c_str(), nobody, nobody), 0);
        sums.push_back(sha256(files.back()));
        steps.push_back("pcbackup:" + std::string(c.name) + "=" + files.back());
    }
    for (const char *s : {"pcvalidate", "pcrun", "pccommit", "pcend", "end"})
        steps.push_back(s);
    std::vector<std::string> all = {"init", "init2:" + parms_ + ",ORACLE_SID=orcl"};
    all.insert(all.end(), steps.begin(), steps.end());
    std::string out = run_channel(KRIXSBT_SO, all, "", true);
    ASSERT_EQ(out.find("status=6 rc=0"), std::string::npos) << out;
    ASSERT_NE(out.find("sbtpcend rc=0\n"), std::string::npos) << out;

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = data_ + "/" + c.name, file = c.name + std::string(".dbf");
        // The database's copy has moved on since the backup.
        data_file("oradata/" + std::string(c.name) + "/" + file, 1 << 12, 90);
        ASSERT_EQ(chown(files[i].c_str(), nobody, nobody), 0);
        const std::string changed = sha256(files[i]);
        int status = -1;
        testutil::run_output(fill(c.setup, dir, file), &status);
        ASSERT_EQ(status, 0) << c.setup;
        out = proxy({"pcrestore:" + std::string(c.name) + "=" + files[i], "pcvalidate", "pcrun",
                     "pcend", "end"},
                    "", "", true);
        EXPECT_EQ(out.find("could not become nobody"), std::string::npos) << out;
        if (!*c.want) {
            EXPECT_NE(out.find("  error rc=0 code=7506\n"), std::string::npos) << out;
            EXPECT_EQ(sha256(files[i]), sums[i]) << out;
            EXPECT_EQ(testutil::run_output("ls -A '" + dir + "/.qxorapc'"), "");
        } else {
            EXPECT_NE(out.find(fill(c.want, dir, file)), std::string::npos) << out;
            EXPECT_EQ(sha256(files[i]), changed) << out;
        }
    }
    // The leftover nobody could not remove is still there, untouched.
    EXPECT_EQ(testutil::read_file(data_ + "/stuck/.qxorapc/stuck.dbf"), "stale\n");
}

// The MySQL build's library takes the same proxy road: a file backed up as
// a snapshot under the MySQL application's id, changed, and restored
// through staging to its bytes.
TEST_F(SbtProxy, DISABLED_TheMySqlBuildBacksUpAndRestoresAProxyCopy)
{
    ASSERT_TRUE(server_.write_file("appkey.60", std::string(32, '\0')));
    const std::string cfg = root_ + "/meb.cfg";
    FILE *f = fopen(cfg.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("QVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DATA_VOLUME_POOL = Default\n"
          "MYSQL_BACKUP_SCOPE = whole\nMYSQL_DATABASES = db1\nORACLE_SID = orcl\n",
          f);
    fclose(f);
    const std::string file = data_file("oradata/ibdata1", 1 << 20, 71);
    const std::string sum = sha256(file);
    auto channel = [&](std::initializer_list<std::string> steps) {
        std::vector<std::string> all = {"init", "init2"};
        all.insert(all.end(), steps.begin(), steps.end());
        return run_channel(KRIXSBT_MYSQL_SO, all, "QVR_CONFIG_FILE=" + cfg, false);
    };
    std::string out = channel(
        {"pcbackup:my1=" + file, "pcvalidate", "pcrun", "pccommit", "pcend", "end"});
    EXPECT_NE(out.find("item type=5 text=Krix MySQL v"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=5 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpccommit rc=0\nsbtpcend rc=0\n"), std::string::npos) << out;
    EXPECT_NE(server_.read_file("snapsvc.log").find("open 60 60 localhost\n"), std::string::npos)
        << server_.read_file("snapsvc.log");
    std::set<std::string> names;
    for (idxrec6 &e : index_entries()) {
        names.insert(e.sr_filename);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &e);
    }
    EXPECT_EQ(names.count("my1"), 1u);

    data_file("oradata/ibdata1", 1 << 12, 72);
    out = channel({"pcrestore:my1=" + file, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=4 rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcend rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(sha256(file), sum) << out;
    EXPECT_EQ(testutil::run_output("ls -A '" + data_ + "/.qxorapc'"), "");
}

// A datafile on a raw device (a loop device over an image file, reached
// through a link) restores in place onto the device, never through staging;
// a link of another name onto another device is refused. Skipped where no
// loop device can be set up.
TEST_F(SbtProxy, DISABLED_ARawDeviceRestoresInPlace)
{
    const std::string image = data_file("raw.img", 1 << 20, 81);
    const std::string sum = sha256(image);
    int status = -1;
    std::string device = testutil::run_output("losetup --find --show '" + image + "' 2>&1",
                                              &status);
    if (status != 0 || device.compare(0, 9, "/dev/loop") != 0)
        GTEST_SKIP() << "no loop device here: " << device;
    device.erase(device.find_last_not_of('\n') + 1);
    struct Detach {
        std::string dev;
        ~Detach() { testutil::run_output("losetup -d '" + dev + "'"); }
    } detach{device};
    const std::string link = data_ + "/" + device.substr(5);
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    std::string out = proxy({"pcbackup:raw1=" + link, "pcvalidate", "pcrun", "pcend", "end"});
    ASSERT_NE(out.find("sbtpcstatus handle=0 status=5 rc=0\n"), std::string::npos) << out;

    // The device's contents change; the restore writes the saved bytes back
    // onto it and leaves no staging directory beside the link.
    testutil::run_output("head -c 1048576 /dev/zero > '" + device + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(testutil::run_output("sha256sum < '" + device + "'").substr(0, 64), sum);
    out = proxy({"pcrestore:raw1=" + link, "pcvalidate", "pcrun", "pcend", "end"});
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=4 rc=0\n"), std::string::npos)
        << out << server_.read_file("snapsvc.log")
        << testutil::run_output("ls " + server_.path(""));
    EXPECT_EQ(testutil::run_output("sha256sum < '" + device + "'").substr(0, 64), sum);
    struct stat st {};
    EXPECT_NE(lstat((data_ + "/.qxorapc").c_str(), &st), 0);
    EXPECT_TRUE(lstat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode));

    // Onto a device of another name through a link of another name: refused.
    const std::string other = data_ + "/other.lnk";
    ASSERT_EQ(symlink("/dev/null", other.c_str()), 0);
    out = proxy({"pcrestore:raw1=" + other, "pcend"});
    EXPECT_NE(out.find("The destination does not have the same terminating name as the source '" +
                       device + "'."),
              std::string::npos)
        << out;
}

// A jobs daemon that refuses the proxy restore's job leaves the restore
// without a parent job: the session opens all the same.
TEST_F(SbtProxy, DISABLED_ARestoreWhoseJobIsRefusedOpensWithoutAParentJob)
{
    ASSERT_TRUE(server_.write_file("jobd.conf", "error 25\n"));
    qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(qxora_parms_set(parms, "QVR_SERVER", "localhost"), nullptr);
    EXPECT_EQ(qxora_parms_set(parms, "QVR_CLIENT", "localhost"), nullptr);
    qxorapc_object_id_t *ids = qxorapc_object_id_create();
    qxorapc_sess_t *s = nullptr;
    tqv_error_t err = sbtpc_qxorapc_sess_startup(&s, nullptr, 2, parms, ids);
    char *text = err ? tqv_error_get_ascii_text(err) : nullptr;
    EXPECT_EQ(err, nullptr) << (text ? text : "");
    free(text);
    tqv_error_destroy(err);
    EXPECT_EQ(attrlist_getvalue(parms->proxy_attrs, "QVR_PARENT_JOBID"), nullptr);
    EXPECT_NE(server_.read_file("jobd.log").find("25\t"), std::string::npos);
    qxorapc_sess_destroy(s);
    free(s);
    qxorapc_object_id_destroy(ids);
    qxora_parms_destroy(parms);
}

void run_in_private_net(const char *filter, int tests)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(filter);
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    EXPECT_EQ(r.output.find("[  SKIPPED ]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] " + std::to_string(tests) + " test"), std::string::npos)
        << r.output;
}

// Validation of a backup whose parameters name the scheduler's log appends
// its line there (a restore's does not); a name that leads out of the
// temporary directory, a link and a directory are refused before the
// service is asked. A set whose every backup call failed is refused with
// that reason, and the service never opens an operation of no files.
TEST_F(SbtProxy, DISABLED_ValidationWritesTheGrprunLineAndRefusesAnEmptySet)
{
    const std::string f1 = data_file("oradata/g.dbf", 1 << 16, 51);
    const std::string tmp = find_qvrapps_tmpdir().shown();
    const std::string grprun = tmp + "/grprun.log";
    std::string out = proxy({"pcbackup:g1=" + f1, "pcvalidate", "pcrun", "pcend", "end"},
                            ",grprun_snapshot=grprun.log");
    EXPECT_NE(out.find("sbtpcvalidate rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcstatus handle=0 status=5 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(testutil::read_file(grprun), "Proxy session started\n");

    // The same backup name again: its only backup call fails, and so does
    // the validation, with the reason; the line is appended all the same.
    const auto opens = [this] {
        const std::string log = server_.read_file("snapsvc.log");
        size_t n = 0;
        for (size_t at = log.find("open 56 "); at != std::string::npos;
             at = log.find("open 56 ", at + 1))
            ++n;
        return n;
    };
    const size_t opened = opens();
    out = proxy({"pcbackup:g1=" + f1, "pcvalidate", "pcend", "end"}, ",grprun_snapshot=grprun.log");
    EXPECT_NE(out.find("sbtpcbackup handle=0 rc=-1\n  error rc=0 code=7503\n"), std::string::npos)
        << out;
    // The text line comes wrapped; its UTF-8 form whole.
    EXPECT_NE(out.find("sbtpcvalidate rc=-1\n  error rc=0 code=7501\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  utf8: There are no SBTPC objects to validate: no sbtpcbackup() or "
                       "sbtpcrestore() call for the session succeeded."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sbtpcend rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(opens(), opened) << server_.read_file("snapsvc.log");
    EXPECT_EQ(testutil::read_file(grprun), "Proxy session started\nProxy session started\n");

    // A restore leaves the log alone.
    out = proxy({"pcrestore:g1=" + f1, "pcvalidate", "pcrun", "pcend", "end"},
                ",grprun_snapshot=grprun.log");
    EXPECT_NE(out.find("sbtpcvalidate rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(testutil::read_file(grprun), "Proxy session started\nProxy session started\n");

    const std::string outside = root_ + "/outside.log";
    ASSERT_EQ(symlink(outside.c_str(), (tmp + "/linked.log").c_str()), 0);
    ASSERT_EQ(mkdir((tmp + "/dir.log").c_str(), 0755), 0);
    const char *refused[] = {"../outside.log", "sub/x.log", "linked.log", "dir.log", ".."};
    int n = 2;
    for (const char *name : refused) {
        const std::string handle = "g" + std::to_string(n++);
        out = proxy({"pcbackup:" + handle + "=" + f1, "pcvalidate", "pcend", "end"},
                    std::string(",grprun_snapshot=") + name);
        EXPECT_NE(out.find("sbtpcvalidate rc=-1\n  error rc=0 code=7501\n"), std::string::npos)
            << name << "\n"
            << out;
        EXPECT_NE(out.find("  utf8: The qvrkxostart log file '" + tmp + "/" + name +
                           "' could not be opened."),
                  std::string::npos)
            << name << "\n"
            << out;
        EXPECT_EQ(opens(), opened + 1) << name;
    }
    struct stat st {};
    EXPECT_NE(lstat(outside.c_str(), &st), 0);
    EXPECT_NE(lstat((std::string(find_qvrapps_tmpdir().shown()) + "/../outside.log").c_str(), &st),
              0);

    // The first file was queried but never backed up, the second was:
    // validation drops only the first, the second is saved, and the end
    // waits for its post-processing to finish before the session closes.
    const std::string f2 = data_file("oradata/h.dbf", 1 << 16, 52);
    const std::string f3 = data_file("oradata/i.dbf", 1 << 16, 53);
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "phase 6 2 done\n"));
    const size_t logged = server_.read_file("snapsvc.log").size();
    out = proxy(
        {"pcquerybackup:" + f3, "pcbackup:g8=" + f2, "pcvalidate", "pcrun", "pcend", "end"});
    ASSERT_TRUE(server_.write_file("snapsvc.conf", ""));
    EXPECT_NE(out.find("sbtpcquerybackup rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcvalidate rc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sbtpcstatus handle=1 status=5 rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("invalid state"), std::string::npos) << out;
    const std::string calls = server_.read_file("snapsvc.log").substr(logged);
    EXPECT_NE(calls.find("status 6 1 3"), std::string::npos) << calls;
}

TEST(SbtServerPrivate, All)
{
    run_in_private_net("SbtServer.DISABLED_*", 6);
}

TEST(SbtPiecesPrivate, All)
{
    run_in_private_net("SbtPieces.DISABLED_*:-SbtPieces.DISABLED_AFlippedStoredByte*:"
                       "SbtPieces.DISABLED_ACutMediaDatabase*",
                       24);
}

// Apart, as it waits out the media database's retries.
TEST(SbtPiecesPrivate, CutMediaDatabase)
{
    run_in_private_net("SbtPieces.DISABLED_ACutMediaDatabase*", 1);
}

// In a private run of its own, so that it runs beside the others.
TEST(SbtPiecesPrivate, FlippedStoredBytes)
{
    run_in_private_net("SbtPieces.DISABLED_AFlippedStoredByte*", 1);
}

// A stopped stand-in's roads each take a minute or more of real deadlines.
TEST(SbtPiecesPrivate, StoppedServerBackup)
{
    run_in_private_net("SbtPiecesStopped.DISABLED_*Backup*", 1);
}
TEST(SbtPiecesPrivate, StoppedServerAtThePieceEnd)
{
    run_in_private_net("SbtPiecesStopped.DISABLED_*AtThePieceEnd*", 1);
}
TEST(SbtPiecesPrivate, StoppedServerRestore)
{
    run_in_private_net("SbtPiecesStopped.DISABLED_*Restore*", 1);
}

TEST(SbtProxyPrivate, All)
{
    run_in_private_net(
        "SbtProxy.DISABLED_*-SbtProxy.DISABLED_StagingCorners*:SbtProxy.DISABLED_TheMySql*:"
        "SbtProxy.DISABLED_ARawDevice*",
        6);
}

// The unprivileged staging cases and the MySQL build, in a run of their own.
TEST(SbtProxyPrivate, StagingAndMySql)
{
    run_in_private_net("SbtProxy.DISABLED_StagingCorners*:SbtProxy.DISABLED_TheMySql*", 2);
}

// A loop device needs root in the test's own namespace; without one the
// inner test skips with its reason, and so does this one.
TEST(SbtProxyPrivate, RawDevice)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("SbtProxy.DISABLED_ARawDevice*");
    if (r.skipped || r.output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace

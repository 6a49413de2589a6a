// krixnotesrestore's options and parameters: first source wins, -Z counted,
// -T ends the run, unknown letters refused, limits on the log directory and
// the batch, the checks of the log options and of the recover paths, the
// common path taken off the destination, and a child's -a pairs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lotus/notes_params.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

namespace {

class NotesParams : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notesparams");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        for (const char *name : {"QVR_SERVER", "QVR_CLIENT", "QVR_DEBUG_FILE", "QVR_DEBUG_LEVEL"})
            unsetenv(name);
        // The parameter phase puts the Notes directories into the process's
        // environment; each test gets its own back.
        for (const char *name : {"PATH", "LD_LIBRARY_PATH", "Notes_ExecDirectory"}) {
            const char *value = getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        unsetenv("Notes_ExecDirectory");
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        ctx_.reset();
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // The parameter phase over the arguments (after the program name);
    // the message number of its error, 0 for none.
    int run(std::vector<std::string> args)
    {
        ctx_ = std::make_unique<notes_recov_t>(logger_);
        args.insert(args.begin(), "krixnotesrestore");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        errinfo *err = notes_recov_get_parameters(ctx_.get(), static_cast<int>(args.size()),
                                                  argv.data());
        last_ = err && err->text ? err->text : "";
        const int id = err ? err->structext.id : 0;
        msg_free(err);
        return id;
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const val *v = ctx_->recoverPaths; v; v = v->next)
            out.push_back(v->text);
        return out;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string dir_;
    std::string last_;
    tqv_logger_t logger_ = nullptr;
    std::unique_ptr<notes_recov_t> ctx_;
};

TEST_F(NotesParams, OptionsAndTheirRefusals)
{
    const std::string host = "localhost";
    const std::vector<std::string> srv = {"-s", host, "-c", host};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = srv;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Row {
        std::vector<std::string> args;
        int msgnum;
    } rows[] = {
        {with({"/notes/a.nsf"}), 0},
        {with({"-v"}), 38547},
        {with({"-x"}), 38547},
        {with({"-?"}), 28727},
        {with({"-T", "/x", "-s", "other", "/notes/a.nsf"}), 72310},
        {with({"-p", std::string(513, 'p')}), 28981},
        {with({"-p", std::string(512, 'p')}), 0},
        {with({"-l", "3"}), 97535},
        {with({"-l", "3", "-d", "/r"}), 97544},
        {with({"-l", "3", "-d", "/r", "-N"}), 0},
        {with({"NOTES", "/notes/a.nsf"}), 28988},
        // Names that do not resolve are refused before anything is asked of them.
        {{"-s", "no-such-host.invalid", "-c", host, "/notes/a.nsf"}, 28734},
        {{"-s", host, "-c", "no-such-host.invalid", "/notes/a.nsf"}, 28735},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args.back());
        EXPECT_EQ(run(r.args), r.msgnum) << last_;
    }
    EXPECT_NE(run(with({"-s", "again"})), 0);
    EXPECT_NE(last_.find("has already been set"), std::string::npos) << last_;
    ASSERT_EQ(run(with({"-Z", "-Z", "-Z", "-d", "NOTES:/restore/", "-A", "NOTES:/notes/\"b c\"",
                        "\"/notes/d.nsf\""})),
              0)
        << last_;
    EXPECT_EQ(ctx_->dbiid, 2);
    EXPECT_EQ(ctx_->relocation, "/restore");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/notes/\"b c\"", "/notes/d.nsf"}));
    // -A with the default answer "n": every existing file skipped unasked.
    EXPECT_EQ(ctx_->overwrite.prompt, 0);
    EXPECT_EQ(ctx_->overwrite.answer.forAll, 1);
    EXPECT_EQ(ctx_->overwrite.answer.answer, 2);
    ASSERT_EQ(run(with({"-Z", "NOTES"})), 0);
    EXPECT_EQ(ctx_->dbiid, 1);
    EXPECT_EQ(ctx_->wholeNotes, 1);
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(ctx_->batchSize, 5000);
}

// A refused value is explained in the log: which option or name, the
// parameter's help text or why there is none, then the error.
TEST_F(NotesParams, ARefusedValueIsExplainedWithItsHelp)
{
    struct Row {
        std::vector<std::string> args;
        const char *first, *param, *noHelp;
    } rows[] = {
        {{"-s", "localhost", "-c", "localhost", "-D", "11"},
         "The -D (QVR_DEBUG_LEVEL) command line option was invalid.",
         "QVR_DEBUG_LEVEL",
         "No help text could be obtained for the command line option -D because of error:"},
        {{"-s", "no-such-host.invalid", "-c", "localhost", "/a.nsf"},
         "The QX server name 'no-such-host.invalid' is not valid.",
         "QVR_SERVER",
         "No help text could be obtained for the parameter 'QVR_SERVER' because of error:"},
        {{"-s", "localhost", "-c", "no-such-host.invalid", "/a.nsf"},
         "The QX client name 'no-such-host.invalid' is not valid.",
         "QVR_CLIENT",
         "No help text could be obtained for the parameter 'QVR_CLIENT' because of error:"},
        {{"-s", "localhost", "-c", "localhost", "/a.nsf"},
         "The value of the environment variable 'QVR_DEBUG_LEVEL' was invalid.",
         "QVR_DEBUG_LEVEL",
         "No help text could be obtained for the environment variable 'QVR_DEBUG_LEVEL' "
         "because of error:"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.first);
        const size_t before = testutil::read_file(dir_ + "/log").size();
        const bool from_env = strstr(r.first, "environment") != nullptr;
        if (from_env)
            setenv("QVR_DEBUG_LEVEL", "11", 1);
        EXPECT_NE(run(r.args), 0);
        unsetenv("QVR_DEBUG_LEVEL");
        errinfo *help = nullptr;
        tqv_error_t none = tqv_parms_list_get_help(ctx_->parms, r.param, &help);
        const bool has_help = !none && help && help->text && *help->text;
        tqv_error_destroy(none);
        const std::string explained = has_help ? help->text : r.noHelp;
        const std::string log = testutil::read_file(dir_ + "/log").substr(before);
        const size_t first = log.find(r.first);
        ASSERT_NE(first, std::string::npos) << log;
        const size_t text = log.find(explained, first);
        EXPECT_NE(text, std::string::npos) << log;
        EXPECT_NE(log.find("The specific error received was:", text), std::string::npos) << log;
    }
}

// A plain configuration file (-z) is read for the Lotus parameters: what the
// command line set keeps its value, and the server deadlines are there for
// the sessions.
TEST_F(NotesParams, APlainConfigurationFileIsRead)
{
    const std::string before = getenv("PATH") ? getenv("PATH") : "";
    ASSERT_FALSE(before.empty());
    const std::string cfg = dir_ + "/notes.cfg";
    std::ofstream(cfg) << "QVR_SERVER = other\nQVR_MMD_RECV_TIMEOUT = 7\n"
                          "Notes_ExecDirectory = /opt/notes\n";
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-z", cfg, "/notes/a.nsf"}), 0) << last_;
    EXPECT_EQ(krix_parm_text(ctx_->parms, "QVR_SERVER"), "localhost");
    EXPECT_EQ(krix_parm_text(ctx_->parms, "QVR_MMD_RECV_TIMEOUT"), "7");
    EXPECT_EQ(krix_parm_text(ctx_->parms, "Notes_ExecDirectory"), "/opt/notes");
    // The file is named again to each child.
    EXPECT_EQ(ctx_->configFile, cfg);
    EXPECT_EQ(krix_deadline_settings(ctx_->parms),
              std::vector<std::string>{"QVR_MMD_RECV_TIMEOUT=7"});
    // A configured PATH follows the environment's, and the Notes directory leads.
    setenv("PATH", before.c_str(), 1);
    std::ofstream(cfg) << "PATH = /opt/x\nNotes_ExecDirectory = /opt/notes\n";
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-z", cfg, "/notes/a.nsf"}), 0) << last_;
    EXPECT_EQ(krix_parm_text(ctx_->parms, "PATH"), "/opt/notes:" + before + ":/opt/x");
    EXPECT_EQ(std::string(getenv("PATH")), "/opt/notes:" + before + ":/opt/x");
    EXPECT_EQ(std::string(getenv("LD_LIBRARY_PATH")).rfind("/opt/notes", 0), 0u);
}

TEST_F(NotesParams, BatchesCommonPathsAndAChildsPairs)
{
    // The run itself takes the common path off the destination when the
    // configuration asks, and -k stops link targets being followed.
    const std::string cfg = dir_ + "/common.cfg";
    std::ofstream(cfg) << "QVR_RECOVER_OPTIONS = REMOVE_COMMON_PATH\n";
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-z", cfg, "-d", "/dest", "-k",
                   "/a/b/x.nsf", "/a/bc/y.nsf"}),
              0)
        << last_;
    EXPECT_EQ(ctx_->relocation, "/dest,a/");
    EXPECT_EQ(ctx_->followLinks, 0);
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-d", "/dest", "/a/b/x.nsf"}), 0);
    EXPECT_EQ(ctx_->relocation, "/dest");
    EXPECT_EQ(ctx_->followLinks, 1);
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-d", "/dest", "/a/b/x.nsf",
                   "/a/bc/y.nsf"}),
              0)
        << last_;
    tqv_parms_list_t *p = ctx_->parms;
    val *options = vallist_build("remove_common_path", nullptr);
    ASSERT_EQ(tqv_parms_list_set(p, "QVR_RECOVER_OPTIONS", options), nullptr);
    vallist_free(options);
    notes_recov_remove_common_path(ctx_.get());
    EXPECT_EQ(ctx_->relocation, "/dest,a/");
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-d", "/dest", "/x.nsf", "/y.nsf"}), 0);
    options = vallist_build("REMOVE_COMMON_PATH", nullptr);
    ASSERT_EQ(tqv_parms_list_set(ctx_->parms, "QVR_RECOVER_OPTIONS", options), nullptr);
    vallist_free(options);
    notes_recov_remove_common_path(ctx_.get());
    EXPECT_EQ(ctx_->relocation, "/dest");
    // 10 items cached over 20 children is no batch at all.
    ASSERT_EQ(run({"-s", "localhost", "-c", "localhost", "-P", "20", "/a.nsf"}), 0);
    ASSERT_EQ(tqv_parms_list_set(ctx_->parms, "QVR_NUMBER_OF_FILES_CACHED", "10"), nullptr);
    errinfo *err = notes_recov_set_fields_using_tqv_parms(ctx_.get());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 81347);
    msg_free(err);
    // A child takes its five pairs and nothing else; text without "=" is refused.
    ASSERT_EQ(run({"-B", "-a", "CHILD_RECOV_ITEM_SHMEM_NAME=sysv:semid 7", "-a",
                   "CHILD_RECOV_ITEM_SHMEM_SIZE=1040", "-a", "OTHER=1", "ignored/path"}),
              0)
        << last_;
    EXPECT_EQ(ctx_->child, 1);
    EXPECT_EQ(ctx_->itemShmName, "sysv:semid 7");
    EXPECT_EQ(ctx_->itemShmSize, 1040u);
    EXPECT_TRUE(paths().empty());
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("Ignoring -a OTHER=1"), std::string::npos);
    EXPECT_EQ(run({"-B", "-a", "noequals"}), 67322);
}

}  // namespace

namespace {

// The program answers usage, --help and a bad option before it starts
// anything: no server is named, so a contact would show as a failure text.
TEST(NotesRestoreProgram, AnswersHelpUsageAndBadOptionsAtOnce)
{
    struct Row {
        const char *args;
        int status;
        const char *says;
    } rows[] = {{"--help", 0, "Usage:"},
                {"", 36, "Usage:"},
                {"-v", 36, "unknown option -v"},
                {"-x /notes/a.nsf", 36, "unknown option -x"},
                {"-?", 36, "Usage:"},
                {"/notes/a.nsf -s", 36, "option -s needs a value"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        const std::string out = testproc::command_line(std::string(KRIXNOTESRESTORE) + " " +
                                                       r.args + " 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_NE(out.find("rc=" + std::to_string(r.status)), std::string::npos) << out;
        EXPECT_EQ(out.find("RPC"), std::string::npos) << out;
        EXPECT_EQ(out.find("qvrexecd"), std::string::npos) << out;
    }
}

}  // namespace

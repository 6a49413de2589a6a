// One log's session against a vendor library that answers what the stand-in
// library never does: a read that ends at once with no byte. Such a log is
// no empty log retrieved; the library's query says whether it is absent or
// failed, and no file is left either way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db2/tools/logfetch_session.h"
#include "liblocal/fs/qjstale.h"
#include "testutil/testfiles.h"

namespace logfetch_session {

// What the library answers: each sqluvget in turn, and whether its query
// lists the log.
struct Script {
    std::vector<std::pair<int, std::string>> gets;
    size_t next = 0;
    bool stored = false;
    int queried = 0;
} script;

int vendor_cb;

int fake_init(Init_input *, Init_output *out, Return_code *)
{
    out->pVendorCB = &vendor_cb;
    return SQLUV_OK;
}

int fake_get(void *, Data *data, Return_code *)
{
    if (script.next >= script.gets.size())
        return SQLUV_IO_ERROR;
    const auto &[code, bytes] = script.gets[script.next++];
    memcpy(data->dataptr, bytes.data(), bytes.size());
    data->actual_buff_size = static_cast<int32_t>(bytes.size());
    return code;
}

int fake_end(int32_t, void *, Init_output *, Return_code *)
{
    return SQLUV_OK;
}

int fake_next(void *, db2VendorQueryInfo *q, Return_code *)
{
    if (script.queried++ > 0 || !script.stored)
        return SQLUV_ENDOFDATA;
    snprintf(q->filename, sizeof q->filename, "C0000000_S0000004.LOG");
    return SQLUV_MORE_DATA;
}

TEST(LogFetchSession, AReadWithoutAByteIsNeverAnEmptyLog)
{
    const struct {
        const char *name;
        std::vector<std::pair<int, std::string>> gets;
        bool stored;
        logfetch_result result;
        const char *file;  // none: no file left
    } rows[] = {
        {"ends at once, not stored", {{SQLUV_ENDOFMEDIA, ""}}, false, LOGFETCH_ABSENT, nullptr},
        {"ends at once, stored", {{SQLUV_ENDOFMEDIA_NO_DATA, ""}}, true, LOGFETCH_FAILED, nullptr},
        {"says OK at once", {{SQLUV_OK, ""}}, false, LOGFETCH_ABSENT, nullptr},
        {"data, then the end",
         {{SQLUV_MORE_DATA, "abc"}, {SQLUV_ENDOFMEDIA, "de"}},
         true,
         LOGFETCH_RETRIEVED,
         "abcde"},
    };
    const db2_vendor_functions functions{fake_init, nullptr, fake_get,
                                         fake_end,  nullptr, fake_next};
    std::vector<char> buffer(LOGFETCH_BUFFER_SIZE);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        script = Script{row.gets, 0, row.stored, 0};
        const std::string dir = testutil::make_temp_dir("logfetchsession");
        logfetch_session_args args{};
        args.database = "SAMPLE";
        args.instance = "db2inst1";
        args.db2_file_name = "C0000000_S0000004.LOG";
        args.output_name = "S0000004.LOG";
        args.destination = dir.c_str();
        args.buffer = buffer.data();
        sqluv_call_block block{};
        EXPECT_EQ(fetch_one_file(&functions, &block, &args), row.result);
        if (row.file) {
            EXPECT_EQ(testutil::read_file(dir + "/S0000004.LOG"), row.file);
            EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{"S0000004.LOG"});
        } else {
            EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{});
        }
        testutil::remove_tree(dir);
    }
}

// What each session start found at the path its options name.
struct Seen {
    std::string path, text;
    mode_t mode = 0;
};
std::vector<Seen> seen;

int looking_init(Init_input *in, Init_output *out, Return_code *rc)
{
    Seen s;
    const char *options = static_cast<const char *>(in->options);
    if (options && options[0] == '@') {
        s.path = options + 1;
        s.text = testutil::read_file(s.path);
        struct stat st {};
        if (stat(s.path.c_str(), &st) == 0)
            s.mode = st.st_mode & 07777;
    }
    seen.push_back(s);
    return fake_init(in, out, rc);
}

// The run's configuration is there while each session starts (the fetch's
// and its query's), 0600 under a new name of this run's, and gone once the
// start returned; one that an ended run left goes at the sweep, this run's
// and another pattern's stay.
TEST(LogFetchSession, TheConfigurationIsThereOnlyWhileASessionStarts)
{
    const std::string dir = testutil::make_temp_dir("logfetchcfg");
    logfetch_temp_cfg cfg;
    cfg.dir = dir;
    cfg.text = "DB2_ALIAS=SAMPLE\nUSER_PSWD=s3cr3t-pw\n";
    const db2_vendor_functions functions{looking_init, nullptr, fake_get,
                                         fake_end,     nullptr, fake_next};
    std::vector<char> buffer(LOGFETCH_BUFFER_SIZE);
    const std::string out = testutil::make_temp_dir("logfetchcfgout");
    logfetch_session_args args{};
    args.database = "SAMPLE";
    args.instance = "db2inst1";
    args.db2_file_name = "C0000000_S0000004.LOG";
    args.output_name = "S0000004.LOG";
    args.destination = out.c_str();
    args.cfg = &cfg;
    args.buffer = buffer.data();
    // No byte, then the query: two session starts.
    script = Script{{{SQLUV_ENDOFMEDIA, ""}}, 0, false, 0};
    seen.clear();
    sqluv_call_block block{};
    EXPECT_EQ(fetch_one_file(&functions, &block, &args), LOGFETCH_ABSENT);
    ASSERT_EQ(seen.size(), 2u);
    const std::regex named(dir + "/krixdb2logfetch\\." + qj_owner_tag() + "\\.[a-z0-9]{8}\\.cfg");
    for (const Seen &s : seen) {
        EXPECT_TRUE(std::regex_match(s.path, named)) << s.path;
        EXPECT_EQ(s.text, cfg.text);
        EXPECT_EQ(s.mode, 0600u);
    }
    EXPECT_NE(seen[0].path, seen[1].path);
    EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{});
    EXPECT_TRUE(cfg.path.empty());

    // A directory where nothing can be made: the log fails before any session.
    logfetch_temp_cfg nowhere;
    nowhere.dir = dir + "/missing";
    args.cfg = &nowhere;
    seen.clear();
    EXPECT_EQ(fetch_one_file(&functions, &block, &args), LOGFETCH_FAILED);
    EXPECT_TRUE(seen.empty());

    const pid_t child = fork();
    if (child == 0) {
        logfetch_temp_cfg left;
        left.dir = dir;
        left.text = "USER_PSWD=x\n";
        _exit(logfetch_cfg_write(&left).empty() ? 1 : 0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::set<std::string> killed = testutil::dir_names(dir);
    ASSERT_EQ(killed.size(), 1u);
    const std::string mine = logfetch_cfg_write(&cfg);
    ASSERT_FALSE(mine.empty());
    std::ofstream(dir + "/krixdb2logfetch.other.cfg") << "x";
    EXPECT_EQ(logfetch_cfg_sweep(nullptr, dir.c_str()), 1);
    EXPECT_EQ(testutil::dir_names(dir),
              (std::set<std::string>{mine.substr(dir.size() + 1), "krixdb2logfetch.other.cfg"}));
    logfetch_cfg_remove(&cfg);
    testutil::remove_tree(dir);
    testutil::remove_tree(out);
}

}  // namespace logfetch_session

// One log's session against a vendor library that answers what the stand-in
// library never does: a read that ends at once with no byte. Such a log is
// no empty log retrieved; the library's query says whether it is absent or
// failed, and no file is left either way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db2/tools/logfetch_session.h"
#include "liblocal/fs/qjstale.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"

namespace logfetch_session {

// What the library answers: each sqluvget in turn, and whether its query
// lists the log.
struct Script {
    std::vector<std::pair<int, std::string>> gets;
    size_t next = 0;
    bool stored = false;
    int queried = 0;
    const char *said = "";            // the library's text of a failed get
    bool query_fails = false;         // the query of stored logs fails (a server gone)
    bool query_cannot_start = false;  // the query's session does not start
    int started = 0;
    bool overstates = false;  // a get says it gave more than the buffer holds
} script;

int vendor_cb;

int fake_init(Init_input *, Init_output *out, Return_code *)
{
    // A library may fill in its handle before it fails the start.
    out->pVendorCB = &vendor_cb;
    return script.started++ > 0 && script.query_cannot_start ? SQLUV_INIT_FAILED : SQLUV_OK;
}

int fake_get(void *, Data *data, Return_code *rc)
{
    // Past its script the library fails with no byte, and a session that
    // reads on after that ends the test before it can fill the disk.
    if (script.next >= script.gets.size()) {
        data->actual_buff_size = 0;
        if (script.next++ > script.gets.size() + 8) {
            fputs("sqluvget is called on and on past a failure\n", stderr);
            abort();
        }
        return SQLUV_IO_ERROR;
    }
    const auto &[code, bytes] = script.gets[script.next++];
    memcpy(data->dataptr, bytes.data(), bytes.size());
    data->actual_buff_size = script.overstates ? data->buff_size + 1
                                               : static_cast<int32_t>(bytes.size());
    if (code == SQLUV_IO_ERROR)
        snprintf(rc->description, sizeof rc->description, "%s", script.said);
    return code;
}

int fake_end(int32_t, void *, Init_output *, Return_code *)
{
    return SQLUV_OK;
}

int fake_next(void *, db2VendorQueryInfo *q, Return_code *)
{
    if (script.query_fails)
        return SQLUV_IO_ERROR;
    if (script.queried++ > 0 || !script.stored)
        return SQLUV_ENDOFDATA;
    snprintf(q->filename, sizeof q->filename, "C0000000_S0000004.LOG");
    return SQLUV_MORE_DATA;
}

// A read that gives no byte is no empty log retrieved: the query decides,
// and only a log it does not list is "not there" with no data written. A
// failed log's last line names its cause: the library's words for the read,
// or what the query said.
// What the library's query of stored logs does.
enum Query { ANSWERS, FAILS, CANNOT_START };

TEST(LogFetchSession, AReadWithoutAByteIsNeverAnEmptyLog)
{
    const std::string unable = "Unable to retrieve the backup image 'S0000004.LOG'";
    const struct {
        const char *name;
        std::vector<std::pair<int, std::string>> gets;
        bool stored;
        Query query;
        const char *said;
        logfetch_result result;
        const char *file;  // none: no file left
        std::string last;  // the log's last line; empty: no failure said
        bool overstates = false;
    } rows[] = {
        {"ends at once, not stored",
         {{SQLUV_ENDOFMEDIA, ""}},
         false,
         ANSWERS,
         "",
         LOGFETCH_ABSENT,
         nullptr,
         ""},
        {"ends at once, stored",
         {{SQLUV_ENDOFMEDIA_NO_DATA, ""}},
         true,
         ANSWERS,
         "",
         LOGFETCH_FAILED,
         nullptr,
         unable + ": the log is stored but gave no data."},
        {"says OK at once", {{SQLUV_OK, ""}}, false, ANSWERS, "", LOGFETCH_ABSENT, nullptr, ""},
        {"fails at once, the query too (a frozen server)",
         {{SQLUV_IO_ERROR, ""}},
         true,
         FAILS,
         "timed out after 20 s (1478)",
         LOGFETCH_FAILED,
         nullptr,
         unable + ": timed out after 20 s (1478)."},
        {"ends at once, the query fails",
         {{SQLUV_ENDOFMEDIA, ""}},
         true,
         FAILS,
         "",
         LOGFETCH_FAILED,
         nullptr,
         unable + ": the library could not be asked whether the log is stored."},
        {"ends at once, the query cannot start",
         {{SQLUV_ENDOFMEDIA, ""}},
         false,
         CANNOT_START,
         "",
         LOGFETCH_FAILED,
         nullptr,
         unable + ": the library could not be asked whether the log is stored."},
        {"fails after data",
         {{SQLUV_MORE_DATA, "abc"}, {SQLUV_IO_ERROR, ""}},
         true,
         ANSWERS,
         "connection lost (1478)",
         LOGFETCH_FAILED,
         nullptr,
         unable + ": connection lost (1478)."},
        {"data, then the end",
         {{SQLUV_MORE_DATA, "abc"}, {SQLUV_ENDOFMEDIA, "de"}},
         true,
         ANSWERS,
         "",
         LOGFETCH_RETRIEVED,
         "abcde",
         ""},
        {"more than the buffer holds",
         {{SQLUV_MORE_DATA, "abc"}, {SQLUV_ENDOFMEDIA, "de"}},
         true,
         ANSWERS,
         "",
         LOGFETCH_FAILED,
         nullptr,
         unable + ": the library gave more than the buffer holds.",
         true},
    };
    const db2_vendor_functions functions{fake_init, nullptr, fake_get,
                                         fake_end,  nullptr, fake_next};
    std::vector<char> buffer(LOGFETCH_BUFFER_SIZE);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        script = Script{
            row.gets, 0, row.stored, 0, row.said, row.query == FAILS, row.query == CANNOT_START};
        script.overstates = row.overstates;
        const std::string dir = testutil::make_temp_dir("logfetchsession");
        const std::string log = testutil::make_temp_dir("logfetchsessionlog") + "/log";
        tqv_logger_t logger = tqv_logger_create(log.c_str(), TQV_LOG_NEWLINE, 9);
        logfetch_session_args args{};
        args.logger = logger;
        args.database = "SAMPLE";
        args.instance = "db2inst1";
        args.db2_file_name = "C0000000_S0000004.LOG";
        args.output_name = "S0000004.LOG";
        args.destination = dir.c_str();
        args.buffer = buffer.data();
        sqluv_call_block block{};
        EXPECT_EQ(fetch_one_file(&functions, &block, &args), row.result);
        tqv_logger_destroy(logger);
        const std::string said = testutil::read_file(log);
        if (row.file) {
            EXPECT_EQ(testutil::read_file(dir + "/S0000004.LOG"), row.file);
            EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{"S0000004.LOG"});
        } else {
            EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{});
        }
        EXPECT_EQ(said.find("No data was written") != std::string::npos,
                  row.result == LOGFETCH_ABSENT)
            << said;
        if (row.last.empty()) {
            EXPECT_EQ(said.find(unable), std::string::npos) << said;
        } else {
            EXPECT_NE(testutil::last_line(said).find(row.last), std::string::npos) << said;
        }
        testutil::remove_tree(dir);
        testutil::remove_tree(log.substr(0, log.rfind('/')));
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

    // No descriptor of the file is left open once it is gone.
    const int fds = testutil::open_fd_count();
    ASSERT_FALSE(logfetch_cfg_write(&cfg).empty());
    logfetch_cfg_remove(&cfg);
    EXPECT_EQ(testutil::open_fd_count(), fds);
    // A name longer than the signal handler's buffer is never made.
    logfetch_temp_cfg deep;
    deep.dir = std::string(4090, 'd');
    errno = 0;
    EXPECT_TRUE(logfetch_cfg_write(&deep).empty());
    EXPECT_EQ(errno, ENAMETOOLONG);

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

// krixiqrestore's request as its -z file sets it: the selective type and
// its refusals, the point-in-time settings, the recover time and the
// defaults, read before any server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/msglog.h"
#include "module/app/tqv_client.h"
#include "sybase/restore/iq_restore_run.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

TEST(IqRestoreRequest, TheConfigurationFileAsTheRunReadsIt)
{
    testutil::set_clock([] { return time_t{1700000000}; });
    setenv("TZ", "UTC", 1);
    tzset();
    for (const char *name : {"QVR_CLIENT", "QVR_SERVER", "QVR_DEBUG_LEVEL", "QVR_TEMPDIR", "USER",
                             "PASSWORD", "SYBASE"})
        unsetenv(name);
    const std::string dir = testutil::make_temp_dir("iqopts.");
    char *encrypted = nullptr;
    ASSERT_EQ(tqv_encrypt(nullptr, "pw", &encrypted), nullptr);
    const std::string base = "IQ_USER = dba\nUSER_PSWD = \"" + std::string(encrypted) +
                             "\"\nQVR_SERVER = localhost\nQVR_CLIENT = client1\n";
    std::free(encrypted);
    const std::string name = "SYBASE = /opt/sybase\nQVR_SAVESET_NAME = IQ:/salesdb\n";
    const std::string pit = "IQ_PIT_RESTORE_ENABLE = TRUE\nIQ_PIT_RESTORE_LOG_PATH = /l1, /l2\n"
                            "IQ_PIT_RESTORE_TIMESTAMP = "
                            "2026-01-02 03:04:05\nIQ_PIT_RESTORE_BEFORE_PREV_FULL = TRUE\n"
                            "IQ_CLEAR_LOG = TRUE\nIQ_OVERWRITE_EXISTING = TRUE\n";
    struct Row {
        const char *what;
        std::string text;
        int error;  // the message's number; -1 none
        int type;
        bool pit;
        int64_t recover_time;
    } rows[] = {
        {"database", base + name, -1, 0, false, 1700000000},
        {"read-write", base + name + "IQ_SELECTIVE_TYPE = readwrite\n", -1, 1, false, 1700000000},
        {"read-only dbspace",
         base + name + "IQ_SELECTIVE_TYPE = READONLY\nIQ_READONLY_DBSPACES = USER_RO\n", -1, 2,
         false, 1700000000},
        {"read-only dbfile",
         base + name + "IQ_SELECTIVE_TYPE = readonly\nIQ_READONLY_DBFILES = /iq/ro1.iq\n", -1, 3,
         false, 1700000000},
        {"read-only lists without the type restore the database",
         base + name + "IQ_READONLY_DBSPACES = USER_RO\n", -1, 0, false, 1700000000},
        {"point in time at a recover time",
         base + name + pit + "QVR_RECOVER_TIME = 11/14/2023 22:00:00\n", -1, 0, true, 1699999200},
        {"read-only without a dbspace or dbfile", base + name + "IQ_SELECTIVE_TYPE = READONLY\n",
         170663, 0, false, 0},
        {"read-only with both",
         base + name +
             "IQ_SELECTIVE_TYPE = READONLY\nIQ_READONLY_DBSPACES = USER_RO\n"
             "IQ_READONLY_DBFILES = /iq/ro1.iq\n",
         170664, 0, false, 0},
        {"no SYBASE", base + "QVR_SAVESET_NAME = IQ:/salesdb\n", 170551, 0, false, 0},
        {"no save set name", base + "SYBASE = /opt/sybase\n", 170552, 0, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string cfg = dir + "/iq.cfg";
        std::ofstream(cfg) << row.text;
        std::vector<std::string> args = {"krixiqrestore", "-z", cfg};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        iq_restore_options o;
        errinfo *err = iq_restore_get_parms(&o, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(err ? static_cast<int>(err->structext.id) : -1, row.error);
        msg_free(err);
        if (row.error != -1)
            continue;
        ASSERT_NE(o.base.database, nullptr);
        EXPECT_EQ(o.base.database->name, "salesdb");
        EXPECT_EQ(o.base.selective_type, row.type);
        EXPECT_EQ(o.recover_time, row.recover_time);
        EXPECT_EQ(o.base.password, "pw");
        EXPECT_EQ(o.base.client, "client1");
        EXPECT_EQ(o.base.max_start_retries, 4);
        EXPECT_EQ(o.pit, row.pit);
        EXPECT_EQ(o.before_prev_full, row.pit);
        EXPECT_EQ(o.clear_log, row.pit);
        EXPECT_EQ(o.overwrite, row.pit);
        const std::vector<std::string> paths = {"/l1", "/l2"};
        EXPECT_EQ(o.base.log_paths, row.pit ? paths : std::vector<std::string>());
        EXPECT_EQ(o.timestamp, row.pit ? "2026-01-02 03:04:05" : "");
    }
    testutil::remove_tree(dir);
    testutil::set_clock(nullptr);
}

}  // namespace

// Debug files and message logs in a directory others can write: every plant refused with its target whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "testutil/plants.h"
#include "testutil/testfiles.h"

namespace {

using testutil::kPlantRows;
using testutil::plant_kind;
using testutil::planted;

class SharedLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "plants are given to another user: root only";
        logs = testutil::make_temp_dir("shared_logs.");
        spare = testutil::make_temp_dir("shared_logs-spare.");
        ASSERT_FALSE(logs.empty());
        ASSERT_FALSE(spare.empty());
        Debug = 0;
    }
    void TearDown() override
    {
        Debug = 0;
        dfclose();
        dfclose_at_thread_level();
        msg_log_close();
    }
    // A fresh name and a room for its plant's target.
    std::pair<std::string, std::string> next_name()
    {
        const std::string n = std::to_string(count++);
        const std::string room = spare + "/" + n;
        EXPECT_EQ(mkdir(room.c_str(), 0755), 0);
        return {logs + "/agent" + n + ".log", room};
    }
    std::string logs, spare;
    int count = 0;
};

// The agents' debug files: a planted name costs only the name. The lines go
// into the user's own file beside it, the debug line says where, the plant's
// target stays whole.
TEST_F(SharedLogs, ADebugFileIsNeverAPlant)
{
    for (const auto &row : kPlantRows) {
        for (const bool thread_level : {false, true}) {
            const auto [name, room] = next_name();
            planted plant(row.kind, name, room);
            ASSERT_TRUE(plant.ok()) << row.name;
            Debug = 2;
            if (thread_level)
                dfopen_at_thread_level(name.c_str());
            else
                dfopen(name.c_str());
            Debug = 0;
            EXPECT_NE(thread_level ? dfopen_thread_filehndl() : dfopen_filehndl(), nullptr)
                << row.name;
            DPRINTF(0, "a line for whatever was opened\n");
            EXPECT_EQ(plant.changed(), "") << row.name << (thread_level ? " (thread)" : "");
            dfclose();
            dfclose_at_thread_level();
            const std::string own = testutil::read_file(name + ".0");
            EXPECT_NE(own.find("Opened file " + name + ".0 for dprintf writing."),
                      std::string::npos)
                << row.name << ": " << own;
            EXPECT_NE(own.find("a line for whatever was opened"), std::string::npos) << row.name;
            ASSERT_EQ(unlink((name + ".0").c_str()), 0);
        }
    }
}

TEST_F(SharedLogs, ADebugFileOfTheUsersOwnIsAppended)
{
    const std::string name = logs + "/own.log";
    dfopen(name.c_str());
    ASSERT_NE(dfopen_filehndl(), nullptr);
    DPRINTF(0, "one\n");
    dfclose();
    dfopen(name.c_str());
    DPRINTF(0, "two\n");
    dfclose();
    const std::string text = testutil::read_file(name);
    EXPECT_NE(text.find("one"), std::string::npos);
    EXPECT_NE(text.find("two"), std::string::npos);
}

// A thread's own file replaces a stream it was lent: the lent one is never
// closed, the own one is closed at the end.
TEST_F(SharedLogs, AThreadsOwnFileReplacesALentStreamAndIsClosedItself)
{
    FILE *lent = fopen((spare + "/lent").c_str(), "w");
    ASSERT_NE(lent, nullptr);
    dfopen_use_existing_thread_filehndl(lent);
    const std::string own = logs + "/thread.log";
    dfopen_at_thread_level(own.c_str());
    FILE *opened = dfopen_thread_filehndl();
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(opened, lent);
    const int fd = fileno(opened);
    dfclose_at_thread_level();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the thread's own file is closed";
    EXPECT_GE(fcntl(fileno(lent), F_GETFD), 0) << "the lent stream is the lender's";
    // Lent again and replaced again: the replacement never closes the lent stream.
    dfopen_use_existing_thread_filehndl(lent);
    dfopen_at_thread_level(own.c_str());
    EXPECT_GE(fcntl(fileno(lent), F_GETFD), 0);
    dfclose_at_thread_level();
    EXPECT_GE(fcntl(fileno(lent), F_GETFD), 0);
    fclose(lent);
}

// The message log is appended to only as the user's own or root's: a link,
// a dangling link, a FIFO, another user's log or directory costs only the
// name, the messages going to the user's own log beside it.
TEST_F(SharedLogs, AMessageLogIsNeverALinkOrFifo)
{
    for (const auto &row : kPlantRows) {
        const auto [name, room] = next_name();
        planted plant(row.kind, name, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        FILE *fp = msg_log_open_custom(name.c_str(), "prog", MSGLOG_RAW, 2, 4, 0);
        ASSERT_NE(fp, nullptr) << row.name;
        msg_post(MSG_LOGONLY, msg_create(71193, 52002, "Cannot open %s\n", ARGDESC_FILE, "x"));
        struct stat st {};
        ASSERT_EQ(fstat(fileno(fp), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << row.name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << row.name;
        msg_log_close();
        EXPECT_EQ(plant.changed(), "") << row.name;
        EXPECT_NE(testutil::read_file(name + ".0").find("71193"), std::string::npos) << row.name;
    }
}

TEST_F(SharedLogs, AMessageLogIsNeverASecondNameOfAnotherFile)
{
    const std::string precious = spare + "/shadow";
    ASSERT_EQ(close(open(precious.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    const std::string name = logs + "/krix.messages.raw";
    ASSERT_EQ(link(precious.c_str(), name.c_str()), 0);
    for (const uint32_t flags : {MSGLOG_RAW, MSGLOG_RAW | MSGLOG_TRUNCATE}) {
        FILE *fp = msg_log_open_custom(name.c_str(), "prog", flags, 2, 4, 0);
        ASSERT_NE(fp, nullptr);
        fputs("a line\n", fp);
        msg_log_close();
    }
    EXPECT_EQ(testutil::read_file(name + ".0"), "a line\n") << "truncated the second time";
    struct stat st {};
    ASSERT_EQ(stat(precious.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace

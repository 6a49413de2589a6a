// The shim on its own: DB2's records through the session-open body, the
// logger's level sources, the data channel's segments (ipcs judges), and the
// entry points against a connector the test plays over a pipe pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db2/shim/db2cn_channel.h"
#include "db2/shim/db2cn_proc.h"
#include "db2/shim/db2cn_wire.h"
#include "db2/shim/db2shim_vendor.h"
#include "db2/shim/krix_std_logger.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "testutil/plants.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// Gives a test its own temporary directory as the system root, so that the logs, temporary and
// install paths the shim builds land below it and not in the machine's real ones. The two shared
// directories are made before the root is switched, since the logger's file and the channel's key
// file go into them.
class ShimRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("db2shim.");
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(
            system(("mkdir -p '" + root_ + "/qvr/apps/tmp' '" + root_ + "/qvr/apps/logs'").c_str()),
            0);
        qj_set_sysroot(root_);
    }
    void TearDown() override
    {
        qj_set_sysroot("");
        testutil::remove_tree(root_);
    }
    std::string root_;
};

using ShimWire = ShimRoot;

// Takes one set of records through serialize_Init_input and back through create_dummy_Init_input,
// then tries an options block one byte over the limit, directly and through sqluvint.
TEST_F(ShimWire, SessionRecordsCrossTruncatedAndAbsentFieldsStayAbsent)
{
    // Longer than the field that carries it: of the 2000 characters 1023 come back. The 26
    // characters of dbname below are cut the same way, to the 15 of "SAMPLE_NAME_LON".
    const std::string long_name(2000, 'f');
    DB2_info s{};
    s.DB2_id = const_cast<char *>("DB2");
    s.filename = const_cast<char *>(long_name.c_str());
    s.dbname = const_cast<char *>("SAMPLE_NAME_LONGER_THAN_16");
    // This field and obj_list are set on purpose. Both must come back null, which shows that they
    // are left out of the body; left null here, the checks below would prove nothing.
    s.image_filename = const_cast<char *>("never carried");
    s.obj_list = &s;
    s.max_bytes_per_txn = 4096;
    s.nodeNum = -3;
    std::vector<unsigned char> options(DB2CN_OPTIONS_MAX);
    // The low byte of i * 7 repeats only after 256 steps, because 7 is odd. Options that arrive
    // shifted by a few bytes therefore fail the memcmp at the end.
    for (size_t i = 0; i < options.size(); ++i)
        options[i] = static_cast<unsigned char>(i * 7);
    Init_input in{&s,
                  static_cast<uint16_t>(DB2CN_OPTIONS_MAX),
                  1,
                  2,
                  options.data(),
                  nullptr,
                  const_cast<char *>("0"),
                  3};
    std::vector<unsigned char> body(DB2CN_OPEN_BODY, 0);
    ASSERT_EQ(serialize_Init_input(nullptr, &in, body.data()), 0);

    // Neither record is initialised, so create_dummy_Init_input has to write each field checked
    // below, the null pointers included.
    Init_input got;
    DB2_info gs;
    create_dummy_Init_input(body.data(), &got, &gs);
    EXPECT_STREQ(gs.DB2_id, "DB2");
    EXPECT_EQ(std::string(gs.filename), long_name.substr(0, 1023));
    EXPECT_STREQ(gs.dbname, "SAMPLE_NAME_LON");
    // A cut text keeps to its field: the absent ones after it stay absent.
    EXPECT_EQ(gs.server_id, nullptr);
    EXPECT_EQ(gs.alias, nullptr);
    EXPECT_EQ(gs.version, nullptr);
    EXPECT_EQ(gs.image_filename, nullptr);
    EXPECT_EQ(gs.obj_list, nullptr);
    EXPECT_EQ(gs.max_bytes_per_txn, 4096);
    EXPECT_EQ(gs.nodeNum, -3);
    EXPECT_EQ(got.num_sessions, 3);
    EXPECT_EQ(got.size_HI_order, 1u);
    EXPECT_EQ(got.size_LOW_order, 2u);
    EXPECT_STREQ(got.prompt_lvl, "0");
    ASSERT_EQ(got.size_options, DB2CN_OPTIONS_MAX);
    EXPECT_EQ(memcmp(got.options, options.data(), options.size()), 0);

    // One byte more cannot be carried: refused before any connector is sought.
    std::vector<unsigned char> more(DB2CN_OPTIONS_MAX + 1, 'x');
    // The count is a 16-bit field, so DB2CN_OPTIONS_MAX has to stay below 65535 for this check. At
    // 65535 the one byte more would wrap the count to 0 and the block would look empty.
    Init_input big{&s, static_cast<uint16_t>(more.size()), 0, 0, more.data(), nullptr, nullptr, 1};
    EXPECT_EQ(serialize_Init_input(nullptr, &big, body.data()), -1);
    Init_output out{};
    Return_code rc{};
    // The same oversized record through the entry point: the code is given both as the return
    // value and in the Return_code, and no session handle is left in pVendorCB.
    EXPECT_EQ(sqluvint(&big, &out, &rc), SQLUV_IO_ERROR);
    EXPECT_EQ(rc.return_code, SQLUV_IO_ERROR);
    EXPECT_STREQ(rc.description, "options is too big.");
    EXPECT_EQ(out.pVendorCB, nullptr);
}

TEST_F(ShimWire, TheVendorRecordCrossesWithItsTexts)
{
    // The third text, release, is null between texts that are set. It must come back null, not as
    // an empty text, and the server_id behind it must still be found.
    Vendor_info v{const_cast<char *>("krix"),
                  const_cast<char *>("19"),
                  nullptr,
                  nullptr,
                  const_cast<char *>("server"),
                  65536,
                  7,
                  nullptr};
    Init_output from{&v, nullptr, nullptr};
    unsigned char flat[DB2CN_INIT_OUTPUT_SIZE] = {};
    serialize_Init_output(&from, flat);
    Init_output to{};
    deserialize_Init_output(flat, &to);
    ASSERT_NE(to.vendor_session, nullptr);
    EXPECT_STREQ(to.vendor_session->vendor_id, "krix");
    EXPECT_STREQ(to.vendor_session->server_id, "server");
    EXPECT_EQ(to.vendor_session->release, nullptr);
    EXPECT_EQ(to.vendor_session->num_objects_in_backup, 7);
    // The texts and the record that deserialize_Init_output put into the target are given back
    // through this call.
    free_vendor_session(&to);
    // Without a vendor record nothing is flagged, and nothing is given.
    unsigned char none[DB2CN_INIT_OUTPUT_SIZE] = {};
    // One record serves as source and target. Its vendor_session is null when it is written to the
    // flat form and must still be null after reading that form back.
    Init_output empty{};
    serialize_Init_output(&empty, none);
    deserialize_Init_output(none, &empty);
    EXPECT_EQ(empty.vendor_session, nullptr);
    // The data channel's descriptor crosses whole.
    data_channel channel{};
    // The size is 4294967296 + 65536. Carried in 32 bits it would come back as 65536, so the
    // comparison below catches a cut to the lower half.
    channel.size = (1ull << 32) + 65536;
    channel.key = 0x5eed;
    unsigned char descriptor[16] = {};
    serialize_data_channel(&channel, descriptor);
    data_channel back{};
    deserialize_data_channel(descriptor, &back);
    EXPECT_EQ(back.size, channel.size);
    EXPECT_EQ(back.key, channel.key);
}

TEST_F(ShimRoot, TheLevelComesFromAFileOrFromTheOptions)
{
    const std::string cfg = root_ + "/opts";
    // A row sets either file or memory, and that choice picks the loader under test. The level is
    // the one expected after a line has been written, so 7 in the file is listed as 9.
    struct Row {
        const char *what, *file, *memory;
        int level;
    } rows[] = {
        {"blanks around the sign", "x=1\n   QVR_DEBUG_LEVEL = 5\n", nullptr, 5},
        {"commented out", "# QVR_DEBUG_LEVEL = 5\nDEBUG_LEVEL=2\n", nullptr, 2},
        {"7 counts as 9 once a line is written", "QVR_DEBUG_LEVEL=7\n", nullptr, 9},
        {"another key first", nullptr, "A=1;QVR_DEBUG_LEVEL=3;", 3},
        {"a letter after the key", nullptr, "QVR_DEBUG_LEVEL=x3", 0},
        {"the short key alone", nullptr, "DEBUG_LEVEL=4", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        krix_std_logger *logger = nullptr;
        ASSERT_EQ(krix_std_logger_create("libkrixdb2", &logger), 0);
        if (row.file) {
            std::ofstream(cfg) << row.file;
            krix_std_logger_set_level_from_cfg(logger, cfg.c_str());
        } else {
            // The length leaves out the terminator, so the parser is given the bytes of the
            // options and no closing zero.
            krix_std_logger_set_level_from_mem(logger, row.memory, strlen(row.memory));
        }
        // A line at level 1 is written in the rows whose level is 1 or more and opens their file.
        // In the rows that end at level 0 it is dropped, so no file is made.
        krix_std_logger_msg_level(logger, 1, "a line");
        EXPECT_EQ(krix_std_logger_level(logger), row.level);
        const std::string path = logger->path;
        EXPECT_EQ(path.rfind(root_ + "/qvr/apps/logs/libkrixdb2_std_", 0), 0u) << path;
        EXPECT_TRUE(path.ends_with("." + std::to_string(getpid()) + ".log")) << path;
        // The path was copied first because destroy frees the logger. Whether the file stays is
        // decided in destroy, so the access check has to come after it.
        krix_std_logger_destroy(logger);
        // A quiet logger without an error leaves no file behind.
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, row.level != 0);
        unlink(path.c_str());
    }
    // Options that name no number leave the level as it was.
    krix_std_logger *kept = nullptr;
    ASSERT_EQ(krix_std_logger_create("libkrixdb2", &kept), 0);
    // A new logger starts at 0, so the rows above cannot tell a level left alone from one set to
    // 0. Starting from 4 makes the difference visible.
    krix_std_logger_set_level(kept, 4);
    const char options[] = "QVR_DEBUG_LEVEL=x3";
    // sizeof counts the closing zero: 19 - 1 = 18 bytes of options.
    krix_std_logger_set_level_from_mem(kept, options, sizeof options - 1);
    EXPECT_EQ(krix_std_logger_level(kept), 4);
    krix_std_logger_destroy(kept);
}

// A time the calendar cannot hold gives the log file no name: no logger.
TEST_F(ShimRoot, NoLoggerWithoutATimeForItsName)
{
    // The value is about 4.6e18 seconds, some 146 billion years. The year does not fit the int
    // that struct tm keeps it in, so the conversion to local time fails.
    testutil::set_clock([] { return static_cast<time_t>(INT64_MAX / 2); });
    krix_std_logger *logger = nullptr;
    const int rc = krix_std_logger_create("libkrixdb2", &logger);
    // The clock is process-wide, so it is put back before the checks and the tests that follow.
    testutil::set_clock(nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(logger, nullptr);
    krix_std_logger_destroy(logger);
}

// The logs and temporary directories are every user's: the logger's file
// and the key directory are never what another user planted under their
// names (a link to the instance owner's 0600 key file once made it
// world-readable and got lines appended), and a plant costs only the name:
// the log and the channel are made beside it.
TEST_F(ShimRoot, PlantsAtTheLogAndKeyDirectoryNamesAreLeftAsTheyWere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    // Numbers the room directories and, after its increment, the names of the second logger in a
    // round, so that log is not opened under the name the plant was put at.
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string room = root_ + "/room" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        krix_std_logger *logger = nullptr;
        ASSERT_EQ(krix_std_logger_create("libkrixdb2", &logger), 0);
        // The name is chosen at creation but the file is made at the first line, so the plant can
        // be put in place between the two. The copy keeps the first name, because logger->path
        // moves on to the name really opened.
        const std::string path = logger->path;
        {
            testutil::planted plant(row.kind, path, room);
            ASSERT_TRUE(plant.ok()) << row.name;
            // At level 0 a line of level 0 is still written, which opens the file. Since no error
            // is met, destroy then deletes the logger's own file, and the check after it shows
            // that the deletion did not reach the plant.
            krix_std_logger_set_level(logger, 0);
            krix_std_logger_msg_level(logger, 0, "a line");
            EXPECT_NE(logger->file, nullptr) << row.name;
            // The first name is taken, so the opener goes on to the same name with ".0" behind it
            // and the logger records that.
            EXPECT_EQ(std::string(logger->path), path + ".0") << row.name;
            EXPECT_NE(testutil::read_file(logger->path).find("a line"), std::string::npos);
            krix_std_logger_destroy(logger);
            EXPECT_EQ(plant.changed(), "") << row.name;
        }
        // The log name holds the time and the process id, so the next round may get the same one
        // within the same second. Plant and room contents are cleared for it.
        ASSERT_EQ(system(("rm -rf '" + path + "' '" + room + "'/*").c_str()), 0);

        // The key directory: the channel is made in a fresh directory of the user's own.
        const std::string keys = root_ + "/qvr/apps/tmp/" + std::to_string(getuid());
        testutil::planted plant(row.kind, keys, room, true);
        ASSERT_TRUE(plant.ok()) << row.name;
        ASSERT_EQ(krix_std_logger_create(("keys" + std::to_string(n)).c_str(), &logger), 0);
        krix_std_logger_set_level(logger, 1);
        wrapper_cb cb{};
        EXPECT_EQ(create_data_channel(logger, &cb, 4096, -1), 0) << row.name;
        ASSERT_NE(cb.channel, nullptr);
        const std::string key_path = cb.channel->key_path;
        EXPECT_EQ(key_path.rfind(keys + ".", 0), 0u) << key_path;
        struct stat st {};
        ASSERT_EQ(stat(key_path.substr(0, key_path.rfind('/')).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, getuid());
        // The mask 07777 takes in the set-id and sticky bits too, so the mode has to be exactly
        // 0700: no access for group or others and no extra bit.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        krix_std_logger_destroy(logger);
        EXPECT_EQ(plant.changed(), "") << row.name;
        // The channel goes first, while its key file's directory is still there. The directory and
        // the plant are then removed because the next round uses the same key directory name.
        destory_data_channel(nullptr, &cb);
        ASSERT_EQ(system(("rm -rf '" + key_path.substr(0, key_path.rfind('/')) + "'").c_str()), 0);
        ASSERT_EQ(system(("rm -rf '" + keys + "'").c_str()), 0);
    }
}

TEST_F(ShimRoot, ALineCarriesTheThreadAndTheLocalTimeToTheMicrosecond)
{
    // Time moves only through sleeps under this clock. The 1 ms pause gives the fraction .001000,
    // and both lines carry the same stamp however slowly the test runs.
    testutil::SleepMovesClock clock;
    qj_sleep_ms(1);  // 1700000000.001000
    krix_std_logger *logger = nullptr;
    ASSERT_EQ(krix_std_logger_create("libkrixdb2", &logger), 0);
    krix_std_logger_set_level(logger, 1);
    krix_std_logger_msg_level(logger, 1, "one %d", 1);
    krix_std_logger_msg_level(logger, 1, "two");
    const std::string path = logger->path;
    krix_std_logger_destroy(logger);
    // The expected stamp is made with localtime_r from the same second, so the test holds in
    // whatever time zone the machine uses.
    const time_t t = 1700000000;
    struct tm tm {};
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    const std::string head = "(tid = " + std::to_string(static_cast<long>(gettid())) + ") (" +
                             stamp + ".001000) ";
    // The whole file is compared, so nothing may stand before, between or after the two lines, and
    // each needs its own head and line end.
    EXPECT_EQ(testutil::read_file(path), head + "one 1\n" + head + "two\n");
}

TEST_F(ShimRoot, TheLoggersOwnFileGetsItsModeAndOnlyItIsRemoved)
{
    // Under this mask a plain create with 0666 would give 0600. The 0644 expected below therefore
    // shows that the logger sets the mode itself. The mask is process-wide and is put back once
    // the first line has made the file.
    const mode_t old = umask(077);
    krix_std_logger *logger = nullptr;
    ASSERT_EQ(krix_std_logger_create("libkrixdb2", &logger), 0);
    krix_std_logger_set_level(logger, 1);
    krix_std_logger_msg_level(logger, 1, "a line");
    umask(old);
    const std::string path = logger->path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Moved aside and replaced by another file: the quiet end removes neither.
    ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
    std::ofstream(path) << "another\n";
    // Level 0 with no error met is the case in which destroy deletes the file. It must hold back
    // here because the name now belongs to another file.
    krix_std_logger_set_level(logger, 0);
    krix_std_logger_destroy(logger);
    EXPECT_EQ(testutil::read_file(path), "another\n");
    EXPECT_EQ(access((path + ".moved").c_str(), F_OK), 0);
}

// Counts the shared memory segments the system lists under a key, as "1\n" or "0\n". The key is
// padded to eight hex digits as ipcs prints it, and the cast keeps a negative key in that form.
// grep ends with status 1 when it counts 0, which "|| true" covers.
std::string ipcs_key(int32_t key)
{
    char hex[32];
    snprintf(hex, sizeof hex, "0x%08x", static_cast<uint32_t>(key));
    return testutil::run_output("ipcs -m | grep -c '^" + std::string(hex) + " ' || true");
}

TEST_F(ShimRoot, AChannelGrowsUnderANewKeyAndLeavesNothingBehind)
{
    wrapper_cb cb{};
    ASSERT_EQ(create_data_channel(nullptr, &cb, 4096, -1), 0);
    const int32_t first = cb.channel->key;
    const std::string key_file = cb.channel->key_path;
    EXPECT_EQ(ipcs_key(first), "1\n");
    ASSERT_EQ(create_data_channel(nullptr, &cb, 1024, -1), 0);
    EXPECT_EQ(cb.channel->key, first) << "a smaller buffer reuses the channel";
    // A System V segment cannot change its size, so growing from 4096 to 65536 means a new segment
    // under a new key. The old one has to be gone from the system's list afterwards.
    ASSERT_EQ(create_data_channel(nullptr, &cb, 65536, -1), 0);
    EXPECT_NE(cb.channel->key, first);
    EXPECT_EQ(cb.channel->size, 65536u);
    EXPECT_EQ(ipcs_key(first), "0\n");

    // The connector's side: attached by key; one that claims more than the
    // segment holds, or a buffer larger than the channel, is refused.
    wrapper_cb cn{};
    data_channel descriptor{};
    descriptor.key = cb.channel->key;
    descriptor.size = cb.channel->size;
    // The local buffer starts empty, whatever the request's count said.
    Data request{0, 65536, 9, nullptr, nullptr}, local{};
    ASSERT_EQ(krixdb2conn_attach_data_channel(nullptr, &cn, &descriptor, &request, &local), 0);
    EXPECT_EQ(local.actual_buff_size, 0);
    EXPECT_EQ(local.buff_size, 65536);
    // Written through the connector's mapping and read through the shim's: both addresses show the
    // same segment.
    memcpy(local.dataptr, "through", 7);
    EXPECT_EQ(memcmp(cb.channel->address, "through", 7), 0);
    // An empty buffer is accepted, a negative size is refused, and 65537 is one byte more than the
    // channel's 65536.
    for (const auto &[size, rc] : {std::pair{0, 0}, {-1, -1}, {65537, -1}}) {
        request.buff_size = size;
        EXPECT_EQ(krixdb2conn_attach_data_channel(nullptr, &cn, &descriptor, &request, &local), rc)
            << size;
    }
    // The descriptor now claims 1048576 bytes for a segment of 65536. The buffer of 1 byte would
    // fit, so the refusal can come only from the claim.
    descriptor.size = 1 << 20;
    request.buff_size = 1;
    EXPECT_EQ(krixdb2conn_attach_data_channel(nullptr, &cn, &descriptor, &request, &local), -1);
    krixdb2conn_detach_data_channel(nullptr, &cn);

    // Taken before the call below, which sets cb.channel to null.
    const int32_t last = cb.channel->key;
    destory_data_channel(nullptr, &cb);
    EXPECT_EQ(cb.channel, nullptr);
    EXPECT_EQ(ipcs_key(last), "0\n");
    EXPECT_NE(access(key_file.c_str(), F_OK), 0);
}

// A connector the test plays: the shim's session over two pipes.
class PlayedConnector : public ShimRoot {
protected:
    // The shim's side gets the read end of the response pipe and the write end of the request
    // pipe. The test keeps request_[0] and response_[1] and so reads requests and writes replies
    // as a connector would.
    void SetUp() override
    {
        ShimRoot::SetUp();
        ASSERT_EQ(pipe(request_), 0);
        ASSERT_EQ(pipe(response_), 0);
        // Comes from calloc because it ends in free(), in TearDown or, in the test of the
        // session's end, in the shim. The process id is the test's own until a test puts a child
        // there.
        cn_ = static_cast<db2cn_cb *>(calloc(1, sizeof(db2cn_cb)));
        *cn_ = {response_[0], request_[1], getpid(), -1};
        cb_.db2cn = cn_;
    }
    void TearDown() override
    {
        // A shared memory segment outlives the process that made it, so the channel a call created
        // is removed here. This comes before the base class deletes the tree that holds the key
        // file.
        destory_data_channel(nullptr, &cb_);
        // An end of -1 was never opened or is closed already. Skipping it matters, since its old
        // number may belong to another file by now.
        for (int fd : {request_[0], request_[1], response_[0], response_[1]})
            if (fd >= 0)
                close(fd);
        free(cn_);
        ShimRoot::TearDown();
    }
    // Reads one request and answers it with the head and body the test edits.
    template <typename Edit>
    void answer(Edit edit)
    {
        // The head comes first and its body_size tells how much to read after it. The edit changes
        // both in place, and the reply goes out in the same order. An edit that resizes the body
        // must change body_size as well. A failed ASSERT here leaves this helper, not the calling
        // test.
        db2cn_msg_head head;
        ASSERT_EQ(read(request_[0], &head, sizeof head), static_cast<ssize_t>(sizeof head));
        std::vector<unsigned char> body(static_cast<size_t>(head.body_size));
        ASSERT_EQ(read_cn_pipe(nullptr, request_[0], body.data(), body.size(), "test"),
                  static_cast<int>(body.size()));
        edit(head, body);
        ASSERT_EQ(write(response_[1], &head, sizeof head), static_cast<ssize_t>(sizeof head));
        ASSERT_EQ(write_cn_pipe(nullptr, response_[1], body.data(), body.size(), "test"),
                  static_cast<int>(body.size()));
    }
    int request_[2] = {-1, -1}, response_[2] = {-1, -1};
    db2cn_cb *cn_ = nullptr;
    wrapper_cb cb_{};
};

TEST_F(PlayedConnector, AGetTakesOnlyWhatFitsAndAConnectorErrorIsNeverData)
{
    std::vector<char> buffer(4096, 0);
    struct Row {
        const char *what;
        int32_t actual, result, cn_error;
        int expect;
        const char *text;
    } rows[] = {
        {"the whole buffer", 4096, 0, 0, 0, ""},
        {"the end of media, part of it", 100, 23, 0, 23, ""},
        {"more than DB2's buffer", 4097, 0, 0, 25, "db2cn comms error."},
        {"a connector error with return code 0", 0, 0, -1, 25, "db2cn comms error."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Data data{0, 4096, 0, buffer.data(), nullptr};
        Return_code rc{};
        int code = -1;
        // sqluvget blocks until its reply arrives, so it runs on its own thread while the test's
        // thread answers. The join below has to come before code and rc are read.
        std::thread shim([&] { code = sqluvget(&cb_, &data, &rc); });
        answer([&](db2cn_msg_head &head, std::vector<unsigned char> &body) {
            EXPECT_EQ(head.opt_code, DB2CN_OP_SQLUVGET);
            EXPECT_EQ(head.body_size, static_cast<int32_t>(DB2CN_DATA_BODY));
            data_channel d{};
            deserialize_data_channel(body.data() + DB2CN_DATA_CHANNEL_AT, &d);
            // Size 0 asks for the existing segment of that key, whatever its size. The data
            // travels through this memory; the reply in the pipe carries just the count and the
            // codes.
            void *at = shmat(shmget(d.key, 0, 0600), nullptr, 0);
            ASSERT_NE(at, reinterpret_cast<void *>(-1));
            memset(at, 'r', 4096);
            shmdt(at);
            // The count of bytes delivered is the 4-byte field at offset 8 of the body. 4097 is
            // one more than the buffer the call offered and must be turned into an error, not
            // copied.
            memcpy(body.data() + 8, &row.actual, 4);
            Return_code said{};
            said.return_code = row.result;
            serialize_Return_code(&said, body.data() + DB2CN_DATA_RC_AT);
            // The vendor's code goes into the head as well as into the body's Return_code.
            // cn_error is separate: in the last row both codes are 0 and cn_error alone has to
            // fail the call.
            head.result = row.result;
            head.cn_error = row.cn_error;
        });
        shim.join();
        EXPECT_EQ(code, row.expect);
        EXPECT_EQ(rc.return_code, row.expect);
        EXPECT_STREQ(rc.description, row.text);
        if (row.expect != 25) {
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(row.actual)),
                      std::string(static_cast<size_t>(row.actual), 'r'));
        }
    }
}

TEST_F(PlayedConnector, AConnectorGoneFailsTheCallWithoutASignal)
{
    std::vector<char> buffer(8192, 'w');
    Data data{0, 8192, 0, buffer.data(), nullptr};
    Return_code rc{};
    // Its end of the request pipe closed: the write meets no reader.
    close(request_[0]);
    // Tells TearDown that this end is closed already.
    request_[0] = -1;
    EXPECT_EQ(sqluvput(&cb_, &data, &rc), SQLUV_IO_ERROR);
    EXPECT_STREQ(rc.description, "wrap-put comms error.");
    // With the default action a SIGPIPE would have ended the test process. This check adds that
    // none was held back and left pending for DB2's own code to meet later.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    // A reply cut short after the head fails as well, never as data.
    close(response_[1]);
    response_[1] = -1;
    EXPECT_EQ(sqluvget(&cb_, &data, &rc), SQLUV_IO_ERROR);
}

// A clock whose every reading is ten minutes on: a wait meets its deadline
// after a few readings, whatever the machine's speed.
std::atomic<time_t> fast_now{1700000000};
// Returns the time after the step. A wait of 1800 s counted from one reading is over three
// readings later. The counter is atomic, so readings from several threads are not lost.
time_t ten_minutes_a_reading()
{
    return fast_now += 600;
}

// A vendor call waits its half hour on the clock, a put as an object look-up.
TEST_F(PlayedConnector, AConnectorThatNeverAnswersFailsTheCallAtItsDeadline)
{
    // Nobody reads or answers during the call, so no second thread is needed: the request stays in
    // the pipe's buffer until the test takes it out below.
    std::vector<char> buffer(4096, 'w');
    Data data{0, 4096, 0, buffer.data(), nullptr};
    Return_code rc{};
    testutil::set_clock(ten_minutes_a_reading);
    const time_t before = fast_now;
    const int code = sqluvput(&cb_, &data, &rc);
    // Measured on the moved clock: at least 1800 of its seconds must pass before the call gives
    // up, though hardly any real time does.
    const time_t waited = fast_now - before;
    testutil::set_clock(nullptr);
    EXPECT_GE(waited, 30 * 60);
    EXPECT_EQ(code, SQLUV_IO_ERROR);
    EXPECT_STREQ(rc.description, "wrap-put comms error.");
    db2cn_msg_head head;
    EXPECT_EQ(read(request_[0], &head, sizeof head), static_cast<ssize_t>(sizeof head));
    EXPECT_EQ(head.opt_code, DB2CN_OP_SQLUVPUT);
    // The put's body is drained too. Left in the pipe, its bytes would be taken for the head of
    // the look-up's request.
    std::vector<char> sent(static_cast<size_t>(head.body_size));
    ASSERT_EQ(read_cn_pipe(nullptr, request_[0], sent.data(), sent.size(), "test"),
              static_cast<int>(sent.size()));

    db2VendorQueryInfo query{};
    testutil::set_clock(ten_minutes_a_reading);
    const time_t asked = fast_now;
    EXPECT_NE(db2VendorGetNextObj(&cb_, &query, &rc), 0);
    const time_t looked = fast_now - asked;
    testutil::set_clock(nullptr);
    EXPECT_GE(looked, 30 * 60);
    // A read on an empty pipe would hang the test. The poll with no wait turns a request that was
    // not sent into a failure.
    pollfd asked_for{request_[0], POLLIN, 0};
    ASSERT_EQ(poll(&asked_for, 1, 0), 1) << "the look-up was never sent";
    EXPECT_EQ(read(request_[0], &head, sizeof head), static_cast<ssize_t>(sizeof head));
    EXPECT_EQ(head.opt_code, DB2CN_OP_GETNEXTOBJ);
}

TEST_F(PlayedConnector, AConnectorThatAsksToBeStoppedIsStoppedAtTheSessionsEnd)
{
    // The process the table holds for the connector.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    // It has to be a real child of this process, since the shim is expected to reap it and a
    // process can wait only for its own children.
    cn_->db2cn_pid = child;
    std::vector<int32_t> seen;
    // Plays at most two messages, each a head without a body. The first is answered with a failing
    // result, which leads the shim to send the second.
    std::thread connector([&] {
        db2cn_msg_head head;
        for (int i = 0; i < 2 && read(request_[0], &head, sizeof head) == sizeof head; ++i) {
            seen.push_back(head.opt_code);
            if (head.opt_code == DB2CN_OP_DEACTIVE) {
                head.result = -1;  // an hour old
                ASSERT_EQ(write(response_[1], &head, sizeof head),
                          static_cast<ssize_t>(sizeof head));
            } else {
                // Fini: it ends, never answering, its end of the reply pipe with it.
                kill(child, SIGKILL);
                // With this end closed the shim reads the end of the pipe in place of a reply, and
                // must still finish with 0.
                close(response_[1]);
                response_[1] = -1;
            }
        }
    });
    cb_.db2cn = cn_;
    cn_ = nullptr;  // the shim closes its ends and frees the block
    EXPECT_EQ(destroy_db2cn_instance(nullptr, &cb_, "sqluvend"), 0);
    connector.join();
    EXPECT_EQ(seen, (std::vector<int32_t>{DB2CN_OP_DEACTIVE, DB2CN_OP_FINI}));
    EXPECT_EQ(cb_.db2cn, nullptr);
    // -1 means there is no such child left to wait for. A child still running would give 0, and
    // one ended but not reaped would give its process id.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "reaped by the shim";
    // Its ends are closed: the other side reads the end of the request pipe.
    char byte;
    // A read gives 0 once no write end is open. The child had inherited a copy of that end at the
    // fork, so this also needs the child to be gone.
    EXPECT_EQ(read(request_[0], &byte, 1), 0);
    // The shim closed these two, so TearDown must not close their numbers again.
    response_[0] = request_[1] = -1;
}

// Both missing handles give the same code 2, so the description is what tells an absent wrapper
// from a wrapper without a connector.
TEST_F(ShimRoot, AbsentHandlesAnswerTwo)
{
    Data data{};
    Return_code rc{};
    EXPECT_EQ(sqluvput(nullptr, &data, &rc), 2);
    EXPECT_STREQ(rc.description, "the wrapper is NULL.");
    wrapper_cb bare{};
    EXPECT_EQ(sqluvget(&bare, &data, &rc), 2);
    EXPECT_STREQ(rc.description, "the db2cn is NULL.");
    uint32_t version = 0;
    db2VendorQueryApiVersion(&version);
    EXPECT_EQ(version, 10050000u);
}

// The trace and error lines: the traces at level 9, quiet below it unless
// an error was met; the error lines at level 1, and only they (and the
// failing int trace) raise the error flag that keeps the file.
TEST_F(ShimRoot, TraceAndErrorLinesAndWhichOfThemKeepTheFile)
{
    int token = 0;
    char pointer[32];
    // The expected text is made with %p itself. Where %p already writes a leading "0x", the line
    // shows it twice, and the test keeps to that form.
    snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(&token));
    // The lambdas capture nothing, so that they convert to plain function pointers. The address to
    // be traced is therefore passed in as the second argument.
    struct Row {
        const char *what;
        void (*trace)(krix_std_logger *, void *);
        std::string line;  // empty: nothing is written
        bool error;
    } rows[] = {
        {"a pointer", [](krix_std_logger *l, void *p) { krix_std_logger_exit_pointer(l, "fn", p); },
         "fn: Existing with: 0x" + std::string(pointer) + ".", false},
        {"a result", [](krix_std_logger *l, void *) { krix_std_logger_exit_int32(l, "fn", 3); },
         "fn: Existing with: 3.", false},
        {"a failing result",
         [](krix_std_logger *l, void *) { krix_std_logger_exit_int32_err(l, "fn", 3); },
         "fn: Existing with: 3.", true},
        {"a result of 0 through the failing trace",
         [](krix_std_logger *l, void *) { krix_std_logger_exit_int32_err(l, "fn", 0); },
         "fn: Existing with: 0.", false},
        {"nothing", [](krix_std_logger *l, void *) { krix_std_logger_exit_void(l, "fn"); },
         "fn: Existing.", false},
        {"an absent parameter",
         [](krix_std_logger *l, void *) { krix_std_logger_null_pointer(l, "ctx"); },
         "The parameter 'ctx' is NULL.", true},
        {"a system error",
         [](krix_std_logger *l, void *) { krix_std_logger_std_err(l, "open", ENOENT); },
         "The function 'open' returned error '2': No such file or directory.", true},
        {"no system error",
         [](krix_std_logger *l, void *) { krix_std_logger_std_err(l, "open", 0); }, "", false},
        {"a loader failure",
         [](krix_std_logger *l, void *) { krix_std_logger_dl_err(l, "dlopen", 1); },
         "The function 'dlopen' encountered error: ", true},
        {"no loader failure",
         [](krix_std_logger *l, void *) { krix_std_logger_dl_err(l, "dlopen", 0); }, "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (int level : {9, 0}) {
            krix_std_logger *logger = nullptr;
            ASSERT_EQ(krix_std_logger_create("krixdb2conn", &logger), 0);
            krix_std_logger_set_level(logger, level);
            row.trace(logger, &token);
            const std::string path = logger->path;
            // Read before destroy, which frees the logger.
            const bool error = logger->error;
            krix_std_logger_destroy(logger);
            EXPECT_EQ(error, row.error);
            const std::string text = testutil::read_file(path);
            // A plain trace such as "a result" shows at level 9 and is missing at 0. "a failing
            // result" raises the error flag, so its line is there at both levels and the file
            // survives destroy.
            if (row.line.empty())
                EXPECT_EQ(text, "");
            else
                EXPECT_EQ(text.find(row.line) != std::string::npos, level == 9 || row.error)
                    << text;
            // Both levels may run within one second and so get the same file name. A file left
            // from level 9 would be read again in the pass at level 0.
            unlink(path.c_str());
        }
    }
}

// The install root is "/usr" below the system root, or two levels above the
// target of its /usr/lib/qvr link; every path of the installation hangs off it.
TEST_F(ShimRoot, InstallPathsHangOffTheRootTheQvrLinkNames)
{
    char buf[4096];
    // Asked before the link exists, so this is the "/usr" case.
    EXPECT_STREQ(get_install_root(buf, sizeof buf), (root_ + "/usr").c_str());
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/usr/lib' '" + root_ + "/opt/c/lib/qvr'").c_str()),
              0);
    // The target is <root>/opt/c/lib/qvr, and two levels up gives <root>/opt/c. The rows below are
    // built on that, not on <root>/usr.
    ASSERT_EQ(symlink((root_ + "/opt/c/lib/qvr").c_str(), (root_ + "/usr/lib/qvr").c_str()), 0);
    const std::string top = root_ + "/opt/c";
    struct Row {
        char *(*get)(char *, size_t);
        std::string path;
    } rows[] = {
        {get_install_root, top},
        {get_library_install_path, top + "/lib"},
        {get_binary_install_path, top + "/sbin"},
        {get_db2_vendor_lib_pathname, top + "/lib/libkrixdb2core.so"},
        {get_db2_acs_lib_pathname, top + "/lib/libkrixdb2core.so"},
        {get_db2cn_pathname, top + "/sbin/krixdb2conn"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.get(buf, sizeof buf), buf);
        EXPECT_EQ(buf, row.path);
        // Cut to the buffer, always terminated.
        char small[6];
        // Six bytes hold five characters and the terminator, hence the first five characters of
        // the path.
        row.get(small, sizeof small);
        EXPECT_EQ(small, row.path.substr(0, 5));
    }
    // These two do not follow the link: with it in place they are still directly below the system
    // root.
    EXPECT_EQ(std::string(get_log_path().shown()), root_ + "/qvr/apps/logs");
    EXPECT_EQ(std::string(get_tmp_path().shown()), root_ + "/qvr/apps/tmp");
}

// The pause goes through the one clock, so a test moves time instead.
TEST(ThreadSleep, PausesThroughTheClockAndRefusesANegativeTime)
{
    testutil::SleepMovesClock clock;
    EXPECT_EQ(thread_sleep(250), 0);
    EXPECT_EQ(thread_sleep(0), 0);
    // 250 + 0: the pause of 0 is accepted and adds nothing. The same sum after the negative time
    // shows that the refusal comes before any sleep.
    EXPECT_EQ(clock.slept(), 250);
    EXPECT_EQ(thread_sleep(-1), EINVAL);
    EXPECT_EQ(clock.slept(), 250);
}
}  // namespace

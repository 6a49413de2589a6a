// The report FIFOs through real named pipes: the file names and modes, an
// exchange between a daemon process and two channels, and the receiver's
// handling of queued, cut and malformed messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjtestctl.h"
#include "oracle/qxora_fifo.h"
#include "testutil/plants.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

struct FifoDir {
    std::string path;
    FifoDir()
    {
        char tmpl[] = "/tmp/qxora_fifo_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~FifoDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

std::string error_text(tqv_error_t err)
{
    char *t = tqv_error_get_ascii_text(err);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// A message of the envelope head and payload, as a peer would write it.
std::string envelope(const std::string &payload, uint32_t marker = QXORA_FIFO_MARKER,
                     int64_t total = -1)
{
    qxora_fifo_msg_head h{};
    h.start_marker = h.end_marker = marker;
    h.version = 1;
    h.head_len = 40;
    h.pid = 99;
    h.total_len = static_cast<uint32_t>(total >= 0 ? total : 40 + payload.size());
    return std::string(reinterpret_cast<const char *>(&h), sizeof(h)) + payload;
}

// Receives one message of a peer that may still be starting: a handful of
// the layer's own bounded waits, not a clock of the test's.
std::string receive_patiently(qxora_fifo_block_t *block)
{
    for (int i = 0; i < 30; ++i) {
        unsigned char *msg = nullptr;
        size_t len = 0;
        qxora_fifo_recieve_msg(nullptr, block, &msg, &len);
        if (msg)
            return std::string(reinterpret_cast<const char *>(msg), len);
    }
    return "<none>";
}

TEST(QxoraFifo, NamesAndModes)
{
    char *name = qxora_fifo_client_name("/t", 1234, 0, 4096);
    EXPECT_STREQ(name, "/t/libkrixsbt_00001234_0_4096.write");
    free(name);

    FifoDir dir;
    const std::string base = dir.path + "/krixsbtreportd_00000077";
    // A daemon that died left its FIFO behind: the next one makes its own.
    ASSERT_EQ(mkfifo((base + ".read").c_str(), 0644), 0);
    qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.path.c_str(), 0, 77, 2);
    ASSERT_NE(server, nullptr);
    struct stat st;
    ASSERT_EQ(stat((base + ".read").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01600u);
    ASSERT_EQ(stat((base + ".running").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01600u);

    qxora_fifo_block_t *client = qxora_fifo_create_in(nullptr, dir.path.c_str(), 4096, 77, 1);
    ASSERT_NE(client, nullptr);
    const std::string expect = dir.path + "/libkrixsbt_" + [] {
        char b[16];
        snprintf(b, sizeof(b), "%08d", static_cast<int>(getpid()));
        return std::string(b);
    }() + "_0_4096.write";
    EXPECT_EQ(client->client_path, expect);
    qxora_fifo_destroy(client, 1);
    EXPECT_EQ(stat((base + ".read").c_str(), &st), 0) << "a client leaves the daemon's files";
    qxora_fifo_destroy(server, 2);
    EXPECT_NE(stat((base + ".read").c_str(), &st), 0);
    EXPECT_NE(stat((base + ".running").c_str(), &st), 0);

    EXPECT_EQ(qxora_fifo_create_in(nullptr, dir.path.c_str(), 0, 77, 3), nullptr);
}

TEST(QxoraFifo, SendBufferBounds)
{
    FifoDir dir;
    qxora_fifo_block_t *client = qxora_fifo_create_in(nullptr, dir.path.c_str(), 1, 5, 1);
    ASSERT_NE(client, nullptr);
    const struct {
        size_t payload;
        bool given;
    } rows[] = {{1, true}, {4056, true}, {4057, false}, {100000, false}};
    for (const auto &r : rows) {
        unsigned char *buf = nullptr;
        qxora_fifo_msg_get_send_buf(client, &buf, r.payload);
        EXPECT_EQ(buf != nullptr, r.given) << r.payload;
        if (buf) {
            EXPECT_EQ(buf, client->send_buf + 40);
        }
    }
    // Without a block, each send only says so in the log.
    const std::string log = dir.path + "/log";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), 32, 1);
    ASSERT_NE(logger, nullptr);
    unsigned char *buf = nullptr;
    qxora_fifo_msg_get_send_buf(client, &buf, 3);
    qxora_fifo_send_req_msg(logger, nullptr, buf, 3);
    qxora_fifo_send_resp_msg(logger, nullptr, buf, 3);
    tqv_logger_destroy(logger);
    EXPECT_EQ(testutil::read_file(log), "The input parameter 'fifo_block' is NULL.\n"
                                        "The input parameter 'fifo_block' is NULL.\n");
    qxora_fifo_destroy(client, 1);
}

// A daemon process and two channels whose requests both wait in the server
// FIFO before the daemon reads; each channel gets its own answer.
TEST(QxoraFifo, TwoQueuedRequestsAreBothAnswered)
{
    FifoDir dir;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.path.c_str(), 0, 31, 2);
        char c = server ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        if (!server)
            _exit(10);
        (void)!read(go[0], &c, 1);
        int answered = 0;
        for (int i = 0; i < 2; ++i) {
            const std::string req = receive_patiently(server);
            if (req == "<none>")
                break;
            const std::string resp = "answer to " + req;
            unsigned char *buf = nullptr;
            qxora_fifo_msg_get_send_buf(server, &buf, resp.size());
            memcpy(buf, resp.data(), resp.size());
            qxora_fifo_send_resp_msg(nullptr, server, buf, resp.size());
            ++answered;
        }
        qxora_fifo_destroy(server, 2);
        _exit(answered);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::vector<qxora_fifo_block_t *> channels;
    for (uint64_t owner : {1000u, 2000u}) {
        qxora_fifo_block_t *b = qxora_fifo_create_in(nullptr, dir.path.c_str(), owner, 31, 1);
        ASSERT_NE(b, nullptr);
        tqv_error_t err = qxora_fifo_open_client(nullptr, b);
        ASSERT_EQ(err, nullptr) << error_text(err);
        const std::string req = "from " + std::to_string(owner);
        unsigned char *buf = nullptr;
        qxora_fifo_msg_get_send_buf(b, &buf, req.size());
        ASSERT_NE(buf, nullptr);
        memcpy(buf, req.data(), req.size());
        qxora_fifo_send_req_msg(nullptr, b, buf, req.size());
        channels.push_back(b);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    for (qxora_fifo_block_t *b : channels) {
        EXPECT_EQ(receive_patiently(b), "answer to from " + std::to_string(b->own_head.owner));
        EXPECT_EQ(b->peer_head.owner, b->own_head.owner) << "the answer repeats the request's head";
        EXPECT_EQ(b->peer_head.pid, getpid());
        const std::string path = b->client_path;
        qxora_fifo_close_client(nullptr, b);
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "closing removes the client FIFO";
        qxora_fifo_destroy(b, 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

// Bytes written into the server FIFO at once, and what each receive yields.
TEST(QxoraFifo, ReceiverSplitsQueuedMessagesAndDropsMalformedOnes)
{
    const std::string cut_tail = envelope(std::string(3000, 'a')) +
                                 envelope(std::string(3000, 'b'));
    const struct {
        const char *what;
        std::vector<std::string> writes;
        std::vector<std::string> got;
    } rows[] = {
        {"two in one read", {envelope("one") + envelope("two")}, {"one", "two"}},
        {"one cut by the buffer's end",
         {cut_tail},
         {std::string(3000, 'a'), std::string(3000, 'b')}},
        {"head only", {envelope("")}, {"<none>"}},
        {"wrong marker", {envelope("x", 0x12345678)}, {"<none>"}},
        {"read after a bad one", {envelope("y")}, {"y"}},
        {"length past the bytes", {envelope("abc", QXORA_FIFO_MARKER, 400)}, {"<none>"}},
        {"length below a payload", {envelope("abc", QXORA_FIFO_MARKER, 40)}, {"<none>"}},
        {"good then garbage", {envelope("ok") + std::string(50, 'z')}, {"ok", "<none>"}},
    };
    FifoDir dir;
    qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.path.c_str(), 0, 8, 2);
    ASSERT_NE(server, nullptr);
    const int w = open(server->server_path, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    for (const auto &r : rows) {
        // Separate writes stay whole (each at most 4096 bytes); all are
        // queued before the first receive.
        std::string all;
        for (const std::string &s : r.writes)
            all += s;
        size_t off = 0;
        while (off < all.size()) {
            const size_t n = std::min<size_t>(4096, all.size() - off);
            ASSERT_EQ(write(w, all.data() + off, n), static_cast<ssize_t>(n)) << r.what;
            off += n;
        }
        for (const std::string &want : r.got) {
            unsigned char *msg = nullptr;
            size_t len = 99;
            qxora_fifo_recieve_msg(nullptr, server, &msg, &len);
            const std::string got = msg ? std::string(reinterpret_cast<char *>(msg), len)
                                        : "<none>";
            EXPECT_EQ(got, want) << r.what;
            if (!msg) {
                EXPECT_EQ(len, 0u) << r.what;
            }
        }
        EXPECT_EQ(server->recv_have, 0u) << r.what << ": bytes left behind";
    }
    close(w);
    qxora_fifo_destroy(server, 2);
}

// A clock of the test for one receive: every reading moves it by Step_us,
// and at reading Write_at it puts Pending in the FIFO at Path (a writer
// that comes while the receive waits). The sleep only counts.
std::atomic<int64_t> Now_us{0}, Step_us{0};
std::atomic<int> Readings{0}, Write_at{-1}, Pauses{0};
std::string Path, Pending;

int64_t stepping_clock()
{
    if (++Readings == Write_at) {
        const int w = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) {
            (void)!write(w, Pending.data(), Pending.size());
            close(w);
        }
    }
    return Now_us += Step_us;
}

struct SteppingClock {
    qj_test_controls saved;
    SteppingClock(const std::string &path, int64_t step_us)
    {
        Now_us = int64_t{1700000000} * 1000000;
        Step_us = step_us;
        Readings = 0;
        Write_at = -1;
        Pauses = 0;
        Path = path;
        qj_test_controls c;
        c.clock_us = stepping_clock;
        c.sleep = [](int) { ++Pauses; };
        saved = qj_test_control(&c);
    }
    ~SteppingClock() { qj_test_control(&saved); }
};

std::string receive_once(qxora_fifo_block_t *block)
{
    unsigned char *msg = nullptr;
    size_t len = 0;
    qxora_fifo_recieve_msg(nullptr, block, &msg, &len);
    return msg ? std::string(reinterpret_cast<const char *>(msg), len) : "<none>";
}

// A receive waits in poll() for 2 s of the product's clock: a message that
// comes while it waits is handed out at once, one that never comes (or the
// rest of one cut by the buffer's end) ends the wait at the deadline. A
// writer that left (end of file) is waited past, not spun on: the wait
// still takes its poll slices of real time.
TEST(QxoraFifo, ReceiveWaitsInPollUntilTheDeadline)
{
    // One read fills the buffer with a whole message and 1056 bytes of the
    // next: the second receive waits for that one's rest.
    const std::string first = envelope(std::string(3000, 'a'));
    const std::string cut = envelope(std::string(3000, 'b'));
    const std::string full = first + cut.substr(0, 4096 - first.size());
    const std::string rest = cut.substr(4096 - first.size());
    const struct {
        const char *what;
        bool keep_writer;  // false: a writer came and left before the receive
        std::string before, drained, during;
        int write_at;
        std::string got;
        int min_readings, max_readings;
    } rows[] = {
        {"nothing comes", true, "", "", "", -1, "<none>", 8, 10},
        {"a message while waiting", true, "", "", envelope("late"), 3, "late", 3, 4},
        {"end of file, then a message", false, "", "", envelope("after eof"), 4, "after eof", 4, 5},
        {"end of file, nothing comes", false, "", "", "", -1, "<none>", 8, 10},
        {"the rest of a cut message never comes", true, full, std::string(3000, 'a'), "", -1,
         "<none>", 8, 10},
        {"the rest comes while waiting", true, full, std::string(3000, 'a'), rest, 3,
         std::string(3000, 'b'), 3, 4},
    };
    FifoDir dir;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.path.c_str(), 0, 12, 2);
        ASSERT_NE(server, nullptr);
        int w = open(server->server_path, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        if (!r.before.empty()) {
            ASSERT_EQ(write(w, r.before.data(), r.before.size()),
                      static_cast<ssize_t>(r.before.size()));
        }
        if (!r.drained.empty()) {
            EXPECT_EQ(receive_once(server), r.drained);
        }
        if (!r.keep_writer) {
            close(w);
            w = -1;
        }
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        {
            SteppingClock clock(server->server_path, 250000);
            Pending = r.during;
            Write_at = r.write_at;
            got = receive_once(server);
            EXPECT_GE(Readings.load(), r.min_readings);
            EXPECT_LE(Readings.load(), r.max_readings);
            EXPECT_EQ(Pauses.load(), 0) << "no pause of 50 ms";
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got, r.got);
        EXPECT_EQ(server->recv_have, 0u) << "bytes left behind";
        if (r.got == "<none>") {
            // Seven slices or more ran out in poll(): no busy loop.
            EXPECT_GE(waited, std::chrono::milliseconds(600));
        }
        // The FIFO still serves after the wait.
        const int w2 = open(server->server_path, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w2, 0);
        const std::string next = envelope("next");
        ASSERT_EQ(write(w2, next.data(), next.size()), static_cast<ssize_t>(next.size()));
        close(w2);
        EXPECT_EQ(receive_once(server), "next");
        if (w >= 0)
            close(w);
        qxora_fifo_destroy(server, 2);
    }
}

// No daemon: the channel looks for its lock 40 times, 50 ms apart on the
// test clock, then fails naming it.
TEST(QxoraFifo, AChannelLooksForTheDaemonsLockFortyTimes)
{
    FifoDir dir;
    qxora_fifo_block_t *client = qxora_fifo_create_in(nullptr, dir.path.c_str(), 1, 45, 1);
    ASSERT_NE(client, nullptr);
    tqv_error_t err = nullptr;
    int64_t slept = 0;
    {
        testutil::SleepMovesClock clock;
        err = qxora_fifo_open_client(nullptr, client);
        slept = clock.slept();
    }
    ASSERT_NE(err, nullptr);
    EXPECT_NE(error_text(err).find("krixsbtreportd_00000045.running"), std::string::npos)
        << error_text(err);
    EXPECT_EQ(slept, 39 * 50);
    tqv_error_destroy(err);
    qxora_fifo_destroy(client, 1);
}

// A lock file nobody holds is a daemon that died: the client gives up after
// its bounded wait and sends nothing.
TEST(QxoraFifo, ClientRefusesUnlockedDaemonFiles)
{
    FifoDir dir;
    const std::string lock = dir.path + "/krixsbtreportd_00000044.running";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    qxora_fifo_block_t *client = qxora_fifo_create_in(nullptr, dir.path.c_str(), 7, 44, 1);
    ASSERT_NE(client, nullptr);
    tqv_error_t err = qxora_fifo_open_client(nullptr, client);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(error_text(err).find("is not set properly by daemon"), std::string::npos)
        << error_text(err);
    tqv_error_destroy(err);
    EXPECT_EQ(client->write_fd, -1);
    unsigned char *buf = nullptr;
    qxora_fifo_msg_get_send_buf(client, &buf, 3);
    memcpy(buf, "abc", 3);
    qxora_fifo_send_req_msg(nullptr, client, buf, 3);  // only logged
    qxora_fifo_destroy(client, 1);
}

}  // namespace

namespace {

// One request from a channel to a daemon serving key in dir, the daemon in a
// process of its own: the answer the channel got, or what failed.
std::string ask_daemon(const std::string &dir, int key)
{
    int ready[2];
    if (pipe(ready) != 0)
        return "no pipe";
    const pid_t daemon = fork();
    if (daemon == 0) {
        qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.c_str(), 0, key, 2);
        char c = server ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        if (!server)
            _exit(10);
        const std::string req = receive_patiently(server);
        if (req != "<none>") {
            const std::string resp = "answer to " + req;
            unsigned char *buf = nullptr;
            qxora_fifo_msg_get_send_buf(server, &buf, resp.size());
            memcpy(buf, resp.data(), resp.size());
            qxora_fifo_send_resp_msg(nullptr, server, buf, resp.size());
        }
        qxora_fifo_destroy(server, 2);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    std::string out;
    if (daemon < 0 || read(ready[0], &c, 1) != 1 || c != 'y') {
        out = "the daemon did not start";
    } else {
        qxora_fifo_block_t *client = qxora_fifo_create_in(nullptr, dir.c_str(), 1, key, 1);
        tqv_error_t err = client ? qxora_fifo_open_client(nullptr, client) : nullptr;
        if (!client || err) {
            out = "the channel did not open: " + error_text(err);
            tqv_error_destroy(err);
            kill(daemon, SIGKILL);
        } else {
            unsigned char *buf = nullptr;
            qxora_fifo_msg_get_send_buf(client, &buf, 4);
            memcpy(buf, "ping", 4);
            qxora_fifo_send_req_msg(nullptr, client, buf, 4);
            out = receive_patiently(client);
            qxora_fifo_close_client(nullptr, client);
        }
        qxora_fifo_destroy(client, 1);
    }
    close(ready[0]);
    if (daemon > 0)
        waitpid(daemon, nullptr, 0);
    return out;
}

// The names of one exchange's files another user may take first: the
// daemon's lock and FIFO, and the channel's FIFO (of channel process pid).
std::vector<std::string> exchange_names(const std::string &dir, int key, pid_t pid)
{
    char base[64];
    snprintf(base, sizeof base, "/krixsbtreportd_%08d", key);
    char *client = qxora_fifo_client_name(dir.c_str(), pid, 0, 1);
    std::vector<std::string> names = {dir + base + ".running", dir + base + ".read", client};
    free(client);
    return names;
}

// The report FIFOs lie in the temporary directory every user may write: the
// daemon's lock and FIFO and the channel's FIFO, as the daemon and the
// channel make them and open them, are never what another user planted (a
// link's target once got a report written over it, another user's FIFO 101
// bytes of one). What another user put at one of the names first costs the
// exchange nothing: root moves it aside whole.
TEST(QxoraFifoPlants, TheDaemonsLockAndFifoAreNeverAPlant)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    int n = 0;
    for (int which = 0; which < 3; ++which) {
        for (const auto &row : testutil::kPlantRows) {
            FifoDir dir;
            const std::string room = dir.path + "/room";
            ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
            const int key = 40 + n++;
            const std::string name = exchange_names(dir.path, key, getpid())[which];
            SCOPED_TRACE(name + " over " + row.name);
            testutil::planted plant(row.kind, name, room);
            ASSERT_TRUE(plant.ok());
            EXPECT_EQ(ask_daemon(dir.path, key), "answer to ping");
            EXPECT_EQ(plant.changed_or_aside(), "");
        }
    }
    testutil::SleepMovesClock clock;  // a channel's waits for the daemon's files are counted
    for (const auto &row : testutil::kPlantRows) {
        FifoDir dir;
        const std::string room = dir.path + "/room";
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        const int key = 40 + n++;
        char base[64];
        snprintf(base, sizeof base, "/krixsbtreportd_%08d", key);
        const std::string fifo = dir.path + base + ".read";

        // A daemon holds its lock; its FIFO's name is taken by the plant.
        int ready[2], done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t daemon = fork();
        if (daemon == 0) {
            qxora_fifo_block_t *server = qxora_fifo_create_in(nullptr, dir.path.c_str(), 0, key, 2);
            char c = server ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(done[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        ASSERT_EQ(unlink(fifo.c_str()), 0);
        {
            testutil::planted plant(row.kind, fifo, room);
            ASSERT_TRUE(plant.ok()) << row.name;
            qxora_fifo_block_t *client = qxora_fifo_create_in(nullptr, dir.path.c_str(), 1, key, 1);
            ASSERT_NE(client, nullptr);
            tqv_error_t err = qxora_fifo_open_client(nullptr, client);
            EXPECT_NE(err, nullptr) << row.name;
            if (!err) {
                unsigned char *buf = nullptr;
                qxora_fifo_msg_get_send_buf(client, &buf, 61);
                memset(buf, 'r', 61);
                qxora_fifo_send_req_msg(nullptr, client, buf, 61);
            }
            tqv_error_destroy(err);
            qxora_fifo_destroy(client, 1);
            EXPECT_EQ(plant.changed(), "") << "FIFO, " << row.name;
        }
        (void)!write(done[1], "x", 1);
        waitpid(daemon, nullptr, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]})
            close(fd);
    }
}

// Another user, who cannot move a plant aside in the sticky temporary
// directory, makes each of its files at its own name beside the one taken
// (the name, "." and its user id), where its daemon and channels look: the
// exchange goes on and the plant stays as it was.
TEST(QxoraFifoPlants, AnotherUsersPlantSendsTheExchangeBesideIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    const uid_t user = testutil::kOtherUid - 1;
    int n = 0;
    for (int which = 0; which < 3; ++which) {
        for (const auto &row : testutil::kPlantRows) {
            FifoDir dir;
            ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
            const std::string room = dir.path + "/room";
            ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
            const int key = 60 + n++;
            int go[2];
            ASSERT_EQ(pipe(go), 0);
            const pid_t channel = fork();
            ASSERT_GE(channel, 0);
            if (channel == 0) {
                close(go[1]);
                char c = 0;
                if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0 ||
                    read(go[0], &c, 1) != 1)
                    _exit(100);
                const std::string got = ask_daemon(dir.path, key);
                if (got != "answer to ping")
                    fprintf(stderr, "%s\n", got.c_str());
                _exit(got == "answer to ping" ? 0 : 1);
            }
            close(go[0]);
            const std::string name = exchange_names(dir.path, key, channel)[which];
            SCOPED_TRACE(name + " over " + row.name);
            testutil::planted plant(row.kind, name, room);
            ASSERT_TRUE(plant.ok());
            ASSERT_EQ(write(go[1], "g", 1), 1);
            close(go[1]);
            int status = -1;
            ASSERT_EQ(waitpid(channel, &status, 0), channel);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(plant.changed(), "");
        }
    }
}

}  // namespace

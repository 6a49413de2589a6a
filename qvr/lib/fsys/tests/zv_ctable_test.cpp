// Appliance and cloud connection tables over the stand-in libraries: the
// bound on lent and reserved connections under many threads, reuse of idle
// connections, which failures close a connection, owner checks, and that a
// different password never reaches a logged-in connection.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/fsys/zv_ctable.h"

namespace {

class ZvTables : public DirectStandins {};

TEST_F(ZvTables, ThreeHundredThreadsHoldAtMostTheTableMaximum)
{
    zvinfo z = record();
    // Idle connections up to the maximum so that waiters reuse them.
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 254, 0, 0, 1, 0), nullptr);
    // held is the number of connections out at this moment, peak the highest value held ever
    // reached, and ok the threads that got a connection and also gave it back without an error.
    std::atomic<int> held{0}, peak{0}, ok{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 300; ++i)
        threads.emplace_back([&] {
            // Each thread has its own ce, the handle that names the borrowed connection when it is
            // given back; the record z is shared by all 300.
            zv_ce *ce = nullptr;
            errinfo *err = zv_connection_begin(&z, &z, &ce);
            if (err)
                return;
            const int now = ++held;
            // Raises peak to now without a lock. A failed exchange reloads p, so the loop ends
            // either when this thread has stored its value or when another has stored one at least
            // as high: with now 10 and p reloaded as 12, nothing is left to do.
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            // Everyone holds until the table is full, so the rest must wait.
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // held must drop before the connection goes back. In the other order a waiter could
            // take the returned connection and count itself first, and peak would read 256
            // although only 255 were lent.
            --held;
            if (!zv_connection_end(&z, &z, ce, nullptr))
                ++ok;
        });
    // Waits at most 2000 times 10 ms, about 20 seconds, for the table to fill, so a table that
    // lends too few fails the check below and does not hang the test.
    for (int i = 0; i < 2000 && held.load() < 255; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Time for a thread beyond the maximum to slip through: only after this pause does a held of
    // exactly 255 show that the other 45 are really kept waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a waiter's full step
    EXPECT_EQ(held.load(), 255);
    release = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 300);
    EXPECT_EQ(peak.load(), 255);
    // The 45 late threads ran on connections others left idle.
    EXPECT_EQ(zv_calls("zvp_connect").size(), 255u);
    // 255 connections were opened but the table was set up to keep 254 idle, so one of them must
    // be gone once all are back, and no other state may still count one.
    zv_ctable_stats st{};
    ASSERT_TRUE(zv_ctable_stats_of(&z, &st));
    EXPECT_EQ(st.busy + st.connecting + st.disconnecting + st.reserved, 0);
    EXPECT_EQ(st.idle, 254);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
}

// Ten stats one after the other need one login, because each finds the idle connection the one
// before it left.
TEST_F(ZvTables, SequentialOperationsReuseOneIdleConnection)
{
    zvinfo z = record();
    fsys_t h{DEV_TYPE_ZV, &z};
    // The 255 bounds the open connections and the 1 after it the idle ones; the next argument asks
    // for a reserved connection and the 1 near the end turns keep mode on.
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    for (int i = 0; i < 10; ++i) {
        qj_stat_t st{};
        EXPECT_EQ(fsys_stat(&h, "/unit1", &st), nullptr);
    }
    EXPECT_EQ(zv_calls("zvp_connect").size(), 1u);
    EXPECT_EQ(zv_calls("zvp_disconnect").size(), 0u);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
    // In keep mode an idle connection belongs to nobody: it outlives the
    // record that used it and serves the next one.
    EXPECT_EQ(zv_calls("zvp_disconnect").size(), 0u);
    // A second record with the same login, set up after the first has ended. The connect count
    // staying at 1 proves that it got the first one's connection.
    zvinfo next = record();
    const fsys_t h2{DEV_TYPE_ZV, &next};
    ASSERT_EQ(zv_connection_init(&next, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    qj_stat_t st{};
    EXPECT_EQ(fsys_stat(&h2, "/unit1", &st), nullptr);
    EXPECT_EQ(zv_calls("zvp_connect").size(), 1u);
    EXPECT_EQ(zv_connection_fini(&next), nullptr);
}

// A reserved connection stays with its record until zv_connection_fini, so reservations are held
// under half of 255: 127 succeed and the 128th is refused.
TEST_F(ZvTables, ReservingStopsBelowHalfTheDefaultMaximum)
{
    std::vector<zvinfo> recs(128, record());
    for (int i = 0; i < 127; ++i) {
        ASSERT_EQ(zv_connection_init(&recs[i], 0x1000000, 255, 1, 1, 0, 0, 0), nullptr) << i;
        EXPECT_NE(recs[i].cd, -1);
    }
    errinfo *err = zv_connection_init(&recs[127], 0x1000000, 255, 1, 1, 0, 0, 0);
    EXPECT_EQ(id(err), 84171);
    EXPECT_NE(text(err).find("Request for reserved connection failed for device zv1:/unit1"),
              std::string::npos)
        << text(err);
    EXPECT_NE(text(err).find("open connections = 127, reserved = 127"), std::string::npos);
    // The refused record must not carry a connection number, or its clean-up could act on a
    // connection that belongs to another record.
    EXPECT_EQ(recs[127].cd, -1);
    std::vector<int32_t> cds;
    for (int i = 0; i < 127; ++i)
        cds.push_back(recs[i].cd);
    // std::unique only drops neighbouring duplicates, hence the sort; an unchanged end means that
    // all 127 records hold different connections.
    std::sort(cds.begin(), cds.end());
    EXPECT_EQ(std::unique(cds.begin(), cds.end()), cds.end());
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ(zv_connection_fini(&recs[i]), nullptr);
    // Reserved connections do not go back to the idle ones here: ending 127 records outside keep
    // mode gives 127 disconnects.
    EXPECT_EQ(zv_calls("zvp_disconnect").size(), 127u);
}

TEST_F(ZvTables, OnlyTheConnectionLimitErrorClosesTheConnection)
{
    // A code of 0 means that the row only asks for some error and leaves its code unchecked.
    const struct {
        int library_error;
        int code;
        bool closes;
    } rows[] = {{5040, 290040, true}, {5034, 290034, false}, {5002, 0, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library_error);
        zvinfo z = record();
        fsys_t h{DEV_TYPE_ZV, &z};
        ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
        qj_stat_t st{};
        ASSERT_EQ(fsys_stat(&h, "/unit1", &st), nullptr);  // one idle connection
        // The fault is planted after the first stat has succeeded, so it hits the connection that
        // is already idle and not a new login.
        put("zv/faults", "fail zvp_stat 1 " + std::to_string(row.library_error) + "\n");
        // The call log runs on through all rows, so the row's own disconnects are the difference
        // from this count.
        const size_t before = zv_calls("zvp_disconnect").size();
        errinfo *err = fsys_stat(&h, "/unit1", &st);
        ASSERT_NE(err, nullptr);
        if (row.code) {
            EXPECT_EQ(code(err), row.code);
        }
        zv_ctable_stats stats{};
        ASSERT_TRUE(zv_ctable_stats_of(&z, &stats));
        // A closed connection leaves no idle one, a kept one returns to idle; busy must be 0 both
        // ways, since a failed call may not keep its connection lent.
        EXPECT_EQ(stats.idle, row.closes ? 0 : 1);
        EXPECT_EQ(stats.busy, 0);
        EXPECT_EQ(zv_calls("zvp_disconnect").size() - before, row.closes ? 1u : 0u);
        EXPECT_EQ(zv_connection_fini(&z), nullptr);
    }
}

TEST_F(ZvTables, AnotherOwnerIsRefused)
{
    zvinfo z = record();
    // Only the address of other matters: it serves as an owner different from &z, under which the
    // file is opened.
    int other = 0;
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
    zv_open_request req{"/unit1/f", O_WRONLY | O_CREAT, 0600, 0};
    int32_t fd = -1;
    ASSERT_EQ(zv_ctable_open(&z, &z, &req, &fd), nullptr);
    fsys_t h{DEV_TYPE_ZV, &z};
    char name[64] = "x";
    // A foreign owner can neither ask for the file's name nor close it, and closing without an
    // owner has its own message. The descriptor must survive all these refusals, which the owner's
    // calls after them prove.
    EXPECT_EQ(id(zv_get_filename_by_fd(&h, &other, fd, name, sizeof name)), 164623);
    EXPECT_EQ(id(zv_ctable_close_fd(&z, &other, fd)), 115809);
    EXPECT_EQ(code(zv_ctable_close_fd(&z, &other, fd)), 30013);
    EXPECT_EQ(id(zv_ctable_close_fd(&z, nullptr, fd)), 108604);
    EXPECT_EQ(zv_get_filename_by_fd(&h, &z, fd, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "/unit1/f");
    EXPECT_EQ(zv_ctable_close_fd(&z, &z, fd), nullptr);
    // Exactly one close reached the library, the owner's; the refused ones stopped in the table.
    EXPECT_EQ(zv_calls("zvp_close").size(), 1u);
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
}

// Sessions of one process share the table of their appliance login: the one
// that ends first (a plex session done before the others, a session given
// up) closes only what it holds. The others' files stay open and writable,
// and the library stays started, until the last of them ends.
TEST_F(ZvTables, ASessionEndingClosesOnlyItsOwnFiles)
{
    for (const int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        zvinfo first = record(), second = record(), third = record();
        for (zvinfo *z : {&first, &second, &third})
            ASSERT_EQ(zv_connection_init(z, 0x1000000, 255, 0, 0, 0, keep, 0), nullptr);
        const fsys_t h1{DEV_TYPE_ZV, &first}, h2{DEV_TYPE_ZV, &second};
        // Both files are open at once on the one shared table, so a clean-up that went by table
        // and not by record would take fd1 down as well.
        int32_t fd1 = -1, fd2 = -1;
        ASSERT_EQ(fsys_open(&h1, "/unit1/one", O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd1),
                  nullptr);
        ASSERT_EQ(fsys_open(&h2, "/unit1/two", O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd2),
                  nullptr);
        EXPECT_EQ(zv_ctable_table_count(), 1);
        // The third never opened anything (a refused session's clean-up).
        EXPECT_EQ(zv_connection_fini(&third), nullptr);
        EXPECT_EQ(fsys_write(&h1, fd1, "a", 1, 0), 1);
        // The second ends with its file open, as a session's end does.
        EXPECT_EQ(zv_connection_fini(&second), nullptr);
        EXPECT_EQ(fsys_write(&h1, fd1, "bc", 2, 1), 2);
        EXPECT_EQ(fsys_close(&h1, fd1), nullptr);
        // One byte at offset 0 and two at offset 1 make "abc", so the writes made before and after
        // the second session ended both landed.
        EXPECT_EQ(testutil::read_file(dir_ + "/zv/hosts/zv1/fs/unit1/one"), "abc");
        EXPECT_EQ(zv_connection_fini(&first), nullptr);
        // With the last session gone the table is freed when keep is 0 and stays when it is 1, so
        // the expected count equals the flag.
        EXPECT_EQ(zv_ctable_table_count(), keep);
        // Clears a table that keep mode leaves behind and starts the wrapper again, so that no
        // round inherits state from the one before.
        msg_free(zv_cleanup());
        ASSERT_EQ(zv_wrapper_init(255, 1, 0), nullptr);
    }
}

TEST_F(ZvTables, DifferentPasswordsMakeDifferentTables)
{
    zvinfo good = record("secret");
    zvinfo wrong = record("guess");
    ASSERT_EQ(zv_connection_init(&good, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
    qj_stat_t st{};
    fsys_t hg{DEV_TYPE_ZV, &good};
    ASSERT_EQ(fsys_stat(&hg, "/unit1", &st), nullptr);  // leaves a logged-in idle connection
    // Succeeds in spite of the wrong password, because without a reservation no login happens yet;
    // the refusal comes with the first stat.
    ASSERT_EQ(zv_connection_init(&wrong, 0x1000000, 255, 1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(zv_ctable_table_count(), 2);
    fsys_t hw{DEV_TYPE_ZV, &wrong};
    errinfo *err = fsys_stat(&hw, "/unit1", &st);
    EXPECT_NE(err, nullptr);  // the appliance refuses the login
    zv_ctable_stats sg{}, sw{};
    ASSERT_TRUE(zv_ctable_stats_of(&good, &sg));
    ASSERT_TRUE(zv_ctable_stats_of(&wrong, &sw));
    // The good table still has its idle connection and the other has none, so the failed login
    // neither borrowed nor disturbed it.
    EXPECT_EQ(sg.idle, 1);
    EXPECT_EQ(sw.idle + sw.busy, 0);
    EXPECT_EQ(zv_connection_fini(&wrong), nullptr);
    EXPECT_EQ(zv_connection_fini(&good), nullptr);
}

TEST_F(ZvTables, CloudConnectionsShareByHostUserAndPassword)
{
    skvinfo a, b, c;
    for (skvinfo *s : {&a, &b, &c}) {
        s->host = const_cast<char *>("gw1");
        s->user = const_cast<char *>("alice");
        s->password = const_cast<char *>("secret");
    }
    // Same host and user as the other two, so the password alone decides that c may not share
    // their mount.
    c.password = const_cast<char *>("guess");
    ASSERT_EQ(skv_connection_init(&a), nullptr);
    ASSERT_EQ(skv_connection_init(&b), nullptr);
    EXPECT_EQ(a.mount, b.mount);
    EXPECT_EQ(skv_ctable_count(), 1);
    EXPECT_EQ(is_skv_inited(), 1);
    EXPECT_NE(skv_connection_init(&c), nullptr);  // no borrowed mount for a wrong password
    EXPECT_EQ(c.mount, nullptr);
    // a and b hold the mount together: the first fini leaves the entry in place, the second
    // removes it and the library's mount with it.
    EXPECT_EQ(skv_connection_fini(&a), nullptr);
    EXPECT_EQ(skv_ctable_count(), 1);
    EXPECT_EQ(skv_connection_fini(&b), nullptr);
    EXPECT_EQ(skv_ctable_count(), 0);
    EXPECT_EQ(skcl_mount_count(), 0);
    for (skvinfo *s : {&a, &b, &c})
        *s = skvinfo{};
}

}  // namespace

namespace {

class GsConnections : public DirectStandins {};

TEST_F(GsConnections, TheFirstHostThatAnswersHoldsTheConnection)
{
    // Makes zv2 a host that exists but refuses the login, so trying it counts as a connect that
    // fails.
    mkdir((dir_ + "/zv/hosts/zv2").c_str(), 0755);
    put("zv/hosts/zv2/users", "alice other rw\n");  // refuses alice's password
    // An empty host list is no error and connects nothing. In the second row zv2 refuses and zv1
    // answers, so the third name stays untried and two connects are logged.
    const struct {
        std::vector<const char *> hosts;
        const char *connected;  // absent: none
    } rows[] = {{{}, nullptr}, {{"zv2", "zv1", "zv1"}, "zv1"}, {{"zv2"}, nullptr}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.hosts.size());
        gsinfo g;
        for (const char *host : row.hosts)
            vallist_add(&g.hosts, host);
        g.storage_unit = const_cast<char *>("unit1");
        g.user = const_cast<char *>("alice");
        g.password = const_cast<char *>("secret");
        // The log is emptied for each row, because the connect count below is taken as this row's
        // total.
        std::remove((dir_ + "/zv/calls.log").c_str());
        errinfo *err = zv_gs_connection_init(&g, 0x1000000, 0, 0, 0, 0, 1, 0);
        EXPECT_EQ(err == nullptr, row.connected != nullptr || row.hosts.empty());
        EXPECT_EQ(g.connected_host ? std::string(g.connected_host) : "<none>",
                  row.connected ? row.connected : "<none>");
        EXPECT_EQ(g.cd != -1, row.connected != nullptr);
        // Tried in order, stopping at the first that answers.
        EXPECT_EQ(zv_calls("zvp_connect").size(), row.connected ? 2u : row.hosts.size());
        // A capability query through a DEV_TYPE_GS handle shows that the connection can be used
        // and is not merely recorded in g.
        if (row.connected) {
            const fsys_t h{DEV_TYPE_GS, &g};
            uint32_t word = 0;
            EXPECT_EQ(fsys_get_capability(&h, &word), nullptr);
        }
        // Also runs for rows that never connected, so ending such a record must succeed too. The
        // host list is still the caller's to free afterwards.
        EXPECT_EQ(zv_gs_connection_fini(&g), nullptr);
        EXPECT_EQ(g.connected_host, nullptr);
        vallist_free(g.hosts);
    }
}

}  // namespace

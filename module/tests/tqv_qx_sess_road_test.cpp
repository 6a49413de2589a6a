// The module server session over the real server-session calls against the
// stand-in server: a backup through the storage node, its restore through
// the storage node and from a local save-set file (sha256-compared), the job
// daemon's completion report, retried server-session, save and recover
// starts, refused credentials and job registrations, the dedup agent's
// round trip, and the metadata writer's save sets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <utility>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "module/session/tqv_meta.h"
#include "module/session/tqv_qx_sess.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/private_run.h"
#include "testutil/ddup_node.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "module/tests/sess_test_data.h"
#include "testutil/testfiles.h"
#include "testutil/zv_appliance.h"
#include "testutil/test_clock.h"

namespace {

using sesstest::noise;
using sesstest::sha256_of;

void put_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

std::vector<std::string> lines_with(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The value of field `name` ("name=value" between tabs or semicolons).
std::string field(const std::string &line, const std::string &name)
{
    for (size_t at = 0; (at = line.find(name + "=", at)) != std::string::npos; ++at) {
        if (at && line[at - 1] != '\t' && line[at - 1] != ';' && line[at - 1] != '=')
            continue;
        const size_t from = at + name.size() + 1;
        return line.substr(from, line.find_first_of("\t;", from) - from);
    }
    return "(none)";
}

std::string why(tqv_error_t e)
{
    if (!e)
        return "(none)";
    std::string s = "area " + std::to_string(e->area) + " code " + std::to_string(e->code);
    if (e->err && e->err->text)
        s += ": " + std::string(e->err->text);
    return s;
}

class QxSessRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside QxSessRoadPrivate only";
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        ASSERT_TRUE(server.proc.write_file("appkey." + std::to_string(resdbt::StandIn::kAppid),
                                           std::string(reinterpret_cast<const char *>(key),
                                                       QJMO_KEY_SIZE)));
        ASSERT_TRUE(server.proc.start({}, 111)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        qjmo_authinit(nullptr, "qvrstat", resdbt::StandIn::kAppid, key);
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS}})
            ASSERT_TRUE(server.proc.route(prog, vers));
        set_do_not_use_immediate(1);
        testutil::set_sleep([](int) {});  // the start retries' pauses
        attrlist_set(&attrs, "DIRECT_ACCESS", "No");
    }
    void TearDown() override
    {
        qvr_exit();
        qvr_t *t = get_qvr_t_varp();
        t->ctxmode = 0;
        t->jobid = 0;
        set_do_not_use_immediate(0);
        Quit = 0;
        testutil::set_sleep(nullptr);
        attrlist_free(attrs);
        server.proc.stop();
        testutil::remove_tree(dir);
    }
    std::string log(const char *file) { return server.proc.read_file(file); }
    // The log once it has a line starting with prefix (one-way messages are
    // served by a thread of the stand-in's own), waiting up to 60 s; with
    // count, once it has that many.
    std::string log_with(const char *file, const std::string &prefix, size_t count = 1)
    {
        std::string text;
        for (int i = 0; i < 6000 && lines_with(text = log(file), prefix).size() < count; ++i)
            usleep(10000);
        return text;
    }

    tqv_qx_sess_t session(const char *job)
    {
        tqv_qx_sess_t s = tqv_qx_sess_create(nullptr, "localhost", "client1", job, 0, 0);
        s->timeout = 0;
        return s;
    }
    // Saves files[i] as save file i, closing with *end.
    tqv_error_t backup(const std::vector<std::string> &files, ctxstatus *end, int64_t *savetime,
                       const attr *with = nullptr,
                       uint32_t flags = TQV_STREAM_CRC | TQV_STREAM_COMPRESS)
    {
        tqv_qx_sess_t s = session("job1");
        tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 2000000000, 1900000000, 0, 0,
                                                with ? with : attrs, 0x3200, flags);
        for (size_t i = 0; !e && i < files.size(); ++i) {
            std::string name = "/db/file" + std::to_string(i);
            sfhead h{};
            h.sf_more = 1;
            h.sf_magic = SF_MAGIC3;
            h.sf_saverec.sr_filename = name.data();
            e = tqv_qx_sess_write_sfhead(s, &h);
            for (size_t off = 0; !e && off < files[i].size(); off += 7000)
                e = tqv_qx_sess_write(s, files[i].data() + off,
                                      std::min<size_t>(7000, files[i].size() - off));
            if (!e)
                e = tqv_qx_sess_end_save_file(s, 0);
        }
        if (s->backup_info)
            *savetime = s->backup_info->savetime;
        tqv_error_t closed = tqv_qx_sess_close(s, end, e ? -1 : 0);
        tqv_qx_sess_destroy(s);
        if (e) {
            tqv_error_destroy(closed);
            return e;
        }
        return closed;
    }
    // Reads the session's save files in order: their names and bytes.
    void read_all(tqv_qx_sess_t r, std::vector<std::string> &names, std::vector<std::string> &bytes,
                  size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            sfhead h{};
            tqv_error_t e = tqv_qx_sess_read_sfhead(r, &h);
            ASSERT_EQ(e, nullptr) << why(e);
            names.push_back(h.sf_saverec.sr_filename ? h.sf_saverec.sr_filename : "");
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
            std::string out;
            char buf[5000];
            for (;;) {
                uint64_t n = 0;
                e = tqv_qx_sess_fill_buffer(r, buf, sizeof buf, &n);
                if (e) {
                    EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA) << why(e);
                    tqv_error_destroy(e);
                    break;
                }
                out.append(buf, n);
            }
            bytes.push_back(out);
            uint32_t sum = 1;
            ASSERT_EQ(e = tqv_qx_sess_end_restore_file(r, &sum), nullptr) << why(e);
        }
    }
    // sha256sum of each text, written to a file of its own.
    std::vector<std::string> sums(const std::vector<std::string> &texts, const std::string &tag)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string path = dir + "/" + tag + std::to_string(i);
            put_file(path, texts[i]);
            out.push_back(sha256_of(path));
        }
        return out;
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    attr *attrs = nullptr;
    std::string dir = testutil::make_temp_dir("qxroad");
};

TEST_F(QxSessRoad, DISABLED_BackupRestoresByteForByteThroughTheStorageNodeAndFromAFile)
{
    const std::vector<std::string> files{noise(200000, 1), noise(123, 2)};
    ctxstatus end{};
    int64_t savetime = 0;
    tqv_error_t e = backup(files, &end, &savetime);
    ASSERT_EQ(e, nullptr) << why(e);
    EXPECT_GT(savetime, 0);
    EXPECT_EQ(end.cs_nfiles, 2);
    EXPECT_GT(end.cs_size, 0);
    // The save reached the storage node directly and was ended there.
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "send ").size(), 1u);
    EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "end 1").size(), 1u);
    const std::string saved = server.proc.saved_sets();
    EXPECT_EQ(static_cast<long>(saved.size()), end.cs_size);

    // The job daemon got the completion figures (message 90) and the end (70).
    EXPECT_EQ(lines_with(log(QVRSIMD_JOBD_LOG), "70\texit=0").size(), 1u) << log(QVRSIMD_JOBD_LOG);
    const auto ends = lines_with(log(QVRSIMD_JOBD_LOG), "90\t");
    ASSERT_EQ(ends.size(), 1u) << log(QVRSIMD_JOBD_LOG);
    EXPECT_EQ(field(ends[0], "completion status"), "succeeded") << ends[0];
    EXPECT_EQ(field(ends[0], "file count"), "2") << ends[0];
    EXPECT_EQ(field(ends[0], "data size"), std::to_string((end.cs_size + 1023) / 1024)) << ends[0];
    EXPECT_EQ(field(ends[0], "saveset name"), "MYDB") << ends[0];
    EXPECT_EQ(field(ends[0], "completion severity"), "10") << ends[0];
    EXPECT_EQ(field(ends[0], "completed savetime"), std::to_string(savetime)) << ends[0];
    // Not scheduled: registered as an ad hoc job.
    const auto inits = lines_with(log(QVRSIMD_JOBD_LOG), "400\t");
    ASSERT_EQ(inits.size(), 1u) << log(QVRSIMD_JOBD_LOG);
    EXPECT_EQ(field(inits[0], "adhoc job"), "True") << inits[0];

    const std::vector<std::string> want = sums(files, "in");
    ASSERT_EQ(want[0].size(), 64u);

    // Through the storage node: the server names its media daemon and
    // grants the stream at the third ask, 30 s after each (on the test's clock).
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\ngrantafter 2\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, saved));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                       std::string("recover 1 ") + QVRSIMD_MMD_STREAM + "\n"));
    {
        tqv_qx_sess_t r = session("job2");
        {
            testutil::SleepMovesClock clock;
            e = tqv_qx_sess_open_mmd_restore(r, "root", attrs, 0, "job2",
                                             static_cast<uint64_t>(savetime), 0, 0,
                                             static_cast<uint64_t>(saved.size()), nullptr, 0);
            EXPECT_EQ(clock.slept(), 2 * TQV_STREAM_PAUSE_MS);
        }
        ASSERT_EQ(e, nullptr) << why(e);
        std::vector<std::string> names, bytes;
        read_all(r, names, bytes, 1);  // one save file per restore
        EXPECT_EQ(names, (std::vector<std::string>{"/db/file0"}));
        EXPECT_EQ(sums(bytes, "mmd"), std::vector<std::string>{want[0]});
        EXPECT_EQ(r->restore_file_count, 1u);
        ctxstatus rend{};
        EXPECT_EQ(e = tqv_qx_sess_close(r, &rend, 0), nullptr) << why(e);
        tqv_qx_sess_destroy(r);
        EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "rstart").size(), 3u);
        const auto jobs = lines_with(log(QVRSIMD_JOBD_LOG), "90\t");
        ASSERT_EQ(jobs.size(), 2u) << log(QVRSIMD_JOBD_LOG);
        EXPECT_EQ(field(jobs[1], "number of files"), "1") << jobs[1];
        EXPECT_EQ(field(jobs[1], "size"), std::to_string(files[0].size())) << jobs[1];
        EXPECT_EQ(field(jobs[1], "completion status"), "succeeded") << jobs[1];
    }

    // A grant that does not come within the asks allowed (an hour) fails the open.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\ngrantafter 500\n"));
    {
        tqv_qx_sess_t r = session("job2");
        {
            testutil::SleepMovesClock clock;
            e = tqv_qx_sess_open_mmd_restore(r, "root", attrs, 0, "job2",
                                             static_cast<uint64_t>(savetime), 0, 0,
                                             static_cast<uint64_t>(saved.size()), nullptr, 0);
            EXPECT_EQ(clock.slept(), (TQV_STREAM_GRANT_ASKS - 1) * TQV_STREAM_PAUSE_MS);
        }
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->err, nullptr);
        EXPECT_EQ(static_cast<int>(e->err->structext.id), 33857) << why(e);
        tqv_error_destroy(e);
        tqv_error_destroy(tqv_qx_sess_close(r, nullptr, -1));
        tqv_qx_sess_destroy(r);
        EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "rstart").size(),
                  3u + TQV_STREAM_GRANT_ASKS);
    }

    // From the save-set file in a local directory.
    qjui_t ssid{};
    qjui_create64(&ssid, 3, 0x5151);
    char idtext[128];
    qjui_to_string(&ssid, idtext, 2);
    put_file(dir + "/" + idtext, saved);
    {
        tqv_qx_sess_t r = session("job3");
        ASSERT_EQ(e = tqv_qx_sess_open_file_restore(r, dir.c_str(), &ssid), nullptr) << why(e);
        std::vector<std::string> names, bytes;
        read_all(r, names, bytes, 1);
        EXPECT_EQ(sums(bytes, "file"), std::vector<std::string>{want[0]});
        ctxstatus rend{};
        EXPECT_EQ(e = tqv_qx_sess_close(r, &rend, 0), nullptr) << why(e);
        tqv_qx_sess_destroy(r);
    }
}

// A storage node that drops the data connection (at its first record, or
// after two stored ones) fails the save under the send deadline set here:
// the write reports the failure and the save set is never ended as good.
TEST_F(QxSessRoad, DISABLED_ADroppedDataConnectionFailsTheSave)
{
    DeadlineEnv limits("2", "2");
    for (const char *rule : {"drop 39\n", "dropafter 2\n"}) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, rule));
        const size_t sends = lines_with(log(QVRSIMD_MMD_LOG), "send ").size();
        ctxstatus end{};
        int64_t savetime = 0;
        // More than both sockets' buffers can hold, so that the drop always
        // meets a write still to come, however fast the client runs.
        tqv_error_t e = backup({noise(32 << 20, 4)}, &end, &savetime, nullptr, 0);
        ASSERT_NE(e, nullptr);
        tqv_error_destroy(e);
        EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "send ").size(), sends) << log(QVRSIMD_MMD_LOG);
        EXPECT_EQ(log(QVRSIMD_JOBD_LOG).find("completion status=succeeded"), std::string::npos)
            << log(QVRSIMD_JOBD_LOG);
        qvr_exit();
        // The failed write set the process-wide quit flag, which would end
        // the next case's waits at once.
        EXPECT_EQ(Quit, 1);
        Quit = 0;
    }
}

// Save starts refused at the storage node are retried as far as the error
// and the session's retry count allow.
// A recover start that fails on the wire is asked again while the error is
// one to retry and the session's retries last; one that is not fails the
// open at once. Retried twice, the third ask is granted and reads the data.
TEST_F(QxSessRoad, DISABLED_FailedRecoverStartsAreRetriedAsTheErrorsAllow)
{
    const std::vector<std::string> files{noise(30000, 3)};
    ctxstatus end{};
    int64_t savetime = 0;
    tqv_error_t e = backup(files, &end, &savetime);
    ASSERT_EQ(e, nullptr) << why(e);
    const std::string saved = server.proc.saved_sets();
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, saved));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                       std::string("recover 1 ") + QVRSIMD_MMD_STREAM + "\n"));
    struct Row {
        const char *what;
        int32_t retries;
        const char *rule;
        size_t failed, granted;
        int64_t paused_ms;  // 30 s before each retry, on the test's clock
    } rows[] = {
        {"system errors past the retries", 2, "failx 65 5 systemerr", 3, 0, 2 * 30000},
        {"no limit still asks once", -1, "failx 65 5 systemerr", 1, 0, 0},
        {"unavailable is not retried", 4, "failx 65 5 noproc", 1, 0, 0},
        {"two system errors, then granted", 4, "failx 65 2 systemerr", 2, 1, 2 * 30000},
    };
    for (const Row &c : rows) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF,
                                           std::string("mmd localhost\n") + c.rule + "\n"));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_LOG, ""));
        tqv_qx_sess_t r = session("job2");
        r->retries = c.retries;
        {
            testutil::SleepMovesClock clock;
            e = tqv_qx_sess_open_mmd_restore(r, "root", attrs, 0, "job2",
                                             static_cast<uint64_t>(savetime), 0, 0,
                                             static_cast<uint64_t>(saved.size()), nullptr, 0);
            EXPECT_EQ(clock.slept(), c.paused_ms);
        }
        EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "failed 65 ").size(), c.failed);
        EXPECT_EQ(lines_with(log(QVRSIMD_MASTERD_LOG), "rstart").size(), c.granted);
        if (c.granted) {
            ASSERT_EQ(e, nullptr) << why(e);
            std::vector<std::string> names, bytes;
            read_all(r, names, bytes, 1);
            EXPECT_EQ(sums(bytes, "out"), sums(files, "in"));
            EXPECT_EQ(e = tqv_qx_sess_close(r, nullptr, 0), nullptr) << why(e);
        } else {
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->err, nullptr);
            EXPECT_EQ(static_cast<int>(e->err->structext.id), 33857) << why(e);
            EXPECT_EQ(e->code, TQV_ERR_CALL_FAILED);
            tqv_error_destroy(e);
            tqv_error_destroy(tqv_qx_sess_close(r, nullptr, -1));
            qvr_exit();  // a failed open leaves the thread's server session
        }
        tqv_qx_sess_destroy(r);
    }
}

TEST_F(QxSessRoad, DISABLED_RefusedSaveStartsAreRetried)
{
    struct Case {
        const char *rule;
        int32_t retries;
        int msgnum;  // 0: the backup succeeds
        size_t starts;
    } cases[] = {
        // The stand-in counts refusals over its run: 2, then 2 of 3 more, then 1.
        {"starterr 23005 2\n", 5, 0, 3},      // retryable, within the count
        {"starterr 23005 5\n", 1, 39144, 2},  // retryable, count exhausted
        {"starterr 55000 5\n", 5, 39144, 1},  // not retryable
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, c.rule));
        const size_t before = lines_with(log(QVRSIMD_MMD_LOG), "ss ").size();
        tqv_qx_sess_t s = session("job1");
        s->retries = c.retries;
        tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 2000000000, 1900000000, 0, 0, attrs,
                                                0x3200, 0);
        if (c.msgnum == 0) {
            EXPECT_EQ(e, nullptr) << why(e);
        } else {
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->err, nullptr);
            EXPECT_EQ(static_cast<int>(e->err->structext.id), c.msgnum) << why(e);
        }
        tqv_error_destroy(e);
        tqv_error_t closed = tqv_qx_sess_close(s, nullptr, c.msgnum ? -1 : 0);
        EXPECT_EQ(c.msgnum != 0 || closed == nullptr, true) << why(closed);
        tqv_error_destroy(closed);
        tqv_qx_sess_destroy(s);
        EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "ss ").size() - before, c.starts)
            << log(QVRSIMD_MMD_LOG);
        qvr_exit();
    }
}

// The server-session start as the errors allow: credential requests the
// server refuses fail qvr_init, a direct save the storage node refuses with
// a severity-2 code falls back to a save that is not direct; both are asked
// again while the session's retries last.
TEST_F(QxSessRoad, DISABLED_ServerSessionStartsAreRetriedAsTheErrorsAllow)
{
    constexpr int CRED = 22005, FATAL = 52000;  // retryable, not retryable (severity 2 both)
    struct Case {
        const char *what;
        int32_t retries;
        int cred_refusals, cred_code, direct_refusals;
        int msgnum;              // 0: opens
        size_t refused, starts;  // credentials refused, save starts at the storage node
    } cases[] = {
        {"an init refusal without retries", 0, 1, CRED, 0, 39142, 1, 0},
        {"init refusals past the retries", 1, 3, CRED, 0, 39142, 2, 0},
        {"an init refusal not to retry", 3, 2, FATAL, 0, 39142, 1, 0},
        {"no direct save without retries", 0, 0, 0, 1, 39145, 0, 1},
        {"no direct save, then granted", 2, 0, 0, 2, 0, 0, 3},
        {"no limit: four init refusals, then a start not direct", -1, 4, CRED, 1, 0, 4, 2},
    };
    int direct_refused = 0;  // the storage node counts its refusals over its run
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string cred_rule;
        if (c.cred_refusals)
            cred_rule = "credx " + std::to_string(c.cred_refusals) + " " +
                        std::to_string(c.cred_code) + " qvrd\n";
        direct_refused += c.direct_refusals;
        const std::string mmd_rule = "starterr 22005 " + std::to_string(direct_refused) + "\n";
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_CONF, cred_rule + "# " + c.what + "\n"));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, mmd_rule));
        const size_t before = lines_with(log(QVRSIMD_MMD_LOG), "ss ").size();
        tqv_qx_sess_t s = session("job1");
        s->retries = c.retries;
        tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 2000000000, 1900000000, 0, 0, attrs,
                                                0x3200, 0);
        const std::string creds = log(QVRSIMD_CREDSVC_LOG);
        if (c.msgnum == 0) {
            EXPECT_EQ(e, nullptr) << why(e);
        } else if (!e) {
            ADD_FAILURE() << "opened";
        } else {
            EXPECT_EQ(e->err ? static_cast<int>(e->err->structext.id) : -1, c.msgnum) << why(e);
            EXPECT_EQ(e->area, TQV_AREA_SESSION);
        }
        EXPECT_EQ(s->call_qvr_end, c.msgnum ? 0 : 1);
        tqv_error_destroy(e);
        // Each qvr_init asks the server session's credential first.
        const std::vector<std::string> asked = lines_with(creds, "auth service=qvrd");
        EXPECT_EQ(static_cast<size_t>(
                      std::count_if(asked.begin(), asked.end(),
                                    [](const std::string &l) { return l.ends_with(" refused"); })),
                  c.refused)
            << creds;
        EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "ss ").size() - before, c.starts)
            << log(QVRSIMD_MMD_LOG);
        tqv_error_t closed = tqv_qx_sess_close(s, nullptr, c.msgnum ? -1 : 0);
        EXPECT_TRUE(c.msgnum != 0 || closed == nullptr) << why(closed);
        tqv_error_destroy(closed);
        tqv_qx_sess_destroy(s);
        qvr_exit();
    }
}

// A start the server keeps refusing with a retryable error: its tries are
// one wait that the receive deadline given ends, on the test clock, each
// pause cut to what is left and each retry said in one line naming the
// daemon and the deadline; without a count (-1) the deadline alone ends it,
// and with a count and a far deadline the count does.
TEST_F(QxSessRoad, DISABLED_RefusedStartsEndWithinTheReceiveDeadline)
{
    struct Case {
        const char *what;
        int32_t retries;
        int deadline;
        int64_t slept_ms;  // on the test clock
        int msgnum;
        const char *says;
    } cases[] = {
        {"no count, a deadline", -1, 100, 90000, 0,
         "retrying in 30 s, 3 (no count), within the receive deadline (100 s)"},
        {"two retries, a far deadline", 2, 900, 60000, 39142, "retrying in 30 s, 2 of 2"},
    };
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_CONF, "credx 1000 22005 qvrd\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tqv_qx_sess_t s = session("job1");
        s->retries = c.retries;
        s->timeout = 30;
        mm_give_deadlines(-1, c.deadline);
        tqv_error_t e = nullptr;
        int64_t slept = 0;
        testing::internal::CaptureStderr();
        {
            testutil::SleepMovesClock clock;
            e = tqv_qx_sess_open_backup(s, "MYDB", 2000000000, 1900000000, 0, 0, attrs, 0x3200, 0);
            slept = clock.slept();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        mm_give_deadlines(-1, -1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(slept, c.slept_ms);
        EXPECT_EQ(e->area, TQV_AREA_SESSION);
        EXPECT_EQ(e->err ? static_cast<int>(e->err->structext.id) : -1, c.msgnum) << why(e);
        if (!c.msgnum) {
            EXPECT_NE(why(e).find("no more tries within the receive deadline (100 s)"),
                      std::string::npos)
                << why(e);
        }
        EXPECT_NE(said.find("qvrd on host 'localhost': "), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        tqv_error_destroy(e);
        tqv_error_destroy(tqv_qx_sess_close(s, nullptr, -1));
        tqv_qx_sess_destroy(s);
        qvr_exit();
    }
}

// A handle opens once; an error in a backup without the skip flag leaves the
// server session unended, and the job still gets the failure; a job the job
// daemon refuses to register gets no completion report, the save goes on.
TEST_F(QxSessRoad, DISABLED_ErrorsSkipTheServerEndAndARefusedJobGetsNoReport)
{
    tqv_qx_sess_t s = session("job1");
    tqv_error_t e = tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, attrs, 0x3200, 0);
    ASSERT_EQ(e, nullptr) << why(e);
    e = tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, attrs, 0x3200, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->err->structext.id), 23874) << why(e);
    tqv_error_destroy(e);
    // Data before a header.
    e = tqv_qx_sess_write(s, "x", 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->err->structext.id), 23840) << why(e);
    tqv_error_destroy(e);
    EXPECT_EQ(s->call_qvr_end, 0);
    ctxstatus end{};
    ASSERT_EQ(e = tqv_qx_sess_close(s, &end, 7), nullptr) << why(e);
    e = tqv_qx_sess_open_file_restore(s, dir.c_str(), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->err->structext.id), 23874) << why(e);
    EXPECT_EQ(e->err->code, 2);
    tqv_error_destroy(e);
    tqv_qx_sess_destroy(s);
    EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "end ").size(), 0u) << log(QVRSIMD_INDEXD_LOG);
    const std::string jlog = log(QVRSIMD_JOBD_LOG);
    EXPECT_EQ(lines_with(jlog, "70\texit=7").size(), 1u) << jlog;
    const auto ends = lines_with(jlog, "90\t");
    ASSERT_EQ(ends.size(), 1u) << jlog;
    EXPECT_EQ(field(ends[0], "completion status"), "failed") << ends[0];
    EXPECT_EQ(field(ends[0], "completion severity"), "50") << ends[0];
    qvr_exit();

    ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_CONF, "error 400\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_LOG, ""));
    s = session("job1");
    ASSERT_EQ(e = tqv_qx_sess_open_backup(s, "MYDB", 0, 0, 0, 0, attrs, 0x3200, 0), nullptr)
        << why(e);
    EXPECT_EQ(s->job_created, 0);
    EXPECT_EQ(s->call_qvr_end, 1);
    ASSERT_EQ(e = tqv_qx_sess_close(s, &end, 0), nullptr) << why(e);
    tqv_qx_sess_destroy(s);
    EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "end 1").size(), 1u) << log(QVRSIMD_INDEXD_LOG);
    const std::string refused = log(QVRSIMD_JOBD_LOG);
    EXPECT_EQ(lines_with(refused, "90\t").size(), 0u) << refused;
    EXPECT_EQ(lines_with(refused, "70\t").size(), 0u) << refused;

    struct Bad {
        const char *client;
        int num;
    } bad[] = {{nullptr, 23881}, {"", 23881}};
    for (const Bad &c : bad) {
        tqv_qx_sess_t b = tqv_qx_sess_create(nullptr, "localhost", c.client, nullptr, 0, 0);
        e = tqv_qx_sess_open_backup(b, "x", 0, 0, 0, 0, nullptr, 0, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<int>(e->err->structext.id), c.num) << why(e);
        tqv_error_destroy(e);
        tqv_qx_sess_destroy(b);
    }
    e = tqv_qx_sess_write(nullptr, "x", 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->err->structext.id), 23879);
    tqv_error_destroy(e);
}

// The metadata writer saves through the module server session: its
// header-only save files (the metadata in the client attributes) come back
// from the storage node's save set in order, and the save set's further
// attributes, pool and groups reach the server's session start.
TEST_F(QxSessRoad, DISABLED_MetadataWriterSavesThroughTheServerSession)
{
    tqv_meta_t m = tqv_meta_create(nullptr);
    attrlist_set(&m->attributes, "DIRECT_ACCESS", "No");
    attrlist_set(&m->attributes, "index subspace", "7");
    int64_t savetime = 0;
    tqv_error_t e = tqv_meta_open(m, "localhost", "client1", "DB2Pool", "grp", 2000000000,
                                  1900000000, 0, 0, "DB2:/meta", &savetime, 0);
    ASSERT_EQ(e, nullptr) << why(e);
    EXPECT_GT(savetime, 0);
    EXPECT_EQ(m->open, 1);
    const std::vector<std::string> starts = lines_with(log(QVRSIMD_MMD_LOG), "jobattrs ");
    ASSERT_EQ(starts.size(), 1u) << log(QVRSIMD_MMD_LOG);
    for (const char *want : {";index subspace=7;", ";volume pool=DB2Pool", ";groups=grp;"})
        EXPECT_NE(starts[0].find(want), std::string::npos) << want << " in " << starts[0];
    char key[] = "instance key bytes";
    char id[] = "fid";
    fileid fid{3, id};
    const char *names[] = {"/db2/keys/one", "/db2/keys/two"};
    const uint64_t types[] = {0x11272007, 0x11282007};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(e = tqv_meta_write(m, names[i], &fid, types[i], sizeof key, key), nullptr)
            << why(e);
    EXPECT_STREQ(m->header.sf_saverec.sr_filename, "/db2/keys/two");
    ASSERT_EQ(e = tqv_meta_close(m), nullptr) << why(e);
    EXPECT_EQ(m->open, 0);
    ASSERT_EQ(e = tqv_meta_close(m), nullptr) << why(e);  // closed: nothing more
    tqv_meta_destroy(m);
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "send ").size(), 1u);
    EXPECT_EQ(lines_with(log(QVRSIMD_INDEXD_LOG), "end 1").size(), 1u);
    // Both save files are in the save set, the first in front.
    const std::string stored = server.proc.saved_sets();
    const size_t one = stored.find(names[0]), two = stored.find(names[1]);
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_NE(stored.find(key, two), std::string::npos);

    qjui_t ssid{};
    qjui_create64(&ssid, 3, 0x5152);
    char idtext[128];
    qjui_to_string(&ssid, idtext, 2);
    put_file(dir + "/" + idtext, server.proc.saved_sets());
    // The first comes back whole: a restore reads one save file.
    tqv_qx_sess_t r = session("job3");
    ASSERT_EQ(e = tqv_qx_sess_open_file_restore(r, dir.c_str(), &ssid), nullptr) << why(e);
    sfhead h{};
    ASSERT_EQ(e = tqv_qx_sess_read_sfhead(r, &h), nullptr) << why(e);
    EXPECT_STREQ(h.sf_saverec.sr_filename, names[0]);
    EXPECT_EQ(h.sf_more, 1);
    EXPECT_EQ(h.sf_saverec.sr_savetime, savetime);
    EXPECT_EQ(h.sf_saverec.sr_catype, types[0]);
    EXPECT_EQ(std::string(h.sf_saverec.sr_cattr.clientattr_val,
                          h.sf_saverec.sr_cattr.clientattr_len),
              std::string(key, sizeof key));
    EXPECT_EQ(std::string(h.sf_saverec.sr_fid.fileid_val, h.sf_saverec.sr_fid.fileid_len), "fid");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    char buf[16];
    uint64_t n = 0;
    e = tqv_qx_sess_fill_buffer(r, buf, sizeof buf, &n);  // header only: no data
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
    tqv_error_destroy(e);
    tqv_qx_sess_destroy(r);
}

// A refused open leaves the handle closed and without a session, with
// nothing committed; empty pool and groups add nothing; destroying an open
// handle warns and ends its save set at the server.
TEST_F(QxSessRoad, DISABLED_MetadataWriterCleansUpAfterARefusalAndAtDestroy)
{
    const std::string log_path = dir + "/meta.log";
    std::fclose(std::fopen(log_path.c_str(), "w"));
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), TQV_LOG_NEWLINE, 5);
    tqv_meta_t m = tqv_meta_create(logger);
    attrlist_set(&m->attributes, "DIRECT_ACCESS", "No");

    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "starterr 55000 1\n"));
    tqv_error_t e = tqv_meta_open(m, "localhost", "client1", "", "", 2000000000, 1900000000, 0, 0,
                                  "ss", nullptr, 0);
    ASSERT_NE(e, nullptr);
    tqv_error_destroy(e);
    EXPECT_EQ(m->open, 0);
    EXPECT_EQ(m->session, nullptr);
    const std::vector<std::string> refused = lines_with(log(QVRSIMD_MMD_LOG), "jobattrs ");
    ASSERT_EQ(refused.size(), 1u) << log(QVRSIMD_MMD_LOG);
    EXPECT_EQ(refused[0].find("volume pool="), std::string::npos) << refused[0];
    EXPECT_EQ(refused[0].find(";groups="), std::string::npos) << refused[0];
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "ss 0 ").size(), 1u) << log(QVRSIMD_MMD_LOG);
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "send ").size(), 0u) << log(QVRSIMD_MMD_LOG);

    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
    ASSERT_EQ(e = tqv_meta_open(m, "localhost", "client1", nullptr, nullptr, 2000000000, 1900000000,
                                0, 0, "ss", nullptr, 0),
              nullptr)
        << why(e);
    tqv_meta_destroy(m);
    tqv_logger_destroy(logger);
    EXPECT_NE(testutil::read_file(log_path).find(
                  "An open TQV meta session is being destroyed without being closed."),
              std::string::npos);
    EXPECT_EQ(lines_with(log(QVRSIMD_MMD_LOG), "send ").size(), 1u) << log(QVRSIMD_MMD_LOG);
}

// The stand-in agent for a session of this test: its control library in a
// system root below dir, its logs and store in the dedup logs directory
// there, the client's and the node's resources at the server.
struct StandInAgent {
    std::string logs;
    void start(resdbt::StandIn &server, const std::string &dir)
    {
        const std::string root = dir + "/root";
        ASSERT_EQ(system(("mkdir -p '" + root + "/usr/lib/qvr' && touch '" + root +
                          "/usr/lib/qvr/libdvctl.so'")
                             .c_str()),
                  0);
        qj_set_sysroot(root);
        logs = find_qvrdeduplogsdir();
        ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
        reslist *res = reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                             {{"name", "client1"},
                                                              {"De-duplication backup", "Yes"},
                                                              {"De-duplication node", "dd1"}}));
        res->next = ddupt::node_resource("dd1");
        server.put(res);
        Svcdb_cleanup();  // the thread's cached connection may be an earlier server's
    }
    ~StandInAgent()
    {
        Svcdb_cleanup();
        qj_set_sysroot("");
    }
    std::string log() { return testutil::read_file(logs + "/dvagent.log"); }
};

// The section types of the one save file in path (after its header).
std::vector<uint32_t> section_types(const std::string &path)
{
    std::vector<uint32_t> types;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return types;
    ::XDR x{};
    xdrstdio_create(&x, f, XDR_DECODE);
    sfhead h{};
    if (xdr_sfhead(&x, &h)) {
        char *holder = nullptr;
        uint32_t cap = 0;
        for (;;) {
            asdf_hdr *hd = nullptr;
            char *body = nullptr;
            if (!asdf_read_section(&x, 1, 0, &hd, &holder, &body, &cap) || hd->typevers < 256)
                break;
            types.push_back(hd->typevers);
        }
        free(holder);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    XDR_DESTROY(&x);
    fclose(f);
    return types;
}

TEST_F(QxSessRoad, DISABLED_DedupAgentRoundTripsThroughBothSectionTypes)
{
    StandInAgent agent;
    agent.start(server, dir);
    if (HasFatalFailure())
        return;
    // The agent rehydrates the data in the section type they came in.
    std::ofstream(agent.logs + "/dvagent.rules") << "sametype\n";
    attr *dd = attrlist_build("De-duplication backup", "Yes", nullptr, "De-duplication node", "dd1",
                              nullptr, nullptr);
    attrlist_set(&dd, "De-duplication command path", ddupt::agent_dir().c_str());
    attrlist_set(&dd, "DIRECT_ACCESS", "No");
    const std::string data = noise(40000, 7);
    ctxstatus end{};
    int64_t backup_time = 0;
    // Plain sections, so that the file's section types are the data's own.
    tqv_error_t e = backup({data}, &end, &backup_time, dd, 0);
    EXPECT_EQ(e, nullptr) << why(e);
    attrlist_free(dd);
    put_file(dir + "/data", data);
    const std::string data_sum = sha256_of(dir + "/data");
    const std::string saved_log = agent.log();
    // The agent got the data in 0x7200 sections, and ended normally.
    EXPECT_NE(saved_log.find("data section 0x7200"), std::string::npos) << saved_log;
    EXPECT_NE(saved_log.find("recv 0x10c"), std::string::npos) << saved_log;
    // The index keeps the caller's save file, not the agent's copy of its header.
    const auto stored = lines_with(log(QVRSIMD_INDEXD_LOG), "store ");
    ASSERT_EQ(stored.size(), 1u) << log(QVRSIMD_INDEXD_LOG);
    EXPECT_EQ(stored[0].rfind("store /db/file0 " + std::to_string(backup_time) + " ", 0), 0u)
        << stored[0];
    // The save set holds the agent's answer in 0x7300 sections: the hash
    // id, not the data.
    const std::string saved_path = dir + "/saved";
    put_file(saved_path, server.proc.saved_sets());
    const std::vector<uint32_t> saved = section_types(saved_path);
    ASSERT_FALSE(saved.empty());
    for (uint32_t t : saved)
        EXPECT_EQ(t, 0x7300u);
    EXPECT_NE(server.proc.saved_sets().find(data_sum), std::string::npos);
    EXPECT_EQ(server.proc.saved_sets().find(data.substr(1000, 64)), std::string::npos);

    // The restore feeds the save set to the agent and reads its answer; the
    // save set comes straight from its file on the appliance (Client Direct,
    // server-independent).
    dfa_switches_reset();
    testutil::ZvAppliance zv;
    ASSERT_EQ(zv.start(dir, ZVLINK_SO), "");
    const int64_t savetime = backup_time;
    attr *ra = testutil::ZvAppliance::attrs("cli");
    attrlist_set(&ra, "Server independent savetime", std::to_string(savetime).c_str());
    char where[4096];
    errinfo *pe = zv_mi_get_ss_path2(ra, where, sizeof where, 0);
    ASSERT_EQ(pe, nullptr) << pe->text;
    const std::string saved_bytes = server.proc.saved_sets();
    const std::string on_disk = dir + "/zv/hosts/zv1/fs" + where;
    for (size_t at = on_disk.find('/', dir.size() + 1); at != std::string::npos;
         at = on_disk.find('/', at + 1))
        mkdir(on_disk.substr(0, at).c_str(), 0755);
    put_file(on_disk, saved_bytes);
    // What the direct recover's session start keeps for its streams; the
    // server-independent binding makes the storage daemon handle itself.
    qvr_t *q = get_qvr_t_varp();
    attrlist_free(q->recover_attrs);
    q->recover_attrs = attrlist_dup(ra);
    tqv_qx_sess_t r = tqv_qx_sess_create(nullptr, "localhost", "cli", "job1", 0, 1);
    // The save set's node and where the agent lies, as the media database
    // and the client's settings give them.
    attrlist_set(&ra, "*De-duplication", "Yes");
    attrlist_set(&ra, "*De-duplication host", "dd1");
    attrlist_set(&ra, "*Client path", "/dom/client1");
    attrlist_set(&ra, "server", "localhost");
    attrlist_set(&ra, "De-duplication command path", ddupt::agent_dir().c_str());
    attrlist_set(&ra, "Server independent client direct", "True");
    e = tqv_qx_sess_open_mmd_restore(r, "user", ra, 0, nullptr, static_cast<uint64_t>(savetime), 0,
                                     0, saved_bytes.size(), nullptr, 0);
    attrlist_free(ra);
    ASSERT_EQ(e, nullptr) << why(e);
    EXPECT_EQ(r->dvagent_open, 1);
    sfhead h{};
    e = tqv_qx_sess_read_sfhead(r, &h);
    ASSERT_EQ(e, nullptr) << why(e);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    std::string got;
    char buf[3000];
    for (;;) {
        uint64_t n = 0;
        e = tqv_qx_sess_fill_buffer(r, buf, sizeof buf, &n);
        if (e) {
            EXPECT_EQ(e->code, TQV_ERR_END_OF_DATA);
            tqv_error_destroy(e);
            break;
        }
        got.append(buf, n);
    }
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_EQ(r->restore_info->read_from_dvagent, 1);
    EXPECT_NE(agent.log().find("recover " + data_sum), std::string::npos) << agent.log();
    uint32_t sum = 0;
    EXPECT_EQ(tqv_qx_sess_end_restore_file(r, &sum), nullptr);
    tqv_qx_sess_destroy(r);
    EXPECT_EQ(q->dfa_recover, 1);  // read from the device, not a storage daemon
    mm_exit(&q->qvr_mm_handle);
    attrlist_free(q->recover_attrs);
    q->recover_attrs = nullptr;
    zv.stop();
    dfa_switches_reset();
}

// Dedup restore progress: a job channel of the session's own carries the
// job's "Dedupe" attribute, message 250 and the recover-session record with
// the job daemon's session information; progress reports get that record.
TEST_F(QxSessRoad, DISABLED_DedupRestoreProgressReachesTheJobDaemon)
{
    struct Case {
        const char *jobd;
        const char *size;
        int msgnum;  // 0: set up
        const char *session, *volume;
    } cases[] = {
        {"sessinfo 4242 DDVOL.001\n", "5242880", 0, "4242", "DDVOL.001"},
        {"", "5242880", 0, "0", ""},                        // no session information: still set up
        {"sessinfo none DDVOL.002\n", "3000", 0, "0", ""},  // no session id
        {"sessinfo 1 V\n", "12x", 69322, "", ""},           // the size is not a number
        {"sessinfo 1 V\n", nullptr, 69322, "", ""},
    };
    StandInAgent agent;
    agent.start(server, dir);
    if (HasFatalFailure())
        return;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jobd);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_CONF, c.jobd));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_LOG, ""));
        errinfo *err = job_worker_init_with_attrs("localhost", "client1", 3, 0, "job2", nullptr);
        ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
        qvr_t *t = get_qvr_t_varp();
        const std::string jobid = std::to_string(t->jobid);
        tqv_qx_sess_t r = session("job2");
        r->restore_info = static_cast<tqv_restore_info_t *>(calloc(1, sizeof(tqv_restore_info_t)));
        if (c.size)
            attrlist_set(&r->restore_info->attrs, "*Size on De-Dup Node", c.size);
        attrlist_set(&r->restore_info->attrs, "*De-duplication host", "ddhost");
        err = tqv_qx_sess_start_restore_progress(r);
        if (c.msgnum) {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(static_cast<int>(err->structext.id), c.msgnum);
            EXPECT_EQ(r->job_channel, nullptr);
            EXPECT_EQ(r->restore_progress, nullptr);
            EXPECT_TRUE(lines_with(log(QVRSIMD_JOBD_LOG), "221\t").empty());
        } else {
            ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
            ASSERT_NE(r->job_channel, nullptr);
            const std::string jlog = log_with(QVRSIMD_JOBD_LOG, "221\t");
            const auto added = lines_with(jlog, "100\t");
            ASSERT_EQ(added.size(), 1u) << jlog;
            EXPECT_EQ(field(added[0], "Dedupe"), "True");
            EXPECT_EQ(field(added[0], "job"), jobid);
            EXPECT_EQ(lines_with(jlog, "250\tvalue=1").size(), 1u) << jlog;
            const auto sent = lines_with(jlog, "221\t");
            ASSERT_EQ(sent.size(), 1u) << jlog;
            EXPECT_EQ(field(sent[0], "kind"), "1");
            EXPECT_EQ(field(sent[0], "size_kb"), std::to_string(std::stoull(c.size) >> 10));
            EXPECT_EQ(field(sent[0], "num2"), "0");
            EXPECT_EQ(field(sent[0], "num7"), c.session);
            EXPECT_EQ(field(sent[0], "job"), jobid);
            EXPECT_EQ(field(sent[0], "volume"), c.volume);
            EXPECT_EQ(field(sent[0], "host"), "ddhost");
            EXPECT_EQ(field(sent[0], "name"), "client1");

            // Progress reports go over the session's channel with its record,
            // once the agent's session is open and past its first interval.
            EXPECT_EQ(tqv_qx_sess_report_restore_progress(r), nullptr);
            attr *ra = nullptr;
            attrlist_set(&ra, "server", "localhost");
            attrlist_set(&ra, "*De-duplication host", "dd1");
            attrlist_set(&ra, "*Client path", "/dom/client1");
            attrlist_set(&ra, "De-duplication command path", ddupt::agent_dir().c_str());
            tqv_dv_ctx_t *ctx = nullptr;
            errinfo *se = tqv_dv_session_start(1, ra, &ctx);
            attrlist_free(ra);
            ASSERT_EQ(se, nullptr) << resdbt::text_of(se);
            r->dvctx = ctx;
            r->dvagent_open = r->dedup_progress_monitoring = 1;
            r->total_bytes = 777;  // not due yet
            EXPECT_EQ(tqv_qx_sess_report_restore_progress(r), nullptr);
            r->total_bytes = 3 * 1024 * 1024;
            EXPECT_EQ(tqv_qx_sess_report_restore_progress(r), nullptr);
            r->dvagent_open = 0;
            tqv_dv_end(ctx, 1);
            free(ctx->logfile);
            free(ctx->buf);
            free(ctx);
            r->dvctx = nullptr;
            const std::string plog = log_with(QVRSIMD_JOBD_LOG, "221\t", 2);
            const auto progress = lines_with(plog, "100\t");
            ASSERT_EQ(progress.size(), 2u) << plog;
            EXPECT_EQ(field(progress[1], "Dedupe transfer amount"), "3072");
            EXPECT_EQ(field(progress[1], "job"), jobid);
            const auto records = lines_with(plog, "221\t");
            ASSERT_EQ(records.size(), 2u) << plog;
            EXPECT_EQ(records[1], records[0]);
        }
        tqv_qx_sess_destroy(r);
        EXPECT_EQ(job_worker_end(0, nullptr), nullptr);
    }
}

// The common table with the two deadline parameters set where given.
tqv_parms_list_t *deadline_parms(const char *send, const char *recv)
{
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    EXPECT_EQ(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs), nullptr);
    for (const auto &[name, value] :
         {std::pair{"QVR_MMD_SEND_TIMEOUT", send}, std::pair{"QVR_MMD_RECV_TIMEOUT", recv}})
        if (value) {
            EXPECT_EQ(tqv_parms_list_set(parms, name, value), nullptr);
        }
    return parms;
}

// The two deadline parameters of the common table become the calling
// thread's deadlines; one not set leaves the environment's, and a value
// that is not whole seconds is refused naming the parameter.
TEST(QxSessDeadlines, ParametersGiveTheThreadsDeadlines)
{
    struct {
        const char *send, *recv;
        int want_send, want_recv;
        const char *refused;
    } rows[] = {
        {"7", "9", 7, 9, nullptr},
        {nullptr, "0", 300, 0, nullptr},
        {nullptr, nullptr, 300, 900, nullptr},
        {"7", "9s", 300, 900, "The value '9s' of QVR_MMD_RECV_TIMEOUT is not a whole number"},
        {"-1", nullptr, 300, 900, "The value '-1' of QVR_MMD_SEND_TIMEOUT is not a whole number"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.send ? r.send : "-") + " " + (r.recv ? r.recv : "-"));
        mm_give_deadlines(-1, -1);
        tqv_parms_list_t *parms = deadline_parms(r.send, r.recv);
        tqv_error_t err = tqv_qx_give_deadlines(parms);
        errinfo *e = tqv_error_to_errinfo(err);
        if (r.refused)
            EXPECT_NE(std::string(e && e->text ? e->text : "").find(r.refused), std::string::npos);
        else
            EXPECT_EQ(err, nullptr);
        EXPECT_EQ(mm_deadlines().send_sec, r.want_send);
        EXPECT_EQ(mm_deadlines().recv_sec, r.want_recv);
        tqv_error_destroy(err);
        tqv_parms_list_destroy(parms);
    }
    mm_give_deadlines(-1, -1);
}

// Exported, the parameters' deadlines are the process's: in its
// environment (for its children and later session starts) and in force on
// another thread too; one not set leaves the environment's, and a bad value
// is refused naming it with nothing changed.
TEST(QxSessDeadlines, ExportedParametersAreTheProcesssDeadlines)
{
    struct {
        const char *send, *recv;
        int want_send, want_recv;
        const char *env_recv, *refused;
    } rows[] = {
        {"7", "9", 7, 9, "9", nullptr},
        {nullptr, "0", 300, 0, "0", nullptr},
        {nullptr, nullptr, 300, 900, nullptr, nullptr},
        {"7", "9s", 300, 900, nullptr, "The value '9s' of QVR_MMD_RECV_TIMEOUT is not a whole"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.send ? r.send : "-") + " " + (r.recv ? r.recv : "-"));
        unsetenv("QVR_MMD_SEND_TIMEOUT");
        unsetenv("QVR_MMD_RECV_TIMEOUT");
        err_free(mm_load_deadlines());
        mm_give_deadlines(-1, -1);
        tqv_parms_list_t *parms = deadline_parms(r.send, r.recv);
        tqv_error_t err = tqv_qx_export_deadlines(parms);
        errinfo *e = tqv_error_to_errinfo(err);
        if (r.refused)
            EXPECT_NE(std::string(e && e->text ? e->text : "").find(r.refused), std::string::npos);
        else
            EXPECT_EQ(err, nullptr);
        const char *env = getenv("QVR_MMD_RECV_TIMEOUT");
        EXPECT_EQ(std::string(env ? env : "-"), std::string(r.env_recv ? r.env_recv : "-"));
        mm_deadline_settings other{};
        std::thread([&] { other = mm_deadlines(); }).join();
        EXPECT_EQ(other.send_sec, r.want_send);
        EXPECT_EQ(other.recv_sec, r.want_recv);
        tqv_error_destroy(err);
        tqv_parms_list_destroy(parms);
    }
    unsetenv("QVR_MMD_SEND_TIMEOUT");
    unsetenv("QVR_MMD_RECV_TIMEOUT");
    err_free(mm_load_deadlines());
}

// The tests above need the stand-in's port mapper on the port clients ask
// (no free port 111 outside a private network namespace).
TEST(QxSessRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("QxSessRoad.DISABLED_*");
}

}  // namespace

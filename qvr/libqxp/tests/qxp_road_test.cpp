// A plug-in backup as a block-based emitter runs it, through the stand-in
// server in a private network namespace: the job with its attributes, the
// policy from the dispatcher, a save session that starts after two busy
// answers, the data through the session's stream, and the end with the
// save-set id, the first clone and a job that succeeded; then a recover
// session of that save set reading the same bytes back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "liblocal/core/qjinit.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/disp/disp_intf.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_intf.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/dispd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace qxp_road_test {

// Guards Pauses. The replacement sleep appends from whichever thread sleeps, while a test clears
// the list or walks it, so both sides take this lock. A test holds it only around its own reading
// or clearing; holding it across a library call that sleeps on the same thread would deadlock,
// because std::mutex is not recursive.
std::mutex Lock;
// The lengths, in milliseconds, of the pauses the library asked for since the last clear, in the
// order they were asked. Tests judge retry behaviour from this list instead of from elapsed time.
std::vector<int> Pauses;
// Takes the place of the real sleep while a test runs: it notes the length and returns at once.
// That is what lets a test go through 159 back-off pauses of up to ten minutes each without
// waiting.
void record_pause(int ms)
{
    std::lock_guard<std::mutex> g(Lock);
    Pauses.push_back(ms);
}

// Gives n reproducible bytes, so a test can compute the expected content again instead of storing
// it. The generator is a 32-bit xorshift, whose state never becomes zero when it starts from a
// non-zero one. It always starts from the same seed, so a shorter pattern is the beginning of a
// longer one.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        // The comma operator fixes the order of the three steps, and each works on the result of
        // the one before. From the seed 0x92D68CA2 they give 0x4342CCA2, 0x4342ED03 and
        // 0x2B1F4D63, so the first byte of the pattern is the low byte, 0x63.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Common ground of the road tests. SetUp brings up the test server and points the library's
// identity, routes, sleep and log settings at it; TearDown puts the process-wide settings back,
// because one process runs many tests. googletest builds a new fixture object for each test, so
// the server and the remembered recover stream are never carried from one test to the next.
class QxpRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests need the network namespace that QxpRoadPrivate.All arranges. A skip here also
        // keeps the test body from running, but googletest still calls TearDown, which therefore
        // has to cope with a server that was never started.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside QxpRoadPrivate only";
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        // This key file and the qjmo_authinit call further down must name the same application id
        // and the same key bytes, as one is the server's side of the authentication and the other
        // the client's. Both key files are in place before the server starts.
        ASSERT_TRUE(server.proc.write_file("appkey." + std::to_string(resdbt::StandIn::kAppid),
                                           std::string(reinterpret_cast<const char *>(key),
                                                       QJMO_KEY_SIZE)));
        // The library's own start authenticates as the module (its key all zeros).
        ASSERT_TRUE(
            server.proc.write_file("appkey." + std::to_string(KRIX_MODULE_APPID),
                                   std::string(reinterpret_cast<const char *>(krix_module_appkey()),
                                               KRIX_MODULE_APPKEY_SIZE)));
        ASSERT_TRUE(server.proc.start({}, 111)) << server.proc.error();
        ASSERT_TRUE(server.proc.route(390109, 2) && server.proc.route(390113, 1));
        qjmo_authinit(nullptr, "qvrstat", resdbt::StandIn::kAppid, key);
        // Each program the tests talk to is routed by its own program and version number. A test
        // that brings in a further daemon needs its pair in this list, or the calls to that
        // program are not routed to the test server.
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS},
                                  {JOBSPROG, JOBSVERS},
                                  {GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION}})
            ASSERT_TRUE(server.proc.route(prog, vers));
        set_do_not_use_immediate(1);
        job_set_wait_timeout(10, 0);
        {
            // Starting the server may already have slept, and earlier tests of the same process
            // left their pauses here. Clearing before the hook goes in means that a test sees only
            // pauses made after this point.
            std::lock_guard<std::mutex> g(Lock);
            Pauses.clear();
        }
        testutil::set_sleep(record_pause);
        qxp_set_log_options(4, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp. The real sleep comes back first, so closing down really waits where it has
        // to, and the server is stopped last, after the session, job channel and dispatcher
        // clients on this side have been let go.
        testutil::set_sleep(nullptr);
        // A test may leave this at 0: RecoverStartsThatFailLeaveNothingOpen clears it, and a fatal
        // assertion there returns before its own line that restores it. Without this reset the
        // following tests would go another way to the server.
        Use_direct = 1;
        qvr_exit();
        set_do_not_use_immediate(0);
        job_worker_close_chnl(0);
        disp_release_all_clients();
        server.proc.stop();
    }
    std::string log(const char *file) { return server.proc.read_file(file); }
    // The last recover_all's stream: its recover session id and version.
    std::pair<std::string, std::string> recover_stream_;
    // Debian's sha256sum of the bytes.
    std::string sha256(const std::string &bytes)
    {
        const std::string dir = testutil::make_temp_dir("qxpsha");
        FILE *fp = fopen((dir + "/in").c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), fp);
        fclose(fp);
        int status = 0;
        const std::string out = testutil::run_output("sha256sum < " + dir + "/in", &status);
        testutil::remove_tree(dir);
        EXPECT_EQ(status, 0);
        // sha256sum prints the digest first, as 64 hexadecimal digits, followed by a file name or
        // a dash. Should the command print less, substr returns what there is, and the status
        // check above has already failed the test.
        return out.substr(0, 64);
    }
    // A plug-in recover of the save set: size bytes from its stream, then
    // the end with the counts. Empty when the start fails.
    std::string recover_all(const char *ssid, size_t size, uint64_t files, const char *client)
    {
        qxp_recover_request r{};
        r.server = "localhost";
        r.client = client;
        r.type = QXP_RECOVER_STANDARD;
        r.ssid_str = ssid;
        recover_out_st *out = nullptr;
        qxp_errinfo *e = qxp_start_recover_session(&r, &out);
        // googletest evaluates the streamed part only when the expectation fails, so e->text is
        // not read through a null pointer on success. The same form is used throughout. EXPECT
        // stands here, with a return of its own below, because the ASSERT macros need a function
        // that returns void.
        EXPECT_EQ(e, nullptr) << e->text;
        if (e) {
            e->pfn_free(e);
            return {};
        }
        EXPECT_TRUE(qxp_is_recover_session());
        EXPECT_STREQ(out->ssid_str, ssid);
        EXPECT_STREQ(out->ss_client, "client1");
        qxp_state *s = qxp_get_state();
        qvr_t *t = get_qvr_t_varp();
        std::string got;
        XDR *stream = nullptr;
        errinfo *err = nullptr;
        // Only the first stream of the recover session is used. Its id and version are kept
        // because the first test compares them with the credential the media daemon was asked for.
        // If there is no stream, stream stays null, nothing is read, and the caller's size check
        // reports it.
        if (s->rsi && s->rsi->rs_streams) {
            recover_stream_ = {std::to_string(s->rsi->rs_streams->v2),
                               std::to_string(s->rsi->rs_streams->v1)};
            err = mm_retrieve_rs_info(t->qvr_mm_handle, static_cast<uint32_t>(s->rsi_id),
                                      s->rsi->rs_streams, &stream);
        }
        EXPECT_EQ(err, nullptr) << err->text;
        err_free(err);
        if (stream) {
            // The library is told which stream the data comes from before the first read; the end
            // of the session has to forget it again, which the check for a null recover stream
            // below confirms.
            qxp_set_recover_xdr(stream);
            got.assign(size, '\0');
            // One call reads the whole save set. XDR opaque data is padded to a multiple of four
            // bytes, and the 64 MiB of the first test need no padding; the size also has to fit in
            // 32 bits. After a failed read the buffer is emptied, so the end reports 0 bytes
            // instead of a buffer of zeros.
            if (!__qjmo_xdr_opaque(stream, got.data(), static_cast<uint32_t>(size)))
                got.clear();
        }
        e = qxp_end_recover_session(nullptr, got.size(), files, 0);
        EXPECT_EQ(e, nullptr) << e->text;
        if (e)
            e->pfn_free(e);
        EXPECT_FALSE(qxp_is_recover_session());
        EXPECT_EQ(qxp_get_recover_xdr(), nullptr);
        out->pfn_free(out);
        return got;
    }

    resdbt::StandIn server;
};

// The DISABLED_ prefix keeps the test out of an ordinary run, and QxpRoadPrivate.All selects it
// with the filter QxpRoad.DISABLED_*. A new road test needs the prefix too: without it the filter
// passes it over, and the ordinary run only skips it in SetUp.
TEST_F(QxpRoad, DISABLED_PolicyBackupPassesBusyAnswersAndEndsSucceeded)
{
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_DISPD_POLICIES,
                                       "Gold wf backup grpG Default locG 100 200\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_DISPD_CONF, "running 25 2\n"));
    // With busy 2 the first two attempts to start the save session are refused and the third is
    // accepted, which gives the two long pauses checked below. The user and the password in the
    // device line come back to the caller in device_info.
    ASSERT_TRUE(server.proc.write_file(
        QVRSIMD_MMD_CONF, "busy 2\ndevice adv_file localhost /standin/adv user1 Pa55word 65536\n"));
    std::vector<std::string> lines;
    // The log callback is a plain function pointer, so the lambda may not capture anything. A
    // static pointer is the way for it to reach the local vector, and it has to be set before the
    // callback is installed.
    static std::vector<std::string> *Lines;
    Lines = &lines;
    qxp_set_log_options(9, [](const char *l) { Lines->push_back(l); });
    qxp_attr_list *params = qxp_attr_list_new();
    params->pfn_set_value(params, "backup_device", "adv_file");
    qxp_backup_request r{};
    r.server = "localhost";
    r.client = "client1";
    r.type = QXP_BACKUP_STANDARD;
    // Level 1 is what the job log shows as level=full further down.
    r.level = 1;
    r.has_policy = 1;
    r.policy = "Gold";
    r.jobid_str = "1234";
    r.ssname = "/blocks/vol1";
    r.params = params;
    backup_out_st *out = nullptr;
    qxp_errinfo *e = qxp_start_backup_session(&r, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(qxp_is_backup_session());
    // The device, its password unscrambled for the caller and nowhere else.
    EXPECT_STREQ(out->device_info->host, "localhost");
    EXPECT_STREQ(out->device_info->path, "/standin/adv");
    EXPECT_STREQ(out->device_info->user, "user1");
    EXPECT_STREQ(out->device_info->password, "Pa55word");
    {
        std::lock_guard<std::mutex> g(Lock);
        // The dispatcher polls (100, 150 ms), then the save start's back-off.
        std::vector<int> starts;
        // Pauses from several places share one list, and their length tells them apart: the
        // dispatcher polls last 100 and 150 ms, while the save start never waits less than 30 s.
        // The second wait is the first plus half of it, plus a random part of at most the first:
        // 30 + 15 = 45 s up to 45 + 30 = 75 s.
        for (int p : Pauses)
            if (p >= 30000)
                starts.push_back(p);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0], 30000);
        EXPECT_GE(starts[1], 45000);
        EXPECT_LE(starts[1], 75000);
    }
    // 64 MiB is 1024 blocks of 65536 bytes. The length must stay a multiple of the block size,
    // since each put below takes a full block and would otherwise read past the end of the string.
    const std::string data = pattern(64u << 20);
    qvr_t *t = get_qvr_t_varp();
    for (size_t at = 0; at < data.size(); at += 65536) {
        ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data() + at, 65536));
        // Half the data is 512 whole blocks, so the offset meets this value exactly once and the
        // progress call is made in the middle of the stream, with blocks sent before and after it.
        if (at == data.size() / 2) {
            qxp_errinfo *p = qxp_update_session_progress(static_cast<int64_t>(at),
                                                         static_cast<int64_t>(data.size()), 1, 3,
                                                         nullptr);
            EXPECT_EQ(p, nullptr) << p->text;
        }
    }
    // The puts above hand over bare bytes and say nothing about files, so the caller sets the
    // count itself. It agrees with the 3 given to the end call and with the number of files=3
    // expected in the job log.
    t->sc.sc_nfiles = 3;
    qxp_attr_list *end_params = qxp_attr_list_new();
    e = qxp_end_backup_session(nullptr, data.size(), 3, end_params);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_FALSE(qxp_is_backup_session());
    // The text belongs to end_params and is used down to the mismatch message near the end of the
    // test, which is why that list is freed only at the bottom. The end call fills the list; it
    // was passed in empty.
    const char *ssid = end_params->pfn_get_value(end_params, "saveset_id");
    ASSERT_NE(ssid, nullptr);
    EXPECT_STREQ(ssid, out->ssid_text);
    EXPECT_NE(end_params->pfn_get_value(end_params, "first_clone_id_for_ssid"), nullptr);

    const std::string jobs = log(QVRSIMD_JOBD_LOG);
    // The job, its completion and the backup's statistics.
    for (const char *want : {"QX Client name/id=client1", "saveset name=/blocks/vol1", "level=full",
                             "completion status=succeeded", "number of files=3",
                             "Application name=QX Client Plugin", "Success status=succeeded"})
        EXPECT_NE(jobs.find(want), std::string::npos) << want << "\n" << jobs;
    const std::string disp = log(QVRSIMD_DISPD_LOG);
    EXPECT_NE(disp.find("1 2 "), std::string::npos) << disp;
    EXPECT_NE(disp.find("\n2 1\n"), std::string::npos) << disp;
    // Only the beginning is compared, so whatever the session adds behind the caller's data does
    // not matter. EXPECT_TRUE on the result also keeps a failure from printing 64 MiB of bytes, as
    // EXPECT_EQ on the strings would.
    EXPECT_TRUE(server.proc.saved_sets().compare(0, data.size(), data) == 0);
    // Debian's rpcinfo reaches the stand-in dispatcher through its port mapper.
    int status = 0;
    // With -t, rpcinfo asks the port mapper for the program's TCP port and then calls procedure 0
    // of the given version. Success thus shows that a client not built from this code base reaches
    // the dispatcher as well.
    const std::string said = testutil::run_output("rpcinfo -t 127.0.0.1 390114 1 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("program 390114 version 1 ready and waiting"), std::string::npos) << said;
    // The password has passed through the daemon's answer and the caller's device_info by now.
    // Neither the library's messages, collected at level 9, nor the three daemon logs may contain
    // it.
    for (const std::string &l : lines)
        EXPECT_EQ(l.find("Pa55word"), std::string::npos) << l;
    for (const char *f : {QVRSIMD_JOBD_LOG, QVRSIMD_DISPD_LOG, QVRSIMD_MMD_LOG})
        EXPECT_EQ(log(f).find("Pa55word"), std::string::npos) << f;

    // The save set read back through a recover session of the plug-in,
    // from the clone that the storage node records.
    {
        qjui_t id{};
        string_to_qjui(ssid, &id, nullptr);
        ssfrag_t f{};
        qjui_create(&f.sf_volid, QJUI_TYPE_VOLUME, 4242);
        f.sf_pos[0] = 3;
        f.sf_end = static_cast<int64_t>(data.size());
        // Records for clone 9 of the save set a piece on volume 4242 that ends at the full size. A
        // recover needs a clone with a volume: without this step its start fails with code 16, as
        // the last case in RecoverStartsThatFailLeaveNothingOpen shows.
        errinfo *err = mmdb_add_fragment(&id, 9, &f);
        ASSERT_EQ(err, nullptr) << err->text;
    }
    // The backup has already left completion status=succeeded and number of files=3 in the job
    // log. Emptying the logs makes the searches below prove something about the recover and not
    // about the backup.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_LOG, ""));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_LOG, ""));
    // Another client than the one that saved it: logged, and it goes on.
    const std::string got = recover_all(ssid, data.size(), 3, "client2");
    // The media daemon's credential is asked for this recover session into
    // that client, with the session's own attributes.
    {
        // Later matches overwrite earlier ones, so asked ends up with the last request for this
        // service. The prefix is 26 characters long, hence substr(26). With a semicolon at both
        // ends each attribute can be searched as a whole, so that an id of 5 does not match one of
        // 55.
        std::istringstream creds(log(QVRSIMD_CREDSVC_LOG));
        std::string asked;
        for (std::string line; std::getline(creds, line);)
            if (line.rfind("auth service=qvrmmd attrs=", 0) == 0)
                asked = ";" + line.substr(26) + ";";
        for (const std::string &want :
             {std::string("auth mode=recover"), std::string("auth index=client2"),
              "auth id=" + recover_stream_.first, "auth version=" + recover_stream_.second,
              std::string("vmvane_name=client2")})
            EXPECT_NE(asked.find(";" + want + ";"), std::string::npos) << want << "\n" << asked;
    }
    // The sizes are compared first to tell a short read from wrong content. The digests stand in
    // for the bytes, so a mismatch prints two short strings.
    EXPECT_EQ(got.size(), data.size());
    EXPECT_EQ(sha256(got), sha256(data));
    const std::string rjobs = log(QVRSIMD_JOBD_LOG);
    for (const char *want : {"source host=client1", "destination host=client2",
                             "completion status=succeeded", "number of files=3"})
        EXPECT_NE(rjobs.find(want), std::string::npos) << want << "\n" << rjobs;
    const std::string mismatch = "QX client that backed up (= client1) != client doing the "
                                 "recover (= client2) for ssid = " +
                                 std::string(ssid);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
        return l.find(mismatch) != std::string::npos;
    }));
    // The media daemon loaded the clone's image, got the final count and
    // ended the recover.
    const std::string mmd = log(QVRSIMD_MMD_LOG);
    const std::string count = std::to_string(data.size());
    // The line breaks around the words tie each match to a whole line, so that a longer number
    // beginning with the same digits does not pass for the count, here 67108864.
    for (const std::string &want : {std::string("\nload_image\n"), "\nbcnt " + count + "\n",
                                    "\nrecover_status " + count + "\n", std::string("\nrend 36 ")})
        EXPECT_NE(mmd.find(want), std::string::npos) << want;
    end_params->pfn_free(end_params);
    out->pfn_free(out);
    params->pfn_free(params);
}

// Starts a plain backup to the pool Default; *out on success.
qxp_errinfo *start_plain(uint32_t type, qxp_attr_list *params, backup_out_st **out)
{
    // The braces set the remaining fields to zero or null, so no policy is asked for and the pool
    // is named outright. The request's client, client1, is also the one the recover tests later
    // find as the source host.
    qxp_backup_request r{};
    r.server = "localhost";
    r.client = "client1";
    r.type = type;
    r.level = 2;
    r.pool = "Default";
    r.ssname = "/blocks/vol2";
    r.params = params;
    return qxp_start_backup_session(&r, out);
}

TEST_F(QxpRoad, DISABLED_AnEndFailingBeforeTheServerStatusEndsTheJobFailed)
{
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *out = nullptr;
    qxp_errinfo *e = start_plain(QXP_BACKUP_STANDARD, params, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    // The final count report fails at the storage daemon.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "status1 30 55000\n"));
    // Dropping what the start logged leaves only the entries of the end, where exactly the failed
    // completion may appear and no succeeded one.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_LOG, ""));
    e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    e->pfn_free(e);
    // An end that fails still closes the session: the caller gets the error but has nothing left
    // to end. The object returned by the start remains the caller's and is freed below as after a
    // success.
    EXPECT_FALSE(qxp_is_backup_session());
    const std::string jobs = log(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("completion status=failed"), std::string::npos) << jobs;
    EXPECT_EQ(jobs.find("completion status=succeeded"), std::string::npos) << jobs;
    out->pfn_free(out);
    params->pfn_free(params);
}

TEST_F(QxpRoad, DISABLED_AStartFailingAfterTheSessionOpenedLeavesNothingOpen)
{
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *out = nullptr;
    // An NDMP interface backup whose device names no save-set file.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "emptypath\n"));
    qxp_errinfo *e = start_plain(QXP_BACKUP_NDMP_IF, params, &out);
    ASSERT_NE(e, nullptr);
    // The start gets far enough to register a job before it fails, so it has to take everything
    // back itself: the output pointer stays null, no session is open, and the job is ended as
    // failed. The caller has only the error to free.
    EXPECT_EQ(e->code, 13u);
    e->pfn_free(e);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(qxp_is_backup_session());
    EXPECT_NE(log(QVRSIMD_JOBD_LOG).find("completion status=failed"), std::string::npos);
    // The next start works.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
    // Runs on the same thread with the same parameters, so anything the failed start had left
    // behind in the thread's state would show up here.
    e = start_plain(QXP_BACKUP_STANDARD, params, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
    EXPECT_EQ(e, nullptr) << e->text;
    out->pfn_free(out);
    params->pfn_free(params);
}

TEST_F(QxpRoad, DISABLED_AServerBusyFor160AnswersGivesError18)
{
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "busy 160\n"));
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *out = nullptr;
    qxp_errinfo *e = start_plain(QXP_BACKUP_STANDARD, params, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 18u);
    EXPECT_STREQ(e->text, "cannot start backup session, QX server very busy");
    e->pfn_free(e);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(qxp_is_backup_session());
    // The start's back-off; the session layer's own short pauses aside.
    std::vector<int> starts;
    {
        std::lock_guard<std::mutex> g(Lock);
        for (int p : Pauses)
            if (p >= 30000)
                starts.push_back(p);
    }
    // 160 refused attempts have 159 gaps, and after the last refusal the start gives up without
    // waiting again. The size is asserted before front, back and the loop use the vector.
    ASSERT_EQ(starts.size(), 159u);
    EXPECT_EQ(starts.front(), 30000);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_LE(starts[i], 600000) << i;
        // Whole seconds: the pause plus half of it, and a random part on top.
        const int prev = starts[i - 1] / 1000;
        // Works in whole seconds, with the halving rounded down. Even without any random part the
        // waits grow as 30, 45, 67, 100, 150, 225, 337, 505 and then 600, where min caps them.
        // From a wait of 400 s on, both bounds are 600, so the last wait is exactly ten minutes
        // whatever the random parts were.
        EXPECT_GE(starts[i] / 1000, std::min(600, prev + prev / 2)) << i;
        EXPECT_LE(starts[i] / 1000, std::min(600, prev + prev / 2 + prev)) << i;
    }
    EXPECT_EQ(starts.back(), 600000);
    params->pfn_free(params);
}

TEST_F(QxpRoad, DISABLED_RecoverStartsThatFailLeaveNothingOpen)
{
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *bout = nullptr;
    qxp_errinfo *e = start_plain(QXP_BACKUP_STANDARD, params, &bout);
    ASSERT_EQ(e, nullptr) << e->text;
    // Copied out of bout, which is freed before the cases run. The request and the case table hold
    // pointers into this string, so it must outlive them and must not be changed.
    const std::string ssid = bout->ssid_text;
    // A recover while the backup is open leaves the backup alone.
    qxp_recover_request r{};
    r.server = "localhost";
    r.client = "client1";
    r.type = QXP_RECOVER_STANDARD;
    r.ssid_str = ssid.c_str();
    recover_out_st *out = nullptr;
    e = qxp_start_recover_session(&r, &out);
    ASSERT_NE(e, nullptr);
    // Code 4 reports a session that is already open. The backup is still open afterwards and can
    // be ended normally, so the refused start has not touched the thread's session state.
    EXPECT_EQ(e->code, 4u);
    e->pfn_free(e);
    EXPECT_TRUE(qxp_is_backup_session());
    e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
    ASSERT_EQ(e, nullptr) << e->text;
    bout->pfn_free(bout);

    struct Case {
        const char *name, *ssid, *cloneid;
        uint32_t code;
        const char *text;
        // The first and the last case give the same code and text and differ only here: an unknown
        // clone is refused before a job exists, whereas a missing volume is noticed after the job
        // was registered, which must then be ended as failed.
        bool job;  // a recover job was registered (and ended as failed)
    } cases[] = {
        {"a clone the save set lacks", ssid.c_str(), "77", 16, "invalid clone ID", false},
        {"a save set the media database lacks", "4000", nullptr, 1,
         "failed, couldn't get cloneid from ssid because ss == NULL", false},
        // The save set has no clone with a volume yet: nothing to load.
        {"no clone to load the image from", ssid.c_str(), nullptr, 16, "invalid clone ID", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_LOG, ""));
        r.ssid_str = c.ssid;
        r.cloneid_str = c.cloneid;
        out = nullptr;
        e = qxp_start_recover_session(&r, &out);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.code);
        EXPECT_STREQ(e->text, c.text);
        e->pfn_free(e);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(qxp_is_recover_session());
        EXPECT_EQ(qxp_get_state()->rsi, nullptr);
        const std::string jobs = log(QVRSIMD_JOBD_LOG);
        // Compares two truth values, so the check works both ways: a job where none is expected
        // fails it just as a missing one does. The log was emptied at the top of the loop, so an
        // earlier case cannot answer for this one.
        EXPECT_EQ(jobs.find("source host=client1") != std::string::npos, c.job) << jobs;
        if (c.job) {
            EXPECT_NE(jobs.find("completion status=failed"), std::string::npos) << jobs;
        }
    }
    // A server that stays busy for the session start: 20 attempts, 30 s
    // apart, then 17. Through the master daemon, which the rule refuses.
    Use_direct = 0;
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "status1 84 73000 busy\n"));
    {
        std::lock_guard<std::mutex> g(Lock);
        Pauses.clear();
    }
    r.ssid_str = ssid.c_str();
    r.cloneid_str = nullptr;
    out = nullptr;
    e = qxp_start_recover_session(&r, &out);
    // Put back before the assertions, since a fatal one leaves the function and would skip it. The
    // server's rule is removed next for the same reason.
    Use_direct = 1;
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, ""));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 17u);
    EXPECT_STREQ(e->text, "cannot start recover session, QX server very busy");
    e->pfn_free(e);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(qxp_is_recover_session());
    {
        std::lock_guard<std::mutex> g(Lock);
        // Twenty attempts have 19 gaps. These pauses have a fixed length, unlike the growing ones
        // of the backup start, so counting the exact value 30000 leaves out other pauses.
        EXPECT_EQ(std::count(Pauses.begin(), Pauses.end(), 30000), 19);
    }
    // An end without an open recover.
    e = qxp_end_recover_session(nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 7u);
    e->pfn_free(e);
    params->pfn_free(params);
}

TEST_F(QxpRoad, DISABLED_ADevicelessSaveSetRecoversWithoutRecoverListOrDevice)
{
    qjui_t id{};
    qjui_create(&id, QJUI_TYPE_SAVESET, 777);
    ss_t ss{};
    ss.ss_ssid = id;
    ss.ss_time = 1700000000;
    ss.ss_host = const_cast<char *>("client1");
    ss.ss_name = const_cast<char *>("/blocks/dl");
    ss.ss_size = 4096;
    // Each attribute is a name, its values and a null; one more null ends the list. This makes two
    // attributes, each with one value. The second is stored as *vm_name, but the recover's output
    // list below returns it under vm_name.
    ss.ss_al = attrlist_build("Deviceless backup", "Yes", nullptr, "*vm_name", "vm7", nullptr,
                              nullptr);
    errinfo *err = update_ss(&ss);
    attrlist_free(ss.ss_al);
    ASSERT_EQ(err, nullptr) << err->text;
    // The point of the test is that certain requests are absent from these logs, so entries from
    // before the recover have to go first.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_LOG, ""));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
    char text[64] = "";
    qjui_to_string(&id, text, 1);
    qxp_recover_request r{};
    r.server = "localhost";
    r.client = "client1";
    r.type = QXP_RECOVER_STANDARD;
    r.ssid_str = text;
    recover_out_st *out = nullptr;
    qxp_errinfo *e = qxp_start_recover_session(&r, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_TRUE(qxp_is_recover_session());
    // The session is open although there is neither a recover list nor a device. Everything in out
    // comes from the media database record written above.
    EXPECT_EQ(qxp_get_state()->deviceless_mode, 1u);
    EXPECT_STREQ(out->ss_name, "/blocks/dl");
    EXPECT_EQ(out->ss_savetime, 1700000000);
    EXPECT_EQ(out->ss_size, 4096u);
    EXPECT_STREQ(out->ss_attrs->pfn_get_value(out->ss_attrs, "vm_name"), "vm7");
    EXPECT_EQ(out->device_info->host, nullptr);
    EXPECT_EQ(qxp_get_state()->rsi, nullptr);
    EXPECT_EQ(log(QVRSIMD_MASTERD_LOG).find("rstart"), std::string::npos);
    EXPECT_EQ(log(QVRSIMD_MMD_LOG).find("device_info"), std::string::npos);
    // Closes the recover by aborting it; no stream was opened and no bytes were counted. The
    // backup that follows on the same thread shows that the deviceless mode does not outlast the
    // session.
    e = qxp_abort_session("done");
    EXPECT_EQ(e, nullptr) << e->text;
    EXPECT_FALSE(qxp_is_recover_session());
    out->pfn_free(out);

    // The next backup of the thread is an ordinary one: its pool and device.
    ASSERT_TRUE(
        server.proc.write_file(QVRSIMD_MMD_CONF,
                               "device adv_file localhost /standin/adv user1 Pa55word 65536\n"));
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *bout = nullptr;
    e = start_plain(QXP_BACKUP_STANDARD, params, &bout);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_STREQ(bout->device_info->path, "/standin/adv");
    EXPECT_NE(log(QVRSIMD_MMD_LOG).find("volume pool=Default"), std::string::npos);
    e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
    EXPECT_EQ(e, nullptr) << e->text;
    bout->pfn_free(bout);
    params->pfn_free(params);
}

TEST_F(QxpRoad, DISABLED_TheRecoverStartIsAskedAgainUntilTheServerGrantsAStream)
{
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *bout = nullptr;
    qxp_errinfo *e = start_plain(QXP_BACKUP_STANDARD, params, &bout);
    ASSERT_EQ(e, nullptr) << e->text;
    e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
    ASSERT_EQ(e, nullptr) << e->text;
    const std::string ssid = bout->ssid_text;
    bout->pfn_free(bout);
    params->pfn_free(params);
    {
        qjui_t id{};
        string_to_qjui(ssid.c_str(), &id, nullptr);
        ssfrag_t f{};
        qjui_create(&f.sf_volid, QJUI_TYPE_VOLUME, 4243);
        // Gives the save set a clone with a volume, so that the start gets as far as the request
        // the rules below act on. Without it every case would end earlier with an invalid clone.
        errinfo *err = mmdb_add_fragment(&id, 9, &f);
        ASSERT_EQ(err, nullptr) << err->text;
    }
    struct Case {
        const char *rules;
        uint32_t code;  // 0: the start succeeds
        const char *text;
        // One less than the attempts when they run out, equal to the refusals when a grant
        // follows. After three refusals the fourth request is granted: 3 pauses. With twenty the
        // attempts are used up: 19 pauses. An error status is not retried: 0 pauses, and the
        // server's own words end up in the text.
        size_t pauses;  // of 30 s between the recover start requests
    } cases[] = {
        {"grantafter 3\n", 0, nullptr, 3},
        {"grantafter 20\n", 17, "cannot start recover session, ?", 19},
        {"status1 65 55007 the volume is gone\n", 17,
         "cannot start recover session, the volume is gone", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, c.rules));
        {
            std::lock_guard<std::mutex> g(Lock);
            Pauses.clear();
        }
        qxp_recover_request r{};
        r.server = "localhost";
        r.client = "client1";
        r.type = QXP_RECOVER_STANDARD;
        r.ssid_str = ssid.c_str();
        recover_out_st *out = nullptr;
        e = qxp_start_recover_session(&r, &out);
        if (c.code == 0) {
            ASSERT_EQ(e, nullptr) << e->text;
            e = qxp_end_recover_session(nullptr, 0, 0, 0);
            EXPECT_EQ(e, nullptr) << e->text;
            out->pfn_free(out);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, c.code);
            EXPECT_STREQ(e->text, c.text);
            e->pfn_free(e);
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_FALSE(qxp_is_recover_session());
        size_t pauses = 0;
        {
            std::lock_guard<std::mutex> g(Lock);
            // Adds 1 for each pause of exactly 30 s, as the comparison converts to 0 or 1.
            for (int p : Pauses)
                pauses += p == 30000;
        }
        EXPECT_EQ(pauses, c.pauses);
    }
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, ""));
}

TEST_F(QxpRoad, DISABLED_TheApplianceFibreChannelFromTheDeviceHost)
{
    reslist *zv = reslist_new(nullptr, resdbt::attrs_of("QVR Stovane",
                                                        {{"name", "zv1"}, {"FC hostname", "fc1"}}));
    zv->next = reslist_new(nullptr, resdbt::attrs_of("QVR Stovane",
                                                     {{"name", "zv2"}, {"FC hostname", "fc2"}}));
    server.put(zv);
    qxp_state *s = qxp_get_state();
    // No session is opened in this test, so the server name that the look-up needs is put into the
    // thread's state by hand. It is freed and set to null at the end, so that nothing later meets
    // the freed pointer.
    s->server = strdup("localhost");
    // What follows ZFC- is looked up as the FC hostname of an appliance, whose name is then
    // returned: ZFC-fc2 gives fc2 and zv2. A plain host is no error and returns nothing. An empty
    // name or one with a leading blank is refused, with a message of its own when the prefix is
    // there.
    const struct {
        const char *host;
        int32_t msg;  // 0: success
        const char *enabled, *fc, *ip;
    } cases[] = {
        {"ZFC-fc1", 0, "Yes", "fc1", "zv1"},
        {"ZFC-fc2", 0, "Yes", "fc2", "zv2"},
        {"localhost", 0, nullptr, nullptr, nullptr},
        {"", 102592, nullptr, nullptr, nullptr},
        {" zv1", 102592, nullptr, nullptr, nullptr},
        {"ZFC-", 102593, nullptr, nullptr, nullptr},
        {"ZFC- fc1", 102593, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        char *enabled = nullptr, *fc = nullptr, *ip = nullptr;
        errinfo *e = qxp_get_zvfc_from_device_host(c.host, &enabled, &fc, &ip);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg);
        if (c.msg == 102593) {
            EXPECT_EQ(std::string(e->text),
                      "'" + std::string(c.host) +
                          "' is not a FC enabled ZV device, expecting 'ZFC-<hostname>'.");
        }
        err_free(e);
        // EXPECT_STREQ accepts null pointers and takes two of them as equal, so the same three
        // lines serve the cases in which nothing is returned.
        EXPECT_STREQ(enabled, c.enabled);
        EXPECT_STREQ(fc, c.fc);
        EXPECT_STREQ(ip, c.ip);
        std::free(enabled);
        std::free(fc);
        std::free(ip);
    }
    std::free(s->server);
    s->server = nullptr;
}

TEST_F(QxpRoad, DISABLED_AProxyRecoverNamesTheFibreChannelItMayUse)
{
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *bout = nullptr;
    qxp_errinfo *e = start_plain(QXP_BACKUP_STANDARD, params, &bout);
    ASSERT_EQ(e, nullptr) << e->text;
    e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
    ASSERT_EQ(e, nullptr) << e->text;
    const std::string ssid = bout->ssid_text;
    bout->pfn_free(bout);
    {
        qjui_t id{};
        string_to_qjui(ssid.c_str(), &id, nullptr);
        ssfrag_t f{};
        qjui_create(&f.sf_volid, QJUI_TYPE_VOLUME, 4244);
        errinfo *err = mmdb_add_fragment(&id, 9, &f);
        ASSERT_EQ(err, nullptr) << err->text;
    }
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR Stovane",
                                                     {{"name", "zv1"}, {"FC hostname", "fc1"}})));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                       "device Stovane ZFC-fc1 /standin/zv user1 - 65536\n"));
    // Added only after the backup, which used the same list, so the proxy host is known to the two
    // recovers alone.
    params->pfn_set_value(params, "proxy_hostname", "px1");
    static std::vector<std::string> *Lines;
    std::vector<std::string> lines;
    Lines = &lines;
    qxp_set_log_options(4, [](const char *l) { Lines->push_back(l); });
    // Both rounds have the same save set, device and parameters, and only the type differs.
    // Whatever differs in the answers, the three Fibre Channel values above all, is therefore due
    // to the type.
    for (uint32_t type : {QXP_RECOVER_STANDARD, QXP_RECOVER_VMWARE_PROXY}) {
        SCOPED_TRACE(type);
        const bool proxy = type == QXP_RECOVER_VMWARE_PROXY;
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        lines.clear();
        qxp_recover_request r{};
        r.server = "localhost";
        r.client = "client1";
        r.type = type;
        r.ssid_str = ssid.c_str();
        // The proxy recover asks for the clone and ends with attributes.
        r.cloneid_str = proxy ? "9" : nullptr;
        r.params = params;
        recover_out_st *out = nullptr;
        e = qxp_start_recover_session(&r, &out);
        ASSERT_EQ(e, nullptr) << e->text;
        qxp_attr_list *o = out->out_params;
        EXPECT_STREQ(out->device_info->host, "ZFC-fc1");
        EXPECT_STREQ(o->pfn_get_value(o, "ssid_file"), "/standin/adv/ss");
        EXPECT_STREQ(o->pfn_get_value(o, "use_fibre_channel"), proxy ? "Yes" : nullptr);
        EXPECT_STREQ(o->pfn_get_value(o, "zvfc_hostname"), proxy ? "fc1" : nullptr);
        EXPECT_STREQ(o->pfn_get_value(o, "zvip_hostname"), proxy ? "zv1" : nullptr);
        e = qxp_end_recover_session(proxy ? params : nullptr, 0, 0, 0);
        EXPECT_EQ(e, nullptr) << e->text;
        out->pfn_free(out);
        const bool asked = std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
            return l.find("Recover cloneid is [9] ") != std::string::npos;
        });
        EXPECT_EQ(asked, proxy);
        // Attributes given to the end are sent on to the storage daemon as an update. The standard
        // round passes null and must not cause one; the log is emptied in each round so that the
        // other cannot interfere.
        EXPECT_EQ(log(QVRSIMD_MMD_LOG).find("\nrecov_update") != std::string::npos, proxy);
    }
    // The callback writes into lines, which is local to this test, so it is taken out before the
    // function returns.
    qxp_set_log_options(4, nullptr);
    params->pfn_free(params);
}

TEST_F(QxpRoad, DISABLED_AnApplianceProxyBackupAsksForTheFibreChannel)
{
    // Three linked resources lead to the answer: the pool names the device zvdev, the device names
    // the Fibre Channel host fc1, and the appliance with that FC hostname is zv1. The log line
    // checked at the end contains both names, fc1 and zv1.
    reslist *res = reslist_new(nullptr, resdbt::attrs_of("QVR pool", {{"name", "ZPool"},
                                                                      {"devices", "zvdev"}}));
    res->next = reslist_new(nullptr,
                            resdbt::attrs_of("QVR device", {{"name", "zvdev"},
                                                            {"media type", "Stovane"},
                                                            {"enable fibre channel", "Yes"},
                                                            {"fibre channel hostname", "fc1"}}));
    res->next->next = reslist_new(nullptr,
                                  resdbt::attrs_of("QVR Stovane",
                                                   {{"name", "zv1"}, {"FC hostname", "fc1"}}));
    server.put(res);
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
    std::vector<std::string> lines;
    static std::vector<std::string> *Lines;
    Lines = &lines;
    qxp_set_log_options(4, [](const char *l) { Lines->push_back(l); });
    qxp_attr_list *params = qxp_attr_list_new();
    for (auto [k, v] : {std::pair{"vm_uuid", "42"},
                        {"vm_name", "vm1"},
                        {"vm_moref", "vm-7"},
                        {"vcenter_hostname", "vc1"},
                        {"proxy_hostname", "px1"},
                        {"mmdb-dedvane-dpn-id", "d1"},
                        {"mmdb-dedvane-client-id", "c1"},
                        {"mmdb-dedvane-workorder-id", "w1"},
                        {"backup_device", "Stovane"}})
        params->pfn_set_value(params, k, v);
    qxp_backup_request r{};
    r.server = "localhost";
    r.client = "client1";
    r.type = QXP_BACKUP_VMWARE_PROXY;
    r.level = 2;
    r.pool = "ZPool";
    r.params = params;
    backup_out_st *out = nullptr;
    qxp_errinfo *e = qxp_start_backup_session(&r, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    // The image's names but its session id: only logged, and the end goes on.
    qxp_attr_list *image = qxp_attr_list_new();
    for (const char *key :
         {QXP_ATTR_EVA_BACKUP, QXP_ATTR_EXTERN_BACKUP_PRECTIME, QXP_ATTR_EXTERN_ACCOUNT_PATH,
          QXP_ATTR_EXTERN_VERSION, QXP_ATTR_EXTERN_PLUGIN_ID})
        image->pfn_set_value(image, key, "v");
    image->pfn_set_value(image, QXP_ATTR_EXTERN_SID, "");
    // Marks where the messages of the end begin, so that the ones from the start are not examined.
    const size_t before = lines.size();
    e = qxp_end_backup_session(image, 0, 0, nullptr);
    EXPECT_EQ(e, nullptr) << e->text;
    std::vector<std::string> checks;
    for (size_t i = before; i < lines.size(); ++i)
        if (lines[i].find("ASSERT(has_value(") != std::string::npos)
            checks.push_back(lines[i].substr(lines[i].find("ASSERT(")));
    ASSERT_EQ(checks.size(), 1u);
    // A find from the end limited to position 0 is a test for a prefix. The message is cut at
    // ASSERT( above, so what the log puts in front of it does not matter, nor does what follows
    // the word failed.
    EXPECT_EQ(checks[0].rfind("ASSERT(has_value(ss_attrs, QXP_ATTR_EXTERN_SID)) failed", 0), 0u)
        << checks[0];
    image->pfn_free(image);
    out->pfn_free(out);
    EXPECT_NE(log(QVRSIMD_MMD_LOG).find("*vmvane_backup=v"), std::string::npos);
    // Without any of them: each is named; a standard backup checks none.
    for (uint32_t type : {QXP_BACKUP_VMWARE_PROXY, QXP_BACKUP_STANDARD}) {
        r.type = type;
        out = nullptr;
        e = qxp_start_backup_session(&r, &out);
        ASSERT_EQ(e, nullptr) << e->text;
        const size_t from = lines.size();
        e = qxp_end_backup_session(nullptr, 0, 0, nullptr);
        EXPECT_EQ(e, nullptr) << e->text;
        std::string named;
        // Cuts each attribute name out of its message, from QXP_ATTR_ up to the first closing
        // bracket, and joins them with blanks. Comparing the joined text checks the set, the order
        // and that none is named twice.
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find("ASSERT(has_value(") != std::string::npos)
                named += lines[i].substr(lines[i].find("QXP_ATTR_"),
                                         lines[i].find(')') - lines[i].find("QXP_ATTR_")) +
                         " ";
        EXPECT_EQ(named, type == QXP_BACKUP_STANDARD
                             ? ""
                             : "QXP_ATTR_EVA_BACKUP QXP_ATTR_EXTERN_BACKUP_PRECTIME "
                               "QXP_ATTR_EXTERN_ACCOUNT_PATH QXP_ATTR_EXTERN_SID "
                               "QXP_ATTR_EXTERN_VERSION QXP_ATTR_EXTERN_PLUGIN_ID ");
        out->pfn_free(out);
    }
    params->pfn_free(params);
    qxp_set_log_options(4, nullptr);
    const std::string mmd = log(QVRSIMD_MMD_LOG);
    for (const char *want :
         {"Stovane backup=Yes", "Stovane interface=Fibre Channel", "volume pool=ZPool"})
        EXPECT_NE(mmd.find(want), std::string::npos) << want;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("zvfc_enabled_str = Yes, zvfc_hostname = fc1, zvip_hostname = zv1.") !=
               std::string::npos;
    }));
}

// The words of the media daemon's last backup status line (its status,
// bytes and files, then the attributes).
std::vector<std::string> last_backup_status(const std::string &mmd)
{
    // The log may hold several backups, so the last line is taken. If it has no line break yet,
    // the length becomes huge and substr stops at the end of the text. Without any such line the
    // result is empty, so callers assert the size before they index.
    const size_t at = mmd.rfind("backup_status ");
    std::vector<std::string> words;
    if (at == std::string::npos)
        return words;
    std::istringstream in(mmd.substr(at, mmd.find('\n', at) - at));
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// A Client Direct backup ends with the size of the file it wrote, whatever
// count the caller gave; a backup whose bytes are kept elsewhere ends with
// no bytes and their count as an attribute of the save set.
TEST_F(QxpRoad, DISABLED_TheFinalCountIsTheDirectFilesSize)
{
    const std::string dir = testutil::make_temp_dir("qxpdfa");
    const std::string file = dir + "/ss";
    // Creates the file empty, so that it exists before the session is asked to open it.
    std::ofstream(file).flush();
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF,
                                       "device adv_file localhost /local - - 131072\ndfapath " +
                                           file + "\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
    qxp_attr_list *params = qxp_attr_list_new();
    backup_out_st *out = nullptr;
    qxp_errinfo *e = start_plain(QXP_BACKUP_STANDARD, params, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    qvr_t *t = get_qvr_t_varp();
    ASSERT_EQ(t->dfa_save, 1) << log(QVRSIMD_MMD_LOG);
    // The caller writes the image through the file the session opened.
    const int fd = out->device_info->ssidfile_fd;
    ASSERT_GE(fd, 0);
    // 196613 bytes, not a multiple of the block size, so a count rounded to blocks would be
    // noticed.
    const std::string data = pattern(3 * 65536 + 5);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The byte count of 1 is wrong on purpose. The status line must show 196613, which proves that
    // the size of the file was used and not the caller's figure.
    e = qxp_end_backup_session(nullptr, 1, 1, nullptr);
    ASSERT_EQ(e, nullptr) << e->text;
    const std::string mmd = log(QVRSIMD_MMD_LOG);
    std::vector<std::string> status = last_backup_status(mmd);
    ASSERT_GE(status.size(), 4u) << mmd;
    EXPECT_EQ(status[2], std::to_string(data.size())) << mmd;
    // What the session still had for the file went behind the image, and
    // the file's size the storage daemon hears counts both.
    const std::string written = testutil::read_file(file);
    EXPECT_EQ(written.substr(0, data.size()), data);
    const size_t at = mmd.rfind("\nprecommit ");
    ASSERT_NE(at, std::string::npos) << mmd;
    // The search text with its line break is 11 characters long, so the number starts there, and
    // stoull stops at the first character that is not a digit. The daemon gets the size of the
    // whole file, which is not the count in the status line.
    EXPECT_EQ(std::stoull(mmd.substr(at + 11)), written.size()) << mmd;
    out->pfn_free(out);

    // An interface backup of a thread whose bytes are not on a device here.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
    // Set before the start, so it holds for the whole session. The 4096 bytes given to the end
    // then go into the attribute, while the byte field of the status line, the word at index 2,
    // stays 0.
    qxp_get_state()->bytes_on_device = 0;
    e = start_plain(QXP_BACKUP_NDMP_IF, params, &out);
    ASSERT_EQ(e, nullptr) << e->text;
    e = qxp_end_backup_session(nullptr, 4096, 2, nullptr);
    ASSERT_EQ(e, nullptr) << e->text;
    status = last_backup_status(log(QVRSIMD_MMD_LOG));
    ASSERT_GE(status.size(), 5u) << log(QVRSIMD_MMD_LOG);
    EXPECT_EQ(status[2], "0");
    EXPECT_NE(status[4].find("*qx_dvstore_backup_size=4096"), std::string::npos) << status[4];
    out->pfn_free(out);
    params->pfn_free(params);
    testutil::remove_tree(dir);
}

// An NDMP client's application information, last value first; a client
// that is no NDMP client has none.
TEST_F(QxpRoad, DISABLED_TheApplicationInformationOfAnNdmpClient)
{
    reslist *res = reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                         {{"name", "filer1"},
                                                          {"ndmp", "Yes"},
                                                          {"application information", "HIST=y"},
                                                          {"application information", "TYPE=dump"},
                                                          {"application information", "LEVEL=0"}}));
    res->next = reslist_new(nullptr,
                            resdbt::attrs_of("QVR client", {{"name", "host2"},
                                                            {"ndmp", "No"},
                                                            {"application information", "X=1"}}));
    server.put(res);
    std::vector<std::string> lines;
    static std::vector<std::string> *Lines;
    Lines = &lines;
    qxp_set_log_options(6, [](const char *l) { Lines->push_back(l); });
    const struct {
        // The values come back in the reverse of the order in which the resource lists them. The
        // second client does have a value, but with ndmp set to No it gets an empty list, and the
        // call still succeeds.
        const char *client;
        std::vector<std::string> values;
    } rows[] = {{"filer1", {"LEVEL=0", "TYPE=dump", "HIST=y"}}, {"host2", {}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.client);
        lines.clear();
        qxp_app_info_request r{"localhost", row.client, "ndmp"};
        void *reserved = nullptr;
        qxp_value_list *values = qxp_value_list_new();
        qxp_errinfo *e = qxp_get_app_info(&r, &reserved, values);
        EXPECT_EQ(e, nullptr) << e->text;
        std::vector<std::string> got;
        for (const qxp_value *v = values->head; v; v = v->next)
            got.emplace_back(v->value);
        EXPECT_EQ(got, row.values);
        size_t logged = 0;
        for (const std::string &l : lines)
            logged += l.find("Application Info entry: ") != std::string::npos;
        EXPECT_EQ(logged, row.values.size());
        values->pfn_free(values);
    }
    qxp_set_log_options(4, nullptr);
}

// The library's start, in a process of its own: the portability layer as
// the plug-in, the module's identity towards the server; once per process,
// while each thread gets its default log level.
TEST(QxpLibInit, DISABLED_TheLibraryStartsOncePerProcess)
{
    // Uses a server of its own instead of the QxpRoad fixture, whose SetUp calls qjmo_authinit.
    // This test has to find the process as it is before anything has set an identity, or it could
    // not tell what the library's start does.
    qvrsimd_test::Proc server;
    ASSERT_TRUE(server.write_file("appkey." + std::to_string(KRIX_MODULE_APPID),
                                  std::string(reinterpret_cast<const char *>(krix_module_appkey()),
                                              KRIX_MODULE_APPKEY_SIZE)));
    static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                     5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                     2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
    ASSERT_TRUE(server.write_file("appkey." + std::to_string(resdbt::StandIn::kAppid),
                                  std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE)));
    ASSERT_TRUE(server.start({}, 111)) << server.error();
    for (auto [prog, vers] : {std::pair{390109u, 2u},
                              {390113u, 1u},
                              {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                              {GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION}})
        ASSERT_TRUE(server.route(prog, vers));
    // The first call of the process is a look-up of its own.
    qxp_app_info_request r{"localhost", "filer9", "ndmp"};
    void *reserved = nullptr;
    qxp_value_list *values = qxp_value_list_new();
    qxp_errinfo *q = qxp_get_app_info(&r, &reserved, values);
    EXPECT_EQ(q, nullptr) << q->text;
    values->pfn_free(values);
    // The look-up alone has to have started the library: the checks from here to the connect read
    // what that start left behind. The client filer9 is in no resource, and the look-up succeeds
    // all the same.
    EXPECT_STREQ(get_saved_appname(), "QX Client Plugin");
    EXPECT_EQ(qjmo_auth_get_appid(), KRIX_MODULE_APPID);
    EXPECT_STREQ(get_for_server(), "localhost");
    EXPECT_EQ(qxp_get_state()->log_level, 4u);
    EXPECT_EQ(qxp_get_state()->initialised, 1);
    errinfo *e = qxp_connect("localhost");
    ASSERT_EQ(e, nullptr) << e->text;
    qvr_exit();
    // Another identity set since stays: a second thread does not start the
    // process again.
    qjmo_authinit(nullptr, "qvrstat", resdbt::StandIn::kAppid, key);
    errinfo *second = nullptr;
    int32_t appid = 0;
    uint32_t level = 0;
    int was = -1;
    // The new thread finds its own state not yet initialised, although the process has been
    // started, and its connect sets the log level without repeating the start. Its findings are
    // stored in variables of this function and checked after the join, so no two threads use them
    // at once.
    std::thread([&] {
        was = qxp_get_state()->initialised;
        second = qxp_connect("localhost");
        appid = qjmo_auth_get_appid();
        level = qxp_get_state()->log_level;
        qvr_exit();
    }).join();
    EXPECT_EQ(was, 0);
    EXPECT_EQ(second, nullptr) << second->text;
    err_free(second);
    EXPECT_EQ(appid, resdbt::StandIn::kAppid);
    EXPECT_EQ(level, 4u);
    server.stop();
}

TEST(QxpLibInitPrivate, TheLibraryStartsOncePerProcess)
{
    // A run apart from the road tests, because the start happens once per process and they would
    // already have caused it.
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("QxpLibInit.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
}

TEST(QxpRoadPrivate, All)
{
    // All road tests share this one run, so a failure in any of them fails this test, with the
    // report made from the run's output. A run that cannot take place counts as skipped, not as
    // passed.
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("QxpRoad.DISABLED_*");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // Setting this variable shows the output of the inner run even when everything passed.
    if (std::getenv("QXP_ROAD_VERBOSE"))
        std::cout << r.output;
}

}  // namespace qxp_road_test

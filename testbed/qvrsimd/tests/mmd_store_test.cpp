// What the stand-in media daemon keeps of a save when it dies: a save end it
// answered has its data in the save set's file, a killed save leaves no media
// database record and no bytes it was not sent, a save whose data could
// not be written is not answered as stored, and a large stream is stored and
// served back byte for byte.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr size_t kRecord = 10240;

std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

class MediaDaemonStore : public ::testing::Test {
protected:
    void TearDown() override { disconnect(); }
    void start()
    {
        ASSERT_TRUE(proc.start()) << proc.error();
        disconnect();
        clnt = connect(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS);
        ASSERT_NE(clnt, nullptr);
    }
    CLIENT *connect(unsigned long prog, unsigned long vers)
    {
        const uint16_t port = proc.getport(prog, vers);
        if (port == 0)
            return nullptr;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), prog, vers, &sock, 0,
                                          0);
        // A long bound on every wait, against a hang only.
        const timeval wait{60, 0};
        if (c)
            CLNT_CONTROL(c, CLSET_TIMEOUT, &wait);
        return c;
    }
    void disconnect()
    {
        if (clnt)
            CLNT_DESTROY(clnt);
        clnt = nullptr;
    }
    // A new save set; its id in ssid, its save time in savetime.
    void save_start(const char *host = nullptr)
    {
        ss_t ss{};
        ss.ss_host = const_cast<char *>(host);
        ssid_t none{};
        sstart_reply res{};
        ASSERT_NE(clntmm_sstart64_5(&ss, 0, &none, clnt, &res), nullptr);
        ASSERT_EQ(res.status, MM_OK);
        ssid = res.u.ok.ssid;
        savetime = res.u.ok.savetime;
    }
    // 76 for the open save set with "Proxy DFA" and the given "*SSID
    // directory": the path it answers.
    std::string proxy_setup(const char *directory)
    {
        attr *attrs = nullptr;
        attrlist_add(&attrs, "Proxy DFA", "Yes");
        attrlist_add(&attrs, "*SSID directory", directory);
        dfa_setup_info info{};
        info.mode = DFMODE_SAVE;
        info.u.ssid = ssid;
        dfa_setup_2_reply res{};
        const bool answered = clntmm_direct_file_setup_2_5(&info, '/', attrs, clnt, &res) !=
                              nullptr;
        attrlist_free(attrs);
        if (!answered)
            return "no answer";
        std::string path = res.device_path ? res.device_path : "";
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dfa_setup_2_reply), &res);
        return path;
    }
    // One-way records of kRecord bytes, batched: each goes out as the
    // client's buffer fills, the rest with the next call that is answered.
    void send(const std::string &data)
    {
        const timeval batched{0, 0};
        for (size_t at = 0; at < data.size(); at += kRecord) {
            MM_CHUNK64_args a{ssid,
                              {static_cast<uint32_t>(std::min(kRecord, data.size() - at)),
                               const_cast<char *>(data.data() + at)}};
            ASSERT_EQ(CLNT_CALL(clnt, MM_CHUNK64, reinterpret_cast<xdrproc_t>(xdr_MM_CHUNK64_args),
                                &a, nullptr, nullptr, batched),
                      RPC_SUCCESS);
        }
    }
    mmstatus save_end()
    {
        mm_reply res{};
        if (!clntmm_send64_5(&ssid, FALSE, 1, clnt, &res))
            return static_cast<mmstatus>(-1);
        const mmstatus status = res.status;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_reply), &res);
        return status;
    }
    void kill_now()
    {
        const pid_t pid = proc.pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        disconnect();
        proc.stop();
    }
    // "ended ID SIZE" lines of the media database.
    std::vector<std::string> ended() { return lines_with(proc.read_file("mmdbd.log"), "ended "); }

    qvrsimd_test::Proc proc;
    CLIENT *clnt = nullptr;
    ssid_t ssid{};
    int64_t savetime = 0;
};

}  // namespace

// The answer to a save end is the promise that the data are stored: killed
// right after it, the stand-in has them all in the file its record counts.
TEST_F(MediaDaemonStore, AnsweredSaveEndHasItsDataInTheFile)
{
    start();
    save_start();
    const std::string data = pattern(150 * kRecord + 77, 1);
    send(data);
    ASSERT_EQ(save_end(), MM_OK);
    kill_now();
    EXPECT_TRUE(proc.read_file("mmd.stream.1") == data) << proc.read_file("mmd.stream.1").size();
    const std::vector<std::string> records = ended();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(records[0].rfind(' ') + 1), std::to_string(data.size()));
    EXPECT_EQ(lines_with(proc.read_file(QVRSIMD_MMD_LOG), "chunk ").size(), 151u);
}

// Killed in the middle of a save: no record of it, its file holds a part of
// what was sent from the start on, and the next run's save goes on at the
// next number with a record of exactly its own bytes.
TEST_F(MediaDaemonStore, KilledSaveLeavesNoRecordAndOnlyWhatItWasSent)
{
    start();
    save_start();
    const std::string data = pattern(400 * kRecord, 2);
    send(data);
    kill_now();
    const std::string kept = proc.read_file("mmd.stream.1");
    EXPECT_LE(kept.size(), data.size());
    EXPECT_TRUE(data.compare(0, kept.size(), kept) == 0);
    EXPECT_TRUE(ended().empty());

    start();
    save_start();
    const std::string next = pattern(3 * kRecord, 3);
    send(next);
    ASSERT_EQ(save_end(), MM_OK);
    EXPECT_TRUE(proc.read_file("mmd.stream.2") == next);
    EXPECT_TRUE(proc.read_file("mmd.stream.1") == kept);
    const std::vector<std::string> records = ended();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(records[0].rfind(' ') + 1), std::to_string(next.size()));
}

// The final status's attributes (5) reach the save set's record; a level
// notice (7) and a final status the daemon refuses leave none.
TEST_F(MediaDaemonStore, FinalStatusAttributesReachTheRecord)
{
    start();
    auto status = [&](int st, const char *name, const char *value) {
        attr *attrs = nullptr;
        attrlist_set(&attrs, name, value);
        mm_reply res{};
        const bool answered = clntmm_set_backup_status_5(&ssid, static_cast<ndmp_bridge_status>(st),
                                                         0, attrs, 1, clnt, &res) != nullptr;
        attrlist_free(attrs);
        const mmstatus got = answered ? res.status : static_cast<mmstatus>(-1);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_reply), &res);
        return got;
    };
    save_start();
    EXPECT_EQ(status(7, "level", "notice-level-7"), MM_OK);
    EXPECT_EQ(status(5, "*BBB_LEVEL", "first-level-value"), MM_OK);
    EXPECT_EQ(status(5, "*VHDX_PATH", "client/07/42/image.vhdx"), MM_OK);
    EXPECT_EQ(status(5, "*BBB_LEVEL", "final-level-value"), MM_OK);
    ASSERT_EQ(save_end(), MM_OK);
    std::string db = proc.read_file("mmdbd/ss.db");
    EXPECT_NE(db.find("*VHDX_PATH"), std::string::npos);
    EXPECT_NE(db.find("client/07/42/image.vhdx"), std::string::npos);
    EXPECT_NE(db.find("final-level-value"), std::string::npos);
    EXPECT_EQ(db.find("first-level-value"), std::string::npos) << "replaced";
    EXPECT_EQ(db.find("notice-level-7"), std::string::npos);

    ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, "status1 30 5000\n"));
    save_start();
    EXPECT_EQ(status(5, "*BBB_LEVEL", "refused-level-value"), MM_ERROR);
    ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, ""));
    ASSERT_EQ(save_end(), MM_OK);
    EXPECT_EQ(ended().size(), 2u);
    EXPECT_EQ(proc.read_file("mmdbd/ss.db").find("refused-level-value"), std::string::npos);
}

// A save time granted after the one asked (the server's clock ahead, then
// past a time taken) moves the record's save time, not the client's start:
// the record keeps the "*backup start time" its start gave, and a start
// that gave none has its save time there.
TEST_F(MediaDaemonStore, RecordKeepsTheStartTheClientGave)
{
    start();
    ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, "ahead 5\n"));
    const auto start_new = [&](int64_t asked, const char *start_time) {
        ss_t ss{};
        ss.ss_time = asked;
        attr *attrs = nullptr;
        if (start_time)
            attrlist_set(&attrs, "*backup start time", start_time);
        ssid_t none{};
        sstart_reply res{};
        const bool answered = clntmm_sstartnew_2_5(&ss, 0, &none, attrs, clnt, &res) != nullptr;
        attrlist_free(attrs);
        EXPECT_TRUE(answered);
        EXPECT_EQ(res.status, MM_OK);
        ssid = res.u.ok.ssid;
        return res.u.ok.savetime;
    };
    EXPECT_EQ(start_new(1700000000, "1700000000"), 1700000005);
    ASSERT_EQ(save_end(), MM_OK);
    EXPECT_EQ(start_new(1700000000, "1700000000"), 1700000006) << "the next free second";
    ASSERT_EQ(save_end(), MM_OK);
    EXPECT_EQ(start_new(1700000100, nullptr), 1700000105);
    ASSERT_EQ(save_end(), MM_OK);
    const std::string db = proc.read_file("mmdbd/ss.db");
    // Each start time is stored as text; the save times only in binary.
    size_t clients = 0;
    for (size_t at = db.find("1700000000"); at != std::string::npos;
         at = db.find("1700000000", at + 1))
        ++clients;
    EXPECT_EQ(clients, 2u);
    EXPECT_EQ(db.find("1700000005"), std::string::npos);
    EXPECT_EQ(db.find("1700000006"), std::string::npos);
    EXPECT_NE(db.find("1700000105"), std::string::npos);
}

// A full disk under the save set's file: the save end fails and the media
// database gets no record claiming the bytes.
TEST_F(MediaDaemonStore, DataThatCannotBeWrittenFailTheSaveEnd)
{
    start();
    ASSERT_EQ(symlink("/dev/full", proc.path("mmd.stream.1").c_str()), 0);
    save_start();
    send(pattern(20 * kRecord, 4));
    EXPECT_EQ(save_end(), MM_ERROR);
    EXPECT_TRUE(ended().empty()) << ended()[0];
    // The daemon goes on serving.
    EXPECT_NE(clntmm_null_5(clnt, nullptr), nullptr);
}

// A proxy save in directory mode: 76 names STORAGE-UNIT/CLIENT/UUID, made in
// the appliance's tree; the save end stores the size the program reported
// through its synchronous precommit (no data came through the stream), and a
// recover of that save set is given the same directory by 53 and 69.
TEST_F(MediaDaemonStore, ProxyDirectorySaveIsMadeOnTheApplianceAndRecoveredFromIt)
{
    const std::string fs = proc.path("zv") + "/hosts/zvhost/fs";
    ASSERT_EQ(system(("mkdir -p '" + fs + "'").c_str()), 0);
    ASSERT_TRUE(
        proc.write_file(QVRSIMD_MMD_CONF, "device Stovane zvhost /SU rep - 131072\nzvtree " +
                                              proc.path("zv") + "\n"));
    start();

    // Without directory mode, or with a start host that is no plain name,
    // no directory is made.
    struct Refused {
        const char *host, *directory, *answer;
    } refused[] = {{"pgclient", "No", "/standin/adv/direct"},
                   {"../up", "Yes", ""},
                   {nullptr, "Yes", ""}};
    for (const Refused &c : refused) {
        save_start(c.host);
        EXPECT_EQ(proxy_setup(c.directory), c.answer) << (c.host ? c.host : "(none)");
    }
    struct stat st {};
    EXPECT_NE(lstat((proc.path("zv") + "/hosts/up").c_str(), &st), 0);

    save_start("pgclient");
    const std::string dir = proxy_setup("Yes");
    ASSERT_EQ(dir.rfind("/SU/pgclient/", 0), 0u) << dir;
    const std::string uuid = dir.substr(13);
    EXPECT_FALSE(uuid.empty());
    EXPECT_EQ(uuid.find('/'), std::string::npos) << dir;
    ASSERT_EQ(lstat((fs + dir).c_str(), &st), 0) << fs + dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The program reports its size; progress notices do not count.
    int32_t yes = 0;
    MM_DIRECT_FILE_PRECOMMIT_args progress{ssid, 99, TRUE};
    const timeval batched{0, 0};
    ASSERT_EQ(CLNT_CALL(clnt, MM_DIRECT_FILE_PRECOMMIT,
                        reinterpret_cast<xdrproc_t>(xdr_MM_DIRECT_FILE_PRECOMMIT_args), &progress,
                        nullptr, nullptr, batched),
              RPC_SUCCESS);
    ASSERT_NE(clntmm_direct_file_precommit_5(&ssid, 123456789, FALSE, clnt, &yes), nullptr);
    EXPECT_EQ(yes, TRUE);
    ASSERT_EQ(save_end(), MM_OK);
    const std::vector<std::string> records = ended();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(records[0].rfind(' ') + 1), "123456789");
    EXPECT_EQ(lines_with(proc.read_file(QVRSIMD_MMD_LOG), "precommit 123456789 0").size(), 1u);

    // After a restart the master's recover start grants an id for that save
    // time, and a new save set gets a new number.
    kill_now();
    start();
    const ssid_t recovered = ssid;
    const int64_t recovered_time = savetime;
    save_start("pgclient");
    EXPECT_NE(proxy_setup("Yes"), dir);
    ssid = recovered;
    savetime = recovered_time;
    CLIENT *master = connect(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS);
    ASSERT_NE(master, nullptr);
    rlist_t range{};
    range.savetime = savetime;
    range.ssid = ssid;
    rlist_t *list = &range;
    rstart_reply rs{};
    ASSERT_NE(clntqvr_rstart64_2(1, &list, 0, master, &rs), nullptr);
    ASSERT_NE(rs.rs_streams, nullptr);
    const uint32_t id = rs.rs_streams->v2;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &rs);
    CLNT_DESTROY(master);

    dirct_file_rlist_t retrieved{};
    ASSERT_NE(clntmm_direct_file_retrieve_5(id, '/', clnt, &retrieved), nullptr);
    EXPECT_STREQ(retrieved.dr_path, dir.c_str());
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dirct_file_rlist_t), &retrieved);
    dfa_setup_info info{};
    info.mode = DFMODE_RECOVER;
    info.u.recover_id = id;
    dfa_setup_reply setup{};
    ASSERT_NE(clntmm_direct_file_setup_5(&info, '/', nullptr, clnt, &setup), nullptr);
    EXPECT_STREQ(setup.device_path, dir.c_str());
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dfa_setup_reply), &setup);
}

// A stream file is written past the page cache in whole blocks and read
// back the same way once it is large. Its partial last block goes out
// whenever a call must find everything stored (here a ping in the middle of
// the save), and the blocks written after it start again on that block: the
// file holds exactly what was sent, in order, at each point, and a recover
// of it gives those bytes back, with the "corrupt" offsets (one in a block
// read ahead, one the last byte) inverted and nothing else.
TEST_F(MediaDaemonStore, LargeStreamIsStoredAndServedByteForByte)
{
    start();
    save_start();
    // Past two direct reads and several writes, ending inside a block.
    const std::string data = pattern(1000 * kRecord + 4100 + 77, 5);
    const size_t middle = 333 * kRecord + 123;
    send(data.substr(0, middle));
    ASSERT_NE(clntmm_null_5(clnt, nullptr), nullptr);
    EXPECT_TRUE(proc.read_file("mmd.stream.1") == data.substr(0, middle))
        << proc.read_file("mmd.stream.1").size();
    send(data.substr(middle));
    ASSERT_EQ(save_end(), MM_OK);
    EXPECT_TRUE(proc.read_file("mmd.stream.1") == data) << proc.read_file("mmd.stream.1").size();
    const std::vector<std::string> records = ended();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(records[0].rfind(' ') + 1), std::to_string(data.size()));

    const size_t flipped[] = {5 * 1024 * 1024 + 3, data.size() - 1};
    for (const bool corrupt : {false, true}) {
        std::string rules = "recover 5 mmd.stream.1\n";
        std::string want = data;
        for (size_t at : flipped)
            if (corrupt) {
                rules += "corrupt " + std::to_string(at) + "\n";
                want[at] = static_cast<char>(want[at] ^ 0xFF);
            }
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, rules));
        mmretrieve_reply reply{};
        ASSERT_NE(clntmm_retrieve_5(5, clnt, &reply), nullptr) << rules;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(reply.stream, 1));
        std::string got(data.size(), '\0');
        ASSERT_TRUE(__qjmo_xdr_opaque(reply.stream, got.data(), static_cast<uint32_t>(got.size())));
        EXPECT_TRUE(got == want) << rules;
        // A recover stream ends its connection, as for the session layer.
        disconnect();
        clnt = connect(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS);
        ASSERT_NE(clnt, nullptr);
    }
    kill_now();
    EXPECT_TRUE(proc.read_file("mmd.stream.1") == data);
}

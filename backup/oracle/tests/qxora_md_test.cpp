// The disk-backup description: its wire bytes against the field table and
// rpcgen's filters over testbed/rapxdr/oramd.x, the description built from
// the stand-in client library's v$backup_files, and the metadata save set at
// the stand-in server, fetched back from its index, joined and decoded by
// rpcgen's code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/oracle/qxora_agent.h"
#include "backup/oracle/metadata/qxora_md.h"
#include "backup/oracle/metadata/qxora_md_save.h"
#include "backup/oracle/qxora_backup_list.h"
#include "backup/oracle/tests/md_readback.h"
#include "backup/oracle/tests/test_errors.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/app/krix_appid.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "module/session/tqv_index.h"
#include "module/session/tqv_meta.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

// Named, so that its helpers meet no other test file's in a unity build.
namespace qxmd_test {

using oramd_test::chunks;
using oramd_test::hex;
using oramd_test::lookup;
using oramd_test::Record;
using oramd_test::rpcgen;
using oramd_test::Rpcgen;

// ---- hand-made wire bytes, from the field table --------------------------

std::string word(uint32_t v)
{
    const uint32_t be = htonl(v);
    return std::string(reinterpret_cast<const char *>(&be), 4);
}

std::string text(const std::string &s)
{
    std::string out = word(static_cast<uint32_t>(s.size())) + s;
    out.append((4 - s.size() % 4) % 4, '\0');
    return out;
}

std::string encode(qxora_backup_metadata *md)
{
    char *buf = nullptr;
    uint32_t len = 0;
    tqv_error_t err = qxora_agent_xdr_backup_metadata_into_buffer(nullptr, md, &buf, &len);
    EXPECT_EQ(err, nullptr);
    tqv_error_destroy(err);
    std::string out = buf ? std::string(buf, len) : "";
    free(buf);
    return out;
}

// Our decoder's reading, encoded again.
std::string our_round_trip(const std::string &bytes)
{
    std::string in = bytes;
    XDR x{};
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    qxora_backup_metadata_msg msg{};
    const bool ok = xdr_backup_metadata_msg(&x, &msg);
    const uint32_t used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    std::string out;
    if (ok && used == bytes.size()) {
        std::vector<char> buf(bytes.size() + 64);
        XDR y{};
        __qjmo_xdrmem_create(&y, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        if (xdr_backup_metadata_msg(&y, &msg))
            out.assign(buf.data(), XDR_GETPOS(&y));
        XDR_DESTROY(&y);
    }
    qxora_md_msg_free(&msg);
    return out;
}

// The nodes of one description, owned by the test.
struct Built {
    std::vector<qxora_md_datafile> datafiles;
    std::vector<qxora_md_archlog> archlogs;
    qxora_backup_metadata md{};
    ~Built()
    {
        vallist_free(md.pieces);
        attrlist_free(md.attrs);
    }
    void link()
    {
        for (size_t i = 0; i + 1 < datafiles.size(); ++i)
            datafiles[i].next = &datafiles[i + 1];
        for (size_t i = 0; i + 1 < archlogs.size(); ++i)
            archlogs[i].next = &archlogs[i + 1];
        md.datafiles = datafiles.empty() ? nullptr : datafiles.data();
        md.archlogs = archlogs.empty() ? nullptr : archlogs.data();
    }
};

char *mut(const char *s)
{
    return const_cast<char *>(s);
}

class MdWire : public ::testing::Test {
protected:
    void SetUp() override { dir = testutil::make_temp_dir("qxmd"); }
    void TearDown() override { testutil::remove_tree(dir); }
    std::string dir;
};

// Each description encodes to the bytes the table gives; rpcgen's filters
// read them and write the same bytes back, and so does our decoder.
TEST_F(MdWire, EncodingFollowsTheTableAndRpcgenReadsItBack)
{
    Built empty;
    empty.link();

    Built one;
    one.datafiles.push_back(
        {nullptr, mut("/u01/users01.dbf"), 1, mut("FULL"), mut("USERS"), nullptr});
    one.md.db_name = mut("ORCL");
    one.md.controlfile = 1;
    vallist_add(&one.md.pieces, "p1");
    one.link();

    Built logs;
    logs.archlogs.push_back({nullptr, 2, mut("/arch/1_10.arc"), 10, 20, nullptr});
    logs.archlogs.push_back({nullptr, 1, mut("/arch/1_9.arc"), 5, 10, nullptr});
    logs.md.db_name = mut("");
    logs.md.spfile = 1;
    vallist_add(&logs.md.pieces, "c-1");
    vallist_add(&logs.md.pieces, "c-22");
    attrlist_set(&logs.md.attrs, QXORA_MD_FIRST_CHANGE_ATTR, "10");
    logs.link();

    struct Row {
        const char *what;
        qxora_backup_metadata *md;
        std::string bytes;
        std::vector<std::string> fields;  // rpcgen's lines that must be there
    } const rows[] = {
        {"nothing: every list a single 0 word, the null name an empty string",
         &empty.md,
         word(1) + word(1) + text("") + word(0) + word(0) + word(0) + word(0) + word(0) + word(0),
         {"version=1\n", "db_name=\n", "controlfile=0\n"}},
        {"one datafile; the reserved string a single 0 word",
         &one.md,
         word(1) + word(1) + text("ORCL") + word(1) + word(0) + word(1) + text("/u01/users01.dbf") +
             word(1) + text("FULL") + text("USERS") + word(0) + word(0) + word(0) + word(1) +
             text("p1") + word(0) + word(0),
         {"db_name=ORCL\n", "controlfile=1\n", "datafile=/u01/users01.dbf 1 FULL USERS reserved=\n",
          "piece=p1\n"}},
        {"two logs, two pieces and attributes",
         &logs.md,
         word(1) + word(1) + text("") + word(0) + word(1) + word(0) + word(1) + word(2) +
             text("/arch/1_10.arc") + word(10) + word(20) + word(0) + word(1) + word(1) +
             text("/arch/1_9.arc") + word(5) + word(10) + word(0) + word(0) + word(1) +
             text("c-1") + word(1) + text("c-22") + word(0) + word(1) +
             text(QXORA_MD_FIRST_CHANGE_ATTR) + word(1) + text("10") + word(0) + word(0),
         {"spfile=1\n", "archlog=2 /arch/1_10.arc 10 20 reserved=\n",
          "archlog=1 /arch/1_9.arc 5 10 reserved=\n", "piece=c-1\npiece=c-22\n",
          "attr=rl_first_change# 10\n"}},
    };
    for (const Row &row : rows) {
        const std::string bytes = encode(row.md);
        EXPECT_EQ(hex(bytes), hex(row.bytes)) << row.what;
        const Rpcgen r = rpcgen(dir, "msg", bytes);
        ASSERT_EQ(r.status, 0) << row.what << r.lines;
        EXPECT_EQ(r.reencoded, hex(bytes)) << row.what;
        for (const std::string &f : row.fields)
            EXPECT_NE(r.lines.find(f), std::string::npos) << row.what << ": " << f << r.lines;
        EXPECT_EQ(hex(our_round_trip(bytes)), hex(bytes)) << row.what;
    }
}

// The file id: version 6 and the id of short id 6, 24 bytes, as rpcgen reads
// them.
TEST_F(MdWire, FileIdIsVersionSixAndTheShortIdSix)
{
    char *buf = nullptr;
    int32_t len = 0;
    ASSERT_EQ(qxora_agent_xdr_metadata_fd_into_buffer(nullptr, &buf, &len), nullptr);
    ASSERT_EQ(len, 24);
    const std::string bytes(buf, 24);
    free(buf);
    qjui_t id{};
    ssid5_to_ssid(&id, 6);
    const std::string want = word(6) + std::string(reinterpret_cast<const char *>(&id), 20);
    EXPECT_EQ(hex(bytes), hex(want));
    const Rpcgen r = rpcgen(dir, "fid", bytes);
    ASSERT_EQ(r.status, 0) << r.lines;
    EXPECT_NE(r.lines.find("version=6\n"), std::string::npos) << r.lines;
    EXPECT_EQ(r.reencoded, hex(bytes));
}

TEST_F(MdWire, MissingOutputsAreRefused)
{
    qxora_backup_metadata md{};
    uint32_t len = 0;
    char *buf = nullptr;
    int32_t fid_len = 0;
    struct Row {
        tqv_error_t err;
        int msg;
    } const rows[] = {
        {qxora_agent_xdr_backup_metadata_into_buffer(nullptr, &md, nullptr, &len), 92980},
        {qxora_agent_xdr_backup_metadata_into_buffer(nullptr, &md, &buf, nullptr), 92980},
        {qxora_agent_xdr_metadata_fd_into_buffer(nullptr, nullptr, &fid_len), 92982},
        {qxora_agent_xdr_metadata_fd_into_buffer(nullptr, &buf, nullptr), 92982},
    };
    for (const Row &row : rows) {
        ASSERT_NE(row.err, nullptr);
        EXPECT_EQ(row.err->area, 105);
        EXPECT_EQ(row.err->code, 16);
        EXPECT_EQ(msgnum_freed(row.err), row.msg);
    }
}

// Bytes cut anywhere, or announcing more than they hold, do not decode, and
// what was decoded before the cut is released (leaks show under ASan).
TEST_F(MdWire, CutAndOversizedInputsDoNotDecode)
{
    Built one;
    one.datafiles.push_back({nullptr, mut("/u01/a.dbf"), 7, mut("INCR"), mut("SYSTEM"), nullptr});
    one.archlogs.push_back({nullptr, 1, mut("/arch/a.arc"), 1, 2, nullptr});
    one.md.db_name = mut("DB");
    vallist_add(&one.md.pieces, "piece-one");
    one.link();
    const std::string bytes = encode(&one.md);
    for (size_t cut = 0; cut < bytes.size(); cut += 4)
        EXPECT_EQ(our_round_trip(bytes.substr(0, cut)), "") << cut;
    // A database name announcing 2 GiB.
    const std::string huge = word(1) + word(1) + word(0x7FFFFFF0u) + "ORCL";
    EXPECT_EQ(our_round_trip(huge), "");
}

// ---- the description from the database ------------------------------------

const char FILES[] =
    "select bs_stamp, bs_count, fname, \tfile_type, bs_incr_type, df_checkpoint_change#, "
    "\trl_first_change#, rl_next_change#, rl_thread#, df_tablespace from  v$backup_files where "
    "(bs_stamp, bs_count) = (select bs_stamp, bs_count from v$backup_files where fname=:1) "
    "\tAND file_type NOT LIKE '%COPY%' \tAND file_type NOT LIKE '%PIECE%'";

// An agent record of a disk-backup run: database authentication at the stand-in
// client library, the backup-piece file written by the test.
class MdAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxmdagent");
        setenv("FAKEOCI_FIXTURE", (dir + "/fixture").c_str(), 1);
        setenv("FAKEOCI_LOG", (dir + "/calls.log").c_str(), 1);
        unsetenv("QVR_OCI_LIBRARY");
        parms = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs), nullptr);
        static char program[] = "krixsave";
        static char *argv[] = {program, nullptr};
        agent = qxora_agent_create(nullptr, nullptr, argv);
        agent->parms = parms;
        qxora_agent_set_text(&agent->oracle_home, FAKEOCI_FULL_HOME);
        qxora_agent_set_text(&agent->target_user, "sys");
        qxora_agent_set_text(&agent->target_password, "secret");
        qxora_agent_set_text(&agent->target_service, "ORCL");
        qxora_agent_set_text(&agent->database_name, "orcl");
        qxora_agent_set_text(&agent->server, "localhost");
        qxora_agent_set_text(&agent->client, "localhost");
        qxora_agent_set_text(&agent->retention_time_text, "4000000000");
        qxora_agent_set_text(&agent->browse_time_text, "3900000000");
        qxora_agent_set_text(&agent->backup_piece_file, (dir + "/backup_pieces.h.1.2").c_str());
        agent->dba_disk_backup = 1;
    }
    void TearDown() override
    {
        qxora_agent_destroy(agent);
        tqv_parms_list_destroy(parms);
        testutil::remove_tree(dir);
    }
    void pieces(const std::string &lines) { std::ofstream(agent->backup_piece_file) << lines; }
    // v$backup_files answers for two pieces: datafiles, control file and
    // spfile in one set, archived logs in the other.
    void fixture(const std::string &datafile_rows, const char *next_change = "4294968396")
    {
        std::ofstream(dir + "/fixture")
            << "stmt " << FILES << "\nbinds df-1\n"
            << datafile_rows << "row 900\t1\t\\N\tCONTROLFILE\tFULL\t\\N\t\\N\t\\N\t\\N\t\\N\n"
            << "row 900\t1\t\\N\tSPFILE\tFULL\t\\N\t\\N\t\\N\t\\N\t\\N\n"
            << "stmt " << FILES << "\nbinds arch-1\n"
            << "row 901\t1\t/arch/1_10.arc\tARCHIVED LOG\tFULL\t\\N\t1000\t1100\t1\t\\N\n"
            << "row 901\t1\t/arch/1_11.arc\tARCHIVED LOG\tFULL\t\\N\t1100\t" << next_change
            << "\t1\t\\N\n";
    }
    std::string dir;
    tqv_parms_list_t *parms = nullptr;
    qxora_agent_t *agent = nullptr;
};

// The rows become nodes in reverse reading order, the flags are set, the
// name is upper-cased, the pieces are the agent's, the client line is not a
// piece; an SCN past 32 bits keeps its low half in the field and is exact in
// the attributes, every SCN of its list in order.
TEST_F(MdAgent, QueryBuildsTheDescriptionFromTheBackupSets)
{
    pieces("client: mars\ndf-1\narch-1\n");
    fixture("row 900\t1\t/u01/system01.dbf\tDATAFILE\tFULL\t4294967297\t\\N\t\\N\t\\N\tSYSTEM\n"
            "row 900\t1\t/u01/users01.dbf\tDATAFILE\tINCR1\t77\t\\N\t\\N\t\\N\tUSERS\n");
    qxora_backup_metadata md{};
    tqv_error_t err = qxora_agent_query_backup_metadata(agent, &md);
    ASSERT_EQ(err, nullptr) << msgnum(err);
    EXPECT_STREQ(md.db_name, "ORCL");
    EXPECT_EQ(md.controlfile, 1);
    EXPECT_EQ(md.spfile, 1);
    ASSERT_NE(md.datafiles, nullptr);
    EXPECT_STREQ(md.datafiles->file_name, "/u01/users01.dbf");
    EXPECT_EQ(md.datafiles->checkpoint_change, 77u);
    EXPECT_STREQ(md.datafiles->incr_type, "INCR1");
    ASSERT_NE(md.datafiles->next, nullptr);
    EXPECT_STREQ(md.datafiles->next->tablespace, "SYSTEM");
    EXPECT_EQ(md.datafiles->next->checkpoint_change, 1u);
    ASSERT_NE(md.archlogs, nullptr);
    EXPECT_STREQ(md.archlogs->file_name, "/arch/1_11.arc");
    EXPECT_EQ(md.archlogs->next_change, 1100u);  // 4294968396 - 2^32
    EXPECT_EQ(md.pieces, agent->backup_pieces);
    ASSERT_NE(md.pieces, nullptr);
    EXPECT_STREQ(md.pieces->text, "df-1");
    ASSERT_NE(md.pieces->next, nullptr);
    EXPECT_STREQ(md.pieces->next->text, "arch-1");
    EXPECT_EQ(md.pieces->next->next, nullptr);
    struct Exact {
        const char *name, *values;
    } const exact[] = {{QXORA_MD_CHECKPOINT_ATTR, "77 4294967297"},
                       {QXORA_MD_FIRST_CHANGE_ATTR, "1100 1000"},
                       {QXORA_MD_NEXT_CHANGE_ATTR, "4294968396 1100"}};
    for (const Exact &e : exact) {
        const attr *a = attrlist_find(md.attrs, e.name);
        ASSERT_NE(a, nullptr) << e.name;
        std::string got;
        for (const val *v = a->values; v; v = v->next)
            got += (got.empty() ? "" : " ") + std::string(v->text);
        EXPECT_EQ(got, e.values) << e.name;
    }
    const std::string calls = testutil::read_file(dir + "/calls.log");
    EXPECT_NE(calls.find("bind 1 type=5 value=<df-1>"), std::string::npos) << calls;
    qxora_agent_free_backup_metadata(&md);
    EXPECT_NE(agent->backup_pieces, nullptr);  // borrowed, not freed

    // SCNs that fit leave the attributes out, as in every ordinary run.
    fixture("row 900\t1\t/u01/system01.dbf\tDATAFILE\tFULL\t12\t\\N\t\\N\t\\N\tSYSTEM\n", "1200");
    ASSERT_EQ(qxora_agent_query_backup_metadata(agent, &md), nullptr);
    EXPECT_EQ(md.attrs, nullptr);
    qxora_agent_free_backup_metadata(&md);
    // A datafile's checkpoint alone past 32 bits is enough to keep them.
    fixture("row 900\t1\t/u01/system01.dbf\tDATAFILE\tFULL\t4294967297\t\\N\t\\N\t\\N\tSYSTEM\n",
            "1200");
    ASSERT_EQ(qxora_agent_query_backup_metadata(agent, &md), nullptr);
    EXPECT_NE(attrlist_find(md.attrs, QXORA_MD_CHECKPOINT_ATTR), nullptr);
    qxora_agent_free_backup_metadata(&md);
}

// A piece file with no piece lines, or none at all, leaves the description
// untouched, asks the database nothing and writes no save set.
TEST_F(MdAgent, NoPiecesMeansNoSaveSet)
{
    fixture("");
    for (const char *lines : {"client: mars\n", ""}) {
        pieces(lines);
        qxora_backup_metadata md{};
        md.spfile = 42;
        ASSERT_EQ(qxora_agent_query_backup_metadata(agent, &md), nullptr);
        EXPECT_EQ(md.spfile, 42);
        EXPECT_EQ(md.db_name, nullptr);
        int found = -1;
        ASSERT_EQ(qxora_agent_write_backup_metadata(agent, &found), nullptr);
        EXPECT_EQ(found, 0);
    }
    unlink(agent->backup_piece_file);
    int found = -1;
    ASSERT_EQ(qxora_agent_write_backup_metadata(agent, &found), nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(testutil::read_file(dir + "/calls.log").find("v$backup_files"), std::string::npos);
    tqv_error_t err = qxora_agent_query_backup_metadata(agent, nullptr);
    EXPECT_EQ(err->code, 3);
    EXPECT_EQ(msgnum_freed(err), 92979);
}

// The piece file: the first "client: " line names the client (a later one
// is ignored, a name already held is kept), empty lines are no pieces, and
// reading it again lists each piece once.
TEST_F(MdAgent, PieceFileKeepsTheFirstClientAndEachPieceOnce)
{
    pieces("client: mars\npiece one\n\nclient: venus\npiece'two\n");
    struct Row {
        const char *held, *want;
    } const rows[] = {{nullptr, "mars"}, {"", "mars"}, {"earth", "earth"}};
    for (const Row &row : rows) {
        char *client = row.held ? strdup(row.held) : nullptr;
        qxora_agent_read_backup_piece_file(agent, &client);
        EXPECT_STREQ(client, row.want);
        free(client);
        std::string got;
        for (const val *v = agent->backup_pieces; v; v = v->next)
            got += std::string(v->text) + "|";
        EXPECT_EQ(got, "piece one|piece'two|");
    }
    // A file that cannot be read leaves the list and the client alone.
    unlink(agent->backup_piece_file);
    char *client = nullptr;
    qxora_agent_read_backup_piece_file(agent, &client);
    EXPECT_EQ(client, nullptr);
    ASSERT_NE(agent->backup_pieces, nullptr);
    EXPECT_STREQ(agent->backup_pieces->text, "piece one");
}

// Policies the server cannot take stop the step before any session.
TEST_F(MdAgent, BadPoliciesStopBeforeTheSession)
{
    pieces("df-1\n");
    fixture("row 900\t1\t/u01/system01.dbf\tDATAFILE\tFULL\t12\t\\N\t\\N\t\\N\tSYSTEM\n");
    struct Row {
        const char *retention, *browse;
        int msg;
    } const rows[] = {{"4000000000x", "3900000000", 130366},
                      {"4000000000", "39e8", 92978},
                      {"4000000000", "", 152807},
                      {"0", "3900000000", 152807},
                      {nullptr, "3900000000", 152807}};
    for (const Row &row : rows) {
        qxora_agent_set_text(&agent->retention_time_text, row.retention);
        qxora_agent_set_text(&agent->browse_time_text, row.browse);
        int found = 0;
        tqv_error_t err = qxora_agent_write_backup_metadata(agent, &found);
        ASSERT_NE(err, nullptr) << row.msg;
        EXPECT_EQ(found, 1);
        EXPECT_EQ(err->area, 119);
        EXPECT_EQ(err->code, 16);
        EXPECT_EQ(msgnum_freed(err), row.msg);
    }
}

// ---- the save set at the stand-in server ----------------------------------

class QxoraMdRoad : public MdAgent {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside QxoraMdRoadPrivate only";
        MdAgent::SetUp();
        ASSERT_TRUE(server.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server.error();
    }
    void TearDown() override
    {
        server.stop();
        MdAgent::TearDown();
    }
    qvrsimd_test::Proc server;
};

// Twelve long datafile names make a description of more than 8192 bytes:
// the save set holds "<0>" of 8192 bytes and "<1>" with the rest, both with
// the file id, then "RMAN:/backup_metadata" holding the file id; joined,
// they are the encoding, which rpcgen decodes and writes back unchanged.
TEST_F(QxoraMdRoad, DISABLED_MetadataSaveSetJoinsBackIntoTheEncoding)
{
    pieces("client: localhost\ndf-1\narch-1\n");
    std::string rows;
    for (int i = 0; i < 12; ++i)
        rows += "row 900\t1\t/u01/" + std::string(700, static_cast<char>('a' + i)) +
                ".dbf\tDATAFILE\tFULL\t" + std::to_string(100 + i) + "\t\\N\t\\N\t\\N\tUSERS\n";
    fixture(rows);
    qxora_backup_metadata md{};
    ASSERT_EQ(qxora_agent_query_backup_metadata(agent, &md), nullptr);
    const std::string encoded = encode(&md);
    qxora_agent_free_backup_metadata(&md);
    ASSERT_GT(encoded.size(), QXORA_MD_CHUNK);
    ASSERT_LT(encoded.size(), 2 * QXORA_MD_CHUNK);
    val *pass = nullptr;
    vallist_add(&pass, "TIER=gold");
    ASSERT_EQ(tqv_parms_list_set(agent->parms, "QVR_APPS_PASS_THROUGH", pass), nullptr);
    vallist_free(pass);
    ASSERT_TRUE(server.write_file("mmd.log", ""));

    int found = 0;
    tqv_error_t err = qxora_agent_write_backup_metadata(agent, &found);
    ASSERT_EQ(err, nullptr) << msgnum(err) << " " << server.read_file("mmd.log");
    EXPECT_EQ(found, 1);
    // The save set starts with the pass-through values among its attributes.
    const std::string mmd = server.read_file("mmd.log");
    const size_t at = mmd.find("jobattrs ");
    ASSERT_NE(at, std::string::npos) << mmd;
    EXPECT_NE((";" + mmd.substr(at + 9, mmd.find('\n', at) - at - 9) + ";").find(";TIER=gold;"),
              std::string::npos)
        << mmd;

    const std::string ssname = "RMAN:/backup_metadata_ORCL";
    const std::vector<Record> got = chunks(ssname);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cattr.size(), QXORA_MD_CHUNK);
    EXPECT_EQ(got[1].cattr.size(), encoded.size() - QXORA_MD_CHUNK);
    char *fid = nullptr;
    int32_t fid_len = 0;
    ASSERT_EQ(qxora_agent_xdr_metadata_fd_into_buffer(nullptr, &fid, &fid_len), nullptr);
    const std::string fid_bytes(fid, static_cast<size_t>(fid_len));
    free(fid);
    for (const Record &r : got)
        EXPECT_EQ(hex(r.fid), hex(fid_bytes));
    const Record last = lookup(QXORA_MD_SAVESET, got[0].savetime);
    ASSERT_TRUE(last.found);
    EXPECT_EQ(hex(last.cattr), hex(fid_bytes));

    const std::string joined = got[0].cattr + got[1].cattr;
    EXPECT_EQ(hex(joined), hex(encoded));
    const Rpcgen r = rpcgen(dir, "msg", joined);
    ASSERT_EQ(r.status, 0) << r.lines.substr(0, 400);
    EXPECT_EQ(r.reencoded, hex(joined));
    EXPECT_NE(r.lines.find("db_name=ORCL\ncontrolfile=1\nspfile=1\ndatafile=/u01/lll"),
              std::string::npos);
    EXPECT_NE(r.lines.find("piece=df-1\npiece=arch-1\n"), std::string::npos);
    EXPECT_NE(r.lines.find("archlog=1 /arch/1_11.arc 1100 1100 reserved=\n"), std::string::npos);
    EXPECT_NE(r.lines.find("attr=rl_next_change# 4294968396 1100\n"), std::string::npos);
}

// The chunk writer alone, on a writer of the test's: 8193 bytes give "<0>"
// with 8192 and "<1>" with the last byte; 8192 bytes give "<0>" only.
TEST_F(QxoraMdRoad, DISABLED_ChunksSplitAtEightKilobytes)
{
    struct Row {
        const char *ssname;
        uint32_t size;
        std::vector<size_t> chunk_sizes;
    } const rows[] = {{"RMAN:/backup_metadata_ODD", 8193, {8192, 1}},
                      {"RMAN:/backup_metadata_EVEN", 8192, {8192}}};
    qjmo_authinit("localhost", nullptr, 56, krix_module_appkey());
    for (const Row &row : rows) {
        std::string bytes(row.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        tqv_meta_t meta = tqv_meta_create(nullptr);
        int64_t savetime = 0;
        tqv_error_t err = tqv_meta_open(meta, "localhost", "localhost", nullptr, nullptr,
                                        4000000000, 3900000000, QXORA_MD_NAME_SPACE, 1, row.ssname,
                                        &savetime, 0);
        ASSERT_EQ(err, nullptr) << msgnum(err);
        char id[] = "fid";
        fileid fid{3, id};
        ASSERT_EQ(qxora_agent_write_metadata_chunks(nullptr, meta, row.ssname, &fid, bytes.data(),
                                                    row.size),
                  nullptr);
        ASSERT_EQ(tqv_meta_close(meta), nullptr);
        tqv_meta_destroy(meta);
        const std::vector<Record> got = chunks(row.ssname);
        ASSERT_EQ(got.size(), row.chunk_sizes.size()) << row.ssname;
        std::string joined;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].cattr.size(), row.chunk_sizes[i]) << row.ssname << " " << i;
            EXPECT_EQ(got[i].savetime, savetime);
            joined += got[i].cattr;
        }
        EXPECT_EQ(joined, bytes) << row.ssname;
    }
}

TEST(QxoraMdRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("QxoraMdRoad.DISABLED_*");
}

}  // namespace qxmd_test

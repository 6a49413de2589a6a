// The DB2 agent against the stand-in server: krixsave backs a database up
// through the vendor library (stand-in DB2), then the agent lists that image
// from DB2's history checked against the client file index and from the
// index alone, as the recovery wizard asks. Runs inside a private network
// namespace, where the stand-in owns the port mapper.
#include <fstream>
#include <set>

#include "db2/acs/acs_metadata.h"
#include "liblocal/net/qjsocket.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/child_proc.h"
#include "testutil/in_child.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/ra_console.h"
#include "testutil/resdb_fixture.h"

namespace {

class SysrootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("db2agentroot.");
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(root_);
    }

private:
    std::string root_;
};
const ::testing::Environment *const sysroot_environment = ::testing::AddGlobalTestEnvironment(
    new SysrootEnvironment);

constexpr const char kImage[] = "20240131120000";

int error_number(const ra_msg_t &msg)
{
    if (msg.kind != RA_MSG_ERROR)
        return 0;
    gt_attr_t *m = gt_error_findmsg(msg.u.error);
    return m ? gt_attrlist_getint(gt_attr_getlist(m), "id") : -1;
}

// The "backup_image" children of the reply's "database" tree: name,
// object and type joined by "/".
std::vector<std::string> images_of(const ra_msg_t &msg)
{
    std::vector<std::string> out;
    if (msg.kind != RA_MSG_REPLY)
        return {"<error " + std::to_string(error_number(msg)) + ": " +
                (gt_error_text(msg.u.error) ? gt_error_text(msg.u.error) : "") + ">"};
    gt_obj_t *db = gt_objlist_first(msg.u.list);
    if (!db)
        return {"<no tree>"};
    EXPECT_STREQ(gt_obj_getstring(db, "object_type"), "database");
    gt_attr_t *children = nullptr;
    if (!gt_obj_findattr(db, &children, "children") || !children)
        return {"<no children>"};
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_attr_nextval(children, &v, &cursor) && v)
        out.push_back(std::string(gt_attrlist_getstring(v->u.list, "name")) + "/" +
                      gt_attrlist_getstring(v->u.list, "backup_object") + "/" +
                      gt_attrlist_getstring(v->u.list, "backup_type"));
    return out;
}

class Db2AgentRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside Db2AgentRoadPrivate only";
        dir_ = testutil::make_temp_dir("db2agentroad.");
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())}) {
            const std::string path = d;
            for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
                mkdir(path.substr(0, at).c_str(), 0755);
            mkdir(path.c_str(), 01777);
        }
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        reslist *list = nullptr;
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        for (attr *a : {resdbt::attrs_of("QVRLA", {{"name", "localhost"},
                                                   {"Multi-subnet state", "Disabled"}}),
                        resdbt::attrs_of("QVR client", {{"name", host}})}) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        install_ = dir_ + "/install";
        home_ = dir_ + "/home";
        for (const std::string &d :
             {install_, install_ + "/lib64", home_, home_ + "/sqllib", home_ + "/sqllib/lib"})
            mkdir(d.c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (install_ + "/lib64/libdb2.so").c_str()), 0);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (home_ + "/sqllib/lib/libdb2.so").c_str()), 0);
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // One image of 1 MiB backed up by krixsave through the vendor library.
    void back_up(const std::string &timestamp)
    {
        const std::string image = write("image." + timestamp, std::string(1u << 20, 'd'));
        const std::string answers =
            write("backup.answers",
                  "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup 0\n"
                  "db2Backup.timestamp " +
                      timestamp + "\ndb2Backup.image " + image +
                      "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
        const std::string cfg = write("db2.cfg", "INSTHOME = " + home_ +
                                                     "\nDB2_NODE_NAME = db2inst1\nDB2_USER = "
                                                     "db2inst1\nUSER_PSWD = pw\nDB2_SESSIONS = 1\n"
                                                     "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n");
        const std::string out = testproc::command_output(
            "cd '" + dir_ + "' && env FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ +
            "/backup.calls " KRIXSAVE " -L -T DB2 -s localhost -c localhost -g G -z " + cfg +
            " DB2:/SAMPLE/NODE0000 >save.out 2>&1; echo $?");
        ASSERT_EQ(std::atoi(out.c_str()), 0) << testutil::read_file(dir_ + "/save.out");
    }
    // The client's name in the index: the host's, whatever -c said.
    static std::string host()
    {
        char name[256] = "";
        qj_getlocalhost(name, sizeof name);
        return name;
    }
    AgentSetup agent_setup()
    {
        AgentSetup setup;
        setup.program = KRIXDB2AGENT;
        setup.env = {"KRIX_SYSROOT=" + std::string(getenv("KRIX_SYSROOT")),
                     "FAKEDB2_ANSWERS=" + dir_ + "/agent.answers",
                     "FAKEDB2_CALLS=" + dir_ + "/agent.calls"};
        return setup;
    }
    gt_obj_t *qx_request(const std::map<std::string, std::string> &strings = {},
                         const std::map<std::string, int> &ints = {})
    {
        gt_obj_t *req = request("db qx backups visibility message");
        std::map<std::string, std::string> s = {{"server", "localhost"},
                                                {"client name", host()},
                                                {"instance_name", "DB2INST1"},
                                                {"database", "sample"}};
        for (const auto &kv : strings)
            s[kv.first] = kv.second;
        for (const auto &kv : s)
            if (!kv.second.empty())
                gt_obj_setstring(req, kv.first.c_str(), kv.second.c_str());
        for (const auto &kv : ints)
            gt_obj_setint(req, kv.first.c_str(), kv.second);
        return req;
    }
    gt_obj_t *history_request(const std::map<std::string, std::string> &strings = {})
    {
        gt_obj_t *req = request("db backups visibility message");
        std::map<std::string, std::string> s = {
            {"server", "localhost"},          {"client name", host()},
            {"source_inst_name", "db2inst1"}, {"source_db_name", "Sample"},
            {"source_node_num", "NODE0000"},  {"install_dir", install_},
            {"instance_name", "db2inst1"},    {"database", "SAMPLE"},
            {"username", "db2inst1"},         {"password", "pw"}};
        for (const auto &kv : strings)
            s[kv.first] = kv.second;
        for (const auto &kv : s)
            if (!kv.second.empty())
                gt_obj_setstring(req, kv.first.c_str(), kv.second.c_str());
        return req;
    }

    // Key records of the DB2 snapshot library in the client's index (name
    // space 27), as a snapshot backup leaves them: under the database's and
    // the timestamp's key paths. Each is (instance, database, timestamp, node).
    void store_snapshot_keys(
        const std::vector<std::tuple<std::string, std::string, std::string, uint32_t>> &keys)
    {
        const std::string said = in_child([&]() -> std::string {
            krix_app_keys_load();
            krix_auth_as_module();
            CLIENT *clnt = nullptr;
            if (errinfo *e = index_connect("localhost", &clnt, 0))
                return "connect: " + resdbt::text_of(e);
            index_handle_t *h = nullptr;
            if (errinfo *e = index_start(clnt, host().c_str(), 27, QVRFX_STYPE_SAVE, 0, &h))
                return "start: " + resdbt::text_of(e);
            uint32_t n = 0;
            for (const auto &k : keys) {
                db2_acs_key_md_s md{};
                md.magic = ACS_MD_MAGIC;
                md.instance = const_cast<char *>(std::get<0>(k).c_str());
                md.dbname = const_cast<char *>(std::get<1>(k).c_str());
                md.timestamp = const_cast<char *>(std::get<2>(k).c_str());
                md.partition = std::get<3>(k);
                md.object_id = 7;
                std::string bytes(ACS_KEY_BLOCK, '\0');
                XDR x{};
                __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_ENCODE);
                if (!xdr_qxdb2_acsKeyMetaData(&x, &md))
                    return "encode";
                XDR_DESTROY(&x);
                for (const std::string &name : {"/db2ACS/database/" + std::get<1>(k),
                                                "/db2ACS/timestamp/" + std::get<2>(k)}) {
                    std::string fid(8, static_cast<char>(++n));
                    idxrec6 r{};
                    r.sr_savetime = 1706698800 + n;
                    r.sr_appid = 27;  // the name space the stand-in files it under
                    r.sr_filename = const_cast<char *>(name.c_str());
                    r.sr_catype = ACS_CATYPE_DATABASE;
                    r.sr_cattr = {static_cast<uint32_t>(bytes.size()), bytes.data()};
                    r.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
                    if (errinfo *e = index_store(h, &r, 0))
                        return "store: " + resdbt::text_of(e);
                }
            }
            if (errinfo *e = index_xdr_flush(h))
                return "flush: " + resdbt::text_of(e);
            if (errinfo *e = index_end(h, QVRFX_COMMIT))
                return "end: " + resdbt::text_of(e);
            clnt_destroy_with_auth(&clnt);
            return "";
        });
        ASSERT_EQ(said, "");
    }

    qvrsimd_test::Proc server_;
    std::string dir_, install_, home_;
};

TEST_F(Db2AgentRoad, DISABLED_ABackupIsListedFromTheIndexAndFromTheHistory)
{
    back_up(kImage);
    Console console(false, agent_setup());
    ra_msg_t msg = ask(console, qx_request());
    EXPECT_EQ(images_of(msg), std::vector<std::string>{std::string(kImage) + "/D/Full"})
        << testutil::read_file(console.agent.dir + "/stderr");
    xdr_ra_msg_t(&__xdr, &msg);
    // Time windows: the image's own second, one before it, one after.
    struct Row {
        std::string begin, end;
        size_t images;
        int error;
    } rows[] = {{"20240131110000", "", 1, 0},
                {"", "20240131110000", 0, 0},
                {"20240131130000", "", 0, 0},
                {"20240131110000", "20240131130000", 1, 0},
                {"20240131130000", "20240131110000", 0, 160839},
                {"2024013112000", "", 0, 160391},
                {"", "2024013112000x", 0, 160392}};
    for (const Row &row : rows) {
        msg = ask(console, qx_request({{"begin_time", row.begin}, {"end_time", row.end}}));
        EXPECT_EQ(error_number(msg), row.error) << row.begin << "-" << row.end;
        if (!row.error) {
            EXPECT_EQ(images_of(msg).size(), row.images) << row.begin << "-" << row.end;
        }
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // Another database or instance lists nothing; the snapshot listing finds
    // no key record of this backup.
    for (const auto &other :
         std::vector<std::map<std::string, std::string>>{{{"database", "OTHER"}},
                                                         {{"instance_name", "db2inst9"}}}) {
        msg = ask(console, qx_request(other));
        EXPECT_TRUE(images_of(msg).empty()) << other.begin()->second;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    msg = ask(console, qx_request({}, {{"is_smgr", 1}, {"source_node_num", -4}}));
    EXPECT_TRUE(images_of(msg).empty());
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, qx_request({{"server", ""}}));
    EXPECT_EQ(error_number(msg), 137204);
    xdr_ra_msg_t(&__xdr, &msg);

    // DB2's history holds the image and an older one the server never got:
    // only the saved one is offered, once although DB2 lists it twice.
    write("agent.answers", "sqleatin_api 0\nsqledtin_api 0\ndb2History.rows 3\n"
                           "db2History.row1 B:" +
                               std::string(kImage) +
                               ":F:D:SYSCATSPACE+USERSPACE1\n"
                               "db2History.row2 B:" +
                               std::string(kImage) +
                               ":F:D:SYSCATSPACE+USERSPACE1\n"
                               "db2History.row3 B:20231201120000:F:D:SYSCATSPACE\n");
    msg = ask(console, history_request());
    EXPECT_EQ(images_of(msg), std::vector<std::string>{std::string(kImage) + "/D/F"})
        << testutil::read_file(dir_ + "/agent.calls");
    xdr_ra_msg_t(&__xdr, &msg);
    struct Refused {
        std::map<std::string, std::string> change;
        int error;
    } refused[] = {{{{"server", ""}}, 137196},
                   {{{"source_node_num", ""}}, 159306},
                   {{{"begin_time", "2024"}}, 160391},
                   {{{"password", ""}, {"username", ""}}, 137195}};
    for (const Refused &r : refused) {
        msg = ask(console, history_request(r.change));
        EXPECT_EQ(error_number(msg), r.error) << r.change.begin()->first;
        xdr_ra_msg_t(&__xdr, &msg);
    }

    // A second backup: the console's count of records is kept, 1 as well;
    // none or one below 1 is the default count, never an empty listing.
    back_up("20240131130000");
    const struct {
        const char *what;
        std::map<std::string, int> ints;
        size_t listed;
    } counts[] = {{"none", {}, 2},
                  {"1", {{"backup_records_num", 1}}, 1},
                  {"2", {{"backup_records_num", 2}}, 2},
                  {"0", {{"backup_records_num", 0}}, 2},
                  {"-1", {{"backup_records_num", -1}}, 2}};
    for (const auto &c : counts) {
        msg = ask(console, qx_request({}, c.ints));
        EXPECT_EQ(images_of(msg).size(), c.listed) << c.what;
        xdr_ra_msg_t(&__xdr, &msg);
    }

    // A table space restore offers only the images that hold every table
    // space the console chose.
    write("agent.answers", "sqleatin_api 0\nsqledtin_api 0\ndb2History.rows 2\n"
                           "db2History.row1 B:20240131130000:F:D:SYSCATSPACE\n"
                           "db2History.row2 B:" +
                               std::string(kImage) + ":F:D:SYSCATSPACE+USERSPACE1\n");
    gt_obj_t *req = history_request({{"restore_type", "TS_RESTORE"}});
    gt_attrlist_t chosen = nullptr;
    gt_attrlist_addstring(&chosen, "ts_name", "USERSPACE1");
    gt_attr_t *spaces = gt_attr_new_optional("tablespace", GT_LIST, nullptr, 0);
    gt_attr_addvalptr(spaces, gt_val_new_list(chosen));
    gt_obj_addattr(req, spaces);
    gt_attr_free(spaces);
    msg = ask(console, req);
    EXPECT_EQ(images_of(msg), std::vector<std::string>{std::string(kImage) + "/D/F"})
        << testutil::read_file(dir_ + "/agent.calls");
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST_F(Db2AgentRoad, DISABLED_SnapshotImagesAreListedByTheirKeyRecords)
{
    // Another instance's 120 images between this one's two: the listing
    // reads past the index's first page of 100.
    std::vector<std::tuple<std::string, std::string, std::string, uint32_t>> keys = {
        {"db2inst1", "SAMPLE", "20240201080000", 0},
        {"db2inst1", "SAMPLE", "20240202080000", 1},
        {"db2inst2", "SAMPLE", "20240203080000", 0}};
    for (int i = 0; i < 120; ++i) {
        char stamp[48];
        snprintf(stamp, sizeof stamp, "202403%02d%06d", 1 + i / 100, 80000 + i % 100);
        keys.emplace_back("db2inst3", "SAMPLE", stamp, 0);
    }
    keys.emplace_back("db2inst1", "SAMPLE", "20240401080000", 0);
    store_snapshot_keys(keys);
    Console console(false, agent_setup());
    // The instance and node decide; the database's key path already named SAMPLE.
    ra_msg_t msg = ask(console, qx_request({}, {{"is_smgr", 1}, {"source_node_num", -1}}));
    const std::vector<std::string> listed = images_of(msg);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{"20240201080000/D/Full", "20240401080000/D/Full"}));
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, qx_request({}, {{"is_smgr", 1}, {"source_node_num", 1}}));
    EXPECT_EQ(images_of(msg), std::vector<std::string>{"20240202080000/D/Full"});
    xdr_ra_msg_t(&__xdr, &msg);
    // The history's snapshot images that the index holds for the instance, node 0
    // (the newest is another instance's, the next node 1's).
    write("agent.answers", "sqleatin_api 0\nsqledtin_api 0\ndb2History.rows 3\n"
                           "db2History.row1 B:20240203080000:F:D:SYSCATSPACE\n"
                           "db2History.row2 B:20240202080000:F:D:SYSCATSPACE\n"
                           "db2History.row3 B:20240201080000:N:D:SYSCATSPACE\n");
    gt_obj_t *req = history_request();
    gt_obj_setint(req, "is_smgr", 1);
    msg = ask(console, req);
    EXPECT_EQ(images_of(msg), std::vector<std::string>{"20240201080000/D/N"});
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

// The server frozen while the agent lists: each listing ends within the
// receive deadline the agent is given (QVR_MMD_RECV_TIMEOUT, as a user sets
// it), failed and naming the server, never as an empty listing; thawed, the
// same agent lists the image again.
TEST_F(Db2AgentRoad, DISABLED_AFrozenServerIsAnErrorNamingItWithinTheDeadline)
{
    back_up(kImage);
    write("agent.answers", "sqleatin_api 0\nsqledtin_api 0\ndb2History.rows 1\n"
                           "db2History.row1 B:" +
                               std::string(kImage) + ":F:D:SYSCATSPACE+USERSPACE1\n");
    AgentSetup setup = agent_setup();
    setup.env.push_back("QVR_MMD_RECV_TIMEOUT=2");
    Console console(false, setup);
    timeval limit{240, 0};
    err_free(console.channel->ops->ssncontrol(console.channel, SSN_CTL_SET_TIMEOUT, &limit));
    for (bool history : {false, true}) {
        SCOPED_TRACE(history ? "history" : "index");
        const auto start = std::chrono::steady_clock::now();
        ra_msg_t msg{};
        {
            Frozen frozen(server_.pid());
            msg = ask(console, history ? history_request() : qx_request());
        }
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(msg.kind, RA_MSG_ERROR) << images_of(msg).size();
        const std::string said = gt_error_text(msg.u.error) ? gt_error_text(msg.u.error) : "";
        EXPECT_NE(said.find("localhost"), std::string::npos) << said;
        // A bound that tells a wait that ends from one that does not: each
        // wait is 2 s, the retries a few of them.
        EXPECT_LT(took, std::chrono::seconds(120))
            << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s: " << said;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    ra_msg_t msg = ask(console, qx_request());
    EXPECT_EQ(images_of(msg), std::vector<std::string>{std::string(kImage) + "/D/Full"});
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(Db2AgentRoadPrivate, Listings)
{
    qvrsimd_test::expect_private_run_passes("Db2AgentRoad.DISABLED_*-*AFrozen*");
}

TEST(Db2AgentRoadPrivate, FrozenServer)
{
    qvrsimd_test::expect_private_run_passes("Db2AgentRoad.DISABLED_AFrozen*");
}

}  // namespace

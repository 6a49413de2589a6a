// The appliance meta keys, reads and tier requests on the zvlink stand-in
// through the appliance index, and against the stand-in daemon: NDMP multistream parents and children, the save set or
// cover of a save time, the clone of a pool, volumes by attributes; the
// localised "undef" time text through a catalogue built by Debian's gencat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/locale.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ndmp.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/mmdb_zv.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

// Creates the file or truncates an old one. The assertion leaves only this helper when the open
// fails, so the caller carries on with its next step.
void write_text(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// ---- the appliance: the zvlink stand-in ---------------------------------------------

// The stand-in appliance zv1 (user alice) in a temporary directory; the media
// database client's server-independent connection is the real clntzv.
class MetaKeys : public ::testing::Test {
protected:
    // A fatal assertion in here makes gtest skip the test body but still run TearDown(), so the
    // teardown has to cope with a setup that stopped halfway.
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("zvkeys");
        ASSERT_FALSE(dir_.empty());
        // Set before the client library is initialised below, so that the library is not started
        // without its directory.
        setenv("ZVLINK_STANDIN_DIR", (dir_ + "/zv").c_str(), 1);
        // Parents come before children because mkdir() creates one level at a time. The last
        // entry, /unit1/idx, is the device path that site() names.
        for (const char *d : {"/zv", "/zv/hosts", "/zv/hosts/zv1", "/zv/hosts/zv1/fs",
                              "/zv/hosts/zv1/fs/unit1", "/zv/hosts/zv1/fs/unit1/idx"})
            mkdir((dir_ + d).c_str(), 0755);
        // The user name and password here must agree with those in site(). A test that wants to be
        // refused passes another password instead.
        write_text(dir_ + "/zv/hosts/zv1/users", "alice secret rw\n");
        write_text(dir_ + "/zv/hosts/zv1/zvos", "Stovane OS 7.2.0.1-100\n");
        ASSERT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
        msg_free(zv_wrapper_init(255, 1, 0));
        mif_t_reset();
        mmdb_control(1);
        zv_set_thread_appid(1);
    }
    // Undoes SetUp() for state that outlives the fixture: the server-independent setting, the
    // thread's client state and application id, the loaded library and the environment variable.
    // The directory goes last, after the library that works in it has been shut down.
    void TearDown() override
    {
        mmdb_set_server_independent(0, nullptr);
        mif_t_reset();
        mmdb_control(0);
        zv_set_thread_appid(0);
        msg_free(zv_cleanup());
        // The library may have been initialised more than once during a test, so it is released
        // until its handle is gone. The limit of 64 rounds keeps a handle that never clears from
        // hanging the teardown.
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        unsetenv("ZVLINK_STANDIN_DIR");
        testutil::remove_tree(dir_);
    }
    // The appliance's connection attributes (password scrambled).
    static attr *site(const char *password = "secret")
    {
        attr *a = nullptr;
        char *pw = rapdecrypt(password, Rap_builtin_legacy_key);
        attrlist_set(&a, "hosts", "zv1");
        attrlist_set(&a, "Server independent device path", "/unit1/idx");
        attrlist_set(&a, "username", "alice");
        attrlist_set(&a, "password", pw);
        attrlist_set(&a, "Disable DFA-ZV", "False");
        attrlist_set(&a, "auth index", "mars");
        free(pw);
        return a;
    }
    // Switches the media database client to the appliance. A wrong password still makes the
    // switch, but every later connection attempt is then refused, which is how the error numbers
    // of that mode are reached.
    void independent(const char *password = "secret")
    {
        attr *a = site(password);
        mmdb_set_server_independent(1, a);
        attrlist_free(a);
    }
    // Appliance calls the stand-in logged that begin with prefix (and name path).
    int calls(const std::string &prefix, const std::string &path = "") const
    {
        FILE *f = std::fopen((dir_ + "/zv/calls.log").c_str(), "r");
        int n = 0;
        char line[4096];
        while (f && std::fgets(line, sizeof line, f))
            n += std::strncmp(line, prefix.c_str(), prefix.size()) == 0 &&
                 std::strstr(line, path.c_str()) != nullptr;
        if (f)
            std::fclose(f);
        return n;
    }
    // Where a key written under client mars with the key name "savesetname" ends up. The final
    // component, name, is the key as passed to mmdb_write_key().
    std::string key_file(const std::string &name) const
    {
        return dir_ + "/zv/hosts/zv1/fs/unit1/idx/mars/1/2.0/meta_keys/savesetname/" + name;
    }
    // Takes over the error, frees it and returns its message number. It also expects code 5, so a
    // null error gives 0 and fails the test as well; use it only where an error is due.
    static int number(errinfo *e)
    {
        const int n = e ? e->structext.id : 0;
        const int code = e ? e->code : 0;
        EXPECT_EQ(code, 5);
        err_free(e);
        return n;
    }
    std::string dir_;
};

// Runs the same five calls in two modes, with no server-independent setting and with one whose
// password is refused, and checks that each mode has its own message numbers.
TEST_F(MetaKeys, RefusedOutsideTheApplianceAndWithoutItsConnection)
{
    char buf[16];
    uint32_t n = 0;
    // One refused connection's attempts at the appliance, for comparison.
    CLIENT *c = nullptr;
    attr *bad = site("wrong");
    errinfo *e = zv_pconn(bad, &c);
    attrlist_free(bad);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(c, nullptr);
    // Measured rather than written as a constant, because one refused connection may log several
    // attempts. The checks below are multiples of this number.
    const int per_try = calls("zvp_connect");
    ASSERT_GT(per_try, 0);
    struct Case {
        bool independent;
        int write, read, remove;
    } cases[] = {
        {false, 165172, 165174, 165174},
        {true, 165171, 165173, 165175},
    };
    for (const Case &k : cases) {
        // Starts the count anew for this mode, which also drops the attempts logged by the
        // measuring connection above.
        std::remove((dir_ + "/zv/calls.log").c_str());
        if (k.independent)
            independent("wrong");
        else
            mmdb_set_server_independent(0, nullptr);
        EXPECT_EQ(number(mmdb_write_key(0, "k", "v")), k.write);
        EXPECT_EQ(number(mmdb_read_key(0, "k", buf, sizeof buf, &n)), k.read);
        EXPECT_EQ(number(mmdb_remove_key(0, "k")), k.remove);
        // The tier requests have nothing to do without the appliance's connection.
        ss_t probe{};
        // Both requests return no error even when the appliance refuses the connection, unlike the
        // key calls before them. They do try to connect, so they count in the total below.
        EXPECT_EQ(move_sst(&probe), nullptr);
        // With the three key calls and move_sst() this is the fifth call of the round, hence 5 *
        // per_try below.
        EXPECT_EQ(recall_sst(&probe), nullptr);
        // Outside the appliance nothing is contacted; without it each call tries once.
        EXPECT_EQ(calls("zvp_connect"), k.independent ? 5 * per_try : 0);
        EXPECT_EQ(calls("zvp_open_file"), 0);
        // A refused connection must not be left in the thread's state, or a later call would take
        // it for a usable one.
        EXPECT_EQ(get_mif_t_varp()->connection, nullptr);
    }
}

// Follows one key through write, read and removal and checks the appliance's file at each stage.
// The connection pointer is saved after the write and compared at the end, so even the failed read
// must neither drop nor replace it.
TEST_F(MetaKeys, KeysGoToTheApplianceOnTheThreadsOneConnection)
{
    independent();
    ASSERT_EQ(mmdb_write_key(0, "savesetname", "a long value"), nullptr);
    CLIENT *conn = get_mif_t_varp()->connection;
    ASSERT_TRUE(is_zv_connection(conn));
    EXPECT_EQ(testutil::read_file(key_file("savesetname")), "a long value");
    // Shorter than the stored value on purpose. The 12 characters of "a long value" are cut to the
    // 7 of "a long " plus the terminating null, and n reports the 7 characters delivered, not the
    // stored length.
    char buf[8];
    uint32_t n = 0;
    errinfo *e = mmdb_read_key(0, "savesetname", buf, sizeof buf, &n);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_STREQ(buf, "a long ");
    EXPECT_EQ(n, 7u);
    ASSERT_EQ(mmdb_remove_key(0, "savesetname"), nullptr);
    EXPECT_NE(access(key_file("savesetname").c_str(), F_OK), 0);
    // Reading a removed key is an error, not an empty value.
    e = mmdb_read_key(0, "savesetname", buf, sizeof buf, &n);
    ASSERT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(get_mif_t_varp()->connection, conn);
}

// ---- against the stand-in ---------------------------------------------------------

qjui_t sid(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}
// The same for volume ids. record() and the volume form of put() both use it, so a fragment on
// volume 10 refers to the volume stored with put(10, ...).
qjui_t vid(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 5, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Builds a heap record that the caller owns and frees with ss_rec_free(), or hands to put(). Host
// and name are the same in all records, so tests tell them apart by n, time and attributes. Each
// entry of vols becomes one clone with one fragment, numbered from 1 in order: {10, 11} gives
// clone 1 on volume 10 and clone 2 on volume 11.
ss_t *record(uint32_t n, int64_t time, const std::vector<std::pair<const char *, const char *>> &al,
             const std::vector<uint32_t> &vols = {})
{
    auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    ss->ss_ssid = sid(n);
    ss->ss_time = time;
    ss->ss_flags = 0x4;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup("/vol0");
    for (auto &[k, v] : al)
        attrlist_set(&ss->ss_al, k, v);
    int64_t clone = 1;
    for (uint32_t v : vols) {
        ssclone_t c{};
        c.ssc_cloneid = clone++;
        c.ssc_flag = 0x4;
        ssfrag_t f{};
        f.sf_volid = vid(v);
        // The fragment goes into the clone before the clone goes into the record, so that the
        // record receives a clone which already names its volume.
        add_frag(&c, &f, 1);
        add_clone(ss, &c);
    }
    return ss;
}

// Gives back the n that sid() or vid() was called with, so results can be compared as plain
// numbers.
uint32_t private_of(const qjui_t &id)
{
    return qjui_get_private(&id);
}

// Global because the cover hook is a plain function pointer and cannot carry state of its own. A
// test clears it before the call it wants to observe.
std::vector<std::string> Cover_calls;
// Logs its arguments and returns a new record with id 8 at the time asked. The id is what shows
// that a result came from the hook and not from the daemon's database.
ss_t *fake_cover(const char *server, const char *client, int64_t time, int flag)
{
    Cover_calls.push_back(std::string(server) + " " + client + " " + std::to_string(time) + " " +
                          std::to_string(flag));
    return record(8, time, {{"*coverset", "Yes"}});
}

// Each test gets its own daemon, reached as localhost through the ordinary client calls. Tests
// fill its database with put(), change its behaviour by writing its configuration file while it
// runs, and read its log to see which requests arrived.
class MmdbKeysStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        // Clears what an earlier test left in this thread, such as a connection to a daemon that
        // has gone, before the server is named.
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        // Removes a hook that a test may have installed, so that the next test starts without a
        // cover function.
        mmdb_set_fetchcvr_given_cvrtime(nullptr);
        mif_t_reset();
        mmdb_control(0);
    }
    // Stores the record through the client's own update call and then frees it. The pointer is
    // dead afterwards, so tests that still need the record build a second one with the same
    // arguments.
    void put(ss_t *ss)
    {
        ASSERT_EQ(update_ss(ss), nullptr) << text_of(mmdb_get_error());
        ss_rec_free(ss);
    }
    // Stores volume "V<n>" in the given pool. The vol_t itself is on the stack, so just its
    // strings and attribute list are freed after the update.
    void put(uint32_t n, const char *pool,
             std::vector<std::pair<const char *, const char *>> al = {})
    {
        vol_t v{};
        v.v_volid = vid(n);
        v.v_name = strdup(("V" + std::to_string(n)).c_str());
        v.v_pool = strdup(pool);
        for (auto &[k, x] : al)
            attrlist_set(&v.v_al, k, x);
        ASSERT_EQ(update_volume(&v), nullptr) << text_of(mmdb_get_error());
        std::free(v.v_name);
        std::free(v.v_pool);
        attrlist_free(v.v_al);
    }
    // The daemon's log as the tests see it has one procedure number per line: "76\n" means a
    // single request. Since whole contents are compared, call clear_log() right before the calls
    // to be observed.
    std::string log() { return server_.proc.read_file(QVRSIMD_MMDBD_LOG); }
    void clear_log() { ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, "")); }

    resdbt::StandIn server_;
};

// Keeps the order of the list, so a comparison with the result also checks the order.
std::vector<uint32_t> ids(const ss_lst *l)
{
    std::vector<uint32_t> out;
    for (; l; l = l->next)
        out.push_back(private_of(l->ss->ss_ssid));
    return out;
}

// Three kinds of record are stored: set m1 with parent 1 and children 2 and 3, set m2 with a
// parent alone, and record 5 outside any set. "*MS_CHILD" is "0" on a parent and "1" on a child.
TEST_F(MmdbKeysStandIn, NdmpMultistreamParentAndChildren)
{
    put(record(1, 100,
               {{"*multistream_id", "m1"}, {"*MS_CHILD", "0"}, {"MULTI_STREAM_HINT", "3"}}));
    put(record(2, 101, {{"*multistream_id", "m1"}, {"*MS_CHILD", "1"}}));
    put(record(3, 102, {{"*multistream_id", "m1"}, {"*MS_CHILD", "1"}}));
    put(record(4, 103, {{"*multistream_id", "m2"}, {"*MS_CHILD", "0"}}));
    put(record(5, 104, {}));

    ss_t *parent =
        record(1, 100, {{"*multistream_id", "m1"}, {"*MS_CHILD", "0"}, {"MULTI_STREAM_HINT", "3"}});
    // Starts at a value that is neither answer, so the check for 1 proves that the call wrote it.
    int multi = -1;
    ss_lst *children = nullptr;
    errinfo *e = get_ndmp_ms_children_ss_set(parent, &multi, &children);
    ASSERT_EQ(e, nullptr) << text_of(e);
    // The parent shares the id m1 with its children but is left out of the result.
    EXPECT_EQ(ids(children), (std::vector<uint32_t>{3, 2}));  // the set's order, newest first
    EXPECT_EQ(multi, 1);
    ss_lst_free_all(children);

    // A parent found from a child is a new record; the parent is itself.
    ss_t *child = record(2, 101, {{"*multistream_id", "m1"}, {"*MS_CHILD", "1"}});
    // The result has to be looked up by the set id m1, as the child itself does not name its
    // parent. It is a separate record with its own free below.
    ss_t *p = get_ndmp_ms_parent_saveset(child, &multi);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(private_of(p->ss_ssid), 1u);
    EXPECT_EQ(multi, 1);
    ss_rec_free(p);
    // Here the argument itself comes back, not a copy, so the result must not be freed in addition
    // to parent. A caller has to compare the pointers before freeing.
    EXPECT_EQ(get_ndmp_ms_parent_saveset(parent, &multi), parent);
    ss_t *plain = record(5, 104, {});
    EXPECT_EQ(get_ndmp_ms_parent_saveset(plain, &multi), nullptr);
    EXPECT_EQ(multi, 0);

    // A lone parent with one stream has no children and is not multi.
    ss_t *lone = record(4, 103, {{"*multistream_id", "m2"}, {"*MS_CHILD", "0"}});
    ASSERT_EQ(get_ndmp_ms_children_ss_set(lone, &multi, &children), nullptr);
    EXPECT_EQ(children, nullptr);
    EXPECT_EQ(multi, 0);

    // A parent whose set the database does not hold at all.
    ss_t *unstored = record(9, 109, {{"*multistream_id", "m9"}, {"*MS_CHILD", "0"}});
    // Each row reaches one refusal: a null record, a record that is not a parent (a child, and one
    // with no stream attributes at all), and a parent whose set is not stored. All of them share
    // the code 85002.
    struct Bad {
        const ss_t *ss;
        int number;
    } bad[] = {{nullptr, 204831}, {child, 204832}, {plain, 204832}, {unstored, 204834}};
    for (const Bad &b : bad) {
        e = get_ndmp_ms_children_ss_set(b.ss, &multi, &children);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, b.number);
        EXPECT_EQ(e->code, 85002);
        err_free(e);
    }
    // A set the daemon cannot give: 204834 naming the id, host and name.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "error 54 82002 5\n"));
    e = get_ndmp_ms_children_ss_set(parent, &multi, &children);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 204834);
    EXPECT_NE(std::string(e->text).find("'m1' for mars:/vol0"), std::string::npos) << e->text;
    // The id is formatted here the way the message prints it, so that the text can be searched for
    // it.
    char parent_id[QJUI_STRING_SIZE];
    qjui_to_string(&parent->ss_ssid, parent_id, 0);
    EXPECT_NE(std::string(e->text).find(std::string("saveset '") + parent_id + "'"),
              std::string::npos)
        << e->text;
    err_free(e);
    for (ss_t *s : {parent, child, plain, lone, unstored})
        ss_rec_free(s);
}

// The save set found is returned when its time is the time asked. When the daemon answers with
// another time, the cover hook is asked instead, and without a hook that is an error.
TEST_F(MmdbKeysStandIn, SaveSetOrCoverOfASaveTime)
{
    put(record(7, 500, {}));
    ss_t *ss = nullptr;
    // Each row has one bad argument and the others good, so each number belongs to one check: an
    // empty client, a null server, a null result pointer.
    struct Bad {
        const char *client, *server;
        ss_t **out;
        int number;
    } bad[] = {{"", "s", &ss, 82991}, {"mars", nullptr, &ss, 82992}, {"mars", "s", nullptr, 82993}};
    for (const Bad &b : bad) {
        errinfo *e = get_ss_or_cover_bytime(b.client, b.server, 501, b.out, 1, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, b.number);
        EXPECT_EQ(e->code, 2);
        err_free(e);
        EXPECT_EQ(ss, nullptr);
    }
    // No save set at that time: the fetch's own error, nothing returned.
    errinfo *e = get_ss_or_cover_bytime("mars", "s", 501, &ss, 1, 0);
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(ss, nullptr);
    e = get_ss_or_cover_bytime("mars", "s", 500, &ss, 1, 0);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(private_of(ss->ss_ssid), 7u);
    ss_rec_free(ss);

    // The daemon answers another save time: the cover save set of the time asked.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "timealias 600 500\n"));
    e = get_ss_or_cover_bytime("mars", "s", 600, &ss, 1, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 38672);
    EXPECT_EQ(e->code, 2);
    err_free(e);
    EXPECT_EQ(ss, nullptr);
    mmdb_set_fetchcvr_given_cvrtime(fake_cover);
    Cover_calls.clear();
    e = get_ss_or_cover_bytime("mars", "s", 600, &ss, 1, 0);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(private_of(ss->ss_ssid), 8u);
    // The hook was called once and received the server first and the client second, the reverse of
    // the order in get_ss_or_cover_bytime().
    EXPECT_EQ(Cover_calls, (std::vector<std::string>{"s mars 600 1"}));
    ss_rec_free(ss);
}

// The client is asked for by an alias, so the save set of mars is found only if the call resolves
// names through the server's client resources.
TEST_F(MmdbKeysStandIn, PoolCloneIdOfASaveSetAndItsClientNameDatabase)
{
    // Only the server's client database knows this alias of mars.
    server_.put(
        reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "mars"},
                                                             {"aliases", "mars"},
                                                             {"aliases", "mars-pool-alias"}})));
    put(10, "Default");
    put(11, "Offsite");
    put(record(20, 900, {}, {10, 11}));
    put(record(21, 950, {}));  // no clone, so no volume
    // A value no clone has. Finding it unchanged after a failure shows that the result was not
    // written, which is different from a written 0.
    const int64_t sentinel = 77;
    // In number, 0 means success and -1 means an error of any number. Save set 20 has clone 1 on
    // volume 10 in Default and clone 2 on volume 11 in Offsite, so "Offsite" at 900 gives 2. An
    // empty pool succeeds with 0, while the unknown pool "Tape" writes 0 and also returns an
    // error.
    struct Case {
        const char *pool;
        int64_t time;
        int64_t clone;
        int number;
    } cases[] = {
        {"Offsite", 900, 2, 0},
        {"Default", 900, 1, 0},
        {"", 900, 0, 0},
        {"Offsite", -1, sentinel, 83051},
        {"Offsite", 901, sentinel, -1},  // the fetch's own error
        {"Tape", 900, 0, -1},            // no clone in that pool
        {"Offsite", 950, sentinel, 83067},
    };
    for (const Case &c : cases) {
        int64_t clone = sentinel;
        errinfo *e = get_pool_cloneid("mars-pool-alias", "localhost", c.time, c.pool, nullptr,
                                      nullptr, &clone);
        if (c.number < 0)
            EXPECT_NE(e, nullptr) << c.pool << " " << c.time;
        else
            EXPECT_EQ(e ? e->structext.id : 0, c.number)
                << c.pool << " " << c.time << " " << text_of(e);
        err_free(e);
        EXPECT_EQ(clone, c.clone) << c.pool;
        // The server's database is the client-name database only during the call.
        EXPECT_EQ(get_clientname_db(), nullptr) << c.pool;
    }
    // The remaining argument checks, an empty client and a null result pointer, have numbers of
    // their own.
    int64_t clone = 0;
    errinfo *e = get_pool_cloneid("", "localhost", 900, "Offsite", nullptr, nullptr, &clone);
    EXPECT_EQ(e ? e->structext.id : 0, 83050);
    err_free(e);
    e = get_pool_cloneid("mars", "localhost", 900, "Offsite", nullptr, nullptr, nullptr);
    EXPECT_EQ(e ? e->structext.id : 0, 77242);
    err_free(e);
}

// A fixed time, so that "now" can be compared exactly.
time_t clock_4242()
{
    return 4242;
}

// An index backup starts now at level -1, from nothing at level 0, else from
// the newest full index save set before the search time that counts: one
// flagged as not counting is passed over.
TEST_F(MmdbKeysStandIn, IndexBackupStartTime)
{
    qjui_t cid{};
    qjui_create(&cid, 4, 4242);  // a client id
    char client[QJUI_STRING_SIZE];
    qjui_to_string(&cid, client, 2);
    // Index save sets are found by this name, which holds the client's id and not its host name.
    const std::string name = std::string("index:") + client;
    // Stores one index save set whose recorded backup start is 5 seconds before its save time, so
    // the two values that get_index_stime() gives back cannot be confused.
    auto index_ss = [&](uint32_t n, int64_t time, uint32_t flags) {
        // The temporary string lives until the end of this statement, so its pointer is good only
        // while record() runs.
        ss_t *ss = record(n, time, {{"*backup start time", std::to_string(time - 5).c_str()}});
        // record() put its own allocated name here, which has to be freed before it is replaced.
        std::free(ss->ss_name);
        ss->ss_name = strdup(name.c_str());
        ss->ss_flags = flags;
        put(ss);
    };
    index_ss(41, 800, 0x4);
    index_ss(42, 900, 0x4 | 0x400);
    index_ss(43, 1100, 0x4);
    int64_t start = -1;
    // Of the three, 43 at 1100 lies after the search time 1000 and 42 at 900 has the extra flag,
    // so 41 is chosen: its save time 800 is returned and its start, 800 - 5 = 795, is stored.
    EXPECT_EQ(get_index_stime("mars", client, 1, 1000, &start), 800);
    EXPECT_EQ(start, 795);
    testutil::set_clock(clock_4242);
    EXPECT_EQ(get_index_stime("mars", client, -1, 1000, &start), 4242);
    testutil::set_clock(nullptr);
    // start still held 795 from the call before, so 0 shows that level -1 resets it.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(get_index_stime("mars", client, 0, 1000, &start), 0);
}

// A client's id map is asked of the daemon once and then comes from the
// thread's cache; no connection is the failure; a cover record by its id;
// the receiving thread takes the other's server.
TEST_F(MmdbKeysStandIn, ClientIdMapsCoverRecordsAndTheServer)
{
    // The cache belongs to the thread and may hold entries from an earlier test; the count of
    // requests below needs it empty.
    mmdb_client_id_cache_clear();
    qjui_t cid{};
    qjui_create(&cid, 4, 77);
    client_id_map m{};
    m.client_name = const_cast<char *>("venus");
    m.client_id = cid;
    client_id_map *out = nullptr;
    errinfo *e = mmdb_set_client_id_map(&m, 0, &out);
    ASSERT_EQ(e, nullptr) << text_of(e);
    // The XDR routine frees what the map points to, and the structure itself is freed separately
    // on the next line. Both steps are needed for each map returned.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), out);
    std::free(out);
    client_id_map q{};
    q.client_name = const_cast<char *>("venus");
    clear_log();
    // The first round fills the cache and the second is served from it, yet each returns a map
    // that the caller must free.
    for (int i = 0; i < 2; ++i) {
        e = mmdb_client_id_map_lookup(&q, &out);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(qjui_cmp(&out->client_id, &cid), 0);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), out);
        std::free(out);
    }
    // Two lookups but one request.
    EXPECT_EQ(log(), "76\n");
    // Needed for the last part of the test: with venus still cached, the lookup against the
    // unavailable daemon would succeed without contacting it.
    mmdb_client_id_cache_clear();

    put(record(12, 1200, {}));
    const qjui_t id = sid(12);
    ss_t *cover = fetchcvr_id(&id, 1);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->ss_time, 1200);
    ss_rec_free(cover);
    EXPECT_EQ(fetchcvr_id(nullptr, 1), nullptr);

    // With a null source, or one whose server is not set, there is nothing to take over and the
    // answer is 0. Once the server is set the answer is 1 and the thread's own state names that
    // server.
    mif_t other{};
    EXPECT_EQ(set_mif_t_varp_for_recv_mmd(nullptr), 0);
    EXPECT_EQ(set_mif_t_varp_for_recv_mmd(&other), 0);
    other.server = const_cast<char *>("elsewhere");
    EXPECT_EQ(set_mif_t_varp_for_recv_mmd(&other), 1);
    EXPECT_STREQ(get_mif_t_varp()->server, "elsewhere");

    // The tries end at the receive deadline, their pauses on the test's clock.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "unavail 0\n"));
    // Drops the open connection, so the lookup below starts from a fresh state that has to be
    // given its server again.
    mif_t_reset();
    mmdb_server("localhost");
    mmdb_control(0);
    {
        // Scoped to this one call: pauses between tries advance the test's clock instead of making
        // the test wait.
        testutil::SleepMovesClock clock;
        e = mmdb_client_id_map_lookup(&q, &out);
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(out, nullptr);
    err_free(e);
}

// A volume must match all the attributes of the query, not just one. Volumes 30 and 31 are both in
// the vault, but adding tier "cold" leaves 30, and a query that nothing matches gives an empty
// list without an error.
TEST_F(MmdbKeysStandIn, VolumesByAttributes)
{
    put(30, "Default", {{"location", "vault"}, {"tier", "cold"}});
    put(31, "Default", {{"location", "vault"}});
    put(32, "Default", {{"location", "shelf"}, {"tier", "cold"}});
    struct Case {
        std::vector<std::pair<const char *, const char *>> query;
        std::vector<uint32_t> want;
    } cases[] = {
        {{{"location", "vault"}}, {30, 31}},
        {{{"location", "vault"}, {"tier", "cold"}}, {30}},
        {{{"tier", "warm"}}, {}},
    };
    for (const Case &c : cases) {
        attr *q = nullptr;
        for (auto &[k, v] : c.query)
            attrlist_set(&q, k, v);
        vol_lst *vols = nullptr;
        clear_log();
        errinfo *e = mmdb_get_volumes_by_attrs(q, 1, &vols);
        attrlist_free(q);
        ASSERT_EQ(e, nullptr) << text_of(e);
        std::vector<uint32_t> got;
        for (vol_lst *l = vols; l; l = l->next)
            got.push_back(private_of(l->vol->v_volid));
        // Sorted because the order of the volumes is not part of what is checked.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
        vol_lst_free_all(vols);
        // Each query costs one request; the matching is not done by fetching volumes one after
        // another.
        EXPECT_EQ(log(), "81\n");
    }
    // Makes the daemon refuse the procedure logged above, so the same query now returns an error
    // and leaves the list null.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "unavail 81\n"));
    vol_lst *vols = nullptr;
    attr *q = nullptr;
    attrlist_set(&q, "location", "vault");
    errinfo *e = mmdb_get_volumes_by_attrs(q, 1, &vols);
    attrlist_free(q);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vols, nullptr);
}

// ---- appliance reads on the appliance index ---------------------------------------

TEST_F(MetaKeys, ApplianceReadsAndTierRequestsUseTheApplianceConnection)
{
    // Save sets at T+1 and T+600 in subspace tenant2, through the index's own save session.
    const int64_t T = 1700000000;
    // Each save set needs its own connection and session, because the subspace, name and save time
    // are given as connection attributes. The session is then started, given one record and ended.
    for (int64_t t : {T + 1, T + 600}) {
        attr *a = site();
        attrlist_set(&a, "index subspace", "tenant2");
        attrlist_set(&a, "auth ssname long", "/vol0");
        attrlist_set(&a, "auth sstime 64-bit", std::to_string(t).c_str());
        CLIENT *c = nullptr;
        errinfo *e = zv_pconn(a, &c);
        attrlist_free(a);
        ASSERT_EQ(e, nullptr) << text_of(e);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_zv(c, "mars", 1, 1, 0, &h), nullptr);
        // The record is all zeros, so the times that the fetches below find come from the
        // session's attributes and not from this structure.
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        e = index_sst_store(h, ss);
        zv_free_ss(ss);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ASSERT_EQ(index_end_zv(h, 1), nullptr);
    }

    // Outside the appliance the tier requests do nothing.
    std::remove((dir_ + "/zv/calls.log").c_str());
    ss_t probe{};
    EXPECT_EQ(move_sst(&probe), nullptr);
    EXPECT_EQ(recall_sst(&probe), nullptr);
    // The prefix "zvp_" covers all the logged library calls of that family, so this means no
    // contact whatever.
    EXPECT_EQ(calls("zvp_"), 0);

    attr *al = site();
    attrlist_set(&al, "index subspace", "tenant2");
    independent();
    ASSERT_EQ(mmdb_pconn(al), nullptr);  // connects
    CLIENT *conn = get_mif_t_varp()->connection;
    ASSERT_TRUE(is_zv_connection(conn));
    // The same connection is reused and its selected subspace changes. Whatever reads next uses
    // the subspace selected last.
    attrlist_set(&al, "index subspace", "other");
    ASSERT_EQ(mmdb_pconn(al), nullptr);  // connected: selects the subspace
    EXPECT_STREQ(attrlist_getvalue(zv_client_index(conn)->attrs, "index subspace"), "other");
    // Back to the subspace that holds the two save sets, or the reads below would look in "other".
    attrlist_set(&al, "index subspace", "tenant2");
    ASSERT_EQ(mmdb_pconn(al), nullptr);
    attrlist_free(al);
    EXPECT_EQ(get_mif_t_varp()->connection, conn);

    // Sorted, so the fetches are checked for which save sets they return and not for their order.
    auto times_of = [](const ss_lst *l) {
        std::vector<int64_t> out;
        for (; l; l = l->next)
            out.push_back(l->ss->ss_time);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<int64_t> both{T + 1, T + 600};
    // 600 ids go in one appliance request, not in slices of 500.
    std::vector<qjui_t> ids(600);
    for (uint32_t i = 0; i < 600; ++i)
        qjui_create64(&ids[i], QJUI_TYPE_64BIT, static_cast<uint64_t>(T) + i + 1);
    ss_lst *l = fetchss_ids(600, ids.data(), 1);
    EXPECT_EQ(times_of(l), both);
    ss_lst_free_all(l);
    const int64_t times[] = {T + 1, T + 600};
    l = fetchss_times("mars", 2, times, 1);
    EXPECT_EQ(times_of(l), both);
    ss_lst_free_all(l);
    mmdb_range range{T, T + 1000, 0};
    // Set to a value other than the expected 0, so the check shows that the call wrote it.
    int32_t cont = -1;
    l = fetchss_range("mars", "/vol0", nullptr, &range, 0, nullptr, nullptr, 1, &cont);
    EXPECT_EQ(times_of(l), both);
    EXPECT_EQ(cont, 0);
    ss_lst_free_all(l);
    // The old form hands the appliance's record over as it is.
    ssr_rslt *r = old_fetchss_range("mars", "/vol0", nullptr, &range, 0, nullptr, nullptr, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, MMDB_OK);
    EXPECT_EQ(times_of(r->list), both);
    ASSERT_NE(r->list, nullptr);
    // The tier requests of a fetched record go to its data file on the appliance:
    // marked, it is in the cloud tier, and the recall brings it back.
    const std::string data = "/unit1/idx/mars/1/2.0/data_ss/tenant2/_ts10k_170000/" +
                             std::to_string(r->list->ss->ss_time) + ".ss";
    std::remove((dir_ + "/zv/calls.log").c_str());
    EXPECT_EQ(move_sst(r->list->ss), nullptr);
    // The space after the path makes the match end at ".ss", so a longer path that starts the same
    // way is not counted.
    EXPECT_EQ(calls("zvp_mark_for_tier_movement", data + " "), 1);
    EXPECT_EQ(calls("zvp_move_to_tier_start"), 0);
    EXPECT_EQ(recall_sst(r->list->ss), nullptr);
    // The recall asks where the file is stored before it counts as done; how often it asks is left
    // open, but the move itself must be started once.
    EXPECT_GE(calls("zvp_get_file_storage_tier_location", data), 1);
    EXPECT_EQ(calls("zvp_move_to_tier_start", data + " "), 1);
    // Frees the list inside the result too, so the tier requests, which use a record from that
    // list, have to come before this.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), r);
    std::free(r);
    EXPECT_EQ(get_mif_t_varp()->connection, conn);
}

// ---- the session seam without doubles --------------------------------------------

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(SessionSeamDefaults, DevicelessSessionCheckedOverTheThreadsMonitoringConnection)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    // Ports remembered from a daemon of an earlier test would send the calls to the wrong place.
    pmap_cache_clear();
    ASSERT_TRUE(server.proc.route(390109, 2));
    // Runs in a thread of its own because the settings made here are kept per thread and would
    // otherwise stay with later tests. It is joined at once, since the lambda uses the local
    // server by reference.
    std::thread([&] {
        qvrrm_control(1);
        qvr_t *t = get_qvr_t_varp();
        t->rm_server = strdup("localhost");
        set_deviceless_backup(1);
        const qjui_t id = sid(9);
        // Taken before the first check, so the comparison at the end also covers any connection
        // which the successful check opened.
        const size_t fds = open_descriptors();
        EXPECT_EQ(is_valid_deviceless_backup_session(5, 0, &id), 1);
        EXPECT_NE(server.proc.read_file("rm.log").find("proc=63"), std::string::npos);
        int answer = 7;
        // With a null first argument the call reports failure and leaves answer alone, so callers
        // must look at the return value before using answer.
        EXPECT_FALSE(session_rm_validate_deviceless(nullptr, 5, 0, qvrrm_get_handle(), &answer));
        EXPECT_EQ(answer, 7);
        // Without an answer each of the tries binds afresh and the session is
        // not valid; no try leaves its connection open.
        ASSERT_TRUE(server.proc.write_file("rm.conf", "unavail 63\n"));
        EXPECT_EQ(is_valid_deviceless_backup_session(5, 0, &id), 0);
        EXPECT_EQ(open_descriptors(), fds);
        set_deviceless_backup(0);
        qvrrm_drop_handle(t);
        qvrrm_control(0);
    }).join();
}

// ---- the localised time text --------------------------------------------------------

// The message layer reads its catalogue directory once a process, so the tree lives as long as
// the process and a second run of the test finds the same catalogue.
const std::string &catalogue_root()
{
    // Never destroyed: the exit handler below still reads it.
    static const std::string *root = new std::string([] {
        std::string r = testutil::make_temp_dir("prntime.");
        if (r.empty())
            return r;
        const std::string cat = r + "/opt/qvr";
        mkdir((r + "/opt").c_str(), 0755);
        mkdir(cat.c_str(), 0755);
        mkdir((cat + "/de").c_str(), 0755);
        // The message source has to exist before gencat runs on it. Message 4155 of set 1 is the
        // text the test expects back.
        write_text(cat + "/de/corvne.msg", "$set 1\n4155 unbestimmt\n");
        write_text(cat + "/configcat", "dir:de de_DE\nmod:corvane de\n");
        // The paths are quoted for the shell, and the fixed locale keeps the result independent of
        // the user's settings.
        const std::string cmd = "LC_ALL=C.UTF-8 gencat '" + cat + "/de/corvne.cat' '" + cat +
                                "/de/corvne.msg'";
        if (std::system(cmd.c_str()) != 0)
            return std::string();
        // Registered after all the steps have succeeded. The handler calls this function again,
        // which is fine at exit because the static is initialised by then.
        std::atexit([] { testutil::remove_tree(catalogue_root()); });
        return r;
    }());
    return *root;
}

// Zero and negative times both count as no time. The text comes from the German catalogue while
// that is enabled and is the built-in "undef" once catalogues are disabled.
TEST(PrntimeUndef, TheCataloguesTextForNoTime)
{
    const std::string &root = catalogue_root();
    ASSERT_FALSE(root.empty());
    const char *old = std::getenv("LC_ALL");
    // Copied because setenv() may invalidate the pointer from getenv(). After that, old serves
    // just to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    const std::string saved_root = qj_sysroot();
    // The root and the locale must both be in place before init_locales(), which picks up the
    // catalogue directory from them.
    qj_set_sysroot(root);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    init_locales("qvr", "");
    char buf[64], big[600];
    EXPECT_STREQ(prntime(buf, sizeof buf, 0), "unbestimmt");
    EXPECT_STREQ(prntime(big, sizeof big, -5), "unbestimmt");
    catalog_disable_all();
    EXPECT_STREQ(prntime(buf, sizeof buf, 0), "undef");
    // Undoes catalog_disable_all(), so that a second run in the same process finds the German
    // catalogue enabled. The list passed in and the list returned are freed separately.
    val *de = nullptr;
    vallist_insert(&de, "de");
    vallist_free(catalog_enable_list(de));
    vallist_free(de);
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    // The root and the environment are put back first, so that the final init_locales() leaves the
    // process with its former settings.
    qj_set_sysroot(saved_root);
    init_locales("qvr", "");
}

}  // namespace

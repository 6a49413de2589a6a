// Sessions that Informix ON-Bar opens: backup levels from the object, the
// appliance checks, owner matching, the size estimate, pools, the server
// entry, the debug level and file, pass phrases, and BSADeleteObject
// against the stand-in media database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "module/app/krix_appid.h"
#include "module/session/module_seams.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/sessions/mmdb/mdb_ops.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_compare.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_options.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/qxbsa_util.h"
#include "xbsa/tests/xbsa_fixture.h"
#include "testutil/test_clock.h"

namespace {

ObjectDescriptor informix_object(const char *path, const char *resource = "")
{
    ObjectDescriptor d = good_descriptor();
    snprintf(d.objectOwner.bsaObjectOwner, 64, "INFORMIX");
    snprintf(d.objectName.objectSpaceName, 1024, "/srv1");
    snprintf(d.objectName.pathName, 1024, "%s", path);
    snprintf(d.resourceType, sizeof d.resourceType, "%s", resource);
    return d;
}

using XbsaInformix = XbsaSession;

TEST_F(XbsaInformix, BackupLevelComesFromThePathTheKindAndTheSetting)
{
    struct row {
        const char *path, *resource, *setting;
        int level;
        bool out_of_range;
    } rows[] = {
        {"/srv1/rootdbs/1", "", nullptr, 1, false},
        {"/srv1/rootdbs/7", "", nullptr, 0, true},
        {"/srv1/rootdbs/x", "", nullptr, 0, false},
        {"", "", nullptr, 0, false},
        {"/srv1/rootdbs/1", "", "QVR_BACKUP_LEVEL=2", 2, false},
        {"/srv1/rootdbs/7", "", "QVR_BACKUP_LEVEL=2", 2, true},
        {"/srv1/log/1", "L", "QVR_BACKUP_LEVEL=2", 0, false},
        {"/srv1/log/1", "l", nullptr, 1, false},  // only an upper-case L is a log
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.resource + " " + (r.setting ? r.setting : ""));
        // Informix maps 10 and above to 9, the only way to the deepest messages.
        std::vector<std::string> extra = {"QVR_DEBUG_LEVEL=12"};
        if (r.setting)
            extra.push_back(r.setting);
        ASSERT_EQ(init(extra, "INFORMIX"), 0) << last_error();
        ObjectDescriptor d = informix_object(r.path, r.resource);
        size_t from = messages().size();
        EXPECT_EQ(_qxbsa_informix_backup_level(session(), &session()->options, &d), 0);
        EXPECT_EQ(session()->options.backup_level, r.level);
        EXPECT_EQ(messages().substr(from).find("parameter backup_level is out of range") !=
                      std::string::npos,
                  r.out_of_range);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}, "INFORMIX"), 0);
    ObjectDescriptor d = good_descriptor();
    session()->options.backup_level = 5;
    EXPECT_EQ(_qxbsa_informix_backup_level(session(), &session()->options, &d),
              QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(session()->options.backup_level, 5);
    EXPECT_NE(messages().find("received parameter bsaObjectOwner with value DB2"),
              std::string::npos);
}

// A session whose call stack has no room left for the next frame gets no
// guessed answer: not an Informix session, and no backup level taken from
// the path when the setting could not be looked up.
TEST_F(XbsaInformix, AFullCallStackGetsNoGuessedAnswer)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}), 0) << last_error();
    qxbsa_session_t *s = session();
    const qxbsa_sequence_t saved = s->stack;
    struct row {
        int room;  // frames left free
        int informix, level_result;
    } rows[] = {
        {2, 0, 0},
        {1, 0, BSA_RC_ABORT_SYSTEM_ERROR},
        {0, 0, BSA_RC_ABORT_SYSTEM_ERROR},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.room);
        s->stack = saved;
        while (s->stack.top > r.room)
            ASSERT_EQ(_qxbsa_push_function(s, &s->stack, QXBSA_ID("_qxbsa_enter")), 0);
        EXPECT_EQ(_qxbsa_is_informix_session(s), r.informix);
        ObjectDescriptor d = informix_object("/srv1/rootdbs/1");
        s->options.backup_level = 5;
        EXPECT_EQ(_qxbsa_informix_backup_level(s, &s->options, &d), r.level_result);
        EXPECT_EQ(s->options.backup_level, r.level_result ? 5 : 1);
    }
    s->stack = saved;
}

// An Informix restore takes the appliance's compressed-restore setting from
// the pass-through settings; any other owner leaves the module's alone.
TEST_F(XbsaInformix, CompressedRestoreFollowsThePassThroughForInformixOnly)
{
    struct row {
        const char *owner, *setting;
        int32_t before, after;
    } rows[] = {
        {"INFORMIX", "TRUE", 0, 1},
        {"INFORMIX", "FALSE", 1, 0},
        {"DB2", "TRUE", 0, 0},
        {"DB2", "FALSE", 1, 1},
    };
    const int32_t kept = module_get_compressed_restore();
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.owner) + " " + r.setting);
        ASSERT_EQ(init({std::string("QVR_APPS_PASS_THROUGH=ZVLINK_COMPRESSED_RESTORE=") +
                        r.setting},
                       r.owner),
                  0)
            << last_error();
        module_set_compressed_restore(r.before);
        EXPECT_EQ(_qxbsa_informix_process_zvlink_parms(session()), 0);
        EXPECT_EQ(module_get_compressed_restore(), r.after);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    module_set_compressed_restore(kept);
}

TEST_F(XbsaInformix, ApplianceSettingsAreCheckedForBackupsOnly)
{
    struct row {
        std::vector<std::string> entries;
        int mode, result;
        const char *message;
    } rows[] = {
        {{"QVR_DEDUP_BACKUP=true", "QVR_DEVICE_INTERFACE=STOVANE"},
         0,
         3,
         "Dedvane backups to a Stovane device are not supported."},
        {{"QVR_DEDUP_BACKUP=TRUE", "QVR_DIRECT_ACCESS=yes"},
         0,
         3,
         "Dedvane backups through direct file access are not supported."},
        {{"QVR_DEVICE_INTERFACE=tape"},
         0,
         3,
         "QVR_DEVICE_INTERFACE is set to an invalid value. Only the QVR_DEVICE_INTERFACE=STOVANE"},
        {{"QVR_DIRECT_ACCESS=maybe"},
         0,
         3,
         "QVR_DIRECT_ACCESS is set to an invalid value (maybe)."},
        {{"QVR_DIRECT_ACCESS=Yes"}, 0, 0, "QVR_DIRECT_ACCESS value Yes is deprecated."},
        {{"QVR_DEVICE_INTERFACE=STOVANE"}, 0, 0, "QVR_DEVICE_INTERFACE=STOVANE"},
        {{"QVR_DEVICE_INTERFACE=tape", "QVR_DIRECT_ACCESS=maybe"},
         1,
         0,
         "RESTORE: Ignore DIRECT_ACCESS and set it set to Default."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.entries.front() + " mode " + std::to_string(r.mode));
        std::vector<std::string> entries = r.entries;
        entries.push_back("QVR_DEBUG_LEVEL=9");
        ASSERT_EQ(init(entries, "INFORMIX"), 0) << last_error();
        size_t from = messages().size();
        EXPECT_EQ(_qxbsa_informix_check_dedup_settings(session(), r.mode), r.result);
        std::string trace = messages().substr(from);
        EXPECT_NE(trace.find(r.message), std::string::npos) << trace;
        if (r.result) {
            EXPECT_NE(last_error().find(r.message), std::string::npos) << last_error();
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaInformix, OwnersInformixAndRootMatchEachOther)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}, "INFORMIX"), 0);
    struct row {
        const char *ref_app, *ref_bsa, *pred_app, *pred_bsa;
        int result;
    } rows[] = {
        {"informix", "INFORMIX", "root", "INFORMIX", BSA_RC_MATCH_EXISTS},
        {"root", "INFORMIX", "informix", "", BSA_RC_MATCH_EXISTS},
        {"informix", "INFORMIX", "", "", BSA_RC_MATCH_EXISTS},
        {"informix", "INFORMIX", "oracle", "INFORMIX", BSA_RC_NO_MATCH},
        {"informix", "INFORMIX", "Informix", "INFORMIX", BSA_RC_NO_MATCH},
        {"informix", "INFORMIX", "informix", "informix", BSA_RC_NO_MATCH},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.pred_app) + "/" + r.pred_bsa);
        ObjectOwner ref{}, pred{};
        snprintf(ref.appObjectOwner, 64, "%s", r.ref_app);
        snprintf(ref.bsaObjectOwner, 64, "%s", r.ref_bsa);
        snprintf(pred.appObjectOwner, 64, "%s", r.pred_app);
        snprintf(pred.bsaObjectOwner, 64, "%s", r.pred_bsa);
        EXPECT_EQ(_qxbsa_informix_compare_objectowner(session(), &ref, &pred), r.result);
    }
    EXPECT_NE(messages().find(
                  "The ObjectOwner.appObjectOwner predicate value of oracle does not match the "
                  "reference value of informix"),
              std::string::npos);
    // Query filtering takes the same rule in Informix sessions only.
    ObjectOwner stored{}, asked{};
    snprintf(stored.appObjectOwner, 64, "informix");
    snprintf(stored.bsaObjectOwner, 64, "INFORMIX");
    snprintf(asked.appObjectOwner, 64, "root");
    EXPECT_EQ(_qxbsa_compare_objectowner(session(), &stored, &asked), BSA_RC_MATCH_EXISTS);
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    ASSERT_EQ(init({}, "DB2"), 0);
    EXPECT_EQ(_qxbsa_compare_objectowner(session(), &stored, &asked), BSA_RC_NO_MATCH);
}

TEST_F(XbsaInformix, EstimateIsTwoKibPerUnitAndSaturates)
{
    ASSERT_EQ(init({}, "INFORMIX"), 0);
    struct row {
        uint32_t left, right, estimate;
    } rows[] = {
        {3, 0, 6144},
        {3, 77, 6144},
        {2097151, 0, 4294965248u},
        {2097152, 0, UINT32_MAX},  // would wrap to 0
        {UINT32_MAX, 0, UINT32_MAX},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.left);
        uint32_t estimate = 1;
        BSA_UInt64 size{r.left, r.right};
        EXPECT_EQ(_qxbsa_informix_estimate(session(), &estimate, &size), 0);
        EXPECT_EQ(estimate, r.estimate);
    }
    BSA_UInt64 size{1, 0};
    EXPECT_EQ(_qxbsa_informix_estimate(session(), nullptr, &size), QXBSA_RC_BAD_PARAMETER);
    uint32_t estimate = 0;
    EXPECT_NE(_qxbsa_informix_estimate(session(), &estimate, nullptr), 0);
}

// The same descriptors reach different pools in an Informix and a DB2
// session: only Informix treats a lower-case "l" as data.
TEST_F(XbsaInformix, PoolFollowsTheExactLogMark)
{
    struct row {
        const char *owner, *resource, *pool;
    } rows[] = {
        {"INFORMIX", "L", "LogPool"}, {"INFORMIX", "l", "DataPool"}, {"INFORMIX", "", "DataPool"},
        {"DB2", "l", "LogPool"},      {"DB2", "", "DataPool"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.owner) + " '" + r.resource + "'");
        ASSERT_EQ(init({"QVR_LOG_VOLUME_POOL=LogPool", "QVR_DATA_VOLUME_POOL=DataPool",
                        "QVR_DATA_VOLUME_POOL_ADDITIONAL=Twin"},
                       r.owner),
                  0)
            << last_error();
        ObjectDescriptor d = informix_object("/srv1/rootdbs/0", r.resource);
        snprintf(d.objectOwner.bsaObjectOwner, 64, "%s", r.owner);
        attr *ss = nullptr;
        EXPECT_EQ(_qxbsa_set_volume_pool(session(), &ss, session()->options.pool_options, &d), 0);
        const char *pool = attrlist_getvalue(ss, "volume pool");
        EXPECT_STREQ(pool ? pool : "(none)", r.pool);
        const char *twin = attrlist_getvalue(ss, "additional volume pools");
        EXPECT_EQ(twin != nullptr, strcmp(r.pool, "DataPool") == 0);
        attrlist_free(ss);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    // A missing argument is refused and named in the session's messages.
    ASSERT_EQ(init({"QVR_DATA_VOLUME_POOL=DataPool"}, "INFORMIX"), 0) << last_error();
    session()->options.debug_level = 9;
    ObjectDescriptor d = informix_object("/srv1/rootdbs/0");
    attr *pool = nullptr;
    EXPECT_EQ(_qxbsa_informix_volume_pool(session(), &pool, session()->options.pool_options,
                                          nullptr),
              QXBSA_RC_BAD_PARAMETER);
    EXPECT_NE(messages().find("received parameter ObjectDescriptor with value NULL"),
              std::string::npos)
        << messages();
    EXPECT_EQ(_qxbsa_informix_volume_pool(session(), nullptr, session()->options.pool_options, &d),
              QXBSA_RC_BAD_PARAMETER);
    EXPECT_NE(messages().find("received parameter pool_p with value NULL"), std::string::npos)
        << messages();
    EXPECT_EQ(pool, nullptr);
}

TEST_F(XbsaInformix, EnvironmentNamesTheServerForInformixOnly)
{
    for (const char *owner : {"INFORMIX", "DB2"}) {
        SCOPED_TRACE(owner);
        ASSERT_EQ(init({"QVR_SERVER=localhost"}, owner), 0) << last_error();
        ObjectOwner o{};
        char **env = nullptr;
        ASSERT_EQ(BSAGetEnvironment(handle_, &o, &env), 0) << last_error();
        std::string server, sm_id = "(none)";
        for (char **e = env; e && *e; ++e) {
            if (strncmp(*e, "QVR_SERVER=", 11) == 0)
                server = *e + 11;
            if (strncmp(*e, "SM_ID=", 6) == 0)
                sm_id = *e + 6;
        }
        EXPECT_FALSE(server.empty());
        EXPECT_EQ(sm_id, strcmp(owner, "INFORMIX") == 0 ? server : "(none)");
        _qxbsa_delete_char_vector(session(), &env);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
}

TEST_F(XbsaInformix, DebugLevelIsMappedBeforeItIsChecked)
{
    struct row {
        const char *owner, *value;
        int level;
    } rows[] = {
        {"INFORMIX", "4", 4},  {"INFORMIX", "6", 5}, {"INFORMIX", "9", 5},
        {"INFORMIX", "12", 9}, {"DB2", "6", 6},      {"DB2", "12", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.owner) + " " + r.value);
        ASSERT_EQ(init({std::string("QVR_DEBUG_LEVEL=") + r.value}, r.owner), 0) << last_error();
        EXPECT_EQ(session()->options.debug_level, r.level);
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    EXPECT_EQ(_qxbsa_informix_change_debug_level(-1), -1);
}

// Without QVR_DEBUG_FILE the session writes to the diagnostic directory
// under one name per process: the prefix, the time, the process id.
TEST_F(XbsaInformix, MessageFileHasOneNamePerProcess)
{
    std::string dest = "QVR_DIAGNOSTIC_DEST=" + dir_;
    std::vector<std::string> env = {"QVR_DFA_SI=TRUE", "QVR_PROCESS_ENVIRON=false",
                                    "QVR_DEBUG_LEVEL=4", dest};
    std::vector<char *> v;
    for (std::string &e : env)
        v.push_back(e.data());
    v.push_back(nullptr);
    ObjectOwner o{};
    snprintf(o.bsaObjectOwner, 64, "INFORMIX");
    SecurityToken token = "";
    ASSERT_EQ(BSAInit(&handle_, &token, &o, v.data()), 0) << last_error();
    char *name = nullptr;
    ASSERT_NE(_qxbsa_informix_create_dbg_file_name("other", 1, 2, &name), nullptr);
    std::string kept = name;
    free(name);
    std::regex form("libkrixifxbsa_[0-9]{4}_[0-9]{2}_[0-9]{2}\\.[0-9]{2}_[0-9]{2}_[0-9]{2}\\." +
                    std::to_string(getpid()) + "\\.log");
    EXPECT_TRUE(std::regex_match(kept, form)) << kept;
    ASSERT_NE(session()->options.message_file_name, nullptr);
    EXPECT_EQ(std::string(session()->options.message_file_name), dir_ + "/" + kept);
    EXPECT_NE(testutil::read_file(dir_ + "/" + kept).find("entering routine BSAInit"),
              std::string::npos);
    EXPECT_EQ(_qxbsa_informix_create_dbg_file_name("x", 1, 1, nullptr), nullptr);
}

TEST_F(XbsaInformix, PassPhrasesSplitAtUnescapedCommas)
{
    struct row {
        const char *text;
        std::vector<std::string> phrases;
    } rows[] = {
        {"one,two", {"one", "two"}},
        {"a\\,b,c", {"a,b", "c"}},
        {"a\\\\,b", {"a\\", "b"}},
        {"a,,b,", {"a", "b"}},
        {"a\\x", {"a\\x"}},
        {"end\\", {"end\\"}},
        {"", {}},
    };
    for (const row &r : rows)
        EXPECT_EQ(qxbsa_split_phrases(r.text), r.phrases) << r.text;
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9"}, "INFORMIX"), 0);
    EXPECT_EQ(_qxbsa_informix_set_aes_phrases(session(), nullptr), QXBSA_RC_BAD_PARAMETER);
    EXPECT_EQ(_qxbsa_informix_set_aes_phrases(session(), "zebra-secret-1,zebra-secret-2"), 0);
    EXPECT_EQ(messages().find("zebra-secret"), std::string::npos);
}

TEST_F(XbsaInformix, ObjectAdjustmentsBeforeASave)
{
    ASSERT_EQ(init({"QVR_DEBUG_LEVEL=9", "QVR_ENCRYPTION=TRUE", "QVR_AES_ENCRYPTION=TRUE",
                    "QVR_GROUP=nightly", "QVR_SAVESET_NAME=kept"},
                   "INFORMIX"),
              0)
        << last_error();
    qxbsa_options_t &o = session()->options;
    ASSERT_NE(o.encryption, nullptr);
    ObjectDescriptor data = informix_object("/srv1/rootdbs/1");
    EXPECT_EQ(_qxbsa_informix_set_options(session(), &data), 0) << last_error();
    EXPECT_EQ(o.encryption, nullptr);
    EXPECT_NE(o.aes_encryption, nullptr);
    EXPECT_EQ(o.backup_level, 1);
    std::string trace = messages();
    EXPECT_NE(trace.find("Ignoring QVR_ENCRYPTION setting"), std::string::npos);
    EXPECT_NE(trace.find("Ignoring the QVR_GROUP = nightly setting."), std::string::npos);
    const char *tag = attrlist_getvalue(o.dedup_attrs, "De-duplication cache tag");
    EXPECT_STREQ(tag ? tag : "", "/srv1/rootdbs/1");

    EXPECT_EQ(_qxbsa_informix_update_ss_name(session(), &data), 0);
    EXPECT_STREQ(o.saveset_name, "kept");
    ObjectDescriptor log = informix_object("/srv1/log/17", "L");
    EXPECT_EQ(_qxbsa_informix_update_ss_name(session(), &log), 0);
    EXPECT_STREQ(o.saveset_name, "INFORMIX:/srv1_log");

    ObjectDescriptor db2 = good_descriptor();
    EXPECT_EQ(_qxbsa_informix_set_options(session(), &db2), BSA_RC_ABORT_SYSTEM_ERROR);
}

// BSADeleteObject inside an Informix session removes the save set of the
// copy id's save time from the media database, through the server's
// operation queue; an unknown time is 26, a failed look-up a failure.
class XbsaInformixDelete : public XbsaSession {
public:
    void SetUp() override
    {
        XbsaSession::SetUp();
        mif_t_reset();
        // The session's own authentication: the stand-in holds the
        // library's built-in key of the application.
        ASSERT_TRUE(server.proc.write_file("appkey." + std::to_string(KRIX_MODULE_APPID),
                                           std::string(reinterpret_cast<const char *>(
                                                           krix_app_key(KRIX_MODULE_APPID)),
                                                       KRIX_MODULE_APPKEY_SIZE)));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        // A deletion is done only once the index holds no entry of its time.
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        testutil::set_sleep([](int) {});  // the remote monitoring and status poll pauses
        qvrrm_control(1);
        mmdb_control(1);
        setQvrVarp("localhost");
    }
    void TearDown() override
    {
        XbsaSession::TearDown();
        qvr_t *t = get_qvr_t_varp();
        qvrrm_drop_handle(t);
        t->rm_has_mdbop = 0;
        setQvrVarp(nullptr);
        mmdb_server(nullptr);
        mmdb_control(0);
        mif_t_reset();
        testutil::set_sleep(nullptr);
    }
    resdbt::StandIn server;
};

TEST_F(XbsaInformixDelete, DeletesTheSaveSetOfTheSaveTime)
{
    const int64_t when = 1700000000;
    qjui_t id{};
    qjui_create(&id, QJUI_TYPE_SAVESET, 4242);
    mmdb_server("localhost");
    ss_t *ss = mmdb_new_ss(&id, when);
    ASSERT_NE(ss, nullptr);
    free(ss->ss_host);
    ss->ss_host = strdup("localhost");
    ASSERT_EQ(update_ss(ss), nullptr);
    ss_rec_free(ss);

    ASSERT_EQ(init({"QVR_SERVER=localhost", "QVR_CLIENT=localhost", "QVR_DEBUG_LEVEL=9"},
                   "INFORMIX"),
              0)
        << last_error();
    ObjectName n{};
    snprintf(n.objectSpaceName, 1024, "/srv1");
    CopyId unknown{static_cast<uint32_t>(when + 5), 0};
    EXPECT_EQ(BSADeleteObject(handle_, BSACopyType_BACKUP, &n, &unknown), BSA_RC_OBJECT_NOT_FOUND);
    EXPECT_NE(messages().find("Savetime: " + std::to_string(when + 5) + " not found"),
              std::string::npos);

    // A failed look-up is no unknown time, even when its error number is the
    // media database's "not found" in another type.
    CopyId known{static_cast<uint32_t>(when), 0};
    ASSERT_TRUE(server.proc.write_file("mmdbd.conf", "error 55 53004 100\n"));
    EXPECT_EQ(BSADeleteObject(handle_, BSACopyType_BACKUP, &n, &known), BSA_RC_ABORT_SYSTEM_ERROR);
    EXPECT_EQ(server.proc.read_file("rm.log").find("type=7"), std::string::npos);
    ASSERT_TRUE(server.proc.write_file("mmdbd.conf", ""));
    EXPECT_EQ(BSADeleteObject(handle_, BSACopyType_BACKUP, &n, &known), 0) << last_error();
    char text[QJUI_STRING_SIZE];
    std::string rm = server.proc.read_file("rm.log");
    EXPECT_NE(rm.find(std::string("type=7 ids=") + qjui_to_string(&id, text, 1)), std::string::npos)
        << rm;
    ss_t *after = fetchss_id(&id, 1);
    EXPECT_EQ(after, nullptr) << "the save set is gone";
    if (after)
        ss_rec_free(after);

    // Outside Informix: no server is asked.
    EXPECT_EQ(BSATerminate(handle_), 0);
    handle_ = 0;
    ASSERT_TRUE(server.proc.write_file("rm.log", ""));
    ASSERT_EQ(init({"QVR_SERVER=localhost", "QVR_CLIENT=localhost"}, "DB2"), 0);
    EXPECT_EQ(BSADeleteObject(handle_, BSACopyType_BACKUP, &n, &known), BSA_RC_BAD_CALL_SEQUENCE);
    EXPECT_EQ(server.proc.read_file("rm.log"), "");
}

}  // namespace

namespace {

// QVR_CLUSTER_DB_PATH names the client by the host that owns the path (the
// local host outside a cluster), in an Informix session only.
TEST_F(XbsaSession, ClusterDatabasePathNamesTheInformixClient)
{
    char local[256] = "";
    qj_getlocalhost(local, sizeof local);
    ASSERT_TRUE(local[0]);
    const struct {
        const char *owner, *want;
    } cases[] = {{"INFORMIX", local}, {"DB2", "c9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_EQ(init({"QVR_CLIENT=c9", "QVR_CLUSTER_DB_PATH=/db/ifx"}, c.owner), 0)
            << last_error();
        EXPECT_STREQ(session()->options.client_name, c.want);
        EXPECT_STREQ(session()->options.index_client_name, c.want);
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    ASSERT_EQ(init({}, "INFORMIX"), 0) << last_error();
    EXPECT_EQ(_qxbsa_informix_chk_clus(session(), nullptr), nullptr);
    EXPECT_NE(last_error().find("a required pointer parameter is NULL"), std::string::npos)
        << last_error();
}

}  // namespace

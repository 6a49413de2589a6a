// The block-based image recovery entry: which recovery a target and a level
// lead to, the refusal of a missing save-set id before any server is asked,
// and, against the stand-in server, an off-line volume, the 'N' answer to
// the overwrite question and an image without its BAT attributes, each
// ending with a fresh session and the recover job's end reported.
#include "mysql/restore/image_recover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "mysql/restore/image_options.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/rmsvc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

// Messages gathered by collect_message. The list is shared by the whole process, so SetUp empties
// it before it installs the callback.
std::vector<std::string> &posted()
{
    static std::vector<std::string> texts;
    return texts;
}

void collect_message(const char *text)
{
    // A null text is kept as an empty string, because building a std::string from a null pointer
    // is undefined.
    posted().push_back(text ? text : "");
}

// Holds an option record for the length of a scope. Strings put into it are heap copies made with
// strdup; a test that lends it a literal as target must take that out again before the destructor
// runs.
struct Options {
    bbb_options *o = bbb_alloc_options();
    ~Options() { bbb_free_options(o); }
};

TEST(ImageRecover, TargetAndLevelChooseTheRecovery)
{
    // A usable target with a level above 0 gives the incremental image, and with level 0 or below
    // the full one. Without a usable target (null, empty or starting with a blank) the level no
    // longer matters and the result is browsable.
    const struct {
        const char *target;
        int32_t level;
        bbb_recover_mode mode;
    } rows[] = {
        {"/mnt/vol", 1, BBB_MODE_INCREMENTAL_IMAGE},
        {"/mnt/vol", 9, BBB_MODE_INCREMENTAL_IMAGE},
        {"/dev/sdb1", 0, BBB_MODE_FULL_IMAGE},
        // A save set without a level (and any negative one) is written as a full.
        {"/dev/sdb1", -2, BBB_MODE_FULL_IMAGE},
        {"/dev/sdb1", -7, BBB_MODE_FULL_IMAGE},
        {nullptr, 0, BBB_MODE_BROWSABLE},
        {nullptr, 3, BBB_MODE_BROWSABLE},
        {"", 3, BBB_MODE_BROWSABLE},
        {" /mnt/vol", 0, BBB_MODE_BROWSABLE},
    };
    for (const auto &r : rows)
        EXPECT_EQ(bbb_choose_recover_mode(r.target, r.level), r.mode)
            << (r.target ? r.target : "(none)") << " level " << r.level;
}

TEST(ImageRecover, MissingSaveSetIdIsRefusedBeforeAnyServer)
{
    // An id that starts with a blank or a tab counts as missing even when digits follow, as " 42"
    // shows.
    for (const char *ssid : {static_cast<const char *>(nullptr), "", "   ", " 42", "\t42"}) {
        Options opts;
        opts.o->ssid = ssid ? strdup(ssid) : nullptr;
        // A server that cannot be reached: any contact would fail otherwise.
        errinfo *e = BBBRecover(0, opts.o, "unreachable.invalid");
        ASSERT_NE(e, nullptr) << (ssid ? ssid : "(none)");
        EXPECT_EQ(e->structext.id, 178947);
        EXPECT_STREQ(e->text, "No save set ID was specified for recovery.\n\n");
        err_free(e);
        // The client handle is still null, so the refusal came before a session was opened.
        EXPECT_EQ(get_qvr_t_varp()->qvr_clnt, nullptr);
    }
    errinfo *e = BBBRecover(0, nullptr, "unreachable.invalid");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 178947);
    err_free(e);
}

// Clears the parts of the id that are not taken from n, so two calls with the same n give the same
// id. store_saveset relies on this: the volume and the fragment that lies on it each call
// disk_vol_id(2) and must agree.
qjui_t disk_vol_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Against the stand-in server: a session to its master daemon, the save set
// and its disk volume in its media database, the client "mars" with an index.
// One server for the suite: the process's port caches keep its ports.
class ImageRecoverRoad : public ::testing::Test {
protected:
    static constexpr time_t kSaveTime = 1700000000;
    // Null outside the private network and after a failed start. SetUp skips the test in the first
    // case and fails it in the second; TearDown checks it before undoing anything.
    static inline resdbt::StandIn *Server = nullptr;
    static inline resdbt::Tree *OwnTree = nullptr;
    // Text form of the id of the stored save set, filled once for the suite and copied into the
    // options of each test.
    static inline std::string Ssid;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        OwnTree = new resdbt::Tree;
        Server = new resdbt::StandIn;
        // ok gathers the result of the whole start. Since each later step is joined with &&, the
        // first failure keeps the remaining routes and files from being tried.
        bool ok = Server->start(111);
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {JOBSPROG, JOBSVERS}})
            ok = ok && Server->proc.route(prog, vers);
        // The directory has to exist before the index file can be written into it.
        ok = ok && mkdir(Server->proc.path(QVRSIMD_INDEXD_DIR).c_str(), 0700) == 0 &&
             Server->proc.write_file(std::string(QVRSIMD_INDEXD_DIR) + "/6d617273.idx", "");
        if (!ok) {
            // A null Server is how the failure reaches SetUp, which then reports it for each test.
            // OwnTree stays and is freed by TearDownTestSuite.
            delete Server;
            Server = nullptr;
            return;
        }
        // The two resources are linked through next and handed over as one list in a single put.
        reslist *l = reslist_new(nullptr, resdbt::attrs_of("QVR system port ranges",
                                                           {{"service ports", "7937-65535"},
                                                            {"connection ports", "1024-65535"}}));
        l->next = reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "agent"},
                                                                  {"administrator", "root@mars"}}));
        Server->put(l);
        mif_t_reset();
        // The media database server must be named before store_saveset sends its updates. The
        // reset after the store drops that setup, and SetUp names the server again for each test.
        mmdb_server("localhost");
        Ssid = store_saveset();
        mif_t_reset();
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation: the server goes before the tree. Both deletes are harmless on
        // null, which is the case when nothing was started.
        delete Server;
        Server = nullptr;
        delete OwnTree;
        OwnTree = nullptr;
    }
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ImageRecoverRoadPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        // Browse state, retrieve mode, message callback and logs belong to the process or to the
        // shared server and outlive a test, so they are put back to a known start here before the
        // options are filled in.
        recover_state_reset();
        set_client_namespace(NS_FS);
        indexbr_get()->ops.mark = indexbr_mark;
        indexbr_get()->retrieve_mode = 0;
        posted().clear();
        msg_callback_set(collect_message);
        // The time in this line is kSaveTime, the same one that the stored save set and the marked
        // image file carry.
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_CONF,
                                            "volume " + std::to_string(kSaveTime) + " 4 vol2\n"));
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_LOG, ""));
        ASSERT_TRUE(Server->proc.write_file("indexd.log", ""));
        mif_t_reset();
        mmdb_server("localhost");
        recover_state *rs = recover_state_get();
        rs->client = strdup("mars");
        rs->server = strdup("localhost");
        rs->namespace_ = 1;
        opts_.o->ssid = strdup(Ssid.c_str());
        opts_.o->saveset_name = strdup("/data");
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp; without a server there is nothing to
        // undo.
        if (!Server)
            return;
        free_rlist();
        qvr_exit();
        session_reset();
        mif_t_reset();
        msg_callback_set(nullptr);
        freeentries(&recover_state_get()->browse_root);
    }
    // Stores the disk volume first, then a save set of level 0 with one clone whose single
    // fragment lies on that volume, and returns the text form of its id. Clone, fragment and names
    // are lent from the stack or from literals, so the record must not be handed to a routine that
    // frees it.
    static std::string store_saveset()
    {
        ss_t ss_{};
        qjui_create(&ss_.ss_ssid, 1, 77);
        vol_t vol{};
        vol.v_volid = disk_vol_id(2);
        vol.v_name = const_cast<char *>("vol2");
        vol.v_family = const_cast<char *>("disk");
        vol.v_ftype = const_cast<char *>("adv_file");
        vol.v_pool = const_cast<char *>("Disk Pool");
        // A null result means success, and err_free is called either way.
        errinfo *e = update_volume(&vol);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        err_free(e);
        ssfrag_t frag{};
        frag.sf_volid = disk_vol_id(2);
        ssclone_t clone{};
        clone.ssc_cloneid = 11;
        clone.ssc_frag.ssc_frag_len = 1;
        clone.ssc_frag.ssc_frag_val = &frag;
        ss_.ss_time = kSaveTime;
        ss_.ss_level = 0;
        ss_.ss_name = const_cast<char *>("/data");
        ss_.ss_host = const_cast<char *>("mars");
        ss_.ss_clones.ss_clones_len = 1;
        ss_.ss_clones.ss_clones_val = &clone;
        attr *al = nullptr;
        // This attribute is what makes the save set count as block-based.
        attrlist_set(&al, "*BlockBasedBackup", "Yes");
        ss_.ss_al = al;
        e = update_ss(&ss_);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        err_free(e);
        attrlist_free(al);
        // The list has been freed and the clone is a local, so the pointers are cleared; after
        // this just the id is read from the record.
        ss_.ss_al = nullptr;
        ss_.ss_clones.ss_clones_val = nullptr;
        char text[QJUI_STRING_SIZE] = "";
        qjui_to_string(&ss_.ss_ssid, text, 0);
        return text;
    }
    // Overwrites browse_root without freeing what was there, so a caller that may already have a
    // tree must run freeentries on it first.
    static browse_entry *root()
    {
        browse_entry *r = indexbr_new_entry();
        r->e_name = strdup("/");
        r->e_type = ET_DIR;
        recover_state_get()->browse_root = r;
        return r;
    }
    // The image file of the save set, marked in the browse tree.
    browse_entry *mark_image(uint64_t size = 4096)
    {
        browse_entry *ep = indexbr_new_entry();
        ep->e_name = strdup("data.vhdx");
        ep->e_type = ET_REGULAR;
        ep->e_savetime = kSaveTime;
        // Calling root() here replaces the whole browse tree, so after mark_image the image is the
        // one file in it.
        dirsortadd(root(), ep);
        ep->e_recid = 1;
        ep->e_recsize = size;
        ep->e_flags |= E_MARKED;
        return ep;
    }
    std::string masterd_log() { return Server->proc.read_file(QVRSIMD_MASTERD_LOG); }
    std::string indexd_log() { return Server->proc.read_file("indexd.log"); }
    static size_t count(const std::string &text, const std::string &word)
    {
        // The search resumes one character after each hit. An empty word would match at every
        // position, so callers pass real text.
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    }
    Options opts_;
};

// The recover job's end reaches the server as an event (a one-way report:
// waited for, up to a deadline).
bool event_reported(resdbt::StandIn &server)
{
    // Up to 200 looks with 50 ms between them, about 10 seconds in total; it returns as soon as
    // the tag shows up in the log.
    for (int i = 0; i < 200; ++i) {
        if (server.proc.read_file(QVRSIMD_RMSVC_LOG).find(" tag=") != std::string::npos)
            return true;
        usleep(50000);
    }
    return false;
}

TEST_F(ImageRecoverRoad, DISABLED_RefusalsAfterTheSessionEndWithAFreshOne)
{
    // How starts adds up: 1 is the first session alone, 3 is first, recover and end. The stop on
    // an earlier failure gives 2, because the recover's own start is left out (rstart is false)
    // while the end processing still runs.
    const struct {
        const char *name;
        bool mark;
        const char *target;
        char answer;
        int number;
        const char *text;
        size_t starts;  // browse session starts: the first, the recover's, the end's
        bool rstart;
        bool job_end;         // the end processing ran and finished the recover job
        bool failed_earlier;  // a file of an earlier recovery failed, stop on error set
    } rows[] = {
        // An empty recover list ends before the volume check (which would blame a
        // volume) and leaves the job to the caller.
        {"nothing marked", false, nullptr, 'E', 67830, "No files to recover\n", 1, false, false,
         false},
        {"the N answer", true, "/dev/krix-none", 'N', 145169,
         "Block based recovery of save-set ID '77' on to target '/dev/krix-none' was aborted", 3,
         true, true, false},
        {"no BAT attributes", true, "/dev/krix-none", 'Y', 104253,
         "Unable to get the parameters to do Image recovery from file type devices\n", 3, true,
         true, false},
        {"stop on an earlier failure", true, "/dev/krix-none", 'Y', 67841,
         "An interrupt was received.\n", 2, false, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The logs are emptied for each row, so the counts below belong to this one recovery.
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_LOG, ""));
        ASSERT_TRUE(Server->proc.write_file("indexd.log", ""));
        ASSERT_TRUE(Server->proc.write_file(QVRSIMD_RMSVC_LOG, ""));
        // The tree of the previous row is freed here, because root() and mark_image() would just
        // overwrite the pointer.
        freeentries(&recover_state_get()->browse_root);
        if (r.mark)
            mark_image();
        else
            root();
        opts_.o->target = const_cast<char *>(r.target);
        opts_.o->answer = r.answer;
        // -1 is what the attribute readers return for a missing attribute, so each row runs as an
        // image without its BAT values.
        opts_.o->bat_offset = opts_.o->bat_length = -1;
        opts_.o->start_volume_offset = opts_.o->backup_volume_length = -1;
        // The failure count is shared state. It is 1 just for the last row, together with a first
        // argument of 1, and goes back to 0 right after the call.
        retrieval_get()->failed_files = r.failed_earlier ? 1 : 0;
        struct sigaction plain {
        }, now{};
        // SIGINT starts from the default action, so a handler found afterwards was installed by
        // BBBRecover. The second sigaction does two things at once: it reads that handler into now
        // and restores the default.
        plain.sa_handler = SIG_DFL;
        sigaction(SIGINT, &plain, nullptr);
        errinfo *e = BBBRecover(r.failed_earlier ? 1 : 0, opts_.o, "localhost");
        sigaction(SIGINT, &plain, &now);
        retrieval_get()->failed_files = 0;
        // A recovery that went on to its stream takes an interrupt as its cancel.
        EXPECT_EQ(now.sa_handler == on_cancel_signal, r.rstart);
        // The literal is taken out before the ASSERT below, which returns from the test when it
        // fails and would otherwise leave it in the options.
        opts_.o->target = nullptr;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->structext.id, r.number);
        EXPECT_STREQ(e->text, r.text);
        err_free(e);
        EXPECT_EQ(count(indexd_log(), "start mars"), r.starts) << indexd_log();
        EXPECT_EQ(count(masterd_log(), "rstart "), r.rstart ? 1u : 0u) << masterd_log();
        // The recover list must be empty after every row, including those that had a file to
        // recover.
        EXPECT_EQ(retrieval_get()->Rhead, nullptr);
        if (r.job_end)
            EXPECT_TRUE(event_reported(*Server));
        else
            EXPECT_EQ(Server->proc.read_file(QVRSIMD_RMSVC_LOG).find(" tag="), std::string::npos);
        qvr_exit();
    }
}

TEST_F(ImageRecoverRoad, DISABLED_NoStreamGrantedIsRetriedThenRefused)
{
    // With grantafter 25 none of the 25 attempts made here gets a stream, so the call uses up its
    // retries and ends in the refusal.
    ASSERT_TRUE(Server->proc.write_file(QVRSIMD_MASTERD_CONF, "volume " +
                                                                  std::to_string(kSaveTime) +
                                                                  " 4 vol2\ngrantafter 25\n"));
    mark_image();
    // Must be in place before the call. It takes over the waits between attempts, 24 times 30
    // seconds or 12 minutes, and adds them up for the check on slept() below.
    testutil::SleepMovesClock clock;
    errinfo *e = BBBRecover(0, opts_.o, "localhost");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 178954);
    EXPECT_STREQ(
        e->text,
        "Unable to start the recovery session with the server for the save set '/data'.\n");
    err_free(e);
    EXPECT_EQ(count(masterd_log(), "rstart "), 25u) << masterd_log();
    // Collects the number of retries left from each posted message; the 11 skips the length of
    // "Will retry " to reach the digits. Other messages are passed over.
    std::vector<int> left;
    for (const std::string &p : posted()) {
        const size_t at = p.find("Will retry ");
        if (at != std::string::npos)
            left.push_back(std::atoi(p.c_str() + at + 11));
    }
    std::vector<int> want;
    // 24 down to 0 makes 25 messages, one for each attempt. The last one announces 0 and is
    // followed by no wait, which is why the clock shows 24 waits and not 25.
    for (int n = 24; n >= 0; --n)
        want.push_back(n);
    EXPECT_EQ(left, want);
    // 30 seconds between attempts; none after the last.
    EXPECT_EQ(clock.slept(), 24 * 30000);
    // First, recover's and end's session: running out of retries still goes through the end
    // processing.
    EXPECT_EQ(count(indexd_log(), "start mars"), 3u);
    EXPECT_TRUE(event_reported(*Server));
}

TEST(ImageRecoverRoadPrivate, All)
{
    // The tests above carry the DISABLED_ prefix, so a plain run passes over them. This one runs
    // them by that pattern inside the private network, where SetUp does not skip.
    qvrsimd_test::expect_private_run_passes("ImageRecoverRoad.DISABLED_*");
}

}  // namespace

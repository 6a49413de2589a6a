// The C interface against the stand-in snapshot service (testbed/qvrsimd).
#include "qvr/lib/snap/pb_api.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_host.h"
#include "qvr/lib/snap/snap_list.h"
#include "qvr/lib/snap/tests/snap_fixture.h"

namespace {

// Adds a session opener to the service fixture. The tests carry the DISABLED_ prefix, so an
// ordinary run passes over them; PbApiPrivate.All runs them by filter in the private network
// namespace, and the base SetUp skips them anywhere else.
class PbApi : public snaptest::Service {
protected:
    // Reports a failed pb_init with EXPECT because ASSERT cannot be used in a function that
    // returns a value. Callers therefore check the handle themselves with ASSERT_NE before using
    // it, and end it with pb_end.
    pb_handle_t open_session()
    {
        attr *env = attrlist_build("client", "db1", nullptr, nullptr);
        pb_handle_t h = nullptr;
        EXPECT_EQ(0, pb_init(&h, 5, nullptr, 0, env));
        attrlist_free(env);
        return h;
    }
};

// Owns an object list and keeps plain pointers to its objects for access by index. The pointers in
// all are good only while this struct lives, so it must outlast every call that uses them. It must
// not be copied, since both copies would free the same list.
struct objs {
    pb_objectlist_t *list = nullptr;
    std::vector<pb_object_t *> all;
    explicit objs(int n)
    {
        // Ids count from 1 while all counts from 0: objs(2) gives id 1, /db/path1, in all[0] and
        // id 2, /db/path2, in all[1].
        for (int i = 1; i <= n; ++i) {
            std::string name = "/db/path" + std::to_string(i);
            pb_object_t o{};
            o.object_id = i;
            o.object_type = 2;
            o.mdk_type = 1;
            o.object_name = name.data();
            o.index_name = name.data();
            o.gen_index = 1;
            objectlist_add(&list, &o);
        }
        // name and o end with each pass of the loop above, so the pointers are taken from the
        // finished list and not from &o.
        for (pb_objectlist_t *p = list; p; p = p->next)
            all.push_back(p->object);
    }
    ~objs() { objectlist_free(list); }
};

TEST_F(PbApi, DISABLED_BackupSessionRunsToDone)
{
    // The rule makes a status take two IN_PROGRESS answers before DONE, which the polling loop
    // below checks for each object.
    ASSERT_TRUE(serve("status 2 done\n"));
    EXPECT_EQ(1, check_qvrsnapd_running("localhost", PBCS_PROG, PBCS_VERS));
    // The program is served, but not in version 9, so the answer is 0. This check also leaves no
    // procedure line in the log: the expected sequence below has a single probe.
    EXPECT_EQ(0, check_qvrsnapd_running("localhost", PBCS_PROG, 9));
    int v[2] = {};
    ASSERT_EQ(0, pb_version(v));
    EXPECT_EQ(6, v[0]);
    EXPECT_EQ(1, v[1]);
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(2);
    pb_parms_t parms{7, const_cast<char *>("appkey"), 0, const_cast<char *>("db1")};
    ASSERT_EQ(0, pb_open(h, PB_OP_BACKUP, o.list, nullptr, parms));
    ASSERT_EQ(0, pb_prepare(h, o.list));
    ASSERT_EQ(0, pb_snapshot(h, o.list));
    for (pb_object_t *obj : o.all) {
        std::vector<pb_status_t> seen;
        pb_status_t st = NOT_STARTED;
        // seen.empty() forces the first poll, as st starts as NOT_STARTED and would end the loop
        // at once. The limit of 10 turns a status that never finishes into a failed comparison and
        // not a hang.
        while (seen.size() < 10 && (seen.empty() || st == IN_PROGRESS)) {
            ASSERT_EQ(0, pb_status(h, PB_TYPE_SNAPSHOT, obj, &st));
            seen.push_back(st);
        }
        EXPECT_EQ((std::vector<pb_status_t>{IN_PROGRESS, IN_PROGRESS, DONE}), seen);
    }
    ASSERT_EQ(0, pb_save(h, o.list, nullptr));
    ASSERT_EQ(0, pb_postpare(h, o.list));
    int64_t savetime = 0;
    ASSERT_EQ(0, pb_inquiry(h, PB_OP_BACKUP, o.all[0], PB_INQ_SAVETIME, &savetime));
    EXPECT_EQ(1700000000, savetime);
    ASSERT_EQ(0, pb_close(h));
    ASSERT_EQ(0, pb_end(h));
    // The procedures in order: the probe, version (0, 1), init with its ping, the session.
    std::string want;
    // After the probe, version and init come open 6, prepare 9 and snapshot 10. Then 16 is the
    // status call: two objects polled three times each give six. Save 11, postpare 14, inquiry 5,
    // close 7 and end 4 follow. A call added to the test above or to the interface changes this
    // list.
    for (int p : {0, 0, 1, 0, 3, 6, 9, 10, 16, 16, 16, 16, 16, 16, 11, 14, 5, 7, 4})
        want += "390408 " + std::to_string(p) + "\n";
    std::string got;
    std::istringstream in(calls());
    // The log also holds lines of other kinds and other programs, so only those that start with
    // this program's number are compared.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("390408 ", 0) == 0)
            got += line + "\n";
    EXPECT_EQ(want, got);
    // The service was already up, so the interface had no reason to run the start command.
    EXPECT_EQ("", started());
}

// Covers errors that the service itself reports, as opposed to failures of the call, and then the
// argument checks that return 1.
TEST_F(PbApi, DISABLED_FailureReplyGivesItsCodeAndText)
{
    ASSERT_TRUE(serve());
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(1);
    // Procedure 9 is prepare: the rule makes it answer with code 11 and this text. The rules are
    // rewritten while the service runs, so they apply to the calls that follow.
    rules("fail 9 11 array controller offline\n");
    EXPECT_EQ(11, pb_prepare(h, o.list));
    // A failure reply leaves its text in the handle, from where it can be read without another
    // call.
    ASSERT_NE(nullptr, h->last_error);
    EXPECT_NE(nullptr, std::strstr(h->last_error, "array controller offline")) << h->last_error;
    rules("errtext the service's last error\n");
    char text[PB_TEXT_SIZE];
    // The text differs from the one kept in last_error, which shows that after a failure reply
    // pb_error asks the service and does not hand out the stored text.
    ASSERT_EQ(0, pb_error(h, text));
    EXPECT_STREQ("the service's last error", text);
    // Argument checks send nothing.
    EXPECT_EQ(1, pb_prepare(h, nullptr));
    EXPECT_EQ(1, pb_open(h, 4, o.list, nullptr, pb_parms_t{}));
    testing::internal::CaptureStderr();
    // PB_INQ_ERROR is about one object, so a null object is refused, and the message on stderr
    // names the command by its number, 3.
    EXPECT_EQ(1, pb_inquiry(h, PB_OP_BACKUP, nullptr, PB_INQ_ERROR, text));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              printed.find("Internal Error: Command [3] cannot pass in a NULL object"))
        << printed;
    // pb_init refuses an address that already holds a handle. A copy is passed so that h still
    // names the open session for the pb_end below, whatever happens to the argument.
    pb_handle_t again = h;
    EXPECT_EQ(1, pb_init(&again, 5, nullptr, 0, nullptr));
    EXPECT_EQ(0, pb_end(h));
}

// Makes prepare fail in four ways below the level of a reply and checks the code, the text that
// pb_error gives, and that the session can still be used afterwards where its connection survives.
TEST_F(PbApi, DISABLED_RpcFailuresMapToCodes)
{
    ASSERT_TRUE(serve());
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(1);
    // Each rule acts on procedure 9, prepare. The drop case must stay last, because it costs the
    // connection and the loop ends there.
    const struct {
        const char *rule;
        int rc;
    } cases[] = {
        {"hold 9\n", PBCS_RC_TIMEOUT},
        {"refuse 9\n", PBCS_RC_NOT_AUTHORIZED},
        {"badstatus 9\n", PBCS_RC_INTERNAL},
        {"drop 9\n", PBCS_RC_INTERNAL},
    };
    for (const auto &c : cases) {
        rules(c.rule);
        {
            // The clock helper notes how many calls of procedure 9 the log already has, so it must
            // exist before pb_prepare sends its own. Its scope ends before the held call is
            // released, so the later calls run on normal time. The other cases fail at once and
            // leave it empty.
            std::optional<HeldCallTimesOut> clock;
            if (c.rc == PBCS_RC_TIMEOUT)
                clock.emplace(*this, 9);
            EXPECT_EQ(c.rc, pb_prepare(h, o.list)) << c.rule;
        }
        // Without this the rule would still be in force for the calls below.
        rules("");
        // The late reply comes before the next call's, which must not take it.
        if (c.rc == PBCS_RC_TIMEOUT)
            release();
        char text[PB_TEXT_SIZE];
        ASSERT_EQ(0, pb_error(h, text));
        // Only the fixed first 25 characters are compared, since the reason after them depends on
        // the failure.
        EXPECT_EQ(0, std::strncmp(text, "RPC Call Failed. Reason: ", 25)) << text;
        if (std::strcmp(c.rule, "drop 9\n") == 0)
            break;  // the connection is gone: nothing more to ask on it
        // Handed out once: the next ask reaches the service.
        ASSERT_EQ(0, pb_error(h, text));
        // The first pb_error gave the text kept on the client side and used it up; "no error" is
        // the service's own answer.
        EXPECT_STREQ("no error", text);
        if (c.rc == PBCS_RC_TIMEOUT) {
            pb_status_t st = 0;
            // The reply to the timed-out prepare is already waiting on the connection. The status
            // call has to pass over it and take the reply to its own request, or it would not read
            // DONE.
            EXPECT_EQ(0, pb_status(h, PB_TYPE_PREPARE, o.all[0], &st));
            EXPECT_EQ(DONE, st);
        }
    }
    // The result is not checked, because after the drop case there is no connection left to end
    // the session on.
    pb_end(h);
}

// Checks how long pb_init keeps trying when nothing answers: the number of start commands and the
// total of the pauses.
TEST_F(PbApi, DISABLED_StoppedServiceGivesInternalErrorAfterTheRetries)
{
    ASSERT_TRUE(serve());
    srv_.stop();
    pb_handle_t h = nullptr;
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_init(&h, 5, nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, h);
    // The start command runs once, not once for each of the 15 attempts.
    EXPECT_EQ("start\n", started());
    // 15 attempts, each failure followed by 5 s, the start by 10 s.
    EXPECT_EQ(paused(), 15 * 5000 + 10000);
    // The connection failure text waits for the caller of pb_version's kind.
    int v[2] = {};
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_version(v));
}

// Checks inquiries whose answers go into memory of the caller, and one whose answer stays with the
// handle.
TEST_F(PbApi, DISABLED_SsunitAnswerIsBoundedByTheCallersRoom)
{
    ASSERT_TRUE(serve("unit 1 2 3\n"));
    pb_handle_t h = open_session();
    ASSERT_NE(nullptr, h);
    objs o(5);
    // The array has five elements but the inquiry is told of three. The last two keep the marker
    // -7 unless the copy runs past the stated length.
    int32_t room[5] = {-7, -7, -7, -7, -7};
    pb_inq_ssunit_t a{};
    // The length works both ways: on entry it is the room in the array, on return the number of
    // ids stored.
    a.ss_unit.ss_unit_len = 3;
    a.ss_unit.ss_unit_val = room;
    ASSERT_EQ(0, pb_inquiry(h, PB_OP_BACKUP, o.all[1], PB_INQ_SSUNIT, &a));
    EXPECT_EQ(3u, a.ss_unit.ss_unit_len);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, -7, -7}), std::vector<int32_t>(room, room + 5));
    rules("extra_ids 4\n");
    int32_t small[3] = {-7, -7, -7};
    int32_t guard = -7;
    pb_inq_ssunit_t b{};
    // With room for 2, the longer answer is refused as a whole. Not even the first two ids are
    // stored, so all three elements must still read -7.
    b.ss_unit.ss_unit_len = 2;
    b.ss_unit.ss_unit_val = small;
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_inquiry(h, PB_OP_BACKUP, o.all[0], PB_INQ_SSUNIT, &b));
    EXPECT_EQ((std::vector<int32_t>{-7, -7, -7}), std::vector<int32_t>(small, small + 3));
    EXPECT_EQ(-7, guard);
    // Proxy answers keep their reserved attributes in the handle.
    rules("proxy 0 not on a snapshot volume\n");
    pb_inq_proxy_t p{};
    ASSERT_EQ(0, pb_inquiry(h, PB_OP_BACKUP, o.all[0], PB_INQ_PROXY, &p));
    EXPECT_EQ(0, p.result);
    EXPECT_STREQ("not on a snapshot volume", p.proxy_text);
    // The caller gets the handle's own pointer, not a list to free. It has to be read before
    // pb_end.
    EXPECT_EQ(h->reserved_attrs, p.reserved_attrs);
    ASSERT_NE(nullptr, pb_attrlist_find(p.reserved_attrs, "RESERVED"));
    char text[PB_TEXT_SIZE];
    // 10 is not an inquiry command the interface knows, so it gets its own code and not the 1 of a
    // bad argument.
    EXPECT_EQ(PBCS_RC_NOT_SUPPORTED, pb_inquiry(h, PB_OP_BACKUP, o.all[0], 10, text));
    pb_end(h);
}

// Covers the two-step size query of pb_discover, the time-out taken from the environment, and who
// owns the list that pb_environment returns.
TEST_F(PbApi, DISABLED_DiscoverEnvironmentAndTimeout)
{
    ASSERT_TRUE(serve("vendors alpha beta gamma\n"));
    sc_impl_t v[3]{};
    // capacity is the room on entry and the number of vendors on return. With 2 for three vendors
    // the call fails, sets it to 3 and leaves the array empty, so a caller can allocate and ask
    // again.
    int capacity = 2;
    EXPECT_EQ(PBCS_RC_ARRAY_TOO_SMALL, pb_discover(nullptr, v, &capacity));
    EXPECT_EQ(3, capacity);
    EXPECT_STREQ("", v[0].impl_name);
    // Zero room with no array is a valid way to ask for the size alone.
    capacity = 0;
    EXPECT_EQ(PBCS_RC_ARRAY_TOO_SMALL, pb_discover(nullptr, nullptr, &capacity));
    EXPECT_EQ(3, capacity);
    capacity = 3;
    ASSERT_EQ(0, pb_discover(nullptr, v, &capacity));
    EXPECT_STREQ("gamma", v[2].impl_name);
    // capacity is still 3 here. Claiming room without giving an array is an argument error, unlike
    // the zero case above.
    EXPECT_EQ(1, pb_discover(nullptr, nullptr, &capacity));
    // QVR_RPC_TIMEOUT in minutes; "abc" keeps what was set.
    attr *env = attrlist_build("QVR_RPC_TIMEOUT", "abc", nullptr, nullptr);
    pb_handle_t h = nullptr;
    ASSERT_EQ(0, pb_init(&h, 5, nullptr, 0, env));
    // The 1800 s are the 30 minutes already set. This case has to come before the one with "2",
    // because pb_init writes the value into settings shared by the process; the fixture puts those
    // back afterwards.
    EXPECT_EQ(1800, pb_get_settings().session_timeout_sec);
    attrlist_free(env);
    attr *got = nullptr;
    ASSERT_EQ(0, pb_environment(h, &got));
    ASSERT_NE(nullptr, got);
    EXPECT_TRUE(attrlist_hasattr(got, "snapshot service", "stand-in"));
    // The list belongs to the handle, so the test does not free it.
    EXPECT_EQ(got, h->env);
    EXPECT_EQ(1, pb_environment(h, &got));  // the address already holds one
    EXPECT_EQ(0, pb_end(h));
    env = attrlist_build("QVR_RPC_TIMEOUT", "2", nullptr, nullptr);
    // pb_init only takes an address that holds null, so the old handle must be cleared first.
    h = nullptr;
    ASSERT_EQ(0, pb_init(&h, 5, nullptr, 0, env));
    // 2 minutes times 60 gives 120 s.
    EXPECT_EQ(120, pb_get_settings().session_timeout_sec);
    attrlist_free(env);
    EXPECT_EQ(0, pb_end(h));
}

// Debian's rpcinfo (which asks the port mapper on 111 first) pings
// procedure 0 of both programs on the port the stand-in's port mapper gives.
TEST_F(PbApi, DISABLED_RpcinfoPingsTheService)
{
    if (access("/usr/sbin/rpcinfo", X_OK) != 0)
        GTEST_SKIP() << "rpcinfo is not installed";
    ASSERT_TRUE(serve());
    for (unsigned long prog : {PBCS_PROG, PBCS_PROG_APPLIANCE}) {
        // The port is asked for each program on its own, as nothing here requires the two to share
        // one.
        const uint16_t port = srv_.getport(static_cast<uint32_t>(prog), PBCS_VERS);
        ASSERT_NE(0, port);
        int status = -1;
        // rpcinfo is given the port directly with -n and pings version 1 over TCP. Its stderr is
        // merged into the output so that a failure shows the reason.
        const std::string out = testutil::run_output("/usr/sbin/rpcinfo -n " +
                                                         std::to_string(port) + " -t 127.0.0.1 " +
                                                         std::to_string(prog) + " 1 2>&1",
                                                     &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_NE(std::string::npos,
                  out.find("program " + std::to_string(prog) + " version 1 ready and waiting"))
            << out;
    }
    // rpcinfo's own report is not enough: the service must have logged a call of procedure 0 for
    // both programs.
    EXPECT_NE(std::string::npos, calls().find("390408 0\n"));
    EXPECT_NE(std::string::npos, calls().find("390410 0\n"));
}

// Last of the suite: the backup server type stays set in this process.
TEST_F(PbApi, DISABLED_ApplianceDaemonIsNeverStarted)
{
    ASSERT_TRUE(serve());
    // serve() routes only the ordinary program, so the appliance one has to be added before it can
    // be reached.
    ASSERT_TRUE(srv_.route(PBCS_PROG_APPLIANCE, PBCS_VERS));
    // The type decides which program the interface calls: from here pb_version goes to 390410 and
    // must leave no version call for 390408.
    qvr_backup_server_type_set(QVR_BACKUP_SERVER_PATHS_ZVXA);
    int v[2] = {};
    EXPECT_EQ(0, pb_version(v));
    EXPECT_NE(std::string::npos, calls().find("390410 1\n"));
    EXPECT_EQ(std::string::npos, calls().find("390408 1\n"));
    srv_.stop();
    pb_handle_t h = nullptr;
    EXPECT_EQ(PBCS_RC_INTERNAL, pb_init(&h, 5, nullptr, 0, nullptr));
    // With the ordinary type a stopped service is started once, which logs "start". Here the log
    // must stay empty although pb_init fails in the same way.
    EXPECT_EQ("", started());
    // Only EXPECTs stand between the switch and this line, so a failed check still gets here. An
    // ASSERT among them would return first and leave the type changed.
    qvr_backup_server_type_set(QVR_BACKUP_SERVER_PATHS_QVR);
}

// ---------------------------------------------------------------------------
// The stand-in acting on files: SNAPSHOT copies, the SAVE status's DONE
// records the save set, the index entry and the bytes, RESTORE writes them.

// The records of one of the stand-in's state files (32-bit big-endian
// lengths), decoded with proc.
template <typename T>
std::vector<T> records_of(const std::string &text, bool_t (*proc)(XDR *, T *))
{
    std::vector<T> out;
    // Each record is a 4-byte length and that many bytes, so a length of 20 moves the position on
    // by 24. Empty text gives no records, and fewer than 4 bytes left over end the loop.
    for (size_t at = 0; at + 4 <= text.size();) {
        uint32_t n = 0;
        std::memcpy(&n, text.data() + at, 4);
        // Turns the big-endian length into the order of a little-endian host, which the tests
        // assume.
        n = __builtin_bswap32(n);
        std::string bytes = text.substr(at + 4, n);
        at += 4 + n;
        T rec{};
        XDR x{};
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        EXPECT_TRUE(proc(&x, &rec));
        // This copies the struct but not the memory the decoder allocated for its strings. The
        // returned elements own that memory, and the caller frees each of them once with the XDR
        // free routine.
        out.push_back(rec);
    }
    return out;
}

class SnapFiles : public PbApi {
protected:
    // The object only points into name and index, which is why they are taken by reference. Both
    // strings must outlive the object and must not be changed while it is in use.
    pb_object_t file_object(int32_t id, std::string &name, std::string &index, pb_attrlist_t *md)
    {
        pb_object_t o{};
        o.object_id = id;
        o.object_type = 2;
        o.mdk_type = 1;
        o.gen_index = 1;
        o.object_name = name.data();
        o.index_name = index.data();
        o.pb_attrs = md;
        return o;
    }
    // Opens a backup session of client "db1" in name space 25.
    pb_handle_t open_backup(pb_objectlist_t *list)
    {
        pb_handle_t h = open_session();
        attr *a = attrlist_build("QVR_SAVESET_NAME", "RMAN:snapset", nullptr, nullptr);
        // The name space 25 given here comes back as sr_appid in the index entries.
        pb_parms_t parms{56, const_cast<char *>("appkey"), 25, const_cast<char *>("db1")};
        EXPECT_EQ(0, pb_open(h, PB_OP_BACKUP, list, a, parms));
        attrlist_free(a);
        return h;
    }
    pb_status_t status(pb_handle_t h, pb_type_t t, pb_object_t *o)
    {
        // If the call fails, the caller gets NOT_STARTED, so its comparison with DONE or ERROR
        // fails too. This is a single poll, with no waiting.
        pb_status_t st = NOT_STARTED;
        EXPECT_EQ(0, pb_status(h, t, o, &st));
        return st;
    }
};

// Follows one file from snapshot through save to restore, comparing checksums at the ends and the
// stored records in between.
TEST_F(SnapFiles, DISABLED_SavedSnapshotIsRecordedAndRestoresTheSameBytes)
{
    ASSERT_TRUE(serve());
    const std::string data = dir_ + "/users01.dbf";
    testutil::run_output("head -c 300000 /dev/urandom > '" + data + "'");
    const std::string before = testutil::run_output("sha256sum < '" + data + "'");
    std::string name = data, index = "bk1", lname = data, lindex = "bk1<1>";
    char md_name[] = "object metadata", md_value[] = "MAGIC", type_name[] = "object metadata type",
         type_value[] = "86514051";
    // The numbers are the value lengths: 8 for "86514051" and 5 for "MAGIC". md links to type, so
    // both reach the service with the object and are found again as sr_catype and sr_cattr of each
    // index entry.
    pb_attrlist_t type{nullptr, type_name, {8, type_value}};
    pb_attrlist_t md{&type, md_name, {5, md_value}};
    pb_object_t file = file_object(3, name, index, &md);
    pb_object_t logical = file_object(4, lname, lindex, &md);
    logical.object_type = 1;
    pb_objectlist_t *list = nullptr, *all = nullptr;
    // Only the file is in the list that is snapshot, while the save takes both objects. The
    // logical one adds an index entry without a snapshot of its own.
    objectlist_add(&list, &file);
    objectlist_add(&all, &file);
    objectlist_add(&all, &logical);
    pb_handle_t h = open_backup(list);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, pb_snapshot(h, list));
    // The database file changes after its snapshot: the snapshot's bytes are saved.
    testutil::run_output("head -c 1000 /dev/zero >> '" + data + "'");
    EXPECT_EQ(DONE, status(h, PB_TYPE_SNAPSHOT, list->object));
    ASSERT_EQ(0, pb_save(h, all, nullptr));
    // pb_save alone records nothing. The save set appears only once the statuses polled next have
    // reported DONE, so a caller that does not poll has no record.
    EXPECT_EQ(std::string::npos, srv_.read_file("mmdbd/ss.db").find("RMAN:snapset"));
    for (pb_objectlist_t *n = all; n; n = n->next)
        EXPECT_EQ(DONE, status(h, PB_TYPE_SAVE, n->object));
    EXPECT_EQ(0, pb_end(h));

    std::vector<ss_t> sets = records_of(srv_.read_file("mmdbd/ss.db"), xdr_ss_t);
    // Two objects were saved in one session: that makes one save set but two index entries.
    ASSERT_EQ(1u, sets.size());
    EXPECT_STREQ("RMAN:snapset", sets[0].ss_name);
    EXPECT_STREQ("db1", sets[0].ss_host);
    EXPECT_EQ(SSF_SNAPSHOT | SSF_FINISHED, sets[0].ss_flags & (SSF_SNAPSHOT | SSF_FINISHED));
    // The size is 300000 and not 301000, since the 1000 bytes appended after the snapshot must not
    // be saved.
    EXPECT_EQ(300000u, sets[0].ss_size);
    EXPECT_TRUE(attrlist_hasattr(sets[0].ss_al, "*snapset", "Yes"));
    ASSERT_NE(nullptr, attrlist_getvalue(sets[0].ss_al, "*snapid"));
    std::vector<idxrec6> entries = records_of(srv_.read_file("indexd/646231.idx"), xdr_idxrec6);
    ASSERT_EQ(2u, entries.size());
    EXPECT_STREQ("bk1", entries[0].sr_filename);
    EXPECT_STREQ("bk1<1>", entries[1].sr_filename);
    for (const idxrec6 &e : entries) {
        // The shared time ties each entry to its save set, and the restore below uses it to choose
        // what to read.
        EXPECT_EQ(sets[0].ss_time, e.sr_savetime);
        EXPECT_EQ(25u, e.sr_appid);
        EXPECT_EQ(86514051u, e.sr_catype);
        EXPECT_EQ("MAGIC", std::string(e.sr_cattr.clientattr_val, e.sr_cattr.clientattr_len));
    }

    // The restore writes the saved bytes where its object names.
    const std::string staged = dir_ + "/staged.dbf";
    // In a restore the two names have different parts: object_name is the file to write,
    // index_name the path that was saved. Both objects ask for the same source.
    std::string rname = staged, rindex = data;
    pb_object_t r = file_object(9, rname, rindex, nullptr);
    attrlist_set(&r.mover_attr, "savetime", std::to_string(sets[0].ss_time).c_str());
    std::string other = dir_ + "/other.dbf";
    pb_object_t missing = file_object(10, other, rindex, nullptr);
    // No save set has this time, so the second object must fail while the first succeeds.
    attrlist_set(&missing.mover_attr, "savetime", "12345");
    pb_objectlist_t *rlist = nullptr;
    objectlist_add(&rlist, &r);
    objectlist_add(&rlist, &missing);
    attrlist_free(r.mover_attr);
    attrlist_free(missing.mover_attr);
    pb_handle_t rh = open_session();
    pb_parms_t parms{56, const_cast<char *>("appkey"), 25, const_cast<char *>("db1")};
    ASSERT_EQ(0, pb_open(rh, PB_OP_RESTORE, rlist, nullptr, parms));
    ASSERT_EQ(0, pb_restore(rh, rlist));
    EXPECT_EQ(DONE, status(rh, PB_TYPE_RESTORE, rlist->object));
    // pb_restore itself returned 0: the failure belongs to one object and shows only in its status
    // and in the error text asked for it.
    EXPECT_EQ(ERROR, status(rh, PB_TYPE_RESTORE, rlist->next->object));
    char why[PB_TEXT_SIZE] = {};
    ASSERT_EQ(0, pb_inquiry(rh, PB_OP_RESTORE, rlist->next->object, PB_INQ_ERROR, why));
    EXPECT_EQ("no snapshot of " + data + " saved at 12345", std::string(why));
    EXPECT_EQ(0, pb_end(rh));
    EXPECT_EQ(before, testutil::run_output("sha256sum < '" + staged + "'"));
    // A failed restore must not leave even an empty file behind.
    EXPECT_NE(0, access(other.c_str(), F_OK));
    for (ss_t &s : sets)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &s);
    for (idxrec6 &e : entries)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &e);
    objectlist_free(list);
    objectlist_free(all);
    objectlist_free(rlist);
}

// A SAVE that ends in ERROR or ABORTED stores nothing of its object; a
// status can be made to never end.
TEST_F(SnapFiles, DISABLED_FailedSaveStoresNothingAndAStatusCanNeverEnd)
{
    const struct {
        const char *rule;
        pb_status_t state;
    } rows[] = {{"phase 3 1 error\n", ERROR}, {"phase 3 0 aborted\n", ABORTED}};
    ASSERT_TRUE(serve());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        // Phase 3 sets how the SAVE status ends and phase 2 the SNAPSHOT status. The closing 8
        // limits the never rule to the object with that id, so the file with id 7 still reaches
        // DONE.
        rules(std::string(row.rule) + "phase 2 0 never 8\n");
        const std::string data = dir_ + "/f.dbf";
        testutil::run_output("head -c 5000 /dev/urandom > '" + data + "'");
        std::string name = data, index = "bk2";
        pb_object_t file = file_object(7, name, index, nullptr);
        pb_object_t stuck = file_object(8, name, index, nullptr);
        pb_objectlist_t *list = nullptr;
        objectlist_add(&list, &file);
        pb_handle_t h = open_backup(list);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(0, pb_snapshot(h, list));
        EXPECT_EQ(DONE, status(h, PB_TYPE_SNAPSHOT, list->object));
        // A few polls stand for never. The object is not in the list; its status is asked for
        // directly by id.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(IN_PROGRESS, status(h, PB_TYPE_SNAPSHOT, &stuck));
        ASSERT_EQ(0, pb_save(h, list, nullptr));
        pb_status_t st = IN_PROGRESS;
        // Covers both rows, whether the end state comes at once or after an IN_PROGRESS, and stops
        // after three polls in any case.
        for (int i = 0; i < 3 && st == IN_PROGRESS; ++i)
            st = status(h, PB_TYPE_SAVE, list->object);
        EXPECT_EQ(row.state, st);
        EXPECT_EQ(0, pb_end(h));
        // Both rows use the same running service, so anything the first one stored would show up
        // in the second as well.
        EXPECT_EQ("", srv_.read_file("mmdbd/ss.db"));
        EXPECT_EQ("", srv_.read_file("indexd/646231.idx"));
        EXPECT_EQ(std::string::npos, calls().find("saved "));
        objectlist_free(list);
    }
}

// The stand-in's port mapper must be on the port clients ask.
TEST(PbApiPrivate, All)
{
    snaptest::run_private("PbApi.DISABLED_*");
}

TEST(SnapFilesPrivate, All)
{
    // SnapFiles derives from PbApi, but its tests are registered under their own suite name, which
    // the filter above does not match. Without this run they would never be executed.
    snaptest::run_private("SnapFiles.DISABLED_*");
}

// Needs no service. Each table is asked for a value it knows and for one outside it, including a
// negative code, which must give the fallback text.
TEST(PbTexts, TablesAndUnknownValues)
{
    EXPECT_STREQ("an operation exceeded the timeout value", pb_rc2text(14));
    EXPECT_STREQ("Unknown PB error code", pb_rc2text(17));
    EXPECT_STREQ("Unknown PB error code", pb_rc2text(-1));
    EXPECT_STREQ("PB_TYPE_POSTPARE", pb_type2ascii(6));
    EXPECT_STREQ("___UNKNOWN___", pb_type2ascii(0));
    EXPECT_STREQ("ERROR", pb_status2ascii(5));
    EXPECT_STREQ("___UNKNOWN___", pb_status2ascii(6));
}

}  // namespace

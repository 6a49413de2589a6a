// The point-in-time operations over the stand-in helper script: the
// argument vectors the helpers receive, the host they run on, the private
// log of a remote run and its check, and the appliance credentials.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_subr_pit.h"
#include "qvr/lib/snap/snap_subr_run.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// No error gives -1, which the tables below use as the expected number for success.
int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}

void put(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Private log files left in the temporary directory.
int snap_logs()
{
    // The count is compared before and after each test, so files already in the directory do not
    // matter. A directory that cannot be opened counts as empty.
    int n = 0;
    if (DIR *d = opendir(find_qvrtmpdir())) {
        while (dirent *e = readdir(d))
            n += strncmp(e->d_name, "snap.", 5) == 0;
        closedir(d);
    }
    return n;
}

// Runs the operations against one script that stands in for all the helper programs. It records
// its arguments in calls.log, which the tests compare with the expected command lines.
class SnapPit : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("snappit");
        // Each program name is a link to the same script, so the log can show which helper was
        // chosen.
        for (const char *n :
             {"qvrsnapck", "qvrnassnapck", "qvrmm", "qvrsnap_save", "qvrexec", "qvrndmp_save",
              "qvrsnap_recover", "qvrnassnap_recover", "qvrsnap_vss_recover"})
            ASSERT_EQ(symlink(SNAPHELPER, (dir_ + "/" + n).c_str()), 0);
        // The old settings are kept whole, and a copy with only the helper directory changed is
        // put in force. TearDown puts the old ones back.
        saved_ = snap_run_get_settings();
        snap_run_settings s = saved_;
        s.helper_dir = dir_;
        snap_run_set_settings(s);
        setenv("SNAPHELPER_DIR", dir_.c_str(), 1);
        qjui_create(&id_, 6, 42);
        // Taken before the test runs anything, as the base for the check in TearDown.
        logs_before_ = snap_logs();
    }
    void TearDown() override
    {
        // Applies to each test of this fixture, including those that expect an error: a private
        // log has to be removed on the failing paths too.
        EXPECT_EQ(snap_logs(), logs_before_) << "a private log was left behind";
        unsetenv("SNAPHELPER_DIR");
        snap_run_set_settings(saved_);
        testutil::remove_tree(dir_);
    }
    // Reads as empty when no helper has run, which the tests of refused calls depend on.
    std::string calls() { return testutil::read_file(dir_ + "/calls.log"); }
    std::string id() const
    {
        char b[QJUI_STRING_SIZE];
        return qjui_to_string(&id_, b, 0);
    }

    std::string dir_;
    snap_run_settings saved_;
    qjui_t id_{};
    int logs_before_ = 0;
};

// Each operation has its own message number for a missing status pointer. The calls run while the
// table is being built, and the empty log at the end shows that no helper was started.
TEST_F(SnapPit, MissingStatusIsRefusedFirst)
{
    const struct {
        int want;
        errinfo *got;
    } cases[] = {
        {4241, expire_pit_ss("s", "c", id_, 0, 0, 0, "now", -1, nullptr)},
        {47356, validate_pit_ss("s", "c", nullptr, "x", 0, -1, nullptr)},
        {4246, backup_pit_ss("s", "c", nullptr, id_, 0, 0, 0, -1, nullptr)},
        {4244, delete_pit_ss("s", "c", &id_, 0, 0, 0, nullptr, -1, nullptr)},
        {4256, rollback_pit_ss("s", "c", nullptr, nullptr, id_, nullptr, 0, 0, 0, 0, -1, nullptr,
                               nullptr)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(msgnum(c.got), c.want);
        err_free(c.got);
    }
    EXPECT_EQ(calls(), "");
}

TEST_F(SnapPit, ExpireRepeatsTheDebugFlagAndChecksItsLog)
{
    int status = -1;
    // A debug level of 3 becomes three separate -D flags, and the one period is passed twice, as
    // -w and as -e. The client is localhost, so the helper is started without qvrexec.
    errinfo *e = expire_pit_ss("srv", "localhost", id_, 0, 3, SNAPCMD_CHECK_LOG, "1 day", -1,
                               &status);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(calls(), "qvrmm <-D> <-D> <-D> <-y> <-s> <srv> <-S> <" + id() +
                           "> <-w> <1 day> <-e> <1 day>\n");
    // Any output fails the check, even after a clean exit.
    put(dir_ + "/qvrmm.out", "expiration refused\n");
    e = expire_pit_ss("srv", "localhost", id_, 0, 0, SNAPCMD_CHECK_LOG, "1 day", -1, &status);
    // The helper still exits cleanly here. The text it printed is enough to turn the result into
    // an error with status 1.
    EXPECT_EQ(msgnum(e), 86995);
    EXPECT_EQ(status, 1);
    err_free(e);
}

TEST_F(SnapPit, DeleteVectorsHostsAndCredentials)
{
    // Raises the global debug level so that the run prints its trace to stderr. The check that the
    // password is absent from that output means little without it.
    Debug = 2;
    attr *opts = nullptr;
    attrlist_set(&opts, "zv vdisk host", "zv1");
    attrlist_set(&opts, "zv vdisk username", "u");
    attrlist_set(&opts, "zv vdisk password", "vdisk-pw");
    int status = -1;
    // For a remote run the verdict is read from the helper's log, and this is the marker that
    // stands for success.
    put(dir_ + "/qvrsnapck.out", "QVRSNAPCK::success\n");
    testing::internal::CaptureStderr();
    errinfo *e = delete_pit_ss("srv", "remote.invalid", &id_, 0, 0, SNAPCMD_CHECK_LOG, opts, -1,
                               &status);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    EXPECT_EQ(status, 0) << "the remote log's success marker";
    std::string log = calls();
    // The leading line break requires another log line before this one, since qvrexec is recorded
    // first on a remote run.
    EXPECT_NE(log.find("\nqvrsnapck <-s> <srv> <-c> <remote.invalid> <-y> <-d> <-S> <" + id() +
                       ">\n"),
              std::string::npos)
        << log;
    // The password reaches the helper through its environment, not in the argument vector matched
    // above.
    EXPECT_NE(log.find("env ZVVDISK_PASSWORD=<vdisk-pw>\n"), std::string::npos) << log;
    EXPECT_EQ(err.find("vdisk-pw"), std::string::npos) << err;

    // The option words replace the vector; a client that the server's
    // resources make a NAS device runs here, without the appliance
    // environment.
    unlink((dir_ + "/calls.log").c_str());
    val *words = vallist_build("-s", "srv", "-y", nullptr);
    // The list is handed over to opts without a copy. It must not be freed on its own, and
    // attrlist_free releases it later.
    attrlist_setlist_nodup(&opts, "options", words);
    attrlist_set(&opts, "options count", "4");
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    // The client resource is what marks remote.invalid as a NAS device. The operation then picks
    // qvrnassnapck and leaves out qvrexec, although the client is not the local host.
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "remote.invalid"},
                                                                    {"NAS device", "Yes"}})));
    e = delete_pit_ss("localhost", "remote.invalid", &id_, 0, 0, SNAPCMD_CHECK_LOG, opts, -1,
                      &status);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(calls(), "qvrnassnapck <-s> <srv> <-y>\n");
    attrlist_free(opts);
    // Debug is global and would otherwise stay raised for the tests that follow.
    Debug = 0;
}

// The log has three outcomes: a success marker gives status 0, a failure marker 2, and an empty
// log 1. The last two share the message 86996, so the status is what tells them apart.
TEST_F(SnapPit, RemoteValidationReportsTheHelpersVerdict)
{
    const struct {
        const char *out;
        int msg, status;
    } cases[] = {
        {"QVRSNAPCK::success\n", -1, 0},
        {"QVRSNAPCK::failed\n", 86996, 2},
        {"", 86996, 1},
    };
    for (const auto &c : cases) {
        put(dir_ + "/qvrsnapck.out", c.out);
        int status = -1;
        // Truncated for each case, so that the file holds only the log of that run when it is
        // compared.
        const int fd = open((dir_ + "/copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        errinfo *e = validate_pit_ss("srv", "cli", "proxy.invalid", "set1", SNAPCMD_CHECK_LOG, fd,
                                     &status);
        close(fd);
        EXPECT_EQ(msgnum(e), c.msg) << c.out;
        EXPECT_EQ(status, c.status) << c.out;
        EXPECT_EQ(testutil::read_file(dir_ + "/copy"), c.out) << "the log copied to the caller";
        err_free(e);
    }
    // Not waited for: the process id stands, no check runs, and the helper
    // writes on through its descriptor while no log name is left behind.
    int status = -1;
    errinfo *e = validate_pit_ss("srv", "cli", "proxy.invalid", "set1",
                                 SNAPCMD_CHECK_LOG | SNAPCMD_NOWAIT, -1, &status);
    EXPECT_EQ(e, nullptr);
    // Must be a real process id before waitpid gets it, because zero or a negative number would
    // make waitpid wait for other children.
    ASSERT_GT(status, 0);
    int ws = 0;
    // Waiting here also ensures that the helper has finished, so the log lines checked below have
    // been written.
    EXPECT_EQ(waitpid(status, &ws, 0), status);
    // Counts private logs of this run host and removes them as it goes. The 19 compared characters
    // are the length of the prefix snap.proxy.invalid. with its final dot.
    int kept = 0;
    if (DIR *d = opendir(find_qvrtmpdir())) {
        while (dirent *x = readdir(d))
            if (strncmp(x->d_name, "snap.proxy.invalid.", 19) == 0) {
                const std::string p = std::string(find_qvrtmpdir()) + "/" + x->d_name;
                kept += unlink(p.c_str()) == 0;
            }
        closedir(d);
    }
    EXPECT_EQ(kept, 0);
    EXPECT_NE(calls().find("qvrexec <-c> <proxy.invalid>\n"), std::string::npos);
    EXPECT_NE(calls().find("\nqvrsnapck <-s> <srv> <-c> <cli> <-y> <-V> <set1>\n"),
              std::string::npos);
}

// Covers two ways of passing the same options. The save turns the retention into -y, whereas the
// restore passes it as -A like any other attribute.
TEST_F(SnapPit, RolloverVectorsAndTheNasRestoreHost)
{
    attr *opts = nullptr;
    attrlist_set(&opts, "QVR_SAVESET_RETENTION", "30 days");
    attrlist_set(&opts, "TAG", "x y");
    val *names = vallist_build("/a", "/b", nullptr);
    val *sessions = vallist_build("S1", nullptr);
    int status = -1;
    // Each name becomes an -A *crname pair and each session an -A *snap_sessionid pair, in list
    // order. The level 2 goes out as -D with a number, not as repeated flags.
    errinfo *e = block_backup_pit_ss("srv", "localhost", "px", names, sessions, opts, 0, 2, 0, -1,
                                     &status);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(calls(), "qvrsnap_save <-A> <optype=rollover> <-A> <*crname=/a> <-A> <*crname=/b> "
                       "<-A> <*snap_sessionid=S1> <-c> <localhost> <-M> <px> <-s> <srv> <-LL> "
                       "<-D> <2> <-y> <30 days> <-A> <TAG=x y>\n");
    vallist_free(names);
    vallist_free(sessions);

    // A NAS snapshot is recovered on the proxy, through its own log.
    unlink((dir_ + "/calls.log").c_str());
    ss_t ss{};
    ss.ss_ssid = id_;
    attrlist_set(&ss.ss_al, "NAS device", "Yes");
    put(dir_ + "/qvrnassnap_recover.out", "Completed the restore\n");
    // The remote command travels as one string in RCMD, so attributes with spaces are quoted
    // there. In the helper's own line each is a single argument again, TAG=x y among them, which
    // shows that the quoting survives the trip.
    e = restore_pit_ss("srv", "filer", "proxy.invalid", "dh", &ss, "--x", "/dest", 0, 0,
                       SNAPCMD_CHECK_LOG, -1, &status, opts);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(calls(), "qvrexec <-c> <proxy.invalid>\nenv RCMD=<qvrnassnap_recover -s srv -c filer "
                       "-M proxy.invalid -A QVR_DIRECTED_RECOVER_HOST=dh -A "
                       "'QVR_SAVESET_RETENTION=30 days' -A 'TAG=x y' -S " +
                           id() +
                           " -d /dest --x>\nenv RUSER=<root>\nqvrnassnap_recover <-s> <srv> <-c> "
                           "<filer> <-M> <proxy.invalid> <-A> <QVR_DIRECTED_RECOVER_HOST=dh> <-A> "
                           "<QVR_SAVESET_RETENTION=30 days> <-A> <TAG=x y> <-S> <" +
                           id() + "> <-d> </dest> <--x>\n");
    // One that says it is no NAS device is recovered as any other.
    unlink((dir_ + "/calls.log").c_str());
    // The value counts, not just the presence of the attribute: with No the ordinary
    // qvrsnap_recover is used on the same record.
    attrlist_set(&ss.ss_al, "NAS device", "No");
    put(dir_ + "/qvrsnap_recover.out", "Completed the restore\n");
    e = restore_pit_ss("srv", "filer", "proxy.invalid", "dh", &ss, "--x", "/dest", 0, 0,
                       SNAPCMD_CHECK_LOG, -1, &status, opts);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    EXPECT_EQ(calls().find("qvrnassnap_recover"), std::string::npos) << calls();
    EXPECT_NE(calls().find("qvrsnap_recover <-s> <srv> <-c> <filer>"), std::string::npos)
        << calls();
    err_free(e);
    attrlist_free(ss.ss_al);
    attrlist_free(opts);
}

// The n-th entry of each list belongs to the n-th name. The level list has one entry, so n2 gets
// no -T. The first direct entry is empty, so n1 gets no DIRECT attribute.
TEST_F(SnapPit, NdmpSavesRunOncePerNameWithTheListsInStep)
{
    val *names = vallist_build("n1", "n2", nullptr);
    val *levels = vallist_build("incr", nullptr);
    val *paths = vallist_build("/vol/a", "/vol/b", nullptr);
    val *direct = vallist_build("", "y", nullptr);
    // The fields are filled by position, so this line depends on the order in which
    // snap_ndmp_request declares them.
    snap_ndmp_request r{"srv",   "filer", nullptr, "pool1", names,   nullptr, levels,
                        nullptr, paths,   direct,  nullptr, nullptr, nullptr};
    int status = -1;
    // Sets the exit code that the script returns when it runs as qvrndmp_save.
    put(dir_ + "/qvrndmp_save.exit", "0");
    errinfo *e = NAS_backup_pit_ss_using_NDMP(&r, nullptr, 0, 0, 0, -1, &status);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(calls(),
              "qvrndmp_save <-c> <filer> <-s> <srv> <-i> <n1> <-N> <n1> <-b> <pool1> <-q> <-T> "
              "<incr> <-LL> <-l> <full> </vol/a>\n"
              "qvrndmp_save <-c> <filer> <-s> <srv> <-i> <n2> <-N> <n2> <-b> <pool1> <-q> <-LL> "
              "<-l> <full> <-A> <DIRECT=y> </vol/b>\n");
    // The missing status is refused here as well, with this operation's own message number.
    EXPECT_EQ(msgnum(NAS_backup_pit_ss_using_NDMP(&r, nullptr, 0, 0, 0, -1, nullptr)), 102605);
    for (val *v : {names, levels, paths, direct})
        vallist_free(v);
}

// Operations that look the save set up first, over the stand-in media
// database.
class SnapPitCatalog : public SnapPit {
protected:
    // The base SetUp comes first and prepares the helper directory. The media database is then
    // routed and filled with four records before the test body runs.
    void SetUp() override
    {
        SnapPit::SetUp();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        // Each record has a single attribute, so it tests one decision: a VSS snapshot, a NAS
        // device, no vendor at all, and another vendor.
        const struct {
            uint32_t n;
            const char *attr, *value;
        } recs[] = {{50, "*SnapVendor", "VSS"},
                    {51, "NAS device", "Yes"},
                    {52, "x", "y"},
                    {53, "*SnapVendor", "array1"}};
        ss_lst *head = nullptr, **tail = &head;
        for (const auto &r : recs) {
            auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
            ss->ss_ssid = id_n(r.n);
            // The time follows from the number, so record 53 has time 1700000053, which the backup
            // test writes out again.
            ss->ss_time = 1700000000 + r.n;
            ss->ss_host = strdup("mars");
            // The space shows whether the name reaches the helper as one argument.
            ss->ss_name = strdup("/data set");
            attrlist_set(&ss->ss_al, r.attr, r.value);
            *tail = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
            (*tail)->ss = ss;
            tail = &(*tail)->next;
        }
        ss_err_lst *errs = nullptr;
        ASSERT_EQ(update_ss_lst_mmdb(head, &errs), nullptr);
        ss_lst_free_all(head);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
        // Called last, so the client settings are reset before the helper directory is removed and
        // the private logs are counted.
        SnapPit::TearDown();
    }
    static qjui_t id_n(uint32_t n)
    {
        // The same number gives the same id (qjui_create stamps time and host).
        qjui_t id{};
        qjui_create(&id, 6, n);
        id.created = id.sequence = id.host = 0;
        return id;
    }
    static std::string text(const qjui_t &id)
    {
        char b[QJUI_STRING_SIZE];
        return qjui_to_string(&id, b, 0);
    }
    resdbt::StandIn server_;
};

// The refusals come in three kinds: 99 is not in the media database, 51 is a NAS device, and 52
// names no vendor. In each the error is returned and also printed, and the helper log stays empty.
TEST_F(SnapPitCatalog, RollbackChecksTheSnapshotFirst)
{
    const struct {
        uint32_t n;
        int msg;
    } refused[] = {{99, 3884}, {51, 102595}, {52, 47358}};
    for (const auto &c : refused) {
        int status = -1;
        testing::internal::CaptureStderr();
        errinfo *e = rollback_pit_ss("srv", "mars", nullptr, nullptr, id_n(c.n), nullptr, 0, 0, 0,
                                     0, -1, &status, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(msgnum(e), c.msg);
        EXPECT_NE(err.find(std::to_string(c.msg)), std::string::npos) << "printed too: " << err;
        err_free(e);
    }
    EXPECT_EQ(calls(), "");
    // VSS: its own program, no private log even for another run host.
    int status = -1;
    errinfo *e = rollback_pit_ss("srv", "mars", nullptr, "other.invalid", id_n(50), nullptr, 1, 0,
                                 0, SNAPCMD_CHECK_LOG, -1, &status, nullptr);
    EXPECT_EQ(e, nullptr);
    // The run host other.invalid appears nowhere in these arguments, which carry the client mars.
    // The private log is left out even though SNAPCMD_CHECK_LOG is set, as the count in TearDown
    // confirms.
    EXPECT_NE(calls().find("\nqvrsnap_vss_recover <-s> <srv> <-c> <mars> <-S> <" + text(id_n(50)) +
                           "> <-A> <RESTORE_TYPE_ORDER=force_rollback>\n"),
              std::string::npos)
        << calls();
}

TEST_F(SnapPitCatalog, BackupNamesTheSaveTimeAndSet)
{
    int status = -1;
    errinfo *e = backup_pit_ss("srv", "localhost", nullptr, id_n(53), 0, 0, 0, -1, &status);
    EXPECT_EQ(e, nullptr);
    char want[64];
    const time_t t = 1700000053;
    // ctime_r writes local time, so the expected text is computed here and not spelled out. Its
    // result ends in a line break, which is therefore part of the expected -R argument.
    ctime_r(&t, want);
    const std::string log = calls();
    EXPECT_NE(log.find("> <-LL> <-c> <localhost> <-R> <" + std::string(want) + "> </data set>\n"),
              std::string::npos)
        << log;
    // Number 98 was never stored, so the save time and name cannot be looked up and the backup
    // ends with an error.
    e = backup_pit_ss("srv", "localhost", nullptr, id_n(98), 0, 0, 0, -1, &status);
    EXPECT_EQ(msgnum(e), 4247);
    err_free(e);
}

}  // namespace

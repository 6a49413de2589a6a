// Snapshot capabilities from the check program's log, the snapshot type of
// a save set, the snapshot save sets of a volume on the stand-in media
// database, and the purges over the stand-in helper script: which hosts get
// a deletion, with which words, in which order.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/snap/snap_subr_caps.h"
#include "qvr/lib/snap/snap_subr_pit.h"
#include "qvr/lib/snap/snap_subr_run.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::text_of;

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}
void put(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}
uint32_t num_of(const ss_t *ss)
{
    return ss ? qjui_get_private(&ss->ss_ssid) : 0;
}
std::vector<uint32_t> nums(const ss_lst *l)
{
    std::vector<uint32_t> out;
    for (; l; l = l->next)
        out.push_back(num_of(l->ss));
    return out;
}

constexpr uint32_t SNAPFLAG = 0x4000000, COVERFLAG = 0x2000000;
struct rec {
    uint32_t id;
    const char *host;
    uint32_t flags;
    std::vector<std::pair<const char *, const char *>> attrs;
};
ss_lst *build(const std::vector<rec> &recs)
{
    ss_lst *head = nullptr, **tail = &head;
    for (const rec &r : recs) {
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(r.id);
        ss->ss_time = 1000 + r.id;
        ss->ss_host = strdup(r.host);
        ss->ss_name = strdup("/data");
        ss->ss_flags = r.flags;
        for (const auto &[n, v] : r.attrs)
            attrlist_set(&ss->ss_al, n, v);
        *tail = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        tail = &(*tail)->next;
    }
    return head;
}

// Names of the private logs in the temporary directory.
std::set<std::string> snap_logs()
{
    std::set<std::string> out;
    if (DIR *d = opendir(find_qvrtmpdir())) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "snap.", 5) == 0)
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// A record whose every field says "never written".
snap_caps untouched()
{
    return {-7, -7, -7, -7, -7, -7, -7};
}
std::vector<int64_t> fields(const snap_caps &c)
{
    return {c.technology, c.rollback,   c.block_remap, c.eb_rollback,
            c.per_source, c.per_system, c.two_host};
}

class SnapCaps : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("snapcaps");
        for (const char *n : {"qvrsnapck", "qvrnassnapck", "qvrexec"})
            ASSERT_EQ(symlink(SNAPHELPER, (dir_ + "/" + n).c_str()), 0);
        saved_ = snap_run_get_settings();
        snap_run_settings s = saved_;
        s.helper_dir = dir_;
        snap_run_set_settings(s);
        setenv("SNAPHELPER_DIR", dir_.c_str(), 1);
        logs_before_ = snap_logs();
        // Deletions run in the program's directory under the cores
        // directory; the ones this test makes go with it.
        if (const qj_shared_path cores = qj_get_coresdir(); !cores.empty())
            for (const char *n : {"qvrexec", "qvrsnapck", "qvrnassnapck"}) {
                const std::string d = (cores / n).shown();
                if (access(d.c_str(), F_OK) != 0)
                    new_cores_.push_back(d);
            }
    }
    void TearDown() override
    {
        // Deletions not waited for leave their private logs (theirs to
        // keep while they write); this test's go with it.
        for (const std::string &n : snap_logs()) {
            if (logs_before_.count(n))
                continue;
            if (!leave_logs_)
                ADD_FAILURE() << "a private log was left behind: " << n;
            unlink((std::string(find_qvrtmpdir()) + "/" + n).c_str());
        }
        for (const std::string &d : new_cores_) {
            unlink((d + "/.qvr").c_str());  // the spawner's marker
            rmdir(d.c_str());
        }
        Vflag = 0;
        Debug = 0;
        unsetenv("SNAPHELPER_DIR");
        snap_run_set_settings(saved_);
        testutil::remove_tree(dir_);
    }
    std::string calls() { return testutil::read_file(dir_ + "/calls.log"); }
    // Reaps the children a purge started (they are not waited for).
    void reap(int n)
    {
        for (int i = 0; i < n; ++i) {
            int ws = 0;
            ASSERT_GT(waitpid(-1, &ws, 0), 0) << "child " << i << ": " << strerror(errno);
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
        }
        int ws = 0;
        EXPECT_EQ(waitpid(-1, &ws, WNOHANG), -1) << "more children than deletions";
    }

    std::string dir_;
    snap_run_settings saved_;
    std::set<std::string> logs_before_;
    bool leave_logs_ = false;
    std::vector<std::string> new_cores_;
};

TEST_F(SnapCaps, LogLinesSetTheirFieldsOnly)
{
    const struct {
        const char *log;
        std::vector<int64_t> want;
    } cases[] = {
        {"SCM_Tech: 7\nSCM_2HOSTACCESS: 5\n", {3, -7, -7, -7, -7, -7, 1}},
        {"SCM_EBRollback: 1\n", {-7, -7, -7, 1, -7, -7, -7}},
        {"SCM_Tech: 1\nSCM_Rollback: 0\nSCM_BlockRemap: 9\n", {1, 0, 1, -7, -7, -7, -7}},
        {"SCM_Tech: 2\n", {2, -7, -7, -7, -7, -7, -7}},
        // 64-bit counts; a blank line is skipped.
        {"\nSCM_SNAPPERSRC: 5000000000\nSCM_SNAPPERSYS: 12\n",
         {-7, -7, -7, -7, 5000000000, 12, -7}},
        // A line without a number takes the one before it (0 before any).
        {"SCM_Rollback\nSCM_SNAPPERSYS: 4\nSCM_2HOSTACCESS: none\n", {-7, 0, -7, -7, -7, 4, 1}},
        // The key may sit inside longer text; other lines set nothing.
        {"Capability SCM_BlockRemap: 1\nQVRSNAPCK::success\n", {-7, -7, 1, -7, -7, -7, -7}},
    };
    for (const auto &c : cases) {
        put(dir_ + "/log", c.log);
        snap_caps caps = untouched();
        EXPECT_EQ(fetch_snapcap_from_op((dir_ + "/log").c_str(), &caps), 0) << c.log;
        EXPECT_EQ(fields(caps), c.want) << c.log;
    }
    snap_caps caps = untouched();
    EXPECT_EQ(fetch_snapcap_from_op((dir_ + "/absent").c_str(), &caps), 1);
    EXPECT_EQ(fields(caps), fields(untouched()));
    EXPECT_EQ(fetch_snapcap_from_op((dir_ + "/log").c_str(), nullptr), 1);
}

TEST_F(SnapCaps, CheckProgramAnswersHereAndRemotely)
{
    put(dir_ + "/qvrsnapck.out", "SCM_Tech: 2\nSCM_Rollback: 1\nSCM_SNAPPERSRC: 32\n");
    for (const char *host : {"localhost", "remote.invalid"}) {
        unlink((dir_ + "/calls.log").c_str());
        snap_caps caps = untouched();
        errinfo *e = getcapabilities_for_snaptype(host, "nas_x", &caps);
        EXPECT_EQ(e, nullptr) << host << ": " << text_of(e);
        err_free(e);
        EXPECT_EQ(fields(caps), (std::vector<int64_t>{2, 1, -7, -7, 32, -7, -7})) << host;
        const std::string log = calls();
        EXPECT_NE(log.find("qvrsnapck <-q> <nas_x>\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("qvrexec <-c> <remote.invalid>") != std::string::npos,
                  strcmp(host, "localhost") != 0)
            << log;
    }
    // A failing run is the answer, and the record stays as it was.
    put(dir_ + "/qvrsnapck.exit", "3");
    snap_caps caps = untouched();
    errinfo *e = getcapabilities_for_snaptype("localhost", "nas_x", &caps);
    EXPECT_EQ(msgnum(e), 4238);
    err_free(e);
    EXPECT_EQ(fields(caps), fields(untouched()));
    e = getcapabilities_for_snaptype("localhost", "nas_x", nullptr);
    EXPECT_EQ(msgnum(e), 4263);
    err_free(e);
}

TEST_F(SnapCaps, TheLogIsReadThroughTheDescriptorItWasMadeWith)
{
    // The log lives in the shared temporary directory: another user's file
    // put there under its name after the run is not what gets read.
    put(dir_ + "/qvrsnapck.out", "SCM_Tech: 2\n");
    put(dir_ + "/qvrsnapck.run",
        "p=$(readlink /proc/$$/fd/1)\n"
        "printf 'SCM_Tech: 1\\nSCM_Rollback: 1\\n' >\"$p.swap\" && mv \"$p.swap\" \"$p\"\n");
    snap_caps caps = untouched();
    const int fds = testutil::open_fd_count();
    errinfo *e = getcapabilities_for_snaptype("localhost", "nas_x", &caps);
    EXPECT_EQ(e, nullptr) << text_of(e);
    err_free(e);
    EXPECT_EQ(fields(caps), (std::vector<int64_t>{2, -7, -7, -7, -7, -7, -7}));
    EXPECT_EQ(testutil::open_fd_count(), fds) << "the log's descriptors are closed";
}

TEST_F(SnapCaps, SnapshotTypeOfASaveSet)
{
    ss_lst *l = build({{1, "a", 0, {{"*SnapVendor", "nas"}}},
                       {2, "a", SNAPFLAG, {{"*snapset", "Yes"}, {"*SnapVendor", "nas"}}},
                       {3, "a", SNAPFLAG, {{"*snapset", "Yes"}}}});
    const int want[] = {87004, -1, 4261};
    int i = 0;
    for (const ss_lst *n = l; n; n = n->next, ++i) {
        errinfo *e = extract_snaptype_for_ss(n->ss, nullptr);
        EXPECT_EQ(msgnum(e), want[i]) << "record " << i + 1;
        err_free(e);
    }
    ss_lst_free_all(l);
}

TEST_F(SnapCaps, DivisionByClientKeepsOrder)
{
    ss_lst *l = build({{1, "a", 0, {}},
                       {2, "b", 0, {}},
                       {3, "a", 0, {}},
                       {4, "c", 0, {}},
                       {5, "b", 0, {}},
                       {6, "a", 0, {}}});
    ss_lst **groups = nullptr;
    int count = 0;
    ASSERT_EQ(divide_ss_by_hostname(l, &groups, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(nums(groups[0]), (std::vector<uint32_t>{1, 3, 6}));
    EXPECT_EQ(nums(groups[1]), (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(nums(groups[2]), (std::vector<uint32_t>{4}));
    for (int g = 0; g < count; ++g)
        ss_lst_free_all(groups[g]);
    free(groups);

    l = build({{1, "a", 0, {}}, {2, "a", 0, {}}});
    ASSERT_EQ(divide_ss_by_hostname(l, &groups, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(groups[0], l);
    EXPECT_EQ(nums(groups[0]), (std::vector<uint32_t>{1, 2}));
    free(groups);
    ss_lst_free_all(l);
}

TEST_F(SnapCaps, PurgeRunsOneDeletionPerClientInOrder)
{
    leave_logs_ = true;  // remote runs not waited for keep their logs
    Vflag = 1;
    const std::vector<std::pair<const char *, const char *>> nas = {{"*SnapVendor", "nas"}};
    ss_lst *l = build({{1, "a.invalid", SNAPFLAG, nas},
                       {2, "b.invalid", SNAPFLAG, nas},
                       {3, "a.invalid", SNAPFLAG, nas},
                       // Skipped: the first record of its client is a container set.
                       {4, "c.invalid", 0, {{"*container set", "Yes"}}},
                       {5, "c.invalid", SNAPFLAG, nas},
                       {6, "d.invalid", 0, {{"*coverset child", "Yes"}}},
                       {7, "e.invalid", SNAPFLAG, {}}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(purge_snap_ss("srv", l), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    reap(3);
    // The printed options show the order the deletions started in.
    const size_t a = err.find("-c, a.invalid"), b = err.find("-c, b.invalid");
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(b, std::string::npos) << err;
    EXPECT_LT(a, b);
    const std::string log = calls();
    for (const char *want : {"qvrsnapck <-s> <srv> <-c> <a.invalid> <-v> <-y>\n",
                             "qvrsnapck <-s> <srv> <-c> <b.invalid> <-v> <-y>\n",
                             "qvrsnapck <-s> <srv> <-v> <-y>\n", "qvrexec <-v> <-c> <e.invalid>\n"})
        EXPECT_NE(log.find(want), std::string::npos) << want << " in\n" << log;
    for (const char *never : {"c.invalid", "d.invalid"})
        EXPECT_EQ(log.find(never), std::string::npos) << never << " in\n" << log;
    // The caller's list is whole again: every record, the groups in order.
    EXPECT_EQ(nums(l), (std::vector<uint32_t>{1, 3, 2, 4, 5, 6, 7}));
    ss_lst_free_all(l);
    EXPECT_EQ(purge_snap_ss("srv", nullptr), -1);
}

TEST_F(SnapCaps, SnapvanePurgesPassTheirIdsAndVolumeFlag)
{
    val *ids = vallist_build("101", "102", nullptr);
    const struct {
        bool volume;
        const char *want;
    } cases[] = {
        {false, "qvrsnapck <-s> <srv> <-c> <localhost> <-y> <-d> <-S> <101> <-S> <102>\n"},
        {true, "qvrsnapck <-s> <srv> <-c> <localhost> <-y> <-d> <-b> <-S> <101> <-S> <102>\n"},
    };
    for (const auto &c : cases) {
        unlink((dir_ + "/calls.log").c_str());
        EXPECT_EQ(c.volume ? purge_snapvane_vol("srv", "localhost", ids, nullptr)
                           : purge_snapvane_ss("srv", "localhost", ids),
                  0);
        reap(1);
        EXPECT_EQ(calls(), c.want);
    }
    // On another host the appliance settings become the deletion's
    // environment, and the printed options hide the password.
    leave_logs_ = true;
    Vflag = 1;
    attr *al = nullptr;
    attrlist_set(&al, "zv vdisk host", "zv1");
    attrlist_set(&al, "zv vdisk username", "u");
    attrlist_set(&al, "zv vdisk password", "vdisk-pw");
    unlink((dir_ + "/calls.log").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(purge_snapvane_vol("srv", "vd.invalid", ids, al), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    reap(1);
    const std::string log = calls();
    EXPECT_NE(log.find("qvrsnapck <-s> <srv> <-c> <vd.invalid> <-y> <-d> <-b> <-v> <-S> <101> "
                       "<-S> <102>\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("env ZVVDISK_PASSWORD=<vdisk-pw>\n"), std::string::npos) << log;
    EXPECT_EQ(err.find("vdisk-pw"), std::string::npos) << err;
    EXPECT_NE(err.find("zv vdisk host"), std::string::npos) << err;
    attrlist_free(al);
    vallist_free(ids);
    EXPECT_EQ(purge_snapvane_ss("srv", "localhost", nullptr), -1);
}

// Run under strace by the next test: the capability query here and on
// another host, and a purge here.
TEST_F(SnapCaps, DISABLED_HelperRuns)
{
    put(dir_ + "/qvrsnapck.out", "SCM_Tech: 1\n");
    for (const char *host : {"localhost", "remote.invalid"}) {
        snap_caps caps = untouched();
        errinfo *e = getcapabilities_for_snaptype(host, "nas_x", &caps);
        EXPECT_EQ(e, nullptr) << text_of(e);
        err_free(e);
        EXPECT_EQ(caps.technology, 1);
    }
    val *ids = vallist_build("101", nullptr);
    EXPECT_EQ(purge_snapvane_ss("srv", "localhost", ids), 0);
    reap(1);
    vallist_free(ids);
}

TEST_F(SnapCaps, HelpersRunByAbsolutePath)
{
    if (testutil::run_output("command -v strace").empty())
        GTEST_SKIP() << "strace is not installed";
    char self[4096] = "";
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string trace = dir_ + "/trace";
    int status = -1;
    // The leak check cannot run under a tracer.
    const std::string out = testutil::run_output(
        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=execve -o '" + trace + "' '" + self +
            "' --gtest_also_run_disabled_tests --gtest_filter=SnapCaps.DISABLED_HelperRuns 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    std::map<std::string, int> runs;
    std::istringstream lines(testutil::read_file(trace));
    for (std::string l; std::getline(lines, l);) {
        const size_t at = l.find("execve(\"");
        if (at == std::string::npos)
            continue;
        const size_t start = at + 8, end = l.find('"', start);
        const std::string path = l.substr(start, end - start);
        const std::string base = path.substr(path.rfind('/') + 1);
        if (base != "qvrsnapck" && base != "qvrexec")
            continue;
        EXPECT_EQ(path[0], '/') << l;
        EXPECT_NE(l.find(") = 0"), std::string::npos) << "no search along PATH: " << l;
        ++runs[base];
    }
    // Here twice (query, purge), and once through the remote execution
    // program's shell.
    EXPECT_EQ(runs["qvrsnapck"], 3) << testutil::read_file(trace);
    EXPECT_EQ(runs["qvrexec"], 1) << testutil::read_file(trace);
}

// The stand-in media database with one volume holding save sets of each
// kind.
class SnapVolume : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        ss_lst *l = build(
            {{1, "mars", COVERFLAG, {{"*coverset", "Yes"}, {"*connected savesets", "2"}}},
             {2, "mars", SNAPFLAG, {{"*snapset", "Yes"}, {"*coverid", "x"}}},
             {3, "mars", 0, {}},
             {4, "mars", 0, {{"*coverid", "x"}}},
             {5, "mars", 0, {{"*coverid", "x"}, {"*coverset child", "Yes"}}},
             {6, "mars", SNAPFLAG, {{"*snapset", "Yes"}}}});
        ss_err_lst *errs = nullptr;
        errinfo *e = update_ss_lst_mmdb(l, &errs);
        ASSERT_EQ(e, nullptr) << text_of(e);
        ss_lst_free_all(l);
        vol_t v{};
        qjui_create(&v.v_volid, 6, 900);
        v.v_name = strdup("SNAPVOL");
        v.v_pool = strdup("Default");
        const uint32_t on_volume[] = {1, 2, 3, 4, 5};
        v.v_ssids.ssids_t_len = 5;
        v.v_ssids.ssids_t_val = static_cast<qjui_t *>(calloc(5, sizeof(qjui_t)));
        for (int i = 0; i < 5; ++i)
            v.v_ssids.ssids_t_val[i] = id_of(on_volume[i]);
        e = update_volume(&v);
        free(v.v_name);
        free(v.v_pool);
        free(v.v_ssids.ssids_t_val);
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    resdbt::StandIn server_;
};

TEST_F(SnapVolume, SnapshotRelatedSaveSetsOfAVolume)
{
    ss_lst *l = snap_ss_on_volume("localhost", "SNAPVOL");
    // The conventional ones (3 plain, 5 a cover's child) are dropped.
    std::vector<uint32_t> got = nums(l);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 4}));
    ss_lst_free_all(l);

    testing::internal::CaptureStderr();
    EXPECT_EQ(snap_ss_on_volume("localhost", "NOSUCHVOL"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No volume with name [NOSUCHVOL] found in media database."),
              std::string::npos)
        << err;
    EXPECT_EQ(snap_ss_on_volume("localhost", nullptr), nullptr);
    EXPECT_EQ(snap_ss_on_vollist(nullptr), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(snap_ss_on_volume("nohost.invalid", "SNAPVOL"), nullptr);
    const std::string down = testing::internal::GetCapturedStderr();
    EXPECT_NE(down.find("media database not responding on server [nohost.invalid]."),
              std::string::npos)
        << down;
}

}  // namespace

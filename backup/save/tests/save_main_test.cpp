// The save program's entry: refusals that end a run with 1 and never the
// process, the job's masked command line, the connection's retry classes,
// the completion attributes, and a whole save through the stand-in server
// whose save set recovers into an identical tree (diff -r, cmp, find).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup/save/adhoc_joblog.h"
#include "backup/save/director/mbs_pool.h"
#include "backup/save/multistream/pss_options.h"
#include "backup/save/run/blocksave.h"
#include "backup/save/run/save_run.h"
#include "backup/save/common/save.h"
#include "backup/save/common/save_completion.h"
#include "backup/save/save_main.h"
#include "backup/save/common/savelist.h"
#include "backup/save/common/saveops.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/net/qjcluster.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/savestream/clientattr.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/ddup_node.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// The thread's recover relocation: names below from go below to.
void unrelocate()
{
    asm_t *a = get_asm_t_varp();
    free(a->Mapfrom);
    free(a->Mapto);
    a->Mapfrom = a->Mapto = nullptr;
    a->Mapfromlen = a->Maptolen = 0;
}
void relocate(const std::string &from, const std::string &to)
{
    unrelocate();
    asm_t *a = get_asm_t_varp();
    a->Mapfrom = strdup(from.c_str());
    a->Mapfromlen = static_cast<uint32_t>(from.size());
    a->Mapto = strdup(to.c_str());
    a->Maptolen = static_cast<uint32_t>(to.size());
}

void put(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// n bytes that do not compress.
std::string noise(size_t n)
{
    std::string s(n, '\0');
    unsigned x = 2654435761u;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

const char *attrlist_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// save_main over the whole command line words (argv[0] first); its result
// and standard error.
int run_save_line(std::vector<std::string> words, std::string *said = nullptr,
                  char **ssname = nullptr, time_t *savetime = nullptr, const attr *attrs = nullptr)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int r = 0;
    const std::string err =
        testutil::capture_stderr(testutil::make_temp_dir("savemain.") + "/err", [&] {
            r = save_main(static_cast<int>(words.size()), argv.data(), attrs, 1, ssname, savetime,
                          0);
        });
    if (said)
        *said = err;
    return r;
}

// save_main over words (argv[0] "save"); its result and standard error.
int run_save(std::vector<std::string> words, std::string *said = nullptr, char **ssname = nullptr,
             time_t *savetime = nullptr, const attr *attrs = nullptr)
{
    words.insert(words.begin(), "save");
    return run_save_line(std::move(words), said, ssname, savetime, attrs);
}

// A scout whose renamed-directory lookups need the index daemon, which
// cannot be reached: 100276 and -1, before anything is walked.
TEST(SaveScout, UnreachableIndexFailsTheScout)
{
    const testutil::SleepMovesClock clock;
    svstate_t state{};
    state.sv_idx_lookup_ren_dir = 2;
    save_svctx ctx{};
    ctx.sv.sv_state = &state;
    save_flags_t flags{};
    flags.scout = 1;
    flags.client = const_cast<char *>("client1");
    ssinfo_t ss{};
    ss.name = strdup("scouted");
    const std::string dir = testutil::make_temp_dir("scout.");
    savelist *list = nullptr;
    ASSERT_EQ(savelist_add(&list, dir.c_str(), 0, 0), nullptr);
    int r = 0;
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        r = run_saveset("no-such-host.invalid", &ss, list, 60, &ctx.sv, &flags);
    });
    EXPECT_EQ(r, -1) << said;
    EXPECT_NE(said.find("100276"), std::string::npos) << said;
    EXPECT_NE(said.find("Parallel Save Streams index setup failed on Corvane server "
                        "'no-such-host.invalid'"),
              std::string::npos)
        << said;
    // No index session is left behind.
    EXPECT_EQ(get_qvr_t_varp()->sc.index_handle, nullptr);
    savelist_free(list);
    attrlist_free(ss.attrs);
    free(ss.name);
    qvr_exit();
}

// Refusals before any server is asked: the run returns 1 with its message,
// and the process goes on (a refusal that exited would end this test).
TEST(SaveMain, RefusalsEndTheRunWithOne)
{
    struct Row {
        std::vector<std::string> words;
        const char *message;
    } const rows[] = {
        {{"-A", "x", "-C", "/tmp"}, "-A and -C are mutually exclusive"},
        {{"-O", "511K", "/tmp"}, "The minimum allowed save set cutoff size is 512 KB."},
        {{"-W", "0", "/tmp"}, "Summary width value must be an integer from 1 to 10000"},
        {{"-p", "a,b,c", "/tmp"}, "Supports one backup and clone pool only."},
        {{"-k", "12a", "/tmp"}, "'12a' is not a valid checkpoint ID."},
        {{"-y", "", "/tmp"}, "Empty retention time."},
        {{"-M", "2", "-I", "/dev/null"},
         "Save's -I option cannot be used with its Parallel savestreams"},
        {{"-M", "2", "-n", "/tmp"}, "Save's -n/-E options cannot be used"},
        {{"-n", "-a", "Server independent client direct=True", "/tmp"},
         "A device path must be specified with the parameter '-a Server independent device "
         "path=the_path'"},
        {{"-s", "localhost", "/tmp", "--help"}, "usage: save [<options>] [path ...]"},
    };
    for (const Row &row : rows) {
        std::string said;
        const int before = save_step;
        // A signal of an earlier run in this process is not this run's.
        quit_signal = SIGTERM;
        EXPECT_EQ(run_save(row.words, &said), 1) << row.words[0];
        EXPECT_EQ(said.find("terminated before completion"), std::string::npos) << said;
        EXPECT_NE(said.find(row.message), std::string::npos) << row.words[0] << "\n" << said;
        EXPECT_EQ(Quit, 0);
        EXPECT_GE(save_step, before);
        // The vector was the caller's: the thread's block keeps no pointer into it.
        EXPECT_EQ(get_save_t_varp()->argv, nullptr) << row.words[0];
        EXPECT_EQ(get_save_t_varp()->argc, 0) << row.words[0];
    }
    // A server-independent run leaves the next run of the host its own.
    EXPECT_EQ(get_qvr_t_varp()->server_independent, 0);
}

TEST(SaveMain, JobCommandMasksThePassword)
{
    struct Row {
        std::vector<std::string> argv;
        const char *line;
    } const rows[] = {
        // command_string quotes a word holding '='.
        {{"save", "-a", "password=s3cret", "/x"}, "save -a \"password=*******\" /x"},
        {{"save", "-aPassword = s3cret", "/x"}, "save \"-aPassword=*******\" /x"},
        {{"save", "-a", "DIRECT_ACCESS=No", "/x"}, "save -a \"DIRECT_ACCESS=No\" /x"},
        {{"save", "-N", "password=x", "/x"}, "save -N \"password=x\" /x"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> words = row.argv;
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        char *line = save_command_for_job(argv.data());
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, row.line);
        EXPECT_EQ(std::string(line).find("s3cret"), std::string::npos);
        free(line);
    }
}

TEST(SaveMain, RetryClassesOfTheConnection)
{
    struct Row {
        int code, start;
        save_retry_kind kind;
    } const rows[] = {
        {23005, 1, SAVE_RETRY_FREE},     // severity 3
        {-13, 1, SAVE_RETRY_FREE},       // the server is busy
        {25008, 1, SAVE_RETRY_FREE},     // type 2, number 8
        {24001, 1, SAVE_RETRY_COUNTED},  // type 2, severity 4
        {24001, 0, SAVE_RETRY_COUNTED},  // a connect too
        {23005, 0, SAVE_RETRY_NONE},     // a connect never retries freely
        {34001, 1, SAVE_RETRY_NONE},     // severity 4 outside type 2
        {55000, 1, SAVE_RETRY_NONE},
    };
    for (const Row &row : rows)
        EXPECT_EQ(save_retry_classify(row.code, row.start), row.kind) << row.code;
}

TEST(SaveMain, CompletionAttributes)
{
    save_flags_t flags{};
    ssinfo_t one{};
    one.savetime = 1700000000;
    struct Row {
        int estat, srs, indication;
        const char *status, *severity;
    } const rows[] = {
        {0, 3, 0, "succeeded", "10"},
        {0, 4, 30, "succeeded", "30"},
        {1, 3, 0, "failed", "50"},
        {-1, 4, 0, "failed", "50"},
        // An indication of severity 50 and more fails a run that returned 0.
        {0, 3, 60, "failed", "60"},
    };
    qvr_t *t = get_qvr_t_varp();
    const int32_t was = t->ind_max_severity;
    for (const Row &row : rows) {
        flags.srs = row.srs;
        t->ind_max_severity = row.indication;
        attr *list = nullptr;
        add_completion_status(&list, row.estat, &flags);
        EXPECT_STREQ(attrlist_value(list, "completion status"), row.status) << row.estat;
        EXPECT_STREQ(attrlist_value(list, "completion severity"), row.severity) << row.estat;
        attrlist_free(list);
    }
    t->ind_max_severity = was;
    attr *list = nullptr;
    add_completed_savetimes(&list, &one);
    EXPECT_STREQ(attrlist_value(list, "completed savetime"), "1700000000");
    attrlist_free(list);
    time_t times[] = {1700000001, 1700000002};
    ssinfo_t many{};
    many.nsavetimes = 2;
    many.savetimes = times;
    list = nullptr;
    add_completed_savetimes(&list, &many);
    const attr *a = attrlist_find(list, "completed savetime");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->values, nullptr);
    ASSERT_NE(a->values->next, nullptr);
    EXPECT_STREQ(a->values->text, "1700000001");
    EXPECT_STREQ(a->values->next->text, "1700000002");
    attrlist_free(list);
}

class SaveRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SaveRoadPrivate only";
        static const bool installed = [] {
            asm_layer_install();
            return true;
        }();
        (void)installed;
        ASSERT_TRUE(server.start(111)) << server.error();
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS}})
            ASSERT_TRUE(server.proc.route(prog, vers));
        set_do_not_use_immediate(1);
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        dir = tmp.path + "/tree";
        target = tmp.path + "/target";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        Quit = 0;
        qvr_exit();
        // The thread's cached resource-database connection is this case's server's,
        // which stops now: the next case's checks must not ask a dead one.
        Svcdb_cleanup();
        set_do_not_use_immediate(0);
        unrelocate();
        get_asm_t_varp()->Mode = 's';
        get_asm_t_varp()->Home[0] = '\0';
        if (was[0]) {
            EXPECT_EQ(chdir(was), 0);
        }
        server.proc.stop();
    }
    // Recovers a save set's stream (all of the media daemon's save sets by
    // default), from (dir by default) relocated to target; the walk's result.
    // Each save call of a session ends its files with an end mark: a stream
    // of several calls is read as that many runs of files.
    int recover(std::string held = "", std::string from = "", int calls = 1)
    {
        if (held.empty())
            held = server.proc.saved_sets();
        EXPECT_FALSE(held.empty());
        EXPECT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\n"));
        EXPECT_TRUE(server.proc.write_file(QVRSIMD_MMD_STREAM, held));
        EXPECT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "recover 1 mmd.stream\n"));
        qvr_t *t = get_qvr_t_varp();
        errinfo *err = qvr_init("localhost");
        EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
        rlist_t rl{};
        rstart_reply rs{};
        EXPECT_EQ(err = qvr_rstart(&rl, 0, &rs), nullptr) << resdbt::text_of(err);
        if (!rs.rs_streams)
            return -1;
        EXPECT_EQ(err = qvr_bind_recov_mm(rs.rs_streams, 1, "localhost", "client1", 0), nullptr)
            << resdbt::text_of(err);
        XDR *stream = nullptr;
        const uint32_t id = static_cast<uint32_t>(rs.rs_streams->v2);
        EXPECT_EQ(err = mm_retrieve_rs_info(t->qvr_mm_handle, id, rs.rs_streams, &stream), nullptr)
            << resdbt::text_of(err);
        int r = -1;
        if (stream) {
            asm_t *a = get_asm_t_varp();
            a->Mode = 'r';
            a->Ignor = 0;
            a->Ianswer = 'n';
            a->Iflg = &a->Ianswer;
            relocate(from.empty() ? dir : from, target);
            svsess_t sess{};
            sess.sv_xdr = *stream;
            r = asm_recover(&sess, nullptr);
            for (int i = 1; i < calls && r == ASM_OK; ++i)
                r = asm_recover(&sess, nullptr);
            if (is_xdrimmediate(stream))
                xdrimmediate_detach(stream);
            rstatus_reply end{};
            EXPECT_EQ(err = mm_rend(&t->qvr_mm_handle, id, &end), nullptr) << resdbt::text_of(err);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &rs);
        qvr_exit();
        return r;
    }

    // The stand-in's log `name` once it holds `text`, else as it is after
    // 60 s (a bound for a hang only). Once a save's data connection failed
    // it stops waiting for replies (Quit), so the requests of its closing
    // steps may reach the stand-in after the run has returned.
    std::string log_holding(const char *name, const std::string &text)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string log = server.proc.read_file(name);
        while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            usleep(10000);
            log = server.proc.read_file(name);
        }
        return log;
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    struct Tmp {
        std::string path = testutil::make_real_temp_dir("savemain");
        ~Tmp() { testutil::remove_tree(path); }
    } tmp;
    std::string dir, target;
    char was[4096]{};
};

std::string sh(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

TEST_F(SaveRoad, DISABLED_SavedTreeRecoversIdentical)
{
    mkdir((dir + "/sub").c_str(), 0750);
    mkdir((dir + "/sub/deep").c_str(), 0700);
    put(dir + "/a.log", noise(300000));
    put(dir + "/sub/b", std::string(70000, 'b'));
    put(dir + "/sub/deep/c", "c");
    put(dir + "/empty", "");
    ASSERT_EQ(symlink("sub/b", (dir + "/link").c_str()), 0);
    chmod((dir + "/a.log").c_str(), 0640);

    std::string said;
    char *ssname = nullptr;
    time_t savetime = 0;
    // -K: the directories above the tree are left out.
    const int r = run_save({"-s", "localhost", "-c", "client1", "-N", "files", "-a",
                            "DIRECT_ACCESS=No", "-a", "password=s3cret", "-L", "-x", "-K", dir},
                           &said, &ssname, &savetime);
    ASSERT_EQ(r, 0) << said;
    ASSERT_NE(ssname, nullptr);
    EXPECT_STREQ(ssname, "files");
    free(ssname);
    EXPECT_GT(savetime, 0);
    EXPECT_NE(said.find("The backup of save set 'files' succeeded."), std::string::npos) << said;
    EXPECT_EQ(save_total_files, 8) << said;  // the tree, 3 directories, 4 files and the link
    // The summary line ends with the file count.
    EXPECT_NE(said.find(": files  "), std::string::npos) << said;
    EXPECT_NE(said.find("      8 files\n"), std::string::npos) << said;

    // The job ended with the run's figures.
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("file count=8"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("completed savetime=" + std::to_string(savetime)), std::string::npos)
        << jobs;
    EXPECT_NE(jobs.find("data size="), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("completion status=succeeded"), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("Success status=succeeded"), std::string::npos) << jobs;
    // The password reaches neither the job nor the save set's attributes.
    EXPECT_NE(jobs.find("password=*******"), std::string::npos) << jobs;
    for (const char *log :
         {QVRSIMD_JOBD_LOG, QVRSIMD_MMD_LOG, QVRSIMD_MASTERD_LOG, "mmdbd.log", QVRSIMD_CREDSVC_LOG})
        EXPECT_EQ(server.proc.read_file(log).find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(server.proc.saved_sets().find("s3cret"), std::string::npos);

    ASSERT_EQ(recover(), ASM_OK);
    const std::string rec = target;
    EXPECT_EQ(sh("diff -r --no-dereference '" + dir + "' '" + rec + "' && echo same"), "same\n");
    EXPECT_EQ(sh("cmp '" + dir + "/a.log' '" + rec + "/a.log' && echo same"), "same\n");
    const std::string listing = "find . -printf '%y %m %s %l %p\\n' | sort";
    EXPECT_EQ(sh("cd '" + dir + "' && " + listing), sh("cd '" + rec + "' && " + listing));
}

// The entry list of the directory record named name in a stored stream
// of one or more save calls, sorted; found tells whether there was one.
std::vector<std::pair<std::string, uint64_t>> listed_in(std::string stream, const std::string &name,
                                                        bool *found)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    *found = false;
    svsess_t sess{};
    sess.sv_asmt = get_asm_t_varp();
    __qjmo_xdrmem_create(&sess.sv_xdr, stream.data(), static_cast<int>(stream.size()), XDR_DECODE);
    nde_init();
    for (;;) {
        sfhead h{};
        if (!xdr_sfhead(&sess.sv_xdr, &h)) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        if (!h.sf_more) {  // the end of one save call's files
            xdr_sfhead(&__xdr, &h);
            continue;
        }
        if (name == h.sf_saverec.sr_filename) {
            *found = true;
            uca *o = uca_alloc();
            if (o && uca_get(&h.sf_saverec, o))
                for (void *e = uca_direntry(o); e; e = Nde_funcs.nde_nextentry_func(e))
                    out.emplace_back(Nde_funcs.nde_name_func(e), Nde_funcs.nde_fileid_func(e));
            uca_free(o);
        }
        const int consumed = recover_consume(&sess, &h);
        xdr_sfhead(&__xdr, &h);
        if (!consumed)
            break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The names of dir as `ls -ia1p` gives them (directories marked with one
// separator, "." left out, ".." as it is) with their inode numbers, sorted.
std::vector<std::pair<std::string, uint64_t>> ls_listing(const std::string &dir)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    std::istringstream in(testutil::run_output("ls -ia1p '" + dir + "'"));
    uint64_t ino = 0;
    std::string n;
    while (in >> ino >> n) {
        if (n == "./")
            continue;
        out.emplace_back(n == "../" ? ".." : n, ino);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The directories above a saved path are saved after it, deepest first,
// each with its own status and an entry list naming the child; recovered
// from the root they rebuild the whole climb with their modes and owners.
TEST_F(SaveRoad, DISABLED_ConnectingDirectoriesRecoverTheClimb)
{
    const std::string deep = dir + "/a/b";
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0710), 0);
    ASSERT_EQ(mkdir(deep.c_str(), 0750), 0);
    put(deep + "/c", "c");
    put(dir + "/a/other", "not saved");
    put(dir + "/a/x", "x");
    std::string said;
    // Two paths below one directory: it is saved once, naming both.
    ASSERT_EQ(run_save({"-s", "localhost", "-c", "client1", "-N", "climb", "-a", "DIRECT_ACCESS=No",
                        "-x", deep + "/c", dir + "/a/x"},
                       &said),
              0)
        << said;
    // The climb in its order: the tree's own directories, then the rest.
    std::vector<std::string> climb;
    for (std::string d = deep; d.size() > 1; d = d.substr(0, d.rfind('/')))
        climb.push_back(d + "/");
    climb.push_back("/");
    size_t at = said.find(deep + "/c\n");
    ASSERT_NE(at, std::string::npos) << said;
    for (const std::string &d : climb) {
        const size_t next = said.find("\n" + d + "\n", at);
        ASSERT_NE(next, std::string::npos) << d << "\n" << said;
        at = next + 1;
    }
    EXPECT_EQ(said.find(dir + "/a/other"), std::string::npos) << said;
    for (const std::string &d : climb)
        EXPECT_EQ(said.find("\n" + d + "\n"), said.rfind("\n" + d + "\n")) << d;
    EXPECT_NE(said.find("The backup of save set 'climb' succeeded."), std::string::npos) << said;

    // The directory of both paths lists every entry with the number ls -i
    // shows and its kind mark.
    bool found = false;
    const auto listed = listed_in(server.proc.saved_sets(), dir + "/a/", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(listed, ls_listing(dir + "/a"));
    EXPECT_EQ(listed.size(), 4u);  // "..", "b/", "other" and "x"
    // The walk's call, then one call for each connecting directory.
    ASSERT_EQ(recover("", "/", 1 + static_cast<int>(climb.size())), ASM_OK);
    EXPECT_EQ(sh("cmp '" + deep + "/c' '" + target + deep + "/c' && echo same"), "same\n");
    EXPECT_EQ(sh("cmp '" + dir + "/a/x' '" + target + dir + "/a/x' && echo same"), "same\n");
    EXPECT_NE(access((target + dir + "/a/other").c_str(), F_OK), 0);
    // Modes and owners of every directory of the climb; times where nobody
    // else writes (the tree's own).
    for (const std::string &d : climb) {
        const bool ours = d.compare(0, dir.size(), dir) == 0;
        const std::string fmt = ours ? "%a %u %g %Y" : "%a %u %g";
        auto of = [&](const std::string &p) { return sh("stat -c '" + fmt + "' '" + p + "'"); };
        EXPECT_EQ(of(target + d), of(d)) << d;
    }
}

// The binary-log caller's form: the program path, an empty element, the
// options, an input file of logs, the caller's attributes and session type
// 60; the logs recover byte for byte.
TEST_F(SaveRoad, DISABLED_BinaryLogCallerForm)
{
    std::vector<std::string> logs;
    for (int i = 1; i <= 3; ++i) {
        logs.push_back(dir + "/mariadb-bin.00000" + std::to_string(i));
        put(logs.back(), "\xfe"
                         "bin" +
                             noise(20000 + 7 * i));
    }
    const std::string list = tmp.path + "/logs.list";
    put(list, logs[0] + "\n" + logs[1] + "\n" + logs[2] + "\n");
    attr *attrs = attrlist_build("*MYSQL_LOG_BASENAME", "mariadb-bin", nullptr, nullptr);
    attrlist_set(&attrs, "*MYSQL_LOG_START", "mariadb-bin.000001");
    attrlist_set(&attrs, "*MYSQL_LOG_END", "mariadb-bin.000003");
    std::vector<std::string> words = {SAVE_PROG, "",
                                      "-s",      "localhost",
                                      "-c",      "client1",
                                      "-l",      "full",
                                      "-N",      "db1_LOGS",
                                      "-a",      "DIRECT_ACCESS=No",
                                      "-a",      "De-duplication backup=No",
                                      "-L",      "-x",
                                      "-I",      list};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char *ssname = nullptr;
    time_t savetime = 0;
    int r = -2;
    const std::string said = testutil::capture_stderr(tmp.path + "/err", [&] {
        r = save_main(static_cast<int>(words.size()), argv.data(), attrs, 60, &ssname, &savetime,
                      0);
    });
    attrlist_free(attrs);
    ASSERT_EQ(r, 0) << said;
    EXPECT_STREQ(ssname, "db1_LOGS");
    free(ssname);
    EXPECT_GT(savetime, 0);
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("file count="), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("completed savetime=" + std::to_string(savetime)), std::string::npos);
    ASSERT_EQ(recover(), ASM_OK);
    for (const std::string &log : logs) {
        const std::string copy = target + log.substr(dir.size());
        EXPECT_EQ(sh("cmp '" + log + "' '" + copy + "' && echo same"), "same\n") << copy;
    }
}

TEST_F(SaveRoad, DISABLED_UnreachableServerFailsTheRun)
{
    put(dir + "/a", "a");
    std::string said;
    EXPECT_EQ(run_save({"-s", "no-such-host.invalid", "-c", "client1", "-L", dir}, &said), 1)
        << said;
    EXPECT_TRUE(server.proc.saved_sets().empty());
}

// The stand-in frozen mid-save, the deadlines given in the environment: the
// write that stalls fails the save within its deadline, and the failed
// save's end (the session's and the index's ends, the client's record of
// its server, the job's end) waits one receive deadline from that failure in
// all, on the test clock, where each of its calls would have waited its own.
// The stand-in stops at the first data record and the save holds more than
// a frozen reader's loopback buffers take in, so that it is always a write
// that stalls, never the session's end, however the load paces the two.
TEST_F(SaveRoad, DISABLED_AFrozenServerEndsTheFailedSaveWithinOneDeadline)
{
    put(dir + "/big", noise(48 << 20));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "refuse42\nfreezeafter 0\n"));
    setenv("QVR_MMD_SEND_TIMEOUT", "4", 1);
    setenv("QVR_MMD_RECV_TIMEOUT", "5", 1);
    std::string said;
    int r = 0;
    int64_t failed_at = 0, ended_at = 0, bound_left = -1;
    {
        // The live stand-in gets 50 us of wall time a millisecond waited.
        testutil::SleepMovesClock clock(true, 50);
        r = run_save({"-s", "localhost", "-c", "client1", "-L", dir}, &said);
        ended_at = qj_monotonic_us();
        failed_at = get_save_t_varp()->failed_at_us;
        bound_left = get_rpc_t_varp()->wait_until_us;
    }
    server.proc.thaw();
    unsetenv("QVR_MMD_SEND_TIMEOUT");
    unsetenv("QVR_MMD_RECV_TIMEOUT");
    EXPECT_NE(r, 0) << said;
    EXPECT_NE(server.proc.read_file(QVRSIMD_MMD_LOG).find("freeze "), std::string::npos);
    EXPECT_NE(said.find("failed: timed out after 4 s"), std::string::npos) << said;
    ASSERT_GT(failed_at, 0) << said;
    // From the failure to the end: the one deadline at most; no bound is
    // left on the caller's thread.
    EXPECT_LE(ended_at - failed_at, 5000 * 1000) << said;
    EXPECT_EQ(bound_left, 0);
}

// The stand-in's settings for the save program's children (the spawned
// environment is the library's copy; the texts stay for the process).
void child_environment(bool sibling_dies)
{
    static const std::string appid = "KRIX_SAVE_TEST_APPID=" +
                                     std::to_string(resdbt::StandIn::kAppid);
    qj_putenv(appid.c_str());
    qj_putenv("KRIX_SAVE_TEST_NO_IMMEDIATE=1");
    qj_putenv(sibling_dies ? "KRIX_SAVE_TEST_SIBLING_DIES=1" : "KRIX_SAVE_TEST_SIBLING_DIES=");
}

// The save set's numbers and names at the media daemon, in start order.
std::vector<std::pair<std::string, std::string>> save_sets(qvrsimd_test::Proc &proc)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream log(proc.read_file("mmd.log"));
    for (std::string line; std::getline(log, line);) {
        std::istringstream w(line);
        std::string ss, n, name;
        if (w >> ss >> n >> name && ss == "ss" && n != "0")
            out.emplace_back(n, name);
    }
    return out;
}

// -M 3: a scout and three emitters, each emitter a save set of its own; the
// three names of a hard-linked file go to one emitter, so that the recover
// links them again.
TEST_F(SaveRoad, DISABLED_ParallelStreamsSaveEveryNameOnce)
{
    mkdir((dir + "/sub").c_str(), 0755);
    for (int i = 0; i < 40; ++i)
        put(dir + (i % 2 ? "/sub/f" : "/f") + std::to_string(i), std::string(100 + i * 37, 'x'));
    put(dir + "/big", noise(200000));
    ASSERT_EQ(link((dir + "/big").c_str(), (dir + "/sub/big2").c_str()), 0);
    ASSERT_EQ(link((dir + "/big").c_str(), (dir + "/big3").c_str()), 0);
    child_environment(false);

    std::string said;
    std::vector<std::string> words = {"-s", "localhost",        "-c", "client1", "-N", "par",
                                      "-a", "DIRECT_ACCESS=No", "-L", "-x",      "-M", "3",
                                      dir};
    words.insert(words.begin(), SAVE_PROG);
    const int r = run_save_line(words, &said);
    ASSERT_EQ(r, 0) << said;
    const auto sets = save_sets(server.proc);
    EXPECT_EQ(sets.size(), 3u) << said;
    // The emitters name their save sets after the save point.
    for (const char *name : {"<1>par", "<2>par", "par"})
        EXPECT_NE(said.find(std::string("for the save set '") + name + "' (ssid"),
                  std::string::npos)
            << name;
    // Every file once, over the three save sets (the tree's 42 files, 2
    // directories, the connecting directories of the primary aside).
    EXPECT_GE(save_total_files, 45) << said;

    for (const auto &s : sets)
        ASSERT_EQ(recover(server.proc.read_file("mmd.stream." + s.first)), ASM_OK) << s.second;
    EXPECT_EQ(sh("diff -r '" + dir + "' '" + target + "' && echo same"), "same\n");
    EXPECT_EQ(sh("cd '" + target + "' && find . -samefile big | sort"),
              "./big\n./big3\n./sub/big2\n");
}

// A parallel save of dir named "par" over three streams (with -T when a save
// time is given); its output in *said.
int run_parallel_save(const std::string &dir, std::string *said, const std::string &savetime = "")
{
    std::vector<std::string> words = {SAVE_PROG, "-s", "localhost",        "-c", "client1", "-N",
                                      "par",     "-a", "DIRECT_ACCESS=No", "-L", "-x",      "-M",
                                      "3"};
    if (!savetime.empty())
        words.insert(words.end(), {"-T", savetime});
    words.push_back(dir);
    const int r = run_save_line(words, said);
    return r;
}

// A save set as the media database holds it.
struct StoredSet {
    std::string name;
    int64_t time = 0;
    std::string anchor;                   // "*mbs anchor saveset time"
    std::string os;                       // "OS", the client's description
    std::string ssid;                     // the id's long form
    std::vector<std::string> dependents;  // "*mbs dependents"
};

// client1's save sets of these names, oldest first.
std::vector<StoredSet> stored_sets(std::initializer_list<const char *> names)
{
    std::vector<StoredSet> out;
    mmdb_server("localhost");
    for (const char *name : names) {
        ss_lst *list = fetchss_name(0, "client1", name, 0, 0, 0);
        EXPECT_EQ(mmdb_get_error(), nullptr) << name;
        for (const ss_lst *l = list; l; l = l->next) {
            StoredSet s;
            s.name = l->ss->ss_name ? l->ss->ss_name : "";
            s.time = l->ss->ss_time;
            if (const char *a = attrlist_value(l->ss->ss_al, "*mbs anchor saveset time"))
                s.anchor = a;
            if (const char *os = attrlist_value(l->ss->ss_al, "OS"))
                s.os = os;
            char id[QJUI_STRING_SIZE];
            s.ssid = qjui_to_string(&l->ss->ss_ssid, id, 1);
            if (const attr *d = attrlist_find(l->ss->ss_al, "*mbs dependents"))
                for (const val *v = d->values; v; v = v->next)
                    s.dependents.push_back(v->text);
            out.push_back(s);
        }
        ss_lst_free_all(list);
    }
    std::sort(out.begin(), out.end(),
              [](const StoredSet &a, const StoredSet &b) { return a.time < b.time; });
    return out;
}

// The save time each save set asked the media daemon for and the one it
// was given, in start order.
std::vector<std::pair<int64_t, int64_t>> asked_and_given(qvrsimd_test::Proc &proc)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    std::map<std::string, int64_t> given;
    std::istringstream sets(proc.read_file(QVRSIMD_MMD_SETS));
    std::string n;
    for (int64_t t = 0; sets >> n >> t;)
        given[n] = t;
    std::istringstream log(proc.read_file(QVRSIMD_MMD_LOG));
    for (std::string line; std::getline(log, line);) {
        std::istringstream w(line);
        std::string ss, name;
        int64_t asked = 0;
        if (w >> ss >> n >> name >> asked && ss == "ss" && n != "0")
            out.emplace_back(asked, given.count(n) ? given[n] : -1);
    }
    return out;
}

// Every stream's save set has a save time of its own, the primary's the
// latest, and each is given the time it asks for: the siblings past
// seconds, the primary the current one, so that no stream waits for its
// time to come. A second save right after sorts wholly after the first
// (the siblings never take a second before the name's last save set), as
// the chain of the save point's backups is ordered by save time.
TEST_F(SaveRoad, DISABLED_ParallelStreamsTakeDistinctTimesWithoutWaiting)
{
    for (int i = 0; i < 12; ++i)
        put(dir + "/f" + std::to_string(i), std::string(300 + i * 51, 'p'));
    child_environment(false);
    std::string said;
    ASSERT_EQ(run_parallel_save(dir, &said), 0) << said;
    const auto first = asked_and_given(server.proc);
    ASSERT_EQ(first.size(), 3u) << server.proc.read_file(QVRSIMD_MMD_LOG);
    for (const auto &[asked, given] : first)
        EXPECT_EQ(given, asked) << server.proc.read_file(QVRSIMD_MMD_LOG);
    ASSERT_EQ(run_parallel_save(dir, &said), 0) << said;
    EXPECT_EQ(asked_and_given(server.proc).size(), 6u);

    const std::vector<StoredSet> sets = stored_sets({"par", "<1>par", "<2>par"});
    ASSERT_EQ(sets.size(), 6u);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Oldest first: each run's two siblings, then its primary.
        const StoredSet *s = &sets[static_cast<size_t>(run) * 3];
        EXPECT_NE(s[0].name, "par");
        EXPECT_NE(s[1].name, "par");
        EXPECT_LT(s[0].time, s[1].time);
        EXPECT_LT(s[1].time, s[2].time);
        ASSERT_EQ(s[2].name, "par");
        EXPECT_EQ(s[2].anchor, std::to_string(s[0].time));
        // The primary names both siblings, the first run's (the server's
        // first ids) too.
        std::vector<std::string> deps = s[2].dependents, siblings = {s[0].ssid, s[1].ssid};
        std::sort(deps.begin(), deps.end());
        std::sort(siblings.begin(), siblings.end());
        EXPECT_EQ(deps, siblings);
    }
}

// A parallel save given its own save time asks for it in every stream: the
// server gives the streams that second and the next ones, the primary's the
// latest.
TEST_F(SaveRoad, DISABLED_ParallelStreamsKeepTheSavesOwnTime)
{
    put(dir + "/f", "given");
    child_environment(false);
    const int64_t when = static_cast<int64_t>(std::time(nullptr)) - 100;
    std::string said;
    ASSERT_EQ(run_parallel_save(dir, &said, std::to_string(when)), 0) << said;
    const auto times = asked_and_given(server.proc);
    ASSERT_EQ(times.size(), 3u) << server.proc.read_file(QVRSIMD_MMD_LOG);
    for (const auto &t : times)
        EXPECT_EQ(t.first, when);
    const std::vector<StoredSet> sets = stored_sets({"par", "<1>par", "<2>par"});
    ASSERT_EQ(sets.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sets[static_cast<size_t>(i)].time, when + i);
    EXPECT_EQ(sets[2].name, "par");
    // Every stream describes this host as the director does: the children
    // are handed its OS description.
    for (const StoredSet &set : sets)
        EXPECT_EQ(set.os, sysdesc_os_description()) << set.name;
}

// The index daemon's "start" lines, one a session.
size_t index_sessions(qvrsimd_test::Proc &proc)
{
    std::istringstream log(proc.read_file(QVRSIMD_INDEXD_LOG));
    size_t n = 0;
    for (std::string line; std::getline(log, line);)
        n += line.rfind("start ", 0) == 0 ? 1 : 0;
    return n;
}

// With renamed-directory lookups on (-o), the scout of a -M save opens an
// index session of its own for its walk and closes it; without them it
// opens none.
TEST_F(SaveRoad, DISABLED_ScoutOpensTheIndexForRenameLookups)
{
    for (int i = 0; i < 6; ++i)
        put(dir + "/f" + std::to_string(i), std::string(100 + i, 'x'));
    child_environment(false);
    size_t sessions[2] = {};
    for (const bool lookups : {false, true}) {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_LOG, ""));
        std::vector<std::string> words = {SAVE_PROG, "-s",      "localhost",
                                          "-c",      "client1", "-N",
                                          "ren",     "-a",      "DIRECT_ACCESS=No",
                                          "-L",      "-x",      "-M",
                                          "2"};
        if (lookups)
            words.insert(words.end(), {"-o", "RENAMED_DIRECTORIES:index_lookup=on;"});
        words.push_back(dir);
        std::string said;
        const int r = run_save_line(words, &said);
        ASSERT_EQ(r, 0) << said;
        EXPECT_EQ(said.find("100276"), std::string::npos) << said;
        const std::string log = server.proc.read_file(QVRSIMD_INDEXD_LOG);
        sessions[lookups] = index_sessions(server.proc);
        if (lookups) {
            EXPECT_NE(log.find("start client1 "), std::string::npos) << log;
        }
    }
    EXPECT_EQ(sessions[1], sessions[0] + 1);
}

// With -M #2 each path is a save point on its own thread: a grant of 4
// starts both with their two streams at once; when the first ends, its two
// streams go back to the job daemon, and both recover equal.
TEST_F(SaveRoad, DISABLED_DynamicStreamsRunSavePointsOnThreads)
{
    for (const char *sub : {"/a", "/b"}) {
        mkdir((dir + sub).c_str(), 0755);
        for (int i = 0; i < 12; ++i)
            put(dir + sub + "/f" + std::to_string(i), std::string(50 + i * 91, 'y'));
    }
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_CONF, "grant 4\n"));
    // The client's resource as the server makes it: its default parallelism.
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    reset_client_parallelism_cache();
    child_environment(false);
    std::vector<std::string> words = {
        SAVE_PROG, "-s", "localhost", "-c", "client1",  "-a",      "DIRECT_ACCESS=No",
        "-L",      "-x", "-M",        "#2", dir + "/a", dir + "/b"};
    std::string said;
    const int r = run_save_line(words, &said);
    Is_DPSS = 0;
    EXPECT_EQ(Client_parallelism, 12);
    Client_parallelism = 0;
    reset_client_parallelism_cache();
    ASSERT_EQ(r, 0) << said;
    const std::string log = server.proc.read_file(QVRSIMD_JOBD_LOG);
    std::vector<std::string> asked, back;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("460\t", 0) == 0)
            asked.push_back(line);
        if (line.rfind("470\t", 0) == 0)
            back.push_back(line);
    }
    ASSERT_EQ(asked.size(), 1u) << log;
    EXPECT_NE(asked[0].find("parallelism=4"), std::string::npos) << asked[0];
    ASSERT_EQ(back.size(), 1u) << log;
    EXPECT_NE(back[0].find("parallelism=2"), std::string::npos) << back[0];
    // Two save sets per save point, named after its path.
    const auto sets = save_sets(server.proc);
    EXPECT_EQ(sets.size(), 4u) << said;
    for (const std::string &name : {dir + "/a", "<1>" + dir + "/a", dir + "/b", "<1>" + dir + "/b"})
        EXPECT_NE(said.find("for the save set '" + name + "' (ssid"), std::string::npos) << name;
    for (const auto &s : sets)
        ASSERT_EQ(recover(server.proc.read_file("mmd.stream." + s.first)), ASM_OK) << s.second;
    EXPECT_EQ(sh("diff -r '" + dir + "' '" + target + "' && echo same"), "same\n");
}

// A dynamic save is refused before any stream is asked for when the client's
// parallelism cannot be read (133075) or is below a save point's streams
// (133077); nothing is saved.
TEST_F(SaveRoad, DISABLED_DynamicSaveRefusedBeyondTheClientsParallelism)
{
    put(dir + "/a", "a");
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_CONF, "grant 4\n"));
    struct Row {
        const char *parallelism;  // absent: no client resource
        const char *streams;
        std::vector<const char *> messages;
    } const rows[] = {
        {nullptr, "#2", {"182135:", "133075:"}},
        {"1", "#2", {"133077:"}},
    };
    child_environment(false);
    for (const Row &row : rows) {
        server.clear();
        if (row.parallelism)
            server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                             {{"name", "client1"},
                                                              {"parallelism", row.parallelism}})));
        reset_client_parallelism_cache();
        std::vector<std::string> words = {SAVE_PROG, "-s", "localhost",        "-c",
                                          "client1", "-a", "DIRECT_ACCESS=No", "-L",
                                          "-x",      "-M", row.streams,        dir};
        std::string said;
        const int r = run_save_line(words, &said);
        Is_DPSS = 0;
        const std::string which = row.parallelism ? row.parallelism : "none";
        EXPECT_NE(r, 0) << which << said;
        for (const char *m : row.messages)
            EXPECT_NE(said.find(m), std::string::npos) << which << ": " << m << "\n" << said;
        EXPECT_NE(said.find("113706:"), std::string::npos) << which << said;
        EXPECT_TRUE(save_sets(server.proc).empty()) << which;
        EXPECT_EQ(server.proc.read_file(QVRSIMD_JOBD_LOG).find("460\t"), std::string::npos)
            << which;
    }
    Client_parallelism = 0;
    reset_client_parallelism_cache();
}

// Children of this process that run the save program.
int save_children()
{
    int n = 0;
    DIR *d = opendir("/proc");
    if (!d)
        return -1;
    while (dirent *e = readdir(d)) {
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state;
        long ppid = 0;
        if (in >> pid >> comm >> state >> ppid && ppid == getpid() && comm == "(save)")
            ++n;
    }
    closedir(d);
    return n;
}

// An emitter that dies before it reports its version fails the save point
// with 125798; every child is stopped and reaped, nothing is reported saved.
TEST_F(SaveRoad, DISABLED_DeadEmitterFailsTheSavePoint)
{
    put(dir + "/a", "a");
    child_environment(true);
    std::vector<std::string> words = {SAVE_PROG, "-s", "localhost",        "-c", "client1", "-N",
                                      "par",     "-a", "DIRECT_ACCESS=No", "-L", "-x",      "-M",
                                      "2",       dir};
    std::string said;
    const int r = run_save_line(words, &said);
    child_environment(false);
    EXPECT_NE(r, 0) << said;
    EXPECT_NE(said.find("125798:"), std::string::npos) << said;
    EXPECT_NE(said.find("has encountered a critical error."), std::string::npos) << said;
    EXPECT_EQ(said.find("succeeded."), std::string::npos) << said;
    EXPECT_EQ(save_children(), 0);
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("completion status=failed"), std::string::npos) << jobs;
}

// The children this thread started, running or not yet reaped.
int children_of_this_thread()
{
    std::ifstream in("/proc/thread-self/children");
    int n = 0;
    for (long pid = 0; in >> pid;)
        ++n;
    return n;
}

// For its life, the director's clock is the system's until its second
// reading on this thread once `children` run here (the scout, started
// last): the first takes every emitter's activity as the names start
// coming, the second is the inactivity check at the top of the first pass,
// from which on the clock is ahead by more than T minutes.
class ClockPastTimeoutAfterTheScout {
public:
    explicit ClockPastTimeoutAfterTheScout(int children)
    {
        want() = children;
        seen() = 0;
        ahead() = 0;
        owner() = pthread_self();
        saved_ = qj_test_controls_in_force();
        testutil::set_clock([]() -> time_t {
            if (ahead() == 0 && pthread_equal(pthread_self(), owner()) &&
                children_of_this_thread() >= want() && ++seen() == 2)
                ahead() = static_cast<time_t>(Macro_timeout_mins) * 60 + 1;
            return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + ahead();
        });
    }
    ~ClockPastTimeoutAfterTheScout() { qj_test_control(&saved_); }
    ClockPastTimeoutAfterTheScout(const ClockPastTimeoutAfterTheScout &) = delete;
    ClockPastTimeoutAfterTheScout &operator=(const ClockPastTimeoutAfterTheScout &) = delete;
    bool moved() const { return ahead() > 0; }

private:
    static std::atomic<int> &want()
    {
        static std::atomic<int> v{0};
        return v;
    }
    static std::atomic<int> &seen()
    {
        static std::atomic<int> v{0};
        return v;
    }
    static std::atomic<time_t> &ahead()
    {
        static std::atomic<time_t> v{0};
        return v;
    }
    static pthread_t &owner()
    {
        static pthread_t v{};
        return v;
    }
    qj_test_controls saved_{};
};

// Emitters silent for longer than T when the names start are each sent a
// keep-alive before any name (their test program fails the save point
// otherwise), and the save ends whole: its streams recover the tree. With
// time-outs off nothing is watched: the same clock sends none.
TEST_F(SaveRoad, DISABLED_SilentStreamsHearAKeepaliveFirstAndTheSaveEndsWhole)
{
    mkdir((dir + "/sub").c_str(), 0755);
    for (int i = 0; i < 12; ++i)
        put(dir + (i % 2 ? "/sub/k" : "/k") + std::to_string(i), std::string(500 + i * 97, 'k'));
    put(dir + "/big", noise(150000));
    child_environment(false);
    const struct {
        const char *what;
        const char *saveops;  // -o
        const char *first;    // what each emitter requires to hear first
    } rows[] = {
        {"time-outs on", nullptr, "KRIX_SAVE_TEST_KEEPALIVE_FIRST=1"},
        {"time-outs off", "PSS:timeout_mins=0", "KRIX_SAVE_TEST_KEEPALIVE_FIRST=0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        qj_putenv(row.first);
        std::vector<std::string> words = {SAVE_PROG, "-s",      "localhost",
                                          "-c",      "client1", "-N",
                                          "par",     "-a",      "DIRECT_ACCESS=No",
                                          "-L",      "-x",      "-M",
                                          "2"};
        if (row.saveops)
            words.insert(words.end(), {"-o", row.saveops});
        words.push_back(dir);
        std::string said;
        int r = -1;
        bool moved = false;
        {
            ClockPastTimeoutAfterTheScout clock(children_of_this_thread() + 3);
            r = run_save_line(words, &said);
            moved = clock.moved();
        }
        qj_putenv("KRIX_SAVE_TEST_KEEPALIVE_FIRST=");
        PSS_timeout = 1;
        Macro_timeout_mins = 25;
        EXPECT_TRUE(moved) << said;
        ASSERT_EQ(r, 0) << said;
        EXPECT_EQ(said.find("125798:"), std::string::npos) << said;
    }
    // The first save's streams recover the tree whole.
    const auto sets = save_sets(server.proc);
    ASSERT_EQ(sets.size(), 4u);
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(recover(server.proc.read_file("mmd.stream." + sets[i].first)), ASM_OK)
            << sets[i].second;
    EXPECT_EQ(sh("diff -r '" + dir + "' '" + target + "' && echo same"), "same\n");
}

// Refused session starts: severity-3 refusals retry freely, a type-2
// severity-4 one three times before message 175024; the waits (30 s and
// more) pass on the test's clock.
TEST_F(SaveRoad, DISABLED_RefusedStartsRetryByTheirClass)
{
    put(dir + "/a", "a");
    struct Row {
        const char *rule;
        int result;
        unsigned starts;
        bool gives_up;  // message 175024
    } const rows[] = {
        {"starterr 23005 2\n", 0, 3, false},
        {"starterr 24005 10\n", -1, 4, true},
        {"starterr 55001 10\n", -1, 1, true},
    };
    for (const Row &row : rows) {
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, row.rule));
        std::string said;
        int64_t slept_ms;
        {
            testutil::SleepMovesClock clock;
            EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L",
                                "-x", "-v", dir},
                               &said),
                      row.result)
                << row.rule << said;
            slept_ms = clock.slept();
        }
        // One wait of 30 s or more before every start after the first.
        unsigned waits = 0;
        for (size_t at = said.find("then retrying\n"); at != std::string::npos;
             at = said.find("then retrying\n", at + 1))
            ++waits;
        EXPECT_EQ(waits, row.starts - 1) << row.rule;
        EXPECT_GE(slept_ms, int64_t{waits} * SAVE_RETRY_FIRST_WAIT_S * 1000) << row.rule;
        EXPECT_EQ(said.find("175024:") != std::string::npos, row.gives_up) << row.rule << said;
        if (row.result == 0) {
            EXPECT_NE(said.find("waiting 30 seconds then retrying"), std::string::npos) << said;
            EXPECT_NE(said.find(" successfully started"), std::string::npos) << said;
        }
    }
}

// A checkpointed save that the media daemon cuts off part-way stays in the
// media database as a partial save set; "-k ID" continues it after the last
// entry its index holds, as the next piece of the sequence, and the two
// pieces recover the whole tree.
TEST_F(SaveRoad, DISABLED_CheckpointRestartCompletesTheTree)
{
    for (int d = 0; d < 6; ++d) {
        const std::string sub = dir + "/d" + std::to_string(d);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        for (int f = 0; f < 4; ++f)
            put(sub + "/f" + std::to_string(f), noise(30000 + 1000 * d + f));
    }
    const std::vector<std::string> common = {"-s",      "localhost", "-c",
                                             "client1", "-a",        "DIRECT_ACCESS=No",
                                             "-L",      "-x",        "-K"};
    std::vector<std::string> first = common;
    first.insert(first.end(), {"-k", "0", dir});
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "dropafter 10\n"));
    std::string said;
    EXPECT_NE(run_save(first, &said), 0) << said;
    const auto cut = save_sets(server.proc);
    ASSERT_EQ(cut.size(), 1u) << said;
    // The sequence's id is the first piece's save time.
    std::string id;
    {
        std::istringstream log(server.proc.read_file("mmd.log"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream w(line);
            std::string ss, n, name, time;
            if (w >> ss >> n >> name >> time && ss == "ss" && n == cut[0].first)
                id = time;
        }
    }
    ASSERT_FALSE(id.empty());

    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
    std::vector<std::string> restart = common;
    restart.insert(restart.end(), {"-k", id});
    ASSERT_EQ(run_save(restart, &said), 0) << said;
    const auto sets = save_sets(server.proc);
    ASSERT_EQ(sets.size(), 2u) << said;
    // The new piece continues the sequence.
    const std::string log = server.proc.read_file("mmd.log");
    EXPECT_NE(log.find("*checkpoint_id=" + id), std::string::npos) << log;
    EXPECT_NE(log.find("*checkpoint_seq=2"), std::string::npos) << log;
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("Checkpoint restart ID=" + id), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("Checkpoint restart sequence=2"), std::string::npos) << jobs;
    // What the first piece holds is not saved again.
    EXPECT_LT(save_total_files, 6 * 4 + 7) << said;

    // The later piece first: a file the cut left short in the first piece
    // is then kept whole.
    EXPECT_EQ(recover(server.proc.read_file("mmd.stream." + sets[1].first)), ASM_OK);
    recover(server.proc.read_file("mmd.stream." + sets[0].first));
    EXPECT_EQ(sh("diff -r '" + dir + "' '" + target + "' && echo same"), "same\n");
}

// Without -L a path on a file system mounted from another host refuses the
// save; a checkpoint restart does not ask again, and goes on to look for its
// sequence.
TEST_F(SaveRoad, DISABLED_RemotePathsRefusedUnlessRestarting)
{
    put(dir + "/a", "a");
    ASSERT_TRUE(qj_mkdirpath(qj_syspath("/etc").c_str(), 0755));
    std::ofstream(qj_syspath("/etc/mtab")) << "localhost:/export " << dir << " nfs rw 0 0\n";
    const std::vector<std::string> common = {"-s", "localhost",        "-c", "client1",
                                             "-a", "DIRECT_ACCESS=No", "-x", "-K"};
    std::string said;
    std::vector<std::string> plain = common;
    plain.push_back(dir);
    EXPECT_EQ(run_save(plain, &said), 1) << said;
    EXPECT_NE(said.find("1 remote path(s) specified"), std::string::npos) << said;
    EXPECT_NE(said.find("rerun save with \"-L\""), std::string::npos) << said;

    std::vector<std::string> restart = common;
    restart.insert(restart.end(), {"-k", "1700000000", dir});
    EXPECT_NE(run_save(restart, &said), 0) << said;
    EXPECT_EQ(said.find("remote path(s) specified"), std::string::npos) << said;
    std::ofstream(qj_syspath("/etc/mtab")) << "";
    EXPECT_TRUE(save_sets(server.proc).empty()) << said;
}

// Times checked against each other once the server is reached: each refusal
// names both times as the calendar shows them, and nothing is saved.
TEST_F(SaveRoad, DISABLED_TimesRefusedAgainstTheBrowseTime)
{
    put(dir + "/a", "a");
    auto shown = [](const char *text) {
        char b[64];
        return std::string(nctime(qj_ret_time_roundup(qvr_getdate(text)), b, sizeof b));
    };
    const std::string later = shown("01/01/2099"), earlier = shown("01/01/2098");
    struct Row {
        std::vector<std::string> times;
        std::string message;
    } const rows[] = {
        {{"-w", "01/01/2099", "-y", "01/01/2098"},
         "retention time `" + earlier + "' must be later than browse time `" + later + "'"},
        // A retention given as the browse text stands; the twin's may not be earlier.
        {{"-w", "01/01/2099", "-y", "01/01/2099,01/01/2098"},
         "twin retention time `" + earlier + "' must be later or equal to browse time `" + later +
             "'"},
        {{"-e", "01/01/2099", "-w", "01/01/2099"},
         "Cannot specify an expiration time when a browse or retention time is specified."},
    };
    for (const Row &row : rows) {
        std::vector<std::string> words = {"-s",      "localhost", "-c",
                                          "client1", "-a",        "DIRECT_ACCESS=No",
                                          "-L",      "-x",        "-K"};
        words.insert(words.end(), row.times.begin(), row.times.end());
        words.push_back(dir);
        std::string said;
        EXPECT_EQ(run_save(words, &said), 1) << row.times[0] << said;
        EXPECT_NE(said.find(row.message), std::string::npos) << row.message << "\n" << said;
    }
    EXPECT_TRUE(save_sets(server.proc).empty());
}

// The save set's attributes are checked before a session opens: an invalid
// deduplication request stops the run, an offset-map request with its hint
// is taken out of the save set's attributes into the walk.
TEST_F(SaveRoad, DISABLED_SaveSetChecksBeforeTheSession)
{
    put(dir + "/a", "a");
    std::string said;
    EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-a",
                        "De-duplication backup=yes", "-L", "-x", "-K", dir},
                       &said),
              -1)
        << said;
    EXPECT_NE(said.find("90026:"), std::string::npos) << said;
    EXPECT_TRUE(save_sets(server.proc).empty());

    time_t when = 0;
    EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-a",
                        "*GLR_OFFSET_MAP=Yes", "-a", "*GLR_HINT=db2", "-L", "-x", "-K", dir},
                       &said, nullptr, &when),
              0)
        << said;
    EXPECT_NE(said.find("GLR offset maps will be created for this saveset."), std::string::npos)
        << said;
    // The walk saves the map file after the tree.
    EXPECT_NE(said.find("_om.bin\n"), std::string::npos) << said;
    const std::string log = server.proc.read_file("mmd.log");
    EXPECT_EQ(log.find("GLR_HINT"), std::string::npos) << log;
    EXPECT_NE(log.find("jobattrs "), std::string::npos) << log;
    // Once the session ended, the request and the saved map's name reach the
    // save set's record in the media database.
    EXPECT_NE(said.find("Offset map creation succeeded for SSID "), std::string::npos) << said;
    mmdb_server("localhost");
    ss_t *ss = nullptr;
    errinfo *err = get_ss_bytime("client1", when, &ss, 1, 0);
    ASSERT_EQ(err, nullptr) << resdbt::text_of(err);
    ASSERT_NE(ss, nullptr);
    EXPECT_STREQ(attrlist_value(ss->ss_al, "*GLR_OFFSET_MAP"), "Yes");
    EXPECT_STREQ(attrlist_value(ss->ss_al, "*GLR_HINT"), "db2");
    const char *map = attrlist_value(ss->ss_al, "*GLR_OFFSET_MAP_FILENAME");
    ASSERT_NE(map, nullptr);
    const std::string saved = map;
    EXPECT_EQ(saved.size() - saved.rfind("_om.bin"), 7u) << saved;
    EXPECT_NE(said.find(saved + "\n"), std::string::npos) << said;
    xdr_ss_t(&__xdr, ss);
    free(ss);
}

// The attributes of the save sessions' parameter requests (application 43)
// at the stand-in's credential service since its log was last cleared.
std::vector<std::string> session_parms(qvrsimd_test::Proc &proc)
{
    std::vector<std::string> out;
    std::istringstream log(proc.read_file(QVRSIMD_CREDSVC_LOG));
    for (std::string line; std::getline(log, line);)
        if (line.rfind("parms app=43 attrs=", 0) == 0)
            out.push_back(";" + line.substr(19) + ";");
    return out;
}

// The value of attribute name in such a text; "-" when absent.
std::string value_in(const std::string &attrs, const std::string &name)
{
    const size_t at = attrs.find(";" + name + "=");
    if (at == std::string::npos)
        return "-";
    const size_t from = at + name.size() + 2;
    return attrs.substr(from, attrs.find(';', from) - from);
}

// A "volume pool" of two values: the save set goes to the first pool, a twin
// session beside it asks for a clone of that save set in the second pool
// with the twin's retention (-y's second value over the pool text's). The
// stand-in's storage daemon has no Client Direct device for the twin, the
// one stream a twin copies: the copy fails, the save set stays, and the run
// says 4 (5 with "Fail Backup On Twin Failure" "Yes").
TEST_F(SaveRoad, DISABLED_TwinCopyGoesToTheSecondPool)
{
    put(dir + "/a", "a");
    const long long day = 24 * 3600;
    struct Case {
        const char *second, *y, *fail;
        int result;
        long long lo_days, hi_days;  // the twin's retention from now; -1: the primary's
        const char *said;
    } cases[] = {
        {"Clone/+3 months", nullptr, nullptr, 4, 88, 93, nullptr},
        {"Clone/+3 months", "+1 year,+2 years", "Yes", 5, 729, 733, nullptr},
        {"Clone", nullptr, "No", 4, -1, -1, nullptr},
        {"Clone/no such date", nullptr, nullptr, 4, -1, -1,
         "Twin copy retention value requested 'no such date' could not be converted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.second) + (c.y ? std::string(" -y ") + c.y : ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_JOBD_LOG, ""));
        attr *attrs = attrlist_build("volume pool", "Default", c.second, nullptr, nullptr);
        if (c.fail)
            attrlist_set(&attrs, "Fail Backup On Twin Failure", c.fail);
        std::vector<std::string> words = {"-s",      "localhost", "-c",
                                          "client1", "-a",        "DIRECT_ACCESS=No",
                                          "-L",      "-x",        "-K"};
        if (c.y)
            words.insert(words.end(), {"-y", c.y});
        words.push_back(dir);
        std::string said;
        const time_t before = time(nullptr);
        EXPECT_EQ(run_save(words, &said, nullptr, nullptr, attrs), c.result) << said;
        attrlist_free(attrs);
        EXPECT_NE(said.find("Twinning thread failed with error: Unable to set up DFA session."),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("205098"), std::string::npos) << said;
        EXPECT_NE(said.find("Twinning to pool Clone failed"), std::string::npos) << said;
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        // The primary save set was written all the same (its summary line),
        // into the first pool.
        EXPECT_NE(said.find(dir + "  1 KB"), std::string::npos) << said;
        const std::string mmd = server.proc.read_file(QVRSIMD_MMD_LOG);
        EXPECT_NE(mmd.find(";volume pool=Default\n"), std::string::npos) << mmd;
        // The twin asked for a clone of it at the storage daemon.
        EXPECT_NE(mmd.find("clonestart\n"), std::string::npos) << mmd;
        // The save set's status reaches the job after the twin has been heard:
        // failed, as is the job's completion.
        const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
        EXPECT_NE(jobs.find("Success status=failed"), std::string::npos) << jobs;
        EXPECT_EQ(jobs.find("Success status=succeeded"), std::string::npos) << jobs;
        EXPECT_NE(jobs.find("completion status=failed"), std::string::npos) << jobs;
        EXPECT_NE(mmd.find("Twinning session=Yes"), std::string::npos) << mmd;

        const std::vector<std::string> starts = session_parms(server.proc);
        ASSERT_EQ(starts.size(), 2u) << said;
        const bool first_is_twin = value_in(starts[0], "Twinning session") == "Yes";
        const std::string &primary = starts[first_is_twin ? 1 : 0];
        const std::string &twin = starts[first_is_twin ? 0 : 1];
        EXPECT_EQ(value_in(primary, "volume pool"), "Default") << primary;
        EXPECT_EQ(value_in(primary, "Twinning session"), "-") << primary;
        EXPECT_EQ(value_in(twin, "Twinning session"), "Yes") << twin;
        EXPECT_EQ(value_in(twin, "volume pool"), "Clone") << twin;
        EXPECT_EQ(value_in(twin, "Proxy Clone"), "Yes") << twin;
        EXPECT_EQ(value_in(twin, "rec2save operation type"), "clone") << twin;
        EXPECT_NE(value_in(twin, "save sets"), "-") << twin;
        const std::string kept = value_in(twin, "auth expiry 64-bit");
        if (c.lo_days < 0) {
            EXPECT_EQ(kept, value_in(primary, "auth expiry 64-bit")) << twin;
        } else {
            ASSERT_NE(kept, "-") << twin;
            EXPECT_GE(std::atoll(kept.c_str()), before + c.lo_days * day) << twin;
            EXPECT_LE(std::atoll(kept.c_str()), before + c.hi_days * day) << twin;
            EXPECT_NE(kept, value_in(primary, "auth expiry 64-bit")) << primary;
        }
    }
}

// The closing step of a save on the group runner's channel (one the save
// did not open) points at the group runner's log; on its own channel it
// does not.
TEST_F(SaveRoad, DISABLED_ClosingStepNamesTheChannelsOwner)
{
    put(dir + "/a", "a");
    std::string said;
    ASSERT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L", "-x",
                        "-K", dir},
                       &said),
              0)
        << said;
    EXPECT_NE(said.find("Backup has succeeded. Save is exiting.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("grprun"), std::string::npos) << said;

    // A job channel handed down to the save, as the group runner does.
    qvr_t *t = get_qvr_t_varp();
    ASSERT_EQ(job_get_worker_channel("localhost"), nullptr);
    t->ssnchn_owned = 0;
    struct Drop {
        qvr_t *t;
        ~Drop()
        {
            close_jobs_chnl(t->ssnchn);
            t->ssnchn = nullptr;
            t->jobid = 0;
        }
    } drop{t};
    EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L", "-x",
                        "-K", dir},
                       &said),
              0)
        << said;
    EXPECT_NE(said.find("174416"), std::string::npos) << said;
    EXPECT_NE(said.find("Backup has succeeded. Save is exiting. See the grprun log to track the "
                        "closure steps of the backup."),
              std::string::npos)
        << said;
    // A save that fails on that channel: the storage daemon drops the data
    // connection while a large file is on its way.
    put(dir + "/big", noise(8 << 20));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "drop 39\n"));
    EXPECT_NE(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L", "-x",
                        "-K", dir},
                       &said),
              0)
        << said;
    EXPECT_NE(said.find("174918"), std::string::npos) << said;
    EXPECT_NE(said.find("Unable to complete the backup. See the grprun log to track the closure "
                        "steps of the backup."),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("174417"), std::string::npos) << said;
}

// One of two operands does not exist: the other is saved, the run ends with
// 1, and its closing step says the backup could not be completed, never
// that it succeeded.
TEST_F(SaveRoad, DISABLED_AMissingOperandIsNoSuccess)
{
    put(dir + "/a", "a");
    std::string said;
    EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L", "-x",
                        "-K", dir, dir + "/nosuch"},
                       &said),
              1)
        << said;
    EXPECT_NE(said.find("Unable to complete the backup.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("succeeded"), std::string::npos) << said;
}

// A save that fails (the storage daemon drops the data connection while a
// large file is on its way) is still closed without -u: the session ends its
// index session. With -u it is torn down instead: the index hears no more.
TEST_F(SaveRoad, DISABLED_StopAtUnknownTearsAFailedSaveSetDown)
{
    put(dir + "/a", "a");
    put(dir + "/big", noise(8 << 20));
    for (const bool u : {false, true}) {
        SCOPED_TRACE(u ? "-u" : "without -u");
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_INDEXD_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "drop 39\n"));
        std::vector<std::string> words = {"-s",      "localhost", "-c",
                                          "client1", "-a",        "DIRECT_ACCESS=No",
                                          "-L",      "-x",        "-K"};
        if (u)
            words.push_back("-u");
        words.push_back(dir);
        std::string said;
        EXPECT_NE(run_save(words, &said), 0) << said;
        EXPECT_NE(said.find("save failed on " + dir + "/big"), std::string::npos) << said;
        EXPECT_NE(said.find("Unable to complete the backup."), std::string::npos) << said;
        // The save set was started either way.
        const std::string mmd = server.proc.read_file(QVRSIMD_MMD_LOG);
        EXPECT_NE(mmd.find("sstart "), std::string::npos) << mmd;
        // Closed, the session ends its index session (dropping what it stored);
        // torn down, it sends the index nothing more. The end is awaited here,
        // so that it cannot land in the next row's log.
        const std::string index = u ? server.proc.read_file(QVRSIMD_INDEXD_LOG)
                                    : log_holding(QVRSIMD_INDEXD_LOG, "\nend 0\n");
        EXPECT_NE(index.find("start client1 "), std::string::npos) << index;
        EXPECT_EQ(index.find("\nend 0\n") != std::string::npos, !u) << index;
        EXPECT_EQ(index.find("\nstore ") != std::string::npos, !u) << index;
    }
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
}

// A save with deduplication: the client's resource turns it on, the walk
// sends the files through the stand-in agent, the agent's session ends
// before the storage session (its result reaches the storage daemon as
// status 5) and the run reports the agent's byte count; an agent that ends
// in failure fails the run.
TEST_F(SaveRoad, DISABLED_DedupSaveEndsTheAgentSession)
{
    put(dir + "/a", noise(50000));
    put(dir + "/b", "b\n");
    const std::string sys = tmp.path + "/sys";
    ASSERT_EQ(std::system(("mkdir -p '" + sys + "/usr/lib/qvr' && touch '" + sys +
                           "/usr/lib/qvr/libdvctl.so'")
                              .c_str()),
              0);
    server.put(ddupt::node_resource("dvnode.example"));
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                     {{"name", "client1"},
                                                      {"De-duplication backup", "Yes"},
                                                      {"De-duplication node", "dvnode.example"}})));
    Svcdb_cleanup();  // the thread's cached connection may be an earlier test's server
    const std::string agent_dir = ddupt::agent_dir();
    struct Root {
        ~Root() { qj_set_sysroot(""); }
    } root;
    qj_set_sysroot(sys);
    const std::string logs = find_qvrdeduplogsdir();
    ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
    const std::vector<std::string> words = {"-s", "localhost",
                                            "-c", "client1",
                                            "-a", "DIRECT_ACCESS=No",
                                            "-a", "server=localhost",
                                            "-a", "De-duplication command path=" + agent_dir,
                                            "-L", "-x",
                                            "-K", dir};

    std::string said;
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
    EXPECT_EQ(run_save(words, &said), 0) << said;
    EXPECT_NE(said.find("Saving with deduplication enabled."), std::string::npos) << said;
    const std::string agent = testutil::read_file(logs + "/dvagent.log");
    EXPECT_NE(agent.find("data section"), std::string::npos) << agent;
    const std::string mmd = server.proc.read_file(QVRSIMD_MMD_LOG);
    EXPECT_NE(mmd.find("backup_status 5"), std::string::npos) << mmd;

    // The agent halts with a failed status: the run fails.
    std::ofstream(logs + "/dvagent.rules") << "halt 2\n";
    EXPECT_EQ(run_save(words, &said), -1) << said;
    EXPECT_NE(said.find("qvrdvagent reports failure as completion status"), std::string::npos)
        << said;
    EXPECT_NE(said.find("90019"), std::string::npos) << said;
}

// Client Direct left to the session: a block-based save refuses a save set
// that declines it.
const std::vector<std::string> block_words = {"-s", "localhost", "-c", "client1",
                                              "-L", "-x",        "-K", "-z"};

// The save library alone carries no block-based save (krixsave installs
// it; its road is the block-based tests'): -z then fails the run naming
// what is missing, creates no save set, and a later file save in the same
// process succeeds.
TEST_F(SaveRoad, DISABLED_BlockBasedSaveWithoutTheDriverFails)
{
    put(dir + "/a", "a");
    std::vector<std::string> words = block_words;
    words.push_back(dir);
    std::string said;
    const size_t before = save_sets(server.proc).size();
    EXPECT_NE(run_save(words, &said), 0) << said;
    EXPECT_NE(said.find("Block based backup is not available"), std::string::npos) << said;
    EXPECT_EQ(save_sets(server.proc).size(), before);
    EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L", "-x",
                        "-K", dir},
                       &said),
              0)
        << said;
    EXPECT_EQ(save_total_files, 2) << said;
}

// What the server's resource database says is checked before any data moves:
// the pool of -p, the backup template, the client's operating system and, for
// a block-based save, Client Direct. A refusal ends the run with 1, names its
// cause and starts no save set; a block-based manual save of two paths saves
// each alone; a snapshot-writer child says so in its steps.
TEST_F(SaveRoad, DISABLED_ServerChecksComeBeforeTheData)
{
    put(dir + "/a", "a");
    ASSERT_EQ(mkdir((dir + "/b").c_str(), 0755), 0);
    put(dir + "/b/c", "c");
    char host[256] = {};
    qj_getlocalhost(host, sizeof host);
    for (attr *a :
         {resdbt::attrs_of("QVR pool", {{"name", "Daily"}, {"pool type", "Backup"}}),
          resdbt::attrs_of("QVR pool", {{"name", "Clones"}, {"pool type", "Backup Clone"}}),
          resdbt::attrs_of("QVR backup template",
                           {{"name", "T1"}, {"volume pool", "Daily"}, {"clients", "client1"}}),
          resdbt::attrs_of("QVR backup template", {{"name", "T2"}, {"clients", "elsewhere"}}),
          resdbt::attrs_of("QVR client", {{"name", host}, {"client OS type", "Linux"}}),
          resdbt::attrs_of("QVR client",
                           {{"name", "winbox"}, {"client OS type", "Windows NT Server"}}),
          resdbt::attrs_of("QVR client",
                           {{"name", "linuxbox"}, {"client OS type", "Linux x86_64"}})})
        server.put(reslist_new(nullptr, a));
    // A file save of the tree without Client Direct after the row's own words.
    auto file_save = [](std::vector<std::string> w) {
        w.insert(w.end(), {"-a", "DIRECT_ACCESS=No", "-L", "-x", "-K", ""});
        return w;
    };
    const std::string a = dir + "/a", b = dir + "/b";
    struct Row {
        const char *name;
        std::vector<std::string> words;  // after -s localhost; "" stands for the tree
        int result;
        std::vector<std::string> said;
        int save_sets;  // new save sets at the media daemon
        bool ran;       // the backup's progress line was posted
        const char *pool = nullptr;
        const char *mast = nullptr;  // QVR_MAST: a scheduled run
        const char *rap = "";        // the stand-in resource database's rules
        std::vector<std::string> unsaid = {};
    } const rows[] = {
        {"a pool the server does not have",
         file_save({"-c", "client1", "-p", "Nowhere"}),
         1,
         {"208480:", "pool_name: 'Nowhere' not found in RAP database.\n"},
         0,
         false},
        {"a pool that takes clones, not backups",
         file_save({"-c", "client1", "-p", "Clones"}),
         1,
         {"208479:", "Invalid destination pool specified: Pool type of 'Clones' pool is 'Backup "
                     "Clone'.This job requires pool with pool type 'Backup'.\n"},
         0,
         false},
        {"a backup pool", file_save({"-c", "client1", "-p", "Daily"}), 0, {}, 1, true, "Daily"},
        {"a pool query the database refuses",
         file_save({"-c", "client1", "-p", "Daily"}),
         1,
         {"208481:", "Unable to query RAP database for pool_name: 'Daily',  err: "},
         0,
         false,
         nullptr,
         nullptr,
         "refusequery 35005 QVR pool\n"},
        {"a template the server does not have",
         file_save({"-c", "client1", "-a", "template=Missing"}),
         1,
         {"205143:", "Failed to retrieve requested backup template 'Missing'.\n"},
         0,
         true},
        {"a template that sets the pool",
         file_save({"-c", "client1", "-a", "template=T1"}),
         0,
         {},
         1,
         true,
         "Daily"},
        {"a scheduled run leaves the template to the server",
         file_save({"-c", "client1", "-a", "template=Missing"}),
         0,
         {},
         1,
         true,
         nullptr,
         "1"},
        {"a scheduled run that asks for the template",
         file_save({"-c", "client1", "-a", "template=Missing"}),
         1,
         {"205143:"},
         0,
         true,
         nullptr,
         "qvr_template"},
        {"a template for other clients",
         file_save({"-c", "client1", "-a", "template=T2"}),
         1,
         {"205131:", "Client 'client1' is not allowed to run the backup template"},
         0,
         true},
        {"a client of another operating system",
         file_save({"-c", "winbox"}),
         1,
         {"202989:", std::string("Specified client hostname 'winbox' is configured as 'Windows "
                                 "NT Server' and is not compatible with local host '") +
                         host +
                         "' which is 'Linux'.  Aborting save to prevent client index "
                         "corruption.\n"},
         0,
         true},
        {"a client of this operating system", file_save({"-c", "linuxbox"}), 0, {}, 1, true},
        {"block-based without Client Direct",
         file_save({"-c", "client1", "-z"}),
         1,
         {"96886:", "Block based backups are only supported with Client Direct.\n"},
         0,
         true},
        {"block-based, two paths each alone",
         {"-c", "client1", "-L", "-x", "-K", "-z", a, b},
         -1,
         {"175319:", "Updating the total number of steps from 7 to 11.\n",
          "Performing a block based backup on the client 'client1' for the save set '" + a + "'.\n",
          "Performing a block based backup on the client 'client1' for the save set '" + b + "'.\n",
          "174417:",
          "of 11) for PID-" + std::to_string(getpid()) + ": Unable to complete the backup.\n"},
         0,
         true},
        {"block-based, one path: no new total",
         {"-c", "client1", "-L", "-x", "-K", "-z", a},
         -1,
         {"Performing a block based backup on the client 'client1' for the save set '" + a + "'.\n",
          "of 7) for PID-" + std::to_string(getpid()) + ": Unable to complete the backup.\n"},
         0,
         true,
         nullptr,
         nullptr,
         "",
         {"175319:"}},
        {"a snapshot-writer child",
         file_save({"-c", "client1", "-N", "vss", "-H", "1"}),
         0,
         {"175314:", "for the save set 'vss'. Updating the total number of steps from 7 to 6.\n",
          "175315:",
          "of 6) for PID-" + std::to_string(getpid()) +
              ": Created the child save process for VSS Emitter on the client "
              "'client1' for the save set 'vss'.\n"},
         1,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> words = {"-s", "localhost"};
        for (const std::string &w : row.words)
            words.push_back(w.empty() ? dir : w);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_LOG, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_RAPSVC_CONF, row.rap));
        // Each save is a process of its own: no resource connection is left from the last.
        Svcdb_cleanup();
        if (row.mast)
            setenv("QVR_MAST", row.mast, 1);
        std::string said;
        const int result = run_save(words, &said);
        unsetenv("QVR_MAST");
        EXPECT_EQ(result, row.result) << said;
        for (const std::string &text : row.said)
            EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
        for (const std::string &text : row.unsaid)
            EXPECT_EQ(said.find(text), std::string::npos) << text << "\n" << said;
        EXPECT_EQ(save_sets(server.proc).size(), static_cast<size_t>(row.save_sets)) << said;
        EXPECT_EQ(said.find("Running the backup on the client") != std::string::npos, row.ran)
            << said;
        if (row.pool) {
            const std::string mmd = server.proc.read_file(QVRSIMD_MMD_LOG);
            EXPECT_NE(mmd.find(std::string(";volume pool=") + row.pool + "\n"), std::string::npos)
                << mmd;
        }
    }
}

// A backup template's policies become the save set's retention and browse times
// and, without a twin retention of -y, the twin's retention (not its pool text's);
// a twin retention -y gave is kept.
TEST_F(SaveRoad, DISABLED_TemplateTimesReachTheSaveSetAndItsTwin)
{
    put(dir + "/a", "a");
    for (attr *a :
         {resdbt::attrs_of("QVR backup template", {{"name", "T1"}, {"clients", "client1"}}),
          resdbt::attrs_of("QVR backup template", {{"name", "Yearly"},
                                                   {"retention policy", "Year"},
                                                   {"browse policy", "Month"}}),
          resdbt::attrs_of("QVR policy",
                           {{"name", "Year"}, {"number of periods", "1"}, {"period", "Years"}}),
          resdbt::attrs_of("QVR policy",
                           {{"name", "Month"}, {"number of periods", "1"}, {"period", "Months"}})})
        server.put(reslist_new(nullptr, a));
    const long long day = 24 * 3600;
    struct Days {
        long long lo, hi;  // from now; lo -1: not compared
    };
    struct Row {
        const char *templ;
        std::vector<std::string> y;
        Days retention, browse, twin;
    } const rows[] = {
        {"T1", {"-y", "+1 year,+2 years"}, {-1, 0}, {-1, 0}, {729, 733}},
        {"T1", {"-y", "+1 year"}, {-1, 0}, {-1, 0}, {364, 367}},
        {"Yearly", {}, {364, 367}, {27, 32}, {364, 367}},
    };
    auto within = [&](const std::string &attrs, const char *name, Days d, time_t from) {
        if (d.lo < 0)
            return;
        const std::string v = value_in(attrs, name);
        ASSERT_NE(v, "-") << name << " " << attrs;
        EXPECT_GE(std::atoll(v.c_str()), from + d.lo * day) << name << " " << attrs;
        EXPECT_LE(std::atoll(v.c_str()), from + d.hi * day) << name << " " << attrs;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.templ + (row.y.empty() ? std::string() : " " + row.y[1]));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_LOG, ""));
        attr *attrs = attrlist_build("volume pool", "Default", "Clone/+3 months", nullptr, nullptr);
        std::vector<std::string> words = {
            "-s", "localhost",        "-c", "client1", "-a", std::string("template=") + row.templ,
            "-a", "DIRECT_ACCESS=No", "-L", "-x",      "-K"};
        words.insert(words.end(), row.y.begin(), row.y.end());
        words.push_back(dir);
        std::string said;
        const time_t before = qj_time(nullptr);
        run_save(words, &said, nullptr, nullptr, attrs);
        attrlist_free(attrs);
        const std::vector<std::string> starts = session_parms(server.proc);
        ASSERT_EQ(starts.size(), 2u) << said;
        const bool first_is_twin = value_in(starts[0], "Twinning session") == "Yes";
        const std::string &primary = starts[first_is_twin ? 1 : 0];
        const std::string &twin = starts[first_is_twin ? 0 : 1];
        within(primary, "auth expiry 64-bit", row.retention, before);
        within(primary, "auth browse 64-bit", row.browse, before);
        within(twin, "auth expiry 64-bit", row.twin, before);
    }
}

// An ad-hoc job's log that the caller started follows the save's job: it is
// registered with the job and, moved at exit, holds the whole run.
TEST_F(SaveRoad, DISABLED_AdhocJobLogFollowsTheJob)
{
    put(dir + "/f", "data");
    unsetenv("QVR_MAST");
    adhoc_active = 0;
    adhoc_joblog_set_dir((tmp.path + "/adhoc").c_str());
    ASSERT_EQ(adhoc_joblog_start(), 1);
    ASSERT_NE(adhoc_joblog_current(), nullptr);
    const std::string temp = adhoc_joblog_current();
    // Standard error stays where the tee put it: the run's lines go to the
    // log through it.
    std::vector<std::string> words{"save",  "-s", "localhost",        "-c", "client1", "-N",
                                   "adhoc", "-a", "DIRECT_ACCESS=No", "-x", "-K",      dir};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(save_main(static_cast<int>(words.size()), argv.data(), nullptr, 1, nullptr, nullptr,
                        0),
              0);
    ASSERT_NE(adhoc_joblog_current(), nullptr);
    const std::string fin = adhoc_joblog_current();
    EXPECT_NE(fin, temp);
    // "<ad-hoc logs>/<program>/<job id>.log"
    const std::string logs = std::string(find_qvradhoclogdir().shown()) + "/";
    EXPECT_EQ(fin.rfind(logs, 0), 0u) << fin;
    EXPECT_EQ(fin.size() - fin.rfind(".log"), 4u) << fin;
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("job log file=" + fin), std::string::npos) << jobs;
    EXPECT_NE(jobs.find("adhoc job=True"), std::string::npos) << jobs;
    adhoc_joblog_move_at_exit();
    adhoc_active = 0;
    EXPECT_NE(access(temp.c_str(), F_OK), 0) << "moved, not copied";
    // Lines written after the job's id was known reached the log as well.
    const std::string kept = sh("cat '" + fin + "'");
    EXPECT_NE(kept.find("The backup of save set 'adhoc' succeeded."), std::string::npos) << kept;
}

// A cluster node saving without -c: each owner of the paths (a virtual host
// by the stand-in cluster map, and this node) saves its own paths under its
// own name, in a job of its own below the run's, with a save-set name of its
// own; the run's totals are the sum.
TEST_F(SaveRoad, DISABLED_ClusterNodeSavesEachOwnerUnderItsName)
{
    const std::string owned = dir + "/v", plain = dir + "/n";
    ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    put(owned + "/f", "virtual");
    put(plain + "/g", "node");
    const std::string sbin = qj_syspath("/usr/sbin");
    ASSERT_TRUE(qj_mkdirpath(sbin.c_str(), 0755));
    ASSERT_TRUE(qj_mkdirpath(qj_syspath("/etc").c_str(), 0755));
    std::ofstream(qj_syspath("/etc/mtab")) << "/dev/test0 " << owned << " ext4 rw 0 0\n";
    put(sbin + "/zqmap",
        testutil::read_file(std::string(KRIX_TEST_SRCDIR) + "/../../../testbed/cluster/zqmap"));
    chmod((sbin + "/zqmap").c_str(), 0755);
    put(sbin + "/zqmap.txt", "clu_type: QVR_ZQ_TYPE;\nnodename: node7;\nhostname: 127.0.0.2;\n"
                             "owned paths: " +
                                 owned + ";\n");
    unlink((std::string(find_qvrtmpdir()) + "/zqmap.out").c_str());
    unsetenv("NO_CLU_QUERY");
    get_qvr_p_varp()->clu_decided = 0;
    clu_reset();
    struct Uncluster {
        ~Uncluster()
        {
            clu_reset();
            get_qvr_p_varp()->clu_decided = 0;
        }
    } uncluster;

    std::string said;
    time_t savetime = 0;
    const int r = run_save({"-s", "localhost", "-a", "DIRECT_ACCESS=No", "-x", "-K", owned + "/f",
                            plain + "/g"},
                           &said, nullptr, &savetime);
    EXPECT_EQ(r, 0) << said;
    EXPECT_EQ(clu_is_cluster_host(), 1);
    // Two jobs below the run's, one for each owner, each with its save set
    // under the owner's name, named after the owner's own path.
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    std::vector<std::string> lines;
    {
        std::istringstream in(jobs);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
    }
    auto count = [&](const std::string &a, const std::string &b) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        });
    };
    EXPECT_EQ(count("attrs=parent job id=", ""), 2) << jobs;
    EXPECT_EQ(count("Client name=127.0.0.2;", "Saveset name=" + owned + "/f;"), 1) << jobs;
    EXPECT_EQ(count("Client name=", "Saveset name=" + plain + "/g;"), 1) << jobs;
    EXPECT_EQ(count("Client name=127.0.0.2;", "Saveset name=" + plain + "/g;"), 0) << jobs;
    EXPECT_EQ(count("host=127.0.0.2", "parent=0"), 1) << jobs;
    EXPECT_EQ(save_total_files, 2) << said;
}

// A verbose save that estimates first tells its job what it counted: the
// records the estimate line shows and the data bytes of the walk.
TEST_F(SaveRoad, DISABLED_EstimateReachesTheJob)
{
    put(dir + "/f", std::string(5000, 'e'));
    std::string said;
    const int r = run_save({"-s", "localhost", "-c", "client1", "-N", "est", "-a",
                            "DIRECT_ACCESS=No", "-E", "-v", "-x", "-K", dir},
                           &said);
    ASSERT_EQ(r, 0) << said;
    const size_t at = said.find(" records ");
    ASSERT_NE(at, std::string::npos) << said;
    const size_t from = said.rfind(' ', at - 1) + 1;
    const std::string records = said.substr(from, at - from);
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("estimated record count=" + records + ";"), std::string::npos) << jobs;
    const size_t size_at = jobs.find("estimated size=");
    ASSERT_NE(size_at, std::string::npos) << jobs;
    EXPECT_GE(std::stoll(jobs.substr(size_at + 15)), 5000) << jobs;
}
// A save through an alias mount (-R, with -r the mount it stands for): its
// data are recorded under the original names, and so are the connecting
// directories of the alias road, from the original name of the saved path
// up to the root, each naming the child it leads to.
TEST_F(SaveRoad, DISABLED_AliasedSaveConnectsTheOriginalNames)
{
    const std::string snap = dir + "/snap", live = dir + "/live";
    ASSERT_EQ(mkdir(snap.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((snap + "/a").c_str(), 0755), 0);
    put(snap + "/a/f", "through the alias");
    struct Unalias {  // the pairs are the thread's walker state
        ~Unalias()
        {
            alias_list_free(get_asm_t_varp()->mntpairs);
            get_asm_t_varp()->mntpairs = nullptr;
        }
    } unalias;
    std::string said;
    const int r = run_save({"-s", "localhost", "-c", "client1", "-N", "aliased", "-a",
                            "DIRECT_ACCESS=No", "-x", "-r", live, "-R", snap, snap + "/a"},
                           &said);
    EXPECT_EQ(r, 0) << said;
    const std::string stream = server.proc.saved_sets();
    bool found = false;
    const auto top = listed_in(stream, live + "/", &found);
    EXPECT_TRUE(found) << said;
    EXPECT_EQ(top, (std::vector<std::pair<std::string, uint64_t>>{{"a/", 2}}));
    // Every directory above, to the root, each once.
    std::string child = "live/";
    for (std::string d = dir; !d.empty(); d = d.substr(0, d.rfind('/'))) {
        const auto listed = listed_in(stream, d + "/", &found);
        EXPECT_TRUE(found) << d;
        EXPECT_EQ(listed, (std::vector<std::pair<std::string, uint64_t>>{{child, 2}})) << d;
        child = d.substr(d.rfind('/') + 1) + "/";
    }
    const auto root = listed_in(stream, "/", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(root.size(), 1u);
    // Nothing is recorded under the alias's own names.
    listed_in(stream, snap + "/", &found);
    EXPECT_FALSE(found);
}

// A session through the server (a deviceless save) names no save set: the
// run finds it in the media database by its client and save time, and a
// save set marked failed there fails the run; one it cannot find is said.
TEST_F(SaveRoad, DISABLED_ASaveSetTheServerDidNotNameIsLookedUp)
{
    put(dir + "/a", "a");
    // The run's clock stands still at a set time: the save times are an
    // hour and 59 minutes before it.
    constexpr time_t Now = 1798800000;
    const qj_test_controls saved = qj_test_controls_in_force();
    testutil::set_clock([]() -> time_t { return Now; });
    struct Restore {
        const qj_test_controls &c;
        ~Restore() { qj_test_control(&c); }
    } restore{saved};
    const time_t when = Now - 3600;
    mmdb_server("localhost");
    auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    qjui_create(&ss->ss_ssid, 6, 4242);
    ss->ss_time = when;
    ss->ss_flags = 0x10004;
    ss->ss_host = strdup("client1");
    ss->ss_name = strdup(dir.c_str());
    ASSERT_EQ(update_ss(ss), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    free(ss);
    std::string said;
    const std::vector<std::string> words = {"-s",
                                            "localhost",
                                            "-c",
                                            "client1",
                                            "-a",
                                            "DIRECT_ACCESS=No",
                                            "-a",
                                            "Deviceless backup=Yes",
                                            "-L",
                                            "-x",
                                            "-K",
                                            "-T",
                                            std::to_string(when),
                                            dir};
    EXPECT_EQ(run_save(words, &said), 5) << said;
    EXPECT_NE(said.find("is marked as failed."), std::string::npos) << said;
    EXPECT_EQ(said.find("208833"), std::string::npos) << said;
    EXPECT_EQ(said.find("succeeded"), std::string::npos) << said;
    std::vector<std::string> later = words;
    later[later.size() - 2] = std::to_string(when + 60);
    EXPECT_EQ(run_save(later, &said), 0) << said;
    EXPECT_NE(said.find("208833:"), std::string::npos) << said;
    EXPECT_NE(said.find("(ssid unknown)"), std::string::npos) << said;
}

// -O continues the save set at its size: the stream goes on in save sets
// of the next save times, named <1>, <2> before the save set's name.
TEST_F(SaveRoad, DISABLED_CutoffSizeContinuesTheSaveSet)
{
    put(dir + "/a", noise(1500000));
    put(dir + "/b", "after the cut-off");
    std::string said;
    const int r = run_save({"-s", "localhost", "-c", "client1", "-N", "files", "-a",
                            "DIRECT_ACCESS=No", "-L", "-x", "-K", "-O", "512KB", dir},
                           &said);
    ASSERT_EQ(r, 0) << said;
    EXPECT_NE(said.find("save set cutoff size "), std::string::npos) << said;
    const std::string mlog = server.proc.read_file(QVRSIMD_MMD_LOG);
    EXPECT_NE(mlog.find(" <1>files "), std::string::npos) << mlog;
    EXPECT_NE(mlog.find(" <2>files "), std::string::npos) << mlog;
}

// A server that dies only as the save session closes: the walk went
// through, the save set did not; the run fails and no step says it
// succeeded.
TEST_F(SaveRoad, DISABLED_AServerThatDiesAsTheSessionClosesNeverSucceeds)
{
    put(dir + "/a", "a");
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "dieon 41\n"));
    std::string said;
    EXPECT_EQ(run_save({"-s", "localhost", "-c", "client1", "-a", "DIRECT_ACCESS=No", "-L", "-x",
                        "-K", dir},
                       &said),
              -1)
        << said;
    EXPECT_NE(said.find("204806:"), std::string::npos) << said;
    // The closing step comes after the walk's (the counter runs on across
    // the runs of a process).
    const size_t walked = said.find(": Reading the save sets and writing to the target device.");
    ASSERT_NE(walked, std::string::npos) << said;
    EXPECT_NE(said.find(": Unable to complete the backup.\n", walked), std::string::npos) << said;
    EXPECT_EQ(said.find("succeeded"), std::string::npos) << said;
}

// The times a parallel save leaves open come from the client's policy, the
// same for every stream: a retention below the policy's browse time is
// raised to it (said); times given stay as given.
TEST_F(SaveRoad, DISABLED_ParallelStreamsTakeTheClientsPolicyTimes)
{
    put(dir + "/a", "a");
    for (attr *a :
         {resdbt::attrs_of("QVR policy",
                           {{"name", "Month"}, {"number of periods", "1"}, {"period", "Months"}}),
          resdbt::attrs_of("QVR client", {{"name", "client1"},
                                          {"save set", "All"},
                                          {"retention policy", "Month"}})})
        server.put(reslist_new(nullptr, a));
    child_environment(false);
    const long long day = 24 * 3600;
    struct Row {
        std::vector<std::string> times;
        long long lo, hi;  // days from now of both times of every stream
        bool raised;
    } const rows[] = {
        {{"-y", "+1 day"}, 27, 32, true},
        {{"-w", "+2 days", "-y", "+3 days"}, 1, 4, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.times.back());
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_CREDSVC_LOG, ""));
        std::vector<std::string> words = {SAVE_PROG, "-s",      "localhost",
                                          "-c",      "client1", "-N",
                                          "par",     "-a",      "DIRECT_ACCESS=No",
                                          "-L",      "-x",      "-M",
                                          "2"};
        words.insert(words.end(), row.times.begin(), row.times.end());
        words.push_back(dir);
        std::string said;
        const time_t before = qj_time(nullptr);
        ASSERT_EQ(run_save_line(words, &said), 0) << said;
        EXPECT_EQ(said.find("144660:") != std::string::npos, row.raised) << said;
        const std::vector<std::string> starts = session_parms(server.proc);
        ASSERT_EQ(starts.size(), 2u) << said;
        for (const std::string &start : starts)
            for (const char *name : {"auth expiry 64-bit", "auth browse 64-bit"}) {
                const long long v = std::atoll(value_in(start, name).c_str());
                EXPECT_GE(v, before + row.lo * day) << name << " " << start;
                EXPECT_LE(v, before + row.hi * day) << name << " " << start;
            }
    }
}

// The road tests need the stand-in's port mapper on the port clients ask.
TEST(SaveRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("SaveRoad.DISABLED_*:-SaveRoad.DISABLED_AFrozen*");
}

// Apart: it stops the stand-in, which the test then lets go on.
TEST(SaveRoadPrivate, FrozenServer)
{
    qvrsimd_test::expect_private_run_passes("SaveRoad.DISABLED_AFrozen*");
}

}  // namespace

// The recover program's road through the stand-in server: a tree saved by the walker
// into a save set there, recovered whole by its save-set id into another directory,
// and compared with Debian's tools.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/private_run.h"
#include "testutil/asm_fixture.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"
#include "testbed/qvrsimd/jobd.h"
#include "testutil/qvrsimd_proc.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmdbd.h"

namespace {

bool road_stream_ctl(void *handle, int op, void *arg)
{
    XDR *x = static_cast<XDR *>(handle);
    return x->x_ops && XDR_CONTROL(x, op, arg);
}

std::string road_sh(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

// The recovered tree got equals the saved tree root: kinds, modes (and
// owners when asked), names, link targets, sizes and times, the bytes
// (`diff -r`, the sparse file by `cmp`) and the three names of one file.
void expect_same_tree(const std::string &root, const std::string &got, const std::string &out,
                      bool owners)
{
    auto listing = [&](const std::string &dir) {
        return road_sh("cd '" + dir + "' && { find . -printf '%y %m " + (owners ? "%U %G " : "") +
                       "%p %l\\n'; find . -type f -printf '%s %p\\n'; find . -exec stat -c "
                       "'%n %Y' {} + ; } | sort");
    };
    EXPECT_EQ(listing(root), listing(got)) << out;
    EXPECT_EQ(road_sh("diff -r --no-dereference '" + root + "' '" + got + "' && echo same"),
              "same\n");
    EXPECT_EQ(road_sh("cmp '" + root + "/sparse' '" + got + "/sparse' && echo same"), "same\n");
    EXPECT_EQ(road_sh("find '" + got + "' -samefile '" + got + "/sub/data' | wc -l"), "3\n");
}

// The stand-in on this network's port mapper (port 111: a child program finds it
// there), a walker's save of a tree into a save set of client1 through the media
// daemon, and the recover program run against it.
struct RecoverProgram : ::testing::Test {
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside RecoverProgramPrivate only";
        t = get_qvr_t_varp();
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        asm_layer_install();
        state.sv_asdf = 1;
        state.sv_use_atime = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\n"));
        // The program speaks as the module's application (its key all zeros here).
        ASSERT_TRUE(server.proc.write_file("appkey.56", std::string(32, '\0')));
        // A save's record stays open across the walk, which a loaded machine
        // can stretch past the stand-in's record deadline.
        ASSERT_TRUE(server.start(111, {"--record-timeout", "0"})) << server.error();
        for (auto [prog, vers] : {std::pair{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS}})
            ASSERT_TRUE(server.proc.route(prog, vers));
    }
    void TearDown() override
    {
        if (t && t->sc.index_handle)
            index_end(t->sc.index_handle, QVRFX_ABORT);
        if (t)
            t->sc.index_handle = nullptr;
        if (index_clnt)
            clnt_destroy_with_auth(&index_clnt);
        if (t && t->sc.isave)
            isave_cleanup(t);
        mm_exit(&handle);
        if (t)
            t->qvr_mm_handle = nullptr;
        sf_books_clear();
        asm_seam_reset();
        std::free(sv.sv_savepoint);
        get_asm_t_varp()->Home[0] = '\0';
        if (was[0]) {
            EXPECT_EQ(chdir(was), 0);
        }
    }
    // The walk of dir into a save set of client1, committed with its index entries.
    int save(const std::string &dir)
    {
        mm_exit(&handle);
        handle = qvrsimd_test::mmd_handle(server.proc);
        EXPECT_NE(handle, nullptr);
        t->qvr_mm_handle = handle;
        // Each save asks the media daemon for a time of its own, as a save program's
        // start does: the last save's time (moved on when it was taken) would put
        // this one ahead of a browse time of now.
        t->sc.sc_savetime = 0;
        attr *attrs = attrlist_build("DIRECT_ACCESS", "No", nullptr, nullptr);
        errinfo *e = qvr_stream_setup(t, &attrs);
        attrlist_free(attrs);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        if (e)
            return -1;
        ssid = t->sc.qvr_ssid;
        t->qvr_appid = 1;
        sf_books_clear();
        sf_books_t *b = qvr_getsc();
        b->ssid = ssid;
        b->client = strdup("client1");
        b->basename = strdup(dir.c_str());
        b->name = strdup(dir.c_str());
        b->save_session = 1;
        b->ctl = road_stream_ctl;
        b->ctl_handle = &t->sc.sc_xdr;
        sf_books_attach();
        // A second save of the test binds again.
        if (index_clnt)
            clnt_destroy_with_auth(&index_clnt);
        e = index_connect("localhost", &index_clnt, 0);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        e = index_start(index_clnt, "client1", 1, QVRFX_STYPE_SAVE, 0, &t->sc.index_handle);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        std::snprintf(get_asm_t_varp()->Home, ASM_HOME_MAX, "%s/", dir.c_str());
        get_asm_t_varp()->Mode = 's';
        sess.sv_xdr = t->sc.sc_xdr;
        std::string name = dir;
        std::vector<char *> p{name.data(), nullptr};
        char **pp = p.data();
        int r = 0;
        said = testutil::capture_stderr(tmp.path + "/err", [&] { r = asm_save(&sv, &pp); });
        sess.sv_xdr = XDR{};
        EXPECT_EQ(chdir(was), 0);
        sf_ctxstatus st;
        gen_ctxstatus(qvr_getsc(), &st, true);
        const ssid_t *current = static_cast<const ssid_t *>(t->sc.sc_xdr.x_public);
        EXPECT_EQ(mm_send(handle, current, 0, t->sc.sc_nfiles), nullptr);
        EXPECT_EQ(qvr_index_xdr_flush(), nullptr);
        e = index_end(t->sc.index_handle, QVRFX_COMMIT);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        t->sc.index_handle = nullptr;
        free(t->sc.sc_xdr.x_public);
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        free(t->sc.sc_buf);
        t->sc.sc_buf = nullptr;
        mm_exit(&handle);
        t->qvr_mm_handle = nullptr;
        return r;
    }
    // The stand-in's media daemon leaves the client and the name of a save set
    // started without a save session empty: the media database gets them as a
    // server records them.
    void name_save_set(const std::string &client, const std::string &name)
    {
        mmdb_server("localhost");
        mmdb_control(1);
        ss_t *ss = fetchss_id(&ssid, 1);
        ASSERT_NE(ss, nullptr);
        free(ss->ss_host);
        free(ss->ss_name);
        ss->ss_host = strdup(client.c_str());
        ss->ss_name = strdup(name.c_str());
        errinfo *e = update_ss(ss);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        ss_rec_free(ss);
        mmdb_control(0);
    }
    // The recover program run with the words; its output and status. Its product
    // root (logs, temporary files) is the test's own, not the machine's.
    std::string run(const std::string &words, int *status, const std::string &env = "")
    {
        return testutil::run_output("QVR_DIR_PATH='" + product.path + "' " + env + RECOVER_PROGRAM +
                                        " " + words + " 2>&1",
                                    status);
    }
    // Today's date alone, as a user types it for -t.
    static std::string today()
    {
        char buf[32];
        const time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
        return buf;
    }
    std::string ssid_text()
    {
        char buf[64];
        return qjui_to_strn(&ssid, buf, sizeof buf, 0);
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    asmtest::TempDir tmp;
    asmtest::TempDir product;
    std::string root = tmp.path + "/tree";
    std::string said;
    qvr_t *t = nullptr;
    mm_handle *handle = nullptr;
    CLIENT *index_clnt = nullptr;
    ssid_t ssid{};
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
};

TEST_F(RecoverProgram, DISABLED_ASavedTreeRecoversEqualBySaveSetId)
{
    mkdir((root + "/sub").c_str(), 0750);
    mkdir((root + "/big").c_str(), 0755);
    asmtest::put(root + "/sub/data", asmtest::noise(70000, 5));
    asmtest::put(root + "/blank name", "b");
    asmtest::put(root + "/\xc3\xa9t\xc3\xa9", "utf8");
    ASSERT_EQ(symlink("sub/data", (root + "/link").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/hard1").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/sub/hard2").c_str()), 0);
    for (int i = 0; i < 2000; ++i)
        asmtest::put(root + "/big/f" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(road_sh("truncate -s 8M '" + root + "/sparse' && printf end >> '" + root +
                      "/sparse' && touch -h -d '2021-03-04 05:06:07' '" + root + "/sub' '" + root +
                      "/big' '" + root + "/link' && echo ok"),
              "ok\n");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    // The server knows client1 as a client: its save sets may be recovered here.
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    const std::string dest = tmp.path + "/dest";
    int status = -1;
    const std::string out = run("-s localhost -S " + ssid_text() + " -d '" + dest + "'", &status);
    ASSERT_GE(status, 0) << out;
    // Names are relocated below the save set's parent directory.
    const std::string got = dest + "/tree";
    expect_same_tree(root, got, out, false);
    // Nothing was written beside the destination.
    EXPECT_EQ(road_sh("cd '" + tmp.path + "' && ls -A | grep -v -x -e tree -e dest -e err"), "");
    // The progress steps of a relocated save-set recover, numbered as they are printed.
    std::string steps;
    for (size_t at = 0; (at = out.find("Step (", at)) != std::string::npos; ++at)
        steps += out.substr(at, out.find(" for PID", at) - at) + "\n";
    EXPECT_EQ(steps.substr(0, steps.rfind("Step (")),
              "Step (1 of 11)\nStep (2 of 11)\nStep (3 of 11)\nStep (4 of 10)\nStep (5 of 10)\n"
              "Step (6 of 10)\nStep (7 of 10)\nStep (8 of 10)\nStep (9 of 10)\n")
        << out;
    // The job was registered and ended at the job daemon with the run's file count.
    const std::string jobs = server.proc.read_file(QVRSIMD_JOBD_LOG);
    EXPECT_NE(jobs.find("number of files="), std::string::npos) << jobs;
    EXPECT_EQ(out.find("Error setting up recover for the following files"), std::string::npos)
        << out;
    EXPECT_EQ(status, 0) << out;
    // Without -a the run counts as interactive: the success step takes the number of
    // the save-set step before it, with no silent advance. The job completed at the daemon.
    EXPECT_NE(out.find("Step (9 of 10) for PID-"), std::string::npos) << out;
    const size_t last = out.rfind("Step (");
    EXPECT_EQ(out.compare(last, 14, "Step (9 of 10)"), 0) << out;
    EXPECT_NE(out.find("The recovery completed successfully on the client", last),
              std::string::npos)
        << out;
    EXPECT_NE(server.proc.read_file(QVRSIMD_JOBD_LOG).find("succeeded"), std::string::npos)
        << server.proc.read_file(QVRSIMD_JOBD_LOG);
    // The run's output was teed into an ad hoc job log, registered with the job and
    // moved there at the program's exit.
    const size_t at = jobs.find("job log file=");
    ASSERT_NE(at, std::string::npos) << jobs;
    const size_t from = at + std::strlen("job log file=");
    const std::string log = jobs.substr(from, jobs.find_first_of(";\n ", from) - from);
    EXPECT_NE(jobs.find("adhoc job=True"), std::string::npos) << jobs;
    EXPECT_NE(testutil::read_file(log).find("Step (9 of 10)"), std::string::npos) << log;
    EXPECT_EQ(log.rfind(product.path + "/logs/adhoc/recover/", 0), 0u) << log;
}

TEST_F(RecoverProgram, DISABLED_AListModeRecoverWithABrowseTimeGivesAnEqualTree)
{
    mkdir((root + "/sub").c_str(), 0750);
    mkdir((root + "/big").c_str(), 0755);
    asmtest::put(root + "/sub/data", asmtest::noise(70000, 7));
    asmtest::put(root + "/blank name", "b");
    asmtest::put(root + "/\xc3\xa9t\xc3\xa9", "utf8");
    ASSERT_EQ(symlink("sub/data", (root + "/link").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/hard1").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/sub/hard2").c_str()), 0);
    // A directory whose listing takes more than one index record: the lookup finds
    // its continued listing by the directory's path and the continuation's name.
    for (int i = 0; i < 2000; ++i)
        asmtest::put(root + "/big/f" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(road_sh("truncate -s 8M '" + root + "/sparse' && printf end >> '" + root +
                      "/sparse' && touch -h -d '2021-03-04 05:06:07' '" + root + "/sub' '" + root +
                      "/big' '" + root + "/link' && echo ok"),
              "ok\n");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    // A browse time an hour ahead (in date's own words) and the tree in the tagged form.
    const std::string list = tmp.path + "/list";
    asmtest::put(list, "-t\n" + road_sh("date -d '+1 hour' '+%m/%d/%Y %H:%M:%S'") +
                           "<xml>\n<recoverpath>\n" + root + "\n</recoverpath>\n</xml>\n");
    // The verbose run asks whether the space it needs may be taken: yes.
    const std::string yes = tmp.path + "/yes";
    asmtest::put(yes, "y\n");
    const std::string dest = tmp.path + "/dest";
    int status = -1;
    const std::string out = run("-s localhost -c client1 -a -d '" + dest + "' -I '" + list +
                                    "' < '" + yes + "'",
                                &status);
    EXPECT_EQ(status, 0) << out;
    const std::string got = dest + "/tree";
    expect_same_tree(root, got, out, true);
    EXPECT_EQ(road_sh("cd '" + tmp.path +
                      "' && ls -A | grep -v -x -e tree -e dest -e err -e list -e yes"),
              "");
    EXPECT_EQ(out.find("Error setting up recover"), std::string::npos) << out;
    EXPECT_NE(out.find("The recovery completed successfully on the client"), std::string::npos)
        << out;
    // The browse directory looked up again after the retrieval is the list's last path,
    // not the working directory the index never held.
    EXPECT_EQ(out.find("No such file or directory"), std::string::npos) << out;
}

TEST_F(RecoverProgram,
       DISABLED_AMultistreamRecoverReadsEachStreamsPartOfTwoSaveSetsAndGivesEqualTrees)
{
    mkdir((root + "/sub").c_str(), 0750);
    mkdir((root + "/many").c_str(), 0755);
    asmtest::put(root + "/sub/data", asmtest::noise(70000, 9));
    asmtest::put(root + "/blank name", "b");
    asmtest::put(root + "/\xc3\xa9t\xc3\xa9", "utf8");
    ASSERT_EQ(symlink("sub/data", (root + "/link").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/hard1").c_str()), 0);
    ASSERT_EQ(link((root + "/sub/data").c_str(), (root + "/zz_hard2").c_str()), 0);
    for (int i = 0; i < 60; ++i)
        asmtest::put(root + "/many/f" + std::to_string(i), asmtest::noise(100 * i + 1, i));
    ASSERT_EQ(road_sh("truncate -s 2M '" + root + "/sparse' && printf end >> '" + root +
                      "/sparse' && touch -h -d '2021-03-04 05:06:07' '" + root + "/sub' '" + root +
                      "/many' '" + root + "/link' && echo ok"),
              "ok\n");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    // A second tree in a save set of its own: the recover list names both save sets.
    const std::string root2 = tmp.path + "/tree2";
    ASSERT_EQ(mkdir(root2.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root2 + "/deep").c_str(), 0700), 0);
    for (int i = 0; i < 24; ++i)
        asmtest::put(root2 + (i % 2 ? "/deep/g" : "/g") + std::to_string(i),
                     asmtest::noise(300 * i + 7, i + 100));
    ASSERT_EQ(save(root2), 3) << said;
    name_save_set("client1", root2);
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    // The server grants up to three streams; the recover asks for three sessions.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\nstreams 3\n"));
    const std::string list = tmp.path + "/list";
    asmtest::put(list, "-t\n" + road_sh("date -d '+1 hour' '+%m/%d/%Y %H:%M:%S'") +
                           "<xml>\n<recoverpath>\n" + root + "\n</recoverpath>\n<recoverpath>\n" +
                           root2 + "\n</recoverpath>\n</xml>\n");
    const std::string yes = tmp.path + "/yes";
    asmtest::put(yes, "y\n");
    const std::string dest = tmp.path + "/dest";
    int status = -1;
    const std::string out = run("-s localhost -c client1 -a -d '" + dest + "' -I '" + list +
                                    "' < '" + yes + "'",
                                &status, "QVR_RECOVER_MAXRS=3 ");
    EXPECT_EQ(status, 0) << out;
    const std::string got = dest + "/tree";
    expect_same_tree(root, got, out, true);
    const std::string got2 = dest + "/tree2";
    EXPECT_EQ(road_sh("cd '" + root2 + "' && find . -printf '%y %m %p %s\\n' | sort"),
              road_sh("cd '" + got2 + "' && find . -printf '%y %m %p %s\\n' | sort"))
        << out;
    EXPECT_EQ(road_sh("diff -r '" + root2 + "' '" + got2 + "' && echo same"), "same\n");
    // Three streams were granted, each served its own part of both save sets: a share
    // of the save files the first set was asked for, then of the second's, then an
    // end header.
    const std::string master = server.proc.read_file(QVRSIMD_MASTERD_LOG);
    EXPECT_NE(master.find("value=3 mmd=localhost streams=3"), std::string::npos) << master;
    const std::string mmd = server.proc.read_file(QVRSIMD_MMD_LOG);
    for (const char *part : {"1/3", "2/3", "3/3"}) {
        EXPECT_TRUE(std::regex_search(
            mmd, std::regex(std::string("grant [0-9]+ [0-9]+ [0-9]+ part ") + part + "\n")))
            << part << "\n"
            << mmd;
        EXPECT_TRUE(
            std::regex_search(mmd, std::regex(std::string("part [0-9]+ ") + part +
                                              "( 1:[0-9]+-[0-9]+)+( 2:[0-9]+-[0-9]+)+ end\n")))
            << part << "\n"
            << mmd;
    }
    EXPECT_NE(out.find("Requesting 3 recover session(s) from server."), std::string::npos) << out;
    EXPECT_EQ(out.find("Requesting remaining"), std::string::npos) << out;
    EXPECT_NE(out.find("The recovery completed successfully on the client"), std::string::npos)
        << out;
}

// A pass that leaves files out (the stand-in serves the second of three streams
// without them) is followed by one that asks for them again: those files are
// written into the tree's top directory after the first pass recovered it, so its
// times are set only once the last pass has ended.
TEST_F(RecoverProgram, DISABLED_DirectoryTimesWaitForTheFilesALaterPassWritesIntoThem)
{
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0750), 0);
    for (int i = 0; i < 12; ++i)
        asmtest::put(root + "/f" + std::to_string(i), asmtest::noise(200 * i + 1, i));
    for (int i = 0; i < 3; ++i)
        asmtest::put(root + "/sub/g" + std::to_string(i), asmtest::noise(50 * i + 3, i));
    ASSERT_EQ(road_sh("touch -d '2021-03-04 05:06:07' '" + root +
                      "/sub' && touch -d "
                      "'2020-01-02 03:04:05' '" +
                      root + "' && echo ok"),
              "ok\n");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF, "mmd localhost\nstreams 3\n"));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "emptypart 2\n"));
    const std::string list = tmp.path + "/list";
    asmtest::put(list, "-t\n" + road_sh("date -d '+1 hour' '+%m/%d/%Y %H:%M:%S'") +
                           "<xml>\n<recoverpath>\n" + root + "\n</recoverpath>\n</xml>\n");
    const std::string yes = tmp.path + "/yes";
    asmtest::put(yes, "y\n");
    const std::string dest = tmp.path + "/dest";
    int status = -1;
    const std::string out = run("-s localhost -c client1 -a -d '" + dest + "' -I '" + list +
                                    "' < '" + yes + "'",
                                &status, "QVR_RECOVER_MAXRS=3 ");
    EXPECT_EQ(status, 0) << out;
    // The second pass happened, on one stream.
    EXPECT_NE(out.find("Requesting remaining"), std::string::npos) << out;
    const std::string got = dest + "/tree";
    auto listing = [&](const std::string &dir) {
        return road_sh("cd '" + dir + "' && find . -exec stat -c '%n %F %a %s %Y' {} + | sort");
    };
    EXPECT_EQ(listing(root), listing(got)) << out;
    EXPECT_EQ(road_sh("diff -r '" + root + "' '" + got + "' && echo same"), "same\n");
}

// Without -t the browse time is the time the program starts: a save made just before
// is found by the operands (-a) and by a plain input list (-a -I); with today's date
// alone as -t it is found too (the day has not ended: the browse time is now, not the
// day's first second). (The shell starts from the root the save program's connecting
// directories lead to, which this walk does not write: its road is shell_road_tests.cpp's.)
TEST_F(RecoverProgram, DISABLED_WithoutABrowseTimeOrWithTodaysDateEachModeFindsTheSaveJustMade)
{
    mkdir((root + "/sub").c_str(), 0750);
    asmtest::put(root + "/sub/data", asmtest::noise(9000, 3));
    asmtest::put(root + "/top", "top");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    const std::string list = tmp.path + "/list";
    asmtest::put(list, root + "\n");
    // The space question of each run is answered yes.
    const std::string yes = tmp.path + "/yes";
    asmtest::put(yes, "y\n");
    struct Row {
        const char *mode;
        std::string words;
    } rows[] = {
        {"operands", "-a -d '" + tmp.path + "/d1' '" + root + "' < '" + yes + "'"},
        {"input list", "-a -d '" + tmp.path + "/d2' -I '" + list + "' < '" + yes + "'"},
        {"today's date",
         "-a -t " + today() + " -d '" + tmp.path + "/d3' '" + root + "' < '" + yes + "'"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string dest = tmp.path + "/d" + std::to_string(++n);
        int status = -1;
        const std::string out = run("-s localhost -c client1 " + row.words, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("not in index"), std::string::npos) << out;
        EXPECT_EQ(out.find("not found"), std::string::npos) << out;
        EXPECT_EQ(out.find("Nothing to recover"), std::string::npos) << out;
        EXPECT_EQ(road_sh("cd '" + dest + "/tree' && find . | sort"),
                  ".\n./sub\n./sub/data\n./top\n")
            << out;
        EXPECT_EQ(road_sh("cmp '" + root + "/sub/data' '" + dest + "/tree/sub/data' && echo same"),
                  "same\n");
    }
}

// -l names the pool that a block-based save set is staged into; for a save set of a
// file tree it is ignored, and the recover says so and recovers the tree.
TEST_F(RecoverProgram, DISABLED_AStagingPoolForAFileTreeSaveSetIsSaidToBeIgnored)
{
    asmtest::put(root + "/f", "f");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    int status = -1;
    const std::string out =
        run("-s localhost -S " + ssid_text() + " -l DiskClone -d '" + tmp.path + "/dest'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Ignoring '-l DiskClone' for ssid " + ssid_text() +
                       ": only block-based save sets are staged\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(road_sh("cat '" + tmp.path + "/dest/tree/f'"), "f");
}

// A save set whose client the server has no client resource for: the refusal names
// that cause, not two clients that differ.
TEST_F(RecoverProgram, DISABLED_ASaveSetOfAClientTheServerDoesNotKnowSaysSo)
{
    asmtest::put(root + "/f", "f");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    int status = -1;
    const std::string out = run("-s localhost -S " + ssid_text() + " -d '" + tmp.path + "/dest'",
                                &status);
    EXPECT_EQ(status, 255) << out;
    EXPECT_EQ(out.find("Cannot support multiple clients"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot find a client resource for `client1', the client of ssid " +
                       ssid_text() + ", on QVR server `localhost'"),
              std::string::npos)
        << out;
    struct stat st {};
    EXPECT_NE(lstat((tmp.path + "/dest/tree").c_str(), &st), 0);
}

// The first save set is parsed and fetched again before its arguments are checked: a
// record gone by then, a block-based save set with operands or with nothing to do with
// its image, and -w with a file-system save set each end the run with 255 before any
// recover starts; a block-based save set with -w or a -k action goes on to the save
// set's set-up (which refuses it here: its clone is on no disk device).
TEST_F(RecoverProgram, DISABLED_SaveSetArgumentsAreCheckedAgainstTheRecord)
{
    asmtest::put(root + "/f", "f");
    ASSERT_EQ(save(root), 3) << said;
    name_save_set("client1", root);
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "client1"}})));
    const std::string fs = ssid_text();
    ss_t image{};
    qjui_create(&image.ss_ssid, 1, 77);
    // A fixed time in the past: before any browse time, whatever the clock says.
    image.ss_time = 1704067200;
    image.ss_name = const_cast<char *>("/data");
    image.ss_host = const_cast<char *>("client1");
    attrlist_set(&image.ss_al, "*BlockBasedBackup", "Yes");
    mmdb_server("localhost");
    mmdb_control(1);
    errinfo *e = update_ss(&image);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    mmdb_control(0);
    attrlist_free(image.ss_al);
    char text[64];
    const std::string bbb = qjui_to_strn(&image.ss_ssid, text, sizeof text, 0);
    struct Row {
        const char *name;
        std::string words;
        const char *rules;  // the media database's
        std::vector<std::string> said;
        bool refused = true;  // else the save set's set-up was reached
    } const rows[] = {
        {"a block-based save set and an operand",
         "-S " + bbb + " /data/x",
         "",
         {"176883:", "An error occurred in parsing the arguments.\n",
          " -w -S ssid[/clone id] [-s server] [-l Disk clone pool]\n"}},
        {"a block-based save set, neither -r nor -w",
         "-S " + bbb,
         "",
         {"176884:",
          "The -w option must be specified for file level recovery of block based backup save "
          "sets.\n",
          " -w -S ssid[/clone id] [-s server] [-l Disk clone pool]\n"}},
        {"a block-based save set with -w", "-S " + bbb + " -w", "", {"96618:"}, false},
        {"a block-based save set with -k mount", "-S " + bbb + " -k mount", "", {"96618:"}, false},
        {"-w with a file-system save set",
         "-S " + fs + " -w",
         "",
         {"177854:",
          "The -w option must not be specified for recovery of non-block based backup save "
          "sets.\n"}},
        {"the record gone at the second fetch",
         "-S " + fs,
         "pass 53 1\nerror 53 82004 1\npass 78 1\nerror 78 82004 1\n",
         {"91206:", "No Saveset found with saveset ID " + fs + "\n"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_CONF, row.rules));
        int status = -1;
        const std::string out = run("-s localhost " + row.words, &status);
        EXPECT_EQ(status, 255) << out;
        for (const std::string &t : row.said)
            EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        EXPECT_NE(out.find("Unable to complete the recovery on the client"), std::string::npos)
            << out;
        if (!row.refused) {
            EXPECT_EQ(out.find("176884:"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("96618:") != std::string::npos, !row.refused) << out;
        EXPECT_EQ(out.find("Requesting"), std::string::npos) << out;
        EXPECT_EQ(out.find("Recovering"), std::string::npos) << out;
    }
}

// A last --help is the command's own: the usage alone and success, whatever
// stands before it; without it the same unknown option is refused.
TEST(RecoverProgramLine, ALastHelpAnswersWithTheUsageAlone)
{
    struct Row {
        const char *words;
        int status;
        bool refused;  // the unknown option is said
    } const rows[] = {
        {"-Q --help", 0, false},
        {"-Q", 255, true},
    };
    for (const Row &row : rows) {
        int status = -1;
        const std::string out = testutil::run_output(std::string("cd / && " RECOVER_PROGRAM " ") +
                                                         row.words + " 2>&1 </dev/null",
                                                     &status);
        EXPECT_EQ(status, row.status) << row.words << out;
        EXPECT_NE(out.find("Usage: "), std::string::npos) << row.words << out;
        EXPECT_EQ(out.find("unknown option -Q") != std::string::npos, row.refused)
            << row.words << out;
    }
}

TEST(RecoverProgramPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("RecoverProgram.DISABLED_*");
}

}  // namespace

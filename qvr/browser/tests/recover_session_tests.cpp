// The recover session's services: its attribute list (set, replace, remove, add
// lists, the job id, reset), the recover destination (relative names joined to the
// browse directory, the write test that makes it, refusals that keep the old one, a
// relocation made by the write test removed when replaced, directed and non-native
// recovers taken as given) and the directory and time of a record.
#include "qvr/browser/retrieval/recover_session.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/credsvc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using browser_test::TreeFixture;

// The tests on this fixture need no server. The recover, retrieval and session state they change
// is reached through getters and outlives a test, so whatever a test sets there has to be put
// back, either here or at the test's own end.
struct RecoverSession : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        get_qvr_t_varp()->server_independent = 1;  // no NDMP query
        // Later destination changes consult this flag to decide whether the directory being
        // replaced may be removed, so a value left by an earlier test would change what the first
        // change does.
        retrieval_get()->relocdir_created = 0;
    }
    void TearDown() override
    {
        // If SetUp stopped before storing the working directory, cwd_ is still empty and this
        // chdir fails as well, adding a second failure to the first.
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        get_qvr_t_varp()->server_independent = 0;
        session_reset();
        TreeFixture::TearDown();
    }
    // A null relocate_dir means recovery to the original places; it is turned into an empty string
    // here so that the tables can hold it as an ordinary expected value.
    static std::string dest()
    {
        const char *d = recover_state_get()->relocate_dir;
        return d ? d : "";
    }
    std::string cwd_;
};

TEST_F(RecoverSession, AttributesSetReplaceRemoveAndReset)
{
    // The getter returns an attribute's first value, so if the second set appended instead of
    // replacing, "No" would still come back.
    session_attr_set("split recover enabled", "No");
    session_attr_set("split recover enabled", "Yes");
    EXPECT_STREQ(session_attr_get("split recover enabled"), "Yes");
    val *values = nullptr;
    vallist_add(&values, "a");
    vallist_add(&values, "b");
    session_attr_addlist("hosts", values);
    // The list is released before its values are read back, so the checks below hold only if the
    // session keeps copies of its own.
    vallist_free(values);
    EXPECT_STREQ(session_attr_get("hosts"), "a");
    // session_attr_get shows only the first value, "a"; the second can be seen only by walking the
    // attribute's value list.
    const attr *hosts = attrlist_find(indexbr_get()->session_attrs, "hosts");
    ASSERT_NE(hosts, nullptr);
    ASSERT_NE(hosts->values->next, nullptr);
    EXPECT_STREQ(hosts->values->next->text, "b");
    // A null value removes the attribute with its whole list, and the neighbouring attribute must
    // survive that.
    session_attr_set("hosts", nullptr);
    EXPECT_EQ(session_attr_get("hosts"), nullptr);
    EXPECT_STREQ(session_attr_get("split recover enabled"), "Yes");
    EXPECT_EQ(session_attr_get("missing"), nullptr);

    session_set_jobid();
    EXPECT_STREQ(session_attr_get("job id"), std::to_string(get_Qvrjobid()).c_str());

    recover_state *rs = recover_state_get();
    // These three fields lie outside the session's attribute list, so they are filled by hand to
    // show that the reset clears them too. The pointer rs stays usable across the reset; only the
    // contents go.
    rs->client = strdup("c");
    rs->server = strdup("s");
    attrlist_set(&rs->extra_attrs, "x", "1");
    session_reset();
    EXPECT_EQ(rs->client, nullptr);
    EXPECT_EQ(rs->server, nullptr);
    EXPECT_EQ(rs->extra_attrs, nullptr);
    EXPECT_EQ(indexbr_get()->session_attrs, nullptr);
}

TEST_F(RecoverSession, DestinationsJoinMakeAndRefuse)
{
    const std::string top = testutil::make_temp_dir("recover-dest");
    // A regular file used as a parent directory makes the "/file/sub" row fail for root too, which
    // a directory with restricted permissions would not.
    FILE *f = fopen((top + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    recover_state *rs = recover_state_get();
    qj_strlcpy(rs->browse_dir, top.c_str(), sizeof rs->browse_dir);
    // A single name this long exceeds what Linux accepts for a path, so no such directory can be
    // made and the earlier destination must stay.
    const std::string too_long(13000, 'a');
    const struct {
        std::string given;  // "-": none, the original places
        int result;
        std::string want;  // relocate_dir afterwards
    } rows[] = {
        {"out", 0, top + "/out"},
        {top + "/abs/deep", 0, top + "/abs/deep"},
        {top + "/file/sub", -1, top + "/abs/deep"},  // not writable: kept
        {too_long, -1, top + "/abs/deep"},
        {"-", 0, ""},
    };
    // The rows build on each other: each starts from the destination the row before it left. The
    // two refused rows therefore expect "/abs/deep" from the second row, and reordering them would
    // change the expected values.
    for (const auto &r : rows) {
        // A std::string cannot hold a null pointer, so "-" stands for it in the table.
        const char *given = r.given == "-" ? nullptr : r.given.c_str();
        // Only the first 80 characters go into a failure message, because one row is 13000
        // characters long.
        EXPECT_EQ(set_recover_destination(given), r.result) << r.given.substr(0, 80);
        EXPECT_EQ(dest(), r.want) << r.given.substr(0, 80);
    }
    // The write test made both; the first went when the second replaced it, the second
    // stayed when a refused change kept it.
    struct stat st {};
    EXPECT_NE(stat((top + "/out").c_str(), &st), 0);
    // This is checked after the last row, so the directory has also outlived the return to the
    // original places, not just the two refusals.
    ASSERT_EQ(stat((top + "/abs/deep").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A directory that was there already, or holds files, is never removed.
    ASSERT_EQ(mkdir((top + "/there").c_str(), 0755), 0);
    // The relative name is joined to browse_dir, which is still the temporary directory, so this
    // is the directory made just above and the flag stays 0.
    ASSERT_EQ(set_recover_destination("there"), 0);
    EXPECT_EQ(retrieval_get()->relocdir_created, 0);
    ASSERT_EQ(set_recover_destination("made"), 0);
    EXPECT_EQ(retrieval_get()->relocdir_created, 1);
    // Replacing "made" while it is still empty and flagged as made by the write test is what
    // removes it.
    ASSERT_EQ(set_recover_destination("kept"), 0);
    EXPECT_NE(stat((top + "/made").c_str(), &st), 0);
    // "kept" was made by the write test too, so only the file inside it can save it when "other"
    // replaces it.
    FILE *in = fopen((top + "/kept/data").c_str(), "w");
    ASSERT_NE(in, nullptr);
    fclose(in);
    ASSERT_EQ(set_recover_destination("other"), 0);
    EXPECT_EQ(stat((top + "/there").c_str(), &st), 0);
    EXPECT_EQ(stat((top + "/kept/data").c_str(), &st), 0);
    EXPECT_EQ(dest(), top + "/other");
}

TEST_F(RecoverSession, DirectedAndNonNativeDestinationsAreTakenAsGiven)
{
    recover_state *rs = recover_state_get();
    // A browse directory that does not exist makes a wrong join visible twice: the joined path
    // would show in dest(), and a write test could leave the directory behind, which the last
    // check looks for.
    qj_strlcpy(rs->browse_dir, "/nonexistent-browse", sizeof rs->browse_dir);
    const struct {
        int directed;
        uint32_t ns;
        const char *given;
        std::string want;
    } rows[] = {{1, NS_FS, "rel/x", "rel/x"},
                {1, NS_FS, nullptr, ""},
                {0, NS_NT, "/remote/dir", "/remote/dir"},
                {0, NS_MSSQL, "d", "d"}};
    // Either condition alone is enough: the first two rows are directed with the native namespace,
    // the last two are not directed but have a foreign one. In each case "rel/x" or "d" must come
    // back without the browse directory in front.
    for (const auto &r : rows) {
        rs->directed = r.directed;
        set_client_namespace(r.ns);
        EXPECT_EQ(set_recover_destination(r.given), 0) << (r.given ? r.given : "none");
        EXPECT_EQ(dest(), r.want) << (r.given ? r.given : "none");
    }
    // Both settings outlive the test and would switch off joining and the write test for the tests
    // after it.
    rs->directed = 0;
    set_client_namespace(NS_FS);
    struct stat st {};
    EXPECT_NE(stat("/nonexistent-browse", &st), 0) << "nothing was made";
}

TEST_F(RecoverSession, MarkedEntriesAreListedAndCountedOnce)
{
    // The tree is d (a, b, sub (c)) and e (f). Marked are d, a, sub, c and f, which makes five.
    // Entry c lies below two marked directories, so a walk that started afresh at each mark would
    // list it more than once, while f is marked below an unmarked parent.
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 10);
    browse_entry *sub = add(d, "sub", true, 10);
    browse_entry *e = add(r, "e", true, 10);
    browse_entry *marked[] = {d, add(d, "a", false, 20), sub, add(sub, "c", false, 30),
                              add(e, "f", false, 40)};
    add(d, "b", false, 20);
    for (browse_entry *m : marked)
        m->e_flags |= E_MARKED;

    // With 0 the entries are counted without the listing being examined; with 1 they are printed
    // as well, and both calls must agree.
    EXPECT_EQ(list_marked(r, 0), 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(list_marked(r, 1), 5);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char *path : {"/d/ @ ", "/d/a @ ", "/d/sub/ @ ", "/d/sub/c @ ", "/e/f @ "}) {
        const std::string line = std::string("\n") + path;
        // The newline put before both the path and the output ties a match to the start of a line,
        // the first line included. Searching again from first + 1 then finds a repeated entry.
        size_t first = ("\n" + out).find(line);
        EXPECT_NE(first, std::string::npos) << path << " in\n" << out;
        EXPECT_EQ(("\n" + out).find(line, first + 1), std::string::npos) << path << " twice";
    }
    // Five lines in all rules out extra ones for the unmarked b and e, which the loop above does
    // not look for.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
    for (browse_entry *m : marked)
        EXPECT_TRUE(m->e_flags & E_MARKED) << m->e_name << " keeps its mark";

    // With cancel set the walk counts nothing although the five marks are still there. The flag is
    // cleared again because it is shared with later tests.
    recover_state_get()->cancel = 1;
    EXPECT_EQ(list_marked(r, 0), 0);
    recover_state_get()->cancel = 0;
}

TEST_F(RecoverSession, RecordDirectoryAndTime)
{
    unixattr ux{};
    ux.ua.ua_type = ET_DIR;
    ux.ua.ua_mtime = 1700000123;
    std::string blob(4096, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, blob.data(), static_cast<int>(blob.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_unixattr(&x, &ux));
    // The buffer is cut to the encoded length, so the record carries exactly the bytes the encoder
    // wrote and no zero padding.
    blob.resize(XDR_GETPOS(&x));
    // XDR works in units of four bytes, so six bytes end inside the second unit and decoding must
    // fail.
    const std::string garbled = blob.substr(0, 6);
    const struct {
        uint64_t type;
        const std::string *bytes;
        int isdir;
        time_t mtime;
    } rows[] = {{0x01060286, &blob, 1, 1700000123},
                {0x01060286, &garbled, 0, 0},
                {0x12345678, &blob, 0, 0}};
    // Good bytes under the first type give the directory flag and the time. Cut short, or under a
    // type that is not recognised, they must give 0 for both.
    for (const auto &r : rows) {
        saverec sr{};
        sr.sr_catype = r.type;
        sr.sr_cattr.clientattr_len = static_cast<uint32_t>(r.bytes->size());
        sr.sr_cattr.clientattr_val = const_cast<char *>(r.bytes->data());
        // Starting at -1 shows that the zeros expected from the failing rows were really written
        // by the call.
        int isdir = -1;
        time_t mtime = -1;
        record_dir_and_mtime(&sr, &isdir, &mtime);
        EXPECT_EQ(isdir, r.isdir) << std::hex << r.type << " " << r.bytes->size();
        EXPECT_EQ(mtime, r.mtime) << std::hex << r.type << " " << r.bytes->size();
    }
}

// Against the stand-in: session starts at its master daemon. One server for the suite:
// the process's port caches keep the first one's ports.
class SessionRoad : public TreeFixture {
protected:
    // This id names the key file the server reads and is also passed to qjmo_authinit, so the two
    // sides must use the same one.
    static constexpr int32_t kAppid = 46;
    static inline qvrsimd_test::Proc *Server = nullptr;
    static void SetUpTestSuite()
    {
        if (!qvrsimd_test::inside_private_net())
            return;
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        Server = new qvrsimd_test::Proc;
        // The && chain keeps the order: the key file is written before the server starts, and
        // after the first failure the remaining steps are skipped.
        bool ok = Server->write_file("appkey." + std::to_string(kAppid),
                                     std::string(reinterpret_cast<const char *>(key), 32)) &&
                  Server->start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {QVRSIMD_EXECD_PROG, QVRSIMD_EXECD_VERS},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS}})
            ok = ok && Server->route(prog, vers);
        // The client "mars" has an (empty) index.
        ok = ok && mkdir(Server->path(QVRSIMD_INDEXD_DIR).c_str(), 0700) == 0 &&
             Server->write_file(std::string(QVRSIMD_INDEXD_DIR) + "/6d617273.idx", "");
        // A server that is only partly set up is dropped, so each test stops at the null check in
        // SetUp instead of failing somewhere less clear.
        if (!ok) {
            delete Server;
            Server = nullptr;
        }
        qjmo_authinit(nullptr, "recover", kAppid, key);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SessionRoadPrivate only";
        ASSERT_NE(Server, nullptr) << "the stand-in did not start";
        TreeFixture::SetUp();
    }
    void TearDown() override
    {
        qvr_exit();
        session_reset();
        TreeFixture::TearDown();
    }
    // Called at the start of each test, because the server is shared by the suite: it sets the
    // master daemon's rules and empties the index daemon's log, so that starts() sees only this
    // test's sessions.
    void rules(const std::string &text)
    {
        ASSERT_TRUE(Server->write_file(QVRSIMD_MASTERD_CONF, text));
        ASSERT_TRUE(Server->write_file("indexd.log", ""));
    }
    // Returns the index daemon's "start " lines without their newlines. For a log of "start mars 1
    // 0\n" the newline is at 14, so the 14 characters before it are kept and the scan ends at 15.
    // A last line with no newline is still taken whole.
    std::vector<std::string> starts()
    {
        std::vector<std::string> out;
        const std::string log = Server->read_file("indexd.log");
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            if (log.compare(at, 6, "start ") == 0)
                out.push_back(log.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
};

TEST_F(SessionRoad, DISABLED_StartsABrowseSessionWithItsAttributes)
{
    rules("");
    recover_state *rs = recover_state_get();
    rs->multistream = 0;
    // Set before the session starts, so that it must be carried along with the attribute the start
    // adds for multistream being 0.
    session_attr_set("job id", "77");
    errinfo *e = recover_session_init("mars", "localhost", nullptr, 1, 1);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    EXPECT_STREQ(rs->client, "mars");
    EXPECT_STREQ(rs->server, "localhost");
    EXPECT_EQ(rs->namespace_, 1);
    EXPECT_EQ(indexbr_get()->single_stream, 1);
    EXPECT_NE(indexbr_get()->user_name[0], '\0');
    // The session goes straight to the index daemon with the attributes.
    EXPECT_EQ(starts(), std::vector<std::string>{"start mars 1 0"});
    EXPECT_EQ(indexbr_get()->session_index_mode, 1);
    const attr *sent = get_qvr_t_varp()->recover_attrs;
    EXPECT_TRUE(attrlist_hasattr(sent, "split recover enabled", "No"));
    EXPECT_TRUE(attrlist_hasattr(sent, "job id", "77"));

    // A rebind ends the session and starts another with the same server.
    e = rebindqvr();
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    // The log was not emptied in between, so the first start is counted along with the rebind's.
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(SessionRoad, DISABLED_ARefusedStartForgetsClientAndServer)
{
    rules("");
    recover_state *rs = recover_state_get();
    // A client without an index is refused by the server.
    errinfo *e = recover_session_init("venus", "localhost", nullptr, 1, 0);
    ASSERT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(rs->client, nullptr);
    EXPECT_EQ(rs->server, nullptr);
    bool reported = false;
    // Other messages may have been posted too, so the whole list is searched for this one.
    for (const std::string &t : browser_test::posted())
        reported = reported ||
                   t.find("Cannot start session with server localhost") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(SessionRoad, DISABLED_AUserWithoutAPasswordEntryStartsAsTheUnknownUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to take a uid with no password entry";
    rules("");
    // Counts upwards until a uid has no password entry: if 54321 were listed, 54322 would be tried
    // next.
    uid_t unlisted = 54321;
    while (getpwuid(unlisted))
        unlisted++;
    // Once root has given up its uid with setuid it cannot take it back, so a child does it and
    // the parent keeps its rights for the remaining tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The exit code tells the parent what happened: 3 for a failed setuid, 2 for a wrong user
        // name, 0 for success. _exit leaves out the exit handlers the child inherited from the
        // test program.
        if (setuid(unlisted) != 0)
            _exit(3);
        indexbr_get()->user_name[0] = '\0';
        // Whether the session starts is not judged here; only the user name filled in on the way
        // counts, so any error is just released.
        err_free(recover_session_init("mars", "localhost", nullptr, 1, 1));
        _exit(strcmp(indexbr_get()->user_name, "<unknown user>") == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A crash on the missing password entry would end the child by a signal, which is reported
    // here apart from a wrong name.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An ordinary run passes over tests with the DISABLED_ prefix; this one runs them inside the
// private network. A new SessionRoad test needs the prefix to be picked up by the filter.
TEST(SessionRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("SessionRoad.DISABLED_*");
}

}  // namespace

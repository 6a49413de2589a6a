// The recover session's services: its attribute list (set, replace, remove, add
// lists, the job id, reset), the recover destination (relative names joined to the
// browse directory, the write test that makes it, refusals that keep the old one, a
// relocation made by the write test removed when replaced, directed and non-native
// recovers taken as given) and the directory and time of a record.
#include "qvr/browser/recover_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/browser/indexbr.h"
#include "qvr/browser/recover_list.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

using browser_test::TreeFixture;

struct RecoverSession : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        get_qvr_t_varp()->server_independent = 1;  // no NDMP query
        retrieval_get()->relocdir_created = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        get_qvr_t_varp()->server_independent = 0;
        session_reset();
        TreeFixture::TearDown();
    }
    static std::string dest()
    {
        const char *d = recover_state_get()->relocate_dir;
        return d ? d : "";
    }
    std::string cwd_;
};

TEST_F(RecoverSession, AttributesSetReplaceRemoveAndReset)
{
    session_attr_set("split recover enabled", "No");
    session_attr_set("split recover enabled", "Yes");
    EXPECT_STREQ(session_attr_get("split recover enabled"), "Yes");
    val *values = nullptr;
    vallist_add(&values, "a");
    vallist_add(&values, "b");
    session_attr_addlist("hosts", values);
    vallist_free(values);
    EXPECT_STREQ(session_attr_get("hosts"), "a");
    const attr *hosts = attrlist_find(indexbr_get()->session_attrs, "hosts");
    ASSERT_NE(hosts, nullptr);
    ASSERT_NE(hosts->values->next, nullptr);
    EXPECT_STREQ(hosts->values->next->text, "b");
    session_attr_set("hosts", nullptr);
    EXPECT_EQ(session_attr_get("hosts"), nullptr);
    EXPECT_STREQ(session_attr_get("split recover enabled"), "Yes");
    EXPECT_EQ(session_attr_get("missing"), nullptr);

    session_set_jobid();
    EXPECT_STREQ(session_attr_get("job id"), std::to_string(get_Qvrjobid()).c_str());

    recover_state *rs = recover_state_get();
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
    FILE *f = fopen((top + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    recover_state *rs = recover_state_get();
    qj_strlcpy(rs->browse_dir, top.c_str(), sizeof rs->browse_dir);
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
    for (const auto &r : rows) {
        const char *given = r.given == "-" ? nullptr : r.given.c_str();
        EXPECT_EQ(set_recover_destination(given), r.result) << r.given.substr(0, 80);
        EXPECT_EQ(dest(), r.want) << r.given.substr(0, 80);
    }
    // The write test made both; the first went when the second replaced it, the second
    // stayed when a refused change kept it.
    struct stat st {};
    EXPECT_NE(stat((top + "/out").c_str(), &st), 0);
    ASSERT_EQ(stat((top + "/abs/deep").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A directory that was there already, or holds files, is never removed.
    ASSERT_EQ(mkdir((top + "/there").c_str(), 0755), 0);
    ASSERT_EQ(set_recover_destination("there"), 0);
    EXPECT_EQ(retrieval_get()->relocdir_created, 0);
    ASSERT_EQ(set_recover_destination("made"), 0);
    EXPECT_EQ(retrieval_get()->relocdir_created, 1);
    ASSERT_EQ(set_recover_destination("kept"), 0);
    EXPECT_NE(stat((top + "/made").c_str(), &st), 0);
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
    for (const auto &r : rows) {
        rs->directed = r.directed;
        set_client_namespace(r.ns);
        EXPECT_EQ(set_recover_destination(r.given), 0) << (r.given ? r.given : "none");
        EXPECT_EQ(dest(), r.want) << (r.given ? r.given : "none");
    }
    rs->directed = 0;
    set_client_namespace(NS_FS);
    struct stat st {};
    EXPECT_NE(stat("/nonexistent-browse", &st), 0) << "nothing was made";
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
    blob.resize(XDR_GETPOS(&x));
    const std::string garbled = blob.substr(0, 6);
    const struct {
        uint64_t type;
        const std::string *bytes;
        int isdir;
        time_t mtime;
    } rows[] = {{0x01060286, &blob, 1, 1700000123},
                {0x01060286, &garbled, 0, 0},
                {0x12345678, &blob, 0, 0}};
    for (const auto &r : rows) {
        saverec sr{};
        sr.sr_catype = r.type;
        sr.sr_cattr.clientattr_len = static_cast<uint32_t>(r.bytes->size());
        sr.sr_cattr.clientattr_val = const_cast<char *>(r.bytes->data());
        int isdir = -1;
        time_t mtime = -1;
        record_dir_and_mtime(&sr, &isdir, &mtime);
        EXPECT_EQ(isdir, r.isdir) << std::hex << r.type << " " << r.bytes->size();
        EXPECT_EQ(mtime, r.mtime) << std::hex << r.type << " " << r.bytes->size();
    }
}

}  // namespace

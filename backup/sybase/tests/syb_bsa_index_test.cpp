// A Sybase backup's index session through the stand-in server: the entries
// "/" and "/<instance>" saved as owner SYBASE and read back as directory
// objects, the lists in the stored descriptors checked by libtirpc's filters (sfrecxdr) and by our
// decoder; a list is in the reverse order of the databases, an empty one
// still writes both entries. Runs inside a private network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/sybase/syb_bsa_index.h"
#include "backup/sybase/syb_index.h"
#include "qvr/lib/savestream/ntattr.h"
#include "sybase/syb_bsa.h"
#include "testutil/scoped_env.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"

namespace {

class SybIndexRoad : public testing::Test {
protected:
    // The root and the setting the program had come back: the next case of
    // the run starts where this one did.
    testutil::ScopedEnv env_{"KRIX_SYSROOT", "QVR_DIRECT_ACCESS"};

    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SybIndexRoadPrivate only";
        dir_ = testutil::make_temp_dir("sybindex");
        mkdir((dir_ + "/root").c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        // The data connection stays with the server: nothing here is direct.
        setenv("QVR_DIRECT_ACCESS", "No", 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        debug_ = dir_ + "/xbsa.messages";
        options_.instance = "ASE1";
        options_.client = "localhost";
        options_.server = "localhost";
        options_.saveset = "SYBASE:/ASE1";
        options_.debug_file = debug_.c_str();
        options_.level = 0;  // full
        options_.stripes = 2;
    }
    void TearDown() override
    {
        if (handle_)
            BSATerminate(handle_);
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string messages() const { return testutil::read_file(debug_); }
    static syb_db_list list_of(std::vector<std::string> &names, std::vector<syb_db_info> &infos)
    {
        infos.clear();
        for (std::string &n : names)
            infos.push_back(syb_db_info{n.data(), 0, 0, 0, 0, 0});
        return syb_db_list{static_cast<int32_t>(infos.size()),
                           infos.empty() ? nullptr : infos.data()};
    }
    // The objects of space:"/" owned by SYBASE, as the index answers them.
    std::vector<ObjectDescriptor> query(const char *space)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "SYBASE");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        snprintf(q.objectName.pathName, 1024, "/");
        q.copyType = BSACopyType_BACKUP;
        q.objectType = BSAObjectType_DIRECTORY;
        return testutil::xbsa_query_all(handle_, &q);
    }
    // A session without a transaction, as the restore side opens one.
    int open_plain()
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DEBUG_FILE=" + debug_};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        return BSAInit(&handle_, &token, &owner, env.data());
    }
    // The listings the index holds for client localhost: in each stored
    // descriptor (saverec.x's objdesc) the object information "full:2" is
    // followed by the opaque data, the XDR list and its 4-byte tail.
    std::vector<std::string> stored_listings()
    {
        const std::string idx = testutil::read_file(
            server_.path(std::string(QVRSIMD_INDEXD_DIR) + "/6c6f63616c686f7374.idx"));
        const std::string info("\0\0\0\6full:2\0\0", 12);
        std::vector<std::string> out;
        for (size_t at = idx.find(info); at != std::string::npos; at = idx.find(info, at + 1)) {
            const size_t data = at + info.size();
            if (data + 4 > idx.size())
                break;
            const auto *b = reinterpret_cast<const unsigned char *>(idx.data() + data);
            const uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | b[2] << 8 | b[3];
            EXPECT_GE(n, 4u);
            EXPECT_LE(data + 4 + n, idx.size());
            if (n < 4 || data + 4 + n > idx.size())
                break;
            out.push_back(listing_of(idx.substr(data + 4, n - 4)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // One list's entries: libtirpc's reading ("names=a,b") and ours, which
    // must agree.
    std::string listing_of(const std::string &xdr)
    {
        const std::string path = dir_ + "/entries";
        std::ofstream(path, std::ios::binary) << xdr;
        bool ran = false;
        const std::string peer =
            testproc::command_output(std::string(SFRECXDR) + " dirs < '" + path + "'", &ran);
        EXPECT_TRUE(ran) << peer;
        const std::string line = peer.substr(0, peer.find('\n'));
        // rpcgen's encoding of what it decoded is the same bytes.
        EXPECT_EQ(peer.substr(std::min(line.size() + 1, peer.size())), xdr);
        dosdirentry *list = nullptr;
        char err[256] = "";
        EXPECT_EQ(syb_decode_dir_entries(xdr.data(), static_cast<uint32_t>(xdr.size()), &list, err,
                                         sizeof err),
                  0)
            << err;
        std::string ours = "names=";
        for (const dosdirentry *e = list; e; e = e->next)
            ours += std::string(e->name) + (e->next ? "," : "");
        syb_free_dir_entries(&list);
        EXPECT_EQ(ours, line);
        return line;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, debug_;
    syb_options options_{};
    BSA_Handle handle_ = 0;
};

TEST_F(SybIndexRoad, DISABLED_EntriesReachTheIndexAndReadBack)
{
    // The instance lists its databases in reverse; an empty list is written too.
    struct Case {
        const char *instance;
        std::vector<std::string> dbs;
    } cases[] = {
        {"ASE1", {"master", "pubs2", "sybsystemprocs"}},
        {"ASE2", {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.instance);
        options_.instance = c.instance;
        ASSERT_EQ(login_to_bsa(&handle_, &options_), 0) << messages();
        ASSERT_NE(handle_, 0);
        std::vector<syb_db_info> infos;
        syb_db_list dbs = list_of(c.dbs, infos);
        char err[1024] = "";
        ASSERT_EQ(syb_create_index_entries(handle_, c.instance, 0, 2, &dbs, err, sizeof err), 0)
            << err << messages();
        ASSERT_EQ(syb_logout_from_bsa(handle_, BSAVote_COMMIT), 0) << messages();
        handle_ = 0;

        ASSERT_EQ(open_plain(), 0) << messages();
        std::vector<ObjectDescriptor> found = query((std::string("/") + c.instance).c_str());
        ASSERT_EQ(found.size(), 1u) << messages();
        EXPECT_STREQ(found[0].objectInfo, "full:2");
        EXPECT_STREQ(found[0].objectOwner.bsaObjectOwner, "SYBASE");
        BSATerminate(handle_);
        handle_ = 0;
    }
    // The root has one object per session, each listing its instance.
    ASSERT_EQ(open_plain(), 0);
    EXPECT_EQ(query("/").size(), 2u) << messages();
    EXPECT_EQ(stored_listings(), (std::vector<std::string>{"names=", "names=ASE1", "names=ASE2",
                                                           "names=sybsystemprocs,pubs2,master"}));
}

TEST_F(SybIndexRoad, DISABLED_AnAbortedSessionLeavesNoEntries)
{
    options_.instance = "ASE3";
    ASSERT_EQ(login_to_bsa(&handle_, &options_), 0) << messages();
    char err[1024] = "";
    ASSERT_EQ(syb_create_instance_entry(handle_, "ASE3", 0, 1, err, sizeof err), 0) << err;
    ASSERT_EQ(syb_logout_from_bsa(handle_, BSAVote_ABORT), 0) << messages();
    handle_ = 0;
    ASSERT_EQ(open_plain(), 0);
    EXPECT_TRUE(query("/").empty()) << messages();
}

TEST(SybIndexRoadPrivate, Entries)
{
    qvrsimd_test::expect_private_run_passes("SybIndexRoad.DISABLED_*");
}

}  // namespace

// The piece-name file a channel appends its created pieces to: created with
// mode 0700 whatever the umask (which stays as it was), appended line by
// line under its lock, and left alone when its mode is not 0700.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "liblocal/core/qjsyspaths.h"
#include "messages/vallist.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_parms.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

// Points the system root at a fresh directory, so that the applications' temporary directory, and
// the piece file in it, lie in a tree the test may delete. The context holds one client name, a
// relative file name and two pieces.
class PieceNameFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("qxpiecefile");
        saved_root_ = qj_sysroot();
        // Must come before find_qvrapps_tmpdir, whose answer is to lie under the new root.
        qj_set_sysroot(root_);
        tmp_ = find_qvrapps_tmpdir().shown();
        ASSERT_EQ(testutil::run_output("mkdir -p '" + tmp_ + "' && echo ok"), "ok\n");
        // The context has no initializer; clearing it makes the piece list start out empty for
        // vallist_add.
        memset(&ctx_, 0, sizeof ctx_);
        ctx_.parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(ctx_.parms, nullptr);
        ASSERT_EQ(qxora_parms_parse_options_string(ctx_.parms,
                                                   "QVR_CLIENT=c1,QVR_BACKUP_PIECE_FILE=pieces"),
                  nullptr);
        vallist_add(&ctx_.backup_piece_names, "p1");
        vallist_add(&ctx_.backup_piece_names, "p2");
        path_ = tmp_ + "/pieces";
    }
    void TearDown() override
    {
        vallist_free(ctx_.backup_piece_names);
        qxora_parms_destroy(ctx_.parms);
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(root_);
    }
    // The permission bits with set-id and sticky bits, or 0 when stat fails, which the last check
    // below reads as "no such file".
    mode_t mode_of(const std::string &p)
    {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    qxora_globals_t ctx_;
    std::string root_, saved_root_, tmp_, path_;
};

TEST_F(PieceNameFile, CreatedWith0700AndAppended)
{
    const mode_t old = umask(0077);
    qxora_sbt_write_backup_piece_names(&ctx_);
    // The second call runs under another umask and finds the file there, so the same three lines
    // are expected twice.
    umask(0002);
    qxora_sbt_write_backup_piece_names(&ctx_);
    // umask can only be read by setting it: this one call puts the first value back and returns
    // the one the writer left.
    EXPECT_EQ(umask(old), 0002u) << "the umask was changed";
    EXPECT_EQ(mode_of(path_), 0700u);
    EXPECT_EQ(mode_of(path_ + ".lck"), 0700u);
    EXPECT_EQ(testutil::read_file(path_), "client: c1\np1\np2\nclient: c1\np1\np2\n");
}

TEST_F(PieceNameFile, AFileWithAnotherModeGetsNothing)
{
    ASSERT_EQ(testutil::run_output("echo old > '" + path_ + "' && chmod 0644 '" + path_ +
                                   "' && echo ok"),
              "ok\n");
    // The list still holds two pieces here, so only the file's mode 0644 can keep them out.
    qxora_sbt_write_backup_piece_names(&ctx_);
    EXPECT_EQ(testutil::read_file(path_), "old\n");
    // Nothing to write, or no file named: no file at all.
    const std::string other = tmp_ + "/other";
    vallist_free(ctx_.backup_piece_names);
    // TearDown frees this list again, so the pointer must not keep the freed address.
    ctx_.backup_piece_names = nullptr;
    ASSERT_EQ(qxora_parms_parse_options_string(ctx_.parms, "QVR_BACKUP_PIECE_FILE=other"), nullptr);
    qxora_sbt_write_backup_piece_names(&ctx_);
    EXPECT_EQ(mode_of(other), 0u);
}

}  // namespace

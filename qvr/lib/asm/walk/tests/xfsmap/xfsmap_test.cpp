// The hole finder over XFS extent maps on a machine that may have no XFS:
// this binary links the system's answers of xfs_answers.cpp in place of the
// library's (every descriptor on XFS, its extent map as XFS would give it).
// The real XFS is sparse_test.cpp's, on a loop mount where the machine
// allows one.
#include <gtest/gtest.h>

#include <unistd.h>

#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/tests/sparse_steps.h"
#include "qvr/lib/asm/walk/tests/xfsmap/xfs_answers.h"
#include "testutil/asm_fixture.h"

namespace {

using namespace sparsetest;

TEST(SparseXfsMap, ExtentMapMovesOverHolesAndEndsReadsAtThem)
{
    asmtest::TempDir t;
    int fd = make_holey(t.path + "/f");
    ASSERT_GE(fd, 0);
    file_skip_holes_reset();
    Xfs_calls = 0;
    run_steps(fd, "xfs extent source");
    EXPECT_EQ(Xfs_calls, 3) << "one extent map a step";
    EXPECT_EQ(Skip_holes, 1);
    file_skip_holes_reset();
    close(fd);
}

}  // namespace

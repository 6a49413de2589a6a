// The agent daemon's logger that the deletion and the ping set up in a
// process that has none: its levels follow the process debug level unless
// the attributes name the snapshot level, and a later call keeps it.
#include <gtest/gtest.h>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "qvr/snv/lib/snvutils_si.h"
#include "qvr/storage/lib/SNVLogger.h"

namespace {

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : 0;
}

TEST(SnvLoggerSetUp, ProcessWithoutALoggerGetsOne)
{
    SNVLogger *const saved = logger;
    const int32_t saved_debug = Debug;
    const struct {
        int debug;
        const char *snv_level;
        int want;
    } cases[] = {{0, nullptr, 3}, {5, nullptr, 5}, {2, nullptr, 3}, {5, "7", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.debug);
        logger = nullptr;
        Debug = c.debug;
        attr *a = attrlist_build("QVR_SNAP_TYPE", "nosuchtype", nullptr, nullptr);
        if (c.snv_level)
            attrlist_set(&a, "QVR_SNV_DEBUG_LEVEL", c.snv_level);
        errinfo *e = SMGR_PingStorageArray(a);
        EXPECT_EQ(msgnum(e), 154317);
        err_free(e);
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(logger->effectiveLevel(), c.want);
        SNVLogger *first = logger;
        e = SMGR_PingStorageArray(a);
        err_free(e);
        EXPECT_EQ(logger, first) << "the second call keeps it";
        logger->end();
        delete logger;
        attrlist_free(a);
    }
    Debug = saved_debug;
    logger = saved;
}

}  // namespace

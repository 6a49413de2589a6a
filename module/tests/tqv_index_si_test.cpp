// The module's index handle in server-independent mode on the stand-in
// appliance: a save time removed through it takes its record file with it,
// and the handle's end leaves the appliance connection to the session that
// owns it (the sanitizer build catches a second free).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"
#include "module/session/tqv_index.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/testfiles.h"
#include "testutil/zv_appliance.h"

namespace {

bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST(TqvIndexAppliance, RemovingASaveTimeTakesItsRecordAndEndsCleanly)
{
    const std::string dir = testutil::make_temp_dir("tqvindexsi");
    testutil::ZvAppliance zv;
    ASSERT_EQ(zv.start(dir, ZVLINK_SO), "");
    get_qvr_t_varp()->zv_index_appid = 0;
    const int64_t t = 1700000000;
    ASSERT_EQ(testutil::ZvAppliance::save("mars", 0, t, nullptr, 3), "");
    ASSERT_TRUE(exists(zv.rec("mars", 0, t))) << zv.rec("mars", 0, t);
    for (int round = 0; round < 2; ++round) {
        tqv_index_t si = tqv_index_create(nullptr, nullptr, "mars", 0, 1);
        ASSERT_NE(si, nullptr);
        attr *a = testutil::ZvAppliance::attrs("mars");
        attrlist_set(&a, "Server independent client direct", "True");
        ASSERT_EQ(tqv_index_set_si_attributes(si, a), nullptr);
        attrlist_free(a);
        tqv_error_t e = tqv_index_remove_time(si, t);
        if (round == 0) {
            char *text = e ? tqv_error_get_ascii_text(e) : nullptr;
            EXPECT_EQ(e, nullptr) << (text ? text : "");
            free(text);
            EXPECT_FALSE(exists(zv.rec("mars", 0, t)));
        } else {
            EXPECT_NE(e, nullptr) << "the second removal finds nothing";
        }
        tqv_error_destroy(e);
        tqv_index_destroy(si);
    }
    zv.stop();
    testutil::remove_tree(dir);
}

}  // namespace

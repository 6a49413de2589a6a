// The cluster visibility answered in this process, where the host name can
// be made to fail: the agent links gethostname from the C library, which
// on Linux never refuses a 256-byte buffer, so the test binary's link wraps
// it (remagents/qxora/ra/CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/oci/qj_oracrs.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/obj.h"
#include "remagents/common/ra/ora/oracommon.h"
#include "testutil/testfiles.h"

namespace {
bool Host_fails = false;
}
extern "C" int __real_gethostname(char *name, size_t size);
extern "C" int __wrap_gethostname(char *name, size_t size);
int __wrap_gethostname(char *name, size_t size)
{
    if (Host_fails) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return __real_gethostname(name, size);
}

namespace {

// A home named in an oratab of the test's own, with the stand-in client and
// Clusterware libraries: no host name is the request's error, not a reply.
TEST(OraRacHost, NoHostNameIsTheErrorOfTheClusterVisibility)
{
    const std::string dir = testutil::make_temp_dir("orarachost");
    const std::string home = dir + "/crs";
    ASSERT_EQ(std::system(("mkdir -p " + home + "/lib64 " + home +
                           "/lib && ln -s " FAKEOCI_FULL_HOME "/lib64/libclntsh.so " + home +
                           "/lib64/ && ln -s " FAKECRS_HOME19 "/lib/libhasgen19.so " + home +
                           "/lib/ && ln -s " FAKECRS_HOME19 "/lib/libocr19.so " + home + "/lib/")
                              .c_str()),
              0);
    std::ofstream(dir + "/oratab") << "+ASM:" << home << ":N\n";
    const qj_oracrs_settings_t saved = qj_oracrs_get_settings();
    qj_oracrs_set_settings({{dir + "/oratab"}});
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the host name fails" : "a host name");
        gt_objlist_t reply = nullptr;
        Host_fails = fails;
        gt_obj_t *err = comm_ora_rac_visibility(nullptr, &reply);
        Host_fails = false;
        if (fails) {
            ASSERT_NE(err, nullptr);
            gt_attr_t *m = gt_error_findmsg(err);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(gt_attr_getmemberint(m, "id"), 177002);
            const char *text = gt_attr_getmemberstring(m, "text");
            EXPECT_STREQ(text ? text : "", "Unable to get the host name");
            EXPECT_EQ(gt_objlist_first(reply), nullptr);
        } else {
            EXPECT_EQ(err, nullptr);
            const gt_obj_t *info = gt_objlist_first(reply);
            ASSERT_NE(info, nullptr);
            EXPECT_STREQ(gt_obj_getstring(info, "object_type"), "ora_rac_info");
        }
        if (err)
            gt_obj_free(err);
        gt_objlist_free(reply);
    }
    qj_oracrs_set_settings(saved);
    testutil::remove_tree(dir);
}

}  // namespace

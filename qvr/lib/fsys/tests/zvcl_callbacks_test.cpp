// The appliance transport's callback slots.
#include "qvr/lib/fsys/zvcl_callbacks.h"

#include <gtest/gtest.h>

#include "qvr/lib/rap/locators.h"

namespace {

errinfo *test_supplier(const char *, const char *, char *, int)
{
    return nullptr;
}
const char *test_dir()
{
    return "/srv/qvr-test";
}
const char *no_dir()
{
    return "";
}

TEST(ZvclCallbacks, StoredUntilReplacedAndAbsentKeepsThem)
{
    qx_zvcl_get_certificate(test_supplier);
    qx_zvcl_get_certificate(nullptr);  // keeps the previous supplier
    EXPECT_EQ(qx_zvcl_certificate_supplier(), &test_supplier);
    qx_zvcl_get_qvr_dir_path(test_dir);
    qx_zvcl_get_qvr_dir_path(nullptr);
    EXPECT_STREQ(qx_zvcl_qvr_dir_path(), "/srv/qvr-test");
    qx_zvcl_get_qvr_dir_path(find_qvrdir);
    EXPECT_STREQ(qx_zvcl_qvr_dir_path(), find_qvrdir());
    // No certificate cache for the connection tests of this process.
    qx_zvcl_get_qvr_dir_path(no_dir);
}

}  // namespace

// A required attribute's first value.
#include "qvr/lib/client/attrvalue.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"

namespace {

TEST(AttrValue, AttributeFirstValue)
{
    attr *list = attrlist_build("name", "first", "second", nullptr, "empty", nullptr, nullptr);
    char *value = nullptr;
    EXPECT_EQ(get_attr_v(list, "NAME", &value), nullptr);
    EXPECT_STREQ(value, "first");
    for (const char *missing : {"empty", "absent"}) {
        value = const_cast<char *>("kept");
        errinfo *err = get_attr_v(list, missing, &value);
        ASSERT_NE(err, nullptr) << missing;
        EXPECT_EQ(err->structext.id, 662);
        EXPECT_EQ(err->code, 32017);
        EXPECT_EQ(std::string(err->text),
                  std::string("Attribute '") + missing + "' is missing or corrupted");
        EXPECT_STREQ(value, "kept");
    }
    attrlist_free(list);
}

}  // namespace

// Resource attribute lists as reply objects: values in order, empty
// attributes left out, an object already in place extended.
#include <gtest/gtest.h>

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "qvr/lib/ra_lib/ra_response.h"

namespace {

TEST(RaResponse, AttributesBecomeStringAttributes)
{
    attr *list = nullptr;
    attrlist_add(&list, "name", "SAMPLE");
    attrlist_add(&list, "paths", "/a");
    attrlist_add(&list, "paths", "/b");
    attrlist_add(&list, "paths", "/c");
    attrlist_setlist(&list, "empty", nullptr);
    gt_obj_t *obj = nullptr;
    ASSERT_EQ(ra_attrlist_to_response(list, &obj, "db2 database"), 1);
    EXPECT_STREQ(gt_obj_getstring(obj, "object_type"), "db2 database");
    gt_attr_t *paths = nullptr;
    ASSERT_EQ(gt_obj_findattr(obj, &paths, "paths"), 1);
    EXPECT_EQ(paths->type, GT_STRING);
    ASSERT_EQ(gt_vallist_count(paths->values), 3);
    EXPECT_STREQ(paths->values->next->next->val->u.s, "/c");
    gt_attr_t *empty = nullptr;
    EXPECT_EQ(gt_obj_findattr(obj, &empty, "empty"), 0);

    // Into an object already there: its attributes stay, the new follow.
    gt_obj_t *held = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &held);
    gt_obj_setint(held, "kept", 1);
    ASSERT_EQ(ra_attrlist_to_response(list, &held, "db2 database"), 1);
    EXPECT_EQ(gt_obj_getint(held, "kept"), 1);
    EXPECT_STREQ(gt_obj_getstring(held, "name"), "SAMPLE");
    EXPECT_EQ(ra_attrlist_to_response(list, nullptr, "x"), 0);
    gt_obj_free(held);
    gt_obj_free(obj);
    attrlist_free(list);
}

}  // namespace

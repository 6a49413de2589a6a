// The agents' conversions from console objects and parameter lists to the
// client library's lists: types kept and skipped, merging by name without
// case, list values, the parameter list's own order, the UTF-8 buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/obj.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm.h"
#include "module/parm/tqv_parms_list.h"
#include "remagents/common/ra/rautil.h"

namespace {

std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

using Texts = std::vector<std::string>;

const attr *nocase(const attr *list, const char *name)
{
    for (; list; list = list->next)
        if (strcasecmp(list->name, name) == 0)
            return list;
    return nullptr;
}

TEST(RaUtil, StringValuesOnlyAndMergeByName)
{
    gt_attr_t *a = gt_attr_new_string("A", "x");
    const int32_t five = 5;
    gt_vallist_addvalue(&a->values, GT_INT, &five, sizeof five);
    gt_vallist_addvalptr(&a->values, gt_val_new_string("y"));
    attr *out = nullptr;
    EXPECT_EQ(gt_attr_to_rapattrlist2(a, &out), 1);
    ASSERT_NE(attrlist_find(out, "A"), nullptr);
    EXPECT_EQ(texts(attrlist_find(out, "A")->values), (Texts{"x", "y"}));
    EXPECT_EQ(gt_attr_to_rapattrlist2(nullptr, &out), 0);
    EXPECT_EQ(gt_attr_to_rapattrlist2(a, nullptr), 0);
    gt_attr_free(a);
    attrlist_free(out);

    // "Name" replaces "NAME"; "other" is added; a list value gives none.
    attr *target = nullptr;
    attrlist_set(&target, "NAME", "old");
    gt_attrlist_t console = nullptr;
    gt_attrlist_addstring(&console, "Name", "new");
    gt_attrlist_addstring(&console, "other", "1");
    gt_attrlist_t inner = nullptr;
    gt_attrlist_addstring(&inner, "deep", "v");
    gt_attrlist_addlist(&console, "nested", inner);
    EXPECT_EQ(gt_attrlist_to_rapattrlist2(console, &target), 1);
    ASSERT_NE(nocase(target, "name"), nullptr);
    EXPECT_EQ(texts(nocase(target, "name")->values), (Texts{"new"}));
    int names = 0;
    for (attr *t = target; t; t = t->next)
        names += strcasecmp(t->name, "name") == 0;
    EXPECT_EQ(names, 1);
    ASSERT_NE(attrlist_find(target, "other"), nullptr);
    EXPECT_EQ(texts(attrlist_find(target, "other")->values), (Texts{"1"}));
    ASSERT_NE(attrlist_find(target, "nested"), nullptr);
    EXPECT_EQ(attrlist_find(target, "nested")->values, nullptr);
    EXPECT_EQ(gt_attrlist_to_rapattrlist2(nullptr, &target), 0);
    gt_attrlist_free(inner);
    gt_attrlist_free(console);
    attrlist_free(target);
}

TEST(RaUtil, ValueListsAndParameterOrder)
{
    gt_vallist_t list = nullptr;
    gt_vallist_addvalptr(&list, gt_val_new_string("a"));
    gt_vallist_addvalptr(&list, gt_val_new_int(3));
    gt_vallist_addvalptr(&list, gt_val_new_string("b"));
    val *out = vallist_build("front", nullptr);
    EXPECT_EQ(gt_vallist_to_rapvallist2(list, &out), 1);
    EXPECT_EQ(texts(out), (Texts{"front", "a", "b"}));
    EXPECT_EQ(gt_vallist_to_rapvallist2(nullptr, &out), 0);
    gt_vallist_free(list);
    vallist_free(out);

    const tqv_parm_def_t a{"A", TQV_PARM_STRING, nullptr, 0};
    const tqv_parm_def_t b{"B", TQV_PARM_STRING, nullptr, 0};
    const tqv_parm_def_t c{"C", TQV_PARM_STRING, nullptr, 0};
    const tqv_parm_def_t *const defs[] = {&a, &b, &c, nullptr};
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    ASSERT_NE(parms, nullptr);
    tqv_parms_list_init(parms, defs);
    val *names = nullptr;
    parms_list_to_vallist(parms, &names);
    EXPECT_EQ(texts(names), (Texts{"C", "B", "A"}));
    parms_list_to_vallist(nullptr, &names);
    EXPECT_EQ(texts(names).size(), 3u);
    vallist_free(names);
    tqv_parms_list_destroy(parms);
}

TEST(RaUtil, Utf8Copies)
{
    EXPECT_EQ(mbs_to_utf8(nullptr), nullptr);
    // A freed block of the same size, not zero, for the copy to reuse.
    char *junk = static_cast<char *>(std::malloc(6));
    std::memset(junk, 'j', 6);
    std::free(junk);
    char *empty = mbs_to_utf8("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::string(empty, 6), std::string(6, '\0'));
    std::free(empty);
    char *plain = mbs_to_utf8("db2inst1");
    EXPECT_STREQ(plain, "db2inst1");
    std::free(plain);
}

TEST(RaUtil, RequestStringsAndReplyObjects)
{
    gt_obj_t *req = ra_reply_object(__FILE__, __LINE__, "db2 get instances");
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(gt_obj_getstring(req, "object_type"), "db2 get instances");
    gt_obj_setstring(req, "instance", "db2inst1");
    gt_attr_t *empty = gt_attr_new("empty", GT_STRING, nullptr, 0);
    gt_obj_addattr(req, empty);
    gt_attr_free(empty);
    EXPECT_STREQ(ra_request_string(req, "instance"), "db2inst1");
    for (const char *name : {"empty", "missing"})
        EXPECT_EQ(ra_request_string(req, name), nullptr) << name;
    EXPECT_EQ(ra_request_string(nullptr, "instance"), nullptr);
    gt_obj_free(req);
}

}  // namespace

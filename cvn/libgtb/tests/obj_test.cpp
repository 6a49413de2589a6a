// Console data objects: lists with empty nodes, lookups, typed adds and sets,
// comparisons, builders, merge, copies, paths and extraction.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/obj.h"

namespace {

// Collects the "name" of each object in the order the cursor yields them, so one vector comparison
// checks both membership and order. Objects passed in need a name, since a std::string cannot be
// built from a null pointer.
std::vector<std::string> names_of(gt_objlist_t list)
{
    std::vector<std::string> out;
    gt_cursor_t c{};
    gt_obj_t *obj = nullptr;
    while (gt_objlist_next(list, &obj, &c))
        out.push_back(gt_obj_getstring(obj, "name"));
    return out;
}

// The caller owns the result: the tests either hand it to a list, which then frees it, or free it
// themselves.
gt_obj_t *named(const char *name)
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    gt_obj_setstring(obj, "name", name);
    return obj;
}

TEST(GtList, EmptyNodeIsCountedSkippedAndFilled)
{
    // With no attributes given, the result is not null but a list of one node holding nothing.
    // Count reports that node while next passes over it, so a count of 1 does not promise an
    // attribute to read.
    gt_attrlist_t list = gt_attrlist_new(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(gt_attrlist_count(list), 1);
    gt_cursor_t c{};
    gt_attr_t *a = nullptr;
    EXPECT_EQ(gt_attrlist_next(list, &a, &c), 0);
    // A second call on the used-up cursor checks that it stays at the end instead of starting
    // over.
    EXPECT_EQ(gt_attrlist_next(list, &a, &c), 0);

    // The first add fills the empty node, so the count stays 1; only the second add needs a new
    // node and brings it to 2.
    ASSERT_EQ(gt_attrlist_addattrptr(&list, gt_attr_new_int("x", 1)), 1);
    EXPECT_EQ(gt_attrlist_count(list), 1);
    ASSERT_EQ(gt_attrlist_addattrptr(&list, gt_attr_new_int("y", 2)), 1);
    EXPECT_EQ(gt_attrlist_count(list), 2);
    // The cursor was run to its end above; without this reset the loop could not be relied on to
    // start at the head.
    gt_cursor_init(&c);
    std::string seen;
    while (gt_attrlist_next(list, &a, &c))
        seen += a->name;
    EXPECT_EQ(seen, "xy");
    gt_attrlist_free(list);

    // A head insert fills a lone empty node, else adds a node in front.
    gt_vallist_t values = nullptr;
    gt_vallist_alloc(&values);
    gt_vallist_insertvalptr(&values, gt_val_new_int(5));
    EXPECT_EQ(gt_vallist_count(values), 1);
    // The lone node now holds 5, so 4 gets a node of its own in front. The head changes, which is
    // why the list is passed by address.
    gt_vallist_insertvalptr(&values, gt_val_new_int(4));
    EXPECT_EQ(gt_vallist_count(values), 2);
    EXPECT_EQ(gt_val_getint(values->val), 4);
    gt_vallist_free(values);
}

// The free functions disagree about null: those for values, value lists, objects and object lists
// return 1, those for attributes and attribute lists return 0. Code that checks the result has to
// know which kind it is calling.
TEST(GtList, AbsentArgumentsAndFreeResults)
{
    EXPECT_EQ(gt_val_free(nullptr), 1);
    EXPECT_EQ(gt_vallist_free(nullptr), 1);
    EXPECT_EQ(gt_obj_free(nullptr), 1);
    EXPECT_EQ(gt_objlist_free(nullptr), 1);
    EXPECT_EQ(gt_attr_free(nullptr), 0);
    EXPECT_EQ(gt_attrlist_free(nullptr), 0);
    EXPECT_EQ(gt_attrlist_addattrptr(nullptr, nullptr), 0);
    EXPECT_EQ(gt_attrlist_reverse(nullptr), 0);
    EXPECT_EQ(gt_obj_new_from_vallist(nullptr, "x", nullptr), 0);
    const int32_t one = 1;
    EXPECT_EQ(gt_vallist_addvalue(nullptr, GT_INT, &one, sizeof one), 0);
    gt_vallist_t ints = nullptr;
    // The first value fixes the type of the list. The string that follows is refused and leaves
    // the count at 1.
    EXPECT_EQ(gt_vallist_addvalue(&ints, GT_INT, &one, sizeof one), 1);
    EXPECT_EQ(gt_vallist_addvalue(&ints, GT_STRING, "x", 0), 0);  // the list's type is int
    EXPECT_EQ(gt_vallist_count(ints), 1);
    gt_vallist_free(ints);
    EXPECT_EQ(gt_attrlist_build(nullptr, "a", GT_INT, &one, nullptr, nullptr), 0);
    gt_attrlist_t list = nullptr;
    EXPECT_EQ(gt_attrlist_addattr_vallist(&list, nullptr, GT_INT, nullptr), 0);  // no name
    EXPECT_EQ(list, nullptr);
    gt_attr_t *a = gt_attr_new_int("a", 1), *copy = nullptr;
    EXPECT_EQ(gt_attr_copy(nullptr, a), 0);
    EXPECT_EQ(gt_attr_copy(&copy, nullptr), 0);
    EXPECT_EQ(copy, nullptr);
    // Source and target are the same attribute here, so the refusal has to come before the target
    // is replaced; otherwise the source would be lost with it. Reading 1 afterwards shows that it
    // survived.
    EXPECT_EQ(gt_attr_copy(&a, a), 0);  // onto itself
    EXPECT_EQ(gt_attr_getint(a), 1);
    gt_attr_free(a);
    // A value of an invalid type is not freed (its content is unknown).
    gt_val_t bad{};
    // Both bad and the node below live on the stack, so a free that went ahead would hand a stack
    // address to the allocator. The result 0 tells the caller that nothing was released.
    bad.type = 12;
    EXPECT_EQ(gt_val_free(&bad), 0);
    gt_valnode node{&bad, nullptr};
    gt_obj_t *obj = nullptr;
    EXPECT_EQ(gt_obj_new_from_vallist(&obj, "x", &node), 0);
    EXPECT_EQ(obj, nullptr);
}

TEST(GtAttr, LookupIgnoresCaseEqualityDoesNot)
{
    gt_attrlist_t list = nullptr;
    gt_attrlist_addstring(&list, "object_type", "gterror");
    gt_attr_t *found = nullptr;
    // The search text may differ in case, but the attribute found keeps the spelling it was stored
    // with.
    ASSERT_EQ(gt_attrlist_findattr(list, &found, "OBJECT_TYPE"), 1);
    EXPECT_STREQ(found->name, "object_type");
    EXPECT_STREQ(gt_attrlist_getstring(list, "Object_Type"), "gterror");

    gt_attr_t *lower = gt_attr_new_int("size", 3);
    gt_attr_t *upper = gt_attr_new_int("SIZE", 3);
    EXPECT_EQ(gt_attr_equal(lower, upper), 0);
    // The lists take over lower and upper, which are released through a and b below and must not
    // be freed on their own.
    gt_attrlist_t a = gt_attrlist_new(lower, nullptr);
    gt_attrlist_t b = gt_attrlist_new(upper, nullptr);
    // Lists find by name ignoring case, then compare the attributes exactly.
    EXPECT_EQ(gt_attrlist_equal(a, b), 0);
    gt_attrlist_free(a);
    gt_attrlist_free(b);
    gt_attrlist_free(list);
}

TEST(GtAttr, ConstructorsWithAbsentContent)
{
    // Absent content means different things by type and constructor. For GT_LIST, gt_attr_new
    // still makes one value, whose list is null, while the optional form makes no value. A string
    // without content gives an attribute with no values, and an invalid type gives no attribute.
    gt_attr_t *list = gt_attr_new("l", GT_LIST, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(gt_vallist_count(list->values), 1);
    EXPECT_EQ(list->values->val->type, GT_LIST);
    EXPECT_EQ(list->values->val->u.list, nullptr);
    gt_attr_t *optional = gt_attr_new_optional("l", GT_LIST, nullptr, 0);
    EXPECT_EQ(optional->values, nullptr);
    gt_attr_t *text = gt_attr_new("s", GT_STRING, nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->values, nullptr);
    EXPECT_EQ(gt_attr_new("bad", 12, nullptr, 0), nullptr);
    gt_attr_free(list);
    gt_attr_free(optional);
    gt_attr_free(text);
}

TEST(GtAttr, TypeMismatchLeavesAttributeAlone)
{
    gt_attrlist_t list = nullptr;
    ASSERT_EQ(gt_attrlist_addint(&list, "n", 7), 1);
    // Add and set both refuse a string for an int attribute, and set does so before dropping the
    // old value, so 7 is still there.
    EXPECT_EQ(gt_attrlist_addstring(&list, "n", "seven"), 0);
    EXPECT_EQ(gt_attrlist_setstring(&list, "n", "seven"), 0);
    gt_attr_t *n = nullptr;
    // This pointer is used through the adds and sets that follow, which change the values inside
    // the attribute and do not replace it. The values go from 7 to 7, 8 and then to 9 alone.
    ASSERT_EQ(gt_attrlist_findattr(list, &n, "n"), 1);
    EXPECT_EQ(gt_vallist_count(n->values), 1);
    EXPECT_EQ(gt_attr_getint(n), 7);
    // set replaces all values; add appends.
    ASSERT_EQ(gt_attrlist_addint(&list, "n", 8), 1);
    EXPECT_EQ(gt_vallist_count(n->values), 2);
    ASSERT_EQ(gt_attrlist_setint(&list, "n", 9), 1);
    EXPECT_EQ(gt_vallist_count(n->values), 1);
    EXPECT_EQ(gt_attrlist_getint(list, "n"), 9);
    // A set without content frees the values and fails.
    EXPECT_EQ(gt_attr_setvalue(n, GT_INT, nullptr, 0), 0);
    EXPECT_EQ(n->values, nullptr);
    gt_attrlist_free(list);
}

// One comparison with its expected outcome. The row holds the only pointers to a and b, and the
// loop frees them after use.
struct CompareRow {
    const char *what;
    gt_val_t *a;
    gt_val_t *b;
    int sign;  // expected sign of compare(a, b)
};

TEST(GtVal, CompareByValueWithoutOverflow)
{
    float f1 = 2.2f, f2 = 2.9f, f3 = 1.25f, f4 = 1.75f;
    double d1 = 2.0, d2 = 3.0;
    int32_t b1 = 1, b2 = 2;
    int64_t t_big = int64_t(1) << 32, t_zero = 0;
    uint64_t u_big = UINT64_MAX, u_one = 1;
    // The pairs are picked so that shortcuts give wrong answers. Cut to int, 2.2 and 2.9 are both
    // 2; INT_MIN minus 1 overflows; 2^32 cut to 32 bits is 0; the largest unsigned value read as
    // signed is -1, below 1.
    const std::vector<CompareRow> rows = {
        {"float 2.2 < 2.9", gt_val_new(GT_FLOAT, &f1, 0), gt_val_new(GT_FLOAT, &f2, 0), -1},
        {"float 1.25 < 1.75", gt_val_new(GT_FLOAT, &f3, 0), gt_val_new(GT_FLOAT, &f4, 0), -1},
        {"double 3 > 2", gt_val_new(GT_DOUBLE, &d2, 0), gt_val_new(GT_DOUBLE, &d1, 0), 1},
        {"boolean 1 != 2", gt_val_new(GT_BOOLEAN, &b1, 0), gt_val_new(GT_BOOLEAN, &b2, 0), -1},
        {"int min < 1", gt_val_new_int(INT_MIN), gt_val_new_int(1), -1},
        {"int max > -1", gt_val_new_int(INT_MAX), gt_val_new_int(-1), 1},
        {"time 2^32 > 0", gt_val_new(GT_TIME, &t_big, 0), gt_val_new(GT_TIME, &t_zero, 0), 1},
        {"ulong max > 1", gt_val_new(GT_ULONG, &u_big, 0), gt_val_new(GT_ULONG, &u_one, 0), 1},
        {"string", gt_val_new_string("abc"), gt_val_new_string("abd"), -1},
        {"string equal", gt_val_new_string("abc"), gt_val_new_string("abc"), 0},
        {"absent string", gt_val_new_string(nullptr), gt_val_new_string("abc"), -1},
        {"both strings absent", gt_val_new_string(nullptr), gt_val_new_string(nullptr), 0},
        {"opaque length", gt_val_new(GT_OPAQUE, "ab", 2), gt_val_new(GT_OPAQUE, "abc", 3), -1},
        {"int vs string", gt_val_new_int(1), gt_val_new_string("1"), -1},
    };
    for (const CompareRow &row : rows) {
        const int c = gt_val_compare(row.a, row.b);
        // Only the sign of the result counts, so any int is folded to -1, 0 or 1: a result of 37
        // gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
        EXPECT_EQ((c > 0) - (c < 0), row.sign) << row.what;
        // Equality has to agree with compare: it is 1 exactly where the expected sign is 0.
        EXPECT_EQ(gt_val_equal(row.a, row.b), row.sign == 0 ? 1 : 0) << row.what;
        gt_val_free(row.a);
        gt_val_free(row.b);
    }
    // Refs compare their bytes, not their kind.
    gt_val_t *text = nullptr, *bytes = nullptr;
    gt_val_create_refstring(&text, "ab");
    // The length 3 takes in the terminating zero, which a text ref counts too. Both refs then hold
    // the same three bytes and differ in kind alone.
    gt_val_create_refbytes(&bytes, "ab", 3);
    EXPECT_EQ(gt_val_equal(text, bytes), 1);
    gt_val_free(text);
    gt_val_free(bytes);
}

TEST(GtVal, RefsAndSizes)
{
    gt_val_t *ref = nullptr;
    ASSERT_EQ(gt_val_create_refstring(&ref, "abc"), 1);
    // Three letters and the terminating zero make 4.
    EXPECT_EQ(ref->u.len, 4u);
    EXPECT_EQ(ref->refkind, GT_REF_TEXT);
    EXPECT_EQ(gt_val_size(ref), 4u);
    EXPECT_STREQ(gt_val_getref(ref), "abc");
    gt_val_free(ref);

    gt_val_t *none = nullptr;
    // A ref of zero bytes is refused, and the output pointer stays null.
    EXPECT_EQ(gt_val_create_refbytes(&none, "x", 0), 0);
    EXPECT_EQ(none, nullptr);
    gt_val_t *viacreate = nullptr;
    // Through the general constructor a ref is taken as text: the length passed is 0, yet the
    // result has 3, two letters and the terminator.
    ASSERT_EQ(gt_val_create(&viacreate, GT_REF, "xy", 0), 1);
    EXPECT_EQ(viacreate->refkind, GT_REF_TEXT);
    EXPECT_EQ(viacreate->u.len, 3u);
    gt_val_free(viacreate);

    gt_val_t *fresh = nullptr;
    gt_val_alloc(&fresh);
    EXPECT_EQ(fresh->type, 0);
    EXPECT_EQ(fresh->refkind, GT_REF_BYTES);
    // Only the bare struct was allocated and no content was stored, so a plain free is enough.
    std::free(fresh);

    // The value takes over this buffer and releases it later, so it has to come from the heap and
    // cannot be a literal. On success the caller's pointer is cleared, which prevents a second
    // free.
    char *owned = strdup("mine");
    gt_val_t *taken = nullptr;
    ASSERT_EQ(gt_val_take_string(&taken, &owned), 1);
    EXPECT_EQ(owned, nullptr);
    EXPECT_STREQ(gt_val_getstring(taken), "mine");
    EXPECT_EQ(gt_val_size(taken), 5u);
    gt_val_free(taken);
}

TEST(GtVal, GetChecksTheType)
{
    double d = 1.5;
    gt_val_t *v = gt_val_new(GT_DOUBLE, &d, 0);
    double out = 0;
    int32_t wrong = 0;
    // The type has to match exactly; a double is not converted to float.
    EXPECT_EQ(gt_val_get(v, GT_FLOAT, &wrong), 0);
    ASSERT_EQ(gt_val_get(v, GT_DOUBLE, &out), 1);
    EXPECT_EQ(out, 1.5);
    // A type mismatch reads as 0, which the caller cannot tell from a stored 0.
    EXPECT_EQ(gt_val_getint(v), 0);
    gt_val_free(v);
}

TEST(GtObjList, CopyReversesAddCopiesKeepsOrder)
{
    gt_objlist_t list = nullptr;
    for (const char *n : {"A", "B", "C"})
        gt_objlist_addobjptr(&list, named(n));
    gt_objlist_t reversed = nullptr;
    // The plain copy comes out back to front, so code that depends on order needs
    // gt_objlist_addcopies instead.
    ASSERT_EQ(gt_objlist_copy(&reversed, list), 1);
    EXPECT_EQ(names_of(reversed), (std::vector<std::string>{"C", "B", "A"}));
    gt_objlist_t same = nullptr;
    ASSERT_EQ(gt_objlist_addcopies(&same, list), 1);
    EXPECT_EQ(names_of(same), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(gt_objlist_equal(list, same), 1);
    // Both lists hold equal objects, so it is the order alone that makes them unequal.
    EXPECT_EQ(gt_objlist_equal(list, reversed), 0);
    // Copies are deep: the source can go.
    gt_objlist_free(list);
    EXPECT_EQ(names_of(same), (std::vector<std::string>{"A", "B", "C"}));
    gt_objlist_free(same);
    gt_objlist_free(reversed);
}

TEST(GtBuild, GroupWithoutContent)
{
    gt_attrlist_t list = nullptr;
    int32_t seven = 7;
    // Each group is a name, a type and contents closed by a null; a null where the next name would
    // stand ends the call. The group "bare" closes at once and gets no values, "n" gets 7 twice,
    // and an opaque content is a pointer followed by its length.
    ASSERT_EQ(gt_attrlist_build(&list, "bare", GT_INT, nullptr, "n", GT_INT, &seven, &seven,
                                nullptr, "blob", GT_OPAQUE, "\x01\x02", 2u, nullptr, nullptr),
              1);
    gt_attr_t *bare = nullptr;
    ASSERT_EQ(gt_attrlist_findattr(list, &bare, "bare"), 1);
    EXPECT_EQ(bare->values, nullptr);
    gt_attr_t *n = nullptr;
    ASSERT_EQ(gt_attrlist_findattr(list, &n, "n"), 1);
    EXPECT_EQ(gt_vallist_count(n->values), 2);
    gt_attr_t *blob = nullptr;
    ASSERT_EQ(gt_attrlist_findattr(list, &blob, "blob"), 1);
    EXPECT_EQ(blob->values->val->u.len, 2u);
    gt_attrlist_free(list);

    // The same name again without content fails and leaves nothing.
    list = reinterpret_cast<gt_attrlist_t>(&seven);
    EXPECT_EQ(gt_attrlist_build(&list, "x", GT_INT, &seven, nullptr, "x", GT_INT, nullptr, nullptr),
              0);
    EXPECT_EQ(list, nullptr);

    gt_obj_t *obj = nullptr;
    // Here a group without content is dropped, whereas gt_attrlist_build above keeps it as an
    // attribute with no values.
    ASSERT_EQ(gt_obj_new(__FILE__, __LINE__, &obj, "bare", GT_INT, nullptr, "s", GT_STRING, "v",
                         nullptr, nullptr),
              1);
    gt_attr_t *found = nullptr;
    EXPECT_EQ(gt_obj_findattr(obj, &found, "bare"), 0);
    EXPECT_STREQ(gt_obj_getstring(obj, "s"), "v");
    gt_obj_free(obj);
    // A content of the wrong type for an existing name fails the object.
    EXPECT_EQ(gt_obj_new(__FILE__, __LINE__, &obj, "s", GT_STRING, "v", nullptr, "s", GT_INT,
                         &seven, nullptr, nullptr),
              0);
    EXPECT_EQ(obj, nullptr);
}

TEST(GtBuild, VallistNew)
{
    gt_vallist_t list = nullptr;
    ASSERT_EQ(gt_vallist_new(&list, GT_STRING, "a", "b", nullptr), 1);
    EXPECT_EQ(gt_vallist_count(list), 2);
    gt_vallist_t more = nullptr;
    ASSERT_EQ(gt_vallist_new(&more, GT_STRING, "c", nullptr), 1);
    // The nodes move over, 2 + 1 = 3, so more must not be freed afterwards.
    ASSERT_EQ(gt_vallist_concat(&list, more), 1);  // the list takes the nodes
    EXPECT_EQ(gt_vallist_count(list), 3);
    EXPECT_EQ(gt_vallist_concat(nullptr, nullptr), 0);
    gt_vallist_free(list);
    // The variable still holds the freed list; the call starts a new one and does not append.
    // Opaque contents come as pointer and length pairs, closed by a null in the pointer's place.
    ASSERT_EQ(gt_vallist_new(&list, GT_OPAQUE, "ab", 2u, "c", 1u, nullptr), 1);
    EXPECT_EQ(gt_vallist_count(list), 2);
    EXPECT_EQ(list->next->val->u.len, 1u);
    gt_vallist_free(list);
    // No contents is a success with a null list, so a result of 1 does not promise a node.
    ASSERT_EQ(gt_vallist_new(&list, GT_INT, nullptr), 1);
    EXPECT_EQ(list, nullptr);
    // In contrast, this constructor gives one node whose value is null, which a reader has to
    // check before using it.
    gt_vallist_t ptrs = gt_vallist_new_ptrs(nullptr);
    EXPECT_EQ(gt_vallist_count(ptrs), 1);
    EXPECT_EQ(ptrs->val, nullptr);
    gt_vallist_free(ptrs);
}

TEST(GtMerge, EmptySourceAttributeDeletesUnlessKept)
{
    // The loop value serves twice: as the keep flag and as the expected result of the lookup,
    // since the emptied attribute is found only when it was kept.
    for (int keep : {0, 1}) {
        gt_attrlist_t target = nullptr;
        gt_attrlist_addstring(&target, "gone", "old");
        gt_attrlist_addstring(&target, "stay", "old");
        gt_attrlist_addstring(&target, "new", "old");
        gt_attrlist_t source = nullptr;
        // An attribute without values is the delete marker. Its name is in capitals to show that
        // merge matches names ignoring case.
        gt_attrlist_addattrptr(&source, gt_attr_new_optional("GONE", GT_STRING, nullptr, 0));
        gt_attrlist_addstring(&source, "new", "fresh");
        ASSERT_EQ(gt_attrlist_merge(&target, source, keep), 1);
        gt_attr_t *gone = nullptr;
        EXPECT_EQ(gt_attrlist_findattr(target, &gone, "gone"), keep) << keep;
        // Without keep the lookup leaves the pointer null, so it may be followed only in this
        // branch.
        if (keep) {
            EXPECT_EQ(gone->values, nullptr);
        }
        EXPECT_STREQ(gt_attrlist_getstring(target, "stay"), "old");
        EXPECT_STREQ(gt_attrlist_getstring(target, "new"), "fresh");
        gt_attrlist_free(target);
        gt_attrlist_free(source);
    }
    gt_attrlist_t empty = nullptr;
    gt_attrlist_t source = nullptr;
    gt_attrlist_addstring(&source, "x", "y");
    // Merging into a null list succeeds but adds nothing: "x" is not carried over. Merge therefore
    // cannot stand in for a copy.
    EXPECT_EQ(gt_attrlist_merge(&empty, source, 0), 1);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(gt_attrlist_merge(nullptr, source, 0), 0);
    gt_attrlist_free(source);
}

TEST(GtPath, BuildAndFind)
{
    int32_t seven = 7;
    // The last name is the leaf that gets the value, and each name before it becomes a GT_LIST
    // attribute holding the next, here a{b{c=7}}.
    gt_attr_t *a = gt_attr_new_path(GT_INT, 0, &seven, "a", "b", "c", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "a");
    EXPECT_EQ(a->type, GT_LIST);
    gt_attr_t *b = gt_attr_findmember(a, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, GT_LIST);
    EXPECT_EQ(gt_attr_getmemberint(b, "c"), 7);

    // The list now owns a. The pointers a, b and c reach into it and are good only until the list
    // is freed at the end.
    gt_attrlist_t list = gt_attrlist_new(a, nullptr);
    gt_attr_t *c = gt_attrlist_findpath(list, "a", "b", "c", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(gt_attr_getint(c), 7);
    EXPECT_EQ(gt_attrlist_findpath(list, "a", "x", "c", nullptr), nullptr);
    // The attribute c holds an int and has no members, so a path that goes on below it finds
    // nothing.
    EXPECT_EQ(gt_attrlist_findpath(list, "a", "b", "c", "d", nullptr), nullptr);
    // This search starts among the members of a, so its path leaves out "a" itself. It returns the
    // same attribute as the list search, not a copy.
    EXPECT_EQ(gt_attr_findpath(a, "b", "c", nullptr), c);
    gt_obj_t *holder = named("holder");
    gt_attrlist_addattrptr(&holder->attrs,
                           gt_attr_new_path(GT_INT, 0, &seven, "a", "b", "c", nullptr));
    EXPECT_EQ(gt_attr_getint(gt_obj_findpath(holder, "a", "b", "c", nullptr)), 7);
    EXPECT_EQ(gt_obj_findpath(holder, "a", "c", nullptr), nullptr);
    gt_obj_free(holder);

    ASSERT_EQ(gt_attr_setmemberstring(b, "d", "deep"), 1);
    EXPECT_STREQ(gt_attr_getmemberstring(b, "d"), "deep");
    // The member is named by its pointer, which has to be looked up first and must not be used
    // after the deletion.
    EXPECT_EQ(gt_attr_delmember(b, gt_attr_findmember(b, "d")), 1);
    EXPECT_EQ(gt_attr_findmember(b, "d"), nullptr);
    gt_attr_t *leaf = gt_attr_new_int("leaf", 1);
    // Refused: the member stays the caller's.
    gt_attr_t *member = gt_attr_new_int("x", 1);
    // An int attribute cannot take members.
    EXPECT_EQ(gt_attr_addmemberptr(leaf, member), 0);
    gt_attr_free(member);
    gt_attr_free(leaf);
    gt_attrlist_free(list);
}

TEST(GtObjList, ExtractMovesMatchesInReverse)
{
    gt_objlist_t list = nullptr;
    for (const char *n : {"a", "b", "c", "d"})
        gt_objlist_addobjptr(&list, named(n));
    gt_vallist_t wanted = nullptr;
    gt_vallist_new(&wanted, GT_STRING, "a", "c", "zz", nullptr);
    gt_objlist_t out = nullptr;
    // Matches leave the list and arrive in out back to front, while the rest keep their order. The
    // attribute name is matched ignoring case, and "zz", which no object has, is not an error.
    ASSERT_EQ(gt_objlist_extract(&list, "NAME", wanted, &out), 1);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"b", "d"}));
    // With values to look for, an output list is required; with none, as in the next call, its
    // absence is accepted.
    EXPECT_EQ(gt_objlist_extract(&list, "name", wanted, nullptr), 0);
    EXPECT_EQ(gt_objlist_extract(&list, "name", nullptr, nullptr), 1);

    gt_attr_t *rows = nullptr;
    // Each object becomes one list value in the attribute, so the second value belongs to "d". The
    // objects stay in their list, and both results are freed separately.
    ASSERT_EQ(gt_objlist_to_attr(list, "rows", &rows), 1);
    EXPECT_EQ(gt_vallist_count(rows->values), 2);
    EXPECT_STREQ(gt_attrlist_getstring(rows->values->next->val->u.list, "name"), "d");
    gt_attr_free(rows);
    gt_vallist_free(wanted);
    gt_objlist_free(out);
    gt_objlist_free(list);
}

TEST(GtObj, CopyEqualAndRemoval)
{
    gt_obj_t *obj = named("x");
    gt_obj_setint(obj, "n", 3);
    gt_attrlist_addint(&obj->meta, "line", 1);
    gt_obj_t *copy = nullptr;
    // The copy brings the meta list along, although equality ignores it.
    ASSERT_EQ(gt_obj_copy(&copy, obj), 1);
    EXPECT_EQ(gt_obj_equal(obj, copy), 1);
    EXPECT_EQ(gt_obj_getmetaint(copy, "line"), 1);
    // Meta lists are not compared.
    gt_attrlist_addint(&copy->meta, "extra", 2);
    EXPECT_EQ(gt_obj_equal(obj, copy), 1);
    gt_obj_setint(copy, "n", 4);
    EXPECT_EQ(gt_obj_equal(obj, copy), 0);
    EXPECT_EQ(gt_obj_equal(nullptr, nullptr), 1);
    EXPECT_EQ(gt_obj_equal(obj, nullptr), 0);
    EXPECT_EQ(gt_obj_equal(nullptr, obj), 0);

    gt_objlist_t list = nullptr;
    gt_objlist_addobjptr(&list, obj);
    gt_objlist_addobjptr(&list, copy);
    // Removal goes by pointer and only unlinks the object, so a second try finds nothing and the
    // test still has to free copy itself.
    EXPECT_EQ(gt_objlist_removeobjptr(&list, copy), 1);
    EXPECT_EQ(gt_objlist_removeobjptr(&list, copy), 0);
    EXPECT_EQ(gt_objlist_count(list), 1);
    EXPECT_EQ(gt_objlist_first(list), obj);
    gt_obj_free(copy);
    // This call also disposes of the object, so no free follows, and taking out the last one
    // leaves the list null.
    EXPECT_EQ(gt_objlist_delobj(&list, obj), 1);
    EXPECT_EQ(list, nullptr);
}

TEST(GtAttr, FindValueAndString)
{
    gt_attr_t *a = gt_attr_new_string("s", "Alpha");
    gt_attr_addstring(a, "beta");
    // The last argument chooses the comparison: 0 is exact, so "alpha" misses "Alpha", and 1
    // ignores case.
    EXPECT_EQ(gt_attr_findstring(a, "alpha", 0), nullptr);
    ASSERT_NE(gt_attr_findstring(a, "alpha", 1), nullptr);
    EXPECT_NE(gt_attr_findval(a, "beta", 0), nullptr);
    EXPECT_EQ(gt_attr_findval(a, "gamma", 0), nullptr);
    gt_vallist_t more = nullptr;
    gt_vallist_new(&more, GT_INT, nullptr);
    int32_t one = 1;
    gt_vallist_addvalue(&more, GT_INT, &one, 0);
    // A string attribute refuses a list of ints, and the refused list stays with the caller, who
    // frees it.
    EXPECT_EQ(gt_attr_addvallist(a, more), 0);
    gt_vallist_free(more);
    gt_attr_free(a);
}

}  // namespace

// Console data objects: typed values and value lists.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cvn/libgtb/obj.h"
#include "cvn/libgtb/obj_list.h"
#include "liblocal/core/qjalloc.h"

// Builds, copies, compares and frees typed values and chains them into value lists. The type tag
// says which union member is in use and what the value owns: a string, a byte block, an attribute
// list or nothing. Most constructors lead to gt_val_create, which clears the target, fills it by
// type and undoes a failed fill with the same release_content that gt_val_free uses. The list
// functions wrap generic list helpers; those ending in valptr work on the caller's value itself,
// while addval and insertval store a copy.
void gt_cursor_init(gt_cursor_t *cursor)
{
    if (cursor)
        *cursor = gt_cursor_t{};
}

namespace {

// A present *out is overwritten; an absent one gets a new value.
gt_val_t *value_target(gt_val_t **out, bool *allocated)
{
    *allocated = !*out;
    // *out must be null or point to real storage, so callers have to initialise it.
    if (!*out)
        *out = static_cast<gt_val_t *>(xmalloc(sizeof(gt_val_t)));
    // Clearing a present value does not release what it owned, so the caller must do that
    // beforehand.
    std::memset(*out, 0, sizeof(gt_val_t));
    (*out)->refkind = GT_REF_BYTES;
    return *out;
}

char *copy_bytes(const void *bytes, uint32_t len)
{
    // Each caller makes sure that len is above 0.
    char *copy = static_cast<char *>(xmalloc(len));
    std::memcpy(copy, bytes, len);
    return copy;
}

// Frees what the value owns according to its type but leaves the pointers in place, so the value
// must then be freed or cleared, not released again.
void release_content(gt_val_t *v)
{
    switch (v->type) {
    case GT_STRING:
        std::free(v->u.s);
        break;
    case GT_OPAQUE:
    case GT_REF:
        std::free(v->data);
        break;
    case GT_LIST:
        gt_attrlist_free(v->u.list);
        break;
    default:
        break;
    }
}

// Fills a zeroed value from the content; false when the content does not fit the type.
bool fill_value(gt_val_t *v, int32_t type, const void *content, uint32_t len)
{
    // The type is set before the content so that release_content picks the right member if filling
    // fails.
    v->type = type;
    switch (type) {
    case GT_INT:
    case GT_BOOLEAN:
    case GT_FLOAT:
    case GT_UINT:
        if (!content)
            return false;
        // Union members share offset 0, so one copy serves all the four-byte types. content must
        // point to at least four readable bytes, or eight for the group below.
        std::memcpy(&v->u, content, 4);
        return true;
    case GT_ULONG:
    case GT_DOUBLE:
    case GT_TIME:
        if (!content)
            return false;
        std::memcpy(&v->u, content, 8);
        return true;
    case GT_STRING:
        v->u.s = xstrdup(static_cast<const char *>(content));
        return true;
    case GT_OPAQUE:
        if (!content)
            return false;
        v->u.len = len;
        // An empty opaque value is valid: length 0 and null data.
        v->data = len ? copy_bytes(content, len) : nullptr;
        return true;
    case GT_REF:
        if (!content)
            return false;
        // Length 0 means content is a terminated text. "abc" is stored with length 4, its
        // terminator included, and marked GT_REF_TEXT; with any other length the kind stays
        // GT_REF_BYTES as set by value_target.
        if (len == 0) {
            const char *text = static_cast<const char *>(content);
            len = static_cast<uint32_t>(std::strlen(text) + 1);
            v->refkind = GT_REF_TEXT;
        }
        v->u.len = len;
        v->data = copy_bytes(content, len);
        return true;
    case GT_LIST:
        if (!content)
            return false;
        v->u.list = nullptr;
        // The list is copied, so the caller keeps its own. A partial copy stays in u.list, where
        // release_content finds it.
        return gt_attrlist_addcopies(&v->u.list,
                                     static_cast<gt_attrnode *>(const_cast<void *>(content))) != 0;
    default:
        v->type = 0;
        return false;
    }
}

template <typename T>
int sign_of(T a, T b)
{
    // Comparing instead of subtracting avoids overflow and works for unsigned types too.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_floats(double a, double b)
{
    // A NaN is neither equal to nor below anything, so a comparison involving one gives 1, even
    // against itself.
    if (a == b)
        return 0;
    return a < b ? -1 : 1;
}

int compare_bytes(const char *a, uint32_t alen, const char *b, uint32_t blen)
{
    if (!a && !b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    // Length decides before content: a one-byte "b" sorts before a two-byte "aa".
    if (alen != blen)
        return alen < blen ? -1 : 1;
    const int c = std::memcmp(a, b, alen);
    return sign_of(c, 0);
}

}  // namespace

int gt_val_alloc(gt_val_t **out)
{
    if (!out)
        return 0;
    bool allocated;
    value_target(out, &allocated);
    return 1;
}

int gt_val_create(gt_val_t **out, int32_t type, const void *content, uint32_t len)
{
    if (!out || !gt_type_valid(type))
        return 0;
    bool allocated;
    gt_val_t *v = value_target(out, &allocated);
    if (fill_value(v, type, content, len))
        return 1;
    // The content goes first, then the value if it was allocated here. Storage supplied by the
    // caller is not freed, but *out becomes null in both cases, so the caller needs its own
    // pointer to it.
    release_content(v);
    if (allocated)
        std::free(v);
    *out = nullptr;
    return 0;
}

int gt_val_create_int(gt_val_t **out, int32_t v)
{
    // Passing the address of a parameter is fine here because its bytes are copied before the call
    // returns.
    return gt_val_create(out, GT_INT, &v, 0);
}

int gt_val_create_bool(gt_val_t **out, int32_t v)
{
    return gt_val_create(out, GT_BOOLEAN, &v, 0);
}

int gt_val_create_uint(gt_val_t **out, uint32_t v)
{
    return gt_val_create(out, GT_UINT, &v, 0);
}

int gt_val_create_ulong(gt_val_t **out, uint64_t v)
{
    return gt_val_create(out, GT_ULONG, &v, 0);
}

int gt_val_create_time(gt_val_t **out, int64_t v)
{
    return gt_val_create(out, GT_TIME, &v, 0);
}

int gt_val_create_float(gt_val_t **out, float v)
{
    return gt_val_create(out, GT_FLOAT, &v, 0);
}

int gt_val_create_double(gt_val_t **out, double v)
{
    return gt_val_create(out, GT_DOUBLE, &v, 0);
}

int gt_val_create_string(gt_val_t **out, const char *s)
{
    return gt_val_create(out, GT_STRING, s, 0);
}

int gt_val_take_string(gt_val_t **out, char **s)
{
    // The string changes owner without being copied, and *s is cleared so that the caller does not
    // free it as well. It must come from malloc, since std::free releases it later.
    if (!out || !s || !*s)
        return 0;
    bool allocated;
    gt_val_t *v = value_target(out, &allocated);
    v->type = GT_STRING;
    v->u.s = *s;
    *s = nullptr;
    return 1;
}

int gt_val_create_opaque(gt_val_t **out, const void *bytes, uint32_t len)
{
    return gt_val_create(out, GT_OPAQUE, bytes, len);
}

int gt_val_create_refstring(gt_val_t **out, const char *s)
{
    // Length 0 selects the text form in fill_value, which measures the string itself.
    return gt_val_create(out, GT_REF, s, 0);
}

int gt_val_create_refbytes(gt_val_t **out, const void *bytes, uint32_t len)
{
    // Length 0 would make fill_value treat raw bytes as text and search them for a terminator.
    if (len == 0)
        return 0;
    return gt_val_create(out, GT_REF, bytes, len);
}

int gt_val_create_list(gt_val_t **out, gt_attrlist_t list)
{
    // Stores a copy of list and fails on a null one, whereas gt_val_new_list adopts the caller's
    // nodes.
    return gt_val_create(out, GT_LIST, list, 0);
}

gt_val_t *gt_val_new(int32_t type, const void *content, uint32_t len)
{
    gt_val_t *v = nullptr;
    // A list is adopted, not copied: gt_val_free will free these nodes, so the caller must not. A
    // null list is accepted here, unlike in gt_val_create.
    if (type == GT_LIST) {
        gt_val_alloc(&v);
        v->type = GT_LIST;
        v->u.list = static_cast<gt_attrnode *>(const_cast<void *>(content));
        return v;
    }
    // The result can go unchecked because v is still null after a failure, and null is what the
    // caller gets.
    gt_val_create(&v, type, content, len);
    return v;
}

gt_val_t *gt_val_new_string(const char *s)
{
    return gt_val_new(GT_STRING, s, 0);
}

gt_val_t *gt_val_new_int(int32_t v)
{
    return gt_val_new(GT_INT, &v, 0);
}

gt_val_t *gt_val_new_list(gt_attrlist_t list)
{
    return gt_val_new(GT_LIST, list, 0);
}

int gt_val_free(gt_val_t *v)
{
    if (!v)
        return 1;
    // A value of invalid type is left untouched, and 0 tells the caller that it was not freed.
    if (!gt_type_valid(v->type))
        return 0;
    release_content(v);
    std::free(v);
    return 1;
}

int gt_val_copy(gt_val_t **out, const gt_val_t *v)
{
    if (!out || !v)
        return 0;
    bool allocated;
    // *out must not be v itself, since the target is cleared before the source is read.
    gt_val_t *copy = value_target(out, &allocated);
    copy->type = v->type;
    switch (v->type) {
    case GT_STRING:
        copy->u.s = xstrdup(v->u.s);
        break;
    case GT_OPAQUE:
    case GT_REF:
        // An empty source leaves the copy with length 0, null data and the kind GT_REF_BYTES.
        if (v->u.len && v->data) {
            copy->u.len = v->u.len;
            copy->data = copy_bytes(v->data, v->u.len);
            copy->refkind = v->refkind;
        }
        break;
    case GT_LIST:
        gt_attrlist_addcopies(&copy->u.list, v->u.list);
        break;
    default:
        // The remaining types own nothing, so copying the whole union is enough.
        copy->u = v->u;
        break;
    }
    return 1;
}

int gt_val_compare(const gt_val_t *a, const gt_val_t *b)
{
    if (!a && !b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    // Different types give -1 whichever comes first, so the result settles equality but cannot
    // order values of mixed types.
    if (a->type != b->type)
        return -1;
    switch (a->type) {
    case GT_INT:
    case GT_BOOLEAN:
        return sign_of(a->u.i, b->u.i);
    case GT_TIME:
        return sign_of(a->u.l, b->u.l);
    case GT_ULONG:
        return sign_of(a->u.ul, b->u.ul);
    case GT_UINT:
        return sign_of(a->u.ui, b->u.ui);
    case GT_FLOAT:
        return compare_floats(a->u.f, b->u.f);
    case GT_DOUBLE:
        return compare_floats(a->u.d, b->u.d);
    case GT_STRING:
        // An absent string sorts before a present one, and two absent ones are equal.
        if (!a->u.s || !b->u.s)
            return (a->u.s || b->u.s) ? (a->u.s ? 1 : -1) : 0;
        return sign_of(std::strcmp(a->u.s, b->u.s), 0);
    case GT_OPAQUE:
    case GT_REF:
        return compare_bytes(a->data, a->u.len, b->data, b->u.len);
    case GT_LIST:
        if (!a->u.list && !b->u.list)
            return 0;
        // Lists have no order: the answer is 0 for equal and -1 for anything else.
        return (a->u.list && b->u.list && gt_attrlist_equal(a->u.list, b->u.list)) ? 0 : -1;
    default:
        return -1;
    }
}

int gt_val_equal(const gt_val_t *a, const gt_val_t *b)
{
    return gt_val_compare(a, b) == 0;
}

int gt_val_get(const gt_val_t *v, int32_t type, void *where)
{
    if (!v || !where || v->type != type)
        return 0;
    switch (type) {
    case GT_INT:
    case GT_FLOAT:
    case GT_BOOLEAN:
    case GT_UINT:
        // where must have room for four bytes here, eight for the next group and a pointer for the
        // rest.
        std::memcpy(where, &v->u, 4);
        return 1;
    case GT_ULONG:
    case GT_DOUBLE:
    case GT_TIME:
        std::memcpy(where, &v->u, 8);
        return 1;
    // Strings, lists and bytes are lent, not copied. The value still owns them, so the caller must
    // not free them or use them after the value is gone.
    case GT_STRING:
        *static_cast<char **>(where) = v->u.s;
        return 1;
    case GT_LIST:
        *static_cast<gt_attrlist_t *>(where) = v->u.list;
        return 1;
    case GT_OPAQUE:
    case GT_REF:
        *static_cast<char **>(where) = v->data;
        return 1;
    default:
        return 0;
    }
}

int32_t gt_val_getint(const gt_val_t *v)
{
    // A stored 0 and a value of another type look alike here; gt_val_get tells them apart.
    return (v && v->type == GT_INT) ? v->u.i : 0;
}

char *gt_val_getstring(const gt_val_t *v)
{
    return (v && v->type == GT_STRING) ? v->u.s : nullptr;
}

gt_attrlist_t gt_val_getlist(const gt_val_t *v)
{
    return (v && v->type == GT_LIST) ? v->u.list : nullptr;
}

char *gt_val_getref(const gt_val_t *v)
{
    return (v && v->type == GT_REF) ? v->data : nullptr;
}

uint32_t gt_val_size(const gt_val_t *v)
{
    if (!v)
        return 0;
    switch (v->type) {
    case GT_INT:
    case GT_FLOAT:
    case GT_BOOLEAN:
    case GT_UINT:
        return 4;
    case GT_ULONG:
    case GT_DOUBLE:
    case GT_TIME:
        return 8;
    case GT_STRING:
        // The terminator is counted, so "abc" has size 4, while an absent string has size 0.
        return v->u.s ? static_cast<uint32_t>(std::strlen(v->u.s) + 1) : 0;
    case GT_OPAQUE:
    case GT_REF:
        return v->u.len;
    default:
        return 0;
    }
}

// ---- Value lists ----

int gt_vallist_alloc(gt_vallist_t *out)
{
    if (!out)
        return 0;
    *out = gt_list_node_new<gt_valnode>();
    return 1;
}

int gt_vallist_free(gt_vallist_t list)
{
    // The lambda drops the int that gt_val_free returns.
    gt_list_free(list, [](gt_val_t *v) { gt_val_free(v); });
    return 1;
}

int gt_vallist_addvalptr(gt_vallist_t *list, gt_val_t *v)
{
    if (!list || !v)
        return 0;
    // The list now holds v itself, so v must be a heap value that no other list will free.
    gt_list_append(list, v);
    return 1;
}

int gt_vallist_insertvalptr(gt_vallist_t *list, gt_val_t *v)
{
    if (!list || !v)
        return 0;
    gt_list_insert_head(list, v);
    return 1;
}

int gt_vallist_addval(gt_vallist_t *list, const gt_val_t *v)
{
    gt_val_t *copy = nullptr;
    // list is tested before copying, so no copy is made that nothing would own. A null v makes
    // gt_val_copy fail.
    if (!list || !gt_val_copy(&copy, v))
        return 0;
    return gt_vallist_addvalptr(list, copy);
}

int gt_vallist_insertval(gt_vallist_t *list, const gt_val_t *v)
{
    gt_val_t *copy = nullptr;
    if (!list || !gt_val_copy(&copy, v))
        return 0;
    return gt_vallist_insertvalptr(list, copy);
}

int gt_vallist_removevalptr(gt_vallist_t *list, gt_val_t *v)
{
    // v is matched by address, not by content, and stays allocated in the caller's hands.
    return (list && v && gt_list_unlink(list, v)) ? 1 : 0;
}

int gt_vallist_delval(gt_vallist_t *list, gt_val_t *v)
{
    // v is freed only once it has been found in this list, so a value held elsewhere is left
    // alone.
    if (!gt_vallist_removevalptr(list, v))
        return 0;
    gt_val_free(v);
    return 1;
}

int gt_vallist_addcopies(gt_vallist_t *list, gt_vallist_t src)
{
    if (!list)
        return 0;
    // Nodes without a value are skipped. src must not be *list itself, or the walk would keep
    // meeting the copies just added. After a failure the earlier copies remain in the list.
    for (gt_valnode *n = src; n; n = n->next)
        if (n->val && !gt_vallist_addval(list, n->val))
            return 0;
    return 1;
}

int gt_vallist_copy(gt_vallist_t *list, gt_vallist_t src)
{
    return gt_vallist_addcopies(list, src);
}

int gt_vallist_concat(gt_vallist_t *list, gt_vallist_t src)
{
    if (!list)
        return 0;
    gt_list_concat(list, src);
    return 1;
}

int gt_vallist_reverse(gt_vallist_t *list)
{
    if (!list)
        return 0;
    gt_list_reverse(list);
    return 1;
}

int gt_vallist_next(gt_vallist_t list, gt_val_t **out, gt_cursor_t *cursor)
{
    return gt_list_next(list, out, cursor);
}

int32_t gt_vallist_count(gt_vallist_t list)
{
    return gt_list_count(list);
}

int gt_vallist_compare(gt_vallist_t a, gt_vallist_t b)
{
    if (!a && !b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    const int32_t na = gt_list_count(a), nb = gt_list_count(b);
    // The difference itself is returned, so counts of 5 and 2 give 3; callers should test the
    // sign, not compare with 1.
    if (na != nb)
        return na - nb;
    // The first unequal pair decides, including the -1 given for differing types.
    for (; a && b; a = a->next, b = b->next)
        if (const int c = gt_val_compare(a->val, b->val))
            return c;
    return 0;
}

int gt_vallist_equal(gt_vallist_t a, gt_vallist_t b)
{
    return gt_vallist_compare(a, b) == 0;
}

int gt_vallist_hasval(gt_vallist_t list, const gt_val_t *v)
{
    // A null v matches nothing, since empty nodes are passed over.
    for (; list; list = list->next)
        if (list->val && gt_val_equal(list->val, v))
            return 1;
    return 0;
}

int gt_vallist_addvalue(gt_vallist_t *list, int32_t type, const void *content, uint32_t len)
{
    if (!list)
        return 0;
    // Only the first node is checked, which keeps a list to one type as long as its values are
    // added through here.
    if (*list && (*list)->val && (*list)->val->type != type)
        return 0;
    gt_val_t *v = nullptr;
    // The value is created before the list, so bad content leaves a null *list null.
    if (!gt_val_create(&v, type, content, len))
        return 0;
    if (!*list)
        gt_vallist_alloc(list);
    return gt_vallist_addvalptr(list, v);
}

int gt_vallist_new(gt_vallist_t *out, int32_t type, ...)
{
    if (!out || !gt_type_valid(type))
        return 0;
    *out = nullptr;
    va_list ap;
    va_start(ap, type);
    int ok = 1;
    // Each argument is a pointer to the content, even for integers, and a null pointer ends them:
    // &a, &b, nullptr adds two. The end marker must have pointer type, as a plain 0 would be
    // passed as an int.
    while (const void *content = va_arg(ap, const void *)) {
        // For GT_OPAQUE each pointer must be followed by its uint32_t length; the other types take
        // none.
        const uint32_t len = type == GT_OPAQUE ? va_arg(ap, uint32_t) : 0;
        gt_val_t *v = nullptr;
        if (!gt_val_create(&v, type, content, len)) {
            // Values added before the failure stay in *out, and the caller has to free them.
            ok = 0;
            break;
        }
        gt_vallist_addvalptr(out, v);
    }
    va_end(ap);
    return ok;
}

gt_vallist_t gt_vallist_new_ptrs(gt_val_t *first, ...)
{
    gt_vallist_t list = nullptr;
    // A null first argument gives an allocated list rather than a null pointer.
    if (!first) {
        gt_vallist_alloc(&list);
        return list;
    }
    gt_vallist_addvalptr(&list, first);
    va_list ap;
    va_start(ap, first);
    // The values are adopted as they are, so the caller must not free them, and a null pointer
    // must end the arguments.
    while (gt_val_t *v = va_arg(ap, gt_val_t *))
        gt_vallist_addvalptr(&list, v);
    va_end(ap);
    return list;
}

// Attribute lists: named, multi-valued data kept in name order.
#include "messages/attrlist.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <clocale>

#include "liblocal/data/qjhash.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjstring.h"
#include "messages/structext.h"
#include "messages/vallist.h"

namespace {

// Folds one ASCII lower-case letter to upper case, so 'b' (98) becomes 'B' (66), and leaves
// digits, punctuation and bytes above 127 as they are. The argument must be unsigned, or bytes
// above 127 would turn up as negative numbers.
inline unsigned char fold(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// qj_straicmp(a, b) == 0, the hot test of look-ups. In the C locale
// strcasecmp folds exactly the ASCII letters, so it gives the same equality,
// through the C library's vectorised code.
locale_t c_locale()
{
    // Created once, on first use, and kept for the life of the process; newlocale may fail, and
    // the null result is then kept as well.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Tells only equal from unequal. Code that needs to know which name comes first, such as locate
// and the merging walks, has to call qj_straicmp instead.
inline bool same_name(const char *a, const char *b)
{
    static const locale_t loc = c_locale();
    // Without a C locale the names are compared byte by byte. Testing ca != cb first spares the
    // folding for bytes that are already the same, and the check for the terminator comes after
    // the comparison, so a name that is a prefix of the other is unequal.
    if (!loc) {
        for (;; ++a, ++b) {
            const auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
            if (ca != cb && fold(ca) != fold(cb))
                return false;
            if (ca == '\0')
                return true;
        }
    }
    return strcasecmp_l(a, b, loc) == 0;
}

// Makes an unlinked attribute without values. The block holds the header, len bytes of name and
// the terminator, so one free releases header and name together; the values are separate blocks.
attr *make_attr(const char *name, size_t len)
{
    auto *a = static_cast<attr *>(xmalloc(sizeof(attr) + len + 1));
    a->next = nullptr;
    a->values = nullptr;
    memcpy(a->name, name, len);
    a->name[len] = '\0';
    return a;
}

val *last_val(val *v)
{
    while (v && v->next)
        v = v->next;
    return v;
}

// Takes over the chain `more` and hangs it behind the last value; the caller must not free it
// afterwards. An empty chain leaves the attribute unchanged.
void append_values(attr *a, val *more)
{
    if (!more)
        return;
    if (val *tail = last_val(a->values))
        tail->next = more;
    else
        a->values = more;
}

// The ordered walk of every insertion: from the first attribute, compared as
// (existing, new); stops at an equal name or the first greater one. Returns
// the link at that place; *found tells whether it holds the equal name.
attr **locate(attr **slot, const char *name, bool *found)
{
    // Walking the links rather than the nodes lets a caller insert at the head, in the middle or
    // at the end with the same two assignments.
    attr **link = slot;
    for (; *link; link = &(*link)->next) {
        const int c = qj_straicmp((*link)->name, name);
        if (c == 0) {
            *found = true;
            return link;
        }
        // Stopping here is right only while the list is in ascending order. In a list of b, d a
        // search for c ends at the link that holds d, which is where c has to go.
        if (c > 0)
            break;
    }
    *found = false;
    return link;
}

// The attribute of that name, inserted without values when missing.
attr *obtain(attr **slot, const char *name, bool *created)
{
    // A null name is filed under the empty name, so locate and strlen get a real string.
    if (!name)
        name = "";
    bool found;
    attr **link = locate(slot, name, &found);
    *created = !found;
    if (found)
        return *link;
    attr *a = make_attr(name, strlen(name));
    // The new node takes over the rest of the list before the link is changed; the other way round
    // the tail would be lost.
    a->next = *link;
    *link = a;
    return a;
}

// An empty text counts as no value here, just like null. Callers that must store an empty value
// call val_new themselves, as attrlist_addempty does.
val *single_value(const char *value)
{
    return value && *value ? val_new(value) : nullptr;
}

// Adapter for the generic list functions, which know the nodes only as void pointers; it makes
// them go by name and ignore the values.
int name_cmp_cb(const void *a, const void *b)
{
    return attr_name_cmp(static_cast<const attr *>(a), static_cast<const attr *>(b));
}

// Finds the node by address, not by name, and does not free it; the caller still owns it.
void unlink_attr(attr **slot, const attr *target)
{
    for (attr **link = slot; *link; link = &(*link)->next)
        if (*link == target) {
            *link = target->next;
            return;
        }
}

}  // namespace

// ---- Single attributes -----------------------------------------------------

attr *attr_new(const char *name, const char *value)
{
    if (!name)
        name = "";
    attr *a = make_attr(name, strlen(name));
    a->values = single_value(value);
    return a;
}

// Copies the name and the values but not the link: the copy stands alone, with a null `next`, so
// it can be hung at the tail of a list under construction.
attr *attr_dup(const attr *a)
{
    if (!a)
        return nullptr;
    attr *copy = make_attr(a->name, strlen(a->name));
    copy->values = vallist_dup(a->values);
    return copy;
}

// Releases one attribute with its values and leaves its neighbours alone. Unlink it first, since
// whatever still points to it is left dangling.
void attr_elem_free(attr *a)
{
    if (!a)
        return;
    vallist_free(a->values);
    free(a);
}

uint32_t attr_count(const attr *list)
{
    uint32_t n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

int attr_name_cmp(const attr *a, const attr *b)
{
    return qj_straicmp(a->name, b->name);
}

// Orders by name and looks at the values only when the names are equal.
int attr_cmp(const attr *a, const attr *b)
{
    const int c = qj_straicmp(a->name, b->name);
    return c != 0 ? c : vallist_cmp(a->values, b->values);
}

int attr_hasval(const attr *a, const char *text)
{
    return a && text && vallist_find(a->values, text) != nullptr;
}

// *name_out is written only on a match, and then holds a copy that the caller must free.
int attr_hasval_name(const attr *a, const char *text, char **name_out)
{
    if (!attr_hasval(a, text))
        return 0;
    if (name_out)
        *name_out = xstrdup(a->name);
    return 1;
}

// Takes the first value off the attribute and hands its text to the caller, who releases it with
// free. The attribute stays, possibly with no values left.
char *attr_extract_val(attr *a)
{
    if (!a || !a->values)
        return nullptr;
    val *v = a->values;
    a->values = v->next;
    // The value's own block becomes the text's block.
    char *block = reinterpret_cast<char *>(v);
    // Source and target lie in the same block and may overlap, hence memmove. After it the node's
    // header is overwritten, so `next` had to be read before.
    memmove(block, v->text, strlen(v->text) + 1);
    return block;
}

// Empties the attribute into an array of texts. The caller owns the array and each text in it.
char **attr_extract_vallist(uint64_t *count_out, attr *a)
{
    if (count_out)
        *count_out = 0;
    if (!a || !a->values)
        return nullptr;
    const uint32_t n = vallist_count(a->values);
    // The array is allocated before the first value is taken off, so on failure the attribute
    // still has all its values and the count stays 0.
    auto **texts = static_cast<char **>(malloc(n * sizeof(char *)));
    if (!texts)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        texts[i] = attr_extract_val(a);
    if (count_out)
        *count_out = n;
    return texts;
}

void attr_delete(attr **slot, const char *name)
{
    if (!slot || !name)
        return;
    for (attr **link = slot; *link; link = &(*link)->next) {
        if (same_name((*link)->name, name)) {
            attr *gone = *link;
            *link = gone->next;
            attr_elem_free(gone);
            return;
        }
    }
}

// ---- Look-ups and typed reads ------------------------------------------------

attr *attrlist_find(const attr *list, const char *name)
{
    if (!name)
        return nullptr;
    // Comparing the folded first letters rejects most candidates without a library call. The walk
    // doesn't stop at a greater name, so it also works on a list that attrlist_order has put into
    // another order.
    const unsigned char first = fold(static_cast<unsigned char>(*name));
    for (; list; list = list->next)
        if (fold(static_cast<unsigned char>(list->name[0])) == first && same_name(list->name, name))
            return const_cast<attr *>(list);
    return nullptr;
}

// Only mode 1 compares names with their case; any other mode gives the ordinary look-up.
attr *attrlist_case_find(const attr *list, const char *name, int mode)
{
    if (mode != 1)
        return attrlist_find(list, name);
    if (!name)
        return nullptr;
    for (; list; list = list->next)
        if (strcmp(list->name, name) == 0)
            return const_cast<attr *>(list);
    return nullptr;
}

attr *attrlist_regex_find(const attr *list, const char *pattern)
{
    if (!pattern)
        return nullptr;
    // Both sides are lowered in private copies so that case plays no part in the match; the list
    // and the caller's pattern stay unchanged. The first match in list order wins.
    std::string pat(pattern);
    qj_strlower(pat.data());
    std::string name;
    for (; list; list = list->next) {
        name.assign(list->name);
        qj_strlower(name.data());
        if (fmatch(pat.c_str(), name.c_str()))
            return const_cast<attr *>(list);
    }
    return nullptr;
}

// Returns the first value's text itself, not a copy. It belongs to the list and goes away when
// that value is replaced or freed.
char *attrlist_getvalue(const attr *list, const char *name)
{
    if (!list || !name)
        return nullptr;
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// A missing attribute, one without values and a stored "0" all give 0; use attrlist_find where the
// difference matters.
int attrlist_getint(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? atoi(v) : 0;
}

uint64_t attrlist_getuint64(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    if (!v)
        return 0;
    int error = 0;
    return qj_strtoui64(v, nullptr, 10, &error);
}

int attrlist_hasattr(const attr *list, const char *name, const char *text)
{
    return attr_hasval(attrlist_find(list, name), text);
}

// One value in common is enough. An empty `values` list therefore gives 0, even when the attribute
// exists.
int attrlist_hasattr_valmatch(const attr *list, const char *name, const val *values)
{
    const attr *a = attrlist_find(list, name);
    if (!a)
        return 0;
    for (; values; values = values->next)
        if (vallist_find(a->values, values->text))
            return 1;
    return 0;
}

int attrlist_hasattr_eitherval(const attr *list, const char *name, const char *a, const char *b)
{
    const attr *at = attrlist_find(list, name);
    return at && (attr_hasval(at, a) || attr_hasval(at, b));
}

// ---- Setting and adding --------------------------------------------------------

attr *attrlist_set(attr **slot, const char *name, const char *value)
{
    if (!slot)
        return nullptr;
    bool created;
    attr *a = obtain(slot, name, &created);
    // Only an attribute that was already there has old values to drop; its node stays in place, so
    // pointers to it remain valid.
    if (!created)
        vallist_free(a->values);
    a->values = single_value(value);
    return a;
}

// The copy is made before the old values are freed, so `values` may be the attribute's own list.
attr *attrlist_setlist(attr **slot, const char *name, const val *values)
{
    return attrlist_setlist_nodup(slot, name, vallist_dup(values));
}

// Takes ownership of `values` instead of copying them; the caller must not free or reuse the chain
// once it is stored.
attr *attrlist_setlist_nodup(attr **slot, const char *name, val *values)
{
    if (!slot)
        return nullptr;
    bool created;
    attr *a = obtain(slot, name, &created);
    // Handing an attribute its own chain must not free it, or the assignment below would store a
    // dangling pointer.
    if (!created && a->values != values)
        vallist_free(a->values);
    a->values = values;
    return a;
}

int attrlist_replace(attr **slot, const char *name, const char *value)
{
    if (!slot)
        return 0;
    const attr *a = nullptr;
    // A null name skips the search, so it counts as missing and is written by attrlist_set under
    // the empty name.
    if (name) {
        bool found;
        attr **link = locate(slot, name, &found);
        a = found ? *link : nullptr;
    }
    // No write is needed when the attribute holds exactly one value and that equals the new one,
    // or when it has none and `value` is null. The comparison minds case: "Yes" over "yes" is a
    // change, and so is "yes" over the pair "yes", "no".
    bool change;
    if (!a)
        change = true;
    else if (a->values)
        change = !(a->values->next == nullptr && value && strcmp(a->values->text, value) == 0);
    else
        change = value != nullptr;
    if (change)
        attrlist_set(slot, name, value);
    return change ? 1 : 0;
}

attr *attrlist_add(attr **slot, const char *name, const char *value)
{
    if (!slot)
        return nullptr;
    bool created;
    attr *a = obtain(slot, name, &created);
    // An empty text is dropped when the attribute is new but appended when it already exists. A
    // null value creates a missing attribute without values and changes nothing on an existing
    // one.
    if (created)
        a->values = single_value(value);
    else if (value)
        append_values(a, val_new(value));
    return a;
}

// Differs from attrlist_add for a new attribute only: null or empty text is stored as one empty
// value, so the attribute never starts out without values.
void attrlist_addempty(attr **slot, const char *name, const char *value)
{
    if (!slot)
        return;
    bool created;
    attr *a = obtain(slot, name, &created);
    if (created)
        a->values = val_new(value ? value : "");
    else if (value)
        append_values(a, val_new(value));
}

attr *attrlist_addlist(attr **slot, const char *name, const val *values)
{
    if (!slot)
        return nullptr;
    bool created;
    attr *a = obtain(slot, name, &created);
    append_values(a, vallist_dup(values));
    return a;
}

// Fills in a value only where none is set: the attribute is missing or has no values. Existing
// values are neither replaced nor extended.
void attrlist_default(attr **slot, const char *name, const char *value)
{
    if (!slot || !name)
        return;
    bool found;
    attr **link = locate(slot, name, &found);
    if (!found || !(*link)->values)
        attrlist_add(slot, name, value);
}

// Adds a companion attribute with the same values in converted form, replacing the values of an
// existing companion. Returns null and changes nothing when the base attribute is missing or has
// no values.
char *attrlist_add_I18Nattr(attr **slot, const char *name, int remove_base)
{
    if (!slot || !name)
        return nullptr;
    attr *base = attrlist_find(*slot, name);
    if (!base || !base->values)
        return nullptr;
    static constexpr char kSuffix[] = "_I18N";
    char companion_name[ATTR_NAME_MAX + 1];
    // Name and suffix together are cut to 63 bytes. "comment" gives "comment_I18N", a name of 60
    // bytes has room for just "_I1", and one of 63 or more gets no suffix at all.
    size_t len = strnlen(name, ATTR_NAME_MAX);
    memcpy(companion_name, name, len);
    for (size_t i = 0; kSuffix[i] && len < ATTR_NAME_MAX; ++i)
        companion_name[len++] = kSuffix[i];
    companion_name[len] = '\0';

    // The converted chain is complete before the list is touched, because storing it may free the
    // very values that are being read.
    val *converted = nullptr;
    val **tail = &converted;
    for (const val *v = base->values; v; v = v->next) {
        char *form = msg_string_to_stbuf(v->text);
        *tail = val_new(form ? form : "");
        free(form);
        tail = &(*tail)->next;
    }
    attr *companion = attrlist_setlist_nodup(slot, companion_name, converted);
    // With a name of exactly 63 bytes the companion is the base attribute itself; removing it
    // would free the result.
    if (remove_base && base != companion) {
        unlink_attr(slot, base);
        attr_elem_free(base);
    }
    // The name lies inside the companion's node, so it is the list's property and must not be
    // freed by the caller.
    return companion->name;
}

// The first name comes as the fixed parameter, later ones from the variable arguments. ("b", "1",
// "2", nullptr, "a", nullptr, nullptr) gives a without values, then b with 1 and 2, because
// attrlist_add files each name at its place.
attr *attrlist_build(const char *name, ...)
{
    attr *list = nullptr;
    va_list ap;
    va_start(ap, name);
    while (name) {
        // Adding a null value first makes sure that a name followed directly by its nullptr still
        // gets an attribute.
        attrlist_add(&list, name, nullptr);
        while (const char *value = va_arg(ap, const char *))
            attrlist_add(&list, name, value);
        name = va_arg(ap, const char *);
    }
    va_end(ap);
    return list;
}

// ---- Whole lists -----------------------------------------------------------------

void attrlist_free(attr *list)
{
    while (list) {
        attr *next = list->next;
        attr_elem_free(list);
        list = next;
    }
}

// Copies node by node in the order found, without sorting; `tail` is the link that the next copy
// goes into.
attr *attrlist_dup(const attr *list)
{
    attr *copy = nullptr;
    attr **tail = &copy;
    for (; list; list = list->next) {
        *tail = attr_dup(list);
        tail = &(*tail)->next;
    }
    return copy;
}

// Picks from `source` the attributes that `names` mentions, with the values of `source`. The
// result follows the order of `names`, and names that `source` lacks are left out.
attr *attrlist_copy(const attr *names, const attr *source)
{
    attr *copy = nullptr;
    attr **tail = &copy;
    for (; names; names = names->next) {
        if (const attr *s = attrlist_find(source, names->name)) {
            *tail = attr_dup(s);
            tail = &(*tail)->next;
        }
    }
    return copy;
}

// Compares position by position, so two lists with the same attributes in different orders are
// unequal. Two empty lists are equal.
int attrlist_equal(const attr *a, const attr *b)
{
    for (; a && b; a = a->next, b = b->next)
        if (attr_cmp(a, b) != 0)
            return 0;
    return !a && !b;
}

// Each attribute of `a` must be in `b` with equal values, not merely some of them. An empty `a` is
// a subset of anything. Both lists must be in name order, since `b` is walked only once.
int attrlist_subset(const attr *a, const attr *b)
{
    for (; a; a = a->next) {
        int c = 1;
        // Skips what only `b` has. For a = {b} and b = {a, b, c} it passes over a and stops at b;
        // a greater name or the end of the list means that the attribute is missing.
        while (b && (c = qj_straicmp(b->name, a->name)) < 0)
            b = b->next;
        if (!b || c != 0 || attr_cmp(a, b) != 0)
            return 0;
        b = b->next;
    }
    return 1;
}

int attrlist_exact_name_match(const attr *a, const attr *b)
{
    for (; a && b; a = a->next, b = b->next)
        if (!same_name(a->name, b->name))
            return 0;
    return !a && !b;
}

namespace {

// The merging walk of query_match and attrlist_match; `strict` makes a query
// attribute with values fail against a resource attribute without values.
int match_walk(const attr *query, const attr *resource, bool strict)
{
    while (query && resource) {
        const int c = qj_straicmp(query->name, resource->name);
        // The resource may hold attributes that the query doesn't mention; they are passed over.
        if (c > 0) {
            resource = resource->next;
            continue;
        }
        // The resource is already past the query's name, and in an ordered list it can't come
        // later.
        if (c < 0)
            return 0;
        if (strict && query->values && !resource->values)
            return 0;
        if (!vallist_match(query->values, resource->values))
            return 0;
        query = query->next;
        resource = resource->next;
    }
    // A query with attributes left over has names the resource lacks, so it fails; an empty query
    // matches every resource.
    return query == nullptr;
}

// Only the first value is looked at, so a query for "" and "x" asks for an empty value too.
bool asks_for_empty(const attr *q)
{
    return q->values && q->values->text[0] == '\0';
}

}  // namespace

int attrlist_match(const attr *a, const attr *b)
{
    return match_walk(a, b, false);
}

int query_match(const attr *query, const attr *resource)
{
    return match_walk(query, resource, true);
}

// A query attribute that the resource lacks, or holds without values, is
// satisfied when it asks for an empty value, or when neither side has values;
// the test then goes on with the next query attribute.
int query_match_null(const attr *query, const attr *resource)
{
    while (query) {
        // Reset for each query attribute, so that a comparison from the round before can't pass
        // for a match.
        int c = -1;
        while (resource && (c = qj_straicmp(query->name, resource->name)) > 0)
            resource = resource->next;
        const bool present = resource && c == 0;
        if (present && resource->values) {
            if (!vallist_match_null(query->values, resource->values))
                return 0;
        } else if (!asks_for_empty(query) &&
                   !(!query->values && (!resource || !resource->values))) {
            return 0;
        }
        query = query->next;
        // The resource moves on only after its name was used. Otherwise it stands at a greater
        // name, which the next query attribute may still match.
        if (present)
            resource = resource->next;
    }
    return 1;
}

void attrlist_merge(attr **source, attr **target)
{
    if (!source || !target)
        return;
    // The generic function relinks nodes between the lists it is given, so it works on a copy and
    // *source stays as it was.
    attr *copy = attrlist_dup(*source);
    attr *replaced = nullptr;
    list_addlist(reinterpret_cast<void **>(&copy), reinterpret_cast<void **>(target),
                 reinterpret_cast<void **>(&replaced), name_cmp_cb);
    attrlist_free(replaced);
}

// Attributes missing in the target are copied whole into their place; for those already there the
// values are merged by vallist_merge. The target must be in name order for locate.
void attrlist_merge_or_add(const attr *source, attr **target)
{
    if (!target)
        return;
    for (; source; source = source->next) {
        bool found;
        attr **link = locate(target, source->name, &found);
        if (found) {
            vallist_merge(source->values, &(*link)->values);
        } else {
            attr *copy = attr_dup(source);
            copy->next = *link;
            *link = copy;
        }
    }
}

// Extends attributes that the target already has and never adds one, which is why it can take the
// list itself rather than its slot. Values are appended without a check for duplicates.
void attrlist_append(const attr *source, attr *target)
{
    for (; source; source = source->next) {
        if (!source->values)
            continue;
        if (attr *t = attrlist_find(target, source->name))
            append_values(t, vallist_dup(source->values));
    }
}

// The slot of `names` is used for input and output: the list passed in is freed, and the caller
// finds the removed attributes there and has to free them.
void attrlist_remove(attr **names, attr **target)
{
    if (!names || !target)
        return;
    attr *removed = nullptr;
    list_removeelem(reinterpret_cast<void **>(names), reinterpret_cast<void **>(target),
                    reinterpret_cast<void **>(&removed), name_cmp_cb);
    attrlist_free(*names);
    *names = removed;
}

void attrlist_intersect(attr **names, attr **target)
{
    if (!names || !target)
        return;
    attr *removed = nullptr;
    list_intersect(reinterpret_cast<void **>(names), reinterpret_cast<void **>(target),
                   reinterpret_cast<void **>(&removed), name_cmp_cb);
    attrlist_free(removed);
}

// Moves the attributes named in the template to the front, in template order, and leaves the
// others behind them in their old order. Template c, a on the list a, b, c gives c, a, b. After
// that the list may no longer be in name order, on which locate and the merging walks depend.
void attrlist_order(const attr *templ, attr **target)
{
    if (!templ || !target || !*target)
        return;
    attr *chain = nullptr;
    attr **tail = &chain;
    for (; templ; templ = templ->next) {
        for (attr **link = target; *link; link = &(*link)->next) {
            if (same_name((*link)->name, templ->name)) {
                attr *moved = *link;
                *link = moved->next;
                // Cuts the node off from its old neighbours, so the new chain is properly ended at
                // every step.
                moved->next = nullptr;
                *tail = moved;
                tail = &moved->next;
                break;
            }
        }
    }
    // What was not moved still hangs at *target and becomes the tail. Without a single match the
    // list stays as it is.
    if (chain) {
        *tail = *target;
        *target = chain;
    }
}

void attrlist_sort(attr **slot)
{
    if (!slot || !*slot || !(*slot)->next)
        return;
    // The sorting is done on a list of names alone. A template is made from it, and attrlist_order
    // then moves the real nodes, so attributes keep their addresses and values.
    val *names = nullptr;
    for (const attr *a = *slot; a; a = a->next)
        vallist_addsort(&names, a->name);
    attr *templ = nullptr;
    attr **tail = &templ;
    for (const val *v = names; v; v = v->next) {
        *tail = attr_new(v->text, nullptr);
        tail = &(*tail)->next;
    }
    attrlist_order(templ, slot);
    attrlist_free(templ);
    vallist_free(names);
}

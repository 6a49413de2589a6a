// Attribute lists: named, multi-valued data. A list is kept in ascending
// qj_straicmp order of names and holds at most one attribute per name.
#pragma once

#include <cstdint>

struct val;

// One attribute. Header and name are one allocation; `values` is owned.
struct attr {
    attr *next;
    val *values;
    char name[];  // NUL-terminated, empty when created without a name
};

// The longest companion name made by attrlist_add_I18Nattr, and the longest
// name the wire form carries.
constexpr int ATTR_NAME_MAX = 63;
constexpr int ATTR_WIRE_NAME_MAX = 64;

// Single attributes.
attr *attr_new(const char *name, const char *value);
attr *attr_dup(const attr *a);
void attr_elem_free(attr *a);
uint32_t attr_count(const attr *list);
int attr_name_cmp(const attr *a, const attr *b);
int attr_cmp(const attr *a, const attr *b);
int attr_hasval(const attr *a, const char *text);
int attr_hasval_name(const attr *a, const char *text, char **name_out);
char *attr_extract_val(attr *a);
char **attr_extract_vallist(uint64_t *count_out, attr *a);
void attr_delete(attr **slot, const char *name);

// Look-ups and typed reads.
attr *attrlist_find(const attr *list, const char *name);
attr *attrlist_case_find(const attr *list, const char *name, int mode);
attr *attrlist_regex_find(const attr *list, const char *pattern);
char *attrlist_getvalue(const attr *list, const char *name);
int attrlist_getint(const attr *list, const char *name);
uint64_t attrlist_getuint64(const attr *list, const char *name);
int attrlist_hasattr(const attr *list, const char *name, const char *text);
int attrlist_hasattr_valmatch(const attr *list, const char *name, const val *values);
int attrlist_hasattr_eitherval(const attr *list, const char *name, const char *a, const char *b);

// Setting and adding; a missing attribute is inserted at its place.
attr *attrlist_set(attr **slot, const char *name, const char *value);
attr *attrlist_setlist(attr **slot, const char *name, const val *values);
attr *attrlist_setlist_nodup(attr **slot, const char *name, val *values);
int attrlist_replace(attr **slot, const char *name, const char *value);
attr *attrlist_add(attr **slot, const char *name, const char *value);
void attrlist_addempty(attr **slot, const char *name, const char *value);
attr *attrlist_addlist(attr **slot, const char *name, const val *values);
void attrlist_default(attr **slot, const char *name, const char *value);
char *attrlist_add_I18Nattr(attr **slot, const char *name, int remove_base);
// Arguments: name, values..., nullptr; next name, values..., nullptr; ...;
// nullptr.
attr *attrlist_build(const char *name, ...);

// Whole lists.
void attrlist_free(attr *list);
attr *attrlist_dup(const attr *list);
attr *attrlist_copy(const attr *names, const attr *source);
int attrlist_equal(const attr *a, const attr *b);
int attrlist_subset(const attr *a, const attr *b);
int attrlist_exact_name_match(const attr *a, const attr *b);
int attrlist_match(const attr *a, const attr *b);
int query_match(const attr *query, const attr *resource);
int query_match_null(const attr *query, const attr *resource);
void attrlist_merge(attr **source, attr **target);
void attrlist_merge_or_add(const attr *source, attr **target);
void attrlist_append(const attr *source, attr *target);
void attrlist_remove(attr **names, attr **target);
void attrlist_intersect(attr **names, attr **target);
void attrlist_order(const attr *templ, attr **target);
void attrlist_sort(attr **slot);

// Localised names of resources and the questions a resource editor asks
// about a server resource type: display texts for type, attribute and value
// names, display widths, yes/no values, and the type table (tabs, groups,
// weights, table columns and references to other types with their queries).
//
// Every display text lies in a rendering buffer of the calling thread, valid
// until later renderings there reuse it; an input without a translation is
// returned itself. Both tables are constant and built once per process on
// first use (safe against concurrent first calls); every function may run in
// any thread.
#pragma once

#include <cstdint>

#include "qvr/lib/rap/resource.h"

struct attr;
struct val;

// Fixed translation chains: qvrattr falls through to rapattr, qvrval to
// rapval; fmsg gives only the localised first word of a completion text.
const char *i18n_qvrattr(const char *name);
const char *i18n_qvrval(const char *value);
const char *i18n_rapattr(const char *name);
const char *i18n_rapval(const char *value);
const char *i18n_fmsg(const char *text);

// The name's message literal ("number:text") from the resource-name table
// (names compared case-blind, the first of equal ones counting), or the name.
const char *do_lookup_i18n_rname(const char *name);
// The name's display text in `locale` (absent: the current one).
const char *lookup_i18n_rname(const char *name, const char *locale);
const char *lookup_i18n_volop(const char *name);

// The widest display (in characters) of the attribute's first value over
// the list; dates of "last start" and "start time" are measured in their
// localised long form. 0 when no resource has a value.
int get_longestlength(const reslist *resources, const char *attr_name);
// Characters of a UTF-8 text in the locale's encoding; 0 for absent, -1 when
// memory is short.
int mbs_strlen(const char *text);
// 0 for a first value "False"/"No" (any case) or "0", 1 for any other; the
// default without attribute or values.
int attr_to_bool(const attr *a, int def);

// Tab, group (texts of the table, never freed) and weight of an attribute of
// a type; "Miscellaneous", "Miscellaneous", 0 when the table has none.
void look_up_info(const char *type, const char *attr_name, char **tab, char **group,
                  int64_t *weight);
// The type's distinct tabs in layout order; never absent (caller frees).
val *look_up_classes(const char *type);
// The type's table columns, or absent (caller frees).
val *look_up_table(const char *type);
// Triples (attribute, query text, display attribute) per reference, or
// absent (caller frees).
val *look_up_references(const char *type);
// For a referring attribute: *query gets a new attribute list (caller frees
// with attrlist_free) and *display a new copy of the display attribute,
// which is also returned (caller frees it once). Absent, outputs untouched,
// when the type or the attribute has no reference.
char *init_choice(const char *type, const char *attr_name, attr **query, char **display);

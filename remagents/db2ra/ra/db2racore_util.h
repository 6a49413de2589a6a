// Reading request attributes the DB2 agent's way: the first value of the
// attribute of that name, of the type asked for. No state.
#pragma once

#include <cstdint>

#include "cvn/libgtb/obj.h"

// The first value's text when it is a string (type 6); none when the
// attribute is absent, has no value or holds another type. Borrowed.
const char *db2ra_req_string(const gt_obj_t *request, const char *name);
// The first value when it is an int (type 1); false (and *out untouched)
// otherwise.
bool db2ra_req_int(const gt_obj_t *request, const char *name, int32_t *out);
// The first value's attribute list when it is a list (type 9); borrowed.
gt_attrlist_t db2ra_req_list(const gt_obj_t *request, const char *name);
// True for none or a text of blanks (space, tab, CR, LF) only.
bool db2ra_blank(const char *text);

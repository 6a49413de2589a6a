// Conversions between the console's objects and the client library's and
// module layer's lists, one direction each. No state; any thread; the lists
// passed in stay the caller's.
#pragma once

#include "cvn/libgtb/obj.h"

struct attr;
struct val;
struct tqv_parms_list_t;

// A new UTF-8 copy (6 bytes a character plus 6, cleared; free()); absent
// for an absent text. A failed conversion gives what was converted.
char *mbs_to_utf8(const char *text);
// Appends each parameter's name, in the list's own order.
void parms_list_to_vallist(const tqv_parms_list_t *parms, val **out);
// Appends the string values (others are skipped); 0 for an absent argument.
int gt_vallist_to_rapvallist2(gt_vallist_t list, val **out);
// Adds the attribute with its string values (none for a list value),
// appending to one of the same name; 0 for an absent argument.
int gt_attr_to_rapattrlist2(const gt_attr_t *a, attr **out);
// Every attribute converted, then merged: one of the same name (no case)
// is replaced; 0 for an absent argument.
int gt_attrlist_to_rapattrlist2(gt_attrlist_t list, attr **out);

// The first value of a request's string attribute; none when the request,
// the attribute or its value is absent.
const char *ra_request_string(gt_obj_t *request, const char *name);
// A new reply object of that "object_type", recorded at file/line; none
// when memory runs out.
gt_obj_t *ra_reply_object(const char *file, int line, const char *type);

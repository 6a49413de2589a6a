// A resource attribute list turned into one console reply object.
#pragma once

#include "cvn/libgtb/obj.h"

struct attr;

// An object of "object_type" `type` with one string attribute per named
// attribute of `list` that has values (all its texts, in order). A present
// *out receives copies of the built object's lists; an absent one the
// object itself. 1, or 0 (nothing changed) on failure.
int ra_attrlist_to_response(const attr *list, gt_obj_t **out, const char *type);

// A required attribute's first value.
#pragma once

struct attr;
struct errinfo;

// *value := the first value of attribute name in list (the list's own text,
// not a copy); message 662 (code 32017) when the attribute is missing or has
// no value, *value then untouched.
errinfo *get_attr_v(const attr *list, const char *name, char **value);

// An attribute list as one line of text and back, one value per attribute:
// for each attribute with a value, name, ': "', its first value, ", ..."
// when it has more, and '"; '. Nothing is escaped, so names must not hold
// ': "' and values must not hold '"; '.
#pragma once

struct attr;
struct errinfo;

// *text := a new string (caller frees) with the packed list; left untouched
// when no attribute has a value. Always answers absent.
errinfo *qvr_attr_pack(const attr *list, char **text);
// Reads a packed text (cut into pieces in place) into *list, which must be
// empty; message 86780 for an absent or empty text, 86781 for a non-empty
// list. Text after the last complete pair is ignored.
errinfo *qvr_attr_unpack(char *text, attr **list);

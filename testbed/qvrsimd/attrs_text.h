// The one-line text of an attribute list that the stand-in's logs carry, which
// the tests read back.
#pragma once

#include <string>

#include "messages/attrlist.h"

// "NAME=V1,V2;NAME2=V" of the list (empty for none).
std::string qvrsimd_attrs_text(const attr *list);

// A required attribute's first value.
#include "qvr/lib/client/attrvalue.h"

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

// Looks the name up with attrlist_find and hands out the text of its first value. A null name goes
// straight to the error, and a null value pointer turns the call into a plain check that a value
// exists.
errinfo *get_attr_v(const attr *list, const char *name, char **value)
{
    const attr *a = name ? attrlist_find(list, name) : nullptr;
    if (!a || !a->values)
        return msg_create(662, 32017, "Attribute '%s' is missing or corrupted", ARGDESC_ATTRIBUTE,
                          name ? name : "");
    if (value)
        *value = const_cast<char *>(a->values->text);
    return nullptr;
}

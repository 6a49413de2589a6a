// The one-line text of an attribute list for the stand-in's logs.
#include "testbed/qvrsimd/attrs_text.h"

#include "messages/vallist.h"

std::string qvrsimd_attrs_text(const attr *list)
{
    std::string out;
    for (const attr *a = list; a; a = a->next) {
        out += std::string(out.empty() ? "" : ";") + a->name + "=";
        for (const val *v = a->values; v; v = v->next)
            out += std::string(v == a->values ? "" : ",") + v->text;
    }
    return out;
}

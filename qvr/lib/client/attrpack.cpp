// Attribute lists packed into one line of text and unpacked again.
#include "qvr/lib/client/attrpack.h"

#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

namespace {

// Packs an attribute list in two passes, the first adding up the space and the second appending
// into a zeroed buffer of that size, and unpacks by searching for the same separators and cutting
// the caller's text at them. Both directions share kSep and kEnd, so a change to either also
// touches the fixed lengths 6 and 3 below.
constexpr const char kSep[] = ": \"";
constexpr const char kEnd[] = "\"; ";
constexpr const char kMore[] = ", ...";

}  // namespace

errinfo *qvr_attr_pack(const attr *list, char **text)
{
    size_t len = 0;
    // The 6 is kSep plus kEnd and the 5 is kMore: name "ab" with the single value "c" takes 2 + 1
    // + 6 = 9 bytes, 10 with the terminator added below.
    for (const attr *a = list; a; a = a->next)
        if (a->values)
            len += std::strlen(a->name) + std::strlen(a->values->text) + 6 +
                   (a->values->next ? 5 : 0);
    if (len == 0)
        return nullptr;
    ++len;
    auto *out = static_cast<char *>(xcalloc(len, 1));
    *text = out;
    for (const attr *a = list; a; a = a->next) {
        if (!a->values)
            continue;
        DPRINTF(3, "attr_pack al name: %s.\n", a->name);
        DPRINTF(3, "attr_pack al val: %s.\n", a->values->text);
        qj_strlcat(out, a->name, len);
        qj_strlcat(out, kSep, len);
        qj_strlcat(out, a->values->text, len);
        // The marker goes inside the quotes, so unpacking gives it back as part of the value: "c"
        // with more values behind it returns as "c, ...".
        if (a->values->next)
            qj_strlcat(out, kMore, len);
        qj_strlcat(out, kEnd, len);
    }
    DPRINTF(3, "attr_pack str_outp: %s.\n", out);
    return nullptr;
}

errinfo *qvr_attr_unpack(char *text, attr **list)
{
    if (!text || !*text)
        return msg_create(86780, 15022,
                          "Unable to convert a string into an attribute list: the string is "
                          "missing or empty.");
    if (!list || *list)
        return msg_create(86781, 15022,
                          "Unable to convert a string into an attribute list: the attribute list "
                          "pointer is incorrect.");
    DPRINTF(3, "attr_upack str_in: %s.\n", text);
    char *rest = text;
    // Pairs stored before an incomplete one stay in the list, and the call still returns null.
    while (*rest) {
        char *sep = std::strstr(rest, kSep);
        if (!sep)
            break;
        *sep = '\0';
        char *value = sep + 3;
        char *end = std::strstr(value, kEnd);
        if (!end)
            break;
        *end = '\0';
        DPRINTF(3, "attr_upack al_name: %s.\n", rest);
        DPRINTF(3, "attr_upack val_start: %s.\n", value);
        attrlist_set(list, rest, value);
        rest = end + 3;
    }
    return nullptr;
}

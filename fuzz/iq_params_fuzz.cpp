// The SAP IQ env file as the backup library reads it: every well-formed
// name's last value is found under it, no name holds "=" or a newline, and
// an over-long line fails the text.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "messages/msglog.h"
#include "messages/vallist.h"
#include "sybase/iq_params.h"

namespace {
void quiet(const char *) {}

bool has_value(const attr *a, std::string_view value)
{
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        if (value == v->text)
            return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    msg_callback_set(quiet);
    if (size > 1u << 16)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    attr *list = nullptr;
    tqv_error_t err = iq_parse_parameter_text(text, &list);
    bool overlong = false;
    // A name given twice keeps at least its last line's value.
    std::map<std::string, std::string> last;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.size() > IQ_PARAM_LINE_MAX) {
            overlong = true;
            break;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0 ||
            line.find_first_not_of(" \t\r\v\f") == std::string_view::npos)
            continue;
        const std::string name(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (name.find('\0') == std::string::npos)
            last[name] = std::string(value.substr(0, value.find('\0')));
    }
    if (!err)
        for (const auto &[name, value] : last) {
            const attr *found = attrlist_find(list, name.c_str());
            // An empty value leaves the name present with no value.
            if (!found || (!value.empty() && !has_value(found, value)))
                abort();
        }
    if (overlong != (err != nullptr))
        abort();
    for (const attr *a = list; a; a = a->next)
        if (!a->name[0] || std::strchr(a->name, '=') || std::strchr(a->name, '\n'))
            abort();
    tqv_error_destroy(err);
    attrlist_free(list);
    return 0;
}

// The appliance agent's daemon output file of save-set ids that were not
// deleted: one id per newline-ended line. The input is the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages/vallist.h"
#include "qvr/snv/lib/snvutils_si.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    val *ids = snv_parse_failed_ids(text, size);
    size_t lines = 0;
    for (size_t i = 0; i < size; i++)
        lines += text[i] == '\n';
    size_t n = 0;
    for (const val *v = ids; v; v = v->next, n++)
        if (std::strchr(v->text, '\n'))
            std::abort();
    if (n != lines)
        std::abort();
    vallist_free(ids);
    return 0;
}

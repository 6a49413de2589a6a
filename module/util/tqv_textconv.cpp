// Text conversions between the local encoding, UTF-8 and the marked-text form.
#include "module/util/tqv_textconv.h"

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"

namespace {

constexpr size_t INTERMEDIATE_SIZE = 12288;

int copy_text(char *out, const char *text, size_t size)
{
    if (!out || size == 0)
        return 0;
    // The copy below appends, so out must start as an empty text; with size 1 it stays that way.
    out[0] = '\0';
    // With size 8 the limit passed is 7, which leaves room for 6 characters and the terminator.
    if (size > 1)
        qj_strlcat(out, text ? text : "", size - 1);
    return 0;
}

}  // namespace

int tqv_to_mbs(char *out, const char *text, size_t size, size_t *out_len)
{
    if (qj_ismbts(text))
        return qj_mbts_to_mbs(out, text, size, out_len);
    if (is_utf8_mbs(text))
        return qj_utf8s_to_mbs(out, text, size, out_len);
    return copy_text(out, text, size);
}

int tqv_to_mbts(char *out, const char *text, size_t size, size_t *out_len)
{
    if (qj_ismbts(text))
        return copy_text(out, text, size);
    if (is_utf8_mbs(text))
        return qj_utf8s_to_mbts(out, text, size, out_len);
    return qj_mbs_to_mbts(out, text, size, out_len);
}

int tqv_to_utf8s(char *out, const char *text, size_t size, size_t *out_len)
{
    if (qj_ismbts(text)) {
        char mid[INTERMEDIATE_SIZE];
        size_t mid_len = 0;
        // Marked text reaches UTF-8 by way of the local encoding. This step is limited by the
        // smaller of size and the buffer, so even a large out passes at most 12288 bytes through
        // mid. If it fails, out is left untouched.
        int rc = qj_mbts_to_mbs(mid, text, size < sizeof mid ? size : sizeof mid, &mid_len);
        if (rc != 0)
            return rc;
        return qj_mbs_to_utf8s(out, mid, size, out_len);
    }
    if (is_utf8_mbs(text))
        return copy_text(out, text, size);
    return qj_mbs_to_utf8s(out, text, size, out_len);
}

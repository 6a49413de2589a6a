// String utilities and the per-thread ring of number texts.
#include "liblocal/text/qjstring.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <strings.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// a-z folded to A-Z, every other byte to itself: characters between 'Z' and
// 'a' therefore sort after all letters.
struct fold_table {
    unsigned char map[256];
    constexpr fold_table() : map()
    {
        for (int i = 0; i < 256; i++)
            map[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    }
};
constexpr fold_table kFold;

// The parameter type matters: isspace is defined only for unsigned char values and EOF, so a plain
// char holding a byte above 0x7F must be cast before it gets here.
inline bool is_ws(unsigned char c)
{
    return isspace(c) != 0;
}

void record_errno(int err)
{
    qj_error_set_last(err, QJ_ERRKIND_ERRNO);
}

// Whole-string case mapping through wide characters; the result is never
// longer than the input, so it always fits in place.
char *map_case(char *s, wint_t (*map)(wint_t))
{
    if (s == nullptr)
        return nullptr;

    // Pure ASCII decodes to itself; only leave the fast path when the locale
    // maps an ASCII letter outside ASCII.
    unsigned char *p = reinterpret_cast<unsigned char *>(s);
    for (; *p != 0 && *p < 0x80; p++) {
        wint_t m = map(*p);
        if (m >= 0x80)
            break;
        *p = static_cast<unsigned char>(m);
    }
    if (*p == 0)
        return s;

    // The count includes the terminator. A UTF-8 string decodes to at most one wide character per
    // byte, so n elements suffice, and texts of up to 1023 bytes stay on the stack.
    size_t n = strlen(s) + 1;
    wchar_t fixed[1024];
    wchar_t *w = n <= 1024 ? fixed : static_cast<wchar_t *>(xmalloc(n * sizeof(wchar_t)));

    if (qj_utf8s_to_wcs(w, s, n, nullptr) != QJERR_SUCCESS) {
        // Not valid UTF-8: converting would turn bytes into '?'. Map the
        // ASCII bytes alone and leave the rest as they are.
        for (p = reinterpret_cast<unsigned char *>(s); *p != 0; p++) {
            if (*p < 0x80) {
                wint_t m = map(*p);
                // A mapping that leaves ASCII would need more than this one byte, so the letter
                // stays as it is.
                if (m < 0x80)
                    *p = static_cast<unsigned char>(m);
            }
        }
    } else {
        bool grows = false;
        size_t out_len = 0;
        for (wchar_t *c = w; *c != 0; c++) {
            char enc[8];
            size_t before = 0, after = 0;
            qj_wc_to_utf8(enc, *c, &before);
            *c = static_cast<wchar_t>(map(static_cast<wint_t>(*c)));
            qj_wc_to_utf8(enc, *c, &after);
            out_len += after;
            grows |= after > before;
        }
        // Growth of single characters is harmless while others shrink enough to make up for it;
        // only the total, compared with the original length without its terminator, forces the
        // second pass.
        if (grows && out_len > n - 1) {
            // A few mappings need more bytes than the original (U+0250 to
            // U+2C6F, for one); keep those characters unmapped rather than cut
            // the text.
            qj_utf8s_to_wcs(w, s, n, nullptr);
            // The array was decoded again because the first pass overwrote it. Each character is
            // now replaced only if its encoding does not grow, so the sum cannot exceed the
            // original length.
            for (wchar_t *c = w; *c != 0; c++) {
                char enc[8];
                size_t before = 0, after = 0;
                wchar_t m = static_cast<wchar_t>(map(static_cast<wint_t>(*c)));
                qj_wc_to_utf8(enc, *c, &before);
                qj_wc_to_utf8(enc, m, &after);
                if (after <= before)
                    *c = m;
            }
        }
        qj_wcs_to_utf8s(s, w, n, nullptr);
    }
    if (w != fixed)
        free(w);
    return s;
}

// Heap or stack working copy for qj_stristr.
struct work_copy {
    // Strings of up to 255 bytes plus terminator use this array; longer ones go to the heap. Since
    // text may point into the object itself, a work_copy must not be copied or moved.
    char fixed[256];
    char *text = nullptr;
    bool make(const char *s)
    {
        size_t n = strlen(s) + 1;
        text = n <= sizeof(fixed) ? fixed : static_cast<char *>(malloc(n));
        if (text == nullptr)
            return false;
        memcpy(text, s, n);
        return true;
    }
    ~work_copy()
    {
        if (text != fixed)
            free(text);
    }
};

// Fills the buffer from its end backwards and returns the first character, which usually lies
// inside buf rather than at its start. With base 16, 305 yields the digits 1, 3, 1 from the right,
// giving "131". buf must hold QJ_NUMTEXT_SIZE characters.
char *number_text(char *buf, uint64_t magnitude, unsigned base, bool negative)
{
    // Zero would leave the digit loop without output, so it is written directly, here at the start
    // of the buffer.
    if (magnitude == 0) {
        buf[0] = '0';
        buf[1] = 0;
        return buf;
    }
    char *p = buf + QJ_NUMTEXT_SIZE - 1;
    *p = 0;
    while (magnitude != 0) {
        *--p = kDigits[magnitude % base];
        magnitude /= base;
    }
    if (negative)
        *--p = '-';
    return p;
}

// Negating in unsigned arithmetic keeps INT64_MIN defined: it gives 2^63, which a signed negation
// could not represent.
inline uint64_t magnitude_of(int64_t v)
{
    return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Letters run up to 35 whatever the base; parse_u64 rejects digits that are too large for it.
inline int digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

// The parser shared by qj_strtoui64 and qj_strtoi64.
uint64_t parse_u64(const char *text, char **end, int base, bool *negative, int *error)
{
    const char *p = text;
    *negative = false;
    if (*p == '-' || *p == '+') {
        *negative = *p == '-';
        p++;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;

    uint64_t value = 0;
    bool any = false;
    *error = 0;
    if (base > 0) {
        const uint64_t b = static_cast<uint64_t>(base);
        for (;; p++) {
            int d = digit_value(static_cast<unsigned char>(*p));
            if (d < 0 || d >= base)
                break;
            any = true;
            // Tests before multiplying, so value * b + d cannot wrap. In base 10,
            // 1844674407370955161 may still take a 5, which gives exactly UINT64_MAX, but a 6
            // lowers the limit to 1844674407370955160 and is refused. The break leaves p on the
            // refused digit.
            if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / b) {
                *error = ERANGE;
                value = UINT64_MAX;
                break;
            }
            value = value * b + static_cast<uint64_t>(d);
        }
    }
    if (!any) {
        *error = EINVAL;
        value = 0;
    }
    if (end != nullptr)
        *end = const_cast<char *>(p);
    return value;
}

// Returns the length the full text needs, not what was written, so a result of outsize or more
// means truncation. With outsize 0 nothing is written and out may be null.
int bin2hex(const void *bytes, size_t length, char *out, size_t outsize, const char *digits)
{
    int result = static_cast<int>(length * 2);
    if (outsize == 0)
        return result;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    size_t room = outsize;
    char *o = out;
    *o = 0;
    for (size_t i = 0; i < length && room > 1; i++) {
        *o++ = digits[b[i] >> 4];
        room--;
        // Truncation can split a byte: AB CD into 4 characters gives "abc" and the terminator,
        // with 4 returned.
        if (room > 1) {
            *o++ = digits[b[i] & 0xF];
            room--;
        }
        *o = 0;
    }
    return result;
}

}  // namespace

// ---- Comparison and case ------------------------------------------------

int qj_straicmp(const char *a, const char *b)
{
    if (a == b)
        return 0;
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (;; x++, y++) {
        int fx = kFold.map[*x], fy = kFold.map[*y];
        if (fx != fy || *x == 0)
            return fx - fy;
    }
}

// A null string sorts before every non-null one, including the empty string; two nulls are equal.
// qj_strcmp keeps the same order.
int qj_stricmp(const char *a, const char *b)
{
    if (a == b)
        return 0;
    if (b == nullptr)
        return 1;
    if (a == nullptr)
        return -1;
    return strcasecmp(a, b);
}

int qj_strcmp(const char *a, const char *b)
{
    if (a == nullptr && b == nullptr)
        return 0;
    if (b == nullptr)
        return 1;
    if (a == nullptr)
        return -1;
    return strcmp(a, b);
}

int qj_streq_null_check(const char *a, const char *b)
{
    // With at least one null, the pointer comparison is true only when both are null.
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

namespace {
// The difference of two wide characters, kept in range with its sign.
int wide_difference(wint_t a, wint_t b)
{
    // Widening to 64 bits first keeps the subtraction from overflowing; clamping afterwards
    // preserves the sign, which a plain narrowing to int could flip.
    int64_t d = static_cast<int64_t>(static_cast<int32_t>(a)) - static_cast<int32_t>(b);
    if (d > INT_MAX)
        return INT_MAX;
    if (d < INT_MIN)
        return INT_MIN;
    return static_cast<int>(d);
}
}  // namespace

int qj_wcsicmp(const wchar_t *a, const wchar_t *b)
{
    for (;; a++, b++) {
        wint_t ua = towupper(static_cast<wint_t>(*a)), ub = towupper(static_cast<wint_t>(*b));
        // When the folded characters match, a zero in a means b has ended too, so the difference
        // returned is 0.
        if (ua != ub || *a == 0)
            return wide_difference(ua, ub);
    }
}

// Stops at the first difference, at the common end or after n characters, whichever comes first; n
// of 0 compares as equal.
int qj_wcsnicmp(const wchar_t *a, const wchar_t *b, size_t n)
{
    for (; n > 0; n--, a++, b++) {
        wint_t ua = towupper(static_cast<wint_t>(*a)), ub = towupper(static_cast<wint_t>(*b));
        if (ua != ub || *a == 0)
            return wide_difference(ua, ub);
    }
    return 0;
}

char *qj_strlower(char *s)
{
    return map_case(s, towlower);
}

char *qj_strupper(char *s)
{
    return map_case(s, towupper);
}

// Searches upper-cased copies, because qj_strupper changes its argument in place and the caller's
// strings must stay intact. An empty or null needle matches at the start. A failed allocation also
// returns null, so callers cannot tell it from no match.
char *qj_stristr(const char *haystack, const char *needle)
{
    if (haystack == nullptr)
        return nullptr;
    if (needle == nullptr || *needle == 0)
        return const_cast<char *>(haystack);
    work_copy h, n;
    if (!h.make(haystack) || !n.make(needle))
        return nullptr;
    qj_strupper(h.text);
    qj_strupper(n.text);
    const char *hit = strstr(h.text, n.text);
    if (hit == nullptr)
        return nullptr;
    // Upper-casing never lengthens the copy, so the offset lies within the
    // haystack.
    return const_cast<char *>(haystack) + (hit - h.text);
}

// ---- Tests ---------------------------------------------------------------

int qj_strhasalnum(const char *s)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        if (*p >= 0x80 || isalnum(*p))
            return 1;
    return 0;
}

// Returns 1 only if test accepts every byte, and stops at the first refusal. Null and empty
// strings give 0, so qj_strallnum does not take "" for a number. The test receives values from 1
// to 255, never negative ones.
int qj_strchrtest(const char *s, int (*test)(int c))
{
    if (s == nullptr || *s == 0)
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        if (test(*p) == 0)
            return 0;
    return 1;
}

int qj_strallnum(const char *s)
{
    return qj_strchrtest(s, [](int c) { return c >= '0' && c <= '9' ? 1 : 0; });
}

// An empty string counts as all whitespace; remove_buffering_space_and_enclosing_quotes relies on
// this when nothing follows the closing quote.
int all_whitespace(const char *s)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        if (!is_ws(*p))
            return 0;
    return 1;
}

int str_end_with(const char *s, const char *suffix)
{
    if (s == nullptr || suffix == nullptr)
        return 0;
    size_t ls = strlen(s), lx = strlen(suffix);
    // The length test comes first so that s + ls - lx cannot point before the string. An empty
    // suffix matches every string.
    return lx <= ls && memcmp(s + ls - lx, suffix, lx) == 0;
}

// ---- Bounded copies ------------------------------------------------------

namespace {

// The two overloads let the bounded_cat template pick the length function by character type.
size_t bounded_len(const char *s, size_t max)
{
    return strnlen(s, max);
}
size_t bounded_len(const wchar_t *s, size_t max)
{
    return wcsnlen(s, max);
}

// Returns the full source length, so a result of size or more signals truncation: "abcd" with size
// 3 stores "ab" and returns 4. A null dst or size 0 only measures; a null src returns 0 and leaves
// dst untouched. Sizes count characters, not bytes.
template <class C>
size_t bounded_copy(C *dst, const C *src, size_t size)
{
    if (src == nullptr)
        return 0;
    size_t len = std::char_traits<C>::length(src);
    if (dst != nullptr && size > 0) {
        size_t n = len < size - 1 ? len : size - 1;
        std::char_traits<C>::copy(dst, src, n);
        dst[n] = 0;
    }
    return len;
}

// Returns the length the joined text would need. With size 6, "abc" plus "defg" has room for two
// more characters, stores "abcde" and returns 7.
template <class C>
size_t bounded_cat(C *dst, const C *src, size_t size)
{
    size_t dlen = bounded_len(dst, size);
    size_t slen = std::char_traits<C>::length(src);
    // No terminator within size means there is no place to append, so dst stays as it is. The test
    // also covers size 0 and keeps size - dlen - 1 below from wrapping.
    if (dlen == size)
        return size + slen;
    size_t n = slen < size - dlen - 1 ? slen : size - dlen - 1;
    std::char_traits<C>::copy(dst + dlen, src, n);
    dst[dlen + n] = 0;
    return dlen + slen;
}

}  // namespace

size_t qj_strlcpy(char *dst, const char *src, size_t size)
{
    return bounded_copy(dst, src, size);
}

size_t qj_strlcat(char *dst, const char *src, size_t size)
{
    return bounded_cat(dst, src, size);
}

size_t qj_wcslcpy(wchar_t *dst, const wchar_t *src, size_t size)
{
    return bounded_copy(dst, src, size);
}

size_t qj_wcslcat(wchar_t *dst, const wchar_t *src, size_t size)
{
    return bounded_cat(dst, src, size);
}

size_t qj_strlen(const char *s)
{
    return s == nullptr ? 0 : strlen(s);
}

// ---- String vectors ------------------------------------------------------

char *qj_strvcat(const char *const *v, char separator)
{
    size_t count = 0, total = 0;
    for (const char *const *p = v; p != nullptr && *p != nullptr; p++) {
        count++;
        total += strlen(*p);
    }
    // With a separator, count strings need count - 1 separators and one terminator, hence total +
    // count. An empty vector would then get 0 bytes, so it takes the first form, whose 1 byte
    // holds the terminator.
    size_t size = separator == 0 || count == 0 ? total + 1 : total + count;
    char *result = static_cast<char *>(malloc(size));
    if (result == nullptr) {
        record_errno(errno);
        return nullptr;
    }
    result[0] = 0;
    // Appends at the running end; the same as qj_strlcat on the whole buffer,
    // without rescanning it for every string.
    char *end = result;
    for (size_t i = 0; i < count; i++) {
        if (i > 0 && separator != 0) {
            *end++ = separator;
            *end = 0;
        }
        // The buffer was sized for the whole result, so the bound passed to qj_strlcpy does not
        // cut anything; advancing end by the full string length is therefore correct.
        size_t used = static_cast<size_t>(end - result);
        size_t appended = used + qj_strlcpy(end, v[i], size - used);
        size_t len = strlen(v[i]);
        end += len;
        DPRINTF(6,
                "len=%d ;       ret_value = %d; strp=%s ;   strvp=%s;    strvp_len=%d; "
                "available_strp_len=%d; \n",
                static_cast<int>(size), static_cast<int>(appended), end, v[i],
                static_cast<int>(len), static_cast<int>(size - static_cast<size_t>(end - result)));
    }
    return result;
}

// Duplicates the pointer array and each string, so the result is released with qj_strvfree. Null
// is returned for a null vector as well as for failed allocation.
char **qj_strvdup(const char *const *v)
{
    if (v == nullptr)
        return nullptr;
    size_t count = qj_strvsize(v);
    // Zero-filled memory keeps the array null-terminated at every moment, so qj_strvfree can
    // release a half-filled copy when a strdup fails.
    char **copy = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    if (copy == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; i++) {
        copy[i] = strdup(v[i]);
        if (copy[i] == nullptr) {
            qj_strvfree(copy);
            return nullptr;
        }
    }
    return copy;
}

// Gives count separate zeroed buffers of size bytes and a closing null pointer. The vector's
// length is found by that null alone, so a caller that sets an entry to null hides the later ones
// from qj_strvfree.
char **qj_strvalloc(size_t count, size_t size)
{
    char **v = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    if (v == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; i++) {
        // At least one byte is requested, since calloc may return null for a size of 0, which
        // would look like a failure and end the vector early.
        v[i] = static_cast<char *>(calloc(size > 0 ? size : 1, 1));
        if (v[i] == nullptr) {
            qj_strvfree(v);
            return nullptr;
        }
    }
    return v;
}

size_t qj_strvsize(const char *const *v)
{
    size_t n = 0;
    if (v != nullptr)
        while (v[n] != nullptr)
            n++;
    return n;
}

void qj_strvfree(char **v)
{
    if (v == nullptr)
        return;
    // Stops at the first null entry; both the strings and the array must come from the malloc
    // family.
    for (char **p = v; *p != nullptr; p++)
        free(*p);
    free(v);
}

// ---- Search, replace and building ----------------------------------------

char *qj_strnstr(const char *haystack, const char *needle, size_t length)
{
    if (haystack == needle || *needle == 0)
        return const_cast<char *>(haystack);
    // At most length bytes are examined, so the haystack needs no terminator within that range;
    // the match must lie wholly inside it.
    size_t hlen = strnlen(haystack, length);
    size_t nlen = strlen(needle);
    if (nlen > hlen)
        return nullptr;
    return static_cast<char *>(memmem(haystack, hlen, needle, nlen));
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". Null arguments return the
// largest uint32_t and record EINVAL, while an empty pattern returns 0, as searching for it would
// not advance.
uint32_t qj_strcount(const char *s, const char *pattern)
{
    if (s == nullptr || pattern == nullptr) {
        record_errno(EINVAL);
        return static_cast<uint32_t>(-1);
    }
    if (*pattern == 0)
        return 0;
    size_t plen = strlen(pattern);
    uint32_t count = 0;
    for (const char *p = strstr(s, pattern); p != nullptr; p = strstr(p + plen, pattern))
        count++;
    return count;
}

// Scans twice, once to size the result and once to build it, both times stepping over whole
// matches. Inserted text is not searched again, so a replacement containing the pattern does not
// loop. The result is a new allocation even when nothing matches.
char *qj_strreplace(const char *s, const char *pattern, const char *replacement)
{
    if (s == nullptr)
        return nullptr;
    if (pattern == nullptr || *pattern == 0 || replacement == nullptr)
        return strdup(s);
    size_t plen = strlen(pattern), rlen = strlen(replacement), slen = strlen(s);
    size_t count = 0;
    for (const char *p = strstr(s, pattern); p != nullptr; p = strstr(p + plen, pattern))
        count++;
    // For "a-b-c" with "-" replaced by "::" this is 5 - 2 + 4 + 1 = 8, the seven characters of
    // "a::b::c" and the terminator.
    size_t size = slen - count * plen + count * rlen + 1;
    char *result = static_cast<char *>(malloc(size));
    if (result == nullptr)
        return nullptr;
    char *o = result;
    const char *from = s;
    for (const char *p = strstr(s, pattern); p != nullptr; p = strstr(from, pattern)) {
        memcpy(o, from, static_cast<size_t>(p - from));
        o += p - from;
        memcpy(o, replacement, rlen);
        o += rlen;
        from = p + plen;
    }
    strcpy(o, from);
    return result;
}

// Replaces *s by a longer heap string and frees the old one, so *s must be null or come from
// malloc, and other pointers to it become stale. The separator is added only when *s was non-null,
// even if it was empty.
char *qj_strappend(char **s, const char *separator, const char *text)
{
    if (s == nullptr)
        return nullptr;
    if (text == nullptr)
        return *s;
    size_t tlen = strlen(text);
    char *result;
    if (*s == nullptr) {
        result = static_cast<char *>(xmalloc(tlen + 1));
        memcpy(result, text, tlen + 1);
    } else {
        size_t olen = strlen(*s), xlen = separator != nullptr ? strlen(separator) : 0;
        result = static_cast<char *>(xmalloc(olen + xlen + tlen + 1));
        memcpy(result, *s, olen);
        if (xlen != 0)
            memcpy(result + olen, separator, xlen);
        memcpy(result + olen + xlen, text, tlen + 1);
        // Freed only after the copies, so text or separator may point into the old string.
        free(*s);
    }
    *s = result;
    return result;
}

// Returns the number of replacements, or -1 with EINVAL or ENOSPC recorded. Since dst is cleared
// first, a failure for lack of room leaves a terminated prefix in it, provided size is not 0.
int qj_strchar_replace(const char *src, char *dst, size_t size, char c, const char *replacement)
{
    if (src == nullptr || dst == nullptr || replacement == nullptr) {
        record_errno(EINVAL);
        return -1;
    }
    memset(dst, 0, size);
    size_t rlen = strlen(replacement);
    size_t used = 0;
    int count = 0;
    for (const char *p = src; *p != 0; p++) {
        if (*p == c) {
            // The output and its terminator must fit.
            if (used + rlen >= size) {
                record_errno(ENOSPC);
                return -1;
            }
            memcpy(dst + used, replacement, rlen);
            used += rlen;
            count++;
        } else {
            if (used + 1 >= size) {
                record_errno(ENOSPC);
                return -1;
            }
            dst[used++] = *p;
        }
    }
    // The checks in the loop keep used below size, so this catches only an empty source with size
    // 0.
    if (used >= size) {
        record_errno(ENOSPC);
        return -1;
    }
    dst[used] = 0;
    return count;
}

// Each thread cycles through eight strings, so one message may hold up to eight results; the ninth
// call reuses the first. Control characters and DEL become '?', while bytes from 0x80 up are kept
// so UTF-8 text survives.
const char *qj_printable(const char *name)
{
    thread_local std::string ring[8];
    thread_local unsigned next = 0;
    std::string &out = ring[next++ % 8];
    out.assign(name ? name : "");
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return out.c_str();
}

void qj_strpath_unescape_inplace(char *s)
{
    if (s == nullptr)
        return;
    char *o = s;
    for (const char *p = s; *p != 0; p++) {
        *o++ = *p;
        // Skips the second backslash of a pair, so four become two and a single one stays. The
        // output never overtakes the input, which allows working in place.
        if (p[0] == '\\' && p[1] == '\\')
            p++;
    }
    *o = 0;
}

// A start equal to the length gives an empty string, a start beyond it null; count is cut to what
// remains. The caller frees the result.
char *substr(const char *s, size_t start, size_t count)
{
    if (s == nullptr)
        return nullptr;
    // A start beyond the end would read outside the string.
    if (strnlen(s, start) < start)
        return nullptr;
    size_t n = strnlen(s + start, count);
    char *result = static_cast<char *>(malloc(n + 1));
    if (result == nullptr)
        return nullptr;
    memcpy(result, s + start, n);
    result[n] = 0;
    return result;
}

// Returns a pointer into s, not a copy, so the result must not be freed.
char *trim_left(const char *s)
{
    if (s == nullptr)
        return nullptr;
    while (is_ws(static_cast<unsigned char>(*s)))
        s++;
    return const_cast<char *>(s);
}

char *qjstrtok_r(char *s, const char *delimiters, char **save)
{
    return strtok_r(s, delimiters, save);
}

// ---- Trimming and quotes -------------------------------------------------

int remove_buffering_space(char *s)
{
    if (s == nullptr)
        return 1;
    const char *start = trim_left(s);
    size_t n = strlen(start);
    while (n > 0 && is_ws(static_cast<unsigned char>(start[n - 1])))
        n--;
    // The ranges overlap when leading blanks are dropped, hence memmove; the terminator is set
    // afterwards because n characters alone are moved.
    memmove(s, start, n);
    s[n] = 0;
    return 0;
}

namespace {
inline bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}
}  // namespace

int remove_enclosing_quotes(char *s)
{
    if (s == nullptr)
        return 1;
    size_t n = strlen(s);
    // A lone quote character encloses nothing and stays.
    if (n >= 2 && is_quote(s[0]) && s[n - 1] == s[0]) {
        // Strips one layer only: 'ab' has n = 4, moves two characters and ends the string at index
        // 2.
        memmove(s, s + 1, n - 2);
        s[n - 2] = 0;
    }
    return 0;
}

// Changes the string only if nothing but whitespace surrounds the quoted part; otherwise even the
// outer blanks stay. Blanks inside the quotes are kept. Null returns 0 here, unlike in the two
// functions it calls.
int remove_buffering_space_and_enclosing_quotes(char *s)
{
    if (s == nullptr)
        return 0;
    const char *first = nullptr, *last = nullptr;
    static constexpr char kQuotes[] = {'"', '\'', '`'};
    // Takes the first kind of quote, in the order of kQuotes, that occurs at least twice; clearing
    // first marks that a kind did not qualify.
    for (char q : kQuotes) {
        first = strchr(s, q);
        last = strrchr(s, q);
        if (first != nullptr && first != last)
            break;
        first = nullptr;
    }
    if (first == nullptr)
        return 0;
    for (const char *p = s; p < first; p++)
        if (!is_ws(static_cast<unsigned char>(*p)))
            return 0;
    if (all_whitespace(last + 1)) {
        // The order matters: the quotes are recognised only as first and last characters, which
        // they become once the blanks are gone.
        remove_buffering_space(s);
        remove_enclosing_quotes(s);
    }
    return 0;
}

// ---- Tokens ----------------------------------------------------------------

uint32_t qj_scanstrings(const char *line, uint32_t n, ...)
{
    if (line == nullptr || *line == 0 || n == 0)
        return 0;
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    va_list ap;
    va_start(ap, n);
    uint32_t stored = 0;
    // 0 means the last token was stored, 1 that its buffer was too small, 2 that no token was
    // left. Anything but 0 ends the loop, so later buffers stay untouched.
    int status = 2;
    const char *p = line;
    do {
        char *buffer = va_arg(ap, char *);
        uint64_t size = va_arg(ap, uint64_t);
        while (ws(*p))
            p++;
        const char *run = p;
        while (*p != 0 && !ws(*p))
            p++;
        size_t len = static_cast<size_t>(p - run);
        if (len == 0) {
            // Reached when only whitespace remained after the previous token.
            status = 2;
        } else if (len < size) {
            memcpy(buffer, run, len);
            buffer[len] = 0;
            status = 0;
            stored++;
        } else {
            status = 1;
        }
    } while (status == 0 && *p != 0 && stored < n);
    va_end(ap);
    if (status == 1)
        DPRINTF(2, "qj_scanstrings: the token %u has insufficient buffer size\n", stored + 1);
    return stored;
}

// ---- Hexadecimal -------------------------------------------------------------

int qj_hex2bin(const char *text, void *out, size_t outsize)
{
    unsigned char *o = static_cast<unsigned char *>(out);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t pairs = 0;
    for (;; p += 2) {
        int hi = qj_hex_digit(p[0]);
        if (hi < 0)
            break;
        // Read only after p[0] proved to be a digit, so the scan does not pass the terminator.
        int lo = qj_hex_digit(p[1]);
        if (lo < 0)
            break;
        if (pairs < outsize)
            o[pairs] = static_cast<unsigned char>(hi << 4 | lo);
        pairs++;
    }
    // Both breaks leave p at the start of a pair, so an odd last digit or a foreign character is
    // still there and gives -1.
    return *p == 0 ? static_cast<int>(pairs) : -1;
}

int qj_bin2hex(const void *bytes, size_t length, char *out, size_t outsize)
{
    return bin2hex(bytes, length, out, outsize, kDigits);
}

int qj_bin2HEX(const void *bytes, size_t length, char *out, size_t outsize)
{
    return bin2hex(bytes, length, out, outsize, kUpperDigits);
}

// ---- String hashes -------------------------------------------------------

uint64_t qj_hash_string(const char *s)
{
    uint64_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        h = h * 33 + *p;
    return h;
}

// Takes a length instead of a terminator, so zero bytes are hashed too. For the same bytes it
// agrees with qj_hash_string; a count of 0 or less gives 5381.
uint64_t qj_hash_string_resid(const void *bytes, int32_t count)
{
    uint64_t h = 5381;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (int32_t i = 0; i < count; i++)
        h = h * 33 + p[i];
    return h;
}

// Hashes without regard to case, wrapping at 32 bits: "A" with seed 0 gives 97, like "a". A null
// or empty string returns the seed unchanged, even 0, whereas a computed 0 becomes 1.
uint32_t hashstr(const char *s, int32_t seed)
{
    // tolower of every byte, taken once in the locale of the first use.
    static const struct lower_table {
        unsigned char map[256];
        lower_table()
        {
            for (int i = 0; i < 256; i++)
                map[i] = static_cast<unsigned char>(tolower(i));
        }
    } lower;
    uint32_t h = static_cast<uint32_t>(seed);
    if (s == nullptr || *s == 0)
        return h;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
        h = h * 231 + lower.map[*p];
    return h == 0 ? 1 : h;
}

// ---- Number texts ----------------------------------------------------------

char *get_next_buffer(size_t *length)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    int32_t i = t->numtext_index + 1;
    if (i >= NUMTEXT_RING || i < 0)
        i = 0;
    t->numtext_index = i;
    if (length != nullptr)
        *length = NUMTEXT_SIZE;
    return t->numtext_buffers[i];
}

char *qj_uint64str(uint64_t value)
{
    return number_text(get_next_buffer(nullptr), value, 10, false);
}

char *qj_int64str(int64_t value)
{
    return number_text(get_next_buffer(nullptr), magnitude_of(value), 10, value < 0);
}

char *qj_uint64xstr(uint64_t value)
{
    return number_text(get_next_buffer(nullptr), value, 16, false);
}

char *qj_ptrstr(const void *p)
{
    // "0x%0*lx" with width 16.
    char *buf = get_next_buffer(nullptr);
    uint64_t v = reinterpret_cast<uintptr_t>(p);
    buf[0] = '0';
    buf[1] = 'x';
    // Writes the lowest four bits at index 17 and moves left, filling all 16 places, so leading
    // zeros appear. The text takes 19 bytes with prefix and terminator.
    for (int i = 17; i >= 2; i--, v >>= 4)
        buf[i] = kDigits[v & 0xF];
    buf[18] = 0;
    return buf;
}

// Use the returned pointer, not buf: number_text places all but zero at the end of the buffer,
// which must hold QJ_NUMTEXT_SIZE characters.
char *qj_uint64str_buf(char *buf, uint64_t value)
{
    return buf == nullptr ? nullptr : number_text(buf, value, 10, false);
}

char *qj_int64str_buf(char *buf, int64_t value)
{
    return buf == nullptr ? nullptr : number_text(buf, magnitude_of(value), 10, value < 0);
}

// ---- Parsers ---------------------------------------------------------------

uint64_t qj_strtoui64(const char *text, char **end, int base, int *error)
{
    int err = EINVAL;
    uint64_t value = 0;
    bool negative = false;
    if (text != nullptr)
        value = parse_u64(text, end, base, &negative, &err);
    else if (end != nullptr)
        *end = nullptr;
    // Any leading minus gives 0 and ERANGE, even "-0" or a minus without digits, instead of
    // wrapping as strtoull does.
    if (negative) {
        value = 0;
        err = ERANGE;
    }
    if (error != nullptr)
        *error = err;
    return value;
}

// Applies the signed range to the magnitude from parse_u64, clamping to INT64_MIN or INT64_MAX
// with ERANGE. Trailing characters are left to the caller, as in qj_strtoui64.
int64_t qj_strtoi64(const char *text, char **end, int base, int *error)
{
    int err = EINVAL;
    uint64_t magnitude = 0;
    bool negative = false;
    if (text != nullptr)
        magnitude = parse_u64(text, end, base, &negative, &err);
    else if (end != nullptr)
        *end = nullptr;
    int64_t value;
    constexpr uint64_t kMinMagnitude = uint64_t(1) << 63;
    if (err == EINVAL) {
        value = 0;
    } else if (err == ERANGE) {
        value = negative ? INT64_MIN : INT64_MAX;
    } else if (negative) {
        if (magnitude <= kMinMagnitude) {
            // A magnitude of 2^63 is valid when negative but does not fit int64_t before negation,
            // so it is mapped directly.
            value = magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude);
        } else {
            value = INT64_MIN;
            err = ERANGE;
        }
    } else if (magnitude > static_cast<uint64_t>(INT64_MAX)) {
        value = INT64_MAX;
        err = ERANGE;
    } else {
        value = static_cast<int64_t>(magnitude);
    }
    if (error != nullptr)
        *error = err;
    return value;
}

// INT64_MAX doubles as the error value for null, out-of-range or trailing characters, so "12 "
// fails while " 12" gives 12. An empty string yields 0, and LLONG_MIN is refused as well.
int64_t qj_strtoll(const char *text)
{
    if (text == nullptr)
        return INT64_MAX;
    char *end = nullptr;
    int saved = errno;
    // strtoll sets errno only on failure, so it is cleared first to make ERANGE meaningful, then
    // restored so callers see no change.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    bool range = errno == ERANGE;
    errno = saved;
    if (range || *end != 0 || v == LLONG_MIN)
        return INT64_MAX;
    return v;
}

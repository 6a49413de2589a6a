// Positional formatting: printf-style formats whose conversions may name their
// arguments by position ("%2$s %1$s"), and whose text widths and precisions
// count terminal columns rather than bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <limits>

// Argument kinds, decided by the letter at which a conversion ends.
enum i18n_argkind : uint8_t {
    I18N_ARG_OTHER = 0,       // unrecognised letter: fetched as a 32-bit int
    I18N_ARG_INT = 1,         // c d h i
    I18N_ARG_UINT = 2,        // X o u x
    I18N_ARG_LONG = 3,        // l + anything but l or u
    I18N_ARG_LONGLONG = 4,    // ll
    I18N_ARG_DOUBLE = 5,      // E G e f g
    I18N_ARG_LONGDOUBLE = 6,  // L
    I18N_ARG_STRING = 7,      // s
    I18N_ARG_POINTER = 8,     // p
    I18N_ARG_ULONG = 9,       // lu
};
constexpr int I18N_NUM_KINDS = 10;

constexpr int I18N_MAX_POS = 254;          // highest argument position
constexpr int I18N_NUM_SLOTS = 256;        // value slots, indexed by position
constexpr int I18N_SPEC_SIZE = 256;        // native conversion, terminator included
constexpr int I18N_GROW_MARGIN = 18432;    // initial slack and growth of allocated buffers
constexpr int I18N_DEFAULT_ESTIMATE = 64;  // room for a conversion without width/precision

// One argument value. Integers of 32 bits are stored zero-extended in the low
// bytes; only a long double uses all 16 bytes.
union i18n_value {
    int32_t i;
    uint32_t u;
    int64_t l;
    uint64_t ul;
    double d;
    long double ld;
    const char *s;
    const void *p;
    unsigned char bytes[16];
};
static_assert(sizeof(i18n_value) == 16);

// A fetch function fills `slot` with the next value of `source` (advancing it)
// as its kind requires. `context` is the caller's, passed through unchanged.
typedef void (*i18n_fetch_fn)(i18n_value *slot, void *source, void *context);

// The default table. Its source is the ADDRESS OF A LOCAL va_list (va_copy a
// va_list parameter first: a parameter's address is not a va_list *).
extern const i18n_fetch_fn i18n_default_fetchers[I18N_NUM_KINDS];

// Output modes, by what is passed:
//   buf, size > 0            bounded: at most size bytes, terminator included
//   buf, size 0              unbounded: the caller guarantees the room
//   no buf, size > 0, result a buffer of exactly size bytes is allocated
//   no buf, size 0, result   a growing buffer (format length + 18432 to start)
//   no buf, no result        nothing; 0
// An allocated buffer is returned through `result` and freed with free().
// Returns the bytes produced (terminator not counted), at least `size` when
// the output was cut, 0 on failure (e.g. a position beyond I18N_MAX_POS). Each
// position is fetched once, as its last conversion's kind; a conversion that
// needs another representation gets "null" or 0, never a reinterpreted value.
int i18n_vsnprintf_map(char *buf, size_t size, char **result, const i18n_fetch_fn *fetchers,
                       void *context, const char *format, void *source);
int i18n_vsnprintf(char *buf, size_t size, char **result, const char *format, va_list ap);
int i18n_vsprintf(char *buf, char **result, const char *format, va_list ap);
int i18n_sprintf(char *buf, const char *format, ...);

// Highest argument position the format uses (0 for none): every conversion,
// every "*" width or precision, positional references by their highest position.
// Huge positions saturate (below INT_MAX).
int get_formatted_args_num(const char *format);

// Records in kinds[1..254] the kind the formatter will fetch at each position
// (kinds must hold I18N_NUM_SLOTS entries, cleared by the caller); returns the
// highest position used plus one.
int scan_formatted_args(const char *format, uint8_t *kinds);

// The platform's unbounded formatting; `size` is ignored.
int vsprintf_unbounded(char *buf, size_t size, const char *format, ...);

// ---- conversion syntax ------------------------------------------------------
// One reading of a conversion, shared by the formatter and by the checked
// message calls, which count a literal format's arguments at compile time.
namespace i18n_syntax {

enum class Spec : uint8_t { NONE, DIGITS, STAR };

struct Conversion {
    const char *flags = nullptr;
    size_t nflags = 0;
    Spec width = Spec::NONE;
    int width_val = 0;  // digits, or the argument's position for STAR
    Spec prec = Spec::NONE;
    int prec_val = 0;
    const char *mods = nullptr;
    size_t nmods = 0;
    char letter = 0;  // the letter that classifies the conversion
    char final = 0;   // the conversion character itself
    uint8_t kind = 0;
    int valpos = 0;
    const char *end = nullptr;  // just past the conversion
};

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decimal digits, saturating at INT_MAX.
constexpr int read_num(const char *&p)
{
    long v = 0;
    while (is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > std::numeric_limits<int>::max())
            v = std::numeric_limits<int>::max();
    }
    return static_cast<int>(v);
}

// Positions saturate below INT_MAX so that "the next one" never overflows;
// any position past I18N_MAX_POS is refused anyway.
inline constexpr int POS_LIMIT = std::numeric_limits<int>::max() - 1;
constexpr int after(int pos)
{
    return pos < POS_LIMIT ? pos + 1 : POS_LIMIT;
}

// "digits$" at p: the position, with p moved past it; otherwise -1 and p kept.
constexpr int read_position(const char *&p)
{
    const char *q = p;
    if (!is_digit(*q))
        return -1;
    const int n = read_num(q);
    const int v = n < POS_LIMIT ? n : POS_LIMIT;
    if (*q != '$')
        return -1;
    p = q + 1;
    return v;
}

constexpr uint8_t classify(const char *p)
{
    switch (*p) {
    case 'c':
    case 'd':
    case 'h':
    case 'i':
        return I18N_ARG_INT;
    case 'X':
    case 'o':
    case 'u':
    case 'x':
        return I18N_ARG_UINT;
    case 'l':
        switch (p[1]) {
        case 'l':
            return I18N_ARG_LONGLONG;
        case 'u':
            return I18N_ARG_ULONG;
        // "%lf" is "%f": the value is a double, never a long
        case 'E':
        case 'G':
        case 'e':
        case 'f':
        case 'g':
            return I18N_ARG_DOUBLE;
        default:
            return I18N_ARG_LONG;
        }
    case 'E':
    case 'G':
    case 'e':
    case 'f':
    case 'g':
    case 'a':
    case 'A':
    case 'F':
        return I18N_ARG_DOUBLE;
    // size_t, intmax_t and ptrdiff_t are 64 bits here: read them whole
    case 'z':
    case 'j':
    case 't':
        return p[1] == 'd' || p[1] == 'i' ? I18N_ARG_LONG : I18N_ARG_ULONG;
    case 'q':
        return I18N_ARG_LONGLONG;
    case 'L':
        return I18N_ARG_LONGDOUBLE;
    case 's':
        return I18N_ARG_STRING;
    case 'p':
        return I18N_ARG_POINTER;
    default:
        return I18N_ARG_OTHER;
    }
}

// Parses the conversion after its '%' ("%%" excluded) and assigns positions.
// False when the format ends inside the conversion.
constexpr bool parse_conversion(const char *p, int &next, Conversion &c)
{
    int pos = read_position(p);

    c.flags = p;
    while (*p &&
           (*p == '0' || (!is_digit(*p) && !is_alpha(*p) && *p != '*' && *p != '.' && *p != '$')))
        ++p;
    c.nflags = static_cast<size_t>(p - c.flags);

    c.width = Spec::NONE;
    if (*p == '*') {
        ++p;
        int wp = read_position(p);
        c.width = Spec::STAR;
        c.width_val = wp >= 0 ? wp : next;
        if (wp < 0)
            next = after(next);
    } else if (is_digit(*p)) {
        c.width = Spec::DIGITS;
        c.width_val = read_num(p);
    }

    c.prec = Spec::NONE;
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            int pp = read_position(p);
            c.prec = Spec::STAR;
            c.prec_val = pp >= 0 ? pp : next;
            if (pp < 0)
                next = after(next);
        } else {
            c.prec = Spec::DIGITS;
            c.prec_val = read_num(p);
        }
    }

    c.letter = *p;
    c.kind = classify(p);
    c.mods = p;
    switch (*p) {
    case 'h':
    case 'l':
        ++p;
        if (*p == c.letter)
            ++p;
        break;
    case 'L':
    case 'z':
    case 'j':
    case 't':
    case 'q':
        ++p;
        break;
    default:
        break;
    }
    c.nmods = static_cast<size_t>(p - c.mods);
    c.final = *p;
    if (c.final == '\0')
        return false;
    c.end = p + 1;
    c.valpos = pos >= 0 ? pos : next;
    next = after(c.valpos);
    return true;
}

// Walks the conversions of format ("%%" excluded), handing each to
// each(conversion); stops at one cut off by the end of the format.
template <typename Each>
constexpr void walk(const char *format, Each &&each)
{
    int next = 1;
    for (const char *p = format; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        Conversion c;
        if (!parse_conversion(p + 1, next, c))
            break;
        each(c);
        p = c.end;
    }
}

}  // namespace i18n_syntax

namespace i18n_syntax {
// The highest argument position a present format uses.
constexpr int count_args(const char *format)
{
    int maxpos = 0;
    walk(format, [&](const Conversion &c) {
        if (c.width == Spec::STAR && c.width_val > maxpos)
            maxpos = c.width_val;
        if (c.prec == Spec::STAR && c.prec_val > maxpos)
            maxpos = c.prec_val;
        if (c.valpos > maxpos)
            maxpos = c.valpos;
    });
    return maxpos;
}
}  // namespace i18n_syntax

// get_formatted_args_num, also at compile time: the highest argument
// position the format uses (0 for none, and for an absent format).
constexpr int i18n_count_args(const char *format)
{
    return format ? i18n_syntax::count_args(format) : 0;
}

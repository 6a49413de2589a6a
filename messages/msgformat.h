// Positional formatting: printf-style formats whose conversions may name their
// arguments by position ("%2$s %1$s"), and whose text widths and precisions
// count terminal columns rather than bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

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

// Positional formatter. Every argument is fetched once, in position order,
// before any output; each conversion is then rebuilt as a native conversion
// without position or "*" and handed to the platform, except texts, which are
// padded and cut here by terminal columns.
#include "messages/msgformat.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjprint.h"
#include "messages/debug.h"

namespace {

using i18n_syntax::Conversion;
using i18n_syntax::is_alpha;
using i18n_syntax::parse_conversion;
using i18n_syntax::Spec;

// ---- default fetch table: a va_list -------------------------------------

va_list &ap_of(void *source)
{
    return *static_cast<va_list *>(source);
}

void fetch_other(i18n_value *v, void *src, void *)
{
    v->ul = 0;
    v->u = static_cast<uint32_t>(va_arg(ap_of(src), int));
}
void fetch_int(i18n_value *v, void *src, void *)
{
    v->ul = static_cast<uint32_t>(va_arg(ap_of(src), int));
}
void fetch_uint(i18n_value *v, void *src, void *)
{
    v->ul = va_arg(ap_of(src), unsigned int);
}
void fetch_long(i18n_value *v, void *src, void *)
{
    v->l = va_arg(ap_of(src), long);
}
void fetch_longlong(i18n_value *v, void *src, void *)
{
    v->l = va_arg(ap_of(src), long long);
}
void fetch_double(i18n_value *v, void *src, void *)
{
    v->d = va_arg(ap_of(src), double);
}
void fetch_longdouble(i18n_value *v, void *src, void *)
{
    v->ld = va_arg(ap_of(src), long double);
}
void fetch_string(i18n_value *v, void *src, void *)
{
    const char *s = va_arg(ap_of(src), const char *);
    v->s = s ? s : "null";
}
void fetch_pointer(i18n_value *v, void *src, void *)
{
    v->p = va_arg(ap_of(src), void *);
}
void fetch_ulong(i18n_value *v, void *src, void *)
{
    v->ul = va_arg(ap_of(src), unsigned long);
}

// Widths and precisions come from peers' forms and arguments. They are bounded
// by what a render buffer holds (one growth margin), so that a growing buffer
// stays small while a render buffer's output is what it was. A text's
// precision only cuts the text and is left as it is.
constexpr long FIELD_CAP = I18N_GROW_MARGIN;

// Kinds whose values share one representation: a value fetched as one may be
// printed as another (a number of either sign, of the same width).
int storage_of(uint8_t kind)
{
    switch (kind) {
    case I18N_ARG_OTHER:
    case I18N_ARG_INT:
    case I18N_ARG_UINT:
        return 1;
    case I18N_ARG_LONG:
    case I18N_ARG_LONGLONG:
    case I18N_ARG_ULONG:
        return 2;
    default:
        return kind + 2;
    }
}

void record(uint8_t *kinds, int pos, uint8_t kind, int &maxpos)
{
    if (pos > maxpos)
        maxpos = pos;
    if (pos >= 0 && pos <= I18N_MAX_POS)
        kinds[pos] = kind;
}

// A conversion that would make the platform write through, or read a text
// from, a value that is not one: "%n" in any form, wide or modified texts,
// and anything that does not end in a letter.
bool is_unsafe(const Conversion &c)
{
    if (!is_alpha(c.final) || c.final == 'n')
        return true;
    return (c.final == 's' || c.final == 'S') && c.kind != I18N_ARG_STRING;
}

// ---- output -------------------------------------------------------------------

enum class Mode : uint8_t { UNBOUNDED, BOUNDED, GROWING };

struct Out {
    char *buf;
    size_t size;
    size_t pos;
    char **result;
    Mode mode;

    // Growing mode only: enlarge to size + extra + margin.
    bool grow(size_t extra)
    {
        size_t nsize = size + extra + I18N_GROW_MARGIN;
        char *n = static_cast<char *>(realloc(buf, nsize));
        if (!n)
            return false;
        buf = n;
        size = nsize;
        *result = n;
        return true;
    }

    int truncated()
    {
        DPRINTF(6, "i18n_vsnprintf: Truncation detected\n");
        buf[size - 1] = '\0';
        return static_cast<int>(std::min<size_t>(pos, INT_MAX));
    }

    int finish()
    {
        if (mode != Mode::UNBOUNDED && pos >= size)
            return truncated();
        buf[pos] = '\0';
        return static_cast<int>(std::min<size_t>(pos, INT_MAX));
    }
};

// Converts a text's width and precision from terminal columns to bytes.
void columns_to_bytes(const char *s, size_t len, bool has_width, long &width, bool has_prec,
                      long &prec)
{
    if (!has_prec) {
        width += static_cast<long>(len) - utf8_ttystrlen(s);
        return;
    }
    long p = std::min<long>(prec, static_cast<long>(len));
    size_t i = 0;
    long cols = 0;
    while (i < len && p > 0) {
        size_t at = i;
        int w = utf8_ttywidth(s, &at);
        if (w > p)
            break;
        p -= w;
        cols += w;
        i = std::min(at + 1, len);
    }
    long walked = static_cast<long>(i);
    p += walked;
    if (i >= len && p > static_cast<long>(len))
        p = walked;
    if (has_width)
        width += walked - cols;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80)
        --p;
    prec = p;
}

// Writes a text conversion; returns its full length with the padding.
size_t write_string(Out &o, const char *s, size_t len, bool has_width, long width, bool has_prec,
                    long prec, bool left)
{
    if (!s)
        s = "<null>", len = 6;
    size_t n = has_prec && prec >= 0 && static_cast<size_t>(prec) < len ? static_cast<size_t>(prec)
                                                                        : len;
    size_t total = n;
    if (has_width && width > 0 && static_cast<size_t>(width) > n)
        total = static_cast<size_t>(width);
    size_t blanks = total - n;
    size_t wn = n;
    if (o.mode != Mode::UNBOUNDED) {
        size_t room = o.size - o.pos - 1;
        blanks = std::min(blanks, room);
        wn = std::min(wn, room - blanks);
    }
    char *d = o.buf + o.pos;
    if (!left) {
        memset(d, ' ', blanks);
        d += blanks;
    }
    memcpy(d, s, wn);
    d += wn;
    if (left) {
        memset(d, ' ', blanks);
        d += blanks;
    }
    *d = '\0';
    return total;
}

// Formats one non-text conversion with the platform printer.
int print_value(const Out &o, const char *spec, const Conversion &c, const i18n_value &v)
{
    char *d = o.buf + o.pos;
    size_t room = o.mode == Mode::UNBOUNDED ? 0 : o.size - o.pos;
    auto pr = [&](auto value) {
        return o.mode == Mode::UNBOUNDED ? vsprintf_unbounded(d, 0, spec, value)
                                         : qj_snprintf(d, room, spec, value);
    };
    switch (c.kind) {
    case I18N_ARG_INT:
    case I18N_ARG_UINT:
        return pr(v.i);
    case I18N_ARG_LONG:
    case I18N_ARG_ULONG:
        return pr(v.l);
    case I18N_ARG_LONGLONG:
        return pr(static_cast<long long>(v.l));
    case I18N_ARG_POINTER:
        return pr(v.p);
    case I18N_ARG_DOUBLE:
        return pr(v.d);
    case I18N_ARG_LONGDOUBLE:
        return pr(v.ld);
    default:
        return pr(v.i);
    }
}

// Appends "%d" of n to the native conversion; false when it does not fit.
bool append_num(char *spec, size_t &len, int n, const char *what)
{
    int r = qj_snprintf(spec + len, I18N_SPEC_SIZE - len, "%d", n);
    if (r < 0) {
        DPRINTF(6, "i18n_vsnprintf: Failed to format parameter %s\n", what);
        return false;
    }
    if (len + static_cast<size_t>(r) >= I18N_SPEC_SIZE) {
        DPRINTF(6, "i18n_vsnprintf: Truncation detected during parameter %s formatting\n", what);
        return false;
    }
    len += static_cast<size_t>(r);
    return true;
}

bool append_text(char *spec, size_t &len, const char *s, size_t n, const char *what)
{
    if (len + n >= I18N_SPEC_SIZE) {
        DPRINTF(6, "i18n_vsnprintf: Truncation detected during parameter %s formatting\n", what);
        return false;
    }
    memcpy(spec + len, s, n);
    len += n;
    return true;
}

int fail(Out &o, bool allocated)
{
    if (allocated) {
        free(o.buf);
        *o.result = nullptr;
    }
    return 0;
}

}  // namespace

const i18n_fetch_fn i18n_default_fetchers[I18N_NUM_KINDS] = {
    fetch_other,  fetch_int,        fetch_uint,   fetch_long,    fetch_longlong,
    fetch_double, fetch_longdouble, fetch_string, fetch_pointer, fetch_ulong,
};

int scan_formatted_args(const char *format, uint8_t *kinds)
{
    int maxpos = 0;
    if (!format)
        return 1;
    i18n_syntax::walk(format, [&](const Conversion &c) {
        if (c.width == Spec::STAR)
            record(kinds, c.width_val, I18N_ARG_INT, maxpos);
        if (c.prec == Spec::STAR)
            record(kinds, c.prec_val, I18N_ARG_INT, maxpos);
        record(kinds, c.valpos, c.kind, maxpos);
    });
    return maxpos + 1;  // positions stay below INT_MAX
}

int get_formatted_args_num(const char *format)
{
    return i18n_count_args(format);
}

int vsprintf_unbounded(char *buf, size_t, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = vsprintf(buf, format, ap);
    va_end(ap);
    return r;
}

int i18n_vsnprintf_map(char *buf, size_t size, char **result, const i18n_fetch_fn *fetchers,
                       void *context, const char *format, void *source)
{
    if (!buf && !result)
        return 0;
    if (!format)
        format = "";
    if (!fetchers)
        fetchers = i18n_default_fetchers;

    Out o{buf, size, 0, result,
          buf ? (size ? Mode::BOUNDED : Mode::UNBOUNDED) : (size ? Mode::BOUNDED : Mode::GROWING)};
    bool allocated = false;
    if (!buf) {
        // A growing buffer is always terminated where its text ends, so only
        // a caller-sized one needs clearing.
        if (!size)
            o.size = strlen(format) + I18N_GROW_MARGIN;
        o.buf = static_cast<char *>(size ? calloc(o.size, 1) : malloc(o.size));
        if (!o.buf)
            return 0;
        *result = o.buf;
        allocated = true;
    }

    uint8_t kinds[I18N_NUM_SLOTS] = {};
    int maxpos = scan_formatted_args(format, kinds);
    if (maxpos - 1 > I18N_MAX_POS) {
        DPRINTF(6, "Too many arguments. maxpos(%d) must be less than %lu.\n", maxpos,
                static_cast<unsigned long>(I18N_NUM_SLOTS));
        return fail(o, allocated);
    }

    i18n_value slots[I18N_NUM_SLOTS];
    memset(&slots[0], 0, sizeof slots[0]);
    for (int i = 1; i < maxpos; ++i) {
        memset(&slots[i], 0, sizeof slots[i]);
        fetchers[kinds[i]](&slots[i], source, context);
    }

    // A position holds the value of one kind. A conversion of another kind
    // (a peer's "%s%1$d") gets what a missing argument gives, so that no
    // number is read as a text nor a text's address printed as a number.
    auto fetched_as = [&](int pos, uint8_t kind) {
        return pos >= 0 && pos < maxpos && storage_of(kinds[pos]) == storage_of(kind);
    };
    auto slot = [&](int pos, uint8_t kind) -> const i18n_value & {
        static const i18n_value zero{};
        return fetched_as(pos, kind) ? slots[pos] : zero;
    };

    int next = 1;
    const char *p = format;
    for (;;) {
        // Literal text up to the next conversion.
        const char *lit_end = strchrnul(p, '%');
        size_t n = static_cast<size_t>(lit_end - p);
        if (n) {
            if (o.mode == Mode::GROWING && o.pos + n >= o.size && !o.grow(n)) {
                DPRINTF(6, "i18n_vsnprintf: Truncation detected - new buffer allocation failure\n");
                o.buf[o.pos] = '\0';
                return static_cast<int>(o.pos);
            }
            if (o.mode != Mode::UNBOUNDED && o.pos + n >= o.size) {
                memcpy(o.buf + o.pos, p, o.size - o.pos);
                o.pos = o.size;
                return o.truncated();
            }
            memcpy(o.buf + o.pos, p, n);
            o.pos += n;
        }
        p = lit_end;
        if (!*p)
            break;
        if (p[1] == '%') {
            if (o.mode == Mode::GROWING && o.pos + 1 >= o.size && !o.grow(1)) {
                DPRINTF(6, "i18n_vsnprintf: Truncation detected - new buffer allocation failure\n");
                o.buf[o.pos] = '\0';
                return static_cast<int>(o.pos);
            }
            o.buf[o.pos++] = '%';
            p += 2;
            if (o.mode != Mode::UNBOUNDED && o.pos >= o.size)
                return o.truncated();
            continue;
        }

        Conversion c;
        if (!parse_conversion(p + 1, next, c))
            break;  // a conversion cut off by the end of the format writes nothing
        p = c.end;

        if (c.kind == I18N_ARG_OTHER)
            DPRINTF(2, "Failed to identify '%%%c' string formatting symbol\n", c.letter);
        if (is_unsafe(c)) {
            if (c.kind != I18N_ARG_OTHER)
                DPRINTF(2, "Failed to identify '%%%c' string formatting symbol\n", c.final);
            continue;
        }

        bool has_width = c.width != Spec::NONE;
        long spec_width = 0;  // as given; the platform reads a negative one as "-"
        if (c.width == Spec::DIGITS)
            spec_width = c.width_val;
        else if (c.width == Spec::STAR)
            spec_width = slot(c.width_val, I18N_ARG_INT).i;
        spec_width = std::clamp(spec_width, -FIELD_CAP, FIELD_CAP);
        long width = spec_width < 0 ? -spec_width : spec_width;
        bool left = spec_width < 0;
        bool has_prec = c.prec != Spec::NONE;
        long prec = 0;
        if (c.prec == Spec::DIGITS) {
            prec = c.prec_val;
        } else if (c.prec == Spec::STAR) {
            prec = slot(c.prec_val, I18N_ARG_INT).i;
            if (prec < 0)
                has_prec = false;  // a negative precision counts as none
        }

        const bool is_string = c.kind == I18N_ARG_STRING;
        const char *text = nullptr;
        size_t text_len = 0;
        if (is_string) {
            text = fetched_as(c.valpos, c.kind) ? slots[c.valpos].s : "null";
            text_len = text ? strlen(text) : 6;
            if (text && (has_width || has_prec))
                columns_to_bytes(text, text_len, has_width, width, has_prec, prec);
        }
        if (!is_string || !text)
            prec = std::min(prec, FIELD_CAP);  // a text's is at most its length by now
        if (std::memchr(c.flags, '-', c.nflags))
            left = true;

        // Native conversion: flags, width, precision, modifiers, letter.
        char spec[I18N_SPEC_SIZE];
        size_t sl = 0;
        spec[sl++] = '%';
        if (!append_text(spec, sl, c.flags, c.nflags, "width") ||
            (has_width &&
             !append_num(spec, sl, static_cast<int>(is_string ? width : spec_width), "width")) ||
            (has_prec && (!append_text(spec, sl, ".", 1, "precision") ||
                          !append_num(spec, sl, static_cast<int>(prec), "precision"))) ||
            !append_text(spec, sl, c.mods, c.nmods, "precision") ||
            !append_text(spec, sl, &c.final, 1, "precision"))
            return fail(o, allocated);
        spec[sl] = '\0';

        // Room for the conversion.
        if (o.mode != Mode::UNBOUNDED) {
            long widest = std::max(has_width ? width : -1L, has_prec ? prec : -1L);
            size_t est = widest >= 0 ? static_cast<size_t>(widest) : I18N_DEFAULT_ESTIMATE;
            // A text needs room for the bytes it will write, not for all of
            // a text that its precision cuts.
            if (is_string)
                est = std::max(est, has_prec && prec >= 0 && static_cast<size_t>(prec) < text_len
                                        ? static_cast<size_t>(prec)
                                        : text_len);
            if (o.pos + est >= o.size) {
                if (o.mode == Mode::GROWING) {
                    if (!o.grow(est)) {
                        DPRINTF(
                            6,
                            "i18n_vsnprintf: Truncation detected - new buffer allocation failure\n");
                        o.buf[o.pos] = '\0';
                        return static_cast<int>(o.pos);
                    }
                } else {
                    DPRINTF(6, "i18n_vsnprintf: Truncation detected\n");
                    o.buf[o.pos] = '\0';
                    return static_cast<int>(o.pos);
                }
            }
        }

        long len;
        if (is_string) {
            len = static_cast<long>(
                write_string(o, text, text_len, has_width, width, has_prec, prec, left));
        } else {
            const i18n_value &v = slot(c.valpos, c.kind);
            len = print_value(o, spec, c, v);
            // A growing buffer grows again for a value longer than its estimate.
            if (o.mode == Mode::GROWING && len >= 0 && o.pos + static_cast<size_t>(len) >= o.size) {
                if (o.grow(static_cast<size_t>(len)))
                    len = print_value(o, spec, c, v);
            }
        }
        if (len < 0)
            continue;
        o.pos += static_cast<size_t>(len);
        if (o.mode != Mode::UNBOUNDED && o.pos >= o.size)
            return o.truncated();
    }
    return o.finish();
}

int i18n_vsnprintf(char *buf, size_t size, char **result, const char *format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int r = i18n_vsnprintf_map(buf, size, result, i18n_default_fetchers, nullptr, format, &copy);
    va_end(copy);
    return r;
}

int i18n_vsprintf(char *buf, char **result, const char *format, va_list ap)
{
    return i18n_vsnprintf(buf, 0, result, format, ap);
}

int i18n_sprintf(char *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = i18n_vsprintf(buf, nullptr, format, ap);
    va_end(ap);
    return r;
}

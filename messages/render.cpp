// Message rendering: choosing the form for the locale and filling it through
// the positional formatter from stored or directly given arguments.
#include "messages/render.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/locale.h"
#include "messages/structext.h"

namespace {

// The render_literal functions are not told the size of a buffer passed to them, so a buffer given
// there must hold this many bytes (3072), the size of a short buffer.
constexpr int LITERAL_SIZE = MSGTEXT_BUF_SIZE;

// Nested messages render inside one another, each in a render buffer of its
// own and a few stack frames. Beyond this depth (which no message of ours
// reaches, but a crafted raw line could) they show as the empty text, so the
// ring never hands out a buffer still being filled and the stack stays small.
constexpr int MAX_NESTING = 32;
// Raised only around the render call in render_nested_stbuf. The recursion runs from there through
// structext_converter, convert_text and msg_arg_text back into render_nested_stbuf.
thread_local int nesting_depth = 0;

// The process's message locale; absent before the locales are set up.
const char *process_locale()
{
    return qj_get_my_locale();
}

// Catalogue text of a message in a locale, or the English text when there is
// none.
const char *catalogue_text(const char *locale, int msgnum, const char *english)
{
    return qj_catgets(locale, msgnum, english);
}

// The four names match whole and without regard to case, "English" anywhere and case-sensitively.
// Other English names such as en_GB do not match and go to the catalogue.
bool is_english_locale(const char *locale)
{
    static constexpr const char *names[] = {"C", "en_US", "en_US.UTF-8", "en_US.utf8"};
    for (const char *n : names)
        if (strcasecmp(locale, n) == 0)
            return true;
    return std::strstr(locale, "English") != nullptr;
}

const char *ctx_locale(void *context)
{
    return static_cast<const char *>(context);
}

// Zeroing the whole slot means a kind that stores nothing reads as 0 or a null pointer.
void clear(i18n_value *slot)
{
    std::memset(slot, 0, sizeof *slot);
}

// The value of one argument text for a conversion class. `tag` says how the
// text is to be read; `pairs` selects the debug wording of class 0.
void convert_text(i18n_value *slot, int kind, int tag, const char *text, const char *locale,
                  bool pairs)
{
    clear(slot);
    // An absent text converts to 0 in the number cases. The string and pointer cases use `text`
    // itself, so they can still tell absent from empty.
    const char *num = text ? text : "";
    switch (kind) {
    case I18N_ARG_OTHER:
        DPRINTF(2, "%s",
                pairs ? "Failed to identify message argument format"
                      : "Failed to identify strtxt argument format");
        [[fallthrough]];
    case I18N_ARG_INT:
        // A char argument gives the code of its first byte: "A" becomes 65, and bytes above 127
        // stay positive. With other tags the text is read as a decimal number.
        slot->i = (tag == ARGDESC_CHAR) ? static_cast<unsigned char>(num[0]) : std::atoi(num);
        break;
    case I18N_ARG_UINT:
        // Base 0 honours prefixes, so "0x1F" gives 31 and "010" gives 8. The signed cases read
        // decimal only, where "010" gives 10.
        slot->u = static_cast<uint32_t>(std::strtoul(num, nullptr, 0));
        break;
    case I18N_ARG_LONG:
    case I18N_ARG_LONGLONG:
        slot->l = std::atol(num);
        break;
    case I18N_ARG_DOUBLE:
        slot->d = std::atof(num);
        break;
    case I18N_ARG_LONGDOUBLE:
        slot->ld = static_cast<long double>(std::atof(num));
        break;
    case I18N_ARG_STRING:
        slot->s = msg_arg_text(locale, tag, text);
        break;
    case I18N_ARG_POINTER: {
        void *p = nullptr;
        // A failed match need not set errno, so it is cleared first; otherwise the debug line
        // could report an older error.
        errno = 0;
        if (!text || std::sscanf(text, "%p", &p) != 1) {
            int e = errno;
            DPRINTF(2, "Unable to parse the voidptr parameter in '%s': '%s'.\n",
                    text ? text : "<null>", qj_strerror(e));
            p = nullptr;
        }
        slot->p = p;
        break;
    }
    case I18N_ARG_ULONG:
        slot->ul = std::strtoul(num, nullptr, 0);
        break;
    default:
        break;
    }
}

// Past the last argument: a text shows "null", a number 0.
void exhausted(i18n_value *slot, int kind)
{
    clear(slot);
    if (kind == I18N_ARG_STRING)
        slot->s = "null";
}

// The kind is a template argument because the fetch function receives none. Each call takes one
// pair, an int and then a const void *, exactly as msg_arg_pass hands them over; other types here
// would make va_arg undefined.
template <int Kind>
void pair_converter(i18n_value *slot, void *source, void *context)
{
    auto *cur = static_cast<msg_pair_cursor *>(source);
    // Tested before va_arg, since reading beyond the list is undefined.
    if (cur->remaining <= 0) {
        exhausted(slot, Kind);
        return;
    }
    cur->remaining--;
    int tag = va_arg(cur->ap, int);
    const void *value = va_arg(cur->ap, const void *);
    if (tag == ARGDESC_ERRINFO) {
        // Given directly, the value is a record: its message shows.
        clear(slot);
        // For a number conversion the slot stays 0, yet the pair has been consumed, so the
        // following arguments keep their places.
        if (Kind == I18N_ARG_STRING) {
            const errinfo *e = static_cast<const errinfo *>(value);
            const char *r = e ? render_structext(ctx_locale(context), &e->structext) : nullptr;
            slot->s = r ? r : "null";
        }
        return;
    }
    convert_text(slot, Kind, tag, static_cast<const char *>(value), ctx_locale(context), true);
}

// Stored arguments are all texts, so no tag needs the record treatment that pair_converter gives
// ARGDESC_ERRINFO.
template <int Kind>
void structext_converter(i18n_value *slot, void *source, void *context)
{
    auto *cur = static_cast<msg_structext_cursor *>(source);
    if (cur->remaining <= 0 || !cur->args) {
        exhausted(slot, Kind);
        return;
    }
    cur->remaining--;
    // An empty entry in the array counts as an absent string and shows "null".
    const msgarg *a = *cur->args++;
    convert_text(slot, Kind, a ? a->argdesc : ARGDESC_STRING, a ? a->arg : nullptr,
                 ctx_locale(context), false);
}

// The const is dropped only to fit the formatter's void * context; ctx_locale puts it back and
// nothing writes through it.
void *as_context(const char *locale)
{
    return const_cast<char *>(locale);
}

}  // namespace

// Entry i must be the converter instantiated for kind i. A different order would fill the wrong
// member of the slot.
const i18n_fetch_fn msg_va_arg_converters[I18N_NUM_KINDS] = {
    pair_converter<0>, pair_converter<1>, pair_converter<2>, pair_converter<3>, pair_converter<4>,
    pair_converter<5>, pair_converter<6>, pair_converter<7>, pair_converter<8>, pair_converter<9>,
};

const i18n_fetch_fn msg_structext_arg_converters[I18N_NUM_KINDS] = {
    structext_converter<0>, structext_converter<1>, structext_converter<2>, structext_converter<3>,
    structext_converter<4>, structext_converter<5>, structext_converter<6>, structext_converter<7>,
    structext_converter<8>, structext_converter<9>,
};

// Moves to the next buffer before handing it out and wraps at the end: from index RENDER_RING - 1
// the next is 0. The buffer still holds old text, so callers terminate it themselves, and it is
// overwritten once the ring comes round.
char *msg_next_render_buf(int *size)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    int32_t i = t->render_index + 1;
    if (i >= RENDER_RING || i < 0)
        i = 0;
    t->render_index = i;
    if (size)
        *size = RENDER_BUF_SIZE;
    return t->render_buffers[i];
}

// Numbers of 0 or less have no catalogue entry; plain strings are serialised with number 0 and so
// keep their own text. The result is borrowed, and is null if `english` is null and no catalogue
// text replaces it.
const char *get_localized_form(int msgnum, const char *locale, const char *english)
{
    if (msgnum <= 0)
        return english;
    if (!locale)
        locale = process_locale();
    if (!locale || is_english_locale(locale))
        return english;
    return catalogue_text(locale, msgnum, english);
}

// The result may be `text` itself or lie in a ring buffer, so the caller must neither free nor
// change it. A literal such as "123:disk" is looked up as message 123 with "disk" as its English
// text; one without a colon shows as it is.
const char *msg_arg_text(const char *locale, int tag, const char *text)
{
    if (!text)
        return "null";
    if (tag == ARGDESC_LITERAL && std::strchr(text, ':'))
        return render_literal_id(locale, text, nullptr);
    if (tag == ARGDESC_STBUF)
        return render_nested_stbuf(locale, text);
    return text;
}

char *render_nested_stbuf(const char *locale, const char *stbuf)
{
    structext *st = nullptr;
    // Text that does not parse and text nested too deeply both end as an empty buffer, so the
    // result is never null.
    if (stbuf && nesting_depth < MAX_NESTING)
        st = msg_stbuf_to_structext(stbuf);
    if (!st) {
        char *empty = msg_next_render_buf(nullptr);
        empty[0] = '\0';
        return empty;
    }
    qj_msg_once();
    nesting_depth++;
    char *r = render_structext(locale, st);
    nesting_depth--;
    if (!r) {
        r = msg_next_render_buf(nullptr);
        r[0] = '\0';
    } else if (MsgForceId == 1) {
        // With forced ids, a nested message 1234 gets ":1234:" appended. The longest id needs 14
        // of the 24 bytes.
        char id[24];
        std::snprintf(id, sizeof id, ":%d:", st->id);
        qj_strlcat(r, id, RENDER_BUF_SIZE);
    }
    // The parser allocated this record on the heap, outside the pool, so its contents and the
    // record itself are both released. The rendered text is a copy in a ring buffer and does not
    // depend on it.
    msg_structext_free(st);
    std::free(st);
    return r;
}

// Writes into `dst` if given; otherwise allocates a buffer, stores it in `*place` and leaves it to
// the caller to free. With nothing to render it returns 0 and touches neither.
int render_structext_into(char *dst, size_t size, char **place, const char *locale,
                          const structext *st)
{
    if (!st || !st->form)
        return 0;
    const char *form = get_localized_form(st->id, locale, st->form);
    if (!form)
        return 0;
    if (st->argcount != 0) {
        msg_structext_cursor cur{st->args, st->argcount};
        return i18n_vsnprintf_map(dst, size, place, msg_structext_arg_converters,
                                  as_context(locale), form, &cur);
    }
    // Without arguments the form is the text: no formatting, "%%" stays.
    if (!dst) {
        if (!place)
            return 0;
        if (size == 0)
            size = std::strlen(form) + RENDER_BUF_SIZE;
        dst = static_cast<char *>(xcalloc(size, 1));
        *place = dst;
    }
    if (size == 0)
        return 0;
    size_t n = qj_strlcpy(dst, form, size);
    // qj_strlcpy returns the full length of the form. When it was cut, the length actually stored
    // is returned: a 25-byte form in a buffer of 10 gives 9.
    return static_cast<int>(n < size ? n : size - 1);
}

char *render_structext(const char *locale, const structext *st)
{
    if (!st || !st->form)
        return nullptr;
    char *buf = msg_next_render_buf(nullptr);
    buf[0] = '\0';
    // The last byte is kept back and set to NUL below, so the text ends within the buffer however
    // the formatter stops.
    render_structext_into(buf, RENDER_BUF_SIZE - 1, nullptr, locale, st);
    buf[RENDER_BUF_SIZE - 1] = '\0';
    return buf;
}

// `*place` keeps its old value when there is nothing to render, so callers set it to null first.
void render_structext_dynamic(char **place, const char *locale, const structext *st)
{
    if (!place || !st || !st->form)
        return;
    render_structext_into(nullptr, 0, place, locale, st);
}

int i18n_vsnprintf_pairs(char *dst, size_t size, char **place, const char *locale,
                         const char *format, int pairs, va_list ap)
{
    msg_pair_cursor cur;
    // Working on a copy leaves the caller's list where it was. The copy must be ended in this same
    // function, after the formatter is done with the cursor.
    va_copy(cur.ap, ap);
    cur.remaining = pairs;
    int n = i18n_vsnprintf_map(dst, size, place, msg_va_arg_converters, as_context(locale), format,
                               &cur);
    va_end(cur.ap);
    return n;
}

// The pairs are counted from the English `format`, which is what the caller's arguments were
// matched to, and not from the translation. If a translation asks for two texts where the English
// has one, the second shows "null".
char *render_pairs(int msgnum, const char *locale, const char *format, va_list ap)
{
    char *buf = msg_next_render_buf(nullptr);
    buf[0] = '\0';
    const char *form = get_localized_form(msgnum, locale, format);
    if (form)
        i18n_vsnprintf_pairs(buf, RENDER_BUF_SIZE - 1, nullptr, locale, form,
                             get_formatted_args_num(format), ap);
    buf[RENDER_BUF_SIZE - 1] = '\0';
    return buf;
}

char *msg_engine::render_string(int msgnum, const char *locale, const char *format, ...)
{
    if (!format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *r = render_pairs(msgnum, locale, format, ap);
    va_end(ap);
    return r;
}

// The text is copied, not formatted, so percent signs stay as written.
char *render_literal_var(int msgnum, const char *locale, const char *text, char *buf)
{
    if (!buf)
        buf = msg_next_short_buf(nullptr);
    const char *form = get_localized_form(msgnum, locale, text);
    qj_strlcpy(buf, form ? form : "", LITERAL_SIZE);
    return buf;
}

char *render_literal(int msgnum, const char *locale, const char *text, char *buf)
{
    return render_literal_var(msgnum, locale, text, buf);
}

// Without a colon and without a buffer the result is `lit` itself, which must not be written to
// and lives only as long as the argument.
char *render_literal_id(const char *locale, const char *lit, char *buf)
{
    if (!lit) {
        if (buf)
            buf[0] = '\0';
        return buf;
    }
    // atoi stops at the colon. A prefix that is not a number gives 0, which selects the English
    // text after the colon.
    if (const char *colon = std::strchr(lit, ':'))
        return render_literal_var(std::atoi(lit), locale, colon + 1, buf);
    if (!buf)
        return const_cast<char *>(lit);
    qj_strlcpy(buf, lit, LITERAL_SIZE);
    return buf;
}

rendered_msgs *msg_render(const errinfo *err, const char *locale)
{
    if (!err)
        return nullptr;
    auto *r = static_cast<rendered_msgs *>(xcalloc(1, sizeof(rendered_msgs)));
    // Enough for any 32-bit number: "-2147483648" takes 12 bytes with its NUL. The unsigned ids
    // are printed as int, so 4294967295 shows as -1.
    constexpr size_t N = 16;
    r->code = static_cast<char *>(xmalloc(N));
    r->thread = static_cast<char *>(xmalloc(N));
    r->pid = static_cast<char *>(xmalloc(N));
    r->act_id = static_cast<char *>(xmalloc(N));
    r->msgnum = static_cast<char *>(xmalloc(N));
    std::snprintf(r->code, N, "%d", err->code);
    std::snprintf(r->thread, N, "%d", static_cast<int>(err->thread_id));
    std::snprintf(r->pid, N, "%d", err->pid);
    std::snprintf(r->act_id, N, "%d", static_cast<int>(err->act_id));
    r->host = xstrdup(err->host);
    r->program = xstrdup(err->program ? err->program : "");
    std::snprintf(r->msgnum, N, "%d", err->structext.id);
    // This is null when the record has no form. It must be used or copied before the render ring
    // comes round, and free_rendered_msgs leaves it alone.
    r->text = render_structext(locale, &err->structext);
    return r;
}

// Clearing the caller's pointer at the end makes a second call do nothing.
void free_rendered_msgs(rendered_msgs **place)
{
    if (!place || !*place)
        return;
    rendered_msgs *r = *place;
    std::free(r->code);
    std::free(r->thread);
    std::free(r->pid);
    std::free(r->act_id);
    std::free(r->host);
    std::free(r->program);
    std::free(r->msgnum);
    std::free(r);
    *place = nullptr;
}

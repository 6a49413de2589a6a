// Attribute text output in resource form and the "name=value,name=value" reader.
#include "messages/attrtext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"

namespace {

// One switch for the whole process, on by default: it masks the values of attributes whose name
// contains "password". ATTR_HIDE_VALUES masks regardless of it.
int32_t Hide_passwords = 1;

constexpr size_t kNameMax = 8188;
constexpr size_t kLocalArea = 160;
constexpr int64_t kPrintLimit = 80;
constexpr int kConsoleMax = 16383;
constexpr char kEncryptionPhrases[] = "QVR_ENCRYPTION_PHRASES";

// Appends to a bounded buffer while counting every byte, written or not.
struct Out {
    // The next byte to write. It moves forward with the output, so the start of the text can't be
    // found from here afterwards.
    char *buf;
    size_t room;  // bytes that may still be written, the terminator excluded
    size_t total = 0;

    // A null buffer or size 0 gives no room at all, which turns the same code into a pure counting
    // pass.
    Out(char *b, size_t size) : buf(b), room(b && size > 0 ? size - 1 : 0) {}
    void put(const char *s, size_t n)
    {
        // Counted before the room is checked, so the total is the full length of the text even
        // when the buffer cuts it off.
        total += n;
        if (room == 0)
            return;
        const size_t k = std::min(n, room);
        memcpy(buf, s, k);
        buf += k;
        room -= k;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void blanks(size_t n)
    {
        static constexpr char kBlanks[] = "                                ";
        while (n > 0) {
            const size_t k = std::min(n, sizeof kBlanks - 1);
            put(kBlanks, k);
            n -= k;
        }
    }
};

// When the text can't be counted in characters, its byte length is passed instead, so a width
// comes out for malformed UTF-8 too.
int utf8_width(const char *text)
{
    const ssize_t chars = qj_utf8s_len(text);
    return qj_utf8swidth(text,
                         chars < 0 ? static_cast<int>(strlen(text)) : static_cast<int>(chars));
}

bool is_hidden_name(const char *name)
{
    return Hide_passwords && qj_stristr(name, "password") != nullptr;
}

// Decides whether values go through render_stbuf before printing. ATTR_NO_I18N wins when both
// flags are set; with neither, the attribute's name decides.
bool is_localisable(const char *name, int flags)
{
    if (flags & ATTR_NO_I18N)
        return false;
    if (flags & ATTR_FORCE_I18N)
        return true;
    char *base = get_nonI18N_attr(name);
    free(base);
    return base != nullptr;
}

// Owns the heap areas of one value's conversion.
struct ValueText {
    char *converted = nullptr;  // locale encoding of a marked text
    char *wrapped = nullptr;
    char *back = nullptr;
    ~ValueText()
    {
        free(converted);
        free(wrapped);
        free(back);
    }
};

// Writes one quoted value and keeps `column` up to date for the next. A value that is too wide for
// a line is wrapped over several; others go on the current line if they fit, or else on a new one.
void write_value(Out &out, const char *quoted, int64_t limit, int64_t &column, bool first)
{
    ValueText vt;
    int width = -1;
    if (qj_ismbts(quoted)) {
        const ssize_t chars = qj_utf8s_len(quoted);
        // Sized for up to 16 bytes of locale encoding for each character, plus the terminator.
        const size_t area = 16 * static_cast<size_t>(chars < 0 ? strlen(quoted) : chars) + 1;
        vt.converted = static_cast<char *>(xmalloc(area));
        size_t len = 0;
        if (qj_utf8s_to_mbs(vt.converted, quoted, area, &len) == 0) {
            const ssize_t mchars = qj_mbs_len(vt.converted);
            width = mchars < 0 ? -1 : qj_mbswidth(vt.converted, static_cast<int>(mchars));
        }
        // If the conversion failed or its width is unknown, the value is treated as plain UTF-8
        // from here on.
        if (width < 0) {
            free(vt.converted);
            vt.converted = nullptr;
        }
    }
    if (width < 0)
        width = utf8_width(quoted);

    // With a limit of 80, values of 48 columns and more are wrapped; narrower ones are never
    // split.
    if (width + 32 >= limit) {
        const char *text;
        if (vt.converted) {
            // Wrapping works on the locale form, where the widths were measured. The result must
            // go back to UTF-8, because everything else in the output is UTF-8.
            vt.wrapped = attr_wrap_value(vt.converted, limit, 1);
            // Allows six bytes of UTF-8 for each byte of locale text.
            const size_t area = 6 * strlen(vt.wrapped) + 1;
            vt.back = static_cast<char *>(xmalloc(area));
            size_t len = 0;
            if (qj_mbs_to_utf8s(vt.back, vt.wrapped, area, &len) != 0)
                qj_strlcpy(vt.back, vt.wrapped, area);
            text = vt.back;
        } else {
            vt.wrapped = attr_wrap_value(quoted, limit, 0);
            text = vt.wrapped;
        }
        // A wrapped value begins on a line of its own. For the first value the break after the
        // name is a backslash and newline, unless the text already opens with a quote followed by
        // a newline.
        if (!first)
            out.put("\n");
        else if (!(text[0] == '"' && text[1] == '\n'))
            out.put("\\\n");
        out.put(text);
        // Marks the line as full, so the next value fails the test for room and starts a new line.
        column = limit;
        return;
    }
    // The 2 leaves room for the separator. At a limit of 80 and column 40, a value of 37 columns
    // still fits and one of 38 goes to the next line.
    if (column + width + 2 < limit) {
        out.put(quoted);
        column += width;
    } else {
        out.put("\n");
        out.blanks(ATTR_VALUE_COLUMN);
        out.put(quoted);
        column = width + ATTR_VALUE_COLUMN;
    }
}

// Counts, then writes the text into a 160-byte local area or a heap one.
struct AttrText {
    char local[kLocalArea];
    char *heap = nullptr;
    // Points into the object itself for short texts, which is why copying is forbidden below: a
    // copy would point into the other object's area.
    char *text = local;
    int64_t len = 0;

    AttrText(const attr *a, int flags)
    {
        // Set before the counting pass, so that both passes see the same text and the length fits.
        if (a && strcmp(a->name, kEncryptionPhrases) == 0)
            flags |= ATTR_HIDE_VALUES;
        len = attr_sprintf(nullptr, 0, kPrintLimit, a, 0, 1, flags);
        // The length excludes the terminator, so 159 bytes is the longest text that fits the local
        // area.
        if (len >= static_cast<int64_t>(kLocalArea))
            text = heap = static_cast<char *>(xmalloc(static_cast<size_t>(len) + 1));
        len = attr_sprintf(text, len + 1, kPrintLimit, a, 0, 0, flags);
    }
    ~AttrText() { free(heap); }
    AttrText(const AttrText &) = delete;
    AttrText &operator=(const AttrText &) = delete;
};

// A leading "nopadding" attribute is an instruction, not data: the caller's list pointer is moved
// past it, so it isn't printed. Anywhere but at the head it is an ordinary attribute.
int list_flags(const attr *&list)
{
    if (list && strcmp(list->name, "nopadding") == 0) {
        list = list->next;
        return ATTR_NOPADDING;
    }
    return 0;
}

}  // namespace

void attr_passwords(int32_t on)
{
    Hide_passwords = on;
}

int64_t attr_sprintf(char *buf, int64_t size, int64_t limit, const attr *a, int force_quote,
                     int count_only, int flags)
{
    // Returns the full length without the terminator whether or not it writes, as snprintf does; a
    // result of `size` or more means that the text was cut. A missing attribute, an empty name or
    // one over 8188 bytes gives 0 and an empty text.
    const bool write = !count_only && buf && size > 0;
    if (write)
        buf[0] = '\0';
    if (!a || a->name[0] == '\0')
        return 0;
    const size_t name_len = strlen(a->name);
    if (name_len > kNameMax)
        return 0;

    Out out(write ? buf : nullptr, write ? static_cast<size_t>(size) : 0);
    // Names are right-aligned by display width, not by bytes, so that the colons line up for names
    // with wide characters as well. A longer name is printed in full.
    if (!(flags & ATTR_NOPADDING)) {
        const int w = utf8_width(a->name);
        if (w < ATTR_NAME_COLUMN)
            out.blanks(static_cast<size_t>(ATTR_NAME_COLUMN - w));
    }
    out.put(a->name, name_len);
    out.put(": ");

    const bool localisable = is_localisable(a->name, flags);
    const bool hidden = (flags & ATTR_HIDE_VALUES) || is_hidden_name(a->name);
    int64_t column = ATTR_VALUE_COLUMN;
    bool first = true;
    for (const val *v = a->values; v; v = v->next) {
        const char *text = v->text;
        if (hidden)
            text = ATTR_PASSWORD_MASK;  // a mask is never rendered: it is no stored form
        else if (localisable)
            text = render_stbuf(nullptr, text);
        write_value(out, val_str_nowrap(text, force_quote), limit, column, first);
        if (v->next) {
            out.put(", ");
            column += 2;
        }
        first = false;
    }
    out.put(";\n");
    // The constructor of Out kept one byte back, so there is room for the terminator even after a
    // cut.
    if (write)
        *out.buf = '\0';
    return static_cast<int64_t>(out.total);
}

// Breaks a text with backslash and newline so that lines stay near limit - 2 columns. `converted`
// tells locale encoding from UTF-8. The result is a new block that the caller frees.
char *attr_wrap_value(const char *text, int64_t limit, int converted)
{
    if (!text)
        text = "";
    const size_t len = strlen(text);
    const size_t tabs = static_cast<size_t>(std::count(text, text + len, '\t'));
    const int64_t line = limit - 2;
    const size_t per_line = line > 0 ? static_cast<size_t>(line) : 1;
    // Two extra bytes for each possible break, where a tab may take 7 columns more than its one
    // byte. 100 bytes without tabs at limit 80 give 100 / 78 + 1 = 2 breaks, so 100 + 4 + 1 = 105
    // bytes.
    size_t size = len + 2 * ((len + 7 * tabs) / per_line + 1) + 1;
    char *out = static_cast<char *>(xmalloc(size));
    size_t used = 0;
    auto reserve = [&](size_t n) {
        // The estimate above holds; this only keeps a wrong one from overflowing.
        if (used + n + 1 > size) {
            size = 2 * size + n;
            char *grown = static_cast<char *>(xmalloc(size));
            memcpy(grown, out, used);
            free(out);
            out = grown;
        }
    };

    mbstate_t state{};
    int64_t column = 0;
    bool escaping = false;  // the previous character was an escaping backslash
    for (size_t pos = 0; pos < len;) {
        // No break may come between an escaping backslash and its character, or the break's own
        // backslash would be taken for the escaped one. Such a line runs slightly over.
        if (!escaping && column >= line) {
            reserve(2);
            out[used++] = '\\';
            out[used++] = '\n';
            column = 0;
        }
        const char *p = text + pos;
        int clen, cwidth;
        if (converted) {
            wchar_t wc = 0;
            const size_t r = mbrtowc(&wc, p, len - pos, &state);
            if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) {
                // After a failed conversion the state is undefined, so it starts afresh and the
                // single byte is copied as it is.
                state = mbstate_t{};
                clen = 1;
                cwidth = -1;
            } else {
                clen = static_cast<int>(r);
                cwidth = wcwidth(wc);
            }
        } else {
            clen = qj_utf8_len(p, std::min<size_t>(6, len - pos));
            if (clen <= 0)
                clen = 1;
            size_t at = 0;  // one character's width, as qj_utf8swidth(p, 1)
            cwidth = utf8_ttywidth(p, &at);
        }
        // Characters without a known width count as many columns as they have bytes.
        if (cwidth < 0)
            cwidth = clen;
        // A tab runs to the next multiple of 8: at column 10 it takes 6 columns.
        if (*p == '\t')
            cwidth = static_cast<int>(8 - column % 8);

        reserve(static_cast<size_t>(clen));
        memcpy(out + used, p, static_cast<size_t>(clen));
        used += static_cast<size_t>(clen);
        pos += static_cast<size_t>(clen);
        if (*p == '\n')
            column = 0;
        else
            column += cwidth;
        // In a pair of backslashes the second is itself escaped and so doesn't escape what follows
        // it.
        escaping = *p == '\\' && !escaping;
    }
    out[used] = '\0';
    return out;
}

void attr_print_common(FILE *stream, const attr *a, int flags, int to_debug)
{
    AttrText t(a, flags);
    const int len = static_cast<int>(t.len);
    // Debug output takes precedence, and `stream` is ignored then; attr_dprint relies on this when
    // it passes null.
    if (to_debug) {
        debugprintf("%.*s", len, t.text);
        return;
    }
    if (!stream)
        return;
    // Console output goes through the message layer up to 16383 bytes; longer texts and other
    // streams are written directly.
    if ((stream == stderr || stream == stdout) && len <= kConsoleMax) {
        msg_print(0, 50000, stream == stderr ? MSG_STDERR : MSG_STDOUT, "%.*s", ARGDESC_INT,
                  inttostr(len), ARGDESC_STRING, t.text);
        return;
    }
    qj_fprintf(stream, "%.*s", len, t.text);
}

void attr_print(FILE *stream, const attr *a, int flags)
{
    attr_print_common(stream, a, flags, 0);
}

void attr_dprint(const char *prefix, const attr *a, int flags)
{
    debugprintf("%s", prefix ? prefix : "");
    attr_print_common(nullptr, a, flags, 1);
}

void attrlist_print(FILE *stream, const attr *list)
{
    const int flags = list_flags(list);
    for (; list; list = list->next)
        attr_print_common(stream, list, flags, 0);
}

void attrlist_dprint(const char *prefix, const attr *list)
{
    debugprintf("%s\n", prefix ? prefix : "");
    const int flags = list_flags(list);
    for (; list; list = list->next)
        attr_print_common(nullptr, list, flags, 1);
}

// Works in two steps. With *size 0 it stores the needed length there, without the terminator; with
// a size it appends the text to `buf`, which must already hold a terminated string, and sets *size
// to 0.
uint64_t attrlist_build_str(const attr *list, char *buf, uint64_t *size)
{
    if (!list || list->name[0] == '\0' || !size || (*size != 0 && !buf))
        return 0;
    if (*size == 0) {
        uint64_t total = 0;
        for (const attr *a = list; a; a = a->next) {
            // The same masking as in AttrText, which writes the text in the second step; otherwise
            // the two lengths would differ.
            const int flags = strcmp(a->name, kEncryptionPhrases) == 0 ? ATTR_HIDE_VALUES : 0;
            total += static_cast<uint64_t>(attr_sprintf(nullptr, 0, kPrintLimit, a, 0, 1, flags));
        }
        *size = total;
        return buf ? strlen(buf) : total;
    }
    for (const attr *a = list; a; a = a->next) {
        AttrText t(a, 0);
        qj_strlcat(buf, t.text, static_cast<size_t>(*size));
    }
    *size = 0;
    return strlen(buf);
}

// Splits at the first '=', so "a=b=c" sets a to "b=c". The section is changed in place and must be
// writable. A repeated name replaces the earlier value, and "a=" leaves a without values.
void snmp_process_section(char *section, attr **slot)
{
    if (!section)
        return;
    if (char *eq = strchr(section, '=')) {
        *eq = '\0';
        attrlist_set(slot, section, eq + 1);
        return;
    }
    msg_print(204936, 172000, MSG_STDERR, "ignoring bad section \"%s\"\n", ARGDESC_STRING,
              *section ? section : "?");
}

void snmp_str_to_attrs(const char *text, attr **slot)
{
    if (!text || !slot)
        return;
    while (*text == ' ' || *text == '\t')
        ++text;
    std::string_view work;
    // Within quotes the text ends at the next quote and the rest is ignored; blanks inside are
    // kept. Without a closing quote everything to the end is taken.
    if (*text == '"') {
        ++text;
        const char *close = strchr(text, '"');
        work = close ? std::string_view(text, static_cast<size_t>(close - text)) : text;
    } else {
        work = text;
        while (!work.empty() && (work.back() == ' ' || work.back() == '\t'))
            work.remove_suffix(1);
    }
    // A private copy is needed because the loop and snmp_process_section write terminators into
    // the text.
    char *copy = static_cast<char *>(xmalloc(work.size() + 1));
    memcpy(copy, work.data(), work.size());
    copy[work.size()] = '\0';
    // Splits at every comma, so a value can't contain one. An empty section, as in "a=1,,b=2" or
    // an empty text, is still passed on and reported as "?".
    for (char *section = copy;;) {
        char *comma = strchr(section, ',');
        if (comma)
            *comma = '\0';
        snmp_process_section(section, slot);
        if (!comma)
            break;
        section = comma + 1;
    }
    free(copy);
}

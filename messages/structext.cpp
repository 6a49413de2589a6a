// Serial forms of structured texts and error records.
#include "messages/structext.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/msgformat.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"

namespace {

// The longest 64-bit number, "-9223372036854775808", takes 20 characters.
constexpr size_t NUM_TEXT = 24;

// Measures by writing the number with the same routine as put_dec, so sizes summed with it match
// what is written later.
size_t dec_len(int64_t v)
{
    char tmp[NUM_TEXT];
    return static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp);
}

// No NUL is written. The bound passed to to_chars is the length of the longest number, not the end
// of the caller's buffer, so the caller must have reserved dec_len(v) bytes.
char *put_dec(char *p, int64_t v)
{
    return std::to_chars(p, p + NUM_TEXT, v).ptr;
}

// Like the other put functions it returns the position after the last byte written, so that calls
// can be chained, and leaves termination to the caller.
char *put_bytes(char *p, const char *s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

// Absent arguments serialise as the empty text with tag 0 (see arg_tag), the tag of a string, so a
// written record holds no gaps.
const char *arg_text(const msgarg *a)
{
    return a && a->arg ? a->arg : "";
}
int arg_tag(const msgarg *a)
{
    return a ? a->argdesc : 0;
}

// Text-buffer form; `cut` bounds each argument text.
char *write_stbuf(const structext *st, size_t cut)
{
    // The layout is number, form length, form, then the argument count and a tag, length and text
    // for each argument. Message 1001 with form "Disk %s full" and the string "sda" becomes "1001
    // 12 Disk %s full 1 0 3 sda". The lengths let form and texts contain spaces.
    if (!st || !st->form)
        return nullptr;
    const size_t flen = strlen(st->form);
    const int n = st->args ? st->argcount : 0;
    // The buffer is sized exactly, so this sum and the writing below must change together. The
    // example above takes 20 bytes up to the end of the form, 2 for the count and 8 for the
    // argument.
    size_t total = dec_len(st->id) + 1 + dec_len(static_cast<int64_t>(flen)) + 1 + flen;
    if (st->argcount > 0)
        total += 1 + dec_len(st->argcount);
    for (int i = 0; i < n; i++) {
        size_t alen = std::min(strlen(arg_text(st->args[i])), cut);
        // The 3 counts the spaces before the tag, the length and the text.
        total += 3 + dec_len(arg_tag(st->args[i])) + dec_len(static_cast<int64_t>(alen)) + alen;
    }
    char *out = static_cast<char *>(xmalloc(total + 1));
    char *p = put_dec(out, st->id);
    *p++ = ' ';
    p = put_dec(p, static_cast<int64_t>(flen));
    *p++ = ' ';
    p = put_bytes(p, st->form, flen);
    if (st->argcount > 0) {
        *p++ = ' ';
        p = put_dec(p, st->argcount);
    }
    for (int i = 0; i < n; i++) {
        const char *t = arg_text(st->args[i]);
        // Must be cut exactly as in the sizing pass, as the written length has to match both the
        // bytes that follow and the room reserved.
        size_t alen = std::min(strlen(t), cut);
        *p++ = ' ';
        p = put_dec(p, arg_tag(st->args[i]));
        *p++ = ' ';
        p = put_dec(p, static_cast<int64_t>(alen));
        *p++ = ' ';
        p = put_bytes(p, t, alen);
    }
    *p = '\0';
    return out;
}

// Takes any range, with or without a NUL at its end; n of 0 gives an empty string. The caller
// frees the copy.
char *copy_bytes(const char *s, size_t n)
{
    char *c = static_cast<char *>(xmalloc(n + 1));
    memcpy(c, s, n);
    c[n] = '\0';
    return c;
}

// The token that starts exactly at p (read with qj_scanstrings into buf) and
// its length; -1 when there is none, it does not fit, or white space other
// than the single separating space surrounds it.
long take_token(const char *p, const char *end, char *buf, size_t size)
{
    if (p >= end)
        return -1;
    // Scan a terminated copy: the range need not end with a NUL, and a token
    // as long as the buffer already does not fit.
    char window[257];
    // Three limits apply: the bytes left in the range, the caller's buffer, and the window less
    // its NUL.
    const size_t n = std::min({static_cast<size_t>(end - p), size, sizeof window - 1});
    memcpy(window, p, n);
    window[n] = '\0';
    if (qj_scanstrings(window, 1, buf, static_cast<uint64_t>(size)) != 1)
        return -1;
    size_t len = strlen(buf);
    // Comparing at p itself refuses text where the scanner skipped leading white space. The length
    // test comes first and keeps memcmp inside the range.
    if (len > static_cast<size_t>(end - p) || memcmp(p, buf, len) != 0)
        return -1;
    return static_cast<long>(len);
}

// A whole decimal token, optionally signed.
bool token_int(const char *buf, int64_t *value)
{
    if (!*buf)
        return false;
    char *endp = nullptr;
    int err = 0;
    int64_t v = qj_strtoi64(buf, &endp, 10, &err);
    // Refuses overflow as well as trailing characters, so "12x" is no number.
    if (err != 0 || !endp || *endp != '\0')
        return false;
    *value = v;
    return true;
}

// A length: digits only, at most `limit`.
bool token_length(const char *buf, int64_t limit, int64_t *value)
{
    // The digit test keeps out signs, so a length cannot be negative. An empty token passes this
    // loop but is refused by token_int.
    for (const char *c = buf; *c; c++)
        if (*c < '0' || *c > '9')
            return false;
    return token_int(buf, value) && *value <= limit;
}

// For records made by parse_stbuf only: it frees the record itself, which must not be done to a
// pool record. argcount has to equal the number of entries already stored, and the parser keeps it
// so while it reads.
void release_new_structext(structext *st)
{
    if (!st)
        return;
    for (int i = st->argcount - 1; i >= 0; i--) {
        if (st->args[i]) {
            free(st->args[i]->arg);
            free(st->args[i]);
        }
    }
    free(st->args);
    free(st->form);
    free(st);
}

// Reads a text-buffer form that occupies [text, end). With `raw_line`, the
// message part of a raw log line is accepted too: its count is written even
// when it is 0, and the line may end with its newline. With `empty_form`, a
// form of length 0 is read too (the wire writer sends one for an empty form).
structext *parse_stbuf(const char *text, const char *end, bool raw_line = false,
                       bool empty_form = false)
{
    if (!text || text >= end)
        return nullptr;
    char tok1[256], tok2[256];
    const char *p = text;
    long l1 = take_token(p, end, tok1, sizeof tok1);
    // The end is tested before p[l1] is read. A record needs more text after its number, so a
    // number alone is refused.
    if (l1 < 0 || p + l1 >= end || p[l1] != ' ')
        return nullptr;
    // The leading number, read from its token: the text may go on past end.
    char *num_end = nullptr;
    int err = 0;
    int64_t number = qj_strtoi64(tok1, &num_end, 10, &err);
    // A first token that does not start with a digit 0 may not read as zero, so ordinary prose
    // such as "hello 5 world" is not taken for message 0.
    if (number == 0 && text[0] != '0')
        return nullptr;
    p += l1 + 1;
    long l2 = take_token(p, end, tok2, sizeof tok2);
    if (l2 < 0 || p + l2 >= end || p[l2] != ' ')
        return nullptr;
    p += l2 + 1;
    // Zero must be written as exactly "0"; "00" is refused.
    if (number == 0 && strcmp(tok1, "0") != 0)
        return nullptr;
    int64_t flen = 0;
    if (!token_length(tok2, STBUF_MAX_FIELD, &flen) || (flen == 0 && !empty_form))
        return nullptr;
    // Keeps the copy of the form inside the range, whatever length the text claims.
    if (flen > end - p)
        return nullptr;

    // The record comes from the heap, not from the thread's pool, so the caller releases its
    // contents and then frees the record.
    auto *st = static_cast<structext *>(xcalloc(1, sizeof(structext)));
    st->id = static_cast<int32_t>(number);
    st->form = copy_bytes(p, static_cast<size_t>(flen));
    p += flen;
    // Text that ends right after the form is complete even if the form contains conversions.
    // argcount stays 0, and render_structext_into then shows the form unformatted, as it does for
    // a plain string containing percent signs.
    if (p == end)
        return st;

    // The form decides how many arguments there must be; the count in the text is accepted only if
    // it agrees.
    const int n = get_formatted_args_num(st->form);
    char tok[16];
    int64_t count = 0;
    long lc;
    // Handles the raw-line ending, where " 0" is followed by nothing or by a single newline. The
    // general check below would refuse it, because that needs a space after the count.
    if (raw_line && n == 0 && *p == ' ' && (lc = take_token(p + 1, end, tok, sizeof tok)) >= 0 &&
        strcmp(tok, "0") == 0) {
        const char *rest = p + 1 + lc;
        if (rest == end || (rest[0] == '\n' && rest + 1 == end))
            return st;
    }
    // The order of the tests matters: lc is set before it is used, and the end is checked before
    // the byte after the count is read.
    if (*p != ' ' || (lc = take_token(p + 1, end, tok, sizeof tok)) < 0 ||
        !token_int(tok, &count) || count != n || p + 1 + lc >= end || p[1 + lc] != ' ') {
        release_new_structext(st);
        return nullptr;
    }
    // Skips the space before the count, the count and the space after it, so p stands on the first
    // tag.
    p += 1 + lc + 1;
    // Every argument takes at least "t l " in the text; refuse counts the
    // text cannot hold before allocating for them.
    if (n > 0 && static_cast<int64_t>(n) > (end - p) / 4 + 1) {
        release_new_structext(st);
        return nullptr;
    }
    if (n > 0)
        st->args = static_cast<msgarg **>(xcalloc(static_cast<size_t>(n), sizeof(msgarg *)));
    for (int i = 0; i < n; i++) {
        char tagtok[16], lentok[16];
        int64_t tag = 0, alen = 0;
        long lt = take_token(p, end, tagtok, sizeof tagtok);
        // The tag is parsed as 64 bits and must fit the 32-bit field, so that storing it below
        // cannot change its value.
        bool ok = lt >= 0 && token_int(tagtok, &tag) && tag >= INT32_MIN && tag <= INT32_MAX &&
                  p + lt < end && p[lt] == ' ';
        if (ok) {
            p += lt + 1;
            long ll = take_token(p, end, lentok, sizeof lentok);
            ok = ll >= 0 && token_length(lentok, STBUF_MAX_FIELD, &alen) && p + ll < end &&
                 p[ll] == ' ';
            if (ok) {
                p += ll + 1;
                // The length is checked against what is left before any byte of the argument is
                // read or copied.
                ok = alen <= end - p;
            }
        }
        // Every argument but the last must be followed by a space and thus by another tag. For the
        // last one it is enough that its bytes are there.
        if (ok && i + 1 < n)
            ok = alen < end - p && p[alen] == ' ';
        if (!ok) {
            release_new_structext(st);
            return nullptr;
        }
        auto *a = static_cast<msgarg *>(xmalloc(sizeof(msgarg)));
        a->argdesc = static_cast<int32_t>(tag);
        // Copied by length, so spaces and digits inside an argument are not mistaken for
        // separators.
        a->arg = copy_bytes(p, static_cast<size_t>(alen));
        st->args[i] = a;
        // Raised only after the entry is stored, so that a failure at a later argument releases
        // exactly those already read.
        st->argcount = i + 1;
        p += alen;
        if (i + 1 < n)
            p++;
    }
    st->argcount = n;
    return st;
}

// A pool record of the thread filled from owned parts; tag 52 stays text.
structext *pool_record(int id, char *form, std::vector<msgarg *> &args)
{
    // Takes over `form` and every element of `args`; the vector is emptied at the end so that the
    // caller cannot free them a second time. The pool releases the record's old contents before
    // handing it out, so the fields can simply be overwritten. Callers release the contents later
    // but must not free the record.
    structext *st = msg_get_next_structext();
    st->id = id;
    st->form = form;
    st->argcount = static_cast<int32_t>(args.size());
    st->args = nullptr;
    if (!args.empty()) {
        st->args = static_cast<msgarg **>(xcalloc(args.size(), sizeof(msgarg *)));
        std::copy(args.begin(), args.end(), st->args);
    }
    args.clear();
    return st;
}

// Takes ownership of `text`, which must come from malloc because it is later released with free.
msgarg *new_arg(int tag, char *text)
{
    auto *a = static_cast<msgarg *>(xmalloc(sizeof(msgarg)));
    a->argdesc = tag;
    a->arg = text;
    return a;
}

// For parsers that give up before pool_record has taken the arguments over.
void free_args(std::vector<msgarg *> &args)
{
    for (msgarg *a : args) {
        free(a->arg);
        free(a);
    }
    args.clear();
}

// XML escaping.
const char *xml_entity(char c)
{
    // Null means that the character is written unchanged. Only these five are replaced, and
    // unescape_range must know the same five for a text to survive the round trip.
    switch (c) {
    case '&':
        return "&amp;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

// Has to count exactly what put_escaped writes, since buffers are sized from it: "a<b" counts 6,
// as the middle character becomes four.
size_t escaped_len(const char *s)
{
    size_t n = 0;
    for (; *s; s++) {
        const char *e = xml_entity(*s);
        n += e ? strlen(e) : 1;
    }
    return n;
}

// Writes no NUL; the caller reserves escaped_len(s) bytes and terminates the text.
char *put_escaped(char *p, const char *s)
{
    for (; *s; s++) {
        if (const char *e = xml_entity(*s)) {
            size_t l = strlen(e);
            memcpy(p, e, l);
            p += l;
        } else {
            *p++ = *s;
        }
    }
    return p;
}

char *unescape_range(const char *s, size_t n)
{
    static constexpr struct {
        std::string_view entity;
        char c;
    } entities[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    // The input length is room enough, as each entity shrinks to a single character.
    char *out = static_cast<char *>(xmalloc(n + 1));
    char *p = out;
    std::string_view rest(s, n);
    while (!rest.empty()) {
        // An ampersand that starts none of the five entities is kept as it is. The text is read
        // once from left to right and output is not read again, so an escaped ampersand followed
        // by "lt;" stays the text of an entity and does not become a less-than sign.
        if (rest.front() == '&') {
            bool hit = false;
            for (const auto &e : entities) {
                if (rest.starts_with(e.entity)) {
                    *p++ = e.c;
                    rest.remove_prefix(e.entity.size());
                    hit = true;
                    break;
                }
            }
            if (hit)
                continue;
        }
        *p++ = rest.front();
        rest.remove_prefix(1);
    }
    *p = '\0';
    return out;
}

// Last double quote in [from, to), or nullptr.
const char *last_quote(const char *from, const char *to)
{
    for (const char *q = to; q > from;)
        if (*--q == '"')
            return q;
    return nullptr;
}

// First occurrence of `needle` in [from, to), or nullptr.
const char *find_in(const char *from, const char *to, std::string_view needle)
{
    // The view ends at `to`, so a match cannot reach beyond the range. `from` must not lie after
    // `to`.
    std::string_view hay(from, static_cast<size_t>(to - from));
    size_t at = hay.find(needle);
    return at == std::string_view::npos ? nullptr : from + at;
}

// These marks are the attribute spellings that msg_structext_to_xmlstr writes; a change on one
// side needs the same change on the other.
constexpr std::string_view ID_MARK = "id=\"";
constexpr std::string_view FORM_MARK = "form=\"";
constexpr std::string_view COUNT_MARK = "argcount=\"";
constexpr std::string_view DESC_MARK = "argdesc=\"";
constexpr std::string_view ARG_MARK = "<MSGARG arg=\"";

}  // namespace

// Each argument text is cut to STBUF_ARG_CUT bytes; msg_structext_to_stbuf_whole keeps them
// entire. The caller frees either result.
char *msg_structext_to_stbuf(const structext *st)
{
    return write_stbuf(st, STBUF_ARG_CUT);
}

char *msg_structext_to_stbuf_whole(const structext *st)
{
    return write_stbuf(st, SIZE_MAX);
}

// Gives a heap record: after msg_structext_free the caller must also free the record, unlike those
// from the XML and list readers, which belong to the thread's pool.
structext *msg_stbuf_to_structext(const char *text)
{
    if (!text)
        return nullptr;
    return parse_stbuf(text, text + strlen(text));
}

// The range needs no NUL at its end, so a message can be read in place within a longer text.
structext *msg_stbuf_range_to_structext(const char *text, size_t len, int raw_line)
{
    if (!text)
        return nullptr;
    return parse_stbuf(text, text + len, raw_line != 0);
}

char *msg_string_to_stbuf(const char *text)
{
    if (!text)
        return nullptr;
    // Only the text is cut, and the length written is that of the cut text, so the result stays
    // consistent.
    size_t len = std::min(strlen(text), static_cast<size_t>(STBUF_ARG_CUT));
    // The 3 covers the "0", its space and the space after the length. For "hello" that makes 10
    // bytes, which holds "0 5 hello" and its NUL.
    char *out = static_cast<char *>(xmalloc(3 + dec_len(static_cast<int64_t>(len)) + len + 1));
    char *p = out;
    *p++ = '0';
    *p++ = ' ';
    p = put_dec(p, static_cast<int64_t>(len));
    *p++ = ' ';
    p = put_bytes(p, text, len);
    *p = '\0';
    return out;
}

// The result has number 0 and no arguments, so it renders without catalogue lookup or formatting.
// An empty text gives null, because the parser refuses a form of length 0 here.
structext *msg_string_to_structext(const char *text)
{
    char *form = msg_string_to_stbuf(text);
    if (!form)
        return nullptr;
    structext *st = msg_stbuf_to_structext(form);
    free(form);
    return st;
}

// Turns "1234:disk" into "1234 4 disk". A literal without a colon gives null, and the text is not
// cut.
char *msg_idlit_to_stbuf(const char *lit)
{
    if (!lit)
        return nullptr;
    const char *colon = strchr(lit, ':');
    if (!colon)
        return nullptr;
    int id = atoi(lit);
    const char *text = colon + 1;
    size_t len = strlen(text);
    char *out = static_cast<char *>(
        xmalloc(dec_len(id) + 2 + dec_len(static_cast<int64_t>(len)) + len + 1));
    char *p = put_dec(out, id);
    *p++ = ' ';
    p = put_dec(p, static_cast<int64_t>(len));
    *p++ = ' ';
    p = put_bytes(p, text, len);
    *p = '\0';
    return out;
}

namespace {

// A pooled structured text made from the arguments, handed to `to` and released.
char *convert_new_structext(int msgnum, const char *format, va_list ap,
                            char *(*to)(const structext *))
{
    structext *st = msg_vstructext_create(msgnum, format, ap);
    if (!st)
        return nullptr;
    char *out = to(st);
    // The record belongs to the pool, so only its contents are released; the converted string is a
    // separate allocation that passes to the caller.
    msg_structext_free(st);
    return out;
}

}  // namespace

char *msg_vstbuf_create(int msgnum, const char *format, va_list ap)
{
    if (!format)
        return nullptr;
    va_list cp;
    // The copy leaves the caller's list unmoved, so it can be read again.
    va_copy(cp, ap);
    char *out = convert_new_structext(msgnum, format, cp, msg_structext_to_stbuf);
    va_end(cp);
    return out;
}

char *msg_engine::msg_stbuf_create(int msgnum, const char *format, ...)
{
    if (!format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *out = msg_vstbuf_create(msgnum, format, ap);
    va_end(ap);
    return out;
}

char *msg_engine::msg_stbuf_populate(int msgnum, char *buf, size_t size, const char *format, ...)
{
    if (!format || !buf || size == 0)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *form = msg_vstbuf_create(msgnum, format, ap);
    va_end(ap);
    if (!form)
        return nullptr;
    size_t len = strlen(form);
    // The NUL needs a byte too, so a text of exactly `size` bytes counts as too long.
    if (len < size) {
        qj_strlcpy(buf, form, size);
    } else {
        char notice[64];
        // Replaces a text that does not fit with a short record that can itself be parsed, rather
        // than cutting the original in the middle. For message 1234 it reads "0 26 stbuf overflow,
        // msgID:1234". A buffer too small even for this gets it cut.
        int nlen = snprintf(notice, sizeof notice, "stbuf overflow, msgID:%d", msgnum);
        snprintf(buf, size, "0 %lu %s", static_cast<unsigned long>(nlen), notice);
    }
    free(form);
    return buf;
}

// Returns a render buffer in every case, empty if the text does not parse, so callers need no null
// test. Unlike render_nested_stbuf it neither counts depth nor adds a forced id.
char *render_stbuf(const char *locale, const char *stbuf)
{
    structext *st = msg_stbuf_to_structext(stbuf);
    if (!st) {
        int size = 0;
        char *empty = msg_next_render_buf(&size);
        empty[0] = '\0';
        return empty;
    }
    char *out = render_structext(locale, st);
    msg_structext_free(st);
    free(st);
    if (!out) {
        int size = 0;
        out = msg_next_render_buf(&size);
        out[0] = '\0';
    }
    return out;
}

char *msg_structext_to_stxdrbuf(const structext *st, int *len)
{
    if (!st || !st->form)
        return nullptr;
    // Starts as null because render_structext_dynamic may leave it untouched.
    char *rendered = nullptr;
    render_structext_dynamic(&rendered, nullptr, st);
    const char *r = rendered ? rendered : "";
    char *whole = msg_structext_to_stbuf_whole(st);
    size_t rlen = strlen(r), wlen = strlen(whole);
    // The result is the rendered text in the process's locale, a space and the uncut text-buffer
    // form. `*len` gets the length of the rendered part, without which a reader cannot find where
    // the form starts, as the rendered text may hold spaces itself.
    char *out = static_cast<char *>(xmalloc(rlen + 1 + wlen + 1));
    char *p = put_bytes(out, r, rlen);
    *p++ = ' ';
    p = put_bytes(p, whole, wlen);
    *p = '\0';
    if (len)
        *len = static_cast<int>(rlen);
    free(whole);
    free(rendered);
    return out;
}

structext *msg_stxdrbuf_to_structext(const char *text, structext *dst, int len)
{
    if (!text || !dst || len < 0)
        return nullptr;
    size_t total = strlen(text);
    // There must be room for the rendered part and its separating space before the pointer is
    // moved past them.
    if (static_cast<size_t>(len) + 1 > total)
        return nullptr;
    // The rendered part is skipped, so the receiver can render the message anew in its own locale.
    // A form of length 0 is allowed here, as msg_structext_to_stxdrbuf writes one for an empty
    // form.
    structext *st = parse_stbuf(text + len + 1, text + total, false, true);
    if (!st)
        return nullptr;
    // The copy is deep, so the parsed record can go at once. Whatever `dst` held before is
    // overwritten without being released, so it should arrive empty.
    msg_structext_copy(st, dst);
    msg_structext_free(st);
    free(st);
    return dst;
}

char *msg_errinfo_to_errbuf(const errinfo *err, int *len)
{
    // Nothing is written for a record without text, nor for one with code 0 and an empty text.
    if (!err || !err->text || (err->code == 0 && err->text[0] == '\0'))
        return nullptr;
    size_t tlen = strlen(err->text);
    if (len)
        *len = static_cast<int>(tlen);
    // Without a structured text the result is the message text alone; msg_errbuf_to_errinfo does
    // not accept that, as it needs the fields that follow.
    if (!err->structext.form)
        return strdup(err->text);
    char *form = msg_structext_to_stbuf(&err->structext);
    if (!form)
        return nullptr;
    const char *program = err->program ? err->program : "";
    // The 347 covers everything but text, program and form: 8 spaces, up to 20 characters of time,
    // four numbers of up to 11, a host of up to 255 and the NUL make 328.
    size_t size = tlen + strlen(program) + strlen(form) + 347;
    char *out = static_cast<char *>(malloc(size));
    // The order is text, time, thread, process, activity, host, program length, program and form,
    // and the reader depends on it. The program has a length in front because it may be empty or
    // hold spaces. The code is not written.
    if (out)
        snprintf(out, size, "%s %ld %d %d %d %s %d %s %s", err->text, static_cast<long>(err->time),
                 static_cast<int>(err->thread_id), err->pid, static_cast<int>(err->act_id),
                 err->host, static_cast<int>(strlen(program)), program, form);
    free(form);
    return out;
}

errinfo *msg_errbuf_to_errinfo(const char *text, errinfo *dst, int len)
{
    if (!text || !dst || len < 0)
        return nullptr;
    const size_t total = strlen(text);
    if (static_cast<size_t>(len) + 1 > total)
        return nullptr;
    const char *end = text + total;
    // Kept aside until everything has parsed, so that a failure frees it and leaves `dst` as it
    // was.
    char *copy = copy_bytes(text, static_cast<size_t>(len));

    // One buffer per field in the order they are written. The host buffer has the size of the
    // record's host field, so a host that fits here also fits there.
    char tok_time[32], tok_thread[16], tok_pid[16], tok_act[16], tok_host[256], tok_plen[16];
    struct {
        char *buf;
        size_t size;
    } toks[] = {{tok_time, sizeof tok_time}, {tok_thread, sizeof tok_thread},
                {tok_pid, sizeof tok_pid},   {tok_act, sizeof tok_act},
                {tok_host, sizeof tok_host}, {tok_plen, sizeof tok_plen}};
    const char *p = text + len + 1;
    bool ok = true;
    // Each field must be followed by a single space and more text. When the loop ends, p stands on
    // the first byte of the program name.
    for (auto &t : toks) {
        long l = take_token(p, end, t.buf, t.size);
        if (l < 0 || p + l >= end || p[l] != ' ') {
            ok = false;
            break;
        }
        p += l + 1;
    }
    int64_t plen = 0;
    // The length must leave room for the space after the name, which the last test then reads. An
    // empty name is two spaces in a row: p[0] is already the separator.
    ok = ok && token_length(tok_plen, 1535, &plen) && plen < end - p && p[plen] == ' ';
    structext *st = nullptr;
    if (ok)
        st = parse_stbuf(p + plen + 1, end);
    if (!st) {
        free(copy);
        return nullptr;
    }
    // From here on nothing can fail. Old texts in `dst` are replaced without being released, and
    // `dst->code` keeps its value, as the buffer carries none.
    dst->text = copy;
    dst->time = atol(tok_time);
    // The writer prints the unsigned ids as int, and this cast turns them back: 4294967295 is
    // written as -1 and read as 4294967295 again.
    dst->thread_id = static_cast<uint32_t>(atoi(tok_thread));
    dst->pid = atoi(tok_pid);
    dst->act_id = static_cast<uint32_t>(atoi(tok_act));
    qj_strlcpy(dst->host, tok_host, sizeof dst->host);
    dst->program = copy_bytes(p, static_cast<size_t>(plen));
    msg_structext_copy(st, &dst->structext);
    msg_structext_free(st);
    free(st);
    return dst;
}

// The result is allocated at exactly the escaped length plus the NUL, and the caller frees it.
char *msg_xml_escape(const char *text)
{
    if (!text)
        return nullptr;
    char *out = static_cast<char *>(xmalloc(escaped_len(text) + 1));
    *put_escaped(out, text) = '\0';
    return out;
}

char *msg_xml_unescape(const char *text)
{
    if (!text)
        return nullptr;
    return unescape_range(text, strlen(text));
}

char *msg_structext_to_xmlstr(const structext *st)
{
    if (!st || !st->form)
        return nullptr;
    const int n = st->args ? st->argcount : 0;
    // Grown per argument by its escaped length + 60 when the room runs short.
    size_t cap = escaped_len(st->form) + 128;
    char *out = static_cast<char *>(xmalloc(cap));
    // The number given to each put_bytes call must equal the length of its string, so an edit to
    // the text needs its count changed too.
    char *p = put_bytes(out, "<MSG id=\"", 9);
    p = put_dec(p, st->id);
    p = put_bytes(p, "\" form=\"", 8);
    p = put_escaped(p, st->form);
    p = put_bytes(p, "\" argcount=\"", 12);
    p = put_dec(p, st->argcount);
    p = put_bytes(p, "\"> ", 3);
    if (st->argcount > 0)
        p = put_bytes(p, " <MSGARGS> ", 11);
    for (int i = 0; i < n; i++) {
        const char *t = arg_text(st->args[i]);
        // The fixed parts of an argument take at most 40 of the 60 bytes: 14, 11, a tag of up to
        // 11 and 4. The 20 left over cover the closing parts, which need 19 with the NUL.
        size_t need = escaped_len(t) + 60;
        // The position is kept as an offset because realloc may move the buffer, after which p
        // would point into freed memory.
        size_t used = static_cast<size_t>(p - out);
        if (cap - used < need) {
            cap += need;
            char *grown = static_cast<char *>(realloc(out, cap));
            // A failed realloc leaves the old block allocated, so it has to be freed here.
            if (!grown) {
                free(out);
                return nullptr;
            }
            out = grown;
            p = out + used;
        }
        p = put_bytes(p, " <MSGARG arg=\"", 14);
        p = put_escaped(p, t);
        p = put_bytes(p, "\" argdesc=\"", 11);
        p = put_dec(p, arg_tag(st->args[i]));
        p = put_bytes(p, "\"/> ", 4);
    }
    // Every argument leaves at least 20 of its 60 spare bytes (the start part
    // leaves more), enough for the closing parts.
    if (st->argcount > 0)
        p = put_bytes(p, " </MSGARGS> ", 12);
    p = put_bytes(p, "</MSG>", 6);
    *p = '\0';
    return out;
}

structext *msg_xmlstr_to_structext(const char *text)
{
    if (!text)
        return nullptr;
    // The space in the searched text matters: without it the names of the argument elements would
    // match as well.
    const char *start = strstr(text, "<MSG ");
    if (!start)
        return nullptr;
    // Everything is read within this element, so that a short element never
    // borrows the arguments of the next one.
    const char *end = strstr(start, "</MSG>");
    if (!end)
        end = text + strlen(text);
    // Each attribute is searched for after the one before, so they must stand in the order number,
    // form, count.
    const char *idm = find_in(start, end, ID_MARK);
    if (!idm)
        return nullptr;
    int id = atoi(idm + ID_MARK.size());
    const char *formm = find_in(idm, end, FORM_MARK);
    if (!formm)
        return nullptr;
    const char *form_start = formm + FORM_MARK.size();
    const char *countm = find_in(form_start, end, COUNT_MARK);
    if (!countm)
        return nullptr;
    // The form ends at the last quote before the count attribute and not at the first quote found,
    // so a form containing unescaped quotes is still read whole.
    const char *form_end = last_quote(form_start, countm);
    if (!form_end)
        return nullptr;
    const int n = atoi(countm + COUNT_MARK.size());

    std::vector<msgarg *> args;
    const char *pos = countm + COUNT_MARK.size();
    // Reads no more arguments than the count announces. A negative count skips the loop and fails
    // the comparison after it.
    while (static_cast<int>(args.size()) < n) {
        const char *argm = find_in(pos, end, ARG_MARK);
        if (!argm)
            break;
        const char *vstart = argm + ARG_MARK.size();
        const char *descm = find_in(vstart, end, DESC_MARK);
        // The same last-quote rule as for the form. The writer escapes quotes, so the tag's mark
        // cannot appear inside a value it wrote.
        const char *vend = descm ? last_quote(vstart, descm) : nullptr;
        if (!vend) {
            free_args(args);
            return nullptr;
        }
        int tag = atoi(descm + DESC_MARK.size());
        args.push_back(new_arg(tag, unescape_range(vstart, static_cast<size_t>(vend - vstart))));
        // Continues behind this argument's tag, so the next search finds the following argument.
        pos = descm + DESC_MARK.size();
    }
    // Fewer arguments than announced means the element is incomplete. The count is compared only
    // with the arguments found, not with what the form consumes.
    if (static_cast<int>(args.size()) != n) {
        free_args(args);
        return nullptr;
    }
    char *form = unescape_range(form_start, static_cast<size_t>(form_end - form_start));
    // The result is a record of the thread's pool: the caller may release its contents but must
    // not free it, and it is reused when the pool comes round.
    return pool_record(id, form, args);
}

// The caller frees this string, whereas that of msg_xmlbuf_create lies in a short buffer and must
// not be freed.
char *msg_engine::msg_xmlstr_create(int msgnum, const char *format, ...)
{
    if (!format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *out = convert_new_structext(msgnum, format, ap, msg_structext_to_xmlstr);
    va_end(ap);
    return out;
}

char *msg_engine::msg_xmlbuf_create(int msgnum, const char *format, ...)
{
    if (!format)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    char *xml = convert_new_structext(msgnum, format, ap, msg_structext_to_xmlstr);
    va_end(ap);
    if (!xml)
        return nullptr;
    int size = 0;
    char *buf = msg_next_short_buf(&size);
    // XML longer than the short buffer is cut here, which can lose the closing tag.
    qj_strlcpy(buf, xml, static_cast<size_t>(size));
    free(xml);
    return buf;
}

char *msg_stbuf_to_xmlstr(const char *stbuf)
{
    structext *st = msg_stbuf_to_structext(stbuf);
    if (!st)
        return nullptr;
    char *out = msg_structext_to_xmlstr(st);
    msg_structext_free(st);
    free(st);
    return out;
}

// A quick test that both marks occur somewhere in the text. It checks neither their order nor the
// attributes, so msg_xmlstr_to_structext may still return null.
int is_structext_xml(const char *text)
{
    return text && strstr(text, "<MSG") && strstr(text, "</MSG>") ? 1 : 0;
}

char *render_xmlstr(const char *locale, const char *text)
{
    if (!text)
        return nullptr;
    constexpr size_t LIMIT = 18432 - 1;
    std::string result;
    bool first = true;
    // The step of 5 passes the mark just found. It also runs on `continue`, so an element that
    // cannot be read is skipped without ending the loop.
    for (const char *p = strstr(text, "<MSG "); p; p = strstr(p + 5, "<MSG ")) {
        structext *st = msg_xmlstr_to_structext(p);
        if (!st)
            continue;
        const char *r = render_structext(locale, st);
        // The separator goes in front of each message but the first one rendered, so skipped
        // elements leave no stray commas: two messages "a" and "b" give "a, b".
        if (!first && result.size() < LIMIT)
            result.append(", ", std::min<size_t>(2, LIMIT - result.size()));
        first = false;
        // Each append is cut to the room left, so the result does not exceed LIMIT bytes and the
        // subtraction cannot wrap below zero.
        if (r && result.size() < LIMIT)
            result.append(r, std::min(strlen(r), LIMIT - result.size()));
        // Contents only, as the record is one of the thread's pool.
        msg_structext_free(st);
    }
    // A text without a readable element gives an empty string rather than null; the caller frees
    // the result.
    return xstrdup(result.c_str());
}

val *msg_structext_to_vallist(const structext *st)
{
    if (!st || !st->form)
        return nullptr;
    val *list = nullptr;
    val *tail = nullptr;
    // The list holds number, form and argument count, then a tag and a text per argument. The
    // example above gives "1001", "Disk %s full", "1", "0", "sda". msg_vallist_to_structext reads
    // the same order.
    char num[512];
    snprintf(num, sizeof num, "%d", st->id);
    vallist_append(&list, &tail, num);
    vallist_append(&list, &tail, st->form);
    snprintf(num, sizeof num, "%d", st->argcount);
    vallist_append(&list, &tail, num);
    const int n = st->args ? st->argcount : 0;
    for (int i = 0; i < n; i++) {
        snprintf(num, sizeof num, "%d", arg_tag(st->args[i]));
        vallist_append(&list, &tail, num);
        vallist_append(&list, &tail, arg_text(st->args[i]));
    }
    return list;
}

structext *msg_vallist_to_structext(const val *list)
{
    const val *v = list;
    const char *parts[3];
    // The first three entries are required; a shorter list gives null.
    for (auto &part : parts) {
        if (!v)
            return nullptr;
        part = v->text;
        v = v->next;
    }
    // strtol saturates where atoi's overflow is undefined; no list holds
    // more than INT_MAX arguments.
    const long count = strtol(parts[2], nullptr, 10);
    if (count < 0 || count > INT_MAX)
        return nullptr;
    const int n = static_cast<int>(count);
    // Two entries per argument: count pairs, so a huge count neither
    // overflows nor reserves before the list is known to hold it.
    const val *check = v;
    // Once this loop has passed, both entries of each of the n arguments are known to exist, so
    // the reading loop below follows `next` without testing it.
    for (int i = 0; i < n; i++, check = check->next->next)
        if (!check || !check->next)
            return nullptr;
    std::vector<msgarg *> args;
    args.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        int tag = atoi(v->text);
        v = v->next;
        // The text is copied, so the record does not depend on the list afterwards.
        args.push_back(new_arg(tag, xstrdup(v->text)));
        v = v->next;
    }
    // Entries after the announced arguments are ignored. The result is a pool record, so the
    // caller must not free it.
    return pool_record(atoi(parts[0]), xstrdup(parts[1]), args);
}

// Gives the plain attribute name for one ending in "I18N", dropping the suffix and the one
// character before it: "comment-I18N" becomes "comment". Other names give null, and the caller
// frees the result.
char *get_nonI18N_attr(const char *name)
{
    if (!name)
        return nullptr;
    const char *at = strstr(name, "I18N");
    // A name that starts with the suffix is refused because the length computed below would fall
    // under zero. Only the first occurrence is looked at, and it must end the name.
    if (!at || at == name || at[4] != '\0')
        return nullptr;
    return copy_bytes(name, static_cast<size_t>(at - name - 1));
}

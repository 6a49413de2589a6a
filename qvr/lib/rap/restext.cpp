// Resource text format.
#include "qvr/lib/rap/restext.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_type.h"
#include "liblocal/text/qjtime.h"

namespace {

// Longest attribute name in bytes: 63 pass, and a name of 64 is refused with an error that quotes
// RES_NAME_MAX + 1, which is 64.
constexpr int RES_NAME_MAX = 63;
constexpr int PARSE_CODE = 35021;
constexpr int STORE_WIDTH = 80;

// Control bytes no writer produces: the file is damaged or not text.
bool is_binary(unsigned char c)
{
    // Bytes from 0x80 up pass, so UTF-8 text is accepted. The parameter must stay unsigned: with a
    // signed char those bytes would be negative and fall under the 0x20 test.
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') || c == 0x7f;
}

// Clears the per-token flags but keeps the buffer, so later tokens reuse its capacity. bad_byte
// and overflow are left alone, because token_fault reads them after the token has ended. The kind
// starts as a word; only separators and a newline change it.
void start_token(res_token *tok, res_parse_ctx *ctx)
{
    ctx->in_quotes = 0;
    ctx->in_word = 0;
    ctx->after_sep = 0;
    ctx->in_comment = 0;
    ctx->escape = 0;
    ctx->wpos = 0;
    ctx->quote_end = 0;
    ctx->space = tok->cap;
    tok->kind = RES_TOK_WORD;
}

// Room for one more character and the terminator.
bool reserve(res_token *tok, res_parse_ctx *ctx)
{
    // An empty buffer (cap 0, wpos 0) fails this test too, so the first character allocates. With
    // cap 2048 the next block is added once wpos reaches 2046.
    if (tok->cap - ctx->wpos > 2)
        return true;
    if (tok->cap >= RES_TOKEN_MAX + 2 * RES_BLOCK_SIZE) {
        ctx->overflow = 1;
        return false;
    }
    tok->cap += RES_BLOCK_SIZE;
    tok->text = static_cast<char *>(std::realloc(tok->text, tok->cap));
    // A failed allocation leaves a null buffer with cap 0 and goes out through the overflow flag,
    // so the caller must check text before writing a terminator.
    if (!tok->text) {
        tok->cap = 0;
        ctx->overflow = 1;
        return false;
    }
    ctx->space = tok->cap - ctx->wpos;
    return true;
}

void add_char(res_token *tok, res_parse_ctx *ctx, char c)
{
    tok->text[ctx->wpos++] = c;
    ctx->space = tok->cap - ctx->wpos;
    // A word of exactly RES_TOKEN_MAX bytes is still accepted; the byte after it raises the flag.
    if (ctx->wpos > RES_TOKEN_MAX)
        ctx->overflow = 1;
}

// Drops blanks at the end of a word, but not past quote_end, so blanks inside quotes survive. For
// a quoted "a" plus one blank, followed by two more blanks outside the quotes, wpos is 4 and
// quote_end is 2: the outer two go and the inner one stays.
void finish_word(res_token *tok, res_parse_ctx *ctx)
{
    while (ctx->wpos > ctx->quote_end) {
        const char c = tok->text[ctx->wpos - 1];
        if (c != ' ' && c != '\t' && c != '\r')
            break;
        --ctx->wpos;
    }
    tok->text[ctx->wpos] = '\0';
    tok->kind = RES_TOK_WORD;
}

// A word, quoted part or escape is open: the input ended inside a token.
bool token_open(const res_parse_ctx *ctx)
{
    // A separator still waiting for its following blanks, or a comment, does not count as open, so
    // input may end there without this test failing.
    return ctx->in_progress && (ctx->in_word || ctx->in_quotes || ctx->escape);
}

errinfo *unexpected_end()
{
    return msg_create(85102, PARSE_CODE, "Unexpected end of input while parsing resource");
}

errinfo *read_error(const char *why)
{
    return msg_create(82365, PARSE_CODE, "Encountered an error reading resource file: %s",
                      ARGDESC_ERRSTR, why);
}

// The error a tokenizer flag stands for, if any.
errinfo *token_fault(const res_parse_ctx *ctx)
{
    // The byte is stored plus one so that a zero byte differs from "none met": 0x00 is kept as 1
    // and 0x01 as 2, and the subtraction restores the value for the message.
    if (ctx->bad_byte) {
        char why[64];
        std::snprintf(why, sizeof why, "invalid byte 0x%02x", ctx->bad_byte - 1);
        return read_error(why);
    }
    if (ctx->overflow) {
        char why[64];
        std::snprintf(why, sizeof why, "value longer than %u bytes", RES_TOKEN_MAX);
        return read_error(why);
    }
    return nullptr;
}

// Owns the token buffer for one parse. Copying is disabled because two copies would free the same
// buffer. A zeroed context means state EXPECT_NAME with no token in progress, which is what
// reset() returns to after a damaged resource.
struct parse_state {
    res_token tok{};
    res_parse_ctx ctx{};
    parse_state() = default;
    parse_state(const parse_state &) = delete;
    parse_state &operator=(const parse_state &) = delete;
    ~parse_state() { res_token_free(&tok); }
    void reset()
    {
        res_token_free(&tok);
        ctx = res_parse_ctx{};
    }
};

// Tokenizes [p, p+n) into res; stops at RES_DONE or an error.
errinfo *feed(parse_state &ps, const char *&p, size_t &n, int *line, int *column, resource *res)
{
    // gettoken_rap returns non-zero when the input runs out; the partial token then waits in ps
    // for the next piece. Faults are checked before the grammar, since a token cut short by a bad
    // byte or by overflow also comes back as complete.
    while (ps.ctx.state != RES_DONE && gettoken_rap(&p, &n, line, column, &ps.tok, &ps.ctx) == 0) {
        if (errinfo *e = token_fault(&ps.ctx))
            return e;
        if (errinfo *e = res_parse_token(&ps.tok, &ps.ctx, res))
            return e;
    }
    return nullptr;
}

errinfo *check_args(const resource *res, const int *line, const int *column)
{
    if (!res || !line || !column)
        return err_set(3, 17);
    return nullptr;
}

// Only forgets the old attribute list, without freeing it. A caller reusing a resource has to
// release its attributes first.
void clear_resource(resource *res)
{
    res->attrs = nullptr;
    std::memset(&res->id, 0, sizeof res->id);
}

// Input may end only between attributes or after a finished resource. Text that stops after a
// name, a colon or a value without its semicolon is reported as an unexpected end.
errinfo *end_state(const parse_state &ps)
{
    if ((ps.ctx.state != EXPECT_NAME && ps.ctx.state != RES_DONE) || token_open(&ps.ctx))
        return unexpected_end();
    return nullptr;
}

// Counts runs of non-blank characters. The range from tab to carriage return also covers newline,
// vertical tab and form feed, so "a  b" gives 2 and a text of blanks gives 0.
size_t count_words(const char *text)
{
    size_t n = 0;
    bool in = false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const bool space = *p == ' ' || (*p >= '\t' && *p <= '\r');
        if (!space && !in)
            ++n;
        in = !space;
    }
    return n;
}

// Null both when the attribute is missing and when it has no values, so callers need a single
// test.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// Whether each attribute of one resource is written: the type's descriptions
// leave out the not-stored ones. Both lists are ordered by name, so the
// description after the last match is tried before a search from the first.
class StoredCheck {
public:
    explicit StoredCheck(const attr *attrs) : type_(type_find(attrlist_type(attrs))) {}
    bool operator()(const attr *a)
    {
        // A type that is not registered has no descriptions to consult, so its attributes are all
        // written.
        if (!type_)
            return true;
        // While both lists advance in step, each lookup costs one comparison. A miss falls back to
        // the full search, so a differing order costs time but not correctness.
        const rap_handler *h = last_ && last_->next && matches(last_->next, a->name)
                                   ? last_->next
                                   : attrhand_find(type_, a->name);
        // An attribute without a description is written, and last_ stays where it was, so the next
        // attribute can still match the description after it.
        if (!h)
            return true;
        last_ = h;
        return !(h->info->flags & ATTR_NOSTORE);
    }

private:
    static bool matches(const rap_handler *h, const char *name)
    {
        return h->info && h->info->name && qj_straicmp(h->info->name, name) == 0;
    }
    const rap_type *type_;
    const rap_handler *last_ = nullptr;
};

}  // namespace

void res_token_free(res_token *tok)
{
    // Leaves the token empty but usable: the next reserve() allocates again, and a second call
    // frees a null pointer, which does nothing.
    std::free(tok->text);
    tok->text = nullptr;
    tok->cap = 0;
}

int gettoken_rap(const char **pos, size_t *left, int *line, int *column, res_token *tok,
                 res_parse_ctx *ctx)
{
    if (!pos) {
        ctx->in_progress = 0;
        return 0;
    }
    // A partial token is resumed only if the counters equal those saved when it stopped. A reader
    // that feeds a line in pieces must therefore leave line and column untouched between pieces;
    // otherwise the half-read token is discarded and a new one begins.
    if (!ctx->in_progress || ctx->line != *line || ctx->column != *column)
        start_token(tok, ctx);
    ctx->in_progress = 1;
    const char *p = *pos;
    size_t n = *left;
    int ln = *line, col = *column;
    bool done = false;
    auto consume = [&](char c) {
        ++p;
        --n;
        ++col;
        if (c == '\n') {
            ++ln;
            col = 0;
        }
    };
    while (!done && n > 0) {
        // Checked before each character, so add_char can store without a test of its own and there
        // is still space for the terminator.
        if (!reserve(tok, ctx)) {
            done = true;
            break;
        }
        const char c = *p;
        // Tested ahead of the other states, so a control byte is refused inside comments and
        // quotes as well.
        if (is_binary(static_cast<unsigned char>(c))) {
            ctx->bad_byte = static_cast<unsigned char>(c) + 1;
            consume(c);
            done = true;
            break;
        }
        // A comment swallows its newline, so a comment line does not act as the empty line that
        // ends a resource. When the comment began inside a word, that word goes on in the next
        // line.
        if (ctx->in_comment) {
            consume(c);
            if (c == '\n')
                ctx->in_comment = 0;
        } else if (ctx->escape) {
            // A backslash before a newline joins the two lines. A carriage return leaves the
            // escape pending, so a backslash before a CR LF pair joins them as well. Other
            // characters are taken literally, including quotes and separators.
            consume(c);
            if (c == '\n') {
                ctx->escape = 0;
            } else if (c != '\r') {
                add_char(tok, ctx, c);
                ctx->escape = 0;
            }
        } else if (ctx->in_quotes) {
            // Separators, # and newlines are plain text inside quotes; only a closing quote or a
            // backslash has a meaning here, and carriage returns are dropped. quote_end marks how
            // much of the word finish_word must not trim.
            consume(c);
            if (c == '"') {
                ctx->in_quotes = 0;
                ctx->quote_end = ctx->wpos;
            } else if (c == '\\') {
                ctx->escape = 1;
            } else if (c != '\r') {
                add_char(tok, ctx, c);
            }
        } else if (ctx->in_word) {
            // The separator is not consumed: it ends the word here and is read by the next call as
            // a token of its own.
            if (c == ',' || c == ':' || c == ';' || c == '\n') {
                finish_word(tok, ctx);
                done = true;
                break;
            }
            // Quotes may open in the middle of a word and do not split it: a"b,c"d becomes the
            // single word ab,cd. Blanks are kept as well, which lets names such as "resource
            // identifier" be one token.
            consume(c);
            if (c == '"')
                ctx->in_quotes = 1;
            else if (c == '#')
                ctx->in_comment = 1;
            else if (c == '\\')
                ctx->escape = 1;
            else if (c != '\r')
                add_char(tok, ctx, c);
        } else if (ctx->after_sep) {
            // After a comma or semicolon, blanks and at most one newline belong to the separator.
            // That lets values and attributes continue on the next line: after "a: b;" the first
            // newline is absorbed here, and only a second one becomes the newline token that ends
            // the resource. Any other character is left for the next token.
            if (c == ' ' || c == '\t' || c == '\r') {
                consume(c);
            } else {
                if (c == '\n')
                    consume(c);
                done = true;
            }
        } else {
            consume(c);
            switch (c) {
            case ' ':
            case '\t':
            case '\r':
                break;
            case '\n':
                tok->kind = RES_TOK_NEWLINE;
                done = true;
                break;
            case '"':
                ctx->in_word = 1;
                ctx->in_quotes = 1;
                break;
            case '#':
                ctx->in_comment = 1;
                break;
            case ',':
                tok->kind = RES_TOK_COMMA;
                ctx->after_sep = 1;
                break;
            case ';':
                tok->kind = RES_TOK_SEMICOLON;
                ctx->after_sep = 1;
                break;
            case ':':
                // Unlike the other separators, a colon does not absorb a newline. A line end
                // straight after it therefore ends the resource unless it is escaped.
                tok->kind = RES_TOK_COLON;
                done = true;
                break;
            case '\\':
                ctx->in_word = 1;
                ctx->escape = 1;
                break;
            default:
                ctx->in_word = 1;
                add_char(tok, ctx, c);
                break;
            }
        }
        // Stops at once, so an overlong word is reported by feed instead of growing further.
        if (ctx->overflow)
            done = true;
    }
    *pos = p;
    *left = n;
    *line = ln;
    *column = col;
    if (done) {
        // Covers words cut short by a bad byte or by overflow, which did not pass through
        // finish_word. The buffer is null here if its allocation failed.
        if (tok->kind == RES_TOK_WORD && tok->text)
            tok->text[ctx->wpos] = '\0';
        ctx->in_progress = 0;
        return 0;
    }
    // Saved for the comparison at the start of the next call, which decides whether this token
    // continues.
    ctx->line = ln;
    ctx->column = col;
    return 1;
}

// State machine over name, colon, value and comma. A semicolon or newline is handled before the
// state is looked at, so either can close an attribute anywhere: "a:;" gives an attribute with no
// values, and "a: b" with a line end completes the resource without a semicolon.
errinfo *res_parse_token(res_token *tok, res_parse_ctx *ctx, resource *res)
{
    if (tok->kind == RES_TOK_SEMICOLON) {
        ctx->state = EXPECT_NAME;
        return nullptr;
    }
    if (tok->kind == RES_TOK_NEWLINE) {
        ctx->state = RES_DONE;
        return nullptr;
    }
    const char *word = tok->text ? tok->text : "";
    switch (ctx->state) {
    case EXPECT_NAME:
        ctx->cur = nullptr;
        ctx->tail = nullptr;
        ctx->in_resid = 0;
        if (tok->kind != RES_TOK_WORD) {
            attrlist_addlist(&res->attrs, "unknown", nullptr);
            return msg_create(85104, PARSE_CODE, "Missing attribute name while parsing resource");
        }
        ctx->state = EXPECT_COLON;
        // The first 63 bytes are still added as an attribute, so the failed resource shows which
        // name was refused.
        if (std::strlen(word) > static_cast<size_t>(RES_NAME_MAX)) {
            std::string cut(word, RES_NAME_MAX);
            attrlist_addlist(&res->attrs, cut.c_str(), nullptr);
            return msg_create(85105, PARSE_CODE,
                              "Resource name is larger than the maximum size [%d characters] "
                              "allowed",
                              ARGDESC_INT, inttostr(RES_NAME_MAX + 1));
        }
        // The identifier is not an attribute: cur stays null and its value goes to res->id. A
        // resource made up of this line alone thus has no attributes.
        if (qj_stricmp(word, "resource identifier") == 0) {
            ctx->in_resid = 1;
            return nullptr;
        }
        // If the returned attribute already holds values, the walk ends on the last of them and
        // new ones are appended behind it. With no values, tail stays null.
        ctx->cur = attrlist_addlist(&res->attrs, word, nullptr);
        for (ctx->tail = ctx->cur->values; ctx->tail && ctx->tail->next;)
            ctx->tail = ctx->tail->next;
        return nullptr;
    case EXPECT_COLON:
        if (tok->kind == RES_TOK_COLON) {
            ctx->state = EXPECT_VALUE;
            return nullptr;
        }
        return msg_create(85106, PARSE_CODE, "Missing separator while parsing resource");
    case EXPECT_VALUE:
        if (tok->kind == RES_TOK_COLON)
            return msg_create(85107, PARSE_CODE, "Unterminated resource value list");
        ctx->state = AFTER_VALUE;
        if (tok->kind == RES_TOK_WORD) {
            if (ctx->in_resid) {
                resid id;
                // Text that string_resid rejects is not a parse error; res->id just keeps its
                // earlier content.
                if (string_resid(word, &id) == 0)
                    res->id = id;
            } else if (ctx->cur) {
                vallist_append(&ctx->cur->values, &ctx->tail, word);
            }
        }
        return nullptr;
    case AFTER_VALUE:
        if (tok->kind == RES_TOK_COMMA) {
            ctx->state = EXPECT_VALUE;
            return nullptr;
        }
        // Typical of a forgotten semicolon: in "a: b: c" the second colon arrives while a comma or
        // the end of the attribute is due.
        if (tok->kind == RES_TOK_COLON)
            return msg_create(85107, PARSE_CODE, "Unterminated resource value list");
        return msg_create(85108, PARSE_CODE,
                          "Missing separator between values while parsing resource");
    default:
        return nullptr;
    }
}

errinfo *res_parsefp(FILE *fp, char *buf, int size, int *line, int *column, resource *res)
{
    if (errinfo *e = check_args(res, line, column))
        return e;
    clear_resource(res);
    // A buffer of one byte holds nothing but the terminator, so the read loop could not advance.
    if (!fp || !buf || size < 2)
        return err_set(3, 17);
    parse_state ps;
    bool line_start = true;
    while (ps.ctx.state != RES_DONE) {
        if (!qj_fgets(buf, size, fp))
            break;
        size_t len = std::strlen(buf);
        if (len > static_cast<size_t>(size - 1))
            len = static_cast<size_t>(size - 1);
        // A short piece without a line end that is not the stream's end
        // stopped at a zero byte.
        if (len < static_cast<size_t>(size - 1) && (len == 0 || buf[len - 1] != '\n') &&
            !std::feof(fp))
            return read_error("invalid byte 0x00");
        // Pieces of one long line continue its column, so a token cut by a
        // piece boundary goes on in the next piece.
        if (line_start)
            *column = 0;
        // A piece that fills the buffer without a newline leaves this false; the column then runs
        // on and matches the position saved in the tokenizer.
        line_start = len > 0 && buf[len - 1] == '\n';
        const char *p = buf;
        // RES_DONE is reached only by a newline token, and a newline is the last byte of a piece,
        // so nothing that belongs to the next resource is lost when this function returns.
        if (errinfo *e = feed(ps, p, len, line, column, res))
            return e;
    }
    return end_state(ps);
}

namespace {

// Adds the resources parse_one reads while `more` holds; on a failure the
// list is emptied and the error returned.
template <class More, class ParseOne>
errinfo *parse_list(reslist **list, More more, ParseOne parse_one)
{
    // The list may already hold entries. On an error they are freed along with the new ones, so
    // the caller must not keep pointers into it.
    if (!list)
        return err_set(3, 17);
    while (more()) {
        resource r{};
        if (errinfo *e = parse_one(r)) {
            attrlist_free(r.attrs);
            reslist_free(*list);
            *list = nullptr;
            return e;
        }
        // Extra empty lines between resources parse as resources without attributes; they are
        // passed over here.
        if (r.attrs)
            reslist_add(list, &r);
    }
    return nullptr;
}

}  // namespace

errinfo *reslist_parsefp(FILE *fp, char *buf, int size, int *line, int *column, reslist **list)
{
    // A null stream yields no resources and no error. The ferror test matters because a failed
    // read does not set the end-of-file flag, and the loop would otherwise go on.
    return parse_list(
        list, [&] { return fp && !std::feof(fp) && !std::ferror(fp); },
        [&](resource &r) { return res_parsefp(fp, buf, size, line, column, &r); });
}

errinfo *res_parsefd(int fd, resfd_state *st, int *line, int *column, resource *res, int keep_going,
                     int *eof)
{
    if (errinfo *e = check_args(res, line, column))
        return e;
    clear_resource(res);
    if (!st || !eof)
        return err_set(3, 17);
    *eof = 0;
    parse_state ps;
    errinfo *err = nullptr;
    bool skipping = false;  // after an error in keep-going mode
    char last = '\n';       // last byte passed while skipping
    while (ps.ctx.state != RES_DONE) {
        // Refills only when the block is used up. Bytes behind the end of one resource stay in st
        // for the next call, so the same st must be passed for the whole file.
        if (st->block_pos >= st->nread) {
            st->block_pos = 0;
            st->nread = read(fd, st->block, sizeof st->block);
            if (st->nread <= 0)
                break;
        }
        if (skipping) {
            // Up to and past the next empty line; lines still count.
            while (st->block_pos < st->nread) {
                const char c = st->block[st->block_pos++];
                if (c == '\n') {
                    ++*line;
                    if (last == '\n') {
                        skipping = false;
                        break;
                    }
                }
                last = c;
            }
            if (!skipping) {
                DPRINTF(1, "res_parsefd: resource skipped: %s\n", err->text ? err->text : "");
                err = nullptr;
                *column = 0;
            }
            continue;
        }
        // Gathers one line, which may span several blocks. A line longer than RES_BLOCK_SIZE is
        // fed in pieces of 2048 bytes, and the tokenizer joins them through the unchanged
        // counters.
        while (st->block_pos < st->nread && st->line_end < RES_BLOCK_SIZE) {
            const char c = st->block[st->block_pos++];
            st->line[st->line_end++] = c;
            if (c == '\n')
                break;
        }
        if (st->line_end < RES_BLOCK_SIZE && st->line[st->line_end - 1] != '\n')
            continue;  // the block ran out inside the line
        const char *p = st->line;
        size_t n = static_cast<size_t>(st->line_end);
        err = feed(ps, p, n, line, column, res);
        // Has to be read before line_end is cleared, as it decides how skipping starts.
        const bool line_ended = st->line[st->line_end - 1] == '\n';
        st->line_end = 0;
        if (!err)
            continue;
        if (!keep_going)
            return err;
        // Count the rest of the failed line as skipped.
        for (; n > 0; --n)
            if (*p++ == '\n')
                ++*line;
        // Drops everything read of the damaged resource, together with the token and grammar
        // state, so parsing restarts at a name after the skip.
        attrlist_free(res->attrs);
        clear_resource(res);
        ps.reset();
        skipping = true;
        // If the failed piece ended its line, an immediately following newline is already the
        // empty line that ends the skip. If it stopped mid-line, the next newline merely ends that
        // line, so a zero byte is put here instead.
        last = line_ended ? '\n' : '\0';
    }
    if (skipping) {
        // The damaged resource ran to the end of the input: it is dropped.
        DPRINTF(1, "res_parsefd: resource skipped: %s\n", err && err->text ? err->text : "");
        err = nullptr;
    }
    // A partial line at the end of the input is tokenized too.
    if (st->line_end > 0 && st->nread <= 0) {
        const char *p = st->line;
        size_t n = static_cast<size_t>(st->line_end);
        st->line_end = 0;
        if (errinfo *e = feed(ps, p, n, line, column, res))
            return e;
    }
    // The schedule error is held back: a read failure or an unexpected end found below is returned
    // in its place. keep_going plays no part from here on.
    errinfo *result = nullptr;
    if (res->attrs)
        result = res_validate(res);
    // Set only after a read returned 0. If the last resource ends exactly with a block, eof stays
    // 0 and the next call yields an empty resource, which the list reader passes over.
    if (st->nread == 0) {
        *eof = 1;
    } else if (st->nread < 0) {
        st->nread = 0;
        return read_error(std::strerror(errno));
    }
    if (ps.ctx.state != RES_DONE) {
        if (errinfo *e = end_state(ps))
            return e;
    }
    return result;
}

errinfo *reslist_parsefd(const char *name, int fd, int keep_going, reslist **list)
{
    if (!list)
        return err_set(3, 17);
    const time_t start = qj_time(nullptr);
    // One zeroed state serves all resources of the file; nread 0 makes the first call read a
    // block. The line counter also runs on, so errors name the line within the file.
    auto st = std::make_unique<resfd_state>();
    int line = 0, column = 0, eof = 0;
    errinfo *err = parse_list(
        list, [&] { return !eof; },
        [&](resource &r) {
            return res_parsefd(fd, st.get(), &line, &column, &r, keep_going, &eof);
        });
    if (err) {
        resfd_markerror(fd, &line, err);
        return err;
    }
    const time_t took = qj_time(nullptr) - start;
    if (took > 1)
        DPRINTF(1, "reslist_parsefd time for \"%s\": %d\n", name ? name : "?",
                static_cast<int>(took));
    return nullptr;
}

errinfo *res_parsebuf(const char **text, int *line, int *column, resource *res)
{
    if (errinfo *e = check_args(res, line, column))
        return e;
    clear_resource(res);
    if (!text || !*text)
        return err_set(3, 17);
    parse_state ps;
    size_t n = std::strlen(*text);
    const char *p = *text;
    // The position is stored even on an error, so the caller can see where parsing stopped. After
    // RES_DONE it points to the text of the next resource.
    errinfo *err = feed(ps, p, n, line, column, res);
    *text = p;
    if (err)
        return err;
    if (ps.ctx.state == RES_DONE)
        return nullptr;
    return end_state(ps);
}

errinfo *reslist_parsebuf(const char **text, int *line, int *column, reslist **list)
{
    return parse_list(
        list, [&] { return text && *text && **text; },
        [&](resource &r) { return res_parsebuf(text, line, column, &r); });
}

int res_parseline(const char *text, resource *res)
{
    int line = 0, column = 0;
    // Null text is parsed as empty text, which gives success and a resource without attributes.
    const char *p = text ? text : "";
    errinfo *err = res_parsebuf(&p, &line, &column, res);
    if (!err)
        return 0;
    msg_print(146095, err->code, MSG_STDERR, "Resource parse error: %s\n", ARGDESC_ERRSTR,
              err->text ? err->text : "");
    // The caret is right-aligned in a field of column characters, so it stands under the last one
    // consumed. For "a,b" the missing colon is noticed after the comma, at column 2, and the caret
    // is printed below the comma.
    std::fprintf(stderr, "%s%*s\n", text ? text : "", column, "^");
    // A null resource gets here too, since res_parsebuf reports it as an error.
    if (res) {
        attrlist_free(res->attrs);
        res->attrs = nullptr;
    }
    err_free(err);
    return -1;
}

namespace {

std::string marker_line(int line, const errinfo *err)
{
    // The leading # makes the line a comment to the tokenizer, so a marked file can be parsed
    // again.
    const char *text = render_string(82366, nullptr, "# Parse error on line %d: %s\n", ARGDESC_INT,
                                     inttostr(line), ARGDESC_ERRSTR,
                                     err && err->text ? err->text : "");
    return text ? text : "";
}

}  // namespace

void resfd_markerror(int fd, int *line, errinfo *err)
{
    if (lseek(fd, 0, SEEK_END) < 0) {
        DPRINTF(1, "resfd_markerror: lseek() failed %s", std::strerror(errno));
        return;
    }
    const std::string text = marker_line(line ? *line : 0, err);
    std::string_view rest(text);
    // write may accept only part of the text or be interrupted by a signal; the loop continues
    // with the remainder. Another failure gives up silently, and the line counter is still reset.
    while (!rest.empty()) {
        const ssize_t w = write(fd, rest.data(), rest.size());
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            break;
        }
        rest.remove_prefix(static_cast<size_t>(w));
    }
    if (line)
        *line = 0;
}

void resfp_markerror(FILE *fp, int *line, errinfo *err)
{
    if (std::fseek(fp, 0, SEEK_END) != 0) {
        DPRINTF(1, "resff_markerror: fseek() failed %s", std::strerror(errno));
        return;
    }
    std::fprintf(fp, "%s", marker_line(line ? *line : 0, err).c_str());
    if (line)
        *line = 0;
}

errinfo *res_validate(const resource *res)
{
    const char *type = attrlist_type(res->attrs);
    // Resources of other types are not checked and pass.
    if (!type || !*type || qj_stricmp(type, "QVR schedule") != 0)
        return nullptr;
    const char *name = first_value(res->attrs, "name");
    const bool named = name && *name;
    const attr *action = attrlist_find(res->attrs, "action");
    if (!action) {
        if (named)
            return msg_create(201048, PARSE_CODE, "Invalid schedule '%s' read. Missing 'action'.",
                              ARGDESC_NAME, name);
        return msg_create(201049, PARSE_CODE, "Invalid schedule read. Missing 'action'.");
    }
    // Only the first value is counted, and its words are separated by blanks, not commas: "action:
    // a b c" counts 3, while "action: a, b, c" counts 1. No values counts as 0.
    const int count = action->values ? static_cast<int>(count_words(action->values->text)) : 0;
    const char *period = first_value(res->attrs, "period");
    // A period other than month or week keeps -1, which no count can equal, so such a schedule is
    // refused. A missing period is treated as month.
    int expected = -1;
    if (!period || qj_stricmp(period, "month") == 0)
        expected = 31;
    else if (qj_stricmp(period, "week") == 0)
        expected = 7;
    if (count == expected)
        return nullptr;
    if (named)
        return msg_create(201046, PARSE_CODE,
                          "Invalid schedule '%s' read. Expected %d actions, read %d", ARGDESC_NAME,
                          name, ARGDESC_INT, inttostr(expected), ARGDESC_INT, inttostr(count));
    return msg_create(201047, PARSE_CODE, "Invalid schedule read. Expected %d actions, read %d",
                      ARGDESC_INT, inttostr(expected), ARGDESC_INT, inttostr(count));
}

int res_store(FILE *fp, const resource *res)
{
    StoredCheck stored(res->attrs);
    bool failed = false;
    // A short write is remembered instead of stopping the loop, so the result is decided once
    // after the attributes.
    auto put = [&](std::string_view s) {
        if (!s.empty() && std::fwrite(s.data(), 1, s.size(), fp) != s.size())
            failed = true;
    };
    for (const attr *a = res->attrs; a; a = a->next) {
        if (!stored(a))
            continue;
        const std::string name = val_str(a->name, 0);
        put(name);
        put(":");
        // Counts the name, its colon and the blank before the first value.
        size_t column = name.size() + 2;
        for (const val *v = a->values; v; v = v->next) {
            const std::string_view written = val_str(v->text, 0);
            const size_t n = written.size();
            // A value that would bring the column to 80 moves to a new line. After the 6-byte name
            // "action" column is 8: a 71-byte value gives 79 and stays, a 72-byte one gives 80 and
            // moves.
            if (column + n >= STORE_WIDTH) {
                // Before the first value the newline needs a backslash, since a bare one after the
                // colon would end the resource when read back. Later values follow a comma, which
                // absorbs the newline.
                put(v == a->values ? "\\\n" : "\n");
                put(written);
                column = n;
            } else {
                put(" ");
                put(written);
                column += n + 1;
            }
            if (v->next) {
                put(",");
                ++column;
            }
        }
        put(";\n");
    }
    if (failed || std::ferror(fp))
        return -1;
    // Must come last: the line has no semicolon, so its newline ends the resource for a reader and
    // nothing after it would belong to it.
    return std::fprintf(fp, "%s: %s\n", "resource identifier", resid_string(&res->id)) < 0 ? -1 : 0;
}

size_t res_storebuf(char *buf, size_t size, attr **attrs)
{
    if (!attrs)
        return 0;
    size_t total = 0;
    if (buf && size > 0)
        buf[0] = '\0';
    // total grows by the full length even when the copy is cut, so a result of size or more means
    // truncation. With size 8 and a text of 12 bytes, 7 bytes and the terminator are stored and 12
    // is returned. Once a piece is cut, total + 1 is no longer below size and later pieces are
    // only counted.
    auto put = [&](std::string_view s) {
        if (buf && total + 1 < size) {
            const size_t room = size - 1 - total;
            const size_t n = s.size() < room ? s.size() : room;
            std::memcpy(buf + total, s.data(), n);
            buf[total + n] = '\0';
        }
        total += s.size();
    };
    // Unlike res_store, this writer gets only the attributes, so the text carries no resource
    // identifier.
    StoredCheck stored(*attrs);
    for (const attr *a = *attrs; a; a = a->next) {
        if (!stored(a))
            continue;
        put(val_str(a->name, 0));
        put(":");
        for (const val *v = a->values; v; v = v->next) {
            put(" ");
            put(val_str(v->text, 0));
            if (v->next)
                put(",");
        }
        put(";");
    }
    // A reader hands on a semicolon only when it sees a character after it, so this newline is
    // what completes the last attribute.
    put("\n");
    return total;
}

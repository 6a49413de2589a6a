// Block-format parameter files: reading, writing, updating one parameter, rewriting safely.
#include "module/parm/krix_cfg_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_strutil.h"
#include "module/util/tqv_tokenize.h"
#include "qvr/lib/rap/resencrypt.h"

namespace {

constexpr int kCode = 53000;

errinfo *at_line(int msgnum, const char *format, uint32_t line)
{
    return msg_create(msgnum, kCode, format, ARGDESC_INT, inttostr(static_cast<int>(line)));
}

// Takes over err: it is destroyed here, so the caller must not use it again.
errinfo *from_error(tqv_error_t err)
{
    errinfo *rec = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return rec;
}

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

// The parameters whose value is the rest of the line as it stands. In them a comma, "=", "#" or
// quote is plain text and does not separate, comment or quote. The names are compared
// case-sensitively.
bool is_raw_name(const char *name)
{
    return !std::strcmp(name, "USER_PSWD") || !std::strcmp(name, "UTILDB_PSWD") ||
           !std::strcmp(name, "DB2_PSWD") || !std::strcmp(name, "PATH");
}

bool has_line_break(const char *text)
{
    // Accepts null, which counts as having no line break.
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

// Whether the next token starts with a quote, seen on a copy of the tokenizer.
bool next_is_quoted(const tqv_tokenize_s &t)
{
    const val *cur = t.cur;
    const char *pos = t.pos;
    // Skips blanks and moves to the following line where a text ends, but stops at a newline. A
    // newline is itself the next token and no quote, so the answer is then false.
    while (cur && pos) {
        while (*pos && *pos != '\n' && qj_isspace(static_cast<unsigned char>(*pos)))
            ++pos;
        if (*pos)
            return is_quote(*pos);
        cur = cur->next;
        pos = cur ? cur->text : nullptr;
    }
    return false;
}

// One token; a comment (an unquoted word beginning with "#") skips the rest of
// its line and comes back as a newline.
tqv_error_t next_token(tqv_tokenize_t t, int keep_spaces, char **token)
{
    // Has to be asked before the token is read: a quoted value such as "#1" must not be taken for
    // a comment.
    bool quoted = next_is_quoted(*t);
    tqv_error_t err = tqv_tokenize_get_next_token_skip_space_opt(t, token, keep_spaces);
    if (err || !*token || quoted || (*token)[0] != '#')
        return err;
    // The comment word is replaced by a newline and the tokenizer moves past the rest of the line.
    // A comment behind a value therefore ends the value just as the line end would.
    std::free(*token);
    *token = strdup("\n");
    tqv_tokenize_advance(t);
    return *token ? nullptr : tqv_error_create("krix_cfg_file", TQV_AREA_UTIL, TQV_ERR_NOMEM);
}

// The next token that is neither a newline nor a comment (word mode).
tqv_error_t significant(tqv_tokenize_t t, char **token)
{
    // Returns with a null token at the end of the input, so callers must tell that apart from an
    // error.
    for (;;) {
        tqv_error_t err = next_token(t, 0, token);
        if (err || !*token || std::strcmp(*token, "\n") != 0)
            return err;
        std::free(*token);
        *token = nullptr;
    }
}

// Owns one token text and frees it at the end of the scope, which covers the many early returns
// below. It must not be copied, as both copies would free the same text.
struct Token {
    char *text = nullptr;
    ~Token() { std::free(text); }
    void reset()
    {
        std::free(text);
        text = nullptr;
    }
    bool is(const char *s) const { return text && !std::strcmp(text, s); }
};

errinfo *get_apptype(tqv_logger_t logger, const tqv_tokenize_s &at, uint32_t *type)
{
    static const char fn[] = "krix_cfg_file_get_apptype";
    tqv_logger_entry_msg(logger, fn);
    tqv_tokenize_s t = at;  // nothing consumed
    errinfo *rec = nullptr;
    Token first, second;
    *type = 0;
    // Two tokens of lookahead decide: a word followed by "{" opens a block, a word followed by "="
    // starts a loose list with type 0. An empty rest also gives type 0 without an error, which the
    // read loop uses to find the end.
    tqv_error_t err = significant(&t, &first.text);
    if (!err && first.text)
        err = significant(&t, &second.text);
    if (err) {
        rec = from_error(err);
    } else if (second.is("{")) {
        *type = str_to_app_type(first.text);
        static const uint32_t blocks[] = {KRIX_APP_DB2,        KRIX_APP_INFORMIX, KRIX_APP_LOTUS,
                                          KRIX_APP_LOTUS_DAOS, KRIX_APP_MYSQL,    KRIX_APP_ORACLE,
                                          KRIX_APP_SYBASE,     KRIX_APP_IQ};
        bool known = false;
        // A word that str_to_app_type maps to a type outside this list is refused as well, so only
        // these types can open a block.
        for (uint32_t b : blocks)
            known = known || b == *type;
        if (!known) {
            *type = 0;
            rec = msg_create(
                74945, kCode,
                "Expected application type on line %d. Instead the symbol '%s' was found.",
                ARGDESC_INT, inttostr(static_cast<int>(t.line_num)), ARGDESC_STRING, first.text);
        }
    } else if (second.text && !second.is("=")) {
        rec = msg_create(72249, kCode,
                         "Expected a '{'or '=' on line %d.  Instead the symbol '%s' was found",
                         ARGDESC_INT, inttostr(static_cast<int>(t.line_num)), ARGDESC_STRING,
                         second.text);
    }
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

// What the pair walk reports for each pair.
struct Pair {
    // Points into a token of walk_pairs and is valid only during the callback.
    const char *name;
    // The callback must store or free the list, since walk_pairs does not touch it again.
    val *values;  // handed over
    uint32_t name_line;
    uint32_t last_line;  // line of the last value (the "=" without values)
};

// Reads the values after "=" into *values; last_line follows the last value.
errinfo *read_values(tqv_tokenize_t t, const char *name, uint32_t app_type, bool in_block,
                     val **values, uint32_t *last_line, bool *block_end)
{
    val *tail = nullptr;
    if (is_raw_name(name)) {
        if (!t->cur || !t->pos)
            return in_block ? msg_create(30477, kCode,
                                         "End of file was reached. There is no closing '}'.")
                            : nullptr;
        // Takes everything behind the "=" as one value with the outer blanks removed: from
        // "USER_PSWD = a,b=c #d" the value is "a,b=c #d".
        std::string rest(t->pos);
        size_t b = 0, e = rest.size();
        while (b < e && qj_isspace(static_cast<unsigned char>(rest[b])))
            ++b;
        while (e > b && qj_isspace(static_cast<unsigned char>(rest[e - 1])))
            --e;
        vallist_append(values, &tail, rest.substr(b, e - b).c_str());
        *last_line = t->line_num;
        // Moves past the line just used; the line number was noted before this.
        tqv_tokenize_advance(t);
        return nullptr;
    }
    // These two flags are the whole state of the list. A value is allowed at the start or after a
    // comma, and a newline ends the list unless a comma came last.
    bool first = true, after_comma = false;
    for (;;) {
        Token tok;
        if (tqv_error_t err = next_token(t, 1, &tok.text))
            return from_error(err);
        if (!tok.text)
            return in_block ? msg_create(30477, kCode,
                                         "End of file was reached. There is no closing '}'.")
                            : nullptr;
        // The line of the token just read, used for messages and, when the token is a value, for
        // last_line.
        uint32_t line = t->line_num;
        if (tok.is("="))
            return msg_create(
                30481, kCode,
                "An extra '=' sign was found while reading the values for the '%s' "
                "parameter on line %d. If you would like the '=' sign to be part of a "
                "value please enclose it in quotes.",
                ARGDESC_STRING, name, ARGDESC_INT, inttostr(static_cast<int>(line)));
        // Here the brace ends the parameter and the block at once, as in "A=1 }". It has been
        // consumed, so block_end tells walk_pairs not to wait for another.
        if (tok.is("}")) {
            if (after_comma)
                return msg_create(30482, kCode,
                                  "The '%s' parameter definition ends in a comma.  However, a "
                                  "'}' was found on line %d indicating the end of the parameter "
                                  "block.  Please remove the comma or add another value to the "
                                  "parameter '%s'.",
                                  ARGDESC_STRING, name, ARGDESC_INT,
                                  inttostr(static_cast<int>(line)), ARGDESC_STRING, name);
            *block_end = true;
            return nullptr;
        }
        if (tok.is(",")) {
            after_comma = true;
            continue;
        }
        // After a comma the list goes on in the next line, so "A=1," followed by "2" gives two
        // values. Otherwise the parameter is complete, and "A=" alone gives none.
        if (tok.is("\n")) {
            if (after_comma)
                continue;
            return nullptr;
        }
        // Catches "A=x y", where the blank would otherwise silently make two values.
        if (!first && !after_comma)
            return at_line(30483,
                           "Two values were specified without a ',' to separate them on line %d.",
                           line);
        const char *text = tok.text;
        // Lotus levels are brought to one spelling while reading, the same mapping that
        // level_mapped makes for the other file format.
        if ((app_type == KRIX_APP_LOTUS || app_type == KRIX_APP_LOTUS_DAOS) &&
            !std::strcmp(name, "QVR_BACKUP_LEVEL") &&
            (!strcasecmp(text, "txnlogs") || !std::strcmp(text, "1")))
            text = "txnlog";
        vallist_append(values, &tail, text);
        *last_line = line;
        first = after_comma = false;
    }
}

// Walks the pairs of one block (or loose list) up to its end; on_pair takes
// each pair. brace_line receives the line of the closing "}" (0 without).
template <typename OnPair>
errinfo *walk_pairs(tqv_tokenize_t t, uint32_t app_type, bool in_block, bool eof_is_error,
                    uint32_t *brace_line, OnPair on_pair)
{
    *brace_line = 0;
    for (;;) {
        Token name;
        if (tqv_error_t err = significant(t, &name.text))
            return from_error(err);
        // A loose list ends with the file, while a typed block still needs its "}".
        if (!name.text)
            return eof_is_error ? msg_create(30477, kCode,
                                             "End of file was reached. There is no closing '}'.")
                                : nullptr;
        if (name.is("}")) {
            *brace_line = t->line_num;
            return nullptr;
        }
        if (name.is("=") || name.is(","))
            return msg_create(38544, kCode,
                              "Expected the NAME of a NAME=VALUE pair on line %d.  Instead the "
                              "character '%c' was encountered.",
                              ARGDESC_INT, inttostr(static_cast<int>(t->line_num)), ARGDESC_CHAR,
                              chartostr(name.text[0]));
        uint32_t name_line = t->line_num;
        Token eq;
        // Line ends and comments are skipped here too, so the "=" may stand on a later line than
        // the name.
        if (tqv_error_t err = significant(t, &eq.text))
            return from_error(err);
        if (!eq.text)
            return at_line(72247,
                           "An '=' in a NAME=VALUE pair was expected on line %d.  Empty symbol was "
                           "obtained instead.",
                           t->line_num);
        if (!eq.is("="))
            return msg_create(30474, kCode,
                              "An '=' in a NAME=VALUE pair was expected on line %d.  The symbol "
                              "'%s' was obtained instead.",
                              ARGDESC_INT, inttostr(static_cast<int>(t->line_num)), ARGDESC_STRING,
                              eq.text);
        val *values = nullptr;
        // Starts at the line of the "=", so a parameter without values still has a last line.
        uint32_t last_line = t->line_num;
        bool block_end = false;
        errinfo *rec = read_values(t, name.text, app_type, eof_is_error, &values, &last_line,
                                   &block_end);
        if (rec) {
            // Values collected before the error were not handed over yet and have to be freed
            // here.
            vallist_free(values);
            return rec;
        }
        on_pair(Pair{name.text, values, name_line, last_line});
        if (block_end) {
            *brace_line = t->line_num;
            return nullptr;
        }
    }
    (void)in_block;
}

errinfo *parse_block(tqv_logger_t logger, tqv_tokenize_t t, uint32_t app_type, attr **attrs)
{
    static const char fn[] = "krix_cfg_file_parse_block";
    tqv_logger_entry_msg(logger, fn);
    errinfo *rec = nullptr;
    // get_apptype only peeked at the type name and the "{", so both are consumed here before the
    // pairs begin. A loose list has no such header.
    if (app_type != 0) {
        for (int i = 0; i < 2 && !rec; ++i) {
            Token skip;
            if (tqv_error_t err = significant(t, &skip.text))
                rec = from_error(err);
        }
    }
    uint32_t brace = 0;
    if (!rec)
        rec = walk_pairs(t, app_type, app_type != 0, app_type != 0, &brace,
                         [&](const Pair &p) { attrlist_setlist_nodup(attrs, p.name, p.values); });
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

void free_blocks(krix_cfg_block_t *b)
{
    while (b) {
        krix_cfg_block_t *next = b->next;
        attrlist_free(b->attrs);
        std::free(b);
        b = next;
    }
}

// Refuses lines that are too long or hold control bytes, reading the raw
// bytes so that a NUL is seen too.
errinfo *check_raw_lines(const char *path)
{
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    int fd = path ? open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0)
        return nullptr;  // the line reader reports it
    // Line number and length carry over from one read to the next, so a line that crosses the end
    // of the buffer is still counted whole.
    uint32_t line = 1;
    size_t len = 0;
    char buf[8192];
    errinfo *rec = nullptr;
    ssize_t n;
    while (!rec && (n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n && !rec; ++i) {
            unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c == '\n') {
                ++line;
                len = 0;
                continue;
            }
            // Control bytes other than tab, carriage return and newline are refused, and so is
            // 0x7f; bytes from 0x80 up pass, which leaves room for UTF-8 and other encodings. A
            // carriage return is not counted in the length, and a line of exactly
            // KRIX_CFG_LINE_MAX bytes is accepted.
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f)
                rec = msg_create(0, kCode,
                                 "Line %d of the parameter file '%s' holds a binary character.",
                                 ARGDESC_INT, inttostr(static_cast<int>(line)), ARGDESC_FILE, path);
            else if (c != '\r' && ++len > static_cast<size_t>(KRIX_CFG_LINE_MAX))
                rec = msg_create(0, kCode,
                                 "Line %d of the parameter file '%s' is longer than %d characters.",
                                 ARGDESC_INT, inttostr(static_cast<int>(line)), ARGDESC_FILE, path,
                                 ARGDESC_INT, inttostr(KRIX_CFG_LINE_MAX));
        }
    }
    close(fd);
    return rec;
}

errinfo *cannot_write(const char *path)
{
    return msg_create(72876, 0, "The parameter file cannot be open for writing: %s", ARGDESC_FILE,
                      path);
}

// Replaces path by text through a synced temporary file and a rename.
errinfo *replace_file(const char *path, const std::string &text)
{
    // A new file is readable and writable by its owner only; an existing one keeps its permission
    // bits.
    mode_t mode = 0600;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is refused like a directory or device.
    // The rename would otherwise replace the link instead of the file behind it.
    bool existed = lstat(path, &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        return cannot_write(path);
    if (existed)
        mode = st.st_mode & 07777;
    // The temporary file lies beside the target because rename cannot cross file systems. mkostemp
    // writes the chosen name back into temp.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return cannot_write(path);
    bool ok = fchmod(fd, mode) == 0;
    if (ok && existed && (st.st_uid != geteuid() || st.st_gid != getegid()))
        (void)!fchown(fd, st.st_uid, st.st_gid);  // kept where the process may
    // write may take only part of the text, so the loop continues from what was written. An
    // interrupted call is repeated, and a result of 0 or another error ends it as a failure.
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // Synced before the rename, as a crash could otherwise leave the target's name on a file whose
    // content never reached the disk.
    ok = ok && fsync(fd) == 0;
    // close stands first in the expression so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok) {
        ok = rename(temp.c_str(), path) == 0;
    }
    // Until the rename succeeds the old file is untouched, so a failure costs only the temporary
    // file.
    if (!ok) {
        unlink(temp.c_str());
        return cannot_write(path);
    }
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // The directory of "a/b" is "a", of "/b" it is "/", and of "b" it is ".".
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // Makes the rename itself durable. The new file is already in place, so a failure here is
        // not reported.
        fsync(dfd);
        close(dfd);
    }
    return nullptr;
}

// The format is read line by line, so text behind a line break would come back as another setting
// or as a syntax error. The record names the parameter and leaves its value out.
errinfo *line_break_refused(const char *name)
{
    return msg_create(0, kCode,
                      "The parameter '%s' holds a line break, which a parameter file cannot keep.",
                      ARGDESC_STRING, name ? name : "");
}

}  // namespace

krix_cfg_file_t *krix_cfg_file_create(tqv_logger_t logger, const char *path)
{
    auto *h = static_cast<krix_cfg_file_t *>(std::calloc(1, sizeof(krix_cfg_file_t)));
    if (!h)
        return nullptr;
    // The handle keeps a copy of the path. A null path is accepted here, but writing and updating
    // refuse such a handle.
    h->path = path ? strdup(path) : nullptr;
    if (path && !h->path) {
        std::free(h);
        return nullptr;
    }
    h->logger = logger;
    return h;
}

void krix_cfg_file_destroy(krix_cfg_file_t *h)
{
    if (!h)
        return;
    free_blocks(h->blocks);
    std::free(h->path);
    std::free(h);
}

errinfo *krix_cfg_file_read(krix_cfg_file_t *h)
{
    static const char fn[] = "krix_cfg_file_read";
    tqv_logger_t logger = h ? h->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    errinfo *rec = krix_cfg_file_read_utf8(h, 0, 0);
    tqv_logger_exit_msg_errinfo(logger, fn, rec);
    return rec;
}

// Reads the whole file into a new chain of blocks and then replaces the one in the handle. The
// utf8 argument has an effect only together with tagged.
errinfo *krix_cfg_file_read_utf8(krix_cfg_file_t *h, int utf8, int tagged)
{
    static const char fn[] = "krix_cfg_file_read_utf8()";
    if (!h)
        return msg_create(0, kCode, "The parameter file handle is NULL.");
    tqv_logger_entry_msg(h->logger, fn);
    // Runs on the raw bytes first, because a NUL would cut a line short once it has become a C
    // string.
    errinfo *rec = check_raw_lines(h->path);
    val *lines = nullptr;
    if (!rec) {
        tqv_error_t err = tagged ? tqv_read_lines_from_file_fp_tagging(h->path, &lines, utf8)
                                 : tqv_read_lines_from_file(h->path, &lines, 0);
        if (err)
            rec = from_error(err);
    }
    tqv_tokenize_t t = nullptr;
    if (!rec && !(t = tqv_tokenize_create(lines)))
        rec = msg_create(72159, kCode, "Memory allocation failure!");
    krix_cfg_block_t *blocks = nullptr, **tail = &blocks;
    // Each round peeks at the type, parses one block and appends it, until the file ends or an
    // error occurs.
    while (!rec) {
        uint32_t type = 0;
        if ((rec = get_apptype(h->logger, *t, &type)))
            break;
        attr *attrs = nullptr;
        if ((rec = parse_block(h->logger, t, type, &attrs))) {
            // The list may already hold the pairs read before the error.
            attrlist_free(attrs);
            break;
        }
        // Neither a type nor a pair means that nothing is left to read. An empty block with a type
        // does not stop here and is kept with no attributes.
        if (type == 0 && !attrs)
            break;
        auto *b = static_cast<krix_cfg_block_t *>(std::calloc(1, sizeof(krix_cfg_block_t)));
        if (!b) {
            attrlist_free(attrs);
            rec = msg_create(72159, kCode, "Memory allocation failure!");
            break;
        }
        b->app_type = type;
        b->attrs = attrs;
        *tail = b;
        // tail points at the link to fill next, so the blocks stay in file order without a search
        // for the last one.
        tail = &b->next;
        if (type == 0)
            break;  // a loose list runs to the end of the file
    }
    // The tokenizer walks the texts in lines, so it goes before they are freed.
    tqv_tokenize_destroy(t);
    vallist_free(lines);
    // A failed read leaves the handle without blocks: the partial chain is dropped here and the
    // previous one below.
    if (rec) {
        free_blocks(blocks);
        blocks = nullptr;
    }
    free_blocks(h->blocks);
    h->blocks = blocks;
    tqv_logger_exit_msg_errinfo(h->logger, fn, rec);
    return rec;
}

errinfo *krix_cfg_file_attrlist_text(uint32_t app_type, const attr *attrs, std::string *out)
{
    errinfo *rec = nullptr;
    std::string text;
    if (app_type != 0)
        text += std::string(app_type_to_str(app_type)) + " {\n";
    for (const attr *a = attrs; a && !rec; a = a->next) {
        // An attribute without a value list writes nothing, not even its name.
        if (!a->values)
            continue;
        if (has_line_break(a->name)) {
            rec = line_break_refused(a->name);
            break;
        }
        text += a->name;
        // The separator is "=" before the first value and "," before each later one, giving
        // "A=1,2".
        const char *sep = "=";
        for (const val *v = a->values; v; v = v->next) {
            if (has_line_break(v->text)) {
                rec = line_break_refused(a->name);
                break;
            }
            // A value with blanks is put in double quotes unless it already begins with a quote,
            // so x y is written as "x y". USER_PSWD is read back as the rest of its line and has
            // its own test: only a leading tab calls for quotes, and not when is_legacy_crypt
            // recognizes the text.
            bool quoted = !std::strcmp(a->name, "USER_PSWD")
                              ? v->text[0] == '\t' && !is_legacy_crypt(v->text)
                              : tqv_contains_whitespace(v->text) && !is_quote(v->text[0]);
            text += sep;
            text += quoted ? "\"" + std::string(v->text) + "\"" : std::string(v->text);
            sep = ",";
        }
        text += "\n";
    }
    if (app_type != 0)
        text += "}\n";
    // The caller's string is assigned only on success, so a refused value leaves it unchanged.
    if (!rec)
        *out = std::move(text);
    return rec;
}

// Replaces the entire file by this one block; other blocks it held are gone. The text is finished
// before the file is touched, so a refused value changes nothing on disk.
errinfo *krix_cfg_file_write_attrlist(krix_cfg_file_t *h, uint32_t app_type, const attr *attrs)
{
    static const char fn[] = "krix_cfg_file_write_attrlist";
    if (!h || !h->path)
        return cannot_write("");
    tqv_logger_entry_msg(h->logger, fn);
    std::string text;
    errinfo *rec = krix_cfg_file_attrlist_text(app_type, attrs, &text);
    if (!rec)
        rec = replace_file(h->path, text);
    tqv_logger_exit_msg_errinfo(h->logger, fn, rec);
    return rec;
}

// Sets one parameter by editing lines, so comments and unrelated settings keep their exact text.
// The file is tokenized to find which lines hold the old definition and where the block closes,
// then rebuilt without those lines and with the new one. With no block name the first block, or
// the loose list, is meant.
errinfo *krix_cfg_file_update_parm(krix_cfg_file_t *h, const char *name, const char *value,
                                   const char *block_name)
{
    static const char fn[] = "krix_cfg_file_update_parm";
    if (!h || !h->path)
        return msg_create(0, kCode, "The parameter file handle is NULL.");
    tqv_logger_entry_msg(h->logger, fn);
    errinfo *rec = nullptr;
    if (!name || !*name || has_line_break(name))
        rec = line_break_refused(name);
    else if (has_line_break(value))
        rec = line_break_refused(name);
    if (!rec)
        rec = check_raw_lines(h->path);
    val *lines = nullptr;
    if (!rec)
        if (tqv_error_t err = tqv_read_lines_from_file(h->path, &lines, 0))
            rec = from_error(err);
    std::vector<const val *> line_of;  // 1-based line numbers
    // The filler at index 0 lets the tokenizer's line numbers index the vector directly.
    line_of.push_back(nullptr);
    for (const val *v = lines; v; v = v->next)
        line_of.push_back(v);
    tqv_tokenize_t t = nullptr;
    if (!rec && !(t = tqv_tokenize_create(lines)))
        rec = msg_create(96828, kCode, "Unable to complete memory allocation.");
    bool in_block = false;
    uint32_t type = 0, header_line = 0;
    if (!rec && block_name && *block_name) {
        size_t bl = std::strlen(block_name);
        for (size_t i = 1; i < line_of.size(); ++i) {
            const char *p = line_of[i]->text;
            while (*p && qj_isspace(static_cast<unsigned char>(*p)))
                ++p;
            // The block name must begin the line and may not occur again in it.
            if (std::strncmp(p, block_name, bl) != 0 || std::strstr(p + bl, block_name))
                continue;
            const char *q = p + bl;
            while (*q && (*q == '{' || qj_isspace(static_cast<unsigned char>(*q))))
                ++q;
            // Only blanks and "{" may follow the name, so for the name ORACLE the line "ORACLE {"
            // is the header while "ORACLE_HOME=/x" is not.
            if (*q)
                continue;
            // Position and line number are moved together, since the lines reported by the walk
            // are later used as indexes.
            t->cur = line_of[i];
            t->pos = line_of[i]->text;
            t->line_num = static_cast<uint32_t>(i);
            header_line = static_cast<uint32_t>(i);
            break;
        }
        in_block = true;
    } else if (!rec) {
        rec = get_apptype(h->logger, *t, &type);
        in_block = type != 0;
    }
    for (int i = 0; !rec && in_block && i < 2; ++i) {
        Token skip;
        if (tqv_error_t err = significant(t, &skip.text))
            rec = from_error(err);
        // The "{" may stand on a later line than the name, so the header line is taken from the
        // brace.
        if (i == 1)
            header_line = t->line_num;
    }
    uint32_t first = 0, last = 0, brace = 0;
    if (!rec)
        rec = walk_pairs(t, type, in_block, type != 0, &brace, [&](const Pair &p) {
            // Names match in any case here. The range runs from the name to the last value, so a
            // list continued over several lines is removed completely.
            if (!strcasecmp(p.name, name)) {
                first = p.name_line;
                last = p.last_line;
            }
            vallist_free(p.values);
        });
    // Whole lines go: a definition sharing a line with the header or the
    // closing brace cannot be replaced without touching them.
    if (!rec && first &&
        ((header_line && first <= header_line && header_line <= last) ||
         (brace && first <= brace && brace <= last)))
        rec = msg_create(0, kCode,
                         "The parameter '%s' on line %d shares its line with the block's braces "
                         "and cannot be updated in place.",
                         ARGDESC_STRING, name, ARGDESC_INT, inttostr(static_cast<int>(first)));
    if (!rec) {
        // A null value writes "NAME=" with nothing behind it. The value is not quoted here, so a
        // caller must pass the quotes it needs.
        std::string new_line = std::string(name) + "=" + (value ? value : "") + "\n";
        std::string text;
        bool placed = false;
        for (size_t i = 1; i < line_of.size(); ++i) {
            // The new line goes right before the closing brace. With "X {", "A=1,", "2", "B=3",
            // "}" and A set to 9, first is 2, last is 3 and brace is 5, so the result is "X {",
            // "B=3", "A=9", "}".
            if (in_block && brace && i == brace) {
                if (!text.empty() && text.back() != '\n')
                    text += '\n';
                text += new_line;
                placed = true;
            }
            if (first && i >= first && i <= last)
                continue;
            text += line_of[i]->text;
        }
        // Without a closing brace the new line goes to the end of the file. A last line without a
        // newline gets one first, or the two would run together.
        if (!placed) {
            if (!text.empty() && text.back() != '\n')
                text += '\n';
            text += new_line;
        }
        rec = replace_file(h->path, text);
    }
    tqv_tokenize_destroy(t);
    vallist_free(lines);
    tqv_logger_exit_msg_errinfo(h->logger, fn, rec);
    return rec;
}

void remove_dropped_parameters(krix_cfg_block_t *block)
{
    if (!block || !block->attrs)
        return;
    // slot is the link that leads to the current node, so the head is removed in the same way as a
    // later node. After a removal it stays in place, which catches two dropped parameters in a
    // row.
    for (attr **slot = &block->attrs; *slot;) {
        attr *a = *slot;
        if (!std::strcmp(a->name, "QVR_DEBUG_FILE") || !std::strcmp(a->name, "QVR_ENCRYPTION")) {
            *slot = a->next;
            // Cut off first, because attrlist_free frees a whole list and would take the remaining
            // attributes along.
            a->next = nullptr;
            attrlist_free(a);
        } else {
            slot = &a->next;
        }
    }
}

errinfo *krix_rename_cfg_file(const char *path)
{
    if (!path)
        return nullptr;
    std::string orig = std::string(path) + ".orig";
    struct stat st;
    // An existing ".orig" is never overwritten: the call then succeeds without renaming, and the
    // oldest copy survives repeated runs. lstat also sees a symbolic link whose target is missing.
    if (lstat(orig.c_str(), &st) == 0)
        return nullptr;
    if (qj_rename(path, orig.c_str()) != 0) {
        // Saved at once, since the calls that build the message may change errno.
        int e = errno;
        return msg_create(85976, 15022, "Could not rename file '%s' to '%s': %s.", ARGDESC_FILE,
                          path, ARGDESC_FILE, orig.c_str(), ARGDESC_ERRSTR, strerror(e));
    }
    return nullptr;
}

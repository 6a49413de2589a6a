// The directive parser: ".qvr" files, prototype directive texts and path normalisation.
#include "qvr/lib/asm/walk/asm_parse.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjmatch.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

// Turns directive text into lists of asmspec entries. A reader callback supplies lines from a
// stream, a UTF-8 file or memory, the scanner cuts them into tokens, and Asm_parse_text applies
// the grammar and passes each directive to record_spec. The state sits in the asm_t from
// get_asm_t_varp: dap is the list that receives entries and psp the open directory section, both
// switched by initpsp at a section header. A list must be made current with initdap before addap
// can extend it. The prototype entry points wrap this in run_proto, which sets up and removes a
// temporary list.
constexpr int LINE_BUF = 12298;
constexpr size_t TOKEN_MAX = 12303;
// A logical line longer than this is cut: the rest cannot be a directive.
constexpr size_t LINE_CAP = 1 << 20;

// Holds one logical line and the position in it. text and quoted describe the last token and are
// overwritten by the next lex call, so a caller must copy what it wants to keep.
struct scanner {
    asm_line_reader reader;
    void *source;
    std::string line;
    size_t pos = 0;
    bool have_line = false;
    std::string text;  // token value
    bool quoted = false;

    // Joins the reader's pieces until a line is complete; false only when the reader has nothing
    // left at the first call. With a 12298-byte buffer, 12297 bytes without a newline mean that
    // more follows, while 12296 end the line.
    bool read_line()
    {
        char buf[LINE_BUF];
        line.clear();
        pos = 0;
        bool got = false;
        while (reader(buf, LINE_BUF, source)) {
            got = true;
            const size_t n = std::strlen(buf);
            // Pieces beyond the cap are still read but dropped, so that the next call starts on
            // the next line and not in the middle of this one.
            if (line.size() < LINE_CAP)
                line.append(buf, std::min(n, LINE_CAP - line.size()));
            // A buffer filled to its last byte without a newline: the line goes on.
            if (n + 1 < static_cast<size_t>(LINE_BUF) || (n > 0 && buf[n - 1] == '\n'))
                break;
        }
        if (got && !line.empty() && line.back() == '\n')
            line.pop_back();
        have_line = got;
        return got;
    }

    // Gives -1 past the end, so lookahead needs no bounds check. The cast keeps bytes from 0x80 up
    // positive and thus distinct from that -1.
    int at(size_t i) const { return i < line.size() ? static_cast<unsigned char>(line[i]) : -1; }
};

// Bytes from 128 up pass because file names may hold multibyte characters; control bytes and 0x7f
// do not.
bool printable(int c)
{
    return (c >= 0x20 && c < 0x7f) || (c >= 128 && c <= 255);
}

// Bytes beyond TOKEN_MAX are dropped without a message, so an overlong token is shortened and not
// refused.
void append_token(std::string &t, char c)
{
    if (t.size() < TOKEN_MAX)
        t.push_back(c);
}

// Trace output on stderr, one line per directive line. A quoted word shows as id(...), a plain one
// in bare parentheses.
void echo(int tok, const scanner &s)
{
    switch (tok) {
    case ASM_TOK_WORD:
        std::fprintf(stderr, s.quoted ? "id(%s) " : "(%s) ", s.text.c_str());
        break;
    case ASM_TOK_TRACE:
        std::fprintf(stderr, "id(%s) ", s.text.c_str());
        break;
    case ASM_TOK_DIRECTORY:
        std::fprintf(stderr, "<< %s >> ", s.text.c_str());
        break;
    case ASM_TOK_PLUS:
        std::fprintf(stderr, "+ %s", "");
        break;
    case ASM_TOK_COLON:
        std::fprintf(stderr, ": %s", "");
        break;
    case ASM_TOK_EOL:
        std::fputc('\n', stderr);
        break;
    default:
        break;
    }
}

// Returns the next token and leaves its text in s.text. Every line ends in one ASM_TOK_EOL, even
// the last one without a newline, unless a trailing backslash joins it to the next. a->line moves
// on when a line is used up, which is why joined lines still count one by one.
int lex_raw(scanner &s, asm_t *a)
{
    s.text.clear();
    s.quoted = false;
    for (;;) {
        if (!s.have_line && !s.read_line())
            return ASM_TOK_END;
        int c = s.at(s.pos);
        while (c == ' ' || c == '\t' || c == '\r')
            c = s.at(++s.pos);
        // '#' starts a comment only where a token could begin; inside a word such as "a#b" it is
        // an ordinary character.
        if (c < 0 || c == '\n' || c == '#') {
            ++a->line;
            s.have_line = false;
            return ASM_TOK_EOL;
        }
        if (c == '"' || c == '\'') {
            // The closing quote must be the same character on the same line. There are no escapes
            // inside quotes, and an empty pair gives a word with empty text.
            const size_t close = s.line.find(static_cast<char>(c), s.pos + 1);
            if (close == std::string::npos) {
                asm_post(87304, 12022, false, "Incorrectly quoted string on line %d of '%s'.\n",
                         ARGDESC_INT, asm_num(a->line), ARGDESC_STRING, a->Name);
                // Skipping to the end makes the next call return ASM_TOK_EOL, so the line is still
                // counted and the parser recovers at the next one.
                s.pos = s.line.size();
                return ASM_TOK_BAD;
            }
            for (size_t i = s.pos + 1; i < close; ++i)
                append_token(s.text, s.line[i]);
            s.pos = close + 1;
            s.quoted = true;
            return ASM_TOK_WORD;
        }
        if (c == '+') {
            ++s.pos;
            return ASM_TOK_PLUS;
        }
        if (c == ':') {
            ++s.pos;
            return ASM_TOK_COLON;
        }
        // A backslash as the last character joins the next line without an ASM_TOK_EOL. It also
        // separates words: "ab\" followed by "cd" gives two words, not "abcd".
        if (c == '\\' && s.at(s.pos + 1) < 0) {
            ++a->line;
            s.have_line = false;
            continue;
        }
        // Only a double '<' opens a section header; a single one begins an ordinary word.
        if (c == '<' && s.at(s.pos + 1) == '<') {
            size_t i = s.pos + 2;
            while (s.at(i) == ' ' || s.at(i) == '\t')
                ++i;
            const int q = s.at(i);
            if (q == '"' || q == '\'') {
                const size_t close = s.line.find(static_cast<char>(q), i + 1);
                if (close == std::string::npos) {
                    asm_post(87305, 12022, false,
                             "Incorrectly quoted directory on line %d of '%s'.\n", ARGDESC_INT,
                             asm_num(a->line), ARGDESC_STRING, a->Name);
                    s.pos = s.line.size();
                    return ASM_TOK_BAD;
                }
                for (size_t k = i + 1; k < close; ++k)
                    append_token(s.text, s.line[k]);
                i = close + 1;
            } else {
                for (int d = s.at(i); d >= 0; d = s.at(i)) {
                    if (d == ' ' || d == '\t' || d == '>' || d == ':' || d == '\r')
                        break;
                    if (d == '\\' && s.at(i + 1) >= 0)
                        d = s.at(++i);
                    append_token(s.text, static_cast<char>(d));
                    ++i;
                }
            }
            while (s.at(i) == ' ' || s.at(i) == '\t')
                ++i;
            if (s.at(i) != '>' || s.at(i + 1) != '>') {
                asm_post(87306, 12022, false, "Incorrect directory section on line %d of '%s'.\n",
                         ARGDESC_INT, asm_num(a->line), ARGDESC_STRING, a->Name);
                // Scanning resumes at the character that should have been the closing mark, so the
                // rest of the line is still read as tokens.
                s.pos = i;
                return ASM_TOK_BAD;
            }
            s.pos = i + 2;
            return ASM_TOK_DIRECTORY;
        }
        if (c != '\\' && !printable(c)) {
            asm_post(87307, 12022, false, "Non printable character on line %d of '%s'.\n",
                     ARGDESC_INT, asm_num(a->line), ARGDESC_STRING, a->Name);
            // The byte must be stepped over, or the next call would report it again without end.
            ++s.pos;
            return ASM_TOK_BAD;
        }
        // The checks above ensure that at least one character is taken here. Quotes, '+' and '#'
        // are literal inside a word, and "a\:b" gives "a:b".
        for (int d = s.at(s.pos); d >= 0; d = s.at(s.pos)) {
            if (d == ' ' || d == '\t' || d == ':' || d == '\r' || d == '\n')
                break;
            if (d == '\\') {
                if (s.at(s.pos + 1) < 0)
                    break;  // a line join: the next call performs it
                d = s.at(++s.pos);
            } else if (!printable(d)) {
                // The word so far is returned; the next call meets this byte first and reports it.
                break;
            }
            append_token(s.text, static_cast<char>(d));
            ++s.pos;
        }
        // Compared without regard to case. A quoted "__trace__" has already returned as a word and
        // does not switch tracing.
        if (strcasecmp(s.text.c_str(), "__trace__") == 0)
            return ASM_TOK_TRACE;
        return ASM_TOK_WORD;
    }
}

int lex(scanner &s, asm_t *a)
{
    const int tok = lex_raw(s, a);
    if (a->Asm_trace)
        echo(tok, s);
    return tok;
}

void parse_error(asm_t *a, const char *text)
{
    asm_post(70329, 12022, true, "%s line %d: %s\n", ARGDESC_STRING, a->Name, ARGDESC_INT,
             asm_num(a->line), ARGDESC_STRING, text);
}

// An empty vector gives null, and so does a failed allocation. Callers have to check whether there
// was anything to copy before they read null as a failure.
idlist *make_list(const std::vector<std::string> &v)
{
    idlist *head = nullptr;
    idlist **tail = &head;
    for (const auto &w : v) {
        idlist *e = idalloc(w.c_str());
        if (!e) {
            idlistfree(head);
            return nullptr;
        }
        *tail = e;
        tail = &e->next;
    }
    return head;
}

// Whether an external module program of this name can be run: found from
// the running program's directory (execpath) and executable.
int external_exists(const char *name)
{
    char path[4096];
    const char *p = execpath(name, path, sizeof path);
    // A result without a '/' is refused, so access tests a path with a directory and not a bare
    // name looked up in the current one.
    return p && std::strchr(p, '/') && access(p, X_OK) == 0;
}

// Files one directive under the current list. A name is looked up first as a file module, then as
// a directory function, and otherwise taken for an external program. patterns is null when the
// directive had no colon.
void record_spec(asm_t *a, bool plus, const std::vector<std::string> &words,
                 const std::vector<std::string> *patterns)
{
    // Without a current list, as after a refused section header, directives are dropped without a
    // message until a valid header comes.
    if (!a->dap || words.empty())
        return;
    const char *name = words[0].c_str();
    const asmsfunc *sf = find_asmsfunc(name);
    const sdirfunc *df = sf ? nullptr : find_sdirfunc(name);
    if (df) {
        if (patterns && !patterns->empty())
            asm_post(87296, 12022, false, "Ignoring file list for '%s' in '%s'.\n", ARGDESC_STRING,
                     name, ARGDESC_STRING, a->Name);
        if (plus)
            asm_post(87297, 12022, false, "Ignoring '+' inheritance for '%s' in '%s'.\n",
                     ARGDESC_STRING, name, ARGDESC_STRING, a->Name);
        idlist *line = make_list(words);
        if (!line)
            return;
        // A directory function runs at once when it stands outside a section or when the section
        // is for the directory in a->cwd. For another directory it is only remembered in the list.
        if (!a->psp || std::strcmp(a->psp->proto_dir, a->cwd) == 0) {
            if (a->psp && Vflag > 1)
                asm_post(87295, 1000, false,
                         "Handling '%s' for prototype directory ASM directive of the "
                         "current directory '%s'.\n",
                         ARGDESC_STRING, name, ARGDESC_STRING, a->cwd);
            df->function(line, a->dap, 0);
        }
        // Outside a section the call above was all that was needed, so the words are freed. Inside
        // one they pass to the spec, which owns them from then on.
        if (!a->psp) {
            idlistfree(line);
            return;
        }
        auto *spec = static_cast<asmspec *>(std::calloc(1, sizeof(asmspec)));
        if (!spec) {
            idlistfree(line);
            return;
        }
        spec->a_name = line;
        addap(' ', spec);
        return;
    }
    if (!sf) {
        // Unknown names must end in "asm" or be the progress module, and the program must be found
        // and executable. Otherwise a mistyped name would be recorded as a module.
        if (!fmatch("*asm", name) && std::strcmp(name, EXTASM_PROGRESS_MODULE) != 0) {
            asm_post(87298, 12022, false, "Ignoring illegal external ASM name '%s' in '%s'.\n",
                     ARGDESC_STRING, name, ARGDESC_STRING, a->Name);
            return;
        }
        if (!external_exists(name)) {
            asm_post(87299, 12022, false, "Ignoring ASM directive for '%s' in '%s'.\n",
                     ARGDESC_STRING, name, ARGDESC_STRING, a->Name);
            return;
        }
    }
    // A built-in module without patterns selects no file and is dropped. An external one is
    // recorded with an empty a_files.
    if (sf && (!patterns || patterns->empty()))
        return;
    auto *spec = static_cast<asmspec *>(std::calloc(1, sizeof(asmspec)));
    if (spec) {
        spec->a_name = make_list(words);
        spec->a_files = patterns ? make_list(*patterns) : nullptr;
    }
    // A null a_files counts as an allocation failure only if there were patterns to copy. calloc
    // left the other members null, so a partly filled spec can be freed.
    if (!spec || !spec->a_name || (patterns && !patterns->empty() && !spec->a_files)) {
        asmspec_free(spec);
        asm_post(87300, 15000 + ENOMEM, false,
                 "Unable to allocate memory for remembering ASM information for %s: %s\n",
                 ARGDESC_STRING, a->Name, ARGDESC_ERRSTR, std::strerror(ENOMEM));
        return;
    }
    addap(plus ? '+' : ' ', spec);
}

// Collapses "." and ".." components so that a section header cannot leave
// the directory it was checked against.
std::string collapse(const std::string &path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string comp = path.substr(i, j - i);
        // Works on the text alone, without resolving links. A ".." at the top has nothing to
        // remove, so "/a/../../b" becomes "/b".
        if (comp == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

bool fill_cwd(asm_t *a)
{
    if (a->cwd_known)
        return true;
    // One byte less than the buffer is offered, which leaves room for the '/' added below. That
    // slash makes the prefix test in dir_normalize compare whole components.
    if (!getcwd(a->cwd, ASM_HOME_MAX - 1))
        return false;
    size_t n = std::strlen(a->cwd);
    if (n == 0 || a->cwd[n - 1] != '/') {
        a->cwd[n] = '/';
        a->cwd[n + 1] = '\0';
    }
    a->cwd_known = 1;
    return true;
}

}  // namespace

// Returns 0 at the end of the text, even if some lines were reported as wrong, and 1 only when the
// text ends inside a line being dropped after a syntax error. The reader must behave like fgets: a
// terminated piece, or null at the end.
int Asm_parse_text(asm_line_reader reader, void *source)
{
    asm_t *a = get_asm_t_varp();
    scanner s{reader, source, {}, 0, false, {}, false};
    a->line = 1;
    // Forces the current directory to be read again in this parse, since the walk may have moved
    // since the last one.
    a->cwd_known = 0;
    int tok = lex(s, a);
    for (;;) {
        if (tok == ASM_TOK_END)
            return 0;
        if (tok == ASM_TOK_EOL) {
            tok = lex(s, a);
            continue;
        }
        // The rest of the line is not dropped here; parsing goes on with the token that follows. A
        // bad token in the middle of a directive does not get here but ends as a syntax error.
        if (tok == ASM_TOK_BAD) {
            asm_post(70328, 12022, true, "%s line %d: %s\n", ARGDESC_STRING, a->Name, ARGDESC_INT,
                     asm_num(a->line), ARGDESC_STRING, "illegal token");
            tok = lex(s, a);
            continue;
        }
        // After a refused header the current list is cleared, so the directives below it do not
        // end up in the section before it.
        if (tok == ASM_TOK_DIRECTORY) {
            char out[ASM_HOME_MAX];
            if (dir_normalize(s.text.c_str(), out)) {
                initpsp(out);
            } else {
                initdap(nullptr);
                a->psp = nullptr;
            }
            tok = lex(s, a);
            continue;
        }
        bool ok = false;
        if (tok == ASM_TOK_TRACE) {
            tok = lex(s, a);
            // Tracing toggles only if the word stands alone on its line; anything after it is a
            // syntax error.
            if (tok == ASM_TOK_EOL) {
                a->Asm_trace = !a->Asm_trace;
                ok = true;
            }
        } else if (tok == ASM_TOK_PLUS || tok == ASM_TOK_WORD) {
            const bool plus = tok == ASM_TOK_PLUS;
            if (plus)
                tok = lex(s, a);
            std::vector<std::string> words;
            while (tok == ASM_TOK_WORD) {
                // The first word is the module name and may be anything; later words are kept only
                // if they start with '-'. A dropped argument does not spoil the directive.
                if (words.empty() || s.text[0] == '-')
                    words.push_back(s.text);
                else
                    asm_post(87293, 12022, false,
                             "Ignored incorrect ASM argument '%s' in file '%s'.\n", ARGDESC_STRING,
                             s.text.c_str(), ARGDESC_STRING, a->Name);
                tok = lex(s, a);
            }
            if (!words.empty() && tok == ASM_TOK_EOL) {
                record_spec(a, plus, words, nullptr);
                ok = true;
            } else if (!words.empty() && tok == ASM_TOK_COLON) {
                std::vector<std::string> patterns;
                tok = lex(s, a);
                while (tok == ASM_TOK_WORD) {
                    // Patterns apply to names within one directory, so a path or ".." is left out.
                    // The list may end up empty, which record_spec handles.
                    if (s.text.find('/') != std::string::npos || s.text == "..")
                        asm_post(87294, 12022, false, "Ignored incorrect file name '%s' in '%s'.\n",
                                 ARGDESC_STRING, s.text.c_str(), ARGDESC_STRING, a->Name);
                    else
                        patterns.push_back(s.text);
                    tok = lex(s, a);
                }
                if (tok == ASM_TOK_EOL) {
                    record_spec(a, plus, words, &patterns);
                    ok = true;
                }
            }
        }
        if (ok) {
            tok = lex(s, a);
            continue;
        }
        // A token the grammar cannot take: report, then drop the rest of the line.
        parse_error(a, "syntax error");
        // ASM_TOK_END without an ASM_TOK_EOL before it arises when the last line ends in a joining
        // backslash, for example "name \" at the end of the text.
        while (tok != ASM_TOK_EOL) {
            if (tok == ASM_TOK_END)
                return 1;
            tok = lex(s, a);
        }
        tok = lex(s, a);
    }
}

namespace {

char *stream_reader(char *buf, int size, void *source)
{
    return std::fgets(buf, size, static_cast<FILE *>(source));
}

char *mem_reader(char *buf, int size, void *source)
{
    return fgets_mem(buf, size, static_cast<const char **>(source));
}

// A prototype file whose text is UTF-8: each line is handed out in the
// locale's encoding, the form of the names the walk reads from the
// directories, in pieces no longer than the caller's buffer.
struct utf8_source {
    FILE *fp;
    std::string line;
    size_t at = 0;
};

// Follows the fgets contract: fills buf with at most size - 1 bytes and returns null at the end. A
// new line is read only after the previous one has been handed out completely.
char *utf8_reader(char *buf, int size, void *source)
{
    auto *s = static_cast<utf8_source *>(source);
    if (size <= 1)
        return nullptr;
    if (s->at >= s->line.size()) {
        s->line.clear();
        s->at = 0;
        // One physical line; what lies past an embedded NUL or the cap is
        // dropped, as the stream reader's lines end there too.
        int c = EOF;
        bool got = false, cut = false;
        while ((c = std::getc(s->fp)) != EOF) {
            got = true;
            if (c == '\0' || s->line.size() >= LINE_CAP)
                cut = true;
            // The newline is kept even for a cut line, since it tells the scanner where the line
            // ends.
            if (!cut || c == '\n')
                s->line.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        if (!got)
            return nullptr;
        if (s->line.empty())
            s->line = "\n";  // a line of nothing but dropped bytes still counts
        // Plain ASCII reads the same in UTF-8 and needs no conversion.
        bool ascii = true;
        for (unsigned char b : s->line)
            ascii = ascii && b < 0x80;
        if (!ascii) {
            std::vector<char> out(s->line.size() * 4 + 16);
            size_t len = 0;
            if (qj_utf8s_to_mbs(out.data(), s->line.c_str(), out.size(), &len) == 0)
                s->line.assign(out.data(), len);
            else  // a character the locale cannot hold: never a replacement that matches more
                DPRINTF(1,
                        "protofile: a line of '%s' does not convert from UTF-8; taken as it is\n",
                        get_asm_t_varp()->Name);
        }
    }
    // With the scanner's 12298-byte buffer, a line of 20000 bytes goes out as 12297 and then 7703.
    // The full first piece without a newline makes read_line ask for the second.
    size_t n = std::min(s->line.size() - s->at, static_cast<size_t>(size - 1));
    std::memcpy(buf, s->line.data() + s->at, n);
    buf[n] = '\0';
    s->at += n;
    return buf;
}

void set_name(asm_t *a, const char *name)
{
    std::strncpy(a->Name, name, ASM_NAME_MAX - 1);
    // strncpy leaves the text unterminated when the name fills the space.
    a->Name[ASM_NAME_MAX - 1] = '\0';
}

// Returns 1 on success and 0 on failure, the reverse of Asm_parse_text. Sections recorded before a
// failure stay in place.
int run_proto(asm_line_reader reader, void *source)
{
    asm_t *a = get_asm_t_varp();
    dirasm temp{};
    // Directives before the first section header go into this temporary list and are freed with
    // it; only what stands in a section is kept.
    initdap(&temp);
    a->psp = nullptr;
    // While this is set, dir_normalize accepts directories outside the current one and
    // asm_pslookup compares wildcard sections as text.
    a->protoparsing = 1;
    const int r = Asm_parse_text(reader, source);
    a->protoparsing = 0;
    // The current list must be let go before temp is freed, or addap could later write to a dead
    // object.
    initdap(nullptr);
    a->psp = nullptr;
    freeda(&temp, nullptr);
    if (r != 0) {
        asm_post(87309, 12022, false, "Cannot parse '%s'.\n", ARGDESC_STRING, a->Name);
        return 0;
    }
    return 1;
}

}  // namespace

// Unlike fgets it consumes the newline without storing it. From "ab\ncd" the first call gives "ab"
// and leaves the cursor at "cd". An empty line gives an empty string, so only null means the end.
char *fgets_mem(char *buf, int size, const char **cursor)
{
    if (!cursor || !*cursor || !**cursor || size <= 0)
        return nullptr;
    const char *p = *cursor;
    int n = 0;
    while (p[n] && p[n] != '\n' && n < size - 1)
        ++n;
    std::memcpy(buf, p, static_cast<size_t>(n));
    buf[n] = '\0';
    *cursor = p[n] == '\n' ? p + n + 1 : p + n;
    return buf;
}

// Parses a directive file into the list the caller has made current; clearing psp makes its first
// directives count as outside any section. Returns 1 on success, 0 on failure or without a stream.
int asm_parse(FILE *stream)
{
    if (!stream)
        return 0;
    asm_t *a = get_asm_t_varp();
    a->psp = nullptr;
    const int r = Asm_parse_text(stream_reader, stream);
    a->psp = nullptr;
    return r == 0 ? 1 : 0;
}

// "-" reads the directives from standard input, and a null path counts as success with nothing to
// do. Name is set before the parse because the messages quote it.
int protofile(const char *path)
{
    if (!path)
        return 1;
    asm_t *a = get_asm_t_varp();
    if (std::strcmp(path, "-") == 0) {
        set_name(a, "stdin directives");
        utf8_source in{stdin, {}, 0};
        const int r = std::getenv("QVR_MAST") ? run_proto(utf8_reader, &in)
                                              : run_proto(stream_reader, stdin);
        // Later readers of stdin then find an end of file and not the input after the directives.
        // If the reopen fails, at least the end and error marks are cleared.
        if (!std::freopen("/dev/null", "r", stdin))
            clearerr(stdin);
        return r;
    }
    FILE *f = std::fopen(path, "r");
    if (!f) {
        asm_post(87308, 15000 + errno, false, "Cannot open qvr directive prototype file '%s': %s\n",
                 ARGDESC_STRING, path, ARGDESC_ERRSTR, std::strerror(errno));
        return 0;
    }
    set_name(a, path);
    utf8_source in{f, {}, 0};
    const int r = std::getenv("QVR_UTF8_DIRECTIVES") ? run_proto(utf8_reader, &in)
                                                     : run_proto(stream_reader, f);
    std::fclose(f);
    return r;
}

int protomem(const char *text, const char *name)
{
    asm_t *a = get_asm_t_varp();
    set_name(a, name ? name : "");
    // The reader advances this cursor through its address. A null text is parsed as an empty one
    // and succeeds.
    const char *cursor = text ? text : "";
    return run_proto(mem_reader, &cursor);
}

int protofile_nochdir(const char *path)
{
    asm_t *a = get_asm_t_varp();
    // The old value is put back afterwards, so a call made while the flag was already set does not
    // clear it.
    const uint32_t was = a->nochdir;
    a->nochdir = 1;
    const int r = protofile(path);
    a->nochdir = was;
    return r;
}

int protomem_nochdir(const char *text, const char *name)
{
    asm_t *a = get_asm_t_varp();
    const uint32_t was = a->nochdir;
    a->nochdir = 1;
    const int r = protomem(text, name);
    a->nochdir = was;
    return r;
}

// Writes the directory in the form the section lists use, with a trailing '/', into out, which
// must hold ASM_HOME_MAX bytes. Returns 0 and leaves out untouched if the directory is refused.
int dir_normalize(const char *dir, char *out)
{
    asm_t *a = get_asm_t_varp();
    if (!dir || !out)
        return 0;
    std::string d;
    if (dir[0] == '*') {
        const char *rest = dir + 1;
        struct stat st {};
        // A leading '*' marks a wildcard section and is not part of the path. The rest must hold a
        // wildcard character and must not exist literally; the mark stays in the result for
        // initpsp to recognise.
        if (!std::strpbrk(rest, "*?[")) {
            DPRINTF(9, "dir_normalize: '%s' holds no wildcard\n", dir);
            return 0;
        }
        if (lstat(rest, &st) == 0) {
            DPRINTF(9, "dir_normalize: '%s' names an existing path\n", dir);
            return 0;
        }
        d = dir;
    } else if (a->nochdir) {
        // With nochdir the text is taken as written: backslashes become slashes, but it is neither
        // joined to the current directory nor collapsed.
        d = dir;
        for (char &c : d)
            if (c == '\\')
                c = '/';
    } else {
        if (dir[0] == '/') {
            d = dir;
        } else {
            char cwd[ASM_HOME_MAX];
            if (!getcwd(cwd, sizeof cwd))
                return 0;
            d = std::string(cwd) + "/" + dir;
        }
        d = collapse(d);
    }
    if (d.empty() || d.back() != '/')
        d.push_back('/');
    // A text of exactly ASM_HOME_MAX characters is already too long, since the terminator needs a
    // byte too.
    if (d.size() >= static_cast<size_t>(ASM_HOME_MAX)) {
        DPRINTF(9, "dir_normalize: '%s' is too long\n", dir);
        return 0;
    }
    if (!a->protoparsing) {
        if (!fill_cwd(a))
            return 0;
        const char *body = d[0] == '*' ? d.c_str() + 1 : d.c_str();
        // Both sides end in '/', so with "/data/a/" as the current directory "/data/a/b/" is
        // accepted and "/data/ab/" is not.
        if (std::strncmp(body, a->cwd, std::strlen(a->cwd)) != 0) {
            asm_post(201281, 12022, false,
                     "Ignoring directory section for '%s' in '%s' - not contained within "
                     "directory '%s'.\n",
                     ARGDESC_STRING, d.c_str(), ARGDESC_STRING, a->Name, ARGDESC_STRING, a->cwd);
            return 0;
        }
    }
    std::memcpy(out, d.c_str(), d.size() + 1);
    return 1;
}

// last points at the final character to compare, so a caller can look up a leading part of a
// longer path without copying it; null means the whole text. Exact sections win over wildcard
// ones.
protospec *asm_pslookup(const char *dir, const char *last)
{
    asm_t *a = get_asm_t_varp();
    if (!dir || !*dir)
        return nullptr;
    if (!last)
        last = dir + std::strlen(dir) - 1;
    const size_t len = static_cast<size_t>(last - dir) + 1;
    // The bucket comes from the length alone: "/a/b/" has 5 characters and falls in bucket 4
    // modulo the table size. initpsp must compute it the same way, or entries would not be found.
    for (protospec *p = a->Proto_hash[(len - 1) % ASM_PROTO_BUCKETS]; p; p = p->next)
        if (std::strlen(p->proto_dir) == len && std::strncmp(p->proto_dir, dir, len) == 0)
            return p;
    const std::string d(dir, len);
    for (protospec *p = a->Proto_wc; p; p = p->next) {
        bool hit;
        // While prototypes are read, a header has to find the entry with the same text, stored
        // without its '*', and not one whose pattern happens to match.
        if (a->protoparsing)
            hit = std::strcmp(p->proto_dir, d[0] == '*' ? d.c_str() + 1 : d.c_str()) == 0;
        else
            hit = fmatch(p->proto_dir, d.c_str()) == 1;
        DPRINTF(9, "asm_pslookup: '%s' against '%s': %d\n", d.c_str(), p->proto_dir, hit);
        if (hit)
            return p;
    }
    return nullptr;
}

// Makes the section for dir current, creating its entry if there is none. dir must come from
// dir_normalize, as the trailing '/' and the leading '*' are relied on here.
void initpsp(const char *dir)
{
    asm_t *a = get_asm_t_varp();
    protospec *p = asm_pslookup(dir, nullptr);
    // Repeating the header of the open section changes nothing, and its list goes on growing.
    // Returning to an earlier section starts a new list for it.
    if (p && p == a->psp) {
        if (Vflag >= 2)
            asm_post(70341, 1000, false, "%s: duplicate directory spec for %s%s\n", ARGDESC_PROGRAM,
                     qj_thread_progname(), ARGDESC_STRING, dir, ARGDESC_STRING, "");
        return;
    }
    // Clearing the current list keeps the directives that follow from being added to the previous
    // section.
    auto fail = [&] {
        asm_post(87302, 15000 + ENOMEM, false,
                 "Unable to allocate memory for initializing prototype directory ASM "
                 "directive for '%s': %s\n",
                 ARGDESC_STRING, dir, ARGDESC_ERRSTR, std::strerror(ENOMEM));
        initdap(nullptr);
        a->psp = nullptr;
    };
    if (!p) {
        p = static_cast<protospec *>(std::calloc(1, sizeof(protospec)));
        const bool wild = dir[0] == '*';
        if (p)
            p->proto_dir = strdup(wild ? dir + 1 : dir);
        if (!p || !p->proto_dir) {
            std::free(p);
            fail();
            return;
        }
        p->dir_end = p->proto_dir + std::strlen(p->proto_dir) - 1;
        protospec **head =
            wild ? &a->Proto_wc
                 : &a->Proto_hash[(std::strlen(p->proto_dir) - 1) % ASM_PROTO_BUCKETS];
        // New entries go to the front, so among wildcard sections the one added last is tried
        // first.
        p->next = *head;
        *head = p;
    }
    auto *d = static_cast<dirasm *>(std::calloc(1, sizeof(dirasm)));
    if (!d) {
        fail();
        return;
    }
    // The newest list stands first; earlier ones for the same directory remain behind it.
    d->next = p->dalist;
    p->dalist = d;
    initdap(d);
    a->psp = p;
    a->Psflag = 1;
    if (Vflag >= 2)
        asm_post(70342, 1000, false, "%s: got prototype for %s%s\n", ARGDESC_PROGRAM,
                 qj_thread_progname(), ARGDESC_STRING, dir, ARGDESC_STRING, "");
}

// Makes d current and finds the end of each of its three runs: own entries first, then from plus
// the '+' entries, then from inherited the inherited ones. A null tail means the run is empty. A
// null d leaves no current list.
void initdap(dirasm *d)
{
    asm_t *a = get_asm_t_varp();
    a->dap = d;
    a->dap_ltail = a->dap_ptail = a->dap_itail = nullptr;
    a->idtail = nullptr;
    if (!d)
        return;
    asmspec *s = d->first;
    for (; s && s != d->plus && s != d->inherited; s = s->next)
        a->dap_ltail = s;
    for (; s && s != d->inherited; s = s->next)
        a->dap_ptail = s;
    for (; s; s = s->next)
        a->dap_itail = s;
}

// Links spec at the end of the run its mark names, keeping the order own, '+', inherited. Returns
// 0 for an unknown mark or when list or spec is missing; spec is then not linked and remains the
// caller's.
int addap(char mark, asmspec *spec)
{
    asm_t *a = get_asm_t_varp();
    dirasm *d = a->dap;
    if (mark != ' ' && mark != '+' && mark != 'I') {
        asm_post(100689, 12022, false,
                 "Bad inherit value of '%c' for linking in the given ASM directive to the "
                 "current Dap structure.\n",
                 ARGDESC_CHAR, std::string(1, mark).c_str());
        return 0;
    }
    if (!d || !spec)
        return 0;
    if (mark == ' ') {
        // Adding L2 to the list L1 P1 I1 gives L1 L2 P1 I1. The plus and inherited pointers stay
        // right because the insertion is in front of them.
        if (a->dap_ltail) {
            spec->next = a->dap_ltail->next;
            a->dap_ltail->next = spec;
        } else {
            spec->next = d->first;
            d->first = spec;
        }
        a->dap_ltail = spec;
    } else if (mark == '+') {
        asmspec *before = a->dap_ptail ? a->dap_ptail : a->dap_ltail;
        if (before) {
            spec->next = before->next;
            before->next = spec;
        } else {
            spec->next = d->first;
            d->first = spec;
        }
        // The first '+' entry takes over plus, which until then was null or pointed at the first
        // inherited entry.
        if (!a->dap_ptail)
            d->plus = spec;
        a->dap_ptail = spec;
    } else {
        asmspec *before = a->dap_itail ? a->dap_itail : a->dap_ptail ? a->dap_ptail : a->dap_ltail;
        spec->next = nullptr;
        if (before)
            before->next = spec;
        else
            d->first = spec;
        // With no '+' entries, plus is set to the first inherited entry as well, so the own run
        // can be found to end at plus.
        if (!a->dap_itail) {
            d->inherited = spec;
            if (!a->dap_ptail)
                d->plus = spec;
        }
        a->dap_itail = spec;
    }
    return 1;
}

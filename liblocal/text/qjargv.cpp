// Command lines and argument vectors: quoting, splitting, growing, merging and option checks.
#include "liblocal/text/qjargv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

bool shell_safe(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && strchr("-_./:=+,@%", c) != nullptr;
}

bool plain_needs_quote(unsigned char c)
{
    return c == 0xFF || (c != '\0' && strchr(" ()\t\r\n\"'\\,;=", c) != nullptr);
}

bool escaped_in(unsigned char c, bool shell)
{
    return c == '"' || (shell && (c == '\\' || c == '$' || c == '`'));
}

bool needs_quote(const char *arg, bool shell)
{
    if (shell) {
        if (*arg == '\0')
            return true;
        for (const char *p = arg; *p; ++p)
            if (!shell_safe(static_cast<unsigned char>(*p)))
                return true;
        return false;
    }
    for (const char *p = arg; *p; ++p)
        if (plain_needs_quote(static_cast<unsigned char>(*p)))
            return true;
    return false;
}

// Bytes a quoted argument takes, without the separator.
size_t quoted_length(const char *arg, size_t len, bool shell)
{
    size_t n = len + 2;
    for (const char *p = arg; *p; ++p)
        if (escaped_in(static_cast<unsigned char>(*p), shell))
            ++n;
    if (!shell)
        for (size_t i = len; i > 0 && arg[i - 1] == '\\'; --i)
            ++n;
    return n;
}

char *write_quoted(char *out, const char *arg, size_t len, bool shell)
{
    *out++ = '"';
    for (const char *p = arg; *p; ++p) {
        if (escaped_in(static_cast<unsigned char>(*p), shell))
            *out++ = '\\';
        *out++ = *p;
    }
    // The other platform's runtime reads backslashes before the closing quote
    // as escapes, so the trailing run is doubled.
    if (!shell)
        for (size_t i = len; i > 0 && arg[i - 1] == '\\'; --i)
            *out++ = '\\';
    *out++ = '"';
    return out;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Removes escaping backslashes in place: each backslash stands for the
// character after it; one at the very end is dropped.
void unescape(char *token)
{
    char *out = token;
    for (char *p = token; *p; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0')
                break;
            ++p;
        }
        *out++ = *p;
    }
    *out = '\0';
}

// The run of backslashes that ends at `end` (exclusive), pairs made one and
// an odd last one dropped.
void unescape_trailing_run(char *start, char *end)
{
    char *run = end;
    while (run > start && run[-1] == '\\')
        --run;
    const size_t n = static_cast<size_t>(end - run);
    if (n == 0)
        return;
    run[n / 2] = '\0';
}

enum class TokenKind { DoubleQuote, SingleQuote, Paren, Plain };

bool ends_token(TokenKind kind, char c, const char *separators)
{
    switch (kind) {
    case TokenKind::DoubleQuote:
        return c == '"' || c == '\n';
    case TokenKind::SingleQuote:
        return c == '\'' || c == '\\' || c == '\n';
    case TokenKind::Paren:
        return c == ')' || is_blank(c);
    case TokenKind::Plain:
        return separators ? strchr(separators, c) != nullptr : is_blank(c);
    }
    return false;
}

}  // namespace

char *command_string(char *const *argv, int shell_style, char *buf, size_t size)
{
    if (!argv || !argv[0])
        return nullptr;
    const bool shell = shell_style != 0;
    char *allocated = nullptr;
    if (!buf) {
        size = 0;
        for (char *const *a = argv; *a; ++a) {
            const size_t len = strlen(*a);
            size += len + 3;
            for (const char *p = *a; *p; ++p) {
                if (*p == '\\' || escaped_in(static_cast<unsigned char>(*p), shell)) {
                    size += len;
                    break;
                }
            }
        }
        allocated = static_cast<char *>(malloc(size));
        if (!allocated)
            return nullptr;
        buf = allocated;
    }
    char *out = buf;
    size_t left = size;
    for (char *const *a = argv; *a; ++a) {
        const char *arg = *a;
        const size_t len = strlen(arg);
        size_t need = len;
        bool quote = false;
        if (!(!shell && arg[0] == '"') && needs_quote(arg, shell)) {
            quote = true;
            need = quoted_length(arg, len, shell);
        }
        if (need + 1 > left) {
            free(allocated);
            return nullptr;
        }
        if (a != argv)
            out[-1] = ' ';
        if (quote) {
            out = write_quoted(out, arg, len, shell);
        } else {
            memcpy(out, arg, len);
            out += len;
        }
        *out++ = '\0';
        left -= need + 1;
    }
    return buf;
}

errinfo *tokenize(char *text, int32_t *count, char ***tokens, const char *separators, int backslash)
{
    if (count)
        *count = 0;
    if (tokens)
        *tokens = nullptr;
    size_t capacity = 100;
    auto **vec = static_cast<char **>(malloc(capacity * sizeof(char *)));
    if (!vec) {
        const int e = errno;
        return msg_create(84750, 15000 + e, "Unable to allocate memory for tokens: %s.",
                          ARGDESC_ERRSTR, qj_strerror(e));
    }
    size_t n = 0;
    char *p = text;
    while (p && *p) {
        if (separators && strchr(separators, *p)) {
            *p++ = '\0';
            continue;
        }
        if (is_blank(*p)) {
            ++p;
            continue;
        }
        TokenKind kind;
        char *start;
        if (*p == '"') {
            kind = TokenKind::DoubleQuote;
            start = p + 1;
        } else if ((*p == '\'' && backslash) || *p == '`') {
            kind = TokenKind::SingleQuote;
            start = p + 1;
        } else if (*p == '(') {
            kind = TokenKind::Paren;
            start = p + 1;
        } else {
            kind = TokenKind::Plain;
            start = p;
        }
        char *q = start;
        while (*q) {
            if (backslash && *q == '\\' && q[1] != '\0') {
                q += 2;
                continue;
            }
            if (ends_token(kind, *q, separators))
                break;
            ++q;
        }
        const char ender = *q;
        const bool ended = ender != '\0';
        if (ended)
            *q = '\0';
        if (backslash)
            unescape(start);
        else if (kind == TokenKind::DoubleQuote && ender == '"')
            unescape_trailing_run(start, q);
        DPRINTF(7, "current token = %s\n", start);
        if (n + 1 >= capacity) {
            DPRINTF(3, "tokenize: realloc; numtokens = %d; token_size= %d\n", static_cast<int>(n),
                    static_cast<int>(capacity * 2));
            auto **grown = static_cast<char **>(realloc(vec, capacity * 2 * sizeof(char *)));
            if (!grown) {
                free(vec);
                return msg_create(84750, 15000 + ENOMEM,
                                  "Unable to allocate memory for tokens: %s.", ARGDESC_ERRSTR,
                                  qj_strerror(ENOMEM));
            }
            vec = grown;
            capacity *= 2;
        }
        vec[n++] = start;
        p = ended ? q + 1 : q;
    }
    vec[n] = nullptr;
    if (count)
        *count = static_cast<int32_t>(n);
    if (tokens)
        *tokens = vec;
    else
        free(vec);
    return nullptr;
}

size_t win32_arg_quote(const char *arg, char *buf, size_t size, int force)
{
    if (!arg)
        arg = "";
    if (!force && *arg && !strpbrk(arg, " \t\n\v\"")) {
        if (buf)
            return qj_strlcpy(buf, arg, size);
        return strlen(arg);
    }
    size_t length = 0;
    char *out = buf;
    size_t left = buf ? size : 0;
    auto put = [&](char c, size_t times) {
        length += times;
        for (; times > 0 && left >= 2; --times, --left)
            *out++ = c;
    };
    put('"', 1);
    for (const char *p = arg;; ++p) {
        size_t run = 0;
        while (*p == '\\') {
            ++run;
            ++p;
        }
        if (*p == '\0') {
            put('\\', 2 * run);
            break;
        }
        if (*p == '"') {
            put('\\', 2 * run + 1);
        } else {
            put('\\', run);
        }
        put(*p, 1);
    }
    put('"', 1);
    if (buf && size > 0)
        *out = '\0';
    return length;
}

char *win32_argv_quote(char *const *argv)
{
    if (!argv)
        return nullptr;
    size_t total = 0;
    for (char *const *a = argv; *a; ++a)
        total += win32_arg_quote(*a, nullptr, 0, 0) + (a != argv ? 1 : 0);
    char *line = static_cast<char *>(malloc(total + 2));
    if (!line)
        return nullptr;
    size_t used = 0;
    line[0] = '\0';
    for (char *const *a = argv; *a; ++a) {
        if (a != argv && used + 1 < total + 2) {
            line[used++] = ' ';
            line[used] = '\0';
        }
        used += win32_arg_quote(*a, line + used, total + 2 - used, 0);
    }
    return line;
}

int qj_add_argv(int32_t *count, char ***argv, char *item)
{
    if (!count || !argv) {
        errno = EINVAL;
        return 0;
    }
    if (!*argv || (*count > 0 && *count % 10 == 0)) {
        const size_t room = *argv ? static_cast<size_t>(*count) + 10 : 10;
        auto **grown = static_cast<char **>(realloc(*argv, room * sizeof(char *)));
        if (!grown) {
            errno = ENOMEM;
            return 0;
        }
        *argv = grown;
    }
    (*argv)[(*count)++] = item;
    return 1;
}

char **qj_add_argv_str(int32_t *count, char **argv, const char *text)
{
    const int32_t n = ++*count;
    auto **vec = static_cast<char **>(xmalloc((static_cast<size_t>(n) + 1) * sizeof(char *)));
    if (n > 1 && argv)
        memcpy(vec, argv, static_cast<size_t>(n - 1) * sizeof(char *));
    free(argv);
    vec[n - 1] = xstrdup(text ? text : "");
    vec[n] = nullptr;
    return vec;
}

size_t qj_size_argv(char *const *argv, int32_t max)
{
    size_t total = 0;
    if (!argv)
        return 0;
    for (int32_t i = 0; i < max && argv[i]; ++i)
        total += strlen(argv[i]) + 9;
    return total;
}

int qj_argv_apply(int32_t argc, char *const *argv, int32_t applied_count, char *const *applied,
                  int32_t *count_out, char ***argv_out)
{
    if (count_out)
        *count_out = 0;
    if (argv_out)
        *argv_out = nullptr;
    if (argc < 0)
        argc = 0;
    if (applied_count < 0 || !applied)
        applied_count = 0;
    const size_t room = static_cast<size_t>(argc) + static_cast<size_t>(applied_count) + 1;
    auto **result = static_cast<char **>(calloc(room, sizeof(char *)));
    auto *used = static_cast<bool *>(calloc(static_cast<size_t>(applied_count) + 1, sizeof(bool)));
    if (!result || !used) {
        free(result);
        free(used);
        return -1;
    }
    size_t n = 0;
    bool failed = false;
    auto add = [&](const char *text) {
        if (failed || n + 1 >= room)
            return;
        result[n] = strdup(text);
        if (!result[n])
            failed = true;
        else
            ++n;
    };
    for (int32_t i = 0; i < argc && argv && argv[i]; ++i) {
        const char *arg = argv[i];
        int32_t found = -1;
        if (arg[0] == '-')
            for (int32_t j = 0; j < applied_count && applied[j]; ++j)
                if (!used[j] && strcmp(applied[j], arg) == 0) {
                    found = j;
                    break;
                }
        if (found < 0) {
            add(arg);
            continue;
        }
        add(applied[found]);
        used[found] = true;
        for (int32_t j = found + 1; j < applied_count && applied[j] && applied[j][0] != '-'; ++j) {
            add(applied[j]);
            used[j] = true;
        }
        // Drop the argument's own values.
        while (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-')
            ++i;
    }
    for (int32_t j = 0; j < applied_count && applied[j]; ++j)
        if (!used[j])
            add(applied[j]);
    free(used);
    if (failed) {
        qj_strvfree(result);
        return -1;
    }
    if (count_out)
        *count_out = static_cast<int32_t>(n);
    if (argv_out)
        *argv_out = result;
    else
        qj_strvfree(result);
    return 0;
}

namespace {

qj_optscan optscan_found(int kind, const char *text, size_t length)
{
    qj_optscan scan{kind, {}};
    length = length < sizeof scan.option - 1 ? length : sizeof scan.option - 1;
    memcpy(scan.option, text, length);
    scan.option[length] = '\0';
    return scan;
}

}  // namespace

qj_optscan qj_scan_options(int argc, char *const *argv, const char *optstring)
{
    const char *opts = optstring ? optstring : "";
    bool stop_at_operand = getenv("POSIXLY_CORRECT") != nullptr;
    while (*opts == '+' || *opts == '-' || *opts == ':') {
        stop_at_operand = stop_at_operand || *opts == '+';
        ++opts;
    }
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            if (stop_at_operand)
                break;
            continue;
        }
        if (strcmp(arg, "--") == 0)
            break;
        if (arg[1] == '-')
            return optscan_found(strcmp(arg, "--help") == 0 ? QJ_OPTSCAN_HELP : QJ_OPTSCAN_UNKNOWN,
                                 arg, strlen(arg));
        for (const char *c = arg + 1; *c; ++c) {
            const char *spec = *c == ':' ? nullptr : strchr(opts, *c);
            if (!spec)
                return optscan_found(QJ_OPTSCAN_UNKNOWN, (std::string("-") + *c).c_str(), 2);
            if (spec[1] != ':')
                continue;
            // A value: the rest of this argument, else the next one unless
            // the value is optional ("::").
            if (c[1] == '\0' && spec[2] != ':') {
                if (i + 1 >= argc || !argv[i + 1])
                    return optscan_found(QJ_OPTSCAN_NO_VALUE, (std::string("-") + *c).c_str(), 2);
                ++i;
            }
            break;
        }
    }
    return optscan_found(QJ_OPTSCAN_OK, "", 0);
}

errinfo *qj_optscan_error(const qj_optscan *scan, const char *program)
{
    if (!scan || (scan->kind != QJ_OPTSCAN_UNKNOWN && scan->kind != QJ_OPTSCAN_NO_VALUE))
        return nullptr;
    const char *format = scan->kind == QJ_OPTSCAN_UNKNOWN ? "%s: unknown option %s\n"
                                                          : "%s: option %s needs a value\n";
    const char *name = program ? program : "";
    if (const char *slash = strrchr(name, '/'))
        name = slash + 1;
    return msg_create(0, 50022, format, ARGDESC_PROGRAM, name, ARGDESC_STRING, scan->option);
}

void qj_optscan_report(const qj_optscan *scan, const char *program)
{
    if (errinfo *err = qj_optscan_error(scan, program)) {
        msg_post(MSG_STDERR | MSG_NOPREFIX, err);
        err_free(err);
    }
}

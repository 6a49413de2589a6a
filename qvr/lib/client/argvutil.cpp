// Argument vectors, generated file names, key/value splitting, password
// masking and message time stamps.
#include "qvr/lib/client/argvutil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr size_t Kv_max = 1022;

enum class found { value, none, unended };

// [begin, end) of the value behind the occurrence of key at `at`: none when
// the occurrence is part of a longer word (its separator is further on and
// no blank follows it), unended when no end delimits the value. With
// line_ends, the line's end also ends an unquoted value.
found value_range(const char *cl, const char *at, size_t keylen, char sep,
                  std::pair<size_t, size_t> &range, bool line_ends)
{
    const char *klast = at + keylen;
    const char *s = std::strchr(at, sep);
    if (!s || s > klast) {
        if (*klast == ' ')
            s = klast;
        else
            return s ? found::none : found::unended;
    }
    const char *v = s + 1;
    if (*s == ' ')
        while (*v == ' ')
            ++v;
    size_t quotes = 0;
    for (const char *p = cl; p < at; ++p)
        quotes += *p == '"';
    const char *end = nullptr;
    if (*v == '"' || quotes % 2 == 1) {
        end = *v ? std::strchr(v + 1, '"') : nullptr;
    } else {
        const char *b = std::strchr(v, ' ');
        const char *q = std::strchr(v, '"');
        end = !b ? q : !q ? b : std::min(b, q);
        if (!end && line_ends && *v)
            end = v + std::strlen(v);
    }
    if (!end)
        return found::unended;
    range = {static_cast<size_t>(v - cl), static_cast<size_t>(end - cl)};
    return found::value;
}

// Every occurrence is looked at before anything changes, so that a line
// with an undelimited value stays as it was.
int mask(char *cl, const char *key, char sep, const char *who, bool trace = true,
         bool line_ends = false)
{
    if (!cl || !key || !*key)
        return 1;
    const size_t keylen = std::strlen(key);
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const char *at = std::strstr(cl, key); at;) {
        std::pair<size_t, size_t> r;
        switch (value_range(cl, at, keylen, sep, r, line_ends)) {
        case found::unended:
            return 0;
        case found::none:
            at = std::strstr(at + 1, key);
            break;
        case found::value:
            ranges.push_back(r);
            at = std::strstr(cl + std::max(r.second, static_cast<size_t>(at - cl) + 1), key);
            break;
        }
    }
    for (auto [b, e] : ranges)
        for (size_t i = b; i < e; ++i)
            if (cl[i] != '"')
                cl[i] = 'x';
    if (trace && !ranges.empty())
        DPRINTF(2, "after %s: cl %s, key %s\n", who, cl, key);
    return 1;
}

}  // namespace

void free_common_argv(char ***argv)
{
    if (!argv || !*argv)
        return;
    for (char **p = *argv; *p; ++p)
        std::free(*p);
    std::free(*argv);
    *argv = nullptr;
}

char *gen_filename(const char *host, const char *program)
{
    const char *dir = find_qvrtmpdir();
    dir = dir ? dir : "";
    host = host ? host : "";
    program = program ? program : "";
    const char *xs = "XXXXXX";
    const size_t size = std::strlen(dir) + std::strlen(program) + std::strlen(host) +
                        std::strlen(xs) + 4;
    char *out = static_cast<char *>(xmalloc(size));
    std::snprintf(out, size, "%s%c%s.%.21s.%s", dir, '/', program, host, xs);
    for (char *p = out + std::strlen(dir) + 1; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            *p = '_';
    return out;
}

int seperate_value_by_key(const char *text, char *key, char *value, char separator)
{
    if (!text || !key || !value)
        return 0;
    const std::string copy(text);
    const size_t sep = copy.find(separator);
    if (separator == '\0' || sep == std::string::npos)
        return 0;
    size_t klen = sep;
    while (klen > 1 && std::isspace(static_cast<unsigned char>(copy[klen - 1])))
        --klen;
    if (klen < 1 || klen > Kv_max)
        return 0;
    std::memcpy(key, copy.data(), klen);
    key[klen] = '\0';
    size_t v = sep + 1;
    while (v < copy.size() && std::isspace(static_cast<unsigned char>(copy[v])))
        ++v;
    const size_t vlen = copy.size() - v;
    if (vlen < 1 || vlen > Kv_max)
        return 0;
    std::memcpy(value, copy.data() + v, vlen);
    value[vlen] = '\0';
    return 1;
}

int replace_arg(char *command_line, const char *key)
{
    return mask(command_line, key, ' ', "replace_arg");
}

int replace_arg_ex(char *command_line, const char *key, char separator)
{
    return mask(command_line, key, separator, "replace_arg_ex");
}

int mask_command_line_passwords(char *command_line)
{
    // Both passes run so that one failure leaves the other masked too; the
    // line is traced only once both are done, never half masked.
    // A value that ends the line is masked too: it is the usual place for
    // the last option.
    const int a = mask(command_line, "-p ", ' ', "replace_arg", false, true);
    const int b = mask(command_line, "--password", '=', "replace_arg_ex", false, true);
    if (a && b && command_line)
        DPRINTF(2, "after mask_command_line_passwords: cl %s\n", command_line);
    return a && b;
}

void add_time_stamp_to_msg(FILE *stream)
{
    if (!stream)
        return;
    char buf[955];
    buf[0] = '\0';
    const char *t = i18n_long_time(qj_time(nullptr), buf, sizeof buf);
    qj_fprintf(stream, "%s ", t ? t : "");
}

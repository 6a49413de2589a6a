// The test that decides whether a parameter's value is secret, and the masking of option texts.
#include "module/log/tqv_mask.h"

#include <cctype>
#include <cstring>
#include <string_view>

int tqv_is_secret_name(const char *name)
{
    if (!name)
        return 0;
    static const char *const words[] = {"PSWD", "PASSWD", "PASSWORD", "PHRASE", "SECRET", "KEY"};
    size_t len = strcspn(name, "=");
    for (const char *w : words) {
        size_t wl = strlen(w);
        for (size_t i = 0; i + wl <= len; ++i) {
            size_t k = 0;
            while (k < wl && toupper(static_cast<unsigned char>(name[i + k])) == w[k])
                ++k;
            if (k == wl)
                return 1;
        }
    }
    return 0;
}

namespace {

bool starts_name(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '(' || c == ')' || c == '"' ||
           c == '\'' || c == '\n' || c == '\r';
}

bool ends_value(char c, int depth)
{
    return c == ',' || c == ';' || c == '\n' || c == '\r' || (c == ')' && depth > 0);
}

// Past the closing quote or parenthesis of the wrapped part at `at`, or the
// end of the text when it is not closed.
size_t wrapped_end(std::string_view in, size_t at)
{
    const char c = in[at];
    if (c == '"' || c == '\'') {
        const size_t close = in.find(c, at + 1);
        return close == std::string_view::npos ? in.size() : close + 1;
    }
    int open = 0;
    for (size_t i = at; i < in.size(); ++i) {
        if (in[i] == '"' || in[i] == '\'') {
            const size_t close = in.find(in[i], i + 1);
            if (close == std::string_view::npos)
                return in.size();
            i = close;
        } else if (in[i] == '(') {
            ++open;
        } else if (in[i] == ')' && --open == 0) {
            return i + 1;
        }
    }
    return in.size();
}

// The end of the value that starts at `at` (after blanks): at the character
// that ends an unquoted value, a quoted or parenthesised part counting as one.
size_t value_end(std::string_view in, size_t at, int depth)
{
    size_t i = at;
    while (i < in.size() && !ends_value(in[i], depth))
        i = in[i] == '"' || in[i] == '\'' || in[i] == '(' ? wrapped_end(in, i) : i + 1;
    return i;
}

// Appends the masked form of the value at [at, end): a value wholly in quotes
// or parentheses keeps them around the mask; an empty value stays empty.
void put_masked(std::string &out, std::string_view in, size_t at, size_t end)
{
    if (at >= end)
        return;
    const char first = in[at];
    const bool wrapped = (first == '"' || first == '\'' || first == '(') &&
                         wrapped_end(in, at) == end && end - at > 1 &&
                         in[end - 1] == (first == '(' ? ')' : first);
    if (wrapped)
        out += first;
    out += TQV_MASK_TEXT;
    if (wrapped)
        out += in[end - 1];
}

size_t skip_blanks(std::string_view in, size_t at, std::string &out)
{
    while (at < in.size() && (in[at] == ' ' || in[at] == '\t'))
        out += in[at++];
    return at;
}

// Whether the item at `at` is a setting of its own: a name, then "=" or
// ":", then a value before the item ends. "=x" and "x=" are no setting (a
// secret's value cut at its comma leaves such pieces).
bool has_own_name(std::string_view in, size_t at, int depth)
{
    for (size_t i = at; i < in.size() && !ends_value(in[i], depth); ++i) {
        if (in[i] == '=' || in[i] == ':')
            return i > at && i + 1 < in.size() && !ends_value(in[i + 1], depth);
        if (in[i] == '"' || in[i] == '\'' || in[i] == '(')
            return false;
    }
    return false;
}

// The name before the "=" or ":" at `at`: the word before it, blanks between
// them allowed.
std::string name_before(std::string_view in, size_t at)
{
    size_t end = at;
    while (end > 0 && (in[end - 1] == ' ' || in[end - 1] == '\t'))
        --end;
    size_t start = end;
    while (start > 0 && !starts_name(in[start - 1]) && in[start - 1] != '=' && in[start - 1] != ':')
        --start;
    return std::string(in.substr(start, end - start));
}

}  // namespace

std::string tqv_masked_options(const char *text)
{
    if (!text)
        return {};
    const std::string_view in(text);
    std::string out;
    out.reserve(in.size());
    int depth = 0;
    for (size_t i = 0; i < in.size();) {
        const char c = in[i];
        if (starts_name(c)) {
            if (c == '(')
                ++depth;
            else if (c == ')' && depth > 0)
                --depth;
            out += c;
            ++i;
            continue;
        }
        if (c != '=' && c != ':') {
            out += c;
            ++i;
            continue;
        }
        const std::string name = name_before(in, i);
        out += c;
        ++i;
        if (!name.empty() && tqv_is_secret_name(name.c_str())) {
            i = skip_blanks(in, i, out);
            size_t end = value_end(in, i, depth);
            put_masked(out, in, i, end);
            i = end;
            // The rest of a value list belongs to the same secret.
            while (i < in.size() && in[i] == ',') {
                std::string gap(1, ',');
                size_t next = skip_blanks(in, i + 1, gap);
                if (next >= in.size() || ends_value(in[next], depth) ||
                    has_own_name(in, next, depth))
                    break;
                out += gap;
                end = value_end(in, next, depth);
                put_masked(out, in, next, end);
                i = end;
            }
        }
    }
    return out;
}

std::string tqv_masked_value(const char *name, const char *value)
{
    const std::string setting = std::string(name ? name : "") + "=" + (value ? value : "");
    const std::string masked = tqv_masked_options(setting.c_str());
    const size_t eq = masked.find('=', name ? strlen(name) : 0);
    return eq == std::string::npos ? masked : masked.substr(eq + 1);
}

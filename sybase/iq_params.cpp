// Reads the SAP IQ backup library's env file into an attribute list.
#include "sybase/iq_params.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages/msgrec.h"

namespace {

bool blank(std::string_view line)
{
    // An empty line counts as blank too. The newline is not in the list because the caller has
    // already split the text there.
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f')
            return false;
    return true;
}

}  // namespace

tqv_error_t iq_parse_parameter_text(std::string_view text, attr **list_ptr)
{
    static const char fn[] = "iq_parse_parameter_text";
    if (!list_ptr)
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG);
    while (!text.empty()) {
        // A last line without a newline gives npos: substr then takes the rest as the line, and
        // text becomes empty, which ends the loop.
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // A cut line would hand the library a wrong path or name.
        static_assert(IQ_PARAM_LINE_MAX == 6143, "the message names the limit");
        // The newline is not counted, so 6143 characters pass and 6144 fail. The test comes before
        // the blank check, so an overlong line of spaces fails as well.
        if (line.size() > IQ_PARAM_LINE_MAX)
            return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_TRUNCATED, 0,
                                   "A parameter file line is longer than 6143 characters.");
        if (blank(line))
            continue;
        // Only the first "=" splits: "A=b=c" gives the name "A" and the value "b=c". A line such
        // as "=x" has no name and is skipped. Spaces around the name or value are kept.
        const size_t eq = line.find('=');
        // A name holding a NUL would be stored cut short, even empty.
        if (eq == std::string_view::npos || eq == 0 ||
            line.substr(0, eq).find('\0') != std::string_view::npos)
            continue;
        // attrlist takes C strings: a NUL inside the line ends its value there.
        const std::string name(line.substr(0, eq));
        const std::string value(line.substr(eq + 1));
        // Earlier lines stay in the list when this fails, so the caller has to free the list after
        // an error as well.
        if (!attrlist_add(list_ptr, name.c_str(), value.c_str()))
            return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    }
    return nullptr;
}

tqv_error_t tqv_iq_get_parameters_from_file(const char *path, attr **list_ptr, int utf8)
{
    static const char fn[] = "tqv_iq_get_parameters_from_file";
    (void)utf8;
    if (!path || !*path)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 170531,
                               "The parameter file name is missing.");
    // The "e" flag opens the file close-on-exec, so a program started meanwhile by another thread
    // does not inherit the descriptor.
    FILE *f = std::fopen(path, "re");
    if (!f)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 170532,
                               "The parameter file cannot be opened: %s", ARGDESC_STRING, path);
    std::string text;
    char chunk[8192];
    size_t got = 0;
    // The whole file is gathered before parsing, so a line may span two chunks. Appending by
    // length keeps NUL bytes, which the parser deals with itself.
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and it
    // must be asked before fclose ends the use of f.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 170532,
                               "The parameter file cannot be opened: %s", ARGDESC_STRING, path);
    return iq_parse_parameter_text(text, list_ptr);
}

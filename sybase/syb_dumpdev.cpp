// The Sybase library specifier, its time field, stripe object names and the
// parameter file it names.
#include "sybase/syb_dumpdev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/parm/tqv_nameval.h"
#include "qvr/lib/jobs/jobvocab.h"

namespace {

// Copies the field at *p up to delimiter (or a single-quoted run) into out,
// cut to size - 1, and moves *p past the delimiter; at the end of the text
// *p stays there, so every later field is empty.
void take_field(const char **p, char delimiter, char *out, size_t size)
{
    std::string value;
    const char *s = *p;
    if (*s == '\'') {
        const char *close = std::strchr(s + 1, '\'');
        if (!close)
            close = s + std::strlen(s);
        value.assign(s + 1, close);
        s = *close ? close + 1 : close;
        const char *end = std::strchr(s, delimiter);
        s = end ? end + 1 : s + std::strlen(s);
    } else {
        const char *end = std::strchr(s, delimiter);
        value.assign(s, end ? end : s + std::strlen(s));
        s = end ? end + 1 : s + std::strlen(s);
    }
    *p = s;
    std::snprintf(out, size, "%s", value.c_str());
}

bool decimal_int(const char *text)
{
    if (!*text)
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    return end != text && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
}

// The decimal value of text[from, from + width) as far as the text reaches.
int field(const char *text, size_t length, size_t from, size_t width)
{
    int v = 0;
    for (size_t i = from; i < from + width && i < length; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            v = v * 10 + (text[i] - '0');
    return v;
}

}  // namespace

int syb_split_specifier(const char *text, syb_specifier *out)
{
    *out = syb_specifier{};
    const char *p = text ? text : "";
    if (const char *prefix = std::strstr(p, "::"))
        p = prefix + 2;
    take_field(&p, '.', out->database, sizeof out->database);
    take_field(&p, '.', out->time, sizeof out->time);
    take_field(&p, '.', out->index, sizeof out->index);
    take_field(&p, '.', out->count, sizeof out->count);
    take_field(&p, '"', out->param_file, sizeof out->param_file);
    return decimal_int(out->count) ? 0 : -6;
}

extern "C" void time_t_to_stripe_specifier(time_t time, char *buffer, size_t size)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size > 1 ? size - 1 : 1, "%ld", static_cast<long>(time));
}

extern "C" void stripe_specifier_to_tm(const char *text, struct tm *tm)
{
    *tm = {};
    const size_t n = text ? std::strlen(text) : 0;
    const int year = field(text, n, 0, 4);
    tm->tm_year = year ? year - 1900 : 0;
    tm->tm_mon = field(text, n, 4, 2) - 1;
    tm->tm_mday = field(text, n, 6, 2);
    tm->tm_hour = field(text, n, 8, 2);
    tm->tm_min = field(text, n, 10, 2);
    // The millisecond field counts as a started second.
    tm->tm_sec = field(text, n, 12, 2) + 1;
    // Whether the moment itself lies in summer time is for the local rules
    // to say, not the time of the call.
    tm->tm_isdst = -1;
}

extern "C" time_t stripe_specifier_to_time_t(const char *text)
{
    struct tm tm {};
    stripe_specifier_to_tm(text, &tm);
    return qj_mktime2(&tm);
}

extern "C" void set_up_object_info(char *text, size_t size, int level, int count)
{
    if (!text || size == 0)
        return;
    const char *name = leveltoname(level);
    if (count >= 2 || (count == 1 && (level == 0 || level == 1)))
        std::snprintf(text, size, "%s%s%d", name, ":", count);
    else
        std::snprintf(text, size, "%s%s0", name, ":");
}

int set_up_obj_name(ObjectName *name, const char *server, const char *db, int level, int count,
                    int stripe)
{
    *name = ObjectName{};
    const std::string space = std::string("/") + (server ? server : "");
    std::string path = "/";
    if (db && *db) {
        path += db;
        if (!(count < 2 && (count < 1 || stripe < 1 || (level != 0 && level != 1))))
            path += "." + std::to_string(stripe);
    }
    // A cut name would be another database's stripe.
    if (space.size() >= sizeof name->objectSpaceName || path.size() >= sizeof name->pathName)
        return -1;
    std::snprintf(name->objectSpaceName, sizeof name->objectSpaceName, "%s", space.c_str());
    std::snprintf(name->pathName, sizeof name->pathName, "%s", path.c_str());
    return 0;
}

extern "C" tqv_error_t tqv_syb_get_parameters_from_file(const char *path, attr **list, int utf8)
{
    static const char fn[] = "tqv_syb_get_parameters_from_file";
    (void)utf8;  // the bytes pass unchanged either way
    if (!path || !*path)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 23859,
                               "The file name is NULL.");
    FILE *f = std::fopen(path, "re");
    if (!f)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_SYSCALL, 75462,
                               "The parameter file can not be opened: %s", ARGDESC_STRING, path);
    tqv_error_t result = nullptr;
    std::string line;
    int c = 0;
    do {
        c = std::fgetc(f);
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        // A cut line would hand the library a wrong path or name.
        if (line.size() > 6143) {
            result = tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_TRUNCATED, 0,
                                     "A parameter file line is longer than 6143 characters.");
            break;
        }
        const bool blank = line.find_first_not_of(" \t\r\v\f") == std::string::npos;
        if (!blank) {
            line += '\n';
            char *name = nullptr;
            val *values = nullptr;
            uint32_t used = 0;
            tqv_error_t err = tqv_parse_name_val_token(nullptr, line.c_str(), &name, &values, &used,
                                                       '=', '\n', 1);
            if (err && err->code == TQV_ERR_NOT_NAME_VALUE) {
                tqv_error_destroy(err);
            } else if (err) {
                result = err;
            } else if (name && values && values->next) {
                attrlist_setlist(list, name, values);
            } else if (name && values) {
                attrlist_add(list, name, values->text);
            }
            std::free(name);
            vallist_free(values);
            if (result)
                break;
        }
        line.clear();
    } while (c != EOF);
    std::fclose(f);
    return result;
}

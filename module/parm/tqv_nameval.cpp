// NAME=VALUE parsing with quotes and comma-separated values, and the comma-separated writer.
#include "module/parm/tqv_nameval.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "module/util/tqv_file.h"
#include "module/log/tqv_logger.h"

namespace {

// Reads option strings and parameter files through one token parser, which cuts a single pair off
// the front of a text and reports how far it got. The string reader steps forward by that offset,
// the file reader hands over one line at a time. Within a token the end of the value is found
// first, then the value is trimmed, then split at commas. Both scans track quotes alike:
// quote_index gives each quote character a slot in a count array, the first one met governs, and
// an even count of it means the scan stands outside quotes.
int quote_index(char c)
{
    switch (c) {
    case '"':
        return 0;
    case '\'':
        return 1;
    case '`':
        return 2;
    default:
        return -1;
    }
}

// The helpers shorten the text in place by moving its end mark, so the string is resized to the
// new C length after each of them; otherwise it would keep stale characters behind the end.
std::string trimmed(const std::string &s, bool strip)
{
    std::string out = s;
    remove_buffering_space(out.data());
    out.resize(strlen(out.c_str()));
    if (strip) {
        remove_enclosing_quotes(out.data());
        out.resize(strlen(out.c_str()));
    }
    return out;
}

// Splits a value at the commas that lie outside quotes.
void split_values(tqv_logger_s *logger, const std::string &value, bool strip, val **values)
{
    // kind is the slot of the first quote met in the current piece, -1 while there is none. In
    // 'a,b',c the first comma is met with a single quote count of 1 and belongs to the text; the
    // second is met with a count of 2 and ends the piece.
    int kind = -1;
    int counts[3] = {0, 0, 0};
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        int q = quote_index(c);
        if (q >= 0) {
            ++counts[q];
            if (kind < 0)
                kind = q;
            continue;
        }
        if (c != ',')
            continue;
        // A piece without quotes is passed on as it stands, so the blank after a comma stays: "a,
        // b" gives "a" and " b".
        if (kind < 0) {
            vallist_add(values, value.substr(start, i - start).c_str());
            tqv_logger_msg(logger, "We found the NULL.");
            start = i + 1;
        } else if (counts[kind] % 2 == 0) {
            vallist_add(values, trimmed(value.substr(start, i - start), strip).c_str());
            kind = -1;
            start = i + 1;
        }
    }
    std::string rest = value.substr(start);
    // A comma at the very end adds no empty value ("a," gives just a), while two commas in a row
    // do add one between them.
    if (rest.empty())
        return;
    if (kind < 0)
        vallist_add(values, rest.c_str());
    else if (counts[kind] % 2 == 0)
        vallist_add(values, trimmed(rest, strip).c_str());
}

}  // namespace

tqv_error_t tqv_parse_name_val_token(tqv_logger_s *logger, const char *text, char **name_ptr,
                                     val **values_ptr, uint32_t *consumed_ptr, char separator,
                                     char terminator, int strip_quotes)
{
    static const char fn[] = "tqv_parse_name_val_token";
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    // Every return after the entry message goes through here, so the log has an exit message for
    // each entry.
    auto finish = [&](tqv_error_t e) {
        tqv_logger_exit_msg(logger, fn, e);
        return e;
    };
    if (!name_ptr || !values_ptr || !consumed_ptr)
        return finish(tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG));
    *name_ptr = nullptr;
    *values_ptr = nullptr;
    *consumed_ptr = 0;
    if (!text || !*text)
        return finish(nullptr);

    const char *sep = strchr(text, separator);
    char sep_text[2] = {separator, '\0'};
    // strchr finds the end of the text when asked for a zero character, so a zero separator has to
    // be refused on its own.
    if (!sep || !separator)
        return finish(tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_NOT_NAME_VALUE, 80014,
                                      "The option string does not contain %c separator: %s",
                                      ARGDESC_CHAR, sep_text, ARGDESC_STRING, text));
    // The name loses its surrounding blanks but keeps any quotes; a name of blanks alone counts as
    // empty.
    std::string name = trimmed(std::string(text, sep), false);
    if (name.empty())
        return finish(tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_NOT_NAME_VALUE, 31530,
                                      "The options string should be in NAME=VALUE form: %s",
                                      ARGDESC_STRING, text));
    const char *rest = sep + 1;
    if (!*rest)
        return finish(tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_NOT_NAME_VALUE, 34342,
                                      "No value was specified for '%s=' in the string '%s'",
                                      ARGDESC_STRING, name.c_str(), ARGDESC_STRING, text));

    // Find the terminator that lies outside quotes.
    int kind = -1;
    int counts[3] = {0, 0, 0};
    size_t stop = 0;
    bool quoted = false, stopped = false;
    // For "A=1,B=2" with a comma as terminator, rest starts at offset 2 and stop ends at 1, so the
    // reported offset is 3, that of the comma itself. The caller steps over it.
    for (; rest[stop]; ++stop) {
        char c = rest[stop];
        int q = quote_index(c);
        if (q >= 0) {
            ++counts[q];
            if (kind < 0)
                kind = q;
            continue;
        }
        if (c != terminator)
            continue;
        if (kind < 0) {
            stopped = true;
            break;
        }
        if (counts[kind] % 2 == 0) {
            stopped = quoted = true;
            break;
        }
    }
    // Without a terminator the value ran to the end of the text. It then counts as quoted here
    // when it ends in a double quote and the double quotes and backquotes are both balanced.
    if (!stopped && stop > 0)
        quoted = rest[stop - 1] == '"' && counts[0] % 2 == 0 && counts[2] % 2 == 0;

    // Outer quotes go before the split, so commas that only these quotes protected now separate
    // values. With strip_quotes zero the quotes stay and still protect them.
    std::string value = trimmed(std::string(rest, stop), quoted && strip_quotes);
    val *values = nullptr;
    split_values(logger, value, strip_quotes != 0, &values);

    // The outputs are set after the last step that can fail, so a failure leaves them none and 0
    // and the values are freed here.
    char *name_copy = strdup(name.c_str());
    if (!name_copy) {
        vallist_free(values);
        return finish(tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM));
    }
    *name_ptr = name_copy;
    *values_ptr = values;
    *consumed_ptr = static_cast<uint32_t>((rest - text) + stop);
    return finish(err);
}

tqv_error_t tqv_str_to_attrlist(attr **list_ptr, const char *text, char separator, char terminator)
{
    static const char fn[] = "tqv_str_to_attrlist";
    if (!list_ptr)
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG);
    if (!text)
        return nullptr;
    std::string copy = text;
    const char *p = copy.c_str();
    while (*p) {
        char *name = nullptr;
        val *values = nullptr;
        uint32_t consumed = 0;
        // Nothing needs freeing on this path, because a failed parse hands out neither name nor
        // values.
        if (tqv_error_t err = tqv_parse_name_val_token(nullptr, p, &name, &values, &consumed,
                                                       separator, terminator, 1))
            return err;
        if (name)
            attrlist_setlist(list_ptr, name, values);
        free(name);
        vallist_free(values);
        p += consumed;
        // The test of terminator itself matters when it is zero: *p would match it at the end of
        // the text and ++p would run past the end.
        if (*p == terminator && terminator) {
            ++p;
            while (*p && qj_isspace(static_cast<unsigned char>(*p)))
                ++p;
        } else if (consumed == 0) {
            // Ends the loop if the parser made no progress, which would otherwise repeat forever.
            break;
        }
    }
    return nullptr;
}

tqv_error_t tqv_comma_str_to_attrlist(attr **list_ptr, const char *text)
{
    return tqv_str_to_attrlist(list_ptr, text, '=', ',');
}

tqv_error_t tqv_attrlist_to_comma_str(const attr *list, char **text_ptr, int reserved)
{
    static const char fn[] = "tqv_attrlist_to_comma_str";
    (void)reserved;
    if (!text_ptr)
        return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG, 65659,
                               "The string pointer is NULL.");
    if (!list)
        return nullptr;
    std::string out;
    // Just the first value of each attribute is written, and one without values still gets its
    // equals sign: A with 1 and 2, then B with none, gives "A=1, B=". An error leaves *text_ptr as
    // it was.
    for (const attr *a = list; a; a = a->next) {
        if (!a->name[0])
            return tqv_error_raise(fn, TQV_AREA_UTIL, TQV_ERR_INVALID, 65660,
                                   "The attrlist contains an attribute with no name.");
        if (!out.empty())
            out += ", ";
        out += a->name;
        out += '=';
        if (a->values)
            out += a->values->text;
    }
    char *text = strdup(out.c_str());
    if (!text)
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_NOMEM);
    *text_ptr = text;
    return nullptr;
}

tqv_error_t tqv_add_parameters_from_file(const char *path, attr **list_ptr, int utf8, int replace)
{
    static const char fn[] = "tqv_add_parameters_from_file";
    if (!list_ptr)
        return tqv_error_create(fn, TQV_AREA_UTIL, TQV_ERR_MISSING_ARG);
    val *lines = nullptr;
    if (tqv_error_t err = tqv_read_lines_from_file(path, &lines, utf8)) {
        vallist_free(lines);
        return err;
    }
    tqv_error_t result = nullptr;
    // The test of result ends the loop after the first real error; what earlier lines added stays
    // in the list.
    for (const val *line = lines; line && !result; line = line->next) {
        if (all_whitespace(line->text))
            continue;
        const char *p = line->text;
        while (*p && qj_isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '#')
            continue;
        char *name = nullptr;
        val *values = nullptr;
        uint32_t consumed = 0;
        // A newline as terminator leaves commas to split_values, so NAME=a,b on one line becomes
        // one name with two values.
        tqv_error_t err = tqv_parse_name_val_token(nullptr, line->text, &name, &values, &consumed,
                                                   '=', '\n', 1);
        if (err) {
            if (err->code == TQV_ERR_NOT_NAME_VALUE)
                tqv_error_destroy(err);
            else
                result = err;
            continue;
        }
        // Several values replace the old ones whatever replace says. A value of blanks alone gives
        // no values, and the line then changes nothing.
        if (values && values->next)
            attrlist_setlist(list_ptr, name, values);
        else if (values && replace)
            attrlist_set(list_ptr, name, values->text);
        else if (values)
            attrlist_add(list_ptr, name, values->text);
        free(name);
        vallist_free(values);
    }
    vallist_free(lines);
    return result;
}

tqv_error_t tqv_get_parameters_from_file(const char *path, attr **list_ptr, int utf8)
{
    return tqv_add_parameters_from_file(path, list_ptr, utf8, 0);
}

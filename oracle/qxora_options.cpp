// Parameters as text: the NAME=VALUE tokenizer, parameter files, send strings, masking of secrets.
#include "oracle/qxora_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/tqv_mask.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/rap/resource.h"

namespace {

const char Phrases[] = "QVR_ENCRYPTION_PHRASES";

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// One pair of the same quote character at both ends goes.
std::string remove_enclosing_quotes(const std::string &s)
{
    if (s.size() >= 2 && is_quote(s[0]) && s.back() == s[0])
        return s.substr(1, s.size() - 2);
    return s;
}

// The text as a refusal shows it: the rest of a secret split at a comma (a
// token after a secret one) is wholly the mask, and in any other text the
// values of secret names are.
std::string display_text(const char *text, bool after_secret)
{
    if (after_secret)
        return TQV_MASK_TEXT;
    return strstr(text, Phrases) ? "****" : tqv_masked_options(text);
}

tqv_error_t options_error(const char *fn, int64_t code, int msgnum, const char *format)
{
    return tqv_error_raise(fn, QXORA_AREA_OPTIONS, code, msgnum, format);
}

struct QuoteCounts {
    int dq = 0, sq = 0, bq = 0;
    char open = 0;
    void see(char c)
    {
        if (c == '"')
            ++dq;
        else if (c == '\'')
            ++sq;
        else if (c == '`')
            ++bq;
        else
            return;
        if (!open)
            open = c;
    }
    int of_open() const { return open == '"' ? dq : open == '\'' ? sq : bq; }
};

// Where the value starting at v ends (offset), and whether it is quoted.
size_t scan_value_end(const char *v, char separator, bool *quoted)
{
    QuoteCounts q;
    bool mark = false;
    size_t i = 0;
    for (; v[i]; ++i) {
        const char c = v[i];
        mark = false;
        if (c == '"' && (q.dq % 2) == 1 && (q.bq % 2) == 0)
            mark = true;
        if (c == separator) {
            if (!q.open) {
                *quoted = false;
                return i;
            }
            if (q.of_open() % 2 == 0) {
                *quoted = true;
                return i;
            }
        }
        q.see(c);
    }
    *quoted = mark;
    return i;
}

void split_values(tqv_logger_t logger, const std::string &value, val **out)
{
    QuoteCounts q;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ',') {
            if (!q.open) {
                vallist_add(out, value.substr(start, i - start).c_str());
                tqv_logger_msg_level(logger, 9, "We found the NULL.");
                start = i + 1;
                continue;
            }
            if (q.of_open() % 2 == 0) {
                vallist_add(out,
                            remove_enclosing_quotes(trim(value.substr(start, i - start))).c_str());
                q.open = 0;
                start = i + 1;
                continue;
            }
        }
        q.see(c);
    }
    if (start >= value.size())
        return;
    const std::string rest = value.substr(start);
    if (!q.open)
        vallist_add(out, rest.c_str());
    else if (q.of_open() % 2 == 0)
        vallist_add(out, remove_enclosing_quotes(trim(rest)).c_str());
}

}  // namespace

int qxora_is_secret_parm(const char *name)
{
    return tqv_is_secret_name(name);
}

namespace {

tqv_error_t parse_token(tqv_logger_t logger, const char *text, char **name, val **values,
                        size_t *consumed, char separator, bool after_secret)
{
    static const char fn[] = "qxora_parse_name_val_token";
    *name = nullptr;
    *values = nullptr;
    *consumed = 0;
    if (!text || !*text)
        return nullptr;
    const std::string shown = display_text(text, after_secret);
    const char *eq = strchr(text, '=');
    if (!eq)
        return tqv_error_raise(fn, QXORA_AREA_OPTIONS, TQV_ERR_MISSING_ARG, 31529,
                               "The option string does not contain an '=' sign: %s", ARGDESC_STRING,
                               shown.c_str());
    const std::string parm = trim(std::string(text, static_cast<size_t>(eq - text)));
    if (parm.empty())
        return tqv_error_raise(fn, QXORA_AREA_OPTIONS, TQV_ERR_MISSING_ARG, 31530,
                               "The options string should be in NAME=VALUE form: %s",
                               ARGDESC_STRING, shown.c_str());
    if (!eq[1])
        return tqv_error_raise(fn, QXORA_AREA_OPTIONS, TQV_ERR_MISSING_ARG, 34342,
                               "No value was specified for '%s=' in the string '%s'",
                               ARGDESC_STRING, after_secret ? TQV_MASK_TEXT : parm.c_str(),
                               ARGDESC_STRING, shown.c_str());
    bool quoted = false;
    const size_t end = scan_value_end(eq + 1, separator, &quoted);
    std::string value = trim(std::string(eq + 1, end));
    if (quoted)
        value = remove_enclosing_quotes(value);
    char *name_copy = strdup(parm.c_str());
    if (!name_copy)
        return tqv_error_create(fn, QXORA_AREA_OPTIONS, TQV_ERR_NOMEM);
    split_values(logger, value, values);
    *name = name_copy;
    *consumed = static_cast<size_t>(eq + 1 - text) + end;
    return nullptr;
}

}  // namespace

tqv_error_t qxora_parse_name_val_token(tqv_logger_t logger, const char *text, char **name,
                                       val **values, size_t *consumed, char separator)
{
    return parse_token(logger, text, name, values, consumed, separator, false);
}

tqv_error_t qxora_parse_next_token(tqv_logger_t logger, const char *text, const char *previous,
                                   char **name, val **values, size_t *consumed, char separator)
{
    const bool after_secret = previous && qxora_is_secret_parm(previous);
    return parse_token(logger, text, name, values, consumed, separator, after_secret);
}

tqv_error_t qxora_read_parameter_file(tqv_logger_t logger, const char *path, attr **list)
{
    static const char fn[] = "qxora_read_parameter_file";
    if (!path || !*path)
        return options_error(fn, TQV_ERR_MISSING_ARG, 24389, "The parameter file name is NULL.");
    FILE *f = fopen(path, "r");
    if (!f)
        return tqv_error_raise(fn, QXORA_AREA_OPTIONS, TQV_ERR_SYSCALL, 75462,
                               "The parameter file can not be opened: %s", ARGDESC_STRING, path);
    tqv_logger_msg(logger, "%s: Reading configuration file:%s", fn, path);
    char line[512];
    bool overlong = false;
    while (fgets(line, sizeof line, f)) {
        const size_t len = strlen(line);
        const bool whole = len > 0 && line[len - 1] == '\n';
        // The tail of a line longer than the buffer must not read as a line of its own.
        const bool skip = overlong || (!whole && !feof(f));
        overlong = !whole && !feof(f);
        if (skip)
            continue;
        if (whole)
            line[len - 1] = '\0';
        const char *p = line;
        while (is_blank(*p))
            ++p;
        if (*p == '#')
            continue;
        char *name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        tqv_error_t err = qxora_parse_name_val_token(logger, line, &name, &values, &used, '\n');
        if (err || !values || !values->text[0]) {
            tqv_error_destroy(err);
            free(name);
            vallist_free(values);
            continue;
        }
        const bool phrases = strcmp(name, Phrases) == 0;
        if (phrases)
            attrlist_setlist(list, name, values);
        else
            attrlist_add(list, name, values->text);
        tqv_logger_msg(logger, "Environment variable %s=%s", name,
                       qxora_is_secret_parm(name) ? "****" : values->text);
        free(name);
        vallist_free(values);
    }
    fclose(f);
    return nullptr;
}

tqv_error_t parms_string_to_attrlist(const char *text, attr **list)
{
    static const char fn[] = "parms_string_to_attrlist";
    if (!list)
        return options_error(fn, TQV_ERR_MISSING_ARG, 65122, "The attrlist pointer is NULL.");
    if (!text || !*text)
        return nullptr;
    auto fail = [&](tqv_error_t err) {
        attrlist_free(*list);
        *list = nullptr;
        return err;
    };
    const char *p = text;
    while (is_blank(*p))
        ++p;
    size_t keyword = 0;
    if (strncasecmp(p, "QVR_ENV", 7) == 0)
        keyword = 7;
    else if (strncasecmp(p, "ENV", 3) == 0)
        keyword = 3;
    else
        return fail(
            options_error(fn, TQV_ERR_BAD_VALUE, 67310,
                          "The send command format should start with an 'ENV' or 'QVR_ENV'."));
    p += keyword;
    while (is_blank(*p))
        ++p;
    if (*p != '=')
        return fail(options_error(fn, TQV_ERR_BAD_VALUE, 67311,
                                  "The send command should start with an 'ENV=' or a 'QVR_ENV='."));
    ++p;
    while (is_blank(*p))
        ++p;
    if (*p != '(')
        return fail(
            options_error(fn, TQV_ERR_BAD_VALUE, 67312,
                          "The send command should start with an 'ENV=(' or a 'QVR_ENV=('."));
    const char *open = p;
    const char *close = strrchr(open, ')');
    if (!close)
        return fail(options_error(
            fn, TQV_ERR_BAD_VALUE, 67313,
            "The send command parameters need to be contained within an 'ENV=(...)' or a "
            "'QVR_ENV=(...)'."));
    const std::string inner(open + 1, static_cast<size_t>(close - open - 1));
    size_t pos = 0;
    while (pos < inner.size() && is_blank(inner[pos]))
        ++pos;
    std::string previous;
    while (pos < inner.size()) {
        char *name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        if (tqv_error_t err = qxora_parse_next_token(nullptr, inner.c_str() + pos, previous.c_str(),
                                                     &name, &values, &used, ','))
            return fail(err);
        if (name) {
            attrlist_setlist(list, name, values);
            previous = name;
        }
        free(name);
        vallist_free(values);
        pos += used;
        if (pos >= inner.size())
            break;
        ++pos;
        while (pos < inner.size() && is_blank(inner[pos]))
            ++pos;
    }
    return nullptr;
}

tqv_error_t masking_parm_value(const char *name, char *text, tqv_logger_t logger)
{
    static const char fn[] = "masking_parm_value()";
    if (!name || !*name || !text || !*text)
        return nullptr;
    char *open = strchr(text, '(');
    char *close = open ? strrchr(open, ')') : nullptr;
    if (!open || !close)
        return tqv_error_create(fn, QXORA_AREA_OPTIONS, 111);
    const std::string inner(open + 1, static_cast<size_t>(close - open - 1));
    size_t pos = 0;
    std::string previous;
    while (pos < inner.size()) {
        char *token_name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        if (tqv_error_t err = qxora_parse_next_token(nullptr, inner.c_str() + pos, previous.c_str(),
                                                     &token_name, &values, &used, ','))
            return err;
        if (!token_name)
            break;
        previous = token_name;
        if (strcmp(token_name, name) == 0 && values) {
            tqv_logger_msg(logger, "%s: The %s parameter is found.", fn, name);
            // Only the token's value part, after its first "=", is touched.
            char *token = open + 1 + pos;
            char *from = strchr(token, '=');
            char *limit = token + used;
            for (val *v = values; v && from; v = v->next) {
                const size_t n = strlen(v->text);
                if (!n)
                    continue;
                char *hit = nullptr;
                for (char *s = from + 1; s + n <= limit; ++s)
                    if (memcmp(s, v->text, n) == 0) {
                        hit = s;
                        break;
                    }
                if (!hit)
                    continue;
                memset(hit, '*', n);
                from = hit + n - 1;
            }
        }
        free(token_name);
        vallist_free(values);
        pos += used;
        if (pos >= inner.size())
            break;
        ++pos;
        while (pos < inner.size() && is_blank(inner[pos]))
            ++pos;
    }
    return nullptr;
}

char *get_attr_by_jobid(tqv_logger_t logger, const char *server, const char *job_id,
                        const char *attribute)
{
    (void)logger;
    if (!job_id || !*job_id || !attribute || !*attribute)
        return nullptr;
    ssnchnl *channel = nullptr;
    int owned = 0;
    if (errinfo *err = job_get_channel(server, &channel, &owned)) {
        (void)err;
        return nullptr;
    }
    attr *query = nullptr, *names = nullptr;
    attrlist_set(&query, "job id", job_id);
    attrlist_set(&names, attribute, nullptr);
    const job_timeout deadline{60, 0};
    reslist *list = nullptr;
    errinfo *err = resdb_query_jobdb_and_wait(channel, query, names, 134217727, 100, &deadline,
                                              &list);
    char *result = nullptr;
    if (!err && list) {
        const char *value = attrlist_getvalue(list->res.attrs, attribute);
        if (value)
            result = strdup(value);
    }
    reslist_free(list);
    attrlist_free(query);
    attrlist_free(names);
    if (owned)
        close_jobs_chnl(channel);
    return result;
}

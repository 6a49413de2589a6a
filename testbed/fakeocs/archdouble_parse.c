/* The archive double's readers of the library specifier and the env file. */
#include "testbed/fakeocs/archdouble_parse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies one field starting at *at into out (cut to size) and moves *at
   past its delimiter; a field without its delimiter takes the rest, and
   *at becomes NULL so that every later field is empty. */
static void take_field(const char **at, char delimiter, char *out, size_t size)
{
    /* Emptying out first makes every field after the last one read as an empty string, because *at
       is then already NULL. */
    out[0] = '\0';
    const char *p = *at;
    if (!p)
        return;
    const char *start = p, *end;
    /* A quoted field may hold the delimiter: 'a.b'.5 read with '.' gives a.b, and the next field
       starts at 5. When another character follows the closing quote, only the quote is skipped and
       that character begins the next field. */
    if (*p == '\'') {
        start = p + 1;
        end = strchr(start, '\'');
        if (!end) {
            end = start + strlen(start);
            *at = NULL;
        } else {
            *at = end[1] == delimiter ? end + 2 : (end[1] ? end + 1 : NULL);
        }
    } else {
        end = strchr(p, delimiter);
        if (!end) {
            end = p + strlen(p);
            *at = NULL;
        } else {
            *at = end + 1;
        }
    }
    size_t n = (size_t)(end - start);
    /* Only the stored copy is cut. *at was set from the whole field, so an overlong value does not
       shift the fields behind it. */
    if (n >= size)
        n = size - 1;
    memcpy(out, start, n);
    out[n] = '\0';
}

/* An empty text passes, so callers test for emptiness themselves where it matters. */
static int all_digits(const char *text)
{
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

/* A decimal integer, optionally negative, and nothing else. */
static int is_integer(const char *text)
{
    if (*text == '-')
        ++text;
    /* The test of *text comes after the sign is skipped, so a lone "-" is refused as well as an
       empty text. */
    return *text && all_digits(text);
}

int ad_parse_specifier(const char *text, int iq, ad_specifier *out)
{
    /* Clearing the record leaves index empty for IQ and selective empty for ASE, since each is
       read on one branch only. */
    memset(out, 0, sizeof *out);
    const char *at = text ? strstr(text, "::") : NULL;
    /* Without "::" the whole text is split, and NULL is treated as an empty text, which then fails
       the numeric checks below. */
    at = at ? at + 2 : (text ? text : "");
    take_field(&at, '.', out->database, iq ? AD_IQ_DB_SIZE : AD_DB_SIZE);
    take_field(&at, '.', out->time, sizeof out->time);
    if (iq) {
        take_field(&at, '.', out->selective, sizeof out->selective);
        take_field(&at, '.', out->count, sizeof out->count);
    } else {
        take_field(&at, '.', out->index, sizeof out->index);
        take_field(&at, '.', out->count, sizeof out->count);
    }
    /* The path ends at a double quote instead of a dot, so a name such as /tmp/a.env stays whole. */
    take_field(&at, '"', out->env_path, sizeof out->env_path);
    if (iq) {
        if (!is_integer(out->selective))
            return AD_SPEC_BAD_COUNT;
        if (!is_integer(out->count))
            return AD_SPEC_BAD_LEVEL;
    } else if (!is_integer(out->count)) {
        return AD_SPEC_BAD_COUNT;
    }
    /* An empty time is accepted. The count checks come first, so a specifier with both faults
       reports the count. */
    if (out->time[0] && !all_digits(out->time))
        return AD_SPEC_BAD_TIME;
    return AD_SPEC_OK;
}

static const char *skip_blanks(const char *p, const char *end)
{
    /* Carriage returns count as blanks, which lets lines ending in CR LF parse like plain ones. */
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
        ++p;
    return p;
}

static const char *trim_end(const char *start, const char *end)
{
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    return end;
}

static char *copy_span(const char *start, const char *end)
{
    char *out = malloc((size_t)(end - start) + 1);
    if (out) {
        memcpy(out, start, (size_t)(end - start));
        out[end - start] = '\0';
    }
    return out;
}

/* Adds the line [start, end) when it is an entry; 0, or AD_ENV_NO_MEMORY. */
static int add_line(ad_env *env, const char *start, const char *end)
{
    start = skip_blanks(start, end);
    const char *eq = memchr(start, '=', (size_t)(end - start));
    if (!eq)
        return 0;
    const char *name_end = trim_end(start, eq);
    const char *value = skip_blanks(eq + 1, end), *value_end = trim_end(value, end);
    /* The length test keeps a single '"' from serving as both opening and closing quote. A value
       of "" shrinks to nothing here and is skipped below. */
    if (value_end - value >= 2 && *value == '"' && value_end[-1] == '"') {
        ++value;
        --value_end;
    }
    if (name_end == start || value_end == value)
        return 0;
    /* The entries are stored as C strings, so a NUL inside the span would silently shorten the
       name or value. */
    if (memchr(start, '\0', (size_t)(value_end - start)))
        return 0;
    ad_entry *grown = realloc(env->entries, (env->count + 1) * sizeof *grown);
    if (!grown)
        return AD_ENV_NO_MEMORY;
    env->entries = grown;
    ad_entry *e = &env->entries[env->count];
    e->name = copy_span(start, name_end);
    e->value = copy_span(value, value_end);
    /* count has not been raised yet, so ad_env_free will not touch this half-filled slot. Both
       copies must therefore be released here. */
    if (!e->name || !e->value) {
        free(e->name);
        free(e->value);
        return AD_ENV_NO_MEMORY;
    }
    env->count++;
    return 0;
}

int ad_env_parse(const char *bytes, size_t size, ad_env *out)
{
    out->entries = NULL;
    out->count = 0;
    const char *p = bytes, *end = bytes + size;
    while (p < end) {
        const char *line_end = memchr(p, '\n', (size_t)(end - p));
        if (!line_end)
            line_end = end;
        /* The length is tested before the content, so an overlong line fails the parse even if it
           holds no "=". */
        int r = line_end - p > AD_ENV_LINE_MAX ? AD_ENV_LONG_LINE : add_line(out, p, line_end);
        if (r != 0) {
            ad_env_free(out);
            return r;
        }
        p = line_end + 1;
    }
    return AD_ENV_OK;
}

int ad_env_read(const char *path, ad_env *out)
{
    /* Set before anything can fail, so that the caller may pass out to ad_env_free after an early
       return too. */
    out->entries = NULL;
    out->count = 0;
    FILE *f = path && *path ? fopen(path, "rb") : NULL;
    if (!f)
        return AD_ENV_UNREADABLE;
    char *bytes = NULL;
    size_t size = 0, room = 0;
    int r = AD_ENV_OK;
    for (;;) {
        /* Growing a full buffer before each read keeps the requested length above zero, so a
           result of 0 can only mean end of file or an error. */
        if (size == room) {
            char *grown = realloc(bytes, room ? room * 2 : 8192);
            if (!grown) {
                r = AD_ENV_NO_MEMORY;
                break;
            }
            bytes = grown;
            room = room ? room * 2 : 8192;
        }
        size_t n = fread(bytes + size, 1, room - size, f);
        size += n;
        if (n == 0)
            break;
    }
    /* A read error ends the loop just as the end of file does, and this check keeps partial
       contents from being parsed. */
    if (ferror(f))
        r = AD_ENV_UNREADABLE;
    fclose(f);
    if (r == AD_ENV_OK)
        r = ad_env_parse(bytes, size, out);
    free(bytes);
    return r;
}

void ad_env_free(ad_env *env)
{
    for (size_t i = 0; i < env->count; ++i) {
        free(env->entries[i].name);
        free(env->entries[i].value);
    }
    free(env->entries);
    env->entries = NULL;
    env->count = 0;
}

const char *ad_env_get(const ad_env *env, const char *name)
{
    /* The first match wins for a repeated name. The returned string belongs to env and is gone
       after ad_env_free. */
    for (size_t i = 0; i < env->count; ++i)
        if (strcmp(env->entries[i].name, name) == 0)
            return env->entries[i].value;
    return NULL;
}

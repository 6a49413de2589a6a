/* The stand-in for DB2's client library: exports the entry points the
 * administration layer binds. Each call is appended by name to the file
 * FAKEDB2_CALLS names (when set) and answers the number given for it in the
 * file FAKEDB2_ANSWERS names ("NAME VALUE" lines), else -1: an entry point
 * whose answer the fixture does not give never reports success. The SQL
 * communication area gets "NAME.sqlcode" and "NAME.sqlstate" of the file;
 * the message texts are the fixture's own, or none for a length given as
 * "sqlaintp_api 0". "NAME.errno N" leaves the system error number at N when
 * the attach, detach and client-settings calls return, as DB2 may. Built a
 * second time without one entry point (FAKEDB2_LOSE), as a library that
 * lost a symbol. An attach made with ICC_IGNORE_FIPS in the environment is
 * preceded by the line "sqleatin_api.env ICC_IGNORE_FIPS=VALUE". */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

void fakedb2_record(const char *line);
int fakedb2_answer_of(const char *name, int *value);
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca);

void fakedb2_record(const char *line)
{
    const char *calls = getenv("FAKEDB2_CALLS");
    if (calls && *calls) {
        FILE *f = fopen(calls, "a");
        if (f) {
            fprintf(f, "%s\n", line);
            fclose(f);
        }
    }
}

/* The fixture's value for key into out; 0 when it has none. */
static int lookup(const char *key, char *out, size_t size)
{
    const char *answers = getenv("FAKEDB2_ANSWERS");
    FILE *f = answers && *answers ? fopen(answers, "r") : NULL;
    int found = 0;
    if (f) {
        char k[128], v[4096];
        while (!found && fscanf(f, "%127s %4095s", k, v) == 2)
            if (strcmp(k, key) == 0) {
                snprintf(out, size, "%s", v);
                found = 1;
            }
        fclose(f);
    }
    return found;
}

static int number(const char *key, int otherwise)
{
    char v[128];
    return lookup(key, v, sizeof v) ? atoi(v) : otherwise;
}

int fakedb2_answer_of(const char *name, int *value)
{
    char v[128];
    if (!lookup(name, v, sizeof v)) return 0;
    *value = atoi(v);
    return 1;
}

/* The answer of name with the errno the fixture leaves behind, set last so
 * that reading the fixture does not change it. */
static int leaving_errno(const char *name)
{
    char key[160];
    int rc = number(name, -1), e = 0;
    snprintf(key, sizeof key, "%s.errno", name);
    if (fakedb2_answer_of(key, &e)) errno = e;
    return rc;
}

static int answer(const char *name)
{
    fakedb2_record(name);
    return number(name, -1);
}

int fakedb2_text_of(const char *key, char *out, size_t size) { return lookup(key, out, size); }

void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca)
{
    char key[160], v[128];
    if (!ca) return;
    snprintf(key, sizeof key, "%s.sqlcode", name);
    ca->sqlcode = number(key, 0);
    snprintf(key, sizeof key, "%s.sqlstate", name);
    memcpy(ca->sqlstate, lookup(key, v, sizeof v) ? v : "00000", 5);
}

static int text(char *buffer, int16_t size, const char *t)
{
    if (!buffer || size <= 0) return -1;
    snprintf(buffer, (size_t)size, "%s", t);
    return (int)strlen(buffer);
}

int sqlogstt(char *buffer, int16_t size, int16_t width, char *sqlstate)
{
    char t[160];
    (void)width;
    fakedb2_record("sqlogstt");
    snprintf(t, sizeof t, "SQLSTATE %.5s: the fixture's state text", sqlstate ? sqlstate : "");
    return text(buffer, size, t);
}

int sqlaintp_api(char *buffer, int16_t size, int16_t width, const char *msgfile, struct fakedb2_sqlca *ca)
{
    char t[200];
    fakedb2_record("sqlaintp_api");
    int length = number("sqlaintp_api", 1);
    if (length <= 0) return length;
    snprintf(t, sizeof t, "SQL%d width %d from %s: the fixture's message", ca ? ca->sqlcode : 0, width,
             msgfile ? msgfile : "");
    return text(buffer, size, t);
}

int sqlesetc_api(struct fakedb2_setting *settings, uint16_t count, struct fakedb2_sqlca *ca)
{
    char line[200];
    int n = snprintf(line, sizeof line, "sqlesetc_api %u", count);
    for (uint16_t i = 0; settings && i < count && n < (int)sizeof line; ++i)
        n += snprintf(line + n, sizeof line - (size_t)n, " %u=%u", settings[i].type, settings[i].value);
    fakedb2_record(line);
    fakedb2_fill("sqlesetc_api", ca);
    return leaving_errno("sqlesetc_api");
}

int sqledtin_api(struct fakedb2_sqlca *ca)
{
    fakedb2_record("sqledtin_api");
    fakedb2_fill("sqledtin_api", ca);
    return leaving_errno("sqledtin_api");
}

/* The password is DB2's business: recorded only as whether one came. */
int sqleatin_api(char *instance, char *user, char *password, struct fakedb2_sqlca *ca)
{
    char line[300];
    const char *fips = getenv("ICC_IGNORE_FIPS");
    if (fips) {
        snprintf(line, sizeof line, "sqleatin_api.env ICC_IGNORE_FIPS=%s", fips);
        fakedb2_record(line);
    }
    snprintf(line, sizeof line, "sqleatin_api %s %s %s", instance ? instance : "-", user ? user : "-",
             password && *password ? "password" : "-");
    fakedb2_record(line);
    fakedb2_fill("sqleatin_api", ca);
    return leaving_errno("sqleatin_api");
}

#define FAKEDB2_STR(x) #x
#define FAKEDB2_XSTR(x) FAKEDB2_STR(x)

/* DB2's arguments are taken as words and left alone. */
#define FAKEDB2_DEFINE(name)                                                                   \
    int name(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6)                      \
    {                                                                                          \
        (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6;                           \
        return answer(#name);                                                                  \
    }

FAKEDB2_ENTRY_POINTS(FAKEDB2_DEFINE)

/* The stand-in's CLI calls: DB2's 32-bit handles mapped onto unixODBC's
 * pointers, each call recorded and forwarded to libodbc.so.2 (loaded on
 * first use). A fixture answer "NAME VALUE" overrides a call: a negative
 * value fails it without forwarding, any other value replaces the result of
 * a forwarded call that succeeded (1 for success with information). After a
 * connect, the statements of the file FAKEDB2_ODBC_SETUP names run on the
 * connection, one a line (to attach catalogs DB2 has and the driver lacks).
 * With "SQLConnect.instance NAME" a connect fails unless DB2INSTANCE names
 * that instance (case ignored), as a client reaches only the databases of the
 * instance it runs under. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "testbed/fakedb2/fakedb2_api.h"

int fakedb2_answer_of(const char *name, int *value);
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_record(const char *line);
long fakedb2_connect_node(void);

/* The partition the last connection asked for (DB2's connect-node
 * attribute), -1 for none: the configuration read answers that node's. */
static long connect_node = -1;
long fakedb2_connect_node(void) { return connect_node; }

#define FAKEDB2_HANDLES 256
static void *handles[FAKEDB2_HANDLES];

static void *odbc(const char *name)
{
    static void *lib;
    /* Kept for the process: the driver manager and its drivers keep state
     * of their own that an unload would strand. */
    if (!lib) lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return lib ? dlsym(lib, name) : NULL;
}

static void *handle_of(int32_t id) { return id > 0 && id <= FAKEDB2_HANDLES ? handles[id - 1] : NULL; }

static int32_t keep(void *h)
{
    for (int i = 0; i < FAKEDB2_HANDLES; ++i)
        if (!handles[i]) {
            handles[i] = h;
            return i + 1;
        }
    return 0;
}

/* -2: not overridden. Else the value to return; *forward says whether to call. */
static int override(const char *name, int *forward)
{
    int v;
    *forward = 1;
    if (!fakedb2_answer_of(name, &v)) return -2;
    if (v < 0) *forward = 0;
    return v;
}

static int finish(int over, int rc) { return over == -2 || rc != 0 ? rc : over; }

typedef short (*alloc_fn)(short, void *, void **);
int SQLAllocHandle(int16_t type, int32_t input, int32_t *output)
{
    char line[64];
    int forward, over;
    snprintf(line, sizeof line, "SQLAllocHandle %d", type);
    fakedb2_record(line);
    over = override("SQLAllocHandle", &forward);
    if (!forward) return over;
    alloc_fn f = (alloc_fn)odbc("SQLAllocHandle");
    void *h = NULL;
    if (!f || !output) return -1;
    int rc = f(type, type == 1 ? NULL : handle_of(input), &h);
    if (rc == 0 || rc == 1) {
        *output = keep(h);
        if (!*output) return -1;
    }
    return finish(over, rc);
}

typedef short (*connect_fn)(void *, const char *, short, const char *, short, const char *, short);
int SQLConnect(int32_t dbc, const char *dsn, int16_t dsn_len, const char *user, int16_t user_len,
               const char *password, int16_t password_len)
{
    char line[300];
    int forward, over;
    snprintf(line, sizeof line, "SQLConnect %s %s %s", dsn ? dsn : "-", user && *user ? user : "-",
             password && *password ? "password" : "-");
    fakedb2_record(line);
    char instance[128];
    if (fakedb2_text_of("SQLConnect.instance", instance, sizeof instance)) {
        const char *env = getenv("DB2INSTANCE");
        if (!env || strcasecmp(env, instance) != 0) return -1;
    }
    over = override("SQLConnect", &forward);
    if (!forward) return over;
    connect_fn f = (connect_fn)odbc("SQLConnect");
    if (!f) return -1;
    int rc = f(handle_of(dbc), dsn, dsn_len, user, user_len, password, password_len);
    const char *setup = getenv("FAKEDB2_ODBC_SETUP");
    FILE *in = (rc == 0 || rc == 1) && setup && *setup ? fopen(setup, "r") : NULL;
    if (in) {
        alloc_fn a = (alloc_fn)odbc("SQLAllocHandle");
        short (*exec)(void *, const char *, int) = (short (*)(void *, const char *, int))odbc("SQLExecDirect");
        short (*release)(short, void *) = (short (*)(short, void *))odbc("SQLFreeHandle");
        char statement[1024];
        while (a && exec && release && fgets(statement, sizeof statement, in)) {
            void *stmt = NULL;
            statement[strcspn(statement, "\n")] = '\0';
            if (!*statement || a(3, handle_of(dbc), &stmt) != 0) continue;
            exec(stmt, statement, -3);
            release(3, stmt);
        }
        fclose(in);
    }
    return finish(over, rc);
}

static int one_handle(const char *name, int32_t h)
{
    int forward, over;
    fakedb2_record(name);
    over = override(name, &forward);
    if (!forward) return over;
    short (*f)(void *) = (short (*)(void *))odbc(name);
    return f ? finish(over, f(handle_of(h))) : -1;
}

int SQLDisconnect(int32_t dbc) { return one_handle("SQLDisconnect", dbc); }
int SQLFetch(int32_t stmt) { return one_handle("SQLFetch", stmt); }

typedef short (*attr_fn)(void *, int, void *, int);
static int set_attr(const char *name, int32_t h, int32_t attribute, intptr_t value, int32_t length)
{
    char line[96];
    int forward, over;
    snprintf(line, sizeof line, "%s %d %ld", name, attribute, (long)value);
    fakedb2_record(line);
    over = override(name, &forward);
    if (!forward) return over;
    if (attribute == 1290) {
        connect_node = (long)value;
        return over == -2 ? 0 : over;
    }
    attr_fn f = (attr_fn)odbc(name);
    return f ? finish(over, f(handle_of(h), attribute, (void *)value, length)) : -1;
}

int SQLSetEnvAttr(int32_t env, int32_t attribute, intptr_t value, int32_t length)
{
    return set_attr("SQLSetEnvAttr", env, attribute, value, length);
}

int SQLSetConnectAttr(int32_t dbc, int32_t attribute, intptr_t value, int32_t length)
{
    return set_attr("SQLSetConnectAttr", dbc, attribute, value, length);
}

int SQLBindCol(int32_t stmt, uint16_t column, int16_t ctype, void *value, int64_t size, int64_t *length)
{
    int forward, over;
    fakedb2_record("SQLBindCol");
    over = override("SQLBindCol", &forward);
    if (!forward) return over;
    short (*f)(void *, unsigned short, short, void *, long, long *) =
        (short (*)(void *, unsigned short, short, void *, long, long *))odbc("SQLBindCol");
    return f ? finish(over, f(handle_of(stmt), column, ctype, value, (long)size, (long *)length)) : -1;
}

int SQLExecDirect(int32_t stmt, const char *text, int32_t length)
{
    char line[1100];
    int forward, over;
    snprintf(line, sizeof line, "SQLExecDirect %s", text ? text : "-");
    fakedb2_record(line);
    over = override("SQLExecDirect", &forward);
    if (!forward) return over;
    short (*f)(void *, const char *, int) = (short (*)(void *, const char *, int))odbc("SQLExecDirect");
    return f ? finish(over, f(handle_of(stmt), text, length)) : -1;
}

int SQLFreeHandle(int16_t type, int32_t handle)
{
    char line[64];
    int forward, over;
    snprintf(line, sizeof line, "SQLFreeHandle %d", type);
    fakedb2_record(line);
    over = override("SQLFreeHandle", &forward);
    if (!forward) return over;
    short (*f)(short, void *) = (short (*)(short, void *))odbc("SQLFreeHandle");
    void *h = handle_of(handle);
    if (!f || !h) return -2;
    int rc = f(type, h);
    if (rc == 0) handles[handle - 1] = NULL;
    return finish(over, rc);
}

#ifdef FAKEDB2_LOSE
/* The lost entry point is defined under another name. */
#define SQLGetDiagRec SQLGetDiagRec_lost
#endif

int SQLGetDiagRec(int16_t type, int32_t handle, int16_t record, char *sqlstate, int32_t *native, char *text,
                  int16_t size, int16_t *length)
{
    int forward, over;
    fakedb2_record("SQLGetDiagRec");
    over = override("SQLGetDiagRec", &forward);
    if (!forward) return over;
    short (*f)(short, void *, short, char *, int *, char *, short, short *) =
        (short (*)(short, void *, short, char *, int *, char *, short, short *))odbc("SQLGetDiagRec");
    return f ? finish(over, f(type, handle_of(handle), record, sqlstate, native, text, size, length)) : -1;
}

/*
 * A faulting MySQL client connector, which the client side's tests put in
 * place of krixmysqlclient (mysql/client/) for what that one never does.
 * Started with four decimal arguments (request-pipe read end, reply-pipe
 * write end, parent pid, debug level), it loads the client library that
 * request 1 names (MYSQL_LIB_PATH; here Debian's libmariadb behind a
 * libmysqlclient.so link), connects, and answers the twelve requests: a
 * 16-byte head of host-order words (code, body length, status, error kind)
 * and an XDR body coded here with nothing but the C library.
 *
 * Environment knobs of the tests:
 *   KRIX_MYSQLCLIENT_RECORD=FILE  argv and environment, one per line, and
 *       the names of the connect parameters ("parm=NAME") to FILE
 *   KRIX_MYSQLCLIENT_FAULT=KIND:N for request N: "hang" never answers (and
 *       ignores SIGTERM), "bighead" answers a 2 GiB body length, "cutbody"
 *       a value list that promises a value it lacks, "nobody" a success
 *       without body.
 */
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mysql.h>

/* Answers requests from one pipe on another by running them against a MySQL server through a
   client library loaded at run time. main reads a head and a body, lets the fault knob replace the
   answer, and otherwise hands the body to connect_db for request 1 or to serve for the later ones.
   Replies are built in a struct buf and sent by reply, or by error_reply after a failure. Request
   1 has to succeed before serve is reached, because it sets db and the library's function
   pointers. Requests are handled strictly one after another. */
extern char **environ;

/* ---- bytes ---- */

struct buf {
    char *data;
    size_t len, cap;
};

static void put(struct buf *b, const void *p, size_t n)
{
    if (b->len + n > b->cap) {
        /* Grows to twice the need plus 64, so the first 4 bytes allocate 72 and small additions
           seldom reallocate. Running out of memory ends the process, which spares the callers a
           check. */
        b->cap = (b->len + n) * 2 + 64;
        b->data = realloc(b->data, b->cap);
        if (!b->data)
            exit(3);
    }
    memcpy(b->data + b->len, p, n);
    b->len += n;
}

/* Most significant byte first, as XDR wants on any host, unlike the words of the head, which go
   out in host order. */
static void put_u32(struct buf *b, uint32_t v)
{
    unsigned char w[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 8), (unsigned char)v};
    put(b, w, 4);
}

static void put_str(struct buf *b, const char *s)
{
    size_t n = strlen(s);
    static const char zeros[4];
    put_u32(b, (uint32_t)n);
    put(b, s, n);
    /* XDR fills strings up to a multiple of four: "abc" takes one zero byte and "data" none, the
       outer % 4 turning 4 into 0. */
    put(b, zeros, (4 - n % 4) % 4);
}

/* A cursor over a request body that it does not own. bad is never cleared once set, so a caller
   may read several items and test it once. */
struct rd {
    const unsigned char *p;
    size_t left;
    int bad;
};

static uint32_t get_u32(struct rd *r)
{
    if (r->left < 4) {
        r->bad = 1;
        return 0;
    }
    uint32_t v = ((uint32_t)r->p[0] << 24) | ((uint32_t)r->p[1] << 16) | ((uint32_t)r->p[2] << 8) |
                 r->p[3];
    r->p += 4;
    r->left -= 4;
    return v;
}

/* Returns a copy with a NUL added, since XDR carries only the length; the caller frees it. The
   cursor moves past the padding too: a string of 5 bytes uses up 8 after its length word. */
static char *get_str(struct rd *r)
{
    uint32_t n = get_u32(r);
    size_t padded = n + (4 - n % 4) % 4;
    if (r->bad || padded > r->left) {
        r->bad = 1;
        return NULL;
    }
    char *s = malloc(n + 1);
    if (!s)
        exit(3);
    memcpy(s, r->p, n);
    s[n] = 0;
    r->p += padded;
    r->left -= padded;
    return s;
}

/* An attribute list as name/first-value pairs (enough for the requests). */
#define MAX_ATTRS 32
/* Owns its strings until free_pairs. A value is NULL for an attribute that came without one. */
struct pairs {
    int n;
    char *name[MAX_ATTRS];
    char *value[MAX_ATTRS];
};

/* Words of 1 or 0 say whether another item follows, for attributes and for the values of each. One
   attribute with one value reads 1, name, 1, value, 0, 0. On a broken body the pairs read so far
   stay in out, so the caller runs free_pairs in either case. */
static void get_pairs(struct rd *r, struct pairs *out)
{
    memset(out, 0, sizeof *out);
    if (!get_u32(r))
        return;
    for (;;) {
        char *name = get_str(r);
        char *first = NULL;
        if (r->bad) {
            free(name);
            return;
        }
        if (get_u32(r))
            for (;;) {
                char *v = get_str(r);
                if (r->bad) {
                    free(name);
                    free(first);
                    free(v);
                    return;
                }
                /* Only the first value is kept; the others are read just to move the cursor on. */
                if (!first)
                    first = v;
                else
                    free(v);
                if (!get_u32(r))
                    break;
            }
        /* Attributes past the limit are still parsed and then freed, so the reading stays in step. */
        if (out->n < MAX_ATTRS) {
            out->name[out->n] = name;
            out->value[out->n++] = first;
        } else {
            free(name);
            free(first);
        }
        if (r->bad || !get_u32(r))
            return;
    }
}

static void free_pairs(struct pairs *p)
{
    for (int i = 0; i < p->n; i++) {
        free(p->name[i]);
        free(p->value[i]);
    }
    p->n = 0;
}

/* The first match wins. NULL stands for an absent name and for an attribute without a value alike.
   The pointer belongs to p and ends with free_pairs. */
static const char *pair(const struct pairs *p, const char *name)
{
    for (int i = 0; i < p->n; i++)
        if (!strcmp(p->name[i], name))
            return p->value[i];
    return NULL;
}

/* ---- pipes ---- */

static int in_fd, out_fd;

/* A pipe may deliver less than asked, so this goes on until n bytes are in. End of input before
   that is a failure; n = 0 succeeds without reading. */
static int read_all(void *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t k = read(in_fd, (char *)p + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return -1;
        done += (size_t)k;
    }
    return 0;
}

static void write_all(const void *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t k = write(out_fd, (const char *)p + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        /* Without the reply pipe nobody can be told of the failure, so the process ends. */
        if (k <= 0)
            exit(4);
        done += (size_t)k;
    }
}

/* Sends a success: the status word is always 0 here. A NULL body gives length 0, the answer for
   requests that return no data. */
static void reply(int32_t code, int32_t error, const struct buf *body)
{
    int32_t head[4] = {code, body ? (int32_t)body->len : 0, 0, error};
    write_all(head, sizeof head);
    if (body && body->len)
        write_all(body->data, body->len);
}

/* ---- the client library ---- */

static MYSQL *(*p_init)(MYSQL *);
static int (*p_options)(MYSQL *, enum mysql_option, const void *);
static MYSQL *(*p_connect)(MYSQL *, const char *, const char *, const char *, const char *,
                           unsigned int, const char *, unsigned long);
static int (*p_query)(MYSQL *, const char *);
static MYSQL_RES *(*p_store)(MYSQL *);
static MYSQL_ROW (*p_fetch)(MYSQL_RES *);
static unsigned int (*p_nfields)(MYSQL_RES *);
static MYSQL_FIELD *(*p_fields)(MYSQL_RES *);
static void (*p_free)(MYSQL_RES *);
static const char *(*p_error)(MYSQL *);
static unsigned int (*p_errno)(MYSQL *);
static const char *(*p_stat)(MYSQL *);
static unsigned long (*p_escape)(MYSQL *, char *, const char *, unsigned long);
static void (*p_close)(MYSQL *);

/* NULL until request 1 has connected, which is how main knows to refuse other requests. */
static MYSQL *db;

/* Sends status 1 and an attribute list in the form get_pairs reads. Kind 1 carries the text and
   the number as two attributes; any other kind carries the text alone and ignores number. */
static void error_reply(int32_t code, int kind, const char *text, unsigned int number)
{
    struct buf b = {0};
    char num[16];
    snprintf(num, sizeof num, "%u", number);
    put_u32(&b, 1);
    const char *names[2] = {kind == 1 ? "MYSQL_ERROR_STRING" : "MYSQL_CLNT_CN_ERROR",
                            "MYSQL_ERROR_CODE"};
    const char *values[2] = {text, num};
    int count = kind == 1 ? 2 : 1;
    for (int i = 0; i < count; i++) {
        put_str(&b, names[i]);
        put_u32(&b, 1);
        put_str(&b, values[i]);
        put_u32(&b, 0);
        /* The word that says whether another attribute follows: with two it is 1 after the first
           and 0 after the second. */
        put_u32(&b, i + 1 < count);
    }
    int32_t head[4] = {code, (int32_t)b.len, 1, kind};
    write_all(head, sizeof head);
    write_all(b.data, b.len);
    free(b.data);
}

/* Has to run before any other call on db, because the library keeps only the error of the latest
   one. */
static void sql_error(int32_t code)
{
    error_reply(code, 1, p_error(db), p_errno(db));
}

static int load(const char *path)
{
    /* The handle is not kept, since the library stays loaded for the life of the process. A
       request without a path fails like one that cannot be loaded. */
    void *h = path ? dlopen(path, RTLD_NOW) : NULL;
    if (!h)
        return -1;
/* Stores through a void pointer because ISO C has no conversion from dlsym's result to a function
   pointer. The first missing name makes load return -1. */
#define BIND(var, name) \
    if (!(*(void **)&var = dlsym(h, name))) return -1
    BIND(p_init, "mysql_init");
    BIND(p_options, "mysql_options");
    BIND(p_connect, "mysql_real_connect");
    BIND(p_query, "mysql_query");
    BIND(p_store, "mysql_store_result");
    BIND(p_fetch, "mysql_fetch_row");
    BIND(p_nfields, "mysql_num_fields");
    BIND(p_fields, "mysql_fetch_fields");
    BIND(p_free, "mysql_free_result");
    BIND(p_error, "mysql_error");
    BIND(p_errno, "mysql_errno");
    BIND(p_stat, "mysql_stat");
    BIND(p_escape, "mysql_real_escape_string");
    BIND(p_close, "mysql_close");
    return 0;
}

/* "`name`" with every backtick doubled. */
static char *ident(const char *name)
{
    /* In the worst case every character is a backtick: three of them need 3 * 2 + 3 = 9 bytes, the
       last three for the two quotes and the NUL. */
    char *out = malloc(strlen(name) * 2 + 3), *o = out;
    *o++ = '`';
    for (; *name; name++) {
        if (*name == '`')
            *o++ = '`';
        *o++ = *name;
    }
    *o++ = '`';
    *o = 0;
    return out;
}

/* Escaping follows the connection's character set, so db must be connected. The quotes around the
   text are left to the caller's format; the result is the caller's to free. */
static char *literal(const char *text)
{
    size_t n = strlen(text);
    char *out = malloc(n * 2 + 1);
    p_escape(db, out, text, (unsigned long)n);
    return out;
}

/* Runs sql; a reply of the first column of each row as a value list. */
static void first_column(int32_t code, const char *sql)
{
    if (p_query(db, sql) != 0) {
        sql_error(code);
        return;
    }
    MYSQL_RES *res = p_store(db);
    struct buf b = {0};
    MYSQL_ROW row;
    /* Rows a and b become 1, a, 1, b, 0, and no rows a single 0. A NULL column is sent as an empty
       string, and a missing result set as an empty list. */
    while (res && (row = p_fetch(res))) {
        put_u32(&b, 1); /* present, or the previous value's "more" */
        put_str(&b, row[0] ? row[0] : "");
    }
    put_u32(&b, 0); /* the last value's "more", or no list at all */
    if (res)
        p_free(res);
    reply(code, 0, &b);
    free(b.data);
}

/* A NULL value becomes a name with no values, which a reader can tell from an empty string. With n
   = 0 the list is the single word 0. */
static void put_pair_list(struct buf *b, int n, char **names, char **values)
{
    put_u32(b, n > 0);
    for (int i = 0; i < n; i++) {
        put_str(b, names[i]);
        put_u32(b, values[i] != NULL);
        if (values[i]) {
            put_str(b, values[i]);
            put_u32(b, 0);
        }
        put_u32(b, i + 1 < n);
    }
}

/* Turns the first row into pairs of column name and value; further rows are ignored, and no row
   gives an empty list. */
static void status_row(int32_t code, const char *sql)
{
    if (p_query(db, sql) != 0) {
        sql_error(code);
        return;
    }
    MYSQL_RES *res = p_store(db);
    MYSQL_ROW row = res ? p_fetch(res) : NULL;
    struct buf b = {0};
    if (!row) {
        put_u32(&b, 0);
    } else {
        unsigned int n = p_nfields(res);
        MYSQL_FIELD *f = p_fields(res);
        char **names = calloc(n, sizeof *names);
        for (unsigned int i = 0; i < n; i++)
            names[i] = (char *)f[i].name;
        /* The names and the row point into res, so they are encoded before the result is freed.
           The array itself is freed on its own. */
        put_pair_list(&b, (int)n, names, row);
        free(names);
    }
    if (res)
        p_free(res);
    reply(code, 0, &b);
    free(b.data);
}

/* Here each row is a pair, name and value, where status_row makes one from each column. The query
   names 15 variables, which fit the arrays of 32; one the server does not know is simply absent
   from the reply. */
static void variables(int32_t code)
{
    const char *sql =
        "show global variables where Variable_name in ('datadir', 'innodb_log_file_size', "
        "'innodb_log_files_in_group', 'log_bin', 'log_bin_basename', 'log_bin_index', "
        "'max_binlog_size', 'pid_file', 'hostname', 'port', 'socket', 'version', "
        "'version_comment', 'version_compile_machine', 'version_compile_os')";
    if (p_query(db, sql) != 0) {
        sql_error(code);
        return;
    }
    MYSQL_RES *res = p_store(db);
    char *names[32], *values[32];
    int n = 0;
    MYSQL_ROW row;
    while (res && n < 32 && (row = p_fetch(res))) {
        names[n] = row[0];
        values[n++] = row[1] ? row[1] : "";
    }
    struct buf b = {0};
    put_pair_list(&b, n, names, values);
    if (res)
        p_free(res);
    reply(code, 0, &b);
    free(b.data);
}

static void simple(int32_t code, const char *sql)
{
    if (p_query(db, sql) != 0) {
        sql_error(code);
        return;
    }
    /* A result set has to be taken off the connection even if nobody wants it, or the next query
       fails as out of sync. Statements without one give NULL. */
    MYSQL_RES *res = p_store(db);
    if (res)
        p_free(res);
    reply(code, 0, NULL);
}

static void record(int argc, char **argv)
{
    const char *path = getenv("KRIX_MYSQLCLIENT_RECORD");
    /* Appends, because record_parms later adds to the same file. */
    FILE *f = path ? fopen(path, "a") : NULL;
    if (!f)
        return;
    for (int i = 0; i < argc; i++)
        fprintf(f, "argv=%s\n", argv[i]);
    for (char **e = environ; *e; e++)
        fprintf(f, "env=%s\n", *e);
    fclose(f);
}

/* 1 when the fault knob names this request and kind. */
static int fault(const char *kind, int32_t code)
{
    const char *f = getenv("KRIX_MYSQLCLIENT_FAULT");
    size_t n = strlen(kind);
    /* For "hang:3" the kind matches, a colon follows it, and the number after it is compared with
       the request code. */
    return f && !strncmp(f, kind, n) && f[n] == ':' && atoi(f + n + 1) == code;
}

static void record_parms(const struct pairs *p)
{
    const char *path = getenv("KRIX_MYSQLCLIENT_RECORD");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (!f)
        return;
    /* Names only: the values, among them the password, stay out of the file. */
    for (int i = 0; i < p->n; i++)
        fprintf(f, "parm=%s\n", p->name[i]);
    fclose(f);
}

/* 1 when connected; after a refusal the connector ends. */
static int connect_db(const struct pairs *p)
{
    /* Recorded before the library is loaded, so the names are there even when the connection
       fails. */
    record_parms(p);
    if (load(pair(p, "MYSQL_LIB_PATH")) != 0) {
        error_reply(1, 2, "Unable to load the MySQL client library.", 0);
        return 0;
    }
    db = p_init(NULL);
    const char *cnf = pair(p, "my.cnf");
    /* The option file must be named before the connect call, which is what reads it. */
    if (cnf)
        p_options(db, MYSQL_READ_DEFAULT_FILE, cnf);
    const char *port = pair(p, "MYSQL_PORT");
    /* Parameters that are absent go in as NULL or port 0, which leaves them to the option file or
       the library's defaults. */
    if (!p_connect(db, pair(p, "host"), pair(p, "MYSQL_USER"), pair(p, "USER_PSWD"), NULL,
                   port ? (unsigned int)atoi(port) : 0, pair(p, "socket"), 0)) {
        /* The error text lives in the handle, so it is sent before the handle is closed. */
        sql_error(1);
        p_close(db);
        db = NULL;
        return 0;
    }
    reply(1, 0, NULL);
    return 1;
}

/* Called only with an open connection. Names from a request pass through ident where SQL wants an
   identifier and through literal where they stand between quotes; both copies are freed here. */
static void serve(int32_t code, struct rd *r)
{
    char sql[4096];
    switch (code) {
    case 2: first_column(code, "show binary logs"); break;
    case 3: simple(code, "flush logs"); break;
    case 4: {
        char *name = get_str(r), *lit = name ? literal(name) : NULL;
        snprintf(sql, sizeof sql, "purge binary logs to '%s'", lit ? lit : "");
        simple(code, sql);
        free(name);
        free(lit);
        break;
    }
    /* A server that is not a replica returns no row, so the reply is an empty list. */
    case 5: first_column(code, "show slave status"); break;
    case 6: first_column(code, "show databases"); break;
    case 7: {
        char *name = get_str(r), *id = ident(name ? name : "");
        snprintf(sql, sizeof sql, "show tables from %s", id);
        first_column(code, sql);
        free(name);
        free(id);
        break;
    }
    case 8: {
        struct pairs p;
        get_pairs(r, &p);
        const char *d = pair(&p, "database"), *t = pair(&p, "table");
        char *id = ident(d ? d : ""), *lit = literal(t ? t : "");
        /* Compares with = and not LIKE, where an underscore in a table name would match any
           character. */
        snprintf(sql, sizeof sql, "show table status from %s where name='%s'", id, lit);
        status_row(code, sql);
        free(id);
        free(lit);
        free_pairs(&p);
        break;
    }
    case 9: variables(code); break;
    case 10: simple(code, "shutdown"); break;
    case 11: {
        struct buf b = {0};
        /* The body is one bare string, without the list words of the other replies. */
        put_str(&b, p_stat(db));
        reply(code, 0, &b);
        free(b.data);
        break;
    }
    default: error_reply(code, 2, "Unknown request.", 0);
    }
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "The input parameters are wrong.\n");
        return 1;
    }
    record(argc, argv);
    in_fd = atoi(argv[1]);
    out_fd = atoi(argv[2]);
    for (;;) {
        int32_t head[4];
        /* The parent closing its end of the pipe also arrives here, and ends the process with 2. */
        if (read_all(head, sizeof head) != 0)
            return 2;
        /* Read as unsigned, a negative length becomes a huge one and fails the limit of 16777216
           bytes below. */
        uint32_t len = (uint32_t)head[1];
        if (len > (16u << 20))
            return 2;
        /* The extra byte keeps the size above zero for an empty body, so NULL can only mean that
           memory ran out. */
        unsigned char *body = malloc(len + 1);
        if (!body || read_all(body, len) != 0)
            return 2;
        struct rd r = {body, len, 0};
        int32_t code = head[0];
        /* The faults come before the normal handling, so request 1 can be hit as well. The request
           has been read by then, which leaves the parent waiting for an answer. */
        if (fault("hang", code)) {
            signal(SIGTERM, SIG_IGN);
            for (;;)
                pause();
        }
        if (fault("bighead", code)) {
            /* INT32_MIN has the bits 0x80000000, which read as unsigned are 2147483648; no body
               follows. */
            int32_t h[4] = {code, INT32_MIN, 0, 0};
            write_all(h, sizeof h);
        } else if (fault("cutbody", code)) {
            /* A list that promises one more value and ends. */
            struct buf b = {0};
            put_u32(&b, 1);
            put_str(&b, "mysql-bin.000001");
            put_u32(&b, 1);
            reply(code, 0, &b);
            free(b.data);
        } else if (fault("nobody", code)) {
            reply(code, 0, NULL);
        } else if (code == 1) {
            struct pairs p;
            get_pairs(&r, &p);
            int ok = connect_db(&p);
            free_pairs(&p);
            /* The error reply has already gone out, so the process can end with 1 at once. */
            if (!ok) {
                free(body);
                return 1;
            }
        } else if (code == 12) {
            /* Answered before the connection and the pipes are closed. db is still NULL if this
               request comes without a connect. */
            reply(code, 0, NULL);
            if (db)
                p_close(db);
            close(in_fd);
            close(out_fd);
            free(body);
            return 0;
        } else if (!db) {
            error_reply(code, 2, "Not connected.", 0);
        } else {
            serve(code, &r);
        }
        free(body);
    }
}

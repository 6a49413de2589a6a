// Stand-in OCI client library "libclntsh.so": the 27 entry points the access
// layer binds, answering each statement from a fixture file and recording what
// it was sent. Plain C with OCI's types and constants of its own.
//
// Environment: FAKEOCI_FIXTURE names the fixture, FAKEOCI_LOG the call log
// (appended). Fixture lines:
//   refuse SYSBKP | refuse SYSDBA   the session start with that privilege fails (ORA-01031)
//   password TEXT                   a session start with database credentials needs TEXT
//                                   (else ORA-01017)
//   ext_gid N                       a session start with external credentials needs the
//                                   real group id N (else ORA-01017)
//   attach_fail TEXT                every attach fails with TEXT
//   stmt SQL                        the statement (whole line after "stmt ") the next
//                                   lines answer
//   binds V1<TAB>V2...              (right after stmt) only when bound to these values
//   row V1<TAB>V2...                one row; "\N" is NULL; dates as YYYY-MM-DD HH:MM:SS
//   fail NUMBER TEXT                executing the statement fails with that error
//   hold PATH                       (after stmt) executing it first waits until a writer
//                                   opened and closed the FIFO PATH
// Log lines: "env mode=N", "env_nls mode=N", "attach name=<...>",
// "session cred=N mode=0xN user=<...> password=<set|none> ruid=N euid=N rgid=N
// egid=N groups=a,b", "prepare <SQL>", "bind POS type=N value=<...>",
// "execute rc=N", "fetch rc=N", "session_end", "free type=N".
#include <grp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int32_t sword;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef uint16_t ub2;
typedef uint8_t ub1;
typedef unsigned int uword;

enum { HT_ENV = 1, HT_ERROR = 2, HT_SVCCTX = 3, HT_STMT = 4, HT_BIND = 5, HT_DEFINE = 6 };
enum { HT_SERVER = 8, HT_SESSION = 9 };
enum { ATTR_SERVER = 6, ATTR_SESSION = 7, ATTR_USERNAME = 22, ATTR_PASSWORD = 23 };
enum { CRED_RDBMS = 1, CRED_EXT = 2 };
enum { MODE_SYSDBA = 2, MODE_SYSBKP = 0x20000 };
enum { T_INT = 3, T_STR = 5, T_VNU = 6, T_UIN = 68, T_ODT = 156 };

#define MAX_COLS 32

struct row {
    int ncols;
    char *cols[MAX_COLS];  // NULL: the column is NULL
};

struct stmt_answer {
    char *sql;
    char *binds;  // NULL: whatever is bound
    char *hold;   // NULL: answered at once
    int fail_code;
    char *fail_text;
    int nrows, cap_rows;
    struct row *rows;
};

struct fixture {
    int loaded;
    int refuse_sysbkp, refuse_sysdba;
    char *password;
    long ext_gid;
    char *attach_fail;
    int nstmts, cap_stmts;  // a fixture holds as many statements and rows as it names
    struct stmt_answer *stmts;
};

static struct fixture Fx;

struct handle {
    ub4 type;
    struct handle *parent;
    // error
    sb4 code;
    char text[512];
    // server
    char attached[256];
    // session
    char user[256];
    int password_set, password_ok;
    // svcctx
    struct handle *server, *session;
    // statement
    char *sql;
    char bound[2048];  // the bound values, tab-separated in position order
    const struct stmt_answer *answer;
    int next_row;
    struct {
        void *buf;
        sb4 width;
        ub2 type;
    } defines[MAX_COLS];
};

static void logf_(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void logf_(const char *format, ...)
{
    const char *path = getenv("FAKEOCI_LOG");
    if (!path || !*path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

static char *dup_text(const char *s)
{
    size_t n = strlen(s);
    char *d = malloc(n + 1);
    if (d)
        memcpy(d, s, n + 1);
    return d;
}

static void free_fixture(void)
{
    free(Fx.password);
    free(Fx.attach_fail);
    for (int i = 0; i < Fx.nstmts; ++i) {
        struct stmt_answer *s = &Fx.stmts[i];
        for (int r = 0; r < s->nrows; ++r)
            for (int c = 0; c < s->rows[r].ncols; ++c)
                free(s->rows[r].cols[c]);
        free(s->rows);
        free(s->sql);
        free(s->binds);
        free(s->hold);
        free(s->fail_text);
    }
    free(Fx.stmts);
    memset(&Fx, 0, sizeof Fx);
}

// Read again at every environment creation, so a test may change it between
// connects.
static void load_fixture(void)
{
    free_fixture();
    Fx.loaded = 1;
    Fx.ext_gid = -1;
    const char *path = getenv("FAKEOCI_FIXTURE");
    FILE *f = path ? fopen(path, "r") : NULL;
    if (!f)
        return;
    char line[16384];
    struct stmt_answer *cur = NULL;
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        if (strcmp(line, "refuse SYSBKP") == 0)
            Fx.refuse_sysbkp = 1;
        else if (strcmp(line, "refuse SYSDBA") == 0)
            Fx.refuse_sysdba = 1;
        else if (strncmp(line, "password ", 9) == 0)
            Fx.password = dup_text(line + 9);
        else if (strncmp(line, "ext_gid ", 8) == 0)
            Fx.ext_gid = strtol(line + 8, NULL, 10);
        else if (strncmp(line, "attach_fail ", 12) == 0)
            Fx.attach_fail = dup_text(line + 12);
        else if (strncmp(line, "stmt ", 5) == 0) {
            if (Fx.nstmts == Fx.cap_stmts) {
                int cap = Fx.cap_stmts ? 2 * Fx.cap_stmts : 64;
                struct stmt_answer *grown = realloc(Fx.stmts, (size_t)cap * sizeof *grown);
                if (!grown)
                    break;
                Fx.stmts = grown;
                Fx.cap_stmts = cap;
            }
            cur = &Fx.stmts[Fx.nstmts++];
            memset(cur, 0, sizeof *cur);
            cur->sql = dup_text(line + 5);
        } else if (strncmp(line, "hold ", 5) == 0 && cur) {
            cur->hold = dup_text(line + 5);
        } else if (strncmp(line, "binds ", 6) == 0 && cur) {
            cur->binds = dup_text(line + 6);
        } else if (strncmp(line, "fail ", 5) == 0 && cur) {
            char *end = NULL;
            cur->fail_code = (int)strtol(line + 5, &end, 10);
            cur->fail_text = dup_text(end && *end == ' ' ? end + 1 : "");
        } else if (strncmp(line, "row", 3) == 0 && (line[3] == ' ' || line[3] == 0) && cur) {
            if (cur->nrows == cur->cap_rows) {
                int cap = cur->cap_rows ? 2 * cur->cap_rows : 8;
                struct row *grown = realloc(cur->rows, (size_t)cap * sizeof *grown);
                if (!grown)
                    break;
                cur->rows = grown;
                cur->cap_rows = cap;
            }
            struct row *r = &cur->rows[cur->nrows++];
            memset(r, 0, sizeof *r);
            char *p = line[3] ? line + 4 : line + 3;
            while (r->ncols < MAX_COLS) {
                char *tab = strchr(p, '\t');
                if (tab)
                    *tab = 0;
                r->cols[r->ncols++] = strcmp(p, "\\N") == 0 ? NULL : dup_text(p);
                if (!tab)
                    break;
                p = tab + 1;
            }
        }
    }
    fclose(f);
}

static void set_error(struct handle *err, sb4 code, const char *text)
{
    if (!err)
        return;
    err->code = code;
    snprintf(err->text, sizeof err->text, "ORA-%05d: %s", code, text);
}

static struct handle *new_handle(ub4 type, struct handle *parent)
{
    struct handle *h = calloc(1, sizeof *h);
    if (h) {
        h->type = type;
        h->parent = parent;
    }
    return h;
}

static sword env_common(void **envp, ub4 mode, const char *what)
{
    load_fixture();
    logf_("%s mode=%u", what, mode);
    if (!envp)
        return -2;
    *envp = new_handle(HT_ENV, NULL);
    return *envp ? 0 : -1;
}

sword OCIEnvCreate(void **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                   void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *),
                   size_t xtramem_sz, void **usrmempp)
{
    (void)ctxp, (void)malocfp, (void)ralocfp, (void)mfreefp, (void)xtramem_sz, (void)usrmempp;
    return env_common(envp, mode, "env");
}

#ifndef FAKEOCI_NO_NLS_CREATE
sword OCIEnvNlsCreate(void **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                      void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *),
                      size_t xtramem_sz, void **usrmempp, ub2 charset, ub2 ncharset)
{
    (void)ctxp, (void)malocfp, (void)ralocfp, (void)mfreefp, (void)xtramem_sz, (void)usrmempp;
    (void)charset, (void)ncharset;
    return env_common(envp, mode, "env_nls");
}
#endif

sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                     void **usrmempp)
{
    (void)xtramem_sz, (void)usrmempp;
    if (!parenth || !hndlpp)
        return -2;
    *hndlpp = new_handle(type, (struct handle *)parenth);
    return *hndlpp ? 0 : -1;
}

sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz,
                         void **usrmempp)
{
    return OCIHandleAlloc(parenth, descpp, type, xtramem_sz, usrmempp);
}

sword OCIServerAttach(void *srvhp, void *errhp, const unsigned char *dblink, sb4 dblink_len,
                      ub4 mode)
{
    (void)mode;
    struct handle *srv = srvhp;
    if (!srv)
        return -2;
    int n = dblink && dblink_len > 0 ? dblink_len : 0;
    if (n > 255)
        n = 255;
    memcpy(srv->attached, dblink ? (const char *)dblink : "", (size_t)n);
    srv->attached[n] = 0;
    // The client resolves a net service name through TNS_ADMIN's files.
    logf_("attach name=<%s> sid=<%s> tns=<%s>", srv->attached,
          getenv("ORACLE_SID") ? getenv("ORACLE_SID") : "",
          getenv("TNS_ADMIN") ? getenv("TNS_ADMIN") : "");
    if (Fx.attach_fail) {
        set_error(errhp, 12154, Fx.attach_fail);
        return -1;
    }
    return 0;
}

sword OCIServerDetach(void *srvhp, void *errhp, ub4 mode)
{
    (void)srvhp, (void)errhp, (void)mode;
    logf_("detach");
    return 0;
}

sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                 void *errhp)
{
    (void)trghndltyp, (void)errhp;
    struct handle *h = trgthndlp;
    if (!h)
        return -2;
    switch (attrtype) {
    case ATTR_SERVER:
        h->server = attributep;
        break;
    case ATTR_SESSION:
        h->session = attributep;
        break;
    case ATTR_USERNAME: {
        size_t n = size < sizeof h->user ? size : sizeof h->user - 1;
        memcpy(h->user, attributep, n);
        h->user[n] = 0;
        break;
    }
    case ATTR_PASSWORD: {
        // Kept only as a comparison result: the stand-in never stores it.
        h->password_set = 1;
        h->password_ok = Fx.password && strlen(Fx.password) == size &&
                         memcmp(Fx.password, attributep, size) == 0;
        break;
    }
    default:
        break;
    }
    return 0;
}

static void groups_text(char *out, size_t size)
{
    gid_t groups[256];
    int n = getgroups(256, groups);
    out[0] = 0;
    size_t used = 0;
    for (int i = 0; i < n && used + 16 < size; ++i)
        used += (size_t)snprintf(out + used, size - used, "%s%u", i ? "," : "", groups[i]);
}

sword OCISessionBegin(void *svchp, void *errhp, void *usrhp, ub4 credt, ub4 mode)
{
    (void)svchp;
    struct handle *ses = usrhp;
    if (!ses)
        return -2;
    char groups[4096];
    groups_text(groups, sizeof groups);
    logf_("session cred=%u mode=0x%x user=<%s> password=%s ruid=%u euid=%u rgid=%u egid=%u "
          "groups=%s",
          credt, mode, ses->user, ses->password_set ? "set" : "none", getuid(), geteuid(), getgid(),
          getegid(), groups);
    if ((mode == MODE_SYSBKP && Fx.refuse_sysbkp) || (mode == MODE_SYSDBA && Fx.refuse_sysdba)) {
        set_error(errhp, 1031, "insufficient privileges");
        return -1;
    }
    int denied = 0;
    if (credt == CRED_RDBMS)
        denied = Fx.password && !ses->password_ok;
    else if (Fx.ext_gid >= 0)
        denied = (long)getgid() != Fx.ext_gid;
    if (denied) {
        set_error(errhp, 1017, "invalid username/password; logon denied");
        return -1;
    }
    return 0;
}

sword OCISessionEnd(void *svchp, void *errhp, void *usrhp, ub4 mode)
{
    (void)svchp, (void)errhp, (void)usrhp, (void)mode;
    logf_("session_end");
    return 0;
}

sword OCILogon(void *envhp, void *errhp, void **svchp, const unsigned char *username, ub4 uname_len,
               const unsigned char *password, ub4 passwd_len, const unsigned char *dbname,
               ub4 dbname_len)
{
    (void)errhp, (void)username, (void)uname_len, (void)password, (void)passwd_len;
    (void)dbname, (void)dbname_len;
    if (!svchp)
        return -2;
    *svchp = new_handle(HT_SVCCTX, envhp);
    return 0;
}

sword OCILogoff(void *svchp, void *errhp)
{
    (void)errhp;
    free(svchp);
    return 0;
}

sword OCIErrorGet(void *hndlp, ub4 recordno, unsigned char *sqlstate, sb4 *errcodep,
                  unsigned char *bufp, ub4 bufsiz, ub4 type)
{
    (void)sqlstate, (void)type;
    struct handle *err = hndlp;
    if (!err)
        return -2;
    if (recordno != 1 || err->code == 0)
        return 100;
    if (errcodep)
        *errcodep = err->code;
    if (bufp && bufsiz) {
        snprintf((char *)bufp, bufsiz, "%s", err->text);
    }
    return 0;
}

sword OCIStmtPrepare(void *stmtp, void *errhp, const unsigned char *stmt, ub4 stmt_len,
                     ub4 language, ub4 mode)
{
    (void)errhp, (void)language, (void)mode;
    struct handle *st = stmtp;
    if (!st || !stmt)
        return -2;
    free(st->sql);
    st->sql = malloc(stmt_len + 1);
    if (!st->sql)
        return -1;
    memcpy(st->sql, stmt, stmt_len);
    st->sql[stmt_len] = 0;
    st->answer = NULL;
    st->next_row = 0;
    st->bound[0] = 0;
    memset(st->defines, 0, sizeof st->defines);
    logf_("prepare %s", st->sql);
    return 0;
}

sword OCIBindByPos(void *stmtp, void **bindp, void *errhp, ub4 position, void *valuep, sb4 value_sz,
                   ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len, ub4 *curelep,
                   ub4 mode)
{
    (void)errhp, (void)indp, (void)alenp, (void)rcodep, (void)maxarr_len, (void)curelep;
    (void)mode;
    if (!stmtp || !valuep)
        return -2;
    char value[1024] = "";
    if (dty == T_STR)
        snprintf(value, sizeof value, "%.*s", (int)strnlen(valuep, (size_t)value_sz),
                 (const char *)valuep);
    else if ((dty == T_INT || dty == T_UIN) && value_sz == 8)
        snprintf(value, sizeof value, "%lld", *(long long *)valuep);
    else if ((dty == T_INT || dty == T_UIN) && value_sz == 4)
        snprintf(value, sizeof value, "%d", *(int *)valuep);
    logf_("bind %u type=%u value=<%s>", position, dty, value);
    struct handle *st = stmtp;
    size_t used = strlen(st->bound);
    snprintf(st->bound + used, sizeof st->bound - used, "%s%s", used ? "\t" : "", value);
    if (bindp)
        *bindp = stmtp;
    return 0;
}

sword OCIDefineByPos(void *stmtp, void **defnp, void *errhp, ub4 position, void *valuep,
                     sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode)
{
    (void)errhp, (void)indp, (void)rlenp, (void)rcodep, (void)mode;
    struct handle *st = stmtp;
    if (!st || position == 0 || position > MAX_COLS)
        return -2;
    st->defines[position - 1].buf = valuep;
    st->defines[position - 1].width = value_sz;
    st->defines[position - 1].type = dty;
    if (defnp)
        *defnp = stmtp;
    return 0;
}

// The stand-in's own number form: a marker byte, then the decimal text.
static void put_number(unsigned char *buf, sb4 width, const char *text)
{
    if (width < 2)
        return;
    memset(buf, 0, (size_t)width);
    buf[0] = 0xFA;
    snprintf((char *)buf + 1, (size_t)width - 1, "%s", text);
}

static void put_date(unsigned char *buf, sb4 width, const char *text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (width < 8 || sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3)
        return;
    int16_t year = (int16_t)y;
    memcpy(buf, &year, 2);
    buf[2] = (ub1)mo, buf[3] = (ub1)d, buf[4] = (ub1)h, buf[5] = (ub1)mi, buf[6] = (ub1)s;
    buf[7] = 0;
}

// Fills the defines from one row: 0, or -1 with ORA-01405 when a defined
// column is NULL (no indicator is ever given).
static sword fill_row(struct handle *st, const struct row *r, struct handle *err)
{
    int null_seen = 0;
    for (int i = 0; i < MAX_COLS; ++i) {
        void *buf = st->defines[i].buf;
        if (!buf)
            continue;
        const char *v = i < r->ncols ? r->cols[i] : NULL;
        if (!v) {
            null_seen = 1;
            continue;
        }
        sb4 w = st->defines[i].width;
        switch (st->defines[i].type) {
        case T_STR:
            if (w > 0)
                snprintf(buf, (size_t)w, "%s", v);
            break;
        case T_INT:
        case T_UIN:
            if (w == 8) {
                long long x = strtoll(v, NULL, 10);
                memcpy(buf, &x, 8);
            } else if (w == 4) {
                int x = (int)strtol(v, NULL, 10);
                memcpy(buf, &x, 4);
            }
            break;
        case T_VNU:
            put_number(buf, w, v);
            break;
        case T_ODT:
            put_date(buf, w, v);
            break;
        default:
            break;
        }
    }
    if (null_seen) {
        set_error(err, 1405, "fetched column value is NULL");
        return -1;
    }
    return 0;
}

sword OCIStmtExecute(void *svchp, void *stmtp, void *errhp, ub4 iters, ub4 rowoff,
                     const void *snap_in, void *snap_out, ub4 mode)
{
    (void)svchp, (void)iters, (void)rowoff, (void)snap_in, (void)snap_out, (void)mode;
    struct handle *st = stmtp;
    struct handle *err = errhp;
    if (!st || !st->sql)
        return -2;
    if (err)
        err->code = 0;
    if (!Fx.loaded)
        load_fixture();
    st->answer = NULL;
    for (int i = 0; i < Fx.nstmts; ++i)
        if (strcmp(Fx.stmts[i].sql, st->sql) == 0 &&
            (!Fx.stmts[i].binds || strcmp(Fx.stmts[i].binds, st->bound) == 0)) {
            st->answer = &Fx.stmts[i];
            break;
        }
    if (st->answer && st->answer->hold) {
        FILE *hold = fopen(st->answer->hold, "r");
        while (hold && fgetc(hold) != EOF) {
        }
        if (hold)
            fclose(hold);
    }
    sword rc;
    if (!st->answer) {
        set_error(err, 942, "table or view does not exist");
        rc = -1;
    } else if (st->answer->fail_code) {
        set_error(err, st->answer->fail_code, st->answer->fail_text);
        rc = -1;
    } else if (st->answer->nrows == 0) {
        rc = 100;
    } else {
        st->next_row = 1;
        rc = fill_row(st, &st->answer->rows[0], err);
    }
    logf_("execute rc=%d", rc);
    return rc;
}

sword OCIStmtFetch(void *stmtp, void *errhp, ub4 nrows, ub2 orientation, ub4 mode)
{
    (void)nrows, (void)orientation, (void)mode;
    struct handle *st = stmtp;
    if (!st)
        return -2;
    if (errhp)
        ((struct handle *)errhp)->code = 0;
    sword rc = 100;
    if (st->answer && st->next_row < st->answer->nrows)
        rc = fill_row(st, &st->answer->rows[st->next_row++], errhp);
    logf_("fetch rc=%d", rc);
    return rc;
}

sword OCIHandleFree(void *hndlp, ub4 type)
{
    struct handle *h = hndlp;
    if (!h)
        return -2;
    logf_("free type=%u", type);
    free(h->sql);
    free(h);
    return 0;
}

sword OCIDescriptorFree(void *descp, ub4 type)
{
    return OCIHandleFree(descp, type);
}

static int number_value(const unsigned char *number, long long *out, int *integral)
{
    if (!number || number[0] != 0xFA)
        return -1;
    const char *text = (const char *)number + 1;
    char *end = NULL;
    *out = strtoll(text, &end, 10);
    if (end == text)
        return -1;
    *integral = *end == 0;
    return 0;
}

sword OCINumberToInt(void *err, const void *number, uword rsl_length, uword rsl_flag, void *rsl)
{
    long long v = 0;
    int integral = 0;
    if (number_value(number, &v, &integral) != 0 || !integral || !rsl || (rsl_flag == 0 && v < 0)) {
        set_error(err, 22053, "overflow or not an integer");
        return -1;
    }
    switch (rsl_length) {
    case 1: {
        int8_t x = (int8_t)v;
        memcpy(rsl, &x, 1);
        break;
    }
    case 2: {
        int16_t x = (int16_t)v;
        memcpy(rsl, &x, 2);
        break;
    }
    case 4: {
        int32_t x = (int32_t)v;
        memcpy(rsl, &x, 4);
        break;
    }
    case 8:
        memcpy(rsl, &v, 8);
        break;
    default:
        set_error(err, 22053, "bad result size");
        return -1;
    }
    return 0;
}

sword OCINumberIsInt(void *err, const void *number, int *result)
{
    long long v = 0;
    int integral = 0;
    if (number_value(number, &v, &integral) != 0) {
        set_error(err, 22062, "invalid number");
        return -1;
    }
    if (result)
        *result = integral;
    return 0;
}

sword OCINumberToText(void *err, const void *number, const unsigned char *fmt, ub4 fmt_length,
                      const unsigned char *nls_params, ub4 nls_p_length, ub4 *buf_size,
                      unsigned char *buf)
{
    (void)fmt, (void)fmt_length, (void)nls_params, (void)nls_p_length;
    const unsigned char *n = number;
    if (!n || n[0] != 0xFA || !buf_size || !buf) {
        set_error(err, 22062, "invalid number");
        return -1;
    }
    int w = snprintf((char *)buf, *buf_size, "%s", (const char *)n + 1);
    *buf_size = (ub4)w;
    return 0;
}

static sword date_text(void *err, const unsigned char *d, ub4 *buf_size, unsigned char *buf)
{
    if (!d || !buf_size || !buf) {
        set_error(err, 1858, "invalid date");
        return -1;
    }
    int16_t year;
    memcpy(&year, d, 2);
    int w = snprintf((char *)buf, *buf_size, "%04d-%02u-%02u %02u:%02u:%02u", year, d[2], d[3],
                     d[4], d[5], d[6]);
    *buf_size = (ub4)w;
    return 0;
}

#ifndef FAKEOCI_NO_DATE_TO_TEXT
sword OCIDateToText(void *err, const void *date, const unsigned char *fmt, ub1 fmt_length,
                    const unsigned char *lang_name, ub4 lang_length, ub4 *buf_size,
                    unsigned char *buf)
{
    (void)fmt, (void)fmt_length, (void)lang_name, (void)lang_length;
    return date_text(err, date, buf_size, buf);
}
#endif

sword OCIDateTimeToText(void *hndl, void *err, const void *date, const unsigned char *fmt,
                        ub1 fmt_length, ub1 fsprec, const unsigned char *lang_name,
                        size_t lang_length, ub4 *buf_size, unsigned char *buf)
{
    (void)hndl, (void)fmt, (void)fmt_length, (void)fsprec, (void)lang_name, (void)lang_length;
    return date_text(err, date, buf_size, buf);
}

sword OCINlsGetInfo(void *hndl, void *errhp, unsigned char *buf, size_t buflen, ub2 item)
{
    (void)hndl, (void)errhp, (void)item;
    if (buf && buflen)
        snprintf((char *)buf, buflen, "AL32UTF8");
    return 0;
}

sword OCITerminate(ub4 mode)
{
    (void)mode;
    return 0;
}

sword OCICacheFree(void *env, void *err, void *svc)
{
    (void)env, (void)err, (void)svc;
    return 0;
}

/* The stand-in CT-Library: a scripted ASE server answering from the fixture
   named by FAKEOCS_FIXTURE and recording every login (whole credentials),
   statement and release in the file named by FAKEOCS_LOG.

   Fixture lines: "version TEXT", "sbssav [TEXT]", "db NAME DBID S S2 S3 S4",
   "durability TEXT", "logsep DBID", "sp_configure ROWS", "reptables DB",
   "dbname TEXT", "property TEXT", "logptr NAME N" (a database and its log
   pointer, for the probe's sysdatabases queries), "spaceused DB N" (the
   used log pages sp_spaceused syslogs gives in DB), "spacefail DB",
   "holdsql FIFO SUBSTRING" (a statement holding SUBSTRING waits until a
   writer opened and closed FIFO), "fail MSGNUM SEVERITY SUBSTRING" (a server
   message, then CS_CMD_FAIL), "failn N MSGNUM SEVERITY SUBSTRING" (the same
   for the first N matching statements of the process), "cmdfail SUBSTRING"
   (CS_CMD_FAIL alone), "interleave FIRST|SECOND" (once in a process, on two
   connections: the statement holding SECOND is answered only after the one
   holding FIRST was, and FIRST's ct_send returns only after SECOND was
   answered, so SECOND's server message comes between FIRST's and FIRST's
   caller; each wait at most 60 s, logged "interleave met" or "interleave
   timed out"),
   "loginfail N" (the Nth connect of a context fails), "endfail SUBSTRING"
   (the command is reported done, then the result loop ends with CS_FAIL),
   "history DBSPACE RWSTATUS DBFILE RWSTATUS" (a row of the IQ backup
   history, counted by "count(" and listed by a query of
   SYSIQBACKUPHISTORY).

   Backup statements (testbed/fakeocs/backupplay.h) whose database has a
   fixture line "device NAME PATH" ("logdevice NAME PATH" first for
   transaction dumps and loads) are played by the stand-in backup server in
   a child process that loads the archive library (FAKEOCS_ARCHLIB, else
   archdouble.so beside this library) with the connection's server name;
   IQ's BACKUP takes the database of "use", else of "dbname", else the
   first device line. "hold N FIFO" pauses that child after its Nth write;
   "dumptime MS" makes each dump take at least MS milliseconds.
   The statement waits for it (at most 600 s) and fails as ASE does when it
   fails: the backup server's messages, then 8009 and CS_CMD_FAIL. Without
   a device line a backup statement is only recorded. An IQ RESTORE's
   "USING LOG PATH" directory is recorded with the files in it. */
#include <dirent.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "testbed/fakeocs/backupplay.h"
#include "testbed/fakeocs/fakeocs.h"

#define CS_SUCCEED 1
#define CS_FAIL 0
#define CS_END_DATA (-204)
#define CS_END_RESULTS (-205)
#define CS_UNUSED (-99999)
#define CS_NULLTERM (-9)
#define CS_GET 33
#define CS_SET 34
#define CS_CLEAR 35
#define CS_INIT 36
#define CS_STATUS 37
#define CS_SERVERMSG_TYPE 4701
#define CS_CURSOR_DECLARE 700
#define CS_CURSOR_OPEN 701
#define CS_CURSOR_CLOSE 706
#define CS_ROW_RESULT 4040
#define CS_CURSOR_RESULT 4041
#define CS_CMD_DONE 4046
#define CS_CMD_SUCCEED 4047
#define CS_CMD_FAIL 4048
#define CS_STATUS_RESULT 4043
#define CS_INT_TYPE 8

#define MAX_LINES 256
#define MAX_RESULTS 8
#define MAX_ROWS 512
#define MAX_COLS 6
#define MAX_MSGS 16

/* One result set as ct_results hands it out. Each cell is a heap copy that clear_results frees, so
   rows and cols must match what add_row filled. Results that only carry a status, such as
   CS_CMD_DONE, have 0 columns and 0 rows. */
typedef struct {
    CS_INT type;
    int rows, cols;
    char *cells[MAX_ROWS][MAX_COLS];
} fo_result;

typedef struct {
    fo_context *context;
    char *user, *password, *userkey, *appname;
    int is_inline, inline_serial, messages;
    fo_servermsg stored[MAX_MSGS];
    char current_db[256];
    char server[256];
} fo_connection;

/* What ct_bind remembers for one column: a copy of the format, but only the address of the
   caller's buffer, which must therefore stay valid through the fetches. */
typedef struct {
    fo_datafmt format;
    void *buffer;
    CS_INT *copied;
} fo_binding;

/* A command and the answer to its last statement. The calls go in this order: ct_command or
   ct_cursor stores text, ct_send builds all the results at once, ct_results steps through them,
   then ct_bind and ct_fetch copy rows out. next_result is one past the current result, so 0 means
   that ct_results has not been called yet. bindings is used from index 1, as columns are numbered
   from 1. */
typedef struct {
    fo_connection *connection;
    char *text;
    char *cursor_name, *cursor_text;
    int cursor_open, cursor_close;
    fo_result results[MAX_RESULTS];
    int nresults, next_result, row;
    int end_with_failure;
    fo_binding bindings[MAX_COLS + 1];
} fo_command;

static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Appends one line to the log and does nothing when FAKEOCS_LOG is unset or empty. The file is
   opened and closed for every line, so a test can read each line as soon as the call that wrote it
   returns; the mutex keeps lines of different threads from mixing. */
static void record(const char *format, ...)
{
    const char *path = getenv("FAKEOCS_LOG");
    if (!path || !*path)
        return;
    pthread_mutex_lock(&log_mutex);
    FILE *f = fopen(path, "a");
    if (f) {
        va_list ap;
        va_start(ap, format);
        vfprintf(f, format, ap);
        va_end(ap);
        fputc('\n', f);
        fclose(f);
    }
    pthread_mutex_unlock(&log_mutex);
}

/* The fixture's lines, read anew for every question so that a test may
   change it between statements. */
static int fixture_lines(char lines[MAX_LINES][1024])
{
    const char *path = getenv("FAKEOCS_FIXTURE");
    FILE *f = path ? fopen(path, "r") : NULL;
    int n = 0;
    if (!f)
        return 0;
    while (n < MAX_LINES && fgets(lines[n], 1024, f)) {
        /* Cuts the newline, since rules use the rest of a line as a search text and a newline left
           in it would keep it from matching. */
        lines[n][strcspn(lines[n], "\n")] = '\0';
        n++;
    }
    fclose(f);
    return n;
}

/* The rest of the fixture line "KEY rest", or NULL. */
static const char *fixture_value(char lines[MAX_LINES][1024], int n, const char *key)
{
    size_t k = strlen(key);
    /* The key must be followed by a blank or the line's end, so "db" does not match "dbname x".
       The first matching line wins. A bare key gives an empty string, which callers can tell from
       NULL, the answer for a missing line. */
    for (int i = 0; i < n; i++)
        if (strncmp(lines[i], key, k) == 0 && (lines[i][k] == ' ' || lines[i][k] == '\0'))
            return lines[i][k] ? lines[i] + k + 1 : lines[i] + k;
    return NULL;
}

static char *copy_text(const char *text, CS_INT length)
{
    if (!text)
        return strdup("");
    /* CS_NULLTERM and other negative lengths mean that the text ends at its zero byte; otherwise
       exactly length bytes are taken and a terminator is added. The caller frees the copy. */
    size_t n = length == CS_NULLTERM || length < 0 ? strlen(text) : (size_t)length;
    char *out = malloc(n + 1);
    if (out) {
        memcpy(out, text, n);
        out[n] = '\0';
    }
    return out;
}

/* Frees every cell and returns the command to "no answer". The memset is more than tidiness:
   add_result takes the next slot as it is and add_row appends at rows, so a leftover row count
   would put new rows behind freed ones. */
static void clear_results(fo_command *c)
{
    for (int r = 0; r < c->nresults; r++)
        for (int i = 0; i < c->results[r].rows; i++)
            for (int j = 0; j < c->results[r].cols; j++)
                free(c->results[r].cells[i][j]);
    memset(c->results, 0, sizeof c->results);
    c->nresults = c->next_result = c->row = 0;
    c->end_with_failure = 0;
}

/* Returns the next free result, or NULL when all MAX_RESULTS are taken; add_row accepts that NULL,
   so callers pass it on unchecked. The slot's rows are 0 because clear_results zeroed it. */
static fo_result *add_result(fo_command *c, CS_INT type, int cols)
{
    if (c->nresults >= MAX_RESULTS)
        return NULL;
    fo_result *r = &c->results[c->nresults++];
    r->type = type;
    r->cols = cols;
    return r;
}

/* Copies the cells, so callers may pass arrays from their own stack. cells must have as many
   entries as the result has columns; a null entry becomes an empty text. Rows beyond MAX_ROWS are
   dropped. */
static void add_row(fo_result *r, const char *cells[])
{
    if (!r || r->rows >= MAX_ROWS)
        return;
    for (int j = 0; j < r->cols; j++)
        r->cells[r->rows][j] = strdup(cells[j] ? cells[j] : "");
    r->rows++;
}

static void add_one(fo_command *c, CS_INT type, const char *value)
{
    const char *cells[1] = {value};
    add_row(add_result(c, type, 1), cells);
}

/* Builds a server message and delivers it at once, on the thread that runs the statement. Without
   a text it makes one from the number. */
static void server_message_text(fo_connection *conn, int number, int severity, const char *text)
{
    fo_servermsg m;
    memset(&m, 0, sizeof m);
    m.msgnumber = number;
    m.severity = severity;
    m.state = 1;
    if (text)
        snprintf(m.text, sizeof m.text, "%s", text);
    else
        snprintf(m.text, sizeof m.text, "fake server message %d", number);
    m.textlen = (CS_INT)strlen(m.text);
    snprintf(m.svrname, sizeof m.svrname, "FAKEASE");
    m.svrnlen = 7;
    /* Inline handling ends as soon as a callback is installed after CS_INIT. For example, CS_INIT
       at serial 1 stores messages; a later ct_callback raises the serial to 2, and from then on
       messages go to the callback. Once MAX_MSGS are stored, further ones are dropped. */
    if (conn->is_inline && conn->inline_serial == conn->context->callback_serial) {
        if (conn->messages < MAX_MSGS)
            conn->stored[conn->messages++] = m;
        return;
    }
    if (conn->context->servermsg)
        conn->context->servermsg(conn->context, conn, &m);
}

static void server_message(fo_connection *conn, int number, int severity)
{
    server_message_text(conn, number, severity, NULL);
}

/* Splits a "db" line into its name and five numbers, and returns 0 for a line that is incomplete
   or filtered out. The cells point into storage, so the caller must keep storage until add_row has
   copied them. */
static int database_listed(const char *line, int filtered, const char **cells, char storage[6][256])
{
    int v[5];
    if (sscanf(line, "%255s %d %d %d %d %d", storage[0], &v[0], &v[1], &v[2], &v[3], &v[4]) != 6)
        return 0;
    /* The filter leaves out tempdb and databases whose S3 has one of three bits set: v[0] is the
       DBID, so v[3] is S3. An S3 of 256 (0x100) is left out, one of 255 is kept. */
    if (filtered && (strcmp(storage[0], "tempdb") == 0 || (v[3] & 0x100) || (v[3] & 0x20000000) ||
                     (v[3] & 0x40000000)))
        return 0;
    cells[0] = storage[0];
    for (int j = 0; j < 5; j++) {
        snprintf(storage[j + 1], 256, "%d", v[j]);
        cells[j + 1] = storage[j + 1];
    }
    return 1;
}

/* Answers both the list and its count(dbid) form from one loop with one filter, so the count
   equals the number of rows the list gives for the same condition. Any " where " in the statement
   turns the filter on; its condition is not read. */
static void answer_databases(fo_command *c, char lines[MAX_LINES][1024], int n, const char *text, CS_INT type)
{
    int filtered = strstr(text, " where ") != NULL;
    int counting = strstr(text, "count(dbid)") != NULL;
    fo_result *r = add_result(c, type, counting ? 1 : 6);
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (strncmp(lines[i], "db ", 3) != 0)
            continue;
        const char *cells[6];
        char storage[6][256];
        if (!database_listed(lines[i] + 3, filtered, cells, storage))
            continue;
        count++;
        if (!counting)
            add_row(r, cells);
    }
    if (counting) {
        char number[32];
        snprintf(number, sizeof number, "%d", count);
        const char *cells[1] = {number};
        add_row(r, cells);
    }
}

/* The same two forms for the "history" lines: a statement with "count(" gets one number, any other
   gets the four fields of each line. Lines with fewer than four fields are neither counted nor
   listed. */
static void answer_history(fo_command *c, char lines[MAX_LINES][1024], int n, const char *text, CS_INT type)
{
    int counting = strstr(text, "count(") != NULL;
    fo_result *r = add_result(c, type, counting ? 1 : 4);
    int count = 0;
    for (int i = 0; i < n; i++) {
        char cells[4][256];
        if (strncmp(lines[i], "history ", 8) != 0 ||
            sscanf(lines[i] + 8, "%255s %255s %255s %255s", cells[0], cells[1], cells[2], cells[3]) != 4)
            continue;
        count++;
        if (!counting) {
            const char *row[4] = {cells[0], cells[1], cells[2], cells[3]};
            add_row(r, row);
        }
    }
    if (counting) {
        char number[32];
        snprintf(number, sizeof number, "%d", count);
        const char *row[1] = {number};
        add_row(r, row);
    }
}

/* The SQL string literal after "dbfile_name = '" with doubled quotes undone;
   0 when there is none or it is not closed. */
static int dbfile_literal(const char *text, char *out, size_t size)
{
    const char *p = strstr(text, "dbfile_name = '");
    size_t n = 0;
    if (!p)
        return 0;
    /* 15 is the length of "dbfile_name = '", so p starts at the first character of the literal. A
       quote followed by another gives one quote, and a single one ends the text: 'it''s' becomes
       it's. */
    for (p += 15; *p; p++) {
        if (*p == '\'') {
            if (p[1] != '\'') {
                out[n] = '\0';
                return 1;
            }
            p++;
        }
        /* Keeps room for the terminator; a literal that does not fit is refused instead of
           shortened, since a shortened name could match another file. */
        if (n + 1 >= size)
            return 0;
        out[n++] = *p;
    }
    return 0;
}

static void answer_dbfile(fo_command *c, char lines[MAX_LINES][1024], int n, const char *text, CS_INT type)
{
    char wanted[1024];
    /* The result is added before the literal is parsed, so a statement without a usable literal
       still gets a row result, with no rows in it. */
    fo_result *r = add_result(c, type, 1);
    if (!dbfile_literal(text, wanted, sizeof wanted))
        return;
    for (int i = 0; i < n; i++) {
        char file[1024], space[256];
        if (sscanf(lines[i], "dbfile %1023s %255s", file, space) == 2 && strcmp(file, wanted) == 0) {
            const char *cells[1] = {space};
            add_row(r, cells);
        }
    }
}

/* "rows N SUBSTRING": N rows and a status result. 0 when no line matches. */
static int answer_rows(fo_command *c, char lines[MAX_LINES][1024], int n, const char *text, CS_INT type)
{
    for (int i = 0; i < n; i++) {
        int count = 0, consumed = 0;
        /* %n does not count in sscanf's return value, so consumed > 0 is what shows that the scan
           got as far as the search text. In "rows 3 select x" consumed is 7 and the text searched
           for is "select x". */
        if (sscanf(lines[i], "rows %d %n", &count, &consumed) >= 1 && consumed > 0 &&
            strstr(text, lines[i] + consumed)) {
            fo_result *r = add_result(c, type, 1);
            for (int j = 0; j < count && j < MAX_ROWS; j++) {
                const char *cells[1] = {"r"};
                add_row(r, cells);
            }
            const char *status[1] = {"0"};
            add_row(add_result(c, CS_STATUS_RESULT, 1), status);
            return 1;
        }
    }
    return 0;
}

/* Sends the message of every "note NUMBER SEVERITY SUBSTRING" line that matches. Unlike a "fail"
   line, a note does not decide the outcome: answer calls this first and then goes on to look for a
   result. */
static void send_notes(fo_connection *conn, char lines[MAX_LINES][1024], int n, const char *text)
{
    for (int i = 0; i < n; i++) {
        int number = 0, severity = 0, consumed = 0;
        if (sscanf(lines[i], "note %d %d %n", &number, &severity, &consumed) >= 2 && consumed > 0 &&
            strstr(text, lines[i] + consumed))
            server_message(conn, number, severity);
    }
}

/* Uses of each "failn" line, by its text, for the fixture file they were counted under (another
   fixture is another server: its counts start afresh); under the fixture mutex. */
#define MAX_COUNTED 16
static struct {
    char line[1024];
    int used;
} counted[MAX_COUNTED];
static char counted_fixture[4096];

static int counted_use(const char *line, int limit)
{
    const char *fixture = getenv("FAKEOCS_FIXTURE");
    if (!fixture)
        fixture = "";
    /* A changed fixture path clears all the counts. The path is compared, not the content, so
       editing the same file between statements keeps them. */
    if (strcmp(fixture, counted_fixture) != 0) {
        memset(counted, 0, sizeof counted);
        snprintf(counted_fixture, sizeof counted_fixture, "%s", fixture);
    }
    /* Entries fill from the front and an empty line marks the first free one. The whole line is
       the key, so two "failn" lines that differ only in their limit are counted apart, while
       identical lines share a count. */
    int k = 0;
    while (k < MAX_COUNTED && counted[k].line[0] && strcmp(counted[k].line, line) != 0)
        k++;
    /* With the table full, a new line cannot be counted and so does not fire. */
    if (k == MAX_COUNTED)
        return 0;
    if (!counted[k].line[0])
        snprintf(counted[k].line, sizeof counted[k].line, "%s", line);
    /* With a limit of 2, the first two calls find used at 0 and 1 and return 1; the third finds 2
       and returns 0, and the search for a matching rule goes on. */
    if (counted[k].used >= limit)
        return 0;
    counted[k].used++;
    return 1;
}

/* Finds the first rule, in fixture order, that makes the statement fail. number and severity may
   be overwritten by lines that do not match in the end, so they mean something only when this
   returns 1. */
static int matching_rule(char lines[MAX_LINES][1024], int n, const char *text, int *number, int *severity)
{
    for (int i = 0; i < n; i++) {
        int consumed = 0, limit = 0;
        /* counted_use comes last in the condition because it uses up one of the line's N: a
           statement that does not hold the substring must not lower the count. */
        if (sscanf(lines[i], "failn %d %d %d %n", &limit, number, severity, &consumed) >= 3 && consumed > 0 &&
            strstr(text, lines[i] + consumed) && counted_use(lines[i], limit))
            return 1;
        consumed = 0;
        /* A "failn" line cannot pass here: after "fail" the scan wants a number and meets "n". In
           "fail 1105 16 create" consumed is 13, the offset of "create". A line that ends after the
           severity leaves an empty search text, which matches every statement. */
        if (sscanf(lines[i], "fail %d %d %n", number, severity, &consumed) >= 2 && consumed > 0 &&
            strstr(text, lines[i] + consumed))
            return 1;
        /* The number has to be reset to 0, because an earlier "fail" line that did not match may
           have left its own there; 0 tells answer to fail the command without a message. */
        if (strncmp(lines[i], "cmdfail ", 8) == 0 && strstr(text, lines[i] + 8)) {
            *number = 0;
            return 1;
        }
    }
    return 0;
}

static void log_backup_line(const char *line)
{
    record("backupserver: %s", line);
}

/* The device of a backup statement from the fixture, or NULL. */
static const char *backup_device(char lines[MAX_LINES][1024], int n, const fo_backup_statement *b,
                                 const char *current_db, char *database, size_t size)
{
    const char *name = b->database;
    /* For an IQ dump the database is not taken from the statement but from the last "use", else
       from the "dbname" line. When neither gives one the name is empty, which lets the first
       "device" line match below. */
    if (b->iq && !b->load) {
        const char *fixed = fixture_value(lines, n, "dbname");
        name = current_db[0] ? current_db : fixed ? fixed : "";
    }
    static const char *const keys[] = {"logdevice ", "device "};
    /* A log statement looks through all "logdevice" lines first and falls back to "device"; others
       start at the second key and never see a log device. */
    for (int k = b->log ? 0 : 1; k < 2; ++k) {
        size_t len = strlen(keys[k]);
        for (int i = 0; i < n; i++) {
            if (strncmp(lines[i], keys[k], len) != 0)
                continue;
            const char *rest = lines[i] + len, *blank = strchr(rest, ' ');
            if (!blank)
                continue;
            /* Lengths are compared too, so "pubs" does not match a line for "pubs2". For "device
               pubs2 /tmp/p.dev" database becomes "pubs2" and the result points at "/tmp/p.dev",
               inside lines; it holds only as long as lines is not read anew. */
            int matches = (size_t)(blank - rest) == strlen(name) && strncmp(rest, name, strlen(name)) == 0;
            if (matches || (!name[0] && b->iq && !b->load && k == 1)) {
                snprintf(database, size, "%.*s", (int)(blank - rest), rest);
                return blank + 1;
            }
        }
    }
    return NULL;
}

/* qsort passes pointers to the array's elements, which are themselves char pointers, hence the
   extra level. */
static int by_name(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* "logpath DIR NAME..." with the files a point-in-time restore finds in
   its log path, in name order, as the IQ server reads them there. */
static void record_log_path(const char *dir)
{
    char listing[4096] = "", *names[256];
    size_t count = 0;
    DIR *d = opendir(dir);
    if (d) {
        struct dirent *e;
        /* Names that begin with a dot are skipped, which also leaves out "." and "..". At most 256
           names are kept, each a copy, because readdir may reuse its entry. */
        while ((e = readdir(d)) != NULL && count < 256)
            if (e->d_name[0] != '.' && (names[count] = strdup(e->d_name)) != NULL)
                ++count;
        closedir(d);
    }
    qsort(names, count, sizeof names[0], by_name);
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        int n = snprintf(listing + used, sizeof listing - used, " %s", names[i]);
        if (n > 0 && (size_t)n < sizeof listing - used)
            used += (size_t)n;
        free(names[i]);
    }
    record("logpath %s%s", dir, d ? listing : " (missing)");
}

/* Plays a backup statement that has a device; 1 when it did (the results
   are in c), 0 when the statement is not one. Called with the fixture
   mutex held, which it releases before the child runs. */
static int play_backup(fo_command *c, const char *text, char lines[MAX_LINES][1024], int n,
                       pthread_mutex_t *fixture_mutex)
{
    fo_backup_statement *b = malloc(sizeof *b);
    if (!b)
        return 0;
    char device[1024], database[256], hold[1100] = "";
    const char *found = NULL;
    if (fo_parse_backup_statement(text, b))
        found = backup_device(lines, n, b, c->connection->current_db, database, sizeof database);
    if (!found) {
        free(b);
        return 0;
    }
    /* The device path and the "hold" value lie in lines, which another statement may overwrite
       once the mutex is released; everything needed from there is copied first. The database name
       is copied back into b because an IQ dump's name came from the fixture. */
    snprintf(device, sizeof device, "%s", found);
    snprintf(b->database, sizeof b->database, "%s", database);
    const char *held = fixture_value(lines, n, "hold");
    if (held) {
        snprintf(hold, sizeof hold, "%s", held);
        char *blank = strchr(hold, ' ');
        /* Turns the fixture's "N FIFO" into the "N:FIFO" form that the backup server's --hold
           option takes: "3 /tmp/f" becomes "3:/tmp/f". Only the first blank changes, so a path may
           hold blanks. */
        if (blank)
            *blank = ':';
    }
    /* From here on the caller no longer holds the mutex. The child may run for minutes, and other
       connections must be able to get their statements answered meanwhile, such as the parallel
       one a test sends during a hold. */
    pthread_mutex_unlock(fixture_mutex);
    if (b->log_path[0])
        record_log_path(b->log_path);
    record("backupserver %s %s stripes=%d device=%s", b->load ? "load" : "dump", b->database, b->stripes,
           device);
    fo_backup_outcome outcome;
    int r = fo_run_backup_server(b, c->connection->server, device, hold, 600, log_backup_line, &outcome);
    record("backupserver exit %d", outcome.status);
    if (r != 0) {
        char message[FO_MAX_MSG];
        /* The limit of 960 keeps the message whole: the text before it has 45 characters, and 45 +
           960 = 1005 fits into FO_MAX_MSG, 1024. The cause goes out first and 8009 after it, so a
           caller that keeps messages in order has the cause before the general error. */
        snprintf(message, sizeof message, "Backup Server: 4.188.1.1: Archive API error: %.960s", outcome.failure);
        server_message_text(c->connection, 0, 16, message);
        server_message_text(c->connection, 8009, 16,
                            "Error encountered by Backup Server.  Please refer to Backup Server messages for details.");
        add_result(c, CS_CMD_FAIL, 0);
    } else {
        add_result(c, CS_CMD_DONE, 0);
    }
    free(b);
    return 1;
}

/* The probe's statements: "logptr NAME N" lines are the databases with
   their log pointers (unsigned); count(name) counts them, a name="X"
   condition picks one. */
static void answer_logptr(fo_command *c, char lines[MAX_LINES][1024], int n, const char *text,
                          CS_INT type)
{
    const char *cond = strstr(text, "name=\"");
    char wanted[256] = "";
    if (cond)
        sscanf(cond + 6, "%255[^\"]", wanted);
    int counting = strstr(text, "count(name)") != NULL;
    int single = cond != NULL;
    /* One column for a count or a single database, two for the full list. The pointer stays text
       all the way, so a value above 2^31 reaches store_cell undamaged. */
    fo_result *r = add_result(c, type, counting || single ? 1 : 2);
    int count = 0;
    for (int i = 0; i < n; i++) {
        char name[256], number[64];
        if (strncmp(lines[i], "logptr ", 7) != 0 ||
            sscanf(lines[i] + 7, "%255s %63s", name, number) != 2)
            continue;
        count++;
        if (single && strcmp(name, wanted) == 0) {
            const char *cells[1] = {number};
            add_row(r, cells);
        } else if (!single && !counting) {
            const char *cells[2] = {name, number};
            add_row(r, cells);
        }
    }
    if (counting) {
        char number[32];
        snprintf(number, sizeof number, "%d", count);
        const char *cells[1] = {number};
        add_row(r, cells);
    }
}

/* sp_spaceused syslogs in the current database: "spaceused DB N" gives N
   in the fourth column, "spacefail DB" fails the command. */
static void answer_spaceused(fo_command *c, char lines[MAX_LINES][1024], int n, CS_INT type)
{
    const char *db = c->connection->current_db;
    /* The failure is looked for before a row result is added, so a failing command has CS_CMD_FAIL
       as its only result. answer then sees it as the last result and adds no success after it. */
    for (int i = 0; i < n; i++)
        if (strncmp(lines[i], "spacefail ", 10) == 0 && strcmp(lines[i] + 10, db) == 0) {
            add_result(c, CS_CMD_FAIL, 0);
            return;
        }
    fo_result *r = add_result(c, type, 4);
    for (int i = 0; i < n; i++) {
        char name[256], number[64];
        if (strncmp(lines[i], "spaceused ", 10) == 0 &&
            sscanf(lines[i] + 10, "%255s %63s", name, number) == 2 && strcmp(name, db) == 0) {
            const char *cells[4] = {"syslogs", "0", "0", number};
            add_row(r, cells);
        }
    }
}

/* "holdsql FIFO SUBSTRING": a statement holding SUBSTRING is answered only
   after a writer opened and closed FIFO. */
static void hold_statement(const char *text)
{
    static char lines[MAX_LINES][1024];
    int n = fixture_lines(lines);
    for (int i = 0; i < n; i++) {
        char fifo[1024];
        int consumed = 0;
        if (sscanf(lines[i], "holdsql %1023s %n", fifo, &consumed) == 1 && consumed > 0 &&
            strstr(text, lines[i] + consumed)) {
            /* Opening a FIFO for reading blocks until a writer opens it, and the loop then reads
               until the last writer closes it. The content is ignored. */
            FILE *hold = fopen(fifo, "r");
            while (hold && fgetc(hold) != EOF) {
            }
            if (hold)
                fclose(hold);
        }
    }
}

/* Builds the complete answer to one statement in c; ct_results and ct_fetch only read it back. The
   branches are tried in order and the first match wins, so a narrow test must stand before a wider
   one that would also match. rows_type is the type given to row results: CS_ROW_RESULT for
   language commands, CS_CURSOR_RESULT for cursors. */
static void answer(fo_command *c, const char *text, CS_INT rows_type)
{
    static char lines[MAX_LINES][1024];
    static pthread_mutex_t fixture_mutex = PTHREAD_MUTEX_INITIALIZER;
    /* Done before the fixture mutex is taken, so a held statement does not stop the others; the
       fixture is read again afterwards and may have changed during the wait. */
    hold_statement(text);
    pthread_mutex_lock(&fixture_mutex);
    int n = fixture_lines(lines);
    int number = 0, severity = 0;
    const char *value;
    clear_results(c);
    int ends_failing = 0;
    for (int i = 0; i < n; i++)
        if (strncmp(lines[i], "endfail ", 8) == 0 && strstr(text, lines[i] + 8))
            ends_failing = 1;
    /* The command looks finished, and only the end of the result loop reports the failure:
       ct_results first gives CS_CMD_DONE, then CS_FAIL in place of CS_END_RESULTS. Notes and
       failure rules are not looked at for such a statement. */
    if (ends_failing) {
        add_result(c, CS_CMD_DONE, 0);
        c->end_with_failure = 1;
        pthread_mutex_unlock(&fixture_mutex);
        return;
    }
    send_notes(c->connection, lines, n, text);
    if (matching_rule(lines, n, text, &number, &severity)) {
        if (number)
            server_message(c->connection, number, severity);
        add_result(c, CS_CMD_FAIL, 0);
    } else if (rows_type == CS_ROW_RESULT && play_backup(c, text, lines, n, &fixture_mutex)) {
        /* Returns without unlocking, since play_backup released the mutex when it took the
           statement, and without the closing result below, since it added its own. When it returns
           0 the mutex is still held and the chain goes on. */
        return;
    } else if (answer_rows(c, lines, n, text, rows_type)) {
    } else if (strstr(text, "SYSDBFILE")) {
        answer_dbfile(c, lines, n, text, rows_type);
    } else if (strstr(text, "@@version")) {
        value = fixture_value(lines, n, "version");
        add_one(c, rows_type, value ? value : "");
    } else if (strstr(text, "@@sbssav")) {
        value = fixture_value(lines, n, "sbssav");
        add_one(c, rows_type, value ? value : "");
    } else if (strstr(text, "master..sysdatabases") &&
               (strstr(text, "logptr") || strstr(text, "count(name)"))) {
        /* Must come before the general sysdatabases branch, which would answer these statements
           from the "db" lines instead. */
        answer_logptr(c, lines, n, text, rows_type);
    } else if (strstr(text, "sp_spaceused syslogs")) {
        answer_spaceused(c, lines, n, rows_type);
    } else if (strstr(text, "master..sysdatabases")) {
        answer_databases(c, lines, n, text, rows_type);
    } else if (strstr(text, "db_attr(")) {
        value = fixture_value(lines, n, "durability");
        add_one(c, rows_type, value ? value : "full");
    } else if (strstr(text, "master..sysusages")) {
        /* Reads the number after "dbid = ", which is 7 characters long. "dbid = 5" gives one row
           for each "logsep 5" line and none without such a line. */
        const char *at = strstr(text, "dbid = ");
        int dbid = at ? atoi(at + 7) : -1;
        fo_result *r = add_result(c, rows_type, 1);
        for (int i = 0; i < n; i++)
            if (strncmp(lines[i], "logsep ", 7) == 0 && atoi(lines[i] + 7) == dbid) {
                const char *cells[1] = {"4"};
                add_row(r, cells);
            }
    } else if (strstr(text, "sp_configure")) {
        value = fixture_value(lines, n, "sp_configure");
        fo_result *r = add_result(c, rows_type, 1);
        /* The fixture's number is the count of rows, not a value: "sp_configure 3" gives three
           rows of "1", and without the line the result is empty. */
        for (int i = value ? atoi(value) : 0; i > 0; i--) {
            const char *cells[1] = {"1"};
            add_row(r, cells);
        }
    } else if (strstr(text, "sp_setreptable")) {
        fo_result *r = add_result(c, rows_type, 1);
        for (int i = 0; i < n; i++)
            if (strncmp(lines[i], "reptables ", 10) == 0 && strcmp(lines[i] + 10, c->connection->current_db) == 0) {
                const char *cells[1] = {"table1"};
                add_row(r, cells);
            }
    } else if (strncmp(text, "use ", 4) == 0) {
        /* Everything after "use " becomes the current database, exactly as written. Later
           statements on this connection depend on it: sp_spaceused, sp_setreptable and IQ dumps. */
        snprintf(c->connection->current_db, sizeof c->connection->current_db, "%s", text + 4);
    } else if (strstr(text, "db_name()")) {
        value = fixture_value(lines, n, "dbname");
        add_one(c, rows_type, value ? value : "master");
    } else if (strstr(text, "SYSIQBACKUPHISTORY")) {
        answer_history(c, lines, n, text, rows_type);
    } else if (strstr(text, "db_property(")) {
        value = fixture_value(lines, n, "property");
        add_one(c, rows_type, value ? value : "");
    }
    /* Closes a successful answer with the command's status, CS_CMD_SUCCEED for a cursor and
       CS_CMD_DONE otherwise. Statements that no branch knows also end here, so they succeed
       without rows. A failed command already ends with CS_CMD_FAIL and gets nothing more. */
    if (c->nresults == 0 || c->results[c->nresults - 1].type != CS_CMD_FAIL)
        add_result(c, rows_type == CS_CURSOR_RESULT ? CS_CMD_SUCCEED : CS_CMD_DONE, 0);
    pthread_mutex_unlock(&fixture_mutex);
}

CS_RETCODE ct_init(void *context, CS_INT version)
{
    if (!context || version < 15000)
        return CS_FAIL;
    ((fo_context *)context)->initialised = 1;
    return CS_SUCCEED;
}

CS_RETCODE ct_exit(void *context, CS_INT option)
{
    (void)context;
    record("exit %d", option);
    return CS_SUCCEED;
}

/* Installs callbacks for the context only; a call that names a connection is refused. Type 2 is
   the server message handler, the only one called here, and type 3 is just kept. */
CS_RETCODE ct_callback(void *context, void *connection, CS_INT action, CS_INT type, void *func)
{
    fo_context *ctx = context;
    if (!ctx || connection || action != CS_SET)
        return CS_FAIL;
    if (type == 2)
        ctx->servermsg = (fo_servermsg_cb)func;
    else if (type == 3)
        ctx->clientmsg = func;
    else
        return CS_FAIL;
    /* Any accepted change, even of the other callback, ends inline message handling on connections
       that were set up with ct_diag before it. */
    ctx->callback_serial++;
    return CS_SUCCEED;
}

CS_RETCODE ct_con_alloc(void *context, void **connection)
{
    /* Allocated before the arguments are checked, so the failure path frees it in either case;
       free accepts a null pointer. */
    fo_connection *conn = calloc(1, sizeof *conn);
    if (!context || !conn) {
        free(conn);
        return CS_FAIL;
    }
    conn->context = context;
    *connection = conn;
    return CS_SUCCEED;
}

/* Frees the connection and its credentials. Commands keep a plain pointer to their connection, so
   none of them may be sent after this. */
CS_RETCODE ct_con_drop(void *connection)
{
    fo_connection *conn = connection;
    if (!conn)
        return CS_FAIL;
    record("con_drop");
    free(conn->user);
    free(conn->password);
    free(conn->userkey);
    free(conn->appname);
    free(conn);
    return CS_SUCCEED;
}

CS_RETCODE ct_con_props(void *connection, CS_INT action, CS_INT property, void *buffer, CS_INT length, CS_INT *out)
{
    fo_connection *conn = connection;
    (void)out;
    if (!conn || action != CS_SET)
        return CS_FAIL;
    /* The four properties with a slot are stored as copies, and setting one again replaces the
       earlier text. The three numbers at the end are accepted without being kept; any other
       property fails. */
    char **slot = property == 9100 ? &conn->user
                  : property == 9101 ? &conn->password
                  : property == 9235 ? &conn->userkey
                  : property == 9102 ? &conn->appname
                                     : NULL;
    if (slot) {
        free(*slot);
        *slot = copy_text(buffer, length);
        return *slot ? CS_SUCCEED : CS_FAIL;
    }
    return property == 9135 || property == 9213 || property == 9214 ? CS_SUCCEED : CS_FAIL;
}

CS_RETCODE ct_connect(void *connection, char *server, CS_INT length)
{
    fo_connection *conn = connection;
    if (!conn)
        return CS_FAIL;
    char *name = length == 0 ? strdup("") : copy_text(server, length);
    static pthread_mutex_t connect_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&connect_mutex);
    /* The number is taken under the mutex, so connects on several threads each get their own. With
       "loginfail 2" the first connect succeeds, the second gets message 4002 and CS_FAIL, and the
       third succeeds again. */
    int number = ++conn->context->connects;
    pthread_mutex_unlock(&connect_mutex);
    snprintf(conn->server, sizeof conn->server, "%s", name ? name : "");
    /* Logged before the outcome is decided, so a refused login appears in the log as well. */
    record("login server=%s user=%s password=%s key=%s app=%s", name ? name : "", conn->user ? conn->user : "",
           conn->password ? conn->password : "", conn->userkey ? conn->userkey : "",
           conn->appname ? conn->appname : "");
    free(name);
    char lines[MAX_LINES][1024];
    int n = fixture_lines(lines);
    const char *fail = fixture_value(lines, n, "loginfail");
    if (fail && atoi(fail) == number) {
        server_message(conn, 4002, 14);
        return CS_FAIL;
    }
    return CS_SUCCEED;
}

CS_RETCODE ct_close(void *connection, CS_INT option)
{
    if (!connection)
        return CS_FAIL;
    record("close %d", option);
    return CS_SUCCEED;
}

/* The command starts zeroed, which clear_results and ct_send rely on: no results, no text and no
   cursor flags. The caller frees it with ct_cmd_drop. */
CS_RETCODE ct_cmd_alloc(void *connection, void **command)
{
    fo_command *c = calloc(1, sizeof *c);
    if (!connection || !c) {
        free(c);
        return CS_FAIL;
    }
    c->connection = connection;
    *command = c;
    return CS_SUCCEED;
}

CS_RETCODE ct_cmd_drop(void *command)
{
    fo_command *c = command;
    if (!c)
        return CS_FAIL;
    record("cmd_drop");
    clear_results(c);
    free(c->text);
    free(c->cursor_name);
    free(c->cursor_text);
    free(c);
    return CS_SUCCEED;
}

CS_RETCODE ct_cmd_props(void *command, CS_INT action, CS_INT property, void *buffer, CS_INT length, CS_INT *out)
{
    (void)command;
    (void)action;
    (void)property;
    (void)buffer;
    (void)length;
    (void)out;
    return CS_SUCCEED;
}

/* Only stores the statement; ct_send runs it. Text that was set but not yet sent is replaced, and
   a type other than 148 is refused. */
CS_RETCODE ct_command(void *command, CS_INT type, char *buffer, CS_INT length, CS_INT option)
{
    fo_command *c = command;
    (void)option;
    if (!c || type != 148 || !buffer)
        return CS_FAIL;
    free(c->text);
    c->text = copy_text(buffer, length);
    return c->text ? CS_SUCCEED : CS_FAIL;
}

CS_RETCODE ct_cursor(void *command, CS_INT type, char *name, CS_INT name_length, char *text, CS_INT text_length,
                     CS_INT option)
{
    fo_command *c = command;
    (void)option;
    if (!c)
        return CS_FAIL;
    /* Declaring stores the name and the query, while open and close only set flags that the next
       ct_send acts on. Other cursor calls are accepted and have no effect. */
    if (type == CS_CURSOR_DECLARE) {
        free(c->cursor_name);
        free(c->cursor_text);
        c->cursor_name = copy_text(name, name_length);
        c->cursor_text = copy_text(text, text_length);
    } else if (type == CS_CURSOR_OPEN) {
        c->cursor_open = 1;
    } else if (type == CS_CURSOR_CLOSE) {
        c->cursor_close = 1;
    }
    return CS_SUCCEED;
}

/* The interleave rule's state: which of its statements were answered. */
static pthread_mutex_t order_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t order_cond = PTHREAD_COND_INITIALIZER;
/* Set once and never cleared, which is what limits the rule to one use in a process. */
static int first_answered, second_answered;

/* 1 when text is the rule's FIRST statement still to come, 2 for SECOND. */
static int interleave_role(const char *text)
{
    static char lines[MAX_LINES][1024];
    static pthread_mutex_t read_mutex = PTHREAD_MUTEX_INITIALIZER;
    int role = 0;
    pthread_mutex_lock(&read_mutex);
    int n = fixture_lines(lines);
    const char *rule = fixture_value(lines, n, "interleave");
    const char *bar = rule ? strchr(rule, '|') : NULL;
    /* Both halves must hold text, because strstr finds an empty string in every statement and the
       rule would then catch the first one sent. */
    if (bar && bar > rule && bar[1]) {
        char first[1024];
        snprintf(first, sizeof first, "%.*s", (int)(bar - rule), rule);
        /* Taken while read_mutex is held; no other function holds both, so there is no opposite
           order that could block. */
        pthread_mutex_lock(&order_mutex);
        if (!first_answered && strstr(text, first))
            role = 1;
        else if (!second_answered && strstr(text, bar + 1))
            role = 2;
        pthread_mutex_unlock(&order_mutex);
    }
    pthread_mutex_unlock(&read_mutex);
    return role;
}

/* Waits (at most 60 s, a hang guard) until *flag is set; 1 when it was. */
static int wait_for(const int *flag)
{
    struct timespec until;
    /* pthread_cond_timedwait takes a point in time on the realtime clock, the default for a
       condition variable. As the end is fixed before the loop, early wakeups do not lengthen the
       60 seconds. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 60;
    pthread_mutex_lock(&order_mutex);
    int timed_out = 0;
    while (!*flag && !timed_out)
        timed_out = pthread_cond_timedwait(&order_cond, &order_mutex, &until) != 0;
    /* The flag is read again under the mutex, so one set just as the time ran out still counts as
       met. */
    int met = *flag;
    pthread_mutex_unlock(&order_mutex);
    return met;
}

static void set_and_wake(int *flag)
{
    pthread_mutex_lock(&order_mutex);
    *flag = 1;
    pthread_cond_broadcast(&order_cond);
    pthread_mutex_unlock(&order_mutex);
}

/* Runs what the earlier calls prepared: a cursor close first, then a cursor open, then a language
   command; with none of them it fails. The complete answer exists when this returns, and a
   statement that fails on the server still gives CS_SUCCEED here, with the failure showing up in
   ct_results. */
CS_RETCODE ct_send(void *command)
{
    fo_command *c = command;
    if (!c)
        return CS_FAIL;
    if (c->cursor_close) {
        record("cursor_close %s", c->cursor_name ? c->cursor_name : "");
        c->cursor_close = 0;
        clear_results(c);
        add_result(c, CS_CMD_SUCCEED, 0);
    } else if (c->cursor_open && c->cursor_text) {
        record("cursor %s %s", c->cursor_name, c->cursor_text);
        /* Only the flag is cleared. The cursor's name and query stay, so the same cursor can be
           opened again without a new declare. */
        c->cursor_open = 0;
        answer(c, c->cursor_text, CS_CURSOR_RESULT);
    } else if (c->text) {
        record("sql %s", c->text);
        const int role = interleave_role(c->text);
        /* SECOND waits before it is answered, so its server message cannot come ahead of FIRST's.
           After a timeout it is answered all the same. */
        if (role == 2 && !wait_for(&first_answered))
            record("interleave timed out");
        answer(c, c->text, CS_ROW_RESULT);
        if (role == 2)
            set_and_wake(&second_answered);
        if (role == 1) {
            /* FIRST's own message has been delivered by now. Waking SECOND and then waiting for it
               puts SECOND's message in before FIRST's caller gets control back. */
            set_and_wake(&first_answered);
            record(wait_for(&second_answered) ? "interleave met" : "interleave timed out");
        }
        /* A language text is good for one send: a second ct_send without a new ct_command finds
           nothing to run and fails. */
        free(c->text);
        c->text = NULL;
    } else {
        return CS_FAIL;
    }
    memset(c->bindings, 0, sizeof c->bindings);
    return CS_SUCCEED;
}

CS_RETCODE ct_results(void *command, CS_INT *type)
{
    fo_command *c = command;
    if (!c)
        return CS_FAIL;
    if (c->next_result >= c->nresults) {
        /* Must be read before clear_results, which resets it. The failure is thus reported once,
           and a further call gives CS_END_RESULTS. */
        int failing = c->end_with_failure;
        clear_results(c);
        return failing ? CS_FAIL : CS_END_RESULTS;
    }
    *type = c->results[c->next_result++].type;
    c->row = 0;
    /* Bindings belong to one result. The caller has to call ct_bind after each ct_results, and
       columns left unbound are skipped by store_cell. */
    memset(c->bindings, 0, sizeof c->bindings);
    return CS_SUCCEED;
}

CS_RETCODE ct_bind(void *command, CS_INT item, fo_datafmt *format, void *buffer, CS_INT *copied, int16_t *indicator)
{
    fo_command *c = command;
    (void)indicator;
    if (!c || item < 1 || item > MAX_COLS || !format || !buffer)
        return CS_FAIL;
    c->bindings[item].format = *format;
    c->bindings[item].buffer = buffer;
    c->bindings[item].copied = copied;
    return CS_SUCCEED;
}

static void store_cell(fo_binding *b, int slot, const char *cell)
{
    if (!b->buffer)
        return;
    if (b->format.datatype == CS_INT_TYPE) {
        /* Unsigned texts above 2^31 keep their bits. */
        ((CS_INT *)b->buffer)[slot] = (CS_INT)(uint32_t)strtoul(cell, NULL, 10);
        return;
    }
    /* With array binding the buffer holds one field of maxlength bytes per row: at 31 bytes, slot
       2 starts at offset 62 and takes up to 30 characters and the terminator. Longer texts are
       cut. A missing maxlength counts as 1, which leaves room for the terminator only. */
    int max = b->format.maxlength > 0 ? b->format.maxlength : 1;
    char *to = (char *)b->buffer + (size_t)slot * (size_t)max;
    snprintf(to, (size_t)max, "%s", cell);
}

CS_RETCODE ct_fetch(void *command, CS_INT type, CS_INT offset, CS_INT option, CS_INT *rows_read)
{
    fo_command *c = command;
    (void)type;
    (void)offset;
    (void)option;
    if (rows_read)
        *rows_read = 0;
    /* Without an earlier ct_results there is no current result, and next_result - 1 would point
       before the array. */
    if (!c || c->next_result == 0)
        return CS_FAIL;
    fo_result *r = &c->results[c->next_result - 1];
    if (c->row >= r->rows)
        return CS_END_DATA;
    /* The first column's count sets the rows per call for all columns. Five rows with a count of 2
       come as 2, 2 and 1, and the fourth call returns CS_END_DATA with rows_read at 0. */
    int per_fetch = c->bindings[1].format.count > 1 ? c->bindings[1].format.count : 1;
    int done = 0;
    for (; done < per_fetch && c->row < r->rows; done++, c->row++)
        for (int j = 0; j < r->cols; j++)
            store_cell(&c->bindings[j + 1], done, r->cells[c->row][j]);
    if (rows_read)
        *rows_read = done;
    return CS_SUCCEED;
}

/* Drops the rest of the command's answer, including a pending "endfail" failure. With no command
   given, the cancel is only recorded, and text set by ct_command stays ready to send. */
CS_RETCODE ct_cancel(void *connection, void *command, CS_INT type)
{
    fo_command *c = command;
    (void)connection;
    record("cancel %d", type);
    if (c)
        clear_results(c);
    return CS_SUCCEED;
}

CS_RETCODE ct_diag(void *connection, CS_INT operation, CS_INT type, CS_INT index, void *buffer)
{
    fo_connection *conn = connection;
    if (!conn)
        return CS_FAIL;
    switch (operation) {
        /* Starts inline handling or restarts it. Taking the current serial makes this call win
           over callbacks installed before it; stored messages are forgotten. */
        case CS_INIT:
            conn->is_inline = 1;
            conn->inline_serial = conn->context->callback_serial;
            conn->messages = 0;
            return CS_SUCCEED;
        case CS_CLEAR:
            conn->messages = 0;
            return conn->is_inline ? CS_SUCCEED : CS_FAIL;
        case CS_STATUS:
            /* Only server messages are ever stored, so the count for any other type is 0. */
            if (!buffer)
                return CS_FAIL;
            *(CS_INT *)buffer = type == CS_SERVERMSG_TYPE ? conn->messages : 0;
            return CS_SUCCEED;
        case CS_GET:
            /* index runs from 1 to the number of stored messages, so message 1 is stored[0].
               buffer must have room for a whole fo_servermsg; the stored message stays until
               CS_CLEAR or CS_INIT. */
            if (type != CS_SERVERMSG_TYPE || index < 1 || index > conn->messages || !buffer)
                return CS_FAIL;
            *(fo_servermsg *)buffer = conn->stored[index - 1];
            return CS_SUCCEED;
        default:
            return CS_FAIL;
    }
}

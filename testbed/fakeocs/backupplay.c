/* The scripted server's backup statements and the run of the stand-in backup server. */
#include "testbed/fakeocs/backupplay.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "testbed/fakeocs/archive_api.h"

/* Recognises backup statements in ASE's or IQ's syntax and runs a separate program for one of
   them. Both grammars draw their words from one tokenizer, and fo_parse_backup_statement tries
   ASE's first, then IQ's, each on a cleared record. fo_run_backup_server turns such a record into
   the program's argument list, with one argument per stripe. The child's standard output and error
   return through a single pipe, are split into lines for the log and the failure text, and the
   exit status then decides the result. */
extern char **environ;

/* quoted keeps a string such as 'to' apart from the keyword to, since word_is refuses quoted
   tokens. */
typedef struct {
    char text[FO_SPEC_SIZE];
    int quoted;
} fo_token;

/* The next word, comma or quoted string (a doubled quote stands for one);
   0 at the end. */
static int next_token(const char **at, fo_token *t)
{
    const char *p = *at;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    if (!*p)
        return 0;
    size_t n = 0;
    t->quoted = 0;
    if (*p == '"' || *p == '\'') {
        const char quote = *p++;
        t->quoted = 1;
        for (; *p; ++p) {
            /* Stepping over the first of two quotes lets the second be stored below: 'it''s'
               becomes it's. */
            if (*p == quote && p[1] == quote)
                ++p;
            else if (*p == quote)
                break;
            /* An overlong token is cut, but scanning goes on to its real end so that the next
               token starts at the right place. */
            if (n + 1 < sizeof t->text)
                t->text[n++] = *p;
        }
        /* A string left open ends with the text, and there is then no closing quote to step over. */
        if (*p)
            ++p;
    } else if (*p == ',') {
        t->text[n++] = *p++;
    } else {
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ',' && *p != '"' &&
               *p != '\'') {
            if (n + 1 < sizeof t->text)
                t->text[n++] = *p;
            ++p;
        }
    }
    t->text[n] = '\0';
    *at = p;
    return 1;
}

static int word_is(const fo_token *t, const char *word)
{
    return !t->quoted && strcasecmp(t->text, word) == 0;
}

static int add_spec(fo_backup_statement *out, const fo_token *t)
{
    /* A device without "::" or one stripe too many makes the parser refuse the whole statement,
       not just this device. */
    if (out->stripes >= FO_MAX_STRIPES || !strstr(t->text, "::"))
        return 0;
    snprintf(out->specs[out->stripes++], FO_SPEC_SIZE, "%s", t->text);
    return 1;
}

/* "dump|load database|transaction NAME [cumulative] to|from S [stripe on S]...
   [with until_time = "TIME"]" */
static int parse_ase(const char *p, fo_backup_statement *out)
{
    fo_token t;
    if (!next_token(&p, &t) || !(word_is(&t, "dump") || word_is(&t, "load")))
        return 0;
    out->load = word_is(&t, "load");
    if (!next_token(&p, &t) || !(word_is(&t, "database") || word_is(&t, "transaction")))
        return 0;
    out->log = word_is(&t, "transaction");
    out->dump_type = out->log ? ARCHIVE_DUMP_TRANSACTION : ARCHIVE_DUMP_DATABASE;
    /* A name of 256 or more characters is refused, not cut, so it cannot turn into the name of
       another database. */
    if (!next_token(&p, &t) || strlen(t.text) >= sizeof out->database)
        return 0;
    snprintf(out->database, sizeof out->database, "%.255s", t.text);
    if (!next_token(&p, &t))
        return 0;
    if (word_is(&t, "cumulative")) {
        /* This replaces the type chosen from database or transaction, while log keeps its value. */
        out->dump_type = ARCHIVE_DUMP_CUMULATIVE;
        if (!next_token(&p, &t))
            return 0;
    }
    if (!word_is(&t, out->load ? "from" : "to") || !next_token(&p, &t) || !add_spec(out, &t))
        return 0;
    int more;
    /* more records whether the loop stopped at another word or at the end of the text. At the end
       t still holds the last device, so it must not be examined without more. */
    while ((more = next_token(&p, &t)) && word_is(&t, "stripe")) {
        if (!next_token(&p, &t) || !word_is(&t, "on") || !next_token(&p, &t) || !add_spec(out, &t))
            return 0;
    }
    /* The time is read only for a load transaction. Other words after the devices are accepted and
       ignored. */
    if (more && word_is(&t, "with") && out->load && out->log) {
        if (!next_token(&p, &t) || !word_is(&t, "until_time") || !next_token(&p, &t) ||
            strcmp(t.text, "=") != 0 || !next_token(&p, &t) || !t.quoted ||
            strlen(t.text) >= sizeof out->until_time)
            return 0;
        memcpy(out->until_time, t.text, strlen(t.text) + 1);
    }
    return 1;
}

/* "BACKUP DATABASE ... to 'S' [to 'S']..." and
   "RESTORE DATABASE 'NAME' ... FROM 'S' [FROM 'S']... [USING LOG PATH 'P']" */
static int parse_iq(const char *p, fo_backup_statement *out)
{
    fo_token t, previous = {"", 0};
    if (!next_token(&p, &t) || !(word_is(&t, "backup") || word_is(&t, "restore")))
        return 0;
    out->load = word_is(&t, "restore");
    out->iq = 1;
    out->dump_type = ARCHIVE_DUMP_DATABASE;
    if (!next_token(&p, &t) || !word_is(&t, "database"))
        return 0;
    /* RESTORE must name its database in quotes. BACKUP leaves the field empty. */
    if (out->load) {
        if (!next_token(&p, &t) || !t.quoted || strlen(t.text) >= sizeof out->database)
            return 0;
        snprintf(out->database, sizeof out->database, "%.255s", t.text);
    }
    int incremental = 0, since = 0;
    while (next_token(&p, &t)) {
        /* The word just before a quoted string decides its role: FROM 'a::1' FROM 'b::2' gives two
           stripes, while a string after some other word is passed over. */
        if (t.quoted && word_is(&previous, out->load ? "from" : "to")) {
            if (!add_spec(out, &t))
                return 0;
        } else if (t.quoted && out->load && word_is(&previous, "path")) {
            snprintf(out->log_path, sizeof out->log_path, "%.1023s", t.text);
        }
        /* The flags are gathered over all words and judged after the loop, because since may come
           later than incremental. */
        incremental |= word_is(&t, "incremental");
        since |= word_is(&t, "since");
        previous = t;
    }
    if (!out->load && incremental)
        out->dump_type = since ? ARCHIVE_IQ_INCREMENTAL_SINCE_FULL : ARCHIVE_IQ_INCREMENTAL;
    return out->stripes > 0;
}

int fo_parse_backup_statement(const char *text, fo_backup_statement *out)
{
    memset(out, 0, sizeof *out);
    if (!text)
        return 0;
    if (parse_ase(text, out))
        return 1;
    /* A failed ASE attempt may already have set the name, type or some stripes, and parse_iq adds
       stripes to whatever count it finds. */
    memset(out, 0, sizeof *out);
    if (parse_iq(text, out))
        return 1;
    memset(out, 0, sizeof *out);
    return 0;
}

/* The directory of this library, where the program and the double lie. */
static void own_directory(char *out, size_t size)
{
    Dl_info info;
    out[0] = '\0';
    /* dladdr looks up the object that contains this function's own address. If it fails, out stays
       empty. */
    if (dladdr((void *)own_directory, &info) && info.dli_fname) {
        snprintf(out, size, "%s", info.dli_fname);
        char *slash = strrchr(out, '/');
        if (slash)
            *slash = '\0';
        else
            snprintf(out, size, ".");
    }
}

static long long now_ms(void)
{
    struct timespec ts;
    /* The monotonic clock keeps changes of the system time from moving the deadline. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Splits the output at line feeds: each line logged, "error: " lines kept. */
static void take_lines(char *pending, size_t *used, void (*log_line)(const char *), fo_backup_outcome *outcome)
{
    char *start = pending, *nl;
    while ((nl = memchr(start, '\n', *used - (size_t)(start - pending))) != NULL) {
        *nl = '\0';
        if (log_line)
            log_line(start);
        if (strncmp(start, "error: ", 7) == 0) {
            /* Several errors are joined in order: "error: a" and "error: b" give "a; b". Text
               beyond the buffer is cut. */
            size_t have = strlen(outcome->failure);
            snprintf(outcome->failure + have, sizeof outcome->failure - have, "%s%s", have ? "; " : "",
                     start + 7);
        }
        start = nl + 1;
    }
    *used -= (size_t)(start - pending);
    /* An unfinished line moves to the front, where the next read completes it. The regions may
       overlap, hence memmove. */
    memmove(pending, start, *used);
}

int fo_run_backup_server(const fo_backup_statement *statement, const char *server, const char *device,
                         const char *hold, int deadline_seconds, void (*log_line)(const char *),
                         fo_backup_outcome *outcome)
{
    memset(outcome, 0, sizeof *outcome);
    outcome->status = -1;
    char dir[4096], program[4200], library[4200], type[16];
    own_directory(dir, sizeof dir);
    snprintf(program, sizeof program, "%s/fakeocs-backupserver", dir);
    /* The environment variable overrides the choice for both kinds of statement, and an empty
       value counts as unset. */
    const char *chosen = getenv("FAKEOCS_ARCHLIB");
    snprintf(library, sizeof library, "%s", chosen && *chosen ? chosen : "");
    /* ASE's statements reach the product's archive library, IQ's the
       product's IQ library. */
#ifdef FAKEOCS_DEFAULT_ASEAPI
    if (!library[0] && !statement->iq)
        snprintf(library, sizeof library, "%s", FAKEOCS_DEFAULT_ASEAPI);
#endif
#ifdef FAKEOCS_DEFAULT_IQAPI
    if (!library[0] && statement->iq)
        snprintf(library, sizeof library, "%s", FAKEOCS_DEFAULT_IQAPI);
#endif
    if (!library[0])
        snprintf(library, sizeof library, "%s/archdouble.so", dir);
    snprintf(type, sizeof type, "%d", statement->dump_type);
    /* Room for the seven fixed arguments, two options with their values, every stripe and the
       closing NULL: at most 7 + 4 + 32 + 1 = 44 of the 45 slots. */
    char *argv[8 + 4 + FO_MAX_STRIPES + 1];
    int n = 0;
    argv[n++] = program;
    argv[n++] = statement->load ? "load" : "dump";
    argv[n++] = library;
    argv[n++] = (char *)server;
    argv[n++] = (char *)statement->database;
    argv[n++] = type;
    argv[n++] = (char *)device;
    if (hold && *hold) {
        argv[n++] = "--hold";
        argv[n++] = (char *)hold;
    }
    if (statement->until_time[0]) {
        argv[n++] = "--until";
        argv[n++] = (char *)statement->until_time;
    }
    for (int i = 0; i < statement->stripes; ++i)
        argv[n++] = (char *)statement->specs[i];
    argv[n] = NULL;

    int out[2];
    /* O_CLOEXEC keeps both ends out of children that other threads start meanwhile. The copies
       that dup2 makes on 1 and 2 do not carry the flag, so this child keeps those. */
    if (pipe2(out, O_CLOEXEC) != 0) {
        snprintf(outcome->failure, sizeof outcome->failure, "pipe: %s", strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid;
    int r = posix_spawn(&pid, program, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    /* The parent's copy of the write end must go, or read would not report the end of output after
       the child exits. */
    close(out[1]);
    if (r != 0) {
        close(out[0]);
        /* posix_spawn returns the error number itself, so the message uses r and not errno. */
        snprintf(outcome->failure, sizeof outcome->failure, "cannot start %.1900s: %s", program, strerror(r));
        return -1;
    }
    char pending[8192];
    size_t used = 0;
    const long long deadline = now_ms() + (long long)deadline_seconds * 1000;
    int timed_out = 0;
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            timed_out = 1;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        /* A wait lasts at most a minute, which keeps the value within int. The loop then checks
           the deadline again. */
        int ready = poll(&p, 1, left > 60000 ? 60000 : (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        /* A line that fills the buffer is ended by force, giving up its last byte. Otherwise read
           would be asked for 0 bytes, and its 0 would look like the end of output. */
        if (used == sizeof pending) {
            pending[sizeof pending - 1] = '\n';
            take_lines(pending, &used, log_line, outcome);
        }
        ssize_t got = read(out[0], pending + used, sizeof pending - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += (size_t)got;
        take_lines(pending, &used, log_line, outcome);
    }
    close(out[0]);
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    /* The child is reaped after a kill too, so no zombie remains. A signal that interrupts the
       wait only restarts it. */
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        snprintf(outcome->failure, sizeof outcome->failure, "the backup server did not finish within %d seconds",
                 deadline_seconds);
        return -1;
    }
    outcome->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    /* The program's own error lines take precedence over this general text. Death by a signal is
       shown as 128 plus its number, so SIGKILL (9) reads as 137, while outcome->status stays -1. */
    if (outcome->status != 0 && !outcome->failure[0])
        snprintf(outcome->failure, sizeof outcome->failure, "the backup server ended with status %d",
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return outcome->status == 0 ? 0 : -1;
}

/* The stand-in for Oracle's rman program, as krixsave runs it from an Oracle
 * home's bin directory: [args] cmdfile '<file>'. It records what it was
 * given in rman.record one directory above its own (argv, environment, ids,
 * the command file's mode and owner and text), echoes the command file's
 * lines with CONNECT lines as written (RMAN's own echo), and ends as
 * rman.rules there says: "exit N", "signal N", "silent", "line TEXT",
 * "close" (standard output closed before the end), "log TEXT" (a line for
 * the file of a "msglog '<file>'" argument). Plain C; nothing of ours. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

static void home_path(const char *argv0, const char *name, char *out, size_t size)
{
    char bin[4096];
    snprintf(bin, sizeof bin, "%s", argv0);
    char *slash = strrchr(bin, '/');
    if (slash)
        *slash = '\0';
    else
        snprintf(bin, sizeof bin, ".");
    snprintf(out, size, "%s/../%s", bin, name);
}

static const char *command_file(int argc, char **argv, char *buf, size_t size)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "cmdfile") != 0)
            continue;
        const char *p = argv[i + 1];
        size_t n = strlen(p);
        if (n >= 2 && p[0] == '\'' && p[n - 1] == '\'') {
            p += 1;
            n -= 2;
        }
        if (n >= size)
            return NULL;
        memcpy(buf, p, n);
        buf[n] = '\0';
        return buf;
    }
    return NULL;
}

int main(int argc, char **argv)
{
    char record_path[4200], rules_path[4200], cmd[4096];
    home_path(argv[0], "rman.record", record_path, sizeof record_path);
    home_path(argv[0], "rman.rules", rules_path, sizeof rules_path);
    FILE *rec = fopen(record_path, "a");
    const char *file = command_file(argc, argv, cmd, sizeof cmd);
    if (rec) {
        for (int i = 0; i < argc; ++i)
            fprintf(rec, "argv %s\n", argv[i]);
        for (char **e = environ; *e; ++e)
            fprintf(rec, "env %s\n", *e);
        fprintf(rec, "uid %u\ngid %u\n", (unsigned)getuid(), (unsigned)getgid());
        struct stat st;
        if (file && lstat(file, &st) == 0)
            fprintf(rec, "cmdfile %s mode %o owner %u group %u\n", file,
                    (unsigned)(st.st_mode & 07777), (unsigned)st.st_uid, (unsigned)st.st_gid);
        else
            fprintf(rec, "cmdfile missing\n");
    }
    int code = 0, sig = 0, silent = 0, close_out = 0;
    FILE *rules = fopen(rules_path, "r");
    static char line[65536];
    if (rules) {
        while (fgets(line, sizeof line, rules)) {
            if (!strncmp(line, "exit ", 5))
                code = atoi(line + 5);
            else if (!strncmp(line, "signal ", 7))
                sig = atoi(line + 7);
            else if (!strncmp(line, "silent", 6))
                silent = 1;
            else if (!strncmp(line, "close", 5))
                close_out = 1;
        }
    }
    const char *msglog = NULL;
    char msglog_buf[4096];
    for (int i = 1; i < argc; ++i) {
        const char *m = strstr(argv[i], "msglog '");
        if (!m)
            continue;
        snprintf(msglog_buf, sizeof msglog_buf, "%s", m + 8);
        char *q = strchr(msglog_buf, '\'');
        if (q)
            *q = '\0';
        msglog = msglog_buf;
    }
    if (msglog && rules) {
        FILE *log = fopen(msglog, "a");
        rewind(rules);
        while (log && fgets(line, sizeof line, rules))
            if (!strncmp(line, "log ", 4))
                fputs(line + 4, log);
        if (log)
            fclose(log);
    }
    if (!silent) {
        printf("Recovery Manager: Release 19.0.0.0.0 - Production\n");
        FILE *in = file ? fopen(file, "r") : NULL;
        if (in) {
            while (fgets(line, sizeof line, in)) {
                printf("RMAN> %s", line);
                if (rec)
                    fprintf(rec, "script %s", line);
            }
            fclose(in);
        }
        if (rules) {
            rewind(rules);
            while (fgets(line, sizeof line, rules))
                if (!strncmp(line, "line ", 5))
                    fputs(line + 5, stdout);
        }
    }
    fflush(stdout);
    if (rules)
        fclose(rules);
    if (rec)
        fclose(rec);
    if (close_out) {
        fclose(stdout);
        fclose(stderr);
    }
    if (sig)
        kill(getpid(), sig);
    return code;
}

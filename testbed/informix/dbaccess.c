/* Stand-in for Informix dbaccess: "dbaccess DATABASE [-]" reads its
 * statements from standard input and answers from files in
 * $INFORMIXDIR/onbar, as dbaccess does: the result on standard output, the
 * "Database selected." and row-count messages on standard error.
 *   uniqid       the number MAX(uniqid) of sysmaster's syslogs answers
 *                (rows "\n(max) \n\n N\n\n"); without it the server is down:
 *                nothing on standard output, "908: Attempt to connect to
 *                database server (SERVER) failed." on standard error;
 *   stderr       text to write to standard error instead of any answer;
 *   sleep        seconds to wait before answering;
 *   release      a FIFO: the answer waits until a writer opened and closed it.
 *   dbspaces     one dbspace name a line: what "select name from sysdbspaces"
 *                of sysmaster answers, as "name" rows ("\nname  rootdbs\n");
 *   output       text to write to standard output before failing with 1;
 * dbaccess.log gets per call "dbaccess <args>", "parent <comm of the
 * parent process>", "env INFORMIXSERVER=<..> INFORMIXSQLHOSTS=<..>
 * PATH=<first entry>", "config ONCONFIG=<..>", "locale DB_LOCALE=<..>
 * DBLANG=<..> SERVER_LOCALE=<..> CLIENT_LOCALE=<..>" ("(unset)" for one not
 * set) and "sql <each line read>"; dbaccess.pid its process id. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FILE *open_in_dir(const char *name, const char *mode)
{
    const char *dir = getenv("INFORMIXDIR");
    char path[4096];
    if (!dir)
        return NULL;
    snprintf(path, sizeof path, "%s/onbar/%s", dir, name);
    return fopen(path, mode);
}

static int read_number(const char *name, long *out)
{
    FILE *f = open_in_dir(name, "r");
    int ok = f && fscanf(f, "%ld", out) == 1;
    if (f)
        fclose(f);
    return ok;
}

int main(int argc, char **argv)
{
    FILE *log = open_in_dir("dbaccess.log", "a");
    FILE *pid = open_in_dir("dbaccess.pid", "w");
    if (pid) {
        fprintf(pid, "%ld\n", (long)getpid());
        fclose(pid);
    }
    char parent[256] = "";
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", (long)getppid());
    FILE *comm = fopen(path, "r");
    if (comm) {
        if (fgets(parent, sizeof parent, comm))
            parent[strcspn(parent, "\n")] = '\0';
        fclose(comm);
    }
    const char *server = getenv("INFORMIXSERVER");
    const char *hosts = getenv("INFORMIXSQLHOSTS");
    const char *search = getenv("PATH");
    char first[4096] = "";
    if (search)
        snprintf(first, sizeof first, "%.*s", (int)strcspn(search, ":"), search);
    if (log) {
        fprintf(log, "dbaccess");
        for (int i = 1; i < argc; i++)
            fprintf(log, " %s", argv[i]);
        fprintf(log, "\nparent %s\nenv INFORMIXSERVER=%s INFORMIXSQLHOSTS=%s PATH=%s\n", parent,
                server ? server : "", hosts ? hosts : "", first);
        const char *config = getenv("ONCONFIG");
        fprintf(log, "config ONCONFIG=%s\n", config ? config : "(unset)");
        const char *locales[] = {"DB_LOCALE", "DBLANG", "SERVER_LOCALE", "CLIENT_LOCALE"};
        fprintf(log, "locale");
        for (int i = 0; i < 4; i++) {
            const char *v = getenv(locales[i]);
            fprintf(log, " %s=%s", locales[i], v ? v : "(unset)");
        }
        fprintf(log, "\n");
    }
    char line[8192];
    int asked = 0;
    int spaces = 0;
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (log)
            fprintf(log, "sql %s\n", line);
        if (strstr(line, "MAX(uniqid)") && strstr(line, "syslogs"))
            asked = 1;
        if (strstr(line, "select name from sysdbspaces"))
            spaces = 1;
    }
    if (log)
        fclose(log);
    char fifo[4096];
    const char *dir = getenv("INFORMIXDIR");
    snprintf(fifo, sizeof fifo, "%s/onbar/release", dir ? dir : "");
    if (dir && access(fifo, F_OK) == 0) {
        FILE *hold = fopen(fifo, "r");
        while (hold && fgetc(hold) != EOF) {
        }
        if (hold)
            fclose(hold);
    }
    long seconds = 0;
    if (read_number("sleep", &seconds) && seconds > 0)
        sleep((unsigned)seconds);
    FILE *out = open_in_dir("output", "r");
    if (out) {
        while (fgets(line, sizeof line, out))
            fputs(line, stdout);
        fclose(out);
        return 1;
    }
    FILE *err = open_in_dir("stderr", "r");
    if (err) {
        while (fgets(line, sizeof line, err))
            fputs(line, stderr);
        fclose(err);
        return 1;
    }
    long uniqid = 0;
    if (!read_number("uniqid", &uniqid)) {
        fprintf(stderr, "\n  908: Attempt to connect to database server (%s) failed.\n",
                server ? server : "");
        return 1;
    }
    fprintf(stderr, "\nDatabase selected.\n\n");
    if (asked) {
        printf("\n\n(max) \n\n %10ld\n\n", uniqid);
        fprintf(stderr, "1 row(s) retrieved.\n\n");
    }
    FILE *names = spaces ? open_in_dir("dbspaces", "r") : NULL;
    if (names) {
        int rows = 0;
        while (fgets(line, sizeof line, names)) {
            line[strcspn(line, "\n")] = '\0';
            printf("\nname  %s\n", line);
            rows++;
        }
        fclose(names);
        printf("\n");
        fprintf(stderr, "%d row(s) retrieved.\n\n", rows);
    }
    fprintf(stderr, "\n\nDatabase closed.\n\n");
    return 0;
}

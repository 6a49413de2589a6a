/*
 * fakedb2clp: DB2's command line processor "db2" as a prune script runs it,
 * for the commands "connect to DB" and "prune history TIMESTAMP". Each call
 * appends "uid ARGS..." to $FAKEDB2_CLP_LOG (when set), and a prune that
 * answered success "uid done" once it has. The prune answers as
 * $FAKEDB2_CLP_PRUNE says (db2profile exports it):
 *   ok       DB2's success line, written in pieces with pauses (exit 0)
 *   oneline  the success line alone in one write (exit 0)
 *   fail     an SQL error line (exit 4)
 *   badexit  the success line, then exit 4
 *   slow     as ok, after a pause of 3 s
 *   hang     nothing, and no end
 * Unset: ok. Plain C, no project code.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static void put(const char *text)
{
    ssize_t n = write(1, text, strlen(text));
    (void)n;
}

static void record_words(int argc, char **argv)
{
    const char *path = getenv("FAKEDB2_CLP_LOG");
    FILE *f = path && *path ? fopen(path, "a") : NULL;
    if (!f)
        return;
    fprintf(f, "%u", (unsigned)getuid());
    for (int i = 1; i < argc; ++i)
        fprintf(f, " %s", argv[i]);
    fprintf(f, "\n");
    fclose(f);
}

int main(int argc, char **argv)
{
    record_words(argc, argv);
    if (argc == 4 && strcmp(argv[1], "connect") == 0 && strcmp(argv[2], "to") == 0) {
        printf("\n   Database Connection Information\n\n Database server        = DB2/LINUXX8664 "
               "11.5.8.0\n SQL authorization ID   = DB2INST1\n Local database alias   = %s\n\n",
               argv[3]);
        return 0;
    }
    if (argc != 4 || strcmp(argv[1], "prune") != 0 || strcmp(argv[2], "history") != 0) {
        put("DB21034E  The command was processed as an SQL statement because it was not a\n"
            "valid Command Line Processor command.\n");
        return 4;
    }
    const char *mode = getenv("FAKEDB2_CLP_PRUNE");
    if (!mode || !*mode)
        mode = "ok";
    if (strcmp(mode, "hang") == 0)
        for (;;)
            pause();
    if (strcmp(mode, "fail") == 0) {
        put("SQL1024N  A database connection does not exist.  SQLSTATE=08003\n");
        return 4;
    }
    if (strcmp(mode, "oneline") == 0) {
        put("DB20000I  The PRUNE command completed successfully.\n");
        char *done[] = {argv[0], "done"};
        record_words(2, done);
        return 0;
    }
    if (strcmp(mode, "slow") == 0)
        pause_ms(3000);
    put("DB20000I  The PRUNE comm");
    pause_ms(300);
    put("and completed succ");
    pause_ms(300);
    put("essfully.\n");
    char *done[] = {argv[0], "done"};
    record_words(2, done);
    return strcmp(mode, "badexit") == 0 ? 4 : 0;
}

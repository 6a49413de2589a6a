/* Stand-in for Informix onstat: "onstat -g dis" prints the file
 * $INFORMIXDIR/onbar/onstat_dis (the description of the host's servers)
 * and exits with the number in $INFORMIXDIR/onbar/onstat_exit (0 without
 * it). onstat.log there gets "onstat <args>" per call. Any other option: "onstat: unknown option" and exit 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *dir = getenv("INFORMIXDIR");
    char path[4096];
    if (!dir) {
        fprintf(stderr, "onstat: INFORMIXDIR is not set\n");
        return 1;
    }
    snprintf(path, sizeof path, "%s/onbar/onstat.log", dir);
    FILE *log = fopen(path, "a");
    if (log) {
        fprintf(log, "onstat");
        for (int i = 1; i < argc; i++)
            fprintf(log, " %s", argv[i]);
        fprintf(log, "\n");
        fclose(log);
    }
    if (argc != 3 || strcmp(argv[1], "-g") != 0 || strcmp(argv[2], "dis") != 0) {
        fprintf(stderr, "onstat: unknown option\n");
        return 1;
    }
    snprintf(path, sizeof path, "%s/onbar/onstat_dis", dir);
    FILE *in = fopen(path, "r");
    if (in) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            fwrite(buf, 1, n, stdout);
        fclose(in);
    }
    snprintf(path, sizeof path, "%s/onbar/onstat_exit", dir);
    FILE *code = fopen(path, "r");
    int status = 0;
    if (code) {
        if (fscanf(code, "%d", &status) != 1)
            status = 1;
        fclose(code);
    }
    return status;
}

/* The stand-in for MySQL Enterprise Backup's mysqlbackup program.
 *
 * Beside itself it keeps "mysqlbackup.log" (one line per argument, the
 * QVR_CONFIG_FILE it was given, the defaults file's mode and whether it
 * holds a [client] password) and reads "mysqlbackup.rules":
 *   exit N       end with status N after the work
 *   sleep        fork a sleeping child (pid in "mysqlbackup.child"), then sleep
 *   kill-parent  with sleep: SIGTERM to the parent once the child is started
 *   binlog F P   the binlog file name and position to report
 * backup-to-image copies [mysqld] datadir of the defaults file to
 * <backup-dir>/datadir and writes meta/backup_variables.txt there;
 * image-to-backup-dir is accepted and logged. Unknown options fail (2). */
#include <errno.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static char here[4096];

static const char *value_of(const char *arg, const char *name)
{
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : NULL;
}

/* The value of key in [section] of an option file; quotes removed. */
static int cnf_value(const char *path, const char *section, const char *key, char *out, size_t size)
{
    FILE *in = fopen(path, "r");
    if (!in)
        return 0;
    char line[8192], current[256] = "";
    int found = 0;
    while (!found && fgets(line, sizeof line, in)) {
        line[strcspn(line, "\r\n")] = '\0';
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '[') {
            snprintf(current, sizeof current, "%.*s", (int)strcspn(p + 1, "]"), p + 1);
            continue;
        }
        if (strcmp(current, section) != 0)
            continue;
        size_t klen = strcspn(p, " \t=");
        if (klen != strlen(key) || strncmp(p, key, klen) != 0)
            continue;
        p += klen;
        while (*p == ' ' || *p == '\t' || *p == '=')
            ++p;
        size_t len = strlen(p);
        while (len && (p[len - 1] == ' ' || p[len - 1] == '\t'))
            p[--len] = '\0';
        if (len >= 2 && (p[0] == '"' || p[0] == '\'') && p[len - 1] == p[0]) {
            p[len - 1] = '\0';
            ++p;
        }
        snprintf(out, size, "%s", p);
        found = 1;
    }
    fclose(in);
    return found;
}

static void log_line(const char *format, const char *text)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/mysqlbackup.log", here);
    FILE *log = fopen(path, "a");
    if (!log)
        return;
    fprintf(log, format, text);
    fputc('\n', log);
    fclose(log);
}

static int copy_tree(const char *from, const char *to)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/cp", "cp", "-a", from, to, (char *)NULL);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    char self[4096];
    snprintf(self, sizeof self, "%s", argv[0]);
    snprintf(here, sizeof here, "%s", dirname(self));
    const char *defaults = NULL, *backup_dir = NULL, *image = NULL, *sbt = NULL, *verb = NULL;
    const char *start_lsn = "0";
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i], *v;
        log_line("arg %s", a);
        if (i == 0)
            continue;
        if ((v = value_of(a, "--defaults-file")))
            defaults = v;
        else if ((v = value_of(a, "--backup-dir")))
            backup_dir = v;
        else if ((v = value_of(a, "--backup-image")))
            image = v;
        else if ((v = value_of(a, "--sbt-lib-path")))
            sbt = v;
        else if ((v = value_of(a, "--start-lsn")))
            start_lsn = v;
        else if (value_of(a, "--debug") || value_of(a, "--databases") || value_of(a, "--include") ||
                 value_of(a, "--only-innodb-with_frm") || strcmp(a, "--verbose") == 0 ||
                 strcmp(a, "--incremental") == 0 ||
                 strcmp(a, "--incremental-with-redo-log-only") == 0 ||
                 strcmp(a, "--only-innodb") == 0)
            ;
        else if (strcmp(a, "backup-to-image") == 0 || strcmp(a, "image-to-backup-dir") == 0)
            verb = a;
        else {
            fprintf(stderr, "mysqlbackup: unknown option '%s'\n", a);
            return 2;
        }
    }
    const char *config = getenv("QVR_CONFIG_FILE");
    log_line("env QVR_CONFIG_FILE=%s", config ? config : "(none)");
    struct stat st;
    if (!defaults || stat(defaults, &st) != 0 || !verb || !backup_dir || !image ||
        strncmp(image, "sbt:", 4) != 0) {
        fprintf(stderr, "mysqlbackup: missing defaults file, image, backup dir or verb\n");
        return 2;
    }
    char mode[16], value[4096];
    snprintf(mode, sizeof mode, "%o", (unsigned)(st.st_mode & 0777));
    log_line("defaults mode %s", mode);
    log_line("password %s",
             cnf_value(defaults, "client", "password", value, sizeof value) ? "present" : "absent");
    (void)sbt;

    char rules[4200], line[512], binlog[256] = "mysql-bin.000001", position[32] = "154";
    int exit_code = 0, sleeper = 0, kill_parent = 0;
    snprintf(rules, sizeof rules, "%s/mysqlbackup.rules", here);
    FILE *rf = fopen(rules, "r");
    while (rf && fgets(line, sizeof line, rf)) {
        if (sscanf(line, "exit %d", &exit_code) == 1)
            continue;
        if (strncmp(line, "sleep", 5) == 0)
            sleeper = 1;
        else if (strncmp(line, "kill-parent", 11) == 0)
            kill_parent = 1;
        else
            sscanf(line, "binlog %255s %31s", binlog, position);
    }
    if (rf)
        fclose(rf);

    if (sleeper) {
        pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        char pidfile[4200], text[32];
        snprintf(pidfile, sizeof pidfile, "%s/mysqlbackup.child", here);
        snprintf(text, sizeof text, "%d", (int)child);
        FILE *pf = fopen(pidfile, "w");
        if (pf) {
            fputs(text, pf);
            fclose(pf);
        }
        if (kill_parent)
            kill(getppid(), SIGTERM);
        for (;;)
            pause();
    }

    if (strcmp(verb, "backup-to-image") == 0) {
        char staged[4200], meta[4200];
        if (!cnf_value(defaults, "mysqld", "datadir", value, sizeof value)) {
            fprintf(stderr, "mysqlbackup: no datadir in %s\n", defaults);
            return 3;
        }
        snprintf(staged, sizeof staged, "%s/datadir", backup_dir);
        if (copy_tree(value, staged) != 0) {
            fprintf(stderr, "mysqlbackup: cannot copy %s\n", value);
            return 3;
        }
        snprintf(meta, sizeof meta, "%s/meta", backup_dir);
        mkdir(meta, 0755);
        snprintf(meta, sizeof meta, "%s/meta/backup_variables.txt", backup_dir);
        unsigned long long start = strtoull(start_lsn, NULL, 10), end = start + 4096;
        FILE *mf = fopen(meta, "w");
        if (mf) {
            fprintf(mf,
                    "[backup_variables]\nstart_lsn=%llu\nend_lsn=%llu\n"
                    "binlog_position=%s:%s\nis_compressed=0\n",
                    start, end, binlog, position);
            fclose(mf);
        }
        printf("INFO: Copying %s.\n", value);
        printf("INFO: MySQL binlog position: filename %s, position %s\n", binlog, position);
        printf("INFO: Start LSN                  : %llu\n", start);
        printf("INFO: End LSN                    : %llu\n", end);
    }
    printf("mysqlbackup completed OK!\n");
    fprintf(stderr, "user password line for the log filter\n");
    return exit_code;
}

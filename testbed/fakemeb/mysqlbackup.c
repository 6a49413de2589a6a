/* The stand-in for MySQL Enterprise Backup's mysqlbackup program.
 *
 * Beside itself it keeps "mysqlbackup.log" (one line per argument, the
 * QVR_CONFIG_FILE it was given, the defaults file's mode and whether it
 * holds a [client] password) and reads "mysqlbackup.rules":
 *   exit N       end with status N after the work
 *   sleep        fork a sleeping child (pid in "mysqlbackup.child"), then sleep
 *   sleep after-image  the same once backup-to-image has stored its image
 *   kill-parent  with sleep: SIGTERM to the parent once the child is started
 *   binlog F P   the binlog file name and position to report
 *   rename A B   once backup-to-image has stored its image, rename A to B
 *                (a server's rule file, say, so that what follows meets it)
 * backup-to-image copies [mysqld] datadir of the defaults file to
 * <backup-dir>/datadir, writes meta/backup_variables.txt there and, with
 * --sbt-lib-path, streams both as one tar image through the SBT 2.0 calls of
 * that library under the name after "sbt:" (the end LSN goes to the log as
 * "end_lsn N"); image-to-backup-dir reads the image of that name back
 * through the library and unpacks it into --backup-dir, which must be empty
 * or absent. A failed SBT call prints sbterror's text and ends with 5.
 * Unknown options fail (2). */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testbed/sbtcaller/sbtcalls.h"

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

/* One SBT session of this program. */
static struct sbt_channel ch;
enum { BLOCK_SIZE = 65536, SBT_ERROR_EOF = 7504 };

static int sbt_fail(const char *call)
{
    uint64_t code = 0;
    char *native = NULL, *utf8 = NULL;
    if (ch.vector && sbt_error(&ch, &code, &native, &utf8) == 0)
        fprintf(stderr, "mysqlbackup: %s failed: %llu %s\n", call, (unsigned long long)code,
                utf8 ? utf8 : "");
    else
        fprintf(stderr, "mysqlbackup: %s failed\n", call);
    return 5;
}

/* dlopen, sbtinit for the vector and context size, then sbtinit2. */
static int sbt_start(const char *library)
{
    char why[4096];
    if (sbt_load(&ch, library, why, sizeof why) != 0) {
        fprintf(stderr, "mysqlbackup: cannot load %s: %s\n", library, why);
        return 5;
    }
    struct sbt_init_error err = {-1, -1};
    if (sbt_init(&ch, NULL, &err, NULL) != 0 || !ch.vector)
        return sbt_fail("sbtinit");
    if (sbt_new_context(&ch) != 0 || sbt_init2(&ch, 0, 0x200, NULL) != 0)
        return sbt_fail("sbtinit2");
    return 0;
}

/* tar of dir's datadir and meta into archive, or archive unpacked into dir,
 * run to its end before any SBT call (the library waits for children of
 * its own). */
static int run_tar(int create, const char *dir, const char *archive)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (create)
            execl("/bin/tar", "tar", "-cf", archive, "-C", dir, "datadir", "meta", (char *)NULL);
        else
            execl("/bin/tar", "tar", "-xf", archive, "-C", dir, (char *)NULL);
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static size_t read_full(int fd, unsigned char *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    return got;
}

/* A temporary file for the archive; its descriptor, or -1. */
static int temp_archive(char *path, size_t size)
{
    const char *tmp = getenv("TMPDIR");
    snprintf(path, size, "%s/mysqlbackup.image.XXXXXX", tmp && *tmp ? tmp : "/tmp");
    return mkstemp(path);
}

/* The staged tree as one image, block by block, the last one zero-padded
 * (tar's own end marks where the archive ends). */
static int stream_image(const char *library, const char *name, const char *backup_dir)
{
    char archive[4200];
    int fd = temp_archive(archive, sizeof archive);
    if (fd < 0)
        return 5;
    if (run_tar(1, backup_dir, archive) != 0) {
        fprintf(stderr, "mysqlbackup: tar of %s failed\n", backup_dir);
        unlink(archive);
        close(fd);
        return 5;
    }
    unlink(archive);
    int rc = sbt_start(library);
    if (!rc && sbt_backup(&ch, (char *)name, 1, BLOCK_SIZE, 1, 0) != 0)
        rc = sbt_fail("sbtbackup");
    static unsigned char block[BLOCK_SIZE];
    size_t got;
    while (!rc && (got = read_full(fd, block, sizeof block)) > 0) {
        memset(block + got, 0, sizeof block - got);
        if (sbt_write(&ch, block) != 0)
            rc = sbt_fail("sbtwrite2");
    }
    close(fd);
    if (!rc && sbt_close(&ch, 0) != 0)
        rc = sbt_fail("sbtclose2");
    if (!rc && sbt_end(&ch) != 0)
        rc = sbt_fail("sbtend");
    return rc;
}

/* The image back into backup_dir: every block until the end of the piece. */
static int unpack_image(const char *library, const char *name, const char *backup_dir)
{
    if (mkdir(backup_dir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "mysqlbackup: cannot create %s\n", backup_dir);
        return 3;
    }
    char archive[4200];
    int fd = temp_archive(archive, sizeof archive);
    if (fd < 0)
        return 5;
    int rc = sbt_start(library);
    if (!rc && sbt_restore(&ch, (char *)name, BLOCK_SIZE) != 0)
        rc = sbt_fail("sbtrestore");
    static unsigned char block[BLOCK_SIZE];
    while (!rc && sbt_read(&ch, block) == 0)
        if (write(fd, block, sizeof block) != (ssize_t)sizeof block)
            rc = 5;
    close(fd);
    if (!rc) {
        uint64_t code = 0;
        char *native = NULL, *utf8 = NULL;
        sbt_error(&ch, &code, &native, &utf8);
        if (code != SBT_ERROR_EOF)
            rc = sbt_fail("sbtread2");
    }
    if (!rc && sbt_close(&ch, 0) != 0)
        rc = sbt_fail("sbtclose2");
    if (!rc && sbt_end(&ch) != 0)
        rc = sbt_fail("sbtend");
    if (!rc && run_tar(0, backup_dir, archive) != 0) {
        fprintf(stderr, "mysqlbackup: the image of %s does not unpack\n", name);
        rc = 5;
    }
    unlink(archive);
    return rc;
}

/* A child that sleeps in this process group (its pid beside the program),
 * then this process sleeps too; with kill_parent the parent is told. */
static void sleep_in_group(int kill_parent)
{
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

    char rules[4200], line[8400], rename_from[4096] = "", rename_to[4096] = "", binlog[256] = "mysql-bin.000001", position[32] = "154";
    int exit_code = 0, sleeper = 0, sleep_after_image = 0, kill_parent = 0;
    snprintf(rules, sizeof rules, "%s/mysqlbackup.rules", here);
    FILE *rf = fopen(rules, "r");
    while (rf && fgets(line, sizeof line, rf)) {
        if (sscanf(line, "exit %d", &exit_code) == 1)
            continue;
        if (strncmp(line, "sleep", 5) == 0) {
            sleeper = 1;
            sleep_after_image = strstr(line, "after-image") != NULL;
        }
        else if (strncmp(line, "kill-parent", 11) == 0)
            kill_parent = 1;
        else if (strncmp(line, "rename ", 7) == 0)
            sscanf(line, "rename %4095s %4095s", rename_from, rename_to);
        else
            sscanf(line, "binlog %255s %31s", binlog, position);
    }
    if (rf)
        fclose(rf);

    if (sleeper && !sleep_after_image)
        sleep_in_group(kill_parent);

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
        char end_text[32];
        snprintf(end_text, sizeof end_text, "%llu", end);
        log_line("end_lsn %s", end_text);
        if (sbt) {
            int rc = stream_image(sbt, image + 4, backup_dir);
            if (rc)
                return rc;
        }
        if (rename_from[0] && rename(rename_from, rename_to) != 0)
            fprintf(stderr, "mysqlbackup: cannot rename %s\n", rename_from);
        if (sleeper)
            sleep_in_group(kill_parent);
        printf("INFO: Copying %s.\n", value);
        printf("INFO: MySQL binlog position: filename %s, position %s\n", binlog, position);
        printf("INFO: Start LSN                  : %llu\n", start);
        printf("INFO: End LSN                    : %llu\n", end);
    }
    if (strcmp(verb, "image-to-backup-dir") == 0 && sbt) {
        int rc = unpack_image(sbt, image + 4, backup_dir);
        if (rc)
            return rc;
    }
    printf("mysqlbackup completed OK!\n");
    fprintf(stderr, "user password line for the log filter\n");
    return exit_code;
}

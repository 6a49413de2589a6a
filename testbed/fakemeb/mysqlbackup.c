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
 * The restore verbs: --version prints the product line ("version TEXT"
 * replaces it); list-image prints the image's tar listing; extract unpacks
 * the image into --backup-dir (or, with --src-entry, that entry into
 * --dst-entry or the working directory); validate reads the image whole
 * and checks that it unpacks; apply-log marks --backup-dir prepared;
 * apply-incremental-backup copies --incremental-backup-dir's datadir over
 * the prepared --backup-dir's; copy-back copies --backup-dir's datadir into
 * --datadir, which must be empty unless --force. "sleep VERB" and
 * "exit N VERB" apply to that verb only.
 * Unknown options fail (2). */
#include <dirent.h>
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
        if (create == 1)
            execl("/bin/tar", "tar", "-cf", archive, "-C", dir, "datadir", "meta", "backup-my.cnf",
                  (char *)NULL);
        else if (create == 2)
            execl("/bin/tar", "tar", "-tf", archive, (char *)NULL);
        else if (create == 3)
            execl("/bin/tar", "tar", "-tf", archive, "-O", (char *)NULL);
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
/* argv run to its end; its exit status, or -1. */
static int run_argv(char *const *argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The image of name read through the library into a new temporary file
 * (its path in archive): every block until the end of the piece. */
static int fetch_image(const char *library, const char *name, char *archive, size_t size)
{
    int fd = temp_archive(archive, size);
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
    if (rc)
        unlink(archive);
    return rc;
}

/* The image back into backup_dir (entry alone into it, when given). */
static int unpack_image(const char *library, const char *name, const char *backup_dir,
                        const char *entry)
{
    if (mkdir(backup_dir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "mysqlbackup: cannot create %s\n", backup_dir);
        return 3;
    }
    char archive[4200];
    int rc = fetch_image(library, name, archive, sizeof archive);
    if (rc)
        return rc;
    char *argv[] = {"/bin/tar", "-xf", archive, "-C", (char *)backup_dir, (char *)entry, NULL};
    if (run_argv(argv) != 0) {
        fprintf(stderr, "mysqlbackup: the image of %s does not unpack\n", name);
        rc = 5;
    }
    unlink(archive);
    return rc;
}

/* list-image (listing on standard output) or validate (the archive reads whole). */
static int check_image(const char *library, const char *name, int list)
{
    char archive[4200];
    int rc = fetch_image(library, name, archive, sizeof archive);
    if (rc)
        return rc;
    char *argv[] = {"/bin/tar", "-tf", archive, NULL};
    fflush(stdout);
    int saved = list ? -1 : dup(1);
    if (!list) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    rc = run_argv(argv) == 0 ? 0 : 5;
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    unlink(archive);
    if (rc)
        fprintf(stderr, "mysqlbackup: the image of %s is damaged\n", name);
    else if (!list)
        printf("mysqlbackup: validate: the image %s is valid\n", name);
    return rc;
}

static int cp_contents(const char *from, const char *to)
{
    char source[4200];
    snprintf(source, sizeof source, "%s/.", from);
    char *argv[] = {"/bin/cp", "-a", source, (char *)to, NULL};
    return run_argv(argv) == 0 ? 0 : -1;
}

static int is_empty_dir(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        return 0;
    struct dirent *e;
    int empty = 1;
    while (empty && (e = readdir(d)))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            empty = 0;
    closedir(d);
    return empty;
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

static int is_verb(const char *a)
{
    static const char *const verbs[] = {"backup-to-image", "image-to-backup-dir", "list-image",
                                        "extract", "apply-log", "apply-incremental-backup",
                                        "copy-back", "validate", NULL};
    for (int i = 0; verbs[i]; ++i)
        if (strcmp(a, verbs[i]) == 0)
            return 1;
    return 0;
}

/* The rules file: exit code, sleeping, the binlog to report, a rename. */
struct rules {
    int exit_code, sleeper, sleep_after_image, kill_parent;
    char rename_from[4096], rename_to[4096], binlog[256], position[32], version[512];
};

static void read_rules(struct rules *r, const char *verb)
{
    char path[4200], line[8400], word[256];
    snprintf(path, sizeof path, "%s/mysqlbackup.rules", here);
    FILE *rf = fopen(path, "r");
    while (rf && fgets(line, sizeof line, rf)) {
        int code = 0;
        word[0] = '\0';
        int n = sscanf(line, "exit %d %255s", &code, word);
        if (n >= 1) {
            if (n == 1 || strcmp(word, verb) == 0)
                r->exit_code = code;
            continue;
        }
        if (strncmp(line, "sleep", 5) == 0) {
            if (sscanf(line, "sleep %255s", word) == 1 && is_verb(word)) {
                if (strcmp(word, verb) == 0)
                    r->sleeper = 1;
                continue;
            }
            r->sleeper = 1;
            r->sleep_after_image = strstr(line, "after-image") != NULL;
        } else if (strncmp(line, "kill-parent", 11) == 0) {
            r->kill_parent = 1;
        } else if (strncmp(line, "rename ", 7) == 0) {
            sscanf(line, "rename %4095s %4095s", r->rename_from, r->rename_to);
        } else if (strncmp(line, "version ", 8) == 0) {
            memset(r->version, 0, sizeof r->version);
            memcpy(r->version, line + 8, strnlen(line + 8, sizeof r->version - 1));
            r->version[strcspn(r->version, "\r\n")] = '\0';
        } else {
            sscanf(line, "binlog %255s %31s", r->binlog, r->position);
        }
    }
    if (rf)
        fclose(rf);
}

static int backup_to_image(const char *defaults, const char *backup_dir, const char *image,
                           const char *sbt, const char *start_lsn, struct rules *r)
{
    char staged[4200], meta[4200], value[4096];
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
                start, end, r->binlog, r->position);
        fclose(mf);
    }
    snprintf(meta, sizeof meta, "%s/backup-my.cnf", backup_dir);
    mf = fopen(meta, "w");
    if (mf) {
        fprintf(mf, "[mysqld]\ninnodb_data_file_path=ibdata1:12M:autoextend\n"
                    "innodb_undo_directory=.\ninnodb_undo_tablespaces=0\n");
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
    if (r->rename_from[0] && rename(r->rename_from, r->rename_to) != 0)
        fprintf(stderr, "mysqlbackup: cannot rename %s\n", r->rename_from);
    if (r->sleeper)
        sleep_in_group(r->kill_parent);
    printf("INFO: Copying %s.\n", value);
    printf("INFO: MySQL binlog position: filename %s, position %s\n", r->binlog, r->position);
    printf("INFO: Start LSN                  : %llu\n", start);
    printf("INFO: End LSN                    : %llu\n", end);
    return 0;
}

/* The prepare and copy-back verbs, on directories only. */
static int directory_verb(const char *verb, const char *backup_dir, const char *incr_dir,
                          const char *datadir, int force)
{
    char path[4200], from[4200];
    if (!backup_dir) {
        fprintf(stderr, "mysqlbackup: %s needs --backup-dir\n", verb);
        return 2;
    }
    snprintf(from, sizeof from, "%s/datadir", backup_dir);
    struct stat st;
    if (stat(from, &st) != 0) {
        fprintf(stderr, "mysqlbackup: %s holds no backup\n", backup_dir);
        return 3;
    }
    snprintf(path, sizeof path, "%s/meta/apply-log.done", backup_dir);
    if (strcmp(verb, "apply-log") == 0) {
        FILE *f = fopen(path, "w");
        if (f)
            fclose(f);
        return f ? 0 : 3;
    }
    if (stat(path, &st) != 0) {
        fprintf(stderr, "mysqlbackup: %s is not prepared\n", backup_dir);
        return 4;
    }
    if (strcmp(verb, "apply-incremental-backup") == 0) {
        char incr[4200];
        snprintf(incr, sizeof incr, "%s/datadir", incr_dir ? incr_dir : "");
        if (!incr_dir || stat(incr, &st) != 0) {
            fprintf(stderr, "mysqlbackup: no incremental backup in %s\n",
                    incr_dir ? incr_dir : "(none)");
            return 3;
        }
        return cp_contents(incr, from) == 0 ? 0 : 3;
    }
    if (!datadir || (!force && stat(datadir, &st) == 0 && !is_empty_dir(datadir))) {
        fprintf(stderr, "mysqlbackup: the datadir %s is not empty\n", datadir ? datadir : "(none)");
        return 4;
    }
    mkdir(datadir, 0750);
    return cp_contents(from, datadir) == 0 ? 0 : 3;
}

int main(int argc, char **argv)
{
    char self[4096];
    snprintf(self, sizeof self, "%s", argv[0]);
    snprintf(here, sizeof here, "%s", dirname(self));
    const char *defaults = NULL, *backup_dir = NULL, *image = NULL, *sbt = NULL, *verb = NULL;
    const char *start_lsn = "0", *incr_dir = NULL, *datadir = NULL, *src = NULL, *dst = NULL;
    int force = 0, version = 0;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i], *v;
        log_line("arg %s", a);
        if (i == 0)
            continue;
        if ((v = value_of(a, "--defaults-file")))
            defaults = v;
        else if ((v = value_of(a, "--backup-dir")))
            backup_dir = v;
        else if ((v = value_of(a, "--incremental-backup-dir")))
            incr_dir = v;
        else if ((v = value_of(a, "--datadir")))
            datadir = v;
        else if ((v = value_of(a, "--src-entry")))
            src = v;
        else if ((v = value_of(a, "--dst-entry")))
            dst = v;
        else if ((v = value_of(a, "--backup-image")))
            image = v;
        else if ((v = value_of(a, "--sbt-lib-path")))
            sbt = v;
        else if ((v = value_of(a, "--start-lsn")))
            start_lsn = v;
        else if (strcmp(a, "--force") == 0)
            force = 1;
        else if (strcmp(a, "--version") == 0)
            version = 1;
        else if (value_of(a, "--debug") || value_of(a, "--databases") || value_of(a, "--include") ||
                 value_of(a, "--only-innodb-with_frm") || strcmp(a, "--verbose") == 0 ||
                 strcmp(a, "--incremental") == 0 || strcmp(a, "--uncompress") == 0 ||
                 value_of(a, "--innodb_log_files_in_group") ||
                 value_of(a, "--innodb_log_file_size") ||
                 strcmp(a, "--incremental-with-redo-log-only") == 0 ||
                 strcmp(a, "--only-innodb") == 0)
            ;
        else if (is_verb(a))
            verb = a;
        else {
            fprintf(stderr, "mysqlbackup: unknown option '%s'\n", a);
            return 2;
        }
    }
    const char *config = getenv("QVR_CONFIG_FILE");
    log_line("env QVR_CONFIG_FILE=%s", config ? config : "(none)");
    /* A mark a test puts in the caller's environment, to see what passes on. */
    const char *mark = getenv("FAKEMEB_MARK");
    if (mark)
        log_line("env FAKEMEB_MARK=%s", mark);
    struct rules r;
    memset(&r, 0, sizeof r);
    snprintf(r.binlog, sizeof r.binlog, "mysql-bin.000001");
    snprintf(r.position, sizeof r.position, "154");
    snprintf(r.version, sizeof r.version,
             "MySQL Enterprise Backup  Ver 8.0.32-commercial for Linux on x86_64");
    read_rules(&r, version ? "--version" : verb ? verb : "");
    if (version) {
        puts(r.version);
        return r.exit_code;
    }
    const int reads_image = verb && (strcmp(verb, "image-to-backup-dir") == 0 ||
                                     strcmp(verb, "list-image") == 0 ||
                                     strcmp(verb, "extract") == 0 || strcmp(verb, "validate") == 0);
    if (!verb || ((reads_image || strcmp(verb, "backup-to-image") == 0) &&
                  (!image || strncmp(image, "sbt:", 4) != 0))) {
        fprintf(stderr, "mysqlbackup: missing image or verb\n");
        return 2;
    }
    struct stat st;
    if (defaults) {
        char mode[16], value[4096];
        if (stat(defaults, &st) != 0) {
            fprintf(stderr, "mysqlbackup: no defaults file %s\n", defaults);
            return 2;
        }
        snprintf(mode, sizeof mode, "%o", (unsigned)(st.st_mode & 0777));
        log_line("defaults mode %s", mode);
        log_line("password %s", cnf_value(defaults, "client", "password", value, sizeof value)
                                    ? "present"
                                    : "absent");
    }
    if (r.sleeper && !r.sleep_after_image)
        sleep_in_group(r.kill_parent);

    int rc = 0;
    if (strcmp(verb, "backup-to-image") == 0) {
        if (!defaults || !backup_dir) {
            fprintf(stderr, "mysqlbackup: missing defaults file or backup dir\n");
            return 2;
        }
        rc = backup_to_image(defaults, backup_dir, image, sbt, start_lsn, &r);
    } else if (reads_image && !sbt) {
        fprintf(stderr, "mysqlbackup: %s needs --sbt-lib-path\n", verb);
        rc = 2;
    } else if (strcmp(verb, "image-to-backup-dir") == 0 || strcmp(verb, "extract") == 0) {
        const char *into = src ? (dst ? dst : ".") : backup_dir;
        if (!into) {
            fprintf(stderr, "mysqlbackup: %s needs --backup-dir\n", verb);
            return 2;
        }
        rc = unpack_image(sbt, image + 4, into, src);
    } else if (strcmp(verb, "list-image") == 0 || strcmp(verb, "validate") == 0) {
        rc = check_image(sbt, image + 4, strcmp(verb, "list-image") == 0);
    } else {
        rc = directory_verb(verb, backup_dir, incr_dir, datadir, force);
    }
    if (rc)
        return rc;
    printf("mysqlbackup completed OK!\n");
    fprintf(stderr, "user password line for the log filter\n");
    return r.exit_code;
}

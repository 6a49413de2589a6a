/* The appliance's file-system mount tool, as the Ensemblo backup runs it:
 * "--version", "lockbox query|set|remove -d HOST -s SU [-u USER]",
 * "mount -d HOST -s SU -o directory-name=DIR [-o ...] MOUNTPOINT" and
 * "umount MOUNTPOINT". It runs with an empty environment (as the backup runs
 * it) and installed setuid root, so it reads its settings from zvmount.conf
 * beside itself:
 *   state=DIR     the zvlink stand-in's tree: hosts/<host>/users holds
 *                 "user password rights" lines, hosts/<host>/fs/ the files
 *   version=TEXT  the line "--version" prints
 *   fault=NAME    silent (lockbox set says nothing for 35 s), umount-warning
 *                 (umount prints a warning and exits 0), mount-refused
 * The lockbox is the file "lockbox" beside it ("host su user" lines); every
 * call appends its arguments to "calls.log" there. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

/* These buffers are the state the whole program shares. read_settings fills them at the start of
   main, and the code after it only reads them. Without a settings file, state and fault stay empty
   and version keeps the text given here. */
static char home[PATH_MAX];
static char state[PATH_MAX];
static char version[512] = "Zvmount version: 1.1.0.0-1";
static char fault[64];

static void beside(char *out, size_t size, const char *name)
{
    if (snprintf(out, size, "%s/%s", home, name) < 0)
        exit(92);
}

/* Fills home first, because beside needs it to find the settings file and, later, the log and the
   lockbox. */
static void read_settings(void)
{
    char exe[PATH_MAX], path[PATH_MAX], line[1024];
    /* The kernel's link gives the real path of the executable whatever argv[0] or the working
       directory is. readlink adds no terminator, so one byte is held back for it. */
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        exit(90);
    exe[n] = '\0';
    /* Cutting at the last slash leaves the directory: /opt/z/zvmount becomes /opt/z. */
    char *slash = strrchr(exe, '/');
    *slash = '\0';
    if (snprintf(home, sizeof home, "%s", exe) < 0)
        exit(92);
    beside(path, sizeof path, "zvmount.conf");
    FILE *fp = fopen(path, "r");
    if (!fp)
        return;
    while (fgets(line, sizeof line, fp)) {
        line[strcspn(line, "\n")] = '\0';
        int n = 0;
        /* Each offset is the length of its prefix, so "state=/srv/z" stores "/srv/z". A repeated
           key overwrites the earlier value, and a line with no known prefix leaves n at 0 and is
           skipped. */
        if (strncmp(line, "state=", 6) == 0)
            n = snprintf(state, sizeof state, "%s", line + 6);
        else if (strncmp(line, "version=", 8) == 0)
            n = snprintf(version, sizeof version, "%s", line + 8);
        else if (strncmp(line, "fault=", 6) == 0)
            n = snprintf(fault, sizeof fault, "%s", line + 6);
        if (n < 0)
            exit(92);
    }
    fclose(fp);
}

static void log_call(int argc, char **argv)
{
    char path[PATH_MAX];
    beside(path, sizeof path, "calls.log");
    FILE *fp = fopen(path, "a");
    /* A log that cannot be opened does not stop the command itself. */
    if (!fp)
        return;
    for (int i = 1; i < argc; i++)
        fprintf(fp, "%s%s", i > 1 ? " " : "", argv[i]);
    fputc('\n', fp);
    fclose(fp);
}

/* The value after a flag ("-d", "-s", "-u"), or NULL. */
static const char *flag_value(int argc, char **argv, const char *flag)
{
    /* The bound keeps argv[i + 1] inside the arguments, so a flag in last place counts as absent.
       The first match wins. */
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], flag) == 0)
            return argv[i + 1];
    return NULL;
}

/* Returns 1 and copies the user into the caller's buffer when host and su both match exactly, else
   returns 0 and leaves the buffer untouched. A missing lockbox file reads as having no entries,
   and the last of several matching lines wins. */
static int lockbox_find(const char *host, const char *su, char *user, size_t size)
{
    char path[PATH_MAX], h[256], s[256], u[256], line[1024];
    beside(path, sizeof path, "lockbox");
    FILE *fp = fopen(path, "r");
    int found = 0;
    while (fp && fgets(line, sizeof line, fp))
        if (sscanf(line, "%255s %255s %255s", h, s, u) == 3 && strcmp(h, host) == 0 &&
            strcmp(s, su) == 0) {
            if (snprintf(user, size, "%s", u) < 0)
                exit(92);
            found = 1;
        }
    if (fp)
        fclose(fp);
    return found;
}

/* Rewrites the lockbox without the entry of host and su, then adds user's when given. */
static void lockbox_store(const char *host, const char *su, const char *user)
{
    char path[PATH_MAX], temp[PATH_MAX], h[256], s[256], u[256], line[1024];
    beside(path, sizeof path, "lockbox");
    /* The new content is built in a second file in the same directory, so the final rename
       replaces the lockbox in one step and a reader sees either the old list or the new one. */
    beside(temp, sizeof temp, "lockbox.new");
    FILE *in = fopen(path, "r"), *out = fopen(temp, "w");
    if (!out)
        exit(91);
    /* Lines that do not parse into three fields are dropped along with the matching entry. On
       first use there is no input file and the loop is skipped. */
    while (in && fgets(line, sizeof line, in))
        if (sscanf(line, "%255s %255s %255s", h, s, u) == 3 &&
            !(strcmp(h, host) == 0 && strcmp(s, su) == 0))
            fputs(line, out);
    if (user)
        fprintf(out, "%s %s %s\n", host, su, user);
    if (in)
        fclose(in);
    /* Closing flushes the buffered lines, so it has to come before the rename. */
    fclose(out);
    rename(temp, path);
}

/* Looks for a line whose first two fields equal user and password; the rights field is not
   examined. A host without a users file gives 0. */
static int password_ok(const char *host, const char *user, const char *password)
{
    char path[PATH_MAX], u[256], p[256], line[1024];
    if (snprintf(path, sizeof path, "%s/hosts/%s/users", state, host) < 0)
        exit(92);
    FILE *fp = fopen(path, "r");
    int ok = 0;
    while (fp && fgets(line, sizeof line, fp))
        if (sscanf(line, "%255s %255s", u, p) == 2 && strcmp(u, user) == 0 &&
            strcmp(p, password) == 0)
            ok = 1;
    if (fp)
        fclose(fp);
    return ok;
}

/* One line from the terminal with echo off. */
static void read_secret(const char *prompt, char *out, size_t size)
{
    struct termios old, quiet;
    /* tcgetattr fails when standard input is not a terminal, such as a pipe. The echo changes are
       then skipped and the line is still read. */
    int have = tcgetattr(0, &old) == 0;
    if (have) {
        quiet = old;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(0, TCSANOW, &quiet);
    }
    printf("%s", prompt);
    /* The prompt has no newline, so it must be flushed to appear before the read blocks. */
    fflush(stdout);
    /* End of input counts as an empty secret. */
    if (!fgets(out, (int)size, stdin))
        out[0] = '\0';
    out[strcspn(out, "\r\n")] = '\0';
    if (have)
        tcsetattr(0, TCSANOW, &old);
    /* With echo off the typed newline is not shown, so one is printed to end the prompt's line. */
    printf("\n");
    fflush(stdout);
}

static int lockbox(int argc, char **argv)
{
    const char *host = flag_value(argc, argv, "-d"), *su = flag_value(argc, argv, "-s");
    /* The argc test also guards the reads of argv[2] below. */
    if (argc < 3 || !host || !su) {
        printf("lockbox: missing arguments\n");
        return 2;
    }
    char user[256];
    if (strcmp(argv[2], "query") == 0) {
        if (lockbox_find(host, su, user, sizeof user))
            printf("Lockbox entry is present for storage unit user=%s\n", user);
        else
            printf("Lockbox entry not present\n");
        return 0;
    }
    if (strcmp(argv[2], "remove") == 0) {
        lockbox_store(host, su, NULL);
        printf("Lockbox entry removed\n");
        return 0;
    }
    const char *name = flag_value(argc, argv, "-u");
    if (strcmp(argv[2], "set") != 0 || !name) {
        printf("lockbox: unknown request\n");
        return 2;
    }
    if (strcmp(fault, "silent") == 0)
        sleep(35);
    char first[256], second[256];
    read_secret("Enter storage unit user password:", first, sizeof first);
    read_secret("Enter storage unit user password again to confirm:", second, sizeof second);
    /* Both checks come before lockbox_store, so a failed set leaves any existing entry as it was. */
    if (strcmp(first, second) != 0) {
        printf("Passwords do not match\n");
        return 1;
    }
    if (!password_ok(host, name, first)) {
        printf("Invalid storage unit user credentials\n");
        return 1;
    }
    lockbox_store(host, su, name);
    printf("Lockbox entry set\n");
    return 0;
}

static int do_mount(int argc, char **argv)
{
    const char *host = flag_value(argc, argv, "-d"), *su = flag_value(argc, argv, "-s");
    const char *dir = NULL, *point = argv[argc - 1];
    /* Other -o options are passed over, and the last directory-name wins. 15 is the length of
       "directory-name=". */
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "-o") == 0 && strncmp(argv[i + 1], "directory-name=", 15) == 0)
            dir = argv[i + 1] + 15;
    char user[256];
    if (!host || !su || !dir || argc < 8) {
        printf("mount: missing arguments\n");
        return 2;
    }
    /* Only the presence of an entry matters here; the user name found is not used further. */
    if (!lockbox_find(host, su, user, sizeof user)) {
        printf("mount: no lockbox entry for %s:%s\n", host, su);
        return 1;
    }
    if (strcmp(fault, "mount-refused") == 0) {
        printf("mount: the appliance refused the mount\n");
        return 32;
    }
    char source[PATH_MAX];
    /* One leading slash of su is dropped: state /srv/z, host h1, su /su1 and directory d give
       /srv/z/hosts/h1/fs/su1/d. The lockbox lookup above uses su as typed, so "/su1" and "su1" are
       separate entries there. */
    if (snprintf(source, sizeof source, "%s/hosts/%s/fs/%s/%s", state, host,
                 su[0] == '/' ? su + 1 : su, dir) < 0)
        exit(92);
    /* A bind mount makes an existing directory visible at point, so no file-system type or data is
       needed. */
    if (mount(source, point, NULL, MS_BIND, NULL) != 0) {
        printf("mount: %s: %s\n", source, strerror(errno));
        return 32;
    }
    printf("mount: Mounting %s:%s/%s on %s\n", host, su, dir, point);
    return 0;
}

static int do_umount(int argc, char **argv)
{
    if (argc != 3) {
        printf("umount: missing arguments\n");
        return 2;
    }
    /* With no flags, a mount still in use fails as busy instead of being detached. */
    if (umount2(argv[2], 0) != 0) {
        printf("umount: %s: %s\n", argv[2], strerror(errno));
        return 32;
    }
    /* The unmount has already succeeded here, so the warning does not change the exit status. */
    if (strcmp(fault, "umount-warning") == 0)
        printf("umount: warning: cached data of %s not flushed\n", argv[2]);
    return 0;
}

int main(int argc, char **argv)
{
    /* log_call depends on home being set, so the settings come first. Logging before the dispatch
       records rejected and unknown commands too. */
    read_settings();
    log_call(argc, argv);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("%s\n", version);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "lockbox") == 0)
        return lockbox(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "mount") == 0)
        return do_mount(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "umount") == 0)
        return do_umount(argc, argv);
    printf("zvmount: unknown command\n");
    return 2;
}

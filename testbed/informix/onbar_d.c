/* Stand-in for Informix ON-Bar (onbar_d): dlopens the XBSA library that
 * BAR_BSALIB_PATH names in $INFORMIXDIR/etc/$ONCONFIG and calls it as
 * ON-Bar does, one transaction per object, owner "INFORMIX".
 *   onbar_d -b [-w|-p] -L LEVEL [DBSPACE...]  saves the chunks under
 *       $INFORMIXDIR/onbar/dbspaces (the root dbspace first, then by name)
 *       as /SERVER/DBSPACE/LEVEL in object space /SERVER;
 *   onbar_d -b -l -c  saves the logical logs under $INFORMIXDIR/onbar/logs
 *       (resource type "L", oldest first);
 *   onbar_d -r  restores every object of the emergency boot file into its
 *       place, each checked against the size that file recorded.
 * Each save appends its objects to $INFORMIXDIR/etc/ixbar.SERVERNUM and
 * rewrites $INFORMIXDIR/etc/oncfg_SERVER.SERVERNUM.
 * Driven by files in $INFORMIXDIR/onbar: calls.log gets "onbar_d <arg>..."
 * per call, then "started", then "signal INT" when SIGINT arrives, then
 * "end RC"; environ.log gets every call's environment after a "--- args"
 * line; "exit" holds the exit code to give after the work (0, 1, 152...);
 * "sleep" the seconds to wait before the work (SIGINT ends the wait and the
 * program with status 1); a FIFO "ready" there is told "started". */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testbed/xbsacaller/xbsa_layouts.h"

/* Plays a backup program against an XBSA library. main reads the configuration, logs the call,
   waits if told to, then runs save_all or restore_all. Both open a session with bsa_open, which
   resolves the library's functions into struct bsa, move each object in a transaction of its own
   through save_object or restore_object, and end with bsa_close. The ixbar file links the two
   directions: a save appends a line per stored object and a restore reads those lines back.
   read_onconfig has to run first, because it fills the static directories, server name and library
   path that the other steps build on. */
extern char **environ;

/* Block lengths travel as uint16_t, so this must stay at or below 65535; a size of 65536 would be
   cast to 0. */
enum { BLOCK = 32768 };

/* Filled by read_onconfig. An empty server or library, like a servernum of -1, means that the key
   was not found. */
static char control[4096], etc[4096], server[256], library[4096];
static int servernum = -1;
/* Set by the signal handler and polled by the wait in main and the loop in save_all, hence
   volatile and sig_atomic_t. */
static volatile sig_atomic_t interrupted;

/* The library's entry points and the session handle. Members share a type where the signatures
   agree: get_data takes the same arguments as send. A handle of 0 means that no session is open. */
struct bsa {
    void *lib;
    init_fn init;
    last_error_fn last_error;
    handle_fn begin, end_data, terminate;
    end_txn_fn end_txn;
    create_fn create;
    send_fn send, get_data;
    query_fn query;
    next_fn next;
    get_fn get;
    handle_t h;
};

/* Only sets the flag, because little else is allowed in a handler; logging the signal and choosing
   the exit status are left to main. */
static void on_sigint(int sig)
{
    (void)sig;
    interrupted = 1;
}

/* Opens, appends and closes on each call, so a test that watches the file sees a line while this
   process still sleeps or works. A file that cannot be opened is passed over silently. */
static void record(const char *file, const char *text)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/%s", control, file);
    FILE *f = fopen(path, "a");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

/* A missing file and one that does not begin with a number both give the fallback. */
static int read_number(const char *name, int fallback)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/%s", control, name);
    FILE *f = fopen(path, "r");
    int n = fallback;
    if (f) {
        if (fscanf(f, "%d", &n) != 1)
            n = fallback;
        fclose(f);
    }
    return n;
}

/* BAR_BSALIB_PATH, DBSERVERNAME and SERVERNUM of the onconfig file. */
static int read_onconfig(void)
{
    const char *dir = getenv("INFORMIXDIR"), *onconfig = getenv("ONCONFIG");
    if (!dir || !onconfig) {
        fprintf(stderr, "onbar_d: INFORMIXDIR and ONCONFIG must be set\n");
        return -1;
    }
    snprintf(etc, sizeof etc, "%s/etc", dir);
    snprintf(control, sizeof control, "%s/onbar", dir);
    char path[8200], line[8192], key[256], value[4096];
    snprintf(path, sizeof path, "%s/%s", etc, onconfig);
    FILE *f = fopen(path, "r");
    if (!f) {
        perror(path);
        return -1;
    }
    /* Takes the first two words of a line, so a key without a value is skipped and a later line
       for the same key wins. The line "SERVERNUM 5" sets servernum to 5. The widths in the format
       leave room for the terminating NUL. */
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "%255s %4095s", key, value) == 2) {
            if (strcmp(key, "BAR_BSALIB_PATH") == 0)
                snprintf(library, sizeof library, "%s", value);
            else if (strcmp(key, "DBSERVERNAME") == 0)
                snprintf(server, sizeof server, "%.255s", value);
            else if (strcmp(key, "SERVERNUM") == 0)
                servernum = atoi(value);
        }
    fclose(f);
    /* All three keys are required; main turns the -1 into exit status 2. */
    return library[0] && server[0] && servernum >= 0 ? 0 : -1;
}

/* Sets *missing but never clears it, so bsa_open can look up the whole list and report each absent
   name before it gives up. */
static void *need(void *lib, const char *name, int *missing)
{
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "onbar_d: missing %s\n", name);
        *missing = 1;
    }
    return p;
}

static int bsa_open(struct bsa *b)
{
    /* Clearing first lets the callers run bsa_close even when the open failed early: the handle is
       then 0 and nothing is terminated. */
    memset(b, 0, sizeof *b);
    /* RTLD_NOW makes an unresolved function fail here and not in the middle of a transfer;
       RTLD_LOCAL keeps the library's symbols out of later lookups by other libraries. */
    b->lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!b->lib) {
        fprintf(stderr, "onbar_d: %s\n", dlerror());
        return -1;
    }
    int missing = 0;
    b->init = (init_fn)need(b->lib, "BSAInit", &missing);
    b->last_error = (last_error_fn)need(b->lib, "BSAGetLastError", &missing);
    b->begin = (handle_fn)need(b->lib, "BSABeginTxn", &missing);
    b->end_data = (handle_fn)need(b->lib, "BSAEndData", &missing);
    b->terminate = (handle_fn)need(b->lib, "BSATerminate", &missing);
    b->end_txn = (end_txn_fn)need(b->lib, "BSAEndTxn", &missing);
    b->create = (create_fn)need(b->lib, "BSACreateObject", &missing);
    b->send = (send_fn)need(b->lib, "BSASendData", &missing);
    b->get_data = (send_fn)need(b->lib, "BSAGetData", &missing);
    b->query = (query_fn)need(b->lib, "BSAQueryObject", &missing);
    b->next = (next_fn)need(b->lib, "BSAGetNextQueryObject", &missing);
    b->get = (get_fn)need(b->lib, "BSAGetObject", &missing);
    if (missing)
        return -1;
    char token[64] = "";
    struct owner owner;
    memset(&owner, 0, sizeof owner);
    snprintf(owner.bsa, sizeof owner.bsa, "INFORMIX");
    snprintf(owner.app, sizeof owner.app, "informix");
    int rc = b->init(&b->h, &token, &owner, environ);
    if (rc != 0) {
        fprintf(stderr, "onbar_d: BSAInit %d\n", rc);
        return -1;
    }
    return 0;
}

/* rc may also be this program's own -1, as after a read error. The message stays empty when the
   library writes none. */
static void bsa_error(struct bsa *b, const char *what, int rc)
{
    char message[2048] = "";
    uint32_t size = sizeof message;
    if (b->last_error)
        b->last_error(&size, message);
    fprintf(stderr, "onbar_d: %s failed %d: %s\n", what, rc, message);
}

/* Does nothing without a session, and clears the handle so that a second call does nothing either.
   The library stays loaded. */
static void bsa_close(struct bsa *b)
{
    if (b->h)
        b->terminate(b->h);
    b->h = 0;
}

/* Builds the descriptor for saving and restoring alike: restore_object copies owner and name out
   of it, so a query asks for the same names that a save stored. Changing a name here hides objects
   saved earlier. */
static void describe(struct full_descriptor *d, const char *path, int log)
{
    memset(d, 0, sizeof *d);
    d->version = 1;
    snprintf(d->owner.bsa, sizeof d->owner.bsa, "INFORMIX");
    snprintf(d->owner.app, sizeof d->owner.app, "informix");
    snprintf(d->name.space, sizeof d->name.space, "/%s", server);
    snprintf(d->name.path, sizeof d->name.path, "%s", path);
    snprintf(d->resource_type, sizeof d->resource_type, "%s", log ? "L" : "");
    d->copy_type = 3;
    d->object_type = 4;
    d->object_status = 2;
}

/* One object from file; its size in *bytes. 0 on success. */
static int save_object(struct bsa *b, const char *file, const char *path, int log,
                       unsigned long long *bytes)
{
    /* Opened before the transaction begins, so an unreadable file leaves no transaction to end. */
    FILE *f = fopen(file, "rb");
    if (!f) {
        perror(file);
        return -1;
    }
    struct full_descriptor d;
    describe(&d, path, log);
    static char buffer[BLOCK];
    /* rc keeps the first failure, and the later steps run only while it is 0. */
    int rc = b->begin(b->h);
    if (rc == 0)
        rc = b->create(b->h, &d, NULL);
    size_t n;
    *bytes = 0;
    /* A file of 70000 bytes goes out as blocks of 32768, 32768 and 4464. An empty file sends no
       block and still becomes an object. */
    while (rc == 0 && (n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        struct data_block block = {(uint16_t)n, (uint16_t)n, buffer};
        rc = b->send(b->h, &block);
        *bytes += n;
    }
    /* fread returns 0 at the end and on an error alike; without this check a partly read file
       would be committed. */
    if (rc == 0 && ferror(f))
        rc = -1;
    fclose(f);
    if (rc == 0)
        rc = b->end_data(b->h);
    /* The transaction ends with 1 to keep the object and with 2 after a failure. The result of the
       second form is dropped so that rc still names the original error. */
    if (rc == 0)
        rc = b->end_txn(b->h, 1);
    else
        b->end_txn(b->h, 2);
    if (rc != 0)
        bsa_error(b, path, rc);
    return rc;
}

/* Byte order of the names. For logs this is oldest first only if the names sort by age: log10
   comes before log9, while log09 comes before log10. */
static int by_name(const struct dirent **a, const struct dirent **b)
{
    return strcmp((*a)->d_name, (*b)->d_name);
}

/* When just one of the two is rootdbs, rb - ra decides: for a = rootdbs it is 0 - 1 = -1, which
   puts a first. So datadbs, rootdbs, zdbs are saved as rootdbs, datadbs, zdbs. */
static int root_first(const struct dirent **a, const struct dirent **b)
{
    int ra = strcmp((*a)->d_name, "rootdbs") == 0, rb = strcmp((*b)->d_name, "rootdbs") == 0;
    return ra != rb ? rb - ra : strcmp((*a)->d_name, (*b)->d_name);
}

/* Leaves out "." and ".." along with hidden files. */
static int visible(const struct dirent *e)
{
    return e->d_name[0] != '.';
}

/* An empty list selects every dbspace. A listed name without a file is not reported. */
static int wanted(const char *name, char **only, int nonly)
{
    if (nonly == 0)
        return 1;
    for (int i = 0; i < nonly; ++i)
        if (strcmp(only[i], name) == 0)
            return 1;
    return 0;
}

/* Saves the dbspaces (log 0) or the logs (log 1), adding each to ixbar. */
static int save_all(int log, int level, char **only, int nonly)
{
    char dir[4200], ixbar[4400], oncfg[4400];
    snprintf(dir, sizeof dir, "%s/%s", control, log ? "logs" : "dbspaces");
    snprintf(ixbar, sizeof ixbar, "%s/ixbar.%d", etc, servernum);
    snprintf(oncfg, sizeof oncfg, "%s/oncfg_%s.%d", etc, server, servernum);
    struct dirent **names = NULL;
    int count = scandir(dir, &names, visible, log ? by_name : root_first);
    if (count < 0) {
        perror(dir);
        return 1;
    }
    struct bsa b;
    int rc = bsa_open(&b) == 0 ? 0 : 1;
    FILE *boot = rc == 0 ? fopen(ixbar, "a") : NULL;
    /* A dbspace save starts this file afresh and a log save adds to it, while ixbar above grows
       with either. */
    FILE *cfg = rc == 0 ? fopen(oncfg, log ? "a" : "w") : NULL;
    if (rc == 0 && (!boot || !cfg))
        rc = 1;
    /* The loop runs to the end even after a failure or SIGINT, since it also frees the names; only
       the saving is skipped. */
    for (int i = 0; i < count; ++i) {
        const char *name = names[i]->d_name;
        if (rc == 0 && !interrupted && wanted(name, only, nonly)) {
            char file[8400], path[2048];
            snprintf(file, sizeof file, "%s/%s", dir, name);
            if (log)
                snprintf(path, sizeof path, "/%s/%s", server, name);
            else
                snprintf(path, sizeof path, "/%s/%s/%d", server, name, level);
            unsigned long long bytes = 0;
            if (save_object(&b, file, path, log, &bytes) != 0)
                rc = 1;
            else {
                /* Written only after save_object has committed, so a failed object gets no line.
                   restore_all scans these six fields in this order, for example "srv R rootdbs 0
                   /srv/rootdbs/0 70000". */
                fprintf(boot, "%s %s %s %d %s %llu\n", server, log ? "L" : "R", name, level, path,
                        bytes);
                fprintf(cfg, "%s %s %d\n", log ? "LOG" : "DBSPACE", name, level);
            }
        }
        free(names[i]);
    }
    free(names);
    if (boot)
        fclose(boot);
    if (cfg)
        fclose(cfg);
    bsa_close(&b);
    /* An interrupt gives 1 even if the objects saved before it went well. */
    return interrupted ? 1 : rc;
}

/* The newest object at path into file (a temporary beside it renamed into
 * place); it must hold exactly size bytes. */
static int restore_object(struct bsa *b, const char *path, int log, const char *file,
                          unsigned long long size)
{
    struct query_descriptor q;
    struct full_descriptor want, each, found;
    describe(&want, path, log);
    memset(&q, 0, sizeof q);
    q.owner = want.owner;
    q.name = want.name;
    q.copy_type = 3;
    q.object_type = 1;
    q.object_status = 1;
    int have = 0;
    int rc = b->query(b->h, &q, &each);
    /* After 14 the loop takes the descriptor and asks for another, after 18 it takes the
       descriptor and stops, and any other code ends it without taking one. */
    while (rc == 14 || rc == 18) {
        /* The greater copy id is the newer one, left half first: (1, 0) beats (0, 7), which beats
           (0, 5). */
        if (!have || each.copy_id.left > found.copy_id.left ||
            (each.copy_id.left == found.copy_id.left && each.copy_id.right > found.copy_id.right)) {
            found = each;
            have = 1;
        }
        if (rc == 18)
            break;
        rc = b->next(b->h, &each);
    }
    if (!have) {
        bsa_error(b, path, rc);
        return -1;
    }
    char tmp[8500];
    /* The temporary lies in the target's directory, so the rename stays within one file system and
       replaces the target in one step. Until then the old file is untouched. */
    snprintf(tmp, sizeof tmp, "%s.restoring", file);
    FILE *f = fopen(tmp, "wb");
    if (!f) {
        perror(tmp);
        return -1;
    }
    static char buffer[BLOCK];
    struct data_block first = {0, 0, NULL};
    unsigned long long bytes = 0;
    /* Each step stores its result in rc before it is tested, so bsa_error reports the code of the
       step that failed. Only 14 from get leads into the data loop. */
    int bad = (rc = b->begin(b->h)) != 0 || (rc = b->get(b->h, &found, &first)) != 14;
    while (!bad) {
        struct data_block block = {(uint16_t)sizeof buffer, 0, buffer};
        rc = b->get_data(b->h, &block);
        if (rc != 14 && rc != 18) {
            bad = 1;
            break;
        }
        /* The block that comes with 18 can still carry data, so it is written before the test that
           ends the loop. */
        if (block.num_bytes && fwrite(buffer, 1, block.num_bytes, f) != block.num_bytes)
            bad = 1;
        bytes += block.num_bytes;
        if (rc == 18)
            break;
    }
    if (!bad)
        bad = (rc = b->end_data(b->h)) != 0 || (rc = b->end_txn(b->h, 1)) != 0;
    /* Buffered bytes may reach the disk only here, so a full disk can show up as a failing fclose. */
    if (fclose(f) != 0)
        bad = 1;
    if (!bad && bytes != size) {
        fprintf(stderr, "onbar_d: %s gave %llu bytes, the boot file says %llu\n", path, bytes, size);
        bad = 1;
    }
    if (bad) {
        bsa_error(b, path, rc);
        unlink(tmp);
        return -1;
    }
    return rename(tmp, file) == 0 ? 0 : -1;
}

/* A plain file name: never a path out of the stand-in's directories. */
static int plain(const char *name)
{
    return name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

static int restore_all(void)
{
    char ixbar[4400], line[4096];
    snprintf(ixbar, sizeof ixbar, "%s/ixbar.%d", etc, servernum);
    FILE *boot = fopen(ixbar, "r");
    if (!boot) {
        perror(ixbar);
        return 1;
    }
    struct bsa b;
    int rc = bsa_open(&b) == 0 ? 0 : 1;
    while (rc == 0 && fgets(line, sizeof line, boot)) {
        char who[256], kind[8], name[1024], path[2048];
        int level = 0;
        unsigned long long size = 0;
        /* A line with fewer than six fields, or one of another server, is skipped without an
           error. */
        if (sscanf(line, "%255s %7s %1023s %d %2047s %llu", who, kind, name, &level, path,
                   &size) != 6 ||
            strcmp(who, server) != 0)
            continue;
        /* The name comes from a file and becomes part of the path written to, so a bad one stops
           the whole restore. */
        if (!plain(name)) {
            fprintf(stderr, "onbar_d: refused %s\n", name);
            rc = 1;
            break;
        }
        int log = strcmp(kind, "L") == 0;
        char file[8400];
        snprintf(file, sizeof file, "%s/%s/%s", control, log ? "logs" : "dbspaces", name);
        if (restore_object(&b, path, log, file, size) != 0)
            rc = 1;
    }
    fclose(boot);
    bsa_close(&b);
    return rc;
}

static void record_call(int argc, char **argv)
{
    char text[8192];
    size_t n = (size_t)snprintf(text, sizeof text, "onbar_d");
    /* snprintf returns the length it wanted, so n can pass the end of text; the loop and the
       newline below both test for that. The brackets keep empty arguments and those with blanks
       apart: "onbar_d <-b> <-L> <0>". */
    for (int i = 1; i < argc && n < sizeof text; ++i)
        n += (size_t)snprintf(text + n, sizeof text - n, " <%s>", argv[i]);
    if (n < sizeof text - 1)
        strcat(text, "\n");
    record("calls.log", text);
    record("environ.log", "--- ");
    record("environ.log", text);
    for (char **e = environ; *e; ++e) {
        record("environ.log", *e);
        record("environ.log", "\n");
    }
}

/* A reader waiting on the FIFO "ready" hears that the work is about to start. */
static void tell_ready(void)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/ready", control);
    /* O_NONBLOCK makes the open fail at once when no reader holds the FIFO, where a plain open
       would wait for one. Without O_CREAT a missing FIFO is not created either. */
    int fd = open(path, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        ssize_t n = write(fd, "started\n", 8);
        (void)n;
        close(fd);
    }
}

int main(int argc, char **argv)
{
    if (read_onconfig() != 0)
        return 2;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    /* Installed before "started" is logged, so a test that sends SIGINT on seeing that line meets
       the handler and not the default action. */
    sigaction(SIGINT, &sa, NULL);
    record_call(argc, argv);
    record("calls.log", "started\n");
    tell_ready();
    int pause_for = read_number("sleep", 0);
    /* Waits in steps of a tenth of a second, 20 steps for "sleep" 2, so the flag is looked at
       often. */
    for (int i = 0; i < pause_for * 10 && !interrupted; ++i)
        usleep(100000);
    int rc = 0;
    int backup = 0, logs = 0, restore = 0, level = 0, first_space = argc;
    /* The dbspaces begin after the value of -L: for "onbar_d -b -L 0 rootdbs" first_space is 4 and
       one name is passed on. Without -L it stays at argc, so the list is empty and all dbspaces
       are saved. Other options are passed over. */
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-b") == 0)
            backup = 1;
        else if (strcmp(argv[i], "-l") == 0)
            logs = 1;
        else if (strcmp(argv[i], "-r") == 0)
            restore = 1;
        else if (strcmp(argv[i], "-L") == 0 && i + 1 < argc) {
            level = atoi(argv[++i]);
            first_space = i + 1;
        }
    }
    if (!interrupted) {
        if (backup && logs)
            rc = save_all(1, 0, NULL, 0);
        else if (backup)
            rc = save_all(0, level, argv + first_space, argc - first_space);
        else if (restore)
            rc = restore_all();
        else
            rc = 2;
    }
    if (interrupted) {
        record("calls.log", "signal INT\n");
        rc = 1;
    } else if (rc == 0) {
        /* The "exit" file counts only after work that succeeded; a real failure keeps its own
           code. */
        rc = read_number("exit", 0);
    }
    char end[64];
    snprintf(end, sizeof end, "end %d\n", rc);
    record("calls.log", end);
    return rc;
}

/* The stand-in for Oracle's rman program, as krixsave runs it from an Oracle
 * home's bin directory: [args] [send '<text>'] cmdfile '<file>'. It records
 * what it was given in rman.record one directory above its own (argv,
 * environment, ids, the command file's mode and owner and text), echoes the
 * command file's lines with CONNECT lines as written (RMAN's own echo), then
 * runs the file's commands the way RMAN drives a media-management library:
 *   connect target|catalog ...   "connected to ..." lines
 *   allocate channel C [device] type sbt_tape|disk [parms '...']
 *       for SBT: dlopen SBT_LIBRARY of the parms (else $ORACLE_HOME/lib/
 *       libobk.so) with the parms' ENV=(...) set first, sbtinit, sbtinit2
 *       with the parms' SBT_PARMS=(...), and sbtcommand with the command
 *       line's send text; BLKSIZE=n sets the block size (262144)
 *   send [channel C] '<text>'    sbtcommand on the channels
 *   backup ... database ...      every regular file of home/oradata as one
 *       piece: sbtbackup, a header block (RMAN's own: file name and size),
 *       the file's blocks by sbtwrite2, sbtclose2, sbtinfo2 of the piece
 *       (its answer is not judged: the stand-in server keeps no volumes);
 *       each piece goes into home/rman.catalog (RMAN's record); without an
 *       SBT channel, RMAN's automatic disk channel ORA_DISK_1 "backs up"
 *       to disk (lines only)
 *   restore ... preview          RMAN's list of the backup sets a restore
 *       reads, a "Handle:" line per piece (see restore_preview)
 *   restore database             the last piece of every file in the
 *       catalogue: sbtrestore, sbtread2 until SBT error 7504, the header
 *       checked against the catalogue, the file rewritten in home/oradata
 *   show retention policy        "CONFIGURE RETENTION POLICY TO <rule>;"
 *   release channel [C]          sbtend; every channel left is released at
 *                                the end
 *   allocate channel for delete type 'sbt_tape'   the maintenance channel
 *       ORA_MAINT_SBT_TAPE_1, set up as above
 *   change proxy 'NAME' delete   sbtremove2 of NAME on the SBT channel;
 *       "deleted proxy copy" and the name, each name into home/rman.removed
 *   @FILE                        FILE's lines run in place (a connect file);
 *       an unreadable FILE is RMAN-06099 and ends the run
 * A failed call prints RMAN's error stack (RMAN-00569, ORA-19511 with the
 * library's sbterror text, ORA-27211 when the library does not load) and
 * ends the run with exit code 1. It ends as rman.rules there says: "exit N",
 * "signal N", "silent", "line TEXT", "close" (standard output closed before
 * the end), "log TEXT" (a line for the file of a "msglog '<file>'"
 * argument), "retention TEXT", "noload" (the SBT library does not load),
 * "vendor TEXT" (after the commands, a media-management failure with that
 * text under ORA-19511), "removefail K" (every change after the first K
 * fails: RMAN-03009 and the run ends), "hold" (before any output: writes its pid
 * into the FIFO home/rman.hold, then waits for the writer of the FIFO
 * home/rman.release to close it, 600 s at most). Plain C; nothing of ours
 * but the SBT calls a database makes. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "testbed/sbtcaller/sbtcalls.h"

extern char **environ;

#define MAX_CHANNELS 8
#define MAX_FILES 64
#define HEADER_MAGIC "RMAN backup piece\n"

struct channel {
    char name[64];
    int sbt;
    uint64_t block_size;
    struct sbt_channel ch;
};

static char home[4096];
static struct channel channels[MAX_CHANNELS];
static int nchannels;
static const char *send_text;
static int silent;
static FILE *out;
static unsigned piece_seq;
static unsigned removed_count;
static const char *rules_text;

static int has_rule(const char *prefix);
static void rule_lines(const char *prefix, const char *indent, FILE *to);

static void home_path(const char *name, char *buf, size_t size)
{
    snprintf(buf, size, "%s/%s", home, name);
}

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
    if (silent)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    fflush(out);
}

static void error_stack(void)
{
    say("RMAN-00571: ===========================================================\n"
        "RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============\n"
        "RMAN-00571: ===========================================================\n");
}

/* ORA-19511 with the library's own words for its last failure. */
static void vendor_error(struct channel *c)
{
    uint64_t code = 0;
    char *native = NULL, *utf8 = NULL;
    if (sbt_error(&c->ch, &code, &native, &utf8) != 0)
        native = NULL;
    say("ORA-19511: non RMAN, but media manager or vendor specific failure, error text:\n"
        "   %s (SBT error %llu)\n",
        native ? native : "", (unsigned long long)code);
}

static uint64_t last_code(struct channel *c)
{
    uint64_t code = 0;
    char *native = NULL, *utf8 = NULL;
    if (sbt_error(&c->ch, &code, &native, &utf8) != 0)
        return 0;
    return code;
}

/* ---- the command line ------------------------------------------------- */

/* The quoted or bare word after a keyword in the joined arguments. */
static char *word_after(const char *line, const char *keyword)
{
    size_t n = strlen(keyword);
    for (const char *p = line; (p = strcasestr(p, keyword)); p += n) {
        if (p != line && !isspace((unsigned char)p[-1]))
            continue;
        const char *v = p + n;
        if (!isspace((unsigned char)*v))
            continue;
        while (isspace((unsigned char)*v))
            ++v;
        const char *end;
        if (*v == '\'' || *v == '"') {
            char q = *v++;
            end = strchr(v, q);
            if (!end)
                return NULL;
        } else {
            end = v;
            while (*end && !isspace((unsigned char)*end))
                ++end;
        }
        return strndup(v, (size_t)(end - v));
    }
    return NULL;
}

/* ---- recording -------------------------------------------------------- */

static void record(FILE *rec, int argc, char **argv, const char *file)
{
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
    fflush(rec);
}

/* Writes the pid into home/rman.hold, then waits until home/rman.release's
 * writer closes it; both FIFOs are the test's. */
static void hold(void)
{
    char path[4200];
    home_path("rman.hold", path, sizeof path);
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return;
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (write(fd, pid, (size_t)n) != n)
        fprintf(stderr, "rman: hold: %s\n", strerror(errno));
    close(fd);
    home_path("rman.release", path, sizeof path);
    fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return;
    char buf[64];
    struct pollfd p = {fd, POLLIN, 0};
    /* The release comes at once in a test; 600 s only guards a hang. */
    for (int waited = 0; waited < 600; ++waited) {
        if (poll(&p, 1, 1000) == 1) {
            ssize_t got = read(fd, buf, sizeof buf);
            if (got == 0 && (p.revents & POLLHUP))
                break;
        }
    }
    close(fd);
}

/* ---- channels --------------------------------------------------------- */

/* The value of KEY= in a parms text: a bracketed value without its
 * brackets, else up to the next comma. */
static char *parm_value(const char *parms, const char *key)
{
    size_t n = strlen(key);
    for (const char *p = parms; (p = strcasestr(p, key)); p += n) {
        if (p != parms && (isalnum((unsigned char)p[-1]) || p[-1] == '_'))
            continue;
        const char *v = p + n;
        while (isspace((unsigned char)*v))
            ++v;
        if (*v != '=')
            continue;
        ++v;
        while (isspace((unsigned char)*v))
            ++v;
        const char *end;
        if (*v == '(') {
            int depth = 1;
            for (end = ++v; *end && (depth -= (*end == ')') - (*end == '(')) > 0;)
                ++end;
            if (!*end)
                return NULL;
        } else {
            end = v + strcspn(v, ",");
            while (end > v && isspace((unsigned char)end[-1]))
                --end;
        }
        return strndup(v, (size_t)(end - v));
    }
    return NULL;
}

/* ENV=(A=1,B=2) into the channel process's environment. */
static void set_channel_env(const char *env)
{
    char *copy = strdup(env), *save = NULL;
    for (char *tok = strtok_r(copy, ",", &save); tok; tok = strtok_r(NULL, ",", &save)) {
        while (isspace((unsigned char)*tok))
            ++tok;
        char *eq = strchr(tok, '=');
        if (!eq)
            continue;
        *eq = '\0';
        setenv(tok, eq + 1, 1);
    }
    free(copy);
}

static int allocate(const char *name, const char *type, const char *parms)
{
    if (nchannels == MAX_CHANNELS)
        return -1;
    struct channel *c = &channels[nchannels];
    memset(c, 0, sizeof *c);
    snprintf(c->name, sizeof c->name, "%s", name);
    c->block_size = 262144;
    say("allocated channel: %s\n", name);
    if (strcasestr(type, "disk")) {
        ++nchannels;
        say("channel %s: SID=%d device type=DISK\n", name, (int)getpid());
        return 0;
    }
    c->sbt = 1;
    char *env = parms ? parm_value(parms, "ENV") : NULL;
    if (env)
        set_channel_env(env);
    free(env);
    char *lib = parms ? parm_value(parms, "SBT_LIBRARY") : NULL;
    char fallback[4200];
    home_path("lib/libobk.so", fallback, sizeof fallback);
    char *blk = parms ? parm_value(parms, "BLKSIZE") : NULL;
    if (blk && atoll(blk) > 0)
        c->block_size = (uint64_t)atoll(blk);
    free(blk);
    char why[4096] = "rman.rules: noload";
    int rc = has_rule("noload") ? -1 : sbt_load(&c->ch, lib ? lib : fallback, why, sizeof why);
    free(lib);
    if (rc != 0) {
        error_stack();
        say("RMAN-03009: failure of allocate command on %s channel\n"
            "ORA-19554: error allocating device, device type: SBT_TAPE, device name:\n"
            "ORA-27211: Failed to load Media Management Library\n"
            "Additional information: %s\n",
            name, why);
        return -1;
    }
    ++nchannels;
    struct sbt_init_error err = {-1, -1};
    struct sbt_item *items = NULL;
    sbt_init(&c->ch, NULL, &err, &items);
    const char *description = "";
    for (struct sbt_item *it = items; it && it->type != 1; ++it)
        if (it->type == 5 && it->value)
            description = it->value;
    char *sbt_parms = parms ? parm_value(parms, "SBT_PARMS") : NULL;
    rc = sbt_init2(&c->ch, 0, 0x200, sbt_parms);
    free(sbt_parms);
    if (rc != 0) {
        error_stack();
        say("RMAN-03009: failure of allocate command on %s channel\n"
            "ORA-19554: error allocating device, device type: SBT_TAPE, device name:\n"
            "ORA-27000: skgfqsbi: failed to initialize storage subsystem (SBT) layer\n",
            name);
        vendor_error(c);
        return -1;
    }
    say("channel %s: SID=%d device type=SBT_TAPE\nchannel %s: %s\n", name, (int)getpid(), name,
        description);
    if (send_text) {
        char *text = strdup(send_text);
        rc = sbt_command(&c->ch, text);
        free(text);
        if (rc != 0) {
            error_stack();
            say("RMAN-03009: failure of send command on %s channel\n"
                "ORA-19559: error sending device command: %s\n",
                name, "send");
            vendor_error(c);
            return -1;
        }
        say("sent command to channel: %s\n", name);
    }
    return 0;
}

static void release(struct channel *c)
{
    if (c->sbt && c->ch.lib) {
        sbt_end(&c->ch);
        sbt_unload(&c->ch);
    }
    say("released channel: %s\n", c->name);
    c->sbt = 0;
    c->name[0] = '\0';
}

static struct channel *sbt_channel(void)
{
    for (int i = 0; i < nchannels; ++i)
        if (channels[i].sbt && channels[i].ch.lib)
            return &channels[i];
    return NULL;
}

/* ---- the datafiles and RMAN's record of its pieces --------------------- */

static int by_name(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* The regular files of home/oradata, sorted; their count. */
static int datafiles(char **names)
{
    char dir[4200];
    home_path("oradata", dir, sizeof dir);
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int n = 0;
    for (struct dirent *e; n < MAX_FILES && (e = readdir(d));) {
        char path[8400];
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        struct stat st;
        if (e->d_name[0] != '.' && lstat(path, &st) == 0 && S_ISREG(st.st_mode))
            names[n++] = strdup(e->d_name);
    }
    closedir(d);
    qsort(names, (size_t)n, sizeof *names, by_name);
    return n;
}

static int write_piece(struct channel *c, char *piece, const char *file)
{
    char path[8400];
    snprintf(path, sizeof path, "%s/oradata/%s", home, file);
    FILE *in = fopen(path, "rb");
    if (!in)
        return -1;
    fseek(in, 0, SEEK_END);
    long long size = ftell(in);
    rewind(in);
    unsigned char *block = calloc(1, c->block_size);
    snprintf((char *)block, c->block_size, HEADER_MAGIC "file %s\nsize %lld\n", file, size);
    int rc = sbt_write(&c->ch, block);
    size_t got;
    while (rc == 0 && (got = fread(block, 1, c->block_size, in)) > 0) {
        memset(block + got, 0, c->block_size - got);
        rc = sbt_write(&c->ch, block);
    }
    fclose(in);
    free(block);
    if (rc != 0) {
        error_stack();
        say("RMAN-03009: failure of backup command on %s channel\n"
            "ORA-19502: write error on file \"%s\", block number 1 (block size=%llu)\n"
            "ORA-27030: skgfwrt: sbtwrite2 returned error\n",
            c->name, piece, (unsigned long long)c->block_size);
        vendor_error(c);
    }
    return rc;
}

static int backup_database(void)
{
    struct channel *c = sbt_channel();
    if (!c) {
        /* No SBT channel: RMAN's automatic disk channel, to disk. */
        if (nchannels == 0 && allocate("ORA_DISK_1", "disk", NULL) != 0)
            return -1;
        say("Starting backup\nchannel %s: starting full datafile backup set\n"
            "channel %s: finished piece 1 at handle=%s/dbs/backup_1_1\nFinished backup\n",
            channels[0].name, channels[0].name, home);
        return 0;
    }
    char *files[MAX_FILES];
    int n = datafiles(files), rc = 0;
    char catalog[4200];
    home_path("rman.catalog", catalog, sizeof catalog);
    say("Starting backup\nchannel %s: starting full datafile backup set\n", c->name);
    for (int i = 0; i < n && rc == 0; ++i) {
        char piece[128];
        snprintf(piece, sizeof piece, "%08lx%04x_%u_1", (unsigned long)time(NULL),
                 (unsigned)getpid() & 0xffff, ++piece_seq);
        say("channel %s: specifying datafile(s) in backup set\ninput datafile file "
            "number=%05d name=%s/oradata/%s\n",
            c->name, i + 1, home, files[i]);
        if (sbt_backup(&c->ch, piece, 1, c->block_size, 1, 0) != 0) {
            error_stack();
            say("RMAN-03009: failure of backup command on %s channel\n"
                "ORA-19506: failed to create sequential file, name=\"%s\", parms=\"\"\n"
                "ORA-27028: skgfqcre: sbtbackup returned error\n",
                c->name, piece);
            vendor_error(c);
            rc = -1;
            break;
        }
        rc = write_piece(c, piece, files[i]);
        if (sbt_close(&c->ch, rc == 0 ? 0 : 1) != 0 && rc == 0) {
            error_stack();
            say("RMAN-03009: failure of backup command on %s channel\n"
                "ORA-19513: failed to identify sequential file\n"
                "ORA-27031: skgfcls: sbtclose2 returned error\n",
                c->name);
            vendor_error(c);
            rc = -1;
        }
        if (rc != 0)
            break;
        /* The piece's catalogue entry as the library answers it; a piece
         * it does not (yet) know on a volume is no failure of the backup. */
        char *names[2] = {piece, NULL};
        struct sbt_item *answer = NULL;
        if (sbt_info(&c->ch, 0, names, &answer) != 0) {
            error_stack();
            say("RMAN-03009: failure of backup command on %s channel\n"
                "ORA-27027: sbtinfo2 returned error\n",
                c->name);
            vendor_error(c);
            rc = -1;
            break;
        }
        FILE *cat = fopen(catalog, "a");
        if (cat) {
            fprintf(cat, "piece %s file %s\n", piece, files[i]);
            fclose(cat);
        }
        say("channel %s: finished piece 1 at handle=%s tag=TAG comment=API Version 2.0,MMS "
            "Version\n",
            c->name, piece);
    }
    for (int i = 0; i < n; ++i)
        free(files[i]);
    if (rc == 0)
        say("Finished backup\n");
    return rc;
}

/* The header block of a piece: "file NAME" and "size N" after the magic. */
static int read_header(const unsigned char *block, size_t size, char *file, size_t file_size,
                       long long *bytes)
{
    if (memcmp(block, HEADER_MAGIC, strlen(HEADER_MAGIC)) != 0 || !memchr(block, '\0', size))
        return -1;
    const char *f = strstr((const char *)block, "\nfile ");
    const char *s = strstr((const char *)block, "\nsize ");
    if (!f || !s)
        return -1;
    f += 6;
    size_t n = strcspn(f, "\n");
    if (n == 0 || n >= file_size)
        return -1;
    memcpy(file, f, n);
    file[n] = '\0';
    *bytes = atoll(s + 6);
    return *bytes >= 0 ? 0 : -1;
}

static int restore_piece(struct channel *c, char *piece, const char *file)
{
    say("channel %s: restoring datafile %s\nchannel %s: reading from backup piece %s\n", c->name,
        file, c->name, piece);
    if (sbt_restore(&c->ch, piece, c->block_size) != 0) {
        error_stack();
        say("RMAN-03002: failure of restore command\n"
            "ORA-19507: failed to retrieve sequential file, handle=\"%s\", parms=\"\"\n"
            "ORA-27029: skgfrtrv: sbtrestore returned error\n",
            piece);
        vendor_error(c);
        return -1;
    }
    unsigned char *block = calloc(1, c->block_size);
    char named[256], tmp[8400], path[8400];
    long long size = -1, written = 0;
    int rc = sbt_read(&c->ch, block);
    if (rc != 0 || read_header(block, c->block_size, named, sizeof named, &size) != 0 ||
        strcmp(named, file) != 0 || strchr(named, '/')) {
        error_stack();
        say("RMAN-03002: failure of restore command\n"
            "ORA-19870: error while restoring backup piece %s\n"
            "ORA-19615: some files not found in backup set\n",
            piece);
        sbt_close(&c->ch, 0);
        free(block);
        return -1;
    }
    int fits = snprintf(path, sizeof path, "%s/oradata/%s", home, file) < (int)sizeof path &&
               snprintf(tmp, sizeof tmp, "%s/oradata/.%s.restore", home, file) < (int)sizeof tmp;
    FILE *dst = fits ? fopen(tmp, "wb") : NULL;
    while (dst && (rc = sbt_read(&c->ch, block)) == 0 && written < size) {
        long long take = size - written;
        if (take > (long long)c->block_size)
            take = (long long)c->block_size;
        if (fwrite(block, 1, (size_t)take, dst) != (size_t)take)
            break;
        written += take;
    }
    /* The piece ends with SBT error 7504; anything else is a failed read. */
    if (rc == 0 && written == size)
        rc = sbt_read(&c->ch, block) == 0 ? 0 : -1;
    int ended = rc != 0 && last_code(c) == 7504;
    int ok = dst && fclose(dst) == 0 && written == size && ended;
    if (!dst)
        ok = 0;
    if (!ok) {
        error_stack();
        say("RMAN-03002: failure of restore command\n"
            "ORA-19870: error while restoring backup piece %s\n"
            "ORA-19501: read error on file \"%s\", block number %lld (block size=%llu)\n"
            "ORA-27029: skgfrtrv: sbtread2 returned error\n",
            piece, piece, written / (long long)c->block_size + 2,
            (unsigned long long)c->block_size);
        vendor_error(c);
        unlink(tmp);
    } else if (rename(tmp, path) != 0) {
        ok = 0;
        unlink(tmp);
    }
    free(block);
    if (sbt_close(&c->ch, 0) != 0)
        ok = 0;
    if (ok)
        say("channel %s: restored backup piece 1\npiece handle=%s tag=TAG\n", c->name, piece);
    return ok ? 0 : -1;
}

static int restore_database(void)
{
    struct channel *c = sbt_channel();
    if (!c) {
        error_stack();
        say("RMAN-03002: failure of restore command\nRMAN-06034: at least 1 channel must be "
            "allocated to execute this command\n");
        return -1;
    }
    char catalog[4200];
    home_path("rman.catalog", catalog, sizeof catalog);
    FILE *cat = fopen(catalog, "r");
    char pieces[MAX_FILES][128], files[MAX_FILES][256];
    int n = 0;
    char line[512];
    while (cat && fgets(line, sizeof line, cat)) {
        char piece[128], file[256];
        if (sscanf(line, "piece %127s file %255s", piece, file) != 2)
            continue;
        int i = 0;
        while (i < n && strcmp(files[i], file) != 0)
            ++i;
        if (i == n) {
            if (n == MAX_FILES)
                continue;
            ++n;
        }
        snprintf(pieces[i], sizeof pieces[i], "%s", piece);
        snprintf(files[i], sizeof files[i], "%s", file);
    }
    if (cat)
        fclose(cat);
    if (n == 0) {
        error_stack();
        say("RMAN-03002: failure of restore command\n"
            "RMAN-06026: some targets not found - aborting restore\n");
        return -1;
    }
    say("Starting restore\n");
    for (int i = 0; i < n; ++i)
        if (restore_piece(c, pieces[i], files[i]) != 0)
            return -1;
    say("Finished restore\n");
    return 0;
}

/* restore ... preview: the backup sets a restore would read, as RMAN lists
 * them, one "Handle:" line per piece: the rules' "preview NAME" lines in
 * order, else the pieces of home/rman.catalog. With the rule "previewtail"
 * the output ends right after the last piece's name. */
static int restore_preview(void)
{
    char names[MAX_FILES][512];
    int n = 0;
    for (const char *p = rules_text; p && *p && n < MAX_FILES;) {
        const char *end = strchr(p, '\n');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > 8 && !strncmp(p, "preview ", 8))
            snprintf(names[n++], sizeof names[0], "%.*s", (int)(len - 8), p + 8);
        p += len + (end ? 1 : 0);
    }
    if (n == 0) {
        char catalog[4200], line[512];
        home_path("rman.catalog", catalog, sizeof catalog);
        FILE *cat = fopen(catalog, "r");
        while (cat && n < MAX_FILES && fgets(line, sizeof line, cat)) {
            char piece[128];
            if (sscanf(line, "piece %127s", piece) == 1)
                snprintf(names[n++], sizeof names[0], "%s", piece);
        }
        if (cat)
            fclose(cat);
    }
    if (n == 0) {
        error_stack();
        say("RMAN-03002: failure of restore command\n"
            "RMAN-06026: some targets not found - aborting restore\n");
        return -1;
    }
    say("Starting restore\n\nList of Backup Sets\n===================\n\n"
        "BS Key  Type LV Size       Device Type Elapsed Time Completion Time\n"
        "------- ---- -- ---------- ----------- ------------ ---------------\n");
    const int tail = has_rule("previewtail");
    for (int i = 0; i < n; ++i) {
        say("%-7d Full    1.00M      SBT_TAPE    00:00:01     30-DEC-26\n"
            "        BP Key: %d   Status: AVAILABLE  Compressed: NO  Tag: TAG20261230\n",
            i + 1, i + 1);
        if (tail && i == n - 1) {
            say("        Handle: %s", names[i]);
            fflush(stdout);
            return 0;
        }
        say("        Handle: %s   Media: \n  List of Datafiles in backup set %d\n", names[i], i + 1);
    }
    say("Media recovery start SCN is 1000\nFinished restore\n");
    return 0;
}

/* ---- the command file ------------------------------------------------- */

static void rule_lines(const char *prefix, const char *indent, FILE *to)
{
    size_t n = strlen(prefix);
    for (const char *p = rules_text; p && *p;) {
        const char *end = strchr(p, '\n');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len >= n && !strncmp(p, prefix, n))
            fprintf(to, "%s%.*s\n", indent, (int)(len - n), p + n);
        p += len + (end ? 1 : 0);
    }
}

static int has_rule(const char *prefix)
{
    size_t n = strlen(prefix);
    for (const char *p = rules_text; p && *p;) {
        if (!strncmp(p, prefix, n))
            return 1;
        const char *end = strchr(p, '\n');
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

/* One removal on the SBT channel, as RMAN's change ... delete does it. */
static int change_proxy_delete(const char *name)
{
    struct channel *c = sbt_channel();
    if (!c) {
        error_stack();
        say("RMAN-06091: no channel allocated for maintenance (of an appropriate type)\n");
        return -1;
    }
    const char *limit = NULL;
    for (const char *p = rules_text; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL)
        if (!strncmp(p, "removefail ", 11))
            limit = p + 11;
    if (limit && removed_count >= (unsigned)atoi(limit)) {
        error_stack();
        say("RMAN-03009: failure of delete command on %s channel\n"
            "ORA-27027: sbtremove2 returned error\n",
            c->name);
        return -1;
    }
    char *copy = strdup(name);
    char *names[] = {copy, NULL};
    int rc = sbt_remove(&c->ch, names);
    free(copy);
    if (rc != 0) {
        error_stack();
        say("RMAN-03009: failure of delete command on %s channel\n"
            "ORA-27027: sbtremove2 returned error\n",
            c->name);
        vendor_error(c);
        return -1;
    }
    ++removed_count;
    say("deleted proxy copy\nproxy copy file handle=%s RECID=%u STAMP=%u\n", name,
        removed_count, 1000000u + removed_count);
    char path[4200];
    home_path("rman.removed", path, sizeof path);
    FILE *f = fopen(path, "a");
    if (f) {
        fprintf(f, "%s\n", name);
        fclose(f);
    }
    return 0;
}

static int run_file(const char *text, FILE *msglog);
static char *read_all(const char *path);

/* One command without its semicolon, blanks squeezed. */
static int run_command(char *cmd, FILE *msglog)
{
    char *quoted = NULL;
    char *q = strpbrk(cmd, "'\"");
    if (q) {
        char *end = strchr(q + 1, *q);
        if (end)
            quoted = strndup(q + 1, (size_t)(end - q - 1));
    }
    int rc = 0;
    if (!strncasecmp(cmd, "connect", 7)) {
        if (strcasestr(cmd, "catalog") || strcasestr(cmd, "rcvcat"))
            say("connected to recovery catalog database\n");
        else if (strcasestr(cmd, "auxiliary"))
            say("connected to auxiliary database\n");
        else
            say("connected to target database: %s (DBID=1234567890)\n",
                getenv("ORACLE_SID") ? getenv("ORACLE_SID") : "ORCL");
    } else if (!strncasecmp(cmd, "allocate channel", 16)) {
        char name[64] = "";
        sscanf(cmd + 16, " %63s", name);
        if (!strcasecmp(name, "for"))
            snprintf(name, sizeof name, "ORA_MAINT_SBT_TAPE_1");
        char *parms = NULL;
        const char *pp = strcasestr(cmd, "parms");
        if (pp) {
            const char *v = strpbrk(pp, "'\"");
            const char *e = v ? strchr(v + 1, *v) : NULL;
            if (e)
                parms = strndup(v + 1, (size_t)(e - v - 1));
        }
        const char *type = strcasestr(cmd, " type ");
        rc = allocate(name, type ? type + 6 : "sbt_tape", parms);
        free(parms);
    } else if (!strncasecmp(cmd, "release channel", 15)) {
        char name[64] = "";
        sscanf(cmd + 15, " %63s", name);
        for (int i = 0; i < nchannels; ++i)
            if (channels[i].name[0] && (!name[0] || !strcmp(channels[i].name, name)))
                release(&channels[i]);
    } else if (!strncasecmp(cmd, "send", 4)) {
        for (int i = 0; i < nchannels && quoted && rc == 0; ++i) {
            if (!channels[i].sbt)
                continue;
            if (sbt_command(&channels[i].ch, quoted) != 0) {
                error_stack();
                say("RMAN-03009: failure of send command on %s channel\n", channels[i].name);
                vendor_error(&channels[i]);
                rc = -1;
            } else {
                say("sent command to channel: %s\n", channels[i].name);
            }
        }
    } else if (!strncasecmp(cmd, "change proxy", 12) && quoted) {
        rc = change_proxy_delete(quoted);
    } else if (!strncasecmp(cmd, "backup", 6) && strcasestr(cmd, "database")) {
        rc = backup_database();
    } else if (!strncasecmp(cmd, "restore", 7) && strcasestr(cmd, "preview")) {
        rc = restore_preview();
    } else if (!strncasecmp(cmd, "restore", 7) && strcasestr(cmd, "database")) {
        rc = restore_database();
    } else if (!strncasecmp(cmd, "show retention policy", 21)) {
        FILE *to = msglog ? msglog : (silent ? NULL : out);
        if (to) {
            fprintf(to, "RMAN configuration parameters for database with db_unique_name %s "
                        "are:\n",
                    getenv("ORACLE_SID") ? getenv("ORACLE_SID") : "ORCL");
            for (const char *p = rules_text; p && *p;) {
                const char *end = strchr(p, '\n');
                size_t len = end ? (size_t)(end - p) : strlen(p);
                if (len > 10 && !strncmp(p, "retention ", 10))
                    fprintf(to, "CONFIGURE RETENTION POLICY TO %.*s;\n", (int)(len - 10),
                            p + 10);
                p += len + (end ? 1 : 0);
            }
            fflush(to);
        }
    }
    free(quoted);
    return rc;
}

static int blank(const char *text, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (!isspace((unsigned char)text[i]))
            return 0;
    return 1;
}

/* Splits the file into commands: CONNECT lines stand alone, the rest ends
 * at semicolons outside quotes; run braces only group. */
static int run_file(const char *text, FILE *msglog)
{
    size_t cap = strlen(text) + 1, len = 0;
    char *cmd = malloc(cap);
    char quote = 0;
    int at_line_start = 1, rc = 0;
    for (const char *p = text; *p && rc == 0; ++p) {
        if (at_line_start && blank(cmd, len)) {
            const char *s = p;
            while (*s == ' ' || *s == '\t')
                ++s;
            if (*s == '@') {
                const char *end = strchr(s, '\n');
                size_t n = end ? (size_t)(end - s) : strlen(s);
                while (n > 1 && isspace((unsigned char)s[n - 1]))
                    --n;
                char *path = strndup(s + 1, n - 1);
                char *inc = read_all(path);
                if (!inc) {
                    error_stack();
                    say("RMAN-06099: error occurred in source file: %s\n", path);
                    rc = -1;
                } else {
                    rc = run_file(inc, msglog);
                }
                free(inc);
                free(path);
                len = 0;
                p = end ? end : s + n - 1;
                continue;
            }
            if (!strncasecmp(s, "connect", 7)) {
                const char *end = strchr(s, '\n');
                size_t n = end ? (size_t)(end - s) : strlen(s);
                char *line = strndup(s, n);
                rc = run_command(line, msglog);
                free(line);
                len = 0;
                p = end ? end : s + n - 1;
                continue;
            }
        }
        at_line_start = *p == '\n';
        if (quote) {
            if (*p == quote)
                quote = 0;
            cmd[len++] = *p;
            continue;
        }
        if (*p == '#') {
            while (p[1] && p[1] != '\n')
                ++p;
            continue;
        }
        if (*p == '\'' || *p == '"')
            quote = *p;
        if (*p == '{' || *p == '}') {
            /* "run {" opens a block: the word run is not a command. */
            if (*p == '{' && len >= 3) {
                cmd[len] = '\0';
                char *w = cmd;
                while (isspace((unsigned char)*w))
                    ++w;
                if (!strncasecmp(w, "run", 3))
                    len = 0;
            }
            continue;
        }
        if (*p == ';') {
            cmd[len] = '\0';
            char *c = cmd;
            while (isspace((unsigned char)*c))
                ++c;
            for (char *s = c; *s; ++s)
                if (isspace((unsigned char)*s))
                    *s = ' ';
            if (*c)
                rc = run_command(c, msglog);
            len = 0;
            continue;
        }
        cmd[len++] = *p;
    }
    free(cmd);
    return rc;
}

static char *read_all(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return NULL;
    size_t cap = 4096, len = 0;
    char *text = malloc(cap);
    size_t got;
    while (text && (got = fread(text + len, 1, cap - len - 1, f)) > 0) {
        len += got;
        if (cap - len < 2) {
            cap *= 2;
            text = realloc(text, cap);
        }
    }
    fclose(f);
    if (text)
        text[len] = '\0';
    return text;
}

int main(int argc, char **argv)
{
    snprintf(home, sizeof home, "%s", argv[0]);
    char *slash = strrchr(home, '/');
    if (slash)
        *slash = '\0';
    else
        snprintf(home, sizeof home, ".");
    size_t hl = strlen(home);
    if (hl >= 4 && !strcmp(home + hl - 4, "/bin"))
        home[hl - 4] = '\0';
    else
        strncat(home, "/..", sizeof home - hl - 1);
    out = stdout;

    size_t total = 1;
    for (int i = 1; i < argc; ++i)
        total += strlen(argv[i]) + 1;
    char *line = calloc(1, total);
    for (int i = 1; i < argc; ++i) {
        strcat(line, argv[i]);
        strcat(line, " ");
    }
    char *file = word_after(line, "cmdfile");
    char *msglog_path = word_after(line, "msglog");
    if (!msglog_path)
        msglog_path = word_after(line, "log");
    send_text = word_after(line, "send");

    char record_path[4200], rules_path[4200];
    home_path("rman.record", record_path, sizeof record_path);
    home_path("rman.rules", rules_path, sizeof rules_path);
    FILE *rec = fopen(record_path, "a");
    if (rec)
        record(rec, argc, argv, file);
    rules_text = read_all(rules_path);
    silent = has_rule("silent");
    int code = 0, sig = 0;
    for (const char *p = rules_text; p && *p;) {
        if (!strncmp(p, "exit ", 5))
            code = atoi(p + 5);
        else if (!strncmp(p, "signal ", 7))
            sig = atoi(p + 7);
        const char *end = strchr(p, '\n');
        if (!end)
            break;
        p = end + 1;
    }
    if (has_rule("hold"))
        hold();

    FILE *msglog = NULL;
    if (msglog_path) {
        msglog = fopen(msglog_path, "a");
        if (msglog)
            rule_lines("log ", "", msglog);
    }
    char *script = file ? read_all(file) : NULL;
    say("Recovery Manager: Release 19.0.0.0.0 - Production\n");
    if (script && !silent) {
        for (const char *p = script; *p;) {
            const char *end = strchr(p, '\n');
            size_t len = end ? (size_t)(end - p + 1) : strlen(p);
            say("RMAN> %.*s%s", (int)len, p, end ? "" : "\n");
            if (rec)
                fprintf(rec, "script %.*s%s", (int)len, p, end ? "" : "\n");
            p += len;
        }
    }
    int failed = script ? run_file(script, msglog) : 0;
    if (!failed && has_rule("vendor ")) {
        error_stack();
        say("RMAN-03009: failure of backup command on %s channel\n"
            "ORA-19511: non RMAN, but media manager or vendor specific failure, error text:\n",
            nchannels ? channels[0].name : "ORA_SBT_TAPE_1");
        if (!silent)
            rule_lines("vendor ", "   ", stdout);
        failed = 1;
    }
    for (int i = 0; i < nchannels; ++i)
        if (channels[i].name[0])
            release(&channels[i]);
    if (!silent)
        rule_lines("line ", "", stdout);
    if (failed) {
        say("Recovery Manager complete.\n");
        if (!code)
            code = 1;
    }
    fflush(stdout);
    if (msglog)
        fclose(msglog);
    if (rec)
        fclose(rec);
    if (has_rule("close")) {
        fclose(stdout);
        fclose(stderr);
    }
    free(script);
    free(line);
    free(file);
    free(msglog_path);
    free((char *)send_text);
    free((char *)rules_text);
    if (sig)
        kill(getpid(), sig);
    return code;
}

/* Stands in for the channel report daemon of one RMAN session: started as
 * "krixsbtreportd -o PROCESS_PID=N", its first process returns once the
 * child serves (lock held, server FIFO open), so a channel that starts it
 * finds it at once. The child answers every well-formed request with
 * "operation" = "succeeded" on the requester's FIFO and writes each request
 * to the record file; malformed bytes are recorded as such and not
 * answered. It ends when process N is gone.
 *
 * Names, heads and bodies are written here from the FIFO and report tables,
 * independently of the library:
 *   TMP/krixsbtreportd_%08d.daemon   this program's own lock
 *   TMP/krixsbtreportd_%08d.running  lock held while serving (mode 01600)
 *   TMP/krixsbtreportd_%08d.read     server FIFO (mode 01600)
 *   TMP/krixsbtreportd_%08d.record   one block per request:
 *     "request pid=P type=T parts=K" then each part's text, then "end"
 *     or "malformed: REASON"
 *   TMP/libkrixsbt_%08d_%llu_%llu.write  the requester's FIFO
 * TMP is $SBTREPORTD_TMPDIR, else $KRIX_SYSROOT/tmp, else /tmp. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define FIFO_MARK 0xABCDDCBAu
#define REPORT_MARK 0xACBDACBDu
#define HEAD 40
#define BUF 4096

static char tmp[4096];
static FILE *record;

static uint32_t u32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static uint16_t u16(const unsigned char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

static uint64_t u64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static void malformed(const char *why)
{
    fprintf(record, "malformed: %s\n", why);
    fflush(record);
}

/* One response on the requester's FIFO: its envelope and report heads
 * repeated with kind 2 and the lengths of the answer. */
static void answer(const unsigned char *env, const unsigned char *rep)
{
    static const char body[] = "operation: succeeded;";
    unsigned char out[HEAD + HEAD + sizeof body];
    uint32_t n = (uint32_t)sizeof out;
    uint32_t r = HEAD + (uint32_t)sizeof body;
    uint16_t kind = 2;
    memcpy(out, env, HEAD);
    memcpy(out + 32, &n, 4);
    memcpy(out + HEAD, rep, HEAD);
    memcpy(out + HEAD + 8, &kind, 2);
    memcpy(out + HEAD + 32, &r, 4);
    memcpy(out + 2 * HEAD, body, sizeof body);
    char path[8192];
    snprintf(path, sizeof path, "%s/libkrixsbt_%08d_%llu_%llu.write", tmp,
             (int)(int32_t)u32(env + 12), (unsigned long long)u64(env + 16),
             (unsigned long long)u64(env + 24));
    int fd = open(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(record, "no client fifo: %s\n", strerror(errno));
        fflush(record);
        return;
    }
    if (write(fd, out, sizeof out) != (ssize_t)sizeof out) {
        fprintf(record, "short answer\n");
        fflush(record);
    }
    close(fd);
}

/* One message of n bytes (envelope included). */
static void serve(const unsigned char *m, size_t n)
{
    const unsigned char *rep = m + HEAD;
    size_t len = n - HEAD;
    if (len < HEAD || u32(rep) != REPORT_MARK || u32(rep + 36) != REPORT_MARK)
        return malformed("report head");
    if (u16(rep + 4) != 1 || u16(rep + 8) != 1 || u16(rep + 10) > 3)
        return malformed("version, kind or type");
    if (u32(rep + 32) != len)
        return malformed("report length");
    const char *body = (const char *)rep + HEAD;
    size_t blen = len - HEAD;
    if (blen > 0 && body[blen - 1] != '\0')
        return malformed("body without NUL");
    int parts = 0;
    for (size_t i = 0; i < blen; ++i)
        parts += body[i] == '\0';
    fprintf(record, "request pid=%d type=%u parts=%d\n", (int)(int32_t)u32(m + 12),
            (unsigned)u16(rep + 10), parts);
    for (size_t off = 0; off < blen; off += strlen(body + off) + 1)
        fprintf(record, "%s\n--\n", body + off);
    fprintf(record, "end\n");
    fflush(record);
    answer(m, rep);
}

int main(int argc, char **argv)
{
    long key = -1;
    for (int i = 1; i < argc; ++i)
        if (!strncmp(argv[i], "PROCESS_PID=", 12))
            key = strtol(argv[i] + 12, NULL, 10);
    if (key <= 0) {
        fprintf(stderr, "%s: Unable to get the input process ID.\n", argv[0]);
        return 1;
    }
    const char *dir = getenv("SBTREPORTD_TMPDIR");
    const char *root = getenv("KRIX_SYSROOT");
    if (dir && *dir)
        snprintf(tmp, sizeof tmp, "%s", dir);
    else if (root && *root)
        snprintf(tmp, sizeof tmp, "%s/tmp", root);
    else
        snprintf(tmp, sizeof tmp, "/tmp");

    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        char c = 0;
        close(ready[1]);
        /* EOF without a byte: the child found another daemon or failed. */
        (void)!read(ready[0], &c, 1);
        return 0;
    }
    close(ready[0]);
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2)
        close(null);

    char base[8192], own[8300], lock[8300], fifo[8300], rec[8300];
    snprintf(base, sizeof base, "%s/krixsbtreportd_%08ld", tmp, key);
    snprintf(own, sizeof own, "%s.daemon", base);
    snprintf(lock, sizeof lock, "%s.running", base);
    snprintf(fifo, sizeof fifo, "%s.read", base);
    snprintf(rec, sizeof rec, "%s.record", base);
    int own_fd = open(own, O_RDWR | O_CREAT, 0600);
    if (own_fd < 0 || lockf(own_fd, F_TLOCK, 0) != 0)
        return 0;
    record = fopen(rec, "a");
    if (!record)
        return 1;
    int lock_fd = open(lock, O_RDWR | O_CREAT, 01600);
    if (lock_fd < 0 || lockf(lock_fd, F_TLOCK, 0) != 0)
        return 1;
    unlink(fifo);
    if (mkfifo(fifo, 01600) != 0)
        return 1;
    int rd = open(fifo, O_RDONLY | O_NONBLOCK);
    /* Our own writer keeps the FIFO from reading as ended between clients. */
    int keep = open(fifo, O_WRONLY | O_NONBLOCK);
    if (rd < 0 || keep < 0)
        return 1;
    fprintf(record, "serving %ld\n", key);
    fflush(record);
    (void)!write(ready[1], "y", 1);
    close(ready[1]);

    unsigned char buf[BUF];
    while (kill((pid_t)key, 0) == 0 || errno == EPERM) {
        struct pollfd p = {rd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t got = read(rd, buf, sizeof buf);
        if (got <= 0)
            continue;
        size_t off = 0;
        while (off < (size_t)got) {
            const unsigned char *m = buf + off;
            size_t have = (size_t)got - off;
            if (have <= HEAD) {
                malformed("short envelope");
                break;
            }
            uint32_t total = u32(m + 32);
            if (u32(m) != FIFO_MARK || u32(m + 36) != FIFO_MARK || total <= HEAD || total > have) {
                malformed("envelope");
                break;
            }
            serve(m, total);
            off += total;
        }
    }
    unlink(fifo);
    unlink(lock);
    unlink(own);
    fclose(record);
    return 0;
}

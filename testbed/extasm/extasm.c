/* Stand-in external module program: driven by files beside it.
 *
 *   extasm.log     one line with the arguments, one with ASMINHERIT, per run
 *   save.stream    what "-s" writes on standard output (a save-file stream)
 *   count.txt      what "-s -b" writes
 *   scout.stream   what "-s -C" writes
 *   truncate       a byte count: "-s" writes only that much of save.stream
 *   pause          "OFFSET MS": "-s" stops for MS milliseconds once it has
 *                  written OFFSET bytes of save.stream; MS -1: it makes the
 *                  file held and waits until the file go is there
 *   recover.stream what "-r" and "-c" read on standard input, appended
 *   exit           the exit code (default 0)
 *   signal         a signal number the program ends with, before any I/O
 *
 * Plain C, nothing of the project: it only moves bytes. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char dir[PATH_MAX];

static const char *beside(const char *name)
{
    static char path[PATH_MAX + 64];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    return path;
}

static long number_in(const char *name, long dflt)
{
    FILE *f = fopen(beside(name), "r");
    long v = dflt;
    if (!f)
        return dflt;
    if (fscanf(f, "%ld", &v) != 1)
        v = dflt;
    fclose(f);
    return v;
}

static int copy(int from, int to, long limit)
{
    char buf[65536];
    long done = 0;
    for (;;) {
        size_t want = sizeof buf;
        if (limit >= 0 && (long)want > limit - done)
            want = (size_t)(limit - done);
        if (want == 0)
            return 0;
        ssize_t n = read(from, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -1 : 0;
        for (ssize_t at = 0; at < n;) {
            ssize_t w = write(to, buf + at, (size_t)(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return -1;
            at += w;
        }
        done += n;
    }
}

static void pause_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
}

/* Until the test lets it go. */
static void hold(void)
{
    FILE *h = fopen(beside("held"), "w");
    if (h)
        fclose(h);
    while (access(beside("go"), F_OK) != 0)
        pause_ms(5);
}

static int send_file(const char *name, long limit, int with_pause)
{
    int fd = open(beside(name), O_RDONLY);
    if (fd < 0)
        return -1;
    long at = -1, ms = 0;
    FILE *p = with_pause ? fopen(beside("pause"), "r") : NULL;
    if (p) {
        if (fscanf(p, "%ld %ld", &at, &ms) != 2)
            at = -1;
        fclose(p);
    }
    int r = 0;
    if (at >= 0) {
        long first = limit >= 0 && limit < at ? limit : at;
        r = copy(fd, 1, first);
        if (ms < 0)
            hold();
        else
            pause_ms(ms);
        if (limit >= 0)
            limit -= first;
    }
    if (r == 0)
        r = copy(fd, 1, limit);
    close(fd);
    return r;
}

int main(int argc, char **argv)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = '\0';
    snprintf(dir, sizeof dir, "%s", self);
    char *slash = strrchr(dir, '/');
    if (slash)
        *slash = '\0';

    FILE *log = fopen(beside("extasm.log"), "a");
    if (log) {
        for (int i = 1; i < argc; i++)
            fprintf(log, "%s%s", i > 1 ? " " : "", argv[i]);
        const char *inherit = getenv("ASMINHERIT");
        fprintf(log, "\nASMINHERIT=%s\n", inherit ? inherit : "(none)");
        fclose(log);
    }

    long sig = number_in("signal", 0);
    if (sig > 0) {
        signal((int)sig, SIG_DFL);
        raise((int)sig);
    }

    int save = 0, count = 0, scout = 0, recover = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-s") == 0)
            save = 1;
        else if (strcmp(argv[i], "-b") == 0)
            count = 1;
        else if (strcmp(argv[i], "-C") == 0)
            scout = 1;
        else if (strcmp(argv[i], "-r") == 0 || strcmp(argv[i], "-c") == 0)
            recover = 1;
    }
    if (save)
        send_file(count ? "count.txt" : scout ? "scout.stream" : "save.stream",
                  count || scout ? -1 : number_in("truncate", -1), !count && !scout);
    if (recover) {
        int out = open(beside("recover.stream"), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            copy(0, out, -1);
            close(out);
        }
    }
    return (int)number_in("exit", 0);
}

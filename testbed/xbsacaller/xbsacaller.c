/* Calls an XBSA shared object the way a database does: dlopen, dlsym and
 * descriptor layouts of its own, written from the interface's tables.
 * Usage: xbsacaller LIBRARY MESSAGE-FILE prints one line per call of a fixed
 * sequence; xbsacaller LIBRARY MESSAGE-FILE save|restore FILE BLOCK
 * [--object=PATH] [--time=SECONDS] [--owner=BSA:APP] [--space=NAME]
 * [NAME=VALUE...] backs FILE up as DB2's /SAMPLE/NODE0000 (or /SAMPLE PATH,
 * or another owner's object in its own space, such as Lotus's NOTES:notes in
 * NOTES) in blocks of BLOCK bytes, or restores that object into FILE, and
 * prints the result, the byte count and the seconds taken. As a database does, a restore takes the newest version, or
 * with --time the newest saved at or before that time.
 * xbsacaller LIBRARY MESSAGE-FILE notes DIRECTORY BLOCK OBJECT... [NAME=VALUE...]
 * reads each of Lotus's objects (owner NOTES:notes, space NOTES) back as the
 * database's restore asks for it, into DIRECTORY followed by the object's
 * path; a path with a ".." component is refused. One result line each. */
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>

#include "testbed/xbsacaller/xbsa_layouts.h"

/* The object descriptor is 3152 bytes; only its size matters here. */
struct object_descriptor {
    unsigned char bytes[3152];
} __attribute__((aligned(8)));

static void *need(void *lib, const char *name)
{
    void *p = dlsym(lib, name);
    if (!p)
        fprintf(stderr, "missing %s\n", name);
    return p;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void say_error(last_error_fn last_error)
{
    char message[2048];
    uint32_t size = sizeof message;
    if (last_error(&size, message) == 0)
        fprintf(stderr, "%s\n", message);
}

/* Backs up or restores one object; 0 when every call gave what it should.
 * at < 0: the newest version. */
static int road(void *lib, int restore, const char *file, unsigned long block, const char *object,
                long long at, const char *bsa_owner, const char *app_owner, const char *space,
                char **env)
{
    init_fn init = (init_fn)need(lib, "BSAInit");
    last_error_fn last_error = (last_error_fn)need(lib, "BSAGetLastError");
    handle_fn begin = (handle_fn)need(lib, "BSABeginTxn");
    create_fn create = (create_fn)need(lib, "BSACreateObject");
    send_fn send = (send_fn)need(lib, "BSASendData");
    wide_fn send32 = (wide_fn)need(lib, "_qxbsa_senddata32");
    handle_fn end_data = (handle_fn)need(lib, "BSAEndData");
    end_txn_fn end_txn = (end_txn_fn)need(lib, "BSAEndTxn");
    handle_fn terminate = (handle_fn)need(lib, "BSATerminate");
    query_fn query = (query_fn)need(lib, "BSAQueryObject");
    next_fn next = (next_fn)need(lib, "BSAGetNextQueryObject");
    get_fn get = (get_fn)need(lib, "BSAGetObject");
    send_fn get_data = (send_fn)need(lib, "BSAGetData");
    wide_fn get_data32 = (wide_fn)need(lib, "_qxbsa_getdata32");
    if (!init || !last_error || !begin || !create || !send || !send32 || !end_data || !end_txn ||
        !terminate || !query || !next || !get || !get_data || !get_data32 || block == 0)
        return 2;
    char *buffer = malloc(block);
    FILE *f = fopen(file, restore ? "wb" : "rb");
    if (!buffer || !f) {
        perror(file);
        free(buffer);
        if (f)
            fclose(f);
        return 2;
    }
    char token[64] = "";
    struct owner owner;
    memset(&owner, 0, sizeof owner);
    snprintf(owner.bsa, sizeof owner.bsa, "%s", bsa_owner);
    snprintf(owner.app, sizeof owner.app, "%s", app_owner);
    struct full_descriptor d;
    memset(&d, 0, sizeof d);
    d.version = 1;
    d.owner = owner;
    snprintf(d.name.space, sizeof d.name.space, "%s", space);
    snprintf(d.name.path, sizeof d.name.path, "%s", object);
    d.copy_type = 3;
    d.object_type = 4;
    d.object_status = 2;
    handle_t h = 0;
    unsigned long long bytes = 0;
    int file_errno = 0;
    int rc = init(&h, &token, &owner, env), bad = rc != 0;
    double started = now();
    if (!bad && !restore) {
        bad = (rc = begin(h)) != 0 || (rc = create(h, &d, NULL)) != 0;
        size_t n;
        while (!bad && (n = fread(buffer, 1, block, f)) > 0) {
            if (n <= 0xFFFF) {
                struct data_block b = {(uint16_t)n, (uint16_t)n, buffer};
                rc = send(h, &b);
            } else {
                struct data_block32 b = {(uint32_t)n, (uint32_t)n, buffer};
                rc = send32(h, &b);
            }
            bad = rc != 0;
            bytes += n;
        }
        if (!bad)
            bad = (rc = end_data(h)) != 0 || (rc = end_txn(h, 1)) != 0;
    } else if (!bad) {
        struct query_descriptor q;
        memset(&q, 0, sizeof q);
        q.owner = owner;
        q.name = d.name;
        q.copy_type = 3;
        q.object_type = 1;
        q.object_status = 1;
        /* The save time is the copy id's high word. */
        struct full_descriptor found, each;
        int have = 0;
        rc = query(h, &q, &each);
        for (;;) {
            if (rc != 14 && rc != 18)
                break;
            if ((at < 0 || (long long)each.copy_id.left <= at) &&
                (!have || each.copy_id.left > found.copy_id.left)) {
                found = each;
                have = 1;
            }
            if (rc == 18)
                break;
            rc = next(h, &each);
        }
        bad = rc != 18 || !have || (rc = begin(h)) != 0;
        if (rc == 18 && !have)
            rc = 3;
        struct data_block first = {0, 0, NULL};
        if (!bad)
            bad = (rc = get(h, &found, &first)) != 14;
        while (!bad) {
            uint32_t got;
            if (block <= 0xFFFF) {
                struct data_block b = {(uint16_t)block, 0, buffer};
                rc = get_data(h, &b);
                got = b.num_bytes;
            } else {
                struct data_block32 b = {(uint32_t)block, 0, buffer};
                rc = get_data32(h, &b);
                got = b.num_bytes;
            }
            if (rc != 14 && rc != 18) {
                bad = 1;
                break;
            }
            if (got && fwrite(buffer, 1, got, f) != got) {
                bad = 1;
                file_errno = errno ? errno : EIO;
            }
            bytes += got;
            if (rc == 18)
                break;
        }
        if (!bad)
            bad = (rc = end_data(h)) != 0 || (rc = end_txn(h, 1)) != 0;
        if (bad && rc == 0)
            rc = 3;
    }
    /* A write of FILE that failed is the caller's own, not the library's:
     * its cause (a full disk) is said instead of the library's last error. */
    if (bad && !file_errno)
        say_error(last_error);
    if (h)
        terminate(h);
    double seconds = now() - started;
    if (fclose(f) != 0 && !file_errno) {
        bad = 1;
        file_errno = errno ? errno : EIO;
    }
    if (file_errno)
        fprintf(stderr, "%s: %s\n", file, strerror(file_errno));
    free(buffer);
    printf("%s %d bytes %llu seconds %.3f\n", restore ? "restore" : "save", bad ? (rc ? rc : 3) : 0,
           bytes, seconds);
    return bad ? 1 : 0;
}

/* DIRECTORY followed by the object path, its directories made; 0 when the
 * path would leave DIRECTORY or does not fit. */
static int inside(char *out, size_t size, const char *dir, const char *object)
{
    if (object[0] != '/' || strstr(object, "/../") ||
        (strlen(object) >= 3 && strcmp(object + strlen(object) - 3, "/..") == 0))
        return 0;
    int n = snprintf(out, size, "%s%s", dir, object);
    if (n < 0 || (size_t)n >= size)
        return 0;
    for (char *slash = out + strlen(dir) + 1; (slash = strchr(slash, '/')) != NULL; ++slash) {
        *slash = '\0';
        int made = mkdir(out, 0700) == 0 || errno == EEXIST;
        *slash = '/';
        if (!made)
            return 0;
    }
    return 1;
}

static int notes_mode(void *lib, int argc, char **argv)
{
    char debug_file[4200];
    snprintf(debug_file, sizeof debug_file, "QVR_DEBUG_FILE=%s", argv[2]);
    char **env = calloc((size_t)argc, sizeof *env);
    if (!env)
        return 2;
    int n = 0, bad = 0, objects = 0;
    env[n++] = debug_file;
    for (int i = 6; i < argc; ++i)
        if (argv[i][0] != '/')
            env[n++] = argv[i];
    env[n] = NULL;
    for (int i = 6; i < argc; ++i) {
        if (argv[i][0] != '/')
            continue;
        ++objects;
        char file[8192];
        if (!inside(file, sizeof file, argv[4], argv[i])) {
            printf("refused %s\n", argv[i]);
            bad = 1;
            continue;
        }
        printf("%s: ", argv[i]);
        fflush(stdout);
        if (road(lib, 1, file, strtoul(argv[5], NULL, 10), argv[i], -1, "NOTES", "notes", "NOTES",
                 env) != 0)
            bad = 1;
    }
    free(env);
    return bad || !objects ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc >= 7 && strcmp(argv[3], "notes") == 0) {
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        return notes_mode(lib, argc, argv);
    }
    if (argc >= 6 && (strcmp(argv[3], "save") == 0 || strcmp(argv[3], "restore") == 0)) {
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        /* The message file first, then the caller's settings. */
        char debug_file[4200];
        snprintf(debug_file, sizeof debug_file, "QVR_DEBUG_FILE=%s", argv[2]);
        char **env = calloc((size_t)argc, sizeof *env);
        if (!env)
            return 2;
        int n = 0;
        env[n++] = debug_file;
        const char *object = "/NODE0000", *space = "/SAMPLE";
        char bsa_owner[64] = "DB2", app_owner[64] = "db2inst1";
        long long at = -1;
        for (int i = 6; i < argc; ++i) {
            if (strncmp(argv[i], "--object=", 9) == 0)
                object = argv[i] + 9;
            else if (strncmp(argv[i], "--space=", 8) == 0)
                space = argv[i] + 8;
            else if (strncmp(argv[i], "--owner=", 8) == 0) {
                const char *owner = argv[i] + 8, *colon = strchr(owner, ':');
                if (!colon || colon - owner >= 64 || strlen(colon + 1) >= 64) {
                    fprintf(stderr, "--owner=BSA:APP\n");
                    free(env);
                    return 2;
                }
                snprintf(bsa_owner, sizeof bsa_owner, "%.*s", (int)(colon - owner), owner);
                snprintf(app_owner, sizeof app_owner, "%s", colon + 1);
            } else if (strncmp(argv[i], "--time=", 7) == 0)
                at = strtoll(argv[i] + 7, NULL, 10);
            else
                env[n++] = argv[i];
        }
        env[n] = NULL;
        int rc = road(lib, argv[3][0] == 'r', argv[4], strtoul(argv[5], NULL, 10), object, at,
                      bsa_owner, app_owner, space, env);
        free(env);
        return rc;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: xbsacaller LIBRARY MESSAGE-FILE\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    version_fn query_version = (version_fn)need(lib, "BSAQueryApiVersion");
    init_fn init = (init_fn)need(lib, "BSAInit");
    last_error_fn last_error = (last_error_fn)need(lib, "BSAGetLastError");
    provider_fn provider = (provider_fn)need(lib, "BSAQueryServiceProvider");
    handle_fn begin = (handle_fn)need(lib, "BSABeginTxn");
    send_fn send = (send_fn)need(lib, "BSASendData");
    end_txn_fn end_txn = (end_txn_fn)need(lib, "BSAEndTxn");
    handle_fn terminate = (handle_fn)need(lib, "BSATerminate");
    if (!query_version || !init || !last_error || !provider || !begin || !send || !end_txn ||
        !terminate)
        return 2;

    struct api_version v = {0, 0, 0};
    query_version(&v);
    printf("version %u.%u.%u\n", v.issue, v.version, v.level);

    uint32_t length = 10;
    char delimiter = 0, text[64];
    int rc = provider(&length, &delimiter, text);
    printf("provider-small %d %u\n", rc, length);
    rc = provider(&length, &delimiter, text);
    printf("provider %d %c %s\n", rc, delimiter, text);

    char token[64] = "";
    struct owner bad;
    memset(&bad, 0, sizeof bad);
    strcpy(bad.bsa, "db2");
    strcpy(bad.app, "db2inst1");
    char debug_file[4200];
    snprintf(debug_file, sizeof debug_file, "QVR_DEBUG_FILE=%s", argv[2]);
    char *env[] = {"QVR_DFA_SI=TRUE", "QVR_DEBUG_LEVEL=4", debug_file, NULL};
    printf("init-null-handle %d\n", init(NULL, &token, &bad, env));
    handle_t h = 0;
    printf("init-bad-owner %d %ld\n", init(&h, &token, &bad, env), h);
    char message[2048];
    uint32_t size = sizeof message;
    rc = last_error(&size, message);
    printf("last-error %d %s\n", rc,
           strstr(message, "authentication failure") ? "authentication" : message);

    struct owner good;
    memset(&good, 0, sizeof good);
    strcpy(good.bsa, "DB2");
    strcpy(good.app, "db2inst1");
    rc = init(&h, &token, &good, env);
    size = sizeof message;
    if (rc != 0 && last_error(&size, message) == 0)
        fprintf(stderr, "%s\n", message);
    printf("init %d\n", rc);
    printf("begin %d\n", begin(h));
    struct data_block block = {0, 0, NULL};
    printf("send-out-of-order %d\n", send(h, &block));
    printf("end-txn %d\n", end_txn(h, 1));
    printf("terminate %d\n", terminate(h));
    printf("terminate-again %d\n", terminate(h));
    /* Left loaded, as the databases leave it. */
    return 0;
}

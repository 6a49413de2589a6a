/* Calls an XBSA shared object the way a database does: dlopen, dlsym and
 * descriptor layouts of its own, written from the interface's tables.
 * Usage: xbsacaller LIBRARY MESSAGE-FILE. Prints one line per call. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef long handle_t;

struct owner {
    char bsa[64];
    char app[64];
};

struct api_version {
    uint16_t issue, version, level;
};

struct data_block {
    uint16_t buffer_len;
    uint16_t num_bytes;
    void *buffer;
};

/* The object descriptor is 3152 bytes; only its size matters here. */
struct object_descriptor {
    unsigned char bytes[3152];
} __attribute__((aligned(8)));

typedef int (*init_fn)(handle_t *, char (*)[64], struct owner *, char **);
typedef int (*handle_fn)(handle_t);
typedef int (*end_txn_fn)(handle_t, uint32_t);
typedef void (*version_fn)(struct api_version *);
typedef int (*last_error_fn)(uint32_t *, char *);
typedef int (*provider_fn)(uint32_t *, char *, char *);
typedef int (*send_fn)(handle_t, struct data_block *);

static void *need(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) fprintf(stderr, "missing %s\n", name);
    return p;
}

int main(int argc, char **argv) {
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
    printf("last-error %d %s\n", rc, strstr(message, "authentication failure") ? "authentication" : message);

    struct owner good;
    memset(&good, 0, sizeof good);
    strcpy(good.bsa, "DB2");
    strcpy(good.app, "db2inst1");
    rc = init(&h, &token, &good, env);
    size = sizeof message;
    if (rc != 0 && last_error(&size, message) == 0) fprintf(stderr, "%s\n", message);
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

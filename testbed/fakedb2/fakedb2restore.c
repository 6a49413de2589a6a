/* What "db2 restore db ALIAS load LIBRARY open N sessions taken at TS"
 * asks of DB2's client library: loads libdb2.so by path and calls its
 * db2Restore once with a restore request from the vendor media type.
 *
 *   fakedb2restore LIBDB2 LIBRARY alias=A sessions=N timestamp=TS
 *                  [buffer=PAGES] [block=FILE | options=TEXT] [action=N]
 *
 * block= passes the file's bytes as the vendor options, options= a text
 * (an "@file" name) with its NUL. Prints "db2Restore RC SQLCODE SQLSTATE";
 * exits 0 when the call returned 0 with SQLCODE 0. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

typedef int (*restore_fn)(uint32_t, struct fakedb2_restore *, struct fakedb2_sqlca *);

static const char *arg(int argc, char **argv, const char *name, const char *fallback)
{
    size_t n = strlen(name);
    for (int i = 3; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return fallback;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: fakedb2restore LIBDB2 LIBRARY name=value ...\n");
        return 2;
    }
    void *db2 = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    restore_fn restore = db2 ? (restore_fn)dlsym(db2, "db2Restore") : NULL;
    if (!restore) {
        fprintf(stderr, "no db2Restore in %s\n", argv[1]);
        return 2;
    }
    char *block = NULL;
    long size = 0;
    const char *block_file = arg(argc, argv, "block", NULL),
               *options = arg(argc, argv, "options", NULL);
    if (block_file) {
        FILE *f = fopen(block_file, "rb");
        if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 ||
            fseek(f, 0, SEEK_SET) != 0 || !(block = malloc(size ? (size_t)size : 1)) ||
            fread(block, 1, (size_t)size, f) != (size_t)size) {
            fprintf(stderr, "cannot read block=%s\n", block_file);
            return 2;
        }
        fclose(f);
    }
    char *locations[] = {argv[2], NULL};
    struct fakedb2_media media = {locations, (uint32_t)atoi(arg(argc, argv, "sessions", "1")), 'O'};
    struct fakedb2_restore request;
    memset(&request, 0, sizeof request);
    request.source_alias = (char *)arg(argc, argv, "alias", "SAMPLE");
    request.target_alias = request.source_alias;
    request.timestamp = (char *)arg(argc, argv, "timestamp", NULL);
    request.media = &media;
    request.buffer_size = (uint32_t)atoi(arg(argc, argv, "buffer", "16"));
    request.caller_action = (uint32_t)atoi(arg(argc, argv, "action", "0"));
    if (block) {
        request.vendor_options = block;
        request.vendor_options_size = (uint32_t)size;
    } else if (options) {
        request.vendor_options = (void *)options;
        request.vendor_options_size = (uint32_t)strlen(options) + 1;
    }
    struct fakedb2_sqlca ca;
    memset(&ca, 0, sizeof ca);
    int rc = restore(1, &request, &ca);
    printf("db2Restore %d %d %.5s\n", rc, ca.sqlcode, ca.sqlstate);
    free(block);
    return rc == 0 && ca.sqlcode == 0 ? 0 : 1;
}

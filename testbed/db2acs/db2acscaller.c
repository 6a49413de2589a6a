/*
 * db2acscaller: DB2's side of the Advanced Copy Services API. It dlopens
 * the vendor library at each "init" and dlcloses it after "term", as DB2's
 * shim does, and makes the calls a script on standard input names, one a
 * line, printing "<call> <result> <description>" for each; " rc=N" follows
 * the result when the return code record says N instead (the record comes
 * in with -1, as DB2 does not clear it for the call):
 *
 *   options @FILE | options-block FILE   DB2's options for the next init
 *   session INST DB PART                 the session information
 *   init | term                          Initialize (after dlopen), Terminate (then dlclose)
 *   begin create|read|delete             BeginOperation
 *   partition TS PATH:TYPE[:x]...        Partition; prints "group PATH ID" per entry
 *   prepare | prepare-none               Prepare with the distinct groups of partition, or none
 *   snapshot ID [G,G...]                 Snapshot (action 1 with a read list when groups are given;
 *                                        ID "last": the id of the last object listed)
 *   verify                               Verify
 *   store SIZE FILE                      StoreMetaData of SIZE random bytes, also written to FILE
 *   end commit|abort                     EndOperation
 *   query TS|* [INST DB PART]            BeginQuery
 *   next-all | next                      GetNextObject until 14, or once; prints each object
 *   retrieve ID SIZE FILE                RetrieveMetaData into a SIZE-byte buffer, kept in FILE
 *   delete ID                            Delete
 *   endquery                             EndQuery
 *   fault null-rc|null-cb|null-vendor CALL   CALL (init, begin, partition, snapshot, verify,
 *                                        store, query, next, retrieve, term) with that argument missing
 * Exit 0 when the script ran, 2 when the library or a symbol is missing.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/db2acs/db2acs_records.h"

typedef int (*cb_fn)(acs_cb *, acs_rc *);

static const char *Lib;
static void *Handle;
static acs_cb Cb;
static char Options[8192];
static uint32_t OptionsSize;
static acs_path_list Paths;
static acs_path_entry Entries[64];
static acs_create_info Create;
static uint32_t Groups[64];
static uint32_t GroupCount;
static uint64_t LastId;
static acs_post_info Post = {4, 9};
static unsigned char *Meta;

/* Copies a script word into a fixed field, cut to fit as DB2 would. */
static void put_field(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

static void *sym(const char *name)
{
    void *f = Handle ? dlsym(Handle, name) : NULL;
    if (!f) {
        printf("missing %s\n", name);
        exit(2);
    }
    return f;
}

static void fresh(acs_rc *rc)
{
    memset(rc, 0, sizeof *rc);
    rc->returnCode = -1;
}

static void report(const char *call, int r, const acs_rc *rc)
{
    char told[32] = "";
    if (rc && rc->returnCode != r)
        snprintf(told, sizeof told, " rc=%d", rc->returnCode);
    printf("%s %d%s %s\n", call, r, told,
           rc && r != 0 && r != 21 && r != 14 ? rc->description : "");
    fflush(stdout);
}

static uint64_t id_of(const char *text)
{
    return strcmp(text, "last") == 0 ? LastId : strtoull(text, NULL, 10);
}

static void read_options(const char *path, int block)
{
    if (!block) {
        snprintf(Options, sizeof Options, "%s", path);
        OptionsSize = (uint32_t)strlen(Options) + 1;
        return;
    }
    FILE *f = fopen(path, "rb");
    OptionsSize = f ? (uint32_t)fread(Options, 1, sizeof Options, f) : 0;
    if (f)
        fclose(f);
}

static void fill_random(unsigned char *p, size_t n)
{
    FILE *f = fopen("/dev/urandom", "rb");
    if (!f || fread(p, 1, n, f) != n)
        for (size_t i = 0; i < n; i++)
            p[i] = (unsigned char)(i * 131 + 7);
    if (f)
        fclose(f);
}

static void write_file(const char *path, const void *p, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (f) {
        fwrite(p, 1, n, f);
        fclose(f);
    }
}

static void partition(char *ts, char *rest)
{
    memset(&Create, 0, sizeof Create);
    Create.object.type = 2;
    Create.object.dbPartitionNum = Cb.session.dbPartitionNum;
    snprintf(Create.object.db, sizeof Create.object.db, "%s", Cb.session.db);
    snprintf(Create.object.instance, sizeof Create.object.instance, "%s", Cb.session.instance);
    snprintf(Create.object.owner, sizeof Create.object.owner, "%s", Cb.session.instance);
    snprintf(Create.object.details.timestamp, sizeof Create.object.details.timestamp, "%s", ts);
    Create.db2ID.version = 11;
    Create.db2ID.release = 5;
    Create.db2ID.level = 8;
    Paths.numEntries = 0;
    Paths.entry = Entries;
    for (char *w = strtok(rest, " \n"); w && Paths.numEntries < 64; w = strtok(NULL, " \n")) {
        acs_path_entry *e = &Entries[Paths.numEntries++];
        memset(e, 0, sizeof *e);
        char *type = strchr(w, ':');
        if (type)
            *type++ = '\0';
        snprintf(e->path, sizeof e->path, "%s", w);
        e->type = type ? (uint32_t)atoi(type) : 1;
        e->toBeExcluded = type && strstr(type, ":x") ? 1 : 0;
    }
    int (*fn)(acs_path_list *, acs_create_info *, acs_cb *, acs_rc *) = sym("db2ACSPartition");
    acs_rc rc;
    fresh(&rc);
    int r = fn(&Paths, &Create, &Cb, &rc);
    report("partition", r, &rc);
    GroupCount = 0;
    for (uint32_t i = 0; i < Paths.numEntries; i++) {
        printf("group %s %u\n", Entries[i].path, Entries[i].groupID);
        int seen = 0;
        for (uint32_t k = 0; k < GroupCount; k++)
            seen |= Groups[k] == Entries[i].groupID;
        if (!seen && Entries[i].groupID != 0xFFFFFFFFu)
            Groups[GroupCount++] = Entries[i].groupID;
    }
}

static void fault(const char *kind, const char *call)
{
    acs_rc rc;
    memset(&rc, 0, sizeof rc);
    acs_rc *rcp = strcmp(kind, "null-rc") == 0 ? NULL : &rc;
    acs_cb *cbp = strcmp(kind, "null-cb") == 0 ? NULL : &Cb;
    void *saved = Cb.vendorInfo.vendorCB;
    if (strcmp(kind, "null-vendor") == 0)
        Cb.vendorInfo.vendorCB = NULL;
    int r = -999;
    if (strcmp(call, "begin") == 0) {
        int (*fn)(uint32_t, acs_cb *, acs_rc *) = sym("db2ACSBeginOperation");
        r = fn(ACS_OP_CREATE, cbp, rcp);
    } else if (strcmp(call, "partition") == 0) {
        int (*fn)(acs_path_list *, acs_create_info *, acs_cb *, acs_rc *) = sym("db2ACSPartition");
        r = fn(&Paths, &Create, cbp, rcp);
    } else if (strcmp(call, "snapshot") == 0) {
        int (*fn)(uint32_t, uint64_t, acs_group_list *, acs_cb *, acs_rc *) = sym("db2ACSSnapshot");
        r = fn(1, 0, NULL, cbp, rcp);
    } else if (strcmp(call, "verify") == 0) {
        int (*fn)(acs_post_info *, acs_cb *, acs_rc *) = sym("db2ACSVerify");
        r = fn(&Post, cbp, rcp);
    } else if (strcmp(call, "query") == 0) {
        acs_query_input q;
        memset(&q, 0, sizeof q);
        int (*fn)(acs_query_input *, acs_cb *, acs_rc *) = sym("db2ACSBeginQuery");
        r = fn(&q, cbp, rcp);
    } else if (strcmp(call, "next") == 0) {
        acs_query_output o;
        int (*fn)(acs_query_output *, acs_cb *, acs_rc *) = sym("db2ACSGetNextObject");
        r = fn(&o, cbp, rcp);
    } else if (strcmp(call, "term") == 0) {
        cb_fn fn = (cb_fn)sym("db2ACSTerminate");
        r = fn(cbp, rcp);
    } else if (strcmp(call, "init") == 0) {
        cb_fn fn = (cb_fn)sym("db2ACSInitialize");
        r = fn(cbp, rcp);
    }
    Cb.vendorInfo.vendorCB = saved;
    printf("fault %s %s %d %s\n", kind, call, r, rcp && r ? rc.description : "");
}

static int run_line(char *line)
{
    char word[64] = "", a[4096] = "", b[4096] = "", c[4096] = "";
    if (sscanf(line, "%63s", word) != 1)
        return 0;
    char *rest = line + strspn(line, " ") + strlen(word);
    acs_rc rc;
    fresh(&rc);
    if (strcmp(word, "options") == 0 && sscanf(rest, "%4095s", a) == 1) {
        read_options(a, 0);
    } else if (strcmp(word, "options-block") == 0 && sscanf(rest, "%4095s", a) == 1) {
        read_options(a, 1);
    } else if (strcmp(word, "session") == 0 && sscanf(rest, "%4095s %4095s %4095s", a, b, c) == 3) {
        put_field(Cb.session.instance, sizeof Cb.session.instance, a);
        put_field(Cb.session.db, sizeof Cb.session.db, b);
        Cb.session.dbPartitionNum = (int16_t)atoi(c);
        snprintf(Cb.session.host, sizeof Cb.session.host, "dbhost");
        Cb.session.db2ID.version = 11;
        Cb.session.db2ID.release = 5;
        Cb.session.db2ID.level = 8;
        snprintf(Cb.session.db2ID.signature, sizeof Cb.session.db2ID.signature, "SQL11058");
    } else if (strcmp(word, "init") == 0) {
        Handle = dlopen(Lib, RTLD_NOW | RTLD_LOCAL);
        if (!Handle) {
            printf("dlopen %s\n", dlerror());
            return 2;
        }
        Cb.options.size = OptionsSize;
        Cb.options.data = Options;
        cb_fn fn = (cb_fn)sym("db2ACSInitialize");
        int r = fn(&Cb, &rc);
        report("init", r, &rc);
        printf("vendor %s %u.%u.%u handle %u\n", Cb.vendorInfo.signature, Cb.vendorInfo.version,
               Cb.vendorInfo.release, Cb.vendorInfo.level, Cb.handle);
    } else if (strcmp(word, "term") == 0) {
        cb_fn fn = (cb_fn)sym("db2ACSTerminate");
        report("term", fn(&Cb, &rc), &rc);
        dlclose(Handle);
        Handle = NULL;
    } else if (strcmp(word, "begin") == 0 && sscanf(rest, "%4095s", a) == 1) {
        uint32_t op = strcmp(a, "create") == 0 ? ACS_OP_CREATE
                      : strcmp(a, "read") == 0 ? ACS_OP_READ
                                               : ACS_OP_DELETE;
        int (*fn)(uint32_t, acs_cb *, acs_rc *) = sym("db2ACSBeginOperation");
        report("begin", fn(op, &Cb, &rc), &rc);
    } else if (strcmp(word, "partition") == 0 && sscanf(rest, "%4095s", a) == 1) {
        partition(a, strstr(rest, a) + strlen(a));
    } else if (strcmp(word, "prepare") == 0 || strcmp(word, "prepare-none") == 0) {
        acs_group_list g = {GroupCount, Groups};
        int (*fn)(acs_group_list *, acs_cb *, acs_rc *) = sym("db2ACSPrepare");
        report("prepare", fn(strcmp(word, "prepare") == 0 ? &g : NULL, &Cb, &rc), &rc);
    } else if (strcmp(word, "snapshot") == 0 && sscanf(rest, "%4095s %4095s", a, b) >= 1) {
        uint32_t ids[64], n = 0;
        for (char *w = b[0] ? strtok(b, ",") : NULL; w && n < 64; w = strtok(NULL, ","))
            ids[n++] = (uint32_t)atoi(w);
        acs_group_list g = {n, ids};
        int (*fn)(uint32_t, uint64_t, acs_group_list *, acs_cb *, acs_rc *) = sym("db2ACSSnapshot");
        report("snapshot", fn(1, id_of(a), n ? &g : NULL, &Cb, &rc), &rc);
    } else if (strcmp(word, "verify") == 0) {
        int (*fn)(acs_post_info *, acs_cb *, acs_rc *) = sym("db2ACSVerify");
        report("verify", fn(&Post, &Cb, &rc), &rc);
    } else if (strcmp(word, "store") == 0 && sscanf(rest, "%4095s %4095s", a, b) == 2) {
        size_t n = strtoul(a, NULL, 10);
        free(Meta);
        Meta = malloc(n ? n : 1);
        fill_random(Meta, n);
        write_file(b, Meta, n);
        acs_metadata m = {n, Meta};
        int (*fn)(acs_metadata *, acs_cb *, acs_rc *) = sym("db2ACSStoreMetaData");
        report("store", fn(&m, &Cb, &rc), &rc);
    } else if (strcmp(word, "end") == 0 && sscanf(rest, "%4095s", a) == 1) {
        int (*fn)(uint32_t, acs_cb *, acs_rc *) = sym("db2ACSEndOperation");
        report("end", fn(strcmp(a, "abort") == 0 ? ACS_END_ABORT : ACS_END_COMMIT, &Cb, &rc), &rc);
    } else if (strcmp(word, "query") == 0 && sscanf(rest, "%4095s", a) == 1) {
        acs_query_input q;
        memset(&q, 0, sizeof q);
        q.dbPartitionNum = -1;
        put_field(q.timestamp, sizeof q.timestamp, a);
        snprintf(q.db, sizeof q.db, "*");
        snprintf(q.instance, sizeof q.instance, "*");
        if (sscanf(rest, "%4095s %4095s %4095s %63s", a, b, c, word) == 4) {
            put_field(q.instance, sizeof q.instance, b);
            put_field(q.db, sizeof q.db, c);
            q.dbPartitionNum = (int16_t)atoi(word);
        }
        int (*fn)(acs_query_input *, acs_cb *, acs_rc *) = sym("db2ACSBeginQuery");
        report("query", fn(&q, &Cb, &rc), &rc);
    } else if (strcmp(word, "next") == 0 || strcmp(word, "next-all") == 0) {
        int (*fn)(acs_query_output *, acs_cb *, acs_rc *) = sym("db2ACSGetNextObject");
        for (int i = 0; i < 1000; i++) {
            acs_query_output o;
            memset(&o, 0xAB, sizeof o);
            fresh(&rc);
            int r = fn(&o, &Cb, &rc);
            report("next", r, &rc);
            if (r == 21) {
                LastId = o.objectID;
                printf(
                    "object %llu %s %s %s %d %s %llu create %lld status %llu %llu %u %u size %llu post %u %u v%u.%u.%u\n",
                    (unsigned long long)o.objectID, o.object.instance, o.object.db,
                    o.object.details.timestamp, o.object.dbPartitionNum, o.object.host,
                    (unsigned long long)o.metaDataSize, (long long)o.createTime,
                    (unsigned long long)o.bytesCompleted, (unsigned long long)o.totalBytes,
                    o.progressState, o.usabilityState, (unsigned long long)o.objectSize,
                    o.postInfo.word1, o.postInfo.word2, o.db2ID.version, o.db2ID.release,
                    o.db2ID.level);
            }
            if (r != 21 || strcmp(word, "next") == 0)
                break;
        }
    } else if (strcmp(word, "retrieve") == 0 &&
               sscanf(rest, "%4095s %4095s %4095s", a, b, c) == 3) {
        size_t n = strtoul(b, NULL, 10);
        unsigned char *buf = malloc(n + 16);
        memset(buf, 0x5A, n + 16);
        acs_metadata m = {n, buf};
        int (*fn)(acs_metadata *, uint64_t, acs_cb *, acs_rc *) = sym("db2ACSRetrieveMetaData");
        int r = fn(&m, id_of(a), &Cb, &rc);
        report("retrieve", r, &rc);
        int guard = 1;
        for (size_t i = n; i < n + 16; i++)
            guard &= buf[i] == 0x5A;
        printf("retrieved %llu guard %s\n", (unsigned long long)m.size,
               guard ? "intact" : "overwritten");
        if (r == 0)
            write_file(c, buf, m.size);
        free(buf);
    } else if (strcmp(word, "delete") == 0 && sscanf(rest, "%4095s", a) == 1) {
        int (*fn)(uint64_t, acs_cb *, acs_rc *) = sym("db2ACSDelete");
        report("delete", fn(id_of(a), &Cb, &rc), &rc);
    } else if (strcmp(word, "endquery") == 0) {
        cb_fn fn = (cb_fn)sym("db2ACSEndQuery");
        report("endquery", fn(&Cb, &rc), &rc);
    } else if (strcmp(word, "fault") == 0 && sscanf(rest, "%4095s %4095s", a, b) == 2) {
        if (!Handle && strcmp(b, "init") == 0)
            Handle = dlopen(Lib, RTLD_NOW | RTLD_LOCAL);
        fault(a, b);
    } else {
        printf("unknown %s", line);
    }
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    Lib = argv[1];
    char line[16384];
    while (fgets(line, sizeof line, stdin))
        if (run_line(line))
            return 2;
    return 0;
}

/* The stand-in's database directory scan, table-space and container
 * queries: answers from the fixture's lists, in memory of its own that
 * sqlefmem_api frees. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

/* Answers directory, table-space and container queries by parsing comma-separated fixture lists
   into records. The directory scan walks a static table filled at open, while the two list queries
   return heap blocks that the caller gives back through sqlefmem_api, which checks them against a
   table of blocks handed out. Setting containers is only recorded, and a successful call raises a
   flag that other code can read. */
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_record(const char *line);
int fakedb2_answer_of(const char *name, int *value);
void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca);

/* Records line and answers the fixture's number for name, else -1. */
static int call(const char *line, const char *name)
{
    /* A call the fixture does not mention fails, so a test must give 0 explicitly for it to
       succeed. */
    int v;
    fakedb2_record(line);
    return fakedb2_answer_of(name, &v) ? v : -1;
}

/* The comma-separated items of the fixture's key, at most max of them. */
static int items(const char *key, char list[][128], int max)
{
    char text[128], *save = NULL;
    int n = 0;
    /* A missing key and a lone "-" both mean an empty list. Empty items are skipped by strtok_r,
       so "A,,B" yields two. */
    if (!fakedb2_text_of(key, text, sizeof text) || strcmp(text, "-") == 0) return 0;
    for (char *t = strtok_r(text, ",", &save); t && n < max; t = strtok_r(NULL, ",", &save))
        snprintf(list[n++], 128, "%s", t);
    return n;
}

static struct fakedb2_dir_entry dir_entries[16];
/* One scan position for the whole process; opening again reloads the table and rewinds it. */
static int dir_count, dir_next;

int db2DbDirOpenScan(uint32_t version, struct fakedb2_dir_open *request, struct fakedb2_sqlca *ca)
{
    char aliases[16][128];
    (void)version;
    int rc = call("db2DbDirOpenScan", "db2DbDirOpenScan");
    fakedb2_fill("db2DbDirOpenScan", ca);
    dir_count = items("db2DbDir.aliases", aliases, 16);
    dir_next = 0;
    for (int i = 0; i < dir_count; ++i) {
        /* Aliases are padded with blanks and not terminated, so "SAMPLE" is followed by spaces; at
           most 8 characters are copied. */
        memset(dir_entries[i].alias, ' ', sizeof dir_entries[i].alias);
        size_t n = strlen(aliases[i]);
        memcpy(dir_entries[i].alias, aliases[i], n < 8 ? n : 8);
    }
    if (request) {
        request->handle = 7;
        request->entries = (uint16_t)dir_count;
    }
    return rc;
}

int db2DbDirGetNextEntry(uint32_t version, struct fakedb2_dir_next *request, struct fakedb2_sqlca *ca)
{
    char line[64];
    (void)version;
    snprintf(line, sizeof line, "db2DbDirGetNextEntry %u", request ? request->handle : 0);
    fakedb2_record(line);
    fakedb2_fill("db2DbDirGetNextEntry", ca);
    /* "db2DbDirGetNextEntry.fail N": the Nth entry fails. */
    char t[32];
    /* 0 means no failure, as the position is already at least 1 when the two are compared. */
    int fail = fakedb2_text_of("db2DbDirGetNextEntry.fail", t, sizeof t) ? atoi(t) : 0;
    ++dir_next;
    int v = fail == dir_next ? -1 : 0;
    /* A failing entry is still consumed: with A,B,C and a fail of 2, the calls give A, then -1,
       then C. Past the end the call returns 0 with a NULL entry, so callers must check the pointer
       as well as the result. */
    if (request) request->entry = v == 0 && dir_next <= dir_count ? &dir_entries[dir_next - 1] : NULL;
    return v;
}

int db2DbDirCloseScan(uint32_t version, uint16_t *handle, struct fakedb2_sqlca *ca)
{
    char line[64];
    (void)version;
    snprintf(line, sizeof line, "db2DbDirCloseScan %u", handle ? *handle : 0);
    fakedb2_record(line);
    fakedb2_fill("db2DbDirCloseScan", ca);
    return 0;
}

/* Every block handed out, so that sqlefmem frees only what it gave. */
static void *given[64];

/* Returns zeroed memory, so fields that a parser leaves unset read as 0. A size of 0 still gets a
   real block, which lets an empty list succeed with a non-NULL pointer. When all 64 slots are
   taken the block is freed and NULL returned. */
static void *give(size_t size)
{
    void *p = calloc(1, size ? size : 1);
    for (int i = 0; p && i < 64; ++i)
        if (!given[i]) {
            given[i] = p;
            return p;
        }
    free(p);
    return NULL;
}

int sqlefmem_api(struct fakedb2_sqlca *ca, void *memory)
{
    fakedb2_record("sqlefmem_api");
    fakedb2_fill("sqlefmem_api", ca);
    /* The slot is cleared on release, so handing back the same pointer again, or one never given
       out, returns -1 and frees nothing. */
    for (int i = 0; memory && i < 64; ++i)
        if (given[i] == memory) {
            free(memory);
            given[i] = NULL;
            return 0;
        }
    return -1;
}

int sqlbmtsq(struct fakedb2_sqlca *ca, uint32_t *count, struct fakedb2_space ***spaces, uint32_t r1, uint32_t r2)
{
    char list[16][128], line[64];
    snprintf(line, sizeof line, "sqlbmtsq %#x %#x", r1, r2);
    int rc = call(line, "sqlbmtsq");
    fakedb2_fill("sqlbmtsq", ca);
    int n = items("sqlbmtsq.spaces", list, 16);
    if (!count || !spaces) return -1;
    *count = 0;
    *spaces = NULL;
    if (rc != 0) return rc;
    /* Pointer table and records share one block, table first, so a single sqlefmem_api call on the
       returned table releases both. */
    char *block = give((size_t)n * (sizeof(struct fakedb2_space *) + sizeof(struct fakedb2_space)));
    if (!block) return -1;
    struct fakedb2_space **table = (struct fakedb2_space **)block;
    struct fakedb2_space *records = (struct fakedb2_space *)(block + (size_t)n * sizeof *table);
    for (int i = 0; i < n; ++i) {
        /* Items read ID:NAME:STATE. "2:USERS:0x10" gives id 2, since atoi stops at the colon, name
           USERS and state 16, as base 0 accepts hex. Cutting at the second colon ends the name
           there; without one the state stays 0. */
        char *colon = strchr(list[i], ':');
        records[i].id = (uint32_t)atoi(list[i]);
        char *state = colon ? strchr(colon + 1, ':') : NULL;
        if (state) {
            *state++ = '\0';
            records[i].state = (uint32_t)strtoul(state, NULL, 0);
        }
        const char *name = colon ? colon + 1 : "";
        records[i].name_length = (uint32_t)strlen(name);
        /* DB2's name field is not terminated when it is full. */
        memset(records[i].name, 'Z', sizeof records[i].name);
        memcpy(records[i].name, name, strlen(name) < 128 ? strlen(name) : 128);
        table[i] = &records[i];
    }
    *count = (uint32_t)n;
    *spaces = table;
    return 0;
}

int sqlbtcq(struct fakedb2_sqlca *ca, uint32_t space, uint32_t *count, struct fakedb2_container **containers)
{
    char list[16][128], line[64];
    snprintf(line, sizeof line, "sqlbtcq %#x", space);
    int rc = call(line, "sqlbtcq");
    fakedb2_fill("sqlbtcq", ca);
    int n = items("sqlbtcq.containers", list, 16);
    if (!count || !containers) return -1;
    *count = 0;
    *containers = NULL;
    if (rc != 0) return rc;
    struct fakedb2_container *records = give((size_t)n * sizeof *records);
    if (!records) return -1;
    for (int i = 0; i < n; ++i) {
        /* Items read SPACE:TYPE:NAME and only the first two colons split, so "3:0:/data/a:b" keeps
           "/data/a:b" as its name. */
        char *first = strchr(list[i], ':'), *second = first ? strchr(first + 1, ':') : NULL;
        records[i].space = (uint32_t)atoi(list[i]);
        records[i].type = first ? (uint32_t)atoi(first + 1) : 0;
        const char *name = second ? second + 1 : "";
        records[i].name_length = (uint32_t)strlen(name);
        snprintf(records[i].name, sizeof records[i].name, "%s", name);
    }
    *count = (uint32_t)n;
    *containers = records;
    return 0;
}

/* Raised by the first successful sqlbstsc and not lowered again here. */
static int containers_set;

int fakedb2_containers_set(void) { return containers_set; }

int sqlbstsc(struct fakedb2_sqlca *ca, uint32_t option, uint32_t space, uint32_t count,
             struct fakedb2_container *containers)
{
    char line[4096];
    int n = snprintf(line, sizeof line, "sqlbstsc %u %u %u ", option, space, count);
    /* snprintf returns the length it wanted, so n can pass the end of line; testing it first keeps
       the remaining size from wrapping around. Names are printed by their given length and need no
       terminator. */
    for (uint32_t i = 0; containers && i < count && n < (int)sizeof line; ++i)
        n += snprintf(line + n, sizeof line - (size_t)n, "%s%u:%.*s", i ? "," : "",
                      containers[i].type, (int)containers[i].name_length, containers[i].name);
    int rc = call(line, "sqlbstsc");
    fakedb2_fill("sqlbstsc", ca);
    if (rc == 0)
        containers_set = 1;
    return rc;
}

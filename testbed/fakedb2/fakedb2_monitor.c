/* The snapshot monitor as the stand-in plays it. db2GetSnapshotSize records
 * the request's objects ("TYPE" or "TYPE:NAME") and answers the estimate
 * "db2GetSnapshotSize.size"; db2GetSnapshot records its buffer size and
 * copies the file "db2GetSnapshot.stream" into it, or answers SQLCODE 1606
 * when the buffer is too small, as DB2 does; db2MonitorSwitches records the
 * groups' input states. Return codes are the fixture's answers by name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

void fakedb2_record(const char *line);
int fakedb2_answer_of(const char *name, int *value);
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca);

static int answer(const char *name)
{
    int value = -1;
    return fakedb2_answer_of(name, &value) ? value : -1;
}

int db2GetSnapshotSize(uint32_t version, struct fakedb2_snapshot_size *request,
                       struct fakedb2_sqlca *ca)
{
    char line[4096], v[128];
    int n = snprintf(line, sizeof line, "db2GetSnapshotSize %u %d %u", version,
                     request ? request->node : 0, request ? request->snapshot_class : 0);
    if (request && request->request) {
        uint32_t count = 0;
        memcpy(&count, request->request, sizeof count);
        const struct fakedb2_monitor_object *objects =
            (const struct fakedb2_monitor_object *)((const char *)request->request + 4);
        for (uint32_t i = 0; i < count && i < 16 && n < (int)sizeof line; ++i)
            n += snprintf(line + n, sizeof line - (size_t)n, objects[i].name[0] ? " %x:%.128s" : " %x",
                          objects[i].type, objects[i].name);
    }
    fakedb2_record(line);
    fakedb2_fill("db2GetSnapshotSize", ca);
    if (request && request->size)
        *request->size = fakedb2_text_of("db2GetSnapshotSize.size", v, sizeof v) ? (uint32_t)atol(v) : 0;
    return answer("db2GetSnapshotSize");
}

int db2GetSnapshot(uint32_t version, struct fakedb2_snapshot *request, struct fakedb2_sqlca *ca)
{
    char line[200], path[4096];
    snprintf(line, sizeof line, "db2GetSnapshot %u %u %d", version, request ? request->size : 0,
             request ? request->node : 0);
    fakedb2_record(line);
    fakedb2_fill("db2GetSnapshot", ca);
    int rc = answer("db2GetSnapshot");
    if (rc != 0 || !request || !fakedb2_text_of("db2GetSnapshot.stream", path, sizeof path)) return rc;
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (size > (long)request->size) {
        if (ca) ca->sqlcode = 1606;
    } else if (size > 0 && fread(request->buffer, 1, (size_t)size, f) != (size_t)size) {
        rc = -1;
    }
    fclose(f);
    return rc;
}

int db2MonitorSwitches(uint32_t version, struct fakedb2_switches *request, struct fakedb2_sqlca *ca)
{
    char line[200];
    int n = snprintf(line, sizeof line, "db2MonitorSwitches %u %d ", version, request ? request->node : 0);
    for (int i = 0; request && request->groups && i < 7; ++i)
        n += snprintf(line + n, sizeof line - (size_t)n, "%u", request->groups[i].input);
    fakedb2_record(line);
    fakedb2_fill("db2MonitorSwitches", ca);
    return answer("db2MonitorSwitches");
}

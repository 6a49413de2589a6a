/* The stand-in's history scan: rows from the fixture, written into the
 * entry record's buffers within their sizes as DB2 does; the record's event
 * SQLCA is written for every entry, so a caller must give one. A row's own
 * "db2History.rowN.sqlcode" fails that entry only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

/* Plays back a history scan from fixture text. Opening reads the row count and rewinds, each fetch
   advances one row and unpacks its colon-separated fields into the caller's entry, and closing
   only records the call. The position sits in file-wide statics, not behind the handle, so one
   scan runs at a time and a new open restarts it. */
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_record(const char *line);
void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca);

static int hist_rows, hist_next;

/* Copies at most the buffer's size and sets length to the bytes stored, not those offered. The
   terminator is added only when there is room: "TBSP1" into a size of 4 leaves "TBSP", length 4,
   with no NUL. Readers must therefore go by length. */
static void put(struct fakedb2_text *t, const char *text, size_t n)
{
    if (!t->data || t->size == 0) return;
    size_t k = n < t->size ? n : t->size;
    memcpy(t->data, text, k);
    if (k < t->size) t->data[k] = '\0';
    t->length = (uint32_t)k;
}

int db2HistoryOpenScan(uint32_t version, struct fakedb2_hist_open *request, struct fakedb2_sqlca *ca)
{
    char line[300], v[32];
    (void)version;
    snprintf(line, sizeof line, "db2HistoryOpenScan %s %s %u", request && request->alias ? request->alias : "-",
             request && request->timestamp ? request->timestamp : "-", request ? request->action : 0);
    fakedb2_record(line);
    fakedb2_fill("db2HistoryOpenScan", ca);
    /* Without a row count the scan still opens, and the first fetch returns -1. */
    hist_rows = fakedb2_text_of("db2History.rows", v, sizeof v) ? atoi(v) : 0;
    hist_next = 0;
    if (request) {
        request->rows = (uint32_t)hist_rows;
        request->max_spaces = 4;
        request->max_streams = 1;
        request->handle = 5;
    }
    return 0;
}

int db2HistoryGetEntry(uint32_t version, struct fakedb2_hist_get *request, struct fakedb2_sqlca *ca)
{
    char key[48], row[128], line[64];
    (void)version;
    snprintf(line, sizeof line, "db2HistoryGetEntry %u %u", request ? request->handle : 0, request ? request->action : 0);
    fakedb2_record(line);
    fakedb2_fill("db2HistoryGetEntry", ca);
    if (!request || !request->entry || hist_next >= hist_rows) return -1;
    struct fakedb2_hist_entry *e = request->entry;
    /* DB2 writes the event's SQLCA into the caller's record, whatever the row. */
    memset(e->event, 0, sizeof *e->event);
    memcpy(e->event->sqlcaid, "SQLCA   ", 8);
    e->event->sqlcabc = (int32_t)sizeof *e->event;
    /* The increment comes first, so fixture rows count from 1 and both keys below use the same
       number. A missing row is consumed too: its fetch fails and the next one moves on. */
    snprintf(key, sizeof key, "db2History.row%d.sqlcode", ++hist_next);
    /* Set after the shared fill so that the row's own code is the one left standing. The row is
       still unpacked and the call can still return 0. */
    if (fakedb2_text_of(key, row, sizeof row)) ca->sqlcode = atoi(row);
    snprintf(key, sizeof key, "db2History.row%d", hist_next);
    if (!fakedb2_text_of(key, row, sizeof row)) return -1;
    /* OP:TIMESTAMP:OPTYPE:OBJECT:SPACES */
    char *f[5] = {0}, *save = NULL;
    int n = 0;
    /* "B:20240101120000:F:D:TS1+TS2" gives operation B, that timestamp, optype F, object D and two
       spaces. strtok_r skips empty fields, so an omitted middle field shifts the later ones left. */
    for (char *t = strtok_r(row, ":", &save); t && n < 5; t = strtok_r(NULL, ":", &save)) f[n++] = t;
    e->operation = f[0] ? f[0][0] : ' ';
    put(&e->object_part, f[1] ? f[1] : "", f[1] ? strlen(f[1]) : 0);
    e->optype = f[2] ? f[2][0] : ' ';
    e->object = f[3] ? f[3][0] : ' ';
    e->spaces_returned = 0;
    char *save2 = NULL;
    /* Names beyond the caller's spaces_given are dropped without an error. */
    for (char *t = f[4] ? strtok_r(f[4], "+", &save2) : NULL; t && e->spaces_returned < e->spaces_given;
         t = strtok_r(NULL, "+", &save2))
        put(&e->spaces[e->spaces_returned++], t, strlen(t));
    return 0;
}

int db2HistoryCloseScan(uint32_t version, uint16_t *handle, struct fakedb2_sqlca *ca)
{
    char line[64];
    (void)version;
    snprintf(line, sizeof line, "db2HistoryCloseScan %u", handle ? *handle : 0);
    fakedb2_record(line);
    fakedb2_fill("db2HistoryCloseScan", ca);
    return 0;
}

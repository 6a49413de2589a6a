/* The stand-in's database state calls: quiesce, unquiesce and drop answer
 * the fixture's number and SQLCA; the configuration read fills each value
 * buffer from the fixture's typed value, the connected partition's first;
 * the client query puts the
 * fixture's product signature into the SQLCA. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

/* Plays four kinds of database call from the fixture alone, keeping no state of its own here. Each
   call first records one line describing its request, then fills the SQLCA, and takes its return
   code from the answer stored under its own name. The configuration read and the client query go
   on to write further fixture values into the caller's memory. */
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_record(const char *line);
int fakedb2_answer_of(const char *name, int *value);
void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca);
long fakedb2_connect_node(void);

/* The return code is -1 when the fixture holds no answer for name, so a test must state success
   explicitly. */
static int named_call(const char *name, const char *subject, struct fakedb2_sqlca *ca)
{
    char line[300];
    int v;
    snprintf(line, sizeof line, "%s %s", name, subject ? subject : "-");
    fakedb2_record(line);
    fakedb2_fill(name, ca);
    return fakedb2_answer_of(name, &v) ? v : -1;
}

int db2DatabaseQuiesce(uint32_t version, struct fakedb2_quiesce *request, struct fakedb2_sqlca *ca)
{
    (void)version;
    return named_call("db2DatabaseQuiesce", request ? request->name : NULL, ca);
}

int db2DatabaseUnquiesce(uint32_t version, struct fakedb2_quiesce *request, struct fakedb2_sqlca *ca)
{
    (void)version;
    return named_call("db2DatabaseUnquiesce", request ? request->name : NULL, ca);
}

int sqledrpd_api(char *name, char *reserved, struct fakedb2_sqlca *ca)
{
    (void)reserved;
    return named_call("sqledrpd_api", name, ca);
}

int db2CfgGet(uint32_t version, struct fakedb2_cfg *request, struct fakedb2_sqlca *ca)
{
    char line[300];
    int n = snprintf(line, sizeof line, "db2CfgGet %s %u", request && request->name ? request->name : "-",
                     request ? request->flags : 0);
    (void)version;
    /* snprintf returns the length it wanted, so n can pass the buffer size once the line is cut;
       the check on n ends the loop before the remaining size would wrap round. */
    for (uint32_t i = 0; request && i < request->count && n < (int)sizeof line; ++i)
        n += snprintf(line + n, sizeof line - (size_t)n, " %u", request->params[i].token);
    fakedb2_record(line);
    fakedb2_fill("db2CfgGet", ca);
    int v, rc = fakedb2_answer_of("db2CfgGet", &v) ? v : -1;
    /* Any answer other than 0 leaves the caller's value buffers untouched. */
    for (uint32_t i = 0; rc == 0 && request && i < request->count; ++i) {
        char key[64], value[128];
        /* "db2CfgGet.TOKEN.NODE" answers for the connected partition first. */
        snprintf(key, sizeof key, "db2CfgGet.%u.%ld", request->params[i].token, fakedb2_connect_node());
        /* A negative node skips the partition key, leaving only the plain token key below. */
        int found = fakedb2_connect_node() >= 0 && fakedb2_text_of(key, value, sizeof value);
        snprintf(key, sizeof key, "db2CfgGet.%u", request->params[i].token);
        if (!found && !fakedb2_text_of(key, value, sizeof value)) continue;
        if (!request->params[i].value) continue;
        /* Splits at the first colon only, so "u16:7" gives type "u16" and data "7", and later
           colons stay in the data. Data is located before the colon is overwritten with the
           terminator. */
        char *colon = strchr(value, ':');
        const char *data = colon ? colon + 1 : "";
        if (colon) *colon = '\0';
        if (strcmp(value, "u16") == 0) {
            uint16_t x = (uint16_t)atoi(data);
            /* Copied as bytes because the char buffer need not be aligned for the integer. */
            memcpy(request->params[i].value, &x, sizeof x);
        } else if (strcmp(value, "i32") == 0) {
            int32_t x = atoi(data);
            memcpy(request->params[i].value, &x, sizeof x);
        } else if (strcmp(value, "byte") == 0) {
            request->params[i].value[0] = (char)atoi(data);
        } else {
            strcpy(request->params[i].value, data);
        }
    }
    return rc;
}

int sqleqryi_api(uint16_t alias_length, char *alias, uint16_t count, struct fakedb2_client_info *items,
                 struct fakedb2_sqlca *ca)
{
    char line[128], product[64];
    snprintf(line, sizeof line, "sqleqryi_api %u %s %u %u", alias_length, alias ? alias : "-", count,
             items && count ? items[0].type : 0);
    fakedb2_record(line);
    fakedb2_fill("sqleqryi_api", ca);
    int v, rc = fakedb2_answer_of("sqleqryi_api", &v) ? v : -1;
    if (ca && fakedb2_text_of("sqleqryi_api.product", product, sizeof product)) {
        /* Runs after fakedb2_fill so that the product replaces what the field held. At most 8
           bytes are copied without a terminator: a 10 character text loses its last two, and a
           shorter one is followed by zeros. */
        memset(ca->sqlerrp, 0, sizeof ca->sqlerrp);
        memcpy(ca->sqlerrp, product, strlen(product) < 8 ? strlen(product) : 8);
    }
    return rc;
}

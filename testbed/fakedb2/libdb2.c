/* The stand-in for DB2's client library: exports the entry points the
 * administration layer binds. Each call is appended by name to the file
 * FAKEDB2_CALLS names (when set) and answers the number given for it in the
 * file FAKEDB2_ANSWERS names ("NAME VALUE" lines), else -1: an entry point
 * whose answer the fixture does not give never reports success. Built a
 * second time without one entry point (FAKEDB2_LOSE), as a library that
 * lost a symbol. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/fakedb2/fakedb2_api.h"

static int answer(const char *name)
{
    const char *calls = getenv("FAKEDB2_CALLS");
    if (calls && *calls) {
        FILE *f = fopen(calls, "a");
        if (f) {
            fprintf(f, "%s\n", name);
            fclose(f);
        }
    }
    int result = -1;
    const char *answers = getenv("FAKEDB2_ANSWERS");
    FILE *f = answers && *answers ? fopen(answers, "r") : NULL;
    if (f) {
        char key[128];
        int value;
        while (fscanf(f, "%127s %d", key, &value) == 2)
            if (strcmp(key, name) == 0) {
                result = value;
                break;
            }
        fclose(f);
    }
    return result;
}

#define FAKEDB2_STR(x) #x
#define FAKEDB2_XSTR(x) FAKEDB2_STR(x)

/* DB2's arguments are taken as words and left alone. */
#define FAKEDB2_DEFINE(name)                                                                   \
    int name(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6)                      \
    {                                                                                          \
        (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6;                           \
        return answer(#name);                                                                  \
    }

#ifdef FAKEDB2_LOSE
/* The lost entry point is defined under another name. */
#define SQLGetDiagRec SQLGetDiagRec_lost
#endif

FAKEDB2_ENTRY_POINTS(FAKEDB2_DEFINE)

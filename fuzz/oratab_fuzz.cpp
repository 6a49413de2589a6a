// An oratab file as any host may hold it: the reader takes only lines that
// fit, never keeps a home twice or a SID twice under one home, and every
// home it keeps is a directory.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oracrs.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    FILE *f = bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f)
        return 0;
    qj_oracrs_home_t *homes = nullptr;
    int line_no = 0;
    qj_oracrs_read_oratab_stream(f, &line_no, &homes);
    fclose(f);
    for (const qj_oracrs_home_t *h = homes; h; h = h->next) {
        FZ_CHECK(h->home && *h->home);
        struct stat st {};
        FZ_CHECK(stat(h->home, &st) == 0 && S_ISDIR(st.st_mode));
        for (const qj_oracrs_home_t *o = h->next; o; o = o->next)
            FZ_CHECK(strcmp(h->home, o->home) != 0);
        for (const qj_oracrs_sid_t *s = h->sids; s; s = s->next) {
            FZ_CHECK(s->sid && *s->sid && strcmp(s->sid, "*") != 0);
            FZ_CHECK(strlen(s->sid) <= QJ_ORATAB_LINE_MAX);
            for (const qj_oracrs_sid_t *t = s->next; t; t = t->next)
                FZ_CHECK(strcmp(s->sid, t->sid) != 0);
        }
    }
    qj_oracrs_free_homes(homes);
    return 0;
}

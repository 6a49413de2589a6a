// A record file as the appliance index's lookups read it: loaded through the
// zvlink file system from a local file into a record-cache database (its rows
// appended to the cache's own tables), then paged through with the record
// query, with and without a subspace. First byte: page size (low 6 bits + 1),
// both outputs (bit 6), a subspace (bit 7). Every page is newest first, the
// raw output as long as the list, and the offset grows by at least the rows
// returned.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"
#include "qvr/lib/protocols/index_prot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    const int32_t page = (in.select & 63) + 1;
    const bool both = in.select & 64;
    const char *subspace = (in.select & 128) ? "s/" : "";
    static const std::string path = "/tmp/zv_lookup_fuzz." + std::to_string(getpid()) + ".rec";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(in.bytes.data(), 1, in.bytes.size(), f);
    fclose(f);
    static aftdinfo local;
    zv_index_t h;
    h.fsys = {DEV_TYPE_ADV_FILE, &local};
    sqlite3 *db = nullptr;
    if (errinfo *e = create_sqlite_mem_db(&db)) {
        msg_free(e);
        return 0;
    }
    errinfo *e = zv_create_record_tables(db);
    for (const char *sql : {"CREATE TABLE tbl_submap (subspace TEXT, savetime INTEGER)",
                            "ATTACH DATABASE ':memory:' AS backupdb"})
        if (!e)
            e = call_sqlite3_exec(db, sql);
    if (!e)
        e = load_file_db_into_memory_db(&h, path.c_str(), 1, 0, db);
    if (!e)
        e = call_sqlite3_exec(db, "INSERT INTO tbl_submap SELECT DISTINCT 's/', savetime FROM "
                                  "tbl_idx_records");
    int32_t offset = 0;
    for (int round = 0; !e && round < 16; ++round) {
        qvrfx6_query q{};
        zv_idxrec_lst_t *list = nullptr;
        raw_idxrec_lst_t *raw = nullptr;
        uint32_t count = 0;
        const int32_t before = offset;
        e = lookup_idxrec_db(db, &q, &h, subspace, 0, page, &offset, &list, &count,
                             both ? &raw : nullptr);
        uint32_t listed = 0, raws = 0;
        for (zv_idxrec_lst_t *n = list; n; n = n->next, ++listed)
            FZ_CHECK(!n->next || n->next->rec->sr_savetime <= n->rec->sr_savetime);
        for (raw_idxrec_lst_t *n = raw; n; n = n->next)
            ++raws;
        FZ_CHECK(listed == count);
        FZ_CHECK(!both || raws == count);
        FZ_CHECK(offset - before >= static_cast<int32_t>(count) && offset - before <= page);
        zv_idxrec_lst_t_free(list);
        raw_idxrec_lst_t_free(raw);
        if (offset == before)
            break;
    }
    msg_free(e);
    destroy_sqlite_db(db);
    unlink(path.c_str());
    return 0;
}

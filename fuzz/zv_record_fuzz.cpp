// The appliance index's record files and their blobs. First byte: 0 a
// save-set blob, 1 an index entry blob (each decoded, encoded again and
// decoded back to the same bytes), else a whole record file: loaded through
// the zvlink file system from a local file, its save-set row read and every
// entry blob decoded.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// Takes one record through decode, encode, decode and encode. The two encodings are compared with
// each other and not with the input, so a blob that decodes but was packed differently from what
// filter writes still passes. Bytes the decoder refuses end the run early. Once accepted, a record
// must encode, and that encoding must decode again.
template <typename T>
void blob(const std::vector<char> &bytes, bool (*decode)(const void *, size_t, T *),
          bool_t (*filter)(XDR *, T *))
{
    T rec{};
    if (!decode(bytes.data(), bytes.size(), &rec))
        return;
    std::string once, twice;
    FZ_CHECK(fz::encode([&](XDR *x) { return filter(x, &rec); }, once));
    // The second decode needs only the bytes in once, so rec is let go here.
    filter(&__xdr, &rec);
    T back{};
    FZ_CHECK(decode(once.data(), once.size(), &back));
    FZ_CHECK(fz::encode([&](XDR *x) { return filter(x, &back); }, twice));
    filter(&__xdr, &back);
    FZ_CHECK(once == twice);
}

void record_file(const std::vector<char> &bytes)
{
    // The process id keeps fuzzers running side by side off each other's file; within one process
    // the same path is rewritten on each run.
    static const std::string path = "/tmp/zv_record_fuzz." + std::to_string(getpid()) + ".rec";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    static aftdinfo local;
    zv_index_t h;
    h.fsys = {DEV_TYPE_ADV_FILE, &local};
    sqlite3 *mem = nullptr;
    if (errinfo *err = create_sqlite_mem_db(&mem)) {
        msg_free(err);
        return;
    }
    // On an error the queries are skipped, but control still reaches the shared cleanup below.
    errinfo *err = load_file_db_into_memory_db(&h, path.c_str(), 0, 0, mem);
    if (!err) {
        ss_lst *list = nullptr;
        // The two lookups differ in key and output: by path into a list, then by the name "n" into
        // raw rows. Either may fail, so its error is just freed.
        msg_free(lookup_ss_db(mem, nullptr, 1, path.c_str(), &list, nullptr));
        ss_lst_free_all(list);
        raw_ss_t *raw = nullptr;
        msg_free(lookup_ss_db(mem, "n", 1, nullptr, nullptr, &raw));
        raw_ss_t_free(raw);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(mem, "SELECT xdr FROM tbl_idx_records LIMIT 64", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                idxrec6 rec{};
                // SQLite's blob pointer holds only until the next step or finalize, so each row is
                // decoded and released inside its own pass. An empty blob arrives as a null
                // pointer with length 0.
                if (zv_decode_idx_blob(sqlite3_column_blob(st, 0),
                                       static_cast<size_t>(sqlite3_column_bytes(st, 0)), &rec))
                    xdr_idxrec6(&__xdr, &rec);
            }
        }
        // Finalizing comes before the database is destroyed, since SQLite won't close a connection
        // with a live statement; after a failed prepare st is null and this does nothing.
        sqlite3_finalize(st);
    }
    msg_free(err);
    destroy_sqlite_db(mem);
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // The remainder decides, so 3 is a save-set blob again and 5 a record file.
    switch (in.select % 3) {
    case 0:
        blob<ss_t>(in.bytes, zv_decode_ss_blob, xdr_ss_t);
        break;
    case 1:
        blob<idxrec6>(in.bytes, zv_decode_idx_blob, xdr_idxrec6);
        break;
    default:
        record_file(in.bytes);
        break;
    }
    return 0;
}

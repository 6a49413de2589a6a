// Committing one save set of 100,000 index entries into an appliance index
// record file: rows inserted into the session's memory database, then the
// whole database copied into the record file through the zvlink file system
// (appliance stand-in on tmpfs: dev 0; local disk on tmpfs: dev 1). Anchor:
// Debian's sqlite3 shell inserting the same rows (the same blobs, one
// transaction) into a memory database and writing it out with ".backup",
// run as a subprocess right after ours (counter "ratio": ours / anchor).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fsys_standins.h"
#include "messages/attrlist.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr int kEntries = 100000;

struct Row {
    std::string name, fid, cattr, blob;
    saverec rec{};
};

std::vector<Row> &rows()
{
    static std::vector<Row> r = [] {
        std::vector<Row> v(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            Row &w = v[static_cast<size_t>(i)];
            w.name = "/data/dir" + std::to_string(i / 100) + "/file" + std::to_string(i);
            w.fid = "fid" + std::to_string(i);
            w.cattr = std::string(64, static_cast<char>('a' + i % 26));
            w.rec.sr_id = static_cast<uint64_t>(i);
            w.rec.sr_size = 4096;
            w.rec.sr_savetime = 1767000000;
            w.rec.sr_appid = 7;
            w.rec.sr_filename = w.name.data();
            w.rec.sr_fid = {static_cast<uint32_t>(w.fid.size()), w.fid.data()};
            w.rec.sr_catype = CATYPE_NONE;
            w.rec.sr_cattr = {static_cast<uint32_t>(w.cattr.size()), w.cattr.data()};
            char buf[ZV_IDXREC_XDR_MAX];
            XDR x{};
            __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
            xdr_idxrec6(&x, &w.rec);
            w.blob.assign(buf, XDR_GETPOS(&x));
        }
        return v;
    }();
    return r;
}

std::string hex(const std::string &s)
{
    static const char *d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The shell's script: the same rows in one transaction, then .backup.
std::string shell_script(const std::string &dir)
{
    const std::string path = dir + "/shell.sql";
    std::ofstream out(path);
    out << "CREATE TABLE tbl_idx_records (filename TEXT, fid TEXT, savetime INTEGER, xdr BLOB);\n"
           "CREATE TABLE tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr BLOB);\nBEGIN;\n";
    for (const Row &w : rows())
        out << "INSERT INTO tbl_idx_records VALUES ('" << w.name << "', '" << w.fid
            << "', 1767000000, X'" << hex(w.blob) << "');\n";
    out << "COMMIT;\n.backup '" << dir << "/shell.rec'\n";
    return path;
}

double commit_once(zv_index_t &h, uint64_t t)
{
    const auto start = std::chrono::steady_clock::now();
    char rec[ZV_PATH_MAX];
    msg_free(zv_get_rec_path2(&h, t, rec, sizeof rec));
    msg_free(zv_make_parent_dirs(&h, rec));
    msg_free(zv_create_empty_file(&h, rec));
    sqlite3 *mem = nullptr;
    msg_free(create_sqlite_mem_db(&mem));
    msg_free(zv_create_record_tables(mem));
    ss_t ss{};
    ss.ss_time = static_cast<int64_t>(t);
    ss.ss_name = const_cast<char *>("bench");
    ss.ss_host = const_cast<char *>("client1");
    msg_free(zv_insert_ss_record(mem, &ss));
    for (const Row &w : rows())
        if (errinfo *err = zv_insert_idx_record(mem, &w.rec)) {
            msg_free(err);
            break;
        }
    errinfo *err = load_save_sqldb(&h, mem, rec, 1, 0);
    destroy_sqlite_db(mem);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return err ? -1 : s;
}

void BM_ZvRecordCommit(benchmark::State &state)
{
    const bool appliance = state.range(0) == 0;
    bench::FsysStandIns standins(SKYFS_SO, ZVLINK_SO);
    zv_index_t h;
    aftdinfo local;
    std::string disk;
    if (appliance) {
        h.zv.host = const_cast<char *>("zv1");
        h.zv.devpath = const_cast<char *>("/unit1");
        h.zv.storage_unit = const_cast<char *>("/unit1");
        h.zv.user = const_cast<char *>("alice");
        h.zv.password = const_cast<char *>("secret");
        h.fsys = {DEV_TYPE_ZV, &h.zv};
        msg_free(zv_connection_init(&h.zv, 0x1000000, 255, 1, 0, 0, 1, 0));
        attrlist_set(&h.attrs, "Server independent device path", "/unit1/idx");
    } else {
        h.fsys = {DEV_TYPE_ADV_FILE, &local};
        disk = standins.dir + "/local";
        attrlist_set(&h.attrs, "Server independent device path", disk.c_str());
    }
    attrlist_set(&h.attrs, "auth index", "client1");
    zv_set_thread_appid(7);
    rows();
    const std::string script = shell_script(standins.dir);
    uint64_t t = 1767000000;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const double s = commit_once(h, t++);
        if (s < 0) {
            state.SkipWithError("commit failed");
            break;
        }
        state.SetIterationTime(s);
        ours += s;
    }
    for (int64_t i = 0; i < state.iterations(); ++i) {
        std::remove((standins.dir + "/shell.rec").c_str());
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(("sqlite3 :memory: < '" + script + "' >/dev/null").c_str());
        anchor += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) {
            state.SkipWithError("sqlite3 shell failed");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations()) * kEntries;
    state.counters["entries_per_s"] = ours > 0 ? n / ours : 0;
    state.counters["anchor"] = anchor > 0 ? n / anchor : 0;
    state.counters["ratio"] = ours > 0 && anchor > 0 ? anchor / ours : 0;
    if (appliance)
        msg_free(zv_connection_fini(&h.zv));
    attrlist_free(h.attrs);
}
BENCHMARK(BM_ZvRecordCommit)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

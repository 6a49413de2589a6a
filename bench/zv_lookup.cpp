// Paged lookups of the appliance index over 500 save sets (20 entries each,
// six "_ts10k_" buckets, two subspaces) on the appliance stand-in on tmpfs,
// written once by Debian's sqlite3 shell: every page of 1,000 entries, newest
// first. Cold: the record cache dropped before each walk, so every record
// file is read through the zvlink file system; warm: the cache kept.
// Anchor: the sqlite3 shell gathering the same files (each ATTACHed, its
// rows copied into one table, DETACHed) and querying them newest first,
// run as a subprocess (counter "ratio": our rate / the shell's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fsys_standins.h"
#include "messages/attrlist.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/savestream/clientattr.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr int kSets = 500;
constexpr int kEntries = 20;
constexpr int64_t kBase = 1767000000;

std::string hex(const char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += d[static_cast<unsigned char>(p[i]) >> 4];
        out += d[static_cast<unsigned char>(p[i]) & 15];
    }
    return out;
}

struct Fixture {
    bench::FsysStandIns standins{SKYFS_SO, ZVLINK_SO};
    std::string disk = standins.dir + "/zv/hosts/zv1/fs/unit1/idx";
    std::vector<std::string> files;
    index_handle_t *session = nullptr;

    Fixture()
    {
        std::filesystem::create_directories(disk);
        std::string script = standins.dir + "/write.sql";
        std::ofstream out(script);
        for (int i = 0; i < kSets; ++i) {
            int64_t t = kBase + i * 97;
            std::string dir = disk + "/client1/7/2.0/meta_rec/" + (i % 2 ? "db_a" : "db_b") +
                              "/_ts10k_" + std::to_string(t / 10000);
            std::filesystem::create_directories(dir);
            files.push_back(dir + "/" + std::to_string(t) + ".rec");
            out << "ATTACH '" << files.back() << "' AS r;\nPRAGMA r.journal_mode = OFF;\n"
                << "PRAGMA r.synchronous = OFF;\nBEGIN;\n"
                << "CREATE TABLE r.tbl_idx_records (filename TEXT, fid TEXT, savetime INTEGER, "
                   "xdr BLOB);\n"
                << "CREATE TABLE r.tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr BLOB);\n";
            for (int j = 0; j < kEntries; ++j) {
                std::string name = "/data/set" + std::to_string(i) + "/file" + std::to_string(j);
                std::string fid = "fid" + std::to_string(j);
                saverec r{};
                r.sr_id = static_cast<uint64_t>(j);
                r.sr_size = 4096;
                r.sr_savetime = t;
                r.sr_appid = 7;
                r.sr_filename = name.data();
                r.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
                r.sr_catype = CATYPE_NONE;
                char buf[ZV_IDXREC_XDR_MAX];
                XDR x{};
                __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
                xdr_idxrec6(&x, &r);
                out << "INSERT INTO r.tbl_idx_records VALUES ('" << name << "', '" << fid << "', "
                    << t << ", X'" << hex(buf, XDR_GETPOS(&x)) << "');\n";
            }
            out << "INSERT INTO r.tbl_ss_records VALUES ('db', " << t << ", X'00');\n"
                << "COMMIT;\nDETACH r;\n";
        }
        out.close();
        if (std::system(("sqlite3 -batch :memory: < '" + script + "' > /dev/null").c_str()) != 0)
            std::fprintf(stderr, "zv_lookup: the sqlite3 shell failed\n");
        attr *a = nullptr;
        char *scrambled = rapdecrypt("secret", Rap_builtin_legacy_key);
        attrlist_set(&a, "hosts", "zv1");
        attrlist_set(&a, "Server independent device path", "/unit1/idx");
        attrlist_set(&a, "username", "alice");
        attrlist_set(&a, "password", scrambled);
        attrlist_set(&a, "Disable DFA-ZV", "False");
        attrlist_set(&a, "auth index", "client1");
        std::free(scrambled);
        CLIENT *c = nullptr;
        errinfo *e = zv_pconn(a, &c);
        attrlist_free(a);
        if (!e)
            e = index_start_zv(c, "client1", 7, ZV_MODE_READ, 0, &session);
        if (e)
            std::fprintf(stderr, "zv_lookup: no session: %s\n", e->text ? e->text : "");
    }
    ~Fixture()
    {
        idx_cleanup_rec_cache();
        index_free_handle_zv(session);
    }

    // Every page of the walk; the entries seen.
    size_t walk()
    {
        qvrfx6_query q{};
        q.name_space = 7;
        qvrfx_last *cursor = nullptr;
        size_t total = 0;
        do {
            uint32_t count = 1000;
            idxrec6 **recs = nullptr;
            if (errinfo *e = index_lookup_6_zv(session, &cursor, &q, &count, &recs)) {
                std::fprintf(stderr, "zv_lookup: %s\n", e->text ? e->text : "");
                break;
            }
            total += count;
            index_free_records(count, recs);
        } while (cursor);
        std::free(cursor);
        return total;
    }

    // The shell's run over the same files; seconds.
    double shell_run()
    {
        std::string script = standins.dir + "/query.sql";
        {
            std::ofstream out(script);
            out << "CREATE TABLE t (filename TEXT, fid TEXT, savetime INTEGER, xdr BLOB);\n";
            for (const std::string &f : files)
                out << "ATTACH '" << f << "' AS r;\nINSERT INTO t SELECT * FROM "
                    << "r.tbl_idx_records;\nDETACH r;\n";
            out << "SELECT count(*) FROM (SELECT xdr FROM t ORDER BY savetime DESC);\n"
                << "SELECT hex(xdr) FROM t ORDER BY savetime DESC;\n";
        }
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(("sqlite3 -batch :memory: < '" + script + "' > /dev/null").c_str());
        auto t1 = std::chrono::steady_clock::now();
        return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : 0;
    }
};

// Destroyed at exit, which removes the stand-ins' directory.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void report(benchmark::State &state, size_t entries, double ours, double anchor)
{
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries),
                                                         benchmark::Counter::kIsRate);
    if (ours > 0 && anchor > 0)
        state.counters["ratio"] = anchor / ours;
}

// Walks timed against the shell's query of the same files, each run
// right after ours; cold drops the record cache before every walk.
void timed_walks(benchmark::State &state, bool cold)
{
    Fixture &f = fixture();
    if (!cold)
        f.walk();
    size_t entries = 0;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        if (cold)
            idx_cleanup_rec_cache();
        auto t0 = std::chrono::steady_clock::now();
        entries = f.walk();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        anchor += f.shell_run();
        state.ResumeTiming();
    }
    report(state, entries, ours, anchor);
}

void BM_LookupCold(benchmark::State &state)
{
    timed_walks(state, true);
}

void BM_LookupWarm(benchmark::State &state)
{
    timed_walks(state, false);
}

void BM_ShellAttachQuery(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.shell_run());
}

}  // namespace

BENCHMARK(BM_LookupCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LookupWarm)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShellAttachQuery)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();

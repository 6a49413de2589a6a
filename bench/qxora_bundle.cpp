// The bundles of one RMAN backup over 500 datafiles (a level-0 set, its
// level-1 set, an archived-log set; each piece in two copies) built through
// the access layer's queries against the stand-in libclntsh.so, which plays
// RMAN's backup views from a fixture; as the anchor, as many trivial
// statements (one row, one column) on the same connection and library as the
// bundle run executes, the stand-in's per-statement cost on both sides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/oracle_statements.h"
#include "backup/oracle/admin/qxora_bundle.h"
#include "backup/oracle/admin/qxora_orcl.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "testutil/testfiles.h"

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using namespace oratest;
// The anchor's statement, answered last in the fixture: the stand-in looks
// it up through every other statement, as the bundle run's last ones.
const char TRIVIAL[] = "select 1 from dual";

std::string fmt(const char *format, int a, int b)
{
    char buf[4096];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}
std::string fmt(const char *format, int a, int b, int c, int d)
{
    char buf[4096];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

// Sets 100/1 (level 0) and 200/2 (level 1) of the same `files` datafiles,
// 300/3 an archived-log set; each set's piece in copies 1 and 2.
std::string fixture(int files)
{
    struct Set {
        int stamp, count;
        const char *type;
        int level;
    } sets[] = {{100, 1, "D", 0}, {200, 2, "I", 1}, {300, 3, "L", 0}};
    std::ostringstream out;
    for (const Set &s : sets)
        for (int copy = 1; copy <= 2; ++copy) {
            const std::string handle = "p" + std::to_string(s.stamp) + "-c" + std::to_string(copy);
            out << "stmt " << PIECE_BY_NAME << "\nbinds " << handle << "\nrow " << handle << "\t"
                << s.stamp << "\t" << s.count << "\tSBT_TAPE\t" << s.stamp + copy
                << "\tA\tTAG1\t1\t" << copy << "\n";
        }
    for (const Set &s : sets) {
        out << "stmt " << fmt(SET_BY_KEY, s.stamp, s.count) << "\nrow " << s.stamp / 10 << "\t"
            << s.type << "\t" << s.level << "\tSBT_TAPE\n";
        out << "stmt " << fmt(PIECES_BY_KEY, s.stamp, s.count) << "\n";
        for (int copy = 1; copy <= 2; ++copy)
            out << "row p" << s.stamp << "-c" << copy << "\t" << s.stamp << "\t" << s.count
                << "\tSBT_TAPE\t" << s.stamp + copy << "\tA\tTAG1\t1\t" << copy << "\t0\n";
        out << "stmt " << fmt(DATAFILES_BY_KEY, s.stamp, s.count) << "\n";
        if (*s.type != 'L')
            for (int f = 1; f <= files; ++f)
                out << "row " << s.stamp * 100 + f << "\t" << s.stamp * 100 + f << "\t" << f << "\t"
                    << s.level << "\t" << 10 * f << "\t" << (s.level ? 800 : 500) << "\t"
                    << (s.level ? 500 : 0) << "\t2024-03-05 10:00:00\t/u01/data" << f
                    << ".dbf\t0\n";
        out << "stmt " << fmt(SPFILE_BY_KEY, s.stamp, s.count) << "\n";
    }
    // Each datafile backup's chain: itself, then the other set's backup of its file.
    for (int f = 1; f <= files; ++f)
        for (const Set &s : {sets[0], sets[1]}) {
            const int id = s.stamp * 100 + f;
            out << "stmt " << fmt(CHAIN, id, id, id, id) << "\n";
            for (const Set &t : {s, s.level ? sets[0] : sets[1]})
                out << "row " << t.stamp * 100 + f << "\t" << t.stamp * 100 + f << "\t" << f << "\t"
                    << t.stamp << "\t" << t.count << "\t" << t.level << "\t" << 10 * f << "\t"
                    << (t.level ? 800 : 500) << "\t" << (t.level ? 500 : 0)
                    << "\t2024-03-05 10:00:00\n";
        }
    out << "stmt " << TRIVIAL << "\nrow 1\n";
    return out.str();
}

struct Bed {
    std::string dir, fixture_path, log;
    qxora_orcl_ctx *ctx = nullptr;
    std::string why;
    bool up(int files)
    {
        dir = testutil::make_temp_dir("qxbundlebench");
        fixture_path = dir + "/fixture";
        log = dir + "/calls.log";
        std::ofstream(fixture_path) << fixture(files);
        setenv("FAKEOCI_FIXTURE", fixture_path.c_str(), 1);
        unsetenv("FAKEOCI_LOG");
        unsetenv("QVR_OCI_LIBRARY");
        ctx = qxora_orcl_create(nullptr);
        if (!ctx)
            return (why = "no query context", false);
        if (tqv_error_t err = qxora_orcl_connect(ctx, FAKEOCI_FULL_HOME, "rman", "secret", "ORCL",
                                                 OCI_DATABASE_AUTHENTICATION)) {
            tqv_error_destroy(err);
            return (why = "no connection to the stand-in library", false);
        }
        return true;
    }
    // One bundle run; the number of bundles, -1 on failure.
    int bundles()
    {
        val *handles = nullptr;
        for (int stamp : {100, 200, 300})
            for (int copy = 1; copy <= 2; ++copy)
                vallist_add(&handles,
                            ("p" + std::to_string(stamp) + "-c" + std::to_string(copy)).c_str());
        backup_bundle_t *list = nullptr;
        tqv_error_t err = qxora_orcl_backup_piece_bundle_create(ctx, handles, &list);
        int n = err ? -1 : 0;
        for (const backup_bundle_t *b = list; b; b = b->next)
            ++n;
        tqv_error_destroy(err);
        qxora_orcl_free_bundles(list);
        vallist_free(handles);
        return n;
    }
    // The statements one bundle run executes, from the stand-in's call log.
    long statements()
    {
        setenv("FAKEOCI_LOG", log.c_str(), 1);
        bundles();
        unsetenv("FAKEOCI_LOG");
        std::ifstream in(log);
        long n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.rfind("execute ", 0) == 0;
        return n;
    }
    ~Bed()
    {
        qxora_orcl_destroy(ctx);
        if (!dir.empty())
            testutil::remove_tree(dir);
    }
};

void BM_Bundles500Datafiles(benchmark::State &state)
{
    const int files = static_cast<int>(state.range(0));
    Bed bed;
    if (!bed.up(files)) {
        state.SkipWithError(bed.why.c_str());
        return;
    }
    // Two bundles (the chain, the logs), each split into its two copies.
    if (bed.bundles() != 4) {
        state.SkipWithError("the bundle run did not give four bundles");
        return;
    }
    const long statements = bed.statements();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const double t0 = now();
        const int n = bed.bundles();
        const double t1 = now();
        for (long i = 0; i < statements; ++i)
            qj_oci_exec_stmt(bed.ctx->database, TRIVIAL);
        const double t2 = now();
        if (n != 4) {
            state.SkipWithError("a bundle run failed");
            break;
        }
        ours += t1 - t0;
        anchor += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["datafiles"] = 2.0 * files;
    state.counters["statements"] = static_cast<double>(statements);
    if (ours > 0 && anchor > 0) {
        const double runs = static_cast<double>(state.iterations());
        state.counters["bundle_ms"] = 1e3 * ours / runs;
        state.counters["anchor_ms"] = 1e3 * anchor / runs;
        // Our rate over the anchor's: above 1 the run costs less than its
        // statements alone would.
        state.counters["ratio"] = anchor / ours;
    }
}
BENCHMARK(BM_Bundles500Datafiles)
    ->Arg(250)
    ->Arg(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The anchor alone: trivial statements on the stand-in, as many as a
// 500-file bundle run executes.
void BM_TrivialStatements(benchmark::State &state)
{
    Bed bed;
    if (!bed.up(500)) {
        state.SkipWithError(bed.why.c_str());
        return;
    }
    const long statements = bed.statements();
    for (auto _ : state)
        for (long i = 0; i < statements; ++i)
            benchmark::DoNotOptimize(qj_oci_exec_stmt(bed.ctx->database, TRIVIAL));
    state.counters["statements"] = static_cast<double>(statements);
}
BENCHMARK(BM_TrivialStatements)->Unit(benchmark::kMillisecond);

}  // namespace

// The walker's save rate without a server: one big file of real data (4 GiB
// by default, --file_mib=N; less when the scratch file system is short) and
// a tree of small files (100,000 by default, --files=N; 10 x 10 directories)
// through asm_save into a counting stream. Anchors on the same page-cached
// files, as subprocesses right after ours: `cat FILE >/dev/null` for the big
// file; `find . -printf '%s\n' >/dev/null` and `tar -cf - . | cat >/dev/null`
// for the tree (tar skips reading data when it writes to /dev/null itself).
// And word text (32 MiB, --text_mib=N) saved under a `+compressasm -gzip`
// or `-bzip2` directive against `gzip -6 -c` and `bzip2 -9 -c` of the same
// file (bench_asm_compress times the codec alone on in-memory sections).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/asm_bench.h"

namespace {

using asmbench::MiB;

uint64_t File_bytes = 4096 * MiB;
uint64_t Tree_files = 100000;
uint64_t Text_bytes = 32 * MiB;

struct BigFile {
    std::string dir, file;
    uint64_t size = 0;
    bool ok = false;
};

const BigFile &big_file()
{
    static const BigFile made = [] {
        BigFile b;
        b.size = asmbench::fit(File_bytes, 1);
        b.dir = testutil::make_real_temp_dir("bench_asm_walk");
        if (b.dir.empty())
            return b;
        b.file = b.dir + "/big";
        b.ok = asmbench::write_dense(b.file, b.size) && asmbench::allocated(b.file) >= b.size;
        return b;
    }();
    return made;
}

void BM_SaveBigFile(benchmark::State &state)
{
    const BigFile &b = big_file();
    if (!b.ok) {
        state.SkipWithError("cannot write the data file");
        return;
    }
    const std::string cat = "cat '" + b.file + "' >/dev/null";
    asmbench::run_seconds(cat);  // the page cache holds the file from here on
    double ours = 0, anchor = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const double t0 = asmbench::now();
        const int r = asmbench::save_counted(b.dir, &bytes);
        ours += asmbench::now() - t0;
        state.PauseTiming();
        if (r != ASM_OK || bytes < b.size)
            state.SkipWithError("the save failed or left data out");
        anchor += asmbench::run_seconds(cat);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size));
    asmbench::put_rates(state, b.size, ours, anchor);
    state.counters["stream_over_file"] = static_cast<double>(bytes) / static_cast<double>(b.size);
    state.SetLabel(std::to_string(b.size / MiB) + " MiB");
}
BENCHMARK(BM_SaveBigFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct SmallTree {
    std::string dir;
    uint64_t files = 0, data = 0;
    bool ok = false;
};

// Ten directories of ten subdirectories, the files spread over the hundred
// leaves; sizes 1 to 4096 bytes.
const SmallTree &small_tree()
{
    static const SmallTree made = [] {
        SmallTree t;
        t.dir = testutil::make_real_temp_dir("bench_asm_tree");
        if (t.dir.empty())
            return t;
        const unsigned char *d = asmbench::noise().data();
        t.ok = true;
        for (uint64_t i = 0; t.ok && i < Tree_files; ++i) {
            const std::string top = t.dir + "/d" + std::to_string(i % 10);
            const std::string leaf = top + "/e" + std::to_string(i / 10 % 10);
            if (i < 100) {
                if (i < 10)
                    t.ok = mkdir(top.c_str(), 0755) == 0;
                t.ok = t.ok && mkdir(leaf.c_str(), 0755) == 0;
            }
            const size_t size = 1 + (i * 2654435761u) % 4096;
            const std::string name = leaf + "/f" + std::to_string(i);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            t.ok = t.ok && fd >= 0 &&
                   write(fd, d + i % (60 * MiB), size) == static_cast<ssize_t>(size);
            if (fd >= 0)
                close(fd);
            t.data += size;
            ++t.files;
        }
        return t;
    }();
    return made;
}

void BM_SaveSmallFiles(benchmark::State &state)
{
    const SmallTree &t = small_tree();
    if (!t.ok) {
        state.SkipWithError("cannot make the tree");
        return;
    }
    const std::string find = "cd '" + t.dir + "' && find . -printf '%s\\n' >/dev/null";
    const std::string tar = "cd '" + t.dir + "' && tar -cf - . | cat >/dev/null";
    asmbench::run_seconds(tar);  // names, inodes and data cached from here on
    double ours = 0, by_find = 0, by_tar = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const double t0 = asmbench::now();
        const int r = asmbench::save_counted(t.dir, &bytes);
        ours += asmbench::now() - t0;
        state.PauseTiming();
        if (r != ASM_OK || bytes < t.data)
            state.SkipWithError("the save failed or left data out");
        by_find += asmbench::run_seconds(find);
        by_tar += asmbench::run_seconds(tar);
        state.ResumeTiming();
    }
    const double files = static_cast<double>(t.files) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(files));
    if (ours > 0 && by_find > 0 && by_tar > 0) {
        state.counters["files_per_s"] = files / ours;
        state.counters["find_files_per_s"] = files / by_find;
        state.counters["tar_files_per_s"] = files / by_tar;
        state.counters["ratio_find"] = by_find / ours;
        state.counters["ratio_tar"] = by_tar / ours;
        state.counters["ratio"] = by_tar / ours;
    }
    state.SetLabel(std::to_string(t.files) + " files, " + std::to_string(t.data / MiB) + " MiB");
}
BENCHMARK(BM_SaveSmallFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Word text, as bench_asm_compress codes it section by section.
std::string word_text(uint64_t size)
{
    static const char *words[] = {"backup ", "walker ", "section ", "volume ", "index\n",
                                  "client ", "save ",   "recover ", "2026 ",   "tree "};
    std::mt19937 g(1);
    std::string b;
    b.reserve(size + 16);
    while (b.size() < size) {
        b += words[g() % 10];
        if (g() % 7 == 0)
            b.push_back(static_cast<char>(g()));
    }
    b.resize(size);
    return b;
}

struct TextDir {
    std::string dir, file;
    uint64_t size = 0;
    bool ok = false;
};

// A directory whose directive file puts the text file under compressasm
// with the codec's option.
const TextDir &text_dir(int codec)
{
    static TextDir made[2];
    TextDir &t = made[codec];
    if (t.dir.empty()) {
        t.dir = testutil::make_real_temp_dir(codec ? "bench_asm_bzip2" : "bench_asm_gzip");
        t.file = t.dir + "/data.txt";
        t.size = asmbench::fit(Text_bytes, 2);
        const std::string text = word_text(t.size);
        const std::string qvr = std::string("+compressasm ") + (codec ? "-bzip2" : "-gzip") +
                                " : *.txt\n";
        FILE *f = std::fopen(t.file.c_str(), "wb");
        FILE *q = std::fopen((t.dir + "/.qvr").c_str(), "wb");
        t.ok = f && q && std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
               std::fwrite(qvr.data(), 1, qvr.size(), q) == qvr.size();
        t.ok = (!f || std::fclose(f) == 0) && (!q || std::fclose(q) == 0) && t.ok;
    }
    return t;
}

// Seconds and output bytes of `cmd FILE | wc -c`; negative seconds on failure.
double tool_run(const std::string &cmd, const std::string &file, uint64_t *out_bytes)
{
    const std::string line = cmd + " '" + file + "' | wc -c";
    const double t0 = asmbench::now();
    FILE *p = popen(line.c_str(), "r");
    unsigned long long n = 0;
    const bool ok = p && std::fscanf(p, "%llu", &n) == 1;
    if (p)
        pclose(p);
    *out_bytes = n;
    return ok ? asmbench::now() - t0 : -1;
}

void BM_SaveCompressed(benchmark::State &state)
{
    const int codec = static_cast<int>(state.range(0));
    const TextDir &t = text_dir(codec);
    if (!t.ok) {
        state.SkipWithError("cannot write the text file");
        return;
    }
    const char *tool = codec ? "bzip2 -9 -c" : "gzip -6 -c";
    double ours = 0, anchor = 0;
    uint64_t bytes = 0, tool_bytes = 0;
    for (auto _ : state) {
        const double t0 = asmbench::now();
        const int r = asmbench::save_counted(t.dir, &bytes);
        ours += asmbench::now() - t0;
        state.PauseTiming();
        // Word text shrinks to well under a third: more means the directive
        // did not reach the file.
        if (r != ASM_OK || bytes > t.size / 3)
            state.SkipWithError("the save failed or did not compress");
        const double a = tool_run(tool, t.file, &tool_bytes);
        if (a < 0)
            state.SkipWithError("the tool failed");
        anchor += a;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size));
    asmbench::put_rates(state, t.size, ours, anchor);
    state.counters["size"] = tool_bytes
                                 ? static_cast<double>(bytes) / static_cast<double>(tool_bytes)
                                 : 0;
    state.SetLabel(std::string(codec ? "-bzip2 against bzip2 -9, " : "-gzip against gzip -6, ") +
                   std::to_string(t.size / MiB) + " MiB");
}
BENCHMARK(BM_SaveCompressed)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("bzip2")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    File_bytes = asmbench::take_flag(&argc, argv, "file_mib", File_bytes / MiB) * MiB;
    Tree_files = asmbench::take_flag(&argc, argv, "files", Tree_files);
    Text_bytes = asmbench::take_flag(&argc, argv, "text_mib", Text_bytes / MiB) * MiB;
    return asmbench::run_main(argc, argv);
}

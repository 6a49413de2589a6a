// Path conversion for system calls: bytes per second through
// qj_syscalls_utf8s_to_mbs and to marked text, for a 7-bit path and for a path
// whose components hold marked raw bytes and real UTF-8 characters.
// The converters are opened once per process, so the whole run uses one
// locale: PATHCONV_LOCALE, by default en_US.ISO-8859-1 (characters go through
// iconv); PATHCONV_LOCALE=C.UTF-8 measures the pass-through case.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjencode.h"

namespace {

const std::string kAscii =
    "/nsr/backups/clients/hostname.example.com/db/archive/2024/03/segment-000123.dat";
// The same shape with marked raw bytes (EF A2/A3 escapes) and UTF-8 characters.
const std::string kMarked =
    "/nsr/backups/clients/h\xEF\xA3\xA9te.example.com/db/\xC3\xA9t\xC3\xA9/2024/"
    "\xEF\xA2\x80\xEF\xA3\xBF/segment-gr\xC3\xBC\xC3\x9F.dat";

const bool kLocaleSet = [] {
    const char *name = getenv("PATHCONV_LOCALE");
    setenv("LC_ALL", name && *name ? name : "en_US.ISO-8859-1", 1);
    return setlocale(LC_ALL, "") != nullptr;
}();

void to_system(benchmark::State &state, const std::string &path)
{
    if (!kLocaleSet) {
        state.SkipWithError("locale not available");
        return;
    }
    for (auto _ : state) {
        char *out = qj_syscalls_utf8s_to_mbs(path.c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path.size()));
}

void BM_SyscallPathAscii(benchmark::State &state)
{
    to_system(state, kAscii);
}
void BM_SyscallPathMarked(benchmark::State &state)
{
    to_system(state, kMarked);
}

void BM_RawNameToMarked(benchmark::State &state)
{
    std::string raw = kAscii;
    raw[20] = '\xE9';
    raw[40] = '\xFF';
    raw[60] = '\x80';
    char out[1024];
    for (auto _ : state) {
        size_t len = 0;
        benchmark::DoNotOptimize(qj_mbs_to_mbts(out, raw.c_str(), sizeof out, &len));
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_EnsurePathEncodingAscii(benchmark::State &state)
{
    char out[1024];
    for (auto _ : state) {
        size_t len = 0;
        benchmark::DoNotOptimize(qj_ensure_path_encoding(out, kAscii.c_str(), sizeof out, &len));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAscii.size()));
}

}  // namespace

BENCHMARK(BM_SyscallPathAscii)->UseRealTime();
BENCHMARK(BM_SyscallPathMarked)->UseRealTime();
BENCHMARK(BM_RawNameToMarked)->UseRealTime();
BENCHMARK(BM_EnsurePathEncodingAscii)->UseRealTime();

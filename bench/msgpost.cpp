// Posting one message to the message log, from one and from several threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

std::string Dir;

void open_log(const benchmark::State &)
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/msgpost_XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    Dir = tmpl;
    msg_log_open_custom((Dir + "/bench.raw").c_str(), "bench.raw", MSGLOG_RAW, 2, 4, 0);
}

void close_log(const benchmark::State &)
{
    msg_log_close();
    unlink((Dir + "/bench.raw").c_str());
    rmdir(Dir.c_str());
}

void BM_PostLogLine(benchmark::State &state)
{
    for (auto _ : state) {
        errinfo *e = msg_create(71193, 52002, "Cannot open %s: %s\n", ARGDESC_FILE,
                                "/var/lib/qvr/index/client one", ARGDESC_ERRSTR,
                                "No such file or directory");
        msg_post(MSG_LOG, e);
        msg_free(e);
    }
    state.SetItemsProcessed(state.iterations());
}

// Posting alone, on a record made once.
void BM_PostOnly(benchmark::State &state)
{
    errinfo *e = msg_create(71193, 52002, "Cannot open %s: %s\n", ARGDESC_FILE,
                            "/var/lib/qvr/index/client one", ARGDESC_ERRSTR,
                            "No such file or directory");
    for (auto _ : state)
        msg_post(MSG_LOG, e);
    msg_free(e);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PostLogLine)
    ->Setup(open_log)
    ->Teardown(close_log)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_PostOnly)->Setup(open_log)->Teardown(close_log)->Threads(1)->Threads(8)->UseRealTime();

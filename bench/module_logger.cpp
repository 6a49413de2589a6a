// Module logger lines at level 9 to a file destination (each line opens,
// locks, writes, flushes and closes the file) against a plain write(2) of the
// same lines to a descriptor kept open in append mode. 1 and 8 threads; with
// the mutex on, the threads share one logger, else each has its own (as
// separate processes would).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "module/log/tqv_logger.h"
#include "testutil/testfiles.h"

namespace {

// Removed with the program's end.
struct LogDir {
    std::string path = testutil::make_temp_dir("bench_logger.");
    ~LogDir() { testutil::remove_tree(path); }
};

const std::string &log_dir()
{
    static const LogDir dir;
    return dir.path;
}

const std::string Line(120, 'l');

tqv_logger_t new_logger(const std::string &path, bool mutex)
{
    tqv_logger_t lg = tqv_logger_create(path.c_str(), TQV_LOG_NEWLINE | TQV_LOG_TIME, 9);
    if (lg && mutex)
        tqv_error_destroy(tqv_logger_enable_mutex(lg));
    return lg;
}

// One logger that every thread of the mutex runs shares; made once.
tqv_logger_t shared_logger(const std::string &path)
{
    static tqv_logger_t lg = new_logger(path, true);
    return lg;
}

void BM_LoggerLines(benchmark::State &state)
{
    const bool mutex = state.range(0) != 0;
    const std::string path = log_dir() + (mutex ? "/shared.log" : "/own.log");
    tqv_logger_t lg = mutex ? shared_logger(path) : new_logger(path, false);
    if (!lg) {
        state.SkipWithError("no logger");
        return;
    }
    for (auto _ : state)
        tqv_logger_msg_level(lg, 9, "%s", Line.c_str());
    if (!mutex)
        tqv_logger_destroy(lg);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        unlink(path.c_str());
}
BENCHMARK(BM_LoggerLines)->ArgName("mutex")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

void BM_PlainWrite(benchmark::State &state)
{
    const std::string path = log_dir() + "/plain.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string line = Line + "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        unlink(path.c_str());
}
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

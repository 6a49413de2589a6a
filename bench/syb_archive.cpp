// Archive rate of a Sybase dump: a fixture device (QVR_BENCH_MIB, default
// 256 MiB of random bytes, on /dev/shm) dumped in one and two stripes by
// "dump database ... to "qvrsyb::..." [stripe on ...]" sent through the
// Sybase session layer to the stand-in Open Client libraries, whose backup
// server writes it through archdouble.so and the XBSA library to the
// stand-in server, one object per stripe, in the backup server's smallest
// block (4 KiB, its default) and its largest (64 KiB, SYB_MAX_IOSIZE), by
// the media daemon's three roads: procedure 39 records (`path:0`, the
// shared-memory segment refused), immediate saves into the stand-in's
// default segment of 4 buffers of 64 KiB (`path:1`) and into one of 8 of
// 256 KiB (`path:2`), the client's wait for a free buffer at its default
// snooze; and loaded back ("load database ... from"), the device then checked byte for
// byte. The anchor is a plain loopback socket writing the same bytes as
// 10240-byte records, run after each of ours ("ratio": our MB/s over its).
// The stand-in backup server runs a command's stripes one after another.
// The media daemon is found through the port mapper, so the program runs in
// its own network namespace, where the stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_session.h"
#include "bench/loopback_sink.h"
#include "bench/private_net.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr size_t kRecord = 10240;
constexpr size_t kChunk = 1u << 20;
constexpr uint32_t kSeed = 2463534242u;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t device_bytes()
{
    const char *mib = std::getenv("QVR_BENCH_MIB");
    const long n = mib ? std::atol(mib) : 0;
    return static_cast<uint64_t>(n > 0 ? n : 256) << 20;
}

// The device's bytes, a chunk at a time: the same stream for the same seed.
class DeviceBytes {
public:
    void next(std::vector<unsigned char> &chunk)
    {
        for (unsigned char &c : chunk) {
            x_ ^= x_ << 13, x_ ^= x_ >> 17, x_ ^= x_ << 5;
            c = static_cast<unsigned char>(x_);
        }
    }

private:
    uint32_t x_ = kSeed;
};

bool write_device(const std::string &path, uint64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    DeviceBytes bytes;
    std::vector<unsigned char> chunk(kChunk);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size; at += kChunk) {
        bytes.next(chunk);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
        ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
    }
    return close(fd) == 0 && ok;
}

// True when the file holds exactly the device's bytes.
bool device_intact(const std::string &path, uint64_t size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    DeviceBytes bytes;
    std::vector<unsigned char> want(kChunk), got(kChunk);
    bool same = true;
    for (uint64_t at = 0; same && at < size; at += kChunk) {
        bytes.next(want);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
        same = read(fd, got.data(), n) == static_cast<ssize_t>(n) &&
               std::memcmp(got.data(), want.data(), n) == 0;
    }
    close(fd);
    return same;
}

// Seconds for a plain loopback socket to carry bytes as 10240-byte records.
double plain_socket(uint64_t bytes)
{
    return bench_anchor::plain_socket_seconds(bytes, kRecord, kRecord);
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// The driver's side of a dump: a system root with the applications'
// temporary directory and the env file, the script naming the device, the
// stand-in server and one login to the stand-in ASE server.
struct Road {
    std::string dir = testutil::make_temp_dir("sybarchbench.");
    std::string device;
    std::string env_file;
    qvrsimd_test::Proc server;
    CS_CONTEXT *context = nullptr;
    CS_CONNECTION *connection = nullptr;
    CS_COMMAND *command = nullptr;
    std::string failure;

    explicit Road(const std::string &name)
    {
        const std::string root = dir + "/root", tmp = root + "/qvr/apps/tmp";
        for (const std::string &d :
             {root, root + "/qvr", root + "/qvr/apps", tmp, root + "/qvr/apps/logs"})
            mkdir(d.c_str(), 0755);
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        const std::string pid = std::to_string(getpid());
        env_file = tmp + "/sybtmp_" + pid + ".txt";
        std::ofstream(env_file) << "QVR_CLIENT=localhost\nQVR_SERVER=localhost\n"
                                   "QVR_DEBUG_LEVEL=0\nQVR_KRIXSAVE_PID="
                                << pid
                                << "\nQVR_DEDUP_CACHE_ENABLED=FALSE\nQVR_DIRECT_ACCESS=No\n"
                                   "QVR_SAVESET_NAME=SYBASE:/ASE1\nQVR_KRIXSYBRESTORE_PID=0\n"
                                   "QVR_CALLING_OS_USER=krixbench\nsybase_db_name_4=pubs2\n"
                                   "src_instance=ASE1\n";
        std::ofstream(tmp + "/syb_flag_" + pid + ".tmp");
        const bool shm = access("/dev/shm", W_OK) == 0;
        device = (shm ? "/dev/shm/" + name + "." + pid : dir + "/" + name) + ".dev";
        std::ofstream(dir + "/fixture") << "device pubs2 " << device << "\n";
        setenv("FAKEOCS_FIXTURE", (dir + "/fixture").c_str(), 1);
        setenv("FAKEOCS_LOG", (dir + "/calls.log").c_str(), 1);
        const std::string lib = FAKEOCS_DIR;
        setenv("OCS_LIBINTL", (lib + "/libsybintl64.so").c_str(), 1);
        setenv("OCS_LIBCOMN", (lib + "/libsybcomn64.so").c_str(), 1);
        setenv("OCS_LIBTCL", (lib + "/libsybtcl64.so").c_str(), 1);
        setenv("OCS_LIBCS", (lib + "/libsybcs64.so").c_str(), 1);
        setenv("OCS_LIBCT", (lib + "/libsybct64.so").c_str(), 1);
        if (env_file.size() >= 100)
            failure = "the env file's path is longer than the libraries read";
        else if (!write_device(device, device_bytes()))
            failure = "cannot write the device " + device;
        else if (syb_load_ocs_api() != 0)
            failure = "the stand-in Open Client libraries did not load";
        else if (syb_login(1, "ASE1", "sa", "secret", nullptr, &context, &connection, &command) !=
                 CS_SUCCEED)
            failure = "the login failed";
    }
    ~Road()
    {
        if (context)
            syb_logout(&context, &connection, &command, CS_SUCCEED);
        server.stop();
        unlink(device.c_str());
        testutil::remove_tree(dir);
        unsetenv("KRIX_SYSROOT");
    }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // The stand-in server started (again) on port 111, in this road's state,
    // its media daemon taking the data by the road of path (0 records, 1 the
    // default segment, 2 a larger one). Its standard error (the refused
    // RPCSEC_GSS credentials it reports) goes to a file.
    bool restart(int path = 1)
    {
        static const char *const rules[] = {"refuse42\n", "", "buffers 8 262144\n"};
        server.stop();
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("masterd.conf", "mmd localhost\n") ||
            !server.write_file("mmd.conf", rules[path])) {
            failure = "cannot write the stand-in server's files";
            return false;
        }
        const bool started = benchnet::start_quiet(server, dir + "/qvrsimd.err",
                                                   {"--max-per-peer", "0", "--record-timeout",
                                                    "0"});
        if (!started)
            failure = "the stand-in server did not start: " + server.error();
        return started;
    }

    // "dump database pubs2 to S stripe on S ..." or the load's words.
    std::string statement(bool load, int stripes) const
    {
        const std::string specifier = "\"qvrsyb::pubs2..4." + std::to_string(stripes) + "." +
                                      env_file + "\"";
        std::string text =
            std::string(load ? "load database pubs2 from " : "dump database pubs2 to ") + specifier;
        for (int i = 1; i < stripes; ++i)
            text += " stripe on " + specifier;
        return text + " ";
    }

    // The statement ran and its backup server succeeded.
    bool run(bool load, int stripes)
    {
        std::ofstream(dir + "/calls.log", std::ios::trunc);
        const std::string text = statement(load, stripes);
        if (syb_exec_command(command, text.c_str()) == CS_SUCCEED)
            return true;
        failure = "the " + std::string(load ? "load" : "dump") + " failed:";
        std::ifstream log(dir + "/calls.log");
        for (std::string line; std::getline(log, line);)
            if (line.rfind("backupserver", 0) == 0)
                failure += " " + line + ";";
        return false;
    }
};

void report(benchmark::State &state, double secs)
{
    const uint64_t size = device_bytes();
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
    const double mbps = bytes / 1e6 / secs;
    double anchor_secs = 0;
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        anchor_secs += plain_socket(size);
    state.counters["MBps"] = mbps;
    if (anchor_secs > 0) {
        state.counters["anchor_MBps"] = bytes / 1e6 / anchor_secs;
        state.counters["ratio"] = anchor_secs / secs;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void set_block(int kib)
{
    // The backup server's default is its minimum block; SYB_MAX_IOSIZE moves it.
    if (kib > 4)
        setenv("SYB_MAX_IOSIZE", std::to_string(kib << 10).c_str(), 1);
    else
        unsetenv("SYB_MAX_IOSIZE");
}

void BM_SybDump(benchmark::State &state)
{
    const int stripes = static_cast<int>(state.range(0));
    set_block(static_cast<int>(state.range(1)));
    const int path = static_cast<int>(state.range(2));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road("dump");
    if (!road.failure.empty()) {
        state.SkipWithError(road.failure.c_str());
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = road.restart(path);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!ready || !road.run(false, stripes)) {
            state.SkipWithError(road.failure.c_str());
            return;
        }
        secs += since(t0);
    }
    report(state, secs);
}

void BM_SybLoad(benchmark::State &state)
{
    const int stripes = static_cast<int>(state.range(0));
    set_block(static_cast<int>(state.range(1)));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road("load");
    if (!road.failure.empty() || !road.restart() || !road.run(false, stripes)) {
        state.SkipWithError(road.failure.c_str());
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        // The load makes the device anew; only what it read can be there.
        state.PauseTiming();
        unlink(road.device.c_str());
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!road.run(true, stripes)) {
            state.SkipWithError(road.failure.c_str());
            return;
        }
        secs += since(t0);
        state.PauseTiming();
        const bool intact = device_intact(road.device, device_bytes());
        state.ResumeTiming();
        if (!intact) {
            state.SkipWithError("the loaded device differs from the dumped one");
            return;
        }
    }
    report(state, secs);
}

}  // namespace

BENCHMARK(BM_SybDump)
    ->ArgsProduct({{1, 2}, {4, 64}, {0, 1, 2}})
    ->ArgNames({"stripes", "block_kib", "path"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SybLoad)
    ->ArgsProduct({{1, 2}, {4, 64}})
    ->ArgNames({"stripes", "block_kib"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

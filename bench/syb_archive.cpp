// Archive rate of a Sybase dump: a fixture device (QVR_BENCH_MIB, default
// 64 MiB of random bytes, on /dev/shm) dumped in one and four stripes by
// "dump database ... to "qvrsyb::..." [stripe on ...]" sent through the
// Sybase session layer to the stand-in Open Client libraries, whose backup
// server writes it through libkrixaseapi (one object per stripe, each
// stripe on a thread of its own) to the stand-in server, in blocks of
// 64 KiB, 256 KiB and 1 MiB (the backup server's pair widened to 1 MiB,
// SYB_MAX_IOSIZE choosing); and loaded back ("load database ... from"),
// the device then checked byte for byte. The media daemon takes immediate
// saves into a segment of 8 buffers of 1 MiB.
// The anchor, run in the same round against the same stand-in: as many
// xbsacaller processes at once as there are stripes, each saving (or
// restoring) its stripe's share of the device through the XBSA library in
// the same blocks. Rounds alternate which of the two runs first; each dump
// and each anchor save starts on a fresh stand-in. The reported time is
// ours alone (manual time). Counters:
// MBps, anchor_MBps, ratio (our MB/s over the anchor's) and cpu_ratio (the
// anchor's CPU seconds, its processes', over ours: the backup server's and
// this process's).
// The media daemon is found through the port mapper, so the program runs in
// its own network namespace, where the stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "bench/private_net.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr size_t kChunk = 1u << 20;
constexpr uint32_t kSeed = 2463534242u;

using steady = std::chrono::steady_clock;

double since(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

// CPU seconds of this process and of its waited-for children so far.
double cpu_so_far()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

struct Took {
    double wall = 0, cpu = 0;
    void add(steady::time_point t0, double cpu0)
    {
        wall += since(t0);
        cpu += cpu_so_far() - cpu0;
    }
};

uint64_t device_bytes()
{
    const char *mib = std::getenv("QVR_BENCH_MIB");
    const long n = mib ? std::atol(mib) : 0;
    return static_cast<uint64_t>(n > 0 ? n : 64) << 20;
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

// Every command under sh at once; true when all exited 0.
bool run_all(const std::vector<std::string> &commands)
{
    std::vector<pid_t> pids;
    for (const std::string &c : commands) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return false;
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// The driver's side of a dump: a system root with the applications'
// temporary directory and the env file, the script naming the device, the
// stand-in server and one login to the stand-in ASE server.
struct Road {
    std::string dir = testutil::make_temp_dir("sybarchbench.");
    std::string device, shm;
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
        shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" + name + "." + pid : dir + "/" + name;
        device = shm + ".dev";
        std::ofstream(dir + "/fixture") << "device pubs2 " << device << "\nblocks 4096 1048576\n";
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
        else if (!restart())
            failure += " (at the start)";
    }
    ~Road()
    {
        if (context)
            syb_logout(&context, &connection, &command, CS_SUCCEED);
        server.stop();
        unlink(device.c_str());
        for (int k = 1; k <= 4; ++k) {
            unlink(part(k).c_str());
            unlink(back(k).c_str());
        }
        testutil::remove_tree(dir);
        unsetenv("KRIX_SYSROOT");
    }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // The stand-in server started (again) on port 111 with empty state, its
    // media daemon taking immediate saves into 8 buffers of 1 MiB. Its
    // standard error (the refused RPCSEC_GSS credentials it reports) goes
    // to a file.
    bool restart()
    {
        server.stop();
        testutil::remove_tree(server.statedir());
        mkdir(server.statedir().c_str(), 0700);
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("masterd.conf", "mmd localhost\n") ||
            !server.write_file("mmd.conf", "buffers 8 1048576\n")) {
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

    std::string part(int k) const { return shm + ".part." + std::to_string(k); }
    std::string back(int k) const { return shm + ".back." + std::to_string(k); }

    // The device cut as the backup server cuts it: one contiguous share
    // per stripe, for xbsacaller.
    bool split(int stripes)
    {
        const uint64_t size = device_bytes(), per = (size + stripes - 1) / stripes;
        bool ok = true;
        for (int k = 1; k <= stripes && ok; ++k) {
            const uint64_t offset = std::min<uint64_t>(per * (k - 1), size);
            const uint64_t length = std::min<uint64_t>(per, size - offset);
            ok = run_all({"dd if=" + device + " of=" + part(k) + " bs=1M iflag=skip_bytes," +
                          "count_bytes skip=" + std::to_string(offset) +
                          " count=" + std::to_string(length) + " status=none"});
        }
        return ok;
    }

    // xbsacaller saving (or restoring) every stripe's share at once in
    // blocks of block bytes; false when one failed.
    bool xbsacaller(bool restore, int stripes, uint64_t block)
    {
        std::vector<std::string> c;
        for (int k = 1; k <= stripes; ++k)
            c.push_back(std::string(XBSACALLER) + " " KRIXIFXBSA_SO " " + dir + "/caller." +
                        std::to_string(k) + ".messages " + (restore ? "restore " : "save ") +
                        (restore ? back(k) : part(k)) + " " + std::to_string(block) +
                        " --object=/BENCH" + std::to_string(k) +
                        " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No "
                        "2>/dev/null | grep -q '^[a-z]* 0 '");
        const bool ok = run_all(c);
        for (int k = 1; k <= stripes && restore; ++k)
            unlink(back(k).c_str());
        if (!ok)
            failure = std::string("xbsacaller's ") + (restore ? "restore" : "save") + " failed";
        return ok;
    }
};

void report(benchmark::State &state, const Took &ours, const Took &anchor)
{
    const double bytes = static_cast<double>(state.iterations()) *
                         static_cast<double>(device_bytes());
    state.counters["MBps"] = bytes / 1e6 / ours.wall;
    state.counters["anchor_MBps"] = bytes / 1e6 / anchor.wall;
    state.counters["ratio"] = anchor.wall / ours.wall;
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = anchor.cpu / ours.cpu;
    state.counters["cpu_s"] = ours.cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Which of ours and the anchor runs first in this round.
bool anchor_first()
{
    static unsigned round = 0;
    return (round++ & 1) != 0;
}

void BM_SybDump(benchmark::State &state)
{
    const int stripes = static_cast<int>(state.range(0));
    const uint64_t block = static_cast<uint64_t>(state.range(1)) << 10;
    setenv("SYB_MAX_IOSIZE", std::to_string(block).c_str(), 1);
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road("dump");
    if (!road.failure.empty() || !road.split(stripes)) {
        state.SkipWithError(road.failure.empty() ? "cannot split the device"
                                                 : road.failure.c_str());
        return;
    }
    Took ours, anchor;
    for (auto _ : state) {
        const bool first = anchor_first();
        const double before = ours.wall;
        bool ok = true;
        for (int turn = 0; ok && turn < 2; ++turn) {
            // Each side on a fresh server: the save times of the other's
            // sets would make its stripes wait for later seconds.
            const bool mine = (turn == 0) != first;
            ok = road.restart();
            const auto t0 = steady::now();
            const double c0 = cpu_so_far();
            ok = ok && (mine ? road.run(false, stripes) : road.xbsacaller(false, stripes, block));
            (mine ? ours : anchor).add(t0, c0);
        }
        state.SetIterationTime(ours.wall - before);
        if (!ok) {
            state.SkipWithError(road.failure.c_str());
            return;
        }
    }
    report(state, ours, anchor);
}

void BM_SybLoad(benchmark::State &state)
{
    const int stripes = static_cast<int>(state.range(0));
    const uint64_t block = static_cast<uint64_t>(state.range(1)) << 10;
    setenv("SYB_MAX_IOSIZE", std::to_string(block).c_str(), 1);
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road("load");
    if (!road.failure.empty() || !road.split(stripes) || !road.run(false, stripes) ||
        !road.xbsacaller(false, stripes, block)) {
        state.SkipWithError(road.failure.empty() ? "cannot split the device"
                                                 : road.failure.c_str());
        return;
    }
    Took ours, anchor;
    for (auto _ : state) {
        // The load makes the device anew; only what it read can be there.
        unlink(road.device.c_str());
        const bool first = anchor_first();
        const double before = ours.wall;
        bool ok = true;
        for (int turn = 0; ok && turn < 2; ++turn) {
            const bool mine = (turn == 0) != first;
            const auto t0 = steady::now();
            const double c0 = cpu_so_far();
            ok = mine ? road.run(true, stripes) : road.xbsacaller(true, stripes, block);
            (mine ? ours : anchor).add(t0, c0);
        }
        if (ok && !device_intact(road.device, device_bytes())) {
            road.failure = "the loaded device differs from the dumped one";
            ok = false;
        }
        state.SetIterationTime(ours.wall - before);
        if (!ok) {
            state.SkipWithError(road.failure.c_str());
            return;
        }
    }
    report(state, ours, anchor);
}

}  // namespace

BENCHMARK(BM_SybDump)
    ->ArgsProduct({{1, 4}, {64, 256, 1024}})
    ->ArgNames({"stripes", "block_kib"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SybLoad)
    ->ArgsProduct({{1, 4}, {64, 256, 1024}})
    ->ArgNames({"stripes", "block_kib"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Report round trips of RMAN channels to krixsbtreportd: 1 and 16 channel
// processes, released at once, each sending a channel start and then 200
// backup-piece starts through the SBT library's report client (each request
// written to the daemon's FIFO and its answer awaited on the channel's own
// FIFO). The anchor, run in the same round: a plain FIFO echo pair, a child
// that reads each request of the same size from one FIFO and writes an
// answer of the daemon's size to the channel's FIFO, for as many channel
// processes sending as many requests. Rounds alternate which runs first.
// Counters: round_trips_per_s, anchor (its rate), ratio (ours over the
// anchor's, wall clock) and cpu_ratio (the anchor's CPU seconds over ours:
// the channels' and the daemon's, or the echo child's).
// The daemon's channel-end sweep sends its job reports to the stand-in
// server, so the program runs in its own network namespace, where the
// stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/private_net.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjtime.h"
#include "module/app/krix_appid.h"
#include "oracle/qxora_report.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr int kPieces = 200;
// The daemon's answer: the FIFO frame, the report head and its text.
constexpr size_t kAnswer = 40 + 40 + 32;

using steady = std::chrono::steady_clock;

bool Private = benchnet::enter_private_net();

double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of a process not waited for (the daemon, a running child).
double process_cpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (fields.size() < 13)
        return 0;
    return static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The daemon of this process's key, found by its command line.
pid_t find_daemon(int key)
{
    const std::string want = "PROCESS_PID=" + std::to_string(key);
    pid_t found = 0;
    DIR *d = opendir("/proc");
    for (dirent *e; d && (e = readdir(d));) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmd.find("krixsbtreportd") != std::string::npos && cmd.find(want) != std::string::npos)
            found = pid;
    }
    if (d)
        closedir(d);
    return found;
}

// A channel or echo-client process waits at go, does its part, says so on
// done and ends.
struct Burst {
    int go[2] = {-1, -1}, done[2] = {-1, -1};
    std::vector<pid_t> children;
    Burst()
    {
        if (pipe(go) != 0 || pipe(done) != 0)
            go[0] = -1;
    }
    ~Burst()
    {
        for (int fd : {go[0], go[1], done[0], done[1]})
            if (fd >= 0)
                close(fd);
    }
    template <typename F>
    bool spawn(int n, F &&part)
    {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid < 0)
                return false;
            if (pid == 0) {
                close(go[1]);
                close(done[0]);
                char c;
                if (read(go[0], &c, 1) != 1)
                    _exit(2);
                const bool ok = part(i);
                const char mark = ok ? 'y' : 'n';
                if (write(done[1], &mark, 1) != 1)
                    _exit(2);
                _exit(0);
            }
            children.push_back(pid);
        }
        return true;
    }
    // Seconds from the release to the last "done"; negative on a failure.
    double run()
    {
        close(go[0]);
        go[0] = -1;
        close(done[1]);
        done[1] = -1;
        const auto t0 = steady::now();
        const std::string all(children.size(), 'y');
        if (write(go[1], all.data(), all.size()) != static_cast<ssize_t>(all.size()))
            return -1;
        bool ok = true;
        for (size_t i = 0; i < children.size(); ++i) {
            char c = 'n';
            ok = read(done[0], &c, 1) == 1 && c == 'y' && ok;
        }
        const double secs = std::chrono::duration<double>(steady::now() - t0).count();
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        return ok ? secs : -1;
    }
};

struct Road {
    std::string root = testutil::make_temp_dir("reportdbench.");
    std::string tmp;
    qvrsimd_test::Proc server;
    pid_t daemon = 0;
    int key = static_cast<int>(getpid());
    std::string failure;

    Road()
    {
        chmod(root.c_str(), 0755);
        qj_set_sysroot(root);
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777);
        qj_mkdirpath(find_qvrapps_logsdir().shown(), 0755);
        tmp = find_qvrapps_tmpdir().shown();
        krix_auth_as_module();
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !benchnet::start_quiet(server, root + "/qvrsimd.err", {})) {
            failure = "the stand-in server did not start";
            return;
        }
        if (std::system(("env KRIX_SYSROOT=" + root +
                         " " KRIXSBTREPORTD " -o PROCESS_PID=" + std::to_string(key))
                            .c_str()) != 0) {
            failure = "krixsbtreportd did not start";
            return;
        }
        char name[64];
        snprintf(name, sizeof name, "/krixsbtreportd_%08d.read", key);
        for (int i = 0; i < 200 && access((tmp + name).c_str(), F_OK) != 0; ++i)
            usleep(50000);
        daemon = find_daemon(key);
        if (access((tmp + name).c_str(), F_OK) != 0 || daemon <= 0)
            failure = "the daemon's FIFO did not appear";
    }
    ~Road()
    {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            for (int i = 0; i < 100 && kill(daemon, 0) == 0; ++i)
                usleep(50000);
        }
        server.stop();
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(root);
    }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // One burst of channels through the report client; seconds, and the
    // CPU seconds of the channels and the daemon.
    double ours(int channels, double *cpu)
    {
        Burst b;
        char host[256] = "";
        gethostname(host, sizeof host);
        const int64_t now = qj_time(nullptr);
        const int k = key;
        b.spawn(channels, [&](int i) {
            qxora_snmp_sess_t *s = qxora_snmp_sess_new(host, now, k);
            s->server = strdup("localhost");
            s->client = strdup("localhost");
            qxora_snmp_open_channel(nullptr, s, nullptr);
            bool ok = s->fifo_block != nullptr;
            // Each new piece is one request and its answer; a daemon
            // that stops answering turns the channel's reports off.
            for (int p = 0; ok && p < kPieces; ++p) {
                const std::string name = "piece_" + std::to_string(i) + "_" + std::to_string(p);
                qxora_snmp_add_piece(nullptr, s, name.c_str(), 1);
                ok = s->fifo_block != nullptr;
            }
            qxora_snmp_sess_free(s);
            return ok;
        });
        const double c0 = children_cpu(), d0 = process_cpu(daemon);
        const double secs = b.run();
        *cpu = children_cpu() - c0 + process_cpu(daemon) - d0;
        return secs;
    }

    // The same burst through a plain FIFO echo pair.
    double anchor(int channels, size_t request, double *cpu)
    {
        const std::string server_fifo = root + "/echo.read";
        unlink(server_fifo.c_str());
        std::vector<std::string> answers;
        for (int i = 0; i < channels; ++i) {
            answers.push_back(root + "/echo." + std::to_string(i) + ".write");
            unlink(answers.back().c_str());
            if (mkfifo(answers.back().c_str(), 0600) != 0)
                return -1;
        }
        if (mkfifo(server_fifo.c_str(), 0600) != 0)
            return -1;
        const long total = static_cast<long>(channels) * (kPieces + 1);
        const pid_t echo = fork();
        if (echo == 0) {
            const int in = open(server_fifo.c_str(), O_RDWR);
            std::vector<int> out;
            for (const std::string &a : answers)
                out.push_back(open(a.c_str(), O_RDWR));
            std::vector<char> buf(request), answer(kAnswer, 'a');
            for (long n = 0; n < total; ++n) {
                if (read(in, buf.data(), request) != static_cast<ssize_t>(request))
                    _exit(1);
                int who = 0;
                std::memcpy(&who, buf.data(), sizeof who);
                if (who < 0 || who >= channels ||
                    write(out[static_cast<size_t>(who)], answer.data(), answer.size()) !=
                        static_cast<ssize_t>(answer.size()))
                    _exit(1);
            }
            _exit(0);
        }
        Burst b;
        b.spawn(channels, [&](int i) {
            const int mine = open(answers[static_cast<size_t>(i)].c_str(), O_RDWR);
            std::vector<char> buf(request, 'r'), answer(kAnswer);
            std::memcpy(buf.data(), &i, sizeof i);
            bool ok = mine >= 0;
            for (int p = 0; ok && p <= kPieces; ++p) {
                const int out = open(server_fifo.c_str(), O_WRONLY);
                ok = out >= 0 && write(out, buf.data(), request) == static_cast<ssize_t>(request) &&
                     read(mine, answer.data(), answer.size()) ==
                         static_cast<ssize_t>(answer.size());
                if (out >= 0)
                    close(out);
            }
            return ok;
        });
        const double c0 = children_cpu();
        const double secs = b.run();
        int status = 0;
        waitpid(echo, &status, 0);
        // The clients' and, once it is waited for, the echo child's.
        *cpu = children_cpu() - c0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
    }
};

// The size of a backup-piece start as the report client sends it: the
// FIFO frame and the report message.
size_t request_size()
{
    qxora_snmp_sess_t *s = qxora_snmp_sess_new("host.example", 1700000000, 4242);
    s->server = strdup("localhost");
    s->client = strdup("localhost");
    qxora_snmp_sess_add_node(nullptr, s, "piece_0_100", 1);
    attr *list = qxora_snmp_start_list(s, 1);
    unsigned char buf[QXORA_SNMP_MSG_MAX];
    const size_t n = qxora_snmp_build_msg(s, QXORA_SNMP_BACKUP_START, list, nullptr, buf,
                                          sizeof buf);
    attrlist_free(list);
    qxora_snmp_sess_free(s);
    return 40 + n;
}

void BM_ReportRoundTrips(benchmark::State &state)
{
    const int channels = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.failure.empty()) {
        state.SkipWithError(road.failure.c_str());
        return;
    }
    const size_t request = request_size();
    static unsigned round = 0;
    double ours = 0, anchor = 0, ours_cpu = 0, anchor_cpu = 0;
    for (auto _ : state) {
        const bool anchor_first = (round++ & 1) != 0;
        for (int turn = 0; turn < 2; ++turn) {
            double cpu = 0;
            const bool mine = (turn == 0) != anchor_first;
            const double secs = mine ? road.ours(channels, &cpu)
                                     : road.anchor(channels, request, &cpu);
            if (secs < 0) {
                state.SkipWithError(mine ? "a channel's report went unanswered"
                                         : "the FIFO echo pair failed");
                return;
            }
            (mine ? ours : anchor) += secs;
            (mine ? ours_cpu : anchor_cpu) += cpu;
        }
    }
    const double trips = static_cast<double>(state.iterations()) * channels * (kPieces + 1);
    state.counters["round_trips_per_s"] = trips / ours;
    state.counters["anchor"] = trips / anchor;
    state.counters["ratio"] = anchor / ours;
    if (ours_cpu > 0)
        state.counters["cpu_ratio"] = anchor_cpu / ours_cpu;
    state.counters["request_bytes"] = static_cast<double>(request);
}

}  // namespace

BENCHMARK(BM_ReportRoundTrips)
    ->Arg(1)
    ->Arg(16)
    ->ArgName("channels")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One connector round trip (request 11, the server's status line, from a
// private MariaDB through krixmysqlclient) against a ping-pong of
// the same head and body sizes between two pipes and a forked echo child.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/mysql/mysql_api.h"
#include "bench/bench_anchor.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/errtype.h"
#include "testutil/mariadb_server.h"
#include "testutil/testfiles.h"

namespace {

bool read_all(int fd, char *p, size_t n)
{
    while (n) {
        ssize_t k = read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A child that answers each 16-byte head with a head and `body` bytes.
struct Echo {
    int to[2], from[2];
    pid_t pid;
    size_t body;
    explicit Echo(size_t body_size) : body(body_size)
    {
        if (pipe(to) != 0 || pipe(from) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            close(to[1]);
            close(from[0]);
            std::string reply(16 + body, 'r');
            char head[16];
            while (read_all(to[0], head, sizeof head))
                if (write(from[1], reply.data(), reply.size()) !=
                    static_cast<ssize_t>(reply.size()))
                    _exit(1);
            _exit(0);
        }
        close(to[0]);
        close(from[1]);
    }
    void round()
    {
        char head[16] = {11};
        std::string got(16 + body, '\0');
        if (write(to[1], head, sizeof head) != 16 || !read_all(from[0], got.data(), got.size()))
            abort();
    }
    ~Echo()
    {
        close(to[1]);
        close(from[0]);
        int st;
        waitpid(pid, &st, 0);
    }
};

void BM_MysqlclntStatRoundTrip(benchmark::State &state)
{
    mysqltest::MariaDbServer server;
    if (!server.ready()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    std::string root = testutil::make_temp_dir("mysqlbench.");
    mkdir((root + "/usr").c_str(), 0755);
    mkdir((root + "/usr/sbin").c_str(), 0755);
    symlink(MYSQLCLIENT, (root + "/usr/sbin/krixmysqlclient").c_str());
    symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3", (root + "/libmysqlclient.so").c_str());
    qj_set_sysroot(root);
    mysqlclnt_conn *handle = nullptr;
    errinfo *err = mysql_api_connect(&handle, nullptr, (root + "/").c_str(), "", "krix",
                                     mysqltest::Password, 0, server.socket().c_str(), "");
    if (err) {
        err_free(err);
        state.SkipWithError("connect failed");
        return;
    }
    size_t body = 0;
    bench_anchor::span s;
    for (auto _ : state) {
        char *text = nullptr;
        if ((err = mysqlclnt_mysql_stat(nullptr, handle, &text))) {
            err_free(err);
            state.SkipWithError("stat failed");
            break;
        }
        body = strlen(text) + 8;
        free(text);
    }
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    mysql_api_disconnect(handle, nullptr);
    {
        Echo echo(body);
        bench_anchor::report(state, ours, [&] { echo.round(); });
    }
    state.SetItemsProcessed(state.iterations());
    testutil::remove_tree(root);
}
BENCHMARK(BM_MysqlclntStatRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PipePingPong(benchmark::State &state)
{
    Echo echo(64);
    for (auto _ : state)
        echo.round();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipePingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

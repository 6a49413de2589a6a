// Files through the dedup agent's data channel (the stand-in agent, which
// hashes and stores each file and answers with its hash id) against the
// same bytes on a plain loopback socket whose peer answers each file with
// 64 bytes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/ddup_dvasm.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

constexpr size_t FILE_BYTES = 1 << 20;

std::string Agent_dir;
errinfo *reader(int, attr **, ddup_params *p)
{
    p->agent = DVAGENT;
    p->logs_dir = Agent_dir;
    p->user = "u";
    p->password = "p";
    p->client = "c";
    p->path = "/d/c";
    p->label = "1";
    return nullptr;
}

struct memfile {
    const std::string *data;
    size_t at;
};
ssize_t read_mem(void *h, char *buf, size_t n)
{
    auto *m = static_cast<memfile *>(h);
    const size_t k = std::min(n, m->data->size() - m->at);
    std::memcpy(buf, m->data->data() + m->at, k);
    m->at += k;
    return static_cast<ssize_t>(k);
}

std::string bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto &c : s)
        c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    return s;
}

void BM_DvdataFileToStandIn(benchmark::State &state)
{
    const std::string root = testutil::make_temp_dir("benchddup");
    qj_set_sysroot(root);
    Agent_dir = root + "/agent";
    std::system(("mkdir -p '" + root + "/usr/lib/qvr' '" + Agent_dir + "' && touch '" + root +
                 "/usr/lib/qvr/libdvctl.so'")
                    .c_str());
    ddup_param_reader old = ddup_set_param_reader(reader);
    ddup_session *s = nullptr;
    errinfo *e = ddup_session_start(0, "/data", nullptr, &s);
    if (e || !s) {
        state.SkipWithError("the stand-in agent did not start");
    } else {
        FILE *sink = std::fopen("/dev/null", "wb");
        XDR save;
        xdrstdio_create(&save, sink, XDR_ENCODE);
        const std::string data = bytes(FILE_BYTES, 1);
        unsigned n = 0;
        for (auto _ : state) {
            // Each file differs so that the agent stores each one.
            std::string name = "/f" + std::to_string(n++);
            sfhead h{};
            h.sf_more = TRUE;
            h.sf_magic = SF_MAGIC3;
            h.sf_saverec.sr_filename = name.data();
            h.sf_saverec.sr_size = data.size();
            ddup_file f{};
            f.name = name.c_str();
            f.head = &h;
            f.open = 1;
            f.regular = 1;
            memfile m{&data, 0};
            const ddup_file_io io{read_mem, &m};
            if (ddup_save_file(s, &save, -1, "/data", &f, &io) != 0) {
                state.SkipWithError("a file failed");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
        XDR_DESTROY(&save);
        std::fclose(sink);
        end_qvrdvagent(s, 2);
    }
    ddup_session_free(s);
    ddup_set_param_reader(old);
    qj_set_sysroot("");
    testutil::remove_tree(root);
}
BENCHMARK(BM_DvdataFileToStandIn)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: the same bytes per file, a 64-byte answer read back.
void BM_PlainSocketFileExchange(benchmark::State &state)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(l, 1);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    std::thread peer([l] {
        int c = accept(l, nullptr, nullptr);
        std::vector<char> buf(1 << 16);
        char answer[64] = {};
        for (size_t got = 0;;) {
            const ssize_t r = read(c, buf.data(), buf.size());
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
            for (; got >= FILE_BYTES; got -= FILE_BYTES)
                if (write(c, answer, sizeof answer) != sizeof answer)
                    break;
        }
        close(c);
    });
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        state.SkipWithError("no loopback connection");
    const std::string data = bytes(FILE_BYTES, 1);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size();) {
            const ssize_t w = write(c, data.data() + at, std::min<size_t>(65536, data.size() - at));
            if (w <= 0)
                break;
            at += static_cast<size_t>(w);
        }
        char answer[64];
        for (size_t got = 0; got < sizeof answer;) {
            const ssize_t r = read(c, answer + got, sizeof answer - got);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
    shutdown(c, SHUT_WR);
    close(c);
    peer.join();
    close(l);
}
BENCHMARK(BM_PlainSocketFileExchange)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

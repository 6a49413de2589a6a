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
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/ddup_dvasm.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

// Exactly 1,048,576 bytes per file. The sending loop and the plain socket's peer both use this
// value, and the peer counts by it to decide when a file is complete, so the two sides must change
// together.
constexpr size_t FILE_BYTES = 1 << 20;

// This id both names the key file, appkey.43, and goes to the client's authentication setup along
// with the same key bytes, so the two sides agree on one identity.
constexpr int32_t kAppid = 43;
constexpr unsigned char kAppKey[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                                  2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// The stand-in server with the agent's node resource, which the session's
// parameter reader asks for.
bool start_server(qvrsimd_test::Proc &proc)
{
    // The chain stops at the first failure, and its order matters: the key file is written before
    // the server starts, and the two program and version routes are added once it is running.
    if (!proc.write_file("appkey." + std::to_string(kAppid),
                         std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)) ||
        !proc.start() || !proc.route(390109, 2) || !proc.route(390113, 1))
        return false;
    qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
    Svcdb_cleanup();  // the thread's cached connection may be an earlier run's server
    attr *b = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                             nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_net(b, 1, 0, &db);
    attrlist_free(b);
    if (err || !db) {
        err_free(err);
        return false;
    }
    // The password is encrypted in place under the key set just before, so pw->text holds the
    // encrypted form by the time the attribute list is built from it.
    val *pw = val_new("p");
    setrapcryptkey(Rap_builtin_legacy_key);
    rap_crypt(pw);
    resource r{attrlist_build("type", "QVR De-duplication Node", nullptr, "name", "n1", nullptr,
                              "remote user", "u", nullptr, "password", pw->text, nullptr, "Domain",
                              "/d", nullptr, nullptr),
               {}};
    // The resource is created after pw is gone, so the list must not depend on pw's storage.
    vallist_free(pw);
    err = db->ops->create(db, &r);
    // The result is taken before err is released, because cleanup must run whether or not the
    // create succeeded.
    const bool ok = err == nullptr;
    err_free(err);
    attrlist_free(r.attrs);
    db->ops->close(db);
    return ok;
}

// A read cursor over a string it does not own; the string must outlive it. The position never
// passes the string's size, which keeps the subtraction in read_mem from wrapping.
struct memfile {
    const std::string *data;
    size_t at;
};
ssize_t read_mem(void *h, char *buf, size_t n)
{
    auto *m = static_cast<memfile *>(h);
    // The last read is cut to what is left, and a read at the end returns 0. With 65,536-byte
    // requests, a 1 MiB string gives 16 full reads and then 0.
    const size_t k = std::min(n, m->data->size() - m->at);
    std::memcpy(buf, m->data->data() + m->at, k);
    m->at += k;
    return static_cast<ssize_t>(k);
}

std::string bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // Unsigned arithmetic wraps, so a given seed and length yield the same bytes in each run. Both
    // benchmarks use seed 1 and therefore send identical data.
    unsigned x = seed * 2654435761u + 1;
    for (auto &c : s)
        c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    return s;
}

void BM_DvdataFileToStandIn(benchmark::State &state)
{
    const std::string root = testutil::make_temp_dir("benchddup");
    qj_set_sysroot(root);
    const char *logs = find_qvrdeduplogsdir();
    // The session needs these paths in place before it starts. When no log directory is found,
    // root stands in for it, which mkdir -p accepts although it already exists.
    std::system(("mkdir -p '" + root + "/usr/lib/qvr' '" + (logs ? logs : root) + "' && touch '" +
                 root + "/usr/lib/qvr/libdvctl.so'")
                    .c_str());
    qvrsimd_test::Proc server;
    const std::string agent = DVAGENT;
    // The command path is the agent's directory: cutting at the last slash turns /x/bin/agent into
    // /x/bin.
    attr *attrs = attrlist_build("server", "localhost", nullptr, "name", "c", nullptr,
                                 "De-duplication node", "n1", nullptr,
                                 "De-duplication command path",
                                 agent.substr(0, agent.rfind('/')).c_str(), nullptr, nullptr);
    // Stays null unless the session starts; the cleanup at the end is shared by the failed and the
    // successful paths.
    ddup_session *s = nullptr;
    errinfo *e = nullptr;
    if (!start_server(server)) {
        state.SkipWithError("the stand-in server did not start");
    } else if ((e = ddup_session_start(0, "/data", attrs, &s)) != nullptr || !s) {
        state.SkipWithError(
            (std::string("the stand-in agent did not start: ") + (e && e->text ? e->text : ""))
                .c_str());
    } else {
        // Save stream output is discarded, so no disk write of it enters the timing.
        FILE *sink = std::fopen("/dev/null", "wb");
        XDR save;
        xdrstdio_create(&save, sink, XDR_ENCODE);
        // Built once, ahead of the loop, so that generating the bytes is not timed.
        const std::string data = bytes(FILE_BYTES, 1);
        unsigned n = 0;
        for (auto _ : state) {
            // Each file differs so that the agent stores each one.
            std::string name = "/f" + std::to_string(n++);
            // The header borrows name's buffer and f borrows both, so all three live in the same
            // iteration.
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
            // A fresh cursor for each file; reusing one would leave it at the end and the second
            // file would read as empty.
            memfile m{&data, 0};
            const ddup_file_io io{read_mem, &m};
            if (ddup_save_file(s, &save, -1, "/data", &f, &io) != 0) {
                state.SkipWithError("a file failed");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
        // Destroying the stream flushes it into sink, so it has to come before fclose.
        XDR_DESTROY(&save);
        std::fclose(sink);
        // The agent is ended while the session still exists; the session is freed only afterwards.
        end_qvrdvagent(s, 2);
    }
    ddup_session_free(s);
    attrlist_free(attrs);
    qj_set_sysroot("");
    testutil::remove_tree(root);
}
// Wall time is measured because this thread spends part of each file waiting for the agent, which
// CPU time would not show.
BENCHMARK(BM_DvdataFileToStandIn)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: the same bytes per file, a 64-byte answer read back.
void BM_PlainSocketFileExchange(benchmark::State &state)
{
    // The port is left at 0, so the kernel picks a free one; getsockname then writes it back into
    // a, which connect uses below. Listening before the thread starts lets the connection queue
    // even if accept has not run yet.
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
        // TCP keeps no file boundaries, so bytes are added up across reads. When the count reaches
        // 1,048,576 the peer sends one answer and subtracts that amount, keeping any remainder for
        // the next file.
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
        // A write may take fewer bytes than asked, so the position advances by what was accepted.
        // A file needs at least 16 writes of up to 65,536 bytes.
        for (size_t at = 0; at < data.size();) {
            const ssize_t w = write(c, data.data() + at, std::min<size_t>(65536, data.size() - at));
            if (w <= 0)
                break;
            at += static_cast<size_t>(w);
        }
        char answer[64];
        // The answer may arrive in pieces; waiting for all 64 bytes keeps the next file from
        // starting early and leaves nothing behind in the socket.
        for (size_t got = 0; got < sizeof answer;) {
            const ssize_t r = read(c, answer + got, sizeof answer - got);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
    // Ending the write side makes the peer's read return 0, which ends its loop. Without it or the
    // close, join would wait forever. The listening socket is closed last, after the thread that
    // uses it.
    shutdown(c, SHUT_WR);
    close(c);
    peer.join();
    close(l);
}
BENCHMARK(BM_PlainSocketFileExchange)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

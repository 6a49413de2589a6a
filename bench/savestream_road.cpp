// Save streams at the stand-in server: a 16 MiB file through the data
// writer into a traditional (procedure 39) or an immediate (shared memory)
// save stream, against a plain socket writing the same bytes as 10244-byte
// records; the recover of that file through procedure 7 and the recover
// engine, against cp; index entries stored batched and synchronously.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_sink.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/asm_double.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Drives the client side of saves, recovers and index stores against a server started for each
// run, and sets the time beside a plain socket or cp where there is such an anchor. A Road object
// starts the server from a rules text, makes the source file and holds the media connection, which
// it also publishes in the global qvr_t that the library calls work from. A benchmark must check
// ok before using it, since a failed constructor leaves the object only partly set up. Streams and
// handles in the global state outlast an iteration, so each pass resets what the last one left.
constexpr size_t kFile = 16u << 20;
// The payload of one record; plain_socket adds the 4 bytes of an RPC record mark to get 10244.
constexpr size_t kRecord = 10240;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds to write bytes as 10244-byte records on a plain socket.
double plain_socket(uint64_t bytes)
{
    return bench_anchor::plain_socket_seconds(bytes, kRecord + 4, kRecord);
}

// The stand-in server, its media daemon connection, and a source file.
struct Road {
    // Members are built in the order of declaration, which src relies on because it is made from
    // dir. Destruction runs the other way, so the server goes before the tree.
    resdbt::Tree tree;
    resdbt::StandIn server;
    std::string dir = testutil::make_temp_dir("benchroad");
    std::string src = dir + "/src";
    mm_handle *handle = nullptr;
    bool ok = false;

    explicit Road(const std::string &rules)
    {
        setenv("QVR_ISNOOZE_MS", "0", 1);
        // A fixed seed gives the same file in every run; each byte is the low 8 bits of one draw.
        std::mt19937 rng(5);
        std::string data(kFile, '\0');
        for (auto &c : data)
            c = static_cast<char>(rng());
        FILE *fp = std::fopen(src.c_str(), "wb");
        if (!fp)
            return;
        std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
        // The chain runs left to right and stops at the first failure. The rules must be in place
        // before the server starts, and connect can ask for a port only once it is running.
        ok = server.proc.write_file(QVRSIMD_MMD_CONF, rules) && server.start() &&
             server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS) && connect();
    }
    ~Road()
    {
        // The global pointer is cleared before the handle is given up, so that it does not dangle
        // after this object is gone.
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        mm_exit(&handle);
        testutil::remove_tree(dir);
    }
    bool connect()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.proc.getport(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A negative socket asks for a new one to be opened and connected, as in Sun RPC's
        // clnttcp_create.
        int sock = -1;
        CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMD_PROG,
                                          QVRMMD_VERS, &sock, MM_SENDSIZE, MM_RECVSIZE);
        if (!c)
            return false;
        CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
        // The old handle is dropped only once the new client exists, so a failed attempt leaves
        // the old one in place. On the first call the handle is still null.
        mm_exit(&handle);
        handle = static_cast<mm_handle *>(calloc(1, sizeof(mm_handle)));
        *handle = {c, nullptr, QVRMMD_VERS, 0};
        get_qvr_t_varp()->qvr_mm_handle = handle;
        return true;
    }
    // The source file's sections into the stream x (in line, no wrappers).
    static bool write_file(XDR *x, const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        fhandle_t f;
        fhandle_init(&f, fd);
        fstat(fd, &f.st);
        f.bucketless = 1;
        f.regular = 1;
        asm_t *a = get_asm_t_varp();
        a->xdrs = x;
        asm_module_t module{nullptr, nullptr, 0};
        asm_entry_t e{path.c_str(), a, &module};
        asdf_save_data(&e, nullptr, &f);
        asdf_hdr end{0, 0};
        // The closing all-zero header is written only if the sections went out well. The status is
        // read before fhandle_end.
        const bool good = f.status == ASM_OK && xdr_asdf_hdr(x, &end);
        fhandle_end(&f);
        close(fd);
        return good;
    }
};

// mode 0: traditional records (procedure 39); 1: immediate save.
void BM_WriterToMediaDaemon(benchmark::State &state)
{
    static const testutil::AsmDouble walker;  // files and codecs below the walker
    const bool immediate = state.range(0) == 1;
    Road road(immediate ? "buffers 8 262144\n" : "refuse42\n");
    if (!road.ok) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    qvr_t *t = get_qvr_t_varp();
    ssid_t ssid;
    qjui_create(&ssid, 1, 11);
    double ours = 0;
    for (auto _ : state) {
        // The stream's state sits in the global qvr_t, so the offset and the failure flag of the
        // last pass must be cleared.
        t->sc.sc_offset = 0;
        t->sc.sc_mm_failed = 0;
        bool made;
        if (immediate) {
            made = isave_setup(ssid) == 1 && xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ichunk, 0);
        } else {
            // Allocated on the first pass only and kept for the later ones; it is freed after the
            // loop.
            if (!t->sc.sc_buf)
                t->sc.sc_buf = static_cast<char *>(std::malloc(kRecord));
            made = xdrfrw2_create(&t->sc.sc_xdr, nullptr, qvr_record_flush);
        }
        if (!made) {
            state.SkipWithError("no save stream");
            break;
        }
        t->sc.sc_xdr.x_public = &ssid;
        XDR_CONTROL(&t->sc.sc_xdr, XDR_CTL_SET_COUNTER, &t->sc.sc_offset);
        // The clock starts after the stream is set up, so the ratio leaves out set-up and
        // teardown, while the library's own time includes them.
        const auto t0 = std::chrono::steady_clock::now();
        // The order matters: the sections, then the flush of what the stream still holds, then the
        // final mm_send. Null means success for the last two, and a failure skips the rest.
        const bool good = Road::write_file(&t->sc.sc_xdr, road.src) &&
                          qvr_mm_xdr_flush() == nullptr &&
                          mm_send(road.handle, &ssid, 0, 1) == nullptr;
        ours += since(t0);
        // x_public points at a local variable, so it is cleared before the stream is torn down;
        // the immediate session is cleaned up only after its stream.
        t->sc.sc_xdr.x_public = nullptr;
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
        if (immediate)
            isave_cleanup(t);
        if (!good || t->sc.sc_mm_failed) {
            state.SkipWithError("save failed");
            break;
        }
    }
    std::free(t->sc.sc_buf);
    t->sc.sc_buf = nullptr;
    const uint64_t bytes = static_cast<uint64_t>(state.iterations()) * kFile;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // One socket run carries the bytes of all iterations, so the two times compare directly: 0.2 s
    // for the socket against 0.25 s for ours gives a ratio of 0.8.
    const double anchor = plain_socket(bytes);
    if (ours > 0 && anchor > 0)
        state.counters["ratio"] = anchor / ours;
}
BENCHMARK(BM_WriterToMediaDaemon)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The saved file back through procedure 7 and the recover engine into a
// file, against cp of the source.
void BM_RecoverFromMediaDaemon(benchmark::State &state)
{
    static const testutil::AsmDouble walker;  // files and codecs below the walker
    Road road("recover 5 saved\n");
    if (!road.ok) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    // The name and the number 5 must agree with the rules text above: the rule ties 5 to this
    // file, and mm_retrieve and mm_rend ask for 5.
    const std::string saved = road.server.proc.path("saved");
    FILE *fp = std::fopen(saved.c_str(), "wb");
    XDR x{};
    xdrstdio_create(&x, fp, XDR_ENCODE);
    const bool written = Road::write_file(&x, road.src);
    XDR_DESTROY(&x);
    std::fclose(fp);
    if (!written) {
        state.SkipWithError("no saved stream");
        return;
    }
    // A global switch, set back to 1 after the loop. Failures inside the loop therefore leave by
    // break; a return would leave it at 0 for whatever runs next.
    Recv_immediate = 0;
    const std::string out = road.dir + "/out";
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Each pass needs a connection of its own, since the last one was ended by mm_rend.
        // Connecting is part of the measured time.
        if (!road.connect()) {
            state.SkipWithError("no connection");
            break;
        }
        XDR *in = nullptr;
        if (mm_retrieve(road.handle, 5, &in) || !in) {
            state.SkipWithError("no recover stream");
            break;
        }
        // Truncating makes each pass write into an empty file, not over the previous result.
        int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        fhandle_t f;
        fhandle_init(&f, fd);
        f.bucketless = 1;
        asm_t *a = get_asm_t_varp();
        a->xdrs = in;
        a->mode = 'r';
        asm_entry_t e{out.c_str(), a, nullptr};
        asdf_recover(a, &e, nullptr, &f);
        fhandle_end(&f);
        close(fd);
        rstatus_reply end{};
        mm_rend(&road.handle, 5, &end);
        // Frees whatever decoding the reply allocated inside end; the struct itself is on the
        // stack.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        ours += since(t0);
        if (f.status != ASM_OK) {
            state.SkipWithError("recover failed");
            break;
        }
    }
    Recv_immediate = 1;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFile));
    // cp runs as often as the recover did, and its time includes starting a shell. If a copy
    // fails, no ratio is reported.
    const auto t1 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i)
        if (std::system(("cp '" + road.src + "' '" + out + "'").c_str()) != 0)
            return;
    const double anchor = since(t1);
    if (ours > 0)
        state.counters["ratio"] = anchor / ours;
}
BENCHMARK(BM_RecoverFromMediaDaemon)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2000 index entries of one save session, committed; sync:1 stores each
// synchronously.
void BM_IndexStores(benchmark::State &state)
{
    const int synchronous = static_cast<int>(state.range(0));
    Road road("");
    CLIENT *c = nullptr;
    if (!road.ok || index_connect("localhost", &c, 0)) {
        state.SkipWithError("no index daemon");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i)
        names.push_back("/bench/dir/file" + std::to_string(i));
    int64_t savetime = 1000;
    for (auto _ : state) {
        index_handle_t *h = nullptr;
        if (index_start(c, "benchclient", 1, QVRFX_STYPE_SAVE, 0, &h)) {
            state.SkipWithError("no session");
            break;
        }
        // Every session gets its own save time, from 1001 upwards, so its entries differ from
        // those of the session before although the names repeat.
        ++savetime;
        bool good = true;
        for (size_t i = 0; good && i < names.size(); ++i) {
            idxrec6 r{};
            // Entry i begins where the one before it ends: 0, 4096, 8192 and so on.
            r.sr_id = i * 4096;
            r.sr_size = 4096;
            r.sr_savetime = savetime;
            r.sr_appid = 1;
            // The record borrows the string's buffer; names outlives every session, so the pointer
            // stays good while entries are batched.
            r.sr_filename = names[i].data();
            good = index_store(h, &r, synchronous) == nullptr;
        }
        good = good && index_xdr_flush(h) == nullptr;
        // index_end stands first in the condition so that the session is ended even after a failed
        // store. With good in front, && would skip the call.
        good = index_end(h, QVRFX_COMMIT) == nullptr && good;
        if (!good) {
            state.SkipWithError("store failed");
            break;
        }
    }
    // The 2000 must match the number of names built above, or the items per second are wrong.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2000);
    clnt_destroy_with_auth(&c);
}
BENCHMARK(BM_IndexStores)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

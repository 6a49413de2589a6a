// fsys_writev of 512 KiB buffers into the stand-in appliance and cloud
// libraries, whose files lie on tmpfs, anchored on pwritev into the same
// directory: what the wrapper, the connection table and the transports add
// to the system call underneath.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "bench/fsys_standins.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/skcl_lib.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace {

// Times 512 KiB positional writes through fsys_writev to an appliance path and a cloud path, with
// a bare pwritev loop as the yardstick. The three benchmarks share one FsysStandIns, reached
// through tree(). The two wrapper benchmarks also share run(): each readies its connection first,
// passes the handle in, and takes the connection down after run() has closed the file.
constexpr size_t kBuffer = 512 * 1024;
// Makes 512 writes of 512 KiB per pass, and keeps the file from filling the tmpfs however many
// iterations are run.
constexpr int64_t kFileLimit = 256LL << 20;  // start over past this

bench::FsysStandIns &tree()
{
    // Built on the first call and kept until exit, so each benchmark can run alone or after the
    // others.
    static bench::FsysStandIns t(SKYFS_SO, ZVLINK_SO);
    return t;
}

void run(benchmark::State &state, const fsys_t *h, const std::string &path)
{
    std::vector<char> data(kBuffer, 'x');
    const struct iovec v {
        data.data(), kBuffer
    };
    int32_t fd = -1;
    if (errinfo *err = fsys_open(h, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd)) {
        state.SkipWithError(err->text ? err->text : "open");
        return;
    }
    int64_t offset = 0;
    for (auto _ : state) {
        if (fsys_writev(h, fd, &v, 1, offset) != static_cast<int64_t>(kBuffer)) {
            state.SkipWithError("short write");
            break;
        }
        // The write at 267911168 ends exactly at the limit of 268435456, so the next offset is 0
        // and later passes overwrite the same range.
        offset = offset + static_cast<int64_t>(kBuffer) >= kFileLimit ? 0 : offset + kBuffer;
    }
    msg_free(fsys_close(h, fd));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffer));
}

void BM_fsys_writev_appliance(benchmark::State &state)
{
    tree();
    zvinfo z;
    z.host = const_cast<char *>("zv1");
    z.user = const_cast<char *>("alice");
    z.password = const_cast<char *>("secret");
    msg_free(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 1, 0));
    const fsys_t h{DEV_TYPE_ZV, &z};
    run(state, &h, "/unit1/bench");
    msg_free(zv_connection_fini(&z));
}
BENCHMARK(BM_fsys_writev_appliance);

void BM_fsys_writev_cloud(benchmark::State &state)
{
    tree();
    skvinfo s;
    s.host = const_cast<char *>("gw1");
    s.user = const_cast<char *>("alice");
    s.password = const_cast<char *>("secret");
    // The handle holds only the address of s, so s must outlive the disconnect below.
    const fsys_t h{DEV_TYPE_SKV, &s};
    if (errinfo *err = fsys_connect(&h, nullptr, 0)) {
        state.SkipWithError(err->text ? err->text : "connect");
        return;
    }
    run(state, &h, "/bench");
    msg_free(fsys_disconnect(&h));
}
BENCHMARK(BM_fsys_writev_cloud);

// The anchor: the system call on the appliance's directory.
void BM_pwritev_anchor(benchmark::State &state)
{
    const std::string path = tree().dir + "/zv/hosts/zv1/fs/unit1/anchor";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> data(kBuffer, 'x');
    const struct iovec v {
        data.data(), kBuffer
    };
    off_t offset = 0;
    for (auto _ : state) {
        if (pwritev(fd, &v, 1, offset) != static_cast<ssize_t>(kBuffer)) {
            state.SkipWithError("short write");
            break;
        }
        // Wraps at the same point as run(), so both loops write the same pattern of offsets.
        offset = offset + static_cast<off_t>(kBuffer) >= kFileLimit ? 0 : offset + kBuffer;
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffer));
}
BENCHMARK(BM_pwritev_anchor);

}  // namespace

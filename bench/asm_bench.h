// What the walker's benchmarks share: saves and recovers driven without a
// server (a stream file, /dev/null or a counting stream), data files of
// real bytes, sizes from the command line fitted to the free space, and
// subprocess anchors timed on the wall clock.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace asmbench {

constexpr uint64_t MiB = uint64_t{1} << 20;

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value of --name=N on the command line (taken out of argv, so that
// the benchmark library never sees it), or fallback.
inline uint64_t take_flag(int *argc, char **argv, const char *name, uint64_t fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    uint64_t value = fallback;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = std::strtoull(argv[i] + prefix.size(), nullptr, 10);
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    argv[out] = nullptr;
    return value;
}

inline std::string scratch_base()
{
    const char *base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

inline uint64_t free_bytes(const std::string &dir)
{
    struct statvfs v {};
    if (statvfs(dir.c_str(), &v) != 0)
        return 0;
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

// want bytes, or less so that copies of it leave 2 GiB free on the scratch
// file system; whole MiB, at least one.
inline uint64_t fit(uint64_t want, int copies)
{
    const uint64_t avail = free_bytes(scratch_base());
    const uint64_t margin = uint64_t{2} << 30;
    uint64_t room = avail > margin ? (avail - margin) / static_cast<uint64_t>(copies) : 0;
    uint64_t n = want < room ? want : room;
    n -= n % MiB;
    return n < MiB ? MiB : n;
}

// 64 MiB of xorshift bytes: real data that no codec shrinks.
inline const std::vector<unsigned char> &noise()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(64 * MiB);
        uint64_t x = 0x9E3779B97F4A7C15u;
        for (size_t i = 0; i < b.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&b[i], &x, 8);
        }
        return b;
    }();
    return bytes;
}

// Writes size bytes of data to path (no holes: every block is written,
// each 64 MiB stamped with its number); false on a short write.
inline bool write_dense(const std::string &path, uint64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<unsigned char> chunk = noise();
    bool ok = true;
    for (uint64_t at = 0, n = 0; ok && at < size; ++n) {
        std::memcpy(chunk.data(), &n, sizeof n);
        const size_t len = static_cast<size_t>(size - at < chunk.size() ? size - at : chunk.size());
        for (size_t done = 0; ok && done < len;) {
            const ssize_t w = write(fd, chunk.data() + done, len - done);
            ok = w > 0;
            done += ok ? static_cast<size_t>(w) : 0;
        }
        at += len;
    }
    return close(fd) == 0 && ok;
}

// A file of apparent size bytes with 1 MiB of data every 100 MiB and in its
// last MiB, the rest holes.
inline bool write_sparse(const std::string &path, uint64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    const unsigned char *d = noise().data();
    for (uint64_t at = 0; ok && at + MiB <= size; at += 100 * MiB)
        ok = pwrite(fd, d + at % (63 * MiB), MiB, static_cast<off_t>(at)) ==
             static_cast<ssize_t>(MiB);
    if (ok && size >= MiB)
        ok = pwrite(fd, d, MiB, static_cast<off_t>(size - MiB)) == static_cast<ssize_t>(MiB);
    return close(fd) == 0 && ok;
}

inline uint64_t allocated(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Wall seconds of a shell command, negative when it fails.
inline double run_seconds(const std::string &cmd)
{
    const double t0 = now();
    const int rc = std::system(cmd.c_str());
    const double s = now() - t0;
    return rc == 0 ? s : -1;
}

// Once per process, before any thread: the walker's hooks, codecs and
// modules behind the save-stream seam.
inline void install()
{
    static const bool done = [] {
        asm_layer_install();
        return true;
    }();
    (void)done;
}

// The calling thread's walker block set for a save ('s') or recover ('r')
// without prompts: directive files read, no time limit.
inline asm_t *prepare(char mode)
{
    install();
    asm_t *a = get_asm_t_varp();
    a->Mode = mode;
    a->magic1 = 0;
    a->Bflg = a->Nflg = a->CCflag = 0;
    a->Ignor = 0;
    a->When = 0;
    a->Perm = 0;
    a->Ianswer = 'n';
    a->Iflg = &a->Ianswer;
    Quit = 0;
    return a;
}

// Walks dir (an absolute, real name) into the stream that open makes in
// place, ended by the end-of-saves marker; the walk result (3: OK). The
// save changes directory: the caller's one comes back.
inline int save_into(const std::string &dir, const std::function<void(XDR *)> &open_stream)
{
    char was[4096];
    if (!getcwd(was, sizeof was))
        return ERROR;
    asm_t *a = prepare('s');
    std::snprintf(a->Home, ASM_HOME_MAX, "%s/", dir.c_str());
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    state.sv_asdf = 1;
    sv.sv_sess = &sess;
    sv.sv_state = &state;
    sv.sv_da = &callers;
    open_stream(&sess.sv_xdr);
    std::string name = dir;
    std::vector<char *> paths{name.data(), nullptr};
    char **pp = paths.data();
    int r = asm_save(&sv, &pp);
    bool_t more = FALSE;
    if (!__qjmo_xdr_bool(&sess.sv_xdr, &more))
        r = ERROR;
    XDR_DESTROY(&sess.sv_xdr);
    std::free(sv.sv_savepoint);
    a->Home[0] = '\0';
    if (chdir(was) != 0)
        r = ERROR;
    return r;
}

// Saves into a counting stream; *bytes: the stream's length.
inline int save_counted(const std::string &dir, uint64_t *bytes)
{
    *bytes = 0;
    return save_into(dir, [bytes](XDR *x) { xdrcount_create(x, bytes); });
}

// Saves into the file stream (made or emptied).
inline int save_file(const std::string &dir, const std::string &stream)
{
    FILE *fp = std::fopen(stream.c_str(), "wb");
    if (!fp)
        return ERROR;
    const int r = save_into(dir, [fp](XDR *x) { xdrstdio_create(x, fp, XDR_ENCODE); });
    return std::fclose(fp) == 0 ? r : ERROR;
}

inline void set_relocation(const std::string &from, const std::string &to)
{
    asm_t *a = get_asm_t_varp();
    std::free(a->Mapfrom);
    std::free(a->Mapto);
    a->Mapfrom = strdup(from.c_str());
    a->Mapfromlen = static_cast<uint32_t>(from.size());
    a->Mapto = strdup(to.c_str());
    a->Maptolen = static_cast<uint32_t>(to.size());
}

inline void clear_relocation()
{
    asm_t *a = get_asm_t_varp();
    std::free(a->Mapfrom);
    std::free(a->Mapto);
    a->Mapfrom = a->Mapto = nullptr;
    a->Mapfromlen = a->Maptolen = 0;
}

// Recovers the stream file in the calling thread with from relocated to
// into; the run status (3: OK). The thread's block must be in mode 'r'
// (prepare, or set_asm_recv_state from such a block).
inline int recover_file(const std::string &stream, const std::string &from, const std::string &into)
{
    FILE *fp = std::fopen(stream.c_str(), "rb");
    if (!fp)
        return ERROR;
    set_relocation(from, into);
    svsess_t rs{};
    xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
    const int r = asm_recover(&rs, nullptr);
    XDR_DESTROY(&rs.sv_xdr);
    std::fclose(fp);
    clear_relocation();
    return r;
}

// An empty directory again.
inline bool fresh_dir(const std::string &dir)
{
    testutil::remove_tree(dir);
    return mkdir(dir.c_str(), 0755) == 0;
}

// Writes back the scratch file system's dirty pages, so that a timed write
// does not pay for the one before it.
inline void settle()
{
    int fd = open(scratch_base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

inline void put_rates(benchmark::State &state, uint64_t bytes, double ours, double anchor)
{
    const double n = static_cast<double>(state.iterations());
    const double mb = static_cast<double>(bytes) * n / 1e6;
    if (ours > 0)
        state.counters["MBps"] = mb / ours;
    if (anchor > 0)
        state.counters["anchor_MBps"] = mb / anchor;
    if (ours > 0 && anchor > 0)
        state.counters["ratio"] = anchor / ours;
}

// Runs the benchmarks (the program's own flags already taken); what they
// made under make_temp_dir goes at exit.
inline int run_main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace asmbench

// The data writer with its wrappers on worker threads: the stream is the
// one the writer makes alone, failures land where they would alone.
#include "qvr/lib/savestream/tests/stream_fixture.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <random>
#include <sched.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qvr/lib/savestream/aes_wrap.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"
#include "testutil/datazone_server.h"

namespace {

using namespace sftest;

// The data-zone key comes from the stand-in server's master daemon.
struct keys {
    testutil::DatazoneServer server;
    aes_key_fn old_cb = set_aes_user_encryption_key(aes_encrypt_key);
    keys()
    {
        unsigned char key[32];
        for (int i = 0; i < 32; i++)
            key[i] = static_cast<unsigned char>(0x51 + i);
        EXPECT_TRUE(server.start(key)) << server.error();
        aes_key_init();
    }
    void saving() { set_aes_user_encryption_key(aes_encrypt_key); }
    void restoring() { set_aes_user_encryption_key(aes_decrypt_key); }
    ~keys() { set_aes_user_encryption_key(old_cb); }
};

struct workers_setting {
    explicit workers_setting(int n) { set(n); }
    void set(int n) { setenv(QVR_SECTION_WORKERS_ENV, std::to_string(n).c_str(), 1); }
    ~workers_setting() { unsetenv(QVR_SECTION_WORKERS_ENV); }
};

// The threads a section was wrapped on: an in-place wrapper that leaves the
// section as it is.
std::mutex Seen_lock;
std::set<std::thread::id> Seen;
asdf_hdr *note_thread(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **)
{
    std::lock_guard<std::mutex> g(Seen_lock);
    Seen.insert(std::this_thread::get_id());
    return inner;
}
const asdf_wrapper Thread_note{"note", 1, 0, 0, 100, 0, 0, note_thread, nullptr};

// Refuses (f->status ERROR) the section whose data start with "FAIL".
asdf_hdr *refuse_marked(asdf_hdr *inner, asdf_hdr *, fhandle_t *f, void **)
{
    auto *body = reinterpret_cast<const unsigned char *>(inner + 1);
    if (inner->length >= 8 && std::memcmp(body + 4, "FAIL", 4) == 0)
        f->status = ASM_ERROR;
    return inner;
}
const asdf_wrapper Refuse{"refuse", 1, 0, 0, 100, 0, 0, refuse_marked, nullptr};

std::string dense(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string text(size_t n, unsigned seed)
{
    static const char *words[] = {"save ", "stream ",  "section ", "wrapper ", "the ",
                                  "of ",   "backup\n", "restore ", "chain ",   "data "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % 10];
    s.resize(n);
    return s;
}

// 64 KiB of data at the start of every MiB; the rest holes.
std::string sparse(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t at = 0; at < n; at += 1 << 20) {
        std::string d = text(std::min<size_t>(65536, n - at), seed + static_cast<unsigned>(at));
        s.replace(at, d.size(), d);
    }
    return s;
}

struct saved {
    std::string stream;
    int status;
};

saved save_with(int workers, const std::string &src, const std::vector<const asdf_wrapper *> &ws,
                bool bucketless, bool holey, keys &k, const std::string &out = "")
{
    workers_setting w(workers);
    k.saving();
    chain ch(ws);
    stream_file s;
    s.open(XDR_ENCODE);
    int status = s.save(src, ch.head(), bucketless, holey);
    s.close();
    if (!out.empty()) {
        k.restoring();
        s.open(XDR_DECODE);
        fhandle_t f = s.recover(out, bucketless);
        EXPECT_EQ(f.status, ASM_OK);
    }
    return {testutil::read_file(s.path), status};
}

TEST(ParallelWriter, StreamMatchesTheSerialWriterAndDecodes)
{
    testutil::AsmDouble walker;  // file reads and the stand-in codecs
    struct {
        const char *what;
        std::vector<const asdf_wrapper *> wrappers;
        bool bucketless;
    } chains[] = {
        {"plain", {}, true},
        {"CRC(cv), buckets", {&Compress_wrapper, &PosixCRC_wrapper}, false},
        {"CRC(cv), in line", {&Compress_wrapper, &PosixCRC_wrapper}, true},
        {"CRC(AES(cv))", {&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper}, false},
        {"AES(CRC)", {&PosixCRC_wrapper, &Aes_wrapper}, true},
        {"xlate(CRC(cv))", {&Compress_wrapper, &PosixCRC_wrapper, &Xlate_wrapper}, true},
    };
    struct {
        const char *what;
        std::string bytes;
        bool holey;
    } files[] = {
        {"dense", dense(3 << 20, 1), false},
        {"text", text((3 << 20) + 12345, 2), false},
        {"sparse", sparse(4 << 20, 3), true},
        {"text in 8 MiB reads", text(17 << 20, 4), false},
    };
    keys k;
    std::string dir = testutil::make_temp_dir("parwriter");
    for (auto &file : files) {
        std::string src = dir + "/src";
        write_bytes(src, file.bytes);
        for (auto &c : chains) {
            SCOPED_TRACE(std::string(file.what) + ", " + c.what);
            std::vector<const asdf_wrapper *> noted = c.wrappers;
            noted.insert(noted.begin(), &Thread_note);
            Seen.clear();
            saved one = save_with(1, src, noted, c.bucketless, file.holey, k);
            EXPECT_EQ(Seen, std::set<std::thread::id>{std::this_thread::get_id()});
            Seen.clear();
            saved four = save_with(4, src, noted, c.bucketless, file.holey, k, dir + "/out");
            ASSERT_EQ(one.status, ASM_OK);
            ASSERT_EQ(four.status, ASM_OK);
            // Wrapped on the workers (the closing hole section of a sparse
            // file goes alone, on the writing thread).
            EXPECT_GE(Seen.size() - Seen.count(std::this_thread::get_id()), 1u);
            EXPECT_TRUE(one.stream == four.stream)
                << one.stream.size() << " bytes alone, " << four.stream.size() << " with workers";
            EXPECT_TRUE(testutil::read_file(dir + "/out") == file.bytes);
        }
    }
    testutil::remove_tree(dir);
}

// The codec settings are the writing thread's: each worker wraps with the
// state the writer handed over with its section.
thread_local int Codec_setting = 0;
std::set<int> Settings_seen;
asdf_hdr *note_setting(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **)
{
    std::lock_guard<std::mutex> g(Seen_lock);
    Settings_seen.insert(Codec_setting);
    Seen.insert(std::this_thread::get_id());
    return inner;
}
const asdf_wrapper Setting_note{"setting", 1, 0, 0, 100, 0, 0, note_setting, nullptr};

TEST(ParallelWriter, WorkersWrapWithTheWritingThreadsCodecSettings)
{
    asm_seam_ops ops = testutil::asm_double_ops();
    ops.wrap_state_save = [](void *block) {
        std::memcpy(block, &Codec_setting, sizeof Codec_setting);
    };
    ops.wrap_state_load = [](const void *block) {
        std::memcpy(&Codec_setting, block, sizeof Codec_setting);
    };
    const asm_seam_ops old = asm_seam_set(ops);
    std::string dir = testutil::make_temp_dir("parsetting");
    const std::string src = dir + "/src";
    write_bytes(src, dense(3 << 20, 5));
    workers_setting w(4);
    Codec_setting = 7;
    Settings_seen.clear();
    Seen.clear();
    chain ch({&Setting_note});
    stream_file s;
    s.open(XDR_ENCODE);
    EXPECT_EQ(s.save(src, ch.head(), true, false), ASM_OK);
    s.close();
    Codec_setting = 0;
    asm_seam_set(old);
    EXPECT_GE(Seen.size() - Seen.count(std::this_thread::get_id()), 1u);
    EXPECT_EQ(Settings_seen, std::set<int>{7});
    testutil::remove_tree(dir);
}

TEST(ParallelWriter, RefusedSectionEndsTheStreamWhereTheSerialWriterStops)
{
    testutil::AsmDouble walker;  // file reads and the stand-in codecs
    // The refused section starts a read buffer (64 KiB) halfway through;
    // another follows that must never be written.
    std::string bytes = dense(4 << 20, 7);
    for (size_t at : {size_t(32) << 16, size_t(50) << 16})
        std::memcpy(&bytes[at], "FAIL", 4);
    keys k;
    std::string dir = testutil::make_temp_dir("parrefuse");
    std::string src = dir + "/src";
    write_bytes(src, bytes);
    for (bool with_cv : {false, true}) {
        SCOPED_TRACE(with_cv ? "cv, refuse, CRC" : "refuse, CRC");
        std::vector<const asdf_wrapper *> ws = {&Refuse, &PosixCRC_wrapper};
        if (with_cv)
            ws.insert(ws.begin(), &Compress_wrapper);  // cv leaves random data as it is
        saved one = save_with(1, src, ws, true, false, k);
        saved four = save_with(4, src, ws, true, false, k);
        EXPECT_EQ(one.status, ASM_ERROR);
        EXPECT_EQ(four.status, ASM_ERROR);
        EXPECT_TRUE(one.stream == four.stream)
            << one.stream.size() << " bytes alone, " << four.stream.size() << " with workers";
        // Everything before the refused section, nothing of it or after it.
        EXPECT_NE(four.stream.find(bytes.substr((size_t(32) << 16) - 64, 64)), std::string::npos);
        EXPECT_EQ(four.stream.find(bytes.substr(size_t(32) << 16, 64)), std::string::npos);
        EXPECT_EQ(four.stream.find(bytes.substr((size_t(33) << 16), 64)), std::string::npos);
        EXPECT_LT(four.stream.size(), (size_t(32) << 16) + 4096);
    }
    testutil::remove_tree(dir);
}

// A stream sink that takes its first limit bytes and fails every write
// after them, counting the writes tried once one failed. A failing write
// is a short one: glibc's fwrite reports success for an unbuffered cookie
// write that returns -1.
struct failing_sink {
    size_t limit;
    std::string taken;
    int tried_after_failure = 0;
    bool failed = false;

    static ssize_t write(void *cookie, const char *buf, size_t n)
    {
        auto *k = static_cast<failing_sink *>(cookie);
        if (k->failed) {
            k->tried_after_failure++;
            return 0;
        }
        size_t room = k->limit - k->taken.size();
        size_t took = std::min(n, room);
        k->taken.append(buf, took);
        if (n > room) {
            k->failed = true;
            errno = ENOSPC;
        }
        return static_cast<ssize_t>(took);
    }
};

struct sunk {
    int status;
    int quit;
    failing_sink sink;
};

sunk save_into_failing(int workers, const std::string &src,
                       const std::vector<const asdf_wrapper *> &ws, size_t limit, keys &k)
{
    workers_setting wset(workers);
    k.saving();
    chain ch(ws);
    sunk out{ASM_OK, 0, {limit, {}, 0, false}};
    FILE *fp = fopencookie(&out.sink, "w", {nullptr, failing_sink::write, nullptr, nullptr});
    EXPECT_NE(fp, nullptr);
    setvbuf(fp, nullptr, _IONBF, 0);
    XDR x{};
    xdrstdio_create(&x, fp, XDR_ENCODE);
    int fd = ::open(src.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << src;
    fhandle_t f;
    fhandle_init(&f, fd);
    fstat(fd, &f.st);
    f.bucketless = 1;
    f.regular = 1;
    asm_t *a = get_asm_t_varp();
    a->xdrs = &x;
    asm_module_t module{ch.head(), nullptr, 0};
    asm_entry_t e{src.c_str(), a, &module};
    Quit = 0;
    asdf_save_data(&e, nullptr, &f);
    out.status = f.status;
    out.quit = Quit;
    Quit = 0;
    fhandle_end(&f);
    ::close(fd);
    XDR_DESTROY(&x);
    std::fclose(fp);
    return out;
}

TEST(ParallelWriter, FailingSinkEndsTheFileAtTheFailedSectionWithNothingAfterIt)
{
    testutil::AsmDouble walker;  // file reads and the stand-in codecs
    // 64 KiB reads: the sink fails in the middle of the file, with buffers
    // in flight on the workers behind the failed one.
    std::string bytes = dense(6 << 20, 11);
    keys k;
    std::string dir = testutil::make_temp_dir("parsink");
    std::string src = dir + "/src";
    write_bytes(src, bytes);
    struct {
        const char *what;
        std::vector<const asdf_wrapper *> wrappers;
    } chains[] = {
        {"CRC(cv)", {&Compress_wrapper, &PosixCRC_wrapper}},
        {"CRC(AES(cv))", {&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper}},
    };
    for (auto &c : chains) {
        for (size_t limit : {size_t(1) << 20, (size_t(2) << 20) + 12345}) {
            SCOPED_TRACE(std::string(c.what) + ", sink of " + std::to_string(limit));
            sunk one = save_into_failing(1, src, c.wrappers, limit, k);
            ASSERT_TRUE(one.sink.failed);
            for (int workers : {2, 8}) {
                SCOPED_TRACE(std::to_string(workers) + " workers");
                sunk par = save_into_failing(workers, src, c.wrappers, limit, k);
                EXPECT_EQ(par.status, ASM_ERROR);
                EXPECT_EQ(par.quit, 1);
                EXPECT_TRUE(par.sink.failed);
                EXPECT_EQ(par.sink.tried_after_failure, 0);
                EXPECT_TRUE(par.sink.taken == one.sink.taken);
            }
            EXPECT_EQ(one.status, ASM_ERROR);
            EXPECT_EQ(one.sink.tried_after_failure, 0);
        }
    }
    testutil::remove_tree(dir);
}

// An in-place wrapper that, at the first section it sees, abandons the
// operation (Quit) and then keeps that section until the test lets it go
// (or 30 s pass, so that a writer that waits for it ends at all).
struct hold_state {
    std::mutex lock;
    std::condition_variable cv;
    bool engaged = false, held = false, release = false;
} Hold;
asdf_hdr *hold_first(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **)
{
    std::unique_lock<std::mutex> g(Hold.lock);
    if (Hold.engaged)
        return inner;
    Hold.engaged = Hold.held = true;
    __atomic_store_n(&Quit, 1, __ATOMIC_RELAXED);
    Hold.cv.wait_for(g, std::chrono::seconds(30), [] { return Hold.release; });
    Hold.held = false;
    Hold.cv.notify_all();
    return inner;
}
const asdf_wrapper Hold_wrapper{"hold", 1, 0, 0, 100, 0, 0, hold_first, nullptr};

TEST(ParallelWriter, AbandonedFileEndsWithoutWaitingForItsWorkers)
{
    testutil::AsmDouble walker;  // file reads and the stand-in codecs
    keys k;
    std::string dir = testutil::make_temp_dir("parhold");
    std::string src = dir + "/src";
    write_bytes(src, dense(4 << 20, 5));
    for (const char *what : {"hold, CRC", "hold, AES, CRC"}) {
        SCOPED_TRACE(what);
        {
            std::lock_guard<std::mutex> g(Hold.lock);
            Hold.engaged = Hold.held = Hold.release = false;
        }
        std::vector<const asdf_wrapper *> ws = {&Hold_wrapper, &PosixCRC_wrapper};
        if (std::strstr(what, "AES"))
            ws.insert(ws.begin() + 1, &Aes_wrapper);
        saved four = save_with(4, src, ws, true, false, k);
        bool held;
        {
            std::lock_guard<std::mutex> g(Hold.lock);
            held = Hold.held;
            Hold.release = true;
            Hold.cv.notify_all();
        }
        EXPECT_TRUE(held) << "the writer waited for the section its worker kept";
        EXPECT_EQ(four.status, ASM_ERROR);
        EXPECT_EQ(four.stream, std::string(8, '\0'));  // the fixture's end of file alone
        // The worker lets the section go and frees its buffer.
        std::unique_lock<std::mutex> g(Hold.lock);
        Hold.cv.wait(g, [] { return !Hold.held; });
        Quit = 0;
    }
    testutil::remove_tree(dir);
}

TEST(ParallelWriter, WorkerSetting)
{
    testutil::AsmDouble walker;  // file reads and the stand-in codecs
    struct {
        const char *value;
        int want;  // 0: the default
    } cases[] = {{"1", 1},  {"6", 6},  {"1000", ASDF_MAX_SECTION_WORKERS},
                 {"0", 0},  {"-3", 0}, {"four", 0},
                 {"4x", 0}, {"", 0}};
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int dflt = std::min(CPU_COUNT(&mine), 8);
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv(QVR_SECTION_WORKERS_ENV, c.value, 1);
        EXPECT_EQ(asdf_section_workers(), c.want ? c.want : dflt);
    }
    unsetenv(QVR_SECTION_WORKERS_ENV);
    EXPECT_EQ(asdf_section_workers(), dflt);
}

// The default follows the CPUs the process is pinned to (taskset), not the
// machine's: a forked child narrows its own affinity to the first k allowed
// CPUs and reports the count it gets; the setting still wins over it.
TEST(ParallelWriter, DefaultWorkersFollowTheCpuAffinity)
{
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine))
            allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    struct {
        int pinned;
        const char *setting;  // nullptr: unset
        int want;
    } cases[] = {{1, nullptr, 1}, {2, nullptr, 2}, {3, nullptr, 3}, {10, nullptr, 8}, {1, "5", 5}};
    for (auto &c : cases) {
        if (c.pinned > static_cast<int>(allowed.size()))
            continue;
        SCOPED_TRACE(c.pinned);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int k = 0; k < c.pinned; ++k)
                CPU_SET(allowed[k], &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                _exit(100);
            if (c.setting)
                setenv(QVR_SECTION_WORKERS_ENV, c.setting, 1);
            else
                unsetenv(QVR_SECTION_WORKERS_ENV);
            _exit(asdf_section_workers());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.want);
    }
}

// A child forked by a thread that saved with workers has none of them: its
// exit, which ends that thread's pool, does not wait for them (a hang here is
// the test's timeout).
TEST(ParallelWriter, ChildForkedAfterASaveWithWorkersExits)
{
    testutil::AsmDouble walker;
    keys k;
    const std::string dir = testutil::make_temp_dir("parwriter");
    write_bytes(dir + "/src", text(3 << 20, 5));
    std::thread([&] {
        const saved four = save_with(4, dir + "/src", {&Compress_wrapper}, true, false, k);
        ASSERT_EQ(four.status, ASM_OK);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            std::exit(0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
#ifndef __SANITIZE_ADDRESS__
        // Under the sanitizers the child's exit reports the parent's state it
        // inherited as leaks; the crash or hang this pins shows either way.
        EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
    }).join();
    testutil::remove_tree(dir);
}

}  // namespace

// Section writers of two objects live on one thread at once (two sessions),
// their blocks interleaved: each stream is the one written section by
// section, in a type of the caller's.
TEST(ParallelWriter, SectionWritersLiveTogetherEachMakeTheSerialStream)
{
    constexpr uint32_t Type = 0x3400;
    constexpr uint32_t Room = 65536;
    chain ch({&Compress_wrapper, &PosixCRC_wrapper});
    const std::string src[2] = {text((3 << 20) + 99, 7), dense(2 << 20, 8) + text(1 << 20, 9)};
    const size_t sizes[] = {Room, 1, 3000, Room, 70, Room};
    // The pieces of each source in turn, cut as a caller's blocks.
    auto pieces = [&](const std::string &s) {
        std::vector<std::pair<size_t, size_t>> out;
        for (size_t at = 0, i = 0; at < s.size(); i++) {
            size_t n = std::min<size_t>(sizes[i % 6], s.size() - at);
            out.push_back({at, n});
            at += n;
        }
        return out;
    };
    std::vector<char> space[2][2];
    XDR x[2][2];
    fhandle_t f[2][2];
    for (int road = 0; road < 2; road++)
        for (int k = 0; k < 2; k++) {
            space[road][k].resize(src[k].size() * 2);
            __qjmo_xdrmem_create(&x[road][k], space[road][k].data(),
                                 static_cast<u_int>(space[road][k].size()), XDR_ENCODE);
            fhandle_init(&f[road][k], -1);
            f[road][k].bucketless = 1;
        }
    // Serial: each block through asdf_output_section1.
    std::vector<unsigned char> buf(Room + 128);
    for (int k = 0; k < 2; k++)
        for (auto [at, n] : pieces(src[k])) {
            std::memcpy(buf.data() + 64, src[k].data() + at, n);
            ASSERT_TRUE(asdf_output_section1(&x[0][k], buf.data() + 64, static_cast<uint32_t>(n),
                                             Type, &f[0][k], ch.head(), nullptr));
        }
    workers_setting ws(4);
    asdf_section_writer *w[2];
    for (int k = 0; k < 2; k++) {
        w[k] = asdf_section_writer_open(&x[1][k], &f[1][k], ch.head(), Type, Room);
        ASSERT_NE(w[k], nullptr);
        EXPECT_EQ(asdf_section_writer_room(w[k]), Room);
    }
    auto p0 = pieces(src[0]), p1 = pieces(src[1]);
    for (size_t i = 0; i < std::max(p0.size(), p1.size()); i++) {
        const std::vector<std::pair<size_t, size_t>> *p[2] = {&p0, &p1};
        for (int k = 0; k < 2; k++) {
            if (i >= p[k]->size())
                continue;
            auto [at, n] = (*p[k])[i];
            ASSERT_TRUE(
                asdf_section_writer_put(w[k],
                                        reinterpret_cast<const unsigned char *>(src[k].data()) + at,
                                        static_cast<uint32_t>(n)));
        }
    }
    EXPECT_TRUE(asdf_section_writer_end(w[0]));
    EXPECT_TRUE(asdf_section_writer_end(w[1]));
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        u_int one = XDR_GETPOS(&x[0][k]), par = XDR_GETPOS(&x[1][k]);
        EXPECT_GT(one, 1000u);
        ASSERT_EQ(one, par);
        EXPECT_EQ(std::memcmp(space[0][k].data(), space[1][k].data(), one), 0);
        for (int road = 0; road < 2; road++) {
            fhandle_end(&f[road][k]);
            XDR_DESTROY(&x[road][k]);
        }
    }
}

// The XBSA road at the stand-in server: one object saved through the entry
// points in blocks of 4 KiB to 4 MiB, with no wrapper, the checksum, the
// compression or the AES wrapper, then read back; against a plain loopback
// socket writing the same bytes as 10240-byte records, and for the wrappers
// against cksum, gzip -1 and `openssl speed -evp aes-256-cbc` on the same
// bytes. The media daemon is found through the port mapper, so the program
// runs in its own network namespace, where the stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/loopback_sink.h"
#include "bench/private_net.h"
#include "module/app/krix_appid.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/xbsa.h"

namespace {

constexpr size_t kObject = 32u << 20;
constexpr size_t kRecord = 10240;
// The benchmarks' wrapper argument indexes this table; entry 0 means no wrapper, and its text is
// never sent to the library.
const char *const kWrapper[] = {"none", "QVR_CHECKSUM", "QVR_COMPRESSION", "QVR_AES_ENCRYPTION"};

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Word text: compressible like database pages, not like zeros.
const std::string &object_bytes()
{
    static const std::string s = [] {
        static const char *words[] = {"alpha ",    "row ",        "index ", "page ",
                                      "node0000 ", "tablespace ", "log "};
        std::string out;
        // A xorshift generator with a fixed seed picks the words, so every run saves the same
        // bytes. The loop may overshoot by part of a word, which the resize below cuts off.
        uint32_t x = 2463534242u;
        while (out.size() < kObject) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            out += words[x % 7];
        }
        out.resize(kObject);
        return out;
    }();
    return s;
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

struct Road {
    qvrsimd_test::Proc server;
    BSA_Handle handle = 0;
    std::string dir = testutil::make_temp_dir("xbsaroadbench");

    bool start(const std::string &mmd_rules, const std::string &masterd)
    {
        // The same bytes are set in this process and written to the server's appkey.56 below, so
        // both sides hold one key.
        static const unsigned char key[QXBSA_CREDENTIAL_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5,
                                                                 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                                                                 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
        krix_set_app_key(KRIX_MODULE_APPID, key);
        server.stop();
        // The save key is the server's data-zone key, which the client
        // fetches once per process: every stand-in of the run has the same.
        const std::string zone(QVR_DATAZONE_KEY_LEN, 'z');
        // The chain stops at the first failure, so the server starts only when its files are in
        // place. An empty masterd text writes no masterd.conf.
        if (!server.write_file(QVRSIMD_DATAZONE_KEYFILE, zone) ||
            !server.write_file("appkey.56",
                               std::string(reinterpret_cast<const char *>(key), sizeof key)) ||
            !server.write_file("mmd.conf", mmd_rules) ||
            (!masterd.empty() && !server.write_file("masterd.conf", masterd)) ||
            !server.start({}, 111))
            return false;
        // Each pair of program and version is routed on its own, which is why 390113 stands here
        // twice; one failed route fails the start.
        for (auto [prog, vers] : {std::pair{390103ul, 2ul},
                                  {390104ul, 5ul},
                                  {390105ul, 6ul},
                                  {390113ul, 1ul},
                                  {390113ul, 2ul},
                                  {390109ul, 2ul}})
            if (!server.route(prog, vers))
                return false;
        return true;
    }
    int open(int wrapper)
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_PROCESS_ENVIRON=false",
                                        "QVR_DEBUG_FILE=" + dir + "/messages",
                                        "QVR_DIRECT_ACCESS=No"};
        // All three wrapper settings are spelled out, so at most one is on: wrapper 2 gives
        // QVR_CHECKSUM=FALSE, QVR_COMPRESSION=TRUE and QVR_AES_ENCRYPTION=FALSE, and wrapper 0
        // gives three times FALSE.
        for (int k = 1; k < 4; ++k)
            all.push_back(std::string(kWrapper[k]) + (k == wrapper ? "=TRUE" : "=FALSE"));
        // The pointers lead into the strings of all, so they are taken only after its last
        // push_back, which could have moved the strings. The null pointer ends the list.
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "DB2");
        snprintf(o.appObjectOwner, sizeof o.appObjectOwner, "db2inst1");
        SecurityToken token = "";
        handle = 0;
        return BSAInit(&handle, &token, &o, env.data());
    }
    // Save and restore both build their descriptor here, so the query looks for the very names the
    // object was saved under.
    static ObjectDescriptor descriptor()
    {
        ObjectDescriptor d{};
        d.version = 1;
        snprintf(d.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(d.objectName.objectSpaceName, 1024, "/SAMPLE");
        snprintf(d.objectName.pathName, 1024, "/NODE0000");
        d.copyType = BSACopyType_BACKUP;
        d.objectType = BSAObjectType_DATABASE;
        d.objectStatus = BSAObjectStatus_ACTIVE;
        return d;
    }
    // Sends the object in one transaction: begin, create, the data blocks, end of data, commit.
    // True only if every call succeeded.
    bool save(size_t block)
    {
        ObjectDescriptor d = descriptor();
        if (BSABeginTxn(handle) || BSACreateObject(handle, &d, nullptr))
            return false;
        const std::string &data = object_bytes();
        auto *s = reinterpret_cast<qxbsa_session_t *>(handle);
        for (size_t at = 0; at < data.size(); at += block) {
            // At 4 KiB this makes 8192 calls, at 4 MiB 8. The first number is the block's
            // capacity, the second the bytes in it; they would differ only in the last block of a
            // size that does not divide 32 MiB.
            DataBlock32 b{static_cast<uint32_t>(block),
                          static_cast<uint32_t>(std::min(block, data.size() - at)),
                          const_cast<char *>(data.data() + at)};
            if (_qxbsa_senddata32(s, &b))
                return false;
        }
        // The commit is tried only when the end of data succeeded; the session is terminated
        // either way.
        bool ok = BSAEndData(handle) == 0 && BSAEndTxn(handle, BSAVote_COMMIT) == 0;
        BSATerminate(handle);
        handle = 0;
        return ok;
    }
    std::string stream()
    {
        // The last save set's.
        std::string log = server.read_file("mmd.log");
        // Finds the last line that starts with "ss ". The search text includes the line break, so
        // a match is moved on by one, and a log whose only such line is its first needs the
        // separate test. A last line starting "ss 13 " gives mmd.stream.13.
        size_t at = log.rfind("\nss ");
        if (at != std::string::npos)
            ++at;
        else if (log.rfind("ss ", 0) == 0)
            at = 0;
        else
            return "";
        return "mmd.stream." + std::to_string(std::stoul(log.substr(at + 3)));
    }
    // Reads the object back in blocks of read bytes: the count read.
    size_t restore(size_t read)
    {
        ObjectDescriptor want = descriptor(), found{};
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        q.objectOwner = want.objectOwner;
        q.objectName = want.objectName;
        q.copyType = BSACopyType_BACKUP;
        int r = BSAQueryObject(handle, &q, &found);
        // Either code means that an object was found; when there are more, the first one is read.
        if ((r != BSA_RC_NO_MORE_DATA && r != BSA_RC_MORE_DATA) || BSABeginTxn(handle))
            return 0;
        std::vector<char> buf(read);
        // This block's length has only 16 bits, so a 1024 KiB read is capped at 65535 here, while
        // 8 and 60 KiB fit. The loop below uses the 32-bit form with the full size.
        DataBlock b{static_cast<uint16_t>(std::min<size_t>(read, 65535)), 0, buf.data()};
        if (BSAGetObject(handle, &found, &b) != BSA_RC_MORE_DATA)
            return 0;
        size_t total = 0;
        auto *s = reinterpret_cast<qxbsa_session_t *>(handle);
        do {
            DataBlock32 d{static_cast<uint32_t>(read), 0, buf.data()};
            r = _qxbsa_getdata32(s, &d);
            // The count is added before the return code is tested, so bytes that arrive with the
            // final call are included.
            total += d.numBytes;
        } while (r == BSA_RC_MORE_DATA);
        BSAEndData(handle);
        BSAEndTxn(handle, BSAVote_COMMIT);
        BSATerminate(handle);
        handle = 0;
        // Ending with any other code gives 0, which the caller's comparison with the object size
        // rejects.
        return r == BSA_RC_NO_MORE_DATA ? total : 0;
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
};

// Seconds for a plain loopback socket to carry bytes as 10240-byte records.
double plain_socket(uint64_t bytes)
{
    return bench_anchor::plain_socket_seconds(bytes, kRecord, kRecord);
}

// MB/s of the tool that does one wrapper's work alone on the same bytes.
double tool_rate(int wrapper, const std::string &dir)
{
    if (wrapper == 3) {
        // "aes-256-cbc  ...  <rate for 16384-byte blocks>k" on its last line.
        std::string out = testproc::command_line(
            "openssl speed -evp aes-256-cbc -bytes 16384 -seconds 1 2>/dev/null | tail -1");
        // The figure between the last space and the final k is in thousands of bytes per second,
        // so "1500000.00k" becomes 1500 MB/s. Output without a k gives 0.
        size_t k = out.rfind('k');
        size_t sp = out.rfind(' ', k);
        return k == std::string::npos || sp == std::string::npos
                   ? 0
                   : std::stod(out.substr(sp + 1, k - sp - 1)) / 1000;
    }
    std::string file = dir + "/tool.in";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(file, std::ios::binary) << object_bytes();
    std::string cmd = wrapper == 1 ? "cksum < '" + file + "' > /dev/null"
                                   : "gzip -1 -c < '" + file + "' > /dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    testproc::command_line(cmd);
    double secs = since(t0);
    remove(file.c_str());
    // kObject / 1e6 is about 33.55 MB, so a run of 0.1 s gives about 335.5 MB/s. The time includes
    // starting the command.
    return secs > 0 ? kObject / 1e6 / secs : 0;
}

void BM_XbsaSave(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0)) << 10;
    const int wrapper = static_cast<int>(state.range(1));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    double secs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration gets a restarted server and a new session, both outside the measured
        // time.
        bool ok = road.start("refuse42\n", "") && road.open(wrapper) == 0;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!ok || !road.save(block)) {
            state.SkipWithError("the save failed");
            return;
        }
        secs += since(t0);
    }
    const double mbps = state.iterations() * (kObject / 1e6) / secs;
    state.counters["MBps"] = mbps;
    // The save's rate over the socket's, above 1 being faster: a save of 0.5 s makes 67.1 MB/s,
    // and against a socket that needs 0.1 s the ratio is 0.2.
    state.counters["ratio"] = mbps / (kObject / 1e6 / plain_socket(kObject));
    if (wrapper)
        state.counters["ratio_tool"] = mbps / tool_rate(wrapper, road.dir);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObject));
}

void BM_XbsaRestore(benchmark::State &state)
{
    const size_t read = static_cast<size_t>(state.range(0)) << 10;
    const int wrapper = static_cast<int>(state.range(1));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    // One untimed save supplies the data. It uses the same wrapper as the reads, and 1 MiB blocks
    // whatever the read size.
    if (!road.start("refuse42\n", "") || road.open(wrapper) || !road.save(1 << 20)) {
        state.SkipWithError("the save failed");
        return;
    }
    const std::string stream = road.stream();
    // The new mmd.conf names the stored stream, so the server must be started again; this comes
    // after stream() has read the log of the save.
    if (stream.empty() || !road.start("refuse42\nrecover 1 " + stream + "\n", "mmd localhost\n")) {
        state.SkipWithError("no stored stream");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Restoring ends the session, so each iteration opens a new one; the server keeps running
        // between them.
        bool ok = road.open(wrapper) == 0;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!ok || road.restore(read) != kObject) {
            state.SkipWithError("the restore failed");
            return;
        }
        secs += since(t0);
    }
    const double mbps = state.iterations() * (kObject / 1e6) / secs;
    state.counters["MBps"] = mbps;
    state.counters["ratio"] = mbps / (kObject / 1e6 / plain_socket(kObject));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObject));
}

}  // namespace

// Four block sizes by four wrappers make 16 settings, each with a single save.
BENCHMARK(BM_XbsaSave)
    ->ArgsProduct({{4, 64, 1024, 4096}, {0, 1, 2, 3}})
    ->ArgNames({"block_kib", "wrapper"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// 8 and 60 KiB fit a 16-bit block length and 1024 KiB does not, so the reads cover both sides of
// that limit.
BENCHMARK(BM_XbsaRestore)
    ->ArgsProduct({{8, 60, 1024}, {0, 1, 2, 3}})
    ->ArgNames({"read_kib", "wrapper"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// krixrmansync's backup-piece tree for 1,000 save times: for each time the
// index entry of its piece (name space 25, the SBT library's metadata in its
// client attributes), the SID from the metadata, the SID's resource from
// qxora.res, the five-field key, the node and the piece's place in the
// node's name-sorted list. The anchor, run right after ours for as many
// times: the bare tqv_index_lookup of each save time on the same index
// handle's kind (counters anchor, ratio, cpu_ratio of bench_anchor.h).
// One proxy piece reaches the stand-in server through libkrixsbt by the SBT
// caller; its index entry, copied with 1,000 names and save times, is the
// index the stand-in serves. The index daemon is found through the port
// mapper, so the program runs in its own network namespace, where the
// stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "bench/private_net.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "module/app/krix_appid.h"
#include "module/session/tqv_index.h"
#include "oracle/tools/qxora_bp.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr int kTimes = 1000;
constexpr int64_t kFirstTime = 1700000000;
const char *const kIndexFile = "indexd/6c6f63616c686f7374.idx";

bool Private = benchnet::enter_private_net();

std::vector<std::string> frames(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= text.size();) {
        uint32_t n = 0;
        std::memcpy(&n, text.data() + at, 4);
        n = __builtin_bswap32(n);
        out.push_back(text.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

std::string frame(const std::string &bytes)
{
    const uint32_t n = __builtin_bswap32(static_cast<uint32_t>(bytes.size()));
    return std::string(reinterpret_cast<const char *>(&n), 4) + bytes;
}

struct Road {
    std::string root = testutil::make_temp_dir("rmansyncbench.");
    qvrsimd_test::Proc server;
    std::string failure;

    Road()
    {
        chmod(root.c_str(), 0755);
        qj_set_sysroot(root);
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        qj_mkdirpath(find_qvrapps_resdir(), 0755);
        qj_mkdirpath(find_qvrapps_logsdir().shown(), 0755);
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777);
        // The index as krixrmansync asks it: as the module.
        krix_auth_as_module();
        std::ofstream(root + "/connect.orcl") << "connect target /\n";
        std::ofstream(std::string(find_qvrapps_resdir()) + "/qxora.res")
            << "QVR_QXPATH=/usr/sbin\n\nQVR_ORACLECAT_MODE=enabled\n\nQVR_REMOVE_ON_FAILURE=TRUE\n\n"
               "QVR_ORACLE_NLS_LANG=\n\nQVR_ORACLECAT_LOG_FILE=\n\nQVR_ORACLECAT_DEBUG_FILE=\n\n"
               "QVR_TMPDIR=\n\nQVR_BUNDLING=disabled\n\nQVR_INCR_EXPIRATION=disabled\n\n"
               "QVR_ORACLE_SID=orcl\nQVR_ORACLE_HOME="
            << root << "/home\nQVR_ORACLE_CONNECT_FILE=" << root << "/connect.orcl\n\n";
        mkdir(server.path("indexd").c_str(), 0755);
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("masterd.conf", "mmd localhost\n") ||
            !server.write_file(kIndexFile, "") ||
            !benchnet::start_quiet(server, root + "/qvrsimd.err", {})) {
            failure = "the stand-in server did not start";
            return;
        }
        const std::string file = root + "/orcl_p1.dbf";
        std::ofstream(file) << std::string(64 * 1024, 'o');
        const std::string out = testutil::run_output(
            "cd " + root + " && env KRIX_SYSROOT=" + root +
            " QVR_QXORAPC_STATUS_POLL_MS=0 QVR_QXORAPC_END_POLL_MS=0"
            " QVR_QXORAPC_LOGICAL_POLL_MS=0 timeout 120 " SBTCALLER " " KRIXSBT_SO
            " init 'init2:QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DIRECT_ACCESS=No,"
            "QVR_DATA_VOLUME_POOL=Default,ORACLE_SID=orcl' 'pcbackup:orcl_p1=" +
            file + "' pcvalidate pcrun pccommit pcend end 2>&1");
        server.stop();
        if (out.find("sbtpcend rc=0") == std::string::npos) {
            failure = "the proxy piece did not reach the stand-in";
            return;
        }
        if (!copy_piece()) {
            failure = "the piece's index entry was not there to copy";
            return;
        }
        if (!benchnet::start_quiet(server, root + "/qvrsimd.err", {}))
            failure = "the stand-in server did not start again";
    }
    ~Road()
    {
        server.stop();
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(root);
    }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // The piece's entry as orcl_b0000..0999 at kFirstTime + i.
    bool copy_piece()
    {
        std::string copies;
        for (std::string &bytes : frames(server.read_file(kIndexFile))) {
            idxrec6 r{};
            XDR x{};
            __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
            const bool piece = xdr_idxrec6(&x, &r) && r.sr_filename &&
                               std::string(r.sr_filename).find("orcl_p1") != std::string::npos;
            for (int i = 0; piece && i < kTimes; ++i) {
                std::string name = r.sr_filename;
                char id[16];
                snprintf(id, sizeof id, "orcl_b%04d", i);
                name.replace(name.find("orcl_p1"), 7, id);
                char *kept = r.sr_filename;
                const int64_t time = r.sr_savetime;
                r.sr_filename = name.data();
                r.sr_savetime = kFirstTime + i;
                std::vector<char> out(bytes.size() + 64);
                XDR e{};
                __qjmo_xdrmem_create(&e, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
                if (xdr_idxrec6(&e, &r))
                    copies += frame(std::string(out.data(), XDR_GETPOS(&e)));
                r.sr_filename = kept;
                r.sr_savetime = time;
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &r);
            if (piece)
                break;
        }
        return !copies.empty() && server.write_file(kIndexFile, copies);
    }
};

void BM_RmansyncTree(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    // One fixture for every repetition: the piece, its copies and the server.
    static Road road;
    if (!road.failure.empty()) {
        state.SkipWithError(road.failure.c_str());
        return;
    }
    bench_anchor::span ours;
    for (auto _ : state) {
        qxora_bp_tree_t *tree = qxora_create_backup_piece_tree(nullptr);
        tqv_error_t err = qxora_init_backup_piece_tree(tree, "localhost", "localhost");
        for (int i = 0; !err && i < kTimes; ++i)
            err = qxora_add_node_to_backup_piece_tree(tree, kFirstTime + i);
        int pieces = 0;
        for (const qxora_bp_tree_t *n = tree ? tree->next : nullptr; n; n = n->next)
            for (const qxora_backup_piece_t *p = n->pieces; p; p = p->next)
                ++pieces;
        qxora_destroy_backup_piece_tree(tree);
        if (err || pieces != kTimes) {
            char *text = err ? tqv_error_get_ascii_text(err) : nullptr;
            state.SkipWithError(text ? text : "the tree does not hold every piece");
            free(text);
            tqv_error_destroy(err);
            return;
        }
    }
    const bench_anchor::elapsed mine = bench_anchor::stop(ours);
    bool found_all = true;
    bench_anchor::report(state, mine, [&] {
        tqv_index_t idx = tqv_index_create(nullptr, "localhost", "localhost", 25, 0);
        for (int i = 0; idx && i < kTimes; ++i) {
            tqv_ssinfo_s *info = nullptr;
            tqv_error_t err = tqv_index_lookup(idx, nullptr, kFirstTime + i, 0, TQV_INDEX_CFX,
                                               &info);
            found_all = found_all && !err && info && info->match;
            tqv_error_destroy(err);
            tqv_free_ssinfo_t(info);
        }
        if (!idx)
            found_all = false;
        tqv_index_destroy(idx);
    });
    if (!found_all)
        state.SkipWithError("a bare look-up found no entry");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTimes);
}

}  // namespace

BENCHMARK(BM_RmansyncTree)->UseRealTime()->Unit(benchmark::kMillisecond);

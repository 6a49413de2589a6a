// Plug-in backup sessions at the stand-in server: BM_QxpStartEnd opens and
// closes an empty backup through libqxp (job, save session, first progress,
// device, statistics, end), BM_QxpSave writes 64 MiB through such a session.
// Each is anchored on the session layer alone, run right after for as many
// iterations: qvr_init, qvr_start and qvr_end with the same bytes between
// ("ratio" = the anchor's time over ours; near 1 for the save, where the
// plug-in only adds its fixed costs). The media daemon is found through the
// port mapper, so the program runs in its own network namespace, where the
// stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_anchor.h"
#include "bench/private_net.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "module/app/krix_appid.h"
#include "qvr/lib/disp/disp_intf.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_intf.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/dispd.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr size_t kSave = 64u << 20;
constexpr size_t kPiece = 65536;
constexpr int32_t kAppid = 43;

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

const std::string &data()
{
    static const std::string s = [] {
        std::string out(kSave, '\0');
        uint32_t x = 2463534242u;
        for (char &c : out) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        return out;
    }();
    return s;
}

struct Server {
    qvrsimd_test::Proc proc;
    bool ok = false;
    Server()
    {
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        ok = Private &&
             proc.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE)) &&
             // The plug-in's start authenticates as the module.
             proc.write_file("appkey." + std::to_string(KRIX_MODULE_APPID),
                             std::string(reinterpret_cast<const char *>(krix_module_appkey()),
                                         KRIX_MODULE_APPKEY_SIZE)) &&
             proc.start({}, 111);
        for (auto [prog, vers] : {std::pair{390109ul, 2ul},
                                  {390113ul, 1ul},
                                  {QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
                                  {QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS},
                                  {QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS},
                                  {QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS},
                                  {QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS},
                                  {JOBSPROG, JOBSVERS},
                                  {GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION}})
            ok = ok && proc.route(prog, vers);
        if (!ok)
            return;
        qjmo_authinit(nullptr, "qvrstat", kAppid, key);
        set_do_not_use_immediate(1);
        job_set_wait_timeout(10, 0);
        // The plug-in's log stays quiet: only errors.
        qxp_set_log_options(1, nullptr);
    }
};

Server &server()
{
    static Server s;
    return s;
}

void write_stream(size_t bytes)
{
    qvr_t *t = get_qvr_t_varp();
    for (size_t at = 0; at < bytes; at += kPiece)
        XDR_PUTBYTES(&t->sc.sc_xdr, data().data() + at, static_cast<uint32_t>(kPiece));
    t->sc.sc_nfiles = 1;
}

// One plug-in backup of `bytes`; false when a call failed.
bool plugin_backup(size_t bytes)
{
    qxp_attr_list *params = qxp_attr_list_new();
    qxp_backup_request r{};
    r.server = "localhost";
    r.client = "client1";
    r.type = QXP_BACKUP_STANDARD;
    r.level = 2;
    r.pool = "Default";
    r.ssname = "/blocks/bench";
    r.params = params;
    backup_out_st *out = nullptr;
    qxp_errinfo *e = qxp_start_backup_session(&r, &out);
    bool ok = e == nullptr;
    if (e)
        e->pfn_free(e);
    if (ok) {
        write_stream(bytes);
        e = qxp_end_backup_session(nullptr, bytes, 1, nullptr);
        ok = e == nullptr;
        if (e)
            e->pfn_free(e);
        out->pfn_free(out);
    }
    params->pfn_free(params);
    return ok;
}

// The same save through the session layer alone.
bool session_backup(size_t bytes)
{
    errinfo *e = qvr_init("localhost");
    attr *attrs = nullptr;
    int64_t when = 0;
    if (!e)
        e = qvr_start("client1", "/blocks/bench", 1, 0, 0, 0, &when, nullptr, 2, &attrs, 1, 0,
                      nullptr);
    attrlist_free(attrs);
    if (!e) {
        write_stream(bytes);
        ctxstatus_v2 cs{};
        e = qvr_end(&cs);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &cs);
    }
    const bool ok = e == nullptr;
    err_free(e);
    return ok;
}

void run(benchmark::State &state, size_t bytes)
{
    if (!server().ok) {
        state.SkipWithError("no stand-in in a private network namespace (needs root)");
        return;
    }
    bool ok = true;
    bench_anchor::span s;
    for (auto _ : state)
        ok = plugin_backup(bytes) && ok;
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    bench_anchor::report(state, ours, [&] { ok = session_backup(bytes) && ok; });
    if (!ok)
        state.SkipWithError("a session failed");
    if (bytes) {
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
        state.counters["MBps"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                    static_cast<double>(bytes) / 1e6 / ours.wall);
    }
}

void BM_QxpStartEnd(benchmark::State &state)
{
    run(state, 0);
}

void BM_QxpSave(benchmark::State &state)
{
    run(state, kSave);
}

}  // namespace

BENCHMARK(BM_QxpStartEnd)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// The stand-in keeps each save set's stream: a few runs, not a calibrated count.
BENCHMARK(BM_QxpSave)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The MySQL agent's backup-name listing ("MYSQLRA_MESSAGE_LIST_BACKUP_NAME",
// its handler called in this process as the agent's dispatch calls it) over
// 1,000 MySQL save sets of one client (100 backup names, each with eight data
// and two "_LOGS" sets) in the stand-in server's media database, against the
// media-database range fetch of the same client's save sets that the
// listing makes (`old_fetchss_range`, the result freed), run right after ours
// as many times. The stand-in runs in a network namespace of its own, where
// it owns port 111 (needs root). Counters `anchor`, `ratio`, `cpu_ratio`,
// `names` (listed per run).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_anchor.h"
#include "bench/private_net.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/obj_list.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "remagents/mysqlra/ra/mysqlracore.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr int kNames = 100;
constexpr int kEach = 10;
constexpr const char *kClient = "mars";
// This process's credentials at the stand-in, as the tests' stand-in gives them.
constexpr int32_t kAppid = 43;
constexpr unsigned char kKey[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                               2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

bool Private = benchnet::enter_private_net();

qjui_t id_of(uint32_t type, uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, type, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

struct Server {
    qvrsimd_test::Proc proc;
    std::string dir = testutil::make_temp_dir("mysqlralist");
    std::string error;
    bool ok = false;
    Server()
    {
        if (!Private) {
            error = "no private network namespace (needs root)";
            return;
        }
        for (const char *key : {"appkey.56", "appkey.60", "appkey"})
            if (!proc.write_file(key, std::string(32, '\0')))
                return;
        if (!proc.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(kKey), QJMO_KEY_SIZE)))
            return;
        if (!benchnet::start_quiet(proc, dir + "/qvrsimd.err",
                                   {"--max-per-peer", "0", "--record-timeout", "0"})) {
            error = "the stand-in server did not start";
            return;
        }
        qjmo_authinit(nullptr, "qvrstat", kAppid, kKey);
        mmdb_server("localhost");
        mmdb_control(1);
        ok = store();
    }
    ~Server()
    {
        proc.stop();
        testutil::remove_tree(dir);
    }
    // The save sets: every name's data sets and its log sets.
    bool store()
    {
        ssfrag_t frag{};
        frag.sf_volid = id_of(2, 1);
        ssclone_t clone{};
        clone.ssc_cloneid = 77;
        clone.ssc_frag.ssc_frag_len = 1;
        clone.ssc_frag.ssc_frag_val = &frag;
        uint32_t n = 0;
        for (int name = 0; name < kNames; ++name)
            for (int i = 0; i < kEach; ++i) {
                const char *suffix = i < kEach - 2 ? "" : "_LOGS";
                const std::string set = "MYSQL:/nightly" + std::to_string(name) + suffix;
                ss_t ss{};
                ss.ss_ssid = id_of(6, ++n);
                ss.ss_time = ss.ss_basetime = 1700000000 + static_cast<int64_t>(n) * 60;
                ss.ss_host = const_cast<char *>(kClient);
                ss.ss_name = const_cast<char *>(set.c_str());
                ss.ss_size = 4096;
                ss.ss_clones.ss_clones_len = 1;
                ss.ss_clones.ss_clones_val = &clone;
                errinfo *e = update_ss(&ss);
                if (e) {
                    error = e->text ? e->text : "update_ss failed";
                    err_free(e);
                    return false;
                }
            }
        return true;
    }
};

Server &server()
{
    static Server s;
    return s;
}

// One listing; the names it lists, or -1 for an error.
long list_names()
{
    gt_obj_t *req = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &req);
    gt_obj_setstring(req, "message type", "MYSQLRA_MESSAGE_LIST_BACKUP_NAME");
    gt_obj_setstring(req, "MYSQLRA_QX_SERVER", "localhost");
    gt_obj_setstring(req, "MYSQLRA_QX_CLIENT", kClient);
    gt_objlist_t reply = nullptr;
    gt_objlist_alloc(&reply);
    gt_obj_t *error = mysqlra_list_backup_name(req, &reply);
    long names = -1;
    if (!error) {
        names = 0;
        gt_obj_t *obj = gt_objlist_first(reply);
        gt_attr_t *list = nullptr;
        if (obj && gt_obj_findattr(obj, &list, "backup_name") && list)
            for (const gt_valnode *v = list->values; v; v = v->next)
                ++names;
    }
    gt_obj_free(error);
    gt_objlist_free(reply);
    gt_obj_free(req);
    return names;
}

// The range fetch the listing makes; the save sets fetched, or -1.
long fetch_range()
{
    const mmdb_range range{0, 2147483647, 0};
    ssr_rslt *r = old_fetchss_range(kClient, nullptr, nullptr, &range, 0, nullptr, nullptr, 0);
    if (!r)
        return -1;
    long n = r->status == MMDB_OK ? 0 : -1;
    for (const ss_lst *l = r->list; n >= 0 && l; l = l->next)
        ++n;
    xdr_ssr_rslt(&__xdr, r);
    free(r);
    return n;
}

void BM_MysqlListBackupNames(benchmark::State &state)
{
    Server &s = server();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const long names = list_names();
    if (names != kNames || fetch_range() != kNames * kEach) {
        state.SkipWithError("the listing or the fetch is not what was stored");
        return;
    }
    bench_anchor::span sp;
    for (auto _ : state)
        benchmark::DoNotOptimize(list_names());
    const bench_anchor::elapsed ours = bench_anchor::stop(sp);
    bench_anchor::report(state, ours, [] { benchmark::DoNotOptimize(fetch_range()); });
    state.counters["names"] = static_cast<double>(names);
    state.SetItemsProcessed(state.iterations() * kNames * kEach);
}
BENCHMARK(BM_MysqlListBackupNames)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

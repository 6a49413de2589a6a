// A RAP query (ids of the resources matching a name, then their attributes)
// against the stand-in server qvrsimd over loopback: on the handle's cached
// connection, and with a new connection (bind and authentication) per query.
// "ratio" is the time of as many null-procedure round trips on the same
// connection, run right after, over the queries' time (bench_anchor.h): its
// inverse is how many null round trips one query costs.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_anchor.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb_net.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr int32_t kAppid = 43;
const unsigned char kAppKey[QJMO_KEY_SIZE] = {7,  7,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                              21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

attr *binding()
{
    return attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109", nullptr,
                          "ONC version number", "2", nullptr, nullptr);
}

// The stand-in, started once for the program, with one resource to find.
struct Server {
    qvrsimd_test::Proc proc;
    bool ok = false;
    Server()
    {
        ok = proc.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)) &&
             proc.start() && proc.route(390109, 2) && proc.route(390113, 1);
        if (!ok)
            return;
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        resdb *db = open();
        ok = db != nullptr;
        if (!ok)
            return;
        resource r{attrlist_build("type", "QVR test", nullptr, "name", "bench", nullptr, "comment",
                                  "a value to carry", nullptr, nullptr),
                   {}};
        errinfo *err = db->ops->create(db, &r);
        ok = err == nullptr;
        err_free(err);
        attrlist_free(r.attrs);
        db->ops->close(db);
    }
    static resdb *open()
    {
        attr *b = binding();
        resdb *db = nullptr;
        errinfo *err = resdb_net(b, 1, 0, &db);
        attrlist_free(b);
        err_free(err);
        return db;
    }
};

Server &server()
{
    static Server s;
    return s;
}

bool query(resdb *db)
{
    attr *q = attrlist_build("name", "bench", nullptr, nullptr);
    residlist *ids = nullptr;
    errinfo *err = db->ops->getids(db, q, 1, &ids);
    attrlist_free(q);
    reslist *out = nullptr;
    if (!err)
        err = db->ops->retrieve_list(db, ids, nullptr, &out);
    const bool found = !err && out != nullptr;
    err_free(err);
    residlist_free(ids);
    reslist_free(out);
    return found;
}

bool null_call(CLIENT *clnt)
{
    const timeval tv{25, 0};
    return CLNT_CALL(clnt, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, tv) ==
           RPC_SUCCESS;
}

void BM_RapQueryCachedConnection(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("qvrsimd did not start");
        return;
    }
    resdb *db = Server::open();
    if (!db) {
        state.SkipWithError("bind failed");
        return;
    }
    bench_anchor::span s;
    for (auto _ : state)
        if (!query(db)) {
            state.SkipWithError("query failed");
            break;
        }
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    CLIENT *clnt = resnet_share_handle(db);
    bench_anchor::report(state, ours, [clnt] { null_call(clnt); });
    db->ops->close(db);
}
BENCHMARK(BM_RapQueryCachedConnection)->UseRealTime();

void BM_RapQueryNewConnection(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("qvrsimd did not start");
        return;
    }
    bench_anchor::span s;
    for (auto _ : state) {
        resdb *db = Server::open();
        const bool found = db && query(db);
        if (db)
            db->ops->close(db);
        if (!found) {
            state.SkipWithError("bind or query failed");
            break;
        }
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    resdb *db = Server::open();
    if (!db)
        return;
    CLIENT *clnt = resnet_share_handle(db);
    bench_anchor::report(state, ours, [clnt] { null_call(clnt); });
    db->ops->close(db);
}
BENCHMARK(BM_RapQueryNewConnection)->UseRealTime();

}  // namespace

// Queries on the memory and the directory resource databases holding 10^4
// resources: by type and name (resdb_query: the type's candidates walked in
// the cache's order) and by id (retrieve through the cache's id index). The
// anchors do the same look-ups on the same records in plain containers: a
// linear case-blind scan of the names, and a std::map from resource number
// to the attributes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "testutil/testfiles.h"

namespace {

constexpr int RESOURCES = 10000;
constexpr int KEYS = 1000;
const char *TYPE = "QVR client";

struct Db {
    resdb *db = nullptr;
    std::vector<std::string> names;
    std::vector<resid> ids;
    ~Db()
    {
        if (db)
            err_free(db->ops->close(db));
    }
};

void create_all(resdb *db)
{
    err_free(db->ops->begin_update(db));
    char name[64];
    for (int i = 0; i < RESOURCES; ++i) {
        std::snprintf(name, sizeof name, "client-%05d.example.com", i);
        resource r{};
        r.attrs = attrlist_build("type", TYPE, nullptr, "name", name, nullptr, "group", "daily",
                                 nullptr, nullptr);
        err_free(db->ops->create(db, &r));
        attrlist_free(r.attrs);
    }
    err_free(db->ops->end_update(db));
}

errinfo *open_directory(const std::string &dir, resdb **db)
{
    attr *dirs = nullptr;
    attrlist_add(&dirs, dir.c_str(), TYPE);
    errinfo *err = resdb_dir(dirs, O_RDWR, 0700, db);
    attrlist_free(dirs);
    return err;
}

// One directory for the whole run, written once in one transaction; removed
// at exit.
const std::string &shared_directory()
{
    static struct Tree {
        std::string root = testutil::make_temp_dir("rdbbench");
        std::string dir = root + "/db";
        Tree()
        {
            qj_set_sysroot(root);
            qj_mkdirpath((std::string(find_appdir("qvr")) + "/tmp").c_str(), 0700);
            resdb *db = nullptr;
            err_free(open_directory(dir, &db));
            create_all(db);
            err_free(db->ops->close(db));
        }
        ~Tree() { testutil::remove_tree(root); }
    } tree;
    return tree.dir;
}

// kind 0: memory; 1: the shared directory, read back from its files.
void fill(Db &d, int kind)
{
    if (kind == 0) {
        val *types = nullptr;
        vallist_add(&types, TYPE);
        err_free(resdb_mem(types, &d.db));
        vallist_free(types);
        create_all(d.db);
    } else {
        err_free(open_directory(shared_directory(), &d.db));
    }
    attr *q = attrlist_build("type", TYPE, nullptr, nullptr);
    reslist *all = nullptr;
    err_free(resdb_query(d.db, q, nullptr, RESOURCES, &all));
    attrlist_free(q);
    for (reslist *r = all; r; r = r->next) {
        d.names.emplace_back(attrlist_getvalue(r->res.attrs, "name"));
        d.ids.push_back(r->res.id);
    }
    reslist_free(all);
}

// Names spread over the whole set, spelled in capitals.
std::vector<std::string> keys(const Db &d)
{
    std::vector<std::string> k;
    for (int i = 0; i < KEYS; ++i) {
        std::string s = d.names[static_cast<size_t>(i) * RESOURCES / KEYS + 7];
        for (auto &c : s)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        k.push_back(s);
    }
    return k;
}

void BM_ResdbQueryByName(benchmark::State &state)
{
    Db d;
    fill(d, static_cast<int>(state.range(0)));
    const auto k = keys(d);
    std::vector<attr *> queries;
    for (auto &s : k)
        queries.push_back(
            attrlist_build("type", TYPE, nullptr, "name", s.c_str(), nullptr, nullptr));
    size_t i = 0;
    bench_anchor::span s;
    for (auto _ : state) {
        reslist *out = nullptr;
        err_free(resdb_query(d.db, queries[i], nullptr, 1, &out));
        benchmark::DoNotOptimize(out);
        reslist_free(out);
        i = (i + 1) % queries.size();
    }
    const auto ours = bench_anchor::stop(s);
    state.SetItemsProcessed(state.iterations());

    // Anchor: a linear case-blind scan of the same records, copying the hit.
    struct Rec {
        std::string type, name;
        attr *attrs;
    };
    std::vector<Rec> recs;
    for (auto &n : d.names)
        recs.push_back({TYPE, n,
                        attrlist_build("type", TYPE, nullptr, "name", n.c_str(), nullptr, "group",
                                       "daily", nullptr, nullptr)});
    size_t j = 0;
    bench_anchor::report(state, ours, [&] {
        for (auto &r : recs)
            if (strcasecmp(r.type.c_str(), TYPE) == 0 &&
                strcasecmp(r.name.c_str(), k[j].c_str()) == 0) {
                attr *copy = attrlist_dup(r.attrs);
                benchmark::DoNotOptimize(copy);
                attrlist_free(copy);
                break;
            }
        j = (j + 1) % k.size();
    });
    for (auto &r : recs)
        attrlist_free(r.attrs);
    for (attr *q : queries)
        attrlist_free(q);
}
BENCHMARK(BM_ResdbQueryByName)->Arg(0)->Arg(1)->ArgName("directory")->UseRealTime();

void BM_ResdbRetrieveById(benchmark::State &state)
{
    Db d;
    fill(d, static_cast<int>(state.range(0)));
    std::vector<resid> probe;
    for (int i = 0; i < KEYS; ++i)
        probe.push_back(d.ids[static_cast<size_t>(i) * RESOURCES / KEYS + 3]);
    size_t i = 0;
    bench_anchor::span s;
    for (auto _ : state) {
        resource r{};
        r.id = probe[i];
        err_free(d.db->ops->retrieve(d.db, &r));
        benchmark::DoNotOptimize(r.attrs);
        attrlist_free(r.attrs);
        i = (i + 1) % probe.size();
    }
    const auto ours = bench_anchor::stop(s);
    state.SetItemsProcessed(state.iterations());

    // Anchor: std::map from the 24-byte resource number to the attributes.
    std::map<std::array<unsigned char, 24>, attr *> byid;
    for (size_t n = 0; n < d.ids.size(); ++n) {
        std::array<unsigned char, 24> key;
        std::memcpy(key.data(), d.ids[n].identity, key.size());
        byid[key] = attrlist_build("type", TYPE, nullptr, "name", d.names[n].c_str(), nullptr,
                                   "group", "daily", nullptr, nullptr);
    }
    size_t j = 0;
    bench_anchor::report(state, ours, [&] {
        std::array<unsigned char, 24> key;
        std::memcpy(key.data(), probe[j].identity, key.size());
        auto it = byid.find(key);
        attr *copy = attrlist_dup(it->second);
        benchmark::DoNotOptimize(copy);
        attrlist_free(copy);
        j = (j + 1) % probe.size();
    });
    for (auto &[key, attrs] : byid)
        attrlist_free(attrs);
}
BENCHMARK(BM_ResdbRetrieveById)->Arg(0)->Arg(1)->ArgName("directory")->UseRealTime();

}  // namespace

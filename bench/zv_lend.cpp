// Lends of a pooled appliance connection (borrow an entry, give it back
// idle) by 1, 8 and 64 threads sharing one table, anchored on a lock and
// unlock of an uncontended qj_mutex per thread: what the table's shared
// mutex and entry scan add to the two lock operations a lend needs at least.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/core/qjobject.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/zvcl_lib.h"

namespace {

struct Tree {
    std::string dir;
    zvinfo z;
    Tree()
    {
        char tmpl[] = "/dev/shm/zvlendXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        for (const char *d :
             {"/zv", "/zv/hosts", "/zv/hosts/zv1", "/zv/hosts/zv1/fs", "/zv/hosts/zv1/fs/unit1"})
            mkdir((dir + d).c_str(), 0755);
        std::ofstream(dir + "/zv/hosts/zv1/users") << "alice secret rw\n";
        std::ofstream(dir + "/zv/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
        setenv("ZVLINK_STANDIN_DIR", (dir + "/zv").c_str(), 1);
        msg_free(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr));
        msg_free(zv_wrapper_init(255, 1, 0));
        z.host = const_cast<char *>("zv1");
        z.user = const_cast<char *>("alice");
        z.password = const_cast<char *>("secret");
        // Idle up to 64: every thread's entry stays connected between lends.
        msg_free(zv_connection_init(&z, 0x1000000, 255, 64, 0, 0, 1, 0));
    }
    ~Tree()
    {
        msg_free(zv_cleanup());
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

Tree &tree()
{
    static Tree t;
    return t;
}

void BM_ZvLend(benchmark::State &state)
{
    zvinfo &z = tree().z;
    int key = 0;  // this thread's owner key
    for (auto _ : state) {
        zv_ce *ce = nullptr;
        if (errinfo *err = zv_connection_begin(&z, &key, &ce)) {
            state.SkipWithError(err->text ? err->text : "begin");
            msg_free(err);
            break;
        }
        msg_free(zv_connection_end(&z, &key, ce, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZvLend)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_QjMutexPairAnchor(benchmark::State &state)
{
    qj_mutex *m = qj_mutex_new();
    for (auto _ : state) {
        qj_mutex_lock(m);
        qj_mutex_unlock(m);
        qj_mutex_lock(m);
        qj_mutex_unlock(m);
    }
    qj_mutex_destroy(m);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QjMutexPairAnchor)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

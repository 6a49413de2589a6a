#include "qvr/lib/rap/server_resdb.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "liblocal/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "rpc/lib/qjmo_clnt.h"

namespace {

constexpr size_t kServerNameMax = 280;

// Texts handed out as living for the process.
const char *intern(const std::string &text)
{
    static std::mutex lock;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> g(lock);
    return texts.insert(text).first->c_str();
}

// The thread's cached connection; closed with the thread.
struct Svcdb {
    std::string server;
    resdb *db = nullptr;
    void close()
    {
        resdb *h = db;
        db = nullptr;
        if (h)
            err_free(h->ops->close(h));
    }
    ~Svcdb() { close(); }
};
thread_local Svcdb Cached;

errinfo *svcdb_connect(const char *server)
{
    std::string name(server ? server : "");
    name.resize(std::min(name.size(), kServerNameMax));
    if (name != Cached.server) {
        Cached.close();
        Cached.server = name;
    }
    if (Cached.db)
        return nullptr;
    return qvr_resdb_net(server, &Cached.db);
}

}  // namespace

const char *find_qvrresdb()
{
    return intern(qj_syspath("/qvr/res/qvrdb"));
}

const char *find_qvrlaresdb()
{
    return intern(qj_syspath("/qvr/res/qvrladb"));
}

errinfo *qvr_resdb_net(const char *server, resdb **out)
{
    if (!out)
        return err_set(1, EINVAL);
    *out = nullptr;
    if (!server)
        return err_set(1, EINVAL);
    qjmo_authinit(nullptr, "qvrd", -1, nullptr);
    attr *binding = attrlist_build("hostname", server, nullptr, "ONC program number", "390109",
                                   nullptr, "ONC version number", "2", nullptr,
                                   "auth program number", "390109", nullptr,
                                   "auth version number", "2", nullptr, nullptr);
    errinfo *err = resdb_net(binding, 1, 0, out);
    attrlist_free(binding);
    if (err)
        *out = nullptr;
    return err;
}

errinfo *qvr_resdb_query_count(const char *server, attr *query, attr *selection, int max,
                               reslist **out)
{
    if (out)
        *out = nullptr;
    if (errinfo *err = svcdb_connect(server))
        return err;
    errinfo *err = resdb_query(Cached.db, query, selection, max, out);
    if (err)
        Cached.close();
    return err;
}

void Svcdb_cleanup()
{
    Cached.close();
    Cached.server.clear();
}

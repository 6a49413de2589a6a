// The server's resource databases as the other layers reach them.
#include "qvr/lib/rap/server_resdb.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/clnt.h"

namespace {

constexpr size_t kServerNameMax = QVR_SERVER_NAME_MAX - 1;

// The thread's cached connection lives in its session state (svcdb,
// svcdb_server), which closes it with the thread.
void svcdb_close(qvr_t *t)
{
    resdb *h = t->svcdb;
    t->svcdb = nullptr;
    if (h)
        err_free(h->ops->close(h));
}

void release_svcdb(qvr_t *t)
{
    if (t->svcdb && t->svcdb->ops && t->svcdb->ops->close)
        err_free(t->svcdb->ops->close(t->svcdb));
    t->svcdb = nullptr;
}
// Only this file fills svcdb.
[[maybe_unused]] const bool Svcdb_released_with_thread = (qvr_t_add_release(release_svcdb), true);

// Between requests the server sends nothing: a cached connection with
// something to read has been closed or reset by its end, as when the server
// went away and another now answers for the name. Such an entry is not that
// server's and is not reused.
bool peer_gone(resdb *db)
{
    if (!db->ops || !db->ops->kind || db->ops->kind(db) != RESDB_KIND_NET)
        return false;
    CLIENT *clnt = resnet_share_handle(db);
    int fd = -1;
    if (!clnt || !CLNT_CONTROL(clnt, CLGET_FD, &fd) || fd < 0)
        return false;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return qj_poll(&p, 1, 0) > 0;
}

}  // namespace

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
                                   "auth program number", "390109", nullptr, "auth version number",
                                   "2", nullptr, nullptr);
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
    if (errinfo *err = qvr_svcdb_connect(server))
        return err;
    errinfo *err = resdb_query(get_qvr_t_varp()->svcdb, query, selection, max, out);
    if (err)
        svcdb_close(get_qvr_t_varp());
    return err;
}

void Svcdb_cleanup()
{
    Svcdb_cleanup_with_varp(get_qvr_t_varp());
}

qvr_t *Svcdb_cleanup_with_varp(qvr_t *t)
{
    if (t) {
        svcdb_close(t);
        t->svcdb_server[0] = '\0';
    }
    return t;
}

errinfo *qvr_svcdb_connect(const char *server)
{
    qvr_t *t = get_qvr_t_varp();
    std::string name(server ? server : "");
    name.resize(std::min(name.size(), kServerNameMax));
    if (name != t->svcdb_server) {
        svcdb_close(t);
        std::memcpy(t->svcdb_server, name.c_str(), name.size() + 1);
    }
    if (t->svcdb && peer_gone(t->svcdb))
        svcdb_close(t);
    if (t->svcdb)
        return nullptr;
    return qvr_resdb_net(server, &t->svcdb);
}

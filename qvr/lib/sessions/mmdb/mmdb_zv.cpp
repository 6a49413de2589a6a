// The appliance-resident media database and the client-name database, as the client reaches them.
#include "qvr/lib/sessions/mmdb/mmdb_zv.h"

#include <atomic>
#include <cerrno>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clientname_db.h"

namespace {

constexpr mmdb_zv_calls kNone{};
std::atomic<const mmdb_zv_calls *> Calls{nullptr};

const mmdb_zv_calls &zv()
{
    const mmdb_zv_calls *c = Calls.load();
    return c ? *c : kNone;
}

errinfo *missing()
{
    return err_set(1, ENOTSUP);
}

}  // namespace

void mmdb_set_zv_calls(const mmdb_zv_calls *calls)
{
    Calls.store(calls);
}

errinfo *mmdb_zv_pconn(const attr *attributes, CLIENT **clnt)
{
    return zv().pconn ? zv().pconn(attributes, clnt) : missing();
}

void mmdb_set_clientname_db(resdb *db)
{
    set_clientname_db(db);
}

void mmdb_zv_set_subspace(CLIENT *clnt, const char *subspace)
{
    if (zv().set_subspace)
        zv().set_subspace(clnt, subspace);
}

ss_lst *mmdb_zv_fetchss_ids(CLIENT *clnt, uint32_t count, const qjui_t *ids)
{
    return zv().fetchss_ids ? zv().fetchss_ids(clnt, count, ids) : nullptr;
}

ss_lst *mmdb_zv_fetchss_times(CLIENT *clnt, const char *client, uint32_t count,
                              const int64_t *times)
{
    return zv().fetchss_times ? zv().fetchss_times(clnt, client, count, times) : nullptr;
}

ssr_rslt *mmdb_zv_fetchss_range(CLIENT *clnt, const char *client, const char *name,
                                const attr *attributes, const mmdb_range *range)
{
    return zv().fetchss_range ? zv().fetchss_range(clnt, client, name, attributes, range) : nullptr;
}

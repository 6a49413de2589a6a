#include "qvr/lib/sessions/mmdb_zv.h"

#include <cerrno>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/direct_seam.h"
#include "qvr/lib/sessions/mmdb_client.h"

namespace {

errinfo *no_pconn(const attr *, CLIENT **clnt)
{
    if (clnt)
        *clnt = nullptr;
    return err_set(1, ENOSYS);
}

errinfo *no_write(CLIENT *, int32_t, const char *, const char *)
{
    return msg_create(0, 5, "the appliance-resident media database is not available");
}

errinfo *no_read(CLIENT *, int32_t, const char *, char *, uint32_t, uint32_t *)
{
    return msg_create(0, 5, "the appliance-resident media database is not available");
}

errinfo *no_remove(CLIENT *, int32_t, const char *)
{
    return msg_create(0, 5, "the appliance-resident media database is not available");
}

void no_subspace(CLIENT *, const char *) {}
ss_lst *no_ids(CLIENT *, uint32_t, const qjui_t *) { return nullptr; }
ss_lst *no_times(CLIENT *, const char *, uint32_t, const int64_t *) { return nullptr; }
ssr_rslt *no_range(CLIENT *, const char *, const char *, const attr *, const mmdb_range *)
{
    return nullptr;
}
errinfo *no_tier(CLIENT *, const void *) { return nullptr; }

constexpr mmdb_zv_ops kDefaults{no_pconn,  no_write, no_read,  no_remove, set_clientname_db,
                                no_subspace, no_ids, no_times, no_range,  no_tier,
                                no_tier};
mmdb_zv_ops Ops = kDefaults;

// The thread's appliance connection, made when missing; absent when none.
CLIENT *appliance()
{
    mif_t *mif = get_mif_t_varp();
    return mif->connection || mif_connect(mif) ? mif->connection : nullptr;
}

bool independent()
{
    return get_mif_t_varp()->server_independent != 0;
}

}  // namespace

void mmdb_set_zv_ops(const mmdb_zv_ops *ops)
{
    Ops = kDefaults;
    if (!ops)
        return;
    if (ops->zv_pconn)
        Ops.zv_pconn = ops->zv_pconn;
    if (ops->zv_write_key)
        Ops.zv_write_key = ops->zv_write_key;
    if (ops->zv_read_key)
        Ops.zv_read_key = ops->zv_read_key;
    if (ops->zv_remove_key)
        Ops.zv_remove_key = ops->zv_remove_key;
    if (ops->set_clientname_db)
        Ops.set_clientname_db = ops->set_clientname_db;
    if (ops->zv_mmdb_set_subspace)
        Ops.zv_mmdb_set_subspace = ops->zv_mmdb_set_subspace;
    if (ops->zv_fetchss_ids)
        Ops.zv_fetchss_ids = ops->zv_fetchss_ids;
    if (ops->zv_fetchss_times)
        Ops.zv_fetchss_times = ops->zv_fetchss_times;
    if (ops->zv_fetchss_range)
        Ops.zv_fetchss_range = ops->zv_fetchss_range;
    if (ops->zv_move_sst)
        Ops.zv_move_sst = ops->zv_move_sst;
    if (ops->zv_recall_sst)
        Ops.zv_recall_sst = ops->zv_recall_sst;
}

errinfo *mmdb_zv_pconn(const attr *attributes, CLIENT **clnt)
{
    return Ops.zv_pconn(attributes, clnt);
}

void mmdb_set_clientname_db(resdb *db)
{
    Ops.set_clientname_db(db);
}

void mmdb_zv_set_subspace(CLIENT *clnt, const char *subspace)
{
    Ops.zv_mmdb_set_subspace(clnt, subspace);
}

ss_lst *mmdb_zv_fetchss_ids(CLIENT *clnt, uint32_t count, const qjui_t *ids)
{
    return Ops.zv_fetchss_ids(clnt, count, ids);
}

ss_lst *mmdb_zv_fetchss_times(CLIENT *clnt, const char *client, uint32_t count,
                              const int64_t *times)
{
    return Ops.zv_fetchss_times(clnt, client, count, times);
}

ssr_rslt *mmdb_zv_fetchss_range(CLIENT *clnt, const char *client, const char *name,
                                const attr *attributes, const mmdb_range *range)
{
    return Ops.zv_fetchss_range(clnt, client, name, attributes, range);
}

errinfo *mmdb_zv_move_sst(CLIENT *clnt, const void *request)
{
    return Ops.zv_move_sst(clnt, request);
}

errinfo *mmdb_zv_recall_sst(CLIENT *clnt, const void *request)
{
    return Ops.zv_recall_sst(clnt, request);
}

errinfo *mmdb_write_key(int32_t type, const char *key, const char *value)
{
    if (!independent())
        return msg_create(165172, 5, "mmdb_write_key() cannot be called in Corvane workflows.");
    CLIENT *c = appliance();
    if (!c)
        return msg_create(165171, 5,
                          "An error occurred getting the client connection when writing an MMDB "
                          "meta key.");
    return Ops.zv_write_key(c, type, key, value);
}

errinfo *mmdb_read_key(int32_t type, const char *key, char *buffer, uint32_t length,
                       uint32_t *length_out)
{
    if (!independent())
        return msg_create(165174, 5, "mmdb_read_key() cannot be called in Corvane workflows.");
    CLIENT *c = appliance();
    if (!c)
        return msg_create(165173, 5,
                          "An error occurred getting the client connection when reading an MMDB "
                          "meta key.");
    return Ops.zv_read_key(c, type, key, buffer, length, length_out);
}

errinfo *mmdb_remove_key(int32_t type, const char *key)
{
    // Outside the appliance removal answers with the read call's text.
    if (!independent())
        return msg_create(165174, 5, "mmdb_read_key() cannot be called in Corvane workflows.");
    CLIENT *c = appliance();
    if (!c)
        return msg_create(165175, 5,
                          "An error occurred getting the client connection when removing an MMDB "
                          "meta key.");
    return Ops.zv_remove_key(c, type, key);
}

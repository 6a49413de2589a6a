// The appliance-resident media database on the thread's connection, and the client-name database.
#include "qvr/lib/sessions/mmdb/mmdb_zv.h"

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"

void mmdb_set_clientname_db(resdb *db)
{
    set_clientname_db(db);
}

namespace {

// The thread's media-database connection (the appliance's when
// server-independent), made when missing; absent when none.
CLIENT *mif_appliance()
{
    mif_t *mif = get_mif_t_varp();
    return mif->connection || mif_connect(mif) ? mif->connection : nullptr;
}

bool mif_independent()
{
    return get_mif_t_varp()->server_independent != 0;
}

}  // namespace

errinfo *mmdb_write_key(int32_t type, const char *key, const char *value)
{
    if (!mif_independent())
        return msg_create(165172, 5, "mmdb_write_key() cannot be called in Corvane workflows.");
    CLIENT *c = mif_appliance();
    if (!c)
        return msg_create(165171, 5,
                          "An error occurred getting the client connection when writing an MMDB "
                          "meta key.");
    return zv_write_key(c, type, key, value);
}

errinfo *mmdb_read_key(int32_t type, const char *key, char *buffer, uint32_t length,
                       uint32_t *length_out)
{
    if (!mif_independent())
        return msg_create(165174, 5, "mmdb_read_key() cannot be called in Corvane workflows.");
    CLIENT *c = mif_appliance();
    if (!c)
        return msg_create(165173, 5,
                          "An error occurred getting the client connection when reading an MMDB "
                          "meta key.");
    return zv_read_key(c, type, key, buffer, length, length_out);
}

errinfo *mmdb_remove_key(int32_t type, const char *key)
{
    // Outside the appliance removal answers with the read call's text.
    if (!mif_independent())
        return msg_create(165174, 5, "mmdb_read_key() cannot be called in Corvane workflows.");
    CLIENT *c = mif_appliance();
    if (!c)
        return msg_create(165175, 5,
                          "An error occurred getting the client connection when removing an MMDB "
                          "meta key.");
    return zv_remove_key(c, type, key);
}

errinfo *move_sst(const void *request)
{
    mif_t *mif = get_mif_t_varp();
    if (!mif->server_independent || !mif_connect(mif))
        return nullptr;
    return zv_move_sst(mif->connection, request);
}

errinfo *recall_sst(const void *request)
{
    mif_t *mif = get_mif_t_varp();
    if (!mif->server_independent || !mif_connect(mif))
        return nullptr;
    return zv_recall_sst(mif->connection, request);
}

errinfo *skv_wrapper_reset()
{
    errinfo *err = skv_table_reset();
    mif_t_reset();
    return err;
}

// Content merges of media databases.
#include "qvr/lib/sessions/mmdb/mmdb_merge.h"

#include <cstring>

#include "messages/errtype.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

errinfo *merge_mediadb_content(const vol_lst *volumes, const ss_lst *save_sets,
                               const client_id_map_lst *maps)
{
    return mif_error_only_call([&](CLIENT *c, errinfo *r) {
        return clntmmdb_merge_content_6(volumes, save_sets, maps, c, r);
    });
}

errinfo *backout_merged_volumes(const char *name, bool_t flag, int32_t *first, int32_t *second)
{
    mif_t *mif = get_mif_t_varp();
    backout_rslt reply;
    errinfo *err = nullptr;
    do {
        err = nullptr;
        std::memset(static_cast<void *>(&reply), 0, sizeof reply);
        if (!mif_connect(mif))
            err = mmdb_get_error();
        else if (!clntmmdb_backout_merged_volumes_6(name, flag, mif->connection, &reply))
            err = mif_rpc_error(mif);
    } while (mif_retry_once(nullptr, err));
    if (err)
        return err;
    if (reply.status == MMDB_OK) {
        if (first)
            *first = reply.n1;
        if (second)
            *second = reply.n2;
    } else {
        err = err_dup(&reply.err);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_backout_rslt), &reply);
    return err;
}

errinfo *clean_merged_volumes(const ss_vols_lst *list)
{
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_merged_vol_clean_6(list, c, r); });
}

// Media-database calls by volume or by attributes, and list insertion.
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"

#include <cerrno>
#include <cstring>

#include "messages/errtype.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Makes media database calls that pick save sets or volumes by volume or attributes, and inserts
// save-set lists. Calls whose reply is a bare error go through mif_error_only_call, while the id
// fetch uses status_call, which connects, calls the stub and repeats the round when mif_retry_once
// allows it. Results are moved out of the decoded reply before its contents are freed, so they
// belong to the caller.
errinfo *einval()
{
    return err_set(ERR_TYPE_SYSTEM, EINVAL);
}

// One call whose reply carries a status; fn(connection, storage) calls the
// stub. On success *reply holds the decoded reply (the caller frees it).
template <typename Reply, typename Fn>
errinfo *status_call(Fn &&fn, Reply *reply)
{
    mif_t *mif = get_mif_t_varp();
    errinfo *err = nullptr;
    do {
        err = nullptr;
        // Decoding allocates where a pointer is null, so every round needs a zeroed reply; the
        // caller passes it in uninitialized.
        std::memset(static_cast<void *>(reply), 0, sizeof *reply);
        if (!mif_connect(mif))
            err = mmdb_get_error();
        else if (!fn(mif->connection, reply))
            err = mif_rpc_error(mif);
    } while (mif_retry_once(nullptr, err));
    return err;
}

}  // namespace

errinfo *insert_sslist(const ss_lst *save_sets, const qjui_t *id)
{
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_insert_sslist_6(save_sets, id, c, r); });
}

errinfo *fetchss_flags_by_vol(const qjui_t *volid, uint32_t first, uint32_t second,
                              ssids_t *ssids_out)
{
    if (!ssids_out)
        return einval();
    *ssids_out = {};
    ssids_rslt reply;
    if (errinfo *err = status_call(
            [&](CLIENT *c, ssids_rslt *r) {
                return clntmmdb_fetchss_flags_by_vol_6(volid, first, second, c, r) != nullptr;
            },
            &reply))
        return err;
    errinfo *err = nullptr;
    if (reply.status == MMDB_OK) {
        *ssids_out = reply.ids;
        // The id array now belongs to the caller; emptying the reply keeps the free below from
        // releasing it.
        reply.ids = {};
    } else {
        // Both copies are made before the reply is freed, because its error text goes with it.
        mif_set_error(get_mif_t_varp(), &reply.err);
        err = err_dup(&reply.err);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssids_rslt), &reply);
    return err;
}

errinfo *update_clone_flags(const ssids_t *ssids, const qjui_t *volid, uint32_t flags,
                            int32_t action)
{
    return mif_error_only_call([&](CLIENT *c, errinfo *r) {
        return clntmmdb_update_clone_flags_6(ssids, volid, flags, action, c, r);
    });
}

errinfo *mmdb_get_volumes_by_attrs(const attr *attributes, bool_t flag, vol_lst **volumes_out)
{
    if (!volumes_out)
        return einval();
    // Null stands for both no volumes and a failure. With the old error cleared, a stale one
    // cannot turn an empty result into a failure.
    mif_clear_error(get_mif_t_varp());
    *volumes_out = mif_query<vol_lst>([&](mif_t *m) {
        volr_rslt res;
        return mif_take_volr_lst(
            m, clntmmdb_get_volumes_by_attrs_6(attributes, flag, m->connection, &res), nullptr);
    });
    return *volumes_out ? nullptr : mmdb_get_error();
}

/*
 * Sends each media-database or resource call through one process-wide table of function pointers,
 * testing the slot at call time. An empty slot falls back to a real implementation for the
 * client-id map, the volume operation and the save set by time; elsewhere it yields null, false or
 * an ENOSYS error. Results returned through a double pointer are cleared before dispatch, so a
 * failed call leaves no stale pointer behind. The record release functions work without the table.
 */
#include "qvr/lib/sessions/session_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mdb_services.h"
#include "qvr/lib/sessions/volop.h"
#include "qvr/lib/sessions/mmdb_ssquery.h"
#include "rpc/lib/xdr.h"

namespace {

session_seam_ops Ops;

// The answer of a server whose media database does not answer.
errinfo *no_mmdb()
{
    return err_set(1, ENOSYS);
}

}  // namespace

void session_seam_set_ops(const session_seam_ops *ops)
{
    // A null argument assigns a value-initialised table, so every slot becomes null and the
    // fallbacks apply again. The copy takes no lock.
    Ops = ops ? *ops : session_seam_ops{};
}

const session_seam_ops *session_seam_get_ops()
{
    // Points at the live table, not a snapshot: a later session_seam_set_ops shows through it.
    return &Ops;
}

void ss_lst_free(ss_lst *list)
{
    ss_lst_free_all(list);
}

errinfo *mmdb_get_client_id_map(const client_id_map *query, client_id_map **result)
{
    if (result)
        *result = nullptr;
    return Ops.mmdb_get_client_id_map ? Ops.mmdb_get_client_id_map(query, result)
                                      : mmdb_client_id_map_lookup(query, result);
}

errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **result, void *poll_arg, const char *mount_mode)
{
    if (result)
        *result = nullptr;
    if (Ops.rap_volume_operation)
        return Ops.rap_volume_operation(db, operation, device, result, poll_arg, mount_mode);
    // Without a double, the real operation; a poll argument asks for progress.
    return rap_volume_operation(db, operation, device, result, poll_arg ? 1 : 0, mount_mode);
}

vol_t *find_vol(const qjui_t *volid)
{
    return Ops.find_vol && volid ? Ops.find_vol(volid) : nullptr;
}

vol_t *fetchvol_id(const qjui_t *volid, int flags)
{
    return Ops.fetchvol_id && volid ? Ops.fetchvol_id(volid, flags) : nullptr;
}

vol_lst *fetchvol_name(const char *name, int flags)
{
    return Ops.fetchvol_name && name ? Ops.fetchvol_name(name, flags) : nullptr;
}

errinfo *get_volume(const qjui_t *volid, vol_t **out, int flags, int max_wait)
{
    if (out)
        *out = nullptr;
    // Checked after the reset, so a null volid still leaves *out null.
    if (!volid || !out)
        return mdb_assert_err("get_volume");
    return Ops.get_volume ? Ops.get_volume(volid, out, flags, max_wait) : no_mmdb();
}

// fetchsss_id: continued_ss.cpp (the slot, when set, answers first).

ss_t *session_fetchss_time(const char *client, int64_t savetime, int flags)
{
    if (!client)
        return nullptr;
    return Ops.fetchss_time ? Ops.fetchss_time(client, savetime, flags)
                            : fetchss_time(client, savetime, flags);
}

errinfo *session_mmdb_error()
{
    // With an empty slot this reads as no error.
    return Ops.mmdb_error ? Ops.mmdb_error() : nullptr;
}

CLIENT *session_rm_host(const char *host)
{
    return Ops.qvrrm_host ? Ops.qvrrm_host(host) : nullptr;
}

void session_rm_close(CLIENT *clnt)
{
    if (Ops.qvrrm_close && clnt)
        Ops.qvrrm_close(clnt);
}

bool session_rm_validate_deviceless(const qjui_t *ssid, uint64_t number, uint32_t type,
                                    CLIENT *clnt, int *answer)
{
    // Short-circuits on an empty slot: the result is false and *answer stays untouched.
    return Ops.clntrm_validate_deviceless_session_2 &&
           Ops.clntrm_validate_deviceless_session_2(ssid, number, type, clnt, answer);
}

void vol_rec_free(vol_t *vol)
{
    if (!vol)
        return;
    // The XDR filter frees what the record points to, not the record itself, which therefore must
    // come from malloc and is freed next.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_t), vol);
    std::free(vol);
}

void ss_rec_free(ss_t *ss)
{
    if (!ss)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
}


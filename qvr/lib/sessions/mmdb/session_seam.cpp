// Media-database, volume and monitoring calls under the names the upper layers use.
#include "qvr/lib/sessions/mmdb/session_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/volop.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "rpc/lib/xdr/xdr.h"

void ss_lst_free(ss_lst *list)
{
    ss_lst_free_all(list);
}

errinfo *mmdb_get_client_id_map(const client_id_map *query, client_id_map **result)
{
    if (result)
        *result = nullptr;
    return mmdb_client_id_map_lookup(query, result);
}

errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **result, void *poll_arg, const char *mount_mode)
{
    if (result)
        *result = nullptr;
    // A poll argument asks for progress.
    return rap_volume_operation(db, operation, device, result, poll_arg ? 1 : 0, mount_mode);
}

vol_t *find_vol(const qjui_t *volid)
{
    if (!volid)
        return nullptr;
    return mdb_find_vol(volid);
}

vol_t *fetchvol_id(const qjui_t *volid, int flags)
{
    if (!volid)
        return nullptr;
    return mdb_fetchvol_id(volid, flags);
}

vol_lst *fetchvol_name(const char *name, int flags)
{
    if (!name)
        return nullptr;
    return mdb_fetchvol_name(name, flags);
}

errinfo *get_volume(const qjui_t *volid, vol_t **out, int flags, int max_wait)
{
    if (out)
        *out = nullptr;
    if (!volid || !out)
        return mdb_assert_err("get_volume");
    return mdb_get_volume(volid, out, flags, max_wait);
}

// fetchsss_id: continued_ss.cpp.

ss_t *session_fetchss_time(const char *client, int64_t savetime, int flags)
{
    if (!client)
        return nullptr;
    return fetchss_time(client, savetime, flags);
}

errinfo *session_mmdb_error()
{
    const errinfo *e = mmdb_get_error();
    return e ? err_dup(e) : nullptr;
}

CLIENT *session_rm_host(const char *host)
{
    return qvrrm_host(host) ? qvrrm_get_handle() : nullptr;
}

void session_rm_close(CLIENT *clnt)
{
    if (!clnt)
        return;
    if (clnt == qvrrm_get_handle())  // only the thread's own handle
        qvrrm_close();
}

bool session_rm_validate_deviceless(const qjui_t *ssid, uint64_t number, uint32_t type,
                                    CLIENT *clnt, int *answer)
{
    if (!ssid || !clnt || !answer)
        return false;
    bool_t res = FALSE;
    if (!clntrm_validate_deviceless_session_2(*ssid, static_cast<uint32_t>(number),
                                              static_cast<int32_t>(type), clnt, &res))
        return false;
    *answer = res ? 1 : 0;
    return true;
}

void vol_rec_free(vol_t *vol)
{
    if (!vol)
        return;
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

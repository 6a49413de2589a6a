// The index client's set-up and whole-index operations, routed to the appliance index or the daemon.
#include "qvr/lib/direct/index_route.h"

#include "messages/attrlist.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "rpc/lib/auth/qjmo_wire.h"

errinfo *index_pconn(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client)
{
    if (parms && attrlist_hasattr(parms->attrs, "Server independent client direct", "True"))
        return index_pconn_zv(parms, creds, client);
    return index_pconn_sd(parms, creds, client);
}

errinfo *index_start(CLIENT *client, const char *client_name, uint32_t name_space,
                     int32_t session_type, int wait_if_busy, index_handle_t **handle)
{
    if (is_zv_connection(client)) {
        errinfo *e = index_start_zv(client, client_name, name_space, session_type, wait_if_busy,
                                    handle);
        if (!e && handle && *handle)
            index_set_zv_funcs(&(*handle)->operations);
        return e;
    }
    errinfo *e = index_start_sd(client, client_name, name_space, session_type, wait_if_busy,
                                handle);
    if (!e && handle && *handle)
        index_set_sd_funcs(&(*handle)->operations);
    return e;
}

errinfo *index_rmhost(CLIENT *c, const char *name)
{
    return is_zv_connection(c) ? index_rmhost_zv(c, name) : index_rmhost_sd(c, name);
}
errinfo *index_crossck(CLIENT *c, const char *name)
{
    return is_zv_connection(c) ? index_crossck_zv(c, name) : index_crossck_sd(c, name);
}
errinfo *index_info(CLIENT *c, const char *name, uint32_t ns, qvrfx_query *q, qvrfx_stat *s)
{
    return is_zv_connection(c) ? index_info_zv(c, name, ns, q, s)
                               : index_info_sd(c, name, ns, q, s);
}
errinfo *index_flush(CLIENT *c, const char *name)
{
    return is_zv_connection(c) ? index_flush_zv(c, name) : index_flush_sd(c, name);
}

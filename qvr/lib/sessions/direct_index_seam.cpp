// Forwarding to the installed Client Direct and appliance-index operations.
#include "qvr/lib/sessions/direct_index_seam.h"

#include "messages/msgrec.h"

namespace {

// Each call below tests its own slot in this process-wide table, then passes its arguments on
// unchanged or gives a fixed answer, so a partly filled table works. Every slot starts null, and
// reads take no lock.
direct_index_ops Ops{};

// Builds the error for an empty slot. With "connect" the text ends in "does not support
// 'connect'."
errinfo *unsupported(const char *what)
{
    return msg_create(0, 55000, "The appliance index does not support '%s'.", ARGDESC_STRING,
                      what);
}

}  // namespace

// The whole table is replaced, never merged: a slot left null in ops loses the operation installed
// before.
void direct_index_set_ops(const direct_index_ops *ops) { Ops = ops ? *ops : direct_index_ops{}; }

bool is_zv_connection(CLIENT *client)
{
    return Ops.is_zv_connection ? Ops.is_zv_connection(client) : false;
}

errinfo *index_pconn_zv(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client)
{
    // Cleared before the slot is tested, so the "connect" error never leaves a stale pointer in
    // *client.
    if (client)
        *client = nullptr;
    return Ops.index_pconn_zv ? Ops.index_pconn_zv(parms, creds, client) : unsupported("connect");
}

errinfo *index_start_zv(CLIENT *client, const char *client_name, uint32_t name_space,
                        int32_t session_type, int wait_if_busy, index_handle_t **handle)
{
    // The same rule as in index_pconn_zv: no old handle survives the "start" error.
    if (handle)
        *handle = nullptr;
    return Ops.index_start_zv
               ? Ops.index_start_zv(client, client_name, name_space, session_type, wait_if_busy,
                                    handle)
               : unsupported("start");
}

void index_set_zv_funcs(const index_funcs_t **slot)
{
    // Only the fallback guards against a null slot; an installed operation receives the argument
    // as it came.
    if (Ops.index_set_zv_funcs)
        Ops.index_set_zv_funcs(slot);
    else if (slot)
        *slot = nullptr;
}

errinfo *index_rmhost_zv(CLIENT *client, const char *client_name)
{
    return Ops.index_rmhost_zv ? Ops.index_rmhost_zv(client, client_name) : unsupported("rmhost");
}

errinfo *index_crossck_zv(CLIENT *client, const char *client_name)
{
    return Ops.index_crossck_zv ? Ops.index_crossck_zv(client, client_name)
                                : unsupported("crossck");
}

errinfo *index_info_zv(CLIENT *client, const char *client_name, uint32_t name_space,
                       qvrfx_query *query, qvrfx_stat *stats)
{
    return Ops.index_info_zv ? Ops.index_info_zv(client, client_name, name_space, query, stats)
                             : unsupported("info");
}

errinfo *index_flush_zv(CLIENT *client, const char *client_name)
{
    return Ops.index_flush_zv ? Ops.index_flush_zv(client, client_name) : unsupported("flush");
}

// The fallback is true, unlike that of is_zv_connection: an empty slot must not hold back a flush.
bool df_can_flush(qvr_t *session) { return Ops.df_can_flush ? Ops.df_can_flush(session) : true; }

bool dfsave_done(void *save_context, int success)
{
    return Ops.dfsave_done ? Ops.dfsave_done(save_context, success) : true;
}

void xdrdfr_detach(XDR *xdrs, void *arg)
{
    if (Ops.xdrdfr_detach)
        Ops.xdrdfr_detach(xdrs, arg);
}

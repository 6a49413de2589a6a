// Client Direct and appliance-index calls behind a settable table (see
// direct_seam.h).
#include "qvr/lib/sessions/direct_seam.h"

#include "messages/msgrec.h"

namespace {

// This table is separate from the one in direct_index_seam.cpp: both are called Ops but sit in
// unnamed namespaces, so filling one leaves the other empty. Calls that find a null slot answer by
// kind: index operations return an error, lookups return null, and void calls do nothing.
direct_seam_ops Ops{};

errinfo *unsupported(const char *what)
{
    return msg_create(0, 55000, "%s: the appliance index is not available", ARGDESC_STRING,
                      what);
}

}  // namespace

// Assigns all slots at once, so an operation missing from the new table falls back even if the
// previous table had it.
void direct_seam_set_ops(const direct_seam_ops *ops) { Ops = ops ? *ops : direct_seam_ops{}; }

mmretrieve_reply *df_retrieve(uint32_t session, recstream_info *rsinfo, mm_handle *handle,
                              mmretrieve_reply *reply, void *extra)
{
    // The fallback returns null, not reply, and leaves *reply unwritten; callers must test the
    // result before they read it.
    return Ops.df_retrieve ? Ops.df_retrieve(session, rsinfo, handle, reply, extra) : nullptr;
}
errinfo *df_read(XDR *dfr, rlist_t *rlist)
{
    // Has its own text because unsupported() speaks of the appliance index, which this call does
    // not concern.
    return Ops.df_read ? Ops.df_read(dfr, rlist) : msg_create(0, 55000, "Client Direct does not apply");
}
void dfa_set_rs_info(uint32_t session, rlist_t *rlist, attr *attributes)
{
    // With an empty slot nothing is remembered, so success here cannot be assumed: the matching
    // lookups may still return null.
    if (Ops.dfa_set_rs_info)
        Ops.dfa_set_rs_info(session, rlist, attributes);
}
void dfa_remove_rs_info(uint32_t session)
{
    if (Ops.dfa_remove_rs_info)
        Ops.dfa_remove_rs_info(session);
}
attr *dfa_get_rs_attrs(uint32_t session)
{
    return Ops.dfa_get_rs_attrs ? Ops.dfa_get_rs_attrs(session) : nullptr;
}
rlist_t *dfa_get_rs_rlist(uint32_t session)
{
    return Ops.dfa_get_rs_rlist ? Ops.dfa_get_rs_rlist(session) : nullptr;
}
int dfsave_setup(void *sc, attr *attributes, ssid_t *ssid)
{
    // 0 means that no direct save was set up; the fallback touches neither attributes nor *ssid.
    return Ops.dfsave_setup ? Ops.dfsave_setup(sc, attributes, ssid) : 0;
}
char *qvr_dchunk(XDR *xdrs, char *region, int *len)
{
    // The null fallback leaves *len as the caller set it.
    return Ops.qvr_dchunk ? Ops.qvr_dchunk(xdrs, region, len) : nullptr;
}
char *qvr_ddchunk(XDR *xdrs, char *region, int *len)
{
    return Ops.qvr_ddchunk ? Ops.qvr_ddchunk(xdrs, region, len) : nullptr;
}
errinfo *index_sst_store(index_handle_t *index, ss_t *ss)
{
    return Ops.index_sst_store ? Ops.index_sst_store(index, ss) : unsupported("index_sst_store");
}
errinfo *index_update_ss_zv(index_handle_t *index, ss_t *ss)
{
    return Ops.index_update_ss_zv ? Ops.index_update_ss_zv(index, ss)
                                  : unsupported("index_update_ss_zv");
}
errinfo *index_lookup_ss_db_zv(index_handle_t *index, void *unused, int64_t savetime,
                               ss_lst **list)
{
    // On the fallback *list is not cleared, so check the error before using or freeing the list.
    return Ops.index_lookup_ss_db_zv ? Ops.index_lookup_ss_db_zv(index, unused, savetime, list)
                                     : unsupported("index_lookup_ss_db_zv");
}
errinfo *index_get_stats_zv(index_handle_t *index, uint64_t *a, uint64_t *b, uint64_t *c)
{
    // The three counters are likewise left unwritten when the slot is empty.
    return Ops.index_get_stats_zv ? Ops.index_get_stats_zv(index, a, b, c)
                                  : unsupported("index_get_stats_zv");
}
errinfo *zv_mm_set_backup_status(index_handle_t *index, int64_t savetime, int32_t status,
                                 attr *attributes)
{
    return Ops.zv_mm_set_backup_status ? Ops.zv_mm_set_backup_status(index, savetime, status, attributes)
                                       : unsupported("zv_mm_set_backup_status");
}
errinfo *zv_mi_get_ss_path2(attr *attributes, char *buffer, size_t size, int form)
{
    // The fallback does not even terminate buffer, so it holds a usable string only when the
    // installed operation supplied one.
    return Ops.zv_mi_get_ss_path2 ? Ops.zv_mi_get_ss_path2(attributes, buffer, size, form)
                                  : unsupported("zv_mi_get_ss_path2");
}
errinfo *mdb_add_clone_zv_stats_to_ss(ss_t *ss, uint64_t a, uint64_t b, uint64_t c)
{
    return Ops.mdb_add_clone_zv_stats_to_ss ? Ops.mdb_add_clone_zv_stats_to_ss(ss, a, b, c)
                                            : unsupported("mdb_add_clone_zv_stats_to_ss");
}
void dfa_destroy_twin_shared_info(void *twin_info)
{
    if (Ops.dfa_destroy_twin_shared_info)
        Ops.dfa_destroy_twin_shared_info(twin_info);
}
void dfa_twin_record_end(void *twin_info, int32_t twin_role, int failed)
{
    // This writes into the shared state that dfa_destroy_twin_shared_info frees, so it has to come
    // before that call.
    if (Ops.dfa_twin_record_end)
        Ops.dfa_twin_record_end(twin_info, twin_role, failed);
}

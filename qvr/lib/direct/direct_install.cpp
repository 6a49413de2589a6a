// What a Client Direct process installs once at start.
#include "qvr/lib/direct/direct_install.h"

#include <cstdlib>
#include <ctime>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/fsys/device_host.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/direct/zv_certificate.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/mm_direct_calls.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// The server-independent end of the save set in the appliance index.
errinfo *save_end_si()
{
    qvr_t *t = get_qvr_t_varp();
    ss_lst *list = nullptr;
    errinfo *e = index_lookup_ss_db_zv(t->sc.index_handle, nullptr, t->sc.sc_savetime, &list);
    if (!e && (!list || !list->ss))
        e = msg_create(116706, 55000, "The save set could not be found in the indexes.\n");
    if (!e) {
        ss_t *ss = list->ss;
        ss->ss_nfiles = t->sc.sc_nfiles;
        ss->ss_time4 = static_cast<int64_t>(time(nullptr));
        ss->ss_flags |= 0x4;
        ss->ss_size = t->sc.sc_offset + (t->proxy_end ? 0 : 4);
        uint64_t a = 0, b = 0, c = 0;
        e = index_get_stats_zv(t->sc.index_handle, &a, &b, &c);
        if (!e)
            e = mdb_add_clone_zv_stats_to_ss(ss, a, b, c);
        if (e) {
            errinfo *wrapped = msg_create(180388, 55000, "Failed to add dedup statistics: %s\n",
                                          ARGDESC_ERRSTR, e && e->text ? e->text : "");
            err_free(e);
            e = wrapped;
        } else {
            e = index_update_ss_zv(t->sc.index_handle, ss);
        }
    }
    for (ss_lst *n = list; n;) {
        ss_lst *next = n->next;
        if (n->ss) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), n->ss);
            std::free(n->ss);
        }
        std::free(n);
        n = next;
    }
    return e;
}

}  // namespace

void direct_session_install()
{
    static const mm_direct_calls mm{zv_mm_set_backup_status, index_sst_store, save_end_si};
    mm_set_direct_calls(&mm);
}

void direct_install()
{
    // device names for the client set-up and server sessions
    set_devhost_fn(device_host);

    // the appliance transport's callbacks, handed over at library initialisation
    qvrlib_set_appliance_setup(zv_transport_callbacks);

    // the session layer's calls into Client Direct
    direct_session_install();

    // save side
    dfsave_write_install();

    // recover side
    Dfa_rs_list_cleanup = dfa_free_all_rs_info;

    // appliance index
}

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
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

void direct_install()
{
    // device names for the client set-up and server sessions
    set_devhost_fn(device_host);

    // the appliance transport's callbacks, handed over at library initialisation
    qvrlib_set_appliance_setup(zv_transport_callbacks);

    // the session layer's calls into Client Direct

    // save side
    dfsave_write_install();

    // recover side
    Dfa_rs_list_cleanup = dfa_free_all_rs_info;

    // appliance index
}

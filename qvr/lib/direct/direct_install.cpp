// What a Client Direct process installs once at start.
#include "qvr/lib/direct/direct_install.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/direct/device_host.h"
#include "qvr/lib/direct/df_switch.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/direct/dftwin.h"
#include "qvr/lib/direct/zv_certificate.h"

void direct_install()
{
    // device names for the client set-up and server sessions
    set_devhost_fn(device_host);

    // the appliance transport's callbacks, handed over at library initialisation
    qvrlib_set_appliance_setup(zv_transport_callbacks);

    // save side
    dfsave_write_install();

    // recover side
    Dfa_rs_list_cleanup = dfa_free_all_rs_info;

    // twin and information interface
    dftwin_install();

    // appliance index
}

#include "qvr/lib/direct/direct_install.h"
#include "qvr/lib/direct/df_switch.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/direct/dftwin.h"

void direct_install()
{
    // save side
    dfsave_write_install();

    // recover side
    Dfa_rs_list_cleanup = dfa_free_all_rs_info;

    // twin and information interface
    dftwin_install();

    // appliance index
}

// Puts in place the client library layers that a database process needs.
#include "module/util/tqv_layers.h"

#include <mutex>

#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/direct/direct_install.h"
#include "qvr/lib/snap/snap_subr_catalog.h"

void tqv_install_layers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        asm_layer_install();
        snap_catalog_install();
        direct_install();
    });
}

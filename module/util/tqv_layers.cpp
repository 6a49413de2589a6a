// Puts in place the client library layers that a database process needs.
#include "module/util/tqv_layers.h"

#include <mutex>

#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/direct/dev_access.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/direct/direct_install.h"
#include "qvr/lib/direct/fsys.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "qvr/lib/snap/snap_subr_pit.h"

namespace {

// The snapshot layer's buffer is the host field followed by the path field.
errinfo *dev_access_into(const char *access, char *buffer, int flag)
{
    return get_dev_access_info(access, reinterpret_cast<dev_access_info *>(buffer), flag);
}
char dir_sep(const char *)
{
    return fsys_get_dir_sep(nullptr);
}

}  // namespace

void tqv_install_layers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        asm_layer_install();
        snap_catalog_install();
        direct_install();
        snap_client_ops device{is_client_ndmp, is_client_nas, dir_sep, dev_access_into};
        snap_set_client_ops(&device);
    });
}

// The appliance transport's certificate supplier and installation-directory slots.
#include "qvr/lib/fsys/zvcl_callbacks.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "liblocal/text/qjstring.h"
#include "messages/debug.h"

namespace {

constexpr size_t kPathMax = 12288;

// Both pointers are null until their setter runs. A null argument to a setter is logged and
// ignored, so a slot once filled can be replaced but not cleared.
std::atomic<zv_certificate_fn> Certificate_supplier{nullptr};
std::atomic<qvr_dir_path_fn> Qvr_dir_path_fn{nullptr};
// Static storage, so this reads as an empty string until a callback supplies a directory. Callers
// get a pointer to this very array, so a later registration changes the text under them.
char Qvr_dir_path[kPathMax];

std::string pointer_text(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace

void qx_zvcl_get_certificate(zv_certificate_fn supplier)
{
    if (!supplier) {
        DPRINTF(2, "qx_zvcl_get_certificate: get_zv_root_ca_certificate function pointer is "
                   "NULL.\n");
        return;
    }
    Certificate_supplier.store(supplier);
    DPRINTF(2,
            "qx_zvcl_get_certificate: Setting get_zv_root_ca_certificate function pointer to "
            "%s.\n",
            pointer_text(reinterpret_cast<const void *>(supplier)).c_str());
}

void qx_zvcl_get_qvr_dir_path(qvr_dir_path_fn callback)
{
    if (!callback) {
        DPRINTF(2, "qx_zvcl_get_qvr_dir_path: get_qvr_dir_path function pointer is NULL.\n");
        return;
    }
    Qvr_dir_path_fn.store(callback);
    // The callback runs once, here; a directory it would return later goes unnoticed until it is
    // registered again. A null result is stored as an empty string, and one longer than 12287
    // characters is cut.
    const char *dir = callback();
    qj_strlcpy(Qvr_dir_path, dir ? dir : "", sizeof Qvr_dir_path);
    DPRINTF(2,
            "qx_zvcl_get_qvr_dir_path: Setting get_qvr_dir_path function pointer to %s. qvr "
            "directory is '%s'\n",
            pointer_text(reinterpret_cast<const void *>(callback)).c_str(), Qvr_dir_path);
}

zv_certificate_fn qx_zvcl_certificate_supplier()
{
    return Certificate_supplier.load();
}

const char *qx_zvcl_qvr_dir_path()
{
    return Qvr_dir_path;
}

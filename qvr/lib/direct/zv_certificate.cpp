// The appliance root certificates from the server's resources, and the transport's callbacks.
#include "qvr/lib/direct/zv_certificate.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/fsys/zvcl_callbacks.h"

errinfo *get_zv_certificate(const char *type, const char *name, char *buffer, int length)
{
    char server[256] = "";
    if (!qj_get_qvr_server(server, sizeof server) || !*server)
        return nullptr;
    // The server host asks its own resources too: an appliance it connects to
    // is checked against the same stored root certificate.
    DPRINTF(5, "Using server name '%s' for retrieving ZV certificate\n.", server);
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        DPRINTF(1, "Unable to retrieve ZV certificate from server '%s'. RAP db Error: %s.\n.",
                server, err->text ? err->text : "");
        return err;
    }
    attr *query = nullptr;
    const char *kind = type ? type : "";
    if (strcasecmp(kind, "QVR Stovane") == 0)
        query = attrlist_build("type", kind, nullptr, "name", name ? name : "", nullptr, nullptr);
    else if (strcasecmp(kind, "QVR Gridvane Shiftunit") == 0)
        query = attrlist_build("type", kind, nullptr, "Shiftunit name", name ? name : "", nullptr,
                               nullptr);
    attr *selection = attrlist_build("Root CA Certificate", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, selection, 1, &found);
    attrlist_free(query);
    attrlist_free(selection);
    err_free(db->ops->close(db));
    if (err) {
        DPRINTF(1, "Unable to retrieve ZV certificate from server '%s'. Query Error: %s.\n.",
                server, err->text ? err->text : "");
        reslist_free(found);
        return err;
    }
    if (found) {
        const char *cert = attrlist_getvalue(found->res.attrs, "Root CA Certificate");
        if (cert) {
            int n = static_cast<int>(strlen(cert));
            if (buffer && n < length)
                memcpy(buffer, cert, n + 1);
            else
                err = msg_create(204224, 46,
                                 "Certificate length (%d) is too large for the provided buffer "
                                 "of length (%d).",
                                 ARGDESC_INT, std::to_string(n).c_str(), ARGDESC_INT,
                                 std::to_string(length).c_str());
        }
        reslist_free(found);
    }
    return err;
}

void zv_transport_callbacks()
{
    DPRINTF(5, "get_zv_certificate function pointer: %p",
            reinterpret_cast<void *>(get_zv_certificate));
    qx_zvcl_get_certificate(get_zv_certificate);
    DPRINTF(5, "get_qvr_dir_path function pointer: %p", reinterpret_cast<void *>(find_qvrdir));
    qx_zvcl_get_qvr_dir_path(find_qvrdir);
}

// MOUNT requests and the NFS NULL pings.
#include "libqxnfs/nfs_mount.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/mount3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_status.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

constexpr size_t ADDRESS_TEXT = 257;

// The handle's server address as numeric text, "[error]" when it has none.
const char *server_text(CLIENT *clnt, char *buf)
{
    struct sockaddr_storage address {};
    errno = 0;
    if (clnt && CLNT_CONTROL(clnt, CLGET_SERVER_ADDR, &address) &&
        qj_inet_ntop(reinterpret_cast<struct sockaddr *>(&address), buf, ADDRESS_TEXT))
        return buf;
    std::snprintf(buf, ADDRESS_TEXT, "[%s]", qj_strerror(errno ? errno : EINVAL));
    return buf;
}

errinfo *einval()
{
    errinfo *err = err_set(ERR_TYPE_SYSTEM, EINVAL);
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return err;
}

// The call's error record, with its trace line.
errinfo *call_error(CLIENT *clnt, const char *format)
{
    errinfo *err = clnt_geterrinfo(clnt, nullptr);
    NFS_TRACE(NFS_TRACE_REQUEST, format, NFS_LIBNAME, err && err->text ? err->text : "<NULL>");
    return err;
}

errinfo *name_too_long()
{
    qj_error_set_last(ENAMETOOLONG, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, ENAMETOOLONG);
}

}  // namespace

errinfo *mnt_rpc_null(CLIENT *clnt)
{
    if (!clnt)
        return einval();
    char buf[ADDRESS_TEXT];
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC Mount NULL for '%s'\n", NFS_LIBNAME,
              server_text(clnt, buf));
    if (mountproc3_null_3(nullptr, clnt) != RPC_SUCCESS)
        return call_error(clnt, "%s RPC Mount NULL error: %s\n");
    return nullptr;
}

errinfo *mnt_rpc_mnt(CLIENT *clnt, const char *path, nfs_fh3 **root, int32_t **flavours,
                     uint32_t *flavour_count)
{
    if (!clnt || !path || !root || !flavours || !flavour_count)
        return einval();
    char buf[ADDRESS_TEXT];
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC MNT for '%s:%s'\n", NFS_LIBNAME, server_text(clnt, buf),
              path);
    if (std::strlen(path) > static_cast<size_t>(MNTPATHLEN))
        return name_too_long();
    mountres3 res{};
    errinfo *err = nullptr;
    if (mountproc3_mnt_3(const_cast<char *>(path), &res, clnt) != RPC_SUCCESS) {
        err = call_error(clnt, "%s RPC MNT error: %s\n");
    } else if (res.fhs_status != MNT3_OK) {
        NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC MNT status %d\n", NFS_LIBNAME,
                  static_cast<int>(res.fhs_status));
        err = mnt_errinfo(static_cast<uint32_t>(res.fhs_status));
    } else {
        mountres3_ok &ok = res.mountres3_u.mountinfo;
        nfs_fh3 fh{};
        fh.data.data_len = ok.fhandle.mnt_fhandle3_len;
        fh.data.data_val = ok.fhandle.mnt_fhandle3_val;
        auto *copy = static_cast<nfs_fh3 *>(
            __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_nfs_fh3), &fh, sizeof fh));
        if (!copy) {
            err = err_set(ERR_TYPE_SYSTEM, ENOMEM);
        } else {
            *root = copy;
            *flavours = ok.auth_flavors.auth_flavors_val;
            *flavour_count = ok.auth_flavors.auth_flavors_len;
            ok.auth_flavors.auth_flavors_val = nullptr;
            ok.auth_flavors.auth_flavors_len = 0;
        }
    }
    xdr_mountres3(&__xdr, &res);
    return err;
}

errinfo *mnt_rpc_umnt(CLIENT *clnt, const char *path)
{
    if (!clnt || !path)
        return einval();
    char buf[ADDRESS_TEXT];
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC UMNT for '%s:%s'\n", NFS_LIBNAME, server_text(clnt, buf),
              path);
    if (std::strlen(path) > static_cast<size_t>(MNTPATHLEN))
        return name_too_long();
    if (mountproc3_umnt_3(const_cast<char *>(path), nullptr, clnt) != RPC_SUCCESS)
        return call_error(clnt, "%s RPC UMNT error: %s\n");
    return nullptr;
}

void nfs_export_list_free(nfs_export_node *list)
{
    while (list) {
        nfs_export_node *next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
}

errinfo *mnt_rpc_export(CLIENT *clnt, nfs_export_node **list)
{
    if (!clnt || !list)
        return einval();
    char buf[ADDRESS_TEXT];
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC EXPORT for '%s'\n", NFS_LIBNAME, server_text(clnt, buf));
    mnt_exports3 res = nullptr;
    errinfo *err = nullptr;
    if (mountproc3_export_3(&res, clnt) != RPC_SUCCESS) {
        err = call_error(clnt, "%s RPC EXPORT error: %s\n");
    } else {
        nfs_export_node **tail = list;
        while (*tail)
            tail = &(*tail)->next;
        nfs_export_node **first = tail;
        for (exportnode3 *node = res; node; node = node->ex_next) {
            auto *entry = static_cast<nfs_export_node *>(std::calloc(1, sizeof(nfs_export_node)));
            if (!entry) {
                nfs_export_list_free(*first);
                *first = nullptr;
                err = err_set(ERR_TYPE_SYSTEM, ENOMEM);
                break;
            }
            entry->name = node->ex_dir;
            node->ex_dir = nullptr;
            *tail = entry;
            tail = &entry->next;
        }
    }
    xdr_mnt_exports3(&__xdr, &res);
    return err;
}

errinfo *nfs_rpc_null(CLIENT *clnt)
{
    if (!clnt)
        return einval();
    char buf[ADDRESS_TEXT];
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC NFS NULL for '%s'\n", NFS_LIBNAME, server_text(clnt, buf));
    if (nfsproc3_null_3(nullptr, clnt) != RPC_SUCCESS)
        return call_error(clnt, "%s RPC NFS NULL error: %s\n");
    return nullptr;
}

errinfo *nfs_rpc_null_v4(CLIENT *clnt)
{
    if (!clnt)
        return einval();
    char buf[ADDRESS_TEXT];
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC NFS V4 NULL for '%s'\n", NFS_LIBNAME,
              server_text(clnt, buf));
    if (nfsproc4_null_4(nullptr, nullptr, clnt) != RPC_SUCCESS)
        return call_error(clnt, "%s RPC NFS V4 NULL error: %s\n");
    return nullptr;
}

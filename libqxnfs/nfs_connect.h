// Connecting: one shared connection record per server host, AUTH_SYS
// identity, transfer sizes and process, each connect handing out a further
// descriptor on it; the protocol version negotiated once per connection,
// newest first (NFSv4.2, 4.1, 4.0, then NFSv3 with MOUNT); a kept
// connection outliving its last descriptor; and the release of one.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"

// export_path is "/path" or "host:/path"; transport "tcp", "udp" or absent;
// sizes 0 take the options'; user and group are a name, a number or
// "name:number" (absent or empty: the effective ids). `reserved` is
// accepted and not used.
errinfo *qx_nfs_connect(const char *host, const char *export_path, const char *transport,
                        uint64_t read_size, uint64_t write_size, const char *user,
                        const char *group, const char *reserved, int32_t *cd, uint32_t keep);
errinfo *qx_nfs_disconnect(int32_t cd);
int qx_nfs_shutdown();
errinfo *qx_nfs_get_uid(int32_t cd, uint32_t *uid);
// MOUNT EXPORT of a server without a connection; the caller frees each
// name and node with free().
errinfo *qx_nfs_exports(const char *host, nfs_export_node **list);

// Gives back one hold on a connection and frees it when nothing uses it and
// it is not kept; gives the result of releasing the list lock. While files
// of the connection are open its handle trees, and so the record, stay
// (in the list) until they are closed.
int nfs_conn_release(nfs_conn *conn);

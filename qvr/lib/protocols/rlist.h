// Recover range lists and the recover streams that carry them, in the wire
// forms of the backup server's programs (the 32-bit forms for old servers).
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr.h"

// Recover range lists.
struct clist_t {
    uint64_t low;
    uint64_t high;
    long value;  // 32 bits on the wire
};
struct rchnk_t {
    struct {
        uint32_t rc_len;
        clist_t *rc_val;
    } rc_list;
    rchnk_t *next;
};
struct rlist_t {
    rchnk_t *chunks;
    int64_t savetime;
    qjui_t ssid;
    int64_t cloneid;  // 0: the server chooses
    rlist_t *next;
};
struct recstream_info {
    char *name;
    unsigned long v1;  // the media daemon's version
    unsigned long v2;  // the recover session id
    rlist_t *list;
    recstream_info *next;
};

// The 32-bit forms are used while the flag is set.
void set_recover_server_is_32bit(int flag);
bool_t xdr_clist_t(XDR *xdrs, clist_t *c);
bool_t xdr_rchnk_t(XDR *xdrs, rchnk_t *c);
// A list of nodes; the first node belongs to the caller (freeing frees the
// chunks of every node and the nodes after the first).
bool_t xdr_rlist_t(XDR *xdrs, rlist_t *r);
// Frees a list whose first node is heap-allocated too, with every node's
// chunks; nullptr is a no-op.
void free_rlist(rlist_t *list);
bool_t xdr_rlistssid_t(XDR *xdrs, rlist_t *r);
bool_t xdr_rlist32_t(XDR *xdrs, rlist_t *r);
bool_t xdr_rlistssid32_t(XDR *xdrs, rlist_t *r);
bool_t xdr_recstream_info(XDR *xdrs, recstream_info *r);

/*
 * The test server's STATS and WHOAMI results and their wire form, shared by
 * tirpcsvc and its client tirpcclnt. libtirpc's primitives only.
 */
#ifndef TESTBED_TIRPCSVC_XDR_H
#define TESTBED_TIRPCSVC_XDR_H

#include <rpc/rpc.h>
#include <rpc/xdr.h>

struct stats {
    u_int tcp_calls;
    u_int udp_calls;
    u_int udp_dropped;
    u_int sink_records;
    u_quad_t sink_bytes;
};

/* The caller's credential as the server saw it. */
struct whoami {
    int flavour;
    char *machine;
    u_int uid;
    u_int gid;
    u_int ngids;
    u_int *gids;
    u_int credlen;
    char *cred;
};

static inline bool_t xdr_stats(XDR *x, struct stats *s)
{
    return xdr_u_int(x, &s->tcp_calls) && xdr_u_int(x, &s->udp_calls) &&
           xdr_u_int(x, &s->udp_dropped) && xdr_u_int(x, &s->sink_records) &&
           xdr_u_hyper(x, &s->sink_bytes);
}

static inline bool_t xdr_whoami(XDR *x, struct whoami *w)
{
    return xdr_int(x, &w->flavour) && xdr_string(x, &w->machine, 255) && xdr_u_int(x, &w->uid) &&
           xdr_u_int(x, &w->gid) &&
           xdr_array(x, (char **)&w->gids, &w->ngids, 16, sizeof(u_int), (xdrproc_t)xdr_u_int) &&
           xdr_bytes(x, &w->cred, &w->credlen, 400);
}

#endif

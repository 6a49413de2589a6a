/* Procedure-0 round trips through Debian's libtirpc to a program on a
 * loopback TCP port, the anchor of bench/snap_pb.cpp. Plain C: libtirpc's
 * headers never meet ours in one translation unit. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <string.h>

static bool_t nothing(XDR *x, void *p)
{
    (void)x;
    (void)p;
    return TRUE;
}

/* Seconds for n calls, or a negative number when the client fails. */
double tirpc_null_calls(unsigned short port, unsigned long prog, unsigned long vers, long n,
                        double (*now)(void))
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&a, prog, vers, &sock, 0, 0);
    if (!c)
        return -1;
    struct timeval tv = {10, 0};
    const xdrproc_t none = (xdrproc_t)(void (*)(void))nothing;
    const double t0 = now();
    for (long i = 0; i < n; ++i)
        if (clnt_call(c, NULLPROC, none, NULL, none, NULL, tv) != RPC_SUCCESS) {
            clnt_destroy(c);
            return -1;
        }
    const double t = now() - t0;
    clnt_destroy(c);
    return t;
}

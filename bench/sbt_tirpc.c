/* libtirpc's own null-procedure round trip to Debian's libtirpc server, the
 * anchor of bench/sbt_channel_io.cpp. Plain C: libtirpc's headers never meet
 * ours in one translation unit. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <string.h>

static CLIENT *Clnt;

static bool_t no_data(XDR *x, void *p)
{
    (void)x;
    (void)p;
    return TRUE;
}

/* Connects once to 127.0.0.1:port for the program and version; 0 on success. */
int sbt_tirpc_open(unsigned short port, unsigned long prog, unsigned long vers)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    Clnt = clnttcp_create(&a, prog, vers, &sock, 0, 0);
    return Clnt ? 0 : -1;
}

/* One null call; 0 on success. */
int sbt_tirpc_null(void)
{
    struct timeval tv = {25, 0};
    return Clnt && clnt_call(Clnt, NULLPROC, (xdrproc_t)no_data, NULL, (xdrproc_t)no_data, NULL,
                             tv) == RPC_SUCCESS
               ? 0
               : -1;
}

void sbt_tirpc_close(void)
{
    if (Clnt)
        clnt_destroy(Clnt);
    Clnt = NULL;
}

// A media daemon binding to a running stand-in server (qvrsimd) on this
// host: a plain TCP client of program 390104 v5 at the port its port mapper
// gives, wrapped in the session layer's mm_handle. Header only; needs the
// sessions and rpc libraries.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"

namespace qvrsimd_test {

// A new binding (calloc'd; the caller frees it with mm_exit) to the media
// daemon at port on the loopback address, with the record sizes of the
// session layer. default_wait sets the client's wait to its default and
// watches its input (as the session layer's connections do: a daemon that
// closed fails a stalled write at once); false leaves both unset. nullptr when port
// is 0 or the client cannot be made.
inline mm_handle *mmd_handle_at(uint16_t port, bool default_wait = true)
{
    if (!port)
        return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMD_PROG, QVRMMD_VERS,
                                      &sock, MM_SENDSIZE, MM_RECVSIZE);
    if (!c)
        return nullptr;
    if (default_wait) {
        CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
        static int on = 1;
        CLNT_CONTROL(c, CLSET_WATCH_INPUT, &on);
    }
    auto *h = static_cast<mm_handle *>(std::calloc(1, sizeof(mm_handle)));
    *h = {c, nullptr, QVRMMD_VERS, 0};
    return h;
}

// The same for proc's media daemon, asked of its port mapper once.
inline mm_handle *mmd_handle(const Proc &proc, bool default_wait = true)
{
    return mmd_handle_at(proc.getport(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS), default_wait);
}

}  // namespace qvrsimd_test

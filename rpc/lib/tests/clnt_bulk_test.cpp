// Our TCP client against Debian libtirpc's server (testbed/tirpcsvc): a
// request and reply of several MB, many fragments and buffers each, leave
// the handle ready for the next call on the same connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/tirpcsvc_launch.h"

namespace {

// Echoes 6 MiB, 3 bytes and 2 MiB over one connection and compares each reply with what was sent.
// A null call follows each echo and would fail if the large exchange had left the stream out of
// step. One filter encodes the argument, decodes the result and frees it.
struct opaque_buf {
    uint32_t len;
    char *data;
};

bool_t xdr_opaque_buf(XDR *xdrs, void *p)
{
    auto *a = static_cast<opaque_buf *>(p);
    return __qjmo_xdr_bytes(xdrs, &a->data, &a->len, 16u << 20);
}

}  // namespace

TEST(ClntTcpBulk, LibtirpcServerIsServedAfterALargeRequest)
{
    tirpcsvc::Server server;
    ASSERT_TRUE(server.start()) << server.error();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.tcp_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), server.prog(), 1, &sock, 0,
                                       0);
    ASSERT_NE(nullptr, cl) << __qjmo_clnt_spcreateerror(nullptr);
    const timeval tv{10, 0};
    for (size_t n : {size_t{6} << 20, size_t{3}, size_t{2} << 20}) {
        std::string in(n, '\0');
        // The product alone repeats every 256 bytes. Mixing in i >> 9 stretches that to 128 KiB,
        // so lost or swapped blocks show up.
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<char>((i * 131) ^ (i >> 9));
        opaque_buf arg{static_cast<uint32_t>(n), in.data()};
        // Starts with null data so that the decoder allocates the buffer, which CLNT_FREERES
        // releases in each round.
        opaque_buf res{0, nullptr};
        ASSERT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcEcho, xdr_opaque_buf, &arg,
                                         xdr_opaque_buf, &res, tv))
            << n;
        EXPECT_TRUE(res.data && std::string(res.data, res.len) == in) << n;
        CLNT_FREERES(cl, xdr_opaque_buf, &res);
        EXPECT_EQ(RPC_SUCCESS, CLNT_CALL(cl, tirpcsvc::kProcNull, __qjmo_xdr_void, nullptr,
                                         __qjmo_xdr_void, nullptr, tv))
            << "after " << n;
    }
    clnt_destroy_with_auth(&cl);
}

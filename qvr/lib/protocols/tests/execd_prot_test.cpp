// The execution service's remaining stubs and the resource mirror: argument
// and reply layouts the record tables fix, and a one-way call that is sent
// to a live connection although no reply ever comes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/execd_prot.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/mmdb_sample.h"

namespace {

std::string W(std::initializer_list<uint32_t> words)
{
    std::string b;
    for (uint32_t v : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<char>((v >> s) & 0xff));
    return b;
}

TEST(ExecdWire, LayoutsAndLimits)
{
    resource res{};
    res.attrs = attrlist_build("name", "x", nullptr, nullptr);
    struct Case {
        size_t name_len;
        bool ok;
    } names[] = {{4096, true}, {4097, false}};
    for (const Case &c : names) {
        std::string name(c.name_len, 'a');
        SH_PUSH_AUDIT_RES_args a{name.data(), &res};
        std::string out;
        EXPECT_EQ(mmdbt::encode(xdr_SH_PUSH_AUDIT_RES_args, &a, &out), c.ok) << c.name_len;
    }
    attrlist_free(res.attrs);

    // Delete: name, the optional server list, the flag.
    val *servers = vallist_build("s1", nullptr);
    QVREXECD_ENTRY_SERVERS_FILE_args d{const_cast<char *>("f"), servers, TRUE};
    std::string out;
    ASSERT_TRUE(mmdbt::encode(xdr_QVREXECD_DELETE_ENTRY_SERVERS_FILE_args, &d, &out));
    EXPECT_EQ(out, W({1}) + std::string("f\0\0\0", 4) + W({1, 2}) + std::string("s1\0\0", 4) +
                       W({0, 1}));
    // Read carries the name alone.
    ASSERT_TRUE(mmdbt::encode(xdr_QVREXECD_READ_ENTRY_SERVERS_FILE_args, &d, &out));
    EXPECT_EQ(out, W({1}) + std::string("f\0\0\0", 4));
    vallist_free(servers);

    // The outcome's error record is always there, also with outcome 0: cut
    // after the outcome, the reply does not decode.
    server_file_crud_op_info info{0, msg_create(0, 0, "done")};
    ASSERT_TRUE(mmdbt::encode(xdr_server_file_crud_op_info, &info, &out));
    std::string err;
    ASSERT_TRUE(mmdbt::encode(xdr_errinfo, info.error, &err));
    EXPECT_EQ(out, W({0}) + err);
    server_file_crud_op_info back{};
    ASSERT_TRUE(mmdbt::decode(xdr_server_file_crud_op_info, out, &back));
    ASSERT_NE(back.error, nullptr);
    EXPECT_STREQ(back.error->text, "done");
    xdr_server_file_crud_op_info(&__xdr, &back);
    server_file_crud_op_info cut{};
    EXPECT_FALSE(mmdbt::decode(xdr_server_file_crud_op_info, W({0}), &cut));
    xdr_server_file_crud_op_info(&__xdr, &cut);

    server_file_read_op_info none{};
    EXPECT_FALSE(mmdbt::decode(xdr_server_file_read_op_info, W({0}), &none));
    xdr_server_file_read_op_info(&__xdr, &none);
}

TEST(ResourceMirror, OneWayCallsAreSentWithoutAReply)
{
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len), 0);
    int sock = -1;
    const unsigned long prog = 390250;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), prog, 1, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    resource res{};
    res.attrs = attrlist_build("type", "NSR client", nullptr, nullptr);
    EXPECT_NE(clntres_mir_this_1(&res, c), nullptr);
    EXPECT_NE(clntres_mir_del_1(&res, c), nullptr);
    EXPECT_NE(clntres_mir_reset_1(c), nullptr);
    EXPECT_EQ(clntres_mir_this_1(nullptr, c), nullptr);

    // Three calls arrived: procedures 1, 2 and 3 of the program.
    std::string got;
    char buf[4096];
    pollfd p{peer, POLLIN, 0};
    while (got.size() < 3 * 44 && poll(&p, 1, 2000) == 1) {
        ssize_t n = read(peer, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    std::vector<uint32_t> procs;
    for (size_t off = 0; off + 28 <= got.size();) {
        auto word = [&](size_t at) {
            uint32_t v;
            memcpy(&v, got.data() + at, 4);
            return ntohl(v);
        };
        uint32_t frag = word(off) & 0x7FFFFFFFu;
        EXPECT_EQ(word(off + 16), prog);
        procs.push_back(word(off + 24));
        off += 4 + frag;
    }
    EXPECT_EQ(procs, (std::vector<uint32_t>{1, 2, 3}));
    attrlist_free(res.attrs);
    CLNT_DESTROY(c);
    close(peer);
    close(ls);
}

clnt_stat MirrorStatus = RPC_SUCCESS;

// A one-way call is judged by the status the RPC layer reports: a time-out
// means sent, any other failure means not sent.
TEST(ResourceMirror, OneWayOutcomeFollowsTheCallStatus)
{
    clnt_ops ops{};
    ops.cl_call = [](CLIENT *, unsigned long, xdrproc_t, void *, xdrproc_t, void *, timeval) {
        return MirrorStatus;
    };
    CLIENT c{nullptr, &ops, nullptr};
    const struct {
        clnt_stat status;
        bool sent;
    } rows[] = {{RPC_SUCCESS, true}, {RPC_TIMEDOUT, true}, {RPC_CANTSEND, false}};
    for (const auto &row : rows) {
        MirrorStatus = row.status;
        EXPECT_EQ(clntres_mir_reset_1(&c) != nullptr, row.sent) << row.status;
    }
}

}  // namespace

// The secret-store records against rpcgen's filters (testbed/rapxdr/lockbox.x
// on Debian's libtirpc), both directions, and the stubs' failed-call contract.
#include "qvr/lib/protocols/lockbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/testfiles.h"

namespace {

std::string hex(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, T *obj)
{
    std::memset(static_cast<void *>(obj), 0, sizeof *obj);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    return proc(&x, obj);
}

std::string peer(const std::vector<std::string> &args, const std::string &input = "")
{
    std::string cmd = LOCKBOXXDR;
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    std::string dir;
    if (!input.empty()) {
        dir = testutil::make_temp_dir("lockbox");
        FILE *fp = fopen((dir + "/in").c_str(), "wb");
        fwrite(input.data(), 1, input.size(), fp);
        fclose(fp);
        cmd += " < " + dir + "/in";
    }
    int status = 0;
    std::string out = testutil::run_output(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    if (!dir.empty())
        testutil::remove_tree(dir);
    return out;
}

// The peer's ERR argument: the code and body as our error record coder
// writes them (that layout is checked where it lives).
std::string err_text(errinfo *e)
{
    const std::string wire = encode(xdr_errinfo, e);
    auto be32 = [&](size_t at) {
        const auto *u = reinterpret_cast<const unsigned char *>(wire.data() + at);
        return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
    };
    const std::string body = wire.substr(8, be32(4));
    return std::to_string(static_cast<int32_t>(be32(0))) + ":" + (body.empty() ? "-" : hex(body));
}

TEST(LockboxWire, ArgumentsEncodeAsRpcgenWritesThem)
{
    const struct {
        const char *client, *key, *secret;
    } cases[] = {{"db1.example", "oracle:sys", "pa ss"}, {"c", "k", ""}, {nullptr, "k", nullptr}};
    for (const auto &c : cases) {
        QVR_STORE_SECRET_args s{const_cast<char *>(c.client), const_cast<char *>(c.key),
                                const_cast<char *>(c.secret)};
        const std::string client = c.client ? c.client : "", secret = c.secret ? c.secret : "";
        EXPECT_EQ(hex(encode(xdr_QVR_STORE_SECRET_args, &s)),
                  hex(peer({"store", client, c.key, secret})));
        QVR_RETRIEVE_SECRET_args n{const_cast<char *>(c.client), const_cast<char *>(c.key)};
        const std::string names = peer({"names", client, c.key});
        EXPECT_EQ(hex(encode(xdr_QVR_RETRIEVE_SECRET_args, &n)), hex(names));
        EXPECT_EQ(hex(encode(xdr_QVR_DELETE_SECRET_args, &n)), hex(names));
        // What we write, rpcgen reads back.
        EXPECT_EQ(peer({"decode", "store"}, encode(xdr_QVR_STORE_SECRET_args, &s)),
                  "client=" + client + " key=" + c.key + " secret=" + secret);
    }
}

TEST(LockboxWire, RepliesMatchRpcgenBothWays)
{
    errinfo *e = msg_create(5001, 35012, "'%s' is unknown.", ARGDESC_STRING, "db1:sys");
    const std::string err = err_text(e);
    const struct {
        int status;
        const char *secret;
        int qop;
    } cases[] = {{0, "s3cret with blanks", 2}, {1, "", 0}, {0, "", -7}};
    for (const auto &c : cases) {
        qvrstat st{c.status, {}};
        if (c.status == 1)
            st.err = *e;
        const std::string errarg = c.status == 1 ? err : "-";
        EXPECT_EQ(hex(encode(xdr_qvrstat, &st)),
                  hex(peer({"stat", std::to_string(c.status), errarg})));
        retrieve_secret_reply r{st, const_cast<char *>(c.secret)};
        const std::string rbytes = peer({"retrieve", std::to_string(c.status), errarg, c.secret});
        EXPECT_EQ(hex(encode(xdr_retrieve_secret_reply, &r)), hex(rbytes));
        secret_qop_reply q{st, c.qop};
        const std::string qbytes = peer(
            {"qop", std::to_string(c.status), errarg, std::to_string(c.qop)});
        EXPECT_EQ(hex(encode(xdr_secret_qop_reply, &q)), hex(qbytes));

        // rpcgen's bytes decode to the same fields.
        retrieve_secret_reply rd;
        ASSERT_TRUE(decode(xdr_retrieve_secret_reply, rbytes, &rd));
        EXPECT_EQ(rd.stat.status, c.status);
        EXPECT_STREQ(rd.secret, c.secret);
        if (c.status == 1) {
            EXPECT_EQ(rd.stat.err.code, 35012);
            EXPECT_STREQ(rd.stat.err.text, e->text);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_retrieve_secret_reply), &rd);
        EXPECT_EQ(rd.secret, nullptr);
        secret_qop_reply qd;
        ASSERT_TRUE(decode(xdr_secret_qop_reply, qbytes, &qd));
        EXPECT_EQ(qd.qop, c.qop);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_secret_qop_reply), &qd);
    }
    msg_free(e);
}

TEST(LockboxWire, MalformedRepliesDoNotDecode)
{
    const std::string ok = peer({"retrieve", "0", "-", "abc"});
    std::string bad_status = ok;
    bad_status[3] = 2;
    const std::string cases[] = {bad_status, ok.substr(0, ok.size() - 4), ok.substr(0, 6),
                                 std::string("\0\0\0\1\0\0", 6)};
    for (const std::string &bytes : cases) {
        retrieve_secret_reply r;
        EXPECT_FALSE(decode(xdr_retrieve_secret_reply, bytes, &r)) << hex(bytes);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_retrieve_secret_reply), &r);
    }
}

TEST(LockboxStubs, AbsentClientIsAFailedCall)
{
    qvrstat s;
    std::memset(static_cast<void *>(&s), 0x5a, sizeof s);
    EXPECT_EQ(clntqvr_store_secret_2("c", "k", "v", nullptr, &s), nullptr);
    EXPECT_EQ(s.status, 0);
    secret_qop_reply q;
    std::memset(static_cast<void *>(&q), 0x5a, sizeof q);
    EXPECT_EQ(clntqvr_secret_qop_2(nullptr, &q), nullptr);
    EXPECT_EQ(q.qop, 0);
    EXPECT_EQ(clntqvr_delete_secret_2("c", "k", nullptr, nullptr), nullptr);
}

}  // namespace

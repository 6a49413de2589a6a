// The stand-in console of testbed/qvrsimd (raexec) playing a script to the
// test agent: requests whose bytes rpcgen's filters (gtbxdr) encode the same
// way, a password enciphered by openssl and deciphered by the agent, 2,500
// entries in parts of 1,000 answered by 1002 and a final 500, a stop after
// the first part, the session key blanked for the agent's children, and
// "disconnect" ending the agent with 0; every recorded envelope decodes with
// rpcgen's filters and re-encodes to the same bytes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/raexec.h"
#include "testutil/qvrsimd_proc.h"
// The console's helpers this program does not call are not a fault here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "testutil/ra_console.h"
#pragma GCC diagnostic pop

namespace raexec_test {

std::string encode_request(gt_obj_t *req)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_ra_request(&x, &req));
    const std::string out(buf.data(), XDR_GETPOS(&x));
    gt_obj_free(req);
    return out;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// gtbxdr's decoding of the bytes as kind (request, msg): its output, or
// "exit N" when it refuses them.
std::string rpcgen(const char *kind, const std::string &bytes)
{
    const std::string dir = testutil::make_temp_dir("raexecx");
    write_bytes(dir + "/in", bytes);
    int status = 0;
    std::string out = testutil::run_output(std::string(GTBXDR) + " " + kind + " < " + dir + "/in",
                                           &status);
    testutil::remove_tree(dir);
    return status == 0 ? out : "exit " + std::to_string(status);
}

// rpcgen's bytes of what it decoded.
std::string reencoded(const std::string &decoded)
{
    const size_t at = decoded.rfind("hex=");
    if (at == std::string::npos)
        return "";
    std::string h = decoded.substr(at + 4);
    while (!h.empty() && (h.back() == '\n' || h.back() == ' '))
        h.pop_back();
    return h;
}

std::string control(const std::string &socket_path, const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return "no connection";
    }
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    shutdown(fd, SHUT_WR);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// The objects of a recorded envelope, decoded by our filter; kind in *kind.
std::vector<gt_obj_t *> envelope(const std::string &bytes, int *kind, ra_msg_t *msg)
{
    std::string copy = bytes;
    XDR x;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    *msg = ra_msg_t{-1, {}};
    EXPECT_TRUE(xdr_ra_msg_t(&x, msg));
    *kind = msg->kind;
    std::vector<gt_obj_t *> out;
    if (msg->kind == RA_MSG_ERROR)
        return out;
    gt_obj_t *obj = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_objlist_next(msg->u.list, &obj, &cursor) && obj)
        out.push_back(obj);
    return out;
}

class Raexec : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.start()) << server_.error(); }
    // A script of these requests; stop: the part whose answer is true.
    std::string script(const std::string &name, const std::vector<gt_obj_t *> &requests,
                       int stop = 0)
    {
        const std::string dir = server_.path(QVRSIMD_RAEXEC_DIR);
        mkdir(dir.c_str(), 0700);
        const std::string d = dir + "/" + name;
        EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
        write_bytes(d + "/command", std::string(RA_TEST_AGENT) + "\n");
        const std::string home = testutil::make_temp_dir("raexecagent");
        write_bytes(d + "/env", "QVR_DIR_PATH=" + home + "\n");
        write_bytes(d + "/key", std::string(kAgentKey) + "\n");
        write_bytes(d + "/iv", std::string(kAgentIv) + "\n");
        if (stop)
            write_bytes(d + "/stop", std::to_string(stop) + "\n");
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string bytes = encode_request(requests[i]);
            // rpcgen's filters read the request and write the same bytes.
            EXPECT_EQ(reencoded(rpcgen("request", bytes)), hex(bytes)) << i;
            const std::string n = std::to_string(i + 1);
            write_bytes(d + "/" + std::string(3 - std::min<size_t>(3, n.size()), '0') + n + ".req",
                        bytes);
        }
        return d;
    }
    std::string play(const std::string &name)
    {
        return control(server_.path("control.sock"), "raexec " + name + "\n");
    }
    // Every envelope of the request label, in order.
    static std::vector<std::string> replies(const std::string &dir, const std::string &label)
    {
        std::vector<std::string> out;
        for (int k = 1;; ++k) {
            const std::string file = dir + "/" + label + ".reply." + std::to_string(k);
            if (access(file.c_str(), F_OK) != 0)
                break;
            out.push_back(testutil::read_file(file));
        }
        return out;
    }
    qvrsimd_test::Proc server_;
};

TEST_F(Raexec, PlaysAScriptToTheAgentAndRecordsEachEnvelope)
{
    gt_obj_t *echo = request("echo");
    gt_obj_setstring(echo, "value", "hi");
    const std::string cipher = openssl_encipher("s3cret");
    gt_obj_setopaque(echo, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
    gt_attrlist_t names = nullptr;
    gt_attrlist_addstring(&names, "password", "");
    gt_attrlist_addlist(&echo->meta, "server_encr", names);
    gt_attrlist_free(names);
    gt_obj_t *list = request("list");
    gt_obj_setint(list, "count", 2500);
    gt_obj_setstring(list, "message async", "Yes");
    const std::string dir = script("wizard", {echo, list, request("env"), request("no such")});
    ASSERT_EQ(play("wizard"), "ok wizard\n") << testutil::read_file(dir + "/agent.out");

    std::vector<std::string> e = replies(dir, "001");
    ASSERT_EQ(e.size(), 1u);
    int kind = -1;
    ra_msg_t msg{};
    std::vector<gt_obj_t *> objs = envelope(e[0], &kind, &msg);
    ASSERT_EQ(kind, RA_MSG_REPLY);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_STREQ(gt_obj_getstring(objs[0], "value"), "hi");
    EXPECT_STREQ(gt_obj_getstring(objs[0], "password"), "s3cret");
    xdr_ra_msg_t(&__xdr, &msg);

    // Two parts of 1,000, each answered, and the last 500.
    e = replies(dir, "002");
    std::vector<std::pair<int, size_t>> seen;
    for (const std::string &bytes : e) {
        objs = envelope(bytes, &kind, &msg);
        seen.emplace_back(kind, objs.size());
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, size_t>>{{2, 1000}, {2, 1000}, {1, 500}}));

    // The agent's children see an empty session key.
    e = replies(dir, "003");
    ASSERT_EQ(e.size(), 1u);
    objs = envelope(e[0], &kind, &msg);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_STREQ(gt_obj_getstring(objs[0], "key"), "empty");
    xdr_ra_msg_t(&__xdr, &msg);

    // An unknown message type is an error envelope; the agent serves on.
    e = replies(dir, "004");
    ASSERT_EQ(e.size(), 1u);
    envelope(e[0], &kind, &msg);
    EXPECT_EQ(kind, RA_MSG_ERROR);
    xdr_ra_msg_t(&__xdr, &msg);

    // Every envelope, "disconnect"'s too, is what rpcgen's filters read and
    // write again byte for byte.
    for (const char *label : {"001", "002", "003", "004", "disconnect"})
        for (const std::string &bytes : replies(dir, label)) {
            const std::string decoded = rpcgen("msg", bytes);
            EXPECT_EQ(reencoded(decoded), hex(bytes)) << label << "\n" << decoded;
        }
    EXPECT_EQ(replies(dir, "disconnect").size(), 1u);
    EXPECT_EQ(testutil::read_file(dir + "/exit"), "exit 0\n");
    const std::string log = testutil::read_file(dir + "/raexec.log");
    EXPECT_NE(log.find("002 2 2 "), std::string::npos) << log;
    EXPECT_NE(log.find("002 3 1 "), std::string::npos) << log;
    // The agent logs no password in clear.
    EXPECT_EQ(testutil::read_file(dir + "/agent.out").find("s3cret"), std::string::npos);
}

TEST_F(Raexec, ATrueAnswerStopsTheParts)
{
    gt_obj_t *list = request("list");
    gt_obj_setint(list, "count", 2500);
    gt_obj_setstring(list, "message async", "Yes");
    const std::string dir = script("stopper", {list}, 1);
    ASSERT_EQ(play("stopper"), "ok stopper\n") << testutil::read_file(dir + "/agent.out");
    size_t total = 0;
    std::vector<int> kinds;
    for (const std::string &bytes : replies(dir, "001")) {
        int kind = -1;
        ra_msg_t msg{};
        total += envelope(bytes, &kind, &msg).size();
        kinds.push_back(kind);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // The first part, then the final reply without the rest.
    EXPECT_EQ(kinds, (std::vector<int>{2, 1}));
    EXPECT_LT(total, 2500u);
    EXPECT_GE(total, 1000u);
    EXPECT_EQ(testutil::read_file(dir + "/exit"), "exit 0\n");
}

TEST_F(Raexec, ScriptsThatCannotRunAreRefused)
{
    EXPECT_EQ(play("../etc"), "error ../etc bad name\n");
    EXPECT_EQ(play("missing"), "error missing no command\n");
    // An agent that ends at once: no reply, and its status is recorded. Whether the
    // disconnect meets a closed pipe or goes unanswered is the scheduler's choice.
    const std::string dir = server_.path(QVRSIMD_RAEXEC_DIR) + "/false";
    mkdir(server_.path(QVRSIMD_RAEXEC_DIR).c_str(), 0700);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    write_bytes(dir + "/command", "/bin/false\n");
    const std::string answer = play("false");
    EXPECT_TRUE(answer.rfind("error false no reply to disconnect", 0) == 0 ||
                answer.rfind("error false sending disconnect", 0) == 0)
        << answer;
    EXPECT_EQ(testutil::read_file(dir + "/exit"), "exit 1\n");
}

}  // namespace raexec_test

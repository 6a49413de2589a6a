// The stand-in server's control socket: save sets named in either id form
// are removed for good (snapshot save sets only by the snapshot check's
// request); unknown, shared short and malformed ids are refused and leave
// the state as it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/qvrsimd_proc.h"

namespace {

struct stored {
    qjui_t id;
    int64_t time;
    uint32_t flags;
};

qjui_t make_id(uint32_t type, uint32_t priv)
{
    qjui_t id{};
    qjui_create(&id, type, priv);
    return id;
}

// The media database's file: each record its 32-bit big-endian length and
// its ss_t bytes.
std::string ss_file(const std::vector<stored> &sets)
{
    std::string text;
    for (const stored &s : sets) {
        ss_t ss{};
        ss.ss_ssid = s.id;
        ss.ss_stamp = 1;
        ss.ss_time = ss.ss_time2 = ss.ss_basetime = s.time;
        ss.ss_flags = s.flags;
        ss.ss_host = const_cast<char *>("client1");
        ss.ss_name = const_cast<char *>("set");
        std::vector<char> buf(4096);
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_ss_t(&x, &ss));
        const uint32_t n = XDR_GETPOS(&x);
        const uint32_t be = htonl(n);
        text.append(reinterpret_cast<const char *>(&be), 4);
        text.append(buf.data(), n);
    }
    return text;
}

std::string long_form(const qjui_t &id)
{
    char text[QJUI_STRING_SIZE];
    return qjui_to_string(&id, text, 1);
}

// Sends the lines, shuts the writing side and reads every answer.
std::string ask(const std::string &socket_path, const std::string &lines)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return "no connection";
    }
    EXPECT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    shutdown(fd, SHUT_WR);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

TEST(QvrsimdControlSocket, RemovesNamedSaveSetsAndRefusesTheRest)
{
    qvrsimd_test::Proc server;
    ASSERT_EQ(mkdir(server.path("mmdbd").c_str(), 0700), 0);
    // 5 a snapshot save set; 7 a plain one; 9 of another type shares the
    // short id 9 with 9 of the current type.
    const qjui_t five = make_id(QJUI_TYPE_SAVESET, 5), older_nine = make_id(QJUI_TYPE_OLDSS, 9);
    ASSERT_TRUE(server.write_file("mmdbd/ss.db",
                                  ss_file({{five, 1000, SSF_SNAPSHOT},
                                           {make_id(QJUI_TYPE_SAVESET, 7), 1001, SSF_FINISHED},
                                           {make_id(QJUI_TYPE_SAVESET, 9), 1002, SSF_SNAPSHOT},
                                           {older_nine, 1003, 0}})));
    ASSERT_TRUE(server.start()) << server.error();
    const std::string sock = server.path("control.sock");
    const std::string snap = long_form(five);
    EXPECT_EQ(ask(sock, "snapck 7\nmm 11\nsnapck 9\nfrob 1\nsnapck\n"
                        "snapck " +
                            snap + "\nmm 7\n"),
              "error 7 not a snapshot save set\nerror 11 unknown\nerror 9 ambiguous\n"
              "error 1 bad request\nerror  bad request\nok " +
                  snap + "\nok 7\n");
    EXPECT_EQ(server.read_file("control.log"),
              "snapck 7 not a snapshot save set\nmm 11 unknown\nsnapck 9 ambiguous\n"
              "frob 1 bad request\nsnapck  bad request\nsnapck " +
                  snap + " ok\nmm 7 ok\n");
    // Gone for good: a restarted server has the two others only, and the
    // long form of the second 9 still names it alone.
    server.stop();
    ASSERT_TRUE(server.start()) << server.error();
    const std::string other = long_form(older_nine);
    EXPECT_EQ(ask(sock, "snapck " + snap + "\nmm 7\nmm " + other + "\nsnapck 9\n"),
              "error " + snap + " unknown\nerror 7 unknown\nok " + other + "\nok 9\n");
    EXPECT_EQ(server.read_file("mmdbd/ss.db"), "");
}

}  // namespace

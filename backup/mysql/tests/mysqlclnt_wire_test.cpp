// The connector's bodies against rpcgen's filters on Debian's libtirpc (a
// string, value lists and attribute lists decode there to the same texts and
// encode back to our bytes, and theirs decode here), the size limits, cut
// and padded bodies, an over-long reply head that is refused unread, and a
// reply wait that ends at its bound.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/mysql/mysqlclnt.h"
#include "backup/mysql/tests/mysql_said.h"
#include "liblocal/text/qjtime.h"
#include "messages/vallist.h"
#include "testutil/in_child.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::said;

// Checks the connector's wire format in two ways. Bodies from the mysqlclnt_serialize_ functions
// go through rpcgen_view to a separate helper program, whose hex text lines and re-encoded bytes
// are compared with ours before its bytes are decoded back. The pipe tests send and receive within
// one process: the head is received first, and its length is then passed to the call that reads
// the body. Buffers and lists handed out by these calls are freed by the test.
std::string to_hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a plain char of 0x80 or above could be negative and index before
    // the table. The letter "a" is 0x61 and gives "61".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string from_hex(const std::string &hex)
{
    std::string out;
    // Writing the bound as i + 1 keeps empty input from wrapping around, and an odd last digit is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// rpcgen's decoding of our bytes: its text lines and its own encoding.
struct Peer {
    std::vector<std::string> lines;
    std::string encoded;
    // Stays -1 unless the run of the helper stores its exit status.
    int status = -1;
};

// Feeds the bytes to the helper on standard input and sorts its output: the "hex=" line is its own
// encoding, anything else is a line describing what it decoded.
Peer rpcgen_view(const char *kind, const std::string &bytes)
{
    std::string dir = testutil::make_temp_dir("mysqlclntxdr.");
    // The body goes through a file because it can hold zero bytes, which a command line cannot
    // carry.
    std::string in = dir + "/in";
    FILE *f = fopen(in.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    Peer peer;
    std::string out = testutil::run_output(std::string(MYSQLCLNTXDR) + " " + kind + " < " + in,
                                           &peer.status);
    testutil::remove_tree(dir);
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        // Without a final newline nl is npos, and substr cuts the oversized count down to the rest
        // of the text.
        std::string line = out.substr(start, nl - start);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind("hex=", 0) == 0)
            peer.encoded = from_hex(line.substr(4));
        else
            peer.lines.push_back(line);
        start = nl == std::string::npos ? out.size() : nl + 1;
    }
    return peer;
}

// Takes over a serializer's buffer: copies it by size, since bodies contain zero bytes, and frees
// it.
std::string taken(char *buf, uint32_t size)
{
    std::string bytes(buf, size);
    free(buf);
    return bytes;
}

TEST(MySQLClntWire, BodiesMatchRpcgenBothWays)
{
    const std::string long_text(1024, 'x');
    // The lengths 0, 1, 16, 11 and 1024 cover different XDR padding. "a" takes 8 bytes: a
    // four-byte length, the letter and three zero bytes. The last string is the longest that may
    // be sent.
    const char *const strings[] = {"", "a", "mysql-bin.000007", "odd\"quote's", long_text.c_str()};
    for (const char *s : strings) {
        char *buf = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(mysqlclnt_serialize_string(nullptr, s, &buf, &size), nullptr);
        std::string ours = taken(buf, size);
        Peer peer = rpcgen_view("string", ours);
        ASSERT_EQ(peer.status, 0);
        EXPECT_EQ(peer.lines, std::vector<std::string>{"s=" + to_hex(s)});
        EXPECT_EQ(peer.encoded, ours);
        char *back = nullptr;
        // Decodes the helper's bytes rather than ours, which covers the direction from peer to
        // connector.
        ASSERT_EQ(mysqlclnt_deserialize_string(nullptr, peer.encoded.data(),
                                               static_cast<uint32_t>(peer.encoded.size()), &back),
                  nullptr);
        EXPECT_STREQ(back, s);
        free(back);
    }

    // A null list is a legal body, which the helper prints as "-". The empty string in the middle
    // of the third list must survive as a value of its own.
    val *lists[] = {nullptr, vallist_build("one", nullptr),
                    vallist_build("mysql-bin.000001", "", "mysql-bin.000003", nullptr)};
    for (val *list : lists) {
        char *buf = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(mysqlclnt_serialize_vallist(nullptr, list, &buf, &size), nullptr);
        std::string ours = taken(buf, size);
        std::vector<std::string> want;
        if (!list)
            want.push_back("-");
        for (val *v = list; v; v = v->next)
            want.push_back("v=" + to_hex(v->text));
        Peer peer = rpcgen_view("vallist", ours);
        ASSERT_EQ(peer.status, 0);
        EXPECT_EQ(peer.lines, want);
        EXPECT_EQ(peer.encoded, ours);
        val *back = nullptr;
        ASSERT_EQ(mysqlclnt_deserialize_vallist(nullptr, peer.encoded.data(),
                                                static_cast<uint32_t>(peer.encoded.size()), &back),
                  nullptr);
        val *a = back, *b = list;
        for (; a && b; a = a->next, b = b->next)
            EXPECT_STREQ(a->text, b->text);
        // Both walks must have run out together; otherwise one list is longer than the other.
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        vallist_free(back);
        vallist_free(list);
    }

    attr *parms = nullptr;
    attrlist_set(&parms, "MYSQL_LIB_PATH", "/usr/lib/libmysqlclient.so");
    attrlist_set(&parms, "USER_PSWD", "p#ss \"w\"");
    // 64 bytes is the longest attribute name accepted; the limits test below is refused at 65.
    attrlist_set(&parms, std::string(64, 'n').c_str(), "64-byte name");
    val *two = vallist_build("Name", "InnoDB", nullptr);
    attrlist_setlist(&parms, "multi", two);
    vallist_free(two);
    // An attribute without values contributes an "a=" line and no "v=" line.
    attrlist_addempty(&parms, "Comment", nullptr);
    char *buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(mysqlclnt_serialize_attrlist(nullptr, parms, &buf, &size), nullptr);
    std::string ours = taken(buf, size);
    std::vector<std::string> want;
    // The expected lines follow the finished list, so they do not depend on the order of the calls
    // that filled it.
    for (attr *a = parms; a; a = a->next) {
        want.push_back("a=" + to_hex(a->name));
        for (val *v = a->values; v; v = v->next)
            want.push_back("v=" + to_hex(v->text));
    }
    Peer peer = rpcgen_view("attrlist", ours);
    ASSERT_EQ(peer.status, 0);
    EXPECT_EQ(peer.lines, want);
    EXPECT_EQ(peer.encoded, ours);
    attr *back = nullptr;
    ASSERT_EQ(mysqlclnt_deserialize_attrlist(nullptr, peer.encoded.data(),
                                             static_cast<uint32_t>(peer.encoded.size()), &back),
              nullptr);
    EXPECT_TRUE(attrlist_equal(back, parms));
    attrlist_free(back);
    attrlist_free(parms);
}

TEST(MySQLClntWire, SizeLimitsOfWhatIsSent)
{
    char *buf = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(said(
                  mysqlclnt_serialize_string(nullptr, std::string(1025, 'x').c_str(), &buf, &size)),
              "The input string is too long.\n");
    // A refused string leaves the output pointer untouched, so there is nothing to free.
    EXPECT_EQ(buf, nullptr);
    attr *list = nullptr;
    std::string name(65, 'n');
    attrlist_set(&list, name.c_str(), "v");
    EXPECT_EQ(said(mysqlclnt_serialize_attrlist(nullptr, list, &buf, &size)),
              "The input attribute name '" + name + "' is too long.\n");
    attrlist_free(list);
    // Unlike a value list, an attribute list may not be null when it is serialized.
    EXPECT_EQ(said(mysqlclnt_serialize_attrlist(nullptr, nullptr, &buf, &size)),
              "The input 'send_attr' is NULL.\n");
    EXPECT_EQ(said(mysqlclnt_serialize_string(nullptr, "x", nullptr, &size)),
              "The input 'buf_pp' is NULL.\n");
}

TEST(MySQLClntWire, CutPaddedAndEmptyBodiesFailCleanly)
{
    attr *list = nullptr;
    attrlist_set(&list, "database", "krix");
    attrlist_set(&list, "table", "t1");
    char *buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(mysqlclnt_serialize_attrlist(nullptr, list, &buf, &size), nullptr);
    std::string bytes = taken(buf, size);
    attrlist_free(list);
    // Tries every proper prefix of the body. The loop starts at 1 because a size of zero has its
    // own error, checked further down.
    for (uint32_t cut = 1; cut < bytes.size(); ++cut) {
        attr *out = nullptr;
        EXPECT_EQ(said(mysqlclnt_deserialize_attrlist(nullptr, bytes.data(), cut, &out)),
                  "Unable to decode the vallist.\n")
            << cut;
        // No partly decoded list is handed out, even when the cut falls after the first attribute.
        EXPECT_EQ(out, nullptr);
    }
    // Four zero bytes keep the body aligned, so the refusal comes from the leftover data and not
    // from an odd size.
    std::string padded = bytes + std::string(4, '\0');
    attr *out = nullptr;
    EXPECT_EQ(said(mysqlclnt_deserialize_attrlist(nullptr, padded.data(),
                                                  static_cast<uint32_t>(padded.size()), &out)),
              "Unable to decode the vallist.\n");
    val *vals = nullptr;
    EXPECT_EQ(said(mysqlclnt_deserialize_vallist(nullptr, bytes.data(), 0, &vals)),
              "The input 'buf_size' is ZERO.\n");
    // A string that claims more bytes than the body holds.
    const char claim[] = {0, 0, 0x10, 0, 'a', 'b', 'c', 'd'};
    char *s = nullptr;
    // The length word 0x1000 announces 4096 bytes, while only four follow it.
    EXPECT_EQ(said(mysqlclnt_deserialize_string(nullptr, claim, sizeof claim, &s)),
              "Unable to decode the string.\n");
    EXPECT_EQ(s, nullptr);
}

// A received string may run to 1 MiB; one announcing 2 MiB is refused even
// when the body holds all of it.
TEST(MySQLClntWire, AReceivedStringOfTwoMebibytesIsRefused)
{
    for (const uint32_t n : {1048576u, 2097152u}) {
        // Builds the body by hand, as a big-endian length followed by the characters. Both sizes
        // are multiples of four, so no padding is needed.
        std::string body(4, '\0');
        const uint32_t be = htonl(n);
        memcpy(body.data(), &be, 4);
        body += std::string(n, 's');
        char *s = nullptr;
        const std::string why = said(
            mysqlclnt_deserialize_string(nullptr, body.data(), static_cast<uint32_t>(body.size()),
                                         &s));
        if (n == 1048576u) {
            // said() gives "" when there is no error record, so this means success.
            EXPECT_EQ(why, "");
            EXPECT_EQ(s ? strlen(s) : 0u, n);
        } else {
            EXPECT_EQ(why, "Unable to decode the string.\n");
            EXPECT_EQ(s, nullptr);
        }
        free(s);
    }
}

TEST(MySQLClntWire, ErrorListRendering)
{
    attr *list = nullptr;
    val *two = vallist_build("1045", "28000", nullptr);
    // Several values under one name are rendered inside one pair of brackets, separated by commas.
    attrlist_setlist(&list, "MYSQL_ERROR_CODE", two);
    vallist_free(two);
    attrlist_set(&list, "MYSQL_ERROR_STRING", "Access denied");
    char *text = mysqlcn_attr_str(nullptr, list);
    // The list keeps its names in order: CODE before STRING.
    EXPECT_STREQ(text, "'MYSQL_ERROR_CODE'= ('1045', '28000'); 'MYSQL_ERROR_STRING'= ('Access "
                       "denied')");
    free(text);
    attrlist_free(list);
    // A null list gives a null text, not an empty one.
    EXPECT_EQ(mysqlcn_attr_str(nullptr, nullptr), nullptr);
}

class MySQLClntPipe : public ::testing::Test {
protected:
    // Close-on-exec keeps a program started meanwhile from holding the write end open, which would
    // delay end of file for the reader.
    void SetUp() override { ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
    void TearDown() override
    {
        // Entries of -1 are skipped: either the pipe was not made or the test has already closed
        // that end.
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    int fds_[2] = {-1, -1};
};

TEST_F(MySQLClntPipe, OverLongReplyFailsUnread)
{
    // The head's length is signed. INT32_MIN cast to uint32_t is 2147483648, the size named in the
    // error below.
    mysqlclnt_msghead head{2, INT32_MIN, 0, 0};
    ASSERT_EQ(mysqlclnt_send_msghead(nullptr, fds_[1], &head), nullptr);
    ASSERT_EQ(write(fds_[1], "tail", 4), 4);
    mysqlclnt_msghead got{};
    ASSERT_EQ(mysqlclnt_recv_msghead(nullptr, fds_[0], &got), nullptr);
    val *list = nullptr;
    EXPECT_EQ(said(mysqlclnt_recv_vallist(nullptr, fds_[0], static_cast<uint32_t>(got.length),
                                          &list)),
              "The reply body of 2147483648 bytes is longer than the 67108864 allowed.");
    char rest[8];
    // All four bytes are still in the pipe, so the length was rejected before any of the body was
    // read.
    EXPECT_EQ(read(fds_[0], rest, sizeof rest), 4);
}

// The connector that never answers, at the wait's own bound of an hour: the
// wait passes its time through the test clock and ends when that clock has
// moved the hour, not after one of wall time. A closed pipe ends it at once.
TEST_F(MySQLClntPipe, ReplyWaitEndsAtItsBoundOnTheTestClock)
{
    {
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        mysqlclnt_msghead got{};
        // The write end is still open and nothing is sent, so the read has to wait and cannot see
        // end of file.
        EXPECT_EQ(said(mysqlclnt_recv_msghead(nullptr, fds_[0], &got)),
                  "The mysqlclnt_read_pipe operation failed: -1.");
        const int64_t waited = qj_monotonic_us() - start;
        // The cast comes first because an hour in microseconds, 3600000000, does not fit in 32
        // bits. The upper bound allows one second more.
        EXPECT_GE(waited, int64_t{3600} * 1000000);
        EXPECT_LE(waited, int64_t{3601} * 1000000);
    }
    close(fds_[1]);
    // Marks the end as closed, so that TearDown does not close the number a second time.
    fds_[1] = -1;
    testutil::SleepMovesClock clock;
    const int64_t start = qj_monotonic_us();
    char byte;
    // End of file before the requested byte is reported as -1, not as a count of zero.
    EXPECT_EQ(mysqlclnt_read_pipe(nullptr, fds_[0], &byte, 1), -1);
    // Exact equality: not even one step of waiting passed on the test clock.
    EXPECT_EQ(qj_monotonic_us(), start);
}

TEST(MySQLClntSettings, WaitsComeFromTheEnvironmentWhereSet)
{
    // Read in the parent before anything is loaded, as the value to expect where a setting is not
    // accepted.
    const mysqlclnt_settings defaults = mysqlclnt_get_settings();
    // The loaded waits stay with the child.
    EXPECT_EQ(in_child([&] {
                  setenv("QVR_MYSQLCLNT_EXIT_WAIT_LIMIT_MS", "1234", 1);
                  // A negative wait is not taken over, so the default stays in force.
                  setenv("QVR_MYSQLCLNT_REPLY_WAIT_LIMIT_MS", "-5", 1);
                  mysqlclnt_load_settings();
                  const mysqlclnt_settings s = mysqlclnt_get_settings();
                  return std::to_string(s.exit_wait_limit_ms) + " " +
                         std::to_string(s.reply_wait_limit_ms);
              }),
              "1234 " + std::to_string(defaults.reply_wait_limit_ms));
}

TEST_F(MySQLClntPipe, BodiesTravelWithTheirLength)
{
    mysqlclnt_msghead head{7, 0, 0, 0};
    // One thread can send first and receive afterwards only because so short a message fits in the
    // pipe's buffer.
    ASSERT_EQ(mysqlclnt_send_string(nullptr, fds_[1], &head, "krix`db"), nullptr);
    // Sending fills in the length: 4 bytes of count, 7 characters and 1 byte of padding make 12.
    EXPECT_EQ(head.length, 12);
    mysqlclnt_msghead got{};
    ASSERT_EQ(mysqlclnt_recv_msghead(nullptr, fds_[0], &got), nullptr);
    EXPECT_EQ(got.code, 7);
    EXPECT_EQ(got.length, 12);
    char *s = nullptr;
    ASSERT_EQ(mysqlclnt_recv_string(nullptr, fds_[0], static_cast<uint32_t>(got.length), &s),
              nullptr);
    EXPECT_STREQ(s, "krix`db");
    free(s);

    // A list goes the same way.
    val *names = val_new("db1");
    vallist_add_tail(names, "db22");
    head = mysqlclnt_msghead{8, 0, 0, 0};
    ASSERT_EQ(mysqlclnt_send_vallist(nullptr, fds_[1], &head, names), nullptr);
    // The list can go before the receive, since its encoded bytes are already in the pipe.
    vallist_free(names);
    ASSERT_EQ(mysqlclnt_recv_msghead(nullptr, fds_[0], &got), nullptr);
    EXPECT_EQ(got.code, 8);
    // Compared with the sender's head, in which the send replaced the initial zero by the body's
    // size.
    EXPECT_EQ(got.length, head.length);
    val *list = nullptr;
    ASSERT_EQ(mysqlclnt_recv_vallist(nullptr, fds_[0], static_cast<uint32_t>(got.length), &list),
              nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->text, "db1");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->text, "db22");
    // The received list must end after two values, so an extra one would fail here.
    EXPECT_EQ(list->next->next, nullptr);
    vallist_free(list);
}

}  // namespace

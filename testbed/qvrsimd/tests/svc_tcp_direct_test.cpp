// A record over the gathering limit, read by the record stream itself, that
// arrives in small uneven writes with odd fragment lengths and with the
// first bytes of the next records in the same write as its last ones: the
// one-way calls and the calls behind it must be served in order on the same
// connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testutil/svc_thread.h"

namespace {

constexpr unsigned long kProg = 0x2000009a;
constexpr uint32_t kEcho = 1, kNote = 2, kNotes = 3;

struct opaque_arg {
    uint32_t len;
    char *data;
};

bool_t xdr_opaque_arg(XDR *xdrs, void *p)
{
    auto *a = static_cast<opaque_arg *>(p);
    return __qjmo_xdr_bytes(xdrs, &a->data, &a->len, 16u << 20);
}

std::mutex Notes_lock;
std::string Notes;  // the one-way calls' bytes in arrival order, each closed by '|'

// 1 echoes its bytes, 2 keeps them and never answers, 3 answers what 2 kept.
void dispatch(svc_req *r, SVCXPRT *x)
{
    opaque_arg a{0, nullptr};
    if (r->rq_proc < kEcho || r->rq_proc > kNotes) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    if (r->rq_proc != kNotes && !svc_getargs(x, xdr_opaque_arg, &a)) {
        __qjmo_svcerr_decode(x);
        svc_freeargs(x, xdr_opaque_arg, &a);
        return;
    }
    std::lock_guard<std::mutex> g(Notes_lock);
    if (r->rq_proc == kEcho) {
        __qjmo_svc_sendreply(x, xdr_opaque_arg, &a);
    } else if (r->rq_proc == kNote) {
        Notes.append(a.data ? a.data : "", a.len);
        Notes += '|';
    } else {
        opaque_arg n{static_cast<uint32_t>(Notes.size()), Notes.data()};
        __qjmo_svc_sendreply(x, xdr_opaque_arg, &n);
    }
    svc_freeargs(x, xdr_opaque_arg, &a);
}

void put32(std::string &s, uint32_t v)
{
    const uint32_t n = htonl(v);
    s.append(reinterpret_cast<const char *>(&n), 4);
}

// A call record whose body goes out in fragments of the given lengths (the
// last one takes the rest and ends the record).
std::string call_record(uint32_t xid, uint32_t proc, const std::string *data,
                        const std::vector<size_t> &frags = {})
{
    std::string b;
    for (uint32_t w : {xid, 0u, 2u, static_cast<uint32_t>(kProg), 1u, proc, 0u, 0u, 0u, 0u})
        put32(b, w);
    if (data) {
        put32(b, static_cast<uint32_t>(data->size()));
        b += *data;
        b.append((4 - data->size() % 4) % 4, '\0');
    }
    std::string r;
    size_t at = 0;
    for (size_t n : frags) {
        n = std::min(n, b.size() - at);
        put32(r, static_cast<uint32_t>(n));
        r.append(b, at, n);
        at += n;
    }
    put32(r, static_cast<uint32_t>(b.size() - at) | 0x80000000u);
    r.append(b, at, std::string::npos);
    return r;
}

std::string payload(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

bool read_all(int fd, char *p, size_t n)
{
    for (size_t got = 0; got < n;) {
        const ssize_t r = read(fd, p + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The xid and the bytes of one accepted reply; xid 0 when the connection
// ends or stays silent.
std::pair<uint32_t, std::string> read_reply(int fd)
{
    std::string body;
    for (bool last = false; !last;) {
        uint32_t h = 0;
        if (!read_all(fd, reinterpret_cast<char *>(&h), 4))
            return {0, ""};
        h = ntohl(h);
        last = (h & 0x80000000u) != 0;
        std::string part(h & 0x7fffffffu, '\0');
        if (!read_all(fd, part.data(), part.size()))
            return {0, ""};
        body += part;
    }
    auto word = [&](size_t i) {
        uint32_t v = 0;
        std::memcpy(&v, body.data() + 4 * i, 4);
        return ntohl(v);
    };
    // xid, REPLY, MSG_ACCEPTED, verifier (2 words), SUCCESS, length.
    if (body.size() < 28 || word(1) != 1 || word(2) != 0 || word(5) != 0 ||
        word(6) > body.size() - 28)
        return {body.size() >= 4 ? word(0) : 0, "not a reply with bytes"};
    return {word(0), body.substr(28, word(6))};
}

class SvcTcpDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = svc_tcp_get_limits();
        svc_tcp_limits l = saved;
        l.max_buffered_record = 64 * 1024;  // the direct path from 64 KiB on
        svc_tcp_set_limits(l);
        Notes.clear();
        ASSERT_TRUE(server.start(kProg, 1, dispatch));
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        svc_tcp_set_limits(saved);
    }
    svc_tcp_limits saved;
    qvrsimd_test::SvcThread server;
    int fd = -1;
};

}  // namespace

TEST_F(SvcTcpDirect, UnevenWritesOfLargeRecordsKeepTheCallsBehindThemInStep)
{
    // Two large echoes, each followed by one-way notes; odd fragment
    // lengths (a 1001-byte fragment before the large one, empty ones, 3 and
    // 5 bytes at the end) and a last call that answers what the notes said.
    const std::string big1 = payload(300001, 1), big2 = payload(150002, 2);
    struct piece {
        std::string bytes;
        size_t cut;  // where the write that ends with a pause splits it (npos: none)
    };
    std::vector<piece> wire;
    std::string expected_notes;
    wire.push_back(
        {call_record(11, kEcho, &big1, {1001, 250007, 0, 3, 49000, 5}), std::string::npos});
    for (int i = 0; i < 5; ++i) {
        const std::string n = "note-" + std::to_string(i) + std::string(i * 3, 'x');
        expected_notes += n + '|';
        // The first note's first byte goes in the large record's last write.
        const std::vector<size_t> frags = i == 1 ? std::vector<size_t>{2, 0, 9}
                                                 : std::vector<size_t>{};
        wire.push_back({call_record(20 + i, kNote, &n, frags), i == 0   ? 1
                                                               : i == 2 ? 3
                                                                        : std::string::npos});
    }
    wire.push_back({call_record(12, kEcho, &big2, {7, 0, 70001, 1}), std::string::npos});
    for (int i = 5; i < 8; ++i) {
        const std::string n = "after-" + std::to_string(i);
        expected_notes += n + '|';
        wire.push_back({call_record(20 + i, kNote, &n), i == 5 ? 3 : std::string::npos});
    }
    wire.push_back({call_record(13, kNotes, nullptr), std::string::npos});

    // The bytes go out in writes of 1 to 4099 bytes in a cycle of uneven
    // sizes, with pauses that leave the server a partial read; a piece with
    // a cut is split there by a pause, the bytes before the cut joining the
    // write before it.
    std::thread sender([&] {
        const size_t sizes[] = {1, 4099, 7, 13, 2048, 3, 1500, 777};
        size_t k = 0;
        std::string pending;
        auto flush = [&] {
            for (size_t at = 0; at < pending.size();) {
                const size_t n = std::min(sizes[k++ % 8], pending.size() - at);
                if (send(fd, pending.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                    return;
                at += n;
                if (k % 16 == 0)
                    usleep(200);
            }
            pending.clear();
            usleep(20000);
        };
        for (const piece &p : wire) {
            if (p.cut == std::string::npos) {
                pending += p.bytes;
                continue;
            }
            pending += p.bytes.substr(0, p.cut);
            flush();
            pending = p.bytes.substr(p.cut);
        }
        flush();
    });
    for (const auto &[xid, want] :
         std::vector<std::pair<uint32_t, const std::string *>>{{11, &big1}, {12, &big2}}) {
        auto [got, echoed] = read_reply(fd);
        EXPECT_EQ(xid, got);
        EXPECT_TRUE(echoed == *want) << "xid " << xid << ": " << echoed.size() << " bytes";
    }
    auto [got, notes] = read_reply(fd);
    EXPECT_EQ(13u, got);
    EXPECT_EQ(expected_notes, notes);
    sender.join();
}

// Calls that arrive together are read ahead in large pieces once a large
// record came: gathered records, one-way notes and a record over the limit
// whose mark and first bytes were read ahead with the calls before it are
// served in order, each once.
TEST_F(SvcTcpDirect, CallsReadAheadInOneWriteAreServedInOrder)
{
    const std::string small = payload(20001, 3), large = payload(100003, 4),
                      last = payload(30002, 5);
    std::string wire = call_record(31, kEcho, &small);
    std::string expected_notes;
    auto notes = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string n = "n" + std::to_string(i) + std::string(i % 7, 'y');
            expected_notes += n + '|';
            wire += call_record(100 + i, kNote, &n);
        }
    };
    notes(0, 40);
    wire += call_record(32, kEcho, &large, {5, 60000});
    notes(40, 60);
    wire += call_record(33, kEcho, &last);
    notes(60, 70);
    wire += call_record(34, kNotes, nullptr);
    std::thread sender([&] {
        for (size_t at = 0; at < wire.size();) {
            const ssize_t n = send(fd, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    });
    for (const auto &[xid, want] : std::vector<std::pair<uint32_t, const std::string *>>{
             {31, &small}, {32, &large}, {33, &last}}) {
        auto [got, echoed] = read_reply(fd);
        EXPECT_EQ(xid, got);
        EXPECT_TRUE(echoed == *want) << "xid " << xid << ": " << echoed.size() << " bytes";
    }
    auto [got, kept] = read_reply(fd);
    EXPECT_EQ(34u, got);
    EXPECT_EQ(expected_notes, kept);
    sender.join();
}

// Large records under the limit, gathered and copied to their decoder in
// large pieces: whatever their shape (one fragment; one and an empty last
// one; one and a last one that holds the data's end; three fragments), sent
// in one write or with a pause inside their body, received with or without a
// linger, the calls behind them stay in step and every byte comes back.
TEST_F(SvcTcpDirect, LargeRecordsOfEveryShapeKeepTheCallsBehindThemInStep)
{
    struct shape {
        size_t size;
        std::vector<size_t> frags;
    };
    // Bodies: the call header (40 bytes), the length word, the data, padding.
    const std::vector<shape> shapes = {
        {40000, {}},              // one fragment
        {40000, {40044}},         // and an empty last one
        {40001, {40044}},         // the data's end and its padding in the last one
        {30004, {20000, 10000}},  // three fragments
        {16384, {}},              // the smallest large one
    };
    for (const int linger : {0, 20})
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(paused ? "a pause inside each body" : "one write");
            SCOPED_TRACE(linger);
            svc_tcp_limits l = svc_tcp_get_limits();
            l.linger_ms = linger;
            svc_tcp_set_limits(l);
            std::vector<std::string> datas;
            std::vector<std::string> writes(1);
            std::string expected_notes;
            const uint32_t xid = (paused ? 500 : 400) + static_cast<uint32_t>(linger) * 100;
            for (size_t i = 0; i < shapes.size(); ++i) {
                datas.push_back(payload(shapes[i].size, static_cast<unsigned>(i + 10 * paused)));
                const std::string r = call_record(xid + static_cast<uint32_t>(i), kEcho,
                                                  &datas.back(), shapes[i].frags);
                const size_t cut = paused ? r.size() / 2 : r.size();
                writes.back() += r.substr(0, cut);
                if (paused)
                    writes.push_back(r.substr(cut));
                const std::string n = "behind-" + std::to_string(i);
                expected_notes += n + '|';
                writes.back() += call_record(xid + 100 + static_cast<uint32_t>(i), kNote, &n);
            }
            writes.back() += call_record(xid + 99, kNotes, nullptr);
            Notes.clear();
            std::thread sender([&] {
                for (const std::string &w : writes) {
                    for (size_t at = 0; at < w.size();) {
                        const ssize_t n = send(fd, w.data() + at, w.size() - at, MSG_NOSIGNAL);
                        if (n <= 0)
                            return;
                        at += static_cast<size_t>(n);
                    }
                    if (paused)
                        usleep(20000);
                }
            });
            for (size_t i = 0; i < shapes.size(); ++i) {
                auto [got, echoed] = read_reply(fd);
                EXPECT_EQ(xid + i, got);
                EXPECT_TRUE(echoed == datas[i])
                    << "shape " << i << ": " << echoed.size() << " bytes";
            }
            auto [got, notes] = read_reply(fd);
            EXPECT_EQ(xid + 99, got);
            EXPECT_EQ(expected_notes, notes);
            sender.join();
        }
}

// A large first fragment whose record is not all there (its last mark
// missing, or the last fragment short) holds no thread: another connection
// is answered meanwhile (one service thread), and the record is served once
// the peer sends the rest.
TEST_F(SvcTcpDirect, ALargeRecordWithoutItsTailHoldsNoThread)
{
    const std::string data = payload(40001, 7);
    const std::string r = call_record(601, kEcho, &data, {40040});
    // The first fragment, its body whole; the last mark and 2 of its 8 bytes.
    for (const size_t sent : {size_t{4 + 40040}, size_t{4 + 40040 + 4 + 2}}) {
        SCOPED_TRACE(sent);
        int other = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, connect(other, reinterpret_cast<sockaddr *>(&a), sizeof a));
        const timeval tv{10, 0};
        setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ASSERT_EQ(static_cast<ssize_t>(sent), send(fd, r.data(), sent, MSG_NOSIGNAL));
        usleep(50000);  // the server takes what there is
        const std::string small = "meanwhile";
        const std::string call = call_record(602, kEcho, &small);
        ASSERT_EQ(static_cast<ssize_t>(call.size()),
                  send(other, call.data(), call.size(), MSG_NOSIGNAL));
        auto [got, echoed] = read_reply(other);
        EXPECT_EQ(602u, got);
        EXPECT_EQ(small, echoed);
        close(other);
        ASSERT_EQ(static_cast<ssize_t>(r.size() - sent),
                  send(fd, r.data() + sent, r.size() - sent, MSG_NOSIGNAL));
        auto [big, back] = read_reply(fd);
        EXPECT_EQ(601u, big);
        EXPECT_TRUE(back == data) << back.size() << " bytes";
    }
}

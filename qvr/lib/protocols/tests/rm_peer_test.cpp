// Remote monitoring records against rpcgen's filters over Debian's libtirpc
// (testbed/rapxdr/rm.x, written from the record tables): our bytes equal
// the peer's for the same content, and the peer reads ours back unchanged.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <deque>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/protocols/rm_snrec.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/mmdb_sample.h"

namespace {

using mmdbt::encode;

// Gives two lowercase digits per byte, high nibble first, so 0x1f becomes "1f". The unsigned char
// loop variable matters: with a signed char, a byte above 0x7f would give a negative index into
// the digit table.
std::string hex(const std::string &b)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Drops trailing line ends so that the peer's answer compares directly with hex(). A caller that
// passes no status pointer notices a peer failure only through text that does not match.
std::string peer(const std::string &args, const std::string &input = "", int *status = nullptr)
{
    int st = 0;
    std::string out = mmdbt::peer(RMXDR, args, input, &st);
    if (status)
        *status = st;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The structured text every fixture carries, and its body as the peer takes it.
struct Text {
    structext st{};
    std::string body;
    Text()
    {
        msg_structext_populate(&st, 7101, "volume %s is full", ARGDESC_STRING, "v1");
        std::string wire;
        EXPECT_TRUE(encode(xdr_structext, &st, &wire));
        uint32_t len = 0;
        // The encoded text starts with its length as a big-endian word. The peer wants the bytes
        // behind that word, so the word is read, turned to host order and cut off. The memcpy
        // avoids reading an integer through a char pointer.
        std::memcpy(&len, wire.data(), 4);
        body = wire.substr(4, ntohl(len));
    }
    // The tests copy st into their records by plain assignment, so those copies share its storage.
    // They must not be freed themselves, nor be used after this object is gone.
    ~Text() { msg_structext_free(&st); }
};

// Fields take the running number the peer gives them.
struct Num {
    // The order of calls has to follow the peer's field order, because one draw too many or too
    // few shifts the values of all later fields.
    unsigned n = 1;
    // A deque does not move its elements on push_back. In a vector, growth would move short
    // strings along with their inline characters and leave the pointers handed out by s()
    // dangling.
    std::deque<std::string> keep;  // stable addresses
    unsigned i() { return n++; }
    // Puts the same number in both 32-bit halves, so 9 becomes 0x0000000900000009 and a field cut
    // to 32 bits shows up as a missing word.
    uint64_t h() { return uint64_t{n++} * 0x100000001ull; }
    char *s()
    {
        keep.push_back("s" + std::to_string(n++));
        return keep.back().data();
    }
    // Uses up one number for the whole id: the 20 bytes count up from it, so 23 gives 23, 24 and
    // on to 42.
    void id(qjui_t *id)
    {
        unsigned v = n++;
        auto *b = reinterpret_cast<unsigned char *>(id);
        for (unsigned k = 0; k < 20; ++k)
            b[k] = static_cast<unsigned char>(v + k);
    }
    // Uses up two numbers, the name first: at 29 the pair is "a29" and "v30". The caller owns the
    // list and releases it with attrlist_free.
    attr *attrs()
    {
        std::string name = "a" + std::to_string(n++), value = "v" + std::to_string(n++);
        attr *a = nullptr;
        attrlist_set(&a, name.c_str(), value.c_str());
        return a;
    }
    template <typename S>
    void head(S *s)
    {
        s->rm_volume = this->s();
        s->rm_host = this->s();
        s->rm_name = this->s();
        s->rm_text4 = this->s();
        s->rm_text5 = this->s();
        s->rm_time1 = i();
        s->rm_time2 = i();
    }
    // Continues after head(), which takes 1 to 7, and uses 8 to 23. Fields set with h() are the
    // 64-bit ones; swapping h() for i() would leave their high word zero.
    void mid(rm_session_v2 *s)
    {
        s->rm_kind = i();
        s->rm_size_kb = h();
        s->rm_num2 = h();
        s->rm_num3 = i();
        s->rm_num4 = i();
        s->rm_num5 = i();
        s->rm_num6 = i();
        s->rm_num7 = h();
        s->rm_num8 = h();
        s->rm_num9 = i();
        s->rm_num10 = i();
        s->rm_ssn_id = i();
        s->rm_int1 = i();
        s->rm_jobid = i();
        s->rm_text6 = this->s();
        id(&s->rm_ssid);
    }
    // Starts at 24 when head() and mid() have run before it, and ends with the attribute list at
    // 29 and 30.
    void tail(rm_session_v2 *s)
    {
        s->rm_num11 = i();
        s->rm_int2 = i();
        s->rm_int3 = i();
        s->rm_text7 = this->s();
        s->rm_text8 = this->s();
        s->rm_attrs = attrs();
    }
};

TEST(RmPeer, SessionVersionsMatchRpcgen)
{
    {
        Num f;
        rm_session s{};
        f.head(&s);
        // Here the sizes take plain numbers, unlike in mid(), and the record ends with rm_int1 at
        // number 20.
        s.rm_kind = f.i();
        s.rm_size_kb = f.i();
        s.rm_num2 = f.i();
        s.rm_num3 = f.i();
        s.rm_num4 = f.i();
        s.rm_num5 = f.i();
        s.rm_num6 = f.i();
        s.rm_num7 = f.i();
        s.rm_num8 = f.i();
        s.rm_num9 = f.i();
        s.rm_num10 = f.i();
        s.rm_ssn_id = f.i();
        s.rm_int1 = f.i();
        std::string ours;
        ASSERT_TRUE(encode(xdr_rm_session, &s, &ours));
        EXPECT_EQ(hex(ours), peer("encode session1"));
    }
    struct Case {
        const char *kind;
        bool_t (*proc)(XDR *, rm_session_v2 *);
        bool tail;
    };
    for (const Case &c :
         {Case{"session2", xdr_rm_session_v2, false}, Case{"session3", xdr_rm_session_v3, true},
          Case{"session4", xdr_rm_session_v4, true}}) {
        Num f;
        rm_session_v2 s{};
        f.head(&s);
        f.mid(&s);
        if (c.tail)
            f.tail(&s);
        std::string ours;
        ASSERT_TRUE(encode(c.proc, &s, &ours));
        EXPECT_EQ(hex(ours), peer(std::string("encode ") + c.kind)) << c.kind;
        int st = -1;
        // The peer takes our raw bytes as input and answers in hex, so equal text means that it
        // read the record and wrote the same content back.
        EXPECT_EQ(peer(std::string("decode ") + c.kind, ours, &st), hex(ours)) << c.kind;
        EXPECT_EQ(st, 0);
        // The strings belong to f.keep, so just the attribute list is released rather than the
        // whole record.
        attrlist_free(s.rm_attrs);
    }
}

TEST(RmPeer, EventListAndActionsMatchRpcgen)
{
    Text t;
    Num f;
    rm_event_lst nodes[3]{};
    rm_action actions[3];
    for (int k = 0; k < 3; ++k) {
        // A round draws six numbers: action, tag, component, priority and two for the attribute.
        // The second node therefore starts at 7 and the third at 13.
        actions[k] = f.i();
        nodes[k].rm_action = &actions[k];
        nodes[k].rm_event.rm_tag = f.i();
        nodes[k].rm_event.rm_comp = f.s();
        nodes[k].rm_event.rm_prio = f.i();
        nodes[k].rm_event.rm_msg = t.st;
        nodes[k].rm_attrs = f.attrs();
        nodes[k].next = k < 2 ? &nodes[k + 1] : nullptr;
    }
    std::string ours;
    ASSERT_TRUE(encode(xdr_rm_event_lst, &nodes[0], &ours));
    EXPECT_EQ(hex(ours), peer("encode eventlst " + hex(t.body)));
    for (auto &n : nodes)
        attrlist_free(n.rm_attrs);

    for (int type = 0; type <= 14; ++type) {
        // A fresh counter per type makes the numbering start at 1 for each action, whatever the
        // types before it used.
        Num g;
        mm_action a{};
        a.mm_type = type;
        auto &u = a.mm_action_u;
        switch (type) {
        case 1:
        case 2:
            u.mm_rate.mm_amount = g.i();
            u.mm_rate.mm_time = g.i();
            break;
        case 3:
            u.mm_rewind = g.i();
            break;
        case 4:
            u.mm_moving.mm_from = g.i();
            u.mm_moving.mm_to = g.i();
            break;
        case 5:
            u.mm_error.mm_erop = g.i();
            u.mm_error.mm_code = g.i();
            u.mm_error.mm_msg = t.st;
            break;
        case 6:
            // Masking keeps the value a valid boolean; the first number drawn is 1, so it is sent
            // as true.
            u.mm_done = g.i() & 1;
            break;
        case 11:
            u.mm_alert.mm_alert = g.i();
            u.mm_alert.mm_alert_text = g.s();
            u.mm_alert.mm_msg = t.st;
            break;
        case 12:
            u.mm_reserve.mm_holder = g.s();
            u.mm_reserve.mm_msg = t.st;
            break;
        case 13:
            u.mm_cdi = g.s();
            break;
        case 14:
            u.mm_worm.mm_worm = g.i();
            u.mm_worm.mm_msg = t.st;
            break;
        default:
            break;
        }
        ASSERT_TRUE(encode(xdr_mm_action, &a, &ours)) << type;
        EXPECT_EQ(hex(ours), peer("encode action" + std::to_string(type) + " " + hex(t.body)))
            << type;
    }
}

TEST(RmPeer, ProtectionRepliesReadBackByRpcgen)
{
    // Between them the two nodes leave different texts null, so both the present and the absent
    // form of a text cross the wire. The second node comes first because the other points to it.
    protection_info second{const_cast<char *>("c"), const_cast<char *>("d"), nullptr, nullptr};
    protection_info first{const_cast<char *>("a"), nullptr, const_cast<char *>("b"), &second};
    protection_info_reply with_list{};
    with_list.protection_info_reply_u.list = &first;
    protection_info_reply empty{};
    protection_info_reply failed{};
    // Status 1 selects the error arm of the union, while the zero status of the other two replies
    // selects the list.
    failed.status = 1;
    errinfo *e = msg_create(99071, 53001, "server %s", ARGDESC_HOST, "h1");
    failed.protection_info_reply_u.err = *e;
    for (protection_info_reply *r : {&with_list, &empty, &failed}) {
        std::string ours;
        ASSERT_TRUE(encode(xdr_protection_info_reply, r, &ours));
        int st = -1;
        EXPECT_EQ(peer("decode protreply", ours, &st), hex(ours)) << r->status;
        EXPECT_EQ(st, 0);
    }
    // A status the union does not list: both sides refuse it.
    const std::string bad("\0\0\0\2", 4);
    int st = -1;
    peer("decode protreply", bad, &st);
    // The peer reports a refused decode as 3, against 0 for the replies it accepted above.
    EXPECT_EQ(st, 3);
    protection_info_reply back{};
    EXPECT_FALSE(mmdbt::decode(xdr_protection_info_reply, bad, &back));
}

}  // namespace

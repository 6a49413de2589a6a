// Media-database operation records against rpcgen's filters over Debian's
// libtirpc (testbed/rapxdr/mdbop.x, written from the record tables): every
// parameter type, the operation and its status reply code the same bytes
// both ways; the stand-in server's own reader agrees with our records.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mdb_op.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/rm_mdbop.h"
#include "testutil/mmdb_sample.h"

namespace {

using mmdbt::decode;
using mmdbt::encode;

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

// Turns each pair of digits into a byte, so "2f" gives 0x2f. An odd last digit is ignored. The
// test i + 1 < size also copes with empty text, where size - 1 would wrap around.
std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Returns the peer's output without its trailing line ends, so that printed hex compares equal to
// hex(). The exit status is handed over only when the caller passes a pointer; without one, a
// failed run shows up as text that does not match.
std::string peer(const std::string &args, const std::string &input = "", int *status = nullptr)
{
    int st = 0;
    std::string out = mmdbt::peer(MDBOPXDR, args, input, &st);
    if (status)
        *status = st;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Fields take the running number the peer gives them, in wire order.
struct Num {
    // The next number to hand out. Every draw advances it, so adding, dropping or reordering one
    // draw shifts all the later fields away from the peer's fixture.
    unsigned n = 1;
    // A deque does not move its elements on push_back. In a vector, growth would move short
    // strings and leave the pointers given out by s() dangling.
    std::deque<std::string> keep;  // stable addresses
    unsigned i() { return n++; }
    // Odd numbers give TRUE and even ones FALSE: a draw of 3 is TRUE, a draw of 4 is FALSE.
    bool_t b() { return n++ & 1; }
    // Puts the number in both halves, so 5 becomes 0x0000000500000005 and losing either half
    // changes the bytes.
    int64_t h() { return static_cast<int64_t>(uint64_t{n++} * 0x100000001ull); }
    // The text stays owned by keep. The pointer is good for as long as this Num lives and must not
    // be freed by the record that holds it.
    char *s()
    {
        keep.push_back("s" + std::to_string(n++));
        return keep.back().data();
    }
    val *ids()
    {
        // Separate declarators fix the order of the two draws. Written as arguments of one call,
        // they could be evaluated in either order and swap the numbers.
        const std::string a = "s" + std::to_string(n++), b = "s" + std::to_string(n++);
        return vallist_build(a.c_str(), b.c_str(), nullptr);
    }
    attr *attrs()
    {
        // The name takes the lower number and the value the next one, for example "a5" with "v6".
        // The caller owns the resulting list.
        const std::string name = "a" + std::to_string(n++), value = "v" + std::to_string(n++);
        attr *a = nullptr;
        attrlist_set(&a, name.c_str(), value.c_str());
        return a;
    }
};

// The peer's fixture of type `type`; lists and strings are the caller's to
// free with free_param.
void fill_param(Num &f, op_param_t *p, int32_t type, change_ss_exp_t *changes)
{
    p->type = type;
    auto &u = p->op_param_t_u;
    // Types 1 to 4 share their layouts with 6 to 9. Statement order within a case is the order of
    // the draws: type 2 on a fresh Num gives the ids "s1" and "s2", reserved 3 and remove FALSE,
    // from 4. Types that reach the default draw nothing.
    switch (type) {
    case 1:
    case 6:
        u.del_vol_index.ids = f.ids();
        u.del_vol_index.reserved = f.i();
        break;
    case 2:
    case 7:
        u.del_vol.ids = f.ids();
        u.del_vol.reserved = f.i();
        u.del_vol.remove = f.b();
        break;
    case 3:
    case 8:
        u.mark_vol.ids = f.ids();
        u.mark_vol.first = f.i();
        u.mark_vol.second = f.i();
        break;
    case 4:
    case 9:
        u.set_vol_flags.ids = f.ids();
        u.set_vol_flags.flags = f.i();
        break;
    case 5:
        u.set_vol_location.ids = f.ids();
        u.set_vol_location.location = f.s();
        u.set_vol_location.reserved = f.i();
        break;
    case 10:
        u.del_clone.ids = f.ids();
        u.del_clone.reserved = f.i();
        u.del_clone.remove = f.b();
        u.del_clone.second = f.b();
        break;
    case 11:
        u.mark_clone.ids = f.ids();
        u.mark_clone.first = f.i();
        u.mark_clone.second = f.i();
        u.mark_clone.flag = f.b();
        break;
    case 12:
        u.set_clone_flags.ids = f.ids();
        u.set_clone_flags.flags = f.i();
        u.set_clone_flags.flag = f.b();
        break;
    case 13:
        u.sync_vols.first = f.s();
        u.sync_vols.second = f.s();
        u.sync_vols.value = f.h();
        break;
    case 15:
        for (int k = 0; k < 2; ++k) {
            // One number seeds the whole id. On a fresh Num the first change gets id bytes 1 to 20
            // and the values 2, 3 and 4; the second starts its id at 5 and takes 6, 7 and 8. The
            // ids that follow are then "s9" and "s10".
            const unsigned v = f.i();
            auto *bytes = reinterpret_cast<unsigned char *>(&changes[k].ssid);
            for (unsigned j = 0; j < 20; ++j)
                bytes[j] = static_cast<unsigned char>(v + j);
            changes[k].pass = f.h();
            changes[k].browse = f.h();
            changes[k].retention = f.h();
        }
        // The record borrows the caller's array of two, which therefore has to outlive it. The
        // changes come before the ids here, unlike the other types, where the ids are drawn first.
        u.change_ss_exp.changes = {2, changes};
        u.change_ss_exp.ids = f.ids();
        break;
    default:
        break;
    }
}

// Releases the id list and nothing else: strings stay with the Num and the changes with the
// caller's array. mdb_op_ids gives null for a type without a list, and then there is nothing to
// do.
void free_param(op_param_t *p)
{
    if (val **ids = mdb_op_ids(p))
        vallist_free(*ids);
}

// An operation as the peer fills it, its error holding a structured text.
struct Op {
    // Holds the strings that op points to, so both live and die together.
    Num f;
    mdb_op_t op{};
    change_ss_exp_t changes[2]{};
    explicit Op(int32_t type, unsigned first = 1)
    {
        // Numbering starts at first. By default the kind is 1, the two values 2 and 3, the error
        // code 4, and the parameter begins at 5; for a type without fields the options are then
        // "a5" and "v6".
        f.n = first;
        op.op_kind = static_cast<int32_t>(f.i());
        op.op_value1 = f.h();
        op.op_value2 = f.h();
        errinfo *e = msg_create(61484, 0, "Unable to start operation %s.", ARGDESC_STRING,
                                "MDB_OP_DEL_SS");
        err_dup2(e, &op.op_err);
        // Set after the copy, which could otherwise overwrite the running number.
        op.op_err.code = static_cast<int32_t>(f.i());
        fill_param(f, &op.op_param, type, changes);
        op.op_options = f.attrs();
    }
    // Frees by hand what the constructor built. The XDR free pass is not used on this record,
    // because it also points at strings inside f and at the changes member.
    ~Op()
    {
        free_param(&op.op_param);
        attrlist_free(op.op_options);
        err_free(&op.op_err);
    }
    // The error's body as the peer takes it: our own encoding minus the code
    // and length words and the padding.
    std::string body()
    {
        std::string wire;
        EXPECT_TRUE(encode(xdr_errinfo, &op.op_err, &wire));
        uint32_t len = 0;
        std::memcpy(&len, wire.data() + 4, 4);
        return wire.substr(8, ntohl(len));
    }
};

// Decodes `bytes` with our routine, encodes the record again and frees it.
template <typename T>
std::string our_roundtrip(bool_t (*proc)(XDR *, T *), const std::string &bytes)
{
    T rec;
    std::string again;
    // A refused decode yields empty text and no failure here; the caller's comparison reports it.
    // The record is freed in both cases, as a decode that fails midway may already have allocated
    // some fields.
    if (decode(proc, bytes, &rec)) {
        EXPECT_TRUE(encode(proc, &rec, &again));
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &rec);
    return again;
}

TEST(MdbOpPeer, EveryParameterTypeMatchesRpcgen)
{
    // Each type is checked in three ways: our encoding against the peer's fixture, our bytes
    // decoded and re-encoded by the peer, and the peer's bytes decoded and re-encoded by us. A
    // fresh Num per round restarts the numbers at 1, as the peer's fixture does.
    for (int32_t type = 0; type <= 15; ++type) {
        SCOPED_TRACE(type);
        Num f;
        op_param_t p{};
        change_ss_exp_t changes[2]{};
        fill_param(f, &p, type, changes);
        std::string ours;
        ASSERT_TRUE(encode(xdr_op_param_t, &p, &ours));
        const std::string theirs = peer("encode param" + std::to_string(type));
        EXPECT_EQ(hex(ours), theirs);
        int st = -1;
        EXPECT_EQ(peer("decode param", ours, &st), hex(ours));
        EXPECT_EQ(st, 0);
        EXPECT_EQ(hex(our_roundtrip(xdr_op_param_t, unhex(theirs))), theirs);
        free_param(&p);
    }
}

TEST(MdbOpPeer, OperationAndStatusReplyMatchRpcgen)
{
    for (int32_t type : {0, 5, 10, 13, 14, 15}) {
        SCOPED_TRACE(type);
        {
            Op o(type);
            std::string ours;
            ASSERT_TRUE(encode(xdr_mdb_op_t, &o.op, &ours));
            // The error body travels to the peer as a hex argument, so its operation can carry the
            // same error text as ours.
            const std::string theirs = peer("encode op" + std::to_string(type) + " " +
                                            hex(o.body()));
            EXPECT_EQ(hex(ours), theirs);
            int st = -1;
            EXPECT_EQ(peer("decode op", ours, &st), hex(ours));
            EXPECT_EQ(st, 0);
            EXPECT_EQ(hex(our_roundtrip(xdr_mdb_op_t, unhex(theirs))), theirs);
        }
        {
            Op o(type, 2);  // the status takes number 1
            // The reply only points at the operation. The Op frees it at the end of the block, so
            // the reply itself is never released.
            mdb_op_result_t r{1, &o.op};
            std::string ours;
            ASSERT_TRUE(encode(xdr_mdb_op_result_t, &r, &ours));
            const std::string theirs = peer("encode result" + std::to_string(type) + " " +
                                            hex(o.body()));
            EXPECT_EQ(hex(ours), theirs);
            EXPECT_EQ(hex(our_roundtrip(xdr_mdb_op_result_t, unhex(theirs))), theirs);
        }
    }
    // A reply without the operation: the status and a clear present flag.
    mdb_op_result_t bare{MDB_OP_UNKNOWN, nullptr};
    std::string ours;
    ASSERT_TRUE(encode(xdr_mdb_op_result_t, &bare, &ours));
    EXPECT_EQ(hex(ours), "0000000100000000");
    int st = -1;
    EXPECT_EQ(peer("decode result", ours, &st), hex(ours));
    EXPECT_EQ(st, 0);
}

TEST(MdbOpPeer, UnlistedTypesAreRefusedByBoth)
{
    for (int32_t type : {16, -1, INT_MIN}) {
        SCOPED_TRACE(type);
        // The input is just the type word. 16 is the first value past the list, and the negative
        // ones show that the type is not accepted merely for being below the upper bound.
        const uint32_t w = htonl(static_cast<uint32_t>(type));
        const std::string bytes(reinterpret_cast<const char *>(&w), 4);
        int st = -1;
        peer("decode param", bytes, &st);
        // The peer exits with 3 when it refuses to decode.
        EXPECT_EQ(st, 3);
        op_param_t back{};
        EXPECT_FALSE(decode(xdr_op_param_t, bytes, &back));
        op_param_t p{};
        p.type = type;
        std::string ours;
        EXPECT_FALSE(encode(xdr_op_param_t, &p, &ours));
    }
}

// The names end at the last listed type; past it, and below the first, only
// the unknown name and the width filler's own.
TEST(MdbOpPeer, TypeNamesCoverEveryListedType)
{
    const struct {
        int32_t type;
        const char *name;
    } rows[] = {
        {0, "MDB_OP_NOT_SET"}, {14, "MDB_OP_NULL"}, {15, "MDB_OP_CHANGE_SS_EXP"},
        {16, "UNKNOWN"},       {-1, "UNKNOWN"},     {INT_MIN, "mdb_op_type_t_Dummy"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(mdb_op_type_to_str(row.type), row.name) << row.type;
}

// A freed list of expiry changes is empty again: it encodes as a zero count.
TEST(MdbOpPeer, FreedChangeListEncodesEmpty)
{
    // One change of 48 bytes: the count, an id of twenty 0xaa bytes (40 digits) and three 8-byte
    // numbers of zero (48 digits).
    const std::string one = unhex("00000001" + std::string(40, 'a') + std::string(48, '0'));
    change_ss_exp_a changes;
    ASSERT_TRUE(decode(xdr_change_ss_exp_a, one, &changes));
    ASSERT_EQ(changes.change_ss_exp_a_len, 1u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_change_ss_exp_a), &changes);
    EXPECT_EQ(changes.change_ss_exp_a_val, nullptr);
    std::string again;
    // Succeeds with a zero word only if the free pass cleared the count along with the pointer.
    ASSERT_TRUE(encode(xdr_change_ss_exp_a, &changes, &again));
    EXPECT_EQ(hex(again), "00000000");
}

TEST(MdbOpPeer, StandInReaderAgreesWithOurRecords)
{
    for (int32_t type = 0; type <= 15; ++type) {
        SCOPED_TRACE(type);
        Op o(type);
        // The operation: our bytes through the stand-in's reader and back.
        std::string ours;
        ASSERT_TRUE(encode(xdr_mdb_op_t, &o.op, &ours));
        EXPECT_EQ(hex(our_roundtrip(xdr_qvrsimd_mdbop, ours)), hex(ours));
        qvrsimd_mdbop read{};
        ASSERT_TRUE(decode(xdr_qvrsimd_mdbop, ours, &read));
        EXPECT_EQ(read.type, type);
        // Null for types that carry no ids. Whether a list is present is compared first, so the
        // texts are read only when both sides have one, and then just the first entry.
        const val *want = mdb_op_ids(&o.op.op_param) ? *mdb_op_ids(&o.op.op_param) : nullptr;
        EXPECT_EQ(read.ids != nullptr, want != nullptr);
        if (read.ids && want) {
            EXPECT_STREQ(read.ids->text, want->text);
        }
        EXPECT_EQ(read.err.code, o.op.op_err.code);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop), &read);

        // Procedure 41's argument: our two flags, the stand-in's reading.
        mdb_op_t_p inner = &o.op;
        RM_MDBOP_args args{&inner};
        std::string wire;
        ASSERT_TRUE(encode(xdr_RM_MDBOP_args, &args, &wire));
        qvrsimd_mdbop *got = nullptr;
        ASSERT_TRUE(decode(xdr_qvrsimd_mdbop_args, wire, &got));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->type, type);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_args), &got);

        // The status reply: the stand-in's bytes read by ours and back.
        mdb_op_result_t r{MDB_OP_FAILED, &o.op};
        ASSERT_TRUE(encode(xdr_mdb_op_result_t, &r, &ours));
        qvrsimd_mdbop_result sr{};
        ASSERT_TRUE(decode(xdr_qvrsimd_mdbop_result, ours, &sr));
        std::string theirs;
        ASSERT_TRUE(encode(xdr_qvrsimd_mdbop_result, &sr, &theirs));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_mdbop_result), &sr);
        // By now ours holds the reply rather than the bare operation, and theirs keeps its own
        // bytes although sr has been freed.
        EXPECT_EQ(hex(our_roundtrip(xdr_mdb_op_result_t, theirs)), hex(ours));
    }
}

}  // namespace

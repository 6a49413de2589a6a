// Remote monitoring records and vocabulary: byte layouts the record tables
// fix, the failures they demand, and the name tables' edge cases.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "messages/errtype.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/protocols/rm_enum.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/protocols/rm_snrec.h"
#include "messages/debug.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/mmdb_sample.h"
#include "testutil/testfiles.h"

namespace {

using mmdbt::decode;
using mmdbt::encode;

// Builds expected wire bytes: each value becomes four big-endian bytes. Negative values are
// written as two's complement, so -2 is 0xFFFFFFFE, and a 64-bit field takes two words, high one
// first.
std::string words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws) {
        uint32_t n = htonl(w);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

TEST(RmRecords, ActionBodiesFollowTheDiscriminant)
{
    struct Case {
        int32_t type;
        size_t bytes;
        bool ok;
    };
    // The sizes include the 4-byte discriminant: MM_WEOF has no body, MM_DONE and MM_REWIND one
    // word, MM_MOVING two. For the refused types the size is a filler that is not checked.
    const Case cases[] = {{MM_WEOF, 4, true},    {MM_DONE, 8, true}, {MM_REWIND, 8, true},
                          {MM_MOVING, 12, true}, {15, 0, false},     {-1, 0, false}};
    for (const Case &c : cases) {
        mm_action a{};
        a.mm_type = c.type;
        // Set for all types alike. It does no harm where another arm of the union reads the same
        // memory, since just the size and the discriminant are compared.
        a.mm_action_u.mm_done = TRUE;
        std::string out;
        EXPECT_EQ(encode(xdr_mm_action, &a, &out), c.ok) << c.type;
        if (c.ok) {
            EXPECT_EQ(out.size(), c.bytes) << c.type;
            EXPECT_EQ(out.substr(0, 4), words({static_cast<uint32_t>(c.type)}));
        }
    }
    // An unlisted discriminant on the wire is refused too.
    mm_action back{};
    EXPECT_FALSE(decode(xdr_mm_action, words({99}), &back));
}

TEST(RmRecords, SessionVersionsDifferOnlyWhereTheTableSays)
{
    // One structure is put through all three filters, so a difference in the bytes can come only
    // from the filter.
    rm_session_v2 s{};
    s.rm_time1 = 7;
    s.rm_time2 = 8;
    s.rm_volume = const_cast<char *>("vol");
    std::string v2, v3, v4;
    ASSERT_TRUE(encode(xdr_rm_session_v2, &s, &v2));
    ASSERT_TRUE(encode(xdr_rm_session_v3, &s, &v3));
    ASSERT_TRUE(encode(xdr_rm_session_v4, &s, &v4));
    // Five strings (vol: 4+4, four empty: 4 each), two times, then fields 8-23.
    // kind, sizes, num3-6, num7-8, num9-10, ssn id, int1, job id, text6, ssid.
    EXPECT_EQ(v2.size(), 8u + 16 + 8 + 4 + 16 + 16 + 16 + 8 + 4 + 4 + 4 + 4 + 20);
    // v3 adds num11, int2, int3, two strings and the absent list.
    EXPECT_EQ(v3.size(), v2.size() + 24);
    // The 8 extra bytes are the two times, sent as 8 bytes each instead of 4.
    EXPECT_EQ(v4.size(), v3.size() + 8);
    // The times start at offset 24: "vol" takes 8 bytes and the four empty strings 16. They end at
    // 32 in version 3 and at 40 in version 4, and from there on both encodings must be identical.
    EXPECT_EQ(v3.substr(24, 8), words({7, 8}));
    EXPECT_EQ(v4.substr(24, 16), words({0, 7, 0, 8}));
    EXPECT_EQ(v3.substr(32), v4.substr(40));

    rm_session_v4 back{};
    ASSERT_TRUE(decode(xdr_rm_session_v4, v4, &back));
    EXPECT_STREQ(back.rm_volume, "vol");
    EXPECT_EQ(back.rm_time2, 8);
    // Running the filter on the __xdr stream releases what decode allocated inside the record; the
    // record itself is on the stack.
    xdr_rm_session_v4(&__xdr, &back);
    // A time that does not fit the 4-byte field of version 3 is refused.
    s.rm_time1 = int64_t{1} << 40;
    // Cutting 1 << 40 down to its low 32 bits would send 0, so the filter has to fail instead of
    // storing a wrong time.
    EXPECT_FALSE(encode(xdr_rm_session_v3, &s, &v3));
}

TEST(RmRecords, EventListsAndComponentBound)
{
    rm_event_lst *list = nullptr;
    // A null return means that the event was appended; anything else stops the test.
    for (uint32_t tag : {1u, 2u, 3u})
        ASSERT_EQ(add_rm_event(&list, 1, tag, "c", P_NOTICE, nullptr), nullptr);
    std::string out, one;
    ASSERT_TRUE(encode(xdr_rm_event_lst, list, &out));
    rm_event_lst single{};
    // A plain copy that borrows the strings of the first list node. It is encoded but not
    // released, since the list still owns them.
    single.rm_event = list->rm_event;
    ASSERT_TRUE(encode(xdr_rm_event_lst, &single, &one));
    // The last 4 bytes of a lone node are the zero flag for its missing successor. Without them,
    // what is left is the size of one node's own content.
    const size_t entry = one.size() - 4;
    ASSERT_EQ(out.size(), 3 * (entry + 4));
    // Each node is followed by a flag saying whether another comes, so three nodes give 1, 1, 0.
    // With an entry of, say, 40 bytes, the flags would sit at offsets 40, 84 and 128.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out.substr((i + 1) * (entry + 4) - 4, 4), words({i < 2 ? 1u : 0u}));
    // The tags arrive in the order appended.
    EXPECT_EQ(out.substr(4, 4), words({1}));
    // The first node is decoded into this local object and the later ones are allocated behind it.
    // Freeing through the filter must therefore release the successors and leave this one in
    // place.
    rm_event_lst back{};
    ASSERT_TRUE(decode(xdr_rm_event_lst, out, &back));
    ASSERT_NE(back.next, nullptr);
    ASSERT_NE(back.next->next, nullptr);
    EXPECT_EQ(back.next->next->rm_event.rm_tag, 3u);
    xdr_rm_event_lst(&__xdr, &back);
    xdr_rm_event_lst(&__xdr, &back);  // second free finds nothing left
    // Unlike the filter, this takes the address of the list pointer and resets it to null, so the
    // caller is not left with a dangling list.
    free_rm_event_lst(&list);
    EXPECT_EQ(list, nullptr);

    // The bound is inclusive: a component of exactly RM_COMP_MAX characters is encoded, and one
    // more makes the filter fail.
    std::string comp(RM_COMP_MAX, 'c');
    rm_event ev{};
    ev.rm_comp = comp.data();
    EXPECT_TRUE(encode(xdr_rm_event, &ev, &out));
    comp += 'c';
    // The pointer is fetched again because appending may have moved the string's buffer.
    ev.rm_comp = comp.data();
    EXPECT_FALSE(encode(xdr_rm_event, &ev, &out));
}

TEST(RmRecords, ProtectionReplyStatusAndBounds)
{
    protection_info_reply r{};
    std::string out;
    // An all-zero reply is a success with an absent list: one word for the status and one for the
    // list flag.
    ASSERT_TRUE(encode(xdr_protection_info_reply, &r, &out));
    EXPECT_EQ(out, words({0, 0}));
    protection_info_reply back{};
    EXPECT_FALSE(decode(xdr_protection_info_reply, words({2}), &back));
    // The record is released even though its decode was refused, so the free pass has to cope with
    // whatever a failed decode leaves behind.
    xdr_protection_info_reply(&__xdr, &back);

    std::string big(RM_PROTECTION_TEXT_MAX + 1, 'p');
    protection_info node{big.data(), nullptr, nullptr, nullptr};
    // The status is still 0, so the filter follows the list arm and meets the text that is one
    // character too long.
    r.protection_info_reply_u.list = &node;
    EXPECT_FALSE(encode(xdr_protection_info_reply, &r, &out));
    RM_GET_PROTECTION_INFO_args a{big.data(), nullptr};
    EXPECT_FALSE(encode(xdr_RM_GET_PROTECTION_INFO_args, &a, &out));
    // Now the text is exactly RM_PROTECTION_TEXT_MAX long, which is still accepted.
    big.pop_back();
    a.s1 = big.data();
    EXPECT_TRUE(encode(xdr_RM_GET_PROTECTION_INFO_args, &a, &out));

    // Two proxy agents behind their optional pointer: 1, node, 1, node, 0.
    rm_disp_vmvane_proxy_agent second{}, first{};
    first.next = &second;
    disp_vmvane_async_vmvane_info_ret info{};
    info.dr_agents = &first;
    ASSERT_TRUE(encode(xdr_disp_vmvane_async_vmvane_info_ret, &info, &out));
    // text1, absent error, absent values, nine empty texts, then the list.
    const std::string agents = out.substr(4 + 4 + 4 + 36);
    // An agent with nothing set takes five zero words. The offset of 48 used above skips three
    // words and nine empty texts of 4 bytes each.
    const std::string node_bytes = words({0, 0, 0, 0, 0});
    // Of the three closing zeros, the first ends the agent list and the other two belong to the
    // fields after it.
    EXPECT_EQ(agents, words({1}) + node_bytes + words({1}) + node_bytes + words({0, 0, 0}));
}

TEST(RmRecords, StorageNodeWithoutDaemons)
{
    // The zero count goes with a null array pointer, so the filter must get by without touching
    // the array.
    snode_info_t sn{};
    std::string out;
    ASSERT_TRUE(encode(xdr_snode_info_t, &sn, &out));
    // The resource id, then a false flag, an empty name and a zero count.
    EXPECT_EQ(out.substr(out.size() - 12), words({0, 0, 0}));
}

// Gives a string's wire form: a length word, the characters, then zeros up to a multiple of four.
// "dev" gets one zero byte and "pool" none, since the outer modulo turns a padding of 4 into 0; an
// empty string is just its length word.
std::string str(const std::string &t)
{
    return words({static_cast<uint32_t>(t.size())}) + t + std::string((4 - t.size() % 4) % 4, '\0');
}

// Supplies the expected bytes of a nested record from its own filter. A row built with it checks
// where the nested record sits, not how it is laid out inside.
template <typename T>
std::string runtime_bytes(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::string out;
    EXPECT_TRUE(encode(proc, obj, &out));
    return out;
}

// Encodes the record, then decodes the expected bytes to their last one and
// encodes that again.
template <typename T>
std::function<bool(const std::string &, std::string *, std::string *)> coder(bool_t (*proc)(XDR *,
                                                                                            T *),
                                                                             T *rec)
{
    // Holds a pointer to the record, not a copy, so the record has to outlive the returned
    // function.
    return [proc, rec](const std::string &bytes, std::string *ours, std::string *again) {
        T back;
        // Decoding starts from the expected bytes rather than from our own output, so matching
        // mistakes in encoder and decoder cannot cancel out. The chain stops at the first step
        // that fails.
        const bool ok = encode(proc, rec, ours) && decode(proc, bytes, &back) &&
                        encode(proc, &back, again);
        // Releases what decode allocated in the local copy. The source record points to literals
        // and stack objects and must not be passed here.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &back);
        return ok;
    };
}

// Records the rpcgen peer does not carry, against their field tables: each
// field in order, the runtime's own bytes for the message and error records.
TEST(RmRecords, RecordsBesideThePeerFollowTheirTables)
{
    rm_progress progress{
        const_cast<char *>("v"), const_cast<char *>("dev"), 3, 1, 2, 3, 4, 5, 6, 7};
    rm_mount_short mount{const_cast<char *>("a"),
                         const_cast<char *>("b"),
                         const_cast<char *>("c"),
                         const_cast<char *>("d"),
                         TRUE,
                         -1,
                         5,
                         {},
                         TRUE};
    // Fills the volume id from the number 9, which the mount row expects as the single word 9
    // before its last flag.
    volid5_to_volid(&mount.rm_volid, 9);
    structext msg{5, const_cast<char *>("x"), 0, nullptr};
    rm_daemon daemon{4, 5, msg};
    mmd_info_t mmd{2, 3, TRUE, const_cast<char *>("h"), 4};
    snode_info_t sn{};
    // Must agree with sn_bytes below, which expects 32 bytes of 0x21 ahead of the sequence number.
    std::memset(sn.sn_id.identity, 0x21, sizeof sn.sn_id.identity);
    sn.sn_id.seq = 8;
    sn.sn_ready = TRUE;
    sn.sn_name = const_cast<char *>("sn");
    sn.sn_mmd_info_len = 1;
    // The records nest by pointer and count: mmd inside sn, and sn inside snmd. The expected bytes
    // are put together the same way, so changing a value here means changing it there too.
    sn.sn_mmd_info_val = &mmd;
    snmd_info_t snmd{10, 11, 12, 1, 2, const_cast<char *>("m"), 1, &sn};
    // Fields left at zero still appear in the expected row, as the 0 before "t" and the 0 before
    // "pool". The negative time shows that it is sent as 64 bits, 0xFFFFFFFF then 0xFFFFFFFE.
    dev_op_update_t dou{};
    dou.dou_num1 = 1;
    dou.dou_num2 = 2;
    dou.dou_enum1 = 3;
    dou.dou_enum2 = 4;
    dou.dou_text = const_cast<char *>("t");
    dou.dou_time = -2;
    dou.dou_num3 = 5;
    dou.dou_stage.dest_pool = const_cast<char *>("pool");
    dou.dou_enum3 = 6;
    dou.dou_flag = TRUE;

    const std::string mmd_bytes = words({2, 3, 1}) + str("h") + words({4});
    const std::string sn_bytes = std::string(32, '\x21') + words({8, 1}) + str("sn") + words({1}) +
                                 mmd_bytes;
    rm_progress_multi pmulti{
        const_cast<char *>("v"), const_cast<char *>("dev"), -2, 3, 1, 2, 3, 4, 5, 6, 7};
    // The large values mark the 64-bit fields: 0x100000001 is sent as the words 1, 1, and
    // 0x400000004 as 4, 4, while 3, 5, 6 and 7 take one word each.
    rm_progress_v2 pv2{const_cast<char *>("v"),
                       const_cast<char *>("dev"),
                       -2,
                       3,
                       0x100000001ull,
                       0x200000002ull,
                       3,
                       0x400000004ull,
                       5,
                       6,
                       7};
    rm_label_short label{-1, 2, {}, const_cast<char *>("lab"), 7, 8};
    rm_monitor_device monitor{-3, TRUE, {}, const_cast<char *>("mon")};
    // The action has type 7 and no body, so it adds just the word 7 to the end of the row.
    rm_devop_multi dmulti{const_cast<char *>("v"), const_cast<char *>("dev"), -2, 3, {7, {}}};
    // The leading -2 is a 64-bit field here and takes two words. In rm_volsel, used in the test
    // below, the first field takes one.
    rm_volsel_v2 volsel2{-2, 6, -7, nullptr, nullptr};
    rm_unmount unmount{2, const_cast<char *>("x"), nullptr};
    // Differs from the short label in two places: the volume goes through xdr_vol_t instead of
    // xdr_vol5_t, and the field after the name is 64 bits wide, which the -2 makes visible.
    rm_label full_label{-1, 2, {}, const_cast<char *>("lab"), -2, 8};
    // Equals the error record inside dou, which stays zeroed, so its encoding can serve as the end
    // of the device op row.
    errinfo no_error{};
    // Wrapping each filter and record in a std::function lets records of different types share one
    // table and one loop.
    const struct {
        const char *name;
        std::string bytes;
        std::function<bool(const std::string &, std::string *, std::string *)> run;
    } rows[] = {
        {"progress", str("v") + str("dev") + words({3, 1, 2, 3, 4, 5, 6, 7}),
         coder(xdr_rm_progress, &progress)},
        {"progress multi", str("v") + str("dev") + words({0xFFFFFFFE, 3, 1, 2, 3, 4, 5, 6, 7}),
         coder(xdr_rm_progress_multi, &pmulti)},
        {"progress v2",
         str("v") + str("dev") + words({0xFFFFFFFE, 3, 1, 1, 2, 2, 3, 4, 4, 5, 6, 7}),
         coder(xdr_rm_progress_v2, &pv2)},
        {"label short",
         words({0xFFFFFFFF, 2}) + runtime_bytes(xdr_vol5_t, &label.rm_vol) + str("lab") +
             words({7, 8}),
         coder(xdr_rm_label_short, &label)},
        {"monitor device",
         words({0xFFFFFFFD, 1}) + runtime_bytes(xdr_vol_t, &monitor.rm_vol) + str("mon"),
         coder(xdr_rm_monitor_device, &monitor)},
        {"devop multi", str("v") + str("dev") + words({0xFFFFFFFE, 3, 7}),
         coder(xdr_rm_devop_multi, &dmulti)},
        {"volsel v2", words({0xFFFFFFFF, 0xFFFFFFFE, 6, 0xFFFFFFF9, 0, 0}),
         coder(xdr_rm_volsel_v2, &volsel2)},
        {"unmount", words({2}) + str("x") + words({0}), coder(xdr_rm_unmount, &unmount)},
        {"label",
         words({0xFFFFFFFF, 2}) + runtime_bytes(xdr_vol_t, &full_label.rm_vol) + str("lab") +
             words({0xFFFFFFFF, 0xFFFFFFFE, 8}),
         coder(xdr_rm_label, &full_label)},
        {"mount", str("a") + str("b") + str("c") + str("d") + words({1, 0xFFFFFFFF, 5, 9, 1}),
         coder(xdr_rm_mount_short, &mount)},
        {"daemon", words({4, 5}) + runtime_bytes(xdr_structext, &msg),
         coder(xdr_rm_daemon, &daemon)},
        {"media daemon", mmd_bytes, coder(xdr_mmd_info_t, &mmd)},
        {"storage node", sn_bytes, coder(xdr_snode_info_t, &sn)},
        {"node daemon", words({10, 11, 12, 1, 2}) + str("m") + words({1}) + sn_bytes,
         coder(xdr_snmd_info_t, &snmd)},
        {"device op",
         words({1, 2, 3, 4, 0}) + str("t") + words({0xFFFFFFFF, 0xFFFFFFFE, 5, 0}) + str("pool") +
             words({6, 1}) + runtime_bytes(xdr_errinfo, &no_error),
         coder(xdr_dev_op_update_t, &dou)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string ours, again;
        // These checks do not stop the test, so one bad record does not hide the results of the
        // rows after it.
        EXPECT_TRUE(row.run(row.bytes, &ours, &again));
        EXPECT_EQ(ours, row.bytes);
        EXPECT_EQ(again, row.bytes);
    }
}

// Argument records by reference carry the whole record, then the fields after
// it.
TEST(RmRecords, ArgumentRecordsCarryEveryField)
{
    rm_mount_short mount{
        const_cast<char *>("a"), nullptr, nullptr, nullptr, FALSE, 1, 2, {}, FALSE};
    rm_volsel volsel{5, 6, -7, nullptr, nullptr};
    RM_SAVE_NEED_OLD_args need{&mount, &volsel};
    rm_bupdate bupdate{1, 2, const_cast<char *>("x"), nullptr, nullptr};
    RM_BROKER_UPDATE_args update{&bupdate, nullptr};
    std::string out;
    ASSERT_TRUE(encode(xdr_RM_SAVE_NEED_OLD_args, &need, &out));
    // The bytes begin with the mount's own text, with no flag in front of the record. Null strings
    // are sent as empty ones, which gives the first three zeros; the zero before the last one is
    // the unset volume id.
    EXPECT_EQ(out, str("a") + words({0, 0, 0, 0, 1, 2, 0, 0}) + words({5, 6, 0xFFFFFFF9, 0, 0}));
    ASSERT_TRUE(encode(xdr_RM_BROKER_UPDATE_args, &update, &out));
    // The three zeros are the two null members of bupdate and the null second argument.
    EXPECT_EQ(out, words({1, 2}) + str("x") + words({0, 0, 0}));
}

TEST(RmVocabulary, NamesAndMappings)
{
    EXPECT_STREQ(rm_type_to_str(19), "UNKNOWN");
    EXPECT_STREQ(rm_type_to_str(41), "UNKNOWN");
    EXPECT_STREQ(rm_type_to_str(RM_ENUM_DUMMY), "UNKNOWN");
    // The same value that rm_type_to_str calls UNKNOWN has a name of its own in this table.
    EXPECT_STREQ(mm_op_to_str(RM_ENUM_DUMMY), "mm_op_Dummy");
    EXPECT_STREQ(snmd_monitor_media_to_str(2), "SNAME_MEDIA_QRV");
    for (const auto &[kind, name] : {std::pair<int32_t, const char *>{0, "SN_CONN_REPORT_UNKNOWN"},
                                     {1, "SN_CONN_REPORT_ZV"},
                                     {6, "SN_CONN_REPORT_ZVSS"},
                                     {7, "SN_CONN_REPORT_UNKNOWN"}})
        EXPECT_STREQ(conn_check_type_to_str(kind), name) << kind;
    // Lookup by name ignores case, and a null name gives 0, the value that prints as unknown.
    EXPECT_EQ(conn_check_str_to_type("sn_conn_report_tape"), 5);
    EXPECT_EQ(conn_check_str_to_type(nullptr), 0);

    struct Code {
        int32_t code;
        int32_t type;
    };
    // No part of a code decides the type by itself: 23005 and 13005 end alike but give 14 and 999,
    // while 13012 and 13005 start alike but give 12 and 999.
    for (const Code &c : {Code{53120, 16}, Code{53170, 2}, Code{23005, 14}, Code{173007, 7},
                          Code{13012, 12}, Code{13005, 999}}) {
        errinfo e{};
        e.code = c.code;
        EXPECT_EQ(get_rm_err_type(&e), c.type) << c.code;
    }

    char buf[64];
    EXPECT_STREQ(rm_event_cat_to_name(-1, buf, sizeof buf), "invalid");
    EXPECT_STREQ(rm_event_cat_to_name(59, buf, sizeof buf), "invalid");
    // With a null buffer the function returns allocated memory, which the caller has to free; with
    // a buffer, as above, there is nothing to release.
    char *copy = rm_event_cat_to_name(30, nullptr, 0);
    EXPECT_STREQ(copy, "device disabled 2");
    free(copy);
    EXPECT_EQ(rm_event_name_to_cat("media"), 1);
    EXPECT_EQ(rm_event_name_to_cat("Device Disabled 2"), 30);
    // An unknown name yields a message number and text joined by a colon, not a null pointer.
    EXPECT_STREQ(rm_event_name_to_mlit("no such"), "71184:Invalid");
    const char *cat = nullptr, *prio = nullptr;
    // The results carry the table's spelling, not the input's: "waiting" comes back as "Waiting",
    // and "Request" ends up in neither part.
    rm_event_name_prio_from_str("Media Request waiting", &cat, &prio);
    EXPECT_STREQ(cat, "Media");
    EXPECT_STREQ(prio, "Waiting");
}

// The daemon lines of a storage node: the host only for an NDMP daemon.
TEST(RmVocabulary, StorageNodePrintNamesStatesAndNdmpHosts)
{
    // The flag in third place decides whether the host is printed, so the two daemons carry
    // different hosts and opposite flags.
    mmd_info_t mmd[2] = {{1, 10, FALSE, const_cast<char *>("plain"), 3},
                         {2, 20, TRUE, const_cast<char *>("ndmphost"), 6}};
    snode_info_t node{};
    node.sn_mmd_info_len = 2;
    node.sn_mmd_info_val = mmd;
    snmd_info_t info{};
    info.snmd_state = 4;
    info.snmd_pid = 77;
    info.snmd_snode_info_len = 1;
    info.snmd_snode_info_val = &node;
    const std::string dir = testutil::make_temp_dir("rmprint");
    const std::string out = testutil::capture_stderr(dir + "/err", [&] { snmd_info_print(&info); });
    // The output is already held in a string, so the directory is removed before any check can end
    // the test early.
    testutil::remove_tree(dir);
    ASSERT_FALSE(out.empty());  // level-0 debug lines go to standard error
    EXPECT_NE(out.find("snmd_state: SNMD_READY, snmd_flags: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("snmd_pid: 77\n"), std::string::npos);
    EXPECT_NE(out.find("snmd_master_host: <NULL>"), std::string::npos);
    EXPECT_NE(out.find("sn_ready: FALSE"), std::string::npos);
    EXPECT_NE(out.find("mmd_status: MM_READY"), std::string::npos);
    EXPECT_NE(out.find("mmd_status: MM_STOPPED"), std::string::npos);
    EXPECT_NE(out.find("mmd_host: ndmphost"), std::string::npos);
    // This is the counterpart of the check above: the first daemon must be printed without its
    // host.
    EXPECT_EQ(out.find("mmd_host: plain"), std::string::npos);
}

TEST(RmSessions, UpdateKeepsBlankLedTextsAndOwnFields)
{
    rm_session_v2 dst{}, src{};
    // An update is applied only when the session ids agree, so both start out as 4.
    dst.rm_ssn_id = src.rm_ssn_id = 4;
    // These strings are allocated because the update may replace them and free_rm_session_v2
    // releases them later. The source uses literals, so the update may only read it.
    dst.rm_volume = strdup("keep");
    dst.rm_host = strdup("old");
    dst.rm_jobid = 11;
    // A text that starts with a blank means no new value, so "keep" must survive even though the
    // source is not empty.
    src.rm_volume = const_cast<char *>(" x");
    src.rm_host = const_cast<char *>("new");
    src.rm_jobid = 99;
    src.rm_size_kb = 5;
    src.rm_num10 = 7;
    // Every field copied by value (6 to 18, 20, 23 to 25) and rm_int3, kept.
    src.rm_time1 = 106;
    // Most of these values are 100 plus the field's place in the record, such as 107 for the
    // seventh, so a value copied into the wrong field stands out.
    src.rm_time2 = 107;
    src.rm_kind = 8;
    src.rm_num2 = 110;
    src.rm_num3 = 111;
    src.rm_num4 = 112;
    src.rm_num5 = 113;
    src.rm_num6 = 114;
    src.rm_num7 = 115;
    src.rm_num8 = 116;
    src.rm_num9 = 117;
    src.rm_int1 = 120;
    std::memset(&src.rm_ssid, 0x23, sizeof src.rm_ssid);
    src.rm_num11 = 124;
    src.rm_int2 = 125;
    src.rm_int3 = 126;
    // The destination's own value differs from the source's 126, and 26 is what the comparison
    // below expects to find.
    dst.rm_int3 = 26;
    update_rm_session(&dst, &src);
    EXPECT_EQ(dst.rm_num10, 7u);
    EXPECT_EQ(std::vector<int64_t>(
                  {dst.rm_time1, dst.rm_time2, dst.rm_kind, static_cast<int64_t>(dst.rm_num2),
                   static_cast<int64_t>(dst.rm_num3), static_cast<int64_t>(dst.rm_num4),
                   static_cast<int64_t>(dst.rm_num5), static_cast<int64_t>(dst.rm_num6),
                   static_cast<int64_t>(dst.rm_num7), static_cast<int64_t>(dst.rm_num8),
                   static_cast<int64_t>(dst.rm_num9), dst.rm_int1, dst.rm_num11, dst.rm_int2,
                   dst.rm_int3}),
              std::vector<int64_t>(
                  {106, 107, 8, 110, 111, 112, 113, 114, 115, 116, 117, 120, 124, 125, 26}));
    EXPECT_EQ(std::memcmp(&dst.rm_ssid, &src.rm_ssid, sizeof src.rm_ssid), 0);
    EXPECT_STREQ(dst.rm_volume, "keep");
    EXPECT_STREQ(dst.rm_host, "new");
    EXPECT_EQ(dst.rm_jobid, 11u);
    EXPECT_EQ(dst.rm_size_kb, 5u);
    // With another session id the whole update must be ignored, so the size stays 5 and does not
    // become 6.
    src.rm_ssn_id = 5;
    src.rm_size_kb = 6;
    update_rm_session(&dst, &src);
    EXPECT_EQ(dst.rm_size_kb, 5u);

    rm_session_v4 copy{};
    copy_rm_session(&copy, &dst);
    // Distinct pointers show that the copy owns its strings; were they shared, the two frees below
    // would release the same memory twice.
    EXPECT_NE(copy.rm_host, dst.rm_host);
    EXPECT_STREQ(copy.rm_host, "new");
    free_rm_session_v2(&copy);
    free_rm_session_v2(&dst);
    // Freeing also clears the pointers, so the record does not keep a stale address.
    EXPECT_EQ(dst.rm_host, nullptr);
}

}  // namespace

// Dispatcher records on the wire: head words, the policy look-up's first
// call and poll byte for byte, chains of one and three elements of every
// opcode, and decodes that must fail (caps, wrong heads, truncation).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/lib/disp/disp_desc.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace disp_wire_test {

std::string hex(const std::string &b)
{
    static const char *d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b)
        out += d[c >> 4], out += d[c & 15];
    return out;
}

std::string unhex(const std::string &h)
{
    std::string out;
    std::string digits;
    for (char c : h)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj, bool *ok = nullptr)
{
    std::vector<char> buf(1 << 22);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    const bool_t r = proc(&x, obj);
    if (ok)
        *ok = r;
    else
        EXPECT_TRUE(r);
    return std::string(buf.data(), XDR_GETPOS(&x));
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, T *obj)
{
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    return proc(&x, obj);
}

std::string word(uint32_t w)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(w >> (24 - 8 * i));
    return s;
}

TEST(DispHead, WordsKindsAndValidity)
{
    EXPECT_EQ(disp_make_tag(25, DISP_STRUCT_PARAMS), 0x010019D1u);
    EXPECT_EQ(disp_make_tag(25, DISP_STRUCT_RET), 0x030019D1u);
    auto *p = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, 16783825u);
    EXPECT_EQ(disp_get_opcode(p), 25);
    EXPECT_EQ(disp_get_st_type(p), DISP_STRUCT_PARAMS);
    disp_free(p);

    // Not 209 in the lowest byte: no dispatcher structure, kind 0.
    disp_tag foreign = disp_make_tag(25, 2) + 1;
    EXPECT_FALSE(disp_is_disp_ptr(&foreign));
    EXPECT_EQ(disp_get_st_type(&foreign), 0);
    EXPECT_FALSE(disp_is_disp_ptr(nullptr));

    const struct {
        int v;
        bool opcode, kind, service;
    } cases[] = {{0, false, false, false}, {1, true, true, true},    {3, true, true, true},
                 {4, true, false, true},   {6, true, false, true},   {7, true, false, false},
                 {54, true, false, false}, {55, false, false, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(disp_is_valid_opcode(c.v), c.opcode) << c.v;
        EXPECT_EQ(disp_is_valid_st_type(c.v), c.kind) << c.v;
        EXPECT_EQ(disp_is_valid_service_type(c.v), c.service) << c.v;
    }
    const disp_id_t zero{0, 77}, some{5, 0};
    EXPECT_FALSE(disp_is_valid_id(&zero));
    EXPECT_TRUE(disp_is_valid_id(&some));
}

TEST(DispHead, OpcodeTableRows)
{
    // Service and procedure of every opcode, as the dispatcher numbers them.
    const int rows[][3] = {{1, 1, 107},  {2, 1, 101},  {3, 1, 103},  {4, 1, 108},  {5, 1, 100},
                           {6, 2, 101},  {7, 2, 100},  {8, 1, 109},  {9, 1, 111},  {10, 2, 102},
                           {11, 2, 103}, {12, 2, 104}, {13, 2, 105}, {14, 1, 112}, {15, 2, 106},
                           {16, 1, 113}, {17, 2, 107}, {18, 2, 108}, {19, 2, 109}, {20, 2, 110},
                           {21, 2, 111}, {22, 2, 112}, {23, 2, 113}, {24, 2, 114}, {25, 2, 115},
                           {26, 2, 116}, {27, 1, 115}, {28, 2, 117}, {29, 2, 118}, {30, 2, 119},
                           {31, 2, 120}, {32, 5, 100}, {33, 5, 101}, {34, 5, 102}, {35, 5, 103},
                           {36, 2, 121}, {37, 2, 122}, {38, 6, 101}, {39, 6, 102}, {40, 2, 123},
                           {41, 2, 124}, {42, 2, 125}, {43, 2, 126}, {44, 5, 104}, {45, 2, 127},
                           {46, 2, 128}, {47, 2, 129}, {48, 2, 130}, {49, 2, 131}, {50, 2, 132},
                           {51, 2, 133}, {52, 2, 134}, {53, 2, 135}, {54, 2, 136}};
    for (const auto &r : rows) {
        EXPECT_EQ(disp_opcode_table[r[0]].service, r[1]) << r[0];
        EXPECT_EQ(disp_opcode_service(r[0]), r[1]) << r[0];
        EXPECT_EQ(static_cast<int>(disp_opcode_table[r[0]].procedure), r[2]) << r[0];
    }
}

TEST(DispHead, PollPausesGrowByHalfUpTo20Seconds)
{
    const std::vector<int> want = {100,  150,  225,  337,  505,   757,   1135,  1702,
                                   2553, 3829, 5743, 8614, 12921, 19381, 20000, 20000};
    std::vector<int> got;
    for (int pause = 0; got.size() < want.size();)
        got.push_back(pause = disp_backoff_next(pause));
    EXPECT_EQ(got, want);
}

std::vector<std::pair<uint32_t, int32_t>> Posted;  // flags and code of each message
int keep_posted(uint32_t flags, errinfo *err)
{
    Posted.emplace_back(flags, err->code);
    return 1;
}

TEST(DispHead, LogLevelsChooseTheCodeAndTheStream)
{
    Posted.clear();
    const msg_post_func_t saved = qj_msg_data.post_func;
    const int stamps = need_timestamps();
    print_timestamps(1);  // plain terminal lines would bypass the hook
    msg_set_post_func(keep_posted);
    for (int level : {0, 2, 3, 4, 8, 9, -1})
        disp_log(level, "level %d", level);
    disp_log(1, "%s", "");  // nothing to say
    msg_set_post_func(saved);
    print_timestamps(stamps);
    // Notices complete to severity 1 like the plain ones of levels 4 to 8.
    const std::vector<std::pair<uint32_t, int32_t>> want = {
        {MSG_STDERR, 55000}, {MSG_STDERR, 55000}, {MSG_STDERR, 52000}, {MSG_STDOUT, 51000},
        {MSG_STDOUT, 51000}, {MSG_STDOUT, 51000}, {MSG_STDOUT, 51000}};
    EXPECT_EQ(Posted, want);
}

// A caller's slips are refused before any server is asked.
TEST(DispHead, CallerSlipsAreRefused)
{
    void *kept = reinterpret_cast<void *>(&Posted);
    void *out = kept;
    auto *params = disp_params_new(1, 25);
    ASSERT_NE(params, nullptr);
    errinfo *err = disp_request("nowhere.invalid", 25, 1, params, &out, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 98721);
    EXPECT_EQ(out, kept);
    msg_free(err);
    disp_free(params);
    EXPECT_FALSE(clntdisp_null_1(nullptr));
}

TEST(DispHead, ParamsNewChainsAndFreeReleasesAll)
{
    EXPECT_EQ(disp_params_new(0, 25), nullptr);
    EXPECT_EQ(disp_params_new(1, 55), nullptr);
    EXPECT_EQ(disp_alloc(25, DISP_STRUCT_PARAMS), nullptr);
    auto *p = static_cast<disp_op12_params *>(disp_params_new(3, 12));
    int n = 0;
    for (disp_op12_params *e = p; e; e = e->next, ++n) {
        EXPECT_EQ(e->tag, disp_make_tag(12, 1));
        EXPECT_EQ(e->name, nullptr);
        e->str1 = strdup("held");
        e->attrs1 = attrlist_build("a", "1", nullptr, nullptr);
    }
    EXPECT_EQ(n, 3);
    disp_free(p);  // ASan: all three and what they hold
    auto *r = static_cast<disp_op25_result *>(disp_alloc(25, DISP_STRUCT_RESULT));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tag, disp_make_tag(25, 2));
    r->pool = strdup("p");
    disp_free(r);
}

// The policy look-up's first call for job 1234, Gold, wf, backup.
TEST(DispWire, PolicyLookupFirstCallAndPoll)
{
    auto *p = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    p->name = strdup("None");
    p->jobid = 1234;
    p->policy = strdup("Gold");
    p->action_seq = strdup("wf");
    p->action = strdup("backup");
    disp_id_t id{0, 0};
    disp_op_args a{&id, p};
    const std::string want = unhex(
        "00000001 00000000 00000000 00000000 00000000 010019D1 00000004 4E6F6E65 00000000"
        "00000000 000004D2 00000004 476F6C64 00000002 77660000 00000000 00000006 6261636B"
        "75700000 00000000 00000000 00000000");
    const std::string got = encode(xdr_disp_op25_args, &a);
    EXPECT_EQ(got.size(), 88u);
    EXPECT_EQ(hex(got), hex(want));
    disp_free(p);

    // A poll: the id, then one zeroed element with no head word.
    auto *poll = static_cast<disp_op25_params *>(std::calloc(1, sizeof(disp_op25_params)));
    disp_id_t running{0x0102030405060708LL, 9};
    disp_op_args b{&running, poll};
    const std::string pollwant = unhex(
        "00000001 01020304 05060708 00000009 00000000 00000000 00000000 00000000 00000000"
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000");
    EXPECT_EQ(hex(encode(xdr_disp_op25_args, &b)), hex(pollwant));
    std::free(poll);
}

// ---- every opcode's chains of one and three elements ---------------------------

// Fills every field of an element by kind, nested records and chains with
// one element each; `seed` makes elements differ.
void fill(char *obj, const disp_type_desc *t, int seed, int opcode, int kind)
{
    if (t->tagged)
        *reinterpret_cast<disp_tag *>(obj) = disp_make_tag(opcode, kind);
    for (uint32_t i = 0; i < t->nfields; ++i) {
        const disp_field_desc &f = t->fields[i];
        char *at = obj + f.off;
        const int v = seed * 100 + static_cast<int>(i);
        switch (f.kind) {
        case DISP_K_INT:
        case DISP_K_ENUM:
        case DISP_K_UPDKEY:
        case DISP_K_UPDVAL:
            *reinterpret_cast<int32_t *>(at) = -v;
            break;
        case DISP_K_UINT:
            *reinterpret_cast<uint32_t *>(at) = 0x80000000u + v;
            break;
        case DISP_K_BOOL:
            *reinterpret_cast<bool_t *>(at) = v & 1;
            break;
        case DISP_K_LONG:
            *reinterpret_cast<int64_t *>(at) = -v;
            break;
        case DISP_K_ULONG:
            *reinterpret_cast<uint64_t *>(at) = 0xFFFFFF00u + v;
            break;
        case DISP_K_HYPER:
            *reinterpret_cast<int64_t *>(at) = -(int64_t{1} << 40) - v;
            break;
        case DISP_K_UHYPER:
            *reinterpret_cast<uint64_t *>(at) = (uint64_t{1} << 63) + v;
            break;
        case DISP_K_DBL:
            *reinterpret_cast<double *>(at) = v + 0.5;
            break;
        case DISP_K_STR:
            *reinterpret_cast<char **>(at) = strdup(("s" + std::to_string(v)).c_str());
            break;
        case DISP_K_ATTRS:
            *reinterpret_cast<attr **>(at) = attrlist_build(("n" + std::to_string(v)).c_str(), "x",
                                                            "y", nullptr, nullptr);
            break;
        case DISP_K_OPT:
        case DISP_K_CHAIN: {
            char *sub = static_cast<char *>(std::calloc(1, f.sub->size));
            fill(sub, f.sub, seed + 1, opcode, kind);
            *reinterpret_cast<char **>(at) = sub;
            break;
        }
        default:
            break;  // errors, value lists and resources stay absent
        }
    }
}

// A chain of n filled elements of the opcode and kind.
char *filled_chain(int opcode, int kind, int n)
{
    const disp_type_desc *t = kind == 1 ? disp_opcode_table[opcode].params_type
                                        : disp_opcode_table[opcode].result_type;
    char *head = nullptr, **link = &head;
    for (int i = 0; i < n; ++i) {
        char *e = static_cast<char *>(std::calloc(1, t->size));
        fill(e, t, i + 1, opcode, kind);
        *link = e;
        if (t->next_off < 0)
            break;
        link = reinterpret_cast<char **>(e + t->next_off);
    }
    return head;
}

struct ret_proc {
    int opcode;
    bool_t operator()(XDR *x, disp_ret_rpc *r) const { return disp_xdr_ret(x, r, opcode); }
};

TEST(DispWire, EveryOpcodeRoundTripsChainsOfOneAndThree)
{
    for (int op = 1; op <= DISP_OPCODE_MAX; ++op) {
        for (int n : {1, 3}) {
            // Parameters through the call's argument.
            disp_id_t id{op, static_cast<uint32_t>(n)};
            disp_op_args a{&id, filled_chain(op, 1, n)};
            std::vector<char> buf(1 << 20);
            XDR x;
            __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
            ASSERT_TRUE(disp_xdr_args(&x, &a, op)) << op;
            const std::string bytes(buf.data(), XDR_GETPOS(&x));
            disp_op_args back{};
            __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()),
                                 static_cast<int>(bytes.size()), XDR_DECODE);
            ASSERT_TRUE(disp_xdr_args(&x, &back, op)) << op;
            EXPECT_EQ(XDR_GETPOS(&x), bytes.size()) << op;
            int count = 0;
            const disp_type_desc *pt = disp_opcode_table[op].params_type;
            for (char *e = static_cast<char *>(back.params); e;
                 e = *reinterpret_cast<char **>(e + pt->next_off))
                ++count;
            EXPECT_EQ(count, n) << op;
            __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
            ASSERT_TRUE(disp_xdr_args(&x, &back, op)) << op;
            EXPECT_EQ(std::string(buf.data(), XDR_GETPOS(&x)), bytes) << op << " " << n;
            // Three elements: the "more" words 1, 1, 0 end the chain.
            EXPECT_EQ(bytes.substr(bytes.size() - 4), word(0)) << op;
            disp_free(a.params);
            disp_free(back.params);
            std::free(back.id);

            // Results through the return record.
            disp_ret_rpc r{};
            r.tag = disp_make_tag(op, DISP_STRUCT_RET);
            r.full_status = static_cast<disp_full_status *>(
                std::calloc(1, sizeof(disp_full_status)));
            r.full_status->status = DISP_STATUS_SUCCESSFUL;
            r.full_status->disp_id = {op * 1000, 3};
            r.ret = filled_chain(op, 2, n);
            const ret_proc proc{op};
            __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
            ASSERT_TRUE(proc(&x, &r)) << op;
            const std::string rbytes(buf.data(), XDR_GETPOS(&x));
            disp_ret_rpc rb{};
            __qjmo_xdrmem_create(&x, const_cast<char *>(rbytes.data()),
                                 static_cast<int>(rbytes.size()), XDR_DECODE);
            ASSERT_TRUE(proc(&x, &rb)) << op;
            EXPECT_EQ(rb.full_status->disp_id.value, op * 1000);
            __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
            ASSERT_TRUE(proc(&x, &rb)) << op;
            EXPECT_EQ(std::string(buf.data(), XDR_GETPOS(&x)), rbytes) << op << " " << n;
            disp_free_contents(&r);
            disp_free_contents(&rb);
        }
    }
}

TEST(DispWire, FieldEncodings)
{
    // Opcode 7 without its service-1 chain: int1, presence 0, int2.
    auto *p7 = static_cast<disp_op7_params *>(disp_params_new(1, 7));
    p7->int1 = 5;
    p7->int2 = 6;
    disp_id_t id{0, 0};
    disp_op_args a{&id, p7};
    EXPECT_EQ(hex(encode(xdr_disp_op7_args, &a)),
              hex(unhex("00000001 00000000 00000000 00000000 00000000 010007D1 00000000 00000000"
                        "00000005 00000000 00000006 00000000")));
    disp_free(p7);
    // A double of 1.0 and a result that is the bare head (opcode 37).
    auto *r36 = static_cast<disp_op36_entry *>(std::calloc(1, sizeof(disp_op36_entry)));
    r36->dbl1 = 1.0;
    const std::string e = encode(xdr_disp_op36_entry, r36);
    EXPECT_EQ(hex(e.substr(32, 8)), "3FF0000000000000");
    std::free(r36);
    auto *r37 = static_cast<disp_op37_result *>(disp_alloc(37, DISP_STRUCT_RESULT));
    EXPECT_EQ(hex(encode(xdr_disp_op37_result, r37)),
              hex(unhex("00000000 020025D1 00000000 00000000 00000000")));
    disp_free(r37);
}

// ---- decodes that must fail, leaving nothing behind (ASan) ---------------------

// A return record of opcode 25 with a running status (id 7) and `tail`
// in place of `ret`.
std::string ret25(const std::string &tail, uint32_t tag = 0x030019D1)
{
    std::string s = word(0) + word(tag) + word(0) + word(1);  // head, no err, a status
    s += word(3) + word(0) + word(0);                         // running, no words, no items
    s += word(0) + word(7) + word(0);                         // id 7, extra 0
    s += std::string(4 * 9, '\0');                            // timed_out .. num3
    s += word(0) + word(0);                                   // no err, no attrs
    return s + tail;
}

TEST(DispWire, HostileRepliesFailCleanly)
{
    const std::string zeros(4 * 13, '\0');
    const std::string good_elem = word(0) + word(0x020019D1) + word(0) + word(0) + word(0) + zeros +
                                  word(0);
    const struct {
        const char *what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"a sound reply", ret25(word(1) + good_elem), true},
        {"a wrong head magic", ret25(word(1) + good_elem, 0x030019D2), false},
        {"a return record of another opcode", ret25(word(1) + good_elem, 0x03001AD1), false},
        {"an element of another opcode",
         ret25(word(1) + word(0) + word(0x02001AD1) + good_elem.substr(8)), false},
        {"a 2 GiB string", ret25(word(1) + word(0) + word(0x020019D1) + word(0x80000000u)), false},
        {"a string above the cap",
         ret25(word(1) + word(0) + word(0x020019D1) + word(DISP_STRING_MAX + 1) +
               std::string(DISP_STRING_MAX + 4, 'a')),
         false},
        {"a truncated record", ret25(word(1) + good_elem).substr(0, 120), false},
    };
    for (const auto &c : cases) {
        disp_ret_rpc r{};
        const ret_proc proc{25};
        XDR x;
        __qjmo_xdrmem_create(&x, const_cast<char *>(c.bytes.data()),
                             static_cast<int>(c.bytes.size()), XDR_DECODE);
        EXPECT_EQ(proc(&x, &r) != 0, c.ok) << c.what;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_disp_op25_ret_rpc), &r);
        EXPECT_EQ(r.ret, nullptr);
    }
}

// A missing chain or description is refused before anything is read,
// written or freed.
TEST(DispWire, NoChainOrNoDescriptionIsRefusedInEveryDirection)
{
    char buf[64] = {};
    disp_op45_result one{};
    for (auto op : {XDR_ENCODE, XDR_DECODE, XDR_FREE}) {
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, op);
        EXPECT_FALSE(disp_xdr_chain(&x, nullptr, &disp_desc_disp_op45_result)) << op;
        EXPECT_FALSE(disp_xdr_chain(&x, reinterpret_cast<char *>(&one), nullptr)) << op;
    }
}

TEST(DispWire, AChainBeyondTheCapFails)
{
    // Elements of opcode 45's item chain: five empty strings and a more word.
    std::string items;
    const std::string item = std::string(20, '\0') + word(1);
    items.reserve((DISP_CHAIN_MAX + 2) * item.size());
    for (uint32_t i = 0; i <= DISP_CHAIN_MAX; ++i)
        items += item;
    items += std::string(20, '\0') + word(0);
    const std::string head = word(0) + word(0x02002DD1) + word(0) + word(0) + word(0);
    auto *r = static_cast<disp_op45_result *>(std::calloc(1, sizeof(disp_op45_result)));
    const std::string bytes = head + word(1) + items + word(0);
    EXPECT_FALSE(decode(xdr_disp_op45_result_chain, bytes, r));
    disp_xdr_chain(&__xdr, reinterpret_cast<char *>(r), &disp_desc_disp_op45_result);
    std::free(r);

    // Just within the cap decodes.
    std::string fewer;
    for (uint32_t i = 0; i + 1 < 1000; ++i)
        fewer += item;
    fewer += std::string(20, '\0') + word(0);
    r = static_cast<disp_op45_result *>(std::calloc(1, sizeof(disp_op45_result)));
    EXPECT_TRUE(decode(xdr_disp_op45_result_chain, head + word(1) + fewer + word(0), r));
    int n = 0;
    for (disp_item_s5 *i = r->items; i; i = i->next)
        ++n;
    EXPECT_EQ(n, 1000);
    disp_free(r);
}

}  // namespace disp_wire_test

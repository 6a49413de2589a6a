// The media daemon's records against rpcgen's filters (testbed/rapxdr/mmd.x
// on Debian's libtirpc) in both directions, the status arms the replies
// accept, and the stubs' failed-call contract.
#include "qvr/lib/protocols/mmd_rec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

// Checks the daemon's records at three levels. Wire tests encode a value, compare it with the
// peer's output or with bytes put together by hand, then decode and re-encode it. Argument tests
// compare encodings with fixed hex. Stub tests swap the network for Fake_ops, whose call function
// decodes canned bytes from the FakeCall that the global Fake points to; Fake must be set before a
// stub is called and is cleared at the end. The encoding helpers report success separately from
// the bytes.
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

// Encodes through a memory stream (inline buffer offered) or a stdio stream
// (none offered).
std::string encode_with(const std::function<bool_t(XDR *)> &f, bool inline_buffer, bool *ok)
{
    // The bytes written before a failure are still returned, so the text means something only
    // together with *ok. The 64 KiB buffer sets the largest record this path can take.
    if (inline_buffer) {
        std::vector<char> buf(1 << 16);
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        *ok = f(&x) != 0;
        return std::string(buf.data(), XDR_GETPOS(&x));
    }
    FILE *fp = tmpfile();
    XDR x;
    xdrstdio_create(&x, fp, XDR_ENCODE);
    *ok = f(&x) != 0;
    // The stream is finished before the file is rewound and read. It does not close the file,
    // which is done below.
    XDR_DESTROY(&x);
    std::rewind(fp);
    std::string out = testutil::read_stream(fp);
    std::fclose(fp);
    return out;
}

// Decodes from memory; *used the bytes consumed.
bool decode_with(const std::function<bool_t(XDR *)> &f, const std::string &bytes, uint32_t *used)
{
    // The const_cast is needed only for the signature: a decoding stream reads from its buffer and
    // does not write to it.
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    const bool ok = f(&x) != 0;
    *used = XDR_GETPOS(&x);
    return ok;
}

// Runs the peer through the shell and expects exit status 0. Input goes by way of a file in a
// temporary directory, removed afterwards; with empty input no redirection is added.
std::string peer(const std::string &args, const std::string &input = "")
{
    std::string cmd = std::string(MMDXDR) + " " + args;
    std::string dir;
    if (!input.empty()) {
        dir = testutil::make_temp_dir("mmdxdr");
        FILE *fp = std::fopen((dir + "/in").c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), fp);
        std::fclose(fp);
        cmd += " < " + dir + "/in";
    }
    int status = 0;
    std::string out = testutil::run_output(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    if (!dir.empty())
        testutil::remove_tree(dir);
    return out;
}

// Bytes 0xA0 to 0xB3, so an id is easy to spot in hex: it starts with a0a1a2a3.
ssid_t test_ssid()
{
    ssid_t id;
    for (int i = 0; i < 20; ++i)
        reinterpret_cast<unsigned char *>(&id)[i] = static_cast<unsigned char>(0xA0 + i);
    return id;
}

// Writes the list as XDR optional data: a TRUE word before each item and a FALSE word at the end.
// An empty list is therefore one zero word.
bool_t items(XDR *x, std::vector<ichunk_recitem> *list)
{
    for (ichunk_recitem &it : *list) {
        bool_t more = TRUE;
        if (!__qjmo_xdr_bool(x, &more) || !xdr_ichunk_recitem(x, &it))
            return FALSE;
    }
    bool_t more = FALSE;
    return __qjmo_xdr_bool(x, &more);
}

// The reading side of items(): a flag decides whether another item follows. Items read before a
// failure stay in the list, and the caller frees them.
bool_t decode_items(XDR *x, std::vector<ichunk_recitem> *list)
{
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            return FALSE;
        if (!more)
            return TRUE;
        ichunk_recitem it{};
        if (!xdr_ichunk_recitem(x, &it))
            return FALSE;
        list->push_back(it);
    }
}

// Each case: the peer's arguments and our encoder and decoder of the same
// value. Our bytes must equal the peer's with and without an inline buffer,
// and our decode of the peer's bytes must encode back to them.
struct WireCase {
    const char *name;
    std::string peer_args;
    // Names the record type for the peer's decode command, since the bytes themselves do not say
    // what they are.
    std::string peer_kind;  // for the peer's decode of our bytes
    std::function<bool_t(XDR *)> encode;
    // Decodes from the stream and puts the second encoding in the string; false if either step
    // fails.
    std::function<bool_t(XDR *, std::string *)> decode_reencode;
};

template <typename T>
std::function<bool_t(XDR *, std::string *)> roundtrip(bool_t (*proc)(XDR *, T *))
{
    // The re-encoding has to come before the free pass, which takes away the memory it reads. The
    // object starts zeroed, so after a decode that stops early the pointers not reached are null
    // and freeing it still works.
    return [proc](XDR *x, std::string *again) {
        T obj{};
        bool_t ok = proc(x, &obj);
        if (ok) {
            bool enc = false;
            *again = encode_with([&](XDR *y) { return proc(y, &obj); }, true, &enc);
            ok = enc;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &obj);
        return ok;
    };
}

TEST(MmdWire, ImmediateRecordsMatchRpcgen)
{
    // The encoders below capture nothing, so the data they use must be static.
    static ssid_t id = test_ssid();
    static ichunk_t entries[] = {{0, 3, 32, 32}, {ICHUNK_DATA, 3, 80, 65000}, {7, 0, 16, 32}};
    static char segname[] = "sysv:semid 42";
    // The array also holds a terminating zero, which is why the item built from it gives an
    // explicit length of 5. On the wire the five bytes are padded to eight.
    static char inline_bytes[] = "\x01\x02\x03\x04\x05";
    const std::vector<WireCase> cases = {
        {"ichunks",
         "ichunks " + hex(std::string(reinterpret_cast<char *>(&id), 20)) +
             " 0,3,32,32 4294967295,3,80,65000 7,0,16,32",
         "ichunks",
         [](XDR *x) {
             // The length 3 has to match the entries array and the three groups in the peer's
             // arguments. The peer is given ICHUNK_DATA as 4294967295, which is the word ffffffff.
             MM_ICHUNK64_args a{id, {3, entries}};
             return xdr_MM_ICHUNK64_args(x, &a);
         },
         roundtrip(xdr_MM_ICHUNK64_args)},
        {"setup", "setup 'sysv:semid 42' 4259840 64 0 32", "setup",
         [](XDR *x) {
             ichunk_setup_results r{segname, 4259840, 64, 0, 32};
             return xdr_ichunk_setup_results(x, &r);
         },
         roundtrip(xdr_ichunk_setup_results)},
        {"dfa-save", "dfa 0 " + hex(std::string(reinterpret_cast<char *>(&id), 20)), "dfa",
         [](XDR *x) {
             // The mode selects the member of the union that goes out: an id for a save, a number
             // for a recover. Setting one mode and filling the other member would encode the wrong
             // data.
             dfa_setup_info d{};
             d.mode = DFMODE_SAVE;
             d.u.ssid = id;
             return xdr_dfa_setup_info(x, &d);
         },
         roundtrip(xdr_dfa_setup_info)},
        {"dfa-recover", "dfa 1 77", "dfa",
         [](XDR *x) {
             dfa_setup_info d{};
             d.mode = DFMODE_RECOVER;
             d.u.recover_id = 77;
             return xdr_dfa_setup_info(x, &d);
         },
         roundtrip(xdr_dfa_setup_info)},
        {"items", "items '1/sysv:semid 42/4259840/64/0/32' 2/4294967295/1/8/4096 3/0102030405 4",
         "items",
         [](XDR *x) {
             // One item for each of four types, in the order of the peer's arguments. The release
             // item has no body, so its type word is all that it adds after the flag.
             std::vector<ichunk_recitem> list(4);
             list[0].ir_item.type = ICHUNK_REC_SETUP;
             list[0].ir_item.u.setup = {segname, 4259840, 64, 0, 32};
             list[1].ir_item.type = ICHUNK_REC_CHUNK;
             list[1].ir_item.u.chunk = {ICHUNK_DATA, 1, 8, 4096};
             list[2].ir_item.type = ICHUNK_REC_INLINE;
             list[2].ir_item.u.data = {5, inline_bytes};
             list[3].ir_item.type = ICHUNK_REC_RELEASE;
             return items(x, &list);
         },
         [](XDR *x, std::string *again) {
             std::vector<ichunk_recitem> list;
             bool_t ok = decode_items(x, &list);
             if (ok) {
                 bool enc = false;
                 *again = encode_with([&](XDR *y) { return items(y, &list); }, true, &enc);
                 ok = enc;
             }
             // Runs after a failed decode as well, for the items that were already in the list.
             for (ichunk_recitem &it : list)
                 __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_recitem), &it);
             return ok;
         }},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string theirs = peer(c.peer_args);
        ASSERT_FALSE(theirs.empty());
        // Both kinds of stream must give the same bytes, because a routine may take a separate
        // path when the stream offers an inline buffer.
        for (bool with_inline : {true, false}) {
            bool ok = false;
            EXPECT_EQ(hex(encode_with(c.encode, with_inline, &ok)), hex(theirs))
                << "inline " << with_inline;
            EXPECT_TRUE(ok);
        }
        std::string again;
        uint32_t used = 0;
        ASSERT_TRUE(
            decode_with([&](XDR *x) { return c.decode_reencode(x, &again); }, theirs, &used));
        // The decoder must stop exactly at the end; equal re-encoded bytes alone would not reveal
        // input left unread.
        EXPECT_EQ(used, theirs.size());
        EXPECT_EQ(hex(again), hex(theirs));
        // The peer reads our bytes back to its own arguments.
        bool ok = false;
        const std::string ours = encode_with(c.encode, true, &ok);
        // Only some output is required here, with the zero exit status checked inside peer(). The
        // text is not compared.
        EXPECT_FALSE(peer("decode " + c.peer_kind, ours).empty());
    }
}

// Encodes an error with the given code, to be appended to a reply's status word. The bytes are
// copied out before the error is freed.
std::string err_bytes(int code)
{
    errinfo *e = msg_create(1, code, "refused");
    bool ok = false;
    std::string b = encode_with([&](XDR *x) { return xdr_errinfo(x, e); }, true, &ok);
    err_free(e);
    return b;
}

std::string word(uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(b, 4);
}

template <typename T>
std::function<bool(const std::string &, uint32_t *)> decodes(bool_t (*proc)(XDR *, T *))
{
    // Tells whether a record is accepted, and through used how far the decoder read. The decoded
    // object is freed at once, so callers see nothing of its contents.
    return [proc](const std::string &bytes, uint32_t *used) {
        T obj{};
        const bool ok = decode_with([&](XDR *x) { return proc(x, &obj); }, bytes, used);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &obj);
        return ok;
    };
}

// Which status and discriminant values each union accepts; accepted bytes
// are consumed exactly.
std::string pad(const std::string &s)
{
    // The outer remainder turns a padding of 4 into 0 when the text already fills its last word.
    // "/d" gets two zero bytes, and a four-letter text none.
    return word(static_cast<uint32_t>(s.size())) + s + std::string((4 - s.size() % 4) % 4, '\0');
}

// Records the peer does not carry, against the bytes of their field tables,
// with and without an inline buffer, and read back to the last byte.
TEST(MmdWire, RecordsBesideThePeerFollowTheirTables)
{
    static ichunk_info_t info{1, TRUE, {2, 3, 4, 5, 6, 7}, {}, 8, 9, {10}};
    std::memset(info.ii_opaque, 0x33, sizeof info.ii_opaque);
    // The 64-bit third field comes out high word first, as 3 and then 4. The last field is 64 bits
    // wide as well, so its 5 is preceded by a zero word in the expected bytes.
    static handoff_info handoff{1, 2, (3ull << 32) | 4, 5};
    static ssid_t id = test_ssid();
    // The texts are literals, so this record is only encoded and never freed. The null at the end
    // becomes the zero word that closes the list.
    static dirct_file_rlist_t direct{7, id, const_cast<char *>("/d"), const_cast<char *>("n"),
                                     nullptr};
    std::string info_bytes;
    // The second 1 is the TRUE flag. The opaque part follows as 128 raw bytes without a length
    // word, being of fixed size.
    for (uint32_t w : {1u, 1u, 2u, 3u, 4u, 5u, 6u, 7u})
        info_bytes += word(w);
    info_bytes += std::string(128, '\x33') + word(8) + word(9) + word(10);
    const struct {
        const char *name;
        std::string bytes;
        std::function<bool_t(XDR *)> encode;
        std::function<bool_t(XDR *, std::string *)> decode_reencode;
    } rows[] = {
        {"info", info_bytes, [](XDR *x) { return xdr_ichunk_info_t(x, &info); },
         roundtrip(xdr_ichunk_info_t)},
        {"handoff", word(1) + word(2) + word(3) + word(4) + word(0) + word(5),
         [](XDR *x) { return xdr_handoff_info(x, &handoff); }, roundtrip(xdr_handoff_info)},
        {"direct file",
         word(7) + std::string(reinterpret_cast<char *>(&id), 20) + pad("/d") + pad("n") + word(0),
         [](XDR *x) { return xdr_dirct_file_rlist_t(x, &direct); },
         roundtrip(xdr_dirct_file_rlist_t)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (bool with_inline : {true, false}) {
            bool ok = false;
            EXPECT_EQ(hex(encode_with(row.encode, with_inline, &ok)), hex(row.bytes));
            EXPECT_TRUE(ok);
        }
        std::string again;
        uint32_t used = 0;
        ASSERT_TRUE(
            decode_with([&](XDR *x) { return row.decode_reencode(x, &again); }, row.bytes, &used));
        // A row passes only if no byte of its table is left over.
        EXPECT_EQ(used, row.bytes.size());
        EXPECT_EQ(hex(again), hex(row.bytes));
    }
}

TEST(MmdWire, UnionArmsAcceptOnlyTheirValues)
{
    const std::string err = err_bytes(23005);
    struct Case {
        const char *name;
        std::function<bool(const std::string &, uint32_t *)> decode;
        std::string bytes;
        bool accepted;
    };
    // A well-formed error follows status 2 even where the reply refuses it, so the refusal comes
    // from the status value and not from missing data. The plain and save-start replies take 2 as
    // another error status; the handoff, volume and device replies do not. The truncated row stops
    // 12 bytes into a 20-byte id.
    const std::vector<Case> cases = {
        {"mm_reply 0", decodes(xdr_mm_reply), word(0), true},
        {"mm_reply 1", decodes(xdr_mm_reply), word(1) + err, true},
        {"mm_reply 2", decodes(xdr_mm_reply), word(2) + err, true},
        {"mm_reply 3", decodes(xdr_mm_reply), word(3), false},
        {"sstart_reply 2", decodes(xdr_sstart_reply), word(2) + err, true},
        {"sstart_reply 0", decodes(xdr_sstart_reply),
         word(0) + std::string(20, 'i') + word(0) + word(1234), true},
        {"handoff 2", decodes(xdr_mm_handoff_reply), word(2) + err, false},
        {"vol_info 2", decodes(xdr_mm_vol_info_reply), word(2) + err, false},
        {"device_info 2", decodes(xdr_mm_device_info_reply), word(2) + err, false},
        {"device_info_v2 2", decodes(xdr_mm_device_info_reply_v2), word(2) + err, false},
        {"device_info_v3 2", decodes(xdr_mm_device_info_reply_v3), word(2) + err, false},
        {"device_info_v3 1", decodes(xdr_mm_device_info_reply_v3), word(1) + err, true},
        {"recitem 4", decodes(xdr_imm_recitem), word(4), true},
        {"recitem 5", decodes(xdr_imm_recitem), word(5), false},
        {"dfa 2", decodes(xdr_dfa_setup_info), word(2) + word(0), false},
        {"status truncated", decodes(xdr_sstart_reply), word(0) + std::string(12, 'i'), false},
    };
    for (const Case &c : cases) {
        uint32_t used = 0;
        EXPECT_EQ(c.decode(c.bytes, &used), c.accepted) << c.name;
        // How far a refused decode has read is left open.
        if (c.accepted) {
            EXPECT_EQ(used, c.bytes.size()) << c.name;
        }
    }
}

TEST(MmdWire, SegmentNamesAreBoundedAndEmptyListsAreOneWord)
{
    // The limit itself is still allowed; one character more is not.
    std::string longest(MM_QVRNAME_MAX, 'n'), too_long(MM_QVRNAME_MAX + 1, 'n');
    for (std::string *name : {&longest, &too_long}) {
        // Borrows the string's buffer, so this record is not freed.
        ichunk_setup_results r{name->data(), 1, 0, 0, 0};
        bool ok = false;
        const std::string b = encode_with([&](XDR *x) { return xdr_ichunk_setup_results(x, &r); },
                                          true, &ok);
        EXPECT_EQ(ok, name == &longest);
        // The same text on the wire from a peer is refused on decode too.
        const std::string wire = word(static_cast<uint32_t>(name->size())) + *name +
                                 std::string((4 - name->size() % 4) % 4, '\0') + word(1) + word(0) +
                                 word(0) + word(0);
        uint32_t used = 0;
        EXPECT_EQ(decodes(xdr_ichunk_setup_results)(wire, &used), name == &longest);
    }
    bool ok = false;
    // The routines take the address of the list head. A null head is an empty list, while the
    // address itself is valid.
    ssids_info_lst *a = nullptr;
    ssid_cid_lst *b = nullptr;
    ssids_dev_path_lst *c = nullptr;
    EXPECT_EQ(hex(encode_with([&](XDR *x) { return xdr_ssids_info_lst(x, &a); }, true, &ok)),
              "00000000");
    EXPECT_EQ(hex(encode_with([&](XDR *x) { return xdr_ssid_cid_lst(x, &b); }, true, &ok)),
              "00000000");
    EXPECT_EQ(hex(encode_with([&](XDR *x) { return xdr_ssids_dev_path_lst(x, &c); }, true, &ok)),
              "00000000");
}

// Optional records in the argument records: an absent record is one 0 word;
// the doubly optional lists are 0, or 1 then 0 when only the inner one is
// absent; the clone recover starts' text is at most 256 bytes.
TEST(MmdArgs, OptionalRecordsAndBoundedTexts)
{
    const ssid_t id = test_ssid();
    // Null pointers whose addresses are passed on: the outer level is then present and the inner
    // one absent, which gives 1 followed by 0.
    attr *no_attrs = nullptr;
    rlist_t *no_list = nullptr;
    std::string t256(256, 't'), t257(257, 't');
    struct Case {
        const char *name;
        std::function<bool_t(XDR *)> encode;
        bool ok;
        std::string prefix;  // hex the bytes start with
    };
    const std::vector<Case> cases = {
        {"clonestart absent",
         [&](XDR *x) {
             MM_CLONESTART_args a{nullptr};
             return xdr_MM_CLONESTART_args(x, &a);
         },
         true, "00000000"},
        {"clonestart inner absent",
         [&](XDR *x) {
             MM_CLONESTART_args a{&no_attrs};
             return xdr_MM_CLONESTART_args(x, &a);
         },
         true, "0000000100000000"},
        {"rstart64 absent list",
         [&](XDR *x) {
             // In words: 0 for the absent first record, 1 and 0 for the list that is present but
             // empty, then 7.
             MM_RSTART64_args a{nullptr, &no_list, 7};
             return xdr_MM_RSTART64_args(x, &a);
         },
         true, "00000000000000010000000000000007"},
        {"sstart64 absent ss",
         [&](XDR *x) {
             // After the absent record's zero word, 5 fills two words because the field is 64 bits
             // wide, and the id begins right after it.
             MM_SSTART64_args a{nullptr, 5, id};
             return xdr_MM_SSTART64_args(x, &a);
         },
         true, "000000000000000000000005a0a1a2a3"},
        {"crstart 256",
         [&](XDR *x) {
             // The prefix is a zero word for the absent record and then the length 256, which is
             // 0x100.
             MM_CRSTART_args a{nullptr, t256.data()};
             return xdr_MM_CRSTART_args(x, &a);
         },
         true, "0000000000000100"},
        {"crstart 257",
         [&](XDR *x) {
             MM_CRSTART_args a{nullptr, t257.data()};
             return xdr_MM_CRSTART_args(x, &a);
         },
         false, ""},
        {"crstart_new 257",
         [&](XDR *x) {
             MM_CRSTART_NEW_args a{nullptr, t257.data(), nullptr};
             return xdr_MM_CRSTART_NEW_args(x, &a);
         },
         false, ""},
        {"direct file separator",
         [&](XDR *x) {
             // The separator character is widened to a full word, so '/' ends up as 0000002f.
             MM_DIRECT_FILE_SAVE_args a{id, '/'};
             return xdr_MM_DIRECT_FILE_SAVE_args(x, &a);
         },
         true, hex(std::string(reinterpret_cast<const char *>(&id), 20)) + "0000002f"},
    };
    for (const Case &c : cases) {
        bool ok = false;
        const std::string b = hex(encode_with(c.encode, true, &ok));
        EXPECT_EQ(ok, c.ok) << c.name;
        // Refused rows are judged by the result alone, since a failed encoding may leave some
        // bytes behind.
        if (c.ok) {
            EXPECT_EQ(b.substr(0, c.prefix.size()), c.prefix) << c.name;
        }
    }
}

// Whole argument records against the procedure table: every field in order
// through the last one.
TEST(MmdArgs, WholeRecordsFollowTheProcedureTable)
{
    ssid_t five;
    // Gives a full id made from the number 5. The records below that carry it send a single word,
    // 00000005, whereas the cr update64 row sends all 20 bytes of its id.
    ssid5_to_ssid(&five, 5);
    const ssid_t id = test_ssid();
    const std::string id_hex = hex(std::string(reinterpret_cast<const char *>(&id), 20));
    rlist_t *no_list = nullptr;
    const struct {
        const char *name;
        std::function<bool_t(XDR *)> encode;
        std::string bytes;  // hex
    } rows[] = {
        {"send",
         [&](XDR *x) {
             MM_SEND_args a{five, TRUE, 7};
             return xdr_MM_SEND_args(x, &a);
         },
         "000000050000000100000007"},
        {"ichunk setup",
         [&](XDR *x) {
             MM_ICHUNK_SETUP_args a{five, 0x6148006};
             return xdr_MM_ICHUNK_SETUP_args(x, &a);
         },
         "0000000506148006"},
        {"one ichunk",
         [&](XDR *x) {
             // ICHUNK_DATA appears as ffffffff, followed by the other three fields of the chunk in
             // declaration order.
             MM_ONE_ICHUNK_args a{five, {ICHUNK_DATA, 1, 2, 3}};
             return xdr_MM_ONE_ICHUNK_args(x, &a);
         },
         "00000005ffffffff000000010000000200000003"},
        {"rstart new 2",
         [&](XDR *x) {
             // The words are 0 for the absent first record, 1 and 0 for the empty list behind a
             // valid pointer, 7, and a last 0 for the absent final record.
             MM_RSTART_NEW_2_args a{nullptr, &no_list, 7, nullptr};
             return xdr_MM_RSTART_NEW_2_args(x, &a);
         },
         "00000000000000010000000000000007"
         "00000000"},
        {"cr update64",
         [&](XDR *x) {
             // The value has only its high word set, so exchanged halves would show: 00000001
             // comes first and 00000000 second.
             MM_CR_UPDATE64_args a{id, 1ull << 32, 9};
             return xdr_MM_CR_UPDATE64_args(x, &a);
         },
         id_hex + "0000000100000000"
                  "0000000000000009"},
    };
    for (const auto &row : rows) {
        bool ok = false;
        EXPECT_EQ(hex(encode_with(row.encode, true, &ok)), row.bytes) << row.name;
        EXPECT_TRUE(ok) << row.name;
    }
}

// A fake handle: decodes canned reply bytes into the caller's storage and
// reports the status given; records what the stub asked for.
struct FakeCall {
    std::string reply;
    clnt_stat status = RPC_SUCCESS;
    // Stays 0 until a call arrives, which lets a test prove that none was made.
    unsigned long proc = 0;
    timeval timeout{};
};
// The functions in the operations table receive no test data of their own, so they find the
// current FakeCall here. It points at a local of the running test.
FakeCall *Fake = nullptr;

clnt_stat fake_call(CLIENT *, unsigned long proc, xdrproc_t, void *, xdrproc_t xres, void *resp,
                    timeval timeout)
{
    // Recorded before the decode, so the request can be inspected even when the reply cannot be
    // read.
    Fake->proc = proc;
    Fake->timeout = timeout;
    XDR x;
    __qjmo_xdrmem_create(&x, Fake->reply.data(), static_cast<int>(Fake->reply.size()), XDR_DECODE);
    // The reply is decoded whatever status was asked for, and may leave the result half filled. A
    // decode failure is reported only in place of success; a status set by the test takes
    // precedence.
    if (xres && !xres(&x, resp) && Fake->status == RPC_SUCCESS)
        return RPC_CANTDECODERES;
    return Fake->status;
}
void fake_geterr(CLIENT *, rpc_err *e)
{
    e->re_status = Fake->status;
}
void fake_void(CLIENT *) {}
// Claims success but releases nothing, so anything a reply allocated is still there for the stub
// or the test to free.
bool_t fake_freeres(CLIENT *, xdrproc_t, void *)
{
    return TRUE;
}
bool_t fake_control(CLIENT *, unsigned int, void *)
{
    return FALSE;
}
// Filled by position, so the entries have to keep the member order of clnt_ops.
const clnt_ops Fake_ops = {fake_call,    fake_void, fake_geterr,
                           fake_freeres, fake_void, fake_control};

TEST(MmdStubs, FailedCallsLeaveNoHalfFilledStorage)
{
    FakeCall fake;
    Fake = &fake;
    CLIENT clnt{nullptr, &Fake_ops, nullptr};
    const ssid_t id = test_ssid();
    // A device reply cut off after three of its strings: the decode has
    // allocated them when it fails.
    std::string truncated = word(0);
    // Each string is a length word and four characters with no padding, so the reply ends cleanly
    // after the third and the decoder runs dry on the next field.
    for (int i = 0; i < 3; ++i)
        truncated += word(4) + "text";
    fake.reply = truncated;
    mm_device_info_reply res;
    // Fills the storage with a nonzero pattern, so that the zeros expected below can come only
    // from the stub.
    std::memset(&res, 0x5A, sizeof res);
    EXPECT_EQ(clntmm_get_device_info_5(&id, nullptr, &clnt, &res), nullptr);
    const mm_device_info_reply zero{};
    // After a failure nothing may remain, neither the pattern nor pointers to the strings that had
    // been read.
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof res), 0);
    EXPECT_EQ(fake.proc, MM_GET_DEVICE_INFO);
    EXPECT_EQ(fake.timeout.tv_sec, 25);

    // A complete reply is handed over; a void stub gives its token only on
    // success; a bool lands in the caller's integer.
    fake.reply = word(0) + std::string(20, 's') + word(0) + word(99);
    sstart_reply sr;
    // Success returns the caller's own storage, so the stub allocates no result record.
    ASSERT_EQ(clntmm_sstart64_5(nullptr, 0, &id, &clnt, &sr), &sr);
    EXPECT_EQ(sr.u.ok.savetime, 99);
    EXPECT_EQ(fake.proc, MM_SSTART64);
    fake.reply.clear();
    // This procedure has no result to store, so null storage is fine and a non-null return means
    // no more than success.
    EXPECT_NE(clntmm_mark64_5(&id, 5, &clnt, nullptr), nullptr);
    fake.status = RPC_TIMEDOUT;
    EXPECT_EQ(clntmm_mark64_5(&id, 5, &clnt, nullptr), nullptr);
    fake.status = RPC_SUCCESS;
    fake.reply = word(1);
    // The wire bool is one word; it must reach this integer as 1.
    int32_t flag = 0;
    EXPECT_EQ(clntmm_direct_file_more_room_5(&id, 10, &clnt, &flag), &flag);
    EXPECT_EQ(flag, 1);
    // Cleared because fake goes out of scope here.
    Fake = nullptr;
}

// The third device query needs at least one save set: without a list no call
// goes out, with one the daemon's answer is handed over.
TEST(MmdStubs, DeviceQueryWithoutSaveSetsSendsNothing)
{
    FakeCall fake;
    Fake = &fake;
    CLIENT clnt{nullptr, &Fake_ops, nullptr};
    fake.reply = word(1) + err_bytes(7);
    mm_device_info_reply_v3 res{};
    // The null return comes with no call made: the procedure number is still 0, although a
    // readable reply was waiting.
    EXPECT_EQ(clntmm_get_device_info_3_5(nullptr, nullptr, &clnt, &res), nullptr);
    EXPECT_EQ(fake.proc, 0u);
    ssid_lst one{test_ssid(), nullptr};
    // The same reply now arrives. Its status 1 is the daemon's refusal, not a failed call, so the
    // stub still returns the storage and the error is found inside it.
    ASSERT_EQ(clntmm_get_device_info_3_5(&one, nullptr, &clnt, &res), &res);
    EXPECT_EQ(fake.proc, MM_GET_DEVICE_INFO_3);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.u.error.code, 7);
    // The answer was handed over, so freeing the error's contents falls to the caller.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info_reply_v3), &res);
    Fake = nullptr;
}

TEST(MmdWire, RetrieveReplyHoldsTheStreamAndNeverEncodes)
{
    char byte = 0;
    XDR x;
    __qjmo_xdrmem_create(&x, &byte, 1, XDR_DECODE);
    mmretrieve_reply r{};
    ASSERT_TRUE(xdr_mmretrieve_reply(&x, &r));
    // The reply keeps the address of the stream and reads nothing from it, so the position stays
    // at 0 for whoever reads next. The stream must live as long as the reply is used.
    EXPECT_EQ(r.stream, &x);
    EXPECT_EQ(XDR_GETPOS(&x), 0u);
    XDR y;
    __qjmo_xdrmem_create(&y, &byte, 1, XDR_ENCODE);
    EXPECT_FALSE(xdr_mmretrieve_reply(&y, &r));
}

}  // namespace

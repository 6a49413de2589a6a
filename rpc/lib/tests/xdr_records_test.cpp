// Wire forms of value lists, attribute lists, error records and structured
// texts.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// Copies the texts into strings, so the result can be compared as a whole and does not depend on
// the nodes afterwards. A null list gives an empty vector.
std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

}  // namespace

TEST(XdrRecordsVallist, WireFormAndRoundTrip)
{
    // The arguments are the texts in order, and the null pointer ends them. An empty string is
    // therefore an ordinary element and not the end.
    val *list = vallist_build("a", "bc", nullptr);
    // xdr_vallist starts straight at the head's text. Each text is followed by a flag saying
    // whether another node comes, so "a", "bc" takes six words: length 1, "a" padded to four
    // bytes, flag 1, length 2, "bc" padded, flag 0.
    std::string wire = encode([&](XDR *x) { return xdr_vallist(x, list); });
    EXPECT_EQ("00000001"
              "61000000"
              "00000001"
              "00000002"
              "62630000"
              "00000000",
              hex(wire));
    // libtirpc reads the same bytes as strings and booleans.
    TempDir d;
    // 4294967295 is the largest 32-bit bound, so the peer puts no smaller limit on the strings.
    // The "end 24" it prints equals the six words encoded above, so no byte is left over.
    PeerResult peer = run_peer({"decode", write_temp(d, "v.xdr", wire)},
                               "string 4294967295 -\nbool 0\nstring 4294967295 -\nbool 0\n");
    EXPECT_EQ("string 4294967295 61\nbool 1\nstring 4294967295 6263\nbool 0\nend 24\n", peer.out);

    // The pointer form puts a presence word in front of the same bytes, which is why the expected
    // text is 00000001 plus the earlier wire.
    std::string p_wire = encode([&](XDR *x) { return xdr_vallist_p(x, &list); });
    EXPECT_EQ("00000001" + hex(wire), hex(p_wire));
    // Nodes are sized to their texts, however long.
    std::string longtext(300, 'L');
    val *big = vallist_build("x", longtext.c_str(), "", nullptr);
    Decoder dec(encode([&](XDR *x) { return xdr_vallist_p(x, &big); }));
    // Starting from a null pointer makes the decoder allocate every node, the head included.
    val *back = nullptr;
    ASSERT_TRUE(xdr_vallist_p(&dec.x, &back));
    EXPECT_EQ((std::vector<std::string>{"x", longtext, ""}), texts(back));
    // Freeing uses the same routine as decoding, with only the operation in the stream switched.
    // It must also reset the caller's pointer to null, as a second use would otherwise reach freed
    // nodes.
    dec.x.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_vallist_p(&dec.x, &back));
    EXPECT_EQ(nullptr, back);
    // Absent list.
    val *none = nullptr;
    EXPECT_EQ("00000000", hex(encode([&](XDR *x) { return xdr_vallist_p(x, &none); })));
    vallist_free(list);
    vallist_free(big);
}

// xdr_vallist gets the head by value, so it can fill the head but cannot replace it. Later nodes
// hang off a next pointer and can be exchanged for larger ones. Here "first" (5 characters) fits
// the head made for 10, while 200 characters do not fit the node made for "s".
TEST(XdrRecordsVallist, ReusedNodesGrowAndHeadIsFilledInPlace)
{
    std::string longer(200, 'q');
    val *src = vallist_build("first", longer.c_str(), nullptr);
    std::string wire = encode([&](XDR *x) { return xdr_vallist(x, src); });
    // An existing short chain: the second node is too small and is replaced.
    val *dst = vallist_build("0123456789", "s", nullptr);
    Decoder dec(wire);
    ASSERT_TRUE(xdr_vallist(&dec.x, dst));
    EXPECT_EQ((std::vector<std::string>{"first", longer}), texts(dst));
    dec.x.x_op = XDR_FREE;
    // In this form XDR_FREE releases the nodes behind the head and clears its next pointer. The
    // head stays with the caller, so val_free is still needed after it.
    ASSERT_TRUE(xdr_vallist(&dec.x, dst));
    EXPECT_EQ(nullptr, dst->next);
    val_free(dst);
    vallist_free(src);
}

TEST(XdrRecordsVallist, BadFlagsFail)
{
    // One encoded text: length 1, then "a" with three bytes of padding. The explicit size 4 is
    // needed because a plain literal would end at its first zero byte.
    std::string a = be32(1) + std::string("a\0\0\0", 4);
    std::string table[] = {
        be32(1) + a + be32(2),                 // more flag 2
        be32(2) + a + be32(0),                 // present flag 2
        be32(1) + be32(0xFFFFFFF0u) + "abcd",  // length beyond the data
    };
    // Flags other than 0 and 1 must be refused. The first row fails only after a whole text has
    // been read, so the free pass must cope with a partly decoded list as well as with nothing at
    // all, and leave a null pointer in either case.
    for (auto &wire : table) {
        Decoder dec(wire);
        val *list = nullptr;
        EXPECT_FALSE(xdr_vallist_p(&dec.x, &list)) << hex(wire);
        dec.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_vallist_p(&dec.x, &list));
        EXPECT_EQ(nullptr, list);
    }
}

TEST(XdrRecordsAttrlist, WireFormLimitsAndRoundTrip)
{
    // Without a value the attribute takes four words: name length 1, padded name, has-values flag
    // 0 and more flag 0.
    attr *one = attr_new("x", nullptr);
    EXPECT_EQ("00000001"
              "78000000"
              "00000000"
              "00000000",
              hex(encode([&](XDR *x) { return xdr_attrlist(x, one); })));
    attr_elem_free(one);

    // Each attribute is a name, its values and a null pointer; one further null pointer ends the
    // list. This call gives "name" with two values, "empty" with none and "type" with one.
    attr *list = attrlist_build("name", "alpha", "beta", nullptr, "empty", nullptr, "type",
                                "NSR client", nullptr, nullptr);
    std::string wire = encode([&](XDR *x) { return xdr_attrlist_p(x, &list); });
    Decoder dec(wire);
    attr *back = nullptr;
    ASSERT_TRUE(xdr_attrlist_p(&dec.x, &back));
    // Both lists are flattened to names and "="-prefixed values, for example name, =alpha, =beta,
    // empty. The prefix keeps a value from passing for a name, so a value attached to the wrong
    // attribute shows up as a difference.
    std::vector<std::string> got;
    for (attr *a = back; a; a = a->next) {
        got.push_back(a->name);
        for (const val *v = a->values; v; v = v->next)
            got.push_back(std::string("=") + v->text);
    }
    std::vector<std::string> want;
    for (attr *a = list; a; a = a->next) {
        want.push_back(a->name);
        for (const val *v = a->values; v; v = v->next)
            want.push_back(std::string("=") + v->text);
    }
    EXPECT_EQ(want, got);
    dec.x.x_op = XDR_FREE;
    ASSERT_TRUE(xdr_attrlist_p(&dec.x, &back));
    EXPECT_EQ(nullptr, back);
    attrlist_free(list);

    // A name of 65 characters fails to encode, and to decode before
    // anything is allocated for it.
    std::string n65(65, 'n');
    attr *toolong = attr_new(n65.c_str(), nullptr);
    std::vector<char> buf(1024);
    XDR x;
    // The attribute would need 4 + 68 + 4 + 4 = 80 bytes, so the 1024-byte buffer cannot be the
    // cause of the failure. It has to come from the name length.
    __qjmo_xdrmem_create(&x, buf.data(), 1024, XDR_ENCODE);
    EXPECT_FALSE(xdr_attrlist(&x, toolong));
    attr_elem_free(toolong);
    // The first attribute is valid and its more flag is 1; the second announces 65 characters and
    // really carries them with three bytes of padding. The refusal is thus due to the limit and
    // not to missing data.
    std::string second = be32(1) + std::string("a\0\0\0", 4) + be32(0) + be32(1) + be32(65) + n65 +
                         std::string(3, '\0') + be32(0) + be32(0);
    Decoder d2(second);
    attr *head = nullptr;
    // xdr_attrlist_ref reads no presence word and allocates the head itself, so the bytes start
    // directly with the first name.
    EXPECT_FALSE(xdr_attrlist_ref(&d2.x, &head));
    ASSERT_NE(nullptr, head);
    EXPECT_STREQ("a", head->name);
    // The attribute decoded before the failure stays reachable for the caller to free, and nothing
    // is linked behind it although the wire announced a second one.
    EXPECT_EQ(nullptr, head->next);
    d2.x.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_attrlist_ref(&d2.x, &head));
    EXPECT_EQ(nullptr, head);
}

TEST(XdrRecordsAttrlist, BadFlagsFail)
{
    std::string a = be32(1) + std::string("a\0\0\0", 4);
    std::string table[] = {
        a + be32(2),                                  // has-values flag 2
        a + be32(0) + be32(2),                        // more flag 2
        a + be32(1) + be32(1) + "v\0\0\0" + be32(7),  // value list more flag 7
    };
    for (auto &wire : table) {
        Decoder dec(wire);
        attr *head = nullptr;
        EXPECT_FALSE(xdr_attrlist_ref(&dec.x, &head)) << hex(wire);
        // A failed decode may leave a head behind, so the caller has to run the free pass after
        // failure as well as after success.
        dec.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_attrlist_ref(&dec.x, &head));
    }
}

TEST(XdrRecordsErrinfo, ShortFullAndEmptyForms)
{
    // Without structured text: code and text only.
    errinfo plain{};
    plain.code = 15022;
    plain.text = strdup("Invalid argument");
    std::string wire = encode([&](XDR *x) { return xdr_errinfo(x, &plain); });
    EXPECT_EQ(hex(be32(15022) + be32(16) + "Invalid argument"), hex(wire));
    {
        Decoder dec(wire);
        errinfo back{};
        ASSERT_TRUE(xdr_errinfo(&dec.x, &back));
        EXPECT_EQ(15022, back.code);
        EXPECT_STREQ("Invalid argument", back.text);
        dec.x.x_op = XDR_FREE;
        xdr_errinfo(&dec.x, &back);
        EXPECT_EQ(nullptr, back.text);
    }
    free(plain.text);

    // With structured text: the identity and the arguments travel.
    errinfo *e = msg_create(28246, 10002, "can't remove file '%s'\n", ARGDESC_FILE, "/tmp/x y");
    ASSERT_NE(nullptr, e);
    // Fixed values replace whatever the new record holds, so the decoded fields can be compared
    // with known numbers.
    e->time = 1700000000;
    e->thread_id = 77;
    e->pid = 4242;
    e->act_id = 9;
    std::snprintf(e->host, sizeof e->host, "%s", "hostA");
    // The program name is a heap string, so the old one is released before the replacement is
    // stored. Its space, like the one in "/tmp/x y", checks that such texts come back as one
    // piece.
    free(e->program);
    e->program = strdup("prog name");
    wire = encode([&](XDR *x) { return xdr_errinfo(x, e); });
    {
        Decoder dec(wire);
        errinfo back{};
        ASSERT_TRUE(xdr_errinfo(&dec.x, &back));
        EXPECT_EQ(e->code, back.code);
        EXPECT_STREQ(e->text, back.text);
        EXPECT_EQ(1700000000, back.time);
        EXPECT_EQ(77u, back.thread_id);
        EXPECT_EQ(4242, back.pid);
        EXPECT_EQ(9u, back.act_id);
        EXPECT_STREQ("hostA", back.host);
        ASSERT_NE(nullptr, back.program);
        EXPECT_STREQ("prog name", back.program);
        EXPECT_EQ(28246, back.structext.id);
        // This assertion stops the test before args[0] is read if no argument was decoded.
        ASSERT_EQ(1, back.structext.argcount);
        EXPECT_EQ(ARGDESC_FILE, back.structext.args[0]->argdesc);
        EXPECT_STREQ("/tmp/x y", back.structext.args[0]->arg);
        dec.x.x_op = XDR_FREE;
        xdr_errinfo(&dec.x, &back);
    }
    msg_free(e);

    // Code 0 with an empty text: an empty body.
    errinfo empty{};
    empty.text = strdup("");
    wire = encode([&](XDR *x) { return xdr_errinfo(x, &empty); });
    EXPECT_EQ("0000000000000000", hex(wire));
    Decoder dec(wire);
    errinfo back{};
    ASSERT_TRUE(xdr_errinfo(&dec.x, &back));
    // An empty text decodes to an allocated empty string and not to null. The caller owns it and
    // has to free it.
    ASSERT_NE(nullptr, back.text);
    EXPECT_STREQ("", back.text);
    free(back.text);
    free(empty.text);
}

TEST(XdrRecordsErrinfo, OldForm)
{
    errinfo e{};
    e.code = 7;
    // The literal is only read while encoding. This record must not be passed to a free pass,
    // since its text does not come from the heap.
    e.text = const_cast<char *>("old text");
    std::string wire = encode([&](XDR *x) { return xdr_olderrinfo(x, &e); });
    EXPECT_EQ(hex(be32(7) + be32(8) + "old text"), hex(wire));
    Decoder dec(wire);
    errinfo back{};
    ASSERT_TRUE(xdr_olderrinfo(&dec.x, &back));
    EXPECT_STREQ("old text", back.text);
    free(back.text);
}

TEST(XdrRecordsStructext, PlainStringAndRoundTrip)
{
    // The text has 11 characters, so one zero byte pads it to 12. A body that is just a string,
    // without identity or arguments, is accepted and becomes the form, with id 0 and no arguments.
    std::string plain = "just a text";
    Decoder dec(be32(static_cast<uint32_t>(plain.size())) + plain + std::string(1, '\0'));
    structext s{};
    ASSERT_TRUE(xdr_structext(&dec.x, &s));
    EXPECT_EQ(0, s.id);
    EXPECT_STREQ("just a text", s.form);
    EXPECT_EQ(0, s.argcount);
    dec.x.x_op = XDR_FREE;
    ASSERT_TRUE(xdr_structext(&dec.x, &s));
    EXPECT_EQ(nullptr, s.form);

    // Arguments are pairs of a descriptor and a text. The integer is passed as the string "12"
    // too, and only its descriptor marks it as a number.
    structext *st = msg_structext_create(555, "%s has %s", ARGDESC_HOST, "hostB", ARGDESC_INT,
                                         "12");
    ASSERT_NE(nullptr, st);
    std::string wire = encode([&](XDR *x) { return xdr_structext(x, st); });
    Decoder d2(wire);
    structext back{};
    ASSERT_TRUE(xdr_structext(&d2.x, &back));
    EXPECT_EQ(555, back.id);
    EXPECT_STREQ("%s has %s", back.form);
    ASSERT_EQ(2, back.argcount);
    EXPECT_STREQ("hostB", back.args[0]->arg);
    EXPECT_EQ(ARGDESC_INT, back.args[1]->argdesc);
    d2.x.x_op = XDR_FREE;
    xdr_structext(&d2.x, &back);
    EXPECT_EQ(0, back.argcount);
    // Absent: an empty body.
    structext none{};
    EXPECT_EQ("00000000", hex(encode([&](XDR *x) { return xdr_structext(x, &none); })));
}

namespace {

// Lists in the text form the libtirpc peer reads and prints: attributes
// separated by ';', NAME or NAME:VALUE,VALUE...; texts in hex, "-" empty.
std::string peer_text(const val *v)
{
    std::string s;
    for (; v; v = v->next)
        s += hex(std::string(v->text)) + (v->next ? "," : "");
    return s;
}

// Adds the colon only when there are values, so an attribute without values differs from one
// holding a single empty value. For example "k" with "v" and "w", then "z" without values, gives
// 6b:76,77;7a.
std::string peer_text(const attr *a)
{
    std::string s;
    for (; a; a = a->next) {
        s += hex(std::string(a->name));
        if (a->values)
            s += ":" + peer_text(a->values);
        if (a->next)
            s += ";";
    }
    return s;
}

}  // namespace

TEST(XdrRecordsPeer, ListsMatchLibtirpcByteForByte)
{
    // 64 characters is the longest name that passes, as 65 is refused in the attribute test above.
    // The 300-character text checks that values are not held to that limit.
    std::string v300(300, 'v'), n64(64, 'n');
    val *values[] = {
        vallist_build("a", "bc", nullptr),
        vallist_build("", nullptr),
        vallist_build("x", v300.c_str(), "", "three", nullptr),
    };
    // The values "1", "22", "333" and "4444" need 3, 2, 1 and 0 bytes of padding, so all four
    // cases are compared with the peer. The attribute that carries them has an empty name.
    attr *attrs[] = {
        attr_new("x", nullptr),
        attrlist_build("name", "alpha", "beta", nullptr, "empty", nullptr, "v", "", nullptr,
                       nullptr),
        attrlist_build(n64.c_str(), v300.c_str(), nullptr, "", "1", "22", "333", "4444", nullptr,
                       nullptr),
    };
    TempDir d;
    for (val *list : values) {
        std::string ours = encode([&](XDR *x) { return xdr_vallist(x, list); });
        std::string text = peer_text(list);
        // libtirpc reads our bytes as the same list ...
        PeerResult dec = run_peer({"decode", write_temp(d, "v.xdr", ours)}, "vallist -\n");
        // The "end" count must equal our size, which shows that the peer used up every byte and
        // did not merely read a matching list from the front.
        EXPECT_EQ("vallist " + text + "\nend " + std::to_string(ours.size()) + "\n", dec.out);
        // ... and writes the same bytes for it, which we read back.
        PeerResult enc = run_peer({"encode"}, "vallist " + text + "\n");
        ASSERT_EQ(0, enc.status);
        EXPECT_EQ(hex(ours), hex(enc.out));
        // The peer writes the bare list, while xdr_vallist_p expects a presence word first, so the
        // word is added here. The attribute loop below needs none because xdr_attrlist_ref reads
        // the bare form.
        Decoder back(be32(1) + enc.out);
        val *got = nullptr;
        ASSERT_TRUE(xdr_vallist_p(&back.x, &got));
        EXPECT_EQ(text, peer_text(got));
        vallist_free(got);
        vallist_free(list);
    }
    for (attr *list : attrs) {
        std::string ours = encode([&](XDR *x) { return xdr_attrlist(x, list); });
        std::string text = peer_text(list);
        PeerResult dec = run_peer({"decode", write_temp(d, "a.xdr", ours)}, "attrlist -\n");
        EXPECT_EQ("attrlist " + text + "\nend " + std::to_string(ours.size()) + "\n", dec.out);
        PeerResult enc = run_peer({"encode"}, "attrlist " + text + "\n");
        ASSERT_EQ(0, enc.status);
        EXPECT_EQ(hex(ours), hex(enc.out));
        Decoder back(enc.out);
        attr *got = nullptr;
        ASSERT_TRUE(xdr_attrlist_ref(&back.x, &got));
        EXPECT_EQ(text, peer_text(got));
        back.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_attrlist_ref(&back.x, &got));
        attrlist_free(list);
    }
}

TEST(XdrRecordsMalformed, EveryTruncationFailsCleanly)
{
    std::string v300(300, 'w');
    attr *list = attrlist_build("name", "alpha", v300.c_str(), nullptr, "e", nullptr, "t", "x",
                                nullptr, nullptr);
    std::string wire = encode([&](XDR *x) { return xdr_attrlist_ref(x, &list); });
    attrlist_free(list);
    // Every proper prefix must fail, even one that ends exactly between two attributes: the list
    // is complete only once the last more flag of 0 has been read. The full length is left out
    // because it would succeed.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        Decoder dec(wire.substr(0, cut));
        attr *head = nullptr;
        EXPECT_FALSE(xdr_attrlist_ref(&dec.x, &head)) << cut;
        dec.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_attrlist_ref(&dec.x, &head));
        EXPECT_EQ(nullptr, head);
    }
}

TEST(XdrRecordsMalformed, LengthsBeyondTheDataAndBadFlags)
{
    std::string a = be32(1) + std::string("a\0\0\0", 4);
    struct Case {
        const char *what;
        std::string wire;
    } attr_cases[] = {
        {"first name of 65", be32(65) + std::string(68, 'n') + be32(0) + be32(0)},
        {"name length far beyond the data", be32(0x7FFFFFF0u) + "abcd"},
        {"value length beyond the data", a + be32(1) + be32(0xFFFFFFF0u) + "abcd"},
        {"second name length beyond the data", a + be32(0) + be32(1) + be32(40) + "ab"},
        {"has-values flag 0x100", a + be32(0x100)},
        {"more flag -1", a + be32(0) + be32(0xFFFFFFFFu)},
    };
    for (const Case &c : attr_cases) {
        attr *head = nullptr;
        // Each body is tried through both entry points: with a presence word through
        // xdr_attrlist_p, then bare through xdr_attrlist_ref. The free pass in between resets head
        // to null, so the second decode starts from nothing.
        Decoder dec(be32(1) + c.wire);
        EXPECT_FALSE(xdr_attrlist_p(&dec.x, &head)) << c.what;
        dec.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_attrlist_p(&dec.x, &head));
        EXPECT_EQ(nullptr, head);
        Decoder dec2(c.wire);
        EXPECT_FALSE(xdr_attrlist_ref(&dec2.x, &head)) << c.what;
        dec2.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_attrlist_ref(&dec2.x, &head));
    }
    // Error and structured-text bodies: counts beyond the data or at the limit.
    std::string body_cases[] = {
        be32(7) + be32(0xFFFFFFFCu),    // the count limit itself
        be32(7) + be32(100) + "short",  // beyond the data
        be32(7) + be32(0x7FFFFFFFu) + "abcd",
    };
    for (const std::string &wire : body_cases) {
        Decoder dec(wire);
        errinfo e{};
        EXPECT_FALSE(xdr_errinfo(&dec.x, &e)) << hex(wire);
        EXPECT_EQ(nullptr, e.text);
        // Dropping the four bytes of the code leaves a body that begins with the length, which is
        // what xdr_structext reads. One table thus serves both decoders.
        Decoder dec2(wire.substr(4));
        structext s{};
        EXPECT_FALSE(xdr_structext(&dec2.x, &s)) << hex(wire);
        EXPECT_EQ(nullptr, s.form);
    }
}

TEST(XdrRecordsVallist, NodesAreNeverWrittenPast)
{
    std::string longtext(100, 'L');
    val *src = vallist_build(longtext.c_str(), "b", nullptr);
    std::string wire = encode([&](XDR *x) { return xdr_vallist(x, src); });
    vallist_free(src);
    {
        // A head too small for the first text fails instead of overflowing.
        val *head = val_new("");
        Decoder dec(wire);
        EXPECT_FALSE(xdr_vallist(&dec.x, head));
        // The refusal must come before anything is copied, so the head still shows its own empty
        // text.
        EXPECT_STREQ("", head->text);
        val_free(head);
    }
    {
        // The generic reference form makes a 16-byte head: same answer.
        Decoder dec(wire);
        char *obj = nullptr;
        // With a null object the reference routine allocates the 16 bytes and hands them to the
        // callback. The lambda captures nothing, so it can be passed as a plain function pointer.
        EXPECT_FALSE(__qjmo_xdr_reference(&dec.x, &obj, 16, [](XDR *x, void *p) {
            return xdr_vallist(x, static_cast<val *>(p));
        }));
        // The 16-byte object may still be there after the failure and then belongs to the caller.
        // Freeing a null pointer does nothing, so both outcomes are covered.
        std::free(obj);
    }
    {
        // A head with room (its allocation, not its current text) is filled.
        std::string room(120, 'r');
        // Space made for 120 characters takes the 100-character text. The head has no next node,
        // so the decoder has to create the one for "b" itself.
        val *head = val_new(room.c_str());
        Decoder dec(wire);
        ASSERT_TRUE(xdr_vallist(&dec.x, head));
        EXPECT_EQ((std::vector<std::string>{longtext, "b"}), texts(head));
        dec.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_vallist(&dec.x, head));
        val_free(head);
    }
}

TEST(XdrRecordsReuse, ChainsLongerThanTheListAreCut)
{
    val *two = vallist_build("p", "q", nullptr);
    std::string vwire = encode([&](XDR *x) { return xdr_vallist_p(x, &two); });
    vallist_free(two);
    // The wire holds two texts and the chain three nodes. After decoding, the list must end at
    // "q"; a leftover link would make "old3" look like a received value.
    val *old = vallist_build("old1", "old2", "old3", nullptr);
    Decoder dv(vwire);
    ASSERT_TRUE(xdr_vallist_p(&dv.x, &old));
    EXPECT_EQ((std::vector<std::string>{"p", "q"}), texts(old));
    vallist_free(old);

    attr *one = attr_new("z", nullptr);
    std::string awire = encode([&](XDR *x) { return xdr_attrlist(x, one); });
    attr_elem_free(one);
    // xdr_attrlist fills the head in place, so the caller provides it with the full head size.
    // Zeroing matters because the decoder looks at the existing next and values pointers. Memory
    // from calloc goes back through free.
    attr *head = static_cast<attr *>(std::calloc(1, XDR_ATTR_HEAD_SIZE));
    head->next = attrlist_build("stale1", nullptr, "stale2", "v", nullptr, nullptr);
    Decoder da(awire);
    ASSERT_TRUE(xdr_attrlist(&da.x, head));
    EXPECT_STREQ("z", head->name);
    EXPECT_EQ(nullptr, head->next);
    EXPECT_EQ(nullptr, head->values);
    std::free(head);
}

TEST(XdrRecordsSsnchnl, StartRequestIsAlwaysPresent)
{
    // The four words are the four members, 433 being 0x1b1, with the null attribute list as a
    // final 0. Unlike xdr_vallist_p, this pointer form writes no presence word of its own.
    ssnchnl_start_req req{1, 433, 1, nullptr};
    ssnchnl_start_req *p = &req;
    std::string wire = encode([&](XDR *x) { return xdr_ssnchnl_start_req_p(x, &p); });
    EXPECT_EQ("00000001"
              "000001b1"
              "00000001"
              "00000000",
              hex(wire));
    req.attrs = attr_new("k", "v");
    wire = encode([&](XDR *x) { return xdr_ssnchnl_start_req_p(x, &p); });
    Decoder dec(wire);
    ssnchnl_start_req *back = nullptr;
    ASSERT_TRUE(xdr_ssnchnl_start_req_p(&dec.x, &back));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(433u, back->second);
    ASSERT_NE(nullptr, back->attrs);
    EXPECT_STREQ("k", back->attrs->name);
    ASSERT_NE(nullptr, back->attrs->values);
    EXPECT_STREQ("v", back->attrs->values->text);
    dec.x.x_op = XDR_FREE;
    // The decoder allocated the request, so the free pass releases it with its attributes and
    // clears the pointer. The request that was encoded lives on the stack, and only its attribute
    // list is freed by hand.
    EXPECT_TRUE(xdr_ssnchnl_start_req_p(&dec.x, &back));
    EXPECT_EQ(nullptr, back);
    attrlist_free(req.attrs);
}

namespace {

// A stream with no positions and no bound (a FILE over the bytes): the
// decoders can neither peek at a length nor check it against the data.
struct StdioDecoder {
    std::string bytes;
    FILE *f = nullptr;
    XDR x{};
    // fmemopen reads from the given buffer without copying it, so the bytes are kept as a member
    // that lives as long as the FILE.
    explicit StdioDecoder(std::string b) : bytes(std::move(b))
    {
        f = fmemopen(bytes.data(), bytes.size(), "r");
        xdrstdio_create(&x, f, XDR_DECODE);
    }
    ~StdioDecoder()
    {
        // The stream still refers to the FILE, so it is destroyed before the FILE is closed.
        XDR_DESTROY(&x);
        std::fclose(f);
    }
};

}  // namespace

// A text cut short after announcing its length must leave nothing behind
// once the caller frees what was decoded: the leak checker of the sanitizer
// build is the judge (10 such calls once kept 82 MB of a server).
TEST(XdrRecordsHostile, TextsCutShortLeaveNothingAllocated)
{
    const std::string a = be32(1) + std::string("a\0\0\0", 4);
    const std::string big = be32(5000000) + std::string(100, 'x');  // 5 MB announced, 100 sent
    struct Case {
        const char *what;
        std::string wire;
        int kind;  // 0 value list, 1 attribute list, 2 error record, 3 structured text
    } cases[] = {
        {"first value", be32(1) + big, 0},
        {"second value", be32(1) + be32(1) + "v\0\0\0" + be32(1) + big, 0},
        {"attribute value", be32(1) + a + be32(1) + big, 1},
        {"value of a second attribute", be32(1) + a + be32(0) + be32(1) + a + be32(1) + big, 1},
        {"error text", be32(7) + big, 2},
        {"structured text", big, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs on a memory stream, which can compare a length with the data left, and on
        // a stdio stream, which cannot. The two may fail at different points, but neither may
        // leave memory behind.
        for (int stdio = 0; stdio < 2; ++stdio) {
            Decoder mem(c.wire);
            StdioDecoder file(c.wire);
            XDR *x = stdio ? &file.x : &mem.x;
            if (c.kind == 0) {
                val *list = nullptr;
                EXPECT_FALSE(xdr_vallist_p(x, &list));
                x->x_op = XDR_FREE;
                EXPECT_TRUE(xdr_vallist_p(x, &list));
            } else if (c.kind == 1) {
                attr *list = nullptr;
                EXPECT_FALSE(xdr_attrlist_p(x, &list));
                x->x_op = XDR_FREE;
                EXPECT_TRUE(xdr_attrlist_p(x, &list));
            } else if (c.kind == 2) {
                errinfo e{};
                EXPECT_FALSE(xdr_errinfo(x, &e));
                // Error records and structured texts get no free pass here, so the decoder itself
                // must have released a partial text and left the pointer null.
                EXPECT_EQ(nullptr, e.text);
            } else {
                structext s{};
                EXPECT_FALSE(xdr_structext(x, &s));
                EXPECT_EQ(nullptr, s.form);
            }
        }
    }
}

// Lists decoded into existing ones: what the wire no longer carries is
// released (again judged by the leak checker), what it carries is decoded.
TEST(XdrRecordsHostile, ReusedListsReleaseWhatTheWireDropped)
{
    // An attribute that had values is decoded without any.
    attr *one = attr_new("z", nullptr);
    std::string bare = encode([&](XDR *x) { return xdr_attrlist(x, one); });
    attr_elem_free(one);
    attr *head = static_cast<attr *>(std::calloc(1, XDR_ATTR_HEAD_SIZE));
    head->values = vallist_build("old1", "old2", nullptr);
    Decoder d1(bare);
    ASSERT_TRUE(xdr_attrlist(&d1.x, head));
    EXPECT_STREQ("z", head->name);
    EXPECT_EQ(nullptr, head->values);
    // ... and with one value of three: the node is reused, the rest freed.
    attr *withval = attr_new("y", "new");
    std::string one_value = encode([&](XDR *x) { return xdr_attrlist(x, withval); });
    attr_elem_free(withval);
    // The same head is used again, now with three old values, and the wire carries one.
    head->values = vallist_build("old1", "old2", "old3", nullptr);
    Decoder d2(one_value);
    ASSERT_TRUE(xdr_attrlist(&d2.x, head));
    EXPECT_EQ((std::vector<std::string>{"new"}), texts(head->values));
    d2.x.x_op = XDR_FREE;
    // This releases what hangs off the head but not the head itself, which is why free follows.
    EXPECT_TRUE(xdr_attrlist(&d2.x, head));
    std::free(head);

    // "Absent" decoded over an existing list frees that list.
    val *vals = vallist_build("p", "q", nullptr);
    Decoder d3(be32(0));
    ASSERT_TRUE(xdr_vallist_p(&d3.x, &vals));
    EXPECT_EQ(nullptr, vals);
    attr *attrs = nullptr;
    // The list can be built and freed inside the callback because its bytes are already in the
    // stream when xdr_attrlist_p returns. The result is kept in ok so the free comes before the
    // return.
    Decoder d4(encode([&](XDR *x) {
        attr *src = attrlist_build("k", "v", nullptr, "k2", nullptr, nullptr);
        bool_t ok = xdr_attrlist_p(x, &src);
        attrlist_free(src);
        return ok;
    }));
    ASSERT_TRUE(xdr_attrlist_p(&d4.x, &attrs));
    ASSERT_NE(nullptr, attrs);
    Decoder d5(be32(0));
    ASSERT_TRUE(xdr_attrlist_p(&d5.x, &attrs));
    EXPECT_EQ(nullptr, attrs);
}

namespace {

// A descriptor stream over a file holding bytes: it can peek a length but
// cannot say how much input is left.
struct FdDecoder {
    FILE *f = nullptr;
    XDR x{};
    explicit FdDecoder(const std::string &bytes)
    {
        f = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // The stream reads through the descriptor and bypasses the FILE buffer, so the bytes must
        // be flushed first. The rewind then moves the shared offset back to the start; without it
        // the decoder would find only end of file.
        std::fflush(f);
        std::rewind(f);
        xdrfd_create(&x, fileno(f), XDR_DECODE);
    }
    ~FdDecoder()
    {
        XDR_DESTROY(&x);
        std::fclose(f);
    }
};

}  // namespace

// A length announced on a stream that cannot bound its input costs only the
// bytes that arrive, and a long text that does arrive decodes whole.
TEST(XdrRecordsHostile, AnnouncedLengthsOnADescriptorStreamAreNotAllocated)
{
    // Presence word, the complete text "v" and a more flag of 1. The announced length that follows
    // therefore belongs to the second node, reached when part of the list already exists.
    const std::string first = be32(1) + be32(1) + std::string("v\0\0\0", 4) + be32(1);
    for (uint32_t announced : {0x40000000u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(announced);
        FdDecoder d(first + be32(announced) + std::string(100, 'x'));
        val *list = nullptr;
        EXPECT_FALSE(xdr_vallist_p(&d.x, &list));
        // 0x40000000 is 1 GiB, yet only 100 bytes follow. Any node left in the list must be under
        // 1 MiB, which shows that no allocation of the announced size was kept.
        for (val *v = list; v; v = v->next)
            EXPECT_LT(malloc_usable_size(v), size_t{1} << 20);
        d.x.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_vallist_p(&d.x, &list));
    }
    // 300000 is a multiple of four, so no padding is needed before the closing more flag of 0.
    const std::string text(300000, 't');
    FdDecoder d(first + be32(static_cast<uint32_t>(text.size())) + text + be32(0));
    val *list = nullptr;
    ASSERT_TRUE(xdr_vallist_p(&d.x, &list));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"v", text}));
    d.x.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_vallist_p(&d.x, &list));
}

// Strings and counted bytes on such a stream: an announced length costs only
// what arrives; long ones that arrive decode whole.
TEST(XdrDescriptorHostile, StringsAndBytesAreNotAllocatedAtTheAnnouncedLength)
{
    for (uint32_t announced : {0x40000000u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(announced);
        for (int bytes = 0; bytes < 2; ++bytes) {
            FdDecoder d(be32(announced) + std::string(100, 'x'));
            char *p = nullptr;
            uint32_t n = 0;
            // The limit for counted bytes is the largest 32-bit value, so the failure comes from
            // the missing data and not from the limit.
            EXPECT_FALSE(bytes ? __qjmo_xdr_bytes(&d.x, &p, &n, 0xFFFFFFFFu)
                               : __qjmo_xdr_wrapstring(&d.x, &p));
            if (p) {
                EXPECT_LT(malloc_usable_size(p), size_t{1} << 20);
            }
            std::free(p);
        }
    }
    // The lengths cover a tiny text, both sides of 65536 and one well beyond it. Their padding is
    // 3, 1, 0 and 3 bytes.
    for (size_t len : {size_t{5}, size_t{65535}, size_t{65536}, size_t{300001}}) {
        SCOPED_TRACE(len);
        const std::string text(len, 's');
        // The outer remainder turns a padding of 4 into 0 when the length is already a multiple of
        // four. The 7 at the end is a marker: it reads back correctly only if the decoder consumed
        // exactly the text and its padding.
        const std::string wire = be32(static_cast<uint32_t>(len)) + text +
                                 std::string((4 - len % 4) % 4, '\0') + be32(7);
        FdDecoder ds(wire), db(wire);
        char *s = nullptr, *b = nullptr;
        uint32_t n = 0;
        int32_t after = 0;
        ASSERT_TRUE(__qjmo_xdr_wrapstring(&ds.x, &s));
        // Building the string from the bare pointer relies on the decoder having added a
        // terminating zero. The counted form below returns its length in n, so the comparison
        // there uses that.
        EXPECT_EQ(std::string(s), text);
        EXPECT_TRUE(__qjmo_xdr_int32_t(&ds.x, &after));
        EXPECT_EQ(after, 7);
        ASSERT_TRUE(__qjmo_xdr_bytes(&db.x, &b, &n, 0xFFFFFFFFu));
        EXPECT_EQ(std::string(b, n), text);
        EXPECT_TRUE(__qjmo_xdr_int32_t(&db.x, &after));
        EXPECT_EQ(after, 7);
        std::free(s);
        std::free(b);
    }
}

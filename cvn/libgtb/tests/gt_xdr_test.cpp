// The XDR form of console objects against the byte tables and against
// rpcgen's filters over a .x written from the same tables (gtbxdr): both
// ways, byte for byte; truncation, bad types and kinds, nesting bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "cvn/libgtb/obj.h"
#include "cvn/libgtb/tests/gtb_test_util.h"
#include "liblocal/data/qjuuid.h"

namespace {

using gtbtest::decode;
using gtbtest::encode;
using gtbtest::hex;
using gtbtest::release;
using gtbtest::unhex;

// The worked request: no meta, one int attribute a = 7; its thirteen
// words are 52 bytes.
const char kRequest56[] = "00000001"
                          "00000000"
                          "00000001"
                          "00000001"
                          "0000000161000000"
                          "00000001"
                          "00000001"
                          "00000001"
                          "0000000100000007"
                          "00000000"
                          "00000000";

// 20 bytes 01..14 as the identifier's memory holds them.
qjui_t qjui_probe()
{
    // Filled through a byte array and memcpy, so the memory reads 01 to 14 in hex whatever the
    // members' sizes or the machine's byte order. The reference dump below expects exactly these
    // bytes.
    qjui_t id{};
    unsigned char bytes[sizeof id];
    for (size_t i = 0; i < sizeof id; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    std::memcpy(&id, bytes, sizeof id);
    return id;
}

gt_obj_t *request_a7()
{
    // The caller owns the object. It gets no meta at the normal debug level, which the expected
    // bytes rely on.
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    gt_obj_setint(obj, "a", 7);
    return obj;
}

// An object holding every value type, an empty value node, an empty
// attribute node, a nested list and an absent list.
gt_obj_t *every_type()
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    gt_attrlist_addint(&obj->meta, "line", 12);
    gt_obj_setstring(obj, "object_type", "sample");
    // Eight different bytes, so swapped halves or a wrong byte order would change the decoded
    // number, 72623859790382856.
    uint64_t ul = 0x0102030405060708ull;
    float f = 1.5f;
    double d = -2.25;
    int32_t b = 1;
    // Negative and wider than 32 bits, so losing either the sign or the upper word would show.
    int64_t t = -1700000000123ll;
    // Above the largest signed 32-bit number, so reading it as signed would turn it negative.
    uint32_t ui = 4000000000u;
    gt_obj_setvalue(obj, "ul", GT_ULONG, &ul, 0);
    gt_obj_setvalue(obj, "f", GT_FLOAT, &f, 0);
    gt_obj_setvalue(obj, "d", GT_DOUBLE, &d, 0);
    gt_obj_setbool(obj, "b", b);
    // The length of 3 is passed because the data ends in a zero byte, which must travel as well.
    gt_obj_setopaque(obj, "o", "\x01\xab\x00", 3);
    // A text reference is sent with its terminator: "hi" arrives as 686900 with kind 2. The
    // identifier reference below has kind 1.
    gt_obj_setref(obj, "rtext", "hi");
    gt_attrlist_addattrptr(&obj->attrs, gt_attr_new_idref("rid", qjui_probe()));
    gt_obj_settime(obj, "t", t);
    gt_obj_setvalue(obj, "ui", GT_UINT, &ui, 0);
    gt_attrlist_t inner = nullptr;
    gt_attrlist_addstring(&inner, "name with blank", "x\"y");
    // A list value whose list is absent, which must stay distinct from an empty value node.
    gt_attrlist_addattrptr(&inner, gt_attr_new_list("none", nullptr));
    gt_obj_setlist(obj, "l", inner);
    gt_attrlist_free(inner);
    gt_attr_t *multi = gt_attr_new_string("multi", "one");
    gt_attr_addstring(multi, "two");
    // An empty node between the two values.
    auto *hole = static_cast<gt_valnode *>(calloc(1, sizeof(gt_valnode)));
    // The new node must take over the link to "two" before the first node is pointed at it, or the
    // second value would be lost.
    hole->next = multi->values->next;
    multi->values->next = hole;
    gt_attrlist_addattrptr(&obj->attrs, multi);
    return obj;
}

TEST(GtXdr, WorkedRequestBytes)
{
    gt_obj_t *obj = request_a7();
    bool ok = false;
    // The request filter works on a pointer to the object pointer, since the object is optional on
    // the wire and starts with a presence word.
    std::vector<char> bytes = encode(xdr_ra_request, &obj, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bytes.size(), 52u);
    EXPECT_EQ(hex(bytes), kRequest56);

    int rc = -1;
    // The helper decodes the bytes with rpcgen's filters, prints what it found, and appends its
    // own encoding after "hex=", so both directions are checked at once.
    const std::string out = gtbtest::gtbxdr("request", bytes, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "object\n  no meta\n  attrs\n    attr a type 1\n      int 7\nhex=" +
                       std::string(kRequest56) + "\n");

    gt_obj_t *back = nullptr;
    unsigned used = 0;
    ASSERT_TRUE(decode(xdr_ra_request, unhex(kRequest56), &back, &used));
    // All 52 bytes are consumed. A filter that stopped early could still yield an equal object.
    EXPECT_EQ(used, 52u);
    EXPECT_EQ(gt_obj_equal(obj, back), 1);
    EXPECT_EQ(back->meta, nullptr);
    // Releasing goes through the same filter that decoded the object, and it sets the pointer back
    // to null.
    release(xdr_ra_request, &back);
    EXPECT_EQ(back, nullptr);
    gt_obj_free(obj);
}

TEST(GtXdr, EveryTypeRoundTripsThroughRpcgen)
{
    gt_obj_t *obj = every_type();
    gt_objlist_t list = nullptr;
    gt_objlist_alloc(&list);
    gt_objlist_addobjptr(&list, obj);
    gt_objlist_t tail = nullptr;
    gt_objlist_alloc(&tail);  // an empty node behind the object
    // tail becomes part of list here, so it is freed with list and not by itself.
    gt_objlist_concat(&list, tail);
    ra_msg_t msg{RA_MSG_REPLY, {}};
    msg.u.list = list;
    bool ok = false;
    std::vector<char> bytes = encode(xdr_ra_msg_t, &msg, &ok);
    ASSERT_TRUE(ok);

    int rc = -1;
    const std::string out = gtbtest::gtbxdr("msg", bytes, &rc);
    ASSERT_EQ(rc, 0) << out;
    // The two "empty" lines matter most: the node spliced between "one" and "two", and the one
    // behind the object, must both survive instead of being skipped.
    const std::string expected = "kind 1\n"
                                 "  object\n"
                                 "    meta\n"
                                 "      attr line type 1\n"
                                 "        int 12\n"
                                 "    attrs\n"
                                 "      attr object_type type 6\n"
                                 "        string \"sample\"\n"
                                 "      attr ul type 2\n"
                                 "        ulong 72623859790382856\n"
                                 "      attr f type 3\n"
                                 "        float 1.5\n"
                                 "      attr d type 4\n"
                                 "        double -2.25\n"
                                 "      attr b type 5\n"
                                 "        boolean 1\n"
                                 "      attr o type 7\n"
                                 "        opaque 01ab00\n"
                                 "      attr rtext type 8\n"
                                 "        ref 686900 kind 2\n"
                                 "      attr rid type 8\n"
                                 "        ref 0102030405060708090a0b0c0d0e0f1011121314 kind 1\n"
                                 "      attr t type 10\n"
                                 "        time -1700000000123\n"
                                 "      attr ui type 11\n"
                                 "        uint 4000000000\n"
                                 "      attr l type 9\n"
                                 "        list\n"
                                 "          attr name with blank type 6\n"
                                 "            string \"x\"y\"\n"
                                 "          attr none type 9\n"
                                 "            list absent\n"
                                 "      attr multi type 6\n"
                                 "        string \"one\"\n"
                                 "        empty\n"
                                 "        string \"two\"\n"
                                 "  empty\n";
    EXPECT_EQ(out.substr(0, out.find("hex=")), expected);
    // rpcgen encodes what it read into the same bytes, and they decode here
    // into an equal list.
    EXPECT_EQ(out.substr(out.find("hex=")), "hex=" + hex(bytes) + "\n");
    ra_msg_t back{};
    // The 4 skips "hex=", and each byte takes two digits, which leaves out the newline at the end.
    ASSERT_TRUE(
        decode(xdr_ra_msg_t, unhex(out.substr(out.find("hex=") + 4, bytes.size() * 2)), &back));
    EXPECT_EQ(back.kind, RA_MSG_REPLY);
    // The empty node counts, so one object and one empty node make 2.
    EXPECT_EQ(gt_objlist_count(back.u.list), 2);
    EXPECT_EQ(gt_objlist_equal(back.u.list, list), 1);
    EXPECT_EQ(hex(encode(xdr_ra_msg_t, &back)), hex(bytes));
    // back was built by the decoder and is released through its filter, while list was built by
    // hand and is freed by the library call, which also frees obj.
    release(xdr_ra_msg_t, &back);
    gt_objlist_free(list);
}

TEST(GtXdr, EdgeForms)
{
    // A value list of one empty node.
    gt_attr_t *a = gt_attr_new_optional("v", GT_INT, nullptr, 0);
    gt_vallist_alloc(&a->values);
    std::vector<char> bytes = encode(xdr_gt_attr, a);
    // The last 24 digits are three words: a value node is present, it holds no value, and no node
    // follows.
    EXPECT_EQ(hex(bytes).substr(hex(bytes).size() - 24), "000000010000000000000000");
    gt_attr_t back{};
    ASSERT_TRUE(decode(xdr_gt_attr, bytes, &back));
    ASSERT_NE(back.values, nullptr);
    EXPECT_EQ(back.values->val, nullptr);
    EXPECT_EQ(back.values->next, nullptr);
    release(xdr_gt_attr, &back);
    gt_attr_free(a);

    // An absent string arrives empty; a zero-length opaque without data.
    gt_val_t s{};
    s.type = GT_STRING;
    bytes = encode(xdr_gt_val, &s);
    EXPECT_EQ(hex(bytes), "0000000600000000");
    gt_val_t sback{};
    ASSERT_TRUE(decode(xdr_gt_val, bytes, &sback));
    // A null string and an empty one look the same on the wire, so the decoder gives an empty
    // string, never null.
    ASSERT_NE(sback.u.s, nullptr);
    EXPECT_STREQ(sback.u.s, "");
    release(xdr_gt_val, &sback);
    gt_val_t *o = nullptr;
    gt_val_create_opaque(&o, "", 0);
    bytes = encode(xdr_gt_val, o);
    EXPECT_EQ(hex(bytes), "0000000700000000");
    gt_val_t oback{};
    ASSERT_TRUE(decode(xdr_gt_val, bytes, &oback));
    // Unlike a string, an opaque of length 0 decodes to a null pointer, so a reader must look at
    // the length first.
    EXPECT_EQ(oback.data, nullptr);
    EXPECT_EQ(oback.u.len, 0u);
    gt_val_free(o);

    // Boolean 2 travels as 1.
    int32_t two = 2;
    gt_val_t *b = gt_val_new(GT_BOOLEAN, &two, 0);
    EXPECT_EQ(hex(encode(xdr_gt_val, b)), "0000000500000001");
    gt_val_free(b);

    // A list value with an absent list.
    gt_val_t *l = gt_val_new_list(nullptr);
    EXPECT_EQ(hex(encode(xdr_gt_val, l)), "0000000900000000");
    gt_val_free(l);

    // Invalid types and kinds.
    for (int32_t type : {0, 12}) {
        gt_val_t bad{};
        bad.type = type;
        bool ok = true;
        encode(xdr_gt_val, &bad, &ok);
        EXPECT_FALSE(ok) << type;
        gt_val_t out{};
        EXPECT_FALSE(
            decode(xdr_gt_val, unhex(type ? "0000000c00000000" : "0000000000000000"), &out));
    }
    // The kinds are 0 for an error, 1 for a reply and 2 for a part, which makes 3 the first
    // unknown one.
    ra_msg_t kind3{3, {}};
    bool ok = true;
    encode(xdr_ra_msg_t, &kind3, &ok);
    EXPECT_FALSE(ok);
    ra_msg_t in{};
    EXPECT_FALSE(decode(xdr_ra_msg_t, unhex("0000000300000000"), &in));

    // The end of the parts: 8 bytes, which rpcgen reads as such.
    ra_msg_t end{RA_MSG_PARTIAL, {}};
    bytes = encode(xdr_ra_msg_t, &end);
    EXPECT_EQ(hex(bytes), "0000000200000000");
    int rc = -1;
    EXPECT_EQ(gtbtest::gtbxdr("msg", bytes, &rc), "kind 2\n  no list\nhex=0000000200000000\n");
    EXPECT_EQ(rc, 0);

    // The answer, and rpcgen's reading of a nonzero one.
    bool_t stop = 5;
    EXPECT_EQ(hex(encode(xdr_ra_answer, &stop)), "00000001");
    EXPECT_EQ(gtbtest::gtbxdr("answer", unhex("00000007"), &rc), "answer 1\nhex=00000001\n");
    bool_t got = 0;
    ASSERT_TRUE(decode(xdr_ra_answer, unhex("00000007"), &got));
    EXPECT_EQ(got, 1);
}

TEST(GtXdr, ErrorEnvelopeAgreesWithRpcgen)
{
    gt_obj_t *err = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &err);
    gt_obj_setstring(err, "object_type", "gterror");
    gt_obj_setint(err, "severity", 16);
    ra_msg_t msg{RA_MSG_ERROR, {}};
    // The union holds the error object itself here, not a list, so the dump shows a single object
    // under kind 0.
    msg.u.error = err;
    const std::vector<char> bytes = encode(xdr_ra_msg_t, &msg);
    int rc = -1;
    const std::string out = gtbtest::gtbxdr("msg", bytes, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "kind 0\n  object\n    no meta\n    attrs\n      attr object_type type 6\n"
                   "        string \"gterror\"\n      attr severity type 1\n        int 16\n"
                   "hex=" +
                       hex(bytes) + "\n");
    gt_obj_free(err);
}

TEST(GtXdr, TruncatedBodiesFailAndFreeCleanly)
{
    gt_obj_t *obj = every_type();
    const std::vector<char> bytes = encode(xdr_ra_request, &obj);
    ASSERT_FALSE(bytes.empty());
    // Cuts the body at every length from 0 to one byte short of the end, so each field is at some
    // point the one that runs out.
    for (size_t n = 0; n < bytes.size(); ++n) {
        gt_obj_t *back = nullptr;
        EXPECT_FALSE(
            decode(xdr_ra_request, std::vector<char>(bytes.begin(), bytes.begin() + n), &back))
            << n;
        // A failed decode can leave a partly built tree behind. The release must cope with its
        // missing parts and leave a null pointer.
        release(xdr_ra_request, &back);
        EXPECT_EQ(back, nullptr);
    }
    int rc = -1;
    // The last four bytes are the word saying that no attribute follows. Even without just that
    // one, rpcgen's reader fails, which the helper reports as 3.
    gtbtest::gtbxdr("request", std::vector<char>(bytes.begin(), bytes.end() - 4), &rc);
    EXPECT_EQ(rc, 3);
    gt_obj_free(obj);
}

// A value nested n list levels deep: 9, present, attr present, "x", 9, present, value present, ...
std::vector<char> nested(int levels)
{
    std::string h = "00000001";  // object present
    h += "00000000";             // no meta
    h += "0000000100000001"
         "0000000178000000"
         "00000009"
         "00000001"
         "00000001";
    // Each round adds a list value holding one attribute "x" of type 9 and stops just before that
    // attribute's value, which the next round supplies.
    for (int i = 0; i < levels; ++i)
        h += "00000009"
             "00000001"
             "00000001"
             "0000000178000000"
             "00000009"
             "00000001"
             "00000001";
    h += "0000000100000007";
    // Closes one attribute more than there are levels, because the outermost "x" is there even for
    // 0. Each needs two words: no further value and no further attribute.
    for (int i = 0; i <= levels; ++i)
        h += "00000000"
             "00000000";
    return unhex(h);
}

TEST(GtXdr, NestingIsBounded)
{
    gt_obj_t *shallow = nullptr;
    ASSERT_TRUE(decode(xdr_ra_request, nested(10), &shallow));
    gt_attr_t *x = nullptr;
    ASSERT_EQ(gt_obj_findattr(shallow, &x, "x"), 1);
    EXPECT_EQ(x->type, GT_LIST);
    release(xdr_ra_request, &shallow);
    gt_obj_t *deep = nullptr;
    // One past the allowed range must fail. What was decoded until then still has to be released.
    EXPECT_FALSE(decode(xdr_ra_request, nested(GT_XDR_MAX_DEPTH + 1), &deep));
    release(xdr_ra_request, &deep);
    // The bound is per decode: a later shallow one still passes.
    ASSERT_TRUE(decode(xdr_ra_request, nested(GT_XDR_MAX_DEPTH - 2), &shallow));
    release(xdr_ra_request, &shallow);
}

TEST(GtXdr, ObjectEntryPointsCheckDirectionAndTrack)
{
    gt_obj_t *obj = request_a7();
    bool ok = false;
    const std::vector<char> body = encode(xdr_gt_obj_encode, obj, &ok);
    ASSERT_TRUE(ok);
    // This entry point writes the object without the presence word, so the body is the request
    // less its first 8 hex digits.
    EXPECT_EQ(hex(body), std::string(kRequest56).substr(8));
    gt_obj_t *target = request_a7();
    // The encode entry point refuses a decoding stream, so target keeps the object it had.
    EXPECT_FALSE(decode(xdr_gt_obj_encode, body, target));
    {
        // target was made before the level was raised. The decoded object that replaces it is made
        // at level 9, where it gets a "filename" meta attribute and an entry in the usage table.
        gtbtest::DebugLevel level(9);
        gt_usage_dump(nullptr);
        ASSERT_TRUE(decode(xdr_gt_obj_decode, body, &target));
        EXPECT_EQ(gt_obj_getint(target, "a"), 7);
        EXPECT_NE(gt_attrlist_getstring(target->meta, "filename"), nullptr);
        ASSERT_NE(gt_usage_table(), nullptr);
        EXPECT_EQ(gt_table_count(gt_usage_table()), 1);
        gt_obj_free(target);
        // Freeing the object takes its entry out again, so the count goes from 1 back to 0.
        EXPECT_EQ(gt_table_count(gt_usage_table()), 0);
        gt_usage_dump(nullptr);
    }
    gt_objlist_t list = nullptr;
    gt_objlist_addobjptr(&list, obj);
    const std::vector<char> seq = encode(xdr_gt_objlist_encode, list, &ok);
    ASSERT_TRUE(ok);
    gt_objlist_t back = nullptr;
    gt_objlist_addobjptr(&back, request_a7());
    gt_objlist_addobjptr(&back, request_a7());
    // back already holds two objects. Decoding replaces them instead of appending, so the count
    // afterwards is 1.
    ASSERT_TRUE(decode(xdr_gt_objlist_decode, seq, &back));
    EXPECT_EQ(gt_objlist_count(back), 1);
    EXPECT_EQ(gt_objlist_equal(back, list), 1);
    gt_objlist_t none = nullptr;
    // A null list has no first node to encode, so the entry point fails.
    encode(xdr_gt_objlist_encode, none, &ok);
    EXPECT_FALSE(ok);
    // The filter is given the node itself, not a pointer to it, so it releases the contents and
    // leaves the head node. That is why free follows.
    release(xdr_gt_objlist, back);
    free(back);
    gt_objlist_free(list);
}

TEST(GtXdr, SideRecordsRoundTrip)
{
    // The name is a strdup copy because the record is later released through its filter, which
    // frees the name and the object. A literal there would be passed to free.
    gt_namedobj_t named{strdup("job"), 3, 2, request_a7()};
    const std::vector<char> bytes = encode(xdr_gt_namedobj_t, &named);
    // The 20 bytes are the length 3, "job" with one byte of padding, the numbers 3 and 2, and the
    // word saying that an object follows.
    EXPECT_EQ(hex(bytes).substr(0, 40), "000000036a6f6200000000030000000200000001");
    gt_namedobj_t back{};
    ASSERT_TRUE(decode(xdr_gt_namedobj_t, bytes, &back));
    EXPECT_STREQ(back.name, "job");
    EXPECT_EQ(gt_obj_getint(back.obj, "a"), 7);
    release(xdr_gt_namedobj_t, &back);
    release(xdr_gt_namedobj_t, &named);
    gt_jobstate_t job{77, 9};
    // 77 is 4d in hex. The second field travels as a boolean, so 9 becomes 1.
    EXPECT_EQ(hex(encode(xdr_gt_jobstate_t, &job)), "0000004d00000001");
}

}  // namespace

// The RAP records on the wire: our encoders against rpcgen's filters over
// Debian's libtirpc (testbed/rapxdr/rapproto.x), and our decoders refusing
// an unknown status word, the undefined append warning and every truncation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testutil/testfiles.h"

namespace {

// Bytes are taken as unsigned, so 0xEE gives the indexes 14 and 14 and the text "ee"; a negative
// char would index outside the table.
std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : s) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

// The 32 identity bytes in hex, a colon, then the low 32 bits of the number in decimal: 0xFFFFFFFF
// prints as 4294967295.
std::string id_text(const resid &id)
{
    return hex(std::string(reinterpret_cast<const char *>(id.identity), 32)) + ":" +
           std::to_string(id.seq & 0xFFFFFFFFu);
}

// An empty list becomes "-", which hex text can't contain, so the peer still gets an argument to
// parse.
std::string ids_text(const residlist *l)
{
    std::string s;
    for (; l; l = l->next)
        s += (s.empty() ? "" : ",") + id_text(l->id);
    return s.empty() ? "-" : s;
}

// Keeps a null list, an empty string and a missing value list apart. The fixture's "members" with
// a, "" and c gives 6d656d62657273:61,-,63, while "empty", which has no values, gives 656d707479
// without a colon.
std::string attrs_text(const attr *a)
{
    if (!a)
        return "null";
    std::string s;
    for (; a; a = a->next) {
        s += (s.empty() ? "" : ";") + (a->name[0] ? hex(a->name) : "-");
        if (a->values) {
            s += ":";
            for (const val *v = a->values; v; v = v->next)
                s += (v == a->values ? "" : ",") + (v->text[0] ? hex(v->text) : "-");
        }
    }
    return s;
}

std::string res_text(const resource &r)
{
    return attrs_text(r.attrs) + "/" + id_text(r.id);
}

// Returns just the bytes written, taken from the stream position, out of a 64 KiB buffer. A record
// that doesn't fit fails the expectation.
template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Runs the rpcgen-based program and returns the record it prints. The quotes are needed because
// the argument texts contain ; and |, which the shell would act on.
std::string peer(const std::vector<std::string> &args)
{
    std::string cmd = RAPPROTO;
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    int status = 0;
    std::string out = testutil::run_output(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

// The peer's ERR argument: the code and body as our error record coder
// writes them (its own layout is checked where it lives).
std::string err_text(errinfo *e)
{
    // The record is a code word, a length word and then the body from byte 8. Cutting the body at
    // its stated length leaves out any XDR padding after it.
    const std::string wire = encode(xdr_errinfo, e);
    // Reads a big-endian word through unsigned bytes, so high bytes aren't sign-extended: 00 00 88
    // d8 gives 35032.
    auto be32 = [&](size_t at) {
        const auto *u = reinterpret_cast<const unsigned char *>(wire.data() + at);
        return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
    };
    const uint32_t len = be32(4);
    const std::string body = wire.substr(8, len);
    return std::to_string(static_cast<int32_t>(be32(0))) + ":" + (body.empty() ? "-" : hex(body));
}

// Sets a few bytes across the identity and leaves the rest zero. With byte 31 set, a coder that
// dropped the tail of the identity would show up in the comparison.
resid make_id(unsigned char first, uint64_t seq)
{
    resid id{};
    id.identity[0] = first;
    id.identity[5] = 0x7f;
    id.identity[31] = 0xEE;  // carried though not significant
    id.seq = seq;
    return id;
}

// One set of values covering the awkward shapes: several values, an empty string, an attribute
// without values, the largest 32-bit number and a resource without attributes.
struct Fixture {
    attr *attrs = attrlist_build("type", "QVR test", nullptr, "members", "a", "", "c", nullptr,
                                 "empty", nullptr, nullptr);
    resid a = make_id(1, 3), b = make_id(200, 0xFFFFFFFFu);
    residlist *ids = nullptr;
    reslist *list = nullptr;
    errinfo *err = nullptr;
    Fixture()
    {
        ids = resid_new(&a);
        ids->next = resid_new(&b);
        // Needs its own copy, because the destructor frees attrs and the list separately.
        list = reslist_new(&a, attrlist_dup(attrs));
        list->next = reslist_new(&b, nullptr);
        err = err_dup(msg_create(1234, 35032, "busy %s", ARGDESC_STRING, "now"));
    }
    ~Fixture()
    {
        attrlist_free(attrs);
        residlist_free(ids);
        reslist_free(list);
        err_free(err);
    }
};

}  // namespace

// Encodes each argument record with our filter and compares it byte for byte with the peer's, with
// the optional attributes absent and present. The replies have their own test.
TEST(RapWire, ArgumentsMatchRpcgen)
{
    Fixture f;
    RAPPROC_GETIDS_args g{RAP_ALL_IDS, f.attrs};
    EXPECT_EQ(encode(xdr_RAPPROC_GETIDS_args, &g),
              peer({"getids_args", std::to_string(RAP_ALL_IDS), attrs_text(f.attrs)}));
    for (attr *wanted : {static_cast<attr *>(nullptr), f.attrs}) {
        // The peer is given 8192 as a literal, so this also pins the value of RAP_RETRIEVE_WORD.
        RAPPROC_RETRIEVE_args r{RAP_RETRIEVE_WORD, f.ids, nullptr, wanted};
        EXPECT_EQ(encode(xdr_RAPPROC_RETRIEVE_args, &r),
                  peer({"retrieve_args", "8192", ids_text(f.ids), "null", attrs_text(wanted)}));
    }
    for (attr *attrs : {static_cast<attr *>(nullptr), f.attrs}) {
        // Borrows the fixture's attributes, as encoding only reads them. The negative last field
        // checks that the sign survives.
        rapproc_res_args r{{attrs, f.b}, -7};
        EXPECT_EQ(encode(xdr_rapproc_res_args, &r), peer({"res_args", res_text(r.res), "-7"}));
    }
}

TEST(RapWire, RepliesMatchRpcgenForEveryStatus)
{
    Fixture f;
    for (int32_t status : {0, 1, 2}) {
        SCOPED_TRACE(status);
        // A shallow copy: its pointers still belong to f.err, so the replies built from it must
        // not be freed. Status 0 goes with an empty error, which the peer takes as "0:-".
        const errinfo e = status ? *f.err : errinfo{};
        const std::string et = status ? err_text(f.err) : "0:-";
        const std::string st = std::to_string(status);
        for (residlist *ids : {static_cast<residlist *>(nullptr), f.ids}) {
            getids_reply r{status, e, -5, ids};
            EXPECT_EQ(encode(xdr_getids_reply, &r), peer({"getids", st, et, "-5", ids_text(ids)}));
        }
        for (reslist *list : {static_cast<reslist *>(nullptr), f.list}) {
            retrieve_reply r{status, e, list};
            // Resources are joined with |, and no resources become "-". The fixture's second one
            // has no attributes, so its part starts with "null/".
            std::string lt;
            for (const reslist *n = list; n; n = n->next)
                lt += (lt.empty() ? "" : "|") + res_text(n->res);
            EXPECT_EQ(encode(xdr_retrieve_reply, &r),
                      peer({"retrieve", st, et, lt.empty() ? "-" : lt}));
        }
        update_reply u{status, e, f.b};
        EXPECT_EQ(encode(xdr_update_reply, &u), peer({"update", st, et, id_text(f.b)}));
        create_reply c{status, e, {f.attrs, f.a}};
        EXPECT_EQ(encode(xdr_create_reply, &c), peer({"create", st, et, res_text(c.res)}));
        delete_reply d{status, e};
        EXPECT_EQ(encode(xdr_delete_reply, &d), peer({"delete", st, et}));
    }
}

namespace {

// Decodes bytes fully, then frees what was decoded; true when decoding
// succeeded and consumed everything.
template <typename T>
bool decodes(bool_t (*proc)(XDR *, T *), const std::string &bytes)
{
    // Starts zeroed so the decoder allocates what it needs, and so the free below finds null in
    // the parts a failed decode didn't reach.
    T obj{};
    XDR x;
    std::string copy = bytes;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    // Success alone isn't enough: a decoder that stopped early and left bytes over counts as a
    // failure.
    const bool ok = proc(&x, &obj) && XDR_GETPOS(&x) == copy.size();
    // Runs after a failure too, since a record cut near its end can leave earlier parts allocated.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), &obj);
    return ok;
}

// Takes a good record and tries each shorter length from 0 up to one byte less than the whole, so
// a cut inside a word, a length or a string is covered. The good record must decode first, or the
// refusals would prove nothing.
template <typename T>
void refuses_damage(bool_t (*proc)(XDR *, T *), const std::string &good)
{
    EXPECT_TRUE(decodes(proc, good));
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decodes(proc, good.substr(0, n))) << "cut at " << n;
    std::string bad = good;
    // Byte 3 is the low byte of the first big-endian word, so 00 00 00 01 becomes 00 00 00 03.
    bad[3] = 3;  // status word 3
    EXPECT_FALSE(decodes(proc, bad));
}

}  // namespace

TEST(RapWire, DecodersRefuseUnknownStatusAndTruncation)
{
    Fixture f;
    const std::string et = err_text(f.err);
    refuses_damage(xdr_getids_reply, peer({"getids", "1", et, "9", ids_text(f.ids)}));
    std::string lt = res_text(f.list->res) + "|" + res_text(f.list->next->res);
    refuses_damage(xdr_retrieve_reply, peer({"retrieve", "0", "0:-", lt}));
    refuses_damage(xdr_update_reply, peer({"update", "1", et, id_text(f.a)}));
    refuses_damage(xdr_create_reply, peer({"create", "0", "0:-", res_text(f.list->res)}));
    refuses_damage(xdr_delete_reply, peer({"delete", "2", et}));
    // The append decoder is fed the peer's update record, as a successful reply has the same form
    // in both. With status 1 that same form must be refused.
    refuses_damage(xdr_append_reply, peer({"update", "0", "0:-", id_text(f.a)}));
    // An append reply has no warning form.
    EXPECT_FALSE(decodes(xdr_append_reply, peer({"update", "1", et, id_text(f.a)})));

    // What decodes is what was sent.
    getids_reply r{};
    // The checks above only say whether a record decodes. This one is decoded again and kept, so
    // its fields can be compared.
    std::string bytes = peer({"getids", "1", et, "9", ids_text(f.ids)});
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_getids_reply(&x, &r));
    EXPECT_EQ(r.status, 1);
    // The code is the second number given to msg_create, and the text has its %s already filled
    // in.
    EXPECT_EQ(r.err.code, 35032);
    EXPECT_STREQ(r.err.text, "busy now");
    EXPECT_EQ(r.stamp, 9);
    ASSERT_NE(r.ids, nullptr);
    EXPECT_EQ(resid_cmp(&r.ids->id, &f.a), 0);
    ASSERT_NE(r.ids->next, nullptr);
    // The number must come back as 4294967295 in the 64-bit field; sign extension on the way would
    // set the upper half as well.
    EXPECT_EQ(r.ids->next->id.seq, 0xFFFFFFFFu);
    EXPECT_EQ(r.ids->next->next, nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_getids_reply), &r);
}

// The event notification record, each optional part absent and present,
// against rpcgen's coding of the same definition; what the peer wrote
// decodes back to what was sent, and nothing shorter decodes.
TEST(RapWire, TheEventNotificationMatchesRpcgenAndDecodesBack)
{
    Fixture f;
    resource res{f.attrs, f.b};
    for (resource *r : {static_cast<resource *>(nullptr), &res})
        for (attr *attrs : {static_cast<attr *>(nullptr), f.attrs}) {
            // Names the combination in a failure message, since the four passes share the same
            // checks.
            SCOPED_TRACE(std::string(r ? "a resource" : "no resource") +
                         (attrs ? ", attributes" : ", no attributes"));
            rap_event_notification_args a{-42, r, attrs};
            const std::string bytes = peer(
                {"event_args", "-42", r ? res_text(*r) : "null", attrs_text(attrs)});
            EXPECT_EQ(encode(xdr_rap_event_notification_args, &a), bytes);
            // This record has no status word to damage, so the cuts are tried here directly and
            // not through refuses_damage.
            for (size_t n = 0; n < bytes.size(); ++n)
                EXPECT_FALSE(decodes(xdr_rap_event_notification_args, bytes.substr(0, n)))
                    << "cut at " << n;
            rap_event_notification_args got{};
            std::string copy = bytes;
            XDR x;
            __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
            ASSERT_TRUE(xdr_rap_event_notification_args(&x, &got));
            EXPECT_EQ(got.event, -42);
            // Stops on a mismatch, because the checks below follow the decoded pointer.
            ASSERT_EQ(got.res != nullptr, r != nullptr);
            if (r) {
                EXPECT_EQ(resid_cmp(&got.res->id, &f.b), 0);
                EXPECT_EQ(attrs_text(got.res->attrs), attrs_text(f.attrs));
            }
            EXPECT_EQ(attrs_text(got.attrs), attrs_text(attrs));
            // Frees only what the decoder allocated; the fixture's attributes behind a and res
            // stay with the fixture.
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rap_event_notification_args), &got);
        }
}

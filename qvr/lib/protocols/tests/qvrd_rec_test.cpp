// The master daemon's records against rpcgen's filters (testbed/rapxdr/qvrd.x
// on Debian's libtirpc): the same fixture encodes to the same bytes, and
// rpcgen's bytes decode and encode again unchanged. Then the bounds,
// discriminants, inline runs and free passes the wire tables fix.
#include "qvr/lib/protocols/qvrd_rec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/qvrd_resrec.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

// Turns bytes into text so that a failed comparison prints readably. The unsigned loop variable
// matters: a signed byte such as 0xAB would give a negative table index.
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

// Returns the routine's verdict instead of expecting success, for tests of records that must be
// refused. out receives what was written up to that point, even after a failure; the buffer limits
// a record to 65536 bytes.
template <typename T>
bool encode_to(bool_t (*proc)(XDR *, T *), T *obj, std::string *out)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    const bool ok = proc(&x, obj);
    *out = std::string(buf.data(), XDR_GETPOS(&x));
    return ok;
}

// For records that must encode; a refusal is recorded as a failure, and the partial bytes are
// still returned.
template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::string out;
    EXPECT_TRUE(encode_to(proc, obj, &out));
    return out;
}

template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, T *obj, uint32_t *used = nullptr)
{
    // XDR decoding allocates where it finds a null pointer and writes through one that is not
    // null, so the target must start zeroed. This also makes release() valid after a decode that
    // failed halfway.
    std::memset(static_cast<void *>(obj), 0, sizeof *obj);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    const bool ok = proc(&x, obj);
    // Lets callers prove that the routine consumed the whole input, since trailing bytes are no
    // error to XDR itself.
    if (used)
        *used = XDR_GETPOS(&x);
    return ok;
}

// Walks the record in free mode with the routine that coded it. Use it on records whose pointers
// came from the heap; fixtures that point at literals or stack objects must not come here.
template <typename T>
void release(bool_t (*proc)(XDR *, T *), T *obj)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj);
}

// ours encodes to bytes, and bytes decode whole into back (the caller frees it).
template <typename T>
void round_trip(bool_t (*proc)(XDR *, T *), T *ours, const std::string &bytes, T *back)
{
    // Compared against handwritten bytes, so the encoder is checked independently before the
    // decoder is.
    EXPECT_EQ(hex(encode(proc, ours)), hex(bytes));
    uint32_t used = 0;
    ASSERT_TRUE(decode(proc, bytes, back, &used));
    EXPECT_EQ(used, bytes.size());
}

std::string peer_encode(const std::string &kind, const std::string &errbody)
{
    int status = 0;
    // The quotes keep errbody a single argument, even when it is empty.
    std::string out = testutil::run_output(std::string(QVRDXDR) + " encode " + kind + " '" +
                                               errbody + "'",
                                           &status);
    EXPECT_EQ(status, 0) << kind;
    return out;
}

// The peer's running-number fixture, built from our records.
struct Fill {
    // One counter feeds all the helpers, so the order of the assignments in a fixture decides its
    // values. That order must be the peer's: one call moved or added shifts each number after it.
    uint32_t n = 1;
    // Borrowed: it must outlive the fill, and check_kind frees it.
    const errinfo *base;

    uint32_t I() { return n++; }
    // Odd numbers give TRUE. The flag uses up a number like the other fields.
    bool_t B() { return (n++) & 1; }
    // Puts the number into both halves, so 5 becomes 0x0000000500000005 and a field cut to 32 bits
    // is noticed.
    int64_t H() { return static_cast<int64_t>(n++) * 0x100000001LL; }
    // Copied to the heap because the free pass releases strings.
    char *S() { return strdup(("s" + std::to_string(n++)).c_str()); }
    std::string v() { return "v" + std::to_string(n++); }
    val *VALS()
    {
        // Drawn in two declarations because the order in which function arguments are evaluated is
        // not fixed; the lower number has to come first.
        const std::string a = v(), b = v();
        // The list is variadic, so the end marker needs the cast to be passed as a full pointer.
        return vallist_build(a.c_str(), b.c_str(), static_cast<char *>(nullptr));
    }
    attr *ATTRS()
    {
        // The name takes its number before the value does: with the counter at 3 this gives "a3"
        // and "v4".
        const std::string name = "a" + std::to_string(n++);
        return attr_new(name.c_str(), v().c_str());
    }
    // Copies the shared error and replaces its code by the running number. Several errors in one
    // record thus differ by code, while their bodies stay the one the peer was given.
    void ERR(errinfo *e)
    {
        err_dup2(base, e);
        e->code = static_cast<int32_t>(I());
    }
    // Zeroed heap memory: links and optional members that a fixture leaves alone are null and
    // encode as absent, and the free pass can release the node.
    template <typename T>
    T *node()
    {
        return static_cast<T *>(calloc(1, sizeof(T)));
    }

    void vminfo(vmbackup_info *i)
    {
        i->enum1 = I();
        i->u1 = I();
        i->str1 = S();
        i->str2 = S();
        i->vals = VALS();
        i->enum2 = I();
        i->u2 = I();
        i->u3 = I();
        i->attrs = ATTRS();
        i->enum3 = I();
        i->u4 = I();
    }
    // Fills a node completely before recursing into the next, so the numbers follow the order on
    // the wire. A count of 0 gives the null that ends the list and uses no number.
    cl_request_info_t *reqinfo(int nodes)
    {
        if (!nodes)
            return nullptr;
        auto *r = node<cl_request_info_t>();
        r->id = I();
        r->type = I();
        r->op = I();
        r->flag = B();
        r->str1 = S();
        r->str2 = S();
        r->vals1 = VALS();
        r->str3 = S();
        r->str4 = S();
        r->enum1 = I();
        r->enum2 = I();
        r->str5 = S();
        r->str6 = S();
        r->str7 = S();
        r->num = I();
        r->vals2 = VALS();
        r->attrs = ATTRS();
        r->next = reqinfo(nodes - 1);
        return r;
    }
    cl_response_info_t *respinfo(int nodes)
    {
        if (!nodes)
            return nullptr;
        auto *r = node<cl_response_info_t>();
        r->id = I();
        r->name = S();
        r->enum1 = I();
        r->enum2 = I();
        r->mmd = node<mmdinfo_t>();
        r->mmd->name = S();
        r->mmd->u1 = I();
        r->mmd->u2 = I();
        r->mmd->enum1 = I();
        r->attrs = ATTRS();
        r->next = respinfo(nodes - 1);
        return r;
    }
    client_response_t *response(int nodes)
    {
        if (!nodes)
            return nullptr;
        auto *r = node<client_response_t>();
        r->u1 = I();
        r->u2 = I();
        r->num = I();
        r->enum1 = I();
        r->enum2 = I();
        r->u3 = I();
        r->u4 = I();
        r->flag = B();
        // The two info nodes are numbered before the next response starts, as they are nested
        // inside this one on the wire.
        r->info = respinfo(2);
        r->next = response(nodes - 1);
        return r;
    }
    // narrow draws plain 32-bit numbers for the old restart form, which could not carry the
    // doubled values of H(). Each node has two ranges of three numbers and so takes six from the
    // counter.
    rchnk_t *chunks(int nodes, bool narrow)
    {
        if (!nodes)
            return nullptr;
        auto *c = node<rchnk_t>();
        c->rc_list.rc_len = 2;
        c->rc_list.rc_val = static_cast<clist_t *>(calloc(2, sizeof(clist_t)));
        for (int i = 0; i < 2; ++i) {
            c->rc_list.rc_val[i].low = narrow ? I() : H();
            c->rc_list.rc_val[i].high = narrow ? I() : H();
            c->rc_list.rc_val[i].value = I();
        }
        c->next = chunks(nodes - 1, narrow);
        return c;
    }
    // Takes one number per byte and keeps its low eight bits, so 257 would be stored as 1. The
    // bytes are copied in whole, without going through the id's own fields.
    void id(qjui_t *q)
    {
        unsigned char b[20];
        for (unsigned char &c : b)
            c = static_cast<unsigned char>(I());
        std::memcpy(q, b, sizeof b);
    }
    // A node takes 34 numbers: 12 for its two chunk nodes, one for the save time, 20 for the id
    // bytes and one for the clone id. Useful when a comparison fails late in a long record.
    rlist_t *rlist(int nodes)
    {
        if (!nodes)
            return nullptr;
        auto *r = node<rlist_t>();
        r->chunks = chunks(2, false);
        r->savetime = H();
        id(&r->ssid);
        r->cloneid = H();
        r->next = rlist(nodes - 1);
        return r;
    }
    // The 32-bit counterpart. The ssid stays zero and draws no number, so a node takes 14: 12 for
    // the chunks, one for the time and one for the clone id.
    rlist_t *rlist32(int nodes)
    {
        if (!nodes)
            return nullptr;
        auto *r = node<rlist_t>();
        r->chunks = chunks(2, true);
        r->savetime = I();
        r->cloneid = I();
        r->next = rlist32(nodes - 1);
        return r;
    }
    void disp(disposition *d)
    {
        d->d_code = I();
        d->d_name = S();
    }
    void ssr(ssaverec *s)
    {
        s->ssr_id = I();
        s->ssr_size = I();
        s->ssr_savetime = I();
        // Five is not a multiple of four, so the counted bytes need three bytes of padding on the
        // wire.
        s->ssr_wrap.wrapclntrec_len = 5;
        s->ssr_wrap.wrapclntrec_val = static_cast<char *>(malloc(5));
        for (int i = 0; i < 5; ++i)
            s->ssr_wrap.wrapclntrec_val[i] = static_cast<char>(I());
    }
};

// One record kind: our fixture, encoded and decoded by its routine.
template <typename T>
void check_kind(const char *kind, bool_t (*proc)(XDR *, T *),
                const std::function<void(Fill &, T *)> &fill)
{
    // An error with an argument, so that its encoded body is more than a code and a text.
    errinfo *base = msg_create(5001, 35012, "'%s' is unknown.", ARGDESC_STRING, "db1:sys");
    // The peer takes the error record's counted body as our coder writes it.
    const std::string w = encode(xdr_errinfo, base);
    // The encoded error is a code word, a length word and the body. Bytes 4 to 7 give the length,
    // high byte first, and exactly that many bytes are taken from offset 8, leaving out the
    // padding.
    const auto *u = reinterpret_cast<const unsigned char *>(w.data() + 4);
    const uint32_t len = (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) |
                         u[3];
    const std::string body = hex(w.substr(8, len));

    T ours{};
    // Numbering starts at 1 for each kind, so kinds do not depend on the order in which they are
    // tested.
    Fill f{1, base};
    fill(f, &ours);
    const std::string mine = encode(proc, &ours);
    const std::string theirs = peer_encode(kind, body);
    EXPECT_EQ(hex(mine), hex(theirs)) << kind;
    release(proc, &ours);

    // From here on the input is the peer's: our decoder must use it up, and encoding the result
    // must restore it byte for byte.
    T back;
    uint32_t used = 0;
    ASSERT_TRUE(decode(proc, theirs, &back, &used)) << kind;
    EXPECT_EQ(used, theirs.size()) << kind;
    EXPECT_EQ(hex(encode(proc, &back)), hex(theirs)) << kind;
    release(proc, &back);
    msg_free(base);
}

TEST(QvrdWire, SessionAndSaveRecordsMatchRpcgen)
{
    // The record type is named because it cannot be deduced from a lambda. The fixtures assign in
    // wire order, with H() for 64-bit fields and I() for 32-bit ones.
    check_kind<QVR_START_POOLS_3_args>("start3", xdr_QVR_START_POOLS_3_args, [](Fill &f, auto *a) {
        a->index = f.S();
        a->start = f.node<ctxstart_pools_v3>();
        a->start->cs_mode = f.I();
        // This record travels by reference, without a present flag, so it has to exist or the
        // encode fails.
        a->start->cs_priority = f.I();
        a->start->cs_size = f.H();
        a->start->cs_retention = f.H();
        a->start->cs_savetime = f.H();
        a->start->cs_name = f.S();
        a->start->cs_option = f.I();
        a->start->cs_attrs = f.ATTRS();
    });
    check_kind<QVR_START_args>("start1", xdr_QVR_START_args, [](Fill &f, auto *a) {
        a->index = f.S();
        a->start = f.node<ctxstart>();
        a->start->cs_mode = f.I();
        a->start->cs_priority = f.I();
        a->start->cs_size = f.I();
        a->start->cs_retention = f.I();
        a->start->cs_savetime = f.I();
        a->start->cs_name = f.S();
        a->start->cs_option = f.I();
    });
    check_kind<QVR_START_POOLS_2_args>("start2", xdr_QVR_START_POOLS_2_args, [](Fill &f, auto *a) {
        a->index = f.S();
        a->start = f.node<ctxstart_pools_v2>();
        a->start->cs_mode = f.I();
        a->start->cs_priority = f.I();
        // Of the three numbers that follow the priority, just the size is 64 bits wide here;
        // retention and save time keep their 32-bit form.
        a->start->cs_size = f.H();
        a->start->cs_retention = f.I();
        a->start->cs_savetime = f.I();
        a->start->cs_name = f.S();
        a->start->cs_option = f.I();
        a->start->cs_attrs = f.ATTRS();
    });
    check_kind<ctxinfo_v3>("ctxinfo3", xdr_ctxinfo_v3, [](Fill &f, auto *r) {
        r->ci_cid = f.I();
        r->ci_size = f.H();
        r->ci_savetime = f.H();
    });
    check_kind<QVR_VOLUMES32_args>("volumes32", xdr_QVR_VOLUMES32_args, [](Fill &f, auto *a) {
        a->cid = f.I();
        a->reqs = f.node<ssreqa32>();
        // The count and the array must agree: the encoder walks ssreqa32_len elements of
        // ssreqa32_val.
        a->reqs->ssreqa32_len = 2;
        a->reqs->ssreqa32_val = static_cast<ssreq32 *>(calloc(2, sizeof(ssreq32)));
        for (int i = 0; i < 2; ++i) {
            ssreq32 &q = a->reqs->ssreqa32_val[i];
            q.sq_savetime = f.I();
            q.sq_v1 = f.I();
            q.sq_v2 = f.I();
            q.sq_v3 = f.I();
        }
    });
    check_kind<QVR_DEVICELESS_UPDATE_PROGRESS_args>(
        "devprog", xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args, [](Fill &f, auto *a) {
            a->cid = f.I();
            a->params = f.node<deviceless_update_progress_params>();
            a->params->v1 = f.H();
            a->params->v2 = f.H();
            a->params->v3 = f.H();
            a->params->v4 = f.H();
            a->params->attrs = f.ATTRS();
            a->params->flag = f.B();
            a->params->extra = f.ATTRS();
        });
    check_kind<ctxinfo>("ctxinfo", xdr_ctxinfo, [](Fill &f, auto *r) {
        r->ci_cid = f.I();
        r->ci_size = f.I();
        r->ci_savetime = f.I();
    });
    check_kind<ctxstatus_v2>("ctxstatus2", xdr_ctxstatus_v2, [](Fill &f, auto *r) {
        // A failed status is followed by the error record, whereas status 0 travels alone. The
        // sizes after it must still be found in their place.
        r->cs_stat.status = QVR_STAT_FAILED;
        f.ERR(&r->cs_stat.err);
        r->cs_size = f.H();
        r->cs_nfiles = f.H();
        r->cs_elapsed = f.I();
    });
    check_kind<versions_reply>("versions", xdr_versions_reply, [](Fill &f, auto *r) {
        r->vr_vers.vers_len = 2;
        r->vr_vers.vers_val = static_cast<verlist *>(calloc(2, sizeof(verlist)));
        for (int i = 0; i < 2; ++i) {
            f.disp(&r->vr_vers.vers_val[i].vl_disp);
            // An optional member; allocating it covers the present branch that the bounds test
            // leaves at 0.
            r->vr_vers.vers_val[i].vl_entry = f.node<ssaverec>();
            f.ssr(r->vr_vers.vers_val[i].vl_entry);
        }
    });
    check_kind<save_reply>("saverep", xdr_save_reply, [](Fill &f, auto *r) {
        // link points at the pointer to fill next, so nodes are appended in order and the first
        // needs no special case.
        saveerrs **link = &r->sr_errs;
        for (int i = 0; i < 2; ++i) {
            *link = f.node<saveerrs>();
            (*link)->se_disp = f.node<disposition>();
            f.disp((*link)->se_disp);
            f.ssr(&(*link)->se_entry);
            link = &(*link)->se_next;
        }
    });
    check_kind<rstart_reply>("rstart", xdr_rstart_reply, [](Fill &f, auto *r) {
        f.ERR(&r->rs_err);
        r->rs_list = f.rlist(2);
        r->rs_streams = f.node<recstream_info>();
        r->rs_streams->name = f.S();
        r->rs_streams->v1 = f.I();
        r->rs_streams->v2 = f.I();
        r->rs_streams->list = f.rlist(1);
        // The second stream is given no chunk list, so one record covers both a present and an
        // absent list.
        r->rs_streams->next = f.node<recstream_info>();
        r->rs_streams->next->name = f.S();
        r->rs_streams->next->v1 = f.I();
        r->rs_streams->next->v2 = f.I();
    });
    check_kind<QVR_RSTART32_args>("rstart32", xdr_QVR_RSTART32_args, [](Fill &f, auto *a) {
        a->cid = f.I();
        // Two levels: the outer pointer is a reference and must exist, while the one inside it is
        // the list head and may be null.
        a->list = f.node<rlist32p_t>();
        *a->list = f.rlist32(2);
        a->value = f.I();
    });
    // The coded type is the list head itself, so the lambda gets a pointer to a pointer and stores
    // the first node through it.
    check_kind<ssc_info *>("ssc", xdr_ssc_info, [](Fill &f, auto *head) {
        ssc_info **link = head;
        for (int n = 0; n < 2; ++n) {
            *link = f.node<ssc_info>();
            f.id(&(*link)->sc_ssid);
            (*link)->sc_time = f.H();
            (*link)->sc_list = f.rlist(1);
            link = &(*link)->next;
        }
    });
    check_kind<datazone_key_reply>("dzkey", xdr_datazone_key_reply, [](Fill &f, auto *r) {
        // The key bytes are 1 to 32, so a shifted or shortened key is visible at once.
        for (unsigned char &b : r->dk_key)
            b = static_cast<unsigned char>(f.I());
    });
}

TEST(QvrdWire, RequestZoneNodeAndBackupRecordsMatchRpcgen)
{
    check_kind<br_client_request_t>("brreq", xdr_br_client_request_t, [](Fill &f, auto *r) {
        r->client = f.S();
        r->num = f.I();
        r->u1 = f.I();
        r->u2 = f.I();
        r->u3 = f.I();
        r->u4 = f.I();
        r->u5 = f.I();
        r->enum1 = f.I();
        r->info = f.reqinfo(2);
        r->attrs = f.ATTRS();
    });
    check_kind<req_result_t>("reqres", xdr_req_result_t, [](Fill &f, auto *r) {
        // Picks the arm that carries the response list; 0 would pick the error.
        r->ok = 1;
        r->response = f.response(2);
    });
    check_kind<vmbackup_reply>("vmreply", xdr_vmbackup_reply, [](Fill &f, auto *r) {
        f.ERR(&r->err);
        r->u1 = f.I();
        r->flag = f.B();
        r->u2 = f.I();
        r->u3 = f.I();
        r->str = f.S();
        f.vminfo(&r->info);
    });
    check_kind<vmbackup_batch>("vmbatch", xdr_vmbackup_batch, [](Fill &f, auto *b) {
        b->str1 = f.S();
        b->name = f.S();
        b->list = f.node<vmbackup_lst>();
        f.vminfo(&b->list->info);
        b->list->next = f.node<vmbackup_lst>();
        f.vminfo(&b->list->next->info);
    });
    // One error for the reply and one per entry, each with its own running code, so errors put in
    // the wrong place would not compare equal.
    check_kind<vmbackup_errors>("vmerrors", xdr_vmbackup_errors, [](Fill &f, auto *e) {
        f.ERR(&e->err);
        vmbackup_errlst **link = &e->list;
        for (int i = 0; i < 2; ++i) {
            *link = f.node<vmbackup_errlst>();
            (*link)->name = f.S();
            f.vminfo(&(*link)->info);
            f.ERR(&(*link)->err);
            link = &(*link)->next;
        }
        e->flag = f.B();
        e->value = f.I();
    });
    check_kind<snode_capabilities_list>("snode", xdr_snode_capabilities_list, [](Fill &f, auto *s) {
        s->name = f.S();
        s->attrs = f.ATTRS();
        s->next = f.node<snode_capabilities_list>();
        s->next->name = f.S();
        s->next->attrs = f.ATTRS();
    });
    check_kind<rdzinfo_reply>("rdz", xdr_rdzinfo_reply, [](Fill &f, auto *r) {
        // In this reply 0 is the arm that carries the info.
        r->status = 0;
        r->info.flag = f.B();
        r->info.zones = f.VALS();
    });
}

// Writes the high byte first, whatever the host's byte order: 0x01020304 becomes 01 02 03 04.
std::string be32(uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(b, 4);
}

// A length word, the bytes, and zeros up to a word boundary. "vol" gets one zero; the outer modulo
// keeps "host" from getting four, and an empty string is its length word alone.
std::string xdr_str(const std::string &s)
{
    return be32(static_cast<uint32_t>(s.size())) + s + std::string((4 - s.size() % 4) % 4, '\0');
}

// Every cut of a valid record fails to decode, and the free pass releases
// what the partial decode allocated (the sanitizer build checks that).
template <typename T>
void cuts(const char *kind, bool_t (*proc)(XDR *, T *))
{
    const std::string whole = peer_encode(kind, "");
    // XDR data comes in four-byte units, so cutting at word boundaries stops the decoder between
    // any two items. The full length is left out, since it would decode.
    for (size_t n = 0; n < whole.size(); n += 4) {
        T r;
        EXPECT_FALSE(decode(proc, whole.substr(0, n), &r)) << kind << " cut at " << n;
        release(proc, &r);
    }
}

TEST(QvrdWire, TruncatedRecordsFailAndFreeCleanly)
{
    cuts("brreq", xdr_br_client_request_t);
    cuts("reqres", xdr_req_result_t);
    cuts("vmerrors", xdr_vmbackup_errors);
    cuts("snode", xdr_snode_capabilities_list);
    cuts("versions", xdr_versions_reply);
    cuts("saverep", xdr_save_reply);
    cuts("start3", xdr_QVR_START_POOLS_3_args);
    cuts("rstart", xdr_rstart_reply);
    cuts("rstart32", xdr_QVR_RSTART32_args);
    cuts("ssc", xdr_ssc_info);
}

TEST(QvrdWire, BoundsAndDiscriminants)
{
    // At most 100 versions: 100 decode, 101 do not.
    for (uint32_t count : {100u, 101u}) {
        // Both inputs are complete, with as many entries as they announce, so the 101 case can
        // fail on the bound alone. An entry is a code, the name and a 0 for its absent record.
        std::string bytes = be32(0) + be32(count);
        for (uint32_t i = 0; i < count; ++i)
            bytes += be32(i) + xdr_str("vol") + be32(0);
        versions_reply r;
        EXPECT_EQ(decode(xdr_versions_reply, bytes, &r), count == 100) << count;
        if (count == 100) {
            EXPECT_STREQ(r.vr_vers.vers_val[99].vl_disp.d_name, "vol");
        }
        // Needed for the refused count as well, since the decoder may have allocated before it
        // gave up.
        release(xdr_versions_reply, &r);
    }
    // The batch name: 1024 bytes pass, 1025 neither encode nor decode.
    for (size_t len : {size_t{1024}, size_t{1025}}) {
        std::string name(len, 'n');
        // Points at a literal and at the local string, so b is never released; d owns its memory
        // and is.
        vmbackup_batch b{const_cast<char *>("x"), name.data(), nullptr};
        std::string out;
        EXPECT_EQ(encode_to(xdr_vmbackup_batch, &b, &out), len == 1024) << len;
        vmbackup_batch d;
        // Built by hand because our encoder refuses the long name and could not supply the bytes
        // to test the decoder.
        EXPECT_EQ(decode(xdr_vmbackup_batch, xdr_str("x") + xdr_str(name) + be32(0), &d),
                  len == 1024);
        release(xdr_vmbackup_batch, &d);
    }
    // Two-armed replies: 1 and 0 decode, anything else does not.
    errinfo *refused = msg_create(5001, 35012, "refused");
    // Kept as bytes and reused as the error arm below; the record itself is no longer needed.
    const std::string err = encode(xdr_errinfo, refused);
    msg_free(refused);
    const struct {
        uint32_t disc;
        bool ok;
    } arms[] = {{0, true}, {1, true}, {2, false}, {0xFFFFFFFFu, false}};
    for (const auto &a : arms) {
        req_result_t rr;
        // Arm 1 is an absent response list, one 0 word. The invalid values get a well-formed error
        // after them, so the discriminant is what must stop the decode.
        const std::string rr_bytes = be32(a.disc) + (a.disc == 1 ? be32(0) : err);
        EXPECT_EQ(decode(xdr_req_result_t, rr_bytes, &rr), a.ok) << a.disc;
        if (a.ok && a.disc == 0) {
            EXPECT_EQ(rr.response, nullptr);
            EXPECT_EQ(rr.err.code, 35012);
        }
        release(xdr_req_result_t, &rr);
        qvr_res_stat_result_t sr;
        // The same bytes serve the status result, whose arms use the same numbering.
        EXPECT_EQ(decode(xdr_qvr_res_stat_result_t, rr_bytes, &sr), a.ok) << a.disc;
        release(xdr_qvr_res_stat_result_t, &sr);
        // The zone reply's arms are the other way round: 0 the info, 1 the error.
        rdzinfo_reply zr;
        // Arm 0 is a set flag followed by an empty zone list.
        const std::string zr_bytes = be32(a.disc) + (a.disc == 0 ? be32(1) + be32(0) : err);
        EXPECT_EQ(decode(xdr_rdzinfo_reply, zr_bytes, &zr), a.ok) << a.disc;
        release(xdr_rdzinfo_reply, &zr);
    }
}

TEST(QvrdWire, WidthsSignsAndFixedLayouts)
{
    // 3 GiB end as minus its kilobytes, which a 32-bit long carries back.
    EXPECT_EQ(ctx_cs_size(3ull << 30), -3145728);
    // The largest size that still goes out in plain bytes.
    EXPECT_EQ(ctx_cs_size(2147483647), 2147483647);
    // 2147483649 bytes are 2097152 KB and one byte, so the result also shows that a partial
    // kilobyte is rounded up.
    EXPECT_EQ(ctx_cs_size(2147483648ull + 1), -2097153);
    ctxstatus cs{};
    cs.cs_size = static_cast<long>(ctx_cs_size(3ull << 30));
    cs.cs_elapsed = -1;
    const std::string csb = encode(xdr_ctxstatus, &cs);
    // Bytes 4 to 7 follow the status word: -3145728 is 0xFFD00000 in 32 bits.
    EXPECT_EQ(hex(csb.substr(4, 4)), "ffd00000");
    ctxstatus csd;
    ASSERT_TRUE(decode(xdr_ctxstatus, csb, &csd));
    EXPECT_EQ(csd.cs_size, -3145728);
    EXPECT_EQ(csd.cs_elapsed, -1);
    // ulong widens with zeros, time32 with its sign; only 32 bits travel.
    ctxinfo ci{};
    // Just the low 32 bits, all ones, are sent. They come back as 4294967295, not as -1.
    ci.ci_size = 0x1FFFFFFFFul;
    // The low word is 0xFFFFFFFE, which reads back as -2 because this field is signed.
    ci.ci_savetime = static_cast<time_t>(0x100000000LL) - 2;
    ctxinfo cid;
    ASSERT_TRUE(decode(xdr_ctxinfo, encode(xdr_ctxinfo, &ci), &cid));
    EXPECT_EQ(cid.ci_size, 0xFFFFFFFFul);
    EXPECT_EQ(cid.ci_savetime, -2);
    // No refused entries: the status, then one 0 present flag.
    save_reply sr{};
    EXPECT_EQ(hex(encode(xdr_save_reply, &sr)), "0000000000000000");
    // The key: 32 bytes straight after the status.
    datazone_key_reply dk{};
    std::memset(dk.dk_key, 0xAB, sizeof dk.dk_key);
    const std::string dkb = encode(xdr_datazone_key_reply, &dk);
    EXPECT_EQ(dkb, be32(0) + std::string(32, '\xAB'));
    release(xdr_datazone_key_reply, &dk);
    // The key sits inside the record and owns no memory, yet the free pass must wipe it.
    EXPECT_EQ(dk.dk_key[0], 0);
    // Absent strings go out empty, absent optional records as one 0 word.
    QVR_PUSH_CLIENT_CAP_args pc{};
    EXPECT_EQ(hex(encode(xdr_QVR_PUSH_CLIENT_CAP_args, &pc)), "0000000000000000");
    qvr_qtime qt{};
    // Expected words: the 7, a 0 for the absent name, a 0 for the empty time record, and the 3.
    QVR_VERSIONS_args va{7, nullptr, &qt, 3};
    EXPECT_EQ(hex(encode(xdr_QVR_VERSIONS_args, &va)), "00000007000000000000000000000003");
    // The short clone-source list: the id and the time as 32-bit words.
    const std::string shortb = be32(1) + be32(5) + be32(100) + be32(0) + be32(0);
    short_ssc_info *sh = nullptr;
    ASSERT_TRUE(decode(xdr_short_ssc_info, shortb, &sh));
    ASSERT_NE(sh, nullptr);
    qjui_t five;
    ssid5_to_ssid(&five, 5);
    EXPECT_EQ(std::memcmp(&sh->sc_ssid, &five, sizeof five), 0);
    EXPECT_EQ(sh->sc_time, 100);
    EXPECT_EQ(sh->next, nullptr);
    EXPECT_EQ(hex(encode(xdr_short_ssc_info, &sh)), hex(shortb));
    release(xdr_short_ssc_info, &sh);
    // Releasing a list also nulls the caller's head, so nothing is left pointing at freed nodes.
    EXPECT_EQ(sh, nullptr);
    // A by-reference record must be there.
    QVR_START_args sa{const_cast<char *>("idx"), nullptr};
    std::string out;
    EXPECT_FALSE(encode_to(xdr_QVR_START_args, &sa, &out));
}

// Records the peer does not carry, from their field tables: a pools start is
// the plain start and then its attribute list; a wide volume request is four
// 64-bit words; a versions reply is its more flag and then a counted array;
// a reservation and a trust operation are their four fields in order.
TEST(QvrdWire, RecordsBesideThePeerFollowTheirTables)
{
    ctxstart cs{};
    ctxstart_pools cp{};
    cs.cs_mode = cp.cs_mode = 1;
    cs.cs_priority = cp.cs_priority = 2;
    cs.cs_size = cp.cs_size = 3;
    cs.cs_retention = cp.cs_retention = 4;
    cs.cs_savetime = cp.cs_savetime = 5;
    cs.cs_name = cp.cs_name = const_cast<char *>("name");
    cs.cs_option = cp.cs_option = 6;
    // The plain start's encoding is the yardstick, with one 0 word for the absent attributes. The
    // RPC peer already confirms the plain form in the "start1" case.
    const std::string pools = encode(xdr_ctxstart, &cs) + be32(0);
    EXPECT_EQ(hex(encode(xdr_ctxstart_pools, &cp)), hex(pools));
    ctxstart_pools cpd;
    uint32_t used = 0;
    ASSERT_TRUE(decode(xdr_ctxstart_pools, pools, &cpd, &used));
    EXPECT_EQ(used, pools.size());
    EXPECT_EQ(cpd.cs_option, 6u);
    release(xdr_ctxstart_pools, &cpd);

    // Each 64-bit value goes out high word first: the pairs read -2, 1, 4294967296 and 3. Swapped
    // halves would turn the third value into 1.
    const std::string wide = be32(0xFFFFFFFF) + be32(0xFFFFFFFE) + be32(0) + be32(1) + be32(1) +
                             be32(0) + be32(0) + be32(3);
    ssreq sq;
    ASSERT_TRUE(decode(xdr_ssreq, wide, &sq, &used));
    EXPECT_EQ(used, wide.size());
    EXPECT_EQ(sq.sq_savetime, -2);
    EXPECT_EQ(sq.sq_v2, 1ull << 32);
    EXPECT_EQ(sq.sq_v3, 3u);
    EXPECT_EQ(hex(encode(xdr_ssreq, &sq)), hex(wide));

    // The more flag is set and the array has a count of 0, so no elements follow.
    const std::string vers = be32(1) + be32(0);
    mversions_reply mv;
    ASSERT_TRUE(decode(xdr_mversions_reply, vers, &mv, &used));
    EXPECT_EQ(used, vers.size());
    EXPECT_TRUE(mv.mr_more);
    EXPECT_EQ(hex(encode(xdr_mversions_reply, &mv)), hex(vers));
    release(xdr_mversions_reply, &mv);

    cl_request_reservation_info_t rv{const_cast<char *>("c"), 7, const_cast<char *>("nm"), 9};
    const std::string reservation = xdr_str("c") + be32(7) + xdr_str("nm") + be32(9);
    cl_request_reservation_info_t rvd;
    // rv points at literals and is left alone; rvd owns its decoded strings and is released after
    // the check.
    round_trip(xdr_cl_request_reservation_info_t, &rv, reservation, &rvd);
    EXPECT_EQ(rvd.value, 9u);
    release(xdr_cl_request_reservation_info_t, &rvd);

    qvr_auth_trust_op_arg tr{};
    tr.op = 2;
    tr.str1 = const_cast<char *>("host");
    // An empty string in the middle must still take its length word, or the value after it would
    // be read from the wrong place.
    tr.str2 = const_cast<char *>("");
    tr.value = 3;
    const std::string trust = be32(2) + xdr_str("host") + xdr_str("") + be32(3);
    qvr_auth_trust_op_arg trd;
    round_trip(xdr_qvr_auth_trust_op_arg, &tr, trust, &trd);
    EXPECT_EQ(trd.value, 3u);
    release(xdr_qvr_auth_trust_op_arg, &trd);

    // A middle start reply: a 32-bit context id, a 64-bit size, a 32-bit time.
    const std::string info2 = be32(0) + be32(0xFFFFFFFB) + be32(1) + be32(7) + be32(9);
    ctxinfo_v2 ci2;
    ASSERT_TRUE(decode(xdr_ctxinfo_v2, info2, &ci2, &used));
    EXPECT_EQ(used, info2.size());
    EXPECT_EQ(ci2.ci_cid, -5);
    EXPECT_EQ(ci2.ci_size, (1ull << 32) | 7);
    EXPECT_EQ(ci2.ci_savetime, 9);
    EXPECT_EQ(hex(encode(xdr_ctxinfo_v2, &ci2)), hex(info2));
    release(xdr_ctxinfo_v2, &ci2);

    client_request_modify_t md{const_cast<char *>("c"), 7, 2, 9, nullptr};
    const std::string modify = xdr_str("c") + be32(7) + be32(2) + be32(9) + be32(0);
    client_request_modify_t mdd;
    round_trip(xdr_client_request_modify_t, &md, modify, &mdd);
    EXPECT_EQ(mdd.value, 9u);
    release(xdr_client_request_modify_t, &mdd);

    qvr_res_stat_request_t rq{};
    rq.type = 3;
    rq.value = 4;
    rq.name = const_cast<char *>("n");
    // The 0 before the name is what the request leaves unset.
    const std::string stat_req = be32(3) + be32(4) + be32(0) + xdr_str("n");
    EXPECT_EQ(hex(encode(xdr_qvr_res_stat_request_t, &rq)), hex(stat_req));
    session_ticket_reply tk{};
    tk.ticket = const_cast<char *>("tk");
    const std::string ticket = be32(0) + xdr_str("tk");
    EXPECT_EQ(hex(encode(xdr_session_ticket_reply, &tk)), hex(ticket));

    deviceless_session_abort_params ab{TRUE, nullptr};
    const std::string abort = be32(1) + be32(0);
    EXPECT_EQ(hex(encode(xdr_deviceless_session_abort_params, &ab)), hex(abort));

    // A bool inside a word run travels and reads back as 0 or 1, whatever
    // nonzero value it held.
    client_response_t resp{1, 2, -3, 4, 5, 6, 7, 5, nullptr, nullptr};
    // List routines take the address of the head pointer. The node is on the stack, so this head
    // must not be released.
    client_response_t *head = &resp;
    // After the present flag come seven numbers, with -3 as 0xFFFFFFFD, and then the flag, whose 5
    // goes out as 1. The two zeros are the absent info list and the end of the chain.
    const std::string run = be32(1) + be32(1) + be32(2) + be32(0xFFFFFFFD) + be32(4) + be32(5) +
                            be32(6) + be32(7) + be32(1) + be32(0) + be32(0);
    EXPECT_EQ(hex(encode(xdr_client_response_t, &head)), hex(run));
    std::string odd = run;
    // Byte 35 is the last byte of the ninth word, the flag, so the decoder now sees a 5 there and
    // must still store 1.
    odd[35] = '\x05';
    client_response_t *back = nullptr;
    ASSERT_TRUE(decode(xdr_client_response_t, odd, &back, &used));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->flag, 1);
    release(xdr_client_response_t, &back);
}

// Whole argument records against the procedure table, absent optional
// records as one 0 word, every field through the last one.
TEST(QvrdWire, ArgumentRecordsCarryEveryField)
{
    qvr_qtime qt{};
    QVR_RETRIEVE_args retrieve{3, nullptr};
    // The 7 after the absent list shows that coding carries on past a missing record.
    QVR_RSTART64_args rstart{3, nullptr, 7};
    QVR_LOOKUP_args lookup{7, nullptr, &qt};
    // Strings of one to four bytes cover the possible paddings: three, two, one and none.
    QVR_AUTHENTICATE_CLIENT_args auth{const_cast<char *>("a"), const_cast<char *>("bb"),
                                      const_cast<char *>("ccc"), const_cast<char *>("dddd")};
    EXPECT_EQ(hex(encode(xdr_QVR_RETRIEVE_args, &retrieve)), hex(be32(3) + be32(0)));
    EXPECT_EQ(hex(encode(xdr_QVR_RSTART64_args, &rstart)), hex(be32(3) + be32(0) + be32(7)));
    EXPECT_EQ(hex(encode(xdr_QVR_LOOKUP_args, &lookup)), hex(be32(7) + be32(0) + be32(0)));
    EXPECT_EQ(hex(encode(xdr_QVR_AUTHENTICATE_CLIENT_args, &auth)),
              hex(xdr_str("a") + xdr_str("bb") + xdr_str("ccc") + xdr_str("dddd")));
    QVR_VMBACKUP_CANCEL_args cancel{1, 2, 3};
    EXPECT_EQ(hex(encode(xdr_QVR_VMBACKUP_CANCEL_args, &cancel)), hex(be32(1) + be32(2) + be32(3)));
}

TEST(QvrdWire, OneDirectionRoutines)
{
    // A function cannot be defined inside another, so the body writer is a static member of a
    // local type.
    struct body {
        static bool_t write(XDR *x, void *arg)
        {
            return __qjmo_xdr_uint32_t(x, static_cast<uint32_t *>(arg));
        }
    };
    uint32_t word = 0xC0FFEE;
    // The request holds a routine and its argument instead of data: the encoder writes 42 (0x2a)
    // and then lets the routine add its own bytes.
    save_request req{42, body::write, &word};
    EXPECT_EQ(hex(encode(xdr_save_request, &req)), "0000002a00c0ffee");
    save_request back;
    // The wire does not say which routine wrote the body, so this record can be encoded but not
    // decoded.
    EXPECT_FALSE(decode(xdr_save_request, be32(42), &back));
    release(xdr_save_request, &req);
    // The argument belongs to the caller, here a stack variable, so the free pass must leave the
    // pointer and its target alone.
    EXPECT_EQ(req.sr_arg, &word);

    retrieve_results rr{};
    std::string out;
    // The opposite case: results can be decoded but not encoded.
    EXPECT_FALSE(encode_to(xdr_retrieve_results, &rr, &out));
    const std::string bytes = be32(0) + be32(77);
    XDR x;
    // Set up here and not through decode(), whose stream would be gone on return: the result keeps
    // a pointer to its stream and is usable just as long as that stream lives.
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    ASSERT_TRUE(xdr_retrieve_results(&x, &rr));
    // The recover data follows on the same stream.
    ASSERT_EQ(rr.rr_xdrs, &x);
    uint32_t next = 0;
    // Reading through the stored pointer continues right after the status, so the first word of
    // the data is still there.
    ASSERT_TRUE(__qjmo_xdr_uint32_t(rr.rr_xdrs, &next));
    EXPECT_EQ(next, 77u);
    release(xdr_retrieve_results, &rr);
    // The stream stays the client's, and the freed result no longer points at it.
    EXPECT_EQ(rr.rr_xdrs, nullptr);
}

// A stream with an inline buffer (memory) and one without (stdio) code the
// same runs.
template <typename T>
void both(const char *kind, bool_t (*proc)(XDR *, T *))
{
    {
        const std::string wire = peer_encode(kind, "");
        T r;
        // The peer's bytes supply the record, so no fixture is needed and both stream kinds work
        // from the same data.
        ASSERT_TRUE(decode(proc, wire, &r)) << kind;
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        XDR x;
        // A stdio stream offers no inline buffer, so the routines must fall back to coding each
        // word by itself.
        xdrstdio_create(&x, fp, XDR_ENCODE);
        EXPECT_TRUE(proc(&x, &r)) << kind;
        // Destroying the stream flushes the file, so it must come before the rewind and the read;
        // the file itself stays open.
        XDR_DESTROY(&x);
        release(proc, &r);
        // Sixteen bytes more than expected, so surplus output would show up in the comparison
        // instead of being cut off.
        std::string plain(wire.size() + 16, '\0');
        rewind(fp);
        plain.resize(fread(plain.data(), 1, plain.size(), fp));
        EXPECT_EQ(hex(plain), hex(wire)) << kind;
        // And decoding word by word reads the same record.
        rewind(fp);
        xdrstdio_create(&x, fp, XDR_DECODE);
        // r was just released and is used again, and this path bypasses decode(), so it has to be
        // zeroed by hand.
        std::memset(static_cast<void *>(&r), 0, sizeof r);
        EXPECT_TRUE(proc(&x, &r)) << kind;
        XDR_DESTROY(&x);
        // Encoding to memory again compares the record read word by word with the original bytes.
        EXPECT_EQ(hex(encode(proc, &r)), hex(wire)) << kind;
        release(proc, &r);
        fclose(fp);
    }
}

TEST(QvrdWire, InlineAndWordByWordRunsAgree)
{
    both("brreq", xdr_br_client_request_t);
    both("reqres", xdr_req_result_t);
    both("vmreply", xdr_vmbackup_reply);
}

}  // namespace

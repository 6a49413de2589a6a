// The generated NFS and MOUNT routines against rpcgen's from the same .x
// files (testbed/nfsxdr over Debian's libtirpc), their refusals, long
// directory chains, and the stubs' calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libqxnfs/mount3_prot.h"
#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/nfsxdr/nfs_cases.h"
#include "testutil/testfiles.h"

namespace {

using Bytes = std::string;

// Encodes into an 8 MiB heap buffer and copies out just the bytes written. The longest record
// here, the directory chain of about 5.6 million bytes, has to fit. On a refusal it returns false
// and leaves *out untouched, so callers can tell a refusal from an empty encoding.
bool encode_into(xdrproc_t proc, void *obj, Bytes *out)
{
    std::vector<char> buf(1 << 23);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    if (!proc(&x, obj))
        return false;
    out->assign(buf.data(), XDR_GETPOS(&x));
    return true;
}

// For records that must encode. A refusal is reported, but the test goes on with an empty string.
Bytes encode(xdrproc_t proc, void *obj)
{
    Bytes out;
    EXPECT_TRUE(encode_into(proc, obj, &out));
    return out;
}

// Decodes into obj (zeroed by the caller); true only when every byte is used.
bool decode(xdrproc_t proc, const Bytes &in, void *obj)
{
    // The memory stream takes a non-const pointer, so it works on a copy of the input.
    Bytes copy = in;
    XDR x;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    // Leftover bytes count as failure, so an input meant to succeed must have exactly the record's
    // length.
    return proc(&x, obj) && XDR_GETPOS(&x) == in.size();
}

// A decode into fresh storage that is always released, as callers do.
bool decode_and_free(xdrproc_t proc, const Bytes &in, size_t size)
{
    // Zeroed storage matters after a failed decode: pointers that the routine had not reached are
    // null, and the release below can pass over them.
    void *obj = std::calloc(1, size);
    bool ok = decode(proc, in, obj);
    // Releases what the record points at before the record itself goes, including the parts
    // allocated by a decode that failed midway.
    __qjmo_xdr_free(proc, obj);
    std::free(obj);
    return ok;
}

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // Read as unsigned char so that bytes from 0x80 up do not turn into negative indexes into
    // digits.
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Runs the rpcgen-built program on a named case and returns its output. "encode" prints the bytes
// of its own record; "decode" reads the given bytes and prints them encoded again. A non-zero exit
// status is reported with the command, and the output is still returned.
Bytes peer(const std::string &mode, const std::string &name, const Bytes &input = Bytes())
{
    std::string cmd = std::string(NFSXDR) + " " + mode + " " + name;
    std::string dir, in_path;
    if (mode == "decode") {
        // The input is binary, so it reaches the program through a file in a temporary directory,
        // which is removed after the run. "encode" needs no input and creates none.
        dir = testutil::make_temp_dir("nfswire");
        in_path = dir + "/in";
        FILE *f = std::fopen(in_path.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
        cmd += " < " + in_path;
    }
    int status = -1;
    Bytes out = testutil::run_output(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    if (!dir.empty())
        testutil::remove_tree(dir);
    return out;
}

// Builds XDR words, four bytes each with the highest first. A 64-bit field is written as two
// words, high one first, so {0, 5} is the number 5.
Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        for (int shift = 24; shift >= 0; shift -= 8)
            b += static_cast<char>(w >> shift);
    return b;
}

// An XDR string or opaque with its length: "handle" gives the word 6, six characters and two zero
// bytes, 12 bytes in all.
Bytes counted(const std::string &s)
{
    Bytes b = words({static_cast<uint32_t>(s.size())}) + s;
    b.append(xdr_rndup(s.size()) - s.size(), '\0');
    return b;
}

TEST(NfsWire, MatchesRpcgenBothWays)
{
    for (const nfs_case &c : nfs_cases) {
        SCOPED_TRACE(c.name);
        // The case table gives size, builder and routine without a type, so the record lives in
        // raw storage of the stated size.
        std::vector<char> rec(c.size);
        c.build(rec.data());
        const Bytes ours = encode(c.proc, rec.data());
        ASSERT_GT(ours.size(), 4u);
        EXPECT_EQ(hex(ours), hex(peer("encode", c.name)));
        // rpcgen reads our bytes back to the same record.
        EXPECT_EQ(hex(peer("decode", c.name, ours)), hex(ours));
        // and we read rpcgen's bytes back to the same record.
        void *back = std::calloc(1, c.size);
        // The bytes in ours serve as rpcgen's here, since the first comparison has shown the two
        // to be equal. Encoding the decoded record again then reveals a field lost on the way in.
        EXPECT_TRUE(decode(c.proc, ours, back));
        EXPECT_EQ(hex(encode(c.proc, back)), hex(ours));
        __qjmo_xdr_free(c.proc, back);
        std::free(back);
    }
}

TEST(NfsWire, DecodedFieldsLandWhereTheRecordSays)
{
    // The input comes from the other implementation, so a mistake shared by our encoder and
    // decoder cannot hide a misplaced field.
    const Bytes wire = peer("encode", "compound4res");
    COMPOUND4res res{};
    ASSERT_TRUE(decode(reinterpret_cast<xdrproc_t>(xdr_COMPOUND4res), wire, &res));
    // Stops the test if the count is wrong, as the checks below index up to result 5.
    ASSERT_EQ(res.resarray.resarray_len, 6u);
    const nfs_resop4 *ops = res.resarray.resarray_val;
    EXPECT_EQ(ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_highest_slotid, 63u);
    const OPEN4resok &ok = ops[2].nfs_resop4_u.opopen.OPEN4res_u.resok4;
    EXPECT_EQ(ok.rflags, OPEN4_RESULT_CONFIRM | OPEN4_RESULT_LOCKTYPE_POSIX);
    EXPECT_EQ(std::string(ok.delegation.open_delegation4_u.read.permissions.who.utf8string_val, 9),
              "EVERYONE@");
    EXPECT_EQ(ops[4]
                  .nfs_resop4_u.oplayoutget.LAYOUTGET4res_u.logr_resok4.logr_layout
                  .logr_layout_val[0]
                  .lo_length,
              0xffffffffffffffffULL);
    EXPECT_EQ(ops[5].nfs_resop4_u.oplock.LOCK4res_u.denied.locktype, WRITE_LT);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_COMPOUND4res), &res);
    // Releasing the record also clears its array pointer, so no stale pointer is left in res.
    EXPECT_EQ(res.resarray.resarray_val, nullptr);
}

TEST(NfsWire, AbsentStringTravelsEmpty)
{
    SETCLIENTID4args args{};
    nc_setclientid4args(&args);
    // Null pointers replace the two strings after the record is built. The encoder has to write a
    // zero length for them instead of following the pointer, and the result must equal rpcgen's
    // bytes for this case.
    args.callback.cb_location.na_r_netid = nullptr;
    args.callback.cb_location.na_r_addr = nullptr;
    EXPECT_EQ(hex(encode(reinterpret_cast<xdrproc_t>(xdr_SETCLIENTID4args), &args)),
              hex(peer("encode", "setclientid4args")));
}

// The generated routines take typed pointers, while the helpers take the generic xdrproc_t; the
// cast lets one helper serve every record type.
#define PROC(f) reinterpret_cast<xdrproc_t>(f)

// Bounds, union arms and operation numbers, both directions.
TEST(NfsWire, BoundsArmsAndOperationNumbers)
{
    struct Row {
        const char *what;
        // The encoding is wrapped in a function so that it runs inside the checking loop, where a
        // failure is reported under its row's text.
        std::function<bool()> encodes;
        bool want;
    };
    // Longer than the largest count tried, 1025, so even the encodings that should be refused
    // describe memory that exists.
    std::vector<char> big(2048, 'x');
    auto fh3 = [&](uint32_t n) {
        nfs_fh3 fh{{n, big.data()}};
        Bytes out;
        return encode_into(PROC(xdr_nfs_fh3), &fh, &out);
    };
    auto fh4 = [&](uint32_t n) {
        nfs_fh4 fh{n, big.data()};
        Bytes out;
        return encode_into(PROC(xdr_nfs_fh4), &fh, &out);
    };
    // A path carries no separate length: the routine finds it from the terminating NUL, so the
    // string itself has to have the tested size.
    auto dirpath = [&](size_t n) {
        std::string s(n, '/');
        mnt_dirpath3 p = s.data();
        Bytes out;
        return encode_into(PROC(xdr_mnt_dirpath3), &p, &out);
    };
    auto owner = [&](uint32_t n) {
        EXCHANGE_ID4args a{};
        a.eia_clientowner.co_ownerid.co_ownerid_len = n;
        a.eia_clientowner.co_ownerid.co_ownerid_val = big.data();
        Bytes out;
        return encode_into(PROC(xdr_EXCHANGE_ID4args), &a, &out);
    };
    auto secflavor = [](uint32_t flavor) {
        callback_sec_parms4 p{};
        p.cb_secflavor = flavor;
        Bytes out;
        return encode_into(PROC(xdr_callback_sec_parms4), &p, &out);
    };
    auto createmode = [](createmode3 m) {
        createhow3 h{};
        h.mode = m;
        Bytes out;
        return encode_into(PROC(xdr_createhow3), &h, &out);
    };
    // Wraps a single zeroed operation in a COMPOUND, because the number is checked when the union
    // inside the argument array is encoded.
    auto argop = [](nfs_opnum4 op) {
        nfs_argop4 one{};
        one.argop = op;
        COMPOUND4args a{};
        a.argarray.argarray_len = 1;
        a.argarray.argarray_val = &one;
        Bytes out;
        return encode_into(PROC(xdr_COMPOUND4args), &a, &out);
    };
    // Length limits are tested in pairs, the largest accepted size and one byte more. The
    // operation numbers do the same at the upper end with 58 and 59; ILLEGAL lies far outside that
    // range and is still accepted.
    const Row rows[] = {
        {"NFSv3 handle of 64 bytes", [&] { return fh3(64); }, true},
        {"NFSv3 handle of 65 bytes", [&] { return fh3(65); }, false},
        {"NFSv4 handle of 128 bytes", [&] { return fh4(128); }, true},
        {"NFSv4 handle of 129 bytes", [&] { return fh4(129); }, false},
        {"MOUNT path of 1024", [&] { return dirpath(1024); }, true},
        {"MOUNT path of 1025", [&] { return dirpath(1025); }, false},
        {"client owner of 1024", [&] { return owner(1024); }, true},
        {"client owner of 1025", [&] { return owner(1025); }, false},
        {"callback flavour AUTH_NONE", [&] { return secflavor(0); }, true},
        {"callback flavour AUTH_SYS", [&] { return secflavor(1); }, false},
        {"callback flavour RPCSEC_GSS", [&] { return secflavor(6); }, true},
        {"callback flavour 2", [&] { return secflavor(2); }, false},
        {"createhow3 EXCLUSIVE", [&] { return createmode(EXCLUSIVE); }, true},
        {"createhow3 mode 3", [&] { return createmode(static_cast<createmode3>(3)); }, false},
        {"operation 58", [&] { return argop(OP_RECLAIM_COMPLETE); }, true},
        {"operation 59", [&] { return argop(static_cast<nfs_opnum4>(59)); }, false},
        {"operation 2", [&] { return argop(static_cast<nfs_opnum4>(2)); }, false},
        {"operation ILLEGAL", [&] { return argop(OP_ILLEGAL); }, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.encodes(), r.want) << r.what;
}

TEST(NfsWire, DecodeRefusals)
{
    // A reply with one result of the given operation and status 0.
    auto compound_res = [](uint32_t op) { return words({0, 0, 1, op, 0}); };
    // An EXPORT reply with one export "/" and one group of this name.
    auto exports = [](size_t n) {
        // In words: an export follows, its path, a group follows, its name, then 0 for no more
        // groups and 0 for no more exports.
        return words({1}) + counted("/") + words({1}) + counted(std::string(n, 'g')) +
               words({0, 0});
    };
    // EXCHANGE_ID4res carrying `count` implementation ids.
    auto exchange = [](uint32_t count) {
        EXCHANGE_ID4res r{};
        nc_exchange_id4res(&r);
        EXCHANGE_ID4resok &ok = r.EXCHANGE_ID4res_u.eir_resok4;
        const Bytes impl = encode(PROC(xdr_nfs_impl_id4),
                                  ok.eir_server_impl_id.eir_server_impl_id_val);
        Bytes all = encode(PROC(xdr_EXCHANGE_ID4res), &r);
        // The implementation ids are the last field of the reply. Removing one encoded id and the
        // four-byte count before it leaves the fixed part, to which the wanted count and that many
        // copies are added. A count of 1 restores the original bytes; 2 exceeds the limit of one.
        all = all.substr(0, all.size() - impl.size() - 4) + words({count});
        for (uint32_t i = 0; i < count; ++i)
            all += impl;
        return all;
    };
    struct Row {
        const char *what;
        xdrproc_t proc;
        // Needed because the record is allocated from the row, without knowledge of its type.
        size_t size;
        Bytes in;
        bool want;
    };
    // Rows expected to pass must use up their input exactly. The denied lock reads as status
    // 10010, offset 1, length 2, write lock, client id 3 and owner "o"; status 10011 selects an
    // empty arm, so the status word is the whole reply. The last row announces 0x7ffffff0 bytes of
    // data and supplies none.
    const Row rows[] = {
        {"NFSv3 handle of 64", PROC(xdr_nfs_fh3), sizeof(nfs_fh3), counted(std::string(64, 'h')),
         true},
        {"NFSv3 handle of 65", PROC(xdr_nfs_fh3), sizeof(nfs_fh3), counted(std::string(65, 'h')),
         false},
        {"MOUNT handle of 65", PROC(xdr_mountres3), sizeof(mountres3),
         words({0}) + counted(std::string(65, 'h')) + words({0}), false},
        {"group name of 255", PROC(xdr_mnt_exports3), sizeof(mnt_exports3), exports(255), true},
        {"group name of 256", PROC(xdr_mnt_exports3), sizeof(mnt_exports3), exports(256), false},
        {"one implementation id", PROC(xdr_EXCHANGE_ID4res), sizeof(EXCHANGE_ID4res), exchange(1),
         true},
        {"two implementation ids", PROC(xdr_EXCHANGE_ID4res), sizeof(EXCHANGE_ID4res), exchange(2),
         false},
        {"callback flavour 0", PROC(xdr_callback_sec_parms4), sizeof(callback_sec_parms4),
         words({0}), true},
        {"callback flavour 1", PROC(xdr_callback_sec_parms4), sizeof(callback_sec_parms4),
         words({1, 0, 0}), false},
        {"createhow3 mode 3", PROC(xdr_createhow3), sizeof(createhow3), words({3, 0, 0}), false},
        {"open claim 7", PROC(xdr_open_claim4), sizeof(open_claim4), words({7, 0}), false},
        {"delegation type 4", PROC(xdr_open_delegation4), sizeof(open_delegation4), words({4, 0}),
         false},
        {"result of operation 3", PROC(xdr_COMPOUND4res), sizeof(COMPOUND4res),
         compound_res(3) + words({0, 0}), true},
        {"result of ILLEGAL", PROC(xdr_COMPOUND4res), sizeof(COMPOUND4res), compound_res(10044),
         true},
        {"result of operation 2", PROC(xdr_COMPOUND4res), sizeof(COMPOUND4res), compound_res(2),
         false},
        {"result of operation 59", PROC(xdr_COMPOUND4res), sizeof(COMPOUND4res), compound_res(59),
         false},
        {"result of operation 10043", PROC(xdr_COMPOUND4res), sizeof(COMPOUND4res),
         compound_res(10043), false},
        {"LOCK4res denied", PROC(xdr_LOCK4res), sizeof(LOCK4res),
         words({10010, 0, 1, 0, 2, 2, 0, 3}) + counted("o"), true},
        {"LOCK4res other error", PROC(xdr_LOCK4res), sizeof(LOCK4res), words({10011}), true},
        {"set_atime3 server time", PROC(xdr_set_atime3), sizeof(set_atime3), words({1}), true},
        {"set_mtime client time", PROC(xdr_set_mtime), sizeof(set_mtime), words({2, 5, 6}), true},
        {"count beyond the input", PROC(xdr_READ4res), sizeof(READ4res), words({0, 1, 0x7ffffff0}),
         false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(decode_and_free(r.proc, r.in, r.size), r.want) << r.what;
}

TEST(NfsWire, TruncatedInputFailsAndFrees)
{
    for (const nfs_case &c : nfs_cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> rec(c.size);
        c.build(rec.data());
        const Bytes whole = encode(c.proc, rec.data());
        // Visits each word boundary and the byte after it: 0, 1, 4, 5, 8, 9 and so on. This covers
        // inputs that end between two words and inputs that end inside one, without trying every
        // length.
        for (size_t cut = 0; cut < whole.size(); cut += (cut % 4 == 0) ? 1 : 3)
            EXPECT_FALSE(decode_and_free(c.proc, whole.substr(0, cut), c.size)) << cut;
    }
}

TEST(NfsWire, LongDirectoryChainsStayOffTheStack)
{
    // 200000 entries: nested decoding would take a frame per entry.
    constexpr uint32_t n = 200000;
    // The head of the reply: status 0, no directory attributes, and the eight-byte cookie
    // verifier.
    Bytes wire = words({0, 0}) + Bytes(8, 'v');
    // An entry takes 28 bytes: the marker that one follows, the file id in two words, the name "e"
    // in eight bytes, and the cookie in two words.
    for (uint32_t i = 0; i < n; ++i)
        wire += words({1, 0, i}) + counted("e") + words({0, i + 1});
    // The first word ends the chain and the second reports the end of the directory.
    wire += words({0, 1});
    READDIR3res res{};
    ASSERT_TRUE(decode(PROC(xdr_READDIR3res), wire, &res));
    uint32_t count = 0;
    // File ids were given out in order, so comparing them with the running count also shows that
    // the chain was not reversed or broken.
    for (const entry3 *e = res.READDIR3res_u.resok.reply.entries; e; e = e->nextentry)
        EXPECT_EQ(e->fileid, count++);
    EXPECT_EQ(count, n);
    // Compared as a truth value, so that a mismatch does not print two strings of more than five
    // megabytes.
    EXPECT_TRUE(encode(PROC(xdr_READDIR3res), &res) == wire);
    // The release walks the same chain, so it too must manage without a stack frame per entry.
    __qjmo_xdr_free(PROC(xdr_READDIR3res), &res);
    EXPECT_EQ(res.READDIR3res_u.resok.reply.entries, nullptr);
}

// A client whose call encodes the arguments, keeps what it was given and
// decodes a canned reply, as a transport would.
struct FakeCall {
    // Starts at a number that no stub uses, so a stub that made no call would fail the comparison.
    unsigned long proc = ~0ul;
    timeval timeout{};
    Bytes args;
    Bytes reply;
};
// The record that fake_call fills, reached through a global because nothing in the client handle
// leads to it. A test must set it before calling a stub.
FakeCall *fake_now;

// Procedure number and timeout are stored before encoding, so they are available even if the
// arguments are refused; in that case the reply is not looked at. The reply must be used up
// entirely, which makes an empty one a success for void results and a decoding failure for the
// others.
clnt_stat fake_call(CLIENT *, unsigned long proc, xdrproc_t xargs, void *argsp, xdrproc_t xres,
                    void *resp, timeval timeout)
{
    fake_now->proc = proc;
    fake_now->timeout = timeout;
    if (!encode_into(xargs, argsp, &fake_now->args))
        return RPC_CANTENCODEARGS;
    return decode(xres, fake_now->reply, resp) ? RPC_SUCCESS : RPC_CANTDECODERES;
}

// Only the call entry is filled in, as the stubs are expected to need no other client operation.
const clnt_ops fake_ops = {fake_call, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(NfsWire, StubsMakeOneCallEach)
{
    CLIENT clnt{nullptr, &fake_ops, nullptr};
    char fh[65] = "handle";
    nfs_fh3 h{{6, fh}};
    // Room for any result record; the replies here fail before filling it.
    alignas(16) static char res[4096];
    // The typed null pointer passed in is not followed; it merely names the result type to which
    // the shared buffer is cast.
    auto R = [](auto *typed) { return reinterpret_cast<decltype(typed)>(res); };
    struct Row {
        const char *stub;
        unsigned long proc;
        std::function<clnt_stat()> call;
        Bytes args;
    };
    GETATTR3args ga{h};
    LOOKUP3args la{{h, const_cast<char *>("n")}};
    // Encodes as three zero words: an empty tag, minor version 0 and no operations.
    COMPOUND4args ca{};
    const Bytes fhw = counted("handle");
    // Each row pairs a stub with its procedure number and the argument bytes written out by hand,
    // so a stub with the wrong number or the wrong argument routine fails.
    const Row rows[] = {
        {"nfsproc3_null_3", 0, [&] { return nfsproc3_null_3(res, &clnt); }, ""},
        {"nfsproc3_getattr_3", 1,
         [&] { return nfsproc3_getattr_3(ga, R((GETATTR3res *)nullptr), &clnt); }, fhw},
        {"nfsproc3_setattr_3", 2,
         [&] {
             // The seven zero words are six "do not set" choices, for mode, uid, gid, size and the
             // two times, followed by a guard that is not to be checked.
             return nfsproc3_setattr_3(SETATTR3args{h, {}, {}}, R((SETATTR3res *)nullptr), &clnt);
         },
         fhw + words({0, 0, 0, 0, 0, 0, 0})},
        {"nfsproc3_lookup_3", 3,
         [&] { return nfsproc3_lookup_3(la, R((LOOKUP3res *)nullptr), &clnt); },
         fhw + counted("n")},
        {"nfsproc3_access_3", 4,
         [&] {
             return nfsproc3_access_3(ACCESS3args{h, 0x3f}, R((ACCESS3res *)nullptr), &clnt);
         },
         fhw + words({0x3f})},
        {"nfsproc3_readlink_3", 5,
         [&] { return nfsproc3_readlink_3(READLINK3args{h}, R((READLINK3res *)nullptr), &clnt); },
         fhw},
        {"nfsproc3_read_3", 6,
         [&] {
             return nfsproc3_read_3(READ3args{h, 1, 2}, R((READ3res *)nullptr), &clnt);
         },
         fhw + words({0, 1, 2})},
        {"nfsproc3_write_3", 7,
         [&] {
             return nfsproc3_write_3(WRITE3args{h, 0, 0, FILE_SYNC, {0, nullptr}},
                                     R((WRITE3res *)nullptr), &clnt);
         },
         fhw + words({0, 0, 0, 2, 0})},
        {"nfsproc3_create_3", 8,
         [&] {
             // The leading zero word is the creation mode UNCHECKED; the six after it are unset
             // attributes. MKDIR and SYMLINK have no mode word and send six.
             return nfsproc3_create_3(CREATE3args{{h, const_cast<char *>("n")}, {}},
                                      R((CREATE3res *)nullptr), &clnt);
         },
         fhw + counted("n") + words({0, 0, 0, 0, 0, 0, 0})},
        {"nfsproc3_mkdir_3", 9,
         [&] {
             return nfsproc3_mkdir_3(MKDIR3args{{h, const_cast<char *>("n")}, {}},
                                     R((MKDIR3res *)nullptr), &clnt);
         },
         fhw + counted("n") + words({0, 0, 0, 0, 0, 0})},
        {"nfsproc3_symlink_3", 10,
         [&] {
             return nfsproc3_symlink_3(SYMLINK3args{{h, const_cast<char *>("n")},
                                                    {{}, const_cast<char *>("t")}},
                                       R((SYMLINK3res *)nullptr), &clnt);
         },
         fhw + counted("n") + words({0, 0, 0, 0, 0, 0}) + counted("t")},
        {"nfsproc3_mknod_3", 11,
         [&] {
             // A regular file selects an empty arm of the union, so the type 1 is all that follows
             // the name.
             return nfsproc3_mknod_3(MKNOD3args{{h, const_cast<char *>("n")}, {NF3REG, {}}},
                                     R((MKNOD3res *)nullptr), &clnt);
         },
         fhw + counted("n") + words({1})},
        {"nfsproc3_remove_3", 12,
         [&] {
             return nfsproc3_remove_3(REMOVE3args{{h, const_cast<char *>("n")}},
                                      R((REMOVE3res *)nullptr), &clnt);
         },
         fhw + counted("n")},
        {"nfsproc3_rmdir_3", 13,
         [&] {
             return nfsproc3_rmdir_3(RMDIR3args{{h, const_cast<char *>("n")}},
                                     R((RMDIR3res *)nullptr), &clnt);
         },
         fhw + counted("n")},
        {"nfsproc3_rename_3", 14,
         [&] {
             return nfsproc3_rename_3(RENAME3args{{h, const_cast<char *>("a")},
                                                  {h, const_cast<char *>("b")}},
                                      R((RENAME3res *)nullptr), &clnt);
         },
         fhw + counted("a") + fhw + counted("b")},
        {"nfsproc3_link_3", 15,
         [&] {
             return nfsproc3_link_3(LINK3args{h, {h, const_cast<char *>("l")}},
                                    R((LINK3res *)nullptr), &clnt);
         },
         fhw + fhw + counted("l")},
        {"nfsproc3_readdir_3", 16,
         [&] {
             // The words are the cookie 5 in two, a zeroed eight-byte verifier in two, and the
             // count 9. READDIRPLUS adds one more count.
             return nfsproc3_readdir_3(READDIR3args{h, 5, {}, 9}, R((READDIR3res *)nullptr), &clnt);
         },
         fhw + words({0, 5, 0, 0, 9})},
        {"nfsproc3_readdirplus_3", 17,
         [&] {
             return nfsproc3_readdirplus_3(READDIRPLUS3args{h, 5, {}, 9, 10},
                                           R((READDIRPLUS3res *)nullptr), &clnt);
         },
         fhw + words({0, 5, 0, 0, 9, 10})},
        {"nfsproc3_fsstat_3", 18,
         [&] { return nfsproc3_fsstat_3(FSSTAT3args{h}, R((FSSTAT3res *)nullptr), &clnt); }, fhw},
        {"nfsproc3_fsinfo_3", 19,
         [&] { return nfsproc3_fsinfo_3(FSINFO3args{h}, R((FSINFO3res *)nullptr), &clnt); }, fhw},
        {"nfsproc3_pathconf_3", 20,
         [&] { return nfsproc3_pathconf_3(PATHCONF3args{h}, R((PATHCONF3res *)nullptr), &clnt); },
         fhw},
        {"nfsproc3_commit_3", 21,
         [&] {
             return nfsproc3_commit_3(COMMIT3args{h, 7, 8}, R((COMMIT3res *)nullptr), &clnt);
         },
         fhw + words({0, 7, 8})},
        {"mountproc3_null_3", 0, [&] { return mountproc3_null_3(res, &clnt); }, ""},
        {"mountproc3_mnt_3", 1,
         [&] { return mountproc3_mnt_3(const_cast<char *>("/x"), R((mountres3 *)nullptr), &clnt); },
         counted("/x")},
        {"mountproc3_dump_3", 2,
         [&] { return mountproc3_dump_3(R((mnt_mountlist3 *)nullptr), &clnt); }, ""},
        {"mountproc3_umnt_3", 3,
         [&] { return mountproc3_umnt_3(const_cast<char *>("/x"), res, &clnt); }, counted("/x")},
        {"mountproc3_umntall_3", 4, [&] { return mountproc3_umntall_3(res, &clnt); }, ""},
        {"mountproc3_export_3", 5,
         [&] { return mountproc3_export_3(R((mnt_exports3 *)nullptr), &clnt); }, ""},
        {"nfsproc4_null_4", 0, [&] { return nfsproc4_null_4(nullptr, res, &clnt); }, ""},
        {"nfsproc4_compound_4", 1,
         [&] { return nfsproc4_compound_4(&ca, R((COMPOUND4res *)nullptr), &clnt); },
         words({0, 0, 0})},
    };
    for (const Row &r : rows) {
        FakeCall call;
        fake_now = &call;
        // The previous row may have left parts of a different result type in the buffer, and a
        // decoder would take non-zero pointers there for existing storage.
        std::memset(res, 0, sizeof res);
        // Most rows end in a decoding failure, since the reply is empty, while void results
        // succeed. Both mean that the arguments were encoded, which is the point here.
        EXPECT_NE(r.call(), RPC_CANTENCODEARGS) << r.stub;
        EXPECT_EQ(call.proc, r.proc) << r.stub;
        EXPECT_EQ(call.timeout.tv_sec, 25) << r.stub;
        EXPECT_EQ(call.timeout.tv_usec, 0) << r.stub;
        EXPECT_EQ(hex(call.args), hex(r.args)) << r.stub;
    }
}

TEST(NfsWire, StubStatusFollowsTheRoutines)
{
    CLIENT clnt{nullptr, &fake_ops, nullptr};
    FakeCall call;
    fake_now = &call;
    std::vector<char> fh(65, 'h');
    LOOKUP3res lres{};
    // The handle is one byte over the limit of 64, so encoding fails inside the call and the stub
    // has to return that status unchanged.
    EXPECT_EQ(nfsproc3_lookup_3(LOOKUP3args{{{{65, fh.data()}}, const_cast<char *>("n")}}, &lres,
                                &clnt),
              RPC_CANTENCODEARGS);
    // A MNT reply whose handle exceeds 64 bytes, and an EXPORT reply with a
    // 256-character group name: the results cannot be decoded.
    call.reply = words({0}) + counted(std::string(65, 'h')) + words({0});
    mountres3 mres{};
    EXPECT_EQ(mountproc3_mnt_3(const_cast<char *>("/"), &mres, &clnt), RPC_CANTDECODERES);
    // A failed decode may already have allocated parts of the result, and they remain the caller's
    // to release.
    __qjmo_xdr_free(PROC(xdr_mountres3), &mres);
    call.reply = words({1}) + counted("/") + words({1}) + counted(std::string(256, 'g')) +
                 words({0, 0});
    mnt_exports3 ex = nullptr;
    EXPECT_EQ(mountproc3_export_3(&ex, &clnt), RPC_CANTDECODERES);
    __qjmo_xdr_free(PROC(xdr_mnt_exports3), &ex);
    // A handle of exactly 64 bytes is accepted. The words after it are a list of one
    // authentication flavour, with the value 1.
    call.reply = words({0}) + counted(std::string(64, 'h')) + words({1, 1});
    // Zeroed before it is used again, so that the decoder allocates fresh storage and finds
    // nothing left from the failed reply.
    mres = {};
    EXPECT_EQ(mountproc3_mnt_3(const_cast<char *>("/"), &mres, &clnt), RPC_SUCCESS);
    EXPECT_EQ(mres.mountres3_u.mountinfo.fhandle.mnt_fhandle3_len, 64u);
    __qjmo_xdr_free(PROC(xdr_mountres3), &mres);
}

}  // namespace

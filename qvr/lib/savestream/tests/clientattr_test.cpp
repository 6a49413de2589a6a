// Attribute blobs against rpcgen's filters (testbed/rapxdr/saverec.x on
// Debian's libtirpc), decoding by blob type, the accessors' platform rules,
// directory entries and the continuation lookup.
#include "qvr/lib/savestream/clientattr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

// Runs one XDR filter over a 64 KiB memory stream and returns the bytes written, measured by the
// stream's position. Without ok a refusing filter fails the test; a caller that expects a refusal
// passes ok and checks it itself, and then the returned string holds only what was written before
// the filter gave up.
template <typename T>
std::string encode(bool_t (*f)(XDR *, T *), T *obj, bool_t *ok = nullptr)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool_t r = f(&x, obj);
    if (ok)
        *ok = r;
    else
        EXPECT_TRUE(r);
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Returns the filter's own verdict, so a test can expect a refusal. Callers pass a zeroed object,
// because an XDR decode takes a non-null pointer in it for a buffer to fill. The const_cast only
// suits the stream's signature: decoding reads the bytes and does not write them.
template <typename T>
bool_t decode(bool_t (*f)(XDR *, T *), const std::string &b, T *obj)
{
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(b.data()), static_cast<int>(b.size()), XDR_DECODE);
    return f(&x, obj);
}

// One XDR word, big-endian whatever the host: be32(1000) gives the bytes 00 00 03 E8.
std::string be32(uint32_t v)
{
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<const char *>(&n), 4);
}

// The rpcgen peer's description line; its own encoding must equal ours.
std::string peer(const std::string &kind, const std::string &bytes)
{
    std::string dir = testutil::make_temp_dir("cattr");
    FILE *fp = fopen((dir + "/in").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
    int status = -1;
    std::string out =
        testutil::run_output(std::string(SAVERECXDR) + " " + kind + " < " + dir + "/in", &status);
    testutil::remove_tree(dir);
    EXPECT_EQ(status, 0) << kind;
    // The program prints its description, a newline and then its own encoding. The split is at the
    // first newline because the binary part may hold newline bytes too. Output without one yields
    // a text that matches no expected description, so the caller's comparison fails.
    size_t nl = out.find('\n');
    if (nl == std::string::npos)
        return "(no output)";
    EXPECT_EQ(out.substr(nl + 1), bytes) << kind;
    return out.substr(0, nl);
}

// Builds a record whose name and blob are both on the heap, so that xdr_saverec with the freeing
// stream __xdr can release it. The extra byte keeps the allocation from being of size zero when
// the blob is empty.
saverec record(uint64_t catype, const std::string &blob)
{
    saverec r{};
    r.sr_filename = strdup("/f");
    r.sr_catype = catype;
    r.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
    r.sr_cattr.clientattr_val = static_cast<char *>(malloc(blob.size() + 1));
    memcpy(r.sr_cattr.clientattr_val, blob.data(), blob.size());
    return r;
}

// The fields get mostly different values so that two swapped words show up in the peer's line. The
// type has its top bit set and the access time is negative, which catches a wrong signedness:
// 0x80000001 must print as 2147483649 and -5 as -5.
unixattr sample_unix()
{
    unixattr u{};
    u.ua = {0x80000001u, 0644, 2,    1000, 100,        12345,     0x00100801u,
            24,          77,   4242, -5,   1700000000, 0x7FFFFFFF};
    return u;
}

// Takes each extension through encoding, the peer's reading of it, and uca_get with the accessors.
// The sizes start from thirteen words and the extension type, 14 * 4 = 56 bytes. A symlink adds a
// length word and "/target" padded from 7 to 8 bytes, giving 68; the 64-bit size adds 8, giving
// 64; the two directory entries add four words each and a closing word, giving 92.
TEST(ClientAttr, UnixBlobsMatchRpcgenAndReadThroughAccessors)
{
    struct Case {
        int32_t exttype;
        const char *tail;  // the peer's view after the thirteen words
        size_t bytes;
    };
    const Case cases[] = {
        {EXT_NONE, " ext=0", 56},
        {EXT_SYMLINK, " ext=2 path=/target", 68},
        {EXT_NDIR, " ext=4 a=7 bb=8", 92},
        {EXT_SIZE64, " ext=6 size64=5000000000", 64},
    };
    const std::string words =
        "2147483649 420 2 1000 100 12345 1050625 24 77 4242 -5 1700000000 2147483647";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exttype);
        unixattr u = sample_unix();
        u.ext.exttype = c.exttype;
        if (c.exttype == EXT_SYMLINK)
            u.ext.ea.path = strdup("/target");
        // The list is built from its tail so that a points to b. Nodes and names come from the
        // heap because the freeing pass at the end of the loop releases them one by one.
        if (c.exttype == EXT_NDIR) {
            auto *b = static_cast<ndirentry *>(calloc(1, sizeof(ndirentry)));
            *b = {strdup("bb"), 8, nullptr};
            auto *a = static_cast<ndirentry *>(calloc(1, sizeof(ndirentry)));
            *a = {strdup("a"), 7, b};
            u.ext.ea.ndir = a;
        }
        // A size beyond 32 bits leaves 0xFFFFFFFF in the plain size word and travels whole in the
        // extension. The peer's expected line therefore has 12345 replaced by 4294967295 further
        // down, while uca_size must answer 5000000000.
        if (c.exttype == EXT_SIZE64) {
            u.ua.ua_size = 0xFFFFFFFFu;
            u.ext.ea.size64 = 5000000000ull;
        }
        std::string blob = encode(xdr_unixattr, &u);
        EXPECT_EQ(blob.size(), c.bytes);
        std::string want = words;
        if (c.exttype == EXT_SIZE64)
            want.replace(want.find("12345"), 5, "4294967295");
        EXPECT_EQ(peer("unixattr", blob), want + c.tail);

        saverec r = record(UNIXATTR_LEN64, blob);
        uca o{};
        ASSERT_TRUE(uca_get(&r, &o));
        EXPECT_EQ(o.uca_catype, UCA_UNIX);
        EXPECT_TRUE(uca_is_reg(&o));
        EXPECT_TRUE(uca_is_asdf(&o));
        EXPECT_EQ(uca_mode(&o), 0644u);
        EXPECT_EQ(uca_atime(&o), -5);
        EXPECT_EQ(uca_fileid(&o), 4242u);
        // The device's 0x00100000 bit is no encryption flag.
        EXPECT_FALSE(uca_get_aes(&o));
        EXPECT_EQ(uca_size(&o), c.exttype == EXT_SIZE64 ? 5000000000ull : 12345u);
        EXPECT_EQ(uca_is_symlink(&o), c.exttype == EXT_SYMLINK);
        EXPECT_STREQ(uca_hardlink_path(&o), c.exttype == EXT_SYMLINK ? "/target" : "");
        EXPECT_EQ(uca_is_direntry(&o), c.exttype == EXT_NDIR);
        if (c.exttype == EXT_NDIR) {
            auto *l = static_cast<ndirentry *>(uca_direntry(&o));
            ASSERT_NE(l, nullptr);
            EXPECT_STREQ(l->nd_next->nd_name, "bb");
        }
        // The decoded attributes, the record with its blob, and the source structure each own
        // their memory, so each is released through its own filter.
        xdr_unixattr(&__xdr, &o.u.ux);
        xdr_saverec(&__xdr, &r);
        xdr_unixattr(&__xdr, &u);
    }
    // A path and its value: both travel, the value after the padded path.
    unixattr pv = sample_unix();
    // 56 bytes, then 4 for the length, 8 for the padded path and 8 for the value make 76. The
    // value thus starts at byte 68, high word first.
    pv.ext.exttype = EXT_PATHVAL;
    pv.ext.ea.pathval = {strdup("/target"), 0x0102030405060708ull};
    const std::string pv_blob = encode(xdr_unixattr, &pv);
    EXPECT_EQ(pv_blob.size(), 76u);
    EXPECT_EQ(pv_blob.substr(68), be32(0x01020304) + be32(0x05060708));
    unixattr pv_back{};
    ASSERT_TRUE(decode(xdr_unixattr, pv_blob, &pv_back));
    EXPECT_STREQ(pv_back.ext.ea.pathval.path, "/target");
    EXPECT_EQ(pv_back.ext.ea.pathval.value, 0x0102030405060708ull);
    xdr_unixattr(&__xdr, &pv_back);
    xdr_unixattr(&__xdr, &pv);
    // Type 10 is refused in both directions. For decoding, 52 zero bytes fill the thirteen words,
    // so the filter gets as far as the extension type and fails there.
    unixattr bad = sample_unix();
    bad.ext.exttype = 10;
    bool_t ok = TRUE;
    encode(xdr_unixattr, &bad, &ok);
    EXPECT_FALSE(ok);
    unixattr back{};
    EXPECT_FALSE(decode(xdr_unixattr, std::string(52, '\0') + be32(10), &back));
}

// The Unix part with no extension takes 56 bytes and the file system part 200, so the blob is 256
// bytes long. Type 3 is accepted and type 4 refused.
TEST(ClientAttr, FsExtensionsOfTypeThreeAreFiftyWords)
{
    fsattr f{};
    f.fa_unix = sample_unix();
    f.fa_ext.fs_type = 3;
    f.fa_ext.fs_obsolete[0] = 9;
    // Each element holds its own index, so finding 22 in the last one after uca_get shows that
    // nothing before it was dropped or shifted.
    for (int i = 0; i < 23; ++i)
        f.fa_ext.fs_vec2[i] = static_cast<uint64_t>(i);
    std::string blob = encode(xdr_fsattr, &f);
    EXPECT_EQ(blob.size(), 56u + 50 * 4);
    EXPECT_NE(peer("fsattr", blob).find(" fs=3"), std::string::npos);
    saverec r = record(0x12041952u, blob);
    uca o{};
    ASSERT_TRUE(uca_get(&r, &o));
    EXPECT_EQ(o.uca_catype, UCA_FS);
    EXPECT_EQ(o.u.fs.fa_ext.fs_vec2[22], 22u);
    xdr_saverec(&__xdr, &r);
    fsattr bad{};
    bad.fa_ext.fs_type = 4;
    bool_t ok = TRUE;
    encode(xdr_fsattr, &bad, &ok);
    EXPECT_FALSE(ok);
}

// A descriptor must be readable both as the record's own blob and from inside an application
// metadata wrapper. The peer prints the opaque bytes in hex, so "xyz" appears as 78797a.
TEST(ClientAttr, XbsaDescriptorsDirectAndWrapped)
{
    qxbsa_objectdescriptor_t d{};
    d.version = 2;
    d.owner = {strdup("bsa"), strdup("app")};
    d.name = {strdup("/space"), strdup("/path")};
    d.create_time = 1700000000;
    d.copy_type = 1;
    d.copy_id = {3, 4};
    d.lg_name = strdup("lg");
    d.copygp_name = strdup("cg");
    d.size = {0, 99};
    d.resource_type = strdup("rt");
    d.object_type = 2;
    d.object_status = 1;
    d.description = strdup("desc");
    d.object_info = strdup("info");
    d.opaque_len = 3;
    d.opaque_val = strdup("xyz");
    std::string blob = encode(xdr_qxbsa_objectdescriptor_t, &d);
    EXPECT_EQ(peer("objdesc", blob),
              "v=2 owner=bsa/app name=/space/path t=1700000000 copy=1 id=3.4 lg=lg cg=cg "
              "size=0.99 rt=rt ot=2 os=1 desc=desc info=info data=78797a");

    // The wrapper borrows the bytes of the blob string, so m must not be passed to the freeing
    // stream. Only the first 30 characters of the peer's line are compared, which covers the
    // version and the inner type but not the blob.
    app_metadata_t m{};
    m.am_version = 1;
    m.am_catype = static_cast<uint32_t>(CATYPE_XBSA);
    m.am_cattr = {static_cast<uint32_t>(blob.size()), const_cast<char *>(blob.data())};
    std::string wrapped = encode(xdr_app_metadata_t, &m);
    EXPECT_EQ(peer("appmeta", wrapped).substr(0, 30), "version=1 catype=0x8061966 cat");
    // The same bytes under another inner type: the wrapper itself still encodes, but get_bsaattr
    // must refuse it because it goes by the type and not by the content.
    m.am_catype = 0x92051805u;
    std::string wrong = encode(xdr_app_metadata_t, &m);

    struct Case {
        uint64_t type;
        std::string blob;
        bool ok;
    };
    const Case cases[] = {
        {CATYPE_XBSA, blob, true},
        {CATYPE_APPMETA, wrapped, true},
        {CATYPE_APPMETA, wrong, false},
        {UNIXATTR_LEN64, blob, false},
    };
    for (const Case &c : cases) {
        saverec r = record(c.type, c.blob);
        qxbsa_objectdescriptor_t back{};
        EXPECT_EQ(get_bsaattr(&r, &back), c.ok ? TRUE : FALSE);
        if (c.ok) {
            EXPECT_STREQ(back.name.path_name, "/path");
            EXPECT_EQ(back.size.right, 99u);
        }
        // Even where a wrapper was opened, the record must come back with its outer type. The
        // descriptor is released after a refusal as well, which works because it began zeroed.
        EXPECT_EQ(r.sr_catype, c.type);
        xdr_qxbsa_objectdescriptor_t(&__xdr, &back);
        xdr_saverec(&__xdr, &r);
    }
    // get_app_meta unwraps into the record the type and blob it carries,
    // whatever the caller's metadata held before; an empty inner blob, or a
    // record that is no wrapper, leaves the record as it was.
    m.am_cattr = {0, nullptr};
    // A wrapper with an inner length of zero. get_app_meta still returns TRUE for it, so success
    // alone does not tell a caller that the record was changed.
    const std::string hollow = encode(xdr_app_metadata_t, &m);
    struct Unwrap {
        uint64_t type;
        std::string blob;
        bool ok;
        uint64_t type_after;
        std::string blob_after;
    };
    const Unwrap unwraps[] = {
        {CATYPE_APPMETA, wrapped, true, CATYPE_XBSA, blob},
        {CATYPE_APPMETA, hollow, true, CATYPE_APPMETA, hollow},
        {CATYPE_XBSA, blob, false, CATYPE_XBSA, blob},
    };
    for (const Unwrap &u : unwraps) {
        saverec r = record(u.type, u.blob);
        // Unwrapping makes the record refer to a blob that is released with meta. The original
        // pointer and length are kept here and put back before xdr_saverec runs; otherwise the
        // inner blob would be freed twice and the outer one leaked.
        const clientattr own = r.sr_cattr;
        app_metadata_t meta;
        // Filling the structure with 0xa5 proves that get_app_meta clears it before decoding,
        // since leftover bytes would be taken for pointers. For the same reason meta is freed only
        // after success: on a refusal it may still hold the fill.
        memset(&meta, 0xa5, sizeof meta);
        EXPECT_EQ(get_app_meta(&r, &meta), u.ok ? TRUE : FALSE);
        EXPECT_EQ(r.sr_catype, u.type_after);
        EXPECT_EQ(std::string(r.sr_cattr.clientattr_val, r.sr_cattr.clientattr_len), u.blob_after);
        if (u.ok)
            xdr_app_metadata_t(&__xdr, &meta);
        r.sr_cattr = own;
        xdr_saverec(&__xdr, &r);
    }
    xdr_qxbsa_objectdescriptor_t(&__xdr, &d);
}

// uca_get picks the kind from the record's type, and for a wrapper from the type inside it. The
// kind can be set even when the call fails: 0x11168804 and an empty 0x56061903 both return FALSE
// with their kind filled in, while 0x77777777 leaves it alone. Callers must go by the return
// value.
TEST(ClientAttr, BlobTypesDecideTheKind)
{
    unixattr u = sample_unix();
    const std::string ublob = encode(xdr_unixattr, &u);
    app_metadata_t m{};
    m.am_catype = 0x92051804u;
    m.am_cattr = {static_cast<uint32_t>(ublob.size()), const_cast<char *>(ublob.data())};
    const std::string wrapped = encode(xdr_app_metadata_t, &m);
    // The DOS form: attribute word, time, size, no entries.
    const std::string dos = be32(0x0001C0D0u) + be32(1000) + be32(77) + be32(0);
    struct Case {
        uint64_t type;
        std::string blob;
        bool ok;
        uint32_t kind;  // 9: left as it was
    };
    const Case cases[] = {
        {CATYPE_NONE, "", true, 9},        {CATYPE_APPMETA, wrapped, true, UCA_UNIX},
        {0x11168802u, dos, true, UCA_NT},  {0x11168805u, dos, true, UCA_NT},
        {0x11168804u, dos, false, UCA_NT}, {0x56061903u, "", false, UCA_NETWARE},
        {0x77777777u, dos, false, 9},
    };
    // This switch is global, so it is turned back to 0 once the captured call below is done;
    // otherwise later tests would run with the messages off.
    set_DisableCattrMess(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        saverec r = record(c.type, c.blob);
        uca o{};
        // 9 is a marker that uca_get must overwrite or leave, which tells an untouched kind from
        // one set to zero.
        o.uca_catype = 9;
        EXPECT_EQ(uca_get(&r, &o), c.ok ? TRUE : FALSE);
        EXPECT_EQ(o.uca_catype, c.kind);
        EXPECT_EQ(r.sr_catype, c.type);
        // Under this type the word 0x0001C0D0 is taken apart: ntattr keeps only 0x10, while lgattr
        // shows 0x10000 together with the four top bits, 0xF0010000. The bits 0xC0C0 no longer
        // appear in ntattr. The mode of 448 is octal 0700; the blob has no mode word of its own.
        if (c.type == 0x11168802u) {
            EXPECT_EQ(uca_ntattr(&o), 0x10u);
            EXPECT_EQ(uca_lgattr(&o), 0xF0010000u);
            EXPECT_TRUE(uca_is_dir(&o));
            EXPECT_EQ(uca_mode(&o), 448u);
            EXPECT_EQ(uca_ctime(&o), 1000);
            EXPECT_EQ(uca_size(&o), 77u);
        }
        // The same word under this type is not taken apart in that way: ntattr is its low half,
        // 0xC0D0.
        if (c.type == 0x11168805u) {
            EXPECT_EQ(uca_ntattr(&o), 0xC0D0u);
        }
        if (c.kind == UCA_UNIX) {
            EXPECT_EQ(uca_fileid(&o), 4242u);
        }
        // Only these two kinds have decoded contents to release here. The filter goes by
        // uca_catype, so it must not be handed the marker 9.
        if (c.kind == UCA_UNIX || c.kind == UCA_NT)
            xdr_qvrattr(&__xdr, &o);
        xdr_saverec(&__xdr, &r);
    }
    // With messages off the obsolete type says nothing.
    std::string dir = testutil::make_temp_dir("cattr");
    std::string said = testutil::capture_stderr(dir + "/err", [&] {
        saverec r = record(0x11168804u, dos);
        uca o{};
        uca_get(&r, &o);
        xdr_saverec(&__xdr, &r);
    });
    set_DisableCattrMess(0);
    testutil::remove_tree(dir);
    EXPECT_EQ(said, "");
}

// The input is a component count followed by components, each with a length byte in front. The
// first is closed with ':' and later ones are joined with '/'. The output is cut to the capacity
// with its terminating zero included: capacity 6 leaves "SYS:V".
TEST(ClientAttr, NetWareNames)
{
    struct Case {
        std::string in;
        size_t cap;
        const char *out;
    };
    // The lengths are given explicitly because some inputs contain zero bytes. "FILE" is a
    // separate literal because a hex escape takes in every hex digit that follows, so "\x04FILE"
    // would start with the byte 0x4F. In the last row the component claims 9 bytes but only 2 are
    // left, and those 2 are used.
    const Case cases[] = {
        {std::string("\x03\x03SYS\x03VOL\x04"
                     "FILE",
                     14),
         64, "SYS:VOL/FILE"},
        {std::string("\x03\x03SYS\x00", 6), 64, "SYS:"},
        {std::string("\x00", 1), 64, "./"},
        {std::string("\x02\x03SYS\x03VOL", 9), 64, "SYS:VOL"},
        {std::string("\x03\x03SYS\x03VOL\x04"
                     "FILE",
                     14),
         6, "SYS:V"},
        {std::string("\x02\x09SY", 4), 64, "SY:"},  // a component cut by the input's end
    };
    for (const Case &c : cases) {
        char out[64];
        dosdcl_decode(out, c.cap, reinterpret_cast<const unsigned char *>(c.in.data()),
                      c.in.size());
        EXPECT_STREQ(out, c.out);
    }
}

// 3000000000 would fit an unsigned 32-bit word, yet it moves to the extension and leaves
// 0xFFFFFFFF as the marker. Setting 10 afterwards moves the size back into the word and drops the
// extension.
TEST(ClientAttr, SizeMovesBetweenTheWordAndTheExtension)
{
    uca o{};
    o.uca_catype = UCA_UNIX;
    uca_set_size(&o, 3000000000ull);
    EXPECT_EQ(o.u.ux.ua.ua_size, 0xFFFFFFFFu);
    EXPECT_EQ(o.u.ux.ext.exttype, EXT_SIZE64);
    EXPECT_EQ(uca_size(&o), 3000000000ull);
    uca_set_size(&o, 10);
    EXPECT_EQ(o.u.ux.ext.exttype, EXT_NONE);
    EXPECT_EQ(uca_size(&o), 10u);
    // With this extension type even a small size stays in the extension: the word keeps the
    // marker, and uca_size must read 10 from the extension.
    o.u.ux.ext.exttype = EXT_BIGFILE;
    uca_set_size(&o, 10);
    EXPECT_EQ(o.u.ux.ua.ua_size, 0xFFFFFFFFu);
    EXPECT_EQ(uca_size(&o), 10u);
    // Other extended attributes keep only the marker.
    uca p{};
    p.uca_catype = UCA_UNIX;
    // The extension is already taken by a symlink, so a size of 2^33 has no place to go. The type
    // must survive and the path must stay null, which shows that the size was not written over it.
    p.u.ux.ext.exttype = EXT_SYMLINK;
    uca_set_size(&p, 1ull << 33);
    EXPECT_EQ(p.u.ux.ua.ua_size, 0xFFFFFFFFu);
    EXPECT_EQ(p.u.ux.ext.exttype, EXT_SYMLINK);
    EXPECT_EQ(p.u.ux.ext.ea.path, nullptr);
}

// Calls made through the table must give the accessors' own answers. With nothing but 0x10000000
// set in lgattr, the attributes count as a pc mtpath and the mode is 448, octal 0700.
TEST(ClientAttr, InitFillsTheTable)
{
    ca_init();
    uca o{};
    o.uca_catype = UCA_NT;
    o.u.nt.lgattr = 0x10000000u;
    EXPECT_EQ(ca_is_dir_func, uca_is_dir);
    EXPECT_TRUE(ca_is_pc_mtpath_func(&o));
    EXPECT_EQ(ca_mode_func(&o), 448u);
    EXPECT_EQ(ca_get_func, uca_get);
}

// Every slot holds the accessor of its name; the walker's own slot is left
// to the walker.
TEST(ClientAttr, InitFillsEverySlotWithItsAccessor)
{
    // Read before ca_init so that the check at the end can tell whether the call changed it.
    void *const setup = ca_setup_func;
    ca_init();
// Builds the slot's and the accessor's names from one word, so a row cannot pair two different
// names by a typing slip, and a renamed accessor stops the build. The casts to void * let
// functions with different signatures share one table.
#define SLOT(n)                                                                            \
    {                                                                                      \
#n, reinterpret_cast < void *>(ca_##n##_func), reinterpret_cast < void *>(uca_##n) \
    }
    const struct {
        const char *slot;
        void *got, *want;
    } rows[] = {SLOT(get),
                SLOT(get_aes),
                SLOT(alloc),
                SLOT(free),
                SLOT(sizeof),
                SLOT(is_reg),
                SLOT(is_dir),
                SLOT(is_pc_mtpath),
                SLOT(is_asdf),
                SLOT(is_dircont),
                SLOT(is_utf8mbt),
                SLOT(is_hardlink),
                SLOT(is_symlink),
                SLOT(is_odir),
                SLOT(is_direntry),
                SLOT(is_backup_api),
                SLOT(is_xdev_fileno),
                SLOT(has_fileid),
                SLOT(is_ossr_extattr),
                SLOT(is_vssextattr),
                SLOT(type),
                SLOT(catype),
                SLOT(set_catype),
                SLOT(size),
                SLOT(blocks),
                SLOT(mtime),
                SLOT(atime),
                SLOT(ctime),
                SLOT(nlink),
                SLOT(hardlink_path),
                SLOT(hardlink_path_addr),
                SLOT(symlink_path),
                SLOT(exttype),
                SLOT(odir),
                SLOT(direntry),
                SLOT(fileid),
                SLOT(fsid),
                SLOT(mode),
                SLOT(uid),
                SLOT(gid),
                SLOT(rdev),
                SLOT(ext64bitfile),
                SLOT(set_size),
                SLOT(set_blocks),
                SLOT(set_hardlink_path),
                SLOT(set_exttype),
                SLOT(set_odir),
                SLOT(vss_props),
                SLOT(vss_extattr),
                SLOT(vss_entry_type),
                SLOT(vss_entry_flags),
                SLOT(vss_saveset_name),
                SLOT(vss_backup_level),
                SLOT(set_direntry),
                SLOT(set_vss_direntry),
                SLOT(set_vss_extattr),
                SLOT(set_is_reg),
                SLOT(set_dircont),
                SLOT(set_utf8mbt),
                SLOT(set_aes),
                SLOT(set_ext64bitfile),
                SLOT(set_ossr_direntry),
                SLOT(set_ossr_extattr),
                SLOT(ntattr),
                SLOT(set_ntattr),
                SLOT(clear_ntattr),
                SLOT(qjattr),
                SLOT(set_qjattr),
                SLOT(clear_lgattr),
                SLOT(is_dir)};
#undef SLOT
    // The check is non-fatal, so one run reports every wrong slot by name.
    for (const auto &r : rows)
        EXPECT_EQ(r.got, r.want) << r.slot;
    EXPECT_EQ(ca_setup_func, setup);
}

// Switches the session's client namespace for one scope. The destructor puts the old value back
// even when a loop iteration ends in continue or a fatal assertion returns from the test.
struct NameSpace {
    NameSpace(uint32_t n) : saved(get_qvr_t_varp()->client_namespace)
    {
        get_qvr_t_varp()->client_namespace = n;
    }
    ~NameSpace() { get_qvr_t_varp()->client_namespace = saved; }
    uint32_t saved;
};

// Whether a name marks a continuation depends on the namespace: in 1 a leading '/' does, in 2 a
// single leading backslash does but a double one does not. The shared table and the one from
// nde_get_funcs must agree on this.
TEST(DirEntry, ContinuationEntriesAndSeparators)
{
    nde_init();
    struct Case {
        uint32_t ns;
        const char *name;
        int cont;
    };
    const Case cases[] = {
        {1, "/abs", 1},       {1, "rel", 0},  {2, "\\dir", 1},
        {2, "\\\\server", 0}, {10, "\\x", 1}, {7, "/abs", 0},
    };
    for (const Case &c : cases) {
        // Set before the allocation, because the entry functions choose their behaviour by the
        // current namespace.
        NameSpace n(c.ns);
        void *e = Nde_funcs.nde_alloc_func();
        // Namespace 7 gets no entry at all, so the setters below must not be reached with the null
        // pointer.
        if (c.ns == 7) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        Nde_funcs.nde_set_name_func(e, strdup(c.name));
        Nde_funcs.nde_set_fileid_func(e, 5);
        EXPECT_EQ(Nde_funcs.nde_is_dircont_func(e), c.cont) << c.name;
        EXPECT_EQ(nde_get_funcs()->nde_is_dircont_func(e), c.cont) << c.name;
        // The number 5 is set in each case, but only namespace 1 gives it back; the others read 0.
        EXPECT_EQ(Nde_funcs.nde_fileid_func(e), c.ns == 1 ? 5u : 0u);
        EXPECT_EQ(nde_get_funcs()->nde_fileid_func(e), c.ns == 1 ? 5u : 0u);
        Nde_funcs.nde_free_func(e);
    }
    const std::pair<int, char> seps[] = {{1, '/'}, {2, '\\'}, {8, '\\'}, {9, '/'}, {12, '/'}};
    for (auto [ns, sep] : seps)
        EXPECT_EQ(qvr_dirsep_from_namespace(ns), sep);
    EXPECT_EQ(catype_to_dirsep(0x11168807u), '\\');
    EXPECT_EQ(catype_to_dirsep(0x12041952u), '/');
}

// These hold what the lookup below was last asked for, and Found_fileid selects the file number it
// answers with.
std::string Looked_up;
int64_t Looked_time;
uint64_t Found_fileid;
// Answers each query with a Unix record that carries one directory entry, "more". A null return
// means no error. The record is allocated on the heap for the caller; the attributes can be freed
// before it is built because the blob already holds their encoded copy.
errinfo *lookup(const char *path, int64_t time, saverec **rec)
{
    Looked_up = path;
    Looked_time = time;
    unixattr u = sample_unix();
    u.ua.ua_fileid = Found_fileid;
    u.ext.exttype = EXT_NDIR;
    u.ext.ea.ndir = static_cast<ndirentry *>(calloc(1, sizeof(ndirentry)));
    u.ext.ea.ndir->nd_name = strdup("more");
    std::string blob = encode(xdr_unixattr, &u);
    xdr_unixattr(&__xdr, &u);
    *rec = static_cast<saverec *>(malloc(sizeof(saverec)));
    **rec = record(UNIXATTR_LEN64, blob);
    return nullptr;
}

// The continuation is used only if the record found has the file number asked for: 42 gives the
// list, 43 gives null, as the path may by then name another file.
TEST(DirEntry, ContinuationLookupChecksTheFileNumber)
{
    NameSpace n(1);
    Nde_lookup = lookup;
    for (uint64_t found : {uint64_t{42}, uint64_t{43}}) {
        Found_fileid = found;
        auto *l = static_cast<ndirentry *>(
            nde_get_funcs()->nde_dircont_func
                ? nde_get_funcs()->nde_dircont_func("/d", "/sub", 42, 100, '/')
                : nullptr);
        // The separator is added even though the name already begins with one, so "/d", '/' and
        // "/sub" make "/d//sub". The time asked for is the given one plus ten, 100 becoming 110.
        EXPECT_EQ(Looked_up, "/d//sub");
        EXPECT_EQ(Looked_time, 110);
        if (found == 42) {
            ASSERT_NE(l, nullptr);
            EXPECT_STREQ(l->nd_name, "more");
            // The returned list belongs to the caller, who frees it through the address of its
            // head pointer.
            xdr_ndirentry(&__xdr, &l);
        } else {
            EXPECT_EQ(l, nullptr);
        }
    }
    // Clearing the hook keeps it from reaching later tests and sets up the last check: without a
    // lookup function the continuation is null, not a crash.
    Nde_lookup = nullptr;
    EXPECT_EQ(nde_get_funcs()->nde_dircont_func("/d", "x", 1, 0, '/'), nullptr);
}

}  // namespace

// Filling entries from index records by attribute type: UNIX and Windows attributes,
// XBSA descriptors (also wrapped in application metadata) with the SQL Server and
// Exchange data of their opaque bytes, MEDITECH records with their metadata, and the
// Exchange classification. The opaque bytes are rpcgen's (testbed/rapxdr/idxopaque.x).
#include "qvr/browser/engine/entry_fill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/savestream/snapattr.h"
#include "messages/vallist.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

using browser_test::TreeFixture;

// Encodes obj through its own XDR routine into a 64 KiB buffer and returns just the bytes written.
// An object that does not fit makes proc return false, which is reported as a test failure but
// does not stop the caller.
template <typename T>
std::string encode_xdr(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::string buf(1 << 16, '\0');
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    // The stream position is the encoded length. Without this cut the zero padding would count as
    // data, and the test that halves an encoded blob would remove padding instead of damaging the
    // record.
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

// Runs the helper program with "sample" and the type name and returns its output as the encoded
// bytes. A non-zero exit status fails the test but still returns whatever was printed.
std::string rpcgen_sample(const char *type)
{
    // Starts at -1 so that a run that never reports a status cannot pass for a success.
    int status = -1;
    std::string out = testutil::run_output(std::string(IDXOPAQUEXDR) + " sample " + type, &status);
    EXPECT_EQ(status, 0) << type;
    return out;
}

// A record whose strings point into the test's own texts (nothing to free).
struct Record {
    // Value-initialized, so the fields that the constructor leaves alone are zero or null. The
    // module list sr_ar, for one, stays null until a test sets it.
    saverec sr{};
    std::string blob, fid;
    Record(uint64_t type, uint64_t id = 11, uint64_t size = 22, int64_t savetime = 1700000000)
    {
        sr.sr_id = id;
        sr.sr_size = size;
        sr.sr_savetime = savetime;
        sr.sr_catype = type;
        sr.sr_filename = const_cast<char *>("/rec");
    }
    // The record borrows the bytes of the blob member, so the string is moved in first and its
    // address taken afterwards. Short strings may live inside the object itself, so a Record must
    // not be copied or moved once this has run.
    void set_blob(std::string b)
    {
        blob = std::move(b);
        sr.sr_cattr.clientattr_len = static_cast<uint32_t>(blob.size());
        sr.sr_cattr.clientattr_val = blob.data();
    }
    // Same borrowing as set_blob, here for the file id, which carries the encoded copy id of an
    // XBSA record.
    void set_fid(std::string b)
    {
        fid = std::move(b);
        sr.sr_fid.fileid_len = static_cast<uint32_t>(fid.size());
        sr.sr_fid.fileid_val = fid.data();
    }
};

// Builds a descriptor that owns nothing: its strings are the caller's and must outlive it. The
// opaque data stays empty until a test sets its length and pointer together.
qxbsa_objectdescriptor_t descriptor(const char *rtype, int objtype, const char *path = "/o")
{
    qxbsa_objectdescriptor_t d{};
    d.resource_type = const_cast<char *>(rtype);
    d.object_type = objtype;
    d.name.path_name = const_cast<char *>(path);
    // High word first, then low word: {1, 2} stands for 1 * 2^32 + 2 = 4294967298 bytes, a size
    // that would be lost if one half were dropped.
    d.size = {1, 2};
    return d;
}

// Remembers the entry made last, so that it is freed even when a failed ASSERT leaves the test
// body early. Only one entry is tracked; a test that makes several frees the others itself.
struct EntryFill : TreeFixture {
    browse_entry *entry(uint32_t ns, const char *name = "e")
    {
        // Overwrites kept without freeing the earlier entry. Loops therefore free their entry and
        // reset kept before asking for the next one.
        return kept = make(name, false, 0, ns);
    }
    void TearDown() override
    {
        // After a loop has reset kept this passes null, so freeentry has to accept a null entry.
        freeentry(kept);
        TreeFixture::TearDown();
    }
    browse_entry *kept = nullptr;
};

// Drives indexbr_fillentry with one record type per row and checks both the handler's effect and
// the result code. The Windows rows also show an entry made in NS_NT2 ending up in NS_NT.
TEST_F(EntryFill, AttributeTypesChooseTheirHandler)
{
    uca *ux = uca_alloc();
    ux->uca_catype = UCA_UNIX;
    ux->u.ux.ua.ua_type = ET_REGULAR;
    ux->u.ux.ua.ua_mode = 0600;
    uca *nt = uca_alloc();
    nt->uca_catype = UCA_NT;
    uca_set_ntattr(nt, NTATTR_DIRECTORY);
    qxbsa_objectdescriptor_t sql = descriptor("MSSQL", 1);
    // The refused rows probe the edges: 0x11168808 is one above the accepted 0x11168807, and
    // 0x12041952 is accepted for an NS_FS entry but refused for an NS_NT one.
    const struct {
        uint64_t type;
        uint32_t ns;
        void *attrs;
        uint32_t result;
        uint32_t want_ns;
        uint64_t want_kind;  // low byte of e_type
    } rows[] = {
        {0x01060286, NS_FS, ux, 0, NS_FS, ET_REGULAR},
        {0x92051805, NS_FS, ux, 0, NS_FS, ET_REGULAR},
        {0x12041952, NS_FS, ux, 0, NS_FS, ET_REGULAR},
        {0x02111688, NS_NT, nt, 0, NS_NT, ET_DIR},
        {0x11168807, NS_NT2, nt, 0, NS_NT, ET_DIR},
        {0x56061904, NS_NT, nt, 0, NS_NT, ET_DIR},
        {0x08061966, NS_MSSQL, &sql, 0, NS_MSSQL, 0},
        {0x88888889, NS_MEDI, nullptr, 0, NS_MEDI, 0},
        {0x12345678, NS_FS, ux, FILL_UNKNOWN_TYPE, NS_FS, ET_REGULAR},  // as made
        {0x11168808, NS_NT, nt, FILL_UNKNOWN_TYPE, NS_NT, 0},
        // A UNIX record never overwrites a Windows entry's own record.
        {0x12041952, NS_NT, ux, FILL_UNKNOWN_TYPE, NS_NT, 0},
    };
    for (const auto &r : rows) {
        browse_entry *ep = entry(r.ns, "/x");
        Record rec(r.type, 7, 4096, 1600000000);
        EXPECT_EQ(indexbr_fillentry(&rec.sr, r.attrs, ep), r.result) << std::hex << r.type;
        // Id, size and save time are expected in the refused rows too, so they must be copied
        // whether or not a handler takes the attributes.
        EXPECT_EQ(ep->e_recid, 7u);
        EXPECT_EQ(ep->e_recsize, 4096u);
        EXPECT_EQ(ep->e_savetime, 1600000000);
        EXPECT_EQ(ep->e_namespace, r.want_ns) << std::hex << r.type;
        EXPECT_EQ(ep->e_type & 0xff, r.want_kind) << std::hex << r.type;
        freeentry(ep);
        // TearDown frees kept, so leaving the pointer here would free the same entry twice.
        kept = nullptr;
    }
    // The rows share these two attribute records, so a fill may read them but must not free them
    // or take over their parts.
    uca_free(ux);
    uca_free(nt);
}

// Checks how nt_fillentry turns the attribute flag word and the module list into entry flags, then
// how it treats a container with a covered twin beside it.
TEST_F(EntryFill, WindowsAttributesAndModuleFlags)
{
    static char pw2[] = "pw2";
    // One element and no terminating null, so a reader may look at the first name only.
    static char *names[] = {pw2};
    asmrec modules{nullptr, names, nullptr};
    // The source of the flags depends on the record type. 0x2000000 gives E_PW1 for 0x11168805,
    // yet for the older 0x11168802 the same bit with module "pw2" gives E_PW2. 0x1000000 means
    // E_COMPRESSASM for the first type and nothing for 0x02111688.
    const struct {
        uint64_t type;
        uint32_t qjattr;
        bool modules;
        uint32_t flags;
    } rows[] = {
        {0x11168805, 0x1000000, false, E_COMPRESSASM},
        {0x11168805, 0x2000000 | 0x80000, false, E_PW1 | E_MOUNTED},
        {0x56061903, 0x4000000, true, E_PW2},  // newer types go by the flag word only
        {0x11168802, 0x2000000, true, E_PW2},  // older ones by the first module
        {0x02111688, 0x1000000, false, 0},
    };
    for (const auto &r : rows) {
        uca *nt = uca_alloc();
        nt->uca_catype = UCA_NT;
        uca_set_qjattr(nt, r.qjattr);
        browse_entry *ep = entry(NS_NT);
        Record rec(r.type);
        if (r.modules)
            rec.sr.sr_ar = &modules;
        EXPECT_EQ(nt_fillentry(&rec.sr, nt, ep), 0u);
        EXPECT_EQ(ep->e_flags, r.flags) << std::hex << r.type << " " << r.qjattr;
        EXPECT_EQ(ep->e_type & 0xff, ET_REGULAR);
        // The flag word is stored unchanged even when the type ignores it: the last row ends with
        // no entry flags but still keeps 0x1000000 here.
        EXPECT_EQ(entry_appdata(ep)->appflags, r.qjattr);
        freeentry(ep);
        kept = nullptr;
        uca_free(nt);
    }

    // A container of size 0 shows its record's size; a UNC twin beside it is covered.
    browse_entry *r = root(NS_NT);
    browse_entry *share = add(r, "\\\\HOST\\SHARE", false, 100);
    // Differs from the share only in letter case, so covering it requires a comparison that
    // ignores case.
    browse_entry *twin = make("\\\\host\\share", false, 50);
    twin->e_parent = r;
    // Linked by hand as the sibling right after the share. The share's old successor is taken over
    // first; the other order would make the twin point to itself.
    twin->e_next = share->e_next;
    share->e_next = twin;
    uca *nt = uca_alloc();
    nt->uca_catype = UCA_NT;
    uca_set_qjattr(nt, static_cast<uint32_t>(APPF_CONTAINER));
    // With no size in the attributes, the 777 of the record must win, also over the 100 the entry
    // was made with.
    nt->u.nt.nt_size = 0;
    Record rec(0x11168806, 1, 777);
    EXPECT_EQ(nt_fillentry(&rec.sr, nt, share), 0u);
    EXPECT_EQ(share->e_type & 0xff, ET_DIR);
    EXPECT_EQ(share->e_size, 777);
    EXPECT_TRUE(twin->e_flags & E_HIDDEN);
    uca_free(nt);
}

// The snapshot and system-state properties of a Windows record, as a decoder leaves
// them in the attributes (every part its own allocation).
template <typename T>
T *vss_version(const char *ssname, const char *level)
{
    // The parts come from calloc and strdup because the attributes take them over, and uca_free
    // later releases them one by one.
    auto *v = static_cast<T *>(std::calloc(1, sizeof(T)));
    v->h.entry_type = 7;
    v->h.ssname = strdup(ssname);
    vallist_add(&v->vals, "1700000100");
    vallist_add(&v->vals, "1700000200");
    // Tests at compile time whether this version has the member, so one template serves them all.
    // By the table below, version 1 has neither level nor deps, version 2 has deps only, and
    // versions 3 and 4 have both.
    if constexpr (requires { v->level; })
        v->level = strdup(level);
    if constexpr (requires { v->deps; }) {
        v->deps = static_cast<VSS_dependent *>(std::calloc(1, sizeof(VSS_dependent)));
        v->deps->s1 = strdup("writer");
    }
    return v;
}

// Feeds each snapshot layout through nt_fillentry and reads them all back in the same widest form,
// then does the same for system-state properties and finally exercises the setters.
TEST_F(EntryFill, WindowsSnapshotAndSystemStatePropertiesAreCopiedIntoTheEntry)
{
    struct Row {
        int32_t ext;      // extended type of the attributes
        int32_t version;  // the VSS union's version (extended type 5)
        bool level, deps;
    } const rows[] = {
        {NTEXT_VSS1, 0, false, false},        {NTEXT_VSS2, VSSEXT_V1, false, false},
        {NTEXT_VSS2, VSSEXT_V2, false, true}, {NTEXT_VSS2, VSSEXT_V3, true, true},
        {NTEXT_VSS2, VSSEXT_V4, true, true},  {NTEXT_VSS2, VSSEXT_V5, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.ext << "/" << r.version);
        uca *nt = uca_alloc();
        nt->uca_catype = UCA_NT;
        // Holds one of two shapes: a bare version 1 record for NTEXT_VSS1, or a vssextattr that
        // names its version and points to the matching record for NTEXT_VSS2.
        void *props = nullptr;
        if (r.ext == NTEXT_VSS1) {
            props = vss_version<VSS_ext_attr_v1>("C:\\", "");
        } else {
            auto *u = static_cast<vssextattr *>(std::calloc(1, sizeof(vssextattr)));
            u->vssexttype = r.version;
            switch (r.version) {
            case VSSEXT_V1:
                u->u.v1 = vss_version<VSS_ext_attr_v1>("C:\\", "");
                break;
            case VSSEXT_V2:
                u->u.v2 = vss_version<VSS_ext_attr_v2>("C:\\", "");
                break;
            case VSSEXT_V3:
                u->u.v3 = vss_version<VSS_ext_attr_v3>("C:\\", "incr");
                break;
            case VSSEXT_V4:
                u->u.v4 = vss_version<VSS_ext_attr_v4>("C:\\", "incr");
                break;
            default:
                u->u.v5 = static_cast<VSS_ext_attr_v5 *>(std::calloc(1, sizeof(VSS_ext_attr_v5)));
                VSS_ext_attr_v4 *v4 = vss_version<VSS_ext_attr_v4>("C:\\", "incr");
                // Version 5 embeds version 4 by value. The plain copy takes over the inner
                // pointers, so only the outer block is freed next; a deep free would leave u.v5
                // with dangling strings and lists.
                u->u.v5->v4 = *v4;
                std::free(v4);
            }
            props = u;
        }
        nt->u.nt.nt_ext.ntexttype = r.ext;
        // The setter must match the shape built above, since props is untyped and the compiler
        // cannot catch a mix-up.
        r.ext == NTEXT_VSS1 ? uca_set_vss_direntry(nt, props, nullptr)
                            : uca_set_vss_extattr(nt, props, nullptr);
        browse_entry *ep = entry(NS_NT);
        Record rec(0x11168805);
        EXPECT_EQ(nt_fillentry(&rec.sr, nt, ep), 0u);
        // The attributes go; the entry's copy stays whole.
        uca_free(nt);
        const VSS_opaque_props *got = get_vss_props(ep);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->v4.h.ssname, "C:\\");
        EXPECT_EQ(got->v4.h.entry_type, 7u);
        ASSERT_NE(got->v4.vals, nullptr);
        // The two values must come back in the order in which they were added.
        EXPECT_STREQ(got->v4.vals->text, "1700000100");
        ASSERT_NE(got->v4.vals->next, nullptr);
        EXPECT_STREQ(got->v4.vals->next->text, "1700000200");
        // EXPECT_STREQ against nullptr passes only for a null pointer, so a version without a
        // level must leave null, not an empty string.
        EXPECT_STREQ(got->v4.level, r.level ? "incr" : nullptr);
        EXPECT_EQ(got->v4.deps != nullptr, r.deps);
        EXPECT_EQ(get_ossr_props(ep), nullptr);
        freeentry(ep);
        kept = nullptr;
    }

    // System-state properties: the critical volumes come along.
    uca *nt = uca_alloc();
    nt->uca_catype = UCA_NT;
    nt->u.nt.nt_ext.ntexttype = NTEXT_OSSR;
    auto *e = static_cast<ossr_extattr *>(std::calloc(1, sizeof(ossr_extattr)));
    e->ossr_exttype = OSSREXT_V1;
    e->v1 = static_cast<OSSR_ext_attr_v1 *>(std::calloc(1, sizeof(OSSR_ext_attr_v1)));
    e->v1->s = strdup("DISASTER_RECOVERY:\\");
    e->v1->vols = static_cast<critical_volume_list *>(std::calloc(1, sizeof(critical_volume_list)));
    e->v1->vols->vol = static_cast<critical_volume_t *>(std::calloc(1, sizeof(critical_volume_t)));
    // Only the first string of the volume is set; calloc leaves the others null, so the copy has
    // to cope with missing strings.
    e->v1->vols->vol->str[0] = strdup("4a6b9e7c-00000006-5fa2e3a1-6f5fa2e3-00013000-c0a8010a");
    e->v1->vols->vol->a = 42;
    uca_set_ossr_extattr(nt, e, nullptr);
    browse_entry *ep = entry(NS_NT);
    Record rec(0x11168805);
    EXPECT_EQ(nt_fillentry(&rec.sr, nt, ep), 0u);
    // Freed before the checks, so a copy that shared the strings or the volume list would now be
    // reading released memory.
    uca_free(nt);
    const OSSR_opaque_props *ossr = get_ossr_props(ep);
    ASSERT_NE(ossr, nullptr);
    EXPECT_STREQ(ossr->s, "DISASTER_RECOVERY:\\");
    ASSERT_NE(ossr->vols, nullptr);
    ASSERT_NE(ossr->vols->vol, nullptr);
    EXPECT_EQ(ossr->vols->vol->a, 42u);
    EXPECT_EQ(ossr->vols->next, nullptr);
    EXPECT_EQ(get_vss_props(ep), nullptr);

    // A setter replaces (and frees) the record it held; another name space holds none
    // and the record handed to it is freed, not kept.
    set_ossr_props(ep, static_cast<OSSR_ext_attr_v1 *>(std::calloc(1, sizeof(OSSR_ext_attr_v1))));
    EXPECT_EQ(get_ossr_props(ep)->vols, nullptr);
    // Made with make rather than entry, because kept still refers to the Windows entry that
    // TearDown must free.
    browse_entry *fs = make("f", false, 0, NS_FS);
    set_vss_props(fs, static_cast<VSS_ext_attr_v5 *>(std::calloc(1, sizeof(VSS_ext_attr_v5))));
    set_ossr_props(fs, static_cast<OSSR_ext_attr_v1 *>(std::calloc(1, sizeof(OSSR_ext_attr_v1))));
    EXPECT_EQ(get_vss_props(fs), nullptr);
    EXPECT_EQ(get_ossr_props(fs), nullptr);
    freeentry(fs);
}

// Follows one SQL Server record from encoded copy id and opaque bytes to the entry's fields, then
// repeats it with both inputs cut short.
TEST_F(EntryFill, SqlServerObjectKeepsCopyIdTextAndDecodedData)
{
    browse_entry *ep = entry(NS_MSSQL);
    Record rec(CATYPE_XBSA);
    // All eight bytes differ, so swapped words or a wrong byte order would show in the checks
    // below.
    qxbsa_copyid_t id{0x01020304, 0x05060708};
    rec.set_fid(encode_xdr(xdr_qxbsa_copyid_t, &id));
    std::string opaque = rpcgen_sample("mssql");
    qxbsa_objectdescriptor_t d = descriptor("MSSQL", 1);
    d.object_info = const_cast<char *>("full");
    d.opaque_len = static_cast<uint32_t>(opaque.size());
    d.opaque_val = opaque.data();
    ASSERT_EQ(bsa_fillentry(&rec.sr, &d, ep), 0u);
    const app_entry_data *a = entry_appdata(ep);
    EXPECT_EQ(ep->e_size, (1ll << 32) + 2);
    EXPECT_EQ(a->copyid[0], 0x01020304u);
    EXPECT_EQ(a->copyid[1], 0x05060708u);
    EXPECT_STREQ(a->objinfo, "full");
    ASSERT_NE(a->mssql, nullptr);
    // The type selects the union arm, so it must be confirmed as 3 before u.db is read.
    ASSERT_EQ(a->mssql->type, 3);
    EXPECT_STREQ(a->mssql->u.db->s1, "inst");
    EXPECT_EQ(a->mssql->u.db->stamp, -7);

    // Bytes that do not decode leave no data; a short copy id gives zeros.
    browse_entry *bad = make("b", false, 0, NS_MSSQL);
    Record short_fid(CATYPE_XBSA);
    // Two bytes cannot hold the two 32-bit words of a copy id, which take eight in XDR.
    short_fid.set_fid("\1\2");
    // Only the length shrinks; the pointer still leads to the whole sample. The decoder must stop
    // at the stated length and must not use the five bytes behind it.
    d.opaque_len = static_cast<uint32_t>(opaque.size() - 5);
    // Undecodable application data is not an error of the fill: the result stays 0 and only the
    // decoded part is absent.
    EXPECT_EQ(bsa_fillentry(&short_fid.sr, &d, bad), 0u);
    EXPECT_EQ(entry_appdata(bad)->mssql, nullptr);
    EXPECT_EQ(entry_appdata(bad)->copyid[0], 0u);
    freeentry(bad);
}

// The same valid bytes go into each row, so whether they are kept depends on the descriptor alone:
// type 4 keeps them unless its path ends in a slash, while types 2 and 3 do not. Type 3 marks the
// entry as a container instead.
TEST_F(EntryFill, ExchangeItemsDecodeOnlyForTheirObjectType)
{
    std::string opaque = rpcgen_sample("msexch");
    const struct {
        int objtype;
        const char *path;
        bool kept;
        bool container;
    } rows[] = {{4, "/mb/item", true, false},
                {4, "/mb/folder/", false, false},
                {2, "/db", false, false},
                {3, "/folder", false, true}};
    for (const auto &r : rows) {
        browse_entry *ep = entry(NS_MSEXCH);
        Record rec(CATYPE_XBSA);
        qxbsa_objectdescriptor_t d = descriptor("MSEXCH", r.objtype, r.path);
        d.opaque_len = static_cast<uint32_t>(opaque.size());
        d.opaque_val = opaque.data();
        EXPECT_EQ(bsa_fillentry(&rec.sr, &d, ep), 0u);
        const app_entry_data *a = entry_appdata(ep);
        EXPECT_EQ(a->exch != nullptr, r.kept) << r.path;
        if (a->exch) {
            ASSERT_EQ(a->exch->type, 1);
            // 2^33 does not fit in 32 bits, so a size cut to one word would come out as 0.
            EXPECT_EQ(a->exch->u.arm1->size, 1ull << 33);
            EXPECT_EQ(a->exch->u.arm1->id[3], 4u);
        }
        EXPECT_EQ(entry_iscontainer(ep), r.container) << r.path;
        freeentry(ep);
        kept = nullptr;
    }
}

// Three resource types move the entry into their own name space; "INFORMIX" and an unknown name
// leave it in NS_MSSQL, where it was made.
TEST_F(EntryFill, NameSpaceOfTheDescriptorOnlyWithItsRecordKind)
{
    const struct {
        const char *rtype;
        uint32_t ns;
    } rows[] = {{"MSEXCH", NS_MSEXCH},
                {"NOTES", NS_NOTES},
                {"SYBASE", NS_SYBASE},
                {"INFORMIX", NS_MSSQL},
                {"other", NS_MSSQL}};
    for (const auto &r : rows) {
        browse_entry *ep = entry(NS_MSSQL);
        // Heap text owned by the entry. Changing the name space must keep the application data
        // reachable, or freeentry could no longer release this.
        entry_appdata(ep)->objinfo = strdup("kept until freed");
        Record rec(CATYPE_XBSA);
        qxbsa_objectdescriptor_t d = descriptor(r.rtype, 1);
        EXPECT_EQ(bsa_fillentry(&rec.sr, &d, ep), 0u);
        EXPECT_EQ(ep->e_namespace, r.ns) << r.rtype;
        freeentry(ep);  // the sanitizer build sees a leak when the record was lost
        kept = nullptr;
    }
}

// Wraps an encoded descriptor in application metadata and checks that the fill acts on the inner
// type, while the caller's record looks untouched afterwards.
TEST_F(EntryFill, WrappedRecordsUnwrapAndStayAsGiven)
{
    qxbsa_objectdescriptor_t inner = descriptor("MSSQL", 3);
    std::string inner_bytes = encode_xdr(xdr_qxbsa_objectdescriptor_t, &inner);
    // An inner type that is not XBSA is handed back as the result, so 0x12041952 returns
    // 0x12041952. A wrapper cut in half gives FILL_UNKNOWN_TYPE.
    const struct {
        uint32_t inner_type;
        bool good;
        uint32_t result;
    } rows[] = {{static_cast<uint32_t>(CATYPE_XBSA), true, 0},
                {0x12041952, true, 0x12041952},
                {static_cast<uint32_t>(CATYPE_XBSA), false, FILL_UNKNOWN_TYPE}};
    for (const auto &r : rows) {
        app_metadata_t meta{};
        meta.am_version = 1;
        meta.am_catype = r.inner_type;
        meta.am_cattr.clientattr_len = static_cast<uint32_t>(inner_bytes.size());
        // Borrowed from inner_bytes, which therefore has to outlive the encoding of meta.
        meta.am_cattr.clientattr_val = inner_bytes.data();
        std::string blob = encode_xdr(xdr_app_metadata_t, &meta);
        if (!r.good)
            blob.resize(blob.size() / 2);
        Record rec(CATYPE_APPMETA);
        rec.set_blob(blob);
        browse_entry *ep = entry(NS_MSSQL);
        EXPECT_EQ(indexbr_fillentry(&rec.sr, &inner, ep), r.result) << std::hex << r.inner_type;
        // Checked after failures as well: if the fill puts the inner type and bytes into the
        // record while it works, it must restore both on each way out.
        EXPECT_EQ(rec.sr.sr_catype, CATYPE_APPMETA);
        EXPECT_EQ(rec.sr.sr_cattr.clientattr_val, rec.blob.data());
        // The inner descriptor has object type 3, so a completed fill makes a container; the other
        // two rows must leave the entry as it was.
        EXPECT_EQ(entry_iscontainer(ep), r.result == 0);
        freeentry(ep);
        kept = nullptr;
    }
}

// Covers the kind chosen from record type and name, and the metadata decoded for objects. The fill
// returns 0 in all rows, so a decoding failure shows only as missing metadata and a posted
// message.
TEST_F(EntryFill, MeditechKindsAndMetadata)
{
    std::string r2 = rpcgen_sample("medi2");
    // 0x88888889 marks a directory: kind 1 for "/" and 2 for another name. Bytes beyond the
    // MEDI_META_R1 form are ignored, but a MEDI_META_R2 record lacking its last four bytes is
    // rejected whole.
    const struct {
        const char *name;
        uint64_t type;
        std::string blob;
        int64_t kind;
        bool meta;
    } rows[] = {{"/", 0x88888889, "", 1, false},
                {"group", 0x88888889, "", 2, false},
                {"obj", MEDI_META_R1, r2, 3, true},  // the oldest form is the newer's head
                {"obj", MEDI_META_R2, r2, 3, true},
                {"obj", MEDI_META_R2, r2.substr(0, r2.size() - 4), 3, false},
                {"obj", MEDI_META_R3, r2, 3, false},  // too short for the widest form
                {"odd", 0x88888880, "", -1, false}};
    for (const auto &r : rows) {
        browse_entry *ep = entry(NS_MEDI, r.name);
        Record rec(r.type, 1, 512, 1650000000);
        rec.set_blob(r.blob);
        // Emptied for each row, so that a message from an earlier row cannot be taken for this
        // one's.
        posted().clear();
        EXPECT_EQ(medi_fillentry(&rec.sr, nullptr, ep), 0u);
        const app_entry_data *a = entry_appdata(ep);
        // apptype is unsigned; the cast turns the stored all-ones value back into the -1 of the
        // table.
        EXPECT_EQ(static_cast<int64_t>(a->apptype), r.kind) << r.name;
        EXPECT_EQ(entry_isdir(ep), r.type == 0x88888889) << r.name;
        EXPECT_EQ(ep->e_size, 512);
        EXPECT_EQ(ep->e_mtime, 1650000000);
        EXPECT_EQ(a->medi != nullptr, r.meta) << r.name << " " << r.blob.size();
        if (a->medi) {
            EXPECT_STREQ(a->medi->r2.r1.s1, "host");
            // The older form ends before s6, so the field must be null even though the sample
            // holds a value for it.
            EXPECT_STREQ(a->medi->r2.s6, r.type == MEDI_META_R2 ? "six" : nullptr);
        }
        // True for the two rows whose bytes are too short. The comparison below works both ways,
        // so a message for a row that decoded, or had nothing to decode, fails too.
        bool failed_decode = r.kind == 3 && !r.meta;
        EXPECT_EQ(!posted().empty() &&
                      posted().back().find("decode_magic_data failed") != std::string::npos,
                  failed_decode)
            << r.name;
        freeentry(ep);
        kept = nullptr;
    }
}

// Checks the code derived from the parent's code together with the entry's name, resource type and
// container flag.
TEST_F(EntryFill, ExchangeClassification)
{
    browse_entry *r = root(NS_MSEXCH);
    // Neither a missing descriptor nor a missing parent may upset the call; the root keeps code 0.
    exch_classify(r, nullptr);
    EXPECT_EQ(entry_appdata(r)->apptype, 0u);
    // Under parent 31 a log name gives 48, DbPrivate 33, DbPublic 34 and the rest 32. In the
    // "#XKW-cnt#" names only hexadecimal digits may follow the mark: "00aF" or no digits gives 49
    // and hides the entry, while "00aG" falls back to 27, the ordinary result under parent 0.
    const struct {
        int64_t parent;
        const char *name;
        const char *rtype;
        bool container;
        int64_t code;  // -2: left as it was (7)
        bool hidden;
    } rows[] = {
        {0, "Information Store", "", false, 22, false},
        {0, "Snapshot", "", false, 28, false},
        {0, "Anything", "", false, 27, false},
        {22, "sg", "", false, 31, false},
        {31, "E00.LOG", "", false, 48, false},
        {31, "priv", "DbPrivate", false, 33, false},
        {31, "pub", "DbPublic", false, 34, false},
        {31, "db", "x", false, 32, false},
        {32, "PRIV1.STM", "", false, 46, false},
        {32, "priv1.edb", "", false, 45, false},
        {32, "readme", "", false, -2, false},
        {35, "box", "", true, 37, false},
        {37, "mail", "", false, 41, false},
        {36, "f", "", false, 42, false},
        {38, "t", "", false, 36, false},
        {99, "x", "", false, -1, false},
        {0, "#XKW-cnt#00aF\\", "", false, 49, true},
        {0, "#XKW-cnt#00aG\\", "", false, 27, false},
        {0, "#XKW-cnt#\\", "", false, 49, true},
    };
    for (const auto &row : rows) {
        // Changing the root's code for each row lets a single root play the different parents, so
        // no real hierarchy has to be built.
        entry_appdata(r)->apptype = static_cast<uint64_t>(row.parent);
        browse_entry *ep = add(r, row.name, false, 1);
        if (row.container)
            entry_appdata(ep)->appflags |= APPF_CONTAINER;
        // No row expects 7 as a computed code, so finding it afterwards proves that nothing was
        // written. Parent 99 differs: there -1 is stored.
        entry_appdata(ep)->apptype = 7;
        qxbsa_objectdescriptor_t d = descriptor(row.rtype, 1, row.name);
        exch_classify(ep, &d);
        int64_t want = row.code == -2 ? 7 : row.code;
        EXPECT_EQ(static_cast<int64_t>(entry_appdata(ep)->apptype), want) << row.name;
        EXPECT_EQ((ep->e_flags & E_HIDDEN) != 0, row.hidden) << row.name;
    }
    // Without a parent nothing is set.
    browse_entry *lone = entry(NS_MSEXCH, "lone");
    entry_appdata(lone)->apptype = 7;
    exch_classify(lone, nullptr);
    EXPECT_EQ(entry_appdata(lone)->apptype, 7u);
}

}  // namespace

// Windows attributes with their snapshot and system-state extensions, and
// hardware snapshot descriptions: our bytes read back by rpcgen's filters and
// encoded again to the same bytes, the layouts the record tables fix, and
// input the filters must refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/savestream/snapattr.h"
#include "testutil/mmdb_sample.h"

namespace {

// Records built here are later released by running their filters on __xdr, which frees each
// string, so literals have to be copied to the heap first.
char *S(const char *s)
{
    return strdup(s);
}

// Zeroed memory gives null links and pointers, version or type 0 and a false extended flag, so the
// builders below set only what differs from that.
template <typename T>
T *zalloc()
{
    return static_cast<T *>(calloc(1, sizeof(T)));
}

dosdirentry *dirs(std::initializer_list<const char *> names)
{
    // slot points at the link to fill next, first head and then each node's next, which keeps the
    // given order without a special case for the first node. No names give a null list.
    dosdirentry *head = nullptr, **slot = &head;
    for (const char *n : names) {
        *slot = zalloc<dosdirentry>();
        (*slot)->name = S(n);
        slot = &(*slot)->next;
    }
    return head;
}

// Numbers and strings follow from base, so records built with different bases can't be mistaken
// for each other: base 10 gives s10 to s13. The flags use the largest value that fits a 32-bit
// word.
void fill_head(vss_head *h, unsigned long base)
{
    h->entry_type = base;
    h->value2 = base + 1;
    h->entry_flags = 0xFFFFFFFFul;
    for (int i = 0; i < 4; ++i)
        h->str[i] = S(("s" + std::to_string(base + i)).c_str());
    h->ssname = S("C:\\");
}

// Two nodes are needed to exercise the link between dependents, and the empty s2 checks a string
// that is present but has no characters.
VSS_dependent *deps()
{
    auto *d = zalloc<VSS_dependent>();
    d->s1 = S("writer");
    d->s2 = S("");
    d->s3 = S("comp");
    d->s4 = S("x");
    d->next = zalloc<VSS_dependent>();
    d->next->s1 = S("a");
    d->next->s2 = S("b");
    d->next->s3 = S("c");
    d->next->s4 = S("d");
    return d;
}

// Covers each hardware kind once, and both the plain and the extended form of images and snapshot
// elements. The filter releases everything inside, but the returned struct itself is left to the
// caller or the record that holds it.
WAGT_snapshot_info *wagt()
{
    auto *w = zalloc<WAGT_snapshot_info>();
    w->hw.hw_len = 3;
    w->hw.hw_val = static_cast<WAGT_hw_snapshot_imp *>(calloc(3, sizeof(WAGT_hw_snapshot_imp)));
    w->hw.hw_val[0].kind = WAGT_HW_NONE;
    WAGT_hw_snapshot_imp &r = w->hw.hw_val[1];
    r.kind = WAGT_HW_RWP;
    r.u.rwp.bookmarks.bookmarks_len = 1;
    auto *b = zalloc<RWP_bookmark_info>();
    r.u.rwp.bookmarks.bookmarks_val = b;
    b->s1 = S("bm");
    b->s2 = S("set");
    b->s3 = S("");
    b->s4 = S("cg");
    // The count has to match the array allocated next, since encoding and releasing both walk
    // images_len entries.
    b->images.images_len = 2;
    b->images.images_val = static_cast<ZV_static_image_elem *>(
        calloc(2, sizeof(ZV_static_image_elem)));
    ZV_static_image_info &img = b->images.images_val[0].u.info;
    img.n = 77;
    img.s1 = S("img");
    img.s2 = S("pool");
    img.s3 = S("node");
    // Eight different bytes, so swapped halves or a wrong byte order would change the encoding.
    img.size = 0x1122334455667788ull;
    // The first number is the type, the second the value. Type 0 puts the value on the wire and
    // type 1 does not, so the type 1 records here keep 0, which is also what they decode to.
    img.ext = {0, -5};
    b->images.images_val[1].extended = TRUE;
    b->images.images_val[1].u.x_info.n = 9;
    b->ext = {1, 0};
    r.u.rwp.ext = {0, 3};
    WAGT_hw_snapshot_imp &m = w->hw.hw_val[2];
    m.kind = WAGT_HW_MAXVANE;
    m.u.maxvane.s1 = S("array");
    m.u.maxvane.s2 = S("sn");
    m.u.maxvane.ext = {1, 0};
    // Bytes F0 to FF have their top bit set and are all different, so sign handling or a change of
    // order would show.
    for (int i = 0; i < 16; ++i)
        w->vss.set_id.guid[i] = static_cast<char>(0xF0 + i);
    w->vss.elems.elems_len = 2;
    w->vss.elems.elems_val = static_cast<VSS_snapshot_elem *>(calloc(2, sizeof(VSS_snapshot_elem)));
    VSS_snapshot_info &si = w->vss.elems.elems_val[0].u.info;
    si.snapshot_id.guid[0] = 1;
    si.s1 = S("\\\\?\\Volume{1}");
    si.s2 = S("");
    si.n = 4;
    si.ext = {0, 12};
    w->vss.elems.elems_val[1].extended = TRUE;
    w->vss.elems.elems_val[1].u.x_info.snapshot_id.guid[15] = 2;
    return w;
}

// Returned by value, so the caller's record takes over the pointers. Each call allocates a new
// set, and one result must not be stored in two records, or both would release it.
VSS_ext_attr_v4 v4_fields(unsigned long base)
{
    VSS_ext_attr_v4 p{};
    fill_head(&p.h, base);
    p.ssname2 = S("D:\\data");
    p.vals = vallist_build("one", "two", nullptr);
    p.deps = deps();
    p.t1 = S("t1");
    p.level = S("incr");
    p.t3 = S("t3");
    p.t4 = S("t4");
    // In this varargs form the first null ends the values of *snap and the second ends the
    // attribute list.
    p.al = attrlist_build("*snap", "yes", nullptr, nullptr);
    return p;
}

// The version selects which union member is allocated. Version 0 matches no case and leaves the
// union null, which the \"snapshot v2 none\" case relies on.
vssextattr *vssext(int version)
{
    auto *e = zalloc<vssextattr>();
    e->vssexttype = version;
    switch (version) {
    case 1:
        e->u.v1 = zalloc<VSS_ext_attr_v1>();
        fill_head(&e->u.v1->h, 10);
        break;
    case 2:
        e->u.v2 = zalloc<VSS_ext_attr_v2>();
        fill_head(&e->u.v2->h, 20);
        e->u.v2->vals = vallist_build("v", nullptr);
        e->u.v2->deps = deps();
        e->u.v2->s6 = S("six");
        break;
    case 3:
        e->u.v3 = zalloc<VSS_ext_attr_v3>();
        fill_head(&e->u.v3->h, 30);
        e->u.v3->deps = deps();
        e->u.v3->t1 = S("a");
        e->u.v3->level = S("full");
        e->u.v3->t3 = S("");
        e->u.v3->t4 = S("d");
        e->u.v3->al = attrlist_build("*a", "1", "2", nullptr, nullptr);
        break;
    case 4:
        e->u.v4 = zalloc<VSS_ext_attr_v4>();
        *e->u.v4 = v4_fields(40);
        break;
    case 5:
        e->u.v5 = zalloc<VSS_ext_attr_v5>();
        // Version 5 holds the version 4 fields by value and adds the hardware description through
        // a pointer.
        e->u.v5->v4 = v4_fields(50);
        e->u.v5->wagt = wagt();
        break;
    }
    return e;
}

OSSR_ext_attr_v1 *ossr(int volumes)
{
    auto *o = zalloc<OSSR_ext_attr_v1>();
    o->s = S("system state");
    critical_volume_list **slot = &o->vols;
    for (int i = 0; i < volumes; ++i) {
        *slot = zalloc<critical_volume_list>();
        auto *v = zalloc<critical_volume_t>();
        // The strings number themselves by volume and position: the third volume, i = 2, carries
        // v20 to v26.
        for (int k = 0; k < 7; ++k)
            v->str[k] = S(("v" + std::to_string(i * 10 + k)).c_str());
        v->a = 1000u + i;
        v->b = ~0ull - i;
        (*slot)->vol = i == 1 ? nullptr : v;
        // The second list entry is left without a volume to test its absence. The volume built for
        // it has to be released here, its strings by the filter and the struct by free, because
        // nothing else refers to it.
        if (i == 1)
            xdr_critical_volume_t(&__xdr, v), free(v);
        slot = &(*slot)->next;
    }
    return o;
}

// The size has a different byte in each position and the modification time is negative, so byte
// order and sign are both tested. The extension stays zero for the caller to fill.
_ntattr base_attr()
{
    _ntattr a{};
    a.nt_size = 0x0102030405060708ull;
    a.nt_mtime = -1;
    a.nt_ctime = 1700000000;
    a.nt_atime = 1700000001;
    a.nt_value = 42;
    a.nt_nlink = 2;
    a.ntattr = 0x20;
    a.lgattr = 0x8;
    return a;
}

// Takes over both pointers. props is untyped, so its real type has to fit the extension type set
// beside it: VSS_ext_attr_v1 for 4, vssextattr for 5, ossr_extattr for 6.
nt_ext_pair *pair(void *props, dosdirentry *d)
{
    auto *p = zalloc<nt_ext_pair>();
    p->props = props;
    p->dirs = d;
    return p;
}

std::string peer_again(const char *kind, const std::string &bytes, std::string *line)
{
    int status = -1;
    std::string out = mmdbt::peer(SFRECXDR, kind, bytes, &status);
    EXPECT_EQ(status, 0) << kind;
    // The peer answers with a text line, then the bytes it encoded again. Only the first newline
    // separates them, since the binary part may contain that byte value too. Without a newline the
    // result is empty and *line is left alone.
    size_t nl = out.find('\n');
    if (nl == std::string::npos)
        return "";
    *line = out.substr(0, nl);
    return out.substr(nl + 1);
}

TEST(WindowsAttributes, EveryExtensionMatchesRpcgenByteForByte)
{
    struct Case {
        const char *what;
        int32_t type;
        // Fills in the union after the type has been set. A case that leaves it empty tests the
        // null form, as with the empty directory and the absent snapshot entry.
        std::function<void(ntextattr &)> make;
    } cases[] = {
        {"none", 0, [](ntextattr &) {}},
        {"hard link", 1, [](ntextattr &e) { e.v.name = S("C:\\dir\\target.txt"); }},
        {"directory entries", 2,
         [](ntextattr &e) {
             e.v.dirs = dirs({"a", "bb", "ccc", "dddd"});
         }},
        {"empty directory", 2, [](ntextattr &) {}},
        {"symbolic link", 3, [](ntextattr &e) { e.v.name = S(""); }},
        {"snapshot v1", 4,
         [](ntextattr &e) {
             auto *p = zalloc<VSS_ext_attr_v1>();
             fill_head(&p->h, 1);
             p->vals = vallist_build("x", "y", nullptr);
             e.v.pair = pair(p, dirs({"f1"}));
         }},
        {"snapshot v1 without properties", 4,
         [](ntextattr &e) { e.v.pair = pair(nullptr, dirs({"f"})); }},
        {"snapshot entry absent", 5, [](ntextattr &) {}},
        {"snapshot v2 none", 5, [](ntextattr &e) { e.v.pair = pair(vssext(0), nullptr); }},
        {"snapshot v2 v1", 5, [](ntextattr &e) { e.v.pair = pair(vssext(1), dirs({"q"})); }},
        {"snapshot v2 v2", 5, [](ntextattr &e) { e.v.pair = pair(vssext(2), nullptr); }},
        {"snapshot v2 v3", 5,
         [](ntextattr &e) {
             e.v.pair = pair(vssext(3), dirs({"r", "s"}));
         }},
        {"snapshot v2 v4", 5, [](ntextattr &e) { e.v.pair = pair(vssext(4), nullptr); }},
        {"snapshot v2 v5", 5, [](ntextattr &e) { e.v.pair = pair(vssext(5), dirs({"t"})); }},
        {"system state", 6,
         [](ntextattr &e) {
             auto *o = zalloc<ossr_extattr>();
             o->ossr_exttype = 1;
             o->v1 = ossr(3);
             e.v.pair = pair(o, dirs({"Windows"}));
         }},
        {"system state none", 6,
         [](ntextattr &e) { e.v.pair = pair(zalloc<ossr_extattr>(), nullptr); }},
    };
    for (const Case &c : cases) {
        _ntattr a = base_attr();
        a.nt_ext.ntexttype = c.type;
        c.make(a.nt_ext);
        std::string ours;
        ASSERT_TRUE(mmdbt::encode(xdr__ntattr, &a, &ours, 1 << 18)) << c.what;
        std::string line;
        // ours goes through the peer's decoder and encoder, so equality shows that both sides
        // agree on the layout and not just that our own two filters agree with each other.
        EXPECT_EQ(peer_again("ntattr", ours, &line), ours) << c.what;
        EXPECT_EQ(line, "ext=" + std::to_string(c.type)) << c.what;
        // Our decoder reads the same bytes back into a record that encodes the same.
        _ntattr back{};
        ASSERT_TRUE(mmdbt::decode(xdr__ntattr, ours, &back)) << c.what;
        // Encoding again compares whole records without a field-by-field check: anything lost in
        // decoding would shorten or change the bytes.
        std::string again;
        ASSERT_TRUE(mmdbt::encode(xdr__ntattr, &back, &again, 1 << 18));
        EXPECT_EQ(again, ours) << c.what;
        // The decoded record and the built one own separate allocations, so each is released. The
        // structs themselves are on the stack.
        xdr__ntattr(&__xdr, &back);
        xdr__ntattr(&__xdr, &a);
    }
}

TEST(WindowsAttributes, HardwareSnapshotDescriptionMatchesRpcgen)
{
    WAGT_snapshot_info *w = wagt();
    std::string ours;
    ASSERT_TRUE(mmdbt::encode(xdr_WAGT_snapshot_info, w, &ours));
    std::string line;
    EXPECT_EQ(peer_again("wagt", ours, &line), ours);
    EXPECT_EQ(line, "hw=3 elems=2");
    WAGT_snapshot_info back{};
    ASSERT_TRUE(mmdbt::decode(xdr_WAGT_snapshot_info, ours, &back));
    ASSERT_EQ(back.hw.hw_len, 3u);
    // Looks at one value deep inside, the 64-bit size of the first image in the first bookmark of
    // hardware entry 1, to show that the decoder fills the right fields.
    EXPECT_EQ(back.hw.hw_val[1].u.rwp.bookmarks.bookmarks_val[0].images.images_val[0].u.info.size,
              0x1122334455667788ull);
    EXPECT_EQ(back.vss.elems.elems_val[0].u.info.ext.value, 12);
    xdr_WAGT_snapshot_info(&__xdr, &back);
    xdr_WAGT_snapshot_info(&__xdr, w);
    // The filter has released only what hangs off w; the struct came from the heap and is freed
    // last.
    free(w);
}

// Big-endian words.
std::string W(std::initializer_list<uint32_t> words)
{
    // Emits each word from its top byte down, so W({65}) is 00 00 00 41, the order XDR uses.
    std::string b;
    for (uint32_t v : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<char>((v >> s) & 0xff));
    return b;
}

TEST(WindowsAttributes, LayoutsTheTablesFix)
{
    // Type 1 codes the name in place; type 2 a presence flag before the list.
    ntextattr hard{NTEXT_HARDLINK, {}};
    // The records in this test point at literals and stack objects. They are only encoded and must
    // never be run through __xdr.
    hard.v.name = const_cast<char *>("ab");
    std::string got;
    ASSERT_TRUE(mmdbt::encode(xdr_ntextattr, &hard, &got));
    // Type 1, length 2, then the two characters padded with two zeros to a full word.
    EXPECT_EQ(got, W({1, 2}) + std::string("ab\0\0", 4));
    dosdirentry one{const_cast<char *>("ab"), nullptr};
    ntextattr list{NTEXT_DIRS, {}};
    list.v.dirs = &one;
    ASSERT_TRUE(mmdbt::encode(xdr_ntextattr, &list, &got));
    // Type 2, presence 1, length 2 and the padded name, then 0 because no entry follows.
    EXPECT_EQ(got, W({2, 1, 2}) + std::string("ab\0\0", 4) + W({0}));

    // Extension records: type 1 four bytes, type 0 eight.
    struct Ext {
        int32_t type;
        size_t bytes;
    } exts[] = {{1, 4}, {0, 8}};
    for (const Ext &e : exts) {
        // Both records hold the value 7, but type 1 writes its type word alone, so the value
        // appears only in the 8-byte form of type 0.
        snap_ext_rec r{e.type, 7};
        ASSERT_TRUE(mmdbt::encode(xdr_VSS_snapshot_ext, &r, &got)) << e.type;
        EXPECT_EQ(got.size(), e.bytes) << e.type;
    }

    // Two critical volumes: presence, volume, more, presence, volume, more.
    critical_volume_t v{};
    char empty[] = "";
    for (char *&s : v.str)
        s = empty;
    v.a = 1;
    v.b = 2;
    // Both entries share one volume, which encoding allows since it only reads it; releasing such
    // a list would free the volume twice.
    critical_volume_list second{&v, nullptr}, first{&v, &second};
    critical_volume_list *head = &first;
    ASSERT_TRUE(mmdbt::encode(xdr_critical_volume_list, &head, &got));
    // Seven empty strings take one zero length word each, then a = 1 and b = 2 take two words
    // each, high word first: 11 words, 44 bytes.
    std::string vol = W({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2});
    EXPECT_EQ(got, W({1, 1}) + vol + W({1, 1}) + vol + W({0}));
}

TEST(WindowsAttributes, RefusedInput)
{
    // A 16-byte set id and the count, followed by elements of one flag word and a 16-byte id. The
    // count matches the elements supplied, so the refusal can't come from missing input.
    std::string set65 = std::string(16, '\0') + W({65});
    for (int i = 0; i < 65; ++i)
        set65 += W({1}) + std::string(16, 'g');
    // The same bytes with one element fewer have to decode, which places the limit between 64 and
    // 65 and shows that the elements themselves are well formed.
    std::string set64 = std::string(16, '\0') + W({64});
    for (int i = 0; i < 64; ++i)
        set64 += W({1}) + std::string(16, 'g');
    struct Case {
        const char *what;
        std::function<bool(const std::string &)> decode;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"snapshot properties version 6",
         [](const std::string &b) {
             // The record starts zeroed and is released even after a failed decode, because a
             // refusal can come after part of it has been allocated. The other cases with
             // allocated contents do the same.
             vssextattr e{};
             bool ok = mmdbt::decode(xdr_vssextattr, b, &e);
             xdr_vssextattr(&__xdr, &e);
             return ok;
         },
         W({6, 1}), false},
        {"64 snapshot elements",
         [](const std::string &b) {
             VSS_snapshot_set_info s{};
             bool ok = mmdbt::decode(xdr_VSS_snapshot_set_info, b, &s);
             xdr_VSS_snapshot_set_info(&__xdr, &s);
             return ok;
         },
         set64, true},
        {"65 snapshot elements",
         [](const std::string &b) {
             VSS_snapshot_set_info s{};
             bool ok = mmdbt::decode(xdr_VSS_snapshot_set_info, b, &s);
             xdr_VSS_snapshot_set_info(&__xdr, &s);
             return ok;
         },
         set65, false},
        {"extension type 2",
         [](const std::string &b) {
             // This record holds two numbers and no pointers, so there is nothing to release.
             snap_ext_rec r{};
             return mmdbt::decode(xdr_VSS_snapshot_ext, b, &r) != 0;
         },
         W({2, 0}), false},
        {"hardware kind 3",
         [](const std::string &b) {
             WAGT_hw_snapshot_imp h{};
             bool ok = mmdbt::decode(xdr_WAGT_hw_snapshot_imp, b, &h);
             xdr_WAGT_hw_snapshot_imp(&__xdr, &h);
             return ok;
         },
         W({3}), false},
        {"system-state type 2",
         [](const std::string &b) {
             ossr_extattr e{};
             bool ok = mmdbt::decode(xdr_ossr_extattr, b, &e);
             xdr_ossr_extattr(&__xdr, &e);
             return ok;
         },
         W({2, 0}), false},
        {"extension type 7",
         [](const std::string &b) {
             ntextattr e{};
             bool ok = mmdbt::decode(xdr_ntextattr, b, &e);
             xdr_ntextattr(&__xdr, &e);
             return ok;
         },
         W({7}), false},
        {"a name of 1562 bytes",
         [](const std::string &b) {
             // The input carries the 1562 characters padded to 1564, so the name is complete and
             // only its length can be the reason for the refusal.
             ntextattr e{};
             bool ok = mmdbt::decode(xdr_ntextattr, b, &e);
             xdr_ntextattr(&__xdr, &e);
             return ok;
         },
         W({1, 1562}) + std::string(1564, 'n'), false},
        {"an image count beyond the input",
         [](const std::string &b) {
             // The count is about a billion while the input ends right after it, so the decoder
             // has to fail and leave the record in a state that can still be released.
             Maxvane_snapshot_set_info m{};
             bool ok = mmdbt::decode(xdr_Maxvane_snapshot_set_info, b, &m);
             xdr_Maxvane_snapshot_set_info(&__xdr, &m);
             return ok;
         },
         W({0, 0, 0x40000000}), false},
        {"properties cut inside the dependents",
         [](const std::string &b) {
             // The input stops in the middle of nested data, so the release afterwards runs over a
             // record that is only partly built.
             ntextattr e{};
             bool ok = mmdbt::decode(xdr_ntextattr, b, &e);
             xdr_ntextattr(&__xdr, &e);
             return ok;
         },
         W({5, 1, 1, 2, 1}) + W({1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 0}), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.decode(c.bytes), c.ok) << c.what;
}

}  // namespace

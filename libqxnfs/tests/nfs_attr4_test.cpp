// NFSv4 attribute values: value strings written by the generated
// per-attribute routines (checked against rpcgen elsewhere) walked into the
// node, statistics and information records; owner strings to ids against
// the system's user and group databases; the values the client sets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_attr4.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// A value string built attribute by attribute with the generated routines.
struct ValueString {
    std::string vals;
    uint32_t mask[2] = {0, 0};
    template <typename T>
    ValueString &add(unsigned attr, bool_t (*proc)(XDR *, T *), T value)
    {
        char buf[1024];
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        EXPECT_TRUE(proc(&x, &value));
        vals.append(buf, XDR_GETPOS(&x));
        mask[attr / 32] |= 1u << (attr % 32);
        return *this;
    }
    std::string bytes() const { return vals; }
};

// A fattr4 over its own copies of the mask and values.
struct Attrs {
    std::vector<uint32_t> mask;
    std::string vals;
    fattr4 f{};
    Attrs(std::vector<uint32_t> m, std::string v) : mask(std::move(m)), vals(std::move(v))
    {
        f.attrmask.bitmap4_len = static_cast<uint32_t>(mask.size());
        f.attrmask.bitmap4_val = mask.data();
        f.attr_vals.attrlist4_len = static_cast<uint32_t>(vals.size());
        f.attr_vals.attrlist4_val = vals.data();
    }
};

utf8string text(const char *s)
{
    return utf8string{static_cast<uint32_t>(std::strlen(s)), const_cast<char *>(s)};
}

// All twelve standard attributes, in attribute order.
ValueString standard(bool with_group = true)
{
    ValueString v;
    v.add(FATTR4_TYPE, xdr_fattr4_type, NF4DIR)
        .add(FATTR4_SIZE, xdr_fattr4_size, uint64_t{0x1122334455667788})
        .add(FATTR4_FSID, xdr_fattr4_fsid, fsid4{0xA1, 0xB2})
        .add(FATTR4_FILEID, xdr_fattr4_fileid, uint64_t{4242})
        .add(FATTR4_MODE, xdr_fattr4_mode, uint32_t{0755})
        .add(FATTR4_NUMLINKS, xdr_fattr4_numlinks, uint32_t{3})
        .add(FATTR4_OWNER, xdr_fattr4_owner, text("1000"));
    if (with_group)
        v.add(FATTR4_OWNER_GROUP, xdr_fattr4_owner_group, text("daemon"));
    v.add(FATTR4_RAWDEV, xdr_fattr4_rawdev, specdata4{8, 9})
        .add(FATTR4_SPACE_USED, xdr_fattr4_space_used, uint64_t{1} << 33)
        .add(FATTR4_TIME_ACCESS, xdr_fattr4_time_access, nfstime4{-5, 6})
        .add(FATTR4_TIME_MODIFY, xdr_fattr4_time_modify, nfstime4{1700000000, 999});
    return v;
}

TEST(NfsAttr4, StandardAttributes)
{
    const ValueString all = standard();
    EXPECT_EQ(all.mask[0], stat_attr[0]);
    EXPECT_EQ(all.mask[1], stat_attr[1]);
    struct Row {
        const char *what;
        Attrs attrs;
        int want;
        std::function<void(const nfs_attr4 &)> check;
    };
    const std::string bytes = all.bytes();
    const Row rows[] = {
        {"all twelve", Attrs({all.mask[0], all.mask[1]}, bytes), 1,
         [](const nfs_attr4 &a) {
             EXPECT_EQ(a.type, 2u);
             EXPECT_EQ(a.size, 0x1122334455667788u);
             EXPECT_EQ(a.fsid_major, 0xA1u);
             EXPECT_EQ(a.fsid_minor, 0xB2u);
             EXPECT_EQ(a.fileid, 4242u);
             EXPECT_EQ(a.mode, 0755u);
             EXPECT_EQ(a.nlink, 3u);
             EXPECT_EQ(a.uid, 1000u);
             EXPECT_EQ(a.gid, 1u);
             EXPECT_EQ(a.rdev_specdata1, 8u);
             EXPECT_EQ(a.rdev_specdata2, 9u);
             EXPECT_EQ(a.used, uint64_t{1} << 33);
             EXPECT_EQ(a.atime_sec, -5);
             EXPECT_EQ(a.atime_nsec, 6u);
             EXPECT_EQ(a.mtime_sec, 1700000000);
             EXPECT_EQ(a.mtime_nsec, 999u);
             EXPECT_EQ(a.ctime_sec, a.mtime_sec);
             EXPECT_EQ(a.ctime_nsec, a.mtime_nsec);
         }},
        {"no owner_group",
         Attrs({standard(false).mask[0], standard(false).mask[1]}, standard(false).bytes()), 1,
         [](const nfs_attr4 &a) {
             EXPECT_EQ(a.gid, 0u);
             EXPECT_EQ(a.mtime_sec, 1700000000);
         }},
        {"ends inside time_modify",
         Attrs({all.mask[0], all.mask[1]}, bytes.substr(0, bytes.size() - 1)), 0,
         [](const nfs_attr4 &a) {
             EXPECT_EQ(a.atime_nsec, 6u);
             EXPECT_EQ(a.mtime_sec, 0);
             EXPECT_EQ(a.ctime_sec, 0);
         }},
        {"one mask word", Attrs({all.mask[0]}, bytes.substr(0, 4 + 8 + 16 + 8)), 1,
         [](const nfs_attr4 &a) {
             EXPECT_EQ(a.fileid, 4242u);
             EXPECT_EQ(a.mode, 0u);
         }},
        {"owner longer than the rest",
         Attrs({0, 1u << (36 - 32)}, std::string("\0\0\0\x09"
                                                 "12345678",
                                                 12)),
         0, [](const nfs_attr4 &a) { EXPECT_EQ(a.uid, 0u); }},
        {"owner length near 2^32",
         Attrs({0, 1u << (36 - 32)}, std::string("\xff\xff\xff\xfe"
                                                 "1234",
                                                 8)),
         0, [](const nfs_attr4 &a) { EXPECT_EQ(a.uid, 0u); }},
        {"owner without its padding",
         Attrs({0, 1u << (36 - 32)}, std::string("\0\0\0\x02"
                                                 "12",
                                                 6)),
         0, [](const nfs_attr4 &a) { EXPECT_EQ(a.uid, 0u); }},
        {"empty values for a mask", Attrs({1u << 1, 0}, ""), 0, [](const nfs_attr4 &) {}},
    };
    for (const Row &r : rows) {
        nfs_attr4 a{};
        EXPECT_EQ(nfs_decode_attr4(&a, &r.attrs.f), r.want) << r.what;
        r.check(a);
    }
}

TEST(NfsAttr4, OwnerStrings)
{
    struct Row {
        std::string text;
        bool user;
        uint32_t want;
    };
    // Debian's base users and groups: root 0, daemon 1 (user and group),
    // adm a group only (4), sync a user only (uid 4, primary group 65534).
    const Row rows[] = {
        {"1000", true, 1000},
        {"", true, 0},
        {"0000000000007", false, 7},
        {"4294967295", true, 4294967295u},
        {"4294967296", true, 65534},
        {"99999999999999999999999999", false, 65534},
        {"daemon", true, 1},
        {"daemon@krix.example", true, 1},
        {"1daemon", true, 65534},
        {"krix-no-such-user", true, 65534},
        {"@krix.example", true, 65534},
        {std::string("root\0x", 6), true, 65534},
        {"adm", false, 4},
        {"adm@krix.example", false, 4},
        {"adm", true, 65534},
        {"sync", false, 65534},
        {"sync", true, 4},
    };
    for (const Row &r : rows)
        EXPECT_EQ(nfs_owner_to_id(r.text.data(), static_cast<uint32_t>(r.text.size()), r.user),
                  r.want)
            << r.text << (r.user ? " (owner)" : " (owner_group)");
    // Only the given length is read.
    EXPECT_EQ(nfs_owner_to_id("12345", 2, true), 12u);
}

TEST(NfsAttr4, FileSystemRecords)
{
    ValueString s;
    s.add(FATTR4_FILES_AVAIL, xdr_fattr4_files_avail, uint64_t{1})
        .add(FATTR4_FILES_FREE, xdr_fattr4_files_free, uint64_t{2})
        .add(FATTR4_FILES_TOTAL, xdr_fattr4_files_total, uint64_t{3})
        .add(FATTR4_SPACE_AVAIL, xdr_fattr4_space_avail, uint64_t{4} << 40)
        .add(FATTR4_SPACE_FREE, xdr_fattr4_space_free, uint64_t{5} << 40)
        .add(FATTR4_SPACE_TOTAL, xdr_fattr4_space_total, uint64_t{6} << 40);
    EXPECT_EQ(s.mask[0], statfs_attr[0]);
    EXPECT_EQ(s.mask[1], statfs_attr[1]);
    nfs_fsstat st{};
    Attrs whole({s.mask[0], s.mask[1]}, s.bytes());
    EXPECT_EQ(nfs_decode_fsstat4(&st, &whole.f), 1);
    EXPECT_EQ(st.afiles, 1u);
    EXPECT_EQ(st.ffiles, 2u);
    EXPECT_EQ(st.tfiles, 3u);
    EXPECT_EQ(st.abytes, uint64_t{4} << 40);
    EXPECT_EQ(st.fbytes, uint64_t{5} << 40);
    EXPECT_EQ(st.tbytes, uint64_t{6} << 40);
    nfs_fsstat cut{};
    Attrs shorter({s.mask[0], s.mask[1]}, s.bytes().substr(0, 44));
    EXPECT_EQ(nfs_decode_fsstat4(&cut, &shorter.f), 0);
    // Ends inside space_total: space_free is the last one written.
    EXPECT_EQ(cut.fbytes, uint64_t{5} << 40);
    EXPECT_EQ(cut.tbytes, 0u);

    ValueString i;
    i.add(FATTR4_MAXFILESIZE, xdr_fattr4_maxfilesize, uint64_t{0x7fffffffffffffff})
        .add(FATTR4_MAXREAD, xdr_fattr4_maxread, (uint64_t{1} << 32) + 5)
        .add(FATTR4_MAXWRITE, xdr_fattr4_maxwrite, uint64_t{1048576})
        .add(FATTR4_TIME_DELTA, xdr_fattr4_time_delta, nfstime4{0, 1000000});
    EXPECT_EQ(i.mask[0], NFS_FSINFO_ATTR0);
    EXPECT_EQ(i.mask[1], NFS_FSINFO_ATTR1);
    nfs_fsinfo fi{};
    fi.rtmult = fi.wtmult = fi.dtpref = fi.properties = 77;
    Attrs info({i.mask[0], i.mask[1]}, i.bytes());
    EXPECT_EQ(nfs_decode_fsinfo4(&fi, &info.f), 1);
    EXPECT_EQ(fi.maxfilesize, 0x7fffffffffffffffu);
    // A read size beyond 32 bits is capped, not cut to its low word (5).
    EXPECT_EQ(fi.rtmax, 0xFFFFFFFFu);
    EXPECT_EQ(fi.rtpref, 0xFFFFFFFFu);
    EXPECT_EQ(fi.wtmax, 1048576u);
    EXPECT_EQ(fi.wtpref, 1048576u);
    EXPECT_EQ(fi.time_delta_sec, 0);
    EXPECT_EQ(fi.time_delta_nsec, 1000000u);
    EXPECT_EQ(fi.rtmult + fi.wtmult + fi.dtpref + fi.properties, 4u * 77);
    // Values that end inside maxfilesize, maxread, maxwrite or time_delta.
    for (const size_t cut : {4u, 12u, 20u, 24u + 8u}) {
        Attrs shorter_info({i.mask[0], i.mask[1]}, i.bytes().substr(0, cut));
        EXPECT_EQ(nfs_decode_fsinfo4(&fi, &shorter_info.f), 0) << cut;
    }
}

TEST(NfsAttr4, ValuesToSet)
{
    // Against the per-attribute routines' bytes.
    auto wire = [](auto proc, auto value) {
        ValueString v;
        v.add(0, proc, value);
        return v.bytes();
    };
    char out[NFS_OWNER_VALUES_MAX];
    for (uint64_t size : {uint64_t{0}, uint64_t{1} << 32, ~uint64_t{0}}) {
        const size_t n = nfs_encode_size4(size, out);
        EXPECT_EQ(std::string(out, n), wire(xdr_fattr4_size, size));
        EXPECT_EQ(nfs_8byteconvert(reinterpret_cast<unsigned char *>(out)), size);
    }
    EXPECT_EQ(std::string(out, nfs_encode_mode4(04755, out)),
              wire(xdr_fattr4_mode, uint32_t{04755}));
    const uint32_t uid = 0, gid = 100, big = 4294967295u;
    EXPECT_EQ(std::string(out, nfs_encode_owner4(&uid, &gid, out)), std::string("\0\0\0\x01"
                                                                                "0\0\0\0"
                                                                                "\0\0\0\x03"
                                                                                "100\0",
                                                                                16));
    EXPECT_EQ(std::string(out, nfs_encode_owner4(nullptr, &gid, out)),
              wire(xdr_fattr4_owner_group, text("100")));
    EXPECT_EQ(std::string(out, nfs_encode_owner4(&big, &big, out)),
              wire(xdr_fattr4_owner, text("-1")) + wire(xdr_fattr4_owner, text("-1")));
    EXPECT_EQ(nfs_encode_owner4(nullptr, nullptr, out), 0u);
}

}  // namespace

// Synthesized attributes of directory records without a file on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "backup/save/conndirs/conndir_attrs.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/savestream/unixattr.h"
#include "testutil/test_clock.h"

namespace {

struct Attrs {
    uca *o = uca_alloc();
    ~Attrs() { uca_free(o); }
};

time_t fixed_now()
{
    return 1700000123;
}

// The type code and extension each file type gets, and the size kept in
// 32 bits or moved to the extension at 4 GiB.
TEST(ConndirAttrs, FileTypesBecomeTheirCodes)
{
    struct Row {
        uint64_t mode, size;
        uint64_t code;
        int32_t exttype;
        uint64_t size32;
    } const rows[] = {
        {0100644, 4294967295u, 1, 0, 4294967295u},
        {0100644, 4294967296u, 1, 6, 0xffffffffu},
        {0040755, 512, 2, 4, 512},
        {0060600, 0, 3, 0, 0},
        {0020600, 0, 4, 0, 0},
        {0120777, 9, 5, 2, 9},
        {0140755, 0, 6, 0, 0},
        {0010644, 0, 8, 0, 0},
    };
    for (const Row &row : rows) {
        sv_t sv{};
        sv.sv_dirtail = &sv.sv_dirlist;
        fh_record r{};
        r.mode = row.mode;
        r.size = row.size;
        r.node = 77;
        r.first_time = 10;
        r.second_time = 20;
        r.third_time = 30;
        r.links = 3;
        r.owner = 5;
        r.group = 6;
        Attrs a;
        ASSERT_EQ(ndmp_ca_ux_setup(&sv, &r, a.o), OK) << std::oct << row.mode;
        const qvruattr &ua = a.o->u.ux.ua;
        EXPECT_EQ(ua.ua_type & 0xff, row.code) << std::oct << row.mode;
        EXPECT_NE(ua.ua_type & 0x80000000u, 0u);
        EXPECT_TRUE(uca_is_utf8mbt(a.o));
        EXPECT_EQ(a.o->u.ux.ext.exttype, row.exttype) << std::oct << row.mode;
        EXPECT_EQ(ua.ua_size, row.size32);
        EXPECT_EQ(uca_size(a.o), row.size) << std::oct << row.mode;
        EXPECT_EQ(ua.ua_blocks, 512u);
        EXPECT_EQ(uca_mtime(a.o), 10);
        EXPECT_EQ(uca_atime(a.o), 20);
        EXPECT_EQ(uca_ctime(a.o), 30);
        EXPECT_EQ(uca_fileid(a.o), 77u);
        EXPECT_EQ(uca_nlink(a.o), 3u);
        EXPECT_EQ(uca_uid(a.o), 5u);
        EXPECT_EQ(uca_gid(a.o), 6u);
        if (row.code == 5) {
            EXPECT_STREQ(uca_symlink_path(a.o), "...");
        }
    }
}

// A directory takes the context's list; a source node names the file id;
// a file type without a code is skipped and leaves the pending list.
TEST(ConndirAttrs, DirectoryListSourceNodeAndUnknownType)
{
    nde_init();
    sv_t sv{};
    sv.sv_dirtail = &sv.sv_dirlist;
    ASSERT_EQ(createdirentry(&sv, "a/", 9), NOMOD);
    ASSERT_EQ(createdirentry(&sv, "b", 10), NOMOD);  // the tail is past the head now
    void *list = sv.sv_dirlist;
    fh_record r{};
    r.mode = 040700;
    r.node = 1;
    r.source_node = 42;
    Attrs dir;
    ASSERT_EQ(ndmp_ca_ux_setup(&sv, &r, dir.o), OK);
    EXPECT_EQ(uca_direntry(dir.o), list);
    EXPECT_EQ(sv.sv_dirlist, nullptr);
    EXPECT_EQ(sv.sv_dirtail, &sv.sv_dirlist);
    EXPECT_EQ(uca_fileid(dir.o), 42u);

    ASSERT_EQ(createdirentry(&sv, "keep", 1), NOMOD);
    ASSERT_EQ(createdirentry(&sv, "odd", 2), NOMOD);
    char odd[] = "odd";
    sv.sv_fname = odd;
    r.mode = 0170000;
    Attrs skipped;
    EXPECT_EQ(ndmp_ca_ux_setup(&sv, &r, skipped.o), WARNING);
    ASSERT_NE(sv.sv_dirlist, nullptr);
    EXPECT_STREQ(Nde_funcs.nde_name_func(sv.sv_dirlist), "keep");
    EXPECT_EQ(Nde_funcs.nde_nextentry_func(sv.sv_dirlist), nullptr);
    freedirlist(static_cast<ndirentry *>(sv.sv_dirlist));
}

// Without a prepared record: a directory of mode 040755, nobody's, its
// three times the moment of the set-up, holding the entries.
TEST(ConndirAttrs, SynthesizedConnectingDirectory)
{
    nde_init();
    testutil::set_clock(fixed_now);
    sv_t sv{};
    sv.sv_dirtail = &sv.sv_dirlist;
    ASSERT_EQ(createdirentry(&sv, "b/", 2), NOMOD);
    Attrs a;
    EXPECT_EQ(conndir_ca_setup(&sv, nullptr, a.o), OK);
    testutil::set_clock(nullptr);
    EXPECT_EQ(uca_mode(a.o), 040755u);
    EXPECT_EQ(uca_nlink(a.o) + uca_uid(a.o) + uca_gid(a.o) + uca_size(a.o) + uca_fileid(a.o), 0u);
    EXPECT_EQ(uca_mtime(a.o), 1700000123);
    EXPECT_EQ(uca_atime(a.o), 1700000123);
    EXPECT_EQ(uca_ctime(a.o), 1700000123);
    EXPECT_EQ(uca_exttype(a.o), 4);
    ASSERT_NE(uca_direntry(a.o), nullptr);
    EXPECT_STREQ(Nde_funcs.nde_name_func(uca_direntry(a.o)), "b/");
    EXPECT_EQ(sv.sv_dirlist, nullptr);
}

}  // namespace

// Records made from file-history records: the Windows form chosen by the
// client's separator, the walk's set-up that takes them, an entry saved
// without data and a directory saved with the entries of its index record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backup/save/conndirs/alias_conndirs.h"
#include "backup/save/conndirs/conndir_attrs.h"
#include "backup/save/conndirs/ndmp_conndirs.h"
#include "backup/save/tests/stream_session.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/sessions/save/save_end.h"

namespace {

using save_test::Entries;
using save_test::StreamSession;

struct Attrs {
    uca *o = uca_alloc();
    ~Attrs() { uca_free(o); }
};

// The client's name space for one test; the UNIX one again afterwards.
struct NameSpace {
    explicit NameSpace(uint32_t ns) { set_client_namespace(ns); }
    ~NameSpace() { set_client_namespace(1); }
};

fh_record history(uint64_t mode)
{
    fh_record r{};
    r.mode = mode;
    r.size = 1234;
    r.first_time = 100;   // modification
    r.second_time = 200;  // access
    r.third_time = 300;   // change
    r.links = 3;
    r.win_attrs = 0x21;
    r.ns_kind = 2;
    return r;
}

TEST(NdmpConndirs, BackslashClientsGetTheWindowsForm)
{
    NameSpace windows(2);
    nde_init();
    struct {
        uint64_t mode;
        const char *name;
        int ns_kind;
        uint32_t ntattr, qjattr;
        int32_t exttype;
    } const rows[] = {
        {040755, "/", 2, 0x21 | 0x10, 0x20440000u | 0x10000000u, 2},
        {040755, "\\d\\", 2, 0x21 | 0x10, 0x20440000u, 2},
        {040755, "\\d\\", 1, 0x10, 0x20440000u, 2},  // its flags only from kind 2
        {0100644, "\\d\\", 2, 0x21, 0x20440000u, 0},
        {0100644, "\\d\\", 1, 0, 0x20440000u, 0},
    };
    for (const auto &row : rows) {
        sv_t sv{};
        sv.sv_dirtail = &sv.sv_dirlist;
        char name[16];
        strcpy(name, row.name);
        sv.sv_name = name;
        // A Windows walk lists DOS entries.
        auto *list = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
        ASSERT_NE(list, nullptr);
        list->name = strdup("e");
        sv.sv_dirlist = list;
        fh_record r = history(row.mode);
        r.ns_kind = row.ns_kind;
        Attrs a;
        ASSERT_EQ(ndmp_ca_setup(&sv, &r, a.o), 3);
        EXPECT_EQ(uca_catype(a.o), UCA_NT);
        EXPECT_EQ(a.o->u.nt.ntattr, row.ntattr) << row.name << " " << std::oct << row.mode;
        EXPECT_EQ(uca_qjattr(a.o), row.qjattr) << row.name;
        EXPECT_EQ(a.o->u.nt.nt_ext.ntexttype, row.exttype);
        EXPECT_EQ(a.o->u.nt.nt_mtime, 100);
        EXPECT_EQ(a.o->u.nt.nt_atime, 200);
        EXPECT_EQ(a.o->u.nt.nt_ctime, 300);
        EXPECT_EQ(a.o->u.nt.nt_size, 1234u);
        EXPECT_EQ(a.o->u.nt.nt_nlink, 1u);
        if (row.exttype == 2) {  // the directory took the list
            EXPECT_EQ(uca_direntry(a.o), list);
            EXPECT_EQ(sv.sv_dirlist, nullptr);
        } else {
            EXPECT_EQ(uca_direntry(a.o), nullptr);
            EXPECT_EQ(sv.sv_dirlist, list);
            dosdirentry_free(list);
        }
    }
}

TEST(NdmpConndirs, WalkSetUpTakesFileHistoryRecords)
{
    void *const kept = ca_setup_func;
    use_ndmp_ca_setup();
    sv_t sv{};
    sv.sv_dirtail = &sv.sv_dirlist;
    char name[] = "/d/f";
    sv.sv_name = name;
    fh_record r = history(0100600);
    r.node = 77;
    Attrs a;
    ASSERT_EQ(ca_setup(&sv, reinterpret_cast<const statattr *>(&r), a.o), 3);
    EXPECT_EQ(uca_catype(a.o), UCA_UNIX);
    EXPECT_EQ(uca_fileid(a.o), 77u);
    EXPECT_EQ(uca_nlink(a.o), 3u);
    EXPECT_EQ(uca_mtime(a.o), 100);
    EXPECT_TRUE(uca_is_reg(a.o));
    ca_setup_func = kept;
}

TEST(NdmpConndirs, EntrySavedWithoutData)
{
    StreamSession s;
    char name[] = "/d/f";
    s.sv.sv_name = name;
    s.sv.sv_ep = name + strlen(name) - 1;
    fh_record r = history(0100644);
    Attrs a;
    ASSERT_EQ(ndmp_ca_ux_setup(&s.sv, &r, a.o), 3);
    EXPECT_EQ(save_entry_no_data(&s.sv, a.o), 3);
    const auto recs = s.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].name, "/d/f");
    EXPECT_EQ(recs[0].mode, 0100644u);
    // Without a session nothing is written.
    sv_t alone{};
    EXPECT_EQ(save_entry_no_data(&alone, a.o), 5);
}

TEST(NdmpConndirs, DirectoryWithoutIndexRecordIsSynthesized)
{
    StreamSession s;
    char *buf = getName();
    strcpy(buf, "/d/");
    s.sv.sv_name = buf;
    s.sv.sv_ep = buf + 2;
    ASSERT_EQ(createdirentry(&s.sv, "x/", 2), NOMOD);
    ASSERT_EQ(createdirentry(&s.sv, "y", 5), NOMOD);
    void *const kept = ca_setup_func;
    EXPECT_EQ(save_conndir_from_index(&s.sv), 3);
    EXPECT_EQ(ca_setup_func, kept);
    EXPECT_EQ(s.sv.sv_dirlist, nullptr);
    // The records of one save call end with its end mark.
    bool_t end = FALSE;
    ASSERT_TRUE(__qjmo_xdr_bool(&s.sess.sv_xdr, &end));
    const auto recs = s.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].name, "/d/");
    EXPECT_EQ(recs[0].mode, 040755u);
    EXPECT_EQ(recs[0].entries, (Entries{{"x/", 2}, {"y", 5}}));
}

}  // namespace

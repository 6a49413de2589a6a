// A restarted save completes a partly saved directory's entry list from
// the stand-in's client file index (qvrsimd): only the checkpoint chain's
// save sets, only the direct entries, every batch, each name once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

constexpr int64_t T1 = 1000, T2 = 2000, T3 = 3000;

// An entry as the save stored it; a directory's carries UNIX attributes
// with its file id, a file's attributes that do not decode.
struct entry {
    std::string path;
    int64_t savetime;
    std::string cattr;
    idxrec6 r{};
    entry(std::string p, int64_t t, uint32_t dir_fileid = 0) : path(std::move(p)), savetime(t)
    {
        r.sr_savetime = t;
        r.sr_appid = 1;
        r.sr_filename = path.data();
        if (dir_fileid) {
            uca o{};
            o.uca_catype = UCA_UNIX;
            o.u.ux.ua.ua_type = 0x80000002u;
            o.u.ux.ua.ua_fileid = dir_fileid;
            o.u.ux.ext.exttype = EXT_NDIR;
            // 512 bytes are room to encode into; the string is then cut to the length actually
            // written.
            cattr.resize(512);
            XDR x{};
            __qjmo_xdrmem_create(&x, cattr.data(), 512, XDR_ENCODE);
            EXPECT_TRUE(xdr_qvrattr(&x, &o));
            cattr.resize(XDR_GETPOS(&x));
            XDR_DESTROY(&x);
            r.sr_catype = 0x92051804u;
        } else {
            // A file with undecodable attributes must still be listed, as the expected names show.
            cattr = "junk";
            r.sr_catype = 0x12041952u;
        }
        // Set last, because the resizing above may move the buffer this points to.
        r.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
    }
    // The record points into this object's own strings, so a copy would carry pointers into the
    // original.
    entry(const entry &o) = delete;
};

class CrIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        errinfo *e = index_connect("localhost", &client_, 0);
        ASSERT_EQ(e, nullptr) << text_of(e);
        sv_.sv_state = &state_;
        // For an empty list the tail is the address of the head pointer, so the first append fills
        // sv_dirlist itself.
        sv_.sv_dirtail = &sv_.sv_dirlist;
        for (int64_t t : {T1, T2, T3})
            ss_[t].ss_time = t;
    }
    void TearDown() override
    {
        // Cleared before the session ends so that the thread's state does not keep a dead handle.
        // The session is ended before its client is destroyed.
        get_qvr_t_varp()->sc.index_handle = nullptr;
        if (query_) {
            EXPECT_EQ(index_end(query_, QVRFX_ABORT), nullptr);
        }
        freedirlist(static_cast<ndirentry *>(sv_.sv_dirlist));
        if (client_)
            clnt_destroy_with_auth(&client_);
    }
    void save(int64_t t, const std::vector<entry *> &entries)
    {
        index_handle_t *h = nullptr;
        errinfo *e = index_start(client_, "walkhost", 1, QVRFX_STYPE_SAVE, 0, &h);
        ASSERT_EQ(e, nullptr) << text_of(e);
        for (entry *x : entries) {
            // Guards the test data: an entry built with another time would be stored under that
            // time, not t.
            EXPECT_EQ(x->savetime, t);
            ASSERT_EQ(index_store(h, &x->r, 0), nullptr);
        }
        ASSERT_EQ(index_xdr_flush(h), nullptr);
        e = index_end(h, QVRFX_COMMIT);
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    // The thread's index session, as the save program leaves it.
    void open_session()
    {
        errinfo *e = index_start(client_, "walkhost", 1, QVRFX_STYPE_QUERY, 0, &query_);
        ASSERT_EQ(e, nullptr) << text_of(e);
        get_qvr_t_varp()->sc.index_handle = query_;
    }
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        for (auto *d = static_cast<ndirentry *>(sv_.sv_dirlist); d; d = d->nd_next)
            out.push_back(d->nd_name);
        return out;
    }

    // Declared before server_ and therefore destroyed after it, so the directory tree outlives the
    // server.
    resdbt::Tree tree_;
    resdbt::StandIn server_;
    CLIENT *client_ = nullptr;
    index_handle_t *query_ = nullptr;
    svstate_t state_{};
    sv_t sv_{};
    // A map keeps its elements in place, so the ss_lst nodes can hold their addresses.
    std::map<int64_t, ss_t> ss_;
};

TEST_F(CrIndex, ChainEntriesBelowTheDirectoryListedOnceAcrossBatches)
{
    // 150 files make the index answer in two batches of 100.
    std::vector<std::string> want{"/data/sub/a", "/data/sub/b/", "/data/sub/c"};
    std::vector<std::unique_ptr<entry>> many;
    for (int i = 0; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/data/sub/f%03d", i);
        many.push_back(std::make_unique<entry>(name, T2));
        want.push_back(name);
    }
    // The entries cover the ways a name can be wrong: a is saved twice but wanted once, deep lies
    // a level further down, z belongs to T3, and /data/subx/y shares the leading text but not the
    // directory.
    entry a1("/data/sub/a", T1), b("/data/sub/b", T1, 77), deep("/data/sub/b/deep", T1),
        a2("/data/sub/a", T2), c("/data/sub/c", T2), later("/data/sub/z", T3),
        sibling("/data/subx/y", T1);
    save(T1, {&a1, &b, &deep, &sibling});
    std::vector<entry *> second{&a2, &c};
    for (auto &m : many)
        second.push_back(m.get());
    save(T2, second);
    save(T3, {&later});
    open_session();
    ss_lst n2{&ss_[T2], nullptr}, n1{&ss_[T1], &n2};
    state_.sv_cr_sslist = &n1;

    errinfo *e = cr_fill_dirlist_from_index(&sv_, "/data/sub/");
    ASSERT_EQ(e, nullptr) << text_of(e);
    // The list holds names relative to the directory: /data/sub/f000 is expected as f000, and b,
    // known as a directory from its attributes, as b/.
    for (std::string &w : want)
        w = w.substr(std::strlen("/data/sub/"));
    // Compares order as well as content, 153 names in all, so a lost second batch or a repeated
    // name fails.
    EXPECT_EQ(listed(), want);
    ASSERT_NE(getdirp(&sv_, "b/"), nullptr);
    // The number comes from the file id in the stored attributes, which shows that they were
    // decoded.
    EXPECT_EQ(getdirp(&sv_, "b/")->nd_fileno, 77u);
}

TEST_F(CrIndex, MissingSessionListOrFailingLookupListsNothing)
{
    entry a("/data/sub/a", T1);
    save(T1, {&a});
    ss_lst empty_node{nullptr, nullptr}, n1{&ss_[T1], nullptr};
    // The first two rows fail with EINVAL added to 15000; the third must pass on the server's own
    // code, 55123.
    struct {
        const char *what;
        bool session;
        ss_lst *list;
        const char *rules;
        int code;
    } cases[] = {
        {"no index session", false, &n1, "", 15000 + EINVAL},
        {"a list without records", true, &empty_node, "", 15000 + EINVAL},
        {"the lookup fails", true, &n1, "error 10 55123 1\n", 55123},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_CONF, k.rules));
        // Opened in the second row and kept for the third, so the error rule written there meets
        // the lookup and not the start of the session.
        if (k.session && !query_)
            open_session();
        get_qvr_t_varp()->sc.index_handle = k.session ? query_ : nullptr;
        state_.sv_cr_sslist = k.list;
        errinfo *e = cr_fill_dirlist_from_index(&sv_, "/data/sub");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, k.code) << text_of(e);
        EXPECT_TRUE(listed().empty());
    }
}

TEST(CrSslist, SaveTimesInListOrder)
{
    ss_t a{}, b{};
    a.ss_time = 42;
    b.ss_time = 7;
    // The middle node has no record and is skipped: three nodes give two times, 42 then 7, in list
    // order and not sorted.
    ss_lst nb{&b, nullptr}, gap{nullptr, &nb}, na{&a, &gap};
    int64_t *times = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(cr_sslist_to_ids(&na, &times, &n), nullptr);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(times[0], 42);
    EXPECT_EQ(times[1], 7);
    // The array of times belongs to the caller.
    std::free(times);
}

}  // namespace

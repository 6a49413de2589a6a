// The index daemon back end end to end against the stand-in's index daemon
// (qvrsimd): "qvrindexd" credentials, sessions whose entries commit, drop
// and purge, batches, busy and failing replies, lost connections, and the
// version 5 flush.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testutil/mmd_deadline_env.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/resdb_fixture.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::text_of;

// A record with every field set; fid and client attributes carry bytes.
struct rec {
    std::string path, fid, cattr;
    idxrec6 r{};
    rec(const std::string &p, int64_t savetime, uint32_t ns = 1)
        : path(p), fid("fid:" + p), cattr(std::string("ca\0x", 4) + p)
    {
        r.sr_id = 0x100000000ull + static_cast<uint64_t>(savetime);
        r.sr_size = 4096 + path.size();
        r.sr_savetime = savetime;
        r.sr_appid = ns;
        r.sr_filename = path.data();
        r.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
        r.sr_catype = 0x12041952;
        r.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
    }
    rec(const rec &o) : rec(o.path, o.r.sr_savetime, o.r.sr_appid) {}
    rec &operator=(const rec &) = delete;
};

// The record's wire bytes, to compare what comes back byte for byte.
std::string bytes_of(idxrec6 *r)
{
    std::string out;
    uint64_t n = 0;
    XDR c;
    xdrcount_create(&c, &n);
    EXPECT_TRUE(xdr_idxrec6(&c, r));
    XDR_DESTROY(&c);
    out.resize(n);
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(n), XDR_ENCODE);
    EXPECT_TRUE(xdr_idxrec6(&x, r));
    XDR_DESTROY(&x);
    return out;
}

void free_one(idxrec6 *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), r);
    std::free(r);
}

int count_lines(const std::string &log, const std::string &line)
{
    std::istringstream in(log);
    std::string l;
    int n = 0;
    while (std::getline(in, l))
        n += l == line;
    return n;
}

class IndexStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        route();
    }
    void TearDown() override
    {
        for (CLIENT *&c : clients_)
            if (c)
                clnt_destroy_with_auth(&c);
    }
    void route()
    {
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS5));
    }
    void restart()
    {
        for (CLIENT *&c : clients_)
            if (c)
                clnt_destroy_with_auth(&c);
        clients_.clear();
        ASSERT_TRUE(server_.proc.start()) << server_.proc.error();
        ASSERT_TRUE(server_.proc.route(390109, 2) && server_.proc.route(390113, 1));
        route();
    }
    // A connection made from "qvrindexd" credentials.
    CLIENT *connect()
    {
        CLIENT *c = nullptr;
        errinfo *e = index_connect_sd("localhost", &c, 0);
        EXPECT_EQ(e, nullptr) << text_of(e);
        clients_.push_back(c);
        return c;
    }
    index_handle_t *start(CLIENT *c, const char *client, int32_t type, uint32_t ns = 1)
    {
        index_handle_t *h = nullptr;
        errinfo *e = index_start_sd(c, client, ns, type, 0, &h);
        EXPECT_EQ(e, nullptr) << text_of(e);
        return h;
    }
    // Commits the records in one save session, stored batched.
    void commit(CLIENT *c, const char *client, std::vector<rec> &recs)
    {
        index_handle_t *h = start(c, client, QVRFX_STYPE_SAVE);
        ASSERT_NE(h, nullptr);
        for (rec &r : recs)
            ASSERT_EQ(index_store_sd(h, &r.r, 0), nullptr);
        ASSERT_EQ(index_xdr_flush_sd(h), nullptr);
        errinfo *e = index_end_sd(h, QVRFX_COMMIT);
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    // Every entry of the client's index for path ("": all), paged by two.
    std::vector<std::string> lookup_all(CLIENT *c, const char *client, const char *path = "")
    {
        std::vector<std::string> out;
        index_handle_t *h = start(c, client, QVRFX_STYPE_QUERY);
        if (!h)
            return out;
        qvrfx6_query q{};
        index_init_query6(&q, const_cast<char *>(path), 1, 0, 0, QVRFX_TM_NONE);
        qvrfx_last *cursor = nullptr;
        int pages = 0;
        do {
            uint32_t count = 2;
            idxrec6 **recs = nullptr;
            errinfo *e = index_lookup_6_sd(h, &cursor, &q, &count, &recs);
            EXPECT_EQ(e, nullptr) << text_of(e);
            if (e)
                break;
            EXPECT_LE(count, 2u);
            for (uint32_t i = 0; i < count; ++i)
                out.push_back(bytes_of(recs[i]));
            index_free_records(count, recs);
        } while (cursor && ++pages < 100);
        std::free(cursor);
        EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
        return out;
    }
    std::string log() { return server_.proc.read_file(QVRSIMD_INDEXD_LOG); }
    void rules(const std::string &text)
    {
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_CONF, text));
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
    std::vector<CLIENT *> clients_;
};

TEST_F(IndexStandIn, CommittedEntriesComeBackAndSurviveARestartAbortedOnesDoNot)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/db/a", 300}, {"/db/b", 300}, {"/db/c", 300}, {"/db/a", 200}};
    index_handle_t *h = start(c, "Client1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(index_store_sd(h, &recs[i].r, 0), nullptr);
    // Batched stores wait in the send buffer until it is pushed out.
    EXPECT_EQ(count_lines(log(), "store /db/a 300 batch"), 0);
    ASSERT_EQ(index_xdr_flush_sd(h), nullptr);
    idxrec6p more[] = {&recs[3].r};
    idxrec6a arr{1, more};
    uint32_t stored = 0;
    ASSERT_EQ(index_multi_store_sd(h, &arr, &stored), nullptr);
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(count_lines(log(), "store /db/a 300 batch"), 1);
    ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);

    // Newest first within a path, paths in order; byte for byte.
    const std::vector<std::string> want{bytes_of(&recs[0].r), bytes_of(&recs[3].r),
                                        bytes_of(&recs[1].r), bytes_of(&recs[2].r)};
    EXPECT_EQ(lookup_all(c, "client1", ""), want);

    // An aborted session's entries are dropped.
    rec lost("/db/lost", 400);
    h = start(c, "client1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(index_store_sd(h, &lost.r, 1), nullptr);
    ASSERT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
    EXPECT_EQ(lookup_all(c, "client1", "/db/lost"), std::vector<std::string>{});

    restart();
    c = connect();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lookup_all(c, "client1", ""), want);
    idxrec6 *one = nullptr;
    h = start(c, "client1", QVRFX_STYPE_QUERY);
    ASSERT_NE(h, nullptr);
    // The last one stored at that time.
    for (size_t i : {size_t{3}, size_t{2}}) {
        ASSERT_EQ(index_get_last_rec6_sd(h, recs[i].r.sr_savetime, &one), nullptr);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(bytes_of(one), bytes_of(&recs[i].r)) << i;
        free_one(one);
    }
    errinfo *e = index_get_last_rec6_sd(h, 999, &one);
    EXPECT_EQ(e ? e->structext.id : 0, 93899);
    err_free(e);
    EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
}

// The index file's form: each record's length (32 bits, big-endian), then its bytes.
std::string framed(const std::vector<rec *> &recs)
{
    std::string out;
    for (rec *r : recs) {
        const std::string b = bytes_of(&r->r);
        const uint32_t n = static_cast<uint32_t>(b.size());
        out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
        out += b;
    }
    return out;
}

int64_t mtime_ns(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec
                                        : -1;
}

// The lookups read the index file's own database: kept across a restart, made again
// when the file is written by someone else or the database cannot be used.
TEST_F(IndexStandIn, LookupsFollowTheIndexFileWhoeverWritesIt)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/db/a", 300}, {"/db/b", 300}};
    commit(c, "client1", recs);
    const std::string file = std::string(QVRSIMD_INDEXD_DIR) + "/636c69656e7431.idx";
    const std::string db = server_.proc.path("indexdb/636c69656e7431.sqlite");
    EXPECT_EQ(server_.proc.read_file(file), framed({&recs[0], &recs[1]}));
    EXPECT_EQ(lookup_all(c, "client1", "/db/a"), std::vector<std::string>{bytes_of(&recs[0].r)});
    const int64_t made = mtime_ns(db);
    ASSERT_GT(made, 0);

    restart();
    c = connect();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lookup_all(c, "client1", "/db/b"), std::vector<std::string>{bytes_of(&recs[1].r)});
    EXPECT_EQ(mtime_ns(db), made);

    // The same number of bytes, another entry in place of the first.
    rec other("/db/x", 300);
    ASSERT_TRUE(server_.proc.write_file(file, framed({&other, &recs[1]})));
    EXPECT_EQ(lookup_all(c, "client1", "/db/a"), std::vector<std::string>{});
    const std::vector<std::string> now{bytes_of(&recs[1].r), bytes_of(&other.r)};
    EXPECT_EQ(lookup_all(c, "client1", ""), now);

    for (CLIENT *&cl : clients_)
        clnt_destroy_with_auth(&cl);
    clients_.clear();
    server_.proc.stop();
    ASSERT_TRUE(server_.proc.write_file("indexdb/636c69656e7431.sqlite", "not a database"));
    restart();
    c = connect();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lookup_all(c, "client1", ""), now);
    // What a session commits on top goes into both.
    std::vector<rec> more{{"/db/c", 400}};
    commit(c, "client1", more);
    EXPECT_EQ(server_.proc.read_file(file), framed({&other, &recs[1], &more[0]}));
    EXPECT_EQ(lookup_all(c, "client1", "/db/c"), std::vector<std::string>{bytes_of(&more[0].r)});
}

// A session's waiting entries answer its own lookups before its end; a commit and a
// rebuild larger than the daemon's one-MiB pieces keep every entry in its place; a file
// cut inside a frame is an index that cannot be read, never one without the entry.
TEST_F(IndexStandIn, LargeSessionsCommitAndRebuildInPiecesAndACutFrameIsUnreadable)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs;
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%05d", i);
        recs.emplace_back("/big/d" + std::to_string(i % 7) + "/" + std::string(60, 'x') + name,
                          500);
    }
    index_handle_t *h = start(c, "client1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    for (rec &r : recs)
        ASSERT_EQ(index_store_sd(h, &r.r, 0), nullptr);
    ASSERT_EQ(index_xdr_flush_sd(h), nullptr);
    // One lookup call of path in session h: its records' bytes, or the error.
    auto look = [](index_handle_t *sh, const std::string &path, std::vector<std::string> &out) {
        out.clear();
        qvrfx6_query q{};
        index_init_query6(&q, const_cast<char *>(path.c_str()), 1, 0, 0, QVRFX_TM_NONE);
        qvrfx_last *cursor = nullptr;
        uint32_t count = 10;
        idxrec6 **got = nullptr;
        errinfo *e = index_lookup_6_sd(sh, &cursor, &q, &count, &got);
        for (uint32_t i = 0; !e && i < count; ++i)
            out.push_back(bytes_of(got[i]));
        if (!e)
            index_free_records(count, got);
        std::free(cursor);
        return e;
    };
    std::vector<std::string> got;
    for (size_t i : {size_t{0}, size_t{2500}, size_t{4999}}) {
        ASSERT_EQ(look(h, recs[i].path, got), nullptr);
        EXPECT_EQ(got, std::vector<std::string>{bytes_of(&recs[i].r)}) << i;
    }
    ASSERT_EQ(look(h, "/big/none", got), nullptr);
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);

    const std::string file = std::string(QVRSIMD_INDEXD_DIR) + "/636c69656e7431.idx";
    std::vector<rec *> all;
    for (rec &r : recs)
        all.push_back(&r);
    const std::string whole = framed(all);
    ASSERT_GT(whole.size(), size_t{1} << 20);
    EXPECT_EQ(server_.proc.read_file(file), whole);

    struct {
        const char *what;
        size_t keep;  // bytes of the file kept
        bool readable;
    } rows[] = {
        {"the whole file, rebuilt", whole.size(), true},
        {"cut inside the last frame", whole.size() - 3, false},
        {"cut one byte past the first MiB", (size_t{1} << 20) + 1, false},
    };
    for (const auto &row : rows) {
        // Another writer's file: the database is made again from it.
        ASSERT_TRUE(server_.proc.write_file(file, whole.substr(0, row.keep))) << row.what;
        index_handle_t *q = start(c, "client1", QVRFX_STYPE_QUERY);
        ASSERT_NE(q, nullptr) << row.what;
        errinfo *e = look(q, recs[4999].path, got);
        EXPECT_EQ(e == nullptr, row.readable) << row.what << text_of(e);
        if (row.readable) {
            EXPECT_EQ(got, std::vector<std::string>{bytes_of(&recs[4999].r)}) << row.what;
        }
        err_free(e);
        EXPECT_EQ(index_end_sd(q, QVRFX_ABORT), nullptr) << row.what;
    }
}

// A walk below a directory by level, page by page, over committed entries, a deleted
// save time and the session's own stores: names that sort beside a subdirectory's "/"
// ("a.txt" before it, "a0" after it) stay in their places when the walk steps over it.
TEST_F(IndexStandIn, PrefixWalksByLevelPageThroughCommittedAndWaitingEntries)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> first{{"/d/a", 100},     {"/d/a.txt", 100}, {"/d/a/x", 100},
                           {"/d/a/y/z", 100}, {"/d/a0", 100},    {"/d/-", 100},
                           {"/d", 100},       {"/e/f", 100},     {"/d/gone", 300}};
    std::vector<rec> second{{"/d/a/x", 200}, {"/d/a", 200}};
    commit(c, "client1", first);
    commit(c, "client1", second);
    index_handle_t *h = start(c, "client1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    std::vector<rec> mine{{"/d/c", 400}, {"/d/a", 400}};
    for (rec &r : mine)
        ASSERT_EQ(index_store_sd(h, &r.r, 1), nullptr);
    int64_t gone = 300;
    qvrfx_times times{1, &gone};
    ASSERT_EQ(index_delete_ss_sd(h, &times, 1), nullptr);

    const struct {
        uint32_t level;
        int32_t comp;
        const char *want;
    } rows[] = {
        {1, 1, "/d/-@100 /d/a@400 /d/a@200 /d/a@100 /d/a.txt@100 /d/a0@100 /d/c@400"},
        {2, 1, "/d/a/x@200 /d/a/x@100"},
        {2, 2,
         "/d/-@100 /d/a@400 /d/a@200 /d/a@100 /d/a.txt@100 /d/a/x@200 /d/a/x@100 /d/a0@100 "
         "/d/c@400"},
        {3, 1, "/d/a/y/z@100"},
        {0, 3,
         "/d/-@100 /d/a@400 /d/a@200 /d/a@100 /d/a.txt@100 /d/a/x@200 /d/a/x@100 "
         "/d/a/y/z@100 /d/a0@100 /d/c@400"},
    };
    for (const auto &row : rows) {
        index_path_item_t item{};
        item.key.kind = LOOKUP_KEY_PATH;
        item.key.path = const_cast<char *>("/d");
        qvrfx_last *cursor = nullptr;
        std::string got;
        int pages = 0;
        do {
            errinfo *e = index_lookup_by_prefix_in_timerange_sd(h, 1, 0, 1000, &item, row.level,
                                                                row.comp, 2, &cursor);
            ASSERT_EQ(e, nullptr) << text_of(e);
            EXPECT_LE(item.records.idxrec6a_len, 2u);
            for (uint32_t i = 0; i < item.records.idxrec6a_len; ++i) {
                const idxrec6 *r = item.records.idxrec6a_val[i];
                got += (got.empty() ? "" : " ") + std::string(r->sr_filename) + "@" +
                       std::to_string(r->sr_savetime);
            }
        } while (cursor && ++pages < 20);
        std::free(cursor);
        index_free_records(item.records.idxrec6a_len, item.records.idxrec6a_val);
        EXPECT_EQ(got, row.want) << row.level << " " << row.comp;
    }

    // The time-list form asks only the listed save times; a reply without a
    // per-key result leaves the item empty without an error.
    const struct {
        std::vector<int64_t> times;
        const char *rules;
        const char *want;
        int code;
    } lists[] = {
        {{200, 400}, "", "/d/a@400 /d/a@200 /d/c@400", 0},
        {{100}, "", "/d/-@100 /d/a@100 /d/a.txt@100 /d/a0@100", 0},
        {{100}, "results 0\n", "", 0},
        {{}, "", "", EINVAL},
    };
    for (const auto &row : lists) {
        rules(row.rules);
        index_path_item_t item{};
        item.key.kind = LOOKUP_KEY_PATH;
        item.key.path = const_cast<char *>("/d");
        qvrfx_last *cursor = nullptr;
        errinfo *e = index_lookup_by_prefix_in_timelist_sd(h, 1,
                                                           row.times.empty() ? &gone
                                                                             : row.times.data(),
                                                           static_cast<uint32_t>(row.times.size()),
                                                           &item, 1, 1, 100, &cursor);
        EXPECT_EQ(e ? e->code % 1000 : 0, row.code) << row.want << text_of(e);
        err_free(e);
        std::string got;
        for (uint32_t i = 0; i < item.records.idxrec6a_len; ++i) {
            const idxrec6 *r = item.records.idxrec6a_val[i];
            got += (got.empty() ? "" : " ") + std::string(r->sr_filename) + "@" +
                   std::to_string(r->sr_savetime);
        }
        std::free(cursor);
        index_free_records(item.records.idxrec6a_len, item.records.idxrec6a_val);
        EXPECT_EQ(got, row.want) << row.rules;
    }
    rules("");
    ASSERT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
}

// A database whose pages are damaged behind a file that did not change: a walk that
// meets them answers that the index cannot be read, never a shorter list.
TEST_F(IndexStandIn, DamagedDatabasePagesFailTheWalkThatMeetsThem)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs;
    for (int i = 0; i < 400; ++i)
        recs.emplace_back("/damaged/" + std::string(80, 'p') + std::to_string(i), 500);
    commit(c, "client1", recs);
    for (CLIENT *&cl : clients_)
        clnt_destroy_with_auth(&cl);
    clients_.clear();
    server_.proc.stop();
    const std::string db = "indexdb/636c69656e7431.sqlite";
    std::string pages = server_.proc.read_file(db);
    // The first pages hold the schema, the roots and the stamp; the rest are zeroed.
    ASSERT_GT(pages.size(), size_t{20} * 4096);
    std::fill(pages.begin() + 8 * 4096, pages.end(), '\0');
    ASSERT_TRUE(server_.proc.write_file(db, pages));
    restart();
    c = connect();
    ASSERT_NE(c, nullptr);
    index_handle_t *h = start(c, "client1", QVRFX_STYPE_QUERY);
    ASSERT_NE(h, nullptr);
    qvrfx6_query q{};
    index_init_query6(&q, const_cast<char *>(""), 1, 0, 0, QVRFX_TM_NONE);
    qvrfx_last *cursor = nullptr;
    uint32_t count = 1000;
    idxrec6 **got = nullptr;
    errinfo *e = index_lookup_6_sd(h, &cursor, &q, &count, &got);
    ASSERT_NE(e, nullptr) << count;
    EXPECT_STREQ(e->text, "The index cannot be read.");
    err_free(e);
    std::free(cursor);
    cursor = nullptr;
    // The multi-key road says the same, never an empty directory.
    index_path_item_t item{};
    ASSERT_EQ(idx_set_name_key(&item.key, "/damaged"), 1);
    e = index_lookup_by_prefix_in_timerange_sd(h, 1, 0, 1000, &item, 1, 1, 1000, &cursor);
    std::free(item.key.path);
    ASSERT_NE(e, nullptr) << item.records.idxrec6a_len;
    EXPECT_STREQ(e->text, "The index cannot be read.");
    err_free(e);
    std::free(cursor);
    index_free_records(item.records.idxrec6a_len, item.records.idxrec6a_val);
    EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
}

// What the client's database holds, in its order, as sqlite3 reads it: "path savetime"
// per entry. The stand-in may still be writing it after its last answer, under the one
// lock every call takes: a null call on c waits that out first.
std::vector<std::string> db_rows(CLIENT *c, const std::string &db)
{
    const timeval wait{60, 0};
    EXPECT_EQ(CLNT_CALL(c, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
              RPC_SUCCESS);
    int status = -1;
    std::istringstream in(testutil::run_output("sqlite3 -readonly -separator ' ' '" + db +
                                                   "' 'SELECT path, savetime FROM entries ORDER "
                                                   "BY seq'",
                                               &status));
    EXPECT_EQ(status, 0) << db;
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The streams of one save end one after another: while another save of the client is
// open, a commit's entries reach its database only at the next look-up or commit, in
// the order they were committed; the file, written by someone else meanwhile or read
// after a restart, holds them all the same; a purge deletes lagging entries too.
TEST_F(IndexStandIn, SavesEndingWhileOthersAreOpenStayInCommitOrder)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/s/a", 100}, {"/s/b", 200}, {"/s/a", 300}, {"/s/c", 400}};
    std::vector<index_handle_t *> h;
    for (rec &r : recs) {
        h.push_back(start(c, "client1", QVRFX_STYPE_SAVE));
        ASSERT_NE(h.back(), nullptr);
        ASSERT_EQ(index_store_sd(h.back(), &r.r, 1), nullptr);
    }
    const std::string file = std::string(QVRSIMD_INDEXD_DIR) + "/636c69656e7431.idx";
    const std::string db = server_.proc.path("indexdb/636c69656e7431.sqlite");
    // Ended in another order than started: the last started ends first.
    for (int i : {3, 0}) {
        errinfo *e = index_end_sd(h[i], QVRFX_COMMIT);
        ASSERT_EQ(e, nullptr) << text_of(e);
    }
    EXPECT_EQ(server_.proc.read_file(file), framed({&recs[3], &recs[0]}));
    EXPECT_EQ(db_rows(c, db), std::vector<std::string>{});
    EXPECT_EQ(lookup_all(c, "client1", "/s/a"), std::vector<std::string>{bytes_of(&recs[0].r)});
    EXPECT_EQ(db_rows(c, db), (std::vector<std::string>{"/s/c 400", "/s/a 100"}));

    errinfo *e = index_end_sd(h[1], QVRFX_COMMIT);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(db_rows(c, db), (std::vector<std::string>{"/s/c 400", "/s/a 100"}));
    // The last open save ends: its database is whole at once.
    e = index_end_sd(h[2], QVRFX_COMMIT);
    ASSERT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(db_rows(c, db),
              (std::vector<std::string>{"/s/c 400", "/s/a 100", "/s/b 200", "/s/a 300"}));
    EXPECT_EQ(server_.proc.read_file(file), framed({&recs[3], &recs[0], &recs[1], &recs[2]}));

    // A save left open holds back sixteen commits at most.
    index_handle_t *open = start(c, "client1", QVRFX_STYPE_SAVE);
    ASSERT_NE(open, nullptr);
    std::vector<std::string> rows = db_rows(c, db);
    for (int i = 0; i < 17; ++i) {
        std::vector<rec> one{{"/s/l" + std::to_string(i), 1000 + i}};
        commit(c, "client1", one);
        rows.push_back(one[0].path + " " + std::to_string(1000 + i));
        if (i < 16) {
            EXPECT_EQ(db_rows(c, db).size(), 4u) << i;
        }
    }
    EXPECT_EQ(db_rows(c, db), rows);

    // Lagging, then the file written by someone else: the file is what answers.
    std::vector<rec> more{{"/s/d", 500}};
    commit(c, "client1", more);
    ASSERT_TRUE(server_.proc.write_file(file, framed({&recs[1], &more[0]})));
    EXPECT_EQ(lookup_all(c, "client1", ""),
              (std::vector<std::string>{bytes_of(&recs[1].r), bytes_of(&more[0].r)}));

    // Lagging, then a purge of the lagging save time, then a restart.
    std::vector<rec> last{{"/s/e", 600}};
    commit(c, "client1", last);
    index_purgelist_t *list = nullptr;
    ASSERT_NE(index_purgelist(&list, "client1", 600), nullptr);
    index_purge_sd("localhost", list);
    index_purgelist_free(list);
    EXPECT_EQ(lookup_all(c, "client1", ""),
              (std::vector<std::string>{bytes_of(&recs[1].r), bytes_of(&more[0].r)}));
    std::vector<rec> after{{"/s/f", 700}};
    commit(c, "client1", after);
    restart();
    c = connect();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lookup_all(c, "client1", ""),
              (std::vector<std::string>{bytes_of(&recs[1].r), bytes_of(&more[0].r),
                                        bytes_of(&after[0].r)}));
    // Its connection went with the restart.
    index_free_handle_sd(open);
}

// A checkpointed session's stores are the index's as they come, each once: what a save
// that never ends stored stays for its restart.
TEST_F(IndexStandIn, CheckpointedStoresCommitAsTheyComeEachOnce)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/ck/a", 700}, {"/ck/b", 700}};
    index_handle_t *h = start(c, "client1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    attr *one = nullptr;
    attrlist_set(&one, "Checkpoint enabled", "Enabled");
    errinfo *e = index_set_sd(h, one);
    attrlist_free(one);
    ASSERT_EQ(e, nullptr) << text_of(e);
    for (rec &r : recs)
        ASSERT_EQ(index_store_sd(h, &r.r, 1), nullptr);
    const std::vector<std::string> want{bytes_of(&recs[0].r), bytes_of(&recs[1].r)};
    EXPECT_EQ(lookup_all(c, "client1", ""), want);
    ASSERT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
    EXPECT_EQ(lookup_all(c, "client1", ""), want);
}

TEST_F(IndexStandIn, PurgeSkipsAClientWithoutIndexAndRemovesTheSaveTimes)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/p/1", 100}, {"/p/2", 100}, {"/p/1", 200}, {"/p/1", 300}};
    commit(c, "c1", recs);
    index_purgelist_t *list = nullptr;
    ASSERT_NE(index_purgelist(&list, "noindex", 100), nullptr);
    ASSERT_NE(index_purgelist(&list, "c1", 100), nullptr);
    ASSERT_NE(index_purgelist(&list, "C1", 300), nullptr);
    index_purge_sd("localhost", list);
    index_purgelist_free(list);
    EXPECT_EQ(lookup_all(c, "c1"), std::vector<std::string>{bytes_of(&recs[2].r)});
    const std::string l = log();
    EXPECT_EQ(count_lines(l, "start noindex 0 2"), 1);
    EXPECT_EQ(count_lines(l, "delete_ss 2"), 1);
    EXPECT_EQ(count_lines(l, "end 2"), 1);
}

// What each rule does to a session start, without waiting.
TEST_F(IndexStandIn, StartRepliesUnderRules)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    // The pauses pass on the test's clock.
    testutil::SleepMovesClock clock;
    struct {
        const char *rules;
        int32_t code;  // 0: started
        int starts;    // calls the daemon saw
        int64_t paused_ms;
    } cases[] = {
        {"busy 1 2\n", QVRSIMD_INDEXD_BUSY_CODE, 1, 0},
        {"error 1 14010 3\n", 14010, 1, 0},
        {"error 1 23010 2\n", 0, 3, 2 * INDEX_SD_RETRY_MS},  // retryable: repeated after a pause
        {"status2 1 1\n", 20000 + RPC_CANTDECODERES, 1, 0},
        // The credential names no client: it opens this host's index alone.
        {"owncred\n", QVRSIMD_INDEXD_DENIED_CODE, 1, 0},
    };
    for (const auto &k : cases) {
        rules(k.rules);
        std::remove(server_.proc.path(QVRSIMD_INDEXD_LOG).c_str());
        index_handle_t *h = nullptr;
        const int64_t before = clock.slept();
        errinfo *e = index_start_sd(c, "c9", 1, QVRFX_STYPE_SAVE, 0, &h);
        EXPECT_EQ(clock.slept() - before, k.paused_ms) << k.rules;
        EXPECT_EQ(e ? e->code : 0, k.code) << k.rules << text_of(e);
        EXPECT_EQ(h != nullptr, k.code == 0) << k.rules;
        EXPECT_EQ(count_lines(log(), "start c9 1 1"), k.starts) << k.rules;
        if (h) {
            EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
        }
        err_free(e);
    }
    rules("owncred\n");
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (char &ch : host)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    index_handle_t *own = nullptr;
    errinfo *started = index_start_sd(c, host, 1, QVRFX_STYPE_SAVE, 0, &own);
    EXPECT_EQ(started, nullptr) << text_of(started);
    err_free(started);
    if (own) {
        EXPECT_EQ(index_end_sd(own, QVRFX_ABORT), nullptr);
    }
    // Waiting allowed: busy replies are waited out.
    rules("busy 1 2\n");
    std::remove(server_.proc.path(QVRSIMD_INDEXD_LOG).c_str());
    int64_t before = clock.slept();
    index_handle_t *h = nullptr;
    ASSERT_EQ(index_start_sd(c, "c9", 1, QVRFX_STYPE_SAVE, 1, &h), nullptr);
    EXPECT_EQ(clock.slept() - before, 2 * INDEX_SD_START_BUSY_MS);
    EXPECT_EQ(count_lines(log(), "start c9 1 1"), 3);
    // A busy end is repeated too.
    rules("busy 2 1\n");
    before = clock.slept();
    ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
    EXPECT_EQ(clock.slept() - before, INDEX_SD_BUSY_MS);
    EXPECT_EQ(count_lines(log(), "end 1"), 2);
}

TEST_F(IndexStandIn, TimeListsGoInBatchesAndShortRepliesFillTheFirstItems)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    // Times 5000 down to 4751: batches 5000-4901, 4900-4801, 4800-4751.
    std::vector<rec> recs{{"/a", 4950}, {"/a", 4990}, {"/b", 4760}, {"/a", 4700}, {"/c", 1}};
    commit(c, "c1", recs);
    index_handle_t *h = start(c, "c1", QVRFX_STYPE_QUERY);
    ASSERT_NE(h, nullptr);
    std::vector<int64_t> times(250);
    for (int i = 0; i < 250; ++i)
        times[i] = 5000 - i;
    index_path_item_t items[3] = {};
    const char *paths[] = {"/a", "/b", "/c"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(idx_set_name_key(&items[i].key, paths[i]), 1);
    uint32_t found = 0;
    ASSERT_EQ(index_lookup_by_pathnames_latest_in_timelist_sd(h, 1, times.data(), 250, 3, items,
                                                              &found),
              nullptr);
    const std::string l = log();
    EXPECT_EQ(count_lines(l, "multikey 1 3 100"), 1);
    EXPECT_EQ(count_lines(l, "multikey 1 2 100"), 1);
    EXPECT_EQ(count_lines(l, "multikey 1 2 50"), 1);
    EXPECT_EQ(found, 2u);
    ASSERT_EQ(items[0].records.idxrec6a_len, 1u);
    EXPECT_EQ(bytes_of(items[0].records.idxrec6a_val[0]), bytes_of(&recs[1].r));
    ASSERT_EQ(items[1].records.idxrec6a_len, 1u);
    EXPECT_EQ(bytes_of(items[1].records.idxrec6a_val[0]), bytes_of(&recs[2].r));
    EXPECT_EQ(items[2].records.idxrec6a_len, 0u);

    // A reply with one per-key result fills the first item only; with none
    // the entry of a save time is missing.
    rules("results 1\n");
    ASSERT_EQ(index_lookup_by_pathnames_latest_in_timerange_sd(h, 1, 0, 9999, 3, items, &found),
              nullptr);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(items[1].records.idxrec6a_len, 0u);
    rules("results 0\n");
    idxrec6 *one = nullptr;
    errinfo *e = index_get_last_rec6_sd(h, 4760, &one);
    EXPECT_EQ(e ? e->structext.id : 0, 93899) << text_of(e);
    EXPECT_EQ(one, nullptr);
    err_free(e);
    for (index_path_item_t &it : items) {
        index_free_records(it.records.idxrec6a_len, it.records.idxrec6a_val);
        std::free(it.key.path);
    }
    EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
}

TEST_F(IndexStandIn, AllVersionsTimeListPagesEachBatchToItsEnd)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    // Five versions of /a in the first batch of 100 times, one in the
    // second, /b in the third; two records per key and page.
    std::vector<rec> recs{{"/a", 4990}, {"/a", 4980}, {"/a", 4970}, {"/a", 4960},
                          {"/a", 4950}, {"/a", 4850}, {"/b", 4760}, {"/a", 100}};
    commit(c, "c1", recs);
    index_handle_t *h = start(c, "c1", QVRFX_STYPE_QUERY);
    ASSERT_NE(h, nullptr);
    std::vector<int64_t> times(250);
    for (int i = 0; i < 250; ++i)
        times[i] = 5000 - i;
    index_path_item_t items[2] = {};
    ASSERT_EQ(idx_set_name_key(&items[0].key, "/a"), 1);
    ASSERT_EQ(idx_set_name_key(&items[1].key, "/b"), 1);
    qvrfx_last *cursor = nullptr;
    uint32_t found = 0;
    errinfo *e = index_lookup_by_pathnames_in_timelist_sd(h, 1, times.data(), 250, 2, items, 2,
                                                          &cursor, &found);
    EXPECT_EQ(e, nullptr) << text_of(e);
    err_free(e);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(found, 2u);
    // Pages 2, 2, 1 of the first batch, then one query per further batch.
    const std::string l = log();
    EXPECT_EQ(count_lines(l, "multikey 1 2 100"), 4);
    EXPECT_EQ(count_lines(l, "multikey 1 2 50"), 1);
    std::vector<std::string> a;
    for (uint32_t i = 0; i < items[0].records.idxrec6a_len; ++i)
        a.push_back(bytes_of(items[0].records.idxrec6a_val[i]));
    EXPECT_EQ(a, (std::vector<std::string>{bytes_of(&recs[0].r), bytes_of(&recs[1].r),
                                           bytes_of(&recs[2].r), bytes_of(&recs[3].r),
                                           bytes_of(&recs[4].r), bytes_of(&recs[5].r)}));
    ASSERT_EQ(items[1].records.idxrec6a_len, 1u);
    EXPECT_EQ(bytes_of(items[1].records.idxrec6a_val[0]), bytes_of(&recs[6].r));
    for (index_path_item_t &it : items) {
        index_free_records(it.records.idxrec6a_len, it.records.idxrec6a_val);
        std::free(it.key.path);
    }
    EXPECT_EQ(index_end_sd(h, QVRFX_ABORT), nullptr);
}

TEST_F(IndexStandIn, DroppedConnectionIsACleanRpcError)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    index_handle_t *h = start(c, "c1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    rules("drop 2 1\n");
    errinfo *e = index_end_sd(h, QVRFX_COMMIT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, ERR_TYPE_RPC) << text_of(e);
    EXPECT_FALSE(index_err_retryable(e));
    err_free(e);
    // The lost connection keeps failing cleanly; a new one works.
    h = nullptr;
    e = index_start_sd(c, "c1", 1, QVRFX_STYPE_SAVE, 0, &h);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(h, nullptr);
    err_free(e);
    CLIENT *again = connect();
    ASSERT_NE(again, nullptr);
    h = start(again, "c1", QVRFX_STYPE_SAVE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
}

// A client whose purge session cannot start is reported and skipped; the
// next clients are still purged.
// The whole-index requests: a cross-check of a client with an index passes,
// of one without fails with the daemon's error, one whose connection is cut
// fails as an RPC error; removing the client's index leaves nothing to find.
TEST_F(IndexStandIn, CrossCheckAndRemovalOfAClientsIndex)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/db/a", 300}};
    commit(c, "c1", recs);
    EXPECT_EQ(index_crossck_sd(c, "c1"), nullptr);
    EXPECT_EQ(index_rmhost_sd(c, "c1"), nullptr);
    for (const char *client : {"nobody", "c1"}) {
        errinfo *e = index_crossck_sd(c, client);
        ASSERT_NE(e, nullptr) << client;
        EXPECT_EQ(std::string(e->text),
                  "The index of client '" + std::string(client) + "' does not exist.");
        err_free(e);
    }

    rules("drop 7 1\n");
    errinfo *e = index_crossck_sd(c, "c1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 10000, ERR_TYPE_RPC) << text_of(e);
    err_free(e);
}

// A busy index is waited for between the tries of a whole-index request,
// until the caller's deadline, which ends them with the busy answer.
TEST_F(IndexStandIn, BusyWholeIndexRequestsWaitUntilTheDeadline)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> recs{{"/db/a", 300}};
    commit(c, "c1", recs);
    testutil::SleepMovesClock clock;
    rules("busy 7 2\n");
    EXPECT_EQ(index_crossck_sd(c, "c1"), nullptr);
    EXPECT_EQ(clock.slept(), 2 * INDEX_SD_BUSY_MS);
    rules("busy 7 100\n");
    const int64_t before = clock.slept();
    errinfo *e = nullptr;
    {
        rpc_thread_wait_bound bound(12);
        e = index_crossck_sd(c, "c1");
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, QVRSIMD_INDEXD_BUSY_CODE) << text_of(e);
    EXPECT_EQ(clock.slept() - before, 12000);  // 5 s, 5 s, then what is left of the 12
    err_free(e);
}

TEST_F(IndexStandIn, PurgeReportsAFailingClientAndPurgesTheRest)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    std::vector<rec> a{{"/a", 100}}, b{{"/b", 100}}, d{{"/d", 100}, {"/d", 200}};
    commit(c, "ca", a);
    commit(c, "cb", b);
    commit(c, "cd", d);
    index_purgelist_t *list = nullptr;
    for (const char *client : {"ca", "cb", "cd"})
        ASSERT_NE(index_purgelist(&list, client, 100), nullptr);
    rules("error 1 55000 1\n");  // ca's start
    std::remove(server_.proc.path(QVRSIMD_INDEXD_LOG).c_str());
    index_purge_sd("localhost", list);
    index_purgelist_free(list);
    EXPECT_EQ(count_lines(log(), "end 2"), 2);
    rules("");
    EXPECT_EQ(lookup_all(c, "ca"), std::vector<std::string>{bytes_of(&a[0].r)});
    EXPECT_EQ(lookup_all(c, "cb"), std::vector<std::string>{});
    EXPECT_EQ(lookup_all(c, "cd"), std::vector<std::string>{bytes_of(&d[1].r)});
}

int keep_waiting(timeval *, void *)
{
    return 0;
}

// The session's callout (its connection time-out settings) is on the index
// connection as soon as it is made.
TEST_F(IndexStandIn, ConnectionCarriesTheSessionCallout)
{
    qvr_t *t = get_qvr_t_varp();
    int tag = 0;
    t->callout = qvr_callout_t{7, 250000, keep_waiting, &tag};
    CLIENT *c = connect();
    t->callout = qvr_callout_t{};
    ASSERT_NE(c, nullptr);
    clnt_progress_block b{};
    ASSERT_TRUE(CLNT_CONTROL(c, CLGET_PROGRESS, &b));
    EXPECT_EQ(b.callback, &keep_waiting);
    EXPECT_EQ(b.arg, &tag);
    EXPECT_EQ(b.interval.tv_sec, 7);
    EXPECT_EQ(b.interval.tv_usec, 250000);
    // Without a callout the connection has none.
    CLIENT *plain = connect();
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(CLNT_CONTROL(plain, CLGET_PROGRESS, &b));
    EXPECT_EQ(b.callback, nullptr);
}

// A frozen index daemon fails a call once its reply is overdue by the
// receive deadline, and batched stores once a write has stalled for the send
// deadline, each with the client's RPC code and a text naming the daemon
// and the deadline; the deadlines come from the user's setting. Nothing here is bounded by the clock: without the
// deadlines the test would hang.
TEST_F(IndexStandIn, FrozenDaemonFailsTheCallsWithinTheDeadlines)
{
    // The receive deadline leaves a loaded machine time for the set-up.
    DeadlineEnv deadlines("1", "5");
    CLIENT *waiting = connect();
    CLIENT *batching = connect();
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(batching, nullptr);
    timeval wait{};
    ASSERT_TRUE(CLNT_CONTROL(waiting, CLGET_TIMEOUT, &wait));
    EXPECT_EQ(wait.tv_sec, 5);
    index_handle_t *h1 = start(waiting, "cw", QVRFX_STYPE_SAVE);
    index_handle_t *h2 = start(batching, "cb", QVRFX_STYPE_SAVE);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    rec one("/one", 100);
    // A record a little over the connection's send buffer: the write that
    // stalls is nearly always the one amid its encoding, whose time-out the
    // call returns as a time-out, not as a failed send.
    rec big("/big", 100);
    const std::string long_path = "/" + std::string(12000, 'b');
    const std::string long_attr(4300, 'a');
    big.r.sr_filename = const_cast<char *>(long_path.c_str());
    big.r.sr_cattr = {static_cast<uint32_t>(long_attr.size()),
                      const_cast<char *>(long_attr.data())};
    errinfo *sync_err = nullptr, *batch_err = nullptr;
    long queued = 0;
    {
        Frozen f(server_.proc.pid());
        sync_err = index_store_sd(h1, &one.r, 1);
        // The socket buffers fill up, then a write stalls.
        while (!batch_err && queued < 2000) {
            batch_err = index_store_sd(h2, &big.r, 0);
            ++queued;
        }
    }
    ASSERT_NE(sync_err, nullptr);
    EXPECT_EQ(sync_err->code, 20000 + RPC_TIMEDOUT) << text_of(sync_err);
    EXPECT_EQ(text_of(sync_err),
              "The connection to qvrindexd on host '127.0.0.1' failed: timed out after 5 s");
    ASSERT_NE(batch_err, nullptr) << queued;
    EXPECT_EQ(batch_err->code / 10000, 2) << text_of(batch_err);
    err_free(sync_err);
    err_free(batch_err);
    index_free_handle_sd(h1);
    index_free_handle_sd(h2);
}

TEST_F(IndexStandIn, FlushIsVersion5Procedure12)
{
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    errinfo *e = index_flush_sd(c, "Client7");
    EXPECT_EQ(e, nullptr) << text_of(e);
    EXPECT_EQ(count_lines(log(), "flush client7"), 1);
    // On version 6, procedure 12 is a search, which the flush never sends.
    EXPECT_EQ(count_lines(log(), "search"), 0);
}

}  // namespace

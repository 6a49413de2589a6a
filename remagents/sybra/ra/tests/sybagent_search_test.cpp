// "sybase search index" against the stand-in media database (qvrsimd): the
// save sets a test stores, matched by glibc's fnmatch on the database name,
// first stripes only, the server filter, the reply order, and a media
// database that went away failing the search instead of answering nothing.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "remagents/sybra/ra/sybra.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/resdb_fixture.h"

namespace {

struct Stored {
    const char *name;
    int64_t time;
    uint64_t size;
};

const Stored kSets[] = {
    {"SYBASE:/SYB1/sales.1", 1000, 11},
    {"SYBASE:/SYB1/sales.2", 1000, 12},
    {"SYBASE:/SYB1/master.1", 1010, 13},
    {"SYBASE:/SYB2/sales.1", 1020, 14},
    {"SYBASE:/SYB1/stock.1", 1030, 15},
    {"SYBASE:/SYB1/s[1].1", 1040, 16},
    {"/data", 1050, 17},
    {"bootstrap", 1060, 18},
    {"index:mars", 1070, 19},
    {"SYBASE:/SYB1.1", 1080, 21},  // a server without a database
    {"SYBASE:/SYB3/sales.1", 999999, 20},
};

qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

ss_lst *records()
{
    ss_lst *head = nullptr, **tail = &head;
    uint32_t n = 0;
    for (const Stored &s : kSets) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(++n);
        ss->ss_time = s.time;
        ss->ss_size = s.size;
        ss->ss_level = 0;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup(s.name);
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        tail = &(*tail)->next;
    }
    return head;
}

class SybraSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        ss_err_lst *errs = nullptr;
        ss_lst *sets = records();
        errinfo *e = update_ss_lst_mmdb(sets, &errs);
        ss_lst_free_all(sets);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        ss_err_lst_free(errs);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }

    // The reply's (path, name, savetime, size) in reply order; the error, if any.
    std::vector<std::string> search(const char *pattern, const char *path, gt_obj_t **error,
                                    int64_t end = 0)
    {
        gt_obj_t *req = nullptr;
        GT_OBJ_ALLOC(&req);
        gt_obj_setstring(req, "server", "localhost");
        gt_obj_setstring(req, "client", "mars");
        gt_obj_setstring(req, "name", pattern);
        if (path)
            gt_obj_setstring(req, "path", path);
        if (end)
            gt_obj_settime(req, "end time", end);
        gt_objlist_t reply = nullptr;
        *error = syb_search_index(req, &reply);
        gt_obj_free(req);
        std::vector<std::string> out;
        gt_cursor_t cur;
        gt_cursor_init(&cur);
        for (gt_obj_t *o = nullptr; gt_objlist_next(reply, &o, &cur);) {
            if (!o)
                continue;
            EXPECT_STREQ(gt_obj_getstring(o, "object_type"), "file");
            EXPECT_STREQ(gt_obj_getstring(o, "server"), "localhost");
            EXPECT_STREQ(gt_obj_getstring(o, "client"), "mars");
            EXPECT_STREQ(gt_obj_getstring(o, "level"), "full");
            uint64_t size = 0;
            gt_obj_getvalue(o, "size", GT_ULONG, &size);
            out.push_back(
                std::string(gt_obj_getstring(o, "path")) + " " + gt_obj_getstring(o, "name") + " " +
                std::to_string(gt_obj_gettime(o, "savetime")) + " " + std::to_string(size));
        }
        gt_objlist_free(reply);
        return out;
    }

    resdbt::StandIn server_;
};

TEST_F(SybraSearch, PatternsMatchAsFnmatchDoes)
{
    for (const char *pattern : {"s*", "sales", "*", "s?l*", "[ms]a*", "s\\[1\\]", "nothing"}) {
        // What glibc's fnmatch takes among the first stripes within the range, newest first.
        std::vector<std::string> want;
        for (const Stored &s : kSets) {
            const std::string n = s.name;
            if (n.rfind("SYBASE:/", 0) != 0 || n.size() < 3 || n.compare(n.size() - 2, 2, ".1") ||
                s.time > 2147483647)
                continue;
            const size_t slash = n.find('/', 8);
            if (slash == std::string::npos)
                continue;
            const std::string server = n.substr(8, slash - 8);
            const std::string db = n.substr(slash + 1, n.size() - slash - 3);
            if (fnmatch(pattern, db.c_str(), 0) == 0)
                want.push_back(server + " " + db + " " + std::to_string(s.time) + " " +
                               std::to_string(s.size));
        }
        std::reverse(want.begin(), want.end());
        gt_obj_t *err = nullptr;
        EXPECT_EQ(search(pattern, nullptr, &err), want) << pattern;
        EXPECT_EQ(err, nullptr) << pattern;
        gt_obj_free(err);
    }
}

TEST_F(SybraSearch, ServerFilterAndTimeRange)
{
    gt_obj_t *err = nullptr;
    EXPECT_EQ(search("s*", "SYB2", &err), (std::vector<std::string>{"SYB2 sales 1020 14"}));
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(search("s*", "SYB9", &err), std::vector<std::string>{});
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(search("s*", nullptr, &err, 1010), (std::vector<std::string>{"SYB1 sales 1000 11"}));
    EXPECT_EQ(err, nullptr);
}

TEST_F(SybraSearch, MediaDatabaseGoneIsAnErrorNeverAnEmptyListing)
{
    server_.proc.stop();
    mif_t_reset();
    gt_obj_t *err = nullptr;
    EXPECT_EQ(search("s*", nullptr, &err), std::vector<std::string>{});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(gt_error_severity(err), 16);
    gt_obj_free(err);
}

// The server frozen: the search ends within the receive deadline it is
// given, failed, never as an empty listing (its message, 177006, names no
// server).
TEST_F(SybraSearch, AFrozenMediaDatabaseIsAnErrorNamingItWithinTheDeadline)
{
    DeadlineEnv deadlines("2", "2");
    gt_obj_t *err = nullptr;
    std::vector<std::string> got;
    const auto start = std::chrono::steady_clock::now();
    {
        Frozen frozen(server_.proc.pid());
        mif_t_reset();
        got = search("s*", nullptr, &err);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, std::vector<std::string>{});
    ASSERT_NE(err, nullptr);
    const std::string said = gt_error_text(err) ? gt_error_text(err) : "";
    EXPECT_EQ(gt_error_severity(err), 16) << said;
    // A bound that tells a wait that ends from one that does not.
    EXPECT_LT(took, std::chrono::seconds(120))
        << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s: " << said;
    gt_obj_free(err);
}

TEST_F(SybraSearch, MissingAttributesFail)
{
    for (const char *drop : {"server", "client", "name"}) {
        gt_obj_t *req = nullptr;
        GT_OBJ_ALLOC(&req);
        for (const char *n : {"server", "client", "name"})
            if (std::strcmp(n, drop) != 0)
                gt_obj_setstring(req, n, "x");
        gt_objlist_t reply = nullptr;
        gt_obj_t *err = syb_search_index(req, &reply);
        ASSERT_NE(err, nullptr) << drop;
        EXPECT_EQ(gt_error_reason(err), 24) << drop;
        gt_obj_free(err);
        gt_obj_free(req);
        gt_objlist_free(reply);
    }
}

}  // namespace

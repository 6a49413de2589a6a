// The metadata writer over a session double: what it asks the session to
// open and write, and how it cleans up after failures.
#include "module/tqv_meta.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "testutil/testfiles.h"

namespace {

struct Double {
    std::vector<std::string> calls;
    attr *open_attrs = nullptr;
    std::vector<sfhead> heads;
    bool fail_open = false, fail_close = false;
    ~Double() { attrlist_free(open_attrs); }
} *dbl;

module_sess *d_create(tqv_logger_t, const char *, const char *, const char *job, uint32_t, uint32_t)
{
    dbl->calls.push_back(std::string("create:") + job);
    return reinterpret_cast<module_sess *>(dbl);
}
tqv_error_t d_open(module_sess *, const char *ss, int64_t, int64_t, int32_t level, uint32_t,
                   attr *attrs, uint32_t asdf, uint32_t flags)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, ":%d:%#x:%u", level, asdf, flags);
    dbl->calls.push_back(std::string("open:") + ss + buf);
    attrlist_free(dbl->open_attrs);
    dbl->open_attrs = attrlist_dup(attrs);
    return dbl->fail_open ? tqv_error_raise("d_open", 0, 5, 0, "open refused") : nullptr;
}
int64_t d_savetime(module_sess *) { return 1234567; }
tqv_error_t d_write(module_sess *, sfhead *h)
{
    dbl->heads.push_back(*h);
    dbl->calls.push_back(std::string("write:") + h->sf_saverec.sr_filename);
    return nullptr;
}
tqv_error_t d_end(module_sess *, int32_t checksum)
{
    dbl->calls.push_back("end:" + std::to_string(checksum));
    return nullptr;
}
tqv_error_t d_close(module_sess *, int32_t status)
{
    dbl->calls.push_back("close:" + std::to_string(status));
    return dbl->fail_close ? tqv_error_raise("d_close", 0, 5, 0, "close refused") : nullptr;
}
void d_destroy(module_sess *) { dbl->calls.push_back("destroy"); }

class Meta : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbl = &d;
        module_sess_ops_t ops{d_create, d_open, d_savetime, d_write, d_end, d_close, d_destroy, nullptr};
        old = module_set_sess_ops(&ops);
        std::fclose(std::fopen(log_path.c_str(), "w"));
        logger = tqv_logger_create(log_path.c_str(), TQV_LOG_NEWLINE, 5);
    }
    void TearDown() override
    {
        module_set_sess_ops(old.create ? &old : nullptr);
        tqv_logger_destroy(logger);
        testutil::remove_tree(dir);
    }
    Double d;
    module_sess_ops_t old{};
    std::string dir = testutil::make_temp_dir("meta");
    std::string log_path = dir + "/log";
    tqv_logger_t logger = nullptr;
};

TEST_F(Meta, WritesHeaderOnlySaveFiles)
{
    tqv_meta_t m = tqv_meta_create(logger);
    attrlist_set(&m->attributes, "index subspace", "7");
    int64_t savetime = 0;
    ASSERT_EQ(tqv_meta_open(m, "srv", "cli", "DB2Pool", "grp", 10, 20, 2, 0, "DB2:/snap", &savetime, 0),
              nullptr);
    EXPECT_EQ(savetime, 1234567);
    EXPECT_EQ(m->open, 1);
    ASSERT_NE(attrlist_find(d.open_attrs, "index subspace"), nullptr);
    EXPECT_STREQ(attrlist_find(d.open_attrs, "volume pool")->values->text, "DB2Pool");
    EXPECT_STREQ(attrlist_find(d.open_attrs, "groups")->values->text, "grp");
    char data[] = "instance key";
    char id[] = "fid";
    fileid fid{3, id};
    ASSERT_EQ(tqv_meta_write(m, "/db2/keys/one", &fid, 0x11272007, sizeof data, data), nullptr);
    ASSERT_EQ(tqv_meta_write(m, "/db2/keys/two", &fid, 0x11282007, sizeof data, data), nullptr);
    ASSERT_EQ(d.heads.size(), 2u);
    for (const sfhead &h : d.heads) {
        EXPECT_EQ(h.sf_more, 1);
        EXPECT_EQ(h.sf_magic, 0x3175803u);
        EXPECT_EQ(h.sf_saverec.sr_savetime, savetime);
        EXPECT_EQ(h.sf_saverec.sr_cattr.clientattr_val, data);
        EXPECT_EQ(h.sf_saverec.sr_cattr.clientattr_len, sizeof data);
        EXPECT_EQ(h.sf_saverec.sr_fid.fileid_val, id);
    }
    EXPECT_STREQ(m->header.sf_saverec.sr_filename, "/db2/keys/two");
    EXPECT_EQ(m->header.sf_saverec.sr_catype, 0x11282007u);
    EXPECT_EQ(tqv_meta_close(m), nullptr);
    EXPECT_EQ(tqv_meta_close(m), nullptr);
    tqv_meta_destroy(m);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"create:TQV Meta Data Writer", "open:DB2:/snap:0:0x100:0",
                                                 "write:/db2/keys/one", "end:0", "write:/db2/keys/two",
                                                 "end:0", "close:0", "destroy"}));
}

TEST_F(Meta, RefusalsAndCleanUp)
{
    tqv_meta_t m = tqv_meta_create(logger);
    struct {
        const char *server, *client, *ss;
        int msgnum;
    } cases[] = {{"", "c", "s", 23779}, {"s", "", "s", 23780}, {"s", "c", nullptr, 23781}};
    for (auto &c : cases) {
        tqv_error_t err = tqv_meta_open(m, c.server, c.client, nullptr, nullptr, 0, 0, 0, 0, c.ss,
                                        nullptr, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->area, TQV_AREA_META);
        EXPECT_EQ(err->code, TQV_ERR_MISSING_ARG);
        EXPECT_EQ(err->err->structext.id, c.msgnum);
        tqv_error_destroy(err);
    }
    EXPECT_TRUE(d.calls.empty());  // nothing reached the server

    // Empty pool and groups add nothing; a refused open aborts and drops the session.
    d.fail_open = d.fail_close = true;
    tqv_error_t err = tqv_meta_open(m, "s", "c", "", "", 0, 0, 0, 0, "ss", nullptr, 0);
    ASSERT_NE(err, nullptr);
    tqv_error_destroy(err);
    EXPECT_EQ(attrlist_find(d.open_attrs, "volume pool"), nullptr);
    EXPECT_EQ(attrlist_find(d.open_attrs, "groups"), nullptr);
    EXPECT_EQ(m->open, 0);
    EXPECT_EQ(m->session, nullptr);
    EXPECT_NE(testutil::read_file(log_path).find("close refused"), std::string::npos);
    EXPECT_EQ(d.calls.back(), "destroy");

    // Destroying an open handle warns and closes it.
    d.fail_open = d.fail_close = false;
    d.calls.clear();
    ASSERT_EQ(tqv_meta_open(m, "s", "c", nullptr, nullptr, 0, 0, 0, 0, "ss", nullptr, 0), nullptr);
    tqv_meta_destroy(m);
    EXPECT_NE(testutil::read_file(log_path).find(
                  "An open TQV meta session is being destroyed without being closed."),
              std::string::npos);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"create:TQV Meta Data Writer", "open:ss:0:0x100:0",
                                                 "close:0", "destroy"}));
    tqv_error_t none = tqv_meta_close(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->err->structext.id, 23782);
    tqv_error_destroy(none);
}

TEST(MetaWithoutSession, OpenFailsWithoutASession)
{
    // A session table that cannot create one.
    const module_sess_ops_t none{};
    const module_sess_ops_t old = module_set_sess_ops(&none);
    tqv_meta_t m = tqv_meta_create(nullptr);
    tqv_error_t err = tqv_meta_open(m, "s", "c", nullptr, nullptr, 0, 0, 0, 0, "ss", nullptr, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, TQV_ERR_NOMEM);
    EXPECT_EQ(m->session, nullptr);
    tqv_error_destroy(err);
    tqv_meta_destroy(m);
    module_set_sess_ops(&old);
}

}  // namespace

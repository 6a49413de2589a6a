// The plug-in interface's checks before any server work: unacceptable
// requests, a second start, progress counts, and an abort with nothing
// open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_intf.h"
#include "testutil/testfiles.h"

namespace qxp_intf_test {

std::vector<std::string> Lines;
void keep(const char *line)
{
    Lines.push_back(line);
}

class QxpIntf : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxp_tables_init();
        Lines.clear();
        qxp_set_log_options(9, keep);
        params = qxp_attr_list_new();
    }
    void TearDown() override
    {
        params->pfn_free(params);
        qxp_set_log_options(4, nullptr);
        qxp_get_state()->backup_open = qxp_get_state()->recover_open = 0;
    }
    qxp_backup_request request()
    {
        qxp_backup_request r{};
        r.server = "nowhere.invalid";
        r.client = "mars";
        r.type = QXP_BACKUP_STANDARD;
        r.level = 1;
        r.pool = "Default";
        r.params = params;
        return r;
    }
    qxp_attr_list *params = nullptr;
};

TEST_F(QxpIntf, UnacceptableRequestsAreError13WithNoOutput)
{
    const struct {
        const char *what;
        void (*change)(qxp_backup_request &);
    } cases[] = {
        {"type 4", [](qxp_backup_request &r) { r.type = 4; }},
        {"type 0", [](qxp_backup_request &r) { r.type = 0; }},
        {"level 16", [](qxp_backup_request &r) { r.level = 16; }},
        {"an empty pool", [](qxp_backup_request &r) { r.pool = ""; }},
        {"a policy without a name", [](qxp_backup_request &r) { r.has_policy = 1; }},
        {"no client", [](qxp_backup_request &r) { r.client = nullptr; }},
        {"no parameters", [](qxp_backup_request &r) { r.params = nullptr; }},
    };
    for (const auto &c : cases) {
        qxp_backup_request r = request();
        c.change(r);
        backup_out_st *out = reinterpret_cast<backup_out_st *>(1);
        qxp_errinfo *e = qxp_start_backup_session(&r, &out);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->code, 13u) << c.what;
        EXPECT_STREQ(e->text, "invalid parameters") << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        e->pfn_free(e);
        EXPECT_EQ(qxp_is_backup_session(), 0);
    }
}

TEST_F(QxpIntf, UnacceptableRecoverRequestsAreError13WithNoOutput)
{
    const struct {
        const char *what;
        void (*change)(qxp_recover_request &);
    } cases[] = {
        {"type 4", [](qxp_recover_request &r) { r.type = 4; }},
        {"type 0", [](qxp_recover_request &r) { r.type = 0; }},
        {"no save-set id", [](qxp_recover_request &r) { r.ssid_str = ""; }},
        {"no server", [](qxp_recover_request &r) { r.server = nullptr; }},
        {"an invalid parameter list",
         [](qxp_recover_request &r) {
             static qxp_attr_list broken{};
             r.params = &broken;
         }},
    };
    for (const auto &c : cases) {
        qxp_recover_request r{};
        r.server = "nowhere.invalid";
        r.client = "mars";
        r.type = QXP_RECOVER_STANDARD;
        r.ssid_str = "4000";
        c.change(r);
        recover_out_st *out = reinterpret_cast<recover_out_st *>(1);
        qxp_errinfo *e = qxp_start_recover_session(&r, &out);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->code, 13u) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        e->pfn_free(e);
        EXPECT_EQ(qxp_is_recover_session(), 0);
    }
}

TEST_F(QxpIntf, ASecondStartIsError4WithoutTheServer)
{
    qxp_get_state()->backup_open = 1;
    qxp_backup_request r = request();
    backup_out_st *out = nullptr;
    qxp_errinfo *e = qxp_start_backup_session(&r, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 4u);
    EXPECT_STREQ(e->text, "backup session is open");
    EXPECT_EQ(out, nullptr);
    e->pfn_free(e);
    // A recover start beside either session, and an end of the other kind.
    qxp_recover_request rr{};
    rr.server = "nowhere.invalid";
    rr.client = "mars";
    rr.type = QXP_RECOVER_STANDARD;
    rr.ssid_str = "4000";
    const struct {
        int backup, recover;
        uint32_t code;
    } cases[] = {{1, 0, 4}, {0, 1, 6}};
    for (const auto &c : cases) {
        qxp_get_state()->backup_open = c.backup;
        qxp_get_state()->recover_open = c.recover;
        recover_out_st *rout = nullptr;
        e = qxp_start_recover_session(&rr, &rout);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(rout, nullptr);
        e->pfn_free(e);
        EXPECT_EQ(qxp_is_backup_session(), c.backup);
        EXPECT_EQ(qxp_is_recover_session(), c.recover);
    }
    qxp_get_state()->recover_open = 0;
    qxp_get_state()->backup_open = 1;
    e = qxp_end_recover_session(nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 7u);
    EXPECT_STREQ(e->text, "recover session is not open");
    e->pfn_free(e);
    EXPECT_EQ(qxp_is_backup_session(), 1);
}

TEST_F(QxpIntf, ProgressCounts)
{
    qxp_errinfo *e = qxp_update_session_progress(-1, 5, 0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 13u);
    EXPECT_STREQ(e->text, "invalid parameters, wrong byte count passed in. bytes so far: '-1', "
                          "bytes in total: '5'");
    e->pfn_free(e);
    // Nothing open and no storage daemon: no report goes anywhere.
    e = qxp_update_session_progress(1, 5, 0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 1u);
    e->pfn_free(e);
}

TEST_F(QxpIntf, WhichStartFailuresAreRetried)
{
    const struct {
        int32_t code;
        bool retry;
    } cases[] = {{53001, true},  {-13, true},    {20008, true},  {24005, true},
                 {21005, false}, {55000, false}, {52008, false}, {30008, false}};
    for (const auto &c : cases) {
        errinfo e{};
        e.code = c.code;
        EXPECT_EQ(okay_to_retry(&e), c.retry) << c.code;
    }
    EXPECT_FALSE(okay_to_retry(nullptr));
}

TEST_F(QxpIntf, AbortWithoutAReasonSaysSo)
{
    qxp_get_state()->backup_open = 1;
    qxp_errinfo *e = qxp_abort_session(nullptr);
    if (e)
        e->pfn_free(e);
    EXPECT_EQ(qxp_is_backup_session(), 0);
    bool seen = false;
    for (const std::string &l : Lines)
        seen |= l.find("Reason for abort: reason - unspecified") != std::string::npos;
    EXPECT_TRUE(seen);
}

TEST_F(QxpIntf, UnacceptableAppInfoCallsAreError13)
{
    qxp_value_list *values = qxp_value_list_new();
    qxp_value_list *full = qxp_value_list_new();
    full->pfn_add(full, "already");
    void *absent = nullptr;
    int something = 0;
    void *present = &something;
    const qxp_app_info_request good{"nowhere.invalid", "ndmp1", "app"};
    const qxp_app_info_request no_server{"", "ndmp1", "app"}, no_client{"srv", nullptr, "app"},
        no_app{"srv", "ndmp1", ""};
    const struct {
        const char *what;
        const qxp_app_info_request *request;
        void **reserved;
        qxp_value_list *values;
    } rows[] = {
        {"no request", nullptr, &absent, values},
        {"no server", &no_server, &absent, values},
        {"no client", &no_client, &absent, values},
        {"no third text", &no_app, &absent, values},
        {"no reserved slot", &good, nullptr, values},
        {"a reserved value", &good, &present, values},
        {"no value list", &good, &absent, nullptr},
        {"a list already holding values", &good, &absent, full},
    };
    for (const auto &row : rows) {
        qxp_errinfo *e = qxp_get_app_info(row.request, row.reserved, row.values);
        ASSERT_NE(e, nullptr) << row.what;
        EXPECT_EQ(e->code, 13u) << row.what;
        EXPECT_STREQ(e->text, "invalid parameters") << row.what;
        e->pfn_free(e);
    }
    EXPECT_EQ(values->head, nullptr);
    values->pfn_free(values);
    full->pfn_free(full);
}

// What the file offset settles without a Client Direct file to read, and
// the refusals when it should read one.
TEST_F(QxpIntf, TheFileOffsetNeedsAnOpenBackupAndItsOwnFile)
{
    qxp_state *s = qxp_get_state();
    qvr_t *t = get_qvr_t_varp();
    const struct {
        const char *what;
        int on_device, direct, open;
        int64_t bytes;
        const char *text;  // absent: nothing done
    } rows[] = {
        {"bytes kept elsewhere", 0, 1, 1, 7, nullptr},
        {"no Client Direct file", 1, 0, 1, 7, nullptr},
        {"a negative count", 1, 1, 1, -1, "failed, invalid file offset or not in backup session."},
        {"no backup open", 1, 1, 0, 7, "failed, invalid file offset or not in backup session."},
        {"no file state of the session", 1, 1, 1, 7,
         "failed, unable to locate file offset for update."},
    };
    for (const auto &row : rows) {
        s->bytes_on_device = row.on_device;
        t->dfa_save = row.direct;
        s->backup_open = row.open;
        int64_t bytes = row.bytes;
        errinfo *e = qxp_set_file_offset(&bytes);
        EXPECT_EQ(e != nullptr, row.text != nullptr) << row.what;
        if (e && row.text) {
            EXPECT_STREQ(e->text, row.text) << row.what;
        }
        EXPECT_EQ(bytes, row.bytes) << row.what;
        err_free(e);
    }
    EXPECT_EQ(qxp_set_file_offset(nullptr), nullptr);

    // The session's own file: its size becomes the count and the offset;
    // another set's file, one that cannot be read and one that cannot be
    // sought are refused.
    const std::string dir = testutil::make_temp_dir("qxpoffset");
    const std::string file = dir + "/ss";
    std::ofstream(file) << std::string(5000, 'x');
    const int fd = open(file.c_str(), O_RDWR);
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipe_fds), 0);
    qjui_t mine{}, other{};
    qjui_create(&mine, QJUI_TYPE_SAVESET, 11);
    qjui_create(&other, QJUI_TYPE_SAVESET, 12);
    char id[64] = "";
    qjui_to_string(&mine, id, 1);
    const struct {
        const char *what;
        const qjui_t *owner;
        int fd;
        int64_t bytes;
        std::string text;  // empty: settled
        int64_t settled;
    } files[] = {
        {"its own file", &mine, fd, 7, "", 5000},
        {"a count of 0", &mine, fd, 0, "", 5000},
        {"another save set's file", &other, fd, 7,
         "failed, unable to locate file offset for update.", 7},
        {"a file that cannot be read", &mine, -1, 7,
         std::string("failed, Unable to obtain file size for save-set ID: , ") + id, 7},
        {"a file that cannot be sought", &mine, pipe_fds[0], 7,
         std::string("failed, cannot set (seek) ssid file offset to (0) for ssid (") + id + ")", 0},
    };
    void *was = t->sc.sc_xdr.x_public;
    const qjui_t saved = t->sc.qvr_ssid;
    s->bytes_on_device = 1;
    t->dfa_save = 1;
    s->backup_open = 1;
    t->sc.qvr_ssid = mine;
    for (const auto &row : files) {
        aftdinfo local;  // a disk device on this host
        dfile_info_t d;
        d.disk = &local;
        d.ssid = *row.owner;
        d.fd = row.fd;
        t->sc.sc_xdr.x_public = &d;
        int64_t bytes = row.bytes;
        errinfo *e = qxp_set_file_offset(&bytes);
        EXPECT_EQ(e ? std::string(e->text ? e->text : "") : "", row.text) << row.what;
        EXPECT_EQ(bytes, row.settled) << row.what;
        if (!e) {
            EXPECT_EQ(d.offset, row.settled) << row.what;
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), row.settled) << row.what;
        }
        err_free(e);
        lseek(fd, 0, SEEK_SET);
    }
    t->sc.sc_xdr.x_public = was;
    t->sc.qvr_ssid = saved;
    close(fd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    testutil::remove_tree(dir);
    t->dfa_save = 0;
    s->backup_open = 0;
    s->bytes_on_device = 0;
}

}  // namespace qxp_intf_test

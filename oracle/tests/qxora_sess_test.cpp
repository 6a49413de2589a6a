// The piece session's set-up before any server is asked: the checks of the
// piece name, block size and parameters, and the save-set name each kind of
// session uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle/qxora_parms.h"
#include "oracle/qxora_sess.h"

namespace {

struct InitCase {
    const char *what;
    const char *options;  // for the parameter set
    int backup;
    const char *piece;
    uint64_t block;
    int msgnum;           // 0: success
    const char *working;  // the save-set name on success
};

TEST(QxoraSessInit, ChecksAndSaveSetNames)
{
    const char *const base = "QVR_SERVER=srv,QVR_CLIENT=cli";
    const InitCase rows[] = {
        {"block size 0", "", 0, "abc", 0, 24367, nullptr},
        {"block size 1000", "", 0, "abc", 1000, 24367, nullptr},
        {"block size 1536", "", 0, "abc", 1536, 0, "RMAN:abc"},
        {"empty piece name", "", 0, "", 65536, 24366, nullptr},
        {"scheduled backup", ",QVR_PARENT_JOBID=77", 1, "abc", 65536, 0, "RMAN:abc"},
        {"prefixed name kept", ",QVR_PARENT_JOBID=77", 1, "RMAN:abc", 65536, 0, "RMAN:abc"},
        {"save-set name in lower case", ",QVR_SAVESET_NAME=rman:mine", 0, "abc", 65536, 24402,
         nullptr},
        {"save-set name with the prefix", ",QVR_SAVESET_NAME=RMAN:mine", 0, "abc", 65536, 0,
         "RMAN:abc"},
        {"benchmark parameter", ",QVR_DMO_BENCHMARK_1=TRUE", 0, "abc", 65536, 24369, nullptr},
    };
    for (const InitCase &c : rows) {
        qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(parms, nullptr);
        const std::string options = std::string(base) + c.options;
        ASSERT_EQ(qxora_parms_parse_options_string(parms, options.c_str()), nullptr) << c.what;
        qxora_sess_t *sess = qxora_sess_create(nullptr, parms, c.backup);
        tqv_error_t err = qxora_sess_init(sess, c.piece, c.block, 56, 25);
        if (c.msgnum == 0) {
            EXPECT_EQ(err, nullptr) << c.what;
            EXPECT_EQ(sess->state, QXORA_SESS_INIT) << c.what;
            EXPECT_STREQ(sess->working_save_set_name, c.working) << c.what;
            EXPECT_EQ(qxora_sess_check(sess), nullptr) << c.what;
        } else {
            ASSERT_NE(err, nullptr) << c.what;
            ASSERT_NE(err->err, nullptr) << c.what;
            EXPECT_EQ(static_cast<int>(err->err->structext.id), c.msgnum) << c.what;
            EXPECT_EQ(sess->state, QXORA_SESS_CREATED) << c.what;
        }
        tqv_error_destroy(err);
        // Writes and reads before an open are refused; a second init too.
        unsigned char block[512] = {};
        if (c.msgnum == 0) {
            tqv_error_t again = qxora_sess_init(sess, c.piece, c.block, 56, 25);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->code, 100);
            tqv_error_destroy(again);
            tqv_error_t w = qxora_sess_write(sess, block);
            EXPECT_NE(w, nullptr);
            tqv_error_destroy(w);
        }
        qxora_sess_destroy(sess);
        qxora_parms_destroy(parms);
    }
}

TEST(QxoraSessInit, MissingClientOrServer)
{
    for (const auto &[options, msgnum] :
         {std::pair{"QVR_SERVER=srv", 24370}, std::pair{"QVR_CLIENT=cli", 24371}}) {
        qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
        ASSERT_EQ(qxora_parms_parse_options_string(parms, options), nullptr);
        qxora_sess_t *sess = qxora_sess_create(nullptr, parms, 0);
        tqv_error_t err = qxora_sess_init(sess, "abc", 65536, 56, 25);
        ASSERT_NE(err, nullptr) << options;
        EXPECT_EQ(static_cast<int>(err->err->structext.id), msgnum) << options;
        tqv_error_destroy(err);
        qxora_sess_destroy(sess);
        qxora_parms_destroy(parms);
    }
    tqv_error_t err = qxora_sess_check(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 15);
    tqv_error_destroy(err);
}

// The MySQL piece name from the image name, the level, the scope and the
// save session's time.
TEST(QxoraSessInit, MySqlPieceNames)
{
    const struct {
        const char *image;
        const char *options;
        const char *name;  // nullptr: refused with 91204
    } rows[] = {
        {"MYSQL:/inc1", ",QVR_BACKUP_LEVEL=incr,MYSQL_BACKUP_SCOPE=whole",
         "inc1_differential_whole_1700000123"},
        {"img", ",QVR_BACKUP_LEVEL=full", "img_full_scope_1700000123"},
        {"MYSQL:/c", ",QVR_BACKUP_LEVEL=1,MYSQL_BACKUP_SCOPE=partial",
         "c_cumulative_partial_1700000123"},
        {"MYSQL:/MYSQL:/x", ",QVR_BACKUP_LEVEL=full", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.image);
        qxora_parms_t *parms = qxora_parms_create(nullptr, 1);
        ASSERT_NE(parms, nullptr);
        const std::string options = std::string("QVR_SERVER=srv,QVR_CLIENT=cli") + r.options;
        ASSERT_EQ(qxora_parms_parse_options_string(parms, options.c_str()), nullptr);
        qxora_sess_t *sess = qxora_sess_create(nullptr, parms, 1);
        sess->backup_file_name = strdup(r.image);
        tqv_backup_info_t info{};
        info.savetime = 1700000123;
        tqv_qx_sess_s qx{};
        qx.backup_info = &info;
        sess->qx_sess = &qx;
        char *name = nullptr;
        tqv_error_t err = qxora_sess_get_backup_piece_name(sess, &name);
        if (r.name) {
            EXPECT_EQ(err, nullptr);
            EXPECT_STREQ(name, r.name);
            char *file = nullptr;
            ASSERT_EQ(qxora_parms_get(parms, "QVR_BACKUP_PIECE_FILE", &file), nullptr);
            EXPECT_STREQ(file, r.name);
            free(file);
        } else {
            ASSERT_NE(err, nullptr);
            ASSERT_NE(err->err, nullptr);
            EXPECT_EQ(static_cast<int>(err->err->structext.id), 91204);
            EXPECT_EQ(name, nullptr);
        }
        tqv_error_destroy(err);
        free(name);
        sess->qx_sess = nullptr;
        qxora_sess_destroy(sess);
        qxora_parms_destroy(parms);
    }
}

}  // namespace

// The piece session's set-up before any server is asked: the checks of the
// piece name, block size and parameters, the save-set name each kind of
// session uses, and what the meta object refuses before it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module/session/tqv_stream.h"
#include "oracle/qxora_mysql.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_sess.h"
#include "testutil/address_cap.h"
#include "testutil/testfiles.h"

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

int meta_msgnum(tqv_error_t err)
{
    const int n = err && err->err ? static_cast<int>(err->err->structext.id) : 0;
    tqv_error_destroy(err);
    return n;
}

// The meta object is written only into a piece whose session and save
// stream are still open for a backup; anything else is refused before a
// byte goes out.
TEST(QxoraSessMeta, ANotOpenSessionOrHandleIsRefused)
{
    qxora_parms_t *parms = qxora_parms_create(nullptr, 1);
    ASSERT_NE(parms, nullptr);
    ASSERT_EQ(qxora_parms_parse_options_string(parms, "QVR_SERVER=srv,QVR_CLIENT=cli"), nullptr);
    qxora_sess_t *sess = qxora_sess_create(nullptr, parms, 1);
    ASSERT_NE(sess, nullptr);
    sess->backup_file_name = strdup("img");
    sess->server = strdup("srv");
    sess->client = strdup("cli");
    EXPECT_EQ(meta_msgnum(qxora_sess_write_meta_object(sess)), 89698);

    tqv_backup_info_t info{};
    tqv_stream_s stream{};
    struct Row {
        const char *what;
        void (*spoil)(tqv_qx_sess_s &);
    } rows[] = {
        {"media not open", [](tqv_qx_sess_s &q) { q.mmd_open = 0; }},
        {"a restore", [](tqv_qx_sess_s &q) { q.mode = 1; }},
        {"no backup", [](tqv_qx_sess_s &q) { q.backup_info = nullptr; }},
        {"save set ended", [](tqv_qx_sess_s &q) { q.call_qvr_end = 0; }},
        {"no stream", [](tqv_qx_sess_s &q) { q.stream = nullptr; }},
        {"a reading stream", [](tqv_qx_sess_s &q) { q.stream->mode = 0; }},
    };
    sess->state = QXORA_SESS_OPENED;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        tqv_qx_sess_s qx{};
        qx.mmd_open = 1;
        qx.call_qvr_end = 1;
        qx.backup_info = &info;
        stream.mode = 1;
        qx.stream = &stream;
        r.spoil(qx);
        sess->qx_sess = &qx;
        EXPECT_EQ(meta_msgnum(qxora_sess_write_meta_object(sess)), 89699);
        EXPECT_STREQ(sess->backup_piece_name, nullptr);
    }
    sess->qx_sess = nullptr;
    sess->state = QXORA_SESS_CREATED;
    qxora_sess_destroy(sess);
    qxora_parms_destroy(parms);
}

// The meta object's save record needs the piece's header, and its encoded
// attributes must fit the index entry: too large fails and frees the header.
TEST(QxoraSessMeta, TheSaveRecordNeedsAHeaderAndBoundedAttributes)
{
    EXPECT_EQ(meta_msgnum(qxora_sess_create_meta_saverec(nullptr)), 89700);
    // Every text near its longest, the binary-log file from the backup's
    // variables, the backup directory lengthened by "/." steps.
    const std::string dir = testutil::make_temp_dir("qxorameta");
    ASSERT_EQ(mkdir((dir + "/meta").c_str(), 0700), 0);
    FILE *vars = fopen((dir + "/meta/backup_variables.txt").c_str(), "w");
    ASSERT_NE(vars, nullptr);
    fprintf(vars, "binlog_position=%s:7\n", std::string(1000, 'b').c_str());
    fclose(vars);
    std::string backup_dir = dir;
    for (int i = 0; i < 600; ++i)
        backup_dir += "/.";
    const std::string full(1536, 'x');
    // The encoded size with a database list of the given length; -1 when
    // the record is refused with *msg.
    auto encode = [&](size_t databases, int *msg) -> long {
        qxora_parms_t *parms = qxora_parms_create(nullptr, 1);
        std::string options = "QVR_SERVER=srv,QVR_CLIENT=cli,MYSQL_BACKUP_DIR=" + backup_dir +
                              ",MYSQL_DATADIR=" + full + ",MYSQL_LOG_BIN=" + full +
                              ",MYSQL_INCLUDE=" + full;
        if (databases)
            options += ",MYSQL_DATABASES=" + std::string(databases, 'd');
        EXPECT_EQ(qxora_parms_parse_options_string(parms, options.c_str()), nullptr);
        qxora_sess_t *sess = qxora_sess_create(nullptr, parms, 1);
        EXPECT_EQ(meta_msgnum(qxora_sess_create_meta_saverec(sess)), 89700);
        sess->sfhead = static_cast<sfhead *>(calloc(1, sizeof(sfhead)));
        *msg = meta_msgnum(qxora_sess_create_meta_saverec(sess));
        long size = -1;
        if (*msg == 0)
            size = static_cast<long>(sess->sfhead->sf_saverec.sr_cattr.clientattr_len);
        else
            EXPECT_EQ(sess->sfhead, nullptr);
        qxora_sess_destroy(sess);
        qxora_parms_destroy(parms);
        return size;
    };
    int msg = 0;
    const long base = encode(0, &msg);
    ASSERT_EQ(msg, 0);
    const long room = static_cast<long>(QXORA_MYSQL_ATTR_MAX) - base;
    ASSERT_GE(room, 4);
    ASSERT_LE(room, 1536);
    // A list that leaves less than a word of room is kept; a word more is
    // refused.
    const size_t fits = static_cast<size_t>(room) / 4 * 4;
    EXPECT_EQ(encode(fits, &msg), base + static_cast<long>(fits));
    EXPECT_EQ(msg, 0);
    EXPECT_EQ(encode(fits + 4, &msg), -1);
    EXPECT_EQ(msg, 89703);
    testutil::remove_tree(dir);
}

// The old stream's prologue is three XDR words ahead of the header (the
// more flag, the magic, the check flag): each one cut off fails with its own
// message, and a whole one leaves the stream just past it.
TEST(QxoraSessInit, TheOldPrologueIsConsumedWordByWord)
{
    qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
    ASSERT_NE(parms, nullptr);
    qxora_sess_t *sess = qxora_sess_create(nullptr, parms, 0);
    ASSERT_NE(sess, nullptr);
    // more=1, magic=0x09265900, check=1
    char bytes[12] = {0, 0, 0, 1, 0x09, 0x26, 0x59, 0x00, 0, 0, 0, 1};
    const struct {
        int length;  // -1: the session has no stream
        int msgnum;  // 0: consumed
    } rows[] = {{12, 0}, {8, 24385}, {4, 24384}, {0, 24383}, {-1, 76937}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.length);
        XDR x{};
        __qjmo_xdrmem_create(&x, bytes, static_cast<u_int>(r.length < 0 ? 0 : r.length),
                             XDR_DECODE);
        tqv_stream_s stream{};
        stream.XDR = &x;
        tqv_qx_sess_s qx{};
        qx.stream = r.length < 0 ? nullptr : &stream;
        sess->qx_sess = &qx;
        EXPECT_EQ(meta_msgnum(qxora_sess_consume_old_prologue(sess)), r.msgnum);
        if (r.msgnum == 0) {
            EXPECT_EQ(XDR_GETPOS(&x), 12u);
        }
        sess->qx_sess = nullptr;
    }
    qxora_sess_destroy(sess);
    qxora_parms_destroy(parms);
}

// Out of memory, the session is absent for the SBT call to report: RMAN's
// process is never ended. A child whose address space is capped and filled
// makes the allocation fail for real.
TEST(QxoraSessCreate, WithoutMemoryTheSessionIsAbsent)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ignores the address-space cap";
#else
    qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
    ASSERT_NE(parms, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!testutil::cap_address_space(32 << 20))
            _exit(3);
        // Everything the allocator can still give, in pieces of a session's
        // size, kept in a chain so that no allocation can be left out.
        static void *volatile held = nullptr;
        while (void *p = std::calloc(1, sizeof(qxora_sess_t))) {
            *static_cast<void **>(p) = held;
            held = p;
        }
        _exit(qxora_sess_create(nullptr, parms, 1) == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    qxora_parms_destroy(parms);
#endif
}

}  // namespace

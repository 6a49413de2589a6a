// The Oracle resource file: the bytes validation writes, what a read keeps
// and refuses, SID updates, two writers, and a writer that is not the
// super-user. The expected texts are written here from the format's tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjsyspaths.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/plants.h"
#include "testutil/testfiles.h"

namespace {

const std::string Header =
    "# /qvr/res/qxora.res\n#\n# This file is created by krixoraadmin.  It contains \n"
    "# all the resources required by Krix Oracle.\n#\n\n";

std::string parameter(const std::string &comment_lines, const std::string &entry)
{
    return "#\n" + comment_lines + "#\n" + entry + "\n\n";
}

std::string defaults(const std::string &mode = "undetermined", const std::string &remove = "FALSE")
{
    return Header +
           parameter("# QVR_QXPATH is set to the Corvane Client directory\n",
                     "QVR_QXPATH=/usr/sbin") +
           parameter("# QVR_ORACLECAT_MODE specifies if catalog synchronization is 'enabled'\n"
                     "# or 'disabled'.  It is set to 'undetermined' by default.  It must be set\n"
                     "# to either 'enabled' or 'disabled' by an administrator before proxy copy\n"
                     "# backups may be performed.\n",
                     "QVR_ORACLECAT_MODE=" + mode) +
           parameter(
               "# QVR_REMOVE_ON_FAILURE specifies if the Oravane index entries should be\n"
               "# removed if catalog synchronization fails.  It is set to FALSE by default.\n",
               "QVR_REMOVE_ON_FAILURE=" + remove) +
           parameter(
               "# QVR_ORACLE_NLS_LANG is equivalent to the NLS_LANG parameter used by\n# Oracle.\n",
               "QVR_ORACLE_NLS_LANG=") +
           parameter("# QVR_ORACLECAT_LOG_FILE is the log file for krixrmansync when it performs\n"
                     "# catalog synchronization.\n",
                     "QVR_ORACLECAT_LOG_FILE=") +
           parameter("# QVR_ORACLECAT_DEBUG_FILE is the debug log file for krixrmansync when it\n"
                     "# performs catalog synchronization.\n",
                     "QVR_ORACLECAT_DEBUG_FILE=") +
           parameter(
               "# QVR_TMPDIR is the location used to write temporary files.  It only needs \n"
               "# to be set when the default locations /tmp (UNIX) and C:\\Temp are not used.\n",
               "QVR_TMPDIR=") +
           parameter("# QVR_BUNDLING specifies if Oravane saveset set bundling is 'enabled'\n"
                     "# or 'disabled'.  It is set to 'disabled' by default.\n",
                     "QVR_BUNDLING=disabled") +
           parameter("# QVR_INCR_EXPIRATION specifies if the Oravane full-incremental dependency\n"
                     "# aware expiration policy is 'enabled' or 'disabled'.  It is set to\n"
                     "# 'disabled' by default.\n",
                     "QVR_INCR_EXPIRATION=disabled");
}

const std::string Sid_comment =
    "#\n# This resource lists the Oracle information that describes\n# a single ORACLE_SID\n#\n";

class QxoraRes : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("qxres");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        res_dir_ = find_qvrapps_resdir();
        tmp_dir_ = find_qvrapps_tmpdir().shown();
        ASSERT_EQ(res_dir_.rfind(root_, 0), 0u) << res_dir_;
        testutil::run_output("mkdir -p '" + res_dir_ + "' '" + tmp_dir_ + "'");
        path_ = res_dir_ + "/qxora.res";
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(root_);
    }
    void write(const std::string &text) { std::ofstream(path_) << text; }
    int message_of(tqv_error_t err)
    {
        const int n = err && err->err ? err->err->structext.id : err ? -1 : 0;
        tqv_error_destroy(err);
        return n;
    }
    std::string root_, saved_root_, res_dir_, tmp_dir_, path_;
};

TEST_F(QxoraRes, ValidatingAMissingFileWritesTheHeaderAndTheNineDefaults)
{
    const mode_t old = umask(077);
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qxora_res_file_exists(h), 0);
    std::string said = testutil::capture_stderr(root_ + "/err", [&] {
        EXPECT_EQ(message_of(qxora_validate_res_file(h)), 0);
    });
    umask(old);
    EXPECT_NE(said.find(" Successfully created the QXORA resource file by user: 'root' on host:'"),
              std::string::npos)
        << said;
    EXPECT_EQ(testutil::read_file(path_), defaults());
    // The file there: validated again, nobody is told it was made.
    said = testutil::capture_stderr(root_ + "/err",
                                    [&] { EXPECT_EQ(message_of(qxora_validate_res_file(h)), 0); });
    EXPECT_EQ(said.find("created the QXORA resource file"), std::string::npos) << said;
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((tmp_dir_ + "/qxora.res.lck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_NE(access((res_dir_ + "/qxora.res.bak").c_str(), F_OK), 0);
    qxora_destroy_res_file(h);
}

TEST_F(QxoraRes, ValidationKeepsValuesAddsMissingDefaultsAndPutsSidsLast)
{
    write("# hand-written\nQVR_ORACLECAT_MODE=enabled\n\n"
          "QVR_ORACLE_SID=orcl\nQVR_ORACLE_HOME=/u01\nQVR_ORACLE_CONNECT_FILE=/c1\n\n"
          "  # not a comment line\n"
          "QVR_REMOVE_ON_FAILURE = TRUE\n\n"
          "NOT_A_RESOURCE=1\n\n"
          "QVR_ORACLE_SID=orcl\nQVR_ORACLE_HOME=/u02\nQVR_ORACLE_CONNECT_FILE=/c2\n");
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_EQ(message_of(qxora_validate_res_file(h)), 0);
    qxora_destroy_res_file(h);
    // The last group ends the file without a blank line and still counts.
    EXPECT_EQ(testutil::read_file(path_),
              defaults("enabled", "TRUE") + Sid_comment +
                  "QVR_ORACLE_CONNECT_FILE=/c2\nQVR_ORACLE_HOME=/u02\nQVR_ORACLE_SID=orcl\n\n");
}

TEST_F(QxoraRes, ReadsRefuseBadGroupsAndKeepNoImage)
{
    const struct {
        const char *text;
        int msgnum;
    } rows[] = {
        {"QVR_REMOVE_ON_FAILURE=true\n\n", 24638},
        {"QVR_BUNDLING=\n\n", 33068},
        {"QVR_ORACLECAT_MODE=on\n\n", 24639},
        {"QVR_BUNDLING=enabled\nQVR_TMPDIR=/t\n\n", 24637},
        {"QVR_ORACLE_SID=a\nQVR_ORACLE_HOME=/h\nQVR_ORACLE_CONNECT_FILE=/c\nQVR_TMPDIR=/t\n\n",
         24635},
        {"QVR_ORACLE_SID=a\nQVR_ORACLE_HOME=/h\n\n", 24636},
        {"QVR_TMPDIR=\n\n", 0},
    };
    for (const auto &r : rows) {
        write(r.text);
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        qxora_resource_t *all = nullptr;
        EXPECT_EQ(message_of(qxora_get_resources_from_res_file(h, &all)), r.msgnum) << r.text;
        if (r.msgnum) {
            EXPECT_EQ(all, nullptr);
            EXPECT_EQ(h->image, nullptr);
        }
        qxora_destroy_resource(all);
        qxora_destroy_res_file(h);
    }
}

TEST_F(QxoraRes, SidUpdatesRoundTripAndDeletionOfAnUnknownSidWritesNothing)
{
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_EQ(message_of(qxora_validate_res_file(h)), 0);
    ASSERT_EQ(message_of(qxora_update_SID_in_res_file(h, "orcl", "/u01", nullptr, "/lib", "/conn")),
              0);
    ASSERT_EQ(message_of(
                  qxora_update_SID_in_res_file(h, "orcl", "/u02", "/tns", nullptr, "/conn2")),
              0);
    EXPECT_EQ(message_of(qxora_update_SID_in_res_file(h, "orcl", nullptr, nullptr, nullptr, "/c")),
              24603);
    qxora_destroy_res_file(h);
    EXPECT_EQ(testutil::read_file(path_),
              defaults() + Sid_comment +
                  "QVR_ORACLE_CONNECT_FILE=/conn2\nQVR_ORACLE_HOME=/u02\n"
                  "QVR_ORACLE_LIB_PATH=\nQVR_ORACLE_SID=orcl\nQVR_ORACLE_TNS_ADMIN=/tns\n\n");

    h = qxora_create_res_file(nullptr);
    attr *key = nullptr;
    attrlist_set(&key, "QVR_ORACLE_SID", "orcl");
    qxora_resource_t *sid = nullptr;
    ASSERT_EQ(message_of(qxora_get_resource_from_res_file(h, QXORA_RES_SID, key, &sid)), 0);
    ASSERT_NE(sid, nullptr);
    EXPECT_STREQ(attrlist_getvalue(sid->entries, "QVR_ORACLE_HOME"), "/u02");
    qxora_destroy_resource(sid);
    attr *param = nullptr;
    attrlist_set(&param, "QVR_NOT_THERE", "x");
    qxora_resource_t *none = reinterpret_cast<qxora_resource_t *>(8);
    EXPECT_EQ(message_of(qxora_get_resource_from_res_file(h, QXORA_RES_PARAMETER, param, &none)),
              0);
    EXPECT_EQ(none, nullptr);

    const std::string before = testutil::read_file(path_);
    attr *other = nullptr;
    attrlist_set(&other, "QVR_ORACLE_SID", "other");
    EXPECT_EQ(message_of(qxora_delete_resource_from_res_file(h, QXORA_RES_SID, other)), 24632);
    EXPECT_EQ(testutil::read_file(path_), before);
    EXPECT_EQ(message_of(qxora_delete_resource_from_res_file(h, QXORA_RES_SID, key)), 0);
    EXPECT_EQ(testutil::read_file(path_), defaults());
    attrlist_free(key);
    attrlist_free(param);
    attrlist_free(other);
    qxora_destroy_res_file(h);
}

// Whether process pid waits in /proc/locks for a lock another holds.
bool waits_for_lock(pid_t pid)
{
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);)
        if (line.find("->") != std::string::npos &&
            line.find(" " + std::to_string(pid) + " ") != std::string::npos)
            return true;
    return false;
}

// Reads the resource file in a child as user uid, or with write validates
// it (closing the test's descriptor held, whose lock would stay with the
// child): 0 when it worked.
pid_t start_reader(uid_t uid, int held = -1, bool write = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (held >= 0)
            close(held);
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(100);
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        qxora_resource_t *list = nullptr;
        tqv_error_t err = !h      ? nullptr
                          : write ? qxora_validate_res_file(h)
                                  : qxora_get_resources_from_res_file(h, &list);
        const int rc = !h ? 2 : err ? 3 : list || write ? 0 : 4;
        _exit(rc);
    }
    return pid;
}

int reader_result(pid_t pid)
{
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                           : -1;
}

// What another user put at the lock's name first (a link, a FIFO, a file or
// directory of its own, a file of its own it holds locked) costs a writer
// nothing: root moves it aside whole and makes its own lock, 0644, and the
// plant stays as it was. Another user's reader that finds a plant there
// reads unlocked; one that finds root's lock shares it with root's writer,
// each waiting for the other.
TEST_F(QxoraRes, WhatAnotherUserPutAtTheLocksNameCostsWritersAndReadersNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    write(defaults() + Sid_comment +
          "QVR_ORACLE_CONNECT_FILE=/c\nQVR_ORACLE_HOME=/u01\nQVR_ORACLE_LIB_PATH=\n"
          "QVR_ORACLE_SID=orcl\nQVR_ORACLE_TNS_ADMIN=\n\n");
    const std::string lock = tmp_dir_ + "/qxora.res.lck", room = root_ + "/room";
    ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
    attr *key = nullptr;
    attrlist_set(&key, "QVR_ORACLE_SID", "orcl");
    const struct {
        const char *what;
        std::function<tqv_error_t(qxora_res_file_t *)> call;
        const char *home;
    } calls[] = {
        {"validation", [](qxora_res_file_t *h) { return qxora_validate_res_file(h); }, "/u01"},
        {"update",
         [](qxora_res_file_t *h) {
             return qxora_update_SID_in_res_file(h, "orcl", "/u02", nullptr, nullptr, "/c");
         },
         "/u02"},
        {"deletion",
         [&](qxora_res_file_t *h) {
             return qxora_delete_resource_from_res_file(h, QXORA_RES_SID, key);
         },
         nullptr},
    };
    auto clear = [&] {
        ASSERT_EQ(system(
                      ("rm -rf '" + lock + "' '" + lock + "'.refused.* '" + room + "'/*").c_str()),
                  0);
    };
    for (const auto &c : calls) {
        for (const auto &row : testutil::kPlantRows) {
            SCOPED_TRACE(std::string(c.what) + " over " + row.name);
            testutil::planted plant(row.kind, lock, room);
            ASSERT_TRUE(plant.ok());
            qxora_res_file_t *h = qxora_create_res_file(nullptr);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(message_of(c.call(h)), 0);
            qxora_destroy_res_file(h);
            const std::string now = testutil::read_file(path_);
            EXPECT_EQ(now.find("QVR_ORACLE_HOME=/u0") != std::string::npos, c.home != nullptr);
            if (c.home) {
                EXPECT_NE(now.find(std::string("QVR_ORACLE_HOME=") + c.home), std::string::npos);
            }
            struct stat st {};
            ASSERT_EQ(lstat(lock.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0644);
            EXPECT_EQ(plant.changed_or_aside(), "");
            clear();
            // What the call changed is put back for the next.
            h = qxora_create_res_file(nullptr);
            ASSERT_EQ(message_of(
                          qxora_update_SID_in_res_file(h, "orcl", "/u01", nullptr, nullptr, "/c")),
                      0);
            qxora_destroy_res_file(h);
            clear();
        }
    }
    {
        SCOPED_TRACE("a lock held first");
        testutil::held_first held(lock);
        ASSERT_TRUE(held.ok());
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        EXPECT_EQ(message_of(qxora_validate_res_file(h)), 0);
        qxora_destroy_res_file(h);
        EXPECT_EQ(held.plant().changed_or_aside(), "");
    }
    clear();
    // A reader of a third user: a plant of another's at the name is read past.
    for (const auto &row : testutil::kPlantRows) {
        SCOPED_TRACE(std::string("reader over ") + row.name);
        testutil::planted plant(row.kind, lock, room);
        ASSERT_TRUE(plant.ok());
        EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1)), 0);
        EXPECT_EQ(plant.changed(), "");
        clear();
    }
    // No lock yet, no writer has run: read unlocked. Root's lock the reader
    // may not open is a writer's it cannot wait for: the read fails.
    EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1)), 0);
    ASSERT_EQ(close(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), 0);
    EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1)), 3);
    // Root's lock is the reader's too: held by root's writer, it waits.
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_EQ(message_of(qxora_validate_res_file(h)), 0);
    qxora_destroy_res_file(h);
    // And root's writer waits for a reader on it.
    const struct {
        const char *what;
        short held;
        uid_t uid;
        bool write;
    } waits[] = {{"a reader for root's writer", F_WRLCK, testutil::kOtherUid - 1, false},
                 {"root's writer for a reader", F_RDLCK, 0, true}};
    for (const auto &w : waits) {
        SCOPED_TRACE(w.what);
        const int holder = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        struct flock fl {};
        fl.l_type = w.held;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &fl), 0);
        const pid_t waiter = start_reader(w.uid, holder, w.write);
        ASSERT_GT(waiter, 0);
        bool waited = false;
        for (int i = 0; i < 100000 && !(waited = waits_for_lock(waiter)); ++i)
            usleep(1000);
        close(holder);
        EXPECT_TRUE(waited) << "it never waited";
        EXPECT_EQ(reader_result(waiter), 0);
    }
    attrlist_free(key);
}

// Each writer's change goes onto the file as it is when it writes, so a
// writer whose handle read the file earlier does not undo another's SID.
TEST_F(QxoraRes, TwoWritersKeepBothChanges)
{
    write(defaults());
    qxora_res_file_t *first = qxora_create_res_file(nullptr);
    qxora_res_file_t *second = qxora_create_res_file(nullptr);
    qxora_resource_t *all = nullptr;
    ASSERT_EQ(message_of(qxora_get_resources_from_res_file(first, &all)), 0);
    qxora_destroy_resource(all);
    all = nullptr;
    ASSERT_EQ(message_of(qxora_get_resources_from_res_file(second, &all)), 0);
    qxora_destroy_resource(all);
    ASSERT_EQ(message_of(
                  qxora_update_SID_in_res_file(first, "one", "/h1", nullptr, nullptr, "/c1")),
              0);
    ASSERT_EQ(message_of(
                  qxora_update_SID_in_res_file(second, "two", "/h2", nullptr, nullptr, "/c2")),
              0);
    qxora_destroy_res_file(first);
    qxora_destroy_res_file(second);
    const std::string text = testutil::read_file(path_);
    EXPECT_NE(text.find("QVR_ORACLE_SID=one\n"), std::string::npos) << text;
    EXPECT_NE(text.find("QVR_ORACLE_SID=two\n"), std::string::npos) << text;
}

TEST_F(QxoraRes, OnlyTheSuperUserWritesAndOthersStillRead)
{
    write(defaults());
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_EQ(message_of(qxora_validate_res_file(h)), 0);  // the lock file, as root makes it
    qxora_destroy_res_file(h);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the super-user to become another user";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        qxora_res_file_t *other = qxora_create_res_file(nullptr);
        qxora_resource_t *all = nullptr;
        if (message_of(qxora_get_resources_from_res_file(other, &all)) != 0 || !all)
            _exit(11);
        qxora_destroy_resource(all);
        if (message_of(qxora_update_SID_in_res_file(other, "x", "/h", nullptr, nullptr, "/c")) !=
            24616)
            _exit(12);
        qxora_destroy_res_file(other);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testutil::read_file(path_), defaults());
}

TEST_F(QxoraRes, TheProgramDirectoryComesFromTheFileUnlessGivenBefore)
{
    write("QVR_QXPATH=/a::relative:/b/../c\n\n");
    const struct {
        const char *given;
        const char *expected;
    } rows[] = {{nullptr, "/a:/c:"}, {"QVR_QXPATH=/mine", "/mine"}};
    for (const auto &r : rows) {
        qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(parms, nullptr);
        if (r.given) {
            ASSERT_EQ(message_of(qxora_parms_parse_options_string(parms, r.given)), 0);
        }
        EXPECT_EQ(message_of(qxora_parms_from_res(parms, 0)), 0);
        char *value = nullptr;
        ASSERT_EQ(message_of(qxora_parms_get(parms, "QVR_QXPATH", &value)), 0);
        EXPECT_STREQ(value, r.expected);
        free(value);
        qxora_parms_destroy(parms);
    }
}

}  // namespace

// The Oracle resource file: the bytes validation writes, what a read keeps
// and refuses, SID updates, two writers, and a writer that is not the
// super-user. The expected texts are written here from the format's tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/core/qjsyspaths.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/plants.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// Writes, reads and damages a resource file below a temporary system root and compares it byte for
// byte with texts put together here. Header, defaults and sid_group build the expected image: the
// header, nine commented parameters, then the SID groups. The fixture points the path lookups at
// the temporary root, and message_of reduces a returned error to its number. Later tests bring in
// other processes: readers under another user, lock holders, and a writer stopped at its system
// calls so that the file can be looked at halfway. Those that change user or plant files need the
// super-user and skip themselves otherwise.
const std::string Header =
    "# /qvr/res/qxora.res\n#\n# This file is created by krixoraadmin.  It contains \n"
    "# all the resources required by Krix Oracle.\n#\n\n";

// Frames one parameter as the file has it: its comment between two lone # lines, the entry, and
// the blank line that ends the group. Without that blank line the next entry would fall into the
// same group.
std::string parameter(const std::string &comment_lines, const std::string &entry)
{
    return "#\n" + comment_lines + "#\n" + entry + "\n\n";
}

// The nine parameters in the order validation writes them, whatever order they had before. Only
// the mode and the remove flag vary between tests. Blanks at the ends of some comment lines belong
// to the expected bytes.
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

// Stands before each SID group in a written file, so an image with two SIDs has it twice.
const std::string Sid_comment =
    "#\n# This resource lists the Oracle information that describes\n# a single ORACLE_SID\n#\n";

class QxoraRes : public ::testing::Test {
protected:
    // The order matters: the old system root is saved before it is replaced, and the directories
    // are looked up only afterwards, so that they come out below the temporary root.
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("qxres");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        res_dir_ = find_qvrapps_resdir();
        tmp_dir_ = find_qvrapps_tmpdir().shown();
        // Stops the test when the resource directory is not below the temporary root, since
        // everything after this writes and deletes there and must not touch the machine's real
        // file.
        ASSERT_EQ(res_dir_.rfind(root_, 0), 0u) << res_dir_;
        testutil::run_output("mkdir -p '" + res_dir_ + "' '" + tmp_dir_ + "'");
        path_ = res_dir_ + "/qxora.res";
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(root_);
    }
    // Replaces the whole file; the temporary stream is closed at the end of the statement, so the
    // next call sees all of the text.
    void write(const std::string &text) { std::ofstream(path_) << text; }
    // Gives 0 for no error, the message number for an error that has one, and -1 for an error
    // without a message. It also destroys the error, so the caller must not use it afterwards.
    int message_of(tqv_error_t err)
    {
        const int n = err && err->err ? err->err->structext.id : err ? -1 : 0;
        tqv_error_destroy(err);
        return n;
    }
    std::string root_, saved_root_, res_dir_, tmp_dir_, path_;
};

// The names in dir, sorted, one blank between.
std::string names_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

// The group as an SID update writes it: attributes in alphabetical order, with the library path
// and the TNS directory present but empty when they were passed as null. The connect file is fixed
// at /c, which the updates compared with this text must pass as well.
std::string sid_group(const std::string &sid, const std::string &home)
{
    return Sid_comment + "QVR_ORACLE_CONNECT_FILE=/c\nQVR_ORACLE_HOME=" + home +
           "\nQVR_ORACLE_LIB_PATH=\nQVR_ORACLE_SID=" + sid + "\nQVR_ORACLE_TNS_ADMIN=\n\n";
}

TEST_F(QxoraRes, ValidatingAMissingFileWritesTheHeaderAndTheNineDefaults)
{
    // Under this umask a plain create with mode 0644 would give 0600, so finding 0644 shows that
    // the writer sets the mode itself.
    const mode_t old = umask(077);
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qxora_res_file_exists(h), 0);
    std::string said = testutil::capture_stderr(root_ + "/err", [&] {
        EXPECT_EQ(message_of(qxora_validate_res_file(h)), 0);
    });
    struct stat made {};
    ASSERT_EQ(stat(path_.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u) << "whatever the umask";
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
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // Neither a temporary image nor a backup copy may stay behind after a write that went through.
    EXPECT_EQ(names_in(res_dir_), "qxora.res");
    qxora_destroy_res_file(h);
}

TEST_F(QxoraRes, ValidationKeepsValuesAddsMissingDefaultsAndPutsSidsLast)
{
    // Covers several reading rules at once: blanks around the equals sign are accepted, the
    // unknown resource and the handwritten comment are dropped, and of two groups for orcl the
    // later one wins, giving /u02 and /c2. Validation adds missing parameters but no missing SID
    // attributes, so the group written back has three lines where an update would write five.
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
    // The rows cover a flag in the wrong case, an empty value where one is required, an unknown
    // mode, two parameters in one group, a parameter inside an SID group, and an SID group lacking
    // its connect file. The last row shows that an empty value is allowed for QVR_TMPDIR.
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
        // After a refusal the caller gets no list and the handle keeps no image, so nothing from a
        // half-read file can be used or written back.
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
    // An update replaces the whole group and does not merge: /lib from the first call is gone
    // because this one passes null, and the expected text shows an empty library path.
    ASSERT_EQ(message_of(
                  qxora_update_SID_in_res_file(h, "orcl", "/u02", "/tns", nullptr, "/conn2")),
              0);
    // A missing home is refused before anything is written; the comparison below still finds /u02.
    EXPECT_EQ(message_of(qxora_update_SID_in_res_file(h, "orcl", nullptr, nullptr, nullptr, "/c")),
              24603);
    qxora_destroy_res_file(h);
    EXPECT_EQ(testutil::read_file(path_),
              defaults() + Sid_comment +
                  "QVR_ORACLE_CONNECT_FILE=/conn2\nQVR_ORACLE_HOME=/u02\n"
                  "QVR_ORACLE_LIB_PATH=\nQVR_ORACLE_SID=orcl\nQVR_ORACLE_TNS_ADMIN=/tns\n\n");

    // A new handle makes the lookup read the file from disk and not an image left over from the
    // updates.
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
    // Starts as a non-null value that must never be dereferenced. Finding null afterwards proves
    // that the call stores null for a resource that is not there while still reporting no error.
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
    // Without its header the image is not written.
    EXPECT_EQ(message_of(qxora_delete_resource_from_res_file(h, QXORA_RES_HEADER, nullptr)), 24617);
    // The refused deletion must not have reached the disk: the header is still in the file.
    EXPECT_EQ(testutil::read_file(path_), defaults());
    attrlist_free(key);
    attrlist_free(param);
    attrlist_free(other);
    qxora_destroy_res_file(h);
}

// Reads the resource file in a child as user uid (closing the test's
// descriptor held): 0 when it worked.
pid_t start_reader(uid_t uid, int held = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The child inherits the parent's descriptor of the lock file. Closing it leaves the
        // reader in the position of an unrelated process.
        if (held >= 0)
            close(held);
        alarm(60);  // a reader that waits for a lock fails
        // The group goes first, because once the user id is given up the process may no longer
        // change its group.
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(100);
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        qxora_resource_t *list = nullptr;
        tqv_error_t err = h ? qxora_get_resources_from_res_file(h, &list) : nullptr;
        // Different exit codes tell a failure to make the handle (2), a read error (3) and an
        // empty result (4) apart; 100 above means the change of user failed.
        const int rc = !h ? 2 : err ? 3 : list ? 0 : 4;
        _exit(rc);
    }
    return pid;
}

// Gives -1 when the fork or the wait failed and when a signal ended the child, which includes the
// alarm, so a reader stuck on a lock never looks like a success.
int reader_result(pid_t pid)
{
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                           : -1;
}

// What another user put at the lock's name first (a link, a FIFO, a file or
// directory of its own, a file of its own it holds locked) costs a writer
// nothing: root moves it aside whole and makes its own lock, 0600, and the
// plant stays as it was. Readers, another user's or root's, take no lock.
TEST_F(QxoraRes, WhatAnotherUserPutAtTheLocksNameCostsWritersAndReadersNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    // The reader processes run under another user id and must be able to pass through this
    // directory to reach the file.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    // The SID is there from the start so that the deletion case has something to delete and
    // validation has a group to preserve.
    write(defaults() + Sid_comment +
          "QVR_ORACLE_CONNECT_FILE=/c\nQVR_ORACLE_HOME=/u01\nQVR_ORACLE_LIB_PATH=\n"
          "QVR_ORACLE_SID=orcl\nQVR_ORACLE_TNS_ADMIN=\n\n");
    const std::string lock = tmp_dir_ + "/qxora.res.lck", room = root_ + "/room";
    ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
    attr *key = nullptr;
    attrlist_set(&key, "QVR_ORACLE_SID", "orcl");
    // home is what the file must show for orcl after the call; null means that the group must be
    // gone.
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
    // Removes the lock, what was moved aside under the .refused. names, and the contents of the
    // room. The pattern characters stand outside the quotes so that the shell expands them.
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
            // The shortened text /u0 matches both homes in use, /u01 and /u02, so a deletion has
            // to leave neither.
            EXPECT_EQ(now.find("QVR_ORACLE_HOME=/u0") != std::string::npos, c.home != nullptr);
            if (c.home) {
                EXPECT_NE(now.find(std::string("QVR_ORACLE_HOME=") + c.home), std::string::npos);
            }
            struct stat st {};
            // Uses lstat so that a symbolic link still standing at the name is seen as a link and
            // not as the file it points to.
            ASSERT_EQ(lstat(lock.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0600);
            EXPECT_EQ(plant.changed_or_aside(), "");
            clear();
            // What the call changed is put back for the next.
            h = qxora_create_res_file(nullptr);
            // Brings orcl back to /u01 after an update or a deletion. This call makes a lock of
            // its own, which the second clear removes so that the next plant finds the name free.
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
        // Stricter than the check for writers: a reader may not even move the plant aside, so it
        // has to be unchanged and still at its name.
        EXPECT_EQ(plant.changed(), "");
        clear();
    }
    // Readers take no lock: none there, root's lock, root's lock held by a
    // writer, each is read past at once.
    EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1)), 0);
    // Validation is used here to leave a lock file made by root, first for a reader to meet unheld
    // and then to be held.
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_EQ(message_of(qxora_validate_res_file(h)), 0);
    qxora_destroy_res_file(h);
    EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1)), 0);
    const int holder = testutil::hold_write_lock(lock);
    ASSERT_GE(holder, 0);
    // The descriptor is passed along so that the child closes its copy; the lock stays held by the
    // test while both readers run.
    EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1, holder)), 0);
    EXPECT_EQ(reader_result(start_reader(0, holder)), 0);
    close(holder);
    attrlist_free(key);
}

// Only the super-user opens the writers' lock, so no local user delays a
// writer: not through the lock as writers make it, nor through one an older
// release left readable, which a user opened and read-locked before the
// writer came (that one is made anew).
TEST_F(QxoraRes, ALocalUserCannotOpenTheLockNorDelayAWriter)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the super-user to become another user";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    write(defaults());
    const std::string lock = tmp_dir_ + "/qxora.res.lck";
    // Close and open are checked in one step, since closing the -1 of a failed open fails too. The
    // chmod that follows undoes whatever the umask took from 0644.
    ASSERT_EQ(close(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    struct stat old {};
    ASSERT_EQ(stat(lock.c_str(), &old), 0);
    {
        // The scope keeps the user's read lock in place during the update and releases it before
        // the second attempt below.
        testutil::user_holds user(lock, F_RDLCK);
        ASSERT_TRUE(user.ok()) << "the older lock is open to the user";
        testutil::SleepMovesClock clock;
        qxora_res_file_t *h = qxora_create_res_file(nullptr);
        EXPECT_EQ(message_of(qxora_update_SID_in_res_file(h, "one", "/h1", nullptr, nullptr, "/c")),
                  0);
        qxora_destroy_res_file(h);
        // Sleeps only move the test's clock, so 0 here means that the writer never waited for the
        // lock the user holds.
        EXPECT_EQ(clock.slept(), 0);
    }
    EXPECT_EQ(testutil::read_file(path_), defaults() + sid_group("one", "/h1"));
    struct stat now {};
    ASSERT_EQ(stat(lock.c_str(), &now), 0);
    // The user had the old file open while the new one was made, so its inode number could not be
    // given out again; a different number therefore proves a new file.
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    testutil::user_holds user(lock, F_RDLCK);
    EXPECT_FALSE(user.ok());
}

// A writer waits for another root writer's lock until the deadline in force,
// then fails saying so and leaves the file as it was; once the other lets go
// it writes at once.
TEST_F(QxoraRes, AWriterWaitsForAnotherNoLongerThanTheDeadline)
{
    // The file is validated once without competition, which leaves the lock file in place for the
    // test to hold.
    write(defaults());
    qxora_res_file_t *h = qxora_create_res_file(nullptr);
    ASSERT_EQ(message_of(qxora_validate_res_file(h)), 0);
    const std::string lock = tmp_dir_ + "/qxora.res.lck";
    const int other = testutil::hold_write_lock(lock);
    ASSERT_GE(other, 0);
    const int send = qvr_send_deadline_sec(), recv = qvr_recv_deadline_sec();
    // A deadline of 7 seconds gives 7000 ms of waiting. With 0 the wait is still bounded, at
    // 900000 ms, and the message then has to say 900 s.
    const struct {
        int deadline;
        int64_t waited_ms;
    } rows[] = {{7, 7000}, {0, 900000}};
    // Counts this process's open descriptors. Reading the directory opens one itself, but that
    // happens in both counts and cancels out.
    const auto open_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto fds = open_fds();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.deadline);
        qvr_set_process_deadlines(send, r.deadline);
        // Replaces real sleeping, so the row of 900 seconds passes at once and the waited time can
        // be compared exactly.
        testutil::SleepMovesClock clock;
        tqv_error_t err = qxora_update_SID_in_res_file(h, "one", "/h1", nullptr, nullptr, "/c");
        ASSERT_NE(err, nullptr);
        char *text = tqv_error_get_ascii_text(err);
        EXPECT_NE(std::string(text ? text : "")
                      .find("another writer held it past the deadline (" +
                            std::to_string(r.waited_ms / 1000) + " s)"),
                  std::string::npos)
            << (text ? text : "");
        free(text);
        tqv_error_destroy(err);
        EXPECT_EQ(clock.slept(), r.waited_ms);
        EXPECT_EQ(testutil::read_file(path_), defaults());
        EXPECT_EQ(open_fds(), fds) << "the lock's descriptor is closed";
    }
    // The deadlines hold for the whole process and would otherwise reach the tests that run after
    // this one.
    qvr_set_process_deadlines(send, recv);
    // Closing the descriptor releases the lock. The same handle must then be able to write without
    // waiting, although two updates on it have failed.
    close(other);
    testutil::SleepMovesClock clock;
    EXPECT_EQ(message_of(qxora_update_SID_in_res_file(h, "one", "/h1", nullptr, nullptr, "/c")), 0);
    EXPECT_EQ(clock.slept(), 0);
    qxora_destroy_res_file(h);
    EXPECT_EQ(testutil::read_file(path_), defaults() + sid_group("one", "/h1"));
}

// A writer in a child that stops at each of its system calls for the test
// (ptrace): entry and exit, the call's number and registers. Killed at the
// end of the test at the latest.
class TracedWriter {
public:
    // The child stops itself before it calls write, which gives the parent time to set the trace
    // options; otherwise the first system calls could pass unseen. The options mark system call
    // stops so that they differ from other traps, and kill the child if the test process dies.
    explicit TracedWriter(const std::function<tqv_error_t()> &write)
    {
        pid_ = fork();
        if (pid_ == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            raise(SIGSTOP);
            tqv_error_t err = write();
            _exit(err ? 3 : 0);
        }
        int status = 0;
        ok_ = pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status) &&
              ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) ==
                  0;
    }
    // Acts only on a child that has not been waited for yet. After that its process id may belong
    // to another process, which done_ protects from the kill.
    ~TracedWriter()
    {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would lead two destructors to kill and wait for the same child.
    TracedWriter(const TracedWriter &) = delete;
    TracedWriter &operator=(const TracedWriter &) = delete;
    bool ok() const { return ok_; }
    // To the next stop at a system call: false once the child ended.
    bool next()
    {
        int status = 0;
        // Runs the child to its next stop and passes on a signal that stopped it for another
        // reason, so the writer still receives it. The first resume passes 0, which discards the
        // stop the child raised on itself.
        for (int signal = 0;;) {
            if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal) != 0 ||
                waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
                done_ = true;
                // A child ended by a signal has no exit code of its own and is reported as -1.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            if (WSTOPSIG(status) == (SIGTRAP | 0x80))
                break;
            signal = WSTOPSIG(status);
        }
        // Stops come in pairs, entry then exit, and nothing in the status tells them apart. The
        // flag starts false, so the first stop counts as an entry; skipping a stop would turn all
        // later answers round.
        entering_ = !entering_;
        ptrace(PTRACE_GETREGS, pid_, nullptr, &regs_);
        return true;
    }
    bool entering() const { return entering_; }
    // Read from orig_rax because rax has the return value at the exit stop; this way the number is
    // the same at both stops. The registers used here tie the class to x86-64.
    long call() const { return static_cast<long>(regs_.orig_rax); }
    // The path a descriptor of the child names.
    std::string fd_path(unsigned long long fd) const
    {
        char buf[4096];
        const std::string link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // The text at an address of the child.
    std::string text_at(unsigned long long address) const
    {
        // Zeroed and filled with at most 4095 bytes, so the text always ends inside the buffer,
        // even when the read stops early at the end of a mapping.
        char buf[4096] = {};
        std::ifstream mem("/proc/" + std::to_string(pid_) + "/mem", std::ios::binary);
        mem.seekg(static_cast<std::streamoff>(address));
        mem.read(buf, sizeof buf - 1);
        return buf;
    }
    // The destination of a rename.
    std::string renamed_to() const
    {
        // The destination is the second argument of rename, in rsi, but the fourth of renameat and
        // renameat2, which system calls take in r10.
        if (call() == SYS_rename)
            return text_at(regs_.rsi);
        if (call() == SYS_renameat || call() == SYS_renameat2)
            return text_at(regs_.r10);
        return "";
    }
    // The file a write goes to; a write cut to half its count.
    std::string written_to() const { return call() == SYS_write ? fd_path(regs_.rdi) : ""; }
    // Has to be called at the entry stop, before the kernel reads the count in rdx. A write of
    // 3000 bytes then stores 1500, as if the child had been interrupted in the middle.
    void halve_write()
    {
        regs_.rdx /= 2;
        ptrace(PTRACE_SETREGS, pid_, nullptr, &regs_);
    }
    // Waits for the child as well, so its descriptors and with them its lock are gone when this
    // returns, and marks it done for the destructor.
    void kill_now()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        done_ = true;
    }
    int exit_code() const { return exit_code_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false, done_ = false, entering_ = false;
    int exit_code_ = -1;
    user_regs_struct regs_{};
};

// A writer rewrites the file while a reader looks at every one of its
// system calls: the reader finds the old image whole, then the new one
// whole, never a missing or partial file. A writer killed on the way (with
// half its new image written, just before its rename, just after it)
// leaves the old or the new image whole, which another user reads; the
// next writer clears what the killed one left.
TEST_F(QxoraRes, AReaderSeesOnlyWholeImagesWhateverPointAWriterReached)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the reader is another user: root only";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    // The images that are allowed on disk. The new SID group follows the existing one, so the new
    // image is the old one plus a group.
    const std::string old_image = defaults() + sid_group("one", "/h1");
    const std::string new_image = old_image + sid_group("two", "/h2");
    // Returns the writer as a function that can run either in a traced child or directly. It
    // captures only the pointer to the SID, which is a string literal in all uses here.
    auto update = [](const char *sid) {
        return [sid] {
            qxora_res_file_t *h = qxora_create_res_file(nullptr);
            tqv_error_t err = qxora_update_SID_in_res_file(h, sid, "/h2", nullptr, nullptr, "/c");
            qxora_destroy_res_file(h);
            return err;
        };
    };
    const std::string res_name = path_.substr(path_.rfind('/') + 1);
    // Compares only the last component of the destination, so an absolute path and one relative to
    // a directory both match. Renames to other names, such as the backup, do not.
    auto renames_file = [&](const TracedWriter &w) {
        const std::string to = w.renamed_to();
        return !to.empty() && to.substr(to.rfind('/') + 1) == res_name;
    };
    // Made canonical because the links under /proc show resolved paths. The slash at the end keeps
    // a neighbouring directory whose name merely begins the same from matching.
    const std::string real_dir = std::filesystem::canonical(res_dir_).string() + "/";
    auto writes_image = [&](const TracedWriter &w) {
        return w.written_to().rfind(real_dir, 0) == 0;
    };
    {
        SCOPED_TRACE("a whole run");
        write(old_image);
        TracedWriter w(update("two"));
        ASSERT_TRUE(w.ok());
        bool renewed = false;
        int stops = 0;
        while (w.next()) {
            ++stops;
            const std::string now = testutil::read_file(path_);
            // Allows exactly one change from old to new. The first sight of the new image sets
            // renewed; if the old image came back later, the left side would fail and the
            // assignment on the right would yield false, which ends the test.
            ASSERT_TRUE(now == (renewed ? new_image : old_image) || (renewed = now == new_image))
                << "at system call " << w.call() << ":\n"
                << now;
        }
        EXPECT_EQ(w.exit_code(), 0);
        EXPECT_TRUE(renewed);
        // Guards against a trace that saw hardly any system calls and would therefore prove
        // nothing.
        EXPECT_GT(stops, 10);
        EXPECT_EQ(names_in(res_dir_), "qxora.res");
    }
    // Each row names a stop by the kind of call and by entry or exit. Killed at the entry of the
    // rename, the writer leaves the old image; killed at its exit, the new one. In both cases the
    // backup copy is still there, and the unfinished image only before the rename.
    const struct {
        const char *point;
        bool entering;
        std::function<bool(const TracedWriter &)> at;
        bool halve;
        const std::string &after;
        const char *left;  // the resource directory's names, the new image's shown as NEW
    } rows[] = {
        {"half the new image written", false, writes_image, true, old_image,
         "NEW qxora.res qxora.res.bak"},
        {"just before the rename", true, renames_file, false, old_image,
         "NEW qxora.res qxora.res.bak"},
        {"just after the rename", false, renames_file, false, new_image, "qxora.res qxora.res.bak"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.point);
        write(old_image);
        {
            TracedWriter w(update("two"));
            ASSERT_TRUE(w.ok());
            bool reached = false;
            while (!reached && w.next()) {
                reached = w.entering() == r.entering && r.at(w);
                // The halving has to happen at the entry of the write, while the kill must come
                // after the shortened write is done. One further step to the exit stop gets there,
                // so this row ends here and not through the test above.
                if (r.halve && w.entering() && r.at(w)) {
                    w.halve_write();
                    ASSERT_TRUE(w.next());
                    reached = true;
                }
            }
            // Fails when the writer ran to its end without passing the wanted point, since there
            // would be nothing to kill.
            ASSERT_TRUE(reached);
            w.kill_now();
        }
        EXPECT_EQ(testutil::read_file(path_), r.after);
        std::string left = names_in(res_dir_);
        // The temporary name has a changing end, so it is cut from its start up to the next blank
        // and shown as NEW. For example, .qxora.res.krix.AB qxora.res becomes NEW qxora.res.
        const size_t fresh = left.find("." + res_name + ".krix.");
        if (fresh != std::string::npos)
            left.replace(fresh, left.find(' ', fresh) - fresh, "NEW");
        EXPECT_EQ(left, r.left);
        EXPECT_EQ(reader_result(start_reader(testutil::kOtherUid - 1)), 0);
        testutil::SleepMovesClock clock;  // the killed writer's lock went with it
        // The next writer runs in this process, must not wait, and has to build on whichever image
        // survived, so its group is expected after r.after.
        EXPECT_EQ(message_of(update("three")()), 0);
        EXPECT_EQ(clock.slept(), 0);
        EXPECT_EQ(testutil::read_file(path_), r.after + sid_group("three", "/h2"));
        EXPECT_EQ(names_in(res_dir_), "qxora.res");
    }
}

// Each writer's change goes onto the file as it is when it writes, so a
// writer whose handle read the file earlier does not undo another's SID.
TEST_F(QxoraRes, TwoWritersKeepBothChanges)
{
    write(defaults());
    qxora_res_file_t *first = qxora_create_res_file(nullptr);
    qxora_res_file_t *second = qxora_create_res_file(nullptr);
    qxora_resource_t *all = nullptr;
    // Both handles read the file before either writes, so each has an image without any SID.
    ASSERT_EQ(message_of(qxora_get_resources_from_res_file(first, &all)), 0);
    qxora_destroy_resource(all);
    all = nullptr;
    ASSERT_EQ(message_of(qxora_get_resources_from_res_file(second, &all)), 0);
    qxora_destroy_resource(all);
    ASSERT_EQ(message_of(
                  qxora_update_SID_in_res_file(first, "one", "/h1", nullptr, nullptr, "/c1")),
              0);
    // The second handle's earlier image knows nothing of SID one; writing that image back would
    // remove it.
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
    // Comes after the validation on purpose, so that this part also runs where the change of user
    // has to be skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the super-user to become another user";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Group before user, as the right to change the group is lost with the user id. The exit
        // codes 10, 11 and 12 tell which step failed: the change of user, the read, or the refusal
        // of the write with 24616.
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
    // The list is tidied when it is taken from the file: the empty and the relative entry are
    // dropped, /b/../c becomes /c, and a colon follows each entry kept, which gives /a:/c: as the
    // result.
    write("QVR_QXPATH=/a::relative:/b/../c\n\n");
    const struct {
        const char *given;
        const char *expected;
    } rows[] = {{nullptr, "/a:/c:"}, {"QVR_QXPATH=/mine", "/mine"}};
    for (const auto &r : rows) {
        qxora_parms_t *parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(parms, nullptr);
        // An option given first wins: the later read of the file leaves /mine as it is, without
        // the colon that values from the file receive.
        if (r.given) {
            ASSERT_EQ(message_of(qxora_parms_parse_options_string(parms, r.given)), 0);
        }
        EXPECT_EQ(message_of(qxora_parms_from_res(parms, 0)), 0);
        char *value = nullptr;
        ASSERT_EQ(message_of(qxora_parms_get(parms, "QVR_QXPATH", &value)), 0);
        EXPECT_STREQ(value, r.expected);
        // The value handed out belongs to the caller and is freed apart from the parameters.
        free(value);
        qxora_parms_destroy(parms);
    }
}

}  // namespace

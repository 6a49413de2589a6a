// Block-format parameter files: reading (the format's cases and its bad
// input), writing, the in-place update of one parameter, and replacing a
// file so that a kill before the rename leaves the old one whole.
#include "module/parm/krix_cfg_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "testutil/testfiles.h"

namespace {

// Gives each test its own temporary directory and a path in it named cfg. SetUp creates no file,
// so until a test calls put() or writes through the module the directory is empty. Two tests below
// depend on that when they list the directory to find temporary files.
class CfgFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("krixcfg");
        path = dir + "/cfg";
    }
    void TearDown() override { testutil::remove_tree(dir); }
    // Opening with "wb" empties an existing file without replacing it, so a second put() keeps the
    // file's mode. The length comes from text.size(), not from a terminator, which lets a NUL byte
    // inside the text reach the file.
    void put(const std::string &text)
    {
        FILE *fp = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
    }
    std::string dir, path;
};

// "TYPE:NAME=V|V;..." for each block.
std::string blocks_text(const krix_cfg_file_t *h)
{
    std::string out;
    for (const krix_cfg_block_t *b = h->blocks; b; b = b->next) {
        // Parameters outside a named block show up under application type 0, as in "A=1\nB = 'x
        // y'\n", which gives "0:A=1;B=x y;". Nothing separates blocks except the next number and
        // colon.
        out += std::to_string(b->app_type) + ":";
        for (const attr *a = b->attrs; a; a = a->next) {
            out += a->name;
            // The separator is "=" before the first value and "|" before later ones, so values a,
            // b, c print as "=a|b|c". An attribute without values prints as its bare name.
            const char *sep = "=";
            for (const val *v = a->values; v; v = v->next) {
                out += sep;
                out += v->text;
                sep = "|";
            }
            out += ";";
        }
    }
    return out;
}

TEST_F(CfgFile, ReadsTheFormat)
{
    // Points that are easy to miss in these cases: quotes stay on a USER_PSWD value but are
    // removed from others; a trailing comma continues the list on the next line, even past a
    // comment; an unquoted value may hold a blank; a repeated name keeps its last value. TxnLogs
    // is read as txnlog in the lotus block but as txnlogs in the DB2 block, so the result depends
    // on the block as well as on the text.
    struct {
        const char *text;
        const char *blocks;
    } cases[] = {
        {"DB2 {\n  DB2INSTANCE = db2inst1\n  DB2_OPTIONS = a, b,\n     c\n}\n",
         "1:DB2INSTANCE=db2inst1;DB2_OPTIONS=a|b|c;"},
        {"DB2 {\nUSER_PSWD = \"a, b=c\"  \n}\n", "1:USER_PSWD=\"a, b=c\";"},
        {"A=1\nB = 'x y'\n", "0:A=1;B=x y;"},
        {"A = 1 2\n", "0:A=1 2;"},
        {"lotus {\nQVR_BACKUP_LEVEL = TxnLogs\n}\nDB2 {\nQVR_BACKUP_LEVEL = txnlogs\n}\n",
         "3:QVR_BACKUP_LEVEL=txnlog;1:QVR_BACKUP_LEVEL=txnlogs;"},
        {"# head\nDB2 {\n# in\nA = 1, # why\n 2\n\n}\nOracle\n{\nB\n= 3\n}\n", "1:A=1|2;4:B=3;"},
        {"A=1\nA=2\nB='#x'\n", "0:A=2;B=#x;"},
        {"A=1\r\nPATH=/a b,c\r\n", "0:A=1;PATH=/a b,c;"},
        {"# only a comment\n\n", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        put(c.text);
        krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
        errinfo *rec = krix_cfg_file_read(h);
        // A null result means success. The record's text is printed on failure so that the message
        // can be seen beside the traced input.
        EXPECT_EQ(rec, nullptr) << (rec && rec->text ? rec->text : "");
        EXPECT_EQ(blocks_text(h), c.blocks);
        krix_cfg_file_destroy(h);
    }
}

TEST_F(CfgFile, BadInputNamesItsLineAndKeepsNoBlocks)
{
    struct {
        std::string text;
        // Zero goes with the faults of the line itself: 9000 characters, a control character or a
        // NUL byte. Those texts say "Line" with a capital, and the search below is case-sensitive.
        // The NUL case passes its length, 14, because construction from a plain literal would stop
        // at the NUL.
        int msgnum;
        const char *where;  // in the rendered text
    } cases[] = {
        {"A = 1 'x'\n", 30483, "line 1"},
        {"A=1\nA = 1 = 2\n", 30481, "line 2"},
        {"DB2 {\nA = 1,\n}\n", 30482, "line 3"},
        {"DB2 {\nA = 1\n", 30477, nullptr},
        {"Foo {\n", 74945, "line 1"},
        {"DB2 x\n", 72249, "line 1"},
        {"DB2 {\n= 1\n}\n", 38544, "line 2"},
        {"A\n\n", 72247, "line"},
        {"A=1\nB C\n", 30474, "line 2"},
        {"A B\n", 72249, "line 1"},
        {"A=1\nB='x\n", 38583, "line 2"},
        {"A=1\nB=2\n" + std::string(9000, 'x') + "\n", 0, "Line 3"},
        {"A=1\nB=\x01\n", 0, "Line 2"},
        {std::string("A=1\nB=2\nC=x\0y\n", 14), 0, "Line 3"},
    };
    for (auto &c : cases) {
        // Cut to 40 characters so that the 9000-character case does not flood the trace.
        SCOPED_TRACE(c.text.substr(0, 40));
        put(c.text);
        krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
        // A good file is read first through the same handle, so h->blocks is filled when the bad
        // text arrives. Without this step the null check at the end would also pass for a read
        // that merely left the old blocks alone.
        put("A=1\n");
        ASSERT_EQ(krix_cfg_file_read(h), nullptr);
        ASSERT_NE(h->blocks, nullptr);
        put(c.text);
        errinfo *rec = krix_cfg_file_read(h);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->structext.id, c.msgnum);
        if (c.where) {
            EXPECT_NE(std::string(rec->text ? rec->text : "").find(c.where), std::string::npos)
                << rec->text;
        }
        EXPECT_EQ(h->blocks, nullptr);
        krix_cfg_file_destroy(h);
    }
}

TEST_F(CfgFile, WritesAndReadsBack)
{
    // In the argument list a null ends each attribute's values and one more null ends the whole
    // list. EMPTY therefore has a name and no values.
    attr *list = attrlist_build("A", "x y", nullptr, "B", "1", "2", nullptr, "USER_PSWD",
                                "\t$1$abc def", nullptr, "EMPTY", nullptr, nullptr);
    krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
    ASSERT_EQ(krix_cfg_file_write_attrlist(h, KRIX_APP_MYSQL, list), nullptr);
    // Values holding a blank are quoted, several values are joined by commas, and EMPTY, having no
    // value, gets no line at all.
    EXPECT_EQ(testutil::read_file(path),
              "MySQL {\nA=\"x y\"\nB=1,2\nUSER_PSWD=\"\t$1$abc def\"\n}\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A file that did not exist before is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(krix_cfg_file_read(h), nullptr);
    // The quotes added on writing are gone from A but still part of USER_PSWD, matching what the
    // reading cases expect, so a password value does not come back exactly as it was given.
    EXPECT_EQ(blocks_text(h), "7:A=x y;B=1|2;USER_PSWD=\"\t$1$abc def\";");

    // A line break in a value would make a new line: refused, file unchanged.
    std::string before = testutil::read_file(path);
    // One value has the break in the middle and the other has a lone carriage return at its end.
    // Both the whole-list write and the single update must refuse them.
    for (const char *bad : {"1\nC=2", "x\r"}) {
        attr *evil = attrlist_build("A", bad, nullptr, nullptr);
        EXPECT_NE(krix_cfg_file_write_attrlist(h, 0, evil), nullptr);
        EXPECT_NE(krix_cfg_file_update_parm(h, "A", bad, nullptr), nullptr);
        EXPECT_EQ(testutil::read_file(path), before);
        // The write does not take over the list. The caller frees it, whether the write was
        // refused as here or succeeded as for the first list.
        attrlist_free(evil);
    }
    krix_cfg_file_destroy(h);
    attrlist_free(list);
}

TEST_F(CfgFile, UpdatesOneParameterKeepingTheRest)
{
    // An update removes each line of the old setting, continuation lines and duplicates included,
    // and adds the new one at the end of the block, or of the file if it has no block. For "X =
    // a,\n  b\nY=1" with x=z, both X lines go and "x=z" follows Y=1: names match without regard to
    // case, and the caller's spelling is written.
    struct {
        const char *before;
        const char *name;
        const char *value;
        // Null names no block. An unclosed "DB2 {" is then refused, yet the same text is accepted
        // when the block is named. With two blocks, naming Oracle leaves the A in the DB2 block
        // alone.
        const char *block;
        const char *after;  // none: refused, file unchanged
    } cases[] = {
        {"# top\nDB2 {\n  DB2INSTANCE = db2inst1\n  USER_PSWD = old, \"x\"\n  # keep me\n}\n# end\n",
         "USER_PSWD", "new", nullptr,
         "# top\nDB2 {\n  DB2INSTANCE = db2inst1\n  # keep me\nUSER_PSWD=new\n}\n# end\n"},
        {"DB2 {\n\tA = 1\n}\n", "B", "2", nullptr, "DB2 {\n\tA = 1\nB=2\n}\n"},
        {"DB2 {\nX = a,\n  b\nY=1\n}\n", "x", "z", nullptr, "DB2 {\nY=1\nx=z\n}\n"},
        {"A=1\nB=2\n", "C", "3", nullptr, "A=1\nB=2\nC=3\n"},
        {"A=1", "B", "2", nullptr, "A=1\nB=2\n"},
        {"A=1\nB=2\nA=3\n", "A", "9", nullptr, "A=1\nB=2\nA=9\n"},
        {"DB2 {\nA=1\n}\nOracle {\n  A=2\n}\n", "A", "5", "Oracle",
         "DB2 {\nA=1\n}\nOracle {\nA=5\n}\n"},
        {"DB2 {\nA=1\n", "A", "5", "DB2", "DB2 {\nA=5\n"},
        {"DB2 {\nA=1\n", "A", "5", nullptr, nullptr},
        {"DB2 {\nA = 1 = 2\n}\n", "B", "5", nullptr, nullptr},
        {"DB2 {\nA=1 }\n", "A", "5", nullptr, nullptr},
        {"DB2 { A=1\n}\n", "A", "5", nullptr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.before);
        put(c.before);
        krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
        errinfo *rec = krix_cfg_file_update_parm(h, c.name, c.value, c.block);
        // Compares two truth values: the update must succeed exactly where the case gives a
        // resulting text.
        EXPECT_EQ(rec == nullptr, c.after != nullptr) << (rec && rec->text ? rec->text : "");
        EXPECT_EQ(testutil::read_file(path), c.after ? c.after : c.before);
        krix_cfg_file_destroy(h);
    }
}

// The names in dir, "." and ".." left out.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list. The names come in the order readdir
    // returns them, so callers must not rely on their position.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

// The kernel ends the calling process at its first rename of any kind (the
// moment a crash hurts most), through a seccomp filter; false when the
// filter cannot be installed.
bool die_at_rename()
{
    // Jump offsets count from the following instruction. A rename at index 3 skips 3 and lands on
    // index 7, the kill; renameat skips 2 from index 4 and renameat2 skips 1 from index 5, to the
    // same place. Another architecture skips 4 from index 1 to index 6, which allows the call,
    // since system call numbers differ there. Adding or removing an instruction means recounting
    // these offsets.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without extra privileges the kernel accepts a filter only after no_new_privs is set, so the
    // order matters. Neither can be undone, which is why only a forked child calls this.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

TEST_F(CfgFile, ReplacingKeepsModeAndSurvivesAKillBeforeTheRename)
{
    const std::string before = "DB2 {\nUSER_PSWD=old\n}\n";
    put(before);
    // 0640 differs from the 0600 a new file gets, so the last check can tell a kept mode from a
    // default one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit so that it does not run the parent's exit handlers or flush
    // its copied output buffers. Status 3 means the filter was not installed and 0 that no rename
    // was hit; either one fails the check for death by signal.
    if (pid == 0) {
        if (!die_at_rename())
            _exit(3);
        krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
        krix_cfg_file_update_parm(h, "USER_PSWD", "new", nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSYS);
    EXPECT_EQ(testutil::read_file(path), before);
    // The new text was whole in the temporary file when the process died.
    std::vector<std::string> left = names_in(dir);
    // Exactly two names: the untouched cfg and one temporary file. The temporary's name is not
    // fixed here, so the loop takes whichever entry is not cfg.
    ASSERT_EQ(left.size(), 2u);
    for (const std::string &name : left) {
        if (name == "cfg")
            continue;
        EXPECT_EQ(testutil::read_file(dir + "/" + name), "DB2 {\nUSER_PSWD=new\n}\n");
        unlink((dir + "/" + name).c_str());
    }

    // The same update now runs in the parent, which has no filter, to show that the rename goes
    // through and the mode is carried over to the new file.
    krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
    ASSERT_EQ(krix_cfg_file_update_parm(h, "USER_PSWD", "new", nullptr), nullptr);
    EXPECT_EQ(testutil::read_file(path), "DB2 {\nUSER_PSWD=new\n}\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    krix_cfg_file_destroy(h);
}

// A replacement that cannot be written whole fails, keeps the old file and
// leaves no temporary file beside it.
TEST_F(CfgFile, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string before = "DB2 {\nUSER_PSWD=old\n}\n";
    put(before);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writes beyond 4 bytes fail with EFBIG instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        // The replacement text is 22 bytes, so a limit of 4 cuts it short. The hard limit is
        // lowered too and an unprivileged process cannot raise it again, so this belongs in a
        // child.
        const rlimit small{4, 4};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            _exit(3);
        krix_cfg_file_t *h = krix_cfg_file_create(nullptr, path.c_str());
        errinfo *rec = krix_cfg_file_update_parm(h, "USER_PSWD", "new", nullptr);
        // Status 1 is the expected refusal, 0 would mean the update claimed success, and 3 that
        // the limit could not be set.
        _exit(rec ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testutil::read_file(path), before);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"cfg"});
}

TEST_F(CfgFile, RenameAsideAndDroppedParameters)
{
    put("A=1\n");
    ASSERT_EQ(krix_rename_cfg_file(path.c_str()), nullptr);
    EXPECT_EQ(testutil::read_file(path + ".orig"), "A=1\n");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    put("A=2\n");
    ASSERT_EQ(krix_rename_cfg_file(path.c_str()), nullptr);  // .orig exists: nothing
    EXPECT_EQ(testutil::read_file(path), "A=2\n");
    EXPECT_EQ(testutil::read_file(path + ".orig"), "A=1\n");
    errinfo *rec = krix_rename_cfg_file((dir + "/missing").c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->structext.id, 85976);

    // The block itself is on the stack and only its attribute list is allocated. The list is freed
    // through block.attrs after the removal, because dropping the first entry would change the
    // head.
    krix_cfg_block_t block{0,
                           attrlist_build("A", "1", nullptr, "QVR_DEBUG_FILE", "f", nullptr,
                                          "qvr_encryption", "x", nullptr, "QVR_ENCRYPTION", "y",
                                          nullptr, nullptr),
                           nullptr};
    remove_dropped_parameters(&block);
    std::string names;
    for (const attr *a = block.attrs; a; a = a->next)
        names += std::string(a->name) + ";";
    // Names to drop are compared with regard to case: QVR_ENCRYPTION goes while qvr_encryption
    // stays, unlike the name matching of an update.
    EXPECT_EQ(names, "A;qvr_encryption;");
    attrlist_free(block.attrs);
}

}  // namespace

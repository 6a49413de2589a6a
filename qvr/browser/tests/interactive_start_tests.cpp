// The interactive start's starting-directory loop over a small index: the directory
// found or "/" taken instead, and the root that cannot be browsed or a relative
// directory asking again on standard input until an answer serves or none comes.
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/interactive_start.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/index_standin.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"

using browser_test::BrowsePath;
using browser_test::Index;
using browser_test::posted;

namespace {

// The root's flags as the index gives them (the stand-in's lookup otherwise).
uint32_t RootFlags = 0;
// Added to the type of "/" once the lookup has found it, so a row can add ET_HAS_ACL while the
// index record stays a plain directory. It sits at file scope because the lookup handler is a free
// function with no fixture to reach.
uint64_t RootTypeBits = 0;
// Whether ACL pass-through was on at the lookup of "/".
int PassthroughAtRoot = -1;

browse_entry *flagged_root_lookup(const char *path, browse_entry *ep)
{
    browse_entry *found = browser_test::index_lookup(path, ep);
    // Noted whether or not the root was found, because the row without any index also expects
    // pass-through to be on.
    if (std::string(path) == "/")
        PassthroughAtRoot = static_cast<int>(getAsmVarp()->acl_passthrough);
    if (found && std::string(path) == "/") {
        found->e_flags |= RootFlags;
        found->e_type |= RootTypeBits;
    }
    return found;
}

// Adds a wrapped lookup handler and scripted standard input to the small index. A test fills the
// root's flags and type bits, calls settle, then reads the prompts from the captured error output
// and the messages from posted().
struct StartDir : BrowsePath {
    std::string prompts;
    void SetUp() override
    {
        BrowsePath::SetUp();
        // The lookups ask a media database some earlier case left connected.
        mif_t_reset();
        RootFlags = 0;
        RootTypeBits = 0;
        // Has to follow the base SetUp, which installs the plain index_lookup in this slot.
        indexbr_get()->ops.lookupname = flagged_root_lookup;
        dir("/d");
        dir("/d/sub");
        file("/d/sub/x");
    }
    // settle_start_dir with the answers on standard input; the prompts it printed.
    bool settle(const std::string &answers, int *status)
    {
        char name[] = "/tmp/start_dir_answers.XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
        // Writing left the offset at the end of the file, and dup2 shares that offset, so without
        // the rewind the first read would meet the end of input.
        lseek(fd, 0, SEEK_SET);
        // The open descriptor keeps the file alive, so the name can go at once and nothing is left
        // behind in /tmp.
        unlink(name);
        const int saved = dup(0);
        dup2(fd, 0);
        close(fd);
        // Descriptor 0 was changed underneath stdio. Buffered input from before must be dropped
        // and the end-of-file state cleared, or an earlier row would decide what this one reads.
        __fpurge(stdin);
        clearerr(stdin);
        testing::internal::CaptureStderr();
        const bool ok = settle_start_dir(status);
        fflush(stderr);
        prompts = testing::internal::GetCapturedStderr();
        dup2(saved, 0);
        close(saved);
        // Answers the loop did not consume may still be buffered; they are dropped so that they do
        // not reach the next reader of standard input.
        __fpurge(stdin);
        clearerr(stdin);
        return ok;
    }
    std::string said() const
    {
        std::string all;
        for (const std::string &p : posted())
            all += p;
        return all;
    }
};

TEST_F(StartDir, FindsTheDirectoryOrAsksAgain)
{
    enum root_kind { DIR, PARTIAL, PARTIAL_ACL, NOT_DIR, NONE };
    struct Row {
        const char *name;
        root_kind root;
        const char *start;
        const char *answers;
        bool shell;                      // the shell may start
        const char *cwd;                 // browse_dir afterwards (shell rows)
        std::vector<const char *> said;  // in order
        int asked;                       // prompts printed
    } const rows[] = {
        {"a directory in the index",
         DIR,
         "/d/sub",
         "",
         true,
         "/d/sub",
         {"Current working directory is /d/sub\n"},
         0},
        {"a directory the index lacks",
         DIR,
         "/d/none",
         "",
         true,
         "/",
         {"No index was found for /d/none. The current working directory is /.\n"},
         0},
        {"no index at all",
         NONE,
         "/d",
         "",
         false,
         nullptr,
         {"No files have been backed up for this client. No index was found on the server for "
          "the path /d on this client.\n"},
         0},
        {"a relative directory, then an absolute one",
         DIR,
         "rel",
         "d//sub\n/d//sub\n",
         true,
         "/d/sub",
         {"Starting directory path rel must be an absolute path\n", "<return> will exit.\n",
          "Starting directory path d/sub must be an absolute path\n",
          "Current working directory is /d/sub\n"},
         2},
        {"a root read only in part, no answer",
         PARTIAL,
         "/d",
         "\n",
         false,
         nullptr,
         {"/: Permission denied\n", "<return> will exit.\n"},
         1},
        {"a root with an acl, end of input",
         PARTIAL_ACL,
         "/d",
         "",
         false,
         nullptr,
         {"/: Permission denied (has acl)\n", "<return> will exit.\n"},
         1},
        {"a root that is a file",
         NOT_DIR,
         "/d",
         "",
         false,
         nullptr,
         {"The path '/' is not a directory.\n", "<return> will exit.\n"},
         1},
    };
    // In the row starting with "rel", the first directory is refused and a prompt follows. The
    // answer "d//sub" is cleaned to "d/sub", still relative, and prompts again; "/d//sub" is
    // cleaned to "/d/sub" and accepted, which makes two prompts. An empty line or the end of input
    // gives up instead.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The root entry is dropped so that it is looked up anew. A kept one would still carry the
        // flags and type bits of the row before.
        freeentries(&recover_state_get()->browse_root);
        Index()["/"] = {row.root == NOT_DIR ? ET_REGULAR : ET_DIR, 10, ""};
        if (row.root == NONE)
            Index().erase("/");
        // Both denied rows have a partial root, and the type bit alone tells them apart: it turns
        // "Permission denied" into "Permission denied (has acl)".
        RootFlags = row.root == PARTIAL || row.root == PARTIAL_ACL ? E_PARTIAL : 0;
        RootTypeBits = row.root == PARTIAL_ACL ? ET_HAS_ACL : 0;
        qj_strlcpy(recover_state_get()->browse_dir, row.start, RECOVER_PATH_MAX);
        posted().clear();
        // A value the function would not plausibly store, so an untouched status can be told from
        // one set to 0.
        int status = 12345;
        // Starting from -1 separates "the root was not looked up" from "looked up with
        // pass-through off".
        PassthroughAtRoot = -1;
        getAsmVarp()->acl_passthrough = 0;
        EXPECT_EQ(settle(row.answers, &status), row.shell) << said();
        // On while the index is asked, off again for the shell or the end.
        EXPECT_EQ(PassthroughAtRoot, 1);
        EXPECT_EQ(getAsmVarp()->acl_passthrough, 0u);
        if (row.shell) {
            EXPECT_STREQ(recover_state_get()->browse_dir, row.cwd);
            EXPECT_EQ(status, 12345) << "untouched when the shell may start";
        } else {
            // Ending without a shell is no failure here: status is 0 for a missing index as well
            // as for an unanswered prompt.
            EXPECT_EQ(status, 0);
        }
        // The messages are joined and each expected text is sought behind the start of the one
        // before, which enforces the order yet tolerates other output in between.
        const std::string all = said();
        size_t at = 0;
        for (const char *text : row.said) {
            const size_t found = all.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << all;
            if (found != std::string::npos)
                at = found + 1;
        }
        // Prompts go to standard error and not through posted(), so they are counted in the
        // captured text.
        size_t asked = 0;
        for (size_t p = prompts.find("Enter directory to browse: "); p != std::string::npos;
             p = prompts.find("Enter directory to browse: ", p + 1))
            ++asked;
        EXPECT_EQ(asked, static_cast<size_t>(row.asked)) << prompts;
    }
}

}  // namespace

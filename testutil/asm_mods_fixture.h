// What the special modules' tests share: a tree saved by the walker into a
// stream file and recovered from it through the recover driver, relocated.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace modtest {

using asmtest::noise;
using asmtest::put;
using asmtest::slurp;

inline std::string sh(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

struct Tree : ::testing::Test {
    asmtest::TempDir t;
    std::string root = t.path + "/tree";
    std::string target = t.path + "/target";
    std::string stream = t.path + "/stream";
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    std::string said;
    bool stop_on_error = false;  // the recover's
    char was_mode = 0;
    uint32_t was_magic1 = 0;

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        state.sv_asdf = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        Asm_walk = asm_walk;
        Quit = 0;
        asm_t *a = get_asm_t_varp();
        // Other tests of the program may leave these set.
        was_magic1 = a->magic1;
        a->magic1 = 0;
        a->Bflg = a->Nflg = a->CCflag = 0;
        a->Ignor = 0;
        a->When = 0;
        a->Perm = 0;
        a->Ianswer = 'n';
        a->Iflg = &a->Ianswer;
        was_mode = a->Mode;
    }
    void TearDown() override
    {
        Asm_walk = nullptr;
        std::free(sv.sv_savepoint);
        sv.sv_savepoint = nullptr;
        asm_t *a = get_asm_t_varp();
        asmtest::unrelocate();
        a->Home[0] = '\0';
        a->Mode = was_mode;
        a->magic1 = was_magic1;
        a->Ianswer = 'n';
        set_access_parms(nullptr);
        Quit = 0;
        ASSERT_EQ(chdir(was), 0);
    }
    // Saves dir into file (the stream file by default), ended with FALSE;
    // the walk result.
    int save(const std::string &dir, const std::string &file = "")
    {
        // The walk uses the calling thread's block, not the one an earlier
        // save of another thread left in the context.
        sess.sv_asmt = nullptr;
        std::free(sv.sv_savepoint);
        sv.sv_savepoint = nullptr;
        get_asm_t_varp()->Mode = 's';
        std::snprintf(get_asm_t_varp()->Home, ASM_HOME_MAX, "%s/", dir.c_str());
        FILE *fp = std::fopen((file.empty() ? stream : file).c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        std::string name = dir;
        std::vector<char *> p{name.data(), nullptr};
        char **pp = p.data();
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_save(&sv, &pp); });
        bool_t more = FALSE;
        EXPECT_TRUE(__qjmo_xdr_bool(&sess.sv_xdr, &more));
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        EXPECT_EQ(chdir(was), 0);
        return r;
    }

    // Recovers the stream file with from relocated to into (from empty: in
    // place), the names below prefixes (absent: all); the run status.
    int recover(const std::string &from, const std::string &into, const std::string &file = "",
                char mode = 'r', char **prefixes = nullptr)
    {
        if (from.empty())
            asmtest::unrelocate();
        else
            asmtest::relocate(from, into);
        get_asm_t_varp()->Mode = mode;
        FILE *fp = std::fopen((file.empty() ? stream : file).c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        svsess_t rs{};
        rs.sv_stop_on_error = stop_on_error;
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, prefixes); });
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        return r;
    }
};

// A tree with the walker's modules installed; recovers go from the tree
// into the target.
struct InstalledTree : Tree {
    void SetUp() override
    {
        Tree::SetUp();
        asm_layer_install();
        state.sv_use_atime = 1;
    }
    void TearDown() override
    {
        asm_seam_reset();
        file_skip_holes_reset();
        Tree::TearDown();
    }
    int recover() { return Tree::recover(root, target); }
};

}  // namespace modtest

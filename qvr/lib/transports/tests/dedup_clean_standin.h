// The stand-in dedup console tools for the runner's and the console
// operations' tests: one directory of links to the stand-in script, put on
// PATH through the library (so that the environment children get follows)
// once per process, as the system keeps the texts; removed at exit.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace dedupclean {

inline int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}
inline std::string text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

inline void put(const std::string &path, const std::string &body)
{
    std::ofstream(path, std::ios::binary) << body;
}

struct Tools {
    std::string dir, root, env_dir, env_path;
    const char *env_home = "HOME=/home/someone";
};

inline Tools &tools()
{
    static Tools *t = [] {
        auto *t = new Tools;
        if (qj_sysroot().empty()) {
            t->root = testutil::make_temp_dir("dedupprocroot");
            qj_set_sysroot(t->root);
        }
        t->dir = testutil::make_temp_dir("dedupproc");
        for (const char *n : {"qvrdvcli", "qvrdedvane", "qvrdvagent_local", "qvrexec"})
            if (symlink(DEDUPCLI, (t->dir + "/" + n).c_str()) != 0)
                ADD_FAILURE() << "cannot link " << n;
        t->env_dir = "DEDUPCLI_DIR=" + t->dir;
        t->env_path = "PATH=" + t->dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
        qj_putenv(t->env_dir.c_str());
        qj_putenv(t->env_path.c_str());
        qj_putenv(t->env_home);
        std::atexit([] {
            testutil::remove_tree(tools().dir);
            if (!tools().root.empty())
                testutil::remove_tree(tools().root);
        });
        return t;
    }();
    return *t;
}

class StandIn : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tools().dir;
        for (const char *n : {"qvrdvcli", "qvrdedvane", "qvrdvagent_local", "qvrexec"})
            for (const char *x : {".out", ".err", ".exit", ".signal", ".perlabel", ".failkeys"})
                unlink((dir_ + "/" + n + x).c_str());
        unlink((dir_ + "/calls.log").c_str());
        tmp_ = find_qvrtmpdir();
        qj_mkdirpath(tmp_.c_str(), 0700);
        before_ = names_in_tmp();
        saved_debug_ = Debug;
    }
    void TearDown() override { Debug = saved_debug_; }
    std::string calls() { return testutil::read_file(dir_ + "/calls.log"); }
    // The files of the temporary directory that were not there when the
    // case began: earlier cases of the process share the directory.
    int files_in_tmp()
    {
        int n = 0;
        for (const std::string &name : names_in_tmp())
            n += before_.count(name) == 0;
        return n;
    }
    std::set<std::string> names_in_tmp()
    {
        std::set<std::string> names;
        if (DIR *d = opendir(tmp_.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string log(const std::string &body)
    {
        const std::string p = dir_ + "/out.log";
        put(p, body);
        return p;
    }

    std::string dir_, tmp_;
    std::set<std::string> before_;
    int32_t saved_debug_ = 0;
};

}  // namespace dedupclean

// A private system root for the network tests: a resolver simulation file
// and a debug file whose trace lines count the questions sent on to the
// system's resolver.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

class NetSandbox {
    testutil::ScopedSysroot sysroot_;  // the root before the sandbox's, put back last

public:
    std::string dir;

    NetSandbox() : dir(testutil::make_temp_dir("qjnet."))
    {
        qj_set_sysroot(dir);
        qj_set_progname("nettest");
    }

    ~NetSandbox()
    {
        dfclose();
        Debug = 0;
        QjTrace = 0;
        if (!dir.empty())
            nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Writes the simulation file; it is read by the resolver's first use.
    void write_rdlr(const std::string &text) const
    {
        mkdir((dir + "/qvr").c_str(), 0755);
        mkdir((dir + "/qvr/debug").c_str(), 0755);
        std::ofstream(dir + "/qvr/debug/rdlr") << text;
    }

    // Trace lines of the pass-through go to our debug file from now on.
    void trace()
    {
        dfopen(debug_path().c_str());
        Debug = 7;
    }

    std::string debug_path() const { return dir + "/debug.log"; }

    std::string debug_text() const
    {
        std::ifstream in(debug_path());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    int count(const std::string &needle) const
    {
        std::string text = debug_text();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // Questions that went on to the system's getaddrinfo and getnameinfo.
    int forward_asks() const { return count("calling external libc getaddrinfo()"); }
    int reverse_entries() const { return count("qj_inet_getnameinfo(): ENTER"); }

private:
    static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
    {
        return ::remove(path);
    }
};

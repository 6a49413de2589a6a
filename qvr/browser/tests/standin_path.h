// Stand-in programs found along the program search path by the recover command's
// tests: "qvrexec" (the snapshot helpers' script) and "recover", which keeps what it
// was given in files beside it. One directory per process, put in front of PATH once
// (the process's environment copies would leak each replaced value).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/proc/qjuser.h"
#include "testutil/testfiles.h"

namespace browser_test {

// The directory, emptied of what an earlier test left there.
inline std::string standin_dir()
{
    static const std::string dir = [] {
        const std::string d = testutil::make_temp_dir("recoverstandin.");
        symlink(SNAPHELPER, (d + "/qvrexec").c_str());
        // A child recover (-a first): its arguments and list by save set, its exit as
        // exit.ID says, hanging while hang.ID exists (after sending the process
        // term.ID names a termination signal), or until a termination signal ends it
        // well while quit.ID exists. A remote recover: its arguments and
        // standard input.
        std::ofstream(d + "/recover") << R"(#!/bin/sh
d=$(dirname "$0")
if [ "$1" = -a ]; then
    n=$(echo "$5" | tr / _)
    for a; do echo "$a"; done > "$d/args.$n"
    cat "$7" > "$d/list.$n"
    echo "child $5 done"
    if [ -f "$d/quit.$n" ]; then
        sleep 300 >/dev/null 2>&1 & s=$!
        trap 'kill $s; exit 0' TERM
    fi
    [ -f "$d/term.$n" ] && kill -TERM $(cat "$d/term.$n")
    [ -f "$d/hang.$n" ] && exec sleep 300
    [ -f "$d/quit.$n" ] && wait
    [ -f "$d/exit.$n" ] && exit $(cat "$d/exit.$n")
    exit 0
fi
printf '%s\n' "$@" > "$d/remote.args"
cat > "$d/remote.stdin"
echo remote done
)";
        chmod((d + "/recover").c_str(), 0755);
        const char *path = getenv("PATH");
        qj_putenv2(("PATH=" + d + ":" + (path ? path : "")).c_str());
        return d;
    }();
    testutil::run_output("cd '" + dir +
                         "' && find . -mindepth 1 ! -name recover ! -name qvrexec -delete");
    return dir;
}

}  // namespace browser_test

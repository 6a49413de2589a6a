// The deliverables a road test runs: the build's files, or, when
// KRIX_TEST_INSTALLED names an installation prefix (scripts/test installs the
// release build into a scratch DESTDIR and names its usr/), the installed
// ones: programs from its sbin/, shared libraries from its lib/. A file the
// installation lacks is not replaced by the built one: the road then fails.
#pragma once

#include <cstdlib>
#include <string>

namespace testutil {

inline std::string deliverable(const std::string &built)
{
    const char *prefix = std::getenv("KRIX_TEST_INSTALLED");
    if (!prefix || !*prefix)
        return built;
    const std::string name = built.substr(built.rfind('/') + 1);
    const bool library = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
    return std::string(prefix) + (library ? "/lib/" : "/sbin/") + name;
}

}  // namespace testutil

// The system root a case sets for its private tree, put back for the next
// case of the same process when the case ends.
#pragma once

#include <string>

#include "liblocal/core/qjsyspaths.h"

namespace testutil {

class ScopedSysroot {
public:
    ScopedSysroot() : saved_(qj_sysroot()) {}
    ~ScopedSysroot() { qj_set_sysroot(saved_); }
    ScopedSysroot(const ScopedSysroot &) = delete;
    ScopedSysroot &operator=(const ScopedSysroot &) = delete;

private:
    std::string saved_;
};

}  // namespace testutil

// The wrapped transaction calls of the Lotus tests (-Wl,--wrap in
// lotus/CMakeLists.txt): this binary's link only, never the programs'.
#include "lotus/tests/txn_fault.h"

#include <atomic>

#include "xbsa/xbsa.h"

extern "C" {
int __real_BSABeginTxn(BSA_Handle handle);
int __real_BSAEndTxn(BSA_Handle handle, BSA_Vote vote);
int __wrap_BSABeginTxn(BSA_Handle handle);
int __wrap_BSAEndTxn(BSA_Handle handle, BSA_Vote vote);
}

namespace {

std::atomic<int> Begin_rc{0}, End_rc{0};

}  // namespace

namespace txn_fault {

void fail_next(Call call, int rc)
{
    (call == Call::begin ? Begin_rc : End_rc).store(rc);
}

void clear()
{
    Begin_rc.store(0);
    End_rc.store(0);
}

}  // namespace txn_fault

int __wrap_BSABeginTxn(BSA_Handle handle)
{
    if (const int rc = Begin_rc.exchange(0))
        return rc;
    return __real_BSABeginTxn(handle);
}

int __wrap_BSAEndTxn(BSA_Handle handle, BSA_Vote vote)
{
    const int rc = __real_BSAEndTxn(handle, vote);
    if (const int planted = End_rc.exchange(0))
        return planted;
    return rc;
}

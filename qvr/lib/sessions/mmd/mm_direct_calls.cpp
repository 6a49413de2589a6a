// The appliance index's answers for the server-independent save streams, as Client Direct installs them.
#include "qvr/lib/sessions/mmd/mm_direct_calls.h"

#include <atomic>
#include <cerrno>

#include "messages/errtype.h"

namespace {

constexpr mm_direct_calls kNone{};
std::atomic<const mm_direct_calls *> Calls{nullptr};

}  // namespace

void mm_set_direct_calls(const mm_direct_calls *calls)
{
    Calls.store(calls);
}

const mm_direct_calls &mm_direct()
{
    const mm_direct_calls *c = Calls.load();
    return c ? *c : kNone;
}

errinfo *mm_direct_missing()
{
    return err_set(1, ENOTSUP);
}

// The slot for the parser of remote device names' host part.
#include "qvr/lib/client/devhost_hook.h"

#include <atomic>
#include <strings.h>

#include "messages/debug.h"

namespace {

std::atomic<devhost_fn> Devhost{nullptr};

}  // namespace

void set_devhost_fn(devhost_fn fn)
{
    if (fn)
        Devhost.store(fn, std::memory_order_release);
}

char *devhost_of(const char *devfull)
{
    if (devhost_fn fn = Devhost.load(std::memory_order_acquire))
        return fn(devfull);
    if (devfull && strncasecmp(devfull, "rd=", 3) == 0)
        DPRINTF(1, "devhost_of: no device name parser installed for '%s'\n", devfull);
    return nullptr;
}

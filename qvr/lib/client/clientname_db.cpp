// The process-wide client-name database slot.
#include "qvr/lib/client/clientname_db.h"

#include <atomic>

namespace {

std::atomic<resdb *> Clientname_db{nullptr};

}  // namespace

void set_clientname_db(resdb *db)
{
    // The release store pairs with the acquire load in get_clientname_db, so a reader also sees
    // what preceded the store.
    Clientname_db.store(db, std::memory_order_release);
}

resdb *get_clientname_db()
{
    return Clientname_db.load(std::memory_order_acquire);
}

// The media database's answers for client names, device checks and index paths, as installed.
#include "qvr/lib/client/client_mmdb.h"

#include <atomic>
#include <cerrno>

#include "messages/errtype.h"

namespace {

// Forwards requests to the call table last installed, held in one atomic pointer that starts out
// null. Each forwarder tests both the table and the entry it needs, so a table may leave entries
// null.
std::atomic<const client_mmdb_calls *> Calls{nullptr};

const client_mmdb_calls *calls() { return Calls.load(); }

}  // namespace

void client_set_mmdb_calls(const client_mmdb_calls *c) { Calls.store(c); }

ss_lst *client_fetchss_name(int flags, const char *client, const char *ssname, int64_t time,
                            int level, int extra)
{
    // Loaded once into a local, so the tests and the call use the same table even if another
    // thread installs a different one in between.
    const client_mmdb_calls *c = calls();
    return c && c->fetchss_name ? c->fetchss_name(flags, client, ssname, time, level, extra)
                                : nullptr;
}

void client_free_ss_list(ss_lst *list)
{
    if (const client_mmdb_calls *c = calls(); c && c->free_list)
        c->free_list(list);
}

errinfo *client_id_map_of(const client_id_map *query, client_id_map **result)
{
    // Cleared before forwarding, so the caller finds null after ENOTSUP too;
    // client_volume_operation leaves *result alone in that case.
    if (result)
        *result = nullptr;
    const client_mmdb_calls *c = calls();
    return c && c->client_id_map ? c->client_id_map(query, result) : err_set(1, ENOTSUP);
}

errinfo *client_volume_operation(resdb *db, const char *operation, const char *device,
                                 reslist **result, void *poll_arg, const char *mount_mode)
{
    const client_mmdb_calls *c = calls();
    return c && c->volume_operation
               ? c->volume_operation(db, operation, device, result, poll_arg, mount_mode)
               : err_set(1, ENOTSUP);
}

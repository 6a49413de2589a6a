// The stand-in's media database daemon for the media-database benchmarks:
// an application key for the credential service, the routes of the
// programs the client reaches, and the client pointed at it.
#pragma once

#include <cstdint>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/qvrsimd_proc.h"

namespace mmdb_bench {

// Save-set id n, the same on every call (no time or host in it).
inline qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Starts proc and points this process's media-database client at it.
inline bool start(qvrsimd_test::Proc &proc)
{
    static constexpr int32_t kAppid = 43;
    static const unsigned char kAppKey[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5,
                                                         8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2,
                                                         6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
    if (!proc.write_file("appkey." + std::to_string(kAppid),
                         std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)) ||
        !proc.start() || !proc.route(390109, 2) || !proc.route(390113, 1) || !proc.route(390107, 6))
        return false;
    qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
    mmdb_server("localhost");
    mmdb_control(1);
    return true;
}

}  // namespace mmdb_bench

// The stand-in server as the source of the data-zone key, as a backup meets
// it: its master daemon keeps the key a test chooses and hands it out
// obscured, and the thread's server names it, so that the AES wrapper's key
// look-up (qvr_datazone_key) reaches it. Header only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/masterd.h"
#include "testutil/resdb_fixture.h"

namespace testutil {

class DatazoneServer {
public:
    // Starts the server with key (32 bytes) as its data-zone key and makes
    // it the thread's server; the AES caches start empty. False (with the
    // reason in error()) when the server does not start.
    bool start(const unsigned char *key)
    {
        const unsigned char *obscurer = qvr_datazone_obscurer();
        std::string kept(32, '\0');
        for (size_t i = 0; i < 32; ++i)
            kept[i] = static_cast<char>(key[i] ^ obscurer[i]);
        if (!server_.proc.write_file(QVRSIMD_DATAZONE_KEYFILE, kept) || !server_.start() ||
            !server_.proc.route(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS))
            return false;
        name_server("localhost");
        aes_reset_caches();
        return true;
    }
    std::string error() { return server_.error(); }
    // The thread's server from now on (absent: none, so no key can be had).
    static void name_server(const char *host)
    {
        qvr_t *t = get_qvr_t_varp();
        std::free(t->qvr_server);
        t->qvr_server = host ? strdup(host) : nullptr;
    }
    ~DatazoneServer()
    {
        name_server(nullptr);
        aes_reset_caches();
    }

private:
    resdbt::StandIn server_;
};

}  // namespace testutil

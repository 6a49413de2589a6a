// The save-file layer's path lookup: the session's qvr_lookup
// (recover_calls.h) with the path as the name and the qualifier as an
// as-of time.
#pragma once

#include <cstdint>

struct errinfo;
struct saverec;

// The answer of qvr_lookup: status 0 with the found record (owned, free
// with xdr on __xdr then free()), otherwise the status.
struct qvr_lookup_reply {
    int32_t status;
    saverec *rec;
};

// Looks a path up in the thread's session (its index in a direct session,
// else the server); the error of qvr_lookup when it fails.
errinfo *qvr_lookup_path(const char *key, int qualifier, qvr_lookup_reply *reply);
// The server's data-zone key: server_info.h.

// The save-file layer's path lookup: the call forwards to a table of
// operations that a test double may replace; the table installed at start
// asks the session's qvr_lookup (recover_calls.h) with the path as the name
// and the qualifier as an as-of time.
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

struct mm_seam_ops {
    errinfo *(*qvr_lookup)(const char *key, int qualifier, qvr_lookup_reply *reply);
};

// Replaces the table (copied); absent restores the empty table. Install
// before threads call through it.
void mm_seam_set_ops(const mm_seam_ops *ops);
// The table installed at start, for doubles that replace only some slots.
const mm_seam_ops *mm_seam_default_ops();

// Looks a path up through the table.
errinfo *qvr_lookup_path(const char *key, int qualifier, qvr_lookup_reply *reply);
// The server's data-zone key: server_info.h.

// A recover's start at the backup server for the thread's session. Client
// Direct keeps the session's recover attributes for each stream the start
// hands out, so that its recover set-up finds them.
#pragma once

#include <cstdint>

struct errinfo;
struct rlist_t;
struct rstart_reply;

// Procedure 65 with rlist and flag; *reply (the caller's: xdr_rstart_reply
// on __xdr) holds the recover streams, its error the server's refusal.
// Server-independent: one stream (id 1) over a copy of rlist, nothing
// sent; after the server's answer the thread's recover attributes are released.
errinfo *qvr_rstart(rlist_t *rlist, uint32_t flag, rstart_reply *reply);

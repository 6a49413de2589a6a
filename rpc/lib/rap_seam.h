// The resource administration services the RPC authentication settings read:
// resource ids and lists, remote queries (rap_getids, rap_retrieve), local
// database queries (resdb_query), the attempt settings of the RAP client, and
// the network-entry parser. The resource framework proper provides all but the
// parser later; until then the queries answer from in-memory fixtures that
// tests install.
#pragma once

#include <cstdint>
#include <sys/socket.h>

struct attr;
struct errinfo;
struct CLIENT;

// Resource id: 32 identity bytes (24 significant) and a sequence number
// (the resource's change count).
struct resid {
    unsigned char identity[32];
    uint64_t seq;
};

struct residlist {
    residlist *next;
    resid id;
};

struct resource {
    attr *attrs;  // owned
    resid id;
};

// A node can be passed wherever a resource is expected.
struct reslist {
    reslist *next;
    resource res;
};

// A resource database handle; only its identity matters to these callers.
struct resdb;

void reslist_free(reslist *list);
void residlist_free(residlist *list);
// New node holding the list (taken over) and a copy of the id (zero when absent).
reslist *reslist_new(const resid *id, attr *attrs);
reslist *reslist_findattr(reslist *list, const char *name, const char *value);

// Ids of at most `count` resources matching `query`; the time stamp of the reply.
errinfo *rap_getids(attr *query, int count, residlist **ids, int32_t *stamp, CLIENT *clnt);
// The resources of `ids` with the `wanted` attributes (absent: all).
errinfo *rap_retrieve(residlist *ids, attr *wanted, reslist **out, CLIENT *clnt);
// Writes the attributes of `res` (each replacing the stored one of that name)
// and its sequence number into the resource of the same identity; on success
// res's id is the stored one. `word` is the request's enumeration word.
errinfo *rap_update(resource *res, int word, CLIENT *clnt);
errinfo *resdb_query(resdb *db, attr *query, attr *wanted, int max, reslist **out);

void rap_set_max_auth_attempts(int count);
void rap_set_auth_attempt_timeout(int64_t seconds);

// RAP per-process settings this layer keeps.
struct rap_p_varp {
    int max_auth_attempts;        // 8 at start
    int64_t auth_timeout_sec;     // 86400 at start
    int64_t auth_timeout_usec;
};
rap_p_varp *get_rap_p_varp();

// Splits "host[/mask]"; the mask is an address or a prefix length for the
// text's family. host is new; free() it. errinfo on a bad mask.
errinfo *parse_network_entry(const char *text, char **host, struct sockaddr_storage *mask);

// Fixtures (tests, and programs without a resource framework). The seam takes
// over the list; absent clears it. The remote store answers rap_getids and
// rap_retrieve on any client; a fixture database answers resdb_query.
void rap_seam_set_remote(reslist *resources);
// The next remote or local query fails with this code and text instead.
void rap_seam_set_error(int code, const char *text);
resdb *rap_seam_db_open(reslist *resources);
void rap_seam_db_close(resdb *db);

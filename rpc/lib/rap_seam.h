// The resource administration services the RPC authentication settings and
// the privilege checks use: resource ids and lists, remote queries
// (rap_getids, rap_retrieve, rap_update), local database queries
// (resdb_query), opening, updating and closing directory-store and server
// databases, the attempt settings of the RAP client, and the network-entry
// parser. The resource framework proper provides all but the parser later;
// until then every database answers from in-memory fixtures that tests (or a
// program without the framework) install.
#pragma once

#include <cstdint>
#include <sys/socket.h>

struct attr;
struct errinfo;
struct CLIENT;

#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resource.h"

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

// Database handles: update replaces, attribute by attribute, the stored
// resource of the same identity and hands back its new sequence number;
// close releases the handle (both kinds of handle).
errinfo *resdb_update(resdb *db, resource *res);
errinfo *resdb_close(resdb *db);

// Opens a directory-store database. The attribute names of `directories` are
// directory paths (values: the types each holds); `flags` take open(2)'s
// access modes, `mode` is the permission of directories created.
errinfo *resdb_dir(attr *directories, int flags, int mode, resdb **out);
// A new connection to a server's resource database.
errinfo *qvr_resdb_net(const char *server, resdb **out);
// resdb_query on the server's database through the process's connection.
errinfo *qvr_resdb_query_count(const char *server, attr *query, attr *selection, int max,
                               reslist **out);
// The keep-invalid-files switch of the resource database (1 at start): when
// off, unreadable resource files are removed instead of kept aside.
void set_save_invalid_file(int flag);
int get_save_invalid_file();

// Where the server's and the local agent's resource databases live (texts
// that live as long as the process).
const char *find_qvrresdb();
const char *find_qvrlaresdb();
// "1.0.57.48(3)": identity bytes up to the last non-zero one, then the
// sequence number; valid until the calling thread's next call.
const char *resid_string(const resid *id);

void rap_set_max_auth_attempts(int count);
void rap_set_auth_attempt_timeout(int64_t seconds);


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

// Named fixture databases: a directory path that resdb_dir opens, or a server
// name that qvr_resdb_net and qvr_resdb_query_count reach. The seam takes over
// the list; absent unregisters the name (opening it then fails as a missing
// directory or an unreachable server does). Handles opened on a name share its
// store, so what one updates the next opening sees.
void rap_seam_db_register(const char *path, reslist *resources);
void rap_seam_server_register(const char *server, reslist *resources);
struct rap_seam_db_state {
    const reslist *resources;  // the store (borrowed)
    int flags;                 // of the last opening; -1 before one
    int mode;
    int opens;                 // openings so far
    int open_handles;          // openings not closed yet
    int updates;               // successful updates
    int save_invalid;          // the keep-invalid-files switch at the last opening
};
// State of a registered path (else server); false when neither is known.
bool rap_seam_db_state_of(const char *name, rap_seam_db_state *state);

// Operations that can be made to fail once: the next call of the operation
// returns this code and text instead of doing its work.
enum rap_seam_op { RAP_SEAM_OPEN = 1, RAP_SEAM_UPDATE = 2, RAP_SEAM_CLOSE = 3 };
void rap_seam_set_op_error(rap_seam_op op, int code, const char *text);

// The per-thread client cache: what the server's "QVR client" resource says
// about one client (name, index path, OS type, aliases, id), which server
// holds the client resources and its open database, and the decisions of
// retention-policy look-ups (clientpolicy.h).
//
// State: one cc_t per thread, made on the thread's first get_cc_t_varp and
// cleaned (cc_t_clean) when the thread ends. Nothing here locks; a block and
// its cc_indexdb belong to their thread. Invariants: the client fields are
// all absent (and the id zero) after every reset; cc_indexdb_external is 1
// exactly while cc_indexdb is a handle the caller owns; the policy lists
// only grow while cc_policy_cache is on and are emptied when it is turned
// off or the index server changes.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;
struct reslist;
struct resdb;

// One retention decision; an empty-string group answers every save set and
// group of that client.
struct cc_policy {
    cc_policy *next;
    char *client;
    char *group;    // absent, "" or a group name
    char *saveset;  // absent or a save-set name
    uint32_t browse;
    uint32_t retention;
};

struct cc_poolret {
    cc_poolret *next;
    char *pool;
    uint32_t retention;
};

struct cc_t {
    char *cc_name;
    char *cc_indexpath;
    int32_t cc_indexpath_full;  // cc_indexpath is absolute with links resolved
    char *cc_ostype;
    attr *cc_aliases;  // from "aliases" on; only the first is read
    int32_t cc_policy_cache;
    reslist *cc_policies;        // every "QVR policy" while caching is on
    cc_policy *cc_policylist;    // newest first
    cc_poolret *cc_poolretlist;  // newest first
    char *cc_indexserver;        // opened at the next use, then cleared
    resdb *cc_indexdb;
    int32_t cc_indexdb_external;  // cc_indexdb is the caller's: never closed here
    qjui_t cc_clientid;
};

// The calling thread's block, made on its first call; never absent.
cc_t *get_cc_t_varp();
// A new empty block (caller frees it with cc_t_clean).
cc_t *cc_t_init();
// Closes an own index database, frees everything and the block itself.
void cc_t_clean(cc_t *cc);
// 0 empties the policy caches and the client fields; then stores the flag.
void set_policy_cache(int on);
// Reloads the named client with the given id and registers its name and
// aliases in the process's client-name cache; that registration's error is
// answered, absent otherwise (also when no client was found).
errinfo *reload_client_cache(const char *name, qjui_t id);
// Uses db (kept, never closed here; absent releases it) for the client
// resources; drops an own database, the index server and all caches.
void set_indexpath_db(resdb *db);
// Names the server whose database is opened at the next use (absent: the
// server host); ignored while a caller's database is set.
void set_indexpath_server(const char *server);
// Encodes the thread's client fields (loading `name` first) or decodes them
// into the thread's block, which should be fresh; free does nothing.
bool_t xdr_client_cache(XDR *xdrs, const char *name);

// For the index-path, policy and client-name code of this directory.

// Clears the client fields, and with `policies` the three policy caches.
void cc_t_reset(cc_t *cc, int policies);
// Opens the recorded index server's database once (a failure is not
// retried) and answers cc_indexdb, absent when there is none.
resdb *cc_open_indexdb(cc_t *cc);
// Whether name ("localhost": this host) is the cached client or an alias.
int cc_is_current_client(cc_t *cc, const char *name);
// Makes name the cached client (fetched by "name", then by "aliases")
// unless it already is; the fields stay empty when nothing is found.
void cc_load_client(cc_t *cc, const char *name, const qjui_t *id);

// The database for one operation: the thread's index database, else a
// temporary connection to `server` (absent: the server host) closed by the
// destructor. error() is what a failed open answered.
class cc_db {
public:
    explicit cc_db(const char *server = nullptr);
    ~cc_db();
    cc_db(const cc_db &) = delete;
    cc_db &operator=(const cc_db &) = delete;
    resdb *get() const { return db_; }
    errinfo *error() const { return err_; }
    bool temporary() const { return temp_; }

private:
    resdb *db_ = nullptr;
    errinfo *err_ = nullptr;
    bool temp_ = false;
};

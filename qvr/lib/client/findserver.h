// Server discovery and the server's resource database connections: the
// openers of the server's and the local agent's network databases, the
// thread's cached server connection (qvr_t's svcdb, svcdb_server; see
// qvr/lib/rap/server_resdb.h for the cached query), the search for the
// backup server, client lists and the two recovery privileges.
//
// State: the cached connection and the broadcast reply list are per thread
// (qvr_t) and take no lock; the broadcast server cache is per process (one
// name, filled once by the first broadcast that finds a server, never
// cleared), read and filled under one mutex. The openers set the process's
// authentication service name as a side effect.
#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "qvr/lib/rap/server_resdb.h"

struct attr;
struct errinfo;
struct qjmoauth_parms;
struct reslist;
struct residlist;
struct resdb;
struct resource;
struct val;

// A new connection to the local agent's database of `host` (exec daemon,
// 390113 v1, service "qvrexec"); *out absent on error. The caller closes it.
errinfo *qvr_ladb_net(const char *host, resdb **out);

// Makes the thread's cached connection belong to `server` and be open;
// hands the (still cached, not to be closed) handle out when `out` is given.
errinfo *qvr_resdb_connect(const char *server, resdb **out);
// The thread's cached handle or absent; still owned by the cache.
resdb *get_Svcdb();
// The cached handle when one is open, whatever its server; otherwise
// connects to `server`. The handle stays the cache's.
errinfo *reget_Svcdb(const char *server, resdb **out);
// One operation through the cached connection; a failure drops the
// connection (the next call reopens it) and is returned.
errinfo *qvr_resdb_update(const char *server, resource *res);
errinfo *qvr_resdb_retlist(const char *server, residlist *ids, attr *selection, reslist **out);

// *flag is 0 only when a "QVR" resource says "Encryption at rest"
// "Disabled", else 1; left alone on error. Without a handle the cached
// connection to qvr_getserverhost() is used; a given handle is not closed.
errinfo *qvr_resdb_encryption_at_rest_is_enabled(resdb *db, int *flag);

// A record whose second member is the create function.
struct resdb_creator;
typedef errinfo *(*resdb_create_fn)(resdb_creator *self, void *arg);
struct resdb_creator {
    void *context;
    resdb_create_fn create;
};
// Calls creator->create up to 5 times while it answers new warnings
// (severity 0-2 with a message number not seen before); returns the first
// error of severity above 2, a repeated warning, or the last warning.
errinfo *resdb_create_handle_warnings(resdb_creator *creator, void *arg);

// The chosen server, a new string (the caller frees it); never fails: falls
// back to the default host. Tries the default host, the candidate, the
// other name, the local agent's "servers", then the broadcast; a name is
// tested at most once per search (ignoring case). A broadcast answer is
// taken only when it is on the configured servers file, when that file
// lists any server. A name is reachable when a master daemon client can be
// made for it. verbose prints message 3817.
char *qvr_findserver(const char *candidate, const char *other, int verbose);
char *qvr_findadminserver(int verbose);
// The index host: default_host itself, or the remote host holding the path
// (a text of the calling thread, valid until its next call; the path on
// that host is copied into path_buffer, 12288 bytes, when one is given).
// When the current directory cannot be found: message 86957 and
// default_host, without ending the process.
const char *qvr_findindex(const char *default_host, char *path_buffer, int verbose);

// Broadcast of 390109 v2 procedure 0. The reply callback gets the running
// call's qvr_broadcast_ctx as its context. Result lists are the caller's.
struct qvr_broadcast_ctx {
    int first_only;
    int (*name_fn)(const char *host, char *buffer, size_t size);
};
typedef int (*qvr_reply_fn)(void *results, struct sockaddr *address, void *context);
val *qvr_servers(const char *client, int first_only, qvr_reply_fn reply);
val *qvr_getservers(const char *client);
// The reply callback: adds the responder's first name to the thread's reply
// list unless a similar name is there; returns the context's first_only.
int qvr_servers_reply(void *results, struct sockaddr *address, void *context);
// The process's broadcast server (a text living for the process) or absent.
const char *qvr_find_broadcast_server(const char *client);
// Message 3816 for the program; returns 0.
int workaround(const char *program);

// The "name" of the host's "QVR" (resp. "QVRLA") resource into buffer; 0 on
// success, 1 on failure (printed when the debug level is above 0).
int get_name_from_qvrd(const char *host, char *buffer, size_t size);
int get_name_from_qvrexecd(const char *host, char *buffer, size_t size);

// Sorted client name lists (the caller frees them) or absent.
val *qvr_get_client_names(resdb *db);
val *qvr_getclients(const char *server);
val *qvr_getaccessclients(const char *server, qjmoauth_parms *caller);
int qvr_has_server_privilege(const char *server, const char *privilege);
int qvr_is_server_administrator(const char *server, qjmoauth_parms *caller);
int can_direct_remote_recover(const char *server);
int can_cross_platform_recover(const char *server);

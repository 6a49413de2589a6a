// Client names, ids and state: the name under which the backup server knows
// a host, whether two names stand for one client, client ids, a client's
// "client state", the process's caches of client names and of inactive
// clients (kept in the portability library, filled from the server's
// client resources) and the backup server's host as this host sees it.
//
// State (process-wide, never freed): the notification file name (filled by
// the first population), the last population time (0 until one succeeds),
// the server host (computed on first use) and the cluster-query switch in
// the process session block. Name look-ups query the client-name database
// (clientname_db.h), which may be unset.
#pragma once

#include <cstddef>
#include <ctime>

#include "liblocal/data/qjuuid.h"

struct errinfo;
struct resdb;
struct val;

// Inactive "client state" values.
extern const char *const Inactive_client_states[5];

// The server's name for host ("localhost": this host), as a new string the
// caller frees; absent for an absent or empty name or an unknown client.
// Look-up failures are printed, never answered.
char *clientname(const char *host);
// The same without the "localhost" rule: the client-name cache, an address's
// primary host name, the client-name database (by alias, then by name;
// a hit is registered in the client-name cache), then reverse resolution.
char *get_client_by_name(const char *name);

// 1 when a and b are one text, name one host, or name one client.
int similarnames(const char *a, const char *b);
// 1 when name is in list ignoring case or similar to one of its values.
int similarname(const val *list, const char *name);
// 1 when both names have the same client name (ignoring case), or, with the
// cache's update style 1, when the cache says they are one client.
int similarclients(const char *a, const char *b);

// Registers name with its aliases (not copied) in the client-name cache /
// the client-state cache (under the client-state mutex). Out of memory or a
// failed add: the system error 12.
errinfo *update_clients_list_cache(const char *name, const val *aliases);
errinfo *update_clients_state_list_cache(const char *name, const val *aliases);

// Touches the notification file in the resource directory (3 attempts);
// message 198263 when it cannot be written or no population named it yet.
errinfo *client_state_changed_send_notification();
// Repopulates when the notification file is newer than the last population;
// answers the last population time (0 after a failed repopulation).
time_t check_for_client_state_change_notif();
// Rebuilds the client-state cache from the client-name database's inactive
// clients (emptied only when some are found); the new population time, or 0
// on failure (the last population time then unchanged).
time_t populate_inactive_clients_cache();

// Copies the "client state" of client (looked up by alias, then by name) into
// buffer (bounded by size; unchanged when there is none). A query error is
// printed and answered.
errinfo *get_client_state(resdb *db, const char *client, char *buffer, size_t size);

// 1 when text is a client id (53 characters, id type 4); *id set when given.
int valid_clientid_qjui_str(const char *text, qjui_t *id);
// The client's "client OS type" copied into buffer, which must hold it;
// absent when there is none. Uses the thread's client cache.
char *get_client_ostype(const char *client, char *buffer);

// 0 when NO_CLU_QUERY is exactly "TRUE" (read once per process), else 1.
int clu_query_allowed();
// The backup server's host name as this host sees it: the owner of the
// resource directory (the virtual server host on a cluster, else this host).
// Computed once; the library owns the text.
const char *qvr_getserverhost();

// The dedup settings of a client as the backup server's resources hold
// them: the client's and the dedup nodes' resources, the attribute lists
// derived from them, the parameter reader of a dedup-agent session start,
// and locating the agent program.
#pragma once

#include <cstddef>

#include "qvr/lib/transports/ddup_start.h"

struct attr;
struct errinfo;
struct reslist;
struct resdb;
struct rlist_t;

// The attributes of the client's "QVR client" resource (name, group when
// given) as a new list the caller frees; with several, the one naming node
// or ss_name (57777 and the first otherwise). Absent on a query error or
// when there is none. "save set" and "De-duplication client name" removed.
attr *get_ddup_client_res_attrs(const char *server, const char *group, const char *client,
                                const char *ss_name, const char *node);
attr *ddup_client_res_attrs_in(resdb *db, const char *group, const char *client,
                               const char *ss_name, const char *node);
// The "QVR De-duplication Node" resources (the caller frees), absent on error.
reslist *get_ddup_node_res(const char *server);
reslist *ddup_node_res_in(resdb *db);

// New lists the caller frees: the node and client names under their
// media-database names, and those media-database names copied when present.
attr *get_ddup_mdbattrs(const attr *attrs);
attr *get_known_ddup_attrs(const attr *attrs);

// 1 with a copy of that save set's attributes in *out (the caller's) when a
// save set of the recover list was made through the agent; else 0.
int is_ddup_recover(const rlist_t *list, attr **out);

// The reader of ddup_session_start: *session (the session's own
// attribute list) is replaced by its merge with the node resource of the
// server that its "server" names (the thread's server when absent).
// out->from_replication is read as given.
errinfo *ddup_read_params(int mode, attr **session, ddup_params *out);
// The same against an open resource database.
errinfo *ddup_read_params_in(resdb *db, int mode, attr **session, ddup_params *out);

// The directory that holds name: name's own when it has a '/', else the
// first PATH entry (then ".") with an executable regular file of that name,
// else the dedup service's bindir. A new string the caller frees, or absent
// (also when the file has more than one hard link: 84738 is posted).
char *find_origin_ex(const char *name);
// The executable path of name in buffer (12288 bytes suffice): beside its
// origin or in the installation's sibling directories; name itself when
// none is found or name is empty.
const char *execpath_ex(const char *name, char *buffer, size_t size);

// The server's resource databases as the other layers reach them: where the
// server's and the local agent's databases live, a new connection to a
// server's database, and the thread's cached connection that count queries
// go through.
#pragma once

struct attr;
struct errinfo;
struct reslist;
struct resdb;

// find_qvrresdb and find_qvrlaresdb, the databases' paths, are locators.
#include "qvr/lib/rap/locators.h"

// A new connection to the server's database (its remote monitoring program,
// authenticating for "qvrd"); *out is absent on error. The caller closes it
// through its close slot.
errinfo *qvr_resdb_net(const char *server, resdb **out);
// resdb_query through the calling thread's cached connection, made to
// `server` (opened when missing, when the name differs or when its server
// closed it, as one that went away does). A failed query drops the
// connection; the next call opens a new one.
errinfo *qvr_resdb_query_count(const char *server, attr *query, attr *selection, int max,
                               reslist **out);
// Closes the thread's cached connection and forgets its server.
void Svcdb_cleanup();
// The same for the given thread state (absent ignored); returns it. The
// handle field is cleared before the handle is closed.
struct qvr_t;
qvr_t *Svcdb_cleanup_with_varp(qvr_t *t);
// Makes the thread's cached connection belong to `server` (compared with
// case, remembered cut to 280 characters) and open; one its server closed is
// replaced. On error no handle is cached and the name stays remembered.
errinfo *qvr_svcdb_connect(const char *server);

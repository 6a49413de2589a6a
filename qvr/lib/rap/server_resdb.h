// The server's resource databases as the other layers reach them: where the
// server's and the local agent's databases live, a new connection to a
// server's database, and the thread's cached connection that count queries
// go through.
#pragma once

struct attr;
struct errinfo;
struct reslist;
struct resdb;

// The paths under the system root (texts that live as long as the process).
const char *find_qvrresdb();
const char *find_qvrlaresdb();

// A new connection to the server's database (its remote monitoring program,
// authenticating for "qvrd"); *out is absent on error. The caller closes it
// through its close slot.
errinfo *qvr_resdb_net(const char *server, resdb **out);
// resdb_query through the calling thread's cached connection, made to
// `server` (opened when missing or when the name differs). A failed query
// drops the connection; the next call opens a new one.
errinfo *qvr_resdb_query_count(const char *server, attr *query, attr *selection, int max,
                               reslist **out);
// Closes the thread's cached connection and forgets its server.
void Svcdb_cleanup();

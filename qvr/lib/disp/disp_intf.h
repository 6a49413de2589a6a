// The connection to the dispatcher daemon per server and service type: made
// to program 390114 v1 over TCP, the service started on it with procedure 1,
// then kept in the calling thread's cache and checked with procedure 0
// before every reuse. Nothing is shared between threads; no lock is taken.
//
// Errors are records of the thread's message ring (msg_free releases their
// texts); absent means success.
#pragma once

#include "qvr/lib/disp/disp_common.h"

struct CLIENT;
struct errinfo;

// The connection for server (absent: the session's backup server) and
// service type in *out, which must be empty; the connection stays the
// cache's (never destroy it). Type outside 1-6: 98738.
errinfo *disp_get_client(const char *server, CLIENT **out, int service_type);
// Makes a connection (three attempts, 3 s apart), starts the service and
// caches it; the master daemon's service name is registered again on every
// path.
errinfo *disp_create_client(const char *server, int service_type);
// Procedure 1 on the connection; 98741, 98742 or 98743 when it cannot be used.
errinfo *disp_create_client_helper(int service_type, CLIENT *clnt);
// Destroys the cached connection of that server and type; 98738 for a bad type.
errinfo *disp_release_client(const char *server, int service_type);
// Destroys every cached connection of the calling thread.
void disp_release_all_clients();

// The cache: entries one per server (names compared ignoring case).
struct disp_info {
    char *server;
    CLIENT *clnts[7];
    disp_info *next;
};
errinfo *disp_info_prepare(const char *server, int service_type);
disp_info *disp_info_find(const char *server);
CLIENT *disp_clnt_get(const char *server, int service_type);
// Destroys the connection held in the slot, if any, and stores clnt.
void disp_clnt_set(const char *server, int service_type, CLIENT *clnt);

// Where the index client's connections and sessions go: the appliance-
// resident index for its own connections (clntzv, idx_zv_backend.h), the
// index daemon for every other; index_client.h holds the rest of the client.
#pragma once

#include "qvr/lib/sessions/index/index_client.h"

// The appliance's connection when the parameters' attributes say "Server
// independent client direct" = "True", else the daemon's. *client is the
// caller's (clnt_destroy_with_auth).
errinfo *index_pconn(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client);
// Starts a session on either kind of connection and sets the handle's
// table to that kind's; on failure *handle stays absent.
errinfo *index_start(CLIENT *client, const char *client_name, uint32_t name_space,
                     int32_t session_type, int wait_if_busy, index_handle_t **handle);

// Whole-index operations on a connection without a session, answered by
// the connection's kind.
errinfo *index_rmhost(CLIENT *client, const char *client_name);
errinfo *index_crossck(CLIENT *client, const char *client_name);
errinfo *index_info(CLIENT *client, const char *client_name, uint32_t name_space,
                    qvrfx_query *query, qvrfx_stat *stats);
errinfo *index_flush(CLIENT *client, const char *client_name);

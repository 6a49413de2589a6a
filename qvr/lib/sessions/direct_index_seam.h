// What the index client and the save path use of the Client Direct layer
// and the appliance-resident index, before that layer exists: each call
// forwards to a table of operations that the layer (or a test double)
// installs. With nothing installed there is no appliance index (no
// connection is the appliance's, its operations answer "not supported"),
// direct file access is not in use (a save is done at once, a flush may run
// at any time) and detaching a direct-file recover stream does nothing.
#pragma once

#include <cstdint>

#include "qvr/lib/sessions/index_client.h"

struct XDR;
struct qvr_t;

struct direct_index_ops {
    bool (*is_zv_connection)(CLIENT *client);
    errinfo *(*index_pconn_zv)(qjmosvc_parms *parms, qj_authgen_cred_list *creds,
                               CLIENT **client);
    errinfo *(*index_start_zv)(CLIENT *client, const char *client_name, uint32_t name_space,
                               int32_t session_type, int wait_if_busy, index_handle_t **handle);
    void (*index_set_zv_funcs)(const index_funcs_t **slot);
    errinfo *(*index_rmhost_zv)(CLIENT *client, const char *client_name);
    errinfo *(*index_crossck_zv)(CLIENT *client, const char *client_name);
    errinfo *(*index_info_zv)(CLIENT *client, const char *client_name, uint32_t name_space,
                              qvrfx_query *query, qvrfx_stat *stats);
    errinfo *(*index_flush_zv)(CLIENT *client, const char *client_name);
    bool (*df_can_flush)(qvr_t *session);
    bool (*dfsave_done)(void *save_context, int success);
    void (*xdrdfr_detach)(XDR *xdrs, void *arg);
};

// Replaces the table (copied; absent slots keep the behaviour above);
// absent restores the empty table. Install before threads call through it.
void direct_index_set_ops(const direct_index_ops *ops);

bool is_zv_connection(CLIENT *client);
errinfo *index_pconn_zv(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client);
errinfo *index_start_zv(CLIENT *client, const char *client_name, uint32_t name_space,
                        int32_t session_type, int wait_if_busy, index_handle_t **handle);
// Stores the appliance table's address into *slot (absent without one).
void index_set_zv_funcs(const index_funcs_t **slot);
errinfo *index_rmhost_zv(CLIENT *client, const char *client_name);
errinfo *index_crossck_zv(CLIENT *client, const char *client_name);
errinfo *index_info_zv(CLIENT *client, const char *client_name, uint32_t name_space,
                       qvrfx_query *query, qvrfx_stat *stats);
errinfo *index_flush_zv(CLIENT *client, const char *client_name);
bool df_can_flush(qvr_t *session);
bool dfsave_done(void *save_context, int success);
void xdrdfr_detach(XDR *xdrs, void *arg);

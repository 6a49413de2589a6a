// The XBSA session's connection to the client file index: authentication
// (credentials, or the appliance settings of a server-independent session),
// the index session on the application's name space, the index hint, and
// its end.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_session.h"

struct attr;
struct CLIENT;
struct errinfo;
struct index_handle_t;
struct qj_authgen_cred_list;
struct qjmosvc_parms;

// What the index session needs of the credential service and the index
// client (theirs by default); tests set doubles. Absent members keep the
// defaults.
struct qxbsa_index_calls {
    errinfo *(*acquire)(const char *server, const char *service, attr *attrs, int methods,
                        qj_authgen_cred_list **creds, qjmosvc_parms **parms);
    errinfo *(*connect)(qjmosvc_parms *parms, qj_authgen_cred_list *creds, CLIENT **client);
    errinfo *(*start)(CLIENT *client, const char *index_client, uint32_t name_space,
                      int32_t session_type, int wait_if_busy, index_handle_t **handle);
    errinfo *(*hint)(index_handle_t *handle, int hint);
    errinfo *(*end)(index_handle_t *handle, int32_t endop);
    // Releases a connection and its authentication.
    void (*destroy)(CLIENT *client);
};
void qxbsa_set_index_calls(const qxbsa_index_calls *calls);
const qxbsa_index_calls &qxbsa_index_calls_in_use();

int _qxbsa_open_index_session(qxbsa_session_t *s, qxbsa_index_t *index);
int _qxbsa_auth_index_session(qxbsa_session_t *s, qxbsa_index_t *index);
int _qxbsa_close_index_session(qxbsa_session_t *s, qxbsa_index_t *index);
int _qxbsa_need_index_hint(qxbsa_session_t *s);
// Posts the index-hint failure as the warning it is; the caller's error is freed.
void qxbsa_index_hint_failed(qxbsa_session_t *s, errinfo *err);
// The server-independent attributes (index: the index session's set, else
// the save set's) set on list in their order.
void qxbsa_add_server_independent_attrs(qxbsa_session_t *s, attr **list, bool index);

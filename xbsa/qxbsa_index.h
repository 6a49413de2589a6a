// The XBSA session's connection to the client file index: authentication
// (credentials, or the appliance settings of a server-independent session),
// the index session on the application's name space, the index hint, and
// its end.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_session.h"

struct attr;
struct errinfo;

int _qxbsa_open_index_session(qxbsa_session_t *s, qxbsa_index_t *index);
int _qxbsa_auth_index_session(qxbsa_session_t *s, qxbsa_index_t *index);
int _qxbsa_close_index_session(qxbsa_session_t *s, qxbsa_index_t *index);
int _qxbsa_need_index_hint(qxbsa_session_t *s);
// Posts the index-hint failure as the warning it is; the caller's error is freed.
void qxbsa_index_hint_failed(qxbsa_session_t *s, errinfo *err);
// The server-independent attributes (index: the index session's set, else
// the save set's) set on list in their order.
void qxbsa_add_server_independent_attrs(qxbsa_session_t *s, attr **list, bool index);

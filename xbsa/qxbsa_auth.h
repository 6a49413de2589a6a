// Identifying the calling application, authenticating the session with the
// backup server, and the retry rule for failed server requests.
#pragma once

#include "xbsa/qxbsa_session.h"

struct errinfo;
struct qjmoauth_parms;

// The server side of the authentication and the pause between tries (the
// credential service's parameter request and the portability library's
// sleep by default); tests set doubles. Absent members keep the defaults.
struct qxbsa_auth_calls {
    errinfo *(*parms)(const char *server, int32_t appid, qjmoauth_parms **out);
    void (*sleep_ms)(int milliseconds);
};
void qxbsa_set_auth_calls(const qxbsa_auth_calls *calls);
// A pause through the calls in use.
void qxbsa_pause_ms(int milliseconds);

int _qxbsa_identify_session(qxbsa_session_t *s, const ObjectOwner *owner);
int _qxbsa_auth_session(qxbsa_session_t *frame, qxbsa_session_t *s);
// 0 without an error; QXBSA_RC_NETWORK_RETRY after the pause when another
// try is due; QXBSA_RC_NETWORK_ERROR otherwise.
int _qxbsa_is_retryable_error(qxbsa_session_t *s, const errinfo *error, int delay_seconds);
// The client library start and authentication of BSAInit.
int qxbsa_start_and_authenticate(qxbsa_session_t *s);

// Identifying the calling application, authenticating the session with the
// backup server, and the retry rule for failed server requests.
#pragma once

#include "xbsa/qxbsa_session.h"

struct errinfo;

int _qxbsa_identify_session(qxbsa_session_t *s, const ObjectOwner *owner);
int _qxbsa_auth_session(qxbsa_session_t *frame, qxbsa_session_t *s);
// 0 without an error; QXBSA_RC_NETWORK_RETRY after the pause (qj_sleep_ms)
// when another try is due; QXBSA_RC_NETWORK_ERROR otherwise.
int _qxbsa_is_retryable_error(qxbsa_session_t *s, const errinfo *error, int delay_seconds);
// The client library start and authentication of BSAInit.
int qxbsa_start_and_authenticate(qxbsa_session_t *s);

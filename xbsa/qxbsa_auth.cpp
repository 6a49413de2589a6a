// Identifying the calling application, authenticating with the server, the retry rule.
#include "xbsa/qxbsa_auth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "module/app/krix_appid.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/retry_run.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_credentials.h"
#include "xbsa/qxbsa_message.h"

namespace {

// One round of tries with the application recorded last.
errinfo *try_parms(qxbsa_session_t *s, int32_t appid)
{
    s->network_retries = 0;
    for (;;) {
        auto **parms = reinterpret_cast<qjmoauth_parms **>(&s->auth_parms);
        if (*parms) {
            free_qjmoauth_parms(*parms);
            *parms = nullptr;
        }
        errinfo *err = qjmo_parms(s->options.server_name, nullptr, "qvrstat", nullptr, appid,
                                  nullptr, parms);
        int r = _qxbsa_is_retryable_error(s, err, 30);
        if (r != QXBSA_RC_NETWORK_RETRY)
            return err;
        err_free(err);
    }
}

}  // namespace

int _qxbsa_identify_session(qxbsa_session_t *s, const ObjectOwner *owner)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_identify_session"), owner))
        return r;
    int r = _qxbsa_check_objectowner(s, owner);
    if (r)
        return _qxbsa_return(s, r, owner);
    s->application_id = -1;
    s->credential = nullptr;
    s->index.name_space = -1;
    if (const qxbsa_application *row = qxbsa_find_application(owner->bsaObjectOwner)) {
        s->application_id = row->id;
        s->credential = row->credential;
        s->index.name_space = row->name_space;
        return _qxbsa_return(s, 0, owner);
    }
    _qxbsa_message(s, BSA_RC_AUTHENTICATION_FAILURE, QXBSA_FORM_LONG, owner->appObjectOwner,
                   owner->bsaObjectOwner);
    return _qxbsa_return(s, BSA_RC_AUTHENTICATION_FAILURE, owner);
}

int _qxbsa_is_retryable_error(qxbsa_session_t *s, const errinfo *err, int delay)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_is_retryable_error"), err, delay))
        return r;
    if (!err)
        return _qxbsa_return(s, 0, err, delay);
    uint32_t limit = s->options.no_busy_errors == 1 || s->options.max_start_retries < 0
                         ? 0
                         : static_cast<uint32_t>(s->options.max_start_retries);
    int r = QXBSA_RC_NETWORK_ERROR;
    // A caller that set a receive deadline waits no longer than it between
    // tries, and retries for no longer than it in all: a server gone
    // mid-backup must not hold each stripe's start for minutes.
    const int32_t deadline = s->options.mmd_recv_timeout;
    if (deadline > 0 && delay > deadline)
        delay = deadline;
    const int64_t now = static_cast<int64_t>(qj_time(nullptr));
    if (s->network_retries == 0)
        s->retrying_since = now;
    const bool past_deadline = deadline > 0 && now - s->retrying_since + delay > deadline;
    // A server seen not answering leaves the session its wind-down alone:
    // no retry waits for it again (rpc_note_no_answer).
    const bool silent = rpc_server_silent();
    if (s->network_retries < limit && !past_deadline && !silent) {
        if (tqv_retryable_rpc_err(err)) {
            // Said before the wait, so that whoever watches knows why it waits.
            const std::string line = rpc_retry_line(err->text, delay,
                                                    static_cast<int>(s->network_retries + 1),
                                                    static_cast<int>(limit));
            _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG, line.c_str());
            int pause_ms = delay * 1000 + static_cast<int>(qj_ts_rand() % 2000);
            if (deadline > 0 && pause_ms > deadline * 1000)
                pause_ms = deadline * 1000;
            qj_sleep_ms(pause_ms);
            ++s->network_retries;
            r = QXBSA_RC_NETWORK_RETRY;
        }
    } else {
        char text[160];
        int64_t from = 0, seen = 0;
        if (silent && rpc_server_silence(&from, &seen))
            snprintf(text, sizeof text,
                     "The server has not answered for %lld s. No more retry will be attempted.",
                     static_cast<long long>((qj_monotonic_us() - from) / 1000000));
        else if (past_deadline)
            snprintf(text, sizeof text,
                     "The receive deadline (%d s) has passed. No more retry will be attempted.",
                     static_cast<int>(deadline));
        else
            snprintf(
                text, sizeof text,
                "The maximum number of retries (%d) has been met. No more retry will be attempted.",
                static_cast<int>(limit));
        _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text);
    }
    int code = err->code < 0 ? -err->code : err->code;
    _qxbsa_message(s, r, QXBSA_FORM_LONG, (code / 1000) % 10, code % 1000,
                   err->text ? err->text : "");
    return _qxbsa_return(s, r, err, delay);
}

int _qxbsa_auth_session(qxbsa_session_t *frame, qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(frame))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(frame, QXBSA_ID("_qxbsa_auth_session"), s))
        return r;
    if (_qxbsa_check_bsahandle(s))
        return _qxbsa_return(frame, BSA_RC_BAD_HANDLE, s);
    s->authenticated = 0;
    krix_app_keys_load();
    qjmo_authinit(s->options.server_name, nullptr, s->application_id, s->credential);
    errinfo *err = try_parms(s, -1);
    if (err && err->code >= 30000 && err->code <= 39999 && err->code % 1000 == 13) {
        err_free(err);
        const qxbsa_application *fallback = qxbsa_fallback_application();
        qjmo_authinit(s->options.server_name, nullptr, fallback->id, fallback->credential);
        err = try_parms(s, fallback->id);
    }
    if (err) {
        err_free(err);
        return _qxbsa_return(frame, QXBSA_RC_NETWORK_ERROR, s);
    }
    ObjectOwner owner{};
    if (_qxbsa_copy_objectowner(s, &owner, &s->owner)) {
        _qxbsa_message(s, BSA_RC_AUTHENTICATION_FAILURE, QXBSA_FORM_LONG, s->owner.appObjectOwner,
                       s->owner.bsaObjectOwner);
        return _qxbsa_return(frame, BSA_RC_AUTHENTICATION_FAILURE, s);
    }
    if (auto *parms = static_cast<qjmoauth_parms *>(s->auth_parms)) {
        free(parms->user);
        parms->user = strndup(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner);
    }
    s->authenticated = 1;
    return _qxbsa_return(frame, 0, s);
}

int qxbsa_start_and_authenticate(qxbsa_session_t *s)
{
    char host[256];
    qj_getlocalhost(host, sizeof host);
    qvrlib_init(host);
    return _qxbsa_auth_session(s, s);
}

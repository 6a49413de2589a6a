// The session record's making and end, and the ends of an object and of a
// transaction over the save and restore paths.
#include "xbsa/qxbsa_ops.h"

#include <cstdlib>

#include "qvr/lib/sessions/save/save_start.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_options.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"

int qxbsa_end_data(qxbsa_session_t *s)
{
    return qxbsa_restore_end(s) ? 0 : qxbsa_save_end_data(s);
}

int qxbsa_end_txn(qxbsa_session_t *s, BSA_Vote vote)
{
    qxbsa_restore_end(s);
    return qxbsa_save_end_txn(s, vote);
}

int _qxbsa_create_qxbsa_session_t(qxbsa_session_t **out)
{
    if (!out)
        return QXBSA_RC_BAD_PARAMETER;
    auto *s = static_cast<qxbsa_session_t *>(calloc(1, sizeof(qxbsa_session_t)));
    if (!s)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    s->application_id = -1;
    s->index.name_space = -1;
    s->magic = QXBSA_MAGIC;
    int r = _qxbsa_init_qxbsa_sequence_t(s, &s->stack);
    if (r == 0)
        r = _qxbsa_init_qxbsa_options_t(s, &s->options);
    if (r == 0)
        r = _qxbsa_init_qxbsa_index_t(s, &s->index);
    if (r == 0)
        r = _qxbsa_init_qxbsa_query_t(s, &s->query);
    if (r != 0) {
        _qxbsa_delete_qxbsa_message_t(s->messages);
        free(s->options.log_dir);
        s->magic = QXBSA_FREED_MAGIC;
        free(s);
        *out = nullptr;
        return r == QXBSA_RC_BAD_PARAMETER ? BSA_RC_ABORT_SYSTEM_ERROR : r;
    }
    qxbsa_session_set_live(s, true);
    *out = s;
    return 0;
}

int _qxbsa_close_session(qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, qxbsa_function_id("_qxbsa_close_session"), s);
    if (r != 0)
        return r;
    // What a transaction still holds ends with it: an object left open
    // votes abort, so a half-written object is never committed.
    if (_qxbsa_find_function(s, nullptr, &s->stack, QXBSA_FN_BSABeginTxn) == BSA_RC_MATCH_EXISTS) {
        bool open = _qxbsa_find_function(s, nullptr, &s->stack, QXBSA_FN_BSACreateObject) ==
                        BSA_RC_MATCH_EXISTS ||
                    _qxbsa_find_function(s, nullptr, &s->stack, QXBSA_FN_BSAGetObject) ==
                        BSA_RC_MATCH_EXISTS;
        int ended = qxbsa_end_txn(s, open ? BSAVote_ABORT : BSAVote_COMMIT);
        // A save set's end the server refused (a network error code) is a
        // failed end as well: the session stays for another try.
        _qxbsa_change_result(s, &ended, BSA_RC_ABORT_SYSTEM_ERROR, 0);
        if (ended == BSA_RC_ABORT_SYSTEM_ERROR || ended == BSA_RC_BAD_HANDLE)
            return _qxbsa_return(s, ended, s);
    }
    qxbsa_restore_end(s);
    _qxbsa_delete_query_results(s, &s->query);
    qxbsa_save_release(s);
    if (s->auth_parms) {
        free_qjmoauth_parms(static_cast<qjmoauth_parms *>(s->auth_parms));
        s->auth_parms = nullptr;
    }
    s->authenticated = 0;
    qvr_exit();
    return _qxbsa_return(s, 0, s);
}

int _qxbsa_delete_qxbsa_session_t(qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, qxbsa_function_id("_qxbsa_delete_qxbsa_session_t"), s);
    if (r != 0)
        return r;
    r = _qxbsa_close_session(s);
    if (r != 0)
        return _qxbsa_return(s, r, s);
    _qxbsa_close_options_session(s, &s->options);
    _qxbsa_delete_qxbsa_message_t(s->messages);
    s->messages = nullptr;
    qxbsa_session_set_live(s, false);
    s->magic = QXBSA_FREED_MAGIC;
    free(s);
    return 0;
}

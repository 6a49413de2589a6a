// The XBSA session's client file index connection: authentication, session, hint and end.
#include "xbsa/qxbsa_index.h"

#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "xbsa/qxbsa_auth.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"

namespace {

// Releases a connection and its authentication.
void release(CLIENT *c)
{
    // Works on the address of the local parameter, so the caller's pointer keeps its old value.
    // Callers must clear index->connection themselves.
    clnt_destroy_with_auth(&c);
}

bool is_informix(const qxbsa_session_t *s)
{
    return strcmp(s->owner.bsaObjectOwner, "INFORMIX") == 0;
}

void network_message(qxbsa_session_t *s, const errinfo *err)
{
    // The sign is dropped, then the code is split into its thousands digit and its last three
    // digits: -13042 becomes 13042 and is posted as 3 and 42.
    int code = err->code < 0 ? -err->code : err->code;
    _qxbsa_message(s, QXBSA_RC_NETWORK_ERROR, QXBSA_FORM_LONG, (code / 1000) % 10, code % 1000,
                   err->text ? err->text : "");
}

bool set_text(const char *v)
{
    return v && *v;
}

}  // namespace

// Fills list from the session's options. With the appliance in use, a missing host, user or
// password is sent as an empty string, while the zvlink and index texts are left out when null or
// empty. Without it, DFA-ZV is disabled and just the device path and, for a save set, the
// track-files setting follow.
void qxbsa_add_server_independent_attrs(qxbsa_session_t *s, attr **list, bool index)
{
    const qxbsa_options_t &o = s->options;
    attrlist_set(list, "Server independent client direct", "True");
    if (o.use_appliance) {
        attrlist_set(list, "Disable DFA-ZV", "False");
        attrlist_set(list, "hosts", o.appliance_host ? o.appliance_host : "");
        attrlist_set(list, "username", o.appliance_user ? o.appliance_user : "");
        attrlist_set(list, "password", o.appliance_password ? o.appliance_password : "");
        if (o.auto_recall)
            attrlist_add(list, "enable auto recall", "Yes");
        if (o.fibre_channel) {
            attrlist_set(list, "enable fibre channel", "Yes");
            attrlist_set(list, "fibre channel hostname", o.fc_hostname ? o.fc_hostname : "");
        }
        if (set_text(o.zv_max_idle_conns))
            attrlist_set(list, "zvlink max idle conns", o.zv_max_idle_conns);
        if (set_text(o.zv_client_info))
            attrlist_set(list, "stovane client information", o.zv_client_info);
        if (set_text(o.index_zv_subspace))
            attrlist_set(list, "index subspace", o.index_zv_subspace);
        if (set_text(o.index_zv_cache_dir))
            attrlist_add(list, "index cache directory name", o.index_zv_cache_dir);
        if (index && o.skip_nested_subspace_lookup)
            attrlist_set(list, "index DB2 skip subspace lookup nested", "True");
    } else {
        attrlist_set(list, "Disable DFA-ZV", "True");
    }
    attrlist_set(list, "Server independent device path", o.device_path ? o.device_path : "");
    if (!index && o.breadcrumb)
        attrlist_set(list, "Server independent track files for copyvane", "Yes");
}

// A bad handle or a refused entry also gives 0, so the caller skips the hint and its own work goes
// on.
int _qxbsa_need_index_hint(qxbsa_session_t *s)
{
    if (_qxbsa_check_bsahandle(s))
        return 0;
    if (_qxbsa_enter(s, QXBSA_ID("_qxbsa_need_index_hint")))
        return 0;
    // The option asks for the hint explicitly; sessions whose owner is exactly INFORMIX get it
    // without the option.
    int need = s->options.index_hint || is_informix(s) ? 1 : 0;
    _qxbsa_return(s, 0);
    return need;
}

void qxbsa_index_hint_failed(qxbsa_session_t *s, errinfo *err)
{
    const char *why = err && err->text ? err->text : "";
    msg_print(146221, 72000 + qxbsa_error_number(err), MSG_STDERR,
              "Unable to initialize index hint (QVRFX_HINT_1) for the current index connection: "
              "%s\n",
              ARGDESC_STRING, why);
    char text[1024];
    // A longer error text is cut to fit the 1024-byte buffer, terminator included.
    snprintf(
        text, sizeof text,
        "Unable to initialize index hint (QVRFX_HINT_1) for the current index connection: %s\n",
        why);
    _qxbsa_message(s, QXBSA_INFORMATION, QXBSA_FORM_LONG, text);
    // Must stay last: why points into err's text, which both messages above use.
    err_free(err);
}

// Builds the authentication attributes, gets credentials or the server-independent settings, then
// connects. On success index->connection holds the new connection; opening the index session on it
// is left to _qxbsa_open_index_session().
int _qxbsa_auth_index_session(qxbsa_session_t *s, qxbsa_index_t *index)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    // After a successful _qxbsa_enter, each way out goes through _qxbsa_return so that the two
    // stay paired. A new early return must do the same.
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_auth_index_session"), index))
        return r;
    if (int r = _qxbsa_check_qxbsa_index_t(s, index))
        return _qxbsa_return(s, r, index);
    qxbsa_options_t &o = s->options;
    auto *list = static_cast<attr *>(index->auth_attrs);
    // Drops the list left by an earlier attempt. The new one starts as a copy, so the "auth"
    // entries set below don't end up in the session's own client_attrs.
    attrlist_free(list);
    list = attrlist_dup(o.client_attrs);
    attrlist_set(&list, "auth mode", "browse");
    attrlist_set(&list, "auth index", o.index_client_name ? o.index_client_name : "");
    attrlist_set(&list, "auth index preferred version", index_vers_str());
    // Stored before the steps that can fail. On an error the list therefore belongs to index, and
    // _qxbsa_open_index_session() frees it.
    index->auth_attrs = list;

    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *parms = nullptr;
    errinfo *err = nullptr;
    int r = 0;
    s->network_retries = 0;
    if (o.server_independent) {
        parms = static_cast<qjmosvc_parms *>(calloc(1, sizeof *parms));
        if (!parms) {
            _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                           static_cast<long>(sizeof *parms), "qjmosvc_parms");
            return _qxbsa_return(s, QXBSA_RC_ALLOCATION_FAILURE, index);
        }
        // A second copy, because parms and index->auth_attrs are freed separately. The appliance
        // settings go into this copy and not into index->auth_attrs.
        parms->attrs = attrlist_dup(list);
        get_qvr_t_varp()->server_independent = 1;
        qxbsa_add_server_independent_attrs(s, &parms->attrs, true);
    } else {
        do {
            // Frees the error of the previous try before err is overwritten; on the first pass err
            // is null.
            err_free(err);
            err = acquire_qj_authgen_cred(o.server_name, nullptr, "qvrindexd", list, -1, nullptr,
                                          nullptr, 31, &creds, &parms);
        } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
        if (err) {
            err_free(err);
            free_qj_authgen_cred_list(creds);
            free_qjmosvc_parms(parms);
            r = QXBSA_RC_NETWORK_ERROR;
            // An authentication failure gets its own BSA code here, whereas a failed connect below
            // returns QXBSA_RC_NETWORK_ERROR and leaves the mapping to the caller.
            _qxbsa_change_result(s, &r, BSA_RC_AUTHENTICATION_FAILURE, 1);
            return _qxbsa_return(s, r, index);
        }
    }
    // Starts the count afresh, so retries spent on getting credentials don't shorten the run
    // allowed for connecting.
    s->network_retries = 0;
    CLIENT *c = nullptr;
    do {
        err_free(err);
        c = nullptr;
        // In a server-independent session creds is still null here, and parms alone carries the
        // settings.
        err = index_pconn(parms, creds, &c);
    } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
    // Both are released before err is looked at, so success and failure share one cleanup.
    free_qj_authgen_cred_list(creds);
    free_qjmosvc_parms(parms);
    if (err) {
        network_message(s, err);
        err_free(err);
        return _qxbsa_return(s, QXBSA_RC_NETWORK_ERROR, index);
    }
    index->connection = c;
    return _qxbsa_return(s, 0, index);
}

// Opens the index session in three steps: authenticate and connect, start the session on
// index->name_space, then send the hint if one is needed. A failure in the first two releases what
// was built and leaves index->connection and auth_attrs ready for another try.
int _qxbsa_open_index_session(qxbsa_session_t *s, qxbsa_index_t *index)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_open_index_session"), index))
        return r;
    if (int r = _qxbsa_check_qxbsa_index_t(s, index))
        return _qxbsa_return(s, r, index);
    // Opening twice is allowed: the existing connection and handle stay in use.
    if (index->open == 1)
        return _qxbsa_return(s, 0, index);
    int r = _qxbsa_auth_index_session(s, index);
    if (r) {
        // Module codes from 1072 up, such as QXBSA_RC_NETWORK_ERROR (1076), are mapped to a BSA
        // code before they leave; lower codes pass through unchanged.
        if (r >= QXBSA_RC_ABORT_SEQUENCE)
            _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 1);
        attrlist_free(static_cast<attr *>(index->auth_attrs));
        index->auth_attrs = nullptr;
        return _qxbsa_return(s, r, index);
    }
    auto *c = static_cast<CLIENT *>(index->connection);
    index_handle_t *h = nullptr;
    errinfo *err = nullptr;
    s->network_retries = 0;
    do {
        err_free(err);
        // Cleared before each try, so a handle from a failed one isn't taken for the result.
        h = nullptr;
        err = index_start(c, s->options.index_client_name, static_cast<uint32_t>(index->name_space),
                          0, s->options.no_busy_errors ? 1 : 0, &h);
    } while (err && _qxbsa_is_retryable_error(s, err, 30) == QXBSA_RC_NETWORK_RETRY);
    if (err) {
        network_message(s, err);
        err_free(err);
        // The half-opened connection goes; the next open starts from the beginning.
        release(c);
        index->connection = nullptr;
        attrlist_free(static_cast<attr *>(index->auth_attrs));
        index->auth_attrs = nullptr;
        r = QXBSA_RC_NETWORK_ERROR;
        _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 1);
        return _qxbsa_return(s, r, index);
    }
    index->index = h;
    // A failed hint is posted as a message and its error freed; the session still opens and the
    // call returns 0.
    if (_qxbsa_need_index_hint(s)) {
        if (errinfo *e = index_hint(h, 1))
            qxbsa_index_hint_failed(s, e);
    }
    // Set last, once the connection and the handle are both in place, because the close does its
    // work only when this is 1.
    index->open = 1;
    return _qxbsa_return(s, 0, index);
}

int _qxbsa_close_index_session(qxbsa_session_t *s, qxbsa_index_t *index)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, QXBSA_ID("_qxbsa_close_index_session"), index))
        return r;
    if (int r = _qxbsa_check_qxbsa_index_t(s, index))
        return _qxbsa_return(s, r, index);
    // Closing a session that isn't open counts as success, so cleanup code may call this without
    // checking first.
    if (index->open != 1)
        return _qxbsa_return(s, 0, index);
    s->network_retries = 0;
    errinfo *err = index_end(static_cast<index_handle_t *>(index->index), 1);
    // The index client releases the handle whatever the outcome, so the
    // session is closed either way; a failure is still reported.
    int r = 0;
    if (err) {
        network_message(s, err);
        err_free(err);
        r = QXBSA_RC_NETWORK_ERROR;
    }
    // The appliance back end's end destroys its connection with the handle;
    // a server-independent session only drops its reference.
    if (index->connection && !s->options.server_independent)
        release(static_cast<CLIENT *>(index->connection));
    attrlist_free(static_cast<attr *>(index->auth_attrs));
    // With the pointers null and open at 0, a second close does nothing and the next open
    // authenticates and connects again.
    index->connection = nullptr;
    index->index = nullptr;
    index->auth_attrs = nullptr;
    index->open = 0;
    return _qxbsa_return(s, r, index);
}

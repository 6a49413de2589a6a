// The RAP client: records, stubs, binding and the six operations.
#include "qvr/lib/rap/rap_clnt.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// --- XDR helpers ------------------------------------------------------------

template <typename List>
bool_t xdr_optional(XDR *xdrs, List **list, bool_t (*elem)(XDR *, List **))
{
    // Freeing has no stream to read a presence flag from, so the pointer alone decides whether
    // there is something to release.
    if (xdrs->x_op == XDR_FREE)
        return *list ? elem(xdrs, list) : TRUE;
    // When encoding, the flag comes from the pointer; when decoding, the value from the stream
    // replaces it.
    bool_t present = *list != nullptr;
    if (!__qjmo_xdr_bool(xdrs, &present))
        return FALSE;
    if (!present) {
        if (xdrs->x_op == XDR_DECODE)
            *list = nullptr;
        return TRUE;
    }
    return elem(xdrs, list);
}

bool_t xdr_opt_residlist(XDR *xdrs, residlist **l)
{
    return xdr_optional(xdrs, l, xdr_residlist);
}
bool_t xdr_opt_reslist(XDR *xdrs, reslist **l)
{
    return xdr_optional(xdrs, l, xdr_reslist);
}

// The status word of a reply: only 0, 1 and 2 decode.
bool_t xdr_reply_status(XDR *xdrs, int32_t *status, bool warning_allowed)
{
    if (!__qjmo_xdr_int32_t(xdrs, status))
        return FALSE;
    // Rejecting other values here makes the decoding fail, so a reply with an unknown status
    // reaches the caller as a failed call and not as a result.
    return *status == RAP_OK || *status == RAP_ERROR || (warning_allowed && *status == RAP_WARNING);
}

// --- the call template ----------------------------------------------------

template <typename Args, typename Reply>
Reply *rap_call(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, Args *), Args *args,
                bool_t (*xres)(XDR *, Reply *), Reply *res)
{
    // Decoding fills in pointers, and a failed decode is freed below, so the reply must start out
    // as zeros and not as stack contents.
    std::memset(static_cast<void *>(res), 0, sizeof *res);
    const timeval tv{25, 0};
    if (CLNT_CALL(clnt, proc, reinterpret_cast<xdrproc_t>(xargs), args,
                  reinterpret_cast<xdrproc_t>(xres), res, tv) != RPC_SUCCESS) {
        // A reply can fail halfway through decoding, so the parts already allocated are released
        // here. It is then zeroed so that no freed pointer stays in it.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), res);
        std::memset(static_cast<void *>(res), 0, sizeof *res);
        return nullptr;
    }
    return res;
}

// Releases what a successful call decoded into the reply. After a failed call it is not needed,
// since rap_call has already freed the reply.
template <typename Reply>
void free_reply(bool_t (*xres)(XDR *, Reply *), Reply *res)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), res);
}

// The RPC status of the client's last call.
clnt_stat last_status(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return e.re_status;
}

// True for codes 33000 to 33999: 33018 / 1000 is 33 and its last digit is 3, while 35017 gives 35
// and is final.
bool transient(const errinfo *err)
{
    return err && err->code >= 30000 && err->code <= 39999 && (err->code / 1000) % 10 == 3;
}

// Runs `once` until it gives no transient error or retries are off; the
// pause grows by one unit per retry up to seven. The calling thread's wait
// bound (a caller's deadline) ends the repeats as it ends each call.
template <typename F>
errinfo *with_retries(F once)
{
    int n = 0;
    for (;;) {
        errinfo *err = once();
        // Retries are checked after each attempt, so turning them off still lets the first call go
        // out.
        if (!err || !rap_retries_enabled() || !transient(err))
            return err;
        // The pause argument runs 1000, 2000 and so on up to 7000 and then stays there. The number
        // of retries itself has no limit here.
        if (n < 7)
            ++n;
        // When the pause reports that no more waiting is allowed, the last transient error goes
        // back to the caller.
        if (!rpc_pause_before_retry(n * 1000))
            return err;
    }
}

// Treats an empty first value like an absent attribute, so "hostname" with an empty value counts
// as missing in rap_bind.
const char *first_value(attr *query, const char *name)
{
    const char *v = attrlist_getvalue(query, name);
    return v && *v ? v : nullptr;
}

void destroy(CLIENT **clnt)
{
    clnt_destroy_with_auth(clnt);
}

// The default authentication, tried up to the configured number of times.
errinfo *default_auth(CLIENT **clnt, const char *host, attr *query, int encrypt)
{
    // With a limit of 0 or less the loop is skipped: the client is destroyed and the error
    // returned has an empty reason.
    const int attempts = get_rap_p_varp()->max_auth_attempts;
    char create_error[1024] = "";
    for (int i = 0; i < attempts; ++i) {
        qj_authgen_cred_list *list = nullptr;
        qjmosvc_parms *svcparms = nullptr;
        // Failing to get credentials ends the bind at once; only a failed authentication can be
        // tried again.
        if (errinfo *err = acquire_qj_authgen_cred(host, *clnt, nullptr, query, -1, nullptr,
                                                   nullptr, 31, &list, &svcparms)) {
            destroy(clnt);
            return err;
        }
        AUTH *auth = auth_create_default(*clnt, host, list, nullptr, encrypt);
        free_qj_authgen_cred_list(list);
        free_qjmosvc_parms(svcparms);
        // Success needs both the new handle and one attached to the client, because later calls
        // use cl_auth.
        if (auth && (*clnt)->cl_auth)
            return nullptr;
        // Copied before the calls that follow, so the test below sees the status this attempt left
        // behind.
        const rpc_createerr_t ce = rpc_createerr;
        errinfo *why = rpc_createerrinfo();
        std::snprintf(create_error, sizeof create_error, "%s", why && why->text ? why->text : "");
        // Only a timeout, or an authentication error with reason 13, is worth another attempt;
        // other failures leave the loop straight away.
        const bool again = ce.cf_stat == RPC_TIMEDOUT ||
                           (ce.cf_stat == RPC_AUTHERROR && ce.cf_error.re_why == 13);
        if (!again)
            break;
        // Printed for each failure of the repeatable kind, including the last allowed one, whose
        // text is also returned in the error below.
        msg_print(91512, why ? why->code : 0, MSG_STDERR,
                  "Unable to authenticate with server '%s' during RAP bind operation: %s\n",
                  ARGDESC_STRING, host, ARGDESC_STRING, create_error);
    }
    destroy(clnt);
    return msg_create(77528, 25007, "Unable to authenticate with server %s: %s", ARGDESC_STRING,
                      host, ARGDESC_STRING, create_error);
}

// Authenticates with a user name and a digest of the password, made with the help of the client
// handle. A missing password is treated as an empty one. On error the client is destroyed, so the
// caller must not use it again.
errinfo *login_auth(CLIENT **clnt, const char *user, attr *query)
{
    const char *password = attrlist_getvalue(query, "password");
    char digest[QJMO_DIGEST_TEXT_SIZE] = {};
    if (errinfo *err = qjmo_password_digest(*clnt, password ? password : "", digest)) {
        DPRINTF(0, "error occurred during digest generation for password: %s\n",
                err->text ? err->text : "");
        destroy(clnt);
        return err_set(ERR_TYPE_RPC, 7);
    }
    AUTH *auth = authqjmo_login_create(*clnt, user, digest, attrlist_getvalue(query, "domain"));
    // Wipes the digest once the login handle is made; unlike a plain memset, this call is not
    // dropped when the buffer is no longer read.
    explicit_bzero(digest, sizeof digest);
    // The handle being replaced is destroyed first, unless it is the new one. A failed login
    // creation leaves cl_auth null, which rap_bind checks for.
    if ((*clnt)->cl_auth && (*clnt)->cl_auth != auth)
        AUTH_DESTROY((*clnt)->cl_auth);
    (*clnt)->cl_auth = auth;
    return nullptr;
}

}  // namespace

// --- XDR routines -------------------------------------------------------------

bool_t xdr_RAPPROC_GETIDS_args(XDR *xdrs, RAPPROC_GETIDS_args *a)
{
    // The order of the fields is the order on the wire, here and in the routines below; swapping
    // two of them breaks the exchange with the other side.
    return __qjmo_xdr_uint32_t(xdrs, &a->count) && xdr_attrlist_ref(xdrs, &a->query);
}

bool_t xdr_RAPPROC_RETRIEVE_args(XDR *xdrs, RAPPROC_RETRIEVE_args *a)
{
    return __qjmo_xdr_uint32_t(xdrs, &a->word) && xdr_residlist(xdrs, &a->ids) &&
           xdr_attrlist_p(xdrs, &a->reserved) && xdr_attrlist_p(xdrs, &a->wanted);
}

// Shared by update, create, delete and append, whose arguments are a resource followed by one
// word.
bool_t xdr_rapproc_res_args(XDR *xdrs, rapproc_res_args *a)
{
    return xdr_resource(xdrs, &a->res) && __qjmo_xdr_int32_t(xdrs, &a->word);
}

bool_t xdr_rap_event_notification_args(XDR *xdrs, rap_event_notification_args *a)
{
    // The resource is sent as an optional pointer, so an event without one can be encoded too.
    return __qjmo_xdr_int32_t(xdrs, &a->event) &&
           __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&a->res), sizeof(resource),
                              reinterpret_cast<xdrproc_t>(xdr_resource)) &&
           xdr_attrlist_p(xdrs, &a->attrs);
}

bool_t xdr_getids_reply(XDR *xdrs, getids_reply *r)
{
    if (!xdr_reply_status(xdrs, &r->status, true))
        return FALSE;
    // A warning carries an error record and also the result, while an error ends after its record.
    // Status 2 is thus followed by err, stamp and ids, status 1 by err alone.
    if (r->status != RAP_OK && !xdr_errinfo(xdrs, &r->err))
        return FALSE;
    if (r->status == RAP_ERROR)
        return TRUE;
    return __qjmo_xdr_int32_t(xdrs, &r->stamp) && xdr_opt_residlist(xdrs, &r->ids);
}

bool_t xdr_retrieve_reply(XDR *xdrs, retrieve_reply *r)
{
    if (!xdr_reply_status(xdrs, &r->status, true))
        return FALSE;
    if (r->status != RAP_OK && !xdr_errinfo(xdrs, &r->err))
        return FALSE;
    return r->status == RAP_ERROR || xdr_opt_reslist(xdrs, &r->list);
}

namespace {
// Common to update and append, whose replies are both a status and an id; only an update may
// answer with a warning.
bool_t xdr_id_reply(XDR *xdrs, update_reply *r, bool warning_allowed)
{
    if (!xdr_reply_status(xdrs, &r->status, warning_allowed))
        return FALSE;
    if (r->status != RAP_OK && !xdr_errinfo(xdrs, &r->err))
        return FALSE;
    return r->status == RAP_ERROR || xdr_resid(xdrs, &r->id);
}
}  // namespace

bool_t xdr_update_reply(XDR *xdrs, update_reply *r)
{
    return xdr_id_reply(xdrs, r, true);
}
bool_t xdr_append_reply(XDR *xdrs, append_reply *r)
{
    return xdr_id_reply(xdrs, r, false);
}

bool_t xdr_create_reply(XDR *xdrs, create_reply *r)
{
    if (!xdr_reply_status(xdrs, &r->status, true))
        return FALSE;
    if (r->status != RAP_OK && !xdr_errinfo(xdrs, &r->err))
        return FALSE;
    return r->status == RAP_ERROR || xdr_resource(xdrs, &r->res);
}

bool_t xdr_delete_reply(XDR *xdrs, delete_reply *r)
{
    if (!xdr_reply_status(xdrs, &r->status, true))
        return FALSE;
    // A delete has no result, so a successful reply is the status word alone.
    return r->status == RAP_OK || xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_rap_status(XDR *xdrs, int32_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_rap_direction(XDR *xdrs, int32_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_rap_vmvane_update_key(XDR *xdrs, int32_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_rap_vmvane_update_value(XDR *xdrs, int32_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}
bool_t xdr_stringp(XDR *xdrs, char **s)
{
    // The length limit applies in both directions: a longer string is neither sent nor accepted.
    return __qjmo_xdr_string(xdrs, s, RAP_STRINGP_MAX);
}

// --- stubs ----------------------------------------------------------------

getids_reply *clntrapproc_getids_3(RAPPROC_GETIDS_args *a, CLIENT *clnt, getids_reply *res)
{
    return rap_call(clnt, RAPPROC_GETIDS, xdr_RAPPROC_GETIDS_args, a, xdr_getids_reply, res);
}
retrieve_reply *clntrapproc_retrieve_3(RAPPROC_RETRIEVE_args *a, CLIENT *clnt, retrieve_reply *res)
{
    return rap_call(clnt, RAPPROC_RETRIEVE, xdr_RAPPROC_RETRIEVE_args, a, xdr_retrieve_reply, res);
}
update_reply *clntrapproc_update_3(RAPPROC_UPDATE_args *a, CLIENT *clnt, update_reply *res)
{
    return rap_call(clnt, RAPPROC_UPDATE, xdr_rapproc_res_args, a, xdr_update_reply, res);
}
create_reply *clntrapproc_create_3(RAPPROC_CREATE_args *a, CLIENT *clnt, create_reply *res)
{
    return rap_call(clnt, RAPPROC_CREATE, xdr_rapproc_res_args, a, xdr_create_reply, res);
}
delete_reply *clntrapproc_delete_3(RAPPROC_DELETE_args *a, CLIENT *clnt, delete_reply *res)
{
    return rap_call(clnt, RAPPROC_DELETE, xdr_rapproc_res_args, a, xdr_delete_reply, res);
}
append_reply *clntrapproc_append_3(RAPPROC_APPEND_args *a, CLIENT *clnt, append_reply *res)
{
    return rap_call(clnt, RAPPROC_APPEND, xdr_rapproc_res_args, a, xdr_append_reply, res);
}

// --- binding ----------------------------------------------------------------

errinfo *rap_bind(attr *query, CLIENT **clnt, int encrypt)
{
    // Cleared before the checks, so the caller finds null after any error.
    if (clnt)
        *clnt = nullptr;
    const char *host = first_value(query, "hostname");
    if (!host)
        return err_set(ERR_TYPE_RAP, 7);
    const char *prog_text = first_value(query, "ONC program number");
    if (!prog_text)
        return err_set(ERR_TYPE_RAP, 9);
    const char *vers_text = first_value(query, "ONC version number");
    if (!vers_text)
        return err_set(ERR_TYPE_RAP, 8);
    // Checked after the query's attributes, so a missing host, program or version is reported
    // first even when clnt is null.
    if (!clnt)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    // Text that does not start with a number becomes 0 here and is passed on; only missing or
    // empty text was refused above.
    const unsigned long prog = std::strtoul(prog_text, nullptr, 10);
    const unsigned long vers = std::strtoul(vers_text, nullptr, 10);
    const char *transport = first_value(query, "ONC transport");

    CLIENT *c = __qjmo_clnt_create(host, prog, vers, transport ? transport : "tcp");
    if (!c)
        return rpc_createerrinfo();
    // These two program numbers need the extra set-up for the host before a handle is
    // authenticated.
    if (prog == 390113 || prog == 390103)
        qjmo_authinit(host, nullptr, -1, nullptr);
    set_authqjmo_callout(qjmo_reauth);
    set_for_server_function(get_for_server);

    // A "login" value selects the password login, otherwise the default methods are tried. Both
    // helpers destroy the client when they fail, so these returns must not do it again.
    if (const char *user = first_value(query, "login")) {
        if (errinfo *err = login_auth(&c, user, query))
            return err;
    } else if (errinfo *err = default_auth(&c, host, query, encrypt)) {
        return err;
    }
    // Reached with no handle when the login handle could not be created, since login_auth reports
    // success even then.
    if (!c->cl_auth) {
        destroy(&c);
        return msg_create(77528, 25007, "Unable to authenticate with server %s: %s", ARGDESC_STRING,
                          host, ARGDESC_STRING, "");
    }

    bool_t required = FALSE;
    if (clntshould_encrypt_3(c, &required) && required) {
        AUTH *a = c->cl_auth;
        // A handle that has no control operation, or refuses the request, cannot meet the server's
        // demand, so the bind fails and the client is destroyed.
        if (!a->ah_ops->ah_control || !AUTH_CONTROL(a, AUTHGSS_CTL_SET_ENCRYPT, a)) {
            destroy(&c);
            return msg_create(2446, 25007,
                              "Encryption required by server, but client failed to turn on "
                              "encryption");
        }
    }
    *clnt = c;
    return nullptr;
}

// Tells whether the query names this location. A null host, or a program or version of 0, matches
// anything: with host null, program 390113 and version 0 only the program number is compared.
int rap_hasloc(attr *query, const char *host, unsigned long prog, unsigned long vers)
{
    // Looks at every value of the attribute, so a query listing several hosts matches any of them.
    // Host names ignore case, numbers must match as text.
    auto has = [query](const char *name, const char *text, bool nocase) {
        const attr *a = attrlist_find(query, name);
        for (const val *v = a ? a->values : nullptr; v; v = v->next)
            if (nocase ? strcasecmp(v->text, text) == 0 : std::strcmp(v->text, text) == 0)
                return true;
        return false;
    };
    // Large enough for a 64-bit number, which takes at most 20 digits and the terminator.
    char text[32];
    if (host && !has("hostname", host, true))
        return 0;
    std::snprintf(text, sizeof text, "%lu", prog);
    if (prog && !has("ONC program number", text, false))
        return 0;
    std::snprintf(text, sizeof text, "%lu", vers);
    if (vers && !has("ONC version number", text, false))
        return 0;
    return 1;
}

// --- operations ------------------------------------------------------------

errinfo *rap_getids(attr *query, int count, residlist **ids, int32_t *stamp, CLIENT *clnt)
{
    if (ids)
        *ids = nullptr;
    if (stamp)
        *stamp = 0;
    if (!query)
        return msg_create(84898, 35017,
                          "Unable to get resource ID list: the attribute list for query is null.");
    if (!clnt)
        return msg_create(84899, 15022,
                          "Unable to get resource ID list: the client handle is null.");
    RAPPROC_GETIDS_args args{static_cast<uint32_t>(count), query};
    return with_retries([&]() -> errinfo * {
        getids_reply r;
        if (!clntrapproc_getids_3(&args, clnt, &r))
            return clnt_geterrinfo(clnt, nullptr);
        errinfo *err = nullptr;
        if (r.status == RAP_ERROR) {
            // Copied because the record inside the reply is released a few lines further down.
            err = err_dup(&r.err);
        } else {
            if (ids) {
                *ids = r.ids;
                // The list now belongs to the caller; clearing the pointer keeps free_reply from
                // releasing it. If the caller passed no ids, the list is freed with the reply.
                r.ids = nullptr;
            }
            if (stamp)
                *stamp = r.stamp;
        }
        free_reply(xdr_getids_reply, &r);
        return err;
    });
}

// Fetches the wanted attributes of the given ids into *out, which the caller frees. A warning
// counts as success and its text is dropped.
errinfo *rap_retrieve(residlist *ids, attr *wanted, reslist **out, CLIENT *clnt)
{
    if (out)
        *out = nullptr;
    if (!clnt)
        return msg_create(84900, 15022,
                          "Unable to retrieve the attributes of given resources: the client "
                          "handle is null.");
    // No ids means nothing to ask for: success with *out null and no call to the server.
    if (!ids)
        return nullptr;
    RAPPROC_RETRIEVE_args args{RAP_RETRIEVE_WORD, ids, nullptr, wanted};
    return with_retries([&]() -> errinfo * {
        retrieve_reply r;
        if (!clntrapproc_retrieve_3(&args, clnt, &r))
            return clnt_geterrinfo(clnt, nullptr);
        errinfo *err = nullptr;
        if (r.status == RAP_ERROR) {
            err = err_dup(&r.err);
        } else if (out) {
            *out = r.list;
            r.list = nullptr;
        }
        free_reply(xdr_retrieve_reply, &r);
        return err;
    });
}

namespace {

// One update or append call; on success the reply's id goes into res.
errinfo *id_call_once(resource *res, int word, CLIENT *clnt, bool append, bool *unserved)
{
    // The struct is copied but its attribute list is shared with res, so args must not be freed.
    rapproc_res_args args{*res, word};
    update_reply r;
    if (!(append ? clntrapproc_append_3(&args, clnt, &r) : clntrapproc_update_3(&args, clnt, &r))) {
        // Set only when the call itself failed because the server lacks the procedure; an error
        // inside a reply leaves it false.
        if (unserved)
            *unserved = last_status(clnt) == RPC_PROCUNAVAIL;
        return clnt_geterrinfo(clnt, nullptr);
    }
    errinfo *err = nullptr;
    if (r.status == RAP_ERROR)
        err = err_dup(&r.err);
    else
        res->id = r.id;
    // The same routine serves an append reply, since both calls fill an update_reply, and an
    // update accepts each status an append may have.
    free_reply(xdr_update_reply, &r);
    return err;
}

// Append without procedure 106: retrieve, add the values, update.
errinfo *append_by_update(resource *res, int word, CLIENT *clnt)
{
    DPRINTF(1, "RAP append unavailable: falling back to retrieve & update");
    // This one-element list lives on the stack and must not go to residlist_free.
    residlist one{nullptr, res->id};
    reslist *got = nullptr;
    // The appended list also serves as the list of wanted attributes, so just the attributes being
    // extended are fetched and sent back.
    if (errinfo *err = rap_retrieve(&one, res->attrs, &got, clnt)) {
        DPRINTF(1, "RAP retrieve failed: %s (%d)\n", err->text ? err->text : "", err->code);
        return err;
    }
    if (!got) {
        reslist_free(got);
        return err_set(ERR_TYPE_RAP, 12);
    }
    attr *merged = attrlist_dup(got->res.attrs);
    reslist_free(got);
    // The new values are added to the copy of the stored ones: stored "a", "b" and appended "c" is
    // sent as "a", "b", "c". Sending "c" alone would be an update to that single value.
    attrlist_append(res->attrs, merged);
    attr *own = res->attrs;
    // The merged list is lent to res for the update only. The caller's own list goes back in
    // before the merged one is freed, whether or not the update worked.
    res->attrs = merged;
    errinfo *err = rap_update(res, word, clnt);
    res->attrs = own;
    attrlist_free(merged);
    return err;
}

}  // namespace

errinfo *rap_update(resource *res, int word, CLIENT *clnt)
{
    if (!clnt)
        return msg_create(84901, 15022, "Unable to update resource: the client handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 5);
    return with_retries([&] { return id_call_once(res, word, clnt, false, nullptr); });
}

// Adds values to a stored resource. The fallback sits inside the retried step, so after a
// transient error the append is tried again first.
errinfo *rap_append(resource *res, int word, CLIENT *clnt)
{
    if (!clnt)
        return msg_create(84902, 15022, "Unable to append resource: the client handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 5);
    return with_retries([&] {
        bool unserved = false;
        errinfo *err = id_call_once(res, word, clnt, true, &unserved);
        // Only a server without the append procedure leads to the fallback; other errors are
        // returned as they are.
        if (err && unserved) {
            err_free(err);
            err = append_by_update(res, word, clnt);
        }
        return err;
    });
}

errinfo *rap_create(resource *res, int word, CLIENT *clnt)
{
    if (!clnt)
        return msg_create(84896, 15022, "Unable to create resource: the client handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 3);
    return with_retries([&]() -> errinfo * {
        // Built anew for each attempt from res, which stays unchanged until the server has
        // accepted the resource.
        rapproc_res_args args{*res, word};
        create_reply r;
        if (!clntrapproc_create_3(&args, clnt, &r))
            return clnt_geterrinfo(clnt, nullptr);
        errinfo *err = nullptr;
        if (r.status == RAP_ERROR) {
            err = err_dup(&r.err);
        } else {
            // The resource as the server created it replaces the caller's attributes and id. The
            // new list moves out of the reply, whose pointer is cleared so that it is not freed
            // below.
            attrlist_free(res->attrs);
            res->attrs = r.res.attrs;
            res->id = r.res.id;
            r.res.attrs = nullptr;
        }
        free_reply(xdr_create_reply, &r);
        return err;
    });
}

errinfo *rap_delete(resource *res, int word, CLIENT *clnt)
{
    if (!clnt)
        return msg_create(84897, 15022, "Unable to delete resource: the client handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 4);
    return with_retries([&]() -> errinfo * {
        rapproc_res_args args{*res, word};
        delete_reply r;
        if (!clntrapproc_delete_3(&args, clnt, &r))
            return clnt_geterrinfo(clnt, nullptr);
        errinfo *err = r.status == RAP_ERROR ? err_dup(&r.err) : nullptr;
        free_reply(xdr_delete_reply, &r);
        return err;
    });
}

// --- settings and helpers -----------------------------------------------------

void rap_retryerrs(int flag)
{
    // The stored field has the opposite sense, so a zeroed process block means that retries are
    // on.
    get_rap_p_varp()->no_retry = flag ? 0 : 1;
}

int rap_retries_enabled()
{
    return get_rap_p_varp()->no_retry == 0;
}

void rap_set_max_auth_attempts(int count)
{
    get_rap_p_varp()->max_auth_attempts = count;
}

void rap_set_auth_attempt_timeout(int64_t seconds)
{
    rap_p_varp *p = get_rap_p_varp();
    // Zero or a negative time becomes one day, 86400 seconds: -5 gives 86400, while 30 stays 30.
    p->auth_timeout_sec = seconds <= 0 ? 86400 : seconds;
    p->auth_timeout_usec = 0;
    // The RPC layer has its own copy of the limit, so it must be told each time the value changes.
    qjmo_set_call_timeout(p->auth_timeout_sec, p->auth_timeout_usec);
}

errinfo *update_res_no_sequence_retry(resdb *db, resource *res)
{
    // With retries off, a RAP client call made by the database returns its first transient error,
    // so the loop below can look at the code.
    rap_retryerrs(0);
    errinfo *err = nullptr;
    for (;;) {
        err = db && db->ops && db->ops->update ? db->ops->update(db, res)
                                               : err_set(ERR_TYPE_RAP, 31);
        // Ends on success, on a final error, or on a transient one whose last three digits are
        // 018: 33018 is returned, while 33005 is tried again.
        if (!transient(err) || err->code % 1000 == 18)
            break;
    }
    // Turns retries on whatever the setting was before the call.
    rap_retryerrs(1);
    return err;
}

errinfo *rap_query_residstr(resdb *db, const char *text, attr *wanted, reslist **out)
{
    // A single id on the stack is enough, as the database's list retrieval takes a list and its
    // next pointer is null.
    residlist one{nullptr, {}};
    (void)string_resid(text ? text : "", &one.id);
    if (out)
        *out = nullptr;
    if (!db || !db->ops || !db->ops->retrieve_list)
        return err_set(ERR_TYPE_RAP, 31);
    return db->ops->retrieve_list(db, &one, wanted, out);
}

// Gives the error number for a failed operation. Codes 3, 4 and 5 are those that rap_create,
// rap_delete and rap_update return for a null resource; another op, such as 3, gives 1.
int raperr_from_op(int op)
{
    switch (op) {
    case 1:
        return 3;
    case 2:
        return 4;
    case 4:
        return 5;
    default:
        return 1;
    }
}

// Returns constant text that the caller must not free; a value outside the three directions gives
// "unknown", not null.
const char *direction_string(int direction)
{
    switch (direction) {
    case RAP_TO_SERVER:
        return "to server";
    case RAP_FROM_SERVER:
        return "from server";
    case RAP_FROM_PARENT:
        return "from parent";
    default:
        return "unknown";
    }
}

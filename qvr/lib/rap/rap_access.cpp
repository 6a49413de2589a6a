// The RAP service side of a request: caller, authorisation, visibility, sessions, statistics.
#include "qvr/lib/rap/rap_access.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "rpc/lib/svc/userlist.h"
#include "qvr/lib/rap/rap_chain.h"
#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/rap_varp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svc_ident.h"

namespace {

constexpr const char *UNKNOWN_USER = "<unknown user>";
constexpr const char *UNKNOWN_HOST = "<unknown host>";

bool blank(const char *s)
{
    return !s || !*s || *s == ' ';
}

const char *user_text(const qjmoauth_parms *p)
{
    return blank(p ? p->user : nullptr) ? get_localized_form(16225, nullptr, UNKNOWN_USER)
                                        : p->user;
}

const char *host_text(const qjmoauth_parms *p)
{
    return blank(p ? p->machname : nullptr) ? get_localized_form(78373, nullptr, UNKNOWN_HOST)
                                            : p->machname;
}

const val *values_of(const resource *res, const char *name)
{
    const attr *a = res ? attrlist_find(res->attrs, name) : nullptr;
    return a ? a->values : nullptr;
}

// The resource that lists `type` in its "types created", read through the
// handler chains. *out is the caller's (res_free).
errinfo *type_creator(const char *type, int proc, resource **out)
{
    *out = nullptr;
    attr *query = nullptr;
    attrlist_set(&query, "types created", type);
    residlist *ids = nullptr;
    time_t mtime = 0;
    errinfo *err = queryhand_call(query, &ids, &mtime, 1);
    attrlist_free(query);
    if (err || !ids) {
        err_free(err);
        residlist_free(ids);
        if (proc == RAPPROC_DELETE)
            return msg_create(84892, 35027, "Type '%s' cannot be deleted", ARGDESC_RESTYPE, type);
        return msg_create(84893, 35027, "Type '%s' cannot be created", ARGDESC_RESTYPE, type);
    }
    resource *res = res_new(&ids->id, nullptr);
    residlist_free(ids);
    attr *selection = nullptr;
    attrlist_set(&selection, "administrator", nullptr);
    attrlist_set(&selection, "type", nullptr);
    err = retrvhand_call(res, selection, 0);
    attrlist_free(selection);
    if (err) {
        err_free(err);
        res_free(res);
        return msg_create(84894, 35027, "Unable to retrieve creator of type '%s'", ARGDESC_RESTYPE,
                          type);
    }
    *out = res;
    return nullptr;
}

void handout(qjmoauth_parms *parms, qjmoauth_parms **out)
{
    if (out)
        *out = parms;
    else
        free_qjmoauth_parms(parms);
}

}  // namespace

qjmoauth_parms *rap_get_qjmoauth_parms()
{
    rap_p_varp *p = get_rap_p_varp();
    if (!p->service_request)
        return nullptr;
    qjmoauth_parms *parms = nullptr;
    if (errinfo *err = svc_req_get_qjmoauth_parms(p->service_request, &parms, p->srv_key)) {
        err_free(err);
        free_qjmoauth_parms(parms);
        return nullptr;
    }
    return parms;
}

errinfo *check_acl_access(const qjmoauth_parms *parms, const val *list, const char *list_name,
                          int flag)
{
    // An empty list names nobody: it never grants a right.
    if (parms && list && is_in_userlist(parms, list, nullptr, nullptr, list_name, 0, flag))
        return nullptr;
    return msg_create(84891, 35013, "User '%s' on machine '%s' is not on '%s' list", ARGDESC_USER,
                      user_text(parms), ARGDESC_HOST, host_text(parms), ARGDESC_STRING,
                      list_name ? list_name : "");
}

errinfo *rap_authorize(svc_req *req, resource *stored, resource *created, int proc,
                       qjmoauth_parms **parms_out, attr **precheck_out)
{
    if (parms_out)
        *parms_out = nullptr;
    if (!req)
        return nullptr;
    rap_p_varp *p = get_rap_p_varp();
    qjmoauth_parms *parms = nullptr;
    if (errinfo *err = svc_req_get_qjmoauth_parms(req, &parms, p->srv_key)) {
        free_qjmoauth_parms(parms);
        return err;
    }
    if (proc == RAPPROC_CREATE && p->hooks.create_precheck) {
        auto hook = reinterpret_cast<rap_create_check_hook>(p->hooks.create_precheck);
        if (errinfo *err = hook(parms, created, precheck_out)) {
            free_qjmoauth_parms(parms);
            return err;
        }
    }
    if (!parms || blank(parms->machname)) {
        free_qjmoauth_parms(parms);
        return msg_create(84895, 35013,
                          "Unable to authorize RAP operation: the name of the calling machine is "
                          "null.");
    }
    if (p->hooks.access_check) {
        auto hook = reinterpret_cast<rap_access_check_hook>(p->hooks.access_check);
        const char *list = proc == RAPPROC_RETRIEVE ? "RAP read access" : "administrator";
        errinfo *err = hook(list, parms, req, stored, created);
        if (!err) {
            handout(parms, parms_out);
            return nullptr;
        }
        if (err->code != 0) {
            free_qjmoauth_parms(parms);
            return err;
        }
        err_free(err);
    }

    errinfo *result = nullptr;
    resource *creator = nullptr;
    switch (proc) {
    case RAPPROC_RETRIEVE:
        if (p->access_check) {
            result = check_acl_access(parms, values_of(stored, "RAP read access"),
                                      "RAP read access", 1);
            if (result && values_of(stored, "administrator")) {
                err_free(result);
                result = check_acl_access(parms, values_of(stored, "administrator"),
                                          "administrator", 1);
            }
        }
        break;
    case RAPPROC_UPDATE:
        result = check_acl_access(parms, values_of(stored, "administrator"), "administrator", 1);
        break;
    case RAPPROC_CREATE:
    case RAPPROC_DELETE: {
        const resource *of = proc == RAPPROC_CREATE ? created : stored;
        const char *type = of ? attrlist_type(of->attrs) : nullptr;
        if (!type)
            result = err_set(ERR_TYPE_RAP, 27);
        else
            result = type_creator(type, proc, &creator);
        if (!result)
            result = check_acl_access(parms, values_of(creator, "administrator"), "administrator",
                                      1);
        break;
    }
    default:
        break;
    }
    if (result)
        free_qjmoauth_parms(parms);
    else
        handout(parms, parms_out);
    res_free(creator);
    return result;
}

void prune_residlist(svc_req *req, residlist **ids)
{
    rap_p_varp *p = get_rap_p_varp();
    if (!ids || !req || !p->hooks.visibility_filter)
        return;
    qjmoauth_parms *parms = nullptr;
    if (errinfo *err = svc_req_get_qjmoauth_parms(req, &parms, p->srv_key)) {
        err_free(err);
        free_qjmoauth_parms(parms);
        return;
    }
    auto visible = reinterpret_cast<rap_visibility_hook>(p->hooks.visibility_filter);
    for (residlist **link = ids; *link;) {
        if (visible(req, parms, &(*link)->id)) {
            link = &(*link)->next;
            continue;
        }
        residlist *gone = *link;
        *link = gone->next;
        resid_free(gone);
    }
    free_qjmoauth_parms(parms);
}

char *get_lp_short_username(const qjmoauth_parms *parms, char *buf, size_t size)
{
    if (!buf)
        return nullptr;
    if (!parms)
        snprintf(buf, size, "%s", user_text(nullptr));
    else
        snprintf(buf, size, "%s@%s", user_text(parms), host_text(parms));
    return buf;
}

char *get_lp_full_username(const qjmoauth_parms *parms, char *buf, size_t size)
{
    if (!buf)
        return nullptr;
    if (!parms || !parms->domain || !*parms->domain)
        return get_lp_short_username(parms, buf, size);
    snprintf(buf, size, "%s/%s@%s", user_text(parms), host_text(parms), parms->domain);
    return buf;
}

namespace {

void session_gone(SVCXPRT *xprt)
{
    auto *s = static_cast<rap_session *>(xprt->xp_state);
    if (!s || s->xprt != xprt)
        return;
    void (*chained)(SVCXPRT *) = s->chained_destroy;
    xprt->xp_state = nullptr;
    xprt->xp_destroy_cb = chained;
    free(s);
    if (chained)
        chained(xprt);
}

}  // namespace

rap_session *rap_get_session(SVCXPRT *xprt)
{
    if (!xprt)
        return nullptr;
    if (xprt->xp_state)
        return static_cast<rap_session *>(xprt->xp_state);
    auto *s = static_cast<rap_session *>(calloc(1, sizeof(rap_session)));
    if (!s)
        return nullptr;
    s->xprt = xprt;
    s->created = qj_time(nullptr);
    s->chained_destroy = xprt->xp_destroy_cb;
    xprt->xp_state = s;
    svc_set_destroy_callback(xprt, session_gone);
    return s;
}

void rap_session_destroy(rap_session *session)
{
    if (!session)
        return;
    if (SVCXPRT *x = session->xprt; x && x->xp_state == session) {
        x->xp_state = nullptr;
        if (x->xp_destroy_cb == session_gone)
            svc_set_destroy_callback(x, session->chained_destroy);
    }
    free(session);
}

int rap_svcrun(int lo, int hi)
{
    // Equal or crossed bounds serve the lower one: there is no range to draw from.
    long duration = lo;
    if (hi > lo)
        duration += static_cast<long>(qj_ts_rand() % static_cast<uint32_t>(hi - lo));
    // Milliseconds of a monotonic clock: whole seconds of the wall clock
    // would cut the first second short and jump with clock changes.
    const int64_t end = qj_monotonic_us() + int64_t{duration} * 1000000;
    rpc_t_varp *b = get_rpc_svc_t_varp();
    for (;;) {
        const int64_t remaining = (end - qj_monotonic_us() + 999) / 1000;
        if (remaining <= 0)
            return 0;
        int timeout = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        int n = qj_poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        svc_getreq_poll_varp(b->svc_pollfd, n, b);
    }
}

val *svc_stats(const char *const *names, const uint64_t *values, int last, unsigned long elapsed)
{
    val *out = nullptr;
    vallist_add(&out, ("elapsed = " + std::to_string(elapsed)).c_str());
    for (int i = 0; names && values && i <= last; ++i)
        if (names[i] && *names[i])
            vallist_add(&out, (std::string(names[i]) + " = " + std::to_string(values[i])).c_str());
    return out;
}

val *svc_server_stats(const char *const *names, const rap_server_stats_record *r,
                      unsigned long elapsed)
{
    val *out = nullptr;
    vallist_add(&out, ("elapsed = " + std::to_string(elapsed)).c_str());
    if (!names || !r)
        return out;
    auto add = [&](int i, const std::string &value) {
        vallist_add(&out, (std::string(names[i] ? names[i] : "") + " = " + value).c_str());
    };
    add(0, std::to_string(static_cast<long>(r->count1)));
    add(1, std::to_string(static_cast<long>(r->count2)));
    add(2, std::to_string(r->count3));
    add(3, std::to_string(r->count4));
    // Printed as unsigned long: a negative count shows as its 64-bit wrap.
    for (int i = 0; i < 12; ++i)
        add(4 + i, std::to_string(static_cast<unsigned long>(static_cast<long>(r->counts[i]))));
    return out;
}

const char *lookup_i18n_rname_val_attr(const char *text)
{
    static const char *const literals[] = {
        "2401:Disabled",
        "2400:Enabled",
        "2382:False",
        "2393:No",
        "2402:Not used",
        "2408:Tidevane Priority",
        "2416:Restart now",
        "2403:SCSI commands",
        "2409:Mediavane Priority",
        "2413:Start now",
        "2399:Service",
        "2414:Start later",
        "2383:True",
        "2392:Yes",
        "3048:archive clone pool",
        "3047:archive pool",
        "2411:at startup",
        "3025:browse policy",
        "2900:clone pool",
        "3077:destination pool",
        "2956:directive",
        "2412:never",
        "2410:now",
        "2317:none",
        "2955:period",
        "2415:remove",
        "3026:retention policy",
        "3076:save set selection",
        "2906:schedule",
        "3083:start now",
    };
    if (!text || !*text)
        return text;
    for (const char *lit : literals) {
        const char *row = strchr(lit, ':') + 1;
        if (row[0] == text[0] && strcasecmp(row + 1, text + 1) == 0)
            return render_literal_id(nullptr, lit, nullptr);
    }
    return text;
}

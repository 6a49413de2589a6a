// Caller identity and access groups; generic credential lists, client
// handles authenticated from service parameters, and the login digest.

#include "rpc/lib/auth/authgen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include "comssl/comssl_crypto.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

constexpr int PROCESS_GROUPS_MAX = 512;
constexpr size_t CACHE_USER_MAX = 64;

// Identity cache, one per process, rebuilt when the effective user changes.
struct identity_cache {
    bool valid = false;
    uid_t uid = 0;
    char user[CACHE_USER_MAX + 1] = {};
    val *groups = nullptr;
    attr *attrs = nullptr;
};
identity_cache Fill_identity_cache;
qj_mutex *Fill_identity_lock = nullptr;
qj_once Fill_identity_once = QJ_ONCE_INIT;

void drop_identity_cache()
{
    vallist_free(Fill_identity_cache.groups);
    attrlist_free(Fill_identity_cache.attrs);
    Fill_identity_cache = identity_cache{};
}

void identity_lock_exit()
{
    if (Fill_identity_lock) {
        qj_mutex_destroy(Fill_identity_lock);
        Fill_identity_lock = nullptr;
    }
    drop_identity_cache();
    qj_once_reset(&Fill_identity_once);
}

void identity_lock_init()
{
    Fill_identity_lock = qj_mutex_new();
    qj_atexit(identity_lock_exit);
}

int icase_cmp(const val *a, const val *b)
{
    return strcasecmp(a->text, b->text);
}

void rebuild_identity_cache(uid_t euid, const gid_t *gids, int ngids)
{
    drop_identity_cache();
    identity_cache &c = Fill_identity_cache;
    c.valid = true;
    c.uid = euid;
    struct passwd *pw = qj_getpwuid(euid);
    std::strncpy(c.user, pw && pw->pw_name ? pw->pw_name : "nobody", CACHE_USER_MAX);
    gid_t primary = pw ? pw->pw_gid : static_cast<gid_t>(-1);
    bool have_primary_id = pw != nullptr;
    for (int i = 0; i < ngids; ++i) {
        struct group *gr = qj_getgrgid(gids[i]);
        if (gr && gr->gr_name)
            vallist_add(&c.groups, gr->gr_name);
    }
    if (have_primary_id) {
        struct group *gr = qj_getgrgid(primary);
        if (gr && gr->gr_name && !vallist_find(c.groups, gr->gr_name))
            vallist_add(&c.groups, gr->gr_name);
    }
    uid_t ruid = 0;
    get_saved_uids(&ruid, nullptr);
    if (ruid == 0)
        attrlist_set(&c.attrs, "LocalOS_Admin", "Yes");
}

// The record from the cache; false when memory ran out.
bool build_identity(qj_authgen_id *out, uint32_t application_id, const char *domain)
{
    const identity_cache &c = Fill_identity_cache;
    char host[256];
    out->user = strdup(c.user);
    out->localuser = strdup(c.user);
    out->host = strdup(qj_getlocalhost(host, sizeof host));
    out->application = application_id;
    if (!out->user || !out->localuser || !out->host)
        return false;
    if (domain) {
        out->grouptype = strdup("nis");
        out->domain = strdup(domain);
        if (!out->grouptype || !out->domain)
            return false;
    }
    val *kept = filter_user_groups(c.groups, QJMO_GROUPS_MAX_BYTES, get_max_qjmo_groups());
    int n = static_cast<int>(vallist_count(kept));
    if (n > 0) {
        out->groups = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
        if (!out->groups) {
            vallist_free(kept);
            return false;
        }
        int i = 0;
        for (const val *v = kept; v; v = v->next) {
            out->groups[i] = strdup(v->text);
            if (!out->groups[i]) {
                out->groupcount = i;
                vallist_free(kept);
                return false;
            }
            ++i;
        }
        out->groupcount = n;
    }
    vallist_free(kept);
    out->attrs = attrlist_dup(c.attrs);
    char prog[256];
    attrlist_set(&out->attrs, "client program", qj_get_progname(prog, sizeof prog));
    return out->attrs != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Caller identity

int get_max_qjmo_groups()
{
    const char *text = qj_getenv("MAX_QJMO_GROUPS");
    if (!text)
        return QJMO_MAX_GROUPS_DEFAULT;
    int value = std::atoi(text);
    if (value > QJMO_MAX_GROUPS_DEFAULT)
        value = QJMO_MAX_GROUPS_DEFAULT;
    if (value < 1)
        value = 1;
    DPRINTF(8, "env. MAX_QJMO_GROUPS is set to: %s: %d\n", text, value);
    return value;
}

val *filter_user_groups(const val *groups, int max_bytes, int max_count)
{
    if (!groups)
        return nullptr;
    val *copy = vallist_dup(groups);
    int total = static_cast<int>(vallist_sort(&copy, icase_cmp, 0));
    DPRINTF(8,
            "User's total groups = %d, max groups set in environment or calculated = %d and "
            "max groups buffer size = %d\n",
            total, max_count, max_bytes);
    val **link = &copy;
    int kept = 0;
    long bytes = 0;
    while (*link) {
        long len = static_cast<long>(std::strlen((*link)->text));
        if (kept + 1 > max_count || bytes + len > max_bytes)
            break;
        bytes += len;
        ++kept;
        link = &(*link)->next;
    }
    if (*link) {
        DPRINTF(1,
                "Maximum number of groups exceeded, some groups may be dropped from the "
                "credential. Number of groups the user belongs to is %d, max number of groups "
                "allowed is %d, last group not added (from sorted groups list in ascending "
                "order) %s\n",
                total, kept, (*link)->text);
        vallist_free(*link);
        *link = nullptr;
    }
    return copy;
}

errinfo *fill_qj_authgen_id(void *, uint32_t application_id, qj_authgen_id *out)
{
    qj_once(&Fill_identity_once, identity_lock_init);
    *out = qj_authgen_id{};

    gid_t gids[PROCESS_GROUPS_MAX];
    int ngids = getgroups(PROCESS_GROUPS_MAX, gids);
    if (ngids < 0) {
        int e = errno;
        if (e == EINVAL)
            DPRINTF(1,
                    "The getgroups process returned the following error with error code %d: "
                    "%s. Ensure that the current user does not belong to more than %d groups.",
                    e, qj_strerror(e), PROCESS_GROUPS_MAX);
        else
            DPRINTF(1,
                    "The getgroups process returned the following error with error code %d: "
                    "%s.",
                    e, qj_strerror(e));
        ngids = 0;
    }

    char domain[256];
    const char *dom = nullptr;
    if (qj_getdomainname(domain, sizeof domain) == 0 && domain[0] != '\0' && domain[0] != ' ')
        dom = domain;

    uid_t euid = 0;
    get_saved_uids(nullptr, &euid);
    if (!Fill_identity_lock || qj_mutex_lock(Fill_identity_lock) != 0) {
        char text[256];
        return err_setstr(1, errno ? errno : EINVAL, qj_error_get_message(text, sizeof text));
    }
    if (!Fill_identity_cache.valid || Fill_identity_cache.uid != euid)
        rebuild_identity_cache(euid, gids, ngids);
    errinfo *err = nullptr;
    if (!build_identity(out, application_id, dom)) {
        free_qj_authgen_id(out);
        drop_identity_cache();
        err = err_set(1, ENOMEM);
    }
    qj_mutex_unlock(Fill_identity_lock);
    return err;
}

void free_qj_authgen_id(qj_authgen_id *id)
{
    if (!id)
        return;
    for (char *s :
         {id->user, id->localuser, id->host, id->usersid, id->domainsid, id->domain, id->grouptype})
        std::free(s);
    for (int i = 0; i < id->groupcount; ++i) {
        if (id->groups)
            std::free(id->groups[i]);
        if (id->groupsids)
            std::free(id->groupsids[i]);
    }
    std::free(id->groups);
    std::free(id->groupsids);
    std::free(id->groupids);
    attrlist_free(id->attrs2);
    attrlist_free(id->attrs);
    *id = qj_authgen_id{};
}

errinfo *get_user_group_information()
{
    QJ_UNEXPECTED("rpc/lib/authgen", "Function is only useful in Windows");
    return err_set(1, EINVAL);
}

errinfo *get_user_group_admin_information()
{
    QJ_UNEXPECTED("rpc/lib/authgen", "Function is only useful in Windows");
    return err_set(1, EINVAL);
}

void set_skip_dc(int flag)
{
    DPRINTF(1, "Skip domain controller: %s\n", flag ? "TRUE" : "FALSE");
}

// ---------------------------------------------------------------------------
// Access parameters

namespace {

qj_access_parms Access_parms;
bool Access_groups_done = false;

bool prepare_access_parms()
{
    Access_parms.uid = geteuid();
    Access_parms.gid = getegid();
    if (!Access_parms.groups) {
        Access_parms.groups = static_cast<gid_t *>(
            std::calloc(QJ_ACCESS_GROUPS_MAX, sizeof(gid_t)));
        if (!Access_parms.groups) {
            int e = errno ? errno : ENOMEM;
            msg_print(84825, 15000 + e, MSG_STDERR,
                      "Unable to allocate memory for supplemental groups' ID: %s.\n",
                      ARGDESC_ERRSTR, qj_strerror(e));
            return false;
        }
    }
    Access_parms.groups[0] = Access_parms.gid;
    Access_parms.count = 1;
    return true;
}

}  // namespace

bool init_access_parms()
{
    if (!prepare_access_parms())
        return false;
    int n = getgroups(QJ_ACCESS_GROUPS_MAX - 1, Access_parms.groups + 1);
    if (n < 0) {
        int e = errno;
        msg_print(84826, 12000 + e, MSG_STDERR, "Cannot get supplemental groups: %s.\n",
                  ARGDESC_ERRSTR, qj_strerror(e));
        n = 0;
    }
    Access_parms.count = 1 + n;
    return true;
}

qj_access_parms *get_access_parms()
{
    return &Access_parms;
}

bool setup_access_groups(const gssqjmov1_internal_name *name)
{
    if (Access_groups_done)
        return true;
    if (!Access_parms.groups && !prepare_access_parms())
        return false;
    if (!name)
        return true;
    const gssqjmov1_identity &id = name->u.user;
    const char *user = id.user_name ? id.user_name : "";
    uint32_t ngroups = id.groups.groups_len;
    if (ngroups > static_cast<uint32_t>(QJ_ACCESS_GROUPS_MAX))
        ngroups = QJ_ACCESS_GROUPS_MAX;
    constexpr size_t BUFSZ = 128 * 1024;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[BUFSZ]);
    if (!buf)
        return false;
    int count = 0;
    for (uint32_t i = 0; i < ngroups; ++i) {
        const char *gname = id.groups.groups_val[i].name ? id.groups.groups_val[i].name : "";
        struct group gr, *res = nullptr;
        int rc = qj_getgrnam_r(gname, &gr, buf.get(), BUFSZ, &res);
        if (rc == 0 && res) {
            Access_parms.groups[count++] = res->gr_gid;
            continue;
        }
        if (rc == 0)
            msg_print(84827, 122000, MSG_STDERR,
                      "Cannot get information for group '%s' when setting the groups for user "
                      "'%s': No such group.\n",
                      ARGDESC_GROUP, gname, ARGDESC_USER, user);
        else
            msg_print(84828, 122000, MSG_STDERR,
                      "Cannot get information for group '%s' when setting the groups for user "
                      "'%s': %s.\n",
                      ARGDESC_GROUP, gname, ARGDESC_USER, user, ARGDESC_ERRSTR, qj_strerror(rc));
        msg_print(84829, 122000, MSG_STDERR,
                  "Skipping group '%s' when setting the groups for user '%s'.\n", ARGDESC_GROUP,
                  gname, ARGDESC_USER, user);
    }
    Access_parms.count = count;
    Access_groups_done = true;
    return true;
}

// ---------------------------------------------------------------------------
// Generic credential lists

errinfo *qj_authgen_cred_list_append(qj_authgen_cred_list **list, qj_authgen_cred *cred)
{
    if (!list || !cred)
        return err_set(1, EINVAL);
    auto *node = static_cast<qj_authgen_cred_list *>(std::calloc(1, sizeof(qj_authgen_cred_list)));
    if (!node)
        return err_set(1, ENOMEM);
    node->cred = cred;
    qj_authgen_cred_list **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return nullptr;
}

void free_qj_authgen_cred_list(qj_authgen_cred_list *list)
{
    while (list) {
        qj_authgen_cred_list *next = list->next;
        if (qj_authgen_cred *c = list->cred) {
            if (c->bytes) {
                explicit_bzero(c->bytes, c->length);
                std::free(c->bytes);
            }
            if (c->gsscred)
                gssqjmov1_release_cred(&c->gsscred);
            std::free(c);
        }
        std::free(list);
        list = next;
    }
}

namespace {

errinfo *append_qjmo_cred(qj_authgen_cred_list **list, const char *ocred, uint32_t len)
{
    if (!ocred)
        return err_set(1, EINVAL);
    auto *c = static_cast<qj_authgen_cred *>(std::calloc(1, sizeof(qj_authgen_cred)));
    char *copy = static_cast<char *>(std::malloc(len ? len : 1));
    if (!c || !copy) {
        std::free(c);
        std::free(copy);
        return err_set(1, ENOMEM);
    }
    std::memcpy(copy, ocred, len);
    c->kind = QJ_AUTHGEN_QJMO;
    c->bytes = copy;
    c->length = len;
    errinfo *err = qj_authgen_cred_list_append(list, c);
    if (err) {
        explicit_bzero(copy, len);
        std::free(copy);
        std::free(c);
    }
    return err;
}

// A user gssqjmov1 credential for the service whose application token
// carries the fetched credential and whether it impersonates.
errinfo *append_gss_cred(qj_authgen_cred_list **list, const qjmosvc_parms *svcparms,
                         const char *ocred, uint32_t len, int32_t appid, int impersonate,
                         const attr *extra)
{
    if (!ocred || len > GSSQJMOV1_MAX_CRED_BYTES)
        return err_set(1, EINVAL);
    application_token token{};
    token.type = APPLICATION_TOKEN_TOKEN;
    token.u.token.token.length = len;
    token.u.token.token.value = const_cast<char *>(ocred);
    token.u.token.flag = impersonate ? TRUE : FALSE;
    gssqjmov1_acquire_parms ap{};
    ap.machine = svcparms ? svcparms->host : nullptr;
    ap.name_form = 1;
    ap.daemon_id = svcparms ? svcparms->program : 0;
    ap.instance = svcparms ? svcparms->version : 0;
    ap.application_id = static_cast<uint32_t>(appid);
    ap.apptoken = &token;
    ap.attributes = extra;
    gssqjmov1_cred_handle *gss = nullptr;
    if (errinfo *e = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &gss, nullptr, &ap))
        return e;
    auto *c = static_cast<qj_authgen_cred *>(std::calloc(1, sizeof(qj_authgen_cred)));
    if (!c) {
        gssqjmov1_release_cred(&gss);
        return err_set(1, ENOMEM);
    }
    c->kind = QJ_AUTHGEN_GSS;
    c->gsscred = gss;
    errinfo *err = qj_authgen_cred_list_append(list, c);
    if (err) {
        gssqjmov1_release_cred(&gss);
        std::free(c);
    }
    return err;
}

const char *error_text(const errinfo *e, char *buf, size_t size)
{
    return e && e->text ? e->text : qj_error_get_message(buf, size);
}

// The list for the methods that both masks allow.
errinfo *build_qj_authgen_cred_list(const qjmosvc_parms *svcparms, const char *ocred, uint32_t len,
                                    int methods, int32_t appid, int impersonate, const attr *extra,
                                    qj_authgen_cred_list **list)
{
    *list = nullptr;
    int host_mask = get_auth_methods_hostname(svcparms ? svcparms->host : nullptr);
    int allowed = methods & host_mask;
    char text[1024];
    errinfo *remembered = nullptr;
    if (allowed & AUTHM_GSS) {
        if (errinfo *e = append_gss_cred(list, svcparms, ocred, len, appid, impersonate, extra)) {
            DPRINTF(1, "Failed to create qjmo_auth credential for RPCSEC_GSS: %s\n",
                    error_text(e, text, sizeof text));
            remembered = e;
        }
    }
    if (allowed & AUTHM_QJMO) {
        if (errinfo *e = append_qjmo_cred(list, ocred, len)) {
            if (remembered) {
                msg_print(146094, e->code, MSG_STDERR,
                          "Failed to create credential for AUTH_QJMO authentication: %s\n",
                          ARGDESC_ERRSTR, error_text(e, text, sizeof text));
                err_free(e);
            } else {
                DPRINTF(1, "Failed to create qjmo_auth credential for AUTH_QJMO: %s\n",
                        error_text(e, text, sizeof text));
                remembered = e;
            }
        }
    }
    if (*list) {
        err_free(remembered);
        return nullptr;
    }
    return remembered;
}

// The caller attributes that travel in the RPCSEC_GSS credential request.
attr *extra_gss_attributes(const attr *attrs)
{
    attr *extra = nullptr;
    for (const char *name : {"auth index", "QX auth server"}) {
        const char *value = attrlist_getvalue(attrs, name);
        if (value && *value)
            attrlist_set(&extra, name, value);
    }
    return extra;
}

// The identity to impersonate for the thread's user-name override, an LDAP
// identity when the thread holds LDAP credentials; absent without override.
qjmoauth_parms *override_identity(int32_t appid)
{
    const char *uname = get_qjmo_auth_uname_override();
    if (!uname)
        return nullptr;
    auto *id = static_cast<qjmoauth_parms *>(std::calloc(1, sizeof(qjmoauth_parms)));
    if (!id)
        return nullptr;
    id->application = static_cast<uint32_t>(appid);
    id->user = strdup(uname);
    DPRINTF(3, "build_qjmoauth_parms using override_uname: %s\n", uname);
    if (const attr *ldap = get_qjmo_auth_ldap_creds()) {
        DPRINTF(3, "build_qjmoauth_parms using ldap credentials: %s\n", uname);
        id->domaintype = strdup("ldap");
        const char *authority = attrlist_getvalue(ldap, "principal authority");
        id->domain = authority ? strdup(authority) : nullptr;
        const attr *groups = attrlist_find(ldap, "LDAP group");
        uint32_t n = 0;
        for (const val *v = groups ? groups->values : nullptr; v; v = v->next)
            ++n;
        if (n > QJMO_MAX_GROUPS_DEFAULT)
            n = QJMO_MAX_GROUPS_DEFAULT;
        if (n) {
            id->groups.groups_val = static_cast<char **>(std::calloc(n, sizeof(char *)));
            if (id->groups.groups_val) {
                id->groups.groups_len = n;
                uint32_t i = 0;
                for (const val *v = groups->values; v && i < n; v = v->next, ++i)
                    id->groups.groups_val[i] = strdup(v->text);
            }
        }
    }
    return id;
}

}  // namespace

errinfo *acquire_qj_authgen_cred_lsp_host_override(
    const char *server, CLIENT *client, const char *service, attr *attrs, int32_t appid,
    const unsigned char *key, qjmoauth_parms *identity, int methods, const char *lsp_host,
    qj_authgen_cred_list **list, qjmosvc_parms **svcparms)
{
    if (!list || !svcparms)
        return err_set(1, EINVAL);
    *list = nullptr;
    *svcparms = nullptr;
    if (appid == -1)
        appid = qjmo_auth_get_appid();
    if (appid == -1)
        return err_set(2, RPC_AUTHERROR);
    // The credential request and the session keys its list needs end by the
    // thread's bound together.
    const rpc_auth_exchange_bound bound;

    qjmoauth_parms *own_identity = override_identity(appid);
    if (own_identity)
        identity = own_identity;
    const int impersonate = identity != nullptr;
    if (!service || !*service)
        service = get_qjmo_auth_service();
    if (!service || !*service)
        service = "qvrstat";
    attr *extra = extra_gss_attributes(attrs);

    char *cred = nullptr;
    uint32_t len = 0;
    errinfo *err = qjmo_auth_with_methods(server, client, service, attrs, appid, key, identity,
                                          methods, &cred, &len, svcparms);
    free_qjmoauth_parms(own_identity);
    if (!err && lsp_host && *svcparms) {
        char *host = strdup(lsp_host);
        if (!host) {
            err = err_set(1, ENOMEM);
        } else {
            std::free((*svcparms)->host);
            (*svcparms)->host = host;
        }
    }
    if (!err)
        err = build_qj_authgen_cred_list(*svcparms, cred, len, methods, appid, impersonate, extra,
                                         list);
    if (err && *svcparms) {
        free_qjmosvc_parms(*svcparms);
        *svcparms = nullptr;
    }
    attrlist_free(extra);
    if (cred) {
        explicit_bzero(cred, len);
        std::free(cred);
    }
    return err;
}

errinfo *acquire_qj_authgen_cred(const char *server, CLIENT *client, const char *service,
                                 attr *attrs, int32_t appid, const unsigned char *key,
                                 qjmoauth_parms *identity, int methods, qj_authgen_cred_list **list,
                                 qjmosvc_parms **svcparms)
{
    return acquire_qj_authgen_cred_lsp_host_override(server, client, service, attrs, appid, key,
                                                     identity, methods, nullptr, list, svcparms);
}

errinfo *acquire_qj_authgen_cred_qjmoauth(const qjmosvc_parms *svcparms, const char *ocred,
                                          uint32_t ocred_len, int methods,
                                          qj_authgen_cred_list **list)
{
    if (!list)
        return err_set(1, EINVAL);
    return build_qj_authgen_cred_list(svcparms, ocred, ocred_len, methods, -1, 1, nullptr, list);
}

// ---------------------------------------------------------------------------
// Authenticated client handles

errinfo *clnt_authqjmo_create(const qjmosvc_parms *svcparms, qj_authgen_cred_list *list,
                              unsigned sendsize, unsigned recvsize, int retries, CLIENT **client,
                              const clnt_progress_block *progress)
{
    *client = nullptr;
    if (!svcparms)
        return err_set(1, EINVAL);
    // The connects, their pauses and the exchange end by the thread's bound.
    const rpc_auth_exchange_bound bound;
    const char *host = svcparms->host;
    CLIENT *clnt = nullptr;
    int attempts = retries < 0 ? 1 : retries + 1;
    // The check strips brackets in place: give it a copy.
    std::unique_ptr<char, decltype(&std::free)> host_copy(host ? strdup(host) : nullptr, std::free);
    bool valid_host = host_copy && is_validhostname(host_copy.get());
    for (int i = 0; i < attempts; ++i) {
        clnt = clnt_buf_create(host, svcparms->program, svcparms->version, svcparms->transport,
                               static_cast<int>(sendsize), static_cast<int>(recvsize));
        if (clnt || i + 1 == attempts || !valid_host)
            break;
        DPRINTF(1, "Create client handle for %s, %lu, %lu, %s failed, sleeping...\n",
                host ? host : "NULL", static_cast<unsigned long>(svcparms->program),
                static_cast<unsigned long>(svcparms->version),
                svcparms->transport ? svcparms->transport : "NULL");
        if (!rpc_pause_before_retry(10000))
            break;
    }
    if (!clnt) {
        errinfo *cause = rpc_createerrinfo();
        errinfo *err = msg_create(141936, cause ? cause->code : 20005,
                                  "Failed to connect to host '%s': %s", ARGDESC_HOST,
                                  host ? host : "", ARGDESC_ERRSTR,
                                  cause && cause->text ? cause->text : "");
        err_free(cause);
        return err;
    }

    int encrypt = attrlist_hasattr(svcparms->attrs, "encrypt", "True") ? 1 : 0;
    if (progress && progress->callback)
        CLNT_CONTROL(clnt, CLSET_PROGRESS, progress);
    if (clnt->cl_auth) {
        AUTH_DESTROY(clnt->cl_auth);
        clnt->cl_auth = nullptr;
    }
    int mask = 31;
    if (!CLNT_CONTROL(clnt, CLGET_AUTH_METHODS, &mask))
        mask = 31;
    CLNT_CONTROL(clnt, CLSET_AUTH_METHODS, &mask);
    clnt->cl_auth = auth_create_default(clnt, nullptr, list, host, encrypt);
    if (clnt->cl_auth) {
        CLNT_CONTROL(clnt, CLSET_AUTH_METHODS, &mask);
        int one = 1;
        CLNT_CONTROL(clnt, CLSET_AUTH_CONFIRMED, &one);
        *client = clnt;
        return nullptr;
    }

    CLNT_DESTROY(clnt);
    DPRINTF(1, "RPC Authentication: could not authenticate for %s, %lu, %lu, %s\n",
            host ? host : "NULL", static_cast<unsigned long>(svcparms->program),
            static_cast<unsigned long>(svcparms->version),
            svcparms->transport ? svcparms->transport : "NULL");
    errinfo *cause = rpc_createerrinfo();
    char prog[256];
    struct rpcent *rpc = qj_getrpcbynumber(static_cast<int>(svcparms->program));
    errinfo *err = msg_create(77571, cause ? cause->code : 20007,
                              "%s failed to authenticate with %s on host %s: %s", ARGDESC_PROGRAM,
                              qj_get_progname(prog, sizeof prog), ARGDESC_STRING,
                              rpc && rpc->r_name ? rpc->r_name : "RPC service", ARGDESC_HOST,
                              host ? host : "", ARGDESC_ERRSTR,
                              cause && cause->text ? cause->text : "");
    err_free(cause);
    return err;
}

// ---------------------------------------------------------------------------
// Login digest

errinfo *qjmo_password_digest(CLIENT *client, const char *password, char *text)
{
    if (!client || !text)
        return err_set(1, EINVAL);
    constexpr int CALLS_MAX = 5;
    const rpc_auth_exchange_bound bound;
    unsigned char nonce[QJMO_NONCE_SIZE];
    for (int call = 1;; ++call) {
        qjmononce_reply reply;
        errinfo *err = nullptr;
        if (!clntqjmo_getnonce_3(client, &reply)) {
            err = clnt_geterrinfo(client, nullptr);
        } else if (reply.kind == QJMO_REPLY_OK || reply.kind == QJMO_REPLY_OK_WITH_ERR) {
            std::memcpy(nonce, reply.nonce, sizeof nonce);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmononce_reply), &reply);
            break;
        } else {
            // Decoded records are the stream's; callers get a copy they release with err_free.
            err = reply.err ? err_dup(reply.err) : err_set(2, 7);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qjmononce_reply), &reply);
        }
        bool retryable = (err->code / 1000) % 10 == 3;
        if (!retryable || call >= CALLS_MAX || !rpc_pause_before_retry(10000))
            return err;
        err_free(err);
    }

    unsigned char pw_sha1[QJMO_SHA1_SIZE];
    errinfo *err = qjmo_password_sha1(password, pw_sha1);
    if (!err)
        err = qjmo_login_digest(nonce, QJMO_NONCE_SIZE, pw_sha1, text, QJMO_DIGEST_TEXT_SIZE);
    explicit_bzero(pw_sha1, sizeof pw_sha1);
    return err;
}

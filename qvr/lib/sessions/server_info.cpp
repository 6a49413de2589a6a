// Single-shot server queries and administration calls of the session layer.
#include "qvr/lib/sessions/server_info.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/lockbox.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"
#include "liblocal/text/qjtime.h"

namespace {

// sscanf form that must consume the whole text.
template <typename... A>
bool full_match(const char *text, const char *fmt, int want, A *...args)
{
    int used = -1;
    std::string f = std::string(fmt) + "%n";
    int got = std::sscanf(text, f.c_str(), args..., &used);
    return got == want && used >= 0 && text[used] == '\0';
}

errinfo *status_call(CLIENT *clnt, qvrstat *r, qvrstat *res)
{
    if (!r)
        return clnt_geterrinfo(clnt, nullptr);
    errinfo *err = r->status == QVR_STAT_FAILED ? err_dup(&r->err) : nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrstat), res);
    return err;
}

// Closes a database handle, dropping a close error.
void close_db(resdb *db)
{
    if (db)
        err_free(db->ops->close(db));
}

const char *local_or(const char *host)
{
    return host && *host ? host : "localhost";
}

// One query of the local agent's "QVRLA" resource of host.
errinfo *query_agent(const char *host, attr *selection, reslist **found)
{
    *found = nullptr;
    resdb *db = nullptr;
    errinfo *err = qvr_ladb_net(host, &db);
    if (!err) {
        attr *q = attrlist_build("type", "QVRLA", nullptr, nullptr);
        err = resdb_query(db, q, selection, 1, found);
        attrlist_free(q);
        close_db(db);
    }
    attrlist_free(selection);
    return err;
}

// One resource of server's database of `type` whose `key` is `value`.
errinfo *query_one(resdb *db, const char *type, const char *key, const char *value, attr *selection,
                   reslist **found)
{
    attr *q = attrlist_build("type", type, nullptr, key, value, nullptr, nullptr);
    errinfo *err = resdb_query(db, q, selection, 1, found);
    attrlist_free(q);
    return err;
}

// The obscuring constant of the data-zone key: a setting whose default is
// built in (it must equal the server's).
unsigned char Obscurer[QVR_DATAZONE_KEY_LEN] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x47, 0xb2, 0x68,
                                                0x1d, 0xc5, 0x73, 0x29, 0x8e, 0x04, 0xfa, 0x61,
                                                0x37, 0xd8, 0x4b, 0x90, 0x26, 0xad, 0x5f, 0x13,
                                                0xe9, 0x7c, 0x02, 0xb5, 0x48, 0xce, 0x31, 0x87};

std::atomic<bool> Tmp_checked{false};

}  // namespace

void qvr_parse_version(const char *text, qvr_version_t *v)
{
    if (!v)
        return;
    v->major = v->minor = v->third = v->fourth = v->build = 0;
    if (!text)
        return;
    char w[4][65];
    std::string use = text;
    if (std::sscanf(text, "%64s %64s %64s %64s", w[0], w[1], w[2], w[3]) == 4)
        use = w[2];
    const char *t = use.c_str();
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    if (full_match(t, "%d.%d.%d.%d.Build.%d", 5, &a, &b, &c, &d, &e))
        *v = {a, b, c, d, e, v->os_type};
    else if (full_match(t, "%d.%d.%d.Build.%d", 4, &a, &b, &c, &e))
        *v = {a, b, c, 0, e, v->os_type};
    else if (full_match(t, "%d.%d.Build.%d", 3, &a, &b, &e))
        *v = {a, b, 0, 0, e, v->os_type};
    else if (full_match(t, "%d.%d.%d.%d", 4, &a, &b, &c, &d))
        *v = {a, b, c, d, 0, v->os_type};
    if (v->major != 0)
        return;
    char head[256];
    int build = 0;
    std::string scan = t;
    if (std::sscanf(t, "%255[^'.'].Build.%d", head, &build) == 2) {
        v->build = build;
        scan = head;
    }
    int32_t *slots[4] = {&v->major, &v->minor, &v->third, &v->fourth};
    for (const char *p = scan.c_str(); *p;) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            p++;
            continue;
        }
        long n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            n = n * 10 + (*p++ - '0');
        for (int32_t *s : slots)
            if (*s == 0) {
                *s = static_cast<int32_t>(n);
                break;
            }
    }
    if (v->major == 0)
        v->minor = v->third = v->fourth = 0;
}

errinfo *qvr_generate_retention_id(attr **list, const char *text)
{
    if (!list)
        return err_set(1, 22);
    char host[256] = "";
    qj_gethostname(host, sizeof host);
    char tail[200];
    std::snprintf(tail, sizeof tail, ":%.*s:%u:%lu", 128, text ? text : "",
                  static_cast<unsigned>(getpid() & 0xFFFF),
                  static_cast<unsigned long>(static_cast<uint32_t>(qj_time(nullptr))));
    std::string id = std::string(host) + tail;
    if (id.size() > 409)
        id.resize(409);
    attrlist_set(list, "retention id", id.c_str());
    return nullptr;
}

errinfo *qvr_purge_client(const char *request)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    qvrstat res{};
    return status_call(t->qvr_clnt, clntqvr_purge_client_2(request, t->qvr_clnt, &res), &res);
}

errinfo *qvr_merge_clients(const char *a, val *b, const char *c)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    qvrstat res{};
    return status_call(t->qvr_clnt, clntqvr_merge_clients_2(a, b, c, t->qvr_clnt, &res), &res);
}

errinfo *qvr_action_allowed(uint32_t action)
{
    qvr_t *t = get_qvr_t_varp();
    if (t->server_independent)
        return nullptr;
    if (!t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    qvrstat res{};
    return status_call(t->qvr_clnt, clntqvr_action_allowed_2(action, t->qvr_clnt, &res), &res);
}

errinfo *qvr_get_version(const char *host, qvr_version_t *version)
{
    if (get_qvr_t_varp()->server_independent)
        return nullptr;
    if (!version)
        return msg_create(92997, 55000, "Invalid parameters");
    *version = qvr_version_t{};
    const char *h = local_or(host);
    reslist *found = nullptr;
    errinfo *err = query_agent(h,
                               attrlist_build("version", nullptr, "Corvane version", nullptr,
                                              "client OS type", nullptr, nullptr),
                               &found);
    if (!err && !found)
        err = err_set(3, 12);
    if (!err) {
        const attr *a = found->res.attrs;
        const char *text = attrlist_getvalue(a, "Corvane version");
        if (!text || !*text)
            text = attrlist_getvalue(a, "version");
        if (!text || !*text) {
            err = msg_create(103402, 35012, "Unable to retrieve Corvane version from host '%s'",
                             ARGDESC_STRING, h);
        } else {
            qvr_parse_version(text, version);
            const char *os = attrlist_getvalue(a, "client OS type");
            version->os_type = os ? static_cast<int32_t>(std::atoi(os)) : 0;
        }
    }
    reslist_free(found);
    return err;
}

errinfo *qvr_get_installed_products(const char *host, val **out)
{
    if (get_qvr_t_varp()->server_independent)
        return nullptr;
    if (!out)
        return msg_create(92997, 55000, "Invalid parameters");
    *out = nullptr;
    const char *h = local_or(host);
    reslist *found = nullptr;
    errinfo *err = query_agent(h, attrlist_build("installed products", nullptr, nullptr), &found);
    if (!err) {
        const attr *a = found ? attrlist_find(found->res.attrs, "installed products") : nullptr;
        if (!a)
            err = msg_create(92141, 55000,
                             "Unable to retrieve Corvane installed products attribute for '%s'",
                             ARGDESC_STRING, h);
        else
            *out = vallist_dup(a->values);
    }
    reslist_free(found);
    return err;
}

errinfo *qvr_get_clientinfo(const char *host, attr **out)
{
    if (get_qvr_t_varp()->server_independent)
        return nullptr;
    if (!out)
        return msg_create(92997, 55000, "Invalid parameters");
    *out = nullptr;
    const char *h = local_or(host);
    reslist *found = nullptr;
    errinfo *err = query_agent(h, nullptr, &found);
    if (!err) {
        if (!found || !found->res.attrs)
            err = msg_create(92143, found ? 50005 : 55000,
                             "Unable to retrieve Corvane client info for '%s'", ARGDESC_STRING, h);
        else
            *out = attrlist_dup(found->res.attrs);
    }
    reslist_free(found);
    return err;
}

int qvr_get_resdb_server(resdb *db, char *buf, size_t size)
{
    if (get_qvr_t_varp()->server_independent || !buf || size == 0)
        return -1;
    buf[0] = '\0';
    if (!db)
        return -1;
    reslist *found = nullptr;
    attr *sel = attrlist_build("name", nullptr, nullptr);
    attr *q = attrlist_build("type", "QVR", nullptr, nullptr);
    err_free(resdb_query(db, q, sel, 1, &found));
    attrlist_free(q);
    attrlist_free(sel);
    const attr *a = found ? attrlist_find(found->res.attrs, "name") : nullptr;
    if (a && a->values && a->values->text[0])
        std::snprintf(buf, size, "%s", a->values->text);
    reslist_free(found);
    return buf[0] ? 0 : -1;
}

int qvr_is_valid_client(const char *server, const char *client)
{
    if (get_qvr_t_varp()->server_independent || !client || !server)
        return 0;
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        DPRINTF(1, "Failed to create RAP database connection to server %s: %s\n", server,
                err->text ? err->text : "");
        err_free(err);
        return 0;
    }
    reslist *found = nullptr;
    attr *sel = attrlist_build("name", nullptr, nullptr);
    errinfo *err = query_one(db, "QVR client", "name", client, sel, &found);
    if (err || !found) {
        err_free(err);
        reslist_free(found);
        found = nullptr;
        err_free(query_one(db, "QVR client", "aliases", client, sel, &found));
    }
    attrlist_free(sel);
    close_db(db);
    const int valid = found ? 1 : 0;
    if (!valid)
        DPRINTF(1, "Failed to find client resource for host %s\n", client);
    reslist_free(found);
    return valid;
}

int qvr_get_client_os(const char *server, const char *host, char **out)
{
    if (get_qvr_t_varp()->server_independent || !host || !server || !out)
        return 0;
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        DPRINTF(1, "Failed to create RAP database connection to qvr server %s: %s\n", server,
                err->text ? err->text : "");
        err_free(err);
        return 0;
    }
    std::string name = host;
    reslist *found = nullptr;
    attr *sel = attrlist_build("aliases", nullptr, nullptr);
    err_free(query_one(db, "QVR client", "aliases", host, sel, &found));
    attrlist_free(sel);
    if (found) {
        const attr *a = attrlist_find(found->res.attrs, "aliases");
        name = a && a->values ? a->values->text : "unknown";
    }
    reslist_free(found);
    found = nullptr;
    sel = attrlist_build("client OS type", nullptr, nullptr);
    err_free(query_one(db, "QVR client", "name", name.c_str(), sel, &found));
    attrlist_free(sel);
    close_db(db);
    int ok = 0;
    if (found) {
        const char *os = attrlist_getvalue(found->res.attrs, "client OS type");
        *out = strdup(os ? os : "unknown");
        ok = *out ? 1 : 0;
    } else {
        DPRINTF(1, "Failed to find client resource for host %s\n", host);
    }
    reslist_free(found);
    return ok;
}

errinfo *qvr_status_info(qvr_res_stat_request_t *request, attr **out)
{
    qvr_t *t = get_qvr_t_varp();
    if (t->server_independent)
        return nullptr;
    if (!request || !out)
        return msg_create(72698, 5, "Invalid parameter passed to qvr_status_info() API.\n");
    *out = nullptr;
    qvr_res_stat_result_t res{};
    if (!clntqvr_res_status_info_2(request, t->qvr_clnt, &res)) {
        rpc_err e{};
        if (t->qvr_clnt)
            CLNT_GETERR(t->qvr_clnt, &e);
        else
            e.re_status = RPC_FAILED;
        return err_set(2, static_cast<int32_t>(e.re_status));
    }
    errinfo *err = nullptr;
    if (!res.ok && (res.err.code || res.err.text))
        err = err_dup(&res.err);
    else if (res.ok && res.attrs)
        *out = std::exchange(res.attrs, nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvr_res_stat_result_t), &res);
    if (!err && !*out)
        err = msg_create(72699, 5, "qvr_status_info() failed.");
    return err;
}

errinfo *qvr_retrieve_user_privs(CLIENT *clnt, qjmoauth_parms *user, attr **out)
{
    qvr_t *t = get_qvr_t_varp();
    if (!clnt) {
        if (!t->qvr_clnt) {
            CLIENT *c = __qjmo_clnt_create("localhost", QVRPROG, QVRVERS, "tcp");
            if (!c)
                return rpc_createerrinfo();
            if (!auth_create_default(c, "localhost", nullptr, nullptr, 0)) {
                errinfo *err = rpc_createerrinfo();
                clnt_destroy_with_auth(&c);
                return err;
            }
            qvr_install_callout(c);
            t->qvr_clnt = c;
        }
        clnt = t->qvr_clnt;
    }
    attr *privs = nullptr;
    if (!clntqvr_get_user_privs_2(user, clnt, &privs))
        return clnt_geterrinfo(clnt, nullptr);
    if (out)
        *out = privs;
    else
        attrlist_free(privs);
    return nullptr;
}

errinfo *qvr_get_rdz_info(rdzinfo *out)
{
    qvr_t *t = get_qvr_t_varp();
    rdzinfo_reply res{};
    if (!clntqvr_get_rdz_info_2(t->qvr_clnt, &res))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    if (res.status == 1) {
        errinfo *err = err_dup(&res.err);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rdzinfo_reply), &res);
        return err;
    }
    if (out)
        *out = std::exchange(res.info, rdzinfo{});
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rdzinfo_reply), &res);
    return nullptr;
}

errinfo *qvr_valid_rdz_selection(attr *selection, int flag)
{
    qvr_t *t = get_qvr_t_varp();
    qvrstat res{};
    return status_call(t->qvr_clnt,
                       clntqvr_valid_rdz_selection_2(selection, flag ? TRUE : FALSE, t->qvr_clnt,
                                                     &res),
                       &res);
}

errinfo *add_res_to_rdz(const char *server, const char *zone, const char *attribute,
                        const char *value)
{
    if (!zone || !attribute || !value)
        return msg_create(92997, 55000, "Invalid parameters");
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db))
        return err;
    reslist *found = nullptr;
    errinfo *err = query_one(db, "QVR restricted data zone", "name", zone, nullptr, &found);
    if (!err && !found)
        err = msg_create(123456, 35012,
                         "Unable to find the Restricted Data Zone '%s': the resource does not "
                         "exist.\n",
                         ARGDESC_STRING, zone);
    if (!err) {
        attr *a = attrlist_find(found->res.attrs, attribute);
        if (a && !vallist_find(a->values, value)) {
            vallist_add(&a->values, value);
            err = db->ops->update(db, &found->res);
        }
    }
    reslist_free(found);
    close_db(db);
    return err;
}

const char *getQvrTmp()
{
    const char *dir = find_qvrtmpdir();
    if (!dir)
        return nullptr;
    if (Tmp_checked.load(std::memory_order_acquire))
        return dir;
    struct stat st {};
    if (stat(dir, &st) != 0) {
        if (mkdir(dir, 03333) != 0 && errno != EEXIST)
            return nullptr;
        // mkdir drops the set-group-id bit and applies the umask.
        if (chmod(dir, 03333) != 0)
            return nullptr;
    }
    Tmp_checked.store(true, std::memory_order_release);
    return dir;
}

void qvr_set_datazone_obscurer(const unsigned char constant[32])
{
    if (constant)
        std::memcpy(Obscurer, constant, sizeof Obscurer);
}

const unsigned char *qvr_datazone_obscurer()
{
    return Obscurer;
}

errinfo *qvr_datazone_key(unsigned char key[32])
{
    qvr_t *t = get_qvr_t_varp();
    if (t->server_independent)
        return nullptr;
    if (!key)
        return msg_create(92997, 55000, "Invalid parameters");
    const char *server = t->qvr_server && *t->qvr_server ? t->qvr_server : nullptr;
    if (!server && RecoverServer && *RecoverServer) {
        DPRINTF(1, "qvr_datazone_key: Server is NULL, Using RecoverServer as server.\n");
        server = RecoverServer;
    }
    if (!server)
        return msg_create(82941, 25013, "Could not retrieve datazone key: server name not found");
    CLIENT *clnt = __qjmo_clnt_create(server, QVRPROG, QVRVERS, "tcp");
    if (!clnt)
        return msg_create(4193, 25000 + static_cast<int>(rpc_createerr.cf_stat),
                          "Could not connect to server.");
    if (!auth_create_default(clnt, server, nullptr, server, 1) &&
        !auth_create_default(clnt, server, nullptr, server, 0)) {
        clnt_destroy_with_auth(&clnt);
        return msg_create(4192, 25007, "Authentication failed.");
    }
    datazone_key_reply res{};
    errinfo *err = nullptr;
    if (!clntqvr_datazone_key_2(clnt, &res)) {
        err = clnt_geterrinfo(clnt, nullptr);
    } else if (res.dk_stat.status == QVR_STAT_FAILED) {
        err = err_dup(&res.dk_stat.err);
    } else {
        std::memcpy(key, res.dk_key, QVR_DATAZONE_KEY_LEN);
        qjmo_decode_ocred(reinterpret_cast<char *>(key), QVR_DATAZONE_KEY_LEN, Obscurer);
    }
    // The free pass wipes the key bytes of the reply.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_datazone_key_reply), &res);
    clnt_destroy_with_auth(&clnt);
    return err;
}

// Server discovery and the connections to the server's and local agent's resource databases.
#include "qvr/lib/client/findserver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/addrnames.h"
#include "qvr/lib/client/localconfig.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "qvr/lib/qvr_auth/privileges.h"
#include "rpc/lib/svc/userlist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

constexpr int kAllResources = 134217727;
constexpr size_t kBroadcastMax = 999;
constexpr size_t kPathMax = 12288;

// The first server any broadcast of this process found ("" until then).
std::mutex Broadcast_lock;
char Broadcast_server[1024];

void close_db(resdb *&db)
{
    resdb *h = db;
    db = nullptr;
    if (h)
        err_free(h->ops->close(h));
}

// The first value of an attribute of the first resource, or absent.
const char *first_value(const reslist *list, const char *name)
{
    if (!list)
        return nullptr;
    const attr *a = attrlist_find(list->res.attrs, name);
    return a && a->values ? a->values->text : nullptr;
}

attr *type_query(const char *type)
{
    return attrlist_build("type", type, nullptr, nullptr);
}

errinfo *net_open(const char *host, const char *service, const char *prog, const char *vers,
                  resdb **out)
{
    if (!out)
        return err_set(1, EINVAL);
    *out = nullptr;
    if (!host)
        return err_set(1, EINVAL);
    qjmo_authinit(nullptr, service, -1, nullptr);
    attr *binding = attrlist_build("hostname", host, nullptr, "ONC program number", prog, nullptr,
                                   "ONC version number", vers, nullptr, "auth program number", prog,
                                   nullptr, "auth version number", vers, nullptr, nullptr);
    errinfo *err = resdb_net(binding, 1, 0, out);
    attrlist_free(binding);
    if (err)
        *out = nullptr;
    return err;
}

// An RPC client for the master daemon can be made: the server runs there.
int master_reachable(const char *host)
{
    const char *h = host && is_myname(host) ? "localhost" : host;
    CLIENT *c = __qjmo_clnt_create(h, 390103, 2, "tcp");
    if (!c)
        return 0;
    CLNT_DESTROY(c);
    return 1;
}

// The "servers" values of the QVRLA resource of host's local agent.
std::vector<std::string> ladb_servers(const char *host)
{
    std::vector<std::string> out;
    resdb *db = nullptr;
    errinfo *err = qvr_ladb_net(host, &db);
    qjmo_authinit(nullptr, "qvrstat", -1, nullptr);
    if (err) {
        err_free(err);
        return out;
    }
    attr *query = type_query("QVRLA");
    attr *sel = attrlist_build("servers", nullptr, nullptr);
    reslist *found = nullptr;
    err = resdb_query(db, query, sel, 1, &found);
    attrlist_free(query);
    attrlist_free(sel);
    err_free(err);
    close_db(db);
    if (found)
        if (const attr *a = attrlist_find(found->res.attrs, "servers"))
            for (const val *v = a->values; v; v = v->next)
                out.emplace_back(v->text);
    reslist_free(found);
    return out;
}

// A broadcast answer is trusted only when the configured servers file names
// it, or when that file names no server at all.
bool broadcast_allowed(const char *name)
{
    val *configured = nullptr;
    qvr_read_servers_file(nullptr, &configured);
    bool ok = !configured || similarname(configured, name);
    vallist_free(configured);
    if (!ok)
        DPRINTF(1, "Ignoring broadcast answer from %s: not in the servers file\n", name);
    return ok;
}

int name_from(errinfo *(*open)(const char *, resdb **), const char *type, int none_msg,
              const char *none_fmt, int noname_msg, const char *noname_fmt, const char *host,
              char *buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = '\0';
    resdb *db = nullptr;
    errinfo *err = open(host, &db);
    reslist *found = nullptr;
    if (!err) {
        attr *query = type_query(type);
        attr *sel = attrlist_build("name", nullptr, nullptr);
        err = resdb_query(db, query, sel, 1, &found);
        attrlist_free(query);
        attrlist_free(sel);
        if (!err && !found)
            err = msg_create(none_msg, 34012, none_fmt, ARGDESC_HOST, host ? host : "");
        const char *name = first_value(found, "name");
        if (!err && !name)
            err = msg_create(noname_msg, 34012, noname_fmt, ARGDESC_HOST, host ? host : "");
        if (!err && buffer && size) {
            std::strncpy(buffer, name, size - 1);
            buffer[size - 1] = '\0';
        }
    }
    reslist_free(found);
    close_db(db);
    if (!err)
        return 0;
    if (Debug > 0)
        msg_post(MSG_STDERR, err);
    err_free(err);
    return 1;
}

}  // namespace

errinfo *qvr_ladb_net(const char *host, resdb **out)
{
    return net_open(host, "qvrexec", "390113", "1", out);
}

errinfo *qvr_resdb_connect(const char *server, resdb **out)
{
    errinfo *err = qvr_svcdb_connect(server);
    if (out)
        *out = err ? nullptr : get_qvr_t_varp()->svcdb;
    return err;
}

resdb *get_Svcdb()
{
    return get_qvr_t_varp()->svcdb;
}

errinfo *reget_Svcdb(const char *server, resdb **out)
{
    if (resdb *db = get_Svcdb()) {
        if (out)
            *out = db;
        return nullptr;
    }
    return qvr_resdb_connect(server, out);
}

errinfo *qvr_resdb_update(const char *server, resource *res)
{
    if (errinfo *err = qvr_svcdb_connect(server))
        return err;
    resdb *db = get_Svcdb();
    errinfo *err = db->ops->update(db, res);
    if (err)
        Svcdb_cleanup();
    return err;
}

errinfo *qvr_resdb_retlist(const char *server, residlist *ids, attr *selection, reslist **out)
{
    if (out)
        *out = nullptr;
    if (errinfo *err = qvr_svcdb_connect(server))
        return err;
    resdb *db = get_Svcdb();
    errinfo *err = db->ops->retrieve_list(db, ids, selection, out);
    if (err)
        Svcdb_cleanup();
    return err;
}

errinfo *qvr_resdb_encryption_at_rest_is_enabled(resdb *db, int *flag)
{
    if (!db) {
        if (errinfo *err = qvr_resdb_connect(qvr_getserverhost(), &db))
            return err;
    }
    attr *query = type_query("QVR");
    attr *sel = attrlist_build("Encryption at rest", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, sel, 1, &found);
    attrlist_free(query);
    attrlist_free(sel);
    if (!err && flag)
        *flag = found && attrlist_hasattr(found->res.attrs, "Encryption at rest", "Disabled") ? 0
                                                                                              : 1;
    reslist_free(found);
    return err;
}

errinfo *resdb_create_handle_warnings(resdb_creator *creator, void *arg)
{
    if (!creator || !creator->create)
        return err_set(1, EINVAL);
    std::vector<int> seen;
    resdb_held_error last;
    for (int i = 0; i < 5; ++i) {
        errinfo *err = creator->create(creator, arg);
        if (!err)
            return nullptr;
        const int sev = (err->code / 1000) % 10;
        const int num = err->structext.id;
        bool repeated = false;
        for (int n : seen)
            repeated = repeated || n == num;
        if (sev > 2 || repeated)
            return err;
        seen.push_back(num);
        last.keep_last(err);  // releases err
    }
    return last.take();
}

char *qvr_findserver(const char *candidate, const char *other, int verbose)
{
    const char *def = qvr_getserverhost();
    std::string chosen;
    std::vector<std::string> tried;
    auto attempt = [&](const char *name) {
        if (!name || !*name || !chosen.empty())
            return;
        for (const std::string &t : tried)
            if (strcasecmp(t.c_str(), name) == 0)
                return;
        tried.emplace_back(name);
        if (master_reachable(name))
            chosen = name;
    };
    attempt(def);
    if (candidate && (!def || strcasecmp(candidate, def) != 0))
        attempt(candidate);
    if (other && (!candidate || strcasecmp(other, candidate) != 0))
        attempt(other);
    if (chosen.empty() && def)
        for (const std::string &s : ladb_servers(def))
            attempt(s.c_str());
    if (chosen.empty()) {
        const char *b = qvr_find_broadcast_server(other);
        if (b && *b && broadcast_allowed(b))
            chosen = b;
    }
    if (chosen.empty())
        chosen = def ? def : (candidate ? candidate : "");
    if (verbose)
        msg_print(3817, 31000, MSG_STDERR, "Using %s as server\n", ARGDESC_HOST, chosen.c_str());
    return xstrdup(chosen.c_str());
}

char *qvr_findadminserver(int verbose)
{
    char *candidate = xstrdup(qvr_getserverhost() ? qvr_getserverhost() : "");
    CLIENT *c = __qjmo_clnt_create(nullptr, 390103, 2, "tcp");
    if (c) {
        CLNT_DESTROY(c);
        return candidate;
    }
    char *path = xstrdup(".");
    char *resolved = path;
    char *host = nullptr;
    if (qvr_rpath(&resolved, &host, 0) == 1 && host) {
        free(candidate);
        candidate = host;
        host = nullptr;
    }
    if (resolved != path)
        free(resolved);
    free(path);
    free(host);
    clu_pathl_free();
    char *out = qvr_findserver(candidate, nullptr, verbose);
    free(candidate);
    return out;
}

const char *qvr_findindex(const char *default_host, char *path_buffer, int verbose)
{
    char cwd[kPathMax];
    const char *start = path_buffer;
    if (!start) {
        if (!qj_getcwd(cwd, sizeof cwd)) {
            const int e = errno;
            msg_print(86957, 12000 + e, MSG_STDERR, "Cannot discover the current directory: %s\n",
                      ARGDESC_ERRSTR, std::strerror(e));
            return default_host;
        }
        start = cwd;
    }
    char *own = xstrdup(start);
    char *resolved = own;
    char *host = nullptr;
    const char *result = default_host;
    if (qvr_rpath(&resolved, &host, verbose) == 1 && host) {
        // The name lives as long as the thread's next search.
        static thread_local std::string held;
        held = host;
        result = held.c_str();
        if (path_buffer) {
            std::strncpy(path_buffer, resolved, kPathMax - 1);
            path_buffer[kPathMax - 1] = '\0';
        }
    }
    if (resolved != own)
        free(resolved);
    free(own);
    free(host);
    return result;
}

int qvr_servers_reply(void *, struct sockaddr *address, void *context)
{
    auto *ctx = static_cast<qvr_broadcast_ctx *>(context);
    if (address && qj_inet_isafinet(address)) {
        val *names = vallistbyaddr(address, ctx ? ctx->name_fn : nullptr);
        if (names) {
            qvr_t *t = get_qvr_t_varp();
            if (!similarname(t->servers, names->text))
                vallist_addsort(&t->servers, names->text);
        }
        vallist_free(names);
    }
    return ctx ? ctx->first_only : 0;
}

val *qvr_servers(const char *client, int first_only, qvr_reply_fn reply)
{
    qvr_t *t = get_qvr_t_varp();
    vallist_free(t->servers);
    t->servers = nullptr;
    qvr_broadcast_ctx ctx{first_only, get_name_from_qvrd};
    __qjmo_clnt_broadcast(390109, 2, 0, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                          reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr,
                          reinterpret_cast<resultproc_t>(reply), &ctx);
    if (first_only) {
        val *out = t->servers;
        t->servers = nullptr;
        return out;
    }
    val *result = nullptr;
    resdb *db = nullptr;
    for (const val *v = t->servers; v; v = v->next) {
        close_db(db);
        if (errinfo *err = qvr_resdb_net(v->text, &db)) {
            err_free(err);
            continue;
        }
        if (!client) {
            vallist_addsort(&result, v->text);
            continue;
        }
        attr *query = attrlist_build("type", "QVR client", nullptr, "name", client, nullptr,
                                     nullptr);
        attr *sel = attrlist_build("name", nullptr, nullptr);
        reslist *found = nullptr;
        err_free(resdb_query(db, query, sel, 1, &found));
        if (found)
            vallist_addsort(&result, v->text);
        reslist_free(found);
        attrlist_free(query);
        attrlist_free(sel);
    }
    vallist_free(t->servers);
    t->servers = nullptr;
    close_db(db);
    return result;
}

val *qvr_getservers(const char *client)
{
    return qvr_servers(client, 0, qvr_servers_reply);
}

const char *qvr_find_broadcast_server(const char *client)
{
    std::lock_guard<std::mutex> g(Broadcast_lock);
    if (Broadcast_server[0])
        return Broadcast_server;
    val *list = qvr_servers(client, 1, qvr_servers_reply);
    if (!list)
        return nullptr;
    std::strncpy(Broadcast_server, list->text, kBroadcastMax);
    Broadcast_server[kBroadcastMax] = '\0';
    vallist_free(list);
    return Broadcast_server;
}

int workaround(const char *program)
{
    const char *p = program ? program : "";
    msg_print(3816, 31000, MSG_STDERR,
              "%s: unable to locate server. You should run '%s -s <servername>'\n", ARGDESC_PROGRAM,
              p, ARGDESC_PROGRAM, p);
    return 0;
}

int get_name_from_qvrd(const char *host, char *buffer, size_t size)
{
    return name_from(qvr_resdb_net, "QVR", 208171, "No QVR resource on Corvane server '%s'.\n",
                     208172, "Corvane server '%s' missing name attribute.\n", host, buffer, size);
}

int get_name_from_qvrexecd(const char *host, char *buffer, size_t size)
{
    return name_from(qvr_ladb_net, "QVRLA", 208169, "No QVRLA resource on Corvane client '%s'.\n",
                     208170, "Corvane client '%s' missing name attribute.\n", host, buffer, size);
}

val *qvr_get_client_names(resdb *db)
{
    attr *query = type_query("QVR client");
    attr *sel = attrlist_build("name", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, sel, kAllResources, &found);
    attrlist_free(query);
    attrlist_free(sel);
    if (err) {
        err_free(err);
        return nullptr;
    }
    val *out = nullptr;
    for (const reslist *r = found; r; r = r->next)
        if (const attr *a = attrlist_find(r->res.attrs, "name"); a && a->values)
            vallist_addsort(&out, a->values->text);
    reslist_free(found);
    return out;
}

val *qvr_getclients(const char *server)
{
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        err_free(err);
        return nullptr;
    }
    val *out = qvr_get_client_names(db);
    close_db(db);
    return out;
}

val *qvr_getaccessclients(const char *server, qjmoauth_parms *caller)
{
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db)) {
        err_free(err);
        return nullptr;
    }
    if (qvr_has_server_privilege(server, "Remote Access All Clients") ||
        qvr_is_server_administrator(server, caller)) {
        val *all = qvr_get_client_names(db);
        close_db(db);
        return all;
    }
    attr *query = type_query("QVR client");
    attr *sel = attrlist_build("name", nullptr, nullptr, "remote access", nullptr, nullptr,
                               nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, sel, kAllResources, &found);
    attrlist_free(query);
    attrlist_free(sel);
    close_db(db);
    if (err || !found) {
        err_free(err);
        reslist_free(found);
        return nullptr;
    }
    char *own = caller && caller->machname ? clientname(caller->machname) : nullptr;
    val *out = nullptr;
    for (const reslist *r = found; r; r = r->next) {
        const char *name = first_value(r, "name");
        if (!name)
            continue;
        const attr *ra = attrlist_find(r->res.attrs, "remote access");
        if (qvr_index_access(caller, name, nullptr, ra) || (own && strcasecmp(own, name) == 0))
            vallist_addsort(&out, name);
    }
    free(own);
    reslist_free(found);
    return out;
}

int qvr_has_server_privilege(const char *server, const char *privilege)
{
    attr *query = type_query("QVR");
    attr *sel = attrlist_build("privileges", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = qvr_resdb_query_count(server, query, sel, 1, &found);
    attrlist_free(query);
    attrlist_free(sel);
    int has = 0;
    if (err)
        msg_post(MSG_STDERR, err);
    else
        has = found && attrlist_hasattr(found->res.attrs, "privileges", privilege) ? 1 : 0;
    err_free(err);
    reslist_free(found);
    return has;
}

int qvr_is_server_administrator(const char *server, qjmoauth_parms *caller)
{
    attr *query = type_query("QVR");
    attr *sel = attrlist_build("administrator", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = qvr_resdb_query_count(server, query, sel, 1, &found);
    attrlist_free(query);
    attrlist_free(sel);
    int is = 0;
    const attr *admins = found ? attrlist_find(found->res.attrs, "administrator") : nullptr;
    if (err) {
        msg_post(MSG_STDERR, err);
        err_free(err);
    } else if (admins && admins->values) {
        qjmoauth_parms *own = nullptr;
        if (!caller) {
            own = static_cast<qjmoauth_parms *>(calloc(1, sizeof *own));
            if (errinfo *e = own ? build_qjmoauth_parms(-1, own) : err_set(1, ENOMEM)) {
                msg_post(MSG_STDERR, e);
                err_free(e);
                free_qjmoauth_parms(own);
                reslist_free(found);
                return 0;
            }
        }
        is = is_in_userlist(caller ? caller : own, admins->values, nullptr, nullptr,
                            "administrator", 0, 1)
                 ? 1
                 : 0;
        free_qjmoauth_parms(own);
    }
    reslist_free(found);
    return is;
}

int can_direct_remote_recover(const char *server)
{
    return qvr_has_server_privilege(server, "Remote Access All Clients") ||
                   qvr_is_server_administrator(server, nullptr)
               ? 1
               : 0;
}

int can_cross_platform_recover(const char *server)
{
    return qvr_has_server_privilege(server, "Cross Platform Recovery");
}

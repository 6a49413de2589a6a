// Resource administration services as the RPC authentication settings and
// the privilege checks see them. Databases answer from in-memory stores; the
// network-entry parser and the id text form are complete.
#include "rpc/lib/rap_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "liblocal/qjaddr.h"
#include "liblocal/qjinit.h"
#include "liblocal/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

namespace {

// A named store; entries are never erased, so handles may point at them.
struct Named {
    bool registered = false;
    reslist *resources = nullptr;
    int flags = -1;
    int mode = -1;
    int opens = 0;
    int open_handles = 0;
    int updates = 0;
    int save_invalid = -1;
};

}  // namespace

// Either its own store (rap_seam_db_open) or a named one's.
struct resdb {
    reslist *own;
    Named *named;
};

namespace {

std::mutex Seam_lock;
reslist *Remote = nullptr;
int Fail_code = 0;
std::string Fail_text;
std::map<std::string, Named> Paths;    // resdb_dir
std::map<std::string, Named> Servers;  // qvr_resdb_net
struct OpFailure {
    int code = 0;
    std::string text;
};
OpFailure Op_fail[4];
int Save_invalid_file = 1;

reslist *&store_of(resdb *db)
{
    return db->named ? db->named->resources : db->own;
}

rap_p_varp Rap_p{8, 86400, 0};

// Fixture resources get distinct identities so retrieval by id works.
void number_resources(reslist *list)
{
    uint32_t n = 0;
    for (reslist *r = list; r; r = r->next) {
        ++n;
        bool zero = true;
        for (unsigned char b : r->res.id.identity)
            zero = zero && b == 0;
        if (zero) {
            std::memcpy(r->res.id.identity, "FIXT", 4);
            std::memcpy(r->res.id.identity + 4, &n, sizeof n);
            r->res.id.seq = 1;
        }
    }
}

bool same_identity(const resid &a, const resid &b)
{
    return std::memcmp(a.identity, b.identity, 24) == 0;
}

// The pending injected failure, if any (consumed). Called under the lock.
errinfo *take_failure()
{
    if (Fail_code == 0)
        return nullptr;
    errinfo *err = msg_create(0, Fail_code, "%s", ARGDESC_ERRSTR, Fail_text.c_str());
    Fail_code = 0;
    Fail_text.clear();
    return err;
}

errinfo *take_op_failure(rap_seam_op op)
{
    OpFailure &f = Op_fail[op];
    if (f.code == 0)
        return nullptr;
    errinfo *err = msg_create(0, f.code, "%s", ARGDESC_ERRSTR, f.text.c_str());
    f.code = 0;
    f.text.clear();
    return err;
}

// The handle of a named store. Called under the lock.
errinfo *open_named(std::map<std::string, Named> &names, const std::string &name, int flags,
                    int mode, int missing, resdb **out)
{
    if (errinfo *err = take_op_failure(RAP_SEAM_OPEN))
        return err;
    auto it = names.find(name);
    if (it == names.end() || !it->second.registered)
        return err_set(1, missing);
    Named &n = it->second;
    n.flags = flags;
    n.mode = mode;
    n.save_invalid = Save_invalid_file;
    ++n.opens;
    ++n.open_handles;
    auto *db = static_cast<resdb *>(xcalloc(1, sizeof(resdb)));
    db->named = &n;
    *out = db;
    return nullptr;
}

void register_named(std::map<std::string, Named> &names, const char *name, reslist *resources)
{
    if (!name) {
        reslist_free(resources);
        return;
    }
    number_resources(resources);
    std::lock_guard<std::mutex> g(Seam_lock);
    Named &n = names[name];
    reslist_free(n.resources);
    n.resources = resources;
    n.registered = resources != nullptr;
    // A re-registered name starts afresh.
    n.flags = n.mode = -1;
    n.opens = n.updates = 0;
    n.save_invalid = -1;
}

// Texts handed out as living for the process.
const char *intern(const std::string &text)
{
    static std::mutex lock;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> g(lock);
    return texts.insert(text).first->c_str();
}

residlist *match_ids(const reslist *store, const attr *query, int count)
{
    residlist *ids = nullptr, **tail = &ids;
    int found = 0;
    for (const reslist *r = store; r && (count <= 0 || found < count); r = r->next) {
        if (!query_match(query, r->res.attrs))
            continue;
        auto *node = static_cast<residlist *>(xcalloc(1, sizeof(residlist)));
        node->id = r->res.id;
        *tail = node;
        tail = &node->next;
        ++found;
    }
    return ids;
}

reslist *retrieve_ids(const reslist *store, const residlist *ids, const attr *wanted)
{
    reslist *out = nullptr, **tail = &out;
    for (const residlist *id = ids; id; id = id->next) {
        for (const reslist *r = store; r; r = r->next) {
            if (!same_identity(r->res.id, id->id))
                continue;
            attr *attrs = wanted ? attrlist_copy(wanted, r->res.attrs) : attrlist_dup(r->res.attrs);
            *tail = reslist_new(&r->res.id, attrs);
            tail = &(*tail)->next;
            break;
        }
    }
    return out;
}

}  // namespace

void reslist_free(reslist *list)
{
    while (list) {
        reslist *next = list->next;
        attrlist_free(list->res.attrs);
        std::free(list);
        list = next;
    }
}

void residlist_free(residlist *list)
{
    while (list) {
        residlist *next = list->next;
        std::free(list);
        list = next;
    }
}

reslist *reslist_new(const resid *id, attr *attrs)
{
    auto *node = static_cast<reslist *>(xcalloc(1, sizeof(reslist)));
    node->res.attrs = attrs;
    if (id)
        node->res.id = *id;
    return node;
}

reslist *reslist_findattr(reslist *list, const char *name, const char *value)
{
    for (; list; list = list->next)
        if (attrlist_hasattr(list->res.attrs, name, value))
            return list;
    return nullptr;
}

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
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_failure())
        return err;
    residlist *found = match_ids(Remote, query, count);
    if (ids)
        *ids = found;
    else
        residlist_free(found);
    return nullptr;
}

errinfo *rap_retrieve(residlist *ids, attr *wanted, reslist **out, CLIENT *clnt)
{
    if (out)
        *out = nullptr;
    if (!clnt)
        return msg_create(84900, 15022,
                          "Unable to retrieve the attributes of given resources: the client "
                          "handle is null.");
    if (!ids)
        return nullptr;
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_failure())
        return err;
    reslist *found = retrieve_ids(Remote, ids, wanted);
    if (out)
        *out = found;
    else
        reslist_free(found);
    return nullptr;
}

errinfo *rap_update(resource *res, int, CLIENT *clnt)
{
    if (!clnt)
        return msg_create(84901, 15022, "Unable to update resource: the client handle is null.");
    if (!res)
        return err_set(1, EINVAL);
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_failure())
        return err;
    for (reslist *r = Remote; r; r = r->next) {
        if (!same_identity(r->res.id, res->id))
            continue;
        for (const attr *a = res->attrs; a; a = a->next)
            attrlist_setlist(&r->res.attrs, a->name, a->values);
        r->res.id.seq = res->id.seq;
        res->id = r->res.id;
        return nullptr;
    }
    return err_set(3, 12);
}

errinfo *resdb_query(resdb *db, attr *query, attr *wanted, int max, reslist **out)
{
    if (!out)
        return msg_create(85179, 35017,
                          "Unable to return a list of resources from a database: the resource "
                          "list pointer passed is null.");
    if (!db)
        return msg_create(85180, 35017,
                          "Unable to return a list of resources from a database: the resource "
                          "database for query is null.");
    *out = nullptr;
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_failure()) {
        DPRINTF(1, "RAP Database query failed. errnum = %d and errstr = %s\n", err->code,
                err->text ? err->text : "");
        return err;
    }
    residlist *ids = match_ids(store_of(db), query, max);
    *out = retrieve_ids(store_of(db), ids, wanted);
    residlist_free(ids);
    return nullptr;
}

errinfo *resdb_update(resdb *db, resource *res)
{
    if (!db || !res)
        return err_set(1, EINVAL);
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_op_failure(RAP_SEAM_UPDATE))
        return err;
    for (reslist *r = store_of(db); r; r = r->next) {
        if (!same_identity(r->res.id, res->id))
            continue;
        for (const attr *a = res->attrs; a; a = a->next)
            attrlist_setlist(&r->res.attrs, a->name, a->values);
        // 0 is never a sequence number.
        r->res.id.seq = r->res.id.seq + 1 == 0 ? 1 : r->res.id.seq + 1;
        res->id = r->res.id;
        if (db->named)
            ++db->named->updates;
        return nullptr;
    }
    // Not in the database: RAP's "resource does not exist".
    return err_set(3, 12);
}

errinfo *resdb_close(resdb *db)
{
    if (!db)
        return nullptr;
    std::unique_lock<std::mutex> g(Seam_lock);
    errinfo *err = take_op_failure(RAP_SEAM_CLOSE);
    if (db->named) {
        --db->named->open_handles;
        std::free(db);
        return err;
    }
    g.unlock();
    rap_seam_db_close(db);
    return err;
}

errinfo *resdb_dir(attr *directories, int flags, int mode, resdb **out)
{
    if (!out)
        return msg_create(85111, 35017,
                          "Unable to create a directory based resource database handle: the "
                          "resource database handle pointer passed is null.");
    *out = nullptr;
    if (!directories || !directories->name[0])
        return err_set(1, EINVAL);
    std::lock_guard<std::mutex> g(Seam_lock);
    // One store per handle: the fixture stands for the first directory.
    return open_named(Paths, directories->name, flags, mode, ENOENT, out);
}

errinfo *qvr_resdb_net(const char *server, resdb **out)
{
    if (!out)
        return err_set(1, EINVAL);
    *out = nullptr;
    if (!server)
        return err_set(1, EINVAL);
    std::lock_guard<std::mutex> g(Seam_lock);
    return open_named(Servers, server, 0, 0, ECONNREFUSED, out);
}

errinfo *qvr_resdb_query_count(const char *server, attr *query, attr *selection, int max,
                               reslist **out)
{
    if (out)
        *out = nullptr;
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db))
        return err;
    errinfo *err = resdb_query(db, query, selection, max, out);
    if (errinfo *cerr = resdb_close(db))
        err_free(cerr);
    return err;
}

void set_save_invalid_file(int flag)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    Save_invalid_file = flag;
}

int get_save_invalid_file()
{
    std::lock_guard<std::mutex> g(Seam_lock);
    return Save_invalid_file;
}

const char *find_qvrresdb()
{
    return intern(qj_syspath("/qvr/res/qvrdb"));
}

const char *find_qvrlaresdb()
{
    return intern(qj_syspath("/qvr/res/qvrladb"));
}

const char *resid_string(const resid *id)
{
    thread_local std::string text;
    text.clear();
    if (!id)
        return text.c_str();
    int last = 0;
    for (int i = 1; i < 24; ++i)
        if (id->identity[i] != 0)
            last = i;
    for (int i = 0; i <= last; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(id->identity[i]);
    }
    text += '(' + std::to_string(id->seq) + ')';
    return text.c_str();
}

void rap_set_max_auth_attempts(int count)
{
    Rap_p.max_auth_attempts = count;
}

void rap_set_auth_attempt_timeout(int64_t seconds)
{
    Rap_p.auth_timeout_sec = seconds <= 0 ? 86400 : seconds;
    Rap_p.auth_timeout_usec = 0;
}

rap_p_varp *get_rap_p_varp()
{
    return &Rap_p;
}

errinfo *parse_network_entry(const char *text, char **host, struct sockaddr_storage *mask)
{
    if (host)
        *host = nullptr;
    if (!text || !host || !mask)
        return err_set(1, EINVAL);
    std::memset(mask, 0, sizeof *mask);
    qj_inet_netmask_from_prefix(AF_INET6, 128, reinterpret_cast<sockaddr *>(mask));

    const char *slash = std::strchr(text, '/');
    if (slash) {
        const char *m = slash + 1;
        sockaddr_storage asaddr{};
        if (qj_inet_pton(m, reinterpret_cast<sockaddr *>(&asaddr)) == 0) {
            *mask = asaddr;
        } else {
            // A prefix length: digits only, within the family's width.
            std::string head(text, static_cast<size_t>(slash - text));
            int family = head.find(':') != std::string::npos ? AF_INET6 : AF_INET;
            char *end = nullptr;
            errno = 0;
            long prefix = std::strtol(m, &end, 10);
            bool ok = *m >= '0' && *m <= '9' && end && *end == '\0' && errno == 0 &&
                      prefix >= 0 && prefix <= (family == AF_INET ? 32 : 128);
            sockaddr_storage pm{};
            if (!ok || qj_inet_netmask_from_prefix(family, static_cast<int>(prefix),
                                                   reinterpret_cast<sockaddr *>(&pm)) != 0)
                return msg_create(2517, 10022, "Bad network mask: %s", ARGDESC_STRING, m);
            *mask = pm;
        }
        *host = static_cast<char *>(xmalloc(static_cast<size_t>(slash - text) + 1));
        std::memcpy(*host, text, static_cast<size_t>(slash - text));
        (*host)[slash - text] = '\0';
    } else {
        *host = xstrdup(text);
    }
    return nullptr;
}

void rap_seam_set_remote(reslist *resources)
{
    number_resources(resources);
    std::lock_guard<std::mutex> g(Seam_lock);
    reslist_free(Remote);
    Remote = resources;
}

void rap_seam_set_error(int code, const char *text)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    Fail_code = code;
    Fail_text = text ? text : "";
}

resdb *rap_seam_db_open(reslist *resources)
{
    number_resources(resources);
    auto *db = static_cast<resdb *>(xcalloc(1, sizeof(resdb)));
    db->own = resources;
    return db;
}

void rap_seam_db_close(resdb *db)
{
    if (!db)
        return;
    if (db->named) {
        std::lock_guard<std::mutex> g(Seam_lock);
        --db->named->open_handles;
    } else {
        reslist_free(db->own);
    }
    std::free(db);
}

void rap_seam_db_register(const char *path, reslist *resources)
{
    register_named(Paths, path, resources);
}

void rap_seam_server_register(const char *server, reslist *resources)
{
    register_named(Servers, server, resources);
}

bool rap_seam_db_state_of(const char *name, rap_seam_db_state *state)
{
    if (!name || !state)
        return false;
    std::lock_guard<std::mutex> g(Seam_lock);
    auto it = Paths.find(name);
    if (it == Paths.end()) {
        it = Servers.find(name);
        if (it == Servers.end())
            return false;
    }
    const Named &n = it->second;
    *state = {n.resources, n.flags, n.mode, n.opens, n.open_handles, n.updates, n.save_invalid};
    return true;
}

void rap_seam_set_op_error(rap_seam_op op, int code, const char *text)
{
    if (op < RAP_SEAM_OPEN || op > RAP_SEAM_CLOSE)
        return;
    std::lock_guard<std::mutex> g(Seam_lock);
    Op_fail[op].code = code;
    Op_fail[op].text = text ? text : "";
}

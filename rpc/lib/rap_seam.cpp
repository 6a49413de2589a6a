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
#include "liblocal/qjalloc.h"
#include "liblocal/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"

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

namespace {

// A real handle answered from either its own store (rap_seam_db_open) or a
// named one's.
struct seam_db {
    resdb handle;
    reslist *own;
    Named *named;
};

seam_db *seam_of(resdb *db)
{
    return static_cast<seam_db *>(db->priv);
}

const resdb_ops &seam_ops();

seam_db *new_seam_db()
{
    auto *db = static_cast<seam_db *>(xcalloc(1, sizeof(seam_db)));
    db->handle.ops = &seam_ops();
    db->handle.priv = db;
    return db;
}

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

reslist *&store_of(resdb *h)
{
    seam_db *db = seam_of(h);
    return db->named ? db->named->resources : db->own;
}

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
    n.save_invalid = get_save_invalid_file();
    ++n.opens;
    ++n.open_handles;
    seam_db *db = new_seam_db();
    db->named = &n;
    *out = &db->handle;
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

namespace {

// The remote store answers the RAP client from the first fixture call of
// the process on (after the client's own argument checks).
bool seam_getids_hook(attr *query, int count, residlist **ids, int32_t *, errinfo **err)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    if ((*err = take_failure()))
        return true;
    residlist *found = match_ids(Remote, query, count);
    if (ids)
        *ids = found;
    else
        residlist_free(found);
    return true;
}

bool seam_retrieve_hook(residlist *ids, attr *wanted, reslist **out, errinfo **err)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    if ((*err = take_failure()))
        return true;
    reslist *found = retrieve_ids(Remote, ids, wanted);
    if (out)
        *out = found;
    else
        reslist_free(found);
    return true;
}

bool seam_update_hook(resource *res, errinfo **err)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    if ((*err = take_failure()))
        return true;
    for (reslist *r = Remote; r; r = r->next) {
        if (!same_identity(r->res.id, res->id))
            continue;
        for (const attr *a = res->attrs; a; a = a->next)
            attrlist_setlist(&r->res.attrs, a->name, a->values);
        r->res.id.seq = res->id.seq;
        res->id = r->res.id;
        return true;
    }
    *err = err_set(3, 12);
    return true;
}

const rap_clnt_hooks Seam_clnt_hooks = {seam_getids_hook, seam_retrieve_hook, seam_update_hook};

void seam_activate_remote()
{
    rap_clnt_set_hooks(&Seam_clnt_hooks);
}

}  // namespace

namespace {

errinfo *seam_getids(resdb *db, attr *query, int max, residlist **out)
{
    *out = nullptr;
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_failure())
        return err;
    *out = match_ids(store_of(db), query, max);
    return nullptr;
}

errinfo *seam_retrieve_list(resdb *db, residlist *ids, attr *wanted, reslist **out)
{
    std::lock_guard<std::mutex> g(Seam_lock);
    *out = retrieve_ids(store_of(db), ids, wanted);
    return nullptr;
}

}  // namespace

namespace {

errinfo *seam_update(resdb *h, resource *res)
{
    seam_db *db = seam_of(h);
    std::lock_guard<std::mutex> g(Seam_lock);
    if (errinfo *err = take_op_failure(RAP_SEAM_UPDATE))
        return err;
    for (reslist *r = store_of(h); r; r = r->next) {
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

errinfo *seam_close(resdb *h)
{
    seam_db *db = seam_of(h);
    std::unique_lock<std::mutex> g(Seam_lock);
    errinfo *err = take_op_failure(RAP_SEAM_CLOSE);
    if (db->named) {
        --db->named->open_handles;
        std::free(db);
        return err;
    }
    g.unlock();
    rap_seam_db_close(h);
    return err;
}

errinfo *seam_unsupported(resdb *)
{
    return err_set(3, 1);
}

errinfo *seam_unsupported_res(resdb *, resource *)
{
    return err_set(3, 1);
}

errinfo *seam_mtime(resdb *, time_t *)
{
    return err_set(3, 1);
}

errinfo *seam_switch(resdb *, int)
{
    return err_set(3, 1);
}

int seam_kind(resdb *)
{
    return RESDB_KIND_DIR;
}

const resdb_ops Seam_ops = {
    seam_unsupported_res, seam_unsupported_res, seam_update, seam_unsupported_res,
    seam_unsupported_res, seam_retrieve_list, seam_getids, seam_mtime,
    seam_close, seam_switch, seam_unsupported, seam_unsupported,
    seam_unsupported, seam_unsupported, seam_kind,
};

const resdb_ops &seam_ops()
{
    return Seam_ops;
}

// Paths ever registered are answered here (a withdrawn one as a missing
// directory); any other path is a real directory database.
bool seam_dir_hook(attr *directories, int flags, int mode, resdb **out, errinfo **err)
{
    if (!out || !directories || !directories->name[0])
        return false;
    std::lock_guard<std::mutex> g(Seam_lock);
    if (Paths.find(directories->name) == Paths.end())
        return false;
    *out = nullptr;
    // One store per handle: the fixture stands for the first directory.
    *err = open_named(Paths, directories->name, flags, mode, ENOENT, out);
    return true;
}

const bool Seam_dir_hooked = (resdb_dir_set_hook(seam_dir_hook), true);

}  // namespace

errinfo *resdb_update(resdb *db, resource *res)
{
    if (!db || !res)
        return err_set(1, EINVAL);
    return db->ops->update(db, res);
}

errinfo *resdb_close(resdb *db)
{
    if (!db)
        return nullptr;
    return db->ops->close(db);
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

const char *find_qvrresdb()
{
    return intern(qj_syspath("/qvr/res/qvrdb"));
}

const char *find_qvrlaresdb()
{
    return intern(qj_syspath("/qvr/res/qvrladb"));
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
    seam_activate_remote();
    number_resources(resources);
    std::lock_guard<std::mutex> g(Seam_lock);
    reslist_free(Remote);
    Remote = resources;
}

void rap_seam_set_error(int code, const char *text)
{
    seam_activate_remote();
    std::lock_guard<std::mutex> g(Seam_lock);
    Fail_code = code;
    Fail_text = text ? text : "";
}

resdb *rap_seam_db_open(reslist *resources)
{
    number_resources(resources);
    seam_db *db = new_seam_db();
    db->own = resources;
    return &db->handle;
}

void rap_seam_db_close(resdb *h)
{
    if (!h)
        return;
    seam_db *db = seam_of(h);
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

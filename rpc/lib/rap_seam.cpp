// Resource administration services as the RPC authentication settings see
// them. Queries answer from in-memory stores; the network-entry parser is
// complete.
#include "rpc/lib/rap_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/qjaddr.h"
#include "liblocal/qjinit.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

struct resdb {
    reslist *resources;
};

namespace {

std::mutex Seam_lock;
reslist *Remote = nullptr;
int Fail_code = 0;
std::string Fail_text;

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
    residlist *ids = match_ids(db->resources, query, max);
    *out = retrieve_ids(db->resources, ids, wanted);
    residlist_free(ids);
    return nullptr;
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
    db->resources = resources;
    return db;
}

void rap_seam_db_close(resdb *db)
{
    if (!db)
        return;
    reslist_free(db->resources);
    std::free(db);
}

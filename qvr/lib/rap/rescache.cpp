// The resource cache of a directory or memory database: indexes by number and by type.
#include "qvr/lib/rap/rescache.h"

#include <algorithm>
#include <cstring>

#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"

namespace {

constexpr int HINT_OFFSET = RESID_SIGNIFICANT;  // bytes 24-27 of the identity

uint32_t hint_of(const resid &id)
{
    uint32_t h;
    std::memcpy(&h, id.identity + HINT_OFFSET, sizeof h);
    return h;
}

void set_hint(resid &id, uint32_t pos)
{
    std::memcpy(id.identity + HINT_OFFSET, &pos, sizeof pos);
}

bool less_num(const reslist *a, const reslist *b)
{
    return resnum_cmp(&a->res.id, &b->res.id) < 0;
}

void erase_first(std::vector<reslist *> &v, const reslist *node)
{
    auto it = std::find(v.begin(), v.end(), node);
    if (it != v.end())
        v.erase(it);
}

}  // namespace

rescache *init_rescache()
{
    auto *c = new rescache;
    c->byid.reserve(1000);
    c->created.reserve(10);
    c->types.reserve(10);
    return c;
}

void destroy_rescache(rescache *cache)
{
    delete cache;
}

void addto_rescache(rescache *cache, reslist *node)
{
    if (!cache || !node)
        return;
    auto it = std::upper_bound(cache->byid.begin(), cache->byid.end(), node, less_num);
    set_hint(node->res.id, static_cast<uint32_t>(it - cache->byid.begin()));
    cache->byid.insert(it, node);
    addto_created(cache, node);
    const char *type = attrlist_type(node->res.attrs);
    if (!type)
        return;
    uint32_t pos = find_types(&cache->types, type);
    if (pos == RESCACHE_NONE) {
        cache->types.push_back(rescache_type{type, {}});
        cache->types.back().nodes.reserve(10);
        pos = static_cast<uint32_t>(cache->types.size() - 1);
    }
    cache->types[pos].nodes.push_back(node);
}

void deletefrom_rescache(rescache *cache, reslist *node)
{
    if (!cache || !node)
        return;
    // Equal resource numbers may be held by nodes of different directories:
    // remove this pointer, not whichever node the search lands on.
    auto range = std::equal_range(cache->byid.begin(), cache->byid.end(), node, less_num);
    auto it = std::find(range.first, range.second, node);
    if (it != range.second)
        cache->byid.erase(it);
    erase_first(cache->created, node);
    // Walk every entry: an update may have changed the node's type since it
    // was indexed.
    for (auto t = cache->types.begin(); t != cache->types.end(); ++t) {
        auto n = std::find(t->nodes.begin(), t->nodes.end(), node);
        if (n == t->nodes.end())
            continue;
        t->nodes.erase(n);
        if (t->nodes.empty())
            cache->types.erase(t);
        return;
    }
}

uint32_t find_byresid(rescache *cache, reslist *node)
{
    if (!cache || !node)
        return RESCACHE_NONE;
    uint32_t hint = hint_of(node->res.id);
    if (hint < cache->byid.size() && resnum_cmp(&cache->byid[hint]->res.id, &node->res.id) == 0)
        return hint;
    auto it = std::lower_bound(cache->byid.begin(), cache->byid.end(), node, less_num);
    if (it == cache->byid.end() || resnum_cmp(&(*it)->res.id, &node->res.id) != 0)
        return RESCACHE_NONE;
    auto pos = static_cast<uint32_t>(it - cache->byid.begin());
    set_hint((*it)->res.id, pos);
    return pos;
}

reslist *querybyid_rescache(rescache *cache, const resid *id)
{
    if (!cache || !id)
        return nullptr;
    reslist probe{};
    probe.res.id = *id;
    uint32_t pos = find_byresid(cache, &probe);
    return pos == RESCACHE_NONE ? nullptr : cache->byid[pos];
}

uint32_t find_types(rescache_types *table, const char *name)
{
    if (!table || !name)
        return RESCACHE_NONE;
    for (size_t i = 0; i < table->size(); ++i) {
        if (qj_straicmp((*table)[i].name.c_str(), name) != 0)
            continue;
        if (i == 0)
            return 0;
        std::swap((*table)[i], (*table)[i - 1]);
        return static_cast<uint32_t>(i - 1);
    }
    return RESCACHE_NONE;
}

uint32_t querybytype_rescache(rescache *cache, const char *type, reslist ***nodes)
{
    uint32_t pos = cache ? find_types(&cache->types, type) : RESCACHE_NONE;
    if (pos == RESCACHE_NONE) {
        if (nodes)
            *nodes = nullptr;
        return 0;
    }
    auto &v = cache->types[pos].nodes;
    if (nodes)
        *nodes = v.data();
    return static_cast<uint32_t>(v.size());
}

void oneofeachtype(rescache *cache, residlist **ids)
{
    if (!ids)
        return;
    *ids = nullptr;
    if (!cache)
        return;
    residlist **tail = ids;
    for (auto &t : cache->types) {
        if (t.nodes.empty())
            continue;
        *tail = resid_new(&t.nodes.front()->res.id);
        tail = &(*tail)->next;
    }
}

void addto_created(rescache *cache, reslist *node)
{
    if (!cache || !node || !attrlist_find(node->res.attrs, "types created"))
        return;
    if (std::find(cache->created.begin(), cache->created.end(), node) == cache->created.end())
        cache->created.push_back(node);
}

uint32_t querybycreated_rescache(rescache *cache, reslist ***nodes)
{
    if (!cache) {
        if (nodes)
            *nodes = nullptr;
        return 0;
    }
    if (nodes)
        *nodes = cache->created.data();
    return static_cast<uint32_t>(cache->created.size());
}

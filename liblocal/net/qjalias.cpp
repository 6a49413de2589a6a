// Host alias group lists.
#include "liblocal/net/qjalias.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

// Keeps a sorted array of name entries in which the names of one host form a chained group,
// reachable by binary search through any member and represented by its head. hostlist_add is the
// main way in: it finds or makes the head, then hostlist_add_names joins the address and the
// aliases, and hostlist_insert places entries that are new. Deleting a group only marks its
// entries; hostlist_compact frees them when room is made, so an entry pointer may not be kept
// across later inserts. The deleted counter has to match the marked entries in the array, because
// purging relies on it. No function here takes a lock.
void entry_free(hostlist_entry *e)
{
    free(e->name);
    free(e);
}

// hostlist_insert sets the head of the incoming entry to STATUS_BUSY while it makes room. This
// test then shields each entry that points to that head from eviction and from being freed.
bool is_busy_head(const hostlist_entry *e)
{
    return e->head && e->head->status == STATUS_BUSY;
}

const char *status_name(int32_t status)
{
    switch (status) {
    case STATUS_OK:
        return "STATUS_OK";
    case STATUS_BUSY:
        return "STATUS_BUSY";
    case STATUS_DELETED:
        return "STATUS_DELETED";
    case STATUS_UNKNOWN_HOST:
        return "STATUS_UNKNOWN_HOST";
    default:
        return "unknown";
    }
}

// Deletes groups from slot 0 on while fewer than the wanted slots would be free.
void evict_round(hostlist *cache, int32_t free_slots, bool expired_only)
{
    const time_t now = expired_only ? svc_time() : 0;
    // Deletion only marks, so free_slots stays fixed while the marked count grows. With 30 free
    // slots and nothing marked, the loop stops once at least 70 entries are marked; it can
    // overshoot, because groups go as a whole.
    for (int32_t i = 0; i < cache->count && cache->deleted < HOSTLIST_MIN_FREE - free_slots; ++i) {
        hostlist_entry *e = cache->items[i];
        // The group in self and the group being extended are passed over even if too few slots
        // come free. Marked entries are already counted.
        if (e->status == STATUS_DELETED || e->head == cache->self || is_busy_head(e))
            continue;
        if (expired_only && now < e->expires)
            continue;
        hostlist_delete_group(cache, e);
    }
}

void insert_failed()
{
    // errno carries the cause because hostlist_entry_new and hostlist_insert report their failures
    // through it.
    DPRINTF(1, "Failed to insert DNS cache entry: %s\n", qj_strerror(errno));
}

void add_failed()
{
    if (qj_debug_on(1)) {
        char text[QJ_LAST_ERROR_TEXT];
        debugprintf_with_level(1, "Failed to insert DNS cache entry: %s\n",
                               qj_error_get_message(text, sizeof text));
    }
}

}  // namespace

// On a miss, *pos is the last slot probed, which is the insertion place or the one just before it;
// hostlist_insert settles that with one more comparison. In a, c, e, g a search for d probes c,
// then e, and leaves 2. An empty list leaves *pos untouched, so callers set it to 0 first.
hostlist_entry *hostlist_bsearch(hostlist_entry *const *items, int32_t count, const char *name,
                                 int32_t *pos)
{
    if (!name || !items || count <= 0 || !items[0])
        return nullptr;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (pos)
            *pos = mid;
        const int c = strcasecmp(name, items[mid]->name);
        if (c == 0)
            return items[mid];
        if (hi == lo)
            break;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

hostlist_entry *hostlist_lookup(hostlist *cache, const char *name)
{
    if (!cache)
        return nullptr;
    int32_t pos = 0;
    hostlist_entry *e = hostlist_bsearch(cache->items, cache->count, name, &pos);
    // Any name of a group yields its head, so callers read the primary name, status and expiry
    // there. Marked and expired entries are returned too, and judging them is the caller's job.
    return e ? e->head : nullptr;
}

// The entry owns a copy of the name and is not yet in any list. Without a head it becomes its own
// head, which makes it a group of one.
hostlist_entry *hostlist_entry_new(const char *name, hostlist_entry *head, int32_t status,
                                   int64_t expires)
{
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    auto *e = static_cast<hostlist_entry *>(calloc(1, sizeof(hostlist_entry)));
    if (!e)
        return nullptr;
    e->name = strdup(name);
    if (!e->name) {
        free(e);
        errno = ENOMEM;
        return nullptr;
    }
    e->head = head ? head : e;
    e->next = nullptr;
    e->status = status;
    e->expires = expires;
    return e;
}

// On success the list owns the entry; on -1 it still belongs to the caller, who must free it. The
// position is a hint from hostlist_bsearch for the same name.
int hostlist_insert(hostlist *cache, hostlist_entry *entry, int32_t pos)
{
    if (!cache || !entry) {
        errno = EINVAL;
        return -1;
    }
    hostlist_entry *head = entry->head ? entry->head : entry;
    if (!cache->items || cache->count >= cache->capacity) {
        // No slot to take: make room first, keeping the entry's group.
        const int32_t old = head->status;
        // The entry may already point to a group in this list. Marking its head busy keeps
        // eviction from freeing that group before the new entry has joined it.
        head->status = STATUS_BUSY;
        int rc = hostlist_make_room(cache);
        head->status = old;
        // Eviction can report success without freeing a slot, so the count is checked again before
        // the array is written to.
        if (rc != 0 || !cache->items || cache->count >= cache->capacity) {
            errno = ENOMEM;
            return -1;
        }
        // Making room moves entries: find the place again.
        pos = 0;
        hostlist_bsearch(cache->items, cache->count, entry->name, &pos);
    }
    if (pos < 0)
        pos = 0;
    if (pos > cache->count)
        pos = cache->count;
    // The hint may name the slot before the right one. Inserting h into a, c, e, g arrives with 3;
    // h sorts after g, so it goes to 4.
    if (pos < cache->count && strcasecmp(entry->name, cache->items[pos]->name) > 0)
        ++pos;
    memmove(cache->items + pos + 1, cache->items + pos,
            sizeof(hostlist_entry *) * static_cast<size_t>(cache->count - pos));
    cache->items[pos] = entry;
    ++cache->count;
    if (entry->status == STATUS_DELETED)
        ++cache->deleted;

    // Making room already at two free slots normally spares the next insert from starting with a
    // full array.
    if (cache->capacity - cache->count <= 2) {
        const int32_t old = head->status;
        head->status = STATUS_BUSY;
        hostlist_make_room(cache);
        head->status = old;
        // The entry is stored whatever making room gave; a full array is
        // caught by the next insert.
    }
    return 0;
}

// Cheapest means first: compaction of marked entries, then growth, and eviction only once the
// capacity has reached the limit. Growth goes in whole steps, so a limit of 2000 lets the array go
// from 1024 to 2048 slots before eviction starts. An array that does not exist yet is allocated
// whatever the limit.
int hostlist_make_room(hostlist *cache)
{
    if (!cache)
        return -1;
    hostlist_purge(cache, 0);
    if (cache->items && cache->capacity - cache->count >= HOSTLIST_MIN_FREE)
        return 0;
    cache->limit = hostlist_size_limit(cache);
    if (cache->items && cache->capacity >= cache->limit) {
        hostlist_purge(cache, 1);
        return 0;
    }
    const int32_t grown = cache->capacity + HOSTLIST_GROWTH;
    auto *items = static_cast<hostlist_entry **>(
        realloc(cache->items, sizeof(hostlist_entry *) * static_cast<size_t>(grown)));
    if (!items) {
        errno = ENOMEM;
        return -1;
    }
    // The new slots are cleared because hostlist_purge and hostlist_bsearch take a null first slot
    // to mean an empty list.
    memset(items + cache->capacity, 0, sizeof(hostlist_entry *) * HOSTLIST_GROWTH);
    cache->items = items;
    cache->capacity = grown;
    return 0;
}

int32_t hostlist_purge(hostlist *cache, int evict)
{
    if (!cache || !cache->items || !cache->items[0])
        return 0;
    if (!evict && cache->deleted == 0)
        return 0;
    hostlist_compact(cache, STATUS_DELETED);
    int32_t free_slots = cache->capacity - cache->count;
    if (!evict || free_slots >= HOSTLIST_MIN_FREE)
        return free_slots;

    // Expired groups go first. If that is not enough, the second round takes live ones in name
    // order from slot 0, not by age.
    evict_round(cache, free_slots, true);
    hostlist_compact(cache, STATUS_DELETED);
    free_slots = cache->capacity - cache->count;
    if (free_slots >= HOSTLIST_MIN_FREE)
        return free_slots;

    evict_round(cache, free_slots, false);
    return hostlist_compact(cache, STATUS_DELETED);
}

// Survivors slide down in their old order, so the array stays sorted. Slot positions found earlier
// are invalid afterwards, and so are pointers to the freed entries.
int32_t hostlist_compact(hostlist *cache, int32_t status)
{
    if (!cache || !cache->items)
        return 0;
    if (status == STATUS_DELETED && cache->deleted == 0)
        return 0;
    int32_t kept = 0, removed = 0;
    for (int32_t i = 0; i < cache->count; ++i) {
        hostlist_entry *e = cache->items[i];
        if (e->status == status && !is_busy_head(e)) {
            if (cache->self == e)
                cache->self = nullptr;
            entry_free(e);
            ++removed;
        } else {
            cache->items[kept++] = e;
        }
    }
    for (int32_t i = kept; i < cache->count; ++i)
        cache->items[i] = nullptr;
    cache->count = kept;
    if (status == STATUS_DELETED)
        cache->deleted -= removed;
    return removed;
}

// Takes the whole group down from its head, whichever member is passed, so removing an alias
// removes the primary name as well. Each entry becomes its own head with no successor, which
// leaves no links to entries that compaction will free.
void hostlist_delete_group(hostlist *cache, hostlist_entry *entry)
{
    if (!cache || !entry)
        return;
    hostlist_entry *head = entry->head ? entry->head : entry;
    if (cache->self == head)
        cache->self = nullptr;
    for (hostlist_entry *m = head; m;) {
        hostlist_entry *next = m->next;
        m->next = nullptr;
        m->head = m;
        // Only a change of status is counted; counting an entry twice would make the deleted
        // counter exceed the marked entries.
        if (m->status != STATUS_DELETED) {
            m->status = STATUS_DELETED;
            ++cache->deleted;
        }
        m = next;
    }
}

// Rewrites the links and the state together and keeps the deleted counter in step, for instance
// when hostlist_add revives a marked entry in its old slot. The name and client_id stay as they
// are.
void hostlist_set_entry(hostlist *cache, hostlist_entry *entry, hostlist_entry *head,
                        hostlist_entry *next, int32_t status, int64_t expires)
{
    if (!entry)
        return;
    if (cache) {
        if (entry->status == STATUS_DELETED && status != STATUS_DELETED)
            --cache->deleted;
        else if (entry->status != STATUS_DELETED && status == STATUS_DELETED)
            ++cache->deleted;
    }
    entry->head = head ? head : entry;
    entry->next = next;
    entry->status = status;
    entry->expires = expires;
}

hostlist_entry *hostlist_group_find(hostlist_entry *entry, const char *name)
{
    if (!entry || !name)
        return nullptr;
    for (hostlist_entry *m = entry->head ? entry->head : entry; m; m = m->next)
        if (qj_straicmp(m->name, name) == 0)
            return m;
    return nullptr;
}

// Gives the name an entry that points to the head but does not link it into the chain;
// hostlist_add_names does that.
hostlist_entry *hostlist_add_member(hostlist *cache, hostlist_entry *head, const char *name)
{
    if (!cache || !head || !name)
        return nullptr;
    int32_t pos = 0;
    if (hostlist_entry *e = hostlist_bsearch(cache->items, cache->count, name, &pos)) {
        // A name belongs to one group at a time. If another group holds it, that group is deleted
        // whole, and only this entry is revived for the new head.
        if (e->head != head)
            hostlist_delete_group(cache, e);
        hostlist_set_entry(cache, e, head, e->next, head->status, head->expires);
        return e;
    }
    hostlist_entry *e = hostlist_entry_new(name, head, STATUS_OK, head->expires);
    if (!e || hostlist_insert(cache, e, pos) != 0) {
        insert_failed();
        if (e)
            entry_free(e);
        return nullptr;
    }
    return e;
}

// Appends to the end of the chain and skips names already in the group. On failure the names
// joined so far stay, so the caller decides whether the group is kept.
int hostlist_add_names(hostlist *cache, hostlist_entry *head, const char *name,
                       const char *const *names)
{
    if (!cache || !head)
        return -1;
    hostlist_entry *tail = head;
    while (tail->next)
        tail = tail->next;
    auto add_one = [&](const char *n) {
        // An empty text names no host; as a member it would join unrelated groups.
        if (!n || !*n || hostlist_group_find(head, n))
            return true;
        hostlist_entry *m = hostlist_add_member(cache, head, n);
        if (!m) {
            qj_error_set_last(ENOMEM, QJ_ERRKIND_ERRNO);
            return false;
        }
        tail->next = m;
        m->next = nullptr;
        tail = m;
        return true;
    };
    if (!add_one(name))
        return -1;
    if (names)
        for (const char *const *v = names; *v; ++v)
            if (!add_one(*v))
                return -1;
    return 0;
}

// Returns the head, which the list owns. Its name can differ from the one passed: when the address
// already leads to a live group, that group is reused and the name is not joined to it.
hostlist_entry *hostlist_add(hostlist *cache, const char *address, const char *name,
                             const char *const *aliases, int32_t status, int64_t expires)
{
    DPRINTF(9, "Adding cache entry for ip_address: \"%s\"\tHost: \"%s\"\n",
            address ? address : "NULL", name ? name : "NULL");
    if (!cache || !name)
        return nullptr;
    int32_t pos = 0;
    hostlist_entry *e = address ? hostlist_bsearch(cache->items, cache->count, address, &pos)
                                : nullptr;
    // The search by name also leaves pos right for inserting the name, which the branch for a new
    // head depends on.
    if (!e || e->status != STATUS_OK)
        e = hostlist_bsearch(cache->items, cache->count, name, &pos);

    hostlist_entry *head = nullptr;
    if (e) {
        const bool fresh = e->status != STATUS_OK;
        if (fresh) {
            // An entry that is not STATUS_OK, such as an earlier failed lookup, is cut loose from
            // its old group and restarted as the head of a new one.
            hostlist_delete_group(cache, e);
            hostlist_set_entry(cache, e, e, nullptr, status, expires);
            head = e;
        } else {
            head = e->head;
            head->expires = expires;
        }
        const char *addr_only[] = {address, nullptr};
        if (hostlist_add_names(cache, head, fresh ? name : nullptr, addr_only) != 0) {
            add_failed();
            return nullptr;
        }
    } else {
        head = hostlist_entry_new(name, nullptr, status, expires);
        if (!head || hostlist_insert(cache, head, pos) != 0) {
            if (head)
                entry_free(head);
            add_failed();
            return nullptr;
        }
    }
    if (aliases && hostlist_add_names(cache, head, nullptr, aliases) != 0) {
        add_failed();
        hostlist_delete_group(cache, head);
        return nullptr;
    }
    return head;
}

void hostlist_remove_byname(hostlist *cache, const char *name)
{
    if (!cache || !name)
        return;
    int32_t pos = 0;
    if (hostlist_entry *e = hostlist_bsearch(cache->items, cache->count, name, &pos))
        hostlist_delete_group(cache, e);
}

void hostlist_free(hostlist *cache)
{
    if (!cache)
        return;
    if (cache->items) {
        for (int32_t i = 0; i < cache->count; ++i)
            if (cache->items[i])
                entry_free(cache->items[i]);
        free(cache->items);
    }
    // Clearing the whole structure leaves a valid empty list, and the next insert allocates the
    // array again.
    memset(cache, 0, sizeof *cache);
}

void hostlist_print(hostlist *cache, const char *label)
{
    if (!cache || !cache->items)
        return;
    const time_t now = svc_time();
    for (int32_t i = 0; i < cache->count; ++i) {
        const hostlist_entry *e = cache->items[i];
        if (!e)
            continue;
        int64_t left = e->expires - static_cast<int64_t>(now);
        if (left < 0)
            left = 0;
        // The printed value is an int, so far-off expiries are cut to INT_MAX; expired entries
        // show 0.
        if (left > INT_MAX)
            left = INT_MAX;
        msg_print(0, 50000, MSG_STDOUT, "%s: hostname: %s, status: %s, head: %s, TTL: %d secs\n",
                  ARGDESC_STRING, label ? label : "", ARGDESC_HOST, e->name ? e->name : "null",
                  ARGDESC_STRING, status_name(e->status), ARGDESC_HOST,
                  e->head && e->head->name ? e->head->name : "null", ARGDESC_INT,
                  inttostr(static_cast<int>(left)));
    }
}

// Host and client identity caches.
#include "liblocal/net/qjhostid.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/locale.h"
#include "liblocal/net/qjcluster.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/core/qjvarp.h"
#include "messages/dbgcmd.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

// Answers which names mean the same host or client by keeping alias groups in three lists:
// resolved hosts, known clients, and clients that count as inactive. A host question passes the
// inactive check, then hostcache_get, which resolves a missing name and stores the result through
// hostcache_fill. A client question goes through clientcache_get, which uses the name service only
// to connect a name to a client already listed. The first two lists share Host_lock and the third
// has Client_state_lock. Answers are copied out under the lock, because list entries can be freed
// once it is released.
constexpr size_t NAME_SIZE = 256;
constexpr size_t RESOLVED_NAME_SIZE = 1025;

hostlist Dns_cache;
hostlist Client_cache;
hostlist Client_state_cache;

// Guards Dns_cache and Client_cache together with the lifetimes and the update style. Where both
// locks are needed, Client_state_lock is taken while this one is held, so the opposite order could
// deadlock.
qj_mutex *Host_lock;
qj_once Host_once = QJ_ONCE_INIT;
qj_mutex *Client_state_lock;
qj_once Client_state_once = QJ_ONCE_INIT;
// Stays true when hostcache_cleanup resets the once control, so a second initialisation does not
// register the lists again.
bool Caches_registered;

char Local_host[NAME_SIZE];
int32_t Positive_ttl = 1800;
int32_t Negative_ttl = 1800;
int32_t Update_style = 0;
int32_t Dns_limit = HOSTCACHE_DNS_MIN_LIMIT;
int32_t Client_limit = HOSTCACHE_CLIENT_MIN_LIMIT;

// Unset, empty, non-numeric and too small values all give the minimum. Larger ones are cut to the
// int32_t range, so 3000000000 becomes 2147483647, and text after the digits is ignored.
int32_t read_limit(const char *variable, int32_t minimum)
{
    const char *text = qj_getenv(variable);
    if (!text || !*text)
        return minimum;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || v < minimum)
        return minimum;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Registered with the address of Dns_cache but frees both lists behind Host_lock, so the argument
// is not needed.
void free_caches(void *)
{
    hostlist_free(&Dns_cache);
    hostlist_free(&Client_cache);
}

void hostcache_cleanup()
{
    qj_mutex *lock = Host_lock;
    // The global pointer is cleared before the lock is destroyed, and the once control is reset
    // last so that a later call can build a new lock.
    Host_lock = nullptr;
    qj_mutex_destroy(lock);
    qj_once_reset(&Host_once);
}

void hostcache_init_once()
{
    Host_lock = qj_mutex_new();
    // Local_host has to be set before any name is compared with it, which is why is_myname and
    // is_validhostname call hostcache_init first.
    qj_getlocalhost(Local_host, sizeof Local_host);
    Dns_limit = read_limit("MAX_DNS_CACHE_SIZE", HOSTCACHE_DNS_MIN_LIMIT);
    Client_limit = read_limit("MAX_CLIENTS_CACHE_SIZE", HOSTCACHE_CLIENT_MIN_LIMIT);
    qj_atexit(hostcache_cleanup);
    if (!Caches_registered) {
        Caches_registered = true;
        varp_add_data(&Dns_cache, free_caches);
    }
}

// Without its lock (it could not be made) the cache is not used at all.
bool hostcache_init()
{
    qj_once(&Host_once, hostcache_init_once);
    return Host_lock != nullptr;
}

// Null when the lock could not be made. The guard then reports that it is not held, and functions
// that touch the lists must check this before going on.
qj_mutex *host_lock()
{
    return hostcache_init() ? Host_lock : nullptr;
}

void client_state_init_once()
{
    Client_state_lock = qj_mutex_new();
}

const char *last_error_text(char *buf, size_t size)
{
    return qj_error_get_message(buf, size);
}

// A null name counts as this host. No lookup is made here, so these names are answered even when
// the name service is down.
bool is_local_text(const char *name)
{
    return !name || qj_straicmp(name, Local_host) == 0 || strcmp(name, "127.0.0.1") == 0 ||
           strcmp(name, "::1") == 0 || qj_inet_isloopback_name(name);
}

// Stricter than is_answer: a remembered failure has STATUS_UNKNOWN_HOST and is not valid here,
// although it does spare a new lookup.
bool group_valid(const hostlist_entry *e, time_t now)
{
    return e && e->expires >= now && e->status == STATUS_OK;
}

// Gives an empty text instead of null on failure, so callers can print the result or test its
// first character.
char *address_text(const struct sockaddr *a, char *buf, size_t size)
{
    buf[0] = 0;
    if (!qj_inet_ntop(a, buf, size))
        buf[0] = 0;
    return buf;
}

// Owns both results of one lookup and frees them on every way out. names[i] belongs to the i-th
// address of the list, and an empty name means that the reverse lookup failed. Copying is disabled
// because two owners would free the same memory.
struct resolution {
    addrinfo *list = nullptr;
    char **names = nullptr;
    resolution() = default;
    resolution(const resolution &) = delete;
    resolution &operator=(const resolution &) = delete;
    ~resolution()
    {
        qj_freeaddrinfo(list);
        qj_strvfree(names);
    }
};

// Forward resolution of the name (absent: this host) and, when allowed,
// the names of its addresses; with reverse lookups banned the canonical name.
int host_resolve_names(const char *name, resolution &out)
{
    const int state = qj_get_rdns_state();
    const char *host = name ? name : Local_host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    // Fixing the socket type and protocol keeps getaddrinfo from listing each address once per
    // socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (qj_getaddrinfo(host, nullptr, &hints, &out.list) != 0 || !out.list) {
        if (qj_debug_on(1)) {
            char text[QJ_LAST_ERROR_TEXT];
            debugprintf_with_level(1, "Forward DNS lookup failed for %s: %s\n", host,
                                   last_error_text(text, sizeof text));
        }
        return -1;
    }
    size_t count = 0;
    for (addrinfo *a = out.list; a; a = a->ai_next)
        ++count;
    out.names = qj_strvalloc(count, RESOLVED_NAME_SIZE);
    if (!out.names) {
        // The pointer is cleared after the free because the destructor of the resolution would
        // otherwise free the list again.
        qj_freeaddrinfo(out.list);
        out.list = nullptr;
        return -1;
    }
    size_t i = 0;
    for (addrinfo *a = out.list; a; a = a->ai_next, ++i) {
        if (state != QJ_RDNS_BANNED) {
            // NI_NAMEREQD turns an address without a name into a failure; without it the numeric
            // text would come back and be cached as a host name.
            if (qj_getnameinfo(a->ai_addr, a->ai_addrlen, out.names[i], RESOLVED_NAME_SIZE, nullptr,
                               0, NI_NAMEREQD) != 0) {
                if (qj_debug_on(9)) {
                    char addr[QJ_INET_ADDRSTRLEN], text[QJ_LAST_ERROR_TEXT];
                    // The error text is fetched before address_text runs, since that call could
                    // replace the last error.
                    last_error_text(text, sizeof text);
                    debugprintf_with_level(9, "Reverse DNS lookup failed for %s: %s.\n",
                                           address_text(a->ai_addr, addr, sizeof addr), text);
                }
                out.names[i][0] = 0;
            }
        } else if (a->ai_canonname && *a->ai_canonname) {
            qj_strlcpy(out.names[i], a->ai_canonname, RESOLVED_NAME_SIZE);
        }
    }
    return 0;
}

// Joins the names and addresses of the local interfaces to the group. An interface without a
// reverse name is skipped and not treated as an error; only a failed interface query or a failed
// insert gives -1.
int hostcache_add_local_nics(hostlist_entry *group)
{
    if (qj_get_rdns_state() == QJ_RDNS_BANNED) {
        DPRINTF(1, "Caching of all nics for this host not done due to reverse DNS lookups "
                   "being banned.\n");
        return 0;
    }
    qj_ifaddress *list = nullptr;
    if (qj_get_ifaddresses(&list) != 0)
        return -1;
    int rc = 0;
    for (qj_ifaddress *n = list; n; n = n->next) {
        const auto *a = reinterpret_cast<const struct sockaddr *>(&n->address);
        if (qj_inet_isanyaddr(a))
            continue;
        char host[RESOLVED_NAME_SIZE] = "";
        char addr[QJ_INET_ADDRSTRLEN];
        address_text(a, addr, sizeof addr);
        if (qj_getnameinfo(a, qj_inet_getlen(a), host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
            DPRINTF(1,
                    "DNS lookup failed for address %s. Please ensure that the hostname and "
                    "its aliases are updated in the DNS server\n",
                    addr);
            continue;
        }
        // A virtual host active on this node is not joined, so its name does not become an alias
        // of the node itself.
        if (clu_is_localvirthost(host))
            continue;
        const char *with[] = {addr, nullptr};
        rc = hostlist_add_names(&Dns_cache, group, host, with);
        if (rc != 0)
            break;
    }
    qj_free_ifaddresses(list);
    return rc;
}

bool is_local_request(const char *name)
{
    return !name || !*name;
}

// Puts a resolution into the DNS host cache; absent resolution: a negative entry.
hostlist_entry *hostcache_fill(const char *name, const resolution *res, time_t now)
{
    const bool local = is_local_request(name);
    const char *nm = local ? Local_host : name;
    // True only when addresses were found but none of them has a name. Such a result is stored
    // like a failed lookup.
    bool all_empty = res && res->list;
    if (all_empty)
        for (char **v = res->names; v && *v; ++v)
            if (**v)
                all_empty = false;
    if (!res || !res->list || all_empty) {
        if (all_empty && qj_debug_on(1)) {
            char text[QJ_LAST_ERROR_TEXT];
            debugprintf_with_level(1,
                                   "DNS cache lookup failed for \"%s\": \"%s\". Please ensure "
                                   "that the hostname and its aliases are updated in the DNS "
                                   "server\n",
                                   nm, last_error_text(text, sizeof text));
        }
        // Remembering the failure keeps repeated questions from reaching the name service. With
        // the default of 1800 seconds, a failure at second 1000 answers up to and including 2800.
        return hostlist_add(&Dns_cache, nullptr, nm, nullptr, STATUS_UNKNOWN_HOST,
                            now + Negative_ttl);
    }

    const addrinfo *first = res->list;
    char addr0[QJ_INET_ADDRSTRLEN];
    address_text(first->ai_addr, addr0, sizeof addr0);
    char canon[RESOLVED_NAME_SIZE];
    qj_strlcpy(canon, first->ai_canonname && *first->ai_canonname ? first->ai_canonname : nm,
               sizeof canon);
    // The address is searched first, so this may return an existing group under another primary
    // name. The canonical name is therefore joined separately further down.
    hostlist_entry *group = hostlist_add(&Dns_cache, *addr0 ? addr0 : nullptr, canon, nullptr,
                                         STATUS_OK, now + Positive_ttl);
    if (!group)
        return nullptr;

    if (local) {
        // Set before more names are added, because evict_round leaves the group in self alone.
        Dns_cache.self = group;
        if (const char *dot = strchr(canon, '.')) {
            char shortname[RESOLVED_NAME_SIZE];
            // The size counts the terminator: for web1.example.com the dot is at 4, so a size of 5
            // copies web1.
            qj_strlcpy(shortname, canon, static_cast<size_t>(dot - canon) + 1);
            hostlist_add_names(&Dns_cache, group, shortname, nullptr);
        }
        if (hostcache_add_local_nics(group) != 0 && qj_debug_on(1)) {
            char text[QJ_LAST_ERROR_TEXT];
            debugprintf_with_level(1, "Failed to find any NIC addresses on the local host: %s",
                                   last_error_text(text, sizeof text));
        }
    }

    bool ok = true;
    if (!(local && clu_is_localvirthost(canon))) {
        const char *also[] = {nm, nullptr};
        ok = hostlist_add_names(&Dns_cache, group, canon, also) == 0;
    }
    size_t i = 0;
    // The index advances in the loop header, so addresses skipped by continue still keep names and
    // addresses in step.
    for (const addrinfo *a = first; ok && a; a = a->ai_next, ++i) {
        const char *text = res->names[i];
        if (!*text)
            continue;
        char addr[QJ_INET_ADDRSTRLEN];
        address_text(a->ai_addr, addr, sizeof addr);
        if (!*addr || clu_is_localvirthost(addr))
            continue;
        const char *with[] = {addr, nullptr};
        ok = hostlist_add_names(&Dns_cache, group, text, with) == 0;
    }
    if (ok)
        ok = hostlist_add_names(&Dns_cache, group, local ? "localhost" : name, nullptr) == 0;
    if (!ok) {
        if (qj_debug_on(1)) {
            char text[QJ_LAST_ERROR_TEXT];
            debugprintf_with_level(1, "Failed to add %s entry to DNS cache: %s", canon,
                                   last_error_text(text, sizeof text));
        }
        // A partly filled group would answer for some of its names only, so it is withdrawn as a
        // whole; this also clears self if it points there.
        hostlist_delete_group(&Dns_cache, group);
        return nullptr;
    }
    if (local)
        Dns_cache.self = group;
    return group;
}

// Resolves and fills this host's group; the host-cache lock is held.
void hostcache_fill_local(time_t now)
{
    resolution res;
    if (host_resolve_names(nullptr, res) == 0)
        hostcache_fill(nullptr, &res, now);
}

bool names_local_host(const char *name)
{
    return is_local_request(name) || qj_straicmp(name, Local_host) == 0 ||
           qj_inet_isloopback_name(name);
}

// Names of this host lead to self and are not searched in the list, and an expired group is
// refreshed on the way. The result can still be null, expired or negative, so callers must check
// it.
hostlist_entry *hostcache_find(const char *name, time_t now)
{
    if (!names_local_host(name))
        return hostlist_lookup(&Dns_cache, name);
    if (Dns_cache.self && Dns_cache.self->expires >= now)
        return Dns_cache.self;
    hostcache_fill_local(now);
    return Dns_cache.self;
}

// Negative entries count as answers until they expire. Deleted ones do not, although the search
// can still find them before compaction.
bool is_answer(const hostlist_entry *e, time_t now)
{
    return e && e->expires >= now && e->status != STATUS_DELETED;
}

// The name's group; the host-cache lock is held and released while the name
// service is asked about other hosts.
hostlist_entry *hostcache_get(const char *name, time_t now)
{
    hostlist_entry *e = hostcache_find(name, now);
    if (is_answer(e, now))
        return e;
    resolution res;
    // From here on e must not be used: with the lock released, another thread may compact the list
    // and free the entry.
    qj_mutex_unlock(Host_lock);
    int rc = host_resolve_names(is_local_request(name) ? nullptr : name, res);
    qj_mutex_lock(Host_lock);
    if (rc != 0)
        return hostcache_fill(name, nullptr, now);
    // Another thread may have stored the same name during the lookup. Its answer is used, and this
    // resolution is dropped.
    e = hostcache_find(name, now);
    if (is_answer(e, now))
        return e;
    return hostcache_fill(name, &res, now);
}

// Copies the primary name into the caller's buffer, or returns null with an empty buffer when the
// host is inactive, unknown or negatively cached. A null name also ends here, because
// is_host_an_active_client answers 0 for it.
char *hostcache_primary_name(const char *name, char *buf, size_t size)
{
    buf[0] = 0;
    if (!is_host_an_active_client(name)) {
        DPRINTF(7,
                "DEBUG: Host %s is a retired or decommissioned client.Skipping the DNS "
                "lookup \n",
                name ? name : "NULL");
        return nullptr;
    }
    // Has to run before the guard, since it takes the host-cache lock itself.
    dns_check_dbg_op();
    qj_guard g(host_lock());
    if (!g.held())
        return nullptr;
    const time_t now = svc_time();
    hostlist_entry *e = hostcache_get(name, now);
    if (group_valid(e, now))
        qj_strlcpy(buf, e->name, size);
    return buf[0] ? buf : nullptr;
}

// With update styles 1 and 2 client groups do not age and stay until removed or evicted. Otherwise
// they use the positive lifetime of the host cache.
time_t client_expiry()
{
    if (Update_style == 1 || Update_style == 2)
        return HOSTCACHE_NEVER_EXPIRES;
    return svc_time() + Positive_ttl;
}

hostlist_entry *clientcache_find_valid(const char *name)
{
    hostlist_entry *e = hostlist_lookup(&Client_cache, name);
    return group_valid(e, svc_time()) ? e : nullptr;
}

// The client's group; the host-cache lock is held and released while the
// name service is asked.
hostlist_entry *clientcache_get(const char *name)
{
    if (hostlist_entry *e = clientcache_find_valid(name))
        return e;
    const time_t expires = client_expiry();
    if (!is_host_an_active_client(name))
        return nullptr;
    resolution res;
    qj_mutex_unlock(Host_lock);
    int rc = host_resolve_names(name, res);
    qj_mutex_lock(Host_lock);
    if (rc != 0)
        return nullptr;
    // The lock was released during the lookup, so the name may have been added meanwhile.
    if (hostlist_entry *e = clientcache_find_valid(name))
        return e;
    const char *canon = res.list->ai_canonname;
    // Resolution alone does not create a client. The canonical name must already belong to a valid
    // group, and the name asked about then becomes another alias of it.
    hostlist_entry *group = canon ? clientcache_find_valid(canon) : nullptr;
    if (!group)
        return nullptr;  // a name that resolves to no known client
    char head_name[NAME_SIZE];
    // Copied because the loop below needs the name across several hostlist_add calls, each of
    // which may change the list.
    qj_strlcpy(head_name, group->name, sizeof head_name);
    // When the canonical name equals the name asked about, the second element is null and ends the
    // array early.
    const char *aliases[] = {name, strcmp(canon, name) != 0 ? canon : nullptr, nullptr};
    hostlist_entry *h = hostlist_add(&Client_cache, nullptr, head_name, aliases, STATUS_OK,
                                     expires);
    size_t i = 0;
    for (const addrinfo *a = res.list; h && a; a = a->ai_next, ++i) {
        if (clu_is_localvirthost(res.names[i]))
            continue;
        char addr[QJ_INET_ADDRSTRLEN];
        address_text(a->ai_addr, addr, sizeof addr);
        const char *alias[] = {res.names[i], nullptr};
        h = hostlist_add(&Client_cache, *addr ? addr : nullptr, head_name, alias, STATUS_OK,
                         expires);
    }
    return h;
}

char *clientcache_primary_name(const char *name, char *buf, size_t size)
{
    buf[0] = 0;
    qj_guard g(host_lock());
    if (!g.held())
        return nullptr;
    if (hostlist_entry *e = clientcache_get(name))
        qj_strlcpy(buf, e->name, size);
    return buf[0] ? buf : nullptr;
}

char *dup_or_null(const char *text)
{
    return text ? strdup(text) : nullptr;
}

int32_t load(const int32_t &v)
{
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

}  // namespace

// Lists are recognised by address. hostlist_make_room stores the result in the list's limit field,
// so a list unknown here keeps the limit it once got.
int32_t hostlist_size_limit(const hostlist *cache)
{
    if (cache == &Dns_cache)
        return Dns_limit;
    if (cache == &Client_cache || cache == &Client_state_cache)
        return Client_limit;
    return cache && cache->limit > 0 ? cache->limit : HOSTCACHE_DNS_MIN_LIMIT;
}

// ---- hosts ----

int is_myname(const char *name)
{
    hostcache_init();
    dns_check_dbg_op();
    if (is_local_text(name))
        return 1;
    if (!is_host_an_active_client(name)) {
        DPRINTF(7,
                "DEBUG: Host %s is a retired or decommissioned client.Skipping the DNS "
                "lookup.\n",
                name);
        return 0;
    }
    {
        qj_guard g(host_lock());
        if (g.held()) {
            const time_t now = svc_time();
            hostlist_entry *e = hostcache_get(name, now);
            if (group_valid(e, now)) {
                if (!Dns_cache.self) {
                    // Filling this host's group may take names over from
                    // others: look the name up again afterwards.
                    hostcache_fill_local(now);
                    e = hostlist_lookup(&Dns_cache, name);
                }
                // Pointer equality is enough, since each group has one head and both sides are
                // heads.
                if (e && e == Dns_cache.self)
                    return 1;
            }
        }
    }

    char nm[NAME_SIZE];
    qj_strlcpy(nm, name, sizeof nm);
    struct sockaddr_storage sa {};
    auto *a = reinterpret_cast<struct sockaddr *>(&sa);
    // The virtual-host question is put by name, so an address is first turned into its host name.
    // If that fails, the original text is used.
    if (qj_inet_pton(name, a) == 0) {
        char host[NAME_SIZE] = "";
        if (qj_getnameinfo(a, qj_inet_getlen(a), host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) {
            // With reverse lookups banned a missing name is expected, so it is reported only when
            // debugging is on.
            qj_strlcpy(nm, host, sizeof nm);
        } else if (Debug > 0 || qj_get_rdns_state() != QJ_RDNS_BANNED) {
            char addr[QJ_INET_ADDRSTRLEN], text[QJ_LAST_ERROR_TEXT];
            // The code is taken first because the calls that build the message could replace the
            // last error.
            const int code = 12000 + qj_error_to_errno(qj_error_get_last());
            last_error_text(text, sizeof text);
            msg_print(90480, code, MSG_STDERR, "Unable to determine the name of address '%s': %s\n",
                      ARGDESC_ADDRESS, address_text(a, addr, sizeof addr), ARGDESC_ERRSTR, text);
        }
    }
    return clu_is_localvirthost(nm);
}

int samehost(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    // Equal texts are the same host even if the name does not resolve; otherwise both names need a
    // primary name.
    if (strcmp(a, b) == 0 || qj_straicmp(a, b) == 0)
        return 1;
    char pa[NAME_SIZE], pb[NAME_SIZE];
    if (!hostcache_primary_name(a, pa, sizeof pa) || !hostcache_primary_name(b, pb, sizeof pb))
        return 0;
    return qj_straicmp(pa, pb) == 0 ? 1 : 0;
}

char *get_primaryhostname(const char *name)
{
    char buf[NAME_SIZE];
    // The result is allocated with strdup and belongs to the caller; null means that no primary
    // name was found.
    return dup_or_null(hostcache_primary_name(name, buf, sizeof buf));
}

// The name must be writable, because enclosing brackets are removed in place.
int is_validhostname(char *name)
{
    hostcache_init();
    if (is_local_text(name))
        return 1;
    size_t len = strlen(name);
    if (name[0] == '[') {
        const char *close = strchr(name, ']');
        if (close && close == name + len - 1) {
            // For [fe80::1] the length is 9: seven characters move down by one, and the terminator
            // at index 7 leaves fe80::1.
            memmove(name, name + 1, len - 2);
            name[len - 2] = 0;
        }
    }
    char buf[NAME_SIZE];
    return hostcache_primary_name(name, buf, sizeof buf) ? 1 : 0;
}

// A negative argument leaves that lifetime unchanged. Entries store an absolute expiry, so new
// lifetimes apply only to groups filled or refreshed later.
void dns_cache_set_ttls(int32_t positive, int32_t negative)
{
    qj_guard g(host_lock());
    if (positive >= 0)
        Positive_ttl = positive;
    if (negative >= 0)
        Negative_ttl = negative;
}

void dns_cache_get_ttls(int32_t *positive, int32_t *negative)
{
    qj_guard g(host_lock());
    if (positive)
        *positive = Positive_ttl;
    if (negative)
        *negative = Negative_ttl;
}

void dnscache_list_remove_byname(const char *name)
{
    if (!name)
        return;
    qj_guard g(host_lock());
    if (g.held())
        hostlist_remove_byname(&Dns_cache, name);
}

void free_dns_hostlist_cache()
{
    hostlist_free(&Dns_cache);
}

void dns_check_dbg_op()
{
    // Nothing requested: the common case costs no lock.
    if (load(FlushDnsCache) <= 0 && load(PrintDnsCache) <= 0 &&
        load(PrintInactiveClientsCache) <= 0)
        return;
    {
        qj_guard g(host_lock());
        if (g.held()) {
            // Flushing comes before printing, so if both are requested the output shows the
            // emptied caches. The resolver's own cache goes too; otherwise it could refill these
            // lists with old answers.
            if (load(FlushDnsCache) > 0) {
                qj_inet_cache_flush();
                hostlist_free(&Dns_cache);
                hostlist_free(&Client_cache);
            }
            if (load(PrintDnsCache) > 0) {
                msg_print(0, 50000, MSG_STDERR, "DNS (level I) cache:\n");
                qj_inet_cache_dump();
                msg_print(0, 50000, MSG_STDERR, "DNS (level II) cache:\n");
                msg_print(0, 50000, MSG_STDERR, "Size: %d hosts:\n", ARGDESC_INT,
                          inttostr(Dns_cache.count));
                hostlist_print(&Dns_cache, "DNS_II");
                msg_print(0, 50000, MSG_STDERR, "Clients cache:\n");
                msg_print(0, 50000, MSG_STDERR, "Size: %d clients:\n", ARGDESC_INT,
                          inttostr(Client_cache.count));
                hostlist_print(&Client_cache, "CLIENT_CACHE");
            }
        }
    }
    // The inactive list has its own lock, which is taken after the host-cache guard has ended.
    if (load(PrintInactiveClientsCache) > 0 && client_state_mutex_lock() == 0) {
        msg_print(0, 50000, MSG_STDERR,
                  "Inactive Client's cache: (Clients in Retired or Decommissioned state)\n");
        msg_print(0, 50000, MSG_STDERR, "Size: %d clients:\n", ARGDESC_INT,
                  inttostr(Client_state_cache.count));
        hostlist_print(&Client_state_cache, "CLIENT_STATE");
        client_state_mutex_unlock();
    }
    // Requests are cleared even when a lock could not be had, so they are not tried again on each
    // host question.
    __atomic_store_n(&FlushDnsCache, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&PrintDnsCache, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&PrintInactiveClientsCache, 0, __ATOMIC_RELAXED);
}

// ---- clients ----

int sameclient(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    if (strcasecmp(a, b) == 0)
        return 1;
    char pa[NAME_SIZE], pb[NAME_SIZE];
    if (!clientcache_primary_name(a, pa, sizeof pa))
        pa[0] = 0;
    if (!clientcache_primary_name(b, pb, sizeof pb))
        pb[0] = 0;
    // Two unknown names would otherwise compare equal as empty texts.
    if (!pa[0] && !pb[0])
        return 0;
    return strcmp(pa, pb) == 0 ? 1 : 0;
}

char *get_primaryclientname(const char *name)
{
    if (!name)
        return nullptr;
    char buf[NAME_SIZE];
    return dup_or_null(clientcache_primary_name(name, buf, sizeof buf));
}

int client_list_add_client(const char *name, const char *const *aliases)
{
    if (!name)
        return 0;
    qj_guard g(host_lock());
    if (!g.held())
        return 0;
    const time_t expires = client_expiry();
    // The old group is removed first, so aliases missing from the new set are dropped.
    // hostlist_add then revives the entry of the name as a new head.
    hostlist_remove_byname(&Client_cache, name);
    return hostlist_add(&Client_cache, nullptr, name, aliases, STATUS_OK, expires) ? 1 : 0;
}

void client_list_remove_byname(const char *name)
{
    if (!name)
        return;
    qj_guard g(host_lock());
    if (g.held())
        hostlist_remove_byname(&Client_cache, name);
}

void free_client_hostlist_cache()
{
    hostlist_free(&Client_cache);
}

int32_t get_client_cache_update_style()
{
    qj_guard g(host_lock());
    return Update_style;
}

void set_client_cache_update_style(int32_t style)
{
    qj_guard g(host_lock());
    Update_style = style;
}

int get_cached_client_id(const char *name, qjui_t *id)
{
    if (!name || !id)
        return 0;
    memset(id, 0, sizeof *id);
    qj_guard g(host_lock());
    if (!g.held())
        return 0;
    hostlist_entry *e = clientcache_find_valid(name);
    // A zero identifier means that none has been stored yet, because new entries start zeroed. The
    // output is zero whenever this function returns 0 after its argument check.
    if (!e || qjui_is_zeroid(&e->client_id))
        return 0;
    *id = e->client_id;
    return 1;
}

int cache_client_id(const char *name, const qjui_t *id)
{
    if (!name || !id)
        return 0;
    qj_guard g(host_lock());
    if (!g.held())
        return 0;
    hostlist_entry *e = clientcache_find_valid(name);
    if (!e)
        return 0;
    // Stored on the head, so one identifier serves all names of the client. A client that is not
    // listed or has expired gets no entry here.
    e->client_id = *id;
    return 1;
}

// ---- client states ----

int client_state_mutex_lock()
{
    qj_once(&Client_state_once, client_state_init_once);
    if (!Client_state_lock)
        return QJERR_ENOMEM;
    return qj_mutex_lock(Client_state_lock);
}

int client_state_mutex_unlock()
{
    if (!Client_state_lock)
        return QJERR_ENOMEM;
    return qj_mutex_unlock(Client_state_lock);
}

// Takes no lock itself, unlike the removal below; the caller brackets it with
// client_state_mutex_lock and client_state_mutex_unlock. Being in this list marks a client as
// inactive, and that does not expire.
int client_state_list_add_client(const char *name, const char *const *aliases)
{
    if (!name)
        return 0;
    return hostlist_add(&Client_state_cache, nullptr, name, aliases, STATUS_OK,
                        HOSTCACHE_NEVER_EXPIRES)
               ? 1
               : 0;
}

void client_state_list_remove_byname(const char *name)
{
    if (!name || client_state_mutex_lock() != 0)
        return;
    hostlist_remove_byname(&Client_state_cache, name);
    client_state_mutex_unlock();
}

void free_client_state_hostlist_cache()
{
    hostlist_free(&Client_state_cache);
}

// A client is active unless the list holds a live entry for it. Removed names can still be found
// until compaction, so the status is checked and not just presence. A null name gives 0.
int is_host_an_active_client(const char *name)
{
    if (!name)
        return 0;
    if (client_state_mutex_lock() != 0)
        return 1;  // nothing known against it
    hostlist_entry *e = hostlist_lookup(&Client_state_cache, name);
    const int active = !e || e->status != STATUS_OK ? 1 : 0;
    client_state_mutex_unlock();
    return active;
}

// ---- inspection ----

hostlist *hostcache_dns_list()
{
    return &Dns_cache;
}

hostlist *hostcache_client_list()
{
    return &Client_cache;
}

hostlist *hostcache_client_state_list()
{
    return &Client_state_cache;
}

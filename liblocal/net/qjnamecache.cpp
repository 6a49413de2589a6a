// Name resolution with the process-wide addrinfo and nameinfo caches and the
// reverse-DNS policy. The caches' locks are held only for a lookup, store,
// removal, flush or walk, never while the name service is asked.
#include "liblocal/net/qjnamecache.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/net/qjresolv.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

// Answers host-to-address and address-to-host questions from memory where it can, and otherwise
// through the timed resolver calls. A forward question becomes a key, is looked up in the addrinfo
// table and, on a miss, is resolved, repaired, stored and returned as a separate copy. A reverse
// question must first pass the reverse-DNS state, and it uses the nameinfo table only while that
// state is cached. Names that do not resolve are remembered too, under their own time to live.
// qj_inet_init builds the shared tables, mutex and IPv6 flag once, and inet_cleanup takes them
// down at exit.
int32_t Qj_inet_cache_addrs = 1;
// Guards Rdns_state. It stays null until qj_inet_init has run, and also when it could not be
// created, in which case the state is accessed through the atomic alone.
qj_mutex *_Qj_inet_rdns_mutex = nullptr;

namespace {

constexpr uint32_t CACHE_BUCKETS = 491;

// Recognised by its address, never by its contents, so it must be neither duplicated nor freed.
// The copy and free callbacks both make an exception for it.
addrinfo Negative_marker;       // stands for "the name does not resolve"
inet_cache_entry Key_template;  // every key starts as a copy of it

// Null before initialisation, after cleanup or when the table could not be created, so users load
// the pointer once and test it before use.
std::atomic<qj_table *> Addrinfo_cache{nullptr};
std::atomic<qj_table *> Nameinfo_cache{nullptr};
std::atomic<int32_t> Positive_ttl{1800};
std::atomic<int32_t> Negative_ttl{1800};
// Until a state is set, questions that need a host name are refused and only numeric ones are
// answered.
std::atomic<int32_t> Rdns_state{QJ_RDNS_BANNED};
std::atomic<int> Ipv6_flag{0};
qj_once Inet_once = QJ_ONCE_INIT;

// Records a resolver code as the last error and hands it back, so that a failing path can report
// and return in one statement.
int gai_fail(int code)
{
    qj_error_set_last(code, QJ_ERRKIND_GAI);
    return code;
}

bool is_negative(const void *data)
{
    return data == &Negative_marker;
}

// ---- Addrinfo cache ------------------------------------------------------------

// The case folding of qj_straicmp: ASCII letters only.
inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keys match ignoring case, so they are hashed in lower case: otherwise two
// spellings of one name would land in different buckets and never meet.
uint32_t addrinfo_hash(const void *key)
{
    const auto *e = static_cast<const inet_cache_entry *>(key);
    // Large enough for both texts and one terminator, since each array already holds a terminator
    // of its own that is not copied.
    char joined[sizeof e->host + sizeof e->service];
    size_t n = 0;
    for (const char *p = e->host; *p; ++p)
        joined[n++] = ascii_lower(*p);
    for (const char *p = e->service; *p; ++p)
        joined[n++] = ascii_lower(*p);
    joined[n] = '\0';
    return static_cast<uint32_t>(qj_hash_string(joined));
}

// Returns 0 for a match and 1 for a difference, with no ordering. The four hint fields count, so
// one name asked with two different families makes two entries.
int32_t addrinfo_compare(const void *node_key, const void *key)
{
    const auto *a = static_cast<const inet_cache_entry *>(node_key);
    const auto *b = static_cast<const inet_cache_entry *>(key);
    if (a->hints.ai_flags != b->hints.ai_flags || a->hints.ai_family != b->hints.ai_family ||
        a->hints.ai_socktype != b->hints.ai_socktype ||
        a->hints.ai_protocol != b->hints.ai_protocol)
        return 1;
    // An empty host matches nothing, not even itself. This is why qj_getaddrinfo does not store
    // questions without a host: such entries could never be found or removed by key.
    if (a->host[0] == '\0' || b->host[0] == '\0' || qj_straicmp(a->host, b->host) != 0)
        return 1;
    // A missing service equals only another missing service.
    bool ea = a->service[0] == '\0', eb = b->service[0] == '\0';
    if (ea != eb || (!ea && qj_straicmp(a->service, b->service) != 0))
        return 1;
    return 0;
}

// A hit is served as a duplicate, so the caller's list stays valid when the cached one expires or
// is flushed. The negative marker comes back as itself, which keeps the address test in
// is_negative working on the result.
void *addrinfo_copy(const void *data)
{
    return qj_addrinfo_dup(static_cast<const addrinfo *>(data));
}

// Stored lists come from the system resolver and go back through freeaddrinfo, unlike the
// duplicates given to callers, which belong to qj_freeaddrinfo.
void addrinfo_free(void *data)
{
    if (data && !is_negative(data))
        freeaddrinfo(static_cast<addrinfo *>(data));
}

void free_plain(void *p)
{
    free(p);
}

// Builds the key of a question; false when the texts do not fit a key, and
// such a question is neither looked up nor stored.
bool make_key(inet_cache_entry *key, const char *host, const char *service, const addrinfo *hints)
{
    // Starting from the zeroed template leaves absent texts empty and absent hints zero, so a null
    // hints pointer and an all-zero hints structure give the same key.
    memcpy(key, &Key_template, sizeof *key);
    // qj_strlcpy returns the full source length. A result that reaches the array size means the
    // text was cut, and a cut key could match a different, longer name.
    if (host && qj_strlcpy(key->host, host, sizeof key->host) >= sizeof key->host)
        return false;
    if (service && qj_strlcpy(key->service, service, sizeof key->service) >= sizeof key->service)
        return false;
    if (hints) {
        key->hints.ai_flags = hints->ai_flags;
        key->hints.ai_family = hints->ai_family;
        key->hints.ai_socktype = hints->ai_socktype;
        key->hints.ai_protocol = hints->ai_protocol;
    }
    return true;
}

// Stores an answer; the cache takes the key and the data only on success.
bool store_addrinfo(qj_table *cache, const inet_cache_entry &key, addrinfo *data, int32_t ttl)
{
    // The key passed in lives on the caller's stack, so the table needs a heap copy that
    // free_plain can release later.
    auto *owned = static_cast<inet_cache_entry *>(malloc(sizeof key));
    if (!owned)
        return false;
    memcpy(owned, &key, sizeof key);
    // On failure only the key copy is released. The data still belongs to the caller, which lets
    // qj_getaddrinfo free the list itself when this returns false.
    if (qj_table_add_with_ttl(cache, owned, data, ttl, 0) != QJERR_SUCCESS) {
        free(owned);
        return false;
    }
    return true;
}

// ---- Nameinfo cache ------------------------------------------------------------

uint32_t nameinfo_hash(const void *key)
{
    const auto *sa = reinterpret_cast<const sockaddr *>(
        &static_cast<const inet_cache_entry *>(key)->address);
    uint32_t word;
    if (sa->sa_family == AF_INET)
        word = reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr;
    else if (sa->sa_family == AF_INET6)
        memcpy(&word, reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr.s6_addr + 12, 4);
    else
        return 0;
    return ntohl(word);
}

int32_t nameinfo_compare(const void *node_key, const void *key)
{
    const auto *a = static_cast<const inet_cache_entry *>(node_key);
    const auto *b = static_cast<const inet_cache_entry *>(key);
    // The flags are part of the question: an answer obtained with NI_NAMEREQD is not served to a
    // caller who passed 0, and removal must name the same flags.
    if (a->flags != b->flags)
        return 1;
    return qj_inet_addrcmp(reinterpret_cast<const sockaddr *>(&a->address),
                           reinterpret_cast<const sockaddr *>(&b->address)) == 0
               ? 0
               : 1;
}

// An entry is one flat block with its texts inside, so a byte copy is complete and the reader
// releases it with plain free.
void *nameinfo_copy(const void *data)
{
    void *c = malloc(sizeof(inet_cache_entry));
    if (c)
        memcpy(c, data, sizeof(inet_cache_entry));
    return c;
}

void make_nameinfo_key(inet_cache_entry *key, const sockaddr *address, socklen_t length, int flags)
{
    memcpy(key, &Key_template, sizeof *key);
    // A length larger than the key's address field is cut to fit. With a shorter address the rest
    // of the field stays zero from the template.
    size_t n = length < sizeof key->address ? length : sizeof key->address;
    memcpy(&key->address, address, n);
    key->flags = flags;
}

// ---- Initialisation ------------------------------------------------------------

void inet_cleanup()
{
    qj_inet_localaddr_list_destroy();
    if (qj_table *t = Addrinfo_cache.exchange(nullptr))
        qj_table_destroy(t);
    if (qj_table *t = Nameinfo_cache.exchange(nullptr))
        qj_table_destroy(t);
    if (_Qj_inet_rdns_mutex)
        qj_mutex_destroy(_Qj_inet_rdns_mutex);
    _Qj_inet_rdns_mutex = nullptr;
    qj_once_reset(&Inet_once);
}

void inet_init_once()
{
    memset(&Negative_marker, 0, sizeof Negative_marker);
    memset(&Key_template, 0, sizeof Key_template);

    // What cannot be created is done without: no cache means no caching, no
    // mutex means the state is read and written without it.
    if (qj_inet_localaddr_list_create() != 0)
        QJ_UNEXPECTED("liblocal/qjnamecache", "cannot create the local-address list");
    // The callbacks serve, in order, to free data, copy data, compare keys, free keys and hash.
    // Here key and data are separate allocations, so each has its own free function.
    qj_table *a = qj_table_new(addrinfo_free, addrinfo_copy, addrinfo_compare, free_plain,
                               addrinfo_hash, CACHE_BUCKETS, 1);
    // The key-free callback is null because qj_getnameinfo adds one block as both key and data.
    // Freeing the key as well would release that block twice.
    qj_table *n = qj_table_new(free_plain, nameinfo_copy, nameinfo_compare, nullptr, nameinfo_hash,
                               CACHE_BUCKETS, 1);
    _Qj_inet_rdns_mutex = qj_mutex_new();
    if (!a || !n || !_Qj_inet_rdns_mutex)
        QJ_UNEXPECTED("liblocal/qjnamecache", "cannot create the resolver caches");
    Addrinfo_cache.store(a);
    Nameinfo_cache.store(n);

    int ipv6 = 0;
    qj_ifaddress *list = nullptr;
    if (qj_get_ifaddresses(&list) == 0) {
        for (const qj_ifaddress *i = list; i; i = i->next) {
            const auto *sa = reinterpret_cast<const sockaddr_in6 *>(&i->address);
            // IPv6 counts as usable only if an interface carries the IPv6 loopback address and an
            // IPv6 stream socket can really be opened. The search ends at the first such interface
            // whether or not the socket opens.
            if (sa->sin6_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&sa->sin6_addr)) {
                int fd = socket(AF_INET6, SOCK_STREAM, 0);
                if (fd >= 0) {
                    ipv6 = 1;
                    close(fd);
                }
                break;
            }
        }
        qj_free_ifaddresses(list);
    }
    Ipv6_flag.store(ipv6);

    qj_inet_rdlr_load_config_file();
    // Registered after the resources have been set up, so the exit handler has something to take
    // down.
    qj_atexit(inet_cleanup);
}

// Only the exact value 1 turns caching on. The switch is read on every call, so clearing it
// bypasses entries already stored without removing them.
bool caching_on()
{
    return Qj_inet_cache_addrs == 1;
}

// Builds a wildcard answer by hand. calloc leaves the address and port zero, which is the wildcard
// address, so only the family has to be filled in. The address lies behind the structure in the
// same block and the name is separate, the layout qj_freeaddrinfo expects.
addrinfo *anyaddrinfo_new(int family)
{
    size_t alen = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    auto *ai = static_cast<addrinfo *>(calloc(1, sizeof(addrinfo) + alen));
    if (!ai)
        return nullptr;
    ai->ai_canonname = strdup(family == AF_INET ? "0.0.0.0" : "::");
    if (!ai->ai_canonname) {
        free(ai);
        return nullptr;
    }
    ai->ai_flags = AI_CANONNAME;
    ai->ai_family = family;
    ai->ai_socktype = SOCK_STREAM;
    ai->ai_protocol = IPPROTO_TCP;
    ai->ai_addrlen = static_cast<socklen_t>(alen);
    ai->ai_addr = reinterpret_cast<sockaddr *>(ai + 1);
    ai->ai_addr->sa_family = static_cast<sa_family_t>(family);
    return ai;
}

// Address text that the system's parsers take as a literal address.
bool is_address_text(const char *host, sockaddr_storage *out, socklen_t *len)
{
    memset(out, 0, sizeof *out);
    // A colon cannot occur in IPv4 text, so it decides which parser is asked.
    if (strchr(host, ':')) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(out);
        if (inet_pton(AF_INET6, host, &s6->sin6_addr) != 1)
            return false;
        s6->sin6_family = AF_INET6;
        *len = sizeof *s6;
        return true;
    }
    auto *s4 = reinterpret_cast<sockaddr_in *>(out);
    // Both parsers must accept the text. inet_pton refuses short forms such as "10.1", which
    // inet_addr takes, and the INADDR_NONE test also turns away the all-ones broadcast address.
    if (inet_addr(host) == INADDR_NONE || inet_pton(AF_INET, host, &s4->sin_addr) != 1)
        return false;
    s4->sin_family = AF_INET;
    *len = sizeof *s4;
    return true;
}

// Numeric text for the cache dump, made without the resolver (the walk
// holds a cache's lock).
void dump_address_text(const sockaddr *sa, char *out, size_t size)
{
    out[0] = '\0';
    if (!sa)
        return;
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, out,
                  static_cast<socklen_t>(size));
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        // An IPv4 address carried inside IPv6 is shown in dotted form, taken from its last four
        // bytes.
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, a.s6_addr + 12, out, static_cast<socklen_t>(size));
        else
            inet_ntop(AF_INET6, &a, out, static_cast<socklen_t>(size));
    }
}

// Collects plain strings while a table is being walked, so that printing can wait until the walk
// is over.
struct dump_lines {
    std::vector<std::string> fields;  // five texts per addrinfo line, four per nameinfo line
};

const char *family_name(int f)
{
    return f == AF_INET ? "inet" : f == AF_INET6 ? "inet6" : "unspec";
}
const char *protocol_name(int p)
{
    return p == IPPROTO_TCP ? "tcp" : p == IPPROTO_UDP ? "udp" : "unspec";
}

void collect_addrinfo(void *data, void *user)
{
    // Negative forward entries have no address to show and are left out of the dump.
    if (!data || is_negative(data))
        return;
    auto *out = static_cast<dump_lines *>(user);
    const auto *first = static_cast<const addrinfo *>(data);
    for (const addrinfo *ai = first; ai; ai = ai->ai_next) {
        char text[QJ_INET_ADDRSTRLEN];
        dump_address_text(ai->ai_addr, text, sizeof text);
        // The canonical name and flags are taken from the first entry for every line, because the
        // resolver puts the canonical name only on the head of a list. Address, family and
        // protocol come from the entry itself.
        out->fields.emplace_back(first->ai_canonname ? first->ai_canonname : "null");
        out->fields.emplace_back(text);
        out->fields.emplace_back(std::to_string(first->ai_flags));
        out->fields.emplace_back(family_name(ai->ai_family));
        out->fields.emplace_back(protocol_name(ai->ai_protocol));
    }
}

void collect_nameinfo(void *data, void *user)
{
    auto *out = static_cast<dump_lines *>(user);
    const auto *e = static_cast<const inet_cache_entry *>(data);
    char text[QJ_INET_ADDRSTRLEN];
    dump_address_text(reinterpret_cast<const sockaddr *>(&e->address), text, sizeof text);
    // A negative reverse entry has neither text, so unlike a negative forward entry it does
    // appear, with "null" in both places.
    out->fields.emplace_back(e->host[0] ? e->host : "null");
    out->fields.emplace_back(e->service[0] ? e->service : "null");
    out->fields.emplace_back(text);
    out->fields.emplace_back(std::to_string(e->flags));
}

const char *rdns_state_name(int state)
{
    switch (state) {
    case QJ_RDNS_BANNED:
        return "banned";
    case QJ_RDNS_UNCACHED:
        return "uncached";
    case QJ_RDNS_CACHED:
        return "cached";
    case QJ_RDNS_UNKNOWN:
        return "unknown";
    default:
        return "";
    }
}

}  // namespace

void qj_inet_init()
{
    qj_once(&Inet_once, inet_init_once);
}

// Does not trigger initialisation; it reads 0 until qj_inet_init has probed the interfaces.
int qj_inet_ipv6_enabled()
{
    return Ipv6_flag.load(std::memory_order_relaxed);
}

// ---- Forward resolution ----------------------------------------------------------

void qj_freeaddrinfo(addrinfo *list)
{
    if (!list || is_negative(list))
        return;
    // Entries carry their address in the same block (as the system's do); the
    // canonical name is a block of its own.
    while (list) {
        // Read before the block that holds it is freed.
        addrinfo *next = list->ai_next;
        free(list->ai_canonname);
        free(list);
        list = next;
    }
}

addrinfo *qj_addrinfo_dup(const addrinfo *list)
{
    if (!list)
        return nullptr;
    if (is_negative(list))
        return const_cast<addrinfo *>(list);
    addrinfo *head = nullptr, **tail = &head;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        // An entry without an address gets no extra room, and its copy keeps a null ai_addr.
        size_t alen = ai->ai_addr ? ai->ai_addrlen : 0;
        auto *c = static_cast<addrinfo *>(malloc(sizeof(addrinfo) + alen));
        if (!c)
            break;
        *c = *ai;
        // The structure copy above also brought over the original's pointers. They are cleared so
        // that the duplicate never shares or frees the source's memory, even if a later step does
        // not fill them in.
        c->ai_next = nullptr;
        c->ai_addr = nullptr;
        c->ai_canonname = nullptr;
        if (alen > 0) {
            c->ai_addr = reinterpret_cast<sockaddr *>(c + 1);
            memcpy(c->ai_addr, ai->ai_addr, alen);
        }
        if (ai->ai_canonname)
            c->ai_canonname = strdup(ai->ai_canonname);
        *tail = c;
        // Keeping the address of the last link appends in order without a special case for the
        // first entry. Order matters because callers usually try addresses from the front.
        tail = &c->ai_next;
    }
    return head;
}

// Never asks the name service. EAI_NONAME means the cache knows the name does not resolve;
// EAI_NODATA means the cache cannot say, be it a miss, caching switched off, a question too long
// for a key or a null result pointer.
int qj_getaddrinfo_from_cache(const char *host, const char *service, const addrinfo *hints,
                              addrinfo **result)
{
    qj_inet_init();
    if (result)
        *result = nullptr;
    if (host && host[0] == '\0')
        host = "localhost";
    qj_table *cache = Addrinfo_cache.load(std::memory_order_acquire);
    inet_cache_entry key;
    void *copy = nullptr;
    if (!result || !caching_on() || !cache || !make_key(&key, host, service, hints) ||
        qj_table_get(cache, &key, &copy) != QJERR_SUCCESS)
        return gai_fail(EAI_NODATA);
    if (is_negative(copy))
        return gai_fail(EAI_NONAME);
    *result = static_cast<addrinfo *>(copy);
    return 0;
}

int qj_getaddrinfo(const char *host, const char *service, const addrinfo *hints, addrinfo **result)
{
    qj_inet_init();
    if (!result)
        return gai_fail(EAI_FAIL);
    // An empty host is taken as this machine and shares the cache entry of "localhost". A null
    // host is passed on as null and is not cached.
    if (host && host[0] == '\0')
        host = "localhost";
    *result = nullptr;

    qj_table *cache = caching_on() ? Addrinfo_cache.load(std::memory_order_acquire) : nullptr;
    inet_cache_entry key;
    // A key without a host text can never be found again; it is not stored.
    bool keyed = cache && host && make_key(&key, host, service, hints);
    if (keyed) {
        void *copy = nullptr;
        if (qj_table_get(cache, &key, &copy) == QJERR_SUCCESS) {
            // The marker must be recognised before the pointer reaches the caller, who would take
            // it for an address list.
            if (is_negative(copy))
                return gai_fail(EAI_NONAME);
            *result = static_cast<addrinfo *>(copy);
            return 0;
        }
    }

    addrinfo *sys = nullptr;
    int rc = qj_getaddrinfo_timed(host, service, hints, &sys);
    if (rc != 0 && host) {
        // The wildcard addresses are answered even when the resolver refuses them. This answer is
        // returned without being stored, and it is a TCP stream entry whatever the hints say.
        if (qj_straicmp(host, "0.0.0.0") == 0 || qj_straicmp(host, "::") == 0) {
            if (addrinfo *any = anyaddrinfo_new(strchr(host, ':') ? AF_INET6 : AF_INET)) {
                *result = any;
                return 0;
            }
        }
        const char *again = host;
        char name[1025];
        sockaddr_storage ss;
        socklen_t len = 0;
        bool numeric_only = hints && (hints->ai_flags & AI_NUMERICHOST);
        // An address the resolver rejected is turned into its host name, and that name is resolved
        // instead. This is skipped if the caller allows only numeric hosts or if reverse DNS is
        // banned. NI_NAMEREQD makes the lookup fail rather than return the address text again.
        // Without a name, the second attempt simply repeats the original question.
        if (!numeric_only && is_address_text(host, &ss, &len) &&
            qj_get_rdns_state() != QJ_RDNS_BANNED &&
            qj_getnameinfo_timed(reinterpret_cast<sockaddr *>(&ss), len, name, sizeof name, nullptr,
                                 0, NI_NAMEREQD) == 0)
            again = name;
        sys = nullptr;
        rc = qj_getaddrinfo_timed(again, service, hints, &sys);
    }

    if (rc != 0) {
        // Only a definite "no such name" is remembered. Temporary failures such as EAI_AGAIN are
        // not stored, so the next call asks again. The key holds the host as asked, not the name
        // tried in the second attempt.
        if (keyed && rc == EAI_NONAME)
            store_addrinfo(cache, key, &Negative_marker, Negative_ttl.load());
        return gai_fail(rc);
    }

    // Without a service there is no meaningful port, so whatever the resolver left there is
    // cleared before the list is copied and cached.
    if (!service || service[0] == '\0') {
        for (addrinfo *ai = sys; ai; ai = ai->ai_next) {
            if (!ai->ai_addr)
                continue;
            if (ai->ai_family == AF_INET)
                reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_port = 0;
            else if (ai->ai_family == AF_INET6)
                reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_port = 0;
        }
    }
    // Fills in a socket type the resolver left at 0, so callers can pass the entry's fields
    // straight to socket.
    if (hints && hints->ai_socktype != 0)
        for (addrinfo *ai = sys; ai; ai = ai->ai_next)
            if (ai->ai_socktype == 0)
                ai->ai_socktype = hints->ai_socktype;
    bool localhost = host && qj_straicmp(host, "localhost") == 0;
    bool ipv6 = qj_inet_ipv6_enabled() != 0;
    if (localhost && !ipv6) {
        // Without usable IPv6 an IPv6 loopback answer cannot be connected to.
        for (addrinfo **link = &sys; *link;) {
            addrinfo *ai = *link;
            if (ai->ai_family == AF_INET6 && qj_inet_isloopback(ai->ai_addr)) {
                *link = ai->ai_next;
                // Cut off first, because freeaddrinfo follows ai_next and would free the rest of
                // the list too.
                ai->ai_next = nullptr;
                freeaddrinfo(ai);
            } else {
                link = &ai->ai_next;
            }
        }
    }
    if (localhost) {
        DPRINTF(4, "Attempting to resolve 'localhost'.\n");
        if (ipv6)
            DPRINTF(4, "This Corvane environment is configured for IPV6.\n");
    }
    if (!sys) {
        msg_print(0, 55000, MSG_STDERR,
                  "Ensure that host '%s' is resolvable in the IPV6 enabled environment.\n",
                  ARGDESC_HOST, host ? host : "");
    } else if (hints && (hints->ai_flags & AI_CANONNAME) && !sys->ai_canonname && host) {
        // The name may be missing because the loop above removed the first entry, which carried
        // it. The host as asked takes its place.
        sys->ai_canonname = strdup(host);
    }

    // Copied before the store, because once the cache owns the system's list another thread may
    // flush it or it may expire. The caller frees the copy with qj_freeaddrinfo.
    addrinfo *copy = qj_addrinfo_dup(sys);
    if (!copy) {
        if (sys)
            freeaddrinfo(sys);
        return gai_fail(EAI_MEMORY);
    }
    // If the list was not stored, it still belongs to this function and is freed here.
    if (!keyed || !store_addrinfo(cache, key, sys, Positive_ttl.load()))
        freeaddrinfo(sys);
    *result = copy;
    return 0;
}

// ---- Reverse resolution -----------------------------------------------------------

int qj_getnameinfo(const sockaddr *address, socklen_t length, char *host, size_t hostsize,
                   char *service, size_t servicesize, int flags)
{
    qj_inet_init();
    int state = qj_get_rdns_state();
    // NI_NUMERICHOST only formats the address, so such questions are answered even while reverse
    // DNS is banned.
    if (state == QJ_RDNS_BANNED && !(flags & NI_NUMERICHOST))
        return gai_fail(EAI_FAIL);
    if (!address)
        return gai_fail(EAI_FAMILY);
    bool want_host = host && hostsize > 0;
    bool want_service = service && servicesize > 0;
    // Emptied up front so that the later test for an empty host sees the outcome of this call and
    // not old buffer contents.
    if (want_host)
        host[0] = '\0';

    // Only the cached state uses the table. When the state is unknown because its lock failed,
    // lookups still go ahead, but uncached.
    qj_table *cache = caching_on() && state == QJ_RDNS_CACHED
                          ? Nameinfo_cache.load(std::memory_order_acquire)
                          : nullptr;
    if (cache) {
        inet_cache_entry key;
        make_nameinfo_key(&key, address, length, flags);
        void *copy = nullptr;
        bool hit = false;
        if (qj_table_get(cache, &key, &copy) == QJERR_SUCCESS) {
            const auto *e = static_cast<const inet_cache_entry *>(copy);
            // Positive entries are stored only with a host text, so two empty texts can only mean
            // that the name was not found.
            bool negative = e->host[0] == '\0' && e->service[0] == '\0';
            // An entry made without a service answer cannot serve a question
            // that asks for one.
            hit = negative || !want_service || e->service[0] != '\0';
            if (hit) {
                DPRINTF(5, "qj_getnameinfo(): Found the entry in getnameinfo_cache ...\n");
                int rc = 0;
                if (negative) {
                    rc = EAI_NONAME;
                } else {
                    if (want_host && e->host[0])
                        qj_strlcpy(host, e->host, hostsize);
                    if (want_service && e->service[0])
                        qj_strlcpy(service, e->service, servicesize);
                }
                free(copy);
                return rc ? gai_fail(rc) : 0;
            }
            free(copy);
        }
        DPRINTF(5, "qj_getnameinfo(): Entry in getnameinfo_cache  not found...\n");
    }

    const sockaddr *question = address;
    socklen_t qlen = length;
    sockaddr_in carried;
    if (want_host && address->sa_family == AF_INET6) {
        const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(address);
        // Link-local addresses are not put to the name service. The caller gets numeric text built
        // from the last eight bytes, two per group: bytes 02 and 11 print as 211. If a name is
        // required, the answer is that there is none.
        if (IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr)) {
            if (flags & NI_NAMEREQD)
                return gai_fail(EAI_NONAME);
            const uint8_t *b = s6->sin6_addr.s6_addr;
            snprintf(host, hostsize, "fe80::%x:%x:%x:%x", (b[8] << 8) | b[9], (b[10] << 8) | b[11],
                     (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
            return 0;
        }
        // A mapped address is asked about as the IPv4 address it carries, with its port kept. The
        // cache key below still uses the address as the caller gave it, so the next identical
        // question hits.
        if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
            memset(&carried, 0, sizeof carried);
            carried.sin_family = AF_INET;
            carried.sin_port = s6->sin6_port;
            memcpy(&carried.sin_addr, s6->sin6_addr.s6_addr + 12, 4);
            question = reinterpret_cast<const sockaddr *>(&carried);
            qlen = sizeof carried;
        }
    }

    int rc = qj_getnameinfo_timed(question, qlen, host, hostsize, service, servicesize, flags);

    // Only answers to questions that asked for a host name are kept: an entry
    // without one would read as a negative answer.
    if (cache && want_host && (rc == 0 || rc == EAI_NONAME) && (rc != 0 || host[0] != '\0')) {
        // A single block serves as key and data. For a negative answer both texts stay empty,
        // which is how a later lookup recognises it.
        if (auto *e = static_cast<inet_cache_entry *>(malloc(sizeof(inet_cache_entry)))) {
            make_nameinfo_key(e, address, length, flags);
            if (rc == 0) {
                qj_strlcpy(e->host, host, sizeof e->host);
                if (want_service)
                    qj_strlcpy(e->service, service, sizeof e->service);
            }
            int32_t ttl = rc == 0 ? Positive_ttl.load() : Negative_ttl.load();
            if (qj_table_add_with_ttl(cache, e, e, ttl, 0) == QJERR_SUCCESS)
                DPRINTF(5,
                        "qj_getnameinfo(): Successfully added entry into getnameinfo_cache ...\n");
            else
                free(e);
        }
    }
    return rc != 0 ? gai_fail(rc) : 0;
}

// Tries for a real name first and falls back to numeric text, which the map function may turn into
// a name. With strict set, success means a name was found; without it, the numeric text is good
// enough.
int qj_getnameinfo_nice(const sockaddr *address, socklen_t length, char *host, size_t hostsize,
                        char *service, size_t servicesize, int flags, qj_name_map_fn map,
                        int strict)
{
    qj_inet_init();
    if (qj_get_rdns_state() != QJ_RDNS_BANNED &&
        qj_getnameinfo(address, length, host, hostsize, service, servicesize, flags) == 0)
        return 0;
    bool want_host = host && hostsize > 0;
    // The caller's flags are dropped for this second question. Keeping NI_NAMEREQD, for instance,
    // would defeat a purely numeric request.
    int numeric = (want_host ? NI_NUMERICHOST : 0) |
                  (service && servicesize > 0 ? NI_NUMERICSERV : 0);
    int rc = qj_getnameinfo(address, length, host, hostsize, service, servicesize, numeric);
    if (rc != 0)
        return rc;
    if (map && want_host) {
        // Zeroed so that a map function that returns 0 without writing anything reads as having
        // found no name.
        char out[256] = {};
        if (map(host, out, sizeof out) != 0) {
            DPRINTF(1, "Failed to look up host '%s' name\n", host);
            if (strict)
                return gai_fail(EAI_NONAME);
        } else if (out[0]) {
            qj_strlcpy(host, out, hostsize);
        } else if (strict) {
            return gai_fail(EAI_NONAME);
        }
        return 0;
    }
    return strict ? gai_fail(EAI_NONAME) : 0;
}

// Returns the number of aliases and hands over an array of them, or returns -1 with the last error
// set for bad arguments and unknown hosts. It goes directly to the system and uses neither cache.
int qj_getaliasinfo(const char *host, char ***aliases)
{
    if (!host || !aliases) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return -1;
    }
    *aliases = nullptr;
    std::vector<char> buffer(2048);
    hostent entry;
    hostent *found = nullptr;
    int herr = 0;
    int rc;
    // ERANGE means the buffer was too small, so it doubles from 2048 to 4096 and on until the
    // answer fits. The resulting entry points into this buffer, which must therefore outlive the
    // copying below.
    while ((rc = gethostbyname_r(host, &entry, buffer.data(), buffer.size(), &found, &herr)) ==
           ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found) {
        gai_fail(EAI_NONAME);
        return -1;
    }
    size_t count = 0;
    while (found->h_aliases && found->h_aliases[count])
        ++count;
    char **v = qj_strvalloc(count, 256);
    if (!v)
        return -1;
    // Each alias slot holds 256 bytes, so longer names are cut to 255 characters.
    for (size_t i = 0; i < count; ++i)
        qj_strlcpy(v[i], found->h_aliases[i], 256);
    *aliases = v;
    return static_cast<int>(count);
}

// ---- Cache control --------------------------------------------------------------

void qj_inet_cache_set_ttls(int32_t positive, int32_t negative)
{
    if (positive >= 0)
        Positive_ttl.store(positive);
    if (negative >= 0)
        Negative_ttl.store(negative);
}

void qj_inet_cache_get_ttls(int32_t *positive, int32_t *negative)
{
    if (positive)
        *positive = Positive_ttl.load();
    if (negative)
        *negative = Negative_ttl.load();
}

int qj_inet_cache_flush()
{
    int result = 0;
    // The second table is emptied even if the first one fails; the result then reports -1 for the
    // pair.
    for (qj_table *t : {Addrinfo_cache.load(), Nameinfo_cache.load()})
        if (t && qj_table_remove_all(t) != QJERR_SUCCESS)
            result = -1;
    return result;
}

void qj_inet_cache_dump()
{
    dump_lines lines;
    if (qj_table *t = Addrinfo_cache.load())
        qj_table_foreach(t, collect_addrinfo, &lines);
    // Marks where the five-field groups end and the four-field groups begin. With two forward and
    // three reverse lines it is 10 of 22 fields, and the second loop starts at 10, 14 and 18.
    size_t addrinfo_fields = lines.fields.size();
    if (qj_table *t = Nameinfo_cache.load())
        qj_table_foreach(t, collect_nameinfo, &lines);
    // Posted after the walks: posting may itself resolve names.
    const auto &f = lines.fields;
    for (size_t i = 0; i + 5 <= addrinfo_fields; i += 5)
        msg_print(0, 50000, MSG_STDOUT,
                  "hostname: %s, address: %s, ai_flags: 0x%04x, family: %s, protocol: %s\n",
                  ARGDESC_HOST, f[i].c_str(), ARGDESC_ADDRESS, f[i + 1].c_str(), ARGDESC_INT,
                  f[i + 2].c_str(), ARGDESC_RESTYPE, f[i + 3].c_str(), ARGDESC_RESTYPE,
                  f[i + 4].c_str());
    for (size_t i = addrinfo_fields; i + 4 <= f.size(); i += 4)
        msg_print(0, 50000, MSG_STDOUT, "hostname: %s, service: %s, address: %s, ni_flags 0x%04x\n",
                  ARGDESC_HOST, f[i].c_str(), ARGDESC_HOST, f[i + 1].c_str(), ARGDESC_ADDRESS,
                  f[i + 2].c_str(), ARGDESC_INT, f[i + 3].c_str());
}

int qj_inet_addrinfo_cache_remove(const char *host, const char *service, const addrinfo *hints)
{
    qj_table *cache = Addrinfo_cache.load();
    if (!caching_on() || !cache)
        return 0;
    if (host && host[0] == '\0')
        host = "localhost";
    inet_cache_entry key;
    // A question too long for a key was never stored, so it counts as not found.
    if (!make_key(&key, host, service, hints))
        return QJERR_ENOENT;
    int rc = QJERR_ENOENT;
    // Success and "not found" are final. Any other result is tried again, up to ten times with a
    // pause after each, and the last code is returned if none succeeds.
    for (int attempt = 0; attempt < 10; ++attempt) {
        rc = qj_table_try_remove(cache, &key, nullptr);
        if (rc == QJERR_SUCCESS || rc == QJERR_ENOENT)
            break;
        qj_thread_sleep(200);
    }
    return rc;
}

int qj_inet_nameinfo_cache_remove(const sockaddr *address, socklen_t length, int flags)
{
    qj_table *cache = Nameinfo_cache.load();
    if (!caching_on() || !cache)
        return 0;
    if (!address)
        return QJERR_INVALID_ARGUMENT;
    inet_cache_entry key;
    make_nameinfo_key(&key, address, length, flags);
    return qj_table_remove(cache, &key, nullptr);
}

// Forgets both directions for one host, but only the entries whose keys match these exact hints,
// no service, and NI_NAMEREQD for the reverse side. Entries stored with other hints or flags stay.
void qj_inet_remove_host_from_dns_l1_caches(const char *host)
{
    qj_inet_init();
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char text[QJ_LAST_ERROR_TEXT];
    addrinfo *answer = nullptr;
    // The cached forward answer supplies the addresses whose reverse entries must go, so it has to
    // be read before its own entry is removed. Reading only the cache avoids a name-service query
    // just to forget a host.
    if (qj_getaddrinfo_from_cache(host, nullptr, &hints, &answer) == 0) {
        for (const addrinfo *ai = answer; ai; ai = ai->ai_next) {
            if (!ai->ai_addr)
                continue;
            int rc = qj_inet_nameinfo_cache_remove(ai->ai_addr, ai->ai_addrlen, NI_NAMEREQD);
            // An entry that was not there is as good as removed and is not reported as an error.
            if (rc != 0 && rc != QJERR_ENOENT)
                msg_print(202841, 15000 + errno, MSG_STDERR,
                          "Unable to remove client '%s' from the DNS Level-1 nameinfo cache: %s\n",
                          ARGDESC_HOST, host ? host : "", ARGDESC_ERRSTR,
                          qj_error_get_message(text, sizeof text));
            else
                DPRINTF(7, "client '%s' removed from the DNS Level-1 nameinfo cache",
                        host ? host : "");
        }
        qj_freeaddrinfo(answer);
    }
    int rc = qj_inet_addrinfo_cache_remove(host, nullptr, &hints);
    if (rc != 0 && rc != QJERR_ENOENT)
        msg_print(202842, 15000 + errno, MSG_STDERR,
                  "Unable to remove client '%s' from the DNS Level-1 addrinfo cache: %s\n",
                  ARGDESC_HOST, host ? host : "", ARGDESC_ERRSTR,
                  qj_error_get_message(text, sizeof text));
    else
        DPRINTF(7, "client '%s' removed from the DNS Level-1 addrinfo cache", host ? host : "");
}

// ---- Reverse-DNS state -------------------------------------------------------------

errinfo *qj_set_rdns_state(const char *name)
{
    qj_inet_init();
    qj_mutex *m = _Qj_inet_rdns_mutex;
    if (m) {
        int rc = qj_mutex_lock(m);
        if (rc != QJERR_SUCCESS) {
            int err = qj_error_to_errno(rc);
            return msg_create(208158, 13000 + err, "Unable to lock _Qj_inet_rdns_mutex: %s\n",
                              ARGDESC_ERRSTR, qj_strerror(err));
        }
    }
    errinfo *result = nullptr;
    if (!name) {
        result = msg_create(208159, 14022, "Invalid Reverse DNS state 'NULL' selected.\n");
    } else {
        int state = -1;
        if (qj_straicmp(name, "uncached") == 0)
            state = QJ_RDNS_UNCACHED;
        else if (qj_straicmp(name, "cached") == 0)
            state = QJ_RDNS_CACHED;
        else if (qj_straicmp(name, "banned") == 0)
            state = QJ_RDNS_BANNED;
        if (state >= 0) {
            Rdns_state.store(state);
            DPRINTF(1, "Reverse DNS state set to '%s'.\n", name);
        } else {
            result = msg_create(208160, 14022, "Invalid Reverse DNS state '%s' selected.\n",
                                ARGDESC_NAME, name);
        }
    }
    if (m) {
        int rc = qj_mutex_unlock(m);
        if (rc != QJERR_SUCCESS) {
            int err = qj_error_to_errno(rc);
            errinfo *unlock = msg_create(208161, 15000 + err,
                                         "Unable to unlock _Qj_inet_rdns_mutex: %s\n",
                                         ARGDESC_ERRSTR, qj_strerror(err));
            // Printed in any case, because an earlier error takes precedence as the return value
            // and this one would otherwise go unseen. An unlock failure does not undo a state
            // already set.
            err_print(unlock);
            if (!result)
                result = unlock;
        }
    }
    return result;
}

// Yields QJ_RDNS_UNKNOWN when the lock fails. Callers that test only for banned then carry on as
// if reverse DNS were allowed.
int qj_get_rdns_state()
{
    qj_inet_init();
    qj_mutex *m = _Qj_inet_rdns_mutex;
    if (!m)
        return Rdns_state.load();
    int rc = qj_mutex_lock(m);
    if (rc != QJERR_SUCCESS) {
        int err = qj_error_to_errno(rc);
        msg_print(208158, 13000 + err, MSG_STDERR, "Unable to lock _Qj_inet_rdns_mutex: %s\n",
                  ARGDESC_ERRSTR, qj_strerror(err));
        return QJ_RDNS_UNKNOWN;
    }
    int state = Rdns_state.load();
    rc = qj_mutex_unlock(m);
    if (rc != QJERR_SUCCESS) {
        // Reported and carried on: the state read is still good.
        int err = qj_error_to_errno(rc);
        msg_print(208161, 15000 + err, MSG_STDERR, "Unable to unlock _Qj_inet_rdns_mutex: %s\n",
                  ARGDESC_ERRSTR, qj_strerror(err));
    }
    return state;
}

void qj_print_rdns_state()
{
    msg_print(208344, 50000, MSG_STDOUT, "Reverse DNS state set to '%s'.\n", ARGDESC_STRING,
              rdns_state_name(qj_get_rdns_state()));
}

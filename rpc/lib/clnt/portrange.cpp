// Port-range allocator. One process-wide table of three port types, each a
// list of ranges (newest first) with its port count, plus the excluded ports.
// The recursive lock guards all of it and is held across every bind attempt,
// so two threads never hand out the same sequential port at once.
#include "rpc/lib/clnt/portrange.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

struct port_type_entry {
    int index;
    int total;
    port_range *ranges;
};

const char *const type_names[RPCPORT_NTYPES] = {"service", "connection", "reserved"};

port_type_entry port_types[RPCPORT_NTYPES] = {
    {RPCPORT_SERVICE, 0, nullptr},
    {RPCPORT_CONNECTION, 0, nullptr},
    {RPCPORT_RESERVED, 0, nullptr},
};

// The reserved type's single range never comes from the heap.
port_range reserved_range = {nullptr, RPCPORT_RESERVED_LOW, RPCPORT_RESERVED_HIGH,
                             RPCPORT_RESERVED_LOW};

// 7937 and the own port mapper's default port are never handed out.
const uint16_t builtin_excluded[] = {7937, 7938, 0};

uint16_t *excluded = nullptr;
int excluded_count = 0;
int excluded_capacity = 0;

qj_mutex *range_lock = nullptr;
qj_once range_once = QJ_ONCE_INIT;

void range_lock_atexit()
{
    if (range_lock) {
        qj_mutex_destroy(range_lock);
        range_lock = nullptr;
    }
    qj_once_reset(&range_once);
}

void range_lock_create()
{
    range_lock = qj_mutex_new();
    if (!range_lock) {
        int e = errno;
        msg_print(0, e + 15000, MSG_STDERR, "Failed to create RPC port range lock: %s.\n",
                  ARGDESC_ERRSTR, qj_strerror(e));
        return;
    }
    reserved_range.cursor = RPCPORT_RESERVED_LOW;
    port_types[RPCPORT_RESERVED].ranges = &reserved_range;
    port_types[RPCPORT_RESERVED].total = RPCPORT_RESERVED_HIGH - RPCPORT_RESERVED_LOW + 1;
    qj_atexit(range_lock_atexit);
}

// The lock, created on first use. A lock that cannot be created is reported
// once per attempt and the operation fails; the next call tries again instead
// of ending the host process.
qj_mutex *range_mutex()
{
    qj_once(&range_once, range_lock_create);
    if (!range_lock)
        qj_once_reset(&range_once);
    return range_lock;
}

bool port_is_excluded(uint16_t port)
{
    for (const uint16_t *p = builtin_excluded; *p; ++p)
        if (*p == port)
            return true;
    for (int i = 0; i < excluded_count; ++i)
        if (excluded[i] == port)
            return true;
    return false;
}

int random_below(int n)
{
    return static_cast<int>(qj_ts_rand() % static_cast<uint32_t>(n));
}

int random_port(const port_type_entry &t)
{
    int r = random_below(t.total);
    for (const port_range *p = t.ranges; p; p = p->next) {
        int size = p->high - p->low + 1;
        if (r < size)
            return p->low + r;
        r -= size;
    }
    return 0;
}

int sequential_port(port_type_entry &t)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (port_range *p = t.ranges; p; p = p->next) {
            if (p->cursor <= p->high)
                return p->cursor++;
        }
        // Every range is used up: start each one again from its low port.
        qj_guard again(range_mutex());
        for (port_range *p = t.ranges; p; p = p->next)
            p->cursor = p->low;
    }
    return 0;
}

void free_ranges(port_type_entry &t)
{
    port_range *p = t.ranges;
    while (p) {
        port_range *next = p->next;
        free(p);
        p = next;
    }
    t.ranges = nullptr;
    t.total = 0;
}

int bind_os_port(int sock, struct sockaddr *address)
{
    qj_inet_setport(address, 0);
    socklen_t len = qj_inet_getlen(address);
    if (qj_bind(sock, address, len) == 0) {
        DPRINTF(9, "Socket bound to OS determined port\n");
        return 0;
    }
    if (qj_debug_on(1)) {
        int e = errno;
        char text[QJ_INET_ADDRSTRLEN];
        const char *addr = qj_inet_ntop(address, text, sizeof text);
        debugprintf_1("Failed to bind socket to arbitrary port: %s\n", qj_strerror(e));
        debugprintf_1("family: %d socket: %d socklen: %d port: %d ip addr: %s\n",
                      address->sa_family, sock, static_cast<int>(len),
                      ntohs(qj_inet_getport(address)), addr ? addr : "");
    }
    errno = EADDRNOTAVAIL;
    return -1;
}

}  // namespace

void rpcport_add_range(int low, int high, unsigned type)
{
    if (type >= RPCPORT_RESERVED || (low == 0 && high == 0))
        return;
    // A reversed range or a value that is no port would corrupt the count
    // and bind wrapped port numbers.
    if (low < 0 || high > 65535 || low > high)
        return;
    if (type == RPCPORT_CONNECTION && low <= 1023) {
        low = (high < 1023 ? high : 1023) + 1;
        if (high < low)
            return;
    }
    DPRINTF(8, "Adding range %d-%d to \"%s\" port type.\n", low, high, type_names[type]);
    qj_guard guard(range_mutex());
    if (!guard)
        return;
    port_type_entry &t = port_types[type];
    for (port_range *r = t.ranges; r; r = r->next) {
        if (low < r->low && high >= r->low - 1) {
            t.total += r->low - low;
            r->low = low;
        }
        if (r->high < high && r->high + 1 >= low) {
            t.total += high - r->high;
            r->high = high;
        }
        if (r->low <= low && high <= r->high)
            return;
    }
    auto *node = static_cast<port_range *>(malloc(sizeof(port_range)));
    if (!node)
        return;
    node->low = low;
    node->high = high;
    node->cursor = low + random_below(high - low + 1);
    node->next = t.ranges;
    t.ranges = node;
    t.total += high - low + 1;
}

int rpcport_get_unused(int sock, struct sockaddr *address, unsigned type)
{
    if (!address) {
        errno = EINVAL;
        return -1;
    }
    qj_guard guard(range_mutex());
    if (!guard) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    if (type >= RPCPORT_NTYPES || !port_types[type].ranges) {
        guard.unlock();
        return bind_os_port(sock, address);
    }
    port_type_entry &t = port_types[type];
    const int total = t.total;
    const int random_tries = total <= 500 ? 7 : (total <= 2855 ? total / 4 : 713);
    const socklen_t len = qj_inet_getlen(address);
    for (int i = 0; i < total + random_tries; ++i) {
        int port = i < random_tries ? random_port(t) : sequential_port(t);
        if (port_is_excluded(static_cast<uint16_t>(port)))
            port = 0;
        if (port == 0)
            continue;
        qj_inet_setport(address, htons(static_cast<uint16_t>(port)));
        if (qj_bind(sock, address, len) == 0) {
            DPRINTF(9, "Socket bound to port %d\n", port);
            return 0;
        }
        int e = errno;
        if (e != EADDRINUSE) {
            DPRINTF(1, "%s:%d Failed to bind socket to port %d: %s\n", __FILE__, __LINE__, port,
                    qj_strerror(e));
            break;
        }
        if (qj_debug_on(2)) {
            debugprintf_2("Failed to bind socket to port %d: %s\n", port, qj_strerror(e));
            debugprintf_2("Bind attempt %d failed, retrying...\n", i + 1);
        }
    }
    errno = EADDRNOTAVAIL;
    return -1;
}

void rpcport_cleanup()
{
    qj_guard guard(range_mutex());
    if (!guard)
        return;
    free_ranges(port_types[RPCPORT_SERVICE]);
    free_ranges(port_types[RPCPORT_CONNECTION]);
    free(excluded);
    excluded = nullptr;
    excluded_count = 0;
    excluded_capacity = 0;
}

void rpcport_init()
{
    rpcport_cleanup();
}

int rpcport_validate_port(int sock, unsigned type, uint16_t *port)
{
    qj_guard guard(range_mutex());
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    memset(&local, 0, sizeof local);
    if (qj_getsockname(sock, reinterpret_cast<struct sockaddr *>(&local), &len) != 0) {
        DPRINTF(1, "Failed to get socket name: %s", qj_strerror(errno));
        return 1;
    }
    uint16_t p = ntohs(qj_inet_getport(reinterpret_cast<struct sockaddr *>(&local)));
    if (port)
        *port = p;
    if (!guard || type >= RPCPORT_NTYPES)
        return 0;
    for (const port_range *r = port_types[type].ranges; r; r = r->next)
        if (r->low <= p && p <= r->high)
            return 1;
    return 0;
}

int rpcport_get_range_total(unsigned type)
{
    qj_guard guard(range_mutex());
    int total = guard && type < RPCPORT_NTYPES ? port_types[type].total : 0;
    return total == 0 ? 65535 : total;
}

char *rpcport_get_range_string(unsigned type, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    qj_strlcpy(buffer, "0-0", size);
    qj_guard guard(range_mutex());
    if (!guard || type >= RPCPORT_NTYPES)
        return buffer;
    size_t used = 0;
    for (const port_range *r = port_types[type].ranges; r; r = r->next) {
        size_t left = size - used;
        int n = snprintf(buffer + used, left, "%d-%d%c ", r->low, r->high, r->next ? ',' : ' ');
        if (n < 0 || static_cast<size_t>(n) >= left)
            break;
        used += static_cast<size_t>(n);
    }
    return buffer;
}

errinfo *rpcport_exclude_port(int port)
{
    qj_guard guard(range_mutex());
    if (!guard)
        return err_set(ERR_TYPE_SYSTEM, ENOLCK);
    const auto p = static_cast<uint16_t>(port);
    if (port_is_excluded(p))
        return nullptr;
    if (excluded_count == excluded_capacity) {
        if (excluded_capacity > INT_MAX / 2)
            return err_set(ERR_TYPE_SYSTEM, EOVERFLOW);
        int capacity = excluded_capacity == 0 ? 8 : excluded_capacity * 2;
        auto *grown = static_cast<uint16_t *>(realloc(excluded, capacity * sizeof(uint16_t)));
        if (!grown)
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
        excluded = grown;
        excluded_capacity = capacity;
    }
    excluded[excluded_count++] = p;
    return nullptr;
}

errinfo *qvrports_parse_range(const char *text, long *low, long *high)
{
    // The settings' form "%[^-]-%s" with fields of 8192 bytes: a field that
    // would not fit is an over-long value, not a shorter number.
    constexpr size_t FIELD_MAX = 8191;
    auto invalid = [] {
        return msg_create(4201, 35017, "Invalid range of ports configured on system.");
    };
    if (!text || !low || !high)
        return invalid();
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t n1 = strcspn(text, "-");
    if (n1 == 0 || n1 > FIELD_MAX)
        return invalid();
    std::string first(text, n1), second;
    if (text[n1] == '-') {
        const char *s = text + n1 + 1;
        while (is_space(*s))
            ++s;
        size_t n2 = 0;
        while (s[n2] && !is_space(s[n2]))
            ++n2;
        if (n2 > FIELD_MAX)
            return invalid();
        second.assign(s, n2);
    }
    long l = atol(first.c_str());
    long h = second.empty() ? l : atol(second.c_str());
    // A value that is no port number would wrap when it reaches the table.
    if (l < 0 || l > 65535 || h < 0 || h > 65535)
        return invalid();
    *low = l;
    *high = h;
    return nullptr;
}

// Authentication method settings: the per-peer method table built from the
// local agent resource, its lookups, and method names <-> mask bits.
#include "rpc/lib/auth/auth_methods.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

struct method_name {
    const char *name;
    int value;
};
constexpr method_name Method_names[] = {
    {"qvrauth", 24},
    {"gssqjmov1", 16},
    {"qvrlogon", 8},
    {"oldauth", 15},
};

const auth_methods_ops Table_ops = {auth_methods_lookup, auth_methods_free};

int Max_auth_attempts = AUTH_METHODS_MAX_ATTEMPTS_DEFAULT;

errinfo *resolve_error(const char *host)
{
    char text[512];
    qj_error_get_message(text, sizeof text);
    int e = qj_error_to_errno(qj_error_get_last());
    return msg_create(61239, 15000 + e, "Failed to get DNS information for host '%s': %s\n",
                      ARGDESC_HOST, host, ARGDESC_ERRSTR, text);
}

int resolve_any(const char *host, addrinfo **list)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return qj_getaddrinfo(host, nullptr, &hints, list);
}

void free_entries(auth_methods_entry *e)
{
    while (e) {
        auth_methods_entry *next = e->next;
        qj_freeaddrinfo(e->addresses);
        std::free(e);
        e = next;
    }
}

}  // namespace

int get_auth_method_number(const char *name)
{
    if (!name || !*name)
        return -1;
    for (const auto &m : Method_names)
        if (qj_straicmp(name, m.name) == 0)
            return m.value;
    return -1;
}

const char *get_auth_method_name(int value)
{
    if (value < 0)
        return nullptr;
    for (const auto &m : Method_names)
        if (m.value == value)
            return m.name;
    return nullptr;
}

errinfo *auth_methods_to_number(const char *text, int *methods)
{
    int mask = 0;
    errinfo *err = nullptr;
    if (text && *text) {
        std::string_view rest(text);
        for (;;) {
            size_t slash = rest.find('/');
            std::string piece(rest.substr(0, slash));
            int v = get_auth_method_number(piece.c_str());
            if (v < 0) {
                // Keep reading: the caller learns the whole known mask, and the
                // last unknown name makes it reject the value.
                err_free(err);
                err = msg_create(86528, 52000,
                                 "Authentication method '%s' is invalid or unsupported.",
                                 ARGDESC_STRING, piece.c_str());
            } else {
                mask |= v;
            }
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
    }
    if (methods)
        *methods = mask;
    return err;
}

errinfo *number_to_auth_methods(int mask, char *buffer, size_t size)
{
    if (mask == 0) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        return nullptr;
    }
    if (!buffer)
        return err_set(1, EINVAL);
    std::string out;
    for (const auto &m : Method_names) {
        if ((m.value & mask) != m.value)
            continue;
        size_t len = std::strlen(m.name);
        if (size < out.size() || size - out.size() < len + 2)
            return err_set(1, ENOMEM);
        if (!out.empty())
            out += '/';
        out += m.name;
    }
    if (out.empty())
        return err_set(1, EINVAL);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return nullptr;
}

int auth_flavor_to_method(int32_t flavour)
{
    switch (flavour) {
    case AUTH_NONE:
        return AUTHM_NONE;
    case AUTH_UNIX:
        return AUTHM_UNIX;
    case RPCSEC_GSS:
        return AUTHM_GSS;
    case AUTH_QJMO:
        return AUTHM_QJMO_LOGIN | AUTHM_UNIX;
    default:
        return 0;
    }
}

const char *get_default_auth_entry()
{
    static const std::string entry = [] {
        char b[64];
        std::snprintf(b, sizeof b, "%s/%d,%s", "0.0.0.0", 0, "qvrauth");
        return std::string(b);
    }();
    return entry.c_str();
}

int get_max_auth_attempts()
{
    return Max_auth_attempts;
}

errinfo *parse_auth_methods(const char *value, char **host, struct sockaddr_storage *mask,
                            int *methods)
{
    if (host)
        *host = nullptr;
    if (mask)
        std::memset(mask, 0, sizeof *mask);
    if (methods)
        *methods = 0;
    if (!value || !*value)
        return nullptr;
    if (!host || !mask)
        return err_set(1, EINVAL);

    char copy[AUTH_METHODS_MAXVALUE + 1];
    qj_strlcpy(copy, value, sizeof copy);
    char *comma = std::strchr(copy, ',');
    if (!comma)
        return msg_create(86526, 35005,
                          "Invalid authentication method string: missing comma between host "
                          "address and authentication method.");
    *comma = '\0';

    char *h = nullptr;
    if (errinfo *err = parse_network_entry(copy, &h, mask))
        return err;
    if (std::strcmp(h, "0.0.0.0") != 0) {
        addrinfo *list = nullptr;
        if (resolve_any(h, &list) != 0 || !list) {
            qj_freeaddrinfo(list);
            errinfo *err = msg_create(86527, 35005, "Name '%s' is not a valid host name.",
                                      ARGDESC_HOST, h);
            std::free(h);
            return err;
        }
        qj_freeaddrinfo(list);
    }
    int m = 0;
    if (errinfo *err = auth_methods_to_number(comma + 1, &m)) {
        std::free(h);
        std::memset(mask, 0, sizeof *mask);
        return err;
    }
    *host = h;
    if (methods)
        *methods = m;
    return nullptr;
}

errinfo *auth_methods_lookup(auth_methods *table, const struct sockaddr *address, int *mask)
{
    int result = AUTH_METHODS_DEFAULT;
    if (mask)
        *mask = result;
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return msg_create(3856, 15097, "Internet address type unsupported");
    for (const auth_methods_entry *e = table ? table->entries : nullptr; e; e = e->next) {
        for (const addrinfo *a = e->addresses; a; a = a->ai_next) {
            if (!a->ai_addr)
                continue;
            if (qj_inet_addrcmp_netmask(a->ai_addr, address,
                                        reinterpret_cast<const sockaddr *>(&e->netmask)) == 0) {
                result = e->methods | (qj_inet_isloopback(address) ? AUTHM_NONE : 0);
                if (mask)
                    *mask = result;
                return nullptr;
            }
        }
    }
    return nullptr;
}

void auth_methods_free(auth_methods *table)
{
    if (!table)
        return;
    free_entries(table->entries);
    std::free(table);
}

errinfo *create_auth_methods_attrs(auth_methods **out, const attr *values, int verbose)
{
    if (out)
        *out = nullptr;
    if (!out || !values || !values->values)
        return err_set(1, EINVAL);

    auto *table = static_cast<auth_methods *>(xcalloc(1, sizeof(auth_methods)));
    table->ops = &Table_ops;
    auth_methods_entry **tail = &table->entries;
    int all = 0;
    for (const val *v = values->values; v; v = v->next) {
        char *host = nullptr;
        sockaddr_storage netmask{};
        int methods = 0;
        if (errinfo *err = parse_auth_methods(v->text, &host, &netmask, &methods)) {
            if (verbose)
                msg_print(86524, err->code, MSG_STDERR,
                          "Cannot parse the authentication methods field value '%s': %s\n",
                          ARGDESC_STRING, v->text, ARGDESC_ERRSTR, err->text ? err->text : "");
            auth_methods_free(table);
            return err;
        }
        if (!host)  // an empty value names nothing
            continue;
        addrinfo *list = nullptr;
        if (resolve_any(host, &list) != 0 || !list) {
            qj_freeaddrinfo(list);
            errinfo *err = resolve_error(host);
            std::free(host);
            auth_methods_free(table);
            return err;
        }
        std::free(host);
        auto *e = static_cast<auth_methods_entry *>(xcalloc(1, sizeof(auth_methods_entry)));
        e->addresses = list;
        e->netmask = netmask;
        e->methods = methods;
        *tail = e;
        tail = &e->next;
        all |= methods;
    }

    if (!(all & AUTHM_GSS)) {
        *out = table;
        return nullptr;
    }
    // RPCSEC_GSS towards a remote host needs the local authentication service,
    // reached over loopback: make sure the loopback may use it.
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int lomask = AUTH_METHODS_DEFAULT;
    if (errinfo *err = auth_methods_lookup(table, reinterpret_cast<sockaddr *>(&lo), &lomask)) {
        err_free(err);
        lomask = AUTH_METHODS_DEFAULT;
    }
    if (lomask & AUTHM_GSS) {
        *out = table;
        return nullptr;
    }
    addrinfo *local = nullptr;
    if (resolve_any("localhost", &local) != 0 || !local) {
        qj_freeaddrinfo(local);
        auth_methods_free(table);
        return err_set(1, ENOMEM);
    }
    auto *e = static_cast<auth_methods_entry *>(xcalloc(1, sizeof(auth_methods_entry)));
    e->addresses = local;
    qj_inet_netmask_from_prefix(AF_INET6, 128, reinterpret_cast<sockaddr *>(&e->netmask));
    e->methods = lomask | AUTHM_GSS;
    e->next = table->entries;
    table->entries = e;
    if (verbose) {
        char names[128];
        errinfo *nerr = number_to_auth_methods(AUTHM_GSS, names, sizeof names);
        if (nerr) {
            err_free(nerr);
            qj_strlcpy(names, "(Unknown)", sizeof names);
        }
        msg_print(3854, 50000, MSG_STDERR,
                  "Some authentication methods require localhost support in order to use them "
                  "when communicating with a remote host.  The following auth methods were "
                  "enabled for the localhost (even though configuration suggests otherwise): "
                  "%s.\n",
                  ARGDESC_STRING, names);
    }
    *out = table;
    return nullptr;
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
            bool ok = *m >= '0' && *m <= '9' && end && *end == '\0' && errno == 0 && prefix >= 0 &&
                      prefix <= (family == AF_INET ? 32 : 128);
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

void set_max_auth_attempts(int count)
{
    Max_auth_attempts = count;
}

// The process-wide table is the RPC block's authentication-method provider,
// under the block's mutex.
void set_global_auth_methods(auth_methods *table)
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_guard g(p->mutex);
    auth_methods *old = p->auth_methods_provider;
    p->auth_methods_provider = table;
    // Installing the table already in place must not free it.
    if (old && old != table)
        old->ops->free(old);
}

int auth_methods_are_set()
{
    rpc_p_varp *p = get_rpc_p_varp();
    qj_guard g(p->mutex);
    return p->auth_methods_provider != nullptr;
}

int get_auth_methods(const struct sockaddr *address)
{
    int mask = AUTH_METHODS_DEFAULT;
    errinfo *err = nullptr;
    bool have = false;
    {
        rpc_p_varp *p = get_rpc_p_varp();
        qj_guard g(p->mutex);
        if (auth_methods *t = p->auth_methods_provider) {
            have = true;
            err = t->ops->lookup(t, address, &mask);
        }
    }
    if (!have)
        DPRINTF(1, "Auth methods not set, using default\n");
    if (err) {
        err_print(err);
        err_free(err);
        mask = AUTH_METHODS_DEFAULT;
    }
    return mask;
}

int get_auth_methods_hostname(const char *host)
{
    if (!host)
        host = "localhost";
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    if (qj_getaddrinfo(host, nullptr, &hints, &list) != 0) {
        DPRINTF(1, "Call to qj_getaddrinfo() failed with host: %s\n", host);
        return AUTH_METHODS_DEFAULT;
    }
    int mask = AUTH_METHODS_DEFAULT;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (!a->ai_addr)
            continue;
        int m = get_auth_methods(a->ai_addr);
        if (m != AUTH_METHODS_DEFAULT) {
            mask = m;
            break;
        }
    }
    qj_freeaddrinfo(list);
    return mask;
}

namespace {

// The installed provider goes with the process block.
void release_provider(rpc_p_varp *p)
{
    if (auth_methods *provider = p->auth_methods_provider) {
        p->auth_methods_provider = nullptr;
        if (provider->ops && provider->ops->free)
            provider->ops->free(provider);
    }
}

[[maybe_unused]] const int Provider_released = rpc_register_release(RPC_RELEASE_CREDENTIALS,
                                                                    nullptr, release_provider);

}  // namespace

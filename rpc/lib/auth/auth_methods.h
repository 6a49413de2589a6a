// Authentication method settings: the "auth methods" attribute of the local
// agent resource turned into a process-wide table of peer hosts or networks
// and their allowed-methods masks, the lookups by address and host name, and
// the conversions between method names and mask bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <sys/socket.h>

struct errinfo;
struct attr;

// The default mask wherever no setting applies.
constexpr int AUTH_METHODS_DEFAULT = 31;
// Characters of one "auth methods" value that are read.
constexpr size_t AUTH_METHODS_MAXVALUE = 1023;
// Until "max auth attempts" sets it.
constexpr int AUTH_METHODS_MAX_ATTEMPTS_DEFAULT = 8;

struct auth_methods;

// The table's operations; the RPC per-process block keeps the installed
// table as its authentication-method provider and calls these.
struct auth_methods_ops {
    errinfo *(*lookup)(auth_methods *table, const struct sockaddr *address, int *mask);
    void (*free)(auth_methods *table);
};

struct auth_methods_entry {
    struct addrinfo *addresses;       // what the resolver returned for the entry's host
    struct sockaddr_storage netmask;  // same form as the addresses
    int methods;
    auth_methods_entry *next;
};

struct auth_methods {
    const auth_methods_ops *ops;
    auth_methods_entry *entries;  // configuration order
};

errinfo *auth_methods_lookup(auth_methods *table, const struct sockaddr *address, int *mask);
void auth_methods_free(auth_methods *table);

errinfo *create_auth_methods_attrs(auth_methods **out, const attr *values, int verbose);
// Splits "host[/mask]"; the mask is an address or a prefix length for the
// text's family (a full IPv6 mask without a slash). host is new; free() it.
// On a bad mask, message 2517 and host stays absent.
errinfo *parse_network_entry(const char *text, char **host, struct sockaddr_storage *mask);
errinfo *parse_auth_methods(const char *value, char **host, struct sockaddr_storage *mask,
                            int *methods);

errinfo *auth_methods_to_number(const char *text, int *methods);
int get_auth_method_number(const char *name);
const char *get_auth_method_name(int value);
errinfo *number_to_auth_methods(int mask, char *buffer, size_t size);

void set_global_auth_methods(auth_methods *table);
int auth_methods_are_set();

int get_auth_methods(const struct sockaddr *address);
int get_auth_methods_hostname(const char *host);

int auth_flavor_to_method(int32_t flavour);
const char *get_default_auth_entry();
int get_max_auth_attempts();
// What get_max_auth_attempts returns from now on; the reader of the local
// agent resource sets it.
void set_max_auth_attempts(int count);

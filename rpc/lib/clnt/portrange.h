// Port-range allocator: the configured port ranges of the three port types
// of a process, the excluded ports, and binding a socket to a free port of a
// type. One recursive lock guards the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

struct errinfo;

// Port types.
enum {
    RPCPORT_SERVICE = 0,
    RPCPORT_CONNECTION = 1,
    RPCPORT_RESERVED = 2,
    RPCPORT_NTYPES = 3,
};

// The fixed range of the reserved type.
constexpr int RPCPORT_RESERVED_LOW = 600;
constexpr int RPCPORT_RESERVED_HIGH = 1023;

// One range of a type; the list is newest first.
struct port_range {
    port_range *next;
    int low;
    int high;
    int cursor;  // next port of the sequential search, low..high + 1
};

// Adds the inclusive range low-high to a type (the connection type keeps
// only its part from 1024 up; the reserved type never changes).
void rpcport_add_range(int low, int high, unsigned type);
// Binds the socket to a free port of the type; the address (IPv4 or IPv6)
// is the local address and its port is overwritten. 0, or -1 with errno
// EADDRNOTAVAIL.
int rpcport_get_unused(int sock, struct sockaddr *address, unsigned type);
// Both remove every service and connection range and the dynamic excluded
// ports; the reserved range stays.
void rpcport_init();
void rpcport_cleanup();
// 1 when the socket's local port lies in one of the type's ranges (or the
// local address cannot be read), else 0; the local port (host order) goes
// to *port when given.
int rpcport_validate_port(int sock, unsigned type, uint16_t *port);
// The type's number of ports, 65535 when it has none.
int rpcport_get_range_total(unsigned type);
// The type's ranges as text ("0-0" without ranges); absent for an absent
// buffer or size 0.
char *rpcport_get_range_string(unsigned type, char *buffer, size_t size);
// Excludes a port from every type; absent on success or when already
// excluded, an errinfo of the system type when the list cannot grow.
errinfo *rpcport_exclude_port(int port);

// Port range text of the settings: "low-high" or a single port. Returns
// absent with *low and *high set, or the errinfo of message 4201 ("Invalid
// range of ports configured on system.") for text that is not a range,
// including a field too long for the parser.
errinfo *qvrports_parse_range(const char *text, long *low, long *high);

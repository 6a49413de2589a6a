// Device names of remote devices: "rd=" (any case), the host, ":" and the
// device's path on that host. The host is a name, an IPv4 address or an
// IPv6 address with or without brackets; the path may hold ':' of its own
// (an NFS path, a Windows drive) or begin with "\\".
#pragma once

// A new string with the host of a remote device name (the caller frees it),
// or absent for a local device, an empty host or an allocation failure.
// Reads the text only (no name resolution); thread-safe.
char *device_host(const char *name);

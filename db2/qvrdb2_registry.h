// DB2's installations and instances as its global registry file lists them,
// read without DB2. Stateless: each call opens and closes the file itself, so
// calls may run on any thread.
#pragma once

#include <cstddef>
#include <cstdio>

#include "messages/attrlist.h"

// The registry file below the system root.
constexpr const char *QVRDB2_GLOBAL_REG = "/var/db2/global.reg";
// Room for one registry string and its terminator.
constexpr size_t QVRDB2_REG_STRING_MAX = 12288;

// A 2-byte little-endian length and that many bytes, terminated in buf. -1
// for a length of 0, one not below size, or a short read (buf then unset).
int ReadRegistryString(FILE *file, char *buf, size_t size);
// A new list (the caller frees it): "type", then DIR1.. per distinct
// installation path and DIR_COUNTER. Never fails: an unreadable or cut
// registry gives what was read before the problem.
void DbGetDirList(attr **out);
// A new list: "type", then INST1.. (name, word size, path, name) per
// instance of the installation at path (exact), and INST_COUNTER.
void DbGetInstanceList(const char *path, attr **out);
// Adds to *list the map of installations (DIRn, VERSIONn, INSTn, INSTHOMEn),
// DIR_COUNTER and INST_COUNTER.
void DbGetUnixRegistry(attr **list);
// The same as DbGetUnixRegistry.
void DbDiscovery(attr **list);
// The three readers over an open stream instead of the registry file; the
// stream stays the caller's.
void qvrdb2_dir_list_from(FILE *file, attr **out);
void qvrdb2_instance_list_from(FILE *file, const char *path, attr **out);
void qvrdb2_unix_registry_from(FILE *file, attr **list);

// Small services of the file-system wrapper and the appliance transport that
// the client set-up layer calls before those layers exist: the host part of
// a remote device name, an attribute's first value, the process-wide
// client-name database, the names of a peer address, the appliance root
// certificate supplier and the appliance transport's two callback slots.
// They belong to the file-system wrapper and the appliance transports and
// move there when those layers arrive; callers keep these names.
//
// State: the client-name database pointer, the certificate supplier and the
// directory callback with its copied result (12288 bytes); each is a plain
// process-wide slot, set by the set-up layer and read by anyone.
#pragma once

#include <cstddef>
#include <sys/socket.h>

struct attr;
struct errinfo;
struct resdb;
struct val;

// The host of a remote device name "rd=" host ":" path ("rd=" in any case;
// the host a name, an IPv4 address or a bare or bracketed IPv6 address; the
// path may hold ':' or begin with "\\"), as a new string the caller frees;
// absent for a local device name or when no host is found. Resolves names.
char *device_host(const char *devfull);

// *value := the first value of attribute name in list (the list's own text,
// not a copy); message 662 (code 32017) when the attribute is missing or has
// no value, *value then untouched.
errinfo *get_attr_v(const attr *list, const char *name, char **value);

// The process-wide client-name database that client-name look-ups query:
// absent until set; the handle stays owned by whoever opened it (the setter
// neither opens nor closes anything). Atomic; any thread.
void set_clientname_db(resdb *db);
resdb *get_clientname_db();

// A name for a numeric address: 0 with the name in out.
typedef int (*vallistbyaddr_name_fn)(const char *numeric, char *out, size_t size);
// The names of the host at address, as a new value list the caller frees
// with vallist_free: its canonical client name (when the server knows one),
// then its reverse-resolved host name; when the reverse-DNS setting forbids
// the look-up, the name comes from callback with the address text. Absent
// when no name is found or the address is neither IPv4 nor IPv6.
val *vallistbyaddr(const struct sockaddr *address, vallistbyaddr_name_fn callback);

// The appliance root certificate of an appliance ("QVR Stovane", by host) or
// a storage unit ("QVR Gridvane Shiftunit", by unit name), read from the
// backup server's resources into buffer (length bytes, terminated), also
// on the server host itself. No server configured or no certificate stored:
// success with the buffer untouched. A certificate that does not fit:
// message 204224. Database errors are answered.
errinfo *get_zv_certificate(const char *type, const char *name, char *buffer, int length);

typedef errinfo *(*zv_certificate_fn)(const char *type, const char *name, char *buffer,
                                      int length);
typedef const char *(*qvr_dir_path_fn)();

// Stores the certificate supplier of the appliance transport (absent keeps
// the previous one).
void qx_zvcl_get_certificate(zv_certificate_fn supplier);
// Stores the directory callback (absent keeps the previous one) and copies
// its result, bounded to 12288 bytes.
void qx_zvcl_get_qvr_dir_path(qvr_dir_path_fn callback);
// What the two calls above stored (absent / empty until set).
zv_certificate_fn qx_zvcl_certificate_supplier();
const char *qx_zvcl_qvr_dir_path();

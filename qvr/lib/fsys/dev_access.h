// Device access strings ("host:path"), full device names built from a path
// and a host, the host an appliance record connects to, and the check that
// an appliance device path exists.
#pragma once

#include <cstddef>

#include "qvr/lib/fsys/fsys_info.h"

struct errinfo;

constexpr int DEV_ACCESS_HOST_SIZE = 256;
constexpr int DEV_ACCESS_PATH_SIZE = 12288;

struct dev_access_info {
    char host[DEV_ACCESS_HOST_SIZE];
    char path[DEV_ACCESS_PATH_SIZE];
};

// remote 0: the whole string is the path. Otherwise host ':' path, the path
// may be a Windows path ("C:\dir").
errinfo *get_dev_access_info(const char *access, dev_access_info *out, int remote);
// *out: path ":" host (host absent or empty: this machine's name); the
// caller frees it.
errinfo *access_info_val(const char *host, const char *path, char **out);

// The path part of a full device name into buffer (a local name whole).
char *device_path(const char *devfull, char *buffer, size_t length);
// "rd=" host ":" path (IPv6 hosts and a path's leading IPv6 literal in
// brackets), or the path alone without a host; the caller frees it.
char *device_full(const char *path, const char *host);

// "ZFC-" and the fibre-channel service name, or the host; the caller frees it.
char *get_zv_hostname_for_connect(const zvinfo *info);
// The record's storage unit exists on the appliance (type 1 handle). A stat
// that fails for lack of the path's answer probes the host and then repeats
// the stat once, so a good probe never passes for an existing path.
errinfo *zv_verify_device_path(const fsys_t *handle);

// Sends text to the appliance's log over a table connection of info
// (absent: the record of the thread's index client, which must be the
// appliance index's clntzv: 171562 without an index client, 171563 for
// another kind).
errinfo *zv_log_to_zvos(const char *text, zvinfo *info);

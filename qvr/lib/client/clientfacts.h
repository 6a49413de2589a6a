// What this host tells the backup server about itself: release version,
// architecture, operating system, processors, disks, time and, on a cluster
// node, the physical host; and this host's own network addresses.
#pragma once

struct attr;
struct val;

// The release version text of this library.
extern const char *const Qvr_release_version;

// The facts of this host as a new attribute list (caller frees); facts that
// cannot be had are left out. Never fails.
attr *get_client_attrs();
// The text forms of this host's non-loopback interface addresses in
// interface order (caller frees); absent when there are none or the
// interfaces cannot be read.
val *get_network_vallist();

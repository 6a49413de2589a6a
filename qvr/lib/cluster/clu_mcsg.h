// Package-based cluster back end (HP MC/ServiceGuard, cluster type NATIVE).
//
// State, one copy per process: the path map (`cmap_hp`: mount path ->
// package, address, virtual host; one entry per distinct path, in order of
// addition), the package list that `cmviewcl -l package` printed, the
// distinct virtual hosts of the map in map order, and the iteration state of
// clu_get_local_vhost_list_hp. The tables change only in clu_init_hp, which
// the dispatcher calls under its exclusive cluster lock; lookups read them
// under the shared lock. A lookup that finds the map empty builds a private
// copy for itself and drops it, so shared lookups never write shared tables.
// This node's name and the configuration file's delimiter are read once.
//
// Commands run through clu_run_tool (argument vector, LC_ALL=C for the child
// only, a time limit): a command that hangs or prints garbage makes this host
// no node, owns no path and knows no virtual host. Failures are never errors
// to the caller; nothing here ends or signals the process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct qj_mntent;

// Empties and rebuilds every table from `cmviewcl -l package` and
// ".qvr_cluster". Caller: the dispatcher, exclusive lock.
void clu_init_hp();
// 1 when `cmviewcl -l node -n <this node>` says this node is up; 0 when the
// check file or the command is missing, the command fails or hangs.
int clu_is_cluster_host_hp();
// The virtual host owning an existing path (longest mount path at a component
// boundary), copied into buffer (truncated to size): 1. Not found: 0 and the
// buffer unchanged.
int get_vhost_by_path_hp(const char *path, char *buffer, size_t size);
// 1 when the name is the virtual host of a configured, listed package (and,
// without interface-address caching, one of this node's addresses).
int clu_is_localvirthost_hp(const char *name);
// Next mount entry whose directory is a mount path of the map; *handle holds
// the open mount table (absent before the first call) and is closed and
// cleared at the end. The entry is the mount reader's static record.
qj_mntent *clu_get_vhost_mntent_hp(void **handle);
// Iterates the distinct virtual hosts; first restarts. The name lives in a
// process-wide buffer until the next call; absent ends the iteration (an
// empty table gives one empty name first). One iteration at a time.
const char *clu_get_local_vhost_list_hp(int first);

// The general key reader of the configuration file: the key at the start of
// the line or after a blank, tab or ';'. A key ending in '=' is followed by
// the value, one ending in '[' by a decimal index (*index, -999 when none),
// ']' and one more character, one ending in a blank or tab by blanks and tabs.
// A value that starts with a quote ends at a newline or a quote; otherwise
// also at ';', a blank or a tab. 1 with the value in value (truncated to
// vsize) and the positions given; 0 when the key does not stand in the line.
int get_keyword_value(const char *key, const char *line, char *value, size_t vsize,
                      const char **keypos, const char **valend, int *index);

// One line of ".qvr_cluster" split on the delimiter: package name, address
// (brackets removed) and the path fields as written (empty ones included).
// false for a line the file's rules skip.
struct clu_hp_line {
    std::string pkgname;
    std::string ipaddr;
    std::vector<std::string> paths;
};
bool clu_hp_split_line(const std::string &line, char delim, clu_hp_line *out);

// Forgets every table, the once-read node name and delimiter (tests).
void clu_hp_reset();

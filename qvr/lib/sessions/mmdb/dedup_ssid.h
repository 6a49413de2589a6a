// Node-side backups of dedup save sets: their labels ("<ssid>=<domain>:
// <client>:<time>:<session id>", replicas with "/REPLICATE/<host>" before the
// domain), the node resources that must exist for them, the two label lists
// kept on each node resource, and the ordered set of labels by save-set id.
#pragma once

#include <cstdint>

#include "liblocal/data/qjsorted.h"
#include "liblocal/data/qjuuid.h"

struct attr;
struct errinfo;
struct resdb;
struct ss_t;
struct val;

constexpr const char *DEDUP_NODE_TYPE = "QVR De-duplication Node";
constexpr const char *DEDUP_SCHEDULED = "Backups scheduled for deletion";
constexpr const char *DEDUP_DELETED = "Backups deleted";

// A tree node owning the key (the label up to "=") and the whole label.
struct dedup_ssid_node {
    btree_node node;  // first, so that the tree's nodes are these records
    char *key;
    char *label;
};

// Attempts of one label append while the server answers "sequence number
// mismatch" (6).
extern int32_t Dedup_append_attempts;

bool is_dedupss(const ss_t *ss);
errinfo *get_dedupss_label(const ss_t *ss, char **host, char **label);
errinfo *get_replicatess_labels(resdb *rdb, const ss_t *ss, attr **labels);
errinfo *get_dedup_cleanup_labels(resdb *rdb, const ss_t *ss, attr **labels);

struct vol_t;
struct ss_lst;

errinfo *get_dedupvol_label_all(resdb *rdb, const vol_t *vol, attr **labels, int replicate);
errinfo *get_dedupvol_label(const vol_t *vol, attr **labels);
errinfo *get_dedupvolid_label(const qjui_t *volid, attr **labels);
errinfo *dedupe_ss_deletion_ok(const ss_t *ss, const char *server);

errinfo *check_dedup_node(resdb *rdb, const val *hosts);
errinfo *get_dedup_server_list(resdb *rdb, val **names);
errinfo *find_dedup_server_name(resdb *rdb, const char *host, int *found, char **name);
errinfo *get_replicate_server_list(resdb *rdb, const char *host, val **list);
errinfo *get_dedup_node_credentials(resdb *rdb, const char *node, char **user, char **password);

errinfo *append_dedup_labels(resdb *rdb, const char *host, const char *attribute,
                             const val *labels);
errinfo *insert_new_labels(resdb *rdb, const char *host, const val *labels);
errinfo *insert_done_labels(resdb *rdb, const char *host, const val *labels);
errinfo *merge_dedup_labels(resdb *rdb, const char *host);

// The calling thread's cached resource database handle, connected to server
// (absent: the backup server); never to be closed by the caller.
errinfo *get_tls_rdb(resdb **rdb, const char *server);

char *copy_dedup_ssid(const char *label);
void build_dedup_ssid_btree(btree *tree, const val *labels);
dedup_ssid_node *find_dedup_ssid_node(btree *tree, const char *key);
bool clean_dedup_ssid_done(val **scheduled, const val *deleted);
void free_dedup_ssid_btree(btree *tree);

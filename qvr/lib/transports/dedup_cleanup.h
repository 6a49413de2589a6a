// The clean-up run over the dedup nodes: each node's backups scheduled for
// deletion are deleted through the node's console tools, in passes that
// leave a replica's labels to its source, and the deleted labels are
// merged out of the node resources.
#pragma once

#include <cstdint>

#include "liblocal/data/qjsorted.h"
#include "liblocal/data/qjuuid.h"
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"

// Pass types: a node's own pass (0), the own pass of a node that receives
// replicas (1, replicate labels left for the source's pass), a replica pass
// on a source's replication node (2).
enum : int { DEDUP_PASS_OWN = 0, DEDUP_PASS_TARGET = 1, DEDUP_PASS_REPLICA = 2 };

// A failed save set of dedup_backup_delete_ex; new items in front.
struct dedup_failed_ss {
    dedup_failed_ss *next;
    qjui_t ssid;
};

// 0 keeps the clean-up run from making the process a session leader.
extern int32_t Dedup_cleanup_setsid;

errinfo *dedup_backup_cleanup(resdb *rdb);
errinfo *dedup_backup_cleanup_server(resdb *rdb, const char *node, val **failed, int type,
                                     const char *source, const val *source_failed);
errinfo *dedup_backup_delete(resdb *rdb, const char *node, const val *labels, val **failed);
errinfo *dedup_backup_delete_ex(resdb *rdb, const char *node, const val *labels,
                                dedup_failed_ss **ids);
errinfo *process_dedup_labels(resdb *rdb, int retries);
// Detaches the first count - 1 values of *list into *chunk (all of a
// shorter list).
void vallist_chunk(val **list, val **chunk, int count);
void collect_replication_targets(resdb *rdb, const val *nodes, val **sorted);
bool skip_label_in_pass(int type, const char *label, const char *source, btree *source_failed);

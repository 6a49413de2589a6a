// Grouping the pieces of one RMAN backup into bundles: a datafile backup set
// with every set on its incremental chain, an archived-log set alone, each
// bundle split per copy. Every operation runs queries on the context's
// connection; errors are area 126 and the caller frees them.
#pragma once

#include "backup/oracle/admin/qxora_orcl.h"
#include "messages/vallist.h"

// The bundles of the pieces named in `handles` (not empty) into a new *out;
// the PDB$SEED pieces' handles are appended to `handles`. On any error *out
// is none (33059 no out pointer, 33060 no handles, 33061 a set with no file).
tqv_error_t qxora_orcl_backup_piece_bundle_create(qxora_orcl_ctx *ctx, val *handles,
                                                  backup_bundle_t **out);
// The sets `set` depends on, filled by the set query, into a new *out. The
// set's anyincr follows from all its own datafile backups; those on `seen`
// (sorted, grown here) are not walked again.
tqv_error_t qxora_orcl_incr_dependency_set_for_backupset(qxora_orcl_ctx *ctx, backup_set_t *set,
                                                         backup_datafile_t **seen,
                                                         backup_set_t **out);
// The backup chain of one datafile backup into a new *out.
tqv_error_t qxora_orcl_incr_dependency_set_for_backupfile(qxora_orcl_ctx *ctx,
                                                          const backup_datafile_t *file,
                                                          backup_datafile_base_t **out);
// The distinct sets holding the chains' backups (chains with a full base
// only), ascending and filled by the set query.
tqv_error_t qxora_orcl_basebackupfile_to_backupset_list(qxora_orcl_ctx *ctx,
                                                        const backup_datafile_base_t *chains,
                                                        backup_set_t **out);
// Appends a bundle that takes over `sets`, numbered one above the last.
tqv_error_t qxora_orcl_insert_backupset_to_backupbundle_list(qxora_orcl_ctx *ctx,
                                                             backup_set_t *sets,
                                                             backup_bundle_t **bundles);
// Fills the pieces (not on disk, not deleted) of every set that has none.
tqv_error_t qxora_orcl_update_backup_bundle_t(qxora_orcl_ctx *ctx, backup_bundle_t *bundles);
// Replaces each bundle with copies 1..K by K bundles holding one copy each,
// numbered after the last input bundle; the result is in reverse order.
tqv_error_t qxora_orcl_handle_copies_in_backup_bundle_t(qxora_orcl_ctx *ctx,
                                                        backup_bundle_t **bundles);

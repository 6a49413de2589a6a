// The backup-set records read from the target database's backup views and
// the queries that fill them, over one OCI connection that the query
// context owns.
//
// Records are zero-filled plain structures chained through their first
// field; whoever holds a list's head frees the chain with the free
// operations below (a set frees its pieces and datafiles with it). Character
// arrays hold NUL-terminated text cut to their width. Errors are area 126;
// the caller frees them.
#pragma once

#include <cstdint>

#include "backup/oracle/oci/qj_oci.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

constexpr int QXORA_ORCL_AREA = 126;

struct qxora_orcl_ctx {
    qj_oci_database *database;  // owned; none until connected
    tqv_logger_t logger;        // borrowed
};

struct backup_piece_t {
    backup_piece_t *next;
    int32_t recid;
    int32_t set_stamp;
    int32_t set_count;
    int32_t piece_number;
    char device_type[32];
    char handle[1024];
    char status[16];
    char tag[64];
    int32_t copy_number;
    int32_t con_id;  // from the pieces-by-key query only; 2 is PDB$SEED
};

struct backup_datafile_t {
    backup_datafile_t *next;
    int32_t recid;
    int32_t stamp;
    int32_t set_stamp;
    int32_t set_count;
    int32_t file_number;
    char file_name[1024];
    int32_t con_id;
    int32_t incremental_level;
    uint64_t creation_change_number;
    uint64_t checkpoint_change_number;
    uint64_t incremental_change_number;
    unsigned char completion_time[8];  // OCIDate
};

struct backup_set_t {
    backup_set_t *next;
    int32_t set_stamp;
    int32_t set_count;
    int32_t recid;
    char backup_type[16];  // "L": archived redo logs
    char device_type[255];
    int32_t incremental_level;
    int32_t anyincr;  // an incremental or PDB$SEED datafile backup in the set
    backup_piece_t *bp_list;
    backup_datafile_t *bf_list;
};

struct backup_datafile_base_t {
    backup_datafile_base_t *next;
    backup_datafile_t *incremental;
    backup_datafile_t *full;
};

struct backup_bundle_t {
    backup_bundle_t *next;
    int32_t number;
    backup_set_t *sets;  // ascending by (set_stamp, set_count)
};

struct backup_file_key_t {
    int32_t recid;
    int32_t stamp;
    int32_t set_stamp;
    int32_t set_count;
};

// A context without database; none only when memory runs out.
qxora_orcl_ctx *qxora_orcl_create(tqv_logger_t logger);
// Connects a new handle (SYSBACKUP, else SYSDBA) in auth_mode, replacing any
// earlier one; on failure (33058, code 10) the context keeps none.
tqv_error_t qxora_orcl_connect(qxora_orcl_ctx *ctx, const char *oracle_home, const char *user,
                               const char *password, const char *net_service_name, int auth_mode);
void qxora_orcl_destroy(qxora_orcl_ctx *ctx);

// The piece of that handle (sent as a bind value, never spliced into the
// statement) into a new *out; not found is code 9 (33063).
tqv_error_t qxora_orcl_backup_piece_by_name(qxora_orcl_ctx *ctx, backup_piece_t **out,
                                            const char *handle);
// The set's pieces not on disk and not deleted, last fetched first; none
// (logged, no error) when there are none.
tqv_error_t qxora_orcl_backup_pieces_by_key(qxora_orcl_ctx *ctx, backup_piece_t **out,
                                            int32_t set_stamp, int32_t set_count);
// Fills the set's recid, type, level and device type and its key: in place
// when *set holds a record (its next stays), else into a new one. Not found
// is code 9 (34395).
tqv_error_t qxora_orcl_backup_set_by_key(qxora_orcl_ctx *ctx, backup_set_t **set, int32_t set_stamp,
                                         int32_t set_count);
// The set's datafile backups, last fetched first; none when there are none.
tqv_error_t qxora_orcl_backup_datafiles_by_key(qxora_orcl_ctx *ctx, backup_datafile_t **out,
                                               int32_t set_stamp, int32_t set_count);
// The set's spfile or control-file backup into a new *out, or none.
tqv_error_t qxora_orcl_backup_spfile_by_key(qxora_orcl_ctx *ctx, backup_file_key_t **out,
                                            int32_t set_stamp, int32_t set_count);
tqv_error_t qxora_orcl_backup_controlfile_by_key(qxora_orcl_ctx *ctx, backup_file_key_t **out,
                                                 int32_t set_stamp, int32_t set_count);
// Appends the PDB$SEED container's file numbers (decimal) to *values.
tqv_error_t qxora_orcl_get_pdbseed_datafile_number(qxora_orcl_ctx *ctx, val **values);
// Appends the newest level-0 backup of the file at the tail of *list.
tqv_error_t qxora_orcl_pdbseed_backup_datafiles_by_filenumber(qxora_orcl_ctx *ctx,
                                                              backup_datafile_t **list,
                                                              int32_t file_number);
// Appends the set's first piece not on disk and not deleted at the tail.
tqv_error_t qxora_orcl_pdbseed_backup_handle_by_key(qxora_orcl_ctx *ctx, backup_piece_t **list,
                                                    int32_t set_stamp, int32_t set_count);
// Dumps the bundles to the logger's destination `name` (every one for none).
void qxora_orcl_print_bundles(qxora_orcl_ctx *ctx, const char *name,
                              const backup_bundle_t *bundles);

// The backup chain rows of one datafile backup (the backups it was taken
// against and those taken against it, itself included) in fetch order, for
// the bundle builder; none when there are none.
tqv_error_t qxora_orcl_datafile_chain_rows(qxora_orcl_ctx *ctx, const backup_datafile_t *file,
                                           backup_datafile_t **rows);
// A new zero-filled set with that key.
backup_set_t *qxora_orcl_new_set(int32_t set_stamp, int32_t set_count);

void qxora_orcl_free_sets(backup_set_t *list);
void qxora_orcl_free_bundles(backup_bundle_t *list);
void qxora_orcl_free_bases(backup_datafile_base_t *list);
void qxora_orcl_free_datafiles(backup_datafile_t *list);
void qxora_orcl_free_pieces(backup_piece_t *list);

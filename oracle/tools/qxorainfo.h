// krixpieceinfo: the volumes that backup pieces lie on (client file index,
// media database, the server's volumes procedure), and the contents of one
// disk backup from its metadata save file.
//
// One thread; every report line goes through the caller's logger. Errors are
// module error objects of area 117 (volumes), 118 (piece files) and 111
// (metadata).
#pragma once

#include <cstdint>

#include "backup/oracle/metadata/qxora_md.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"
#include "oracle/tools/qxora_bp.h"

void qxorainfo_usage(tqv_logger_t logger, const char *program);
// Appends the file's lines as pieces (save time -1) to a new list that
// replaces *list when the file yields any; a line holding "%n" is skipped.
tqv_error_t qxorainfo_get_bps_from_file(tqv_logger_t logger, qxora_backup_piece_t **list,
                                        const char *file);
// Index and media-database records of each piece; a piece the index does
// not know keeps none.
tqv_error_t qxora_backup_piece_get_volumes(qxora_backup_piece_t *list, const char *server,
                                           const char *client);
// The server's volumes of each piece that has a save set (66, else 31).
tqv_error_t qxora_backup_piece_get_vols(qxora_backup_piece_t *list, const char *server,
                                        const char *client);
void qxorainfo_print_volumes(const qxora_backup_piece_t *list, tqv_logger_t logger);
// Ascending by tablespace, then name, without regard to case.
int qxorainfo_compare_datafiles(const qxora_md_datafile *a, const qxora_md_datafile *b);
int qxorainfo_compare_archlogs(const qxora_md_archlog *a, const qxora_md_archlog *b);
// Takes the entries out of md into sorted lists it prints; md keeps the rest.
void qxorainfo_print_disk_backup_info(tqv_logger_t logger, qxora_backup_metadata *md,
                                      int64_t save_time);
// Joins the "<0>", "<1>", ... chunks of the metadata save file valid at
// query_time; a reassembly without "<0>" is an error, nothing decoded.
tqv_error_t qxorainfo_get_disk_backup_info(tqv_logger_t logger, const char *server,
                                           const char *client, const char *dbname,
                                           int64_t query_time);
// The program: exit status 0, 1, 4 or 5.
int qxorainfo_program(int argc, char **argv);

// The recover side's copies from the appliance to the local file system:
// one file, a directory tree, a list of paths, the whole save set, and one
// PostgreSQL WAL file.
//
// What lands: every file is written into a temporary beside it (0600) and
// renamed into place with its saved mode (masked with 0777) only once its
// data is complete, matches the size the appliance gave and its CRC; a file
// that fails leaves nothing under its name. Directories get their saved mode
// after their contents; a caller other than root restores only files whose
// saved owner is its own (181962), root gives them their saved owner. A WAL
// file stays beside its target until the whole run has succeeded. No
// path leaves its destination: list lines with ".." or a leading "/" and
// entry names with a "/" are refused. The first failing file ends the copy;
// what was copied before stays. Errors are ring records (err_free).
#pragma once

#include <cstdint>

#include "ensemblo/ensb_meta.h"
#include "ensemblo/ensb_parms.h"

// Creates the missing parent directories (0755) of an absolute destination.
errinfo *ensbrecover_create_dest_path(tqv_logger_t logger, const char *dest_path);
// Copies one appliance file; relative_name looks its metadata up (0600 and
// no owner change without one). Bytes that do not match the CRC it records
// fail with 87284; dest_path is then as it was.
errinfo *ensbrecover_zvlink_copy_file(tqv_logger_t logger, ensb_parms_t *parms,
                                      ensb_meta_buf_t *meta_buf, const char *relative_name,
                                      const char *src_path, const char *dest_path,
                                      uint64_t *files_size, uint64_t *files_count);
// Copies a directory tree, leaving skip_path out.
errinfo *ensbrecover_zvlink_copy_dir(tqv_logger_t logger, ensb_parms_t *parms, const char *src_path,
                                     const char *dst_path, const char *relative_name,
                                     ensb_meta_buf_t *meta_buf, const char *skip_path,
                                     uint64_t *files_size, uint64_t *files_count);
// pg_f_opt from the save set into a temporary beside pg_p_opt, checked
// against the CRC the save set's metadata records for it (which must be
// readable); parms->wal_pending holds it. pg_p_opt itself changes only at
// ensbrecover_commit_pg_log.
errinfo *ensbrecover_copy_pg_log(tqv_logger_t logger, ensb_parms_t *parms, int dry_run);
// Renames the pending WAL file over pg_p_opt when commit is true, else
// removes it; nothing without one. A failed rename removes it too ("rename").
errinfo *ensbrecover_commit_pg_log(tqv_logger_t logger, ensb_parms_t *parms, bool commit);
// The paths of recover_list_file into QVR_RELOCATION_DEST, which must not exist.
errinfo *ensbrecover_copy_file_list(tqv_logger_t logger, ensb_parms_t *parms, int dry_run);
// The whole save set into QVR_RELOCATION_DEST of list, which must not exist.
errinfo *ensbrecover_copy_path(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                               int dry_run);

// krixapprestore's getopt option string.
extern const char Ensbrecover_options[];
void ensbrecover_cmd_usage(tqv_logger_t logger);
// The options of krixapprestore into a new keep-first list handed to
// parms->parms_list (QVR_DIRECT_ACCESS "YES"); -l and -v count; an unknown
// letter fails with 199539 after the parsing; an invalid -S only prints
// 180070. Without a readable -z file: 180073 printed, the usage, and 180074.
errinfo *ensbrecover_get_cmd_opts(tqv_logger_t logger, ensb_parms_t *parms, int argc, char **argv);

// The stars to print for one progress step of a file of size bytes, written
// bytes done and just_read in hand (0 at the end); *last_mark starts at -1.
// A complete file shows 51 stars under the 51-character scale.
int ensbrecover_progress_stars(uint64_t size, uint64_t written, uint64_t just_read, int *last_mark);

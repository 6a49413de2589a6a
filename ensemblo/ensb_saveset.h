// An Ensemblo save set on the appliance: its name, the walk of its directory
// through the appliance transport (counting, listing, and one metadata entry
// per file and directory), and its metadata file "<uuid>_meta.xml".
//
// State: none of its own; the connection is the record's mount_info one
// (ensb_load_zv_api opens it once). Walked paths are bounded by
// Ensb_path_max; a longer one ends the walk with an error. Only regular files
// are counted and listed; other entries are logged and skipped. The file
// list keeps every path exactly as the appliance names it, in walk order.
// Errors are ring records (err_free).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ensemblo/ensb_cmd.h"
#include "ensemblo/ensb_meta.h"
#include "ensemblo/ensb_parms.h"

constexpr size_t Ensb_path_max = 4095;
constexpr uint64_t Ensb_transfer_unit = 524288;
// Writes that move no byte before the metadata write gives up.
constexpr int Ensb_zero_write_bound = 8;

// Relative path and size of each regular file.
typedef std::vector<std::pair<std::string, uint64_t>> ensb_file_list_t;

// Opens the appliance transport and connects with mount_info's host, user
// and password, once; the appliance must run version 6.0 or later.
errinfo *ensb_load_zv_api(tqv_logger_t logger, ensb_mount_info_t *mount_info);

// QVR_DATABASE_TYPE, QVR_INSTANCE_NAME, QVR_BACKUP_NAME and the level's name
// joined by "_", then the WAL file name when given; into save_set_name.
errinfo *ensb_create_saveset_name(tqv_logger_t logger, ensb_parms_t *parms,
                                  tqv_parms_list_t *parms_list, int level,
                                  const char *wal_file_name);
// Notes the modes of the directories below the mount point not noted yet,
// before the walk's reader is let into them; the metadata then records
// those modes. Process-wide; forgotten for the next save set.
void ensb_keep_dir_modes(const char *mount_point);
void ensb_forget_dir_modes();
// Adds the save set's regular files and bytes to the counters (with
// change_modes the directories are opened to the reader first).
errinfo *ensb_backup_count_dir_size(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                    const spawn_user_context *user_context, int change_modes,
                                    uint64_t *files_size, uint64_t *files_count);
// Walks the save set into files_size and files_count (reset first), prints
// the list, and adds metadata entries to meta_buf when given; 180421 when it
// holds no file.
errinfo *ensb_browse_saveset(tqv_logger_t logger, ensb_parms_t *parms, ensb_meta_buf_t *meta_buf,
                             int skip_meta_file, int skip);
// The recursive walk below base_path; list, meta_buf, skip_path and
// relative_prefix may be absent.
errinfo *ensb_zvlink_browse_files(tqv_logger_t logger, int32_t connection, const char *base_path,
                                  const char *relative_prefix, ensb_file_list_t *list,
                                  ensb_meta_buf_t *meta_buf, const char *skip_path,
                                  uint64_t *files_size, uint64_t *files_count);
errinfo *ensb_print_browse_list(tqv_logger_t logger, const char *save_set_name, int64_t savetime,
                                const ensb_file_list_t *list, uint64_t files_size,
                                uint64_t files_count, int quiet, int list_mode);
// "<remote path>/<uuid>_meta.xml", the uuid being the remote path's last part.
errinfo *ensb_saveset_meta_file_name(tqv_logger_t logger, ensb_parms_t *parms, std::string *name);
// The metadata file's text; 181263 when it holds more than its size said.
errinfo *ensb_read_saveset_meta(tqv_logger_t logger, ensb_parms_t *parms, std::string *text);
// Stores the text as the metadata file (created or truncated, 0640, synced).
errinfo *ensb_write_saveset_meta(tqv_logger_t logger, ensb_parms_t *parms, const std::string &text);

// Block-format parameter files: NAME=VALUE pairs, loose or in one block per
// application ("DB2 {" ... "}"); the reader, the writer, the in-place update
// of one parameter and the helpers around rewriting a file.
//
// State of a handle: path (owned) names the file; blocks is none before a
// read and after a failed one, otherwise the blocks in file order, each
// owning its attribute list; logger is borrowed and may be none. A handle
// belongs to one thread; the file is not locked.
//
// Files are replaced whole: a new text goes to a temporary file in the same
// directory, is synced and renamed over the old one (whose mode is kept; a
// new file gets 0600), so a reader or a crash sees the old file or the new
// one, never a part. Values and names holding a CR or LF are refused. Input
// lines over KRIX_CFG_LINE_MAX characters or holding a control byte other
// than tab or CR are refused with their line number before anything is read.
// Errors are ring records (errinfo), none on success.
#pragma once

#include <cstdint>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

constexpr int KRIX_CFG_LINE_MAX = 8191;

struct krix_cfg_block_t {
    uint32_t app_type;
    attr *attrs;
    krix_cfg_block_t *next;
};

struct krix_cfg_file_t {
    char *path;
    krix_cfg_block_t *blocks;
    tqv_logger_t logger;
};

// None only when memory runs out.
krix_cfg_file_t *krix_cfg_file_create(tqv_logger_t logger, const char *path);
void krix_cfg_file_destroy(krix_cfg_file_t *handle);
// Parses the whole file into blocks; on any error the handle has none.
errinfo *krix_cfg_file_read(krix_cfg_file_t *handle);
errinfo *krix_cfg_file_read_utf8(krix_cfg_file_t *handle, int utf8, int tagged);
// The lines krix_cfg_file_write_attrlist writes for the list, into *out;
// a name or value holding a line break refuses the list (*out untouched).
errinfo *krix_cfg_file_attrlist_text(uint32_t app_type, const attr *attrs, std::string *out);
// Replaces the file by the list (in a block of app_type unless 0).
errinfo *krix_cfg_file_write_attrlist(krix_cfg_file_t *handle, uint32_t app_type,
                                      const attr *attrs);
// Sets one parameter, keeping every other line byte for byte; on error the
// file is unchanged. block_name may be none.
errinfo *krix_cfg_file_update_parm(krix_cfg_file_t *handle, const char *name, const char *value,
                                   const char *block_name);
// Drops QVR_DEBUG_FILE and QVR_ENCRYPTION from the block's list.
void remove_dropped_parameters(krix_cfg_block_t *block);
// Renames path to "path.orig" unless that exists already.
errinfo *krix_rename_cfg_file(const char *path);

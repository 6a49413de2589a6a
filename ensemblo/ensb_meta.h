// The save set's metadata document (root "ENSB_BACKUP_FILE_META"): one
// FILE_STAT or DIR_STAT entry per saved file or directory with its PATHNAME
// relative to the save set's directory and its UID, GID, MODE (the whole
// mode word) and SIZE in decimal, and for a file saved with the checksum its
// CRC (the POSIX cksum value of its bytes, in decimal; readers that know no
// CRC item pass over it). The backup writes it with libxml2's text writer
// into memory; the recover reads it back into an index by path.
//
// State: a record is either a writer (xml_buf and, until closed, xml_writer)
// or a reader (file_attrs); it owns its members. Paths are looked up exactly
// as written (no case folding). The reader parses without network access,
// refuses a document type declaration and a text above ENSB_META_MAX_BYTES.
// Errors are message records of the calling thread's ring (err_free); absent
// means success. One thread at a time per record.
#pragma once

#include <sys/stat.h>

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include "ensemblo/ensb_parms.h"
#include "liblocal/fs/qjfile.h"

// The largest metadata document read back.
constexpr size_t ENSB_META_MAX_BYTES = 256u * 1024 * 1024;

struct ensb_meta_entries_t;  // path -> the entry kind and its "NAME=value" texts

struct ensb_meta_buf_t {
    xmlBufferPtr xml_buf;
    xmlTextWriterPtr xml_writer;
    ensb_meta_entries_t *file_attrs;
    int32_t crc;  // writer: the save set's walk gives each file's CRC (QVR_CHECKSUM)
};

// Writer: create, open, one update per file or directory, close, get the
// content, destroy.
errinfo *ensb_create_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t **meta_buf);
errinfo *ensb_open_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf);
// Adds one entry for a regular file or a directory, with a CRC item when crc
// is given; any other type adds nothing and fails with 181261 (the document
// stays usable).
errinfo *ensb_update_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf,
                                         const char *relative_pathname, const qj_stat_t *p_stat,
                                         const uint32_t *crc = nullptr);
// Ends the document and frees the writer; the text stays in the record.
errinfo *ensb_close_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf);
// The document text, owned by the record; nothing without a record or buffer.
const char *ensb_get_write_only_meta_buf_content(tqv_logger_t logger, ensb_meta_buf_t *meta_buf);
void ensb_destory_write_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf);

// Reader: parses the text (input_buf_len bytes) into a new record; on
// failure nothing is handed out.
errinfo *ensb_create_read_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t **meta_buf,
                                        const char *input_buf, size_t input_buf_len);
// Sets st_uid, st_gid and st_mode of one path (values that are not decimal
// are not applied); 181260 when no non-zero MODE is held for it.
errinfo *ensb_query_read_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf,
                                       const char *relative_pathname, struct stat *p_stat);
// The CRC the backup recorded for one file (the last one written): 1 with
// *crc set; 0 when the path has none (saved without the checksum, or not in
// the document); -1 when its CRC is no decimal number below 2^32.
int ensb_query_read_only_meta_crc(const ensb_meta_buf_t *meta_buf, const char *relative_pathname,
                                  uint32_t *crc);
void ensb_destory_read_only_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf);

// Frees either kind, partly built ones included; absent is accepted.
void ensb_destory_meta_buf(tqv_logger_t logger, ensb_meta_buf_t *meta_buf);

// The metadata save set of a disk-backup run, "RMAN:/backup_metadata_<DB>":
// the description of what RMAN's pieces hold (from v$backup_files for the
// pieces of the backup-piece file), encoded and stored as header-only save
// files in name space 25, at most 8192 bytes of it in each "<n>" file, then
// a last file "RMAN:/backup_metadata" holding the file id.
#pragma once

#include <cstdint>

#include "backup/oracle/metadata/qxora_md.h"
#include "backup/oracle/qxora_agent.h"
#include "module/session/tqv_meta.h"

constexpr uint64_t QXORA_MD_CATYPE = 152117251;
constexpr uint32_t QXORA_MD_NAME_SPACE = 25;
constexpr uint32_t QXORA_MD_CHUNK = 8192;
inline constexpr char QXORA_MD_SAVESET[] = "RMAN:/backup_metadata";

// Fills *md from the backup-piece file and the database; leaves it as it was
// when the file names no piece. md->pieces borrows agent->backup_pieces;
// free the rest with qxora_agent_free_backup_metadata.
tqv_error_t qxora_agent_query_backup_metadata(qxora_agent_t *agent, qxora_backup_metadata *md);
// Frees what the query allocated (not the borrowed pieces) and clears *md.
void qxora_agent_free_backup_metadata(qxora_backup_metadata *md);
// Writes the save set; *found is 1 when the backup-piece file named pieces.
// A failure after the session opened ends the save set uncommitted.
tqv_error_t qxora_agent_write_backup_metadata(qxora_agent_t *agent, int *found);
// The encoded description (version 1 around md) in a new *buf of *len bytes
// that the caller frees; (105, 16) 92980 for missing outputs, (105, 7)
// 92941 when it cannot be encoded.
tqv_error_t qxora_agent_xdr_backup_metadata_into_buffer(tqv_logger_t logger,
                                                        qxora_backup_metadata *md, char **buf,
                                                        uint32_t *len);
// The encoded file id (version 6, the id of short id 6): 24 bytes in a new
// *buf; (105, 16) 92982, (105, 7) 92983.
tqv_error_t qxora_agent_xdr_metadata_fd_into_buffer(tqv_logger_t logger, char **buf, int32_t *len);
// The chunk files "<ssname><0>", "<1>", ... of bytes on an open writer; the
// first failing write is the result.
tqv_error_t qxora_agent_write_metadata_chunks(tqv_logger_t logger, tqv_meta_t meta,
                                              const char *ssname, const fileid *fid,
                                              const char *bytes, uint32_t len);

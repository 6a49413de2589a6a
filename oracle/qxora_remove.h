// Removal of backup pieces from the backup server (sbtremove2, and the
// abort of a piece being written): a stream piece's save set is deleted,
// an SBTPC_MAGIC1 piece's metadata and data save sets, and SBTPC_MAGIC2
// pieces' snapshot save sets through qvrsnapck. In catalogue-synchronisation
// mode nothing is deleted: every name is appended to the synchronisation file.
//
// The caller opens the channel's index handles before and closes them after.
// Errors have area 106; save sets deleted before a failure stay deleted.
#pragma once

#include "module/session/tqv_index.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_sbt.h"

constexpr int QXORA_AREA_REMOVE = 106;

// names: null-terminated. A piece the index does not know is skipped; a
// piece's save set is the one its file id names.
tqv_error_t qxora_sbt_remove(qxora_globals_t *ctx, char **names);
// Deletes the piece's metadata save set and the data save set saved at
// data_save_time.
tqv_error_t qxora_sbt_remove_magic1_SS(qxora_globals_t *ctx, const tqv_ssinfo_s *ssinfo,
                                       int64_t data_save_time);
// Runs qvrsnapck once per listed snapshot save set (120 s each).
tqv_error_t qxora_sbt_remove_magic2_SS(qxora_globals_t *ctx, const ssid_lst *list);

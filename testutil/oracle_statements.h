// The statements the Oracle access layer sends for a backup's pieces, sets,
// datafiles and incremental chains, byte for byte as the database receives
// them: the stand-in client library's fixtures answer these texts.
#pragma once

namespace oratest {

// These constants hold SQL text that looks up a backup piece by handle, then the other pieces, the
// set, the datafiles and the spfile that share its set_stamp and set_count, and last the chain of
// increments around one datafile backup. The first two select the set_stamp and set_count that the
// by-key texts filter on. Tabs and runs of spaces are part of each text, so tidying them gives a
// different statement.
inline const char PIECE_BY_NAME[] =
    "select \tv$backup_piece.handle, \tv$backup_piece.set_stamp, \tv$backup_piece.set_count, "
    "\tv$backup_piece.device_type, \tv$backup_piece.recid, \tv$backup_piece.status, "
    "\tv$backup_piece.tag, \tv$backup_piece.piece#, \tv$backup_piece.copy# from "
    "\tv$backup_piece where \tv$backup_piece.handle=:1";
// Disk pieces and those with status D are left out. In SQL a null device_type or status fails the
// != test too, so such rows also drop out.
inline const char PIECES_BY_KEY[] =
    "select \tv$backup_piece.handle, \tv$backup_piece.set_stamp, \tv$backup_piece.set_count, "
    "\tv$backup_piece.device_type, \tv$backup_piece.recid, \tv$backup_piece.status, "
    "\tv$backup_piece.tag, \tv$backup_piece.piece#, \tv$backup_piece.copy#, "
    "\tv$backup_piece.con_id from \tv$backup_piece where \tv$backup_piece.set_stamp='%d' and "
    "\tv$backup_piece.set_count='%d' and \tv$backup_piece.device_type!='DISK' and "
    "\tv$backup_piece.status!='D'";
inline const char SET_BY_KEY[] =
    "select \tv$backup_set.recid, \tv$backup_set.backup_type, \tv$backup_set.incremental_level, "
    "\tv$backup_set_details.device_type from \tv$backup_set, v$backup_set_details where "
    "\tv$backup_set_details.set_stamp=v$backup_set.set_stamp and "
    "\tv$backup_set_details.set_count=v$backup_set.set_count and "
    "\tv$backup_set.set_stamp='%d' and \tv$backup_set.set_count='%d'";
// The (+) makes this an outer join: a file in the backup that v$datafile does not list still gives
// a row, with null name and con_id.
inline const char DATAFILES_BY_KEY[] =
    "select \tv$backup_datafile.recid, \tv$backup_datafile.stamp, \tv$backup_datafile.file#, "
    "\tv$backup_datafile.incremental_level, \tv$backup_datafile.creation_change#, "
    "\tv$backup_datafile.checkpoint_change#, \tv$backup_datafile.incremental_change#, "
    "\tv$backup_datafile.completion_time, \tv$datafile.name, \tv$datafile.con_id from "
    "\tv$backup_datafile, \tv$datafile where \tv$backup_datafile.set_stamp='%d' and "
    "\tv$backup_datafile.set_count='%d' and \tv$backup_datafile.file#=v$datafile.file# (+)";
inline const char SPFILE_BY_KEY[] =
    "select \tv$backup_spfile.recid, \tv$backup_spfile.stamp from \tv$backup_spfile where "
    "\tv$backup_spfile.set_stamp='%d' and \tv$backup_spfile.set_count='%d'";
inline const char CONTROLFILE_BY_KEY[] =
    "select \tv$backup_datafile.recid, \tv$backup_datafile.stamp from \tv$backup_datafile "
    "where \tv$backup_datafile.set_stamp='%d' and \tv$backup_datafile.set_count='%d'";
// The first half walks back to the backups this one builds on, the second forward to those built
// on it. From a row with incremental_change# 500 and checkpoint_change# 900, the first half seeks
// the same file's checkpoint 500, the second its incremental 900. Both halves start at the same
// row, which UNION returns once, so stamp and recid are needed twice, in that order.
inline const char CHAIN[] =
    "select \trecid, stamp, file#, \tset_stamp, set_count, \tincremental_level, "
    "creation_change#, \tcheckpoint_change#, incremental_change#, \tcompletion_time from "
    "        v$backup_datafile start with \tstamp = %d and recid=%d  connect by \tPRIOR "
    "incremental_change# = checkpoint_change# and         PRIOR file# = file# UNION select "
    "        recid, stamp, file#,         set_stamp, set_count,         incremental_level, "
    "creation_change#,         checkpoint_change#, incremental_change#,         "
    "completion_time from         v$backup_datafile start with         stamp = %d and "
    "recid=%d  connect by         PRIOR checkpoint_change# = incremental_change# and        "
    " PRIOR file# = file#";

}  // namespace oratest

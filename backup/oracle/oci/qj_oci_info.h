// What an instance holds, read from its dynamic performance views into the
// result fields and lists of a connected OCI database handle: status and
// version, container or tablespace datafiles, redo logs, temp and control
// files, change numbers, DBID, the archive destination and proxy copies.
// Each returns 0 or -1 (the reason in the debug log, the Oracle text as the
// handle's error text where a statement fails); rows stored before a failure
// stay in the lists.
#pragma once

#include <cstdint>

#include "backup/oracle/oci/qj_oci.h"

// Mode 2: the tablespaces with TS#; any other: get_tbsp_and_datafiles.
int qj_oci_read_tablespaces(qj_oci_database *db, int mode);
// Status, version, instance name, container flag, then the containers' or
// tablespaces' datafiles, log members, log groups and temp files. An
// instance that is only started fails with the not-mounted text (113795).
int get_tbsp_and_datafiles(qj_oci_database *db);
// The chain's steps: each runs the next when its rows are done.
int qj_oci_get_logfiles(qj_oci_database *db);
int qj_oci_get_log_groups(qj_oci_database *db);
int qj_oci_get_tempfiles(qj_oci_database *db);
int qj_oci_get_controlfiles(qj_oci_database *db);
int qj_oci_get_tablespaces(qj_oci_database *db);
int qj_oci_get_database_basic_info(qj_oci_database *db);
int qj_oci_get_database_dbid(qj_oci_database *db);
int qj_oci_get_current_scn(qj_oci_database *db);
int qj_oci_get_max_log_sequence(qj_oci_database *db);
// The fast recovery area's name as the archive destination when the
// database archives its logs to it, else none.
int qj_oci_query_arch_dest_fra(qj_oci_database *db);
// The max resetlogs change, and its time as text in date_format.
int qj_oci_get_max_resetlogs_change_timestamp(qj_oci_database *db, const char *date_format);
// Max backup SCN and sequence into the handle, the SCN's time as
// "DD/MM/YYYY-HH24:MI:SS" text into max_bkp_time (256 bytes); the control
// file's views, or with from_controlfile 0 the catalogue's for db_key.
int qj_oci_get_max_bkp_pit(char *max_bkp_time, qj_oci_database *db, int from_controlfile,
                           uint64_t db_key);
// New arrays of tablespace names ended by none (names and array the
// caller's); at most as many names as the count statement gave.
int qj_oci_get_rollback_tbsp(qj_oci_database *db, char ***names);
int qj_oci_get_undo_tablespaces(qj_oci_database *db, char ***names);
int qj_oci_get_temporary_tablespaces(qj_oci_database *db, char ***names);
// A new text into *out, which must be none on entry; -1 for an empty value.
int qj_oci_get_undo_tbsp_name(qj_oci_database *db, char **out);
int qj_oci_get_FRA_status(qj_oci_database *db, char **out);
// 1 container database, 0 not (or a version below 12: no query), -1 failed.
int is_container_database(qj_oci_database *db);
// 1 when the number before the first "." of the handle's version is above 11.
int qj_oci_version_is_12_or_later(const qj_oci_database *db);
// 1 when the query ran (the proxy copies field tells the answer), 0 when it
// failed (field 0). from_controlfile 0 reads the recovery catalogue's view.
int find_proxy_copy(qj_oci_database *db, int from_controlfile);

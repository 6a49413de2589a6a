// The SAP IQ database backup: login, version and database checks, the
// driver's XBSA session, the BACKUP DATABASE statement and the directory
// entries made from the IQ backup history. One thread.
#pragma once

#include <cstddef>
#include <string>

#include "backup/iq/iq_client.h"
#include "backup/iq/iq_dir_entries.h"
#include "backup/iq/iq_options.h"
#include "xbsa/xbsa.h"

struct dosdirentry;

// The driver's own XBSA session and the database name in the local code set.
struct iq_bsa_session {
    BSA_Handle handle = 0;  // 0 until logged in
    std::string database;
};

// The whole backup of o's database. A ring record, absent on success.
errinfo *iq_do_backups(iq_options *o);
// 1 success, 0 failure (each failure reported where it happens).
int backup_db(CS_COMMAND *cmd, iq_options *o);
int start_database_backup(CS_COMMAND *cmd, iq_options *o);
// Empty when the selective type is invalid or the specifier cannot be made.
std::string create_backup_command(iq_options *o);
std::string create_backup_history_condition(iq_options *o);
// 1 when a full backup of selective type 0 or o's type is stored.
int find_full_backup(BSA_Handle handle, iq_options *o);
int iq_objdesc_get_level(const char *info);
int iq_objdesc_get_backup_type(const char *info);
int iq_query_backup_history(CS_COMMAND *cmd, iq_history_rows *rows, const char *condition,
                            tqv_logger_t logger);
int iq_login_to_bsa(iq_bsa_session *session, iq_options *o);
int iq_logout_from_bsa(BSA_Handle handle, int vote);
int create_iq_directory_entries(BSA_Handle handle, iq_options *o, iq_history_rows *rows);
// Frees every node of a name list and empties the slot; an empty or absent slot is left alone.
void iq_free_name_list(dosdirentry **list);
// On failure the XBSA session has been ended and err holds the reason.
int iq_create_bh_dir_entry(BSA_Handle handle, iq_options *o, iq_history_rows *rows, char *err,
                           size_t size);
// The signal handler's flag, read before the statement is sent.
extern volatile int iq_cancel_flag;

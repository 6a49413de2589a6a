// The Ensemblo parameter record that both programs fill and pass everywhere,
// the process-wide interruption hook, and the message functions with which
// every Ensemblo operation reports unset or invalid parameters, failed calls
// and failed commands.
//
// State: one record per run, used from one thread. It owns every text, list
// and holder it points to; ensb_parms_destroy releases the members and the
// caller frees the record itself. The hook is one process-wide pointer,
// absent by default; a program installs it at start and never changes it
// while an operation runs.
#pragma once

#include <cstdint>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/protocols/mdb_xdr.h"

// The appliance location of a save set and the state of its mount.
struct ensb_mount_info_t {
    char *user;
    char *password;  // secret: only handed to the transport and the mount tool
    char *remote_host_name;
    char *remote_path_name;
    char *storage_unit_name;
    char *directory_name;
    char *mount_point;
    int32_t device_type;  // 1: the deduplicating appliance
    int32_t connection;   // -1: not connected
    int32_t saved_mode;   // not 0: mounted by this run
    int32_t no_leading_slash;
};

// The PostgreSQL WAL archiving options ("-o pg_f_opt=%f -o pg_p_opt=%p").
struct ensb_app_opts_t {
    char *pg_f_opt;
    char *pg_p_opt;
};

struct ensb_backup_cfg_t {
    tqv_parms_list_t *backup_comm_parms_list;
    tqv_parms_list_t *full_backup_parms_list;
    tqv_parms_list_t *incr_backup_parms_list;
    tqv_parms_list_t *txnlog_backup_parms_list;
};

struct ensb_recover_cfg_t {
    tqv_parms_list_t *recover_parms_list;
};

struct qj_replace_t;

struct ensb_parms_t {
    tqv_logger_t logger;
    char *diag_dest;
    int32_t debug_level;
    int32_t startup_logged;
    char *client_name;
    char *server_name;
    int64_t savetime;
    int32_t job_started;
    int32_t quiet;
    ensb_app_opts_t **app_opts;  // holder; the record inside is made on first use
    char *recover_list_file;
    uint64_t files_size;
    uint64_t files_count;
    char *job_host;
    char *save_set_name;
    attr *ss_attrs;
    int64_t last_alive;
    int64_t alive_interval;
    ssid_t ssid;  // all bits set while unset
    uint64_t clone_id;
    uint64_t retrieve_id;
    ensb_mount_info_t *mount_info;
    tqv_parms_list_t *parms_list;
    ensb_backup_cfg_t *backup_cfg;
    ensb_recover_cfg_t *recover_cfg;
    int32_t list_mode;
    int32_t verbose;
    int32_t raw_log_open;
    int32_t checksum;  // the backup records each file's CRC in the metadata (QVR_CHECKSUM)
    // The WAL file restored beside its path, renamed to it once the run succeeded.
    qj_replace_t *wal_pending;
};

// Returns an error once a stop signal has arrived, else nothing.
typedef errinfo *(*ensb_interrupt_hook_t)();
extern ensb_interrupt_hook_t ensb_interrupt_hook;
// The hook's error, or nothing when no hook is installed or it reports none.
errinfo *ensb_check_interrupt();

// A zero-filled record with empty holders, connection -1 and ssid all ones;
// an absent out-parameter does nothing. Memory never fails (xcalloc).
void ensb_parms_create(ensb_parms_t **parms);
// Releases the members (the password wiped first), an open appliance
// connection with the transport initialisation that opened it, not the
// record and not its three holder records; absent ones are accepted.
void ensb_parms_destroy(tqv_logger_t logger, ensb_parms_t **parms);
// Frees the record and the holders that ensb_parms_destroy leaves, and
// clears *parms.
void ensb_parms_free(ensb_parms_t **parms);

// The message functions: a new record (the calling thread's ring, released
// with err_free), also logged without its line end at level 0; nothing for
// an absent name. All of code 53000.
errinfo *ensb_msg_parm_not_set(tqv_logger_t logger, const char *name);
// 180061 with a value, 180062 ("is not supported") without one.
errinfo *ensb_msg_parm_invalid(tqv_logger_t logger, const char *name, const char *value);
// A WAL file name given with -f, on the backup and the restore side alike:
// one name inside the archive directory (not empty, no "/", neither "." nor
// ".."), else 180061 for "pg_f_opt". Absent: 180062.
errinfo *ensb_check_wal_name(tqv_logger_t logger, const char *name);
// The error number and its system text.
errinfo *ensb_msg_function_failed(tqv_logger_t logger, const char *function, int error_number);
// 182247 with a text, 182248 without one.
errinfo *ensb_msg_command_failed(tqv_logger_t logger, const char *command, const char *text,
                                 int exit_code);

// The record of a module error, which is destroyed; nothing for none.
errinfo *ensb_from_tqv_error(tqv_error_t err);
// The rendered text without its trailing line end, in buf; "" for none.
const char *ensb_errinfo_text(const errinfo *err, char *buf, size_t size);

// The programs' small helpers: an error's text as ensb_errinfo_text gives it;
// logging it at level 0 (nothing for none), and with ensb_log_drop freeing it
// too; a text parameter ("" when unset; *err gets the record of a failed
// read); replacing an owned text with a copy (absent clears it).
std::string ensb_error_text(const errinfo *err);
void ensb_log_error(tqv_logger_t logger, const errinfo *err);
void ensb_log_drop(tqv_logger_t logger, errinfo *err);
std::string ensb_parms_text(tqv_parms_list_t *list, const char *name, errinfo **err);
void ensb_replace_text(char **slot, const char *text);

// Logs the text as a message record and, unless quiet, prints it on standard
// error; trim removes white space around it first. An empty text does nothing.
void ensb_print_msg(tqv_logger_t logger, const char *text, int quiet, int trim);
// The vector at level 5: the title, then "\t%s[%d]=%s" with a name or
// "\t[%02d]: %s" without; skip_qvr leaves out (and does not count) entries
// that begin with "QVR".
void ensb_log_charpp(tqv_logger_t logger, const char *title, const char *name, int skip_qvr,
                     char *const *vector);
// Frees every text of a NULL-terminated vector, then the vector; clears the holder.
void ensb_free_argv(char ***vector);

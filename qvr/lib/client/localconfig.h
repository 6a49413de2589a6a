// Local configuration sources and process-level services: the servers file
// and the local agent's "servers" attribute, the per-program debug level and
// log file files, the open-files limit, the server's disk-space monitoring
// switches, the notification command and the system-log fallback.
//
// No function takes a lock of its own. The debug level and message log the
// debug files change are process-wide; each database call opens and closes
// its own connection. Returned errors come from the thread's error ring.
#pragma once

struct attr;
struct errinfo;
struct val;

// Adds the file's entries (sorted, no duplicates) to *list. A missing
// default file is silent; an unreadable given file prints message 86942; an
// entry with a blank or tab is skipped with message 101634.
val *qvr_read_servers_file(const char *file, val **list);
// Adds the local agent's "servers" values to *list; unchanged when the
// database cannot be reached (a debug line says why).
val *qvr_read_servers_attribute(val **list);
// Moves `server` (compared with case) to the head of the local agent's
// "servers" values; a resource without "servers" is left alone.
errinfo *qvr_update_last_known_server(const char *server);

// Applies the first "qvrdebugconfig" line for this program; returns the
// debug level afterwards.
int qvr_read_debug_config_file();
// Opens this program's log file named in "qvrcustomlogfilepath".
void qvr_read_custom_log_filepath();
// Raises the soft open-files limit towards 5632 (at most the hard limit).
void qvr_set_file_descriptor_limit();

int is_ds_monitoring_at_data_zone_enabled(const char *server);
int is_ds_monitoring_at_client_enabled(const char *server, const char *client);

// "name=value" items of at most 33 attributes joined by separator ("NULL"
// for an attribute without a first value); a new string, absent for none.
char *build_notification_args(const attr *list, const char *separator);
// Starts `program -N <args>` without waiting, as an argument vector (no
// shell sees the values); message 133355 when it cannot be started.
errinfo *send_notification_snmp(const char *program, const attr *list);

// Posts the message to standard error, the system log and the console.
void systemlog_service(errinfo *err);

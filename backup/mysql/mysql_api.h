// The MySQL client access layer: questions to a running MySQL server through
// the connector (settings, binary logs, replication, databases and tables),
// and two local look-ups: the host's my.cnf files and the directories that
// hold mysqlbackup.
//
// The handle is the connector connection, with its cache of the server's
// variables; it lives from mysql_api_connect to mysql_api_disconnect, and
// the connector process exactly as long. One thread per handle. Errors are
// records (code 53000) the caller frees, absent on success; string and list
// outputs are new and the caller's. mysql_api_connect ignores SIGPIPE for
// the whole process, for good.
#pragma once

#include "backup/mysql/mysqlclnt.h"

struct mysql_table_node {
    attr *status;  // owned copy of the table's status columns
    mysql_table_node *next;
};

struct mysql_db_node {
    mysql_db_node *next;
    char *name;  // owned
    mysql_table_node *tables;
};

// Starts and connects <lib_dir>libmysqlclient.so's connector (lib_dir ends
// in "/"). Empty texts and a port of 0 are left out of the parameters. On
// failure no connector is left running and *handle is untouched.
errinfo *mysql_api_connect(mysqlclnt_conn **handle, tqv_logger_t logger, const char *lib_dir,
                           const char *host, const char *user, const char *password, int port,
                           const char *socket, const char *mycnf);
// Closes the connector and frees the handle; absent is ignored.
void mysql_api_disconnect(mysqlclnt_conn *handle, tqv_logger_t logger);

errinfo *mysql_api_get_server_ver(mysqlclnt_conn *handle, tqv_logger_t logger, char **version);
// Sets *enabled to 1 when log_bin is "on" in any case; otherwise untouched.
errinfo *mysql_api_is_binlog_enabled(mysqlclnt_conn *handle, tqv_logger_t logger, int *enabled);
errinfo *mysql_api_get_bin_logs(mysqlclnt_conn *handle, tqv_logger_t logger, val **vl);
errinfo *mysql_api_flush_logs(mysqlclnt_conn *handle, tqv_logger_t logger);
errinfo *mysql_api_purge_logs(mysqlclnt_conn *handle, tqv_logger_t logger, const char *log_name);
// *enabled 0, then 1 when the replica status has a non-empty first value.
errinfo *mysql_api_replication_enabled(mysqlclnt_conn *handle, tqv_logger_t logger, int *enabled);
// Databases and their tables' status in the server's order; on failure what
// was built stays in *db_list for mysql_api_free_db_list.
errinfo *mysql_api_get_db_visiblity(mysqlclnt_conn *handle, tqv_logger_t logger,
                                    mysql_db_node **db_list);
// Logs the server's variables; failures are only logged.
void mysql_api_log_instance_info(mysqlclnt_conn *handle, tqv_logger_t logger);
errinfo *mysql_api_shutdown(mysqlclnt_conn *handle, tqv_logger_t logger);
errinfo *mysql_api_stat(mysqlclnt_conn *handle, tqv_logger_t logger, char **stat_pp);
errinfo *mysql_api_get_datadir(mysqlclnt_conn *handle, tqv_logger_t logger, char **dir_name);
errinfo *mysql_api_get_log_bin_basename(mysqlclnt_conn *handle, tqv_logger_t logger,
                                        char **base_name);
errinfo *mysql_api_get_max_binlog_size(mysqlclnt_conn *handle, tqv_logger_t logger,
                                       char **size_str_p);
errinfo *mysql_api_get_innodb_log_file_size(mysqlclnt_conn *handle, tqv_logger_t logger,
                                            char **size_str);
errinfo *mysql_api_get_innodb_log_files_in_group(mysqlclnt_conn *handle, tqv_logger_t logger,
                                                 int *number_p);
errinfo *mysql_api_get_socket(mysqlclnt_conn *handle, tqv_logger_t logger, char **socket_name);
errinfo *mysql_api_get_port(mysqlclnt_conn *handle, tqv_logger_t logger, char **port_str_p);

// The my.cnf files present, in search order, appended to *vl.
errinfo *mysql_api_get_cnf_files(tqv_logger_t logger, val **vl);
// "/usr/bin" when it holds mysqlbackup, then /opt/mysql/<meb-*>/bin;
// always succeeds.
errinfo *mysql_api_get_meb_dirs(tqv_logger_t logger, val **vl);

void mysql_api_print_db_list(const mysql_db_node *db_list);
void mysql_api_free_db_list(mysql_db_node *db_list);

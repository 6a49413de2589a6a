// The client side of the MySQL client connector krixmysqlclient: starting
// and stopping the connector and one operation per request over its pipes.
//
// State of a connection (one thread; requests and replies alternate): the
// read end of the reply pipe and the write end of the request pipe, both
// open until mysqlclnt_destroy_cn; the connector's pid, reaped only there;
// the creator's pid; the server variables of request 9, fetched at most
// once. Errors are records (number 0, code 53000) the caller frees. The
// caller ignores SIGPIPE, so a connector that went away fails a write. The
// connect parameters (the password among them) travel only over the pipe.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "backup/mysql/mysqlclnt_wire.h"

struct mysqlclnt_conn {
    int32_t read_fd;
    int32_t write_fd;
    int32_t child_pid;
    int32_t own_pid;
    attr *instance_info;
};

// Request codes.
enum : int32_t {
    MYSQLCLNT_CONNECT = 1,
    MYSQLCLNT_GET_BIN_LOGS = 2,
    MYSQLCLNT_FLUSH_LOGS = 3,
    MYSQLCLNT_PURGE_BIN_LOGS = 4,
    MYSQLCLNT_GET_SLAVE_STATUS = 5,
    MYSQLCLNT_SHOW_DATABASES = 6,
    MYSQLCLNT_SHOW_TABLES = 7,
    MYSQLCLNT_SHOW_TABLE_STATUS = 8,
    MYSQLCLNT_GET_INSTANCE_INFO = 9,
    MYSQLCLNT_SHUTDOWN = 10,
    MYSQLCLNT_STAT = 11,
    MYSQLCLNT_CLOSE = 12,
};

// Starts <binary directory>/krixmysqlclient with the library's directory on
// LD_LIBRARY_PATH; *mysqlclnt_p gets a connection the caller ends with
// mysqlclnt_destroy_cn. Takes the waits' settings from the environment.
errinfo *mysqlclnt_create_cn(tqv_logger_t logger, const char *lib_pathname, int debug_level,
                             mysqlclnt_conn **mysqlclnt_p);
// Sends "close" without waiting for the answer, waits for the connector up
// to the exit wait limit, then kills and reaps it; closes and frees all.
// Never fails; an absent connection is ignored.
void mysqlclnt_destroy_cn(tqv_logger_t logger, mysqlclnt_conn *clnt_cb);

errinfo *mysqlclnt_connect(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, const attr *parms);
errinfo *mysqlclnt_get_bin_logs(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, val **file_list_pp);
errinfo *mysqlclnt_flush_logs(tqv_logger_t logger, mysqlclnt_conn *clnt_cb);
errinfo *mysqlclnt_purge_bin_logs(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                  const char *log_file_name);
errinfo *mysqlclnt_get_slave_status(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                    val **status_list_pp);
errinfo *mysqlclnt_show_databases(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, val **db_list_pp);
errinfo *mysqlclnt_show_tables(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, const char *db_name,
                               val **table_list_pp);
errinfo *mysqlclnt_show_table_status(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                     const char *db_name, const char *table_name,
                                     attr **table_attr_pp);
// A copy of the cached variables (fetched on first use) for the caller.
errinfo *mysqlclnt_get_instance_info(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                     attr **info_attr_pp);
errinfo *mysqlclnt_shutdown_mysql(tqv_logger_t logger, mysqlclnt_conn *clnt_cb);
errinfo *mysqlclnt_mysql_stat(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, char **stat_str_p);
errinfo *mysqlclnt_close(tqv_logger_t logger, mysqlclnt_conn *clnt_cb);

// One request without body: a value-list reply, or none (*ret_val_p 1 when
// the result is an error, else 0).
errinfo *mysqlclnt_proc_with_val_result(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, int32_t code,
                                        const char *cmd_str, val **val_pp);
errinfo *mysqlclnt_proc_with_int_result(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, int32_t code,
                                        const char *cmd_str, int *ret_val_p);

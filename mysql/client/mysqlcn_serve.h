// krixmysqlclient's side of the MySQL client connector: its state, the
// handler of each request and the program's run, over the messages and
// channel functions of backup/mysql/mysqlclnt_wire.h.
//
// State (mysqlcn_ctx, one per process, one thread): the request pipe's read
// end and the reply pipe's write end, open until mysqlcn_close (then -1);
// the parent's and the own process id; `lib_handle`, the client library
// with its connection, present from a successful connect until
// mysqlcn_close or the next connect. Each handler answers its request with
// exactly one message, except when the reply pipe is gone.
#pragma once

#include <cstdint>

#include "backup/mysql/mysqlclnt_wire.h"
#include "mysql/client/mysqlcn_lib.h"

struct mysqlcn_ctx {
    int32_t read_fd;
    int32_t write_fd;
    int32_t parent_pid;
    int32_t own_pid;
    void *unused;
    mysqlcn_lib *lib_handle;
};

// Each handler takes the request's head, reads the request's body from
// ctx->read_fd and answers on ctx->write_fd, reusing the head. Its result is
// its own error (the reply then carried the error list) or, after success,
// the error of sending the reply; the caller frees it.
errinfo *mysqlcn_connect(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_get_bin_logs(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_flush_logs(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_purge_bin_logs(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_get_slave_status(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_show_databases(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_show_tables(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_show_table_status(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_get_instance_info(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_shutdown_mysql(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
errinfo *mysqlcn_mysql_stat(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);
// Disconnects and unloads the library, answers a given head with an empty
// reply, then closes both descriptors. Never fails.
void mysqlcn_close(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head);

// The whole program after its command line was found to be no option:
// argv[1..4] are the two descriptors, the parent's pid and the debug level.
// Returns the exit status (0, or 1 when the last request failed).
int mysqlcn_run(int argc, char **argv);

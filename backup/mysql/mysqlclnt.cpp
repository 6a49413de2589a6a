// The connector's start and end, and its twelve requests.
#include "backup/mysql/mysqlclnt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backup/mysql/mysql_errors.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/errtype.h"
#include "module/app/krix_install.h"
#include "module/app/tqv_client.h"
#include "liblocal/text/qjtime.h"

namespace {

using mysql_errors::fail;
using mysql_errors::logged;

constexpr int Code = 53000;
constexpr int Detail = 5;
// The connector's spawn flags.
constexpr uint32_t Spawn_flags = 130;

// Sends the head {code, 0, 0, 0}, with a body when `send` is given, and
// reads the reply head, which must answer that request.
errinfo *exchange(tqv_logger_t logger, mysqlclnt_conn *conn, int32_t code,
                  const std::function<errinfo *(mysqlclnt_msghead *)> &send,
                  mysqlclnt_msghead *reply)
{
    mysqlclnt_msghead head{code, 0, 0, 0};
    errinfo *err = send ? send(&head) : mysqlclnt_send_msghead(logger, conn->write_fd, &head);
    if (err)
        return err;
    if ((err = mysqlclnt_recv_msghead(logger, conn->read_fd, reply)))
        return err;
    if (reply->code != code)
        return msg_create(0, Code, "The reply to request %d came for request %d.", ARGDESC_INT,
                          inttostr(code), ARGDESC_INT, inttostr(reply->code));
    return nullptr;
}

bool failed(const mysqlclnt_msghead &reply)
{
    return reply.status != 0 || reply.error != 0;
}

// The connector's error list rendered into the text `make` builds.
errinfo *remote_error(tqv_logger_t logger, mysqlclnt_conn *conn, const mysqlclnt_msghead &reply,
                      const std::function<errinfo *(const char *)> &make)
{
    attr *list = nullptr;
    errinfo *read = mysqlclnt_recv_attrlist(logger, conn->read_fd,
                                            static_cast<uint32_t>(reply.length), &list);
    if (read) {
        tqv_log_errinfo(logger, read);
        err_free(read);
        return fail("The mysqlclnt_recv_attrlist operation failed.");
    }
    char *text = mysqlcn_attr_str(logger, list);
    errinfo *err = make(text ? text : "");
    free(text);
    attrlist_free(list);
    return err;
}

errinfo *remote_cmd_error(tqv_logger_t logger, mysqlclnt_conn *conn, const mysqlclnt_msghead &reply,
                          const char *cmd)
{
    return remote_error(logger, conn, reply, [&](const char *text) {
        return msg_create(0, Code, "The MySQL '%s' operation failed with remote side: %s.\n",
                          ARGDESC_STRING, cmd, ARGDESC_STRING, text);
    });
}

errinfo *remote_status_error(tqv_logger_t logger, mysqlclnt_conn *conn,
                             const mysqlclnt_msghead &reply)
{
    return remote_error(logger, conn, reply, [&](const char *text) {
        return msg_create(0, Code,
                          "The MySQL 'show table status' operation failed with remote side: %s.\n",
                          ARGDESC_STRING, text);
    });
}

// Waits for the connector's end (heard at once) up to the exit wait limit,
// then kills it. Returns what waitchild returned.
pid_t reap_child(tqv_logger_t logger, pid_t pid, int *status)
{
    const int limit_ms = mysqlclnt_get_settings().exit_wait_limit_ms;
    pid_t got = qj_wait_child_until(pid, status, qj_deadline_after_ms(limit_ms));
    if (got == 0) {
        tqv_logger_msg_level(logger, Detail,
                             "The child process '%d' did not end in %d ms: killing it.",
                             static_cast<int>(pid), limit_ms);
        kill(pid, SIGKILL);
        got = waitchild(pid, status, 0);
    }
    return got;
}

void log_child_end(tqv_logger_t logger, pid_t want, pid_t got, int status)
{
    if (got < 0) {
        int e = errno;
        tqv_logger_msg_level(logger, Detail, "The waitchild operation failed: %d, %s.", e,
                             strerror(e));
    } else if (got != want) {
        tqv_logger_msg_level(logger, Detail, "The waitchild operation did not return the PID '%d'.",
                             static_cast<int>(want));
    } else if (WIFEXITED(status)) {
        tqv_logger_msg_level(logger, Detail, "The child process '%d' exit with '%d'.",
                             static_cast<int>(got), WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        tqv_logger_msg_level(logger, Detail, "The child process '%d' exit due to a signal '%d'.",
                             static_cast<int>(got), WTERMSIG(status));
    } else {
        tqv_logger_msg_level(logger, Detail, "The child process '%d' stopped.",
                             static_cast<int>(got));
    }
}

std::string ld_library_path_entry(const std::string &dir)
{
    const char *old = getenv("LD_LIBRARY_PATH");
    if (old && *old)
        return "LD_LIBRARY_PATH=" + std::string(old) + ":" + dir;
    return "LD_LIBRARY_PATH=" + dir;
}

}  // namespace

errinfo *mysqlclnt_create_cn(tqv_logger_t logger, const char *lib_pathname, int debug_level,
                             mysqlclnt_conn **mysqlclnt_p)
{
    return logged(logger, "mysqlclnt_create_cn", [&]() -> errinfo * {
        if (!lib_pathname)
            return fail("The 'lib_pathname' is NULL.");
        if (!mysqlclnt_p)
            return fail("The 'mysqlclnt_p' is NULL.");
        mysqlclnt_load_settings();
        const char *slash = strrchr(lib_pathname, '/');
        if (!slash)
            return msg_create(0, Code, "The 'lib_pathname' has incorrect value: %s.",
                              ARGDESC_STRING, lib_pathname);
        std::string env_entry = ld_library_path_entry(
            std::string(lib_pathname, static_cast<size_t>(slash - lib_pathname)));
        int request[2], reply[2];
        if (pipe2(request, O_CLOEXEC) != 0)
            return msg_create(0, Code, "The 'pipe' operation failed: %d, %s.", ARGDESC_INT,
                              inttostr(errno), ARGDESC_STRING, strerror(errno));
        if (pipe2(reply, O_CLOEXEC) != 0) {
            int e = errno;
            close(request[0]);
            close(request[1]);
            return msg_create(0, Code, "The 'pipe' operation failed: %d, %s.", ARGDESC_INT,
                              inttostr(e), ARGDESC_STRING, strerror(e));
        }
        char *bindir = find_krix_kxsap_bin_dir();
        std::string program = std::string(bindir ? bindir : "") + "/krixmysqlclient";
        free(bindir);
        std::vector<std::string> args = {program, std::to_string(request[0]),
                                         std::to_string(reply[1]), std::to_string(getpid()),
                                         std::to_string(debug_level)};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Beside the library path only the product root, the connector's
        // server wait and a test's system root pass: its logs go where the
        // caller's do.
        std::vector<std::string> env_text = {env_entry};
        for (const char *name : {"QVR_DIR_PATH", "QVR_MYSQL_SERVER_WAIT_S"})
            if (const char *value = qj_getenv(name))
                env_text.push_back(std::string(name) + "=" + value);
        if (!qj_sysroot().empty())
            env_text.push_back("KRIX_SYSROOT=" + qj_sysroot());
        std::vector<char *> envp;
        for (std::string &entry : env_text)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        spawn_keepfd keep[2] = {{request[0], 0}, {reply[1], 0}};
        // Only the child's copies may cross the exec.
        fcntl(request[0], F_SETFD, 0);
        fcntl(reply[1], F_SETFD, 0);
        pid_t pid = spawn_as_user(Spawn_flags, argv.data(), keep, 2, nullptr, envp.data(), nullptr,
                                  nullptr, 1);
        int e = errno;
        close(request[0]);
        close(reply[1]);
        if (pid < 0) {
            close(request[1]);
            close(reply[0]);
            return msg_create(0, Code, "Unable to run the '%s' process: %s.", ARGDESC_STRING,
                              program.c_str(), ARGDESC_STRING, strerror(e));
        }
        auto *conn = static_cast<mysqlclnt_conn *>(calloc(1, sizeof(mysqlclnt_conn)));
        if (!conn) {
            close(request[1]);
            close(reply[0]);
            kill(pid, SIGKILL);
            int status;
            waitchild(pid, &status, 0);
            return fail("Could not allocate memory.");
        }
        *conn = {reply[0], request[1], pid, getpid(), nullptr};
        *mysqlclnt_p = conn;
        return nullptr;
    });
}

void mysqlclnt_destroy_cn(tqv_logger_t logger, mysqlclnt_conn *clnt_cb)
{
    tqv_logger_entry_msg(logger, "mysqlclnt_destroy_cn");
    if (clnt_cb) {
        int status = 0;
        pid_t pid = clnt_cb->child_pid;
        if (pid > 0 && waitchild(pid, &status, WNOHANG) == 0) {
            mysqlclnt_msghead head{MYSQLCLNT_CLOSE, 0, 0, 0};
            err_free(mysqlclnt_send_msghead(logger, clnt_cb->write_fd, &head));
            log_child_end(logger, pid, reap_child(logger, pid, &status), status);
        } else if (pid > 0) {
            log_child_end(logger, pid, pid, status);
        }
        for (int32_t *fd : {&clnt_cb->read_fd, &clnt_cb->write_fd})
            if (*fd >= 0)
                close(*fd);
        attrlist_free(clnt_cb->instance_info);
        free(clnt_cb);
    }
    tqv_logger_exit_msg_errinfo(logger, "mysqlclnt_destroy_cn", nullptr);
}

errinfo *mysqlclnt_proc_with_val_result(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, int32_t code,
                                        const char *cmd_str, val **val_pp)
{
    return logged(logger, "mysqlclnt_proc_with_val_result", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!cmd_str)
            return fail("The 'cmd_str' is NULL.");
        if (!val_pp)
            return fail("The 'val_pp' is NULL.");
        mysqlclnt_msghead reply{};
        if (errinfo *err = exchange(logger, clnt_cb, code, nullptr, &reply))
            return err;
        if (failed(reply))
            return remote_cmd_error(logger, clnt_cb, reply, cmd_str);
        return mysqlclnt_recv_vallist(logger, clnt_cb->read_fd, static_cast<uint32_t>(reply.length),
                                      val_pp);
    });
}

errinfo *mysqlclnt_proc_with_int_result(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, int32_t code,
                                        const char *cmd_str, int *ret_val_p)
{
    errinfo *err = logged(logger, "mysqlclnt_proc_with_int_result", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!cmd_str)
            return fail("The 'cmd_str' is NULL.");
        if (!ret_val_p)
            return fail("The 'ret_val_p' is NULL.");
        mysqlclnt_msghead reply{};
        if (errinfo *e = exchange(logger, clnt_cb, code, nullptr, &reply))
            return e;
        if (failed(reply) || reply.length != 0)
            return remote_cmd_error(logger, clnt_cb, reply, cmd_str);
        return nullptr;
    });
    if (ret_val_p)
        *ret_val_p = err ? 1 : 0;
    return err;
}

errinfo *mysqlclnt_connect(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, const attr *parms)
{
    return logged(logger, "mysqlclnt_connect", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!parms)
            return fail("The 'parms' is NULL.");
        mysqlclnt_msghead reply{};
        auto send = [&](mysqlclnt_msghead *head) {
            return mysqlclnt_send_attrlist(logger, clnt_cb->write_fd, head, parms);
        };
        if (errinfo *err = exchange(logger, clnt_cb, MYSQLCLNT_CONNECT, send, &reply))
            return err;
        if (reply.length == 0 && !failed(reply))
            return nullptr;
        return remote_error(logger, clnt_cb, reply, [](const char *text) {
            return msg_create(0, Code, "The MySQL connect operation failed with remote side: %s.\n",
                              ARGDESC_STRING, text);
        });
    });
}

errinfo *mysqlclnt_get_bin_logs(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, val **file_list_pp)
{
    return logged(logger, "mysqlclnt_get_bin_logs", [&]() -> errinfo * {
        if (!file_list_pp)
            return fail("The 'file_list_pp' is NULL.");
        return mysqlclnt_proc_with_val_result(logger, clnt_cb, MYSQLCLNT_GET_BIN_LOGS,
                                              "show binary logs", file_list_pp);
    });
}

errinfo *mysqlclnt_get_slave_status(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                    val **status_list_pp)
{
    return logged(logger, "mysqlclnt_get_slave_status", [&]() -> errinfo * {
        if (!status_list_pp)
            return fail("The 'status_list_pp' is NULL.");
        return mysqlclnt_proc_with_val_result(logger, clnt_cb, MYSQLCLNT_GET_SLAVE_STATUS,
                                              "show slave status", status_list_pp);
    });
}

errinfo *mysqlclnt_show_databases(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, val **db_list_pp)
{
    return logged(logger, "mysqlclnt_show_databases", [&]() -> errinfo * {
        if (!db_list_pp)
            return fail("The 'db_list_pp' is NULL.");
        return mysqlclnt_proc_with_val_result(logger, clnt_cb, MYSQLCLNT_SHOW_DATABASES,
                                              "show databases", db_list_pp);
    });
}

namespace {

errinfo *int_request(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, const char *fn, int32_t code,
                     const char *cmd)
{
    return logged(logger, fn, [&]() -> errinfo * {
        int failed_flag = 0;
        return mysqlclnt_proc_with_int_result(logger, clnt_cb, code, cmd, &failed_flag);
    });
}

}  // namespace

errinfo *mysqlclnt_flush_logs(tqv_logger_t logger, mysqlclnt_conn *clnt_cb)
{
    return int_request(logger, clnt_cb, "mysqlclnt_flush_logs", MYSQLCLNT_FLUSH_LOGS, "flush logs");
}

errinfo *mysqlclnt_shutdown_mysql(tqv_logger_t logger, mysqlclnt_conn *clnt_cb)
{
    return int_request(logger, clnt_cb, "mysqlclnt_shutdown_mysql", MYSQLCLNT_SHUTDOWN, "shutdown");
}

errinfo *mysqlclnt_close(tqv_logger_t logger, mysqlclnt_conn *clnt_cb)
{
    return int_request(logger, clnt_cb, "mysqlclnt_close", MYSQLCLNT_CLOSE, "close");
}

errinfo *mysqlclnt_purge_bin_logs(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                  const char *log_file_name)
{
    return logged(logger, "mysqlclnt_purge_bin_logs", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!log_file_name)
            return fail("The 'log_file_name' is NULL.");
        mysqlclnt_msghead reply{};
        auto send = [&](mysqlclnt_msghead *head) {
            return mysqlclnt_send_string(logger, clnt_cb->write_fd, head, log_file_name);
        };
        if (errinfo *err = exchange(logger, clnt_cb, MYSQLCLNT_PURGE_BIN_LOGS, send, &reply))
            return err;
        if (reply.length == 0 && !failed(reply))
            return nullptr;
        return remote_error(logger, clnt_cb, reply, [&](const char *text) {
            return msg_create(0, Code,
                              "The MySQL 'purge binary logs to %s' operation failed with remote "
                              "side: %s.\n",
                              ARGDESC_STRING, log_file_name, ARGDESC_STRING, text);
        });
    });
}

errinfo *mysqlclnt_show_tables(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, const char *db_name,
                               val **table_list_pp)
{
    return logged(logger, "mysqlclnt_show_tables", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!db_name)
            return fail("The 'db_name' is NULL.");
        if (!table_list_pp)
            return fail("The 'table_list_pp' is NULL.");
        mysqlclnt_msghead reply{};
        auto send = [&](mysqlclnt_msghead *head) {
            return mysqlclnt_send_string(logger, clnt_cb->write_fd, head, db_name);
        };
        if (errinfo *err = exchange(logger, clnt_cb, MYSQLCLNT_SHOW_TABLES, send, &reply))
            return err;
        if (failed(reply))
            return remote_cmd_error(logger, clnt_cb, reply, "show tables");
        return mysqlclnt_recv_vallist(logger, clnt_cb->read_fd, static_cast<uint32_t>(reply.length),
                                      table_list_pp);
    });
}

errinfo *mysqlclnt_show_table_status(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                     const char *db_name, const char *table_name,
                                     attr **table_attr_pp)
{
    return logged(logger, "mysqlclnt_show_table_status", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!db_name)
            return fail("The 'db_name' is NULL.");
        if (!table_name)
            return fail("The 'table_name' is NULL.");
        if (!table_attr_pp)
            return fail("The 'table_attr_pp' is NULL.");
        attr *body = nullptr;
        attrlist_set(&body, "database", db_name);
        attrlist_set(&body, "table", table_name);
        mysqlclnt_msghead reply{};
        auto send = [&](mysqlclnt_msghead *head) {
            return mysqlclnt_send_attrlist(logger, clnt_cb->write_fd, head, body);
        };
        errinfo *err = exchange(logger, clnt_cb, MYSQLCLNT_SHOW_TABLE_STATUS, send, &reply);
        attrlist_free(body);
        if (err)
            return err;
        if (failed(reply))
            return remote_status_error(logger, clnt_cb, reply);
        return mysqlclnt_recv_attrlist(logger, clnt_cb->read_fd,
                                       static_cast<uint32_t>(reply.length), table_attr_pp);
    });
}

errinfo *mysqlclnt_get_instance_info(tqv_logger_t logger, mysqlclnt_conn *clnt_cb,
                                     attr **info_attr_pp)
{
    return logged(logger, "mysqlclnt_get_instance_info", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!info_attr_pp)
            return fail("The 'info_attr_pp' is NULL.");
        if (!clnt_cb->instance_info) {
            mysqlclnt_msghead reply{};
            if (errinfo *err = exchange(logger, clnt_cb, MYSQLCLNT_GET_INSTANCE_INFO, nullptr,
                                        &reply))
                return err;
            if (failed(reply))
                return remote_status_error(logger, clnt_cb, reply);
            attr *info = nullptr;
            if (errinfo *err = mysqlclnt_recv_attrlist(logger, clnt_cb->read_fd,
                                                       static_cast<uint32_t>(reply.length), &info))
                return err;
            clnt_cb->instance_info = info;
        }
        *info_attr_pp = attrlist_dup(clnt_cb->instance_info);
        return nullptr;
    });
}

errinfo *mysqlclnt_mysql_stat(tqv_logger_t logger, mysqlclnt_conn *clnt_cb, char **stat_str_p)
{
    return logged(logger, "mysqlclnt_mysql_stat", [&]() -> errinfo * {
        if (!clnt_cb)
            return fail("The 'clnt_cb' is NULL.");
        if (!stat_str_p)
            return fail("The 'stat_str_p' is NULL.");
        mysqlclnt_msghead reply{};
        if (errinfo *err = exchange(logger, clnt_cb, MYSQLCLNT_STAT, nullptr, &reply))
            return err;
        if (failed(reply))
            return remote_status_error(logger, clnt_cb, reply);
        return mysqlclnt_recv_string(logger, clnt_cb->read_fd, static_cast<uint32_t>(reply.length),
                                     stat_str_p);
    });
}

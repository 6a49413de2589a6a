// The MySQL client access layer over the connector.
#include "backup/mysql/mysql_api.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "backup/mysql/mysql_cnf_util.h"
#include "backup/mysql/mysql_errors.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrtext.h"
#include "messages/errtype.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_parmlog.h"

namespace {

using mysql_errors::fail;
using mysql_errors::logged;

// Puts a checked, logged layer over the mysqlclnt calls. The exported functions that return an
// errinfo* run their body inside logged, refuse null arguments and give back nullptr on success. A
// handle comes from mysql_api_connect and must end in mysql_api_disconnect. Server settings are
// read through variable, which fetches the whole instance list and copies one value out of it.
// Databases and their tables are returned as linked nodes on the C heap, to be released with
// mysql_api_free_db_list.
constexpr int Code = 53000;
constexpr size_t Lib_path_size = 4096;

constexpr const char *No_api = "The 'mysql_api' is NULL.";
constexpr const char *No_clnt = "The 'mysql_clnt_p' is NULL.";

// A copy of one server variable into *out, or the error naming it.
errinfo *variable(mysqlclnt_conn *handle, tqv_logger_t logger, const char *name, char **out)
{
    attr *info = nullptr;
    if (errinfo *err = mysqlclnt_get_instance_info(logger, handle, &info))
        return err;
    // The value is looked up in the fetched list, so it is copied before that list is freed. The
    // caller owns the copy and releases it with free.
    const char *value = attrlist_getvalue(info, name);
    errinfo *err = nullptr;
    if (!value)
        err = msg_create(0, Code, "Unable to get the MySQL server '%s' setting.", ARGDESC_STRING,
                         name);
    else
        *out = strdup(value);
    attrlist_free(info);
    return err;
}

// The common body of the calls that return one setting as text. no_out is the message for a null
// result pointer, passed in because each caller names its own argument.
errinfo *getter(mysqlclnt_conn *handle, tqv_logger_t logger, const char *fn, const char *name,
                char **out, const char *no_out)
{
    return logged(logger, fn, [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!out)
            return fail(no_out);
        return variable(handle, logger, name, out);
    });
}

// Null and empty values are left out of the list altogether, so the connector finds no entry
// rather than an empty one.
void add_parm(attr **list, const char *name, const char *value)
{
    if (value && *value)
        attrlist_set(list, name, value);
}

// Returns the address of the null link at the end. For an empty list that is the head pointer
// itself, so appending needs no special case.
mysql_table_node **tail_of(mysql_table_node **link)
{
    while (*link)
        link = &(*link)->next;
    return link;
}

// Adds one node for each table of the database. After an error the nodes linked so far stay on
// db->tables and are freed with the rest of the tree.
errinfo *walk_tables(mysqlclnt_conn *handle, tqv_logger_t logger, mysql_db_node *db)
{
    val *tables = nullptr;
    if (errinfo *err = mysqlclnt_show_tables(logger, handle, db->name, &tables))
        return err;
    errinfo *err = nullptr;
    for (val *t = tables; t && !err; t = t->next) {
        attr *status = nullptr;
        if ((err = mysqlclnt_show_table_status(logger, handle, db->name, t->text, &status)))
            break;
        auto *node = static_cast<mysql_table_node *>(calloc(1, sizeof(mysql_table_node)));
        if (!node) {
            // No node has taken over the status list yet, so it has to be freed here.
            attrlist_free(status);
            err = msg_create(93243, Code,
                             "Terminating due to an internal error: Could not allocate memory.\n");
            break;
        }
        // From here the node owns the status list, which mysql_api_free_db_list releases.
        node->status = status;
        *tail_of(&db->tables) = node;
    }
    vallist_free(tables);
    return err;
}

}  // namespace

// On success the caller owns *handle; on failure *handle is not touched. The library path is
// checked first, so a wrong directory gives a message naming the file instead of a connector
// error.
errinfo *mysql_api_connect(mysqlclnt_conn **handle, tqv_logger_t logger, const char *lib_dir,
                           const char *host, const char *user, const char *password, int port,
                           const char *socket, const char *mycnf)
{
    return logged(logger, "mysql_api_connect", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!lib_dir)
            return fail("The 'lib_path' is NULL.");
        char unresolved[Lib_path_size];
        // The directory is joined without a separator, so it must end in a slash: /usr/lib/mysql/
        // gives /usr/lib/mysql/libmysqlclient.so.
        snprintf(unresolved, sizeof unresolved, "%slibmysqlclient.so", lib_dir);
        char resolved[PATH_MAX];
        // Follows symbolic links to the real library file and fails if it does not exist. The
        // resolved path is what the connector gets.
        if (!realpath(unresolved, resolved)) {
            // errno is saved at once, since the calls that build the message could change it.
            int e = errno;
            return msg_create(0, Code, "Unable to access the file pathname '%s': %d, %s",
                              ARGDESC_STRING, unresolved, ARGDESC_INT, inttostr(e), ARGDESC_STRING,
                              strerror(e));
        }
        if (qj_access(resolved, 0) != 0) {
            int e = errno;
            return msg_create(0, Code, "Unable to access the shared library file '%s': %d, %s",
                              ARGDESC_STRING, resolved, ARGDESC_INT, inttostr(e), ARGDESC_STRING,
                              strerror(e));
        }
        attr *parms = nullptr;
        attrlist_set(&parms, "MYSQL_LIB_PATH", resolved);
        add_parm(&parms, "host", host);
        add_parm(&parms, "MYSQL_USER", user);
        add_parm(&parms, "USER_PSWD", password);
        // Port 0 means that none was given, so no port entry is passed on.
        if (port != 0)
            attrlist_set(&parms, "MYSQL_PORT", std::to_string(port).c_str());
        add_parm(&parms, "socket", socket);
        add_parm(&parms, "my.cnf", mycnf);
        // The connector takes its level from the logger's first destination, or 0 when there is no
        // logger or destination.
        int level = logger && logger->dests ? logger->dests->level : 0;
        // With SIGPIPE ignored, writing to a connection the server has closed returns an error
        // instead of ending the process. This applies to the whole process and is not undone at
        // disconnect.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        regevent(SIGPIPE, &ignore);
        mysqlclnt_conn *conn = nullptr;
        errinfo *err = mysqlclnt_create_cn(logger, resolved, level, &conn);
        if (!err && (err = mysqlclnt_connect(logger, conn, parms))) {
            // The connection object exists although the connect failed, so it is closed and
            // destroyed here. An error from the close is dropped in favour of the connect error,
            // which is the one returned.
            err_free(mysqlclnt_close(logger, conn));
            mysqlclnt_destroy_cn(logger, conn);
            conn = nullptr;
        }
        attrlist_free(parms);
        if (!err)
            *handle = conn;
        return err;
    });
}

// Accepts a null handle and then only logs. An error from the close is freed, and the connection
// is destroyed whatever the close returned, so the handle must not be used afterwards.
void mysql_api_disconnect(mysqlclnt_conn *handle, tqv_logger_t logger)
{
    tqv_logger_entry_msg(logger, "mysql_api_disconnect");
    if (handle) {
        err_free(mysqlclnt_close(logger, handle));
        mysqlclnt_destroy_cn(logger, handle);
    }
    tqv_logger_exit_msg_errinfo(logger, "mysql_api_disconnect", nullptr);
}

errinfo *mysql_api_get_server_ver(mysqlclnt_conn *handle, tqv_logger_t logger, char **version)
{
    return getter(handle, logger, "mysql_api_get_server_ver", "version", version,
                  "The 'version' is NULL.");
}

errinfo *mysql_api_is_binlog_enabled(mysqlclnt_conn *handle, tqv_logger_t logger, int *enabled)
{
    return logged(logger, "mysql_api_is_binlog_enabled", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!enabled)
            return fail("The 'enabled' is NULL.");
        char *value = nullptr;
        if (errinfo *err = variable(handle, logger, "log_bin", &value))
            return err;
        // Compared without regard to case, so ON and on both count as enabled.
        if (strcasecmp(value, "on") == 0)
            *enabled = 1;
        free(value);
        return nullptr;
    });
}

errinfo *mysql_api_get_bin_logs(mysqlclnt_conn *handle, tqv_logger_t logger, val **vl)
{
    return logged(logger, "mysql_api_get_bin_logs", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!vl)
            return fail("The 'vl' is NULL.");
        return mysqlclnt_get_bin_logs(logger, handle, vl);
    });
}

errinfo *mysql_api_flush_logs(mysqlclnt_conn *handle, tqv_logger_t logger)
{
    return logged(logger, "mysql_api_flush_logs", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        return mysqlclnt_flush_logs(logger, handle);
    });
}

errinfo *mysql_api_purge_logs(mysqlclnt_conn *handle, tqv_logger_t logger, const char *log_name)
{
    return logged(logger, "mysql_api_purge_logs", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!log_name)
            return fail("The 'log_name' is NULL.");
        return mysqlclnt_purge_bin_logs(logger, handle, log_name);
    });
}

errinfo *mysql_api_replication_enabled(mysqlclnt_conn *handle, tqv_logger_t logger, int *enabled)
{
    return logged(logger, "mysql_api_replication_enabled", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!enabled)
            return fail("The 'enabled' is NULL.");
        *enabled = 0;
        val *status = nullptr;
        if (errinfo *err = mysqlclnt_get_slave_status(logger, handle, &status))
            return err;
        // Replication counts as enabled only if a status list came back and its first text is not
        // empty. An empty result leaves the 0 set above.
        if (status && status->text[0] != '\0')
            *enabled = 1;
        vallist_free(status);
        return nullptr;
    });
}

// Appends to the list the caller passes in, so *db_list must be null or a valid list. After an
// error the nodes built so far stay linked there, and the caller still has to free them.
errinfo *mysql_api_get_db_visiblity(mysqlclnt_conn *handle, tqv_logger_t logger,
                                    mysql_db_node **db_list)
{
    return logged(logger, "mysql_api_get_db_visiblity", [&]() -> errinfo * {
        if (!handle)
            return fail(No_clnt);
        if (!db_list)
            return fail("The 'db_list' is NULL.");
        val *names = nullptr;
        if (errinfo *err = mysqlclnt_show_databases(logger, handle, &names))
            return err;
        // Moves to the null link behind any existing nodes, so that a list from an earlier call is
        // extended and not lost.
        mysql_db_node **link = db_list;
        while (*link)
            link = &(*link)->next;
        errinfo *err = nullptr;
        for (val *n = names; n && !err; n = n->next) {
            // Zeroed memory makes the node a valid end of the list with no tables, even before
            // anything is filled in.
            auto *node = static_cast<mysql_db_node *>(calloc(1, sizeof(mysql_db_node)));
            if (node)
                node->name = strdup(n->text);
            // Covers both failed allocations. The node is not linked yet, so it is freed here, and
            // free accepts null when the node itself is missing.
            if (!node || !node->name) {
                free(node);
                err = msg_create(
                    93243, Code,
                    "Terminating due to an internal error: Could not allocate memory.\n");
                break;
            }
            *link = node;
            // The node is linked before its tables are read, so tables gathered before an error
            // can still be reached and freed through db_list.
            link = &node->next;
            err = walk_tables(handle, logger, node);
        }
        vallist_free(names);
        return err;
    });
}

// For diagnosis only: a failure is logged and freed, and the caller is not told of it.
void mysql_api_log_instance_info(mysqlclnt_conn *handle, tqv_logger_t logger)
{
    tqv_logger_entry_msg(logger, "mysql_api_log_instance_info");
    attr *info = nullptr;
    // A null handle is turned into an ordinary error, so one branch below deals with both cases.
    errinfo *err = handle ? mysqlclnt_get_instance_info(logger, handle, &info) : fail(No_clnt);
    if (err) {
        tqv_log_errinfo(logger, err);
        err_free(err);
    } else {
        krix_log_attrlist(logger, info);
    }
    attrlist_free(info);
    tqv_logger_exit_msg_errinfo(logger, "mysql_api_log_instance_info", nullptr);
}

errinfo *mysql_api_shutdown(mysqlclnt_conn *handle, tqv_logger_t logger)
{
    return logged(logger, "mysql_api_shutdown", [&]() -> errinfo * {
        if (!handle)
            return fail(No_clnt);
        return mysqlclnt_shutdown_mysql(logger, handle);
    });
}

errinfo *mysql_api_stat(mysqlclnt_conn *handle, tqv_logger_t logger, char **stat_pp)
{
    return logged(logger, "mysql_api_stat", [&]() -> errinfo * {
        if (!handle)
            return fail(No_clnt);
        if (!stat_pp)
            return fail("The 'stat_pp' is NULL.");
        return mysqlclnt_mysql_stat(logger, handle, stat_pp);
    });
}

errinfo *mysql_api_get_datadir(mysqlclnt_conn *handle, tqv_logger_t logger, char **dir_name)
{
    return getter(handle, logger, "mysql_api_get_datadir", "datadir", dir_name,
                  "The 'dir_name' is NULL.");
}

errinfo *mysql_api_get_log_bin_basename(mysqlclnt_conn *handle, tqv_logger_t logger,
                                        char **base_name)
{
    return getter(handle, logger, "mysql_api_get_log_bin_basename", "log_bin_basename", base_name,
                  "The 'base_name' is NULL.");
}

// The size is handed over as the server's text, not as a number; converting it is left to the
// caller.
errinfo *mysql_api_get_max_binlog_size(mysqlclnt_conn *handle, tqv_logger_t logger,
                                       char **size_str_p)
{
    return getter(handle, logger, "mysql_api_get_max_binlog_size", "max_binlog_size", size_str_p,
                  "The 'size_str_p' is NULL.");
}

errinfo *mysql_api_get_innodb_log_file_size(mysqlclnt_conn *handle, tqv_logger_t logger,
                                            char **size_str)
{
    return getter(handle, logger, "mysql_api_get_innodb_log_file_size", "innodb_log_file_size",
                  size_str, "The 'size_str' is NULL.");
}

// Unlike the text getters, this one converts the value, so the copy is freed here and the caller
// has nothing to release. The text "2" gives 2.
errinfo *mysql_api_get_innodb_log_files_in_group(mysqlclnt_conn *handle, tqv_logger_t logger,
                                                 int *number_p)
{
    return logged(logger, "mysql_api_get_innodb_log_files_in_group", [&]() -> errinfo * {
        if (!handle)
            return fail(No_api);
        if (!number_p)
            return fail("The 'number_p' is NULL.");
        char *value = nullptr;
        if (errinfo *err = variable(handle, logger, "innodb_log_files_in_group", &value))
            return err;
        *number_p = atoi(value);
        free(value);
        return nullptr;
    });
}

errinfo *mysql_api_get_socket(mysqlclnt_conn *handle, tqv_logger_t logger, char **socket_name)
{
    return getter(handle, logger, "mysql_api_get_socket", "socket", socket_name,
                  "The 'socket_name' is NULL.");
}

errinfo *mysql_api_get_port(mysqlclnt_conn *handle, tqv_logger_t logger, char **port_str_p)
{
    return getter(handle, logger, "mysql_api_get_port", "port", port_str_p,
                  "The 'port_str_p' is NULL.");
}

// Needs no connection. Exceptions from the search are stopped here and turned into an errinfo;
// their text goes to the log, not into the returned message.
errinfo *mysql_api_get_cnf_files(tqv_logger_t logger, val **vl)
{
    return logged(logger, "mysql_api_get_cnf_files", [&]() -> errinfo * {
        if (!vl)
            return fail("The 'vl' is NULL.");
        try {
            for (const std::string &path : MySQLCnfUtil::findCnfFiles())
                vallist_add(vl, path.c_str());
        } catch (const std::exception &e) {
            tqv_logger_msg(logger, "%s", e.what());
            return msg_create(92854, Code, "Unable to obtain a list of cnf files.");
        }
        return nullptr;
    });
}

// Appends directories that may hold the mysqlbackup program, first /usr/bin and then those below
// /opt/mysql. Finding none is not an error: the list is left as it was and nullptr is returned.
errinfo *mysql_api_get_meb_dirs(tqv_logger_t logger, val **vl)
{
    return logged(logger, "mysql_api_get_meb_dirs", [&]() -> errinfo * {
        if (!vl)
            return fail("The 'vl' is NULL.");
        std::string usr_bin = qj_syspath("/usr/bin");
        struct stat sb;
        // /usr/bin is listed only when the program is really there, as the directory itself exists
        // on practically any system.
        if (stat((usr_bin + "/mysqlbackup").c_str(), &sb) == 0)
            vallist_add(vl, usr_bin.c_str());
        std::string opt = qj_syspath("/opt/mysql");
        DIR *dir = opendir(opt.c_str());
        // A missing /opt/mysql is an ordinary case. It is logged, and a /usr/bin entry added above
        // stays in the list.
        if (!dir) {
            tqv_logger_msg(logger, "Could not read the directory %s", opt.c_str());
            return nullptr;
        }
        while (dirent *entry = readdir(dir))
            if (strstr(entry->d_name, "meb-"))
                vallist_add(vl, (opt + "/" + entry->d_name + "/bin").c_str());
        closedir(dir);
        return nullptr;
    });
}

// Writes to standard output, not to the logger. A database without tables shows only its name, and
// a null list prints nothing.
void mysql_api_print_db_list(const mysql_db_node *db_list)
{
    const std::string stars(80, '*');
    for (const mysql_db_node *db = db_list; db; db = db->next) {
        printf("%s\n", db->name);
        for (const mysql_table_node *t = db->tables; t; t = t->next) {
            printf("%s\n", stars.c_str());
            attrlist_print(stdout, t->status);
            printf("%s\n", stars.c_str());
        }
    }
}

// Releases the whole tree, including one left incomplete by an error. A null list is accepted.
void mysql_api_free_db_list(mysql_db_node *db_list)
{
    while (db_list) {
        // Each next pointer is read before its node is freed, here and in the table loop, because
        // it lies inside the freed memory.
        mysql_db_node *next_db = db_list->next;
        for (mysql_table_node *t = db_list->tables; t;) {
            mysql_table_node *next = t->next;
            attrlist_free(t->status);
            free(t);
            t = next;
        }
        free(db_list->name);
        free(db_list);
        db_list = next_db;
    }
}

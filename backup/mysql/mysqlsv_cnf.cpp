// The MySQL run's defaults file: my.cnf merged with the run's options, the server's settings and the password.
#include "backup/mysql/mysqlsv_cnf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

#include "backup/mysql/mysql_api.h"
#include "backup/mysql/mysql_cnf.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

constexpr int Code = 53000;

bool present(const char *s)
{
    return s && *s;
}

void replace(char **field, const char *value)
{
    char *copy = value ? strdup(value) : nullptr;
    free(*field);
    *field = copy;
}

void wipe(char **secret)
{
    if (*secret)
        explicit_bzero(*secret, strlen(*secret));
    free(*secret);
    *secret = nullptr;
}

// The server's answer when connected and non-empty; its error is dropped
// because my.cnf and the defaults still answer.
template <typename Ask>
void ask_server(mysql_options_t *o, char **field, Ask ask)
{
    if (!o->mysql_api || *field)
        return;
    char *answer = nullptr;
    if (errinfo *err = ask(o->mysql_api, o->logger, &answer)) {
        tqv_logger_errinfo_msg_level(o->logger, 5, err);
        err_free(err);
    }
    if (present(answer))
        replace(field, answer);
    free(answer);
}

errinfo *credentials(mysql_options_t *o)
{
    if (!o->user) {
        if (errinfo *err = process_cnf_parm_and_val_char(o, "client", "user", &o->user))
            return err;
        return process_cnf_parm_and_val_char(o, "client", "password", &o->password);
    }
    wipe(&o->password);
    errinfo *err = o->from_client_resource
                       ? mysql_read_lockbox(o->logger, o->server, o->client, o->user, o->port,
                                            &o->password)
                       : tqv_get_pwd_from_parms(o->logger, o->parms, "USER_PSWD", &o->password);
    if (err)
        return err;
    if (!o->password)
        o->password = strdup("");
    if ((err = mysql_cnf_set_value(o->logger, "client", "user", o->user)))
        return err;
    // The model holds values as MySQL reads them and its writer quotes and
    // escapes them; quoting here as well would hand mysqlbackup the quotes.
    return mysql_cnf_set_value(o->logger, "client", "password", o->password);
}

errinfo *port_settings(mysql_options_t *o)
{
    if (!present(o->port)) {
        replace(&o->port, nullptr);
        if (errinfo *err = process_cnf_parm_and_val_char(o, "client", "port", &o->port))
            return err;
        if (!present(o->port))
            if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqld", "port", &o->port))
                return err;
        if (!present(o->port))
            return msg_create(0, Code,
                              "Unable to determine the MySQL port setting from either client "
                              "section or mysqld section in the '%s' file.",
                              ARGDESC_STRING, o->cnf_file);
    }
    if (errinfo *err = init_mysql_api(o)) {
        tqv_logger_errinfo_msg_level(o->logger, 3, err);
        err_free(err);
    }
    char *server_port = nullptr;
    ask_server(o, &server_port, mysql_api_get_port);
    if (server_port && strcmp(server_port, o->port) != 0) {
        errinfo *err = msg_create(0, Code,
                                  "Inconsistent port setting. The MySQL server uses '%s', but "
                                  "the '%s' uses '%s'.",
                                  ARGDESC_STRING, server_port, ARGDESC_STRING, o->cnf_file,
                                  ARGDESC_STRING, o->port);
        free(server_port);
        return err;
    }
    free(server_port);
    char *value = nullptr;
    int found = 0;
    if (errinfo *err = mysql_cnf_get_value(o->logger, "client", "port", &value, &found))
        return err;
    if (!value)
        if (errinfo *err = mysql_cnf_set_value(o->logger, "client", "port", o->port))
            return err;
    free(value);
    value = nullptr;
    if (errinfo *err = mysql_cnf_get_value(o->logger, "client", "socket", &value, &found))
        return err;
    char *socket = nullptr;
    if (!value)
        ask_server(o, &socket, mysql_api_get_socket);
    free(value);
    errinfo *err = socket ? mysql_cnf_set_value(o->logger, "client", "socket", socket) : nullptr;
    free(socket);
    return err;
}

errinfo *partial_settings(mysql_options_t *o)
{
    if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqlbackup", "databases", &o->databases))
        return err;
    if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqlbackup", "include", &o->include))
        return err;
    replace(&o->databases_list_file, nullptr);
    if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqlbackup", "databases_list_file",
                                                     &o->databases_list_file))
        return err;
    if (!present(o->databases_list_file))
        return nullptr;
    if (errinfo *err = process_db_list_file(o))
        return err;
    if (errinfo *err = validate_log_settings(o))
        return err;
    int deleted = 0;
    return mysql_cnf_delete_parm(o->logger, "mysqlbackup", "databases_list_file", &deleted);
}

errinfo *datadir_setting(mysql_options_t *o)
{
    ask_server(o, &o->datadir, mysql_api_get_datadir);
    if (!o->datadir)
        if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqld", "datadir", &o->datadir))
            return err;
    if (!o->datadir)
        return msg_create(92823, Code,
                          "Could not find a valid value for the '%s' or '%s' parameter. Specify "
                          "the '%s' parameter in the Krix configuration file. Alternatively, "
                          "specify the '%s' parameter in the '%s' file.\n",
                          ARGDESC_STRING, "MYSQL_DATADIR", ARGDESC_STRING, "datadir",
                          ARGDESC_STRING, "MYSQL_DATADIR", ARGDESC_STRING, "datadir",
                          ARGDESC_STRING, "MYSQL_CFG_FILE");
    return nullptr;
}

errinfo *incremental_settings(mysql_options_t *o)
{
    bool incr = false;
    if (errinfo *err = process_cnf_parm_present(o, "mysqlbackup", "incr", &incr))
        return err;
    if (o->level == 0 && incr)
        tqv_logger_msg(o->logger,
                       "Incremental options specified in %s.  Overiding backup level to %s",
                       o->cnf_file, "full");
    if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqld", "basedir", &o->basedir))
        return err;
    bool redo_only = false;
    if (errinfo *err = process_cnf_parm_present(o, "mysqlbackup", "incremental_with_redo_log_only",
                                                &redo_only))
        return err;
    if (!redo_only)
        return nullptr;
    int deleted = 0;
    if (o->level == 1) {
        warn_redo_only_with_cumulative(o);
        return mysql_cnf_delete_parm(o->logger, "mysqlbackup", "incremental_with_redo_log_only",
                                     &deleted);
    }
    if (o->level == 0) {
        tqv_logger_msg(o->logger,
                       "incremental_with_redo_log_only is ignored in the case of a full backup.");
        return mysql_cnf_delete_parm(o->logger, "mysqlbackup", "incremental_with_redo_log_only",
                                     &deleted);
    }
    if (!present(o->incr_options))
        replace(&o->incr_options, "redo-log-only");
    return nullptr;
}

errinfo *innodb_and_compress(mysql_options_t *o)
{
    bool only_innodb = false, with_frm = false;
    if (errinfo *err = process_cnf_parm_present(o, "mysqlbackup", "only_innodb", &only_innodb))
        return err;
    if (errinfo *err = process_cnf_parm_present(o, "mysqlbackup", "only_innodb_with_frm",
                                                &with_frm))
        return err;
    if (o->compress) {
        if (errinfo *err = mysql_cnf_set_value(o->logger, "mysqlbackup", "compress", nullptr))
            return err;
    } else if (errinfo *err = process_cnf_parm_present(o, "mysqlbackup", "compress",
                                                       &o->compress)) {
        return err;
    }
    if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqlbackup", "compress_level",
                                                     &o->compress_level))
        return err;
    if (with_frm) {
        if (!present(o->only_innodb_options)) {
            char *value = nullptr;
            int found = 0;
            if (errinfo *err = mysql_cnf_get_value(o->logger, "mysqlbackup", "only_innodb_with_frm",
                                                   &value, &found))
                return err;
            const char *choice = nullptr;
            if (!value || strcasecmp(value, "all") == 0)
                choice = "with_frm_all";
            else if (strcasecmp(value, "related") == 0)
                choice = "with_frm_related";
            if (!choice) {
                errinfo *err = msg_create(101510, Code,
                                          "The value '%s' specified for parameter '%s' is "
                                          "incorrect. Refer to MySQL Enterprise Backup User "
                                          "Guide for correct values.\n",
                                          ARGDESC_STRING, value, ARGDESC_STRING,
                                          "only_innodb_with_frm");
                free(value);
                return err;
            }
            free(value);
            replace(&o->only_innodb_options, choice);
        }
        o->only_innodb = true;
    } else if (only_innodb) {
        if (!present(o->only_innodb_options))
            replace(&o->only_innodb_options, "no_frm");
        o->only_innodb = true;
    }
    return nullptr;
}

errinfo *binlog_settings(mysql_options_t *o)
{
    replace(&o->log_bin, nullptr);
    if (o->mysql_api) {
        int enabled = 0;
        if (errinfo *err = mysql_api_is_binlog_enabled(o->mysql_api, o->logger, &enabled))
            err_free(err);
        if (enabled)
            ask_server(o, &o->log_bin, mysql_api_get_log_bin_basename);
    }
    if (!present(o->log_bin)) {
        bool has = false;
        if (errinfo *err = process_cnf_parm_present(o, "mysqld", "log_bin", &has))
            return err;
        if (has) {
            std::string dir = o->datadir;
            remove_enclosing_quotes(dir.data());
            dir.resize(strlen(dir.c_str()));
            char host[256] = "";
            qj_gethostname(host, sizeof host);
            replace(&o->log_bin, (dir + "/" + host + "-bin").c_str());
        }
    }
    return nullptr;
}

errinfo *size_setting(mysql_options_t *o, char **field, const char *key, const char *fallback,
                      errinfo *(*ask)(mysqlclnt_conn *, tqv_logger_t, char **))
{
    ask_server(o, field, ask);
    if (!*field)
        if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqld", key, field))
            return err;
    if (!*field)
        replace(field, fallback);
    return nullptr;
}

errinfo *log_file_settings(mysql_options_t *o)
{
    if (errinfo *err = size_setting(o, &o->max_binlog_size, "max_binlog_size", "1073741824",
                                    mysql_api_get_max_binlog_size))
        return err;
    if (errinfo *err = size_setting(o, &o->innodb_log_file_size, "innodb_log_file_size", "50331648",
                                    mysql_api_get_innodb_log_file_size))
        return err;
    o->innodb_log_files_in_group = 0;
    if (o->mysql_api) {
        int files = 0;
        if (errinfo *err = mysql_api_get_innodb_log_files_in_group(o->mysql_api, o->logger, &files))
            err_free(err);
        else
            o->innodb_log_files_in_group = files;
    }
    if (o->innodb_log_files_in_group == 0)
        if (errinfo *err = process_cnf_get_parm_val_int(o, "mysqld", "innodb_log_files_in_group",
                                                        &o->innodb_log_files_in_group))
            return err;
    if (o->innodb_log_files_in_group == 0)
        o->innodb_log_files_in_group = 2;
    return nullptr;
}

errinfo *cnf_steps(mysql_options_t *o)
{
    tqv_logger_dump_cfg_file(o->logger, 1, o->cnf_file);
    if (errinfo *err = mysql_cnf_create(o->logger))
        return err;
    if (errinfo *err = mysql_cnf_read(o->logger, o->cnf_file))
        return err;
    for (errinfo *(*step)(mysql_options_t *) :
         {credentials, port_settings, partial_settings, datadir_setting})
        if (errinfo *err = step(o))
            return err;
    if (errinfo *err = process_cnf_parm_and_val_char(o, "mysqlbackup", "backup_dir",
                                                     &o->backup_dir))
        return err;
    for (errinfo *(*step)(mysql_options_t *) :
         {incremental_settings, innodb_and_compress, binlog_settings, log_file_settings})
        if (errinfo *err = step(o))
            return err;
    if (o->meb_options)
        if (errinfo *err = mysql_cnf_set_vallist(o->logger, "mysqlbackup", o->meb_options))
            return err;
    return mysql_cnf_write_file(o->logger, o->defaults_file);
}

}  // namespace

errinfo *process_cnf_file(mysql_options_t *o)
{
    static const char fn[] = "process_cnf_file";
    tqv_logger_entry_msg(o->logger, fn);
    errinfo *err = cnf_steps(o);
    mysql_cnf_destroy();
    mysql_api_disconnect(o->mysql_api, o->logger);
    o->mysql_api = nullptr;
    tqv_logger_exit_msg_errinfo(o->logger, fn, err);
    return err;
}

errinfo *process_cnf_parm_and_val_char(mysql_options_t *o, const char *section, const char *key,
                                       char **option)
{
    if (*option)
        return mysql_cnf_set_value(o->logger, section, key, *option);
    int found = 0;
    return mysql_cnf_get_value(o->logger, section, key, option, &found);
}

errinfo *process_cnf_parm_present(mysql_options_t *o, const char *section, const char *key,
                                  bool *present_flag)
{
    char *value = nullptr;
    int found = 0;
    errinfo *err = mysql_cnf_get_value(o->logger, section, key, &value, &found);
    free(value);
    *present_flag = !err && found;
    return err;
}

errinfo *process_cnf_get_parm_val_int(mysql_options_t *o, const char *section, const char *key,
                                      int32_t *value)
{
    char *text = nullptr;
    int found = 0;
    errinfo *err = mysql_cnf_get_value(o->logger, section, key, &text, &found);
    if (!err && found && text)
        *value = atoi(text);
    free(text);
    return err;
}

errinfo *process_db_list_file(mysql_options_t *o)
{
    if (o->databases)
        return msg_create(94193, Code,
                          "Cannot set %s to contents of %s.  %s is already set to %s.  Please use "
                          "%s or %s but not both simultaneously.\n",
                          ARGDESC_STRING, "MYSQL_DATABASES", ARGDESC_STRING, "databases_list_file",
                          ARGDESC_STRING, "MYSQL_DATABASES", ARGDESC_STRING, o->databases,
                          ARGDESC_STRING, "MYSQL_DATABASES", ARGDESC_STRING, "databases_list_file");
    FILE *in = fopen(o->databases_list_file, "r");
    if (!in)
        return msg_create(92814, Code, "Could not open the file '%s' for reading: %s\n",
                          ARGDESC_STRING, o->databases_list_file, ARGDESC_STRING, strerror(errno));
    val *words = nullptr;
    char buffer[12288];
    while (fgets(buffer, static_cast<int>(sizeof buffer), in)) {
        char *save = nullptr;
        for (char *w = strtok_r(buffer, " \t\r\n", &save); w;
             w = strtok_r(nullptr, " \t\r\n", &save))
            vallist_addsort(&words, w);
    }
    fclose(in);
    std::string list;
    for (const val *v = words; v; v = v->next)
        list += std::string(v->text) + " ";
    vallist_free(words);
    replace(&o->databases, list.c_str());
    return nullptr;
}

errinfo *init_mysql_api(mysql_options_t *o)
{
    if (o->mysql_api)
        return nullptr;
    errinfo *err = mysql_api_connect(&o->mysql_api, o->logger, o->lib_path, "", o->user,
                                     o->password, 0, "", o->cnf_file);
    if (!err)
        mysql_api_log_instance_info(o->mysql_api, o->logger);
    return err;
}

errinfo *mysql_read_lockbox(tqv_logger_t logger, const char *server, const char *client,
                            const char *user, const char *port, char **password)
{
    if (!present(server)) {
        tqv_logger_msg(logger, "Cannot find %s.", "MYSQL_PORT");
        return msg_create(100647, 0,
                          "Unable to retrieve the MySQL user credentials from the Corvane "
                          "lockbox.\n");
    }
    resdb *db = nullptr;
    if (errinfo *err = qvr_resdb_net(server, &db))
        return err;
    set_clientname_db(db);
    char *canonical = present(client) ? clientname(client) : nullptr;
    errinfo *err = nullptr;
    if (!present(client))
        err = msg_create(92849, 0, "Corvane client was specified (%s).\n", ARGDESC_STRING,
                         "QVR_CLIENT");
    else if (!present(canonical))
        err = msg_create(92850, 0,
                         "The Corvane canonical client name could not be retrieved for %s.\n",
                         ARGDESC_STRING, client);
    else if (!present(user))
        err = msg_create(92851, 0, "The target user is not specified (%s).\n", ARGDESC_STRING,
                         "MYSQL_USER");
    else if (!present(port))
        err = msg_create(100648, 0, "MySQL port number not found (%s).\n", ARGDESC_STRING,
                         "MYSQL_PORT");
    else if (!password)
        err = msg_create(92852, 0, "The target password pointer is NULL.\n");
    else {
        std::string key = std::string("QXMYSQL:") + port + ":" + user;
        err = qvr_retrieve_secret(server, canonical, key.c_str(), password);
    }
    free(canonical);
    set_clientname_db(nullptr);
    if (db && db->ops && db->ops->close)
        err_free(db->ops->close(db));
    return err;
}

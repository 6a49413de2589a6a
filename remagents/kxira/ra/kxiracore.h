// The Informix agent's handlers and the discovery they run: installations
// from the installer's directory list, servers from "onstat -g dis",
// dbspaces through dbaccess, and the wizard's parameter groups.
//
// State: none between messages. An installation list (`infx_dirs_t`) owns
// its paths and server lists; a server record owns every string and its
// dbspace list; `infx_regex_t` owns its ten compiled patterns and the onstat
// output file, which infx_regex_free removes. One handler runs at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cvn/libgtb/obj.h"
#include "liblocal/data/qjrandom.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct infx_servers_t {
    char *name;
    int32_t number;
    char *type;
    int32_t status;  // 2 up, 0 down
    char *version;
    char *informixdir;
    char *onconfig;
    char *sqlhosts;
    char *db_locale;
    char *dblang;
    char *server_locale;
    char *client_locale;
    val *dbspaces;
    infx_servers_t *next;
};

struct infx_dirs_t {
    infx_dirs_t *next;
    char *informixdir;
    infx_servers_t *servers;
};

constexpr int INFX_PATTERNS = 10;

struct infx_regex_t {
    regex_prog *patterns[INFX_PATTERNS];
    char *onstat_output;  // created by the onstat run, removed on free
};

// Handlers of the message table: each appends its reply objects to reply
// (which then owns them) and returns an error object or none.
gt_obj_t *kxira_test_message(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxira_get_install_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxira_get_dbspace_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxira_get_cfg_options(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxira_get_known_parms(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *kxira_verify_parms(gt_obj_t *request, gt_objlist_t *reply);

// The message table; *handled 0 sends the type on to the common handler.
gt_obj_t *kxira_dispatch(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply, int *handled);

// The whole install discovery into *dirs (the caller frees it).
tqv_error_t infx_dirs_get_visiblity(tqv_logger_t logger, infx_dirs_t **dirs);
// *re must be none; on failure it stays none.
tqv_error_t infx_regex_create(tqv_logger_t logger, infx_regex_t **re);
// Removes the onstat output file too. None does nothing.
void infx_regex_free(infx_regex_t *re);
tqv_error_t infx_dirs_get_ids_install_paths(tqv_logger_t logger, infx_dirs_t **dirs);
tqv_error_t infx_dirs_get_ids_install_paths_unix(tqv_logger_t logger, infx_dirs_t **dirs);
// A path equal to one listed (ignoring case) is not added again.
tqv_error_t infx_dirs_add_install_path(tqv_logger_t logger, infx_dirs_t **dirs, const char *path);
// Runs <dir>/bin/onstat -g dis into re's output file: no shell, a bounded wait.
tqv_error_t infx_generate_onstat_output(tqv_logger_t logger, infx_dirs_t *first, infx_regex_t *re);
tqv_error_t infx_dirs_get_servers(tqv_logger_t logger, infx_dirs_t **dirs, infx_regex_t *re);
// One server's fields read on from f's position; a field line that matched
// but could not be scanned is an error (*out stays none).
tqv_error_t infx_servers_get_servers(tqv_logger_t logger, infx_regex_t *re, FILE *f,
                                     infx_servers_t **out);
// Takes server (on failure too).
tqv_error_t infx_dirs_insert_server(tqv_logger_t logger, infx_dirs_t **dirs,
                                    infx_servers_t *server);
// The next value that pattern and format give from f's position: an owned
// text, "" at the end of the file, none for a matched line that could not be
// scanned (*bad_line, if given, then holds the line).
char *infx_find_value(tqv_logger_t logger, regex_prog *pattern, const char *format, FILE *f,
                      char **bad_line = nullptr);
void infx_dirs_log(tqv_logger_t logger, const infx_dirs_t *dirs);
void infx_servers_log(tqv_logger_t logger, const infx_servers_t *servers);
void infx_dirs_free(infx_dirs_t *dirs);
void infx_servers_free(infx_servers_t *servers);

// Sets name=value in the process environment, or removes name for none.
void set_env_var(tqv_logger_t logger, const char *name, const char *value);
void dump_text_file(tqv_logger_t logger, const char *path);
// Leaves out every variable beginning with QVR or CVN.
void dump_process_env(tqv_logger_t logger);

// Runs <INFORMIXDIR>/bin/dbaccess sysmaster with the statement on a pipe;
// on success server->dbspaces holds the names. A server not up is code 9.
tqv_error_t infx_servers_get_dbspaces(tqv_logger_t logger, infx_servers_t *server,
                                      infx_regex_t *re);
// The names read from a dbaccess output (empty names for unscannable rows).
val *infx_servers_parse_dbspaces(tqv_logger_t logger, const char *path, infx_regex_t *re);

// NAME=value lines (with or without "export") into *out; a multi-instance
// module configuration file is refused.
tqv_error_t parse_qvrkxi_script(const char *path, attr **out);

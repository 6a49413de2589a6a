// The Sybase agent's handlers, its connection-check child and the pipe
// protocol between them, and its index and media-database listings.
//
// Handlers take the deciphered request and append to the reply list the
// framework owns; each returns absent (success) or one error object the
// caller frees. Main thread only, one message at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cvn/libgtb/obj.h"
#include "messages/vallist.h"

struct attr;
struct saverec;

// ---- Dispatch (sybra_dispatch.cpp) ----
// The Sybase message types first, everything else to comm_message_handler.
gt_obj_t *sybra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply);
// Error objects of this agent, located in source "sybracore".
gt_obj_t *sybra_error(int line, int severity, int reason);
gt_obj_t *sybra_oom(int line);
gt_obj_t *sybra_missing(int line);
// A numbered text ("NNN:...") rendered in the console's locale, one string
// argument or none.
gt_obj_t *sybra_message(int line, int severity, int reason, const char *literal,
                        const char *arg1 = nullptr, const char *arg2 = nullptr);

// ---- Discovery and parameter names (sybra_disc.cpp) ----
gt_obj_t *syb_get_shared_lib_names(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *syb_get_install_dirs(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *syb_discover_ocs_libpath(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *syb_retrieve_additional_parms(gt_obj_t *request, gt_objlist_t *reply);
// "/opt/sybase" when it holds an entry beginning with "ASE"; absent otherwise.
// The caller frees the list. Fixed places are looked at below the system
// root (qj_syspath) and answered as their plain paths.
gt_vallist_t syb_install_discovery();
// The Open Client library directories of an installation, as
// "ocs_libpath_discover" answers them: "dir/OCS.../lib" for each entry of
// dir beginning with "OCS" that holds "lib".
std::vector<std::string> sybra_ocs_dirs(const char *dir);
// Whether a check's SYBASE is an installation this host holds
// (syb_install_discovery) and its OCS directory, when given, one of that
// installation's (sybra_ocs_dirs): the child loads its libraries as root.
bool sybra_installation_known(const char *sybase, const char *ocs_dir);
// Full paths of the entries of dir named pattern (prefix 1: beginning with
// it; empty or absent pattern: all); with prefix 0 only the first. Absent
// when nothing matches or dir cannot be opened; the caller frees.
gt_vallist_t list_directory(const char *dir, const char *pattern, int prefix);
// The blocked parameter names, absent-terminated.
extern const char *const syb_blocked_parms[];

// ---- Connection check (sybra_conn.cpp) ----
// Child exit statuses.
enum : int {
    SYBRA_OK = 0,
    SYBRA_OCS_LOAD = 101,
    SYBRA_LOGIN = 102,
    SYBRA_VERSION_OLD = 103,
    SYBRA_VERSION_READ = 104,
    SYBRA_LOGOUT = 106,
    SYBRA_PIPE_MSG = 107,
    SYBRA_ARGS = 108,
    SYBRA_MEMORY = 109,
    SYBRA_PIPE_WRITE = 113,
    SYBRA_DBLIST = 114,
};

gt_obj_t *syb_server_connect_check(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *syb_server_database_visibility(gt_obj_t *request, gt_objlist_t *reply);
// Starts the "-C" child beside this program, feeds it the request message
// and maps its status; with visibility the database names go to *names
// (required then; the caller frees). The whole exchange is bounded by
// KRIX_SYBRA_CHECK_TIMEOUT seconds (default 600); past it the child gets
// SIGTERM and the result is error 77068.
gt_obj_t *connect_validate(gt_obj_t *request, int visibility, val **names);
// The request message of the pipe protocol, byte for byte.
std::string sybra_request_message(int debug_level, const char *user, const char *server,
                                  int visibility, const char *password);
// The answer message of the pipe protocol.
std::string sybra_answer_message(const val *names);
// The library list of an OCS directory: dir, parent/lib3p64, parent/lib3p.
std::string sybra_ocs_library_list(const char *ocs_dir);

// The answer message (text as the reader gave it, length announced) split
// into *names (the caller frees); 0, 107 for a short or malformed answer or
// one without names, 109 without memory.
int sybra_parse_answer(const char *text, long length, val **names);

// A request message as the child reads it; the password is scrubbed when
// the record goes.
struct sybra_request {
    int debug_level = 0;
    int visibility = 0;
    std::string server, user, password;
    ~sybra_request();
};
// text as the reader gave it and its announced length n; 0 or 107.
int sybra_parse_request(const char *text, long n, sybra_request *out);

// The "-C" child: one request on standard input, the names (if asked) on
// standard output; returns its exit status.
int sybra_connect_child_run();
int sybra_connect_validate(int debug_level, const char *server, const char *user,
                           const char *password, int write_to_pipe, int visibility, val **names);

struct syb_conn_info {
    int32_t write_to_pipe = 0;
    int32_t visibility = 0;
    val *databases = nullptr;
    char *server = nullptr, *user = nullptr, *password = nullptr;
    int32_t debug_level = 0;
};
// Clears both flags and frees the texts (the password scrubbed) and the list.
void syb_conn_info_destory(syb_conn_info *info);
int server_connect_validate(syb_conn_info *info);
// Reads one length-prefixed message: 0 with *text (malloc, the caller frees;
// it may hold bytes past *length) and *length; 107 for no data, no length or
// a length that is not a decimal number, 108 for bad arguments, 109 without
// memory. deadline_us (qj_monotonic_us) bounds every read; 0: none.
int sybra_connect_get_msg_and_len(int fd, char **text, long *length, int64_t deadline_us = 0);

// ---- Configuration-file import (sybra_cfg.cpp) ----
gt_obj_t *syb_get_parms_from_cfg_template(gt_obj_t *request, gt_objlist_t *reply);
void get_vallist_and_blocked_parm_names(val **vallist_names, val **blocked_names);

// ---- Backup listing and search (sybra_index.cpp) ----
// Over the browse "connect index" opened: at the root ("/" or empty) one
// "dir" object per server with backups in the 30 days before "start time"
// (at most 20), else the named server's; each lists its databases' latest
// backups. A server without backups answers no object; an index that
// cannot be read, or no "connect index", is an error, never a shorter list.
gt_obj_t *syb_list_index(gt_obj_t *request, gt_objlist_t *reply);
// The named server's "dir" object into *out, or none (*out absent) when the
// index holds no databases for it at the browse time. Sets the engine's
// Sybase server; the engine's tree of another server is dropped first.
gt_obj_t *syb_list_server_databases(const char *server, gt_obj_t **out);
// The size of the backup whose entry is index_name at save_time: the
// entry's size plus its stripes' (those named "<index_name>.<n>" whose
// object-info prefix is the entry's). Message errors 164572, 164573.
gt_obj_t *syb_get_backup_size(const char *index_name, int64_t save_time, uint64_t *size);
// The object-info prefix (before the first ":", zero-padded to 30 bytes)
// of an XBSA entry, and with count the stripe count after it (0 when the
// text has no ":"). Message errors 137210 (no descriptor), 153727 (count).
gt_obj_t *syb_get_object_info_prefix(const saverec *entry, char prefix[30], int *count);
// The media-database search; partial replies when the request asks for
// them. A media database that cannot be reached is an error, never an
// empty reply; the search fails at once instead of waiting for it.
gt_obj_t *syb_search_index(gt_obj_t *request, gt_objlist_t *reply);

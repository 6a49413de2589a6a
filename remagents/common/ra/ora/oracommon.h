// The Oracle agent's database side: the three kept connections (target,
// catalog, auxiliary), the database object trees, oratab and Clusterware
// discovery, the RMAN preview's backup pieces and the small queries, plus
// the error objects every Oracle handler returns.
//
// State (process-wide, the framework's dispatch thread only): three slots,
// each connected (1 only while its handle is a live session) and the handle
// it owns (none when closed). A slot is open when both are set; a handle
// becomes the slot's only after its connect succeeded, and is disconnected
// and destroyed when the slot closes or is reset. TNS_ADMIN, NLS_LANG,
// ORACLE_SID and ORACLE_HOME set by a connect stay in the environment.
//
// Every handler takes the request and the reply list (which may be absent),
// empties the list, appends its objects and returns one error object (the
// caller frees it) or none. Request attribute names compare without case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci.h"
#include "cvn/libgtb/obj.h"

// ---- Error objects of the Oracle handlers ----
gt_obj_t *ora_oom_error();
gt_obj_t *ora_missing_error();
gt_obj_t *ora_conversion_error();
gt_obj_t *ora_noconnection_error();
// A message error (4, 43) that carries text unchanged (an Oracle message).
gt_obj_t *ora_text_error(const char *text);

// ---- Request reading and reply building ----
void ora_empty_reply(gt_objlist_t *reply);
// The first value of a present attribute (int, boolean, unsigned or a
// decimal string) into *out; false when the attribute is absent or holds
// no such value.
bool ora_request_int(const gt_obj_t *request, const char *name, int64_t *out);
bool ora_request_ulong(const gt_obj_t *request, const char *name, uint64_t *out);
// Appends obj (taken) to the reply; the out-of-memory error when it cannot.
gt_obj_t *ora_append(gt_objlist_t *reply, gt_obj_t *obj);
// A new reply object whose first attributes are "name" (when given) and
// "object_type".
gt_obj_t *ora_new_object(const char *name, const char *type);

// ---- Connections ----
// A new, unconnected handle from the request's connection attributes into
// *out (an old *out is destroyed first); none in *out on failure. The
// request's "credentials pass" is overwritten with zero bytes on every path.
gt_obj_t *ora_connect_prepare(gt_obj_t *request, qj_oci_database **out);
gt_obj_t *comm_ora_connect(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_connect_catalog(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_connect_aux(gt_obj_t *request, gt_objlist_t *reply);
// The target handle (still the slot's) into *out, reusing the open target
// when its net service name equals the request's "instance_name" without
// case, else reconnecting.
gt_obj_t *comm_ora_use_db_connection(gt_obj_t *request, gt_objlist_t *reply, qj_oci_database **out);
// Never fail.
gt_obj_t *comm_ora_disconnect(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_disconnect_catalog(gt_obj_t *request, gt_objlist_t *reply);
// 0 and the slot's handle (still the slot's) when the slot is open, else -1.
int comm_ora_get_target_connection(qj_oci_database **out);
int comm_ora_get_catalog_connection(qj_oci_database **out);
int comm_ora_get_aux_connection(qj_oci_database **out);
// NLS_LANG=value (empty without one) into the environment.
void set_nls_lang(const char *value);
gt_obj_t *comm_ora_validate_tnsadmin(gt_obj_t *request);
// The slots closed, for the end of the process.
void comm_ora_close_all();

// ---- Object trees ----
gt_obj_t *comm_ora_database_visibility(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_database_visibility_from_catalog(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_query_databases_from_catalog(gt_obj_t *request, gt_objlist_t *reply);
// Source 0: the target (status and instance name shown); 1: the catalog,
// named by the request's "NAME".
gt_obj_t *set_db_objects_tree_obj(const qj_oci_database *db, const gt_obj_t *request,
                                  gt_obj_t **out, int source);
gt_obj_t *set_db_objects_tree_in_response(const qj_oci_database *db, const gt_obj_t *request,
                                          gt_objlist_t *reply, int source);

// ---- Discovery ----
gt_obj_t *comm_ora_discovery(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_rac_visibility(gt_obj_t *request, gt_objlist_t *reply);

// ---- Backup pieces ----
struct ora_backup_piece {
    std::string name;
    uint64_t browse_time = 0;  // the save time of the save set holding it
    uint64_t size = 0;         // that save set's size in bytes
};
// The RMAN preview of the request's script, its pieces looked up in the
// index of QVR_SERVER for QVR_CLIENT. Set-up, RMAN and look-up failures are
// errors; an empty list only when RMAN named no piece.
gt_obj_t *comm_ora_query_backup_piece(gt_obj_t *request, gt_objlist_t *reply);
// Runs the preview into a private output file and scans it; pieces in the
// reverse order of RMAN's output.
gt_obj_t *query_backup_piece(const qj_oci_database *db, const char *script, const char *server,
                             const char *client, const char *os_user, const char *sid,
                             std::vector<ora_backup_piece> *pieces);
// RMAN of the handle's home on the script, its output into `output`.
gt_obj_t *start_rman_preview_script(const qj_oci_database *db, const char *script, FILE *output,
                                    const char *os_user, const char *sid);
// The "Handle: " names of the stream from its start, newest first.
std::vector<std::string> parse_rman_preview_names(FILE *output);
// The names scanned, then each looked up (name space 25); the first
// look-up failure is the error and leaves no piece.
gt_obj_t *parse_rman_preview_result(FILE *output, const char *server, const char *client,
                                    std::vector<ora_backup_piece> *pieces);
gt_obj_t *comm_ora_find_proxy_copy(gt_obj_t *request, gt_objlist_t *reply);

// ---- Small queries ----
gt_obj_t *comm_ora_get_os_type(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_query_dbid(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_query_max_bkp_pit(gt_obj_t *request, gt_objlist_t *reply);
gt_obj_t *comm_ora_query_arch_dest(gt_obj_t *request, gt_objlist_t *reply);

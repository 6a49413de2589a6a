// Backup pieces of Oracle save times grouped into RMAN delete runs: the
// piece element and the name-sorted piece list, the five-field key of a
// SID resource, and the tree whose child nodes each get one RMAN run that
// asks libkrixsbt (catalogue-synchronisation mode) to note the names it was
// asked to remove in a file of the node.
//
// A tree, its lists and keys belong to one thread. Errors are module error
// objects: area 109 for the tree, 117 for the lists, 108 for the program's
// steps.
#pragma once

#include <cstdint>

#include "backup/oracle/rmanrun/qxora_rman_run.h"
#include "module/log/tqv_logger.h"
#include "module/session/tqv_index.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/protocols/qvrd_rec.h"

constexpr int QXORA_AREA_BPT = 109;
constexpr int QXORA_AREA_BPLIST = 117;
constexpr int QXORACAT_AREA = 108;
inline constexpr char QXORA_UNKNOWN_PIECE[] = "<Unknown>";

struct qxora_backup_piece_t {
    qxora_backup_piece_t *next;
    char *name;             // owned, in the client-file-index form
    int64_t save_time;      // -1: none
    tqv_ssinfo_s *ssinfo;   // owned, filled by the volume query
    volumes_reply volumes;  // contents owned, filled by the volume query
};

struct qxora_bp_key_t {
    char *sid, *oracle_home, *tns_admin, *lib_path, *connect_file;  // owned or none
};

struct qxora_bp_tree_t {
    qxora_bp_tree_t *next;         // root: first child; child: the following one
    char *server, *client;         // root
    qxora_bp_key_t key;            // child
    qxora_backup_piece_t *pieces;  // child
    char *removed_file;            // child
    char *nls_lang;                // root
    qxora_RMAN_t *rman;            // child
    tqv_logger_t logger;           // root, borrowed
    qxora_res_file_t *res_file;    // root
    tqv_index_t index;             // root
};

// A zeroed element with the converted name; none for an absent name.
qxora_backup_piece_t *qxora_create_backup_piece(const char *name, int64_t save_time);
// Name and save time only.
qxora_backup_piece_t *qxora_dup_backup_piece(const qxora_backup_piece_t *piece);
// Frees the whole chain; none does nothing.
void qxora_destroy_backup_pieces(qxora_backup_piece_t *list);
// Inserts a copy in name order; a name already there is 24294 (code 120).
// "<Unknown>" entries go after the last one of their name, never merged.
tqv_error_t qxora_add_backup_piece(qxora_backup_piece_t **list, const qxora_backup_piece_t *piece);
qxora_backup_piece_t *qxora_find_backup_piece(qxora_backup_piece_t *list,
                                              const qxora_backup_piece_t *piece);

int qxora_bp_keys_equal(const qxora_bp_key_t &a, const qxora_bp_key_t &b);
void qxora_dup_key(const qxora_bp_key_t &from, qxora_bp_key_t *to);
void qxora_destroy_key(qxora_bp_key_t *key);
tqv_error_t qxora_check_backup_piece_tree_key(const qxora_bp_key_t *key);
// The key of a SID resource; the key is left empty on error.
tqv_error_t qxora_create_key(qxora_bp_tree_t *root, const qxora_resource_t *sid,
                             qxora_bp_key_t *key);

qxora_bp_tree_t *qxora_create_backup_piece_tree(tqv_logger_t logger);
// Frees the root and every child.
void qxora_destroy_backup_piece_tree(qxora_bp_tree_t *root);
tqv_error_t qxora_check_backup_piece_tree(const qxora_bp_tree_t *root);
// Server, client, index handle (name space 25), resource file and NLS_LANG.
tqv_error_t qxora_init_backup_piece_tree(qxora_bp_tree_t *root, const char *server,
                                         const char *client);
// *sid and *piece are the caller's on success, none on error.
tqv_error_t qxora_get_SID_resource_and_backup_piece(qxora_bp_tree_t *root, int64_t save_time,
                                                    qxora_resource_t **sid,
                                                    qxora_backup_piece_t **piece);
// The child with an equal key, appended when there is none.
tqv_error_t qxora_get_backup_piece_tree_node(qxora_bp_tree_t *root, const qxora_bp_key_t *key,
                                             qxora_bp_tree_t **node);
tqv_error_t qxora_add_node_to_backup_piece_tree(qxora_bp_tree_t *root, int64_t save_time);

// *nocatalog 1 unless a non-blank line names "rcvcat" or "catalog".
tqv_error_t qxora_check_connect_strings(const char *connect_file, int *nocatalog);
tqv_error_t qxora_set_RMAN_connect_string_for_backup_piece_tree_node(qxora_bp_tree_t *root,
                                                                     qxora_bp_tree_t *node);
tqv_error_t qxora_add_send_to_RMAN_args_for_bpt_node(qxora_bp_tree_t *root, qxora_bp_tree_t *node);
tqv_error_t qxora_set_RMAN_env_for_backup_piece_tree_node(qxora_bp_tree_t *root,
                                                          qxora_bp_tree_t *node);
// A piece name RMAN could not read back inside quotes (quote, control
// character) is left out of the script, so it ends as failed.
tqv_error_t qxora_create_RMAN_script_for_backup_piece_tree_node(qxora_bp_tree_t *root,
                                                                qxora_bp_tree_t *node);
// Reads and removes the node's file; pieces it names (any letter case) go
// into *removed.
tqv_error_t qxora_get_removed_backup_pieces(qxora_bp_tree_t *root, qxora_bp_tree_t *node,
                                            qxora_backup_piece_t **removed);
// Every node's RMAN run, one after the other; pieces not read back go into
// *failed. Fails only when a run object cannot be made.
tqv_error_t qxora_backup_piece_tree_do_removal(qxora_bp_tree_t *root,
                                               qxora_backup_piece_t **removed,
                                               qxora_backup_piece_t **failed);
// Whether text may be a file-name part: non-empty, no "/", not "." or "..",
// no control character.
int qxora_bp_safe_name_part(const char *text);

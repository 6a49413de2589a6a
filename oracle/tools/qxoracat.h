// krixrmansync: the run record and steps that take save times of removed
// save sets to RMAN delete runs (oracle/tools/qxora_bp.h) and tell the
// caller line by line which save times left the catalogues.
//
// One run per process, one thread. Steps return module error objects
// (area 108 for the program's own); code 112 means not enabled.
#pragma once

#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"
#include "oracle/tools/qxora_bp.h"

constexpr int QXORACAT_NOT_ENABLED = 112;

struct qxoracat_session_t {
    char *program;          // owned
    char *server, *client;  // owned, from -s and -c
    val *save_times;        // owned, operand texts in command-line order
    int argc;
    char **argv;            // borrowed: the command line
    tqv_logger_t log_file;  // the user-level log, or none
    tqv_logger_t debug;     // the trace log, or none
    FILE *lock;             // the held lock file, none when not held
};

qxoracat_session_t *qxoracat_create_session(const char *program, int argc, char **argv);
// Frees the record and both loggers, releasing a held lock.
void qxoracat_destroy_session(qxoracat_session_t *session);
tqv_error_t qxoracat_check_session(const qxoracat_session_t *session);
// Parses "c:s:" in POSIX order and nothing else (no log is open yet).
tqv_error_t qxoracat_resolve_args(qxoracat_session_t *session);
// Not "enabled": the control line and every save time echoed as deleted,
// then code 112. "undetermined" or a missing parameter: an error.
tqv_error_t qxoracat_determine_if_enabled(qxoracat_session_t *session);
tqv_error_t qxoracat_start_logging(qxoracat_session_t *session);
// Waits for the host-wide lock of the program.
tqv_error_t qxora_get_lock(qxoracat_session_t *session);
tqv_error_t qxoracat_check_REMOVE_ON_FAILURE(qxoracat_session_t *session);
tqv_error_t qxoracat_prepare_backup_piece_tree(qxoracat_session_t *session, qxora_bp_tree_t **tree,
                                               qxora_backup_piece_t **failed);
void qxoracat_print_removed_backup_pieces(qxoracat_session_t *session,
                                          const qxora_backup_piece_t *removed);
void qxoracat_print_failed_backup_pieces(qxoracat_session_t *session,
                                         const qxora_backup_piece_t *failed);
tqv_error_t qxoracat_synchronize_catalogs(qxoracat_session_t *session);
// After the arguments and the enablement: logging, lock, tree, RMAN runs.
tqv_error_t qxoracat_main(qxoracat_session_t *session);
// The program: exit status 0, 1 or 3.
int qxoracat_program(int argc, char **argv);

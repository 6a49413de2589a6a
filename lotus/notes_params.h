// krixnotesrestore's parameters: one list from the command line, the -z
// configuration file, the environment and the tables (first source wins),
// copied into the context, checked, the server found, the recover list
// file read, the common path taken off the destination, the Notes
// directories put on the search paths and the data path filled.
// Parsing contacts no server; notes_recov_verify_server_and_client does.
#pragma once

#include "lotus/notes_recov.h"

// The whole parameter phase, in order; the first error ends it. Builds
// ctx->parms (owned by ctx).
errinfo *notes_recov_get_parameters(notes_recov_t *ctx, int argc, char **argv);
// Command-line options and recover paths; 38547 for an unknown option,
// 28727 for -?, 28981 for a log directory over 512 characters, the list's
// error for an option given twice. The usage text is printed for the first two.
errinfo *notes_recov_getopt(notes_recov_t *ctx, int argc, char **argv);
errinfo *notes_recov_read_parameter_file(notes_recov_t *ctx);
errinfo *notes_recov_get_parameters_from_env(notes_recov_t *ctx);
errinfo *notes_recov_set_fields_using_tqv_parms(notes_recov_t *ctx);
// The server (asked of the network when none is set) and the client must resolve.
errinfo *notes_recov_verify_server_and_client(notes_recov_t *ctx);
errinfo *notes_recov_check_parameters(notes_recov_t *ctx);
errinfo *notes_recov_read_recov_list_file(notes_recov_t *ctx);
void notes_recov_remove_common_path(notes_recov_t *ctx);
errinfo *notes_recov_set_env(notes_recov_t *ctx);
errinfo *notes_recov_init_qxlotus_recov_t(notes_recov_t *ctx, const char *argv0);
// Streams the server allows: its and the client's parallelism, 4 when neither is known.
int setupMultipleStreams(qxlotus_recov_t *recov);
void notes_recov_usage();

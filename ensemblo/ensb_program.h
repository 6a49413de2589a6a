// The frame both Ensemblo programs run in: the start-up sequence up to the
// configuration file and the logger it names, and the end that logs, frees
// the run's record and gives the exit status.
#pragma once

#include "ensemblo/ensb_parms.h"

// A program's command-line reader.
typedef errinfo *(*ensb_get_cmd_opts_fn)(tqv_logger_t logger, ensb_parms_t *parms, int argc,
                                         char **argv);

// Creates *parms with its logger, installs the signal handling, sets up the
// environment, reads the options and the configuration file (checking for an
// interruption after each) and starts the logger the configuration names.
// *parms is set even when it fails; the first failure is returned.
errinfo *ensb_program_start(const char *name, int argc, char **argv,
                            ensb_get_cmd_opts_fn get_cmd_opts, ensb_parms_t **parms);
// Logs main's end, frees parms (record and logger) and err; 0, or the failure
// status when err is set.
int ensb_program_end(ensb_parms_t *parms, errinfo *err);

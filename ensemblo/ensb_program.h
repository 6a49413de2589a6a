// The frame both Ensemblo programs run in: the start-up sequence up to the
// configuration file and the logger it names, and the end that logs, frees
// the run's record and gives the exit status.
#pragma once

#include "ensemblo/ensb_parms.h"

// A program's command-line reader.
typedef errinfo *(*ensb_get_cmd_opts_fn)(tqv_logger_t logger, ensb_parms_t *parms, int argc,
                                         char **argv);

// A program's command line: its getopt option string, its reader and its
// usage lines.
struct ensb_command_line {
    const char *options;
    ensb_get_cmd_opts_fn read;
    void (*usage)(tqv_logger_t logger);
};

// Creates *parms with its logger, installs the signal handling, sets up the
// process, checks the command line against cli.options ("--help" prints the
// usage and sets *answered: the run is over; an unknown option or a missing
// value prints the usage and fails), reads the options, starts the client
// library, reads the configuration file (checking for an interruption after
// each) and starts the logger the configuration names. Nothing is contacted
// before the options are read. *parms is set even when it fails; the first
// failure is returned.
errinfo *ensb_program_start(const char *name, int argc, char **argv, const ensb_command_line &cli,
                            ensb_parms_t **parms, bool *answered);
// Logs main's end, frees parms (record and logger) and err; 0, or
// failure_status when err is set.
int ensb_program_end(ensb_parms_t *parms, errinfo *err, int failure_status);

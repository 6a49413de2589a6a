// krixdb2logfetch's temporary configuration file: the -z file's parameters
// and the run's as NAME=VALUE lines, which the vendor library reads when a
// session starts (an at sign and its path in DB2's options). It may carry
// passwords, so it exists only while a session starts: made just before
// sqluvint in the module temporary directory, a directory others can write
// (through the shared opener: a new name, 0600, this user's alone), named
// "krixdb2logfetch.<owned part>.cfg" (qjstale.h), and removed once sqluvint
// has returned, the library having read it. A run killed meanwhile leaves
// it behind; the next run removes those of runs that have ended.
//
// State: the path of the file that exists, process-wide, for the signal
// handler (logfetch_cfg_remove_at_signal). One thread.
#pragma once

#include <string>

#include "module/log/tqv_logger.h"

struct logfetch_temp_cfg {
    std::string dir;   // the module temporary directory
    std::string text;  // the lines
    std::string path;  // the file while it exists, else empty
    int fd = -1;       // held open while it exists
};

// Makes the file with the text; its path, or empty with errno (nothing
// left; the cause written to standard error).
const std::string &logfetch_cfg_write(logfetch_temp_cfg *cfg);
// Removes the file, while its name still is the file made; nothing when none exists.
void logfetch_cfg_remove(logfetch_temp_cfg *cfg);
// Removes the file that exists, by its name: for a signal handler.
void logfetch_cfg_remove_at_signal();
// Removes from dir this user's files of runs that have ended (logged at
// level 3); the number removed.
int logfetch_cfg_sweep(tqv_logger_t logger, const char *dir);

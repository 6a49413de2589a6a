// krixdb2logfetch's run: its options, the checks before any retrieval, the
// temporary configuration file the vendor library reads, and the loop over
// the log range.
//
// State (one run, main thread): logfetch_options and log_range below; the
// temporary configuration's lines are made once, its file exists only while
// a session starts (logfetch_cfg.h), and the signal handler removes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "db2/tools/logfetch_cfg.h"
#include "module/log/tqv_logger.h"

struct logfetch_options {
    tqv_logger_t logger = nullptr;
    std::string database, client, server, instance, action = "T", destination = ".", cfg_file,
                                                    vendor_lib;
    int32_t node = -1;
    bool node_given = false;
    int overwrite = 0;
    int64_t debug = -1;  // -D, applied once the logger exists
    bool debug_given = false;
    logfetch_temp_cfg temp_cfg;  // the run's configuration (logfetch_cfg.h)
};

// -1: not given. temp_cfg: the configuration file is the run's own.
struct log_range {
    int32_t first = -1, last = -1, chain = -1;
    bool temp_cfg = false;
};

// Exit statuses: usage and a bad node 1; a failure before or during the
// retrieval, a library that does not load and the signals 255.
constexpr int LOGFETCH_EXIT_USAGE = 1;
constexpr int LOGFETCH_EXIT_FAILED = 255;

// Parses argv; -1 and *status the exit status on a refused command line
// (its message written), 1 for --help (written), 0 to run. Touches no server.
int logfetch_parse(int argc, char **argv, logfetch_options *o, log_range *r, int *status);
// The usage text on stream.
void logfetch_usage(FILE *stream);
// From the configuration file to the last log: the exit status.
int logfetch_run(logfetch_options *o, log_range *r);

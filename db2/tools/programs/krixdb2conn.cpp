// krixdb2conn: the connector process the DB2 shim starts; it runs the full
// vendor library on the shim's behalf (db2/tools/db2cn_serve.h).
#include <cstdio>
#include <cstring>

#include "db2/shim/krix_std_logger.h"
#include "db2/tools/db2cn_serve.h"

namespace {

// Answers a help request itself, turns away a command line without the shim's argument count, and
// hands any other to krixdb2conn_run, whose return value becomes the exit status.
const char kUsage[] =
    "usage: krixdb2conn PATH REQUEST_FD RESPONSE_FD PARENT_PID LEVEL START_TIME SHIM_READ_FD "
    "SHIM_WRITE_FD\n"
    "Started by libkrixdb2 only: serves its vendor calls through libkrixdb2core.\n";

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    // Eight counts argv[0], which the usage calls PATH, so seven words must follow it.
    if (argc != 8) {
        // Only the first option is named, and a lone dash passes as a plain word: "1 2 --bogus -v"
        // names --bogus.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '-' && argv[i][1] != '\0') {
                fprintf(stderr, "krixdb2conn: unknown option %s\n", argv[i]);
                break;
            }
        krix_std_logger *logger = nullptr;
        krix_std_logger_create("krixdb2conn", &logger);
        krix_std_logger_set_level(logger, 1);
        krix_std_logger_msg_level(logger, 7, "The input parameters are wrong.");
        krix_std_logger_destroy(logger);
        fputs(kUsage, stderr);
        return 1;
    }
    return krixdb2conn_run(argv);
}

// krixmebconnector: the connector process libkrixmeb starts; it runs the SBT
// library's MySQL build on the library's behalf (mysql/conn/meb_serve.h).
#include <cstdio>
#include <cstring>

#include "mysql/conn/meb_serve.h"

namespace {

const char kUsage[] = "usage: krixmebconnector REQUEST_FD REPLY_FD MODE [TRACE_FILE]\n"
                      "Started by libkrixmeb only: serves its SBT calls through the SBT library.\n";

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 4 && argc != 5) {
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '-' && argv[i][1] != '\0') {
                fprintf(stderr, "krixmebconnector: unknown option %s\n", argv[i]);
                break;
            }
        fputs(kUsage, stderr);
        return 1;
    }
    return meb_connector_run(argc, argv);
}

// krixmysqlclient: the MySQL client connector the backup driver starts; it
// runs the MySQL client library on its behalf (mysql/client/mysqlcn_serve.h).
#include <cstdio>
#include <cstring>

#include "mysql/client/mysqlcn_serve.h"

namespace {

const char kUsage[] = "usage: krixmysqlclient REQUEST_FD REPLY_FD PARENT_PID DEBUG_LEVEL\n"
                      "Started by the MySQL backup driver only: serves its requests through the "
                      "MySQL client library.\n";

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr, "krixmysqlclient: unknown option %s\n", argv[i]);
            fputs(kUsage, stderr);
            return 1;
        }
    if (argc != 5) {
        fputs("The input parameters are wrong.\n", stderr);
        fputs(kUsage, stderr);
    }
    return mysqlcn_run(argc, argv);
}

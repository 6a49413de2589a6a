// krixdb2agent: the DB2 remote agent's start. The command line is judged,
// the module layer started and the debug file opened before the remote-agent
// frame serves the console's channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/locators.h"

namespace {

void usage(FILE *to)
{
    std::fprintf(to, "usage: krixdb2agent [-D level] [-i | -u]\n");
}

// The command line judged before anything starts: --help (0), a long or
// unknown option and an option without its value (1); -1 to go on. The
// frame parses the valid options again.
int front_door(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(a, "--") == 0 || a[0] != '-')
            break;
        if (a[1] == '-') {
            std::fprintf(stderr, "krixdb2agent: unknown option %s\n", a);
            usage(stderr);
            return 1;
        }
        for (const char *c = a + 1; *c; ++c) {
            if (!std::strchr("DCiu", *c)) {
                std::fprintf(stderr, "krixdb2agent: unknown option -%c\n", *c);
                usage(stderr);
                return 1;
            }
            if (*c == 'D') {
                if (!c[1] && i + 1 >= argc) {
                    std::fprintf(stderr, "krixdb2agent: option -D needs a value\n");
                    usage(stderr);
                    return 1;
                }
                if (!c[1])
                    ++i;
                break;
            }
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (const int status = front_door(argc, argv); status >= 0)
        return status;
    *printby_utf8() = 1;
    char *mes = find_krix_mes_dir();
    if (errinfo *err = tqv_init("qvr-kxdb2", mes, argc, argv)) {
        msg_post(MSG_STDERR, err);
        err_free(err);
        free(mes);
        return 1;
    }
    free(mes);
    product_whatinfo();
    char path[12289] = {};
    const char *root = find_qvrdir();
    std::snprintf(path, sizeof path, "%s%c%s%c%s%c%s", root ? root : "", '/', "apps", '/', "logs",
                  '/', "krixdb2agent.log");
    dfopen(path);
    ra_lib_main(argc, argv);
}

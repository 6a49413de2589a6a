// krixoraagent: the Oracle remote agent's main: the command line judged
// first, the start-up, then the framework (the hooks are krixoraagent_hooks).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/oci/qj_oracrs.h"
#include "liblocal/core/qjsyspaths.h"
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

constexpr char kProgram[] = "krixoraagent";
constexpr char kUsage[] = "usage: krixoraagent [-D level] [-i | -u]\n";

// The command line judged before anything is contacted: the framework's
// options (-D level, -C, -i, -u) and nothing else. -1 to go on, else the
// exit status.
int check_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--", 2) == 0 || arg[0] != '-' || !arg[1]) {
            std::fprintf(stderr, "%s: %s %s\n%s", kProgram,
                         arg[0] == '-' ? "unknown option" : "unexpected argument", arg, kUsage);
            return 1;
        }
        for (const char *p = arg + 1; *p; ++p) {
            if (*p == 'D') {
                if (!p[1] && i + 1 >= argc) {
                    std::fprintf(stderr, "%s: option -D needs a value\n%s", kProgram, kUsage);
                    return 1;
                }
                if (!p[1])
                    ++i;
                break;
            }
            if (!std::strchr("Ciu", *p)) {
                std::fprintf(stderr, "%s: unknown option -%c\n%s", kProgram, *p, kUsage);
                return 1;
            }
        }
    }
    // Without arguments the agent serves the channel cvnd hands it.
    if (argc == 1 && !std::getenv("QVR_STD_MSG_FD")) {
        std::fprintf(stderr, "%s: no console channel (QVR_STD_MSG_FD)\n%s", kProgram, kUsage);
        return 1;
    }
    return -1;
}

void post_and_free(errinfo *err)
{
    if (!err)
        return;
    msg_post(MSG_STDERR, err);
    err_free(err);
}

}  // namespace

int main(int argc, char **argv)
{
    const int verdict = check_command_line(argc, argv);
    if (verdict >= 0)
        return verdict;
    *printby_utf8() = 1;
    char *mesdir = find_krix_mes_dir();
    if (errinfo *err = tqv_init("qvr-qxora", mesdir, argc, argv)) {
        post_and_free(err);
        free(mesdir);
        post_and_free(tqv_end());
        return 1;
    }
    product_whatinfo();
    if (const qj_shared_path logs = find_qvrapps_logsdir(); !logs.empty())
        dfopen((logs / "krixoraagent.log").shown());
    qj_oracrs_set_settings({{qj_syspath("/etc/oratab"), qj_syspath("/var/opt/oracle/oratab")}});
    // Before the framework takes the channel and key variables out of the
    // environment, so that a restarted image still finds them.
    qj_oracrs_set_ldlib_path(argv, nullptr);
    ra_lib_main(argc, argv);
}

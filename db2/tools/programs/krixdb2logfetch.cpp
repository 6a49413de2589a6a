// krixdb2logfetch: reads archived DB2 logs of one database back from the
// backup server through a DB2 vendor library (db2/tools/logfetch_run.h).
#include <cstdio>

#include "db2/tools/logfetch_run.h"
#include "liblocal/core/qjexit.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_debuglog.h"
#include "module/util/tqv_init.h"

int main(int argc, char **argv)
{
    logfetch_options o;
    log_range r;
    int status = 0;
    // The command line is judged before the library starts or any server is asked.
    if (int p = logfetch_parse(argc, argv, &o, &r, &status); p != 0)
        return p > 0 ? 0 : status;
    char *mes = find_krix_mes_dir();
    if (errinfo *err = tqv_init("qvr-kxdb2", mes, argc, argv)) {
        fprintf(stderr, "%s\n", err->text ? err->text : "tqv_init failed");
        err_free(err);
        free(mes);
        return LOGFETCH_EXIT_FAILED;
    }
    free(mes);
    print_timestamps(0);
    qj_set_progname(argv[0]);
    logger_design design{};
    design.app_type = KRIX_APP_DB2;
    design.program_name = const_cast<char *>("krixdb2logfetch");
    design.file_mode = 0644;
    design.console = const_cast<char *>("stderr");
    design.console_level = 2;
    design.log_level = 2;
    o.logger = krix_create_tqv_logger(&design);
    // Without the message log (no installation) the messages still reach stderr.
    if (!o.logger)
        o.logger = tqv_logger_create("stderr", TQV_LOG_NEWLINE, 2);
    status = logfetch_run(&o, &r);
    krix_destroy_tqv_logger(o.logger);
    return status;
}

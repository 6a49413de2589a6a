// recover: the file-level recover command as a program of its own, the
// block-based image recovery of a save set among its roads.
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "mysql/restore/image_clone_job.h"
#include "mysql/restore/image_recover_ops.h"
#include "qvr/browser/recover_program.h"

int main(int argc, char **argv)
{
    // The staging's setting is checked before any server is asked.
    int quiet = 0;
    if (errinfo *e = clone_job_quiet_limit(&quiet)) {
        msg_post(MSG_STDERR, e);
        err_free(e);
        return 255;
    }
    image_recover_install();
    return recover_program_main(argc, argv);
}

// krixrecover: runs the recovery a "QVR recover" resource describes.
#include "recover/da_classes.h"
#include "recover/da_recovery.h"

int main(int argc, char **argv)
{
    if (int refused = krixrecover_check_command_line(argc, argv); refused >= 0)
        return refused;
    DAExecutable executable(argc, argv);
    errinfo *err = executable.start("qvr-krix");
    const int status = err ? 1 : runRecoveryCommand(argc, argv, executable);
    executable.end(nullptr, err);
    return status;
}

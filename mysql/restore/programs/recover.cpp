// recover: the file-level recover command as a program of its own, the
// block-based image recovery of a save set among its roads.
#include "mysql/restore/image_recover_ops.h"
#include "qvr/browser/recover_program.h"

int main(int argc, char **argv)
{
    image_recover_install();
    return recover_program_main(argc, argv);
}

// recover: the file-level recover command as a program of its own.
#include "qvr/browser/recover_program.h"

int main(int argc, char **argv)
{
    return recover_program_main(argc, argv);
}

// krixpieceinfo: the volumes of Oracle backup pieces and the contents of disk backups.
#include "oracle/tools/qxorainfo.h"

int main(int argc, char **argv)
{
    return qxorainfo_program(argc, argv);
}

// krixrmansync: deletes removed save sets' backup pieces from RMAN's catalogues.
#include "oracle/tools/qxoracat.h"

int main(int argc, char **argv)
{
    return qxoracat_program(argc, argv);
}

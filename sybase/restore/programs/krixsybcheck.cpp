// krixsybcheck: runs the dbcc consistency checks of Sybase ASE databases.
#include "sybase/restore/syb_check.h"

int main(int argc, char **argv)
{
    return syb_check_main(argc, argv);
}

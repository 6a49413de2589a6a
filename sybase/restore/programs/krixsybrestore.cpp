// krixsybrestore: loads Sybase ASE databases from their backups.
#include "sybase/restore/syb_restore_main.h"

int main(int argc, char **argv)
{
    return syb_restore_main(argc, argv);
}

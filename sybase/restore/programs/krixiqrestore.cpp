// krixiqrestore: restores SAP IQ databases from their backups.
#include "sybase/restore/iq_restore_run.h"

int main(int argc, char **argv)
{
    return iq_restore_main(argc, argv);
}

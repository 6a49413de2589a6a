// krixappsave: backs up an application through its script, or one
// PostgreSQL WAL file, into a save set on the appliance.
#include "ensemblo/ensb_appsave.h"

int main(int argc, char **argv)
{
    return ensbbackup_main(argc, argv);
}

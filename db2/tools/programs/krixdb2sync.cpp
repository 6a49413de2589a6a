// krixdb2sync: prunes DB2's recovery history and removes the save sets when
// the server removes DB2 snapshot save sets (db2/tools/db2sync_run.h).
#include "db2/tools/db2sync_run.h"

int main(int argc, char **argv)
{
    return db2sync_main(argc, argv);
}

// krixapprestore: lists or recovers an Ensemblo save set, or one PostgreSQL
// WAL file, from the appliance.
#include "ensemblo/ensb_apprestore.h"

int main(int argc, char **argv)
{
    return ensbrecover_main(argc, argv);
}

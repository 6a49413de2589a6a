// krixsave: the scheduled and ad hoc backup of one database application.
#include "backup/da_driver.h"

int main(int argc, char **argv)
{
    return krixsave_main(argc, argv);
}

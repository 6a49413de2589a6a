// krixsave: the scheduled and ad hoc backup of one database application.
#include "backup/da_driver.h"

int main(int argc, char **argv)
{
    if (argc > 0 && krixsave_runs_as_save(argv[0]))
        return krixsave_save_main(argc, argv);
    return krixsave_main(argc, argv);
}

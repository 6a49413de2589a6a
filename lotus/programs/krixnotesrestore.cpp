// krixnotesrestore: restores Lotus Domino databases, transaction logs and
// files from the backup server, in parallel children, and completes them.
#include "lotus/notes_run.h"

int main(int argc, char **argv)
{
    return notes_recov_main(argc, argv);
}

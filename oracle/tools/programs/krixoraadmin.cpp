// krixoraadmin: lists and changes the Oracle resource file qxora.res.
#include "oracle/tools/qxora_admin.h"

int main(int argc, char **argv)
{
    return qxora_admin_program(argc, argv);
}

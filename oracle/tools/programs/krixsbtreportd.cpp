// krixsbtreportd: turns one RMAN session's channel reports into job reports.
#include "oracle/tools/qxora_snmpd.h"

int main(int argc, char **argv)
{
    return sbtsnmp_program(argc, argv);
}

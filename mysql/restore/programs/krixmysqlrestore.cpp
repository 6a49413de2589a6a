// krixmysqlrestore: restores MySQL instances from backups made through libkrixmeb.
#include "mysql/restore/mysql_rc.h"

int main(int argc, char **argv)
{
    return mysql_rc_main(argc, argv);
}

// krixmysqlrestore: restores MySQL instances from backups made through libkrixmeb.
#include "mysql/restore/image_recover_ops.h"
#include "mysql/restore/mysql_rc.h"

int main(int argc, char **argv)
{
    // The binary-log restore runs the recover command in this process.
    image_recover_install();
    return mysql_rc_main(argc, argv);
}

// krixmysqlrestore: restores MySQL instances from backups made through libkrixmeb.
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_recover.h"
#include "mysql/restore/mysql_rc.h"
#include "qvr/browser/bbb_recover_ops.h"

namespace {

// The in-process recover command reaches the block-based image recovery
// through this table.
constexpr bbb_recover_ops block_based_recover{
    bbb_alloc_options,
    bbb_free_options,
    bbb_usage,
    BBBRecover,
    is_bbb_ssid,
    is_vhdx_saveset,
    bbb_get_vhdx_bat_offset,
    bbb_get_vhdx_bat_length,
    bbb_get_start_volume_offset,
    bbb_get_backup_volume_length,
};

}  // namespace

int main(int argc, char **argv)
{
    bbb_recover_install(&block_based_recover);
    return mysql_rc_main(argc, argv);
}

// krixmysqlrestore: restores MySQL instances from backups made through libkrixmeb;
// started as recover, the recover command with the block-based image recovery.
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_recover.h"
#include "mysql/restore/mysql_rc.h"
#include "qvr/browser/bbb_recover_ops.h"
#include "qvr/browser/recover_program.h"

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
    // Started under the name "recover" it is the recover command it carries,
    // the block-based recover of a save set among its roads.
    if (argc > 0 && runs_as_recover(argv[0]))
        return recover_program_main(argc, argv);
    return mysql_rc_main(argc, argv);
}

// The block-based recover's operations as the recover command calls them.
#include "mysql/restore/image_recover_ops.h"

#include "mysql/restore/image_clone_job.h"
#include "mysql/restore/image_clone_select.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_recover.h"
#include "qvr/browser/bbb_recover_ops.h"

namespace {

// Gathers this library's block-based recover functions into one constant table and hands it to the
// recover command; the initialisers are positional, so their order must follow the members of
// bbb_recover_ops.
constexpr bbb_recover_ops Block_based_recover{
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
    check_bbb_saveset_volume_on_disk,
    get_cloneid_from_pool,
    stage_saveset_clone,
};

}  // namespace

void image_recover_install()
{
    // Only the address is passed; static storage keeps the table valid afterwards.
    bbb_recover_install(&Block_based_recover);
}

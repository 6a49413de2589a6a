// The installed table of the block-based recover operations.
#include "qvr/browser/bbb_recover_ops.h"

namespace {

const bbb_recover_ops *installed = nullptr;

}  // namespace

void bbb_recover_install(const bbb_recover_ops *ops)
{
    // Once filled the table stays: nothing swaps it under a running recover.
    if (!ops || installed)
        return;
    installed = ops;
}

const bbb_recover_ops *bbb_recover_installed()
{
    return installed;
}

// The recover command's one run state and its reset.
#include "qvr/browser/recover_state.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/browse_entry.h"

namespace {

// Holds the single run state, fills it on first use and empties it between runs. Both resets reach
// the record through recover_state_get, so they also work before anything else has touched it.
recover_state State;
bool Ready = false;

void set_initial(recover_state *rs)
{
    // Nulls every owned pointer, so a following reset frees nothing twice; the non-zero defaults
    // must come after it.
    memset(rs, 0, sizeof *rs);
    rs->namespace_ = 1;
    rs->interactive = 1;
    rs->mount_action = 3;
    rs->verbose = 1;
    rs->step = 1;
    rs->step_total = 11;
    rs->pid = static_cast<int>(getpid());
}

}  // namespace

recover_state *recover_state_get()
{
    if (!Ready) {
        set_initial(&State);
        Ready = true;
    }
    return &State;
}

void recover_state_reset()
{
    recover_state *rs = recover_state_get();
    freeentries(&rs->browse_root);
    for (char *text : {rs->client, rs->server, rs->server_copy, rs->relocate_dir, rs->relocate_raw,
                       rs->recover_target, rs->common_path, rs->volume_location, rs->staging_pool,
                       rs->image_target, rs->original_mount, rs->home_dir})
        free(text);
    for (val *list : {rs->ssid_list, rs->annotation_list, rs->passphrase_list})
        vallist_free(list);
    attrlist_free(rs->extra_attrs);
    attrlist_free(rs->recover_params);
    set_initial(rs);
}

void recover_state_start_run()
{
    recover_state *rs = recover_state_get();
    const int64_t when = rs->browse_time;
    // The pointer is taken out of the record before the reset, which would otherwise free the
    // text, and ownership goes back afterwards.
    char *home = rs->home_dir;
    rs->home_dir = nullptr;
    recover_state_reset();
    rs->browse_time = when;
    rs->home_dir = home;
}

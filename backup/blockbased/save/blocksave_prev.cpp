// The previous-backup check of a block-based incremental.
#include "backup/blockbased/save/blocksave_prev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Returns the first value of the attribute, or null if the attribute is absent, has no values or
// the first one is empty. The text belongs to the list and is valid only as long as the list is.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && *a->values->text ? a->values->text : nullptr;
}

bool on_appliance(const vol_t *vol)
{
    return vol && vol->v_ftype &&
           (strcasecmp(vol->v_ftype, "Stovane") == 0 || strcasecmp(vol->v_ftype, "Gridvane") == 0);
}

// Null and empty text compare as equal, so two volumes without a name do not differ by name.
bool same_text(const char *a, const char *b)
{
    return strcmp(a ? a : "", b ? b : "") == 0;
}

// A decimal value read whole; false for anything else.
bool decimal(const char *text, long long *out)
{
    if (!text || !*text)
        return false;
    // strtoll stops at the first character it can't use: "12x" leaves end at the x and is refused,
    // "12" leaves it at the terminator. errno is cleared first because strtoll sets it only on
    // overflow, and an old value would refuse good input. *out is written even when the result is
    // false.
    char *end = nullptr;
    errno = 0;
    *out = strtoll(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Owns what the check fetched until it ends.
struct fetched {
    ss_lst *list = nullptr;
    vol_lst *current = nullptr;
    ~fetched()
    {
        ss_lst_free_all(list);
        vol_lst_free_all(current);
    }
    // Hands the list to the caller and clears the member, so the destructor has no list left to
    // free.
    ss_lst *take()
    {
        ss_lst *l = list;
        list = nullptr;
        return l;
    }
};

}  // namespace

// Returns the earlier save set an incremental can build on, or null when the backup has to run at
// level full. What cannot be settled, such as an earlier save set without a GUID or an unknown
// current volume, is thrown as an errinfo pointer. A list that is returned belongs to the caller;
// on every other exit, throws included, the local owner frees it.
ss_lst *blocksave_get_previous_backup(blocksavevars *vars, const char *current_volume)
{
    // Not an incremental, or no earlier backup time: there is nothing to check, so this exit gives
    // no message.
    if (strcmp(vars->level_name, "incr") != 0 || vars->prev_time == 0)
        return nullptr;
    if (vars->no_tracking) {
        msg_print(130357, 0, MSG_STDERR,
                  "Ignoring writetracker driver (if available). Falling back to level full for "
                  "saveset '%s'.\n",
                  ARGDESC_STRING, vars->ssname);
        return nullptr;
    }
    if (!vars->volume->isTrackingEnabled()) {
        msg_print(117664, 0, MSG_STDERR,
                  "Tracking not yet enabled on the volume '%s'. Falling back to level full.\n",
                  ARGDESC_STRING, vars->ssname);
        return nullptr;
    }
    fetched f;
    {
        // The query asks for the backup that started at prev_time and is marked as block based.
        // The attribute list is needed only for this call and is freed right after it.
        const std::string since = std::to_string(static_cast<long long>(vars->prev_time));
        attr *want = nullptr;
        attrlist_set(&want, "*backup start time", since.c_str());
        attrlist_set(&want, "*BlockBasedBackup", "Yes");
        DPRINTF(3, "Trying to query using hostname for previous backup instance.\n");
        f.list = fetchss_name_attr(1, vars->host_addr, vars->ssname, 0, 0, want, 1);
        attrlist_free(want);
    }
    if (!f.list || !f.list->ss) {
        DPRINTF(3, "The SSID of the previous backup cannot be obtained.\n");
        msg_print(117665, 5, MSG_STDERR,
                  "An earlier BBB backup instance cannot be retrieved for save set '%s'.\n",
                  ARGDESC_STRING, vars->ssname);
        return nullptr;
    }
    // Only the first save set of the list is examined. prev and the texts read from it point into
    // f.list, so they must not be used once the list is freed.
    const ss_t *prev = f.list->ss;
    char id[64] = "";
    qjui_to_strn(&prev->ss_ssid, id, sizeof id, 0);
    msg_print(117666, 0, MSG_STDERR,
              "An earlier BBB backup instance was retrieved for save set '%s' ssid='%s'. "
              "Verifying this saveset.\n",
              ARGDESC_STRING, vars->ssname, ARGDESC_STRING, id);
    DPRINTF(3, "Obtained the save set information of the previous backup for the save set '%s'.\n",
            vars->ssname);

    const char *earlier_guid = value_of(prev->ss_al, "*VOLUME_GUID");
    if (!earlier_guid)
        throw msg_create(117667, 5,
                         "Could'nt retrieve an earlier volume GUID for the save set '%s'.\n",
                         ARGDESC_STRING, vars->ssname);
    const std::string guid = vars->volume->getVolumeUUID();
    DPRINTF(3, "Current volume GUID for the save set '%s' is %s.\n", vars->ssname, guid.c_str());
    // An incremental holds changes relative to an earlier image of the same volume. If another
    // volume is now found under this save set's name, its blocks have no relation to that image,
    // so the level falls back to full.
    if (guid != earlier_guid) {
        DPRINTF(1,
                "The volume GUID of current backup instance ['%s'] and theearlier backup "
                "instance ['%s'] for the save set '%s' are different.\n",
                guid.c_str(), earlier_guid, vars->ssname);
        msg_print(117668, 5, MSG_STDERR,
                  "The volume GUID of current backup instance ['%s'] and theearlier backup "
                  "instance ['%s'] for the save set '%s' are different.\n",
                  ARGDESC_STRING, guid.c_str(), ARGDESC_STRING, earlier_guid, ARGDESC_STRING,
                  vars->ssname);
        return nullptr;
    }

    DPRINTF(3, "Querying for the block based backup level for save set '%s'.\n", vars->ssname);
    long long level = 0;
    // A value that is no whole decimal counts as missing: a chain must not
    // grow from a level nobody can read.
    if (!decimal(value_of(prev->ss_al, "*BBB_LEVEL"), &level)) {
        msg_print(117669, 5, MSG_STDERR,
                  "Could'nt retrieve an earlier backup level for the save set '%s'.\n",
                  ARGDESC_STRING, vars->ssname);
        return nullptr;
    }
    msg_print(117670, 5, MSG_STDERR, "Earlier backup level for the save set '%s' is %d.\n",
              ARGDESC_STRING, vars->ssname, ARGDESC_INT, std::to_string(level).c_str());

    // Looked up before the threshold check, because the volume's type decides whether the
    // threshold applies. The list is held by f, and cur points into it until the function returns.
    f.current = fetchvol_name(current_volume ? current_volume : "", 0);
    const vol_t *cur = f.current ? f.current->vol : nullptr;
    if (!cur)
        throw msg_create(130143, 5, "Cannot obtain the volume ID for the volume name %s.\n",
                         ARGDESC_STRING, current_volume ? current_volume : "");
    // With a threshold of 5, an earlier level of 4 passes and 5 falls back to full. A threshold of
    // 0 sets no limit, and volumes on either of the two appliance types skip the check.
    if (!on_appliance(cur) && vars->incr_threshold != 0 && vars->incr_threshold <= level) {
        msg_print(97044, 0, MSG_STDERR,
                  "The threshold for incremental backup level was reached. Falling back to level "
                  "full.\n");
        return nullptr;
    }
    // Set before the remaining checks, which can still return null. A caller must therefore go by
    // the returned list, not by this field, to know whether an incremental is possible.
    vars->prev_block_level = static_cast<int32_t>(level);

    DPRINTF(3, "Check saveset for required attributes\n");
    // The earlier save set must carry all three values; a missing or empty one ends the check with
    // null. They are stored under starred names, so "BBB_VHDX_BAT_OFFSET" is looked up as
    // "*BBB_VHDX_BAT_OFFSET".
    for (const char *name :
         {"BBB_VHDX_BAT_OFFSET", "BBB_VHDX_BAT_LENGTH", "BBB_START_VOLUME_OFFSET"}) {
        DPRINTF(3, "Checkin for Attribute '%s'\n", name);
        const std::string starred = std::string("*") + name;
        if (!value_of(prev->ss_al, starred.c_str())) {
            msg_print(117671, 0, MSG_STDERR,
                      "Saveset is missing BBB attribute '%s'. Falling back to level full.\n",
                      ARGDESC_STRING, starred.c_str());
            return nullptr;
        }
    }

    const int64_t tracker_time = vars->volume->getLastBackupTime();
    DPRINTF(3, "Comparing the last backup time of the saveset with the one stored in the mmdb.\n");
    long long start = 0;
    if (!decimal(value_of(prev->ss_al, "*backup start time"), &start))
        throw msg_create(117672, 5,
                         "Cannot retrieve the backuptime for earlier backup on save set '%s'.\n",
                         ARGDESC_STRING, vars->ssname);
    // The tracker's record of changes is usable only if it starts at the very backup being built
    // on. If the tracker says 2000 and the save set says 1000, changes made between the two would
    // be missing from the incremental, so the times must be equal. A tracker time of 0 is refused
    // even if the save set also says 0.
    if (tracker_time == 0 || tracker_time != start) {
        msg_print(117673, 0, MSG_STDERR,
                  "Last backup time for driver and saveset doesnt match. Falling back to level "
                  "full.\n");
        DPRINTF(1, "Last Backup Time for volume = %ld but last back time provided = %ld.\n",
                static_cast<long>(tracker_time), static_cast<long>(start));
        return nullptr;
    }
    DPRINTF(1, "Last Backup Time for volume = %ld and Last back time provided = %ld.\n",
            static_cast<long>(tracker_time), static_cast<long>(start));

    DPRINTF(3, "Target volume name for the current backup: %s.\n", current_volume);
    if (on_appliance(cur))
        vars->virtual_full = 1;

    // Stays true until a copy of the earlier save set is found where the new backup can build on
    // it; one suitable copy is enough and stops the loop.
    bool pending = true;
    for (uint32_t i = 0; pending && i < prev->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &clone = prev->ss_clones.ss_clones_val[i];
        // A copy is located by the volume of its first fragment alone. A copy without fragments,
        // or whose volume can't be fetched, is reported and passed over, and the next one is
        // tried.
        vol_t *vol = clone.ssc_frag.ssc_frag_len
                         ? fetchvol_id(&clone.ssc_frag.ssc_frag_val[0].sf_volid, 1)
                         : nullptr;
        if (!vol) {
            msg_print(117674, 2, MSG_STDERR, "Unable to obtain the volid info for clone#%d.\n",
                      ARGDESC_INT, std::to_string(i).c_str());
            continue;
        }
        // Both the volume id and the name have to match for the copy to count as being on the
        // current volume.
        if (qjui_cmp(&vol->v_volid, &cur->v_volid) == 0 && same_text(vol->v_name, cur->v_name)) {
            msg_print(96891, 3, MSG_STDERR,
                      "Incremental block based backups happening on the same backup volume as the "
                      "previous instance of the backup.\n");
            pending = false;
        } else if (on_appliance(cur) && vol->v_location && *vol->v_location && cur->v_location &&
                   strcmp(vol->v_location, cur->v_location) == 0) {
            msg_print(136455, 2, MSG_STDERR,
                      "The current backup volume and the backup volume that contains the earlier "
                      "backup instance for save set '%s' belong to the same Stovane storage "
                      "unit.\n",
                      ARGDESC_STRING, vars->ssname);
            msg_print(136456, 2, MSG_STDERR, "Incremental backups will be performed.\n");
            DPRINTF(1, "Target volume location is on Stovane '%s'.\n", vol->v_location);
            pending = false;
        }
        // Each fetched record is released within its own pass, whether it matched or not. The loop
        // condition is tested only afterwards, so a match does not skip this.
        vol_rec_free(vol);
    }
    // No copy is within reach of the current volume, which also covers a save set with no copies
    // at all.
    if (pending) {
        msg_print(100503, 3, MSG_STDERR,
                  "The current backup volume is different than the backup volume where the "
                  "earlier instance of the backup for the save set '%s' resides.\n",
                  ARGDESC_STRING, vars->ssname);
        return nullptr;
    }
    // Detaching the list keeps it alive past the end of f, which still frees the current volume's
    // list.
    return f.take();
}

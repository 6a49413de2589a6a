// Clone choice for image recovery: disk-type or cloud-tier clones, and clones in a pool.
#include "mysql/restore/image_clone_select.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/msglog.h"
#include "mysql/restore/image_options.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/required_volumes.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Finds the clone of a save set that an image recovery can read. bbb_check_volume_online judges
// clones by the required volumes of the browse tree and reports by messages, while
// check_bbb_saveset_volume_on_disk judges them by the family and type of their first volume and
// returns errors. check_if_zvct_clone builds on the latter and compares the requested clone with
// the one in the server's reply. get_cloneid_from_pool matches pool names instead. They share the
// usable() filter; the browse tree in the recover state is shared too, and choose_clone_online
// writes the clone there before volumes_usable reads the tree.
constexpr uint32_t kIncomplete = 0x10000, kSuspect = 0x20000;

// Either flag bit rules a clone out: 0x20001 fails the mask, 0x1 passes it. The length test is
// what lets the loops below read ssc_frag_val[0] without a check of their own, so it has to run
// before such an access.
bool usable(const ssclone_t &clone)
{
    return (clone.ssc_flag & (kIncomplete | kSuspect)) == 0 && clone.ssc_frag.ssc_frag_len > 0;
}

// Gives "ssid/clone" for messages, the clone in plain decimal. The buffer starts as an empty
// string, so it is terminated before the conversion writes to it.
std::string id_text(const ss_t *ss, int64_t clone)
{
    char text[QJUI_STRING_SIZE] = "";
    qjui_to_string(&ss->ss_ssid, text, 0);
    return std::string(text) + "/" + std::to_string(clone);
}

std::string volid_text(const qjui_t &id)
{
    char text[QJUI_STRING_SIZE] = "";
    qjui_to_string(&id, text, 0);
    return text;
}

// Returns 0 for a volume that is neither kind, which the caller tells apart from the BBB_CLONE_*
// values, as those start at 1. Absent strings count as empty and so match nothing.
int kind_of(const vol_t *vol)
{
    const char *family = vol->v_family ? vol->v_family : "";
    const char *type = vol->v_ftype ? vol->v_ftype : "";
    // The family is tested first, so the cloud tier type counts only within the disk family.
    // Family "disk" with type "adv_file" gives BBB_CLONE_ON_DISK, while the same type in another
    // family gives 0.
    if (std::strcmp(family, "disk") != 0)
        return 0;
    for (const char *disk : {"adv_file", "Stovane", "Skyvane", "Gridvane"})
        if (std::strcmp(type, disk) == 0)
            return BBB_CLONE_ON_DISK;
    return std::strcmp(type, "ZV Cloud Tier") == 0 ? BBB_CLONE_ON_CLOUD_TIER : 0;
}

// An empty volid selects the one-argument call, so the format must then hold a single %s, and two
// when a volid is passed. The text is also traced, with a guard for an error that came back null
// or without text.
errinfo *requested_error(int number, const char *format, const std::string &ids,
                         const std::string &volid = "")
{
    errinfo *e = volid.empty() ? msg_create(number, 55000, format, ARGDESC_STRING, ids.c_str())
                               : msg_create(number, 55000, format, ARGDESC_STRING, ids.c_str(),
                                            ARGDESC_STRING, volid.c_str());
    DPRINTF(1, "check_bbb_saveset_volume_on_disk: %s\n", e && e->text ? e->text : "");
    return e;
}

// The required volumes of the browse tree: 1 when each is mounted or
// on-line (146805 for each), 0 at the first that is not (133766).
int volumes_usable(const char *ssid, const char *clone_volume, const char *clone_id = "")
{
    browse_entry *root = recover_state_get()->browse_root;
    volinfo *volumes = get_required_volumes(root, nullptr);
    // Stays -1 when the list is empty or no volume bears the wanted name. Callers compare with 1,
    // so that counts as a failure just like 0.
    int result = -1;
    for (const volinfo *v = volumes; v; v = v->next) {
        // This test comes before the name filter, so a volume of another name that is off-line
        // still ends the check with 0, even after an earlier one set the result to 1. With A
        // mounted and B off-line the answer is 0 whichever of the two is wanted.
        if (v->status != VOL_MOUNTED && v->status != 12) {
            msg_print(133766, 55000, MSG_STDERR,
                      "Required volume is in off-line state for the recovery of ssid %s.\n",
                      ARGDESC_STRING, ssid);
            result = 0;
            break;
        }
        // A volume without a name is known by its text, and without either by the empty string, so
        // the comparison and messages below never get a null.
        const char *name = v->name ? v->name : (v->text ? v->text : "");
        // A null clone_volume turns the filter off, which is how the requested-clone path calls
        // this. Otherwise the names are compared without regard to case.
        if (clone_volume && strcasecmp(name, clone_volume) != 0) {
            DPRINTF(1, "CloneID %s read is not residing on the volume %s obtained.\n", clone_id,
                    name);
            continue;
        }
        if (clone_volume)
            DPRINTF(1, "CloneID %s is residing on the volume %s.\n", clone_id, name);
        msg_print(146805, 55000, MSG_STDOUT, "Volume %s is online for the recovery of ssid %s.\n",
                  ARGDESC_STRING, name, ARGDESC_STRING, ssid);
        result = 1;
    }
    // Reached from the off-line break as well as from the normal end, so the list is freed once on
    // both paths.
    free_volinfo_list(&volumes);
    return result;
}

// Puts the clone on the root and on its first child only; siblings of that child are not touched.
// Without a tree it does nothing.
void set_clone_on_tree(uint64_t clone)
{
    browse_entry *root = recover_state_get()->browse_root;
    if (!root)
        return;
    if (root->e_child)
        entry_set_cloneid(root->e_child, clone);
    entry_set_cloneid(root, clone);
}

// Unlike kind_of this looks at the type alone, puts the cloud tier together with the disks, and
// accepts a null volume, which is then not a disk type.
bool is_disk_type(const vol_t *vol)
{
    const char *type = vol && vol->v_ftype ? vol->v_ftype : "";
    for (const char *disk : {"adv_file", "Stovane", "Skyvane", "Gridvane", "ZV Cloud Tier"})
        if (std::strcmp(type, disk) == 0)
            return true;
    return false;
}

// Step 4: the first usable clone whose volumes are on-line.
bool choose_clone_online(const bbb_options *options, const ss_t *ss)
{
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[i];
        const std::string id = std::to_string(clone.ssc_cloneid);
        if (!usable(clone)) {
            msg_print(146806, 55000, MSG_STDERR,
                      "Clone id  %s is marked as incomplete or suspected.Ignoring this ID for "
                      "recovery.\n",
                      ARGDESC_STRING, id.c_str());
            continue;
        }
        DPRINTF(1, "Obtained Clone id %s.\n", id.c_str());
        const vol_t *vol = find_vol(&clone.ssc_frag.ssc_frag_val[0].sf_volid);
        // The clone has to be on the tree before volumes_usable runs, since that asks for the
        // required volumes of this same tree. A candidate that is then turned down stays there
        // until the next usable one overwrites it.
        set_clone_on_tree(static_cast<uint64_t>(clone.ssc_cloneid));
        // A volume that was not found, or has no name, passes an empty string rather than null.
        // Null would switch the name filter off and accept on-line volumes that have nothing to do
        // with this clone.
        if (volumes_usable(options->ssid, vol && vol->v_name ? vol->v_name : "", id.c_str()) != 1)
            continue;
        if (is_disk_type(vol)) {
            DPRINTF(1, "Performing a recovery of ssid '%s' from a disk type device.\n",
                    options->ssid);
            return true;
        }
        // From here on the clone is not on a disk type. Without a target the recovery is file
        // level, which such a device cannot serve, so the loop goes on to look for another clone.
        if (!options->target) {
            msg_print(146807, 55000, MSG_STDOUT,
                      "Cannot continue performing a file level recovery of ssid '%s' from a non "
                      "disk type device.\n",
                      ARGDESC_STRING, options->ssid);
            continue;
        }
        // Only a save set of level 0 is accepted from a non-disk device. Any other level falls
        // through to the next clone without a message.
        if (ss->ss_level == 0) {
            DPRINTF(1, "Enabling the tape work flow for image recovery.\n");
            msg_print(146808, 55000, MSG_STDOUT,
                      "Performing a image level recovery of ssid '%s' from a non-disk type "
                      "device.\n",
                      ARGDESC_STRING, options->ssid);
            return true;
        }
    }
    return false;
}

// Step 3: the requested clone, refused at once when flagged.
bool requested_clone_online(const bbb_options *options, const ss_t *ss, uint64_t requested,
                            bool &refused)
{
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[i];
        const std::string id = std::to_string(clone.ssc_cloneid);
        // The cast makes both sides unsigned 64-bit, as ssid_parse delivered the requested number.
        if (static_cast<uint64_t>(clone.ssc_cloneid) != requested) {
            DPRINTF(1, "CloneID %s did not match with the given clone id. Continuing.\n",
                    id.c_str());
            continue;
        }
        if (!usable(clone)) {
            msg_print(146804, 55000, MSG_STDERR,
                      "Given Clone id  %s is marked as incomplete or suspected. \tPlease provide "
                      "a completed cloneid\n",
                      ARGDESC_STRING, id.c_str());
            // Tells the caller that the reason was already printed, so the general message 146809
            // is not added to it.
            refused = true;
            return false;
        }
        // No volume name is passed, so every required volume of the tree has to be mounted or
        // on-line, and the clone is not written to the tree on this path.
        return volumes_usable(options->ssid, nullptr) == 1;
    }
    return false;
}

}  // namespace

bool bbb_check_volume_online(const bbb_options *options)
{
    if (!options || !options->ssid)
        return false;
    qjui_t ssid{};
    uint64_t clone = 0;
    // Splits the text into the save set id and an optional clone id. The clone stays 0 when none
    // was given, and that zero decides below between checking one clone and choosing among all.
    if (!ssid_parse(options->ssid, &ssid, &clone)) {
        msg_print(69918, 55000, MSG_STDERR, "Failed to parse ssid `%s'\n", ARGDESC_STRING,
                  options->ssid);
        return false;
    }
    DPRINTF(1,
            clone ? "CloneID %s is provided as part of the ssid.\n"
                  : "CloneID is not provided as part of the ssid.\n",
            std::to_string(clone).c_str());
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss) {
        msg_print(82360, 55000, MSG_STDERR, "Failed to get save set for ssid %s.", ARGDESC_STRING,
                  options->ssid);
        return false;
    }
    bool refused = false;
    // A clone named by the user is checked alone and never replaced by another. Only without one
    // does the search run, and the search is what prints the messages on tape and file level
    // recovery.
    const bool ok = clone ? requested_clone_online(options, ss, clone, refused)
                          : choose_clone_online(options, ss);
    // Both branches only read the record, so it can go here; the message that follows uses the
    // option text and not the record.
    ss_rec_free(ss);
    if (!ok && !refused)
        msg_print(146809, 55000, MSG_STDERR,
                  "Could not obtain a volume for recovering the ssid %s. Please try by providing a "
                  "cloneid along with the ssid.\n",
                  ARGDESC_STRING, options->ssid);
    return ok;
}

errinfo *check_if_zvct_clone(const bbb_options *options, const rlist_t *rlist,
                             const rstart_reply *reply)
{
    DPRINTF(3, "Trying to see if we are getting proper rstart_reply.\n");
    qjui_t ssid{};
    uint64_t clone = 0;
    const char *text = options && options->ssid ? options->ssid : "";
    // Null options become an empty text, so a missing ssid ends in the parse error instead of a
    // null access.
    if (!ssid_parse(text, &ssid, &clone))
        return msg_create(69918, 55000, "Failed to parse ssid `%s'\n", ARGDESC_STRING, text);
    ss_t *ss = fetchss_id(&ssid, 1);
    if (!ss)
        return msg_create(164712, 55000, "Failed to locate ssid %s.\n", ARGDESC_STRING, text);
    int kind = 0;
    // clone serves as input and output here. With none requested it comes back as the chosen
    // clone, but only kind is used afterwards.
    errinfo *e = check_bbb_saveset_volume_on_disk(ss, &clone, &kind);
    // Released before the error is looked at, so that both ways out leave nothing behind.
    ss_rec_free(ss);
    if (e) {
        DPRINTF(1, "check_if_zvct_clone_fail: %s\n", e->text ? e->text : "");
        return e;
    }
    const int64_t asked = rlist ? rlist->cloneid : 0;
    // Each link of the reply may be absent; the granted clone then counts as 0, which differs from
    // any nonzero clone asked for.
    const rlist_t *granted_list = reply && reply->rs_streams ? reply->rs_streams->list : nullptr;
    const int64_t granted = granted_list ? granted_list->cloneid : 0;
    DPRINTF(1, "Saveset state is %d.\n", kind);
    DPRINTF(1, "Requested cloneid is %s.\n", std::to_string(asked).c_str());
    DPRINTF(1, "Got recstream_info for the cloneid %s.\n", std::to_string(granted).c_str());
    // Only a cloud tier clone is held to the match. Asked 100 and granted 200 gives error 164713
    // naming 200; the same numbers with kind BBB_CLONE_ON_DISK pass.
    if (kind == BBB_CLONE_ON_CLOUD_TIER && asked != granted)
        return msg_create(164713, 55000,
                          "Another clone (cloneid : %s) exists locally. Please try recover by "
                          "giving this cloneid.\n",
                          ARGDESC_STRING, std::to_string(granted).c_str());
    return nullptr;
}

errinfo *check_bbb_saveset_volume_on_disk(const ss_t *ss, uint64_t *clone_id, int *kind)
{
    *kind = BBB_CLONE_NOT_ON_DISK;
    if (!ss)
        return nullptr;
    // Nonzero also changes how trouble is treated: a requested clone that is flagged or whose
    // volume cannot be read is an error, while in a search the same clone costs a debug line and
    // the loop moves on.
    const uint64_t requested = *clone_id;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[i];
        const std::string ids = id_text(ss, clone.ssc_cloneid);
        if (requested && static_cast<uint64_t>(clone.ssc_cloneid) != requested) {
            DPRINTF(3,
                    "check_bbb_saveset_volume_on_disk: Ignoring ssid %s since it is not the "
                    "specified ssid/cloneid\n",
                    ids.c_str());
            continue;
        }
        if (!usable(clone)) {
            if (requested)
                return requested_error(205296,
                                       "ssid %s cannot be used since it is INCOMPLETE, "
                                       "SUSPECT or has no fragments\n",
                                       ids);
            DPRINTF(3,
                    "check_bbb_saveset_volume_on_disk: Ignoring ssid %s which is INCOMPLETE, "
                    "SUSPECT or has no fragments\n",
                    ids.c_str());
            continue;
        }
        // Only the first fragment's volume is looked at; it stands for the whole clone.
        const qjui_t &volid = clone.ssc_frag.ssc_frag_val[0].sf_volid;
        vol_t *vol = fetchvol_id(&volid, 0);
        if (!vol) {
            if (requested)
                return requested_error(205297,
                                       "ssid %s cannot be used since volid %s cannot be "
                                       "read\n",
                                       ids, volid_text(volid));
            DPRINTF(3, "check_bbb_saveset_volume_on_disk: Failed to read ssid %s\n", ids.c_str());
            continue;
        }
        DPRINTF(3, "check_bbb_saveset_volume_on_disk: ssid %s volume %s - family: %s, type: %s\n",
                ids.c_str(), vol->v_name ? vol->v_name : "", vol->v_family ? vol->v_family : "",
                vol->v_ftype ? vol->v_ftype : "");
        // The type is worked out before the volume record is freed, because kind_of reads the
        // record's strings.
        const int found = kind_of(vol);
        vol_rec_free(vol);
        if (found)
            *kind = found;
        else
            DPRINTF(3,
                    "check_bbb_saveset_volume_on_disk: Ignoring ssid %s which is not the "
                    "correct v_ftype\n",
                    ids.c_str());
        // A requested clone ends the walk whatever its type. On a tape volume the result is no
        // error with *kind left at BBB_CLONE_NOT_ON_DISK, so callers have to look at *kind and not
        // only at the error.
        if (requested)
            return nullptr;
        if (found) {
            *clone_id = static_cast<uint64_t>(clone.ssc_cloneid);
            return nullptr;
        }
    }
    // Reached when nothing suited, including a requested clone that the save set does not have.
    // *kind still says BBB_CLONE_NOT_ON_DISK and *clone_id is unchanged.
    return nullptr;
}

// Returns 0 and leaves *clone_id alone when nothing matches, so the caller's earlier value
// survives. The first match in the record's order wins.
int get_cloneid_from_pool(const ss_t *ss, const char *pool, uint64_t *clone_id)
{
    if (!ss || !pool || ss->ss_clones.ss_clones_len == 0)
        return 0;
    char shortid[QJUI_STRING_SIZE] = "";
    qjui_to_string(&ss->ss_ssid, shortid, 0);
    DPRINTF(3, "get_cloneid_from_pool: Getting cloneid for pool \"%s\" from ssid %s\n", pool,
            shortid);
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[i];
        const std::string ids = id_text(ss, clone.ssc_cloneid);
        if (!usable(clone)) {
            DPRINTF(3,
                    "get_cloneid_from_pool: Ignoring ssid %s since it is INCOMPLETE, SUSPECT or "
                    "has no fragments.\n",
                    ids.c_str());
            continue;
        }
        const qjui_t &volid = clone.ssc_frag.ssc_frag_val[0].sf_volid;
        DPRINTF(3, "get_cloneid_from_pool: Reading volid %s\n", volid_text(volid).c_str());
        vol_t *vol = fetchvol_id(&volid, 0);
        if (!vol) {
            DPRINTF(3, "get_cloneid_from_pool: Ignoring ssid %s since volid %s cannot be read.\n",
                    ids.c_str(), volid_text(volid).c_str());
            continue;
        }
        // The pool is compared with regard to case, and a volume without a pool matches nothing.
        // The result is kept in a flag so the record can be freed before either way out.
        const bool match = vol->v_pool && std::strcmp(vol->v_pool, pool) == 0;
        vol_rec_free(vol);
        if (match) {
            *clone_id = static_cast<uint64_t>(clone.ssc_cloneid);
            DPRINTF(3, "get_cloneid_from_pool: Found pool in cloneid %s\n",
                    std::to_string(clone.ssc_cloneid).c_str());
            return 1;
        }
        DPRINTF(3,
                "get_cloneid_from_pool: Ignoring cloneid %s whose volume does not use the "
                "specified pool\n",
                std::to_string(clone.ssc_cloneid).c_str());
    }
    DPRINTF(3, "get_cloneid_from_pool: Pool \"%s\" not found in any clone for ssid %s\n", pool,
            shortid);
    return 0;
}

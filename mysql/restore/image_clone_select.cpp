// Clone choice for image recovery: disk-type or cloud-tier clones, and clones in a pool.
#include "mysql/restore/image_clone_select.h"

#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

constexpr uint32_t kIncomplete = 0x10000, kSuspect = 0x20000;

bool usable(const ssclone_t &clone)
{
    return (clone.ssc_flag & (kIncomplete | kSuspect)) == 0 && clone.ssc_frag.ssc_frag_len > 0;
}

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

int kind_of(const vol_t *vol)
{
    const char *family = vol->v_family ? vol->v_family : "";
    const char *type = vol->v_ftype ? vol->v_ftype : "";
    if (std::strcmp(family, "disk") != 0)
        return 0;
    for (const char *disk : {"adv_file", "Stovane", "Skyvane", "Gridvane"})
        if (std::strcmp(type, disk) == 0)
            return BBB_CLONE_ON_DISK;
    return std::strcmp(type, "ZV Cloud Tier") == 0 ? BBB_CLONE_ON_CLOUD_TIER : 0;
}

errinfo *requested_error(int number, const char *format, const std::string &ids,
                         const std::string &volid = "")
{
    errinfo *e = volid.empty() ? msg_create(number, 55000, format, ARGDESC_STRING, ids.c_str())
                               : msg_create(number, 55000, format, ARGDESC_STRING, ids.c_str(),
                                            ARGDESC_STRING, volid.c_str());
    DPRINTF(1, "check_bbb_saveset_volume_on_disk: %s\n", e && e->text ? e->text : "");
    return e;
}

}  // namespace

errinfo *check_bbb_saveset_volume_on_disk(const ss_t *ss, uint64_t *clone_id, int *kind)
{
    *kind = BBB_CLONE_NOT_ON_DISK;
    if (!ss)
        return nullptr;
    const uint64_t requested = *clone_id;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[i];
        const std::string ids = id_text(ss, clone.ssc_cloneid);
        if (requested && static_cast<uint64_t>(clone.ssc_cloneid) != requested) {
            DPRINTF(3, "check_bbb_saveset_volume_on_disk: Ignoring ssid %s since it is not the "
                       "specified ssid/cloneid\n", ids.c_str());
            continue;
        }
        if (!usable(clone)) {
            if (requested)
                return requested_error(205296, "ssid %s cannot be used since it is INCOMPLETE, "
                                               "SUSPECT or has no fragments\n", ids);
            DPRINTF(3, "check_bbb_saveset_volume_on_disk: Ignoring ssid %s which is INCOMPLETE, "
                       "SUSPECT or has no fragments\n", ids.c_str());
            continue;
        }
        const qjui_t &volid = clone.ssc_frag.ssc_frag_val[0].sf_volid;
        vol_t *vol = fetchvol_id(&volid, 0);
        if (!vol) {
            if (requested)
                return requested_error(205297, "ssid %s cannot be used since volid %s cannot be "
                                               "read\n", ids, volid_text(volid));
            DPRINTF(3, "check_bbb_saveset_volume_on_disk: Failed to read ssid %s\n", ids.c_str());
            continue;
        }
        DPRINTF(3, "check_bbb_saveset_volume_on_disk: ssid %s volume %s - family: %s, type: %s\n",
                ids.c_str(), vol->v_name ? vol->v_name : "", vol->v_family ? vol->v_family : "",
                vol->v_ftype ? vol->v_ftype : "");
        const int found = kind_of(vol);
        vol_rec_free(vol);
        if (found)
            *kind = found;
        else
            DPRINTF(3, "check_bbb_saveset_volume_on_disk: Ignoring ssid %s which is not the "
                       "correct v_ftype\n", ids.c_str());
        if (requested)
            return nullptr;
        if (found) {
            *clone_id = static_cast<uint64_t>(clone.ssc_cloneid);
            return nullptr;
        }
    }
    return nullptr;
}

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
            DPRINTF(3, "get_cloneid_from_pool: Ignoring ssid %s since it is INCOMPLETE, SUSPECT or "
                       "has no fragments.\n", ids.c_str());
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
        const bool match = vol->v_pool && std::strcmp(vol->v_pool, pool) == 0;
        vol_rec_free(vol);
        if (match) {
            *clone_id = static_cast<uint64_t>(clone.ssc_cloneid);
            DPRINTF(3, "get_cloneid_from_pool: Found pool in cloneid %s\n",
                    std::to_string(clone.ssc_cloneid).c_str());
            return 1;
        }
        DPRINTF(3, "get_cloneid_from_pool: Ignoring cloneid %s whose volume does not use the "
                   "specified pool\n", std::to_string(clone.ssc_cloneid).c_str());
    }
    DPRINTF(3, "get_cloneid_from_pool: Pool \"%s\" not found in any clone for ssid %s\n", pool,
            shortid);
    return 0;
}

// The block-based save driver: level, destination, snapshot, one of the
// three image writes, metadata to the storage daemon and the index entry.
#include "backup/blockbased/save/blocksave_driver.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "backup/blockbased/save/blocksave_index.h"
#include "backup/blockbased/save/blocksave_prev.h"
#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/save/image_save.h"
#include "backup/blockbased/save/mbs_synth.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "backup/blockbased/save/zv_image_save.h"
#include "backup/save/common/save.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Carries one save set from its requested level to a committed volume session. bbb_block_save
// finds the save set's variables and passes a drive through current_volume, decide_level,
// destination and save_volume, where later steps rely on what earlier ones left in the drive or
// the variables. Attributes gather in the drive's metadata until save_volume, after the image is
// written, sends them to the storage daemon in one request. The steps report failure as an
// errinfo, returned or thrown; bbb_block_save makes it the single result, marks the session failed
// and releases the previous save set list and the volume.
constexpr size_t kPathBytes = 12288;
constexpr size_t kValueBytes = 1536;

// A missing attribute, one without values and an empty first value all come back as null, so
// callers test once. The text lies inside the list and lasts only as long as the list does.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && *a->values->text ? a->values->text : nullptr;
}

std::string id_text(const qjui_t &id, int form)
{
    char text[128] = {};
    return qjui_to_string(&id, text, form) ? text : "";
}

// The storage daemon's current volume name, or the error of asking.
errinfo *current_volume_name(qvr_t *t, std::string *name)
{
    // Zeroed first, because both texts are freed below even when the request fails; name is
    // written only on success.
    mm_vol_info info{};
    errinfo *e = mm_get_vol_info(t->qvr_mm_handle, 0, &info);
    if (!e)
        *name = info.vi_text[0] ? info.vi_text[0] : "";
    free(info.vi_text[0]);
    free(info.vi_text[1]);
    return e;
}

errinfo *no_volume_info(const char *ssname)
{
    return msg_create(100501, 5,
                      "Cannot obtain the volume information from mmd for the save set "
                      "'%s'.\n",
                      ARGDESC_STRING, ssname);
}

// The storage daemon's current device path into out; the daemon's error
// (posted) when it cannot tell.
errinfo *get_current_backup_ZVpath(qvr_t *t, char *out)
{
    char *first = nullptr, *second = nullptr, *third = nullptr;
    errinfo *e = mm_get_device_and_host(t->qvr_mm_handle, &first, &second, &third);
    if (e) {
        DPRINTF(1, "get_current_backup_ZVpath: mm_get_device_and_host failed.");
        msg_print(102557, 55000, MSG_STDERR,
                  "Unable to get media location information, error = %s\n", ARGDESC_STRING,
                  e->text ? e->text : "");
    } else {
        // The second of the three texts is the device path. The copy is bounded by kPathBytes, so
        // out must be a buffer of at least that size.
        qj_strlcpy(out, second ? second : "", kPathBytes);
        DPRINTF(1, "Current device information is %s.\n", out);
    }
    free(first);
    free(second);
    free(third);
    return e;
}

// The client folder C of a scale-out target and its folder number F1.
std::string blocksave_client_folder(const blocksavevars *vars, qvr_t *t, int *f1)
{
    int f2 = 0;
    blocksave_folder_numbers(&t->sc.qvr_ssid, f1, &f2);
    qjui_t client{};
    // The previous save set's client id is preferred, which is why decide_level must have run;
    // without one the id comes from the current save set's own record. When neither is found the
    // zeroed id is converted as it stands, and a failed conversion gives the folder "0".
    if (vars->prev_ss && vars->prev_ss->ss) {
        client = vars->prev_ss->ss->ss_clientid;
    } else if (ss_t *current = fetchcvr_id(&t->sc.qvr_ssid, FALSE)) {
        client = current->ss_clientid;
        ss_rec_free(current);
    }
    char text[55] = {};
    if (!qjui_to_strn(&client, text, sizeof text, 2))
        return "0";
    return text;
}

const char *yes_no(bool v)
{
    return v ? "YES" : "NO";
}

void blocksave_print_vars(blocksavevars *vars)
{
    WTFSVolume *v = vars->volume;
    DPRINTF(3, "************************************\n");
    DPRINTF(3, "Printing the arguments for save set '%s'.\n", vars->ssname);
    DPRINTF(3, "HostName: '%s'.\n", vars->host_name);
    DPRINTF(3, "HostIP: '%s'.\n", vars->host_addr);
    DPRINTF(3, "Save Set Name: '%s'.\n", vars->ssname);
    DPRINTF(3, "LevelStr: '%s'.\n", vars->level_name);
    DPRINTF(3, "volGUID: '%s'.\n", v ? v->getVolumeUUID().c_str() : "");
    DPRINTF(3, "VHDx File name: '%s'.\n", vars->vhdx_name);
    DPRINTF(3, "VHDx File path: '%s'.\n", vars->vhdx_path);
    DPRINTF(3, "volumeLength: '%s'.\n", std::to_string(v ? v->getVolumeLength() : 0).c_str());
    DPRINTF(3, "Managed by LVM: '%s'.\n", yes_no(v && v->isShadowSupported()));
    DPRINTF(3, "Tracking Available: '%s'.\n", yes_no(v && v->isTrackingAvailable()));
    DPRINTF(3, "Tracking Enabled: '%s'.\n",
            yes_no(v && v->isTrackingAvailable() && v->isTrackingEnabled()));
    DPRINTF(3, "File System Detected: '%s'.\n", yes_no(v && v->getFileSystemType()));
    DPRINTF(3, "File System Supported: '%s'.\n", yes_no(v && v->isFileSystemSupported()));
    DPRINTF(3, "************************************\n");
}

// The block device's size; 0 when it cannot be read.
uint64_t device_size(const char *path)
{
    uint64_t size = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // BLKGETSIZE64 gives bytes. A failure leaves 0, which write_image takes as a volume below 2
    // GiB and so saves with one stream.
    if (ioctl(fd, BLKGETSIZE64, &size) != 0)
        size = 0;
    close(fd);
    return size;
}

// The direct-file target is the appliance or a scale-out unit.
bool target_is_appliance(qvr_t *t)
{
    dfa_info_t *probe = nullptr;
    bool yes = false;
    if (dfa_get_save_info(t, &probe) && probe)
        yes = probe->kind == DFA_KIND_APPLIANCE || probe->kind == DFA_KIND_SCALEOUT;
    if (probe)
        dfa_free_save_info(t, &probe);
    return yes;
}

// What the driver holds across its steps, released on every way out.
struct drive {
    // The session, save and variable pointers are borrowed; the destructor frees only the metadata
    // list and the volume list. The volume object in vars is deleted by bbb_block_save.
    qvr_t *t = nullptr;
    save_t *sp = nullptr;
    blocksavevars *vars = nullptr;
    attr *metadata = nullptr;
    vol_lst *volume = nullptr;
    std::string volume_name, volume_id;
    bool scheduled = false;
    ~drive()
    {
        attrlist_free(metadata);
        vol_lst_free_all(volume);
    }
};

// Asks the daemon for the name of the volume being written and looks up its record. On success
// d.volume->vol is non-null, which destination relies on without checking again, and volume_id
// holds the text that a multi-stream save is given later.
errinfo *current_volume(drive &d)
{
    if (current_volume_name(d.t, &d.volume_name) != nullptr)
        return no_volume_info(d.vars->ssname);
    d.volume = fetchvol_name(d.volume_name.c_str(), 0);
    if (!d.volume || !d.volume->vol)
        return msg_create(130143, 5, "Cannot obtain the volume ID for the volume name %s.\n",
                          ARGDESC_STRING, d.volume_name.c_str());
    d.volume_id = id_text(d.volume->vol->v_volid, 1);
    if (d.volume_id.empty())
        return msg_create(136454, 5,
                          "Cannot obtain the volume ID of the current instance of the backup.\n");
    attrlist_set(&d.metadata, "*SAVESET_VOLUME_ID", d.volume_id.c_str());
    return nullptr;
}

errinfo *decide_level(drive &d)
{
    blocksavevars *vars = d.vars;
    blocksave_substep(174399, 210000,
                      "Checking the previous backup details for the save set '%s' with the "
                      "specified backup level.\n",
                      vars->ssname);
    try {
        std::string again;
        if (errinfo *e = current_volume_name(d.t, &again)) {
            msg_post(MSG_STDERR, e);
            err_free(e);
            return no_volume_info(vars->ssname);
        }
        DPRINTF(2,
                "Fetching the backup information of last successful backup for save set "
                "'%s'.\n",
                vars->ssname);
        vars->prev_ss = blocksave_get_previous_backup(vars, again.c_str());
        // A predecessor decides the level: with one, the save becomes incremental at level 10;
        // without one, a level other than 0 is turned into a full. An incremental request for
        // which the lookup finds no previous save set thus ends as "full", level 0.
        if (vars->prev_ss && vars->prev_ss->ss) {
            msg_print(117675, 0, MSG_STDOUT, "Performing an incremental backup for saveset '%s'.\n",
                      ARGDESC_STRING, vars->ssname);
            DPRINTF(2, "Performing incremental backup linked to last backup id %s.\n",
                    id_text(vars->prev_ss->ss->ss_ssid, 2).c_str());
            qj_strlcpy(vars->level_name, "incr", sizeof vars->level_name);
            vars->level = 10;
        } else if (vars->level != 0) {
            msg_print(117676, 0, MSG_STDOUT,
                      "Forcing client to perform a full backup on saveset '%s'.\n", ARGDESC_STRING,
                      vars->ssname);
            qj_strlcpy(vars->level_name, "full", sizeof vars->level_name);
            vars->level = 0;
        } else {
            msg_print(117677, 0, MSG_STDERR, "Performing a full backup on saveset '%s'.\n",
                      ARGDESC_STRING, vars->ssname);
        }
        // A virtual full is written against a predecessor and so carries "incr" inside the driver,
        // but its recorded level is "0". A plain incremental records "incr" and a forced full
        // records "full".
        if (d.scheduled)
            attrlist_set(&d.metadata, "auth level",
                         vars->virtual_full && strcmp(vars->level_name, "incr") == 0
                             ? "0"
                             : vars->level_name);
    } catch (errinfo *e) {
        DPRINTF(1, "Error fetching the last backup information for save set '%s'.\n", vars->ssname);
        return e;
    }
    return nullptr;
}

errinfo *destination(drive &d)
{
    blocksavevars *vars = d.vars;
    const std::string s = id_text(d.t->sc.qvr_ssid, 1);
    DPRINTF(2, "SSID String: %s.\n", s.c_str());
    const vol_t *vol = d.volume->vol;
    const char *media = vol->v_ftype ? vol->v_ftype : "";
    const bool stovane = strcasecmp(media, "Stovane") == 0;
    const bool gridvane = strcasecmp(media, "Gridvane") == 0;
    int f1 = 0, f2 = 0;
    char text[kValueBytes];
    char device[kPathBytes] = {};
    // With gridvane false the image lies two hashed folders deep. For folder numbers 7 and 42 and
    // save set id S the VHDx path is ..\..\07\42\S; if stovane is set, the metadata also gets the
    // device path followed by /07/42/S.
    if (!gridvane) {
        blocksave_folder_numbers(&d.t->sc.qvr_ssid, &f1, &f2);
        qj_strlcpy(vars->vhdx_name, s.c_str(), sizeof vars->vhdx_name);
        blocksave_vhdx_path(vars->vhdx_path, sizeof vars->vhdx_path, f1, f2, s.c_str());
        DPRINTF(2, "VHDx destination path '%s'.\n", vars->vhdx_path);
        if (stovane) {
            attrlist_set(&d.metadata, "*SAVESET_ZV_HOST", vol->v_location ? vol->v_location : "");
            if (errinfo *e = get_current_backup_ZVpath(d.t, device)) {
                err_print(e);
                return e;
            }
            std::snprintf(text, sizeof text, "/%02d/%02d/", f1, f2);
            attrlist_set(&d.metadata, "*SAVESET_ZV_PATH", (device + (text + s)).c_str());
        }
        return nullptr;
    }
    // Here the client folder replaces one of the two hashed levels: client folder C, folder number
    // 7 and save set id S give ..\..\C\07\S, and the metadata path ends in /C/07/S. This call also
    // sets f1, so the paths can only be built after it.
    const std::string c = blocksave_client_folder(vars, d.t, &f1);
    qj_strlcpy(vars->vhdx_name, s.c_str(), sizeof vars->vhdx_name);
    std::snprintf(vars->vhdx_path, sizeof vars->vhdx_path, "..\\..\\%s\\%02d\\%s", c.c_str(), f1,
                  s.c_str());
    DPRINTF(2, "VHDx destination path '%s'.\n", vars->vhdx_path);
    if (const char *access = value_of(vol->v_al, "device access information")) {
        std::string host = access;
        // Keeps what stands before the first colon; without a colon find gives npos and the whole
        // text is kept.
        host = host.substr(0, host.find(':'));
        attrlist_set(&d.metadata, "*SAVESET_ZV_HOST", host.c_str());
    }
    if (errinfo *e = get_current_backup_ZVpath(d.t, device)) {
        err_print(e);
        return e;
    }
    std::snprintf(text, sizeof text, "/%02d/", f1);
    attrlist_set(&d.metadata, "*SAVESET_ZV_PATH", (device + ("/" + c) + text + s).c_str());
    return nullptr;
}

// Tells the daemon the level before the image is written. A virtual full goes out as "synth_full"
// and is marked in the metadata here, so the mark is already present when write_image hands the
// metadata on. A failed request is printed and the save goes on.
void send_level(drive &d)
{
    blocksavevars *vars = d.vars;
    attr *level = nullptr;
    if (vars->virtual_full && vars->level == 10) {
        msg_print(103111, 50000, MSG_STDERR,
                  "Attribute for Block base backup 'QVRATTR_BLOCK_BASED_VFULL_BACKUP' is setting "
                  "to 'Yes'.\n");
        attrlist_set(&d.metadata, "*BlockBased Virtual Full", "Yes");
        attrlist_set(&level, "level", "synth_full");
    } else {
        attrlist_set(&level, "level", vars->level_name);
    }
    if (errinfo *e = mm_set_backup_status(d.t->qvr_mm_handle, 7, 0, level, 1)) {
        err_print(e);
        err_free(e);
    }
    attrlist_free(level);
    // Replaces the level that bbb_block_save reported from the level name, which for a virtual
    // full would be that of "incr".
    if (vars->virtual_full && vars->level == 10)
        job_worker_update_level(-9);
}

// The image by one of the three roads; the error of the road taken.
errinfo *write_image(drive &d, const char *shadow, const ExtentList &extents, attr *attrs)
{
    blocksavevars *vars = d.vars;
    const char *server = d.sp && d.sp->server ? d.sp->server : d.t->qvr_server;
    // A virtual full with a predecessor takes its own road before any stream count is worked out.
    // If no predecessor was found, decide_level has left level 0 and the save goes on as an
    // ordinary full.
    if (vars->virtual_full && vars->level == 10)
        return blocksave_write_virtual_full(vars, server ? server : "", shadow, extents,
                                            &d.metadata);
    const bool incr = strcmp(vars->level_name, "incr") == 0;
    if (!incr && !vars->ss_attrs)
        vars->ss_attrs = attrs;
    const save_flags_t *flags = d.sp ? d.sp->flags : nullptr;
    int streams = 1;
    // Only an appliance or scale-out target gets more than one stream, and the request is held to
    // 1 to 4: 0 becomes 1, 9 becomes 4.
    if (target_is_appliance(d.t) && flags)
        streams = flags->stream_count < 1 ? 1 : flags->stream_count > 4 ? 4 : flags->stream_count;
    const uint64_t size = device_size(shadow);
    const double gib = static_cast<double>(size) / static_cast<double>(1ull << 30);
    // The size is that of the whole snapshot device, not of the extents. 1.5 GiB gives one stream,
    // and so does an unreadable size, which counts as 0.
    if (gib < 2.0) {
        streams = 1;
        DPRINTF(2, "Volume length (%f GB) is  < 2GB \n", gib);
        msg_print(181970, 210000, MSG_STDERR,
                  "Volume size of save set '%s' is less than 2GB. Turning off PSS \n",
                  ARGDESC_STRING, vars->ssname);
    }
    if (incr)
        streams = 1;
    DPRINTF(2, "Setting PSS value to %d\n", streams);
    if (streams > 1) {
        DPRINTF(2, "SIZE OF VOLUME BEING BACKED UP - %s\n", std::to_string(size).c_str());
        char pool[kValueBytes];
        const char *named = value_of(vars->ss_attrs, "VOLUME POOL");
        qj_strlcpy(pool, named ? named : "Default", sizeof pool);
        // putenv keeps the pointer itself in the environment, so the text has to be static and
        // outlive this call.
        static char clear_fd[] = "QVR_STD_MSG_FD=";
        putenv(clear_fd);
        const char *client = flags && flags->client_name  ? flags->client_name
                             : flags && flags->local_host ? flags->local_host
                                                          : vars->host_name;
        int64_t image_size = 0;
        // A failed try leaves none of its plex attributes to the one stream.
        attr *multi = attrlist_dup(d.metadata);
        errinfo *e = MultiStreamBlockSave(server ? server : "", client, pool, 0,
                                          static_cast<int64_t>(size), streams, vars->ssname,
                                          d.volume_id.c_str(), shadow, &extents, &multi,
                                          &image_size, vars->ss_attrs);
        // Dropped whether the try worked or not; the one-stream road below then finds no save set
        // attributes in vars.
        vars->ss_attrs = nullptr;
        if (!e) {
            attrlist_free(d.metadata);
            d.metadata = multi;
            vars->image_size = image_size;
            attrlist_set(&d.metadata, "*VOLUME_GUID", vars->volume->getVolumeUUID().c_str());
            attrlist_set(&d.metadata, "*BBB_BACKUP_VOLUME_LENGTH",
                         std::to_string(vars->volume->getVolumeLength()).c_str());
            return nullptr;
        }
        // The single stream below saves the volume all the same.
        DPRINTF(1, "Multi-stream block save failed (%s); saving with one stream.\n",
                e->text ? e->text : "");
        err_free(e);
        attrlist_free(multi);
        // The synthesis took the session's file: the one stream starts it
        // over, or the save fails.
        const dfile_info_t *file = dfa_get_dfile(d.t);
        // A file without a descriptor still counts as open when it works by proxy or in directory
        // mode; otherwise it is reopened, and a failed reopen is returned as the error of the
        // whole save.
        if (!file || (file->fd == -1 && !file->proxy && !file->dir_mode))
            if (errinfo *r = dfa_reopen_save_file(d.t))
                return r;
    }
    return OutputVHDxBackupStream(shadow, extents, &d.metadata, vars);
}

// Steps from the snapshot to the commit; throws what the volume and the
// roads throw.
void save_volume(drive &d, attr *attrs, int64_t savetime)
{
    blocksavevars *vars = d.vars;
    WTFSVolume *volume = vars->volume;
    const int type = blocksave_session_type(vars->no_shadow != 0, vars->no_fs_parser != 0,
                                            vars->no_tracking != 0, vars->level);
    int64_t start = savetime;
    // A start time in the attributes replaces the save time for the volume session only; the index
    // entry further down still gets savetime. strtoull yields 0 for text that does not begin with
    // a number.
    if (const char *when = value_of(attrs, "*backup start time")) {
        start = static_cast<int64_t>(strtoull(when, nullptr, 10));
        DPRINTF(2, "Updating the backup start time to %ld.\n", static_cast<long>(start));
    }
    DPRINTF(3,
            "Staring Block Based Backup Session for saveset ='%s', time = %lu and sesssion "
            "type= %d.\n",
            vars->ssname, static_cast<unsigned long>(start), type);
    msg_print(117678, 50000, MSG_STDERR, "Block based backup shall be performed.\n");
    blocksave_substep(176048, 210000, "Creating the snapshot for the save set '%s'.\n",
                      vars->ssname);
    if (!volume)
        throw WTFSException("The save set's volume is not open.");
    // The session has to be open before the extents and the shadow path are asked for, as both
    // belong to this snapshot.
    volume->startBackupSession(start, type);
    msg_print(176049, 210000, MSG_STDERR,
              "The snapshot for the save set '%s' has been successfully created.\n", ARGDESC_STRING,
              vars->ssname);

    send_level(d);

    ExtentList extents;
    volume->getBackupExtents(extents);
    DPRINTF(3, "Changed Extents :\n");
    for (const StreamExtent &x : extents)
        DPRINTF(3, "Extent : offset %s length %s\n",
                std::to_string(static_cast<uint64_t>(x.start)).c_str(),
                std::to_string(static_cast<uint64_t>(x.length)).c_str());
    const std::string shadow = volume->getVolumeShadow();
    DPRINTF(3, "Using '%s' as shadow volume for save set '%s'.\n", shadow.c_str(), vars->ssname);
    blocksave_print_vars(vars);

    blocksave_substep(174400, 210000,
                      "Generating the VHDx format, and performing the block based backup for the "
                      "save set '%s'.\n",
                      vars->ssname);
    // Thrown rather than returned, so that the errinfo handler in bbb_block_save aborts the volume
    // session and keeps this record as the result.
    if (errinfo *e = write_image(d, shadow.c_str(), extents, attrs))
        throw e;

    DPRINTF(2, "QvrBlockSave Success.\n");
    blocksave_substep(174912, 210000,
                      "The save set '%s' has been successfully written to the target media.\n",
                      vars->ssname);
    msg_print(100508, 1, MSG_STDERR,
              "The write operation to the media completed successfully for save set '%s'.\n",
              ARGDESC_STRING, vars->ssname);
    // Depth in the chain of saves: 0 for a full, otherwise one more than the predecessor, so a
    // save after block level 2 is recorded as 3. A virtual full runs at level 10 and is counted on
    // in the same way.
    if (d.scheduled)
        attrlist_set(&d.metadata, "*BBB_LEVEL",
                     std::to_string(vars->level == 0 ? 0 : vars->prev_block_level + 1).c_str());
    if (strcmp(vars->level_name, "incr") == 0 || vars->virtual_full) {
        const std::string anchor = std::to_string(vars->prev_time);
        DPRINTF(3, "Setting the anchor save set time to %s.\n", anchor.c_str());
        attrlist_set(&d.metadata, "*anchor save set time", anchor.c_str());
    }
    const char *fs = volume->getFileSystemType();
    attrlist_set(&d.metadata, "*BBB_FS_TYPE", fs ? fs : "");

    // Size and file count go into the session record: the image counts as one file of image_size
    // bytes, which the road taken must have set by now.
    d.t->sc.sc_offset = static_cast<uint64_t>(vars->image_size);
    d.t->sc.sc_nfiles = 1;

    blocksave_substep(174913, 210000,
                      "Sending the metadata information about the backed-up save set '%s' to the "
                      "media device through the qvrmmd process.\n",
                      vars->ssname);
    // Everything in d.metadata travels with this one request, so an attribute set after it would
    // not reach the daemon.
    if (errinfo *e = mm_set_backup_status(d.t->qvr_mm_handle, 5,
                                          static_cast<uint64_t>(vars->image_size), d.metadata, 1)) {
        // A save set whose image attributes never reached the media
        // database cannot be recovered or followed by an incremental.
        blocksave_substep(174403, 215000,
                          "Unable to send the metadata information about the backed-up save set "
                          "'%s' to the media device.\n",
                          vars->ssname);
        err_print(e);
        throw e;
    }
    blocksave_substep(174914, 210000,
                      "The metadata information about the backed-up save set '%s' has been "
                      "successfully sent to the media device.\n",
                      vars->ssname);
    // An index failure fails the whole save, although image and metadata are already with the
    // daemon.
    if (errinfo *e = blocksave_add_index_entry(vars, attrs, savetime)) {
        err_print(e);
        blocksave_substep(174405, 215000,
                          "Unable to update the index entry for the save set '%s'.\n",
                          vars->ssname);
        msg_print(174406, 55000, MSG_STDERR,
                  "Unable to update the index for the block based backup for the save set '%s'.\n",
                  ARGDESC_STRING, vars->ssname);
        throw e;
    }
    blocksave_mainstep(174915, 210000,
                       "Index entry for the save set '%s' has been successfully added.\n",
                       vars->ssname);
    msg_print(174408, 1, MSG_STDERR,
              "Index update completed successfully for block based backup for the save set '%s'.\n",
              ARGDESC_STRING, vars->ssname);
    // Comes last, since a throw from any step above must find the session still uncommitted.
    volume->CommitBackupSession();
}

}  // namespace

// Builds the session flags bit by bit: 1 with a shadow, 2 with the file system parser, and for
// tracking 4 at level 10 or 8 at any other level. With nothing switched off an incremental gives 1
// + 2 + 4 = 7 and a full 1 + 2 + 8 = 11; without tracking both give 3.
int blocksave_session_type(bool no_shadow, bool no_parser, bool no_tracking, int level)
{
    int type = 0;
    if (!no_shadow)
        type |= 1;
    if (!no_parser)
        type |= 2;
    if (!no_tracking)
        type |= level == 10 ? 4 : 8;
    return type;
}

// Spreads images over 100 by 100 folders by hashing the decimal text of the save set id's private
// number. A hash of 123456 gives f1 = 56 and f2 = 34. The numbers depend on nothing but the id, so
// the same save set leads to the same folders each time.
void blocksave_folder_numbers(const qjui_t *ssid, int *f1, int *f2)
{
    const std::string text = std::to_string(qjui_get_private(ssid));
    const uint32_t h = hashstr(text.c_str(), 0);
    *f1 = static_cast<int>(h % 100);
    *f2 = static_cast<int>((h / 100) % 100);
}

void blocksave_vhdx_path(char *out, size_t size, int f1, int f2, const char *ssid_text)
{
    std::snprintf(out, size, "..\\..\\%02d\\%02d\\%s", f1, f2, ssid_text ? ssid_text : "");
}

// Runs the steps in order, each only while result is still null, and then cleans up on one common
// path. An unknown save set returns before that, leaving the session untouched. Null means
// success; otherwise the caller receives the error record.
errinfo *bbb_block_save(const char *ssname, attr *attrs, int64_t savetime)
{
    drive d;
    d.t = get_qvr_t_varp();
    d.sp = get_save_t_varp();
    d.vars = blocksave_find(ssname);
    if (!d.vars)
        return msg_create(0, 55000, "No block based variables exist for the save set '%s'.\n",
                          ARGDESC_STRING, ssname ? ssname : "");
    blocksavevars *vars = d.vars;
    d.scheduled = blocksave_is_scheduled() != 0;
    const time_t began = qj_time(nullptr);
    errinfo *result = nullptr;

    if (!is_dfa_save_mode()) {
        DPRINTF(1, "Direct file access, DFA is NOT enabled.\n");
        result = msg_create(94632, 3,
                            "Direct File Access (DFA), to the device is not enabled for the "
                            "client.\n");
    } else {
        DPRINTF(2, "Direct File Access (DFA), to the device is enabled for the client.\n");
        result = current_volume(d);
    }
    if (!result)
        result = decide_level(d);
    if (!result) {
        // Waits for decide_level, which may have turned the requested level into another;
        // send_level replaces it once more for a virtual full.
        job_worker_update_level(nametolevel(vars->level_name));
        result = destination(d);
    }
    if (!result) {
        try {
            save_volume(d, attrs, savetime);
        } catch (const WTFSException &x) {
            if (vars->volume)
                vars->volume->abortBackupSession();
            DPRINTF(1, "Error Performing Block Based backup for save set '%s'.\n", vars->ssname);
            result = msg_create(117682, 55001,
                                "Block Based Error subsystem error while performing Block Based "
                                "Backup. Description: '%s'.",
                                ARGDESC_STRING, x.what());
        } catch (errinfo *e) {
            if (vars->volume)
                vars->volume->abortBackupSession();
            DPRINTF(1, "Error Performing Block Based backup for save set '%s'.\n", vars->ssname);
            result = e;
        } catch (const std::exception &x) {
            DPRINTF(1,
                    "Unknown exception thrown while performing Block Based Exception for save "
                    "set '%s'.\n",
                    vars->ssname);
            result = msg_create(117683, 55001,
                                "Unkown error while performing Block Based Backup. Description: "
                                "'%s'.",
                                ARGDESC_STRING, x.what());
        }
    }

    // The variables outlive this call, so the freed list is forgotten at once; destination and the
    // image roads have finished with it by now.
    ss_lst_free_all(vars->prev_ss);
    vars->prev_ss = nullptr;
    if (result) {
        // The session's end then aborts the save set (no final commit, no
        // close): ended as whole it would be a good save set of a failed save.
        d.t->sc.sc_mm_failed = 1;
        errinfo *status = nullptr;
        // A connection whose last request timed out or was lost would hold
        // the failure's report for another deadline, and take it nowhere.
        errinfo *gone = d.t->qvr_mm_handle ? mm_connection_failure(d.t->qvr_mm_handle) : nullptr;
        if (gone) {
            msg_print(0, gone->code, MSG_STDERR, "%s\n", ARGDESC_STRING,
                      gone->text ? gone->text : "");
            err_free(gone);
        } else if (d.t->qvr_mm_handle)
            status = mm_set_backup_status(d.t->qvr_mm_handle, 1, 0, nullptr, 0);
        else
            status = msg_create(202651, 215001,
                                "Error while performing the Block Based Backup - qvr_mm_handle is "
                                "null.\n");
        // A report that cannot be delivered is printed and dropped, so it does not hide the first
        // error, which stays in result.
        if (status) {
            err_print(status);
            err_free(status);
        }
        DPRINTF(0, "QvrBlockSave Failed.\n");
    } else {
        DPRINTF(3, "qvrBlockSave: Save took %ld seconds.\n",
                static_cast<long>(qj_time(nullptr) - began));
    }
    // Deleted only after the handlers above had their chance to abort its session. Deleting null
    // does nothing, and the cleared pointer keeps the variables from naming a dead object.
    delete vars->volume;
    vars->volume = nullptr;
    return result;
}

// The volume object and its backup session (state and invariants: wtfs_volume.h).
#include "backup/blockbased/volume/wtfs_volume.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/blockbased/volume/vxvm.h"
#include "backup/blockbased/volume/write_tracker.h"
#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/msglog.h"

namespace {

// Turns a path into an open volume and runs one backup session at a time on it. openVolume
// resolves the path to a device, and the WTFSInfo constructor probes it for a volume manager, a
// file system parser and the tracking driver; those findings decide which session types are
// accepted. startBackupSession then starts tracking, creates the shadow, opens what is to be read
// and collects the used extents, as far as the type asks for them. getBackupExtents returns these
// or their overlap with the driver's changed extents. Commit or abort ends the session, and a
// nonzero session_type_ marks it as active throughout.
bool given(const char *text)
{
    // A leading space counts as no value, so " " and " ext4" both read as absent.
    return text && *text && *text != ' ';
}

// The mount entry of a device or mount point; an unmounted block device is
// mounted for the lookup and unmounted again.
VolumeMountEntry mount_entry_of(const std::string &path)
{
    VolumeMountEntry entry;
    int rc = FindMountEntry(path, entry);
    // Only -2 leads to the temporary mount; another nonzero result skips this block and is thrown
    // below.
    if (rc == -2) {
        qj_stat_t sb;
        if (qj_stat(path.c_str(), &sb) != 0)
            throw WTFSInvalidPathException(path, "", errno);
        if (!S_ISBLK(sb.st_mode))
            throw WTFSInvalidPathException(path, "Its not a mount-point/block-device", -22);
        DPRINTF(7, "Path %s is a block device\n", path.c_str());
        const std::string directory = MountVolumeTemporarily(path);
        rc = FindMountEntry(directory, entry);
        // A failed lookup is only logged here, so that the temporary mount and its directory are
        // removed first; rc keeps the error for the throw after the block.
        if (rc != 0)
            DPRINTF(1, "Unable to fetch the fsinfo for %s after temp mounting at %s\n",
                    path.c_str(), directory.c_str());
        UnmountVolume(directory);
        RemoveMountDirectory(directory);
        // The entry was read while the volume sat on the temporary directory. That directory is
        // gone now, so the mount point is blanked while the other fields of the entry stay usable.
        entry.mount_point[0] = '\0';
    }
    if (rc != 0)
        throw WTFSInvalidPathException(path, "", rc);
    return entry;
}

}  // namespace

// Walks both lists once with a single index into used, so both must be sorted by start and the
// used extents must not overlap. Example: changed [0,100) and [150,250) against used [50,200) and
// [220,300) gives start 50 length 50, start 150 length 50 and start 220 length 30. Results are
// appended; what out already holds stays.
void IntersectExtents(const ExtentList &changed, const ExtentList &used, ExtentList &out)
{
    size_t u = 0;
    for (const StreamExtent &c : changed) {
        if (u >= used.size())
            break;
        // An extent with a negative start is dropped without moving u, so the next changed extent
        // resumes at the same used extent.
        if (c.start < 0)
            continue;
        const int64_t c_end = c.start + c.length;
        while (u < used.size()) {
            const StreamExtent &x = used[u];
            const int64_t x_end = x.start + x.length;
            // This used extent begins at or after the end of c. It may still meet a later changed
            // extent, so u stays on it.
            if (x.start >= c_end)
                break;
            // This used extent ends before c begins. Later changed extents start no earlier, so it
            // can be passed for good.
            if (x_end <= c.start) {
                ++u;
                continue;
            }
            const int64_t start = std::max(c.start, x.start);
            const int64_t end = std::min(c_end, x_end);
            // The reserved fields are taken from the changed extent, not from the used one.
            out.push_back(StreamExtent{start, end - start, c.reserved1, c.reserved2});
            // Whichever extent ends first is finished. If it is the used one, c may reach into the
            // next; otherwise c is done and the same used extent is tried against the next c, as
            // [50,200) is in the example above.
            if (x_end <= end)
                ++u;
            else
                break;
        }
    }
}

// The caller owns the returned object and must delete it; that also closes the descriptor opened
// here.
WTFSVolume *WTFSVolume::openVolume(const std::string &path)
{
    const VolumeMountEntry entry = mount_entry_of(path);
    // Opens the device from the mount entry, not the given path, which may be a mount point.
    const int fd = qj_open(entry.device, O_RDONLY, 0, 0);
    if (fd < 0) {
        // errno is saved before the debug print, which could overwrite it.
        const int err = errno;
        DPRINTF(1, "Cannot get a handle to the source volume %s.\n", entry.device);
        throw WTFSInvalidPathException(path, "Cannot open a handle to the volume.", err);
    }
    WTFSInfo *info;
    // If the WTFSInfo constructor throws, its destructor does not run, so the descriptor has to be
    // closed here. Once construction succeeds, WTFSInfo owns it.
    try {
        info = new WTFSInfo(fd, entry);
    } catch (...) {
        close(fd);
        throw;
    }
    DPRINTF(3, "Constructing WTFSVolume instance for volume %s\n", entry.device);
    return new WTFSVolume(info);
}

// Takes ownership of info; the destructor deletes it.
WTFSVolume::WTFSVolume(WTFSInfo *info) : info_(info) {}

WTFSVolume::~WTFSVolume()
{
    // Printed before the delete because the path is read from info_.
    DPRINTF(3, "Destroying WTFSVolume instance for volume %s\n", info_->getVolumePath().c_str());
    delete info_;
}

WTFSInfo::WTFSInfo(int source_fd, const VolumeMountEntry &entry)
    : source_fd_(source_fd), mount_(entry)
{
    // find_volume_manager must come first: it sets volume_path_, which the other two put in their
    // messages. It can also throw, which makes openVolume fail; a missing parser or driver merely
    // narrows the session types.
    find_volume_manager();
    find_parser();
    find_tracker();
}

WTFSInfo::~WTFSInfo()
{
    // Destroying the object during a session counts as an abort, not a commit. This also covers a
    // startBackupSession that threw halfway, since session_type_ is already set by then.
    if (session_type_ != 0) {
        DPRINTF(1,
                "[WTFSWarn] Destructor called while in an active backup session.Aborting the "
                "backup session for volume '%s'\n",
                volume_path_.c_str());
        abortBackupSession();
    }
    // Closed last, because the abort above still sends tracker requests through this descriptor.
    close(source_fd_);
}

void WTFSInfo::find_volume_manager()
{
    is_lvm_ = IsLvmManagedVolume(mount_.device) ? 1 : 0;
    DPRINTF(3, "Check for LVM Managed yielded: %d\n", is_lvm_);
    // VxVM is asked about only when the device is not under LVM. In that case the device path is
    // used as it stands, while an LVM path is normalized below.
    if (!is_lvm_) {
        is_vxvm_ = IsVxvmManagedVolume(mount_.device) ? 1 : 0;
        DPRINTF(3, "Check for VxVM Managed yielded: %d\n", is_vxvm_);
        volume_path_ = mount_.device;
        if (is_vxvm_) {
            std::string group, volume;
            GetVxvmDiskGroupAndVolume(volume_path_, group, volume);
            // These names are fixed once here and used again by delete_shadow. Group "dg1" with
            // volume "vol1" gives BBBsnap_dg1_vol1, BBBchObj_vol1 and BBBchVol_vol1.
            vxvm_snapshot_ = WtfsFormat("%1%_%2%_%3%", {"BBBsnap", group, volume});
            vxvm_cache_object_ = WtfsFormat("BBBchObj_%1%", {volume});
            vxvm_cache_volume_ = WtfsFormat("BBBchVol_%1%", {volume});
        }
        return;
    }
    volume_path_ = NormalizeLvmPath(mount_.device);
    // An empty result means the path could not be normalized. Snapshot creation and the UUID
    // lookup both work from this path, so the volume is refused here.
    if (volume_path_.empty()) {
        DPRINTF(1, "Unable to normalize the LVM path %s\n.", mount_.device);
        throw std::runtime_error(std::string("Unable to process the Logical Volume Manager path.") +
                                 mount_.device);
    }
    DPRINTF(3, "Normalized LVM volume path to %s\n", volume_path_.c_str());
}

// Leaves parser_ null for a raw volume or an unsupported file system; check_session_type then
// refuses sessions that ask for the parser.
void WTFSInfo::find_parser()
{
    if (!given(mount_.fs_type)) {
        DPRINTF(3, "No FS-Parser Suppport for raw volume %s avaible\n", volume_path_.c_str());
        return;
    }
    parser_ = FindFileSystemParser(mount_.fs_type);
    DPRINTF(3, "FS-Parser Suppport for %s type %s available\n", mount_.fs_type,
            parser_ ? "is" : "not");
    if (!parser_)
        return;
    if (int rc = parser_->GetVolumeUuid(source_fd_, volume_uuid_); rc != 0) {
        DPRINTF(3, "FS-Parser Failed to fetch the volume uuid for %s volume err %dx\n",
                volume_path_.c_str(), rc);
        // A parser that cannot read the UUID is dropped altogether. A non-null parser_ therefore
        // implies that volume_uuid_ was filled, which getVolumeUUID relies on.
        parser_ = nullptr;
    }
}

void WTFSInfo::find_tracker()
{
    // Stays 0 on each path except a successful attach test. None of the failures throws: the
    // volume stays usable for sessions without tracking.
    tracker_attached_ = 0;
    if (wt_check_driver_version(&driver_version_) != 0) {
        // The text is filled once a version has been fetched, so an empty one means the driver
        // could not be reached, and a non-empty one that it answered with an unsupported version.
        if (driver_version_.empty()) {
            DPRINTF(1, "Unable to communicate with the the writetracker driver. Verify that the "
                       "driver is installed and loaded. Until then only full backups are "
                       "supported.");
            return;
        }
        DPRINTF(1, "WT Driver Version Not Supported. Current Driver version is '%s'.\n",
                driver_version_.c_str());
        msg_print(130355, 2, 2,
                  "The writetracker driver version is not supported. The current driver version "
                  "is '%s'. Untill a compatible driver is available only full backups are "
                  "supported on the volume '%s'.\n",
                  ARGDESC_STRING, driver_version_.c_str(), ARGDESC_STRING, volume_path_.c_str());
        return;
    }
    DPRINTF(3, "Supported driver version '%s' is available.\n", driver_version_.c_str());
    // A loaded driver of the right version need not be attached to this particular volume, hence
    // the separate test on the volume's descriptor.
    if (wt_is_tracking_available(source_fd_) == 0) {
        tracker_attached_ = 1;
        DPRINTF(3, "WT Driver attached to the volume %s\n", volume_path_.c_str());
        return;
    }
    DPRINTF(3, "WT Driver Not attached to the volume %s\n", volume_path_.c_str());
    msg_print(130356, 2, 2,
              "The writetracker driver is not attached to the volume '%s'. Only full backups are "
              "supported on this volume.\n",
              ARGDESC_STRING, volume_path_.c_str());
}

int64_t WTFSInfo::getLastBackupTime()
{
    // 0 means either that no tracker is attached or that the request failed; the caller cannot
    // tell the two apart.
    return tracker_attached_ ? wt_get_last_backup_time(source_fd_) : 0;
}

std::string WTFSInfo::getVolumeUUID()
{
    // Sources are tried in a fixed order: file system, then LVM, then tracker. With none of them
    // the result is empty, so callers must expect an empty string.
    if (parser_)
        return FormatUuid(volume_uuid_);
    if (is_lvm_)
        return GetLvmVolumeUuid(volume_path_);
    if (tracker_attached_)
        return wt_get_volume_uuid(source_fd_);
    return std::string();
}

uint64_t WTFSInfo::getVolumeLength()
{
    // 0 doubles as "not known yet", so a failed query is not cached and the next call asks again.
    if (volume_length_ != 0)
        return volume_length_;
    // A block device answers BLKGETSIZE64; an image file its size.
    volume_length_ = VolumeDeviceLength(source_fd_);
    if (volume_length_ == 0)
        DPRINTF(1, "Error Fetching the %s volume size. Error = %d\n", volume_path_.c_str(), errno);
    return volume_length_;
}

int WTFSInfo::isTrackingEnabled()
{
    // Asked afresh on each call, since starting, committing and aborting a session can change the
    // status.
    return wt_get_tracking_status(source_fd_) == 1 ? 1 : 0;
}

// Runs before startBackupSession changes anything, so a refused type leaves the object as it was.
// An unsuitable type throws std::invalid_argument, a session already running throws WTFSException.
void WTFSInfo::check_session_type(int type)
{
    // The type is a mask of WTFS_SESSION_ bits that must lie within 1 to 15. 0 is refused because
    // session_type_ uses it for "no session".
    if (type <= 0 || type > 15)
        throw std::invalid_argument(
            WtfsFormat("The backup level '%1%' is invalid.", {std::to_string(type)}));
    if (session_type_ != 0)
        throw WTFSException(
            "Unable to start a backup session because an existing session is already running.");
    if ((type & WTFS_SESSION_SHADOW) && !is_lvm_ && !is_vxvm_)
        throw std::invalid_argument(
            WtfsFormat("Backup session is invalid because shadowing is not supported on the "
                       "volume '%1%'. Verify that the volume is on a Logical/Veritas Volume "
                       "Manager.",
                       {volume_path_}));
    if ((type & WTFS_SESSION_FSPARSER) && !parser_)
        throw std::invalid_argument(
            WtfsFormat("Backup session is invalid because the file system '%1%' is not "
                       "supported on the volume '%2%'.",
                       {mount_.fs_type, volume_path_}));
    if ((type & WTFS_SESSION_TRACKING) && !tracker_attached_)
        throw std::invalid_argument(
            WtfsFormat("The backup session is invalid because changed block tracking is not "
                       "supported on the volume '%1%'.",
                       {volume_path_}));
    // Tracking must already be on from an earlier session. Asking for TRACKING together with
    // INCREMENTAL does not help on an untracked volume, because this test comes before
    // wt_start_tracking.
    if ((type & WTFS_SESSION_INCREMENTAL) && !isTrackingEnabled())
        throw std::invalid_argument(
            WtfsFormat("The backup session is invalid and an incremental backup cannot be "
                       "performed because changed block tracking is not supported on volume "
                       "'%1%'.",
                       {volume_path_}));
}

void WTFSInfo::create_lvm_shadow()
{
    const LvmShadow s = CreateLvmShadow(volume_path_, getVolumeLength(), session_type_);
    // The helper reports failures through this field, and each kind becomes an exception with its
    // own figures.
    if (s.failure == LvmShadow::FREE_SPACE_UNKNOWN)
        throw WTFSException(
            WtfsFormat("Unable to determine the free space available in the volume group '%1%' for "
                       "creating shadow of the volume '%2%'. Error code: %3%",
                       {s.group, volume_path_, std::to_string(s.free_bytes >> 20)}));
    if (s.failure == LvmShadow::NO_SPACE)
        throw WTFSException(WtfsFormat(
            "Insufficient space exists in the volume group '%1%' for creating shadow of the "
            "volume %2%. Require %3% MiB but only%4% MiB are available.",
            {s.group, volume_path_, std::to_string(s.required_mib), std::to_string(s.free_mib)}));
    if (s.failure == LvmShadow::CREATE_FAILED) {
        // With an empty name delete_shadow returns early, so the abort that follows this failure
        // does not try to remove a snapshot that was not created.
        m_volumeshadow.clear();
        throw WTFSException(WtfsFormat(
            "Unable to create shadow for the volume '%1%' named '%2%'. Error code: %3%. Check if "
            "any other process is already accessing the snapshot or delete the snapshot manually "
            "and try again.",
            {volume_path_, s.snapshot_name, std::to_string(s.status)}));
    }
    m_volumeshadow = s.device_path;
    DPRINTF(3, "[WTFSInfo] Created volume shadow '%s' for volume '%s'\n", m_volumeshadow.c_str(),
            volume_path_.c_str());
}

void WTFSInfo::create_vxvm_shadow()
{
    DPRINTF(3, "[WTFSInfo] VxVM cache volume name <%s>.\n", vxvm_cache_volume_.c_str());
    DPRINTF(3, "[WTFSInfo] VxVM cache object name <%s>.\n", vxvm_cache_object_.c_str());
    const VxvmShadow s = CreateVxvmShadow(volume_path_, session_type_, source_fd_,
                                          mount_.mount_point);
    DPRINTF(1, "m_volumeshadow %s \n", s.device_path.c_str());
    // A negative value says the free space could not be determined and doubles as the error code
    // in the message. It is tested before the creation status.
    if (s.max_free_mib < 0)
        throw WTFSException(WtfsFormat(
            "Unable to determine free space available in the volume group '%1%'. Error code: %2%",
            {volume_path_, std::to_string(s.max_free_mib)}));
    if (s.status != 0) {
        DPRINTF(1, "[WTFSError] Unable to create shadow for volume '%s' named '%s'. Error code %d",
                volume_path_.c_str(), s.snapshot_name.c_str(), s.status);
        throw WTFSException(WtfsFormat(
            "Unable to create shadow for the volume '%1%' named '%2%'. Error code: %3%. Check if "
            "any other process is already accessing the snapshot or delete the snapshot manually "
            "and try again.",
            {volume_path_, s.snapshot_name, std::to_string(s.status)}));
    }
    m_volumeshadow = s.device_path;
}

void WTFSInfo::create_shadow()
{
    DPRINTF(3, "[WTFSInfo] Creating volume shadow of volume '%s'\n", volume_path_.c_str());
    // check_session_type lets a shadow session through only on LVM or VxVM, so the else branch can
    // take VxVM for granted.
    if (is_lvm_)
        create_lvm_shadow();
    else
        create_vxvm_shadow();
}

void WTFSInfo::collect_used_extents()
{
    if (session_type_ & WTFS_SESSION_FSPARSER) {
        FileSystemSummary summary;
        // Here 0 means failure, unlike the tracker calls, where 0 is success. The parser reads
        // through read_fd_, so the extents describe the shadow when there is one; read_fd_ must be
        // open before this method is called.
        if (parser_->GetUsedBlocks(read_fd_, used_extents_, summary) == 0) {
            DPRINTF(1, "[WTFSWarn] Unable to fetch used blocks from FSParser. Error %d\n", 0);
            // Drops whatever the parser may have added before it failed, so that no partial list
            // is left behind.
            used_extents_.clear();
            throw WTFSException(WtfsFormat("Unable to retrieve used blocks after file system "
                                           "processing for the volume '%1%'.",
                                           {volume_path_}));
        }
        return;
    }
    // A volume of unknown size would save nothing and say it saved it all.
    const uint64_t length = getVolumeLength();
    if (length == 0)
        throw WTFSException(
            WtfsFormat("Unable to determine the size of the volume '%1%'.", {volume_path_}));
    // Without the parser a single extent covers the volume from 0: a 1 GiB volume gives start 0,
    // length 1073741824.
    used_extents_.assign(1, StreamExtent{0, static_cast<int64_t>(length), 0, 0});
    DPRINTF(2, "[WTFSInfo] Assuming entire volume to be used\n");
}

void WTFSInfo::startBackupSession(int64_t start_time, int type)
{
    check_session_type(type);
    // Set before the first step that can fail. If a later step throws, the session still counts as
    // active: the caller must abort it before starting another, and the abort undoes the steps
    // already taken.
    session_type_ = type;
    DPRINTF(3, "[WTFSInfo] Flushing Disk Caches\n");
    // Written out before the shadow is created and the volume is read, so that data still in the
    // cache reaches the device first.
    sync();
    if (type & WTFS_SESSION_TRACKING) {
        DPRINTF(3, "[WTFSInfo] Starting volume tracking on volume '%s'\n", volume_path_.c_str());
        // Tracking starts before the shadow is created. The other way round, a write between the
        // two steps would be neither in the shadow nor in the record of changes.
        if (int rc = wt_start_tracking(source_fd_); rc != 0)
            throw WTFSException(WtfsFormat("Unable to start tracking on the volume '%1%'. Driver "
                                           "returned an error %2%",
                                           {volume_path_, std::to_string(rc)}));
        DPRINTF(3, "[WTFSInfo] Started volume tracking on volume '%s'\n", volume_path_.c_str());
    }
    if (type & WTFS_SESSION_SHADOW)
        create_shadow();
    else
        m_volumeshadow = volume_path_;
    if ((type & WTFS_SESSION_TRACKING) && (type & WTFS_SESSION_SHADOW)) {
        DPRINTF(3,
                "[WTFSInfo] Clearing the volume shadow CBT bitmap as its not needed right now for "
                "volume '%s'\n",
                volume_path_.c_str());
        // A failure is only logged; the session goes on.
        if (wt_clear_snapshot_bitmap(source_fd_) != 0)
            DPRINTF(1, "[WTFSWarn] Unable to reset the CBT Bitmap on volume '%s'\n",
                    volume_path_.c_str());
    }
    // A second descriptor, used for reading the data. Tracker requests keep going to source_fd_,
    // the volume itself, even when a shadow is read.
    read_fd_ = qj_open(m_volumeshadow.c_str(), O_RDONLY, 0, 0);
    if (read_fd_ < 0) {
        const int err = errno;
        DPRINTF(1, "Cannot get a handle to the shadow volume %s.\n", m_volumeshadow.c_str());
        throw WTFSInvalidPathException(m_volumeshadow, "Cannot open a handle to the Shadow volume.",
                                       err);
    }
    collect_used_extents();
    // Kept until CommitBackupSession stores it in the driver, so an aborted session does not
    // change the recorded time.
    backup_time_ = start_time;
    DPRINTF(3, "[WTFSInfo] Backup session type %d on volume '%s' started\n", type,
            volume_path_.c_str());
}

void WTFSInfo::getBackupExtents(ExtentList &list)
{
    if (session_type_ == 0)
        throw WTFSException("Error encountered in the writetracker file system process. No "
                            "backup session is active.");
    // A session without the INCREMENTAL bit returns the used extents and replaces what the list
    // held. The incremental path below appends instead, so pass an empty list.
    if (!(session_type_ & WTFS_SESSION_INCREMENTAL)) {
        list = used_extents_;
        DPRINTF(3,
                "[WTFSInfo] Successfully fetched '%zu' used blocks from FSParser for volume '%s'\n",
                list.size(), volume_path_.c_str());
        return;
    }
    ExtentList changed;
    if (int rc = wt_get_changed_extents(source_fd_, changed); rc != 0) {
        DPRINTF(1, "[WTFSWarn] Unable to fetch changed blocks from driver. Error %d\n", rc);
        throw WTFSException(WtfsFormat("Unable to retrieve changed blocks from driver for the "
                                       "volume '%1%'. Error code: %2%.",
                                       {volume_path_, std::to_string(rc)}));
    }
    DPRINTF(3, "[WTFSInfo] Successfully fetched '%zu' changed blocks from driver for volume '%s'\n",
            changed.size(), volume_path_.c_str());
    // Blocks that changed but are no longer in use need no backup. Without the parser the used
    // list is one extent over the whole volume, so the changed extents pass through, cut off at
    // its end.
    IntersectExtents(changed, used_extents_, list);
    DPRINTF(3, "[WTFSInfo] Returning '%zu' changed blocks for backup of volume '%s'\n", list.size(),
            volume_path_.c_str());
    for (const StreamExtent &e : list)
        DPRINTF(3, "[WTFSInfo] Returning Backup Extent Start='%" PRId64 "' Length='%" PRId64 "'\n",
                e.start, e.length);
}

// Returns the full used list in an incremental session too, where getBackupExtents would return
// only the changed part.
void WTFSInfo::getVolumeExtents(ExtentList &list)
{
    if (session_type_ == 0)
        throw WTFSException("[WTFSError] getVolumeExtents called when no backup session active.");
    list = used_extents_;
}

// A failed removal is reported as a message telling the user to delete the snapshot by hand; it is
// not thrown. The aborting flag only selects which VxVM message is printed. session_type_ must
// still be set, so both callers reset it afterwards.
void WTFSInfo::delete_shadow(bool aborting)
{
    // The bit test matters because m_volumeshadow holds the volume's own path in a session without
    // a shadow.
    if (!(session_type_ & WTFS_SESSION_SHADOW) || m_volumeshadow.empty())
        return;
    if (is_vxvm_) {
        const int rc = DeleteVxvmSnapshot(volume_path_, vxvm_snapshot_, vxvm_cache_object_,
                                          vxvm_cache_volume_, 0);
        if (rc != 0 && aborting)
            msg_print(121867, 1, 2,
                      "Unable to remove the Veritas volume manager shadow volume '%s' for the "
                      "save set device '%s'. Error code: %d. You may have to delete the snapshot "
                      "manually.\n",
                      ARGDESC_STRING, m_volumeshadow.c_str(), ARGDESC_STRING, volume_path_.c_str(),
                      ARGDESC_INT, inttostr(rc));
        else if (rc != 0)
            msg_print(121865, 1, 2,
                      "Unable to remove the Veritas Volume Manager shadow volume '%s' for the "
                      "save set device '%s'. Error ode: %d. You may have to delete the snapshot "
                      "manually.\n",
                      ARGDESC_STRING, m_volumeshadow.c_str(), ARGDESC_STRING, volume_path_.c_str(),
                      ARGDESC_INT, inttostr(rc));
    } else if (int rc = DeleteLvmSnapshot(m_volumeshadow); rc != 0) {
        msg_print(121866, 1, 2,
                  "Unable to remove the shadow volume '%s' for the save set device '%s' due to an "
                  "error (%d). Delete the snapshot manually by running the command 'lvremove -f "
                  "%s'.\n",
                  ARGDESC_STRING, m_volumeshadow.c_str(), ARGDESC_STRING, volume_path_.c_str(),
                  ARGDESC_INT, inttostr(rc), ARGDESC_STRING, m_volumeshadow.c_str());
    }
    // Cleared even when the removal failed, so a second call does not try again.
    m_volumeshadow.clear();
}

void WTFSInfo::CommitBackupSession()
{
    // This is only logged. With session_type_ at 0 the bit tests below fail, so no shadow is
    // removed and no request reaches the driver.
    if (session_type_ == 0)
        DPRINTF(1, "[WTFSError] CommitBackupSession called when no backup session active.\n");
    // Closed before the shadow is removed, because a volume manager refuses to remove a volume
    // that is still open.
    if (read_fd_ >= 0)
        close(read_fd_);
    read_fd_ = -1;
    delete_shadow(false);
    if (session_type_ & (WTFS_SESSION_TRACKING | WTFS_SESSION_INCREMENTAL)) {
        if (session_type_ & WTFS_SESSION_INCREMENTAL) {
            DPRINTF(3,
                    "[WTFSInfo] Clearing the volume shadow CBT bitmap as its not needed any more "
                    "now '%s'\n",
                    volume_path_.c_str());
            // The changed extents have been used by now, so the bitmap can go. A failure does not
            // stop the commit.
            if (wt_clear_snapshot_bitmap(source_fd_) != 0)
                DPRINTF(1, "[WTFSWarn] Unable to reset the CBT Bitmap on volume '%s'\n",
                        volume_path_.c_str());
        }
        // The time given to startBackupSession is stored only now, at the end of the session.
        if (int rc = wt_set_last_backup_time(source_fd_, static_cast<uint64_t>(backup_time_));
            rc != 0) {
            // With tracking off, check_session_type refuses an incremental session, which is how
            // the next backup is forced to be full.
            wt_stop_tracking(source_fd_);
            DPRINTF(1,
                    "Unable to save the last backup timestamp for saveset device '%s' in "
                    "driver,error %d. Stopping the  volume changed block tracking of the volume "
                    "so that the next backup is forced to full.",
                    volume_path_.c_str(), rc);
            // session_type_ stays set after this throw, so an abort or the destructor still has to
            // end the session. By then read_fd_ is -1 and the shadow has been dealt with, so those
            // steps are not repeated.
            throw WTFSException(WtfsFormat(
                "Unable to save the last backup timestamp for the save set device '%1%' in the "
                "driver due to an error (%2%). Stopping the changed block tracking of the volume "
                "so that the next backup will be a full backup.",
                {volume_path_, std::to_string(rc)}));
        }
    }
    used_extents_.clear();
    session_type_ = 0;
}

// Undoes whatever the session had got to, including a start that failed halfway, so each step
// first checks whether there is something to undo.
void WTFSInfo::abortBackupSession() noexcept
{
    if (session_type_ == 0)
        DPRINTF(1, "[WTFSError] abortBackupSession called when no backup session active.\n");
    if (read_fd_ >= 0)
        close(read_fd_);
    read_fd_ = -1;
    // The method is noexcept, so an exception leaving it would terminate the process; it is logged
    // here and the remaining cleanup goes on.
    try {
        delete_shadow(true);
    } catch (const std::exception &e) {
        DPRINTF(1, "[WTFSWarn] Shadow removal failed: %s\n", e.what());
    }
    // Stops tracking only for a session with the TRACKING bit; one with INCREMENTAL alone leaves
    // it running. The status is asked first because the start may have failed, or a failed commit
    // may already have stopped it.
    if ((session_type_ & WTFS_SESSION_TRACKING) && isTrackingEnabled()) {
        if (int rc = wt_stop_tracking(source_fd_); rc != 0)
            msg_print(121868, 1, 2,
                      "Unable to disable volume tracking on the volume '%s'. Error code: %d.\n",
                      ARGDESC_STRING, volume_path_.c_str(), ARGDESC_INT, inttostr(rc));
    }
    used_extents_.clear();
    // Reset last, since delete_shadow and the tracking test above both read it. From here a new
    // session can start.
    session_type_ = 0;
}

// One volume as the block-based save sees it: its device and mount entry,
// whether LVM or VxVM can shadow it, its file-system parser and the write
// tracker, and one backup session at a time (shadow, used extents, changed
// extents, commit or abort). One thread uses a volume at a time; nothing is
// locked. Failures are std::invalid_argument (a type the volume cannot serve),
// WTFSException and its subclasses, std::runtime_error (an LVM path that does
// not normalise).
#pragma once

#include <cstdint>
#include <string>

#include "backup/blockbased/volume/fs_parser.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"
#include "backup/blockbased/volume/volume_tools.h"

constexpr int WTFS_SESSION_SHADOW = 1;
constexpr int WTFS_SESSION_FSPARSER = 2;
constexpr int WTFS_SESSION_INCREMENTAL = 4;
constexpr int WTFS_SESSION_TRACKING = 8;

// State, in declaration order. Invariants: read_fd_ is open exactly while a
// session (session_type_ 1..15) is past its shadow; m_volumeshadow names the
// shadow only while one exists; source_fd_ lives as long as the object.
class WTFSInfo {
public:
    // Takes the descriptor (closed by the destructor).
    WTFSInfo(int source_fd, const VolumeMountEntry &entry);
    ~WTFSInfo();
    WTFSInfo(const WTFSInfo &) = delete;
    WTFSInfo &operator=(const WTFSInfo &) = delete;

    int64_t getLastBackupTime();
    std::string getVolumeUUID();
    const char *getFileSystemType() const { return mount_.fs_type; }
    uint64_t getFileSystemBlockSize() const { return mount_.block_size; }
    uint64_t getVolumeLength();
    const char *getMountPoint() const { return mount_.mount_point; }
    int isTrackingAvailable() const { return tracker_attached_; }
    int isFileSystemSupported() const { return parser_ != nullptr; }
    int isShadowSupported() const { return is_lvm_ || is_vxvm_; }
    int isTrackingEnabled();
    const std::string &getVolumeShadow() const { return m_volumeshadow; }
    int getSessionType() const { return session_type_; }
    const std::string &getVolumePath() const { return volume_path_; }

    // Checks the type (std::invalid_argument before anything changes), then
    // starts tracking, makes the shadow, opens it and takes the used extents;
    // a later failure throws with the session active, for abortBackupSession.
    void startBackupSession(int64_t start_time, int type);
    // An incremental's changed extents within the used ones, else the used
    // ones; throws without a session or when the driver fails.
    void getBackupExtents(ExtentList &list);
    void getVolumeExtents(ExtentList &list);
    // Deletes the shadow (a failure is posted) and stores the backup time in
    // the driver; when that fails tracking stops and it throws, still in the session.
    void CommitBackupSession();
    // Deletes the shadow and stops tracking the session started; never throws.
    void abortBackupSession() noexcept;

private:
    void find_volume_manager();
    void find_parser();
    void find_tracker();
    void check_session_type(int type);
    void create_shadow();
    void create_lvm_shadow();
    void create_vxvm_shadow();
    void collect_used_extents();
    void delete_shadow(bool aborting);

    int source_fd_;
    int read_fd_ = -1;
    std::string m_volumeshadow;
    std::string volume_path_;
    std::string vxvm_cache_object_;
    std::string vxvm_cache_volume_;
    int64_t backup_time_ = 0;
    VolumeMountEntry mount_;
    int is_lvm_ = 0;
    int is_vxvm_ = 0;
    std::string vxvm_snapshot_;
    int tracker_attached_ = 0;
    UuidFields volume_uuid_{};
    const FileSystemParser *parser_ = nullptr;
    std::string driver_version_;
    uint64_t volume_length_ = 0;
    int session_type_ = 0;
    ExtentList used_extents_;
};

class WTFSVolume {
public:
    // A volume's device or mount point; an unmounted block device is mounted
    // read-only for a moment to learn its file system. The caller deletes the
    // result (which ends a session still open). Throws
    // WTFSInvalidPathException or WTFSMountException.
    static WTFSVolume *openVolume(const std::string &path);
    virtual ~WTFSVolume();

    int64_t getLastBackupTime() { return info_->getLastBackupTime(); }
    std::string getVolumeUUID() { return info_->getVolumeUUID(); }
    const char *getFileSystemType() const { return info_->getFileSystemType(); }
    uint64_t getFileSystemBlockSize() const { return info_->getFileSystemBlockSize(); }
    uint64_t getVolumeLength() { return info_->getVolumeLength(); }
    const char *getMountPoint() const { return info_->getMountPoint(); }
    int isTrackingAvailable() const { return info_->isTrackingAvailable(); }
    int isFileSystemSupported() const { return info_->isFileSystemSupported(); }
    int isShadowSupported() const { return info_->isShadowSupported(); }
    int isTrackingEnabled() { return info_->isTrackingEnabled(); }
    const std::string &getVolumeShadow() const { return info_->getVolumeShadow(); }
    int getSessionType() const { return info_->getSessionType(); }
    void startBackupSession(int64_t start_time, int type)
    {
        info_->startBackupSession(start_time, type);
    }
    void getBackupExtents(ExtentList &list) { info_->getBackupExtents(list); }
    void getVolumeExtents(ExtentList &list) { info_->getVolumeExtents(list); }
    void CommitBackupSession() { info_->CommitBackupSession(); }
    void abortBackupSession() noexcept { info_->abortBackupSession(); }

private:
    explicit WTFSVolume(WTFSInfo *info);
    WTFSInfo *info_;
};

// The parts of the changed extents that lie in used extents (both ascending,
// apart), each carrying its changed extent's two words; appended to out.
void IntersectExtents(const ExtentList &changed, const ExtentList &used, ExtentList &out);

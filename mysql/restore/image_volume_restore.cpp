// The target volume's handling and the two destructive image recovery flows.
#include "mysql/restore/image_volume_restore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <strings.h>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/image_cksum.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/recovery/interrupt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/volume/volume_tools.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "mysql/restore/image_mmd_stream.h"
#include "mysql/restore/vhdx_chain.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Writes a backed-up volume image over a target volume by one of two routes. One reads a single
// stored image through the media daemon and lets its BAT choose the extents to copy; the other
// wraps file handles as streams, merges the chain they form and copies the merged result. Both
// read and check the source first, so that a bad image is refused while the target is still
// mounted. Only then is the target measured, unmounted and opened for writing, and after the copy
// it is flushed and mounted again. A failure after the unmount returns 0 without remounting.
constexpr int32_t kChunk = 2097152;
// A full chunk is a whole multiple of this, 2097152 / 512 = 4096, so only the last piece of an
// extent can have an odd length.
constexpr int32_t kAlignment = 512;

// The target's device handle and the names found for it, released at the
// end of a flow whatever happened.
struct TargetVolume {
    // Stays -1 when prepare_target stops before the open or the open fails; the flows read it
    // afterwards to decide whether to add their own message about the handle.
    int fd = -1;
    // Both names come from strdup in bbb_find_mount_entry, hence the free in the destructor. They
    // are needed until the remount, long after the unmount has taken the entry out of the mount
    // table.
    char *device = nullptr;
    char *mount_point = nullptr;
    ~TargetVolume()
    {
        if (fd >= 0)
            close(fd);
        std::free(device);
        std::free(mount_point);
    }
};

// Edits the caller's buffer in place, because the mount table is compared with exact string
// matches: "/data//" becomes "/data". The n > 1 test keeps the root directory "/" from turning
// into an empty string.
void cut_trailing_slash(char *target)
{
    size_t n = std::strlen(target);
    while (n > 1 && target[n - 1] == '/')
        target[--n] = '\0';
}

bool still_mounted(const char *device, const char *mount_point)
{
    FILE *table = qj_setmntent(qj_syspath("/etc/mtab").c_str(), "r");
    if (!table)
        return false;
    bool found = false;
    while (qj_mntent *e = qj_getmntent(table)) {
        // Either name is enough. A device mounted on two directories keeps its second entry after
        // the first is unmounted, and only the device name reveals that.
        if ((e->mnt_fsname && std::strcmp(e->mnt_fsname, device) == 0) ||
            (e->mnt_dir && std::strcmp(e->mnt_dir, mount_point) == 0))
            found = true;
    }
    qj_endmntent(table);
    return found;
}

// The size check while the target is still mounted: 1 large enough, 0 too
// small (message posted), -1 not found (the open reports it).
int target_large_enough(char *target, uint64_t length)
{
    if (!target || !*target)
        return -1;
    cut_trailing_slash(target);
    char *device = nullptr, *mount_point = nullptr;
    bbb_find_mount_entry(target, &device, &mount_point);
    // The lookup returns strdup copies, or null for both names; these owners free them on each
    // return below.
    std::unique_ptr<char, decltype(&std::free)> keep_device(device, &std::free);
    std::unique_ptr<char, decltype(&std::free)> keep_mount(mount_point, &std::free);
    if (!device || !mount_point)
        return -1;
    // Read-only, since the volume is still mounted here and only its size is wanted.
    const int fd = qj_open(device, O_RDONLY | O_CLOEXEC, 0, 0);
    // A failed open answers 0 and not -1, so prepare_target stops here and the volume keeps its
    // mount.
    if (fd < 0) {
        std::perror("Unable to open the target device");
        return 0;
    }
    const int ok = bbb_check_target_size(fd, length);
    close(fd);
    return ok;
}

// Size first (the volume stays mounted when it is too small), then the
// unmount and the write handle, whose size is checked once more.
bool prepare_target(char *target, uint64_t length, TargetVolume &t)
{
    if (target_large_enough(target, length) == 0)
        return false;
    // A result of -1 above also gets here: the open repeats the lookup and posts the message for a
    // blank or unknown target. The names it finds belong to t even when it fails.
    t.fd = bbb_open_target_volume(target, &t.device, &t.mount_point);
    // If this second check fails, t.fd is already open, so the callers add no message about the
    // handle to the one about the size.
    return t.fd >= 0 && bbb_check_target_size(t.fd, length) == 1;
}

// What was written reached the device.
void sync_target(int fd)
{
    // fsync gives EINVAL or EROFS for a file that does not support synchronization, which says
    // nothing about lost data. Other errors, such as EIO, mean that the written data may not be on
    // the device, and they end the recovery.
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        throw std::runtime_error(std::string("Unable to flush the target volume: ") +
                                 std::strerror(errno));
}

// The final stream read in one pass from source_start, each piece written at
// the next extent of the target.
void pump_merged_volume(BuiltStream &source, VolumeStream &target, int64_t source_start,
                        const ExtentList &extents)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    const int64_t total = TotalExtentLength(extents);
    int64_t written = 0;
    time_t last_report = qj_time(nullptr);
    // The source is positioned once and then read straight on, while the target is repositioned
    // for each extent. The stream must therefore hold the extents back to back and in list order:
    // with extents of 4 MiB at 0 and 2 MiB at 8 MiB, target offset 8 MiB is filled from
    // source_start + 4 MiB.
    source.SetPosition(source_start);
    for (const StreamExtent &extent : extents) {
        target.SetPosition(extent.start);
        for (int64_t done = 0; done < extent.length;) {
            // Tested before each chunk, so a cancel takes effect between two writes. The exception
            // leaves a partly written target, which the caller reports and does not remount.
            if (save_interrupt_requested())
                throw std::runtime_error("(interrupted), exiting.\n");
            // An extent of 5 MiB goes out as pieces of 2, 2 and 1 MiB; a piece does not run over
            // into the next extent.
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, extent.length - done));
            // A short read has to stop the copy, because the rest of the buffer still holds bytes
            // of the previous chunk and would be written as if they were volume data.
            if (source.ReadFully(buffer.get(), 0, n) != static_cast<uint32_t>(n)) {
                msg_print(198361, 55000, MSG_STDERR,
                          "Couldn't complete reading the data from the volume.\n");
                throw std::runtime_error("Couldn't complete reading the data from the volume.\n");
            }
            target.Write(buffer.get(), 0, n);
            done += n;
            written += n;
            // At most one progress line in about thirty seconds, however fast the chunks go.
            if (qj_time(nullptr) - last_report > 30) {
                msg_print(136615, 50000, MSG_STDOUT, "%d%% completed and data written so far %s.\n",
                          ARGDESC_INT, std::to_string(total ? written * 100 / total : 100).c_str(),
                          ARGDESC_STRING, std::to_string(written).c_str());
                last_report = qj_time(nullptr);
            }
        }
    }
    msg_print(139440, 55000, MSG_STDOUT, "Completed writing to the destination volume.\n");
}

// The full image on the device before its BAT is used: its headers and
// region tables, then, when its save set recorded one, the checksum of the
// whole file read through the media daemon. False after a message.
bool check_stored_image(XdrMmdStream &media, const ss_t *ss)
{
    try {
        std::vector<uint8_t> section(kVdfCheckedSection);
        media.Seek(0, section.size());
        media.Read(section.data(), 0, static_cast<int32_t>(section.size()));
        // The results of this check and of the checksum comparison are not looked at, so a refusal
        // reaches the catch below as an exception and becomes the message and the false result.
        VdfCheckHeaderSection(section.data(), section.size());
        // A null save set is treated like one that recorded no checksum: the header check alone
        // decides.
        const char *value = ss ? attrlist_getvalue(ss->ss_al, kImageCksumAttr) : nullptr;
        if (!value) {
            DPRINTF(1, "The save set records no image checksum; the image is read unchecked.\n");
            return true;
        }
        // A recorded value that cannot be parsed refuses the image instead of counting as no
        // checksum.
        ImageCksum recorded;
        if (!image_cksum_parse(value, &recorded))
            throw std::runtime_error(std::string("the save set's image checksum '") + value +
                                     "' is not a checksum and a length");
        // Back to the start, since the header section has already been read and the checksum
        // covers the file from its first byte for the recorded length.
        media.Seek(0, recorded.length);
        image_cksum_expect(recorded, image_cksum_of_stream(&media, recorded.length));
    } catch (const std::exception &e) {
        bbb_stored_image_refused(e.what());
        return false;
    }
    return true;
}

// Adds the members to the chain in the order given. An exception can leave the chain partly
// filled, so after false it must not be used.
bool read_chain(const std::vector<Stream *> &members, VhdxChain &chain)
{
    try {
        for (Stream *member : members)
            bbb_read_chain_member(chain, member);
    } catch (const std::exception &e) {
        DPRINTF(1, "do_bbb_ssc failure. Exception messsage %s\n", e.what());
        msg_print(141970, 55000, MSG_STDERR, "Unable to do the Destructive recover, Reason %s\n",
                  ARGDESC_STRING, e.what());
        return false;
    }
    return !chain.streams.empty();
}

// Turns the mount status, where 0 is success, into the flows' own result, where 1 is success.
int remount(const TargetVolume &t, const attr *attrs)
{
    if (bbb_remount_target(t.device, t.mount_point, attrs) != 0) {
        msg_print(198557, 55000, MSG_STDERR, "Error occurred while remounting the target.\n");
        return 0;
    }
    return 1;
}

}  // namespace

void bbb_stored_image_refused(const char *why)
{
    std::string text = why ? why : "";
    // The message format adds its own full stop, so a reason such as "bad header.\n" is cut to
    // "bad header" first.
    while (!text.empty() && (text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    msg_print(0, 215000, MSG_STDERR, "The stored image cannot be recovered: %s.\n", ARGDESC_STRING,
              text.c_str());
}

void bbb_find_mount_entry(const char *target, char **device, char **mount_point)
{
    *device = nullptr;
    *mount_point = nullptr;
    if (!target)
        return;
    FILE *table = qj_setmntent(qj_syspath("/etc/mtab").c_str(), "r");
    if (!table) {
        DPRINTF(5, "Cannot open the mount table entries for volume points.\n");
        return;
    }
    // The first entry that matches by directory or by device name wins. The caller receives two
    // malloc'd strings to free, or null for both, and never just one of them.
    while (qj_mntent *e = qj_getmntent(table)) {
        const char *dir = e->mnt_dir ? e->mnt_dir : "";
        const char *fsname = e->mnt_fsname ? e->mnt_fsname : "";
        fstab_node node{nullptr, *e, nullptr};
        // Tested before any name is compared, so a target listed only in entries this call rejects
        // counts as not found.
        if (!is_local_saveset(&node)) {
            DPRINTF(5, "Mount point '%s' is not a local save set.\n", dir);
            continue;
        }
        // Exactly: another letter case may be another volume.
        if (std::strcmp(target, dir) == 0) {
            DPRINTF(5, "Mount point '%s' is a volume.\n", dir);
            *device = strdup(fsname);
            *mount_point = strdup(target);
            DPRINTF(3, "Device name for the mount point '%s' is '%s'.\n", target, fsname);
            break;
        }
        if (std::strcmp(target, fsname) == 0) {
            DPRINTF(5, "Device name '%s' is a valid.\n", target);
            *device = strdup(target);
            *mount_point = strdup(dir);
            DPRINTF(0, "Mount point for the device '%s' is '%s'.\n", target, dir);
            break;
        }
        DPRINTF(3, "Mount point '%s' does not match the save set '%s'.\n", dir, target);
    }
    qj_endmntent(table);
    // Also covers a strdup that ran out of memory: the surviving name is dropped, which lets
    // callers treat the pair as found or not found.
    if (!*device || !*mount_point) {
        std::free(*device);
        std::free(*mount_point);
        *device = *mount_point = nullptr;
    }
}

// Returns a write handle that the caller must close, or -1. The two names are set before the steps
// that can fail, so the caller has to free them after -1 as well.
int bbb_open_target_volume(char *target, char **device, char **mount_point)
{
    if (!target || !*target) {
        msg_print(136521, 55000, MSG_STDERR, "Target volume is empty string. \n");
        return -1;
    }
    cut_trailing_slash(target);
    bbb_find_mount_entry(target, device, mount_point);
    if (!*device || !*mount_point) {
        msg_print(136779, 55000, MSG_STDERR, "Path %s is not a valid destination.\n",
                  ARGDESC_STRING, target);
        return -1;
    }
    msg_print(136780, 55000, MSG_STDERR, "Unmounting the target '%s'\n", ARGDESC_STRING, target);
    // The mount point from the table is passed, so the unmount works the same whether the target
    // was given as a directory or as a device.
    if (ExecuteCommand(ToolCommand{qj_syspath("/bin/umount"), {*mount_point}}) != 0) {
        std::perror("Unmount failed:");
        return -1;
    }
    // Writing under a mounted file system would corrupt it.
    if (still_mounted(*device, *mount_point)) {
        msg_print(0, 55000, MSG_STDERR, "The target '%s' is still mounted after the unmount.\n",
                  ARGDESC_STRING, target);
        return -1;
    }
    msg_print(136782, 55000, MSG_STDERR, "Unmounting of '%s' is successful.\n", ARGDESC_STRING,
              target);
    msg_print(136786, 55000, MSG_STDERR, "Opening device '%s' for recovery.\n", ARGDESC_STRING,
              *device);
    // Opened only after the mount table no longer shows the device, since from here on its blocks
    // are overwritten directly.
    const int fd = qj_open(*device, O_WRONLY | O_CLOEXEC, 0, 0);
    if (fd < 0) {
        std::perror("Unable to open the target device");
        return -1;
    }
    return fd;
}

int bbb_check_target_size(int handle, uint64_t source_length)
{
    struct stat st {};
    uint64_t size = 0;
    if (fstat(handle, &st) != 0) {
        DPRINTF(1, "Unable to get the size of the target volume: %s.\n", std::strerror(errno));
        return 0;
    }
    // fstat gives no usable size for a block device, so the kernel is asked for its length in
    // bytes; for a regular file st_size is that length already.
    if (S_ISBLK(st.st_mode)) {
        if (ioctl(handle, BLKGETSIZE64, &size) != 0) {
            DPRINTF(1, "Unable to get the size of the target volume: %s.\n", std::strerror(errno));
            return 0;
        }
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else {
        DPRINTF(1, "The target volume is neither a block device nor a file.\n");
        return 0;
    }
    DPRINTF(1, "Source volume size: %ld.\n", static_cast<long>(source_length));
    DPRINTF(1, "Target volume size: %ld.\n", static_cast<long>(size));
    // Equal sizes pass: a 10 GiB volume fits a 10 GiB target, but not one that is a single byte
    // shorter.
    if (source_length > size) {
        msg_print(140410, 55000, MSG_STDERR, "Target volume size is lesser than source volume.\n");
        return 0;
    }
    return 1;
}

// Returns 0 on success, -1 for a missing name, else the status of the mount command.
int bbb_remount_target(const char *device, const char *mount_point, const attr *attrs)
{
    if (!device) {
        msg_print(140493, 55000, MSG_STDERR, "Target device to be mounted is not valid.\n");
        return -1;
    }
    if (!mount_point) {
        msg_print(140494, 55000, MSG_STDERR,
                  "Target mount point to be mounted for device %s is not valid.\n", ARGDESC_STRING,
                  device);
        return -1;
    }
    const char *type = attrs ? attrlist_getvalue(attrs, "*BBB_FS_TYPE") : nullptr;
    const char *fs_type = type ? type : "";
    std::vector<std::string> args;
    // XFS refuses to mount a file system whose UUID is already mounted, and a restored volume
    // carries the UUID of its source, which may be mounted on the same host. The recorded type
    // serves only this choice; it is not passed to mount.
    if (strcasecmp(fs_type, "xfs") == 0)
        args = {"-o", "nouuid"};
    args.insert(args.end(), {device, mount_point});
    const int status = ExecuteCommand(ToolCommand{qj_syspath("/bin/mount"), args});
    if (status != 0) {
        std::perror("Mount failed:");
        return status;
    }
    msg_print(140495, 55000, MSG_STDERR, "Mounting of device %s is successful on %s.\n",
              ARGDESC_STRING, device, ARGDESC_STRING, mount_point);
    return 0;
}

// Appends to extents the pieces of the volume that the BAT places in the image, as offsets from
// the start of the volume; start is the volume's own offset in the virtual disk. The result is 0
// only for a null BAT, so a volume without used blocks gives 1 and an empty list, which the caller
// must test for.
int getVolumeUsedBlocksFromBat(const uint8_t *bat, uint64_t bat_length, int64_t start,
                               int64_t length, ExtentList &extents)
{
    if (!bat) {
        DPRINTF(3, "Empty bat is passed to the getVolumeUsedBlocksFromBat function.\n");
        return 0;
    }
    // A BAT entry takes 8 bytes, so the view's length is counted in entries and not in bytes.
    const BatView view{bat, bat_length / 8};
    // Pieces of the volume cut at the virtual disk's blocks, so that no read
    // crosses one; with an aligned start they are the volume's whole blocks.
    for (int64_t lo = 0; lo < length;) {
        // The next block boundary of the virtual disk, as a volume offset. With block size B,
        // start B/2 and length 2B, the pieces are 0 to B/2, B/2 to 3B/2 and 3B/2 to 2B.
        const int64_t block_end = ((start + lo) / kBbbBlockSize + 1) * kBbbBlockSize - start;
        const int64_t hi = std::min(length, block_end);
        // The tail of a volume that is not a whole number of blocks long is listed without asking
        // the BAT: with start 0 and length 2.5B, the piece from 2B to 2.5B is always copied. Other
        // pieces are left out when their file offset is 0.
        if (hi == length && length % kBbbBlockSize != 0) {
            extents.push_back(StreamExtent{lo, hi - lo, 0, 0});  // the final partial block
        } else if (bbb_bat_file_offset(lo, start, view) != 0) {
            extents.push_back(StreamExtent{lo, hi - lo, 0, 0});
        }
        lo = hi;
    }
    return 1;
}

int bbb_read_bat_buffer(XdrMmdStream *media, uint64_t bat_offset, uint64_t bat_length,
                        uint8_t *buffer)
{
    // The stream's read takes a signed 32-bit length, so a longer BAT is refused before the cast
    // below could change its value. The buffer must hold bat_length bytes.
    if (!media || !buffer || bat_length > static_cast<uint64_t>(INT32_MAX))
        return 0;
    try {
        media->Seek(bat_offset, bat_length);
        media->Read(buffer, 0, static_cast<int32_t>(bat_length));
    } catch (const std::exception &e) {
        DPRINTF(3, "Unable to get the bat buffer, Reason %s", e.what());
        return 0;
    }
    return 1;
}

int bbb_destructive_recover_from_device(recstream_info *rsinfo, rlist_t *pieces,
                                        uint64_t bat_offset, uint64_t bat_length, uint64_t,
                                        int64_t start_volume_offset, int64_t backup_volume_length,
                                        char *target, const ss_t *ss)
{
    XdrMmdStream media(get_qvr_t_varp()->qvr_mm_handle, rsinfo, pieces);
    if (!check_stored_image(media, ss))
        return 0;
    // Only whole 8-byte entries are accepted: 16 bytes make two entries, 12 are refused. When the
    // length does not fit, the vector stays empty and the test below skips the read.
    const bool bat_fits = bat_length > 0 && bat_length % 8 == 0 &&
                          bat_length <= static_cast<uint64_t>(INT32_MAX);
    std::vector<uint8_t> bat(bat_fits ? bat_length : 0);
    if (!bat_fits || !bbb_read_bat_buffer(&media, bat_offset, bat_length, bat.data())) {
        msg_print(178896, 215000, MSG_STDERR,
                  "Unable to obtain the Bat buffer from XdrmmdStream.\n");
        return 0;
    }
    ExtentList used;
    bool have_extents = false;
    try {
        // The volume's place is tested first, so the block walk runs only with a start that is not
        // negative and a length above zero.
        have_extents = backup_volume_length > 0 && start_volume_offset >= 0 &&
                       getVolumeUsedBlocksFromBat(bat.data(), bat_length, start_volume_offset,
                                                  backup_volume_length, used) &&
                       !used.empty();
    } catch (const std::exception &e) {
        DPRINTF(1, "%s\n", e.what());
    }
    if (!have_extents) {
        msg_print(178897, 215000, MSG_STDERR, "Unable to obtain the volume extents from Bat.\n");
        return 0;
    }
    TargetVolume t;
    msg_print(178898, 210000, MSG_STDERR, "Retrieving the handle to the target volume '%s'.\n",
              ARGDESC_STRING, target ? target : "");
    msg_print(178893, 210000, MSG_STDERR,
              "Checking the size of the target volume '%s' and whether it is greater or less "
              "than the source volume size.\n",
              ARGDESC_STRING, target ? target : "");
    // The first step that can touch the target; the refusals above all leave it mounted and
    // unchanged.
    if (!prepare_target(target, static_cast<uint64_t>(backup_volume_length), t)) {
        if (t.fd < 0)
            msg_print(178899, 215000, MSG_STDERR,
                      "Unable to retrieve the handle to the target volume '%s'.\n", ARGDESC_STRING,
                      target ? target : "");
        return 0;
    }
    try {
        VolumeStream out(t.fd, true, kChunk, kAlignment);
        out.SetLength(backup_volume_length);
        // The tape stream borrows media and the BAT bytes, and the sparse wrapper is built on the
        // tape stream. All of them must outlive the pump, which the order of declaration ensures.
        TapeVolumeStream tape(&media, bat.data(), bat_length / 8, start_volume_offset);
        std::unique_ptr<SparseWrapperStream> source(CreateSparseWrapperStream(&tape, used));
        StreamPump pump(source.get(), &out, kChunk, true);
        msg_print(178900, 210000, MSG_STDERR,
                  "Writing the data from the source volume to the target volume '%s'.\n",
                  ARGDESC_STRING, target);
        pump.Run();
        // Inside the try, so a failed flush counts as a failed recovery and the volume is not
        // mounted as if it were complete.
        sync_target(t.fd);
    } catch (const std::exception &e) {
        msg_print(178901, 215000, MSG_STDERR,
                  "Unable to perform the destructive recovery from the file type device. Reason: "
                  "%s.\n",
                  ARGDESC_STRING, e.what());
        return 0;
    }
    if (!remount(t, ss ? ss->ss_al : nullptr))
        return 0;
    DPRINTF(1, "Destructive Recover from device is successful.\n");
    return 1;
}

int bbb_restore_chain_to_target(const std::vector<Stream *> &members, bbb_options *opts,
                                const attr *attrs)
{
    if (!opts)
        return 0;
    // Without the volume's place in the image nothing can be written safely.
    if (opts->start_volume_offset < 0 || opts->backup_volume_length <= 0) {
        msg_print(141970, 55000, MSG_STDERR, "Unable to do the Destructive recover, Reason %s\n",
                  ARGDESC_STRING, "the volume's offset or length in the image is not known");
        return 0;
    }
    // Without a member there is no block size to divide the chunk by.
    if (members.empty()) {
        msg_print(141970, 55000, MSG_STDERR, "Unable to do the Destructive recover, Reason %s\n",
                  ARGDESC_STRING, "the chain has no member");
        return 0;
    }
    VhdxChain chain;
    if (!read_chain(members, chain))
        return 0;
    // Dividing first keeps the value within 32 bits, as 8388608 * 512 is 2^32 and would not fit. A
    // block size of 2097152 gives 4 * 512 = 2048.
    const uint32_t chunk_ratio = (8388608 / chain.block_size) * 512;
    const std::vector<BatView> views = chain.Views();
    std::unique_ptr<BuiltStream> final_stream;
    VHDxMergeDynamicDiskBuilder builder(views, chain.streams, chain.block_size,
                                        chain.virtual_disk_size, chunk_ratio,
                                        opts->start_volume_offset);
    try {
        // Built before the target is prepared, so a chain that cannot be merged leaves the volume
        // mounted and untouched.
        final_stream.reset(builder.BuildFinalStream());
    } catch (const std::exception &e) {
        DPRINTF(1, "do_bbb_ssc failure. Exception messsage %s\n", e.what());
        return 0;
    }
    TargetVolume t;
    if (!opts->target || opts->backup_volume_length <= 0 ||
        !prepare_target(opts->target, static_cast<uint64_t>(opts->backup_volume_length), t)) {
        if (t.fd < 0)
            msg_print(104250, 55000, MSG_STDERR, "Unable to get the Handle to the target volume\n");
        return 0;
    }
    msg_print(136787, 55000, MSG_STDERR, "Volume '%s' recovery started.\n", ARGDESC_STRING,
              opts->saveset_name ? opts->saveset_name : "");
    try {
        ExtentList extents;
        // Fills extents and returns the position in the merged stream where the copy begins. It
        // has to run before the output stream is made, which takes the same list.
        const int64_t source_start = bbb_merged_volume_extents(views, extents,
                                                               builder.DataRegionStart(),
                                                               chain.virtual_disk_size,
                                                               opts->start_volume_offset,
                                                               opts->backup_volume_length);
        VolumeStream out(t.fd, true, kChunk, extents, kAlignment);
        out.SetLength(opts->backup_volume_length);
        pump_merged_volume(*final_stream, out, source_start, extents);
        sync_target(t.fd);
    } catch (const std::exception &e) {
        msg_print(141970, 55000, MSG_STDERR, "Unable to do the Destructive recover, Reason %s\n",
                  ARGDESC_STRING, e.what());
        return 0;
    }
    return remount(t, attrs);
}

int do_bbb_ssc(const int *handles, int count, bbb_options *opts, const fsys_t *device)
{
    if (!device) {
        DPRINTF(1, "BBB merge: xdr.public not valid");
        return 0;
    }
    DPRINTF(1, "BBB merge: xdr.public valid");
    if (!handles || count <= 0 || !opts)
        return 0;
    // The first list owns the streams and the second lends plain pointers to them in the same
    // order as the handles. Both live until the return, so the pointers hold for the whole
    // restore.
    std::vector<std::unique_ptr<DfaFsysStream>> streams;
    std::vector<Stream *> members;
    try {
        for (int i = 0; i < count; ++i) {
            streams.push_back(std::make_unique<DfaFsysStream>(handles[i], 0, *device));
            // Each stream's length is set to the size it reports before the chain is read from it.
            streams.back()->SetLength(streams.back()->GetSize());
            members.push_back(streams.back().get());
        }
    } catch (const std::exception &e) {
        DPRINTF(1, "do_bbb_ssc failure. Exception messsage %s\n", e.what());
        return 0;
    }
    // The remount's file-system type comes from the save set's record; without
    // it the mount program finds the type itself.
    ss_t *ss = nullptr;
    qjui_t ssid{};
    if (opts->ssid && ssid_parse(opts->ssid, &ssid, nullptr))
        ss = fetchss_id(&ssid, 1);
    if (!ss)
        DPRINTF(1, "The save set '%s' could not be fetched again for the remount.\n",
                opts->ssid ? opts->ssid : "");
    // The attributes belong to the fetched record, so it is freed only after the restore, whose
    // remount still reads them.
    const int result = bbb_restore_chain_to_target(members, opts, ss ? ss->ss_al : nullptr);
    if (ss)
        ss_rec_free(ss);
    return result;
}

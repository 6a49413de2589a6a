// The write tracker's requests, each with its debug lines and result.
// State: Version, the driver's record, empty until the first request 2
// succeeds and never refreshed (VersionDevice names the control device it
// came from); the descriptors are the callers' except the
// control device's, opened and closed within one fetch.
#include "backup/blockbased/volume/write_tracker.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/utsname.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/msglog.h"

namespace {

WtVersion Version;
// The control device the record came from: the record is the one of that
// device (the system root moves it only in tests).
std::string VersionDevice;

// The version wt_check_driver_version compares with. The major number has to be equal and the
// minor one is an upper limit, while the build number appears only in the debug line.
constexpr uint32_t EXPECTED_MAJOR = 8;
constexpr uint32_t EXPECTED_MINOR = 5;
constexpr uint32_t EXPECTED_BUILD = 239;

// An empty or blank text marks a record that was never filled. The device has to match too, so a
// changed system root leads to a new fetch.
bool version_cached(const std::string &device)
{
    return Version.text[0] != '\0' && Version.text[0] != ' ' && VersionDevice == device;
}

// Called when the control device cannot be opened. The module file on disk tells the two cases
// apart: present means installed but not loaded, otherwise not installed.
void post_driver_missing()
{
    if (wt_check_driver_binary() == 0)
        msg_print(137821, 1, 2,
                  "BBB Writetracker driver is installed but not loaded. Please make sure qvrbbb "
                  "service is started so that server initiated incremental BBB backups are "
                  "supported.\n");
    else
        msg_print(137822, 1, 2,
                  "BBB Writetracker driver not installed on this host. Please make sure it is "
                  "installed so that server initiated incremental BBB backups are supported.\n");
}

// The request's result as the functions report it: 0, or errno.
int request(int fd, unsigned long req, void *arg)
{
    // Any result that is not negative becomes 0, so this does not suit a request that returns a
    // count; fetch_batches calls wt_ioctl itself for that reason.
    return wt_ioctl(fd, req, arg) < 0 ? errno : 0;
}

// Expects 0 < n <= 64, which fetch_batches has checked. `resume` refers to the header of the same
// batch, so moving it prepares the next request.
void append_batch(const WtChangedExtents &batch, int64_t n, ExtentList &extents, uint64_t &resume)
{
    extents.reserve(extents.size() + static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const WtChangedExtentRecord &r = batch.records[i];
        DPRINTF(7, "Found Changed Extent %" PRIu64 " : %" PRIu64 " for volume(512-Byte Block)\n",
                r.start, r.length);
        // The driver counts in 512-byte blocks, the extents in bytes: start 2048 and length 8
        // become 1048576 and 4096.
        extents.push_back(StreamExtent{static_cast<int64_t>(r.start * 512),
                                       static_cast<int64_t>(r.length * 512), 0, 0});
        // The block just after this record. The value left by the last record is where the next
        // request goes on; without it the driver would be asked for the same range again.
        resume = r.start + r.length;
    }
}

// The driver's result of each request until one gives no records: 0 at the
// end, else the errno value.
int fetch_batches(int fd, WtChangedExtents &batch, ExtentList &extents)
{
    for (;;) {
        const int n = wt_ioctl(fd, WT_GET_CHANGED_EXTENTS, &batch);
        if (n == 0)
            return 0;
        // EIO stands in for an errno of 0, so that a failure cannot be taken for the normal end of
        // the list.
        if (n < 0)
            return errno ? errno : EIO;
        // More records than the buffer holds: the driver broke its contract.
        if (n > 64)
            return EPROTO;
        // Growing the list may throw. Turning that into ENOMEM lets wt_get_changed_extents reach
        // the line that frees its batch.
        try {
            append_batch(batch, n, extents, batch.header.resume_block);
        } catch (const std::bad_alloc &) {
            return ENOMEM;
        }
    }
}

}  // namespace

// Every driver request in this file passes through this one function, so it is the single place to
// change how they are issued.
int wt_ioctl(int fd, unsigned long req, void *arg)
{
    return ioctl(fd, req, arg);
}

// Returns 0 when the module file exists for the running kernel's release. A module installed for
// another kernel does not count.
int wt_check_driver_binary()
{
    struct utsname os;
    if (uname(&os) != 0) {
        const int err = errno;
        DPRINTF(3, "Unable to fetch os details. Error=%s\n", strerror(err));
        return err;
    }
    char path[12288];
    snprintf(path, sizeof path, "/lib/modules/%s/extra/qvrbbb.ko", os.release);
    qj_stat_t sb;
    const int rc = qj_stat(qj_syspath(path).c_str(), &sb);
    if (rc != 0)
        DPRINTF(3, "Unable to stat BBB driver binary.\n");
    return rc;
}

// Fills Version on the first success and answers from it afterwards without touching the device.
// The functions that read Version call this first and use it only after a 0.
int wt_fetch_driver_version()
{
    const std::string device = qj_syspath("/dev/qvrbbb-control");
    if (version_cached(device))
        return 0;
    const int fd = qj_open(device.c_str(), O_RDONLY, 0644, 0);
    if (fd < 0) {
        // Saved before the debug and message calls, which may change errno; this is the value
        // returned.
        const int err = errno;
        DPRINTF(3, "Unable to open a filehandle to wt-control device. Error=%d\n", err);
        post_driver_missing();
        return err;
    }
    // The driver writes into a local record, so a failed request cannot leave Version half filled.
    WtVersion fetched{};
    int rc = request(fd, WT_GET_VERSION, &fetched);
    if (rc != 0) {
        DPRINTF(3, "Unable to fetch the driver version. Error=%d\n", rc);
    } else {
        // Ends the text even if the driver filled the whole array, since later code treats it as a
        // C string.
        fetched.text[sizeof fetched.text - 1] = '\0';
        Version = fetched;
        VersionDevice = device;
        DPRINTF(7, "Driver version available is [%s]\n", Version.text);
    }
    qj_close(fd);
    return rc;
}

// The pointer leads into Version and must not be freed. A later fetch from another control device
// overwrites the text behind it. Null means that the version could not be fetched.
const char *wt_get_driver_version_text()
{
    if (int rc = wt_fetch_driver_version(); rc != 0) {
        DPRINTF(3, "Unable to fetch driver version. err=%d\n", rc);
        return nullptr;
    }
    return Version.text;
}

// Returns 0 for a supported driver, a positive errno when the version cannot be fetched, and -22
// when it is fetched but not supported.
int wt_check_driver_version(std::string *text)
{
    if (int rc = wt_fetch_driver_version(); rc != 0) {
        DPRINTF(3, "Unable to fetch driver version. err=%d\n", rc);
        return rc;
    }
    // Set before the comparison, so a caller also gets the text of an unsupported driver. It is
    // cut at the first line break.
    if (text)
        *text = std::string(Version.text, strcspn(Version.text, "\n"));
    DPRINTF(7, "Driver Version Expected %d.%d.%d\n", EXPECTED_MAJOR, EXPECTED_MINOR,
            EXPECTED_BUILD);
    DPRINTF(7, "Driver Version Available %d.%d.%d\n", Version.major, Version.minor, Version.build);
    // With 8.5 expected, 8.5 and 8.4 pass, while 8.6, 9.0 and 7.5 do not.
    if (Version.major == EXPECTED_MAJOR && Version.minor <= EXPECTED_MINOR) {
        DPRINTF(3, "Driver Version %d.%d.%d supported\n", Version.major, Version.minor,
                Version.build);
        return 0;
    }
    DPRINTF(3, "Driver Version %d.%d.%d Not supported\n", Version.major, Version.minor,
            Version.build);
    return -22;
}

// Whatever errno the request gives, the caller sees only -22; the real value goes to the debug
// line.
int wt_is_tracking_available(int fd)
{
    if (wt_ioctl(fd, WT_IS_DRIVER_PRESENT, nullptr) < 0) {
        DPRINTF(10, "Tracking not available for the volume. IS_DRIVER_PRESENT=%d\n", errno);
        return -22;
    }
    DPRINTF(7, "Tracking available for the volume\n");
    return 0;
}

int wt_get_tracking_status(int fd)
{
    WtTrackingStatus status{};
    if (int rc = request(fd, WT_GET_TRACKING_STATUS, &status); rc != 0) {
        DPRINTF(0, "Error retriving tracking status for the volume Error= %d\n", rc);
        return rc;
    }
    DPRINTF(7, "Tracking Status for the volume = %d\n", status.status);
    return status.status;
}

int wt_start_tracking(int fd)
{
    // Zeroed first, so that only `start` tells this request from the one in wt_stop_tracking,
    // which sends the record with 0 there.
    WtTrackingControl control{};
    control.start = 1;
    if (int rc = request(fd, WT_TRACKING_CONTROL, &control); rc != 0) {
        DPRINTF(0, "Error starting tracking on the volume Error = %d\n", rc);
        return rc;
    }
    DPRINTF(7, "Enabled tracking on volume\n");
    return 0;
}

int wt_stop_tracking(int fd)
{
    WtTrackingControl control{};
    if (int rc = request(fd, WT_TRACKING_CONTROL, &control); rc != 0) {
        DPRINTF(0, "Error stopping  tracking on the volume Error = %d\n", rc);
        return rc;
    }
    DPRINTF(7, "Disabled tracking on volume\n");
    return 0;
}

// Operation 0 stores the time and operation 1 reads it back, through the same request and record.
int wt_set_last_backup_time(int fd, uint64_t time)
{
    WtLastBackupTime record{};
    record.operation = 0;
    record.time = static_cast<int64_t>(time);
    if (int rc = request(fd, WT_LAST_BACKUP_TIME, &record); rc != 0) {
        DPRINTF(0, "Error setting last backup time status for volume Error = %d\n", rc);
        return rc;
    }
    DPRINTF(7, "Set last backup time for volume  = %" PRIu64 "\n", time);
    return 0;
}

// Returns the time itself, so a failure cannot be reported as an errno value and gives 0 instead.
int64_t wt_get_last_backup_time(int fd)
{
    WtLastBackupTime record{};
    record.operation = 1;
    record.time = 0;
    if (int rc = request(fd, WT_LAST_BACKUP_TIME, &record); rc != 0) {
        DPRINTF(0, "Error retriving last backup time status for volume Error = %d\n", rc);
        return 0;
    }
    DPRINTF(7, "Retrived last backup time for volume  = %" PRId64 "\n", record.time);
    return record.time;
}

// CreateVxvmSnapshot calls this inside its freeze, so it should stay short: writers wait while it
// runs. A result other than 0 stops that snapshot.
int wt_switch_bitmap(int fd)
{
    if (int rc = request(fd, WT_SWITCH_BITMAP, nullptr); rc != 0) {
        DPRINTF(0, "Error switching volume bitmap the volume Error = %d\n", rc);
        return rc;
    }
    DPRINTF(7, "Manually Switched the volume CBT\n");
    return 0;
}

int wt_clear_snapshot_bitmap(int fd)
{
    if (int rc = request(fd, WT_CLEAR_SNAPSHOT_BITMAP, nullptr); rc != 0) {
        DPRINTF(0, "Error clearing the SnapShot CBT Bitmap on the volume. Error = %d\n", rc);
        return rc;
    }
    DPRINTF(7, "Cleared the snapshot bitmap on volume\n");
    return 0;
}

// Turns the driver's 16 raw bytes into UUID text. An empty string means that the request failed.
std::string wt_get_volume_uuid(int fd)
{
    WtVolumeUuid raw{};
    if (wt_ioctl(fd, WT_GET_VOLUME_UUID, &raw) < 0) {
        DPRINTF(3, "Unable fetch the volume uuid. Error %d\n", -22);
        return std::string();
    }
    const uint8_t *b = raw.bytes;
    UuidFields u;
    // The bytes come most significant first: 12 34 56 78 gives 0x12345678. The casts come before
    // the shifts because a byte is promoted to signed int, where a top byte of 0x80 or more would
    // not fit after a shift by 24.
    u.time_low = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                 static_cast<uint32_t>(b[2]) << 8 | b[3];
    u.time_mid = static_cast<uint16_t>(b[4] << 8 | b[5]);
    u.time_hi_and_version = static_cast<uint16_t>(b[6] << 8 | b[7]);
    u.clock_seq = static_cast<uint16_t>(b[8] << 8 | b[9]);
    memcpy(u.node, b + 10, 6);
    return FormatUuid(u);
}

// Collects the whole list in rounds of at most 64 records. New extents are added behind those
// already in `extents`.
int wt_get_changed_extents(int fd, ExtentList &extents)
{
    auto *batch = static_cast<WtChangedExtents *>(xmalloc(sizeof(WtChangedExtents)));
    memset(batch, 0, sizeof *batch);
    // Starts at the beginning of the volume. append_batch moves this on after each round.
    batch->header.resume_block = 0;
    // Has to agree with the record array and with the limit of 64 that fetch_batches checks.
    batch->header.capacity = 64;
    DPRINTF(7, "Fetching changed extents for the volume\n");
    const int rc = fetch_batches(fd, *batch, extents);
    if (rc != 0) {
        DPRINTF(0, "Error fetching change extents for volume err= %d\n", rc);
        // A partial list would look like a complete one and hide changes, so a failure empties it,
        // including what the caller had put in before.
        extents.clear();
    } else {
        DPRINTF(7, "Fetched %zu change extents for volume\n", extents.size());
    }
    free(batch);
    return rc;
}

// Builds a flat name from the path by turning each slash into an underscore: /dev/vg/lv becomes
// BBB_snapshot_dev_vg_lv. The path's leading slash supplies the underscore after the prefix.
std::string wt_make_snapshot_name(const std::string &volume_path)
{
    std::string name = "BBB_snapshot" + volume_path;
    for (char &c : name)
        if (c == '/')
            c = '_';
    DPRINTF(3, "Snapshot name generated for volume '%s' as '%s'\n", volume_path.c_str(),
            name.c_str());
    return name;
}

// The single-stream image save over the direct-file save stream, the image
// attributes of a save set and the plan's stream.
#include "backup/blockbased/save/image_save.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_cksum.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// 2^46 bytes, that is 64 TiB. The limit applies to the rounded disk size, not to the volume
// length.
constexpr uint64_t kMaxDisk = 0x400000000000ull;
constexpr uint64_t kDiskRound = 4194304;
// 512 KiB, used both for the reads from the volume and for the pump.
constexpr int32_t kChunk = 524288;
constexpr size_t kWideMax = 12288;
constexpr size_t kAttrMax = 256;

// The buffer has one element more than the conversion may fill, so the forced NUL at its end
// always terminates the text. Null gives an empty string.
std::wstring wide(const char *text)
{
    std::vector<wchar_t> out(kWideMax + 1, L'\0');
    qj_utf8s_to_wcs(out.data(), text ? text : "", kWideMax, nullptr);
    out[kWideMax] = L'\0';
    return out.data();
}

// Cut twice: to 255 wide characters, then to 255 bytes of UTF-8. Text outside ASCII needs several
// bytes a character and so may keep fewer than 255 characters.
std::string narrow(const std::wstring &text)
{
    std::wstring cut = text.substr(0, kAttrMax - 1);
    std::vector<char> out(kAttrMax, '\0');
    qj_wcs_to_utf8s(out.data(), cut.c_str(), kAttrMax, nullptr);
    out[kAttrMax - 1] = '\0';
    return out.data();
}

// The asterisk counts towards the 255 characters, so a long key loses its end rather than its
// prefix.
std::string star(const std::string &key)
{
    return ("*" + key).substr(0, kAttrMax - 1);
}

// The parent locator of a differencing image from the previous save set.
std::map<std::wstring, std::wstring> parent_locator(const blocksavevars *vars)
{
    std::map<std::wstring, std::wstring> out;
    const attr *prev = vars->prev_ss && vars->prev_ss->ss ? vars->prev_ss->ss->ss_al : nullptr;
    // The left names are attributes of the previous save set, the right ones the locator's keys.
    // "*VHDX_PATH" is written by blocksave_publish_image_attributes, so renaming it there breaks
    // the link to the parent here.
    static const struct {
        const char *name;
        const wchar_t *key;
    } rows[] = {{"*VHDX_GUID", L"parent_linkage"},
                {"*VHDX_PATH", L"relative_path"},
                {"*VHDX_PATH_VOLUME", L"volume_path"},
                {"*VHDX_PATH_ABSOLUTE", L"absolute_win32_path"}};
    for (const auto &row : rows) {
        const char *value = attrlist_getvalue(prev, row.name);
        // A missing or empty value leaves its key out instead of adding an empty entry.
        if (value && *value)
            out[row.key] = wide(value);
    }
    return out;
}

DiskGeometry geometry_for(uint64_t disk_size)
{
    // The signed cast keeps the value, since blocksave_image_disk_size lets nothing above 2^46
    // through.
    const auto size = static_cast<int64_t>(disk_size);
    return DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(size), size);
}

}  // namespace

// A standard exception from the builder is logged and replaced by a plain std::exception, so its
// text does not reach the caller's message. An errinfo pointer is not caught here and passes
// through unchanged.
BuiltStream *DiskImageFilePlan::OpenStream()
{
    try {
        return builder->Build();
    } catch (const std::exception &) {
        DPRINTF(5, "DiskImageFileSpecifcation failure, unable to open the builder stream\n");
        throw std::exception();
    }
}

uint64_t blocksave_image_disk_size(uint64_t volume_length, uint64_t *unrounded)
{
    const uint64_t d = GetGptDiskSize(volume_length, 512);
    // Rounds up to the next multiple: 10000000 bytes become 12582912, three times 4 MiB, while an
    // exact multiple stays as it is.
    const uint64_t s = (d + kDiskRound - 1) / kDiskRound * kDiskRound;
    if (unrounded)
        *unrounded = d;
    // Exactly 64 TiB is accepted; one byte more rounds to 64 TiB + 4 MiB and throws. The unrounded
    // size has been stored by then.
    if (s > kMaxDisk) {
        DPRINTF(1, "OutputVHDxBackupStream failure, unable to create a disk container more than "
                   "64TB.\n");
        throw msg_create(101571, 5,
                         "Block Based Backup does not support backup of volumes greater than 64 "
                         "TB.\n");
    }
    return s;
}

// Call it after the image builder has put its values into attributes, because they are copied
// here. Narrow values go in whole, while wide values are converted and cut by narrow.
void blocksave_publish_image_attributes(blocksavevars *vars, GptVolumeBuilder &gpt,
                                        const ImageAttributes &attributes, attr **metadata)
{
    DPRINTF(2, "Populate saveset attribute list with Virtual Disk Parameters of volume '%s'.\n",
            vars->ssname);
    for (const auto &[key, value] : attributes.Narrow()) {
        DPRINTF(3, "key = %s, value = %s.\n", key.c_str(), value.c_str());
        attrlist_add(metadata, star(key).c_str(), value.c_str());
    }
    attrlist_add(metadata, "*VHDX_PATH", vars->vhdx_path);
    attrlist_add(metadata, "*BBB_START_VOLUME_OFFSET",
                 std::to_string(gpt.GetPartitionOffset()).c_str());
    // Without a volume the length is recorded as "0" and the GUID as an empty text, so both
    // attributes are present in either case.
    const uint64_t length = vars->volume ? vars->volume->getVolumeLength() : 0;
    attrlist_add(metadata, "*BBB_BACKUP_VOLUME_LENGTH", std::to_string(length).c_str());
    const std::string guid = vars->volume ? vars->volume->getVolumeUUID() : std::string();
    attrlist_add(metadata, "*VOLUME_GUID", guid.c_str());
    for (const auto &[key, value] : attributes.Wide())
        attrlist_add(metadata, narrow(L"*" + key).c_str(), narrow(value).c_str());
}

errinfo *blocksave_open_source_volume(const char *shadow, const blocksavevars *vars, int32_t msgnum,
                                      int *fd)
{
    *fd = open(shadow ? shadow : "", O_RDONLY);
    if (*fd < 0) {
        // Saved at once, because the debug line may itself change errno. A missing device (ENOENT,
        // 2) gives code 15002; a null shadow is opened as an empty path and fails the same way.
        const int error = errno;
        DPRINTF(3, "Cannot open a handle to the volume, the error is: %d.\n", error);
        return msg_create(msgnum, error + 15000, "Cannot get a handle to the source volume %s.\n",
                          ARGDESC_SAVESET, vars->ssname);
    }
    DPRINTF(3, "Successfully opened handle to the source volume '%s' for saveset '%s'.\n", shadow,
            vars->ssname);
    return nullptr;
}

// Builds a chain in which each stage reads from the one before: volume device, sparse wrapper over
// the extents, GPT disk, VHDX image. The pump pulls from its end and writes through the checksum
// stream into the save stream. Nothing is staged in a file.
errinfo *OutputVHDxBackupStream(const char *shadow, const ExtentList &extents, attr **metadata,
                                blocksavevars *vars)
{
    const std::wstring file_name = wide(vars->vhdx_name);
    // Checked before the volume is asked for its length. It shares message 117684 with a failed
    // open, here with code 15000 + EINVAL.
    if (!vars->volume)
        return msg_create(117684, 15000 + EINVAL, "Cannot get a handle to the source volume %s.\n",
                          ARGDESC_SAVESET, vars->ssname);
    // Without a direct-file save session there is no stream to write to.
    if (!get_qvr_t_varp()->sc.sc_xdr.x_ops)
        return msg_create(117685, 5, "Unable to generate VHDx backup stream for volume %s.\n",
                          ARGDESC_SAVESET, vars->ssname);
    const uint64_t volume_length = vars->volume->getVolumeLength();
    int fd = -1;
    if (errinfo *e = blocksave_open_source_volume(shadow, vars, 117684, &fd))
        return e;

    errinfo *result = nullptr;
    std::unique_ptr<SparseWrapperStream> wrapper;
    std::unique_ptr<GptVolumeBuilder> gpt;
    std::unique_ptr<BuiltStream> disk;
    std::unique_ptr<DiskImageFilePlan> plan;
    try {
        uint64_t unrounded = 0;
        // The builder gets both sizes: the rounded one is the disk's, the unrounded one the GPT
        // layout's own.
        const uint64_t disk_size = blocksave_image_disk_size(volume_length, &unrounded);
        XdrDfaStream save(&get_qvr_t_varp()->sc.sc_xdr, false);
        VolumeStream volume(fd, false, kChunk, 512);
        // The stream is given the same length the disk size was computed from, so the two agree.
        volume.SetLength(static_cast<int64_t>(volume_length));
        wrapper.reset(CreateSparseWrapperStream(&volume, extents));
        gpt = std::make_unique<GptVolumeBuilder>(disk_size, geometry_for(disk_size), unrounded);
        gpt->SetSource(wrapper.get());
        disk.reset(gpt->Build());
        VhdxImageBuilder images;
        images.SetSource(disk.get());
        ImageAttributes attributes;
        // Only a full image uses the file name; a differencing one is described by its parent's
        // locator.
        const bool differencing = vars->level == 10;
        plan.reset(differencing
                       ? images.CreateDifferencingImagePlan(parent_locator(vars), attributes)
                       : images.CreateImagePlan(file_name, attributes));
        std::unique_ptr<BuiltStream> image(plan->OpenStream());
        // The file's checksum goes with the save set: the direct file has no
        // stream CRC of its own.
        CksumWriteStream summed(&save);
        StreamPump pump(image.get(), &summed, kChunk, false);
        blocksave_substep(174409, 210000, "Writing the save set '%s' to the target media device.\n",
                          vars->ssname);
        pump.Run();
        // Flushed before the byte counts are compared, so that they cover the whole image.
        save.Flush();
        // A stream that counts nothing would record an empty image as saved.
        const ImageCksum sum = summed.Result();
        // Three counts must agree: bytes taken by the save stream, bytes checksummed and the
        // image's length. A mismatch throws before the image size is set or an attribute is added.
        if (save.GetBytesTransferred() != image->GetLength() ||
            sum.length != static_cast<uint64_t>(image->GetLength()))
            throw std::runtime_error("The save stream did not take the whole image.");
        vars->image_size = save.GetBytesTransferred();
        // Fills attributes, which the next call copies into the metadata, so these two cannot be
        // swapped.
        images.PublishAttributes(differencing, attributes);
        blocksave_publish_image_attributes(vars, *gpt, attributes, metadata);
        attrlist_add(metadata, kImageCksumAttr, image_cksum_format(sum).c_str());
        DPRINTF(3, "Creation of Backup VHDx successful.\n");
    } catch (errinfo *e) {
        msg_print(117685, 5, MSG_STDERR, "Unable to generate VHDx backup stream for volume %s.\n",
                  ARGDESC_SAVESET, vars->ssname);
        result = e;
    } catch (const std::exception &e) {
        // This record is new and posted here as well as returned.
        result = msg_create(117686, 5,
                            "Unable to generate VHDx backup stream for volume %s. Reason %s.\n",
                            ARGDESC_SAVESET, vars->ssname, ARGDESC_STRING, e.what());
        err_print(result);
    }
    // Success and both handlers meet here, so the descriptor is closed in each of these cases.
    close(fd);
    wrapper.reset();
    gpt.reset();
    disk.reset();
    plan.reset();
    return result;
}

// One plex of a multi-stream backup: the emitter thread (PlexEmitterThread)
// with its own session or the director's, the plex's backup
// (CVhdxPlexEmitterBackup: its record, share and identity, a GPT disk of the
// volume reporting only the share, the image pumped into the session's save
// stream), the plex image (CPlexVhdxImageBuilder: dynamic for the first of
// the chain, differencing with a parent locator otherwise) and the paths
// and location attributes of an image on the appliance.
//
// State of CVhdxPlexEmitterBackup: the channel (borrowed), the record, share,
// identity, builders and plan (owned), two volume descriptors (-1 closed).
// Each emitter's objects belong to its own thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/save/plex_mbs.h"
#include "backup/blockbased/save/session_mgr.h"
#include "backup/blockbased/image/vhdx_write.h"

struct attr;
struct errinfo;
struct qvr_t;

// 0 on success, 1 on failure; every path signals the spawn event before the
// go event and the ready event after it.
int PlexEmitterThread(EmitterChannel *channel);

class CPlexVhdxImageBuilder {
public:
    // identity and attributes borrowed; the disk stream is the GPT disk.
    CPlexVhdxImageBuilder(const VhdxImageIdentity *identity, SparseStream *disk,
                          ImageAttributes *attributes, const char *relative_path,
                          uint32_t has_parent);
    virtual ~CPlexVhdxImageBuilder() = default;
    // A new plan (caller owns) with the dynamic or differencing builder.
    DiskImageFilePlan *CreateImagePlan();
    // The BAT place of the builder made, after the image was read.
    void PublishAttributes();
    // A new child identity whose parent is this image.
    VhdxImageIdentity *NextIdentity() const;

private:
    const VhdxImageIdentity *identity_;
    SparseStream *disk_;
    VHDxDiffDiskBuilder *differencing_ = nullptr;
    VHDxDynamicDiskBuilder *dynamic_ = nullptr;
    ImageAttributes *attributes_;
    std::string relative_path_;
    uint32_t has_parent_;
};

class CVhdxPlexEmitterBackup {
public:
    CVhdxPlexEmitterBackup(EmitterChannel *channel, int32_t synthesis, qvr_t *session);
    virtual ~CVhdxPlexEmitterBackup();
    // ReceivePlexRecord, then CreateDiskBuilder.
    errinfo *Initialize();
    // 155200 / 155201, or 155202 when the identity, share or volume is missing.
    errinfo *ReceivePlexRecord();
    void CreateDiskBuilder();
    // Publishes the next identity (ready event) before any data is copied;
    // 155202 with the exception's text on failure.
    errinfo *Run(int64_t &size);
    errinfo *GetError() { return nullptr; }
    errinfo *AddSaveSetAttributes(attr **list);
    // Status 5 for a plex's own save set; none for plex 0 (the driver's).
    errinfo *EndSaveSet(int32_t ends_own_save_set, int64_t size, attr *list);

    const PlexRecord *Record() const { return record_; }
    const StreamExtentList *Share() const { return extents_; }
    bool ReadyGiven() const { return ready_given_; }

private:
    void give_ready();

    EmitterChannel *channel_;
    PlexRecord *record_;
    StreamExtentList *extents_ = nullptr;
    VhdxImageIdentity *identity_ = nullptr;
    int volume_fd_[2] = {-1, -1};
    CPlexVhdxImageBuilder *image_builder_ = nullptr;
    int64_t volume_size_;
    int64_t disk_size_ = 0;
    GptVolumeBuilder *disk_builder_ = nullptr;
    qvr_t *session_;
    DiskImageFilePlan *plan_ = nullptr;
    ImageAttributes attributes_;
    int32_t synthesis_;
    bool ready_given_ = false;
};

// "..\\..\\%02d\\%02d\\%s" of the session's save set into out.
void FormatPlexRelativePath(qvr_t *session, char *out, size_t capacity);
// The plex image's path: absolute on the device (scale-out: by client id) or
// relative; false (102557 printed, out untouched) without the device.
// volume_type is borrowed.
bool get_zv_plex_path(qvr_t *session, char *out, size_t capacity, int absolute,
                      const char *volume_type);
// "*SAVESET_VOLUME_ID", "*SAVESET_VOLUME_TYPE" and on an appliance
// "*SAVESET_ZV_PATH" and "*SAVESET_ZV_HOST" into *list.
errinfo *AddSaveSetLocationAttributes(qvr_t *session, attr **list);
// "*VHDX_PATH" = the relative path.
void AddVhdxPathAttribute(qvr_t *session, attr **list);

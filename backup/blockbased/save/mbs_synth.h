// The multi-stream save (MultiStreamBlockSave): the plex backup of the
// director, and on the appliance the synthesis of the plex images into one
// full image in the main save set (CMbsSynthesize), whose payload the
// appliance copies from the plex files and a 2 MiB zero file beside the
// target ("%s_zero.dat").
//
// State of CMbsSynthesize: constructed -> opened (the save session's
// direct-file context taken over, its file closed; connection, target and
// zero file open; the zero file holds 2 MiB of zeros) -> plexes opened ->
// merged (header pumped, blocks prepared, synthesised; target closed) ->
// attributes set -> closed (plex handles closed, zero file closed and
// removed, connection ended, direct-file save ended). The destructor does
// what Close did not but end the direct-file save, so every path releases
// the appliance and a failed synthesis leaves the session's file closed for
// dfa_reopen_save_file. Runs on the save program's thread, after every
// emitter has ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/utilities.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"

struct attr;
struct dfa_info_t;
struct errinfo;

class CMbsSynthesize {
public:
    CMbsSynthesize() = default;
    virtual ~CMbsSynthesize();
    // 116644 without a direct-file save context on an appliance; the
    // transport's error when connecting or opening fails.
    errinfo *Open();
    // 116465 for a file that is not a VHD/VHDX image.
    errinfo *OpenPlexes(const std::vector<std::string> &paths);
    // The merge; then the storage daemon's precommit of the size, whose
    // refusal fails it (155182).
    errinfo *SynthesizeImage(int64_t &size);
    // 155182 with the exception's text.
    errinfo *MergePlexes(int64_t &size, QXZVStream *target, QXZVStream *first_plex);
    // Location, "*VHDX_PATH", the image attributes and "*VHDX_GUID" into *list.
    errinfo *SetAttributes(attr **list);
    errinfo *Close();

    const ImageAttributes &Attributes() const { return attributes_; }
    const std::string &ZeroPath() const { return zero_path_; }

private:
    errinfo *connect();
    errinfo *open_file(const char *path, int flags, int32_t *handle);
    // Close's work; the direct-file save ended only when end_save.
    void release(bool end_save);

    std::unique_ptr<VhdxMergeStream> merge_;
    QXZVStream *first_plex_ = nullptr;
    std::unique_ptr<QXZVStream> zero_stream_;
    std::map<std::wstring, std::wstring> locator_;
    std::vector<VdfHandle *> plex_handles_;
    ImageAttributes attributes_;
    int32_t connection_ = -1;
    int32_t target_handle_ = -1;
    int32_t zero_handle_ = -1;
    dfa_info_t *save_context_ = nullptr;
    Guid image_guid_;
    std::string zero_path_;
    bool library_started_ = false;
    bool closed_ = false;
};

// Empty paths: 155204 and nothing opened; a std::exception: 155205.
errinfo *SynthesizePlexes(CMbsSynthesize *synthesizer, const std::vector<std::string> &paths,
                          int64_t &size, attr **metadata);

// The multi-stream save of one volume (plex count 2 to 4). On any error the
// plex save sets are deleted, every emitter ended and the caller saves the
// volume with one stream; the session's save file is only taken over once at
// least two plex sessions exist, and a synthesis that failed leaves it closed
// with the direct-file save kept, for the caller to open anew.
errinfo *MultiStreamBlockSave(const char *server_name, const char *client_name,
                              const char *pool_name, int unused, int64_t volume_size,
                              int plex_count, const char *save_set_name,
                              const char *current_volume_id, const char *device_path,
                              const ExtentList *backup_extents, attr **metadata,
                              int64_t *image_size, const attr *save_set_attributes);

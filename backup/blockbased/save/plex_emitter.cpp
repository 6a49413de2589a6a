// The plex emitter thread, one plex's backup and image, and the appliance
// paths and location attributes of a save set's image.
#include "backup/blockbased/save/plex_emitter.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/image/utilities.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Backs up one plex of a volume on a thread of its own and streams it as a VHDX image into that
// plex's save set. PlexEmitterThread obtains a session, reports through the spawn event and waits
// for the go; run_plex then takes a CVhdxPlexEmitterBackup through Initialize, Run and the
// attributes. The channel and the shared MbsState carry what passes between this thread and the
// director, in the order spawn, go, plex record, ready. Each image's identity is read from a file
// and its successor's written back there, which links one plex to the next. The path and location
// helpers also serve the synthesis.
constexpr uint32_t kBlockSize = 2097152;
constexpr int32_t kChunk = 524288;

std::string id_text(const qjui_t &id)
{
    char text[128];
    return qjui_to_string(&id, text, 1);
}

std::wstring guid_wide(const Guid &guid)
{
    wchar_t text[128];
    Utilities::GuidToWideString(guid, text, 128);
    return text;
}

// Text that cannot be converted comes back empty rather than as an error, and AddSaveSetAttributes
// then records it that way.
std::string utf8_of(const std::wstring &wide)
{
    char out[kPlexPathBytes];
    size_t len = 0;
    if (qj_wcs_to_utf8s(out, wide.c_str(), sizeof out, &len) < 0)
        return std::string();
    return out;
}

// The session's own backup session, when the emitter opened one.
struct OwnSession {
    BackupSessionInfo *info = nullptr;
    CQXBackupSessionMgr *manager = nullptr;
    // Ends the session only if the manager has one open. The destructor merely frees memory, so
    // whoever holds an OwnSession has to call end itself.
    void end()
    {
        if (manager && manager->SessionOpen())
            msg_free(manager->EndSession());
    }
    ~OwnSession()
    {
        // The manager was built on info, so it goes first.
        delete manager;
        FreeBackupSessionInfo(info);
    }
};

void post_and_free(errinfo *e)
{
    if (!e)
        return;
    msg_post(MSG_STDERR, e);
    msg_free(e);
}

// Steps up to the spawn event: the session and the device check. False
// (the spawn event still to be signalled by the caller) when it fails.
bool open_plex_session(EmitterChannel *channel, OwnSession &own, attr *&attrs, char *&type)
{
    MbsState &st = mbs_state();
    // A channel that already carries a session is used as it stands. Otherwise the emitter opens
    // one of its own, and own keeps it until the thread is done.
    if (!channel->session_state) {
        own.info = CreateBackupSessionInfo(channel->server_name, channel->client_name,
                                           channel->save_set_name, channel->pool_name, 1,
                                           st.has_job_id ? st.job_id.c_str() : nullptr,
                                           st.has_policy_name ? st.policy_name.c_str() : nullptr,
                                           st.has_workflow_name ? st.workflow_name.c_str()
                                                                : nullptr,
                                           st.has_action_name ? st.action_name.c_str() : nullptr);
        if (!own.info)
            return false;
        own.manager = new CQXBackupSessionMgr(own.info, channel->director_volume_id);
        errinfo *e = own.manager->PrepareSession();
        if (!e)
            e = own.manager->StartSession();
        if (e) {
            post_and_free(e);
            return false;
        }
        channel->own_session = 1;
        channel->session_state = get_qvr_t_varp();
    }
    qvr_t *session = channel->session_state;
    channel->plex_save_set_id = session->sc.qvr_ssid;
    errinfo *e = GetDeviceVolumeId(session, channel->device_volume_id,
                                   sizeof channel->device_volume_id, &type);
    // The plex has to land on the director's volume. The ids are compared exactly, case included,
    // and a missing director id counts as empty; a mismatch gives the session back and reports
    // 158612.
    if (!e && std::strcmp(channel->device_volume_id,
                          channel->director_volume_id ? channel->director_volume_id : "") != 0)
        e = msg_create(158612, 5000,
                       "GUID of the current plex and previous plex for the save set '%s' are "
                       "different.\n",
                       ARGDESC_STRING, channel->save_set_name);
    if (e) {
        channel->session_obtained = 0;
        own.end();
        attrlist_free(attrs);
        // Set to null because the caller frees attrs again when this returns false.
        attrs = nullptr;
        post_and_free(e);
        return false;
    }
    DPRINTF(1, "GUID of the current plex and previous plex for the save set '%s' are equal.\n",
            channel->save_set_name);
    return true;
}

// Steps after the go event; the emitter's error or none.
errinfo *run_plex(EmitterChannel *channel, attr *&attrs, char *&volume_type)
{
    MbsState &st = mbs_state();
    bool listed = false;
    // The channel must still stand in the shared table. The scan stops at the smaller of
    // st.requested and kMaxPlexes, so a larger request cannot carry it further.
    for (int32_t slot = 0; slot < st.requested && slot < kMaxPlexes; ++slot)
        listed |= st.table[slot] == channel;
    if (!listed)
        return msg_create(158613, 5000,
                          "Could not get emitter information corresponding to this plex.\n");
    // Tested only after the go, since the director may have dropped this emitter while it waited.
    // PlexEmitterThread then leaves ready_event alone.
    if (channel->not_required) {
        channel->session_obtained = 0;
        return msg_create(158614, 5000,
                          "Exitting the current thread, since the save session is no longer "
                          "required\n");
    }
    qvr_t *session = channel->session_state;
    // Owned by this function, so the backup with its descriptors and record is gone on each
    // return, before the thread ends the session it uses.
    std::unique_ptr<CVhdxPlexEmitterBackup> backup(
        new CVhdxPlexEmitterBackup(channel, st.synthesis, session));
    errinfo *e = backup->Initialize();
    int64_t size = 0;
    if (!e)
        e = backup->Run(size);
    if (e)
        return e;
    // A plex recorded without its path could not be found again.
    bool located = get_zv_plex_path(session, channel->plex_path, sizeof channel->plex_path,
                                    st.synthesis, volume_type ? volume_type : "");
    std::free(volume_type);
    // Set to null because PlexEmitterThread frees the same pointer after run_plex, whichever way
    // it returned.
    volume_type = nullptr;
    if (!located)
        return msg_create(155202, 5000, "Unable to generate VHDx backup stream for volume : %s\n",
                          ARGDESC_STRING, "the plex's place on the device is not known");
    if ((e = backup->AddSaveSetAttributes(&attrs)))
        return e;
    if (channel->attribute_holder)
        attrlist_merge_or_add(attrs, channel->attribute_holder);
    // The size is handed over only after the image, its path and its attributes have all
    // succeeded; what can still fail is the ending of the save set.
    if (channel->size_out)
        *channel->size_out = size;
    return backup->EndSaveSet(channel->ends_own_save_set, size, attrs);
}

}  // namespace

// Has the shape of a thread routine: the 0 or 1 of PlexEmitterThread travels inside the returned
// pointer, which is therefore not an address to follow.
void *plex_emitter_start(void *channel)
{
    return reinterpret_cast<void *>(
        static_cast<uintptr_t>(PlexEmitterThread(static_cast<EmitterChannel *>(channel))));
}

// Each path through here signals spawn_event once, whether a session was obtained or not, so that
// the director's wait for the spawn can end. The result is 0 only when run_plex reported no error.
int PlexEmitterThread(EmitterChannel *channel)
{
    MbsState &st = mbs_state();
    if (!channel) {
        qj_event_signal(st.spawn_event);
        return 1;
    }
    attr *attrs = attr_new("*BlockBasedBackup", "Yes");
    OwnSession own;
    char *volume_type = nullptr;
    if (!open_plex_session(channel, own, attrs, volume_type)) {
        std::free(volume_type);
        attrlist_free(attrs);
        qj_event_signal(st.spawn_event);
        return 1;
    }
    // The counter and the flag are set before the signal, so a director woken by it finds this
    // session already counted.
    qj_atomic_increment(st.session_counter);
    channel->session_obtained = 1;
    qj_event_signal(st.spawn_event);

    EmitterChannel::WaitGo(channel);
    errinfo *e = run_plex(channel, attrs, volume_type);
    std::free(volume_type);
    // The director never waits past a failed emitter.
    if (e && !channel->not_required && !channel->ready_given) {
        // Set before the signal, so that the director can tell this wake-up from a plex that
        // really is ready.
        channel->failed_unready = 1;
        qj_event_signal(channel->ready_event);
    }
    channel->failed = e != nullptr;
    // Ended only now, because the backup object inside run_plex was still writing to this session.
    own.end();
    attrlist_free(attrs);
    if (e) {
        post_and_free(e);
        return 1;
    }
    channel->in_progress = 0;
    return 0;
}

// ---- the plex image ----

CPlexVhdxImageBuilder::CPlexVhdxImageBuilder(const VhdxImageIdentity *identity, SparseStream *disk,
                                             ImageAttributes *attributes, const char *relative_path,
                                             uint32_t has_parent)
    : identity_(identity), disk_(disk), attributes_(attributes),
      relative_path_(relative_path ? relative_path : ""), has_parent_(has_parent)
{}

// The identity decides the kind of image: without a parent it is a dynamic disk that stands alone,
// with one a differencing disk whose locator names the parent's path and GUID. The plan owns the
// builder, while differencing_ and dynamic_ are borrowed pointers for PublishAttributes, so the
// plan must outlive that call.
DiskImageFilePlan *CPlexVhdxImageBuilder::CreateImagePlan()
{
    const uint64_t size = static_cast<uint64_t>(disk_->GetLength());
    // With 2 MiB blocks the quotient is 4, so sectors of 512 bytes give 2048 and sectors of 4096
    // give 16384. Dividing first matters: 8388608 * 512 is 4294967296, one more than 32 bits can
    // hold.
    const uint32_t chunk_ratio = (8388608 / kBlockSize) * GetImageSectorSize();
    attributes_->AddWide(L"VHDX_GUID", guid_wide(identity_->image_guid));
    auto *plan = new DiskImageFilePlan;
    plan->kind = L"VHDX";
    if (identity_->has_parent) {
        std::map<std::wstring, std::wstring> locator;
        locator[L"relative_path"] = identity_->parent_path;
        locator[L"parent_linkage"] = guid_wide(identity_->parent_guid);
        differencing_ = new VHDxDiffDiskBuilder(disk_, kBlockSize, size, chunk_ratio, locator,
                                                identity_->image_guid);
        plan->builder.reset(differencing_);
    } else {
        dynamic_ = new VHDxDynamicDiskBuilder(disk_, kBlockSize, size, chunk_ratio,
                                              identity_->image_guid);
        plan->builder.reset(dynamic_);
    }
    return plan;
}

// Run calls this after the pump, when the image has been streamed. has_parent_ must agree with the
// identity's own has_parent, which is the value Run passes; if they differed, neither branch would
// apply and nothing would be copied.
void CPlexVhdxImageBuilder::PublishAttributes()
{
    if (has_parent_ && differencing_)
        differencing_->CopyAttributes(*attributes_);
    else if (!has_parent_ && dynamic_)
        dynamic_->CopyAttributes(*attributes_);
}

// Makes the identity the next plex starts from: this image's GUID becomes the parent's GUID, and
// this plex's relative path the parent's path.
VhdxImageIdentity *CPlexVhdxImageBuilder::NextIdentity() const
{
    // Room for 512 characters and the terminator, later cut to the length actually used. A path
    // that cannot be converted yields an empty one.
    std::wstring wide(513, L'\0');
    size_t len = 0;
    if (qj_utf8s_to_wcs(wide.data(), relative_path_.c_str(), 513, &len) < 0)
        wide.clear();
    wide.resize(std::wcslen(wide.c_str()));
    return VhdxImageIdentity::CreateChild(identity_->image_guid, wide);
}

// ---- one plex's backup ----

CVhdxPlexEmitterBackup::CVhdxPlexEmitterBackup(EmitterChannel *channel, int32_t synthesis,
                                               qvr_t *session)
    : channel_(channel), record_(static_cast<PlexRecord *>(std::calloc(1, sizeof(PlexRecord)))),
      volume_size_(channel->volume_size), session_(session), synthesis_(synthesis)
{}

CVhdxPlexEmitterBackup::~CVhdxPlexEmitterBackup()
{
    delete identity_;
    delete image_builder_;
    delete plan_;
    delete disk_builder_;
    delete extents_;
    // A descriptor of -1 was not opened and is passed over.
    for (int &fd : volume_fd_)
        if (fd != -1) {
            qj_close(fd);
            fd = -1;
        }
    PlexRecord::Free(record_);
}

// Signals the director at most once per backup. The channel's flag is set first, because
// PlexEmitterThread reads it to decide whether a failure still has to signal ready_event.
void CVhdxPlexEmitterBackup::give_ready()
{
    if (!ready_given_) {
        channel_->ready_given = 1;
        qj_event_signal(channel_->ready_event);
    }
    ready_given_ = true;
}

// Has to succeed before Run, which uses extents_, identity_, the volume's descriptor and
// disk_builder_ without testing them.
errinfo *CVhdxPlexEmitterBackup::Initialize()
{
    errinfo *e = ReceivePlexRecord();
    if (!e)
        CreateDiskBuilder();
    return e;
}

// Takes the plex record from the director and opens what it names: identity file, extent list,
// volume. The first one missing is named in 155202, and those after it are not tried. What was
// already opened stays in the members for the destructor.
errinfo *CVhdxPlexEmitterBackup::ReceivePlexRecord()
{
    if (!EmitterChannel::OpenEmitterReader(channel_) ||
        !EmitterChannel::OpenEmitterWriter(channel_))
        return msg_create(155200, 5000,
                          "Could not create interface for director - emitter communication.\n");
    if (!xdr_plex_record(&channel_->emitter_reader, record_))
        return msg_create(155201, 5000, "Could not get MBS data from director.\n");
    // The share, the identity and the volume must all be there: a plex
    // never reads from nothing.
    const char *missing = nullptr;
    identity_ = ReadIdentityFile(record_->identity_path);
    if (!identity_)
        missing = "the image identity file";
    std::wstring wide(kPlexPathBytes, L'\0');
    size_t len = 0;
    if (!missing) {
        try {
            // A path that cannot be converted, a null result and an exception all leave extents_
            // null and so end in the same message.
            if (qj_utf8s_to_wcs(wide.data(), record_->extent_list_path, wide.size(), &len) >= 0)
                extents_ = ReadExtentListFile(wide.c_str());
        } catch (const std::exception &) {
            extents_ = nullptr;
        }
        if (!extents_)
            missing = "the extent list file";
    }
    if (!missing) {
        volume_fd_[0] = qj_open(record_->volume_path, O_RDONLY, 0, 0);
        volume_fd_[1] = qj_open(record_->volume_path, O_RDONLY, 0, 0);
        if (volume_fd_[0] == -1)
            missing = "the volume";
    }
    if (missing)
        return msg_create(155202, 5000, "Unable to generate VHDx backup stream for volume : %s\n",
                          ARGDESC_STRING, missing);
    return nullptr;
}

void CVhdxPlexEmitterBackup::CreateDiskBuilder()
{
    const uint64_t unrounded = GetGptDiskSize(static_cast<uint64_t>(volume_size_), 512);
    // Rounds up to a multiple of 4 MiB: 10000000 becomes 12582912, which is three times 4194304,
    // while 8388608 is already a multiple and stays. The builder is given both the rounded and the
    // unrounded size.
    const uint64_t rounded = (unrounded + 4194303) / 4194304 * 4194304;
    disk_size_ = static_cast<int64_t>(rounded);
    DiskGeometry geometry = DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(disk_size_),
                                                           disk_size_);
    disk_builder_ = new GptVolumeBuilder(rounded, geometry, unrounded);
}

// Stacks the streams from the bottom up, volume, extents, GPT disk and VHDX image, and pumps the
// top one into the session. These streams live only as long as this call, while disk_builder_,
// image_builder_ and plan_ are set up on them, so nothing may be built from those members after
// Run returns.
errinfo *CVhdxPlexEmitterBackup::Run(int64_t &size)
{
    try {
        VolumeStream volume(volume_fd_[0], false, kChunk, 512);
        volume.SetLength(volume_size_);
        std::unique_ptr<SparseWrapperStream> share(
            CreateSparseWrapperStream(&volume, extents_->extents));
        disk_builder_->SetSource(share.get());
        std::unique_ptr<BuiltStream> disk(disk_builder_->Build());
        char relative[kPlexPathBytes];
        // The place of this plex's own image, which NextIdentity passes on as the parent path of
        // the following one.
        FormatPlexRelativePath(session_, relative, sizeof relative);
        image_builder_ = new CPlexVhdxImageBuilder(identity_, disk.get(), &attributes_, relative,
                                                   identity_->has_parent);
        plan_ = image_builder_->CreateImagePlan();
        std::unique_ptr<VhdxImageIdentity> next(image_builder_->NextIdentity());
        // Replaces the file this plex's own identity came from. identity_ was loaded in
        // ReceivePlexRecord, so the image being built here does not change.
        if (!WriteIdentityFile(*next, record_->identity_path))
            throw std::runtime_error("QjStream::Write error.");
        // Given once the next identity is on file and before the image is streamed. Any sooner, a
        // plex released by it could read the old identity; any later, it would have to wait for
        // the whole transfer.
        give_ready();
        std::unique_ptr<BuiltStream> image(plan_->builder->Build());
        XdrDfaStream output(&session_->sc.sc_xdr, false);
        StreamPump pump(image.get(), &output, kChunk);
        pump.RunSparse();
        output.Flush();
        // Read after the flush, so that the size covers everything sent.
        size = output.GetBytesTransferred();
        image_builder_->PublishAttributes();
    } catch (const std::exception &e) {
        // If ready has already been given, ready_event is not signalled again for this failure;
        // the channel's failed flag, set by PlexEmitterThread, carries it.
        DPRINTF(1, "CVhdxPlexEmitterBackup::Run failure. Exception messsage %s\n", e.what());
        return msg_create(155202, 5000, "Unable to generate VHDx backup stream for volume : %s\n",
                          ARGDESC_STRING, e.what());
    }
    return nullptr;
}

// In a synthesis run the image and location attributes are left to CMbsSynthesize::SetAttributes,
// which writes them for the merged image. The volume's GUID and the start offset are added in both
// cases.
errinfo *CVhdxPlexEmitterBackup::AddSaveSetAttributes(attr **list)
{
    if (!synthesis_) {
        for (const auto &[key, value] : attributes_.Narrow()) {
            DPRINTF(1, "key = %s, value = %s\n", key.c_str(), value.c_str());
            // The star goes in front before the cut to 255 bytes, so VHDX_GUID becomes *VHDX_GUID
            // and a key of 300 bytes keeps its first 254.
            attrlist_add(list, ("*" + key).substr(0, 255).c_str(), value.substr(0, 255).c_str());
        }
        for (const auto &[key, value] : attributes_.Wide()) {
            std::string k = utf8_of(key), v = utf8_of(value);
            DPRINTF(1, "key = %s, value = %s\n", k.c_str(), v.c_str());
            attrlist_add(list, ("*" + k).substr(0, 255).c_str(), v.substr(0, 255).c_str());
        }
        attr *location = nullptr;
        if (errinfo *e = AddSaveSetLocationAttributes(session_, &location)) {
            attrlist_free(location);
            return e;
        }
        AddVhdxPathAttribute(session_, &location);
        attrlist_merge_or_add(location, list);
        attrlist_free(location);
    }
    attrlist_add(list, "*VOLUME_GUID", record_->volume_id ? record_->volume_id : "");
    // The volume lies inside a partitioned disk in the image, and this offset tells where it
    // begins.
    attrlist_set(list, "*BBB_START_VOLUME_OFFSET",
                 std::to_string(disk_builder_ ? disk_builder_->GetPartitionOffset() : 0).c_str());
    return nullptr;
}

// Reports the status, size and attributes only when the flag is exactly 1; any other value sends
// nothing and counts as success.
errinfo *CVhdxPlexEmitterBackup::EndSaveSet(int32_t ends_own_save_set, int64_t size, attr *list)
{
    if (ends_own_save_set != 1)
        return nullptr;
    return mm_set_backup_status(session_->qvr_mm_handle, 5, static_cast<uint64_t>(size), list, 1);
}

// ---- paths and location ----

void FormatPlexRelativePath(qvr_t *session, char *out, size_t capacity)
{
    uint32_t h1 = 0, h2 = 0;
    mm_direct_file_compute_hashes(&session->sc.qvr_ssid, &h1, &h2);
    std::snprintf(out, capacity, "..\\..\\%02d\\%02d\\%s", static_cast<int>(h1),
                  static_cast<int>(h2), id_text(session->sc.qvr_ssid).c_str());
}

// Returns false, with out untouched, only when the device lookup fails. run_plex passes the
// synthesis flag as absolute, so a synthesis run gets full paths, and other runs the relative form
// that FormatPlexRelativePath also makes.
bool get_zv_plex_path(qvr_t *session, char *out, size_t capacity, int absolute,
                      const char *volume_type)
{
    char *device = nullptr, *path = nullptr, *host = nullptr;
    errinfo *e = mm_get_device_and_host(session->qvr_mm_handle, &device, &path, &host);
    if (e) {
        DPRINTF(3, "get_zv_plex_path: mm_get_device_and_host failed.");
        msg_print(102557, 55000, MSG_STDERR,
                  "Unable to get media location information, error = %s\n", ARGDESC_STRING,
                  e->text ? e->text : "");
        msg_free(e);
        return false;
    }
    const std::string id = id_text(session->sc.qvr_ssid);
    const char *dir = path ? path : "";
    // Gridvane volumes are laid out with a client directory and a single hash level, and for them
    // absolute has no effect. A null or different type takes the layout with two hash levels.
    if (!volume_type || strcasecmp(volume_type, "Gridvane") != 0) {
        uint32_t h1 = 0, h2 = 0;
        mm_direct_file_compute_hashes(&session->sc.qvr_ssid, &h1, &h2);
        if (absolute)
            std::snprintf(out, capacity, "%s/%02d/%02d/%s", dir, static_cast<int>(h1),
                          static_cast<int>(h2), id.c_str());
        else
            std::snprintf(out, capacity, "..\\..\\%02d\\%02d\\%s", static_cast<int>(h1),
                          static_cast<int>(h2), id.c_str());
    } else {
        char client[54] = {};
        uint32_t h = 0;
        mm_direct_file_compute_hashes_gs(&session->sc.qvr_ssid, nullptr, client, sizeof client, &h,
                                         nullptr);
        std::snprintf(out, capacity, "%s/%s/%02d/%s", dir, client, static_cast<int>(h), id.c_str());
    }
    std::free(device);
    std::free(path);
    std::free(host);
    return true;
}

// Asks for the session's device first and then looks up the volume by the name the device reports.
// The volume's id is recorded for each media type, the type itself only for the two known here,
// and path and host only for Stovane. When a lookup fails, nothing is added to the list.
errinfo *AddSaveSetLocationAttributes(qvr_t *session, attr **list)
{
    mmdb_server(session->qvr_server);
    mm_device_info info{};
    errinfo *e = mm_get_device_info(session->qvr_mm_handle, nullptr, &info, &session->sc.qvr_ssid);
    if (e)
        return e;
    const char *name = info.di_text[0] ? info.di_text[0] : "";
    vol_lst *volumes = nullptr;
    e = get_volumes_byname(name, &volumes, 1, 1200);
    // A lookup without an error can still find no volume. It is made an error here because the
    // code below reads volumes->vol untested.
    if (!e && (!volumes || !volumes->vol))
        e = msg_create(10048, 15000 + errno, "Cannot lookup volume %s\n", ARGDESC_STRING, name);
    if (!e) {
        attrlist_set(list, "*SAVESET_VOLUME_ID", id_text(volumes->vol->v_volid).c_str());
        const char *media = info.di_text[3] ? info.di_text[3] : "";
        // Matched without regard to case but recorded in one fixed spelling, so readers of the
        // attribute meet a single form.
        if (strcasecmp(media, "adv_file") == 0)
            attrlist_set(list, "*SAVESET_VOLUME_TYPE", "adv_file");
        if (strcasecmp(media, "Stovane") == 0) {
            uint32_t h1 = 0, h2 = 0;
            mm_direct_file_compute_hashes(&session->sc.qvr_ssid, &h1, &h2);
            char path[kPlexPathBytes];
            std::snprintf(path, sizeof path, "%s/%02d/%02d/%s",
                          info.di_text[1] ? info.di_text[1] : "", static_cast<int>(h1),
                          static_cast<int>(h2), id_text(session->sc.qvr_ssid).c_str());
            attrlist_set(list, "*SAVESET_ZV_PATH", path);
            attrlist_set(list, "*SAVESET_ZV_HOST", info.di_text2[1] ? info.di_text2[1] : "");
            attrlist_set(list, "*SAVESET_VOLUME_TYPE", "Stovane");
        }
    }
    vol_lst_free_all(volumes);
    // Frees what info points to, not info itself, which is on the stack. name and media point into
    // it and must not be used after this.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info), &info);
    return e;
}

// Uses the same formatter as Run, so for one session the attribute agrees with the parent path
// handed to the next plex.
void AddVhdxPathAttribute(qvr_t *session, attr **list)
{
    char path[kPlexPathBytes];
    FormatPlexRelativePath(session, path, sizeof path);
    attrlist_set(list, "*VHDX_PATH", path);
}

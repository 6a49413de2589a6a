// The multi-stream save and the synthesis of its plex images on the appliance.
#include "backup/blockbased/save/mbs_synth.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/save/plex_emitter.h"
#include "backup/blockbased/save/plex_mbs.h"
#include "backup/blockbased/recovery/pump.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Runs a volume's save as several parallel plex streams and, when the save goes to an appliance or
// scale-out device, merges the plex images into one full image in the main save set.
// MultiStreamBlockSave drives the run: emitters are spawned, the synthesizer opened, the emitters
// started and awaited, and SynthesizePlexes then takes the synthesizer through OpenPlexes,
// SynthesizeImage, SetAttributes and Close. Those steps share one connection and the handles kept
// in the object's members, so they depend on that order. Once the manager exists, a failed step
// ends in abandon, which tears down both objects and hands the error back.
constexpr int kTargetFlags = O_WRONLY | O_TRUNC;        // 513
// The target is opened without O_CREAT, so it must already exist as the save session left it,
// while the zero file is created or emptied here.
constexpr int kZeroFlags = O_RDWR | O_CREAT | O_TRUNC;  // 578
constexpr mode_t kMode = 0600;                          // 384
// The merge walks the image in blocks of 2 MiB, and the zero file is exactly one such block long.
constexpr int32_t kBlock = 2097152;
constexpr int32_t kChunk = 524288;

bool scale_out(const dfa_info_t *context)
{
    return context->kind == DFA_KIND_SCALEOUT;
}

// Null on the plain appliance, and on scale-out when the context carries no gs_info.
const char *storage_unit(const dfa_info_t *context)
{
    return scale_out(context) && context->gs_info ? context->gs_info->storage_unit : nullptr;
}

}  // namespace

CMbsSynthesize::~CMbsSynthesize()
{
    // What Close did not do: handles, the zero file and the connection, so
    // a failed synthesis leaves nothing open; the direct-file save stays for
    // the one stream that saves the volume instead.
    release(false);
    merge_.reset();
}

// Each step runs only while no earlier one failed. An error return undoes nothing itself: release,
// called from the destructor, reads library_started_, connection_, the handles and zero_path_ to
// see how far Open came.
errinfo *CMbsSynthesize::Open()
{
    qvr_t *session = get_qvr_t_varp();
    dfa_get_save_info(session, &save_context_);
    if (!save_context_)
        return msg_create(116644, 5000, "Unable to get dfa save context.\n");
    // The session's own handle on the save file is closed first, because the same path is opened
    // again below, truncated, and written through this object's connection.
    if (errinfo *e = dfa_close_save_file(session, save_context_))
        return e;
    if (save_context_->kind != DFA_KIND_APPLIANCE && save_context_->kind != DFA_KIND_SCALEOUT)
        return msg_create(116644, 5000, "Unable to get dfa save context.\n");
    errinfo *e = qx_zvcl_init_ex(nullptr, 524288, nullptr);
    // Remembered so that release calls qx_zvcl_fini only after an init that succeeded.
    library_started_ = e == nullptr;
    if (!e)
        e = connect();
    const char *target = save_context_->path ? save_context_->path : "";
    if (!e)
        e = open_file(target, kTargetFlags, &target_handle_);
    char zero_name[12288];
    // Built from the target's path, so /a/b gives /a/b_zero.dat in the same directory.
    std::snprintf(zero_name, sizeof zero_name, "%s_zero.dat", target);
    if (!e) {
        e = open_file(zero_name, kZeroFlags, &zero_handle_);
        // Set only once the file has been opened, since release unlinks whatever path stands here.
        if (!e)
            zero_path_ = zero_name;
    }
    if (e)
        return e;
    zero_stream_ = std::make_unique<QXZVStream>(connection_);
    zero_stream_->SetHandle(zero_handle_);
    zero_stream_->SetLength(kBlock);
    try {
        std::vector<uint8_t> zeros(static_cast<size_t>(kBlock), 0);
        // 2097152 bytes in pieces of 524288 make four pieces.
        zero_stream_->WriteInPieces(zeros.data(), 0, kBlock, kChunk);
    } catch (const std::exception &x) {
        return msg_create(155182, 5000, "Failed to synthesize Block based backup plexes. %s\n",
                          ARGDESC_STRING, x.what());
    }
    return nullptr;
}

// The appliance has a single host. For scale-out the hosts are tried in list order and the first
// that connects is used; each failure is printed, and the last one is returned when none connects.
errinfo *CMbsSynthesize::connect()
{
    if (!scale_out(save_context_)) {
        const zvinfo *zv = save_context_->zv_info_p;
        if (!zv)
            return msg_create(116644, 5000, "Unable to get dfa save context.\n");
        return qx_zvcl_connect(&connection_, zv->host, zv->user, zv->password);
    }
    const gsinfo *gs = save_context_->gs_info;
    if (!gs)
        return msg_create(116644, 5000, "Unable to get dfa save context.\n");
    // Stands as the result when the host list is empty and the loop does not run.
    errinfo *last = msg_create(116644, 5000, "Unable to get dfa save context.\n");
    for (const val *host = gs->hosts; host; host = host->next) {
        errinfo *e = qx_zvcl_gs_connect_ex(&connection_, host->text, gs->storage_unit, gs->user,
                                           gs->password, nullptr);
        if (!e)
            return nullptr;
        err_print(e);
        last = e;
    }
    return last;
}

// Scale-out opens name the storage unit beside the path. On the appliance the plexes, which are
// only read, go through qx_zvcl_open, and the target and zero file through qx_zvcl_open_ex.
errinfo *CMbsSynthesize::open_file(const char *path, int flags, int32_t *handle)
{
    if (scale_out(save_context_))
        return qx_zvcl_open_with_su(connection_, path, storage_unit(save_context_), flags, kMode,
                                    handle);
    if (flags == O_RDONLY)
        return qx_zvcl_open(connection_, path, flags, kMode, handle);
    return qx_zvcl_open_ex(connection_, path, flags, kMode, handle);
}

// Keeps the order of paths, so plex_handles_ and the lists MergePlexes builds from it follow that
// order too. After a failure the plexes already opened stay in plex_handles_ for release to close.
errinfo *CMbsSynthesize::OpenPlexes(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths) {
        int32_t handle = -1;
        if (errinfo *e = open_file(path.c_str(), O_RDONLY, &handle))
            return e;
        qj_stat_t st{};
        if (errinfo *e = qx_zvcl_fstat(handle, &st)) {
            // This handle is not yet in plex_handles_, so release would not find it. The message
            // of the close is dropped, which leaves the fstat error as the one reported.
            msg_free(qx_zvcl_close(handle));
            return e;
        }
        auto *stream = new QXZVStream(connection_);
        stream->SetHandle(handle);
        stream->SetLength(static_cast<int64_t>(st.st_size));
        VdfHandle *vdf = OpenVdfHandleOnStream(stream);
        if (!vdf) {
            msg_free(qx_zvcl_close(handle));
            delete stream;
            return msg_create(116465, 55000, "Unable to get the Vdf handle.\n");
        }
        if (plex_handles_.empty())
            first_plex_ = stream;
        plex_handles_.push_back(vdf);
    }
    // The sector size is a setting of the image code rather than of this object, so it is taken
    // from the first plex before MergePlexes builds anything.
    if (!plex_handles_.empty())
        SetImageSectorSize(plex_handles_.front()->logical_sector_size);
    return nullptr;
}

errinfo *CMbsSynthesize::SynthesizeImage(int64_t &size)
{
    QXZVStream target(connection_);
    target.SetHandle(target_handle_);
    errinfo *e = MergePlexes(size, &target, first_plex_);
    if (!e && !mm_direct_file_precommit(save_context_->storage_session, &save_context_->ssid,
                                        static_cast<uint64_t>(size), 0))
        e = msg_create(155182, 5000, "Failed to synthesize Block based backup plexes. %s\n",
                       ARGDESC_STRING, "The storage daemon refused the image's size.");
    // Closed on success and failure alike, after the precommit, and set to -1 so that release does
    // not close it a second time.
    if (target_handle_ != -1) {
        msg_free(qx_zvcl_close(target_handle_));
        target_handle_ = -1;
    }
    return e;
}

// Fills the target in two stages: the pump writes what the builder lays out, then the merge stream
// prepares the blocks and synthesises the payload. Exceptions thrown on the way end here, so
// callers see only an errinfo.
errinfo *CMbsSynthesize::MergePlexes(int64_t &size, QXZVStream *target, QXZVStream *first_plex)
{
    std::unique_ptr<VhdxMergeStreamBuilder> builder;
    std::unique_ptr<BuiltStream> image;
    try {
        if (plex_handles_.empty() || !first_plex)
            throw std::runtime_error("No plex image is open");
        Utilities::CreateGuid(&image_guid_);
        // bats, streams and plex_handles_ run in parallel: the same index in each belongs to the
        // same plex.
        std::vector<uint8_t *> bats;
        std::vector<Stream *> streams;
        for (VdfHandle *handle : plex_handles_) {
            bats.push_back(handle->bat);
            streams.push_back(handle->stream);
        }
        const VdfHandle *first = plex_handles_.front();
        merge_ = std::make_unique<VhdxMergeStream>(bats, streams, plex_handles_, first, 0, 0);
        builder = std::make_unique<VhdxMergeStreamBuilder>(
            merge_.get(), first->block_size, first->virtual_disk_size, first->chunk_ratio,
            first->physical_sector_size, first->logical_sector_size, image_guid_, 0, locator_);
        builder->SetVirtualFull(1);
        image.reset(builder->Build());
        StreamPump(image.get(), target, kChunk).RunSparse();
        // Kept in the member because SetAttributes runs after this function's builder is gone.
        builder->CopyAttributes(attributes_);
        merge_->SetOutput(target, first_plex->GetHandle());
        const ExtentList &extents = merge_->GetExtentsRef();
        int64_t total = TotalExtentLength(extents), done = 0;
        time_t t0 = qj_time(nullptr);
        for (const StreamExtent &extent : extents) {
            // Steps from the extent's start one block at a time, so an extent at 0 with 5 MiB
            // gives positions 0, 2 and 4 MiB, the last block only partly covered. Each position is
            // prepared twice, with the flag true first.
            for (int64_t at = extent.start; at < extent.start + extent.length; at += kBlock) {
                merge_->PrepareBlockAt(static_cast<uint64_t>(at), true);
                merge_->PrepareBlockAt(static_cast<uint64_t>(at), false);
            }
            done += extent.length;
            // Measured from the last report and tested only after a whole extent, so reports and
            // keepalives are at least 600 seconds apart.
            if (qj_time(nullptr) - t0 > 599) {
                // With 300 of 1200 bytes done this gives 25.00; a total of zero is shown as 100
                // instead of being divided by.
                float percent = total ? static_cast<float>(done) / static_cast<float>(total) * 100
                                      : 100.0f;
                msg_print(199080, 210000, MSG_STDERR,
                          "%.2f percent of vhdx merge stream has been completed. \n",
                          ARGDESC_STRING, floattostr(percent));
                t0 = qj_time(nullptr);
                qvr_save_inactivity_keepalive();
            }
        }
        merge_->SetZeroSource(zero_stream_.get());
        merge_->Synthesize();
        // The position after Synthesize is taken as the image's size, which SynthesizeImage then
        // passes to the precommit.
        size = target->GetPosition();
        target->Flush();
    } catch (const std::exception &x) {
        return msg_create(155182, 5000, "Failed to synthesize Block based backup plexes. %s\n",
                          ARGDESC_STRING, x.what());
    }
    return nullptr;
}

// An error from the location lookup is held until the end, so the image attributes and the GUID
// still go into the list before it is returned.
errinfo *CMbsSynthesize::SetAttributes(attr **list)
{
    qvr_t *session = get_qvr_t_varp();
    attr *location = nullptr;
    errinfo *e = AddSaveSetLocationAttributes(session, &location);
    if (!e) {
        AddVhdxPathAttribute(session, &location);
        attrlist_merge_or_add(location, list);
    }
    attrlist_free(location);
    attr *image = nullptr;
    attributes_.ExportToAttrList(&image);
    attrlist_merge_or_add(image, list);
    attrlist_free(image);
    wchar_t wide[128];
    Utilities::GuidToWideString(image_guid_, wide, 128);
    char text[512];
    size_t len = 0;
    // A GUID that cannot be converted is recorded as empty text.
    if (qj_wcs_to_utf8s(text, wide, sizeof text, &len) < 0)
        text[0] = '\0';
    attrlist_set(list, "*VHDX_GUID", text);
    return e;
}

errinfo *CMbsSynthesize::Close()
{
    release(true);
    return nullptr;
}

// closed_ is set before the work starts, so the destructor's call after Close returns at once.
// Each handle is reset to its unset value as it goes.
void CMbsSynthesize::release(bool end_save)
{
    if (closed_)
        return;
    closed_ = true;
    for (VdfHandle *handle : plex_handles_)
        CloseVdfHandle(handle);
    plex_handles_.clear();
    first_plex_ = nullptr;
    if (target_handle_ != -1)
        msg_free(qx_zvcl_close(target_handle_));
    target_handle_ = -1;
    if (zero_handle_ != -1)
        msg_free(qx_zvcl_close(zero_handle_));
    zero_handle_ = -1;
    // The unlink needs the connection, so it comes after the file's handle is closed and before
    // the disconnect; the library is shut down after both.
    if (!zero_path_.empty() && connection_ != -1)
        msg_free(qx_zvcl_unlink(connection_, zero_path_.c_str()));
    if (connection_ != -1)
        msg_free(qx_zvcl_disconnect(connection_));
    connection_ = -1;
    if (library_started_)
        msg_free(qx_zvcl_fini());
    library_started_ = false;
    if (save_context_) {
        qvr_t *session = get_qvr_t_varp();
        dfa_free_save_info(session, &save_context_);
        if (end_save)
            dfa_save_exit(session);
    }
}

errinfo *SynthesizePlexes(CMbsSynthesize *synthesizer, const std::vector<std::string> &paths,
                          int64_t &size, attr **metadata)
{
    if (paths.empty())
        return msg_create(155204, 5000, "Plex paths are not available to synthesize saveset\n");
    try {
        errinfo *e = synthesizer->OpenPlexes(paths);
        if (!e)
            e = synthesizer->SynthesizeImage(size);
        if (!e) {
            // The attributes are gathered in a list of their own and merged into metadata only if
            // SetAttributes succeeds, so a failed location lookup leaves metadata as it was.
            attr *done = attr_new("*BlockBasedBackup", "Yes");
            e = synthesizer->SetAttributes(&done);
            if (!e)
                attrlist_merge_or_add(done, metadata);
            attrlist_free(done);
        }
        if (!e)
            e = synthesizer->Close();
        return e;
    } catch (const std::exception &x) {
        // MergePlexes turns its own exceptions into 155182, so what arrives here comes from the
        // other steps, such as opening the plexes.
        return msg_create(155205, 5000, "Failed to synthesize block base backup plexes. %s\n",
                          ARGDESC_STRING, x.what());
    }
}

namespace {

// The first error of a multi-stream save: emitters ended and joined, plex
// save sets deleted, then manager and synthesizer destroyed.
errinfo *abandon(CVhdxMbsMgr *manager, CMbsSynthesize *synthesizer, errinfo *e)
{
    if (manager) {
        msg_free(manager->DeletePlexSaveSets(true));
        manager->FreeEmitters();
    }
    delete manager;
    // Still null when the run failed before the synthesizer was made. Otherwise its destructor
    // releases the connection and files.
    delete synthesizer;
    MbsState &st = mbs_state();
    if (st.session_counter)
        qj_atomic_destroy(st.session_counter);
    st.session_counter = nullptr;
    return e;
}

}  // namespace

errinfo *MultiStreamBlockSave(const char *server_name, const char *client_name,
                              const char *pool_name, int unused, int64_t volume_size,
                              int plex_count, const char *save_set_name,
                              const char *current_volume_id, const char *device_path,
                              const ExtentList *backup_extents, attr **metadata,
                              int64_t *image_size, const attr *save_set_attributes)
{
    qvr_t *session = get_qvr_t_varp();
    bool synthesise = false;
    {
        // A short look at the save context, only to learn the device's kind. It is freed again
        // here, and CMbsSynthesize::Open fetches its own.
        dfa_info_t *probe = nullptr;
        if (dfa_get_save_info(session, &probe) && probe)
            synthesise = probe->kind == DFA_KIND_APPLIANCE || probe->kind == DFA_KIND_SCALEOUT;
        if (probe)
            dfa_free_save_info(session, &probe);
    }
    char director_volume[kPlexNameBytes] = {};
    // Nothing has been set up yet, so this error can return directly.
    if (errinfo *e = GetDeviceVolumeId(session, director_volume, sizeof director_volume, nullptr))
        return e;
    MbsState &st = mbs_state();
    // A counter left by an earlier run is replaced, so that the emitters' sessions are counted
    // from zero.
    if (st.session_counter)
        qj_atomic_destroy(st.session_counter);
    st.session_counter = qj_atomic_new(0);
    auto *manager = new CVhdxMbsMgr(backup_extents, server_name, client_name, pool_name,
                                    director_volume, unused, volume_size,
                                    static_cast<uint8_t>(plex_count), save_set_name,
                                    current_volume_id, device_path, metadata, image_size,
                                    save_set_attributes);
    CMbsSynthesize *synthesizer = nullptr;
    errinfo *e = manager->SpawnEmitters(plex_count, synthesise ? 1 : 0);
    // The save session's file is taken over only now that the plexes will
    // run: the single-stream fallback of 158610 still writes into it.
    if (!e && synthesise) {
        synthesizer = new CMbsSynthesize;
        e = synthesizer->Open();
    }
    if (!e)
        e = manager->PreparePlexFiles();
    if (!e)
        e = manager->StartEmitters();
    if (!e)
        e = wait_for_all_emitters(manager);
    // Either the plexes are merged and the main save set gets the attributes, or the plexes stay
    // as they are and the manager sets theirs.
    if (!e && synthesise)
        e = SynthesizePlexes(synthesizer, manager->GetPlexPaths(), *image_size, metadata);
    else if (!e)
        e = manager->SetPlexAttributes();
    if (e)
        return abandon(manager, synthesizer, e);
    // A failed deletion fails the whole save, even though the data has been written by now.
    e = manager->DeletePlexSaveSets();
    if (e)
        return abandon(manager, synthesizer, e);
    manager->FreeEmitters();
    delete manager;
    delete synthesizer;
    qj_atomic_destroy(st.session_counter);
    st.session_counter = nullptr;
    return nullptr;
}

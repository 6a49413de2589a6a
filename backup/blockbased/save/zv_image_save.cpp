// The virtual full written directly to the appliance: preparation from the
// previous save set, the image with its unchanged blocks synthesised on the
// appliance, and the end of the direct-file save.
#include "backup/blockbased/save/zv_image_save.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/save/image_save.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/recovery/recover_context.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "backup/blockbased/volume/wtfs_volume.h"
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
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

constexpr int32_t kChunk = 524288;
constexpr size_t kPathMax = 12288;
constexpr int kNewFlags = 0x201;
constexpr mode_t kMode = 0600;

const char *or_empty(const char *s)
{
    return s ? s : "";
}

DiskGeometry geometry_for(uint64_t disk_size)
{
    const auto size = static_cast<int64_t>(disk_size);
    return DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(size), size);
}

// A decimal int64 attribute; false when absent or not wholly decimal.
bool read_decimal(const attr *list, const char *key, int64_t &out)
{
    // The attribute is looked up with a leading asterisk: the key BBB_VHDX_BAT_OFFSET becomes
    // *BBB_VHDX_BAT_OFFSET.
    char name[256];
    snprintf(name, sizeof name, "*%s", key);
    const char *text = attrlist_getvalue(list, name);
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. "4096" is taken; "4096k" stops at the k and is refused, with out left as it
    // was.
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    if (errno || *end)
        return false;
    out = v;
    return true;
}

// The appliance's connection and the two files, closed in every case.
struct ZvFiles {
    // -1 means not held. Code that closes a handle itself must put -1 back here, or the destructor
    // would close it again.
    int32_t cd = -1;
    int32_t target = -1;
    int32_t previous = -1;
    bool initialised = false;
    // Releases in dependency order: the files, then the connection they were opened on, then the
    // library. A destructor cannot return an error, so those of the closes are just freed.
    ~ZvFiles()
    {
        if (target >= 0)
            msg_free(qx_zvcl_close(target));
        if (previous >= 0)
            msg_free(qx_zvcl_close(previous));
        if (cd >= 0)
            msg_free(qx_zvcl_disconnect(cd));
        if (initialised)
            msg_free(qx_zvcl_fini());
    }
};

errinfo *connect_scaleout(const dfa_info_t *info, const char *previous_path, ZvFiles &zv)
{
    const gsinfo *gs = info->gs_info;
    // The error to return if no host connects. It starts filled, so a missing gs_info or an empty
    // host list fails here instead of falling through to the opens, which use gs without a test.
    errinfo *last = msg_create(0, 55000, "The storage unit '%s' names no host.\n", ARGDESC_STRING,
                               or_empty(gs ? gs->storage_unit : nullptr));
    // Hosts are tried in list order until one connects. If the first of two fails, its error is
    // printed and kept; if the second connects, that error is dropped, and if it fails too, its
    // own error takes the place and is returned.
    for (const val *host = gs ? gs->hosts : nullptr; host; host = host->next) {
        errinfo *e = qx_zvcl_gs_connect_ex(&zv.cd, host->text, gs->storage_unit, gs->user,
                                           gs->password, nullptr);
        if (!e) {
            msg_free(last);
            last = nullptr;
            break;
        }
        zv.cd = -1;
        err_print(e);
        msg_free(last);
        last = e;
    }
    if (last) {
        DPRINTF(1, "Unable to connect to the storage unit '%s'.\n",
                or_empty(gs ? gs->storage_unit : nullptr));
        return last;
    }
    DPRINTF(3, "opening zv connection for save file %s\n", or_empty(info->path));
    if (errinfo *e = qx_zvcl_open_with_su(zv.cd, or_empty(info->path), gs->storage_unit, kNewFlags,
                                          kMode, &zv.target)) {
        zv.target = -1;
        DPRINTF(1, "Unable to open handle to save file '%s' on the storage unit '%s'.\n",
                or_empty(info->path), or_empty(gs->storage_unit));
        return e;
    }
    DPRINTF(3, "opening zv connection for recover file %s\n", previous_path);
    // Flags 0, unlike the target's. On failure the target and the connection opened above stay in
    // zv, whose destructor closes them.
    if (errinfo *e = qx_zvcl_open_with_su(zv.cd, previous_path, gs->storage_unit, 0, kMode,
                                          &zv.previous)) {
        zv.previous = -1;
        DPRINTF(1, "Unable to open handle to previous save file '%s' on the ZV-Server '%s'.\n",
                previous_path, or_empty(gs->storage_unit));
        return e;
    }
    return nullptr;
}

errinfo *connect_appliance(const dfa_info_t *info, const char *previous_path, ZvFiles &zv)
{
    const zvinfo *z = info->zv_info_p;
    if (!z)
        return msg_create(0, 55000, "The save device names no appliance.\n");
    std::string host = or_empty(z->host);
    if (errinfo *e = qx_zvcl_connect(&zv.cd, host.data(), z->user, z->password)) {
        zv.cd = -1;
        DPRINTF(1, "Unable to connect to the ZV-Server '%s'.\n", host.c_str());
        return e;
    }
    DPRINTF(3, "opening zv connection for save file %s\n", or_empty(info->path));
    if (errinfo *e = qx_zvcl_open_ex(zv.cd, or_empty(info->path), kNewFlags, kMode, &zv.target)) {
        zv.target = -1;
        DPRINTF(1, "Unable to open handle to save file '%s' on the ZV-Server '%s'.\n",
                or_empty(info->path), host.c_str());
        return e;
    }
    DPRINTF(3, "opening zv connection for recover file %s\n", previous_path);
    if (errinfo *e = qx_zvcl_open(zv.cd, previous_path, 0, kMode, &zv.previous)) {
        zv.previous = -1;
        DPRINTF(1, "Unable to open handle to previous save file '%s' on the ZV-Server '%s'.\n",
                previous_path, host.c_str());
        return e;
    }
    return nullptr;
}

}  // namespace

// The buffer must have room for kPathMax bytes, the bound used below; it is untouched when an
// error is returned. A null save set, an absent attribute and an empty path give the same error.
errinfo *blocksave_get_previous_path(const ss_t *previous, char *buffer)
{
    const char *path = previous ? attrlist_getvalue(previous->ss_al, "*SAVESET_ZV_PATH") : nullptr;
    if (!path || !*path)
        return msg_create(142961, 15001, "An earlier backup path for save set is not present.\n");
    snprintf(buffer, kPathMax, "%s", path);
    return nullptr;
}

int blocksave_read_bat_attributes(const attr *previous, BbbRecoverContext *ctx)
{
    bool ok = read_decimal(previous, "BBB_VHDX_BAT_OFFSET", ctx->bat_offset);
    // The call stands left of the &&, here and in the next line, so all three are read even after
    // one failed. With only the length missing, the other two fields are still filled and the
    // result is 0.
    ok = read_decimal(previous, "BBB_VHDX_BAT_LENGTH", ctx->bat_length) && ok;
    ok = read_decimal(previous, "BBB_START_VOLUME_OFFSET", ctx->start_volume_offset) && ok;
    return ok ? 1 : 0;
}

// Runs the whole exchange with the appliance. The caller has already given gpt its source and
// filled the table fields and recv_info of ctx. On success vars->image_size and attributes are
// set; otherwise the caller gets an error it owns.
errinfo *WriteZVVHDxImage(blocksavevars *vars, BbbRecoverContext *ctx, GptVolumeBuilder &gpt,
                          const ExtentList &changed, ImageAttributes &attributes)
{
    qvr_t *t = get_qvr_t_varp();
    dfa_info_t *info = nullptr;
    if (!dfa_get_save_info(t, &info) || !info) {
        dfa_free_save_info(t, &info);
        return msg_create(117687, 55000,
                          "Unable to fetch the ZV Save-Device Information for server '%s'.\n",
                          ARGDESC_HOST, or_empty(ctx->server));
    }
    errinfo *result = nullptr;
    std::unique_ptr<DiskImageFilePlan> plan;
    {
        // The enclosing block matters for its end: there zv closes the files, the connection and
        // the library, before the save information they were opened from is freed below.
        ZvFiles zv;
        const char *previous_path = ctx->recv_info && ctx->recv_info->path ? ctx->recv_info->path
                                                                           : "";
        // The chain stops at the first error and leaves it in result. The session's save file is
        // closed first, because the target is then opened through the library under info->path.
        if ((result = dfa_close_save_file(t, info))) {
            DPRINTF(1, "Unable to close the dfa session file for ZV-Server '%s'.\n",
                    or_empty(ctx->server));
        } else if ((result = qx_zvcl_init_ex(nullptr, kChunk, nullptr))) {
            DPRINTF(1, "Unable to initialize the zvcl library for ZV-Server '%s'.\n",
                    or_empty(ctx->server));
        } else {
            zv.initialised = true;
            result = info->kind == DFA_KIND_SCALEOUT ? connect_scaleout(info, previous_path, zv)
                                                     : connect_appliance(info, previous_path, zv);
        }
        if (!result) {
            // Lent, not given: zv keeps the ownership, so the field is set back to -1 before the
            // handle is closed, on success and after an exception alike.
            ctx->prev_handle = zv.previous;
            try {
                gpt.SetSynthesis(zv.previous, ctx->bat_offset, ctx->bat_length,
                                 ctx->start_volume_offset, &changed);
                // The builder takes disk as a bare pointer, so disk must live longer than images
                // and image. Locals are destroyed in reverse order of declaration, which gives
                // that even when an exception leaves the block.
                std::unique_ptr<BuiltStream> disk(gpt.Build());
                VhdxImageBuilder images;
                images.SetSource(disk.get());
                plan.reset(images.CreateImagePlan(L"VHDX", attributes));
                std::unique_ptr<BuiltStream> image(plan->OpenStream());
                if (!image)
                    throw std::runtime_error(
                        "Unable to open the input VHDx stream to the previous backup");
                QXZVStream out;
                out.SetHandle(zv.target);
                StreamPump pump(image.get(), &out, kChunk, false);
                blocksave_substep(174410, 210000,
                                  "Writing the data to target media device for the save set "
                                  "'%s'.\n",
                                  vars->ssname);
                pump.RunSynthesize(zv.target, info->storage_session, &info->ssid);
                if (errinfo *e = qx_zvcl_fsync(zv.target))
                    throw e;
                // A short write is caught by comparing totals: an image of 1000 bytes with the
                // output at 900 throws before image_size is set.
                if (out.GetPosition() != image->GetLength())
                    throw std::runtime_error("The appliance file did not take the whole image.");
                vars->image_size = out.GetPosition();
                images.PublishAttributes(false, attributes);
                // Dropped before the closes, since gpt was given the previous file's handle for
                // the stream underneath it.
                image.reset();
                const int32_t target = zv.target, previous = zv.previous;
                // Taken out of zv before closing, so that a throw below does not make the
                // destructor close them a second time.
                zv.target = zv.previous = -1;
                ctx->prev_handle = -1;
                // Both files are closed before an error is thrown. The target's error fails the
                // save, as it may mean data that did not arrive; the previous file's is dropped.
                errinfo *closed = qx_zvcl_close(target);
                msg_free(qx_zvcl_close(previous));
                if (closed)
                    throw closed;
                // The storage daemon must know the size, or the save set
                // would be recorded over a file it takes as shorter.
                if (!mm_direct_file_precommit(info->storage_session, &info->ssid,
                                              static_cast<uint64_t>(vars->image_size), 0))
                    throw msg_create(0, 55000,
                                     "The storage node did not accept the size of the save set "
                                     "'%s'.\n",
                                     ARGDESC_SAVESET, vars->ssname);
            } catch (errinfo *e) {
                result = e;
            } catch (const std::exception &e) {
                result = msg_create(117688, 5,
                                    "Unable to generate ZV-VHDx backup stream for volume %s. "
                                    "Reason %s.\n",
                                    ARGDESC_SAVESET, vars->ssname, ARGDESC_STRING, e.what());
            }
            ctx->prev_handle = -1;
        }
    }
    // Reached on success and on failure once the save information was fetched; by now zv has
    // closed everything it held.
    dfa_free_save_info(t, &info);
    dfa_save_exit(t);
    plan.reset();
    return result;
}

// Builds the source in layers: the volume stream over the opened shadow, the sparse wrapper over
// that, and gpt over the wrapper; WriteZVVHDxImage then writes the result. Errors from inside the
// try are printed here and also returned; the two returned before it are not printed here.
errinfo *OutputZVVHDxBackupStream(BbbRecoverContext *ctx, const char *shadow,
                                  const ExtentList &changed, attr **metadata, blocksavevars *vars)
{
    if (!vars->volume)
        return msg_create(101569, 15000 + EINVAL, "Cannot get a handle to the source volume %s.\n",
                          ARGDESC_SAVESET, vars->ssname);
    const uint64_t volume_length = vars->volume->getVolumeLength();
    int fd = -1;
    if (errinfo *e = blocksave_open_source_volume(shadow, vars, 101569, &fd))
        return e;
    errinfo *result = nullptr;
    std::unique_ptr<SparseWrapperStream> wrapper;
    std::unique_ptr<GptVolumeBuilder> gpt;
    try {
        uint64_t unrounded = 0;
        const uint64_t disk_size = blocksave_image_disk_size(volume_length, &unrounded);
        VolumeStream volume(fd, false, kChunk, 512);
        // The length comes from the volume object, not from the descriptor, so the stream and the
        // disk size computed above rest on the same number.
        volume.SetLength(static_cast<int64_t>(volume_length));
        ExtentList used;
        vars->volume->getVolumeExtents(used);
        wrapper.reset(CreateSparseWrapperStream(&volume, used));
        gpt = std::make_unique<GptVolumeBuilder>(disk_size, geometry_for(disk_size), unrounded);
        gpt->SetSource(wrapper.get());
        ImageAttributes attributes;
        // Thrown so that a returned error reaches the handler that prints 117689. Publishing
        // therefore happens only after the image was written and closed and its size accepted.
        if (errinfo *e = WriteZVVHDxImage(vars, ctx, *gpt, changed, attributes))
            throw e;
        blocksave_publish_image_attributes(vars, *gpt, attributes, metadata);
        DPRINTF(3, "Creation of Backup ZV-VHD successful.\n");
    } catch (errinfo *e) {
        msg_print(117689, 5, MSG_STDERR,
                  "Unable to generate ZV-VHDx backup  stream for volume %s.\n", ARGDESC_SAVESET,
                  vars->ssname);
        err_print(e);
        result = e;
    } catch (const std::exception &e) {
        result = msg_create(117688, 5,
                            "Unable to generate ZV-VHDx backup stream for volume %s. Reason %s.\n",
                            ARGDESC_SAVESET, vars->ssname, ARGDESC_STRING, e.what());
        err_print(result);
    }
    // Reached after a caught error as well, since neither handler returns.
    close(fd);
    wrapper.reset();
    gpt.reset();
    return result;
}

errinfo *blocksave_write_virtual_full(blocksavevars *vars, const char *server, const char *shadow,
                                      const ExtentList &changed, attr **metadata)
{
    BbbRecoverContext ctx{};
    const ss_t *previous = vars->prev_ss ? vars->prev_ss->ss : nullptr;
    bbb_recover_context_fill(server, vars->prev_ss, &ctx);
    DPRINTF(3, "Clone id corresponding to the save set for recovery is %ld.\n",
            static_cast<long>(ctx.clone_id));
    char path[kPathMax] = {};
    errinfo *result = blocksave_get_previous_path(previous, path);
    if (result) {
        err_print(result);
        msg_print(142466, 55000, MSG_STDERR,
                  "Unable to get the previous backup path for the saveset %s.\n", ARGDESC_SAVESET,
                  vars->ssname);
    } else {
        DPRINTF(1, "Previous backup path is = %s.\n", path);
        ctx.recv_info = static_cast<dfa_info_t *>(calloc(1, sizeof(dfa_info_t)));
        ctx.recv_info->direction = DFA_INFO_RECOVER;
        // The 0 left by calloc would be a valid descriptor, so -1 says that none is open.
        // WriteZVVHDxImage takes only the path from this structure.
        ctx.recv_info->fd = -1;
        ctx.recv_info->path = strdup(path);
        // previous cannot be null here, because blocksave_get_previous_path has already refused
        // that. All three numbers are needed; one that is missing or malformed stops the save
        // before the source volume is opened.
        if (!blocksave_read_bat_attributes(previous ? previous->ss_al : nullptr, &ctx))
            result = msg_create(0, 55000,
                                "The previous backup of the save set '%s' does not give the "
                                "place of its image's block allocation table.\n",
                                ARGDESC_SAVESET, vars->ssname);
        else
            result = OutputZVVHDxBackupStream(&ctx, shadow, changed, metadata, vars);
    }
    // Nothing above returns early, so both releases run whatever the outcome; recv_info goes
    // first, while ctx still holds it.
    dfa_free_recv_info(&ctx.recv_info);
    bbb_recover_context_free(&ctx);
    return result;
}

// The multi-stream director: emitter channels, the plex record, the image
// identity file, the device volume look-up and CVhdxMbsMgr.
#include "backup/blockbased/save/plex_mbs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/save/session_mgr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Limit for one text in either direction: encoding passes it to the XDR string routine as the
// maximum, decoding compares the received length with it before allocating.
constexpr uint32_t kRecordTextMax = 12288;

// The reference is reset to -1, so closing the same field a second time does nothing and cannot
// hit a descriptor number reused meanwhile.
void close_fd(int32_t &fd)
{
    if (fd != -1)
        close(fd);
    fd = -1;
}

std::string int_text(long v)
{
    return std::to_string(v);
}

// A path that cannot be converted, or does not fit in kPlexPathBytes, comes back as an empty
// string and not as an error, so the caller then opens or deletes an empty path.
std::string narrow_of(const std::wstring &wide)
{
    char out[kPlexPathBytes];
    size_t len = 0;
    if (qj_wcs_to_utf8s(out, wide.c_str(), sizeof out, &len) < 0)
        return std::string();
    return out;
}

std::wstring wide_of(const char *text)
{
    std::wstring out(kPlexPathBytes, L'\0');
    size_t len = 0;
    if (qj_utf8s_to_wcs(out.data(), text, out.size(), &len) < 0)
        return std::wstring();
    // The string was created at full buffer size; trimming it to the terminator keeps trailing
    // zero characters out of later comparisons and copies.
    out.resize(std::wcslen(out.c_str()));
    return out;
}

// "%s%c%d_%d_%s" in the installation's temporary directory.
std::wstring temp_file_path(const char *name)
{
    char path[kPlexPathBytes];
    // Time and random number together keep names from colliding between runs and between the
    // plexes of one run. The modulo leaves 0 to 2147483646, so the cast to int cannot turn
    // negative and put a minus sign in the name.
    std::snprintf(path, sizeof path, "%s%c%d_%d_%s", qj_get_tmpdir(), '/',
                  static_cast<int>(qj_time(nullptr)), static_cast<int>(qj_ts_rand() % 2147483647u),
                  name);
    return wide_of(path);
}

}  // namespace

// One state for the whole process, built on first use and shared by the director and its emitter
// threads. It holds a single channel table, so two multi-stream backups cannot use it at the same
// time.
MbsState &mbs_state()
{
    static MbsState state;
    return state;
}

// ---- the channel ----

EmitterChannel *EmitterChannel::Create()
{
    // Zeroed raw memory without a constructor, which is why Free ends with std::free. The
    // descriptors need an explicit -1 because 0 is a valid descriptor that Free would otherwise
    // close.
    auto *channel = static_cast<EmitterChannel *>(xcalloc(1, sizeof(EmitterChannel)));
    channel->pipe_a_read = channel->pipe_a_write = channel->pipe_b_read = channel->pipe_b_write =
        -1;
    channel->director_read = channel->director_write = -1;
    return channel;
}

// Builds two crossed pipes: the director writes into A and the emitter reads from it, the emitter
// writes into B and the director reads from it. The name pointers are kept and not copied, so they
// must outlive the channel; only the save set name is copied. After a false return the caller
// still has to call Free, which releases whatever was opened so far.
bool EmitterChannel::Init(EmitterChannel *channel, const char *server, const char *client,
                          const char *pool, const char *save_set_name,
                          const char *director_volume_id, int synthesis)
{
    channel->pipe_a_read = channel->pipe_a_write = channel->pipe_b_read = channel->pipe_b_write =
        -1;
    int a_read = -1, a_write = -1, b_read = -1, b_write = -1;
    bool a_ok = pipe_for_select(&a_read, &a_write) == 0;
    if (pipe_for_select(&b_read, &b_write) != 0) {
        // Pipe A has not been stored in the channel yet, so Free would not find it and it has to
        // be closed here.
        if (a_ok) {
            close(a_read);
            close(a_write);
        }
        return false;
    }
    channel->pipe_a_read = a_read;
    channel->pipe_a_write = a_write;
    channel->pipe_b_read = b_read;
    channel->pipe_b_write = b_write;
    // Checked only after the descriptors are stored, so that a good pipe B is closed by Free even
    // when pipe A failed.
    if (!a_ok)
        return false;
    // These two are second names for descriptors held in the pipe fields. Free closes the pipe
    // fields alone; closing these as well would close the same descriptor twice.
    channel->director_read = b_read;
    channel->director_write = a_write;
    if (!OpenDirectorReader(channel) || !OpenDirectorWriter(channel))
        return false;
    channel->ready_event = qj_event_new();
    channel->go_event = qj_event_new();
    if (!channel->ready_event || !channel->go_event)
        return false;
    channel->server_name = server;
    channel->client_name = client;
    channel->pool_name = pool;
    channel->director_volume_id = director_volume_id;
    channel->in_progress = 1;
    const char *name = save_set_name ? save_set_name : "";
    // The prefix keeps the save sets of one backup apart. With the name "/data" and plex_index 2,
    // synthesis gives "<3>/data" and a normal backup "<2>/data"; at index 0 synthesis gives
    // "<1>/data" while a normal backup keeps the plain "/data". The name is fixed here and does
    // not follow the later renumbering in StartEmitters.
    if (synthesis)
        std::snprintf(channel->save_set_name, sizeof channel->save_set_name, "<%u>%s",
                      static_cast<unsigned>(channel->plex_index + 1), name);
    else if (channel->plex_index == 0)
        std::snprintf(channel->save_set_name, sizeof channel->save_set_name, "%s", name);
    else
        std::snprintf(channel->save_set_name, sizeof channel->save_set_name, "<%u>%s",
                      static_cast<unsigned>(channel->plex_index), name);
    return true;
}

bool EmitterChannel::OpenDirectorReader(EmitterChannel *channel)
{
    if (!xdrfd_create(&channel->director_reader, channel->director_read, XDR_DECODE))
        return false;
    // In readers_open and writers_open, bit 1 stands for the director's stream and bit 2 for the
    // emitter's. A bit is set only after the stream was created, so Free destroys exactly the
    // streams that exist.
    channel->readers_open |= 1;
    return true;
}

bool EmitterChannel::OpenDirectorWriter(EmitterChannel *channel)
{
    if (!xdrfd_create(&channel->director_writer, channel->director_write, XDR_ENCODE))
        return false;
    channel->writers_open |= 1;
    return true;
}

bool EmitterChannel::OpenEmitterReader(EmitterChannel *channel)
{
    if (!xdrfd_create(&channel->emitter_reader, channel->pipe_a_read, XDR_DECODE))
        return false;
    channel->readers_open |= 2;
    return true;
}

bool EmitterChannel::OpenEmitterWriter(EmitterChannel *channel)
{
    if (!xdrfd_create(&channel->emitter_writer, channel->pipe_b_write, XDR_ENCODE))
        return false;
    channel->writers_open |= 2;
    return true;
}

// The thread receives the channel itself as its argument, so the channel must stay allocated until
// the thread has been joined.
bool EmitterChannel::StartThread(EmitterChannel *channel, void *(*procedure)(void *))
{
    channel->thread = qj_thread_new(procedure, channel);
    if (!channel->thread) {
        msg_print(155186, 5000 + errno, MSG_STDERR, "Could not create emitter thread\n");
        return false;
    }
    if (qj_thread_start(channel->thread) != 0) {
        msg_print(155187, 5000 + errno, MSG_STDERR, "Could not start emitter thread\n");
        qj_thread_destroy(channel->thread);
        // Cleared so that Free does not destroy the handle again and the waiting functions see
        // that there is no thread.
        channel->thread = nullptr;
        return false;
    }
    return true;
}

bool EmitterChannel::WaitReady(EmitterChannel *channel)
{
    return channel->thread && qj_event_wait(channel->ready_event) == 0;
}

// StartThread stores the handle before it starts the thread, so a call from within the emitter
// already finds it set.
bool EmitterChannel::WaitGo(EmitterChannel *channel)
{
    return channel->thread && qj_event_wait(channel->go_event) == 0;
}

// Does not join: a running emitter must have been joined before, as release_emitters does, because
// its events, streams and descriptors vanish here. The streams go before the descriptors they were
// created on. Null is accepted, which lets FreeEmitters pass empty table slots.
void EmitterChannel::Free(EmitterChannel *channel)
{
    if (!channel)
        return;
    if (channel->ready_event)
        qj_event_destroy(channel->ready_event);
    if (channel->go_event)
        qj_event_destroy(channel->go_event);
    if (channel->thread)
        qj_thread_destroy(channel->thread);
    if (channel->readers_open & 1)
        XDR_DESTROY(&channel->director_reader);
    if (channel->writers_open & 1)
        XDR_DESTROY(&channel->director_writer);
    if (channel->readers_open & 2)
        XDR_DESTROY(&channel->emitter_reader);
    if (channel->writers_open & 2)
        XDR_DESTROY(&channel->emitter_writer);
    close_fd(channel->pipe_a_read);
    close_fd(channel->pipe_a_write);
    close_fd(channel->pipe_b_read);
    close_fd(channel->pipe_b_write);
    std::free(channel);
}

// ---- the plex record ----

PlexRecord *PlexRecord::Create(int32_t operation, int32_t plex_number, int32_t started,
                               const char *save_set_name, const char *volume_id,
                               const char *volume_path, const char *identity_path,
                               const char *extent_list_path)
{
    // Each text is copied and a null becomes an empty string, so the record owns all its texts and
    // can be encoded whatever the caller passed. The reserved text stays null; xdr_plex_record
    // deals with that.
    auto *record = static_cast<PlexRecord *>(xcalloc(1, sizeof(PlexRecord)));
    record->operation = operation;
    record->plex_number = plex_number;
    record->started = started;
    record->save_set_name = xstrdup(save_set_name ? save_set_name : "");
    record->volume_id = xstrdup(volume_id ? volume_id : "");
    record->volume_path = xstrdup(volume_path ? volume_path : "");
    record->identity_path = xstrdup(identity_path ? identity_path : "");
    record->extent_list_path = xstrdup(extent_list_path ? extent_list_path : "");
    return record;
}

// Accepts null, which StartEmitters relies on when it fails while no record is pending.
void PlexRecord::Free(PlexRecord *record)
{
    if (!record)
        return;
    for (char *text : {record->save_set_name, record->volume_id, record->volume_path,
                       record->identity_path, record->extent_list_path, record->reserved})
        std::free(text);
    std::free(record);
}

namespace {

// A text of the record; decoding refuses one with a zero byte inside, which
// would arrive as another, shorter path.
bool xdr_record_text(XDR *xdrs, char **text)
{
    if (xdrs->x_op != XDR_DECODE)
        return __qjmo_xdr_string(xdrs, text, kRecordTextMax);
    // Reads the XDR string by hand, first the length and then the padded bytes, because the true
    // length is needed to find a zero byte inside. The limit is tested before the allocation, so a
    // damaged length cannot ask for a huge block.
    uint32_t length = 0;
    if (!__qjmo_xdr_u_int(xdrs, &length) || length > kRecordTextMax)
        return false;
    char *bytes = static_cast<char *>(std::malloc(length + 1));
    if (!bytes)
        return false;
    if (!__qjmo_xdr_opaque(xdrs, bytes, length) || std::memchr(bytes, '\0', length)) {
        std::free(bytes);
        return false;
    }
    bytes[length] = '\0';
    // The old text is released only once the new one is complete, so a failed read leaves the
    // field as it was. The field must therefore hold null or a malloc'ed string before decoding.
    std::free(*text);
    *text = bytes;
    return true;
}

}  // namespace

// Serves both directions, so the order of the fields here is the wire format and both ends have to
// share it. When decoding stops halfway, the texts already read stay in the record and
// PlexRecord::Free releases them.
bool xdr_plex_record(XDR *xdrs, PlexRecord *record)
{
    char *empty = nullptr;
    char **reserved = &record->reserved;
    static char blank[] = "";
    // An XDR string cannot be encoded from a null pointer, so an empty text is sent in its place.
    // The substitution goes through a local pointer; storing the static text in the record would
    // make PlexRecord::Free release memory that was never allocated.
    if (xdrs->x_op == XDR_ENCODE && !record->reserved) {
        empty = blank;
        reserved = &empty;
    }
    return __qjmo_xdr_int(xdrs, &record->operation) && __qjmo_xdr_int(xdrs, &record->plex_number) &&
           __qjmo_xdr_int(xdrs, &record->started) &&
           xdr_record_text(xdrs, &record->save_set_name) &&
           xdr_record_text(xdrs, &record->volume_id) &&
           xdr_record_text(xdrs, &record->volume_path) &&
           xdr_record_text(xdrs, &record->identity_path) &&
           xdr_record_text(xdrs, &record->extent_list_path) && xdr_record_text(xdrs, reserved);
}

// ---- the image identity ----

VhdxImageIdentity *VhdxImageIdentity::CreateNew()
{
    auto *identity = new VhdxImageIdentity;
    Utilities::CreateGuid(&identity->image_guid);
    return identity;
}

// The caller owns the result. The child gets a fresh image GUID of its own and refers to its
// parent by GUID and path.
VhdxImageIdentity *VhdxImageIdentity::CreateChild(const Guid &parent,
                                                  const std::wstring &parent_path)
{
    auto *identity = CreateNew();
    identity->parent_guid = parent;
    identity->has_parent = 1;
    identity->parent_path = parent_path.substr(0, 512);
    return identity;
}

// Layout from offset: image GUID at 0, parent GUID at 16, parent flag at 32, path at 36 to 547.
// Parse reads the same positions, so both must change together. Clearing the area first leaves
// zeros behind a short path. The buffer needs kIdentityFileBytes free bytes from offset.
void VhdxImageIdentity::Write(uint8_t *buffer, int offset) const
{
    std::memset(buffer + offset, 0, kIdentityFileBytes);
    Utilities::WriteGuid(image_guid, buffer, offset);
    Utilities::WriteGuid(parent_guid, buffer, offset + 16);
    Utilities::WriteUInt32LE(has_parent, buffer, offset + 32);
    // 256 UTF-16 units fill the 512 bytes; a longer path is cut there.
    std::wstring cut = parent_path.substr(0, 256);
    Utilities::WriteWideText(cut.c_str(), buffer, offset + 36, 512);
}

VhdxImageIdentity *VhdxImageIdentity::Parse(const uint8_t *buffer, int offset)
{
    auto *identity = new VhdxImageIdentity;
    identity->image_guid = Utilities::ReadGuid(buffer, offset);
    identity->parent_guid = Utilities::ReadGuid(buffer, offset + 16);
    identity->has_parent = Utilities::ReadUInt32LE(buffer, offset + 32);
    identity->parent_path = Utilities::BytesToWideString(buffer, offset + 36, 256);
    return identity;
}

// Returns null when the file cannot be opened, a read throws, or fewer than kIdentityFileBytes
// arrive, so a partly written identity is never parsed. The caller owns the result.
VhdxImageIdentity *ReadIdentityFile(const char *path)
{
    QjStream file;
    if (!file.Open(path, O_RDONLY, 0444))
        return nullptr;
    uint8_t buffer[kIdentityFileBytes];
    uint32_t n = 0;
    try {
        n = file.ReadFully(buffer, 0, kIdentityFileBytes);
    } catch (const std::exception &) {
        n = 0;
    }
    file.Close();
    if (n != kIdentityFileBytes)
        return nullptr;
    return VhdxImageIdentity::Parse(buffer, 0);
}

bool WriteIdentityFile(const VhdxImageIdentity &identity, const char *path)
{
    uint8_t buffer[kIdentityFileBytes];
    identity.Write(buffer, 0);
    QjStream file;
    // O_TRUNC drops earlier content, and a newly created file is accessible to its owner only.
    if (!file.Open(path, O_RDWR | O_CREAT | O_TRUNC, 0600))
        return false;
    bool ok = true;
    try {
        file.Write(buffer, 0, kIdentityFileBytes);
    } catch (const std::exception &) {
        ok = false;
    }
    file.Close();
    return ok;
}

// ---- the device volume ----

errinfo *GetDeviceVolumeId(qvr_t *session, char *out, size_t capacity, char **type_out)
{
    // The media database server is selected first because the calls below depend on it.
    mmdb_server(session->qvr_server);
    mm_device_info info{};
    errinfo *e = mm_get_device_info(session->qvr_mm_handle, nullptr, &info, &session->sc.qvr_ssid);
    if (e) {
        msg_post(MSG_STDERR, e);
        return e;
    }
    const char *name = info.di_text[0] ? info.di_text[0] : "";
    vol_lst *list = nullptr;
    e = get_volumes_byname(name, &list, 1, 1200);
    // A lookup without a match is reported on stderr but still returns null, with out and
    // *type_out untouched. A caller that must notice this has to preset them.
    if (!e && (!list || !list->vol)) {
        msg_print(10048, 82005, MSG_STDERR, "Cannot lookup volume %s\n", ARGDESC_STRING, name);
    } else if (!e) {
        char text[128];
        qj_strlcpy(out, qjui_to_string(&list->vol->v_volid, text, 1), capacity);
        // A copy owned by the caller, since the volume list is freed below.
        if (type_out)
            *type_out = xstrdup(list->vol->v_ftype ? list->vol->v_ftype : "");
    } else {
        msg_post(MSG_STDERR, e);
    }
    // Both are released on success and on failure alike. The name used in the message above points
    // into info, so info must not be freed any earlier.
    vol_lst_free_all(list);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info), &info);
    return e;
}

// ---- the manager ----

CVhdxMbsMgr::CVhdxMbsMgr(const ExtentList *extents, const char *server_name,
                         const char *client_name, const char *pool_name,
                         const char *director_volume_id, int, int64_t volume_size,
                         uint8_t plex_count, const char *save_set_name, const char *volume_id,
                         const char *volume_path, attr **metadata, int64_t *size_out,
                         const attr *save_set_attributes)
    : extents_(extents), plex_count_(plex_count), save_set_name_(save_set_name),
      volume_id_(volume_id), volume_path_(volume_path), server_name_(server_name),
      client_name_(client_name), pool_name_(pool_name), director_volume_id_(director_volume_id),
      volume_size_(volume_size), size_out_(size_out), metadata_(metadata),
      save_set_attributes_(save_set_attributes)
{}

CVhdxMbsMgr::~CVhdxMbsMgr()
{
    // Joins the emitters first, so that no thread is still using the extent lists or identity
    // files when they are deleted below.
    FreeEmitters();
    std::vector<std::wstring> all = extent_list_paths_;
    all.insert(all.end(), identity_paths_.begin(), identity_paths_.end());
    for (const std::wstring &wide : all) {
        std::string path = narrow_of(wide);
        if (qj_unlink(path.c_str()) < 0)
            DPRINTF(3, "Could not delete the file %s: err = %d\n", path.c_str(), errno);
    }
}

void CVhdxMbsMgr::ReadPolicyAttributes()
{
    MbsState &st = mbs_state();
    struct Slot {
        const char *name;
        std::string &text;
        bool &present;
    } slots[] = {{"*policy action jobid", st.job_id, st.has_job_id},
                 {"*policy name", st.policy_name, st.has_policy_name},
                 {"*policy workflow name", st.workflow_name, st.has_workflow_name},
                 {"*policy action name", st.action_name, st.has_action_name}};
    // A missing attribute and an empty one both give an empty text; only the present flag tells
    // them apart.
    for (Slot &slot : slots) {
        const char *value = attrlist_getvalue(save_set_attributes_, slot.name);
        slot.present = value != nullptr;
        slot.text = value ? value : "";
    }
}

// Starts the emitters one after another and keeps those that obtained a save session. Success
// means at least two sessions, with st.active, plex_count_ and threads_ set for the later steps.
// On an error, channels already in the table stay there with their threads until FreeEmitters or
// DeletePlexSaveSets releases them.
errinfo *CVhdxMbsMgr::SpawnEmitters(int32_t requested, int32_t synthesis)
{
    MbsState &st = mbs_state();
    if (requested < 2 || requested > kMaxPlexes)
        requested = requested < 2 ? 2 : kMaxPlexes;
    st.requested = requested;
    st.synthesis = synthesis;
    // Only forgets the pointers without freeing the channels, so an earlier run must have gone
    // through FreeEmitters.
    for (EmitterChannel *&slot : st.table)
        slot = nullptr;
    st.active.clear();
    if (!st.session_counter)
        st.session_counter = qj_atomic_new(0);
    freed_ = false;
    int32_t got = 0;
    for (int32_t k = 0; k < requested; ++k) {
        EmitterChannel *channel = EmitterChannel::Create();
        st.spawn_event = qj_event_new();
        // Counts sessions obtained, not attempts, so a failed attempt uses up no number. If the
        // second emitter gets no session, the third again has index 1 and the same "<1>" prefix.
        channel->plex_index = got;
        // Outside synthesis the first emitter is handed the director's own session state.
        if (got == 0 && !synthesis)
            channel->session_state = get_qvr_t_varp();
        if (!EmitterChannel::Init(channel, server_name_, client_name_, pool_name_, save_set_name_,
                                  director_volume_id_, synthesis)) {
            qj_event_destroy(st.spawn_event);
            st.spawn_event = nullptr;
            // The channel is not in the table yet, so FreeEmitters would miss it and it has to be
            // freed here.
            EmitterChannel::Free(channel);
            return msg_create(158608, 55000, "Creation of Emitter unsuccessfull for plex %d\n",
                              ARGDESC_INT, int_text(k).c_str());
        }
        ReadPolicyAttributes();
        channel->volume_size = volume_size_;
        if (!EmitterChannel::StartThread(channel, plex_emitter_start)) {
            qj_event_destroy(st.spawn_event);
            st.spawn_event = nullptr;
            EmitterChannel::Free(channel);
            return msg_create(158609, 55000,
                              "Spawning of emitter thread unsuccessfull for plex %d\n", ARGDESC_INT,
                              int_text(k).c_str());
        }
        st.table[k] = channel;
        // The spawn event is a single field of the shared state, so the next emitter may start
        // only after this one has signalled. From then on session_obtained is settled for this
        // channel.
        qj_event_wait(st.spawn_event);
        if (channel->session_obtained)
            ++got;
        qj_event_destroy(st.spawn_event);
        st.spawn_event = nullptr;
    }
    // Adding 0 is an atomic read of the counter.
    int32_t n = qj_atomic_exchange_add(st.session_counter, 0);
    std::vector<EmitterChannel *> dismissed;
    if (!(requested == 2 && n < 2)) {
        // Three sessions are cut down to two. Slot 2 is tried first, then slot 1: with sessions in
        // slots 0, 1 and 3, slot 2 has none and slot 1 is dismissed. Slot 0 is never chosen, as it
        // may hold the director's own session.
        if (n == 3) {
            for (int slot : {2, 1}) {
                EmitterChannel *c = st.table[slot];
                if (c && c->session_obtained) {
                    c->not_required = 1;
                    c->session_obtained = 0;
                    dismissed.push_back(c);
                    qj_atomic_decrement(st.session_counter);
                    break;
                }
            }
        }
        // Reverses the table for two or four requests. With four sessions the spawn order 0, 1, 2,
        // 3 becomes 3, 2, 1, 0, which puts the director's session last. StartEmitters gives the
        // last active channel index 0 and the driver's metadata, so this order matters.
        if (requested == 4) {
            std::swap(st.table[0], st.table[3]);
            std::swap(st.table[1], st.table[2]);
        } else {
            std::swap(st.table[0], st.table[1]);
        }
        // The dismissed emitter reads the table after its go: only now.
        for (EmitterChannel *c : dismissed) {
            c->go_signalled = 1;
            qj_event_signal(c->go_event);
        }
        for (int32_t slot = 0; slot < requested; ++slot)
            if (st.table[slot] && st.table[slot]->session_obtained)
                st.active.push_back(st.table[slot]);
        // Read again because a dismissal lowered the counter. The list and the counter must agree,
        // since plex_count_ is taken from the counter and later used to index the list.
        n = qj_atomic_exchange_add(st.session_counter, 0);
        if (static_cast<int32_t>(st.active.size()) != n)
            return msg_create(158611, 55000,
                              "Emitter list count (%d) and obtained plex count (%d) not in sync\n",
                              ARGDESC_INT, int_text(static_cast<long>(st.active.size())).c_str(),
                              ARGDESC_INT, int_text(n).c_str());
        if (n >= 2) {
            plex_count_ = static_cast<uint8_t>(n);
            threads_.assign(static_cast<size_t>(n), nullptr);
            return nullptr;
        }
    }
    return msg_create(158610, 55000,
                      "Number of save sessions obtained is %d. Hence falling back up to non MBS "
                      "backup using a single plex\n",
                      ARGDESC_INT, int_text(n).c_str());
}

// Needs the plex_count_ set by SpawnEmitters. Splits the volume's extents among the plexes and
// writes one list file for each; the identity files are only named here, and StartEmitters writes
// them.
errinfo *CVhdxMbsMgr::PreparePlexFiles()
{
    std::vector<ExtentList> parts = SplitExtentsEvenly(*extents_, plex_count_);
    // A fresh installation may not have its temporary directory yet.
    if (const char *tmp = qj_get_tmpdir())
        qj_mkdirpath(tmp, 0700);
    extent_list_paths_.clear();
    identity_paths_.clear();
    for (int i = 0; i < plex_count_; ++i) {
        Guid guid;
        Utilities::CreateGuid(&guid);
        char guid_text[128];
        Utilities::GuidToString(guid, guid_text);
        char name[256];
        std::snprintf(name, sizeof name, "plex_%s.%s", guid_text, "extents");
        std::wstring extents_path = temp_file_path(name);
        if (i < static_cast<int>(parts.size()) &&
            !WriteExtentListFile(parts[static_cast<size_t>(i)], extents_path.c_str()))
            DPRINTF(1, "Extent list file %s not written\n", narrow_of(extents_path).c_str());
        // Recorded even if writing failed, so that entry i of both path lists keeps belonging to
        // plex i.
        extent_list_paths_.push_back(extents_path);
        std::snprintf(name, sizeof name, "plex_template_%s.%s", guid_text, "vhdx_temp");
        identity_paths_.push_back(temp_file_path(name));
    }
    ReadPolicyAttributes();
    return nullptr;
}

// Sets the plexes up one at a time, as each image needs the identity of the one before it. The
// director writes an identity to file i, the emitter replaces it with the identity for its child,
// and the director reads that back and writes it to file i + 1. With four plexes, i runs 0 to 3
// while index runs 3 to 0.
errinfo *CVhdxMbsMgr::StartEmitters()
{
    MbsState &st = mbs_state();
    VhdxImageIdentity *identity = nullptr;
    PlexRecord *record = nullptr;
    try {
        if (st.active.size() < plex_count_ || identity_paths_.size() < plex_count_)
            throw std::runtime_error("The emitters and their files are not prepared");
        int32_t index = plex_count_ - 1;
        identity = VhdxImageIdentity::CreateNew();
        for (int i = 0; i < plex_count_; ++i) {
            const std::string identity_path = narrow_of(identity_paths_[static_cast<size_t>(i)]);
            const std::string extents_path = narrow_of(extent_list_paths_[static_cast<size_t>(i)]);
            // Must be on disk before the record goes out, because the record tells the emitter
            // where to find it.
            if (!WriteIdentityFile(*identity, identity_path.c_str()))
                throw std::runtime_error("QjStream::Write error.");
            EmitterChannel *channel = st.active[static_cast<size_t>(i)];
            record = PlexRecord::Create(0, i, i, save_set_name_, volume_id_, volume_path_,
                                        identity_path.c_str(), extents_path.c_str());
            // The flush pushes the record into the pipe. Left in the director's buffer, it could
            // keep the emitter waiting for data while the director waits for the ready event.
            if (!xdr_plex_record(&channel->director_writer, record) ||
                !XDR_CONTROL(&channel->director_writer, XDR_CTL_FLUSH, nullptr))
                throw std::runtime_error("The plex record could not be sent");
            PlexRecord::Free(record);
            // Cleared so that the handler below does not free the record a second time.
            record = nullptr;
            channel->ends_own_save_set = 1;
            channel->plex_index = index;
            // Index 0 is the last plex started. It reports into the driver's metadata and size and
            // leaves ending the save set to the driver. All of this is set before the go event,
            // after which the emitter may read it.
            if (index == 0) {
                channel->attribute_holder = metadata_;
                channel->size_out = size_out_;
                channel->ends_own_save_set = 0;
            }
            channel->volume_size = volume_size_;
            channel->not_required = 0;
            threads_[static_cast<size_t>(i)] = channel->thread;
            // Remembered because release_emitters gives the go to any channel without this mark,
            // and wait_for_all_emitters waits only for marked ones.
            channel->go_signalled = 1;
            qj_event_signal(channel->go_event);
            EmitterChannel::WaitReady(channel);
            if (channel->failed_unready)
                throw std::runtime_error("An emitter failed before its image was set up");
            // The last image has no child, so there is no identity to read back.
            if (i == plex_count_ - 1)
                break;
            delete identity;
            identity = ReadIdentityFile(identity_path.c_str());
            if (!identity)
                throw std::runtime_error("QjStream::Read error");
            --index;
        }
    } catch (const std::exception &e) {
        // Emitters already started keep running after this; release_emitters joins them and
        // dismisses the ones still waiting for their go.
        DPRINTF(1, "CVhdxMbsMgr::StartEmitters() failure. exception message %s\n", e.what());
        PlexRecord::Free(record);
        delete identity;
        return msg_create(155195, 5000, "Unable to start all the split savesets.\n");
    }
    delete identity;
    return nullptr;
}

// Joins the emitters in rotation: the front one is tried, and if still busy it moves to the back.
// A null return requires each active channel to have received its go, returned null and cleared
// in_progress.
errinfo *wait_for_all_emitters(CVhdxMbsMgr *manager)
{
    MbsState &st = mbs_state();
    std::vector<EmitterChannel *> running;
    for (EmitterChannel *channel : st.active)
        if (channel->go_signalled && channel->thread)
            running.push_back(channel);
    std::vector<EmitterChannel *> finished;
    while (!running.empty()) {
        EmitterChannel *channel = running.front();
        running.erase(running.begin());
        // Sent on each round, which is why synthesis polls with a short sleep below and does not
        // block on one thread.
        if (st.synthesis)
            qvr_save_inactivity_keepalive();
        void *result = nullptr;
        int rc = qj_thread_tryjoin(channel->thread, &result);
        if (rc == 0) {
            if (result != nullptr)
                DPRINTF(1,
                        "wait_for_multiple_threads(): thread startup proc failed with error code "
                        "%lu\n",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(result)));
            // Or-ed in, so a failure the emitter recorded itself is not lost.
            channel->failed |= result != nullptr;
            qj_thread_destroy(channel->thread);
            // Tells release_emitters that this thread has already been joined.
            channel->thread = nullptr;
            finished.push_back(channel);
        } else if (rc == QJERR_EBUSY) {
            running.push_back(channel);
            // With synthesis the director's session needs its keep-alives.
            if (st.synthesis)
                qj_thread_sleep(1000);
            else
                qj_thread_wait_finished(channel->thread);
        } else {
            // Not joinable: the emitter's end is unknown, so it counts as failed.
            channel->failed = 1;
            finished.push_back(channel);
        }
    }
    for (size_t i = 0; i < manager->threads_.size(); ++i)
        manager->threads_[i] = nullptr;
    // Init sets in_progress to 1, so an emitter that returned normally without clearing it still
    // counts as incomplete. The message names only the first such channel.
    for (EmitterChannel *channel : st.active)
        if (channel->failed || channel->in_progress || !channel->go_signalled)
            return msg_create(158615, 55000,
                              "The plex emitter for the save set '%s' did not complete its "
                              "save.\n",
                              ARGDESC_STRING, channel->save_set_name);
    return nullptr;
}

// Rebuilt on each call in the order of st.active, so the reference shows new content after the
// next call. It is empty once FreeEmitters has run.
std::vector<std::string> &CVhdxMbsMgr::GetPlexPaths()
{
    plex_paths_.clear();
    for (EmitterChannel *channel : mbs_state().active)
        plex_paths_.emplace_back(channel->plex_path);
    return plex_paths_;
}

errinfo *CVhdxMbsMgr::SetPlexAttributes()
{
    MbsState &st = mbs_state();
    if (plex_count_ == 0 || st.active.size() < plex_count_)
        return msg_create(155197, 5000,
                          "Plex information is not available as the plex count is 0 \n");
    attrlist_add(metadata_, "*BBB_MBS_PLEX_COUNT", int_text(plex_count_).c_str());
    const int named = plex_count_ == 4 ? 4 : 2;
    for (int i = 0; i < named; ++i) {
        char name[64];
        // The names count from 1: entry 0 of st.active becomes "*BBB_MBS_PLEX_1_PATH".
        std::snprintf(name, sizeof name, "*BBB_MBS_PLEX_%d_PATH", i + 1);
        attrlist_add(metadata_, name, st.active[static_cast<size_t>(i)]->plex_path);
    }
    return nullptr;
}

// Has to run before FreeEmitters, which empties the table. After a good normal backup with three
// sessions, only the dismissed emitter's save set goes; with synthesis or failed set, each save
// set of an emitter's own session does. An error does not stop the loop, and the last one is
// returned.
errinfo *CVhdxMbsMgr::DeletePlexSaveSets(bool failed)
{
    MbsState &st = mbs_state();
    // Joins the threads first, so that no emitter is still writing to a save set being deleted and
    // the flags tested below are final.
    release_emitters();
    errinfo *last = nullptr;
    for (int32_t slot = 0; slot < st.requested; ++slot) {
        EmitterChannel *channel = st.table[slot];
        // The director's own save set is the driver's, whatever happened.
        if (!channel || !channel->own_session)
            continue;
        bool temporary = st.synthesis || failed || channel->in_progress || channel->not_required;
        if (!temporary)
            continue;
        if (errinfo *e = delete_ss_ex(&channel->plex_save_set_id))
            last = e;
    }
    return last;
}

void CVhdxMbsMgr::release_emitters()
{
    MbsState &st = mbs_state();
    for (int32_t slot = 0; slot < st.requested && slot < kMaxPlexes; ++slot) {
        EmitterChannel *channel = st.table[slot];
        if (!channel || !channel->thread)
            continue;
        // An emitter still waiting for its go would make the join below hang. not_required is set
        // before the signal, so the emitter finds it when it wakes.
        if (!channel->go_signalled) {
            channel->not_required = 1;
            channel->go_signalled = 1;
            qj_event_signal(channel->go_event);
        }
        void *result = nullptr;
        qj_thread_join(channel->thread, &result);
        channel->failed |= result != nullptr;
        qj_thread_destroy(channel->thread);
        // Makes a second call harmless, which is needed because DeletePlexSaveSets and
        // FreeEmitters both come through here.
        channel->thread = nullptr;
    }
}

void CVhdxMbsMgr::FreeEmitters()
{
    // Lets the destructor run after an explicit call; SpawnEmitters clears the flag again.
    if (freed_)
        return;
    MbsState &st = mbs_state();
    release_emitters();
    for (int32_t slot = 0; slot < kMaxPlexes; ++slot) {
        EmitterChannel::Free(st.table[slot]);
        st.table[slot] = nullptr;
    }
    // These entries point to the channels just freed, so they must not outlive them.
    st.active.clear();
    freed_ = true;
}

// The director of a multi-stream (plex) backup: it spawns two to four
// emitter threads, each with a backup session (CVhdxMbsMgr::SpawnEmitters),
// cuts the volume's extents into equal shares and writes them to extent list
// files (PreparePlexFiles), starts the emitters one after another so that
// each image is the parent of the next (StartEmitters), waits for all of
// them and records or deletes the plex save sets. Also what the director and
// the emitters share: the emitter channel, the plex record sent over it, the
// image identity file and the device volume look-up.
//
// Process-wide state (MbsState, one multi-stream save per process at a
// time): requested count, synthesis flag, the emitter table of 4 slots in
// spawn order (reordered into start order), the session counter (atomic;
// emitters increment, the director decrements when it dismisses), the spawn
// event, the four policy texts. Hand-over is by events: a channel's fields
// are written by the director before its go event and read by the emitter
// after it; the emitter signals the spawn event on every path before go and
// the ready event on every path after it, so no director wait outlives an
// emitter. The director's channel copies and the table are freed only after
// every started thread was joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"
#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

struct attr;
struct errinfo;
struct qj_atomic;
struct qj_event;
struct qj_thread;
struct qvr_t;

constexpr int kMaxPlexes = 4;
constexpr size_t kPlexNameBytes = 1536;
constexpr size_t kPlexPathBytes = 12288;

struct EmitterChannel {
    int32_t pipe_a_read, pipe_a_write, pipe_b_read, pipe_b_write;
    qj_event *ready_event;
    qj_thread *thread;
    qj_event *go_event;
    XDR emitter_reader, emitter_writer;
    int32_t director_read, director_write;
    XDR director_reader, director_writer;
    qvr_t *session_state;
    int32_t plex_index;
    const char *server_name, *client_name, *pool_name;  // borrowed
    char save_set_name[kPlexNameBytes];
    const char *director_volume_id;  // borrowed
    int64_t *size_out;
    attr **attribute_holder;
    int32_t ends_own_save_set;
    char device_volume_id[kPlexNameBytes];
    char plex_path[kPlexPathBytes];
    qjui_t plex_save_set_id;
    int64_t volume_size;
    int32_t not_required;
    int32_t in_progress;
    int32_t session_obtained;
    // Beyond the record. ready_given: the emitter published the next
    // identity; failed_unready: it failed before that and signalled ready
    // only to release the director (both written before the ready event).
    // failed: the emitter's end was a failure (read after the join).
    int32_t ready_given;
    int32_t failed_unready;
    int32_t failed;
    int32_t go_signalled;
    int32_t own_session;  // 1 when the emitter opened the session itself
    int32_t readers_open, writers_open;

    // A zeroed channel with all descriptors -1 (caller frees with Free).
    static EmitterChannel *Create();
    // Pipes, the director's XDR handles, both events and the save set name
    // ("<%u>%s" for plex save sets); false when any of them is not made.
    static bool Init(EmitterChannel *channel, const char *server, const char *client,
                     const char *pool, const char *save_set_name, const char *director_volume_id,
                     int synthesis);
    // 155186 / 155187 printed and false when the thread is not made or started.
    static bool StartThread(EmitterChannel *channel, void *(*procedure)(void *));
    static bool WaitReady(EmitterChannel *channel);
    static bool WaitGo(EmitterChannel *channel);
    // The thread object must be joined (or never started) before.
    static void Free(EmitterChannel *channel);
    static bool OpenDirectorReader(EmitterChannel *channel);
    static bool OpenDirectorWriter(EmitterChannel *channel);
    static bool OpenEmitterReader(EmitterChannel *channel);
    static bool OpenEmitterWriter(EmitterChannel *channel);
};

struct MbsState {
    int32_t requested = 0;
    int32_t synthesis = 0;
    EmitterChannel *table[kMaxPlexes] = {};
    std::vector<EmitterChannel *> active;
    qj_atomic *session_counter = nullptr;
    qj_event *spawn_event = nullptr;
    std::string job_id, policy_name, workflow_name, action_name;
    bool has_job_id = false, has_policy_name = false, has_workflow_name = false,
         has_action_name = false;
};
// The one multi-stream save of the process.
MbsState &mbs_state();

// Sent once over pipe A; the five texts are owned (malloc'd).
struct PlexRecord {
    int32_t operation;
    int32_t plex_number;
    int32_t started;
    char *save_set_name;
    char *volume_id;
    char *volume_path;
    char *identity_path;
    char *extent_list_path;
    char *reserved;

    static PlexRecord *Create(int32_t operation, int32_t plex_number, int32_t started,
                              const char *save_set_name, const char *volume_id,
                              const char *volume_path, const char *identity_path,
                              const char *extent_list_path);
    static void Free(PlexRecord *record);
};
// Texts bounded to 12,288 bytes when decoded; XDR_FREE releases them.
bool xdr_plex_record(XDR *xdrs, PlexRecord *record);

struct VhdxImageIdentity {
    Guid image_guid;
    Guid parent_guid;
    uint32_t has_parent = 0;
    std::wstring parent_path;  // at most 256 units are written

    // A random GUID, no parent.
    static VhdxImageIdentity *CreateNew();
    // A random GUID, child of a parent with that GUID and relative path.
    static VhdxImageIdentity *CreateChild(const Guid &parent, const std::wstring &parent_path);
    // The 1024-byte file form at buffer + offset (zeros after byte 548).
    void Write(uint8_t *buffer, int offset) const;
    // A new identity from 548 bytes at buffer + offset.
    static VhdxImageIdentity *Parse(const uint8_t *buffer, int offset);
};
constexpr int kIdentityFileBytes = 1024;
// The 1024 bytes of path as an identity, or none (file missing or short).
VhdxImageIdentity *ReadIdentityFile(const char *path);
// False when the file cannot be written whole.
bool WriteIdentityFile(const VhdxImageIdentity &identity, const char *path);

// The volume id (text form 1) of the session's device into out; 10048
// printed and out untouched when the device's volume is not known. type_out
// (may be null) gets a malloc'd copy of the volume's media type.
errinfo *GetDeviceVolumeId(qvr_t *session, char *out, size_t capacity, char **type_out);

class CVhdxMbsMgr {
public:
    // Texts and lists are the caller's and outlive the manager; unused is 0.
    CVhdxMbsMgr(const ExtentList *extents, const char *server_name, const char *client_name,
                const char *pool_name, const char *director_volume_id, int unused,
                int64_t volume_size, uint8_t plex_count, const char *save_set_name,
                const char *volume_id, const char *volume_path, attr **metadata, int64_t *size_out,
                const attr *save_set_attributes);
    // Removes the temporary files; releases emitters still alive (dismissed,
    // joined) and frees the channels left.
    ~CVhdxMbsMgr();

    // 158610 with fewer than two sessions; the obtained count otherwise.
    errinfo *SpawnEmitters(int32_t requested, int32_t synthesis);
    errinfo *PreparePlexFiles();
    // 155195 when a record cannot be sent or an emitter failed before ready.
    errinfo *StartEmitters();
    std::vector<std::string> &GetPlexPaths();
    errinfo *SetPlexAttributes();
    // Every plex save set of an own session that is temporary (with
    // synthesis all, without only those not finished, or all when failed).
    errinfo *DeletePlexSaveSets(bool failed = false);
    // Dismisses emitters never started, joins every thread and frees the
    // channels; idempotent.
    void FreeEmitters();
    void ReadPolicyAttributes();

    uint8_t PlexCount() const { return plex_count_; }
    const std::vector<std::wstring> &ExtentListPaths() const { return extent_list_paths_; }
    const std::vector<std::wstring> &IdentityPaths() const { return identity_paths_; }

private:
    friend errinfo *wait_for_all_emitters(CVhdxMbsMgr *manager);
    void release_emitters();

    const ExtentList *extents_;
    std::vector<std::string> plex_paths_;
    std::vector<std::wstring> extent_list_paths_;
    std::vector<std::wstring> identity_paths_;
    uint8_t plex_count_;
    const char *save_set_name_, *volume_id_, *volume_path_;
    const char *server_name_, *client_name_, *pool_name_, *director_volume_id_;
    std::vector<qj_thread *> threads_;
    int64_t volume_size_;
    int64_t *size_out_;
    attr **metadata_;
    const attr *save_set_attributes_;
    bool freed_ = false;
};

// Joins every started emitter (a keep-alive on the director's session each
// round with synthesis); an emitter that failed or did not finish fails it
// with 158615.
errinfo *wait_for_all_emitters(CVhdxMbsMgr *manager);

// The thread procedure (Part of the emitter, plex_emitter.cpp).
void *plex_emitter_start(void *channel);

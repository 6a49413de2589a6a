// The backup session a plex emitter opens for itself through the plug-in
// library (CQXBackupSessionMgr, built from a BackupSessionInfo), and the
// extent list file through which the multi-stream director hands each
// emitter its share of the volume.
//
// State of CQXBackupSessionMgr: built -> prepared (PrepareSession, once) ->
// open (StartSession succeeded; session_open_ 1, state_ the calling
// thread's) -> closed (EndSession succeeded; 0, absent). A failed start
// leaves 0, a failed end leaves 1. The manager owns its request texts and
// the library's result; it never ends a session itself and never frees the
// info. One manager per thread; managers share nothing.
//
// Extent list file: a signed 32-bit count n, then n 24-byte StreamExtent
// records, host (little-endian) byte order; the writer truncates, so the
// file is exactly 4 + 24n bytes.
#pragma once

#include <cstdint>
#include <string>

#include "backup/blockbased/image/stream.h"
#include "qvr/libqxp/qxp_intf.h"

struct errinfo;
struct qvr_t;

// Every text a private copy (malloc'd); absent texts are null.
struct BackupSessionInfo {
    char *server_name;
    char *client_name;
    char *save_set_name;
    char *policy_name;
    char *workflow_name;  // kept, not forwarded
    char *action_name;    // kept, not forwarded
    char *policy_action_job_id;
    char *pool_name;
    int32_t level;        // index into the library's level names; 1 is "full"
    int32_t backup_type;  // always 1
};

// None (155183 posted to standard error) without a server, client or save
// set name; pool and the policy texts may be null.
BackupSessionInfo *CreateBackupSessionInfo(const char *server_name, const char *client_name,
                                           const char *save_set_name, const char *pool_name,
                                           int32_t level, const char *policy_action_job_id,
                                           const char *policy_name, const char *workflow_name,
                                           const char *action_name);
// Null is accepted.
void FreeBackupSessionInfo(BackupSessionInfo *info);

class CQXSessionMgr {
public:
    virtual errinfo *PrepareSession() = 0;
    virtual errinfo *StartSession() = 0;
    virtual errinfo *ReservedHook1() = 0;
    virtual errinfo *EndSession() = 0;
    virtual errinfo *ReservedHook2() = 0;
    virtual ~CQXSessionMgr() = default;
};

class CQXBackupSessionMgr : public CQXSessionMgr {
public:
    // info and the volume id text are borrowed and must outlive the manager.
    CQXBackupSessionMgr(const BackupSessionInfo *info, const char *device_volume_id);
    // Releases the request and the result; an open session stays open.
    ~CQXBackupSessionMgr() override;
    // Fills the request from the info; never fails.
    errinfo *PrepareSession() override;
    // Errors of the library come back as 6211 (code 5000) with its text.
    errinfo *StartSession() override;
    errinfo *ReservedHook1() override { return nullptr; }
    errinfo *EndSession() override;
    errinfo *ReservedHook2() override { return nullptr; }
    // Aborts the open session with the library's default reason.
    void Abort();

    bool SessionOpen() const { return session_open_ == 1; }
    const qxp_backup_request &Request() const { return request_; }
    const backup_out_st *Result() const { return result_; }

private:
    const BackupSessionInfo *info_;
    int32_t session_open_ = 0;
    qxp_backup_request request_{};
    backup_out_st *result_ = nullptr;
    qvr_t *session_state_ = nullptr;
    const char *device_volume_id_;
    // The request's texts point into these.
    std::string server_, client_, save_set_, volume_id_, policy_, job_id_, pool_;
};

// A list of StreamExtent records; count mirrors the list's size.
class StreamExtentList {
public:
    explicit StreamExtentList(int32_t count)
        : extents(static_cast<size_t>(count < 0 ? 0 : count)), count(count < 0 ? 0 : count)
    {}
    virtual ~StreamExtentList() = default;
    // As WriteExtentListFile for the list held.
    bool WriteToFile(const wchar_t *path) const;

    ExtentList extents;
    int32_t count;
};

// False without touching a file for an empty list or a null path, or when
// the file cannot be opened; a write error throws "QjStream::Write error.".
bool WriteExtentListFile(const ExtentList &extents, const wchar_t *path);
// A new list the caller deletes, or none for a null path or a file that does
// not open. A file shorter than its header throws "QjStream::Read error"; a
// negative count or fewer records than the count a plain std::exception.
StreamExtentList *ReadExtentListFile(const wchar_t *path);

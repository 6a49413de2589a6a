// The plex emitters' own backup sessions through the plug-in library and the
// extent list files of the multi-stream director.
#include "backup/blockbased/save/session_mgr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

#include "backup/blockbased/image/device_streams.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_util.h"

namespace {

constexpr size_t kPathBytes = 12288;
// Size of one transfer. It is not a multiple of the 24-byte record (65536 / 24 leaves 16), so a
// piece may end inside a record; the data moves as plain bytes, so this does no harm.
constexpr int32_t kPiece = 65536;

char *copy_or_null(const char *text)
{
    return text ? xstrdup(text) : nullptr;
}

bool has_text(const char *text)
{
    return text && *text;
}

// The library's error as 6211 with its text; the library's object released.
errinfo *library_error(qxp_errinfo *e)
{
    // Built before the release, because e->text must not be read once pfn_free has run. A null
    // text becomes an empty one, as %s needs a string.
    errinfo *out = msg_create(6211, 5000, "%s", ARGDESC_STRING, e->text ? e->text : "");
    if (e->pfn_free)
        e->pfn_free(e);
    return out;
}

// The buffer must hold kPathBytes bytes, the bound given to the conversion; a negative return
// means the path could not be converted.
bool utf8_path(const wchar_t *path, char *out)
{
    size_t len = 0;
    return qj_wcs_to_utf8s(out, path, kPathBytes, &len) >= 0;
}

}  // namespace

BackupSessionInfo *CreateBackupSessionInfo(const char *server_name, const char *client_name,
                                           const char *save_set_name, const char *pool_name,
                                           int32_t level, const char *policy_action_job_id,
                                           const char *policy_name, const char *workflow_name,
                                           const char *action_name)
{
    // Checked before anything is allocated, so a refusal leaves nothing to release. Only null is
    // refused; an empty text passes.
    if (!server_name || !client_name || !save_set_name) {
        msg_post(MSG_STDERR,
                 msg_create(155183, 55000,
                            "Unable to construct the backup information from the given inputs"));
        return nullptr;
    }
    auto *info = static_cast<BackupSessionInfo *>(xcalloc(1, sizeof(BackupSessionInfo)));
    info->server_name = xstrdup(server_name);
    info->client_name = xstrdup(client_name);
    info->save_set_name = xstrdup(save_set_name);
    info->pool_name = copy_or_null(pool_name);
    info->policy_action_job_id = copy_or_null(policy_action_job_id);
    info->policy_name = copy_or_null(policy_name);
    info->workflow_name = copy_or_null(workflow_name);
    info->action_name = copy_or_null(action_name);
    info->level = level;
    info->backup_type = 1;
    return info;
}

void FreeBackupSessionInfo(BackupSessionInfo *info)
{
    if (!info)
        return;
    // Every owned text has to stand in this list; a text field added to the struct but not here
    // would leak. Absent texts need no test, since free accepts null.
    for (char *text :
         {info->server_name, info->client_name, info->save_set_name, info->policy_name,
          info->workflow_name, info->action_name, info->policy_action_job_id, info->pool_name})
        std::free(text);
    std::free(info);
}

CQXBackupSessionMgr::CQXBackupSessionMgr(const BackupSessionInfo *info,
                                         const char *device_volume_id)
    : info_(info), device_volume_id_(device_volume_id)
{}

CQXBackupSessionMgr::~CQXBackupSessionMgr()
{
    if (request_.params && request_.params->pfn_free)
        request_.params->pfn_free(request_.params);
    request_.params = nullptr;
    if (result_ && result_->pfn_free)
        result_->pfn_free(result_);
    result_ = nullptr;
    session_state_ = nullptr;
}

errinfo *CQXBackupSessionMgr::PrepareSession()
{
    // The request holds bare pointers, so the texts are copied into members that live as long as
    // it does. Assigning a string can move its characters, so each c_str is taken again after the
    // assignment.
    server_ = info_->server_name;
    client_ = info_->client_name;
    save_set_ = info_->save_set_name;
    request_.server = server_.c_str();
    request_.client = client_.c_str();
    request_.ssname = save_set_.c_str();
    request_.type = static_cast<uint32_t>(info_->backup_type);
    request_.level = static_cast<uint32_t>(info_->level);
    // A list from an earlier call is released first, or preparing again would leak it.
    if (request_.params && request_.params->pfn_free)
        request_.params->pfn_free(request_.params);
    request_.params = qxp_attr_list_new();
    volume_id_ = device_volume_id_ ? device_volume_id_ : "";
    request_.preferred_volume_id = volume_id_.c_str();
    // With a policy the request carries the policy and job id, and pool and retention are cleared;
    // without one it is the reverse. An empty policy name counts as none. For example, policy
    // "Gold" with no job id gives has_policy 1 and jobid_str "", not null.
    if (has_text(info_->policy_name)) {
        policy_ = info_->policy_name;
        job_id_ = info_->policy_action_job_id ? info_->policy_action_job_id : "";
        request_.has_policy = 1;
        request_.policy = policy_.c_str();
        request_.jobid_str = job_id_.c_str();
        request_.pool = nullptr;
        request_.retention = 0;
    } else {
        pool_ = info_->pool_name ? info_->pool_name : "";
        request_.has_policy = 0;
        request_.policy = nullptr;
        request_.jobid_str = nullptr;
        request_.pool = info_->pool_name ? pool_.c_str() : nullptr;
        // The expression is evaluated here, on each prepare, not when the session starts.
        request_.retention = static_cast<uint64_t>(qvr_getdate("1 year"));
    }
    return nullptr;
}

errinfo *CQXBackupSessionMgr::StartSession()
{
    // The result of an earlier start is released and cleared before the library gets the address,
    // so that the old object is neither leaked nor released twice.
    if (result_ && result_->pfn_free)
        result_->pfn_free(result_);
    result_ = nullptr;
    qxp_errinfo *e = qxp_start_backup_session(&request_, &result_);
    if (e)
        return library_error(e);
    msg_print(155184, 0, MSG_STDERR, "Successfully started the backup session\n");
    session_open_ = 1;
    session_state_ = get_qvr_t_varp();
    return nullptr;
}

errinfo *CQXBackupSessionMgr::EndSession()
{
    // Needed for the call only: its content is not read, and it is released whether the end
    // succeeded or failed.
    qxp_attr_list *out = qxp_attr_list_new();
    qxp_errinfo *e = qxp_end_backup_session(nullptr, 0, 0, out);
    errinfo *result = nullptr;
    if (e) {
        result = library_error(e);
    } else {
        msg_print(155185, 0, MSG_STDERR, "Successfully closed the backup session\n");
        session_open_ = 0;
        session_state_ = nullptr;
    }
    if (out && out->pfn_free)
        out->pfn_free(out);
    return result;
}

void CQXBackupSessionMgr::Abort()
{
    qxp_errinfo *e = qxp_abort_session(nullptr);
    if (e && e->pfn_free)
        e->pfn_free(e);
}

bool StreamExtentList::WriteToFile(const wchar_t *path) const
{
    return WriteExtentListFile(extents, path);
}

bool WriteExtentListFile(const ExtentList &extents, const wchar_t *path)
{
    if (extents.empty() || !path)
        return false;
    // Keeps the count and the byte total within int32_t: with 24-byte records at most 89,478,485
    // pass, which is 2,147,483,640 bytes.
    if (extents.size() > static_cast<size_t>(INT32_MAX / sizeof(StreamExtent)))
        return false;
    char narrow[kPathBytes];
    if (!utf8_path(path, narrow))
        return false;
    QjStream file;
    // Truncated: a longer earlier file of the name would leave its tail.
    if (!file.Open(narrow, O_RDWR | O_CREAT | O_TRUNC, 0600))
        return false;
    // A write error is thrown, so the close sits in a destructor that also runs during unwinding.
    struct Closer {
        QjStream &stream;
        ~Closer() { stream.Close(); }
    } closer{file};
    int32_t n = static_cast<int32_t>(extents.size());
    uint8_t header[4];
    std::memcpy(header, &n, 4);
    file.Write(header, 0, 4);
    file.WriteInPieces(reinterpret_cast<const uint8_t *>(extents.data()), 0,
                       n * static_cast<int32_t>(sizeof(StreamExtent)), kPiece);
    return true;
}

StreamExtentList *ReadExtentListFile(const wchar_t *path)
{
    if (!path)
        return nullptr;
    char narrow[kPathBytes];
    if (!utf8_path(path, narrow))
        return nullptr;
    QjStream file;
    if (!file.Open(narrow, O_RDONLY, 0444))
        return nullptr;
    struct Closer {
        QjStream &stream;
        ~Closer() { stream.Close(); }
    } closer{file};
    uint8_t header[4];
    file.Read(header, 0, 4);
    int32_t n = 0;
    std::memcpy(&n, header, 4);
    // The count is checked against the file before anything is allocated.
    struct stat st {};
    bool sized = ::stat(narrow, &st) == 0;
    // Worked out in 64 bits, since a damaged count times 24 could overflow 32. With n = 3, want is
    // 76: a 75-byte file is refused, while a longer one is accepted and its tail ignored.
    const int64_t want = 4 + static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(StreamExtent));
    if (n < 0 || !sized || want > st.st_size || want - 4 > INT32_MAX)
        throw std::exception();
    auto *list = new StreamExtentList(n);
    uint8_t *records = reinterpret_cast<uint8_t *>(list->extents.data());
    int32_t bytes = n * static_cast<int32_t>(sizeof(StreamExtent));
    // For 5000 records, 120000 bytes, the loop reads 65536 and then 54464.
    for (int32_t done = 0; done < bytes;) {
        int32_t piece = bytes - done < kPiece ? bytes - done : kPiece;
        if (file.ReadFully(records, done, piece) != static_cast<uint32_t>(piece)) {
            // The list is a bare pointer and must be deleted by hand; closer still closes the file
            // as the exception leaves.
            delete list;
            throw std::exception();
        }
        done += piece;
    }
    return list;
}

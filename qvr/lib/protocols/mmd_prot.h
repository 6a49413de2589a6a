// Client stubs of the media daemon's program 390104 version 5 and their
// argument records (one record per procedure, MM_<NAME>_args).
//
// Every stub takes its arguments, then the CLIENT handle, then the caller's
// storage for the result. It zeroes that storage, calls with a 25-second
// time-out and returns the storage on success; on any RPC failure it releases
// what a partial decode allocated, leaves the storage zeroed and returns
// absent (the reason is the handle's: clnt_geterrinfo). A void-result stub
// returns a non-absent token on success; a bool-result stub stores the bool
// in the caller's 32-bit integer. An absent handle or storage is a failure.
// The stubs keep no state and are reentrant; calls on one handle must not
// overlap. The session layer sends the one-way procedures itself with a zero
// time-out (mm_save.h, mm_recover.h); these stubs always wait for the reply.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct CLIENT;

constexpr unsigned long QVRMMD_PROG = 390104;
constexpr unsigned long QVRMMD_VERS = 5;
constexpr long MM_CALL_TIMEOUT_SEC = 25;

enum : unsigned long {
    MM_NULL = 0,
    MM_SSTART = 1,
    MM_CHUNK = 2,
    MM_MARK = 3,
    MM_SEND = 4,
    MM_CRSTART = 5,
    MM_RSTART32 = 6,
    MM_RETRIEVE = 7,
    MM_REND32 = 8,
    MM_DEACTIVATE = 9,
    MM_CHECK = 10,
    MM_CLONESTART = 13,
    MM_CLONEEND = 14,
    MM_READ_LABEL = 11,
    MM_WRITE_LABEL = 12,
    MM_MONITOR_DEVICE = 15,
    MM_ICHUNK_SETUP = 16,
    MM_ICHUNK = 17,
    MM_SETUP_SAVE_SESSION = 18,
    MM_SETUP_RECOVER_SESSION = 19,
    MM_SETUP_CLONE_SAVE_SESSION = 20,
    MM_SETUP_CLONE_RECOVER_SESSION = 21,
    MM_RECOVER_SPACE = 22,
    MM_CHECK_FS = 23,
    MM_IREC_SETUP = 24,
    MM_IRETRIEVE = 25,
    MM_ICLONE_SETUP = 26,
    MM_ONE_ICHUNK = 27,
    MM_BUFFERDONE = 28,
    MM_CRSTART_A = 29,
    MM_SET_BACKUP_STATUS = 30,
    MM_GET_DEVICE_AND_HOST = 31,
    MM_LOAD_BACKUP_IMAGE = 32,
    MM_HANDOFF = 35,
    MM_REND64 = 36,
    MM_RSTART64 = 37,
    MM_SSTART64 = 38,
    MM_CHUNK64 = 39,
    MM_MARK64 = 40,
    MM_SEND64 = 41,
    MM_ICHUNK_SETUP64 = 42,
    MM_ICHUNK64 = 43,
    MM_READ_LABEL64 = 44,
    MM_WRITE_LABEL64 = 45,
    MM_CHECK_FS64 = 46,
    MM_ONE_ICHUNK64 = 47,
    MM_LOAD_BACKUP_IMAGE64 = 48,
    MM_SET_RECOVER_STATUS = 49,
    MM_DIRECT_FILE_SAVE = 50,
    MM_DIRECT_FILE_PRECOMMIT = 51,
    MM_DIRECT_FILE_MORE_ROOM = 52,
    MM_DIRECT_FILE_RETRIEVE = 53,
    MM_DIRECT_FILE_RETRIEVE_BCNT = 54,
    MM_SSTARTNEW = 55,
    MM_DAR_RETRIEVE = 56,
    MM_READ = 57,
    MM_CRSTART_NEW = 58,
    MM_RSTART_NEW = 59,
    MM_STATUS = 60,
    MM_SHUTDOWN = 61,
    MM_SET_RUN_TYPE = 62,
    MM_GET_VOL_INFO = 63,
    MM_RSTART_NEW_2 = 64,
    MM_SSTARTNEW_2 = 65,
    MM_CR_UPDATE64 = 66,
    MM_DIRECT_FILE_SAVE_ERROR = 67,
    MM_GET_DEVICE_INFO = 68,
    MM_DIRECT_FILE_SETUP = 69,
    MM_RECOV_UPDATE_ATTRS = 70,
    MM_GET_DEVICE_INFO_2 = 71,
    MM_SEND64_2 = 72,
    MM_GET_DEVICE_INFO_3 = 73,
    MM_SSTART_EXT = 74,
    MM_GET_ACTIVE_SESSIONID = 75,
    MM_DIRECT_FILE_SETUP_2 = 76,
};

typedef int32_t ndmp_bridge_status;

// Longest text of the clone recover starts.
constexpr uint32_t MM_CRSTART_TEXT_MAX = 256;

// Argument records, fields in wire order. Texts are qvrname strings (at
// most 1536 bytes) unless the comment says otherwise.
// The 32-bit forms carry short save-set and volume ids and short times.
struct MM_SSTART_args {
    ss_t *ss;
    uint32_t value;
    ssid_t ssid;
};  // ss5_t on the wire
struct MM_CHUNK_args {
    ssid_t ssid;
    chunk_t chunk;
};
struct MM_MARK_args {
    ssid_t ssid;
    unsigned long nfiles;
};
struct MM_SEND_args {
    ssid_t ssid;
    bool_t flag;
    unsigned long nfiles;
};
// Recover lists behind two present flags; texts of at most 256 bytes.
struct MM_CRSTART_args {
    rlist_t **list;
    char *text;
};
struct MM_RSTART32_args {
    char **name;
    rlist_t **list;
    uint32_t value;
};
struct MM_READ_LABEL_args {
    char *name;
    vol_t *vol;
    bool_t flag;
};  // vol5_t on the wire
struct MM_WRITE_LABEL_args {
    char *name;
    vol_t *vol;
};
struct MM_ICHUNK_SETUP_args {
    ssid_t ssid;
    unsigned long version;
};
struct MM_ICHUNK_args {
    ssid_t ssid;
    ichunks_t chunks;
};
struct MM_SETUP_CLONE_RECOVER_SESSION_args {
    rlist_t **list;
};
struct MM_CHECK_FS_args {
    stage5_t stage;
};
struct MM_ONE_ICHUNK_args {
    ssid_t ssid;
    ichunk_t chunk;
};
struct MM_CRSTART_A_args {
    rlist_t **list;
    char *text;
    attr *attrs;
};
struct MM_LOAD_BACKUP_IMAGE_args {
    volid_t volid;
    int32_t value;
};
struct MM_RSTART64_args {
    char **name;
    rlist_t **list;
    uint32_t value;
};
struct MM_DIRECT_FILE_RETRIEVE_args {
    uint32_t recover_id;
    char separator;
};
struct MM_READ_args {
    rlist_t **list;
    uint32_t value;
};
struct MM_CRSTART_NEW_args {
    rlist_t **list;
    char *text;
    attr *attrs;
};
struct MM_RSTART_NEW_args {
    char **name;
    rlist_t **list;
    uint32_t v1;
    uint32_t v2;
};
struct MM_RSTART_NEW_2_args {
    char **name;
    rlist_t **list;
    uint32_t value;
    attr *attrs;
};
struct MM_RETRIEVE_args {
    uint32_t recover_id;
};
struct MM_REND32_args {
    uint32_t recover_id;
};
struct MM_DEACTIVATE_args {
    deactivate_req req;
};
struct MM_CHECK_args {
    char *name1;
    char *name2;
};
struct MM_CLONESTART_args {
    attr **attrs;
};  // two present flags
struct MM_CLONEEND_args {
    uint32_t value;
};
struct MM_MONITOR_DEVICE_args {
    char *name[4];
};
struct MM_SETUP_SAVE_SESSION_args {
    char *name;
    uint32_t value;
};
struct MM_SETUP_RECOVER_SESSION_args {
    char *name;
};
struct MM_SETUP_CLONE_SAVE_SESSION_args {
    attr **attrs;
};  // two present flags
struct MM_RECOVER_SPACE_args {
    char *name;
    attr **attrs;
};  // two present flags
struct MM_IREC_SETUP_args {
    uint32_t recover_id;
    unsigned long version;
};
struct MM_IRETRIEVE_args {
    uint32_t recover_id;
};
struct MM_ICLONE_SETUP_args {
    ichunk_setup_results results;
};
struct MM_SET_BACKUP_STATUS_args {
    ssid_t ssid;
    ndmp_bridge_status status;
    uint64_t v1;
    attr *attrs;
    uint64_t v2;
};
struct MM_HANDOFF_args {
    ssid_t ssid;
    handoff_cmd cmd;
    handoff_info info;
};
struct MM_REND64_args {
    uint32_t recover_id;
};
struct MM_SSTART64_args {
    ss_t *ss;
    int64_t value;
    ssid_t ssid;
};
struct MM_CHUNK64_args {
    ssid_t ssid;
    chunk_t chunk;
};
struct MM_MARK64_args {
    ssid_t ssid;
    uint64_t nfiles;
};
struct MM_SEND64_args {
    ssid_t ssid;
    bool_t flag;
    uint64_t nfiles;
};
struct MM_ICHUNK_SETUP64_args {
    ssid_t ssid;
    unsigned long version;
};
struct MM_ICHUNK64_args {
    ssid_t ssid;
    ichunks_t chunks;
};
struct MM_READ_LABEL64_args {
    char *name;
    vol_t *vol;
    bool_t flag;
};
struct MM_WRITE_LABEL64_args {
    char *name;
    vol_t *vol;
};
struct MM_CHECK_FS64_args {
    stage_t stage;
};
struct MM_ONE_ICHUNK64_args {
    ssid_t ssid;
    ichunk_t chunk;
};
struct MM_LOAD_BACKUP_IMAGE64_args {
    volid_t volid;
    int32_t value;
};
struct MM_SET_RECOVER_STATUS_args {
    ndmp_bridge_status status;
    uint64_t value;
};
struct MM_DIRECT_FILE_SAVE_args {
    ssid_t ssid;
    char separator;
};
struct MM_DIRECT_FILE_PRECOMMIT_args {
    ssid_t ssid;
    uint64_t value;
    bool_t flag;
};
struct MM_DIRECT_FILE_MORE_ROOM_args {
    ssid_t ssid;
    uint64_t value;
};
struct MM_DIRECT_FILE_RETRIEVE_BCNT_args {
    uint32_t recover_id;
    uint64_t value;
};
struct MM_SSTARTNEW_args {
    ss_t *ss;
    int64_t value;
    ssid_t ssid;
    uint32_t jobid;
};
struct MM_DAR_RETRIEVE_args {
    uint32_t value;
};
struct MM_STATUS_args {
    mmd_context_t ctx;
};
struct MM_SHUTDOWN_args {
    mmd_context_t ctx;
};
struct MM_SET_RUN_TYPE_args {
    mmd_context_t ctx;
};
struct MM_GET_VOL_INFO_args {
    bool_t flag;
};
struct MM_SSTARTNEW_2_args {
    ss_t *ss;
    int64_t value;
    ssid_t ssid;
    attr *attrs;
};
struct MM_CR_UPDATE64_args {
    ssid_t ssid;
    uint64_t nfiles;
    uint64_t nbytes;
};
struct MM_DIRECT_FILE_SAVE_ERROR_args {
    ssid_t ssid;
    char *name;
};
struct MM_GET_DEVICE_INFO_args {
    ssid_t ssid;
    attr *attrs;
};
struct MM_DIRECT_FILE_SETUP_args {
    dfa_setup_info *info;
    char separator;
    attr *attrs;
};
struct MM_RECOV_UPDATE_ATTRS_args {
    uint32_t value;
    attr *attrs;
};
struct MM_GET_DEVICE_INFO_2_args {
    ssid_t ssid;
    attr *attrs;
};
struct MM_SEND64_2_args {
    ssid_t ssid;
    bool_t flag;
    uint64_t nfiles;
    attr *attrs;
};
// The first node travels inline; at least one node.
struct MM_GET_DEVICE_INFO_3_args {
    ssid_lst ssids;
    attr *attrs;
};
struct MM_SSTART_EXT_args {
    ssid_cid_lst *ssids;
    attr *attrs;
};
struct MM_GET_ACTIVE_SESSIONID_args {
    attr *attrs;
};
struct MM_DIRECT_FILE_SETUP_2_args {
    dfa_setup_info *info;
    char separator;
    attr *attrs;
};

bool_t xdr_MM_SSTART_args(XDR *xdrs, MM_SSTART_args *a);
bool_t xdr_MM_CHUNK_args(XDR *xdrs, MM_CHUNK_args *a);
bool_t xdr_MM_MARK_args(XDR *xdrs, MM_MARK_args *a);
bool_t xdr_MM_SEND_args(XDR *xdrs, MM_SEND_args *a);
bool_t xdr_MM_CRSTART_args(XDR *xdrs, MM_CRSTART_args *a);
bool_t xdr_MM_RSTART32_args(XDR *xdrs, MM_RSTART32_args *a);
bool_t xdr_MM_READ_LABEL_args(XDR *xdrs, MM_READ_LABEL_args *a);
bool_t xdr_MM_WRITE_LABEL_args(XDR *xdrs, MM_WRITE_LABEL_args *a);
bool_t xdr_MM_ICHUNK_SETUP_args(XDR *xdrs, MM_ICHUNK_SETUP_args *a);
bool_t xdr_MM_ICHUNK_args(XDR *xdrs, MM_ICHUNK_args *a);
bool_t xdr_MM_SETUP_CLONE_RECOVER_SESSION_args(XDR *xdrs, MM_SETUP_CLONE_RECOVER_SESSION_args *a);
bool_t xdr_MM_CHECK_FS_args(XDR *xdrs, MM_CHECK_FS_args *a);
bool_t xdr_MM_ONE_ICHUNK_args(XDR *xdrs, MM_ONE_ICHUNK_args *a);
bool_t xdr_MM_CRSTART_A_args(XDR *xdrs, MM_CRSTART_A_args *a);
bool_t xdr_MM_LOAD_BACKUP_IMAGE_args(XDR *xdrs, MM_LOAD_BACKUP_IMAGE_args *a);
bool_t xdr_MM_RSTART64_args(XDR *xdrs, MM_RSTART64_args *a);
bool_t xdr_MM_DIRECT_FILE_RETRIEVE_args(XDR *xdrs, MM_DIRECT_FILE_RETRIEVE_args *a);
bool_t xdr_MM_READ_args(XDR *xdrs, MM_READ_args *a);
bool_t xdr_MM_CRSTART_NEW_args(XDR *xdrs, MM_CRSTART_NEW_args *a);
bool_t xdr_MM_RSTART_NEW_args(XDR *xdrs, MM_RSTART_NEW_args *a);
bool_t xdr_MM_RSTART_NEW_2_args(XDR *xdrs, MM_RSTART_NEW_2_args *a);
bool_t xdr_MM_RETRIEVE_args(XDR *xdrs, MM_RETRIEVE_args *a);
bool_t xdr_MM_REND32_args(XDR *xdrs, MM_REND32_args *a);
bool_t xdr_MM_DEACTIVATE_args(XDR *xdrs, MM_DEACTIVATE_args *a);
bool_t xdr_MM_CHECK_args(XDR *xdrs, MM_CHECK_args *a);
bool_t xdr_MM_CLONESTART_args(XDR *xdrs, MM_CLONESTART_args *a);
bool_t xdr_MM_CLONEEND_args(XDR *xdrs, MM_CLONEEND_args *a);
bool_t xdr_MM_MONITOR_DEVICE_args(XDR *xdrs, MM_MONITOR_DEVICE_args *a);
bool_t xdr_MM_SETUP_SAVE_SESSION_args(XDR *xdrs, MM_SETUP_SAVE_SESSION_args *a);
bool_t xdr_MM_SETUP_RECOVER_SESSION_args(XDR *xdrs, MM_SETUP_RECOVER_SESSION_args *a);
bool_t xdr_MM_SETUP_CLONE_SAVE_SESSION_args(XDR *xdrs, MM_SETUP_CLONE_SAVE_SESSION_args *a);
bool_t xdr_MM_RECOVER_SPACE_args(XDR *xdrs, MM_RECOVER_SPACE_args *a);
bool_t xdr_MM_IREC_SETUP_args(XDR *xdrs, MM_IREC_SETUP_args *a);
bool_t xdr_MM_IRETRIEVE_args(XDR *xdrs, MM_IRETRIEVE_args *a);
bool_t xdr_MM_ICLONE_SETUP_args(XDR *xdrs, MM_ICLONE_SETUP_args *a);
bool_t xdr_MM_SET_BACKUP_STATUS_args(XDR *xdrs, MM_SET_BACKUP_STATUS_args *a);
bool_t xdr_MM_HANDOFF_args(XDR *xdrs, MM_HANDOFF_args *a);
bool_t xdr_MM_REND64_args(XDR *xdrs, MM_REND64_args *a);
bool_t xdr_MM_SSTART64_args(XDR *xdrs, MM_SSTART64_args *a);
bool_t xdr_MM_CHUNK64_args(XDR *xdrs, MM_CHUNK64_args *a);
bool_t xdr_MM_MARK64_args(XDR *xdrs, MM_MARK64_args *a);
bool_t xdr_MM_SEND64_args(XDR *xdrs, MM_SEND64_args *a);
bool_t xdr_MM_ICHUNK_SETUP64_args(XDR *xdrs, MM_ICHUNK_SETUP64_args *a);
bool_t xdr_MM_ICHUNK64_args(XDR *xdrs, MM_ICHUNK64_args *a);
bool_t xdr_MM_READ_LABEL64_args(XDR *xdrs, MM_READ_LABEL64_args *a);
bool_t xdr_MM_WRITE_LABEL64_args(XDR *xdrs, MM_WRITE_LABEL64_args *a);
bool_t xdr_MM_CHECK_FS64_args(XDR *xdrs, MM_CHECK_FS64_args *a);
bool_t xdr_MM_ONE_ICHUNK64_args(XDR *xdrs, MM_ONE_ICHUNK64_args *a);
bool_t xdr_MM_LOAD_BACKUP_IMAGE64_args(XDR *xdrs, MM_LOAD_BACKUP_IMAGE64_args *a);
bool_t xdr_MM_SET_RECOVER_STATUS_args(XDR *xdrs, MM_SET_RECOVER_STATUS_args *a);
bool_t xdr_MM_DIRECT_FILE_SAVE_args(XDR *xdrs, MM_DIRECT_FILE_SAVE_args *a);
bool_t xdr_MM_DIRECT_FILE_PRECOMMIT_args(XDR *xdrs, MM_DIRECT_FILE_PRECOMMIT_args *a);
bool_t xdr_MM_DIRECT_FILE_MORE_ROOM_args(XDR *xdrs, MM_DIRECT_FILE_MORE_ROOM_args *a);
bool_t xdr_MM_DIRECT_FILE_RETRIEVE_BCNT_args(XDR *xdrs, MM_DIRECT_FILE_RETRIEVE_BCNT_args *a);
bool_t xdr_MM_SSTARTNEW_args(XDR *xdrs, MM_SSTARTNEW_args *a);
bool_t xdr_MM_DAR_RETRIEVE_args(XDR *xdrs, MM_DAR_RETRIEVE_args *a);
bool_t xdr_MM_STATUS_args(XDR *xdrs, MM_STATUS_args *a);
bool_t xdr_MM_SHUTDOWN_args(XDR *xdrs, MM_SHUTDOWN_args *a);
bool_t xdr_MM_SET_RUN_TYPE_args(XDR *xdrs, MM_SET_RUN_TYPE_args *a);
bool_t xdr_MM_GET_VOL_INFO_args(XDR *xdrs, MM_GET_VOL_INFO_args *a);
bool_t xdr_MM_SSTARTNEW_2_args(XDR *xdrs, MM_SSTARTNEW_2_args *a);
bool_t xdr_MM_CR_UPDATE64_args(XDR *xdrs, MM_CR_UPDATE64_args *a);
bool_t xdr_MM_DIRECT_FILE_SAVE_ERROR_args(XDR *xdrs, MM_DIRECT_FILE_SAVE_ERROR_args *a);
bool_t xdr_MM_GET_DEVICE_INFO_args(XDR *xdrs, MM_GET_DEVICE_INFO_args *a);
bool_t xdr_MM_DIRECT_FILE_SETUP_args(XDR *xdrs, MM_DIRECT_FILE_SETUP_args *a);
bool_t xdr_MM_RECOV_UPDATE_ATTRS_args(XDR *xdrs, MM_RECOV_UPDATE_ATTRS_args *a);
bool_t xdr_MM_GET_DEVICE_INFO_2_args(XDR *xdrs, MM_GET_DEVICE_INFO_2_args *a);
bool_t xdr_MM_SEND64_2_args(XDR *xdrs, MM_SEND64_2_args *a);
bool_t xdr_MM_GET_DEVICE_INFO_3_args(XDR *xdrs, MM_GET_DEVICE_INFO_3_args *a);
bool_t xdr_MM_SSTART_EXT_args(XDR *xdrs, MM_SSTART_EXT_args *a);
bool_t xdr_MM_GET_ACTIVE_SESSIONID_args(XDR *xdrs, MM_GET_ACTIVE_SESSIONID_args *a);
bool_t xdr_MM_DIRECT_FILE_SETUP_2_args(XDR *xdrs, MM_DIRECT_FILE_SETUP_2_args *a);

// Stubs (the handle and result storage last; see the top of the file).
void *clntmm_null_5(CLIENT *clnt, void *unused);
// The result holds the handle's reply stream positioned after the reply
// header: read the recover data from it before the next call on the handle.
mmretrieve_reply *clntmm_retrieve_5(uint32_t recover_id, CLIENT *clnt, mmretrieve_reply *res);
void *clntmm_deactivate_5(deactivate_req *req, CLIENT *clnt, void *unused);
void *clntmm_check_5(const char *name1, const char *name2, CLIENT *clnt, void *unused);
sstart_reply *clntmm_clonestart_5(attr **attrs, CLIENT *clnt, sstart_reply *res);
mm_reply *clntmm_cloneend_5(uint32_t value, CLIENT *clnt, mm_reply *res);
void *clntmm_monitor_device_5(const char *n1, const char *n2, const char *n3, const char *n4,
                              CLIENT *clnt, void *unused);
void *clntmm_setup_save_session_5(const char *name, uint32_t value, CLIENT *clnt, void *unused);
void *clntmm_setup_recover_session_5(const char *name, CLIENT *clnt, void *unused);
void *clntmm_setup_clone_save_session_5(attr **attrs, CLIENT *clnt, void *unused);
void *clntmm_recover_space_5(const char *name, attr **attrs, CLIENT *clnt, void *unused);
ichunk_setup_results *clntmm_irec_setup_5(uint32_t recover_id, unsigned long version, CLIENT *clnt,
                                          ichunk_setup_results *res);
// As clntmm_retrieve_5.
mmretrieve_reply *clntmm_iretrieve_5(uint32_t recover_id, CLIENT *clnt, mmretrieve_reply *res);
int32_t *clntmm_iclone_setup_5(ichunk_setup_results *results, CLIENT *clnt, int32_t *res);
void *clntmm_bufferdone_5(CLIENT *clnt, void *unused);
mm_reply *clntmm_set_backup_status_5(const ssid_t *ssid, ndmp_bridge_status status, uint64_t v1,
                                     attr *attrs, uint64_t v2, CLIENT *clnt, mm_reply *res);
mm_host_device_reply *clntmm_get_device_and_host_5(CLIENT *clnt, mm_host_device_reply *res);
mm_handoff_reply *clntmm_handoff_5(const ssid_t *ssid, handoff_cmd cmd, handoff_info *info,
                                   CLIENT *clnt, mm_handoff_reply *res);
sstart_reply *clntmm_sstart64_5(ss_t *ss, int64_t value, const ssid_t *ssid, CLIENT *clnt,
                                sstart_reply *res);
void *clntmm_chunk64_5(const ssid_t *ssid, chunk_t *chunk, CLIENT *clnt, void *unused);
void *clntmm_mark64_5(const ssid_t *ssid, uint64_t nfiles, CLIENT *clnt, void *unused);
mm_reply *clntmm_send64_5(const ssid_t *ssid, bool_t flag, uint64_t nfiles, CLIENT *clnt,
                          mm_reply *res);
ichunk_setup_results *clntmm_ichunk_setup64_5(const ssid_t *ssid, unsigned long version,
                                              CLIENT *clnt, ichunk_setup_results *res);
void *clntmm_ichunk64_5(const ssid_t *ssid, ichunks_t *chunks, CLIENT *clnt, void *unused);
void *clntmm_read_label64_5(const char *name, vol_t *vol, bool_t flag, CLIENT *clnt, void *unused);
void *clntmm_write_label64_5(const char *name, vol_t *vol, CLIENT *clnt, void *unused);
void *clntmm_check_fs64_5(stage_t *stage, CLIENT *clnt, void *unused);
void *clntmm_one_ichunk64_5(const ssid_t *ssid, ichunk_t *chunk, CLIENT *clnt, void *unused);
mm_reply *clntmm_load_backup_image64_5(const volid_t *volid, int32_t value, CLIENT *clnt,
                                       mm_reply *res);
mm_reply *clntmm_set_recover_status_5(ndmp_bridge_status status, uint64_t value, CLIENT *clnt,
                                      mm_reply *res);
// The result is a new name string the caller frees.
char **clntmm_direct_file_save_5(const ssid_t *ssid, char separator, CLIENT *clnt, char **res);
int32_t *clntmm_direct_file_precommit_5(const ssid_t *ssid, uint64_t value, bool_t flag,
                                        CLIENT *clnt, int32_t *res);
int32_t *clntmm_direct_file_more_room_5(const ssid_t *ssid, uint64_t value, CLIENT *clnt,
                                        int32_t *res);
void *clntmm_direct_file_retrieve_bcnt_5(uint32_t recover_id, uint64_t value, CLIENT *clnt,
                                         void *unused);
sstart_reply *clntmm_sstartnew_5(ss_t *ss, int64_t value, const ssid_t *ssid, uint32_t jobid,
                                 CLIENT *clnt, sstart_reply *res);
mm_reply *clntmm_dar_retrieve_5(uint32_t value, CLIENT *clnt, mm_reply *res);
void *clntmm_status_5(mmd_context_t *ctx, CLIENT *clnt, void *unused);
void *clntmm_shutdown_5(mmd_context_t *ctx, CLIENT *clnt, void *unused);
void *clntmm_set_run_type_5(mmd_context_t *ctx, CLIENT *clnt, void *unused);
mm_vol_info_reply *clntmm_get_vol_info_5(bool_t flag, CLIENT *clnt, mm_vol_info_reply *res);
sstart_reply *clntmm_sstartnew_2_5(ss_t *ss, int64_t value, const ssid_t *ssid, attr *attrs,
                                   CLIENT *clnt, sstart_reply *res);
mm_reply *clntmm_cr_update64_5(const ssid_t *ssid, uint64_t nfiles, uint64_t nbytes, CLIENT *clnt,
                               mm_reply *res);
int32_t *clntmm_direct_file_save_error_5(const ssid_t *ssid, const char *name, CLIENT *clnt,
                                         int32_t *res);
mm_device_info_reply *clntmm_get_device_info_5(const ssid_t *ssid, attr *attrs, CLIENT *clnt,
                                               mm_device_info_reply *res);
dfa_setup_reply *clntmm_direct_file_setup_5(dfa_setup_info *info, char separator, attr *attrs,
                                            CLIENT *clnt, dfa_setup_reply *res);
mm_reply *clntmm_recov_update_attrs_5(uint32_t value, attr *attrs, CLIENT *clnt, mm_reply *res);
mm_device_info_reply_v2 *clntmm_get_device_info_2_5(const ssid_t *ssid, attr *attrs, CLIENT *clnt,
                                                    mm_device_info_reply_v2 *res);
send_reply *clntmm_send64_2_5(const ssid_t *ssid, bool_t flag, uint64_t nfiles, attr *attrs,
                              CLIENT *clnt, send_reply *res);
// ssids must hold at least one node.
mm_device_info_reply_v3 *clntmm_get_device_info_3_5(ssid_lst *ssids, attr *attrs, CLIENT *clnt,
                                                    mm_device_info_reply_v3 *res);
sstart_ext_reply *clntmm_sstart_ext_5(ssid_cid_lst *ssids, attr *attrs, CLIENT *clnt,
                                      sstart_ext_reply *res);
activesession_reply *clntmm_get_active_sessionid_5(attr *attrs, CLIENT *clnt,
                                                   activesession_reply *res);
dfa_setup_2_reply *clntmm_direct_file_setup_2_5(dfa_setup_info *info, char separator, attr *attrs,
                                                CLIENT *clnt, dfa_setup_2_reply *res);

// The 32-bit forms and the recover starts.
sstart5_reply *clntmm_sstart_5(ss_t *ss, uint32_t value, const ssid_t *ssid, CLIENT *clnt,
                               sstart5_reply *res);
void *clntmm_chunk_5(const ssid_t *ssid, chunk_t *chunk, CLIENT *clnt, void *unused);
void *clntmm_mark_5(const ssid_t *ssid, unsigned long nfiles, CLIENT *clnt, void *unused);
mm_reply *clntmm_send_5(const ssid_t *ssid, bool_t flag, unsigned long nfiles, CLIENT *clnt,
                        mm_reply *res);
// Texts longer than 256 bytes fail to encode (absent, nothing sent).
crstart_reply *clntmm_crstart_5(rlist_t **list, const char *text, CLIENT *clnt, crstart_reply *res);
rstart_reply *clntmm_rstart32_5(char **name, rlist_t **list, uint32_t value, CLIENT *clnt,
                                rstart_reply *res);
rstatus_reply *clntmm_rend32_5(uint32_t recover_id, CLIENT *clnt, rstatus_reply *res);
void *clntmm_read_label_5(const char *name, vol_t *vol, bool_t flag, CLIENT *clnt, void *unused);
void *clntmm_write_label_5(const char *name, vol_t *vol, CLIENT *clnt, void *unused);
ichunk_setup_results *clntmm_ichunk_setup_5(const ssid_t *ssid, unsigned long version, CLIENT *clnt,
                                            ichunk_setup_results *res);
void *clntmm_ichunk_5(const ssid_t *ssid, ichunks_t *chunks, CLIENT *clnt, void *unused);
void *clntmm_setup_clone_recover_session_5(rlist_t **list, CLIENT *clnt, void *unused);
void *clntmm_check_fs_5(stage5_t *stage, CLIENT *clnt, void *unused);
void *clntmm_one_ichunk_5(const ssid_t *ssid, ichunk_t *chunk, CLIENT *clnt, void *unused);
crstart_reply *clntmm_crstart_a_5(rlist_t **list, const char *text, attr *attrs, CLIENT *clnt,
                                  crstart_reply *res);
mm_reply *clntmm_load_backup_image_5(const volid_t *volid, int32_t value, CLIENT *clnt,
                                     mm_reply *res);
rstatus_reply *clntmm_rend64_5(uint32_t recover_id, CLIENT *clnt, rstatus_reply *res);
rstart_reply *clntmm_rstart64_5(char **name, rlist_t **list, uint32_t value, CLIENT *clnt,
                                rstart_reply *res);
dirct_file_rlist_t *clntmm_direct_file_retrieve_5(uint32_t recover_id, char separator, CLIENT *clnt,
                                                  dirct_file_rlist_t *res);
mm_reply *clntmm_read_5(rlist_t **list, uint32_t value, CLIENT *clnt, mm_reply *res);
crstart_reply *clntmm_crstart_new_5(rlist_t **list, const char *text, attr *attrs, CLIENT *clnt,
                                    crstart_reply *res);
rstart_reply *clntmm_rstart_new_5(char **name, rlist_t **list, uint32_t v1, uint32_t v2,
                                  CLIENT *clnt, rstart_reply *res);
rstart_reply *clntmm_rstart_new_2_5(char **name, rlist_t **list, uint32_t value, attr *attrs,
                                    CLIENT *clnt, rstart_reply *res);

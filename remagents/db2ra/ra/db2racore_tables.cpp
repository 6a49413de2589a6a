// The DB2 agent's definition tables of the wizard's parameter groups, made of
// the module's parameter definitions; the snapshot parameters the module
// layer does not define are plain texts here.
#include "module/parm/tqv_parm_defs.h"
#include "remagents/db2ra/ra/db2racore.h"

namespace {

const tqv_parm_def_t ARRV_ON_DELETE_Parm_Def = {"ARRV_ON_DELETE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAME_IP_Parm_Def = {"FRAME_IP", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_CLONE_FULL_COPY_Parm_Def = {"FRAMV_CLONE_FULL_COPY", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_EXISTING_PIT_Parm_Def = {"FRAMV_EXISTING_PIT", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_IP_TAKE_UNPAIRED_Parm_Def = {"FRAMV_IP_TAKE_UNPAIRED", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_ON_DELETE_Parm_Def = {"FRAMV_ON_DELETE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_RB_OVERRIDE_OTHER_TGTS_Parm_Def = {"FRAMV_RB_OVERRIDE_OTHER_TGTS",
                                                              TQV_PARM_STRING, nullptr,
                                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_RES_USE_POLICY_Parm_Def = {"FRAMV_RES_USE_POLICY", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_SNAP_POOL_Parm_Def = {"FRAMV_SNAP_POOL", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_SNAP_REMOTE_Parm_Def = {"FRAMV_SNAP_REMOTE", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMV_SNAP_TECH_Parm_Def = {"FRAMV_SNAP_TECH", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t OSTRELARRV_SNAP_SUBTYPE_Parm_Def = {"OSTRELARRV_SNAP_SUBTYPE", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DATA_MOVER_Parm_Def = {"QVR_DATA_MOVER", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_MAX_STREAMS_Parm_Def = {"QVR_MAX_STREAMS", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_POST_SNAPSHOT_SCRIPT_Parm_Def = {"QVR_POST_SNAPSHOT_SCRIPT",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PRE_SNAPSHOT_SCRIPT_Parm_Def = {"QVR_PRE_SNAPSHOT_SCRIPT", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNAP_TYPE_Parm_Def = {"QVR_SNAP_TYPE", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNV_DEBUG_LEVEL_Parm_Def = {"QVR_SNV_DEBUG_LEVEL", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNV_DO_PIT_VALIDATION_Parm_Def = {"QVR_SNV_DO_PIT_VALIDATION",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNV_FRAMV_IP_Parm_Def = {"QVR_SNV_FRAMV_IP", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNV_SAVE_PARALLELISM_Parm_Def = {"QVR_SNV_SAVE_PARALLELISM",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNV_SHARED_DIR_Parm_Def = {"QVR_SNV_SHARED_DIR", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNV_SINGLE_LOG_Parm_Def = {"QVR_SNV_SINGLE_LOG", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_STRICT_SYNC_Parm_Def = {"QVR_STRICT_SYNC", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};

}  // namespace

const tqv_parm_def_t *const KRIX_DB2_Wiz_Parms_Defs[] = {
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_SAVESET_BROWSE_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &USER_PSWD_Parm_Def,
    &DB2_ACTION_Parm_Def,
    &DB2_NODE_NAME_Parm_Def,
    &DB2_NODE_NUM_Parm_Def,
    &DB2_ALIAS_Parm_Def,
    &DB2_OPTIONS_Parm_Def,
    &DB2_QUIESCE_Parm_Def,
    &DB2_SESSIONS_Parm_Def,
    &DB2_TBS_LIST_Parm_Def,
    &DB2_USER_Parm_Def,
    &DB2INSTANCE_Parm_Def,
    &DB2PATH_Parm_Def,
    &INSTHOME_Parm_Def,
    &PRECMD_Parm_Def,
    &POSTCMD_Parm_Def,
    &DB2_INSTALL_PATH_Parm_Def,
    nullptr,
};

const tqv_parm_def_t *const KRIX_DB2_Wiz_Extended_Parms_Defs[] = {
    &QVR_DR_FILE_LIST_Parm_Def,
    &QVR_DB2SV_DEBUG_FILE_Parm_Def,
    &QVR_DB2SV_DEBUG_LEVEL_Parm_Def,
    &QVR_DEBUG_FILE_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_HARD_SESSION_LIMIT_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    &DB2_ACS_LAYOUT_CHECK_Parm_Def,
    &DB2_BUFFER_SIZE_Parm_Def,
    &DB2_NUM_BUFFERS_Parm_Def,
    &DB2_PARALLELISM_Parm_Def,
    &DB2_APPLY_QX_LEVELS_Parm_Def,
    &DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_LOG_VOLUME_POOL_Parm_Def,
    &QVR_DB2LOG_RESTORE_DBNAME_Parm_Def,
    &QVR_DB2LOG_RESTORE_PATH_Parm_Def,
    &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_DB2_PREVIOUS_VERSION_Parm_Def,
    &SOURCE_DBNAME_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SAVESET_RETENTION_Parm_Def,
    &DB2_VENDOR_LIB_PATH_Parm_Def,
    &DB2_SKIP_HADR_STANDBY_Parm_Def,
    nullptr,
};

const tqv_parm_def_t *const KRIX_DB2_SMGR_Wiz_Parms_Defs[] = {
    &DB2_ACTION_Parm_Def,
    &DB2_ALIAS_Parm_Def,
    &DB2_APPLY_QX_LEVELS_Parm_Def,
    &DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER_Parm_Def,
    &DB2_BUFFER_SIZE_Parm_Def,
    &DB2_INSTALL_PATH_Parm_Def,
    &DB2_NODE_NAME_Parm_Def,
    &DB2_NODE_NUM_Parm_Def,
    &DB2_NUM_BUFFERS_Parm_Def,
    &DB2_OPTIONS_Parm_Def,
    &DB2_QUIESCE_Parm_Def,
    &DB2_SESSIONS_Parm_Def,
    &DB2_USER_Parm_Def,
    &DB2INSTANCE_Parm_Def,
    &DB2PATH_Parm_Def,
    &OSTRELARRV_SNAP_SUBTYPE_Parm_Def,
    &FRAME_IP_Parm_Def,
    &INSTHOME_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DATA_MOVER_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_PROXY_PFILE_Parm_Def,
    &QVR_SNV_FRAMV_IP_Parm_Def,
    &USER_PSWD_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &QVR_SNAP_TYPE_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    &RESTORE_TYPE_ORDER_Parm_Def,
    &FRAMV_SNAP_POOL_Parm_Def,
    &FRAMV_SNAP_TECH_Parm_Def,
    nullptr,
};

const tqv_parm_def_t *const KRIX_DB2_SMGR_Wiz_Extended_Parms_Defs[] = {
    &ARRV_ON_DELETE_Parm_Def,
    &DB2_PARALLELISM_Parm_Def,
    &DB2_VENDOR_LIB_PATH_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_DB2_PREVIOUS_VERSION_Parm_Def,
    &QVR_DB2LOG_RESTORE_DBNAME_Parm_Def,
    &QVR_DB2LOG_RESTORE_PATH_Parm_Def,
    &QVR_DB2SV_DEBUG_FILE_Parm_Def,
    &QVR_DB2SV_DEBUG_LEVEL_Parm_Def,
    &QVR_DEBUG_FILE_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DR_FILE_LIST_Parm_Def,
    &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_HARD_SESSION_LIMIT_Parm_Def,
    &QVR_LOG_VOLUME_POOL_Parm_Def,
    &QVR_MAX_STREAMS_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    &QVR_POST_SNAPSHOT_SCRIPT_Parm_Def,
    &QVR_PRE_SNAPSHOT_SCRIPT_Parm_Def,
    &QVR_SNV_DEBUG_LEVEL_Parm_Def,
    &QVR_SNV_DO_PIT_VALIDATION_Parm_Def,
    &QVR_SNV_SAVE_PARALLELISM_Parm_Def,
    &QVR_SNV_SHARED_DIR_Parm_Def,
    &QVR_SNV_SINGLE_LOG_Parm_Def,
    &QVR_SAVESET_BROWSE_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SAVESET_RETENTION_Parm_Def,
    &QVR_SNAPSHOT_POSTCMD_Parm_Def,
    &QVR_STRICT_SYNC_Parm_Def,
    &SOURCE_DBNAME_Parm_Def,
    &FRAMV_CLONE_FULL_COPY_Parm_Def,
    &FRAMV_EXISTING_PIT_Parm_Def,
    &FRAMV_IP_TAKE_UNPAIRED_Parm_Def,
    &FRAMV_ON_DELETE_Parm_Def,
    &FRAMV_RB_OVERRIDE_OTHER_TGTS_Parm_Def,
    &FRAMV_RES_USE_POLICY_Parm_Def,
    &FRAMV_SNAP_REMOTE_Parm_Def,
    &DB2_ACS_LAYOUT_CHECK_Parm_Def,
    nullptr,
};

const tqv_parm_def_t *const KRIX_DB2_Wiz_Common_Parms_Defs[] = {nullptr};

const tqv_parm_def_t *const KRIX_DB2_SMGR_Blocked_Parms_Defs[] = {
    &DB2_APPLY_QX_LEVELS_Parm_Def,
    &DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER_Parm_Def,
    &DB2_BUFFER_SIZE_Parm_Def,
    &DB2_NUM_BUFFERS_Parm_Def,
    &DB2_SESSIONS_Parm_Def,
    &DB2_TBS_LIST_Parm_Def,
    &OSTRELARRV_SNAP_SUBTYPE_Parm_Def,
    &FRAME_IP_Parm_Def,
    &QVR_DATA_MOVER_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_SNV_FRAMV_IP_Parm_Def,
    &QVR_SNAP_TYPE_Parm_Def,
    &FRAMV_SNAP_POOL_Parm_Def,
    &FRAMV_SNAP_TECH_Parm_Def,
    nullptr,
};

const tqv_parm_def_t *const KRIX_SMGR_Blocked_Parms_Defs[] = {
    &OSTRELARRV_SNAP_SUBTYPE_Parm_Def, &FRAME_IP_Parm_Def,
    &QVR_DATA_MOVER_Parm_Def,          &QVR_SNV_FRAMV_IP_Parm_Def,
    &QVR_SNAP_TYPE_Parm_Def,           &FRAMV_SNAP_POOL_Parm_Def,
    &FRAMV_SNAP_TECH_Parm_Def,         nullptr,
};

// The XBSA message catalogue, trace lines, the session's messages and the thread's errors.
#include "xbsa/qxbsa_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjobject.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"

const char qxbsa_build_release[] = "Krix XBSA 1.0.1";

namespace {

struct catalog_row {
    int32_t code;
    uint32_t level;
    int long_num;
    const char *long_format;
    int short_num;
    const char *short_text;
    const char *name;
};

const catalog_row catalog_rows[] = {
    {1024, 4, 18746, "changed result code from %s (%d) to %s (%d)", 18747, "changed result code",
     "QXBSA_CHANGE_RESULT"},
    {1025, 4, 18742, "(%d) entering routine %s", 18743, "entering routine", "QXBSA_ENTER"},
    {1026, 4, 18744, "(%d) leaving routine %s with result %s (%d)", 18745, "leaving routine",
     "QXBSA_LEAVE"},
    {1027, 3, 0, "%s", 18748, "Informational Message", "QXBSA_INFORMATION"},
    {1028, 0, 0, "%s", 79948, "Operational Message", "QXBSA_OPERATIONAL_MSG"},
    {1040, 5, 0, "%s: %s (%d)", 0, "", "QXBSA_ENUM_PARAM"},
    {1041, 5, 0, "objectName.objectSpaceName: %s, objectName.pathName: %s", 0, "",
     "QXBSA_OBJECTNAME_PARAM"},
    {1042, 5, 0, "objectOwner.appObjectOwner: %s, objectOwner.bsaObjectOwner: %s", 0, "",
     "QXBSA_OBJECTOWNER_PARAM"},
    {1044, 5, 18853, "Parameter: %s", 0, "", "QXBSA_PARAM_INFO"},
    {1045, 5, 0, "%s: %p", 0, "", "QXBSA_POINTER_PARAM"},
    {1046, 5, 0, "%s: %s", 0, "", "QXBSA_STRING_PARAM"},
    {1047, 5, 0, "%s: %s (%lu)", 0, "", "QXBSA_TIME_PARAM"},
    {1072, 4, 18751, "call sequence only valid with vote BSAVote_ABORT.  Received %s (%d).", 18752,
     "call sequence only valid with vote BSAVote_ABORT.", "QXBSA_RC_ABORT_SEQUENCE"},
    {1073, 1, 18753, "could not allocate %ld bytes of memory for a new %s", 18754,
     "could not allocate memory", "QXBSA_RC_ALLOCATION_FAILURE"},
    {1074, 4, 18755, "received parameter %s with value %s, which is invalid", 18756,
     "received an invalid parameter", "QXBSA_RC_BAD_PARAMETER"},
    {1075, 1, 18749, "option %s exists but no processing code was found!", 18750,
     "option exists but no processing code was found", "QXBSA_RC_INVALID_OPTION"},
    {1076, 2, 18759, "received a network error (Severity %d Number %d): %s", 18760,
     "received a network error", "QXBSA_RC_NETWORK_ERROR"},
    {1077, 2, 18761, "received a retryable network error (Severity %d Number %d): %s", 18762,
     "received a retryable network error", "QXBSA_RC_NETWORK_RETRY"},
    {1078, 1, 18767, "%s is not implemented", 18768, "is not implemented",
     "QXBSA_RC_NOT_IMPLEMENTED"},
    {1079, 7, 18757, "parameter %s is out of range. Valid range %d < %d < %d", 18758,
     "parameter is out of range", "QXBSA_RC_OUT_OF_RANGE"},
    {1080, 1, 18765,
     "the call sequence stack experienced overflow. Index %d of %d reached when leaving routine %s",
     18766, "the call sequence stack experienced overflow", "QXBSA_RC_SEQUENCE_STACK_OVERFLOW"},
    {1081, 1, 18763,
     "the call sequence stack experienced underflow. Index %d of %d reached at routine %s called by %s",
     18764, "the call sequence stack experienced underflow", "QXBSA_RC_SEQUENCE_STACK_UNDERFLOW"},
    {2, 3, 18769,
     "No active object mached the name %s %s that was specified for a BSAMarkObjectInactive() call",
     18770,
     "No active object matched the name that was specified for a BSAMarkObjectInactive() call",
     "BSA_RC_ABORT_ACTIVE_NOT_FOUND"},
    {3, 0, 80946, "System detected error due to: %s. Operation aborted", 18772,
     "System detected error. Operation aborted", "BSA_RC_ABORT_SYSTEM_ERROR"},
    {4, 0, 18773, "There was an authentication failure for ObjectOwner %s %s", 18774,
     "There was an authentication failure", "BSA_RC_AUTHENTICATION_FAILURE"},
    {5, 1, 18775, "The sequence of API calls is incorrect. Must call %s before %s", 18776,
     "The sequence of API calls is incorrect", "BSA_RC_BAD_CALL_SEQUENCE"},
    {6, 1, 18777,
     "The handle used to associate this call with a previous BSAInit() call is invalid because %s",
     18778, "The handle used to associate this call with a previous BSAInit() call is invalid",
     "BSA_RC_BAD_HANDLE"},
    {7, 3, 18779,
     "Buffer is too small to hold the object entry to be returned. %d bytes required for the object entry",
     18780, "Buffer is too small to hold the object entry to be returned",
     "BSA_RC_BUFFER_TOO_SMALL"},
    {8, 1, 18799, "The description field contained too many characters (%d >= %d)", 18800,
     "The description field contained too many characters", "BSA_RC_DESCRIPTION_TOO_LONG"},
    {9, 1, 18809, "The objectSpaceName field contained too many characters (%d >= %d)", 18810,
     "The objectSpaceName field contained too many characters", "BSA_RC_OBJECTSPACENAME_TOO_LONG"},
    {10, 3, 18781, "the new token is invalid because %s", 18782, "the new token is invalid",
     "BSA_RC_INVALID_TOKEN"},
    {11, 3, 18783, "the value specified for vote is invalid: %d", 18784,
     "the value specified for vote is invalid", "BSA_RC_INVALID_VOTE"},
    {12, 1, 18785, "an entry in the environment structure is invalid (%s=%s)", 18786,
     "an entry in the environment structure is invalid", "BSA_RC_INVALID_KEYWORD"},
    {17, 3, 18790, "The %s predicate value of %s does not match the reference value of %s", 18791,
     "no object matching the specified predicate was found", "BSA_RC_NO_MATCH"},
    {27, 1, 18805, "The objectInfo field contained too many characters (%d >= %d)", 18806,
     "The objectInfo field contained too many characters", "BSA_RC_OBJECTINFO_TOO_LONG"},
    {28, 1, 18807, "The objectName field contained too many characters (%d >= %d)", 18808,
     "The objectName field contained too many characters", "BSA_RC_OBJECTNAME_TOO_LONG"},
    {35, 3, 18801, "the objectType is invalid (%d)", 18802, "the objectType is invalid",
     "BSA_RC_INVALID_OBJECTTYPE"},
    {48, 1, 18815, "The appObjectOwner field contained too many characters (%d >= %d)", 18816,
     "The appObjectOwner field contained too many characters", "BSA_RC_APP_OBJECTOWNER_TOO_LONG"},
    {49, 1, 18817, "The bsaObjectOwner field contained too many characters (%d >= %d)", 18818,
     "The bsaObjectOwner field contained too many characters", "BSA_RC_BSA_OBJECTOWNER_TOO_LONG"},
    {50, 1, 18819, "The copyGpName field contained too many characters (%d >= %d)", 18820,
     "The copyGpName field contained too many characters", "BSA_RC_COPYGPNAME_TOO_LONG"},
    {51, 3, 18821, "the copyType field contained an unrecognized value of %d", 18822,
     "the copyType field contained an unrecognized value", "BSA_RC_INVALID_COPYTYPE"},
    {52, 3, 18823,
     "the dataBlock parameter contained inconsistent values: bufferLength: %d, bufferPtr: %ld, numBytes: %d",
     18824, "the dataBlock parameter contained inconsistent values", "BSA_RC_INVALID_DATABLOCK"},
    {53, 3, 18825, "the encodingMethod field contained an unrecognized value of %d", 18826,
     "the encodingMethod field contained an unrecognized value", "BSA_RC_INVALID_ENCODINGMETHOD"},
    {55, 3, 18827, "the objectStatus field contained an unrecognized value of %d", 18828,
     "the objectStatus field contained an unrecognized value", "BSA_RC_INVALID_OBJECTSTATUS"},
    {56, 3, 18829, "a time field contained an unrecognized value of %d", 18830,
     "a time field contained an unrecognized value", "BSA_RC_INVALID_TIME"},
    {57, 3, 18831, "the version field contained an unrecognized value of %d", 18832,
     "the version field contained an unrecognized value", "BSA_RC_INVALID_VERSION"},
    {58, 1, 18833, "The lGName field contained too many characters (%d >= %d)", 18834,
     "The lGName field contained too many characters", "BSA_RC_LGNAME_TOO_LONG"},
    {70, 1, 18846, "The pathName field contained too many characters (%d >= %d)", 18847,
     "The pathName field contained too many characters", "BSA_RC_PATHNAME_TOO_LONG"},
    {71, 1, 18848, "The resourceType field contained too many characters (%d >= %d)", 18849,
     "The resourceType field contained too many characters", "BSA_RC_RESOURCETYPE_TOO_LONG"},
    {72, 1, 18850, "The securityToken field contained too many characters (%d >= %d)", 18851,
     "The securityToken field contained too many characters", "BSA_RC_SECURITYTOKEN_TOO_LONG"},
    {0, 3, 18852, "the function was successful", 18852, "the function was successful",
     "BSA_RC_SUCCESS"},
    {13, 3, 18787, "object matching the specified predicate already exists", 18787,
     "object matching the specified predicate already exists", "BSA_RC_MATCH_EXISTS"},
    {14, 3, 18788,
     "more data is available. Data can be obtained through BSAGetData() or BSAGetNextQueryObject()",
     18788,
     "more data is available. Data can be obtained through BSAGetData() or BSAGetNextQueryObject()",
     "BSA_RC_MORE_DATA"},
    {15, 3, 18789,
     "response has more rules. Remainder of the rules can be obtained through successive BSAGetNextAccessRule() calls",
     18789,
     "response has more rules. Remainder of the rules can be obtained through successive BSAGetNextAccessRule() calls",
     "BSA_RC_MORE_RULES"},
    {16, 3, 18813, "a value must be entered for the new token.  The old token has expired", 18813,
     "a value must be entered for the new token.  The old token has expired",
     "BSA_RC_NULL_NEWTOKEN"},
    {18, 3, 18792, "there is no more data for the current object", 18792,
     "there is no more data for the current object", "BSA_RC_NO_MORE_DATA"},
    {20, 3, 18803, "a data block pointer is required", 18803, "a data block pointer is required",
     "BSA_RC_NULL_DATABLOCK"},
    {21, 3, 18804, "an object name is required", 18804, "an object name is required",
     "BSA_RC_NULL_OBJECTNAME"},
    {22, 3, 18793, "a required pointer parameter is NULL", 18793,
     "a required pointer parameter is NULL", "BSA_RC_NULL_POINTER"},
    {23, 3, 18794, "a rule id is required", 18794, "a rule id is required", "BSA_RC_NULL_RULEID"},
    {25, 3, 18795, "the object is not empty", 18795, "the object is not empty",
     "BSA_RC_OBJECT_NOT_EMPTY"},
    {26, 3, 18796, "there is no copy of the requested object", 18796,
     "there is no copy of the requested object", "BSA_RC_OBJECT_NOT_FOUND"},
    {29, 1, 18797, "this session is not authorized to use this API call", 18797,
     "this session is not authorized to use this API call", "BSA_RC_OPERATION_NOT_AUTHORIZED"},
    {30, 3, 18814, "a value must be entered for the old token", 18814,
     "a value must be entered for the old token", "BSA_RC_NULL_OLDTOKEN"},
    {31, 1, 18811, "the security token has expired and must be updated", 18811,
     "the security token has expired and must be updated", "BSA_RC_SECURITYTOKEN_EXPIRED"},
    {32, 1, 18812, "the transaction was aborted", 18812, "the transaction was aborted",
     "BSA_RC_TRANSACTION_ABORTED"},
    {34, 3, 18798, "a user cannot be deleted while it owns objects", 18798,
     "a user cannot be deleted while it owns objects", "BSA_RC_USER_OWNS_OBJECTS"},
    {59, 3, 18835, "an ApiVersion pointer is required", 18835, "an ApiVersion pointer is required",
     "BSA_RC_NULL_APIVERSION"},
    {60, 3, 18836, "an buffer pointer is required", 18836, "an buffer pointer is required",
     "BSA_RC_NULL_BUFFER"},
    {61, 3, 18837, "an CopyGpName pointer is required", 18837, "an CopyGpName pointer is required",
     "BSA_RC_NULL_COPYGPNAME"},
    {62, 3, 18838, "an CopyId pointer is required", 18838, "an CopyId pointer is required",
     "BSA_RC_NULL_COPYID"},
    {63, 3, 18839, "an environment pointer is required", 18839,
     "an environment pointer is required", "BSA_RC_NULL_ENVIRONMENT"},
    {64, 3, 18840, "an LGName pointer is required", 18840, "an LGName pointer is required",
     "BSA_RC_NULL_LGNAME"},
    {65, 1, 18841, "an ObjectDescriptor pointer is required", 18841,
     "an ObjectDescriptor pointer is required", "BSA_RC_NULL_OBJECTDESCRIPTOR"},
    {66, 1, 18842, "an ObjectOwner pointer is required", 18842,
     "an ObjectOwner pointer is required", "BSA_RC_NULL_OBJECTOWNER"},
    {67, 1, 18843, "a QueryDescriptor pointer is required", 18843,
     "a QueryDescriptor pointer is required", "BSA_RC_NULL_QUERYDESCRIPTOR"},
    {68, 3, 18844, "a SecurityToken pointer is required", 18844,
     "a SecurityToken pointer is required", "BSA_RC_NULL_SECURITYTOKEN"},
    {69, 3, 18845, "a StreamHandle pointer is required", 18845,
     "a StreamHandle pointer is required", "BSA_RC_NULL_STREAM"},
    {1048, 5, 0, "%s: %u", 0, "", "QXBSA_UINT16_PARAM"},
    {1049, 5, 0, "%s: %lu", 0, "", "QXBSA_UINT32_PARAM"},
    {1050, 5, 0, "%s: %lu %lu", 0, "", "QXBSA_UINT64_PARAM"},
};

constexpr size_t catalog_count = sizeof catalog_rows / sizeof catalog_rows[0];
static_assert(catalog_count == 81);

qxbsa_catalog_entry catalog[catalog_count + 1];
qj_once catalog_once = QJ_ONCE_INIT;

const char *const internal_names[] = {
    "_qxbsa_add_recoverlist_rlist_t",
    "_qxbsa_add_savetime_chunk",
    "_qxbsa_add_savetime_chunk_2",
    "_qxbsa_auth_index_session",
    "_qxbsa_auth_session",
    "_qxbsa_calc_hdrlen",
    "_qxbsa_change_result",
    "_qxbsa_check_bsahandle",
    "_qxbsa_check_copygpname",
    "_qxbsa_check_copyid",
    "_qxbsa_check_copytype",
    "_qxbsa_check_datablock",
    "_qxbsa_check_datablock32",
    "_qxbsa_check_description",
    "_qxbsa_check_lgname",
    "_qxbsa_check_qxbsa_index_t",
    "_qxbsa_check_qxbsa_object_t",
    "_qxbsa_check_qxbsa_options_t",
    "_qxbsa_check_qxbsa_query_t",
    "_qxbsa_check_qxbsa_restore_t",
    "_qxbsa_check_qxbsa_saveset_t",
    "_qxbsa_check_qxbsa_sequence_t",
    "_qxbsa_check_objectdescriptor",
    "_qxbsa_check_objectinfo",
    "_qxbsa_check_objectname",
    "_qxbsa_check_objectowner",
    "_qxbsa_check_objectsize",
    "_qxbsa_check_objectstatus",
    "_qxbsa_check_objecttype",
    "_qxbsa_check_querydescriptor",
    "_qxbsa_check_resourcetype",
    "_qxbsa_check_restoreorder",
    "_qxbsa_check_securitytoken",
    "_qxbsa_check_streamhandle",
    "_qxbsa_check_struct_tm",
    "_qxbsa_check_version",
    "_qxbsa_check_xbsa_sequence",
    "_qxbsa_close_create_object_session",
    "_qxbsa_close_file",
    "_qxbsa_close_glr_offsetmap",
    "_qxbsa_close_index_session",
    "_qxbsa_close_options_session",
    "_qxbsa_close_restore_session",
    "_qxbsa_close_saveset_session",
    "_qxbsa_close_session",
    "_qxbsa_compare_copygpname",
    "_qxbsa_compare_copyid",
    "_qxbsa_compare_copytype",
    "_qxbsa_compare_description",
    "_qxbsa_compare_lgname",
    "_qxbsa_compare_objectdescriptor",
    "_qxbsa_compare_objectinfo",
    "_qxbsa_compare_objectname",
    "_qxbsa_compare_objectowner",
    "_qxbsa_compare_objectsize",
    "_qxbsa_compare_objectstatus",
    "_qxbsa_compare_objecttype",
    "_qxbsa_compare_query_result",
    "_qxbsa_compare_querydescriptor",
    "_qxbsa_compare_resourcetype",
    "_qxbsa_compare_restoreorder",
    "_qxbsa_compare_securitytokens",
    "_qxbsa_compare_struct_tm",
    "_qxbsa_compare_version",
    "_qxbsa_copy_copygpname",
    "_qxbsa_copy_copyid",
    "_qxbsa_copy_copytype",
    "_qxbsa_copy_description",
    "_qxbsa_copy_lgname",
    "_qxbsa_copy_objectdescriptor",
    "_qxbsa_copy_objectinfo",
    "_qxbsa_copy_objectname",
    "_qxbsa_copy_objectowner",
    "_qxbsa_copy_objectsize",
    "_qxbsa_copy_objectstatus",
    "_qxbsa_copy_objecttype",
    "_qxbsa_copy_partial_qxbsa_object",
    "_qxbsa_copy_querydescriptor",
    "_qxbsa_copy_resourcetype",
    "_qxbsa_copy_restoreorder",
    "_qxbsa_copy_securitytoken",
    "_qxbsa_copy_struct_tm",
    "_qxbsa_copy_version",
    "_qxbsa_create_filename",
    "_qxbsa_create_message",
    "_qxbsa_create_qxbsa_object_t",
    "_qxbsa_create_qxbsa_object_t_vector",
    "_qxbsa_create_qxbsa_restore_t",
    "_qxbsa_create_qxbsa_saveset_t",
    "_qxbsa_create_qxbsa_session_t",
    "_qxbsa_create_rchnk_t",
    "_qxbsa_create_recov_qxbsa_object_t",
    "_qxbsa_create_resettable_env_vector",
    "_qxbsa_create_rlist_t",
    "_qxbsa_create_saveset_name",
    "_qxbsa_create_xdr_objectdescriptor",
    "_qxbsa_dateStrToTimeT",
    "_qxbsa_decode_opaque_data",
    "_qxbsa_decode_saverec",
    "_qxbsa_dedup_restore_session_progress",
    "_qxbsa_delete_char_vector",
    "_qxbsa_delete_qxbsa_message_t",
    "_qxbsa_delete_qxbsa_object_t",
    "_qxbsa_delete_qxbsa_object_t_vector",
    "_qxbsa_delete_qxbsa_restore_t",
    "_qxbsa_delete_qxbsa_saveset_t",
    "_qxbsa_delete_qxbsa_session_t",
    "_qxbsa_delete_query_results",
    "_qxbsa_delete_xdr_objectdescriptor",
    "_qxbsa_disable_glr_processing",
    "_qxbsa_do_enter",
    "_qxbsa_do_pop",
    "_qxbsa_dump_env",
    "_qxbsa_dump_obj_desc_i18n",
    "_qxbsa_dump_obj_name_i18n",
    "_qxbsa_dump_query_desc_i18n",
    "_qxbsa_duplicate_char_vector",
    "_qxbsa_enable_glr_processing",
    "_qxbsa_encode_save_dosdir",
    "_qxbsa_endMultiObjectRestore",
    "_qxbsa_end_dedup_session",
    "_qxbsa_enter",
    "_qxbsa_filter_query_results",
    "_qxbsa_find_aes_encryption",
    "_qxbsa_find_compression",
    "_qxbsa_find_encryption",
    "_qxbsa_find_function",
    "_qxbsa_find_message",
    "_qxbsa_find_object",
    "_qxbsa_find_previous_xbsa_function",
    "_qxbsa_find_result_string",
    "_qxbsa_flush_message_list",
    "_qxbsa_getNextQueryObject",
    "_qxbsa_get_client_attributes",
    "_qxbsa_get_cloneid",
    "_qxbsa_get_copytype_str",
    "_qxbsa_get_current_function",
    "_qxbsa_get_environ",
    "_qxbsa_get_errorlist",
    "_qxbsa_get_function_name",
    "_qxbsa_get_glr_offsetmap_filename",
    "_qxbsa_get_index_count",
    "_qxbsa_get_metadata_key",
    "_qxbsa_get_next_query_qxbsa_object",
    "_qxbsa_get_objectdescriptor_savetime",
    "_qxbsa_get_objectstatus_str",
    "_qxbsa_get_objecttype_str",
    "_qxbsa_get_opaque_data",
    "_qxbsa_get_ss_size",
    "_qxbsa_getdata32",
    "_qxbsa_hex_dump",
    "_qxbsa_identify_session",
    "_qxbsa_informix_backup_level",
    "_qxbsa_informix_change_debug_level",
    "_qxbsa_informix_check_dedup_settings",
    "_qxbsa_informix_chk_clus",
    "_qxbsa_informix_compare_objectowner",
    "_qxbsa_informix_create_dbg_file_name",
    "_qxbsa_informix_estimate",
    "_qxbsa_informix_get_environ",
    "_qxbsa_informix_process_zvlink_parms",
    "_qxbsa_informix_setMinZvlinkVersion",
    "_qxbsa_informix_set_aes_phrases",
    "_qxbsa_informix_set_options",
    "_qxbsa_informix_setup_job",
    "_qxbsa_informix_teardown_job",
    "_qxbsa_informix_volume_pool",
    "_qxbsa_init_catalog_pp",
    "_qxbsa_init_filehandle",
    "_qxbsa_init_qxbsa_index_t",
    "_qxbsa_init_qxbsa_object_t",
    "_qxbsa_init_qxbsa_options_t",
    "_qxbsa_init_qxbsa_query_t",
    "_qxbsa_init_qxbsa_sequence_t",
    "_qxbsa_init_objectdescriptor",
    "_qxbsa_init_objectdescriptor_glr",
    "_qxbsa_init_querydescriptor",
    "_qxbsa_init_saverecord",
    "_qxbsa_init_saveset_glr",
    "_qxbsa_init_xdr_objectdescriptor",
    "_qxbsa_is_glr_enabled",
    "_qxbsa_is_informix_session",
    "_qxbsa_is_resettable_option",
    "_qxbsa_is_retryable_error",
    "_qxbsa_is_vol_glr_capable",
    "_qxbsa_is_xbsa_function",
    "_qxbsa_message",
    "_qxbsa_need_index_hint",
    "_qxbsa_network_vallist",
    "_qxbsa_open_file",
    "_qxbsa_open_index_session",
    "_qxbsa_open_message_file",
    "_qxbsa_open_options_session",
    "_qxbsa_open_restore_session",
    "_qxbsa_open_saveset_session",
    "_qxbsa_output_xdr_objectdescriptor",
    "_qxbsa_perform_query",
    "_qxbsa_pop_function",
    "_qxbsa_print_args",
    "_qxbsa_print_char_vector",
    "_qxbsa_print_datablock",
    "_qxbsa_print_objectdescriptor",
    "_qxbsa_print_querydescriptor",
    "_qxbsa_process_env_vector",
    "_qxbsa_push_function",
    "_qxbsa_queryObject",
    "_qxbsa_query_most_recent_object",
    "_qxbsa_query_most_recent_object_since_time",
    "_qxbsa_query_qxbsa_object",
    "_qxbsa_query_one_object",
    "_qxbsa_readObjectDescriptor",
    "_qxbsa_read_and_unwrap_asdf_section",
    "_qxbsa_read_asdf_section",
    "_qxbsa_read_datablock",
    "_qxbsa_read_resource_file",
    "_qxbsa_read_xdr_objectdescriptor",
    "_qxbsa_replace_char_pointer",
    "_qxbsa_retrieve_dedup_attrs",
    "_qxbsa_return",
    "_qxbsa_save_asdf_with_hashes",
    "_qxbsa_save_bsa_data",
    "_qxbsa_save_dosdir",
    "_qxbsa_senddata32",
    "_qxbsa_sess_create_dedup_sfhead",
    "_qxbsa_set_boolean_option",
    "_qxbsa_set_environ",
    "_qxbsa_set_errorlist",
    "_qxbsa_set_extended_ss_attrs",
    "_qxbsa_set_glr_attrs",
    "_qxbsa_set_index_count",
    "_qxbsa_set_qvrfx_query",
    "_qxbsa_set_object_discard",
    "_qxbsa_set_objectdescriptor",
    "_qxbsa_set_objectstatus",
    "_qxbsa_set_option",
    "_qxbsa_set_options",
    "_qxbsa_set_querydescriptor",
    "_qxbsa_set_rlist_info",
    "_qxbsa_set_volume_pool",
    "_qxbsa_setup_dedup",
    "_qxbsa_setup_dedup_restore_job",
    "_qxbsa_skipObjectData",
    "_qxbsa_startMultiObjectRestore",
    "_qxbsa_update_mmdb_glr_attrs",
    "_qxbsa_use_only_copyid",
    "_qxbsa_vmessage",
    "_qxbsa_write_asdf_with_data",
    "_qxbsa_write_datablock",
    "create_thread_key_libbsa",
    "dum_path",
    "find_ifmx_mes_dir",
    "get_libbsa_t_varp",
    "libbsa_t_clean",
    "libbsa_t_clean_atexit",
    "libbsa_t_init",
    "set_session_info",
};
static_assert(sizeof internal_names / sizeof internal_names[0] == 1557 - 1302 + 1);

const char *const public_names[] = {
    "BSABeginTxn",
    "BSAChangeToken",
    "BSACreateObject",
    "BSACreateObjectF",
    "BSADeleteObject",
    "BSAEndData",
    "BSAEndTxn",
    "BSAGetData",
    "BSAGetEnvironment",
    "BSAGetLastError",
    "BSAGetNextQueryObject",
    "BSAGetObject",
    "BSAGetObjectF",
    "BSAInit",
    "BSAMarkObjectInactive",
    "BSAQueryApiVersion",
    "BSAQueryObject",
    "BSAQueryServiceProvider",
    "BSASendData",
    "BSASetEnvironment",
    "BSATerminate",
};
static_assert(sizeof public_names / sizeof public_names[0] == 1301 - 1281 + 1);

// Cleared for good once a message file cannot be written.
std::atomic<bool> files_usable{true};

std::string fallback_file;
bool fallback_set = false;

void fill_catalog()
{
    for (size_t i = 0; i < catalog_count; ++i) {
        const catalog_row &r = catalog_rows[i];
        qxbsa_catalog_entry &e = catalog[i];
        e.code = r.code;
        e.level = r.level;
        e.name = r.name;
        e.long_format = strdup(r.long_num ? msg_lit_create(r.long_num, r.long_format)
                                          : r.long_format);
        e.short_text = strdup(r.short_num ? msg_lit_create(r.short_num, r.short_text)
                                          : r.short_text);
    }
    catalog[catalog_count] = {};
}

bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// The session's debug level; -1 until the options are applied.
int debug_level(qxbsa_session_t *s)
{
    return s->options.debug_level;
}

int adjusted_level(qxbsa_session_t *s, const qxbsa_catalog_entry *e, int first_arg)
{
    int level = static_cast<int>(e->level);
    int current = 0;
    bool have_current = _qxbsa_get_current_function(s, &current) == 0;
    switch (e->code) {
    case QXBSA_CHANGE_RESULT:
        if (have_current && !_qxbsa_is_xbsa_function(current))
            level = 6;
        break;
    case QXBSA_ENTER:
    case QXBSA_LEAVE:
        if (!_qxbsa_is_xbsa_function(first_arg))
            level = 6;
        break;
    case QXBSA_INFORMATION:
        if (s->application_id == 16)
            level = 2;
        break;
    case QXBSA_ENUM_PARAM:
    case QXBSA_OBJECTNAME_PARAM:
    case QXBSA_OBJECTOWNER_PARAM:
    case QXBSA_POINTER_PARAM:
    case QXBSA_STRING_PARAM:
    case QXBSA_TIME_PARAM:
    case QXBSA_UINT16_PARAM:
    case QXBSA_UINT32_PARAM:
    case QXBSA_UINT64_PARAM:
        if (have_current && !_qxbsa_is_xbsa_function(current))
            level = 8;
        break;
    default:
        break;
    }
    return level;
}

}  // namespace

void _qxbsa_init_catalog_pp()
{
    qj_once(&catalog_once, fill_catalog);
}

const char *qxbsa_function_name(int id)
{
    if (id >= 1281 && id <= 1301)
        return public_names[id - 1281];
    if (id >= 1302 && id <= 1557)
        return internal_names[id - 1302];
    return "unknown function";
}

int qxbsa_function_id(const char *name)
{
    if (!name)
        return QXBSA_FN_MIN;
    for (int id = 1281; id <= 1557; ++id)
        if (strcmp(qxbsa_function_name(id), name) == 0)
            return id;
    return QXBSA_FN_MIN;
}

int _qxbsa_find_message(qxbsa_session_t *s, const qxbsa_catalog_entry **entry, int code)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!entry)
        return QXBSA_RC_BAD_PARAMETER;
    _qxbsa_init_catalog_pp();
    for (size_t i = 0; i < catalog_count; ++i) {
        if (catalog[i].code == code) {
            *entry = &catalog[i];
            return 0;
        }
    }
    *entry = nullptr;
    return QXBSA_RC_OUT_OF_RANGE;
}

int _qxbsa_find_result_string(qxbsa_session_t *s, const char **name, int code)
{
    const qxbsa_catalog_entry *e = nullptr;
    int r = _qxbsa_find_message(s, &e, code);
    if (name)
        *name = (r == 0 && e) ? e->name : "unknown";
    return r;
}

int _qxbsa_get_current_function(qxbsa_session_t *s, int *id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!id)
        return QXBSA_RC_BAD_PARAMETER;
    int top = s->stack.top;
    if (top < 0 || top >= QXBSA_STACK_SIZE) {
        *id = QXBSA_FN_MIN;
        return QXBSA_RC_OUT_OF_RANGE;
    }
    *id = s->stack.entries[top].function_id;
    return 0;
}

int _qxbsa_get_function_name(qxbsa_session_t *s, const char **name, int id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!name) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "name_pp", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    *name = qxbsa_function_name(id);
    if (id < 1281 || id > 1557) {
        _qxbsa_message(s, QXBSA_RC_OUT_OF_RANGE, QXBSA_FORM_LONG, msg_lit_create(18741, "function"),
                       QXBSA_FN_MIN, id, QXBSA_FN_MAX);
        return QXBSA_RC_OUT_OF_RANGE;
    }
    return 0;
}

int _qxbsa_create_message(qxbsa_session_t *s, qxbsa_message_t **out, int form, int level,
                          const qxbsa_catalog_entry *e, va_list args)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!out || !e)
        return QXBSA_RC_BAD_PARAMETER;
    char line[1280];
    const char *release = s->options.product_release ? s->options.product_release
                                                     : qxbsa_build_release;
    int current = 0;
    const char *fname = "unknown function";
    if (_qxbsa_get_current_function(s, &current) == 0)
        fname = qxbsa_function_name(current);
    char when[64];
    nctime(qj_time(nullptr), when, sizeof when);
    when[24] = '\0';
    int n = snprintf(line, sizeof line, "XBSA-%d.%d.%d %s %ld %s %35s: ", QXBSA_VERSION_MAJOR,
                     QXBSA_VERSION_MINOR, QXBSA_VERSION_PATCH, release, static_cast<long>(getpid()),
                     when, fname);
    if (n < 0)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    size_t used = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (e->code < 1024 || (e->code > 1071 && debug_level(s) > 5)) {
        int m = snprintf(line + used, sizeof line - used, "%s ", e->name);
        if (m > 0)
            used = std::min(used + static_cast<size_t>(m), sizeof line - 1);
    }
    const char *format = form == QXBSA_FORM_LONG ? e->long_format : e->short_text;
    if (used < sizeof line - 1)
        vsnprintf(line + used, sizeof line - used, format, args);
    line[1278] = '\0';
    auto *m = static_cast<qxbsa_message_t *>(calloc(1, sizeof(qxbsa_message_t)));
    if (!m)
        return QXBSA_RC_ALLOCATION_FAILURE;
    m->code = static_cast<uint32_t>(e->code);
    m->level = static_cast<uint32_t>(level);
    m->text = strdup(line);
    if (!m->text) {
        free(m);
        return QXBSA_RC_ALLOCATION_FAILURE;
    }
    *out = m;
    return 0;
}

int _qxbsa_set_errorlist(qxbsa_session_t *s, int form, int level, const qxbsa_catalog_entry *e,
                         va_list args)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!e)
        return QXBSA_RC_BAD_PARAMETER;
    if (level > 3 || form != QXBSA_FORM_LONG || e->code == QXBSA_INFORMATION)
        return 0;
    libbsa_t *t = get_libbsa_t_varp();
    if (!t)
        return 0;
    qxbsa_message_t *m = nullptr;
    if (int r = _qxbsa_create_message(s, &m, form, level, e, args))
        return r;
    m->next = t->errors;
    t->errors = m;
    ++t->errors_added;
    return 0;
}

int _qxbsa_vmessage(qxbsa_session_t *s, int form, int level, const qxbsa_catalog_entry *e,
                    va_list args)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!e)
        return QXBSA_RC_BAD_PARAMETER;
    int debug = debug_level(s);
    if (debug == 0)
        return 0;
    if (debug >= 1 && level > debug)
        return 0;
    qxbsa_message_t *m = nullptr;
    if (int r = _qxbsa_create_message(s, &m, form, level, e, args))
        return r;
    m->next = s->messages;
    s->messages = m;
    _qxbsa_flush_message_list(s, &s->messages);
    return 0;
}

int _qxbsa_message(qxbsa_session_t *s, int code, int form, ...)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    const qxbsa_catalog_entry *e = nullptr;
    if (_qxbsa_find_message(s, &e, code) != 0 || !e)
        return QXBSA_RC_OUT_OF_RANGE;
    va_list args;
    va_start(args, form);
    int first = 0;
    if (code == QXBSA_ENTER || code == QXBSA_LEAVE)
        first = va_arg(args, int);
    int level = adjusted_level(s, e, first);
    va_list again;
    va_copy(again, args);
    _qxbsa_set_errorlist(s, form, level, e, args);
    _qxbsa_vmessage(s, form, level, e, again);
    va_end(again);
    va_end(args);
    return 0;
}

void _qxbsa_change_result(qxbsa_session_t *s, int *result, int new_result, int force)
{
    if (!result || *result == new_result)
        return;
    if (*result < 1072 && force != 1)
        return;
    if (valid(s)) {
        const char *old_name = nullptr, *new_name = nullptr;
        _qxbsa_find_result_string(s, &old_name, *result);
        _qxbsa_find_result_string(s, &new_name, new_result);
        _qxbsa_message(s, QXBSA_CHANGE_RESULT, QXBSA_FORM_LONG, old_name, *result, new_name,
                       new_result);
    }
    *result = new_result;
}

int _qxbsa_flush_message_list(qxbsa_session_t *s, qxbsa_message_t **list)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!list || debug_level(s) < 0 || !s->options.message_file)
        return QXBSA_RC_BAD_PARAMETER;
    // Oldest first: the list is newest first.
    qxbsa_message_t *reversed = nullptr;
    for (qxbsa_message_t *m = *list; m;) {
        qxbsa_message_t *next = m->next;
        m->next = reversed;
        reversed = m;
        m = next;
    }
    *list = nullptr;
    FILE *f = s->options.message_file;
    for (qxbsa_message_t *m = reversed; m;) {
        qxbsa_message_t *next = m->next;
        if (files_usable.load() && debug_level(s) >= static_cast<int>(m->level)) {
            if (fprintf(f, "%s\n", m->text) < 0 || fflush(f) != 0)
                files_usable.store(false);
        }
        free(m->text);
        free(m);
        m = next;
    }
    return 0;
}

void qxbsa_set_fallback_message_file(const char *path)
{
    fallback_set = path != nullptr;
    fallback_file = path ? path : "";
}

const char *qxbsa_fallback_message_file()
{
    if (!fallback_set) {
        fallback_file = qj_syspath("/tmp/xbsa.messages");
        fallback_set = true;
    }
    return fallback_file.c_str();
}

namespace {
std::string dry_run_dir;
bool dry_run_dir_set = false;
}  // namespace

void qxbsa_set_dry_run_dir(const char *dir)
{
    dry_run_dir_set = dir != nullptr;
    dry_run_dir = dir ? dir : "";
}

qj_shared_path qxbsa_dry_run_dir()
{
    if (dry_run_dir_set)
        return qj_shared_path(dry_run_dir);
    return find_qvrapps_logsdir();
}

FILE *qxbsa_fopen_append(const char *path, mode_t mode)
{
    return qj_shared_fopen(path, "a+", mode, QJ_SHARED_OWN);
}

int qxbsa_error_number(const errinfo *e)
{
    if (!e)
        return 0;
    return (e->code < 0 ? -e->code : e->code) % 1000;
}

void _qxbsa_bad_param(qxbsa_session_t *s, const char *name, const char *value)
{
    _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, name, value);
}

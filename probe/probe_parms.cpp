// The probe parameter table of krixprobe.
#include "probe/probe_parms.h"

namespace {

// Defines the parameters a probe run understands and gathers them in one exported pointer table.
// Each definition is a constant private to this file holding a name, a value type, a text that is
// null for the string parameters, and a support flag. Other code reaches them through
// QXDA_Probe_Parms_Defs, which ends in a null pointer so that a reader can walk it without a
// count. The data is constant and needs no setup call.
const tqv_parm_def_t Probe_LOG_THRESHOLD_Def = {"LOG_THRESHOLD", TQV_PARM_LONG, "0:0-",
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_CLIENT_Def = {"QVR_CLIENT", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_DIAGNOSTIC_DEST_Def = {"QVR_DIAGNOSTIC_DEST", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_DEBUG_LEVEL_Def = {"QVR_DEBUG_LEVEL", TQV_PARM_LONG, "0:0-9",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_DEBUG_FILE_Def = {"QVR_DEBUG_FILE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_GROUP_Def = {"QVR_GROUP", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
// The Sybase probe reads this from the probe list, refuses to run when it is empty, copies it into
// the backup list and splits it into server and database names.
const tqv_parm_def_t Probe_QVR_SAVESET_NAME_Def = {"QVR_SAVESET_NAME", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_SERVER_Def = {"QVR_SERVER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_PROBE_CONFIG_Def = {"PROBE_CONFIG", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// For the Sybase probe this holds the text that checkDbLogDelta produced on an earlier run, such
// as sales=1000,50;hr=7,3. An empty value is taken as a first run, which makes a backup due.
const tqv_parm_def_t Probe_PROBE_STATE_Def = {"PROBE_STATE", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_PROBE_CHILD_Def = {"PROBE_CHILD", TQV_PARM_LONG, "0:0-2",
                                              TQV_PARM_SUPPORTED};
// The one boolean in the table; its third field is a word where the LONG entries have numbers.
const tqv_parm_def_t Probe_DBA_DISK_BACKUP_Def = {"DBA_DISK_BACKUP", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_QVR_ORACLE_CONNECT_FILE_Def = {"QVR_ORACLE_CONNECT_FILE",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_ORACLE_HOME_Def = {"ORACLE_HOME", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_ORACLE_DBNAME_Def = {"ORACLE_DBNAME", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_ORACLE_SERVICE_Def = {"ORACLE_SERVICE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_TNS_ADMIN_Def = {"TNS_ADMIN", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_NLS_LANG_Def = {"NLS_LANG", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_ORACLE_SID_Def = {"ORACLE_SID", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_OS_USER_Def = {"OS_USER", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_ORACLE_USER_Def = {"ORACLE_USER", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_LAST_INCARNATION_Def = {"LAST_INCARNATION", TQV_PARM_LONG, "0:0-",
                                                   TQV_PARM_SUPPORTED};
// Typed as a string although its name speaks of a number, while LAST_INCARNATION just before it is
// a LONG.
const tqv_parm_def_t Probe_LAST_SEQUENCE_NUMBER_Def = {"LAST_SEQUENCE_NUMBER", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_LAST_COMPLETION_TIME_Def = {"LAST_COMPLETION_TIME", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_INFORMIXDIR_Def = {"INFORMIXDIR", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_INFORMIXSERVER_Def = {"INFORMIXSERVER", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_INFORMIXSQLHOSTS_Def = {"INFORMIXSQLHOSTS", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t Probe_LOTUS_NSF_FILE_Def = {"LOTUS_NSF_FILE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};

}  // namespace

// A constant array at namespace scope is private to its file by default; the extern declaration in
// probe_parms.h, included above, is what makes this one visible to other files. A new parameter
// needs its definition, its address in this list before the null, and a larger bound both here and
// in the header. Too small a bound does not compile, while too large a bound just adds null
// pointers at the end, so a definition that was left out of the list goes unnoticed by the array
// itself.
const tqv_parm_def_t *const QXDA_Probe_Parms_Defs[29] = {
    &Probe_LOG_THRESHOLD_Def,
    &Probe_QVR_CLIENT_Def,
    &Probe_QVR_DIAGNOSTIC_DEST_Def,
    &Probe_QVR_DEBUG_LEVEL_Def,
    &Probe_QVR_DEBUG_FILE_Def,
    &Probe_QVR_GROUP_Def,
    &Probe_QVR_SAVESET_NAME_Def,
    &Probe_QVR_SERVER_Def,
    &Probe_PROBE_CONFIG_Def,
    &Probe_PROBE_STATE_Def,
    &Probe_PROBE_CHILD_Def,
    &Probe_DBA_DISK_BACKUP_Def,
    &Probe_QVR_ORACLE_CONNECT_FILE_Def,
    &Probe_ORACLE_HOME_Def,
    &Probe_ORACLE_DBNAME_Def,
    &Probe_ORACLE_SERVICE_Def,
    &Probe_TNS_ADMIN_Def,
    &Probe_NLS_LANG_Def,
    &Probe_ORACLE_SID_Def,
    &Probe_OS_USER_Def,
    &Probe_ORACLE_USER_Def,
    &Probe_LAST_INCARNATION_Def,
    &Probe_LAST_SEQUENCE_NUMBER_Def,
    &Probe_LAST_COMPLETION_TIME_Def,
    &Probe_INFORMIXDIR_Def,
    &Probe_INFORMIXSERVER_Def,
    &Probe_INFORMIXSQLHOSTS_Def,
    &Probe_LOTUS_NSF_FILE_Def,
    nullptr,
};

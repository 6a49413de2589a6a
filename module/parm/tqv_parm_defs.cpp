// The constant definition tables of every module parameter.
#include "module/parm/tqv_parm_defs.h"

// Constant records, each giving one setting's name, type, value rule and support state, are
// grouped here by address into tables that end in a null entry, and the last table lists most of
// those tables. tqv_parm_init reads a record to fill a parameter, which then owns its own copies,
// so one record can serve several tables and parameters at once. The same setting name may have
// more than one record, and the table that is read decides which one applies. Everything is built
// from constants before any code runs, so no call order is needed and nothing here changes at run
// time.
const tqv_parm_def_t QVR_APP_TYPE_Parm_Def = {"QVR_APP_TYPE", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
// The null value rule means the record brings no default text. With nothing set, the string
// handler's get hands back none rather than an empty text, so a user of such a setting has to deal
// with a null pointer before using it as a path.
const tqv_parm_def_t QVR_APPS_TMPDIR_Parm_Def = {"QVR_APPS_TMPDIR", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_APPS_RESDIR_Parm_Def = {"QVR_APPS_RESDIR", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// The value list type stores a list instead of one text. Its set takes a val pointer, its get
// returns a list the caller frees, and tqv_parm_get_string fails on it. Changing this type to a
// string, or back, therefore breaks callers even though the setting's name stays the same.
const tqv_parm_def_t QVR_BACKUP_PATHS_Parm_Def = {"QVR_BACKUP_PATHS", TQV_PARM_VALLIST, nullptr,
                                                  TQV_PARM_SUPPORTED};
// Three tables point to this one record: QXDA_Common_Parms_Defs, Qvrsapsv_Parms_Defs and
// Qvrsaphanarc_Parms_Defs. An edit to the type or the value rule reaches all three at once; a
// change meant for one of them needs a second record.
const tqv_parm_def_t QVR_RUV_OPTS_Parm_Def = {"QVR_RUV_OPTS", TQV_PARM_VALLIST, nullptr,
                                              TQV_PARM_SUPPORTED};
// Two alias records name this text as their target, CLIENT_Alias_Def and client_Alias_Def. An
// alias finds its target by the text of the name and not by address, so renaming the setting here
// without changing both aliases leaves them pointing at a name that no record has, and the
// compiler does not notice.
const tqv_parm_def_t QVR_CLIENT_Parm_Def = {"QVR_CLIENT", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
// This is a different setting from CONFIG_FILE further down. No alias joins the two names, so a
// value given under one is not seen under the other; the tables decide which of them a program
// takes, and no table here lists both.
const tqv_parm_def_t QVR_CONFIG_FILE_Parm_Def = {"QVR_CONFIG_FILE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CRID_Parm_Def = {"QVR_CRID", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The word SUPPORTED in the name belongs to the setting and has nothing to do with the state field
// at the end of the record. The setting's value starts as FALSE, while its state says that the
// setting itself may be used.
const tqv_parm_def_t QVR_LIBZVLINK_SUPPORTED_Parm_Def = {"QVR_LIBZVLINK_SUPPORTED", TQV_PARM_BOOL,
                                                         "FALSE", TQV_PARM_SUPPORTED};
// Default TRUE, so the setting is on unless someone turns it off. Code that reads it gets the
// int32_t 1 when nothing was set, and an explicit FALSE is needed to get 0.
const tqv_parm_def_t QVR_DEDUP_PROGRESS_MONITORING_Parm_Def = {"QVR_DEDUP_PROGRESS_MONITORING",
                                                               TQV_PARM_BOOL, "TRUE",
                                                               TQV_PARM_SUPPORTED};
// A long whose rule has no colon has a default but no range. tqv_parm_long_get_default gives "0",
// and tqv_parm_long_get_range falls back to the full signed 64-bit range, so negative numbers lie
// within it. Compare QVR_DEBUG_LEVEL, whose rule does carry a range.
const tqv_parm_def_t QVR_DEBUG_Parm_Def = {"QVR_DEBUG", TQV_PARM_LONG, "0", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEBUG_FILE_Parm_Def = {"QVR_DEBUG_FILE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
// Target of two aliases with different texts, DIAGNOSTIC_DEST_Alias_Def and
// QVR_DEBUG_DIR_Alias_Def. The name DIAGNOSTIC_DEST also has a string record of its own, used by
// ZVLINKDA_Common_Parms_Defs; there it is a separate setting and does not lead here.
const tqv_parm_def_t QVR_DIAGNOSTIC_DEST_Parm_Def = {"QVR_DIAGNOSTIC_DEST", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
// A long's rule is written as default, colon, range. For "0:0-10" the default part is "0", and
// tqv_parm_long_get_range gives min 0 and max 10. Clearing the setting by a set with no value
// stores the 0 again. Keep the default inside the range when either part is changed.
const tqv_parm_def_t QVR_DEBUG_LEVEL_Parm_Def = {"QVR_DEBUG_LEVEL", TQV_PARM_LONG, "0:0-10",
                                                 TQV_PARM_SUPPORTED};
// The text QVR_DPRINTF has two records. Here it is a boolean that starts as FALSE;
// QVR_DPRINTF_Alias_Def makes the same text an alias of QVR_DEBUG_MSG, which is a string. Tables
// of the Backint group use the alias, the other tables that know the name use this one, so a
// program must not combine the two groups without choosing.
const tqv_parm_def_t QVR_DPRINTF_Parm_Def = {"QVR_DPRINTF", TQV_PARM_BOOL, "FALSE",
                                             TQV_PARM_SUPPORTED};
// FALSE by default, so nothing is treated as a dry run until the setting is turned on explicitly.
// Turning the default round would change the behaviour of each program that takes this record and
// leaves the setting alone.
const tqv_parm_def_t QVR_DRYRUN_Parm_Def = {"QVR_DRYRUN", TQV_PARM_BOOL, "FALSE",
                                            TQV_PARM_SUPPORTED};
// Used by QXDA_Common_Parms_Defs and Qvrsapsv_Parms_Defs. It is the one entry of
// Qvrsapsv_Parms_Defs that its near twin Qvrsaphanarc_Parms_Defs does not have, so the two tables
// cannot be swapped for each other.
const tqv_parm_def_t QVR_ENV_LIST_Parm_Def = {"QVR_ENV_LIST", TQV_PARM_VALLIST, nullptr,
                                              TQV_PARM_SUPPORTED};
// "0:0-" has a range with a lower bound and no written upper bound. That is not the same as
// leaving the range out: with "0" alone the full signed range would apply, while here the lower
// bound of 0 keeps negative numbers outside.
const tqv_parm_def_t QVR_FXBUSY_RETRIES_Parm_Def = {"QVR_FXBUSY_RETRIES", TQV_PARM_LONG, "0:0-",
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_MMDB_RETRY_TIME_Parm_Def = {"QVR_MMDB_RETRY_TIME", TQV_PARM_LONG, "0:0-",
                                                     TQV_PARM_SUPPORTED};
// Default 4 with 0 inside the range, so an explicit 0 and an unset value are different things: a 0
// is kept as 0, while a set with no value stores 4. Code that wants to know whether retries are
// off must read the value and not test whether the setting was given.
const tqv_parm_def_t QVR_MAX_START_RETRIES_Parm_Def = {"QVR_MAX_START_RETRIES", TQV_PARM_LONG,
                                                       "4:0-", TQV_PARM_SUPPORTED};
// Shared by the common table, the extended tables of the Informix and MySQL wizards and the Sybase
// migration table. KRIX_Ifmx_Wiz_Extended_Parms_Defs lists it twice, so a search for its uses
// finds more entries than tables.
const tqv_parm_def_t QVR_NO_BUSY_ERRORS_Parm_Def = {"QVR_NO_BUSY_ERRORS", TQV_PARM_BOOL, "FALSE",
                                                    TQV_PARM_SUPPORTED};
// Whole seconds (0: none), read at the session start (mm_deadline_from_text).
const tqv_parm_def_t QVR_MMD_SEND_TIMEOUT_Parm_Def = {"QVR_MMD_SEND_TIMEOUT", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// Kept as text like the send timeout, so the record holds no default number and no range. An unset
// value comes back from the string handler as none, which stays distinct from a typed "0"; making
// it a long would lose that difference, since a long without a default reads as 0.
const tqv_parm_def_t QVR_MMD_RECV_TIMEOUT_Parm_Def = {"QVR_MMD_RECV_TIMEOUT", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_KRIXSAVE_PID_Parm_Def = {"QVR_KRIXSAVE_PID", TQV_PARM_LONG, "0:0-",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_QXPATH_Parm_Def = {"QVR_QXPATH", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
// The default part is 0 while the range part begins at 1, so the default itself is not a member of
// the range. A reader who gets 0 therefore sees the default and not a number the range admits. Two
// aliases, PARALLELISM and parallelism, store this name as their target.
const tqv_parm_def_t QVR_PARALLELISM_Parm_Def = {"QVR_PARALLELISM", TQV_PARM_LONG, "0:1-",
                                                 TQV_PARM_SUPPORTED};
// Same rule as QVR_PARALLELISM, default 0 and range from 1 upward. The type matters to callers:
// this job id is read as int64_t, whereas QVRSAPSV_JOBID and QVR_PARENT_PROC_ID are strings that
// the caller receives as text and must free.
const tqv_parm_def_t QVR_PARENT_JOBID_Parm_Def = {"QVR_PARENT_JOBID", TQV_PARM_LONG, "0:1-",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PLATFORM_NAMESPACE_Parm_Def = {"QVR_PLATFORM_NAMESPACE", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// A record has four fields and none of them marks a value as secret. Masking in tqv_parm_dump must
// therefore be decided outside the record, so whoever adds or renames a password setting has to
// look at the dump as well as at this list.
const tqv_parm_def_t USER_PSWD_Parm_Def = {"USER_PSWD", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
// One record for the save set name, taken by common, wizard, administration and SAP tables alike.
// QVR_QXORARES_SAVESET_NAME is a separate setting with its own record, and no alias ties it to
// this one.
const tqv_parm_def_t QVR_SAVESET_NAME_Parm_Def = {"QVR_SAVESET_NAME", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// The lower-case alias server, in Backint_QX_Alias_Defs, stores this name as its value.
// SERVER_LOCALE and QVR_SERVER_NIC share only part of the text and are independent settings.
const tqv_parm_def_t QVR_SERVER_Parm_Def = {"QVR_SERVER", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SERVER_NIC_Parm_Def = {"QVR_SERVER_NIC", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
// QXDA_Common_Parms_Defs points to this record twice. Both entries are the same address, so they
// cannot disagree about type or default, but code that creates one parameter for each entry meets
// the name PATH two times. The lower-case alias path also leads to it.
const tqv_parm_def_t PATH_Parm_Def = {"PATH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The library search path has a different variable name on different platforms, so each name has a
// record of its own and no alias merges them. A program that must hand the path on has to read the
// one its platform uses.
const tqv_parm_def_t LD_LIBRARY_PATH_Parm_Def = {"LD_LIBRARY_PATH", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t LD_LIBRARY_PATH_64_Parm_Def = {"LD_LIBRARY_PATH_64", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// LIBPATH is the variable the AIX loader reads, as SHLIB_PATH is the one on HP-UX. Both sit beside
// LD_LIBRARY_PATH in the tables whatever platform the program is built for, and remain unset where
// the variable has no meaning.
const tqv_parm_def_t LIBPATH_Parm_Def = {"LIBPATH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SHLIB_PATH_Parm_Def = {"SHLIB_PATH", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
// The usable encryption switch: its state is supported, while QVR_ENCRYPTION is marked
// unsupported. The alias encrypt stores this name and not the other, so the short name turns on
// AES. Do not let the similar names lead to swapping the records in a table.
const tqv_parm_def_t QVR_AES_ENCRYPTION_Parm_Def = {"QVR_AES_ENCRYPTION", TQV_PARM_BOOL, "FALSE",
                                                    TQV_PARM_SUPPORTED};
// A time setting holds text and is read back as int64_t seconds. The default text is "0", so a
// caller that finds 0 seconds cannot tell an unset value from an explicit 0 and has to treat the
// two alike.
const tqv_parm_def_t QVR_ASOF_Parm_Def = {"QVR_ASOF", TQV_PARM_TIME, "0", TQV_PARM_SUPPORTED};
// The one record with the level type. Its text, here the default "full", is turned into an int32_t
// level code by tqv_parm_level, so callers compare codes and not words. QVR_SAP_BACKUP_LEVEL has a
// similar name but is a plain string, and its text comes back unconverted.
const tqv_parm_def_t QVR_BACKUP_LEVEL_Parm_Def = {"QVR_BACKUP_LEVEL", TQV_PARM_LEVEL, "full",
                                                  TQV_PARM_SUPPORTED};
// Without the checksum a changed stored byte restores as good data.
const tqv_parm_def_t QVR_CHECKSUM_Parm_Def = {"QVR_CHECKSUM", TQV_PARM_BOOL, "TRUE",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CHECK_RMAN_WARNING_Parm_Def = {"QVR_CHECK_RMAN_WARNING", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// The alias compress leads here. MYSQL_COMPRESS is another boolean with its own record, and
// KRIX_MySQL_Wiz_Parms_Defs lists both, so in that table the two can hold opposite values at the
// same time.
const tqv_parm_def_t QVR_COMPRESSION_Parm_Def = {"QVR_COMPRESSION", TQV_PARM_BOOL, "FALSE",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CROSS_MOUNT_POINTS_Parm_Def = {"QVR_CROSS_MOUNT_POINTS", TQV_PARM_BOOL,
                                                        "FALSE", TQV_PARM_SUPPORTED};
// The alias pool stores this name. QVR_DATA_VOLUME_POOL1 to QVR_DATA_VOLUME_POOL3 and the
// _ADDITIONAL setting are records of their own, so setting this one leaves the others without a
// value.
const tqv_parm_def_t QVR_DATA_VOLUME_POOL_Parm_Def = {"QVR_DATA_VOLUME_POOL", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DATA_VOLUME_POOL_ADDITIONAL_Parm_Def = {"QVR_DATA_VOLUME_POOL_ADDITIONAL",
                                                                 TQV_PARM_STRING, nullptr,
                                                                 TQV_PARM_SUPPORTED};
// Off by default, while QVR_DEDUP_CACHE_ENABLED and QVR_DEDUP_CONFORMING_STREAM are on by default.
// A 1 read from either of those two therefore says nothing about whether deduplication was asked
// for; that answer comes from this setting.
const tqv_parm_def_t QVR_DEDUP_BACKUP_Parm_Def = {"QVR_DEDUP_BACKUP", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
// One of the few strings with a default, the text "/". A get therefore returns a text the caller
// must free even when nobody set anything, whereas most string settings give none in that case.
const tqv_parm_def_t QVR_DEDUP_CACHE_TAG_Parm_Def = {"QVR_DEDUP_CACHE_TAG", TQV_PARM_STRING, "/",
                                                     TQV_PARM_SUPPORTED};
// Default 0, with 0 also the lowest number of the range. An explicit 0 and an unset value read the
// same, so the setting offers no way to tell them apart; compare QVR_MAX_START_RETRIES, where they
// differ.
const tqv_parm_def_t QVR_DEDUP_CHUNK_SIZE_Parm_Def = {"QVR_DEDUP_CHUNK_SIZE", TQV_PARM_LONG, "0:0-",
                                                      TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEDUP_CLIENT_Parm_Def = {"QVR_DEDUP_CLIENT", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEDUP_CONFORMING_STREAM_Parm_Def = {"QVR_DEDUP_CONFORMING_STREAM",
                                                             TQV_PARM_BOOL, "TRUE",
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEDUP_NODE_Parm_Def = {"QVR_DEDUP_NODE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEDUP_CACHE_ENABLED_Parm_Def = {"QVR_DEDUP_CACHE_ENABLED", TQV_PARM_BOOL,
                                                         "TRUE", TQV_PARM_SUPPORTED};
// Free text as far as the record goes: the string type has no place here for a list of allowed
// words, so a misspelt interface name passes through the definition unchanged. Any check belongs
// to the code that reads the value.
const tqv_parm_def_t QVR_DEVICE_INTERFACE_Parm_Def = {"QVR_DEVICE_INTERFACE", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// The same setting name has a second record, QVR_STOVANE_INTERFACE_2_Parm_Def. The general tables
// use this one without a value rule; the other is used by KRIX_Additional_Backup_Parms_Defs alone.
// Pick by table and not by name when following a reference.
const tqv_parm_def_t QVR_STOVANE_INTERFACE_Parm_Def = {"QVR_STOVANE_INTERFACE", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DIRECT_ACCESS_Parm_Def = {"QVR_DIRECT_ACCESS", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
// The single record here whose state is not TQV_PARM_SUPPORTED. It stays in four tables so that
// the name is still recognised and can be answered according to its state; deleting it would turn
// the name into an unknown one instead. QVR_AES_ENCRYPTION is the supported switch.
const tqv_parm_def_t QVR_ENCRYPTION_Parm_Def = {"QVR_ENCRYPTION", TQV_PARM_BOOL, "FALSE",
                                                TQV_PARM_UNSUPPORTED};
// The alias group in Backint_QX_Alias_Defs stores this name. GROUP_BY_FS and QVR_SNAPSHOT names
// that contain the same word are unrelated records.
const tqv_parm_def_t QVR_GROUP_Parm_Def = {"QVR_GROUP", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
// The log pool and the data pool are separate settings, and the record cannot express that one
// falls back to the other: with a null rule, an unset log pool reads as none. A fallback, if
// wanted, is a decision of the reader.
const tqv_parm_def_t QVR_LOG_VOLUME_POOL_Parm_Def = {"QVR_LOG_VOLUME_POOL", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_LOG_VOLUME_POOL_ADDITIONAL_Parm_Def = {"QVR_LOG_VOLUME_POOL_ADDITIONAL",
                                                                TQV_PARM_STRING, nullptr,
                                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_MASQUERADE_Parm_Def = {"QVR_MASQUERADE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
// Has a second record of the same setting name, QVR_MIN_ZVLINK_VERSION_2_Parm_Def, used by the two
// KRIX_Additional tables. The version is a string, so comparing two of them as text does not order
// them as numbers: "10" sorts before "9".
const tqv_parm_def_t QVR_MIN_ZVLINK_VERSION_Parm_Def = {"QVR_MIN_ZVLINK_VERSION", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// Browse and retention are both times with the default "0" and are read as int64_t seconds. They
// belong together in the tables that carry them. QVR_SAVESET_EXPIRATION, by contrast, is a string
// and gets no such conversion.
const tqv_parm_def_t QVR_SAVESET_BROWSE_Parm_Def = {"QVR_SAVESET_BROWSE", TQV_PARM_TIME, "0",
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAVESET_RETENTION_Parm_Def = {"QVR_SAVESET_RETENTION", TQV_PARM_TIME, "0",
                                                       TQV_PARM_SUPPORTED};
// FALSE unless set, so a run counts as unscheduled until whatever starts it says otherwise. A
// caller reads it as the int32_t 1 or 0 and not as the word.
const tqv_parm_def_t QVR_SCHEDULED_BACKUP_Parm_Def = {"QVR_SCHEDULED_BACKUP", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_VSS_OPTIONS_Parm_Def = {"QVR_VSS_OPTIONS", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t POSTCMD_Parm_Def = {"POSTCMD", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t PRECMD_Parm_Def = {"PRECMD", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_WIZARD_VERSION_Parm_Def = {"QVR_WIZARD_VERSION", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// The only value list among the settings that the SAP tables share with QXDA_Common_Parms_Defs
// besides QVR_RUV_OPTS, QVR_ENV_LIST and QVR_ENCRYPTION_PHRASES. Code that loops over such a table
// and asks for each value as a string must branch on the type first, since that call fails for a
// list.
const tqv_parm_def_t QVR_APPS_PASS_THROUGH_Parm_Def = {"QVR_APPS_PASS_THROUGH", TQV_PARM_VALLIST,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_FORCED_VOLLOC_Parm_Def = {"QVR_FORCED_VOLLOC", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
// The time and the switch QVR_APPLY_ZVRL are separate records, and nothing in the definitions
// links them. With defaults only, the time reads as 0 seconds and the switch as 0; setting the
// time does not turn the switch on.
const tqv_parm_def_t QVR_ZVRL_TIME_Parm_Def = {"QVR_ZVRL_TIME", TQV_PARM_TIME, "0",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_APPLY_ZVRL_Parm_Def = {"QVR_APPLY_ZVRL", TQV_PARM_BOOL, "FALSE",
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BACKUP_TEMPLATE_Parm_Def = {"QVR_BACKUP_TEMPLATE", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVLINK_COMPRESSED_RESTORE_Parm_Def = {"ZVLINK_COMPRESSED_RESTORE",
                                                           TQV_PARM_BOOL, "FALSE",
                                                           TQV_PARM_SUPPORTED};
// A list, so several phrases can be held at once, each as its own element.
// QVR_ENCRYPTION_PHRASE_SET is a separate boolean that merely says TRUE or FALSE; it holds no
// phrase and does not follow this value by itself.
const tqv_parm_def_t QVR_ENCRYPTION_PHRASES_Parm_Def = {"QVR_ENCRYPTION_PHRASES", TQV_PARM_VALLIST,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RECOVER_POOL_Parm_Def = {"QVR_RECOVER_POOL", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RECOVER_LOG_POOL_Parm_Def = {"QVR_RECOVER_LOG_POOL", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// A long without any value rule. tqv_parm_long_get_default then returns "0" as new text and
// tqv_parm_long_get_range gives the full signed 64-bit range, so the null is a valid rule here and
// not an error. INDEX_OPERATION and QVR_NOTES_CHILD_OFFSET work the same way.
const tqv_parm_def_t QVR_SNAPSHOT_STATUS_DELAY_Parm_Def = {"QVR_SNAPSHOT_STATUS_DELAY",
                                                           TQV_PARM_LONG, nullptr,
                                                           TQV_PARM_SUPPORTED};
// An alias record uses the value rule field for something else: it holds the name of the target
// setting. The alias handler accepts a set only and stores that name, so the alias never holds the
// client's value. The reader must take the name and look up the target. CLIENT_Parm_Def gives the
// same text a value of its own.
const tqv_parm_def_t CLIENT_Alias_Def = {"CLIENT", TQV_PARM_ALIAS, "QVR_CLIENT",
                                         TQV_PARM_SUPPORTED};
// The text DPRINTF has three records: this alias to QVR_DPRINTF, DPRINTF_2_Alias_Def that leads to
// QVR_DEBUG_MSG, and DPRINTF_Parm_Def, a boolean of its own. The common table uses the first, the
// Backint alias table the second, the ZVLINKDA table the third.
const tqv_parm_def_t DPRINTF_Alias_Def = {"DPRINTF", TQV_PARM_ALIAS, "QVR_DPRINTF",
                                          TQV_PARM_SUPPORTED};
// The alias carries no range, because its rule field is taken by the target name. The limits 0 to
// 10 apply through QVR_DEBUG_LEVEL, so a change of range belongs in that record, and also in
// DEBUG_LEVEL_Parm_Def, which repeats the rule.
const tqv_parm_def_t DEBUG_LEVEL_Alias_Def = {"DEBUG_LEVEL", TQV_PARM_ALIAS, "QVR_DEBUG_LEVEL",
                                              TQV_PARM_SUPPORTED};
// Shared by the common table and by Backint_Common_Alias_Defs, since both groups define the target
// QVR_DIAGNOSTIC_DEST. DPRINTF could not be shared in that way, because the groups send it to
// different targets.
const tqv_parm_def_t DIAGNOSTIC_DEST_Alias_Def = {"DIAGNOSTIC_DEST", TQV_PARM_ALIAS,
                                                  "QVR_DIAGNOSTIC_DEST", TQV_PARM_SUPPORTED};
// Listed at the end of the common table and again in QXSybase_Recov_Parms_Defs. A program that
// reads both tables meets the same record twice, with the same FALSE default each time.
const tqv_parm_def_t STATUS_TRUNC_LOG_BYPASS_Parm_Def = {"STATUS_TRUNC_LOG_BYPASS", TQV_PARM_BOOL,
                                                         "FALSE", TQV_PARM_SUPPORTED};
// Many DB2 settings are value lists and not strings, because one setting may hold several
// elements. Even a list with a single element is read through tqv_parm_vallist, and the list it
// returns is the caller's to free.
const tqv_parm_def_t DB2_ACTION_Parm_Def = {"DB2_ACTION", TQV_PARM_VALLIST, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_ALIAS_Parm_Def = {"DB2_ALIAS", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_APPLY_QX_LEVELS_Parm_Def = {"DB2_APPLY_QX_LEVELS", TQV_PARM_BOOL, "FALSE",
                                                     TQV_PARM_SUPPORTED};
// On by default, unlike most DB2 switches here. To get the plain behaviour the setting must be
// given as FALSE; leaving it out gives 1.
const tqv_parm_def_t DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER_Parm_Def = {
    "DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER", TQV_PARM_BOOL, "TRUE", TQV_PARM_SUPPORTED};
// Held as text although the name speaks of a size. Neither a default nor a range comes with it, so
// the reader gets none or exactly the text that was set and must convert and check the number
// itself. DB2_NUM_BUFFERS is handled alike.
const tqv_parm_def_t DB2_BUFFER_SIZE_Parm_Def = {"DB2_BUFFER_SIZE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_DB_NAME_Parm_Def = {"DB2_DB_NAME", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_INSTALL_PATH_Parm_Def = {"DB2_INSTALL_PATH", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_NODE_NAME_Parm_Def = {"DB2_NODE_NAME", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// A list of numbers in text form and not a long: the value handler does no range check for a list,
// and each element has to be converted by its reader.
const tqv_parm_def_t DB2_NODE_NUM_Parm_Def = {"DB2_NODE_NUM", TQV_PARM_VALLIST, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_NUM_BUFFERS_Parm_Def = {"DB2_NUM_BUFFERS", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_OPTIONS_Parm_Def = {"DB2_OPTIONS", TQV_PARM_VALLIST, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_PARTITION_LIST_Parm_Def = {"DB2_PARTITION_LIST", TQV_PARM_VALLIST, nullptr,
                                                    TQV_PARM_SUPPORTED};
// Range 0 to 1024 with default 0, so the default is a valid member of the range. QVR_PARALLELISM
// differs: its range starts at 1. The two are not linked, and a value in one does not limit the
// other.
const tqv_parm_def_t DB2_PARALLELISM_Parm_Def = {"DB2_PARALLELISM", TQV_PARM_LONG, "0:0-1024",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_QUIESCE_Parm_Def = {"DB2_QUIESCE", TQV_PARM_BOOL, "FALSE",
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_SKIP_HADR_STANDBY_Parm_Def = {"DB2_SKIP_HADR_STANDBY", TQV_PARM_BOOL,
                                                       "FALSE", TQV_PARM_SUPPORTED};
// From "1:1-512" the default is 1 and the bounds are 1 and 512, so 0 and 513 lie outside. A reader
// that relies on at least one session can do so for the default and for numbers within the range.
const tqv_parm_def_t DB2_SESSIONS_Parm_Def = {"DB2_SESSIONS", TQV_PARM_LONG, "1:1-512",
                                              TQV_PARM_SUPPORTED};
// QXDB2_Parms_Defs refers to this record twice, once among the first settings and once among those
// for restore. Since both entries are one address, an edit here covers both.
const tqv_parm_def_t DB2_TBS_LIST_Parm_Def = {"DB2_TBS_LIST", TQV_PARM_VALLIST, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_USER_Parm_Def = {"DB2_USER", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_VENDOR_LIB_PATH_Parm_Def = {"DB2_VENDOR_LIB_PATH", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2INSTANCE_Parm_Def = {"DB2INSTANCE", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2PATH_Parm_Def = {"DB2PATH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The rule is null as for the other lists, so an unset value has no elements to offer. Code that
// walks the list must accept that the handler has nothing to return.
const tqv_parm_def_t DB2CFG_OPT_INTERNAL_Parm_Def = {"DB2CFG_OPT_INTERNAL", TQV_PARM_VALLIST,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t INSTHOME_Parm_Def = {"INSTHOME", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// Shared by the DB2, Informix and MySQL tables, six in all, and on by default in each of them. A
// database that needs another default cannot get it by editing this record without changing the
// rest; it needs its own record of the same name.
const tqv_parm_def_t QVR_DR_BACKUP_INFO_Parm_Def = {"QVR_DR_BACKUP_INFO", TQV_PARM_BOOL, "TRUE",
                                                    TQV_PARM_SUPPORTED};
// A string that names one file, whereas lists proper use the value list type. Despite the word
// LIST in the name, it is read by the string handler and its text is freed by the caller.
const tqv_parm_def_t QVR_DR_FILE_LIST_Parm_Def = {"QVR_DR_FILE_LIST", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DB2_PREVIOUS_VERSION_Parm_Def = {"QVR_DB2_PREVIOUS_VERSION",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DB2LOG_RESTORE_DBNAME_Parm_Def = {"QVR_DB2LOG_RESTORE_DBNAME",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DB2LOG_RESTORE_PATH_Parm_Def = {"QVR_DB2LOG_RESTORE_PATH", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DB2SV_DEBUG_FILE_Parm_Def = {"QVR_DB2SV_DEBUG_FILE", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// The scale ends at 9 here and at 10 for QVR_DEBUG_LEVEL. Copying a value from the general level
// to this one therefore needs a check: 10 is inside the first range and outside the second.
const tqv_parm_def_t QVR_DB2SV_DEBUG_LEVEL_Parm_Def = {"QVR_DB2SV_DEBUG_LEVEL", TQV_PARM_LONG,
                                                       "0:0-9", TQV_PARM_SUPPORTED};
// A limit kept as text and without a default. DB2_SESSIONS, a long from 1 to 512, is not bounded
// by it through the definitions; a comparison of the two requires converting this text first.
const tqv_parm_def_t QVR_HARD_SESSION_LIMIT_Parm_Def = {"QVR_HARD_SESSION_LIMIT", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_LIBKRIXDB2_DEBUG_FILE_Parm_Def = {"QVR_LIBKRIXDB2_DEBUG_FILE",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
// TRUE by default, so deletion is part of the normal behaviour and must be switched off by an
// explicit FALSE. Be careful when adding the record to another table, because the default comes
// along with it.
const tqv_parm_def_t QVR_SAVESET_DELETE_Parm_Def = {"QVR_SAVESET_DELETE", TQV_PARM_BOOL, "TRUE",
                                                    TQV_PARM_SUPPORTED};
// Used by six tables, among them the DB2, Lotus, Sybase and IQ ones. The similar name XBSA_DEBUG
// is a boolean of its own in ZVLINKDA_Common_Parms_Defs and not an alias, unlike
// XBSA_MAX_INDEX_COUNT, which does lead to its QVR_ partner.
const tqv_parm_def_t QVR_XBSA_DEBUG_Parm_Def = {"QVR_XBSA_DEBUG", TQV_PARM_BOOL, "FALSE",
                                                TQV_PARM_SUPPORTED};
// Default 0 and bounds 0 and 50000. The alias XBSA_MAX_INDEX_COUNT stores this name, so a change
// of the text has to be made there as well; the range needs changing here alone.
const tqv_parm_def_t QVR_XBSA_MAX_INDEX_COUNT_Parm_Def = {"QVR_XBSA_MAX_INDEX_COUNT", TQV_PARM_LONG,
                                                          "0:0-50000", TQV_PARM_SUPPORTED};
// The default word is "all". The record cannot list the other words that are accepted, so adding a
// new scope is a change to the reading code and not to this definition.
const tqv_parm_def_t DB2_PRUNE_SCOPE_Parm_Def = {"DB2_PRUNE_SCOPE", TQV_PARM_STRING, "all",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_ALTERNATIVE_RECOVERY_Parm_Def = {"DB2_ALTERNATIVE_RECOVERY", TQV_PARM_BOOL,
                                                          "TRUE", TQV_PARM_SUPPORTED};
// A value list and not a time, so no conversion to seconds takes place: the elements reach the
// reader in the form in which they were set. Do not pass the setting to tqv_parm_time.
const tqv_parm_def_t DB2_BACKUP_TIMESTAMP_Parm_Def = {"DB2_BACKUP_TIMESTAMP", TQV_PARM_VALLIST,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_DROP_DB_Parm_Def = {"DB2_DROP_DB", TQV_PARM_VALLIST, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_LOG_EXTRACT_PATH_Parm_Def = {"DB2_LOG_EXTRACT_PATH", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// The DB2_TARGET settings are lists, as are the source-side DB2_NODE_NUM and DB2_TBS_LIST. The
// definitions do not tie the lengths of two lists together; code that pairs elements by position
// has to compare the lengths itself.
const tqv_parm_def_t DB2_TARGET_ALIAS_Parm_Def = {"DB2_TARGET_ALIAS", TQV_PARM_VALLIST, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_TARGET_CONTAINER_PATH_Parm_Def = {"DB2_TARGET_CONTAINER_PATH",
                                                           TQV_PARM_VALLIST, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_TARGET_DBPATH_Parm_Def = {"DB2_TARGET_DBPATH", TQV_PARM_VALLIST, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_NEW_LOG_PATH_Parm_Def = {"DB2_NEW_LOG_PATH", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_RESTORE_LOGTARGET_Parm_Def = {"DB2_RESTORE_LOGTARGET", TQV_PARM_VALLIST,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_BACKUP_TYPE_Parm_Def = {"DB2_BACKUP_TYPE", TQV_PARM_VALLIST, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_TARGET_STORAGE_PATHS_Parm_Def = {"DB2_TARGET_STORAGE_PATHS",
                                                          TQV_PARM_VALLIST, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t SOURCE_CLIENT_Parm_Def = {"SOURCE_CLIENT", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t SOURCE_DBNAME_Parm_Def = {"SOURCE_DBNAME", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// The name states the negative, so the default FALSE means that the cache is in use and TRUE turns
// it off. Test for 0 when asking whether the cache may be used.
const tqv_parm_def_t DB2LOGCACHE_DISABLED_Parm_Def = {"DB2LOGCACHE_DISABLED", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_OVERFLOW_LOG_PATH_Parm_Def = {"DB2_OVERFLOW_LOG_PATH", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_ROLLFORWARD_CONNECT_MODE_Parm_Def = {"DB2_ROLLFORWARD_CONNECT_MODE",
                                                              TQV_PARM_VALLIST, nullptr,
                                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_ROLLFORWARD_FLAGS_Parm_Def = {"DB2_ROLLFORWARD_FLAGS", TQV_PARM_VALLIST,
                                                       nullptr, TQV_PARM_SUPPORTED};
// Although it is a point in time, this is a list like the other rollforward settings. It may carry
// more than one element, and it stays text, which tqv_parm_time would have turned into seconds.
const tqv_parm_def_t DB2_ROLLFORWARD_STOP_TIME_Parm_Def = {"DB2_ROLLFORWARD_STOP_TIME",
                                                           TQV_PARM_VALLIST, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DB2CAT_MODE_Parm_Def = {"QVR_DB2CAT_MODE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// Phrased as a skip, so FALSE keeps the history prune as part of the work. It stands apart from
// DB2_PRUNE_SCOPE, which says how much and not whether.
const tqv_parm_def_t QVR_DB2CAT_SKIP_HISTORY_PRUNE_Parm_Def = {"QVR_DB2CAT_SKIP_HISTORY_PRUNE",
                                                               TQV_PARM_BOOL, "FALSE",
                                                               TQV_PARM_SUPPORTED};
// FALSE leaves whatever exists in place after a failure, and removal must be asked for. The
// opposite holds for QVR_SAVESET_DELETE, whose default is TRUE.
const tqv_parm_def_t QVR_REMOVE_ON_FAILURE_Parm_Def = {"QVR_REMOVE_ON_FAILURE", TQV_PARM_BOOL,
                                                       "FALSE", TQV_PARM_SUPPORTED};
// Seconds krixdb2sync waits for one prune script before it stops it.
const tqv_parm_def_t QVR_DB2CAT_PRUNE_TIMEOUT_Parm_Def = {"QVR_DB2CAT_PRUNE_TIMEOUT",
                                                          TQV_PARM_STRING, "3600",
                                                          TQV_PARM_SUPPORTED};
// A switch that forces something is off by default, here as for FORCE_BACKUP. Giving TRUE is the
// caller's deliberate choice and not a fallback.
const tqv_parm_def_t DB2_ACS_METADATA_DELETION_FORCE_Parm_Def = {"DB2_ACS_METADATA_DELETION_FORCE",
                                                                 TQV_PARM_BOOL, "FALSE",
                                                                 TQV_PARM_SUPPORTED};
// The text QVR_PROXY_PFILE has two records. This string holds a value and serves the DB2 and
// Oracle tables; QVR_PROXY_PFILE_Alias_Def, in the Backint alias table, sends the same text to
// SNV_OPAQUE. Reading tables from both groups brings in both meanings.
const tqv_parm_def_t QVR_PROXY_PFILE_Parm_Def = {"QVR_PROXY_PFILE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// The unit is minutes according to the setting's name, with bounds 0 and 60 and default 0, so
// there is no wait unless one is asked for. A caller that needs seconds must multiply: the upper
// bound 60 becomes 3600.
const tqv_parm_def_t DB2_ACS_MINS_SLEEP_BEFORE_RETURN_Parm_Def = {
    "DB2_ACS_MINS_SLEEP_BEFORE_RETURN", TQV_PARM_LONG, "0:0-60", TQV_PARM_SUPPORTED};
const tqv_parm_def_t DB2_ACS_PB_ERR_STATUS_IGNORED_Parm_Def = {"DB2_ACS_PB_ERR_STATUS_IGNORED",
                                                               TQV_PARM_BOOL, "FALSE",
                                                               TQV_PARM_SUPPORTED};
// On by default while its neighbour DB2_ACS_PB_ERR_STATUS_IGNORED is off, so an unset pair keeps
// the check and does not ignore errors. Both defaults point to the stricter behaviour.
const tqv_parm_def_t DB2_ACS_LAYOUT_CHECK_Parm_Def = {"DB2_ACS_LAYOUT_CHECK", TQV_PARM_BOOL, "TRUE",
                                                      TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNAPSHOT_STATUS_OBJ_PER_GROUP_Parm_Def = {"SNAPSHOT_STATUS_OBJ_PER_GROUP",
                                                               TQV_PARM_BOOL, "TRUE",
                                                               TQV_PARM_SUPPORTED};
// A second record for the text QVR_STOVANE_INTERFACE, used in one table only. The suffix _2 is
// part of the C++ name and not of the setting's name, so users type the same name in both cases.
const tqv_parm_def_t QVR_STOVANE_INTERFACE_2_Parm_Def = {"QVR_STOVANE_INTERFACE", TQV_PARM_STRING,
                                                         "Stovane interface", TQV_PARM_SUPPORTED};
// Shared by KRIX_Additional_Backup_Parms_Defs and KRIX_Additional_Restore_Parms_Defs, which makes
// it the single entry the two tables have in common. The other record of this setting name is
// found in QXDA_Common_Parms_Defs and the SAP tables.
const tqv_parm_def_t QVR_MIN_ZVLINK_VERSION_2_Parm_Def = {"QVR_MIN_ZVLINK_VERSION", TQV_PARM_STRING,
                                                          "Minimum Zvlink version",
                                                          TQV_PARM_SUPPORTED};
// Default 0 and no written upper bound. The record gives no unit, so the meaning of the number is
// up to the code that reads it; the range merely keeps negative numbers outside.
const tqv_parm_def_t CHANGE_THRESHOLD_Parm_Def = {"CHANGE_THRESHOLD", TQV_PARM_LONG, "0:0-",
                                                  TQV_PARM_SUPPORTED};
// Prompting is on by default. A run without a person at the terminal has to set this to FALSE
// explicitly, since leaving it out gives 1. Migration and Qvrsapadm_Parms_Defs share the record.
const tqv_parm_def_t QVR_PROMPT_Parm_Def = {"QVR_PROMPT", TQV_PARM_BOOL, "TRUE",
                                            TQV_PARM_SUPPORTED};
// Here CLIENT is a setting that holds its own text, whereas CLIENT_Alias_Def turns the same name
// into a reference to QVR_CLIENT. ZVLINKDA_Common_Parms_Defs uses this record, and that table has
// no QVR_CLIENT entry an alias could lead to.
const tqv_parm_def_t CLIENT_Parm_Def = {"CLIENT", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DIAGNOSTIC_DEST_Parm_Def = {"DIAGNOSTIC_DEST", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// Repeats the rule "0:0-10" of QVR_DEBUG_LEVEL, because an own record cannot borrow another's
// range. If the scale changes, both texts must change, or the same number would be accepted under
// one name and fall outside under the other.
const tqv_parm_def_t DEBUG_LEVEL_Parm_Def = {"DEBUG_LEVEL", TQV_PARM_LONG, "0:0-10",
                                             TQV_PARM_SUPPORTED};
// The boolean form of DPRINTF, read as 1 or 0. Under the alias DPRINTF_2_Alias_Def the same name
// ends at a string setting, so the handler to call depends on which record the parameter was made
// from.
const tqv_parm_def_t DPRINTF_Parm_Def = {"DPRINTF", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED};
// Off by default, as is QVR_DFA_SI_USE_ZV below it. The definitions do not make the second depend
// on the first, so the reader has to decide what it means when only the second is TRUE.
const tqv_parm_def_t QVR_DFA_SI_Parm_Def = {"QVR_DFA_SI", TQV_PARM_BOOL, "FALSE",
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DFA_SI_USE_ZV_Parm_Def = {"QVR_DFA_SI_USE_ZV", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_INDEX_ZV_SUBSPACE_Parm_Def = {"QVR_INDEX_ZV_SUBSPACE", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DEVICE_PATH_Parm_Def = {"DEVICE_PATH", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// The _SECONDARY settings repeat the type of their first partner and have their own value. An
// unset secondary one reads as none and does not take over the primary's value, so a fallback must
// be coded by the reader.
const tqv_parm_def_t DEVICE_PATH_SECONDARY_Parm_Def = {"DEVICE_PATH_SECONDARY", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DFA_SI_SSID_Parm_Def = {"QVR_DFA_SI_SSID", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVLINK_USER_Parm_Def = {"ZVLINK_USER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVLINK_USER_SECONDARY_Parm_Def = {"ZVLINK_USER_SECONDARY", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
// As a string without a default, an unset password comes back as none, and so does one set to an
// empty text. The reader cannot tell the two apart and must not take a null result as proof that
// the setting was never given.
const tqv_parm_def_t ZVLINK_PASSWORD_Parm_Def = {"ZVLINK_PASSWORD", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVLINK_PASSWORD_SECONDARY_Parm_Def = {"ZVLINK_PASSWORD_SECONDARY",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVLINK_AUTO_RECALL_Parm_Def = {"ZVLINK_AUTO_RECALL", TQV_PARM_BOOL, "FALSE",
                                                    TQV_PARM_SUPPORTED};
// On by default, while ZVLINK_AUTO_RECALL just above is off by default. With nothing set the pair
// reads as 0 and 1, so a test of this one alone would suggest a recall that the first setting has
// not enabled.
const tqv_parm_def_t ZVLINK_AUTO_RECALL_DATA_Parm_Def = {"ZVLINK_AUTO_RECALL_DATA", TQV_PARM_BOOL,
                                                         "TRUE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVLINK_FC_Parm_Def = {"ZVLINK_FC", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED};
// Defaults to FALSE on its own account. Turning on ZVLINK_FC does not turn this on; a setup with
// two devices needs both settings if both use it.
const tqv_parm_def_t ZVLINK_FC_SECONDARY_Parm_Def = {"ZVLINK_FC_SECONDARY", TQV_PARM_BOOL, "FALSE",
                                                     TQV_PARM_SUPPORTED};
const tqv_parm_def_t DEVICE_HOST_Parm_Def = {"DEVICE_HOST", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DEVICE_HOST_SECONDARY_Parm_Def = {"DEVICE_HOST_SECONDARY", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVVDISK_USER_Parm_Def = {"ZVVDISK_USER", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVVDISK_USER_SECONDARY_Parm_Def = {"ZVVDISK_USER_SECONDARY", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVVDISK_PASSWORD_Parm_Def = {"ZVVDISK_PASSWORD", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t ZVVDISK_PASSWORD_SECONDARY_Parm_Def = {"ZVVDISK_PASSWORD_SECONDARY",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
// Four pool settings follow, for the first and second device, each with a form for restore. Every
// one is an independent string with no default, so the choice of a pool when the restore form is
// unset lies outside the definitions.
const tqv_parm_def_t DEVICE_POOL_Parm_Def = {"DEVICE_POOL", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t DEVICE_POOL_SECONDARY_Parm_Def = {"DEVICE_POOL_SECONDARY", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t RESTORE_DEVICE_POOL_Parm_Def = {"RESTORE_DEVICE_POOL", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t RESTORE_DEVICE_POOL_SECONDARY_Parm_Def = {"RESTORE_DEVICE_POOL_SECONDARY",
                                                               TQV_PARM_STRING, nullptr,
                                                               TQV_PARM_SUPPORTED};
// A group setting with no _SECONDARY partner, unlike the pools above it. Code that handles primary
// and secondary settings in a loop must not expect a second group name.
const tqv_parm_def_t RESTORE_DEVICE_GROUP_Parm_Def = {"RESTORE_DEVICE_GROUP", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DEVICE_FC_SERVICE_Parm_Def = {"DEVICE_FC_SERVICE", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t DEVICE_FC_SERVICE_SECONDARY_Parm_Def = {"DEVICE_FC_SERVICE_SECONDARY",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t LOCKBOX_PATH_Parm_Def = {"LOCKBOX_PATH", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
// In ZVLINKDA_Common_Parms_Defs this plain name is the setting itself and not an alias of
// QVR_CONFIG_FILE. ZVLINKDA_ZVIndexAdmin_Parms_Defs uses the QVR_ name instead, so the two tables
// look for the file under different names.
const tqv_parm_def_t CONFIG_FILE_Parm_Def = {"CONFIG_FILE", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// An own boolean for the table that also holds CLIENT_Parm_Def and DEBUG_LEVEL_Parm_Def. A value
// given here does not reach QVR_XBSA_DEBUG.
const tqv_parm_def_t XBSA_DEBUG_Parm_Def = {"XBSA_DEBUG", TQV_PARM_BOOL, "FALSE",
                                            TQV_PARM_SUPPORTED};
// The target record is listed in QXDB2_Parms_Defs, while the alias is listed in
// ZVLINKDA_Common_Parms_Defs. An alias and its target can thus sit in different tables, so resolve
// the name against the full set of tables in use and not within the alias's own table.
const tqv_parm_def_t XBSA_MAX_INDEX_COUNT_Alias_Def = {"XBSA_MAX_INDEX_COUNT", TQV_PARM_ALIAS,
                                                       "QVR_XBSA_MAX_INDEX_COUNT",
                                                       TQV_PARM_SUPPORTED};
const tqv_parm_def_t INDEX_ZV_CACHE_ENABLED_Parm_Def = {"INDEX_ZV_CACHE_ENABLED", TQV_PARM_BOOL,
                                                        "TRUE", TQV_PARM_SUPPORTED};
// The default text is "pit". The name speaks of an order, yet the type is a string and not a list,
// so any splitting into parts falls to the reader.
const tqv_parm_def_t RESTORE_TYPE_ORDER_Parm_Def = {"RESTORE_TYPE_ORDER", TQV_PARM_STRING, "pit",
                                                    TQV_PARM_SUPPORTED};
// Default and lower bound are both 1, so neither the default nor any number within the range is 0.
// There is no written upper bound.
const tqv_parm_def_t ZVLINK_MAX_IDLE_CONNS_Parm_Def = {"ZVLINK_MAX_IDLE_CONNS", TQV_PARM_LONG,
                                                       "1:1-", TQV_PARM_SUPPORTED};
const tqv_parm_def_t RWP_USER_Parm_Def = {"RWP_USER", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t RWP_PASSWORD_Parm_Def = {"RWP_PASSWORD", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t RWP_MGMT_HOST_Parm_Def = {"RWP_MGMT_HOST", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// Holds its own text in the ZVLINKDA tables. For the Backint group the same name is an alias of
// SNV_OPAQUE, given by PROXY_PFILE_Alias_Def.
const tqv_parm_def_t PROXY_PFILE_Parm_Def = {"PROXY_PFILE", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// A single string, shared by ZVLINKDA_Common_Parms_Defs and Backint_Common_Parms_Defs. If it
// carries several objects, they are inside one text, because the value list type is not used here.
const tqv_parm_def_t SNAPSHOT_OBJECTS_Parm_Def = {"SNAPSHOT_OBJECTS", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t FRAMEVANE_SNAP_REMOTE_Parm_Def = {"FRAMEVANE_SNAP_REMOTE", TQV_PARM_BOOL,
                                                       "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t RESTORE_FROM_ZV_ONLY_Parm_Def = {"RESTORE_FROM_ZV_ONLY", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
// The C++ name and the setting's name differ: users give MAXVANE_TIERX_RESTORE_SG, and code refers
// to SNAPSG_NAME_Parm_Def. Searching the sources for the setting's text finds the definition but
// not the tables that use it, so search for the C++ name as well.
const tqv_parm_def_t SNAPSG_NAME_Parm_Def = {"MAXVANE_TIERX_RESTORE_SG", TQV_PARM_STRING,
                                             "QvrSnapSG", TQV_PARM_SUPPORTED};
// Starts with the same default text as the primary setting and SMGR_SNAP_SG. The text is repeated
// in each record, so changing the common default means editing three places; editing one makes the
// settings differ when nothing is set.
const tqv_parm_def_t MAXVANE_TIERX_RESTORE_SG_SECONDARY_Parm_Def = {
    "MAXVANE_TIERX_RESTORE_SG_SECONDARY", TQV_PARM_STRING, "QvrSnapSG", TQV_PARM_SUPPORTED};
const tqv_parm_def_t SMGR_SNAP_SG_Parm_Def = {"SMGR_SNAP_SG", TQV_PARM_STRING, "QvrSnapSG",
                                              TQV_PARM_SUPPORTED};
// The default is "oracle" in each table that uses the record, and those include
// ZVLINKDA_Snapshot_Parms_Defs and ZVLINKDA_ZVIndexAdmin_Parms_Defs. A program for another
// application must set the mode itself, since leaving it out gives the text "oracle" and not none.
const tqv_parm_def_t APPLICATION_MODE_Parm_Def = {"APPLICATION_MODE", TQV_PARM_STRING, "oracle",
                                                  TQV_PARM_SUPPORTED};
// Off by default. QVR_VERBOSITY is a boolean that is on by default, and QVR_VERBOSE is a string,
// so three similar names differ in default or type and cannot stand in for one another.
const tqv_parm_def_t VERBOSITY_Parm_Def = {"VERBOSITY", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t INDEX_CLEANUP_Parm_Def = {"INDEX_CLEANUP", TQV_PARM_BOOL, "FALSE",
                                               TQV_PARM_SUPPORTED};
// The one time setting with no value rule; the rest have the text "0". Code that reads default
// texts straight from the records must therefore accept a null for a time as well as for strings
// and lists.
const tqv_parm_def_t SAVESET_SAVETIME_Parm_Def = {"SAVESET_SAVETIME", TQV_PARM_TIME, nullptr,
                                                  TQV_PARM_SUPPORTED};
// A long without a rule, so the default reads as "0" and any signed 64-bit number is within the
// range. Limits on which operations exist have to be enforced by the code that acts on the number.
const tqv_parm_def_t INDEX_OPERATION_Parm_Def = {"INDEX_OPERATION", TQV_PARM_LONG, nullptr,
                                                 TQV_PARM_SUPPORTED};
// The beginning and the ending of a period both default to "0". With nothing set, both read as 0
// seconds, so a plain test that a time lies between them would match almost nothing; the reader
// must treat 0 as a case of its own.
const tqv_parm_def_t BEGINNING_TIME_Parm_Def = {"BEGINNING_TIME", TQV_PARM_TIME, "0",
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t ENDING_TIME_Parm_Def = {"ENDING_TIME", TQV_PARM_TIME, "0", TQV_PARM_SUPPORTED};
const tqv_parm_def_t EXPIRE_TIME_Parm_Def = {"EXPIRE_TIME", TQV_PARM_TIME, "0", TQV_PARM_SUPPORTED};
const tqv_parm_def_t TIER_LOCATION_Parm_Def = {"TIER_LOCATION", TQV_PARM_BOOL, "FALSE",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t LIST_SAVESET_DESC_Parm_Def = {"LIST_SAVESET_DESC", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
// The upper-case name. The same word in lower case has two records of its own:
// oracle_home_Parm_Def holds a value, and oracle_home_Alias_Def leads to this setting. Names are
// separate texts even when they differ only in case.
const tqv_parm_def_t ORACLE_HOME_Parm_Def = {"ORACLE_HOME", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// The setting is called RMAN_OS_USER, whereas the C++ name says RMAN_RUNNER. Go by the text when
// writing messages or documentation, and by the C++ name when looking for uses.
const tqv_parm_def_t RMAN_RUNNER_Parm_Def = {"RMAN_OS_USER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// Easily confused with ORACLE_USR, which is a separate setting for the SAP tables. No table here
// lists both, so which spelling a program understands follows from its table, and no alias joins
// them.
const tqv_parm_def_t ORACLE_USER_Parm_Def = {"ORACLE_USER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_PASSWORD_Parm_Def = {"ORACLE_PASSWORD", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_SERVICE_Parm_Def = {"ORACLE_SERVICE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_GRID_USER_Parm_Def = {"ORACLE_GRID_USER", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_GRID_HOME_Parm_Def = {"ORACLE_GRID_HOME", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// The grid user, home and password are strings of their own beside ORACLE_USER, ORACLE_HOME and
// ORACLE_PASSWORD. An unset grid value is none and does not inherit the database's value through
// the definitions.
const tqv_parm_def_t ORACLE_GRID_PASSWORD_Parm_Def = {"ORACLE_GRID_PASSWORD", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_SID_Parm_Def = {"ORACLE_SID", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t TNS_ADMIN_Parm_Def = {"TNS_ADMIN", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
// These three catalog settings exist in upper case for ZVLINKDA_ZVBORAASM_Parms_Defs. The recover
// table uses other names, catalog_username and catalog_net_service, and has no setting for a
// catalog password.
const tqv_parm_def_t RMAN_CATALOG_USER_Parm_Def = {"RMAN_CATALOG_USER", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t RMAN_CATALOG_PASSWORD_Parm_Def = {"RMAN_CATALOG_PASSWORD", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t RMAN_CATALOG_SERVICE_Parm_Def = {"RMAN_CATALOG_SERVICE", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t WAGT_GROUP_BY_Parm_Def = {"WAGT_GROUP_BY", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// Bounds 0 and 1000, default 0. Since 0 lies within the range and is also the default, a reader
// sees the same number for an explicit 0 and for no setting at all.
const tqv_parm_def_t WAGT_LIMIT_Parm_Def = {"WAGT_LIMIT", TQV_PARM_LONG, "0:0-1000",
                                            TQV_PARM_SUPPORTED};
// Confirmation is off by default, the reverse of QVR_PROMPT, which is on. A tool that takes both
// ideas must not derive one from the other.
const tqv_parm_def_t WAGT_CONFIRM_Parm_Def = {"WAGT_CONFIRM", TQV_PARM_BOOL, "FALSE",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t WAGT_SKIP_RWP_Parm_Def = {"WAGT_SKIP_RWP", TQV_PARM_BOOL, "FALSE",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t WAGT_FORMAT_Parm_Def = {"WAGT_FORMAT", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// The only setting name here in mixed case with a capital first letter. It must be written exactly
// so in the record, since the text is what a name from outside is compared with.
const tqv_parm_def_t Notes_ExecDirectory_Parm_Def = {"Notes_ExecDirectory", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
// A string naming a file with exclusions, shared by the Lotus table and the Sybase backup table.
// QVR_EXCLUDE_LIST is the list form and belongs to the Lotus table alone; both may be set there at
// once.
const tqv_parm_def_t QVR_EXCLUDE_FILE_Parm_Def = {"QVR_EXCLUDE_FILE", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// Links are followed unless the setting is FALSE. QVR_CROSS_MOUNT_POINTS, which also widens what a
// walk over files reaches, starts as FALSE, so the two defaults do not point the same way.
const tqv_parm_def_t QVR_FOLLOW_LINKS_Parm_Def = {"QVR_FOLLOW_LINKS", TQV_PARM_BOOL, "TRUE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NOTES_INI_PATH_Parm_Def = {"QVR_NOTES_INI_PATH", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NOTES_SHM_LIST_Parm_Def = {"QVR_NOTES_SHM_LIST", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// With a null rule the offset defaults to "0" and the range is the full signed one, so a negative
// offset is within it. A reader that cannot use one must check the sign itself.
const tqv_parm_def_t QVR_NOTES_CHILD_OFFSET_Parm_Def = {"QVR_NOTES_CHILD_OFFSET", TQV_PARM_LONG,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RESOURCE_DIR_Parm_Def = {"QVR_RESOURCE_DIR", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// From "1000:1-" the default is 1000, the lower bound 1, and no upper bound is written. A cache of
// size 0 is outside the range, so caching cannot be switched off with 0.
const tqv_parm_def_t QVR_NUMBER_OF_FILES_CACHED_Parm_Def = {"QVR_NUMBER_OF_FILES_CACHED",
                                                            TQV_PARM_LONG, "1000:1-",
                                                            TQV_PARM_SUPPORTED};
// The Lotus table's own switch, and the only one of the similar verbosity names that starts as
// TRUE. Silence has to be requested by FALSE.
const tqv_parm_def_t QVR_VERBOSITY_Parm_Def = {"QVR_VERBOSITY", TQV_PARM_BOOL, "TRUE",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DYNAMIC_NOTES_SESSION_Parm_Def = {"QVR_DYNAMIC_NOTES_SESSION",
                                                           TQV_PARM_BOOL, "TRUE",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DAOS_CFG_PATH_Parm_Def = {"QVR_DAOS_CFG_PATH", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DAOS_BASE_DIR_Parm_Def = {"QVR_DAOS_BASE_DIR", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t LOTUS_USER_Parm_Def = {"LOTUS_USER", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PARTITIONED_DOMINO_Parm_Def = {"QVR_PARTITIONED_DOMINO", TQV_PARM_BOOL,
                                                        "FALSE", TQV_PARM_SUPPORTED};
// Off by default, so writes to such files during a backup are not allowed unless asked for. The
// record is split differently because of its long name; the order of the four fields is still
// name, type, rule and state.
const tqv_parm_def_t QVR_ALLOW_WRITE_TO_NONDB_DURING_BACKUP_Parm_Def = {
    "QVR_ALLOW_WRITE_TO_NONDB_DURING_BACKUP", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BACKUP_ALL_EXTENSIONS_Parm_Def = {"QVR_BACKUP_ALL_EXTENSIONS",
                                                           TQV_PARM_BOOL, "FALSE",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BACKUP_LOTUS_DIR_Parm_Def = {"QVR_BACKUP_LOTUS_DIR", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
// A small mode number from 0 to 2 with default 0. The record does not name the modes, and adding a
// fourth one needs the upper bound raised here as well as a new case where the number is read.
const tqv_parm_def_t QVR_BACKUP_LOGS_MODE_Parm_Def = {"QVR_BACKUP_LOGS_MODE", TQV_PARM_LONG,
                                                      "0:0-2", TQV_PARM_SUPPORTED};
// A separate mode for incremental backups, with default 1 and bounds 0 and 1. It differs from
// QVR_BACKUP_LOGS_MODE in both default and upper bound, so a value of 2 taken over from there is
// outside this range.
const tqv_parm_def_t QVR_INCR_BACKUP_LOGS_MODE_Parm_Def = {"QVR_INCR_BACKUP_LOGS_MODE",
                                                           TQV_PARM_LONG, "1:0-1",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CATALOG_DATA_ENCODING_Parm_Def = {"QVR_CATALOG_DATA_ENCODING",
                                                           TQV_PARM_LONG, "0:0-2",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CATALOGFILE_Parm_Def = {"QVR_CATALOGFILE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// The default part is 0 and the range part runs from 65536 to 65536000, so the default is not in
// the range. A reader that finds 0 sees the default and not a span chosen within the bounds.
const tqv_parm_def_t QVR_COMFORT_SPAN_Parm_Def = {"QVR_COMFORT_SPAN", TQV_PARM_LONG,
                                                  "0:65536-65536000", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_LOTUS_DATA_DIR_Parm_Def = {"QVR_LOTUS_DATA_DIR", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// Default 30, with 0 allowed by the range. An explicit 0 is therefore kept and differs from an
// unset value, which reads as 30.
const tqv_parm_def_t QVR_NOTES_CONNECT_TIMEOUT_Parm_Def = {"QVR_NOTES_CONNECT_TIMEOUT",
                                                           TQV_PARM_LONG, "30:0-",
                                                           TQV_PARM_SUPPORTED};
// Has a default of 80 and, without a colon in the rule, no range. A negative width or 0 lies
// within the full signed range, so code that divides by the width or allocates from it has to
// check the number first.
const tqv_parm_def_t QVR_OUTPUT_WIDTH_Parm_Def = {"QVR_OUTPUT_WIDTH", TQV_PARM_LONG, "80",
                                                  TQV_PARM_SUPPORTED};
// Four values, 0 to 3, with 0 as the default. QVR_RECOV_CHILD has a similar name but is a boolean,
// so the two need different handlers.
const tqv_parm_def_t QVR_SAVE_CHILD_Parm_Def = {"QVR_SAVE_CHILD", TQV_PARM_LONG, "0:0-3",
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SKIPDBERRORS_Parm_Def = {"QVR_SKIPDBERRORS", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SKIPPARTIALLOG_Parm_Def = {"QVR_SKIPPARTIALLOG", TQV_PARM_BOOL, "FALSE",
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_WORK_LIST_FILE_Parm_Def = {"QVR_WORK_LIST_FILE", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BROWSELIST_CACHE_DEST_Parm_Def = {"QVR_BROWSELIST_CACHE_DEST",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
// Default 10485760 with 0 as the lower bound. The number is kept as text and read as int64_t;
// storing it in a 32-bit variable would cut off larger values that the range admits.
const tqv_parm_def_t QVR_BROWSELIST_CACHE_SIZE_Parm_Def = {"QVR_BROWSELIST_CACHE_SIZE",
                                                           TQV_PARM_LONG, "10485760:0-",
                                                           TQV_PARM_SUPPORTED};
// Default 86400, lower bound 0. As the range admits 0, an explicit 0 is a valid age and is not
// replaced by the default; that happens only for a set with no value.
const tqv_parm_def_t QVR_BROWSELIST_EXPIRE_AGE_Parm_Def = {"QVR_BROWSELIST_EXPIRE_AGE",
                                                           TQV_PARM_LONG, "86400:0-",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_EXCLUDE_LIST_Parm_Def = {"QVR_EXCLUDE_LIST", TQV_PARM_VALLIST, nullptr,
                                                  TQV_PARM_SUPPORTED};
// Default 10 and lower bound 1, so 0 is outside. QVR_RETAIN_NUM_LOGS and QVR_NUMBER_LOGS do admit
// 0 and have it as their default, so the log counts do not share one convention.
const tqv_parm_def_t QVR_MAX_TXN_LOGS_Parm_Def = {"QVR_MAX_TXN_LOGS", TQV_PARM_LONG, "10:1-",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RETAIN_NUM_LOGS_Parm_Def = {"QVR_RETAIN_NUM_LOGS", TQV_PARM_LONG, "0:0-",
                                                     TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_REGEXP_Parm_Def = {"QVR_REGEXP", TQV_PARM_BOOL, "FALSE",
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVRKXL_RECOVCMD_Parm_Def = {"QVRKXL_RECOVCMD", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// Applying logs is on by default, while QVR_AUTO_RESTORE is off. With neither set, a reader gets 1
// and 0.
const tqv_parm_def_t QVR_APPLY_LOGS_Parm_Def = {"QVR_APPLY_LOGS", TQV_PARM_BOOL, "TRUE",
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_AUTO_RESTORE_Parm_Def = {"QVR_AUTO_RESTORE", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DBIID_Parm_Def = {"QVR_DBIID", TQV_PARM_LONG, "0:0-2", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_LOG_DIR_Parm_Def = {"QVR_LOG_DIR", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NO_NOTES_INIT_Parm_Def = {"QVR_NO_NOTES_INIT", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
// Default 0 inside the range, as for QVR_PREFETCH_LOGS. Neither record refers to the other, so
// code that prefetches must compare the two numbers itself.
const tqv_parm_def_t QVR_NUMBER_LOGS_Parm_Def = {"QVR_NUMBER_LOGS", TQV_PARM_LONG, "0:0-",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PREFETCH_LOGS_Parm_Def = {"QVR_PREFETCH_LOGS", TQV_PARM_LONG, "0:0-",
                                                   TQV_PARM_SUPPORTED};
// Five tables share this record, for Lotus, Oracle, IQ, MySQL and KRIX_ENSB. The text is read as
// int64_t seconds, with "0" when unset. RECOVER_UNTIL, used for Sybase, is a string and has no
// such conversion.
const tqv_parm_def_t QVR_RECOVER_TIME_Parm_Def = {"QVR_RECOVER_TIME", TQV_PARM_TIME, "0",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RECOV_CHILD_Parm_Def = {"QVR_RECOV_CHILD", TQV_PARM_BOOL, "FALSE",
                                                 TQV_PARM_SUPPORTED};
// A character rule is written as default, colon, allowed characters. In "n:YyNnRr" the default is
// n, and Y, N and R follow in both cases. The get returns a single char.
// QVR_RECOV_INTERACT_2_Parm_Def gives the same name another default and has no R.
const tqv_parm_def_t QVR_RECOV_INTERACT_Parm_Def = {"QVR_RECOV_INTERACT", TQV_PARM_CHAR, "n:YyNnRr",
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RECOV_LIST_FILE_Parm_Def = {"QVR_RECOV_LIST_FILE", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
// Shared by the Lotus, Sybase recovery, KRIX_ENSB and Backint tables. The alias RELOCATION_DEST
// leads here but is listed in the Backint alias table alone, so the short name is not known to the
// other three by their own tables.
const tqv_parm_def_t QVR_RELOCATION_DEST_Parm_Def = {"QVR_RELOCATION_DEST", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RECOVER_OPTIONS_Parm_Def = {"QVR_RECOVER_OPTIONS", TQV_PARM_VALLIST,
                                                     nullptr, TQV_PARM_SUPPORTED};
// The lower and upper time bounds both start as "0". A child that gets neither reads 0 seconds
// twice and has to take that as no bound, or its window would be empty.
const tqv_parm_def_t CHILD_RECOV_LB_TIME_Parm_Def = {"CHILD_RECOV_LB_TIME", TQV_PARM_TIME, "0",
                                                     TQV_PARM_SUPPORTED};
const tqv_parm_def_t CHILD_RECOV_UB_TIME_Parm_Def = {"CHILD_RECOV_UB_TIME", TQV_PARM_TIME, "0",
                                                     TQV_PARM_SUPPORTED};
const tqv_parm_def_t CHILD_RECOV_STREAM_SHMEM_NAME_Parm_Def = {"CHILD_RECOV_STREAM_SHMEM_NAME",
                                                               TQV_PARM_STRING, nullptr,
                                                               TQV_PARM_SUPPORTED};
// The size defaults to "0" with no range, and the name of the memory block defaults to none. The
// pair belongs together: one without the other cannot describe a block, and the definitions do not
// check that both were given.
const tqv_parm_def_t CHILD_RECOV_STREAM_SHMEM_SIZE_Parm_Def = {"CHILD_RECOV_STREAM_SHMEM_SIZE",
                                                               TQV_PARM_LONG, "0",
                                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t CHILD_RECOV_ITEM_SHMEM_NAME_Parm_Def = {"CHILD_RECOV_ITEM_SHMEM_NAME",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t CHILD_RECOV_ITEM_SHMEM_SIZE_Parm_Def = {"CHILD_RECOV_ITEM_SHMEM_SIZE",
                                                             TQV_PARM_LONG, "0",
                                                             TQV_PARM_SUPPORTED};
// Off by default like SYNC_DAOS_REPOSITORY below, so extra work on the repository takes place on
// request only. Each has its own switch, and neither implies the other.
const tqv_parm_def_t RESTORE_MISSING_DAOS_Parm_Def = {"RESTORE_MISSING_DAOS", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t SYNC_DAOS_REPOSITORY_Parm_Def = {"SYNC_DAOS_REPOSITORY", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RESTORED_LIST_FILE_Parm_Def = {"QVR_RESTORED_LIST_FILE", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// TRUE by default, so an explicit FALSE is needed to keep what would otherwise be deleted after a
// restore. It is the same pattern as QVR_SAVESET_DELETE and deserves the same care when the record
// is reused.
const tqv_parm_def_t QVR_DELETE_AFTER_RESTORE_Parm_Def = {"QVR_DELETE_AFTER_RESTORE", TQV_PARM_BOOL,
                                                          "TRUE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t CONNECT_FILE_PATH_Parm_Def = {"CONNECT_FILE_PATH", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t NLS_LANG_Parm_Def = {"NLS_LANG", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BACKUP_PIECE_FILE_Parm_Def = {"QVR_BACKUP_PIECE_FILE", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BUNDLING_Parm_Def = {"QVR_BUNDLING", TQV_PARM_BOOL, "FALSE",
                                              TQV_PARM_SUPPORTED};
// The switch and the file name QVR_CATALOG_SYNCH_FILE are separate settings. Giving the file does
// not turn the switch on, and turning it on leaves the file name as none.
const tqv_parm_def_t QVR_CATALOG_SYNCH_Parm_Def = {"QVR_CATALOG_SYNCH", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CATALOG_SYNCH_FILE_Parm_Def = {"QVR_CATALOG_SYNCH_FILE", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// Three numbered pools, each a record of its own. The number is part of the text, so a fourth pool
// needs a new record and a table entry, and the size of QXOra_Common_Parms_Defs has to grow by
// one.
const tqv_parm_def_t QVR_DATA_VOLUME_POOL1_Parm_Def = {"QVR_DATA_VOLUME_POOL1", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DATA_VOLUME_POOL2_Parm_Def = {"QVR_DATA_VOLUME_POOL2", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DATA_VOLUME_POOL3_Parm_Def = {"QVR_DATA_VOLUME_POOL3", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
// A file name, not a date, so it is a string and is not converted to seconds. The Oracle, Sybase
// and IQ backup tables share it.
const tqv_parm_def_t QVR_DATE_FILE_Parm_Def = {"QVR_DATE_FILE", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DMO_BENCHMARK_1_Parm_Def = {"QVR_DMO_BENCHMARK_1", TQV_PARM_BOOL, "FALSE",
                                                     TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_GETCONF_DEST_Parm_Def = {"QVR_GETCONF_DEST", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_INCR_EXPIRATION_Parm_Def = {"QVR_INCR_EXPIRATION", TQV_PARM_BOOL, "FALSE",
                                                     TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAPVANE_Parm_Def = {"QVR_SAPVANE", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// The name is phrased negatively: FALSE leaves multiplexing as it is, and TRUE turns it off.
// QVR_NO_RELOCATION, QVR_NO_BUSY_ERRORS and QVR_NO_NOTES_INIT follow the same pattern, so read
// each as a request to leave something out.
const tqv_parm_def_t QVR_NO_MULTIPLEX_Parm_Def = {"QVR_NO_MULTIPLEX", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PARALLELMEDIARESTORE_Parm_Def = {"QVR_PARALLELMEDIARESTORE", TQV_PARM_BOOL,
                                                          "FALSE", TQV_PARM_SUPPORTED};
// On by default, unlike QVR_PARALLELMEDIARESTORE just above. The two stand next to each other in
// the table, and copying one record to make the other would carry over the wrong default.
const tqv_parm_def_t QVR_QXORAPC_ND_RESTORE_Parm_Def = {"QVR_QXORAPC_ND_RESTORE", TQV_PARM_BOOL,
                                                        "TRUE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NO_RELOCATION_Parm_Def = {"QVR_NO_RELOCATION", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_QXORARES_SAVESET_NAME_Parm_Def = {"QVR_QXORARES_SAVESET_NAME",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ORACLE_RETENTION_Parm_Def = {"QVR_ORACLE_RETENTION", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PB_SERVICE_Parm_Def = {"QVR_PB_SERVICE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RESTORE_STDIO_Parm_Def = {"QVR_RESTORE_STDIO", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RESTORE_STDIO_PATH_Parm_Def = {"QVR_RESTORE_STDIO_PATH", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// A negative switch, FALSE by default, so retention stays in force. It is the only setting of this
// pair in the MySQL table; the Oracle table lists it together with
// QVR_RETENTION_DISABLED_SUPPORTED.
const tqv_parm_def_t QVR_RETENTION_DISABLED_Parm_Def = {"QVR_RETENTION_DISABLED", TQV_PARM_BOOL,
                                                        "FALSE", TQV_PARM_SUPPORTED};
// States whether disabling is supported, as a value. This is not the record's state field, which
// is TQV_PARM_SUPPORTED for both of the pair. A reader has to look at both values, since the
// definitions do not link them.
const tqv_parm_def_t QVR_RETENTION_DISABLED_SUPPORTED_Parm_Def = {
    "QVR_RETENTION_DISABLED_SUPPORTED", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RMAN_ARGUMENTS_Parm_Def = {"QVR_RMAN_ARGUMENTS", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RMAN_OUTPUT_Parm_Def = {"QVR_RMAN_OUTPUT", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RMAN_SCRIPT_Parm_Def = {"QVR_RMAN_SCRIPT", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SB_DEBUG_FILE_Parm_Def = {"QVR_SB_DEBUG_FILE", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SNAPSHOT_POSTCMD_Parm_Def = {"QVR_SNAPSHOT_POSTCMD", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_STREAM_TYPE_Parm_Def = {"QVR_STREAM_TYPE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_VOLUMES_INFO_Parm_Def = {"QVR_VOLUMES_INFO", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t grprun_snapshot_Parm_Def = {"grprun_snapshot", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_BACKUP_TYPE_Parm_Def = {"ORACLE_BACKUP_TYPE", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_DATABASE_VERSION_Parm_Def = {"ORACLE_DATABASE_VERSION", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t TNS_PATH_Parm_Def = {"TNS_PATH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t RESOURCE_KEY_Parm_Def = {"RESOURCE_KEY", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_END_ERROR_IGNORE_Parm_Def = {"QVR_END_ERROR_IGNORE", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
// Default 0 and bounds 0 and 640, in minutes going by the name. Unset and 0 read alike.
const tqv_parm_def_t QVR_MMINFO_PREFETCH_MINUTE_Parm_Def = {"QVR_MMINFO_PREFETCH_MINUTE",
                                                            TQV_PARM_LONG, "0:0-640",
                                                            TQV_PARM_SUPPORTED};
// From here on the settings of QXOra_Recover_Parms_Defs are lower case. All are strings without a
// default, so each one that was not given reads as none. Their names are independent of the
// upper-case Oracle settings.
const tqv_parm_def_t rman_edit_area_Parm_Def = {"rman_edit_area", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t rman_shutdown_script_Parm_Def = {"rman_shutdown_script", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// A string of its own for the recover table. In the Backint group the same lower-case text is an
// alias of ORACLE_HOME, so code that resolves aliases must look at the type of the record it found
// and not at the name.
const tqv_parm_def_t oracle_home_Parm_Def = {"oracle_home", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_locale_Parm_Def = {"oracle_locale", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t tns_admin_Parm_Def = {"tns_admin", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t os_username_Parm_Def = {"os_username", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_sid_Parm_Def = {"oracle_sid", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t db_username_Parm_Def = {"db_username", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t db_net_service_Parm_Def = {"db_net_service", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t catalog_username_Parm_Def = {"catalog_username", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t catalog_net_service_Parm_Def = {"catalog_net_service", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_home_dup_Parm_Def = {"oracle_home_dup", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_locale_dup_Parm_Def = {"oracle_locale_dup", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t tns_admin_dup_Parm_Def = {"tns_admin_dup", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// The text is os_usernam_dup, without the e that os_username and os_username_src have. The record
// and the C++ name agree, so anything that builds the name by adding _dup to os_username does not
// find this setting.
const tqv_parm_def_t os_usernam_dup_Parm_Def = {"os_usernam_dup", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_sid_dup_Parm_Def = {"oracle_sid_dup", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t db_username_dup_Parm_Def = {"db_username_dup", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t db_net_service_dup_Parm_Def = {"db_net_service_dup", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// Settings with the suffix _src exist for the user, the instance, the database user and the net
// service. There is no _src form for the home, the locale, tns_admin or the catalog, so a loop
// over suffixes cannot expect a full set.
const tqv_parm_def_t os_username_src_Parm_Def = {"os_username_src", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_sid_src_Parm_Def = {"oracle_sid_src", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t db_username_src_Parm_Def = {"db_username_src", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t db_net_service_src_Parm_Def = {"db_net_service_src", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// The catalog settings have a _dup form but no _src form. They stand behind the _src group in both
// the records and the table; the order carries no meaning for a look-up by name.
const tqv_parm_def_t catalog_username_dup_Parm_Def = {"catalog_username_dup", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t catalog_net_service_dup_Parm_Def = {"catalog_net_service_dup", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t run_host_Parm_Def = {"run_host", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The text is also the name of the shell's field separator variable. As a string with no default
// it reads as none when it was not given, which is different from a separator that was set to some
// characters.
const tqv_parm_def_t IFS_Parm_Def = {"IFS", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t INFORMIX_Parm_Def = {"INFORMIX", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t INFORMIXDIR_Parm_Def = {"INFORMIXDIR", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t INFORMIXSERVER_Parm_Def = {"INFORMIXSERVER", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t INFORMIXSQLHOSTS_Parm_Def = {"INFORMIXSQLHOSTS", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t ONCONFIG_Parm_Def = {"ONCONFIG", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t ONBAR_CMD_Parm_Def = {"ONBAR_CMD", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
// Log file backups are on by default and the whole-system form below is off. Both travel together
// through the three Informix tables that list them, so the defaults are the same for backup,
// migration and wizard.
const tqv_parm_def_t DO_LOGFILE_BACKUPS_Parm_Def = {"DO_LOGFILE_BACKUPS", TQV_PARM_BOOL, "TRUE",
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t DO_WHOLE_SYSTEM_BACKUP_Parm_Def = {"DO_WHOLE_SYSTEM_BACKUP", TQV_PARM_BOOL,
                                                        "FALSE", TQV_PARM_SUPPORTED};
// Database, server and client locale are three strings of their own, followed in use by DBLANG.
// Setting one does not fill the others, and an unset one reads as none.
const tqv_parm_def_t DB_LOCALE_Parm_Def = {"DB_LOCALE", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t DBLANG_Parm_Def = {"DBLANG", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SERVER_LOCALE_Parm_Def = {"SERVER_LOCALE", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t CLIENT_LOCALE_Parm_Def = {"CLIENT_LOCALE", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t DBCCOPT_Parm_Def = {"DBCCOPT", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// Five OCS_ settings, one for each library, are listed in full by the Sybase backup, Sybase
// migration and IQ backup tables. Neither recovery table has them, so a recovery program does not
// learn of them from its own table.
const tqv_parm_def_t OCS_LIBINTL_Parm_Def = {"OCS_LIBINTL", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t OCS_LIBCOMN_Parm_Def = {"OCS_LIBCOMN", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t OCS_LIBTCL_Parm_Def = {"OCS_LIBTCL", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t OCS_LIBCS_Parm_Def = {"OCS_LIBCS", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t OCS_LIBCT_Parm_Def = {"OCS_LIBCT", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
// The password for Sybase has its own record and does not come from USER_PSWD.
// QXSybase_Migration_Parms_Defs lists both, so that table can bring in two different passwords,
// and code must keep apart which one it needs.
const tqv_parm_def_t QVR_ASE_PASSWORD_Parm_Def = {"QVR_ASE_PASSWORD", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DUMP_LOG_OPT_Parm_Def = {"QVR_DUMP_LOG_OPT", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DUMP_DATA_OPT_Parm_Def = {"QVR_DUMP_DATA_OPT", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
// Kept as a string although it sounds like a switch, so the handler does not turn TRUE or FALSE
// into 1 or 0. The reader compares the text itself and has to decide what none means.
const tqv_parm_def_t QVR_PROMOTE_FULL_Parm_Def = {"QVR_PROMOTE_FULL", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_TMPDIR_Parm_Def = {"QVR_TMPDIR", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ASE_VERIFY_Parm_Def = {"QVR_ASE_VERIFY", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t SYBASE_Parm_Def = {"SYBASE", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The user and SYBASE_USERKEY are separate strings. The definitions do not make one exclude the
// other; if both are given, the reader has to choose.
const tqv_parm_def_t SYBASE_USER_Parm_Def = {"SYBASE_USER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t SYBASE_USERKEY_Parm_Def = {"SYBASE_USERKEY", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t USE_CONSISTENCY_CHECK_Parm_Def = {"USE_CONSISTENCY_CHECK", TQV_PARM_BOOL,
                                                       "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_LOCALE_Parm_Def = {"QVR_LOCALE", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t FORCE_BACKUP_Parm_Def = {"FORCE_BACKUP", TQV_PARM_BOOL, "FALSE",
                                              TQV_PARM_SUPPORTED};
// The default text is "stripe", so a Sybase backup or recovery with nothing set reads that word
// and not none. The setting sits in both tables with one record, which keeps the default equal on
// the two sides.
const tqv_parm_def_t QVR_CONCURRENCY_MODE_Parm_Def = {"QVR_CONCURRENCY_MODE", TQV_PARM_STRING,
                                                      "stripe", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ASE_FULL_WITH_INCR_Parm_Def = {"QVR_ASE_FULL_WITH_INCR", TQV_PARM_BOOL,
                                                        "TRUE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t STRIPE_DEVICE_DEST_Parm_Def = {"STRIPE_DEVICE_DEST", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
// Text without conversion: the Sybase recovery table has no record of the time type, so the format
// is whatever the reading code accepts.
const tqv_parm_def_t RECOVER_UNTIL_Parm_Def = {"RECOVER_UNTIL", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// Despite TIME in its name this is a boolean, read as 1 or 0. It says whether to do something and
// does not hold a time; passing it to tqv_parm_time would be the wrong handler for the type.
const tqv_parm_def_t RECOVER_SAVETIME_Parm_Def = {"RECOVER_SAVETIME", TQV_PARM_BOOL, "FALSE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t USE_CUMULATIVE_Parm_Def = {"USE_CUMULATIVE", TQV_PARM_BOOL, "TRUE",
                                                TQV_PARM_SUPPORTED};
// On by default, like USE_CUMULATIVE. With nothing given, a recovery therefore reads 1 for both,
// and a database that should stay offline needs an explicit FALSE.
const tqv_parm_def_t DATABASE_ONLINE_Parm_Def = {"DATABASE_ONLINE", TQV_PARM_BOOL, "TRUE",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t UNENCRYPTED_PSWD_Parm_Def = {"UNENCRYPTED_PSWD", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// A string although the name sounds like a switch. No default word is given, so testing for a null
// result shows that nothing was set.
const tqv_parm_def_t RECOVER_LISTONLY_Parm_Def = {"RECOVER_LISTONLY", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// These three _SET switches hold TRUE or FALSE about a password or phrase and not the secret
// itself. They are plain values: storing a password in its own setting does not change them, so
// whoever sets one must set the other too.
const tqv_parm_def_t USER_PSWD_SET_Parm_Def = {"USER_PSWD_SET", TQV_PARM_BOOL, "FALSE",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ASE_PASSWORD_SET_Parm_Def = {"QVR_ASE_PASSWORD_SET", TQV_PARM_BOOL,
                                                      "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ENCRYPTION_PHRASE_SET_Parm_Def = {"QVR_ENCRYPTION_PHRASE_SET",
                                                           TQV_PARM_BOOL, "FALSE",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t BACKUP_OPT_Parm_Def = {"BACKUP_OPT", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_USER_Parm_Def = {"IQ_USER", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_SELECTIVE_TYPE_Parm_Def = {"IQ_SELECTIVE_TYPE", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_READONLY_DBSPACES_Parm_Def = {"IQ_READONLY_DBSPACES", TQV_PARM_VALLIST,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_READONLY_DBFILES_Parm_Def = {"IQ_READONLY_DBFILES", TQV_PARM_VALLIST,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_OCS_PATH_Parm_Def = {"IQ_OCS_PATH", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// A list, shared by the IQ backup and recovery tables. The redirected path used for recovery is a
// single string, so the two cannot be read with the same handler even though both hold log paths.
const tqv_parm_def_t IQ_PIT_RESTORE_LOG_PATH_Parm_Def = {"IQ_PIT_RESTORE_LOG_PATH",
                                                         TQV_PARM_VALLIST, nullptr,
                                                         TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_PITR_LOG_RETENTION_PATH_Parm_Def = {"IQ_PITR_LOG_RETENTION_PATH",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
// Default "0" without a range, so negative numbers are within the full signed range. The retention
// path above is a string with no default; a retention time given without a path is not noticed by
// the definitions.
const tqv_parm_def_t IQ_PITR_LOG_RETENTION_TIME_Parm_Def = {"IQ_PITR_LOG_RETENTION_TIME",
                                                            TQV_PARM_LONG, "0", TQV_PARM_SUPPORTED};
const tqv_parm_def_t UTILDB_PSWD_Parm_Def = {"UTILDB_PSWD", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t UTILDB_USER_Parm_Def = {"UTILDB_USER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_OVERWRITE_EXISTING_Parm_Def = {"IQ_OVERWRITE_EXISTING", TQV_PARM_BOOL,
                                                       "FALSE", TQV_PARM_SUPPORTED};
// A switch with a long name beside IQ_PIT_RESTORE_ENABLE; both are FALSE by default. Setting this
// one alone does not enable the restore.
const tqv_parm_def_t IQ_PIT_RESTORE_BEFORE_PREV_FULL_Parm_Def = {"IQ_PIT_RESTORE_BEFORE_PREV_FULL",
                                                                 TQV_PARM_BOOL, "FALSE",
                                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_PIT_RESTORE_ENABLE_Parm_Def = {"IQ_PIT_RESTORE_ENABLE", TQV_PARM_BOOL,
                                                       "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_PIT_RESTORE_REDIRECTED_LOG_PATH_Parm_Def = {
    "IQ_PIT_RESTORE_REDIRECTED_LOG_PATH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// Offset and timestamp are two strings that both say where a restore ends. The definitions allow
// both at once, and neither is converted to a number or to seconds, so choosing and parsing are
// left to the reader.
const tqv_parm_def_t IQ_PIT_RESTORE_OFFSET_Parm_Def = {"IQ_PIT_RESTORE_OFFSET", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_PIT_RESTORE_TIMESTAMP_Parm_Def = {"IQ_PIT_RESTORE_TIMESTAMP",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t IQ_CLEAR_LOG_Parm_Def = {"IQ_CLEAR_LOG", TQV_PARM_BOOL, "FALSE",
                                              TQV_PARM_SUPPORTED};
// First of the settings used by KRIX_ENSB_Parms_Defs. QVR_BACKUP_SCRIPT, QVR_BACKUP_NAME and
// several of the following records are in no other table, so a change to them stays within that
// one program.
const tqv_parm_def_t QVR_BACKUP_SCRIPT_Parm_Def = {"QVR_BACKUP_SCRIPT", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BACKUP_NAME_Parm_Def = {"QVR_BACKUP_NAME", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DATABASE_TYPE_Parm_Def = {"QVR_DATABASE_TYPE", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEBUG_ZVMOUNT_Parm_Def = {"QVR_DEBUG_ZVMOUNT", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_INSTANCE_NAME_Parm_Def = {"QVR_INSTANCE_NAME", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_OS_USER_Parm_Def = {"QVR_OS_USER", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PROCESS_ENVIRON_Parm_Def = {"QVR_PROCESS_ENVIRON", TQV_PARM_BOOL, "FALSE",
                                                     TQV_PARM_SUPPORTED};
// A string and not a switch: it holds text connected with the prompt, while USER_PSWD holds the
// password. The two records share a prefix only.
const tqv_parm_def_t USER_PSWD_PROMPT_Parm_Def = {"USER_PSWD_PROMPT", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// Both the alias and its target QVR_PROCESS_ENVIRON are in KRIX_ENSB_Parms_Defs, so the name can
// be resolved without another table.
const tqv_parm_def_t PROCESS_ENVIRON_Alias_Def = {"PROCESS_ENVIRON", TQV_PARM_ALIAS,
                                                  "QVR_PROCESS_ENVIRON", TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BACKUP_DIR_Parm_Def = {"MYSQL_BACKUP_DIR", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BACKUP_NAME_Parm_Def = {"MYSQL_BACKUP_NAME", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_CFG_FILE_Parm_Def = {"MYSQL_CFG_FILE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_DATADIR_Parm_Def = {"MYSQL_DATADIR", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_INCR_DIR_Parm_Def = {"MYSQL_INCR_DIR", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
// A list for options, whereas MYSQL_INCR_OPTIONS and MYSQL_ONLY_INNODB_OPTIONS are strings.
// Similar names thus need different handlers: the list is returned as a val pointer and the
// strings as char pointers, and the caller frees each in its own way.
const tqv_parm_def_t MYSQL_MEB_OPTIONS_Parm_Def = {"MYSQL_MEB_OPTIONS", TQV_PARM_VALLIST, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_MEB_PATH_Parm_Def = {"MYSQL_MEB_PATH", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
// The port is text with no default and no range. A reader that needs a number must convert it and
// check it, and must handle none for the case in which no port was given.
const tqv_parm_def_t MYSQL_PORT_Parm_Def = {"MYSQL_PORT", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_SBT_LIB_PATH_Parm_Def = {"MYSQL_SBT_LIB_PATH", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_TMP_CNF_Parm_Def = {"MYSQL_TMP_CNF", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BACKUP_SCOPE_Parm_Def = {"MYSQL_BACKUP_SCOPE", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_CLEAN_UP_Parm_Def = {"MYSQL_CLEAN_UP", TQV_PARM_BOOL, "FALSE",
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_COMPRESS_Parm_Def = {"MYSQL_COMPRESS", TQV_PARM_BOOL, "FALSE",
                                                TQV_PARM_SUPPORTED};
// The level is a string while the switch MYSQL_COMPRESS is a boolean. Giving a level does not turn
// the switch on, and with the switch alone the level reads as none.
const tqv_parm_def_t MYSQL_COMPRESS_LEVEL_Parm_Def = {"MYSQL_COMPRESS_LEVEL", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_DATABASES_Parm_Def = {"MYSQL_DATABASES", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_INCLUDE_Parm_Def = {"MYSQL_INCLUDE", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_INCR_OPTIONS_Parm_Def = {"MYSQL_INCR_OPTIONS", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_LOG_OPTIONS_Parm_Def = {"MYSQL_LOG_OPTIONS", TQV_PARM_VALLIST, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_ONLY_INNODB_OPTIONS_Parm_Def = {"MYSQL_ONLY_INNODB_OPTIONS",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_LIB_PATH_Parm_Def = {"MYSQL_LIB_PATH", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_OTHER_CMDS_Parm_Def = {"MYSQL_OTHER_CMDS", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_USER_Parm_Def = {"MYSQL_USER", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BINLOG_Parm_Def = {"MYSQL_BINLOG", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BINLOG_RANGE_Parm_Def = {"MYSQL_BINLOG_RANGE", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_DST_ENTRY_Parm_Def = {"MYSQL_DST_ENTRY", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_EXTRACT_PATHS_Parm_Def = {"MYSQL_EXTRACT_PATHS", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
// The rule "2:2-100" has its default at the lower bound: 2 is stored when nothing is given, 100 is
// the highest number and 1 is outside. The file size next to it is a string without a default, so
// of this pair just the count always has a value.
const tqv_parm_def_t MYSQL_INNODB_LOG_FILES_IN_GROUP_Parm_Def = {"MYSQL_INNODB_LOG_FILES_IN_GROUP",
                                                                 TQV_PARM_LONG, "2:2-100",
                                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_INNODB_LOG_FILE_SIZE_Parm_Def = {"MYSQL_INNODB_LOG_FILE_SIZE",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_OS_USER_Parm_Def = {"MYSQL_OS_USER", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// Text that names a point in time, with the switch MYSQL_USE_PIT as a separate boolean. The switch
// is FALSE by default, so a reader that looks at the switch alone ignores a time given here.
const tqv_parm_def_t MYSQL_PIT_Parm_Def = {"MYSQL_PIT", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_RESTORE_OPERATION_Parm_Def = {"MYSQL_RESTORE_OPERATION", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_SRC_ENTRY_Parm_Def = {"MYSQL_SRC_ENTRY", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_TTYRECOV_OVERWRITE_Parm_Def = {"MYSQL_TTYRECOV_OVERWRITE",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
// In the MySQL table the same prompt setting starts as y and allows Y and N in both cases. With
// the Lotus record the default is n and R is allowed too. An unset value therefore answers yes in
// one program and no in the other, which is why the records cannot be merged.
const tqv_parm_def_t QVR_RECOV_INTERACT_2_Parm_Def = {"QVR_RECOV_INTERACT", TQV_PARM_CHAR, "y:YyNn",
                                                      TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_DEST_HOST_Parm_Def = {"MYSQL_DEST_HOST", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// The steps prepare and copy back have a switch each, both FALSE. MYSQL_RESTORE_OPERATION, by
// contrast, is a string, so the three cannot be read in one loop with the same handler.
const tqv_parm_def_t MYSQL_PREPARE_OPERATION_Parm_Def = {"MYSQL_PREPARE_OPERATION", TQV_PARM_BOOL,
                                                         "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_COPYBACK_OPERATION_Parm_Def = {"MYSQL_COPYBACK_OPERATION", TQV_PARM_BOOL,
                                                          "FALSE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_RESTORE_BINLOG_ONLY_Parm_Def = {"MYSQL_RESTORE_BINLOG_ONLY",
                                                           TQV_PARM_BOOL, "FALSE",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_TARGET_BINLOG_PATH_Parm_Def = {"MYSQL_TARGET_BINLOG_PATH",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_USE_PIT_Parm_Def = {"MYSQL_USE_PIT", TQV_PARM_BOOL, "FALSE",
                                               TQV_PARM_SUPPORTED};
// A time with default "0", read as seconds, unlike MYSQL_PIT, which stays text. Comparing the two
// needs the text converted first.
const tqv_parm_def_t MYSQL_BACKUP_SAVE_TIME_Parm_Def = {"MYSQL_BACKUP_SAVE_TIME", TQV_PARM_TIME,
                                                        "0", TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_FIRST_BINLOG_IN_BACKUP_Parm_Def = {"MYSQL_FIRST_BINLOG_IN_BACKUP",
                                                              TQV_PARM_STRING, nullptr,
                                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_LAST_BINLOG_IN_BACKUP_Parm_Def = {"MYSQL_LAST_BINLOG_IN_BACKUP",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BINLOG_IN_BACKUP_Parm_Def = {"MYSQL_BINLOG_IN_BACKUP", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_START_COMMAND_Parm_Def = {"MYSQL_START_COMMAND", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_PIT_TXN_FILE_Parm_Def = {"MYSQL_PIT_TXN_FILE", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_REPLY_TXN_Parm_Def = {"MYSQL_REPLY_TXN", TQV_PARM_BOOL, "FALSE",
                                                 TQV_PARM_SUPPORTED};
// FALSE protects existing files until the user decides otherwise. MYSQL_TTYRECOV_OVERWRITE covers
// a similar idea as a string, and neither setting fills the other.
const tqv_parm_def_t MYSQL_OVERWRITE_EXISTING_FILES_Parm_Def = {"MYSQL_OVERWRITE_EXISTING_FILES",
                                                                TQV_PARM_BOOL, "FALSE",
                                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BINLOG_POS_BEFORE_PIT_Parm_Def = {"MYSQL_BINLOG_POS_BEFORE_PIT",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_BINLOG_POS_AFTER_PIT_Parm_Def = {"MYSQL_BINLOG_POS_AFTER_PIT",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_EXISTING_BINLOG_PATH_Parm_Def = {"MYSQL_EXISTING_BINLOG_PATH",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
// First of the settings that belong to QXMySQL_CNF_Parms_Defs and not to QXMySQL_Parms_Defs. The
// CNF table mixes them with five records that the larger table also uses, such as the port and the
// compression settings.
const tqv_parm_def_t MYSQL_BASEDIR_Parm_Def = {"MYSQL_BASEDIR", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_DATABASES_LIST_FILE_Parm_Def = {"MYSQL_DATABASES_LIST_FILE",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_INCR_Parm_Def = {"MYSQL_INCR", TQV_PARM_BOOL, "FALSE",
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_LOG_BIN_Parm_Def = {"MYSQL_LOG_BIN", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t MYSQL_MAX_BINLOG_SIZE_Parm_Def = {"MYSQL_MAX_BINLOG_SIZE", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
// A boolean, while MYSQL_ONLY_INNODB_OPTIONS is a string with a similar name. The CNF table has
// the first, the main and the extended wizard table the second.
const tqv_parm_def_t MYSQL_ONLY_INNODB_Parm_Def = {"MYSQL_ONLY_INNODB", TQV_PARM_BOOL, "FALSE",
                                                   TQV_PARM_SUPPORTED};
// Read as int64_t, from 0 upward with default 0. Use a 64-bit variable all the way, since a log
// sequence number can exceed 32 bits; text that does not fit 64 bits cannot be held by a long
// setting.
const tqv_parm_def_t MYSQL_START_LSN_Parm_Def = {"MYSQL_START_LSN", TQV_PARM_LONG, "0:0-",
                                                 TQV_PARM_SUPPORTED};
// The SAP settings that follow are strings almost without exception, even those for counts, delays
// and switches. Their records thus give no default, range or conversion, and each reader does its
// own parsing and checking.
const tqv_parm_def_t BACKINT_ARCH_LOG_Parm_Def = {"BACKINT_ARCH_LOG", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t BACKINT_LOG_Parm_Def = {"BACKINT_LOG", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t BACKINT_TMPDIR_Parm_Def = {"BACKINT_TMPDIR", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t BI_BACKUP_Parm_Def = {"BI_BACKUP", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t BI_CALLER_Parm_Def = {"BI_CALLER", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t BI_REQUEST_Parm_Def = {"BI_REQUEST", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t BI_RUN_Parm_Def = {"BI_RUN", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t DIR_LIBRARY_Parm_Def = {"DIR_LIBRARY", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
// A count held as text; the alias max_logs leads here. QVR_MAX_TXN_LOGS is the comparable setting
// for Lotus, but as a long with default 10, so code cannot be shared between them unchanged.
const tqv_parm_def_t MAX_LOG_COUNT_Parm_Def = {"MAX_LOG_COUNT", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t MNTENT_FP2_Parm_Def = {"MNTENT_FP2", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ARCH_LOGS_SEQUENTIAL_Parm_Def = {"QVR_ARCH_LOGS_SEQUENTIAL",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
// The level stays a word here and is not turned into a level code. A comparison with the result of
// QVR_BACKUP_LEVEL needs a conversion, because one is text and the other an int32_t.
const tqv_parm_def_t QVR_SAP_BACKUP_LEVEL_Parm_Def = {"QVR_SAP_BACKUP_LEVEL", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// Target of three aliases: qvr_debug_msg, DPRINTF through DPRINTF_2_Alias_Def, and QVR_DPRINTF
// through QVR_DPRINTF_Alias_Def. In the Backint group all three names therefore end at this
// string, while elsewhere QVR_DPRINTF is a boolean.
const tqv_parm_def_t QVR_DEBUG_MSG_Parm_Def = {"QVR_DEBUG_MSG", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CHILD_FLAG_Parm_Def = {"QVR_CHILD_FLAG", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEBUG_EXPIRE_TIME_Parm_Def = {"QVR_DEBUG_EXPIRE_TIME", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEDUP_EXCLUDE_ARCHIVE_RUN_Parm_Def = {"QVR_DEDUP_EXCLUDE_ARCHIVE_RUN",
                                                               TQV_PARM_STRING, nullptr,
                                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEDUP_EXCLUDE_BACKUP_RUN_Parm_Def = {"QVR_DEDUP_EXCLUDE_BACKUP_RUN",
                                                              TQV_PARM_STRING, nullptr,
                                                              TQV_PARM_SUPPORTED};
// A timeout without a default, so none means that nothing was configured. The waiting time to use
// in that case is a decision of the code that connects and cannot be seen in the record.
const tqv_parm_def_t QVR_JOBD_CONNECTION_TIMEOUT_Parm_Def = {"QVR_JOBD_CONNECTION_TIMEOUT",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_LEVEL_FULL_Parm_Def = {"QVR_LEVEL_FULL", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
// Four notification settings, for done, error, start and success, are independent strings. Each
// has a lower-case alias of the same word, and all four aliases are in Backint_Common_Alias_Defs.
const tqv_parm_def_t QVR_NOTIFY_DONE_Parm_Def = {"QVR_NOTIFY_DONE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NOTIFY_ERROR_Parm_Def = {"QVR_NOTIFY_ERROR", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NOTIFY_START_Parm_Def = {"QVR_NOTIFY_START", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_NOTIFY_SUCCESS_Parm_Def = {"QVR_NOTIFY_SUCCESS", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_ORACLE_SID_N_Parm_Def = {"QVR_ORACLE_SID_N", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PARAM_FILE_Parm_Def = {"QVR_PARAM_FILE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_PARENT_PROC_ID_Parm_Def = {"QVR_PARENT_PROC_ID", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_QUERY_INDEX_Parm_Def = {"QVR_QUERY_INDEX", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RAW_DEVICE_SKIP_BYTES_Parm_Def = {"QVR_RAW_DEVICE_SKIP_BYTES",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
// A string, whereas QVR_MAX_START_RETRIES is a long with default 4. Backint_Common_Parms_Defs
// lists both together with QVR_SAP_RESTORE_RETRY_COUNT, so it has three separate retry counts with
// two ways of reading them.
const tqv_parm_def_t QVR_RETRY_COUNT_Parm_Def = {"QVR_RETRY_COUNT", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_RESTORE_RETRY_Parm_Def = {"QVR_RESTORE_RETRY", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_CORES_DIR_Parm_Def = {"QVR_SAP_CORES_DIR", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
// Backint_Common_Parms_Defs refers to this record twice, as it does to QVR_SAP_TIMEOUT_MINS. Each
// repeated entry is the same address, so the definitions agree, but the number of entries is
// larger than the number of settings.
const tqv_parm_def_t QVR_SAP_RESTORE_RETRY_COUNT_Parm_Def = {"QVR_SAP_RESTORE_RETRY_COUNT",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_TIMEOUT_MINS_Parm_Def = {"QVR_SAP_TIMEOUT_MINS", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_FUNC_TYPE_Parm_Def = {"QVR_SAP_FUNC_TYPE", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
// Appears three times in Backint_Common_Parms_Defs. When an entry is taken out of that table,
// check whether the name is still listed by another line before concluding that the program no
// longer knows it.
const tqv_parm_def_t QVR_SAP_NO_PB_INQUIRY_RESTORE_Parm_Def = {"QVR_SAP_NO_PB_INQUIRY_RESTORE",
                                                               TQV_PARM_STRING, nullptr,
                                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_PRE_PB_XXX_DUMP_OBJ_LIST_Parm_Def = {
    "QVR_SAP_PRE_PB_XXX_DUMP_OBJ_LIST", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_SNV_ALLOW_FORCED_ROLLBACK_Parm_Def = {
    "QVR_SAP_SNV_ALLOW_FORCED_ROLLBACK", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The long name forces the four fields onto three lines. It is a string like its neighbours, so a
// value such as TRUE arrives as text and not as 1.
const tqv_parm_def_t QVR_SAP_SNV_BYPASS_NONSNV_IDX_LOOKUP_MOST_RECENT_NULL_Parm_Def = {
    "QVR_SAP_SNV_BYPASS_NONSNV_IDX_LOOKUP_MOST_RECENT_NULL", TQV_PARM_STRING, nullptr,
    TQV_PARM_SUPPORTED};
const tqv_parm_def_t SINGLE_SAVESET_SIZE_THRESHOLD_Parm_Def = {"SINGLE_SAVESET_SIZE_THRESHOLD",
                                                               TQV_PARM_STRING, nullptr,
                                                               TQV_PARM_SUPPORTED};
// Text, while QVR_DEBUG_LEVEL is a long from 0 to 10. The limits of the general level do not apply
// here, and an unset value is none and not 0.
const tqv_parm_def_t QVR_SAP_SNV_DEBUG_LEVEL_Parm_Def = {"QVR_SAP_SNV_DEBUG_LEVEL", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_SNV_DEBUGGER_DELAY_Parm_Def = {"QVR_SAP_SNV_DEBUGGER_DELAY",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_SNV_NO_CVRSET_Parm_Def = {"QVR_SAP_SNV_NO_CVRSET", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_SNV_TMS_DELAY_SECS_Parm_Def = {"QVR_SAP_SNV_TMS_DELAY_SECS",
                                                            TQV_PARM_STRING, nullptr,
                                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_RESTORE_RETRY_DELAY_SECS_Parm_Def = {
    "QVR_SAP_RESTORE_RETRY_DELAY_SECS", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// The alias user leads here and not to ORACLE_USER or MYSQL_USER. The short name is thus tied to
// the SAP tables through Backint_Common_Alias_Defs.
const tqv_parm_def_t QVR_SAP_USER_Parm_Def = {"QVR_SAP_USER", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
// A string, where QVR_SAVESET_RETENTION is a time. A caller that wants seconds has to convert this
// text itself, and an unset value reads as none instead of 0.
const tqv_parm_def_t QVR_SAVESET_EXPIRATION_Parm_Def = {"QVR_SAVESET_EXPIRATION", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// Target of the aliases savesets and SAVESETS. The number is held as text, which is why
// Qvrgenfg_Parms_Defs, although short, needs both the string handler and the long handler.
const tqv_parm_def_t QVR_SAVESET_NUM_Parm_Def = {"QVR_SAVESET_NUM", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SS_FORMAT_Parm_Def = {"QVR_SS_FORMAT", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_STDIN_FILE_Parm_Def = {"QVR_STDIN_FILE", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_STDOUT_FILE_Parm_Def = {"QVR_STDOUT_FILE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_STORAGE_TYPE_Parm_Def = {"QVR_STORAGE_TYPE", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// A string reached by the alias verbose. The booleans VERBOSITY and QVR_VERBOSITY belong to other
// tables, so code moved from those programs must not expect 1 or 0 here.
const tqv_parm_def_t QVR_VERBOSE_Parm_Def = {"QVR_VERBOSE", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVRSAPSV_JOBID_Parm_Def = {"QVRSAPSV_JOBID", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t PREV_BK_RESTORE_Parm_Def = {"PREV_BK_RESTORE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_ARCHIVE_MODE_Parm_Def = {"SNV_ARCHIVE_MODE", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_BACKUP_MODE_Parm_Def = {"SNV_BACKUP_MODE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_BEFORE_NON_SNV_Parm_Def = {"SNV_BEFORE_NON_SNV", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_EXCLUDE_ARCHIVE_PATHS_Parm_Def = {"SNV_EXCLUDE_ARCHIVE_PATHS",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_EXCLUDE_BACKUP_PATHS_Parm_Def = {"SNV_EXCLUDE_BACKUP_PATHS",
                                                          TQV_PARM_STRING, nullptr,
                                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_EXCLUDE_ARCH_BI_Parm_Def = {"SNV_EXCLUDE_ARCH_BI", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_EXCLUDE_BACK_BI_Parm_Def = {"SNV_EXCLUDE_BACK_BI", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_GROUP_OBJS_Parm_Def = {"SNV_GROUP_OBJS", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_INQUIRE_MODE_Parm_Def = {"SNV_INQUIRE_MODE", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
// Three aliases store this name: QVR_PROXY_PFILE, PROXY_PFILE and snv_opaque_pfilename. A user may
// give more than one of them, and all lead to this single value; because a set replaces the value
// whole, the last one stored remains.
const tqv_parm_def_t SNV_OPAQUE_Parm_Def = {"SNV_OPAQUE", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t SNV_RESTORE_MODE_Parm_Def = {"SNV_RESTORE_MODE", TQV_PARM_STRING, nullptr,
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t RAW_DIR_Parm_Def = {"RAW_DIR", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// SAPARCH and SAPARCHIVE are two settings, and Qvrsapsv_Parms_Defs lists both. Neither is an alias
// of the other, so a directory given under one name is not found under the other.
const tqv_parm_def_t SAPARCH_Parm_Def = {"SAPARCH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPBACKUP_Parm_Def = {"SAPBACKUP", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPSWITCH_Parm_Def = {"SAPSWITCH", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_SEM_TIMEOUT_Parm_Def = {"SAP_SEM_TIMEOUT", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
// Reached by the alias ss_group_by_fs and by GROUP_BY_FS. Since it is a string, a word such as
// TRUE is handed over as it was typed; QVR_COMPRESSION in the same tables is converted.
const tqv_parm_def_t SS_GROUP_BY_FS_Parm_Def = {"SS_GROUP_BY_FS", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t SS_SIZE_MAX_Parm_Def = {"SS_SIZE_MAX", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_CHILD_ID_Parm_Def = {"QVR_CHILD_ID", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_SUFFIX_Parm_Def = {"HANA_SUFFIX", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_DATABASE_VERSION_Parm_Def = {"HANA_DATABASE_VERSION", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_UTL_FILE_Parm_Def = {"QVR_UTL_FILE", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_ORACLE_FXAPP_Parm_Def = {"QVR_SAP_ORACLE_FXAPP", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t BACKINT_PARENT_LOG_TIMESTAMP_Parm_Def = {"BACKINT_PARENT_LOG_TIMESTAMP",
                                                              TQV_PARM_STRING, nullptr,
                                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t BR_EXEC_Parm_Def = {"BR_EXEC", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HOMEDRIVE_Parm_Def = {"HOMEDRIVE", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
// The password and QVR_BRTOOLS_SECURE_ROLE are separate strings, listed by the two large SAP
// tables. QVR_SAP_SECURE_RUN is a further string, and setting it does not supply either of them.
const tqv_parm_def_t QVR_BRTOOLS_SECURE_PASSWORD_Parm_Def = {"QVR_BRTOOLS_SECURE_PASSWORD",
                                                             TQV_PARM_STRING, nullptr,
                                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_BRTOOLS_SECURE_ROLE_Parm_Def = {"QVR_BRTOOLS_SECURE_ROLE", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_SECURE_RUN_Parm_Def = {"QVR_SAP_SECURE_RUN", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_USING_RMAN_OPTION_Parm_Def = {"QVR_SAP_USING_RMAN_OPTION",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_SAP_WAIT_BRTOOLS_DONE_MINS_Parm_Def = {"QVR_SAP_WAIT_BRTOOLS_DONE_MINS",
                                                                TQV_PARM_STRING, nullptr,
                                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_UMASK_Parm_Def = {"QVR_UMASK", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_BIN_Parm_Def = {"ORACLE_BIN", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
// The spelling used by the SAP tables, with ORACLE_USR_PASSWD as its password. The Oracle tables
// use ORACLE_USER and ORACLE_PASSWORD, so a value entered for one family is unknown to the other.
const tqv_parm_def_t ORACLE_USR_Parm_Def = {"ORACLE_USR", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t ORACLE_USR_PASSWD_Parm_Def = {"ORACLE_USR_PASSWD", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t OS_USR_Parm_Def = {"OS_USR", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t OS_USR_PASSWD_Parm_Def = {"OS_USR_PASSWD", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
// HANA_USR and HANA_OS_USR are different settings. Qvrsapsv_Parms_Defs has both,
// Qvrsbcfg_Parms_Defs has the first alone and HANA_Wiz_Parms_Defs the second alone.
const tqv_parm_def_t HANA_USR_Parm_Def = {"HANA_USR", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_BIN_Parm_Def = {"HANA_BIN", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_SID_Parm_Def = {"HANA_SID", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_BACKUP_PREFIX_Parm_Def = {"HANA_BACKUP_PREFIX", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_DYNAMIC_PREFIX_Parm_Def = {"HANA_DYNAMIC_PREFIX", TQV_PARM_STRING,
                                                     nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_INSTANCE_Parm_Def = {"HANA_INSTANCE", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_USR_KEY_Parm_Def = {"HANA_USR_KEY", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_MDC_Parm_Def = {"HANA_MDC", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
// A string and not a boolean, so the reader compares the text and must treat none as a case of its
// own. The provider and the key store next to it are optional in the same sense: their records
// give no default.
const tqv_parm_def_t HANA_SSL_ENABLE_Parm_Def = {"HANA_SSL_ENABLE", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_SSL_PROVIDER_Parm_Def = {"HANA_SSL_PROVIDER", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_SSL_KEY_STORE_Parm_Def = {"HANA_SSL_KEY_STORE", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_HOST_NAME_Parm_Def = {"HANA_HOST_NAME", TQV_PARM_STRING, nullptr,
                                                TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_SECUDIR_Parm_Def = {"HANA_SECUDIR", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t TENANT_ADMIN_Parm_Def = {"TENANT_ADMIN", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t DATABASES_Parm_Def = {"DATABASES", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_OS_USR_Parm_Def = {"HANA_OS_USR", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_USR_PASSWD_Parm_Def = {"HANA_USR_PASSWD", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_TEMP_UTL_PATH_Parm_Def = {"HANA_TEMP_UTL_PATH", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPARCHIVE_Parm_Def = {"SAPARCHIVE", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPDATA_HOME_Parm_Def = {"SAPDATA_HOME", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_BIN_Parm_Def = {"SAP_BIN", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPEXE_Parm_Def = {"SAPEXE", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPREORG_Parm_Def = {"SAPREORG", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_RAP_BACKUP_CONFIG_Parm_Def = {"SAP_RAP_BACKUP_CONFIG", TQV_PARM_STRING,
                                                       nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_RAP_BACKUP_CONFIG_Parm_Def = {"HANA_RAP_BACKUP_CONFIG", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
// The three HANA_RAP_RECOVER settings are listed in Qvrsaphanarc_Parms_Defs alone. They are what
// that table has beyond Qvrsapsv_Parms_Defs, apart from the environment list it leaves out.
const tqv_parm_def_t HANA_RAP_RECOVER_PIT_Parm_Def = {"HANA_RAP_RECOVER_PIT", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_RAP_RECOVER_CMD_Parm_Def = {"HANA_RAP_RECOVER_CMD", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t HANA_RAP_RECOVER_BACKUPID_Parm_Def = {"HANA_RAP_RECOVER_BACKUPID",
                                                           TQV_PARM_STRING, nullptr,
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_CONFIG_Parm_Def = {"SAP_CONFIG", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
// One string for the objects, with TABLESPACE and DATAFILE as further strings. None is a list, so
// several names inside one value have to be split by the reader.
const tqv_parm_def_t BKUP_OBJECTS_Parm_Def = {"BKUP_OBJECTS", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t TABLESPACE_Parm_Def = {"TABLESPACE", TQV_PARM_STRING, nullptr,
                                            TQV_PARM_SUPPORTED};
const tqv_parm_def_t DATAFILE_Parm_Def = {"DATAFILE", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t LOGS_NUM_Parm_Def = {"LOGS_NUM", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t LOGS_DEL_Parm_Def = {"LOGS_DEL", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t BRARCHIVE_CLI_Parm_Def = {"BRARCHIVE_CLI", TQV_PARM_STRING, nullptr,
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t BRBACKUP_CLI_Parm_Def = {"BRBACKUP_CLI", TQV_PARM_STRING, nullptr,
                                              TQV_PARM_SUPPORTED};
// A third setting about the kind of backup, beside ORACLE_BACKUP_TYPE and the list
// DB2_BACKUP_TYPE. The texts differ and no alias joins them.
const tqv_parm_def_t BKUP_TYPE_Parm_Def = {"BKUP_TYPE", TQV_PARM_STRING, nullptr,
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPCHECK_Parm_Def = {"SAPCHECK", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAPTRACE_Parm_Def = {"SAPTRACE", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_RAP_UTL_DEBUG_MODE_Parm_Def = {"SAP_RAP_UTL_DEBUG_MODE", TQV_PARM_STRING,
                                                        nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_TMP_UTL_FILE_DIR_Parm_Def = {"QVR_TMP_UTL_FILE_DIR", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// A string that goes with OS_USR in Qvrsaprc_Parms_Defs. That table lists this setting but not
// OS_USR_PASSWD itself, so the password is not among the names it defines.
const tqv_parm_def_t OS_USR_PASSWD_USED_Parm_Def = {"OS_USR_PASSWD_USED", TQV_PARM_STRING, nullptr,
                                                    TQV_PARM_SUPPORTED};
const tqv_parm_def_t USE_DATABASE_AUTH_Parm_Def = {"USE_DATABASE_AUTH", TQV_PARM_STRING, nullptr,
                                                   TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_BRT_COMMAND_Parm_Def = {"SAP_BRT_COMMAND", TQV_PARM_STRING, nullptr,
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_BRT_COMMAND_OPTIONS_Parm_Def = {"SAP_BRT_COMMAND_OPTIONS", TQV_PARM_STRING,
                                                         nullptr, TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAP_RESTORE_CONTENTS_Parm_Def = {"SAP_RESTORE_CONTENTS", TQV_PARM_STRING,
                                                      nullptr, TQV_PARM_SUPPORTED};
// The lower-case names that follow exist so that the same settings can be given in another
// spelling. Each is an alias record whose third field is the exact, case-matching name of the
// target; a typing error there would compile and show up only when the target is looked up.
const tqv_parm_def_t client_Alias_Def = {"client", TQV_PARM_ALIAS, "QVR_CLIENT",
                                         TQV_PARM_SUPPORTED};
const tqv_parm_def_t server_Alias_Def = {"server", TQV_PARM_ALIAS, "QVR_SERVER",
                                         TQV_PARM_SUPPORTED};
const tqv_parm_def_t parallelism_Alias_Def = {"parallelism", TQV_PARM_ALIAS, "QVR_PARALLELISM",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t raw_dir_Alias_Def = {"raw_dir", TQV_PARM_ALIAS, "RAW_DIR", TQV_PARM_SUPPORTED};
const tqv_parm_def_t savesets_Alias_Def = {"savesets", TQV_PARM_ALIAS, "QVR_SAVESET_NUM",
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t debug_level_Alias_Def = {"debug_level", TQV_PARM_ALIAS, "QVR_DEBUG_LEVEL",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t ss_group_by_fs_Alias_Def = {"ss_group_by_fs", TQV_PARM_ALIAS, "SS_GROUP_BY_FS",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t compress_Alias_Def = {"compress", TQV_PARM_ALIAS, "QVR_COMPRESSION",
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t checksum_Alias_Def = {"checksum", TQV_PARM_ALIAS, "QVR_CHECKSUM",
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t group_Alias_Def = {"group", TQV_PARM_ALIAS, "QVR_GROUP", TQV_PARM_SUPPORTED};
const tqv_parm_def_t pool_Alias_Def = {"pool", TQV_PARM_ALIAS, "QVR_DATA_VOLUME_POOL",
                                       TQV_PARM_SUPPORTED};
const tqv_parm_def_t qvr_debug_msg_Alias_Def = {"qvr_debug_msg", TQV_PARM_ALIAS, "QVR_DEBUG_MSG",
                                                TQV_PARM_SUPPORTED};
// In the Backint group the text QVR_PROXY_PFILE is a reference to SNV_OPAQUE and holds no file
// name. The value stored for it is the text "SNV_OPAQUE", so a caller that forgets to resolve it
// would use that word as a path.
const tqv_parm_def_t QVR_PROXY_PFILE_Alias_Def = {"QVR_PROXY_PFILE", TQV_PARM_ALIAS, "SNV_OPAQUE",
                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t QVR_DEBUG_DIR_Alias_Def = {"QVR_DEBUG_DIR", TQV_PARM_ALIAS,
                                                "QVR_DIAGNOSTIC_DEST", TQV_PARM_SUPPORTED};
const tqv_parm_def_t notify_done_Alias_Def = {"notify_done", TQV_PARM_ALIAS, "QVR_NOTIFY_DONE",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t notify_error_Alias_Def = {"notify_error", TQV_PARM_ALIAS, "QVR_NOTIFY_ERROR",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t notify_start_Alias_Def = {"notify_start", TQV_PARM_ALIAS, "QVR_NOTIFY_START",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t notify_success_Alias_Def = {"notify_success", TQV_PARM_ALIAS,
                                                 "QVR_NOTIFY_SUCCESS", TQV_PARM_SUPPORTED};
const tqv_parm_def_t oracle_home_Alias_Def = {"oracle_home", TQV_PARM_ALIAS, "ORACLE_HOME",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t path_Alias_Def = {"path", TQV_PARM_ALIAS, "PATH", TQV_PARM_SUPPORTED};
// A very general name for a particular target, QVR_SAP_USER. Adding this alias to another
// program's table would send its user name to the SAP setting, so such a program needs an alias
// record of its own.
const tqv_parm_def_t user_Alias_Def = {"user", TQV_PARM_ALIAS, "QVR_SAP_USER", TQV_PARM_SUPPORTED};
const tqv_parm_def_t verbose_Alias_Def = {"verbose", TQV_PARM_ALIAS, "QVR_VERBOSE",
                                          TQV_PARM_SUPPORTED};
const tqv_parm_def_t query_index_Alias_Def = {"query_index", TQV_PARM_ALIAS, "QVR_QUERY_INDEX",
                                              TQV_PARM_SUPPORTED};
// The only alias in mixed case inside the word. Compared exactly, neither ssnameformat nor
// SSNAMEFORMAT is this text.
const tqv_parm_def_t ssNameFormat_Alias_Def = {"ssNameFormat", TQV_PARM_ALIAS, "QVR_SS_FORMAT",
                                               TQV_PARM_SUPPORTED};
const tqv_parm_def_t sem_timeout_Alias_Def = {"sem_timeout", TQV_PARM_ALIAS, "SAP_SEM_TIMEOUT",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t level_full_Alias_Def = {"level_full", TQV_PARM_ALIAS, "QVR_LEVEL_FULL",
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t retry_count_Alias_Def = {"retry_count", TQV_PARM_ALIAS, "QVR_RETRY_COUNT",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t debug_expire_time_Alias_Def = {"debug_expire_time", TQV_PARM_ALIAS,
                                                    "QVR_DEBUG_EXPIRE_TIME", TQV_PARM_SUPPORTED};
const tqv_parm_def_t max_logs_Alias_Def = {"max_logs", TQV_PARM_ALIAS, "MAX_LOG_COUNT",
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t backint_log_Alias_Def = {"backint_log", TQV_PARM_ALIAS, "BACKINT_LOG",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t backint_tmpdir_Alias_Def = {"backint_tmpdir", TQV_PARM_ALIAS, "BACKINT_TMPDIR",
                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t arch_backint_log_Alias_Def = {"arch_backint_log", TQV_PARM_ALIAS,
                                                   "BACKINT_ARCH_LOG", TQV_PARM_SUPPORTED};
const tqv_parm_def_t ss_size_max_Alias_Def = {"ss_size_max", TQV_PARM_ALIAS, "SS_SIZE_MAX",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t mntent_fp2_Alias_Def = {"mntent_fp2", TQV_PARM_ALIAS, "MNTENT_FP2",
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_opaque_pfilename_Alias_Def = {"snv_opaque_pfilename", TQV_PARM_ALIAS,
                                                       "SNV_OPAQUE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_backup_mode_Alias_Def = {"snv_backup_mode", TQV_PARM_ALIAS,
                                                  "SNV_BACKUP_MODE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_archive_mode_Alias_Def = {"snv_archive_mode", TQV_PARM_ALIAS,
                                                   "SNV_ARCHIVE_MODE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_restore_mode_Alias_Def = {"snv_restore_mode", TQV_PARM_ALIAS,
                                                   "SNV_RESTORE_MODE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_inquire_mode_Alias_Def = {"snv_inquire_mode", TQV_PARM_ALIAS,
                                                   "SNV_INQUIRE_MODE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_exclude_backup_paths_Alias_Def = {"snv_exclude_backup_paths",
                                                           TQV_PARM_ALIAS,
                                                           "SNV_EXCLUDE_BACKUP_PATHS",
                                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_exclude_archive_paths_Alias_Def = {"snv_exclude_archive_paths",
                                                            TQV_PARM_ALIAS,
                                                            "SNV_EXCLUDE_ARCHIVE_PATHS",
                                                            TQV_PARM_SUPPORTED};
// The alias text repeats the prefix, snv_snv_before_nonsnv, and the target separates NON and SNV
// with an underscore. The one cannot be formed from the other by changing case, so this alias must
// be listed explicitly.
const tqv_parm_def_t snv_snv_before_nonsnv_Alias_Def = {"snv_snv_before_nonsnv", TQV_PARM_ALIAS,
                                                        "SNV_BEFORE_NON_SNV", TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_group_objs_Alias_Def = {"snv_group_objs", TQV_PARM_ALIAS, "SNV_GROUP_OBJS",
                                                 TQV_PARM_SUPPORTED};
// The alias says backup and run_nums, whereas the target is the shorter SNV_EXCLUDE_BACK_BI.
// SNV_EXCLUDE_BACKUP_PATHS is a different setting with its own alias, and mixing up the two
// targets would still compile.
const tqv_parm_def_t snv_exclude_backup_bi_run_nums_Alias_Def = {"snv_exclude_backup_bi_run_nums",
                                                                 TQV_PARM_ALIAS,
                                                                 "SNV_EXCLUDE_BACK_BI",
                                                                 TQV_PARM_SUPPORTED};
const tqv_parm_def_t snv_exclude_archive_bi_run_nums_Alias_Def = {"snv_exclude_archive_bi_run_nums",
                                                                  TQV_PARM_ALIAS,
                                                                  "SNV_EXCLUDE_ARCH_BI",
                                                                  TQV_PARM_SUPPORTED};
const tqv_parm_def_t prev_bk_restore_Alias_Def = {"prev_bk_restore", TQV_PARM_ALIAS,
                                                  "PREV_BK_RESTORE", TQV_PARM_SUPPORTED};
const tqv_parm_def_t encrypt_Alias_Def = {"encrypt", TQV_PARM_ALIAS, "QVR_AES_ENCRYPTION",
                                          TQV_PARM_SUPPORTED};
// A second alias record is needed because an alias has one target: DPRINTF_Alias_Def leads to
// QVR_DPRINTF, this one to QVR_DEBUG_MSG. Backint_Common_Alias_Defs uses this form, as its
// companion Backint_Common_Parms_Defs defines QVR_DEBUG_MSG and not QVR_DPRINTF.
const tqv_parm_def_t DPRINTF_2_Alias_Def = {"DPRINTF", TQV_PARM_ALIAS, "QVR_DEBUG_MSG",
                                            TQV_PARM_SUPPORTED};
// Points straight to QVR_DEBUG_MSG. The alias for DPRINTF does likewise and does not go through
// this name, so in this group each of the two is resolved in one step.
const tqv_parm_def_t QVR_DPRINTF_Alias_Def = {"QVR_DPRINTF", TQV_PARM_ALIAS, "QVR_DEBUG_MSG",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t PARALLELISM_Alias_Def = {"PARALLELISM", TQV_PARM_ALIAS, "QVR_PARALLELISM",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t SAVESETS_Alias_Def = {"SAVESETS", TQV_PARM_ALIAS, "QVR_SAVESET_NUM",
                                           TQV_PARM_SUPPORTED};
const tqv_parm_def_t GROUP_BY_FS_Alias_Def = {"GROUP_BY_FS", TQV_PARM_ALIAS, "SS_GROUP_BY_FS",
                                              TQV_PARM_SUPPORTED};
const tqv_parm_def_t ARCH_LOGS_SEQUENTIAL_Alias_Def = {"ARCH_LOGS_SEQUENTIAL", TQV_PARM_ALIAS,
                                                       "QVR_ARCH_LOGS_SEQUENTIAL",
                                                       TQV_PARM_SUPPORTED};
const tqv_parm_def_t RAW_DEVICE_SKIP_BYTES_Alias_Def = {"RAW_DEVICE_SKIP_BYTES", TQV_PARM_ALIAS,
                                                        "QVR_RAW_DEVICE_SKIP_BYTES",
                                                        TQV_PARM_SUPPORTED};
const tqv_parm_def_t RELOCATION_DEST_Alias_Def = {"RELOCATION_DEST", TQV_PARM_ALIAS,
                                                  "QVR_RELOCATION_DEST", TQV_PARM_SUPPORTED};
const tqv_parm_def_t PROXY_PFILE_Alias_Def = {"PROXY_PFILE", TQV_PARM_ALIAS, "SNV_OPAQUE",
                                              TQV_PARM_SUPPORTED};

// The bound 86 counts 85 pointers and the closing null. Adding an entry without raising the bound
// does not compile; removing one without lowering it fills the rest with further nulls. PATH is
// listed twice, so there are 84 different records. The targets of the four aliases near the end
// are all listed above them.
const tqv_parm_def_t *const QXDA_Common_Parms_Defs[86] = {
    &QVR_APP_TYPE_Parm_Def,
    &QVR_APPS_TMPDIR_Parm_Def,
    &QVR_APPS_RESDIR_Parm_Def,
    &QVR_BACKUP_PATHS_Parm_Def,
    &QVR_RUV_OPTS_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_CONFIG_FILE_Parm_Def,
    &QVR_CRID_Parm_Def,
    &QVR_LIBZVLINK_SUPPORTED_Parm_Def,
    &QVR_DEDUP_PROGRESS_MONITORING_Parm_Def,
    &QVR_DEBUG_Parm_Def,
    &QVR_DEBUG_FILE_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DPRINTF_Parm_Def,
    &QVR_DRYRUN_Parm_Def,
    &QVR_ENV_LIST_Parm_Def,
    &QVR_FXBUSY_RETRIES_Parm_Def,
    &QVR_MMDB_RETRY_TIME_Parm_Def,
    &QVR_MAX_START_RETRIES_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    &QVR_MMD_SEND_TIMEOUT_Parm_Def,
    &QVR_MMD_RECV_TIMEOUT_Parm_Def,
    &QVR_KRIXSAVE_PID_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &QVR_PARALLELISM_Parm_Def,
    &QVR_PARENT_JOBID_Parm_Def,
    &QVR_PLATFORM_NAMESPACE_Parm_Def,
    &USER_PSWD_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &QVR_SERVER_NIC_Parm_Def,
    &PATH_Parm_Def,
    &LD_LIBRARY_PATH_Parm_Def,
    &LD_LIBRARY_PATH_64_Parm_Def,
    &LIBPATH_Parm_Def,
    &SHLIB_PATH_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_ASOF_Parm_Def,
    &QVR_BACKUP_LEVEL_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_CHECK_RMAN_WARNING_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_CROSS_MOUNT_POINTS_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &QVR_DATA_VOLUME_POOL_ADDITIONAL_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_CLIENT_Parm_Def,
    &QVR_DEDUP_CONFORMING_STREAM_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_ENCRYPTION_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_LOG_VOLUME_POOL_Parm_Def,
    &QVR_LOG_VOLUME_POOL_ADDITIONAL_Parm_Def,
    &QVR_MASQUERADE_Parm_Def,
    &QVR_MIN_ZVLINK_VERSION_Parm_Def,
    &QVR_SAVESET_BROWSE_Parm_Def,
    &QVR_SAVESET_RETENTION_Parm_Def,
    &QVR_SCHEDULED_BACKUP_Parm_Def,
    &QVR_VSS_OPTIONS_Parm_Def,
    &PATH_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    &QVR_WIZARD_VERSION_Parm_Def,
    &QVR_APPS_PASS_THROUGH_Parm_Def,
    &QVR_FORCED_VOLLOC_Parm_Def,
    &QVR_ZVRL_TIME_Parm_Def,
    &QVR_APPLY_ZVRL_Parm_Def,
    &QVR_BACKUP_TEMPLATE_Parm_Def,
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_RECOVER_POOL_Parm_Def,
    &QVR_RECOVER_LOG_POOL_Parm_Def,
    &QVR_SNAPSHOT_STATUS_DELAY_Parm_Def,
    &CLIENT_Alias_Def,
    &DPRINTF_Alias_Def,
    &DEBUG_LEVEL_Alias_Def,
    &DIAGNOSTIC_DEST_Alias_Def,
    &STATUS_TRUNC_LOG_BYPASS_Parm_Def,
    nullptr,
};

// Holds 67 pointers and the null, with DB2_TBS_LIST twice. QVR_DATA_VOLUME_POOL and USER_PSWD also
// stand in the common table, so a program that reads both tables meets these names again and must
// not create a second parameter with a separate value for them.
const tqv_parm_def_t *const QXDB2_Parms_Defs[68] = {
    &DB2_ACTION_Parm_Def,
    &DB2_ALIAS_Parm_Def,
    &DB2_APPLY_QX_LEVELS_Parm_Def,
    &DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER_Parm_Def,
    &DB2_BUFFER_SIZE_Parm_Def,
    &DB2_DB_NAME_Parm_Def,
    &DB2_INSTALL_PATH_Parm_Def,
    &DB2_NODE_NAME_Parm_Def,
    &DB2_NODE_NUM_Parm_Def,
    &DB2_NUM_BUFFERS_Parm_Def,
    &DB2_OPTIONS_Parm_Def,
    &DB2_PARTITION_LIST_Parm_Def,
    &DB2_PARALLELISM_Parm_Def,
    &DB2_QUIESCE_Parm_Def,
    &DB2_SKIP_HADR_STANDBY_Parm_Def,
    &DB2_SESSIONS_Parm_Def,
    &DB2_TBS_LIST_Parm_Def,
    &DB2_USER_Parm_Def,
    &DB2_VENDOR_LIB_PATH_Parm_Def,
    &DB2INSTANCE_Parm_Def,
    &DB2PATH_Parm_Def,
    &DB2CFG_OPT_INTERNAL_Parm_Def,
    &INSTHOME_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &QVR_DR_FILE_LIST_Parm_Def,
    &QVR_DB2_PREVIOUS_VERSION_Parm_Def,
    &QVR_DB2LOG_RESTORE_DBNAME_Parm_Def,
    &QVR_DB2LOG_RESTORE_PATH_Parm_Def,
    &QVR_DB2SV_DEBUG_FILE_Parm_Def,
    &QVR_DB2SV_DEBUG_LEVEL_Parm_Def,
    &QVR_HARD_SESSION_LIMIT_Parm_Def,
    &QVR_LIBKRIXDB2_DEBUG_FILE_Parm_Def,
    &USER_PSWD_Parm_Def,
    &QVR_SAVESET_DELETE_Parm_Def,
    &QVR_XBSA_DEBUG_Parm_Def,
    &QVR_XBSA_MAX_INDEX_COUNT_Parm_Def,
    &DB2_PRUNE_SCOPE_Parm_Def,
    &DB2_ALTERNATIVE_RECOVERY_Parm_Def,
    &DB2_BACKUP_TIMESTAMP_Parm_Def,
    &DB2_DROP_DB_Parm_Def,
    &DB2_LOG_EXTRACT_PATH_Parm_Def,
    &DB2_TARGET_ALIAS_Parm_Def,
    &DB2_TARGET_CONTAINER_PATH_Parm_Def,
    &DB2_TARGET_DBPATH_Parm_Def,
    &DB2_NEW_LOG_PATH_Parm_Def,
    &DB2_TBS_LIST_Parm_Def,
    &DB2_RESTORE_LOGTARGET_Parm_Def,
    &DB2_BACKUP_TYPE_Parm_Def,
    &DB2_TARGET_STORAGE_PATHS_Parm_Def,
    &SOURCE_CLIENT_Parm_Def,
    &SOURCE_DBNAME_Parm_Def,
    &DB2LOGCACHE_DISABLED_Parm_Def,
    &DB2_OVERFLOW_LOG_PATH_Parm_Def,
    &DB2_ROLLFORWARD_CONNECT_MODE_Parm_Def,
    &DB2_ROLLFORWARD_FLAGS_Parm_Def,
    &DB2_ROLLFORWARD_STOP_TIME_Parm_Def,
    &QVR_DB2CAT_MODE_Parm_Def,
    &QVR_DB2CAT_SKIP_HISTORY_PRUNE_Parm_Def,
    &QVR_REMOVE_ON_FAILURE_Parm_Def,
    &QVR_DB2CAT_PRUNE_TIMEOUT_Parm_Def,
    &DB2_ACS_METADATA_DELETION_FORCE_Parm_Def,
    &QVR_PROXY_PFILE_Parm_Def,
    &DB2_ACS_MINS_SLEEP_BEFORE_RETURN_Parm_Def,
    &DB2_ACS_PB_ERR_STATUS_IGNORED_Parm_Def,
    &DB2_ACS_LAYOUT_CHECK_Parm_Def,
    &SNAPSHOT_STATUS_OBJ_PER_GROUP_Parm_Def,
    nullptr,
};

// Uses the _2 records, whose setting names also occur in QXDA_Common_Parms_Defs. Where this table
// is read along with the common one, the order of reading or the handling of repeated names
// decides which definition takes effect.
const tqv_parm_def_t *const KRIX_Additional_Backup_Parms_Defs[3] = {
    &QVR_STOVANE_INTERFACE_2_Parm_Def,
    &QVR_MIN_ZVLINK_VERSION_2_Parm_Def,
    nullptr,
};

// The restore side needs one of the two entries of the backup table. Both tables are kept out of
// KRIX_All_Recognized_Parms_Defs, where the two names are nevertheless present through their other
// records.
const tqv_parm_def_t *const KRIX_Additional_Restore_Parms_Defs[2] = {
    &QVR_MIN_ZVLINK_VERSION_2_Parm_Def,
    nullptr,
};

// A table with a single setting still ends in null, so its bound is 2. This lets the same loop
// read it as any large table.
const tqv_parm_def_t *const QXDA_Common_Probe_Parms_Defs[2] = {
    &CHANGE_THRESHOLD_Parm_Def,
    nullptr,
};

// Only the prompt switch is common to migrations; the settings for each database are in tables of
// their own, such as QXOra_Migration_Parms_Defs. QVR_PROMPT is also used by Qvrsapadm_Parms_Defs.
const tqv_parm_def_t *const QXDA_Common_Migration_Parms_Defs[2] = {
    &QVR_PROMPT_Parm_Def,
    nullptr,
};

// CLIENT, DIAGNOSTIC_DEST, DEBUG_LEVEL and DPRINTF are settings with values in this table and not
// aliases as in the common one. Replacing their records by the alias records would leave them
// without targets here, because the table lists none of the QVR_ partners. There are 49 entries
// before the null.
const tqv_parm_def_t *const ZVLINKDA_Common_Parms_Defs[50] = {
    &CLIENT_Parm_Def,
    &DIAGNOSTIC_DEST_Parm_Def,
    &DEBUG_LEVEL_Parm_Def,
    &DPRINTF_Parm_Def,
    &QVR_DFA_SI_Parm_Def,
    &QVR_DFA_SI_USE_ZV_Parm_Def,
    &QVR_INDEX_ZV_SUBSPACE_Parm_Def,
    &DEVICE_PATH_Parm_Def,
    &DEVICE_PATH_SECONDARY_Parm_Def,
    &QVR_DFA_SI_SSID_Parm_Def,
    &ZVLINK_USER_Parm_Def,
    &ZVLINK_USER_SECONDARY_Parm_Def,
    &ZVLINK_PASSWORD_Parm_Def,
    &ZVLINK_PASSWORD_SECONDARY_Parm_Def,
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &ZVLINK_AUTO_RECALL_Parm_Def,
    &ZVLINK_AUTO_RECALL_DATA_Parm_Def,
    &ZVLINK_FC_Parm_Def,
    &ZVLINK_FC_SECONDARY_Parm_Def,
    &DEVICE_HOST_Parm_Def,
    &DEVICE_HOST_SECONDARY_Parm_Def,
    &ZVVDISK_USER_Parm_Def,
    &ZVVDISK_USER_SECONDARY_Parm_Def,
    &ZVVDISK_PASSWORD_Parm_Def,
    &ZVVDISK_PASSWORD_SECONDARY_Parm_Def,
    &DEVICE_POOL_Parm_Def,
    &DEVICE_POOL_SECONDARY_Parm_Def,
    &RESTORE_DEVICE_POOL_Parm_Def,
    &RESTORE_DEVICE_POOL_SECONDARY_Parm_Def,
    &RESTORE_DEVICE_GROUP_Parm_Def,
    &DEVICE_FC_SERVICE_Parm_Def,
    &DEVICE_FC_SERVICE_SECONDARY_Parm_Def,
    &LOCKBOX_PATH_Parm_Def,
    &CONFIG_FILE_Parm_Def,
    &XBSA_DEBUG_Parm_Def,
    &XBSA_MAX_INDEX_COUNT_Alias_Def,
    &INDEX_ZV_CACHE_ENABLED_Parm_Def,
    &RESTORE_TYPE_ORDER_Parm_Def,
    &ZVLINK_MAX_IDLE_CONNS_Parm_Def,
    &RWP_USER_Parm_Def,
    &RWP_PASSWORD_Parm_Def,
    &RWP_MGMT_HOST_Parm_Def,
    &PROXY_PFILE_Parm_Def,
    &SNAPSHOT_OBJECTS_Parm_Def,
    &FRAMEVANE_SNAP_REMOTE_Parm_Def,
    &RESTORE_FROM_ZV_ONLY_Parm_Def,
    &SNAPSG_NAME_Parm_Def,
    &MAXVANE_TIERX_RESTORE_SG_SECONDARY_Parm_Def,
    &SMGR_SNAP_SG_Parm_Def,
    nullptr,
};

// PROXY_PFILE is also in ZVLINKDA_Common_Parms_Defs, through the same record. APPLICATION_MODE is
// not, so this table is what adds it, along with its default "oracle".
const tqv_parm_def_t *const ZVLINKDA_Snapshot_Parms_Defs[3] = {
    &APPLICATION_MODE_Parm_Def,
    &PROXY_PFILE_Parm_Def,
    nullptr,
};

// Takes the debug settings under their QVR_ names, unlike ZVLINKDA_Common_Parms_Defs, which uses
// the short names as settings of their own. A program that reads both tables can thus end up with
// DEBUG_LEVEL and QVR_DEBUG_LEVEL as two separate values.
const tqv_parm_def_t *const ZVLINKDA_ZVIndexAdmin_Parms_Defs[16] = {
    &QVR_DEBUG_LEVEL_Parm_Def,     &QVR_DPRINTF_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def, &QVR_CONFIG_FILE_Parm_Def,
    &APPLICATION_MODE_Parm_Def,    &VERBOSITY_Parm_Def,
    &INDEX_CLEANUP_Parm_Def,       &SAVESET_SAVETIME_Parm_Def,
    &INDEX_OPERATION_Parm_Def,     &BEGINNING_TIME_Parm_Def,
    &ENDING_TIME_Parm_Def,         &EXPIRE_TIME_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,    &TIER_LOCATION_Parm_Def,
    &LIST_SAVESET_DESC_Parm_Def,   nullptr,
};

// Thirteen strings without defaults, so a table of this kind gives no hint which values are
// required; any of them may read as none. RMAN_RUNNER_Parm_Def stands for the setting
// RMAN_OS_USER.
const tqv_parm_def_t *const ZVLINKDA_ZVBORAASM_Parms_Defs[14] = {
    &ORACLE_HOME_Parm_Def,          &RMAN_RUNNER_Parm_Def,
    &ORACLE_USER_Parm_Def,          &ORACLE_PASSWORD_Parm_Def,
    &ORACLE_SERVICE_Parm_Def,       &ORACLE_GRID_USER_Parm_Def,
    &ORACLE_GRID_HOME_Parm_Def,     &ORACLE_GRID_PASSWORD_Parm_Def,
    &ORACLE_SID_Parm_Def,           &TNS_ADMIN_Parm_Def,
    &RMAN_CATALOG_USER_Parm_Def,    &RMAN_CATALOG_PASSWORD_Parm_Def,
    &RMAN_CATALOG_SERVICE_Parm_Def, nullptr,
};

// The five records are in no other table, so they can be changed with this one tool in mind. They
// mix strings, booleans and a long, and the reader must pick the handler from the type of each.
const tqv_parm_def_t *const ZVLINKMA_WagtAdmin_Parms_Defs[6] = {
    &WAGT_GROUP_BY_Parm_Def, &WAGT_LIMIT_Parm_Def,  &WAGT_CONFIRM_Parm_Def,
    &WAGT_SKIP_RWP_Parm_Def, &WAGT_FORMAT_Parm_Def, nullptr,
};

// Four of the DB2 settings, all of them also in QXDB2_Parms_Defs through the same records. Sharing
// the addresses keeps type and default equal for both programs.
const tqv_parm_def_t *const ZVLINKDB2_Parms_Defs[5] = {
    &DB2INSTANCE_Parm_Def,
    &SOURCE_DBNAME_Parm_Def,
    &DB2LOGCACHE_DISABLED_Parm_Def,
    &DB2_ALIAS_Parm_Def,
    nullptr,
};

// Mostly settings of its own, 61 entries before the null, with a few shared ones such as
// QVR_XBSA_DEBUG, QVR_EXCLUDE_FILE and QVR_RECOVER_TIME. It takes the first record of
// QVR_RECOV_INTERACT, whose default is n; the MySQL table takes the other.
const tqv_parm_def_t *const QXLotus_Parms_Defs[62] = {
    &Notes_ExecDirectory_Parm_Def,
    &QVR_EXCLUDE_FILE_Parm_Def,
    &QVR_FOLLOW_LINKS_Parm_Def,
    &QVR_NOTES_INI_PATH_Parm_Def,
    &QVR_NOTES_SHM_LIST_Parm_Def,
    &QVR_NOTES_CHILD_OFFSET_Parm_Def,
    &QVR_RESOURCE_DIR_Parm_Def,
    &QVR_XBSA_DEBUG_Parm_Def,
    &QVR_NUMBER_OF_FILES_CACHED_Parm_Def,
    &QVR_VERBOSITY_Parm_Def,
    &QVR_DYNAMIC_NOTES_SESSION_Parm_Def,
    &QVR_DAOS_CFG_PATH_Parm_Def,
    &QVR_DAOS_BASE_DIR_Parm_Def,
    &LOTUS_USER_Parm_Def,
    &QVR_PARTITIONED_DOMINO_Parm_Def,
    &QVR_ALLOW_WRITE_TO_NONDB_DURING_BACKUP_Parm_Def,
    &QVR_BACKUP_ALL_EXTENSIONS_Parm_Def,
    &QVR_BACKUP_LOTUS_DIR_Parm_Def,
    &QVR_BACKUP_LOGS_MODE_Parm_Def,
    &QVR_INCR_BACKUP_LOGS_MODE_Parm_Def,
    &QVR_CATALOG_DATA_ENCODING_Parm_Def,
    &QVR_CATALOGFILE_Parm_Def,
    &QVR_COMFORT_SPAN_Parm_Def,
    &QVR_LOTUS_DATA_DIR_Parm_Def,
    &QVR_NOTES_CONNECT_TIMEOUT_Parm_Def,
    &QVR_OUTPUT_WIDTH_Parm_Def,
    &QVR_SAVE_CHILD_Parm_Def,
    &QVR_SKIPDBERRORS_Parm_Def,
    &QVR_SKIPPARTIALLOG_Parm_Def,
    &QVR_WORK_LIST_FILE_Parm_Def,
    &QVR_BROWSELIST_CACHE_DEST_Parm_Def,
    &QVR_BROWSELIST_CACHE_SIZE_Parm_Def,
    &QVR_BROWSELIST_EXPIRE_AGE_Parm_Def,
    &QVR_EXCLUDE_LIST_Parm_Def,
    &QVR_MAX_TXN_LOGS_Parm_Def,
    &QVR_RETAIN_NUM_LOGS_Parm_Def,
    &QVR_REGEXP_Parm_Def,
    &QVRKXL_RECOVCMD_Parm_Def,
    &QVR_APPLY_LOGS_Parm_Def,
    &QVR_AUTO_RESTORE_Parm_Def,
    &QVR_DBIID_Parm_Def,
    &QVR_LOG_DIR_Parm_Def,
    &QVR_NO_NOTES_INIT_Parm_Def,
    &QVR_NUMBER_LOGS_Parm_Def,
    &QVR_PREFETCH_LOGS_Parm_Def,
    &QVR_RECOVER_TIME_Parm_Def,
    &QVR_RECOV_CHILD_Parm_Def,
    &QVR_RECOV_INTERACT_Parm_Def,
    &QVR_RECOV_LIST_FILE_Parm_Def,
    &QVR_RELOCATION_DEST_Parm_Def,
    &QVR_RECOVER_OPTIONS_Parm_Def,
    &CHILD_RECOV_LB_TIME_Parm_Def,
    &CHILD_RECOV_UB_TIME_Parm_Def,
    &CHILD_RECOV_STREAM_SHMEM_NAME_Parm_Def,
    &CHILD_RECOV_STREAM_SHMEM_SIZE_Parm_Def,
    &CHILD_RECOV_ITEM_SHMEM_NAME_Parm_Def,
    &CHILD_RECOV_ITEM_SHMEM_SIZE_Parm_Def,
    &RESTORE_MISSING_DAOS_Parm_Def,
    &SYNC_DAOS_REPOSITORY_Parm_Def,
    &QVR_RESTORED_LIST_FILE_Parm_Def,
    &QVR_DELETE_AFTER_RESTORE_Parm_Def,
    nullptr,
};

// Some settings are used by migration and by the ZVLINKDA tables as well, so an edit to a record
// here can reach beyond Oracle backups. QVR_PROXY_PFILE is the string record and not the alias of
// the Backint group. The bound of 48 covers 47 entries and the null.
const tqv_parm_def_t *const QXOra_Common_Parms_Defs[48] = {
    &APPLICATION_MODE_Parm_Def,
    &CONNECT_FILE_PATH_Parm_Def,
    &NLS_LANG_Parm_Def,
    &QVR_BACKUP_PIECE_FILE_Parm_Def,
    &QVR_BUNDLING_Parm_Def,
    &QVR_CATALOG_SYNCH_Parm_Def,
    &QVR_CATALOG_SYNCH_FILE_Parm_Def,
    &QVR_DATA_VOLUME_POOL1_Parm_Def,
    &QVR_DATA_VOLUME_POOL2_Parm_Def,
    &QVR_DATA_VOLUME_POOL3_Parm_Def,
    &QVR_DATE_FILE_Parm_Def,
    &QVR_DMO_BENCHMARK_1_Parm_Def,
    &QVR_GETCONF_DEST_Parm_Def,
    &QVR_INCR_EXPIRATION_Parm_Def,
    &QVR_SAPVANE_Parm_Def,
    &QVR_NO_MULTIPLEX_Parm_Def,
    &QVR_PARALLELMEDIARESTORE_Parm_Def,
    &QVR_QXORAPC_ND_RESTORE_Parm_Def,
    &QVR_NO_RELOCATION_Parm_Def,
    &QVR_QXORARES_SAVESET_NAME_Parm_Def,
    &QVR_ORACLE_RETENTION_Parm_Def,
    &QVR_PB_SERVICE_Parm_Def,
    &QVR_PROXY_PFILE_Parm_Def,
    &QVR_RESTORE_STDIO_Parm_Def,
    &QVR_RESTORE_STDIO_PATH_Parm_Def,
    &QVR_RETENTION_DISABLED_Parm_Def,
    &QVR_RETENTION_DISABLED_SUPPORTED_Parm_Def,
    &QVR_RMAN_ARGUMENTS_Parm_Def,
    &QVR_RMAN_OUTPUT_Parm_Def,
    &QVR_RMAN_SCRIPT_Parm_Def,
    &QVR_SB_DEBUG_FILE_Parm_Def,
    &QVR_SNAPSHOT_POSTCMD_Parm_Def,
    &QVR_STREAM_TYPE_Parm_Def,
    &QVR_VOLUMES_INFO_Parm_Def,
    &grprun_snapshot_Parm_Def,
    &ORACLE_BACKUP_TYPE_Parm_Def,
    &ORACLE_DATABASE_VERSION_Parm_Def,
    &ORACLE_HOME_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &ORACLE_USER_Parm_Def,
    &ORACLE_PASSWORD_Parm_Def,
    &TNS_ADMIN_Parm_Def,
    &TNS_PATH_Parm_Def,
    &RESOURCE_KEY_Parm_Def,
    &QVR_END_ERROR_IGNORE_Parm_Def,
    &QVR_MMINFO_PREFETCH_MINUTE_Parm_Def,
    &QVR_RECOVER_TIME_Parm_Def,
    nullptr,
};

// A pure selection: seven entries come from the common table and nine from
// QXOra_Common_Parms_Defs, and none has a record of its own. A setting that migration is to accept
// has to be added here even if both of those tables know it already.
const tqv_parm_def_t *const QXOra_Migration_Parms_Defs[17] = {
    &LD_LIBRARY_PATH_Parm_Def,
    &LIBPATH_Parm_Def,
    &NLS_LANG_Parm_Def,
    &QVR_BUNDLING_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_INCR_EXPIRATION_Parm_Def,
    &QVR_RMAN_ARGUMENTS_Parm_Def,
    &QVR_RMAN_OUTPUT_Parm_Def,
    &ORACLE_HOME_Parm_Def,
    &ORACLE_USER_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &PATH_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    &SHLIB_PATH_Parm_Def,
    &TNS_ADMIN_Parm_Def,
    nullptr,
};

// The 25 lower-case settings are used in this table alone, and the table is not part of
// KRIX_All_Recognized_Parms_Defs. A look-up through that list finds oracle_home only as the alias
// to ORACLE_HOME, and it does not find rman_edit_area or run_host at all.
const tqv_parm_def_t *const QXOra_Recover_Parms_Defs[26] = {
    &rman_edit_area_Parm_Def,
    &rman_shutdown_script_Parm_Def,
    &oracle_home_Parm_Def,
    &oracle_locale_Parm_Def,
    &tns_admin_Parm_Def,
    &os_username_Parm_Def,
    &oracle_sid_Parm_Def,
    &db_username_Parm_Def,
    &db_net_service_Parm_Def,
    &catalog_username_Parm_Def,
    &catalog_net_service_Parm_Def,
    &oracle_home_dup_Parm_Def,
    &oracle_locale_dup_Parm_Def,
    &tns_admin_dup_Parm_Def,
    &os_usernam_dup_Parm_Def,
    &oracle_sid_dup_Parm_Def,
    &db_username_dup_Parm_Def,
    &db_net_service_dup_Parm_Def,
    &os_username_src_Parm_Def,
    &oracle_sid_src_Parm_Def,
    &db_username_src_Parm_Def,
    &db_net_service_src_Parm_Def,
    &catalog_username_dup_Parm_Def,
    &catalog_net_service_dup_Parm_Def,
    &run_host_Parm_Def,
    nullptr,
};

// The base set for Informix; migration and the two wizard tables repeat parts of it through the
// same records. A new Informix setting added here does not appear in those tables by itself.
const tqv_parm_def_t *const QXInformix_Bkup_Parms_Defs[16] = {
    &IFS_Parm_Def,
    &INFORMIX_Parm_Def,
    &INFORMIXDIR_Parm_Def,
    &INFORMIXSERVER_Parm_Def,
    &INFORMIXSQLHOSTS_Parm_Def,
    &ONCONFIG_Parm_Def,
    &ONBAR_CMD_Parm_Def,
    &DO_LOGFILE_BACKUPS_Parm_Def,
    &DO_WHOLE_SYSTEM_BACKUP_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &QVR_DR_FILE_LIST_Parm_Def,
    &DB_LOCALE_Parm_Def,
    &DBLANG_Parm_Def,
    &SERVER_LOCALE_Parm_Def,
    &CLIENT_LOCALE_Parm_Def,
    nullptr,
};

// Nine entries repeat the backup table and eight come from the common table. INFORMIXSERVER and
// the four language settings of the backup table are left out, so a script under migration has
// these names unrecognised by this table.
const tqv_parm_def_t *const QXInformix_Migration_Parms_Defs[18] = {
    &QVR_DR_FILE_LIST_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &DO_LOGFILE_BACKUPS_Parm_Def,
    &DO_WHOLE_SYSTEM_BACKUP_Parm_Def,
    &INFORMIXDIR_Parm_Def,
    &INFORMIXSQLHOSTS_Parm_Def,
    &IFS_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_LOG_VOLUME_POOL_Parm_Def,
    &ONBAR_CMD_Parm_Def,
    &ONCONFIG_Parm_Def,
    &PATH_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    nullptr,
};

// Twelve entries are Informix settings and fifteen are common ones. The record for QVR_ENCRYPTION
// is included although its state is unsupported, so a wizard that shows the table has to look at
// the state field before it offers a setting.
const tqv_parm_def_t *const KRIX_Ifmx_Wiz_Parms_Defs[28] = {
    &DO_LOGFILE_BACKUPS_Parm_Def,
    &DO_WHOLE_SYSTEM_BACKUP_Parm_Def,
    &INFORMIX_Parm_Def,
    &INFORMIXDIR_Parm_Def,
    &INFORMIXSERVER_Parm_Def,
    &INFORMIXSQLHOSTS_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_BACKUP_LEVEL_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &QVR_ENCRYPTION_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &ONCONFIG_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    &DB_LOCALE_Parm_Def,
    &DBLANG_Parm_Def,
    &SERVER_LOCALE_Parm_Def,
    &CLIENT_LOCALE_Parm_Def,
    nullptr,
};

// Continues the wizard's first table without repeating any of its entries. QVR_NO_BUSY_ERRORS
// stands twice, which gives nine settings in ten entries; a wizard that shows one line for each
// entry needs to skip a record it has already shown.
const tqv_parm_def_t *const KRIX_Ifmx_Wiz_Extended_Parms_Defs[11] = {
    &QVR_CLIENT_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_DR_FILE_LIST_Parm_Def,
    &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_LOG_VOLUME_POOL_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    nullptr,
};

// The IQ backup table repeats ten of these records, among them the five OCS_ ones.
// QVR_ASE_FULL_WITH_INCR is on by default and FORCE_BACKUP is off, so with nothing set they read
// as 1 and 0.
const tqv_parm_def_t *const QXSybase_Bkup_Parms_Defs[24] = {
    &DBCCOPT_Parm_Def,
    &OCS_LIBINTL_Parm_Def,
    &OCS_LIBCOMN_Parm_Def,
    &OCS_LIBTCL_Parm_Def,
    &OCS_LIBCS_Parm_Def,
    &OCS_LIBCT_Parm_Def,
    &QVR_ASE_PASSWORD_Parm_Def,
    &QVR_DATE_FILE_Parm_Def,
    &QVR_DUMP_LOG_OPT_Parm_Def,
    &QVR_DUMP_DATA_OPT_Parm_Def,
    &QVR_EXCLUDE_FILE_Parm_Def,
    &QVR_PROMOTE_FULL_Parm_Def,
    &QVR_TMPDIR_Parm_Def,
    &QVR_ASE_VERIFY_Parm_Def,
    &SYBASE_Parm_Def,
    &SYBASE_USER_Parm_Def,
    &SYBASE_USERKEY_Parm_Def,
    &USE_CONSISTENCY_CHECK_Parm_Def,
    &QVR_LOCALE_Parm_Def,
    &QVR_XBSA_DEBUG_Parm_Def,
    &FORCE_BACKUP_Parm_Def,
    &QVR_CONCURRENCY_MODE_Parm_Def,
    &QVR_ASE_FULL_WITH_INCR_Parm_Def,
    nullptr,
};

// Holds the password settings and the matching _SET switches side by side, except that USER_PSWD
// itself is not listed here. The password QVR_ASE_PASSWORD and its switch are both present and
// have to be kept in step by whoever sets them.
const tqv_parm_def_t *const QXSybase_Recov_Parms_Defs[22] = {
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &STRIPE_DEVICE_DEST_Parm_Def,
    &QVR_ASE_PASSWORD_Parm_Def,
    &QVR_ASE_VERIFY_Parm_Def,
    &RECOVER_UNTIL_Parm_Def,
    &RECOVER_SAVETIME_Parm_Def,
    &USE_CUMULATIVE_Parm_Def,
    &DATABASE_ONLINE_Parm_Def,
    &UNENCRYPTED_PSWD_Parm_Def,
    &QVR_RELOCATION_DEST_Parm_Def,
    &SYBASE_USER_Parm_Def,
    &SYBASE_USERKEY_Parm_Def,
    &USE_CONSISTENCY_CHECK_Parm_Def,
    &QVR_XBSA_DEBUG_Parm_Def,
    &RECOVER_LISTONLY_Parm_Def,
    &SYBASE_Parm_Def,
    &USER_PSWD_SET_Parm_Def,
    &QVR_ASE_PASSWORD_SET_Parm_Def,
    &QVR_ENCRYPTION_PHRASE_SET_Parm_Def,
    &QVR_CONCURRENCY_MODE_Parm_Def,
    &STATUS_TRUNC_LOG_BYPASS_Parm_Def,
    nullptr,
};

// BACKUP_OPT is the only record used by this table alone; fourteen others come from the common
// table and eleven from the Sybase backup table. It brings in both USER_PSWD and QVR_ASE_PASSWORD.
const tqv_parm_def_t *const QXSybase_Migration_Parms_Defs[27] = {
    &BACKUP_OPT_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_ASE_PASSWORD_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &DBCCOPT_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_LOG_VOLUME_POOL_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &QVR_ASE_VERIFY_Parm_Def,
    &OCS_LIBCS_Parm_Def,
    &OCS_LIBCT_Parm_Def,
    &OCS_LIBINTL_Parm_Def,
    &OCS_LIBCOMN_Parm_Def,
    &OCS_LIBTCL_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    &SYBASE_Parm_Def,
    &SYBASE_USER_Parm_Def,
    &USER_PSWD_Parm_Def,
    &USE_CONSISTENCY_CHECK_Parm_Def,
    nullptr,
};

// Shares seven records with the recovery table that follows, including the user, the read-only
// lists and the log path. A change to one of these changes backup and recovery together, which
// keeps the two sides consistent.
const tqv_parm_def_t *const QXIq_Bkup_Parms_Defs[19] = {
    &OCS_LIBINTL_Parm_Def,
    &OCS_LIBCOMN_Parm_Def,
    &OCS_LIBTCL_Parm_Def,
    &OCS_LIBCS_Parm_Def,
    &OCS_LIBCT_Parm_Def,
    &QVR_DATE_FILE_Parm_Def,
    &QVR_TMPDIR_Parm_Def,
    &SYBASE_Parm_Def,
    &IQ_USER_Parm_Def,
    &IQ_SELECTIVE_TYPE_Parm_Def,
    &IQ_READONLY_DBSPACES_Parm_Def,
    &IQ_READONLY_DBFILES_Parm_Def,
    &QVR_LOCALE_Parm_Def,
    &QVR_XBSA_DEBUG_Parm_Def,
    &IQ_OCS_PATH_Parm_Def,
    &IQ_PIT_RESTORE_LOG_PATH_Parm_Def,
    &IQ_PITR_LOG_RETENTION_PATH_Parm_Def,
    &IQ_PITR_LOG_RETENTION_TIME_Parm_Def,
    nullptr,
};

// The end of a restore can be given in three ways here: QVR_RECOVER_TIME as seconds, and the
// offset and the timestamp as text. The table allows any combination, so an order of preference
// has to be fixed by the reader.
const tqv_parm_def_t *const QXIq_Recov_Parms_Defs[22] = {
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &STRIPE_DEVICE_DEST_Parm_Def,
    &IQ_USER_Parm_Def,
    &UTILDB_PSWD_Parm_Def,
    &UTILDB_USER_Parm_Def,
    &QVR_XBSA_DEBUG_Parm_Def,
    &SYBASE_Parm_Def,
    &IQ_READONLY_DBSPACES_Parm_Def,
    &IQ_READONLY_DBFILES_Parm_Def,
    &IQ_SELECTIVE_TYPE_Parm_Def,
    &IQ_OVERWRITE_EXISTING_Parm_Def,
    &QVR_RECOVER_TIME_Parm_Def,
    &USER_PSWD_SET_Parm_Def,
    &QVR_ENCRYPTION_PHRASE_SET_Parm_Def,
    &IQ_PIT_RESTORE_BEFORE_PREV_FULL_Parm_Def,
    &IQ_PIT_RESTORE_ENABLE_Parm_Def,
    &IQ_PIT_RESTORE_LOG_PATH_Parm_Def,
    &IQ_PIT_RESTORE_REDIRECTED_LOG_PATH_Parm_Def,
    &IQ_PIT_RESTORE_OFFSET_Parm_Def,
    &IQ_PIT_RESTORE_TIMESTAMP_Parm_Def,
    &IQ_CLEAR_LOG_Parm_Def,
    nullptr,
};

// Contains an alias and its target together, which needs no second table to resolve it. This table
// is not in KRIX_All_Recognized_Parms_Defs, so names found nowhere else, such as
// QVR_BACKUP_SCRIPT, are not known to a look-up there.
const tqv_parm_def_t *const KRIX_ENSB_Parms_Defs[14] = {
    &QVR_BACKUP_SCRIPT_Parm_Def,   &QVR_BACKUP_NAME_Parm_Def,
    &QVR_DATABASE_TYPE_Parm_Def,   &QVR_DEBUG_ZVMOUNT_Parm_Def,
    &QVR_INSTANCE_NAME_Parm_Def,   &QVR_OS_USER_Parm_Def,
    &QVR_PROCESS_ENVIRON_Parm_Def, &QVR_PROMOTE_FULL_Parm_Def,
    &USER_PSWD_PROMPT_Parm_Def,    &PROCESS_ENVIRON_Alias_Def,
    &QVR_RECOVER_TIME_Parm_Def,    &QVR_RELOCATION_DEST_Parm_Def,
    &QVR_RECOV_LIST_FILE_Parm_Def, nullptr,
};

// Backup and restore settings are in one table of 57 entries. QVR_RECOV_INTERACT comes from the _2
// record, so an unset prompt reads as y. MYSQL_PIT and MYSQL_USE_PIT are both here, and each has
// to be set.
const tqv_parm_def_t *const QXMySQL_Parms_Defs[58] = {
    &MYSQL_BACKUP_DIR_Parm_Def,
    &MYSQL_BACKUP_NAME_Parm_Def,
    &MYSQL_CFG_FILE_Parm_Def,
    &MYSQL_DATADIR_Parm_Def,
    &MYSQL_INCR_DIR_Parm_Def,
    &MYSQL_MEB_OPTIONS_Parm_Def,
    &MYSQL_MEB_PATH_Parm_Def,
    &MYSQL_PORT_Parm_Def,
    &MYSQL_SBT_LIB_PATH_Parm_Def,
    &MYSQL_TMP_CNF_Parm_Def,
    &MYSQL_BACKUP_SCOPE_Parm_Def,
    &MYSQL_CLEAN_UP_Parm_Def,
    &MYSQL_COMPRESS_Parm_Def,
    &MYSQL_COMPRESS_LEVEL_Parm_Def,
    &MYSQL_DATABASES_Parm_Def,
    &MYSQL_INCLUDE_Parm_Def,
    &MYSQL_INCR_OPTIONS_Parm_Def,
    &MYSQL_LOG_OPTIONS_Parm_Def,
    &MYSQL_ONLY_INNODB_OPTIONS_Parm_Def,
    &MYSQL_LIB_PATH_Parm_Def,
    &MYSQL_OTHER_CMDS_Parm_Def,
    &MYSQL_USER_Parm_Def,
    &QVR_CONFIG_FILE_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &QVR_DR_FILE_LIST_Parm_Def,
    &USER_PSWD_Parm_Def,
    &QVR_RETENTION_DISABLED_Parm_Def,
    &MYSQL_BINLOG_Parm_Def,
    &MYSQL_BINLOG_RANGE_Parm_Def,
    &MYSQL_DST_ENTRY_Parm_Def,
    &MYSQL_EXTRACT_PATHS_Parm_Def,
    &MYSQL_INNODB_LOG_FILES_IN_GROUP_Parm_Def,
    &MYSQL_INNODB_LOG_FILE_SIZE_Parm_Def,
    &MYSQL_OS_USER_Parm_Def,
    &MYSQL_PIT_Parm_Def,
    &MYSQL_RESTORE_OPERATION_Parm_Def,
    &MYSQL_SRC_ENTRY_Parm_Def,
    &MYSQL_TTYRECOV_OVERWRITE_Parm_Def,
    &QVR_RECOVER_TIME_Parm_Def,
    &QVR_RECOV_INTERACT_2_Parm_Def,
    &MYSQL_DEST_HOST_Parm_Def,
    &MYSQL_PREPARE_OPERATION_Parm_Def,
    &MYSQL_COPYBACK_OPERATION_Parm_Def,
    &MYSQL_RESTORE_BINLOG_ONLY_Parm_Def,
    &MYSQL_TARGET_BINLOG_PATH_Parm_Def,
    &MYSQL_USE_PIT_Parm_Def,
    &MYSQL_BACKUP_SAVE_TIME_Parm_Def,
    &MYSQL_FIRST_BINLOG_IN_BACKUP_Parm_Def,
    &MYSQL_LAST_BINLOG_IN_BACKUP_Parm_Def,
    &MYSQL_BINLOG_IN_BACKUP_Parm_Def,
    &MYSQL_START_COMMAND_Parm_Def,
    &MYSQL_PIT_TXN_FILE_Parm_Def,
    &MYSQL_REPLY_TXN_Parm_Def,
    &MYSQL_OVERWRITE_EXISTING_FILES_Parm_Def,
    &MYSQL_BINLOG_POS_BEFORE_PIT_Parm_Def,
    &MYSQL_BINLOG_POS_AFTER_PIT_Parm_Def,
    &MYSQL_EXISTING_BINLOG_PATH_Parm_Def,
    nullptr,
};

// Five of the twelve entries also stand in the main MySQL table, through the same records: both
// compression settings, the two for the InnoDB log files, and the port. The remaining seven are
// used here alone.
const tqv_parm_def_t *const QXMySQL_CNF_Parms_Defs[13] = {
    &MYSQL_BASEDIR_Parm_Def,
    &MYSQL_COMPRESS_Parm_Def,
    &MYSQL_COMPRESS_LEVEL_Parm_Def,
    &MYSQL_DATABASES_LIST_FILE_Parm_Def,
    &MYSQL_INCR_Parm_Def,
    &MYSQL_INNODB_LOG_FILES_IN_GROUP_Parm_Def,
    &MYSQL_INNODB_LOG_FILE_SIZE_Parm_Def,
    &MYSQL_LOG_BIN_Parm_Def,
    &MYSQL_MAX_BINLOG_SIZE_Parm_Def,
    &MYSQL_ONLY_INNODB_Parm_Def,
    &MYSQL_PORT_Parm_Def,
    &MYSQL_START_LSN_Parm_Def,
    nullptr,
};

// The first thirteen entries are all found in QXMySQL_Parms_Defs and the last eleven in
// QXDA_Common_Parms_Defs. MYSQL_COMPRESS and QVR_COMPRESSION are both offered, so the wizard has
// to make clear which of the two is being switched.
const tqv_parm_def_t *const KRIX_MySQL_Wiz_Parms_Defs[25] = {
    &MYSQL_BACKUP_NAME_Parm_Def,
    &MYSQL_CFG_FILE_Parm_Def,
    &MYSQL_COMPRESS_Parm_Def,
    &MYSQL_COMPRESS_LEVEL_Parm_Def,
    &MYSQL_DATABASES_Parm_Def,
    &MYSQL_INCLUDE_Parm_Def,
    &MYSQL_LOG_OPTIONS_Parm_Def,
    &MYSQL_MEB_PATH_Parm_Def,
    &MYSQL_PORT_Parm_Def,
    &MYSQL_USER_Parm_Def,
    &QVR_CONFIG_FILE_Parm_Def,
    &QVR_DR_BACKUP_INFO_Parm_Def,
    &USER_PSWD_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_ENCRYPTION_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &POSTCMD_Parm_Def,
    &PRECMD_Parm_Def,
    nullptr,
};

// Has no entry in common with the wizard's first table, so the two can be shown one after the
// other without repeats. Eight entries are from the MySQL table and eighteen from the common one.
const tqv_parm_def_t *const KRIX_MySQL_Wiz_Extended_Parms_Defs[27] = {
    &MYSQL_BACKUP_DIR_Parm_Def,
    &MYSQL_CLEAN_UP_Parm_Def,
    &MYSQL_INCR_DIR_Parm_Def,
    &MYSQL_LIB_PATH_Parm_Def,
    &MYSQL_ONLY_INNODB_OPTIONS_Parm_Def,
    &MYSQL_OTHER_CMDS_Parm_Def,
    &MYSQL_SBT_LIB_PATH_Parm_Def,
    &QVR_DR_FILE_LIST_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_LIBZVLINK_SUPPORTED_Parm_Def,
    &QVR_DEDUP_PROGRESS_MONITORING_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DPRINTF_Parm_Def,
    &QVR_DRYRUN_Parm_Def,
    &QVR_FXBUSY_RETRIES_Parm_Def,
    &QVR_MMDB_RETRY_TIME_Parm_Def,
    &QVR_NO_BUSY_ERRORS_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &LD_LIBRARY_PATH_Parm_Def,
    &LD_LIBRARY_PATH_64_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_CONFORMING_STREAM_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    nullptr,
};

// An empty table made of the closing null alone. An array of size zero is not allowed in C++, and
// a reader expects to find the end mark, so the null must stay until real entries are put in front
// of it and the bound is raised.
const tqv_parm_def_t *const KRIX_Ifmx_Wiz_Common_Parms_Defs[1] = {
    nullptr,
};

// Empty like its Informix counterpart, so a loop over it ends at once. It is a separate object:
// filling one does not affect the other wizard.
const tqv_parm_def_t *const KRIX_MySQL_Wiz_Common_Parms_Defs[1] = {
    nullptr,
};

// There are 129 entries before the null but 125 different records, since
// QVR_SAP_NO_PB_INQUIRY_RESTORE stands three times and two others twice. The targets of all
// aliases in Backint_Common_Alias_Defs and Backint_QX_Alias_Defs are defined here, so those tables
// rely on this one: removing an entry may leave an alias without its target.
const tqv_parm_def_t *const Backint_Common_Parms_Defs[130] = {
    &BACKINT_ARCH_LOG_Parm_Def,
    &BACKINT_LOG_Parm_Def,
    &BACKINT_TMPDIR_Parm_Def,
    &BI_BACKUP_Parm_Def,
    &BI_CALLER_Parm_Def,
    &BI_REQUEST_Parm_Def,
    &BI_RUN_Parm_Def,
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &DIR_LIBRARY_Parm_Def,
    &MAX_LOG_COUNT_Parm_Def,
    &MNTENT_FP2_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_ARCH_LOGS_SEQUENTIAL_Parm_Def,
    &QVR_BACKUP_TEMPLATE_Parm_Def,
    &QVR_SAP_BACKUP_LEVEL_Parm_Def,
    &QVR_DEBUG_MSG_Parm_Def,
    &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_CHILD_FLAG_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_CRID_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &QVR_DATA_VOLUME_POOL_ADDITIONAL_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_ZVRL_TIME_Parm_Def,
    &QVR_DEBUG_EXPIRE_TIME_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DEDUP_CONFORMING_STREAM_Parm_Def,
    &QVR_DEDUP_EXCLUDE_ARCHIVE_RUN_Parm_Def,
    &QVR_DEDUP_EXCLUDE_BACKUP_RUN_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_ENCRYPTION_Parm_Def,
    &QVR_FORCED_VOLLOC_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_JOBD_CONNECTION_TIMEOUT_Parm_Def,
    &QVR_LEVEL_FULL_Parm_Def,
    &QVR_MAX_START_RETRIES_Parm_Def,
    &QVR_NOTIFY_DONE_Parm_Def,
    &QVR_NOTIFY_ERROR_Parm_Def,
    &QVR_NOTIFY_START_Parm_Def,
    &QVR_NOTIFY_SUCCESS_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &QVR_ORACLE_SID_N_Parm_Def,
    &QVR_PARALLELISM_Parm_Def,
    &QVR_PARAM_FILE_Parm_Def,
    &QVR_PARENT_JOBID_Parm_Def,
    &QVR_PARENT_PROC_ID_Parm_Def,
    &QVR_QUERY_INDEX_Parm_Def,
    &QVR_RAW_DEVICE_SKIP_BYTES_Parm_Def,
    &QVR_RECOVER_POOL_Parm_Def,
    &QVR_RECOVER_LOG_POOL_Parm_Def,
    &QVR_RELOCATION_DEST_Parm_Def,
    &QVR_RETRY_COUNT_Parm_Def,
    &QVR_RESTORE_RETRY_Parm_Def,
    &QVR_SAP_CORES_DIR_Parm_Def,
    &QVR_SAP_RESTORE_RETRY_COUNT_Parm_Def,
    &QVR_SAP_TIMEOUT_MINS_Parm_Def,
    &QVR_SAP_FUNC_TYPE_Parm_Def,
    &QVR_SAP_NO_PB_INQUIRY_RESTORE_Parm_Def,
    &QVR_SAP_PRE_PB_XXX_DUMP_OBJ_LIST_Parm_Def,
    &QVR_SAP_SNV_ALLOW_FORCED_ROLLBACK_Parm_Def,
    &QVR_SAP_NO_PB_INQUIRY_RESTORE_Parm_Def,
    &QVR_SAP_SNV_BYPASS_NONSNV_IDX_LOOKUP_MOST_RECENT_NULL_Parm_Def,
    &SINGLE_SAVESET_SIZE_THRESHOLD_Parm_Def,
    &QVR_SAP_SNV_DEBUG_LEVEL_Parm_Def,
    &QVR_SAP_SNV_DEBUGGER_DELAY_Parm_Def,
    &QVR_SAP_SNV_NO_CVRSET_Parm_Def,
    &QVR_SAP_NO_PB_INQUIRY_RESTORE_Parm_Def,
    &QVR_SAP_SNV_TMS_DELAY_SECS_Parm_Def,
    &QVR_SAP_RESTORE_RETRY_COUNT_Parm_Def,
    &QVR_SAP_RESTORE_RETRY_DELAY_SECS_Parm_Def,
    &QVR_SAP_TIMEOUT_MINS_Parm_Def,
    &QVR_SAP_USER_Parm_Def,
    &QVR_SAVESET_BROWSE_Parm_Def,
    &QVR_SAVESET_EXPIRATION_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SAVESET_NUM_Parm_Def,
    &QVR_SAVESET_RETENTION_Parm_Def,
    &QVR_SCHEDULED_BACKUP_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &QVR_SS_FORMAT_Parm_Def,
    &QVR_STDIN_FILE_Parm_Def,
    &QVR_STDOUT_FILE_Parm_Def,
    &QVR_STORAGE_TYPE_Parm_Def,
    &QVR_VERBOSE_Parm_Def,
    &QVRSAPSV_JOBID_Parm_Def,
    &ORACLE_HOME_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &PATH_Parm_Def,
    &PREV_BK_RESTORE_Parm_Def,
    &SNAPSHOT_OBJECTS_Parm_Def,
    &SNV_ARCHIVE_MODE_Parm_Def,
    &SNV_BACKUP_MODE_Parm_Def,
    &SNV_BEFORE_NON_SNV_Parm_Def,
    &SNV_EXCLUDE_ARCHIVE_PATHS_Parm_Def,
    &SNV_EXCLUDE_BACKUP_PATHS_Parm_Def,
    &SNV_EXCLUDE_ARCH_BI_Parm_Def,
    &SNV_EXCLUDE_BACK_BI_Parm_Def,
    &SNV_GROUP_OBJS_Parm_Def,
    &SNV_INQUIRE_MODE_Parm_Def,
    &SNV_OPAQUE_Parm_Def,
    &SNV_RESTORE_MODE_Parm_Def,
    &RAW_DIR_Parm_Def,
    &SAPARCH_Parm_Def,
    &SAPBACKUP_Parm_Def,
    &SAPSWITCH_Parm_Def,
    &SAP_SEM_TIMEOUT_Parm_Def,
    &SS_GROUP_BY_FS_Parm_Def,
    &SS_SIZE_MAX_Parm_Def,
    &QVR_CHILD_ID_Parm_Def,
    &HANA_SUFFIX_Parm_Def,
    &HANA_DATABASE_VERSION_Parm_Def,
    &QVR_UTL_FILE_Parm_Def,
    &QVR_SAP_ORACLE_FXAPP_Parm_Def,
    &QVR_APPS_PASS_THROUGH_Parm_Def,
    &QVR_MIN_ZVLINK_VERSION_Parm_Def,
    &RESTORE_FROM_ZV_ONLY_Parm_Def,
    &SNAPSG_NAME_Parm_Def,
    &MAXVANE_TIERX_RESTORE_SG_SECONDARY_Parm_Def,
    &SMGR_SNAP_SG_Parm_Def,
    &BACKINT_PARENT_LOG_TIMESTAMP_Parm_Def,
    nullptr,
};

// Each of the 31 entries also stands in ZVLINKDA_Common_Parms_Defs, so device settings behave
// alike in both programs. The short names CLIENT and DEBUG_LEVEL are not taken over, because the
// Backint group treats them as aliases.
const tqv_parm_def_t *const Backint_ZVXA_Parms_Defs[32] = {
    &DEVICE_PATH_Parm_Def,
    &DEVICE_HOST_Parm_Def,
    &DEVICE_FC_SERVICE_Parm_Def,
    &ZVLINK_USER_Parm_Def,
    &ZVLINK_PASSWORD_Parm_Def,
    &ZVLINK_AUTO_RECALL_Parm_Def,
    &ZVLINK_AUTO_RECALL_DATA_Parm_Def,
    &ZVLINK_FC_Parm_Def,
    &DEVICE_PATH_SECONDARY_Parm_Def,
    &DEVICE_HOST_SECONDARY_Parm_Def,
    &DEVICE_FC_SERVICE_SECONDARY_Parm_Def,
    &ZVLINK_USER_SECONDARY_Parm_Def,
    &ZVLINK_PASSWORD_SECONDARY_Parm_Def,
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &ZVLINK_FC_SECONDARY_Parm_Def,
    &ZVVDISK_USER_Parm_Def,
    &ZVVDISK_PASSWORD_Parm_Def,
    &ZVVDISK_USER_SECONDARY_Parm_Def,
    &ZVVDISK_PASSWORD_SECONDARY_Parm_Def,
    &DEVICE_POOL_Parm_Def,
    &DEVICE_POOL_SECONDARY_Parm_Def,
    &RESTORE_DEVICE_POOL_Parm_Def,
    &RESTORE_DEVICE_POOL_SECONDARY_Parm_Def,
    &RESTORE_DEVICE_GROUP_Parm_Def,
    &LOCKBOX_PATH_Parm_Def,
    &INDEX_ZV_CACHE_ENABLED_Parm_Def,
    &RESTORE_TYPE_ORDER_Parm_Def,
    &RWP_USER_Parm_Def,
    &RWP_PASSWORD_Parm_Def,
    &RWP_MGMT_HOST_Parm_Def,
    &FRAMEVANE_SNAP_REMOTE_Parm_Def,
    nullptr,
};

// No settings of its own: the null alone keeps the table readable by the same loop as its ZVXA
// counterpart. What is particular to this variant is found in Backint_QX_Alias_Defs.
const tqv_parm_def_t *const Backint_QX_Parms_Defs[1] = {
    nullptr,
};

// Settings for Oracle and for HANA stand side by side in one table, so being listed here does not
// mean that a setting applies to the database in use. Qvrsaphanarc_Parms_Defs is a near copy; a
// change to this list usually has to be made there too.
const tqv_parm_def_t *const Qvrsapsv_Parms_Defs[89] = {
    &BR_EXEC_Parm_Def,
    &DIR_LIBRARY_Parm_Def,
    &HOMEDRIVE_Parm_Def,
    &SHLIB_PATH_Parm_Def,
    &LIBPATH_Parm_Def,
    &LD_LIBRARY_PATH_Parm_Def,
    &NLS_LANG_Parm_Def,
    &QVR_SAP_BACKUP_LEVEL_Parm_Def,
    &QVR_RUV_OPTS_Parm_Def,
    &QVR_BRTOOLS_SECURE_PASSWORD_Parm_Def,
    &QVR_BRTOOLS_SECURE_ROLE_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_CRID_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEBUG_EXPIRE_TIME_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_ENV_LIST_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_JOBD_CONNECTION_TIMEOUT_Parm_Def,
    &QVR_MASQUERADE_Parm_Def,
    &QVR_PARAM_FILE_Parm_Def,
    &QVR_PARENT_JOBID_Parm_Def,
    &QVR_SAP_CORES_DIR_Parm_Def,
    &QVR_SAP_SECURE_RUN_Parm_Def,
    &QVR_SAP_USING_RMAN_OPTION_Parm_Def,
    &QVR_SAP_WAIT_BRTOOLS_DONE_MINS_Parm_Def,
    &QVR_UMASK_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_DPRINTF_Parm_Def,
    &QVR_PARALLELISM_Parm_Def,
    &QVR_SAVESET_BROWSE_Parm_Def,
    &QVR_SAVESET_RETENTION_Parm_Def,
    &QVR_SAVESET_NUM_Parm_Def,
    &QVR_SCHEDULED_BACKUP_Parm_Def,
    &RAW_DIR_Parm_Def,
    &SS_GROUP_BY_FS_Parm_Def,
    &PRECMD_Parm_Def,
    &POSTCMD_Parm_Def,
    &ORACLE_BIN_Parm_Def,
    &ORACLE_HOME_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &ORACLE_USR_Parm_Def,
    &ORACLE_USR_PASSWD_Parm_Def,
    &OS_USR_Parm_Def,
    &OS_USR_PASSWD_Parm_Def,
    &HANA_USR_Parm_Def,
    &HANA_BIN_Parm_Def,
    &HANA_SID_Parm_Def,
    &HANA_BACKUP_PREFIX_Parm_Def,
    &HANA_DYNAMIC_PREFIX_Parm_Def,
    &HANA_INSTANCE_Parm_Def,
    &HANA_USR_KEY_Parm_Def,
    &HANA_MDC_Parm_Def,
    &HANA_SSL_ENABLE_Parm_Def,
    &HANA_SSL_PROVIDER_Parm_Def,
    &HANA_SSL_KEY_STORE_Parm_Def,
    &HANA_HOST_NAME_Parm_Def,
    &HANA_SECUDIR_Parm_Def,
    &TENANT_ADMIN_Parm_Def,
    &DATABASES_Parm_Def,
    &HANA_OS_USR_Parm_Def,
    &HANA_USR_PASSWD_Parm_Def,
    &HANA_SUFFIX_Parm_Def,
    &HANA_TEMP_UTL_PATH_Parm_Def,
    &PATH_Parm_Def,
    &SAPARCH_Parm_Def,
    &SAPARCHIVE_Parm_Def,
    &SAPBACKUP_Parm_Def,
    &SAPSWITCH_Parm_Def,
    &SAPDATA_HOME_Parm_Def,
    &SAP_BIN_Parm_Def,
    &SAPEXE_Parm_Def,
    &SAPREORG_Parm_Def,
    &SAP_RAP_BACKUP_CONFIG_Parm_Def,
    &HANA_RAP_BACKUP_CONFIG_Parm_Def,
    &QVR_APPS_PASS_THROUGH_Parm_Def,
    &QVR_MAX_START_RETRIES_Parm_Def,
    &QVR_MIN_ZVLINK_VERSION_Parm_Def,
    nullptr,
};

// Equal to Qvrsapsv_Parms_Defs except for two points: QVR_ENV_LIST is left out and three
// HANA_RAP_RECOVER settings are added at the end, so 88 entries become 90. It is not in
// KRIX_All_Recognized_Parms_Defs, and those three names are therefore not found through it.
const tqv_parm_def_t *const Qvrsaphanarc_Parms_Defs[91] = {
    &BR_EXEC_Parm_Def,
    &DIR_LIBRARY_Parm_Def,
    &HOMEDRIVE_Parm_Def,
    &SHLIB_PATH_Parm_Def,
    &LIBPATH_Parm_Def,
    &LD_LIBRARY_PATH_Parm_Def,
    &NLS_LANG_Parm_Def,
    &QVR_SAP_BACKUP_LEVEL_Parm_Def,
    &QVR_RUV_OPTS_Parm_Def,
    &QVR_BRTOOLS_SECURE_PASSWORD_Parm_Def,
    &QVR_BRTOOLS_SECURE_ROLE_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_CRID_Parm_Def,
    &QVR_STOVANE_INTERFACE_Parm_Def,
    &QVR_DATA_VOLUME_POOL_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEBUG_EXPIRE_TIME_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_GROUP_Parm_Def,
    &QVR_JOBD_CONNECTION_TIMEOUT_Parm_Def,
    &QVR_MASQUERADE_Parm_Def,
    &QVR_PARAM_FILE_Parm_Def,
    &QVR_PARENT_JOBID_Parm_Def,
    &QVR_SAP_CORES_DIR_Parm_Def,
    &QVR_SAP_SECURE_RUN_Parm_Def,
    &QVR_SAP_USING_RMAN_OPTION_Parm_Def,
    &QVR_SAP_WAIT_BRTOOLS_DONE_MINS_Parm_Def,
    &QVR_UMASK_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_DPRINTF_Parm_Def,
    &QVR_PARALLELISM_Parm_Def,
    &QVR_SAVESET_BROWSE_Parm_Def,
    &QVR_SAVESET_RETENTION_Parm_Def,
    &QVR_SAVESET_NUM_Parm_Def,
    &QVR_SCHEDULED_BACKUP_Parm_Def,
    &RAW_DIR_Parm_Def,
    &SS_GROUP_BY_FS_Parm_Def,
    &PRECMD_Parm_Def,
    &POSTCMD_Parm_Def,
    &ORACLE_BIN_Parm_Def,
    &ORACLE_HOME_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &ORACLE_USR_Parm_Def,
    &ORACLE_USR_PASSWD_Parm_Def,
    &OS_USR_Parm_Def,
    &OS_USR_PASSWD_Parm_Def,
    &HANA_USR_Parm_Def,
    &HANA_BIN_Parm_Def,
    &HANA_SID_Parm_Def,
    &HANA_BACKUP_PREFIX_Parm_Def,
    &HANA_DYNAMIC_PREFIX_Parm_Def,
    &HANA_INSTANCE_Parm_Def,
    &HANA_USR_KEY_Parm_Def,
    &HANA_MDC_Parm_Def,
    &HANA_SSL_ENABLE_Parm_Def,
    &HANA_SSL_PROVIDER_Parm_Def,
    &HANA_SSL_KEY_STORE_Parm_Def,
    &HANA_HOST_NAME_Parm_Def,
    &HANA_SECUDIR_Parm_Def,
    &TENANT_ADMIN_Parm_Def,
    &DATABASES_Parm_Def,
    &HANA_OS_USR_Parm_Def,
    &HANA_USR_PASSWD_Parm_Def,
    &HANA_SUFFIX_Parm_Def,
    &HANA_TEMP_UTL_PATH_Parm_Def,
    &PATH_Parm_Def,
    &SAPARCH_Parm_Def,
    &SAPARCHIVE_Parm_Def,
    &SAPBACKUP_Parm_Def,
    &SAPSWITCH_Parm_Def,
    &SAPDATA_HOME_Parm_Def,
    &SAP_BIN_Parm_Def,
    &SAPEXE_Parm_Def,
    &SAPREORG_Parm_Def,
    &SAP_RAP_BACKUP_CONFIG_Parm_Def,
    &HANA_RAP_BACKUP_CONFIG_Parm_Def,
    &QVR_APPS_PASS_THROUGH_Parm_Def,
    &QVR_MAX_START_RETRIES_Parm_Def,
    &QVR_MIN_ZVLINK_VERSION_Parm_Def,
    &HANA_RAP_RECOVER_PIT_Parm_Def,
    &HANA_RAP_RECOVER_CMD_Parm_Def,
    &HANA_RAP_RECOVER_BACKUPID_Parm_Def,
    nullptr,
};

// Adds to Qvrsapsv_Parms_Defs without repeating any of its entries, so reading one after the other
// gives each name once. ORACLE_SERVICE is borrowed from the Oracle records.
const tqv_parm_def_t *const Qvrsapsv_Addit_Wiz_Parms_Defs[15] = {
    &SAP_CONFIG_Parm_Def,
    &BKUP_OBJECTS_Parm_Def,
    &TABLESPACE_Parm_Def,
    &DATAFILE_Parm_Def,
    &LOGS_NUM_Parm_Def,
    &LOGS_DEL_Parm_Def,
    &BRARCHIVE_CLI_Parm_Def,
    &BRBACKUP_CLI_Parm_Def,
    &BKUP_TYPE_Parm_Def,
    &SAPCHECK_Parm_Def,
    &SAPTRACE_Parm_Def,
    &ORACLE_SERVICE_Parm_Def,
    &SAP_RAP_UTL_DEBUG_MODE_Parm_Def,
    &QVR_TMP_UTL_FILE_DIR_Parm_Def,
    nullptr,
};

// Eleven entries come from the additional wizard table and 29 from Qvrsapsv_Parms_Defs.
// HANA_USR_PASSWD is listed, while OS_USR_PASSWD and ORACLE_USR_PASSWD are not, so those two have
// to be known through another table.
const tqv_parm_def_t *const Qvrsbcfg_Parms_Defs[41] = {
    &ORACLE_HOME_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &SAPDATA_HOME_Parm_Def,
    &NLS_LANG_Parm_Def,
    &SAP_BIN_Parm_Def,
    &SAP_CONFIG_Parm_Def,
    &OS_USR_Parm_Def,
    &ORACLE_USR_Parm_Def,
    &BKUP_OBJECTS_Parm_Def,
    &TABLESPACE_Parm_Def,
    &DATAFILE_Parm_Def,
    &LOGS_NUM_Parm_Def,
    &LOGS_DEL_Parm_Def,
    &BRARCHIVE_CLI_Parm_Def,
    &BKUP_TYPE_Parm_Def,
    &BRBACKUP_CLI_Parm_Def,
    &SAPARCH_Parm_Def,
    &SAPBACKUP_Parm_Def,
    &SAPSWITCH_Parm_Def,
    &SAPCHECK_Parm_Def,
    &SAPREORG_Parm_Def,
    &SAPTRACE_Parm_Def,
    &HANA_USR_Parm_Def,
    &HANA_BIN_Parm_Def,
    &HANA_SID_Parm_Def,
    &HANA_BACKUP_PREFIX_Parm_Def,
    &HANA_DYNAMIC_PREFIX_Parm_Def,
    &HANA_INSTANCE_Parm_Def,
    &HANA_USR_KEY_Parm_Def,
    &HANA_MDC_Parm_Def,
    &HANA_SSL_ENABLE_Parm_Def,
    &HANA_SSL_PROVIDER_Parm_Def,
    &HANA_SSL_KEY_STORE_Parm_Def,
    &HANA_HOST_NAME_Parm_Def,
    &HANA_SECUDIR_Parm_Def,
    &TENANT_ADMIN_Parm_Def,
    &DATABASES_Parm_Def,
    &HANA_USR_PASSWD_Parm_Def,
    &HANA_SUFFIX_Parm_Def,
    &HANA_TEMP_UTL_PATH_Parm_Def,
    nullptr,
};

// Three booleans, one long and three strings. SS_GROUP_BY_FS, QVR_SAVESET_NUM and SS_SIZE_MAX are
// the strings, so a writer that formats values by type must not print them as 1 and 0 or as
// numbers.
const tqv_parm_def_t *const Qvrgenfg_Parms_Defs[8] = {
    &QVR_CHECKSUM_Parm_Def,       &QVR_COMPRESSION_Parm_Def,
    &QVR_AES_ENCRYPTION_Parm_Def, &QVR_PARALLELISM_Parm_Def,
    &SS_GROUP_BY_FS_Parm_Def,     &QVR_SAVESET_NUM_Parm_Def,
    &SS_SIZE_MAX_Parm_Def,        nullptr,
};

// QVR_PROMPT starts as TRUE, so the tool asks unless it is told not to. QVR_UTL_FILE and
// QVR_PARAM_FILE are two separate file settings, each reading as none when not given.
const tqv_parm_def_t *const Qvrsapadm_Parms_Defs[10] = {
    &QVR_CLIENT_Parm_Def,   &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_GROUP_Parm_Def,    &QVR_PARAM_FILE_Parm_Def,
    &QVR_UTL_FILE_Parm_Def, &QVR_SAVESET_NAME_Parm_Def,
    &QVR_SERVER_Parm_Def,   &QVR_PROMPT_Parm_Def,
    &QVR_QXPATH_Parm_Def,   nullptr,
};

// All sixteen entries are also in Qvrsapsv_Parms_Defs, which lets values entered here be read by
// the program that uses that table. The SSL settings are not here but in the table that follows.
const tqv_parm_def_t *const HANA_Wiz_Parms_Defs[17] = {
    &HANA_BIN_Parm_Def,
    &HANA_INSTANCE_Parm_Def,
    &HANA_SID_Parm_Def,
    &HANA_OS_USR_Parm_Def,
    &HANA_BACKUP_PREFIX_Parm_Def,
    &HANA_DYNAMIC_PREFIX_Parm_Def,
    &HANA_USR_KEY_Parm_Def,
    &HANA_MDC_Parm_Def,
    &TENANT_ADMIN_Parm_Def,
    &DATABASES_Parm_Def,
    &HANA_USR_PASSWD_Parm_Def,
    &HANA_SUFFIX_Parm_Def,
    &PRECMD_Parm_Def,
    &POSTCMD_Parm_Def,
    &QVR_SERVER_Parm_Def,
    &QVR_GROUP_Parm_Def,
    nullptr,
};

// Holds no entry of HANA_Wiz_Parms_Defs, so the two tables complement each other. QVR_DPRINTF is
// the boolean record here and stands beside the string QVR_DEBUG_MSG; the alias that joins the two
// names belongs to the Backint tables.
const tqv_parm_def_t *const HANA_Wiz_AOT_Parms_Defs[27] = {
    &QVR_AES_ENCRYPTION_Parm_Def,
    &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_CHECKSUM_Parm_Def,
    &QVR_CLIENT_Parm_Def,
    &QVR_COMPRESSION_Parm_Def,
    &QVR_DIAGNOSTIC_DEST_Parm_Def,
    &QVR_DEDUP_BACKUP_Parm_Def,
    &QVR_DEDUP_CACHE_TAG_Parm_Def,
    &QVR_DEDUP_CHUNK_SIZE_Parm_Def,
    &QVR_DEDUP_NODE_Parm_Def,
    &QVR_DEDUP_CACHE_ENABLED_Parm_Def,
    &QVR_DEBUG_LEVEL_Parm_Def,
    &QVR_DEBUG_MSG_Parm_Def,
    &QVR_DEVICE_INTERFACE_Parm_Def,
    &QVR_DIRECT_ACCESS_Parm_Def,
    &QVR_DPRINTF_Parm_Def,
    &QVR_QXPATH_Parm_Def,
    &QVR_PARALLELISM_Parm_Def,
    &QVR_RETRY_COUNT_Parm_Def,
    &QVR_SAVESET_NAME_Parm_Def,
    &HANA_SSL_ENABLE_Parm_Def,
    &HANA_SSL_PROVIDER_Parm_Def,
    &HANA_SSL_KEY_STORE_Parm_Def,
    &HANA_HOST_NAME_Parm_Def,
    &HANA_SECUDIR_Parm_Def,
    &QVR_SS_FORMAT_Parm_Def,
    nullptr,
};

// Five records are used in this table alone, from OS_USR_PASSWD_USED to SAP_RESTORE_CONTENTS. As
// the table is not part of KRIX_All_Recognized_Parms_Defs, these names are not found by searching
// that list.
const tqv_parm_def_t *const Qvrsaprc_Parms_Defs[28] = {
    &BR_EXEC_Parm_Def,
    &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
    &DIR_LIBRARY_Parm_Def,
    &HOMEDRIVE_Parm_Def,
    &NLS_LANG_Parm_Def,
    &QVR_SAP_USING_RMAN_OPTION_Parm_Def,
    &QVR_UMASK_Parm_Def,
    &QVR_PARALLELISM_Parm_Def,
    &ORACLE_BIN_Parm_Def,
    &ORACLE_HOME_Parm_Def,
    &ORACLE_SID_Parm_Def,
    &ORACLE_USR_Parm_Def,
    &OS_USR_Parm_Def,
    &OS_USR_PASSWD_USED_Parm_Def,
    &SAPSWITCH_Parm_Def,
    &SAPDATA_HOME_Parm_Def,
    &SAP_BIN_Parm_Def,
    &SAPEXE_Parm_Def,
    &SAPARCH_Parm_Def,
    &SAPBACKUP_Parm_Def,
    &SAPCHECK_Parm_Def,
    &SAPREORG_Parm_Def,
    &SAPTRACE_Parm_Def,
    &USE_DATABASE_AUTH_Parm_Def,
    &SAP_BRT_COMMAND_Parm_Def,
    &SAP_BRT_COMMAND_OPTIONS_Parm_Def,
    &SAP_RESTORE_CONTENTS_Parm_Def,
    nullptr,
};

// Each entry is an alias, so the table defines no values; it is of use only together with
// Backint_Common_Parms_Defs, which has the record for each target. QVR_PROXY_PFILE and
// QVR_DEBUG_DIR look like ordinary settings but are aliases here.
const tqv_parm_def_t *const Backint_QX_Alias_Defs[15] = {
    &client_Alias_Def,          &server_Alias_Def,        &parallelism_Alias_Def,
    &raw_dir_Alias_Def,         &savesets_Alias_Def,      &debug_level_Alias_Def,
    &ss_group_by_fs_Alias_Def,  &compress_Alias_Def,      &checksum_Alias_Def,
    &group_Alias_Def,           &pool_Alias_Def,          &qvr_debug_msg_Alias_Def,
    &QVR_PROXY_PFILE_Alias_Def, &QVR_DEBUG_DIR_Alias_Def, nullptr,
};

// Forty-five aliases, each leading to a record in Backint_Common_Parms_Defs. CLIENT,
// DIAGNOSTIC_DEST and DEBUG_LEVEL reuse the records of the common table, while DPRINTF needs the
// _2 record because its target differs. No entry leads to another alias, so one look-up of the
// stored name is enough.
const tqv_parm_def_t *const Backint_Common_Alias_Defs[46] = {
    &notify_done_Alias_Def,
    &notify_error_Alias_Def,
    &notify_start_Alias_Def,
    &notify_success_Alias_Def,
    &oracle_home_Alias_Def,
    &path_Alias_Def,
    &user_Alias_Def,
    &verbose_Alias_Def,
    &query_index_Alias_Def,
    &ssNameFormat_Alias_Def,
    &sem_timeout_Alias_Def,
    &level_full_Alias_Def,
    &retry_count_Alias_Def,
    &debug_expire_time_Alias_Def,
    &max_logs_Alias_Def,
    &backint_log_Alias_Def,
    &backint_tmpdir_Alias_Def,
    &arch_backint_log_Alias_Def,
    &ss_size_max_Alias_Def,
    &mntent_fp2_Alias_Def,
    &snv_opaque_pfilename_Alias_Def,
    &snv_backup_mode_Alias_Def,
    &snv_archive_mode_Alias_Def,
    &snv_restore_mode_Alias_Def,
    &snv_inquire_mode_Alias_Def,
    &snv_exclude_backup_paths_Alias_Def,
    &snv_exclude_archive_paths_Alias_Def,
    &snv_snv_before_nonsnv_Alias_Def,
    &snv_group_objs_Alias_Def,
    &snv_exclude_backup_bi_run_nums_Alias_Def,
    &snv_exclude_archive_bi_run_nums_Alias_Def,
    &prev_bk_restore_Alias_Def,
    &encrypt_Alias_Def,
    &CLIENT_Alias_Def,
    &DPRINTF_2_Alias_Def,
    &QVR_DPRINTF_Alias_Def,
    &DIAGNOSTIC_DEST_Alias_Def,
    &DEBUG_LEVEL_Alias_Def,
    &PARALLELISM_Alias_Def,
    &SAVESETS_Alias_Def,
    &GROUP_BY_FS_Alias_Def,
    &ARCH_LOGS_SEQUENTIAL_Alias_Def,
    &RAW_DEVICE_SKIP_BYTES_Alias_Def,
    &RELOCATION_DEST_Alias_Def,
    &PROXY_PFILE_Alias_Def,
    nullptr,
};

// No aliases for this variant, just the end mark. It stays listed in the table below, where a loop
// enters it, finds the null first and goes on to the next table.
const tqv_parm_def_t *const Backint_ZVXA_Alias_Defs[1] = {
    nullptr,
};

// Two levels, both ended by null: the outer null closes the list of 39 tables, the inner ones
// close each table. Names repeat across tables, so a search that stops at the first match depends
// on the order. CLIENT, for example, is met first as the alias in the common table and only later
// as a string. Eight tables defined above are not listed, so add a new table here if its names are
// to be recognised.
const tqv_parm_def_t *const *const KRIX_All_Recognized_Parms_Defs[40] = {
    QXDA_Common_Parms_Defs,
    QXDA_Common_Probe_Parms_Defs,
    QXDA_Common_Migration_Parms_Defs,
    ZVLINKDA_Common_Parms_Defs,
    ZVLINKDB2_Parms_Defs,
    ZVLINKDA_Snapshot_Parms_Defs,
    ZVLINKDA_ZVIndexAdmin_Parms_Defs,
    ZVLINKDA_ZVBORAASM_Parms_Defs,
    ZVLINKMA_WagtAdmin_Parms_Defs,
    QXDB2_Parms_Defs,
    QXLotus_Parms_Defs,
    QXOra_Common_Parms_Defs,
    QXOra_Migration_Parms_Defs,
    QXInformix_Bkup_Parms_Defs,
    QXInformix_Migration_Parms_Defs,
    KRIX_Ifmx_Wiz_Parms_Defs,
    KRIX_Ifmx_Wiz_Extended_Parms_Defs,
    QXSybase_Bkup_Parms_Defs,
    QXSybase_Recov_Parms_Defs,
    QXSybase_Migration_Parms_Defs,
    QXMySQL_Parms_Defs,
    QXMySQL_CNF_Parms_Defs,
    KRIX_MySQL_Wiz_Parms_Defs,
    KRIX_MySQL_Wiz_Extended_Parms_Defs,
    QXIq_Bkup_Parms_Defs,
    QXIq_Recov_Parms_Defs,
    Backint_Common_Parms_Defs,
    Backint_ZVXA_Parms_Defs,
    Backint_QX_Parms_Defs,
    Qvrsapsv_Parms_Defs,
    Qvrsapsv_Addit_Wiz_Parms_Defs,
    Qvrsbcfg_Parms_Defs,
    Qvrgenfg_Parms_Defs,
    Qvrsapadm_Parms_Defs,
    HANA_Wiz_Parms_Defs,
    HANA_Wiz_AOT_Parms_Defs,
    Backint_Common_Alias_Defs,
    Backint_ZVXA_Alias_Defs,
    Backint_QX_Alias_Defs,
    nullptr,
};

// The OCI client library bound at run time and the OCI database handle: one
// handle per connection, holding the credentials, the bound entry points, the
// session's OCI handles, the Oracle home and what the information queries
// found.
//
// State of a handle: created empty; configured (home, credentials, SID);
// bound (every entry point looked up) by each connect or qj_oci_loadlib;
// connected and disconnected by qj_oci_conn; destroyed. Every text field is
// an owned NUL-terminated copy or none; every list is a singly linked chain
// the handle owns. A handle belongs to one thread at a time; the library
// handle and the ORACLE_HOME/ORACLE_SID variables are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

// OCI's scalar types and the constants this layer passes.
typedef int32_t sword;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef uint16_t ub2;
typedef uint8_t ub1;
typedef unsigned int uword;
typedef unsigned char OraText;
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIDefine;
struct OCIBind;
struct OCIServer;
struct OCISession;
struct OCINumber;
struct OCIDate;
struct OCIDateTime;
struct OCISnapshot;

enum : sword {
    OCI_SUCCESS = 0,
    OCI_SUCCESS_WITH_INFO = 1,
    OCI_NO_DATA = 100,
    OCI_ERROR = -1,
    OCI_INVALID_HANDLE = -2,
};
enum : ub4 {
    OCI_DEFAULT = 0,
    OCI_OBJECT = 2,
    OCI_HTYPE_ENV = 1,
    OCI_HTYPE_ERROR = 2,
    OCI_HTYPE_SVCCTX = 3,
    OCI_HTYPE_STMT = 4,
    OCI_HTYPE_SERVER = 8,
    OCI_HTYPE_SESSION = 9,
    OCI_ATTR_SERVER = 6,
    OCI_ATTR_SESSION = 7,
    OCI_ATTR_USERNAME = 22,
    OCI_ATTR_PASSWORD = 23,
    OCI_CRED_RDBMS = 1,
    OCI_CRED_EXT = 2,
    OCI_NTV_SYNTAX = 1,
    OCI_SYSDBA = 2,
    OCI_SYSBKP = 0x20000,
};
enum : ub2 { OCI_FETCH_NEXT = 2 };
// External data types of defines and binds.
enum : ub2 {
    SQLT_INT = 3,
    SQLT_STR = 5,
    SQLT_VNU = 6,
    SQLT_UIN = 68,
    SQLT_ODT = 156,
};
constexpr size_t OCI_NUMBER_SIZE = 22;

// The 27 bound entry points, in the table's order. An entry the library
// lacks stays empty; only the two environment creators are required.
struct qj_oci_functions {
    sword (*OCIEnvCreate)(OCIEnv **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                          void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *),
                          size_t xtramem_sz, void **usrmempp);
    sword (*OCIEnvNlsCreate)(OCIEnv **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                             void *(*ralocfp)(void *, void *, size_t),
                             void (*mfreefp)(void *, void *), size_t xtramem_sz, void **usrmempp,
                             ub2 charset, ub2 ncharset);
    sword (*OCIHandleAlloc)(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                            void **usrmempp);
    sword (*OCIDescriptorAlloc)(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz,
                                void **usrmempp);
    sword (*OCIServerAttach)(OCIServer *srvhp, OCIError *errhp, const OraText *dblink,
                             sb4 dblink_len, ub4 mode);
    sword (*OCIAttrSet)(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                        OCIError *errhp);
    sword (*OCISessionBegin)(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt,
                             ub4 mode);
    sword (*OCISessionEnd)(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);
    sword (*OCIServerDetach)(OCIServer *srvhp, OCIError *errhp, ub4 mode);
    sword (*OCILogon)(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const OraText *username,
                      ub4 uname_len, const OraText *password, ub4 passwd_len, const OraText *dbname,
                      ub4 dbname_len);
    sword (*OCIErrorGet)(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep, OraText *bufp,
                         ub4 bufsiz, ub4 type);
    sword (*OCIStmtPrepare)(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len,
                            ub4 language, ub4 mode);
    sword (*OCIDefineByPos)(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position,
                            void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp,
                            ub2 *rcodep, ub4 mode);
    sword (*OCIBindByPos)(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, ub4 position,
                          void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                          ub4 maxarr_len, ub4 *curelep, ub4 mode);
    sword (*OCIStmtExecute)(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters,
                            ub4 rowoff, const OCISnapshot *snap_in, OCISnapshot *snap_out,
                            ub4 mode);
    sword (*OCIStmtFetch)(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
    sword (*OCILogoff)(OCISvcCtx *svchp, OCIError *errhp);
    sword (*OCIHandleFree)(void *hndlp, ub4 type);
    sword (*OCIDescriptorFree)(void *descp, ub4 type);
    sword (*OCINumberToInt)(OCIError *err, const OCINumber *number, uword rsl_length,
                            uword rsl_flag, void *rsl);
    sword (*OCINumberIsInt)(OCIError *err, const OCINumber *number, int *result);
    sword (*OCIDateTimeToText)(void *hndl, OCIError *err, const OCIDateTime *date,
                               const OraText *fmt, ub1 fmt_length, ub1 fsprec,
                               const OraText *lang_name, size_t lang_length, ub4 *buf_size,
                               OraText *buf);
    sword (*OCIDateToText)(OCIError *err, const OCIDate *date, const OraText *fmt, ub1 fmt_length,
                           const OraText *lang_name, ub4 lang_length, ub4 *buf_size, OraText *buf);
    sword (*OCINumberToText)(OCIError *err, const OCINumber *number, const OraText *fmt,
                             ub4 fmt_length, const OraText *nls_params, ub4 nls_p_length,
                             ub4 *buf_size, OraText *buf);
    sword (*OCINlsGetInfo)(void *hndl, OCIError *errhp, OraText *buf, size_t buflen, ub2 item);
    sword (*OCITerminate)(ub4 mode);
    sword (*OCICacheFree)(OCIEnv *env, OCIError *err, OCISvcCtx *svc);
};

struct qj_oci_credentials {
    char *user_name;         // locale encoding
    char *password;          // as given; never logged
    char *net_service_name;  // locale encoding
    char *connect_error;     // UTF-8: text of the last failed attach or session start
};

// The OCI handles of one connection; define and bind receive what the last
// define and bind calls returned.
struct qj_oci_handles {
    OCIEnv *env;
    OCIError *error;
    OCISvcCtx *svcctx;
    OCIStmt *stmt;
    OCIDefine *define;
    OCIBind *bind;
    OCIServer *server;
    OCISession *session;
};

struct qj_oci_env_strings {
    char *oracle_home;  // "ORACLE_HOME=..."
    char *oracle_sid;   // "ORACLE_SID=..."
    char *other;
};

struct qj_oci_datafile {
    qj_oci_datafile *next;
    char *file_name;
};
struct qj_oci_tablespace {
    qj_oci_tablespace *next;
    char *name;
    int32_t ts_number;
    qj_oci_datafile *datafiles;
};
struct qj_oci_container {
    qj_oci_container *next;
    char *name;
    int32_t container_id;
    qj_oci_datafile *datafiles;
};
struct qj_oci_log_member {
    char *file_name;
    int32_t group;
    qj_oci_log_member *next;
};
struct qj_oci_log_group {
    int32_t group;
    char *size;  // decimal byte count
    qj_oci_log_group *next;
};
struct qj_oci_file_node {  // temp file, control file
    char *file_name;
    qj_oci_file_node *next;
};
struct qj_oci_catalog_db {
    qj_oci_catalog_db *next;
    char *name;
    uint64_t dbid;
    uint64_t db_key;
    uint64_t dbinc_key;
};

struct qj_oci_database {
    qj_oci_credentials *credentials;
    qj_oci_functions *functions;
    int32_t functions_loaded;
    qj_oci_handles *handles;
    qj_oci_env_strings *env_strings;
    uint64_t current_scn;
    uint64_t max_log_sequence;
    uint64_t max_resetlogs_change;
    char *max_resetlogs_time;
    qj_oci_tablespace *tablespaces;
    qj_oci_log_member *log_members;
    qj_oci_log_group *log_groups;
    qj_oci_file_node *temp_files;
    qj_oci_file_node *control_files;
    char *database_name;
    char *oracle_home;
    char *error_text;  // UTF-8, replaced by the next failure
    char *oci_library;
    char *status;
    char *version;
    char *instance_name;
    char *archive_destination;
    int32_t container_database;
    int32_t proxy_copies;
    qj_oci_container *containers;
    qj_oci_catalog_db *catalog_databases;
    uint64_t dbid;
    uint64_t max_backup_scn;
    uint64_t max_backup_sequence;
    int32_t sysbackup;
};

// A new handle with its records allocated and proxy copies 1; never fails.
qj_oci_database *qj_oci_create_database();
// Stores what is given (an absent or empty value keeps the old one); user and
// net service name go from UTF-8 to the locale encoding. The password is
// logged only as asterisks.
void qj_oci_add_credentials(qj_oci_database *db, const char *user, const char *password,
                            const char *net_service_name);
// Stores the home and puts ORACLE_HOME into the process environment (the
// environment keeps its own copy beyond the handle).
void qj_oci_set_oracle_home(qj_oci_database *db, const char *home);
// ORACLE_SID from the handle's instance name into the process environment.
void qj_oci_set_oracle_sid(qj_oci_database *db);
// Keeps a library path in the handle; the loader does not consult it.
void qj_oci_qvr_oci_library(qj_oci_database *db, const char *path);
void qj_oci_set_debug(int level);
// 0, or -1 with the reason as the handle's error text: no handle, no home
// (109678), or the library not found or not bound.
int qj_oci_loadlib(qj_oci_database *db);
// Finds "libclntsh.so" (QVR_OCI_LIBRARY, else HOME/lib64, else HOME/lib)
// and binds it. 0 or -1.
int load_oci_library(qj_oci_database *db);
// Opens the library (kept process-wide, never closed) and fills the table.
// A missing OCIEnvCreate or OCIEnvNlsCreate fails; any other missing entry
// stays empty, and the callers check before calling it.
int load_oci_functions(qj_oci_database *db, const char *path);
// The connection error text, owned by the handle; none when there is none.
const char *qj_oci_get_error_message(const qj_oci_database *db);
// Frees everything the handle owns (not the OCI handles: qj_oci_disconnect)
// and sets *db to none.
void qj_oci_destroy_database(qj_oci_database **db);
void qj_oci_destroy_db_in_catalog(qj_oci_database *db);
// Empties the lists a structure read fills (tablespaces, containers, log
// members and groups, temp files), so the next read starts afresh.
void qj_oci_free_db_lists(qj_oci_database *db);

// Replaces *field by a copy of text (advice appended when given), converted
// from the locale encoding to UTF-8.
void qj_oci_store_error_text(char **field, const char *text, const char *advice);

// The result lists' append operations.
void qj_oci_add_log_member(qj_oci_log_member **list, const char *name, int32_t group);
void qj_oci_add_log_group(qj_oci_log_group **list, int32_t group, const char *size);
void qj_oci_add_file_node(qj_oci_file_node **list, const char *name);
void qj_oci_add_tablespace(qj_oci_tablespace **list, const char *name, int32_t ts_number);
void qj_oci_add_tablespace_datafile(qj_oci_tablespace **list, const char *tablespace,
                                    const char *file);
void qj_oci_add_container_datafile(qj_oci_container **list, const char *container,
                                   int32_t container_id, const char *file);
void qj_oci_add_catalog_db(qj_oci_catalog_db **list, const char *name, uint64_t db_key,
                           uint64_t dbinc_key, uint64_t dbid);

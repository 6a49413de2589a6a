/* The entry points of DB2's client library that the administration layer
 * binds, as the stand-in exports them. Written from the list of names only:
 * each takes DB2's arguments as opaque words and answers from its fixture. */
#ifndef FAKEDB2_API_H
#define FAKEDB2_API_H

#include <stdint.h>

/* The SQL communication area in the SQL standard's field order. */
struct fakedb2_sqlca {
    char sqlcaid[8];
    int32_t sqlcabc;
    int32_t sqlcode;
    int16_t sqlerrml;
    char sqlerrmc[70];
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[11];
    char sqlstate[5];
};

/* One client setting: a type and its value. */
struct fakedb2_setting {
    uint16_t type, value;
};

/* The entry points with arguments of their own: messages, attach, settings. */
int sqlogstt(char *buffer, int16_t size, int16_t width, char *sqlstate);
int sqlaintp_api(char *buffer, int16_t size, int16_t width, const char *msgfile,
                 struct fakedb2_sqlca *ca);
int sqlesetc_api(struct fakedb2_setting *settings, uint16_t count, struct fakedb2_sqlca *ca);
int sqledtin_api(struct fakedb2_sqlca *ca);
int sqleatin_api(char *instance, char *user, char *password, struct fakedb2_sqlca *ca);

/* The system database directory scan: aliases from "db2DbDir.aliases A,B"
 * (blank-padded to 8 bytes as DB2 gives them). */
struct fakedb2_dir_open {
    char *path;
    uint16_t handle, entries;
};
struct fakedb2_dir_entry {
    char alias[8], dbname[8];
};
struct fakedb2_dir_next {
    uint16_t handle;
    struct fakedb2_dir_entry *entry;
};
int db2DbDirOpenScan(uint32_t version, struct fakedb2_dir_open *request, struct fakedb2_sqlca *ca);
int db2DbDirGetNextEntry(uint32_t version, struct fakedb2_dir_next *request,
                         struct fakedb2_sqlca *ca);
int db2DbDirCloseScan(uint32_t version, uint16_t *handle, struct fakedb2_sqlca *ca);

/* Table spaces ("sqlbmtsq.spaces ID:NAME[:STATE],...", STATE the table
 * space state in any base, e.g. 0x2000000 "storage must be defined") and
 * containers ("sqlbtcq.containers SPACE:TYPE:NAME,..."), in memory sqlefmem
 * frees. sqlbstsc records the containers it is given ("sqlbstsc OPTION
 * SPACE COUNT TYPE:NAME,...") and answers "sqlbstsc" (else -1). */
struct fakedb2_space {
    char version[8];
    uint32_t id, name_length;
    char name[128];
    uint32_t total, usable, flags, page_size, extent, prefetch, containers, state;
};
struct fakedb2_container {
    uint32_t id, spaces, space, name_length;
    char name[256];
    uint32_t under_db_dir, type, total, usable, ok;
};
int sqlbmtsq(struct fakedb2_sqlca *ca, uint32_t *count, struct fakedb2_space ***spaces, uint32_t r1,
             uint32_t r2);
int sqlbtcq(struct fakedb2_sqlca *ca, uint32_t space, uint32_t *count,
            struct fakedb2_container **containers);
int sqlefmem_api(struct fakedb2_sqlca *ca, void *memory);
int sqlbstsc(struct fakedb2_sqlca *ca, uint32_t option, uint32_t space, uint32_t count,
             struct fakedb2_container *containers);
/* Whether sqlbstsc has set containers in this process (db2Restore's
 * dialogue asks for them until it has). */
int fakedb2_containers_set(void);

/* Quiesce, unquiesce, drop (the name recorded), configuration values
 * ("db2CfgGet.TOKEN TYPE:VALUE", TYPE u16, i32, byte or text) and the client
 * product signature ("sqleqryi_api.product SQL10010", 8 bytes as DB2 puts
 * them into the SQLCA). */
struct fakedb2_quiesce {
    char *name;
    uint32_t immediate, force, timeout;
};
struct fakedb2_cfg_param {
    uint32_t token;
    char *value;
    uint32_t flags;
};
struct fakedb2_cfg {
    uint32_t count;
    struct fakedb2_cfg_param *params;
    uint32_t flags;
    char *name;
};
struct fakedb2_client_info {
    uint16_t type, length;
    char *value;
};
int db2DatabaseQuiesce(uint32_t version, struct fakedb2_quiesce *request, struct fakedb2_sqlca *ca);
int db2DatabaseUnquiesce(uint32_t version, struct fakedb2_quiesce *request,
                         struct fakedb2_sqlca *ca);
int sqledrpd_api(char *name, char *reserved, struct fakedb2_sqlca *ca);
int db2CfgGet(uint32_t version, struct fakedb2_cfg *request, struct fakedb2_sqlca *ca);
int sqleqryi_api(uint16_t alias_length, char *alias, uint16_t count,
                 struct fakedb2_client_info *items, struct fakedb2_sqlca *ca);

/* The history scan: "db2History.rows N" and "db2History.rowK
 * OP:TIMESTAMP:OPTYPE:OBJECT:SPACE+SPACE" lines; the open's SQLCA from
 * "db2HistoryOpenScan.sqlcode". */
struct fakedb2_text {
    char *data;
    uint32_t size, length;
};
struct fakedb2_hist_open {
    char *alias, *timestamp, *object;
    uint32_t rows, max_spaces, max_streams;
    uint16_t action, handle;
};
struct fakedb2_hist_entry {
    char id[8];
    struct fakedb2_text object_part, end_time, eid, qualifier, table, location, comment, command;
    char lsn[8], entry_id[8];
    struct fakedb2_sqlca *event;
    struct fakedb2_text *spaces;
    uint32_t spaces_given, spaces_returned, streams_given;
    char *streams;
    char operation, object, optype, status, device;
};
struct fakedb2_hist_get {
    struct fakedb2_hist_entry *entry;
    uint16_t handle, action;
};
int db2HistoryOpenScan(uint32_t version, struct fakedb2_hist_open *request,
                       struct fakedb2_sqlca *ca);
int db2HistoryGetEntry(uint32_t version, struct fakedb2_hist_get *request,
                       struct fakedb2_sqlca *ca);
int db2HistoryCloseScan(uint32_t version, uint16_t *handle, struct fakedb2_sqlca *ca);

/* The backup request in IBM's field order. For the vendor media type ('O')
 * the one location is the media library and the count the sessions. */
struct fakedb2_tablespaces {
    char **names;
    uint32_t count;
};
struct fakedb2_media {
    char **locations;
    uint32_t count;
    char type;
};
struct fakedb2_backup_output {
    uint16_t node;
    uint64_t size;
    struct fakedb2_sqlca ca;
};
struct fakedb2_backup {
    char *alias;
    char application_id[33];
    char timestamp[15];
    struct fakedb2_tablespaces *tablespaces;
    struct fakedb2_media *media;
    char *user, *password;
    void *vendor_options;
    uint32_t vendor_options_size, size_mb, action, buffer_size, num_buffers, parallelism, options,
        priority;
    char *compr_library;
    void *compr_options;
    uint32_t compr_options_size;
    int32_t all_nodes, num_nodes;
    uint16_t *nodes;
    int32_t num_outputs;
    struct fakedb2_backup_output *outputs;
};
int db2Backup(uint32_t version, struct fakedb2_backup *request, struct fakedb2_sqlca *ca);

/* The restore request in IBM's field order; for the vendor media type the
 * one location is the media library and the count the sessions. */
struct fakedb2_restore {
    char *source_alias, *target_alias;
    char application_id[33];
    char *timestamp, *target_path, *report_file;
    struct fakedb2_tablespaces *tablespaces;
    struct fakedb2_media *media;
    char *user, *password, *new_log_path;
    void *vendor_options;
    uint32_t vendor_options_size, parallelism, buffer_size, num_buffers, caller_action, options;
    char *compr_library;
    void *compr_options;
    uint32_t compr_options_size;
    char *log_target;
    void *storage_paths;
    char *redirect_script;
};
int db2Restore(uint32_t version, struct fakedb2_restore *request, struct fakedb2_sqlca *ca);

/* The rollforward request in IBM's field order. The request is recorded as
 * "db2Rollforward DB action=A stop=TIME user=U password|- connect=C
 * flags=F allnodes=N nodeinfo=K"; the call answers "db2Rollforward" (else
 * -1), its SQLCA "db2Rollforward.sqlcode", and fills the node record. */
struct fakedb2_rfwd_node {
    uint16_t node;
    int32_t state;
    char next_log[13], first_log[13], last_log[13], last_commit[27];
};
struct fakedb2_rfwd_input {
    uint32_t version;
    char *alias;
    uint32_t action;
    char *stop_time, *user, *password, *overflow_path;
    uint32_t changed_count;
    void *changed;
    uint32_t connect_mode;
    struct fakedb2_tablespaces *tablespaces;
    int32_t all_nodes, num_nodes;
    uint16_t *nodes;
    int32_t num_node_info;
    char *dropped_table, *export_dir;
    uint32_t flags;
};
struct fakedb2_rfwd_output {
    char *application_id;
    int32_t *replies;
    struct fakedb2_rfwd_node *node_info;
};
struct fakedb2_rollforward {
    struct fakedb2_rfwd_input *input;
    struct fakedb2_rfwd_output *output;
};
int db2Rollforward(uint32_t version, struct fakedb2_rollforward *request, struct fakedb2_sqlca *ca);

/* The snapshot monitor: a request of objects (type, name), the size
 * estimate, the snapshot into the caller's buffer, the recording switches. */
struct fakedb2_monitor_object {
    uint32_t agent, type;
    char name[128];
};
struct fakedb2_snapshot_size {
    void *request;
    uint32_t *size;
    uint32_t version;
    int32_t node;
    uint32_t snapshot_class;
};
struct fakedb2_snapshot {
    void *request, *collected, *buffer;
    uint32_t version, size, store;
    int32_t node;
    uint32_t *format;
    uint32_t snapshot_class;
};
struct fakedb2_group {
    uint32_t input, output, seconds, microseconds;
};
struct fakedb2_switches {
    struct fakedb2_group *groups;
    void *buffer;
    uint32_t size, return_data, version;
    int32_t node;
    uint32_t *format;
};
int db2GetSnapshotSize(uint32_t version, struct fakedb2_snapshot_size *request,
                       struct fakedb2_sqlca *ca);
int db2GetSnapshot(uint32_t version, struct fakedb2_snapshot *request, struct fakedb2_sqlca *ca);
int db2MonitorSwitches(uint32_t version, struct fakedb2_switches *request,
                       struct fakedb2_sqlca *ca);

/* X(name) for the other entry points, in the order the table holds them. */
#define FAKEDB2_ENTRY_POINTS(X) \
    X(sqleisig_api)             \
    X(sqlectnd_api)             \
    X(sqleuncn_api)             \
    X(sqlegins_api)             \
    X(db2CfgSet)

/* DB2's CLI calls with 32-bit handles, forwarded to unixODBC (libodbc.so.2)
 * through a table of its pointers; DB2's connect-node attribute (1290) is
 * only recorded. */
int SQLAllocHandle(int16_t type, int32_t input, int32_t *output);
int SQLConnect(int32_t dbc, const char *dsn, int16_t dsn_len, const char *user, int16_t user_len,
               const char *password, int16_t password_len);
int SQLDisconnect(int32_t dbc);
int SQLSetEnvAttr(int32_t env, int32_t attribute, intptr_t value, int32_t length);
int SQLSetConnectAttr(int32_t dbc, int32_t attribute, intptr_t value, int32_t length);
int SQLBindCol(int32_t stmt, uint16_t column, int16_t ctype, void *value, int64_t size,
               int64_t *length);
int SQLExecDirect(int32_t stmt, const char *text, int32_t length);
int SQLFetch(int32_t stmt);
int SQLFreeHandle(int16_t type, int32_t handle);
int SQLGetDiagRec(int16_t type, int32_t handle, int16_t record, char *sqlstate, int32_t *native,
                  char *text, int16_t size, int16_t *length);

#endif

// The plug-in library's objects: heap records that carry their own
// operations and end in a one-byte type cookie, so a caller can hold, pass
// back and free them without the client library's types. The error record,
// the attribute and value lists, the text tables, the soft checks and the
// plug-in log.
//
// Records are not shared between threads and take no locks; the log reads
// the calling thread's plug-in state (qxp_intf.h).
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct attr;
struct errinfo;

constexpr unsigned char QXP_COOKIE_ERRINFO = 0xE1;
constexpr unsigned char QXP_COOKIE_ATTR_LIST = 0xA1;
constexpr unsigned char QXP_COOKIE_VALUE_LIST = 0xA2;

// Plug-in error ids; their texts are QXP_ERR_ID_STR.
enum {
    QXP_ERR_SUCCESS = 0,
    QXP_ERR_FAILED = 1,
    QXP_ERR_INVALID_PARAMS = 13,
    QXP_ERR_START_BACKUP = 18,
    QXP_ERR_POLICY = 22,
    QXP_ERR_ID_MAX = 22,
};

struct qxp_errinfo {
    uint32_t code;  // the library code modulo 1000
    char *text;     // owned
    void (*pfn_free)(qxp_errinfo *e);
    unsigned char cookie;
};

struct qxp_attr {
    char *key, *value;  // owned
    qxp_attr *next;
};

struct qxp_attr_list {
    qxp_attr *head;
    // Puts copies in front of the chain (a later set wins for get).
    void (*pfn_set_value)(qxp_attr_list *l, const char *key, const char *value);
    void (*pfn_free)(qxp_attr_list *l);
    // The first value whose key equals `key` ignoring case; borrowed.
    const char *(*pfn_get_value)(qxp_attr_list *l, const char *key);
    unsigned char cookie;
};

struct qxp_value {
    char *value;  // owned
    qxp_value *next;
};

struct qxp_value_list {
    qxp_value *head;
    void (*pfn_add)(qxp_value_list *l, const char *value);
    void (*pfn_free)(qxp_value_list *l);
    unsigned char cookie;
};

// The save-set attributes a VMware proxy backup must end with.
inline constexpr const char *QXP_ATTR_EVA_BACKUP = "vmvane_backup";
inline constexpr const char *QXP_ATTR_EXTERN_BACKUP_PRECTIME = "mmdb-dedvane-backup-time";
inline constexpr const char *QXP_ATTR_EXTERN_ACCOUNT_PATH = "mmdb-dedvane-fullpath";
inline constexpr const char *QXP_ATTR_EXTERN_SID = "mmdb-dedvane-sid";
inline constexpr const char *QXP_ATTR_EXTERN_VERSION = "mmdb-dedvane-version";
inline constexpr const char *QXP_ATTR_EXTERN_PLUGIN_ID = "mmdb-dedvane-plugin-id";

// Filled once by qxp_tables_init, then only read.
extern const char *QXP_DEVICE_TYPE_STR[7];
extern const char *QXP_BACKUP_LEVEL_STR[16];
extern const char *QXP_ERR_ID_STR[QXP_ERR_ID_MAX + 1];
void qxp_tables_init();

// A new record; a copy of text (absent stays absent). Freed by its pfn_free.
qxp_errinfo *qxp_errinfo_new(uint32_t code, const char *text);
// Absent for absent; else logs the text at level 2 and converts it. The
// caller still releases `err` (err_free).
qxp_errinfo *qxp_errinfo_from_err(const errinfo *err);
// A library error of the plug-in: code 55000 + id, the id's text, and
// ", detail" when a detail is given.
errinfo *qxp_err(int id, const char *detail = nullptr);

qxp_attr_list *qxp_attr_list_new();
// A copy (in reverse order, so for duplicate keys the oldest value wins);
// absent for an absent or invalid list.
qxp_attr_list *qxp_attr_list_dup(qxp_attr_list *list);
// A library list of the pairs whose key and value are non-empty, names
// prefixed with '*' when `star`; the caller frees it (attrlist_free).
attr *qxp_attr_list_to_attrlist(qxp_attr_list *list, int star);
// Sets every non-empty value of each attribute whose first value is
// non-empty into `list`, dropping one leading '*' when `strip`.
qxp_attr_list *qxp_attr_list_add_attrlist(const attr *lib, qxp_attr_list *list, int strip);
qxp_value_list *qxp_value_list_new();

bool qxp_is_valid_errinfo(const qxp_errinfo *e);
bool qxp_is_valid_attr_list(const qxp_attr_list *l);
bool qxp_is_valid_value_list(const qxp_value_list *l);

// The plug-in log: "QX Client Plugin, Thread-ID N: text" by level (nothing
// above the thread's log level); flag set and level 2 or less also reach
// the session server's monitoring; the caller's log function gets the line.
void qxp_log(int flag, int level, const char *text);
void qxp_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A failed soft check: "ASSERT(%s) failed in %s: %d\n" at level 3; the
// caller goes on along its safe path.
void qxp_assert_failed(const char *cond, const char *src, int line);
#define QXP_CHECK(cond, src) ((cond) ? true : (qxp_assert_failed(#cond, src, __LINE__), false))

// ---- session records ------------------------------------------------------------

constexpr unsigned char QXP_COOKIE_DEVICE_INFO = 0xDE;
constexpr unsigned char QXP_COOKIE_BACKUP_ST = 0xBA;
constexpr unsigned char QXP_COOKIE_BACKUP_OUT_ST = 0xB0;
constexpr unsigned char QXP_COOKIE_POLICY_ST = 28;
constexpr unsigned char QXP_COOKIE_JOB_ST = 11;
constexpr unsigned char QXP_COOKIE_RECOVER_ST = 0xEC;
constexpr unsigned char QXP_COOKIE_RECOVER_OUT_ST = 0xE0;

enum {
    QXP_BACKUP_TYPE_INVALID = 0,
    QXP_BACKUP_STANDARD = 1,
    QXP_BACKUP_VMWARE_PROXY = 2,
    QXP_BACKUP_NDMP_IF = 3,
    QXP_BACKUP_TYPE_MAX = 4,
};

enum {
    QXP_RECOVER_TYPE_INVALID = 0,
    QXP_RECOVER_STANDARD = 1,
    QXP_RECOVER_VMWARE_PROXY = 2,
    QXP_RECOVER_NDMP_IF = 3,
    QXP_RECOVER_TYPE_MAX = 4,
};

// The device that holds a save set. `password` is a secret in clear: never
// log or trace it; the free wipes it before releasing it.
struct device_info {
    uint32_t type;  // index into QXP_DEVICE_TYPE_STR
    char *host, *path, *user, *password;
    uint32_t number;
    int32_t ssidfile_fd;  // -1 unless the backup writes the file itself
    void (*pfn_free)(device_info *d);
    unsigned char cookie;
};

struct qxp_vmware_proxy {
    char *vm_uuid, *vm_name, *vm_moref, *vcenter_hostname, *proxy_hostname, *agent_id,
        *agent_client_id, *agent_job_id, *backup_device;
    void (*pfn_free)(qxp_vmware_proxy *p);
    errinfo *(*pfn_fill)(qxp_vmware_proxy *p, qxp_attr_list *attrs);
};

struct backup_st {
    char *server, *client, *policy, *action_seq, *action, *group;
    uint32_t parent_jobid;
    char *pool, *volume_location, *ssname;
    uint32_t level;
    uint64_t browse, retention, start_time;
    uint32_t no_index;
    qxp_attr_list *qxpattrs;
    char ssid_text[56];
    char *preferred_volume_id;
    uint32_t type;
    qxp_vmware_proxy *vmware_proxy;
    uint32_t is_end_backup;
    uint64_t cloneid, bytes, files;
    void (*pfn_free)(backup_st *b);
    errinfo *(*pfn_fill)(backup_st *b, qxp_attr_list *attrs);
    qjui_t ssid;
    char *ssidfile_path, *aux_dir, *zvfc_enabled_str, *zvfc_hostname, *zvip_hostname;
    unsigned char cookie;
};

struct backup_out_st {
    char *ssid_text;
    struct ::device_info *device_info;
    qxp_attr_list *out_params;
    void (*pfn_free)(backup_out_st *o);
    unsigned char cookie;
};

struct policy_st {
    char *name, *action_seq, *action, *group, *pool, *volume_location;
    uint64_t browse, retention;
    void (*pfn_free)(policy_st *p);
    errinfo *(*pfn_fill)(backup_st *b, policy_st *p);
    unsigned char cookie;
};

struct job_st {
    char *server, *client;
    uint32_t type;  // 2 backup, 3 recover
    char *level;
    uint32_t jobid, parent_jobid;
    uint64_t size, files, start_time, end_time;
    attr *attrs;
    char *ssid_text, *ssname;
    uint64_t cloneid;
    char *source_host;
    uint32_t completion;  // 2 succeeded, 3 failed
    void (*pfn_free)(job_st *j);
    unsigned char cookie;
};

struct rlist_t;
struct rstart_reply;

struct recover_st {
    char *server, *client;
    qjui_t ssid;
    char *ssid_str;
    uint64_t cloneid, start_time;
    uint32_t type;
    char *ss_name;
    int64_t ss_savetime;
    char *backup_device, *ss_client;
    uint64_t ss_size;
    uint32_t ss_clone_count, is_valid_ss_info, is_valid_cloneid;
    rlist_t *rlist;     // owned
    rstart_reply *rsi;  // the server's reply; handed to the thread's state once bound
    qxp_attr_list *params;
    uint64_t bytes, files;
    char *vm_name, *ss_proxy_hostname, *proxy_hostname;
    void (*pfn_free)(recover_st *r);
    errinfo *(*pfn_fill)(recover_st *r, qxp_attr_list *params);
    char *ssidfile_path;
    attr *aux_files;
    char *zvfc_enabled_str, *zvfc_hostname, *zvip_hostname;
    attr *ext_attrs;  // borrowed
    unsigned char cookie;
};

struct recover_out_st {
    qxp_attr_list *ss_attrs;
    struct ::device_info *device_info;
    qxp_attr_list *out_params;
    char *ssid_str, *ss_name;
    int64_t ss_savetime;
    char *ss_client;
    uint64_t ss_size;
    uint32_t ss_clone_count;
    void (*pfn_free)(recover_out_st *o);
    unsigned char cookie;
};

// Each a new empty valid record, freed through its pfn_free.
device_info *qxp_device_info_new();
recover_st *qxp_recover_st_new();
recover_out_st *qxp_recover_out_st_new();
bool qxp_is_valid_recover_st(const recover_st *r);
bool qxp_is_valid_recover_out_st(const recover_out_st *o);
// Types 1 and 3 take nothing, type 2 the "proxy_hostname" parameter; error
// 10 for an invalid list, 12 for another type.
errinfo *qxp_recover_st_fill(recover_st *r, qxp_attr_list *params);
qxp_vmware_proxy *qxp_vmware_proxy_new();
backup_st *qxp_backup_st_new();
backup_out_st *qxp_backup_out_st_new();
policy_st *qxp_policy_st_new();
job_st *qxp_job_st_new();
bool qxp_is_valid_device_info(const device_info *d);
bool qxp_is_valid_backup_st(const backup_st *b);
bool qxp_is_valid_backup_out_st(const backup_out_st *o);
bool qxp_is_valid_policy_st(const policy_st *p);
bool qxp_is_valid_job_st(const job_st *j);

// Takes the backup's attributes by type (10 for an invalid list, 11 for an
// invalid type); sets the thread's bytes_on_device. Values taken stay in
// the record on failure.
errinfo *qxp_backup_st_fill(backup_st *b, qxp_attr_list *attrs);
// The nine proxy values; any missing one gives error 10 (the values found
// are kept).
errinfo *qxp_vmware_proxy_fill(qxp_vmware_proxy *p, qxp_attr_list *attrs);
// "vm:UUID:VCENTER", a new string; absent without both parts.
char *qxp_make_vm_ssname(const qxp_vmware_proxy *p);

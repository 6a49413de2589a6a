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
#define QXP_CHECK(cond, src)                                \
    ((cond) ? true : (qxp_assert_failed(#cond, src, __LINE__), false))

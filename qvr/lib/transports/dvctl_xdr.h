// The dedup agent's control messages: the 32-byte header, the bodies of the
// twelve procedures, their XDR routines, the procedure table and the names
// and error texts. Strings and environment lists from the agent are bounded
// (DVCTL_MAX_STRING, DVCTL_MAX_ENV), so a peer cannot make us allocate
// without limit; larger ones fail the decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

struct attr;
struct saverec;

constexpr uint32_t DVCTL_MAX_STRING = 65536;
constexpr uint32_t DVCTL_MAX_ENV = 1024;
constexpr int DVCTL_MIN_VERSION = 1;
constexpr int DVCTL_MAX_VERSION = 1;

enum xdr_dvctl_message : int32_t {
    DVCTL_NO_MSG = 0,
    DVCTL_CHECK_BACKUP = 0x101,
    DVCTL_INIT = 0x102,
    DVCTL_GET_STATE = 0x103,
    DVCTL_LOGMSG_POST = 0x104,
    DVCTL_CHECKFILE = 0x105,
    DVCTL_ABORT = 0x106,
    DVCTL_GETFILE = 0x107,
    DVCTL_GETENV = 0x108,
    DVCTL_NOTIFY_HALTED_STATUS = 0x109,
    DVCTL_NOTIFY_CONNECT_STATUS = 0x10A,
    DVCTL_OPEN = 0x10B,
    DVCTL_CLOSE = 0x10C,
};

enum xdr_dvctl_header_message_type : int32_t { DVCTL_REQUEST = 0, DVCTL_REPLY = 1 };

enum xdr_dvctl_error : int32_t {
    DVCTL_ERR_NONE = 0,
    DVCTL_ERR_NOTSUPP = 1,
    DVCTL_ERR_DECODE = 10,
    DVCTL_ERR_STATE = 11,
    DVCTL_ERR_ENCODE = 13,
    DVCTL_ERR_VERSION = 19,
};

enum { DVCTL_LOG = 0, DVCTL_DEBUG = 1, DVCTL_ERROR = 2, DVCTL_WARNING = 3 };
enum { DVCTL_JOB_IDLE = 0, DVCTL_JOB_READY = 1, DVCTL_JOB_ACTIVE = 2, DVCTL_JOB_HALTED = 3 };
enum {
    DVCTL_HALT_SUCCESS = 1,
    DVCTL_HALT_CONNFAIL = 2,
    DVCTL_HALT_ABORTED = 3,
    DVCTL_HALT_INTERNAL = 4
};
enum { DVCTL_CONN_CONNECTED = 0, DVCTL_CONN_SHUTDOWN = 1, DVCTL_CONN_REFUSED = 2 };

struct dvctl_header {
    uint32_t first;
    int32_t procedure;
    uint32_t third;
    uint32_t sequence;
    uint32_t timestamp;
    int32_t type;
    uint32_t reply_sequence;
    int32_t error;
    void *body;           // decoded body (owned by the receiver) or the body to send
    xdrproc_t body_proc;  // routine of the body
};

struct dvctl_env {
    char *name;
    char *value;
};
struct dvctl_envlist {
    uint32_t count;
    dvctl_env *entries;
};

struct dvctl_check_backup_request {
    char *path;
};
struct dvctl_check_backup_reply {
    int32_t error;
    bool_t done_before;
};
struct dvctl_init_request {
    dvctl_envlist env;
};
struct dvctl_error_reply {
    int32_t error;
};  // INIT, ABORT, GETFILE and OPEN replies
struct dvctl_get_state_reply {
    int32_t error, job_type, job_state, halt_reason;
};
struct dvctl_logmsg_post {
    int32_t log_type;
    uint32_t number;
    char *text;
};
struct dvctl_checkfile_request {
    saverec *rec;
};
struct dvctl_checkfile_reply {
    int32_t error;
    bool_t found;
    char *hashid;
};
struct dvctl_getfile_request {
    char *name;
    uint32_t number;
};
struct dvctl_getenv_reply {
    int32_t error;
    dvctl_envlist env;
};
struct dvctl_notify_halted_status {
    int32_t status;
    int32_t halt_reason;
    dvctl_envlist env;
};
struct dvctl_notify_connect_status {
    int32_t reason;
    uint16_t version;
    char *text;
};
struct dvctl_open_request {
    uint16_t version;
};

bool_t xdr_dvctl_header(XDR *xdrs, dvctl_header *h);
bool_t xdr_dvctl_error(XDR *xdrs, int32_t *e);
bool_t xdr_dvctl_log_type(XDR *xdrs, int32_t *e);
bool_t xdr_dvctl_job_state(XDR *xdrs, int32_t *e);
bool_t xdr_dvctl_job_type(XDR *xdrs, int32_t *e);
bool_t xdr_dvctl_halt_reason(XDR *xdrs, int32_t *e);
bool_t xdr_dvctl_connection_status_reason(XDR *xdrs, int32_t *e);
bool_t xdr_dvctl_env(XDR *xdrs, dvctl_env *e);
bool_t xdr_dvctl_envlist(XDR *xdrs, dvctl_envlist *l);
bool_t xdr_dvctl_check_backup_request(XDR *xdrs, dvctl_check_backup_request *r);
bool_t xdr_dvctl_check_backup_reply(XDR *xdrs, dvctl_check_backup_reply *r);
bool_t xdr_dvctl_init_request(XDR *xdrs, dvctl_init_request *r);
bool_t xdr_dvctl_init_reply(XDR *xdrs, dvctl_error_reply *r);
bool_t xdr_dvctl_get_state_reply(XDR *xdrs, dvctl_get_state_reply *r);
bool_t xdr_dvctl_logmsg_post(XDR *xdrs, dvctl_logmsg_post *r);
bool_t xdr_dvctl_checkfile_request(XDR *xdrs, dvctl_checkfile_request *r);
bool_t xdr_dvctl_checkfile_reply(XDR *xdrs, dvctl_checkfile_reply *r);
bool_t xdr_dvctl_abort_reply(XDR *xdrs, dvctl_error_reply *r);
bool_t xdr_dvctl_getfile_request(XDR *xdrs, dvctl_getfile_request *r);
bool_t xdr_dvctl_getfile_reply(XDR *xdrs, dvctl_error_reply *r);
bool_t xdr_dvctl_getenv_reply(XDR *xdrs, dvctl_getenv_reply *r);
bool_t xdr_dvctl_notify_halted_status(XDR *xdrs, dvctl_notify_halted_status *r);
bool_t xdr_dvctl_notify_connect_status(XDR *xdrs, dvctl_notify_connect_status *r);
bool_t xdr_dvctl_open_request(XDR *xdrs, dvctl_open_request *r);
bool_t xdr_dvctl_open_reply(XDR *xdrs, dvctl_error_reply *r);

// One row of the procedure table; a row with procedure 0 ends it.
struct dvctl_xdr_entry {
    int32_t procedure;
    xdrproc_t request_proc;
    size_t request_size;
    xdrproc_t reply_proc;
    size_t reply_size;
};
extern const dvctl_xdr_entry dvctl_xdr_tbl_v1[];
// Per version (index version - 1).
extern const dvctl_xdr_entry *const dvctl_global_xdr_tbl[DVCTL_MAX_VERSION];
extern const dvctl_xdr_entry *const *dvctl_xdr_tbl;
void dvctl_set_xdr_tbl(const dvctl_xdr_entry *const *table);
// The row of a procedure, or absent; another version than 1 posts 56081.
const dvctl_xdr_entry *dvctl_get_xdr(int32_t procedure, int version);

// Printable name ("DVCTL_INIT - 102"); buffer of at least 64 bytes.
const char *dvctl_print_msg(int32_t procedure, char *buffer, size_t size);
const char *dvctl_err2str(int32_t error);

void free_dvctl_envlist(dvctl_envlist *l);
void print_dvctl_envlist(const dvctl_envlist *l);
attr *dvctl_envlist_to_attrlist(const dvctl_envlist *l);

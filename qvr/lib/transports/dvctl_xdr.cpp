// The dedup agent's control messages and their bounded XDR routines.
#include "qvr/lib/transports/dvctl_xdr.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// Bounded only when decoding what the agent sent.
uint32_t bound(XDR *x, uint32_t limit)
{
    return x->x_op == XDR_DECODE ? limit : XDR_MAXCOUNT;
}

bool_t str(XDR *x, char **sp)
{
    return __qjmo_xdr_string(x, sp, bound(x, DVCTL_MAX_STRING));
}

bool_t u_word(XDR *x, uint32_t *p)
{
    return __qjmo_xdr_uint32_t(x, p);
}

void post(int msgnum, const char *format, int value)
{
    const std::string text = std::to_string(value);
    errinfo *e = msg_create(msgnum, 2, format, ARGDESC_INT, text.c_str());
    if (e) {
        msg_post(10, e);
        msg_free(e);
    }
}

}  // namespace

bool_t xdr_dvctl_header(XDR *x, dvctl_header *h)
{
    if (x->x_op == XDR_FREE)
        return TRUE;
    uint32_t *w[8] = {&h->first,          reinterpret_cast<uint32_t *>(&h->procedure),
                      &h->third,          &h->sequence,
                      &h->timestamp,      reinterpret_cast<uint32_t *>(&h->type),
                      &h->reply_sequence, reinterpret_cast<uint32_t *>(&h->error)};
    if (char *buf = XDR_INLINE(x, 32)) {
        for (int i = 0; i < 8; ++i) {
            uint32_t v;
            if (x->x_op == XDR_ENCODE) {
                v = htonl(*w[i]);
                memcpy(buf + 4 * i, &v, 4);
            } else {
                memcpy(&v, buf + 4 * i, 4);
                *w[i] = ntohl(v);
            }
        }
        return TRUE;
    }
    for (int i = 0; i < 8; ++i)
        if (!u_word(x, w[i]))
            return FALSE;
    return TRUE;
}

bool_t xdr_dvctl_error(XDR *x, int32_t *e)
{
    return __qjmo_xdr_enum(x, e);
}
bool_t xdr_dvctl_log_type(XDR *x, int32_t *e)
{
    return __qjmo_xdr_enum(x, e);
}
bool_t xdr_dvctl_job_state(XDR *x, int32_t *e)
{
    return __qjmo_xdr_enum(x, e);
}
bool_t xdr_dvctl_job_type(XDR *x, int32_t *e)
{
    return __qjmo_xdr_enum(x, e);
}
bool_t xdr_dvctl_halt_reason(XDR *x, int32_t *e)
{
    return __qjmo_xdr_enum(x, e);
}
bool_t xdr_dvctl_connection_status_reason(XDR *x, int32_t *e)
{
    return __qjmo_xdr_enum(x, e);
}

bool_t xdr_dvctl_env(XDR *x, dvctl_env *e)
{
    return str(x, &e->name) && str(x, &e->value);
}

bool_t xdr_dvctl_envlist(XDR *x, dvctl_envlist *l)
{
    return __qjmo_xdr_array(x, reinterpret_cast<char **>(&l->entries), &l->count,
                            bound(x, DVCTL_MAX_ENV), sizeof(dvctl_env),
                            reinterpret_cast<xdrproc_t>(xdr_dvctl_env));
}

bool_t xdr_dvctl_check_backup_request(XDR *x, dvctl_check_backup_request *r)
{
    return str(x, &r->path);
}
bool_t xdr_dvctl_check_backup_reply(XDR *x, dvctl_check_backup_reply *r)
{
    return xdr_dvctl_error(x, &r->error) && __qjmo_xdr_bool(x, &r->done_before);
}
bool_t xdr_dvctl_init_request(XDR *x, dvctl_init_request *r)
{
    return xdr_dvctl_envlist(x, &r->env);
}
bool_t xdr_dvctl_init_reply(XDR *x, dvctl_error_reply *r)
{
    return xdr_dvctl_error(x, &r->error);
}
bool_t xdr_dvctl_get_state_reply(XDR *x, dvctl_get_state_reply *r)
{
    return xdr_dvctl_error(x, &r->error) && xdr_dvctl_job_type(x, &r->job_type) &&
           xdr_dvctl_job_state(x, &r->job_state) && xdr_dvctl_halt_reason(x, &r->halt_reason);
}
bool_t xdr_dvctl_logmsg_post(XDR *x, dvctl_logmsg_post *r)
{
    return xdr_dvctl_log_type(x, &r->log_type) && u_word(x, &r->number) && str(x, &r->text);
}
bool_t xdr_dvctl_checkfile_request(XDR *x, dvctl_checkfile_request *r)
{
    return __qjmo_xdr_reference(x, reinterpret_cast<char **>(&r->rec), sizeof(saverec),
                                reinterpret_cast<xdrproc_t>(xdr_saverec));
}
bool_t xdr_dvctl_checkfile_reply(XDR *x, dvctl_checkfile_reply *r)
{
    return xdr_dvctl_error(x, &r->error) && __qjmo_xdr_bool(x, &r->found) && str(x, &r->hashid);
}
bool_t xdr_dvctl_abort_reply(XDR *x, dvctl_error_reply *r)
{
    return xdr_dvctl_error(x, &r->error);
}
bool_t xdr_dvctl_getfile_request(XDR *x, dvctl_getfile_request *r)
{
    return str(x, &r->name) && u_word(x, &r->number);
}
bool_t xdr_dvctl_getfile_reply(XDR *x, dvctl_error_reply *r)
{
    return xdr_dvctl_error(x, &r->error);
}
bool_t xdr_dvctl_getenv_reply(XDR *x, dvctl_getenv_reply *r)
{
    return xdr_dvctl_error(x, &r->error) && xdr_dvctl_envlist(x, &r->env);
}
bool_t xdr_dvctl_notify_halted_status(XDR *x, dvctl_notify_halted_status *r)
{
    return __qjmo_xdr_enum(x, &r->status) && xdr_dvctl_halt_reason(x, &r->halt_reason) &&
           xdr_dvctl_envlist(x, &r->env);
}
bool_t xdr_dvctl_notify_connect_status(XDR *x, dvctl_notify_connect_status *r)
{
    return xdr_dvctl_connection_status_reason(x, &r->reason) &&
           __qjmo_xdr_u_short(x, &r->version) && str(x, &r->text);
}
bool_t xdr_dvctl_open_request(XDR *x, dvctl_open_request *r)
{
    return __qjmo_xdr_u_short(x, &r->version);
}
bool_t xdr_dvctl_open_reply(XDR *x, dvctl_error_reply *r)
{
    return xdr_dvctl_error(x, &r->error);
}

#define P(f) reinterpret_cast<xdrproc_t>(f)
const dvctl_xdr_entry dvctl_xdr_tbl_v1[] = {
    {DVCTL_CHECK_BACKUP, P(xdr_dvctl_check_backup_request), sizeof(dvctl_check_backup_request),
     P(xdr_dvctl_check_backup_reply), sizeof(dvctl_check_backup_reply)},
    {DVCTL_INIT, P(xdr_dvctl_init_request), sizeof(dvctl_init_request), P(xdr_dvctl_init_reply),
     sizeof(dvctl_error_reply)},
    {DVCTL_GET_STATE, nullptr, 0, P(xdr_dvctl_get_state_reply), sizeof(dvctl_get_state_reply)},
    {DVCTL_LOGMSG_POST, P(xdr_dvctl_logmsg_post), sizeof(dvctl_logmsg_post), nullptr, 0},
    {DVCTL_CHECKFILE, P(xdr_dvctl_checkfile_request), sizeof(dvctl_checkfile_request),
     P(xdr_dvctl_checkfile_reply), sizeof(dvctl_checkfile_reply)},
    {DVCTL_ABORT, nullptr, 0, P(xdr_dvctl_abort_reply), sizeof(dvctl_error_reply)},
    {DVCTL_GETFILE, P(xdr_dvctl_getfile_request), sizeof(dvctl_getfile_request),
     P(xdr_dvctl_getfile_reply), sizeof(dvctl_error_reply)},
    {DVCTL_GETENV, nullptr, 0, P(xdr_dvctl_getenv_reply), sizeof(dvctl_getenv_reply)},
    {DVCTL_NOTIFY_HALTED_STATUS, P(xdr_dvctl_notify_halted_status),
     sizeof(dvctl_notify_halted_status), nullptr, 0},
    {DVCTL_NOTIFY_CONNECT_STATUS, P(xdr_dvctl_notify_connect_status),
     sizeof(dvctl_notify_connect_status), nullptr, 0},
    {DVCTL_OPEN, P(xdr_dvctl_open_request), sizeof(dvctl_open_request), P(xdr_dvctl_open_reply),
     sizeof(dvctl_error_reply)},
    {DVCTL_CLOSE, nullptr, 0, nullptr, 0},
    {0, nullptr, 0, nullptr, 0},
};
#undef P

const dvctl_xdr_entry *const dvctl_global_xdr_tbl[DVCTL_MAX_VERSION] = {dvctl_xdr_tbl_v1};
const dvctl_xdr_entry *const *dvctl_xdr_tbl = dvctl_global_xdr_tbl;

void dvctl_set_xdr_tbl(const dvctl_xdr_entry *const *table)
{
    dvctl_xdr_tbl = table ? table : dvctl_global_xdr_tbl;
}

const dvctl_xdr_entry *dvctl_get_xdr(int32_t procedure, int version)
{
    if (version != 1) {
        post(56081, "Warning: DVCTL version %d is not supported.\n", version);
        return nullptr;
    }
    for (const dvctl_xdr_entry *e = dvctl_xdr_tbl[version - 1]; e->procedure != 0; ++e)
        if (e->procedure == procedure)
            return e;
    return nullptr;
}

const char *dvctl_print_msg(int32_t procedure, char *buffer, size_t size)
{
    const char *name = nullptr;
    switch (procedure) {
    case DVCTL_NO_MSG:
        name = "DVCTL_NO_MSG";
        break;
    case DVCTL_INIT:
        name = "DVCTL_INIT";
        break;
    case DVCTL_GET_STATE:
        name = "DVCTL_GET_STATE";
        break;
    case DVCTL_LOGMSG_POST:
        name = "DVCTL_LOGMSG_POST";
        break;
    case DVCTL_CHECKFILE:
        name = "DVCTL_CHECKFILE";
        break;
    case DVCTL_ABORT:
        name = "DVCTL_ABORT";
        break;
    case DVCTL_GETFILE:
        name = "DVCTL_GETFILE";
        break;
    case DVCTL_GETENV:
        name = "DVCTL_GETENV";
        break;
    case DVCTL_NOTIFY_HALTED_STATUS:
        name = "DVCTL_NOTIFY_HALTED_STATUS";
        break;
    case DVCTL_CLOSE:
        name = "DVCTL_CLOSE";
        break;
    default:
        break;
    }
    if (name)
        snprintf(buffer, size, "%s - %x", name, static_cast<unsigned>(procedure));
    else
        snprintf(buffer, size, "Unknown message - %x", static_cast<unsigned>(procedure));
    return buffer;
}

const char *dvctl_err2str(int32_t error)
{
    static const char *const texts[] = {
        "No error",
        "call is not supported",
        "the device is in use",
        "connection has not been authorized",
        "permission problem",
        "I/O error",
        "command timed out",
        "illegal arguments in request",
        "file not found during restore",
        "bad file descriptor",
        "failed to decode the message",
        "can't process request at this state",
        "unknown error",
        "failed to encode the reply message",
        "no memory",
        "failed to establish connection",
        "invalid sequence number",
        "mover read was already in progress",
        "required preparatory action has not been performed",
        "unsupported version",
    };
    if (error < 0 || error >= static_cast<int32_t>(sizeof texts / sizeof texts[0]))
        return "communication failure";
    return texts[error];
}

void free_dvctl_envlist(dvctl_envlist *l)
{
    if (!l)
        return;
    for (uint32_t i = 0; l->entries && i < l->count; ++i) {
        free(l->entries[i].name);
        free(l->entries[i].value);
    }
    free(l->entries);
    l->entries = nullptr;
    l->count = 0;
}

void print_dvctl_envlist(const dvctl_envlist *l)
{
    if (!qj_debug_on(2) || !l)
        return;
    DPRINTF(2, "DVCTL env list\n");
    for (uint32_t i = 0; l->entries && i < l->count; ++i)
        DPRINTF(2, "Name = %s, Value = %s\n", l->entries[i].name ? l->entries[i].name : "",
                l->entries[i].value ? l->entries[i].value : "");
}

attr *dvctl_envlist_to_attrlist(const dvctl_envlist *l)
{
    attr *list = nullptr;
    for (uint32_t i = 0; l && l->entries && i < l->count; ++i) {
        char name[ATTR_NAME_MAX + 1];
        snprintf(name, sizeof name, "*%s", l->entries[i].name ? l->entries[i].name : "");
        attrlist_add(&list, name, l->entries[i].value ? l->entries[i].value : "");
    }
    return list;
}

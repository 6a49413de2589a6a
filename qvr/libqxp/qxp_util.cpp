// The plug-in library's objects, text tables, soft checks and log.
#include "qvr/libqxp/qxp_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_state.h"

namespace {

constexpr const char *kSrc = "qxp_util.cpp";

bool valid_str(const char *s)
{
    return s && s[0];
}

void errinfo_free(qxp_errinfo *e)
{
    if (!QXP_CHECK(qxp_is_valid_errinfo(e), kSrc))
        return;
    std::free(e->text);
    std::free(e);
}

void attr_set(qxp_attr_list *l, const char *key, const char *value)
{
    if (!QXP_CHECK(qxp_is_valid_attr_list(l), kSrc))
        return;
    if (!QXP_CHECK(key, kSrc) || !QXP_CHECK(value, kSrc))
        return;
    auto *n = static_cast<qxp_attr *>(xcalloc(1, sizeof(qxp_attr)));
    n->key = xstrdup(key);
    n->value = xstrdup(value);
    n->next = l->head;
    l->head = n;
}

void attr_free(qxp_attr_list *l)
{
    if (!l || !QXP_CHECK(qxp_is_valid_attr_list(l), kSrc))
        return;
    for (qxp_attr *n = l->head; n;) {
        qxp_attr *next = n->next;
        QXP_CHECK(n->key, kSrc);
        QXP_CHECK(n->value, kSrc);
        std::free(n->key);
        std::free(n->value);
        std::free(n);
        n = next;
    }
    std::free(l);
}

const char *attr_get(qxp_attr_list *l, const char *key)
{
    if (!QXP_CHECK(qxp_is_valid_attr_list(l), kSrc) || !QXP_CHECK(valid_str(key), kSrc))
        return nullptr;
    for (qxp_attr *n = l->head; n; n = n->next)
        if (n->key && strcasecmp(n->key, key) == 0)
            return n->value;
    return nullptr;
}

void value_add(qxp_value_list *l, const char *value)
{
    if (!QXP_CHECK(qxp_is_valid_value_list(l), kSrc) || !QXP_CHECK(value, kSrc))
        return;
    auto *n = static_cast<qxp_value *>(xcalloc(1, sizeof(qxp_value)));
    n->value = xstrdup(value);
    n->next = l->head;
    l->head = n;
}

void value_free(qxp_value_list *l)
{
    if (!l || !QXP_CHECK(qxp_is_valid_value_list(l), kSrc))
        return;
    for (qxp_value *n = l->head; n;) {
        qxp_value *next = n->next;
        std::free(n->value);
        std::free(n);
        n = next;
    }
    std::free(l);
}

}  // namespace

const char *QXP_DEVICE_TYPE_STR[7];
const char *QXP_BACKUP_LEVEL_STR[16];
const char *QXP_ERR_ID_STR[QXP_ERR_ID_MAX + 1];

void qxp_tables_init()
{
    static const char *const devices[] = {"invalid device", "Stovane",  "adv_file", "tape",
                                          "Skyvane",        "Gridvane", "other"};
    static const char *const levels[] = {"invalid backup level",
                                         "full",
                                         "incr",
                                         "consolidate",
                                         "synth_full",
                                         "incr_synth_full",
                                         "0",
                                         "1",
                                         "2",
                                         "3",
                                         "4",
                                         "5",
                                         "6",
                                         "7",
                                         "8",
                                         "9"};
    static const char *const ids[] = {"success",
                                      "failed",
                                      "connected to corvane server",
                                      "not connected to corvane server",
                                      "backup session is open",
                                      "backup session is not open",
                                      "recover session is open",
                                      "recover session is not open",
                                      "backup/recover session is open",
                                      "backup/recover session is not open",
                                      "invalid attribute list",
                                      "invalid backup type",
                                      "invalid recover type",
                                      "invalid parameters",
                                      "invalid saveset ID",
                                      "invalid saveset name",
                                      "invalid clone ID",
                                      "cannot start recover session",
                                      "cannot start backup session",
                                      "cannot update session progress",
                                      "cannot create job",
                                      "cannot get job details",
                                      "cannot get policy details"};
    static_assert(sizeof ids / sizeof ids[0] == QXP_ERR_ID_MAX + 1);
    for (int i = 0; i < 7; ++i)
        QXP_CHECK((QXP_DEVICE_TYPE_STR[i] = devices[i]) != nullptr, kSrc);
    for (int i = 0; i < 16; ++i)
        QXP_CHECK((QXP_BACKUP_LEVEL_STR[i] = levels[i]) != nullptr, kSrc);
    for (int i = 0; i <= QXP_ERR_ID_MAX; ++i)
        QXP_CHECK((QXP_ERR_ID_STR[i] = ids[i]) != nullptr, kSrc);
}

bool qxp_is_valid_errinfo(const qxp_errinfo *e)
{
    return QXP_CHECK(e != nullptr, kSrc) && QXP_CHECK(e->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(e->cookie == QXP_COOKIE_ERRINFO, kSrc);
}

bool qxp_is_valid_attr_list(const qxp_attr_list *l)
{
    return QXP_CHECK(l != nullptr, kSrc) && QXP_CHECK(l->pfn_set_value != nullptr, kSrc) &&
           QXP_CHECK(l->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(l->pfn_get_value != nullptr, kSrc) &&
           QXP_CHECK(l->cookie == QXP_COOKIE_ATTR_LIST, kSrc);
}

bool qxp_is_valid_value_list(const qxp_value_list *l)
{
    return QXP_CHECK(l != nullptr, kSrc) && QXP_CHECK(l->pfn_add != nullptr, kSrc) &&
           QXP_CHECK(l->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(l->cookie == QXP_COOKIE_VALUE_LIST, kSrc);
}

qxp_errinfo *qxp_errinfo_new(uint32_t code, const char *text)
{
    auto *e = static_cast<qxp_errinfo *>(xcalloc(1, sizeof(qxp_errinfo)));
    e->code = code;
    e->text = text ? xstrdup(text) : nullptr;
    e->pfn_free = errinfo_free;
    e->cookie = QXP_COOKIE_ERRINFO;
    return e;
}

qxp_errinfo *qxp_errinfo_from_err(const errinfo *err)
{
    if (!err)
        return nullptr;
    qxp_printf(2, "%s", err->text && err->text[0] ? err->text : "?");
    return qxp_errinfo_new(static_cast<uint32_t>(err->code % 1000), err->text);
}

errinfo *qxp_err(int id, const char *detail)
{
    if (id < 0 || id > QXP_ERR_ID_MAX)
        id = QXP_ERR_FAILED;
    if (!QXP_ERR_ID_STR[id])
        qxp_tables_init();
    if (detail)
        return msg_create(0, 55000 + id, "%s, %s", ARGDESC_STRING, QXP_ERR_ID_STR[id],
                          ARGDESC_STRING, detail);
    return msg_create(0, 55000 + id, "%s", ARGDESC_STRING, QXP_ERR_ID_STR[id]);
}

qxp_attr_list *qxp_attr_list_new()
{
    auto *l = static_cast<qxp_attr_list *>(xcalloc(1, sizeof(qxp_attr_list)));
    l->pfn_set_value = attr_set;
    l->pfn_free = attr_free;
    l->pfn_get_value = attr_get;
    l->cookie = QXP_COOKIE_ATTR_LIST;
    return l;
}

qxp_attr_list *qxp_attr_list_dup(qxp_attr_list *list)
{
    if (!list || !QXP_CHECK(qxp_is_valid_attr_list(list), kSrc))
        return nullptr;
    qxp_attr_list *copy = qxp_attr_list_new();
    for (qxp_attr *n = list->head; n; n = n->next)
        copy->pfn_set_value(copy, n->key, n->value);
    return copy;
}

attr *qxp_attr_list_to_attrlist(qxp_attr_list *list, int star)
{
    if (!list || !QXP_CHECK(qxp_is_valid_attr_list(list), kSrc))
        return nullptr;
    attr *out = nullptr;
    for (qxp_attr *n = list->head; n; n = n->next) {
        if (!valid_str(n->key) || !valid_str(n->value))
            continue;
        const std::string name = star ? std::string("*") + n->key : std::string(n->key);
        attrlist_set(&out, name.c_str(), n->value);
    }
    return out;
}

qxp_attr_list *qxp_attr_list_add_attrlist(const attr *lib, qxp_attr_list *list, int strip)
{
    if (!QXP_CHECK(qxp_is_valid_attr_list(list), kSrc))
        return list;
    for (const attr *a = lib; a; a = a->next) {
        if (!a->values || !valid_str(a->values->text))
            continue;
        const char *name = strip && a->name[0] == '*' ? a->name + 1 : a->name;
        for (const val *v = a->values; v; v = v->next)
            if (valid_str(v->text))
                list->pfn_set_value(list, name, v->text);
    }
    return list;
}

qxp_value_list *qxp_value_list_new()
{
    auto *l = static_cast<qxp_value_list *>(xcalloc(1, sizeof(qxp_value_list)));
    l->pfn_add = value_add;
    l->pfn_free = value_free;
    l->cookie = QXP_COOKIE_VALUE_LIST;
    return l;
}

void qxp_log(int flag, int level, const char *text)
{
    const qxp_state *s = qxp_get_state();
    if (!valid_str(text) || level < 0 || static_cast<uint32_t>(level) > s->log_level)
        return;
    const std::string line = "QX Client Plugin, Thread-ID " +
                             std::to_string(qj_thread_id(qj_thread_self())) + ": " + text;
    if (level <= 2 && flag && valid_str(s->server)) {
        structext *st = msg_structext_create(0, "%s", ARGDESC_STRING, line.c_str());
        if (st && qvrrm_host(s->server) == 0)
            qvrrm_message(st, "client");
        qvrrm_close();
        msg_structext_free(st);  // a pool record: released, never freed
    }
    int code = 50000;
    uint32_t out = MSG_STDOUT;
    if (level <= 2)
        code = 55000, out = MSG_STDERR;
    else if (level == 3)
        code = 52000, out = MSG_STDERR;
    else if (level <= 8)
        code = 51000;
    msg_print(0, code, out, "%s\n", ARGDESC_STRING, line.c_str());
    if (s->log_func)
        s->log_func(line.c_str());
}

void qxp_printf(int level, const char *format, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (!QXP_CHECK(valid_str(buf), kSrc))
        return;
    qxp_log(1, level, buf);
}

void qxp_assert_failed(const char *cond, const char *src, int line)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, "ASSERT(%s) failed in %s: %d\n", cond, src, line);
    qxp_log(1, 3, buf);
}

// ---- session records ------------------------------------------------------------

namespace {

void str_free(char *&s)
{
    std::free(s);
    s = nullptr;
}

// A secret goes back to the allocator only after its bytes are cleared.
void secret_free(char *&s)
{
    if (s) {
        volatile char *p = s;
        while (*p)
            *p++ = '\0';
    }
    str_free(s);
}

void device_info_free(device_info *d)
{
    if (!QXP_CHECK(qxp_is_valid_device_info(d), kSrc))
        return;
    str_free(d->host);
    str_free(d->path);
    str_free(d->user);
    secret_free(d->password);
    std::free(d);
}

void vmware_proxy_free(qxp_vmware_proxy *p)
{
    if (!p)
        return;
    for (char **s :
         {&p->vm_uuid, &p->vm_name, &p->vm_moref, &p->vcenter_hostname, &p->proxy_hostname,
          &p->agent_id, &p->agent_client_id, &p->agent_job_id, &p->backup_device})
        str_free(*s);
    std::free(p);
}

void backup_st_free(backup_st *b)
{
    if (!QXP_CHECK(qxp_is_valid_backup_st(b), kSrc))
        return;
    for (char **s :
         {&b->server, &b->client, &b->policy, &b->action_seq, &b->action, &b->group, &b->pool,
          &b->volume_location, &b->ssname, &b->preferred_volume_id, &b->ssidfile_path, &b->aux_dir,
          &b->zvfc_enabled_str, &b->zvfc_hostname, &b->zvip_hostname})
        str_free(*s);
    if (b->qxpattrs)
        b->qxpattrs->pfn_free(b->qxpattrs);
    if (!b->is_end_backup) {
        if (b->type == QXP_BACKUP_VMWARE_PROXY) {
            if (QXP_CHECK(b->vmware_proxy && b->vmware_proxy->pfn_free, kSrc))
                b->vmware_proxy->pfn_free(b->vmware_proxy);
        } else {
            QXP_CHECK(b->type == QXP_BACKUP_STANDARD || b->type == QXP_BACKUP_NDMP_IF, kSrc);
        }
    }
    std::free(b);
}

void backup_out_st_free(backup_out_st *o)
{
    if (!QXP_CHECK(qxp_is_valid_backup_out_st(o), kSrc))
        return;
    std::free(o->ssid_text);
    o->device_info->pfn_free(o->device_info);
    o->out_params->pfn_free(o->out_params);
    std::free(o);
}

void policy_st_free(policy_st *p)
{
    if (!QXP_CHECK(qxp_is_valid_policy_st(p), kSrc))
        return;
    for (char **s :
         {&p->name, &p->action_seq, &p->action, &p->group, &p->pool, &p->volume_location})
        str_free(*s);
    std::free(p);
}

void job_st_free(job_st *j)
{
    if (!QXP_CHECK(qxp_is_valid_job_st(j), kSrc))
        return;
    for (char **s : {&j->server, &j->client, &j->level, &j->ssid_text, &j->ssname, &j->source_host})
        str_free(*s);
    attrlist_free(j->attrs);
    std::free(j);
}

void recover_st_free(recover_st *r)
{
    if (!QXP_CHECK(qxp_is_valid_recover_st(r), kSrc))
        return;
    for (char **s : {&r->server, &r->client, &r->ssid_str, &r->ss_name, &r->backup_device,
                     &r->ss_client, &r->vm_name, &r->ss_proxy_hostname, &r->proxy_hostname,
                     &r->ssidfile_path, &r->zvfc_enabled_str, &r->zvfc_hostname, &r->zvip_hostname})
        str_free(*s);
    if (r->rlist) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rlist_t), r->rlist);
        std::free(r->rlist);
    }
    // A reply the start did not hand on (it failed) goes with the record.
    if (r->rsi) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), r->rsi);
        std::free(r->rsi);
    }
    if (r->params)
        r->params->pfn_free(r->params);
    attrlist_free(r->aux_files);
    std::free(r);
}

void recover_out_st_free(recover_out_st *o)
{
    if (!QXP_CHECK(qxp_is_valid_recover_out_st(o), kSrc))
        return;
    o->ss_attrs->pfn_free(o->ss_attrs);
    o->device_info->pfn_free(o->device_info);
    o->out_params->pfn_free(o->out_params);
    for (char **s : {&o->ssid_str, &o->ss_name, &o->ss_client})
        str_free(*s);
    std::free(o);
}

char *copy_of(qxp_attr_list *attrs, const char *key)
{
    const char *v = attrs->pfn_get_value(attrs, key);
    return v && v[0] ? xstrdup(v) : nullptr;
}

}  // namespace

bool qxp_is_valid_device_info(const device_info *d)
{
    return QXP_CHECK(d != nullptr, kSrc) && QXP_CHECK(d->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(d->cookie == QXP_COOKIE_DEVICE_INFO, kSrc);
}

bool qxp_is_valid_backup_st(const backup_st *b)
{
    return QXP_CHECK(b != nullptr, kSrc) && QXP_CHECK(b->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(b->pfn_fill != nullptr, kSrc) &&
           QXP_CHECK(b->cookie == QXP_COOKIE_BACKUP_ST, kSrc);
}

bool qxp_is_valid_backup_out_st(const backup_out_st *o)
{
    return QXP_CHECK(o != nullptr, kSrc) && QXP_CHECK(o->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(qxp_is_valid_device_info(o->device_info), kSrc) &&
           QXP_CHECK(qxp_is_valid_attr_list(o->out_params), kSrc) &&
           QXP_CHECK(o->cookie == QXP_COOKIE_BACKUP_OUT_ST, kSrc);
}

bool qxp_is_valid_recover_st(const recover_st *r)
{
    return QXP_CHECK(r != nullptr, kSrc) && QXP_CHECK(r->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(r->cookie == QXP_COOKIE_RECOVER_ST, kSrc);
}

bool qxp_is_valid_recover_out_st(const recover_out_st *o)
{
    return QXP_CHECK(o != nullptr, kSrc) && QXP_CHECK(o->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(qxp_is_valid_attr_list(o->ss_attrs), kSrc) &&
           QXP_CHECK(qxp_is_valid_device_info(o->device_info), kSrc) &&
           QXP_CHECK(qxp_is_valid_attr_list(o->out_params), kSrc) &&
           QXP_CHECK(o->cookie == QXP_COOKIE_RECOVER_OUT_ST, kSrc);
}

bool qxp_is_valid_policy_st(const policy_st *p)
{
    return QXP_CHECK(p != nullptr, kSrc) && QXP_CHECK(p->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(p->cookie == QXP_COOKIE_POLICY_ST, kSrc);
}

bool qxp_is_valid_job_st(const job_st *j)
{
    return QXP_CHECK(j != nullptr, kSrc) && QXP_CHECK(j->pfn_free != nullptr, kSrc) &&
           QXP_CHECK(j->cookie == QXP_COOKIE_JOB_ST, kSrc);
}

device_info *qxp_device_info_new()
{
    auto *d = static_cast<device_info *>(xcalloc(1, sizeof(device_info)));
    d->ssidfile_fd = -1;
    d->pfn_free = device_info_free;
    d->cookie = QXP_COOKIE_DEVICE_INFO;
    return d;
}

qxp_vmware_proxy *qxp_vmware_proxy_new()
{
    auto *p = static_cast<qxp_vmware_proxy *>(xcalloc(1, sizeof(qxp_vmware_proxy)));
    p->pfn_free = vmware_proxy_free;
    p->pfn_fill = qxp_vmware_proxy_fill;
    return p;
}

backup_st *qxp_backup_st_new()
{
    auto *b = static_cast<backup_st *>(xcalloc(1, sizeof(backup_st)));
    b->pfn_free = backup_st_free;
    b->pfn_fill = qxp_backup_st_fill;
    b->cookie = QXP_COOKIE_BACKUP_ST;
    return b;
}

backup_out_st *qxp_backup_out_st_new()
{
    auto *o = static_cast<backup_out_st *>(xcalloc(1, sizeof(backup_out_st)));
    o->device_info = qxp_device_info_new();
    o->out_params = qxp_attr_list_new();
    o->pfn_free = backup_out_st_free;
    o->cookie = QXP_COOKIE_BACKUP_OUT_ST;
    return o;
}

recover_st *qxp_recover_st_new()
{
    auto *r = static_cast<recover_st *>(xcalloc(1, sizeof(recover_st)));
    r->pfn_free = recover_st_free;
    r->pfn_fill = qxp_recover_st_fill;
    r->cookie = QXP_COOKIE_RECOVER_ST;
    return r;
}

recover_out_st *qxp_recover_out_st_new()
{
    auto *o = static_cast<recover_out_st *>(xcalloc(1, sizeof(recover_out_st)));
    o->ss_attrs = qxp_attr_list_new();
    o->device_info = qxp_device_info_new();
    o->out_params = qxp_attr_list_new();
    o->pfn_free = recover_out_st_free;
    o->cookie = QXP_COOKIE_RECOVER_OUT_ST;
    return o;
}

errinfo *qxp_recover_st_fill(recover_st *r, qxp_attr_list *params)
{
    if (!qxp_is_valid_attr_list(params))
        return qxp_err(10);
    switch (r->type) {
    case QXP_RECOVER_STANDARD:
    case QXP_RECOVER_NDMP_IF:
        return nullptr;
    case QXP_RECOVER_VMWARE_PROXY:
        r->proxy_hostname = copy_of(params, "proxy_hostname");
        return nullptr;
    default:
        return qxp_err(12);
    }
}

policy_st *qxp_policy_st_new()
{
    auto *p = static_cast<policy_st *>(xcalloc(1, sizeof(policy_st)));
    p->pfn_free = policy_st_free;
    p->pfn_fill = qxp_fill_policy_st_from_rap_db;
    p->cookie = QXP_COOKIE_POLICY_ST;
    return p;
}

job_st *qxp_job_st_new()
{
    auto *j = static_cast<job_st *>(xcalloc(1, sizeof(job_st)));
    j->pfn_free = job_st_free;
    j->cookie = QXP_COOKIE_JOB_ST;
    return j;
}

errinfo *qxp_vmware_proxy_fill(qxp_vmware_proxy *p, qxp_attr_list *attrs)
{
    if (!p || !QXP_CHECK(qxp_is_valid_attr_list(attrs), kSrc))
        return qxp_err(10);
    p->vm_uuid = copy_of(attrs, "vm_uuid");
    p->vm_name = copy_of(attrs, "vm_name");
    p->vm_moref = copy_of(attrs, "vm_moref");
    p->vcenter_hostname = copy_of(attrs, "vcenter_hostname");
    p->proxy_hostname = copy_of(attrs, "proxy_hostname");
    p->agent_id = copy_of(attrs, "mmdb-dedvane-dpn-id");
    p->agent_client_id = copy_of(attrs, "mmdb-dedvane-client-id");
    p->agent_job_id = copy_of(attrs, "mmdb-dedvane-workorder-id");
    p->backup_device = copy_of(attrs, "backup_device");
    bool ok = true;
    ok &= QXP_CHECK(valid_str(p->vm_uuid), kSrc);
    ok &= QXP_CHECK(valid_str(p->vm_name), kSrc);
    ok &= QXP_CHECK(valid_str(p->vm_moref), kSrc);
    ok &= QXP_CHECK(valid_str(p->vcenter_hostname), kSrc);
    ok &= QXP_CHECK(valid_str(p->proxy_hostname), kSrc);
    ok &= QXP_CHECK(valid_str(p->agent_id), kSrc);
    ok &= QXP_CHECK(valid_str(p->agent_client_id), kSrc);
    ok &= QXP_CHECK(valid_str(p->agent_job_id), kSrc);
    ok &= QXP_CHECK(valid_str(p->backup_device), kSrc);
    return ok ? nullptr : qxp_err(10, "required attributes for \"vmware proxy backup\" missing");
}

errinfo *qxp_backup_st_fill(backup_st *b, qxp_attr_list *attrs)
{
    if (!qxp_is_valid_attr_list(attrs))
        return qxp_err(10);
    qxp_state *s = qxp_get_state();
    switch (b->type) {
    case QXP_BACKUP_VMWARE_PROXY: {
        b->vmware_proxy = qxp_vmware_proxy_new();
        errinfo *e = b->vmware_proxy->pfn_fill(b->vmware_proxy, attrs);
        if (!e)
            s->bytes_on_device = strcasecmp(b->vmware_proxy->backup_device, "dvstore") == 0 ? 0 : 1;
        return e;
    }
    case QXP_BACKUP_STANDARD:
        s->bytes_on_device = 1;
        return nullptr;
    case QXP_BACKUP_NDMP_IF:
        return nullptr;
    default:
        return qxp_err(11);
    }
}

char *qxp_make_vm_ssname(const qxp_vmware_proxy *p)
{
    if (!p || !QXP_CHECK(valid_str(p->vm_uuid), kSrc) ||
        !QXP_CHECK(valid_str(p->vcenter_hostname), kSrc))
        return nullptr;
    return xstrdup((std::string("vm:") + p->vm_uuid + ":" + p->vcenter_hostname).c_str());
}

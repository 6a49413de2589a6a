// The RAP monitor log.
//
// State: Monitor (the switch, 0 at start). The path and the kept-open file live in the RAP
// process block; a kept-open file is always a regular file opened without
// following a symbolic link.
#include "qvr/lib/rap/rap_monitor.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/rap_varp.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

std::atomic<int> Monitor{0};

const char UNKNOWN[] = "UNKNOWN";
const char DASHES[] = "-----------------\n";

const char *or_unknown(const char *text)
{
    return text && *text ? text : UNKNOWN;
}

// Header fields come from callers: a line end in one would forge an entry.
char *header_copy(const char *text)
{
    char *s = xstrdup(or_unknown(text));
    for (char *c = s; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = '?';
    return s;
}

// Opens for appending: created 0600, never through a link, only a regular
// file (a FIFO or device would block or misdirect the log).
FILE *open_log(const char *path, bool set_mode)
{
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
             0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (set_mode && fchmod(fd, 0600) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "a");
    if (!fp)
        close(fd);
    return fp;
}

rap_p_varp *proc()
{
    return Rap_p_varp ? Rap_p_varp : get_rap_p_varp();
}

bool dynamic_attr(const rap_type *t, const char *name)
{
    const rap_handler *h = t ? attrhand_find(t, name) : nullptr;
    return h && h->info && (h->info->flags & ATTR_DYNAMIC);
}

// Leaves out the dynamic attributes of a deletion unless none would remain.
void drop_dynamic(const char *type_name, attr **list)
{
    const rap_type *t = type_find(type_name);
    bool any_static = false;
    for (const attr *a = *list; a; a = a->next)
        any_static = any_static || !dynamic_attr(t, a->name);
    if (!any_static)
        return;
    for (attr **link = list; *link;) {
        if (!dynamic_attr(t, (*link)->name)) {
            link = &(*link)->next;
            continue;
        }
        attr *gone = *link;
        *link = gone->next;
        attr_elem_free(gone);
    }
}

}  // namespace

raplog_entry *raplog_entry_new(const qjmoauth_parms *parms, const char *type, const char *name)
{
    auto *e = static_cast<raplog_entry *>(xcalloc(1, sizeof(raplog_entry)));
    e->appid = parms ? parms->application : 0;
    e->user = header_copy(parms ? parms->user : nullptr);
    e->host = header_copy(parms ? parms->machname : nullptr);
    e->type = header_copy(type);
    e->name = header_copy(name);
    return e;
}

void raplog_entry_free(raplog_entry *e)
{
    if (!e)
        return;
    free(e->user);
    free(e->host);
    free(e->type);
    free(e->name);
    free(e);
}

int setup_raplogfile(const char *path, int open_now)
{
    rap_p_varp *p = proc();
    if (p->log_stream) {
        fclose(p->log_stream);
        p->log_stream = nullptr;
    }
    if (!path)
        return 0;
    char *copy = xstrdup(path);
    free(p->log_file_name);
    p->log_file_name = copy;
    if (!open_now)
        return 0;
    p->log_stream = open_log(copy, true);
    return p->log_stream ? 0 : -1;
}

int raplog_wanted(const char *type_name, const resource *res, int op, const qjmoauth_parms *parms)
{
    if (!Monitor.load(std::memory_order_relaxed) || !parms)
        return 0;
    const uint32_t app = parms->application;
    const bool changing = op == HANDOP_CREATERES || op == HANDOP_UPDATERES ||
                          op == HANDOP_DELETERES;
    if ((app == 0 || app == 1 || app == 22) && changing)
        return 1;
    return app == 4 && op == HANDOP_UPDATERES && type_name && std::strcmp(type_name, "QVR") == 0 &&
           res && attrlist_find(res->attrs, "server state");
}

void raplog_mask(const char *type_name, attr *list)
{
    const rap_type *t = type_name ? type_find(type_name) : nullptr;
    for (attr *a = list; a; a = a->next) {
        const rap_handler *h = t ? attrhand_find(t, a->name) : nullptr;
        const bool secret = (h && h->info && (h->info->flags & ATTR_ENCRYPT)) ||
                            strcasecmp(a->name, "datazone pass phrase") == 0;
        if (!secret)
            continue;
        vallist_free(a->values);
        a->values = val_new(ATTR_PASSWORD_MASK);
    }
}

void raplog_write(const raplog_entry *e, int op, const attr *list)
{
    if (!e || (op == HANDOP_UPDATERES && !list))
        return;
    const char *rendered = nullptr;
    switch (op) {
    case HANDOP_CREATERES:
        rendered = render_string(2475, nullptr,
                                 "%s: %s@%s CREATED '%s' resource with attributes:\n",
                                 ARGDESC_STRING, "MONITOR_RAP", ARGDESC_USER, e->user, ARGDESC_HOST,
                                 e->host, ARGDESC_RESTYPE, e->type);
        break;
    case HANDOP_UPDATERES:
        rendered = render_string(2474, nullptr, "%s: %s@%s CHANGED '%s' resource, %s:\n",
                                 ARGDESC_STRING, "MONITOR_RAP", ARGDESC_USER, e->user, ARGDESC_HOST,
                                 e->host, ARGDESC_RESTYPE, e->type, ARGDESC_STRING, e->name);
        break;
    case HANDOP_DELETERES:
        rendered = render_string(2476, nullptr,
                                 "%s: %s@%s DELETED '%s' resource with attributes:\n",
                                 ARGDESC_STRING, "MONITOR_RAP", ARGDESC_USER, e->user, ARGDESC_HOST,
                                 e->host, ARGDESC_RESTYPE, e->type);
        break;
    default:
        return;
    }
    // The render buffer is shared: keep the text before anything else renders.
    const std::string header = rendered ? rendered : "";
    rap_p_varp *p = proc();
    FILE *fp = p->log_stream;
    FILE *own = nullptr;
    if (!fp && p->log_file_name)
        fp = own = open_log(p->log_file_name, false);
    if (!fp)
        fp = stderr;
    char when[600];
    const char *stamp = i18n_long_time(qj_time(nullptr), when, sizeof when);
    fputs(DASHES, fp);
    fputs(stamp ? stamp : "", fp);
    fputc(' ', fp);
    fputs(header.c_str(), fp);
    attrlist_print(fp, list);
    fflush(fp);
    if (own)
        fclose(own);
}

errinfo *raplog_run(const char *type_name, resource *res, resource *other, int op,
                    qjmoauth_parms *parms)
{
    if (!raplog_wanted(type_name, res, op, parms))
        return reshand_run(type_name, res, other, op, nullptr, nullptr, parms);
    if (op == HANDOP_UPDATERES) {
        raplog_entry *e = raplog_entry_new(parms, type_name,
                                           other ? attrlist_getvalue(other->attrs, "name")
                                                 : nullptr);
        attr *changes = nullptr;
        errinfo *err = reshand_run(type_name, res, other, op, e, &changes, parms);
        if (!err) {
            raplog_mask(type_name, changes);
            raplog_write(e, op, changes);
        }
        attrlist_free(changes);
        raplog_entry_free(e);
        return err;
    }
    attr *copy = res ? attrlist_dup(res->attrs) : nullptr;
    const char *copy_type = attrlist_type(copy);
    raplog_entry *e = raplog_entry_new(parms, copy_type, attrlist_getvalue(copy, "name"));
    errinfo *err = reshand_run(type_name, res, other, op, nullptr, nullptr, parms);
    if (!err) {
        const char *secrets_of = type_find(type_name) ? type_name : copy_type;
        raplog_mask(secrets_of, copy);
        if (op == HANDOP_DELETERES)
            drop_dynamic(secrets_of, &copy);
        raplog_write(e, op, copy);
    }
    attrlist_free(copy);
    raplog_entry_free(e);
    return err;
}

void rl_enable(int on, const attr *list)
{
    const int was = Monitor.exchange(on, std::memory_order_relaxed);
    if (was || !on)
        return;
    qjmoauth_parms *parms = rap_get_qjmoauth_parms();
    if (!parms)
        return;
    const char *type = attrlist_type(list);
    raplog_entry *e = raplog_entry_new(parms, type, attrlist_getvalue(list, "name"));
    attr *rest = nullptr;
    attr **tail = &rest;  // in the caller's order
    for (const attr *a = list; a; a = a->next)
        if (strcasecmp(a->name, "type") != 0 && strcasecmp(a->name, "name") != 0) {
            *tail = attr_dup(a);
            tail = &(*tail)->next;
        }
    // Secrets stay out of the log here too.
    raplog_mask(type, rest);
    raplog_write(e, HANDOP_UPDATERES, rest);
    attrlist_free(rest);
    raplog_entry_free(e);
    free_qjmoauth_parms(parms);
}

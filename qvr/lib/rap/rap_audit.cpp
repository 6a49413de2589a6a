// Security audit records of resource operations.
//
// State: Rap_trace, the process-wide switch (0 at start); plain reads and
// writes, as the handler layer asks for it before every operation.
#include "qvr/lib/rap/rap_audit.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <string>

#include "liblocal/proc/qjpwd.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/rap_chain.h"
#include "qvr/lib/rap/rap_type.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

std::atomic<int> Rap_trace{0};

const char UNKNOWN[] = "UNKNOWN";

// The value of "name" when present and not empty.
const char *name_of(const resource *r)
{
    const char *n = r ? attrlist_getvalue(r->attrs, "name") : nullptr;
    return n && *n ? n : nullptr;
}

const char *type_of(const resource *r)
{
    const char *t = r ? attrlist_type(r->attrs) : nullptr;
    return t && *t ? t : nullptr;
}

bool known(const char *text)
{
    return text && *text && std::strcmp(text, UNKNOWN) != 0;
}

std::string bounded(const char *text, size_t max)
{
    std::string s(text ? text : "");
    if (s.size() > max)
        s.resize(max);
    return s;
}

}  // namespace

int qvr_auditlog_get_status()
{
    return Rap_trace.load(std::memory_order_relaxed);
}

void qvr_auditlog_enable_rap_trace()
{
    Rap_trace.store(1, std::memory_order_relaxed);
}

void qvr_auditlog_disable_rap_trace()
{
    Rap_trace.store(0, std::memory_order_relaxed);
}

int qvr_auditlog_white_listed(const char *type_name, const char *attr_name)
{
    const rap_type *t = type_name ? type_find(type_name) : nullptr;
    if (!t || !attr_name)
        return 0;
    for (const rap_handler *h = t->attr_handlers; h; h = h->next)
        if (h->info && h->info->name && strcasecmp(h->info->name, attr_name) == 0)
            return (h->info->flags & (ATTR_ENCRYPT | ATTR_SECAUDIT)) ? 1 : 0;
    return 0;
}

void write_to_auditlog(const char *type_name, resource *res, resource *previous, int op,
                       qjmoauth_parms *caller, errinfo *err)
{
    const char *n = name_of(res);
    if (!n)
        n = name_of(previous);
    const std::string name = bounded(n ? n : "default", RAP_AUDIT_NAME_SIZE - 1);

    const rap_type *t = type_name ? type_find(type_name) : nullptr;
    std::string type;
    uint32_t flags = 0;
    if (t && t->name) {
        type = t->name;
        flags = t->flags;
    } else {
        const char *from = type_of(res);
        if (!from)
            from = type_of(previous);
        type = from ? from : UNKNOWN;
    }

    // A remote caller that is not known by name stays unknown: naming the
    // local user would put the action on this process's account.
    std::string user, host;
    if (caller) {
        user = bounded(known(caller->user) ? caller->user : UNKNOWN, RAP_AUDIT_USER_MAX);
        host = bounded(known(caller->machname) ? caller->machname : UNKNOWN, RAP_AUDIT_HOST_MAX);
    } else {
        char ubuf[RAP_AUDIT_USER_MAX + 1] = {};
        char hbuf[RAP_AUDIT_HOST_MAX + 1] = {};
        getusername(ubuf, sizeof ubuf);
        if (qj_gethostname(hbuf, sizeof hbuf) != 0)
            hbuf[0] = '\0';
        user = ubuf;
        host = hbuf;
    }

    switch (op) {
    case HANDOP_CREATERES:
    case HANDOP_DELETERES:
        if (!(flags & RAP_AUDIT_TYPE_FLAG))
            return;
        if (op == HANDOP_CREATERES && !err)
            msg_print(53111, 31000, MSG_AUDIT,
                      "Successfully created Resource type: '%s', Resource name: '%s' by user: "
                      "'%s' on host: '%s'",
                      ARGDESC_RESTYPE, type.c_str(), ARGDESC_STRING, name.c_str(), ARGDESC_USER,
                      user.c_str(), ARGDESC_HOST, host.c_str());
        else if (op == HANDOP_CREATERES)
            msg_print(53112, 32003, MSG_AUDIT,
                      "Failed to create Resource type: '%s', Resource name: '%s' by user: '%s' "
                      "on host: '%s'",
                      ARGDESC_RESTYPE, type.c_str(), ARGDESC_STRING, name.c_str(), ARGDESC_USER,
                      user.c_str(), ARGDESC_HOST, host.c_str());
        else if (!err)
            msg_print(53113, 31000, MSG_AUDIT,
                      "Successfully deleted Resource type: '%s', Resource name: '%s' by user: "
                      "'%s' on host: '%s'",
                      ARGDESC_RESTYPE, type.c_str(), ARGDESC_STRING, name.c_str(), ARGDESC_USER,
                      user.c_str(), ARGDESC_HOST, host.c_str());
        else
            msg_print(53114, 32004, MSG_AUDIT,
                      "Failed to delete Resource type: '%s', Resource name: '%s' by user: '%s' "
                      "on host: '%s'",
                      ARGDESC_RESTYPE, type.c_str(), ARGDESC_STRING, name.c_str(), ARGDESC_USER,
                      user.c_str(), ARGDESC_HOST, host.c_str());
        return;
    case HANDOP_UPDATERES: {
        if (!res || !previous)
            return;
        attr *changed = attrlist_changed(type_name, res->attrs, previous->attrs);
        for (const attr *a = changed; a; a = a->next) {
            if (!qvr_auditlog_white_listed(type_name, a->name))
                continue;
            if (!err)
                msg_print(53115, 0, MSG_AUDIT,
                          "Successfully modified Resource type: '%s', Resource name: '%s' for "
                          "Attribute: '%s' by user: '%s' on host: '%s'",
                          ARGDESC_RESTYPE, type.c_str(), ARGDESC_STRING, name.c_str(),
                          ARGDESC_ATTRIBUTE, a->name, ARGDESC_USER, user.c_str(), ARGDESC_HOST,
                          host.c_str());
            else
                msg_print(53116, 32005, MSG_AUDIT,
                          "Failed to modify Resource type: '%s', Resource name: '%s' for "
                          "Attribute: '%s' by user: '%s' on host: '%s'",
                          ARGDESC_RESTYPE, type.c_str(), ARGDESC_STRING, name.c_str(),
                          ARGDESC_ATTRIBUTE, a->name, ARGDESC_USER, user.c_str(), ARGDESC_HOST,
                          host.c_str());
        }
        attrlist_free(changed);
        return;
    }
    default:
        return;
    }
}

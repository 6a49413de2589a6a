// Session attributes of a direct save set, their text form, and the wait for a free session.
#include "qvr/lib/sessions/session_attrs.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <strings.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"

namespace {

// Between the polls of mm_wait_for_available_session (the one sleep).
constexpr int SESSION_POLL_MS = 5000;

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

void set_num(attr **list, const char *name, long long v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%lld", v);
    attrlist_set(list, name, b);
}

void set_unum(attr **list, const char *name, unsigned long long v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%llu", v);
    attrlist_set(list, name, b);
}

// Length of the longest prefix of text made of whole UTF-8 characters that
// is shorter than limit bytes; -1 when the text is not UTF-8 there.
long utf8_cut(const char *text, size_t limit)
{
    size_t i = 0, ok = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (s[i] && i < limit) {
        size_t n = s[i] < 0x80         ? 1
                   : (s[i] >> 5) == 6  ? 2
                   : (s[i] >> 4) == 14 ? 3
                   : (s[i] >> 3) == 30 ? 4
                                       : 0;
        if (n == 0)
            return -1;
        for (size_t k = 1; k < n; k++)
            if ((s[i + k] >> 6) != 2)
                return -1;
        if (i + n >= limit)
            break;
        i += n;
        ok = i;
    }
    return static_cast<long>(ok);
}

int64_t time32(int64_t t)
{
    return static_cast<int64_t>(static_cast<uint32_t>(t));
}

}  // namespace

uint32_t defaultidxns(int mode)
{
    uint32_t ns = (mode == 1 || mode == 2 || mode == 3) ? 0 : 1;
    DPRINTF(2, "index name space value is %lu.\n", static_cast<unsigned long>(ns));
    return ns;
}

int idxns2attrs(uint32_t name_space, attr **list)
{
    if (const char *name = itoitype(name_space))
        attrlist_set(list, "auth index name space", name);
    char b[32];
    std::snprintf(b, sizeof b, "%lu", static_cast<unsigned long>(name_space));
    if (std::strtoul(b, nullptr, 10) != name_space) {
        DPRINTF(1, "got %s when converting %lu to a string!\n", b,
                static_cast<unsigned long>(name_space));
        return 0;
    }
    if (attrlist_find(*list, "auth index name space"))
        attrlist_add(list, "auth index name space", b);
    else
        attrlist_set(list, "auth index name space", b);
    return 1;
}

int attr2idxns(uint32_t *name_space, const attr *list)
{
    const attr *a = attrlist_find(list, "auth index name space");
    if (!a || !a->values) {
        if (name_space)
            *name_space = 0;
        return 0;
    }
    uint32_t ns = itypetoi(a->values->text);
    DPRINTF(2, "name space '%s' converted to value %lu.\n", a->values->text,
            static_cast<unsigned long>(ns));
    int ok = 1;
    // A name space without a name travels as its number alone.
    if (ns == 0 && !a->values->next && std::isdigit(static_cast<unsigned char>(*a->values->text)))
        ns = static_cast<uint32_t>(std::strtoul(a->values->text, nullptr, 10));
    if (ns == 0 && a->values->next) {
        const char *second = a->values->next->text;
        DPRINTF(1, "name space conversion failed.  Trying numeric conversion.\n");
        if (!std::isdigit(static_cast<unsigned char>(*second))) {
            msg_print(4173, 55000, MSG_STDERR,
                      "could not convert non-numeric name space value '%s'\n", ARGDESC_STRING,
                      second);
            ok = 0;
        } else {
            errno = 0;
            char *end = nullptr;
            unsigned long v = std::strtoul(second, &end, 10);
            if (end == second || errno) {
                msg_print(86920, 55000, MSG_STDERR,
                          "Cannot convert index name space value '%s': %s\n", ARGDESC_STRING,
                          second, ARGDESC_STRING, std::strerror(errno ? errno : EINVAL));
                ok = 0;
            } else {
                ns = static_cast<uint32_t>(v);
            }
        }
    }
    if (!ok)
        ns = 0;
    DPRINTF(2, "returning name space value %lu.\n", static_cast<unsigned long>(ns));
    if (name_space)
        *name_space = ns;
    return ok;
}

errinfo *qvr_info2attrs(int mode, uint32_t name_space, const char *index_name, const char *ssname,
                        int64_t savetime, int level, int64_t retention, uint64_t esize,
                        int store_index, const char *server, const char *client_id, int64_t browse,
                        attr **list)
{
    static const char *const modes[] = {"save", "browse", "clone", "saveset consolidation"};
    if (mode < 0 || mode > 3) {
        char m[16];
        std::snprintf(m, sizeof m, "%d", mode);
        return msg_create(4168, 55000, "unknown ctxmode mode %d\n", ARGDESC_INT, m);
    }
    attrlist_set(list, "auth mode", modes[mode]);
    idxns2attrs(name_space, list);
    if (index_name)
        attrlist_set(list, "auth index", index_name);
    if (ssname) {
        long n = utf8_cut(ssname, 1537);
        if (n < 0 || (n == 0 && *ssname)) {
            attrlist_set(list, "auth ssname long", "/");
        } else {
            char *cut = strndup(ssname, static_cast<size_t>(n));
            attrlist_set(list, "auth ssname long", cut);
            free(cut);
        }
    }
    if (savetime) {
        set_num(list, "auth sstime 64-bit", savetime);
        set_unum(list, "auth sstime", static_cast<unsigned long long>(time32(savetime)));
    }
    if (level != -2)
        if (const char *name = leveltoname(level))
            attrlist_set(list, "auth level", name);
    if (retention) {
        if (retention == INT64_MAX) {
            attrlist_set(list, "auth recycle 64-bit", "2147483647");
            attrlist_add(list, "auth recycle 64-bit", "9223372036854775807");
        } else {
            set_num(list, "auth recycle 64-bit", retention);
        }
        set_num(list, "auth expiry 64-bit", retention);
        set_unum(list, "auth expiry", static_cast<unsigned long long>(time32(retention)));
    }
    if (esize)
        set_unum(list, "auth esize", esize);
    if (store_index == 1)
        attrlist_set(list, "store index entries", "No");
    else if (store_index == 2)
        attrlist_set(list, "store index entries", "Yes");
    if (server)
        attrlist_set(list, "auth server", server);
    attrlist_set(list, "client id", client_id && *client_id ? client_id : nullptr);
    if (browse)
        set_num(list, "auth browse 64-bit", browse);
    return nullptr;
}

void extract_retention_time(const attr *list, int64_t *retention, int64_t *browse)
{
    if (!retention)
        return;
    const attr *a = attrlist_find(list, "auth recycle 64-bit");
    if (a && a->values) {
        // Two values: the 32-bit clamp, then the real one.
        const val *v = a->values->next ? a->values->next : a->values;
        *retention = std::strtoll(v->text, nullptr, 10);
        return;
    }
    int64_t t;
    if (const char *v = first_value(list, "auth expiry 64-bit"))
        t = std::strtoll(v, nullptr, 10);
    else if (const char *v32 = first_value(list, "auth expiry"))
        t = static_cast<int64_t>(std::strtoul(v32, nullptr, 10));
    else
        return;
    *retention = t;
    if (browse)
        *browse = t;
}

errinfo *qvr_attrs2info(int *mode, uint32_t *name_space, const char **index_name,
                        const char **ssname, int64_t *savetime, int *level, int64_t *retention,
                        uint64_t *esize, int *store_index, const char **server,
                        const char **client_id, int64_t *browse, attr *list)
{
    int m = -1;
    if (mode)
        *mode = 0;
    if (name_space)
        *name_space = 0;
    if (index_name)
        *index_name = nullptr;
    if (ssname)
        *ssname = nullptr;
    if (savetime)
        *savetime = 0;
    if (level)
        *level = -2;
    if (retention)
        *retention = 0;
    if (esize)
        *esize = 0;
    if (store_index)
        *store_index = 0;
    if (server)
        *server = nullptr;
    if (client_id)
        *client_id = nullptr;
    if (browse)
        *browse = 0;

    if (const char *v = first_value(list, "auth mode")) {
        if (!strcasecmp(v, "save"))
            m = 0;
        else if (!strcasecmp(v, "clone"))
            m = 2;
        else if (!strcasecmp(v, "saveset consolidation"))
            m = 3;
        else if (!strcasecmp(v, "recover") || !strcasecmp(v, "browse"))
            m = 1;
        else
            return msg_create(140179, 55000, "Unknown ctxmode mode `%s'\n", ARGDESC_STRING, v);
    }
    if (mode)
        *mode = m;
    if (name_space && !attr2idxns(name_space, list) && mode)
        *name_space = defaultidxns(m);
    const char *index = first_value(list, "auth index");
    if (index_name)
        *index_name = index;
    if (ssname) {
        attr *a = attrlist_find(list, "auth ssname long");
        if (a && a->values) {
            char *text = a->values->text;
            if (std::strlen(text) > 1024) {
                long n = utf8_cut(text, 1025);
                if (n <= 0) {
                    text[0] = '/';
                    text[1] = '\0';
                } else {
                    text[n] = '\0';
                }
            }
            DPRINTF(6, "Got Long SS Name: %s\n", text);
            *ssname = text;
        } else if (const char *s = first_value(list, "auth ssname")) {
            DPRINTF(6, "Got Short SS Name: %s\n", s);
            *ssname = s;
        }
    }
    if (savetime) {
        if (const char *v = first_value(list, "auth sstime 64-bit"))
            *savetime = std::strtoll(v, nullptr, 10);
        else if (const char *v32 = first_value(list, "auth sstime"))
            *savetime = static_cast<int64_t>(std::strtoul(v32, nullptr, 10));
    }
    if (level)
        if (const char *v = first_value(list, "auth level"))
            *level = nametolevel(v);
    extract_retention_time(list, retention, browse);
    if (esize)
        if (const char *v = first_value(list, "auth esize"))
            *esize = std::strtoull(v, nullptr, 10);
    if (store_index)
        if (const char *v = first_value(list, "store index entries"))
            *store_index = qj_yesno(v, QJ_YES_NO_WORDS) == QJ_WORD_NO ? 1 : 2;
    if (server)
        *server = first_value(list, "auth server");
    if (client_id) {
        attr *a = attrlist_find(list, "client id");
        if (a && a->values) {
            *client_id = a->values->text;
        } else if (a && index) {
            char buf[256];
            char *id = get_client_id_str(index, buf);
            if (!id || !*id) {
                DPRINTF(2, "no clientid returned from qvrmmdbd\n");
                return msg_create(101168, 15022, "Cannot get client id for host `%s'.",
                                  ARGDESC_STRING, index);
            }
            attr *set = attrlist_set(&list, "client id", id);
            *client_id = set && set->values ? set->values->text : nullptr;
        }
    }
    if (browse)
        if (const char *v = first_value(list, "auth browse 64-bit"))
            *browse = std::strtoll(v, nullptr, 10);
    return nullptr;
}

size_t attrs_to_buf(attr *list, char *buf, size_t size)
{
    return res_storebuf(buf, size, &list);
}

errinfo *attrs_storebuf(attr *list, char *buf, size_t size)
{
    size_t n = attrs_to_buf(list, buf, size);
    if (n == 0)
        return err_set(1, 22);
    if (n < size)
        return nullptr;
    char len[24], max[24];
    std::snprintf(len, sizeof len, "%d", static_cast<int>(n));
    std::snprintf(max, sizeof max, "%d", static_cast<int>(size) - 1);
    return msg_create(129153, 52000,
                      "Parameters length (%d) exceeds maximum length allowed (%d).\n", ARGDESC_INT,
                      len, ARGDESC_INT, max);
}

errinfo *buf_to_attrs(const char *text, attr **list)
{
    if (!text || !list)
        return err_set(1, 22);
    *list = nullptr;
    resource res{};
    int line = 0, column = 0;
    const char *p = text;
    // The resource is on the stack: only its attribute list is released.
    if (errinfo *e = res_parsebuf(&p, &line, &column, &res)) {
        attrlist_free(res.attrs);
        return e;
    }
    *list = res.attrs;
    return nullptr;
}

int mm_session_available(const attr *device_attributes, int version)
{
    const attr *a = attrlist_find(device_attributes, "active/authorized sessions");
    for (const val *v = a ? a->values : nullptr; v; v = v->next) {
        int id = 0, active = 0, authorized = 0;
        if (std::sscanf(v->text, "%d:%d/%d", &id, &active, &authorized) != 3)
            continue;
        const unsigned kind = (static_cast<unsigned>(id) >> 28) & 7;
        const int vers = kind <= 1 ? (id & 0x3FF) * 100 + 5 : 5;
        if (vers == version)
            return active < authorized ? 1 : 0;
    }
    return 0;
}

int mm_wait_for_available_session(const char *server, const char *node, int version,
                                  const char *pool, const char *volume, unsigned seconds)
{
    if (!node)
        return 0;
    if (!server)
        server = qvr_getserverhost();
    DPRINTF(2,
            "Waiting up to %u seconds for a session to become available for qvrmmd on %s, "
            "vers %d, volume %s, pool %s\n",
            seconds, node, version, volume ? volume : "<NULL>", pool ? pool : "<NULL>");
    const time_t start = qj_time(nullptr);
    attr *q = attrlist_build("type", "QVR Storage Node", nullptr, "name", node, nullptr, nullptr);
    attr *sel = attrlist_build("list of configured devices", nullptr, nullptr);
    reslist *nodes = nullptr;
    errinfo *err = qvr_resdb_query_count(server, q, sel, 1, &nodes);
    attrlist_free(q);
    attrlist_free(sel);
    if (!err && !nodes)
        err = err_set(3, 12);
    if (err) {
        msg_print(169313, err->code, MSG_STDERR,
                  "Unable to query RAP database for device information for storage node %s "
                  "while waiting for a session to become available: %s\n",
                  ARGDESC_STRING, node, ARGDESC_ERRSTR, err->text ? err->text : "");
        err_free(err);
        reslist_free(nodes);
        return 0;
    }
    attr *dq = attrlist_build("type", "QVR device", nullptr, nullptr);
    bool named = false;
    for (reslist *r = nodes; r; r = r->next) {
        const attr *d = attrlist_find(r->res.attrs, "list of configured devices");
        for (const val *v = d ? d->values : nullptr; v; v = v->next)
            if (v->text[0]) {
                attrlist_add(&dq, "name", v->text);
                named = true;
            }
    }
    reslist_free(nodes);
    // Without names the query would read every device of the server, and
    // another node's free session would count as this one's.
    if (!named) {
        DPRINTF(1,
                "No device resources found with volume '%s' or pool '%s'; unable to "
                "determine available session count\n",
                volume ? volume : "", pool ? pool : "");
        attrlist_free(dq);
        DPRINTF(2, "Found%s available session on %s after waiting for %u secs\n", " no", node, 0u);
        return 0;
    }
    if (volume)
        attrlist_set(&dq, "volume name", volume);
    if (pool)
        attrlist_set(&dq, "volume pool", pool);
    attr *dsel = attrlist_build("name", nullptr, "active/authorized sessions", nullptr, nullptr);
    int found = 0;
    while (!found && qj_time(nullptr) - start < static_cast<time_t>(seconds)) {
        reslist *devs = nullptr;
        if (errinfo *e = qvr_resdb_query_count(server, dq, dsel, 134217727, &devs)) {
            msg_print(169314, e->code, MSG_STDERR,
                      "Unable to query RAP database for device information while waiting for "
                      "a session to become available: %s\n",
                      ARGDESC_ERRSTR, e->text ? e->text : "");
            err_free(e);
            reslist_free(devs);
            break;
        }
        if (!devs) {
            DPRINTF(1,
                    "No device resources found with volume '%s' or pool '%s'; unable to "
                    "determine available session count\n",
                    volume ? volume : "", pool ? pool : "");
            break;
        }
        if (!attrlist_find(devs->res.attrs, "active/authorized sessions")) {
            DPRINTF(1,
                    "'%s' attribute missing from RAP query; unable to determine available "
                    "session count\n",
                    "active/authorized sessions");
            reslist_free(devs);
            break;
        }
        for (reslist *r = devs; r && !found; r = r->next)
            found = mm_session_available(r->res.attrs, version);
        reslist_free(devs);
        if (!found)
            qj_sleep_ms(SESSION_POLL_MS);
    }
    attrlist_free(dq);
    attrlist_free(dsel);
    DPRINTF(2, "Found%s available session on %s after waiting for %u secs\n", found ? "" : " no",
            node, static_cast<unsigned>(qj_time(nullptr) - start));
    return found;
}

int attrlist_has_checkpoint_enabled(const attr *list)
{
    return attrlist_hasattr(list, "Checkpoint enabled", "Enabled") ? 1 : 0;
}

void attrlist_set_checkpoint_enabled(attr **list)
{
    attrlist_set(list, "Checkpoint enabled", "Enabled");
}

int attrlist_has_mbs_enabled(const attr *list)
{
    return attrlist_hasattr(list, "Parallel save streams per save set", "Enabled") ? 1 : 0;
}

void attrlist_set_mbs_enabled(attr **list)
{
    attrlist_set(list, "Parallel save streams per save set", "Enabled");
}

int str_to_cr_mode(const char *text)
{
    if (!text)
        return 0;
    if (!strcasecmp(text, "File"))
        return 1;
    if (!strcasecmp(text, "Directory"))
        return 2;
    return 0;
}

const char *cr_mode_to_str(int mode)
{
    return mode == 1 ? "File" : mode == 2 ? "Directory" : "Unknown";
}

namespace {

std::atomic<int (*)(const void *)> Cr_enabled_hook{nullptr};

}  // namespace

int sv_cr_enabled(const void *walker)
{
    int (*hook)(const void *) = Cr_enabled_hook.load(std::memory_order_acquire);
    return walker && hook && hook(walker) ? 1 : 0;
}

void sv_cr_enabled_set_hook(int (*hook)(const void *walker))
{
    Cr_enabled_hook.store(hook, std::memory_order_release);
}

int str_to_timerange(const char *text, int64_t *from, int64_t *to)
{
    if (!text || !from || !to) {
        qj_error_set_last(22, 1);
        return 0;
    }
    long a = 0, b = 0;
    if (std::sscanf(text, "%ld:%ld", &a, &b) != 2)
        return 0;
    *from = a;
    *to = b;
    return 1;
}

attr *qvr_masked_attrs(const attr *list)
{
    attr *copy = attrlist_dup(list);
    for (attr *a = copy; a; a = a->next)
        if (a->values && (qj_stristr(a->name, "password") || qj_stristr(a->name, "username"))) {
            vallist_free(a->values);
            a->values = nullptr;
            vallist_add(&a->values, ATTR_PASSWORD_MASK);
        }
    return copy;
}

void qvr_dump_attrs(FILE *fp, const attr *list)
{
    attr *masked = qvr_masked_attrs(list);
    attrlist_print(fp ? fp : stderr, masked);
    attrlist_free(masked);
}

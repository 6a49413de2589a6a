// Volume operations through a device resource, the device choice and volume flag names.
#include "qvr/lib/sessions/mmdb/volop.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// A second between polls (through the one sleep), at most 3600 polls a wait.
constexpr int POLL_PAUSE_MS = 1000;
constexpr uint32_t MAX_POLLS = 3600;

const char *first(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has_value(const char *v)
{
    return v && *v;
}

// A structured text that holds a message ("0 0" is the empty one).
bool usable(const char *v)
{
    return v && *v && std::strcmp(v, "0 0") != 0;
}

bool is_op(const char *a, const char *b)
{
    return a && b && qj_straicmp(a, b) == 0;
}

void pause_once()
{
    qj_sleep_ms(POLL_PAUSE_MS);
}

// Where the device is read and written: a handle, or the thread's
// connection to a server.
struct backend {
    resdb *db;
    const char *server;

    errinfo *query(attr *q, attr *sel, reslist **out) const
    {
        return db ? resdb_query(db, q, sel, 1, out) : qvr_resdb_query_count(server, q, sel, 1, out);
    }
    errinfo *update(resource *res) const
    {
        return db ? db->ops->update(db, res) : qvr_resdb_update(server, res);
    }
};

// Steps 1-4 of writing an operation. full: the server form (label and
// media type asked, pool emptied on unmount, args only when given).
errinfo *write_op(const backend &be, const char *operation, const char *device,
                  reslist **device_res, const char *write_enabled, const val *args, bool full)
{
    if (!*device_res) {
        attr *q = attrlist_build("type", "QVR device", nullptr, "name", device ? device : "",
                                 nullptr, nullptr);
        attr *sel = full ? attrlist_build("volume label", nullptr, "media family", nullptr,
                                          "media type", nullptr, nullptr)
                         : attrlist_build("media family", nullptr, nullptr);
        errinfo *err = be.query(q, sel, device_res);
        attrlist_free(q);
        attrlist_free(sel);
        if (err)
            return err;
        if (*device_res && full)
            attrlist_set(&(*device_res)->res.attrs, "volume label", nullptr);
    }
    if (!*device_res)
        return msg_create(32002, 35012, "no device named %s", ARGDESC_DEVICE, device ? device : "");
    attr **al = &(*device_res)->res.attrs;
    attrlist_set(al, "volume operation", operation);
    for (const char *n :
         {"message_I18N", "message", "volume message_I18N", "volume message", "volume name"})
        attrlist_set(al, n, nullptr);
    if (!operation)
        return nullptr;
    if (full && is_op(operation, "Unmount"))
        attrlist_set(al, "volume pool", nullptr);
    if (is_op(operation, "Mount"))
        attrlist_set(al, "write enabled", write_enabled);
    if (!full || args)
        attrlist_setlist(al, "operation arg", args);
    return be.update(&(*device_res)->res);
}

// The progress and outcome of one wait; `shown` is the last message shown
// (a structured text, heap).
struct progress {
    const char *device;
    char *shown = msg_string_to_stbuf("");
    ~progress() { std::free(shown); }

    std::string rendered() const { return usable(shown) ? render_stbuf(nullptr, shown) : ""; }

    void print() const
    {
        msg_print(38683, 0, MSG_STDOUT, "%s: %s\n", ARGDESC_DEVICE, device ? device : "",
                  ARGDESC_STRING, rendered().c_str());
    }

    // True when a new message was taken (and printed when print_now).
    bool take(const attr *al, bool print_now)
    {
        const char *i18n = first(al, "message_I18N");
        const char *plain = first(al, "message");
        if (usable(i18n) && (!shown || std::strcmp(i18n, shown) != 0)) {
            std::free(shown);
            shown = xstrdup(i18n);
            if (print_now)
                print();
            return true;
        }
        if (has_value(plain) && rendered() != plain) {
            std::free(shown);
            shown = msg_string_to_stbuf(plain);
            if (print_now)
                msg_print(0, 0, MSG_STDOUT, "%s: %s\n", ARGDESC_DEVICE, device ? device : "",
                          ARGDESC_STRING, plain);
            return true;
        }
        return false;
    }

    // The outcome left in the resource. A usable final structured message
    // is the result whatever was shown: a failure never reads as success.
    errinfo *finish(const attr *al) const
    {
        const char *num = first(al, "volume error number");
        const int code = has_value(num) ? std::atoi(num) : 31005;
        const char *i18n = first(al, "volume message_I18N");
        const char *plain = first(al, "volume message");
        if (usable(i18n)) {
            if (usable(shown) && std::strcmp(shown, i18n) != 0)
                print();
            return msg_create_from_stbuf(code, i18n);
        }
        if (has_value(plain)) {
            if (usable(shown) && rendered() != plain)
                print();
            return msg_create(6211, code, "%s", ARGDESC_STRING, plain);
        }
        if (usable(shown))
            print();
        return nullptr;
    }
};

errinfo *poll_stopped(const char *operation, const char *device, bool quit)
{
    if (quit)
        return msg_create(0, 31005, "Volume operation '%s' on device '%s' interrupted.\n",
                          ARGDESC_STRING, operation ? operation : "", ARGDESC_DEVICE,
                          device ? device : "");
    return msg_create(0, 31005,
                      "Volume operation '%s' on device '%s' did not finish after %d polls.\n",
                      ARGDESC_STRING, operation ? operation : "", ARGDESC_DEVICE,
                      device ? device : "", ARGDESC_INT, inttostr(static_cast<int>(MAX_POLLS)));
}

bool over_limit(uint32_t polls)
{
    return polls >= MAX_POLLS;
}

val *one_arg(const char *arg)
{
    return arg ? vallist_build(arg, nullptr) : nullptr;
}

const char *mount_arg(const char *operation, const char *arg)
{
    return is_op(operation, "Mount") ? arg : nullptr;
}

}  // namespace

const char *vol_flagname(uint32_t flag)
{
    switch (~flag) {
    case 0x1:
        return "full";
    case 0x10:
        return "recyclable";
    case 0x20:
        return "readonly";
    case 0x200:
        return "manual-recyclable";
    default:
        DPRINTF(1, "vol_flagname(): unknown flag value 0x%x\n", ~flag);
        char *st = msg_stbuf_create(995, "unknown");
        const char *text = render_stbuf(nullptr, st);  // the thread's render ring
        std::free(st);
        return text;
    }
}

errinfo *qvr_rap_volop(const char *server, const char *operation, const char *device,
                       reslist **device_res, int verbose, const char *arg)
{
    val *args = one_arg(arg);
    errinfo *err = qvr_rap_volop_args(server, operation, device, device_res, verbose,
                                      mount_arg(operation, arg), args);
    vallist_free(args);
    return err;
}

errinfo *qvr_rap_volop_args(const char *server, const char *operation, const char *device,
                            reslist **device_res, int verbose, const char *write_enabled,
                            const val *operation_args)
{
    reslist *own = nullptr;
    reslist **res = device_res ? device_res : &own;
    const backend be{nullptr, server};
    errinfo *err = write_op(be, operation, device, res, write_enabled, operation_args, true);
    if (err) {
        reslist_free(own);
        return err;
    }
    residlist ids{};
    ids.id = (*res)->res.id;
    attr *sel = attrlist_build("volume operation", nullptr, "volume message_I18N", nullptr,
                               "volume message", nullptr, "volume label", nullptr,
                               "volume current capacity", nullptr, "message_I18N", nullptr,
                               "message", nullptr, "media type", nullptr, "volume type", nullptr,
                               "volume error number", nullptr, nullptr);
    progress pr{device};
    uint32_t polls = 0;
    for (;;) {
        reslist_free(*res);
        *res = nullptr;
        if ((err = qvr_resdb_retlist(server, &ids, sel, res)) || !*res)
            break;
        ++polls;
        const attr *al = (*res)->res.attrs;
        const char *now = first(al, "volume operation");
        const bool ended = !has_value(now) || !operation || !is_op(now, operation);
        const bool fresh = verbose && pr.take(al, false);
        if (ended) {
            err = pr.finish(al);
            break;
        }
        if (Quit || over_limit(polls)) {
            err = poll_stopped(operation, device, Quit != 0);
            break;
        }
        // A new message is shown and the device read again at once.
        if (fresh)
            pr.print();
        else
            pause_once();
    }
    attrlist_free(sel);
    reslist_free(own);
    return err;
}

errinfo *rap_volume_operation(resdb *db, const char *operation, const char *device,
                              reslist **device_res, int verbose, const char *arg)
{
    val *args = one_arg(arg);
    errinfo *err = rap_volume_operation_args(db, operation, device, device_res, verbose,
                                             mount_arg(operation, arg), args);
    vallist_free(args);
    return err;
}

errinfo *rap_volume_operation_args(resdb *db, const char *operation, const char *device,
                                   reslist **device_res, int verbose, const char *write_enabled,
                                   const val *operation_args)
{
    reslist *own = nullptr;
    reslist **res = device_res ? device_res : &own;
    errinfo *err = do_volume_operation_args(db, operation, device, res, write_enabled,
                                            operation_args);
    if (!err) {
        int done = 0;
        err = jb_poll_server(db, operation, device, res, verbose, -1, &done);
    }
    reslist_free(own);
    return err;
}

errinfo *do_volume_operation(resdb *db, const char *operation, const char *device,
                             reslist **device_res, const char *arg)
{
    val *args = one_arg(arg);
    errinfo *err = do_volume_operation_args(db, operation, device, device_res,
                                            mount_arg(operation, arg), args);
    vallist_free(args);
    return err;
}

errinfo *do_volume_operation_args(resdb *db, const char *operation, const char *device,
                                  reslist **device_res, const char *write_enabled,
                                  const val *operation_args)
{
    if (!db)
        return msg_create(32002, 35012, "no device named %s", ARGDESC_DEVICE, device ? device : "");
    reslist *own = nullptr;
    reslist **res = device_res ? device_res : &own;
    errinfo *err = write_op(backend{db, nullptr}, operation, device, res, write_enabled,
                            operation_args, false);
    reslist_free(own);
    return err;
}

errinfo *jb_poll_server(resdb *db, const char *operation, const char *device, reslist **device_res,
                        int verbose, int count, int *done)
{
    int local_done = 0;
    int *d = done ? done : &local_done;
    *d = 0;
    reslist *own = nullptr;
    reslist **res = device_res ? device_res : &own;
    if (!db)
        return msg_create(32002, 35012, "no device named %s", ARGDESC_DEVICE, device ? device : "");
    attr *q = attrlist_build("type", "QVR device", nullptr, "name", device ? device : "", nullptr,
                             nullptr);
    attr *sel = attrlist_build("volume operation", nullptr, "volume message_I18N", nullptr,
                               "volume message", nullptr, "volume id", nullptr, "long volume id",
                               nullptr, "volume label", nullptr, "volume current capacity", nullptr,
                               "volume expiration", nullptr, "message_I18N", nullptr, "message",
                               nullptr, "media type", nullptr, "volume type", nullptr,
                               "volume error number", nullptr, nullptr);
    progress pr{device};
    errinfo *err = nullptr;
    bool stopped = false;
    uint32_t polls = 0;
    bool read_any = false;
    while (!*d && (count < 0 || polls < static_cast<uint32_t>(count))) {
        if (Quit || (count < 0 && over_limit(polls))) {
            err = poll_stopped(operation, device, Quit != 0);
            stopped = true;
            break;
        }
        reslist_free(*res);
        *res = nullptr;
        if ((err = resdb_query(db, q, sel, 1, res)) || !*res) {
            stopped = true;
            break;
        }
        read_any = true;
        const attr *al = (*res)->res.attrs;
        if (const attr *op = attrlist_find(al, "volume operation"))
            if (!operation || !op->values || !is_op(op->values->text, operation))
                *d = 1;
        if (verbose)
            pr.take(al, true);
        ++polls;
        if (!*d)
            pause_once();
    }
    if (!stopped && read_any && *res)
        err = pr.finish((*res)->res.attrs);
    attrlist_free(q);
    attrlist_free(sel);
    reslist_free(own);
    return err;
}

namespace {

void trace(int verbosity, int level, int num, const char *format, const char *a,
           const char *b = nullptr)
{
    if (verbosity < level && !qj_debug_on(level))
        return;
    if (b)
        msg_print(num, 50000, MSG_STDERR, format, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        msg_print(num, 50000, MSG_STDERR, format, ARGDESC_STRING, a);
}

errinfo *query_all(resdb *db, const char *server, attr *q, attr *sel, reslist **out)
{
    return db ? resdb_query(db, q, sel, 0x7ffffff, out)
              : qvr_resdb_query_count(server, q, sel, 0x7ffffff, out);
}

bool needs_path(const char *media)
{
    for (const char *t : {"adv_file", "Stovane", "Skyvane", "ZV Cloud Tier", "objstr", "guardvane"})
        if (qj_straicmp(media, t) == 0)
            return true;
    return false;
}

// The candidate named by the first value of an enabled stage (or the first
// stage) that lists one, else absent.
const char *by_stage(resdb *db, const char *server, const val *names, const char *id, int verbosity)
{
    attr *q = attrlist_build("type", "QVR stage", nullptr, nullptr);
    attrlist_setlist(&q, "devices", names);
    attr *sel = attrlist_build("name", nullptr, "enabled", nullptr, "devices", nullptr, nullptr);
    reslist *stages = nullptr;
    errinfo *err = query_all(db, server, q, sel, &stages);
    attrlist_free(q);
    attrlist_free(sel);
    const char *chosen = nullptr;
    if (err) {
        char text[1024];
        msg_printbuf(err, text, sizeof text, nullptr, 1);
        trace(verbosity, 1, 90832,
              "Unable to query '%s' resources to select a device for a volume operation: %s\n",
              "QVR stage", text);
        err_free(err);
        return nullptr;
    }
    const reslist *stage = stages;
    for (const reslist *s = stages; s; s = s->next)
        if (qj_straicmp(first(s->res.attrs, "enabled") ? first(s->res.attrs, "enabled") : "",
                        "Yes") == 0) {
            stage = s;
            break;
        }
    if (stage) {
        const char *name = first(stage->res.attrs, "name");
        if (verbosity >= 3 || qj_debug_on(3))
            msg_print(90833, 50000, MSG_STDERR,
                      "Using '%s' resource '%s' to select a device for volume ID '%s'.\n",
                      ARGDESC_LITERAL, "33259:QVR stage", ARGDESC_STRING, name ? name : "<NULL>",
                      ARGDESC_STRING, id);
        const attr *devs = attrlist_find(stage->res.attrs, "devices");
        for (const val *v = devs ? devs->values : nullptr; v && !chosen; v = v->next) {
            trace(verbosity, 4, 90834, "Searching for '%s' in identified devices\n", v->text);
            if (const val *hit = vallist_find_exact(names, v->text))
                chosen = hit->text;
        }
    }
    reslist_free(stages);
    return chosen;
}

}  // namespace

errinfo *find_device_for_volop(resdb *db, const char *server, qjui_t volid, reslist **device_res,
                               int verbosity)
{
    if (device_res)
        *device_res = nullptr;
    char id[QJUI_STRING_SIZE];
    qjui_to_string(&volid, id, 0);
    trace(verbosity, 2, 90825, "Selecting device for volume operation on volume ID '%s'\n", id);
    attr *q = attrlist_build("type", "QVR device", nullptr, "volume id", id, nullptr, "enabled",
                             "Yes", "Service", nullptr, nullptr);
    attr *sel = attrlist_build("name", nullptr, "media type", nullptr, "path id", nullptr,
                               "operation arg", nullptr, nullptr);
    reslist *devs = nullptr;
    errinfo *err = query_all(db, server, q, sel, &devs);
    attrlist_free(q);
    attrlist_free(sel);
    if (err)
        return err;
    if (!devs)
        return msg_create(90826, 35012, "No enabled device found containing volume ID '%s'",
                          ARGDESC_STRING, id);
    val *names = nullptr;
    val *tail = nullptr;
    for (const reslist *d = devs; d; d = d->next) {
        const char *name = first(d->res.attrs, "name");
        if (!has_value(name))
            continue;
        const char *media = first(d->res.attrs, "media type");
        if (!has_value(media)) {
            trace(verbosity, 3, 90827, "Device '%s' has no '%s' value.\n", name, "2830:media type");
            continue;
        }
        if (needs_path(media) && !has_value(first(d->res.attrs, "path id"))) {
            trace(verbosity, 3, 90827, "Device '%s' has no '%s' value.\n", name, "88291:path id");
            continue;
        }
        trace(verbosity, 3, 90828, "Found device '%s' for volume ID '%s'.\n", name, id);
        vallist_append(&names, &tail, name);
    }
    const char *chosen = nullptr;
    if (!names) {
        trace(verbosity, 2, 90829, "No device found for volume ID '%s'.\n", id);
    } else if (!names->next) {
        chosen = names->text;
        trace(verbosity, 2, 90830, "Selecting the only device '%s' for volume ID '%s'.\n", chosen,
              id);
    } else {
        for (const val *v = names; v && !chosen; v = v->next) {
            char *host = devhost_of(v->text);
            if (!host)
                chosen = v->text;
            std::free(host);
        }
        if (chosen)
            trace(verbosity, 2, 90831, "Preferring server device '%s' for volume ID '%s'.\n",
                  chosen, id);
        else
            chosen = by_stage(db, server, names, id, verbosity);
        if (!chosen) {
            chosen = names->text;
            trace(verbosity, 2, 90835,
                  "Selecting the first identified device '%s' for volume ID '%s'.\n", chosen, id);
        }
    }
    if (chosen) {
        for (reslist **link = &devs; *link; link = &(*link)->next) {
            const char *name = first((*link)->res.attrs, "name");
            if (name && std::strcmp(name, chosen) == 0) {
                trace(verbosity, 2, 90836,
                      "Selected device '%s' for volume operation on volume ID '%s'.\n", name, id);
                reslist *hit = *link;
                *link = hit->next;
                hit->next = nullptr;
                if (device_res)
                    *device_res = hit;
                else
                    reslist_free(hit);
                break;
            }
        }
    } else {
        trace(verbosity, 1, 90837,
              "No suitable enabled device found for volume operation on volume ID '%s'.\n", id);
    }
    vallist_free(names);
    reslist_free(devs);
    return nullptr;
}

errinfo *is_qx_tape(resdb *db, const char *device, char **label)
{
    reslist *result = nullptr;
    errinfo *err = rap_volume_operation(db, "Verify label", device, &result, 0, "yes");
    if (err && err->code >= 50000 && err->code <= 59999) {
        const int num = err->code % 1000;
        if (num == 120 || num == 130 || num == 140) {
            reslist_free(result);
            return err;
        }
    }
    err_free(err);
    if (!result)
        return msg_create(32002, 35012, "no device named %s", ARGDESC_DEVICE, device ? device : "");
    if (const attr *l = attrlist_find(result->res.attrs, "volume label"); l && l->values)
        *label = xstrdup(l->values->text);
    reslist_free(result);
    return nullptr;
}

// Checks of pool, group, device and volume names, and small questions about devices and volumes.
#include "qvr/lib/client/devcheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>
#include <unistd.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/rap_typeinfo.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

constexpr int kNoLimit = 0x7FFFFFF;
constexpr size_t kPathMax = 12288;

// The text belongs to the list and must be copied if it is needed after the list is freed.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has_value_nocase(const attr *list, const char *name, const char *text)
{
    const attr *a = attrlist_find(list, name);
    if (!a)
        return false;
    for (const val *v = a->values; v; v = v->next)
        if (qj_stricmp(v->text, text) == 0)
            return true;
    return false;
}

// One query: {"type": type, match: value} returning `sel` (names, nullptr
// ended). The error is answered; *out is empty then.
template <typename... Names>
errinfo *query(resdb *db, const char *type, const char *match, const char *value, int max,
               reslist **out, Names... sel)
{
    *out = nullptr;
    // A match without a value would ask only for presence: any resource.
    if (!value || !*value)
        return nullptr;
    attr *q = attrlist_build("type", type, nullptr, match, value, nullptr, nullptr);
    attr *s = nullptr;
    // Each name is added without values, which asks for the attribute to be returned. At least one
    // name must be passed, because an empty braced list has no type to loop over.
    for (const char *n : {sel...})
        attrlist_setlist(&s, n, nullptr);
    errinfo *err = resdb_query(db, q, s, max, out);
    attrlist_free(q);
    attrlist_free(s);
    // Whatever arrived before the error is freed, so callers can test the list alone for a result.
    if (err) {
        reslist_free(*out);
        *out = nullptr;
    }
    return err;
}

// A query whose error only means "no".
template <typename... Names>
reslist *query_or_none(resdb *db, const char *type, const char *match, const char *value, int max,
                       Names... sel)
{
    reslist *out = nullptr;
    // The error is dropped because query has already emptied the list, so null stands for both
    // "failed" and "not found".
    err_free(query(db, type, match, value, max, &out, sel...));
    return out;
}

// Compares without case, and an absent type is not a disk.
bool is_disk_media_type(const char *type)
{
    static const char *const disk[] = {"adv_file",      "Stovane", "Skyvane",
                                       "ZV Cloud Tier", "objstr",  "guardvane"};
    if (!type)
        return false;
    for (const char *d : disk)
        if (qj_stricmp(type, d) == 0)
            return true;
    return false;
}

// The separator before a mirror suffix, or absent.
const char *mirror_cut(const char *device)
{
    if (!device)
        return nullptr;
    // A backslash is looked for only when the name has no slash at all. In /d1/_AF_readonly the
    // cut is the second slash, which leaves /d1.
    const char *sep = std::strrchr(device, '/');
    if (!sep)
        sep = std::strrchr(device, '\\');
    if (!sep)
        return nullptr;
    return std::strcmp(sep + 1, "_AF_readonly") == 0 || std::strcmp(sep + 1, "_OS_readonly") == 0
               ? sep
               : nullptr;
}

enum class kind { pool, group };

// Shared by the four name checks; null means that the name is valid. The strict form compares with
// case and can refuse disabled resources, while the nocase form accepts any spelling and hands
// back the stored one through canonical. That copy belongs to the caller.
errinfo *check_name(resdb *db, kind k, const char *name, int check_enabled, bool nocase,
                    char **canonical)
{
    const char *type = k == kind::pool ? "QVR pool" : "QVR group";
    // A null name is treated as empty. query sends nothing for it, so it ends in the "no pool" or
    // "no group" message.
    if (!name)
        name = "";
    reslist *found = nullptr;
    // The nocase form does not ask for "enabled", so it cannot tell whether a resource is
    // disabled; its callers pass 0 for check_enabled.
    errinfo *err = nocase ? query(db, type, "name", name, kNoLimit, &found, "name", "status")
                          : query(db, type, "name", name, kNoLimit, &found, "name", "status",
                                  "enabled");
    if (err)
        return err;
    const reslist *match = nullptr;
    // The names are compared again here, so the case rule of this call decides and not how loosely
    // the database matched.
    for (const reslist *r = found; r && !match; r = r->next) {
        const char *n = first_value(r->res.attrs, "name");
        if (n && name && (nocase ? qj_stricmp(n, name) == 0 : std::strcmp(n, name) == 0))
            match = r;
    }
    if (!match) {
        reslist_free(found);
        if (k == kind::pool)
            return msg_create(31974, 35012, "There is no pool named `%s'.", ARGDESC_POOL, name);
        return msg_create(31978, nocase ? 35012 : 32012, "There is no group named `%s'.",
                          ARGDESC_GROUP, name);
    }
    // Copied before the list that holds the name is freed.
    if (canonical)
        *canonical = xstrdup(first_value(match->res.attrs, "name"));
    const char *enabled = first_value(match->res.attrs, "enabled");
    // Only the exact value "No" disables. A resource without the attribute counts as enabled.
    const bool disabled = check_enabled == 1 && enabled && std::strcmp(enabled, "No") == 0;
    reslist_free(found);
    if (!disabled)
        return nullptr;
    if (k == kind::pool)
        return msg_create(31975, 35005, "Cannot use disabled pool '%s'.", ARGDESC_POOL, name);
    return msg_create(3995, 32005, "Cannot use disabled group.");
}

// A failed query, an unknown pool and a missing attribute all answer 0. The nocase flag applies to
// the value "Yes".
int pool_yes(resdb *db, const char *pool, const char *attribute, bool nocase)
{
    reslist *r = nocase ? query_or_none(db, "QVR pool", "name", pool, 1, "name", attribute)
                        : query_or_none(db, "QVR pool", "name", pool, 1, attribute);
    const char *v = r ? first_value(r->res.attrs, attribute) : nullptr;
    const int yes = v && (nocase ? qj_stricmp(v, "Yes") == 0 : std::strcmp(v, "Yes") == 0);
    reslist_free(r);
    return yes;
}

// The host of a device: a remote device's host, else a copy of the default.
char *host_of(const char *device, const char *default_host)
{
    // The caller frees the result in both cases, which is why the default host is copied.
    if (char *h = devhost_of(device))
        return h;
    return default_host ? xstrdup(default_host) : nullptr;
}

}  // namespace

errinfo *is_valid_pool(resdb *db, const char *pool, int check_enabled)
{
    return check_name(db, kind::pool, pool, check_enabled, false, nullptr);
}

errinfo *is_valid_group(resdb *db, const char *group, int check_enabled)
{
    return check_name(db, kind::group, group, check_enabled, false, nullptr);
}

errinfo *get_valid_pool(resdb *db, const char *pool, char **canonical)
{
    return check_name(db, kind::pool, pool, 0, true, canonical);
}

errinfo *get_valid_group(resdb *db, const char *group, char **canonical)
{
    return check_name(db, kind::group, group, 0, true, canonical);
}

int is_pool_auto_verify(resdb *db, const char *pool)
{
    return pool_yes(db, pool, "auto media verify", true);
}

int is_recycle_to_other_pools(resdb *db, const char *pool)
{
    return pool_yes(db, pool, "Recycle to other pools", false);
}

int is_recycle_from_other_pools(resdb *db, const char *pool)
{
    return pool_yes(db, pool, "Recycle from other pools", false);
}

// Answers 1 when the pool does not accept the device. The answer starts at 1, and only a rule that
// fits turns it to 0.
int is_not_allowed(resdb *db, const char *device, const char *pool)
{
    reslist *p = query_or_none(db, "QVR pool", "name", pool, 1, "devices");
    const attr *devices = p ? attrlist_find(p->res.attrs, "devices") : nullptr;
    int answer = 1;
    // A pool without a device list accepts any device, and so does one that is not found. The test
    // order matters: the last part reads p, which is known to exist once devices has been found.
    if (!devices || !devices->values || has_value_nocase(p->res.attrs, "devices", device)) {
        answer = 0;
    } else if (is_mirror_device(device)) {
        // The suffix is cut in place, so a copy is used and the caller's name stays whole.
        char base[kPathMax];
        qj_strlcpy(base, device, sizeof base);
        if (strip_mirrordevice_suffix(base)) {
            // A mirror device is usually not listed itself, so its base counts instead:
            // /d1/_AF_readonly is accepted when the pool lists /d1 and that device has a disk
            // media type.
            reslist *d = query_or_none(db, "QVR device", "name", base, 1, "media type");
            if (d && is_disk_media_type(first_value(d->res.attrs, "media type")) &&
                has_value_nocase(p->res.attrs, "devices", base))
                answer = 0;
            reslist_free(d);
        }
    }
    reslist_free(p);
    return answer;
}

// Answers 1 for enabled, 0 for disabled and 2 for any other value, which device_enabled_to_str
// shows as service mode. A failed query prints a message and answers 1.
int get_device_enabled(resdb *db, const char *device)
{
    reslist *r = nullptr;
    if (errinfo *err = query(db, "QVR device", "name", device, 1, &r, "enabled")) {
        err_free(err);
        msg_print(86793, 35006, MSG_STDERR, "Cannot find attribute '%s' for %s resource '%s'.\n",
                  ARGDESC_LITERAL, "2844:enabled", ARGDESC_RESTYPE, "QVR device", ARGDESC_DEVICE,
                  device ? device : "");
        return 1;
    }
    const char *v = r ? first_value(r->res.attrs, "enabled") : nullptr;
    // An unknown device or a missing attribute also counts as enabled. The comparison is with
    // case, so "no" in lower case would give 2.
    const int state = !v || std::strcmp(v, "Yes") == 0 ? 1 : std::strcmp(v, "No") == 0 ? 0 : 2;
    reslist_free(r);
    return state;
}

const char *device_enabled_to_str(int state)
{
    if (state == 1)
        return " ";
    return state == 0 ? msg_lit_create(3989, "disabled") : msg_lit_create(3990, "service mode");
}

int is_device_readonly(resdb *db, const char *device)
{
    // An empty name in the query would ask only that a name exists, and any read-only device would
    // then answer yes.
    if (!device || !*device)
        return 0;
    // The database does the filtering, so one returned resource is enough for a yes. A failed
    // query counts as no.
    attr *q = attrlist_build("type", "QVR device", nullptr, "name", device, nullptr, "read only",
                             "Yes", nullptr, nullptr);
    attr *sel = attrlist_build("name", nullptr, nullptr);
    reslist *r = nullptr;
    err_free(resdb_query(db, q, sel, 1, &r));
    attrlist_free(q);
    attrlist_free(sel);
    const int yes = r ? 1 : 0;
    reslist_free(r);
    return yes;
}

int is_anydev_readonly(resdb *db, const val *devices)
{
    // Without names the query would be about any device, so an absent list answers no at once.
    if (!devices)
        return 0;
    attr *q = attrlist_build("type", "QVR device", nullptr, "read only", "Yes", nullptr, nullptr);
    // The whole list goes into a single query in place of one query for each device.
    attrlist_setlist(&q, "name", devices);
    attr *sel = attrlist_build("name", nullptr, nullptr);
    reslist *r = nullptr;
    err_free(resdb_query(db, q, sel, 1, &r));
    attrlist_free(q);
    attrlist_free(sel);
    const int yes = r ? 1 : 0;
    reslist_free(r);
    return yes;
}

int is_device_defined(resdb *db, const char *device, char *media_type)
{
    reslist *r = query_or_none(db, "QVR device", "name", device, 1, "name", "media type");
    if (!r)
        return 0;
    // The caller's buffer is left unchanged when the device is unknown or has no media type.
    if (media_type)
        if (const char *t = first_value(r->res.attrs, "media type"))
            std::strcpy(media_type, t);
    reslist_free(r);
    return 1;
}

int is_jb_device(resdb *db, const char *device)
{
    if (!device || !*device)
        return 0;
    attr *q = attrlist_build("type", "QVR jukebox", nullptr, "devices", device, nullptr, nullptr);
    residlist *ids = nullptr;
    // Asks for identifiers only, because it matters just whether some jukebox lists the device.
    errinfo *err = db->ops->getids(db, q, 1, &ids);
    attrlist_free(q);
    const int yes = !err && ids ? 1 : 0;
    err_free(err);
    residlist_free(ids);
    return yes;
}

// The allowed names come from the description of the device resource type, not from existing
// devices, so a type that no device uses yet is still valid.
errinfo *is_valid_media_type(resdb *db, const char *media_type)
{
    attr *t = attrlist_build("type", "QVR device", nullptr, nullptr);
    resinfo *info = info_get(db, t);
    attrlist_free(t);
    if (!info)
        return msg_create(86794, 32012, "Cannot get information for %s resource.", ARGDESC_RESTYPE,
                          "QVR device");
    errinfo *err = nullptr;
    const resinfo *mt = resinfo_find(info, "media type");
    if (!mt)
        err = msg_create(86795, 32012, "Cannot get information for attribute '%s' of %s resource.",
                         ARGDESC_LITERAL, "2830:media type", ARGDESC_RESTYPE, "QVR device");
    else if (!media_type || !vallist_find(mt->choices, media_type))
        err = msg_create(86796, 32012, "'%s' is an incorrect '%s'.", ARGDESC_STRING,
                         media_type ? media_type : "", ARGDESC_LITERAL, "2830:media type");
    // The attribute description and its choices lie inside info, so info is freed only after the
    // checks.
    resinfo_free(info);
    return err;
}

// Asks the server on the local host for the device resources and looks for the volume among them,
// comparing with case. A failed query or a null volume answers 0.
int is_mounted(const char *volume)
{
    char local[256];
    attr *q = attrlist_build("type", "QVR device", nullptr, nullptr);
    attr *sel = attrlist_build("volume name", nullptr, nullptr);
    reslist *r = nullptr;
    errinfo *err = qvr_resdb_query_count(qj_getlocalhost(local, sizeof local), q, sel, kNoLimit,
                                         &r);
    attrlist_free(q);
    attrlist_free(sel);
    int yes = 0;
    if (err)
        err_free(err);
    else
        for (const reslist *d = r; d && !yes && volume; d = d->next)
            if (const char *v = first_value(d->res.attrs, "volume name"))
                yes = std::strcmp(v, volume) == 0;
    reslist_free(r);
    return yes;
}

// One physical device can be defined several times under the same hardware id, and work on one
// instance blocks the others. The routine collects the instances, then looks for an operation or a
// volume on each of them, and asks the jukebox about volumes in the sibling instances. Where a
// needed query fails or finds nothing, it answers busy, so a device is free only when that has
// been shown.
int is_instance_busy(resdb *db, const char *device, const char *hardware_id)
{
    char *own_id = nullptr;
    if (!hardware_id) {
        reslist *r = nullptr;
        errinfo *err = query(db, "QVR device", "name", device, 1, &r, "hardware id");
        if (err || !r) {
            err_free(err);
            return 1;
        }
        // Copied because the resource is freed next. An empty id leaves own_id null, and the
        // device is then checked by name alone.
        if (const char *h = first_value(r->res.attrs, "hardware id"); h && *h)
            own_id = xstrdup(h);
        reslist_free(r);
        hardware_id = own_id;
    }
    const bool by_id = hardware_id && *hardware_id;
    reslist *inst = nullptr;
    // The same attributes are fetched either way; only the match differs, the hardware id bringing
    // in the sibling instances.
    errinfo *err = by_id
                       ? query(db, "QVR device", "hardware id", hardware_id, kNoLimit, &inst,
                               "name", "QVR operation", "volume operation", "volume id",
                               "jukebox device")
                       : query(db, "QVR device", "name", device, kNoLimit, &inst, "name",
                               "QVR operation", "volume operation", "volume id", "jukebox device");
    int busy = 0;
    reslist *jukebox = nullptr;
    if (err || !inst) {
        err_free(err);
        // The first instance tells whether the device sits in a jukebox. If it does, the jukebox
        // resource must be found for the loaded volumes to be checked.
        busy = 1;
    } else if (const char *jb = first_value(inst->res.attrs, "jukebox device");
               jb && std::strcmp(jb, "Yes") == 0) {
        attr *q = attrlist_build("type", "QVR jukebox", nullptr, "devices", device, nullptr,
                                 nullptr);
        errinfo *jerr = resdb_query(db, q, nullptr, 1, &jukebox);
        attrlist_free(q);
        if (jerr || !jukebox) {
            err_free(jerr);
            busy = 1;
        }
    }
    for (const reslist *r = inst; r && !busy; r = r->next) {
        const attr *a = r->res.attrs;
        const attr *op = attrlist_find(a, "QVR operation");
        const attr *vop = attrlist_find(a, "volume operation");
        const attr *vid = attrlist_find(a, "volume id");
        const char *name = first_value(a, "name");
        // An idle instance has both operation attributes present but empty, and a volume id that
        // is empty or "0". A missing attribute counts as busy, since nothing then shows that the
        // device is idle.
        if (!op || op->values || !vop || vop->values || !vid ||
            (vid->values && std::strcmp(vid->values->text, "0") != 0))
            busy = 1;
        else if (by_id && jukebox && name && device && std::strcmp(name, device) != 0 &&
                 is_device_loaded(jukebox, name, nullptr))
            busy = 1;
    }
    reslist_free(jukebox);
    reslist_free(inst);
    std::free(own_id);
    return busy;
}

// The caller frees the returned list. Null stands alike for a failed query, an unknown resource
// and an attribute without values.
val *get_res_vl(resdb *db, const char *type, const char *name, const char *attribute)
{
    reslist *r = nullptr;
    if (errinfo *err = query(db, type, "name", name, 1, &r, attribute)) {
        DPRINTF(1, "get_res_vl from resdb_query: %s\n", err->text ? err->text : "");
        err_free(err);
        return nullptr;
    }
    val *out = nullptr;
    if (const attr *a = r ? attrlist_find(r->res.attrs, attribute) : nullptr; a && a->values) {
        // Duplicated because the original values go with the resource list below.
        out = vallist_dup(a->values);
        DPRINTF(2, "get_res_vl %s: %s\n", attribute, a->values->text);
    }
    reslist_free(r);
    return out;
}

val *get_client_vl(resdb *db, const char *client, const char *attribute)
{
    return get_res_vl(db, "QVR client", client, attribute);
}

val *get_snode_vl(resdb *db, const char *snode, const char *attribute)
{
    return get_res_vl(db, "QVR Storage Node", snode, attribute);
}

// The two lists run in parallel: the first volume belongs to the first device, and so on, an empty
// text meaning an empty drive. With volumes "" and V2 for devices d1 and d2, d1 answers 0, d2
// answers 1, and a null device asks for any loaded drive and finds V2. The volume name points into
// the jukebox resource.
int is_device_loaded(const reslist *jukebox, const char *device, const char **volume)
{
    if (!jukebox)
        return 0;
    const attr *vols = attrlist_find(jukebox->res.attrs, "loaded volumes");
    const attr *devs = attrlist_find(jukebox->res.attrs, "devices");
    const val *v = vols ? vols->values : nullptr;
    const val *d = devs ? devs->values : nullptr;
    // Stops at the end of the shorter list, so a device without a volume entry counts as not
    // loaded.
    for (; v && d; v = v->next, d = d->next) {
        if (device && std::strcmp(d->text, device) != 0)
            continue;
        if (v->text[0]) {
            if (volume)
                *volume = v->text;
            return 1;
        }
        // The named device has been found and is empty, so the rest of the list cannot change the
        // answer.
        if (device)
            return 0;
    }
    return 0;
}

// Answers 1 as soon as one device lives on a host other than the jukebox's. An NDMP jukebox names
// its host itself; for others it is the host of the reference device. Devices without a host in
// their name take default_host.
int devs_on_multi_hosts(const attr *jukebox, const val *devices, const char *reference,
                        const char *default_host)
{
    char *jb_host = nullptr;
    if (const char *ndmp = first_value(jukebox, "NDMP jukebox");
        ndmp && std::strcmp(ndmp, "Yes") == 0) {
        const char *h = first_value(jukebox, "NDMP hostname");
        if (!h) {
            msg_print(86782, 35012, MSG_STDERR,
                      "NDMP jukebox host name is missing. This should not happen.\n");
            // Without a host there is nothing to compare with, so after the message the answer is
            // 0.
            return 0;
        }
        jb_host = xstrdup(h);
    } else {
        jb_host = host_of(reference, default_host);
    }
    int answer = 0;
    for (const val *d = devices; d && !answer; d = d->next) {
        char *h = host_of(d->text, default_host);
        answer = similarnames(h, jb_host) ? 0 : 1;
        std::free(h);
    }
    std::free(jb_host);
    DPRINTF(2, "devs_on_multi_hosts returning %d\n", answer);
    return answer;
}

int is_mirror_device(const char *device)
{
    return mirror_cut(device) ? 1 : 0;
}

// Shortens the name in place, so the buffer must be writable. The result points at the new end of
// the string, not at its start; it mainly tells that a suffix was cut. Null means that the name is
// unchanged.
char *strip_mirrordevice_suffix(char *device)
{
    const char *cut = mirror_cut(device);
    if (!cut)
        return nullptr;
    // Turns the read-only position into a writable one by counting from the start of the buffer.
    char *at = device + (cut - device);
    *at = '\0';
    return at;
}

// Only the text after the last dot counts, and with case: VOL1.RO is a mirror, VOL1.RO.1 and
// VOL1.ro are not.
int is_mirror_volume(const char *volume)
{
    const char *dot = volume ? std::strrchr(volume, '.') : nullptr;
    return dot && std::strcmp(dot, ".RO") == 0 ? 1 : 0;
}

// Translates between the two names of a disk volume: VOL1 gives VOL1.RO, and VOL1.RO gives VOL1
// with *readonly set to 1. It answers 0 for other media types and whenever no complete name can be
// formed, and buf may then hold text that is not a companion name.
int get_companion_volname(const vol_t *volume, const ssclone_t *clone, char *buf, size_t size,
                          int *readonly)
{
    if (!volume || !buf || size == 0 || !is_disk_media_type(volume->v_ftype) || !volume->v_name ||
        !volume->v_name[0])
        return 0;
    if (readonly)
        *readonly = 0;
    qj_strlcpy(buf, volume->v_name, size);
    // The clone's flag can mark the volume as a mirror even when its name lacks the suffix. No
    // name can be derived in that case, and the function ends with 0.
    const bool on_mirror = clone && (clone->ssc_flag & 0x40000u);
    if (!on_mirror && !is_mirror_volume(buf)) {
        qj_strlcat(buf, ".RO", size);
        // The suffix and the final null must fit too: VOL1 needs 4 + 3 + 1 = 8 bytes, so size 7
        // fails although buf has been filled.
        return std::strlen(volume->v_name) + 3 < size ? 1 : 0;
    }
    const size_t n = std::strlen(buf);
    if (n >= 3 && std::strcmp(buf + n - 3, ".RO") == 0) {
        buf[n - 3] = '\0';
        if (readonly)
            *readonly = 1;
        return 1;
    }
    return 0;
}

// Accepts a tilde, digits and a second tilde, after which anything may follow: ~12~data gives 12.
// On failure *number is 0.
int is_temporary_volume(const char *volume, int64_t *number)
{
    if (number)
        *number = 0;
    if (!volume || volume[0] != '~')
        return 0;
    const char *p = volume + 1;
    const char *q = p;
    while (*q >= '0' && *q <= '9')
        ++q;
    // Refuses a name without digits, such as ~~x, and one whose digits are not closed by a tilde.
    if (q == p || *q != '~')
        return 0;
    // Only the digits are handed to the conversion, so the closing tilde cannot disturb it.
    const std::string digits(p, static_cast<size_t>(q - p));
    int error = 0;
    const int64_t n = qj_strtoi64(digits.c_str(), nullptr, 10, &error);
    // Zero is refused as well, so a valid number is at least 1 and cannot be confused with the 0
    // set at the start.
    if (error || n <= 0)
        return 0;
    if (number)
        *number = n;
    return 1;
}

int is_nfs_path(const char *path)
{
    if (!path)
        return 0;
    const char *slash = std::strchr(path, '/');
    const char *colon = std::strrchr(path, ':');
    return slash && colon && colon + 1 == slash && slash[1] != '/' ? 1 : 0;
}

errinfo *valid_zv_disk_path(const char *path)
{
    // Only a leading blank is refused here; blanks further on pass.
    if (!path || !path[0] || path[0] == ' ')
        return msg_create(189241, 15022, "'%s' is not a valid path", ARGDESC_STRING,
                          path ? path : "<NULL>");
    if (std::strchr(path, '\\'))
        return msg_create(189242, 15022, "Character '%s' is invalid in %s path '%s'",
                          ARGDESC_STRING, "\\", ARGDESC_STRING, "Stovane", ARGDESC_STRING, path);
    return nullptr;
}

// Tells whether b begins with a, ignoring case, so the order of the arguments matters: "net" is
// like "Network", but not the other way round. An empty a fits any b.
int islike(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    const size_t n = std::strlen(a);
    return std::strlen(b) >= n && strncasecmp(a, b, n) == 0 ? 1 : 0;
}

int is_bbb_saveset(const attr *attrs, int *vhdx)
{
    if (!attrs)
        return 0;
    // The *WIN_BMR mark overrules the block-based one, so a save set that carries both answers 0.
    if (has_value_nocase(attrs, "*WIN_BMR", "Yes") ||
        !has_value_nocase(attrs, "*BlockBasedBackup", "Yes")) {
        DPRINTF(5, "This save set is not block based backup.\n");
        return 0;
    }
    // The VHDX path is tested first and wins if both exist. With neither path *vhdx keeps the
    // caller's value, which should therefore be set beforehand.
    if (vhdx) {
        if (first_value(attrs, "*VHDX_PATH")) {
            *vhdx = 1;
        } else if (first_value(attrs, "*VHD_PATH")) {
            *vhdx = 0;
            DPRINTF(5, "This block based save sets has VHD format.\n");
        }
    }
    return 1;
}

// The file is looked for on the first call and the answer is kept for the life of the process, so
// creating or removing it later has no effect until a restart.
int is_synthetic_full_disabled()
{
    static std::atomic<int> decided{0};
    static std::atomic<int> disabled{0};
    if (decided.load())
        return disabled.load();
    char path[kPathMax];
    const char *dir = find_qvrdebugdir();
    std::snprintf(path, sizeof path, "%s%c%s", dir ? dir : "", '/', ".disable_synthetic_full");
    const int on = qj_access(path, F_OK) == 0 ? 1 : 0;
    if (on)
        msg_print(99103, 52000, MSG_STDERR,
                  "Synthetic full feature is disabled. To enable the feature remove the file %s "
                  "and restart Corvane server.\n",
                  ARGDESC_FILE, path);
    // Stored before decided, so a thread that sees decided set also reads the final answer and not
    // the initial 0.
    disabled.store(on);
    decided.store(1);
    return on;
}

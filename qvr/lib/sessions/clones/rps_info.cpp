// The rps information record and its XDR form, service types, switches and space recovery.
#include "qvr/lib/sessions/clones/rps_info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/qvrd_resrec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmdb/volop.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

bool_t name(XDR *x, char **s)
{
    return __qjmo_xdr_string(x, s, RPS_NAME_MAX);
}

bool_t opt_rlist(XDR *x, rlist_t **r)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(r), sizeof(rlist_t),
                              reinterpret_cast<xdrproc_t>(xdr_rlist_t));
}

bool_t opt_ssid(XDR *x, qjui_t **id)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(id), sizeof(qjui_t),
                              reinterpret_cast<xdrproc_t>(xdr_qjui_t));
}

bool valid_server(const char *server)
{
    if (!server || !*server)
        return false;
    std::string copy(server);  // the test may strip brackets in place
    return is_validhostname(copy.data()) != 0;
}

}  // namespace

bool_t xdr_rpsop_type(XDR *xdrs, rpsop_type *value)
{
    return __qjmo_xdr_enum(xdrs, value);
}

bool_t xdr_rps_info_t(XDR *xdrs, rps_info_t *p)
{
    if (xdrs->x_op == XDR_FREE) {
        // Every item, whatever a failed decode left behind.
        name(xdrs, &p->rps_server);
        name(xdrs, &p->rps_name2);
        name(xdrs, &p->rps_name3);
        xdr_attrlist_p(xdrs, &p->rps_al1);
        xdr_attrlist_p(xdrs, &p->rps_al2);
        xdr_attrlist_p(xdrs, &p->rps_al3);
        opt_rlist(xdrs, &p->rps_rlist);
        opt_ssid(xdrs, &p->rps_ssid);
        __qjmo_xdr_string(xdrs, &p->rps_text, ~0u);
        xdr_attrlist_p(xdrs, &p->rps_al4);
        return TRUE;
    }
    return name(xdrs, &p->rps_server) && name(xdrs, &p->rps_name2) && name(xdrs, &p->rps_name3) &&
           xdr_attrlist_p(xdrs, &p->rps_al1) && xdr_attrlist_p(xdrs, &p->rps_al2) &&
           xdr_attrlist_p(xdrs, &p->rps_al3) && opt_rlist(xdrs, &p->rps_rlist) &&
           opt_ssid(xdrs, &p->rps_ssid) && __qjmo_xdr_int64_t(xdrs, &p->rps_hyper1) &&
           __qjmo_xdr_int32_t(xdrs, &p->rps_int1) && __qjmo_xdr_int32_t(xdrs, &p->rps_int2) &&
           __qjmo_xdr_uint64_t(xdrs, &p->rps_uhyper) && __qjmo_xdr_int64_t(xdrs, &p->rps_hyper2) &&
           __qjmo_xdr_int64_t(xdrs, &p->rps_hyper3) && __qjmo_xdr_int32_t(xdrs, &p->rps_int3) &&
           __qjmo_xdr_bool(xdrs, &p->rps_flag) && xdr_rpsop_type(xdrs, &p->rps_op) &&
           __qjmo_xdr_uint32_t(xdrs, &p->rps_uint) && __qjmo_xdr_string(xdrs, &p->rps_text, ~0u) &&
           __qjmo_xdr_int32_t(xdrs, &p->rps_int4) && xdr_attrlist_p(xdrs, &p->rps_al4);
}

void free_rps_info(rps_info_t *info)
{
    if (!info)
        return;
    xdr_rps_info_t(&__xdr, info);
    std::free(info);
}

errinfo *encode_rps_info(const rps_info_t *info, char **buffer_out, uint32_t *length_out)
{
    if (!info || !buffer_out || !length_out)
        return msg_create(0, 50000, "Incorrect parm to encode_rps_info\n");
    *buffer_out = nullptr;
    *length_out = 0;
    auto *rec = const_cast<rps_info_t *>(info);
    const uint64_t size = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_rps_info_t), rec);
    char *buf = size && size < 0x7fffffff ? static_cast<char *>(std::malloc(size)) : nullptr;
    XDR x{};
    bool ok = false;
    uint32_t len = 0;
    if (buf) {
        __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_ENCODE);
        const uint32_t start = XDR_GETPOS(&x);
        ok = xdr_rps_info_t(&x, rec);
        len = XDR_GETPOS(&x) - start;
        XDR_DESTROY(&x);
    }
    if (!ok) {
        std::free(buf);
        return msg_create(71302, 50000, "Unable to encode rps_info_t\n");
    }
    *buffer_out = buf;
    *length_out = len;
    DPRINTF(3, "encode_rps_info: sizeof input rps_info=%u, sizeof xdr'd rps_info=%u\n",
            static_cast<unsigned>(sizeof(rps_info_t)), len);
    return nullptr;
}

errinfo *decode_rps_info(const char *buffer, uint32_t length, rps_info_t **info_out)
{
    if (!info_out || *info_out)
        return msg_create(0, 50000, "Incorrect parm to decode_rps_info\n");
    auto *info = static_cast<rps_info_t *>(std::calloc(1, sizeof(rps_info_t)));
    if (!info)
        return msg_create(71298, 50000, "Unable to decode the input information\n");
    XDR x{};
    bool ok = false;
    if (buffer && length <= 0x7fffffff) {
        __qjmo_xdrmem_create(&x, const_cast<char *>(buffer), static_cast<int>(length), XDR_DECODE);
        ok = xdr_rps_info_t(&x, info);
        XDR_DESTROY(&x);
    }
    errinfo *err = nullptr;
    if (!ok)
        err = msg_create(71298, 50000, "Unable to decode the input information\n");
    else if (!valid_server(info->rps_server))
        err = msg_create(71299, 50000, "Server name is NULL or not valid.\n");
    else if (info->rps_op < RPSOP_FIRST || info->rps_op > RPSOP_LAST)
        err = msg_create(71784, 50000, "Unsupported rpsop_type (%d) in decode_rps_info, exiting\n",
                         ARGDESC_INT, inttostr(info->rps_op));
    if (err) {
        free_rps_info(info);
        return err;
    }
    *info_out = info;
    return nullptr;
}

const char *svctype_tostr(int type)
{
    static const char *const names[] = {"Regular",      "NDMP", "Path2tape",
                                        "File service", "ZV",   "Snapshot SAN",
                                        "Snapshot NAS", "ZVCT", "None"};
    return type >= 0 && type <= 8 ? names[type] : "Unknown";
}

int svctype_snapshot(int type)
{
    return type == 5 || type == 6;
}

int snapset_to_svctype(const ss_t *ss)
{
    if (!ss || !(ss->ss_flags & 0x4000000))
        return 8;
    const char *nas = attrlist_getvalue(ss->ss_al, "NAS device");
    return nas && (nas[0] == 'Y' || nas[0] == 'y') ? 6 : 5;
}

int is_rps_disabled(resdb *db, const char *server)
{
    if (!db && !server)
        return 0;
    attr *q = attrlist_build("type", "QVR", nullptr, nullptr);
    attr *sel = attrlist_build("Disable RPS Clone", nullptr, nullptr);
    reslist *out = nullptr;
    errinfo *err = db ? resdb_query(db, q, sel, 1, &out)
                      : qvr_resdb_query_count(server, q, sel, 1, &out);
    attrlist_free(q);
    attrlist_free(sel);
    int disabled = 0;
    if (err) {
        if (qj_debug_on(1)) {
            char text[1024];
            DPRINTF(1, "Unable to read disable rps clone flag: %s\n",
                    msg_printbuf(err, text, sizeof text, nullptr, 1));
        }
        err_free(err);
    } else if (out) {
        const char *v = attrlist_getvalue(out->res.attrs, "Disable RPS Clone");
        disabled = v && qj_straicmp(v, "Yes") == 0;
    }
    reslist_free(out);
    return disabled;
}

errinfo *do_recoverspace_op(const char *server, val **save_sets, const char *arg, int verbose,
                            int verbosity, qjui_t volid)
{
    if (!save_sets)
        return msg_create(0, 0, "do_recoverspace_op: ss_listp is NULL\n");
    char id[QJUI_STRING_SIZE];
    qjui_to_string(&volid, id, 0);
    int count = 0;
    for (const val *v = *save_sets; v; v = v->next)
        ++count;
    if (verbosity > 3 && count)
        msg_print(116374, 50000, MSG_STDOUT,
                  "do_recoverspace_op(): deleting %d savesets from volume %s.\n", ARGDESC_INT,
                  inttostr(count), ARGDESC_STRING, id);
    reslist *dev = nullptr;
    if (errinfo *err = find_device_for_volop(nullptr, server, volid, &dev, verbosity))
        return err;
    errinfo *err = nullptr;
    const attr *al = dev ? dev->res.attrs : nullptr;
    const char *media = al ? attrlist_getvalue(al, "media type") : nullptr;
    bool allowed = false;
    if (media)
        for (const char *t : {"adv_file", "Stovane", "Gridvane", "Skyvane", "ZV Cloud Tier",
                              "objstr", "file", "guardvane"})
            allowed = allowed || qj_straicmp(media, t) == 0;
    const attr *oparg = al ? attrlist_find(al, "operation arg") : nullptr;
    const char *devname = al ? attrlist_getvalue(al, "name") : nullptr;
    if (!dev) {
        if (vol_t *v = fetchvol_id(&volid, 0)) {
            err = msg_create(6330, 0,
                             "Cannot access volume %s, please mount the volume or verify its "
                             "label.",
                             ARGDESC_VOLUME, v->v_name ? v->v_name : "");
            vol_rec_free(v);
        } else {
            err = msg_create(6329, 0,
                             "Cannot access volid %s, please mount the volume or verify its "
                             "label.",
                             ARGDESC_STRING, id);
        }
    } else if (!media || !*media) {
        err = msg_create(32368, 30012, "can not find attribute %s.", ARGDESC_ATTRIBUTE,
                         "media type");
    } else if (!allowed) {
        err = msg_create(202480, 0,
                         "Space can only be recovered from Stovane, Gridvane, adv_file and file "
                         "type devices.");
    } else if (!oparg) {
        err = msg_create(32368, 30012, "can not find attribute %s.", ARGDESC_ATTRIBUTE,
                         "operation arg");
    } else if (!devname || !*devname) {
        err = msg_create(6332, 30012, "volume %s, is not accessible by any device.", ARGDESC_STRING,
                         id);
    } else {
        // The save sets become the device's operation arguments.
        attrlist_setlist_nodup(&dev->res.attrs, "operation arg", *save_sets);
        *save_sets = nullptr;
        const std::string device(devname);
        err = qvr_rap_volop(server, "Recover space", device.c_str(), &dev, verbose, arg);
    }
    reslist_free(dev);
    return err;
}

int is_rps_clone_capable(CLIENT *server_client)
{
    if (!server_client)
        return 0;
    snode_capabilities_list first{};
    if (!clntqvr_get_snode_capabilities_2(server_client, &first))
        return 0;
    int capable = 1;
    for (const snode_capabilities_list *n = &first; n && capable; n = n->next) {
        const char *ready = attrlist_getvalue(n->attrs, "ready");
        if (!ready || qj_straicmp(ready, "Yes") != 0)
            continue;
        const char *flags = attrlist_getvalue(n->attrs, "storage node availability flags");
        if (!flags)
            continue;
        char *end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(flags, &end, 10);
        if (errno || end == flags || *end || *flags == '-' || !(v & 0x40))
            capable = 0;
    }
    xdr_snode_capabilities_list(&__xdr, &first);
    return capable;
}

namespace {

// The first value of ss's "save set bundle", or absent.
const char *bundle_of(const ss_t *ss)
{
    const attr *a = attrlist_find(ss->ss_al, "save set bundle");
    return a && a->values ? a->values->text : nullptr;
}

}  // namespace

int add_ssbundle_save_sets(const ss_t *ss, const vol_t *volume, ssbundle_cache_t **bundle_cache,
                           const ss_lst *selected, val **save_set_texts, val **other_texts,
                           int32_t (*parse_id)(const char *text, qjui_t *id, char **end))
{
    if (!ss || !volume || !bundle_cache || !save_set_texts || !parse_id)
        return 0;
    const char *bundle = bundle_of(ss);
    if (!bundle)
        return 1;
    ssbundle_cache_t **slot = bundle_cache;
    while (*slot && qjui_cmp(&(*slot)->volid, &volume->v_volid) != 0)
        slot = &(*slot)->next;
    if (!*slot) {
        auto *node = static_cast<ssbundle_cache_t *>(std::calloc(1, sizeof(ssbundle_cache_t)));
        if (!node)
            return 0;
        node->volid = volume->v_volid;
        node->covers = fetchcvr_ids(volume->v_ssids.ssids_t_len, volume->v_ssids.ssids_t_val, 1);
        *slot = node;
    }
    for (const ss_lst *l = (*slot)->covers; l; l = l->next) {
        const ss_t *cover = l->ss;
        if (!cover || qjui_cmp(&cover->ss_ssid, &ss->ss_ssid) == 0)
            continue;
        const char *theirs = bundle_of(cover);
        if (!theirs || std::strcmp(theirs, bundle) != 0)
            continue;
        bool known = false;
        for (const val *v = *save_set_texts; v && !known; v = v->next) {
            qjui_t id{};
            char *end = nullptr;
            if (parse_id(v->text, &id, &end) < 0)
                return 0;
            known = qjui_cmp(&id, &cover->ss_ssid) == 0;
        }
        for (const ss_lst *s = selected; s && !known; s = s->next)
            known = s->ss && qjui_cmp(&s->ss->ss_ssid, &cover->ss_ssid) == 0;
        if (known)
            continue;
        char buf[QJUI_STRING_SIZE];
        const char *text = qjui_to_string(&cover->ss_ssid, buf, 0);
        vallist_add(save_set_texts, text);
        if (other_texts)
            vallist_add(other_texts, text);
    }
    return 1;
}

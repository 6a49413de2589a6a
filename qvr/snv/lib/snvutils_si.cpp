// Server-independent snapshot deletion and the check that a snapshot plug-in loads.
#include "qvr/snv/lib/snvutils_si.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "qvr/lib/snap/snap_subr_run.h"
#include "qvr/storage/lib/SNVLogger.h"
#include "qvr/storage/ssm/client/SSServiceProvider.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "liblocal/text/qjtime.h"

namespace {

const char *first(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool is_true(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && attr_to_bool(a, 0);
}

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// A process without a logger gets one named after the agent's daemon, set
// up from a copy of the attributes that carries the process debug level and
// a debug id of its own.
void ensure_logger(const attr *attrs, bool embedded)
{
    if (logger)
        return;
    attr *copy = attrlist_dup(attrs);
    if (!attrlist_find(copy, "QVR_SNV_DEBUG_LEVEL") && Debug >= 1) {
        const std::string level = std::to_string(Debug);
        attrlist_set(&copy, "QVR_DEBUG_LEVEL", level.c_str());
        if (Debug > 3)
            attrlist_set(&copy, "QVR_SNV_DEBUG_LEVEL", level.c_str());
    }
    if (!attrlist_find(copy, "QVR_SNV_DEBUG_ID")) {
        qjui_t id{};
        qjui_create(&id, 6, static_cast<uint32_t>(qj_time(nullptr)));
        char text[QJUI_STRING_SIZE];
        attrlist_set(&copy, "QVR_SNV_DEBUG_ID", qjui_to_string(&id, text, 2));
    }
    auto *l = new SNVLogger;
    logger = l;
    if (embedded)
        l->init("zvbsmd", copy, 1, 8);
    else
        l->init("zvbsmd", copy);
    attrlist_free(copy);
}

// Providers are never released (their snapshot objects and loaded
// libraries outlive them); kept here so that they stay reachable.
SSServiceProvider *kept_provider()
{
    static std::mutex lock;
    static auto *kept = new std::vector<SSServiceProvider *>;
    std::lock_guard<std::mutex> g(lock);
    kept->push_back(new SSServiceProvider);
    return kept->back();
}

void add_tail(val **list, const char *text)
{
    if (*list)
        vallist_add_tail(*list, text);
    else
        *list = val_new(text);
}

errinfo *open_mmdb(const char *client, attr *attrs, int appId)
{
    mmdb_server(client);
    mmdb_control(1);
    mmdb_set_server_independent(1, attrs);
    set_client_namespace(static_cast<uint32_t>(appId));
    // The appliance-resident records lie below the application id.
    qvr_t *t = get_qvr_t_varp();
    t->qvr_appid = static_cast<uint32_t>(appId);
    t->zv_index_appid = appId;
    return mmdb_pconn(attrs);
}

ss_t *fetch(const qjui_t *id)
{
    return fetchss_id(id, 1);
}

errinfo *siblings(const char *client, const char *handle, int64_t time, val **ids)
{
    attr *q = attrlist_build("*snapid", handle, nullptr, nullptr);
    mmdb_range range{time - 86400, time + 86400, 0};
    ssr_rslt *r = query_pit_ssl(client, nullptr, q, &range, 0, nullptr, nullptr, 0);
    attrlist_free(q);
    errinfo *e = nullptr;
    if (!r || r->status != 2) {
        e = msg_create(165019, 2,
                       "No entries found in media database for given snap handle [%s]; %s\n",
                       ARGDESC_STRING, handle, ARGDESC_STRING, r && r->err.text ? r->err.text : "");
    } else if (!r->list || !r->list->ss || !(r->list->ss->ss_flags & 0x4000000)) {
        e = msg_create(127172, 2, "No entries found in media database for given snap handle [%s]\n",
                       ARGDESC_STRING, handle);
    } else {
        msg_print(166786, 0, 8, "SS RECORDs found in the list:\n");
        char b[QJUI_STRING_SIZE];
        for (const ss_lst *l = r->list; l; l = l->next) {
            msg_print(1092, 0, 8, "%ld\n", ARGDESC_LONG,
                      longtostr(static_cast<long>(l->ss->ss_time)));
            add_tail(ids, qjui_to_string(&l->ss->ss_ssid, b, 2));
        }
    }
    if (r)
        ssr_free(r);
    return e;
}

bool has(const val *list, const char *text)
{
    for (; list; list = list->next)
        if (!std::strcmp(list->text, text))
            return true;
    return false;
}

void drop(val **list, const char *text)
{
    for (val **p = list; *p; p = &(*p)->next)
        if (!std::strcmp((*p)->text, text)) {
            val *gone = *p;
            *p = gone->next;
            gone->next = nullptr;
            val_free(gone);
            return;
        }
}

void append(std::string &summary, const std::string &text)
{
    if (summary.size() < 1023)
        summary += text.substr(0, 1023 - summary.size());
}

std::string fmt(const char *f, const char *a, const char *b = "")
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

}  // namespace

void free_SMGR_snapshot_opts_data(SMGR_snapshot_opts_data *o)
{
    if (!o)
        return;
    std::free(o->buffer);
    std::free(o->type);
    std::free(o->subtype);
    attrlist_free(o->attrs);
    std::memset(o, 0, sizeof *o);
}

errinfo *create_snap_using_handle(const char *handle, SMGR_snapshot_opts_data *opts,
                                  ISnapshot *&snapshot)
{
    SNV_DEBUG(7, 0, "Entering %s\n", "create_snap_using_handle");
    delete snapshot;
    snapshot = nullptr;
    errinfo *out = nullptr;
    {
        SSServiceProvider &provider = *kept_provider();
        provider.init(opts->attrs, nullptr);
        GenError *g = provider.getSnapshotInstance(opts->type, opts->subtype, snapshot, 0);
        if (g || !snapshot) {
            out = msg_create(127176, 2, "Failed to initialize SCM for %s: %s\n", ARGDESC_STRING,
                             opts->type ? opts->type : "", ARGDESC_STRING,
                             g ? g->getErrMsg() : "NULL");
            msg_post(10, out);
            delete g;
            delete snapshot;
            snapshot = nullptr;
        }
    }
    if (snapshot) {
        SCInitStruct init;
        init.handle_ = new SCSnapshotHandle(handle, opts->buffer);
        init.attrs_ = opts->attrs;
        if (SSError *e = snapshot->init(&init)) {
            out = msg_create(165021, 2, "Init of SC module failed for %s, %s:\n", ARGDESC_STRING,
                             opts->type ? opts->type : "", ARGDESC_STRING, e->getErrMsg());
            msg_post(10, out);
            delete e;
        }
        delete init.handle_;
    }
    SNV_DEBUG(7, 0, "Leaving %s\n", "create_snap_using_handle");
    return out;
}

errinfo *delete_ss_index_entries(const char *client, int appId, attr *attrs, const ss_t *ss)
{
    qjmosvc_parms parms{};
    parms.host = dup_or_null(client);
    parms.attrs = attrlist_dup(attrs);
    // The index front end takes the appliance's only for this spelling;
    // every true value means the appliance to the media database.
    const bool appliance = is_true(attrs, "Server independent client direct");
    if (appliance)
        attrlist_set(&parms.attrs, "Server independent client direct", "True");
    if (const char *sub = first(ss->ss_al, "index subspace"))
        attrlist_set(&parms.attrs, "index subspace", sub);
    CLIENT *conn = nullptr;
    index_handle_t *h = nullptr;
    errinfo *e = index_pconn(&parms, nullptr, &conn);
    if (!e)
        e = index_start(conn, client, static_cast<uint32_t>(appId), 2, 1, &h);
    // An appliance session owns its connection: ending it releases both.
    if (!e && appliance)
        conn = nullptr;
    if (!e) {
        int64_t t = ss->ss_time;
        qvrfx_times times{1, &t};
        e = index_delete_ss(h, &times, 1);
        errinfo *end = index_end(h, e ? 0 : 1);
        if (!e)
            e = end;
    }
    std::free(parms.host);
    attrlist_free(parms.attrs);
    if (conn)
        clnt_destroy_with_auth(&conn);
    return e;
}

errinfo *SMGR_DeleteSnapshot_SI_internal(const char *client, attr *attrs, int appId, val *ssids,
                                         val **failed)
{
    SNV_DEBUG(5, 0, "Entering SMGR_DeleteSnapshot_SI\n");
    if (!ssids)
        return msg_create(127790, 49999,
                          "Invalid input passed to SMGR_DeleteSnapshot_SI: null ssidList");
    if (!client)
        return msg_create(127791, 49999,
                          "Invalid input passed to SMGR_DeleteSnapshot_SI: null client");
    if (!attrs)
        return msg_create(127792, 49999,
                          "Invalid input passed to SMGR_DeleteSnapshot_SI: null SI_attrs");
    if (!is_true(attrs, "Server independent client direct"))
        return msg_create(
            127793, 49999,
            "Invalid input passed to SMGR_DeleteSnapshot_SI: QVRATTR_DFA_SI is missing or false");
    attr *call = attrlist_dup(attrs);
    if (!attrlist_find(call, "auth index"))
        attrlist_set(&call, "auth index", client);
    attrlist_set(&call, "QVR_SNV_SUPPRESS_FRMINIT_ERRORS", "1");
    setenv("SKIP_RWP_DISCOVERWWNMAPPINGS", "1", 1);
    ensure_logger(call, false);
    msg_print(166780, 0, 8,
              "SMGR_DeleteSnapshot(): Deleting snapshot id(s) starting with ssid %s\n",
              ARGDESC_STRING, ssids->text);
    const char *ru = first(call, "rwp username"), *rp = first(call, "rwp password"),
               *rh = first(call, "rwp management host");
    if (ru && rp && rh) {
        const std::string g = std::string(rh) + "@" + ru + "@" + rp;
        attrlist_set(&call, "GVRW_APPLIANCE_NAME", g.c_str());
    }
    const bool physical = !is_true(call, "SMGR_DeleteSnapshot_SI_verifyOnly");
    if (errinfo *e = open_mmdb(client, call, appId)) {
        attrlist_free(call);
        return e;
    }

    SMGR_snapshot_opts_data opts{};
    std::string summary, handle;
    ISnapshot *snapshot = nullptr;
    val *sibs = nullptr;
    errinfo *last = nullptr;
    for (const val *v = ssids; v; v = v->next) {
        const char *id = v->text;
        std::string fail;
        last = nullptr;
        qjui_t uid{};
        qjui_create64(&uid, 17, std::strtoull(id, nullptr, 10));
        ss_t *ss = fetch(&uid);
        char idtext[QJUI_STRING_SIZE];
        if (!ss) {
            msg_print(127166, 2, 8,
                      "Invalid save set id [%s] is provided for delete snapshot operation\n",
                      ARGDESC_STRING, id);
            fail = fmt(" Invalid ssid %s", id);
        } else if (!is_snapset(ss)) {
            msg_print(127167, 2, 8,
                      "Non-snapshot save set id [%s] is provided for delete snapshot operation\n",
                      ARGDESC_STRING, id);
            fail = fmt(" Non-snapshot ssid %s", id);
        } else {
            qjui_to_string(&ss->ss_ssid, idtext, 2);
            bool ready = has(sibs, idtext) && snapshot;
            if (!ready) {
                vallist_free(sibs);
                sibs = nullptr;
                const char *h = first(ss->ss_al, "*snapid");
                handle = h ? h : "unknown";
                free_SMGR_snapshot_opts_data(&opts);
                opts.type = dup_or_null(first(ss->ss_al, "*SnapVendor"));
                opts.buffer = dup_or_null(first(ss->ss_al, "*QVR_SNAPBUFFER"));
                opts.subtype = dup_or_null(first(ss->ss_al, "*SNAP_SUBTYPE"));
                if (opts.type) {
                    attrlist_set(&call, "QVR_SNAP_TYPE", opts.type);
                    msg_print(166781, 0, 8, "ssid %s has snap type [%s]\n", ARGDESC_STRING, id,
                              ARGDESC_STRING, opts.type);
                }
                if (opts.buffer)
                    msg_print(166782, 0, 8, "ssid %s has snap buffer [%s]\n", ARGDESC_STRING, id,
                              ARGDESC_STRING, opts.buffer);
                if (const char *t = first(ss->ss_al, "*QVR_SNAP_TECH")) {
                    attrlist_set(&call, "QVR_SNAP_TECH", std::string(t).c_str());
                    msg_print(166783, 0, 8, "ssid %s has snap tech [%s]\n", ARGDESC_STRING, id,
                              ARGDESC_STRING, t);
                }
                if (opts.subtype)
                    msg_print(166784, 0, 8, "ssid %s has snap subtype [%s]\n", ARGDESC_STRING, id,
                              ARGDESC_STRING, opts.subtype);
                if (!opts.type || !opts.buffer) {
                    msg_print(101100, 5, 10,
                              "Warning: ssid %s from host \"%s\": missing %s, physical snapshot "
                              "cannot be deleted\n",
                              ARGDESC_STRING, id, ARGDESC_STRING,
                              ss->ss_host ? ss->ss_host : "<null>", ARGDESC_STRING,
                              opts.type ? "*QVR_SNAPBUFFER" : "*SnapVendor");
                    msg_print(
                        166785, 2, 8,
                        "Required attributes are missing in the save set record %sfor snapshot "
                        "delete operation\n",
                        ARGDESC_STRING, id);
                    fail = fmt(" Missing attrs for ssid [%s];", id);
                } else {
                    opts.attrs = attrlist_dup(ss->ss_al);
                    for (const attr *a = call; a; a = a->next)
                        attrlist_setlist(&opts.attrs, a->name, a->values);
                    last = create_snap_using_handle(handle.c_str(), &opts, snapshot);
                    if (last) {
                        fail = fmt(" Couldn't create snap handle for ssid [%s]: %s", id,
                                   last->text ? last->text : "");
                    } else if (SSError *ve = snapshot->validate("deleting")) {
                        if (ve->getErrCode() != 21) {
                            msg_print(165018, 2, 10,
                                      "Failed to validate the snapshot [ssid:%s; vendor:%s]; %s",
                                      ARGDESC_STRING, id, ARGDESC_STRING, opts.type, ARGDESC_STRING,
                                      ve->getErrMsg());
                            fail = fmt(" Failed to validate snapshot for ssid [%s] [%s],\n", id,
                                       ve->getErrMsg());
                        } else {
                            msg_print(
                                165017, 2, 10,
                                "The snapshot with snap handle %s [ssid:%s; vendor:%s] is not valid; %s",
                                ARGDESC_STRING, handle.c_str(), ARGDESC_STRING, id, ARGDESC_STRING,
                                opts.type, ARGDESC_STRING, ve->getErrMsg());
                        }
                        delete ve;
                    }
                    if (!last && fail.empty()) {
                        if (errinfo *qe = siblings(client, handle.c_str(), ss->ss_time, &sibs)) {
                            msg_post(8, qe);
                            fail = fmt(" Query failed for ssid [%s],\n", id);
                        } else {
                            ready = true;
                        }
                    }
                }
            }
            if (ready) {
                bool kept = false;
                if (physical && vallist_count(sibs) == 1) {
                    msg_print(166787, 0, 8,
                              "Attempting to delete physical snapshot for the ssid [%s]\n",
                              ARGDESC_STRING, id);
                    if (SSError *de = snapshot->deleteSnapshot()) {
                        msg_print(
                            165020, 5, 10,
                            "Unable to delete physical snapshot with handle %s [ssid %s, vendor %s], %s\n",
                            ARGDESC_STRING, handle.c_str(), ARGDESC_STRING, id, ARGDESC_STRING,
                            opts.type, ARGDESC_STRING, de->getErrMsg());
                        fail = fmt(" Failed to delete snapshot, ssid [%s] [%s],\n", id,
                                   de->getErrMsg());
                        delete de;
                        // The index entries stay: the snapshot still exists.
                        kept = true;
                    } else {
                        msg_print(166788, 0, 8, "Deleted physical snapshot for the ssid [%s]\n",
                                  ARGDESC_STRING, id);
                    }
                    delete snapshot->end();
                }
                if (!kept) {
                    last = physical ? delete_ss_index_entries(client, appId, call, ss) : nullptr;
                    if (!last) {
                        drop(&sibs, idtext);
                    } else {
                        msg_print(127174, 2, 8,
                                  "Delete of save set record [%s] failed with error [%s]\n",
                                  ARGDESC_STRING, id, ARGDESC_STRING, last->text ? last->text : "");
                        fail = fmt(" Failed to delete mmdb record for ssid [%s] [%s],\n", id,
                                   last->text ? last->text : "");
                    }
                }
            }
        }
        if (ss)
            ss_rec_free(ss);
        if (!fail.empty()) {
            append(summary, fail);
            if (failed)
                add_tail(failed, id);
        }
    }
    free_SMGR_snapshot_opts_data(&opts);
    delete snapshot;
    vallist_free(sibs);
    attrlist_free(call);
    errinfo *result = last;
    if (!result && summary.size() > 8)
        result = msg_create(127175, 49999, "Unable to delete one or more save sets, %s",
                            ARGDESC_STRING, summary.c_str());
    msg_print(166789, 0, 8, "SMGR_DeleteSnapshot(): Exiting\n");
    return result;
}

errinfo *SMGR_PingStorageArray(attr *attrs)
{
    ensure_logger(attrs, true);
    SNV_DEBUG(5, 0, "Entering SMGR_PingStorageArray\n");
    errinfo *out = nullptr;
    const char *type = attrs ? first(attrs, "QVR_SNAP_TYPE") : nullptr;
    if (!attrs) {
        out = msg_create(154316, 4999, "Invalid input passed to SMGR_PingStorageArray: null attrs");
    } else if (!type ||
               (strcasecmp(type, "guardvane") && strcasecmp(type, "ostrelrwp") &&
                strcasecmp(type, "ostrel-flashvane") && strcasecmp(type, "ostrel-cellvane"))) {
        out = msg_create(154317, 4999, "Invalid QVR_SNAP_TYPE passed to SMGR_PingStorageArray");
    } else {
        attr *copy = attrlist_dup(attrs);
        const std::string t = type;
        if (is_true(copy, "Server independent client direct") &&
            !attrlist_find(copy, "GVRW_APPLIANCE_NAME")) {
            const char *h = first(copy, "rwp management host"), *u = first(copy, "rwp username"),
                       *p = first(copy, "rwp password");
            if (h && u && p)
                attrlist_set(&copy, "GVRW_APPLIANCE_NAME",
                             (std::string(h) + "@" + u + "@" + p).c_str());
        }
        if (!strcasecmp(t.c_str(), "guardvane") && !attrlist_find(copy, "QVR_SNAP_TECH"))
            attrlist_set(&copy, "QVR_SNAP_TECH", "RWP_CDP");
        ISnapshot *snapshot = nullptr;
        GenError *g = nullptr;
        {
            SSServiceProvider &provider = *kept_provider();
            provider.init(copy, nullptr);
            g = provider.getSnapshotInstance(t.c_str(), "COW", snapshot, 0);
        }
        if (g || !snapshot) {
            out = msg_create(148746, 15022, "Failed to initialize SCM : %s", ARGDESC_STRING,
                             g ? g->getErrMsg() : "NULL");
            delete g;
        } else {
            SCInitStruct init;
            init.attrs_ = copy;
            if (SSError *e = snapshot->init(&init)) {
                out = msg_create(148747, 4999, "Init of SC module failed, Error:%s", ARGDESC_STRING,
                                 e->getErrMsg());
                delete e;
            }
        }
        delete snapshot;
        attrlist_free(copy);
    }
    SNV_DEBUG(5, 0, "Leaving SMGR_PingStorageArray\n");
    return out;
}

errinfo *SMGR_PingRWP(attr *attrs)
{
    return SMGR_PingStorageArray(attrs);
}

errinfo *SMGR_DeleteSnapshot_SI(const char *client, attr *attrs, int appId, val *ssids,
                                val **failed)
{
    DPRINTF(2, "Entering %s\n", "SMGR_DeleteSnapshot_SI");
    qvr_backup_server_type_set(1);
    std::vector<std::string> args;
    const std::string program = std::string(find_zvxahomedir()) + "/bin/zvbsmd";
    args.push_back(program);
    args.push_back("-DeleteSnapshot_SI");
    args.push_back("-client");
    args.push_back(client ? client : "");
    for (const attr *a = attrs; a; a = a->next)
        for (const val *v = a->values; v; v = v->next)
            if (*v->text) {
                args.push_back("-attr");
                args.push_back(std::string(a->name) + "=" + v->text);
            }
    args.push_back("-appid");
    args.push_back(std::to_string(static_cast<unsigned>(appId)));
    for (const val *v = ssids; v; v = v->next)
        if (*v->text) {
            args.push_back("-ssid");
            args.push_back(v->text);
        }
    const std::string out = std::string(find_qvrtmpdir()) + "/SMGR_DeleteSnapshot_SI." +
                            std::to_string(getpid()) + ".log";
    args.push_back("-output");
    args.push_back(out);
    // The command line for messages, secrets masked.
    std::string line;
    for (size_t i = 0; i < args.size(); i++)
        line += (i && args[i - 1] == "-attr" ? snap_mask_entry(args[i].c_str()) : args[i]) + " ";
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    unlink(out.c_str());
    int status = 0;
    errinfo *e = run_snapcmd(argv.data(), nullptr, nullptr, nullptr, 1, 0, 16, 2, nullptr, &status);
    const int fd = open(out.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string content;
    bool read_ok = fd >= 0;
    if (fd >= 0) {
        char buf[12287];
        size_t got = 0;
        ssize_t n;
        while (got < sizeof buf && (n = read(fd, buf + got, sizeof buf - got)) > 0)
            got += static_cast<size_t>(n);
        read_ok = n >= 0 || got > 0;
        content.assign(buf, got);
        close(fd);
        unlink(out.c_str());
    }
    if (e) {
        if (fd >= 0 && read_ok && !content.empty())
            e = msg_create(e->structext.id, e->code, "%s", ARGDESC_STRING, content.c_str());
        DPRINTF(0, "%s\n", e->text ? e->text : "");
        return e;
    }
    DPRINTF(1, "Successfully ran: %s\n", line.c_str());
    val *ids = snv_parse_failed_ids(content.data(), content.size());
    for (const val *v = ids; v; v = v->next) {
        DPRINTF(1, "Failed to delete ssid %s\n", v->text);
        if (failed)
            add_tail(failed, v->text);
    }
    vallist_free(ids);
    return nullptr;
}

val *snv_parse_failed_ids(const char *text, size_t size)
{
    val *out = nullptr;
    const std::string content(text ? text : "", text ? size : 0);
    size_t at = 0;
    for (size_t nl; (nl = content.find('\n', at)) != std::string::npos; at = nl + 1) {
        // An id is one line of text: a line holding a NUL ends at it.
        const std::string line = content.substr(at, nl - at);
        add_tail(&out, line.c_str());
    }
    return out;
}

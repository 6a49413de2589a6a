// Credentials of the appliance virtual disk behind a Guardvane snapshot.
#include "qvr/snv/lib/snvutils_creds.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "liblocal/fs/qjmount.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/qvr_auth/privileges.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_host.h"
#include "qvr/lib/snap/snap_subr_pit.h"
#include "qvr/storage/lib/SNVLogger.h"

namespace {

std::mutex db_lock;
std::map<std::string, resdb *> connections;

std::mutex plain_lock;
struct plain_creds {
    std::string host, user, password;
    bool known = false;
} plain;

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

void take(char **slot, const char *value)
{
    if (!slot)
        return;
    std::free(*slot);
    *slot = dup_or_null(value);
}

const char *first(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

const char *nonempty(const attr *list, const char *name)
{
    const char *v = first(list, name);
    return v && *v ? v : nullptr;
}

void log_error(errinfo *e)
{
    if (e && logger)
        logger->log(*e, __FILE__, __LINE__);
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

struct kind_desc {
    const char *key_attr;
    const char *media_type;  // absent: any
    const char *label;
};
const kind_desc kinds[] = {
    {"name", nullptr, "device"},
    {"long volume id", nullptr, "volume"},
    {"long volume id", "guardvane", "volume"},
    {"hosts", "guardvane", "Stovane host"},
};

// The first resources of the query through the server's own connection.
errinfo *query_server(const char *server, attr *query, attr *names, reslist **out)
{
    std::lock_guard<std::mutex> g(db_lock);
    const std::string key = server ? server : "";
    resdb *&db = connections[key];
    if (!db) {
        if (errinfo *e = qvr_resdb_net_open(server, &db)) {
            connections.erase(key);
            return e;
        }
    }
    return resdb_query(db, query, names, 134217727, out);
}

const char *vol_text(const qjui_t &id, char *buf, size_t size)
{
    return qjui_to_strn(&id, buf, size, 1);
}

errinfo *invalid()
{
    return msg_create(128214, 15002, "Invalid input to get Stovane volume name access information");
}

bool is_guardvane(const char *type)
{
    return type && strcasecmp(type, "guardvane") == 0;
}

}  // namespace

bool snv_secret_name(const char *name)
{
    if (!name)
        return false;
    std::string up(name);
    for (char &c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *w : {"PASSWORD", "PASSWD", "SECRET", "KEY", "GVRW_APPLIANCE_NAME"})
        if (up.find(w) != std::string::npos)
            return true;
    return false;
}

void snv_print_masked(FILE *out, const attr *list)
{
    for (const attr *a = list; a; a = a->next) {
        std::fprintf(out, "%s:", a->name);
        for (const val *v = a->values; v; v = v->next)
            std::fprintf(out, " %s", snv_secret_name(a->name) ? "*******" : v->text);
        std::fputc('\n', out);
    }
}

void snv_creds_reset()
{
    {
        std::lock_guard<std::mutex> g(db_lock);
        for (auto &[k, db] : connections)
            if (db)
                db->ops->close(db);
        connections.clear();
    }
    std::lock_guard<std::mutex> g(plain_lock);
    plain = plain_creds{};
}

errinfo *query_zv_device_creds(const char *server, int kind, const char *key, char **mediaType,
                               char **host, char **user, char **password, char **path)
{
    if (!key || kind < 0 || kind > ZV_QUERY_BY_HOST)
        return invalid();
    for (char **o : {mediaType, host, user, password, path})
        take(o, nullptr);
    const kind_desc &k = kinds[kind];
    attr *query = attrlist_build("type", "QVR device", nullptr, "media family", "disk", nullptr,
                                 k.key_attr, key, nullptr, nullptr);
    if (k.media_type)
        attrlist_set(&query, "media type", k.media_type);
    attr *names = attrlist_build("name", nullptr, "media type", nullptr, "remote user", nullptr,
                                 "device access information", nullptr, "password", nullptr, "hosts",
                                 nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = query_server(server, query, names, &found);
    attrlist_free(query);
    attrlist_free(names);
    if (e) {
        msg_print(128996, 5, MSG_STDERR, "Unable to perform RAP query err:%s\n", ARGDESC_STRING,
                  text_of(e));
        reslist_free(found);
        return e;
    }
    if (!found)
        return msg_create(133109, 15002,
                          "Unable to get Stovane credential information using %s %s: No "
                          "appropriate device resources were found",
                          ARGDESC_STRING, k.label, ARGDESC_STRING, key);
    const attr *r = found->res.attrs;
    const char *type = first(r, "media type");
    if (!type || (strcasecmp(type, "Stovane") != 0 && strcasecmp(type, "guardvane") != 0)) {
        reslist_free(found);
        return msg_create(130081, 15002, "Device for %s %s is not a Stovane device\n",
                          ARGDESC_STRING, k.label, ARGDESC_STRING, key);
    }
    take(mediaType, type);
    if (const char *h = nonempty(r, "hosts"))
        take(host, h);
    const char *dev = first(r, "name") ? first(r, "name") : "";
    if (path) {
        const char *access = first(r, "device access information");
        // The split host (256 bytes) followed by the path.
        static thread_local char split[256 + 12288];
        std::memset(split, 0, sizeof split);
        if (errinfo *de = snap_get_dev_access_info(access ? access : "", split, 1)) {
            msg_print(130082, 5, MSG_STDERR,
                      "Unable to get device access info from device %s: %s\n", ARGDESC_STRING, dev,
                      ARGDESC_STRING, text_of(de));
            reslist_free(found);
            return de;
        }
        split[255] = split[sizeof split - 1] = '\0';
        if (host && (!*host || !**host))
            take(host, split);
        take(path, split + 256);
    }
    take(password, first(r, "password"));
    take(user, first(r, "remote user"));
    const bool complete = (!mediaType || *mediaType) && (!host || *host) && (!user || *user) &&
                          (!password || *password);
    errinfo *out = complete
                       ? nullptr
                       : msg_create(130083, 15002, "Incomplete Stovane credentials in device %s",
                                    ARGDESC_STRING, dev);
    reslist_free(found);
    return out;
}

errinfo *get_guardvane_device_creds(const char *server, const char *device, char **host,
                                    char **user, char **password, char **path)
{
    if (!server || !device || !host || !user || !password)
        return invalid();
    char *type = nullptr;
    errinfo *e = query_zv_device_creds(server, ZV_QUERY_BY_DEVICE, device, &type, host, user,
                                       password, path);
    if (!e && !is_guardvane(type))
        e = msg_create(130084, 2, "Device \"%s\" is not a Guardvane device", ARGDESC_STRING,
                       device);
    std::free(type);
    return e;
}

errinfo *get_guardvane_host_creds(const char *server, const char *applianceHost, char **user,
                                  char **password, char **path)
{
    if (!server || !applianceHost || !user || !password)
        return invalid();
    char *type = nullptr, *host = nullptr;
    errinfo *e = query_zv_device_creds(server, ZV_QUERY_BY_HOST, applianceHost, &type, &host, user,
                                       password, path);
    if (!e && !is_guardvane(type))
        e = msg_create(130085, 2, "Found device is not a Guardvane device");
    std::free(type);
    std::free(host);
    return e;
}

errinfo *get_guardvane_volume_creds(const char *server, char **host, char **user, char **password,
                                    char **path, qjui_t volumeId)
{
    if (!server || !host || !user || !password)
        return invalid();
    char vid[54];
    vol_text(volumeId, vid, sizeof vid);
    char *type = nullptr;
    errinfo *e = query_zv_device_creds(server, ZV_QUERY_BY_GUARDVANE_VOLUME, vid, &type, host, user,
                                       password, path);
    if (!e && !is_guardvane(type))
        e = msg_create(140174, 2, "Volume id \"%s\" is not associated with a Guardvane device",
                       ARGDESC_STRING, vid);
    std::free(type);
    return e;
}

errinfo *get_ZV_device_accessinfo(const char *server, char **mediaType, char **host, char **user,
                                  char **password, char **path, qjui_t volumeId)
{
    if (!server || !mediaType || !host || !user || !password)
        return msg_create(140175, 15002,
                          "Invalid input to get Stovane VDisk device access information");
    char vid[54];
    vol_text(volumeId, vid, sizeof vid);
    return query_zv_device_creds(server, ZV_QUERY_BY_VOLUME, vid, mediaType, host, user, password,
                                 path);
}

errinfo *get_GVX_volid_from_mediapool(const char *server, const char *pool, qjui_t *volumeId)
{
    if (!pool || !volumeId)
        return msg_create(140173, 15002, "Invalid input to get_GVX_volid_from_mediapool");
    attr *query = attrlist_build("type", "QVR device", nullptr, "volume pool", pool, nullptr,
                                 "media type", "guardvane", nullptr, nullptr);
    attr *names = attrlist_build("long volume id", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = query_server(server, query, names, &found);
    attrlist_free(query);
    attrlist_free(names);
    if (e) {
        reslist_free(found);
        return e;
    }
    if (!found)
        return msg_create(137845, 15002,
                          "No Guardvane devices found in media pool \"%s\" on QVR server \"%s\"\n",
                          ARGDESC_STRING, pool, ARGDESC_STRING, server ? server : "");
    const char *id = nonempty(found->res.attrs, "long volume id");
    if (!id || string_to_qjui(id, volumeId, nullptr) < 0)
        e = msg_create(137846, 15002, "No available devices for pool [%s]\n", ARGDESC_STRING, pool);
    reslist_free(found);
    return e;
}

errinfo *get_ZV_creds_from_tarnel_saveset(const char *server, const ss_t *ss, char **host,
                                          char **user, char **password, char **path)
{
    if (!ss)
        return invalid();
    if (ss->ss_clones.ss_clones_len && ss->ss_clones.ss_clones_val[0].ssc_frag.ssc_frag_len) {
        if (vol_t *v =
                fetchvol_id(&ss->ss_clones.ss_clones_val[0].ssc_frag.ssc_frag_val[0].sf_volid, 0)) {
            errinfo *e = get_guardvane_volume_creds(server, host, user, password, path, v->v_volid);
            vol_rec_free(v);
            return e;
        }
    }
    if (const char *h = first(ss->ss_al, "*zv vdisk host")) {
        errinfo *e = get_guardvane_host_creds(server, h, user, password, path);
        if (!e)
            take(host, h);
        return e;
    }
    if (const char *buf = first(ss->ss_al, "*QVR_SNAPBUFFER")) {
        const char *tech = first(ss->ss_al, "*QVR_SNAP_TECH");
        const bool twin = tech && strcasecmp(tech, "TWINVANE") == 0;
        const char *mark = twin ? "<TargetArrayDev>" : "<tgtZV ip=\"";
        const char *s = std::strstr(buf, mark);
        const char *end = s ? std::strchr(s + std::strlen(mark), twin ? ':' : '"') : nullptr;
        if (end) {
            s += std::strlen(mark);
            const std::string h(s, static_cast<size_t>(end - s));
            errinfo *e = get_guardvane_host_creds(server, h.c_str(), user, password, path);
            if (!e)
                take(host, h.c_str());
            return e;
        }
    }
    char id[QJUI_STRING_SIZE];
    return msg_create(136140, 2,
                      "save set %s does not have the information required to obtain the Stovane "
                      "credentials for Guardvane",
                      ARGDESC_STRING, qjui_to_string(&ss->ss_ssid, id, 2));
}

namespace {

struct creds {
    char *host = nullptr, *user = nullptr, *password = nullptr;
    ~creds()
    {
        std::free(host);
        std::free(user);
        if (password) {
            std::memset(password, 0, std::strlen(password));
            std::free(password);
        }
    }
    void set_on(attr **attrs) const
    {
        attrlist_set(attrs, "zv vdisk host", host);
        attrlist_set(attrs, "zv vdisk username", user);
        attrlist_set(attrs, "zv vdisk password", password);
    }
};

void remember(const char *host, const char *user, const char *password)
{
    std::lock_guard<std::mutex> g(plain_lock);
    plain.host = host;
    plain.user = user;
    plain.password = password;
    plain.known = true;
}

int from_device(attr **attrs, const char *server)
{
    const char *dev = nonempty(*attrs, "guardvane device");
    if (!dev)
        dev = nonempty(*attrs, "QVR_GUARDVANE_DEVICE");
    if (!dev) {
        SNV_DEBUG(
            5, 0,
            "Cannot lookup ZVVDisk credentials since a Guardvane device attribute was not supplied");
        return 0;
    }
    if (!server) {
        SNV_DEBUG(
            5, 0,
            "Cannot use supplied Guardvane device [%s] since the %s attribute was not supplied",
            dev, "QVR_SERVER");
        return 0;
    }
    SNV_DEBUG(5, 0, "Checking for ZVVDISK credentials from Guardvane device [%s]", dev);
    creds c;
    if (errinfo *e = get_guardvane_device_creds(server, dev, &c.host, &c.user, &c.password,
                                                nullptr)) {
        SNV_DEBUG(5, 0, "Could not get ZVVDISK credentials from Guardvane device: %s", text_of(e));
        log_error(e);
        return 0;
    }
    c.set_on(attrs);
    SNV_DEBUG(5, 0, "ZVVDisk credentials obtained from Guardvane device");
    return 1;
}

int from_pool(attr **attrs, const char *server)
{
    const char *name = nullptr, *pool = nullptr;
    for (const char *n :
         {"pit_backup_pool", "QVR_RECOVER_POOL", "QVR_DATA_VOLUME_POOL", "volume pool", "Pool"})
        if ((pool = nonempty(*attrs, n))) {
            name = n;
            break;
        }
    if (!pool) {
        SNV_DEBUG(
            5, 0,
            "Cannot lookup ZVVDisk credentials since a Guardvane pool attribute was not supplied");
        return 0;
    }
    if (!server) {
        SNV_DEBUG(5, 0, "Cannot use [%s=%s] since the %s attribute was not supplied", name, pool,
                  "QVR_SERVER");
        return 0;
    }
    SNV_DEBUG(5, 0, "Checking for ZVVDISK credentials from [%s=%s]", name, pool);
    qjui_t vol{};
    if (errinfo *e = get_GVX_volid_from_mediapool(server, pool, &vol)) {
        SNV_DEBUG(5, 0, "Could not get volume from media pool: %s", text_of(e));
        log_error(e);
        return 0;
    }
    creds c;
    if (errinfo *e = get_guardvane_volume_creds(server, &c.host, &c.user, &c.password, nullptr,
                                                vol)) {
        SNV_DEBUG(5, 0, "Could not get ZVVDISK creds from tarnel volume: %s", text_of(e));
        log_error(e);
        return 0;
    }
    c.set_on(attrs);
    SNV_DEBUG(5, 0, "ZVVDisk credentials obtained from media pool");
    return 1;
}

int from_zv_host(attr **attrs, const char *server)
{
    const char *h = nonempty(*attrs, "zv vdisk host");
    if (!h)
        h = nonempty(*attrs, "*zv vdisk host");
    if (!h) {
        SNV_DEBUG(5, 0, "Cannot lookup ZVVDisk credentials since attribute [%s] was not supplied",
                  "zv vdisk host");
        return 0;
    }
    if (nonempty(*attrs, "zv vdisk username") || nonempty(*attrs, "zv vdisk password")) {
        SNV_DEBUG(
            5, 0,
            "Cannot lookup ZVVDisk credentials by attribute [%s] since [%s] and [%s] were also supplied",
            "zv vdisk host", "zv vdisk username", "zv vdisk password");
        return 0;
    }
    if (!server) {
        SNV_DEBUG(5, 0, "Cannot use [%s=%s] since the %s attribute was not supplied",
                  "zv vdisk host", h, "QVR_SERVER");
        return 0;
    }
    const std::string host = h;
    SNV_DEBUG(5, 0, "Trying to get ZVVDisk credentials from Guardvane device using ZV host [%s]",
              host.c_str());
    creds c;
    if (errinfo *e = get_guardvane_host_creds(server, host.c_str(), &c.user, &c.password,
                                              nullptr)) {
        SNV_DEBUG(5, 0, "Unable to get ZVVDISK credentials from Guardvane host [%s]: %s",
                  host.c_str(), text_of(e));
        log_error(e);
        return 0;
    }
    c.host = strdup(host.c_str());
    c.set_on(attrs);
    SNV_DEBUG(5, 0, "ZVVDisk credentials obtained from Guardvane device using ZV host");
    remember(c.host, c.user, c.password);
    return 1;
}

int from_saveset(attr **attrs, const char *server, const ss_t *ss)
{
    if (!ss) {
        SNV_DEBUG(5, 0,
                  "Cannot lookup ZVVDisk credentials by saveset since a saveset was not provided");
        return 0;
    }
    if (!server) {
        SNV_DEBUG(
            5, 0,
            "Cannot lookup ZVVDisk credentials by saveset since the %s attribute was not provided",
            "QVR_SERVER");
        return 0;
    }
    creds c;
    if (errinfo *e = get_ZV_creds_from_tarnel_saveset(server, ss, &c.host, &c.user, &c.password,
                                                      nullptr)) {
        SNV_DEBUG(5, 0, "setupVDiskCredsFromSaveset: %s", text_of(e));
        return 0;
    }
    c.set_on(attrs);
    SNV_DEBUG(5, 0, "ZVVDisk credentials obtained from Guardvane saveset");
    return 1;
}

int from_supplied(attr **attrs)
{
    const char *hn = "zv vdisk host", *un = "zv vdisk username", *pn = "zv vdisk password";
    const char *h = nonempty(*attrs, hn);
    if (!h)
        h = nonempty(*attrs, hn = "QVR_DFA_SI_ZV_HOST");
    const char *u = h ? nonempty(*attrs, un) : nullptr;
    if (h && !u)
        u = nonempty(*attrs, un = "QVR_DFA_SI_ZV_VDISK_USER");
    const char *p = u ? nonempty(*attrs, pn) : nullptr;
    if (u && !p)
        p = nonempty(*attrs, pn = "QVR_DFA_SI_ZV_VDISK_PASSWORD");
    if (!h || !u || !p) {
        SNV_DEBUG(5, 0,
                  "Specific ZVVDisk credentials were not provided in the supplied attributes");
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(plain_lock);
        if (plain.known && plain.host == h && plain.user == u && plain.password == p) {
            SNV_DEBUG(5, 0, "ZVVDisk credentials previously obtained from supplied attributes");
            return 1;
        }
    }
    const std::string host = h, user = u;
    if (std::strcmp(hn, "zv vdisk host") != 0)
        attrlist_set(attrs, "zv vdisk host", host.c_str());
    if (std::strcmp(un, "zv vdisk username") != 0)
        attrlist_set(attrs, "zv vdisk username", user.c_str());
    attr *pa = attrlist_find(*attrs, pn);
    setrapcryptkey(Rap_builtin_legacy_key);
    rap_crypt_single(pa->values->text);
    const std::string pass = pa->values->text;
    if (std::strcmp(pn, "zv vdisk password") != 0)
        attrlist_set(attrs, "zv vdisk password", pass.c_str());
    SNV_DEBUG(5, 0, "ZVVDisk credentials obtained from supplied attributes");
    remember(host.c_str(), user.c_str(), pass.c_str());
    return 1;
}

// The environment is read by name only: it is never listed.
int from_environment(attr **attrs)
{
    const char *h = std::getenv("ZVVDISK_HOSTNAME");
    const char *u = h ? std::getenv("ZVVDISK_USERNAME") : nullptr;
    const char *p = u ? std::getenv("ZVVDISK_PASSWORD") : nullptr;
    if (!p) {
        SNV_DEBUG(5, 0,
                  "Specific ZVVDisk credentials were not provided in the environment variables");
        return 0;
    }
    attrlist_set(attrs, "zv vdisk host", h);
    attrlist_set(attrs, "zv vdisk username", u);
    attrlist_set(attrs, "zv vdisk password", p);
    if (const char *port = std::getenv("ZVVDISK_PORT"))
        attrlist_set(attrs, "zv vdisk port", port);
    SNV_DEBUG(5, 0, "ZVVDisk credentials obtained from the environment variables");
    return 1;
}

// A non-empty first value of the source becomes the target's; the source
// name leaves the caller's list.
void move_attr(attr **attrs, const attr *from, const char *source, const char *target, bool remove)
{
    const char *v = nonempty(from, source);
    if (!v)
        return;
    const std::string value = v;
    attrlist_set(attrs, target, value.c_str());
    if (remove)
        attr_delete(attrs, source);
}

}  // namespace

int setup_needed_Guardvane_attrs(attr **attrs, const ss_t *ss)
{
    if (!attrs)
        return 0;
    const char *op = first(*attrs, "QVR_SNAP_TYPE");
    if (!op)
        op = first(*attrs, "*SnapVendor");
    const char *sst = ss ? first(ss->ss_al, "*SnapVendor") : nullptr;
    if (!is_guardvane(op) && !is_guardvane(sst)) {
        SNV_DEBUG(5, 0,
                  "This is not a Guardvane operation, ignoring GVX & ZVVDisk credentials setup");
        return 0;
    }
    if (nonempty(*attrs, "QVR_SNAP_METADATA")) {
        const attr *m = attrlist_find(*attrs, "QVR_SNAP_METADATA");
        val *copy = vallist_dup(m->values);
        attrlist_setlist(attrs, "GUARDVANE_DEVICE_GROUP_METADATA", copy);
        attrlist_setlist(attrs, "GUARDVANE_STATIC_IMAGE_METADATA", copy);
        vallist_free(copy);
    }
    char *vm = nullptr;
    if (errinfo *e = get_client_os_vm_string(&vm)) {
        log_error(e);
    } else if (vm) {
        const std::string item = std::string("__HYPERVISOR__=") + vm;
        attrlist_add(attrs, "GUARDVANE_STATIC_IMAGE_METADATA", item.c_str());
    }
    std::free(vm);
    if (ss)
        if (const char *tech = first(ss->ss_al, "*QVR_SNAP_TECH"))
            attrlist_set(attrs, "QVR_SNAP_TECH", std::string(tech).c_str());
    const attr *pv = attrlist_find(*attrs, "QVR_SNV_DO_PIT_VALIDATION");
    if (!pv || !pv->values || !attr_to_bool(pv, 0))
        attrlist_set(attrs, "QVR_SNV_DO_PIT_VALIDATION", "False");
    if (logger && logger->okToLog(7, 0))
        snv_print_masked(stdout, *attrs);
    if (am_i_zvxa_qvrsnapd()) {
        attr_delete(attrs, "QVR_DATA_MOVER");
        return 1;
    }
    const char *sv = first(*attrs, "QVR_SERVER");
    const std::string server_copy = sv ? sv : "";
    const char *server = sv ? server_copy.c_str() : nullptr;
    int ok = from_device(attrs, server) || from_pool(attrs, server) || from_zv_host(attrs, server);
    if (!ok && from_saveset(attrs, server, ss)) {
        ok = 1;
        move_attr(attrs, ss->ss_al, "*zv vdisk restore pool", "zv vdisk restore pool", false);
        move_attr(attrs, ss->ss_al, "*zv vdisk restore devgrp", "zv vdisk restore devgrp", false);
    }
    if (!ok)
        ok = from_supplied(attrs) || from_environment(attrs);
    if (!ok)
        log_error(msg_create(129006, 2, "Unable to determine required Stovane VDisk credentials"));
    move_attr(attrs, *attrs, "QVR_ZV_VDISK_RESTORE_POOLNAME", "zv vdisk restore pool", true);
    move_attr(attrs, *attrs, "QVR_ZV_VDISK_RESTORE_DEVGRPNAME", "zv vdisk restore devgrp", true);
    return ok;
}

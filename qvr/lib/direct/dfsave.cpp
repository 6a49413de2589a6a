// Client Direct save set-up and release: the save set's file found, connected and opened.
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

xdrproc_t xp(bool_t (*f)(XDR *, mm_device_info_v2 *))
{
    return reinterpret_cast<xdrproc_t>(f);
}
xdrproc_t xp(bool_t (*f)(XDR *, dfa_setup_reply *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

void post(errinfo *err)
{
    msg_post(MSG_LOG, err);
    msg_free(err);
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool is_yes(const attr *list, const char *name)
{
    const char *v = first_value(list, name);
    return v && strcasecmp(v, "Yes") == 0;
}

bool empty(const char *s)
{
    return !s || !*s;
}

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

void wipe_free(char *&s)
{
    if (s) {
        std::memset(s, 0, std::strlen(s));
        std::free(s);
    }
    s = nullptr;
}

std::string id_text(const qjui_t *ssid)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_strn(ssid, buf, sizeof buf, 0);
    return buf;
}

// "vault:123" is "vault"; "a:b" stays.
char *user_without_suffix(const char *user)
{
    if (!user)
        return nullptr;
    std::string u(user);
    for (size_t i = 0; i < u.size(); ++i)
        if (u[i] == ':' && i + 1 < u.size() && std::isdigit(static_cast<unsigned char>(u[i + 1]))) {
            u.resize(i);
            break;
        }
    return strdup(u.c_str());
}

bool is_windows_path(const char *p)
{
    if (!p)
        return false;
    const size_t n = std::strlen(p);
    if (n > 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\')
        return true;
    return n > 2 && p[0] == '\\' && p[1] == '\\';
}

bool is_unc(const char *p)
{
    return p && p[0] == '\\' && p[1] == '\\';
}

// host:path (not a drive letter, no '/' before the ':').
bool is_nfs_path(const char *p)
{
    if (!p || is_windows_path(p))
        return false;
    const char *colon = std::strchr(p, ':');
    if (!colon || colon == p)
        return false;
    const char *slash = std::strchr(p, '/');
    return !slash || colon < slash;
}

// The path part of host:path, else the path.
std::string open_path_of(const char *p)
{
    if (!is_nfs_path(p))
        return p;
    dev_access_info info;
    errinfo *e = get_dev_access_info(p, &info, 1);
    if (e) {
        msg_free(e);
        return p;
    }
    return info.path;
}

int max_idle_conns(const attr *attrs)
{
    const char *v = first_value(attrs, "zvlink max idle conns");
    return v && *v ? std::atoi(v) : 1;
}

void release_lock(qj_mutex *m, int &held)
{
    if (held && m)
        qj_mutex_unlock(m);
    held = 0;
}

void free_disk(aftdinfo *&d)
{
    if (!d)
        return;
    if (d->password)
        std::memset(d->password, 0, std::strlen(d->password));
    xfree_aftdinfo(d);
    delete d;
    d = nullptr;
}

// Everything one set-up holds until it ends.
struct setup_run {
    qvr_t *t = nullptr;
    qvr_sc_t *sc = nullptr;
    attr *attrs = nullptr;
    ssid_t ssid{};
    std::string id;
    mm_handle *h = nullptr;
    attr *request = nullptr;
    dfa_setup_reply reply{};
    mm_device_info_v2 info{};
    bool info_got = false;
    dfile_info_t *d = nullptr;
    bool windows = false, dir_mode = false, proxy = false;
    char *user = nullptr, *password = nullptr;
    std::string remembered;  // the file handed back on failure
    std::string used_path;
    int zv_connected = 0, skv_connected = 0;
    spawn_user_context *impersonation = nullptr;

    int run();
    void build_request();
    bool get_file();
    bool make_record();
    bool get_device();
    bool remote_device(bool zv);
    bool appliance_record(char *cut);
    bool cloud_record(char *cut);
    bool disk_device(const char *type);
    bool offers_windows_path(const char *type);
    bool open_file(const char *type);
    void announce(const char *type);
    void fail_cleanup();
    bool appliance(const char *type);
    bool cloud();
    bool disk();
    bool open_zv_or_skv(const fsys_t &h, int flags);
};

bool setup_run::open_zv_or_skv(const fsys_t &fh, int flags)
{
    const char *path = reply.device_path;
    int32_t fd = -1;
    errinfo *err = nullptr;
    if (dir_mode) {
        int64_t dir = 0;
        err = fsys_opendir(&fh, path, &dir);
        if (!err)
            msg_free(fsys_closedir(&fh, dir));
    } else {
        err = fsys_open(&fh, path, flags, 0600, 0, &fd);
    }
    if (err) {
        DPRINTF(1, "fsys_open failed for pathname %s with error %s\n", path, etext(err));
        msg_free(err);
        return false;
    }
    d->fd = dir_mode ? -1 : fd;
    used_path = path;
    return true;
}

bool setup_run::appliance(const char *type)
{
    const bool gs = strcasecmp(type, "Gridvane") == 0;
    if (gs) {
        d->gs = new gsinfo;
        d->gs->storage_unit = dup_or_null(d->zv->storage_unit);
        d->gs->devpath = dup_or_null(d->zv->devpath);
        const attr *ips = attrlist_find(info.di_attrs, "pool access IP");
        d->gs->hosts = ips ? vallist_dup(ips->values) : nullptr;
        d->gs->user = dup_or_null(d->zv->user);
        d->gs->password = dup_or_null(d->zv->password);
        d->gs->client_info = dup_or_null(d->zv->client_info);
        d->scaleout = 1;
    } else {
        d->appliance = 1;
    }
    if (proxy)
        return true;
    if (!dfa_zv_init())
        return false;
    d->zv_session = 1;
    const attr *minimum = attrlist_find(attrs, "Minimum Zvlink version");
    if (minimum && minimum->values && *minimum->values->text) {
        if (errinfo *e = qx_zvcl_min_version(minimum->values->text)) {
            DPRINTF(1, "ZVCL version check failed for Client Direct save of save-set ID '%s': %s\n",
                    id.c_str(), etext(e));
            msg_free(e);
            return false;
        }
    }
    if (Dfa_concurrent_save && !Dfa_concurrent_zv_save && Dfa_zv_save_lock) {
        qj_mutex_lock(Dfa_zv_save_lock);
        d->zv_save_lock = 1;
    }
    if (Quit)
        return false;
    const int idle = t->server_independent ? max_idle_conns(attrs) : (Dfa_resilient_write ? 1 : 0);
    const int verbose = Vflag > 1 ? 1 : 0;
    errinfo *err = gs ? zv_gs_connection_init(d->gs, 0x1000000, 255, 0, 0, 0, 0, verbose)
                      : zv_connection_init(d->zv, 0x1000000, 255, idle, 0, 0, 0, verbose);
    if (err) {
        msg_free(err);
        post(gs ? msg_create(202838, 50000,
                             "Unable to connect to the Stovane Gridvane device for DFA mode.\n")
                : msg_create(199814, 50000,
                             "Unable to connect to the Stovane device for DFA mode.\n"));
        return false;
    }
    zv_connected = 1;
    post(gs ? msg_create(202839, 50000,
                         "Successfully connected to the Stovane Gridvane device for DFA mode.\n")
            : msg_create(199815, 50000,
                         "Successfully connected to the Stovane device for DFA mode.\n"));
    return open_zv_or_skv(dfile_handle(d), O_WRONLY | O_CREAT | O_TRUNC);
}

bool setup_run::cloud()
{
    if (proxy)
        return true;
    if (!dfa_skv_init())
        return false;
    d->skv_session = 1;
    if (Dfa_concurrent_save && !Dfa_concurrent_skv_save && Dfa_skv_save_lock) {
        qj_mutex_lock(Dfa_skv_save_lock);
        d->skv_save_lock = 1;
    }
    if (Quit)
        return false;
    if (errinfo *err = skv_connection_init(d->skv)) {
        DPRINTF(1, "skv_connection_init failed with SKV %s with error %s\n",
                d->skv->host ? d->skv->host : "", etext(err));
        msg_free(err);
        return false;
    }
    skv_connected = 1;
    return open_zv_or_skv(dfile_handle(d), O_WRONLY | O_CREAT | O_TRUNC);
}

bool setup_run::disk()
{
    std::vector<std::string> paths{reply.device_path};
    if (reply.values)
        for (const val *v = *reply.values; v; v = v->next)
            paths.emplace_back(v->text);
    const int close_flag = is_yes(attrs, "keep connection opened") ? 0 : 1;
    fsys_t fh{DEV_TYPE_ADV_FILE, d->disk};
    for (const std::string &p : paths) {
        spawn_user_context *imp = nullptr;
        const int nfs = dfa_connect(&ssid, &fh, p.c_str(), user, password, &imp, nullptr, nullptr,
                                    close_flag);
        d->impersonation = imp;
        d->disk->impersonation = imp;
        const std::string target = d->disk->access_mode == AFTD_ACCESS_NFS ? open_path_of(p.c_str())
                                                                           : p;
        errinfo *err = nullptr;
        int32_t fd = -1;
        if (dir_mode) {
            int64_t dir = 0;
            err = fsys_opendir(&fh, target.c_str(), &dir);
            if (!err)
                msg_free(fsys_closedir(&fh, dir));
        } else {
            err = fsys_open(&fh, target.c_str(), O_WRONLY | O_TRUNC, 0600, 0, &fd);
        }
        if (!err) {
            d->fd = dir_mode ? -1 : fd;
            d->nfs_connected = nfs;
            used_path = target;
            return true;
        }
        msg_free(err);
        DPRINTF(1, "dfsave_setup cannot open file for ssid=%s\n", id.c_str());
        if (nfs) {
            msg_free(fsys_disconnect(&fh));
        } else if (is_unc(p.c_str())) {
            cifs_disconnect(p.c_str());
        }
        std::free(d->disk->nfs_host);
        d->disk->nfs_host = nullptr;
        std::free(d->disk->user);
        d->disk->user = nullptr;
        std::free(d->disk->local_user);
        d->disk->local_user = nullptr;
        wipe_free(d->disk->password);
        d->impersonation = nullptr;
        d->disk->impersonation = nullptr;
    }
    return false;
}

// The request's attributes from the caller's.
void setup_run::build_request()
{
    attrlist_set(&request, "NFS capable", "Yes");
    if (is_yes(attrs, "Windows path needed")) {
        windows = true;
        attrlist_set(&request, "Windows path needed", "Yes");
    }
    if (attrlist_find(attrs, "Twinning session"))
        attrlist_set(&request, "Twinning session", "Yes");
    if (const attr *a = attrlist_find(attrs, "*policy action ZV retention time"))
        attrlist_addlist(&request, a->name, a->values);
    const char *gsc = first_value(attrs, "Gridvane capable");
    if (!gsc || strcasecmp(gsc, "Yes") == 0)
        attrlist_set(&request, "Gridvane capable", "Yes");
    dir_mode = is_yes(attrs, "*SSID directory");
    proxy = is_yes(attrs, "Proxy DFA");
    if (is_yes(attrs, "QVR_RESILIENT_WRITE"))
        Dfa_resilient_write = 1;
    if (t->server_independent) {
        dfa_get_si_attrs(attrs, &request);
        if (const char *auth = first_value(attrs, "auth index"))
            attrlist_set(&request, "auth index", auth);
        attrlist_set(&request, "Server independent savetime",
                     std::to_string(t->sc.sc_savetime).c_str());
    }
}

// The file from the storage daemon, by the traditional set-up when the
// daemon does not know the newer one. false: no file.
bool setup_run::get_file()
{
    if (errinfo *err = mm_direct_file_setup_save(h, &ssid, request, &reply)) {
        const bool procunavail = err->code / 10000 == ERR_TYPE_RPC && err->code % 1000 == 10;
        if (procunavail) {
            post(msg_create(197454, 10000,
                            "Unable to backup using the newer DFA setup mode, for save set ID "
                            "'%s': %s. Attempting the older(traditional) DFA mode of setup.\n",
                            ARGDESC_STRING, id.c_str(), ARGDESC_LITERAL, etext(err)));
            msg_free(err);
            __qjmo_xdr_free(xp(xdr_dfa_setup_reply), &reply);
            reply = dfa_setup_reply{};
            char *name = nullptr;
            if (errinfo *e2 = mm_direct_file_save(h, &ssid, &name)) {
                post(msg_create(197455, 10000,
                                "Unable to setup the DFA backup using traditional mode as well, "
                                "for save set ID '%s': %s.\n",
                                ARGDESC_STRING, id.c_str(), ARGDESC_LITERAL, etext(e2)));
                msg_free(e2);
                return false;
            }
            reply.device_path = name;
        } else {
            post(msg_create(197456, 10000, "Cannot perform DFA backup for save set ID '%s': %s.\n",
                            ARGDESC_STRING, id.c_str(), ARGDESC_LITERAL, etext(err)));
            msg_free(err);
        }
    }
    if (empty(reply.device_path)) {
        post(msg_create(181525, 10000,
                        "Direct File Save Setup did not return filename for ssid=%s, device does "
                        "not support DFA\n",
                        ARGDESC_STRING, id.c_str()));
        return false;
    }
    return true;
}

// The file record with its I/O buffer (and cache for resilient writes).
bool setup_run::make_record()
{
    d = new (std::nothrow) dfile_info_t;
    if (d) {
        d->io_buffer = static_cast<char *>(std::malloc(DFA_IO_BUFFER_SIZE));
        d->io_buffer_size = DFA_IO_BUFFER_SIZE;
        if (Dfa_resilient_write) {
            d->cache = static_cast<char *>(std::calloc(1, DFA_CACHE_SIZE));
            d->cache_size = DFA_CACHE_SIZE;
        }
    }
    if (!d || !d->io_buffer || (Dfa_resilient_write && !d->cache)) {
        post(msg_create(86702, 15000 + ENOMEM,
                        "Unable to allocate memory for direct file or I/O buffer: %s\n",
                        ARGDESC_ERRSTR, std::strerror(ENOMEM)));
        return false;
    }
    d->ssid = ssid;
    d->session = t;
    d->windows_path = windows;
    d->dir_mode = dir_mode;
    d->keep_connection = is_yes(attrs, "keep connection opened");
    return true;
}

// The device's record from the storage daemon, with its type.
bool setup_run::get_device()
{
    errinfo *err = mm_get_device_info_v2(h, request, &info, &ssid);
    attrlist_free(request);
    request = nullptr;
    if (err) {
        post(msg_create(182720, 55000,
                        "Unable to obtain the device information for save set ID '%s': %s.\n",
                        ARGDESC_STRING, id.c_str(), ARGDESC_LITERAL, etext(err)));
        msg_free(err);
        return false;
    }
    info_got = true;
    if (empty(info.di.di_text[3])) {
        post(msg_create(182721, 55000, "Unable to obtain the device type for save set ID '%s'.\n",
                        ARGDESC_STRING, id.c_str()));
        return false;
    }
    user = dup_or_null(info.di.di_text[7]);
    return true;
}

// An appliance or cloud device: its host, path and credentials, unless the
// caller or a checkpoint restart turns Client Direct off.
bool setup_run::remote_device(bool zv)
{
    const mm_device_info &di = info.di;
    const char *dev_host = di.di_text[2];
    const char *dev_path = di.di_text[1];
    if (empty(dev_host) || empty(dev_path)) {
        DPRINTF(1,
                zv ? "mm_get_device_info returned no ZV host or path for ssid=%s\n"
                   : "mm_get_device_info returned no SKV host or path for ssid=%s\n",
                id.c_str());
        return false;
    }
    if (is_yes(attrs, zv ? "Disable DFA-ZV" : "Disable DFA-SKV")) {
        char prog[256] = "";
        qj_get_progname(prog, sizeof prog);
        DPRINTF(1,
                zv ? "DFA save to ZV disabled by application client program '%s'\n"
                   : "DFA save to SKV disabled by application client program '%s'\n",
                prog);
        return false;
    }
    if (t->sc.sc_cr_mode) {
        remembered = reply.device_path;
        post(zv ? msg_create(87132, 50000,
                             "Disabling DFA with Stovane device for save-set ID '%s' since "
                             "checkpoint restart is used.\n",
                             ARGDESC_STRING, id.c_str())
                : msg_create(154114, 50000,
                             "Disabling Direct File Access (DFA) with the Skyvane device for "
                             "save set ID '%s' since checkpoint restart is used.\n",
                             ARGDESC_STRING, id.c_str()));
        return false;
    }
    char *cut = user_without_suffix(di.di_text[7]);
    if (empty(cut))
        post(msg_create(0, 15022,
                        "The Stovane Client Direct process could not obtain the username.\n"));
    if (!di.di_text[8]) {
        post(msg_create(0, 15022,
                        "The Stovane Client Direct process could not obtain the password.\n"));
    } else {
        password = rapdecrypt(di.di_text[8], Rap_builtin_legacy_key);
        if (empty(password))
            post(msg_create(0, 15000 + EINVAL,
                            "ZV device '%s' has no password set for ZV connection.\n",
                            ARGDESC_DEVICE, dev_path));
    }
    return zv ? appliance_record(cut) : cloud_record(cut);
}

// The appliance's record (cut: the user, taken).
bool setup_run::appliance_record(char *cut)
{
    const mm_device_info &di = info.di;
    d->zv = new zvinfo;
    d->zv->cd = -1;
    d->zv->storage_unit = strdup(di.di_text[1]);
    d->zv->host = strdup(di.di_text[2]);
    d->zv->devpath = strdup(di.di_text[1]);
    d->zv->user = cut;
    d->zv->password = dup_or_null(password);
    if (is_yes(attrs, "enable fibre channel")) {
        const char *svc = first_value(attrs, "fibre channel hostname");
        if (empty(svc)) {
            post(msg_create(103114, 15000 + EINVAL,
                            "A fibre channel connection was requested but the fibre "
                            "channel service name was not specified.\n"));
            return false;
        }
        d->zv->fc = 1;
        d->zv->fc_service = strdup(svc);
    }
    if (const char *ci = first_value(attrs, "stovane client information"); !empty(ci))
        d->zv->client_info = strdup(ci);
    remembered = reply.device_path;
    return true;
}

// The cloud gateway's record (cut: the user, taken) with its options.
bool setup_run::cloud_record(char *cut)
{
    const char *dev_host = info.di.di_text[2];
    d->skv = new skvinfo;
    d->skv->host = strdup(dev_host);
    d->skv->devpath = strdup(info.di.di_text[1]);
    d->skv->user = cut;
    d->skv->password = dup_or_null(password);
    val *options = nullptr;
    if (errinfo *e = retrieve_setoptions_from_resdb(&options, dev_host))
        post(e);
    d->skv->options = options;
    static const char *close_attr = "skyvane close connnection upon handle close";
    const char *cc = first_value(attrs, close_attr);
    if (cc && strcasecmp(cc, "True") == 0) {
        d->skv->skv_close_connection_upon_handle_close = 1;
        DPRINTF(1,
                "The attribute '%s' is set to '%s'. Set the option "
                "skv_close_connection_upon_handle_close to TRUE.\n",
                close_attr, cc);
    } else if (cc) {
        DPRINTF(1,
                "The attribute '%s' is set to '%s'. Set the option "
                "skv_close_connection_upon_handle_close to FALSE.\n",
                close_attr, cc);
    } else {
        DPRINTF(1,
                "The attribute '%s' has not been set. Default the option "
                "skv_close_connection_upon_handle_close to FALSE.\n",
                close_attr);
    }
    d->cloud = 1;
    remembered = reply.device_path;
    return true;
}

// A disk device: a file as large as the save set needs.
bool setup_run::disk_device(const char *type)
{
    const mm_device_info &di = info.di;
    rlimit lim{};
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        lim.rlim_cur = RLIM_INFINITY;
        if (lim.rlim_max != RLIM_INFINITY || setrlimit(RLIMIT_FSIZE, &lim) != 0) {
            const int e = lim.rlim_max != RLIM_INFINITY ? EPERM : errno;
            post(msg_create(91246, 12000 + e,
                            "Disabling DFA with '%s' device because the file size limit "
                            "cannot be set to infinity: %s\n",
                            ARGDESC_STRING, type, ARGDESC_ERRSTR, std::strerror(e)));
            remembered = reply.device_path;
            return false;
        }
    }
    d->disk = new aftdinfo;
    d->disk->nfs_cd = -1;
    d->disk->block_size = di.di_num[0];
    if (di.di_text[8])
        password = rapdecrypt(di.di_text[8], Rap_builtin_legacy_key);
    return true;
}

// A caller that needs a Windows path takes the file only where the device
// offers one.
bool setup_run::offers_windows_path(const char *type)
{
    if (!windows)
        return true;
    bool offered = is_windows_path(reply.device_path);
    if (reply.values)
        for (const val *v = *reply.values; v && !offered; v = v->next)
            offered = is_windows_path(v->text);
    if (!offered) {
        const char *dev_host = info.di.di_text[2];
        const char *dev_path = info.di.di_text[1];
        DPRINTF(1,
                "A Windows local or UNC path is required for ssid=%s but not offered by the "
                "device for %s %s volume '%s'.\n",
                id.c_str(), type, dev_host ? dev_host : "", dev_path ? dev_path : "");
        return false;
    }
    return true;
}

// The file opened on its device, or only described to a proxy caller.
bool setup_run::open_file(const char *type)
{
    if (proxy) {
        d->proxy = 1;
        if (d->disk) {
            d->disk->user = dup_or_null(user);
            d->disk->password = dup_or_null(password);
            d->disk->access_mode = is_nfs_path(reply.device_path) ? AFTD_ACCESS_NFS
                                                                  : AFTD_ACCESS_LOCAL;
            d->disk->dirsep = '/';
        } else if (d->zv) {
            appliance(type);  // the flags only: nothing connects in proxy mode
        }
        used_path = reply.device_path;
        return true;
    }
    if (d->zv)
        return appliance(type);
    if (d->skv)
        return cloud();
    return disk();
}

// The session's line and the stream's record of the file.
void setup_run::announce(const char *type)
{
    if (!t->server_independent && !proxy) {
        const char *vol = info.di.di_text[1] ? info.di.di_text[1] : "";
        post(msg_create(129292, 1000,
                        "Successfully established %s save session for save-set ID '%s' (%s:%s) "
                        "with %s volume '%s'.\n",
                        ARGDESC_LITERAL, "84041:Client direct", ARGDESC_STRING, id.c_str(),
                        ARGDESC_STRING, t->sc.qvr_idxname, ARGDESC_STRING,
                        t->sc.ssname_long ? t->sc.ssname_long : t->sc.ssname, ARGDESC_STRING, type,
                        ARGDESC_VOLUME, vol));
    }
    DPRINTF(1, "using DFA save for ssid = %s\n", id.c_str());
    d->path = strdup(used_path.c_str());
    if (proxy)
        d->fd = -1;
    if (sc)
        sc->sc_xdr.x_public = d;
    if (h && h->client) {
        int on = 1;
        CLNT_CONTROL(h->client, CLSET_NODELAY, reinterpret_cast<char *>(&on));
    }
}

int setup_run::run()
{
    build_request();
    if (!get_file() || !make_record() || !get_device())
        return 0;
    const mm_device_info &di = info.di;
    const char *type = di.di_text[3];
    const bool zv = strcasecmp(type, "Stovane") == 0 || strcasecmp(type, "Gridvane") == 0;
    const bool skv = strcasecmp(type, "Skyvane") == 0;
    if (!(zv || skv ? remote_device(zv) : disk_device(type)))
        return 0;
    DPRINTF(1, "Device attribute block size is %lu\n", di.di_num[0]);
    if (di.di_num[0] > 0x10000 && di.di_num[0] <= d->io_buffer_size - 112)
        t->read_size = static_cast<uint32_t>(di.di_num[0]);
    if (!offers_windows_path(type) || !open_file(type))
        return 0;
    announce(type);
    return 1;
}

void setup_run::fail_cleanup()
{
    if (d) {
        if (zv_connected) {
            errinfo *e = d->gs ? zv_gs_connection_fini(d->gs) : zv_connection_fini(d->zv);
            if (e) {
                DPRINTF(1, "dfsave_setup zvcl disconnect error %s\n", etext(e));
                msg_free(e);
            }
        }
        if (skv_connected) {
            if (errinfo *e = skv_connection_fini(d->skv)) {
                DPRINTF(1, "dfsave_setup skcl disconnect error %s\n", etext(e));
                msg_free(e);
            }
        }
        release_lock(Dfa_zv_save_lock, d->zv_save_lock);
        release_lock(Dfa_skv_save_lock, d->skv_save_lock);
        if (d->zv_session)
            dfa_zv_done();
        if (d->skv_session)
            dfa_skv_done();
        d->zv_session = d->skv_session = 0;
    }
    if (!remembered.empty()) {
        if (!mm_direct_file_save_error(h, &ssid, remembered.c_str())) {
            t->sc.sc_mm_failed = 1;
            post(msg_create(86706, 52000,
                            "qvrmmd is unable to recreate file (save-set ID '%s') for backup.\n",
                            ARGDESC_STRING, id.c_str()));
        } else {
            DPRINTF(1, "active file %s recreated by mmd\n", remembered.c_str());
        }
    }
    if (d) {
        d->save_lock = 0;  // released by the caller
        free_dfile_info_t(nullptr, d);
        d = nullptr;
    }
}

}  // namespace

fsys_t dfile_handle(const dfile_info_t *d)
{
    if (d->appliance)
        return {DEV_TYPE_ZV, d->zv};
    if (d->cloud)
        return {DEV_TYPE_SKV, d->skv};
    if (d->scaleout)
        return {DEV_TYPE_GS, d->gs};
    return {DEV_TYPE_ADV_FILE, d->disk};
}

int dfsave_setup(void *scv, attr *attributes, ssid_t *ssidp)
{
    dfsave_write_install();
    qvr_t *t = get_qvr_t_varp();
    t->dfa_save = 0;
    ssid_t ssid{};
    if (ssidp)
        ssid = *ssidp;
    const std::string id = id_text(&ssid);
    if (!dfa_save_init()) {
        DPRINTF(1, "Unable to initialize Client Direct save setup.\n");
        return 0;
    }
    if (Dfa_concurrent_save) {
        if (!Dfa_concurrent_zv_save && !Dfa_zv_save_lock) {
            DPRINTF(1,
                    "Unable to initialize ZVCL lock; skipping attempt to use Client Direct save "
                    "for save-set ID '%s'\n",
                    id.c_str());
            return 0;
        }
        if (!Dfa_concurrent_skv_save && !Dfa_skv_save_lock) {
            DPRINTF(1,
                    "Unable to initialize SKCL lock; skipping attempt to use Client Direct save "
                    "for save-set ID '%s'\n",
                    id.c_str());
            return 0;
        }
    } else if (!Dfa_save_lock) {
        DPRINTF(1,
                "Unable to initialize DFA save lock; skipping attempt to use Client Direct save "
                "for save-set ID '%s'\n",
                id.c_str());
        return 0;
    }
    if (!Dfa_save_allowed) {
        if (is_yes(attributes, "DFA only"))
            DPRINTF(1, "Proceeding with Client Direct save attempt since the application cannot "
                       "use any other method.\n");
        else
            DPRINTF(1, "Skipping attempt to use Client Direct save for save-set ID '%s'\n",
                    id.c_str());
        return 0;
    }
    int save_lock = 0;
    if (!Dfa_concurrent_save) {
        qj_mutex_lock(Dfa_save_lock);
        save_lock = 1;
    }
    setup_run s;
    s.t = t;
    s.sc = static_cast<qvr_sc_t *>(scv);
    s.attrs = attributes;
    s.ssid = ssid;
    s.id = id;
    s.h = t->qvr_mm_handle;
    const int ok = Quit ? 0 : s.run();
    if (ok) {
        s.d->save_lock = save_lock;
        if (s.impersonation && s.impersonation != s.d->impersonation)
            qj_impersonation_end(&s.impersonation);
    } else {
        s.fail_cleanup();
        if (s.impersonation)
            qj_impersonation_end(&s.impersonation);
        release_lock(Dfa_save_lock, save_lock);
    }
    t->dfa_save = ok;
    wipe_free(s.password);
    std::free(s.user);
    if (s.info_got)
        __qjmo_xdr_free(xp(xdr_mm_device_info_v2), &s.info);
    attrlist_free(s.request);
    __qjmo_xdr_free(xp(xdr_dfa_setup_reply), &s.reply);
    return ok;
}

int dfa_connect(const qjui_t *ssid, const fsys_t *handle, const char *path, const char *user,
                const char *password, spawn_user_context **impersonation_out,
                spawn_user_context *user_context, spawn_user_context **saved_context,
                int close_on_handle_close)
{
    (void)saved_context;
    if (!handle || handle->type != DEV_TYPE_ADV_FILE || !handle->info || !path)
        return 0;
    auto *a = static_cast<aftdinfo *>(handle->info);
    const std::string id = ssid ? id_text(ssid) : "";
    if (user && (!a->user || std::strcmp(a->user, user) != 0)) {
        std::free(a->user);
        a->user = strdup(user);
    }
    a->dirsep = '/';
    if (is_nfs_path(path)) {
        a->access_mode = AFTD_ACCESS_NFS;
        if (impersonation_out)
            *impersonation_out = nullptr;
        dev_access_info info;
        if (errinfo *e = get_dev_access_info(path, &info, 1)) {
            DPRINTF(1, "Direct file setup cannot parse NFS path for ssid=%s: %s\n", id.c_str(),
                    etext(e));
            msg_free(e);
            return 0;
        }
        std::free(a->nfs_host);
        a->nfs_host = strdup(info.host);
        char *kept = a->password;
        a->password = const_cast<char *>(password);
        errinfo *e = fsys_connect(handle, info.path, static_cast<uint32_t>(close_on_handle_close));
        a->password = kept;
        if (e) {
            DPRINTF(1, "Direct file setup cannot connect to NFS path for ssid=%s: %s\n", id.c_str(),
                    etext(e));
            msg_free(e);
            return 0;
        }
        return 1;
    }
    a->access_mode = AFTD_ACCESS_LOCAL;
    if (user) {
        std::free(a->user);
        a->user = user_without_suffix(user);
    }
    if (impersonation_out)
        *impersonation_out = user_context;
    return 0;
}

void free_dfile_info_t(qvr_sc_t *holder, dfile_info_t *d)
{
    if (!d)
        return;
    if (d->zv || d->gs) {
        if (d->zv_session) {
            if (d->fd >= 0) {
                const fsys_t fh = dfile_handle(d);
                msg_free(fsys_close(&fh, static_cast<int32_t>(d->fd)));
                d->fd = -1;
            }
            msg_free(d->gs ? zv_gs_connection_fini(d->gs) : zv_connection_fini(d->zv));
            release_lock(Dfa_zv_save_lock, d->zv_save_lock);
            dfa_zv_done();
            d->zv_session = 0;
        }
        if (d->zv) {
            xfree_zvinfo(d->zv);
            delete d->zv;
        }
        if (d->gs) {
            xfree_gsinfo(d->gs);
            delete d->gs;
        }
        d->zv = nullptr;
        d->gs = nullptr;
    }
    if (d->skv) {
        if (d->skv_session) {
            if (d->fd >= 0) {
                const fsys_t fh = dfile_handle(d);
                msg_free(fsys_close(&fh, static_cast<int32_t>(d->fd)));
                d->fd = -1;
            }
            msg_free(skv_connection_fini(d->skv));
            release_lock(Dfa_skv_save_lock, d->skv_save_lock);
            dfa_skv_done();
            d->skv_session = 0;
        }
        xfree_skvinfo(d->skv);
        delete d->skv;
        d->skv = nullptr;
    }
    if (d->disk) {
        fsys_t fh{DEV_TYPE_ADV_FILE, d->disk};
        if (d->fd >= 0) {
            msg_free(fsys_close(&fh, static_cast<int32_t>(d->fd)));
            d->fd = -1;
        }
        if (is_unc(d->path)) {
            if (d->impersonation)
                qj_impersonate(d->impersonation);
            cifs_disconnect(d->path);
            if (d->impersonation)
                qj_unimpersonate();
        } else if (d->nfs_connected) {
            msg_free(fsys_disconnect(&fh));
        }
        if (d->impersonation == d->disk->impersonation)
            d->disk->impersonation = nullptr;
        free_disk(d->disk);
    }
    if (d->impersonation)
        qj_impersonation_end(&d->impersonation);
    std::free(d->path);
    std::free(d->io_buffer);
    std::free(d->cache);
    if (holder && holder->sc_xdr.x_public == d)
        holder->sc_xdr.x_public = nullptr;
    release_lock(Dfa_save_lock, d->save_lock);
    delete d;
}

dfile_info_t *dfa_get_dfile(qvr_t *session)
{
    qvr_t *t = session ? session : get_qvr_t_varp();
    if (!t->dfa_save)
        return nullptr;
    return static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
}

void dfa_set_proxy_size(uint64_t size)
{
    if (dfile_info_t *d = dfa_get_dfile(nullptr)) {
        d->proxy_size = size;
        d->proxy_size_set = 1;
    }
}

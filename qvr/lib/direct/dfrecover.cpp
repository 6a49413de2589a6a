// Client Direct recover set-up and the recover-session information (see
// dfrecover.h).
#include "qvr/lib/direct/dfrecover.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjuser.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Decides whether a recover can read its save-set file directly and, if so, sets up the stream for
// it. The session's attributes and recover list are stored beforehand under the session id;
// df_retrieve then asks the storage daemon for the file and its device, connects, opens the file
// and builds the record that the stream reads through. What is acquired on the way is noted in one
// attempt object, which either hands it to the record or gives it back in release_attempt. The
// stored session information is removed once the attempt is over, whether it worked or not.
template <typename A>
xdrproc_t xp(bool_t (*f)(XDR *, A *))
{
    // Lets one duplicate or free helper serve many XDR types. The cast drops the type check, so
    // the filter named at a call must match the object passed with it.
    return reinterpret_cast<xdrproc_t>(f);
}

// ---- recover-session information ----

struct rs_entry {
    // Entries go in at the head and find takes the first match, so when a session id is set twice
    // the newer entry hides the older one.
    rs_entry *next;
    uint32_t rsid;
    // attrs and rlist are the entry's own copies and are freed with it in free_entry.
    attr *attrs;
    rlist_t *rlist;
};

rs_entry *Rs_list = nullptr;

// Holds Dfa_rs_list_lock for a scope. When the lock does not exist or cannot be taken, held stays
// false, the scope runs without it and the destructor unlocks nothing.
struct list_guard {
    bool held;
    list_guard() : held(Dfa_rs_list_lock && qj_mutex_lock(Dfa_rs_list_lock) == 0) {}
    ~list_guard()
    {
        if (held)
            qj_mutex_unlock(Dfa_rs_list_lock);
    }
};

void free_entry(rs_entry *e)
{
    attrlist_free(e->attrs);
    free_rlist(e->rlist);
    delete e;
}

// Takes no lock itself, so callers hold a list_guard around it. The entry found stays in the list
// and remains owned by it.
rs_entry *find(uint32_t rsid)
{
    for (rs_entry *e = Rs_list; e; e = e->next)
        if (e->rsid == rsid)
            return e;
    return nullptr;
}

// Registers dfa_free_all_rs_info as the cleanup routine before the set-up runs, so the hook is in
// place by the time entries can be added.
bool recover_init()
{
    Dfa_rs_list_cleanup = dfa_free_all_rs_info;
    return dfa_recover_init() != 0;
}

// ---- helpers ----

const char *value_of(const attr *list, const char *name)
{
    // Looks at the first value alone, and an empty text counts as missing. The result points into
    // the list and lasts no longer than it does.
    const attr *a = attrlist_find(list, name);
    return a && a->values && a->values->text[0] ? a->values->text : nullptr;
}

bool is_yes(const attr *list, const char *name)
{
    const char *v = value_of(list, name);
    return v && strcasecmp(v, "Yes") == 0;
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Posts e and then frees it, so the caller must not use it afterwards. Null is ignored.
void post(errinfo *e)
{
    if (!e)
        return;
    msg_post(MSG_LOG, e);
    msg_free(e);
}

bool verbose_post()
{
    return Debug > 0 || (QjTrace & 1u) != 0;
}

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

std::string progname()
{
    char buf[256] = "";
    qj_get_progname(buf, sizeof buf);
    return buf;
}

// The user name cut at the first ':' followed by a digit.
char *cut_user(const char *user)
{
    if (!user || !*user)
        return nullptr;
    std::string u = user;
    // "backup:1001" becomes "backup", while "dom:ann" stays whole because a letter follows the
    // colon. A colon at the very end is kept too.
    for (size_t i = 0; i + 1 < u.size(); ++i)
        if (u[i] == ':' && std::isdigit(static_cast<unsigned char>(u[i + 1]))) {
            u.resize(i);
            break;
        }
    return strdup(u.c_str());
}

// Null or empty text gives null. Otherwise the result is a string of its own that its holder must
// free; the attempt does so through wipe_free.
char *unscramble(const char *text)
{
    if (!text || !*text)
        return nullptr;
    return rapdecrypt(text, Rap_builtin_legacy_key);
}

void wipe_free(char *&s)
{
    if (s) {
        // The text is overwritten before its memory is returned. The pointer is cleared below, so
        // a second call does nothing.
        std::memset(s, 0, std::strlen(s));
        std::free(s);
    }
    s = nullptr;
}

// "zvlink max idle conns" of the session, 1 when absent.
int idle_conns(const attr *attrs)
{
    const char *v = value_of(attrs, "zvlink max idle conns");
    // Text without leading digits gives 0, as atoi does, and not the default of 1.
    return v ? std::atoi(v) : 1;
}

bool is_rpc_procunavail(const errinfo *e)
{
    // Code 20010 matches: 20010 / 10000 is 2 and 20010 % 1000 is 10. run takes this as a daemon
    // that does not offer the set-up call and carries on without its reply.
    return e && e->code / 10000 == 2 && e->code % 1000 == 10;
}

val *alternatives(const dfa_setup_reply &s)
{
    return s.values ? *s.values : nullptr;
}

// host:path (a colon after more than one character and before any '/'; a
// drive letter is not a host).
bool host_path(const char *p)
{
    if (!p)
        return false;
    const char *c = std::strchr(p, ':');
    const char *slash = std::strchr(p, '/');
    // "nas1:/vol" qualifies, with the colon at index 4 and the slash after it. "C:/dir" does not,
    // as its colon is at index 1, and neither does "/a/b:c", where a slash comes first.
    return c && c - p > 1 && (!slash || slash > c);
}

bool native_path(const char *p)
{
    if (!p)
        return false;
    const size_t n = std::strlen(p);
    if (n > 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\')
        return true;
    if (n > 2 && p[0] == '\\' && p[1] == '\\')
        return true;
    // Whatever has no host part counts as native, so a plain path such as /mnt/vol passes along
    // with drive and UNC paths.
    return !host_path(p);
}

// What one attempt holds; released in one place.
struct attempt {
    qvr_t *t = nullptr;
    uint32_t rsid = 0;
    mm_handle *mm = nullptr;
    dfr_clone_stream *clone = nullptr;
    attr *request = nullptr;
    dfa_setup_reply setup{};
    dirct_file_rlist_t retr{};
    mm_device_info_v2 di{};
    // Set when di came from a successful call. After a failed one run has already freed and zeroed
    // it, and release_attempt must not free it again.
    bool have_di = false;
    char idtext[QJUI_STRING_SIZE] = "";
    int native = 0;
    int proxy = 0;
    // The device.
    int kind = 2;  // 1 appliance, 6 scale-out, 4 cloud, 2 disk
    zvinfo *zv = nullptr;
    gsinfo *gs = nullptr;
    skvinfo *skv = nullptr;
    aftdinfo *disk = nullptr;
    char *user = nullptr;
    char *password = nullptr;
    int zv_session = 0, skv_session = 0, connected = 0;
    int zv_lock = 0, skv_lock = 0;
    // Stays -1 until a file or clone stream is open, and for the whole of a proxy attempt, which
    // opens no file.
    int32_t fd = -1;
    int clone_opened = 0;
    // Set by build_record on success. From then on the record owns the file, the connection, the
    // locks and the library sessions, and release_attempt leaves them alone.
    drfile_info_t *rec = nullptr;
};

// Gives things back in the order of their dependence: the file, its connection, the locks, the
// library sessions, and last the device infos that the earlier calls still needed. It runs after a
// success as well and then frees just what the record did not take.
void release_attempt(attempt &a)
{
    if (!a.rec) {
        const bool zvk = a.kind == 1 || a.kind == 6;
        const fsys_t h = zvk ? (a.kind == 1 ? fsys_t{DEV_TYPE_ZV, a.zv} : fsys_t{DEV_TYPE_GS, a.gs})
                         : a.kind == 4 ? fsys_t{DEV_TYPE_SKV, a.skv}
                                       : fsys_t{DEV_TYPE_ADV_FILE, a.disk};
        // Closing the clone stream disposes of the descriptor too, so fd is reset to keep the same
        // file from being closed a second time.
        if (a.clone_opened && a.clone && a.clone->close) {
            msg_free(a.clone->close(a.clone));
            a.clone->is_open = 0;
            a.fd = -1;
        }
        if (a.fd >= 0) {
            if (errinfo *e = fsys_close(&h, a.fd)) {
                // The new message quotes the text of e, so e is freed after the message has been
                // built and posted.
                post(msg_create(93132, e->code, "Unable to close file for save-set ID %s: %s\n",
                                ARGDESC_STRING, a.idtext, ARGDESC_STRING, text_of(e)));
                msg_free(e);
            }
            a.fd = -1;
        }
        if (a.connected) {
            if (a.kind == 1) {
                if (errinfo *e = zv_connection_fini(a.zv)) {
                    post(msg_create(93635, e->code,
                                    "Unable to close the connection to ZV server %s: %s\n",
                                    ARGDESC_HOST, a.zv->host ? a.zv->host : "", ARGDESC_STRING,
                                    text_of(e)));
                    msg_free(e);
                }
            } else if (a.kind == 6) {
                if (errinfo *e = zv_gs_connection_fini(a.gs)) {
                    post(msg_create(202794, e->code,
                                    "Unable to close the connection to ZV Gridvane %s: %s\n",
                                    ARGDESC_HOST, a.zv && a.zv->host ? a.zv->host : "",
                                    ARGDESC_STRING, text_of(e)));
                    msg_free(e);
                }
            } else if (a.kind == 4) {
                if (errinfo *e = skv_connection_fini(a.skv)) {
                    post(msg_create(152478, e->code,
                                    "Unable to close the connection to SKV server %s: %s\n",
                                    ARGDESC_HOST, a.skv->host ? a.skv->host : "", ARGDESC_STRING,
                                    text_of(e)));
                    msg_free(e);
                }
            }
            a.connected = 0;
        }
        if (a.zv_lock && Dfa_zv_recover_lock)
            qj_mutex_unlock(Dfa_zv_recover_lock);
        if (a.skv_lock && Dfa_skv_recover_lock)
            qj_mutex_unlock(Dfa_skv_recover_lock);
        if (a.zv_session)
            dfa_zv_done();
        if (a.skv_session)
            dfa_skv_done();
        if (a.disk) {
            if (a.disk->access_mode == AFTD_ACCESS_NFS)
                msg_free(fsys_disconnect(&h));
            qj_impersonation_end(&a.disk->impersonation);
        }
    }
    // After a success these pointers are null, since build_record moved them. After a failure the
    // attempt still owns them and frees them here.
    if (a.zv) {
        xfree_zvinfo(a.zv);
        delete a.zv;
    }
    if (a.gs) {
        xfree_gsinfo(a.gs);
        delete a.gs;
    }
    if (a.skv) {
        xfree_skvinfo(a.skv);
        delete a.skv;
    }
    if (a.disk) {
        xfree_aftdinfo(a.disk);
        delete a.disk;
    }
    if (a.have_di)
        __qjmo_xdr_free(xp(xdr_mm_device_info_v2), &a.di);
    std::free(a.user);
    wipe_free(a.password);
    attrlist_free(a.request);
    __qjmo_xdr_free(xp(xdr_dfa_setup_reply), &a.setup);
    // dr_list was cleared if the record took it, so this then frees just the remainder of the
    // reply.
    __qjmo_xdr_free(xp(xdr_dirct_file_rlist_t), &a.retr);
}

// Step 15: the record over the open file; the device infos move into it.
bool build_record(attempt &a, const char *path, int stream_mode)
{
    drfile_info_t *r = dfr_record_new();
    if (!r)
        return false;
    r->mm = a.mm;
    r->rsid = a.retr.dr_id;
    r->ssid = a.retr.dr_ssid;
    r->path = dup_or_null(path);
    r->rlist = a.retr.dr_list;
    // Points into rlist, so the chunks live as long as the record's list does. df_read later
    // replaces the pointer with a copy of other chunks.
    r->chunk_list = r->rlist ? r->rlist->chunks : nullptr;
    r->fd = a.fd;
    r->proxy = a.proxy;
    r->stream_mode = stream_mode;
    // A clone stream that was offered but not opened must not be recorded, or the refill would
    // read from it instead of the file.
    r->clone = a.clone_opened ? a.clone : nullptr;
    // The refill does not correct a position that lies before the current chunk, so the stream has
    // to start at the low of the first one.
    if (r->chunk_list && r->chunk_list->rc_list.rc_len > 0)
        r->position = static_cast<int64_t>(r->chunk_list->rc_list.rc_val[0].low);
    switch (a.kind) {
    case 1:
        r->appliance = 1;
        break;
    case 6:
        r->scaleout = 1;
        break;
    case 4:
        r->cloud = 1;
        break;
    default:
        break;
    }
    r->zv = a.zv;
    r->gs = a.gs;
    r->skv = a.skv;
    r->disk = a.disk;
    if (a.kind == 2 && !stream_mode && r->fd >= 0) {
        const fsys_t h = dfr_handle(r);
        // A plain disk file is moved to its first chunk right away, so a file that cannot seek is
        // refused while open_disk can still try another path.
        if (fsys_lseek(&h, 0, r->fd, r->position, SEEK_SET) != r->position) {
            // free_drfile_info_t frees whatever the record points to. Everything borrowed from the
            // attempt is therefore cleared first; otherwise release_attempt would free it a second
            // time.
            r->zv = nullptr;
            r->gs = nullptr;
            r->skv = nullptr;
            r->disk = nullptr;
            r->rlist = nullptr;
            r->fd = -1;
            free_drfile_info_t(&r->stream, a.mm, r);
            return false;
        }
    }
    if (a.kind == 1 || a.kind == 6) {
        // Cuts the size to whole pages: 524312 / 32768 * 32768 is 524288. The global itself
        // changes, so later records allocate the smaller buffer, while this one keeps its larger
        // allocation and buf_size picks the lower value. A size under one page gives 0 and is
        // refused.
        const uint64_t rounded = Dfr_buf_sz / 32768 * 32768;
        if (rounded < 32768) {
            post(msg_create(86690, 55000,
                            "Cannot support DFA recover from Stovane device: buffer size '%lu' is "
                            "too small for QX_ZVCL_PAGE_SIZE '%lu'.\n",
                            ARGDESC_UINT, std::to_string(Dfr_buf_sz).c_str(), ARGDESC_UINT,
                            "32768"));
            r->zv = nullptr;
            r->gs = nullptr;
            r->skv = nullptr;
            r->disk = nullptr;
            r->rlist = nullptr;
            r->fd = -1;
            free_drfile_info_t(&r->stream, a.mm, r);
            return false;
        }
        Dfr_buf_sz = rounded;
    }
    DPRINTF(3, "initial_buf: p=%s, a=%s, Dfr_buf_sz=%s\n",
            std::to_string(reinterpret_cast<uintptr_t>(r->buffer)).c_str(),
            std::to_string(reinterpret_cast<uintptr_t>(r->buffer) % 32768).c_str(),
            std::to_string(Dfr_buf_sz).c_str());
    // Ownership moved.
    a.retr.dr_list = nullptr;
    a.zv = nullptr;
    a.gs = nullptr;
    a.skv = nullptr;
    a.disk = nullptr;
    // The attempt's own flags stay set, but release_attempt skips them once rec is assigned below.
    r->holds_zv_lock = a.zv_lock;
    r->holds_skv_lock = a.skv_lock;
    r->zv_session = a.zv_session;
    r->skv_session = a.skv_session;
    r->connected = a.connected;
    a.rec = r;
    return true;
}

zvinfo *make_zvinfo(attempt &a, const mm_device_info &d)
{
    auto *z = new (std::nothrow) zvinfo{};
    if (!z) {
        post(msg_create(86689, errno + 15000,
                        "Unable to allocate memory for using direct file access to recover data: "
                        "%s\n",
                        ARGDESC_ERRSTR, strerror(errno)));
        return nullptr;
    }
    // Device text 1 serves as both storage unit and path, 2 is the host, 7 the user and 8 the
    // password that still has to be decrypted.
    z->storage_unit = dup_or_null(d.di_text[1]);
    z->host = dup_or_null(d.di_text[2]);
    z->devpath = dup_or_null(d.di_text[1]);
    z->user = cut_user(d.di_text[7]);
    z->password = unscramble(d.di_text[8]);
    // These attributes belong to the stored session entry, which df_retrieve removes before the
    // stream is used. Each text kept in z is therefore duplicated.
    attr *s = dfa_get_rs_attrs(a.rsid);
    if (is_yes(s, "enable fibre channel")) {
        const char *svc = value_of(s, "fibre channel hostname");
        if (!svc) {
            post(msg_create(103114, errno + 15000,
                            "A fibre channel connection was requested but the fibre channel "
                            "service name was not specified.\n"));
            // z is not part of the attempt yet, so release_attempt could not free it and it has to
            // go here.
            xfree_zvinfo(z);
            delete z;
            return nullptr;
        }
        z->fc = 1;
        z->fc_service = strdup(svc);
    }
    if (const char *ci = value_of(s, "stovane client information"))
        z->client_info = strdup(ci);
    if (a.t->server_independent && !is_yes(s, "disable auto recall ss"))
        z->auto_recall = 1;
    return z;
}

// A save set kept as a directory is read through the clone's stream; an
// appliance's (zv) logs the descriptor it got.
errinfo *open_dir_stream(attempt &a, const fsys_t &h, const std::string &path, bool zv,
                         int *stream_mode)
{
    int64_t dir = 0;
    // Opening the directory is a check that it can be reached through this handle. It is closed
    // again at once and no entry is read from it.
    errinfo *e = fsys_opendir(&h, path.c_str(), &dir);
    if (!e)
        msg_free(fsys_closedir(&h, dir));
    if (e)
        return e;
    // Without a clone stream there is no way here to read a directory, so the attempt ends with a
    // code made from EISDIR.
    if (!a.clone || !a.clone->open)
        return msg_create(0, 15000 + EISDIR, "The save set's path is a directory.");
    if (zv)
        DPRINTF(3, "it is clone for SSDF from ZV, open a stream\n");
    else
        DPRINTF(3, "it is clone for SSDF, open a stream\n");
    int32_t fd = -1;
    if ((e = a.clone->open(a.clone, &h, path.c_str(), &fd))) {
        post(msg_create(155718, e->code, "Failed to open SSDF stream err [%s].\n", ARGDESC_STRING,
                        text_of(e)));
        return e;
    }
    // The two flags have different readers: xdrdfr_detach closes the stream by is_open, while
    // clone_opened tells build_record and release_attempt that this attempt opened it.
    a.clone->is_open = 1;
    a.clone_opened = 1;
    a.fd = fd;
    *stream_mode = 1;
    if (zv)
        DPRINTF(3, "SSDF stream opened lgfd [%d]\n", fd);
    return nullptr;
}

// Step 12: appliance or scale-out file.
bool open_zv(attempt &a, const char *path_in)
{
    const bool gs = a.kind == 6;
    fsys_t h = gs ? fsys_t{DEV_TYPE_GS, a.gs} : fsys_t{DEV_TYPE_ZV, a.zv};
    std::string path = path_in ? path_in : "";
    qj_stat_t st{};
    errinfo *e = fsys_stat(&h, path.c_str(), &st);
    // Code 15002 means not found: 15002 / 10000 is 1 and 15002 % 1000 is 2, which is ENOENT. On an
    // appliance the second alternative, not the first, is then tried, and path keeps it for the
    // open below and for the record.
    if (e && !gs && e->code / 10000 == 1 && e->code % 1000 == ENOENT) {
        const val *alt = alternatives(a.setup);
        if (alt && alt->next) {
            path = alt->next->text;
            msg_free(e);
            e = fsys_stat(&h, path.c_str(), &st);
        }
    }
    int stream_mode = 0;
    const char *via = gs ? "Gridvane" : "ZVCL";
    if (!e && S_ISDIR(st.st_mode)) {
        e = open_dir_stream(a, h, path, true, &stream_mode);
    } else if (!e) {
        char flag[4096];
        int zvcr = 0;
        // Compressed restore needs three things: no flag file that disables it, an appliance
        // rather than a scale-out system, and a connection that reports the capability. Otherwise
        // zvcr stays 0 and the file is opened without the extra flag.
        if (!dfa_flag_file("disable_compressed_restore", flag, sizeof flag) && !gs)
            msg_free(qx_zvcl_is_zvcr_capable(a.zv->cd, &zvcr));
        const char *type = gs ? "Gridvane" : "Stovane";
        int flags = O_RDONLY;
        if (zvcr) {
            post(
                msg_create(187360, 1000,
                           "Enabling compressed restore for save set ID '%s' with '%s' device path "
                           "'%s'.\n",
                           ARGDESC_STRING, a.idtext, ARGDESC_STRING, type, ARGDESC_FILE,
                           path.c_str()));
            a.t->zv_compressed_restore = 1;
            flags |= 0x1000;
        } else {
            post(msg_create(187361, 1000,
                            "Compressed Restore is disabled or unsupported for save set ID '%s' "
                            "with '%s' device path '%s'.\n",
                            ARGDESC_STRING, a.idtext, ARGDESC_STRING, type, ARGDESC_FILE,
                            path.c_str()));
        }
        e = fsys_open(&h, path.c_str(), flags, 0600, 0, &a.fd);
    }
    if (e) {
        if (verbose_post())
            post(msg_create(202793, e->code, "Cannot open file via %s for save-set ID %s: %s\n",
                            ARGDESC_STRING, via, ARGDESC_STRING, a.idtext, ARGDESC_STRING,
                            text_of(e)));
        msg_free(e);
        // Keeps release_attempt from closing a descriptor that a failed open may have left behind.
        a.fd = -1;
        return false;
    }
    DPRINTF(3, "df_retrieve open fd %d\n", a.fd);
    const char *type = gs ? "Gridvane" : "Stovane";
    // A server-independent recover is identified in the message by its save time, the others by
    // their save-set ID.
    if (a.t->server_independent) {
        char when[32];
        snprintf(when, sizeof when, "%lld",
                 static_cast<long long>(a.retr.dr_list ? a.retr.dr_list->savetime : 0));
        post(msg_create(154447, 1000,
                        "Successfully established the direct file retrieval session for save set "
                        "ID '%s' with '%s' device path '%s'.\n",
                        ARGDESC_STRING, when, ARGDESC_STRING, type, ARGDESC_FILE, path.c_str()));
    } else {
        post(msg_create(154708, 1000,
                        "Successfully established the direct file retrieval session for save set "
                        "ID '%s' with '%s' volume '%s'.\n",
                        ARGDESC_STRING, a.idtext, ARGDESC_STRING, type, ARGDESC_VOLUME,
                        a.di.di.di_text[1] ? a.di.di.di_text[1] : ""));
    }
    DPRINTF(3,
            "Established %sDirect File Retrieval session for save set ID '%s' with '%s' "
            "device path '%s' zv_iface='%s'.\n",
            gs ? "Gridvane " : "", a.idtext, type, path.c_str(),
            a.zv && a.zv->fc ? "Fibre Channel" : "IP");
    if (stream_mode)
        DPRINTF(3, "use SSDF stream to read direct file\n");
    // On failure the open file stays with the attempt, and release_attempt closes it.
    if (!build_record(a, path.c_str(), stream_mode)) {
        DPRINTF(1, "df_retrieve cannot read file via %s for ssid=%s, errno=%d\n", via, a.idtext,
                errno);
        return false;
    }
    return true;
}

// Step 14: the disk device's path or its alternatives.
bool open_disk(attempt &a, const char *reply_path, int is_stovane)
{
    std::string first = reply_path ? reply_path : "";
    const val *alt = alternatives(a.setup);
    // Without a reply path the first alternative becomes the starting point: with alternatives A
    // and B, A is tried first and alt moves on to B. Without either, the loop ends after one empty
    // pass.
    if (first.empty() && alt) {
        first = alt->text;
        alt = alt->next;
    }
    bool offered = false;
    for (std::string path = first;;) {
        if (!path.empty()) {
            // Remembers whether a path of the wanted form was among the candidates, for the trace
            // message after the loop. It does not keep an unsuitable path from being tried.
            offered = offered || !a.native || native_path(path.c_str());
            const fsys_t h{DEV_TYPE_ADV_FILE, a.disk};
            spawn_user_context *imp = nullptr;
            const int close_flag = is_yes(dfa_get_rs_attrs(a.rsid), "keep connection opened") ? 0
                                                                                              : 1;
            int nfs = dfa_connect(&a.retr.dr_ssid, &h, path.c_str(), a.user, a.password, &imp,
                                  nullptr, nullptr, close_flag);
            if (!nfs && a.disk->access_mode == AFTD_ACCESS_LOCAL && is_stovane) {
                DPRINTF(3, "Unable to access the ZV cifs with ZV device credentials\n");
                qj_impersonation_end(&imp);
                std::string u = std::string(a.di.di.di_text[2] ? a.di.di.di_text[2] : "") + "\\" +
                                (a.user ? a.user : "");
                if (u.size() > 513)
                    u.resize(513);
                nfs = dfa_connect(&a.retr.dr_ssid, &h, path.c_str(), u.c_str(), a.password, &imp,
                                  nullptr, nullptr, close_flag);
            }
            // From here on the disk info carries the impersonation, and whoever releases the disk
            // info ends it.
            a.disk->impersonation = imp;
            errinfo *e = nullptr;
            int stream_mode = 0;
            // The access mode is settled once dfa_connect has run, so a native request is judged
            // by how the path was reached and not by its spelling.
            if (a.native && a.disk->access_mode != AFTD_ACCESS_LOCAL) {
                e = msg_create(0, 55000, "A native path is required.");
            } else {
                qj_stat_t st{};
                e = fsys_stat(&h, path.c_str(), &st);
                if (!e && S_ISDIR(st.st_mode)) {
                    e = open_dir_stream(a, h, path, false, &stream_mode);
                } else if (!e) {
                    e = fsys_open(&h, path.c_str(), O_RDONLY, 0600, 0, &a.fd);
                }
                if (e)
                    DPRINTF(1, "df_retrieve cannot open file for ssid=%s: %s\n", a.idtext,
                            text_of(e));
            }
            if (!e) {
                if (stream_mode)
                    DPRINTF(3, "use SSDF stream to read direct file\n");
                bool ok = true;
                // Reading one byte finds a file that opens but cannot be read while other paths
                // remain. The count is not checked, so an empty file passes, and build_record
                // seeks to the first chunk afterwards. A clone stream is left out, as it reads in
                // sequence and the byte would be lost to the recover.
                if (!stream_mode) {
                    // A one-byte probe at the current offset.
                    char probe = 0;
                    int64_t got = 0;
                    if (errinfo *pe = fsys_read(&h, a.fd, &probe, 1, 0, &got)) {
                        err_print(pe);
                        msg_free(pe);
                        ok = false;
                    }
                }
                if (ok && build_record(a, path.c_str(), stream_mode)) {
                    if (Debug > 0)
                        post(msg_create(129290, 1000,
                                        "Successfully established direct file retrieve session for "
                                        "save-set ID '%s' with %s volume '%s'.\n",
                                        ARGDESC_STRING, a.idtext, ARGDESC_STRING,
                                        a.di.di.di_text[3] ? a.di.di.di_text[3] : "adv_file",
                                        ARGDESC_VOLUME,
                                        a.di.di.di_text[1] ? a.di.di.di_text[1] : ""));
                    return true;
                }
                DPRINTF(1, "df_retrieve cannot read file for ssid=%s, errno=%d\n", a.idtext, errno);
                // The flags and fd are reset so that release_attempt does not close the same file
                // again and the next path starts without a descriptor.
                if (a.clone_opened && a.clone->close) {
                    msg_free(a.clone->close(a.clone));
                    a.clone->is_open = 0;
                    a.clone_opened = 0;
                } else if (a.fd >= 0) {
                    msg_free(fsys_close(&h, a.fd));
                }
                a.fd = -1;
            }
            msg_free(e);
            // This path failed: its connection, strings and impersonation go.
            if (a.disk->access_mode == AFTD_ACCESS_NFS)
                msg_free(fsys_disconnect(&h));
            qj_impersonation_end(&a.disk->impersonation);
            wipe_free(a.disk->password);
            std::free(a.disk->user);
            a.disk->user = nullptr;
            std::free(a.disk->local_user);
            a.disk->local_user = nullptr;
            std::free(a.disk->nfs_host);
            a.disk->nfs_host = nullptr;
        }
        if (!alt)
            break;
        path = alt->text;
        alt = alt->next;
    }
    if (a.native && !offered)
        DPRINTF(1,
                "A native (local or UNC) path is required for ssid=%s but not offered by the "
                "device for %s %s volume '%s'.\n",
                a.idtext, a.di.di.di_text[2] ? a.di.di.di_text[2] : "",
                a.di.di.di_text[3] ? a.di.di.di_text[3] : "",
                a.di.di.di_text[1] ? a.di.di.di_text[1] : "");
    return false;
}

bool setup_zv(attempt &a, const mm_device_info &d, const char *type)
{
    attr *s = dfa_get_rs_attrs(a.rsid);
    // The connection needs both a host and a path, so their absence is found before the library
    // session is opened or the lock is taken.
    if (!d.di_text[2] || !*d.di_text[2] || !d.di_text[1] || !*d.di_text[1]) {
        DPRINTF(1, "mm_get_device_info returned no ZV host or path for ssid=%s\n", a.idtext);
        return false;
    }
    if (Dfa_recover_zv_off || is_yes(s, "Disable DFA-ZV")) {
        DPRINTF(1,
                "DFA recover from ZV disabled by application client program '%s', skipping "
                "DFA-recover\n",
                progname().c_str());
        return false;
    }
    if (!dfa_zv_init())
        return false;
    // Recorded at once, so that release_attempt ends the library session on any of the failures
    // that follow.
    a.zv_session = 1;
    a.kind = 1;
    if (const char *minimum = value_of(s, "Minimum Zvlink version")) {
        if (errinfo *e = qx_zvcl_min_version(minimum)) {
            DPRINTF(1,
                    "ZVCL version check failed for direct file recover of save-set ID '%s': "
                    "%s\n",
                    a.idtext, text_of(e));
            msg_free(e);
            return false;
        }
    }
    // Recovers that may not run side by side need the lock to exist. With Dfa_concurrent_recover
    // set, its absence is accepted.
    if (!Dfa_concurrent_recover && !Dfa_zv_recover_lock) {
        DPRINTF(1, "cannot initalize zvcl lock. Skipping DFA\n");
        return false;
    }
    a.zv = make_zvinfo(a, d);
    if (!a.zv)
        return false;
    // Taken before connecting and, after a success, held through the record until
    // free_drfile_info_t. A recover in another thread that uses the same lock thus waits here for
    // as long as the first stream lives.
    if (Dfa_zv_recover_lock && qj_mutex_lock(Dfa_zv_recover_lock) == 0)
        a.zv_lock = 1;
    // The wait for the lock can be long, so a quit requested in the meantime is honoured before a
    // connection is made.
    if (Quit)
        return false;
    // The session's idle connection setting counts for server-independent recovers; the others
    // pass 0.
    const int idle = a.t->server_independent ? idle_conns(s) : 0;
    const int verbose = Vflag > 1 ? 1 : 0;
    if (strcasecmp(type, "Gridvane") != 0) {
        if (errinfo *e = zv_connection_init(a.zv, 0x1000000, 255, idle, 1, 0, 1, verbose)) {
            DPRINTF(1, "df_retrieve cannot init ZVCL for ssid=%s, errno=%d, err: %s\n", a.idtext,
                    e->code, text_of(e));
            msg_free(e);
            return false;
        }
        a.connected = 1;
        DPRINTF(3, "zv_connection_init: Successfully connected to ZVCL for path %s.\n",
                a.zv->devpath);
        return true;
    }
    a.gs = new (std::nothrow) gsinfo{};
    if (!a.gs) {
        post(msg_create(202792, errno + 15000,
                        "Unable to allocate memory for ZV Gridvane connection: %s\n",
                        ARGDESC_ERRSTR, strerror(errno)));
        return false;
    }
    // The texts come from a.zv but are duplicated, because the two infos are freed independently
    // of each other.
    a.gs->storage_unit = dup_or_null(a.zv->storage_unit);
    a.gs->devpath = dup_or_null(a.zv->devpath);
    if (const attr *pool = attrlist_find(a.di.di_attrs, "pool access IP"))
        a.gs->hosts = vallist_dup(pool->values);
    a.gs->user = dup_or_null(a.zv->user);
    a.gs->password = dup_or_null(a.zv->password);
    a.gs->client_info = dup_or_null(a.zv->client_info);
    // Set once gs exists and before the connection is tried, because release_attempt chooses the
    // handle and the connection's close by this value.
    a.kind = 6;
    if (errinfo *e = zv_gs_connection_init(a.gs, 0x1000000, 255, idle, 1, 0, 1, verbose)) {
        DPRINTF(1, "df_retrieve cannot init ZV Gridvane for ssid=%s, errno=%d, err: %s\n", a.idtext,
                e->code, text_of(e));
        msg_free(e);
        return false;
    }
    a.connected = 1;
    DPRINTF(3, "zv_connection_gs_init: Successfully connected to ZV Gridvane for path %s.\n",
            a.gs->devpath);
    return true;
}

bool setup_skv(attempt &a, const mm_device_info &d)
{
    attr *s = dfa_get_rs_attrs(a.rsid);
    if (!d.di_text[2] || !*d.di_text[2] || !d.di_text[1] || !*d.di_text[1]) {
        DPRINTF(1, "mm_get_device_info returned no SKV host or path for ssid=%s\n", a.idtext);
        return false;
    }
    if (!dfa_skv_init())
        return false;
    a.skv_session = 1;
    a.kind = 4;
    // The library session is already open at this point; skv_session makes release_attempt end it
    // after this refusal.
    if (is_yes(s, "Disable DFA-SKV")) {
        DPRINTF(1, "DFA recover from SKV disabled by application client program '%s'\n",
                progname().c_str());
        return false;
    }
    if (!Dfa_concurrent_recover && !Dfa_skv_recover_lock) {
        DPRINTF(1, "cannot initialize skcl lock. Skipping DFA\n");
        return false;
    }
    a.skv = new (std::nothrow) skvinfo{};
    if (!a.skv) {
        post(msg_create(152476, errno + 15000, "Unable to allocate memory for SKV connection: %s\n",
                        ARGDESC_ERRSTR, strerror(errno)));
        return false;
    }
    a.skv->host = dup_or_null(d.di_text[2]);
    a.skv->devpath = dup_or_null(d.di_text[1]);
    a.skv->user = cut_user(d.di_text[7]);
    a.skv->password = unscramble(d.di_text[8]);
    // A failed query is posted and does not stop the recover: the options stay null and the
    // connection is tried without them.
    if (errinfo *e = retrieve_setoptions_from_resdb(&a.skv->options, d.di_text[2]))
        post(e);
    const char *name = "skyvane close connnection upon handle close";
    // The device's attribute wins over the session's. The value has to be True, in either case of
    // letters, where other switches use Yes; anything else leaves the option at 0.
    const char *close = value_of(a.di.di_attrs, name);
    if (!close)
        close = value_of(s, name);
    if (close && strcasecmp(close, "True") == 0) {
        a.skv->skv_close_connection_upon_handle_close = 1;
        DPRINTF(3,
                "The attribute '%s' is set to '%s'. Set the option "
                "skv_close_connection_upon_handle_close to TRUE.\n",
                name, close);
    } else if (close) {
        DPRINTF(3,
                "The attribute '%s' is set to '%s'. Set the option "
                "skv_close_connection_upon_handle_close to FALSE.\n",
                name, close);
    } else {
        DPRINTF(3,
                "The attribute '%s' has not been set. Default the option "
                "skv_close_connection_upon_handle_close to FALSE.\n",
                name);
    }
    // As with the appliance's lock, this one passes to the record and is held until the record is
    // freed.
    if (Dfa_skv_recover_lock && qj_mutex_lock(Dfa_skv_recover_lock) == 0)
        a.skv_lock = 1;
    if (Quit)
        return false;
    if (errinfo *e = skv_connection_init(a.skv)) {
        DPRINTF(1, "skv_connection_init failed with SKV %s with error %s\n", a.skv->host,
                text_of(e));
        msg_free(e);
        return false;
    }
    a.connected = 1;
    DPRINTF(3, "Successfully connected to SKCL\n");
    DPRINTF(3, "skv_connection_init: Successfully connected to SKCL for path %s.\n",
            a.skv->devpath);
    return true;
}

bool open_skv(attempt &a, const char *path)
{
    const fsys_t h{DEV_TYPE_SKV, a.skv};
    if (errinfo *e = fsys_open(&h, path, O_RDONLY, 0600, 0, &a.fd)) {
        if (verbose_post())
            post(msg_create(152477, e->code, "Cannot open file via SKCL for save-set ID %s: %s\n",
                            ARGDESC_STRING, a.idtext, ARGDESC_STRING, text_of(e)));
        msg_free(e);
        // Prevents a close of a descriptor that was not properly opened.
        a.fd = -1;
        return false;
    }
    DPRINTF(3, "df_retrieve open fd %d\n", a.fd);
    post(msg_create(129290, 1000,
                    "Successfully established direct file retrieve session for save-set ID '%s' "
                    "with %s volume '%s'.\n",
                    ARGDESC_STRING, a.idtext, ARGDESC_STRING, "Skyvane", ARGDESC_VOLUME,
                    a.di.di.di_text[1] ? a.di.di.di_text[1] : ""));
    if (!build_record(a, path, 1)) {
        DPRINTF(1, "df_retrieve cannot read file via SKCL for ssid=%s, errno=%d\n", a.idtext,
                errno);
        return false;
    }
    return true;
}

// Goes through the set-up in a fixed order and returns false at the first obstacle without undoing
// anything. df_retrieve calls release_attempt afterwards in either case.
bool run(attempt &a, recstream_info *rsinfo)
{
    // Step 1: a block-based image recover that needs native paths may only
    // read directly, and only from such paths.
    if (a.t->bbr_image && a.t->bbr_native_paths) {
        for (const char *name : {"DFA only", "Native path only"})
            if (errinfo *e = dfa_add_rs_attr(a.rsid, name, "Yes")) {
                msg_free(e);
                return false;
            }
    }
    // Fetched after the additions above, since attrlist_set works on the head of the stored list
    // and may replace it.
    attr *s = dfa_get_rs_attrs(a.rsid);
    const rlist_t *rlist = rsinfo && rsinfo->list ? rsinfo->list : dfa_get_rs_rlist(a.rsid);
    if (is_dfa_recover_disabled()) {
        if (!is_yes(s, "DFA only")) {
            DPRINTF(3, "skipping direct file recover attempt\n");
            return false;
        }
        DPRINTF(3,
                "Proceeding with direct file recover attempt since the application cannot use "
                "any other method ('%s'='%s').\n",
                "DFA only", "Yes");
    }
    // The record reads a single save set, so a recover list with a second entry is turned down
    // before the daemon is asked.
    if (rlist && rlist->next) {
        DPRINTF(3, "skipping attempt to use direct file recover on multiple savesets.\n");
        return false;
    }
    // Step 5: the request.
    attrlist_set(&a.request, "NFS capable", "Yes");
    if (is_yes(s, "Native path only")) {
        a.native = 1;
        attrlist_set(&a.request, "Windows path needed", "Yes");
    }
    a.proxy = is_yes(s, "Proxy DFA") ? 1 : 0;
    // A missing attribute counts as capable: the capability is announced without it or with Yes,
    // and any other value withholds it.
    const char *grid = value_of(s, "Gridvane capable");
    if (!grid || strcasecmp(grid, "Yes") == 0)
        attrlist_set(&a.request, "Gridvane capable", "Yes");
    dfa_get_si_attrs(s, &a.request);
    if (a.t->server_independent && rlist) {
        const std::string when = std::to_string(rlist->savetime);
        attrlist_set(&a.request, "Server independent savetime", when.c_str());
    }
    // Steps 6 and 7.
    if (errinfo *e = mm_direct_file_setup_recover(a.mm, a.rsid, a.request, &a.setup)) {
        const bool unavailable = is_rpc_procunavail(e);
        if (!unavailable)
            DPRINTF(3, "mm_direct_file_setup_recover failed: %s\n", text_of(e));
        msg_free(e);
        if (!unavailable)
            return false;
    } else if (!a.setup.device_path || !*a.setup.device_path) {
        DPRINTF(3, "mm_direct_file_setup_recover did not return a filename\n");
        return false;
    }
    if (errinfo *e = mm_direct_file_retrieve(a.mm, a.rsid, &a.retr)) {
        DPRINTF(3, "df_retrieve failed: %s\n", text_of(e));
        msg_free(e);
        return false;
    }
    qjui_to_string(&a.retr.dr_ssid, a.idtext, 1);
    std::string path = a.setup.device_path && *a.setup.device_path ? a.setup.device_path : "";
    if (path.empty())
        path = a.retr.dr_path ? a.retr.dr_path : "";
    if (path.empty()) {
        DPRINTF(3, "mm_direct_file_retrieve did not return a filename\n");
        return false;
    }
    // Step 8: the device.
    std::string type;
    const ssid_t *ssid = rlist ? &rlist->ssid : &a.retr.dr_ssid;
    // The device is asked for when a recover list is at hand. Without one, or when the call fails,
    // type stays empty and the disk branch below is taken.
    if (rlist) {
        if (errinfo *e = mm_get_device_info_v2(a.mm, a.request, &a.di, ssid)) {
            DPRINTF(3, "mm_get_dev_info failed with, %s. Trying standard DFA\n", text_of(e));
            msg_free(e);
            // Freed and zeroed here because later lines still read the texts of di, which must
            // then be null.
            __qjmo_xdr_free(xp(xdr_mm_device_info_v2), &a.di);
            std::memset(&a.di, 0, sizeof a.di);
        } else {
            a.have_di = true;
            type = a.di.di.di_text[3] ? a.di.di.di_text[3] : "";
            if (type.empty())
                DPRINTF(3, "mm_get_device_info returned no device type for ssid=%s\n", a.idtext);
        }
    }
    attrlist_free(a.request);
    // Cleared so that release_attempt does not free the request a second time.
    a.request = nullptr;
    const mm_device_info &d = a.di.di;
    const bool stovane = strcasecmp(type.c_str(), "Stovane") == 0;
    // An appliance whose file is needed under a native path is handled as a disk: stovane stays
    // true, zv becomes false, and open_disk reaches the file through a share.
    const bool zv = (stovane || strcasecmp(type.c_str(), "Gridvane") == 0) && !a.native;
    const bool skv = strcasecmp(type.c_str(), "Skyvane") == 0;
    if (zv) {
        if (!setup_zv(a, d, type.c_str()))
            return false;
    } else if (skv) {
        if (!setup_skv(a, d))
            return false;
    } else {
        if (Dfa_recover_aftd_off) {
            DPRINTF(1,
                    "DFA recover from AFTD disabled by application client program '%s', "
                    "skipping DFA-recover\n",
                    progname().c_str());
            return false;
        }
        a.disk = new (std::nothrow) aftdinfo{};
        if (!a.disk) {
            post(msg_create(86689, errno + 15000,
                            "Unable to allocate memory for using direct file access to recover "
                            "data: %s\n",
                            ARGDESC_ERRSTR, strerror(errno)));
            return false;
        }
        a.disk->block_size = a.have_di ? d.di_num[0] : 0;
        a.kind = 2;
        // An empty path makes open_disk begin with the alternatives from the set-up reply.
        if (stovane && a.native)
            path.clear();
    }
    // Step 10.
    a.user = cut_user(d.di_text[7]);
    a.password = unscramble(d.di_text[8]);
    // Step 11: proxy.
    if (a.proxy) {
        // No file is opened for a proxy recover. The record carries the path, and for a disk also
        // the credentials and the access mode, to the program that reads the file itself.
        if (a.kind == 2) {
            a.disk->user = dup_or_null(a.user);
            a.disk->password = dup_or_null(a.password);
            // "nas1:/vol" is marked for NFS and "/vol" for local access.
            a.disk->access_mode = host_path(path.c_str()) ? AFTD_ACCESS_NFS : AFTD_ACCESS_LOCAL;
            a.disk->dirsep = '/';
        }
        a.fd = -1;
        if (!build_record(a, path.c_str(), 1)) {
            errinfo *e = msg_create(145999, 54000, "Unable to create XDR carrier.\n");
            if (Debug > 0 || (QjTrace & 1u))
                post(e);
            else
                msg_free(e);
            return false;
        }
        return true;
    }
    if (zv)
        return open_zv(a, path.c_str());
    if (skv)
        return open_skv(a, path.c_str());
    return open_disk(a, path.c_str(), stovane);
}

}  // namespace

// ---- recover-session information ----

void dfa_set_rs_info(uint32_t rsid, rlist_t *rlist, attr *attrs)
{
    // Copies are stored, so the caller keeps its own rlist and attrs. When direct recover is
    // switched off or cannot be set up nothing is stored and no error is returned; lookups for the
    // session then find nothing.
    if (!recover_init() || Dfa_recover_off_by_app)
        return;
    if (!Dfa_rs_list_lock) {
        DPRINTF(1, "Initialization of DFA recover session attributes list failed.\n");
        return;
    }
    auto *e = new (std::nothrow) rs_entry{nullptr, rsid, attrlist_dup(attrs), nullptr};
    if (!e)
        return;
    if (rlist) {
        e->rlist = static_cast<rlist_t *>(__qjmo_xdr_dup(xp(xdr_rlist_t), rlist, sizeof(rlist_t)));
    }
    // Taken after the copies are made, so the lock is held for the linking alone.
    list_guard g;
    e->next = Rs_list;
    Rs_list = e;
}

void dfa_remove_rs_info(uint32_t rsid)
{
    rs_entry *gone = nullptr;
    {
        list_guard g;
        // p addresses the link that leads to an entry, so the head is unlinked in the same way as
        // a later one. The search ends at the first match, and an older entry with the same id
        // stays.
        for (rs_entry **p = &Rs_list; *p; p = &(*p)->next)
            if ((*p)->rsid == rsid) {
                gone = *p;
                *p = gone->next;
                break;
            }
    }
    // Done outside the guard's scope: the entry has left the list, so find can no longer reach it.
    if (gone)
        free_entry(gone);
}

// The lock covers the lookup and not the use. The list returned still belongs to the entry, so it
// must not be used after dfa_remove_rs_info for that session.
attr *dfa_get_rs_attrs(uint32_t rsid)
{
    list_guard g;
    rs_entry *e = find(rsid);
    return e ? e->attrs : nullptr;
}

// As with the attributes, the result is the entry's own list, to be neither freed by the caller
// nor kept past the entry's removal.
rlist_t *dfa_get_rs_rlist(uint32_t rsid)
{
    list_guard g;
    rs_entry *e = find(rsid);
    return e ? e->rlist : nullptr;
}

errinfo *dfa_add_rs_attr(uint32_t rsid, const char *name, const char *value)
{
    list_guard g;
    rs_entry *e = find(rsid);
    if (!e)
        return msg_create(102126, 55000,
                          "The recover stream attributes cannot be updated because the recover "
                          "stream has not been allocated.");
    attrlist_set(&e->attrs, name, value);
    return nullptr;
}

void dfa_free_all_rs_info()
{
    // The list is detached first, so a lookup during the freeing finds it empty instead of meeting
    // an entry that is already gone.
    rs_entry *all = Rs_list;
    Rs_list = nullptr;
    while (all) {
        rs_entry *next = all->next;
        free_entry(all);
        all = next;
    }
}

void dfa_get_si_attrs(const attr *source, attr **target)
{
    if (!get_qvr_t_varp()->server_independent)
        return;
    static const char *const names[] = {"Server independent device path",
                                        "hosts",
                                        "username",
                                        "password",
                                        "auth index",
                                        "Disable DFA-ZV",
                                        "index subspace",
                                        "zvlink max idle conns"};
    // A setting that is missing or empty in source is passed over and leaves target as it was.
    for (const char *n : names)
        if (const char *v = value_of(source, n))
            attrlist_set(target, n, v);
}

errinfo *retrieve_setoptions_from_resdb(val **options_out, const char *device_host)
{
    *options_out = nullptr;
    qvr_t *t = get_qvr_t_varp();
    // Without a server name there is nothing to ask. Null is returned with the options null, the
    // same result as when the server has none set.
    if (!t->qvr_server || !*t->qvr_server)
        return nullptr;
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(t->qvr_server, &db)) {
        errinfo *m = msg_create(176512, 10000, "Unable to get RAP DB from server. %s : %s\n",
                                ARGDESC_HOST, t->qvr_server, ARGDESC_STRING, text_of(e));
        msg_free(e);
        return m;
    }
    attr *query = attrlist_build("type", "QVR Skyvane", nullptr, "hosts",
                                 device_host ? device_host : "", nullptr, nullptr);
    attr *select = attrlist_build("Skyvane skyfs set options", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *out = nullptr;
    if (errinfo *e = resdb_query(db, query, select, 1, &found)) {
        out = msg_create(176513, 10000,
                         "Unable to execute RAP query for retrieving SKV options. %s\n",
                         ARGDESC_STRING, text_of(e));
        msg_free(e);
    } else if (const attr *a = found ? attrlist_find(found->res.attrs, "Skyvane skyfs set options")
                                     : nullptr;
               a && a->values) {
        *options_out = vallist_dup(a->values);
    } else {
        DPRINTF(3, "No skyfs setoptions present in attr list. \n");
    }
    // The options were duplicated above, so the query result they came from can be freed.
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(select);
    // Reached after a failed query as well, so the database is closed whenever it was opened.
    msg_free(db->ops->close(db));
    return out;
}

mmretrieve_reply *df_retrieve(uint32_t rsid, recstream_info *rsinfo, mm_handle *handle,
                              mmretrieve_reply *reply, void *clone_stream)
{
    qvr_t *t = get_qvr_t_varp();
    // Cleared first, so a failed attempt does not leave the marks of an earlier success.
    Dfr_established = 0;
    t->dfa_recover = 0;
    if (!recover_init()) {
        DPRINTF(1, "Unable to initialize direct file recover setup.\n");
        return nullptr;
    }
    attempt a;
    a.t = t;
    a.rsid = rsid;
    a.mm = handle;
    a.clone = static_cast<dfr_clone_stream *>(clone_stream);
    const bool ok = run(a, rsinfo);
    // run reads the stored attributes and list throughout, so they are removed after it has
    // returned. This happens after a failure too, and another attempt would need dfa_set_rs_info
    // again.
    dfa_remove_rs_info(rsid);
    // attempt has no destructor of its own, so this call is needed even after a success to free
    // what the record did not take.
    release_attempt(a);
    if (!ok || !a.rec)
        return nullptr;
    // The stream is part of the record, so closing it with xdrdfr_detach ends both.
    if (reply)
        reply->stream = &a.rec->stream;
    DPRINTF(3, "df_retrieve: direct file access reading for ssid=%s.\n", a.idtext);
    Dfr_established = 1;
    t->dfa_recover = 1;
    return reply;
}

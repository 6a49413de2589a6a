// The Client Direct information interface for programs that write or read the file themselves.
#include "qvr/lib/direct/dfa_info.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// Gives a program its own description of the file behind a running save or recover, so that it can
// do the reading or writing itself. Both kinds of record are first reduced to one common form,
// from which the description is built. The record stays the authority on the descriptor: closing
// goes through it and then updates the description. The expected order is get the description,
// close the file, then exit, since the exit calls refuse a record whose descriptor is not -1. A
// save file can be opened anew between close and exit.
constexpr int kParmCode = 55022;

// Returns a string object because the buffer is local. Callers pass its c_str() straight into a
// message call, where the temporary lives until that call returns.
std::string id_text(const qjui_t *id)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_strn(id, buf, sizeof buf, 0);
    return buf;
}

char *dup_or_none(const char *s)
{
    // strdup must not be given null. A null result can therefore mean an absent text or a failed
    // allocation.
    return s ? strdup(s) : nullptr;
}

void wipe_free(char *s)
{
    if (!s)
        return;
    // The volatile pointer keeps the compiler from dropping these writes as useless just before
    // the free.
    volatile char *p = s;
    while (*p)
        *p++ = '\0';
    free(s);
}

// What a description is built from: the save's or the recover's record.
struct source {
    // The pointers are borrowed from the record and nothing here is freed, so a source is good
    // only while its record lives. The field order matters to of_save and of_recover.
    int appliance, scaleout, cloud;
    zvinfo *zv;
    gsinfo *gs;
    aftdinfo *disk;
    qjui_t ssid;
    int64_t fd;
    const char *path;
    int proxy;
};

dfa_info_t *describe(const source &s, int direction)
{
    // Zeroed memory matters: release reads fields that may not get set here, such as attributes
    // and the connection copies, and takes null as nothing to free.
    auto *info = static_cast<dfa_info_t *>(calloc(1, sizeof(dfa_info_t)));
    if (!info)
        return nullptr;
    info->direction = direction;
    // The appliance flag wins if scaleout is set too. A cloud save has no kind of its own and
    // becomes DFA_KIND_OTHER, which is why cloud is tested again below.
    info->kind = s.appliance ? DFA_KIND_APPLIANCE : s.scaleout ? DFA_KIND_SCALEOUT : DFA_KIND_OTHER;
    if (info->kind == DFA_KIND_APPLIANCE && s.zv) {
        info->zv_info_p = new zvinfo;
        xdup_zvinfo(info->zv_info_p, s.zv);
    } else if (info->kind == DFA_KIND_SCALEOUT && s.gs) {
        info->gs_info = new gsinfo;
        xdup_gsinfo(info->gs_info, s.gs);
    }
    info->ssid = s.ssid;
    info->fd = s.fd;
    info->path = dup_or_none(s.path);
    info->proxy = s.proxy;
    // Only a plain disk record brings its own separator; appliance, scale-out, cloud and a missing
    // disk record all use '/'.
    info->dirsep = info->kind != DFA_KIND_OTHER || s.cloud || !s.disk ? '/' : s.disk->dirsep;
    // The login is handed out only when proxy is set, and only for an appliance or a plain disk.
    // For scale-out and cloud, user and password stay null.
    if (s.proxy) {
        if (info->kind == DFA_KIND_APPLIANCE && s.zv) {
            info->user = dup_or_none(s.zv->user);
            info->password = dup_or_none(s.zv->password);
        } else if (info->kind == DFA_KIND_OTHER && !s.cloud && s.disk) {
            info->user = dup_or_none(s.disk->user);
            info->password = dup_or_none(s.disk->password);
        }
    }
    return info;
}

void release(dfa_info_t *info)
{
    free(info->user);
    wipe_free(info->password);
    free(info->path);
    // The xfree call releases what the copy holds and delete the struct itself, matching the new
    // in describe. The description came from calloc and so goes to free.
    if (info->zv_info_p) {
        xfree_zvinfo(info->zv_info_p);
        delete info->zv_info_p;
    }
    if (info->gs_info) {
        xfree_gsinfo(info->gs_info);
        delete info->gs_info;
    }
    attrlist_free(info->attributes);
    std::memset(static_cast<void *>(info), 0, sizeof *info);
    free(info);
}

source of_save(const dfile_info_t *d)
{
    // The values are matched by position. Swapping two of the int flags would still compile and
    // give the wrong kind, so any change to source must be repeated here and in of_recover.
    return {d->appliance, d->scaleout, d->cloud, d->zv,   d->gs,
            d->disk,      d->ssid,     d->fd,    d->path, d->proxy};
}

source of_recover(const drfile_info_t *r)
{
    return {r->appliance, r->scaleout, r->cloud, r->zv,   r->gs,
            r->disk,      r->ssid,     r->fd,    r->path, r->proxy};
}

void parm_error(int num, const char *text)
{
    // text is passed as the message format itself, so it must not contain argument markers.
    msg_print(num, kParmCode, MSG_STDERR, text);
}

// The program's copy follows the record's connection descriptor (a close
// may have released the connection).
void follow_connection(dfa_info_t *info, const zvinfo *zv, const gsinfo *gs)
{
    // Either side may be null, because describe makes a copy only when the record had a connection
    // to copy.
    if (info->kind == DFA_KIND_APPLIANCE && info->zv_info_p && zv && info->zv_info_p->cd != zv->cd)
        info->zv_info_p->cd = zv->cd;
    if (info->kind == DFA_KIND_SCALEOUT && info->gs_info && gs && info->gs_info->cd != gs->cd)
        info->gs_info->cd = gs->cd;
}

}  // namespace

int dfa_get_save_info(qvr_t *session, dfa_info_t **info_out)
{
    // *info_out must be null on entry, so that a description still held by the caller is not
    // overwritten and leaked.
    if (!session || !info_out || *info_out) {
        parm_error(96049, "Incorrect parms to DFA's get save info function\n");
        return 0;
    }
    dfile_info_t *d = session->dfa_save ? dfa_get_dfile(session) : nullptr;
    if (!d) {
        DPRINTF(3, "Backup has not been setup in DFA mode\n");
        return 0;
    }
    dfa_info_t *info = describe(of_save(d), DFA_INFO_SAVE);
    if (!info)
        return 0;
    // Only the save side sets this. The handle still belongs to the session, and release does not
    // free it.
    info->storage_session = session->qvr_mm_handle;
    *info_out = info;
    return session->dfa_save;
}

int dfa_get_recv_info(qvr_t *session, XDR *rstream, dfa_info_t **info_out)
{
    // A recover record is found through its stream, not through the session. A stream without a
    // record is reported as "not set up" rather than as a bad parameter.
    drfile_info_t *r = rstream ? dfr_record_of(rstream) : nullptr;
    if (!session || !info_out || *info_out || !rstream) {
        parm_error(96050, "Incorrect parms to DFA's get recover info function\n");
        return 0;
    }
    if (!session->dfa_recover || !r) {
        DPRINTF(3, "Recover has not been setup in DFA mode\n");
        return 0;
    }
    dfa_info_t *info = describe(of_recover(r), DFA_INFO_RECOVER);
    if (!info)
        return 0;
    *info_out = info;
    return session->dfa_recover;
}

int dfa_free_save_info(qvr_t *session, dfa_info_t **info_inout)
{
    // Returns 1 on failure and 0 on success, the reverse of the get functions. The session must
    // still be in save mode, whereas the recover counterpart needs no session.
    if (!session || !session->dfa_save || !info_inout || !*info_inout) {
        parm_error(96051, "Incorrect parms to DFA's free save info function\n");
        return 1;
    }
    release(*info_inout);
    *info_inout = nullptr;
    return 0;
}

void dfa_free_recv_info(dfa_info_t **info_inout)
{
    if (!info_inout || !*info_inout)
        return;
    release(*info_inout);
    *info_inout = nullptr;
}

errinfo *dfa_close_save_file(qvr_t *session, dfa_info_t *info)
{
    dfile_info_t *d = session && session->dfa_save ? dfa_get_dfile(session) : nullptr;
    if (!info || !d)
        return msg_create(96053, kParmCode, "Incorrect parms to DFA save close file function\n");
    // Equal descriptors show that the description matches the record's present file. One taken
    // before a reopen is refused here.
    if (d->fd != info->fd)
        return msg_create(96054, kParmCode,
                          "Failed to close DFA save file for save-set ID %s: handle '%s' differ "
                          "from client file handle '%s'\n",
                          ARGDESC_STRING, id_text(&d->ssid).c_str(), ARGDESC_STRING,
                          std::to_string(d->fd).c_str(), ARGDESC_STRING,
                          std::to_string(info->fd).c_str());
    errinfo *err = nullptr;
    // With both descriptors at -1 nothing is closed and no error results, so a repeated call does
    // no harm.
    if (d->fd >= 0) {
        const fsys_t h = dfile_handle(d);
        err = fsys_close(&h, static_cast<int32_t>(d->fd));
        if (err)
            DPRINTF(1, "Unable to close DFA save file for save-set ID %s: %s\n",
                    id_text(&d->ssid).c_str(), err->text ? err->text : "");
        else
            d->fd = -1;
    }
    // After a failed close both sides keep the descriptor, so the call can be repeated, and
    // dfa_save_exit refuses until it succeeds.
    if (d->fd == -1)
        info->fd = -1;
    follow_connection(info, d->zv, d->gs);
    return err;
}

errinfo *dfa_close_recv_file(qvr_t *session, XDR *rstream, dfa_info_t *info)
{
    drfile_info_t *r = rstream ? dfr_record_of(rstream) : nullptr;
    if (!info || !r || !session || !session->dfa_recover)
        return msg_create(96055, kParmCode, "Incorrect parms to DFA recover close file function\n");
    if (r->fd != info->fd)
        return msg_create(100717, kParmCode,
                          "Failed to close DFA recover file, handle '%s' differ from client file "
                          "handle '%s'\n",
                          ARGDESC_STRING, std::to_string(r->fd).c_str(), ARGDESC_STRING,
                          std::to_string(info->fd).c_str());
    errinfo *err = nullptr;
    // Works as in dfa_close_save_file: a descriptor of -1 is skipped, and a failed close leaves
    // both sides unchanged for another try.
    if (r->fd >= 0) {
        const fsys_t h = dfr_handle(r);
        err = fsys_close(&h, r->fd);
        if (err)
            DPRINTF(1, "Unable to close DFA recover file for save-set ID %s: %s\n",
                    id_text(&r->ssid).c_str(), err->text ? err->text : "");
        else
            r->fd = -1;
    }
    if (r->fd == -1)
        info->fd = -1;
    follow_connection(info, r->zv, r->gs);
    return err;
}

errinfo *dfa_reopen_save_file(qvr_t *session)
{
    dfile_info_t *d = session && session->dfa_save ? dfa_get_dfile(session) : nullptr;
    if (!d || !d->path)
        return msg_create(0, kParmCode, "Incorrect parms to DFA save reopen file function\n");
    // What the stream wrote before the file was closed is lost with it.
    if (d->fd != -1 || d->proxy || d->dir_mode || d->offset != 0 || d->cache_used != 0)
        return msg_create(0, kParmCode,
                          "Cannot open the DFA save file for save-set ID %s anew: it is open "
                          "or holds data\n",
                          ARGDESC_STRING, id_text(&d->ssid).c_str());
    const fsys_t h = dfile_handle(d);
    // O_TRUNC empties a file that already exists, so this point may be reached only when the
    // stream has written and cached nothing.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    int32_t fd = -1;
    errinfo *err = fsys_open(&h, d->path, flags, 0600, 0, &fd);
    // In release mode the table ends with its last connection, the file's
    // close among them: connect again, once.
    if (err && d->zv_session && (d->gs || (d->zv && !zv_ctable_find(d->zv)))) {
        DPRINTF(1, "Reconnecting to reopen DFA save file for save-set ID %s: %s\n",
                id_text(&d->ssid).c_str(), err->text ? err->text : "");
        // The first error has only been logged at debug level and is dropped here. From now on err
        // holds the result of the reconnect or of the second open.
        msg_free(err);
        err = d->gs ? zv_gs_connection_init(d->gs, 0x1000000, 255, 0, 0, 0, 0, 0)
                    : zv_connection_init(d->zv, 0x1000000, 255, 0, 0, 0, 0, 0);
        if (!err)
            err = fsys_open(&h, d->path, flags, 0600, 0, &fd);
    }
    if (err)
        return err;
    // Only the record learns the new descriptor. If it is 7, an older description still says -1
    // and dfa_close_save_file rejects it, so the program must get a new description.
    d->fd = fd;
    return nullptr;
}

void dfa_save_exit(qvr_t *session)
{
    dfile_info_t *d = session && session->dfa_save ? dfa_get_dfile(session) : nullptr;
    if (!d) {
        parm_error(96057, "Incorrect parms to DFA save exit function\n");
        return;
    }
    // The record holds the descriptor, so freeing it first would leave the file open with nothing
    // to close it by. On refusal the record stays intact, and the caller can close and call again.
    if (d->fd != -1) {
        parm_error(97542, "Error: DFA save file has not been closed\n");
        return;
    }
    free_dfile_info_t(&session->sc, d);
}

void dfa_recv_exit(XDR *rstream, qvr_t *session)
{
    drfile_info_t *r = rstream ? dfr_record_of(rstream) : nullptr;
    if (!session || !session->dfa_recover || !r) {
        parm_error(96058, "Incorrect parms to DFA recover exit function\n");
        return;
    }
    // The same rule as for a save: dfa_close_recv_file must have set the descriptor to -1,
    // otherwise the record is kept.
    if (r->fd != -1) {
        parm_error(97543, "Error: DFA recover file has not been closed\n");
        return;
    }
    free_drfile_info_t(rstream, nullptr, r);
}

int is_dfa_save_mode()
{
    // Takes no session argument and reads the one get_qvr_t_varp returns, so that session must
    // exist. The raw mode value is returned, not just 0 or 1.
    return get_qvr_t_varp()->dfa_save;
}
int is_dfa_recv_mode()
{
    return get_qvr_t_varp()->dfa_recover;
}

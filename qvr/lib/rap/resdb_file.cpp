// The file resource database: resource text files written whole under a lock file.
#include "qvr/lib/rap/resdb_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/resdb_internal.h"
#include "qvr/lib/rap/restext.h"

int Debug_resfile_errno = 0;

namespace {

constexpr int STORE_CODE = 35017;

errinfo *sys_error(int e)
{
    return err_set(ERR_TYPE_SYSTEM, e);
}

bool writable(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY;
}

std::string key_of(const resid &id)
{
    return std::string(reinterpret_cast<const char *>(id.identity), RESID_SIGNIFICANT);
}

// Tries the lock until it is taken or the wait is over (once with `once`).
// 0, or the errno of the last attempt.
int wait_lock(int fd, bool once)
{
    const int64_t limit = qj_monotonic_us() + int64_t{RESFILE_LOCK_WAIT_MS} * 1000;
    for (;;) {
        if (qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE) == 0)
            return 0;
        int e = errno ? errno : EAGAIN;
        if (once || (e != EAGAIN && e != EACCES) || qj_monotonic_us() >= limit)
            return e;
        qj_thread_sleep(20);
    }
}

void close_fd(int &fd, bool locked)
{
    if (fd < 0)
        return;
    // The in-process lock is keyed by descriptor number: release it before
    // the number can be reused.
    if (locked)
        qj_unlockfile(fd);
    close(fd);
    fd = -1;
}

// resfile_lock: 0, or -1 with errno.
int lock_file(resfile *f)
{
    if (f->lockfd < 0) {
        const char *base = std::strrchr(f->name, '/');
        base = base ? base + 1 : f->name;
        const char *app = find_appdir("qvr");
        char path[4096];
        std::snprintf(path, sizeof path, "%s%ctmp%c%s.lck", app ? app : "", '/', '/', base);
        int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        fchmod(fd, 0600);
        f->lockfd = fd;
    }
    if (int e = wait_lock(f->lockfd, false)) {
        close(f->lockfd);
        f->lockfd = -1;
        errno = e;
        return -1;
    }
    return 0;
}

void unlock_file(resfile *f)
{
    if (f->lockfd >= 0)
        qj_unlockfile(f->lockfd);
}

errinfo *lock_failed(const char *name, int e)
{
    return msg_create(82383, STORE_CODE, "Unable to lock resource database file %s: %s",
                      ARGDESC_STRING, name, ARGDESC_ERRSTR, std::strerror(e));
}

resfile_stamp stamp_of(const char *name)
{
    resfile_stamp s;
    struct stat st;
    if (stat(name, &st) != 0)
        return s;
    s.present = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim.tv_sec;
    s.mtime_ns = st.st_mtim.tv_nsec;
    return s;
}

// A left-over temporary file is taken only when it reads as resource text,
// so a write cut short is never served as the file.
bool temp_is_whole(const resfile *f)
{
    int fd = open(f->tmpname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    reslist *list = nullptr;
    errinfo *err = reslist_parsefd(f->tmpname, fd, 0, &list);
    close(fd);
    reslist_free(list);
    if (err) {
        err_free(err);
        return false;
    }
    return true;
}

// Reads the file whole into *out (the lock file is the caller's).
errinfo *read_list(resfile *f, reslist **out)
{
    *out = nullptr;
    if (errinfo *err = resfile_open(f, 1))
        return err;
    errinfo *err = nullptr;
    if (lseek(f->fd, 0, SEEK_SET) < 0) {
        int e = errno;
        err = msg_create(34245, STORE_CODE, "%s", ARGDESC_ERRSTR, std::strerror(e));
    } else {
        err = reslist_parsefd(f->name, f->fd, f->tolerant, out);
        if (!err)
            for (reslist *r = *out; r; r = r->next)
                if (r->res.id.seq == 0)
                    resid_set(&r->res.id);
    }
    // Seen before the descriptor goes: the stamp of what was read.
    f->seen = stamp_of(f->name);
    close_fd(f->fd, f->fd_locked);
    f->fd_locked = false;
    return err;
}

// Drops resources of types the file does not hold (typeless ones stay).
void keep_types(const resfile *f, reslist **list)
{
    for (reslist **link = list; *link;) {
        reslist *r = *link;
        const char *type = attrlist_type(r->res.attrs);
        if (type && !vallist_find(f->types, type)) {
            *link = r->next;
            r->next = nullptr;
            reslist_free(r);
            continue;
        }
        link = &r->next;
    }
}

reslist *find_node(reslist *list, const unsigned char *identity)
{
    resid id{};
    std::memcpy(id.identity, identity, RESID_SIGNIFICANT);
    return reslist_find(list, &id);
}

// Lays the pending changes over `fresh` (what another process wrote) and
// makes it the file's list. A change whose base moved is dropped; the
// first such is reported.
errinfo *merge_pending(resfile *f, reslist *fresh)
{
    resdb_held_error conflict;
    for (auto it = f->pending.begin(); it != f->pending.end();) {
        resfile_pending &p = it->second;
        auto *identity = reinterpret_cast<const unsigned char *>(it->first.data());
        reslist *mine = find_node(f->resources, identity);
        reslist *disk = find_node(fresh, identity);
        bool moved = p.existed != (disk != nullptr) || (disk && disk->res.id.seq != p.base_seq);
        if (!p.force && moved) {
            uint64_t caller = mine ? mine->res.id.seq : p.base_seq;
            uint64_t stored = disk ? disk->res.id.seq : 0;
            conflict.keep(msg_create(82369, 35018, "Sequence number %lu should be %lu or greater\n",
                                     ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(caller)),
                                     ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(stored))));
            it = f->pending.erase(it);
            continue;
        }
        p.existed = disk != nullptr;
        p.base_seq = disk ? disk->res.id.seq : 0;
        if (p.removed || !mine) {
            if (disk) {
                reslist_unlink(&fresh, disk);
                reslist_free(disk);
            }
        } else if (disk) {
            attrlist_free(disk->res.attrs);
            disk->res.attrs = attrlist_dup(mine->res.attrs);
            disk->res.id = mine->res.id;
        } else {
            reslist_append(&fresh, reslist_new(&mine->res.id, attrlist_dup(mine->res.attrs)));
        }
        ++it;
    }
    reslist_free(f->resources);
    f->resources = fresh;
    if (f->pending.empty())
        f->dirty = false;
    return conflict.take();
}

// Brings the file up to what is on disk (lock file held): loads it when not
// loaded, reads it again when another process replaced it.
errinfo *sync_file(resfile *f)
{
    if (f->loaded && stamp_of(f->name) == f->seen)
        return nullptr;
    reslist *fresh = nullptr;
    resdb_held_error tolerated;
    if (errinfo *err = read_list(f, &fresh)) {
        if (!(f->tolerant && rap_errnum_is(err, 21)))
            return err;
        tolerated.keep(err);
    }
    if (f->listed_types) {
        keep_types(f, &fresh);
    } else if (f->loaded) {
        // Types another process added are kept, never dropped by our write.
        for (reslist *r = fresh; r; r = r->next)
            if (const char *type = attrlist_type(r->res.attrs))
                vallist_addsort(&f->types, type);
    }
    if (!f->loaded && f->pending.empty()) {
        reslist_free(f->resources);
        f->resources = fresh;
        f->loaded = true;
        return tolerated.take();
    }
    // Changes made while I/O was off are laid over the file too.
    f->loaded = true;
    DPRINTF(2, "resource file \"%s\" changed on disk: read again\n", f->name);
    return merge_pending(f, fresh);
}

// Writes the file whole (lock file held): temporary file, then one rename.
errinfo *write_locked(resfile *f)
{
    errinfo *err = resfile_open(f, 0);
    if (!err)
        err = reslist_put(f, f->resources);
    close_fd(f->tmpfd, f->tmp_locked);
    f->tmp_locked = false;
    if (err) {
        unlink(f->tmpname);
        return err;
    }
    if (rename(f->tmpname, f->name) != 0) {
        int e = errno;
        unlink(f->tmpname);
        return msg_create(82384, STORE_CODE,
                          "Unable to rename temporary file '%s' during resource update: %s",
                          ARGDESC_STRING, f->tmpname, ARGDESC_ERRSTR, std::strerror(e));
    }
    chmod(f->name, static_cast<mode_t>(f->mode));
    f->seen = stamp_of(f->name);
    f->pending.clear();
    f->dirty = false;
    if (!f->seen.present)
        return sys_error(errno ? errno : ENOENT);
    f->mtime = f->seen.mtime;
    return nullptr;
}

// Brings f up to date (lock file held); a conflict (RAP error 18) is held
// in `conflict`, any other failure returned.
errinfo *sync_keeping_conflict(resfile *f, resdb_held_error &conflict)
{
    errinfo *err = sync_file(f);
    if (err && rap_errnum_is(err, 18)) {
        conflict.keep(err);
        return nullptr;
    }
    return err;
}

// Releases the lock file taken when `lock`; err wins over a held conflict.
errinfo *unlock_and_report(resfile *f, bool lock, resdb_held_error &conflict, errinfo *err)
{
    if (lock)
        unlock_file(f);
    if (!err && conflict.held())
        return conflict.take();
    return err;
}

// resfile_write: a whole write, deferred inside a transaction.
errinfo *write_file(filedb *db, resfile *f)
{
    svc_time_reset();
    f->dirty = true;
    if (db->depth > 0) {
        f->mtime = RESFILE_DEFERRED;
        return nullptr;
    }
    if (db->io_disabled)
        return msg_create(2524, 35020, "Resource database I/O is disabled");
    const bool lock = !(f->flags & RESDB_NOLOCK);
    if (lock && lock_file(f) != 0)
        return lock_failed(f->name, errno);
    resdb_held_error conflict;
    errinfo *err = sync_keeping_conflict(f, conflict);
    if (!err)
        err = write_locked(f);
    return unlock_and_report(f, lock, conflict, err);
}

// Runs one change of file f: under the lock file, after bringing the file
// up to date, then writes it when `change` asks for it. The change's own
// error wins over a conflict met while reading the file again.
template <class Change>
errinfo *change_file(filedb *db, resfile *f, Change change)
{
    const bool lock = !db->io_disabled && !(f->flags & RESDB_NOLOCK);
    if (lock && lock_file(f) != 0)
        return lock_failed(f->name, errno);
    resdb_held_error conflict;
    if (!db->io_disabled)
        if (errinfo *err = sync_keeping_conflict(f, conflict))
            return unlock_and_report(f, lock, conflict, err);
    bool write = false;
    errinfo *err = change(write);
    if (!err && !f->pending.empty())
        refresh_choices();
    if (!err && write) {
        if (db->depth > 0) {
            f->dirty = true;
            f->mtime = RESFILE_DEFERRED;
        } else if (db->io_disabled) {
            f->dirty = true;
            err = msg_create(2524, 35020, "Resource database I/O is disabled");
        } else {
            svc_time_reset();
            err = write_locked(f);
        }
    }
    return unlock_and_report(f, lock, conflict, err);
}

void note_change(resfile *f, const resid &id, bool existed, uint64_t base, bool removed, bool force)
{
    auto [it, fresh] = f->pending.try_emplace(key_of(id));
    if (fresh) {
        it->second.existed = existed;
        it->second.base_seq = base;
    }
    it->second.removed = removed;
    it->second.force = it->second.force || force;
    f->dirty = true;
}

filedb *record_of(resdb *db)
{
    return db && db->priv ? static_cast<filedb *>(db->priv) : nullptr;
}

errinfo *no_handle(int msgnum, const char *what)
{
    return msg_create(msgnum, STORE_CODE, what);
}

resfile *file_for_type(filedb *db, const char *type)
{
    for (resfile *f = db->files; f; f = f->next)
        if (vallist_find(f->types, type))
            return f;
    return nullptr;
}

// The file of res's type after the checks of a store: RAP error `no_type`
// without a type, 11 for a type no file holds.
errinfo *store_file(filedb *db, const resource *res, int no_type, resfile **out)
{
    const char *type = nullptr;
    if (errinfo *err = resdb_typed(res, no_type, &type))
        return err;
    *out = file_for_type(db, type);
    return *out ? nullptr : err_set(ERR_TYPE_RAP, 11);
}

// Writes every file held back by a transaction (with `dirty_too`, every file
// with unwritten changes); the last failure.
errinfo *write_deferred(filedb *db, bool dirty_too)
{
    resdb_held_error last;
    for (resfile *f = db->files; f; f = f->next) {
        bool due = f->mtime == RESFILE_DEFERRED || (dirty_too && f->dirty);
        if (!due)
            continue;
        if (f->mtime == RESFILE_DEFERRED)
            f->mtime = 0;
        last.keep_last(write_file(db, f));
    }
    return last.take();
}

errinfo *op_create(resdb *h, resource *res)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85137, "Unable to create a resource in a file based resource database for "
                                "private data: the resource database handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 3);
    qj_guard g(db->mutex);
    resfile *f = nullptr;
    if (errinfo *err = store_file(db, res, 3, &f))
        return err;
    if (res->id.seq == 0)
        resid_set(&res->id);
    return change_file(db, f, [&](bool &write) -> errinfo * {
        if (reslist_find(f->resources, &res->id))
            return err_set(ERR_TYPE_RAP, 19);
        reslist_append(&f->resources, reslist_new(&res->id, attrlist_dup(res->attrs)));
        note_change(f, res->id, false, 0, false, false);
        write = true;
        return nullptr;
    });
}

errinfo *op_delete(resdb *h, resource *res)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85138, "Unable to delete a resource from a file based resource database "
                                "for private data: the resource database handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 4);
    qj_guard g(db->mutex);
    for (resfile *f = db->files; f; f = f->next) {
        bool found = false;
        errinfo *err = change_file(db, f, [&](bool &write) -> errinfo * {
            reslist *node = reslist_find(f->resources, &res->id);
            if (!node)
                return nullptr;
            found = true;
            attrlist_free(res->attrs);
            res->attrs = nullptr;
            note_change(f, node->res.id, true, node->res.id.seq, true, false);
            reslist_unlink(&f->resources, node);
            reslist_free(node);
            write = true;
            return nullptr;
        });
        if (found || (err && !rap_errnum_is(err, 18)))
            return err;
        err_free(err);
    }
    return nullptr;
}

errinfo *op_update(resdb *h, resource *res)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85139, "Unable to update a resource in a file based resource database for "
                                "private data: the resource database handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 5);
    qj_guard g(db->mutex);
    resfile *f = nullptr;
    if (errinfo *err = store_file(db, res, 5, &f))
        return err;
    return change_file(db, f, [&](bool &write) -> errinfo * {
        reslist *node = reslist_find(f->resources, &res->id);
        if (!node)
            return err_set(ERR_TYPE_RAP, 12);
        const uint64_t stored = node->res.id.seq;
        uint64_t seq = res->id.seq;
        if (seq != 0)
            if (errinfo *err = resdb_seqrule(stored, &seq, 35018))
                return err;
        attrlist_free(node->res.attrs);
        node->res.attrs = attrlist_dup(res->attrs);
        // Without a sequence number only memory changes: the file's next
        // write (any change, end of transaction, flush or close) stores it.
        if (res->id.seq == 0) {
            note_change(f, node->res.id, true, stored, false, true);
            return nullptr;
        }
        node->res.id.seq = seq;
        res->id.seq = seq;
        note_change(f, node->res.id, true, stored, false, false);
        write = true;
        return nullptr;
    });
}

errinfo *op_append(resdb *, resource *)
{
    return msg_create(8057, 32017, "unsupported function called: filedb_append");
}

reslist *find_anywhere(filedb *db, const resid *id)
{
    for (resfile *f = db->files; f; f = f->next)
        if (reslist *node = reslist_find(f->resources, id))
            return node;
    return nullptr;
}

errinfo *op_retrieve(resdb *h, resource *res)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85140, "Unable to retrieve the attributes of a resource from a file based "
                                "resource database for private data: the resource database handle "
                                "is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 6);
    qj_guard g(db->mutex);
    reslist *node = find_anywhere(db, &res->id);
    if (!node)
        return err_set(ERR_TYPE_RAP, 12);
    res->id = node->res.id;
    attrlist_free(res->attrs);
    res->attrs = attrlist_dup(node->res.attrs);
    return nullptr;
}

errinfo *op_retrieve_list(resdb *h, residlist *ids, attr *selection, reslist **out)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85141, "Unable to retrieve the resource list for the given resource IDs "
                                "from a file based resource database for private data: the "
                                "resource database handle is null.");
    if (!out)
        return no_handle(85142, "Unable to retrieve the resource list for the given resource IDs "
                                "from a file based resource database for private data: the "
                                "resource list pointer passed is null.");
    *out = nullptr;
    qj_guard g(db->mutex);
    reslist **tail = out;
    for (const residlist *i = ids; i; i = i->next) {
        reslist *node = find_anywhere(db, &i->id);
        if (!node)
            continue;
        *tail = resdb_copy_out(&node->res.id, node->res.attrs, selection);
        tail = &(*tail)->next;
    }
    return nullptr;
}

errinfo *op_getids(resdb *h, attr *query, int max, residlist **out)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85143, "Unable to retrieve resource IDs for the resource that match a "
                                "query from a file based resource database for private data: the "
                                "resource database handle is null.");
    if (!out)
        return no_handle(85144, "Unable to retrieve resource IDs for the resource that match a "
                                "query from a file based resource database for private data: the "
                                "resource ID list pointer passed is null.");
    *out = nullptr;
    qj_guard g(db->mutex);
    residlist **tail = out;
    for (resfile *f = db->files; f && max > 0; f = f->next)
        for (reslist *r = f->resources; r && max > 0; r = r->next)
            if (query_match(query, r->res.attrs)) {
                *tail = resid_new(&r->res.id);
                tail = &(*tail)->next;
                --max;
            }
    return nullptr;
}

errinfo *op_latest_mtime(resdb *h, time_t *out)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85145, "Unable to retrieve the latest modify time from a file based "
                                "resource database for private data: the resource database handle "
                                "is null.");
    if (!out)
        return no_handle(85146, "Unable to retrieve the latest modify time from a file based "
                                "resource database for private data: the latest modify time "
                                "pointer passed is null.");
    qj_guard g(db->mutex);
    time_t latest = 0;
    for (const resfile *f = db->files; f; f = f->next)
        latest = std::max(latest, f->mtime);
    *out = latest;
    return nullptr;
}

errinfo *op_close(resdb *h)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85136, "Unable to close a file based resource database for private data: "
                                "the resource database handle is null.");
    resdb_held_error kept;
    {
        qj_guard g(db->mutex);
        // Nothing a caller changed is dropped silently: deferred and
        // unwritten changes are written, or their failure is returned.
        db->depth = 0;
        kept.keep(write_deferred(db, true));
        while (resfile *f = db->files) {
            db->files = f->next;
            resfile_free(f, 1);
        }
    }
    qj_mutex_destroy(db->mutex);
    delete db;
    return kept.take();
}

errinfo *op_disable_io(resdb *h, int on)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85149, "Unable to prevent on-disk file I/O from a file based resource "
                                "database for private data: the resource database handle is null.");
    return resdb_local_disable_io(db, on);
}

errinfo *op_begin_update(resdb *h)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85133, "Unable to begin an update transaction on a file based resource "
                                "database for private data: the resource database handle is null.");
    return resdb_local_begin_update(db);
}

errinfo *op_end_update(resdb *h)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85134, "Unable to end an update transaction on a file based resource "
                                "database for private data: the resource database handle is null.");
    return resdb_local_end_update(
        db, 85135,
        "Unable to end an update transaction on a file based resource database for private data: "
        "the file is not in transaction.",
        [db] { return write_deferred(db, false); });
}

errinfo *op_flush(resdb *h)
{
    filedb *db = record_of(h);
    if (!db)
        return no_handle(85132, "Unable to verify if there are no outstanding transactions in "
                                "progress on a file based resource database for private data: the "
                                "resource database handle is null.");
    return resdb_local_flush(db, [db] { return write_deferred(db, false); });
}

int op_kind(resdb *)
{
    return RESDB_KIND_FILE;
}

char *temp_name(const char *name)
{
    size_t len = std::strlen(name);
    char *tmp = static_cast<char *>(std::malloc(len ? len + 1 : 2));
    if (!tmp)
        return nullptr;
    if (len == 0) {
        std::strcpy(tmp, "~");
    } else {
        std::memcpy(tmp, name, len + 1);
        tmp[len - 1] = '~';
    }
    return tmp;
}

errinfo *add_file(filedb *db, int flags, int mode, attr *entry)
{
    auto *f = new (std::nothrow) resfile;
    if (!f) {
        int e = errno ? errno : ENOMEM;
        return msg_create(85147, STORE_CODE,
                          "Unable to allocate memory for adding a resource file to the list: %s",
                          ARGDESC_ERRSTR, std::strerror(e));
    }
    f->name = strdup(entry->name);
    f->tmpname = f->name ? temp_name(f->name) : nullptr;
    if (!f->name || !f->tmpname) {
        int e = errno ? errno : ENOMEM;
        resfile_free(f, 1);
        return msg_create(85148, STORE_CODE,
                          "Unable to duplicate string for adding a resource file to the list: %s",
                          ARGDESC_ERRSTR, std::strerror(e));
    }
    f->tolerant = (flags & RESDB_TOLERANT) != 0;
    f->flags = flags & ~(RESDB_TOLERANT | RESDB_ADD);
    f->mode = mode;

    resfile **slot = &db->files;
    while (*slot && qj_straicmp((*slot)->name, f->name) < 0)
        slot = &(*slot)->next;
    if (*slot && qj_straicmp((*slot)->name, f->name) == 0) {
        resfile_free(f, 1);
        return err_set(ERR_TYPE_RAP, 3);
    }
    f->next = *slot;
    *slot = f;

    if (db->io_disabled)
        return msg_create(2524, 35020, "Resource database I/O is disabled");

    errinfo *err = resfile_get(f);
    if (err && !(f->tolerant && rap_errnum_is(err, 21)))
        return err;
    resdb_held_error load_err;
    load_err.keep(err);

    if (entry->values) {
        f->types = vallist_dup(entry->values);
        f->listed_types = true;
        keep_types(f, &f->resources);
    } else {
        val *found = nullptr;
        for (reslist *r = f->resources; r; r = r->next)
            if (const char *type = attrlist_type(r->res.attrs))
                vallist_addsort(&found, type);
        f->types = found;
        entry->values = vallist_dup(found);
    }
    return load_err.take();
}

}  // namespace

const resdb_ops filedb_ops = RESDB_LOCAL_OPS;

errinfo *resfile_open(resfile *f, int which)
{
    const bool main = which != 0;
    if (main && f->fd >= 0)
        return nullptr;
    const int base = f->flags & ~RESDB_NOLOCK;
    int fd = -1;
    if (main) {
        const int oflags = (base & ~O_CREAT) | O_CLOEXEC;
        bool created = false;
        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
            fd = open(f->name, created ? oflags | O_CREAT : oflags, f->mode);
            if (fd >= 0)
                break;
            int e = errno;
            if (attempt == 0 && e == ENOENT) {
                if (access(f->tmpname, F_OK) == 0 && temp_is_whole(f) &&
                    rename(f->tmpname, f->name) == 0) {
                    DPRINTF(1, "Completed interrupted update of resource file \"%s\"\n", f->name);
                    continue;
                }
                if (!writable(base))
                    return resdb_open_failed(f->name, e, 15000 + e);
                if (base & O_CREAT) {
                    created = true;
                    continue;
                }
                return resdb_open_failed(f->name, e, STORE_CODE);
            }
            if (attempt == 1)
                return resdb_open_failed(f->name, e, STORE_CODE);
        }
    } else {
        close_fd(f->tmpfd, f->tmp_locked);
        f->tmp_locked = false;
        unlink(f->tmpname);
        const mode_t tmode = static_cast<mode_t>((f->mode | 0600) & ~0022);
        const int oflags = (base & ~(O_ACCMODE | O_TRUNC | O_APPEND)) | O_RDWR | O_CREAT | O_EXCL |
                           O_NOFOLLOW | O_CLOEXEC;
        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt)
            fd = open(f->tmpname, oflags, tmode);
        if (fd < 0)
            return resdb_open_failed(f->tmpname, errno, STORE_CODE);
    }
    bool locked = false;
    if (writable(base) && !(f->flags & RESDB_NOLOCK)) {
        const bool once = (base & O_NONBLOCK) != 0;
        if (int e = wait_lock(fd, once)) {
            close(fd);
            const char *name = main ? f->name : f->tmpname;
            if (once)
                return msg_create(82382, STORE_CODE,
                                  "Unable to lock resource database file %s; errno = %s. Verify "
                                  "another instance of this server is not already running",
                                  ARGDESC_STRING, name, ARGDESC_ERRSTR, std::strerror(e));
            return lock_failed(name, e);
        }
        locked = true;
    }
    utf8_fd(fd);
    if (main) {
        f->fd = fd;
        f->fd_locked = locked;
    } else {
        f->tmpfd = fd;
        f->tmp_locked = locked;
    }
    f->mtime = 0;
    return nullptr;
}

errinfo *resfile_get(resfile *f)
{
    if (f->loaded)
        return nullptr;
    const bool lock = !(f->flags & RESDB_NOLOCK);
    if (lock && lock_file(f) != 0)
        return lock_failed(f->name, errno);
    errinfo *err = sync_file(f);
    if (lock)
        unlock_file(f);
    return err;
}

errinfo *reslist_put(resfile *f, reslist *list)
{
    if (f->tmpfd < 0)
        return sys_error(EBADF);
    for (reslist *r = list; r; r = r->next) {
        char *text = nullptr;
        size_t len = 0;
        FILE *mem = open_memstream(&text, &len);
        if (!mem)
            return sys_error(errno ? errno : ENOMEM);
        bool ok = res_store(mem, &r->res) == 0 && std::fputc('\n', mem) != EOF;
        ok = std::fclose(mem) == 0 && ok;
        if (!ok) {
            std::free(text);
            return sys_error(ENOMEM);
        }
        if (f->buflen + len > f->bufcap) {
            size_t cap = f->bufcap + std::max<size_t>(8192, len);
            auto *grown = static_cast<char *>(std::realloc(f->buf, cap));
            if (!grown) {
                std::free(text);
                return sys_error(ENOMEM);
            }
            f->buf = grown;
            f->bufcap = cap;
        }
        std::memcpy(f->buf + f->buflen, text, len);
        f->buflen += len;
        std::free(text);
    }
    int e = 0;
    if (!qj_write_all(f->tmpfd, f->buf, f->buflen))
        e = errno ? errno : EIO;
    f->buflen = 0;
    if (!e && fsync(f->tmpfd) != 0)
        e = errno;
    if (e)
        return msg_create(82385, STORE_CODE, "Unable to write out resource file: %s",
                          ARGDESC_ERRSTR, std::strerror(e));
    if (Debug_resfile_errno)
        return sys_error(Debug_resfile_errno);
    return nullptr;
}

void resfile_free(resfile *f, int free_record)
{
    if (!f)
        return;
    reslist_free(f->resources);
    f->resources = nullptr;
    vallist_free(f->types);
    f->types = nullptr;
    std::free(f->name);
    std::free(f->tmpname);
    f->name = f->tmpname = nullptr;
    std::free(f->buf);
    f->buf = nullptr;
    f->bufcap = f->buflen = 0;
    close_fd(f->fd, f->fd_locked);
    close_fd(f->tmpfd, f->tmp_locked);
    f->fd_locked = f->tmp_locked = false;
    if (f->lockfd >= 0)
        close(f->lockfd);
    f->lockfd = -1;
    if (free_record)
        delete f;
}

errinfo *resdb_file(attr *files, int flags, int mode, resdb **out)
{
    if (!out)
        return no_handle(85131, "Unable to create a file based resource database handle: the "
                                "resource database handle pointer passed is null.");
    filedb *db = nullptr;
    if ((flags & RESDB_ADD) && *out) {
        if ((*out)->ops != &filedb_ops || !record_of(*out))
            return err_set(ERR_TYPE_RAP, 38);
        db = record_of(*out);
    } else {
        db = new filedb;
        db->handle.ops = &filedb_ops;
        db->handle.priv = db;
        while (!(db->mutex = qj_mutex_new()))
            qj_thread_sleep(100);
        *out = &db->handle;
    }
    resdb_held_error first;
    {
        qj_guard g(db->mutex);
        for (attr *a = files; a; a = a->next) {
            errinfo *err = add_file(db, flags & ~RESDB_ADD, mode, a);
            if (!err)
                continue;
            if (flags & RESDB_TOLERANT) {
                first.keep(err);
                continue;
            }
            first.keep(err);
            break;
        }
    }
    if (first.held() && !(flags & RESDB_TOLERANT)) {
        // The failing file's load changed nothing that must survive.
        if (errinfo *cerr = op_close(&db->handle))
            err_free(cerr);
        *out = nullptr;
    }
    return first.take();
}

// The directory-based resource database.
#include "qvr/lib/rap/resdb_dir.h"

#include <cerrno>
#include <cstring>

#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rescache.h"
#include "qvr/lib/rap/resdb_internal.h"
#include "qvr/lib/rap/resdir.h"

namespace {

// Keeps the resources of a set of directories in memory, answers the database operations from
// there and writes changes to disk. A resource is a node in one directory's list and is also
// indexed by the cache, so both are changed together under the record's mutex. Changes mark the
// node and go through dirdb_write_dir; commit_pending later takes up directories that a
// transaction deferred and, at close, those with marks left. Lookups by number use the cache,
// queries pick a cache index or scan the lists, and callers get copies. open_dirs makes or extends
// a handle and op_close ends it.
dirdb *record_of(resdb *db)
{
    return db && db->priv ? static_cast<dirdb *>(db->priv) : nullptr;
}

errinfo *no_handle(int msgnum, const char *what)
{
    return msg_create(msgnum, 35017, what);
}

// The first directory in the list that names the type wins. Null means that no directory takes the
// type, which create and update report as RAP error 11.
dirdb_dir *dir_for_type(dirdb *db, const char *type)
{
    for (dirdb_dir *d = db->dirs; d; d = d->next)
        if (vallist_find(d->types, type))
            return d;
    return nullptr;
}

reslist *find_in_dir(dirdb_dir *d, const resid *id)
{
    return d ? reslist_find(d->resources, id) : nullptr;
}

// The mark of an unwritten change lives inside the id. Clearing it in a copy keeps this internal
// state from callers, and lets a node built from a caller's id start unmarked.
resid handed_out(const resid &id)
{
    resid copy = id;
    resdir_mark(copy, false);
    return copy;
}

// The directory whose list holds node (the type's directory, normally).
dirdb_dir *owner_of(dirdb *db, dirdb_dir *guess, const reslist *node)
{
    // An update that changes the type leaves the node in its old directory's list, so the type's
    // directory may not be the one that has to write it. guess must not be null, since its list is
    // read first.
    auto holds = [node](const dirdb_dir *d) {
        for (const reslist *r = d->resources; r; r = r->next)
            if (r == node)
                return true;
        return false;
    };
    if (holds(guess))
        return guess;
    for (dirdb_dir *d = db->dirs; d; d = d->next)
        if (holds(d))
            return d;
    return guess;
}

bool has_marks(const dirdb_dir *d)
{
    for (const reslist *r = d->resources; r; r = r->next)
        if (resdir_marked(r->res.id))
            return true;
    return false;
}

// Commits the directories held back by a transaction (and, with
// `any_marked`, every directory with unwritten changes); the last failure.
errinfo *commit_pending(dirdb *db, bool any_marked)
{
    resdb_held_error last;
    for (dirdb_dir *d = db->dirs; d; d = d->next) {
        // A deferred directory is due in both modes. Marks count just with any_marked, and then a
        // directory with an empty path is passed over, as it has no place on disk.
        bool due = d->mtime == RESDIR_DEFERRED || (any_marked && !d->path.empty() && has_marks(d));
        if (!due)
            continue;
        // A failure does not end the loop, so the remaining directories still get their turn. The
        // error is held as a copy because later writes may use up records of the ring.
        last.keep_last(dirdb_write_dir(db, d, 1));
    }
    return last.take();
}

errinfo *do_create(resdb *h, resource *res, bool write)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85114,
                         "Unable to create a resource in a directory based resource database "
                         "for private data: the resource database handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 3);
    qj_guard g(db->mutex);
    const char *type = nullptr;
    if (errinfo *err = resdb_typed(res, 3, &type))
        return err;
    // The new id goes into the caller's record, which is how the caller learns it. A nonzero
    // sequence number means that the id is already set, as when resdb_set falls back from update
    // to create.
    if (res->id.seq == 0)
        resid_set(&res->id);
    dirdb_dir *d = dir_for_type(db, type);
    if (!d)
        return err_set(ERR_TYPE_RAP, 11);
    // The cache sees every directory: no hit there means no duplicate here.
    if (querybyid_rescache(db->cache, &res->id) && find_in_dir(d, &res->id))
        return err_set(ERR_TYPE_RAP, 19);
    resid id = handed_out(res->id);
    reslist *node = reslist_new(&id, attrlist_dup(res->attrs));
    reslist_append(&d->resources, node);
    addto_rescache(db->cache, node);
    // Without write the node stays unmarked, so has_marks does not count it as an unwritten
    // change. Otherwise the mark is set before the write; if it is still there at close, op_close
    // commits the directory.
    if (!write)
        return nullptr;
    resdir_mark(node->res.id, true);
    return dirdb_write_dir(db, d, 0);
}

errinfo *do_delete(resdb *h, resource *res, bool keep_file, int msgnum, const char *what)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(msgnum, what);
    if (!res)
        return err_set(ERR_TYPE_RAP, 4);
    qj_guard g(db->mutex);
    dirdb_dir *owner = nullptr;
    reslist *node = nullptr;
    // The type is a shortcut to the likely directory. If it is absent, or the node was retyped and
    // still sits in another list, the loop below searches the directories in turn. owner ends up
    // as the directory that holds the node, which the unlink steps need.
    if (const char *type = attrlist_type(res->attrs)) {
        owner = dir_for_type(db, type);
        node = find_in_dir(owner, &res->id);
    }
    for (dirdb_dir *d = db->dirs; !node && d; d = d->next) {
        owner = d;
        node = find_in_dir(d, &res->id);
    }
    // A resource that is not stored counts as deleted: the call succeeds and res keeps its
    // attributes.
    if (!node)
        return nullptr;
    // The file goes before the memory copy, so that a failure changes nothing.
    if (!keep_file && !(db->flags & RESDB_KEEPFILES) && !owner->path.empty()) {
        if (db->io_disabled)
            return msg_create(2524, 35020, "Resource database I/O is disabled");
        // A file that is already gone (ENOENT) is no obstacle, so the memory copy is removed as
        // well. With another errno the node stays listed and indexed.
        if (dirdb_unlink_res(owner, node) != 0 && errno != ENOENT)
            return err_set(ERR_TYPE_SYSTEM, errno);
    }
    // The cache holds bare pointers, so the node leaves the cache and the list before it is freed.
    // After that other threads cannot find it, and the frees can run without the mutex.
    deletefrom_rescache(db->cache, node);
    reslist_unlink(&owner->resources, node);
    g.unlock();
    attrlist_free(res->attrs);
    res->attrs = nullptr;
    reslist_free(node);
    return nullptr;
}

errinfo *op_create(resdb *h, resource *res)
{
    return do_create(h, res, true);
}

errinfo *op_delete(resdb *h, resource *res)
{
    return do_delete(h, res, false, 109663,
                     "Unable to delete a resource in a directory based resource database: the "
                     "resource database handle is null.");
}

errinfo *op_update(resdb *h, resource *res)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(109664, "Unable to update a resource in a directory based resource "
                                 "database: the resource database handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 5);
    qj_guard g(db->mutex);
    const char *type = nullptr;
    if (errinfo *err = resdb_typed(res, 27, &type))
        return err;
    dirdb_dir *d = dir_for_type(db, type);
    if (!d)
        return err_set(ERR_TYPE_RAP, 11);
    reslist *node = querybyid_rescache(db->cache, &res->id);
    if (!node)
        return err_set(ERR_TYPE_RAP, 12);
    // The sequence rule works on a local copy, so a refused update leaves the caller's number as
    // it was.
    uint64_t seq = res->id.seq;
    if (seq != 0)
        if (errinfo *err = resdb_seqrule(node->res.id.seq, &seq, 31018))
            return err;

    // The comparison ignores case and comes before the old attributes are freed. On a change of
    // type the node leaves the cache while it still carries the old type, and returns once the new
    // attributes are in place.
    const char *old_type = attrlist_type(node->res.attrs);
    bool retype = !old_type || qj_straicmp(old_type, type) != 0;
    if (retype)
        deletefrom_rescache(db->cache, node);
    attrlist_free(node->res.attrs);
    node->res.attrs = attrlist_dup(res->attrs);
    if (retype)
        addto_rescache(db->cache, node);

    errinfo *err = nullptr;
    // Marked either way: a change made without a sequence number is not
    // written now, but it reaches the disk with the directory's next commit.
    resdir_mark(node->res.id, true);
    // With stored 5 and a caller's 5, seq is now 6; the node and the caller both get 6, so the
    // caller can update again at once. With a caller's 0 the stored number stays, is reported
    // back, and nothing is written here.
    if (res->id.seq == 0) {
        res->id.seq = node->res.id.seq;
    } else {
        node->res.id.seq = seq;
        res->id.seq = seq;
        err = dirdb_write_dir(db, owner_of(db, d, node), 0);
    }
    // When the type stayed the same the node was not indexed again, so this call is what lists it
    // if the new attributes have gained "types created".
    addto_created(db->cache, node);
    return err;
}

errinfo *op_append(resdb *, resource *)
{
    return msg_create(8056, 32017, "unsupported function called: dirdb_append");
}

errinfo *op_retrieve(resdb *h, resource *res)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85118, "Unable to retrieve the attributes of a resource from a directory "
                                "based resource database for private data: the resource database "
                                "handle is null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 6);
    qj_guard g(db->mutex);
    reslist *node = querybyid_rescache(db->cache, &res->id);
    if (!node)
        return err_set(ERR_TYPE_RAP, 12);
    // The lookup needs the caller's id, so it is overwritten only afterwards. The stored id brings
    // the current sequence number, which a later update must carry to pass the sequence rule.
    res->id = handed_out(node->res.id);
    attrlist_free(res->attrs);
    res->attrs = attrlist_dup(node->res.attrs);
    return nullptr;
}

errinfo *op_retrieve_list(resdb *h, residlist *ids, attr *selection, reslist **out)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85119, "Unable to retrieve the resource list for the given resource IDs "
                                "from a directory based resource database for private data: the "
                                "resource database handle is null.");
    if (!out)
        return no_handle(85120, "Unable to retrieve the resource list for the given resource IDs "
                                "from a directory based resource database for private data: the "
                                "resource list pointer passed is null.");
    *out = nullptr;
    qj_guard g(db->mutex);
    reslist **tail = out;
    for (const residlist *i = ids; i; i = i->next) {
        reslist *node = querybyid_rescache(db->cache, &i->id);
        // An id that is no longer stored is skipped without an error, so the result can be shorter
        // than ids but keeps their order.
        if (!node || !node->res.attrs)
            continue;
        resid id = handed_out(node->res.id);
        *tail = resdb_copy_out(&id, node->res.attrs, selection);
        tail = &(*tail)->next;
    }
    return nullptr;
}

// tail is a reference to the caller's pointer and moves to the new end, so appending needs no walk
// and ids stay in match order.
void append_id(residlist **&tail, const resid &id)
{
    resid copy = handed_out(id);
    *tail = resid_new(&copy);
    tail = &(*tail)->next;
}

errinfo *op_getids(resdb *h, attr *query, int max, residlist **out)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85121, "Unable to retrieve the resource IDs for the resources that match "
                                "a query from a directory based resource database for private "
                                "data: the resource database handle is null.");
    if (!out)
        return no_handle(85122, "Unable to retrieve the resource IDs for the resources that match "
                                "a query from a directory based resource database for private "
                                "data: the resource ID list pointer passed is null.");
    *out = nullptr;
    qj_guard g(db->mutex);
    residlist **tail = out;

    attr *type_attr = attrlist_find(query, "type");
    reslist **cand = nullptr;
    uint32_t count = 0;
    bool chosen = false;
    attr *match_query = query;
    attr *cut_after = nullptr;  // the attribute before a trailing "type"
    // The type index holds one array per type, so it serves a query with exactly one type value.
    // The "types created" list serves queries that have no type attribute. Other queries leave
    // chosen false and go to the code after this block.
    if (type_attr && type_attr->values && !type_attr->values->next) {
        chosen = true;
        count = querybytype_rescache(db->cache, type_attr->values->text, &cand);
        // Every candidate has the type: leave it out of the match when that
        // is cheap (first or last attribute).
        if (query == type_attr) {
            match_query = type_attr->next;
        } else if (!type_attr->next) {
            // With host:a;type:job the loop stops at host and the list is cut there. This is the
            // caller's own list, so it is joined again before the function returns, and no other
            // thread may read the query meanwhile. A type in the middle stays in the match.
            for (cut_after = query; cut_after->next != type_attr; cut_after = cut_after->next) {
            }
            cut_after->next = nullptr;
        }
    } else if (!type_attr && attrlist_find(query, "types created")) {
        chosen = true;
        count = querybycreated_rescache(db->cache, &cand);
    }

    if (chosen) {
        int64_t last = -1;
        for (uint32_t i = 0; i < count && max > 0; ++i) {
            if (!query_match(match_query, cand[i]->res.attrs))
                continue;
            append_id(tail, cand[i]->res.id);
            --max;
            last = i;
        }
        if (cut_after)
            cut_after->next = type_attr;
        // Moves the last match forward in the cache's own array, so that a resource asked for
        // repeatedly is found sooner by queries that stop at max. The step is one place, or random
        // beyond index 50 unless it is the final entry: index 100 of 200 lands between 50 and 99.
        // Index 0 is already in front.
        if (last > 0) {
            auto l = static_cast<uint32_t>(last);
            uint32_t j = l - 1;
            if (l > 50 && l < count - 1)
                j = l - 1 - qj_ts_rand() % (l / 2);
            std::swap(cand[l], cand[j]);
        }
        return nullptr;
    }
    // A bare "type" asks which types exist, so one node per type is enough. resdb_types sends this
    // query.
    if (query && query == type_attr && !query->next && !query->values) {
        oneofeachtype(db->cache, out);
        return nullptr;
    }
    // No index fits, so the directories are walked in order until max ids are found; a max of 0 or
    // less gives an empty list.
    for (dirdb_dir *d = db->dirs; d && max > 0; d = d->next)
        for (reslist *r = d->resources; r && max > 0; r = r->next)
            if (query_match(query, r->res.attrs)) {
                append_id(tail, r->res.id);
                --max;
            }
    return nullptr;
}

errinfo *op_latest_mtime(resdb *h, time_t *out)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85123, "Unable to retrieve the latest modify time from a directory based "
                                "resource database for private data: the resource database handle "
                                "is null.");
    if (!out)
        return no_handle(85124, "Unable to retrieve the latest modify time from a directory based "
                                "resource database for private data: the modify time pointer "
                                "passed is null.");
    qj_guard g(db->mutex);
    time_t latest = 0;
    for (const dirdb_dir *d = db->dirs; d; d = d->next)
        latest = std::max(latest, d->mtime);
    *out = latest;
    return nullptr;
}

void free_record(dirdb *db)
{
    // The cache still points at the freed nodes for a moment, which works because destroy_rescache
    // leaves nodes alone.
    while (dirdb_dir *d = db->dirs) {
        db->dirs = d->next;
        dirdb_free_dir(d);
    }
    destroy_rescache(db->cache);
    db->cache = nullptr;
}

errinfo *op_close(resdb *h)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85113, "Unable to close the directory based resource database for "
                                "private data: the resource database handle is null.");
    errinfo *err = nullptr;
    {
        qj_guard g(db->mutex);
        // Nothing a caller changed is dropped silently: deferred and
        // unwritten changes are committed, or their failure is returned.
        db->depth = 0;
        // The commit reads the nodes, so it must come before free_record.
        err = commit_pending(db, true);
        resdb_held_error keep;
        keep.keep(err);
        free_record(db);
        g.unlock();
        err = keep.take();
    }
    // The guard has released the mutex by now, so it can be destroyed. The record is deleted even
    // when err is set: a failed commit is reported, but the handle is gone after this call.
    qj_mutex_destroy(db->mutex);
    delete db;
    return err;
}

errinfo *op_disable_io(resdb *h, int on)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85125,
                         "Unable to prevent on-disk file I/O from a directory based resource "
                         "database for private data: the resource database handle is null.");
    return resdb_local_disable_io(db, on);
}

errinfo *op_begin_update(resdb *h)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85126, "Unable to begin an update transaction on a directory based "
                                "resource database for private data: the resource database handle "
                                "is null.");
    return resdb_local_begin_update(db);
}

errinfo *op_end_update(resdb *h)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85127, "Unable to end an update transaction on a directory based resource "
                                "database for private data: the resource database handle is null.");
    // The commit runs with any_marked false, so a change made without a sequence number does not
    // by itself cause a write here. Its mark waits for the directory's next write or for op_close.
    return resdb_local_end_update(
        db, 85128,
        "Unable to end an update transaction on a directory based resource database for private "
        "data: the directory is not in transaction.",
        [db] { return commit_pending(db, false); });
}

errinfo *op_flush(resdb *h)
{
    dirdb *db = record_of(h);
    if (!db)
        return no_handle(85129, "Unable to verify no outstanding transactions in progress on a "
                                "directory based resource database for private data: the resource "
                                "database handle is null.");
    return resdb_local_flush(db, [db] { return commit_pending(db, false); });
}

int op_kind(resdb *)
{
    return RESDB_KIND_DIR;
}

errinfo *open_dirs(attr *directories, int flags, int mode, resdb **out, int no_prefilter)
{
    if (!out)
        return no_handle(85111, "Unable to create a directory based resource database handle: the "
                                "resource database handle pointer passed is null.");
    dirdb *db = nullptr;
    // *out is read only when RESDB_ADD is set, so a caller who opens a new handle need not
    // initialise it. With the flag and a null *out, a new record is made as well.
    bool added = (flags & RESDB_ADD) && *out;
    if (added) {
        if (!resdb_is_dirdb(*out) || !record_of(*out))
            return err_set(ERR_TYPE_RAP, 38);
        db = record_of(*out);
    } else {
        db = dirdb_new_record();
        *out = &db->handle;
    }
    qj_guard g(db->mutex);
    db->flags = flags & ~RESDB_ADD;
    resdb_held_error first;
    for (attr *a = directories; a; a = a->next) {
        errinfo *err = dirdb_add_dir(db, db->flags, mode, a->name, no_prefilter, a->values);
        if (!err)
            continue;
        // A tolerant open goes on with the next directory and returns the first error beside a
        // valid handle, so an error alone does not mean that there is nothing to close.
        if (db->flags & RESDB_TOLERANT) {
            first.keep(err);
            continue;
        }
        // op_close locks this mutex and then destroys it, so the guard must let go first. The
        // error is held because op_close may use ring records of its own. The whole record is
        // closed, also one passed in with RESDB_ADD.
        resdb_held_error keep;
        keep.keep(err);
        g.unlock();
        if (errinfo *cerr = op_close(&db->handle))
            err_free(cerr);
        *out = nullptr;
        return keep.take();
    }
    return first.take();
}

// *out is cleared first, so RESDB_ADD in the parameters finds no handle to add to and a new one is
// made. The path becomes an attribute name with the types as its values, the form that open_dirs
// reads.
errinfo *server_open(const val *types, const resdb_server_params *params, resdb **out,
                     int no_prefilter)
{
    if (out)
        *out = nullptr;
    if (!params || params->version != 2)
        return msg_create(113654, 35001, "Requested RAP interface is not supported.");
    attr *list = nullptr;
    attrlist_setlist(&list, params->path, types);
    errinfo *err = open_dirs(list, params->flags, 0700, out, no_prefilter);
    attrlist_free(list);
    return err;
}

}  // namespace

// resdb_is_dirdb recognises a directory handle by the address of this table, so such handles must
// point at this object and not at a copy.
const resdb_ops dirdb_ops = RESDB_LOCAL_OPS;

dirdb *dirdb_new_record()
{
    auto *db = new dirdb;
    db->handle.ops = &dirdb_ops;
    db->handle.priv = db;
    // Creation waits until a mutex can be had, so a finished record has one and the operations
    // lock it without a check.
    while (!(db->mutex = qj_mutex_new()))
        qj_thread_sleep(100);
    db->cache = init_rescache();
    return db;
}

errinfo *resdb_dir(attr *directories, int flags, int mode, resdb **out)
{
    return open_dirs(directories, flags, mode, out, 1);
}

errinfo *dirdb_open_prefiltered(attr *directories, int flags, int mode, resdb **out)
{
    return open_dirs(directories, flags, mode, out, 0);
}

errinfo *resdb_server_open(const val *types, const resdb_server_params *params, resdb **out)
{
    return server_open(types, params, out, 1);
}

errinfo *resdb_server_open_types(const val *types, const resdb_server_params *params, resdb **out)
{
    return server_open(types, params, out, 0);
}

errinfo *dirdb_res_create(resdb *db, resource *res)
{
    // A null handle passes this test on purpose of the order of checks: do_create then reports it
    // with its own message.
    if (db && !resdb_is_dirdb(db))
        return msg_create(88563, 35017,
                          "Unable to create a resource because the resource database is not "
                          "directory based.");
    return do_create(db, res, false);
}

errinfo *dirdb_res_delete(resdb *db, resource *res)
{
    if (db && !resdb_is_dirdb(db))
        return msg_create(88564, 35017,
                          "Unable to delete a resource because the resource database is not "
                          "directory based.");
    // With keep_file true the node leaves memory and its file stays. The check for disabled I/O is
    // bypassed too, since no file is touched.
    return do_delete(db, res, true, 85116,
                     "Unable to delete a resource from a directory based resource database for "
                     "private data: the resource database handle is null.");
}

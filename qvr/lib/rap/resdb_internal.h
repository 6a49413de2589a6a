// What the local back ends (directory and file) share: the checks of a
// stored resource, list links, the copy handed out of a retrieve, and their
// operation table.
#pragma once

#include "liblocal/core/qjobject.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/resdb.h"

struct attr;
struct errinfo;

// The checks every store of res makes before it takes a place: legal
// attributes and a nonempty type (else RAP error `no_type`). *type is the
// type on success.
errinfo *resdb_typed(const resource *res, int no_type, const char **type);

// Message 82381 with `code`: the database file `name` did not open (errno e).
errinfo *resdb_open_failed(const char *name, int e, int code);

// Takes node out of *list (nothing when it is not there); node->next is
// cleared.
void reslist_unlink(reslist **list, reslist *node);
// Puts node at the end of *list.
void reslist_append(reslist **list, reslist *node);

// The selection in its order, each attribute with the values it has in
// attrs (caller frees).
attr *resdb_selected(const attr *selection, const attr *attrs);
// One result of retrieve_list: id with the selected attributes (all of them
// without a selection).
reslist *resdb_copy_out(const resid *id, const attr *attrs, const attr *selection);

// The transaction and I/O switches of a local back end's record db (its
// depth, io_disabled and mutex); `commit` writes what transactions held
// back, under the mutex.
template <class Db>
errinfo *resdb_local_disable_io(Db *db, int on)
{
    qj_guard g(db->mutex);
    db->io_disabled = on;
    return nullptr;
}

template <class Db>
errinfo *resdb_local_begin_update(Db *db)
{
    qj_guard g(db->mutex);
    ++db->depth;
    return nullptr;
}

// Message `msgnum` (code 35017) with text `not_in` when no transaction is
// open.
template <class Db, class Commit>
errinfo *resdb_local_end_update(Db *db, int msgnum, const char *not_in, Commit commit)
{
    qj_guard g(db->mutex);
    if (db->depth < 1)
        return msg_create(msgnum, 35017, not_in);
    if (--db->depth > 0)
        return nullptr;
    return commit();
}

template <class Db, class Commit>
errinfo *resdb_local_flush(Db *db, Commit commit)
{
    qj_guard g(db->mutex);
    if (db->depth == 0)
        return nullptr;
    db->depth = 0;
    return commit();
}

// The reserved slot of every local back end.
errinfo *resdb_local_reserved(resdb *db);

// The fifteen slots of a local back end, whose operations are named alike
// in its file.
#define RESDB_LOCAL_OPS                                                                         \
    {                                                                                           \
        op_create, op_delete, op_update, op_append, op_retrieve, op_retrieve_list, op_getids,   \
            op_latest_mtime, op_close, op_disable_io, op_begin_update, op_end_update, op_flush, \
            resdb_local_reserved, op_kind,                                                      \
    }

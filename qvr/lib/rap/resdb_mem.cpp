// The memory resource database.
#include "qvr/lib/rap/resdb_mem.h"

#include "messages/errtype.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdir.h"

// Builds a directory database record, publishes its handle in *out and adds one directory with no
// path. If adding fails, the handle is closed, any close error is dropped, *out is cleared and the
// first error is returned.
errinfo *resdb_mem(const val *types, resdb **out)
{
    if (!out)
        return msg_create(85112, 35017,
                          "Unable to create an in-memory RAP database: the resource database "
                          "handle pointer passed is null.");
    dirdb *db = dirdb_new_record();
    *out = &db->handle;
    if (errinfo *err = dirdb_add_dir(db, 0, 0, nullptr, 1, types)) {
        resdb_held_error keep;
        keep.keep(err);
        if (errinfo *cerr = db->handle.ops->close(&db->handle))
            err_free(cerr);
        *out = nullptr;
        return keep.take();
    }
    return nullptr;
}

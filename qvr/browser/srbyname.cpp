// Index records of a path by name over the session's lookup.
#include "qvr/browser/srbyname.h"

#include <cstdlib>

#include "messages/errtype.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Two steps are needed because xdr_saverec releases only what the record's fields point to; the
// struct itself then goes with free.
void free_record(saverec *sr)
{
    if (!sr)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), sr);
    free(sr);
}

}  // namespace

void browse_freesr(sr_result *r)
{
    if (!r)
        return;
    free_record(r->sr);
    uca_free(r->attrs);
    free(r);
}

sr_result *browse_srbyname(const char *path, int64_t time, int64_t fileid, int64_t fsid,
                           int inode_check)
{
    (void)fsid;
    if (!path)
        return nullptr;
    qvr_key key{QVR_KEY_NAME, const_cast<char *>(path), {}};
    qvr_qtime when{QVR_QT_ASOF, time};
    qvr_lookup_reply reply{};
    if (errinfo *e = qvr_lookup(&key, &when, &reply)) {
        err_free(e);
        free_record(reply.rec);
        return nullptr;
    }
    // Status 1 counts as no record even when the reply carries one, so that record is freed here.
    if (!reply.rec || reply.status == 1) {
        free_record(reply.rec);
        return nullptr;
    }
    auto *r = static_cast<sr_result *>(calloc(1, sizeof(sr_result)));
    uca *attrs = r ? uca_alloc() : nullptr;
    // File ids are compared only when inode_check is set, fileid is positive and the attributes
    // hold an id, so -1 or a record without an id is accepted by name alone.
    if (!attrs || !uca_get(reply.rec, attrs) ||
        (inode_check && fileid > 0 && uca_has_fileid(attrs) &&
         uca_fileid(attrs) != static_cast<uint64_t>(fileid))) {
        uca_free(attrs);
        free(r);
        free_record(reply.rec);
        return nullptr;
    }
    r->sr = reply.rec;
    r->attrs = attrs;
    return r;
}

sr_result *browse_srbynameforsavetimes(const char *path, int64_t time, int64_t fileid, int64_t fsid,
                                       int inode_check, const int64_t *savetimes, int count)
{
    for (int i = 0; i < count; i++) {
        if (savetimes[i] > time)
            continue;
        sr_result *r = browse_srbyname(path, savetimes[i], fileid, fsid, inode_check);
        // An as-of lookup may answer with an older record, so the time must match exactly. With
        // save times 300 and 200 and a path saved only at 200, the lookup for 300 returns the 200
        // record, which is dropped, and the next pass accepts it.
        if (r && r->sr->sr_savetime == savetimes[i])
            return r;
        browse_freesr(r);
    }
    return nullptr;
}

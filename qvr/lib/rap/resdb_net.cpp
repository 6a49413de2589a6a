// The network resource database back end.
#include "qvr/lib/rap/resdb_net.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"

// Turns resource database operations into RAP calls over one RPC client per handle. A handle is
// built by binding to a server; its operation table then routes each call to a function that
// recovers the record and runs the RAP call under the handle's mutex. Full versions that pass
// through are remembered by identity, so an update refused for a stale sequence number can be
// replayed on the server's current version. Appends and deletes retry on simpler terms. Closing
// frees the client, the remembered versions and the record together.
int _Retries_Rap_Seq_Err = 0;

struct resnet_private {
    // Held around each RAP call and each access to `seen`. It is not recursive, so code holding it
    // must not call fetch, which takes it itself.
    std::mutex mutex;
    struct version {
        uint64_t seq;
        attr *attrs;  // owned
    };
    // Serves as the base for working out what a caller changed. An entry helps only while its seq
    // equals the one the caller's resource carries.
    std::map<std::string, version> seen;  // by significant identity

    ~resnet_private()
    {
        for (auto &[key, v] : seen)
            attrlist_free(v.attrs);
    }
};

namespace {

constexpr uint64_t kSeqMax = 0xFFFFFFFFu;

// Gives null for a null handle or one without a record, which the operations turn into their own
// message. The cast is unchecked, so db must be a handle built by resdb_net_encrypt.
resnet *record_of(resdb *db)
{
    return db && db->priv ? static_cast<resnet *>(db->priv) : nullptr;
}

errinfo *no_record(int msgnum, const char *text)
{
    return msg_create(msgnum, 35017, "%s", ARGDESC_STRING, text);
}

// Zero is skipped on wrap-around, because resnet_refresh takes 0 to mean a resource not yet read:
// 7 gives 8, 0xFFFFFFFF gives 1.
uint64_t next_seq(uint64_t s)
{
    return s >= kSeqMax ? 1 : s + 1;
}
// Undoes next_seq for numbers from 1 to kSeqMax: 8 gives 7, and 1 gives 0xFFFFFFFF.
uint64_t prev_seq(uint64_t s)
{
    return s <= 1 ? kSeqMax : s - 1;
}

std::string key_of(const resid &id)
{
    // The explicit length keeps zero bytes inside the identity; building from a C string would
    // stop at the first one and let different resources share a key.
    return std::string(reinterpret_cast<const char *>(id.identity), RESID_SIGNIFICANT);
}

// Records a full version of a resource as this handle saw it. Called under
// the handle's mutex.
void remember(resnet *n, const resource &res)
{
    auto &seen = n->priv->seen;
    const std::string key = key_of(res.id);
    auto it = seen.find(key);
    if (it == seen.end()) {
        // Room is made before the insert, so the map never exceeds RESNET_SEEN_MAX. The victim is
        // the entry with the lowest key, not the oldest; losing it only means that a later
        // conflict on that resource cannot be rebased.
        if (seen.size() >= static_cast<size_t>(RESNET_SEEN_MAX)) {
            attrlist_free(seen.begin()->second.attrs);
            seen.erase(seen.begin());
        }
        it = seen.emplace(key, resnet_private::version{0, nullptr}).first;
    }
    // The old list is freed before the new one is copied, so res.attrs must not be the list stored
    // in this entry.
    attrlist_free(it->second.attrs);
    it->second = {res.id.seq, attrlist_dup(res.attrs)};
}

// The current version of one resource from the server, under the mutex.
errinfo *fetch(resnet *n, const resid &id, reslist **out)
{
    residlist one{nullptr, id};
    std::lock_guard<std::mutex> g(n->priv->mutex);
    // The null selection asks for all attributes, which is what makes the result fit for remember.
    errinfo *err = rap_retrieve(&one, nullptr, out, n->clnt);
    // An answer without error but also without a resource becomes RAP error 12, so callers may use
    // *out unchecked after success.
    if (!err && !*out)
        err = err_set(ERR_TYPE_RAP, 12);
    if (!err)
        remember(n, (*out)->res);
    return err;
}

// After a conflict of an update: `work` becomes the current version with
// the attributes the caller changed (against the version it started from)
// set on it. False when that version is unknown or cannot be fetched: then
// nothing could be re-applied without overwriting another writer.
bool rebase_update(resnet *n, const resource &caller, uint64_t caller_seq, resource &work)
{
    attr *changed = nullptr;
    {
        // The lock ends with this block because fetch below takes the same mutex. The attributes
        // are copied for a related reason: fetch calls remember, which frees the stored list.
        std::lock_guard<std::mutex> g(n->priv->mutex);
        auto it = n->priv->seen.find(key_of(caller.id));
        if (it == n->priv->seen.end() || it->second.seq != caller_seq)
            return false;
        changed = attrlist_dup(it->second.attrs);
    }
    // A local head pointer is passed, so the caller's own attrs pointer cannot be redirected by
    // the call.
    attr *mine = caller.attrs;
    res_include_updated_attrs_only(&changed, &mine);
    reslist *fresh = nullptr;
    if (errinfo *err = fetch(n, caller.id, &fresh)) {
        err_free(err);
        attrlist_free(changed);
        return false;
    }
    // The list is taken out of the fetched node, so that reslist_free below does not free what
    // work is about to own.
    attr *merged = fresh->res.attrs;
    fresh->res.attrs = nullptr;
    // Only the caller's changes are laid over the fresh version. If the caller read a=1, b=1 at
    // seq 4 and set a=2, while the server now holds a=1, b=3 at seq 6, the result is a=2, b=3 with
    // seq 6, and the next attempt sends 7.
    for (const attr *a = changed; a; a = a->next)
        attrlist_setlist(&merged, a->name, a->values);
    attrlist_free(changed);
    attrlist_free(work.attrs);
    work.attrs = merged;
    work.id = fresh->res.id;
    reslist_free(fresh);
    return true;
}

// After a conflict of an append: the values are added to whatever is
// stored now, so only the current sequence number is needed.
bool rebase_append(resnet *n, resource &work)
{
    reslist *fresh = nullptr;
    if (errinfo *err = fetch(n, work.id, &fresh)) {
        err_free(err);
        return false;
    }
    // Only the id is replaced; work.attrs still holds the values to append, which do not depend on
    // what is stored.
    work.id = fresh->res.id;
    reslist_free(fresh);
    return true;
}

enum class change { update, append };

// Update and append with the sequence-conflict retry. The caller's resource
// changes only on success: it then holds what was stored and the new id.
errinfo *changed_with_retry(resdb *db, resource *res, change kind)
{
    const bool append = kind == change::append;
    resnet *n = record_of(db);
    if (!n)
        return no_record(append ? 85161 : 85159,
                         append ? "Unable to append a resource in a network based resource "
                                  "database for private data: the resource database handle is "
                                  "null."
                                : "Unable to update a resource in a network based resource "
                                  "database for private data: the resource database handle is "
                                  "null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 5);
    // All attempts work on a copy, so a failure leaves the caller's attributes and sequence number
    // as they were.
    resource work{attrlist_dup(res->attrs), res->id};
    resdb_held_error held;
    errinfo *err = nullptr;
    for (int attempt = 1;; ++attempt) {
        if (!n->binding) {
            err = no_record(append ? 85162 : 85160,
                            append ? "Unable to append a resource in a network based resource "
                                     "database for private data: the query for database "
                                     "binding is null."
                                   : "Unable to update a resource in a network based resource "
                                     "database for private data: the query for database "
                                     "binding is null.");
            break;
        }
        // The request carries the number the resource is to have next: a resource read at 7 is
        // sent as 8. After an error the step is taken back below.
        work.id.seq = next_seq(work.id.seq);
        {
            std::lock_guard<std::mutex> g(n->priv->mutex);
            err = append ? rap_append(&work, n->option, n->clnt)
                         : rap_update(&work, n->option, n->clnt);
            // An append is not remembered, since work may hold just the added values and not a
            // full version. An entry from before the append keeps its old number, so rebase_update
            // will not mistake it for the newer version.
            if (!err && !append)
                remember(n, work);
        }
        if (err)
            work.id.seq = prev_seq(work.id.seq);
        if (!append)
            refresh_choices();
        // Only a sequence conflict (RAP error 18) is retried, and only while retries are enabled
        // and attempts remain. Success and other errors leave the loop at once.
        if (!err || !rap_errnum_is(err, 18) || !rap_retries_enabled() ||
            attempt >= RESNET_UPDATE_ATTEMPTS)
            break;
        // The conflict is kept because it is what the caller gets if rebasing fails; the error of
        // the failed fetch is dropped inside the rebase functions.
        held.keep_last(err);
        err = nullptr;
        ++_Retries_Rap_Seq_Err;
        if (!(append ? rebase_append(n, work) : rebase_update(n, *res, res->id.seq, work)))
            return held.take();
    }
    if (err) {
        attrlist_free(work.attrs);
        return err;
    }
    // Ownership of work.attrs passes to the caller's resource, so work must not be freed on this
    // path.
    attrlist_free(res->attrs);
    res->attrs = work.attrs;
    res->id = work.id;
    return nullptr;
}

errinfo *op_create(resdb *db, resource *res)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85155, "Unable to create a resource in a network based resource "
                                "database for private data: the resource database handle is "
                                "null.");
    if (!n->binding)
        return no_record(85156, "Unable to create a resource in a network based resource "
                                "database for private data: the query for database binding is "
                                "null.");
    errinfo *err = nullptr;
    {
        std::lock_guard<std::mutex> g(n->priv->mutex);
        err = rap_create(res, n->option, n->clnt);
        // Remembering the new resource lets a first update after the create be rebased without a
        // retrieve in between.
        if (!err && res)
            remember(n, *res);
    }
    // Runs after the mutex is released, and whether or not the create succeeded.
    refresh_choices();
    return err;
}

errinfo *op_delete(resdb *db, resource *res)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85157, "Unable to delete a resource from a network based resource "
                                "database for private data: the resource database handle is "
                                "null.");
    errinfo *err = nullptr;
    for (int attempt = 1;; ++attempt) {
        if (!n->binding)
            return no_record(85158, "Unable to delete a resource from a network based resource "
                                    "database for private data: the query for database binding "
                                    "is null.");
        {
            std::lock_guard<std::mutex> g(n->priv->mutex);
            err = rap_delete(res, n->option, n->clnt);
        }
        refresh_choices();
        // A null res is handed to rap_delete once and its result returned, because a retry would
        // have to change res->id.seq.
        if (!err || !res || !rap_errnum_is(err, 18) || !rap_retries_enabled() ||
            attempt >= RESNET_DELETE_ATTEMPTS)
            return err;
        ++_Retries_Rap_Seq_Err;
        // Unlike an update, nothing is fetched: the next attempt simply uses the following number,
        // so a conflict at 7 is retried with 8. The caller's resource is changed directly and
        // keeps the last number tried.
        res->id.seq = next_seq(res->id.seq);
    }
}

errinfo *op_update(resdb *db, resource *res)
{
    return changed_with_retry(db, res, change::update);
}

errinfo *op_append(resdb *db, resource *res)
{
    return changed_with_retry(db, res, change::append);
}

errinfo *op_retrieve(resdb *db, resource *res)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85163, "Unable to retrieve a resource from a network based resource "
                                "database for private data: the resource database handle is "
                                "null.");
    if (!res)
        return err_set(ERR_TYPE_RAP, 6);
    reslist *got = nullptr;
    // The caller's attributes are released only after the fetch has succeeded, so a failed
    // retrieve leaves res untouched.
    if (errinfo *err = fetch(n, res->id, &got))
        return err;
    attrlist_free(res->attrs);
    res->attrs = got->res.attrs;
    res->id = got->res.id;
    // Cleared because res now owns the list; reslist_free would otherwise free it under the
    // caller.
    got->res.attrs = nullptr;
    reslist_free(got);
    return nullptr;
}

errinfo *op_retrieve_list(resdb *db, residlist *ids, attr *selection, reslist **out)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85164, "Unable to retrieve the resource list for the given resource IDs "
                                "from a network based resource database for private data: the "
                                "resource database handle is null.");
    if (!out)
        return no_record(85165, "Unable to retrieve the resource list for the given resource IDs "
                                "from a network based resource database for private data: the "
                                "resource list pointer passed is null.");
    std::lock_guard<std::mutex> g(n->priv->mutex);
    errinfo *err = rap_retrieve(ids, selection, out, n->clnt);
    // Results of a selection are partial and must not be remembered: used as a base, they would
    // make attributes left out of the selection look like changes by the caller.
    if (!err && !selection)
        for (const reslist *r = *out; r; r = r->next)
            remember(n, r->res);
    return err;
}

errinfo *op_getids(resdb *db, attr *query, int max, residlist **out)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85166, "Unable to get the resource IDs of the resources that match a "
                                "query from a network based resource database for private data: "
                                "the resource database handle is null.");
    if (!out)
        return no_record(85167, "Unable to get the resource IDs of the resources that match a "
                                "query from a network based resource database for private data: "
                                "the resource ID list pointer passed is null.");
    *out = nullptr;
    // rap_getids needs a place for this value, but it is not passed on to the caller.
    int32_t stamp = 0;
    std::lock_guard<std::mutex> g(n->priv->mutex);
    return rap_getids(query, max, out, &stamp, n->clnt);
}

// Shared answer, RAP error 1, of the slots this back end does not offer: latest mtime, the I/O
// switch, both transaction calls and the reserved slot.
errinfo *unsupported()
{
    return err_set(ERR_TYPE_RAP, 1);
}
errinfo *op_latest_mtime(resdb *, time_t *)
{
    return unsupported();
}
errinfo *op_disable_io(resdb *, int)
{
    return unsupported();
}
errinfo *op_plain_unsupported(resdb *)
{
    return unsupported();
}
errinfo *op_flush(resdb *)
{
    // Succeeds instead of reporting unsupported, since each change goes to the server during its
    // own call and none is held back here.
    return nullptr;
}
int op_kind(resdb *)
{
    return RESDB_KIND_NET;
}

// Also accepts a record whose construction stopped early, so clnt may still be null.
void free_record(resnet *n)
{
    if (!n)
        return;
    attrlist_free(n->binding);
    if (n->clnt) {
        // The auth object is detached first and destroyed last, so the client is torn down without
        // a reference to it and it is released exactly once.
        AUTH *auth = n->clnt->cl_auth;
        n->clnt->cl_auth = nullptr;
        CLNT_DESTROY(n->clnt);
        if (auth)
            AUTH_DESTROY(auth);
    }
    delete n->priv;
    delete n;
}

errinfo *op_close(resdb *db)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85154, "Unable to close a network based resource database for private "
                                "data: the resource database handle is null.");
    // The mutex is destroyed along with the record, so no other operation may be running or
    // waiting on this handle, and db itself is invalid afterwards.
    free_record(n);
    return nullptr;
}

// The initialisers are positional and must follow the slot order of resdb_ops. The two adjacent
// unsupported entries are begin and end of an update transaction; the one after op_flush is the
// reserved slot.
const resdb_ops Net_ops = {op_create,
                           op_delete,
                           op_update,
                           op_append,
                           op_retrieve,
                           op_retrieve_list,
                           op_getids,
                           op_latest_mtime,
                           op_close,
                           op_disable_io,
                           op_plain_unsupported,
                           op_plain_unsupported,
                           op_flush,
                           op_plain_unsupported,
                           op_kind};

}  // namespace

// *out is cleared early and set only once everything is in place, so a failure leaves it null.
// Each failure after the first allocation releases what was built so far.
errinfo *resdb_net_encrypt(attr *binding, int flag, int option, resdb **out, int encrypt)
{
    if (!out)
        return no_record(85150, "Unable to create a network based resource database handle: the "
                                "resource database handle pointer passed is null.");
    *out = nullptr;
    if (!binding)
        return msg_create(85151, 35020, "%s", ARGDESC_STRING,
                          "Unable to create a network based resource database handle: the RAP "
                          "database server is null.");
    auto *n = new (std::nothrow) resnet{};
    if (!n)
        return err_set(ERR_TYPE_SYSTEM, 12);
    n->priv = new (std::nothrow) resnet_private;
    if (!n->priv) {
        delete n;
        return err_set(ERR_TYPE_SYSTEM, 12);
    }
    n->handle.ops = &Net_ops;
    // The handle lives inside the record and points back to it; record_of depends on this link.
    n->handle.priv = n;
    n->flag = flag;
    n->option = option;
    if (errinfo *err = rap_bind(binding, &n->clnt, encrypt)) {
        // Whatever rap_bind left in the pointer is discarded, so free_record does not try to
        // destroy a client that was never established.
        n->clnt = nullptr;
        free_record(n);
        return err;
    }
    // A frozen server fails a query at the receive deadline, not never.
    qvr_wait_recv_deadline(n->clnt);
    // The handle keeps its own copy, so the caller's list may be freed. Create, delete, update and
    // append refuse to run when this copy is null.
    n->binding = attrlist_dup(binding);
    *out = &n->handle;
    return nullptr;
}

errinfo *resdb_net(attr *binding, int flag, int option, resdb **out)
{
    return resdb_net_encrypt(binding, flag, option, out, 0);
}

errinfo *resdb_timeout(resdb *db, const struct timeval *timeout)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85152, "Unable to set a timeout on a network based resource database for "
                                "private data: the resource database handle is null.");
    // The timeout belongs to the client, so it governs later calls on this handle and also those
    // made by whoever obtained the client from resnet_share_handle.
    CLNT_CONTROL(n->clnt, CLSET_TIMEOUT, const_cast<timeval *>(timeout));
    return nullptr;
}

errinfo *resdb_callout(resdb *db, const clnt_progress_block *callout)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85153, "Unable to set a callout on a network based resource database for "
                                "private data: the resource database handle is null.");
    CLNT_CONTROL(n->clnt, CLSET_PROGRESS, const_cast<clnt_progress_block *>(callout));
    return nullptr;
}

// Fills in current values for a resource that has no sequence number yet, limited to the
// attributes for which it already has values.
errinfo *resnet_refresh(resdb *db, resource *res)
{
    resnet *n = record_of(db);
    if (!n)
        return no_record(85168, "Unable to refresh a resource in a network based resource "
                                "database for private data: the resource database handle is "
                                "null.");
    if (!res)
        return no_record(85169, "Unable to refresh a resource in a network based resource "
                                "database for private data: the resource pointer passed is "
                                "null.");
    // A nonzero number marks a resource that already has a version; it is returned as it is,
    // without asking the server.
    if (res->id.seq != 0)
        return nullptr;
    attr *wanted = nullptr;
    // Names go into the selection without values. With a=1 and a valueless b in res, only a is
    // requested, and b stays as it was.
    for (const attr *a = res->attrs; a; a = a->next)
        if (a->values)
            attrlist_setlist(&wanted, a->name, nullptr);
    residlist one{nullptr, res->id};
    reslist *got = nullptr;
    errinfo *err = nullptr;
    {
        std::lock_guard<std::mutex> g(n->priv->mutex);
        err = rap_retrieve(&one, wanted, &got, n->clnt);
    }
    attrlist_free(wanted);
    // An empty answer is not an error here, unlike in fetch: res keeps its values and its number
    // 0. The partial result is not remembered either.
    if (!err && got) {
        for (const attr *a = got->res.attrs; a; a = a->next)
            attrlist_setlist(&res->attrs, a->name, a->values);
        res->id = got->res.id;
    }
    reslist_free(got);
    return err;
}

// The client is lent, not given: the handle still owns it and destroys it on close. Calls made on
// it directly do not take the handle's mutex, so the borrower must keep them apart from operations
// on the handle.
CLIENT *resnet_share_handle(resdb *db)
{
    resnet *n = record_of(db);
    return n ? n->clnt : nullptr;
}

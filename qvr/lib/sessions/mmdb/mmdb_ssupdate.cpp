// Save-set record changes in the media database: new, updated, deleted, clones and fragments.
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_prot.h"
#include "qvr/lib/sessions/mmdb/dedup_ssid.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// True when e is an RPC error carrying RPC number n. The ten-thousands part of a code is the type
// and its last three digits the number, so 85012 splits into type 8 and number 12 while the
// thousands digit 5 is ignored. A null e gives false, which lets callers test a successful result
// directly.
bool rpc_number_is(const errinfo *e, int n)
{
    return e && e->code / 10000 == ERR_TYPE_RPC && e->code % 1000 == n;
}

// Releases what the reply points to, not the reply itself, which is a local of batch.
void free_ssid_rslt(ssid_rslt *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssid_rslt), r);
}

// Pushes {ssid, copy of e} onto *errors.
void push_error(ss_err_lst **errors, const qjui_t &ssid, const errinfo *e)
{
    auto *n = static_cast<ss_err_lst *>(std::calloc(1, sizeof(ss_err_lst)));
    // Out of memory drops this entry silently, so the list can be shorter than the number of
    // failures.
    if (!n)
        return;
    n->ssid = ssid;
    // The entry holds its own copy, so the caller still owns e and frees it.
    err_dup2(e, &n->err);
    // Prepending gives newest first: failures of A and then B come back as B, A.
    n->next = *errors;
    *errors = n;
}

// One batch procedure with an ssid_rslt reply under the immediate retry.
// On success the per-save-set list goes to *errors (when given).
template <typename Call>
errinfo *batch(Call &&call, ss_err_lst **errors, bool first_error_fails = false)
{
    mif_t *mif = get_mif_t_varp();
    errinfo *err = nullptr;
    do {
        err = nullptr;
        if (mif_connect(mif)) {
            ssid_rslt res;
            ssid_rslt *r = call(mif->connection, &res);
            if (!r) {
                err = mif_rpc_error(mif);
            } else if (r->status != MMDB_OK) {
                err = err_dup(&r->err);
                free_ssid_rslt(r);
            } else {
                // A batch reply can be MMDB_OK while single save sets failed. With
                // first_error_fails the first of those errors becomes the result, copied because
                // the reply is freed below.
                if (first_error_fails && r->errs && r->errs->err.code)
                    err = err_dup(&r->errs->err);
                if (errors) {
                    *errors = r->errs;
                    // The list now belongs to the caller. Clearing the pointer keeps
                    // free_ssid_rslt from freeing it as well.
                    r->errs = nullptr;
                }
                free_ssid_rslt(r);
                // Success leaves here without touching the recorded error or the retry logic.
                // Whatever reaches the end of the loop body has err set or comes from a failed
                // connect.
                if (!err)
                    return nullptr;
            }
        } else {
            err = mmdb_get_error();
        }
        // The error is recorded before mif_retry_once decides on another round, and that round
        // starts again from the connection check with a cleared err.
        mif_set_error(mif, err);
    } while (mif_retry_once(nullptr, err));
    return err;
}

void print_backups(int msgnum, int code, const char *format, const attr *labels)
{
    for (const attr *l = labels; l; l = l->next)
        for (const val *b = l->values; b; b = b->next) {
            errinfo *m = msg_create(msgnum, code, format, ARGDESC_STRING, b->text, ARGDESC_STRING,
                                    l->name);
            msg_post(2, m);
        }
}

// Deletes one save set, with cleanup also handling its dedup backups in three steps: collect the
// labels (attribute name is the server, values are the backups), delete the record, then insert
// the labels at each server. An error in the first step leaves the record undeleted.
errinfo *delete_one(const qjui_t *ssid, bool cleanup)
{
    // The record is read first because the delete call needs its ss_stamp and the label lookup
    // needs its contents.
    ss_t *ss = fetchss_id(ssid, 1);
    if (!ss)
        return mmdb_get_error();
    mif_t *mif = get_mif_t_varp();
    char id[64];
    qjui_to_string(ssid, id, 2);
    resdb *db = nullptr;
    attr *labels = nullptr;
    val *servers = nullptr;
    errinfo *prep = nullptr;
    if (cleanup) {
        prep = get_tls_rdb(&db, mif->server);
        if (!prep)
            prep = get_dedup_cleanup_labels(db, ss, &labels);
        // Gathers the server names for check_dedup_node and passes over labels with an empty name.
        for (const attr *l = labels; !prep && l; l = l->next)
            if (l->name[0])
                vallist_add(&servers, l->name);
        // The nodes are checked before the delete, while stopping still leaves both the record and
        // its backups as they were.
        if (!prep && servers)
            prep = check_dedup_node(db, servers);
        if (!prep && labels) {
            errinfo *m = msg_create(86883, 1000,
                                    "Intend to delete de-duplication save-set with save-set ID "
                                    "'%s'.\n",
                                    ARGDESC_STRING, id);
            msg_post(2, m);
            print_backups(86870, 1000,
                          "Intend to delete de-duplication backup %s at de-duplication server "
                          "'%s'.\n",
                          labels);
            std::fflush(stderr);
        }
    }
    // A failed preparation becomes the result and the delete call is skipped. Without cleanup prep
    // stays null and the call is always reached.
    errinfo *result = prep;
    if (!prep) {
        errinfo reply{};
        errinfo *r = mif->connection
                         ? clntmmdb_delete_ss6_6(ssid, ss->ss_stamp, mif->connection, &reply)
                         : nullptr;
        result = r ? mif_take_error_reply(r) : mif_rpc_error(mif);
        if (labels && result) {
            print_backups(86872, 55000,
                          "Unable to update de-duplication backup %s at de-duplication server "
                          "'%s' (need manual intervention).\n",
                          labels);
            errinfo *m = msg_create(0, 1000,
                                    "Abort deletion of de-duplication save-set with save-set ID "
                                    "'%s'.\n",
                                    ARGDESC_STRING, id);
            msg_post(2, m);
            err_print(result);
            std::fflush(stderr);
        } else if (labels) {
            // The record is already gone here, so a server that refuses its labels only produces
            // messages naming each of its backups. The loop goes on to the next server and the
            // result stays a success.
            for (const attr *l = labels; l; l = l->next)
                if (errinfo *e = insert_new_labels(db, l->name, l->values)) {
                    for (const val *b = l->values; b; b = b->next) {
                        errinfo *m = msg_create(86872, 55000,
                                                "Unable to update de-duplication backup %s at "
                                                "de-duplication server '%s' (need manual "
                                                "intervention).\n",
                                                ARGDESC_STRING, b->text, ARGDESC_STRING, l->name);
                        msg_post(2, m);
                    }
                    err_print(e);
                }
        }
    }
    // The XDR free stream releases the members of the record, and the record itself needs the
    // separate free.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
    attrlist_free(labels);
    vallist_free(servers);
    return result;
}

}  // namespace

void ss_err_lst_free(ss_err_lst *list)
{
    if (!list)
        return;
    // The free stream follows the next pointers and releases the later nodes, which leaves the
    // first node for free.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_err_lst), list);
    std::free(list);
}

ss_t *mmdb_new_ss(const qjui_t *ssid, int64_t savetime)
{
    return mif_query<ss_t>([&](mif_t *m) {
        // The reply lives only inside the lambda, so mif_take_ss has to take the record from it
        // before the lambda returns.
        ss_rslt res;
        return mif_take_ss(m, clntmmdb_new_ss6_6(ssid, savetime, m->connection, &res));
    });
}

errinfo *update_ss(const ss_t *ss)
{
    return mif_error_only_call(
        [&](CLIENT *c, errinfo *r) { return clntmmdb_update_ss6_6(ss, c, r); });
}

errinfo *update_ss_lst_mmdb(const ss_lst *list, ss_err_lst **errors)
{
    if (!errors)
        return err_set(1, EINVAL);
    *errors = nullptr;
    errinfo *err = batch([&](CLIENT *c,
                             ssid_rslt *r) { return clntmmdb_update_ss_lst6_6(list, c, r); },
                         errors);
    // Any other outcome is final, including success, for which err is null and rpc_number_is
    // answers false.
    if (!rpc_number_is(err, RPC_PROCUNAVAIL))
        return err;
    DPRINTF(1, "Falling back to non-batch RPC for ss list update\n");
    for (const ss_lst *n = list; n; n = n->next) {
        if (!n->ss)
            continue;
        // One failing save set does not stop the others; its error is copied into the list and
        // freed here.
        if (errinfo *e = update_ss(n->ss)) {
            push_error(errors, n->ss->ss_ssid, e);
            err_free(e);
        }
    }
    // The fallback reports success even when single updates failed, just as the batch call does,
    // so callers must look at *errors too.
    return nullptr;
}

errinfo *delete_ss(const qjui_t *ssid)
{
    return delete_one(ssid, false);
}

errinfo *delete_ss_ex(const qjui_t *ssid)
{
    return delete_one(ssid, true);
}

errinfo *delete_ss_lst_mmdb(const ssid_lst *ids, ss_err_lst **errors)
{
    if (!errors)
        return err_set(1, EINVAL);
    *errors = nullptr;
    errinfo *err = batch([&](CLIENT *c,
                             ssid_rslt *r) { return clntmmdb_delete_ss_lst6_6(ids, c, r); },
                         errors);
    // Deletion also falls back on a program version mismatch, which the list update returns as an
    // error.
    if (!rpc_number_is(err, RPC_PROCUNAVAIL) && !rpc_number_is(err, RPC_PROGVERSMISMATCH))
        return err;
    DPRINTF(1, "Falling back to non-batch RPC for ss list deletion\n");
    for (const ssid_lst *n = ids; n; n = n->next) {
        // The single calls go through delete_ss_ex, so the client handles the dedup backups itself
        // on this path. A save set that no longer exists yields no error and adds no entry.
        if (errinfo *e = delete_ss_ex(&n->ssid)) {
            push_error(errors, n->ssid, e);
            err_free(e);
        }
    }
    return nullptr;
}

errinfo *delete_clones(const qjui_t *ssid, const times64_t *clone_ids, const volids_t *volume_ids)
{
    if (!ssid)
        return err_set(1, EINVAL);
    // A one-element list for the batch procedure. The id arrays are borrowed from the caller by
    // shallow copy, so node must not be freed; an absent argument leaves its array empty.
    ss_clone_del_lst node{};
    node.ssid = *ssid;
    if (clone_ids)
        node.cloneids = *clone_ids;
    if (volume_ids)
        node.volids = *volume_ids;
    // There is no error list to hand back, so the failure of the one save set is returned as the
    // result itself.
    return batch([&](CLIENT *c, ssid_rslt *r) { return clntmmdb_delete_clones_6(&node, c, r); },
                 nullptr, true);
}

errinfo *delete_ss_clones(const ss_clone_del_lst *list, ss_err_lst **errors)
{
    // The list is optional here, unlike in the update and delete lists, and there is no fallback
    // to single calls.
    if (errors)
        *errors = nullptr;
    return batch([&](CLIENT *c, ssid_rslt *r) { return clntmmdb_delete_clones_6(list, c, r); },
                 errors);
}

errinfo *mmdb_add_fragment(const qjui_t *ssid, int64_t cloneid, const ssfrag_t *fragment)
{
    mif_t *mif = get_mif_t_varp();
    // The remembered answer counts only while a connection is open. Without one the call goes
    // ahead and the server is asked again.
    if (mif->connection && mif->add_fragment_ok == 0)
        return err_set(ERR_TYPE_RPC, RPC_PROCUNAVAIL);
    errinfo *e = mif_error_only_call([&](CLIENT *c, errinfo *r) {
        return clntmmdb_add_fragment_6(ssid, cloneid, fragment, c, r);
    });
    // Only this error marks the procedure as absent; other failures leave the next call free to
    // try.
    if (rpc_number_is(e, RPC_PROCUNAVAIL))
        mif->add_fragment_ok = 0;
    return e;
}

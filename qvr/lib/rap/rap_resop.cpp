// Resource operations through the registered handlers.
//
// State: Pending_key and Pending_set (a key notified during an update; the
// flag is cleared at the start of every update), the retired-client switches
// and the definition callouts. All process-wide, set without a lock.
#include "qvr/lib/rap/rap_resop.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_audit.h"
#include "qvr/lib/rap/rap_monitor.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

constexpr int RAP_NO_SUCH_TYPE = 11;
constexpr int RAP_SYSTEM_ERROR = 17;
// Doubles as a signal: update_attrs returns it when there is nothing to update, and reshand_run
// turns that into success.
constexpr int RAP_NO_SUCH_ATTR = 30;
// Upper bound for the query of a key change, 2^27 - 1. It has to stay beyond any real number of
// resources, since one left out of the result would keep its secrets under the old key.
constexpr int QUERY_MAX = 134217727;

// Meaningful only while Pending_set is true. rotate_key compares it with the key in use, so being
// notified of the same key again costs no rewrite.
unsigned char Pending_key[RAP_S_KEY_LEN];
bool Pending_set;
std::atomic<uint32_t> Checkfor_retired{0};
std::atomic<uint32_t> Skip_check_all{0};
// One callout each for "policy definition" and "rule definition". While one is null, a change of
// that definition is reported as not processable and the update itself goes on.
rap_definition_diff_fn Policy_diff;
rap_definition_diff_fn Rule_diff;

rap_p_varp *proc()
{
    return Rap_p_varp ? Rap_p_varp : get_rap_p_varp();
}

// Hooks are stored under one general function type. F must be the exact type the hook was defined
// with, as calling it through another type is undefined. A null hook stays null, so callers can
// test the result.
template <typename F>
F hook(rap_hook_fn h)
{
    return reinterpret_cast<F>(h);
}

// A type without a resource handler, or with one that has no function, falls back to hand_res.
// Note the argument order: other comes before res.
errinfo *call_res_handler(rap_type *t, resource *other, resource *res, int op)
{
    rap_handler *h = t->res_handler;
    rap_res_fn fn = h && h->fn.res ? h->fn.res : hand_res;
    return fn(h ? h->data : nullptr, other, res, op, t->db);
}

// Undoes what the create precheck put into *saved. The rollback hook, when set, takes the list
// over, otherwise it is just freed. Setting the pointer to null makes later calls and the final
// attrlist_free in reshand_run harmless.
void give_back_create(attr **saved)
{
    if (!saved || !*saved)
        return;
    if (auto rollback = hook<rap_rollback_hook>(proc()->hooks.create_failed_release))
        rollback(*saved);
    else
        attrlist_free(*saved);
    *saved = nullptr;
}

// Replaces the values in place. Callers that check a value first must do so before this call,
// because afterwards only ciphertext is left.
errinfo *encrypt_if_secret(const resinfo *info, attr *a)
{
    if (!a->values || !(info->flags & ATTR_ENCRYPT))
        return nullptr;
    return rap_s_encrypt(&a->values);
}

// Appends a node to a list that may hold one name twice (old and new).
void append_node(attr **list, attr *node)
{
    // Walks the links rather than the nodes, so an empty list needs no special case: the node is
    // stored wherever the last link is.
    while (*list)
        list = &(*list)->next;
    node->next = nullptr;
    *list = node;
}

// Adds two nodes per change, old then new, and readers rely on that pairing. An attribute with no
// stored value before gets a node "null" with the value "null" in the old place, so the pairs
// never slip.
void record_change(attr **changes, const attr *old_attr, const attr *new_attr)
{
    attr *old_copy = old_attr ? attr_dup(old_attr) : attr_new("null", "null");
    append_node(changes, old_copy);
    append_node(changes, attr_dup(new_attr));
}

// Definitions are long JSON texts, so the log gets the differences found by the callout instead of
// the whole old and new values. A failure here is printed and swallowed; it never fails the
// update.
void record_definition(attr **changes, const char *name, const attr *old_attr, const attr *new_attr)
{
    const bool policy = std::strcmp(name, "policy definition") == 0;
    rap_definition_diff_fn diff = policy ? Policy_diff : Rule_diff;
    if (!diff) {
        msg_print(205434, 33000, MSG_STDERR,
                  "Unable to process difference between the \"%s\" JSONs due to failure to set the "
                  "callback function to dyn_attr_json_diff_func.\n",
                  ARGDESC_ATTRIBUTE, name);
        return;
    }
    const char *before = old_attr && old_attr->values ? old_attr->values->text : "";
    const char *after = new_attr->values ? new_attr->values->text : "";
    // A difference needs two texts. When the definition is first set or is emptied, nothing is
    // added.
    if (!before[0] || !after[0])
        return;
    attr *list = nullptr;
    if (errinfo *e = diff(before, after, &list)) {
        err_print(e);
        err_free(e);
        attrlist_free(list);
        msg_print(205433, 33000, MSG_STDERR,
                  "Unable to process differences between the \"%s\" JSONs.\n", ARGDESC_ATTRIBUTE,
                  name);
        return;
    }
    // Moves the nodes over one at a time. next must be read first, because append_node clears the
    // link.
    while (list) {
        attr *next = list->next;
        append_node(changes, list);
        list = next;
    }
}

// Applies to the type "QVR recover" alone and runs before the attributes are processed, so the
// requestor is checked and stored like any other attribute. A value sent by the caller is
// replaced; without a user name it becomes "non-user modification".
void set_recover_requestor(const char *type_name, resource *res, const qjmoauth_parms *parms)
{
    if (std::strcmp(type_name, "QVR recover") != 0)
        return;
    const char *user = parms && parms->user && parms->user[0] ? parms->user : nullptr;
    attrlist_set(&res->attrs, "recover requestor", user ? user : "non-user modification");
}

// Calls every attribute handler even after one fails. A handler whose attribute the resource lacks
// is still called, with a null attribute.
errinfo *init_pass(rap_type *t, resource *res)
{
    resdb_held_error first;
    for (rap_handler *h = t->attr_handlers; h; h = h->next)
        if (h->fn.attr)
            first.keep(h->fn.attr(h->data, res, attrlist_find(res->attrs, h->info->name),
                                  HANDOP_INITATTR, h->db, h->info));
    return first.take();
}

// Rebuilds the attribute list from the type's handlers: attributes present are copied, missing
// ones get their defaults, and those the type does not know are left out. The resource keeps its
// list only if the result is equal; otherwise it takes the new one, and the call reports that
// through its error.
errinfo *check_pass(rap_type *t, resource *res)
{
    resdb_held_error first;
    attr *fresh = nullptr;
    for (rap_handler *h = t->attr_handlers; h; h = h->next) {
        if (const attr *have = attrlist_find(res->attrs, h->info->name)) {
            append_node(&fresh, attr_dup(have));
            continue;
        }
        attr *a = attr_new(h->info->name, nullptr);
        a->values = vallist_dup(h->info->defaults);
        // A default that cannot be encrypted is removed, so the new list never carries the secret
        // in plain text; the error is kept and the pass goes on.
        if (errinfo *e = encrypt_if_secret(h->info, a)) {
            msg_print(101055, 32000, MSG_STDERR,
                      "Unable to set encrypted default values of attribute '%s' of resource '%s': "
                      "%s",
                      ARGDESC_ATTRIBUTE, h->info->name, ARGDESC_RESTYPE, t->name, ARGDESC_ERRSTR,
                      e->text ? e->text : "");
            first.keep(e);
            vallist_free(a->values);
            a->values = nullptr;
        }
        append_node(&fresh, a);
    }
    // Runs after the list is complete, with res still holding the caller's attributes, so a
    // handler sees the resource as it was given.
    for (attr *a = fresh; a; a = a->next) {
        rap_handler *h = attrhand_find(t, a->name);
        if (!h || !h->fn.attr)
            continue;
        DPRINTF(9, "\tCalling attr <%s> handler.\n", a->name);
        first.keep(h->fn.attr(h->data, res, a, HANDOP_CHECKATTR, h->db, h->info));
    }
    // Both lists are sorted before the comparison, so a difference in order alone does not count
    // as a change.
    attrlist_sort(&fresh);
    attrlist_sort(&res->attrs);
    if (attrlist_equal(fresh, res->attrs)) {
        attrlist_free(fresh);
        return first.take();
    }
    attrlist_free(res->attrs);
    res->attrs = fresh;
    if (first.held())
        return first.take();
    // No handler failed, but the resource was changed, for example by a default filled in. The
    // caller learns this from the code, and res already holds the corrected list.
    return err_set(ERR_TYPE_RAP, RAP_NO_SUCH_ATTR);
}

bool type_has_secret(const rap_type *t)
{
    for (const rap_handler *h = t->attr_handlers; h; h = h->next)
        if (h->info->flags & ATTR_ENCRYPT)
            return true;
    return false;
}

// One resource whose secrets were re-encrypted, with the attributes it held.
struct rewrite {
    // Points into one of the lists that rotate_key keeps, so those lists must outlive the
    // rewrites.
    reslist *node;
    attr *before;
};

// Re-encrypts every secret of type t found in db under the pending key, in
// memory only; the resources to write go to out. False when the query or any
// value failed (each failure is reported).
bool reencrypt_type(resdb *db, rap_type *t, const unsigned char *current,
                    std::vector<reslist *> &lists, std::vector<rewrite> &out)
{
    attr *query = attrlist_build("type", t->name, nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, nullptr, QUERY_MAX, &found);
    attrlist_free(query);
    if (err) {
        msg_print(101485, 52000, MSG_STDERR,
                  "Unable to query RAP database during update operation on ciphertexts for "
                  "resource type %s with new key: %s\n",
                  ARGDESC_RESTYPE, t->name, ARGDESC_ERRSTR, err->text ? err->text : "");
        err_free(err);
        reslist_free(found);
        return false;
    }
    // The list goes to the caller before any node is recorded, because out will point into it; it
    // is freed only after the writes.
    lists.push_back(found);
    bool ok = true;
    for (reslist *r = found; r; r = r->next) {
        // Copied before the first change, since this is what gets written back if the key change
        // is abandoned.
        attr *before = attrlist_dup(r->res.attrs);
        bool changed = false;
        for (attr *a = r->res.attrs; a; a = a->next) {
            const rap_handler *h = attrhand_find(t, a->name);
            if (!h || !(h->info->flags & ATTR_ENCRYPT) || !a->values)
                continue;
            // Works on a copy, so a value that fails in decryption or encryption leaves the
            // attribute as it was.
            val *copy = vallist_dup(a->values);
            errinfo *e = rap_s_decrypt_withkey(&copy, current, RAP_S_KEY_LEN);
            if (!e)
                e = rap_s_encrypt_withkey(&copy, Pending_key, RAP_S_KEY_LEN);
            if (e) {
                const char *name = attrlist_getvalue(r->res.attrs, "name");
                msg_print(101484, 52000, MSG_STDERR,
                          "Unable to operate on ciphertext for attribute %s in resource %s for "
                          "resource type %s with new key. Re-enter the value for the attribute "
                          "to solve this error: %s\n",
                          ARGDESC_ATTRIBUTE, a->name, ARGDESC_STRING, name ? name : "unknown",
                          ARGDESC_RESTYPE, t->name, ARGDESC_ERRSTR, e->text ? e->text : "");
                err_free(e);
                vallist_free(copy);
                // Goes on to the next value so that one attempt reports every secret that must be
                // entered again, though a single failure already stops the key change.
                ok = false;
                continue;
            }
            vallist_free(a->values);
            a->values = copy;
            changed = true;
        }
        if (changed)
            out.push_back({r, before});
        else
            attrlist_free(before);
    }
    return ok;
}

// Writes through the database operations directly, not through the handlers, since only the
// ciphertext differs and no checks or nested updates are wanted.
bool write_rewrite(resdb *db, rap_type *t, resource *res)
{
    errinfo *e = db->ops->update(db, res);
    if (!e)
        return true;
    msg_print(101420, 52000, MSG_STDERR,
              "Unable to update RAP database for updated ciphertext for resource type %s "
              "with new key: %s\n",
              ARGDESC_RESTYPE, t->name, ARGDESC_ERRSTR, e->text ? e->text : "");
    err_free(e);
    return false;
}

// The key changes only when every secret was re-encrypted and written back:
// a value readable under neither key would be lost. On any failure nothing is
// written (or what was written is put back) and the old key stays.
void rotate_key(rap_type *updated)
{
    const unsigned char *current = rap_get_s_crypt_key();
    if (!Pending_set || std::memcmp(Pending_key, current, RAP_S_KEY_LEN) == 0)
        return;
    rap_type *list = proc()->type_list;
    if (!list || !updated->db)
        return;
    unsigned char old_key[RAP_S_KEY_LEN];
    // Every value must be decrypted with the same old key, so it is copied once rather than read
    // through the pointer during the work.
    std::memcpy(old_key, current, sizeof old_key);
    std::vector<reslist *> lists;
    std::vector<rewrite> rewrites;
    std::vector<rap_type *> owner;
    bool ok = true;
    for (rap_type *t = list; t; t = t->next) {
        if (!type_has_secret(t))
            continue;
        const size_t had = rewrites.size();
        // The call stands left of && on purpose: after a failure the remaining types are still
        // tried and their bad values reported.
        ok = reencrypt_type(updated->db, t, old_key, lists, rewrites) && ok;
        // Keeps owner parallel to rewrites. If a type adds 3 entries to 5, had is 5 and t is
        // appended 3 times, so owner[i] is the type of rewrites[i].
        owner.insert(owner.end(), rewrites.size() - had, t);
    }
    size_t written = 0;
    for (; ok && written < rewrites.size(); ++written)
        ok = write_rewrite(updated->db, owner[written], &rewrites[written].node->res);
    if (!ok) {
        // The loop counts the failed write too. With three rewrites and the second failing,
        // written is 2 here, becomes 1, and only the first is restored.
        if (written > 0)
            --written;  // the failed one was not stored
        for (size_t i = 0; i < written; ++i) {
            // Swaps the lists instead of copying them: the node then owns the old attributes and
            // before the new ones, so the cleanup below frees each exactly once.
            attr *now = rewrites[i].node->res.attrs;
            rewrites[i].node->res.attrs = rewrites[i].before;
            rewrites[i].before = now;
            write_rewrite(updated->db, owner[i], &rewrites[i].node->res);
        }
    }
    for (rewrite &r : rewrites)
        attrlist_free(r.before);
    for (reslist *l : lists)
        reslist_free(l);
    // Wipes the key copy from the stack with a call that is not optimised away as a plain memset
    // could be.
    explicit_bzero(old_key, sizeof old_key);
    // Comes last, once every write has succeeded. Setting it earlier would leave stored secrets
    // that the key in use cannot read.
    if (ok)
        rap_set_s_crypt_key(Pending_key);
}

resource *copy_or_null(const resource *r)
{
    return r ? res_dup(r) : nullptr;
}

// Shared path of reshand_call and reshand_call_log: copy, run through raplog_run, then audit with
// the outcome, failures included.
errinfo *call_audited(const char *type_name, resource *res, resource *other, int op,
                      qjmoauth_parms *parms)
{
    const bool audit = qvr_auditlog_get_status() != 0;
    // Copied before the run because the operation changes its arguments: an update empties other
    // and fills res, and a delete drops the attributes of res. The audit record would otherwise
    // describe the result, not the request.
    resource *res_copy = audit ? copy_or_null(res) : nullptr;
    resource *other_copy = audit ? copy_or_null(other) : nullptr;
    errinfo *err = raplog_run(type_name, res, other, op, parms);
    if (audit) {
        write_to_auditlog(type_name, res_copy, other_copy, op, parms, err);
        res_free(res_copy);
        res_free(other_copy);
    }
    return err;
}

}  // namespace

// Without caller parameters raplog_wanted declines, so the operation is not in the monitor log;
// the audit log, when on, still gets it.
errinfo *reshand_call(const char *type_name, resource *res, resource *other, int op)
{
    return call_audited(type_name, res, other, op, nullptr);
}

errinfo *reshand_call_log(const char *type_name, resource *res, resource *other, int op,
                          qjmoauth_parms *parms)
{
    return call_audited(type_name, res, other, op, parms);
}

errinfo *res_typecheck(resource *res)
{
    return reshand_call(res ? attrlist_type(res->attrs) : nullptr, res, nullptr, HANDOP_CHECKRES);
}

errinfo *reshand_run(const char *type_name, resource *res, resource *other, int op,
                     raplog_entry *log, attr **changes, qjmoauth_parms *parms)
{
    // Comes before any use of res. res_typecheck relies on it: for a null resource it passes a
    // null type name and gets this error.
    if (!res)
        return msg_create(84904, 35017, "Unable to call resource handler: the resource is null.");
    if (op < 0 || op > 31)
        return msg_create(
            84905, 35017,
            "Unable to call resource handler: the handler operation type is invalid.");
    rap_type *t = type_find(type_name);
    if (!t)
        return err_set(ERR_TYPE_RAP, RAP_NO_SUCH_TYPE);
    if ((op == HANDOP_CREATERES || op == HANDOP_DELETERES) && (t->flags & RAP_TYPE_RO))
        return msg_create(84906, 35025,
                          "Unable to create or delete resource: resource type '%s' is read-only.",
                          ARGDESC_RESTYPE, t->name);
    rap_p_varp *p = proc();
    attr *saved = nullptr;
    errinfo *err = nullptr;
    switch (op) {
    case HANDOP_CREATERES:
        set_recover_requestor(t->name, res, parms);
        err = update_attrs_for_create(t, res, other, &saved, parms);
        break;
    case HANDOP_UPDATERES:
        set_recover_requestor(t->name, res, parms);
        // A key counts only when notified during this update. Without the reset, one left from an
        // earlier update could start a key change now.
        Pending_set = false;
        err = update_attrs(t, res, other, log, changes, 0);
        // An update with no attributes is a success that stores nothing: neither the resource
        // handler nor rotate_key runs.
        if (rap_errnum_is(err, RAP_NO_SUCH_ATTR)) {
            err_free(err);
            return nullptr;
        }
        break;
    case HANDOP_INITRES:
        err = init_pass(t, res);
        break;
    case HANDOP_CHECKRES:
        err = check_pass(t, res);
        break;
    default:
        break;
    }
    // An error from the preparation stops the operation before the resource handler, so nothing is
    // stored. saved may still hold a list when the create precheck itself failed.
    if (err) {
        attrlist_free(saved);
        return err;
    }
    // The check runs before the deletion and may refuse it; what it saves is needed to undo its
    // effects if the deletion then fails.
    if (op == HANDOP_DELETERES)
        if (auto check = hook<rap_delete_check_hook>(p->hooks.delete_check))
            if ((err = check(res, &saved))) {
                attrlist_free(saved);
                return err;
            }
    // For an update, other has lost its attributes by now: update_attrs merged them into res, so
    // the handler finds the complete resource there.
    err = call_res_handler(t, other, res, op);
    if (op == HANDOP_CREATERES) {
        if (err)
            give_back_create(&saved);
        attrlist_free(saved);
    } else if (op == HANDOP_DELETERES) {
        auto rollback = hook<rap_rollback_hook>(p->hooks.delete_release);
        // The rollback takes saved over, so it is freed only on the other branch. Without a
        // delete_check there is nothing for a rollback to undo.
        if (err && rollback && p->hooks.delete_check)
            rollback(saved);
        else
            attrlist_free(saved);
    } else if (op == HANDOP_UPDATERES) {
        // Follows the resource handler, so a key notified by that handler is picked up as well as
        // one from an attribute handler.
        rotate_key(t);
    }
    return err;
}

errinfo *update_attrs_for_create(rap_type *type, resource *res, resource *other, attr **saved,
                                 qjmoauth_parms *parms)
{
    if (!type || !res)
        return err_set(ERR_TYPE_RAP, RAP_SYSTEM_ERROR);
    // Runs first and may fill *saved; each later failure in this function therefore passes through
    // give_back_create before returning.
    if (auto check = hook<rap_create_check_hook>(proc()->hooks.create_precheck); check && saved)
        if (errinfo *e = check(parms, res, saved))
            return e;
    for (rap_handler *h = type->attr_handlers; h; h = h->next) {
        if (!h->fn.attr)
            continue;
        attr *a = attrlist_find(res->attrs, h->info->name);
        errinfo *e = nullptr;
        if (a) {
            // The handler checks the plain value, and only a value that passed is encrypted. In
            // the reverse order it would be judging ciphertext.
            e = h->fn.attr(h->data, res, a, HANDOP_CHECKATTR, h->db, h->info);
            if (!e)
                e = encrypt_if_secret(h->info, a);
        } else {
            a = attrlist_setlist(&res->attrs, h->info->name, h->info->defaults);
            // A handler's objection to the type's own default does not stop the creation, so its
            // error is dropped. A failed encryption does stop it.
            err_free(h->fn.attr(h->data, res, a, HANDOP_CHECKATTR, h->db, h->info));
            e = encrypt_if_secret(h->info, a);
        }
        if (e) {
            give_back_create(saved);
            return e;
        }
    }
    attrlist_sort(&res->attrs);
    // The last step looks at the whole resource, with defaults in and attributes sorted. hand_res
    // does nothing for this operation, so only types with their own handler add a check.
    errinfo *e = call_res_handler(type, other, res, HANDOP_CHECKRES);
    if (e)
        give_back_create(saved);
    return e;
}

errinfo *update_attrs(rap_type *type, resource *res, resource *stored, raplog_entry *log,
                      attr **changes, int keep)
{
    // A log without a place for the changes is refused at once, before any handler has run or
    // *changes has been touched.
    if ((log && !changes) || !type || !res || !stored)
        return err_set(ERR_TYPE_RAP, RAP_SYSTEM_ERROR);
    if (changes) {
        attrlist_free(*changes);
        *changes = nullptr;
    }
    errinfo *err = nullptr;
    // First pass: every new attribute is checked against the stored resource before the second
    // pass alters it, so a rejected value leaves stored as these handlers left it.
    for (attr *a = res->attrs; a && !err; a = a->next) {
        rap_handler *h = attrhand_find(type, a->name);
        if (!h || !h->fn.attr)
            continue;
        err = h->fn.attr(h->data, stored, a, HANDOP_CHECKATTR, h->db, h->info);
        if (!err)
            err = encrypt_if_secret(h->info, a);
    }
    if (!err && !res->attrs)
        return err_set(ERR_TYPE_RAP, RAP_NO_SUCH_ATTR);
    if (!err) {
        attrlist_sort(&res->attrs);
        if ((err = call_res_handler(type, stored, res, HANDOP_CHECKRES)))
            err_print(err);
    }
    // Second pass. With stored name=a, comment=x and a request comment=y, res ends with name=a,
    // comment=y, stored ends empty, and changes holds comment x, then y, if the attribute is
    // neither read-only nor dynamic.
    for (attr *a = res->attrs; a && !err; a = a->next) {
        rap_handler *h = attrhand_find(type, a->name);
        if (h && h->fn.attr) {
            if ((err = h->fn.attr(h->data, stored, a, HANDOP_UPDATEATTR, h->db, h->info))) {
                err_print(err);
                break;
            }
        }
        const bool definition = std::strcmp(a->name, "policy definition") == 0 ||
                                std::strcmp(a->name, "rule definition") == 0;
        const attr *old_attr = attrlist_find(stored->attrs, a->name);
        // Recording must come before the values are moved below, as it needs the old value from
        // stored and the new one from a.
        if (log && changes) {
            if (definition)
                record_definition(changes, a->name, old_attr, a);
            else if (h && !(h->info->flags & (ATTR_RO | ATTR_DYNAMIC)))
                record_change(changes, old_attr, a);
        }
        // With keep nonzero the handlers run and the changes are recorded, but the values are not
        // merged and res and stored keep their own lists.
        if (keep)
            continue;
        if (!h) {
            const char *stored_name = attrlist_getvalue(stored->attrs, "name");
            DPRINTF(2,
                    "Attempt to update resource '%s':'%s', with non-member attribute '%s'='%s', "
                    "ignoring attribute\n",
                    type->name, stored_name ? stored_name : "", a->name,
                    a->values ? a->values->text : "(empty)");
            continue;
        }
        if (attr *target = attrlist_find(stored->attrs, a->name)) {
            // The value list changes owner: the old one is freed and a gives its own up, so
            // freeing res->attrs later does not free it again.
            vallist_free(target->values);
            target->values = a->values;
            a->values = nullptr;
        } else {
            attrlist_setlist(&stored->attrs, a->name, a->values);
        }
    }
    if (err) {
        if (changes) {
            attrlist_free(*changes);
            *changes = nullptr;
        }
        return err;
    }
    if (!keep) {
        // res takes over the merged list and stored is left without one, so the list has a single
        // owner.
        attrlist_free(res->attrs);
        res->attrs = stored->attrs;
        stored->attrs = nullptr;
    }
    return nullptr;
}

errinfo *hand_res(void *, resource *, resource *res, int op, resdb *db)
{
    switch (op) {
    case HANDOP_CREATERES:
    case HANDOP_UPDATERES:
        return resdb_set(db, res);
    case HANDOP_DELETERES: {
        if (!db || !db->ops)
            return err_set(ERR_TYPE_RAP, RAP_SYSTEM_ERROR);
        errinfo *err = db->ops->del(db, res);
        // The attributes go whether or not the deletion succeeded, so a caller that needs them
        // afterwards must copy them first, as call_audited does.
        attrlist_free(res->attrs);
        res->attrs = nullptr;
        return err;
    }
    default:
        return nullptr;
    }
}

// Takes the value to look for from the first argument of the message, so the text reported names
// the very value that was found.
errinfo *resource_exists(resdb *db, const char *type_name, const char *key_attr,
                         const structext *message, int number)
{
    if (!message || message->argcount < 1 || !message->args || !message->args[0]) {
        // Null is also the answer for "no such resource"; only the last error, set to EINVAL,
        // tells the two apart.
        qj_error_set_last(EINVAL, 1);
        return nullptr;
    }
    if (!db || !db->ops)
        return err_set(ERR_TYPE_RAP, RAP_SYSTEM_ERROR);
    attr *query = attrlist_build("type", type_name, nullptr, key_attr, message->args[0]->arg,
                                 nullptr, nullptr);
    residlist *ids = nullptr;
    // Asks for at most one identifier, as only existence matters.
    errinfo *err = db->ops->getids(db, query, 1, &ids);
    attrlist_free(query);
    const bool found = ids != nullptr;
    residlist_free(ids);
    if (err)
        return err;
    // The message number is offset by 30000: number 45 gives 30045.
    return found ? msg_create_from_structext(30000 + number, message) : nullptr;
}

// Only notes the key; the change happens in rotate_key after the update. Copies RAP_S_KEY_LEN
// bytes, so key must point to at least that many. A second notification in one update replaces the
// first.
void rap_crypt_notify_newkey(const unsigned char *key, int)
{
    if (!key)
        return;
    std::memcpy(Pending_key, key, RAP_S_KEY_LEN);
    Pending_set = true;
}

// Returns the value just stored, not the one before it, as the other setters here do; a caller
// wanting to restore the old setting must read it first.
uint32_t set_rap_checkfor_retired_clients(uint32_t value)
{
    Checkfor_retired.store(value);
    return value;
}

uint32_t get_rap_checkfor_retired_clients()
{
    return Checkfor_retired.load();
}

uint32_t set_skip_rap_check_for_all_clients(uint32_t value)
{
    Skip_check_all.store(value);
    return value;
}

uint32_t get_skip_rap_check_for_all_clients()
{
    return Skip_check_all.load();
}

// Passing null removes the callout, after which record_definition reports policy changes as not
// processable. The pointer is a plain variable, so set it before updates run in other threads.
rap_definition_diff_fn set_log_policy_definition_callback_init(rap_definition_diff_fn fn)
{
    Policy_diff = fn;
    return fn;
}

rap_definition_diff_fn set_log_rule_definition_callback_init(rap_definition_diff_fn fn)
{
    Rule_diff = fn;
    return fn;
}

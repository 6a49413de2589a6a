// The passes of the clean-up run and the deletion of one node's labels.
#include "qvr/lib/transports/dedup_cleanup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/transports/dedup_console.h"

// Deletes the backups scheduled for removal on de-duplication nodes and records the labels that
// are done. A run visits each node and then its replicas, handing the labels that failed on the
// source to the replica passes, which leave those out. Labels travel from the node resource
// through a filter for the kind of pass, then in chunks to the node, and its answers are matched
// back to labels by save set ID. Errors of single nodes are posted on the way and the run goes on,
// ending with one summary error. Merging the labels is a separate run over the same node list.
int32_t Dedup_cleanup_setsid = 1;

namespace {

errinfo *fail_s(int msgnum, int code, const char *text, const std::string &a)
{
    return msg_create(msgnum, code, text, ARGDESC_STRING, a.c_str());
}

// Builds a query for the node type, narrowed to one node when a name is given, with empty
// attributes naming what to return. Both lists are freed here; the result belongs to the caller.
errinfo *query_nodes(resdb *rdb, const char *name, std::initializer_list<const char *> selection,
                     int max, reslist **out)
{
    attr *q = nullptr;
    attrlist_add(&q, "type", DEDUP_NODE_TYPE);
    if (name)
        attrlist_add(&q, "name", name);
    attr *sel = nullptr;
    for (const char *s : selection)
        attrlist_addempty(&sel, s, nullptr);
    errinfo *e = resdb_query(rdb, q, sel, max, out);
    attrlist_free(q);
    attrlist_free(sel);
    return e;
}

// Matches codes from 30000 to 39999 whose last three digits are 018: 35018 does, while 35017, used
// by node_failed, does not. Only these errors are retried by process_dedup_labels.
bool sequence_mismatch(const errinfo *e)
{
    return e && e->code >= 30000 && e->code <= 39999 && e->code % 1000 == 18;
}

errinfo *run_failed()
{
    return msg_create(57367, 2000,
                      "There are some errors while processing de-duplication backup removals. "
                      "Please check daemon logs for more details.\n");
}

errinfo *node_failed(const char *node)
{
    return fail_s(86651, 35017, "De-duplication backup cleanup failed for node '%s'.\n",
                  node ? node : "");
}

void post(errinfo *e)
{
    msg_post(0, e);
}

// Owns the credentials and the node's answer, so every return path of the two delete functions
// releases them, including one where only some were filled in.
struct Deletion {
    char *user = nullptr, *password = nullptr;
    dedvane_ss_list *list = nullptr;
    ~Deletion()
    {
        free_dedvane_ssl(list);
        if (password)
            std::memset(password, 0, std::strlen(password));
        std::free(user);
        std::free(password);
    }
};

// Fills d step by step and leaves the clean-up to its owner, also on an error. Success means that
// the node answered, not that each save set was deleted; the entries tell that.
errinfo *run_deletion(resdb *rdb, const char *node, const val *labels, Deletion *d)
{
    if (errinfo *e = get_dedup_node_credentials(rdb, node, &d->user, &d->password))
        return e;
    d->list = delete_dedvane_ssl(node, d->user, d->password, labels);
    if (!d->list)
        return node_failed(node);
    if (d->list->message)
        msg_print(86652, 1000, 0,
                  "De-duplication cleanup return message from de-duplication node '%s' is "
                  "\"%s\".\n",
                  ARGDESC_STRING, node, ARGDESC_STRING, d->list->message);
    return nullptr;
}

// Failures are printed at any debug level, successes only above level 2.
void print_entry(const char *node, const dedvane_ss_entry &e)
{
    if (e.status != 0)
        msg_print(86653, 2000, 0,
                  "De-duplication cleanup failed message from de-duplication node '%s' and "
                  "save-set ID '%s' is \"%s\".\n",
                  ARGDESC_STRING, node, ARGDESC_STRING, e.ssid, ARGDESC_STRING, e.message);
    else if (Debug > 2)
        msg_print(86654, 0, 0,
                  "De-duplication cleanup success status message from de-duplication node '%s' "
                  "and save-set ID '%s' is \"%s\".\n",
                  ARGDESC_STRING, node, ARGDESC_STRING, e.ssid, ARGDESC_STRING, e.message);
}

}  // namespace

// Detaches the front of the list into *chunk, at most count - 1 values: a count of 20 moves 19.
// The nodes are relinked, not copied, so the caller frees both parts. An empty list leaves *chunk
// untouched.
void vallist_chunk(val **list, val **chunk, int count)
{
    if (!list || !*list || !chunk)
        return;
    *chunk = *list;
    val *last = *list;
    for (int n = 1; n < count - 1 && last->next; ++n)
        last = last->next;
    // A count of 1 or less, or a list that ends within the chunk, hands over everything and
    // empties the list, so a loop that runs until the list is empty does end.
    if (count - 1 < 1 || !last->next) {
        *list = nullptr;
        return;
    }
    *list = last->next;
    last->next = nullptr;
}

// A node whose replicas cannot be read is posted and passed over, so the others are still
// collected.
void collect_replication_targets(resdb *rdb, const val *nodes, val **sorted)
{
    for (const val *n = nodes; n; n = n->next) {
        val *reps = nullptr;
        if (errinfo *e = get_replicate_server_list(rdb, n->text, &reps)) {
            post(e);
            vallist_free(reps);
            continue;
        }
        for (const val *r = reps; r && sorted; r = r->next)
            vallist_addsort(sorted, r->text);
        vallist_free(reps);
    }
}

// True means leave the label out. A node that is itself a replication target skips labels
// containing "/REPLICATE", which are left to the replica pass. The replica pass skips save sets
// that failed on the source, and also a label that yields no key, so a replica is not deleted
// while its source's state is in doubt.
bool skip_label_in_pass(int type, const char *label, const char *source, btree *source_failed)
{
    if (!label)
        return true;
    if (type == DEDUP_PASS_TARGET)
        return std::strstr(label, "/REPLICATE") != nullptr;
    if (type == DEDUP_PASS_REPLICA && source) {
        if (!source_failed)
            return false;
        char *key = copy_dedup_ssid(label);
        const bool failed = !key || find_dedup_ssid_node(source_failed, key);
        std::free(key);
        return failed;
    }
    return true;
}

// Single failures do not make this return an error: they are printed and added to failed, if
// given. An error means that the deletion call failed, the node returned no entries, or the
// finished labels could not be recorded.
errinfo *dedup_backup_delete(resdb *rdb, const char *node, const val *labels, val **failed)
{
    if (!labels)
        return nullptr;
    Deletion d;
    if (errinfo *e = run_deletion(rdb, node, labels, &d))
        return e;
    // The answers carry only save set IDs, so the tree leads from an ID back to its label. An
    // entry for an ID that was not asked for is printed and otherwise ignored.
    btree tree;
    build_dedup_ssid_btree(&tree, labels);
    val *deleted = nullptr;
    for (int32_t i = d.list->count - 1; i >= 0; --i) {
        const dedvane_ss_entry &e = d.list->entries[i];
        print_entry(node, e);
        const dedup_ssid_node *n = find_dedup_ssid_node(&tree, e.ssid);
        if (!n)
            continue;
        if (e.status != 0) {
            if (failed)
                vallist_insert(failed, n->label);
        } else {
            vallist_insert(&deleted, n->label);
        }
    }
    // Only labels the node reported as deleted are recorded as done; failed ones are not.
    errinfo *err = d.list->count > 0 ? insert_done_labels(rdb, node, deleted) : node_failed(node);
    vallist_free(deleted);
    free_dedup_ssid_btree(&tree);
    return err;
}

// Differs from dedup_backup_delete in recording nothing as done and in returning failures as save
// set IDs. Its error follows the node's overall failed mark rather than the number of entries.
errinfo *dedup_backup_delete_ex(resdb *rdb, const char *node, const val *labels,
                                dedup_failed_ss **ids)
{
    if (!labels)
        return nullptr;
    Deletion d;
    if (errinfo *e = run_deletion(rdb, node, labels, &d))
        return e;
    errinfo *err = d.list->failed ? node_failed(node) : nullptr;
    // Walking backwards and prepending leaves new items in the order of the node's answer, ahead
    // of those already in *ids.
    for (int32_t i = d.list->count - 1; i >= 0; --i) {
        const dedvane_ss_entry &e = d.list->entries[i];
        print_entry(node, e);
        if (e.status != 0 && ids) {
            auto *item = static_cast<dedup_failed_ss *>(std::calloc(1, sizeof(dedup_failed_ss)));
            if (!item)
                continue;
            string_to_qjui(e.ssid, &item->ssid, nullptr);
            item->next = *ids;
            *ids = item;
        }
    }
    return err;
}

errinfo *dedup_backup_cleanup_server(resdb *rdb, const char *node, val **failed, int type,
                                     const char *source, const val *source_failed)
{
    reslist *res = nullptr;
    if (errinfo *e = query_nodes(rdb, node, {DEDUP_SCHEDULED}, 134217727, &res))
        return e;
    attr *a = res ? attrlist_find(res->res.attrs, DEDUP_SCHEDULED) : nullptr;
    if (!a || !a->values || !a->values->text[0]) {
        reslist_free(res);
        return nullptr;
    }
    val *labels = a->values;
    // Takes the values out of the resource, so freeing the result list does not free the labels
    // still needed.
    a->values = nullptr;
    reslist_free(res);
    btree tree;
    bool have_tree = false;
    if (type != DEDUP_PASS_OWN) {
        if (type == DEDUP_PASS_REPLICA && source_failed) {
            build_dedup_ssid_btree(&tree, source_failed);
            have_tree = true;
        }
        // slot points at the link leading to the current value, so removing the first one needs no
        // special case. The removed value is unlinked before being freed, to keep it apart from
        // the rest.
        for (val **slot = &labels; *slot;) {
            if (skip_label_in_pass(type, (*slot)->text, source, have_tree ? &tree : nullptr)) {
                val *gone = *slot;
                *slot = gone->next;
                gone->next = nullptr;
                val_free(gone);
            } else {
                slot = &(*slot)->next;
            }
        }
    }
    errinfo *err = nullptr;
    // Goes in chunks of at most 19, so 45 labels take three calls of 19, 19 and 7. The first error
    // stops the loop; the remaining labels are freed here without being sent or recorded as done.
    while (labels && !err) {
        val *chunk = nullptr;
        vallist_chunk(&labels, &chunk, 20);
        err = dedup_backup_delete(rdb, node, chunk, failed);
        vallist_free(chunk);
    }
    vallist_free(labels);
    if (have_tree)
        free_dedup_ssid_btree(&tree);
    return err;
}

errinfo *dedup_backup_cleanup(resdb *rdb)
{
    val *nodes = nullptr;
    if (errinfo *e = get_dedup_server_list(rdb, &nodes))
        return e;
    // Detaches the run from its session and terminal once the node list has been read. The result
    // is ignored because setsid fails for a process that already leads a group.
    if (Dedup_cleanup_setsid)
        (void)setsid();
    val *targets = nullptr;
    // Collected for all nodes before the first pass, because any later node may name an earlier
    // one as its replica.
    collect_replication_targets(rdb, nodes, &targets);
    bool bad = false;
    for (const val *s = nodes; s; s = s->next) {
        bool target = false;
        for (const val *t = targets; t && !target; t = t->next)
            target = strcasecmp(t->text, s->text) == 0;
        val *failed = nullptr;
        // The source goes before its replicas, because its failed labels decide what the replica
        // passes leave alone.
        if (errinfo *e = dedup_backup_cleanup_server(rdb, s->text, &failed,
                                                     target ? DEDUP_PASS_TARGET : DEDUP_PASS_OWN,
                                                     nullptr, nullptr)) {
            post(e);
            bad = true;
        }
        val *reps = nullptr;
        if (errinfo *e = get_replicate_server_list(rdb, s->text, &reps)) {
            post(e);
            bad = true;
        }
        for (const val *r = reps; r; r = r->next) {
            const std::string source = s->text;
            if (errinfo *e = dedup_backup_cleanup_server(rdb, r->text, nullptr, DEDUP_PASS_REPLICA,
                                                         source.c_str(), failed)) {
                post(e);
                bad = true;
            }
        }
        vallist_free(reps);
        vallist_free(failed);
    }
    vallist_free(targets);
    vallist_free(nodes);
    return bad ? run_failed() : nullptr;
}

// Merges the labels node by node, with at most retries + 1 attempts each: retries 2 allows three.
// Only a sequence mismatch is tried again; any other error moves on to the next node.
errinfo *process_dedup_labels(resdb *rdb, int retries)
{
    val *nodes = nullptr;
    if (errinfo *e = get_dedup_server_list(rdb, &nodes))
        return e;
    // Taken once and set on each error, so all messages of this run carry the same id.
    const uint32_t act = msg_get_act_id();
    bool bad = false;
    for (const val *n = nodes; n; n = n->next) {
        for (int attempt = 1;; ++attempt) {
            errinfo *e = merge_dedup_labels(rdb, n->text);
            if (!e)
                break;
            bad = true;
            msg_set_act_id(e, act);
            post(e);
            if (!sequence_mismatch(e) || attempt >= retries + 1)
                break;
        }
    }
    vallist_free(nodes);
    return bad ? run_failed() : nullptr;
}

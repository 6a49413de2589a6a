// The bundle builder: sets of the given pieces, their incremental dependency
// sets through the datafile chains, the pieces of each set and the split per
// copy.
#include "backup/oracle/admin/qxora_bundle.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "liblocal/core/qjalloc.h"
#include "messages/msgrec.h"

namespace {

// Builds bundles by expanding each backup set into the sets it depends on. Handles are resolved to
// distinct sets in ascending key order, and a set that already sits in an earlier bundle is
// skipped. Any other set is either bundled alone, when its type is "L", or grown through a
// worklist that follows datafile chains until no new set turns up. Pieces are loaded only after
// grouping, and the copy split runs last because it reads copy numbers from those pieces. One
// sorted list of seen datafile backups is shared by all groupings of a run, so a chain is not
// walked twice.
constexpr int CODE_INVALID = 3;
constexpr int CODE_NO_FILE = 124;

// Orders sets by stamp first and count second, so (100,7) comes before (100,9), and both come
// before (101,1). The sorted inserts in this code rely on this one order.
bool set_less(int32_t stamp_a, int32_t count_a, int32_t stamp_b, int32_t count_b)
{
    return stamp_a != stamp_b ? stamp_a < stamp_b : count_a < count_b;
}

// Inserts a new set with that key in ascending order; nothing when the key is
// there already. The set inserted or found.
backup_set_t *insert_set(backup_set_t **list, int32_t stamp, int32_t count)
{
    while (*list && set_less((*list)->set_stamp, (*list)->set_count, stamp, count))
        list = &(*list)->next;
    // The walk stops at the first key that is not smaller, so a duplicate can only be this node.
    // That holds only while the list stays ascending.
    if (*list && (*list)->set_stamp == stamp && (*list)->set_count == count)
        return *list;
    backup_set_t *s = qxora_orcl_new_set(stamp, count);
    s->next = *list;
    *list = s;
    return s;
}

// A copy of the set record alone (no chain, no pieces, no datafiles).
backup_set_t *copy_set(const backup_set_t *s)
{
    backup_set_t *c = qxora_orcl_new_set(s->set_stamp, s->set_count);
    *c = *s;
    // The struct assignment also copied the source's pointers. They are cleared because both
    // records are freed separately, and a shared list would be freed twice.
    c->next = nullptr;
    c->bp_list = nullptr;
    c->bf_list = nullptr;
    return c;
}

// Compares keys only and scans the whole list, so it works on the unsorted worklist results as
// well as on sorted lists.
bool has_set(const backup_set_t *list, const backup_set_t *s)
{
    for (; list; list = list->next)
        if (list->set_stamp == s->set_stamp && list->set_count == s->set_count)
            return true;
    return false;
}

// Compares the same three fields as datafile_same. The two must stay in step, since add_seen stops
// on this order and then tests only one node for equality.
bool datafile_less(const backup_datafile_t *a, const backup_datafile_t *b)
{
    if (a->stamp != b->stamp)
        return a->stamp < b->stamp;
    if (a->recid != b->recid)
        return a->recid < b->recid;
    return a->file_number < b->file_number;
}

bool datafile_same(const backup_datafile_t *a, const backup_datafile_t *b)
{
    return a->stamp == b->stamp && a->recid == b->recid && a->file_number == b->file_number;
}

bool on_list(const backup_datafile_t *list, const backup_datafile_t *f)
{
    for (; list; list = list->next)
        if (datafile_same(list, f))
            return true;
    return false;
}

// Adds a copy of f to the sorted seen list unless it is there; true when added.
bool add_seen(backup_datafile_t **seen, const backup_datafile_t *f)
{
    while (*seen && datafile_less(*seen, f))
        seen = &(*seen)->next;
    // Returning false lets the caller log only backups that are new to the list.
    if (*seen && datafile_same(*seen, f))
        return false;
    auto *c = static_cast<backup_datafile_t *>(xcalloc(1, sizeof(backup_datafile_t)));
    *c = *f;
    c->next = *seen;
    *seen = c;
    return true;
}

// Wraps a body with entry and exit log messages. Each public operation here runs inside it, so an
// early return in a body still reaches the exit message, and the body's error is passed on
// unchanged. A null context only means a null logger at this point.
tqv_error_t logged(qxora_orcl_ctx *ctx, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_t logger = ctx ? ctx->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

tqv_logger_t logger_of(qxora_orcl_ctx *ctx)
{
    return ctx ? ctx->logger : nullptr;
}

}  // namespace

// Turns the flat chain rows into one record with two lists, full and incremental. The rows are
// relinked, not copied, so they belong to the chain afterwards. The chain is returned even when it
// has no full backup, and the caller has to test for that.
tqv_error_t qxora_orcl_incr_dependency_set_for_backupfile(qxora_orcl_ctx *ctx,
                                                          const backup_datafile_t *file,
                                                          backup_datafile_base_t **out)
{
    return logged(ctx, "qxora_orcl_incr_dependency_set_for_backupfile", [&]() -> tqv_error_t {
        *out = nullptr;
        backup_datafile_t *rows = nullptr;
        tqv_error_t err = qxora_orcl_datafile_chain_rows(ctx, file, &rows);
        if (err)
            return err;
        auto *chain = static_cast<backup_datafile_base_t *>(
            xcalloc(1, sizeof(backup_datafile_base_t)));
        // A first row with recid, set stamp and set count all zero is treated like no row at all.
        // The file then stands as its own full base, so its own set is still found through the
        // chain.
        if (!rows || (rows->recid == 0 && rows->set_stamp == 0 && rows->set_count == 0)) {
            tqv_logger_msg_level(logger_of(ctx), 3,
                                 "The dependent datafiles could not be found for the file with "
                                 "recid:%d and stamp:%d",
                                 file->recid, file->stamp);
            qxora_orcl_free_datafiles(rows);
            auto *self = static_cast<backup_datafile_t *>(xcalloc(1, sizeof(backup_datafile_t)));
            *self = *file;
            self->next = nullptr;
            chain->full = self;
            *out = chain;
            return nullptr;
        }
        while (rows) {
            backup_datafile_t *r = rows;
            rows = rows->next;
            // A backup counts as incremental only if its start change is neither zero nor the
            // file's creation change. With a creation change of 500, rows with 0 or 500 go to the
            // full list and a row with 900 goes to the incremental list.
            const bool incremental = r->incremental_change_number != 0 &&
                                     r->incremental_change_number != file->creation_change_number;
            backup_datafile_t **list = incremental ? &chain->incremental : &chain->full;
            // A second full backup is only logged. Both stay on the list, so the sets of both
            // become dependencies.
            if (!incremental && *list)
                tqv_logger_msg_level(logger_of(ctx), 3,
                                     "More than one level 0 base backups are found for the file "
                                     "'%s'",
                                     file->file_name);
            r->next = *list;
            *list = r;
        }
        if (!chain->full)
            tqv_logger_msg(logger_of(ctx), "No full base backup is found for the file '%s'",
                           file->file_name);
        *out = chain;
        return nullptr;
    });
}

// Works in two passes: first it collects the distinct keys from all chains, then it runs one set
// query per key. Many datafiles usually share a set, so this avoids querying the same set once per
// file.
tqv_error_t qxora_orcl_basebackupfile_to_backupset_list(qxora_orcl_ctx *ctx,
                                                        const backup_datafile_base_t *chains,
                                                        backup_set_t **out)
{
    return logged(ctx, "qxora_orcl_basebackupfile_to_backupset_list", [&]() -> tqv_error_t {
        backup_set_t *result = nullptr;
        for (const backup_datafile_base_t *c = chains; c; c = c->next) {
            if (!c->full)
                continue;
            for (const backup_datafile_t *d = c->full; d; d = d->next)
                insert_set(&result, d->set_stamp, d->set_count);
            for (const backup_datafile_t *d = c->incremental; d; d = d->next)
                insert_set(&result, d->set_stamp, d->set_count);
        }
        for (backup_set_t *s = result; s; s = s->next) {
            // The query gets a separate pointer to the existing node, so the loop variable and the
            // list link are not exposed to it.
            backup_set_t *fill = s;
            if (tqv_error_t err = qxora_orcl_backup_set_by_key(ctx, &fill, s->set_stamp,
                                                               s->set_count)) {
                qxora_orcl_free_sets(result);
                *out = nullptr;
                return err;
            }
        }
        *out = result;
        return nullptr;
    });
}

// Finds direct dependencies only; the caller repeats the call on each result to get the full
// closure. An empty *out without an error is possible, for instance when all the set's files are
// already on the seen list. A set without datafiles must hold an spfile or a control file, and
// then it depends on itself alone.
tqv_error_t qxora_orcl_incr_dependency_set_for_backupset(qxora_orcl_ctx *ctx, backup_set_t *set,
                                                         backup_datafile_t **seen,
                                                         backup_set_t **out)
{
    return logged(ctx, "qxora_orcl_incr_dependency_set_for_backupset", [&]() -> tqv_error_t {
        *out = nullptr;
        tqv_logger_t lg = logger_of(ctx);
        backup_datafile_t *files = nullptr;
        tqv_error_t err = qxora_orcl_backup_datafiles_by_key(ctx, &files, set->set_stamp,
                                                             set->set_count);
        if (err)
            return err;
        if (files) {
            backup_datafile_base_t *kept = nullptr;
            for (const backup_datafile_t *f = files; f && !err; f = f->next) {
                // The set's own files decide, whether or not another set's
                // grouping walked them already.
                if ((f->incremental_change_number != 0 &&
                     f->incremental_change_number != f->creation_change_number) ||
                    f->con_id == 2)
                    set->anyincr = 1;
                // This test must come after the anyincr test above, otherwise a set whose files
                // were all walked earlier would lose its flag.
                if (on_list(*seen, f))
                    continue;
                backup_datafile_base_t *chain = nullptr;
                err = qxora_orcl_incr_dependency_set_for_backupfile(ctx, f, &chain);
                if (err)
                    break;
                // A missing base drops this file's chain with a message but does not fail the set.
                // The remaining files are still processed.
                if (!chain->full) {
                    tqv_logger_msg_level(lg, 0,
                                         "Base full backup could not be found for the "
                                         "datafile:\n\t%s",
                                         f->file_name);
                    qxora_orcl_free_bases(chain);
                    continue;
                }
                chain->next = kept;
                kept = chain;
            }
            if (!err) {
                // The seen list grows only after all files of the set were walked without error.
                // It takes in every backup on the kept chains, not just the set's own files, so
                // the sets reached later skip those backups.
                for (const backup_datafile_base_t *c = kept; c; c = c->next)
                    for (const backup_datafile_t *l : {c->full, c->incremental})
                        for (const backup_datafile_t *d = l; d; d = d->next)
                            if (add_seen(seen, d))
                                tqv_logger_msg_level(
                                    lg, 3, "Adding backupfile: recid:%d, stamp:%d, file#: %d\n",
                                    d->recid, d->stamp, d->file_number);
                err = qxora_orcl_basebackupfile_to_backupset_list(ctx, kept, out);
            }
            qxora_orcl_free_bases(kept);
            qxora_orcl_free_datafiles(files);
            return err;
        }
        tqv_logger_msg_level(lg, 3,
                             "Looking for an spfile in backup set (set_count:%d set_stamp:%d):",
                             set->set_count, set->set_stamp);
        backup_file_key_t *key = nullptr;
        err = qxora_orcl_backup_spfile_by_key(ctx, &key, set->set_stamp, set->set_count);
        if (err)
            return err;
        if (key) {
            tqv_logger_msg_level(lg, 3, "An spfile was found.");
        } else {
            tqv_logger_msg_level(lg, 3,
                                 "Looking for a control file in backup set (set_count:%d "
                                 "set_stamp:%d):",
                                 set->set_count, set->set_stamp);
            err = qxora_orcl_backup_controlfile_by_key(ctx, &key, set->set_stamp, set->set_count);
            if (err)
                return err;
            if (!key)
                return tqv_error_raise(
                    "qxora_orcl_incr_dependency_set_for_backupset", QXORA_ORCL_AREA, CODE_NO_FILE,
                    33061, "The backup set (set_count:%d set_stamp:%d) does not contain any file.",
                    ARGDESC_INT, inttostr(set->set_count), ARGDESC_INT, inttostr(set->set_stamp));
            tqv_logger_msg_level(lg, 3, "A control file was found.");
        }
        // The key only proves that the file exists in the set; its contents are not used.
        free(key);
        backup_set_t *own = nullptr;
        err = qxora_orcl_backup_set_by_key(ctx, &own, set->set_stamp, set->set_count);
        if (err)
            return err;
        *out = own;
        return nullptr;
    });
}

// Takes ownership of the sets without copying them, so the caller must not free them afterwards.
tqv_error_t qxora_orcl_insert_backupset_to_backupbundle_list(qxora_orcl_ctx *ctx,
                                                             backup_set_t *sets,
                                                             backup_bundle_t **bundles)
{
    return logged(ctx, "qxora_orcl_insert_backupset_to_backupbundle_list", [&]() -> tqv_error_t {
        auto *b = static_cast<backup_bundle_t *>(xcalloc(1, sizeof(backup_bundle_t)));
        b->sets = sets;
        backup_bundle_t **at = bundles;
        // Starting at -1 gives the first bundle number 0. With bundles 0 and 1 on the list, the
        // new one becomes 2.
        int32_t last = -1;
        while (*at) {
            last = (*at)->number;
            at = &(*at)->next;
        }
        b->number = last + 1;
        *at = b;
        return nullptr;
    });
}

// Sets that already have pieces are left alone, so a repeated call does not load them twice. On an
// error the bundles stay partly filled and still belong to the caller.
tqv_error_t qxora_orcl_update_backup_bundle_t(qxora_orcl_ctx *ctx, backup_bundle_t *bundles)
{
    return logged(ctx, "qxora_orcl_update_backup_bundle_t", [&]() -> tqv_error_t {
        for (backup_bundle_t *b = bundles; b; b = b->next)
            for (backup_set_t *s = b->sets; s; s = s->next)
                if (!s->bp_list)
                    if (tqv_error_t err = qxora_orcl_backup_pieces_by_key(ctx, &s->bp_list,
                                                                          s->set_stamp,
                                                                          s->set_count))
                        return err;
        return nullptr;
    });
}

// Moves the bundles one by one from the input to the front of a new list. For example, bundle 0
// with one copy and bundle 1 with two copies give the order 3, 2, 0: bundle 0 is kept as it is,
// and bundle 1 is replaced by 2 for copy 1 and 3 for copy 2.
tqv_error_t qxora_orcl_handle_copies_in_backup_bundle_t(qxora_orcl_ctx *ctx,
                                                        backup_bundle_t **bundles)
{
    return logged(ctx, "qxora_orcl_handle_copies_in_backup_bundle_t", [&]() -> tqv_error_t {
        if (!bundles)
            return tqv_error_raise("qxora_orcl_handle_copies_in_backup_bundle_t", QXORA_ORCL_AREA,
                                   CODE_INVALID, 33059,
                                   "Invalid backup piece bundle list pointer argument");
        // New numbers start above the last input bundle, so they cannot clash with the bundles
        // that are kept. This relies on the ascending numbering made when bundles are appended.
        int32_t number = 0;
        for (const backup_bundle_t *b = *bundles; b; b = b->next)
            number = b->number;
        backup_bundle_t *input = *bundles;
        backup_bundle_t *result = nullptr;
        while (input) {
            backup_bundle_t *b = input;
            input = input->next;
            int32_t copies = 1;
            // The highest copy number in the bundle decides the split. Sets whose device type
            // starts with '*' do not take part in this count, though their pieces are still
            // distributed below.
            for (const backup_set_t *s = b->sets; s; s = s->next)
                if (s->device_type[0] != '*')
                    for (const backup_piece_t *p = s->bp_list; p; p = p->next)
                        if (p->copy_number > copies)
                            copies = p->copy_number;
            if (copies == 1) {
                b->next = result;
                result = b;
                continue;
            }
            for (int32_t i = 1; i <= copies; ++i) {
                backup_set_t *sets = nullptr;
                for (const backup_set_t *s = b->sets; s; s = s->next) {
                    backup_set_t *c = copy_set(s);
                    for (const backup_piece_t *p = s->bp_list; p; p = p->next) {
                        if (p->copy_number != i)
                            continue;
                        auto *pc = static_cast<backup_piece_t *>(
                            xcalloc(1, sizeof(backup_piece_t)));
                        *pc = *p;
                        pc->next = c->bp_list;
                        c->bp_list = pc;
                    }
                    // A set without a piece of this copy is left out of the copy's bundle. Its
                    // next pointer is still null here, so the free touches this one record.
                    if (!c->bp_list) {
                        qxora_orcl_free_sets(c);
                        continue;
                    }
                    c->next = sets;
                    sets = c;
                }
                auto *nb = static_cast<backup_bundle_t *>(xcalloc(1, sizeof(backup_bundle_t)));
                nb->number = ++number;
                nb->sets = sets;
                nb->next = result;
                result = nb;
            }
            // The bundle is cut off from the rest first, because the free follows the list and
            // would otherwise take the unprocessed input with it. The new bundles hold their own
            // copies of sets and pieces.
            b->next = nullptr;
            qxora_orcl_free_bundles(b);
        }
        *bundles = result;
        return nullptr;
    });
}

// Errors are collected in err instead of returned at once after the argument checks, so that the
// working lists are released in one place at the end.
tqv_error_t qxora_orcl_backup_piece_bundle_create(qxora_orcl_ctx *ctx, val *handles,
                                                  backup_bundle_t **out)
{
    static const char fn[] = "qxora_orcl_backup_piece_bundle_create";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!out)
            return tqv_error_raise(fn, QXORA_ORCL_AREA, CODE_INVALID, 33059,
                                   "Invalid backup piece bundle list pointer argument");
        *out = nullptr;
        if (!handles)
            return tqv_error_raise(fn, QXORA_ORCL_AREA, CODE_INVALID, 33060,
                                   "Invalid backup piece list argument");
        tqv_logger_t lg = logger_of(ctx);

        // PDB$SEED's pieces join, so that its sets follow the same policy;
        // nothing here ends the run.
        val *numbers = nullptr;
        tqv_error_destroy(qxora_orcl_get_pdbseed_datafile_number(ctx, &numbers));
        for (const val *n = numbers; n; n = n->next) {
            backup_datafile_t *backups = nullptr;
            tqv_error_destroy(qxora_orcl_pdbseed_backup_datafiles_by_filenumber(
                ctx, &backups, static_cast<int32_t>(strtol(n->text, nullptr, 10))));
            for (const backup_datafile_t *d = backups; d; d = d->next) {
                backup_piece_t *pieces = nullptr;
                tqv_error_destroy(qxora_orcl_pdbseed_backup_handle_by_key(ctx, &pieces,
                                                                          d->set_stamp,
                                                                          d->set_count));
                for (const backup_piece_t *p = pieces; p; p = p->next) {
                    tqv_logger_msg(lg,
                                   "For policy uniformity PDB$SEED handle=%s set_count=%d "
                                   "set_stamp=%d",
                                   p->handle, p->set_count, p->set_stamp);
                    // The loop over handles below starts afterwards, so seed pieces added here are
                    // resolved and grouped like the given ones.
                    vallist_add(&handles, p->handle);
                }
                qxora_orcl_free_pieces(pieces);
            }
            qxora_orcl_free_datafiles(backups);
        }
        vallist_free(numbers);

        backup_set_t *sets = nullptr;
        backup_datafile_t *seen = nullptr;
        backup_bundle_t *bundles = nullptr;
        tqv_error_t err = nullptr;
        for (const val *h = handles; h && !err; h = h->next) {
            backup_piece_t *piece = nullptr;
            err = qxora_orcl_backup_piece_by_name(ctx, &piece, h->text);
            // Several pieces of one set collapse into a single entry here. Handles (100,7), (90,5)
            // and (100,7) leave the two sets (90,5) and (100,7), in that order.
            if (!err)
                insert_set(&sets, piece->set_stamp, piece->set_count);
            qxora_orcl_free_pieces(piece);
        }
        for (backup_set_t *s = sets; s && !err; s = s->next) {
            bool grouped = false;
            for (const backup_bundle_t *b = bundles; b && !grouped; b = b->next)
                grouped = has_set(b->sets, s);
            if (grouped)
                continue;
            backup_set_t *fill = s;
            err = qxora_orcl_backup_set_by_key(ctx, &fill, s->set_stamp, s->set_count);
            if (err)
                break;
            // The bundle needs its own record, since the list of starting sets is freed at the end
            // while the bundles are handed out.
            backup_set_t *c = copy_set(s);
            if (strcasecmp(c->backup_type, "L") == 0) {
                qxora_orcl_insert_backupset_to_backupbundle_list(ctx, c, &bundles);
                tqv_logger_msg_level(lg, 3,
                                     "The dependency set for the archived redo log backup set "
                                     "(set_count:%d set_stamp:%d):",
                                     c->set_count, c->set_stamp);
                tqv_logger_msg_level(lg, 3, "\tset_count:%d\tset_stamp:%d", c->set_count,
                                     c->set_stamp);
                continue;
            }
            backup_set_t *work = nullptr;
            err = qxora_orcl_incr_dependency_set_for_backupset(ctx, c, &seen, &work);
            backup_set_t *deps = nullptr;
            // On success the starting set moves into deps and c is cleared, so the free of c
            // further down only acts after a failure.
            if (!err) {
                deps = c;
                c = nullptr;
            }
            backup_set_t **tail = &work;
            while (*tail)
                tail = &(*tail)->next;
            // The worklist grows while it is walked: each new result is hung on the tail and
            // reached by the same loop. A set already in deps is skipped, which also ends the loop
            // when sets refer to each other or to themselves.
            for (backup_set_t *d = work; d && !err; d = d->next) {
                if (has_set(deps, d))
                    continue;
                backup_set_t *more = nullptr;
                err = qxora_orcl_incr_dependency_set_for_backupset(ctx, d, &seen, &more);
                if (err)
                    break;
                *tail = more;
                while (*tail)
                    tail = &(*tail)->next;
                // Copied only after the dependency call, because that call may set anyincr on d
                // and the copy has to carry it. The sorted insert then puts (90,5) in front of a
                // starting set (100,7).
                backup_set_t *dc = copy_set(d);
                backup_set_t **at = &deps;
                while (*at &&
                       set_less((*at)->set_stamp, (*at)->set_count, dc->set_stamp, dc->set_count))
                    at = &(*at)->next;
                dc->next = *at;
                *at = dc;
            }
            qxora_orcl_free_sets(work);
            qxora_orcl_free_sets(c);
            if (err) {
                qxora_orcl_free_sets(deps);
                break;
            }
            tqv_logger_msg_level(lg, 3,
                                 "The dependency set for the backup set (set_count:%d "
                                 "set_stamp:%d):",
                                 s->set_count, s->set_stamp);
            for (const backup_set_t *d = deps; d; d = d->next)
                tqv_logger_msg_level(lg, 3, "\tset_count:%d\tset_stamp:%d", d->set_count,
                                     d->set_stamp);
            qxora_orcl_insert_backupset_to_backupbundle_list(ctx, deps, &bundles);
        }
        // Pieces have to be loaded before the copy split. Without them every bundle would look
        // like a single copy and stay unsplit.
        if (!err)
            err = qxora_orcl_update_backup_bundle_t(ctx, bundles);
        if (!err)
            err = qxora_orcl_handle_copies_in_backup_bundle_t(ctx, &bundles);
        qxora_orcl_free_sets(sets);
        qxora_orcl_free_datafiles(seen);
        if (err) {
            qxora_orcl_free_bundles(bundles);
            return err;
        }
        *out = bundles;
        return nullptr;
    });
}

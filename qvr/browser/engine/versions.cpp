// Version lists from the index's versions answers, merged across the spellings of a
// path, and version marks carried back into the tree.
#include "qvr/browser/engine/versions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// `next` is the list's read position in the merge. `used` is set only after the index call
// succeeded, and `free_lists` passes over replies without it.
struct version_list {
    mversions_reply reply{};
    bool used = false;
    uint32_t next = 0;
    const mverlist *peek() const
    {
        return used && next < reply.mr_vers.vers_len ? &reply.mr_vers.vers_val[next] : nullptr;
    }
};

void out_of_memory()
{
    fprintf(stderr, "%s\n", strerror(ENOMEM));
}

// Fills a version entry from its record by the record's kind; false when the record's
// attributes do not decode.
bool fill_version(saverec *sr, browse_entry *ep)
{
    indexbr_state *st = indexbr_get();
    // The handler table is empty before `indexbr_init` and after `indexbr_entry_done`; the generic
    // handler serves then.
    auto fill = st->ops.fillentry ? st->ops.fillentry : indexbr_fillentry;
    if (sr->sr_catype == CATYPE_APPMETA) {
        app_metadata_t meta{};
        // Unwrapping works on a copy, so the wrapped type is read from the copy while the record
        // keeps CATYPE_APPMETA. The metadata is released before `ok` is tested, which covers a
        // failed decode too.
        saverec probe = *sr;
        bool ok = get_app_meta(&probe, &meta);
        uint64_t inner = probe.sr_catype;
        XDR f{};
        f.x_op = XDR_FREE;
        xdr_app_metadata_t(&f, &meta);
        if (!ok)
            return false;
        if (inner != CATYPE_XBSA)
            goto client_attrs;
    }
    // A CATYPE_APPMETA record that gets here wraps an XBSA object; the others have jumped to the
    // client attributes.
    if (sr->sr_catype == CATYPE_XBSA || sr->sr_catype == CATYPE_APPMETA) {
        qxbsa_objectdescriptor_t desc{};
        if (!get_bsaattr(sr, &desc))
            return false;
        fill(sr, &desc, ep);
        XDR f{};
        f.x_op = XDR_FREE;
        xdr_qxbsa_objectdescriptor_t(&f, &desc);
        return true;
    }
client_attrs:
    uca *attrs = uca_alloc();
    if (!attrs) {
        out_of_memory();
        return false;
    }
    bool ok = uca_get(sr, attrs);
    if (ok)
        fill(sr, attrs, ep);
    uca_free(attrs);
    return ok;
}

bool marked_in_tree(const char *path, time_t savetime)
{
    browse_entry *t = lookupentry_conv(path, savetime, 0);
    return t && (t->e_flags & E_MARKED);
}

// The merge of the lists, newest first; later lists win ties. At most max entries.
browse_entry *merge(version_list *lists, int n, uint32_t max, const char *path)
{
    indexbr_state *st = indexbr_get();
    uint32_t total = 0;
    for (int i = 0; i < n; i++)
        if (lists[i].used)
            total += lists[i].reply.mr_vers.vers_len;
    const uint32_t limit = total < max ? total : max;
    browse_entry *head = nullptr, **tail = &head;
    bool have_last = false;
    int64_t last = 0;
    for (uint32_t taken = 0; taken < limit && !st->stop_expand; taken++) {
        int best = -1;
        // Counting down and replacing only on a strictly later time is what lets the later list
        // win a tie.
        for (int i = n - 1; i >= 0; i--) {
            const mverlist *v = lists[i].peek();
            if (!v || !v->mv_entry)
                continue;
            if (best < 0 || v->mv_entry->sr_savetime > lists[best].peek()->mv_entry->sr_savetime)
                best = i;
        }
        if (best < 0)
            break;
        // The position moves on before any `continue` below, so a skipped record is not met again.
        mverlist *item = &lists[best].reply.mr_vers.vers_val[lists[best].next++];
        saverec *sr = item->mv_entry;
        // Comparing with the last time alone is enough, because the merge brings equal times next
        // to each other. `have_last` keeps a first record with save time 0 from counting as a
        // duplicate.
        if (have_last && sr->sr_savetime == last)
            continue;
        have_last = true;
        last = sr->sr_savetime;
        browse_entry *ep = indexbr_new_entry();
        if (!ep) {
            out_of_memory();
            break;
        }
        if (!direntname(path, ep)) {
            freeentry(ep);
            break;
        }
        if (!fill_version(sr, ep)) {
            freeentry(ep);
            continue;
        }
        ep->e_savetime = static_cast<time_t>(sr->sr_savetime);
        indexbr_ss_check(ep);
        if (marked_in_tree(path, ep->e_savetime))
            ep->e_flags |= E_MARKED;
        // The disposition text moves from the reply to the entry.
        ep->e_parent = reinterpret_cast<browse_entry *>(item->mv_disp.d_name);
        // Clearing the pointer leaves the entry as the only owner; otherwise `free_lists` would
        // free the text a second time.
        item->mv_disp.d_name = nullptr;
        // From here on `e_parent` is text, so nothing may follow it as a parent while this flag is
        // set.
        ep->e_flags |= E_DETACHED;
        *tail = ep;
        tail = &ep->e_next;
    }
    return head;
}

void free_lists(version_list *lists, int n)
{
    for (int i = 0; i < n; i++)
        if (lists[i].used) {
            XDR f{};
            f.x_op = XDR_FREE;
            xdr_mversions_reply(&f, &lists[i].reply);
        }
}

// Only the first error is kept, for the caller to report and free; later ones are freed here.
void ask(version_list &l, const char *name, time_t time, uint32_t max, errinfo **first)
{
    errinfo *e = qvr_versions(name, time, max, &l.reply);
    if (!e) {
        l.used = true;
        return;
    }
    if (!*first)
        *first = e;
    else
        err_free(e);
}

}  // namespace

browse_entry *getversions(const char *path, time_t time, uint32_t max, int *complete)
{
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    // A stop left from an earlier browse would otherwise discard this answer. The flag can be set
    // again during the calls below, so it is tested after them and in each round of the merge.
    st->stop_expand = 0;
    rs->cancel = 0;
    if (complete)
        *complete = 0;
    if (!path)
        return nullptr;
    char index_path[RECOVER_PATH_MAX];
    // Such a path is already in index form; in the NS_NOTES name space the conversion would put a
    // second "NOTES:" in front. The length test leaves room for the terminator that strcpy writes.
    if (get_qvr_t_varp()->index_namespace == 17 && strncmp(path, "NOTES:", 6) == 0) {
        if (strlen(path) >= sizeof index_path)
            return nullptr;
        strcpy(index_path, path);
    } else if (!indexbr_to_index_path(path, index_path, sizeof index_path)) {
        return nullptr;
    }
    version_list lists[3];
    errinfo *first = nullptr;
    ask(lists[0], index_path, time, max, &first);
    // The same file may be indexed under another encoding of its name, so the index is also asked
    // for the local multibyte spelling and for that spelling turned back into UTF-8. If the last
    // equals the first, its answers repeat and the merge drops them by save time.
    if (get_client_namespace() == NS_FS && containsMBT(index_path)) {
        static char mbs[RECOVER_PATH_MAX], back[RECOVER_PATH_MAX];
        size_t len = 0;
        if (qj_utf8s_to_mbs(mbs, index_path, sizeof mbs, &len) == 0 &&
            strcmp(mbs, index_path) != 0) {
            ask(lists[1], mbs, time, max, &first);
            if (qj_mbs_to_utf8s(back, mbs, sizeof back, &len) == 0)
                ask(lists[2], back, time, max, &first);
        }
    }
    bool any = lists[0].used || lists[1].used || lists[2].used;
    browse_entry *head = nullptr;
    if (!any || st->stop_expand) {
        if (first && qj_debug_on(1)) {
            const char *t = render_structext(nullptr, &first->structext);
            const char *text = t && *t ? t : (first->text ? first->text : "");
            msg_print(43702, 0, MSG_STDERR, "Failed to find versions for %s: %s", ARGDESC_STRING,
                      index_path, ARGDESC_STRING, text);
        }
    } else {
        // The entries are named by the browse path, not by the spelling the index answered to.
        head = merge(lists, 3, max, path);
        if (complete) {
            bool more = false;
            // One list with more versions is enough to make the answer incomplete.
            for (const auto &l : lists)
                more = more || (l.used && l.reply.mr_more);
            *complete = !more;
        }
    }
    err_free(first);
    free_lists(lists, 3);
    return head;
}

browse_entry *getversions_nolookup(const char *path, const saverec *record)
{
    if (!path || !record)
        return nullptr;
    char index_path[RECOVER_PATH_MAX];
    if (!indexbr_to_index_path(path, index_path, sizeof index_path))
        return nullptr;
    version_list list;
    // One version is asked for, at the record's own save time.
    errinfo *e = qvr_versions_nolookup(index_path, record, record->sr_savetime, 1, &list.reply);
    if (e) {
        err_free(e);
        return nullptr;
    }
    list.used = true;
    // A record whose attributes give no size shows the record's.
    browse_entry *ep = merge(&list, 1, 1, path);
    if (ep && ep->e_size == 0)
        ep->e_size = static_cast<int64_t>(record->sr_size);
    free_lists(&list, 1);
    return ep;
}

// Each version is unlinked and then either freed or handed to the tree, so the whole list is
// consumed even after a failed graft. An unmarked version that is not in the tree needs no change
// there.
int apply_version_marks(const char *path, browse_entry *list)
{
    int ok = 1;
    while (browse_entry *v = list) {
        list = v->e_next;
        v->e_next = nullptr;
        // Marks on directory versions are not carried over.
        if (entry_isdir(v)) {
            freeentry(v);
            continue;
        }
        browse_entry *t = lookupentry_conv(path, v->e_savetime, 0);
        if (v->e_flags & E_MARKED) {
            if (t) {
                t->e_flags |= E_MARKED;
                set_parents_eflag(t, E_HASMARKS);
            } else {
                // In the tree `e_parent` must be a real parent, so the disposition text is freed
                // and the flag cleared before the graft.
                v->e_flags &= ~E_DETACHED;
                free(v->e_parent);
                v->e_parent = nullptr;
                if (browse_entry *g = graft_ep(path, v)) {
                    set_parents_eflag(g, E_HASMARKS);
                    // The entry belongs to the tree now and must not reach the `freeentry` below.
                    continue;
                }
                ok = 0;
            }
        } else if (t) {
            t->e_flags &= ~E_MARKED;
            // The parents' E_HASMARKS may have rested on this mark alone, so it is worked out
            // again from the parent.
            clr_hasmarks(t->e_parent);
        }
        freeentry(v);
    }
    return ok;
}

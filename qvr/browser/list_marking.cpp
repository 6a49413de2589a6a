// Marking recover input list items and operands in the browse tree.
#include "qvr/browser/list_marking.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_options.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Turns list items and operands into marks in the browse tree. The list is read first and the
// operands after it; a path is made absolute, looked up and then marked or reported, a time moves
// the browse time, and an exclusion joins the patterns. Order counts, because a time applies to
// the paths after it and can drop the tree built so far. A path that is not found raises the
// retrieval's unfound count, while an error record ends the marking at once.
bool SeenCommonPath = false;

// first is shared by the times of one mark_list_items call. The first readable one clears the
// browse time, so it may be earlier than the time in force; later ones can only move it forward.
// With 500 in force, the items 100, 300 and 200 leave 300.
void take_time(const char *text, bool &first)
{
    recover_state *rs = recover_state_get();
    DPRINTF(5, "read time of %s\n", text);
    // A time that cannot be read is said and leaves the time there was, not
    // none (at which nothing would be found).
    if (first && browse_time_readable(text)) {
        rs->browse_time = 0;
        first = false;
    }
    if (!set_browse_time(text) || !rs->browse_root)
        return;
    // When pruning gives 0 the whole tree is freed, so no entry pointer may be kept across a time
    // item.
    if (indexbr_prune(rs->browse_root))
        invalidate_tree(rs->browse_root);
    else
        freeentries(&rs->browse_root);
}

bool attr_true(const attr *list, const char *name)
{
    // The list holds yes words only, closed by a null; an answer other than QJ_WORD_YES counts as
    // false.
    const char *v = attrlist_getvalue(list, name);
    static const char *const yes[] = {"TRUE", "YES", "1", nullptr};
    return qj_yesno(v, qj_yesno_words{yes, nullptr}) == QJ_WORD_YES;
}

// A requested path that cannot be marked: said, and failed in the retrieval.
void report_missing(const browse_entry *ep, const char *path)
{
    ++retrieval_get()->unfound;
    char shown[RECOVER_PATH_MAX];
    indexbr_to_index_path(path, shown, sizeof shown);
    // Without an entry the lookup found nothing; with one, the entry was partial, and its type
    // only picks the message.
    if (!ep)
        msg_print(6469, 0, MSG_STDERR, "%s not in index\n", ARGDESC_STRING, shown);
    else if (ep->e_type & ET_HAS_ACL)
        msg_print(6473, 0, MSG_STDERR, "%s: Permission denied (has acl)\n", ARGDESC_STRING, shown);
    else
        msg_print(6474, 0, MSG_STDERR, "%s: Permission denied\n", ARGDESC_STRING, shown);
}

void mark_found(browse_entry *ep, const list_marking_options &options)
{
    if (options.time_tagged) {
        // When children of a directory are already marked, only the entry's own flag is set,
        // without mark_entry, so the marks that earlier items made below it are left alone.
        if (!ep->e_child || (entry_isdir(ep) && !any_marked_siblings(ep->e_child)))
            mark_entry(ep, E_MARKED, 0);
        else
            ep->e_flags |= E_MARKED;
    } else if (getenv("QVR_MAST") && (ep->e_flags & E_HASMARKS)) {
        ep->e_flags |= E_MARKED;
    } else {
        mark_entry(ep, E_MARKED, options.alt_walk ? 1 : 0);
    }
    // A directory hands its parent's path to mcp, other entries their own: the directory /a/b
    // gives /a, the file /a/b gives /a/b. The root has no parent and gives itself.
    const browse_entry *named = entry_isdir(ep) && ep->e_parent ? ep->e_parent : ep;
    const char *path = entrypath(named);
    if (!path || !mcp(path))
        DPRINTF(5, "mcp() returned false \n");
}

// One path item; an error record only for a path that cannot be made absolute with -u.
errinfo *take_path(const char *text, const list_marking_options &options)
{
    recover_state *rs = recover_state_get();
    DPRINTF(5, "read filename of %s\n", text && text[0] ? text : "<NULL>");
    char browse[RECOVER_PATH_MAX], path[RECOVER_PATH_MAX];
    // The conversion cuts at its buffer: a longer name must fail, not name another file.
    bool fits = strlen(text) < RECOVER_PATH_MAX;
    if (!fits)
        msg_print(39580, 0, MSG_STDERR, "%s: file name too long\n", ARGDESC_STRING, text);
    // Done even for a name that is too long, because message 69923 shows the converted text.
    indexbr_from_index_path(text, browse, sizeof browse);
    if (!fits || !make_absolute_path(browse, path, sizeof path)) {
        // With -u the record stops the caller; otherwise the path is counted as unfound and the
        // null result lets the next item be read.
        if (options.stop_on_error)
            return msg_create(69923, 0, "Cannot find the full path name of %s", ARGDESC_STRING,
                              browse);
        ++retrieval_get()->unfound;
        return nullptr;
    }
    // The browse directory follows the list: the retrieval looks it up again afterwards.
    qj_strlcpy(rs->browse_dir, path, sizeof rs->browse_dir);
    if (get_client_namespace() == NS_FS && !qj_ismbts(path)) {
        char marked[RECOVER_PATH_MAX];
        size_t len = 0;
        if (qj_utf8s_to_mbts(marked, path, sizeof marked, &len) == 0)
            memcpy(path, marked, strlen(marked) + 1);
    }
    // The attribute outranks -C: it gives walk 1 even when alt_walk is set.
    int walk = attr_true(rs->extra_attrs, "INTERNAL_ALTERNATE_CONNDIR_RESTORE") ? 1
               : options.alt_walk                                               ? 6
                                                                                : 5;
    set_acl_passthrough(1);
    browse_entry *ep = createentries_conv(path, walk);
    set_acl_passthrough(0);
    if (ep && !(ep->e_flags & E_PARTIAL))
        mark_found(ep, options);
    else
        report_missing(ep, path);
    return nullptr;
}

// The whole operand has to match: "01/03/27 10:00:00" is a time, but with more text after it, or
// without the time of day, it is taken as a path.
bool is_tagged_time(const std::string &operand)
{
    struct tm tm = {};
    const char *end = qj_strptime(operand.c_str(), "%m/%d/%y %H:%M:%S", &tm);
    return end && !*end;
}

}  // namespace

errinfo *mark_list_items(list_reader *reader, const std::vector<std::string> &operands,
                         const list_marking_options &options)
{
    recover_state *rs = recover_state_get();
    // A path fixed by -M is kept; one gathered by an earlier call is dropped, so this call's items
    // form their own.
    if (!rs->common_path_fixed) {
        free(rs->common_path);
        rs->common_path = nullptr;
    }
    bool first_time = true;
    retrieval_get()->unfound = 0;
    char item[RECOVER_PATH_MAX];
    for (list_item_kind kind;
         reader && (kind = next_list_item(reader, item, sizeof item)) != LIST_END;) {
        if (kind == LIST_EXCLUDE) {
            exclude_init();
            add_exclude_pattern(item);
        } else if (kind == LIST_TIME) {
            take_time(item, first_time);
        } else if (errinfo *e = take_path(item, options)) {
            return e;
        }
    }
    // first_time carries on from the list, so after a readable time there an operand's time can
    // only move the browse time forward.
    for (const std::string &operand : operands) {
        if (options.time_tagged && is_tagged_time(operand)) {
            take_time(operand.c_str(), first_time);
        } else if (errinfo *e = take_path(operand.c_str(), options)) {
            return e;
        }
    }
    // This is not cleared again in the process: once a call had a common path, later calls mark
    // the parents too.
    if (rs->common_path)
        SeenCommonPath = true;
    if (rs->browse_root && SeenCommonPath) {
        DPRINTF(5, "buildtree Mcp %s\n", rs->common_path ? rs->common_path : "");
        mark_recover_parents(rs->browse_root);
    }
    return nullptr;
}

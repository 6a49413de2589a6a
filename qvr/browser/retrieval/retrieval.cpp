// Retrieval of the recover list: the request, the save streams read file by file,
// the counters, the failure reports and the summary.
#include "qvr/browser/retrieval/retrieval.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/multistream.h"
#include "qvr/browser/retrieval/ndmp_recover.h"
#include "qvr/browser/retrieval/recover_job.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/relocate_name.h"
#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/recover/asm_rpool.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// The paths wanted from whole save sets, or null for a recovery from the browse tree. Only the
// pointer is kept, so the list has to outlive the retrieval. When it is set, readsavestream
// matches record names against it and makes up an entry per record instead of looking one up.
char **Ss_path_list = nullptr;
// Puts the space question to the user. While it is null, confirm_disk_space takes the answer to be
// no.
recover_confirm_fn Confirm = nullptr;

// The text of an error, or "" when there is none, so the result can go straight into a format. It
// points into e and has to be used before err_free.
const char *err_text(const errinfo *e)
{
    return e && e->text && e->text[0] ? e->text : "";
}

// A mode beginning with 'v' makes the run a verification: the space check, the space question, the
// workers and the deferred directory attributes are left out, and the messages change.
bool verifying()
{
    return *getMode() == 'v';
}

// localtime_r fills a struct of its own instead of localtime's shared buffer, so callers in
// different threads do not disturb each other.
std::string local_time_text(time_t t)
{
    char buf[64];
    struct tm tmv {};
    localtime_r(&t, &tmv);
    strftime(buf, sizeof buf, "%c", &tmv);
    return buf;
}

void indicate(int num, const char *format, const char *arg)
{
    msg_print(num, 0, MSG_STDERR, format, ARGDESC_STRING, arg);
}

// The name shown in messages: the relocated one, else the entry's full path, else "". With flat
// relocation, newname marks a directory entry E_HANDLED, so even asking for this name can change
// the entry.
std::string relocated(browse_entry *ep)
{
    char buf[RECOVER_PATH_MAX];
    if (newname(ep, buf, sizeof buf))
        return buf;
    char *p = entrypath(ep);
    return p ? p : "";
}

}  // namespace

namespace {

// A stream record name the relocation could not keep below the destination: a ".."
// or "." component, or no leading "/".
bool plain_absolute(const char *name)
{
    if (!name || name[0] != '/')
        return false;
    // Empty components pass, so "/a//b" and "/a/" are accepted, while "/a/../b" and "/a/." are
    // not.
    for (const char *p = name + 1; *p;) {
        const char *end = strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        if (!end)
            break;
        p = end + 1;
    }
    return true;
}

// The hard-link target of a record made relative to the destination: a link never
// names a file outside it.
int adjust_hardlink(browse_entry *ep, uca *attrs, const saverec *sr)
{
    const char *target = uca_hardlink_path(attrs);
    // The target comes from the stream, so it is tested before it is turned into a browse path.
    if (!target || !plain_absolute(target)) {
        msg_print(75114, 0, MSG_STDERR,
                  "Unable to adjust hardlink information in QVR attributes: %s\n", ARGDESC_STRING,
                  "the link target is not a plain absolute path");
        return 0;
    }
    char browse[RECOVER_PATH_MAX];
    if (!indexbr_get()->ops.from_index_path(target, browse, sizeof browse))
        return 0;
    // The target as an entry of its own: its relocated name follows the rule of every
    // name written.
    browse_entry target_entry{};
    // The temporary entry borrows browse, a local buffer, and E_FULLPATH goes with a name that
    // holds the entire path. Nothing may keep a pointer to this entry after newname returns.
    target_entry.e_name = browse;
    target_entry.e_flags = E_FULLPATH;
    target_entry.e_namespace = ep->e_namespace;
    char buf[RECOVER_PATH_MAX];
    char *name = newname(&target_entry, buf, sizeof buf);
    if (!name) {
        msg_print(75114, 0, MSG_STDERR,
                  "Unable to adjust hardlink information in QVR attributes: %s\n", ARGDESC_STRING,
                  strerror(EINVAL));
        return 0;
    }
    // Both the copy and the slot are checked before the old target is freed, so a failure leaves
    // the attributes as they were.
    char *copy = strdup(name);
    char **slot = uca_hardlink_path_addr(attrs);
    if (!copy || !slot) {
        free(copy);
        msg_print(75114, 0, MSG_STDERR,
                  "Unable to adjust hardlink information in QVR attributes: %s\n", ARGDESC_STRING,
                  strerror(ENOMEM));
        return 0;
    }
    DPRINTF(1, "Adjusting hard link target for `%s' from `%s' to `%s'\n",
            sr->sr_filename ? sr->sr_filename : "", target, name);
    free(*slot);
    *slot = copy;
    return 1;
}

// A later name of a hard link made from the file written first (first).
int create_hardlink(browse_entry *ep, svsess_t *ctx, sfhead *h, uca *attrs, const char *first)
{
    char name[RECOVER_PATH_MAX];
    if (!newname(ep, name, sizeof name)) {
        msg_print(16310, 0, MSG_STDERR, "Out of memory, can't create hardlink for %s\n",
                  ARGDESC_STRING, entrypath(ep));
        return 0;
    }
    // The data of a hard link is empty: the file module reads it from zero bytes.
    char zeros[12] = {};
    // From here on the record is borrowed. The stream, the name, the extended type, the 64-bit
    // flag and the link target are changed for one recover_sr call and put back afterwards,
    // because the caller goes on to use the same record for the next link.
    XDR empty;
    const bool chunked = h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
    // The two header formats named above read 8 zero bytes as an empty body, the others 12.
    __qjmo_xdrmem_create(&empty, zeros, chunked ? 8 : 12, XDR_DECODE);
    XDR kept = ctx->sv_xdr;
    ctx->sv_xdr = empty;
    // Only the pointer is saved. The string stays allocated while the record carries another name,
    // and it goes back into the record at the end.
    char *kept_name = h->sf_saverec.sr_filename;
    const uint64_t kept_type = uca_exttype(attrs);
    const uint64_t kept_64 = uca_ext64bitfile(attrs);
    // The extended type makes the record a link, with room for its target.
    if (ep->e_namespace == NS_NT) {
        uca_set_exttype(attrs, 1);
    } else {
        uca_set_exttype(attrs, 3);
        uca_set_ext64bitfile(attrs, 0);
    }
    char **slot = uca_hardlink_path_addr(attrs);
    char *copy = strdup(first);
    // This exit undoes what has changed so far: the stream and the extended attributes. The
    // record's name and link target have not been touched yet.
    if (!slot || !copy) {
        free(copy);
        uca_set_exttype(attrs, static_cast<int32_t>(kept_type));
        uca_set_ext64bitfile(attrs, kept_64);
        ctx->sv_xdr = kept;
        msg_print(16310, 0, MSG_STDERR, "Out of memory, can't create hardlink for %s\n",
                  ARGDESC_STRING, name);
        return 0;
    }
    char *kept_link = *slot;
    *slot = copy;
    // The record's own copy: a name taken in the destination renames it
    // (-i R), which frees the name it had.
    char *own = strdup(name);
    // The link target has been replaced by now, so this exit puts that back too, before it frees
    // the copy.
    if (!own) {
        *slot = kept_link;
        free(copy);
        uca_set_exttype(attrs, static_cast<int32_t>(kept_type));
        uca_set_ext64bitfile(attrs, kept_64);
        ctx->sv_xdr = kept;
        msg_print(16310, 0, MSG_STDERR, "Out of memory, can't create hardlink for %s\n",
                  ARGDESC_STRING, name);
        return 0;
    }
    h->sf_saverec.sr_filename = own;
    ep->e_flags &= ~E_MARKED;
    if (recover_state_get()->verbose > 1)
        msg_print(43704, 0, MSG_STDOUT, "Creating hardlink from %s to %s\n", ARGDESC_STRING, first,
                  ARGDESC_STRING, name);
    DPRINTF(1, "x %s\n", name);
    const uint64_t kept_sum = h->sf_chksumtype;
    // Set to 0 while the empty body is read, since the header's checksum setting belongs to the
    // record's real data; restored right after the call.
    h->sf_chksumtype = 0;
    const int status = recover_sr(ctx, h, attrs);
    h->sf_chksumtype = kept_sum;
    if (status == ASM_ERROR)
        indicate(verifying() ? 127985 : 127984,
                 verifying() ? "Error verifying hardlink file %s\n"
                             : "Error recovering hardlink file %s\n",
                 name);
    // Frees whatever is in the slot after the call, then puts back the target the record came
    // with. The record's name is treated the same way below, which is why it is freed through the
    // record and not through own.
    free(*slot);
    *slot = kept_link;
    uca_set_exttype(attrs, kept_type);
    uca_set_ext64bitfile(attrs, kept_64);
    free(h->sf_saverec.sr_filename);
    h->sf_saverec.sr_filename = kept_name;
    ctx->sv_xdr = kept;
    // A warning counts as a failure here, so a link that was only partly made is not reported as
    // recovered.
    return status == ASM_OK;
}

// The entry and its marked hard links: the first written from the stream, the others
// linked to it. 0 when one failed; -1 when reading must stop.
int recover_with_links(browse_entry *ep, svsess_t *ctx, sfhead *h, uca *attrs)
{
    int result = 1;
    // Empty until one name of the file has been handled with the stream's data. That data can be
    // read once only, so the names after it are made as links.
    std::string first;
    for (browse_entry *e = ep; e; e = e->e_rlinks) {
        if (!(e->e_flags & E_MARKED))
            continue;
        e->e_flags |= E_HANDLED;
        const uint64_t type = e->e_type & 0xFF;
        const std::string name = relocated(e);
        if (type == ET_DIR) {
            indicate(16308, "Directory %s shouldn't be a hardlink!\n", name.c_str());
            continue;
        }
        if (type == ET_SYMLINK) {
            indicate(16307, "Symlink %s shouldn't be a hardlink!\n", name.c_str());
            continue;
        }
        if (type == 0 || type == 7 || type >= 10) {
            indicate(16309, "Invalid file type %s\n", name.c_str());
            continue;
        }
        int status;
        if (first.empty()) {
            if (!set_record_name(e, &h->sf_saverec)) {
                status = ASM_WARNING;
                rthread_add_count(&retrieval_get()->failed_files, 1);
            } else {
                status = recover_sr(ctx, h, attrs);
            }
            if (status == ASM_ERROR) {
                indicate(verifying() ? 127987 : 127986,
                         verifying() ? "Error verifying %s\n" : "Error recovering %s\n",
                         name.c_str());
                unmarkep(e, ASM_ERROR);
                return -1;
            }
            first = h->sf_saverec.sr_filename;
        } else {
            // A link that fails is downgraded to a warning, so the loop goes on to the remaining
            // names.
            status = create_hardlink(e, ctx, h, attrs, first.c_str()) ? ASM_OK : ASM_WARNING;
            if (status != ASM_OK)
                result = 0;
        }
        unmarkep(e, status);
    }
    return result;
}

void skip_data(svsess_t *ctx, sfhead *h, bool *ok)
{
    // Clears *ok on failure and leaves it alone otherwise. The data of a skipped record still has
    // to be read, because the next header begins right after it; once that fails, the stream
    // cannot be followed any further.
    if (!recover_consume(ctx, h))
        *ok = false;
}

// Drops the unmarked branches through the engine's handler (none: nothing to drop).
void prune_root(browse_entry *root)
{
    if (root && indexbr_get()->ops.prune)
        indexbr_get()->ops.prune(root);
}

std::string time_now_text()
{
    return local_time_text(qj_time(nullptr));
}

}  // namespace

void set_ss_path_list(char **list)
{
    // The list is neither copied nor freed here, and null returns to recovery from the browse
    // tree.
    Ss_path_list = list;
}

char **ss_path_list()
{
    return Ss_path_list;
}

void set_recover_confirm(recover_confirm_fn fn)
{
    Confirm = fn;
}

// Prints the text and the prompt with the default in brackets, then reads one line. An empty line
// or the end of the input selects the default.
char *confirm_on_terminal(FILE *in, FILE *out, const char *text, char *answer, size_t size,
                          const char *prompt, const char *dflt)
{
    // The prompt does not end in a newline, so the flush is needed for it to appear before the
    // read waits.
    fprintf(out, "%s\n%s [%s] ", text ? text : "", prompt ? prompt : "", dflt ? dflt : "");
    fflush(out);
    char line[256];
    const char *got = dflt ? dflt : "";
    if (fgets(line, sizeof line, in) && line[0] != '\n')
        got = line;
    // Cuts the answer to the caller's size. With the two bytes confirm_disk_space passes, "yes"
    // arrives as "y"; with a larger buffer the line's newline is kept.
    qj_strlcpy(answer, got, size);
    return answer;
}

char *recover_confirm_tty(const char *text, char *answer, size_t size, const char *prompt,
                          const char *dflt)
{
    return confirm_on_terminal(stdin, stdout, text, answer, size, prompt, dflt);
}

// Takes an entry off the marked ones and out of the remaining files. Only ASM_OK adds to the
// recovered files and their size; a failure is not counted here, so failed_files has to be raised
// elsewhere.
void unmarkep(browse_entry *ep, int status)
{
    DPRINTF(5, "unmarkep()\n");
    retrieval_state *st = retrieval_get();
    ep->e_flags &= ~E_MARKED;
    // Each entry is counted once, by the one stream that carries it.
    if (st->remaining_files)
        rthread_add_count(&st->remaining_files, -1);
    if (status == ASM_OK) {
        rthread_add_count(&st->recovered_files, 1);
        rthread_add_count(&st->total_size, ep->e_size);
    }
    DPRINTF(5, "   exit unmarkep()\n");
}

// Reports an entry the server could not deliver. The entry and its marked hard links make one
// failure: the first marked name is printed with its save time and counted, and the other names
// are listed indented below it.
void failedep(browse_entry *ep)
{
    DPRINTF(3, "failedep()\n");
    retrieval_state *st = retrieval_get();
    bool printed = false;
    if (ep->e_flags & E_MARKED) {
        fprintf(stderr, "\t%s @ %s\n", relocated(ep).c_str(),
                local_time_text(ep->e_savetime).c_str());
        rthread_add_count(&st->failed_files, 1);
        printed = true;
    }
    // E_INRLIST is still set only when the stream has not brought the entry yet; after that,
    // unmarkep has already taken it out of the remaining files.
    if ((ep->e_flags & E_INRLIST) && st->remaining_files)
        rthread_add_count(&st->remaining_files, -1);
    ep->e_flags &= ~(E_MARKED | E_INRLIST);
    for (browse_entry *l = ep->e_rlinks; l; l = l->e_rlinks) {
        if (!(l->e_flags & E_MARKED))
            continue;
        if (!printed) {
            fprintf(stderr, "\t%s @ %s\n", relocated(l).c_str(),
                    local_time_text(l->e_savetime).c_str());
            rthread_add_count(&st->failed_files, 1);
            printed = true;
        } else {
            fprintf(stderr, "\t\t%s\n", relocated(l).c_str());
        }
        // Without its mark, a link is not reported a second time when the walk reaches it in the
        // tree.
        l->e_flags &= ~(E_MARKED | E_INRLIST);
    }
    DPRINTF(3, "   exit failedep()\n");
}

// Finds the entries hit by a list of failed record ranges, children before their parent, and
// passes them to failedep. Save time and record range both have to match.
void checkep(browse_entry *ep, const rlist_t *failed)
{
    DPRINTF(5, "checkep()\n");
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        checkep(c, failed);
    // Entries that were neither requested nor handled are left out, even if their records lie in a
    // failed range.
    if (ep->e_flags & (E_INRLIST | E_HANDLED)) {
        for (const rlist_t *r = failed; r; r = r->next) {
            if (r->savetime != ep->e_savetime)
                continue;
            bool hit = false;
            for (const rchnk_t *k = r->chunks; k && !hit; k = k->next)
                for (uint32_t i = 0; i < k->rc_list.rc_len && !hit; ++i) {
                    const clist_t &c = k->rc_list.rc_val[i];
                    hit = ep->e_recid < c.low + c.high && c.low < ep->e_recid + ep->e_recsize;
                }
            if (hit) {
                // One hit is enough. Going on could report the same entry again for another failed
                // range.
                failedep(ep);
                break;
            }
        }
    }
    DPRINTF(5, "   exit checkep()\n");
}

void checkstatus(const rstatus_reply *status)
{
    recover_state *rs = recover_state_get();
    const char *server = rs->server ? rs->server : "";
    const char *text = err_text(&status->rs_err);
    if (!*text)
        text = msg_lit_create(4747, "(unknown)");
    // A reply without a list is a plain message from the server. With a path list the failed
    // ranges cannot be traced to tree entries, so only a general error is printed; otherwise
    // checkep names the files.
    if (!status->rs_list) {
        msg_print(16304, 0, MSG_STDERR, "Message from QVR server `%s': %s\n", ARGDESC_STRING,
                  server, ARGDESC_STRING, text);
    } else if (Ss_path_list) {
        msg_print(16306, 0, MSG_STDERR, "Error encountered by QVR server `%s': %s\n",
                  ARGDESC_STRING, server, ARGDESC_STRING, text);
        // In this mode the marks stand for whole save sets and are removed from the root and its
        // direct children only.
        if (browse_entry *root = rs->browse_root) {
            root->e_flags &= ~(E_MARKED | E_INRLIST);
            for (browse_entry *c = root->e_child; c; c = c->e_next)
                c->e_flags &= ~(E_MARKED | E_INRLIST);
        }
    } else {
        msg_print(16305, 0, MSG_STDERR,
                  "Error encountered on the following files by QVR server `%s': %s\n",
                  ARGDESC_STRING, server, ARGDESC_STRING, text);
        if (rs->browse_root)
            checkep(rs->browse_root, status->rs_list);
    }
}

void report_unrecovered(browse_entry *ep, FILE *out)
{
    // The children go first, since the flags and links of an entry are wiped once it has been
    // dealt with.
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        report_unrecovered(c, out);
    // With a null out nothing is printed or counted and the call only resets the tree, which is
    // how wind_up uses it after a cancel. Entries with E_FULLPATH are not reported either.
    if (!recover_state_get()->cancel && (ep->e_flags & E_MARKED) && !(ep->e_flags & E_FULLPATH) &&
        out) {
        msg_print(52973, 0, out == stdout ? MSG_STDOUT : MSG_STDERR,
                  "Didn't recover requested file %s\n", ARGDESC_STRING,
                  qj_printable(relocated(ep).c_str()));
        // It failed: out of the remaining files when the list counted it, else
        // one more of the total, so the counts still add up.
        retrieval_state *st = retrieval_get();
        rthread_add_count(&st->failed_files, 1);
        if ((ep->e_flags & E_INRLIST) && st->remaining_files > 0)
            rthread_add_count(&st->remaining_files, -1);
        else
            rthread_add_count(&st->total_files, 1);
    }
    // Runs for every entry, reported or not. The next retrieval then starts without old marks,
    // hard-link chains or hash links.
    ep->e_flags &= ~(E_MARKED | E_HASMARKS | E_INRLIST | E_HANDLED | E_FULLPATH);
    ep->e_rlinks = nullptr;
    ep->e_hashnext = nullptr;
}

errinfo *print_recover_summary()
{
    DPRINTF(3, "Printing summary...\n");
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    const char *server = rs->server ? rs->server : "";
    char num[32];
    if (rs->verbose > 0) {
        snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(st->recovered_files));
        if (Ss_path_list && rs->browse_root && rs->browse_root->e_child) {
            msg_print(43638, 0, MSG_STDOUT, "Received %s matching file(s) from QVR server `%s'\n",
                      ARGDESC_STRING, num, ARGDESC_STRING, server);
            msg_print(139373, 0, MSG_STDOUT,
                      "Unneeded files and directory listings are discarded and excluded from the "
                      "matching file count.\n");
            if (exclude_enabled()) {
                msg_print(64281, 0, MSG_STDOUT,
                          "Total files excluded using exclusion list is `%d'\n", ARGDESC_INT,
                          std::to_string(excluded_count()).c_str());
                // The count is reset once it has been shown, so the next retrieval reports its own
                // exclusions only.
                reset_excluded_count();
            }
        } else {
            msg_print(43639, 0, MSG_STDOUT, "Received %s file(s) from QVR server `%s'\n",
                      ARGDESC_STRING, num, ARGDESC_STRING, server);
        }
    }
    // The received counts depend on the verbosity, but this result does not: one failed file is
    // enough for an error, which goes to the caller.
    if (st->failed_files == 0)
        return nullptr;
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(st->failed_files));
    return verifying()
               ? msg_create(43641, 55000, "Verify errors with %s file(s)\n", ARGDESC_STRING, num)
               : msg_create(43640, 55000, "Recover errors with %s file(s)\n", ARGDESC_STRING, num);
}

// Converts an index path into the browse form in buf and tests it against the list. The caller may
// go on using buf after a match, as readsavestream does for the name of its temporary entry.
int path_matches(const char *path, char **list, int partial, char *buf, size_t size)
{
    if (!indexbr_get()->ops.from_index_path(path, buf, size))
        return 0;
    const size_t len = strlen(buf);
    const char *common = recover_state_get()->common_path;
    // Unless partial is set, a path no longer than the common path is refused: with the common
    // path /a/b/, the directory /a/ is not taken as a match.
    if (!partial && common && len <= strlen(common))
        return 0;
    for (char **p = list; p && *p; ++p) {
        const size_t n = strlen(*p);
        if (strncmp(buf, *p, n) == 0)
            return 1;
        // Accepts a directory above a wanted path: "/a/" matches when the list holds "/a/b".
        if (len > 1 && buf[len - 1] == '/' && strncmp(*p, buf, len) == 0)
            return 1;
    }
    return 0;
}

namespace {

// The estimate of the list in kilobytes: the index's blocks, else the sizes.
uint64_t estimated_kb(const retrieval_state *st)
{
    // Blocks count as half a kilobyte each, so 5000 blocks give 2500 KB; with fewer than 2 blocks
    // the sum of the sizes is used. This has to be asked before begin_counts, which clears
    // total_size and uses it for the bytes recovered.
    return st->est_blocks < 2 ? st->total_size / 1024 : st->est_blocks / 2;
}

}  // namespace

// The free kilobytes where dir is or would be created. An answer that cannot be found is
// UINT64_MAX, which lets the space check pass instead of stopping the recovery.
uint64_t free_kb_below(const char *dir)
{
    std::string at = dir && *dir ? dir : "/";
    struct statvfs fs {};
    // A destination still to be made lies on the file system of its nearest
    // directory that exists.
    while (statvfs(at.c_str(), &fs) != 0) {
        // Starting one character before the end steps over a trailing slash. "/r/new/" is cut at
        // index 2 and becomes "/r"; a cut at index 0 leaves "/", where the search ends.
        const size_t cut = at.find_last_of('/', at.size() > 1 ? at.size() - 2 : 0);
        // Only a missing path leads to the parent directory. Another error, or a relative name
        // without a slash, ends the search without an answer.
        if ((errno != ENOENT && errno != ENOTDIR) || cut == std::string::npos || at == "/")
            return UINT64_MAX;
        at = cut == 0 ? "/" : at.substr(0, cut);
    }
    // The superuser can also use the blocks reserved by the file system; other users are shown
    // only what is available to them.
    const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * (fs.f_frsize ? fs.f_frsize : fs.f_bsize) / 1024;
}

// Returns an error when the estimate is larger than the free space, else null. It only compares
// and reserves nothing, so the space can still run out during the run.
errinfo *check_disk_space()
{
    const char *setting = getenv("QVR_RECOVER_SPACE_CHECK");
    const qj_yesno_answer check = qj_yesno(setting);
    if (check == QJ_WORD_NO)
        return nullptr;
    // A word that says neither is no answer: the check is kept, and said so.
    if (setting && check == QJ_WORD_UNKNOWN)
        msg_print(0, 0, MSG_STDERR,
                  "QVR_RECOVER_SPACE_CHECK=%s is neither yes nor no (FALSE, NO or OFF skips the "
                  "space check; TRUE, YES or ON keeps it): the check is made\n",
                  ARGDESC_STRING, setting);
    recover_state *rs = recover_state_get();
    const uint64_t need = estimated_kb(retrieval_get());
    // The directory asked about is the relocation directory, else the common path of the marked
    // entries, else the root.
    const char *dir = rs->relocate_dir && rs->relocate_dir[0] ? rs->relocate_dir
                      : rs->common_path && rs->common_path[0] ? rs->common_path
                                                              : "/";
    // An estimate of zero skips the file system query and passes.
    const uint64_t have = need ? free_kb_below(dir) : UINT64_MAX;
    if (need <= have)
        return nullptr;
    char needed[64], free_text[64];
    qvr_amount(need, needed);
    qvr_amount(have, free_text);
    msg_print(0, 0, MSG_STDERR,
              "Total estimated disk space needed for recover is %s; the file system of %s has %s "
              "free (QVR_RECOVER_SPACE_CHECK=FALSE recovers without this check).\n",
              ARGDESC_STRING, needed, ARGDESC_STRING, dir, ARGDESC_STRING, free_text);
    return msg_create(69805, 0,
                      "Disk space required for recover exceeds space available on the "
                      "destination file system\n");
}

// Returns 1 to go on. Nothing is asked in a quiet run or when there is no estimate.
int confirm_disk_space()
{
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    if (rs->verbose == 0)
        return 1;
    const uint64_t need = estimated_kb(st);
    if (need == 0)
        return 1;
    char amount[64];
    qvr_amount(need, amount);
    const std::string text = render_string(16290, nullptr,
                                           "Total estimated disk space needed for recover is %s.",
                                           ARGDESC_STRING, amount);
    const std::string no = msg_lit_create(422, "n");
    // Room for one character and the terminator, which is all the test at the end looks at.
    char answer[2] = {};
    const char *got = Confirm ? Confirm(text.c_str(), answer, sizeof answer,
                                        "Proceed with recover command at this time?", no.c_str())
                              : nullptr;
    // No function to ask with, or no answer from it, counts as a refusal.
    if (!got)
        got = "n";
    return got[0] == 'y' || got[0] == 'Y';
}

void on_cancel_signal(int sig)
{
    // SIGXFSZ is caught but does not cancel. With a handler in place, a write beyond the file size
    // limit fails with an error instead of ending the process, and only that file is affected.
    if (sig != SIGXFSZ)
        recover_state_get()->cancel = 1;
}

void install_cancel_handlers(struct sigaction *handler)
{
    // Zeroed flags mean no SA_RESTART, so a blocking system call interrupted by one of these
    // signals can return early and the cancel flag gets looked at.
    memset(handler, 0, sizeof *handler);
    handler->sa_handler = on_cancel_signal;
    sigemptyset(&handler->sa_mask);
    sigaction(SIGINT, handler, nullptr);
    sigaction(SIGTERM, handler, nullptr);
    sigaction(SIGXFSZ, handler, nullptr);
}

// Called during a server call; 1 asks for the call to stop. arg points at the run's cancel flag,
// which a signal handler sets, hence the volatile read.
int cancel_callout(struct timeval *, void *arg)
{
    return arg && *static_cast<volatile int *>(arg) == 1;
}

// Files the workers made, counted as recover_sr's own result would have been
// (a worker only warns: a run that stops on an error has none).
void settle_made(const std::vector<std::pair<void *, int>> &made)
{
    // The token is the entry given to recover_pool_offer, so a file made by a worker passes
    // through unmarkep just like one written by the reading thread.
    for (const auto &[token, status] : made) {
        if (status != ASM_OK)
            asm_incr_recover_errors();
        unmarkep(static_cast<browse_entry *>(token), status);
    }
}

namespace {

// The next save file's header into *h: 1, or 0 at the stream's end (h freed),
// -1 when it does not decode. Only the stream's last end header ends it: a
// save puts one before each directory above its path that it adds as a
// record of its own, and a request of the whole save set brings those too.
// After an end header nothing that decodes is the end: every stream kind
// fails at once past its last byte (a record ended, a file or buffer read).
int next_header(XDR *x, sfhead *h)
{
    // after_end records that the header before this one was an end header. Header, end, header,
    // end therefore gives two records and then 0, while a stream that breaks off before any end
    // header gives -1.
    for (bool after_end = false;; after_end = true) {
        *h = sfhead{};
        if (!xdr_sfhead(x, h)) {
            // A header that failed halfway may already own some strings, so it is released with
            // the same routine as a complete one.
            xdr_sfhead(&__xdr, h);
            return after_end ? 0 : -1;
        }
        if (h->sf_more)
            return 1;
        xdr_sfhead(&__xdr, h);
    }
}

}  // namespace

int readsavestream(XDR *xdrs, void *dedup, int stop)
{
    (void)dedup;
    // Reads one save stream to its end: each header is decoded, matched to an entry and then
    // written, linked or skipped. Whatever the branch, the record's data has to be consumed and
    // its header and attributes released before the next turn.
    DPRINTF(1, "Enter readsavestream():\n");
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    if (!xdrs || (stop == 1 && st->failed_files)) {
        DPRINTF(3, "   exit readsavestream(): NULL xdrin or stopping on error\n");
        return 0;
    }
    xdrs->x_op = XDR_DECODE;
    recover_parents_changed();  // what an earlier stream's run found may have changed since
    svsess_t ctx{};
    // The loop works on a copy of the stream, which create_hardlink swaps for a while. The
    // advanced state is copied back to *xdrs at the end.
    ctx.sv_xdr = *xdrs;
    ctx.sv_ar = &Default_ar;
    ctx.sv_asmt = get_asm_t_varp();
    *getRecovererrp() = &st->failed_files;
    // Exclusions are applied here only for a path list in save-set recovery.
    const bool ssid_excl = Ss_path_list && ssrecover_mode() && exclude_enabled();
    int ended = 0;
    // Small whole files are made by workers beside this thread, unless the
    // first failure stops the run.
    const bool pooled = stop != 1 && !verifying() && recover_pool_start(3);
    // Every directory this run made stays 0700 and its own while any stream
    // still writes below it: its record's attributes wait for the end.
    recover_dirs_wait(1);
    for (;;) {
        recover_note_record(nullptr);
        if (rs->cancel) {
            DPRINTF(3, "   exit readsavestream(): Quit\n");
            break;
        }
        sfhead h{};
        const int next = next_header(&ctx.sv_xdr, &h);
        if (next < 0)
            break;
        if (next == 0) {
            DPRINTF(1, "  exit readsavestream(): no more data\n");
            ended = 1;
            break;
        }
        // Its checksum is of the record as saved, before the name is relocated.
        recover_note_record(&h);
        saverec *sr = &h.sf_saverec;
        uca *attrs = uca_alloc();
        bool ok = true;
        // A record whose attributes cannot be read is passed over without touching an entry or a
        // counter.
        if (!attrs || !uca_get(sr, attrs)) {
            if (attrs)
                uca_free(attrs);
            skip_data(&ctx, &h, &ok);
            xdr_sfhead(&__xdr, &h);
            if (!ok)
                break;
            continue;
        }
        // Lives for this one record only, so nothing that outlasts the turn of the loop may keep
        // its address.
        browse_entry temp{};
        browse_entry *ep = nullptr;
        char browse[RECOVER_PATH_MAX];
        bool stop_reading = false;
        if (Ss_path_list) {
            if (plain_absolute(sr->sr_filename) &&
                path_matches(sr->sr_filename, Ss_path_list, 0, browse, sizeof browse)) {
                // The root supplies the values the record does not give, such as the namespace.
                // The pointers are cleared below, so the copy has no ties to the tree and no
                // hard-link chain to follow.
                if (rs->browse_root)
                    temp = *rs->browse_root;
                temp.e_parent = temp.e_next = temp.e_child = temp.e_rlinks = nullptr;
                temp.e_hashnext = nullptr;
                temp.e_hint = nullptr;
                temp.e_data = nullptr;
                temp.e_newname = nullptr;
                temp.e_name = browse;
                temp.e_size = static_cast<int64_t>(uca_size(attrs));
                // Marked and listed by hand, so the record passes the test for unneeded files
                // below.
                temp.e_flags = E_MARKED | E_INRLIST | E_FULLPATH;
                ep = &temp;
                if (uca_is_hardlink(attrs) && !adjust_hardlink(ep, attrs, sr)) {
                    // The link cannot be made inside the destination: it fails alone.
                    rthread_add_count(&st->failed_files, 1);
                    unmarkep(ep, ASM_WARNING);
                    ep = nullptr;
                    uca_free(attrs);
                    skip_data(&ctx, &h, &ok);
                    xdr_sfhead(&__xdr, &h);
                    if (!ok)
                        break;
                    continue;
                }
            } else if (sr->sr_filename && !plain_absolute(sr->sr_filename)) {
                // A name that would resolve outside the destination fails.
                msg_print(0, 0, MSG_STDERR, "Refusing to recover `%s': not a plain path\n",
                          ARGDESC_STRING, sr->sr_filename);
                rthread_add_count(&st->failed_files, 1);
            }
        } else {
            DPRINTF(2, "Thread %s recovering file %s\n", "0",
                    sr->sr_filename ? sr->sr_filename : "<NULL>");
            if (sr->sr_filename &&
                indexbr_get()->ops.from_index_path(sr->sr_filename, browse, sizeof browse))
                ep = lookupentry_conv(browse, sr->sr_savetime, 0);
            // The name may not lead to the entry, for instance when another name of the same file
            // was marked; the file system id and file id find it through the hard-link table.
            if (uca_has_fileid(attrs) && (!ep || (ep->e_flags & E_BYFILEID)))
                ep = hardlink_table_take(uca_fsid(attrs), uca_fileid(attrs), sr->sr_savetime);
        }
        // The list asks for record ranges, so a stream can bring files nobody marked. An entry
        // whose E_INRLIST is already cleared is skipped too, which keeps a repeated record from
        // being written twice.
        if (!ep || !(ep->e_flags & E_INRLIST)) {
            DPRINTF(1, "received unneeded file %s, ep=%s\n", sr->sr_filename ? sr->sr_filename : "",
                    ep ? "set" : "NULL");
            uca_free(attrs);
            skip_data(&ctx, &h, &ok);
            xdr_sfhead(&__xdr, &h);
            if (!ok)
                break;
            continue;
        }
        ep->e_flags &= ~E_INRLIST;
        ep->e_flags |= E_HANDLED;
        const bool isdir = uca_is_dir(attrs);
        const size_t plen = strlen(browse);
        if (ssid_excl && exclude_path_match(browse, isdir, 0)) {
            DPRINTF(4, "Excluding file `%s' from recovery\n", browse);
            count_excluded();
            unmarkep(ep, ASM_OK);
            skip_data(&ctx, &h, &ok);
        } else if (isdir && !Ss_path_list && rs->common_path &&
                   strncmp(browse, rs->common_path, plen) == 0 && !st->relocdir_created) {
            // A directory whose path begins the common path lies at or above the place everything
            // is relative to, so nothing is created for it.
            DPRINTF(1, "Skipping recover of `%s' (already exists)\n", browse);
            unmarkep(ep, ASM_OK);
            // Takes back unmarkep's move from the remaining to the recovered files. The directory
            // was not written, and the sum of the counters stays as it was.
            rthread_add_count(&st->remaining_files, 1);
            rthread_add_count(&st->recovered_files, -1);
            skip_data(&ctx, &h, &ok);
        } else if (!Ss_path_list && uca_is_hardlink(attrs) && !adjust_hardlink(ep, attrs, sr)) {
            // A link whose target cannot be placed inside the destination fails alone;
            // a second name of a symbolic link too, which is linked like any other.
            rthread_add_count(&st->failed_files, 1);
            unmarkep(ep, ASM_WARNING);
            skip_data(&ctx, &h, &ok);
        } else if (ep->e_rlinks && !Ss_path_list) {
            const int r = recover_with_links(ep, &ctx, &h, attrs);
            if (r == 0)
                DPRINTF(1, "Failed to recover entry %s with links\n", browse);
            // Only a first name that fails with an error stops the stream; a link that could not
            // be made lets the following records go on.
            stop_reading = r < 0;
        } else {
            int status;
            // Must come before recover_sr, which creates the file under the name the record holds.
            const bool placed = set_record_name(ep, sr);
            if (!placed) {
                msg_print(0, 0, MSG_STDERR, "Refusing to recover `%s' outside the destination\n",
                          ARGDESC_STRING, sr->sr_filename ? sr->sr_filename : "");
                rthread_add_count(&st->failed_files, 1);
                status = ASM_WARNING;
                skip_data(&ctx, &h, &ok);
            } else {
                // The entry outlives the record (not the path list's own).
                if (ep != &temp)
                    recover_pool_offer(ep);
                status = recover_sr(&ctx, &h, attrs);
            }
            if (recover_pool_took(&h, &attrs)) {
                // Counted when its worker is done.
            } else if (status == ASM_ERROR) {
                // After a cancel the failure is only the interruption, so no error is printed for
                // this file.
                if (!rs->cancel)
                    indicate(verifying() ? 127989 : 127988,
                             verifying() ? "Encountered an error verifying %s\n"
                                         : "Encountered an error recovering %s\n",
                             sr->sr_filename ? sr->sr_filename : "");
                unmarkep(ep, ASM_ERROR);
                // After an error the position in the stream is no longer certain, so no further
                // header is read. Warnings do not end the loop.
                stop_reading = true;
            } else {
                // Only a directory this run made or entered gets its times later: a
                // refused name, one that is a link or a no-op run sets nothing.
                struct stat made {};
                recover_dir_final final;
                if (isdir && placed && !verifying() &&
                    recover_dir_made(sr->sr_filename, &made, &final))
                    defer_file_attrs(sr->sr_filename, std::move(final), made, status);
                unmarkep(ep, status);
                if (stop == 1 && st->failed_files)
                    stop_reading = true;
            }
        }
        uca_free(attrs);
        xdr_sfhead(&__xdr, &h);
        // Collects the workers that are done without waiting, so the counters follow the run.
        settle_made(recover_pool_reap(false));
        if (!ok || stop_reading)
            break;
    }
    // This time it waits for all workers. It has to happen before the pool is stopped and before
    // the error counter's address is withdrawn, because settling a file can still raise that
    // counter.
    settle_made(recover_pool_reap(true));
    if (pooled)
        recover_pool_stop();
    recover_dirs_wait(0);
    recover_note_record(nullptr);
    *getRecovererrp() = nullptr;
    *xdrs = ctx.sv_xdr;
    if (!ended)
        DPRINTF(3, "   exit readsavestream()\n");
    recover_parents_changed();  // no descriptor of this stream outlives it
    // 1 only when the stream's end was reached; a cancel, a broken header or an early stop gives
    // 0.
    return ended;
}

namespace {

// One retrieval of the recover list: what its end reports and undoes.
struct Retrieve {
    recover_state *rs;
    retrieval_state *st;
    // The callout found at the start; begin_counts may install another, and summarise puts this
    // one back.
    qvr_callout_t saved_callout{};
    // The destination path, filled by prepare_destination and needed again by check_permission if
    // the directory has to be removed.
    std::vector<char> dest = std::vector<char>(RECOVER_PATH_MAX);
    errinfo *result = nullptr;
    bool done = true;     // false: the session is rebound at the end
    bool counted = true;  // false: the file counts are not checked
};

void summarise(const Retrieve &r)
{
    const retrieval_state *st = r.st;
    // Restored on every way out of recover_retrieve. The installed callout refers to this run's
    // cancel flag and should not stay behind.
    qvr_set_callout(r.saved_callout.fn, r.saved_callout.arg,
                    static_cast<int32_t>(r.saved_callout.tv_sec),
                    static_cast<int32_t>(r.saved_callout.tv_usec));
    DPRINTF(3, "   exit recover_retrieve()\n");
    const unsigned long long calc = st->remaining_files + st->recovered_files + st->failed_files;
    DPRINTF(1, "%-*s:%llu\n", 40, "Total file count",
            static_cast<unsigned long long>(st->total_files));
    DPRINTF(1, "%-*s:%llu\n", 40, "Total files recovered successfully:",
            static_cast<unsigned long long>(st->recovered_files));
    DPRINTF(1, "%-*s:%llu\n", 40, "Total files recovered unsuccessfully:",
            static_cast<unsigned long long>(st->failed_files));
    DPRINTF(1, "%-*s:%llu\n", 40, "Total files remaining to be recovered:",
            static_cast<unsigned long long>(st->remaining_files));
    DPRINTF(1, "%-*s:%llu\n", 40, "Total calculated:", calc);
    // The error is posted here and also returned to the caller by recover_retrieve.
    if (r.result)
        msg_post(MSG_STDERR, r.result);
}

// A cancelled run, an earlier failure that stops it, or too little room.
errinfo *refuse_start(Retrieve &r, int stop)
{
    // The root is checked here, so the steps after a successful start may use browse_root without
    // a test of their own.
    if (r.rs->cancel || !r.rs->browse_root || (stop == 1 && r.st->failed_files)) {
        DPRINTF(1, "   recover_retrieve(): quitting.\n");
        free_rlist();
        r.done = false;
        return msg_create(67841, 0, "An interrupt was received.\n");
    }
    // Too little room is refused before the question and before any stream.
    if (!verifying()) {
        // Setting done to false makes wind_up bind the session again, even though no stream was
        // opened.
        if (errinfo *e = check_disk_space()) {
            r.done = false;
            return e;
        }
    }
    if (!verifying() && !confirm_disk_space()) {
        r.done = false;
        return msg_create(69805, 0,
                          "Disk space required for recover exceeds space available on the "
                          "destination file system\n");
    }
    return nullptr;
}

void begin_counts(Retrieve &r, int handlers, struct sigaction *sa)
{
    recover_state *rs = r.rs;
    retrieval_state *st = r.st;
    // Safe to clear only now, after refuse_start has used total_size for its space estimate.
    st->recovered_files = st->total_size = 0;
    st->remaining_files = st->total_files;
    // The paths that were named and never marked fail with this retrieval.
    st->failed_files = st->unfound;
    st->total_files += st->unfound;
    st->unfound = 0;
    prune_root(rs->browse_root);
    if (handlers)
        install_cancel_handlers(sa);
    // A call in progress stops once the run is cancelled.
    if (!r.saved_callout.fn)
        qvr_set_callout(cancel_callout, const_cast<int *>(&rs->cancel), 0, 500000);
    if (rs->verbose > 0 && !Ss_path_list) {
        if (exclude_enabled()) {
            msg_print(64281, 0, MSG_STDOUT, "Total files excluded using exclusion list is `%d'\n",
                      ARGDESC_INT, std::to_string(excluded_count()).c_str());
            reset_excluded_count();
        }
        char num[32];
        snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(st->remaining_files));
        msg_print(43637, 0, MSG_STDOUT, "Requesting %s file(s), this may take a while...\n",
                  ARGDESC_STRING, num);
    }
}

// Message 67842 when the destination cannot be set or written: nothing is asked
// of the server, and the run, which recovered nothing, fails.
errinfo *prepare_destination(Retrieve &r)
{
    recover_state *rs = r.rs;
    if (rs->directed)
        msg_print(179727, 0, MSG_STDOUT,
                  "Verifying the path '%s' for relocation for recovery on the client '%s'.\n",
                  ARGDESC_STRING, rs->relocate_dir ? rs->relocate_dir : "", ARGDESC_STRING,
                  rs->client ? rs->client : "");
    const char *reloc = rs->relocate_dir ? rs->relocate_dir : "";
    // errno is read for the message straight after the failed call, before anything else can
    // change it.
    if (rs->relocate_dir && rs->relocate_dir[0] && set_recover_destination(reloc) != 0)
        return msg_create(67842, 0, "Cannot relocate to %s: %s\n", ARGDESC_STRING, reloc,
                          ARGDESC_STRING, strerror(errno));
    dest_path(r.dest.data(), 1, r.dest.size());
    // A destination equal to the relocation directory was already dealt with by
    // set_recover_destination; a different one, such as the working directory, gets its own write
    // test.
    if (strcmp(r.dest.data(), reloc) != 0 && check_dest_writable(r.dest.data()) != 0)
        return msg_create(67842, 0, "Cannot relocate to %s: %s\n", ARGDESC_STRING, r.dest.data(),
                          ARGDESC_STRING, strerror(errno));
    return nullptr;
}

// Another platform's files need the server's privilege; a refused run
// removes the relocation directory it made.
errinfo *check_permission(Retrieve &r)
{
    recover_state *rs = r.rs;
    retrieval_state *st = r.st;
    const int ns = rs->browse_root->e_namespace;
    // Any one of these is enough to go on. The server is asked last, only when the local tests
    // have not settled it.
    if (ns == 0 || ns == NS_FS || is_native_recover() || get_crossplatform() ||
        can_cross_platform_recover(rs->server))
        return nullptr;
    errinfo *result = msg_create(67843, 0, "Permission denied by server %s: %s not supported\n",
                                 ARGDESC_STRING, rs->server ? rs->server : "", ARGDESC_STRING,
                                 "Cross Platform Recovery");
    if (st->relocdir_created) {
        // The working directory is moved back first, because the run may be standing in the
        // directory it is about to remove. rmdir removes only an empty directory, so files put
        // there by others survive.
        if (chdir(st->saved_cwd) != 0)
            msg_print(127990, 0, MSG_STDERR,
                      "Could not change working directory to %s to remove relocate "
                      "directory %s\n",
                      ARGDESC_STRING, st->saved_cwd, ARGDESC_STRING, r.dest.data());
        else if (rmdir(r.dest.data()) != 0)
            msg_print(127991, 0, MSG_STDERR, "Cannot remove relocate directory '%s': %s\n",
                      ARGDESC_STRING, r.dest.data(), ARGDESC_STRING, strerror(errno));
        st->relocdir_created = 0;
    }
    r.done = false;
    return result;
}

errinfo *open_session(const Retrieve &r)
{
    msg_print(179728, 0, MSG_STDOUT,
              "Initializing the recovery session with the Corvane server '%s' to recover the "
              "selected files.\n",
              ARGDESC_STRING, r.rs->server ? r.rs->server : "");
    // The session has to be bound before the list is sent, since qvr_rstart depends on it.
    errinfo *e = rebindqvr();
    if (!e)
        return nullptr;
    errinfo *result = msg_create(179729, 0,
                                 "Unable to initialize the recovery session with the Corvane "
                                 "server: %s.\n",
                                 ARGDESC_STRING, err_text(e));
    err_free(e);
    return result;
}

// Starts the recover sessions of the list and reads their streams.
errinfo *retrieve_lists(const Retrieve &r, int stop)
{
    errinfo *result = nullptr;
    // Starts zeroed, so freeing it at the end is also right when the lock failed and no call was
    // made.
    rstart_reply reply{};
    if (rhead_lock() != 0) {
        result = msg_create(0, 0, "Cannot lock the recover list\n");
    } else {
        DPRINTF(2, "calling qvr_rstart\n");
        int count = 0;
        // Counted for the debug line only.
        for (rlist_t *l = r.st->Rhead; l; l = l->next)
            ++count;
        DPRINTF(2, "rl count %d\n", count);
        // The list is locked while it is sent, and released before the streams are read, which can
        // take long.
        result = qvr_rstart(r.st->Rhead, static_cast<uint32_t>(*get_recover_maxrs()), &reply);
        rhead_unlock();
    }
    if (!result) {
        msg_print(verifying() ? 99289 : 94677, 0, MSG_STDOUT,
                  verifying() ? "Verify start time: %s\n" : "Recover start time: %s\n",
                  ARGDESC_STRING, time_now_text().c_str());
        result = recover_multistream_retrieve(&reply, stop);
        // Printed after a failure as well, so the log shows when the reading stopped.
        msg_print(verifying() ? 33709 : 33708, 0, MSG_STDOUT,
                  verifying() ? "Verify completion time: %s\n" : "Recover completion time: %s\n",
                  ARGDESC_STRING, time_now_text().c_str());
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
    return result;
}

// The result when there is none yet; posted beside it otherwise.
void add_result(Retrieve &r, errinfo *e)
{
    // The first error stays the result of the run; a later one is posted and freed. Either way e
    // belongs to this function after the call.
    if (r.result) {
        msg_post(MSG_STDERR, e);
        err_free(e);
    } else {
        r.result = e;
    }
}

// A failed or cancelled run rebinds the session; a finished one shows the
// browse directory again.
void wind_up(Retrieve &r)
{
    recover_state *rs = r.rs;
    if (rs->cancel && rs->browse_root) {
        // The null stream makes this a pure reset of marks and links: after a cancel the files are
        // not listed one by one.
        report_unrecovered(rs->browse_root, static_cast<FILE *>(nullptr));
        DPRINTF(1, "   int recover_retrieve(): Quit is TRUE\n");
    }
    free_rlist();
    if (rs->cancel || !r.done || r.result) {
        // A cancel becomes an error of its own only when nothing else has failed.
        if (rs->cancel == 1 && !r.result)
            r.result = msg_create(73729, 0, "Recover interrupted");
        if (errinfo *e = rebindqvr()) {
            errinfo *failed = msg_create(103901, 0, "Failed to rebind to QVR server: %s",
                                         ARGDESC_STRING, err_text(e));
            err_free(e);
            add_result(r, failed);
        }
        return;
    }
    if (!rs->browse_root) {
        // A browse directory the expansion does not find again fails nothing.
        add_result(r, msg_create(67844, 0, "Found empty index structure.\n"));
        return;
    }
    prune_root(rs->browse_root);
    const char *off = session_attr_get("Disable recover expand entries");
    if (off && strcasecmp(off, "Yes") == 0) {
        DPRINTF(3, "recover_retrieve: Expand entries follow has been disabled. Finishing "
                   "recover retrieve.\n");
        return;
    }
    // Switched on for the expansion only and off again right after it; a return added in between
    // would leave it on.
    set_acl_passthrough(1);
    if (!Ss_path_list && !rs->cancel && !createentries_follow(rs->browse_dir, 1) &&
        strcmp(rs->browse_dir, "/") != 0) {
        // The browse directory is gone from the expanded tree, so browsing goes on from the root.
        fprintf(stdout, "%s: %s\n", rs->browse_dir, strerror(ENOENT));
        qj_strlcpy(rs->browse_dir, "/", sizeof rs->browse_dir);
    }
    set_acl_passthrough(0);
}

// The marked NDMP entries through the NDMP recover program; they leave the tree,
// so the retrieval after it sees only the others. Its failure, kept beside the
// rest of the run's result; a cancel is the run's result.
errinfo *ndmp_retrieve(Retrieve &r)
{
    recover_state *rs = r.rs;
    retrieval_state *st = r.st;
    errinfo *failed = do_ndmp_retrieve(rs->browse_root);
    // The NDMP program's own failure is dropped here, because the interrupt is what the caller
    // should see.
    if (rs->cancel) {
        err_free(failed);
        st->ndmp_bytes = 0;
        r.result = msg_create(67841, 0, "An interrupt was received.\n");
        return nullptr;
    }
    // A run that failed does not say which of its files came back.
    if (!failed)
        st->recovered_files = st->total_files;
    char kb[QVR_AMOUNT_SIZE];
    // Rounds up to whole kilobytes: 1 byte shows as 1 KB and 1025 bytes as 2 KB.
    qvr_amount((st->ndmp_bytes + 1023) / 1024, kb);
    DPRINTF(1, "NDMP : Total Bytes : %s , Total Files : %s \n", kb,
            std::to_string(st->total_files).c_str());
    return failed;
}

// The outcome reported to the server, unless the run is server-independent.
void report_end(const Retrieve &r)
{
    if (r.rs->server_independent)
        return;
    // A failure to report changes nothing in the run's result; it is noted in the debug log and
    // freed.
    if (errinfo *e = recover_job_end(r.rs->server, r.result)) {
        DPRINTF(1, "Failed to log recover completiion message to server: %s\n", err_text(e));
        err_free(e);
    }
}

}  // namespace

errinfo *recover_retrieve(int stop, int handlers)
{
    DPRINTF(3, "recover_retrieve()\n");
    Retrieve r{recover_state_get(), retrieval_get()};
    recover_state *rs = r.rs;
    retrieval_state *st = r.st;
    struct sigaction sa;
    // Has to come before begin_counts, which may replace the callout.
    qvr_get_callout(&r.saved_callout);
    r.result = refuse_start(r, stop);
    errinfo *ndmp = nullptr;
    if (!r.result) {
        begin_counts(r, handlers, &sa);
        if (any_marked_ndmp(rs->browse_root)) {
            // The NDMP program's counts do not follow the per-file bookkeeping, so the check of
            // the sum at the end is left out.
            r.counted = false;
            ndmp = ndmp_retrieve(r);
        }
        // The NDMP entries have left the tree. If nothing else is there and no path list is set,
        // no session is opened and the NDMP outcome is the result of the run.
        if (!r.result && !rs->browse_root->e_child && !Ss_path_list) {
            r.result = ndmp;
            summarise(r);
            // With counted still true nothing was retrieved at all, so there is no outcome to
            // report.
            if (!r.counted)
                report_end(r);
            return r.result;
        }
    }
    if (!r.result) {
        if ((r.result = prepare_destination(r))) {
            // The list stays for the next build to free.
            if (ndmp)
                add_result(r, ndmp);
            summarise(r);
            return r.result;
        }
        r.result = check_permission(r);
    }
    if (!r.result)
        r.result = open_session(r);
    // Each step runs only if the ones before it left no error: destination, permission, session,
    // then the streams.
    if (!r.result)
        r.result = retrieve_lists(r, stop);
    // Added after the streams, so their error is the one returned and the NDMP failure is posted
    // beside it.
    if (ndmp)
        add_result(r, ndmp);
    wind_up(r);
    summarise(r);
    // A sum that differs from the total means files were lost from the bookkeeping. The last error
    // is then set to EINVAL and no outcome is sent to the server.
    if (r.counted &&
        st->remaining_files + st->recovered_files + st->failed_files != st->total_files) {
        qj_error_set_last(EINVAL, 1);
        return r.result;
    }
    report_end(r);
    return r.result;
}

// Builds the recover list and retrieves it. *result, when given, becomes -1 for an error or a list
// that could not be prepared, else the number of failed files; a null return can therefore still
// come with failed files.
errinfo *recoverfiles(int stop, int handlers, const char *pool, int *result)
{
    DPRINTF(3, "recoverfiles()\n");
    std::vector<char> text(24832);
    errinfo *err = nullptr;
    if (prepare_rlist(text.data(), text.size(), pool)) {
        // On success the text holds what the list has to tell the user; on failure, further down,
        // the same buffer holds the reason.
        if (text[0])
            fprintf(stdout, "%s", text.data());
        err = recover_retrieve(stop, handlers);
        if (err) {
            DPRINTF(1, "   exit recoverfiles(): err = %s\n", err_text(err));
            if (result)
                *result = -1;
        } else {
            DPRINTF(3, "   exit recoverfiles()\n");
            if (result)
                *result = static_cast<int>(retrieval_get()->failed_files);
        }
        return err;
    }
    if (result)
        *result = -1;
    // Without a reason the function returns null, and only the -1 in *result shows the failure.
    if (text[0]) {
        err = msg_create(6211, 0, "%s", ARGDESC_STRING, text.data());
        msg_post(MSG_STDERR, err);
    }
    return err;
}

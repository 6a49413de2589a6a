// Save-set entries under the browse root for whole save-set recovers, and the
// partial save-set tests.
#include "qvr/browser/ss_recover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/browser/browse_entry.h"
#include "qvr/browser/indexbr.h"
#include "qvr/browser/indexpath.h"
#include "qvr/browser/recover_list.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// A checkpoint-enabled save set that did not finish keeps its end marker out.
constexpr uint32_t SS_CHECKPOINTED = 0x10000;
constexpr uint32_t SS_UNFINISHED = 0x800;

// The text is copied into a string, so the result outlives the local buffer.
std::string id_text(const qjui_t &id)
{
    char buf[QJUI_STRING_SIZE];
    return qjui_to_strn(&id, buf, sizeof buf, 0);
}

// An attribute without values gives none, just like a missing attribute. The text belongs to the
// save set's attribute list, so it must not be used after the save set is freed.
const char *first_value(const ss_t *ss, const char *name)
{
    const attr *a = attrlist_find(ss->ss_al, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has_clone(const ss_t *ss, int64_t cloneid)
{
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; i++)
        if (ss->ss_clones.ss_clones_val[i].ssc_cloneid == cloneid)
            return true;
    return false;
}

// Each test guards the next read: a string that ends early fails before the byte after its
// terminator is touched. "C:/data" passes, while "C:" and "C:data" do not.
bool is_drive_name(const char *n)
{
    return n[0] && n[1] == ':' && (n[2] == '\\' || n[2] == '/');
}

// The entry's name from the save set's, in the browse form of the name space.
bool name_from_saveset(const ss_t *ss, uint32_t ns, std::string *out)
{
    char browse[RECOVER_PATH_MAX];
    const char *src = ss->ss_name;
    if (ns == NS_NT && src[0] == '<')
        if (const char *dep = first_value(ss, "*mbs dependents"))
            src = dep;
    if (!indexbr_from_index_path(src, browse, sizeof browse))
        return false;
    // Only NS_FS names go through the multibyte conversion; a name that does not convert, or does
    // not fit, fails as a whole rather than being cut short.
    if (ns == NS_FS) {
        char marked[RECOVER_PATH_MAX];
        size_t len = 0;
        if (qj_utf8s_to_mbts(marked, browse, sizeof marked, &len) != 0)
            return false;
        *out = marked;
    } else {
        *out = browse;
    }
    // Only the dot is dropped and the separator stays: "/data/." becomes "/data/", and "/."
    // becomes "/".
    if (out->size() >= 2 && out->compare(out->size() - 2, 2, "/.") == 0)
        out->pop_back();
    return !out->empty();
}

}  // namespace

// Checks the save set, prepares a full-path root, then links one marked entry for it as the root's
// first child and adds its files and bytes to the retrieval totals. A result of 0 means refused or
// failed. A result of 1 also covers an empty save set, where *out stays none, and a repeated one,
// where *out is the entry already there, so callers must test *out as well.
int ss_setup(const ss_t *ss, int64_t cloneid, browse_entry **out)
{
    if (out)
        *out = nullptr;
    if (!ss)
        return 0;
    recover_state *rs = recover_state_get();
    retrieval_state *rt = retrieval_get();
    const std::string id = id_text(ss->ss_ssid);
    char when[600];
    DPRINTF(1, "setting up ssid %s, %s:%s @ %s\n", id.c_str(), ss->ss_host ? ss->ss_host : "",
            ss->ss_name ? ss->ss_name : "",
            i18n_date_time(static_cast<time_t>(ss->ss_time), when, sizeof when));
    if (!qjui_is_zeroid(&ss->ss_contid)) {
        msg_print(43694, 0, MSG_STDERR, "Cannot recover continued ssid %s\n", ARGDESC_STRING,
                  id.c_str());
        return 0;
    }
    if (cloneid && !has_clone(ss, cloneid)) {
        std::string ids;
        for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; i++)
            ids += " " + std::to_string(ss->ss_clones.ss_clones_val[i].ssc_cloneid);
        msg_print(31597, 0, MSG_STDERR, "invalid clone id value %s\nclone id's for ssid %s:%s\n",
                  ARGDESC_STRING, std::to_string(cloneid).c_str(), ARGDESC_STRING, id.c_str(),
                  ARGDESC_STRING, ids.c_str());
        return 0;
    }
    // A complete save set ends in a 4-byte marker, so a size of 4 or less holds no data. Skipping
    // it counts as success, and it also keeps the later subtraction of 4 above zero.
    if (ss->ss_size <= 4) {
        if (rs->verbose > 0) {
            char prog[256] = {};
            qj_get_progname(prog, sizeof prog);
            msg_print(16265, 0, MSG_STDERR, "%s: skipping empty ssid %s%s\n", ARGDESC_STRING, prog,
                      ARGDESC_STRING, id.c_str(), ARGDESC_STRING, "");
        }
        return 1;
    }
    indexbr_state *st = indexbr_get();
    auto new_entry = st->ops.new_entry ? st->ops.new_entry : indexbr_new_entry;
    browse_entry *root = rs->browse_root;
    if (!root) {
        root = new_entry();
        if (!root)
            return 0;
        root->e_name = strdup("/");
        root->e_flags |= E_FULLPATH;
        rs->browse_root = root;
    } else if (!(root->e_flags & E_FULLPATH)) {
        // A root built for ordinary browsing cannot be mixed with whole save-set entries, so its
        // children and the common path are dropped. The hint is cleared along with them, as it is
        // below whenever the child list changes.
        DPRINTF(1, "freeing non-empty Root for ss recover\n");
        freeentries(&root->e_child);
        root->e_hint = nullptr;
        root->e_flags |= E_FULLPATH;
        free(rs->common_path);
        rs->common_path = nullptr;
    }
    // Save time alone identifies a save set among the root's children. A repeat returns here
    // before the totals are touched, so its files and bytes are counted once.
    for (browse_entry *c = root->e_child; c; c = c->e_next) {
        if (c->e_savetime != static_cast<time_t>(ss->ss_time))
            continue;
        DPRINTF(1, "duplicate ss recover for ssid %s, cloneid %s\n", id.c_str(),
                std::to_string(cloneid).c_str());
        const uint64_t kept = entry_get_cloneid(c);
        // The first nonzero clone id wins. If the entry holds 7, a request for 9 is reported and
        // ignored; if it holds 0, 9 is adopted; a request of 0 changes nothing.
        if (cloneid && kept && kept != static_cast<uint64_t>(cloneid))
            msg_print(31598, 0, MSG_STDERR,
                      "ignoring cloneid %s for ssid %s, already using cloneid %s\n", ARGDESC_STRING,
                      std::to_string(cloneid).c_str(), ARGDESC_STRING, id.c_str(), ARGDESC_STRING,
                      std::to_string(kept).c_str());
        else if (cloneid && !kept)
            entry_set_cloneid(c, static_cast<uint64_t>(cloneid));
        if (out)
            *out = c;
        return 1;
    }
    const char *name = ss->ss_name ? ss->ss_name : "";
    const bool ignore_ns = qj_getenv("QVR_IGNORE_NAMESPACE") != nullptr;
    uint32_t ns = get_client_namespace();
    bool from_saveset = false;
    // The form of the name decides the name space: a leading slash selects NS_FS and a drive
    // prefix NS_NT. Any other name keeps the client's current name space. With
    // QVR_IGNORE_NAMESPACE set the choice is swapped and from_saveset stays false, so the entry is
    // named "/" instead of after the save set.
    if (name[0] == '/') {
        if (ignore_ns) {
            ns = NS_NT;
            msg_print(83118, 0, MSG_STDERR,
                      "Env. var. QVR_IGNORE_NAMESPACE is set. Ignoring Unix style %s, and "
                      "recovering it as a Windows saveset.\n",
                      ARGDESC_STRING, name);
        } else {
            ns = NS_FS;
            from_saveset = true;
        }
    } else if (is_drive_name(name)) {
        if (ignore_ns) {
            ns = NS_FS;
            msg_print(83119, 0, MSG_STDERR,
                      "Env. var. QVR_IGNORE_NAMESPACE is set. Ignoring Windows style %s, and "
                      "recovering it as a Unix saveset.\n",
                      ARGDESC_STRING, name);
        } else {
            ns = NS_NT;
            from_saveset = true;
        }
    }
    set_client_namespace(ns);
    browse_entry *ep = new_entry();
    if (!ep)
        return 0;
    std::string entry_name = "/";
    if (from_saveset && !name_from_saveset(ss, ns, &entry_name))
        entry_name.clear();
    // The tests run in order, so mcp sees only a nonempty name that was already copied into the
    // entry. A name that could not be derived ends here too and is reported as ENOMEM. The entry
    // is not linked yet, so freeing it leaves the tree untouched.
    if (entry_name.empty() || !(ep->e_name = strdup(entry_name.c_str())) ||
        mcp(entry_name.c_str()) == 0) {
        errno = ENOMEM;
        fprintf(stderr, "%s\n", strerror(ENOMEM));
        freeentry(ep);
        return 0;
    }
    ep->e_flags |= E_MARKED | E_FULLPATH;
    ep->e_savetime = static_cast<time_t>(ss->ss_time);
    entry_set_cloneid(ep, static_cast<uint64_t>(cloneid));
    ep->e_recid = 0;
    rt->total_files += ss->ss_nfiles;
    // A continued save set takes its own full size without the marker deducted, since its end lies
    // in a later piece; the sizes of the following pieces are not added.
    if (ss->ss_flags & SSF_CONTINUED) {
        ep->e_recsize = ss->ss_size;
        qjui_t next = ss->ss_ssid;
        // Follows the chain until a piece without SSF_CONTINUED has been counted or none is found.
        // Each further piece adds one less than its file count, and a count of zero adds nothing:
        // 10 files followed by pieces of 5 and 4 give 10 + 4 + 3 = 17. The id is copied before the
        // piece is freed because the next fetch needs it.
        while (ss_t *more = fetchss_prev(&next)) {
            rt->total_files += more->ss_nfiles ? more->ss_nfiles - 1 : 0;
            const bool on = (more->ss_flags & SSF_CONTINUED) != 0;
            next = more->ss_ssid;
            ss_rec_free(more);
            if (!on)
                break;
        }
    } else {
        const bool checkpoint_incomplete = (ss->ss_flags & SS_CHECKPOINTED) &&
                                           (ss->ss_flags & SS_UNFINISHED);
        // The marker is taken off only where it was written: 8196 bytes give 8192, but a
        // checkpointed save set that is also unfinished stays at 8196.
        ep->e_recsize = checkpoint_incomplete ? ss->ss_size : ss->ss_size - 4;
    }
    rt->total_size += ep->e_recsize;
    ep->e_parent = root;
    ep->e_next = root->e_child;
    root->e_child = ep;
    root->e_hint = nullptr;
    if (out)
        *out = ep;
    return 1;
}

// The synthetic full test comes first, so a level 0 save set with that attribute is refused even
// if it lists dependents.
int is_pss_saveset(const ss_t *ss)
{
    if (!ss)
        return 0;
    if (ss->ss_level == 0 && attrlist_hasattr(ss->ss_al, "*Synthetic full", "Yes")) {
        DPRINTF(6, "checkss: ssid '%s' is a Synthetic Full saveset.\n",
                id_text(ss->ss_ssid).c_str());
        return 0;
    }
    return first_value(ss, "*mbs dependents") != nullptr;
}

int is_pss_master(const ss_t *ss)
{
    return is_pss_saveset(ss) && first_value(ss, "*mbs anchor saveset time") != nullptr;
}

// Every partial save set is either a master or a savepoint, never both: the anchor time attribute
// alone separates them, and for none or an ordinary save set both tests give 0.
int is_pss_savepoint(const ss_t *ss)
{
    return is_pss_saveset(ss) && !is_pss_master(ss);
}

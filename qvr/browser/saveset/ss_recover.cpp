// Save-set entries under the browse root for whole save-set recovers, and the
// partial save-set tests.
#include "qvr/browser/saveset/ss_recover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <unistd.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "liblocal/net/qjhostid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/browser/bbb_recover_ops.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// A checkpoint-enabled save set that did not finish keeps its end marker out.
constexpr uint32_t SS_CHECKPOINTED = 0x10000;
constexpr uint32_t SS_UNFINISHED = 0x800;

// The returned string owns its own copy, so it outlives the local buffer and the save-set record
// the id came from. Several callers below rely on that when they free the record before they build
// a message.
std::string id_text(const qjui_t &id)
{
    char buf[QJUI_STRING_SIZE];
    return qjui_to_strn(&id, buf, sizeof buf, 0);
}

// Returns a pointer into the save set's own attribute list, valid only while that record lives. A
// missing attribute and an attribute without values both give null, so callers test one thing.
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

// The tests run left to right and stop at the terminator, so short strings are not read past their
// end: "C:" fails at n[2], while "C:\data" and "C:/data" pass.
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
    // Only the Unix name space goes through the UTF-8 to multibyte conversion; a name that does
    // not convert, or does not fit the buffer, fails the whole call instead of giving a shortened
    // path.
    if (ns == NS_FS) {
        char marked[RECOVER_PATH_MAX];
        size_t len = 0;
        if (qj_utf8s_to_mbts(marked, browse, sizeof marked, &len) != 0)
            return false;
        *out = marked;
    } else {
        *out = browse;
    }
    // A trailing "/." loses just its dot and keeps the slash: "/home/." becomes "/home/", and "/."
    // becomes "/", so the root still gives a non-empty name.
    if (out->size() >= 2 && out->compare(out->size() - 2, 2, "/.") == 0)
        out->pop_back();
    return !out->empty();
}

}  // namespace

// Adds one save set to the browse tree as a marked child of a full-path root and adds its files
// and bytes to the retrieval totals. Returns 1 on success and 0 on refusal or failure. A success
// may still leave *out null, which is the case for an empty save set. The record is only read, so
// the caller keeps ownership of it.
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
    // A non-zero ss_contid marks a later piece of a continued save set. Such a piece is refused
    // here; the recover has to start from the first piece, whose followers are counted further
    // down.
    if (!qjui_is_zeroid(&ss->ss_contid)) {
        msg_print(43694, 0, MSG_STDERR, "Cannot recover continued ssid %s\n", ARGDESC_STRING,
                  id.c_str());
        return 0;
    }
    // A cloneid of 0 means that the caller did not choose a clone, so there is nothing to check.
    // Any other id must be on the record's clone list, and the refusal prints that list.
    if (cloneid && !has_clone(ss, cloneid)) {
        std::string ids;
        for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; i++)
            ids += " " + std::to_string(ss->ss_clones.ss_clones_val[i].ssc_cloneid);
        msg_print(31597, 0, MSG_STDERR, "invalid clone id value %s\nclone id's for ssid %s:%s\n",
                  ARGDESC_STRING, std::to_string(cloneid).c_str(), ARGDESC_STRING, id.c_str(),
                  ARGDESC_STRING, ids.c_str());
        return 0;
    }
    // A save set of 4 bytes or less holds no data. It counts as success without an entry, so one
    // empty save set does not stop a command that names several. The test also keeps the
    // subtraction of 4 further down from going below zero.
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
    // An installed ops.new_entry takes precedence over the default allocator, and both the root
    // and the save-set entry come from the same one.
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
        // A root without E_FULLPATH holds an ordinary browse tree, whose children are not save-set
        // entries. They are freed, and the hint and common path that were derived from them go
        // too, before the root is reused for full-path entries.
        DPRINTF(1, "freeing non-empty Root for ss recover\n");
        freeentries(&root->e_child);
        entry_reset_hint(root);
        root->e_flags |= E_FULLPATH;
        free(rs->common_path);
        rs->common_path = nullptr;
    }
    // Entries are matched by save time. A match returns before the totals are touched, so naming
    // the same save set twice does not count its files and bytes twice.
    for (browse_entry *c = root->e_child; c; c = c->e_next) {
        if (c->e_savetime != static_cast<time_t>(ss->ss_time))
            continue;
        DPRINTF(1, "duplicate ss recover for ssid %s, cloneid %s\n", id.c_str(),
                std::to_string(cloneid).c_str());
        // The first clone chosen wins. With clone 7 kept, a request for clone 9 is reported and
        // ignored; with 0 kept, 9 is taken over; a request with cloneid 0 changes nothing.
        const uint64_t kept = entry_get_cloneid(c);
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
    // The name's style decides the name space: a leading slash gives NS_FS, a drive letter NS_NT,
    // and other names leave the client's present one. QVR_IGNORE_NAMESPACE swaps the first two.
    // from_saveset stays false for swapped and unrecognised names, so their entry is called "/".
    // For example, "C:\data" with the variable set becomes a NS_FS entry named "/".
    uint32_t ns = get_client_namespace();
    bool from_saveset = false;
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
    // A failed conversion is turned into an empty name so that it shares the single failure path
    // below with a failed strdup and a failed mcp. That path frees the entry, which is not yet
    // linked into the tree.
    if (from_saveset && !name_from_saveset(ss, ns, &entry_name))
        entry_name.clear();
    if (entry_name.empty() || !(ep->e_name = strdup(entry_name.c_str())) ||
        mcp(entry_name.c_str()) == 0) {
        errno = ENOMEM;
        fprintf(stderr, "%s\n", strerror(ENOMEM));
        freeentry(ep);
        return 0;
    }
    // E_MARKED selects the entry for recovery at once, without a separate marking step by the
    // user.
    ep->e_flags |= E_MARKED | E_FULLPATH;
    ep->e_savetime = static_cast<time_t>(ss->ss_time);
    entry_set_cloneid(ep, static_cast<uint64_t>(cloneid));
    ep->e_recid = 0;
    // The totals change only from here on, after the last point at which this function can fail,
    // so a refused save set leaves them as they were.
    rt->total_files += ss->ss_nfiles;
    if (ss->ss_flags & SSF_CONTINUED) {
        ep->e_recsize = ss->ss_size;
        qjui_t next = ss->ss_ssid;
        while (ss_t *more = fetchss_prev(&next)) {
            // Each further piece adds one file less than it holds, and a piece with no files adds
            // none. Pieces of 10, 5 and 3 files therefore count as 10 + 4 + 2 = 16.
            rt->total_files += more->ss_nfiles ? more->ss_nfiles - 1 : 0;
            // Both the flag and the next id are copied out before the record is freed. The walk
            // ends at the first piece without SSF_CONTINUED, or when no further piece is found.
            const bool on = (more->ss_flags & SSF_CONTINUED) != 0;
            next = more->ss_ssid;
            ss_rec_free(more);
            if (!on)
                break;
        }
    } else {
        const bool checkpoint_incomplete = (ss->ss_flags & SS_CHECKPOINTED) &&
                                           (ss->ss_flags & SS_UNFINISHED);
        ep->e_recsize = checkpoint_incomplete ? ss->ss_size : ss->ss_size - 4;
    }
    rt->total_size += ep->e_recsize;
    ep->e_parent = root;
    // The entry goes in at the head, so the child list runs from the save set added last to the
    // one added first. The root's hint is reset because its child list has changed.
    ep->e_next = root->e_child;
    root->e_child = ep;
    entry_reset_hint(root);
    if (out)
        *out = ep;
    return 1;
}

// A save set counts as PSS when it has a value for "*mbs dependents". A level 0 synthetic full is
// ruled out first, even when it carries that attribute. Null gives 0, which the two tests below
// inherit.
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

// The master is the PSS save set that also carries an anchor save time. Every other PSS save set
// is a savepoint, so the two tests cannot both be true for one record.
int is_pss_master(const ss_t *ss)
{
    return is_pss_saveset(ss) && first_value(ss, "*mbs anchor saveset time") != nullptr;
}

int is_pss_savepoint(const ss_t *ss)
{
    return is_pss_saveset(ss) && !is_pss_master(ss);
}

namespace {

// Three outcomes instead of yes or no, so that callers can word the two refusals differently.
enum class client_verdict { accepted, unknown_to_server, other_host };

// Decides whether a save set's client may be recovered in this session. Until a client has been
// chosen, any client the server knows is accepted; after that, the name must match or samehost
// must tie the two names together.
client_verdict check_client(const char *server, const char *ss_client)
{
    const recover_state *rs = recover_state_get();
    const char *name = ss_client ? ss_client : "";
    // An exact match with the chosen client is accepted without asking the server again.
    if (rs->client && strcmp(rs->client, name) == 0)
        return client_verdict::accepted;
    // This comes before the samehost test, so a client without a resource is reported as unknown
    // even if it is the same host under another name.
    if (!qvr_is_valid_client(server, name))
        return client_verdict::unknown_to_server;
    return !rs->client || samehost(rs->client, name) ? client_verdict::accepted
                                                     : client_verdict::other_host;
}

// A refusal because the server has no client resource says that, not that two
// clients differ: the two names may well be the same.
errinfo *unknown_client_error(const char *server, const char *ss_client, const std::string &of)
{
    return msg_create(0, 0,
                      "Cannot find a client resource for `%s', the client of %s, on QVR server "
                      "`%s'\n",
                      ARGDESC_STRING, ss_client ? ss_client : "", ARGDESC_STRING, of.c_str(),
                      ARGDESC_STRING, server ? server : "");
}

}  // namespace

int ss_client_ok(const char *server, const char *ss_client)
{
    return check_client(server, ss_client) == client_verdict::accepted ? 1 : 0;
}

namespace {

// A block-based save set is read from one clone on a disk-type device; one
// on tape alone is staged into the -l pool first (unless an image target reads
// a VHDX image from the tape itself). *ss is fetched again after a staging;
// *clone is the clone to recover.
errinfo *choose_block_based_clone(const bbb_recover_ops *ops, const char *server, const char *text,
                                  ss_t **ss, uint64_t *clone)
{
    recover_state *rs = recover_state_get();
    // Multistream is held in two places, the recover state and the session attribute. They are
    // changed together here and elsewhere in this code, so that readers of either see the same
    // answer.
    rs->multistream = 0;
    set_multistream(0);
    const std::string idt = id_text((*ss)->ss_ssid);
    int kind = 0;
    if (errinfo *e = ops->check_saveset_volume_on_disk(*ss, clone, &kind)) {
        msg_print(205298, 0, MSG_STDOUT, "Unable to recover from ssid %s/%s: %s\n", ARGDESC_STRING,
                  idt.c_str(), ARGDESC_STRING, std::to_string(*clone).c_str(), ARGDESC_STRING,
                  e->text ? e->text : "");
        return e;
    }
    // Staging is needed only for kind 2, and not even then when an image target was given and the
    // save set is VHDX. In the other cases the clone settled by the check is used.
    if (kind != 2 || (rs->image_target_given && ops->is_vhdx_saveset(*ss)))
        return nullptr;
    if (!rs->staging_pool_given || !rs->staging_pool)
        return msg_create(96618, 0,
                          "Saveset/Clone '%s' found on a non disk device. Please invoke recover "
                          "with -l [Disk clone pool to stage and recover]\n",
                          ARGDESC_STRING, text);
    DPRINTF(1, "Saveset '%s' found on a non disk device. It has to be staged onto a disk \n", text);
    const char *pool = rs->staging_pool;
    // A clone already in the pool saves a staging run. The lookup writes its id to *clone, which
    // is what the recover will then use.
    if (ops->get_cloneid_from_pool(*ss, pool, clone)) {
        msg_print(95057, 0, MSG_STDOUT,
                  "Found an existing clone with id '%s' on the same pool using it for recover\n",
                  ARGDESC_STRING, std::to_string(*clone).c_str());
        return nullptr;
    }
    msg_print(95055, 0, MSG_STDOUT,
              "Did not find any existing clone on the same pool '%s' cloning now \n",
              ARGDESC_STRING, pool);
    if (errinfo *e = ops->stage_saveset_clone(server, text, pool, clone))
        return e;
    // The id is copied out because the record that holds it is freed on the next line.
    const qjui_t id = (*ss)->ss_ssid;
    // The old record was read before the staging, so its clone list lacks the new clone, and
    // ss_setup would refuse the id as not belonging to the save set. The caller's pointer is
    // replaced, so the caller frees the new record.
    ss_rec_free(*ss);
    *ss = fetchss_id(&id, FALSE);
    if (!*ss || !ops->get_cloneid_from_pool(*ss, pool, clone))
        return msg_create(95056, 0,
                          "Could not find clone id on the pool even after creating a new clone. "
                          "Either cloning failed in last step or connection to server failed for "
                          "querying\n");
    return nullptr;
}

}  // namespace

// Turns the text of one ssid argument into a browse entry: parse, fetch, pick a clone if
// block-based, check the client, then hand over to ss_recover_setup. A clone of 0 means none was
// named. The returned error belongs to the caller.
errinfo *ssid_recover_setup(const char *server, const char *text)
{
    recover_state *rs = recover_state_get();
    qjui_t id{};
    uint64_t clone = 0;
    if (!text || !ssid_parse(text, &id, &clone))
        return msg_create(69918, 0, "Failed to parse ssid `%s'\n", ARGDESC_STRING,
                          text ? text : "");
    const std::string idt = id_text(id);
    ss_t *ss = fetchss_id(&id, FALSE);
    if (!ss)
        return msg_create(69916, 0, "Failed to locate ssid %s on QVR server `%s'\n", ARGDESC_STRING,
                          idt.c_str(), ARGDESC_STRING, server ? server : "");
    errinfo *e = nullptr;
    // The block-based operations are optional. When they are not installed, the save set takes the
    // ordinary path and a given staging pool is merely reported as ignored.
    const bbb_recover_ops *ops = bbb_recover_installed();
    if (ops && ops->is_bbb_ssid(ss))
        e = choose_block_based_clone(ops, server, text, &ss, &clone);
    else if (rs->staging_pool_given && rs->staging_pool)
        msg_print(0, 0, MSG_STDERR,
                  "Ignoring '-l %s' for ssid %s: only block-based save sets are staged\n",
                  ARGDESC_STRING, rs->staging_pool, ARGDESC_STRING, idt.c_str());
    if (e) {
        ss_rec_free(ss);
        return e;
    }
    const client_verdict verdict = check_client(server, ss->ss_host);
    if (verdict == client_verdict::unknown_to_server) {
        e = unknown_client_error(server, ss->ss_host, "ssid " + idt);
    } else if (verdict == client_verdict::other_host) {
        const char *chosen = rs->client ? rs->client : rs->local_host;
        e = msg_create(69917, 0,
                       "Cannot support multiple clients, ssid %s from client `%s' and not `%s'\n",
                       ARGDESC_STRING, idt.c_str(), ARGDESC_STRING, ss->ss_host ? ss->ss_host : "",
                       ARGDESC_STRING, chosen);
    } else if (ss->ss_flags & SS_NDMP_FLAGS) {
        rs->multistream = 0;
        set_multistream(0);
        e = msg_create(69919, 0,
                       "Ignoring NDMP ssid %s. Use qvrndmp_recover to recover the save set.\n",
                       ARGDESC_STRING, idt.c_str());
    } else {
        if ((ss->ss_flags & SS_CHECKPOINTED) && !(ss->ss_flags & SS_UNFINISHED)) {
            rs->multistream = 0;
            set_multistream(0);
            msg_print(73999, 0, MSG_STDERR,
                      "Recovering incomplete saveset %s; expect recover to fail with errors...\n",
                      ARGDESC_STRING, idt.c_str());
        }
        e = ss_recover_setup(server, ss, static_cast<int64_t>(clone), 0);
    }
    // The record can go on success too, because the setup works on a const record and copies the
    // name, times and ids it needs into the entry and the recover list.
    ss_rec_free(ss);
    return e;
}

namespace {

// XDR_FREE releases what the result points to but not the result structure itself, hence the
// separate free. A member set to null beforehand is left out, which is how a caller keeps one save
// set from the answer.
void free_ssr(ssr_rslt *res)
{
    if (!res)
        return;
    XDR f{};
    f.x_op = XDR_FREE;
    xdr_ssr_rslt(&f, res);
    free(res);
}

// The one save set of an answer that is not a continuation; *count how many such
// the walk saw (it stops at the second).
ss_lst *only_uncontinued(ss_lst *list, int *count)
{
    ss_lst *one = nullptr;
    *count = 0;
    // Stopping at the second hit is enough, since callers need only tell none, one and several
    // apart. For a continuation followed by B and C, the result is B with *count 2, so the pointer
    // may be used as the unique match only when *count is 1.
    for (ss_lst *l = list; l && *count < 2; l = l->next)
        if (l->ss && qjui_is_zeroid(&l->ss->ss_contid)) {
            ++*count;
            if (!one)
                one = l;
        }
    return one;
}

// Who the server would see asking, for the refusal's text.
void caller_identity(const qjmoauth_parms &parms, std::string *user, std::string *host)
{
    // A user or machine name in the credentials wins; the local login or host name fills in for
    // one that is missing or empty.
    if (parms.user && *parms.user) {
        *user = parms.user;
    } else {
        char name[32] = "";
        getusername(name, sizeof name);
        *user = name;
    }
    if (parms.machname && *parms.machname) {
        *host = parms.machname;
    } else {
        // The array starts zeroed and its last byte is not offered to gethostname, so the name is
        // terminated even if it is cut off.
        char name[256] = "";
        gethostname(name, sizeof name - 1);
        *host = name;
    }
}

}  // namespace

// Finds the save set by its annotation, which must match exactly one that is not a continuation,
// and sets it up without a chosen clone. The credentials are built first because the refusal text
// may need them; every path after that reaches the clean-up at the end.
errinfo *annotation_recover_setup(const char *server, const char *annotation)
{
    const recover_state *rs = recover_state_get();
    const char *srv = server ? server : "";
    const char *text = annotation ? annotation : "";
    qjmoauth_parms parms{};
    if (errinfo *e = build_qjmoauth_parms(3, &parms))
        return e;
    attr *query = attrlist_build("annotation", text, nullptr, nullptr);
    mmdb_range range{0, 0, 0};
    ssr_rslt *res = old_fetchss_range(nullptr, nullptr, query, &range, 0, nullptr, nullptr, FALSE);
    attrlist_free(query);
    errinfo *e = nullptr;
    if (!res) {
        e = msg_create(69912, 0,
                       "Cannot find saveset with unique annotation '%s' on QVR server '%s'\n",
                       ARGDESC_STRING, text, ARGDESC_STRING, srv);
    } else if (res->status != MMDB_OK) {
        e = err_dup(&res->err);
    } else {
        int count = 0;
        ss_lst *one = only_uncontinued(res->list, &count);
        if (count > 1) {
            e = msg_create(69913, 0,
                           "More than one saveset has the annotation '%s' on QVR server '%s'\n",
                           ARGDESC_STRING, text, ARGDESC_STRING, srv);
        } else if (one) {
            ss_t *ss = one->ss;
            // Taking the record out of the answer leaves free_ssr nothing to free for it; this
            // function now owns it and frees it below.
            one->ss = nullptr;
            const client_verdict verdict = check_client(server, ss->ss_host);
            if (verdict == client_verdict::accepted)
                e = ss_recover_setup(server, ss, 0, 0);
            else if (verdict == client_verdict::unknown_to_server)
                e = unknown_client_error(server, ss->ss_host,
                                         std::string("annotation key '") + text + "'");
            else
                e = msg_create(69807, 0,
                               "Cannot support multiple clients, annotation key '%s' from client "
                               "`%s' and not `%s'\n",
                               ARGDESC_STRING, text, ARGDESC_STRING, ss->ss_host ? ss->ss_host : "",
                               ARGDESC_STRING, rs->client ? rs->client : "");
            ss_rec_free(ss);
        } else {
            // An answer with no usable save set does not show whether the annotation is absent or
            // the caller may not see it, so the message names both possibilities along with the
            // identity used.
            std::string user, host;
            caller_identity(parms, &user, &host);
            e = msg_create(69914, 0,
                           "Cannot find saveset with unique annotation '%s' on QVR server '%s' OR "
                           "user '%s' on '%s' does not have '%s' privilege\n",
                           ARGDESC_STRING, text, ARGDESC_STRING, srv, ARGDESC_STRING, user.c_str(),
                           ARGDESC_STRING, host.c_str(), ARGDESC_STRING, "Recover Local Data");
        }
    }
    free_ssr(res);
    XDR f{};
    f.x_op = XDR_FREE;
    xdr_qjmoauth_parms(&f, &parms);
    return e;
}

// Failure to reach or query the resource database counts as disabled. The errors are freed and not
// reported, so a caller cannot tell a failure from a setting that is off.
int public_archives_enabled(const char *server)
{
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(server, &db)) {
        err_free(e);
        return 0;
    }
    if (!db)
        return 0;
    attr *query = attrlist_build("type", "QVR", nullptr, nullptr);
    attr *show = attrlist_build("public archives", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *e = resdb_query(db, query, show, 1, &found);
    attrlist_free(query);
    attrlist_free(show);
    // The answer is worked out before the lists are freed, because the attributes it reads belong
    // to them. The database is closed last, and the error its close may return is freed.
    const int enabled =
        !e && found && attrlist_hasattr(found->res.attrs, "public archives", "Enabled") ? 1 : 0;
    err_free(e);
    reslist_free(found);
    err_free(db->ops->close(db));
    return enabled;
}

// The common last step for ssid and annotation recovers. It checks the mode, opens the session if
// needed, settles multistream, adds the browse entry and then switches to save-set recover mode.
errinfo *ss_recover_setup(const char *server, const ss_t *ss, int64_t cloneid, int reopen)
{
    recover_state *rs = recover_state_get();
    indexbr_state *st = indexbr_get();
    if (!ss)
        return msg_create(69221, 0, "Unable to setup %s for recover.", ARGDESC_STRING, "");
    const std::string idt = id_text(ss->ss_ssid);
    // In retrieve mode only save sets whose browse time is the forever offset are allowed. Both
    // mode checks need nothing but the record, so they come before the session is opened.
    if (st->retrieve_mode && !qj_is_forever_timeoffset(static_cast<int32_t>(ss->ss_browse)))
        return msg_create(69920, 0, "Cannot retrieve backup save sets\n");
    if (st->retrieve_mode && ss->ss_level == -3)
        return msg_create(69921, 0, "Cannot retrieve migration save sets\n");
    // Once a client is set, further save sets use the session already open, unless the caller asks
    // for a new one with reopen.
    if (!rs->client || reopen) {
        // The privilege check comes before any session: a refused user learns nothing
        // from the server.
        if (!st->retrieve_mode && geteuid() != 0)
            return msg_create(69922, 0,
                              "You are not authorized to use the '-S ssid' save set recover or "
                              "'-A text' annotation key recover\n");
        // Public archives let any user retrieve: the saved privileges open the server
        // session and are dropped again, so the files are written as the invoking user.
        const bool privileged = st->retrieve_mode && public_archives_enabled(server);
        // Failing to raise the privileges is only logged. The session is tried anyway, and its own
        // error decides the outcome.
        if (privileged && set_privileged() != 0)
            DPRINTF(1, "cannot take the saved privileges: %s\n", strerror(errno));
        errinfo *e = recover_session_init(ss->ss_host, server, nullptr, rs->namespace_,
                                          get_multistream() ? 0 : 1);
        // The order of the operands matters: set_nonprivileged runs even when the session failed,
        // and !e only decides which error is reported. If the privileges cannot be dropped after a
        // good session, the setup stops here, before files could be written under them.
        if (privileged && set_nonprivileged() != 0 && !e)
            e = msg_create(0, 0, "Cannot give up the saved privileges: %s\n", ARGDESC_STRING,
                           strerror(errno));
        if (e)
            return e;
    }
    if (get_multistream()) {
        int single = 0;
        // An error from the check has the same effect as single: the recover goes on with one
        // stream. The error is therefore freed below and not returned.
        errinfo *e = ss_multistream_check(ss, cloneid, &single);
        if (e || single) {
            msg_print(191052, 0, MSG_STDERR,
                      "Request for multistream recovery cannot be fulfilled for saveset %s due to "
                      "data on non Stovane or AFTD devices. Make sure to specify cloneid of a "
                      "clone on Stovane or AFTD to take advantage of this feature.\n",
                      ARGDESC_STRING, idt.c_str());
            set_multistream(0);
            rs->multistream = 0;
        } else {
            // This must run before ss_setup. It takes an entry with the same save time as a sign
            // that the chunks are already listed, so with the order reversed it would find the new
            // entry, return 1 and list no chunks. A return of 0 turns multistream off.
            const int chunked = ss_multistream_setup(ss, cloneid);
            set_multistream(chunked);
            rs->multistream = chunked;
        }
        err_free(e);
    }
    browse_entry *ep = nullptr;
    // An empty save set returns 1 with ep still null, so it passes here as success.
    if (!ss_setup(ss, cloneid, &ep))
        return msg_create(69221, 0, "Unable to setup %s for recover.", ARGDESC_STRING, idt.c_str());
    set_ssrecover_mode();
    return nullptr;
}

// Looks for the volume that holds the start of the save set, in the given clone or, with cloneid
// 0, in the first clone that yields one. Sets *single when that volume's type does not allow
// several streams. Returns an error when no volume is found, with *single left at 0.
errinfo *ss_multistream_check(const ss_t *ss, int64_t cloneid, int *single)
{
    if (single)
        *single = 0;
    vol_t *vol = nullptr;
    for (uint32_t i = 0; ss && !vol && i < ss->ss_clones.ss_clones_len; i++) {
        const ssclone_t &c = ss->ss_clones.ss_clones_val[i];
        if (cloneid && c.ssc_cloneid != cloneid)
            continue;
        for (uint32_t f = 0; !vol && f < c.ssc_frag.ssc_frag_len; f++) {
            const ssfrag_t &frag = c.ssc_frag.ssc_frag_val[f];
            // Only fragments that start at 0 are looked at. The first one that starts later ends
            // the search in this clone and moves it on to the next.
            if (frag.sf_start != 0)
                break;
            vol = find_vol(&frag.sf_volid);
        }
    }
    const std::string idt = ss ? id_text(ss->ss_ssid) : "";
    if (!vol)
        return msg_create(190183, 50000,
                          "Unable to retrieve media volume information from ssid %s.\n",
                          ARGDESC_STRING, idt.c_str());
    const char *type = vol->v_ftype ? vol->v_ftype : "";
    if (strcmp(type, "Stovane") != 0 && strcmp(type, "adv_file") != 0 &&
        strcmp(type, "Gridvane") != 0) {
        if (single)
            *single = 1;
        DPRINTF(2, "Skipping smart split recover logic for ssid %s, due to NON-ZV/AFTD device.\n",
                idt.c_str());
    }
    return nullptr;
}

// Allocates the chunk header and a zeroed array in two blocks, both of which the owner must free.
// Returns null with nothing left allocated if either fails.
rchnk_t *new_rchnk(uint32_t count)
{
    auto *c = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    if (!c)
        return nullptr;
    // At least one element is requested because calloc of zero may return null, which would look
    // like lack of memory. rc_len still records the true count of 0.
    c->rc_list.rc_val = static_cast<clist_t *>(calloc(count ? count : 1, sizeof(clist_t)));
    if (!c->rc_list.rc_val) {
        free(c);
        return nullptr;
    }
    c->rc_list.rc_len = count;
    return c;
}

// Sorts a copy of the chunks by start and joins neighbours that touch. In a chunk, low is the
// start and high is the length, not the end. The caller frees the result; the input stays
// unchanged, and *count is updated only on success.
clist_t *coalesce_chunks(const clist_t *chunks, uint64_t limit, uint32_t *count)
{
    if (!count)
        return nullptr;
    const uint32_t n = chunks ? *count : 0;
    auto *out = static_cast<clist_t *>(calloc(n ? n : 1, sizeof(clist_t)));
    if (!out)
        return nullptr;
    if (n)
        memcpy(out, chunks, n * sizeof(clist_t));
    std::stable_sort(out, out + n,
                     [](const clist_t &a, const clist_t &b) { return a.low < b.low; });
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        clist_t &last = out[kept ? kept - 1 : 0];
        // The limit stops a chunk from growing further but does not cap its size. With limit 120,
        // (0,100) and (100,50) become (0,150). A following (150,10) touches it but starts a new
        // chunk, as 150 is no longer below 120. A limit of 0 joins nothing.
        if (kept && out[i].low == last.low + last.high && last.high < limit) {
            last.high += out[i].high;
            continue;
        }
        // Compacting in place works because kept is at most i, so a slot is written only after it
        // has been read.
        out[kept++] = out[i];
    }
    *count = kept;
    return out;
}

// Finds the parent save set of a savepoint and proves the link by finding the savepoint's id among
// the parent's dependents. Each failure prints its own message and gives null. A returned record
// belongs to the caller.
ss_t *find_mbs_parent(const char *client, const ss_t *ss)
{
    if (!ss || !ss->ss_name)
        return nullptr;
    // The first three characters are left out of the query: "abc/db" is looked up as "/db". A name
    // of three characters or fewer gives an empty one, which avoids reading past its end.
    const char *name = strlen(ss->ss_name) > 3 ? ss->ss_name + 3 : "";
    // The search starts at the savepoint's own time and runs to the largest signed 32-bit value.
    // Only the first save set of the answer is considered.
    mmdb_range range{ss->ss_time, 2147483647, 1};
    ssr_rslt *res = old_fetchss_range(client, name, nullptr, &range, 1, nullptr, nullptr, FALSE);
    ss_t *parent = nullptr;
    if (!res || res->status != MMDB_OK) {
        msg_print(200961, 0, MSG_STDERR,
                  "Unable to retrieve save records when looking for MBS parent save set for PSS "
                  "savepoint %s. Status = %u.\n",
                  ARGDESC_STRING, name, ARGDESC_STRING,
                  std::to_string(res ? static_cast<unsigned>(res->status) : 0u).c_str());
    } else if (!res->list || !res->list->ss) {
        msg_print(200962, 0, MSG_STDERR,
                  "Unable to find MBS parent save set for PSS savepoint %s.\n", ARGDESC_STRING,
                  name);
    } else {
        ss_t *first = res->list->ss;
        const attr *deps = attrlist_find(first->ss_al, "*mbs dependents");
        if (!deps || !deps->values) {
            msg_print(200964, 0, MSG_STDERR,
                      "Unable to retrieve the MBS dependent save set list for the MBS parent save "
                      "set found for PSS savepoint %s.\n",
                      ARGDESC_STRING, name);
        } else {
            char shortid[QJUI_STRING_SIZE], longid[QJUI_STRING_SIZE];
            // A dependent may be listed in either the short or the long text form of its id, so
            // both are prepared and compared.
            qjui_to_strn(&ss->ss_ssid, shortid, sizeof shortid, 0);
            qjui_to_strn(&ss->ss_ssid, longid, sizeof longid, 1);
            bool sibling = false;
            for (const val *v = deps->values; v && !sibling; v = v->next)
                sibling = strcmp(v->text, shortid) == 0 || strcmp(v->text, longid) == 0;
            if (sibling) {
                parent = first;
                // Detached so that freeing the answer below does not free the record being
                // returned.
                res->list->ss = nullptr;
            } else {
                msg_print(200963, 0, MSG_STDERR,
                          "Unable to confirm that the MBS dependent save set is a sibling of the "
                          "MBS parent save set found for PSS savepoint %s.\n",
                          ARGDESC_STRING, name);
            }
        }
    }
    if (res) {
        XDR f{};
        f.x_op = XDR_FREE;
        xdr_ssr_rslt(&f, res);
        free(res);
    }
    return parent;
}

// Works out the index times that belong to a PSS save set. The upper bound is the parent's save
// time; the lower is the backup start of the full that the parent rests on. Either output may be
// null. For a save set that is not PSS, the outputs are left untouched.
errinfo *pss_index_time_range(const char *client, const ss_t *ss, int64_t *low, int64_t *high)
{
    const std::string idt = ss ? id_text(ss->ss_ssid) : "";
    if (!is_pss_saveset(ss))
        return msg_create(106931, 0,
                          "Unable to get PSS save point index time boundaries because ssid %s is "
                          "not a PSS saveset.\n",
                          ARGDESC_STRING, idt.c_str());
    if (low)
        *low = 0;
    if (high)
        *high = 0;
    // found is set only when a record was fetched here and must be freed, while parent may simply
    // be the caller's own ss. Keeping the two apart prevents freeing a record that this function
    // does not own.
    ss_t *found = is_pss_master(ss) ? nullptr : find_mbs_parent(client, ss);
    const ss_t *parent = is_pss_master(ss) ? ss : found;
    if (!parent)
        return msg_create(200959, 0,
                          "Unable to retrieve mbs parent save set for ssid %s. Cannot get index "
                          "upper time range value for PSS savepoint.\n",
                          ARGDESC_STRING, idt.c_str());
    errinfo *e = nullptr;
    if (high)
        *high = parent->ss_time;
    // A save set without the start-time attribute gives 0, the same value the outputs start with.
    auto start_of = [](const ss_t *s) {
        const char *v = first_value(s, "*backup start time");
        return v ? strtoll(v, nullptr, 10) : 0;
    };
    if (parent->ss_level == 0) {
        if (low)
            *low = start_of(parent);
    } else if (const char *range = first_value(parent, "*ss index time range")) {
        // For a parent that is not a full, the start of its time range names the save time of the
        // full, whose backup start becomes the lower bound. If the range cannot be parsed, *low
        // stays 0 and no error is returned.
        int64_t from = 0, to = 0;
        if (str_to_timerange(range, &from, &to)) {
            if (ss_t *full = fetchss_time(client, from, FALSE)) {
                if (low)
                    *low = start_of(full);
                ss_rec_free(full);
            } else {
                e = msg_create(200960, 0,
                               "Unable to retrieve mbs level full parent emitter save set for ssid "
                               "%s. Cannot get index lower time range value for PSS savepoint.\n",
                               ARGDESC_STRING, idt.c_str());
            }
        }
    }
    if (found)
        ss_rec_free(found);
    return e;
}

// A null return does not promise any dependents: a save set that is not a master also gives null,
// with *list null. Callers have to test *list as well as the error.
errinfo *fetch_pss_dependents(const ss_t *ss, int flags, ss_lst **list)
{
    if (list)
        *list = nullptr;
    if (!ss || !list)
        return msg_create(202998, 0, "Invalid parameters when retrieving PSS depenedent savesets.");
    if (!is_pss_master(ss))
        return nullptr;
    const std::string idt = id_text(ss->ss_ssid);
    const attr *deps = attrlist_find(ss->ss_al, "*mbs dependents");
    if (!deps || !deps->values) {
        msg_print(202999, 0, MSG_STDOUT,
                  "No dependent PSS save sets found for master save set %s.\n", ARGDESC_STRING,
                  idt.c_str());
        return nullptr;
    }
    errinfo *e = fetchss_strids(deps->values, flags ? TRUE : FALSE, list);
    if (!e)
        return nullptr;
    // This points into e, so e may be freed only after the new message has been built from it.
    const char *t = e->text ? e->text : "";
    errinfo *out =
        msg_create(199427, 0,
                   "Unable to fetch dependent savesets for save set %s for PSS savepoint "
                   "%s:%s. Error = %s.\n",
                   ARGDESC_STRING, idt.c_str(), ARGDESC_STRING, ss->ss_host ? ss->ss_host : "",
                   ARGDESC_STRING, ss->ss_name ? ss->ss_name : "", ARGDESC_STRING, t);
    err_free(e);
    return out;
}

namespace {

// The recover list is dropped whole: a save set without its chunks would be asked for
// as one range beside save sets asked for by chunks.
int multistream_failed(rchnk_t *chunks)
{
    if (chunks) {
        free(chunks->rc_list.rc_val);
        free(chunks);
    }
    if (rhead_lock() == 0) {
        free_rlist();
        rhead_unlock();
    }
    return 0;
}

}  // namespace

// Reads the save set's index records, joins adjacent ones into chunks and appends them to the
// recover list as one request. Returns 1 when the chunks are listed and 0 when the save set has to
// be read as a single stream.
int ss_multistream_setup(const ss_t *ss, int64_t cloneid)
{
    if (!ss || ss->ss_nfiles <= 1)
        return 0;
    // An entry with this save time means that the save set was set up earlier, so a second request
    // for the same data is not added.
    if (browse_entry *root = recover_state_get()->browse_root)
        for (browse_entry *c = root->e_child; c; c = c->e_next)
            if (c->e_savetime == static_cast<time_t>(ss->ss_time))
                return 1;
    // The size at which a chunk stops growing is an equal share of the data, without the 4 bytes
    // that ss_setup also takes off. With a split factor of 8, an ss_size of 8004 gives 1000.
    const uint64_t limit = ss->ss_size > 4 ? (ss->ss_size - 4) / recover_split_factor : 0;
    // One slot per file is enough even when no two records can be joined. The count is capped
    // because the chunk list's length is 32 bits wide.
    const uint32_t files = static_cast<uint32_t>(std::min<uint64_t>(ss->ss_nfiles, UINT32_MAX));
    rchnk_t *chunks = new_rchnk(files);
    if (!chunks)
        return multistream_failed(nullptr);
    const bool deferred = attrlist_hasattr(ss->ss_al, "*Synthetic full", "Yes");
    clist_t *list = chunks->rc_list.rc_val;
    uint32_t used = 0;
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    qvrfx_query query{};
    index_init_query(&query, nullptr, ss->ss_time, 1);
    qvrfx_last *cursor = nullptr;
    bool first = true;
    // The first pass starts with a null cursor, and the lookup keeps it non-null while more
    // records remain. A normal end thus leaves no cursor to free, but each early exit has to free
    // it.
    while (first || cursor) {
        first = false;
        // Set again on every pass, because the lookup replaces the number asked for with the
        // number returned.
        uint32_t count = 1024;
        idxrec6 **records = nullptr;
        errinfo *e = h ? index_lookup(h, &cursor, &query, &count, &records)
                       : err_setstr(0, 0, "No current connection");
        if (e) {
            err_print(e);
            err_free(e);
            free(cursor);
            return multistream_failed(chunks);
        }
        // An empty answer is an error only while no chunk has been collected; after that it just
        // adds nothing.
        if (count == 0 && used == 0) {
            errinfo *none = msg_create(
                190486, 5,
                "Unable to setup saveset %s for multistream recover due to missing index "
                "information.",
                ARGDESC_STRING, id_text(ss->ss_ssid).c_str());
            err_print(none);
            err_free(none);
            free(cursor);
            index_free_records(count, records);
            return multistream_failed(chunks);
        }
        bool overflow = false;
        for (uint32_t i = 0; i < count && !overflow; i++) {
            const idxrec6 *r = records[i];
            if (!r || !r->sr_savetime || !r->sr_size)
                continue;
            clist_t *last = used ? &list[used - 1] : nullptr;
            // With limit 1000, records (0,300) and (300,800) join into (0,1100). A record at 1100
            // touches that chunk, but 1100 is not below 1000, so it opens a new one. Synthetic
            // fulls skip the joining here and have it done after the loop, once the records are
            // sorted by start.
            if (!deferred && last && r->sr_id == last->low + last->high && last->high < limit) {
                last->high += r->sr_size;
                continue;
            }
            if (used == files) {
                // More records than the save set's file count would run past the array. The flag
                // lets the batch be freed first and the failure be handled after it.
                overflow = true;
                break;
            }
            list[used++] = clist_t{r->sr_id, r->sr_size, 0};
        }
        index_free_records(count, records);
        if (overflow) {
            free(cursor);
            return multistream_failed(chunks);
        }
    }
    if (deferred) {
        uint32_t n = used;
        clist_t *joined = coalesce_chunks(list, limit, &n);
        if (!joined)
            return multistream_failed(chunks);
        // The old array is freed only once the joined one exists, and rc_val is replaced at once,
        // since a later failure frees whatever rc_val points to.
        free(list);
        chunks->rc_list.rc_val = list = joined;
        used = n;
    }
    // Up to here rc_len held the number of slots allocated; readers of the list must see only
    // those filled.
    chunks->rc_list.rc_len = used;
    auto *rl = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    // If the allocation fails, the lock is not tried. On either failure the lock is not held,
    // which multistream_failed needs in order to take it itself.
    if (!rl || rhead_lock() != 0) {
        free(rl);
        return multistream_failed(chunks);
    }
    // The chunks now belong to the list node, so multistream_failed must not be called with them
    // from here on.
    rl->chunks = chunks;
    rl->savetime = ss->ss_time;
    rl->ssid = ss->ss_ssid;
    rl->cloneid = cloneid;
    // Walking to the last link puts the request at the end, which keeps the save sets in the order
    // they were set up. It is done under the lock because the list is shared.
    rlist_t **link = &retrieval_get()->Rhead;
    while (*link)
        link = &(*link)->next;
    *link = rl;
    rhead_unlock();
    return 1;
}

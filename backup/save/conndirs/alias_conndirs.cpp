// Connecting directories of aliased saves: the registry, the climbs and the
// final pass that saves each registered directory.
#include "backup/save/conndirs/alias_conndirs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/save/conndirs/conndir_attrs.h"
#include "backup/save/conndirs/conndir_list.h"
#include "backup/save/conndirs/conndir_sim.h"
#include "backup/save/prior/srlookup.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/save/save_end.h"

namespace {

// Builds the directories above an aliased save and saves each of them once. Climbs from the alias
// and from the recorded sibling paths give each parent an entry for the child below it, add what
// the index holds and put the result in a process-wide registry, where climbs that meet in one
// directory are merged. Only then does a final pass save the registered directories, so each
// record carries the entries of all climbs. Entry lists are moved between the walk context,
// attribute records and registry nodes, and each move empties the giver so that a list has one
// owner.
constexpr uint64_t GENERATED_FILEID = 2;
constexpr size_t LINE_MAX = 12288;

// A registered directory. attrs holds no list: list is the node's own.
struct conndir_node {
    sv_t *context;
    std::string path;
    uca *attrs;
    void *list;
};

// Saved in the order of registration: a climb from "/a/b/c" puts in "/a/b/", then "/a/", then "/".
std::vector<conndir_node> conndir_nodes;

void free_list(void *list)
{
    freedirlist(static_cast<ndirentry *>(list));
}

// Frees the node's attribute shell: its owned parts other than the list
// went on with the copy made from it, or it never had any.
void free_shell(uca *attrs)
{
    free(attrs);
}

// Nodes already saved have given up their list and attributes; the ones left after an early stop
// still own theirs and are freed here.
void drop_registry()
{
    for (conndir_node &n : conndir_nodes) {
        free_list(n.list);
        uca_free(n.attrs);
    }
    conndir_nodes.clear();
}

// Gives the slot that holds the last entry, not the empty one after it: for A, B it is the address
// of A's next link, for one entry or none it is head itself.
void **last_slot(void **head)
{
    nde_init();
    void **slot = head;
    while (*slot && Nde_funcs.nde_nextentry_func(*slot))
        slot = Nde_funcs.nde_nextentry_addr_func(*slot);
    return slot;
}

// The tail has to be found anew whenever a list changes hands, because for a list of one entry it
// points at sv's own sv_dirlist field.
void set_list(sv_t *sv, void *list)
{
    sv->sv_dirlist = list;
    sv->sv_dirtail = last_slot(&sv->sv_dirlist);
}

// Forgets the list without freeing it (someone else holds it).
void forget_list(sv_t *sv)
{
    sv->sv_dirlist = nullptr;
    sv->sv_dirtail = &sv->sv_dirlist;
}

// sv_name's end and base pointers for a directory name "D/".
void point_at(sv_t *sv)
{
    // For "/a/b/" sv_ep points at the last "/" and sv_fname at "b/"; for "/" both point at the
    // start.
    char *name = sv->sv_name;
    const size_t n = strlen(name);
    sv->sv_ep = name + (n ? n - 1 : 0);
    const char sep = qvr_dirsep();
    size_t i = n > 1 ? n - 1 : 0;
    while (i > 0 && name[i - 1] != sep && name[i - 1] != '/')
        --i;
    sv->sv_fname = name + i;
}

// sv_name must already be a buffer of getNameMaxSize() characters. The two pointers lead into it,
// so they are set again with each new name.
void set_name(sv_t *sv, const std::string &name)
{
    qj_strlcpy(sv->sv_name, name.c_str(), static_cast<size_t>(getNameMaxSize()));
    point_at(sv);
}

// Makes name (in place, room LINE_MAX) its parent with a separator, and
// gives the child component; false when either cannot be made.
bool to_parent(char *name, size_t room, std::string *child)
{
    const char sep = qvr_dirsep();
    char c[LINE_MAX - 1];
    char p[LINE_MAX];
    // Both parts are cut out before name is overwritten, as name is the source of both. The parent
    // gets one byte less than p holds, which leaves room for the separator added at the end.
    if (!getpathchild_dirsep(name, c, sizeof c, sep) ||
        !getpathparent_dirsep(name, p, sizeof p - 1, sep))
        return false;
    *child = c;
    qj_strlcpy(name, p, room);
    adddirsep(name, sep);
    return true;
}

int append_entry(sv_t *sv, const std::string &name, char sep)
{
    return createdirentry(sv, (name + sep).c_str(), GENERATED_FILEID);
}

// 1 when an entry's name is name followed by nothing or the separator.
bool names_entry(const char *entry, const char *name, char sep)
{
    // "b" matches the entries "b" and "b/" but not "bc", whose second character is neither the end
    // nor a separator.
    const size_t n = strlen(name);
    return strncmp(entry, name, n) == 0 && (entry[n] == '\0' || entry[n] == sep);
}

// The walk's set-up signature has a status argument; what arrives in it here is a uca in disguise,
// or null when register_conndir asks for synthesized attributes.
int adapter(sv_t *sv, const statattr *prepared, uca *out)
{
    return conndir_ca_setup(sv, reinterpret_cast<const uca *>(prepared), out);
}

// Looks the directory up in the index and merges what it holds in.
void merge_from_index(sv_t *sv)
{
    // Also needed by register_conndir, which both climbs call right after this and which gets its
    // attributes through ca_setup.
    use_conndir_ca_setup();
    srlookup *r = getsrbyname_expanded(sv);
    if (r && merge_index_entries(sv, r->ca))
        qvrdmpix_set_tape_position(0, 0);
    // The merge has taken the entry list out of r->ca, so freeing the record does not free entries
    // sv now holds.
    freesr(r);
}

// One record of the final pass: what its encoder saves.
struct pending_record {
    sv_t *sv;
    uca *attrs;
    statattr *st;
};
// Carries the record to the encoder, which is handed nothing but the XDR stream. It points at a
// local of gen_alias_conndirs and is set only around the qvr_save call.
thread_local pending_record *pending;

int save_registered_xdr(XDR *xdrs)
{
    pending_record *p = pending;
    if (!p || !p->sv->sv_sess)
        return FALSE;
    // The session gets its own copy of the stream before the save function runs, since that
    // function is given sv and not xdrs.
    p->sv->sv_sess->sv_xdr = *xdrs;
    const svstate_t *state = p->sv->sv_state;
    sv_save_fn save = state && state->sv_savefunc ? state->sv_savefunc : default_save;
    const int rc = save(p->sv, p->attrs, p->st);
    return conndir_end_records(p->sv, rc);
}

}  // namespace

int conndir_registry_size()
{
    return static_cast<int>(conndir_nodes.size());
}

void use_conndir_ca_setup()
{
    ca_setup_func = reinterpret_cast<void *>(&adapter);
}

// With index entries a/, b/ and old entries b/, c/ the list becomes a/, b/, c/ and the result is
// 1. Old names are compared with the growing list, so a name that stands twice in the old list is
// added once.
int merge_index_entries(sv_t *sv, uca *attrs)
{
    nde_init();
    const char sep = qvr_dirsep();
    void *old = sv->sv_dirlist;
    set_list(sv, attrs ? uca_direntry(attrs) : nullptr);
    if (attrs)
        uca_set_direntry(attrs, nullptr);
    int appended = 0;
    for (void *g = old; g;) {
        // Read before g is freed at the end of the turn. Every old entry is freed, even an
        // appended one, because createdirentry makes a new entry from its name and file number.
        void *next = Nde_funcs.nde_nextentry_func(g);
        const char *name = Nde_funcs.nde_name_func(g);
        bool found = false;
        for (void *e = sv->sv_dirlist; e && !found; e = Nde_funcs.nde_nextentry_func(e))
            found = names_entry(Nde_funcs.nde_name_func(e), name, sep);
        if (!found && createdirentry(sv, name, Nde_funcs.nde_fileid_func(g)) == NOMOD)
            appended = 1;
        Nde_funcs.nde_set_nextentry_func(g, nullptr);
        Nde_funcs.nde_free_func(g);
        g = next;
    }
    sv->sv_dirtail = last_slot(&sv->sv_dirlist);
    return appended;
}

srlookup *getsrbyname_expanded(sv_t *sv)
{
    const int64_t now = static_cast<int64_t>(qj_time(nullptr));
    srlookup *r = getsrbyname(sv->sv_name, now, -1, -1, 0);
    if (!r)
        return nullptr;
    nde_init();
    // A temporary context without a cache; it borrows the name and holds the record's list while
    // the expansion changes it.
    conndir_sv l{};
    l.sv.sv_name = sv->sv_name;
    set_list(&l.sv, uca_direntry(r->ca));
    uca_set_direntry(r->ca, nullptr);
    if (!expand_dircont_entries(&l, now)) {
        // What follows a lost continuation cannot be told apart from it.
        void **slot = &l.sv.sv_dirlist;
        // For a, b, continuation, c the slot stops at the continuation: a and b stay, the rest is
        // freed and the list is ended there.
        while (*slot && !Nde_funcs.nde_is_dircont_func(*slot))
            slot = Nde_funcs.nde_nextentry_addr_func(*slot);
        free_list(*slot);
        *slot = nullptr;
    }
    uca_set_direntry(r->ca, l.sv.sv_dirlist);
    return r;
}

int merge_conndir_node(sv_t *sv)
{
    conndir_node *node = nullptr;
    for (conndir_node &n : conndir_nodes)
        if (n.path == sv->sv_name)
            node = &n;
    if (!node)
        return 3;
    // Allocated before anything is moved, so a failure leaves both the node and sv's list as they
    // were.
    uca *merged = uca_alloc();
    if (!merged) {
        msg_print(101243, 15012, MSG_STDERR,
                  "Unable to allocate client attribute, failed to generate connecting directory "
                  "entry for the path:%s\n",
                  ARGDESC_STRING, sv->sv_name);
        return 5;
    }
    // A flat copy: pointers the old attributes own now belong to merged, which is why only the old
    // shell is freed below.
    memcpy(merged, node->attrs, uca_sizeof());
    uca_set_direntry(merged, sv->sv_dirlist);
    forget_list(sv);
    // The node's entries go after this climb's, where the climb lacks them.
    set_list(sv, node->list);
    node->list = nullptr;
    if (merge_index_entries(sv, merged))
        qvrdmpix_set_tape_position(0, 0);
    free_shell(node->attrs);
    node->attrs = merged;
    // The merge took the list out of merged and left the result in sv; from here the node owns it.
    node->list = sv->sv_dirlist;
    node->context = sv;
    forget_list(sv);
    return 0;
}

int register_conndir(sv_t *sv)
{
    // Here 3 means that no node has this path, and a new one is made.
    if (!conndir_nodes.empty() && merge_conndir_node(sv) != 3)
        return 3;
    uca *attrs = uca_alloc();
    if (!attrs) {
        if (!conndir_nodes.empty())
            msg_print(101243, 15012, MSG_STDERR,
                      "Unable to allocate client attribute, failed to generate connecting "
                      "directory entry for the path:%s\n",
                      ARGDESC_STRING, sv->sv_name);
        else
            msg_print(75156, 15012, MSG_STDERR,
                      "Unable to allocate client attribute, file not saved: %s\n", ARGDESC_STRING,
                      sv->sv_name);
        free_list(sv->sv_dirlist);
        forget_list(sv);
        return 5;
    }
    const int rc = ca_setup(sv, nullptr, attrs);
    // From ca_setup 3 means success, unlike the 3 of merge_conndir_node above.
    if (rc != 3) {
        free_list(sv->sv_dirlist);
        forget_list(sv);
        uca_free(attrs);
        return rc;
    }
    // The set-up moved sv's list into attrs; it is taken out again because the node keeps list and
    // attributes apart.
    void *list = uca_direntry(attrs);
    uca_set_direntry(attrs, nullptr);
    conndir_nodes.push_back(conndir_node{sv, sv->sv_name, attrs, list});
    return rc;
}

// For "/x/y" this registers "/x/" with the entry "y/", then "/" with "x/", and stops. It leaves
// sv's name and list changed; open_conndir_data puts them back.
void gen_sibling_conndirs(sv_t *sv, char *path)
{
    const char sep = qvr_dirsep();
    while (strcmp(path, "/") != 0 && path[0]) {
        // The list held here is the caller's (kept by open_conndir_data).
        forget_list(sv);
        std::string child;
        const std::string was = path;
        if (!to_parent(path, LINE_MAX, &child)) {
            msg_print(101244, 2, MSG_STDERR,
                      "No memory for getting parent directory, dir [%s] is not saved; err=%s\n",
                      ARGDESC_STRING, path, ARGDESC_ERRSTR, strerror(ENOMEM));
            return;
        }
        // A path that is its own parent would keep the loop going forever.
        if (was == path)
            return;
        set_name(sv, path);
        append_entry(sv, child, sep);
        merge_from_index(sv);
        register_conndir(sv);
    }
}

void open_conndir_data(sv_t *sv, const char *path)
{
    const char sep = qvr_dirsep();
    const std::string name = sv->sv_name;
    // While a sibling is climbed, this local is the only holder of the caller's list.
    void *list = sv->sv_dirlist;
    FILE *f = open_conn_dir_data_file(sv, path);
    if (!f) {
        DPRINTF(3, "Couldn't open conndir data file, assuming no conndirs\n");
        return;
    }
    std::vector<char> line(LINE_MAX);
    while (fgets(line.data(), static_cast<int>(line.size()), f)) {
        const size_t n = strlen(line.data());
        if (n && line[n - 1] == '\n')
            line[n - 1] = '\0';
        DPRINTF(9, "sibling found %s\n", line.data());
        const char *l = line.data();
        if (!*l)
            continue;
        // l[2] is read only after l[1] matched, so a line of one character is not read past its
        // end.
        const bool absolute = l[0] == sep || l[0] == '/' || (l[1] == '/' && l[2] == sep);
        if (absolute) {
            gen_sibling_conndirs(sv, line.data());
            continue;
        }
        // A name holding a separator would list a path, not an entry.
        if (strchr(l, sep) || strchr(l, '/'))
            continue;
        // An earlier sibling climb may have left sv at another directory, so name and list are put
        // back before the entry is added.
        set_name(sv, name);
        set_list(sv, list);
        append_entry(sv, l, sep);
        // The first entry added to an empty list changes its head.
        list = sv->sv_dirlist;
    }
    set_name(sv, name);
    set_list(sv, list);
    close_conn_dir_data_file(f);
}

int gen_alias_conndirs(const char *alias, sv_t *sv)
{
    void *const kept_setup = ca_setup_func;
    const char sep = qvr_dirsep();
    sv->sv_name = getName();
    set_name(sv, alias ? alias : "/");
    forget_list(sv);
    open_conndir_data(sv, alias);
    int result = 1;
    while (strcmp(sv->sv_name, "/") != 0 && sv->sv_name[0]) {
        std::string child;
        std::string dir = sv->sv_name;
        // Padded to its full room because to_parent writes in place; later uses go through
        // c_str(), which stops at the first null.
        dir.resize(LINE_MAX - 1);
        if (!to_parent(dir.data(), LINE_MAX - 1, &child)) {
            msg_print(101242, 15012, MSG_STDERR,
                      "Unable to allocate parent directory while generating connecting "
                      "directories: %s\n",
                      ARGDESC_ERRSTR, strerror(ENOMEM));
            result = 0;
            break;
        }
        // A name that has no parent (a relative one) ends the climb.
        if (strcmp(dir.c_str(), sv->sv_name) == 0)
            break;
        set_name(sv, dir.c_str());
        // The data file's relative names may already stand here; the
        // save's own child is listed whatever they were.
        bool listed = false;
        nde_init();
        for (void *e = sv->sv_dirlist; e && !listed; e = Nde_funcs.nde_nextentry_func(e))
            listed = names_entry(Nde_funcs.nde_name_func(e), child.c_str(), sep);
        if (!listed)
            append_entry(sv, child, sep);
        merge_from_index(sv);
        register_conndir(sv);
    }
    // One status serves all the records of the pass; without it the first node takes the
    // out-of-memory branch below.
    statattr *st = conndir_dir_status();
    size_t done = 0;
    for (; result && done < conndir_nodes.size(); ++done) {
        conndir_node &n = conndir_nodes[done];
        set_name(sv, n.path);
        set_list(sv, n.list);
        n.list = nullptr;
        uca *attrs = st ? uca_alloc() : nullptr;
        if (!attrs) {
            msg_print(101243, 15012, MSG_STDERR,
                      "Unable to allocate client attribute, failed to generate connecting "
                      "directory entry for the path:%s\n",
                      ARGDESC_STRING, n.path.c_str());
            // Handed back to the node so that drop_registry frees it.
            n.list = sv->sv_dirlist;
            forget_list(sv);
            result = 0;
            break;
        }
        use_conndir_ca_setup();
        // The node's attributes travel in the status argument; the set-up copies them flat into
        // attrs and moves sv's list there, so only the shell is freed next.
        ca_setup(sv, reinterpret_cast<const statattr *>(n.attrs), attrs);
        free_shell(n.attrs);
        n.attrs = nullptr;
        pending_record p{sv, attrs, st};
        pending = &p;
        errinfo *err = qvr_save(save_registered_xdr);
        pending = nullptr;
        uca_free(attrs);
        free_list(sv->sv_dirlist);
        forget_list(sv);
        if (err) {
            err_print(err);
            err_free(err);
            // This also ends the loop: after the first failed record no further directory is
            // saved.
            result = 0;
        }
    }
    drop_registry();
    statattr_free(st);
    ca_setup_func = kept_setup;
    return result;
}

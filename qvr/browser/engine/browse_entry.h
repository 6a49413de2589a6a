// The browse tree: one `browse_entry` per node, its flag bits, paths, sorted child
// lists in which versions of one name stand side by side, and how marks spread.
//
// State: the tree hangs from `recover_state_get()->browse_root` and has no lock; it is
// built and marked by the thread that runs the command. A parent owns its children; an
// entry owns its name, link, new name and name-space data, and with E_DETACHED the
// object in `e_parent`. `e_hint` of a parent is cleared whenever one of its children is
// freed or a same-named entry is inserted beside another, and is loaded and stored
// whole, once per search; a long child list also keeps
// where searches may start (entry_reset_hint), under a lock of its own because the
// retrieval's threads search the tree at once. `entrypath`,
// `entry_dispname` and `flagvalues` answer in static buffers that their next call
// overwrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qvr/browser/engine/index_opaque.h"

struct attr;
struct OSSR_ext_attr_v1;
struct VSS_ext_attr_v5;

constexpr uint32_t E_MARKED = 0x1;
constexpr uint32_t E_PARTIAL = 0x2;
constexpr uint32_t E_VISIBLE = 0x4;
constexpr uint32_t E_HIDDEN = 0x8;
constexpr uint32_t E_HASMARKS = 0x10;
constexpr uint32_t E_MOUNTED = 0x20;
constexpr uint32_t E_DETACHED = 0x40;
constexpr uint32_t E_INRLIST = 0x80;
constexpr uint32_t E_HANDLED = 0x100;
constexpr uint32_t E_BYFILEID = 0x200;
constexpr uint32_t E_RESERVED400 = 0x400;
constexpr uint32_t E_FULLPATH = 0x800;
constexpr uint32_t E_EXPANDING = 0x1000;
constexpr uint32_t E_PW1 = 0x2000;
constexpr uint32_t E_PW2 = 0x4000;
constexpr uint32_t E_COMPRESSASM = 0x8000;
constexpr uint32_t E_SHARE = 0x10000;
constexpr uint32_t E_TOPLEVEL = 0x20000;
constexpr uint32_t E_SKIPPED = 0x40000;
constexpr uint32_t E_NDMP = 0x80000;
constexpr uint32_t E_PLACEHOLDER = 0x400000;
constexpr uint32_t E_UNDERHIDDEN = 0x800000;

// Low byte of `e_type`.
constexpr uint64_t ET_REGULAR = 1, ET_DIR = 2, ET_BLOCK = 3, ET_CHAR = 4, ET_SYMLINK = 5,
                   ET_SOCKET = 6, ET_FIFO = 8;
constexpr uint64_t ET_HAS_ACL = 0x20000000;
constexpr uint64_t ET_MBS_DECIDED = 0x2000000;

// Client name spaces that carry entry data.
constexpr uint32_t NS_FS = 1, NS_NT = 2, NS_MSSQL = 5, NS_MSEXCH = 6, NS_NOTES = 7, NS_SYBASE = 8,
                   NS_NT2 = 10, NS_MEDI = 11;

// Application flag bits of the Windows and application records.
constexpr uint64_t APPF_CONTAINER = 0x10000000;
constexpr uint64_t APPF_HIDDEN = 0x8000;
constexpr uint64_t NTATTR_DIRECTORY = 0x10;

// Name space 1: the seven words in this order.
struct fs_entry_data {
    uint64_t mode, nlink, uid, blocks, fsid, fileid, atime;
};

// Name spaces 2, 5 to 8, 10 and 11 share the first words: attribute word, application
// flag word, then the kind's own.
struct app_entry_data {
    uint64_t attrs;
    uint64_t appflags;
    uint64_t apptype;  // 5, 6: application type; 11: kind
    char *objinfo;     // owned
    uint32_t copyid[2];
    VSS_ext_attr_v5 *vss;    // VSS properties, owned (name space 2)
    OSSR_ext_attr_v1 *ossr;  // OSSR properties, owned (name space 2)
    attr *nt_attrs;          // owned (name space 2)
    MSSQL_Opaque *mssql;     // decoded opaque data, owned (name space 5)
    MSEXCH_Opaque *exch;     // decoded opaque data, owned (name space 6)
    medi_meta_r3 *medi;      // MEDITECH metadata of any of its three records, owned (11)
};

struct browse_entry {
    char *e_name;
    uint32_t e_flags;
    uint64_t e_type;
    uint32_t e_namespace;
    uint64_t e_group;
    int64_t e_size;
    time_t e_mtime;
    time_t e_ctime;
    time_t e_savetime;
    char *e_link;
    browse_entry *e_parent;
    browse_entry *e_next;
    browse_entry *e_child;
    browse_entry *e_rlinks;
    browse_entry *e_hashnext;
    browse_entry **e_hint;
    void *e_data;  // fs_entry_data or app_entry_data by name space; owned
    char *e_newname;
    uint64_t e_recid;
    uint64_t e_recsize;
    browse_entry *e_rlistnext;
};

// Frees one entry (not its children or siblings); clears the parent's hint, and
// `browse_root` when it is the root. Absent is allowed.
void freeentry(browse_entry *ep);
// Frees the list, every subtree first, and sets the link to none.
void freeentries(browse_entry **link);

bool is_fs_namespace(uint32_t ns);
bool entry_isdir(const browse_entry *ep);
bool entry_iscontainer(const browse_entry *ep);
bool entry_ishidden(const browse_entry *ep);
bool entry_has_subdirs(const browse_entry *ep);
// The data record of name space 1, or none for another name space or no data.
fs_entry_data *entry_fsdata(const browse_entry *ep);
// The data record of the Windows and application name spaces, or none.
app_entry_data *entry_appdata(const browse_entry *ep);
uint64_t entry_get_gid(const browse_entry *ep);
void entry_set_gid(browse_entry *ep, uint64_t gid);
uint64_t entry_get_cloneid(const browse_entry *ep);
void entry_set_cloneid(browse_entry *ep, uint64_t id);
uint64_t entry_get_appflags(const browse_entry *ep);
// Stores a copy of the list (name space 2 only), freeing the old one.
void set_nt_attrs(browse_entry *ep, const attr *list);
const attr *get_nt_attrs(const browse_entry *ep);
// The VSS and OSSR property records of a name-space-2 entry (none for another name
// space). A setter takes the record over and frees the one it replaces through its XDR
// routine; on an entry of another name space it frees the record it was given.
VSS_ext_attr_v5 *get_vss_props(const browse_entry *ep);
OSSR_ext_attr_v1 *get_ossr_props(const browse_entry *ep);
void set_vss_props(browse_entry *ep, VSS_ext_attr_v5 *props);
void set_ossr_props(browse_entry *ep, OSSR_ext_attr_v1 *props);

// The entry's browse path into buf at pos (bounded by size) and buf + pos, or none
// when there is no buffer or the path does not fit: a too deep path is never cut.
char *entrypath_buf(const browse_entry *ep, char *buf, size_t size, size_t pos);
// The path in a static buffer (valid until the next call); none when it does not fit.
char *entrypath(const browse_entry *ep);
// The name to show in listings ("C:" for a drive under a Windows root); static.
const char *entry_dispname(const browse_entry *ep);

void set_eflag(browse_entry *ep, uint32_t flags, int whole);
void clr_eflag(browse_entry *ep, uint32_t flags, int whole);
// Marks through the name space's mark handler, then flags every ancestor E_HASMARKS.
void mark_entry(browse_entry *ep, uint32_t flags, int whole);
void unmark_entry(browse_entry *ep);
void unmark_all_child_entries(browse_entry *ep);
int any_marked_entries(const browse_entry *ep);
int any_marked_parents(const browse_entry *ep);
int any_marked_siblings(const browse_entry *ep);
void clr_hasmarks(browse_entry *ep);
void set_parents_eflag(browse_entry *ep, uint32_t flags);
int parent_has_unmarked_child(const browse_entry *ep);
void mark_recover_parents(browse_entry *ep);
int any_child_eflag(const browse_entry *ep, uint32_t flags);
int propagate_full_mark(browse_entry *ep);
void recompute_parent_marks(browse_entry *ep);

// 0 equal; in the Windows-style name spaces a container compares by the part of its
// name before the first ":", ignoring case unless exact.
int entry_namecmp(const browse_entry *ep, const char *name, int exact);
// A link position in the parent's child list; *match is 0 (exact match there), -1
// (a match ignoring case there) or 1 (the name belongs there). Moves the parent's hint.
browse_entry **findchild(const char *name, browse_entry *parent, int *match);
// Forgets where searches of the parent's child list stopped and may start: whatever takes
// a child out of the list, moves or reorders children, or replaces the list calls it (an
// insertion through dirsortadd need not). Absent is allowed.
void entry_reset_hint(browse_entry *parent);
int entry_sortcmp(const browse_entry *a, const browse_entry *b);
// Sorts the array and links it into a sibling chain (merging duplicates when merge is
// set; merged-away entries are freed). Returns the head, or none for count < 1.
browse_entry *sortentries(browse_entry **array, int count, int merge);
// Inserts ep (with its subtree) into the parent's children; returns the entry that now
// stands for it, which may be an existing twin (ep is then freed).
browse_entry *dirsortadd(browse_entry *parent, browse_entry *ep);

// Names of the set flags among MARKED, HASMARKS, PARTIAL and VISIBLE, or "NIL"; static.
const char *flagvalues(const browse_entry *ep);
void printentry(int level, const browse_entry *ep);

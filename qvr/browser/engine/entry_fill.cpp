// Entries filled from Windows attributes, XBSA object descriptors and MEDITECH
// records, with the application data their opaque bytes hold.
#include "qvr/browser/engine/entry_fill.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "liblocal/fs/qjpath.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/index_opaque.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/savestream/snapattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Which data record a name space's entries carry: 0 none, 1 file system, 2 the
// Windows and application record.
int data_kind(uint32_t ns)
{
    // A name space in neither test gets 0, so holds_other_record refuses any entry that already
    // has a data record under such a name space.
    if (ns == NS_FS)
        return 1;
    if (ns == NS_NT || (ns >= NS_MSSQL && ns <= NS_SYBASE) || ns == NS_NT2 || ns == NS_MEDI)
        return 2;
    return 0;
}

// An entry whose data record is of another kind would be read as the wrong one.
bool holds_other_record(const browse_entry *ep, int kind)
{
    // An entry with no data record yet passes whatever its name space, since there is nothing to
    // misread. An NS_FS entry with a record gives kind 1, so a caller asking for kind 2 is turned
    // away.
    return ep->e_data && data_kind(ep->e_namespace) != kind;
}

// Decodes len bytes into *obj (zeroed first); on failure what was decoded is freed.
template <typename T>
bool decode_bytes(bool_t (*proc)(XDR *, T *), const char *bytes, uint32_t len, T *obj)
{
    // Zeroed fields let the XDR routine allocate what it decodes, and let the freeing pass below
    // skip pointers that the decoding never reached.
    memset(obj, 0, sizeof *obj);
    // The upper bound matters because the stream length is passed as an int: 0x80000000 would turn
    // negative. The object is already zeroed here, so a refused input leaves it empty.
    if (!bytes || len == 0 || len > 0x7fffffffu)
        return false;
    XDR x{};
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes), static_cast<int>(len), XDR_DECODE);
    if (proc(&x, obj))
        return true;
    // A failed decode may have allocated some members before it stopped. The same routine run with
    // XDR_FREE releases them, and the second memset removes the pointers left behind, so callers
    // free just the outer record.
    XDR f{};
    f.x_op = XDR_FREE;
    proc(&f, obj);
    memset(obj, 0, sizeof *obj);
    return false;
}

// Releases the members through the XDR routine, then the record itself, which must come from
// malloc or calloc. The pointer is taken by reference and nulled, so a field can be freed and then
// given a new record; null is accepted.
template <typename T>
void free_decoded(bool_t (*proc)(XDR *, T *), T *&obj)
{
    if (!obj)
        return;
    XDR f{};
    f.x_op = XDR_FREE;
    proc(&f, obj);
    free(obj);
    obj = nullptr;
}

// Marks both the flag word and the Windows attribute word, because nt_fillentry takes either bit
// as the sign of a directory. A null record is passed over, so callers need not test for it.
void set_container(app_entry_data *d)
{
    if (d) {
        d->appflags |= APPF_CONTAINER;
        d->attrs |= NTATTR_DIRECTORY;
    }
}

// A null s counts as empty. The length test comes first so that s + n - t can't point before the
// start of the text.
bool ends_with_ci(const char *s, const char *tail)
{
    size_t n = s ? strlen(s) : 0, t = strlen(tail);
    return n >= t && strcasecmp(s + n - t, tail) == 0;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts the prefix followed directly by a backslash, or with exactly four hex digits between
// them: 9 + 4 + 1 = 14 characters, as in "#XKW-cnt#0A1F\". The length is checked before name[13]
// and the digits are read, which keeps those reads inside the text.
bool is_mailbox_container(const char *name)
{
    if (strcmp(name, "#XKW-cnt#\\") == 0)
        return true;
    if (strlen(name) != 14 || strncmp(name, "#XKW-cnt#", 9) != 0 || name[13] != '\\')
        return false;
    for (int i = 9; i < 13; i++)
        if (!is_hex(name[i]))
            return false;
    return true;
}

// Tells exch_classify to leave the stored type alone. It differs from -1, which is stored as a
// type.
constexpr int64_t EXCH_UNSET = -2;

// The name decides first, then the parent's stored type, so a parent must be classified before its
// children. For example "Information Store" below a parent of type 0 gets 22, its child gets 31, a
// child of that with resource type "DbPrivate" gets 33 and with an unlisted one 32, and an ".edb"
// path below the 32 gets 45.
int64_t exch_code(const browse_entry *ep, const qxbsa_objectdescriptor_s *desc, bool *hidden)
{
    const char *name = ep->e_name ? ep->e_name : "";
    if (strcmp(name, "/") == 0)
        return 0;
    if (is_mailbox_container(name)) {
        *hidden = true;
        return 49;
    }
    if (!ep->e_parent)
        return EXCH_UNSET;
    const app_entry_data *pd = entry_appdata(ep->e_parent);
    // A parent without a data record counts as type 0, so its children are matched against the
    // top-level names.
    int64_t parent = pd ? static_cast<int64_t>(pd->apptype) : 0;
    // The suffix tests below use the descriptor's path when there is one and fall back to the
    // entry's name.
    const char *path = desc && desc->name.path_name ? desc->name.path_name : name;
    const char *rtype = desc && desc->resource_type ? desc->resource_type : "";
    switch (parent) {
    case 0: {
        static const struct {
            const char *name;
            int code;
        } tops[] = {{"Information Store", 22},        {"Private Mailboxes", 23},
                    {"Public Folder Trees", 24},      {"Key Management Service", 25},
                    {"Site Replication Service", 26}, {"Snapshot", 28}};
        // The comparison is exact, including case; a name outside the table becomes 27, whose
        // children get 31 like those of the listed stores.
        for (const auto &t : tops)
            if (strcmp(name, t.name) == 0)
                return t.code;
        return 27;
    }
    case 22:
    case 25:
    case 26:
    case 27:
    case 28:
        return 31;
    case 23:
        return 35;
    case 24:
        return 38;
    case 31:
        // The suffix is tested before the resource type, so a ".log" path is 48 even when its
        // resource type is "DbPrivate".
        if (ends_with_ci(path, ".log"))
            return 48;
        if (strcmp(rtype, "DbPrivate") == 0)
            return 33;
        if (strcmp(rtype, "DbPublic") == 0)
            return 34;
        return 32;
    case 32:
        if (ends_with_ci(path, ".edb"))
            return 45;
        if (ends_with_ci(path, ".stm"))
            return 46;
        if (ends_with_ci(path, ".pat"))
            return 47;
        return EXCH_UNSET;
    case 35:
    case 37:
        // Type 37 can nest: a container below a 37 is again 37, and anything else there is 41. The
        // case for 36 works the same way with 42. What entry_iscontainer reads must therefore be
        // set before the entry is classified.
        return entry_iscontainer(ep) ? 37 : 41;
    case 36:
        return entry_iscontainer(ep) ? 36 : 42;
    case 38:
        return 36;
    default:
        // Stored as all ones in the unsigned field and read back as -1, so the children of such an
        // entry end up here too, unless their name alone decides.
        return -1;
    }
}

// The Exchange item data of an object of type 4, or the check of type 2's.
void exch_opaque(const qxbsa_objectdescriptor_s *desc, app_entry_data *d)
{
    DPRINTF(5, "%s(%d) looking for opaque data %s \n", __FILE__, __LINE__,
            desc->description ? desc->description : "");
    if (!desc->opaque_val || desc->opaque_len == 0)
        return;
    const char *path = desc->name.path_name ? desc->name.path_name : "";
    size_t plen = strlen(path);
    // Type 2 is decoded just to see whether it decodes and is then dropped. Type 4 is kept unless
    // its path ends in "/"; every other type returns before any decoding.
    bool keep = false;
    if (desc->object_type == 2)
        keep = false;
    else if (desc->object_type == 4 && !(plen && path[plen - 1] == '/'))
        keep = true;
    else
        return;
    auto *rec = static_cast<MSEXCH_Opaque *>(calloc(1, sizeof(MSEXCH_Opaque)));
    if (!rec) {
        fprintf(stderr, "%s(%d) malloc for opaque data failed\n", __FILE__, __LINE__);
        return;
    }
    // decode_bytes has already released the members on failure, so a plain free of the outer
    // record is enough.
    if (!decode_bytes(xdr_MSEXCH_Opaque, desc->opaque_val, desc->opaque_len, rec)) {
        fprintf(stderr, "%s(%d)xdr_MSEXCH_Opaque failed\n", __FILE__, __LINE__);
        free(rec);
        return;
    }
    DPRINTF(5, "%s(%d) Processing opaque data success %s \n", __FILE__, __LINE__,
            desc->description ? desc->description : "");
    // Ownership passes to the entry's data record, after the item data of an earlier fill is
    // freed. Without a data record, or for type 2, the decoded copy is released at once.
    if (keep && d) {
        free_decoded(xdr_MSEXCH_Opaque, d->exch);
        d->exch = rec;
    } else {
        free_decoded(xdr_MSEXCH_Opaque, rec);
    }
}

// SQL Server objects that are not containers keep their decoded opaque data.
void mssql_opaque(const qxbsa_objectdescriptor_s *desc, app_entry_data *d)
{
    // Object type 3 is the one bsa_fillentry marks as a container.
    if (!d || desc->object_type == 3 || !desc->opaque_val || desc->opaque_len == 0)
        return;
    auto *rec = static_cast<MSSQL_Opaque *>(calloc(1, sizeof(MSSQL_Opaque)));
    if (!rec)
        return;
    if (!decode_bytes(xdr_MSSQL_Opaque, desc->opaque_val, desc->opaque_len, rec)) {
        free(rec);
        return;
    }
    // The earlier record is freed once the new one has decoded, so a failure above leaves d->mssql
    // as it was.
    free_decoded(xdr_MSSQL_Opaque, d->mssql);
    d->mssql = rec;
}

// The metadata of a MEDITECH object: its record's type picks one of three forms, all
// kept in the widest one (the others are its leading part).
void medi_meta(const saverec *sr, app_entry_data *d)
{
    auto *rec = static_cast<medi_meta_r3 *>(calloc(1, sizeof(medi_meta_r3)));
    if (!rec)
        return;
    const char *bytes = sr->sr_cattr.clientattr_val;
    uint32_t len = sr->sr_cattr.clientattr_len;
    bool ok = false;
    // The narrower forms decode into the nested leading part, and the members beyond it keep the
    // zeros from calloc. Those zeros are what allow the widest routine to free any of the three
    // forms later.
    if (sr->sr_catype == MEDI_META_R1)
        ok = decode_bytes(xdr_medi_meta_r1, bytes, len, &rec->r2.r1);
    else if (sr->sr_catype == MEDI_META_R2)
        ok = decode_bytes(xdr_medi_meta_r2, bytes, len, &rec->r2);
    else
        ok = decode_bytes(xdr_medi_meta_r3, bytes, len, rec);
    if (!ok) {
        free(rec);
        msg_print(103558, 0, MSG_STDERR, "decode_magic_data failed\n");
        return;
    }
    free_decoded(xdr_medi_meta_r3, d->medi);
    d->medi = rec;
}

}  // namespace

namespace {

// A deep copy through the record's own XDR routine, so that the entry owns every
// list and text of it; none when it does not encode.
template <typename T>
T *xdr_copy(bool_t (*proc)(XDR *, T *), const T *src)
{
    if (!src)
        return nullptr;
    // The cast is there because an XDR routine takes a mutable pointer even when it encodes.
    return static_cast<T *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(proc), const_cast<T *>(src), sizeof(T)));
}

// Moves the fields an older VSS version shares with the property record into a new
// one; the shell of the copy is freed, what moved is the record's.
template <typename T>
VSS_opaque_props *props_from(T *copy, bool_t (*proc)(XDR *, T *))
{
    // The copy is consumed on every path: it is null already, freed when the new record can't be
    // allocated, or emptied and freed at the end. Callers must not touch it afterwards.
    if (!copy)
        return nullptr;
    auto *p = static_cast<VSS_opaque_props *>(calloc(1, sizeof(VSS_opaque_props)));
    if (!p) {
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(proc), copy);
        return nullptr;
    }
    VSS_ext_attr_v4 &v = p->v4;
    v.h = copy->h;
    // Each member moved is cleared in the copy straight away; otherwise the freeing pass at the
    // end would release memory the new record now points to.
    copy->h = vss_head{};
    v.vals = copy->vals;
    copy->vals = nullptr;
    // The member test is made at compile time, so one body serves versions 1 to 4. A version that
    // lacks a member skips the block, and calloc leaves the matching field zero.
    if constexpr (requires { copy->deps; }) {
        v.deps = copy->deps;
        copy->deps = nullptr;
    }
    if constexpr (requires { copy->level; }) {
        v.t1 = copy->t1;
        v.level = copy->level;
        v.t3 = copy->t3;
        v.t4 = copy->t4;
        v.al = copy->al;
        copy->t1 = copy->level = copy->t3 = copy->t4 = nullptr;
        copy->al = nullptr;
    }
    if constexpr (requires { copy->ssname2; }) {
        v.ssname2 = copy->ssname2;
        copy->ssname2 = nullptr;
    }
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(proc), copy);
    return p;
}

// The VSS properties of extended types 4 and 5 as a property record of the entry's own.
VSS_opaque_props *copy_vss_props(const ntextattr &ext)
{
    const nt_ext_pair *pair = ext.v.pair;
    if (!pair || !pair->props)
        return nullptr;
    // This type points directly at a version 1 record. Otherwise the pointer leads to a tagged
    // union whose vssexttype selects the version.
    if (ext.ntexttype == NTEXT_VSS1)
        return props_from(xdr_copy(xdr_VSS_ext_attr_v1,
                                   static_cast<const VSS_ext_attr_v1 *>(pair->props)),
                          xdr_VSS_ext_attr_v1);
    const auto *u = static_cast<const vssextattr *>(pair->props);
    switch (u->vssexttype) {
    case VSSEXT_V1:
        return props_from(xdr_copy(xdr_VSS_ext_attr_v1, u->u.v1), xdr_VSS_ext_attr_v1);
    case VSSEXT_V2:
        return props_from(xdr_copy(xdr_VSS_ext_attr_v2, u->u.v2), xdr_VSS_ext_attr_v2);
    case VSSEXT_V3:
        return props_from(xdr_copy(xdr_VSS_ext_attr_v3, u->u.v3), xdr_VSS_ext_attr_v3);
    case VSSEXT_V4:
        return props_from(xdr_copy(xdr_VSS_ext_attr_v4, u->u.v4), xdr_VSS_ext_attr_v4);
    case VSSEXT_V5:
        // Version 5 already has the form of the property record, so a deep copy is enough and
        // nothing needs moving.
        return xdr_copy(xdr_VSS_opaque_props, u->u.v5);
    default:
        return nullptr;
    }
}

// Returns a deep copy for the one version handled here, OSSREXT_V1; a missing pair, missing
// properties or another version gives none.
OSSR_opaque_props *copy_ossr_props(const ntextattr &ext)
{
    const nt_ext_pair *pair = ext.v.pair;
    const auto *e = pair ? static_cast<const ossr_extattr *>(pair->props) : nullptr;
    return e && e->ossr_exttype == OSSREXT_V1 ? xdr_copy(xdr_OSSR_opaque_props, e->v1) : nullptr;
}

}  // namespace

uint32_t nt_fillentry(const saverec *sr, const uca *attrs, browse_entry *ep)
{
    // The test comes before any write, so a refused entry is left unchanged.
    if (!sr || !attrs || !ep || holds_other_record(ep, 2))
        return FILL_UNKNOWN_TYPE;
    DPRINTF(5, "nt_fillentry(%s)\n", sr->sr_filename ? sr->sr_filename : "");
    ep->e_namespace = NS_NT;
    app_entry_data *d = entry_appdata(ep);
    uint32_t ntattr = uca_ntattr(attrs), qjattr = uca_qjattr(attrs);
    if (d) {
        d->attrs = ntattr;
        d->appflags = qjattr;
    }
    ep->e_size = static_cast<int64_t>(uca_size(attrs));
    ep->e_mtime = static_cast<time_t>(uca_mtime(attrs));
    ep->e_ctime = static_cast<time_t>(uca_ctime(attrs));
    bool dir = (ntattr & NTATTR_DIRECTORY) || (qjattr & APPF_CONTAINER);
    // The low byte holds the kind of entry; the higher bits of e_type are carried over.
    ep->e_type = (ep->e_type & ~0xffULL) | (dir ? ET_DIR : ET_REGULAR);
    // A directory whose attributes give no size takes the size of the save record instead, if that
    // one is not zero.
    if (dir && ep->e_size == 0 && sr->sr_size)
        ep->e_size = static_cast<int64_t>(sr->sr_size);
    uint64_t t = sr->sr_catype;
    // For the three listed attribute types the flags come from the first module name in sr_ar. For
    // the others they come from bits of qjattr: 0x3000000, for instance, sets both E_COMPRESSASM
    // and E_PW1.
    if (t != 0x11168803 && t != 0x11168802 && t != 0x02111688) {
        if (qjattr & 0x1000000)
            ep->e_flags |= E_COMPRESSASM;
        if (qjattr & 0x2000000)
            ep->e_flags |= E_PW1;
        if (qjattr & 0x4000000)
            ep->e_flags |= E_PW2;
        if (qjattr & 0x80000)
            ep->e_flags |= E_MOUNTED;
    } else if (sr->sr_ar && sr->sr_ar->ar_name && *sr->sr_ar->ar_name) {
        const char *module = *sr->sr_ar->ar_name;
        if (strcmp(module, "pw1") == 0)
            ep->e_flags |= E_PW1;
        else if (strcmp(module, "pw2") == 0)
            ep->e_flags |= E_PW2;
        else if (strcmp(module, "compressasm") == 0)
            ep->e_flags |= E_COMPRESSASM;
    }
    if (uca_is_hardlink(attrs)) {
        const char *link = uca_hardlink_path(attrs);
        // An empty path leaves an earlier link in place; otherwise the old text is freed before
        // the copy is stored.
        if (link && link[0]) {
            free(ep->e_link);
            ep->e_link = strdup(link);
        }
    }
    // A failed copy leaves the entry without the property, as if none was saved.
    if (uca_is_vssextattr(attrs)) {
        if (VSS_opaque_props *p = copy_vss_props(attrs->u.nt.nt_ext))
            set_vss_props(ep, p);
    } else if (uca_is_ossr_extattr(attrs)) {
        if (OSSR_opaque_props *p = copy_ossr_props(attrs->u.nt.nt_ext))
            set_ossr_props(ep, p);
    }
    const char *name = ep->e_name;
    // For a name starting with two backslashes, not followed by a dot, the next sibling is hidden
    // when it has the same name in any case: "\\srv\vol" hides a following "\\SRV\Vol". One
    // neighbour is compared, so equal names have to be adjacent in the list.
    if (name && strncmp(name, "\\\\", 2) == 0 && name[2] != '.' && ep->e_next &&
        ep->e_next->e_name && strcasecmp(ep->e_next->e_name, name) == 0)
        ep->e_next->e_flags |= E_HIDDEN;
    DPRINTF(5, "   exit nt_fillentry(%s)\n", sr->sr_filename ? sr->sr_filename : "");
    return 0;
}

uint32_t bsa_fillentry(const saverec *sr, const qxbsa_objectdescriptor_s *desc, browse_entry *ep)
{
    if (!sr || !desc || !ep || holds_other_record(ep, 2))
        return FILL_UNKNOWN_TYPE;
    app_entry_data *d = entry_appdata(ep);
    if (desc->object_type == 3)
        set_container(d);
    uint32_t ns = bsa_decode_namespace_owner(desc->resource_type ? desc->resource_type : "");
    // A name space without this data record would lose or misread what it holds.
    if (data_kind(ns) == 2 || !ep->e_data)
        ep->e_namespace = ns;
    // The size arrives as two halves with left as the high one: left 1 and right 0 give
    // 4294967296. Widening before the shift keeps the high half from being lost.
    ep->e_size = static_cast<int64_t>((static_cast<uint64_t>(desc->size.left) << 32) |
                                      desc->size.right);
    // The branches follow the name space decoded from the descriptor, which can differ from the
    // one the entry kept above.
    if (ns == NS_MSSQL) {
        if (d) {
            qxbsa_copyid_t id{};
            if (decode_bytes(xdr_qxbsa_copyid_t, sr->sr_fid.fileid_val, sr->sr_fid.fileid_len,
                             &id)) {
                d->copyid[0] = id.left;
                d->copyid[1] = id.right;
            } else {
                // Bytes that don't decode give a zero copy id, so an id from an earlier fill does
                // not linger.
                d->copyid[0] = d->copyid[1] = 0;
            }
            free(d->objinfo);
            d->objinfo = desc->object_info ? strdup(desc->object_info) : nullptr;
        }
        mssql_opaque(desc, d);
    } else if (ns == NS_MSEXCH) {
        exch_opaque(desc, d);
    }
    return 0;
}

uint32_t medi_fillentry(const saverec *sr, const uca *attrs, browse_entry *ep)
{
    (void)attrs;
    if (!sr || !ep) {
        fprintf(stderr, "medi_fillentry invalid arguments.\n");
        return FILL_UNKNOWN_TYPE;
    }
    if (holds_other_record(ep, 2))
        return FILL_UNKNOWN_TYPE;
    DPRINTF(5, "medi_fillentry(%s)\n", sr->sr_filename ? sr->sr_filename : "");
    ep->e_namespace = NS_MEDI;
    ep->e_size = static_cast<int64_t>(sr->sr_size);
    // The save time of the record stands in for the modification time, and the change time is set
    // to 0.
    ep->e_mtime = static_cast<time_t>(sr->sr_savetime);
    ep->e_ctime = 0;
    app_entry_data *d = entry_appdata(ep);
    uint64_t t = sr->sr_catype;
    int64_t kind = -1;
    // The range test relies on MEDI_META_R3 being the lowest value and MEDI_META_R1 the highest.
    // Kind 3 is stored even when the metadata does not decode.
    if (t >= MEDI_META_R3 && t <= MEDI_META_R1) {
        kind = 3;
        if (d)
            medi_meta(sr, d);
    } else if (t == 0x88888889) {
        // This attribute type stands for containers: the entry named "/" becomes kind 1, any other
        // kind 2. A type outside both tests keeps -1.
        set_container(d);
        kind = ep->e_name && strcmp(ep->e_name, "/") == 0 ? 1 : 2;
    }
    if (d)
        d->apptype = static_cast<uint64_t>(kind);
    DPRINTF(5, "   exit medi_fillentry(%s)\n", sr->sr_filename ? sr->sr_filename : "");
    return 0;
}

void exch_classify(browse_entry *ep, const qxbsa_objectdescriptor_s *desc)
{
    if (!ep)
        return;
    bool hidden = false;
    int64_t code = exch_code(ep, desc, &hidden);
    if (hidden)
        ep->e_flags |= E_HIDDEN;
    app_entry_data *d = entry_appdata(ep);
    // EXCH_UNSET keeps the type already stored, for example for an entry that has no parent and no
    // special name.
    if (d && code != EXCH_UNSET)
        d->apptype = static_cast<uint64_t>(code);
}

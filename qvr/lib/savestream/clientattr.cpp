// Client attribute objects of every platform, decoded from save records, and their accessors.
#include "qvr/lib/savestream/clientattr.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Turns a save record's typed attribute blob into a tagged union and lets callers read or change
// it through accessors that test the tag. uca_get picks a decoder from the record's type, fills
// one arm of the union and sets uca_catype; accessors then use is_unix or is_nt to choose the arm,
// and give a neutral value or do nothing for other kinds. A second tag, the extension type, says
// what the extension payload holds, so it has to be set before a path, list or pair is stored.
// uca_free relies on uca_catype to release the right arm. ca_init publishes the accessors through
// global function pointers, which must be filled before use.
constexpr uint64_t T_ASDF = 0x80000000u, T_DIRCONT = 0x40000000u, T_UTF8 = 0x02000000u,
                   T_AES = 0x01000000u;
// move_dos_flags writes LG_DIR and LG_ASDF as the plain numbers 0x10000000 and 0x20000000, so a
// change here has to be made there too.
constexpr uint32_t LG_DIR = 0x10000000u, LG_ASDF = 0x20000000u, LG_DIRCONT = 0x08000000u,
                   LG_AES = 0x00100000u, LG_BACKUP_API = 0x00800000u;
constexpr uint32_t NT_DIR = 0x10u;

// UCA_FS counts as UNIX because its data starts with the same layout as unixattr, which lets ua()
// and ext() reach both kinds through u.ux.
bool is_unix(const uca *o)
{
    return o->uca_catype == UCA_UNIX || o->uca_catype == UCA_FS;
}
bool is_nt(const uca *o)
{
    return o->uca_catype == UCA_NT || o->uca_catype == UCA_NETWARE;
}
// Valid only after is_unix has said yes; for another kind this would read the bytes of a different
// union arm.
const qvruattr &ua(const uca *o)
{
    return o->u.ux.ua;
}
qvruattr &ua(uca *o)
{
    return o->u.ux.ua;
}
const extattr &ext(const uca *o)
{
    return o->u.ux.ext;
}
extattr &ext(uca *o)
{
    return o->u.ux.ext;
}
// A directory may be marked in either word, so both are tested here and both are cleared in
// uca_set_is_reg.
bool nt_dir(const _ntattr &n)
{
    return (n.ntattr & NT_DIR) || (n.lgattr & LG_DIR);
}

// Any nonzero value of on sets the bit, zero clears it, and the other bits stay as they were.
void flag(uint64_t &word, uint64_t bit, int on)
{
    if (on)
        word |= bit;
    else
        word &= ~bit;
}

// The 32-bit twin exists because a uint64_t reference cannot bind to the 32-bit lgattr word.
void flag32(uint32_t &word, uint32_t bit, int on)
{
    if (on)
        word |= bit;
    else
        word &= ~bit;
}

bool unix_type(uint64_t t)
{
    return t == 0x01060286u || t == 0x03051892u || t == 0x05281983u || t == 0x92051804u ||
           t == UNIXATTR_LEN64;
}

// These types share the layout read by xdr_odosattr; windows_get then adjusts the flags
// differently depending on which one it was.
bool dos_type(uint64_t t)
{
    return t == 0x11168806u || t == 0x11168805u || t == 0x11168803u || t == 0x11168802u ||
           t == 0x02111688u;
}

// Runs one XDR decoder over the blob in memory. A failed decode may leave parts already allocated
// in out, and nothing here releases them: that is left to whoever owns out. Destroying the stream
// frees neither the blob nor the result.
template <typename T>
bool_t decode_blob(const clientattr &blob, bool_t (*f)(XDR *, T *), T *out)
{
    XDR x;
    __qjmo_xdrmem_create(&x, blob.clientattr_val, static_cast<int>(blob.clientattr_len),
                         XDR_DECODE);
    bool_t ok = f(&x, out);
    XDR_DESTROY(&x);
    return ok;
}

// The older DOS forms keep the system's flags in the attribute byte.
void move_dos_flags(_ntattr &n)
{
    // Works from a saved copy because ntattr is cut to its low six bits before the higher ones are
    // tested. For example 0x8050 leaves ntattr 0x10 and adds 0x80000000 and 0x10000000 to lgattr.
    uint32_t a = n.ntattr;
    n.ntattr = a & 0x3F;
    if (a & 0x40)
        n.lgattr |= 0x10000000u;
    if (a & 0x4000)
        n.lgattr |= 0x40000000u;
    if (a & 0x8000)
        n.lgattr |= 0x80000000u;
    if (a & 0x80)
        n.lgattr |= 0x20000000u;
}

// Decodes the Windows family and reports types it cannot decode. From uca_get, only 0x11168804
// gets as far as the last messages: a verbose or debug run prints the type number, otherwise a
// shorter message appears unless the thread has turned it off. The NetWare message ignores that
// switch.
bool_t windows_get(uint64_t type, const clientattr &blob, const char *name, uca *o)
{
    if (type == 0x11168807u) {
        // XDR decoders allocate where they find a null pointer and fill in place where they do
        // not, so the union must be zero first. It also keeps a half-decoded object fit for
        // uca_free.
        memset(&o->u, 0, sizeof o->u);
        return decode_blob(blob, xdr__ntattr, &o->u.nt);
    }
    if (dos_type(type)) {
        memset(&o->u, 0, sizeof o->u);
        if (!decode_blob(blob, xdr_odosattr, o))
            return FALSE;
        _ntattr &n = o->u.nt;
        if (type == 0x11168806u) {
            // In this type the two bits together stand for one other flag: an lgattr of 0x40080000
            // becomes 0x8000. Either bit alone is kept as it is.
            if ((n.lgattr & 0x40000000u) && (n.lgattr & 0x00080000u)) {
                n.lgattr &= ~(0x40000000u | 0x00080000u);
                n.lgattr |= 0x8000u;
            }
        } else if (type != 0x11168805u) {
            move_dos_flags(n);
        }
        return TRUE;
    }
    if (type == 0x56061903u || type == 0x56061904u) {
        char path[QVRPATH_MAX + 1];
        // The name is a list of length-prefixed components, not plain text, so it goes through
        // dosdcl_decode before it can be printed. A missing name counts as empty and prints as
        // "./".
        const char *nm = name ? name : "";
        dosdcl_decode(path, sizeof path, reinterpret_cast<const unsigned char *>(nm), strlen(nm));
        msg_print(31948, 22002, MSG_STDERR, "cannot decode NetWare file `%s'\n", ARGDESC_STRING,
                  path);
        return FALSE;
    }
    // 0x11168804: obsolete.
    if (Vflag > 1 || Debug > 0)
        msg_print(32503, 22002, MSG_STDERR, "unknown type (0x%lx) for file `%s'\n", ARGDESC_LONG,
                  ulongtostr(static_cast<unsigned long>(type)), ARGDESC_STRING, name ? name : "");
    else if (!get_qvr_t_varp()->disable_cattr_mess)
        msg_print(39568, 12022, MSG_STDERR, "obsoleted type for file `%s'\n", ARGDESC_STRING,
                  name ? name : "");
    return FALSE;
}

// Finds the two-pointer record for an extension type, making a zeroed one on first use. Gives null
// when the kind or extension type does not match or memory runs out. A payload that is not null is
// taken to be a pair already, so it must be zero or a real pair when the type is set.
nt_ext_pair *pair_of(uca *o, int32_t type)
{
    if (!is_nt(o) || o->u.nt.nt_ext.ntexttype != type)
        return nullptr;
    nt_ext_pair *&p = o->u.nt.nt_ext.v.pair;
    if (!p)
        p = static_cast<nt_ext_pair *>(calloc(1, sizeof *p));
    return p;
}

// When pair_of gives null, both pointers are dropped without notice and the object has not taken
// them over.
void store_pair(uca *o, int32_t type, void *props, dosdirentry *list)
{
    if (nt_ext_pair *p = pair_of(o, type)) {
        p->props = props;
        p->dirs = list;
    }
}

}  // namespace

uca *uca_alloc()
{
    // Zero filling matters beyond neatness: null pointers tell the XDR routines that there is
    // nothing to free or reuse.
    auto *o = static_cast<uca *>(calloc(1, sizeof(uca)));
    if (o)
        o->uca_catype = get_qvr_t_varp()->client_namespace == 2 ? UCA_NT : UCA_UNIX;
    return o;
}

void uca_free(uca *o)
{
    if (!o)
        return;
    // The kind alone decides which arm is walked, so uca_catype must match what the union really
    // holds.
    switch (o->uca_catype) {
    case UCA_NT:
        xdr__ntattr(&__xdr, &o->u.nt);
        break;
    case UCA_FS:
        xdr_fsattr(&__xdr, &o->u.fs);
        break;
    case UCA_UNIX:
        xdr_unixattr(&__xdr, &o->u.ux);
        break;
    default:
        break;
    }
    free(o);
}

size_t uca_sizeof()
{
    return sizeof(uca);
}

// Reads the type, unwraps application metadata if present, then decodes by type family. The union
// is overwritten without being freed, so the object passed in must not own anything yet. Only one
// layer of metadata is unwrapped.
bool_t uca_get(const saverec *rec, uca *o)
{
    uint64_t type = rec->sr_catype;
    clientattr blob = rec->sr_cattr;
    // Unwrapped into a local copy: the caller's record keeps its own blob.
    app_metadata_t meta{};
    bool have_meta = false;
    if (type == CATYPE_APPMETA) {
        have_meta = true;
        if (!decode_blob(blob, xdr_app_metadata_t, &meta)) {
            // A decode that stopped midway may already have allocated parts of meta, so they are
            // released before leaving.
            xdr_app_metadata_t(&__xdr, &meta);
            return FALSE;
        }
        // With an empty inner blob, the type and blob stay those of the wrapper.
        if (meta.am_cattr.clientattr_val && meta.am_cattr.clientattr_len > 0) {
            type = meta.am_catype;
            blob = meta.am_cattr;
        }
    }
    bool_t ok = FALSE;
    // Zero means no family matched or there was nothing to decode, and the object then keeps the
    // kind it had.
    uint32_t kind = 0;
    if (type == CATYPE_NONE) {
        ok = TRUE;
    } else if (unix_type(type)) {
        memset(&o->u, 0, sizeof o->u);
        ok = decode_blob(blob, xdr_unixattr, &o->u.ux);
        kind = UCA_UNIX;
    } else if (type == 0x12041952u) {
        memset(&o->u, 0, sizeof o->u);
        ok = decode_blob(blob, xdr_fsattr, &o->u.fs);
        kind = UCA_FS;
    } else if (type == 0x11168807u || dos_type(type) || type == 0x11168804u) {
        ok = windows_get(type, blob, rec->sr_filename, o);
        kind = UCA_NT;
    } else if (type == 0x56061903u || type == 0x56061904u) {
        ok = windows_get(type, blob, rec->sr_filename, o);
        kind = UCA_NETWARE;
    }
    // Set even when ok is false, so that uca_free releases a partly decoded arm with the matching
    // routine.
    if (kind)
        o->uca_catype = kind;
    // blob may point into meta, so meta can be released only once decoding is over.
    if (have_meta)
        xdr_app_metadata_t(&__xdr, &meta);
    return ok;
}

// The kind must be right before the call, even when decoding, because it selects the layout and is
// not itself part of the stream. Every kind other than 3 and 5 is handled as a unixattr.
bool_t xdr_qvrattr(XDR *xdrs, uca *o)
{
    if (is_nt(o))
        return xdr__ntattr(xdrs, &o->u.nt);
    return xdr_unixattr(xdrs, &o->u.ux);
}

// Translates between the compact DOS form, with one attribute word, one time and a size before the
// entry list, and the fuller _ntattr in memory.
bool_t xdr_odosattr(XDR *xdrs, uca *o)
{
    _ntattr &n = o->u.nt;
    // The upper 16 bits come from lgattr and the lower 16 from ntattr. Decoding splits them again:
    // 0x40000020 gives lgattr 0x40000000 and ntattr 0x20.
    uint32_t word = (n.lgattr & ~0xFFFFu) | (n.ntattr & 0xFFFFu);
    int64_t mtime = n.nt_mtime;
    uint64_t size = n.nt_size;
    dosdirentry *dirs = n.nt_ext.ntexttype == NTEXT_DIRS ? n.nt_ext.v.dirs : nullptr;
    // Freeing concerns the memory layout, not the stream format, so the full _ntattr routine does
    // it and reaches every extension type.
    if (xdrs->x_op == XDR_FREE)
        return xdr__ntattr(xdrs, &n);
    if (!__qjmo_xdr_uint32_t(xdrs, &word) || !xdr_shorten(xdrs, &mtime) ||
        !xdr_u_shorten(xdrs, &size))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        n.ntattr = word & 0xFFFFu;
        n.lgattr = word & ~0xFFFFu;
        // The stream carries a single time, which therefore serves as all three.
        n.nt_mtime = n.nt_ctime = n.nt_atime = mtime;
        n.nt_size = size;
        n.nt_value = 0;
        // Starts from null so that the decoder builds a new list instead of writing into an old
        // one.
        dirs = nullptr;
    }
    bool_t ok = xdr_dosdirentry(xdrs, &dirs);
    // Done even if reading the list failed: the part that was read is either attached, so that it
    // is freed with the object, or freed at once.
    if (xdrs->x_op == XDR_DECODE) {
        if (nt_dir(n)) {
            n.nt_ext.ntexttype = NTEXT_DIRS;
            n.nt_ext.v.dirs = dirs;
        } else {
            // Entries of something that is no directory have no place.
            dosdirentry_free(dirs);
            n.nt_ext.ntexttype = NTEXT_NONE;
        }
    }
    return ok;
}

// The first byte counts the components, and each follows as a length byte and its characters. The
// first is set off by a colon and later ones by slashes: 3, 1 "C", 3 "TMP", 1 "a" gives "C:TMP/a".
// An empty input or a zero count gives "./".
void dosdcl_decode(char *out, size_t cap, const unsigned char *in, size_t inlen)
{
    if (cap == 0)
        return;
    std::string s;
    unsigned n = inlen > 0 ? in[0] : 0;
    if (n == 0) {
        s = "./";
    } else {
        unsigned copied = 0;
        size_t pos = 1;
        // Ends at the count, at the end of the input or at a zero length, whichever comes first,
        // so a wrong count cannot lead past the input.
        while (copied < n && pos < inlen && in[pos] != 0) {
            size_t len = in[pos++];
            // A length reaching beyond the input is cut to the bytes that remain.
            if (len > inlen - pos)
                len = inlen - pos;
            if (copied == 1)
                s += ':';
            else if (copied > 1)
                s += '/';
            s.append(reinterpret_cast<const char *>(in + pos), len);
            pos += len;
            ++copied;
        }
        // Fewer components than counted leave a trailing separator: a count of 2 with only "C"
        // present gives "C:".
        if (copied < n)
            s += copied == 1 ? ':' : '/';
    }
    // One byte of cap is kept for the terminator, so at most cap - 1 characters are copied.
    size_t m = s.size() < cap - 1 ? s.size() : cap - 1;
    memcpy(out, s.data(), m);
    out[m] = '\0';
}

void set_DisableCattrMess(int flag)
{
    get_qvr_t_varp()->disable_cattr_mess = flag;
}

// UNIX kinds return the whole word, flag bits included, so mask with 0xFF before comparing it with
// 1 or 2. Windows kinds return just those plain codes.
uint64_t uca_type(const uca *o)
{
    if (is_unix(o))
        return ua(o).ua_type;
    if (is_nt(o))
        return nt_dir(o->u.nt) ? 2 : 1;
    return 0;
}

// The low byte holds the file type and the T_ flags sit in the top byte, so 0x80000001 is still a
// regular file. A kind that is neither UNIX nor Windows counts as regular.
bool_t uca_is_reg(const uca *o)
{
    if (is_unix(o))
        return (ua(o).ua_type & 0xFF) == 1;
    if (is_nt(o))
        return !nt_dir(o->u.nt);
    return TRUE;
}

bool_t uca_is_dir(const uca *o)
{
    if (is_unix(o))
        return (ua(o).ua_type & 0xFF) == 2;
    return is_nt(o) && nt_dir(o->u.nt);
}

// Narrower than uca_is_dir: the kind must be 3 and the LG_DIR bit set, while NT_DIR alone is not
// enough.
bool_t uca_is_pc_mtpath(const uca *o)
{
    return o->uca_catype == UCA_NT && (o->u.nt.lgattr & LG_DIR);
}

bool_t uca_is_asdf(const uca *o)
{
    if (is_unix(o))
        return (ua(o).ua_type & T_ASDF) != 0;
    return is_nt(o) && (o->u.nt.lgattr & LG_ASDF);
}

bool_t uca_is_dircont(const uca *o)
{
    if (is_unix(o))
        return (ua(o).ua_type & T_DIRCONT) != 0;
    return is_nt(o) && (o->u.nt.lgattr & LG_DIRCONT);
}

void uca_set_dircont(uca *o, int on)
{
    if (is_unix(o))
        flag(ua(o).ua_type, T_DIRCONT, on);
    else if (is_nt(o))
        flag32(o->u.nt.lgattr, LG_DIRCONT, on);
}

bool_t uca_is_utf8mbt(const uca *o)
{
    return is_unix(o) && (ua(o).ua_type & T_UTF8);
}

void uca_set_utf8mbt(uca *o, int on)
{
    if (is_unix(o))
        flag(ua(o).ua_type, T_UTF8, on);
}

// Kind 5 is left out here and in uca_set_aes, though most other lgattr flags serve both Windows
// kinds.
bool_t uca_get_aes(const uca *o)
{
    if (!o)
        return FALSE;
    if (is_unix(o))
        return (ua(o).ua_type & T_AES) != 0;
    return o->uca_catype == UCA_NT && (o->u.nt.lgattr & LG_AES);
}

void uca_set_aes(uca *o, int on)
{
    if (is_unix(o))
        flag(ua(o).ua_type, T_AES, on);
    else if (o->uca_catype == UCA_NT)
        flag32(o->u.nt.lgattr, LG_AES, on);
}

bool_t uca_is_backup_api(const uca *o)
{
    return is_nt(o) && (o->u.nt.lgattr & LG_BACKUP_API);
}

void uca_set_is_reg(uca *o)
{
    if (is_unix(o)) {
        // Replaces just the type byte and keeps the flags: 0x42000002 becomes 0x42000001.
        ua(o).ua_type = (ua(o).ua_type & ~uint64_t{0xFF}) | 1;
    } else if (is_nt(o)) {
        o->u.nt.ntattr &= ~NT_DIR;
        o->u.nt.lgattr &= ~LG_DIR;
    }
}

// For UNIX kinds the extension's size wins over ua_size, which may hold only the marker
// 0xFFFFFFFF. uca_set_size writes an EXT_BIGFILE size to ea.big.size while this reads ea.size64,
// so the two must share their place.
uint64_t uca_size(const uca *o)
{
    if (is_unix(o)) {
        int32_t t = ext(o).exttype;
        return t == EXT_SIZE64 || t == EXT_BIGFILE ? ext(o).ea.size64 : ua(o).ua_size;
    }
    return is_nt(o) ? o->u.nt.nt_size : 0;
}

// On a UNIX object without an extension, 3000000000 sets ua_size to 0xFFFFFFFF, the type to
// EXT_SIZE64 and size64 to the real size. Setting 100 afterwards puts 100 in ua_size and removes
// the extension again.
void uca_set_size(uca *o, uint64_t size)
{
    if (is_nt(o)) {
        o->u.nt.nt_size = size;
        return;
    }
    if (!is_unix(o))
        return;
    extattr &e = ext(o);
    // The limit is the largest signed 32-bit value. An extension in use for something else, such
    // as a link path, is not replaced.
    if (size > 2147483647u) {
        ua(o).ua_size = 0xFFFFFFFFu;
        if (e.exttype == EXT_NONE) {
            e.exttype = EXT_SIZE64;
            e.ea.size64 = 0;
        }
        if (e.exttype == EXT_SIZE64)
            e.ea.size64 = size;
        else if (e.exttype == EXT_BIGFILE)
            e.ea.big.size = size;
        return;
    }
    ua(o).ua_size = size;
    if (e.exttype == EXT_SIZE64) {
        e.exttype = EXT_NONE;
        e.ea.size64 = 0;
    } else if (e.exttype == EXT_BIGFILE) {
        ua(o).ua_size = 0xFFFFFFFFu;
        e.ea.big.size = size;
    }
}

uint64_t uca_blocks(const uca *o)
{
    return is_unix(o) ? ua(o).ua_blocks : 0;
}

void uca_set_blocks(uca *o, uint64_t blocks)
{
    if (is_unix(o))
        ua(o).ua_blocks = blocks;
}

int64_t uca_mtime(const uca *o)
{
    return is_unix(o) ? ua(o).ua_mtime : is_nt(o) ? o->u.nt.nt_mtime : 0;
}
int64_t uca_atime(const uca *o)
{
    return is_unix(o) ? ua(o).ua_atime : is_nt(o) ? o->u.nt.nt_atime : 0;
}
int64_t uca_ctime(const uca *o)
{
    return is_unix(o) ? ua(o).ua_ctime : is_nt(o) ? o->u.nt.nt_ctime : 0;
}
uint64_t uca_nlink(const uca *o)
{
    return is_unix(o) ? ua(o).ua_nlink : is_nt(o) ? o->u.nt.nt_nlink : 1;
}
// Kinds without a UNIX mode report owner-only access, with no file type bits.
uint64_t uca_mode(const uca *o)
{
    return is_unix(o) ? ua(o).ua_mode : 0700;
}
uint64_t uca_uid(const uca *o)
{
    return is_unix(o) ? ua(o).ua_uid : 0;
}
uint64_t uca_gid(const uca *o)
{
    return is_unix(o) ? ua(o).ua_gid : 0;
}
uint64_t uca_rdev(const uca *o)
{
    return is_unix(o) ? ua(o).ua_rdev : 0;
}
uint64_t uca_fsid(const uca *o)
{
    return is_unix(o) ? ua(o).ua_fsid : 0;
}
uint64_t uca_fileid(const uca *o)
{
    return is_unix(o) ? ua(o).ua_fileid : 0;
}
// True for a UNIX object whose file id is zero; uca_has_fileid, in contrast, looks at the kind
// alone and says yes even then.
bool_t uca_is_xdev_fileno(const uca *o)
{
    return is_unix(o) && ua(o).ua_fileid == 0;
}
bool_t uca_has_fileid(const uca *o)
{
    return is_unix(o);
}

// Kind 5 reports 0 here even when its extension holds a directory list; uca_is_direntry and
// uca_direntry do look at it.
int32_t uca_exttype(const uca *o)
{
    if (is_unix(o))
        return ext(o).exttype;
    return o->uca_catype == UCA_NT ? o->u.nt.nt_ext.ntexttype : 0;
}

// Changes the tag and leaves the payload as it is, so old bits would be read as the new type's
// pointer or value. Call it on an empty payload, and before the setters that check the tag.
void uca_set_exttype(uca *o, int32_t type)
{
    if (is_unix(o))
        ext(o).exttype = type;
    else if (o->uca_catype == UCA_NT)
        o->u.nt.nt_ext.ntexttype = type;
}

bool_t uca_is_hardlink(const uca *o)
{
    if (is_unix(o))
        return ext(o).exttype == EXT_HARDLINK;
    return o->uca_catype == UCA_NT && o->u.nt.nt_ext.ntexttype == NTEXT_HARDLINK;
}

bool_t uca_is_symlink(const uca *o)
{
    if (is_unix(o))
        return ext(o).exttype == EXT_SYMLINK;
    return o->uca_catype == UCA_NT && o->u.nt.nt_ext.ntexttype == NTEXT_SYMLINK;
}

// The one place that knows where a path lives; the path getters and the setter go through it. Hard
// and symbolic links share a field, and EXT_PATHVAL keeps its path in a structure of its own.
char **uca_hardlink_path_addr(uca *o)
{
    if (is_unix(o)) {
        int32_t t = ext(o).exttype;
        if (t == EXT_SYMLINK || t == EXT_HARDLINK)
            return &ext(o).ea.path;
        return t == EXT_PATHVAL ? &ext(o).ea.pathval.path : nullptr;
    }
    if (o->uca_catype == UCA_NT) {
        int32_t t = o->u.nt.nt_ext.ntexttype;
        if (t == NTEXT_HARDLINK || t == NTEXT_SYMLINK)
            return &o->u.nt.nt_ext.v.name;
    }
    return nullptr;
}

const char *uca_hardlink_path(const uca *o)
{
    char **p = uca_hardlink_path_addr(const_cast<uca *>(o));
    return p && *p ? *p : "";
}

// Overwrites the old pointer without freeing it, and does nothing if the extension type has no
// path, in which case the caller still owns the string.
void uca_set_hardlink_path(uca *o, char *path)
{
    if (char **p = uca_hardlink_path_addr(o))
        *p = path;
}

// Answers null, not "", when there is no path, and for every kind that is not UNIX. It does not
// check for a symbolic link: a hard link's path comes back as well.
const char *uca_symlink_path(const uca *o)
{
    if (!is_unix(o))
        return nullptr;
    char **p = uca_hardlink_path_addr(const_cast<uca *>(o));
    return p ? *p : nullptr;
}

bool_t uca_is_odir(const uca *o)
{
    return is_unix(o) && ext(o).exttype == EXT_ODIR;
}

odirentry *uca_odir(const uca *o)
{
    return uca_is_odir(o) ? ext(o).ea.odir : nullptr;
}

void uca_set_odir(uca *o, odirentry *list)
{
    if (uca_is_odir(o))
        ext(o).ea.odir = list;
}

// NTEXT_OSSR is not counted here, although uca_direntry can return a list for it.
bool_t uca_is_direntry(const uca *o)
{
    if (is_unix(o))
        return ext(o).exttype == EXT_NDIR;
    int32_t t = o->u.nt.nt_ext.ntexttype;
    if (o->uca_catype == UCA_NT)
        return t == NTEXT_DIRS || t == NTEXT_VSS1 || t == NTEXT_VSS2;
    return o->uca_catype == UCA_NETWARE && t == NTEXT_DIRS;
}

void *uca_direntry(const uca *o)
{
    if (is_unix(o))
        return ext(o).exttype == EXT_NDIR ? ext(o).ea.ndir : nullptr;
    if (!is_nt(o))
        return nullptr;
    const ntextattr &e = o->u.nt.nt_ext;
    if (e.ntexttype == NTEXT_DIRS)
        return e.v.dirs;
    // The range test needs every extension type numbered from NTEXT_VSS1 to NTEXT_OSSR to keep its
    // payload as a pair.
    if (o->uca_catype == UCA_NT && e.ntexttype >= NTEXT_VSS1 && e.ntexttype <= NTEXT_OSSR)
        return e.v.pair ? e.v.pair->dirs : nullptr;
    return nullptr;
}

// The list must suit the kind, since the void pointer is cast unchecked: ndirentry for UNIX kinds,
// dosdirentry for Windows ones. The previous list is not freed. NTEXT_OSSR is not served here but
// by uca_set_ossr_direntry.
void uca_set_direntry(uca *o, void *list)
{
    if (is_unix(o)) {
        if (ext(o).exttype == EXT_NDIR)
            ext(o).ea.ndir = static_cast<ndirentry *>(list);
        return;
    }
    if (!is_nt(o))
        return;
    ntextattr &e = o->u.nt.nt_ext;
    if (o->uca_catype == UCA_NT && (e.ntexttype == NTEXT_VSS1 || e.ntexttype == NTEXT_VSS2)) {
        // The pair is created if missing, so a list can be stored before any properties are.
        if (nt_ext_pair *p = pair_of(o, e.ntexttype))
            p->dirs = static_cast<dosdirentry *>(list);
    } else if (e.ntexttype == NTEXT_DIRS) {
        e.v.dirs = static_cast<dosdirentry *>(list);
    }
}

uint64_t uca_ext64bitfile(const uca *o)
{
    return o->uca_catype == UCA_FS ? ext(o).ea.value : 0;
}

void uca_set_ext64bitfile(uca *o, uint64_t value)
{
    if (o->uca_catype == UCA_FS)
        ext(o).ea.value = value;
}

bool_t uca_is_vssextattr(const uca *o)
{
    int32_t t = o->u.nt.nt_ext.ntexttype;
    return o->uca_catype == UCA_NT && (t == NTEXT_VSS1 || t == NTEXT_VSS2);
}

bool_t uca_is_ossr_extattr(const uca *o)
{
    return o->uca_catype == UCA_NT && o->u.nt.nt_ext.ntexttype == NTEXT_OSSR;
}

uint32_t uca_ntattr(const uca *o)
{
    return is_nt(o) ? o->u.nt.ntattr : 0;
}
// Adds bits to those already set; to replace a value, clear the old bits first.
void uca_set_ntattr(uca *o, uint32_t bits)
{
    if (is_nt(o))
        o->u.nt.ntattr |= bits;
}
void uca_clear_ntattr(uca *o, uint32_t bits)
{
    if (is_nt(o))
        o->u.nt.ntattr &= ~bits;
}
uint32_t uca_lgattr(const uca *o)
{
    return is_nt(o) ? o->u.nt.lgattr : 0;
}
void uca_set_lgattr(uca *o, uint32_t bits)
{
    if (is_nt(o))
        o->u.nt.lgattr |= bits;
}
void uca_clear_lgattr(uca *o, uint32_t bits)
{
    if (is_nt(o))
        o->u.nt.lgattr &= ~bits;
}
// Another name for the lgattr word. The function table has no slot for uca_lgattr or
// uca_set_lgattr, so its users reach that word through this pair.
uint32_t uca_qjattr(const uca *o)
{
    return uca_lgattr(o);
}
void uca_set_qjattr(uca *o, uint32_t bits)
{
    uca_set_lgattr(o, bits);
}
uint32_t uca_catype(const uca *o)
{
    return o->uca_catype;
}
// Relabels the object without converting its data. As uca_free and the accessors trust the label,
// it must agree with the arm in use.
void uca_set_catype(uca *o, uint32_t kind)
{
    o->uca_catype = kind;
}

// This and the five functions below ignore their argument, so properties stored through store_pair
// cannot be read back here.
void *uca_vss_props(const uca *)
{
    return nullptr;
}
void *uca_vss_extattr(const uca *)
{
    return nullptr;
}
int64_t uca_vss_entry_type(const uca *)
{
    return -1;
}
uint64_t uca_vss_entry_flags(const uca *)
{
    return 0;
}
const char *uca_vss_saveset_name(const uca *)
{
    return nullptr;
}
const char *uca_vss_backup_level(const uca *)
{
    return nullptr;
}

void uca_set_vss_direntry(uca *o, void *props, dosdirentry *list)
{
    store_pair(o, NTEXT_VSS1, props, list);
}
void uca_set_vss_extattr(uca *o, void *props, dosdirentry *list)
{
    store_pair(o, NTEXT_VSS2, props, list);
}
void uca_set_ossr_extattr(uca *o, void *props, dosdirentry *list)
{
    store_pair(o, NTEXT_OSSR, props, list);
}

// uca_set_ossr_extattr must have stored non-null properties first, since no pair is created here.
// After FALSE the list has not been stored and still belongs to the caller.
bool_t uca_set_ossr_direntry(uca *o, void *record, dosdirentry *list)
{
    if (!is_nt(o) || o->u.nt.nt_ext.ntexttype != NTEXT_OSSR)
        return FALSE;
    nt_ext_pair *p = o->u.nt.nt_ext.v.pair;
    // The system-state record's layout is not known here: nothing to store
    // a record into.
    if (!p || !p->props || record)
        return FALSE;
    p->dirs = list;
    return TRUE;
}

// These pointers are null until ca_init runs. Taking each type from its function with decltype
// keeps the two signatures in step. A new accessor needs a definition here, an extern declaration
// in the header and an assignment in ca_init.
bool_t (*ca_get_func)(const saverec *, uca *);
decltype(&uca_get_aes) ca_get_aes_func;
decltype(&uca_alloc) ca_alloc_func;
decltype(&uca_free) ca_free_func;
decltype(&uca_sizeof) ca_sizeof_func;
decltype(&uca_is_reg) ca_is_reg_func;
decltype(&uca_is_dir) ca_is_dir_func;
decltype(&uca_is_pc_mtpath) ca_is_pc_mtpath_func;
decltype(&uca_is_asdf) ca_is_asdf_func;
decltype(&uca_is_dircont) ca_is_dircont_func;
decltype(&uca_is_utf8mbt) ca_is_utf8mbt_func;
decltype(&uca_is_hardlink) ca_is_hardlink_func;
decltype(&uca_is_symlink) ca_is_symlink_func;
decltype(&uca_is_odir) ca_is_odir_func;
decltype(&uca_is_direntry) ca_is_direntry_func;
decltype(&uca_is_backup_api) ca_is_backup_api_func;
decltype(&uca_is_xdev_fileno) ca_is_xdev_fileno_func;
decltype(&uca_has_fileid) ca_has_fileid_func;
decltype(&uca_is_ossr_extattr) ca_is_ossr_extattr_func;
decltype(&uca_is_vssextattr) ca_is_vssextattr_func;
decltype(&uca_type) ca_type_func;
decltype(&uca_catype) ca_catype_func;
decltype(&uca_set_catype) ca_set_catype_func;
decltype(&uca_size) ca_size_func;
decltype(&uca_blocks) ca_blocks_func;
decltype(&uca_mtime) ca_mtime_func;
decltype(&uca_atime) ca_atime_func;
decltype(&uca_ctime) ca_ctime_func;
decltype(&uca_nlink) ca_nlink_func;
decltype(&uca_hardlink_path) ca_hardlink_path_func;
decltype(&uca_hardlink_path_addr) ca_hardlink_path_addr_func;
decltype(&uca_symlink_path) ca_symlink_path_func;
decltype(&uca_exttype) ca_exttype_func;
decltype(&uca_odir) ca_odir_func;
decltype(&uca_direntry) ca_direntry_func;
decltype(&uca_fileid) ca_fileid_func;
decltype(&uca_fsid) ca_fsid_func;
decltype(&uca_mode) ca_mode_func;
decltype(&uca_uid) ca_uid_func;
decltype(&uca_gid) ca_gid_func;
decltype(&uca_rdev) ca_rdev_func;
decltype(&uca_ext64bitfile) ca_ext64bitfile_func;
decltype(&uca_set_size) ca_set_size_func;
decltype(&uca_set_blocks) ca_set_blocks_func;
decltype(&uca_set_hardlink_path) ca_set_hardlink_path_func;
void (*ca_copy_hardlink_path_func)(uca *to, const uca *from);
decltype(&uca_set_exttype) ca_set_exttype_func;
decltype(&uca_set_odir) ca_set_odir_func;
decltype(&uca_vss_props) ca_vss_props_func;
decltype(&uca_vss_extattr) ca_vss_extattr_func;
decltype(&uca_vss_entry_type) ca_vss_entry_type_func;
decltype(&uca_vss_entry_flags) ca_vss_entry_flags_func;
decltype(&uca_vss_saveset_name) ca_vss_saveset_name_func;
decltype(&uca_vss_backup_level) ca_vss_backup_level_func;
decltype(&uca_set_direntry) ca_set_direntry_func;
decltype(&uca_set_vss_direntry) ca_set_vss_direntry_func;
decltype(&uca_set_vss_extattr) ca_set_vss_extattr_func;
decltype(&uca_set_is_reg) ca_set_is_reg_func;
decltype(&uca_set_dircont) ca_set_dircont_func;
decltype(&uca_set_utf8mbt) ca_set_utf8mbt_func;
decltype(&uca_set_aes) ca_set_aes_func;
decltype(&uca_set_ext64bitfile) ca_set_ext64bitfile_func;
decltype(&uca_set_ossr_direntry) ca_set_ossr_direntry_func;
decltype(&uca_set_ossr_extattr) ca_set_ossr_extattr_func;
decltype(&uca_ntattr) ca_ntattr_func;
decltype(&uca_set_ntattr) ca_set_ntattr_func;
decltype(&uca_clear_ntattr) ca_clear_ntattr_func;
decltype(&uca_qjattr) ca_qjattr_func;
decltype(&uca_set_qjattr) ca_set_qjattr_func;
decltype(&uca_clear_lgattr) ca_clear_lgattr_func;
void *ca_setup_func;

// Plain assignments without a lock or a done flag. A slot replaced by other code goes back to the
// default if this runs again, except ca_copy_hardlink_path_func and ca_setup_func, which are not
// touched.
void ca_init()
{
    ca_get_func = uca_get;
    ca_get_aes_func = uca_get_aes;
    ca_alloc_func = uca_alloc;
    ca_free_func = uca_free;
    ca_sizeof_func = uca_sizeof;
    ca_is_reg_func = uca_is_reg;
    ca_is_dir_func = uca_is_dir;
    ca_is_pc_mtpath_func = uca_is_pc_mtpath;
    ca_is_asdf_func = uca_is_asdf;
    ca_is_dircont_func = uca_is_dircont;
    ca_is_utf8mbt_func = uca_is_utf8mbt;
    ca_is_hardlink_func = uca_is_hardlink;
    ca_is_symlink_func = uca_is_symlink;
    ca_is_odir_func = uca_is_odir;
    ca_is_direntry_func = uca_is_direntry;
    ca_is_backup_api_func = uca_is_backup_api;
    ca_is_xdev_fileno_func = uca_is_xdev_fileno;
    ca_has_fileid_func = uca_has_fileid;
    ca_is_ossr_extattr_func = uca_is_ossr_extattr;
    ca_is_vssextattr_func = uca_is_vssextattr;
    ca_type_func = uca_type;
    ca_catype_func = uca_catype;
    ca_set_catype_func = uca_set_catype;
    ca_size_func = uca_size;
    ca_blocks_func = uca_blocks;
    ca_mtime_func = uca_mtime;
    ca_atime_func = uca_atime;
    ca_ctime_func = uca_ctime;
    ca_nlink_func = uca_nlink;
    ca_hardlink_path_func = uca_hardlink_path;
    ca_hardlink_path_addr_func = uca_hardlink_path_addr;
    ca_symlink_path_func = uca_symlink_path;
    ca_exttype_func = uca_exttype;
    ca_odir_func = uca_odir;
    ca_direntry_func = uca_direntry;
    ca_fileid_func = uca_fileid;
    ca_fsid_func = uca_fsid;
    ca_mode_func = uca_mode;
    ca_uid_func = uca_uid;
    ca_gid_func = uca_gid;
    ca_rdev_func = uca_rdev;
    ca_ext64bitfile_func = uca_ext64bitfile;
    ca_set_size_func = uca_set_size;
    ca_set_blocks_func = uca_set_blocks;
    ca_set_hardlink_path_func = uca_set_hardlink_path;
    ca_set_exttype_func = uca_set_exttype;
    ca_set_odir_func = uca_set_odir;
    ca_vss_props_func = uca_vss_props;
    ca_vss_extattr_func = uca_vss_extattr;
    ca_vss_entry_type_func = uca_vss_entry_type;
    ca_vss_entry_flags_func = uca_vss_entry_flags;
    ca_vss_saveset_name_func = uca_vss_saveset_name;
    ca_vss_backup_level_func = uca_vss_backup_level;
    ca_set_direntry_func = uca_set_direntry;
    ca_set_vss_direntry_func = uca_set_vss_direntry;
    ca_set_vss_extattr_func = uca_set_vss_extattr;
    ca_set_is_reg_func = uca_set_is_reg;
    ca_set_dircont_func = uca_set_dircont;
    ca_set_utf8mbt_func = uca_set_utf8mbt;
    ca_set_aes_func = uca_set_aes;
    ca_set_ext64bitfile_func = uca_set_ext64bitfile;
    ca_set_ossr_direntry_func = uca_set_ossr_direntry;
    ca_set_ossr_extattr_func = uca_set_ossr_extattr;
    ca_ntattr_func = uca_ntattr;
    ca_set_ntattr_func = uca_set_ntattr;
    ca_clear_ntattr_func = uca_clear_ntattr;
    ca_qjattr_func = uca_qjattr;
    ca_set_qjattr_func = uca_set_qjattr;
    ca_clear_lgattr_func = uca_clear_lgattr;
}

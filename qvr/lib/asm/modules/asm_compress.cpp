// The compression module: cv, zlib, bzip2 and RWP section wrappers, unwraps and data filter.
#include "qvr/lib/asm/modules/asm_compress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bzlib.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/modules/rwp.h"
#include "qvr/lib/client/idlist.h"
#include "qvr/lib/savestream/cvcodec.h"
#include "qvr/lib/savestream/lzw.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Codes and decodes save data in two shapes: sections, whose body starts with the inner type and
// length, and filter items, which start with a method byte. The query functions or
// compress_use_mode put the codec and level into thread-local Settings, and they must run before
// the thread's first wrap or filter call. compress_buffer reads Settings for both shapes. Decoding
// does not consult the mode: an unwrap handler belongs to one section type, and the filter goes by
// the item's first byte. Old item streams without sections go through compress_recover to
// compress_recover_data.
struct mode_row {
    const char *option;
    uint32_t type;
    int lo, hi, deflt;
};
// Each row gives an option, its section type, the accepted level range and the level used when
// none is given. The level means different things per codec: zlib's compression level for -gzip,
// but libbzip2's work factor for -bzip2, where 0 selects the library's own default. Row 0 must
// stay the cv row, because compress_mode_from_text falls back to it by index.
const mode_row Modes[] = {
    {"-default", COMPR_CV, INT32_MIN, INT32_MAX, 0},
    {"-gzip", COMPR_GZIP, 0, 9, 6},
    {"-bzip2", COMPR_BZIP2, 0, 250, 0},
};

// Bounds the coded or decoded bytes of one filter call; the work buffer has one byte more, for the
// method byte put in front when saving.
constexpr size_t Filter_work = 36000;
constexpr size_t Filter_lzw_room = 35488;
constexpr int Rwp_level = 16;

// Thread-local, so a worker thread starts with cv and no level until compress_wrap_state_load or a
// mode call sets it.
thread_local compress_settings Settings{COMPR_CV, -1, 0, 0};

// Owns the thread's RWP compressor and deletes it at thread exit. The made flag keeps the
// destructor from deleting a compressor whose init failed or never ran.
struct rwp_holder {
    MathCompressor c{};
    bool made = false;
    ~rwp_holder()
    {
        if (made)
            RWP_compressor_delete(&c);
    }
};
thread_local rwp_holder Thread_rwp;

// Creates the compressor on the first RWP wrap or unwrap of the thread and reuses it for both
// directions. A failed init returns null and leaves made false, so the next call tries again;
// callers must handle null.
MathCompressor *thread_rwp()
{
    rwp_holder &h = Thread_rwp;
    if (!h.made) {
        if (RWP_compressor_init(&h.c, Rwp_level, 1))
            return nullptr;
        h.made = true;
    }
    return &h.c;
}

// The memcpy lets p have any alignment; a cast to uint32_t* would require an aligned address.
uint32_t get_be32(const unsigned char *p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

// A restore's decoding worker is quiet: the section is decoded again where
// its failure is said.
void post(int num, int code, const char *fmt, long a, long b)
{
    if (asdf_unwrap_quiet())
        return;
    msg_post(MSG_STDERR,
             msg_create(num, code, fmt, ARGDESC_LONG, longtostr(a), ARGDESC_LONG, longtostr(b)));
}

// Stays silent in a quiet unwrap just as post does. fmt must take exactly one string argument.
void post_text(int num, int code, const char *fmt, const char *text)
{
    if (asdf_unwrap_quiet())
        return;
    msg_post(MSG_STDERR, msg_create(num, code, fmt, ARGDESC_STRING, text));
}

// Raises the status to a warning but never lowers a worse one, so an earlier ASM_ERROR survives. A
// null f is accepted.
void raise_warning(fhandle_t *f)
{
    if (f && f->status < ASM_WARNING)
        f->status = ASM_WARNING;
}

// Finds the bytes to code: the buffer in *source if there is one, otherwise the bytes right behind
// the inner header. The pointer value 1 is a marker and not an address, so it must be filtered out
// before the cast.
const unsigned char *body_of(asdf_hdr *inner, void **source)
{
    if (source && *source && *source != reinterpret_cast<void *>(1))
        return static_cast<const unsigned char *>(*source);
    return reinterpret_cast<const unsigned char *>(inner + 1);
}

// Called once a wrap has succeeded: the result now holds its own body, so a later wrap must not
// read the old plain buffer. The marker value 1 is left in place.
void clear_source(void **source)
{
    if (source && *source != reinterpret_cast<void *>(1))
        *source = nullptr;
}

// Linear search of the linked default list; null when the type has no entry, which lib_unwrap
// treats as zero extra bytes.
const asdf_unwrap_entry *entry_of(uint32_t type)
{
    for (const asdf_unwrap_entry *e = Default_unwrap_list; e; e = e->next)
        if (e->typevers == type)
            return e;
    return nullptr;
}

// The inner header into out, with the room capped at the inner length plus
// the handler's extra bytes; false (status raised) when it cannot hold it.
bool coded_inner(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f, uint32_t extra,
                 size_t *room)
{
    // The 8 bytes are the inner type and length. Refusing shorter sections here is what lets the
    // callers compute outer->length - 8 without wrapping below zero.
    if (!outer || !body || !out || outer->length < 8) {
        raise_warning(f);
        return false;
    }
    // On entry out->length holds the capacity behind out, and it has to be read before the next
    // lines overwrite it with the inner length from the body.
    const uint64_t given = out->length;
    out->typevers = get_be32(body);
    out->length = get_be32(body + 4);
    // Summed in 64 bits so that a length near the 32-bit limit plus extra cannot wrap. With inner
    // length 100 and extra 512, need is 612: a capacity of 1000 gives room 612, a capacity of 400
    // gives room 400.
    const uint64_t need = uint64_t{out->length} + extra;
    if (out->length > ASDF_MAX_INNER || out->length > given) {
        DPRINTF(1, "compressed section's inner length %u exceeds the room %llu\n", out->length,
                static_cast<unsigned long long>(given));
        raise_warning(f);
        return false;
    }
    *room = static_cast<size_t>(need < given ? need : given);
    return true;
}

using decode_fn = long (*)(const unsigned char *in, size_t n, unsigned char *out, size_t room,
                           int *liberr);

// zlib uses len both ways: the capacity going in, the bytes produced coming out. The library's
// code is left in *err so that the caller can put it into words.
long gzip_decode(const unsigned char *in, size_t n, unsigned char *out, size_t room, int *err)
{
    uLongf len = room;
    *err = uncompress(out, &len, in, n);
    return *err == Z_OK ? static_cast<long>(len) : -1;
}

// libbzip2 takes 32-bit lengths, so larger sizes are refused before the casts could cut them down.
long bzip2_decode(const unsigned char *in, size_t n, unsigned char *out, size_t room, int *err)
{
    if (n > UINT32_MAX || room > UINT32_MAX)
        return -1;
    unsigned int len = static_cast<unsigned int>(room);
    *err = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out), &len,
                                      const_cast<char *>(reinterpret_cast<const char *>(in)),
                                      static_cast<unsigned int>(n), 0, 0);
    return *err == BZ_OK ? static_cast<long>(len) : -1;
}

const char *bzip2_text(int code)
{
    switch (code) {
    case BZ_OK:
        return "no error";
    case BZ_MEM_ERROR:
        return "out of memory";
    case BZ_DATA_ERROR:
        return "data integrity error";
    case BZ_DATA_ERROR_MAGIC:
        return "not bzip2 data";
    case BZ_UNEXPECTED_EOF:
        return "unexpected end of data";
    case BZ_OUTBUFF_FULL:
        return "output buffer full";
    default:
        return "bzip2 library error";
    }
}

// Shared body of the gzip and bzip2 unwraps. coded_inner fills out's header and works out the
// room, then decode writes the body right behind that header. A null return means the section was
// not restored, and f's status has then been raised to at least a warning.
asdf_hdr *lib_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f,
                     uint32_t type, decode_fn decode, const char *libname)
{
    size_t room = 0;
    const asdf_unwrap_entry *e = entry_of(type);
    if (!coded_inner(outer, body, out, f, e ? e->extra : 0, &room))
        return nullptr;
    int err = 0;
    long n = decode(body + 8, outer->length - 8, reinterpret_cast<unsigned char *>(out + 1), room,
                    &err);
    if (n < 0) {
        std::string fmt = std::string(libname) + " decompression failed with error %s\n";
        // The two libraries number their errors separately, so the section type decides which
        // table turns the code into text.
        post_text(0, 2, fmt.c_str(), type == COMPR_GZIP ? zError(err) : bzip2_text(err));
        raise_warning(f);
        return nullptr;
    }
    // A stream can decode without error and still disagree with the length stored in front of it.
    // Room beyond the inner length lets an overlong result show up here as a mismatch.
    if (n != static_cast<long>(out->length)) {
        post(0, 2, "decompress expected %lu bytes, got %d\n", out->length, n);
        raise_warning(f);
        return nullptr;
    }
    return out;
}

}  // namespace

compress_settings *compress_settings_get()
{
    return &Settings;
}

// The state block is opaque to its holder, so this check must keep holding when a field is added
// to compress_settings. The struct is copied bytewise and therefore has to stay trivially
// copyable.
static_assert(sizeof(compress_settings) <= ASM_WRAP_STATE_BYTES);
void compress_wrap_state_save(void *block)
{
    std::memcpy(block, &Settings, sizeof Settings);
}
void compress_wrap_state_load(const void *block)
{
    std::memcpy(&Settings, block, sizeof Settings);
}

// Starts from cv without a level, so nothing carries over from the previous file. "-gzip" gives
// level 6; "-gzip -12" is outside 0 to 9, so it warns and also ends at 6. Arguments that are null
// or lack a leading dash are skipped.
uint32_t compress_select_mode(const idlist *args)
{
    compress_settings &s = Settings;
    s.comprtype = COMPR_CV;
    s.comprlevel = -1;
    const mode_row *mode = nullptr;
    bool looked_up = false;
    for (const idlist *a = args; a; a = a->next) {
        const char *arg = a->name;
        if (!arg || arg[0] != '-')
            continue;
        // Levels are collected wherever they stand and judged after the loop, so "-5 -gzip" and
        // "-gzip -5" give the same result. With several levels the last one wins.
        if (arg[1] >= '0' && arg[1] <= '9') {
            s.comprlevel = std::atoi(arg + 1);
            continue;
        }
        looked_up = true;
        // Reset for each option, so the last one decides even when it is unknown: "-gzip -foo"
        // ends as cv, while "-foo -gzip" ends as gzip.
        mode = nullptr;
        for (const mode_row &m : Modes)
            if (std::strcmp(m.option, arg) == 0)
                mode = &m;
        if (!mode)
            post_text(0, 2, "ignoring bad ASM option '%s'\n", arg);
    }
    const char *name = "unknown";
    // Without a known mode the type stays cv and a level given on its own is kept without a range
    // check.
    if (looked_up && mode) {
        s.comprtype = mode->type;
        if (s.comprlevel == -1) {
            s.comprlevel = mode->deflt;
        } else if (s.comprlevel < mode->lo || s.comprlevel > mode->hi) {
            msg_post(MSG_STDERR, msg_create(0, 2, "warning: illegal compression level ignored\n"));
            s.comprlevel = mode->deflt;
        }
    }
    // Looks the name up by the final type, so the cv fallback is logged as "default"; the + 1
    // drops the option's dash.
    for (const mode_row &m : Modes)
        if (m.type == s.comprtype)
            name = m.option + 1;
    DPRINTF(1, "using compression mode %s with level %d\n", name, s.comprlevel);
    return s.comprtype;
}

// Works on local variables and writes *type and *level after the last check, which is what keeps
// them untouched on failure. For "-gzip -1" the first word selects the gzip row, the second sets
// lvl to 1, and 1 lies within 0 to 9. Null text counts as blank.
bool compress_mode_from_text(const char *text, uint32_t *type, int *level)
{
    const mode_row *mode = nullptr;
    long lvl = -1;
    const std::string_view all = text ? text : "";
    for (size_t at = 0; at < all.size();) {
        // find_first_of returns npos on the last word, which min turns into the end of the text.
        // Runs of blanks produce empty words, and these are skipped below.
        const size_t end = std::min(all.find_first_of(" \t", at), all.size());
        const std::string_view word = all.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (word.size() < 2 || word[0] != '-')
            return false;
        const std::string_view rest = word.substr(1);
        if (rest.find_first_not_of("0123456789") == std::string_view::npos) {
            // At most nine digits, so the value fits an int in the final cast. The dash is already
            // cut off, so a parsed level is never negative and -1 can stand for "none yet"; a
            // second level is an error.
            if (lvl != -1 || rest.size() > 9)
                return false;
            lvl = std::atol(std::string(rest).c_str());
            continue;
        }
        const mode_row *found = nullptr;
        for (const mode_row &m : Modes)
            if (word == m.option)
                found = &m;
        // A repeated mode word is refused as well, even when it names the same mode.
        if (!found || mode)
            return false;
        mode = found;
    }
    if (!mode) {
        if (lvl != -1)
            return false;
        mode = &Modes[0];
    }
    if (lvl == -1)
        lvl = mode->deflt;
    else if (lvl < mode->lo || lvl > mode->hi)
        return false;
    *type = mode->type;
    *level = static_cast<int>(lvl);
    return true;
}

void compress_use_mode(uint32_t type, int level)
{
    Settings.comprtype = type;
    Settings.comprlevel = level;
}

// The mode is reset before the result is looked at, so a query that returns 0 leaves cv behind and
// not the mode of an earlier file.
int compress_query(sv_t *sv, statattr *st, const idlist *args)
{
    int r = default_query(sv, st);
    Settings.comprtype = COMPR_CV;
    Settings.comprlevel = -1;
    if (r == 0)
        return r;
    compress_select_mode(args);
    return r;
}

int compressasm_query(sv_t *sv, statattr *st)
{
    const asmrec *ar = sv && sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    std::vector<idlist> args;
    // Starts at the second entry, since the first one is the module name and not an option.
    for (const idasm *a = ar && ar->ar_info ? ar->ar_info->id_next : nullptr; a; a = a->id_next)
        args.push_back({a->id_str, nullptr});
    // Linked in a second pass because push_back may move the elements, which would leave earlier
    // next pointers dangling. The nodes borrow the record's strings and live until this function
    // returns.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        args[i].next = &args[i + 1];
    return compress_query(sv, st, args.empty() ? nullptr : args.data());
}

// Method bytes are 'x' for zlib, 'y' for bzip2 and '~' for cv, the same ones compress_filter
// switches on when decoding. A type other than gzip or bzip2 is coded as cv. Data that does not
// fit into cap is an ordinary outcome: it is logged at debug level and returns -1, and the caller
// then keeps the plain bytes.
long compress_buffer(const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                     unsigned char *method)
{
    const compress_settings &s = Settings;
    unsigned char m = '~';
    long r;
    if (s.comprtype == COMPR_GZIP) {
        m = 'x';
        uLongf len = cap;
        int e = compress2(out, &len, in, n, s.comprlevel);
        if (e == Z_OK) {
            r = static_cast<long>(len);
        } else {
            if (e == Z_BUF_ERROR)
                DPRINTF(1, "data is not gzip compressible\n");
            else
                DPRINTF(1, "gzip compression failed with error %d\n", e);
            r = -1;
        }
    } else if (s.comprtype == COMPR_BZIP2) {
        m = 'y';
        if (n > UINT32_MAX || cap > UINT32_MAX)
            return -1;
        unsigned int len = static_cast<unsigned int>(cap);
        // The 9 is the block size in units of 100k, and comprlevel goes in as the work factor.
        int e = BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out), &len,
                                         const_cast<char *>(reinterpret_cast<const char *>(in)),
                                         static_cast<unsigned int>(n), 9, 0, s.comprlevel);
        if (e == BZ_OK) {
            r = static_cast<long>(len);
        } else {
            if (e == BZ_OUTBUFF_FULL)
                DPRINTF(1, "data is not bzip2 compressible\n");
            else
                DPRINTF(1, "bzip2 compression failed with error %d\n", e);
            r = -1;
        }
    } else {
        r = cv_compress(in, out, n, cap);
    }
    if (method)
        *method = m;
    Settings.method = m;
    return r;
}

// Both directions build their result in work and share the size check and the stream write at the
// end. When saving, work[0] is the method byte and the data follows it; when decoding, the plain
// bytes start at work[0].
int compress_filter(XDR *xdrs, const unsigned char *data, uint32_t len, const char *name, char mode)
{
    compress_settings &s = Settings;
    // The end call re-arms compression for the next file and writes nothing to the stream. It must
    // also come first because later code reads data[0].
    if (len == 0) {
        s.nocompress = 0;
        DPRINTF(1, "end filtering for %s\n", name ? name : "");
        return ASM_OK;
    }
    DPRINTF(1, "filtering %u bytes for %s\n", len, name ? name : "");
    std::vector<unsigned char> work(Filter_work + 1);
    const unsigned char *item = nullptr;
    size_t item_len = 0;
    if (mode == 's') {
        if (!check_ss_cutoff(xdrs)) {
            msg_post(MSG_STDERR, msg_create(4672, 15000, "decompress filter failed ss cutoff %x\n",
                                            ARGDESC_UINT, uinttostr(data[0])));
            return ASM_ERROR;
        }
        long n = -1;
        if (!s.nocompress) {
            unsigned char m = 0;
            // Leaves 512 bytes beyond the input, up to the work limit: 1000 input bytes get a room
            // of 1512, and 36000 get 36000.
            size_t room = std::min<size_t>(size_t{len} + 512, Filter_work);
            n = compress_buffer(data, len, work.data() + 1, room, &m);
            work[0] = m;
            // Once an item fails to shrink, it and the file's later items are stored, which saves
            // further attempts. An equal size counts as no gain: 1000 bytes coded to 1000 go
            // stored.
            if (n < 0 || n >= static_cast<long>(len))
                s.nocompress = 1;
        }
        // Tested again and not as an else, because the block above may just have set the flag for
        // this very item.
        if (s.nocompress) {
            if (size_t{len} + 1 > work.size())
                work.resize(size_t{len} + 1);
            // Method byte 0 marks stored bytes. It counts towards the item size, so a stored item
            // carries at most 8999 data bytes under the 9000 limit.
            work[0] = 0;
            std::memcpy(work.data() + 1, data, len);
            item_len = size_t{len} + 1;
        } else {
            item_len = static_cast<size_t>(n) + 1;
        }
        item = work.data();
    } else {
        long n;
        int err = 0;
        switch (data[0]) {
        case 'x':
            n = gzip_decode(data + 1, len - 1, work.data(), Filter_work, &err);
            if (n < 0)
                post_text(0, 2, "gzip decompression failed with error %s\n", zError(err));
            break;
        case 'y':
            n = bzip2_decode(data + 1, len - 1, work.data(), Filter_work, &err);
            if (n < 0)
                post_text(0, 2, "bzip2 decompression failed with error %s\n", bzip2_text(err));
            break;
        case '~':
            n = cv_decompress(data + 1, len - 1, work.data(), Filter_work);
            break;
        case 0x7F:
            n = dcmprss(data + 1, len - 1, work.data(), Filter_lzw_room);
            // A returned length above the room cannot be a complete result in work, so it is
            // turned into a failure.
            if (n > static_cast<long>(Filter_lzw_room))
                n = -1;
            break;
        case 0:
            n = static_cast<long>(len) - 1;
            std::memcpy(work.data(), data + 1, len - 1);
            break;
        default:
            msg_post(MSG_STDERR, msg_create(4673, 15000, "decompress filter bad header %x\n",
                                            ARGDESC_UINT, uinttostr(data[0])));
            return ASM_ERROR;
        }
        if (n < 0)
            return ASM_ERROR;
        item = work.data();
        item_len = static_cast<size_t>(n);
    }
    // Checked before anything is written, so an oversized result does not leave a lone TRUE on the
    // stream.
    if (item_len > COMPR_FILTER_MAX) {
        msg_post(MSG_STDERR,
                 msg_create(87363, 15000,
                            "Compress filter size %u exceeds the maximum size [%u] allowed.\n",
                            ARGDESC_UINT, uinttostr(static_cast<unsigned>(item_len)), ARGDESC_UINT,
                            uinttostr(COMPR_FILTER_MAX)));
        return ASM_ERROR;
    }
    // The TRUE announces an item; a reader such as compress_recover_data keeps reading until it
    // meets FALSE.
    bool_t yes = 1;
    char *p = reinterpret_cast<char *>(const_cast<unsigned char *>(item));
    uint32_t plen = static_cast<uint32_t>(item_len);
    if (!__qjmo_xdr_bool(xdrs, &yes) || !__qjmo_xdr_bytes(xdrs, &p, &plen, COMPR_FILTER_MAX)) {
        post_text(87364, 15000, "XDR translation of compress filter data failed for %s.\n",
                  name ? name : "");
        return ASM_ERROR;
    }
    return ASM_OK;
}

// Each round reads a boolean, then an item, decodes it and appends it to the file. A failed XDR
// read returns ASM_ERROR at once without skipping the rest, as the position in the stream is no
// longer known. A bad item or failed write leaves the stream in step, so the remaining data can be
// skipped.
int compress_recover_data(XDR *xdrs, fhandle_t *f, const char *name, int mode)
{
    constexpr size_t Lzw_room = 18000;
    std::vector<unsigned char> plain(Lzw_room);
    for (;;) {
        bool_t more = 0;
        if (!__qjmo_xdr_bool(xdrs, &more)) {
            msg_post(MSG_STDERR, msg_create(87360, 25002,
                                            "XDR translation for boolean failed: bad save stream "
                                            "during pre ASDF file restore.\n"));
            f->status = ASM_ERROR;
            return f->status;
        }
        if (!more)
            return 0;
        // Null asks the XDR routine to allocate the buffer; hold then frees it at the end of each
        // round.
        char *item = nullptr;
        uint32_t n = 0;
        bool got = __qjmo_xdr_bytes(xdrs, &item, &n, COMPR_FILTER_MAX);
        // A read that fails part way may have allocated the buffer.
        std::unique_ptr<char, decltype(&std::free)> hold(item, &std::free);
        if (!got) {
            msg_post(MSG_STDERR, msg_create(87361, 25002,
                                            "XDR translation for byte string failed: bad save "
                                            "stream during pre ASDF file restore.\n"));
            f->status = ASM_ERROR;
            return f->status;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(item);
        const unsigned char *out = nullptr;
        // Stays -1 unless an item decodes, and that value steers bad headers, failed decodes and
        // oversized results into the shared failure path below.
        long len = -1;
        if (n > 0 && p[0] == 0x7F) {
            len = dcmprss(p + 1, n - 1, plain.data(), Lzw_room);
            if (len < 0) {
                // Messages and status are handled separately: this case is logged at debug level,
                // yet it still raises the file's status below.
                DPRINTF(1, "LZW item of %s does not decode\n", name ? name : "");
            } else if (len > static_cast<long>(COMPR_FILTER_MAX)) {
                msg_post(
                    MSG_STDERR,
                    msg_create(87362, 52000,
                               "Decompress jackpot %d exceeds the maximum size [%d] allowed.\n",
                               ARGDESC_INT, longtostr(len), ARGDESC_INT,
                               uinttostr(COMPR_FILTER_MAX)));
                len = -1;
            }
            out = plain.data();
        } else if (n > 0 && p[0] == 0) {
            out = p + 1;
            len = static_cast<long>(n) - 1;
        } else {
            msg_post(MSG_STDERR, msg_create(4671, 52000, "decompress bad header %x\n", ARGDESC_UINT,
                                            uinttostr(n ? p[0] : 0)));
        }
        if (len >= 0) {
            // An item may be valid and empty, for example a lone 0 byte; it writes nothing and the
            // loop goes on.
            long w = len ? asm_write(f, out, static_cast<size_t>(len)) : 0;
            if (w == len) {
                f->offset += static_cast<uint64_t>(len);
                continue;
            }
            // Saved before the message calls, which may change errno.
            int e = errno;
            msg_post(MSG_STDERR,
                     msg_create(87276, 12000 + e, "Cannot write to file '%s': %s\n", ARGDESC_STRING,
                                name ? name : "", ARGDESC_STRING, std::strerror(e)));
        }
        // A successful skip leaves the file at a warning, so the caller can go on with the next
        // one; a failed skip makes it ASM_ERROR because the stream position is lost.
        if (f->status < ASM_WARNING)
            f->status = ASM_WARNING;
        if (!consume_filedata(xdrs, mode, 0))
            f->status = ASM_ERROR;
        return f->status;
    }
}

long compressasm_filter(void *stream, void *buf, long n)
{
    // A null buf is accepted with n == 0, the end-of-data call. The upper bound protects the cast
    // to 32 bits.
    if (!stream || n < 0 || n > UINT32_MAX || (n > 0 && !buf))
        return ASM_ERROR;
    const asm_t *a = get_asm_t_varp();
    // Without a walk state the call counts as saving and carries no name.
    return compress_filter(static_cast<XDR *>(stream), static_cast<const unsigned char *>(buf),
                           static_cast<uint32_t>(n), a ? a->Name : nullptr, a ? a->Mode : 's');
}

namespace {

// Adapts compress_recover_data to the callback shape of unix_recover. The result is dropped here
// because failures are also recorded in f->status.
void compress_old_data(svsess_t *ctx, sfhead *h, uca *, fhandle_t *f)
{
    compress_recover_data(&ctx->sv_xdr, f, h->sf_saverec.sr_filename, 0);
}

}  // namespace

int compress_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    // Sectioned save files go through the unwrap handlers; only the old
    // item form needs this module's reader.
    return unix_recover(ctx, h, attrs, compress_old_data);
}

namespace {

// One wrap for cv, gzip and bzip2, with the codec taken from Settings. Returning inner means "not
// wrapped": source is then untouched, so the body can still be found. On entry out->length is the
// capacity; on success it becomes the coded length plus the 8 prefix bytes, so 1000 bytes coded to
// 400 give 408.
asdf_hdr *wrap_compress(asdf_hdr *inner, asdf_hdr *out, fhandle_t *, void **source)
{
    if (!inner || !out || out->length < 8)
        return inner;
    unsigned char *ob = reinterpret_cast<unsigned char *>(out + 1);
    long n = compress_buffer(body_of(inner, source), inner->length, ob + 8, out->length - 8,
                             nullptr);
    if (n < 0 || n >= static_cast<long>(inner->length))
        return inner;
    put_be32(ob, inner->typevers);
    put_be32(ob + 4, inner->length);
    out->typevers = Settings.comprtype;
    out->length = static_cast<uint32_t>(n) + 8;
    clear_source(source);
    return out;
}

// Follows wrap_compress but ignores Settings and uses the thread's RWP compressor. No compressor,
// or a nonzero return from the codec, hands back inner unchanged.
asdf_hdr *wrap_rwp(asdf_hdr *inner, asdf_hdr *out, fhandle_t *, void **source)
{
    if (!inner || !out || out->length < 8)
        return inner;
    MathCompressor *c = thread_rwp();
    if (!c)
        return inner;
    // A quarter of the input and nine tenths of that: 40000 bytes give a position of 10000 and a
    // limit of 9000. The 64-bit type keeps the multiplication by 9 from overflowing.
    const int64_t check_pos = inner->length / 4;
    const int64_t check_limit = check_pos * 9 / 10;
    unsigned char *ob = reinterpret_cast<unsigned char *>(out + 1);
    size_t blen = 0;
    if (RWP_compress(c, body_of(inner, source), inner->length, ob + 8, out->length - 8, &blen,
                     check_pos, check_limit))
        return inner;
    put_be32(ob, inner->typevers);
    put_be32(ob + 4, inner->length);
    out->typevers = COMPR_RWP;
    out->length = static_cast<uint32_t>(blen) + 8;
    clear_source(source);
    return out;
}

asdf_hdr *unwrap_gzip(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    return lib_unwrap(outer, body, out, f, COMPR_GZIP, gzip_decode, "gzip");
}

asdf_hdr *unwrap_bzip2(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    return lib_unwrap(outer, body, out, f, COMPR_BZIP2, bzip2_decode, "bzip2");
}

// Gives the decoder up to 512 bytes of room beyond the inner length, as far as out's capacity
// allows.
asdf_hdr *unwrap_cv(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    size_t room = 0;
    if (!coded_inner(outer, body, out, f, 512, &room))
        return nullptr;
    long n = cv_decompress(body + 8, outer->length - 8, reinterpret_cast<unsigned char *>(out + 1),
                           room);
    // One comparison covers both failures: a negative return can never equal the stored length,
    // and neither can a short or overlong result.
    if (n != static_cast<long>(out->length)) {
        post(4676, 52000, "decompress expected %lu bytes, got %d\n", out->length, n);
        raise_warning(f);
        return nullptr;
    }
    return out;
}

// With no extra bytes, room is exactly the inner length, so the decoder gets no slack behind the
// body.
asdf_hdr *unwrap_lz(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    size_t room = 0;
    if (!coded_inner(outer, body, out, f, 0, &room))
        return nullptr;
    long n = dcmprss(body + 8, outer->length - 8, reinterpret_cast<unsigned char *>(out + 1), room);
    if (n != static_cast<long>(out->length)) {
        post(4676, 52000, "decompress expected %lu bytes, got %d\n", out->length, n);
        raise_warning(f);
        return nullptr;
    }
    return out;
}

asdf_hdr *unwrap_rwp(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    size_t room = 0;
    if (!coded_inner(outer, body, out, f, 128, &room))
        return nullptr;
    MathCompressor *c = thread_rwp();
    size_t n = 0;
    if (!c || RWP_decompress(c, body + 8, outer->length - 8,
                             reinterpret_cast<unsigned char *>(out + 1), room, &n)) {
        // Checked by hand because this message has no arguments and so fits neither post nor
        // post_text.
        if (!asdf_unwrap_quiet())
            msg_post(MSG_STDERR, msg_create(72251, 2, "RWP decompression error.\n"));
        raise_warning(f);
        return nullptr;
    }
    if (n != out->length) {
        post(72252, 2, "RWP decompression error: expected %lu bytes, got %d\n", out->length,
             static_cast<long>(n));
        raise_warning(f);
        return nullptr;
    }
    return out;
}

}  // namespace

// Three modes share compress_wrap, while each section type has its own unwrap. A new codec
// therefore needs a row in Modes, a branch in compress_buffer and an unwrap entry here.
void compress_seam_codecs(asm_seam_ops *ops)
{
    ops->compress_wrap = wrap_compress;
    ops->rwpcompress_wrap = wrap_rwp;
    ops->gzip_unwrap = unwrap_gzip;
    ops->bzip2_unwrap = unwrap_bzip2;
    ops->cv_unwrap = unwrap_cv;
    ops->lz_unwrap = unwrap_lz;
    ops->rwp_unwrap = unwrap_rwp;
}

// The raw-device module: devices saved as one save file and written back in place.
#include "qvr/lib/asm/modules/asm_rawasm.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjargv.h"
#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

// Saves a device's contents through the normal save stream and recovers them into something that
// already exists. The directive's -L argument sets a per-thread length, which rawasm_read uses to
// end the data and rawasm_recover compares with the offset reached. Recover takes one of four
// routes: held-back Oracle header, skipped leading bytes, plain ASDF, or old chunked items. Paths
// that give up on a file while the stream is readable still consume its data, so that the checksum
// and the next save file are found where expected. The length must be set for each file before its
// data moves.
const char *DestSv = nullptr;

namespace {

// Per thread, so concurrent raw saves and recovers never share a limit.
thread_local uint64_t Raw_length = 0;
// Offset reached by this thread's last rawasm_save, unless set_rawasm_data_size has replaced it
// since.
thread_local uint64_t Raw_data_size = 0;

// Serves as the buffer size when dropping items and as the free space old_form_recover insists on
// before reading another one.
constexpr uint32_t Old_chunk_max = 9000;

const char *n2s(uint64_t v)
{
    return asm_num(static_cast<long long>(v));
}

bool old_form(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
}

// The rest of an old-form file's items; false when the stream broke.
bool drop_items(XDR *xdrs)
{
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return false;
        if (!more)
            return true;
        char room[Old_chunk_max];
        uint32_t n = Old_chunk_max;
        if (!xdr_fastbytes(xdrs, room, &n))
            return false;
    }
}

bool skip_data(svsess_t *ctx, const sfhead *h)
{
    // The two forms mark their end differently, so the header's magic has to choose the reader.
    return old_form(h) ? drop_items(&ctx->sv_xdr)
                       : consume_filedata(&ctx->sv_xdr, 0, h->sf_magic == SF_MAGIC3);
}

// The file's data and its checksum skipped: WARNING, or ERROR when the
// stream did not stay in step.
int skip_all(svsess_t *ctx, const sfhead *h)
{
    uint32_t sum = 0;
    // The checksum is read only after the data ended properly; after a broken stream its position
    // is unknown.
    const bool ok = skip_data(ctx, h);
    return ok && xdr_checksum(&ctx->sv_xdr, &sum) ? ASM_WARNING : ASM_ERROR;
}

const idasm *rawasm_spec(const saverec *sr)
{
    // Searches the recorded chain by name, because rawasm need not be its first directive. Null is
    // acceptable to rawasm_setlength and get_oracle_parms, which take it as no arguments.
    for (const asmrec *r = sr->sr_ar; r; r = r->ar_next)
        if (r->ar_info && r->ar_info->id_str && std::strcmp(r->ar_info->id_str, "rawasm") == 0)
            return r->ar_info;
    return nullptr;
}

long raw_filter(fhandle_t *f, void *buf, size_t n)
{
    // Lets the ASDF save read through rawasm_read and so obey the length limit. The count is
    // capped first, as a larger one could turn negative in a long.
    return rawasm_read(f, buf, static_cast<long>(n > LONG_MAX ? LONG_MAX : n));
}

// Lexical canonical form of an absolute name.
std::string canonical(const std::string &path)
{
    std::string out;
    size_t i = 0;
    // Works component by component: "/dev/./raw/../sda" grows to /dev, then /dev/raw, shrinks to
    // /dev and ends as /dev/sda. Repeated slashes vanish, and ".." at the root stays at the root.
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        const std::string c = path.substr(i, j - i);
        if (c == "..") {
            const size_t k = out.rfind('/');
            out.erase(k == std::string::npos ? 0 : k);
        } else if (!c.empty() && c != ".") {
            out += "/" + c;
        }
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

// The old chunked data into the device: items gathered in the raw buffer,
// cut at the raw length.
int old_form_recover(svsess_t *ctx, const char *name, int fd, fhandle_t *f)
{
    if (!rawasm_alloc_buffer())
        return ASM_ERROR;
    uint64_t room = 0;
    unsigned char *buf = rawasm_buffer(&room);
    XDR *x = &ctx->sv_xdr;
    // Each round fills the buffer with items and then writes it in one go. The raw buffer must
    // hold at least Old_chunk_max bytes, otherwise the inner loop would not read anything and the
    // end would not be reached.
    for (bool last = false; !last;) {
        uint64_t fill = 0;
        // Room for a whole item of the old form is kept.
        while (room - fill >= Old_chunk_max) {
            bool_t more = FALSE;
            if (!__qjmo_xdr_bool(x, &more)) {
                asm_post(87319, 25002, false,
                         "XDR translation for boolean failed -- bad save stream during raw volume "
                         "restore.\n");
                return ASM_ERROR;
            }
            if (!more) {
                last = true;
                break;
            }
            // A non-null pointer makes XDR decode straight into the buffer behind the items
            // already gathered.
            char *p = reinterpret_cast<char *>(buf + fill);
            uint32_t n = 0;
            const uint64_t left = room - fill;
            if (!__qjmo_xdr_bytes(x, &p, &n,
                                  static_cast<uint32_t>(left > UINT32_MAX ? UINT32_MAX : left))) {
                asm_post(87320, 25002, false,
                         "XDR translation for byte string failed -- bad save stream during raw "
                         "volume restore.\n");
                return ASM_ERROR;
            }
            fill += n;
        }
        uint64_t put = fill;
        // With a limit of 10000, an offset of 8000 and 9000 gathered bytes, 2000 are written and
        // the remaining items are dropped. The drop is skipped when the end marker has already
        // been read.
        if (Raw_length && f->offset + fill > Raw_length) {
            if (!last && !drop_items(x))
                return ASM_ERROR;
            last = true;
            put = Raw_length > f->offset ? Raw_length - f->offset : 0;
        }
        if (!qj_write_all(fd, buf, put)) {
            // Saved first because the message call may change errno.
            const int e = errno;
            asm_post(87321, 12000 + e, false, "Cannot write to '%s': %s\n", ARGDESC_STRING, name,
                     ARGDESC_ERRSTR, std::strerror(e));
            // A failed write costs this file a warning as long as the rest of its items can be
            // read past; a broken stream is an error.
            return !last && !drop_items(x) ? ASM_ERROR : ASM_WARNING;
        }
        // Counts what arrived rather than what was written, which is how rawasm_recover notices
        // data beyond the limit: the 17000 of the example above differs from 10000.
        f->offset += fill;
    }
    return ASM_OK;
}

bool pwrite_all(int fd, const unsigned char *p, uint64_t n, uint64_t at)
{
    // Carries on after short writes and interrupted calls; a write of zero bytes counts as
    // failure, so the loop cannot spin. The descriptor's own position does not move.
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<uint64_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

void oracle_fail(int num, const char *format, svsess_t *ctx, fhandle_t *f, bool skip)
{
    asm_post(num, 12000, false, format, ARGDESC_STRING, "Oracle ASDF recover");
    // Callers pass false when the end section has already been read, since consuming again would
    // run into the checksum.
    if (skip)
        (void)consume_filedata(&ctx->sv_xdr, 0, f->bucketless);
    f->status = ASM_ERROR;
}

}  // namespace

// The leading part of an Oracle datafile (reserved area, header, third
// part) is held back: its region is zeroed, the rest recovered, and the
// saved header written last, so a cut recover never leaves a valid header
// over stale data.
void oracle_asdf_recover(svsess_t *ctx, uca *o, fhandle_t *f, const oracle_parms *parms,
                         const char *name)
{
    if (parms->status < 0) {
        oracle_fail(4511, "%s: Bad Oracle parameters.\n", ctx, f, true);
        return;
    }
    // With 8192 reserved, 8192 header, no third part and sections of 5000 data bytes, held is
    // 16384 and four sections are read, 20000 bytes. Sections are taken whole, so more than held
    // may be kept back.
    const uint64_t held = parms->reserved + parms->header + parms->third;
    uint64_t drop = parms->reserved, got = 0, first_cut = 0;
    std::vector<std::vector<unsigned char>> nodes;
    asm_t *a = get_asm_t_varp();
    char *holder = nullptr;
    uint32_t capacity = 0;
    bool ok = true;
    while (ok && got < held) {
        asdf_hdr *sec = nullptr;
        char *body = nullptr;
        if (!asdf_read_section(&ctx->sv_xdr, f->bucketless, FALSE, &sec, &holder, &body,
                               &capacity)) {
            oracle_fail(4512, "%s: error decoding ASDF section\n", ctx, f, true);
            ok = false;
            break;
        }
        // A zero type above the low byte is the end of the data, reached here before the whole
        // leading part arrived.
        if ((sec->typevers >> 8) == 0) {
            oracle_fail(4513, "%s: End of ASDF sections before Oracle header read.\n", ctx, f,
                        false);
            ok = false;
            break;
        }
        unsigned char *pb = reinterpret_cast<unsigned char *>(body);
        // Wrappers such as compression have to come off first, because the lengths below count
        // plain data bytes.
        asdf_hdr *plain = asdf_unwrap_section(sec, f, &pb, a);
        if (!plain) {
            oracle_fail(4514, "%s: Could not unwrap ASDF section.", ctx, f, true);
            ok = false;
            break;
        }
        if (plain->typevers != ASDF_DATA_TYPE) {
            oracle_fail(4515, "%s: ASDF type other than DATA used.", ctx, f, true);
            ok = false;
            break;
        }
        // A data section's body starts with 4 bytes that are not file contents, so a shorter one
        // carries nothing.
        if (plain->length < 4)
            continue;
        const uint64_t n = plain->length - 4;
        // The section lies wholly in the reserved area, which is not written. In the example the
        // first one lowers drop from 8192 to 3192.
        if (n <= drop) {
            drop -= n;
            got += n;
            continue;
        }
        // First section reaching past the reserved area. In the example it still has 3192 reserved
        // bytes at its front, remembered in first_cut so they can be left out when the node is
        // written.
        if (nodes.empty()) {
            first_cut = drop;
            drop = 0;
        }
        // Copied, because holder is handed back to asdf_read_section for the next section.
        nodes.emplace_back(pb + 4, pb + 4 + n);
        got += n;
    }
    std::free(holder);
    if (!ok)
        return;
    const int fd = f->fd;
    // Zeros over the held-back region, then the rest of the data after it.
    const std::vector<unsigned char> zeros(got - parms->reserved, 0);
    // The device's reserved area stays untouched. The zeros cover exactly what the nodes will fill
    // later, 20000 - 8192 = 11808 bytes in the example.
    if (lseek(fd, static_cast<off_t>(parms->reserved), SEEK_SET) < 0) {
        oracle_fail(4517, "%s: Could not position past OS reserved size.", ctx, f, true);
        return;
    }
    if (!qj_write_all(fd, zeros.data(), zeros.size())) {
        asm_post(87312, 12000 + errno, false, "%s: Cannot zero header: %s\n", ARGDESC_STRING,
                 "Oracle ASDF recover", ARGDESC_ERRSTR, std::strerror(errno));
        (void)consume_filedata(&ctx->sv_xdr, 0, f->bucketless);
        f->status = ASM_ERROR;
        return;
    }
    // Brings the offset level with the file position, reserved + zeros = got, before asdf_recover
    // continues with the remaining sections.
    f->offset += got;
    asm_entry_t e{name, a, nullptr};
    asdf_recover(a, &e, o, f);
    const uint64_t end = f->offset;
    // Happens when header and third part are both zero and the sections end within the reserved
    // area, so there is no header to write.
    if (nodes.empty()) {
        asm_post(100910, 12000, false, "%s: Error in header data.", ARGDESC_STRING,
                 "Oracle ASDF recover");
        f->status = ASM_ERROR;
        return;
    }
    // What of the reserved area the first held node still carries.
    size_t cut = static_cast<size_t>(first_cut < nodes[0].size() ? first_cut : nodes[0].size());
    // Positioned writes lay the nodes end to end from the end of the reserved area. Only the first
    // one is cut; cut is cleared after it.
    uint64_t at = parms->reserved;
    for (auto &node : nodes) {
        if (!pwrite_all(fd, node.data() + cut, node.size() - cut, at)) {
            asm_post(4520, 12000, false, "%s: Could not write out header.", ARGDESC_STRING,
                     "Oracle ASDF recover");
            f->status = ASM_ERROR;
            break;
        }
        at += node.size() - cut;
        cut = 0;
    }
    // Returns to the end of the recovered data, since the zeroing and the sections that followed
    // went through the descriptor's position.
    if (lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0)
        asm_post(4521, 12000, false, "%s: Could not reset position to end of file.", ARGDESC_STRING,
                 "Oracle ASDF recover");
}

uint64_t get_rawasm_data_size()
{
    return Raw_data_size;
}
void set_rawasm_data_size(uint64_t n)
{
    // Sets the calling thread's value; other threads keep theirs.
    Raw_data_size = n;
}
uint64_t rawasm_length()
{
    return Raw_length;
}
void rawasm_set_length_value(uint64_t n)
{
    Raw_length = n;
}

int getlength(const char *text, uint64_t *value)
{
    const char *t = text ? text : "";
    char *end = nullptr;
    errno = 0;
    uint64_t v = std::strtoull(t, &end, 10);
    // Signs are refused here because strtoull would accept them and turn a negative number into a
    // huge one. Zero is used for failure throughout, so a length of 0 is rejected too, and *value
    // is left as it was.
    if (errno != 0 || end == t || *t == '-' || *t == '+')
        v = 0;
    if (v != 0) {
        const size_t rest = std::strlen(end);
        // The last character selects the unit. For plain digits end[-1] is the final digit, which
        // exists because a nonzero value means at least one was read.
        const char unit = rest ? end[rest - 1] : end[-1];
        uint64_t factor = 0;
        switch (unit) {
        case 'B':
        case 'b':
            factor = 512;
            break;
        case 'K':
        case 'k':
            factor = 1024;
            break;
        case 'M':
        case 'm':
            // The larger units step by 1000 from 1024: "8k" is 8192, "2m" is 2048000, and "5b" is
            // 2560 in blocks of 512.
            factor = 1024000;
            break;
        case 'G':
        case 'g':
            factor = 1024000000;
            break;
        default:
            factor = unit >= '0' && unit <= '9' ? 1 : 0;
            break;
        }
        // A product that does not fit is no length.
        v = factor && v <= UINT64_MAX / factor ? v * factor : 0;
    }
    if (v == 0) {
        asm_post(87314, 12022, false, "Length string '%s' is incorrect.\n", ARGDESC_STRING, t);
        return 0;
    }
    *value = v;
    return 1;
}

void rawasm_setlength(const idasm *spec, const char *name)
{
    const char *nm = name ? name : "";
    // The first word starting with -L decides. Its value may be attached, as in -L8k, or be the
    // next word.
    const idasm *arg = spec ? spec->id_next : nullptr;
    for (; arg; arg = arg->id_next)
        if (arg->id_str && std::strncmp(arg->id_str, "-L", 2) == 0)
            break;
    if (!arg) {
        // No limit of an earlier device carries over to this one.
        if (Vflag >= 3)
            asm_post(4529, 1000, false, "rawasm no length specified for %s%s%s\n", ARGDESC_STRING,
                     nm, ARGDESC_STRING, "", ARGDESC_STRING, "");
        Raw_length = 0;
        return;
    }
    const char *text = arg->id_str + 2;
    if (!*text) {
        if (!arg->id_next || !arg->id_next->id_str) {
            if (Raw_length != 0 && Vflag > 1)
                asm_post(4525, 1000, false, "rawasm new no length value for %s%s%s\n",
                         ARGDESC_STRING, nm, ARGDESC_STRING, "", ARGDESC_STRING, "");
            Raw_length = 0;
            return;
        }
        text = arg->id_next->id_str;
    }
    uint64_t v = 0;
    if (!getlength(text, &v)) {
        asm_post(4526, 12022, false, "rawasm unknown -L length string `%s' for %s\n",
                 ARGDESC_STRING, text, ARGDESC_STRING, nm);
        return;
    }
    // An unchanged length differs from a new one just in its message and the verbosity that
    // message needs.
    if (v == Raw_length) {
        if (Vflag >= 3)
            asm_post(32017, 1000, false, "rawasm length value of %s for %s%s\n", ARGDESC_STRING,
                     n2s(v), ARGDESC_STRING, nm, ARGDESC_STRING, "");
        return;
    }
    if (Vflag > 1)
        asm_post(32016, 1000, false, "rawasm new length value of %s for %s%s\n", ARGDESC_STRING,
                 n2s(v), ARGDESC_STRING, nm, ARGDESC_STRING, "");
    Raw_length = v;
}

uint64_t getskipvalue(const char *path)
{
    const char *env = std::getenv("QVR_RAW_DEVICE_SKIP_BYTES");
    // The variable holds path=length items separated by colons. Without it, or without a path,
    // nothing is skipped.
    if (!path || !*path || !env || !*env)
        return 0;
    DPRINTF(5, "getskipvalue: QVR_RAW_DEVICE_SKIP_BYTES=%s\n", env);
    std::string abs = path;
    if (abs[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return 0;
        abs = std::string(cwd) + "/" + abs;
    }
    abs = canonical(abs);
    // Tokenizing works on a copy so the environment's own string is not altered.
    std::string copy = env;
    int32_t count = 0;
    char **tokens = nullptr;
    if (errinfo *e = tokenize(copy.data(), &count, &tokens, ":", 1)) {
        DPRINTF(5, "getskipvalue: tokenize error: %s\n", env);
        std::free(e);
        return 0;
    }
    uint64_t skip = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char *item = tokens[i];
        // Splitting at the last '=' allows one inside the path. The path part is compared as
        // written, so it must already be absolute and canonical: "/dev/sda=8k" matches a recover
        // of "/dev/./sda" and gives 8192. The first match decides, and a bad length there means no
        // skip.
        const char *eq = item ? std::strrchr(item, '=') : nullptr;
        if (!eq || abs.compare(0, std::string::npos, item, static_cast<size_t>(eq - item)) != 0)
            continue;
        if (!getlength(eq + 1, &skip))
            skip = 0;
        break;
    }
    std::free(tokens);
    DPRINTF(5, "getskipvalue: skip value is %s bytes\n", n2s(skip));
    return skip;
}

oracle_parms *get_oracle_parms(const idasm *spec)
{
    // Null means no Oracle handling is wanted. Otherwise the caller gets a structure it must free,
    // with status 0 for usable values and -1 for malformed ones.
    if (std::getenv("QVR_ORACLEASM_OFF") || !spec || !spec->id_next)
        return nullptr;
    const idasm *arg = spec->id_next;
    for (; arg; arg = arg->id_next)
        if (arg->id_str && std::strncmp(arg->id_str, "-o", 2) == 0)
            break;
    if (!arg)
        return nullptr;
    auto *p = static_cast<oracle_parms *>(std::calloc(1, sizeof(oracle_parms)));
    if (!p)
        return nullptr;
    // Starts as malformed, so a failed check below needs no handling of its own.
    p->status = -1;
    const std::string t = arg->id_str + 2;
    const size_t a = t.find('|'), b = t.rfind('|');
    auto number = [](const std::string &s, uint64_t *out) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        errno = 0;
        *out = std::strtoull(s.c_str(), nullptr, 10);
        return errno == 0;
    };
    // Accepts exactly two bars with digits in all three parts. "-o8192|8192|0" has its bars at 4
    // and 9 after the -o, giving reserved 8192, header 8192 and third 0. The bar positions are
    // checked before the substrings are taken.
    if (t.size() <= 1023 && a != std::string::npos && a != b && t.find('|', a + 1) == b && a > 0 &&
        b + 1 < t.size() && number(t.substr(0, a), &p->reserved) &&
        number(t.substr(a + 1, b - a - 1), &p->header) && number(t.substr(b + 1), &p->third)) {
        p->status = 0;
        // Overrides the reserved size from the directive; a value that is not a plain number makes
        // the whole set malformed.
        if (const char *s = std::getenv("QVR_STARTSIZE"))
            if (!number(s, &p->reserved))
                p->status = -1;
    }
    if (p->status == -1)
        asm_post(4510, 12022, false, "Can not recover: bad oracle rawasm parameters - %s\n",
                 ARGDESC_STRING, arg->id_str);
    return p;
}

int rawasm_query(sv_t *sv, statattr *)
{
    if (Vflag > 2)
        asm_post(87315, 1000, false, "rawasm query routine %s\n", ARGDESC_STRING,
                 sv && sv->sv_name ? sv->sv_name : "");
    return 1;
}

long rawasm_read(void *handle, void *buf, long n)
{
    auto *f = static_cast<fhandle_t *>(handle);
    if (Raw_length == 0 || n <= 0)
        return asm_read(f, buf, static_cast<size_t>(n < 0 ? 0 : n));
    // Reports end of data at the limit without touching the device, which may well go on beyond
    // it.
    if (f->offset >= Raw_length)
        return 0;
    const uint64_t left = Raw_length - f->offset;
    // With a limit of 10000 and an offset of 8192, a request for 4096 bytes is cut to 1808.
    const size_t want = static_cast<uint64_t>(n) < left ? static_cast<size_t>(n)
                                                        : static_cast<size_t>(left);
    const long got = asm_read(f, buf, want);
    if (got != 0)
        return got;
    // End of data before the promised length is turned into a read error, so a short device is not
    // taken for a complete save.
    asm_post(32015, 5000 + EIO, false, "rawasm expected EOF at offset %s before %s bytes read\n",
             ARGDESC_STRING, n2s(f->offset), ARGDESC_STRING, n2s(Raw_length));
    errno = EIO;
    return -1;
}

int rawasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    // Taken before the device is opened, so this failure leaves no descriptor to close.
    if (!rawasm_alloc_buffer())
        return ASM_ERROR;
    fhandle_t f;
    file_init_save_handle(sv, attrs, st, 1, &f);
    if (f.status != ASM_OK) {
        if (f.fd >= 0) {
            asm_close(f.fd);
            f.fd = -1;
        }
        return f.status;
    }
    char *const was_name = sv->sv_name, *const was_fname = sv->sv_fname, *const was_ep = sv->sv_ep;
    std::string dest;
    // The save stream may carry another name than the device. The swap comes after the handle was
    // set up under the original name. For /dev/rdsk/c0, sv_ep points at the end and sv_fname at
    // c0, both inside dest.
    if (DestSv && *DestSv) {
        DPRINTF(1, "Map file name from %s to %s.\n", was_name ? was_name : "", DestSv);
        dest = DestSv;
        sv->sv_name = dest.data();
        sv->sv_ep = dest.data() + dest.size();
        const size_t slash = dest.rfind('/');
        sv->sv_fname = dest.data() + (slash == std::string::npos ? 0 : slash + 1);
    }
    char attrbuf[SAVE_ATTRBUF_LEN];
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    if (output_saverec(sv, attrs, &f) == ASM_OK) {
        const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
        // Set before the first data read, as rawasm_read consults the length on each call.
        rawasm_setlength(ar ? ar->ar_info : nullptr, sv->sv_name);
        uint64_t len = 0;
        f.readbuf = rawasm_buffer(&len);
        f.readbuf_size = len;
        f.bucketless = f.asdf;
        const svstate_t *state = sv->sv_state;
        if (state && state->sv_asdf) {
            // The chain copy must live until asdf_save_data returns, because the module entry
            // points at its head.
            sv_chain_copy chain(state);
            asm_t *inst = get_asm_t_varp();
            inst->xdrs = &sv->sv_sess->sv_xdr;
            asm_module_t module{chain.head, raw_filter, 0};
            asm_entry_t e{sv->sv_name, inst, &module};
            asdf_save_data(&e, attrs, &f);
        } else {
            non_asdf_save_data(sv, attrs, &f);
        }
    }
    Raw_data_size = f.offset;
    file_fini_save_handle(sv, attrs, &f);
    // The pointers lead into dest, which is destroyed on return, so the caller's own strings go
    // back in first. file_fini_save_handle still runs under the mapped name.
    sv->sv_name = was_name;
    sv->sv_fname = was_fname;
    sv->sv_ep = was_ep;
    return f.status;
}

int rawasm_recover(svsess_t *ctx, sfhead *h, uca *o)
{
    saverec *sr = &h->sf_saverec;
    const char *name = sr->sr_filename ? sr->sr_filename : "";
    const bool old = old_form(h);
    fhandle_t f;
    fhandle_init(&f, -1);
    f.nosizecheck = f.keepmode = f.ownerset = f.notimes = 1;
    f.asdf = old ? 0 : 1;
    f.bucketless = h->sf_magic == SF_MAGIC3;
    const idasm *spec = rawasm_spec(sr);
    // Called even without a directive, so that a limit from an earlier file on this thread is
    // cleared.
    rawasm_setlength(spec, name);
    // Checked before the device is opened. The ASDF routes do not need the raw buffer here.
    if (old && !rawasm_alloc_buffer())
        return skip_all(ctx, h);
    std::string leaf;
    int follow = 0;
    const int dfd = recover_parent(name, 0, &leaf, nullptr, &follow);
    // Written into as it is: never created, truncated or reached through
    // a link this run made or one below a relocation target.
    const int fd =
        dfd < 0 ? -1 : openat(dfd, leaf.c_str(), O_WRONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    // Kept before close can change it, as it picks the message below.
    const int err = errno;
    if (dfd >= 0)
        close(dfd);
    if (fd < 0) {
        if (err == ENOENT)
            asm_post(87316, 2000 + err, false, "'%s' does not already exist, skipping recover.\n",
                     ARGDESC_STRING, name);
        else
            asm_post(87317, 2000 + err, false, "Cannot open '%s' for write: %s\n", ARGDESC_STRING,
                     name, ARGDESC_ERRSTR, std::strerror(err));
        // Nothing can be written, but the file's data and checksum still have to leave the stream.
        return skip_all(ctx, h);
    }
    f.fd = fd;
    if (Vflag > 1)
        asm_post(87318, 1000, false, "rawasm recover on '%s' [Length=%s].\n", ARGDESC_STRING, name,
                 ARGDESC_STRING, n2s(Raw_length));
    int status = ASM_OK;
    if (!old) {
        asm_t *a = get_asm_t_varp();
        a->xdrs = &ctx->sv_xdr;
        a->mode = 'r';
        a->stop_on_warning = static_cast<int>(ctx->sv_stop_on_error);
        asm_entry_t e{name, a, nullptr};
        // Oracle parameters take precedence over a skip value, and malformed ones stop the recover
        // of this file instead of falling back to a plain one.
        oracle_parms *op = get_oracle_parms(spec);
        if (op && op->status == 0) {
            oracle_asdf_recover(ctx, o, &f, op, name);
            status = f.status;
            std::free(op);
        } else if (op) {
            // Malformed: the data is kept in step and the file reported.
            status = consume_filedata(&ctx->sv_xdr, 0, f.bucketless) ? ASM_WARNING : ASM_ERROR;
            std::free(op);
        } else if (const uint64_t skip = getskipvalue(name)) {
            skip_reserved_asdf_recover(a, &e, o, &f, skip);
            status = f.status;
        } else {
            asdf_recover(a, &e, o, &f);
            status = f.status;
        }
    } else {
        status = old_form_recover(ctx, name, fd, &f);
    }
    // Checked when everything else succeeded, so an earlier problem is not reported twice. Too
    // little and too much data both end as a warning.
    if (status == ASM_OK && Raw_length && f.offset != Raw_length) {
        if (f.offset < Raw_length)
            asm_post(87322, 12000, false, "Unexpected save stream EOF for '%s'.\n", ARGDESC_STRING,
                     name);
        else
            asm_post(87323, 12000, false, "%s is bigger than expected size of %s bytes.\n",
                     ARGDESC_STRING, name, ARGDESC_STRING, n2s(Raw_length));
        status = ASM_WARNING;
    }
    // Comes last because each route above leaves the stream just behind the data.
    uint32_t sum = 0;
    if (!xdr_checksum(&ctx->sv_xdr, &sum)) {
        asm_post(5041, 50, false, "Unable to read checksum from save stream\n");
        status = ASM_ERROR;
    }
    fhandle_end(&f);
    // Closing can bring out a delayed write error, which raises a good status to a warning but
    // does not lower an error.
    if (close(fd) != 0 && status < ASM_WARNING)
        status = ASM_WARNING;
    return status;
}

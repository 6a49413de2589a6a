// The small modules: bigasm's generated stream, headasm, logasm and mailasm.
#include "qvr/lib/asm/modules/asm_miscasm.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "liblocal/text/qjtime.h"

// Adjusts how certain files are saved and recovered, usually by changing the client attributes or
// taking a lock and then handing over to default_count, default_save or default_recover. The
// generated stream is different: bigasm_save writes its own record, data and trailer, and
// bigasm_recover checks them without writing a file. Those two depend on fill and bigasm_check
// agreeing on the word pattern, so a change to one needs the same change in the other. The size
// from bigasm_size must be in the attributes before the record goes out. Bigasm_checkall and the
// progress interval are plain globals shared by concurrent saves.
const char *Bigasmname = "bigasm";
const char *Headasmname = "headasm";
// Read by fill when writing and by bigasm_check when reading. The check accepts data written under
// either setting, so the two sides need not match.
int32_t Bigasm_checkall = 1;
uint64_t Bigasm_progress_KB = 1000000;

namespace {

// Room for one item of the old chunked form. bigasm_save puts at most 8192 bytes in an item, so
// its own output fits.
constexpr uint32_t OLD_CHUNK = 9000;

// These two magics mark data stored as a run of items, each led by a TRUE boolean, with FALSE
// after the last one. The other magics are read as ASDF sections.
bool old_form(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
}
const char *shown(const sv_t *sv)
{
    return sv && sv->sv_name && *sv->sv_name ? sv->sv_name : "./";
}

// The argument after "-S" of the module's directive (the named module's
// when the chain holds it, else the first).
const char *size_arg(sv_t *sv, const char *module)
{
    // With -S10 the result points at the 10 inside that word; with -S and 10 as separate words it
    // is the second word. A -S with nothing after it gives an empty string, while null means there
    // is no -S. The pointer leads into the directive, so the caller must not free it.
    const asmrec *ar = sv && sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    const asmrec *use = ar;
    for (const asmrec *r = ar; r; r = r->ar_next)
        if (r->ar_info && r->ar_info->id_str && std::strcmp(r->ar_info->id_str, module) == 0) {
            use = r;
            break;
        }
    if (!use || !use->ar_info)
        return nullptr;
    for (const idasm *a = use->ar_info->id_next; a; a = a->id_next) {
        if (!a->id_str || std::strncmp(a->id_str, "-S", 2) != 0)
            continue;
        if (a->id_str[2])
            return a->id_str + 2;
        return a->id_next && a->id_next->id_str ? a->id_next->id_str : "";
    }
    return nullptr;
}

const char *amount(uint64_t kib)
{
    // The buffers are used in turn, so up to four results can stand in one message. A fifth call
    // on the same thread overwrites the first.
    thread_local char buf[4][QVR_AMOUNT_SIZE];
    thread_local int next = 0;
    next = (next + 1) % 4;
    return qvr_amount(kib, buf[next]);
}

uint32_t word_at(const unsigned char *p)
{
    uint32_t w;
    // Copied rather than read through a cast pointer, because the data need not be aligned for a
    // 32-bit load.
    std::memcpy(&w, p, 4);
    return ntohl(w);
}

void fill(unsigned char *p, size_t bytes, uint64_t at)
{
    // For an offset of 1024 the full form stores 1024, 1028, 1032 and so on in network order. The
    // short form stores 1024 and zeros, and the zero second word is how bigasm_check recognizes
    // it. Offsets are cut to 32 bits, so the values start again from 0 at 4 GiB.
    if (Bigasm_checkall) {
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
            const uint32_t w = htonl(static_cast<uint32_t>(at + i));
            std::memcpy(p + i, &w, 4);
        }
        return;
    }
    std::memset(p, 0, bytes);
    const uint32_t w = htonl(static_cast<uint32_t>(at));
    std::memcpy(p, &w, 4);
}

void keepalive()
{
    asm_t *a = get_asm_t_varp();
    if (!a->AAflag || a->psstimeout_ka_secs <= 0)
        return;
    const time_t now = qj_time(nullptr);
    DPRINTF(
        9,
        "bigasm_save(): now=%lu asm_t_varp->psstimeout_last_ka=%lu asm_t_varp->psstimeout_ka_secs=%d\n",
        static_cast<unsigned long>(now), static_cast<unsigned long>(a->psstimeout_last_ka),
        a->psstimeout_ka_secs);
    // The comparison is strict: with an interval of 30 and a last stamp of 100, the message goes
    // out at 131 but not at 130. Storing the stamp keeps the following passes of the save loop
    // quiet until the interval has gone by again.
    if (now - a->psstimeout_last_ka > a->psstimeout_ka_secs) {
        note_emitter_ka_stdout();
        a->psstimeout_last_ka = now;
    }
}

void big_section(asm_t *, asm_entry_t *, void *, fhandle_t *f, asdf_hdr *h, unsigned char *body)
{
    // A mismatch turns ASM_OK into a warning but leaves a status that is already worse alone.
    if (!bigasm_check(body, h->length, f->offset) && f->status == ASM_OK)
        f->status = ASM_WARNING;
    // Advanced after a mismatch too, so the next section is compared with its own place in the
    // stream.
    f->offset += h->length;
}

bool drop_old(XDR *x)
{
    // Reads and discards items up to and including the FALSE that ends them, which leaves the
    // stream at the checksum. False means the stream itself could not be decoded.
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            return false;
        if (!more)
            return true;
        char room[OLD_CHUNK];
        uint32_t n = sizeof room;
        if (!xdr_fastbytes(x, room, &n))
            return false;
    }
}

}  // namespace

uint64_t bigasm_size(sv_t *sv, const uca *attrs)
{
    // A valid -S wins over the file's size; one that does not parse is reported and the file's
    // size is used instead. That size is rounded up, so 1025 bytes give (1025 + 1023) / 1024 = 2
    // KiB.
    if (const char *v = size_arg(sv, "bigasm")) {
        uint64_t kib = 0;
        if (qvr_parse_amount(v, &kib))
            return kib;
        asm_post(4632, 1000, false, "ignoring bad %s -S<size> arg `%s'\n", ARGDESC_STRING,
                 Bigasmname, ARGDESC_STRING, v);
    }
    if (!attrs || !uca_is_reg(attrs))
        return 0;
    return (uca_size(attrs) + 1023) / 1024;
}

int bigasm_check(const unsigned char *data, size_t length, uint64_t expected)
{
    // Up to three bytes after the last whole word are not compared, and data shorter than one word
    // passes.
    const size_t words = length / 4;
    if (words == 0)
        return 1;
    auto bad = [](uint32_t want, uint32_t got) {
        asm_post(4638, 1000, false, "expected data value %lu, got %lu", ARGDESC_STRING,
                 asm_num(static_cast<long long>(want)), ARGDESC_STRING,
                 asm_num(static_cast<long long>(got)));
        return 0;
    };
    // A zero second word marks the short form, where the first word alone carries an offset.
    // Comparing the other words would then report good data as bad.
    if (!Bigasm_checkall || (words > 1 && word_at(data + 4) == 0)) {
        const uint32_t want = static_cast<uint32_t>(expected);
        return word_at(data) == want ? 1 : bad(want, word_at(data));
    }
    // Stops at the first wrong word, so a damaged buffer gives one message instead of one per
    // word.
    for (size_t i = 0; i < words; ++i) {
        const uint32_t want = static_cast<uint32_t>(expected + 4 * i);
        if (word_at(data + 4 * i) != want)
            return bad(want, word_at(data + 4 * i));
    }
    return 1;
}

int bigasm_count(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    if (!attrs || !st)
        return ASM_OK;
    // Both the attributes and the stat data get the generated size before default_count runs, so
    // the count matches what bigasm_save will produce rather than what is on disk.
    const uint64_t bytes = bigasm_size(sv, attrs) * 1024;
    uca_set_size(attrs, bytes);
    st->qj_size = static_cast<decltype(st->qj_size)>(bytes);
    return default_count(sv, attrs, st);
}

int bigasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    fhandle_t f;
    file_init_save_handle(sv, attrs, st, -1, &f);
    if (f.status != ASM_OK || !attrs)
        return f.status;
    char attrbuf[SAVE_ATTRBUF_LEN];
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    // Must come before output_saverec, which sends the attributes: the record has to announce the
    // generated size. Blocks are set to zero because none of the data comes from the file.
    const uint64_t count = bigasm_size(sv, attrs);
    uca_set_size(attrs, count * 1024);
    uca_set_blocks(attrs, 0);
    if (st)
        st->qj_size = static_cast<decltype(st->qj_size)>(count * 1024);
    if (output_saverec(sv, attrs, &f) != ASM_OK)
        return f.status;
    XDR *x = &sv->sv_sess->sv_xdr;
    f.bucketless = f.asdf;
    uint64_t usable = 0;
    // The generated bytes start 56 bytes into the buffer, the same figure passed in this call. A
    // pass fills whole KiB, so 65000 usable bytes give a per_pass of 63. Having no room is an
    // error when there is something to generate.
    unsigned char *buf = get_read_buf(&f, &usable, 56);
    const uint64_t per_pass = buf ? usable / 1024 : 0;
    if (count > 0 && per_pass == 0)
        f.status = ASM_ERROR;
    if (Vflag > 0)
        asm_post(32057, 1000, false, "%s: generating %s for %s\n", ARGDESC_STRING, Bigasmname,
                 ARGDESC_STRING, amount(count), ARGDESC_STRING, shown(sv));
    for (uint64_t done = 0; f.status != ASM_ERROR && done < count;) {
        const uint64_t kib = per_pass < count - done ? per_pass : count - done;
        const size_t bytes = static_cast<size_t>(kib * 1024);
        unsigned char *data = buf + 56;
        fill(data, bytes, done * 1024);
        // A message is due when this quotient changes during the pass. With an interval of
        // 1000000, going from 999990 to 1000054 KiB moves it from 0 to 1. An interval of zero is
        // taken as 1 to avoid dividing by zero.
        const uint64_t before = done / (Bigasm_progress_KB ? Bigasm_progress_KB : 1);
        done += kib;
        if ((Vflag > 0 || Debug > 0) &&
            done / (Bigasm_progress_KB ? Bigasm_progress_KB : 1) != before)
            asm_post(32058, 1000, false, "%s: saved %s for %s\n", ARGDESC_STRING, Bigasmname,
                     ARGDESC_STRING, amount(done), ARGDESC_STRING, shown(sv));
        keepalive();
        bool ok = true;
        if (f.asdf) {
            ok = asdf_output_section(x, data, static_cast<uint32_t>(bytes), BIGASM_TYPE, &f,
                                     nullptr);
        } else {
            // The old form cuts a pass into items of at most 8192 bytes, so 10 KiB go out as 8192
            // and 2048.
            for (size_t at = 0; ok && at < bytes; at += 8192) {
                bool_t more = TRUE;
                char *p = reinterpret_cast<char *>(data + at);
                uint32_t n = static_cast<uint32_t>(bytes - at < 8192 ? bytes - at : 8192);
                ok = __qjmo_xdr_bool(x, &more) && __qjmo_xdr_bytes(x, &p, &n, 8192);
            }
        }
        if (!ok)
            f.status = ASM_ERROR;
        f.offset += bytes;
    }
    // Runs after a failed pass as well, and its own failure also makes the save an error.
    if (!savefile_fini(x, f.asdf ? TRUE : FALSE, f.checksum))
        f.status = ASM_ERROR;
    if (f.status == ASM_ERROR)
        asm_post(32059, 55000, false, "bigasm save failed for %s\n", ARGDESC_STRING, shown(sv));
    fhandle_end(&f);
    return f.status;
}

int bigasm_recover(svsess_t *ctx, sfhead *h, uca *o)
{
    const char *name = h->sf_saverec.sr_filename ? h->sf_saverec.sr_filename : "";
    fhandle_t f;
    // There is no descriptor behind this handle: the data is compared and dropped, and nothing is
    // written to disk.
    fhandle_init(&f, -1);
    f.asdf = old_form(h) ? 0 : 1;
    f.bucketless = h->sf_magic == SF_MAGIC3;
    f.keepmode = f.ownerset = f.notimes = 1;
    XDR *x = &ctx->sv_xdr;
    if (!f.asdf) {
        for (;;) {
            bool_t more = FALSE;
            if (!__qjmo_xdr_bool(x, &more)) {
                f.status = ASM_ERROR;
                break;
            }
            if (!more)
                break;
            char room[OLD_CHUNK];
            uint32_t n = sizeof room;
            char *p = xdr_fastbytes(x, room, &n);
            if (!p) {
                f.status = ASM_ERROR;
                break;
            }
            // The returned pointer is checked rather than room, since the bytes need not have been
            // placed there.
            if (!bigasm_check(reinterpret_cast<unsigned char *>(p), n, f.offset)) {
                // The first mismatch ends the comparison for an old-form file. The remaining items
                // must still be read, or the checksum below would be taken from the middle of the
                // data.
                f.status = drop_old(x) ? ASM_WARNING : ASM_ERROR;
                break;
            }
            f.offset += n;
        }
    } else {
        asm_t *a = get_asm_t_varp();
        a->xdrs = x;
        a->mode = 'r';
        a->stop_on_warning = static_cast<int>(ctx->sv_stop_on_error);
        const asdf_handler_entry *was = a->handlers;
        // Put in front of the handlers already installed, or of the default list, so other section
        // types are still handled.
        const asdf_handler_entry mine{BIGASM_TYPE, big_section, big_section,
                                      was ? was : Default_handler_list};
        a->handlers = &mine;
        asm_entry_t e{name, a, nullptr};
        asdf_recover(a, &e, o, &f);
        // The entry lives on this stack frame, so the thread's list must be put back before
        // returning.
        a->handlers = was;
    }
    if (f.status == ASM_ERROR)
        asm_post(32060, 55000, false, "bad save stream for %s\n", ARGDESC_STRING, name);
    else if (Vflag > 0)
        asm_post(32061, 1000, false, "%s: verified %s for %s\n", ARGDESC_STRING, Bigasmname,
                 ARGDESC_STRING, amount((uca_size(o) + 1023) / 1024), ARGDESC_STRING, name);
    // Read whatever the outcome above, because it stands in the stream after the data and the next
    // save file follows it.
    uint32_t sum = 0;
    if (!xdr_checksum(x, &sum)) {
        asm_post(5041, 50, false, "Unable to read checksum from save stream\n");
        f.status = ASM_ERROR;
    }
    int status = f.status;
    if (status == ASM_WARNING && ctx->sv_stop_on_error)
        status = ASM_ERROR;
    fhandle_end(&f);
    return status;
}

uint32_t headasm_headsize(sv_t *sv, const uca *attrs)
{
    // A file with several links gets no head. Without -S the limit stays 0 and so does the result.
    // An amount of 4 KiB gives 4096 bytes for a large file and 1000 for a file of 1000 bytes.
    if (!attrs || !uca_is_reg(attrs) || uca_nlink(attrs) > 1)
        return 0;
    uint64_t limit = 0;
    if (const char *v = size_arg(sv, "headasm")) {
        uint64_t kib = 0;
        if (!qvr_parse_amount(v, &kib)) {
            asm_post(4632, 1000, false, "ignoring bad %s -S<size> arg `%s'\n", ARGDESC_STRING,
                     Headasmname, ARGDESC_STRING, v);
            return 0;
        }
        limit = kib * 1024;
    }
    const uint64_t size = uca_size(attrs);
    const uint64_t n = size > limit ? limit : size;
    // The head travels inside the attributes, which have their own limit.
    return static_cast<uint32_t>(n > SAVE_ATTR_MAX / 2 ? SAVE_ATTR_MAX / 2 : n);
}

int headasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    const uint32_t n = headasm_headsize(sv, attrs);
    const int32_t et = n ? uca_exttype(attrs) : -1;
    // Other extension types are left alone, since the head would replace what they hold.
    if (n && uca_catype(attrs) == UCA_UNIX && (et == EXT_NONE || et == EXT_SIZE64)) {
        auto *head = static_cast<char *>(std::malloc(n));
        if (head) {
            // Taken before the extension is overwritten, as a 64-bit size may be stored there, and
            // set again once the new type is in place.
            const uint64_t size = uca_size(attrs);
            extattr &e = attrs->u.ux.ext;
            e.exttype = EXT_BIGFILE;
            e.ea.big = ext_bigfile{0, 0, 0, nullptr};
            uca_set_size(attrs, size);
            e.ea.big.size = size;
            e.ea.big.bytes = head;
            const char *path = sv->sv_fname && *sv->sv_fname ? sv->sv_fname : ".";
            // Failing to open or read leaves the head's length at 0, and the file is still saved
            // normally. A short read records just the bytes obtained.
            const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                const ssize_t got = pread(fd, head, n, 0);
                if (got > 0)
                    e.ea.big.len = static_cast<uint32_t>(got);
                close(fd);
            }
        }
    }
    return default_save(sv, attrs, st);
}

int logasm_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    // Saved with a trailing log section, whose handler switches the size
    // comparison off for this file.
    return default_recover(ctx, h, attrs);
}

int mailasm_lock(int dfd, const char *path, int *waited)
{
    const std::string lock = std::string(path) + ".lock";
    if (waited)
        *waited = 0;
    for (int i = 0; i < MAILASM_ATTEMPTS; ++i) {
        const int fd = dfd >= 0 ? openat(dfd, lock.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400)
                                : open(lock.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
        // Exclusive creation lets one holder succeed. Errors other than an existing lock, such as
        // a directory that cannot be written, return at once because waiting would not cure them.
        // Twelve attempts with a 5000 ms pause after each add up to about 60 seconds.
        if (fd >= 0 || errno != EEXIST)
            return fd;
        if (waited)
            *waited = 1;
        qj_sleep_ms(MAILASM_WAIT_MS);
    }
    return -1;
}

void mailasm_unlock(int dfd, const char *path, int fd)
{
    // Without a descriptor the lock was not made here, and removing the file would break another
    // holder's lock.
    if (fd < 0)
        return;
    close(fd);
    const std::string lock = std::string(path) + ".lock";
    if (dfd >= 0)
        unlinkat(dfd, lock.c_str(), 0);
    else
        unlink(lock.c_str());
}

int mailasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    if (!attrs || !uca_is_reg(attrs) || !sv->sv_fname)
        return default_save(sv, attrs, st);
    const char *path = *sv->sv_fname ? sv->sv_fname : ".";
    int waited = 0;
    const int fd = mailasm_lock(-1, path, &waited);
    // Applies when some attempt found the lock held, even if it was not obtained in the end; the
    // save goes ahead in that case too.
    if (waited) {
        if (Vflag > 1)
            asm_post(32172, 1000, false, "mailasm restat'ing `%s' after getting lock%s%s\n",
                     ARGDESC_STRING, shown(sv), ARGDESC_STRING, "", ARGDESC_STRING, "");
        // The mailbox may have changed while it was held: the record
        // carries what is saved now.
        if (st && asm_lstat(path, st) == 0 && uca_catype(attrs) == UCA_UNIX) {
            uca_set_size(attrs, static_cast<uint64_t>(st->qj_size));
            uca_set_blocks(attrs, static_cast<uint64_t>(st->qj_blocks));
            attrs->u.ux.ua.ua_mtime = asm_record_time(shown(sv), "modification", st->st_mtime);
            attrs->u.ux.ua.ua_ctime = asm_record_time(shown(sv), "change", st->st_ctime);
        }
    }
    const int r = default_save(sv, attrs, st);
    mailasm_unlock(-1, path, fd);
    return r;
}

int mailasm_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    const char *name = h->sf_saverec.sr_filename;
    // A hard link entry or anything but a regular file is recovered without a lock.
    if (!attrs || !uca_is_reg(attrs) || uca_is_hardlink(attrs) || !name)
        return default_recover(ctx, h, attrs);
    std::string leaf;
    // Only below a directory that is already there: a lock beside a file
    // that does not exist yet guards nothing.
    const int dfd = recover_parent(name, 0, &leaf, nullptr, nullptr);
    const int fd = dfd >= 0 ? mailasm_lock(dfd, leaf.c_str(), nullptr) : -1;
    const int r = default_recover(ctx, h, attrs);
    // Needs dfd still open to remove the lock by its leaf name, so the directory is closed
    // afterwards.
    mailasm_unlock(dfd, leaf.c_str(), fd);
    if (dfd >= 0)
        close(dfd);
    return r;
}

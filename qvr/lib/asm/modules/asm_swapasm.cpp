// swapasm (swap files remade at their saved size) and ocfsasm (direct I/O reads).
#include "qvr/lib/asm/modules/asm_swapasm.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/recover/asm_rplace.h"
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

namespace {

const char *n2s(uint64_t v)
{
    return asm_num(static_cast<long long>(v));
}
bool stop_on_error(const sv_t *sv)
{
    return sv && sv->sv_sess && sv->sv_sess->sv_stop_on_error;
}
bool old_form(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
}

void raise(fhandle_t *f, int v)
{
    if (f->status < v)
        f->status = v;
}

// The data of the save file (and its checksum) skipped; false when the
// stream did not stay in step.
bool drop_data(svsess_t *ctx, const sfhead *h)
{
    if (old_form(h)) {
        for (;;) {
            bool_t more = FALSE;
            if (!__qjmo_xdr_bool(&ctx->sv_xdr, &more))
                return false;
            if (!more)
                return true;
            char room[9000];
            uint32_t n = sizeof room;
            if (!xdr_fastbytes(&ctx->sv_xdr, room, &n))
                return false;
        }
    }
    return consume_filedata(&ctx->sv_xdr, 0, h->sf_magic == SF_MAGIC3);
}

bool drop_all(svsess_t *ctx, const sfhead *h)
{
    uint32_t sum = 0;
    const bool ok = drop_data(ctx, h);
    return ok && xdr_checksum(&ctx->sv_xdr, &sum);
}

void cannot_write(const char *name, int e)
{
    asm_post(87276, 12000 + e, false, "Cannot write to file '%s': %s\n", ARGDESC_STRING, name,
             ARGDESC_ERRSTR, std::strerror(e));
}

// The file's saved size made again: sparse, or filled with zeros.
void fill_swap(int fd, const uca *o, const char *name, fhandle_t *f)
{
    const uint64_t size = uca_size(o);
    const uint64_t allocated = uca_blocks(o) * 512;
    if (allocated < size) {
        if (Vflag > 1)
            asm_post(32287, 1000, false, "%s: creating %s zero bytes for %s\n", ARGDESC_STRING,
                     "swapasm", ARGDESC_STRING, n2s(size), ARGDESC_STRING, name);
        if (size == 0)
            return;
        const unsigned char zero = 0;
        if (pwrite(fd, &zero, 1, static_cast<off_t>(size - 1)) != 1) {
            cannot_write(name, errno ? errno : ENOSPC);
            raise(f, ASM_WARNING);
        }
        return;
    }
    if (Vflag > 1)
        asm_post(87728, 1000, false, "%s: filling in %s bytes for file '%s'.\n", ARGDESC_STRING,
                 "swapasm", ARGDESC_STRING, n2s(size), ARGDESC_STRING, name);
    auto *zeros = static_cast<unsigned char *>(std::calloc(1, 8192));
    if (!zeros) {
        std::fprintf(stderr, "swapasm: %s\n", std::strerror(ENOMEM));
        raise(f, ASM_WARNING);
        return;
    }
    for (uint64_t done = 0; done < size;) {
        const size_t n = size - done < 8192 ? static_cast<size_t>(size - done) : 8192;
        if (!qj_write_all(fd, zeros, n)) {
            cannot_write(name, errno);
            if (f->status == ASM_OK)
                asm_incr_recover_errors();
            raise(f, ASM_WARNING);
            break;
        }
        done += n;
    }
    std::free(zeros);
}

// One piece through an aligned buffer: direct I/O refuses a misaligned one.
long ocfs_piece(fhandle_t *f, unsigned char *dst, size_t n)
{
    constexpr uintptr_t Align = 4096;
    const int fl = f->fd >= 0 ? fcntl(f->fd, F_GETFL) : -1;
    const bool direct = fl != -1 && (fl & O_DIRECT);
    if (!direct || (reinterpret_cast<uintptr_t>(dst) % Align == 0 && n % Align == 0))
        return asm_read(f, dst, n);
    thread_local unsigned char *bounce = nullptr;
    if (!bounce) {
        void *p = nullptr;
        if (posix_memalign(&p, Align, OCFS_PIECE) != 0)
            return -1;
        bounce = static_cast<unsigned char *>(p);
    }
    const size_t ask = (n + Align - 1) / Align * Align;
    const long got = asm_read(f, bounce, ask);
    if (got <= 0)
        return got;
    size_t keep = static_cast<size_t>(got);
    if (keep > n) {
        // Read past what was asked: the position goes back to it.
        if (asm_lseek(f, -static_cast<int64_t>(keep - n), SEEK_CUR) < 0)
            return -1;
        keep = n;
    }
    std::memcpy(dst, bounce, keep);
    return static_cast<long>(keep);
}

long ocfs_filter(fhandle_t *f, void *buf, size_t n)
{
    return ocfsasm_read(f, buf, static_cast<long>(n > LONG_MAX ? LONG_MAX : n));
}

}  // namespace

int swapasm_query(sv_t *sv, statattr *st)
{
    const int r = default_query(sv, st);
    if (r && st && static_cast<uint64_t>(st->qj_size) > 0x7fffffffu)
        DPRINTF(1, "Backing up swapasm file > 2 gig, `%s'.\n",
                sv && sv->sv_name ? sv->sv_name : "");
    return r;
}

int swapasm_count(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    if (!st || !attrs)
        return ASM_OK;
    const uint64_t ua = uca_size(attrs);
    const auto size = st->qj_size;
    const auto blocks = st->qj_blocks;
    DPRINTF(2, "swapasm_count: uasize64 = %s, stsize64 = %s\n", n2s(ua),
            n2s(static_cast<uint64_t>(size)));
    uca_set_size(attrs, 0);
    st->qj_size = 0;
    st->qj_blocks = 0;
    const int r = default_count(sv, attrs, st);
    uca_set_size(attrs, ua);
    st->qj_size = size;
    st->qj_blocks = blocks;
    return r;
}

int swapasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    const bool no_meta = !attrs || uca_is_dircont(attrs) || uca_is_hardlink(attrs) ||
                         uca_is_symlink(attrs) || !asm_has_fileid();
    char attrbuf[SAVE_ATTRBUF_LEN];
    fhandle_t f;
    file_init_save_handle(sv, attrs, st, -1, &f);
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    if (f.status == ASM_OK && !no_meta)
        asm_md_prepare(sv, attrs, &f);
    if (f.status == ASM_OK && output_saverec(sv, attrs, &f) == ASM_OK) {
        if (Vflag > 1)
            asm_post(32285, 1000, false, "%s: no file data saved for %s (%s)\n", ARGDESC_STRING,
                     "swapasm", ARGDESC_STRING, sv->sv_name ? sv->sv_name : "", ARGDESC_STRING,
                     sv_asm(sv)->Name);
        f.bucketless = f.asdf;
        if (f.status == ASM_OK && !no_meta)
            asm_md_save(sv, attrs, &f);
        file_fini_save_handle(sv, attrs, &f);
    }
    return f.status;
}

int swapasm_recover(svsess_t *ctx, sfhead *h, uca *o)
{
    saverec *sr = &h->sf_saverec;
    // Links and anything that is not a regular file go as the default
    // module makes them.
    if (uca_is_hardlink(o) || !uca_is_reg(o))
        return default_recover(ctx, h, o);
    const int fail = ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    std::string leaf;
    int created = 0;
    int dfd = recover_parent(sr->sr_filename, 1, &leaf, &created, nullptr);
    if (dfd < 0) {
        asm_post(127961, 50, false, "Failed to create %s: %s\n", ARGDESC_STRING, sr->sr_filename,
                 ARGDESC_ERRSTR, std::strerror(errno));
        return drop_all(ctx, h) ? fail : ASM_ERROR;
    }
    close(dfd);
    if (!created && file_do_checkfile(created, o, sr))
        return drop_all(ctx, h) ? (checkfile_failed() ? fail : ASM_OK) : ASM_ERROR;
    // A rename answer may have moved the name. The file is made beside it
    // and takes it only when whole (asm_rplace.h).
    dfd = recover_parent(sr->sr_filename, 1, &leaf, nullptr, nullptr);
    int fd = -1;
    const std::string tmp =
        dfd < 0 ? std::string() : recover_temp_make(dfd, [&](int d, const char *name) {
            fd = openat(d, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return fd < 0 ? -1 : 0;
        });
    if (fd < 0) {
        asm_post(127961, 50, false, "Failed to create %s: %s\n", ARGDESC_STRING, sr->sr_filename,
                 ARGDESC_ERRSTR, std::strerror(errno));
        if (dfd >= 0)
            close(dfd);
        return drop_all(ctx, h) ? fail : ASM_ERROR;
    }
    fhandle_t f;
    fhandle_init(&f, fd);
    f.nosizecheck = 1;
    f.asdf = old_form(h) ? 0 : 1;
    f.bucketless = h->sf_magic == SF_MAGIC3;
    fill_swap(fd, o, sr->sr_filename, &f);
    if (f.asdf) {
        asm_t *a = get_asm_t_varp();
        a->xdrs = &ctx->sv_xdr;
        a->mode = 'r';
        a->stop_on_warning = static_cast<int>(ctx->sv_stop_on_error);
        asm_md_target t{fd, dfd, tmp.c_str(), 0};
        asm_md_target_set(&t);
        asm_entry_t e{sr->sr_filename, a, nullptr};
        asdf_recover(a, &e, o, &f);
        asm_md_target_set(nullptr);
    } else if (!drop_data(ctx, h)) {
        raise(&f, ASM_ERROR);
    }
    uint32_t sum = 0;
    if (!xdr_checksum(&ctx->sv_xdr, &sum)) {
        asm_post(5041, 50, false, "Unable to read checksum from save stream\n");
        raise(&f, ASM_ERROR);
    }
    // Owner, mode and times through the descriptor.
    if (fchown(fd, static_cast<uid_t>(uca_uid(o)), static_cast<gid_t>(uca_gid(o))) != 0 &&
        geteuid() == 0)
        DPRINTF(1, "fchown %s: %s\n", sr->sr_filename, std::strerror(errno));
    (void)fchmod(fd, static_cast<mode_t>(uca_mode(o) & 07777));
    struct timespec ts[2] = {{static_cast<time_t>(uca_atime(o)), 0},
                             {static_cast<time_t>(uca_mtime(o)), 0}};
    (void)futimens(fd, ts);
    int status = f.status;
    if (status == ASM_WARNING && ctx->sv_stop_on_error)
        status = ASM_ERROR;
    fhandle_end(&f);
    if (close(fd) != 0 && status < fail)
        status = fail;
    if (status != ASM_OK) {
        asm_post(0, 50, false, "%s is not recovered\n", ARGDESC_STRING, sr->sr_filename);
        recover_discard(dfd, tmp);
    } else if (recover_commit(dfd, tmp, leaf, sr, o, checkfile_allowed(sr->sr_filename) != 0) < 0) {
        asm_post(127961, 50, false, "Failed to create %s: %s\n", ARGDESC_STRING, sr->sr_filename,
                 ARGDESC_ERRSTR, std::strerror(errno));
        status = fail;
    }
    close(dfd);
    return status;
}

int ocfsasm_query(sv_t *, statattr *)
{
    return 1;
}

long ocfsasm_read(void *handle, void *buf, long n)
{
    auto *f = static_cast<fhandle_t *>(handle);
    auto *dst = static_cast<unsigned char *>(buf);
    long done = 0, last = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(n - done) < OCFS_PIECE
                                ? static_cast<size_t>(n - done)
                                : OCFS_PIECE;
        last = ocfs_piece(f, dst + done, want);
        if (last <= 0)
            break;
        done += last;
    }
    return done > 0 ? done : last;
}

int ocfsasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    if (!attrs || !uca_is_reg(attrs) || uca_is_hardlink(attrs))
        return default_save(sv, attrs, st);
    fhandle_t f;
    file_init_save_handle(sv, attrs, st, -1, &f);
    if (f.status != ASM_OK)
        return f.status;
    char attrbuf[SAVE_ATTRBUF_LEN];
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    const char *path = sv->sv_fname && *sv->sv_fname ? sv->sv_fname : ".";
    f.fd = asm_open(path, O_RDONLY | O_DIRECT | O_NOFOLLOW, 0);
    if (f.fd < 0) {
        const int e = errno;
        asm_post(0, 2, false, "cannot open '%s': %s\n", ARGDESC_STRING, path, ARGDESC_ERRSTR,
                 std::strerror(e));
        return stop_on_error(sv) ? ASM_ERROR : ASM_WARNING;
    }
    fstat(f.fd, &f.st);
    f.regular = S_ISREG(f.st.st_mode) ? 1 : 0;
    if (output_saverec(sv, attrs, &f) == ASM_OK) {
        const int was = Noiread;
        Noiread = 1;
        f.bucketless = f.asdf;
        const svstate_t *state = sv->sv_state;
        if (state && state->sv_asdf) {
            sv_chain_copy chain(state);
            asm_t *inst = get_asm_t_varp();
            inst->xdrs = &sv->sv_sess->sv_xdr;
            asm_module_t module{chain.head, ocfs_filter, 0};
            asm_entry_t e{sv->sv_name, inst, &module};
            asdf_save_data(&e, attrs, &f);
        } else {
            non_asdf_save_data(sv, attrs, &f);
        }
        Noiread = was;
        file_fini_save_handle(sv, attrs, &f);
    }
    return f.status;
}

int ocfsasm_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    return default_recover(ctx, h, attrs);
}

// The walker's operations as the save stream calls them, and the descriptor double installed first.
#include "qvr/lib/savestream/asm_seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/protocols/saverec.h"
#include "comssl/comssl_crypto.h"

// Routes the save stream's file I/O, codecs, recover operations and walker questions through one
// process-wide table, Ops, which starts as a copy of Defaults and is replaced by asm_seam_set. Ops
// is read without a lock, so it has to be installed before other threads run. The second half
// keeps one asm_t block per thread: get_asm_t_varp makes it on first use, under a storage key or
// else in a thread_local holder, and asm_t_clean frees it. The fhandle_t helpers start and end a
// file's context and raise its status, and writes can be held in memory until the file is made.
int Noiread = 0;
int Skip_holes = 0;

namespace {

// ---- the defaults until the walker installs its own ----

// Without the walker no file is reachable: the module I/O fails.
long no_read(fhandle_t *, void *, size_t)
{
    // errno is set along with the -1, so a caller that reports the failure has a reason to print.
    errno = ENOSYS;
    return -1;
}

long no_write(fhandle_t *, const void *, size_t)
{
    errno = ENOSYS;
    return -1;
}

int64_t no_lseek(fhandle_t *, int64_t, int)
{
    errno = ENOSYS;
    return -1;
}

int no_skip_holes()
{
    return 0;
}
int skip_no_holes(fhandle_t *, void *, size_t, size_t *)
{
    return 0;
}

errinfo *enc_rest_enabled(int *enabled)
{
    *enabled = 1;
    return nullptr;
}

// Reads sections until the end marker, reusing one holder buffer that asdf_read_section may grow
// and that is freed once after the loop. The result is true only if the marker was reached; a
// failed read leaves ok false.
bool consume_sections(XDR *xdrs, int with_checksum, int bucketless)
{
    char *holder = nullptr;
    uint32_t capacity = 0;
    bool ok = false;
    for (;;) {
        asdf_hdr *h = nullptr;
        char *body = nullptr;
        if (!asdf_read_section(xdrs, bucketless, 1, &h, &holder, &body, &capacity))
            break;
        // A type below 256 is the end marker. File data is 0x0100, exactly 256, so it is discarded
        // and the loop goes on.
        if (h->typevers < 256) {
            ok = true;
            break;
        }
    }
    std::free(holder);
    uint32_t sum = 0;
    // The checksum call stands before ok so that the stored checksum is taken off the stream
    // whatever the loop found; swapping the operands would skip that read when ok is false.
    return with_checksum ? xdr_checksum(xdrs, &sum) && ok : ok;
}

bool yes()
{
    return true;
}
bool no()
{
    return false;
}
void nothing() {}
int no_args(asm_t *)
{
    return 0;
}
void drop_section(uint32_t, asm_t *, asm_entry_t *, void *, fhandle_t *, asdf_hdr *,
                  unsigned char *)
{}

template <typename T>
void take(T &dst, T src, T dflt)
{
    dst = src ? src : dflt;
}

// Without the walker's codecs a section goes as it is and a coded one is
// dropped: nothing here decodes what a module wrote.
asdf_hdr *no_wrap(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **)
{
    // Hands back the inner section itself, the same answer a codec gives when coding does not pay,
    // so callers need no separate case for a codec that is not installed.
    return inner;
}

asdf_hdr *no_unwrap(asdf_hdr *outer, unsigned char *, asdf_hdr *, fhandle_t *f)
{
    // The absent result drops the section. Status only rises: ASM_OK (3) becomes ASM_WARNING (4),
    // while an ASM_ERROR (5) set earlier stays.
    DPRINTF(1, "no codec installed for section type %#x\n", outer ? outer->typevers : 0u);
    if (f && f->status < ASM_WARNING)
        f->status = ASM_WARNING;
    return nullptr;
}

// Filled by position, so the order must follow the members of asm_seam_ops. Neighbours often share
// a type (three wraps, six unwraps), and the compiler would not notice two of them swapped.
const asm_seam_ops Defaults = {
    no_read,          no_write,  no_lseek,  no_skip_holes, skip_no_holes, enc_rest_enabled,
    consume_sections, yes,       no,        nothing,       nothing,       no_args,
    drop_section,     no_wrap,   no_wrap,   no_wrap,       no_unwrap,     no_unwrap,
    no_unwrap,        no_unwrap, no_unwrap, no_unwrap,     nullptr,       nullptr,
};

asm_seam_ops Ops = Defaults;

// The thread's block lives under a storage key whose destructor cleans it;
// a thread the key cannot serve keeps its block in a thread_local holder.
qj_once Once_key = QJ_ONCE_INIT;
qj_threadstorage *Key_asm_t;
asm_t_release_fn Walker_release;

// Its destructor frees the block when the thread ends, covering threads whose block could not be
// stored under the key.
struct fallback_holder {
    asm_t *block = nullptr;
    ~fallback_holder()
    {
        asm_t_clean(block);
        block = nullptr;
    }
};
thread_local fallback_holder Fallback_t;

void key_destructor(void *value)
{
    asm_t_clean(static_cast<asm_t *>(value));
}

// Detaches the block from the key or the holder before returning it. The caller then owns it
// alone, and neither destructor can free it a second time.
asm_t *take_thread_block()
{
    asm_t *a = nullptr;
    if (Key_asm_t) {
        a = static_cast<asm_t *>(qj_threadstorage_get(Key_asm_t));
        if (a)
            qj_threadstorage_set(Key_asm_t, nullptr);
    }
    if (!a) {
        a = Fallback_t.block;
        Fallback_t.block = nullptr;
    }
    return a;
}

// The exiting thread's block; the key itself when the exit run asks for it.
void thread_key_exit()
{
    // The block is taken first because looking it up needs the key, which may be destroyed just
    // below.
    asm_t_clean(take_thread_block());
    if (Qj_atexit_qj_threadstorage_destroy && Key_asm_t) {
        qj_threadstorage_destroy(Key_asm_t);
        Key_asm_t = nullptr;
    }
}

// Without a key the blocks stay with their threads: no reason to end the
// host process.
void make_thread_key()
{
    // A failed key is reported but not fatal: Key_asm_t stays null and get_asm_t_varp uses the
    // thread_local holder instead.
    Key_asm_t = qj_threadstorage_new(key_destructor);
    if (!Key_asm_t)
        std::fputs("create_thread_key_asm: unable to create thread-local storage key.", stderr);
    qj_atexit(thread_key_exit);
}

int descriptor_table_size()
{
    // Computed once per process, so a limit changed later is not seen. An unlimited or unreadable
    // limit falls back to sysconf, then to 1024.
    static const int size = [] {
        struct rlimit rl {};
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            return static_cast<int>(rl.rlim_cur);
        long n = sysconf(_SC_OPEN_MAX);
        return n > 0 ? static_cast<int>(n) : 1024;
    }();
    return size;
}

}  // namespace

// An absent member goes back to its default, not to what was installed before. The returned table
// can be passed in again to restore the earlier state.
asm_seam_ops asm_seam_set(const asm_seam_ops &ops)
{
    asm_seam_ops old = Ops;
    take(Ops.read, ops.read, Defaults.read);
    take(Ops.write, ops.write, Defaults.write);
    take(Ops.lseek, ops.lseek, Defaults.lseek);
    take(Ops.has_skip_holes, ops.has_skip_holes, Defaults.has_skip_holes);
    take(Ops.skip_holes, ops.skip_holes, Defaults.skip_holes);
    take(Ops.encryption_at_rest, ops.encryption_at_rest, Defaults.encryption_at_rest);
    take(Ops.consume_filedata, ops.consume_filedata, Defaults.consume_filedata);
    take(Ops.native_recover, ops.native_recover, Defaults.native_recover);
    take(Ops.crossplatform, ops.crossplatform, Defaults.crossplatform);
    take(Ops.incr_recover_errors, ops.incr_recover_errors, Defaults.incr_recover_errors);
    take(Ops.emitter_keepalive, ops.emitter_keepalive, Defaults.emitter_keepalive);
    take(Ops.internal_args, ops.internal_args, Defaults.internal_args);
    take(Ops.module_recover, ops.module_recover, Defaults.module_recover);
    take(Ops.compress_wrap, ops.compress_wrap, Defaults.compress_wrap);
    take(Ops.rwpcompress_wrap, ops.rwpcompress_wrap, Defaults.rwpcompress_wrap);
    take(Ops.xlate_wrap, ops.xlate_wrap, Defaults.xlate_wrap);
    take(Ops.gzip_unwrap, ops.gzip_unwrap, Defaults.gzip_unwrap);
    take(Ops.bzip2_unwrap, ops.bzip2_unwrap, Defaults.bzip2_unwrap);
    take(Ops.cv_unwrap, ops.cv_unwrap, Defaults.cv_unwrap);
    take(Ops.rwp_unwrap, ops.rwp_unwrap, Defaults.rwp_unwrap);
    take(Ops.lz_unwrap, ops.lz_unwrap, Defaults.lz_unwrap);
    take(Ops.xlate_unwrap, ops.xlate_unwrap, Defaults.xlate_unwrap);
    // These two are assigned directly because null is a valid setting, meaning there is no state
    // to carry; their callers test for it.
    Ops.wrap_state_save = ops.wrap_state_save;
    Ops.wrap_state_load = ops.wrap_state_load;
    return old;
}

void asm_seam_reset()
{
    Ops = Defaults;
}

asm_t *get_asm_t_varp()
{
    // The key must exist before the lookup, and qj_once lets racing first callers share a single
    // one.
    qj_once(&Once_key, make_thread_key);
    asm_t *a = Key_asm_t ? static_cast<asm_t *>(qj_threadstorage_get(Key_asm_t)) : nullptr;
    if (!a)
        a = Fallback_t.block;
    if (!a) {
        a = asm_t_init();
        // If the key cannot hold the block, the holder does. The lookup above checks both places;
        // otherwise such a thread would get a new block on each call.
        if (!Key_asm_t || qj_threadstorage_set(Key_asm_t, a) != 0)
            Fallback_t.block = a;
    }
    return a;
}

asm_t *asm_t_init()
{
    auto *a = static_cast<asm_t *>(xcalloc(1, sizeof(asm_t)));
    // A table of 1024 descriptors gives 1008 directory handles, leaving 16 for other files.
    a->maxfds = descriptor_table_size() - 16;
    std::strcpy(a->Sufx, ".R");
    a->Ianswer = 'n';
    // Points into the block itself, so a plain copy of an asm_t would still refer to the
    // original's answer.
    a->Iflg = &a->Ianswer;
    a->handlers = Default_handler_list;
    // Zeroed memory would read as descriptor 0, which is a valid one; -1 marks the pipes as not
    // open.
    a->mbs_in_fd = -1;
    a->mbs_out_fd = -1;
    a->mode = 'r';
    return a;
}

void asm_t_clean(asm_t *a)
{
    if (!a)
        return;
    // The walker's hook runs while the block is still whole, since it has to reach its own
    // structures through it.
    if (Walker_release)
        Walker_release(a);
    // Frees base, the allocation; data is only an aligned position inside it.
    for (asm_secbuf *b : {&a->buf1, &a->buf2, &a->buf3})
        std::free(b->base);
    std::free(a->noted_name);
    std::free(a->rd_holder);
    std::free(a);
}

void asm_t_set_release(asm_t_release_fn release)
{
    Walker_release = release;
}

void fhandle_init(fhandle_t *f, int fd)
{
    // Overwrites without releasing anything, so a handle used for an earlier file must go through
    // fhandle_end first or an owned key is lost.
    std::memset(f, 0, sizeof *f);
    f->fd = fd;
    f->status = ASM_OK;
}

void fhandle_end(fhandle_t *f)
{
    if (f->aes_key && f->aes_key_owned)
        comssl_encrypt_key_free(f->aes_key);
    // Cleared even when the key is not owned, so a second call does nothing and the handle keeps
    // no pointer to a shared key.
    f->aes_key = nullptr;
    f->aes_key_owned = 0;
}

void asm_raise(const asm_t *a, fhandle_t *f)
{
    // An absent block counts as not stopping on warnings.
    int to = a && a->stop_on_warning ? ASM_ERROR : ASM_WARNING;
    if (f->status < to)
        f->status = to;
}

long asm_read(fhandle_t *f, void *buf, size_t n)
{
    return Ops.read(f, buf, n);
}
long asm_write(fhandle_t *f, const void *buf, size_t n)
{
    // While the file is not made yet, data that fit are only kept. With kept_cap 100 and kept_len
    // 60, 40 bytes are stored but 41 go on to make. The subtraction relies on kept_len not
    // exceeding kept_cap.
    if (f->make && f->kept_cap - f->kept_len >= n) {
        if (n > 0)
            std::memcpy(f->kept + f->kept_len, buf, n);
        f->kept_len += n;
        return static_cast<long>(n);
    }
    // When the file cannot be made, the bytes are dropped but reported as written, so the caller
    // keeps reading through the file's remaining sections.
    if (f->make && f->make(f) != 0)
        return static_cast<long>(n);
    return Ops.write(f, buf, n);
}
int64_t asm_lseek(fhandle_t *f, int64_t offset, int whence)
{
    // A seek cannot be applied to kept data, so the file is made first. If that fails the answer
    // is 0 rather than -1, in line with asm_write.
    if (f->make && f->make(f) != 0)
        return 0;
    return Ops.lseek(f, offset, whence);
}
int asm_has_skip_holes()
{
    return Ops.has_skip_holes();
}
int asm_skip_holes(fhandle_t *f, void *buf, size_t size, size_t *inout)
{
    return Ops.skip_holes(f, buf, size, inout);
}
errinfo *get_encryption_at_rest(int *enabled)
{
    // Gives the operation a place to store its answer when the caller passes null, since the
    // default writes through the pointer unchecked.
    int dummy = 0;
    return Ops.encryption_at_rest(enabled ? enabled : &dummy);
}
bool consume_filedata(XDR *xdrs, int with_checksum, int asdf)
{
    return Ops.consume_filedata(xdrs, with_checksum, asdf);
}
bool is_native_recover()
{
    return Ops.native_recover();
}
bool get_crossplatform()
{
    return Ops.crossplatform();
}
void incrRecovererrp()
{
    Ops.incr_recover_errors();
}
void note_emitter_ka_stdout()
{
    Ops.emitter_keepalive();
}
int handle_internal_args(asm_t *a)
{
    return Ops.internal_args(a);
}

void asm_wrap_state_save(void *block)
{
    if (Ops.wrap_state_save)
        Ops.wrap_state_save(block);
}

void asm_wrap_state_load(const void *block)
{
    if (Ops.wrap_state_load)
        Ops.wrap_state_load(block);
}

asdf_hdr *asdf_compress_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source)
{
    return Ops.compress_wrap(inner, out, f, source);
}
asdf_hdr *asdf_rwpcompress_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source)
{
    return Ops.rwpcompress_wrap(inner, out, f, source);
}
asdf_hdr *asdf_xlate_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source)
{
    return Ops.xlate_wrap(inner, out, f, source);
}
asdf_hdr *asdf_gzipcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                   fhandle_t *f)
{
    return Ops.gzip_unwrap(outer, body, out, f);
}
asdf_hdr *asdf_bzip2compress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                    fhandle_t *f)
{
    return Ops.bzip2_unwrap(outer, body, out, f);
}
asdf_hdr *asdf_cvcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    return Ops.cv_unwrap(outer, body, out, f);
}
asdf_hdr *asdf_rwpcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    return Ops.rwp_unwrap(outer, body, out, f);
}
asdf_hdr *asdf_lzcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    return Ops.lz_unwrap(outer, body, out, f);
}
asdf_hdr *asdf_xlate_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    return Ops.xlate_unwrap(outer, body, out, f);
}

// Each row of ASM_MODULE_RECOVER_OPS becomes one function that passes its own section type first,
// so asdf_recover_dvasm_data calls module_recover with 0x7300. The header declares from the same
// list, so a new row there yields both declaration and definition.
#define ASM_DEFINE_RECOVER_OP(name, type)                                       \
    void name(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h, \
              unsigned char *body)                                              \
    {                                                                           \
        Ops.module_recover(type, a, e, cattr, f, h, body);                      \
    }
ASM_MODULE_RECOVER_OPS(ASM_DEFINE_RECOVER_OP)
#undef ASM_DEFINE_RECOVER_OP

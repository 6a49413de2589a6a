// What the save-stream sections use of the file-system walker and its
// modules: the walker's thread state (asm_t), the per-file handle
// (fhandle_t), the module's file I/O, the compression and xlate wrappers,
// the module recover operations and a few walker questions. Every operation
// forwards to a table the walker installs (asm_layer_install); until then
// the module I/O fails (ENOSYS) and no codec is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "rpc/lib/xdr/xdr.h"

struct errinfo;
struct asdf_hdr;
struct asdf_wrapper;
struct asdf_handler_entry;
struct comssl_encrypt_key_t;
struct statattr;
// The walker's, hung on the thread's block.
struct protospec;
struct dirasm;
struct asmspec;
struct idlist;
struct hlink_rec;
struct alias_mnt_pair;
struct asm_pwoverride;

// Per-file results: raised, never lowered.
constexpr int ASM_OK = 3;
constexpr int ASM_WARNING = 4;
constexpr int ASM_ERROR = 5;

// One of the thread's section buffers: `base` is the allocation, `data` the
// aligned section start inside it, `size` the usable bytes from `data`.
struct asm_secbuf {
    void *base;
    unsigned char *data;
    uint64_t size;
};

// The per-file context; zeroed when a file starts (fhandle_init), released
// with fhandle_end at its end.
struct fhandle_t {
    int fd;                  // open file, negative when none
    uint64_t offset;         // file position the save or recover has reached
    int status;              // ASM_OK, ASM_WARNING, ASM_ERROR
    int bucketless;          // sections travel in line, not in buckets
    int skip_remainder;      // discard the file's remaining sections
    int mismatch;            // verify found a difference
    int logged;              // a log-module marker was seen
    int keep_reading;        // a short read does not end the file
    int regular;             // the file is a regular file
    int holey;               // the walker marked the file holey
    int fresh;               // recover: the file was made empty for this recover, so a
                             // range left unwritten reads as zeros (a hole)
    struct stat st;          // stat information (st_size, st_blksize)
    unsigned char *readbuf;  // cached read buffer (not owned)
    uint64_t readbuf_size;
    // AES state: the key handle (owned when aes_key_owned), the CBC vector
    // and the digest kept when aes_keep_digest is set.
    comssl_encrypt_key_t *aes_key;
    int aes_key_owned;
    unsigned char aes_iv[16];
    int aes_keep_digest;
    unsigned char aes_digest[20];
    // The last section whose CRC did not match (crc_failed set): the value
    // computed over it and the value it stored, for a reader's own message.
    int crc_failed;
    uint32_t crc_computed, crc_stored;
    // The file module's members (the walker's save, recover and verify).
    uint32_t checksum;    // running save-file checksum
    int asdf;             // the save file's data are ASDF sections
    statattr *statattrp;  // status of the file saved (the caller's)
    int nosizecheck;      // size may change: no end check, trailer section
    int keepmode, ownerset, notimes, nodata, noattrs;
    int type_changed, data_changed, time_changed, size_changed;
    int backup_api;
    char *attrbuf;  // encoded client attributes (the caller's)
    uint32_t attrbuflen;
    int no_xattrs;  // save: the open file lists no extended attributes, so no ACL either
    // recover: the file is not made yet. Its data so far are kept (kept_len
    // of kept_cap bytes at kept); before a seek, or more data than fit, make
    // makes it (0), or -1 when it could not be made: the data are dropped.
    int (*make)(fhandle_t *f);
    unsigned char *kept;
    size_t kept_len, kept_cap;
};

// The save module of a file: wrapper chain (first descriptor wraps
// innermost), an optional read filter (bytes, 0 at the end, -1 on error) and
// the holey-file count.
typedef long (*asm_read_filter_t)(fhandle_t *f, void *buf, size_t n);
struct asm_module_t {
    asdf_wrapper *chain;
    asm_read_filter_t filter;
    int holey;
};

constexpr int ASM_NAME_MAX = 13824;
constexpr int ASM_HOME_MAX = 12288;
constexpr int ASM_PROTO_BUCKETS = 16;

// The thread's one block: the walker's flags, path buffers, directive-parser
// state, parallel-save pipes and recover settings, and the section code's
// buffers and recover instance. Pointers to walker structures are the
// walker's to free (asm_t_set_release).
struct asm_t {
    asm_secbuf buf1, buf2, buf3;  // section buffers (buf1 the read buffer)
    int32_t maxfds;               // directory handles the walker may hold
    uint32_t nopendirs;
    uint32_t magic1;  // oldest save-file format: no 64-bit size extension
    uint32_t Bflg;    // count-only walk
    uint32_t Nflg;    // no-op mode
    uint32_t CCflag;  // Scout child
    uint32_t AAflag;  // Emitter child
    char Mode;        // 's', 'r', 'v'
    char Name[ASM_NAME_MAX];
    char Home[ASM_HOME_MAX];
    uint32_t Ignor;  // 1: directive files are not read
    int64_t When;
    uint32_t Xflg;
    uint32_t Eflg;
    uint32_t Vssflg;     // a snapshot (VSS) emitter's walk
    uint32_t Fatal;      // a fatal error ended the walk
    uint32_t Hflg;       // -H: the snapshot emitter's walk
    uint32_t Ignorefid;  // file ids are not compared against the index
    char Sufx[16];
    protospec *Proto_hash[ASM_PROTO_BUCKETS];
    protospec *Proto_wc;
    uint32_t Psflag;
    alias_mnt_pair *mntpairs;    // longest alias first
    asm_pwoverride *pwoverride;  // the program's password answers (owned copy)
    uint64_t *Recovererrp;
    dirasm *dap;     // the parser's accumulator
    protospec *psp;  // open prototype section
    asmspec *dap_ltail, *dap_ptail, *dap_itail;
    idlist **idtail;
    uint32_t cwd_known;
    char cwd[ASM_HOME_MAX];
    uint32_t Asm_trace;
    uint32_t protoparsing;
    uint32_t nochdir;
    uint32_t skipreadqvr;
    int32_t line;
    pthread_mutex_t *Interactlock;
    char Ianswer;
    char *Iflg;  // points at Ianswer unless shared by set_asm_recv_state
    FILE *Cfp;
    int32_t Perm;
    const asdf_handler_entry *handlers;  // recover registry searched
    char *lastchdir;
    uint32_t mntptflg;
    uint32_t mbs_seq;
    XDR mbs_inxdr, mbs_outxdr;
    XDR *mbs_out, *mbs_in;
    int32_t mbs_in_fd, mbs_out_fd;
    time_t psstimeout_last_ka;
    int32_t psstimeout_ka_secs;
    hlink_rec *hlinks;    // the save's hard-link records
    uint32_t hiddenmark;  // a Scout reports the next entry as a mount point
    void *objstr_args;    // copy-and-stub context: never set here
    uint32_t acl_passthrough;
    char swapbuf[ASM_NAME_MAX];
    char *Mapfrom;
    uint32_t Mapfromlen;
    char *Mapto;
    uint32_t Maptolen;
    // The section code's recover instance.
    XDR *xdrs;                // the save or recover stream
    const char *module_name;  // first name of the module argument list
    int stop_on_warning;
    char mode;        // 'r' recover, anything else verify
    char *rd_holder;  // the section reader's buffer (owned)
    uint32_t rd_capacity;
    char *noted_name;     // file name for verbose lines (owned)
    uint64_t read_size;   // session read size (0: 65536)
    int fixed_read_size;  // the session fixes its read size
    // Restore cache of the read path: start absent when the data is still
    // in the stream.
    unsigned char *rc_start;
    unsigned char *rc_current;
    uint64_t rc_length;
    uint64_t rc_delivered;
    struct glr_om_t *glr_om;  // the save set's offset map while files go into it
};

// A saved file as the section writers and the recover engine see it.
struct asm_entry_t {
    const char *name;
    asm_t *inst;
    asm_module_t *module;
};

// Walker globals the section writers read.
extern int Noiread;     // >0: no immediate-save reads
extern int Skip_holes;  // hole probing: 0 not probed, 1 supported, -1 unsupported

// The thread's block, made by asm_t_init on first use and cleaned when the
// thread or the process ends; never absent.
asm_t *get_asm_t_varp();
// A new block with its defaults (descriptor-table size - 16 handles, Sufx
// ".R", answer 'n', no pipes, Default_handler_list, mode 'r').
asm_t *asm_t_init();
// Frees a block and everything it owns, the walker's part through the
// release hook first.
void asm_t_clean(asm_t *a);
// The walker's release of what it hangs on a block; set once, before the
// threads run.
typedef void (*asm_t_release_fn)(asm_t *a);
void asm_t_set_release(asm_t_release_fn release);

// Zeroes f for a new file on descriptor fd (status ASM_OK).
void fhandle_init(fhandle_t *f, int fd);
// Releases what f holds at the end of a file (a key made from a supplied
// key); the fallback keys are the library's and stay.
void fhandle_end(fhandle_t *f);
// Raises f->status by the stop-on-warning rule (5 with it, else 4).
void asm_raise(const asm_t *a, fhandle_t *f);

// Wrap and unwrap operation types of the wrapper chain.
typedef asdf_hdr *(*asdf_wrap_fn)(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source);
typedef asdf_hdr *(*asdf_unwrap_fn)(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                    fhandle_t *f);
// Recover and verify operation type of the recover registry.
typedef void (*asdf_recover_fn)(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                                unsigned char *body);

// The walker's operations. Absent members keep the default.
struct asm_seam_ops {
    long (*read)(fhandle_t *f, void *buf, size_t n);
    long (*write)(fhandle_t *f, const void *buf, size_t n);
    int64_t (*lseek)(fhandle_t *f, int64_t offset, int whence);
    int (*has_skip_holes)();
    int (*skip_holes)(fhandle_t *f, void *buf, size_t size, size_t *inout);
    errinfo *(*encryption_at_rest)(int *enabled);
    bool (*consume_filedata)(XDR *xdrs, int with_checksum, int asdf);
    bool (*native_recover)();
    bool (*crossplatform)();
    void (*incr_recover_errors)();
    void (*emitter_keepalive)();
    int (*internal_args)(asm_t *a);
    // Recover operation of the module-owned section types (metadata,
    // dedup-agent, Windows, password); the default accepts and drops them.
    void (*module_recover)(uint32_t typevers, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                           asdf_hdr *h, unsigned char *body);
    // The modules' codecs behind the wrappers and unwrap handlers below (the
    // compression module's wrap codes by the mode its directive chose).
    asdf_wrap_fn compress_wrap, rwpcompress_wrap, xlate_wrap;
    asdf_unwrap_fn gzip_unwrap, bzip2_unwrap, cv_unwrap, rwp_unwrap, lz_unwrap, xlate_unwrap;
    // The walker's per-thread state that its wrappers read (the compression
    // module's settings), carried to the data writer's wrapping workers:
    // save copies the calling thread's into a block of ASM_WRAP_STATE_BYTES,
    // load makes a block the calling thread's. Absent: nothing to carry.
    void (*wrap_state_save)(void *block);
    void (*wrap_state_load)(const void *block);
};
constexpr size_t ASM_WRAP_STATE_BYTES = 64;
// Installs ops (absent members: the defaults); returns the table in force
// before. Not thread-safe: install before the threads run.
asm_seam_ops asm_seam_set(const asm_seam_ops &ops);
// Puts the defaults back.
void asm_seam_reset();

// Module file I/O: bytes or -1; offset or -1.
long asm_read(fhandle_t *f, void *buf, size_t n);
long asm_write(fhandle_t *f, const void *buf, size_t n);
int64_t asm_lseek(fhandle_t *f, int64_t offset, int whence);
// 1 when the module I/O can skip holes.
int asm_has_skip_holes();
// Non-zero when it skipped a hole: f->offset moved to the next data. May set
// Skip_holes to -1 when the file system cannot tell.
int asm_skip_holes(fhandle_t *f, void *buf, size_t size, size_t *inout);

// Absent with *enabled set (1 or 0) when the status is known; an error when
// it could not be obtained.
errinfo *get_encryption_at_rest(int *enabled);
// Reads and discards the current save file's remaining data: sections in
// line (asdf set) or in buckets up to the end marker, then the checksum when
// with_checksum is set. True when the end marker (and the checksum asked
// for) was read.
bool consume_filedata(XDR *xdrs, int with_checksum, int asdf);
// Whether sections go to the registered handlers (the default: always).
bool is_native_recover();
bool get_crossplatform();
void incrRecovererrp();
void note_emitter_ka_stdout();
// Non-zero when the module arguments changed Vflag.
int handle_internal_args(asm_t *a);

// The compression and xlate codecs of the modules, through the installed
// operations. A coded body is the inner type/version and inner body length
// (big-endian), then the codec's stream (xlate: the scrambled inner body,
// in place). A wrap returns the coded section, or the inner one as it is
// when coding does not make it smaller: compression never fails a save. An
// unwrap (the output header's length word holds its room; xlate works in
// place and takes none) returns the restored section; a body that does not
// decode to its stored inner length (or that the library refuses) is
// absent, with a message and f->status raised to at least ASM_WARNING: the
// section is dropped and the recover goes on.
asdf_hdr *asdf_compress_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source);
// The installed wrap_state_save and wrap_state_load; no-ops when absent.
void asm_wrap_state_save(void *block);
void asm_wrap_state_load(const void *block);
asdf_hdr *asdf_rwpcompress_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source);
asdf_hdr *asdf_xlate_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source);
asdf_hdr *asdf_gzipcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                   fhandle_t *f);
asdf_hdr *asdf_bzip2compress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                    fhandle_t *f);
asdf_hdr *asdf_cvcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f);
asdf_hdr *asdf_rwpcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                  fhandle_t *f);
asdf_hdr *asdf_lzcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f);
asdf_hdr *asdf_xlate_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f);

// Module recover operations named by the recover registry; each forwards
// to asm_seam_ops::module_recover with its section type.
#define ASM_MODULE_RECOVER_OPS(X)            \
    X(asdf_recover_dvasm_data, 0x7300)       \
    X(sol_ext_attr_asdf_recover, 0x5500)     \
    X(asdf_recover_ptx_acl, 0x2600)          \
    X(asdf_recover_ptx_dflt_acl, 0x2700)     \
    X(asdf_recover_solaris_acl, 0x0F00)      \
    X(asdf_recover_aix_acl, 0x0D00)          \
    X(asdf_recover_hpux_acl, 0x0C00)         \
    X(asdf_recover_hpux_aclv, 0x5100)        \
    X(asdf_recover_linux_acl, 0x3800)        \
    X(asdf_recover_linux_dflt_acl, 0x3900)   \
    X(asdf_recover_linux_metadata, 0x3A00)   \
    X(asdf_recover_decosf_acl, 0x1100)       \
    X(asdf_recover_solaris_ext, 0x5000)      \
    X(asdf_recover_zfs_acl, 0x6400)          \
    X(asdf_hfs_resource_recover, 0x5200)     \
    X(asdf_hfs_catalog_recover, 0x5300)      \
    X(asdf_hfs_xattr_recover, 0x6200)        \
    X(asdf_recover_darwin_acl, 0x6300)       \
    X(asdf_recover_decosf_quotadata, 0x2300) \
    X(asdf_recover_bapi_metadata, 0x4000)    \
    X(asdf_recover_decosf_metadata, 0x2000)  \
    X(asdf_recover_dgux_metadata, 0x2200)    \
    X(asdf_recover_mpe_metadata, 0x3300)     \
    X(asdf_recover_nt_data, 0x1C00)          \
    X(asdf_recover_pw2asm_password, 0x1E00)  \
    X(asdf_recover_pw1asm_password, 0x1A00)

#define ASM_DECLARE_RECOVER_OP(name, type)                                      \
    void name(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h, \
              unsigned char *body);
ASM_MODULE_RECOVER_OPS(ASM_DECLARE_RECOVER_OP)
#undef ASM_DECLARE_RECOVER_OP

// The DMF module: migrated files saved and recovered through the run-time bound backup library.
#include "qvr/lib/asm/modules/asm_dmfasm.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"

// Saves and recovers migrated files through a backup library bound at run time into the table B,
// while the per-thread state D keeps the library sessions open from one file to the next. A save
// opens the file in the library, writes the save record, then one opaque metadata part, the
// extents as data sections and a second opaque part. A recover puts two section handlers in front
// of the thread's list and lets unix_recover drive them: metadata must complete before data is
// accepted. The library's callbacks report back through D.open and D.error, which are checked
// after each call and once more at the end of the file.
const char *Dmf_handle_library = "libhandle.so";
const char *Dmf_bapi_library = "libbapi.so";

namespace {

// Both codes are normal ends and not failures: this one closes a metadata part or the run of
// extents, and the next one says the library has nothing more for the whole file. Code that tests
// a library result for an error has to let both through.
constexpr int END_DATA = 15;
constexpr int END_FILE = 16;

struct bapi_msg_cb {
    void (*message)(const char *text);
};
struct bapi_rst_cb {
    int (*open)(void *ctx, void *reserved, const char **path);
    int (*close)(void *ctx, void *reserved, void *reserved2, int success);
    int (*error)(void *ctx, const char *text);
};

// The member types must match the library's C signatures exactly, because bapi_avail fills them by
// casting untyped symbol addresses and the compiler cannot check them.
struct Bapi {
    int (*BkpFileClose)(void *, int);
    int (*BkpFileOpen)(void *, const char *, int);
    int (*BkpFileQueryExtent)(void *, int *, uint64_t *);
    int (*BkpFileReadData)(void *, void *, uint64_t, int64_t *);
    int (*BkpFileReadOpaque)(void *, void *, uint64_t, uint64_t *);
    int (*BkpFileSeek)(void *, uint64_t, int);
    int (*BkpFileStat)(void *, void *);
    int (*BkpSessionCreate)(const char *, const char *, int, int, const char *, const bapi_msg_cb *,
                            int, void **);
    int (*BkpSessionDestroy)(void *);
    const char *(*LogGetLastMessage)(void *);
    int (*RstFileSeek)(void *, uint64_t, int);
    int (*RstFileWriteData)(void *, const void *, uint64_t, uint64_t *);
    int (*RstFileWriteOpaque)(void *, const void *, uint64_t, uint64_t *);
    int (*RstResetStream)(void *);
    int (*RstSessionCreate)(int, const bapi_rst_cb *, void *, void **);
    int (*RstSessionDestroy)(void *);
};
Bapi B{};

// The thread's sessions and the restore callbacks' context.
struct DmfState {
    void *bkp = nullptr, *rst = nullptr;
    int rst_ready = 0, bkp_ready = 0;
    const char *name = nullptr;
    char path[12288] = {};
    // open is shared by both directions: a save sets it while the library holds the file, and in a
    // recover the callbacks set and clear it. meta_done gates data_handler, and error collects
    // failures that the library reports by callback instead of by return code.
    int open = 0, meta_done = 0, error = 0;
    DmfState() = default;
    DmfState(const DmfState &) = delete;
    DmfState &operator=(const DmfState &) = delete;
    // A thread's sessions end with it.
    ~DmfState()
    {
        if (bkp && B.BkpSessionDestroy)
            B.BkpSessionDestroy(bkp);
        if (rst && B.RstSessionDestroy)
            B.RstSessionDestroy(rst);
    }
};
thread_local DmfState D;

// The restore session wins when the thread has both, which suits the callers, all of them in
// data_handler. The result is never null, so it can go straight into a message argument.
const char *last_message()
{
    void *s = D.rst ? D.rst : D.bkp;
    const char *m = s && B.LogGetLastMessage ? B.LogGetLastMessage(s) : nullptr;
    return m ? m : "";
}

void post1(int num, int code, const char *fmt, const char *a)
{
    asm_post(num, code, false, fmt, ARGDESC_STRING, a ? a : "");
}

// Keeps the worst status seen: a later warning cannot lower an earlier error.
void raise(fhandle_t *f, int v)
{
    if (f->status < v)
        f->status = v;
}

void on_message(const char *text)
{
    post1(4690, 1000, "%s\n", text);
}
// Hands out a pointer into the state, not a copy, so the path has to stay unchanged while the
// library has the file open; meta_handler rewrites it only when open is 0.
int on_open(void *ctx, void *, const char **path)
{
    auto *d = static_cast<DmfState *>(ctx);
    *path = d->path;
    d->open = 1;
    return 0;
}
// A close without success is recorded in error, since the library call that triggered it may still
// return a normal code.
int on_close(void *ctx, void *, void *, int success)
{
    auto *d = static_cast<DmfState *>(ctx);
    d->open = 0;
    if (!success)
        d->error = 1;
    return 0;
}
int on_error(void *ctx, const char *text)
{
    static_cast<DmfState *>(ctx)->error = 1;
    post1(4690, 1000, "%s\n", text);
    return 0;
}
// libacl's three calls the probe needs, bound once per process.
struct AclCalls {
    void *(*get_file)(const char *, unsigned);
    int (*free_obj)(void *);
    int (*get_entry)(void *, int, void **);
};
std::mutex Acl_lock;
bool Acl_checked = false;
AclCalls Acl{};
std::atomic<bool> Acl_on{false};

// The lookup is tried once and its result kept, so a missing libacl is not searched for again on
// each file. All three calls must be found; with one missing the probe stays off.
bool acl_bound()
{
    std::lock_guard<std::mutex> g(Acl_lock);
    if (!Acl_checked) {
        Acl_checked = true;
        void *l = dlopen("libacl.so", RTLD_LAZY);
        AclCalls c{};
        if (l) {
            c.get_file = reinterpret_cast<decltype(c.get_file)>(dlsym(l, "acl_get_file"));
            c.free_obj = reinterpret_cast<decltype(c.free_obj)>(dlsym(l, "acl_free"));
            c.get_entry = reinterpret_cast<decltype(c.get_entry)>(dlsym(l, "acl_get_entry"));
        }
        Acl = c;
        Acl_on = c.get_file && c.free_obj && c.get_entry;
        DPRINTF(5, "dmf_acl_probe: libacl %s\n", Acl_on ? "bound" : "not available");
    }
    return Acl_on;
}

// 1 when the ACL of that type has a first entry, 0 when not, -1 when the
// file system keeps no ACLs.
int acl_has_entry(const char *path, unsigned type)
{
    // errno is cleared first so that an old EOPNOTSUPP is not taken for the answer of this call.
    // Other failures, such as a path that cannot be read, count as no ACL and leave the probe on.
    errno = 0;
    void *acl = Acl.get_file(path, type);
    if (!acl)
        return errno == EOPNOTSUPP ? -1 : 0;
    void *entry = nullptr;
    const int r = Acl.get_entry(acl, 0, &entry);
    Acl.free_obj(acl);
    return r == 1 ? 1 : 0;
}

const bapi_msg_cb Msg_cb{on_message};
const bapi_rst_cb Rst_cb{on_open, on_close, on_error};

// The file's module list names this module first.
bool dmf_first(const sv_t *sv)
{
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    return ar && ar->ar_info && ar->ar_info->id_str &&
           std::strcmp(ar->ar_info->id_str, "dmfasm") == 0;
}

// "server:ssid", ":ssid" without a server; false when memory ran out.
bool session_label(std::string *out)
{
    try {
        qjui_t ssid{};
        qvr_get_ssid(&ssid);
        char text[QJUI_STRING_SIZE];
        const char *server = get_qvr_server();
        *out = std::string(server ? server : "") + ":" + qjui_to_string(&ssid, text, 2);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

const char *shown(const sv_t *sv)
{
    return sv && sv->sv_name && *sv->sv_name ? sv->sv_name : "./";
}

// Does nothing when no file is open, so callers may call it twice. The flag is cleared before the
// library is called, and the status picks the kind of close: anything but ASM_OK closes with 1,
// while ASM_OK closes with 0 and falls back to 1 with a warning if that fails.
void close_file(sv_t *sv, fhandle_t *f)
{
    if (!D.open)
        return;
    D.open = 0;
    if (f->status != ASM_OK) {
        B.BkpFileClose(D.bkp, 1);
        return;
    }
    if (B.BkpFileClose(D.bkp, 0) != 0) {
        post1(87386, 52000, "BapiBkpFileClose failed for '%s'.\n", shown(sv));
        B.BkpFileClose(D.bkp, 1);
        raise(f, ASM_WARNING);
    }
}

// Opens the file in the library and creates the thread's backup session on first use. bkp_ready is
// set after the creation succeeded, so a failed attempt is repeated with the next file. Each
// failure raises a warning and returns with D.open unset, which leaves nothing to close.
bool open_file(sv_t *sv, fhandle_t *f)
{
    if (!D.bkp_ready) {
        if (!bapi_avail()) {
            if (sv->sv_name && *sv->sv_name)
                post1(87396, 15079, "Bapi or XFS handle library not found for path '%s'.\n",
                      sv->sv_name);
            else
                asm_post(87397, 15079, false, "Bapi or XFS handle library not found.\n");
            raise(f, ASM_WARNING);
            return false;
        }
        std::string label;
        if (!session_label(&label)) {
            asm_post(87392, 15000 + ENOMEM, false,
                     "Unable to allocate memory while initializing metadata: %s\n", ARGDESC_ERRSTR,
                     std::strerror(ENOMEM));
            raise(f, ASM_WARNING);
            return false;
        }
        if (B.BkpSessionCreate("Corvane", Qvr_release_version, 0,
                               dmf_session_mode(get_client_namespace()), label.c_str(), &Msg_cb, 0,
                               &D.bkp) != 0) {
            asm_post(87393, 55000, false, "BapiBkpSessionCreate failed.\n");
            raise(f, ASM_WARNING);
            return false;
        }
        D.bkp_ready = 1;
    }
    const char *path = sv->sv_fname && *sv->sv_fname ? sv->sv_fname : "./";
    if (B.BkpFileOpen(D.bkp, path, 2) != 0) {
        post1(32081, 55000, "BapiBkpFileOpen for %s failed.\n", shown(sv));
        raise(f, ASM_WARNING);
        return false;
    }
    D.open = 1;
    return true;
}

// One opaque part as 0x4000 sections; the library's end code, or -1 when a
// section could not be written.
int save_opaque(XDR *x, fhandle_t *f, const asdf_wrapper *chain, unsigned char *area, uint64_t cap)
{
    for (;;) {
        uint64_t n = 0;
        const int rc = B.BkpFileReadOpaque(D.bkp, area, cap, &n);
        if (rc != 0)
            return rc;
        // The reported count is held to the buffer size, so the section cannot run past area.
        if (n > cap)
            n = cap;
        if (!asdf_output_section(x, area, static_cast<uint32_t>(n), DMF_META_TYPE, f, chain))
            return -1;
    }
}

// Writes the first opaque part and decides what follows. END_DATA leaves the file open for
// save_extents. END_FILE closes it, and the cleared D.open makes dmfasm_save skip the extents.
// Other codes abort the library file.
void save_metadata(sv_t *sv, uca *attrs, fhandle_t *f, const asdf_wrapper *chain)
{
    uint64_t usable = 0;
    unsigned char *buf = get_read_buf(f, &usable, 56);
    if (!buf || usable < 8) {
        close_file(sv, f);
        raise(f, ASM_ERROR);
        return;
    }
    const int rc = save_opaque(&sv->sv_sess->sv_xdr, f, chain, buf + 56, usable - 4);
    if (rc == END_DATA)
        return;
    if (rc == END_FILE) {
        // All of the file is with the library: nothing more to read here.
        D.open = 0;
        if (B.BkpFileClose(D.bkp, 0) != 0) {
            B.BkpFileClose(D.bkp, 1);
            raise(f, ASM_WARNING);
        }
        // No data passes through this handle when the library keeps it all, so the offset is moved
        // to the full size by hand.
        f->offset = uca_size(attrs);
        return;
    }
    D.open = 1;
    const int was = f->status;
    // The status may still be ASM_OK here, and close_file would then close the file as a success.
    // The temporary warning forces the failure close; afterwards the old status is put back and
    // the real result raised on top.
    f->status = ASM_WARNING;
    close_file(sv, f);
    f->status = was;
    raise(f, rc == -1 ? ASM_ERROR : ASM_WARNING);
}

// Walks the file's extents and writes each data piece as a section that begins with the size of
// the hole before it. With a hole of 1048576 bytes and then 4096 bytes of data, the hole writes
// nothing by itself; the data goes out as one section of 4100 bytes whose first four hold 1048576.
// The second opaque part follows if the status is still ASM_OK.
void save_extents(sv_t *sv, fhandle_t *f, const asdf_wrapper *chain)
{
    XDR *x = &sv->sv_sess->sv_xdr;
    uint64_t usable = 0;
    unsigned char *buf = get_read_buf(f, &usable, 56);
    if (!buf || usable < 16) {
        raise(f, ASM_ERROR);
        return;
    }
    unsigned char *section = buf + 56;
    unsigned char *area = section + 4;
    // Four bytes of the section go to the hole size, so data is read behind them. With usable at
    // 65536, cap is 65528 and the largest section 65532 bytes.
    const uint64_t cap = usable - 8;
    // Hole bytes passed over but not yet written to the stream; the next section of either kind
    // carries them and sets the count back to 0.
    uint64_t pending = 0;
    // Writes one section from the pending hole and the n data bytes already in area. An n of 0
    // gives a four-byte section that only moves the reader forward.
    auto emit = [&](uint64_t n) {
        const uint32_t be = htonl(static_cast<uint32_t>(pending));
        std::memcpy(section, &be, 4);
        pending = 0;
        if (!asdf_output_section(x, section, static_cast<uint32_t>(4 + n), ASDF_DATA_TYPE, f,
                                 chain)) {
            f->status = ASM_ERROR;
            return false;
        }
        return true;
    };
    int rc = 0;
    // Bytes of the current data extent still to be read; 0 makes the loop ask for the next extent.
    uint64_t left = 0;
    for (;;) {
        if (left == 0) {
            int type = 0;
            uint64_t len = 0;
            rc = B.BkpFileQueryExtent(D.bkp, &type, &len);
            if (rc == END_DATA || rc == END_FILE)
                break;
            if (rc != 0) {
                post1(32070, 52000, "BapiBkpFileQueryExtent failed for %s\n", shown(sv));
                raise(f, ASM_WARNING);
                break;
            }
            if (type == 2) {
                // Holes count towards the offset as data does, and data_handler adds the same
                // distance on recover.
                f->offset += len;
                bool ok = true;
                // The hole size must fit in 32 bits, so large holes are split. With 0x50000000
                // pending and a step of 0xC0000000 the sum would be 0x110000000: the pending part
                // is written first, then the step, which is over the second limit and goes out at
                // once. A smaller remainder stays pending for the next data.
                for (uint64_t hole = len; ok && hole > 0;) {
                    const uint64_t step = hole < DMF_HOLE_STEP ? hole : DMF_HOLE_STEP;
                    if (pending + step > 0xFFFFFFFFull)
                        ok = emit(0);
                    pending += step;
                    hole -= step;
                    if (ok && pending > 0xBFFFFFFFull)
                        ok = emit(0);
                }
                if (!ok)
                    break;
                // The library's own position has to pass the hole too, or the next read would not
                // start at the extent that follows.
                if (B.BkpFileSeek(D.bkp, len, 1) != 0) {
                    post1(32071, 52000, "BapiBkpFileSeek failed for %s\n", shown(sv));
                    raise(f, ASM_WARNING);
                    rc = -1;
                    break;
                }
                continue;
            }
            left = len;
        }
        // The data comes from the library and not through sv_readfunc, so a read function set by
        // another module would be bypassed. The test sits behind the hole branch, so it applies
        // once there is data to read.
        if (sv->sv_state->sv_readfunc) {
            post1(
                87385, 55000,
                "Dmfasm cannot handle the combination of asm specified for %s, file not backed-up ",
                shown(sv));
            f->status = ASM_ERROR;
            break;
        }
        int64_t got = 0;
        rc = B.BkpFileReadData(D.bkp, area, left < cap ? left : cap, &got);
        if (rc == END_DATA || rc == END_FILE)
            break;
        if (rc != 0 || got < 0) {
            if (got < 0)
                asm_post(0, 12000, false, "%s: %s\n", ARGDESC_STRING, shown(sv), ARGDESC_ERRSTR,
                         std::strerror(EIO));
            else
                post1(32073, 52000, "BapiBkpFileReadData failed for %s\n", shown(sv));
            raise(f, ASM_WARNING);
            rc = -1;
            break;
        }
        // The count is limited to what is left of the extent, which keeps the subtraction below
        // from wrapping around.
        const uint64_t n = static_cast<uint64_t>(got) < left ? static_cast<uint64_t>(got) : left;
        // An extent the library no longer delivers ends here.
        left = n == 0 ? 0 : left - n;
        if (n == 0)
            continue;
        f->offset += n;
        if (!emit(n))
            break;
    }
    if (f->status == ASM_ERROR)
        return;
    // A hole at the end of the file has no data section after it to carry it. A final hole of 8192
    // bytes is written as a section of just the number 8192, so that the reader still moves to the
    // right end.
    if (pending && (rc == END_DATA || rc == END_FILE) && !emit(0))
        return;
    if (rc != 0 && rc != END_DATA && rc != END_FILE)
        raise(f, ASM_WARNING);
    // A warning or error from the extents leaves out the second opaque part; the caller's
    // close_file then closes the library file as failed.
    if (f->status != ASM_OK)
        return;
    const int r2 = save_opaque(x, f, chain, area, cap);
    if (r2 == -1)
        f->status = ASM_ERROR;
    else if (r2 != 0 && r2 != END_DATA && r2 != END_FILE) {
        post1(32074, 52000, "BapiBkpFileReadOpaque failed for %s\n", shown(sv));
        raise(f, ASM_WARNING);
    }
}

// Feeds one metadata section to the restore session, creating the session on the thread's first
// use. The library may call on_open, on_close or on_error from inside the write, so D can be
// changed when it returns.
void meta_handler(asm_t *, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                  unsigned char *body)
{
    const char *name = e && e->name ? e->name : "";
    if (!D.rst_ready) {
        if (!bapi_avail()) {
            post1(87391, 15079, "Bapi or XFS handle library not found for file '%s'.\n", name);
            raise(f, ASM_WARNING);
            return;
        }
        if (B.RstSessionCreate(0, &Rst_cb, &D, &D.rst) != 0) {
            post1(87389, 55000, "Unable to recover metadata for file '%s'.\n", name);
            raise(f, ASM_WARNING);
            return;
        }
        D.rst_ready = 1;
    }
    // The library reaches the file through the descriptor this recover
    // made, never by its name.
    if (!D.open && f->fd >= 0)
        std::snprintf(D.path, sizeof D.path, "/proc/self/fd/%d", f->fd);
    // Cleared right before the call, so that what is found afterwards belongs to this section.
    D.error = 0;
    uint64_t out = 0;
    const int rc = B.RstFileWriteOpaque(D.rst, body, h->length, &out);
    // Either end code completes the metadata and admits data sections. END_FILE also means that no
    // data will follow, so the offset is set to the file's size.
    if (rc == END_DATA || rc == END_FILE) {
        D.meta_done = 1;
        if (rc == END_FILE && cattr)
            f->offset = uca_size(static_cast<uca *>(cattr));
    }
    if ((rc != 0 && rc != END_DATA && rc != END_FILE) || D.error) {
        post1(87389, 55000, "Unable to recover metadata for file '%s'.\n", name);
        raise(f, ASM_WARNING);
    }
}

// Undoes one section of save_extents: it seeks forward by the leading hole size, then writes the
// rest. The metadata must be complete first, because the library takes data only for a file it
// already knows from there.
void data_handler(asm_t *, asm_entry_t *e, void *, fhandle_t *f, asdf_hdr *h, unsigned char *body)
{
    const char *name = e && e->name ? e->name : "";
    if (!D.meta_done || !D.rst_ready) {
        post1(32067, 52000, "Internal dmfasm error, metadata unread. File %s not recovered", name);
        raise(f, ASM_WARNING);
        return;
    }
    // The length is unsigned, so without this test the subtraction of 4 further down would wrap to
    // a huge count.
    if (h->length < 4) {
        post1(0, 52000, "%s: data section shorter than its offset\n", name);
        raise(f, ASM_WARNING);
        return;
    }
    uint32_t be = 0;
    std::memcpy(&be, body, 4);
    // Stored in network byte order: the bytes 00 01 00 00 mean 65536. The distance counts from the
    // end of the previous data and not from the start of the file, so sections must be handled in
    // stream order.
    const uint64_t rel = ntohl(be);
    if (rel) {
        D.error = 0;
        if (B.RstFileSeek(D.rst, rel, 1) != 0 || D.error) {
            asm_post(32068, 52000, false, "BapiRstFileSeek failed on file %s: %s\n", ARGDESC_STRING,
                     name, ARGDESC_STRING, last_message());
            raise(f, ASM_WARNING);
            return;
        }
        f->offset += rel;
    }
    const unsigned char *p = body + 4;
    uint64_t n = h->length - 4;
    // The library may take less than offered: if it accepts 1000 of 4096 bytes, the next round
    // offers 3096 from 1000 further on. A count of 0 would loop forever and one above n would wrap
    // n, so both end the file with a warning.
    while (n > 0) {
        D.error = 0;
        uint64_t w = 0;
        if (B.RstFileWriteData(D.rst, p, n, &w) != 0 || D.error || w == 0 || w > n) {
            asm_post(87384, 52000, false, "Cannot write to file '%s': %s\n", ARGDESC_STRING, name,
                     ARGDESC_STRING, last_message());
            raise(f, ASM_WARNING);
            return;
        }
        p += w;
        n -= w;
        f->offset += w;
    }
}

void verify_handler(asm_t *, asm_entry_t *, void *, fhandle_t *f, asdf_hdr *, unsigned char *)
{
    asm_post(4680, 52000, false, "Dmfasm verify data is not implemented\n");
    raise(f, ASM_WARNING);
}

}  // namespace

void dmf_acl_probe(sv_t *sv, uca *attrs)
{
    // acl_bound comes last, so libacl is not loaded for attributes that are not of the Unix kind.
    if (!attrs || uca_catype(attrs) != UCA_UNIX || !acl_bound())
        return;
    const char *path = sv && sv->sv_fname && *sv->sv_fname ? sv->sv_fname : "./";
    int r = acl_has_entry(path, 0x8000);
    if (r == -1) {
        DPRINTF(5, "dmf_acl_probe: no ACLs on the file system of '%s', probe off\n", path);
        // Acl_checked stays set, so the next acl_bound does not bind again and simply reports the
        // probe as off.
        Acl_on = false;
        return;
    }
    if (r == 0)
        r = acl_has_entry(path, 0x4000);
    if (r == 1)
        attrs->u.ux.ua.ua_type |= UA_HAS_ACL;
}

void dmf_acl_probe_reset()
{
    std::lock_guard<std::mutex> g(Acl_lock);
    Acl_checked = false;
    Acl_on = false;
}

int dmf_session_mode(uint32_t name_space)
{
    return name_space == 1 ? 1 : name_space == 3 ? 2 : 0;
}

// The restore session is kept for the next file and only its stream is reset; destroying it is
// left to the end of the thread.
void dmfasm_consume_reset()
{
    if (D.rst_ready && B.RstResetStream)
        B.RstResetStream(D.rst);
    D.open = D.meta_done = D.error = 0;
}

int bapi_avail()
{
    // The handle library is opened first and with RTLD_GLOBAL, so that its symbols are there for
    // the backup library to resolve against. Neither is closed again, because B keeps addresses
    // inside them.
    void *h = dlopen(Dmf_handle_library, RTLD_GLOBAL | RTLD_LAZY);
    void *b = h ? dlopen(Dmf_bapi_library, RTLD_GLOBAL | RTLD_LAZY) : nullptr;
    if (!b)
        return 0;
    // The calls are gathered in a local table and copied to B only when complete, so a library
    // with one call missing leaves B as it was.
    Bapi t{};
    bool all = true;
    auto bind = [&](auto &fn, const char *name) {
        void *p = dlsym(b, name);
        all = all && p;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(t.BkpFileClose, "BapiBkpFileClose");
    bind(t.BkpFileOpen, "BapiBkpFileOpen");
    bind(t.BkpFileQueryExtent, "BapiBkpFileQueryExtent");
    bind(t.BkpFileReadData, "BapiBkpFileReadData");
    bind(t.BkpFileReadOpaque, "BapiBkpFileReadOpaque");
    bind(t.BkpFileSeek, "BapiBkpFileSeek");
    bind(t.BkpFileStat, "BapiBkpFileStat");
    bind(t.BkpSessionCreate, "BapiBkpSessionCreate");
    bind(t.BkpSessionDestroy, "BapiBkpSessionDestroy");
    bind(t.LogGetLastMessage, "BapiLogGetLastMessage");
    bind(t.RstFileSeek, "BapiRstFileSeek");
    bind(t.RstFileWriteData, "BapiRstFileWriteData");
    bind(t.RstFileWriteOpaque, "BapiRstFileWriteOpaque");
    bind(t.RstResetStream, "BapiRstResetStream");
    bind(t.RstSessionCreate, "BapiRstSessionCreate");
    bind(t.RstSessionDestroy, "BapiRstSessionDestroy");
    if (!all)
        return 0;
    B = t;
    return 1;
}

// Estimates what dmfasm_save would write, so its tests for the default module and for files with a
// record alone have to follow those of the save. The library's stat supplies the sizes and no file
// data is read.
int dmfasm_count(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    if (!attrs || !st)
        return ASM_OK;
    const svstate_t *state = sv->sv_state;
    // Counted as they are saved: what the save gives the default module,
    // the default module counts.
    if (!state || !dmf_first(sv) || state->sv_omit_ar || !uca_is_reg(attrs))
        return default_count(sv, attrs, st);
    fhandle_t f;
    fhandle_init(&f, -1);
    char attrbuf[SAVE_ATTRBUF_LEN];
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    const int r = output_saverec(sv, attrs, &f);
    if (r != ASM_OK)
        return r;
    // Each file ends with a trailer whose size depends on the format: 12 bytes in ASDF and 8
    // otherwise.
    sv->sv_trailer_bytes += f.asdf ? 12 : 8;
    f.bucketless = f.asdf;
    if (uca_is_dircont(attrs) || uca_is_xdev_fileno(attrs) || uca_is_hardlink(attrs))
        return ASM_OK;
    if (!state->sv_asdf) {
        asm_post(87388, 52000, false, "Dmfasm does not support non-asdf\n");
        return ASM_WARNING;
    }
    D.open = 0;
    if (!open_file(sv, &f))
        return f.status;
    // Offsets 0, 8, 24, 32 and 40: first part, extents A, extents B, data
    // bytes, second part.
    uint64_t rec[8] = {};
    if (B.BkpFileStat(D.bkp, rec) != 0) {
        asm_post(87387, 52000, false, "Dmfasm does not support non-asdf.\n");
        D.open = 0;
        B.BkpFileClose(D.bkp, 1);
        return ASM_WARNING;
    }
    close_file(sv, &f);
    if (f.status != ASM_OK)
        return f.status;
    sv_chain_copy chain(state);
    asm_module_t module{chain.head, nullptr, static_cast<int>(state->sv_holey)};
    asm_entry_t e{sv->sv_name, get_asm_t_varp(), &module};
    const uint64_t rs = get_qvr_t_varp()->read_size ? get_qvr_t_varp()->read_size : 65536;
    const uint64_t first = rec[0], a = rec[1], b = rec[3], data = rec[4], second = rec[5];
    sv->sv_data_bytes += asdf_count(&e, first, rs, 8, &f);
    if (second)
        sv->sv_data_bytes += asdf_count(&e, second, rs, 8, &f);
    if (a + b == 0)
        return ASM_OK;
    // The overhead passed here is 12 and not the 8 of the metadata parts; the four extra bytes
    // match the hole size at the head of each data section.
    sv->sv_data_bytes += asdf_count(&e, data, rs, 12, &f);
    // Each extent after the first adds the cost of an empty section. With 2 and 1 extents, all
    // data is counted once and two empty sections are added.
    if (a + b > 1)
        sv->sv_data_bytes += (a + b - 1) * asdf_count(&e, 0, rs, 12, &f);
    if (state->sv_extra_section)
        sv->sv_data_bytes += asdf_count(&e, 0, 8192, 8, &f);
    return ASM_OK;
}

// The order matters: the library opens the file and the ACL probe runs before the save record, so
// a file the library refuses leaves no record in the stream, and the ACL flag is set in the
// attributes when output_saverec gets them.
int dmfasm_save(sv_t *sv, void *cattr, statattr *st)
{
    auto *attrs = static_cast<uca *>(cattr);
    const svstate_t *state = sv->sv_state;
    const bool first = dmf_first(sv);
    // Only regular files have data the library keeps; the others carry
    // what the default module gives them (a directory its entry list).
    if (!attrs || !state || state->sv_omit_ar || !first || !uca_is_reg(attrs))
        return default_save(sv, attrs, st);
    if (state->sv_savedatafunc || !state->sv_asdf) {
        post1(32076, 52000,
              "Dmfasm cannot handle this combination of asms. File %s not backed up\n", shown(sv));
        return ASM_WARNING;
    }
    const bool record_only = uca_is_dircont(attrs) || uca_is_xdev_fileno(attrs) ||
                             uca_is_hardlink(attrs);
    fhandle_t f;
    file_init_save_handle(sv, attrs, st, 0, &f);
    char attrbuf[SAVE_ATTRBUF_LEN];
    f.attrbuf = attrbuf;
    f.attrbuflen = SAVE_ATTRBUF_LEN;
    // The flag is per thread and close_file acts on it, so it must not carry over from an earlier
    // file.
    D.open = 0;
    if (f.status == ASM_OK && !record_only && open_file(sv, &f))
        dmf_acl_probe(sv, attrs);
    if (f.status == ASM_OK) {
        if (output_saverec(sv, attrs, &f) != ASM_OK) {
            if (D.open) {
                D.open = 0;
                B.BkpFileClose(D.bkp, 1);
            }
            return f.status;
        }
        f.bucketless = f.asdf;
        sv_chain_copy chain(state);
        if (!record_only) {
            save_metadata(sv, attrs, &f, chain.head);
            // D.open is the sign from save_metadata that data follows; it is 0 when the library
            // holds the whole file or the metadata failed.
            if (f.status == ASM_OK && f.fd >= 0 && D.open) {
                save_extents(sv, &f, chain.head);
                close_file(sv, &f);
            }
        }
        // Does nothing after the close above, but still closes a library file whose extents were
        // skipped for want of a descriptor.
        close_file(sv, &f);
        file_fini_save_handle(sv, attrs, &f);
        return f.status;
    }
    close_file(sv, &f);
    // file_fini_save_handle is not reached on this path, so the descriptor is closed here.
    if (f.fd >= 0) {
        asm_close(f.fd);
        f.fd = -1;
    }
    return f.status;
}

// Recovers one file by lending the thread's ASDF handler list two more entries and running
// unix_recover, which handles the file itself. What the library reported on the way is turned into
// the final status afterwards.
int dmfasm_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    if (!attrs || !uca_is_asdf(attrs)) {
        asm_post(4686, 52000, false, "Dmfasm can only handle asdf format\n");
        uint32_t sum = 0;
        // The rest of the file is read even though it is not wanted, so the stream stands at the
        // next one. The checksum is read separately, as consume_filedata is told to leave it. A
        // warning means that the stream is still in step, an error that it is not.
        const bool ok = consume_filedata(&ctx->sv_xdr, 0, h->sf_magic == SF_MAGIC3) &&
                        xdr_checksum(&ctx->sv_xdr, &sum);
        return ok ? ASM_WARNING : ASM_ERROR;
    }
    D.name = h->sf_saverec.sr_filename;
    D.path[0] = '\0';
    D.open = D.meta_done = D.error = 0;
    asm_t *a = get_asm_t_varp();
    const asdf_handler_entry *was = a->handlers ? a->handlers : Default_handler_list;
    const asdf_handler_entry meta{DMF_META_TYPE, meta_handler, asdf_null_handler, was};
    // The new entries are locals chained in front of the old list, with data first, then metadata,
    // then what was there. The old list must be put back before this function returns, or the
    // thread would keep pointers into a dead stack frame.
    const asdf_handler_entry data{ASDF_DATA_TYPE, data_handler, verify_handler, &meta};
    a->handlers = &data;
    int status = unix_recover(ctx, h, attrs, nullptr);
    a->handlers = was;
    // An open file at this point means the library was still waiting for data when the sections
    // ended. The stream is reset so that the next file does not continue this one.
    if (D.open || D.error) {
        if (D.open) {
            asm_indicate(5086, 50, "Unexpected end of data for %s. Dmfasm did not restore all data",
                         ARGDESC_STRING, D.name);
            if (D.rst_ready)
                B.RstResetStream(D.rst);
        }
        if (D.error) {
            asm_indicate(5087, 50, "Unknown Dmfasm error for %s.", ARGDESC_STRING, D.name);
            if (D.rst_ready)
                B.RstResetStream(D.rst);
        }
        D.open = D.error = 0;
        // Only a better status is replaced; an error from unix_recover stays. A session that stops
        // on errors gets ASM_ERROR in place of the warning.
        if (status < ASM_WARNING)
            status = ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    }
    // Otherwise data sections of the next file would be accepted before its own metadata.
    D.meta_done = 0;
    return status;
}

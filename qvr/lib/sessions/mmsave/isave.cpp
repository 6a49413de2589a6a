// Immediate save through shared memory (see isave.h).
#include "qvr/lib/sessions/mmsave/isave.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjshmem.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"

int Use_immediate = 1;
int Iss_established = 0;
uint32_t Qvr_ichunk_headersz = 0;
uint32_t Ms_isnooze = 1;
uint64_t Max_mswait = 15000;
uint64_t Mark_interval = 524288;

namespace {

constexpr uint32_t W_ACTIVE = 1, W_AREA = 2, W_BUFSZ = 3, W_NBUFS = 4, W_FIRST = 5, W_HDRSZ = 6,
                   W_LASTIDX = 40, W_HOLDER = 41, W_OWNER = 42;

uint32_t load(const isave_state *st, uint32_t w)
{
    return __atomic_load_n(&st->hdr[w], __ATOMIC_ACQUIRE);
}
void store(isave_state *st, uint32_t w, uint32_t v)
{
    __atomic_store_n(&st->hdr[w], v, __ATOMIC_RELEASE);
}

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

std::string ptr_text(const void *p)
{
    char b[32];
    std::snprintf(b, sizeof b, "%p", p);
    return b;
}

bool debug_flag_file(const char *name)
{
    const char *dir = find_qvrdebugdir();
    if (!dir || !*dir)
        return false;
    std::string path = std::string(dir) + '/' + name;
    qj_stat_t st;
    return qj_stat(path.c_str(), &st) == 0;
}

uint32_t session_value(const ssid_t *ssid)
{
    return ssid ? qjui_get_private(ssid) : 0;
}

uint32_t buf_index(const isave_state *st, const char *p)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(p - st->area) / st->bufsz);
}
char *buf_start(const isave_state *st, uint32_t j)
{
    return st->area + static_cast<uint64_t>(j) * st->bufsz;
}

// The geometry must lie inside the segment, and a buffer must hold a note
// mark and some data after its headers.
bool geometry_fits(const isave_state *st, const ichunk_setup_results &r, uint32_t area_off)
{
    const uint64_t size = r.isr_size;
    if (r.isr_hdroff % 4 != 0 || st->nbufs == 0 || st->bufsz > 0x7FFFFFFFu)
        return false;
    const uint64_t hdr_end = r.isr_hdroff + (uint64_t{W_OWNER} + st->nbufs) * 4;
    if (hdr_end > size)
        return false;
    if (uint64_t{area_off} + uint64_t{st->bufsz} * st->nbufs > size)
        return false;
    const uint64_t used = uint64_t{st->first} + 2 * uint64_t{st->hdrsz} + st->marklen;
    return used + 4 <= st->bufsz;
}

void mark_failed(qvr_t *t)
{
    t->sc.sc_mm_failed = 1;
}

bool ping(qvr_t *t)
{
    return t->qvr_mm_handle && t->qvr_mm_handle->client &&
           clntmm_null_5(t->qvr_mm_handle->client, nullptr);
}

// A wait for the daemon to give up the lock or a buffer. It pings the daemon
// every Max_mswait ms (sooner when the send deadline is shorter), and a ping
// is bounded by the receive deadline: a frozen or gone daemon fails it. A
// daemon that answers but frees nothing is a stalled write, bounded by the
// send deadline (0: none). The times are the one clock's.
struct buffer_wait {
    int64_t start_us = qj_monotonic_us();
    int64_t pinged_us = start_us;
    uint32_t tries = 0;
};

std::string daemon_host(const qvr_t *t)
{
    const mm_handle *h = t->qvr_mm_handle;
    if (h && h->host && *h->host)
        return h->host;
    char local[257] = {};
    return qj_gethostname(local, sizeof local - 1) == 0 && local[0] ? local : "localhost";
}

// One failed try while waiting: snooze, or ping when it is time. False, with
// the failure said, when the wait must end.
bool wait_step(qvr_t *t, buffer_wait &w, const char *what)
{
    const int send_sec = mm_deadlines().send_sec;
    int64_t every_us = static_cast<int64_t>(Max_mswait) * 1000;
    if (send_sec > 0 && every_us > int64_t{send_sec} * 1000000)
        every_us = int64_t{send_sec} * 1000000;
    const int64_t now = qj_monotonic_us();
    if (now - w.pinged_us < every_us) {
        isave_snooze(w.tries++);
        return true;
    }
    DPRINTF(1, "%s", what);
    if (!ping(t)) {
        msg_print(3996, 55000, MSG_STDERR, "lost connection to server\n");
        // Left in the client for the caller too (mm_connection_failure).
        if (errinfo *e = t->qvr_mm_handle && t->qvr_mm_handle->client
                             ? mm_connection_error(t->qvr_mm_handle)
                             : nullptr) {
            msg_print(0, e->code, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, e->text ? e->text : "");
            err_free(e);
        }
        return false;
    }
    if (send_sec > 0 && qj_monotonic_us() - w.start_us >= int64_t{send_sec} * 1000000) {
        msg_print(0, 20000 + RPC_TIMEDOUT, MSG_STDERR,
                  "The data connection to qvrmmd on host '%s' failed: timed out after %s s "
                  "(no buffer freed)\n",
                  ARGDESC_HOST, daemon_host(t).c_str(), ARGDESC_INT,
                  std::to_string(send_sec).c_str());
        return false;
    }
    if (Debug > 0)
        msg_print(0, 1000, MSG_STDERR, "[DONE]\n");
    w.pinged_us = qj_monotonic_us();
    w.tries = 0;
    return true;
}

void release_lock(isave_state *st)
{
    store(st, W_HOLDER, 0);
    st->seg->ops->unlock(st->seg);
}

}  // namespace

uint32_t isave_snooze(uint32_t tries)
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char *ms = std::getenv("QVR_ISNOOZE_MS");
        const char *mx = std::getenv("QVR_MAX_MSWAIT");
        if (ms) {
            Ms_isnooze = static_cast<uint32_t>(std::strtoul(ms, nullptr, 10));
            if (Ms_isnooze > 900)
                Ms_isnooze = 900;
        }
        if (mx)
            Max_mswait = std::strtoull(mx, nullptr, 10);
        if ((Debug > 2 || ms || mx) && qj_debug_on(1)) {
            debugprintf_with_level(1, "snoozing starts at %u ms per try\n", Ms_isnooze);
            debugprintf_with_level(1, "going %lu milliseconds before blocking\n",
                                   static_cast<unsigned long>(Max_mswait));
        }
    });
    if (Ms_isnooze == 0)
        return tries + 1;
    const uint32_t ms = 1 + (tries + qj_ts_rand()) % (Ms_isnooze + 10u);
    qj_sleep_ms(static_cast<int>(ms));
    return ms;
}

qvr_t *isave_cleanup(qvr_t *t)
{
    if (!t || !t->sc.isave)
        return nullptr;
    isave_state *st = t->sc.isave;
    if (st->seg)
        st->seg->ops->detach(&st->seg);
    std::free(st);
    t->sc.isave = nullptr;
    return t;
}

int isave_setup(ssid_t ssid)
{
    qvr_t *t = get_qvr_t_varp();
    int result = 0;
    if (debug_flag_file("noimmediate"))
        Use_immediate = 0;
    bool again = false;
    if (t->sc.isave) {
        isave_cleanup(t);
        again = true;
    }
    if (!again && !Use_immediate) {
        DPRINTF(3, "skipping attempt to use immediate saves\n");
    } else if (auto *st = static_cast<isave_state *>(std::calloc(1, sizeof(isave_state))); !st) {
        const int e = errno;
        msg_print(86797, 15000 + e, MSG_STDERR,
                  "Unable to allocate memory for immediate save setup: %s\n", ARGDESC_ERRSTR,
                  qj_strerror(e));
    } else {
        ichunk_setup_results r{};
        if (errinfo *e = mm_ichunk_setup(t->qvr_mm_handle, &ssid, &r)) {
            DPRINTF(3, "mm_ichunk_setup failed: %s\n", etext(e));
            err_free(e);
            std::free(st);
        } else if (errinfo *me = shmem_map(r.isr_name, r.isr_size, r.isr_lockoff, &st->seg)) {
            DPRINTF(1, "failed to map `%s' for ichunk file: %s\n", r.isr_name, etext(me));
            err_free(me);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_setup_results), &r);
            std::free(st);
        } else {
            char *base = static_cast<char *>(st->seg->base);
            st->marklen = r.isr_marklen;
            uint32_t area_off = 0;
            if (r.isr_hdroff % 4 == 0 && r.isr_hdroff + (uint64_t{W_HDRSZ} + 1) * 4 <= r.isr_size) {
                st->hdr = reinterpret_cast<uint32_t *>(base + r.isr_hdroff);
                area_off = load(st, W_AREA);
                st->bufsz = load(st, W_BUFSZ);
                st->nbufs = load(st, W_NBUFS);
                st->first = load(st, W_FIRST);
                st->hdrsz = load(st, W_HDRSZ);
            }
            if (!st->hdr || !geometry_fits(st, r, area_off)) {
                DPRINTF(1, "failed to map `%s' for ichunk file: %s\n", r.isr_name,
                        "segment layout outside the segment");
                st->seg->ops->detach(&st->seg);
                std::free(st);
            } else {
                st->area = base + area_off;
                st->area_size = uint64_t{st->bufsz} * st->nbufs;
                Qvr_ichunk_headersz = st->hdrsz;
                if (Mark_interval < st->bufsz) {
                    DPRINTF(3, "changing file mark interval from %lu to %u\n",
                            static_cast<unsigned long>(Mark_interval), st->bufsz);
                    Mark_interval = st->bufsz;
                }
                t->sc.isave = st;
                result = 1;
            }
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_setup_results), &r);
        }
    }
    Iss_established = result;
    if (t->qvr_mm_handle && t->qvr_mm_handle->client)
        CLNT_CONTROL(t->qvr_mm_handle->client, CLSET_NODELAY, result ? t->qvr_mm_handle : nullptr);
    return result;
}

char *alloc_irec(qvr_t *t, int *room, const ssid_t *ssid)
{
    *room = 0;
    for (;;) {
        isave_state *st = t->sc.isave;
        if (!st || !st->hdr)
            return nullptr;
        const uint32_t v = session_value(ssid);
        st->value = v;
        std::memset(st->entries, 0, sizeof st->entries);
        st->count = 0;

        buffer_wait w;
        while (!st->seg->ops->try_lock(st->seg))
            if (!wait_step(t, w, "waiting on qvrmmd to get lock... ")) {
                mark_failed(t);
                return nullptr;
            }
        store(st, W_HOLDER, v);

        int64_t claimed = -1;
        bool rebind = false;
        while (claimed < 0) {
            if (load(st, W_ACTIVE) == 0) {
                rebind = true;
                break;
            }
            uint32_t last = load(st, W_LASTIDX);
            if (last >= st->nbufs) {
                msg_print(42660, 1000, MSG_STDERR,
                          "bogus lastidx value of %u is larger than expected max of %u, "
                          "resetting\n",
                          ARGDESC_UINT, std::to_string(last).c_str(), ARGDESC_UINT,
                          std::to_string(st->nbufs).c_str());
                store(st, W_LASTIDX, 0);
                last = 0;
            }
            for (uint32_t k = 1; k <= st->nbufs; ++k) {
                const uint32_t j = (last + k) % st->nbufs;
                if (load(st, W_OWNER + j) == 0 && load(st, W_ACTIVE) != 0) {
                    store(st, W_OWNER + j, v);
                    store(st, W_LASTIDX, j);
                    claimed = j;
                    break;
                }
            }
            if (claimed < 0 && !wait_step(t, w, "waiting on qvrmmd buffers... ")) {
                release_lock(st);
                mark_failed(t);
                return nullptr;
            }
        }
        release_lock(st);
        if (rebind) {
            DPRINTF(1, "shared buffers inactive, rebinding...\n");
            if (!isave_setup(*ssid)) {
                msg_print(42659, 55000, MSG_STDERR,
                          "failed to reestablish immediate save context\n");
                mark_failed(t);
                return nullptr;
            }
            continue;
        }

        const uint32_t j = static_cast<uint32_t>(claimed);
        uint32_t g = st->first + st->hdrsz;
        if (t->sc.sc_offset == 0) {
            st->entries[st->count++] = {0, j, g, st->marklen};
            DPRINTF(3, "ichunk[%u] recidx %u <NOTE MARK> off %u, len %u\n", st->count - 1, j, g,
                    st->marklen);
            g += st->hdrsz + st->marklen;
        }
        st->entries[st->count++] = {ICHUNK_DATA, j, g, 0};
        *room = static_cast<int>(st->bufsz - g);
        st->cur = buf_start(st, j) + g;
        DPRINTF(4, "alloc_irec() %u bytes at %s\n", st->bufsz - g, ptr_text(st->cur).c_str());
        return st->cur;
    }
}

char *qvr_ichunk(XDR *xdrs, char *region, int *len)
{
    qvr_t *t = get_qvr_t_varp();
    isave_state *st = t->sc.isave;
    if (!st || !st->hdr) {
        DPRINTF(1, "qvr_ichunk not set for immediate saves!\n");
        *len = 0;
        return nullptr;
    }
    const ssid_t *ssid = static_cast<const ssid_t *>(xdrs->x_public);
    if (!region)
        return alloc_irec(t, len, ssid);
    if (region < st->area || region >= st->area + st->area_size || *len < 0 || !st->cur ||
        st->count == 0) {
        mark_failed(t);
        *len = 0;
        return nullptr;
    }
    char *buf = buf_start(st, buf_index(st, region));
    const uint64_t doff = static_cast<uint64_t>(st->cur + *len - buf);
    ichunk_t &last = st->entries[st->count - 1];
    const uint32_t hand = last.ic_recidx;
    DPRINTF(6, "qvr_ichunk() doff %lu, ic_off %u ic_len %u, buf %s, cp %s\n",
            static_cast<unsigned long>(doff), last.ic_off, last.ic_len, ptr_text(region).c_str(),
            ptr_text(buf).c_str());
    if (doff > st->bufsz) {
        mark_failed(t);
    } else if (last.ic_off < doff) {
        last.ic_len = static_cast<uint32_t>(doff - last.ic_off);
    } else {
        --st->count;
    }
    for (uint32_t i = 0; i < st->count; ++i) {
        const ichunk_t &c = st->entries[i];
        if (c.ic_type == ICHUNK_DATA)
            DPRINTF(6, "Immediate chunk <record number index %u, offset %u, data length %u>\n",
                    c.ic_recidx, c.ic_off, c.ic_len);
        else
            DPRINTF(6,
                    "Immediate chunk <record number index %u, offset %u, data length %u> "
                    "NFILES %lu\n",
                    c.ic_recidx, c.ic_off, c.ic_len, static_cast<unsigned long>(c.ic_type));
    }
    if (!t->sc.sc_mm_failed && st->count > 0 && doff > uint64_t{st->first} + st->hdrsz) {
        if (errinfo *e = mm_ichunk(t->qvr_mm_handle, ssid, st->count, st->entries)) {
            mark_failed(t);
            DPRINTF(1, "mm_ichunk failed: %s\n", etext(e));
            err_free(e);
        }
    }
    if (t->sc.sc_mm_failed) {
        uint32_t expect = st->value;
        __atomic_compare_exchange_n(&st->hdr[W_OWNER + hand], &expect, 0u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
        *len = 0;
        return nullptr;
    }
    return alloc_irec(t, len, ssid);
}

bool is_immediate_buf(const char *p)
{
    const isave_state *st = get_qvr_t_varp()->sc.isave;
    return st && st->area && p >= st->area && p < st->area + st->area_size;
}

bool get_immediate_buf(char **addr, uint32_t *length, uint32_t header_room, uint32_t alignment, int)
{
    qvr_t *t = get_qvr_t_varp();
    isave_state *st = t->sc.isave;
    if (!st || !st->hdr || !t->sc.sc_xdr.x_ops || !st->cur) {
        msg_print(87120, 15022, MSG_STDERR,
                  "Unable to get immediate buffer: the immediate save state pointer is "
                  "missing.\n");
        mark_failed(t);
        return false;
    }
    const uint32_t rs = t->read_size ? t->read_size : 65536;
    const uint32_t limit = rs > *length ? rs : *length;
    const uint64_t unit = alignment > 512 ? alignment : 512;
    auto where = [&](uint64_t &doff) {
        const uint32_t pos = XDR_GETPOS(&t->sc.sc_xdr);
        char *p = st->cur + pos;
        doff = static_cast<uint64_t>(p - buf_start(st, buf_index(st, st->cur)));
        return p;
    };
    uint64_t doff = 0;
    char *p = where(doff);
    if (st->bufsz - doff < 2 * unit + header_room || st->count > ISAVE_FLUSH_ENTRIES) {
        if (errinfo *e = qvr_mm_xdr_flush()) {
            msg_print(86798, e->code, MSG_STDERR, "Unable to get a new shared memory segment: %s",
                      ARGDESC_ERRINFO, e);
            err_free(e);
            return false;
        }
        st = t->sc.isave;
        if (!st || !st->cur) {
            mark_failed(t);
            return false;
        }
        p = where(doff);
    }
    int64_t avail = static_cast<int64_t>(st->bufsz) - static_cast<int64_t>(doff);
    DPRINTF(8, "get_immediate_buf() %u bytes at %s doff %lu\n", static_cast<uint32_t>(avail),
            ptr_text(p).c_str(), static_cast<unsigned long>(doff));
    p += header_room;
    int64_t pad = 0;
    if (alignment) {
        pad = alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1));
        if (pad == alignment)
            pad = 0;
        else if (pad < 2 * int64_t{Qvr_ichunk_headersz})
            pad += alignment;
    }
    p += pad;
    avail -= pad + header_room;
    static int limitread = -1;
    if (limitread < 0)
        limitread = debug_flag_file("limitread") ? 1 : 0;
    if (limitread && avail > limit)
        avail = limit;
    if (avail <= 0) {
        mark_failed(t);
        return false;
    }
    avail -= avail % static_cast<int64_t>(unit);
    *length = static_cast<uint32_t>(avail);
    *addr = p;
    return true;
}

bool set_immediate_buf(char *ptr, uint32_t n)
{
    qvr_t *t = get_qvr_t_varp();
    isave_state *st = t->sc.isave;
    if (!st || !st->area || !st->cur || !t->sc.sc_xdr.x_ops || st->count == 0 || ptr < st->area ||
        ptr + n > st->area + st->area_size) {
        mark_failed(t);
        return false;
    }
    const uint32_t pos = XDR_GETPOS(&t->sc.sc_xdr);
    char *cp = st->cur + pos;
    const uint32_t j = buf_index(st, st->cur);
    char *buf = buf_start(st, j);
    uint32_t e = static_cast<uint32_t>(st->cur - buf);
    if (ptr + n > buf + st->bufsz) {
        mark_failed(t);
        return false;
    }
    if (cp < ptr) {
        const uint32_t gap = static_cast<uint32_t>(ptr - cp);
        DPRINTF(3, "got a gap of %u bytes to handle\n", gap);
        if (pos != 0 && st->count >= ISAVE_MAX_ENTRIES) {
            mark_failed(t);
            return false;
        }
        if (!XDR_INLINE(&t->sc.sc_xdr, static_cast<int>(gap))) {
            DPRINTF(1, "couldn't inline gap of %u bytes\n", gap);
            mark_failed(t);
            return false;
        }
        e += pos;
        DPRINTF(6, "cp %s, lp %s, pos %u, doff %u, off %u\n", ptr_text(cp).c_str(),
                ptr_text(ptr).c_str(), pos, e, st->entries[st->count - 1].ic_off);
        ichunk_t &last = st->entries[st->count - 1];
        if (pos != 0) {
            last.ic_len = e - last.ic_off;
            DPRINTF(3, "cut off ichunk[%u] recidx %u off %u, len %u\n", st->count - 1,
                    last.ic_recidx, last.ic_off, last.ic_len);
            st->entries[st->count++] = {ICHUNK_DATA, j, e + gap, n};
        } else {
            DPRINTF(3, "change starting offset of ichunk[%u] recidx %u from %u to %u\n",
                    st->count - 1, last.ic_recidx, last.ic_off, last.ic_off + gap);
            last.ic_off += gap;
        }
        t->sc.sc_offset -= gap;
    } else if (ptr != cp || e + pos > st->bufsz) {
        msg_print(86799, 55000, MSG_STDERR,
                  "Unable to set immediate buffer: bad sizes cp %s, bp %s, len %u.\n",
                  ARGDESC_STRING, ptr_text(cp).c_str(), ARGDESC_STRING, ptr_text(ptr).c_str(),
                  ARGDESC_UINT, std::to_string(n).c_str());
        mark_failed(t);
        return false;
    }
    DPRINTF(5, "set_immediate_buf():  cp %s, bp %s, len %u, doff %lu\n", ptr_text(cp).c_str(),
            ptr_text(ptr).c_str(), n, static_cast<unsigned long>(ptr - buf));
    if (!XDR_INLINE(&t->sc.sc_xdr, static_cast<int>(n))) {
        mark_failed(t);
        DPRINTF(1, "failed immediate inline of %u bytes\n", n);
        return false;
    }
    return true;
}

void immediate_mark(qvr_t *t)
{
    isave_state *st = t ? t->sc.isave : nullptr;
    if (!st || !st->hdr || !st->cur || !t->sc.sc_xdr.x_ops || st->count == 0) {
        msg_print(86800, 15022, MSG_STDERR,
                  "Unable to do immediate mark: the immediate save state pointer is missing.\n");
        if (t)
            mark_failed(t);
        return;
    }
    const uint32_t need = st->marklen + 2 * st->hdrsz;
    uint32_t pos = XDR_GETPOS(&t->sc.sc_xdr);
    uint32_t e = pos + static_cast<uint32_t>(st->cur - buf_start(st, buf_index(st, st->cur)));
    if (st->bufsz - e < need || st->count > ISAVE_FLUSH_ENTRIES) {
        DPRINTF(4, "immediate_mark flush, %u bytes left, %u ichunks\n", st->bufsz - e, st->count);
        if (errinfo *err = qvr_mm_xdr_flush()) {
            msg_print(87121, err->code, MSG_STDERR, "XDR flush for immediate mark failed: %s",
                      ARGDESC_ERRINFO, err);
            err_free(err);
            return;
        }
        st = t->sc.isave;
        if (!st || !st->cur) {
            mark_failed(t);
            return;
        }
        pos = XDR_GETPOS(&t->sc.sc_xdr);
        e = pos + static_cast<uint32_t>(st->cur - buf_start(st, buf_index(st, st->cur)));
        if (st->bufsz - e < need) {
            mark_failed(t);
            return;
        }
    }
    const uint32_t f = buf_index(st, st->cur + pos);
    if (!XDR_INLINE(&t->sc.sc_xdr, static_cast<int>(need))) {
        msg_print(42665, 25012, MSG_STDERR, "failed to reserve %u bytes for immediate mark\n",
                  ARGDESC_UINT, std::to_string(need).c_str());
        mark_failed(t);
        return;
    }
    t->sc.sc_offset -= need;
    if (pos != 0) {
        ichunk_t &last = st->entries[st->count - 1];
        last.ic_len = e - last.ic_off;
        DPRINTF(3, "ichunk[%u] recidx %u off %u, len %u\n", st->count - 1, last.ic_recidx,
                last.ic_off, last.ic_len);
        st->entries[st->count++] = {0, f, e + st->hdrsz, 0};
    }
    ichunk_t &mark = st->entries[st->count - 1];
    mark.ic_type = static_cast<uint32_t>(t->sc.sc_nfiles);
    mark.ic_len = st->marklen;
    DPRINTF(3, "ichunk[%u] recidx %u off %u, len %u NFILES %lu\n", st->count - 1, mark.ic_recidx,
            mark.ic_off, mark.ic_len, static_cast<unsigned long>(t->sc.sc_nfiles));
    st->entries[st->count++] = {ICHUNK_DATA, f, e + need, 0};
    DPRINTF(3, "ichunk[%u] recidx %u starting off %u\n", st->count - 1, f, e + need);
}

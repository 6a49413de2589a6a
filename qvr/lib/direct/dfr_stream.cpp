// The Client Direct recover read stream (see dfr_stream.h).
#include "qvr/lib/direct/dfr_stream.h"

#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"

// Feeds an XDR decode stream straight from a save-set file on an appliance, a scale-out system, a
// cloud device or a disk. Each refill finds the chunk that holds the file position, serves what an
// earlier read left in the buffer, and reads the remainder together with some read-ahead. The
// position counts bytes as soon as they are handed to the caller, so it can differ from the
// descriptor's own offset. A record is created with its stream embedded in it, can be pointed at
// new chunks between refills, and is gone after the detach, stream included.
uint64_t Dfr_buf_sz = 524312;
uint64_t Dfr_num_reads = 0;
uint64_t Dfr_read_usec = 0;

namespace {

constexpr uint64_t Page = 32768;
constexpr uint32_t Direct_limit = 0x7fc00;

template <typename A>
xdrproc_t xp(bool_t (*f)(XDR *, A *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

std::string dec(uint64_t v)
{
    return std::to_string(v);
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Takes over e: it is freed after posting, so a caller must not use or free it again. Null is
// ignored.
void post(errinfo *e)
{
    if (!e)
        return;
    msg_post(MSG_LOG, e);
    msg_free(e);
}

bool zv_kind(const drfile_info_t *r)
{
    return r->appliance || r->scaleout;
}
bool disk_kind(const drfile_info_t *r)
{
    return !r->appliance && !r->scaleout && !r->cloud;
}

// Dfr_buf_sz can shrink after the buffer was allocated: build_record cuts 524312 to 524288, which
// is 16 pages of 32768. Taking the smaller value keeps reads inside the allocation and caps an
// appliance's read at whole pages.
uint64_t buf_size(const drfile_info_t *r)
{
    return Dfr_buf_sz < r->buffer_size ? Dfr_buf_sz : r->buffer_size;
}

int64_t now_usec()
{
    return qj_time_us();
}

const clist_t *current(const drfile_info_t *r)
{
    if (!r->chunk_list || r->chunk_index >= r->chunk_list->rc_list.rc_len)
        return nullptr;
    return &r->chunk_list->rc_list.rc_val[r->chunk_index];
}

bool seek_to(drfile_info_t *r, int64_t offset)
{
    const fsys_t h = dfr_handle(r);
    return fsys_lseek(&h, r->position, r->fd, offset, SEEK_SET) == offset;
}

// The appliance's cloud tier: class 29, number 34.
bool in_cloud_tier(const errinfo *e)
{
    // Code 290034 matches: 290034 / 10000 is 29 and 290034 % 1000 is 34. The thousands digit takes
    // no part in the test.
    return e && e->code / 10000 == 29 && e->code % 1000 == 34;
}

// Only through the handle the thread still has: the session may have ended
// the one the stream was opened with.
void report_bytes(drfile_info_t *r)
{
    if (r->mm && r->mm == get_qvr_t_varp()->qvr_mm_handle)
        mm_direct_file_retrieve_bcnt(r->mm, r->rsid, r->bytes);
}

char Zero4[4] = {0, 0, 0, 0};

}  // namespace

fsys_t dfr_handle(const drfile_info_t *r)
{
    if (r->appliance)
        return fsys_t{DEV_TYPE_ZV, r->zv};
    if (r->cloud)
        return fsys_t{DEV_TYPE_SKV, r->skv};
    if (r->scaleout)
        return fsys_t{DEV_TYPE_GS, r->gs};
    return fsys_t{DEV_TYPE_ADV_FILE, r->disk};
}

// Recognises the stream by its refill function, since x_public is known to hold a drfile_info_t
// when get_dfr_buffer does the reading. x_private is looked at after xdrfr_is_frstream has
// confirmed the kind of stream.
drfile_info_t *dfr_record_of(XDR *xdrs)
{
    if (!xdrs || !xdrfr_is_frstream(xdrs))
        return nullptr;
    const auto *st = static_cast<const xdrfr_state *>(xdrs->x_private);
    if (!st || st->read_exchange2 != get_dfr_buffer)
        return nullptr;
    return static_cast<drfile_info_t *>(xdrs->x_public);
}

// Record, alignment slack and buffer share one calloc block, so a record ends with an explicit
// destructor call and std::free, as in free_drfile_info_t, and not with delete.
drfile_info_t *dfr_record_new()
{
    const uint64_t size = Dfr_buf_sz;
    const size_t head = sizeof(drfile_info_t);
    char *block = static_cast<char *>(std::calloc(1, head + Page + size));
    if (!block)
        return nullptr;
    auto *r = new (block) drfile_info_t{};
    // buffer + 12 on a 32 KiB boundary.
    uintptr_t at = reinterpret_cast<uintptr_t>(block) + head + 12;
    // Rounds up to a multiple of 32768: 40000 becomes 65536, and the buffer then starts at 65524.
    // The shift is at most 32767 bytes, which the extra page in the allocation covers.
    at = (at + Page - 1) & ~static_cast<uintptr_t>(Page - 1);
    r->buffer = reinterpret_cast<char *>(at - 12);
    r->buffer_size = size;
    r->fd = -1;
    if (!xdrfrr2_create(&r->stream, get_dfr_buffer, nullptr, 0)) {
        std::free(block);
        return nullptr;
    }
    r->stream.x_op = XDR_DECODE;
    r->stream.x_public = r;
    return r;
}

namespace {

// What is left of one refill: the caller's memory still to fill and the
// chunk that feeds it.
struct Request {
    char *out;
    uint64_t rest;
    // File offset just past the chunk, low + high; despite its name, high is a length.
    int64_t chunk_end;
};

// The read-ahead's sizes: the current chunk's part and the whole stretch.
struct Ahead {
    // part must arrive for the refill to succeed and is handed out at once. What size holds beyond
    // it belongs to gaps or later chunks, may fall short, and waits in the buffer.
    uint64_t part;
    uint64_t size;
};

// Looks at the clock on every 64th refill and reports when at least five seconds have passed. A
// new record starts from zeroes, so its first refill reports at once.
void report_now_and_then(drfile_info_t *r)
{
    if (r->calls % 64 == 0) {
        const int64_t now = qj_time(nullptr);
        if (now - r->last_report >= 5) {
            report_bytes(r);
            r->last_report = now;
        }
    }
    ++r->calls;
}

// The chunk that holds the position, past every finished one; nullptr at the
// end of the last list (the list cleared) or after a seek that missed.
const clist_t *reach_chunk(drfile_info_t *r, bool *bad_seek)
{
    *bad_seek = false;
    const clist_t *c = current(r);
    // Repeats after each step, so a chunk of length 0 is passed over too: position becomes its
    // low, which already equals low + high. Lists without chunks are skipped by the inner loop.
    while (!c || r->position >= static_cast<int64_t>(c->low + c->high)) {
        if (c)
            ++r->chunk_index;
        while (r->chunk_list && r->chunk_index >= r->chunk_list->rc_list.rc_len) {
            r->chunk_list = r->chunk_list->next;
            r->chunk_index = 0;
        }
        c = current(r);
        if (!c) {
            // Clearing the list makes the end of data a one-time answer: the next refill finds no
            // list and returns null until df_read supplies new chunks.
            r->chunk_list = nullptr;
            return nullptr;
        }
        const int64_t to = static_cast<int64_t>(c->low);
        // The descriptor is moved for scale-out and for disk files outside stream_mode. For
        // appliance and cloud it is enough to set r->position, since their reads take it as an
        // argument.
        if (((disk_kind(r) && !r->stream_mode) || r->scaleout) && !seek_to(r, to)) {
            DPRINTF(1, "get_dfr_buffer - bad lseek.\n");
            *bad_seek = true;
            return nullptr;
        }
        r->position = to;
    }
    return c;
}

// Four zero bytes, XDR's false, end the save stream.
char *end_of_data(char *dst, uint32_t want, int *len)
{
    // With want 0 the zeroes are returned as extra bytes; with 1 to 4 they are written into dst
    // and *len stays 0. A larger request cannot be met and fails.
    if (want == 0) {
        *len = 4;
        return Zero4;
    }
    if (want <= 4) {
        std::memset(dst, 0, want);
        DPRINTF(5, "get_dfr_buffer returns fdr_buf\n");
        return dst;
    }
    DPRINTF(5, "get_dfr_buffer returns NULL - end of data.\n");
    return nullptr;
}

// Bytes that an earlier read brought into the buffer; true with *ret set when
// they complete the request.
bool serve_held(drfile_info_t *r, Request &q, char **ret, int *len)
{
    if (r->buffer_valid == 0 || r->position < r->buffer_position ||
        r->position >= r->buffer_position + static_cast<int64_t>(r->buffer_valid))
        return false;
    int64_t held_end = r->buffer_position + static_cast<int64_t>(r->buffer_valid);
    // The buffer may run on into later chunks or the gap before them, and those bytes must not
    // pass as part of this chunk.
    if (held_end > q.chunk_end)
        held_end = q.chunk_end;
    const uint64_t held = static_cast<uint64_t>(held_end - r->position);
    const uint64_t n = q.rest < held ? q.rest : held;
    char *from = r->buffer + (r->position - r->buffer_position);
    if (n > 0)
        std::memcpy(q.out, from, n);
    // All held bytes count as consumed, not just the n copied, because the surplus goes to the
    // caller through *ret and *len. With 2000 held and 100 wanted, 100 are copied, 1900 are
    // returned and position advances by 2000.
    r->position = held_end;
    r->bytes += held;
    if (n == q.rest) {
        *len = static_cast<int>(held - n);
        *ret = from + n;
        return true;
    }
    q.out += n;
    q.rest -= n;
    return false;
}

void post_cloud_tier(const drfile_info_t *r, const errinfo *e, char (&when)[32])
{
    snprintf(when, sizeof when, "%lld", static_cast<long long>(r->rlist ? r->rlist->savetime : 0));
    post(msg_create(164024, e->code,
                    "Unable to recover data with save time '%s'. Recall the file from "
                    "Stovane Cloud Tier, and restart the recovery.\n",
                    ARGDESC_SAVETIME, when));
}

// Appliance and scale-out: a request larger than the buffer goes straight into
// the caller's memory in whole pages. False on a failed read; true with *ret
// set when nothing is left to read.
bool read_pages_direct(drfile_info_t *r, const fsys_t &h, Request &q, bool *done, char **ret)
{
    *done = false;
    // Clears the low 15 bits: 600000 becomes 589824, or 18 pages, and the 10176 bytes left over go
    // through the buffer.
    const uint64_t direct = q.rest & ~(Page - 1);
    int64_t got = 0;
    errinfo *e = fsys_read(&h, r->fd, q.out, static_cast<int64_t>(direct), r->position, &got);
    ++Dfr_num_reads;
    if (e || got != static_cast<int64_t>(direct)) {
        if (e && in_cloud_tier(e) && r->rlist) {
            char when[32];
            post_cloud_tier(r, e, when);
        }
        msg_free(e);
        post(msg_create(86691, 55000,
                        "DFA read from ZV failed for read size %lu bytes, got %lu bytes.\n",
                        ARGDESC_UINT, dec(direct).c_str(), ARGDESC_UINT,
                        dec(got > 0 ? static_cast<uint64_t>(got) : 0).c_str()));
        return false;
    }
    r->position += static_cast<int64_t>(direct);
    r->bytes += direct;
    q.out += direct;
    q.rest -= direct;
    if (r->position == q.chunk_end || q.rest == 0) {
        DPRINTF(5, "Done reading: cl_len=%s, remaining=%lu\n",
                dec(static_cast<uint64_t>(q.chunk_end - r->position)).c_str(),
                static_cast<unsigned long>(q.rest));
        *done = true;
        *ret = q.out;
    }
    return true;
}

// The chunk's part, and the following chunks of this list that begin within
// one buffer, as one stretch from the buffer's start.
Ahead plan_ahead(const drfile_info_t *r, const fsys_t &h, const Request &q)
{
    const uint64_t bsz = buf_size(r);
    // Appliance and scale-out reads put the request's rest into the buffer as well, so their
    // stretch starts at position. For disk and cloud it starts behind the bytes that go into the
    // caller's memory.
    const int64_t ahead_start = zv_kind(r) ? r->position
                                           : r->position + static_cast<int64_t>(q.rest);
    uint64_t part = static_cast<uint64_t>(q.chunk_end - ahead_start);
    if (part > bsz)
        part = bsz;
    uint64_t size = part;
    // Disk example: position 1000, rest 200 and chunk end 5000 give a stretch from 1200 with part
    // 3800. A next chunk with low 6000 and high 2000 reaches 6800 bytes into the stretch, so size
    // becomes 6800 and the gap of 1000 bytes is read along with it.
    for (uint32_t i = r->chunk_index + 1; i < r->chunk_list->rc_list.rc_len; ++i) {
        const clist_t &n = r->chunk_list->rc_list.rc_val[i];
        if (static_cast<int64_t>(n.low) < ahead_start ||
            static_cast<int64_t>(n.low) >= r->position + static_cast<int64_t>(bsz))
            break;
        const uint64_t reach = n.low + n.high - static_cast<uint64_t>(ahead_start);
        if (reach > size)
            size = reach;
        if (size >= bsz)
            break;
    }
    // Goes up to the next page even from an exact multiple: 40000 and 32768 both become 65536. The
    // cap below still applies.
    if (h.type == DEV_TYPE_ZV)
        size = (size / Page + 1) * Page;
    if (size > bsz)
        size = bsz;
    if (!zv_kind(r) && q.rest > Direct_limit) {
        if (part > 12)
            part = 12;
        size = part;
    }
    if (r->clone)
        size = part;  // a sequential stream cannot skip to a later chunk
    return Ahead{part, size};
}

// One positioned read of the request's rest (disk, cloud) and the read-ahead;
// false, with the buffer emptied, when it brought less than both need.
bool read_ahead(drfile_info_t *r, const fsys_t &h, const Request &q, const Ahead &a,
                int64_t *got_out)
{
    struct iovec iov[2];
    int n = 0;
    if (!zv_kind(r) && q.rest > 0)
        iov[n++] = {q.out, q.rest};
    if (a.size > 0)
        iov[n++] = {r->buffer, a.size};
    int64_t got = 0;
    errinfo *e = nullptr;
    const int64_t t0 = qj_debug_on(1) || Vflag > 1 ? now_usec() : 0;
    if (n > 0) {
        // The clone stream takes no offset and delivers its bytes in sequence, so the entries are
        // filled in order and the loop stops at the first error.
        if (r->clone && r->clone->read) {
            got = 0;
            for (int i = 0; i < n && !e; ++i) {
                int64_t g = 0;
                e = r->clone->read(r->clone, iov[i].iov_base, static_cast<int64_t>(iov[i].iov_len),
                                   &g);
                got += g;
            }
        } else {
            e = fsys_readv(&h, r->fd, iov, n, 0, r->position, &got);
        }
    }
    if (e) {
        if (r->appliance && in_cloud_tier(e)) {
            char when[32];
            post_cloud_tier(r, e, when);
            DPRINTF(1, "Recovery of file '%s' with save time '%s' failed, with error '%s'.\n",
                    r->path ? r->path : "", when, text_of(e));
        } else {
            err_print(e);
        }
        msg_free(e);
        got = -1;
    }
    if (t0)
        Dfr_read_usec += static_cast<uint64_t>(now_usec() - t0);
    ++Dfr_num_reads;
    // Bytes beyond part are optional, because the stretch may run past the end of the file, for
    // instance through the appliance's rounding to pages.
    const uint64_t need = zv_kind(r) ? a.part : q.rest + a.part;
    if (got < static_cast<int64_t>(need)) {
        post(msg_create(97988, 55000,
                        "read failed: i=%lu, readahead_sz=%lu, usrlen=%lu, usrlen_readahead=%lu, "
                        "iovcnt=%d, errno=%d!\n",
                        ARGDESC_UINT, dec(got > 0 ? static_cast<uint64_t>(got) : 0).c_str(),
                        ARGDESC_UINT, dec(a.size).c_str(), ARGDESC_UINT, dec(q.rest).c_str(),
                        ARGDESC_UINT, dec(a.part).c_str(), ARGDESC_INT, std::to_string(n).c_str(),
                        ARGDESC_INT, std::to_string(errno).c_str()));
        // The read may have overwritten part of the buffer, so the old window no longer describes
        // its contents.
        r->buffer_valid = 0;
        return false;
    }
    *got_out = got;
    return true;
}

// Appliance and scale-out read the rest into the buffer too and copy it out;
// disk and cloud read it into the caller's memory, the buffer following it.
char *hand_out(drfile_info_t *r, const Request &q, const Ahead &a, int64_t got, int *len)
{
    // Example: position 0, rest 100, part 40000, got 65536. 100 bytes are copied out, 39900 are
    // returned, position becomes 40000, and the last 25536 stay for serve_held in case a later
    // chunk lies there.
    if (zv_kind(r)) {
        r->buffer_position = r->position;
        r->buffer_valid = static_cast<uint32_t>(got);
        if (q.rest > 0)
            std::memcpy(q.out, r->buffer, q.rest);
        r->position += static_cast<int64_t>(a.part);
        r->bytes += a.part;
        *len = static_cast<int>(a.part - q.rest);
        return r->buffer + q.rest;
    }
    // With position 1000, rest 200, part 3800 and got 7000, the window starts at 1200 with 6800
    // bytes, 3800 are returned and position becomes 5000.
    r->buffer_position = r->position + static_cast<int64_t>(q.rest);
    r->buffer_valid = static_cast<uint32_t>(got - static_cast<int64_t>(q.rest));
    r->position += static_cast<int64_t>(q.rest + a.part);
    r->bytes += q.rest + a.part;
    *len = static_cast<int>(a.part);
    return r->buffer;
}

}  // namespace

char *get_dfr_buffer(XDR *xdrs, char *dst, uint32_t want, char *, int *len)
{
    auto *r = static_cast<drfile_info_t *>(xdrs->x_public);
    *len = 0;
    if (!r)
        return nullptr;
    report_now_and_then(r);
    if (!r->chunk_list) {
        DPRINTF(5, "get_dfr_buffer returns NULL - no chnk.\n");
        return nullptr;
    }
    if (Quit)
        return nullptr;

    bool bad_seek = false;
    const clist_t *c = reach_chunk(r, &bad_seek);
    if (!c)
        return bad_seek ? nullptr : end_of_data(dst, want, len);
    Request q{dst, want, static_cast<int64_t>(c->low + c->high)};
    const uint64_t remaining = static_cast<uint64_t>(q.chunk_end - r->position);
    // A single request cannot span two chunks, even when the next one follows directly in the
    // file.
    if (remaining < want) {
        DPRINTF(1, "get_dfr_buffer returns NULL - (cl_len=%s < usrlen=%lu)!\n",
                dec(remaining).c_str(), static_cast<unsigned long>(want));
        return nullptr;
    }

    char *ret = nullptr;
    if (serve_held(r, q, &ret, len))
        return ret;
    const fsys_t h = dfr_handle(r);
    if (zv_kind(r) && q.rest > buf_size(r)) {
        bool done = false;
        if (!read_pages_direct(r, h, q, &done, &ret))
            return nullptr;
        if (done)
            return ret;
    }
    // Handing out read-ahead advances r->position without moving the descriptor, so the two are
    // brought together before the read.
    if (disk_kind(r) && !r->stream_mode && !seek_to(r, r->position)) {
        DPRINTF(1, "get_dfr_buffer - bad lseek.\n");
        return nullptr;
    }
    const Ahead a = plan_ahead(r, h, q);
    int64_t got = 0;
    if (!read_ahead(r, h, q, a, &got))
        return nullptr;
    return hand_out(r, q, a, got, len);
}

errinfo *df_read(XDR *dfr, rlist_t *rlist)
{
    drfile_info_t *r = dfr_record_of(dfr);
    if (!r)
        return msg_create(0, 55000, "Client Direct does not apply");
    // The copy is made before the old chunks are dropped, so running out of memory leaves the
    // stream where it was. A missing list, or one without chunks, is accepted and leaves nothing
    // to read.
    rchnk_t *copy = nullptr;
    if (rlist && rlist->chunks) {
        copy = static_cast<rchnk_t *>(
            __qjmo_xdr_dup(xp(xdr_rchnk_t), rlist->chunks, sizeof(rchnk_t)));
        if (!copy)
            return err_set(1, ENOMEM);
    }
    // chunk_list may still point into r->rlist, which the record frees separately, so chunk_copy
    // alone tells what is to be freed here.
    if (r->chunk_copy) {
        __qjmo_xdr_free(xp(xdr_rchnk_t), r->chunk_copy);
        std::free(r->chunk_copy);
    }
    r->chunk_copy = copy;
    r->chunk_list = copy;
    r->chunk_index = 0;
    const clist_t *c = current(r);
    if (c && static_cast<int64_t>(c->low) != r->position) {
        if (disk_kind(r) && !r->stream_mode && !seek_to(r, static_cast<int64_t>(c->low))) {
            const int e = errno;
            return msg_create(86694, 55000, "Cannot seek offset in the DFR stream: %s",
                              ARGDESC_ERRSTR, strerror(e));
        }
        r->position = static_cast<int64_t>(c->low);
    }
    return nullptr;
}

// Frees the record and with it xdrs, which is embedded in it; neither may be touched afterwards.
void xdrdfr_detach(XDR *xdrs, void *arg)
{
    drfile_info_t *r = dfr_record_of(xdrs);
    if (!r)
        return;
    report_bytes(r);
    char idtext[QJUI_STRING_SIZE];
    qjui_to_string(&r->ssid, idtext, 1);
    auto *clone = static_cast<dfr_clone_stream *>(arg ? arg : r->clone);
    if (clone && clone->is_open) {
        if (clone->close)
            msg_free(clone->close(clone));
        clone->is_open = 0;
        if (r->appliance)
            DPRINTF(3, "clean DFA ZV SSDF\n");
        else if (r->scaleout)
            DPRINTF(3, "clean DFA ZV Gridvane SSDF\n");
        else
            DPRINTF(3, "clean DFA AFTD after SSDF\n");
        r->fd = -1;  // the clone stream owned it
    } else if (r->fd >= 0) {
        if (r->appliance)
            DPRINTF(3, "Entering zvcl detach routine\n");
        else if (r->scaleout)
            DPRINTF(3, "Entering zvcl Gridvane detach routine\n");
        else if (r->cloud)
            DPRINTF(3, "Entering skcl detach routine\n");
        const fsys_t h = dfr_handle(r);
        if (errinfo *e = fsys_close(&h, r->fd))
            post(msg_create(93133, e->code, "Unable to close the file for save-set ID %s: %s\n",
                            ARGDESC_STRING, idtext, ARGDESC_STRING, text_of(e)));
        r->fd = -1;
    }
    if (qj_debug_on(1) || Vflag > 1) {
        DPRINTF(1, "\nssid=%s: Num_read=%s, Total bytes read=%s ---\n", idtext,
                dec(Dfr_num_reads).c_str(), dec(r->bytes).c_str());
        if (Dfr_read_usec > 999999) {
            const uint64_t kb = (r->bytes + 1023) / 1024;
            const uint64_t secs = Dfr_read_usec / 1000000;
            DPRINTF(1, "\tTotal read time=%susec, Avg=%sKB/sec\n", dec(Dfr_read_usec).c_str(),
                    dec(secs ? kb / secs : kb).c_str());
            DPRINTF(1, "\t%s hours, %s minutes, %s seconds, %s usec\n", dec(secs / 3600).c_str(),
                    dec(secs / 60 % 60).c_str(), dec(secs % 60).c_str(),
                    dec(Dfr_read_usec % 1000000).c_str());
        }
    }
    free_drfile_info_t(xdrs, r->mm, r);
}

// Leaves the file descriptor alone. xdrdfr_detach closes it before calling here, as the close
// needs the device info and the connection that are given up below.
void free_drfile_info_t(XDR *stream, mm_handle *, drfile_info_t *r)
{
    if (!stream || !r)
        return;
    if (r->holds_zv_lock && Dfa_zv_recover_lock)
        qj_mutex_unlock(Dfa_zv_recover_lock);
    if (r->holds_skv_lock && Dfa_skv_recover_lock)
        qj_mutex_unlock(Dfa_skv_recover_lock);
    r->holds_zv_lock = r->holds_skv_lock = 0;
    if (r->disk) {
        if (r->disk->access_mode == AFTD_ACCESS_NFS) {
            const fsys_t h{DEV_TYPE_ADV_FILE, r->disk};
            msg_free(fsys_disconnect(&h));
        }
        qj_impersonation_end(&r->disk->impersonation);
    }
    if (r->zv) {
        if (r->connected) {
            DPRINTF(3, "close DFA ZV connection\n");
            msg_free(zv_connection_fini(r->zv));
        }
        xfree_zvinfo(r->zv);
        delete r->zv;
        r->zv = nullptr;
    }
    if (r->zv_session) {
        dfa_zv_done();
        r->zv_session = 0;
    }
    if (r->skv) {
        if (r->connected)
            msg_free(skv_connection_fini(r->skv));
        xfree_skvinfo(r->skv);
        delete r->skv;
        r->skv = nullptr;
    }
    if (r->skv_session) {
        dfa_skv_done();
        r->skv_session = 0;
    }
    if (r->gs) {
        if (r->connected) {
            DPRINTF(3, "close DFA ZV Gridvane connection\n");
            msg_free(zv_gs_connection_fini(r->gs));
        }
        xfree_gsinfo(r->gs);
        delete r->gs;
        r->gs = nullptr;
    }
    if (r->disk) {
        xfree_aftdinfo(r->disk);
        delete r->disk;
        r->disk = nullptr;
    }
    std::free(r->path);
    if (r->rlist) {
        __qjmo_xdr_free(xp(xdr_rlist_t), r->rlist);
        std::free(r->rlist);
    }
    if (r->chunk_copy) {
        __qjmo_xdr_free(xp(xdr_rchnk_t), r->chunk_copy);
        std::free(r->chunk_copy);
    }
    // The stream lives inside the block, so it is destroyed before the record's destructor runs
    // and the block is freed.
    XDR_DESTROY(&r->stream);
    r->~drfile_info_t();
    std::free(r);
}

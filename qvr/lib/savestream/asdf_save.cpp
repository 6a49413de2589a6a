// The file data writer: data sections with holes left out, read buffers, and the estimate.
#include "qvr/lib/savestream/asdf_save.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/offset_map.h"
#include "qvr/lib/sessions/isave.h"
#include "rpc/lib/clnt_tcp.h"

namespace {

constexpr uint32_t Header_room = 56;
constexpr uint64_t Big_file = 0x7FFFFF;
constexpr uint64_t Big_read = 0x800000;
constexpr uint64_t Hole_flush = uint64_t(1) << 31;
constexpr uint64_t Rel_max = 0xFFFFFFFFull;

void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// Zero runs shorter than this stay in the data: a section header and its
// wrappers' headers must fit in the skipped bytes.
uint32_t threshold() { return Qvr_ichunk_headersz + 72; }

asm_t *inst_of(const asm_entry_t *e) { return e && e->inst ? e->inst : get_asm_t_varp(); }

const asdf_wrapper *chain_of(const asm_entry_t *e)
{
    return e && e->module ? e->module->chain : nullptr;
}

// An empty data section, or with one byte the final section of a file
// that ends in a hole.
bool write_small(asm_t *a, fhandle_t *f, const asdf_wrapper *chain, uint32_t rel, bool byte)
{
    alignas(16) unsigned char space[128] = {};
    unsigned char *data = space + 64;
    put_be32(data, rel);
    data[4] = 0;
    return asdf_output_section1(a->xdrs, data, byte ? 5 : 4, ASDF_DATA_TYPE, f, chain, nullptr);
}

// Empty sections for the part of a hole that one offset word cannot carry.
bool flush_long_hole(asm_t *a, fhandle_t *f, const asdf_wrapper *chain, uint64_t *pending)
{
    while (*pending > Rel_max) {
        if (!write_small(a, f, chain, static_cast<uint32_t>(Rel_max), false))
            return false;
        *pending -= Rel_max;
    }
    return true;
}

void write_failed(const asm_entry_t *e, fhandle_t *f)
{
    DPRINTF(1, "asdf_save_data: writing the data of %s failed\n", e && e->name ? e->name : "");
    f->status = ASM_ERROR;
}

void keep_alive(asm_t *a)
{
    if (!a->AAflag || a->psstimeout_ka_secs < 1)
        return;
    long now = static_cast<long>(std::time(nullptr));
    if (now - a->psstimeout_last_ka > a->psstimeout_ka_secs) {
        DPRINTF(9, "asdf_save_data(): now=%lu asm_t_varp->psstimeout_last_ka=%lu "
                   "asm_t_varp->psstimeout_ka_secs=%d\n",
                static_cast<unsigned long>(now),
                static_cast<unsigned long>(a->psstimeout_last_ka), a->psstimeout_ka_secs);
        note_emitter_ka_stdout();
        a->psstimeout_last_ka = now;
    }
}

// The offset map goes off for the save set; the caller stops using it.
void glr_off(glr_om_t *om, errinfo *why)
{
    if (why)
        msg_post(MSG_STDERR, why);
    om->active = FALSE;
}

// Records where one data section went; the offset map goes off when it cannot.
void glr_note(glr_om_t *&om, const unsigned char *iv, uint64_t before, uint64_t at,
              uint64_t len)
{
    uint64_t after = 0;
    if (!get_saveset_offset(&after)) {
        glr_off(om, nullptr);
        om = nullptr;
        return;
    }
    if (iv) {
        aes_asdf_offset_map_v1 *r =
            create_aes_asdf_om_record_v1(om, &om->aes_batch_first, &om->aes_batch_last);
        if (r) {
            *r = {before, ASDF_DATA_TYPE, after - before, at, len, {}, nullptr};
            std::memcpy(r->iv, iv, sizeof r->iv);
        }
    } else if (asdf_offset_map_v1 *r =
                   create_asdf_om_record_v1(om, &om->batch_first, &om->batch_last)) {
        *r = {before, ASDF_DATA_TYPE, after - before, at, len, nullptr};
    }
    if (!om->active)
        om = nullptr;
}

}  // namespace

unsigned char *get_read_buf(fhandle_t *f, uint64_t *usable, uint32_t reserve)
{
    asm_t *a = get_asm_t_varp();
    uint64_t size;
    if (f->readbuf && f->readbuf_size >= uint64_t(reserve) + 1024) {
        size = f->readbuf_size;
    } else {
        size = a->read_size ? a->read_size : Qvr_read_size;
        if (static_cast<uint64_t>(f->st.st_size) > Big_file && !a->fixed_read_size &&
            size < Big_read)
            size = Big_read;
        size += Header_room;
        if (!asm_secbuf_reserve(&a->buf1, size)) {
            f->status = ASM_ERROR;
            return nullptr;
        }
        f->readbuf = a->buf1.data;
        f->readbuf_size = size;
    }
    if (size - reserve > 8192)
        size -= (size - reserve) % 8192;
    *usable = size;
    return f->readbuf;
}

void skip_zeroes(const fhandle_t *f, const unsigned char *data, size_t length, uint64_t at,
                 size_t *start, size_t *run_len)
{
    uint64_t block = f->st.st_blksize > 0 ? static_cast<uint64_t>(f->st.st_blksize) : 8192;
    const size_t t = threshold();
    const size_t n = static_cast<size_t>(round4(length));
    auto zero_word = [data](size_t p) {
        uint32_t w;
        std::memcpy(&w, data + p, 4);
        return w == 0;
    };
    size_t first = 0;
    while (first < n && zero_word(first))
        first += 4;
    if (first >= n) {
        *start = length;
        *run_len = 0;
        return;
    }
    size_t run = first < t ? 0 : first;
    uint64_t abs = at + run;
    uint64_t next = (abs / block + 1) * block;
    size_t p = static_cast<size_t>((next - at) & ~uint64_t(3));
    size_t end = n;
    while (p < n) {
        size_t stop = p + t < n ? p + t : n;
        size_t q = p;
        while (q < stop && zero_word(q))
            q += 4;
        if (q >= stop) {
            end = p;
            break;
        }
        p = static_cast<size_t>((p + block) & ~uint64_t(3));
    }
    size_t len = end - run;
    if (len > length - run)
        len = length - run;
    *start = run;
    *run_len = len;
}

void asdf_save_data(asm_entry_t *e, void *, fhandle_t *f)
{
    asm_t *a = inst_of(e);
    const asdf_wrapper *chain = chain_of(e);
    asm_module_t *module = e ? e->module : nullptr;
    int saved_vflag = Vflag;
    handle_internal_args(a);

    glr_om_t *om = a->glr_om && a->glr_om->active ? a->glr_om : nullptr;
    const bool aes = a->module_name && std::strcmp(a->module_name, "aes") == 0;
    if (om && !create_sf_om_record_v1(e ? e->name : nullptr, om, aes)) {
        glr_off(om, msg_create(91573, 12000, "Failed to create GLR offset map savefile record."));
        om = nullptr;
    }

    uint64_t pending = 0;
    bool done = false;
    while (!done && !Quit && f->status < ASM_ERROR) {
        uint64_t usable = 0;
        unsigned char *buf = get_read_buf(f, &usable, Header_room);
        if (!buf)
            break;
        unsigned char *data = buf + Header_room;
        size_t want = static_cast<size_t>(usable - Header_room);

        bool hole = false;
        if (asm_has_skip_holes() && f->holey && Skip_holes != -1) {
            uint64_t before = f->offset;
            size_t io = want;
            if (asm_skip_holes(f, data, want, &io) && f->offset > before) {
                pending += f->offset - before;
                hole = true;
            }
            if (io > 0 && io < want)
                want = io;  // the read ends where the data extent ends
        }

        long got = module && module->filter ? module->filter(f, data, want)
                                            : asm_read(f, data, want);
        if (got < 0) {
            int err = errno;
            job_worker_indication(nullptr, "libasm", JOB_IND_WARNING, 127945,
                                  "read failed on %s: %s", ARGDESC_STRING,
                                  e && e->name ? e->name : "", ARGDESC_ERRSTR,
                                  std::strerror(err));
            if (a->stop_on_warning) {
                msg_post(MSG_STDERR, msg_create(126422, 53000, "%s: %s", ARGDESC_STRING,
                                                e && e->name ? e->name : "", ARGDESC_ERRSTR,
                                                std::strerror(err)));
                f->status = ASM_ERROR;
            } else if (f->status < ASM_WARNING) {
                f->status = ASM_WARNING;
            }
            break;
        }
        if (got == 0) {
            if (hole)
                continue;
            break;
        }
        size_t count = static_cast<size_t>(got);
        // A short read ends a regular file only once its size is reached.
        f->offset += count;
        if (!(module && module->filter) && count < want && f->regular && !f->keep_reading &&
            f->offset >= static_cast<uint64_t>(f->st.st_size))
            done = true;
        std::memset(data + count, 0, static_cast<size_t>(round4(count) - count));

        bool detect = (f->holey && Skip_holes != 1) || (module && module->holey > 1);
        size_t pos = 0;
        while (pos < count) {
            size_t start = pos, len = count - pos;
            if (detect) {
                size_t s = 0;
                skip_zeroes(f, data + pos, count - pos, f->offset - count + pos, &s, &len);
                if (len == 0) {
                    pending += count - pos;
                    if (pending >= Hole_flush) {
                        if (!flush_long_hole(a, f, chain, &pending) ||
                            !write_small(a, f, chain, static_cast<uint32_t>(pending), false)) {
                            write_failed(e, f);
                            break;
                        }
                        pending = 0;
                    }
                    break;
                }
                start = pos + s;
                pending += s;
            }
            if (!flush_long_hole(a, f, chain, &pending)) {
                write_failed(e, f);
                break;
            }
            put_be32(data + start - 4, static_cast<uint32_t>(pending));
            pending = 0;
            uint64_t before = 0;
            unsigned char iv[16] = {};
            if (om && !get_saveset_offset(&before)) {
                glr_off(om, nullptr);
                om = nullptr;
            }
            std::memcpy(iv, f->aes_iv, sizeof iv);  // the vector in force before the section
            if (!asdf_output_section1(a->xdrs, data + start - 4, static_cast<uint32_t>(len) + 4,
                                      ASDF_DATA_TYPE, f, chain, nullptr)) {
                write_failed(e, f);
                break;
            }
            if (om)
                glr_note(om, aes ? iv : nullptr, before, f->offset - count + start, len);
            pos = start + len;
        }
        keep_alive(a);
    }
    if (pending > 0 && f->status < ASM_ERROR) {
        if (!flush_long_hole(a, f, chain, &pending) ||
            !write_small(a, f, chain, static_cast<uint32_t>(pending - 1), true))
            write_failed(e, f);
    }
    if (om && !finalize_asdf_section_write(om))
        glr_off(om, msg_create(91574, 12000,
                               "Failed to finish writing asdf section chain for previous file."));
    Vflag = saved_vflag;
}

uint64_t asdf_count(const asm_entry_t *e, uint64_t size, uint64_t chunk, uint64_t overhead,
                    const fhandle_t *f)
{
    if (chunk == 0)
        chunk = 1;
    uint64_t total = size > 0 ? size + overhead * ((round4(size) + chunk - 1) / chunk) : overhead;
    uint64_t d = 0;
    for (const asdf_wrapper *w = chain_of(e); w; w = w->next) {
        if (w->min_length > total)
            continue;
        d++;
        uint64_t r = total % chunk;
        uint64_t y = r < w->min_length ? total - r : total;
        uint64_t g = y * w->count_ratio / 100;
        uint64_t h;
        if (g > 0) {
            uint64_t k = chunk + (d - 1) * w->count_ratio * 2 / 100;
            h = (round4(g) + k + 7) / (k + 8) * w->header_bytes;
        } else {
            h = w->header_bytes;
        }
        total += h;
        if (r < w->min_length)
            total += r;
    }
    if (!f || !f->bucketless)
        total = round4(total) + 8 * ((round4(total) + 8191) / 8192);
    return total;
}

// The copy-and-stub recover engine (declared in sf_copy.h).
#include <cstring>
#include <vector>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/sf_copy.h"

namespace {

// Runs as the unwrap's callback, so the map fills up as each layer comes off. False means the map
// had no room or cannot express this wrapper.
bool note_wrapper(uint32_t typevers)
{
    return objstr_set_asm_wrapper(typevers) >= 0;
}

bool is_data(uint32_t typevers)
{
    return typevers == QVR_ASDF_FILE_DATA_TYPE || typevers == QVR_ASDF_NT_BACKUP_API_DATA;
}

// The drain's own result is ignored because the file ends as an error either way.
void give_up(asm_t *a, fhandle_t *f)
{
    consume_filedata(a->xdrs, 0, f->bucketless);
    f->status = ASM_ERROR;
}

// The copy could not take an element: the file ends as a bad stream.
void copy_failed(asm_t *a, fhandle_t *f, bool at_end = false)
{
    // With at_end the terminating section has already been read, so draining again would eat into
    // the checksum that the caller still has to read.
    DPRINTF(0, "ERROR: bad save stream\n");
    if (at_end)
        f->status = ASM_ERROR;
    else
        give_up(a, f);
}

}  // namespace

void asdf_recover_objstr(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f)
{
    if (Vflag > 1 || qj_debug_on(1))
        asdf_unannounce();
    // The stream form outlives the unwrap, which may work in place or in the
    // thread's section buffers.
    std::vector<unsigned char> held;
    for (;;) {
        // Tested before each read, so a skip requested while handling one section takes effect
        // before the next. The skipped sections are consumed without being copied.
        if (f->skip_remainder) {
            if (!consume_filedata(a->xdrs, 0, f->bucketless))
                f->status = ASM_ERROR;
            return;
        }
        asdf_hdr *h = nullptr;
        char *raw = nullptr;
        if (!asdf_read_section(a->xdrs, f->bucketless, 1, &h, &a->rd_holder, &raw,
                               &a->rd_capacity)) {
            DPRINTF(1, "error decoding ASDF section\n");
            give_up(a, f);
            return;
        }
        auto *body = reinterpret_cast<unsigned char *>(raw);
        // The low 8 bits are the version and the rest is the type, so 0x0100 is type 1 version 0
        // and a value below 256 is type 0, the terminator.
        if (h->typevers < 256) {
            if (!objstr_dup_sf_asdf_hdr(h))
                copy_failed(a, f, true);
            return;
        }
        // Cleared for each section, or a stub would list the wrappers of an earlier one.
        objstr_clear_asm_wrappers_map();
        const asdf_hdr stream = *h;
        const unsigned char *stream_body = body;
        if (asdf_find_unwrap(h->typevers)) {
            held.assign(body, body + h->length);
            stream_body = held.data();
        }
        asdf_note_name(a, e);
        // The note is set only around the unwrap and is cleared before the result is tested, so
        // neither outcome leaves it installed.
        asdf_set_unwrap_note(note_wrapper);
        asdf_hdr *inner = asdf_unwrap_section(h, f, &body, a);
        asdf_set_unwrap_note(nullptr);
        if (!inner) {
            give_up(a, f);
            return;
        }
        if (!objstr_compat_asdf_base_type(inner->typevers)) {
            if (!objstr_dup_sf_asdf_sect(&stream, stream_body)) {
                copy_failed(a, f);
                return;
            }
            continue;
        }
        if (asdf_recover_fn op = asdf_find_handler(inner->typevers, a)) {
            op(a, e, cattr, f, inner, body);
            // A mere warning also ends the file for data sections, since a stub would point at
            // restored bytes that may not be there.
            if (f->status >= ASM_ERROR || (f->status == ASM_WARNING && is_data(inner->typevers))) {
                give_up(a, f);
                return;
            }
        } else {
            msg_post(MSG_STDERR,
                     msg_create(87283, 52000, "ASDF type 0x%lx version %lu not recognized.",
                                ARGDESC_LONG, ulongtostr(inner->typevers >> 8), ARGDESC_LONG,
                                ulongtostr(inner->typevers & 0xFF)));
            const int to = a->stop_on_warning ? ASM_ERROR : ASM_WARNING;
            if (f->status < to)
                f->status = to;
        }
        // Comes after the handler, because a stub describes where the handler's write landed.
        // Unrecognized types are copied too.
        if (!objstr_dup_or_stub_sf_asdf_sect(inner, body, f, &stream, stream_body)) {
            copy_failed(a, f);
            return;
        }
        // Tested after the copy, so the section that raised the status is still in it.
        if (f->status >= ASM_ERROR || (f->status == ASM_WARNING && a->stop_on_warning)) {
            give_up(a, f);
            return;
        }
    }
}

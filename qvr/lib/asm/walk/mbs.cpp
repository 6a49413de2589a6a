// A parallel save's child side of the channel to the Director.
#include "qvr/lib/asm/walk/mbs.h"

#include <cstring>
#include <ctime>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"

namespace {

// Carries a save child's XDR messages to and from the Director. Each reporting function fills an
// mbs_item and hands it to send(), which writes the leading bool, the item and a flush as one
// message; getanother_emitteritem() decodes the incoming ones. Both streams are kept in asm_t and
// made on first use, so mbs_out_fd and mbs_in_fd must be set before the first message in that
// direction. The sequence number that reading stores in mbs_seq is the one
// note_emitter_done_stdout() sends back.
XDR *out_stream()
{
    asm_t *a = get_asm_t_varp();
    if (!a->mbs_out) {
        DPRINTF(5, "mbs_child_out_xdr_init(): asm_t_varp->mbs_out_fd=%d\n", a->mbs_out_fd);
        // mbs_out is set only after creation succeeds, so a failure returns null and the next call
        // tries again. Descriptor 0 is accepted; only a negative one is refused.
        if (a->mbs_out_fd < 0 || !xdrfd_create(&a->mbs_outxdr, a->mbs_out_fd, XDR_ENCODE))
            return nullptr;
        a->mbs_out = &a->mbs_outxdr;
    }
    return a->mbs_out;
}

XDR *in_stream()
{
    asm_t *a = get_asm_t_varp();
    if (!a->mbs_in) {
        DPRINTF(5, "mbs_child_in_xdr_init(): asm_t_varp->mbs_in_fd=%d\n", a->mbs_in_fd);
        if (a->mbs_in_fd < 0 || !xdrfd_create(&a->mbs_inxdr, a->mbs_in_fd, XDR_DECODE))
            return nullptr;
        a->mbs_in = &a->mbs_inxdr;
    }
    return a->mbs_in;
}

uint64_t running_total()
{
    return get_qvr_t_varp()->sc.sc_offset;
}

// more, then the item when given, then (send_false) a closing FALSE; flushed.
int send(const char *fn, bool_t more, mbs_item *item, bool send_false = false)
{
    DPRINTF(5, "%s() ENTER\n", fn);
    XDR *x = out_stream();
    int ok = 0;
    if (x) {
        bool_t f = FALSE;
        // The chain stops at the first failure, so ok is 1 only when every part was coded and the
        // flush did not return a negative value.
        ok = __qjmo_xdr_bool(x, &more) && (!item || xdr_mbs_item(x, item)) &&
             (!send_false || __qjmo_xdr_bool(x, &f)) && xdrfr_flush(x, nullptr, 0) >= 0;
    }
    DPRINTF(5, "%s() EXIT: ok=%d\n", fn, ok);
    return ok;
}

}  // namespace

int note_mbs_version(uint32_t version, const qjui_t *ssid, int64_t save_time)
{
    mbs_item it{};
    it.mbstype = MBS_VERSION;
    it.u.version.number = version;
    if (ssid)
        std::memcpy(&it.u.version.ssid, ssid, sizeof it.u.version.ssid);
    it.u.version.savetime = save_time;
    return send("note_mbs_version", TRUE, &it);
}

int note_file_stdout(const char *name, int32_t type, uint32_t number, val *values)
{
    mbs_item it{};
    char empty[1] = "";
    // A null name ends the list unless the type is a keep-alive. The end is sent as FALSE followed
    // by an item with type 0, number 0 and no values, whereas mbs_end_ipc() sends a bare FALSE.
    const bool end = !name && type != MBS_KEEPALIVE;
    it.mbstype = end ? 0 : type;
    it.u.file.name = name && !end ? const_cast<char *>(name) : empty;
    it.u.file.number = end ? 0 : number;
    it.u.file.values = end ? nullptr : values;
    // This is the session's offset when the item is built, not the size of the named file.
    it.u.file.size = running_total();
    return send("note_file_stout", end ? FALSE : TRUE, &it);
}

int note_emitter_done_stdout(sv_t *sv)
{
    mbs_item it{};
    it.mbstype = MBS_EMITTERDONE;
    it.u.number = sv_asm(sv)->mbs_seq;
    return send("note_emitter_done_stdout", TRUE, &it);
}

int mbs_note_emitter_ka()
{
    mbs_item it{};
    it.mbstype = MBS_KEEPALIVE;
    return send("note_emitter_ka_stdout", TRUE, &it);
}

int note_alldone_stdout(uint64_t a, uint64_t b, uint64_t c)
{
    mbs_item it{};
    it.mbstype = MBS_ALLDONE;
    it.u.counters[0] = a;
    it.u.counters[1] = b;
    it.u.counters[2] = c;
    // The emitter's listing lines come before the director reports the end.
    msg_held_flush();
    return send("note_alldone_stdout", TRUE, &it, true);
}

int mbs_end_ipc()
{
    msg_held_flush();
    const int ok = send("mbs_end_ipc", FALSE, nullptr);
    if (!ok)
        DPRINTF(5, "mbs_end_ipc() Unable to send abort notification to the Director.");
    return ok;
}

int getanother_emitteritem(mbs_item *item, sv_t *sv)
{
    asm_t *a = sv_asm(sv);
    XDR *x = in_stream();
    int result = 0;
    while (x && item) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more))
            break;
        if (!more) {
            result = 1;
            break;
        }
        mbs_item got{};
        if (!xdr_mbs_item(x, &got)) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mbs_item), &got);
            break;
        }
        if (got.mbstype == MBS_KEEPALIVE) {
            qvr_save_inactivity_keepalive();
            continue;
        }
        // This type is followed by one more bool, which must be consumed here or the next call
        // would take it for its own leading bool.
        if (got.mbstype == MBS_CONNDIRS) {
            bool_t closing = FALSE;
            if (!__qjmo_xdr_bool(x, &closing)) {
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mbs_item), &got);
                break;
            }
        } else if (got.mbstype == MBS_VERSION) {
            a->mbs_seq = got.u.version.number;
        } else if (got.mbstype == MBS_EMITTERDONE) {
            a->mbs_seq = got.u.number;
        } else if (got.mbstype != MBS_ALLDONE && got.mbstype != 10) {
            // The sequence number sits in a different union member for each type; type 10 and the
            // final totals leave mbs_seq as it was.
            a->mbs_seq = got.u.file.number;
        }
        *item = got;
        // The item is not freed on this path: what the decoder allocated now belongs to the
        // caller.
        result = 1;
        break;
    }
    // Reached on failure too, so the keep-alive clock restarts after every call when both settings
    // are on.
    if (a->AAflag && a->psstimeout_ka_secs > 0) {
        DPRINTF(9, "getanother_emitteritem(): pre asm_t_varp->psstimeout_last_ka=%lu\n",
                static_cast<unsigned long>(a->psstimeout_last_ka));
        a->psstimeout_last_ka = qj_time(nullptr);
        DPRINTF(9, "getanother_emitteritem(): post asm_t_varp->psstimeout_last_ka=%lu\n",
                static_cast<unsigned long>(a->psstimeout_last_ka));
    }
    return result;
}

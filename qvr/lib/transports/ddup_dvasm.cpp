// One file saved through the dedup agent: the hash shortcut, the data channel, the answer.
#include "qvr/lib/transports/ddup_dvasm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_progress.h"
#include "qvr/lib/transports/ddup_session.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// 65480 bytes, a multiple of four, so a full piece needs no XDR padding.
constexpr size_t PIECE = 65536 - 56;
constexpr uint32_t COPY = 9000;

void post(int msgnum, int code, uint32_t flags, const char *format, const char *a = nullptr)
{
    // A format that names a path gets one even when the caller has none.
    const bool named = std::strstr(format, "%s") != nullptr;
    errinfo *e = named ? msg_create(msgnum, code, format, ARGDESC_STRING, a ? a : "")
                       : msg_create(msgnum, code, format);
    if (e) {
        msg_post(flags, e);
        msg_free(e);
    }
}

// Writes the type and unpadded length, followed by the body. Readers have to round the length up
// themselves to get past the padding.
bool put_section(XDR *x, uint32_t type, const char *body, uint32_t len)
{
    x->x_op = XDR_ENCODE;
    asdf_hdr h{type, len};
    return xdr_asdf_hdr(x, &h) && __qjmo_xdr_opaque(x, const_cast<char *>(body), len);
}

// The agent's answer into the save stream.
bool copy_answer(dvdata_context *d, XDR *save)
{
    sfhead h{};
    d->in.x_op = XDR_DECODE;
    if (!dvdata_xdr_sfhead(&d->in, &h) || !h.sf_more) {
        DPRINTF(1, "Internal error : unknown magic number 0x%lx\n",
                static_cast<unsigned long>(h.sf_magic));
        return false;
    }
    // Just the sections go on to the save stream; the agent's own file head ends here.
    xdr_saverec(&__xdr, &h.sf_saverec);
    char buf[COPY];
    for (;;) {
        asdf_hdr s{};
        if (!xdr_asdf_hdr(&d->in, &s))
            return false;
        // A type whose bits above the low eight are all zero ends the answer; {0, 0} qualifies,
        // while 0x0100 is an ordinary section.
        if ((s.typevers >> 8) == 0)
            break;
        // Checked before the header is passed on, so an oversized section leaves no trace in the
        // save stream.
        if (s.length > ASDF_SECTION_MAX)
            return false;
        // The section changes its type on the way into the save stream; its length and body stay
        // as they are.
        if (s.typevers == 0x7400)
            s.typevers = 0x0100;
        save->x_op = XDR_ENCODE;
        asdf_hdr out = s;
        if (!xdr_asdf_hdr(save, &out))
            return false;
        // The padding is copied along with the body, because the header just written promises a
        // body rounded up to four bytes: a length of 10 moves 12 bytes.
        for (uint32_t left = xdr_rndup(s.length); left > 0;) {
            const uint32_t n = left < COPY ? left : COPY;
            if (!XDR_GETBYTES(&d->in, buf, n) || !XDR_PUTBYTES(save, buf, n))
                return false;
            left -= n;
        }
    }
    uint32_t sum = 0;
    // Taking the closing word off the channel leaves it at the start of the next answer.
    return __qjmo_xdr_uint32_t(&d->in, &sum) != 0;
}

}  // namespace

// Sends one file to the agent and copies its answer into the save stream. The result is 0 on
// success, 4 when the file could not be read to its end, and 5 when the session or a stream
// failed; failures are also kept in f->level.
int ddup_save_file(ddup_session *s, XDR *save, int backup_level, const char *backup_path,
                   ddup_file *f, const ddup_file_io *io)
{
    DPRINTF(1, "dvasm save data - %s\n", f->name ? f->name : "");
    if (!s || !s->ctl || !s->data)
        return f->level = 5;
    // Directories and files that are not open count as done, with nothing sent.
    if (f->is_dir || !f->open)
        return 0;
    if (backup_level == 0 || backup_level == -2) {
        // Asked once per session, and the answer serves all later files. A failed check counts as
        // no earlier backup, so the hash shortcut is turned off.
        if (s->check_backup_pending) {
            int before = 0;
            if (dvctl_check_backup(s->ctl, backup_path, &before) != 0) {
                post(89421, 2, 2, "Checkbackup failed for backup path '%s'\n", backup_path);
                before = 0;
            }
            s->check_backup_pending = 0;
            s->checkfile_enabled = before;
            if (before)
                post(89422, 2, 2, "Backup of '%s' was done previously, checkfile enabled\n",
                     backup_path);
            else
                post(89423, 2, 2, "Backup of '%s' has never been done, checkfile disabled\n",
                     backup_path);
        }
        if (s->checkfile_enabled) {
            int found = 0;
            char *hash = nullptr;
            if (dvctl_check_file(s->ctl, &found, &hash, &f->head->sf_saverec) != 0) {
                post(56361, 2, 2, "Checkfile failed\n");
                post(57031, 12000, 2, "checkfile disabled, continuing with full backup\n");
                // One failed inquiry ends the shortcut for the rest of the session; this file goes
                // on to be sent in full.
                s->checkfile_enabled = 0;
            } else if (found && hash) {
                // The agent already holds this content, so the save stream gets the hash in place
                // of data and the data channel is not touched.
                const bool ok = put_section(save, 0x7300, hash,
                                            static_cast<uint32_t>(strlen(hash)));
                DPRINTF(1, "Hashid %s found for file %s, hashlen = %d\n", hash,
                        f->name ? f->name : "", static_cast<int>(strlen(hash)));
                free(hash);
                if (!ok)
                    return f->level = 5;
                // The size from the file head stands in for bytes that were not read. The file is
                // not counted by dvctl_incr_files, so it stays out of "*New files".
                s->total += f->head->sf_saverec.sr_size;
                return 0;
            }
            // Reached when no usable hash came back or the inquiry failed; freeing null does
            // nothing.
            free(hash);
        }
        dvctl_incr_files(s->ctl);
    }
    XDR *out = &s->data->out;
    out->x_op = XDR_ENCODE;
    if (!dvdata_xdr_sfhead(out, f->head))
        return f->level = 5;
    std::vector<char> buf(PIECE);
    for (;;) {
        const ssize_t n = io->read(io->handle, buf.data(), buf.size());
        if (n < 0) {
            // The text is taken at once, because the calls that follow may change errno.
            const std::string why = strerror(errno);
            // The job's indication reaches the server; the text is echoed here.
            msg_free(job_worker_indication(stderr, "libasm", JOB_IND_ERROR, 127945,
                                           "read failed on %s: %s\n", ARGDESC_STRING,
                                           f->name ? f->name : "", ARGDESC_STRING, why.c_str()));
            f->level = 4;
            // Leaves the loop instead of returning: the end mark is still sent and the answer
            // read, which keeps the channel in step for the next file.
            break;
        }
        if (n == 0)
            break;
        f->bytes += static_cast<uint64_t>(n);
        s->total += static_cast<uint64_t>(n);
        if (!put_section(out, f->is_dir ? DVDATA_DIR : DVDATA_FILE, buf.data(),
                         static_cast<uint32_t>(n)))
            return f->level = 5;
        const qvr_t *t = get_qvr_t_varp();
        // A failed progress update is only logged and does not alter the file's result.
        if (errinfo *e = dedup_session_progress(t->ssnchn, t->jobid, t->qvr_mm_handle, &s->progress,
                                                s->total, 0)) {
            DPRINTF(1, "Dedupe progress update failed: %s\n", e->text ? e->text : "");
            msg_free(e);
        }
        // A short read means the end for a regular file and saves one more read: 70000 bytes
        // arrive as 65480 and 4520. Other inputs may give short reads at any time, so they end at
        // a read of 0.
        if (f->regular && !f->read_to_end && static_cast<size_t>(n) < buf.size())
            break;
    }
    f->written = 1;
    asdf_hdr end{0, 0};
    uint32_t sum = 0;
    // The zero section is the end mark that copy_answer also looks for. The flush has to come
    // before the answer is read, or the agent could wait for bytes still buffered here.
    if (!xdr_asdf_hdr(out, &end) || !__qjmo_xdr_uint32_t(out, &sum) || !dvdata_flush(s->data))
        return f->level = 5;
    if (!copy_answer(s->data, save))
        return f->level = 5;
    return f->level;
}

// Sends the hash to the agent and writes the returned bytes through out. Gives 0 on success, 4
// when writing failed or no data came, and 5 when the session or channel failed.
int ddup_recover_file(ddup_session *s, sfhead *head, const char *hashid, uint32_t length,
                      const char *name, const ddup_file_out *out)
{
    DPRINTF(1, "dvasm recover data - %s\n", name ? name : "");
    if (!s || !s->ctl || !s->data)
        return 5;
    int dummy = 0;
    if (!write_sfhead_and_asdf_with_hash(&s->data->out, head, &dummy, hashid, length, &dummy, s))
        return 5;
    dvdata_context *d = s->data;
    d->in.x_op = XDR_DECODE;
    sfhead h{};
    if (!dvdata_xdr_sfhead(&d->in, &h) || !h.sf_more)
        return 5;
    xdr_saverec(&__xdr, &h.sf_saverec);
    int level = 0;
    uint64_t got = 0;
    char buf[COPY];
    for (;;) {
        asdf_hdr sec{};
        if (!xdr_asdf_hdr(&d->in, &sec))
            return 5;
        if ((sec.typevers >> 8) == 0)
            break;
        if (sec.length > ASDF_SECTION_MAX)
            return 5;
        uint32_t real = sec.length;
        for (uint32_t left = xdr_rndup(sec.length); left > 0;) {
            const uint32_t n = left < COPY ? left : COPY;
            if (!XDR_GETBYTES(&d->in, buf, n))
                return 5;
            left -= n;
            // Padding is dropped.
            const uint32_t keep = real < n ? real : n;
            real -= keep;
            got += keep;
            // A short write continues at off. After a failed write, level 4 stops further writing
            // while the sections are still read to the end, so the channel stays usable.
            for (uint32_t off = 0; off < keep && level != 4;) {
                const ssize_t w = out->write(out->handle, buf + off, keep - off);
                if (w <= 0) {
                    const std::string why = strerror(errno);
                    msg_free(job_worker_indication(stderr, "libasm", JOB_IND_ERROR, 43654,
                                                   "Failed to write to %s: %s\n", ARGDESC_STRING,
                                                   name ? name : "", ARGDESC_STRING, why.c_str()));
                    level = 4;
                    break;
                }
                off += static_cast<uint32_t>(w);
            }
        }
    }
    uint32_t sum = 0;
    if (!__qjmo_xdr_uint32_t(&d->in, &sum))
        return 5;
    // got counts bytes received, not written, so a failed write does not set off this message.
    if (got == 0) {
        post(87357, 12000, 2, "No data received from qvrdvagent.\n");
        level = 4;
    }
    return level;
}

// Closes the data channel first, waits for the agent's final status on the control channel,
// reports the totals and then ends the agent. Gives 0 only when the status was success and the
// report, if one is wanted, was accepted.
int ddup_end_save_session(ddup_session *s, int (*report_status)(void *arg, const attr *attrs),
                          void *arg)
{
    if (!s)
        return 1;
    int failed = 0;
    if (s->data) {
        bool_t more = FALSE;
        s->data->out.x_op = XDR_ENCODE;
        // FALSE stands where the next file's head would begin and tells the agent that no more
        // files follow. It must be flushed before the context is destroyed.
        __qjmo_xdr_bool(&s->data->out, &more);
        dvdata_flush(s->data);
        dvdata_destroy_context(s->data);
        s->data = nullptr;
    }
    // Waits until the status leaves ACTIVE or the connection ends; a round without input is passed
    // to dvctl_no_data.
    while (s->ctl && !dvctl_eof(s->ctl) && dvctl_get_status(s->ctl) == DVCTL_ST_ACTIVE)
        if (!dvctl_poll(s->ctl, 1))
            dvctl_no_data(s->ctl, 1);
    if (!s->ctl || dvctl_eof(s->ctl)) {
        post(155740, 52000, 2, "DVCTL connection closed normally\n");
    }
    if (s->ctl && dvctl_get_status(s->ctl) == DVCTL_ST_SUCCESS) {
        const std::string total = std::to_string(s->total);
        const std::string files = std::to_string(dvctl_get_files(s->ctl));
        // Works on a copy, so the control session's own attributes stay as they were. The copy is
        // freed after the callback, which must not keep the pointer.
        attr *a = attrlist_dup(dvctl_get_attrs(s->ctl));
        attrlist_set(&a, "*Size on De-Dup Node", total.c_str());
        attrlist_add(&a, "*New files", files.c_str());
        attrlist_add(&a, "*Data set size", total.c_str());
        if (qj_debug_on(1))
            attrlist_dprint("", a);
        if (report_status && report_status(arg, a) != 0)
            failed = 1;
        attrlist_free(a);
    } else {
        failed = 1;
    }
    // Runs after success and failure alike; trouble ending the agent is posted but leaves the
    // result unchanged.
    if (end_qvrdvagent(s, 2) != 0)
        post(87367, 52000, 2, "Cannot terminate qvrdvagent sucessfully.\n");
    return failed;
}

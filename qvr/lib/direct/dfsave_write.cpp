// Writing the Client Direct save stream into the save-set file, and finishing the save set.
#include "qvr/lib/direct/dfsave_write.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dftwin_share.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Both thresholds gate the interim size reports of qvr_dchunk: more than this many bytes must have
// gone out since the counter was last cleared, and more than PRECOMMIT_SECONDS must have passed
// since the last report.
constexpr uint32_t PRECOMMIT_BYTES = 10000000;
constexpr time_t PRECOMMIT_SECONDS = 14;

// Takes ownership of err: the message is logged and freed here, so a caller must not use it
// afterwards.
void post(errinfo *err)
{
    msg_post(MSG_LOG, err);
    msg_free(err);
}

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

std::string id_text(const qjui_t *ssid)
{
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_strn(ssid, buf, sizeof buf, 0);
    return buf;
}

bool timing()
{
    return Debug > 0 || Vflag > 1;
}

int64_t usec_now()
{
    return qj_monotonic_us();
}

// errno of a failed fsync: the code's number when it is a system error.
int errno_of(const errinfo *err)
{
    return err && err->code / 10000 == ERR_TYPE_SYSTEM ? err->code % 1000 : EIO;
}

// The format must take the ID, the error text and the error number in that order. The error is
// passed as a value because later calls may overwrite errno.
errinfo *sys_msg(int num, const char *format, const std::string &id, int e)
{
    return msg_create(num, 55000, format, ARGDESC_STRING, id.c_str(), ARGDESC_ERRSTR,
                      std::strerror(e), ARGDESC_INT, std::to_string(e).c_str());
}

// Whether the device's written data are cached and fsynced while writing.
bool syncs_while_writing(const dfile_info_t *d)
{
    return d->disk || (Dfa_resilient_write && d->appliance);
}

// True when unsynced bytes are also kept in memory, which is what lets reopen restore them. A disk
// or appliance whose record has no cache answers false here, even with the mode switched on.
bool resilient(const dfile_info_t *d)
{
    return Dfa_resilient_write && d->cache && syncs_while_writing(d);
}

// Forgets the cached bytes once they no longer need replaying. start must be the file offset of
// the next byte to be cached, since reopen writes the cache back from cache_start.
void empty_cache(dfile_info_t *d, int64_t start)
{
    std::memset(d->cache, 0, d->cache_used);
    d->cache_used = 0;
    d->cache_start = start;
}

// Twin flush, then fsync; 0 or the errno of the failure.
int sync_file(dfile_info_t *d, const fsys_t &h)
{
    if (d->session && d->session->twin_info)
        dfsave_twin_flush_stream();
    errinfo *err = fsys_fsync(&h, static_cast<int32_t>(d->fd));
    if (!err) {
        d->last_fsync = static_cast<int64_t>(svc_time());
        return 0;
    }
    const int e = errno_of(err);
    msg_free(err);
    return e;
}

// Reopens the file and writes the cache back; false when the save failed.
bool reopen(dfile_info_t *d, fsys_t &h, const std::string &id)
{
    msg_free(fsys_close(&h, static_cast<int32_t>(d->fd)));
    int32_t fd = -1;
    // Opened without O_CREAT or O_TRUNC: the file must still exist, and what it already holds is
    // kept.
    if (errinfo *err = fsys_open(&h, d->path, O_WRONLY, 0600, 0, &fd)) {
        const int e = errno_of(err);
        msg_free(err);
        // The old descriptor is closed by now, so the record must not keep it: dfsave_done would
        // otherwise sync and close a number that may belong to another file.
        d->fd = -1;
        post(sys_msg(86700, "Cannot re-open file for save-set ID '%s': %s (errno=%d)\n", id, e));
        return false;
    }
    d->fd = fd;
    if (resilient(d) && d->cache_used) {
        if (fsys_lseek(&h, d->cache_start, fd, d->cache_start, SEEK_SET) < 0) {
            post(
                sys_msg(86701,
                        "Cannot seek offset in save set file for save-set ID '%s': %s (errno=%d)\n",
                        id, errno));
            return false;
        }
        // Writes back in pieces of at most one I/O buffer: with 512 KiB buffers, 1.25 MiB of cache
        // goes out as 512, 512 and 256 KiB. A short write counts as a failure and is reported as
        // EIO, because errno says nothing about it.
        for (uint32_t at = 0; at < d->cache_used;) {
            const uint32_t n = std::min(d->io_buffer_size, d->cache_used - at);
            const int64_t wrote = fsys_write(&h, fd, d->cache + at, n, d->cache_start + at);
            if (wrote != n) {
                post(sys_msg(202837,
                             "Cannot flush cached data for save-set ID '%s': %s (errno=%d)\n", id,
                             wrote < 0 ? errno : EIO));
                return false;
            }
            at += n;
        }
    }
    if (d->cache)
        empty_cache(d, d->offset);
    if (fsys_lseek(&h, d->offset, fd, d->offset, SEEK_SET) < 0) {
        post(sys_msg(86701,
                     "Cannot seek offset in save set file for save-set ID '%s': %s (errno=%d)\n",
                     id, errno));
        return false;
    }
    msg_free(fsys_fsync(&h, fd));
    return true;
}

dfile_info_t *dfile_of(XDR *xdrs)
{
    return xdrs ? static_cast<dfile_info_t *>(xdrs->x_public) : nullptr;
}

int Fsync_interval = 0;
std::once_flag Fsync_interval_once;

// Seconds that df_can_flush keeps between syncs. The setting is read once per process, under
// call_once as several threads may ask, so a later change to the file has no effect until a
// restart.
int fsync_interval()
{
    std::call_once(Fsync_interval_once, [] {
        Fsync_interval = 15;
        char path[4096];
        if (!dfa_flag_file("dfafsync", path, sizeof path))
            return;
        FILE *f = std::fopen(path, "r");
        if (!f)
            return;
        char line[64] = "";
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!got)
            return;
        const int value = std::atoi(line);
        post(msg_create(86717, 1000, "DFA fsync interval is set to %d seconds.\n", ARGDESC_INT,
                        std::to_string(value).c_str()));
        // atoi gives 0 for a line that does not start with a number, so such a line, like zero or
        // a negative value, leaves the default of 15.
        if (value > 0)
            Fsync_interval = value;
    });
    return Fsync_interval;
}

}  // namespace

// Writes up to two pieces at d->offset and hands back the I/O buffer for the next data, with its
// capacity in *len. Null with a length of 0 or a null result means the save has failed or is
// stopping; once sc_mm_failed is set, later calls return at once without touching the file.
char *qvr_dchunk(XDR *xdrs, char *buf, int *len, char *buf2, int len2)
{
    dfile_info_t *d = dfile_of(xdrs);
    qvr_t *t = d && d->session ? d->session : get_qvr_t_varp();
    if (!d || t->sc.sc_mm_failed || Quit) {
        if (len)
            *len = 0;
        return nullptr;
    }
    // The stream's first exchange asks for a buffer; it carries no data.
    if (!buf && !buf2) {
        if (len)
            *len = static_cast<int>(d->io_buffer_size);
        return d->io_buffer;
    }
    svc_time_reset();
    const std::string id = id_text(&d->ssid);
    fsys_t h = dfile_handle(d);
    const size_t first = len && *len > 0 ? static_cast<size_t>(*len) : 0;
    const size_t second = len2 > 0 ? static_cast<size_t>(len2) : 0;
    // A call with a buffer but no bytes is the final flush: it writes nothing, syncs devices that
    // are synced while writing, and reports the size whatever the byte count or the time.
    const bool final_flush = first + second == 0;
    char *p1 = buf, *p2 = buf2;
    size_t n1 = first, n2 = second;
    bool final_done = false;
    // Each pass tries all that is left. A success moves the pieces and the offset on; a failure
    // leaves both unchanged, so that a retry sends the same bytes to the same place.
    while (!t->sc.sc_mm_failed && (n1 + n2 > 0 || (final_flush && !final_done))) {
        iovec v[2];
        int count = 0;
        if (n1)
            v[count++] = {p1, n1};
        if (n2)
            v[count++] = {p2, n2};
        const size_t want = n1 + n2;
        int e = 0;
        int64_t n = 0;
        // A piece larger than the cache's room would overrun it: sync first
        // so that the cache holds only what follows.
        if (!final_flush && resilient(d) && want > d->cache_size - d->cache_used && d->cache_used) {
            // Example with a 128 MiB cache and 512 KiB buffers: at 127.4 MiB used there is room
            // for one buffer, but a pair of pieces totalling 1 MiB does not fit, so the older
            // bytes are synced and dropped before the write.
            e = sync_file(d, h);
            if (!e)
                empty_cache(d, d->offset);
        }
        // Taken after the possible emptying above, this marks how far the cache is rolled back if
        // this pass fails.
        const uint32_t cache_before = d->cache_used;
        if (!e && !final_flush) {
            if (t->twin_info)
                dfsave_twin_emit_iovector(v, count);
            const int64_t started = timing() ? usec_now() : 0;
            // May write less than asked. Everything below therefore works with n, not want, and
            // the rest goes out in the next pass.
            n = fsys_writev(&h, static_cast<int32_t>(d->fd), v, count, d->offset);
            if (n < 0)
                e = errno;
            if (timing())
                d->write_usec += usec_now() - started;
        }
        if (!e && syncs_while_writing(d)) {
            bool need_sync = false;
            bool uncached = false;
            if (resilient(d)) {
                if (static_cast<uint64_t>(n) <= d->cache_size - d->cache_used) {
                    // Caches only the bytes that were really written: for two pieces of 512 KiB
                    // and n of 700 KiB, all of the first and 188 KiB of the second.
                    int64_t left = n;
                    for (int i = 0; i < count && left > 0; ++i) {
                        const size_t take = std::min<size_t>(v[i].iov_len,
                                                             static_cast<size_t>(left));
                        std::memcpy(d->cache + d->cache_used, v[i].iov_base, take);
                        d->cache_used += static_cast<uint32_t>(take);
                        left -= static_cast<int64_t>(take);
                    }
                } else {
                    uncached = true;  // larger than the whole cache: synced at once
                }
            }
            // Asked on each pass that gets this far, even if a sync is already due, because it
            // also refreshes low_room, which wait_for_more_space reads to choose its block count.
            uint64_t free_blocks = 0;
            if (fsync_needed(&h, d->path, &d->fsync_state, &d->low_room, &d->fsync_remote,
                             &free_blocks))
                need_sync = true;
            // Keeps room for at least one full I/O buffer after each pass. With 128 MiB and 512
            // KiB buffers, the sync comes as soon as more than 127.5 MiB is used.
            if (resilient(d) && d->cache_size - d->cache_used < d->io_buffer_size)
                need_sync = true;
            if (need_sync || uncached || final_flush) {
                e = sync_file(d, h);
                // d->offset has not moved yet, so the next byte to be cached lies n further on.
                if (!e && resilient(d))
                    empty_cache(d, d->offset + n);
            }
        }
        if (e) {
            // What this try cached is cached again by the next.
            if (d->cache && d->cache_used > cache_before) {
                // Example: 300 KiB cached before the pass and 100 KiB added by it goes back to 300
                // KiB. Left in place, the 100 KiB would be cached twice and reopen would write the
                // copy at the wrong offset.
                std::memset(d->cache + cache_before, 0, d->cache_used - cache_before);
                d->cache_used = cache_before;
            }
            // Written but not synced: the pieces go again from the same
            // offset (a disk descriptor has moved past them).
            if (n > 0 && d->fd >= 0)
                fsys_lseek(&h, d->offset, static_cast<int32_t>(d->fd), d->offset, SEEK_SET);
            bool again = false;
            // Nothing has to be repaired for EAGAIN: the pieces, the offset and the cache are as
            // they were before the pass.
            if (e == EAGAIN) {
                again = true;
            } else if (e == ESTALE && resilient(d)) {
                if (!reopen(d, h, id)) {
                    t->sc.sc_mm_failed = 1;
                    break;
                }
                again = true;
            } else if (d->disk && (e == ENOSPC || e == EDQUOT)) {
                DPRINTF(1, "Filesystem full for ssid=%s: Total_bytes = %s, pos = %s\n", id.c_str(),
                        std::to_string(d->total_bytes).c_str(), std::to_string(d->offset).c_str());
                // Only a disk device waits for room; a full appliance, scale-out system or cloud
                // gateway ends the save below.
                if (!wait_for_more_space(&h, d)) {
                    post(msg_create(86698, 55000,
                                    "File system has no more space for save-set ID '%s'.\n",
                                    ARGDESC_STRING, id.c_str()));
                    t->sc.sc_mm_failed = 1;
                    break;
                }
                again = true;
            }
            if (!again) {
                post(sys_msg(
                    86699,
                    "Unable to write data into multiple buffers for save-set ID '%s': %s (errno=%d)\n",
                    id, e));
                t->sc.sc_mm_failed = 1;
                break;
            }
            continue;
        }
        if (final_flush) {
            final_done = true;
            continue;
        }
        // Counted only after the write and any sync it needed have succeeded, so the offset never
        // runs ahead of data that may have to be sent again.
        d->total_bytes += n;
        d->since_precommit += static_cast<uint32_t>(n);
        d->offset += n;
        ++d->writes;
        // Shares n out over the pieces in order: with pieces of 4 and 8 KiB and n of 6 KiB, the
        // first is used up and the second goes on 2 KiB in, with 6 KiB left.
        size_t used = static_cast<size_t>(n);
        const size_t from1 = std::min(used, n1);
        p1 += from1;
        n1 -= from1;
        used -= from1;
        const size_t from2 = std::min(used, n2);
        p2 += from2;
        n2 -= from2;
    }
    if (!t->sc.sc_mm_failed && (final_flush || d->since_precommit > PRECOMMIT_BYTES)) {
        // Cleared even when the time check below says no, so another PRECOMMIT_BYTES must pass
        // before the clock is looked at again.
        d->since_precommit = 0;
        const time_t now = qj_time(nullptr);
        if (final_flush || now - d->last_precommit > PRECOMMIT_SECONDS) {
            d->last_precommit = now;
            mm_direct_file_precommit(t->qvr_mm_handle, &d->ssid, static_cast<uint64_t>(d->offset),
                                     1);
        }
    }
    if (len)
        *len = static_cast<int>(d->io_buffer_size);
    return t->sc.sc_mm_failed ? nullptr : d->io_buffer;
}

char *qvr_dchunk(XDR *xdrs, char *buf, int *len)
{
    return qvr_dchunk(xdrs, buf, len, nullptr, 0);
}

char *qvr_ddchunk(XDR *xdrs, char *buf, int *len)
{
    return qvr_dchunk(xdrs, buf, len, nullptr, 0);
}

// Answers 1 when the write is worth trying again and 0 when the save must fail. The server gets
// the current block count along with the request for room.
int wait_for_more_space(const fsys_t *handle, dfile_info_t *d)
{
    if (!d) {
        post(msg_create(86713, 55000,
                        "Unable to wait for available space on file system: the DFA save set file "
                        "information is missing.\n"));
        return 0;
    }
    const std::string id = id_text(&d->ssid);
    DPRINTF(1, "Waiting for more available space on filesystem to write to file for ssid=%s\n",
            id.c_str());
    qj_statvfs_t vfs{};
    if (errinfo *err = fsys_statvfs(handle, d->path, &vfs)) {
        const int e = errno_of(err);
        msg_free(err);
        post(sys_msg(
            86714,
            "Unable to obtain information on mounted file system for save-set ID '%s': %s (errno=%d)\n",
            id, e));
        return 0;
    }
    qvr_t *t = d->session ? d->session : get_qvr_t_varp();
    // f_bavail leaves out the blocks reserved for privileged users, while f_bfree includes them.
    const uint64_t blocks = d->low_room ? vfs.f_bavail : vfs.f_bfree;
    if (!mm_direct_file_more_room(t->qvr_mm_handle, &d->ssid, blocks)) {
        post(msg_create(86715, 55000, "Unable to get more file system space for qvrmmd.\n"));
        return 0;
    }
    DPRINTF(1, "Exiting wait_for_more_space: ssid %s, client %s save set name %s\n", id.c_str(),
            t->sc.qvr_idxname, t->sc.ssname_long ? t->sc.ssname_long : t->sc.ssname);
    return 1;
}

// Says whether a flush may go ahead now. Saves that do not go straight to a disk or scale-out
// device are not held back; for those, with an interval of 15 and a last sync at 100, 114 answers
// false and 115 true.
bool df_can_flush(qvr_t *session)
{
    qvr_t *t = session ? session : get_qvr_t_varp();
    const int interval = fsync_interval();
    const dfile_info_t *d = dfa_get_dfile(t);
    if (!t->dfa_save || !d || !(d->disk || d->scaleout))
        return true;
    return static_cast<int64_t>(svc_time()) - d->last_fsync >= interval;
}

// Ends the save set: syncs, measures and closes the file, then tells the server either that it is
// aborted or its final size, and frees the record. Without Client Direct it does nothing and
// answers true.
bool dfsave_done(void *save_context, int commit)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->dfa_save)
        return true;
    qvr_sc_t *sc = save_context ? static_cast<qvr_sc_t *>(save_context) : &t->sc;
    auto *d = static_cast<dfile_info_t *>(sc->sc_xdr.x_public);
    if (!d)
        return false;
    const std::string id = id_text(&d->ssid);
    const int64_t fd = d->fd;
    // The descriptor is closed below through the local copy, so the record already shows it as
    // closed when it is released.
    d->fd = -1;
    int result = 0;
    uint64_t size = 0;
    const fsys_t h = dfile_handle(d);
    if (d->proxy) {
        if (!d->proxy_size_set) {
            post(msg_create(146000, 15022, "The size of proxied data written has not been set.\n"));
        } else {
            size = d->proxy_size;
            // A record that is neither proxy nor open, as after a failed reopen, passes both
            // branches with result 0 and is treated as aborted.
            result = 1;
        }
    } else if (fd >= 0) {
        errinfo *err = nullptr;
        // Five tries with half a second between them, so at most two seconds of sleep. Each try
        // frees the error of the one before, and the last error is kept for the message.
        for (int i = 0; i < 5; ++i) {
            msg_free(err);
            err = fsys_fsync(&h, static_cast<int32_t>(fd));
            if (!err)
                break;
            if (i < 4)
                qj_sleep_ms(500);
        }
        if (err) {
            t->sc.sc_mm_failed = 1;
            post(msg_create(146001, err->code,
                            "Unable to sync file system for save-set ID '%s': %s\n", ARGDESC_STRING,
                            id.c_str(), ARGDESC_LITERAL, etext(err)));
            msg_free(err);
        } else {
            qj_stat_t st{};
            if (errinfo *e = fsys_fstat(&h, static_cast<int32_t>(fd), &st)) {
                t->sc.sc_mm_failed = 1;
                post(msg_create(
                    146002, e->code,
                    "Unable to obtain file system information for save-set ID '%s': %s\n",
                    ARGDESC_STRING, id.c_str(), ARGDESC_LITERAL, etext(e)));
                msg_free(e);
            } else {
                // The size reported to the server comes from the file itself, not from d->offset;
                // st_size serves when qj_size is 0.
                size = static_cast<uint64_t>(st.qj_size ? st.qj_size : st.st_size);
            }
        }
        DPRINTF(1, "Closing the dfa pathname for ssid=%s\n", id.c_str());
        // Closed even when the sync or the size query failed. An error here fails the save too,
        // since some file systems, NFS among them, report a delayed write error only at close.
        if (errinfo *e = fsys_close(&h, static_cast<int32_t>(fd))) {
            t->sc.sc_mm_failed = 1;
            post(msg_create(146003, e->code,
                            "Unable to close file system for save-set ID '%s': %s\n",
                            ARGDESC_STRING, id.c_str(), ARGDESC_LITERAL, etext(e)));
            msg_free(e);
        }
        // Worked out only after the close, because the writer, the sync, the size query and the
        // close can each have set sc_mm_failed.
        result = commit && !t->sc.sc_mm_failed ? 1 : 0;
    }
    if (!t->sc.sc_cr_mode && (!commit || !result)) {
        const char *ssname = t->sc.ssname_long ? t->sc.ssname_long : t->sc.ssname;
        post(msg_create(142169, 52000,
                        "Save-set ID '%s' (client '%s': save-set '%s') is aborted.\n",
                        ARGDESC_STRING, id.c_str(), ARGDESC_STRING, t->sc.qvr_idxname,
                        ARGDESC_STRING, ssname));
        // A connection whose last request timed out or was lost would hold
        // the notice for another deadline: the save set stays for the server.
        errinfo *gone = mm_connection_failure(t->qvr_mm_handle);
        const bool cut = gone != nullptr;
        if (cut)
            post(gone);
        if (cut || !mm_direct_file_save_error(t->qvr_mm_handle, &d->ssid, nullptr))
            post(msg_create(86711, 52000,
                            "Aborted save-set ID '%s' (client '%s': save-set '%s') may not have "
                            "been removed properly.\n",
                            ARGDESC_STRING, id.c_str(), ARGDESC_STRING, t->sc.qvr_idxname,
                            ARGDESC_STRING, ssname));
    }
    if (commit && result) {
        // A good file is not enough: success now depends on the server accepting the final size.
        // Twenty refusals cost about 40 seconds of sleep before giving up.
        result = 0;
        for (int i = 0; i < 20 && !result; ++i) {
            result = mm_direct_file_precommit(t->qvr_mm_handle, &d->ssid, size, 0) ? 1 : 0;
            // A refusal is tried again; a connection that timed out or was
            // lost is not: a frozen server would hold each try its deadline.
            if (errinfo *gone = result ? nullptr : mm_connection_failure(t->qvr_mm_handle)) {
                post(gone);
                break;
            }
            if (!result)
                qj_sleep_ms(2000);
        }
    }
    if (result && timing()) {
        DPRINTF(0, "ssid=%s: Total_writes = %s for Total_bytes = %s ---\n", id.c_str(),
                std::to_string(d->writes).c_str(), std::to_string(d->total_bytes).c_str());
        // At least one whole second is needed, as the division below uses whole seconds and would
        // otherwise divide by zero. Example: 10485760 bytes in 2500000 usec is 10240 KB over 2,
        // shown as 5120 KB/sec.
        if (d->write_usec > 999999) {
            const int64_t avg = (d->total_bytes + 1023) / 1024 / (d->write_usec / 1000000);
            DPRINTF(0, "\tTotal write time=%susec, Avg=%sKB/sec\n",
                    std::to_string(d->write_usec).c_str(), std::to_string(avg).c_str());
        }
    } else if (!result) {
        DPRINTF(1, "ssid=%s, dfsave_done failed\n", id.c_str());
    }
    // Must stay the last use of d. It also clears the holder's pointer, so a later qvr_dchunk on
    // that stream finds no record and returns null.
    free_dfile_info_t(sc, d);
    return result != 0;
}

void dfsave_write_install()
{
    // Static, so that the table outlives this call, which passes on only its address.
    static const sf_direct_calls calls{df_can_flush, dfsave_done};
    sf_set_direct_calls(&calls);
}

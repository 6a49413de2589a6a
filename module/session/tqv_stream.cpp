// The module stream: one save file in the save-stream format over its backup or restore stream.
#include "module/session/tqv_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "liblocal/fs/qjfile.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/transports/dvdata_ctx.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Carries a save file between callers and an XDR stream in an order that the state field enforces:
// an init call opens the stream, the header is written or read, data blocks follow, and an end
// call deals with the checksum. The init calls differ in where the XDR comes from and which mode
// they set; the later calls are shared and test mode and state first. Written blocks pass through
// a chain of wrappers into sections, and reads unwrap sections or take plain buckets, depending on
// the header's magic. The AES key callback, the qvr_t and the asm_t live outside the stream and
// are shared with other streams.
constexpr int64_t rstart_pause = TQV_STREAM_PAUSE_MS;
constexpr int64_t grant_pause = TQV_STREAM_PAUSE_MS;
// Counts whole rounds of asking for a recover stream, not single calls: each round has its own
// StartTries. With N asks there are at most N - 1 grant pauses, because the last empty answer
// fails at once.
constexpr int32_t grant_asks = TQV_STREAM_GRANT_ASKS;

// Zero or negative pauses return at once, so a restore started with a timeout of 0 retries without
// sleeping.
void pause_ms(int64_t ms)
{
    if (ms > 0)
        qj_sleep_ms(static_cast<int>(ms));
}

// Stream errors carry record code 2.
template <typename... Args>
tqv_error_t raise2(const char *fn, int64_t area, int64_t code, int msgnum, const char *format,
                   const Args &...args)
{
    // No_mem_err is one shared object, so it is handed back as it is: attaching a record to it
    // would change the error for everyone who holds it.
    tqv_error_t err = tqv_error_create(fn, area, code);
    if (err == &No_mem_err)
        return err;
    errinfo *record = msg_create(msgnum, 2, format, args...);
    tqv_error_set_errinfo(err, record);
    return err;
}

// A section the media daemon's connection failed to carry (it timed out or
// was lost): that failure, naming the daemon, not the text of damaged data;
// none when the connection holds or the stream is not the daemon's.
tqv_error_t cut_by_server(const char *fn, const tqv_stream_t s)
{
    if (s->mode != TQV_STREAM_MODE_BACKUP && s->mode != TQV_STREAM_MODE_MMD_RESTORE)
        return nullptr;
    // The failure is looked up on the shared qvr_t handle, not on the stream, which is why the
    // mode is tested first: an agent or file stream must not report a daemon connection it does
    // not use.
    errinfo *cut = mm_connection_failure(get_qvr_t_varp()->qvr_mm_handle);
    if (!cut)
        return nullptr;
    tqv_error_t err = tqv_error_from_errinfo(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, cut);
    // The record belongs to this function once it has been turned into a tqv error, so it is
    // released here.
    err_free(cut);
    return err;
}

// Returns one buffer per thread, which the next call on that thread overwrites, so two results
// can't be used in the same message. A null record, or one that can't be rendered, gives an empty
// string, and longer text is cut to the buffer size.
const char *err_text(const errinfo *e)
{
    static thread_local char buf[MSGTEXT_BUF_SIZE];
    buf[0] = 0;
    if (!e)
        return buf;
    rendered_msgs *r = msg_render(e, "C");
    if (r && r->text)
        snprintf(buf, sizeof buf, "%s", r->text);
    // The text had to be copied to buf first, because it is released together with the rendered
    // messages.
    free_rendered_msgs(&r);
    return buf;
}

// Mode 0 must pass, since a stream fresh from calloc has it and the init calls run check() before
// they set a mode. 3 lies inside the range but is refused, so a plain range test would not do.
bool valid_mode(int32_t m)
{
    return m == 0 || m == 1 || m == 2 || m == 4 || m == 5 || m == 6;
}

// Public calls run this before they log their entry, so its errors are returned directly and not
// through leave(). A stream in the ERROR state is refused here, which means that
// tqv_stream_close() can't be used on it either; tqv_stream_destroy() allows for that.
tqv_error_t check(const char *fn, tqv_stream_t s)
{
    if (!s)
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 23848,
                      "The TQV stream handle is NULL.");
    if (!valid_mode(s->mode))
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 23849,
                      "The TQV stream mode is not valid: %d", ARGDESC_INT, inttostr(s->mode));
    if (s->state == TQV_STREAM_ERROR)
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 69054,
                      "The TQV stream is in ERROR state.");
    return nullptr;
}

// The order of calls rests on this exact match: no state counts as "at least" another. The message
// starts out as the one for TQV_STREAM_INIT, so a newly required state needs its own branch or its
// error will name the wrong state.
tqv_error_t need_state(const char *fn, tqv_stream_t s, int32_t want)
{
    if (s->state == want)
        return nullptr;
    int num = 23829;
    const char *fmt = "The stream is not in the TQV_STREAM_INIT state: %d";
    if (want == TQV_STREAM_OPEN) {
        num = 23836;
        fmt = "The stream is not in the TQV_STREAM_OPEN state: %d";
    } else if (want == TQV_STREAM_SFHEAD_WRITTEN) {
        num = 23840;
        fmt = "The stream is not in the TQV_STREAM_SFHEAD_WRITTEN state: %d";
    } else if (want == TQV_STREAM_SFHEAD_READ) {
        num = 23844;
        fmt = "The stream is not in the TQV_STREAM_SFHEAD_READ state: %d";
    }
    return raise2(fn, TQV_AREA_STREAM, TQV_ERR_STATE, num, fmt, ARGDESC_INT, inttostr(s->state));
}

// agent_ok tells apart the calls that agent write streams share with backups (header and data)
// from tqv_stream_mmd_end_save_file(), which takes backup streams alone.
tqv_error_t need_write_mode(const char *fn, tqv_stream_t s, bool agent_ok)
{
    if (s->mode == TQV_STREAM_MODE_BACKUP || (agent_ok && s->mode == TQV_STREAM_MODE_DV_WRITE))
        return nullptr;
    return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 23837,
                  "The TQV stream is not open for writing: %d", ARGDESC_INT, inttostr(s->mode));
}

tqv_error_t need_read_mode(const char *fn, tqv_stream_t s)
{
    if (s->mode == TQV_STREAM_MODE_MMD_RESTORE || s->mode == TQV_STREAM_MODE_FILE_RESTORE ||
        s->mode == TQV_STREAM_MODE_DV_READ)
        return nullptr;
    return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 23839,
                  "The TQV stream is not open for reading: %d", ARGDESC_INT, inttostr(s->mode));
}

// Logs the exit that pairs with the caller's entry message and passes err through unchanged, so it
// can be used directly in a return statement.
tqv_error_t leave(tqv_stream_t s, const char *fn, tqv_error_t err)
{
    tqv_logger_exit_msg(s ? s->logger : nullptr, fn, err);
    return err;
}

// 8 bytes behind the data area give the section writer its padding room.
constexpr uint64_t SLACK = 8;

// Sets up the section handle and one allocation laid out as head room, data area and slack.
// asdf_buf points past the head room, so asdf_buf_header is the pointer to free. On failure both
// the pointer and the size are cleared, so no stale buffer is left behind.
tqv_error_t setup_asdf(const char *fn, tqv_stream_t s, uint32_t asdf_type)
{
    std::memset(&s->f, 0, sizeof s->f);
    // The memset leaves fd at 0, which is a valid descriptor number; -1 marks the handle as having
    // no file.
    s->f.fd = -1;
    s->f.status = ASM_OK;
    s->f.bucketless = 1;
    s->use_asdf = 1;
    // An earlier init that failed after this allocation leaves the stream in its INIT state, so
    // the call can be repeated; the old buffer is released first. On a new stream the pointer is
    // null and free() does nothing.
    free(s->asdf_buf_header);
    s->asdf_buf_header = static_cast<unsigned char *>(
        calloc(1, TQV_STREAM_HEAD_BYTES + TQV_STREAM_BUF_SIZE + SLACK));
    if (!s->asdf_buf_header) {
        s->asdf_buf = nullptr;
        s->asdf_buf_size = 0;
        return tqv_error_create(fn, TQV_AREA_STREAM, TQV_ERR_NOMEM);
    }
    s->asdf_buf_size = TQV_STREAM_BUF_SIZE;
    s->asdf_type = asdf_type;
    s->asdf_buf = s->asdf_buf_header + TQV_STREAM_HEAD_BYTES;
    return nullptr;
}

// The cache points into the block that tqv_stream_read() handed out, which the stream did not
// allocate for it, so the pointers are dropped and nothing is freed.
void forget_cache(tqv_stream_t s)
{
    s->cache = s->cache_ptr = nullptr;
    s->cbytes = 0;
}

// Ends the restore with the daemon, then clears the replies. A failed mm_rend() is remembered in
// err but does not stop the cleanup, so the connection is still given up and the replies are still
// freed. tqv_stream_close() turns the returned error into the ERROR state.
tqv_error_t close_mmd_restore(tqv_stream_t s)
{
    static const char fn[] = "tqv_stream_close_mmd_restore";
    tqv_logger_entry_msg(s->logger, fn);
    tqv_error_t err = nullptr;
    qvr_t *t = get_qvr_t_varp();
    // Detaching comes before mm_exit() gets the handle, the same order as in the failed start of
    // tqv_stream_mmd_restore_init().
    if (s->XDR)
        xdrimmediate_detach(s->XDR);
    // A server-independent restore got its XDR from df_retrieve(), and no session is ended with
    // the daemon for it: neither mm_rend() nor mm_exit() is called.
    if (!s->server_independent) {
        // The stream id has to be taken from rs_reply before the reply is freed below; without a
        // granted stream it is 0.
        const uint32_t id = s->rs_reply.rs_streams
                                ? static_cast<uint32_t>(s->rs_reply.rs_streams->v2)
                                : 0;
        if (t->qvr_mm_handle) {
            errinfo *e = mm_rend(&t->qvr_mm_handle, id, &s->rs_status);
            if (e)
                err = raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 37093,
                             "The call to mm_rend() failed with the message: %s", ARGDESC_STRING,
                             err_text(e));
        }
        // mm_rend() takes the handle by address and may change it, so it is tested again instead
        // of relying on the test above.
        if (t->qvr_mm_handle)
            mm_exit(&t->qvr_mm_handle);
    }
    s->XDR = nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply),
                    static_cast<void *>(&s->rs_status));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply),
                    static_cast<void *>(&s->rs_reply));
    // tqv_stream_destroy() frees both replies again. Zeroing them makes that second pass meet null
    // pointers instead of memory that is already released.
    std::memset(&s->rs_status, 0, sizeof s->rs_status);
    std::memset(&s->rs_reply, 0, sizeof s->rs_reply);
    return leave(s, fn, err);
}

// Does nothing without a file, so close and destroy can both call it. The stream's XDR pointer is
// cleared when it refers to file_xdr, which is about to be destroyed.
void close_file(tqv_stream_t s)
{
    if (!s->file)
        return;
    if (s->XDR == &s->file_xdr)
        s->XDR = nullptr;
    // The XDR goes first because a stdio XDR still uses the FILE when it is destroyed, and
    // destroying it does not close the FILE.
    XDR_DESTROY(&s->file_xdr);
    fclose(s->file);
    s->file = nullptr;
}

// The agent's streams use the agent's header filter.
bool code_sfhead(tqv_stream_t s, sfhead *head)
{
    // One function serves both directions: an XDR filter encodes or decodes according to the
    // operation set in the XDR handle.
    if (s->mode == TQV_STREAM_MODE_DV_WRITE || s->mode == TQV_STREAM_MODE_DV_READ)
        return dvdata_xdr_sfhead(s->XDR, head);
    return xdr_sfhead(s->XDR, head);
}

bool retryable(const errinfo *e)
{
    return e && tqv_retryable_rpc_err(e);
}

}  // namespace

// Returns null when memory runs out. The init calls count on calloc's zero state being
// TQV_STREAM_INIT. The logger is borrowed: tqv_stream_destroy() does not release it, so it has to
// outlive the stream.
tqv_stream_t tqv_stream_create(tqv_logger_t logger, int32_t server_independent)
{
    auto *s = static_cast<tqv_stream_t>(calloc(1, sizeof(tqv_stream_s)));
    if (!s)
        return nullptr;
    s->server_independent = server_independent ? 1 : 0;
    // tqv_stream_destroy() passes f to fhandle_end() even if no init call ran, so f must not look
    // as if it held descriptor 0.
    s->f.fd = -1;
    s->logger = logger;
    return s;
}

// Opens the stream for backup over the server connection's XDR. The flags only record which
// wrappers to use; tqv_stream_write() builds the chain from them for each block. Mode and state
// are set after the buffer exists, so running out of memory leaves the stream in INIT.
tqv_error_t tqv_stream_backup_init(tqv_stream_t s, uint32_t asdf_type, uint32_t flags)
{
    static const char fn[] = "tqv_stream_backup_init";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_INIT)))
        return leave(s, fn, err);
    s->compression = (flags & TQV_STREAM_COMPRESS) ? 1 : 0;
    s->aes = (flags & TQV_STREAM_AES) ? 1 : 0;
    s->crc = (flags & TQV_STREAM_CRC) ? 1 : 0;
    // This XDR is borrowed from the shared qvr_t. Closing a backup stream ends up in close_file(),
    // which finds no file and leaves the connection alone.
    s->XDR = &get_qvr_t_varp()->sc.sc_xdr;
    if ((err = setup_asdf(fn, s, asdf_type)))
        return leave(s, fn, err);
    s->mode = TQV_STREAM_MODE_BACKUP;
    s->state = TQV_STREAM_OPEN;
    set_aes_user_encryption_key(aes_encrypt_key);
    return leave(s, fn, nullptr);
}

// Opens the stream for writing over an XDR that the caller owns and that must stay valid while the
// stream is used.
tqv_error_t tqv_stream_dvagent_write_init(tqv_stream_t s, uint32_t asdf_type, ::XDR *xdr)
{
    static const char fn[] = "tqv_stream_dvagent_write_init";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_INIT)))
        return leave(s, fn, err);
    if (!xdr)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_STATE, 67859,
                            "The xdrs for dvagent write stream is NULL."));
    s->mode = TQV_STREAM_MODE_DV_WRITE;
    s->XDR = xdr;
    // Agent streams write their sections without wrappers, so tqv_stream_write() passes a null
    // chain for them.
    s->compression = s->aes = s->crc = 0;
    if ((err = setup_asdf(fn, s, asdf_type)))
        return leave(s, fn, err);
    s->state = TQV_STREAM_OPEN;
    return leave(s, fn, nullptr);
}

// No section buffer is set up here, because reads take their buffer from the shared asm_t or from
// bucket_buf. use_asdf is decided later, when the header has been read.
tqv_error_t tqv_stream_dvagent_read_init(tqv_stream_t s, ::XDR *xdr)
{
    static const char fn[] = "tqv_stream_dvagent_read_init";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_INIT)))
        return leave(s, fn, err);
    if (!xdr)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_STATE, 67858,
                            "The xdrs for dvagent read stream is NULL."));
    s->mode = TQV_STREAM_MODE_DV_READ;
    s->XDR = xdr;
    s->state = TQV_STREAM_OPEN;
    return leave(s, fn, nullptr);
}

// Reads a save set from a file named after its ssid. A null or empty directory falls back to
// find_qvrtmpdir(). If the file can't be opened, the state stays INIT.
tqv_error_t tqv_stream_file_restore_init(tqv_stream_t s, const char *directory, const qjui_t *ssid)
{
    static const char fn[] = "tqv_stream_file_restore_init";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_INIT)))
        return leave(s, fn, err);
    s->mode = TQV_STREAM_MODE_FILE_RESTORE;
    const char *dir = directory && *directory ? directory : find_qvrtmpdir();
    char idtext[128] = "";
    if (ssid)
        qjui_to_string(ssid, idtext, 2);
    char name[4096];
    snprintf(name, sizeof name, "%s/%s", dir ? dir : "", idtext);
    s->file = qj_fopen(name, "r", 0);
    if (!s->file)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_SYSCALL, 23835,
                            "The saveset file could not be opened: %s", ARGDESC_STRING, name));
    xdrstdio_create(&s->file_xdr, s->file, XDR_DECODE);
    // Only the key cache is prepared here; the decrypt callback is installed by
    // tqv_stream_asdf_read() before each section is unwrapped.
    aes_key_init();
    s->XDR = &s->file_xdr;
    s->state = TQV_STREAM_OPEN;
    return leave(s, fn, nullptr);
}

namespace {

// The tries of one step of a restore's start: a retryable failure is tried
// again up to `calls` times in all, but no pause is longer than the receive
// deadline in force and no try starts once it would pass that deadline since
// the step's first failure, so a frozen server ends the start within about
// the deadline, not after every pause.
struct StartTries {
    // Total number of tries allowed, including the first, which is why made starts at 1. With
    // calls = 4 there are up to three retries.
    int32_t calls;
    int32_t made = 1;
    // -1 means that no failure has been seen. The clock starts at the first retryable failure, not
    // when the step begins, so the time spent in the first call is not counted.
    int64_t first_failure_us = -1;
    int64_t next_pause_ms = 0;
    // Whether e is tried again after a pause of at most pause ms (wait()).
    bool again(const errinfo *e, int64_t pause)
    {
        if (!e || !retryable(e) || made >= calls)
            return false;
        // A receive deadline of 0 or less turns the time limit off, and only the number of calls
        // counts.
        const int64_t deadline_ms = static_cast<int64_t>(mm_deadlines().recv_sec) * 1000;
        const int64_t now = qj_monotonic_us();
        if (first_failure_us < 0)
            first_failure_us = now;
        if (deadline_ms > 0) {
            // Example with a deadline of 60 s: a pause of 90 s is cut to 60 s, and 0 + 60 does not
            // exceed 60, so one retry follows. With a pause of 40 s the first failure allows a
            // retry, but a second failure 40 s later gives 40 + 40 = 80, and the step gives up.
            pause = std::min(pause, deadline_ms);
            if ((now - first_failure_us) / 1000 + pause > deadline_ms)
                return false;
        }
        next_pause_ms = pause;
        return true;
    }
    // Call this only after again() returned true: it sleeps for the pause that again() computed
    // and counts the coming try.
    void wait()
    {
        pause_ms(next_pause_ms);
        ++made;
    }
};

}  // namespace

// Starts a restore in three steps: ask the server for a recover stream, bind it to a media daemon,
// then fetch the XDR that carries the data. Each step has its own StartTries, so failures in one
// don't use up the tries of the next. Mode and state are set only after all three succeed; until
// then the stream stays in INIT.
tqv_error_t tqv_stream_mmd_restore_init(tqv_stream_t s, const char *server, const char *client,
                                        uint32_t name_space, uint64_t list_value64,
                                        int32_t list_value32, uint64_t chunk_value1,
                                        uint64_t chunk_value2, const val *phrases, int32_t retries,
                                        int64_t timeout)
{
    static const char fn[] = "tqv_stream_mmd_restore_init";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_INIT)))
        return leave(s, fn, err);
    // The request names one save set with one chunk and one range. The three structures live on
    // the stack and point to each other, so they have to stay in scope until the last qvr_rstart()
    // call.
    clist_t range{chunk_value1, chunk_value2, 0};
    rchnk_t chunk{};
    chunk.rc_list.rc_len = 1;
    chunk.rc_list.rc_val = &range;
    rlist_t list{};
    list.chunks = &chunk;
    list.savetime = static_cast<int64_t>(list_value64);
    list.cloneid = list_value32 > 0 ? list_value32 : 0;
    // A negative count (the session's "no limit") still makes one call.
    const int32_t calls = retries < 0 ? 1 : retries + 1;
    errinfo *e = nullptr;
    int32_t asks = 0;
    for (;;) {
        // The reply of the previous round is freed and zeroed before the next. XDR decoding
        // allocates only where it finds a null pointer, so old pointers left here would be reused
        // as targets.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply),
                        static_cast<void *>(&s->rs_reply));
        std::memset(&s->rs_reply, 0, sizeof s->rs_reply);
        for (StartTries tries{calls};;) {
            e = qvr_rstart(&list, 1, &s->rs_reply);
            if (e)
                tqv_logger_errinfo_msg(s->logger, e);
            // With retries = 3, calls is 4: a retryable failure is followed by a pause and another
            // call until four have been made or the deadline rule in again() stops it. Success and
            // other failures leave the loop at once, with e telling them apart.
            if (!tries.again(e, rstart_pause))
                break;
            tries.wait();
        }
        if (e)
            return leave(s, fn,
                         raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 33857,
                                "The function qvr_rstart() failed with the error: %s",
                                ARGDESC_STRING, err_text(e)));
        // The call itself went through, but the server put an error in its reply. That is final:
        // it is reported with the server's text and not retried.
        if (s->rs_reply.rs_err.code && s->rs_reply.rs_err.text) {
            tqv_logger_msg_level(
                s->logger, 0, "The rs_reply returned by function qvr_rstart() contains error: %s.",
                s->rs_reply.rs_err.text);
            tqv_error_t r = tqv_error_create(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED);
            tqv_error_set_errinfo(
                r, msg_create(187794, 3,
                              "The Corvane server returned an error for the restore request: %s.",
                              ARGDESC_STRING, err_text(&s->rs_reply.rs_err)));
            return leave(s, fn, r);
        }
        // A reply with neither an error text nor a stream means that nothing was granted yet, so
        // the whole request is sent again after a pause, at most grant_asks times.
        if (s->rs_reply.rs_streams)
            break;
        if (++asks >= grant_asks)
            return leave(s, fn,
                         raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 33857,
                                "The function qvr_rstart() failed with the error: %s",
                                ARGDESC_STRING, "no recover stream was granted"));
        pause_ms(grant_pause);
    }
    for (StartTries tries{calls};;) {
        e = qvr_bind_recov_mm(s->rs_reply.rs_streams, 1, server, client, name_space);
        // timeout is in seconds, while again() takes milliseconds. again() also cuts the pause to
        // the receive deadline, so a large timeout does not delay the start beyond that.
        if (!tries.again(e, timeout * 1000))
            break;
        tqv_logger_errinfo_msg_level(s->logger, 3, e);
        tries.wait();
    }
    if (e)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 33858,
                            "The function qvr_bind_recov_mm() failed with the error: %s",
                            ARGDESC_STRING, err_text(e)));
    // The daemon handle is read from the shared qvr_t after the bind step, and the retrieve calls
    // below use it.
    qvr_t *t = get_qvr_t_varp();
    recstream_info *first = s->rs_reply.rs_streams;
    const uint32_t id = static_cast<uint32_t>(first->v2);
    if (s->server_independent) {
        mmretrieve_reply reply{};
        // df_retrieve() reports success through its result, and the stream in reply counts only
        // then. Either a failure or a null stream ends in the error below.
        s->XDR = df_retrieve(id, first, t->qvr_mm_handle, &reply, nullptr) ? reply.stream : nullptr;
        // No stream from the device would leave nothing to read.
        if (!s->XDR)
            return leave(s, fn,
                         raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 84341,
                                "The function mm_retrieve_rs_info() failed with the error: %s",
                                ARGDESC_STRING, "no stream from the device"));
    } else {
        for (StartTries tries{calls};;) {
            ::XDR *x = nullptr;
            e = mm_retrieve_rs_info(t->qvr_mm_handle, id, first, &x);
            // Stored even when the call failed, so that the error path below can detach an XDR
            // that came back along with an error.
            s->XDR = x;
            if (!tries.again(e, timeout * 1000))
                break;
            tqv_logger_errinfo_msg_level(s->logger, 3, e);
            tries.wait();
        }
        if (e) {
            tqv_error_t r = tqv_error_create(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED);
            tqv_error_set_errinfo(
                r,
                msg_create(84341, 3, "The function mm_retrieve_rs_info() failed with the error: %s",
                           ARGDESC_STRING, err_text(e)));
            // Undo in order: detach the XDR, forget it, then give up the daemon connection. The
            // mode is not set yet, so tqv_stream_close() would not run close_mmd_restore() for
            // this stream.
            if (s->XDR)
                xdrimmediate_detach(s->XDR);
            s->XDR = nullptr;
            mm_exit(&t->qvr_mm_handle);
            return leave(s, fn, r);
        }
    }
    s->mode = TQV_STREAM_MODE_MMD_RESTORE;
    s->state = TQV_STREAM_OPEN;
    aes_key_init();
    set_aes_user_encryption_key(aes_decrypt_key);
    // The phrases go into the cache after aes_key_init() has run. A null list is fine and adds
    // none. The log line names only the function; keep the phrase itself out of it.
    for (const val *p = phrases; p; p = p->next) {
        aes_add_key(p->text);
        tqv_logger_msg_level(s->logger, 4, "%s: Added a pass phrase to the key cache.", fn);
    }
    return leave(s, fn, nullptr);
}

// Needs no particular state, so it can be called before or between writes; it takes effect with
// the next tqv_stream_write() and only if the stream was opened with TQV_STREAM_COMPRESS. Words
// that don't parse leave the earlier setting in place.
tqv_error_t tqv_stream_set_compression_mode(tqv_stream_t s, const char *words)
{
    static const char fn[] = "tqv_stream_set_compression_mode";
    if (tqv_error_t err = check(fn, s))
        return err;
    uint32_t type = 0;
    int level = 0;
    if (!compress_mode_from_text(words, &type, &level))
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 0,
                      "The compression mode '%s' is not valid.", ARGDESC_STRING, words);
    s->compr_type = type;
    s->compr_level = level;
    return nullptr;
}

// Needs the OPEN state, so a header can follow either the init call or the end of the previous
// save file. If encoding fails the state stays OPEN, although part of the header may already be in
// the XDR.
tqv_error_t tqv_stream_write_sfhead(tqv_stream_t s, sfhead *head)
{
    static const char fn[] = "tqv_stream_write_sfhead";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_OPEN)) || (err = need_write_mode(fn, s, true)))
        return leave(s, fn, err);
    if (!code_sfhead(s, head))
        return leave(s, fn,
                     s->mode == TQV_STREAM_MODE_DV_WRITE
                         ? raise2(fn, TQV_AREA_STREAM, TQV_ERR_XDR, 67860,
                                  "The sfhead could not be dvdataXDR'd.")
                         : raise2(fn, TQV_AREA_STREAM, TQV_ERR_XDR, 23838,
                                  "The sfhead could not be XDR'd."));
    s->state = TQV_STREAM_SFHEAD_WRITTEN;
    return leave(s, fn, nullptr);
}

// Besides decoding the header, this picks the body format for the reads that follow and clears
// what they remember: the cached block, the end mark and the failure mark.
tqv_error_t tqv_stream_read_sfhead(tqv_stream_t s, sfhead *head)
{
    static const char fn[] = "tqv_stream_read_sfhead";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_OPEN)) || (err = need_read_mode(fn, s)))
        return leave(s, fn, err);
    if (!head)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_STATE, 67861,
                            "The sfhead is null. Cannot read from the stream"));
    if (!code_sfhead(s, head))
        return leave(s, fn,
                     s->mode == TQV_STREAM_MODE_DV_READ
                         ? raise2(fn, TQV_AREA_STREAM, TQV_ERR_XDR, 67860,
                                  "The sfhead could not be dvdataXDR'd.")
                         : raise2(fn, TQV_AREA_STREAM, TQV_ERR_XDR, 23838,
                                  "The sfhead could not be XDR'd."));
    // SF_MAGIC1 means plain buckets, each announced by a flag; any other magic means ASDF
    // sections. The same value goes to bucketless, which asdf_read_section() is given.
    const int asdf = head->sf_magic != SF_MAGIC1;
    s->use_asdf = asdf;
    s->f.bucketless = asdf;
    forget_cache(s);
    s->at_end = 0;
    s->read_failed = 0;
    s->state = TQV_STREAM_SFHEAD_READ;
    return leave(s, fn, nullptr);
}

// Writes one block as one section. The data is copied into the stream's own buffer, so the
// caller's memory is left untouched by the wrappers and need only last for this call. A length of
// 0 still writes a section, with an empty body.
tqv_error_t tqv_stream_write(tqv_stream_t s, const void *data, uint64_t length)
{
    static const char fn[] = "tqv_stream_write";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_SFHEAD_WRITTEN)) ||
        (err = need_write_mode(fn, s, true)))
        return leave(s, fn, err);
    // The section length is passed on as 32 bits. The largest accepted block is 4294967295 - 2048
    // = 4294965247 bytes, so the cast below can't cut it.
    if (length > 0xFFFFFFFFull - 2048)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 0,
                            "The block of %s bytes is too large.", ARGDESC_STRING,
                            ulongtostr(static_cast<unsigned long>(length))));
    if (length > s->asdf_buf_size) {
        // Adds 1080 and rounds down to a multiple of 1024, which gives at least length + 57 bytes.
        // Example: 100000 + 1080 = 101080, rounded down to 100352, plus the slack of 8.
        const uint64_t total = (length + 1080) & ~uint64_t{1023};
        // The old contents are not needed, since the new block is copied in afterwards, so this is
        // a free and a calloc instead of a realloc. The data passed in must therefore not point
        // into this buffer.
        free(s->asdf_buf_header);
        s->asdf_buf_header = static_cast<unsigned char *>(calloc(1, total + SLACK));
        if (!s->asdf_buf_header) {
            s->asdf_buf = nullptr;
            s->asdf_buf_size = 0;
            return leave(s, fn, tqv_error_create(fn, TQV_AREA_STREAM, TQV_ERR_NOMEM));
        }
        // The buffer keeps this size, so later blocks of up to the same length reuse it and only a
        // longer one allocates again.
        s->asdf_buf_size = length;
        s->asdf_buf = s->asdf_buf_header + TQV_STREAM_HEAD_BYTES;
    }
    // From the head: compression, AES, checksum (the first wraps innermost).
    asdf_wrapper links[3];
    asdf_wrapper *chain = nullptr;
    // The chain is built from its tail, each link pointing to the one made before it. With all
    // three flags it runs compression, AES, checksum; with only compression and checksum, links[0]
    // points straight to links[2]. No flags leave it null. The links are on the stack and serve
    // this one call.
    if (s->crc) {
        links[2] = PosixCRC_wrapper;
        links[2].next = chain;
        chain = &links[2];
    }
    if (s->aes) {
        tqv_logger_msg_level(s->logger, 5, "STREAM: Turning on AES.");
        // The key callback is shared in the process, and a restore may have installed the decrypt
        // callback since the stream was opened, so it is set again for each block.
        set_aes_user_encryption_key(aes_encrypt_key);
        links[1] = Aes_wrapper;
        links[1].next = chain;
        chain = &links[1];
    }
    if (s->compression) {
        // A type of 0 means that no mode was chosen, and COMPR_CV is used.
        compress_use_mode(s->compr_type ? s->compr_type : COMPR_CV, s->compr_level);
        links[0] = Compress_wrapper;
        links[0].next = chain;
        chain = &links[0];
    }
    // memcpy() must not be given a null pointer even for 0 bytes, so an empty block skips it and
    // data may be null then.
    if (length)
        std::memcpy(s->asdf_buf, data, length);
    // The handle f is passed along from section to section, so what the wrappers keep in it
    // carries over within a save file; tqv_stream_mmd_end_save_file() resets it.
    if (!asdf_output_section1(s->XDR, s->asdf_buf, static_cast<uint32_t>(length), s->asdf_type,
                              &s->f, chain, nullptr)) {
        // A lost daemon connection also shows up as a failed write. It is asked about first, so
        // that the caller gets the cause and not the pointer details below.
        if (tqv_error_t cut = cut_by_server(fn, s))
            return leave(s, fn, cut);
        char x[32], b[32], f[32], w[32];
        snprintf(x, sizeof x, "%p", static_cast<void *>(s->XDR));
        snprintf(b, sizeof b, "%p", static_cast<void *>(s->asdf_buf));
        snprintf(f, sizeof f, "%p", static_cast<void *>(&s->f));
        snprintf(w, sizeof w, "%p", static_cast<void *>(chain));
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_UNWRAP, 67916,
                            "asdf_output_section1() failed\nxdr=%s: bp=%s: send_len=%d: type=%u: "
                            "fhand=%s: wrapper=%s: directp=%s",
                            ARGDESC_STRING, x, ARGDESC_STRING, b, ARGDESC_INT,
                            inttostr(static_cast<int>(length)), ARGDESC_UINT,
                            uinttostr(s->asdf_type), ARGDESC_STRING, f, ARGDESC_STRING, w,
                            ARGDESC_STRING, "(nil)"));
    }
    return leave(s, fn, nullptr);
}

// Closes the current save file with its checksum and puts the stream back to OPEN, so the next
// call can be tqv_stream_write_sfhead() for another save file on the same connection. Agent write
// streams are refused.
tqv_error_t tqv_stream_mmd_end_save_file(tqv_stream_t s, uint32_t checksum)
{
    static const char fn[] = "tqv_stream_mmd_end_save_file";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_SFHEAD_WRITTEN)) ||
        (err = need_write_mode(fn, s, false)))
        return leave(s, fn, err);
    if (!savefile_fini(s->XDR, s->f.bucketless, checksum)) {
        // The last writes of a piece may be the first to meet a lost server.
        if (tqv_error_t cut = cut_by_server(fn, s))
            return leave(s, fn, cut);
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 23843,
                            "The savefile_fini() call failed."));
    }
    // The cipher chain of one save file must not run into the next one.
    const int bucketless = s->f.bucketless;
    // fhandle_end() has to run before the memset, which would wipe what it needs to release.
    // bucketless is carried across because only the init call sets it for a backup, and the next
    // save file needs it too.
    fhandle_end(&s->f);
    std::memset(&s->f, 0, sizeof s->f);
    s->f.fd = -1;
    s->f.status = ASM_OK;
    s->f.bucketless = bucketless;
    s->state = TQV_STREAM_OPEN;
    return leave(s, fn, nullptr);
}

// Reads one section and returns its unwrapped body without copying it. The memory belongs to the
// stream's readers, not the caller, and should be used before the next read. The end of data comes
// back as an error with code TQV_ERR_END_OF_DATA and a length of 0, so callers have to tell that
// code from real failures.
tqv_error_t tqv_stream_asdf_read(tqv_stream_t s, uint32_t *out_type, void **out_data,
                                 uint64_t *out_length)
{
    static const char fn[] = "tqv_stream_asdf_read";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_SFHEAD_READ)) || (err = need_read_mode(fn, s)))
        return leave(s, fn, err);
    *out_length = ~uint64_t{0};
    // After a section that could not be read or unwrapped, the position in the XDR can't be relied
    // on, so later reads fail here without touching it.
    if (s->read_failed)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_UNWRAP, 23846,
                            "The ASDF body could not be unwrapped."));
    // The end section is read once; later reads must not run into the checksum.
    if (s->at_end) {
        *out_length = 0;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_END_OF_DATA, 23845,
                            "The EOF has been reached."));
    }
    // The read buffer and its capacity live in the shared asm_t and are passed by address, so
    // asdf_read_section() can reuse or replace the buffer from one section to the next.
    asm_t *a = get_asm_t_varp();
    asdf_hdr *hdr = nullptr;
    char *body = nullptr;
    if (!asdf_read_section(s->XDR, s->f.bucketless, 1, &hdr, &a->rd_holder, &body,
                           &a->rd_capacity)) {
        if (tqv_error_t cut = cut_by_server(fn, s))
            return leave(s, fn, cut);
        char x[32], h[32], b1[32], bp[32];
        snprintf(x, sizeof x, "%p", static_cast<void *>(s->XDR));
        snprintf(h, sizeof h, "%p", static_cast<void *>(hdr));
        snprintf(b1, sizeof b1, "%p", static_cast<void *>(a->rd_holder));
        snprintf(bp, sizeof bp, "%p", static_cast<void *>(body));
        s->read_failed = 1;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_CALL_FAILED, 67862,
                            "asdf_read_section() failed\nxdrs: %s, f->bucketless: %d, header: %s, "
                            "asm_t_varp->Buf1allocp: %s, bp: %s, asm_t_varp->Buf1len: 0x%u",
                            ARGDESC_STRING, x, ARGDESC_INT, inttostr(s->f.bucketless),
                            ARGDESC_STRING, h, ARGDESC_STRING, b1, ARGDESC_STRING, bp, ARGDESC_UINT,
                            uinttostr(a->rd_capacity)));
    }
    s->asdf_header = hdr;
    // A type below 256 marks the end section: 255 still ends the data, 256 is the first value
    // treated as data. The checksum is left in the XDR for tqv_stream_end_restore_file().
    if (hdr->typevers < 256) {
        s->at_end = 1;
        *out_length = 0;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_END_OF_DATA, 23845,
                            "The EOF has been reached."));
    }
    // A backup in this process may have installed the encryption key since.
    if (s->mode != TQV_STREAM_MODE_DV_READ)
        set_aes_user_encryption_key(aes_decrypt_key);
    unsigned char *ubody = reinterpret_cast<unsigned char *>(body);
    // Cleared before each unwrap, so that the test afterwards speaks about this section and not an
    // earlier one.
    s->f.crc_failed = 0;
    asdf_hdr *inner = asdf_unwrap_section(hdr, &s->f, &ubody, a);
    // A section that failed its check (or a key or codec that left a
    // warning) is not data, and a section that did not unwrap is no end.
    if (s->f.crc_failed) {
        *out_length = 0;
        s->read_failed = 1;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_UNWRAP, 87284,
                            "CRC match failure: Calculated value of %lu != %lu.", ARGDESC_LONG,
                            ulongtostr(s->f.crc_computed), ARGDESC_LONG,
                            ulongtostr(s->f.crc_stored)));
    }
    // A warning status counts as failure even when an inner section came back, so doubtful data
    // never reaches the caller.
    if (!inner || s->f.status >= ASM_WARNING) {
        *out_length = 0;
        s->read_failed = 1;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_UNWRAP, 23846,
                            "The ASDF body could not be unwrapped."));
    }
    // The type is taken from the inner header, because that of the outer one may describe a
    // wrapper and not the data.
    s->asdf_type = inner->typevers;
    if (out_type)
        *out_type = inner->typevers;
    *out_data = ubody;
    *out_length = inner->length;
    return leave(s, fn, nullptr);
}

// Returns the next block in either format. For sections it hands over to tqv_stream_asdf_read(),
// which also leaves the type in asdf_type; the rest of this function handles plain buckets.
tqv_error_t tqv_stream_read(tqv_stream_t s, void **out_data, uint64_t *out_length)
{
    static const char fn[] = "tqv_stream_read";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_SFHEAD_READ)) || (err = need_read_mode(fn, s)))
        return leave(s, fn, err);
    if (s->use_asdf) {
        uint32_t type = 0;
        err = tqv_stream_asdf_read(s, &type, out_data, out_length);
        return leave(s, fn, err);
    }
    *out_length = ~uint64_t{0};
    // Once the closing flag has been read, the next item in the XDR is the checksum. Reading on
    // would take it for another flag.
    if (s->at_end) {
        *out_length = 0;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_END_OF_DATA, 23845,
                            "The EOF has been reached."));
    }
    // In the bucket format each bucket follows a true flag, and a false flag ends the data. Two
    // buckets are read as true, bucket, true, bucket, false, so it takes three calls to reach
    // END_OF_DATA.
    bool_t more = 0;
    if (!__qjmo_xdr_bool(s->XDR, &more))
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_XDR, 23850,
                            "The 'more' flag could not be XDR'd from the stream."));
    if (!more) {
        s->at_end = 1;
        *out_length = 0;
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_END_OF_DATA, 23845,
                            "The EOF has been reached."));
    }
    // Goes in as the largest bucket accepted and comes back as the actual length.
    uint32_t len = TQV_STREAM_BUCKET_MAX;
    // The returned pointer is what counts; don't assume that it equals bucket_buf. The block is
    // only good until the next read.
    char *p = xdr_fastbytes(s->XDR, s->bucket_buf, &len);
    if (!p)
        return leave(s, fn,
                     raise2(fn, TQV_AREA_STREAM, TQV_ERR_XDR, 23851,
                            "The data could not be XDR'd from the stream."));
    *out_data = p;
    *out_length = len;
    return leave(s, fn, nullptr);
}

// Fills the caller's buffer across block borders and keeps the unused rest of a block for the next
// call. Example with blocks of 5 and 3 bytes and a length of 6: the first call copies 5 + 1, the
// second returns the remaining 2 with no error, and the third reports END_OF_DATA. A direct
// tqv_stream_read() in between would skip the cached bytes and may reuse their memory.
tqv_error_t tqv_stream_fill_buffer(tqv_stream_t s, void *buffer, uint64_t length,
                                   uint64_t *out_length)
{
    static const char fn[] = "tqv_stream_fill_buffer";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if ((err = need_state(fn, s, TQV_STREAM_SFHEAD_READ)) || (err = need_read_mode(fn, s)))
        return leave(s, fn, err);
    *out_length = 0;
    auto *dst = static_cast<unsigned char *>(buffer);
    while (*out_length < length) {
        // Cached bytes are used up before another block is read. An empty block leaves cbytes at
        // 0, so the loop simply reads the next one.
        if (s->cbytes) {
            const uint64_t n = std::min(length - *out_length, s->cbytes);
            std::memcpy(dst + *out_length, s->cache_ptr, n);
            s->cache_ptr += n;
            *out_length += n;
            // Counts bytes delivered by this function over all its calls; blocks taken directly
            // with tqv_stream_read() are not included.
            s->runcount += n;
            s->cbytes -= n;
            if (!s->cbytes)
                forget_cache(s);
            continue;
        }
        void *block = nullptr;
        uint64_t got = 0;
        err = tqv_stream_read(s, &block, &got);
        if (err) {
            // Running out after some bytes were copied is a short read, not an error, so the error
            // is dropped. The end mark stays set, and the next call reports the end with a length
            // of 0. Other errors are passed on, with *out_length still telling how much was
            // copied.
            if (err->code == TQV_ERR_END_OF_DATA && *out_length) {
                tqv_error_destroy(err);
                err = nullptr;
            }
            break;
        }
        s->cache = s->cache_ptr = static_cast<unsigned char *>(block);
        s->cbytes = got;
    }
    return leave(s, fn, err);
}

// Reads the checksum that follows the body and hands it out without comparing it to anything;
// checksum_out may be null. The caller must have read to END_OF_DATA first, since the XDR would
// otherwise still stand inside the body. The state stays SFHEAD_READ.
tqv_error_t tqv_stream_end_restore_file(tqv_stream_t s, uint32_t *checksum_out)
{
    static const char fn[] = "tqv_stream_end_restore_file";
    if (!s)
        return raise2(fn, TQV_AREA_STREAM, TQV_ERR_INVALID, 23848,
                      "The TQV stream handle is NULL.");
    tqv_logger_entry_msg(s->logger, fn);
    tqv_error_t err = need_state(fn, s, TQV_STREAM_SFHEAD_READ);
    if (!err) {
        uint32_t sum = 0;
        if (!xdr_checksum(s->XDR, &sum))
            err = raise2(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 67863,
                         "We could not read the checksum.");
        else if (checksum_out)
            *checksum_out = sum;
    }
    return leave(s, fn, err);
}

// Only an opened media daemon restore needs the full shutdown; the other modes just close their
// file, if they have one. Closing twice is harmless, because a CLOSED stream takes the short path.
tqv_error_t tqv_stream_close(tqv_stream_t s)
{
    static const char fn[] = "tqv_stream_close";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if (s->mode == TQV_STREAM_MODE_MMD_RESTORE && s->state != TQV_STREAM_CLOSED &&
        s->state != TQV_STREAM_INIT) {
        err = close_mmd_restore(s);
        // After a failed shutdown the stream is in ERROR, and check() refuses further calls; what
        // remains is tqv_stream_destroy().
        s->state = err ? TQV_STREAM_ERROR : TQV_STREAM_CLOSED;
        return leave(s, fn, err);
    }
    close_file(s);
    s->state = TQV_STREAM_CLOSED;
    return leave(s, fn, nullptr);
}

// Accepts a stream in any state, or null. An open stream is closed first, and an error from that
// is logged and dropped, as there is no way to return it.
void tqv_stream_destroy(tqv_stream_t s)
{
    if (!s)
        return;
    // ERROR is left out because tqv_stream_close() would only refuse it.
    if (s->state != TQV_STREAM_CLOSED && s->state != TQV_STREAM_INIT &&
        s->state != TQV_STREAM_ERROR) {
        tqv_error_t err = tqv_stream_close(s);
        if (err) {
            tqv_logger_ascii_msg(s->logger, err);
            tqv_error_destroy(err);
        }
    }
    close_file(s);
    fhandle_end(&s->f);
    // Freeing the replies has to wait until after the close, which takes the stream id for
    // mm_rend() from rs_reply. After a close they are zeroed, so this mainly serves starts that
    // failed partway.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply),
                    static_cast<void *>(&s->rs_status));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply),
                    static_cast<void *>(&s->rs_reply));
    free(s->asdf_buf_header);
    std::memset(s, 0, sizeof *s);
    free(s);
}

// Bypasses check(), so a null stream or one in the ERROR state can be dumped too. It only reads
// fields and prints pointers as addresses, without following them.
void tqv_stream_dump(tqv_stream_t s, tqv_logger_t logger, const char *prefix)
{
    if (!logger)
        return;
    tqv_logger_dump_msg(logger, prefix, "<tqv_stream_t> (0x%p)", static_cast<void *>(s));
    tqv_logger_dump_push_tab(logger);
    if (!s) {
        tqv_logger_dump_msg(logger, prefix, "NULL");
    } else {
        tqv_logger_dump_msg(logger, prefix, "mode: %d\n", s->mode);
        tqv_logger_dump_msg(logger, prefix, "state: 0x%x\n", static_cast<unsigned>(s->state));
        tqv_logger_dump_msg(logger, prefix, "XDR: 0x%p\n", static_cast<void *>(s->XDR));
        tqv_logger_dump_msg(logger, prefix, "f {");
        tqv_logger_dump_push_tab(logger);
        tqv_logger_dump_msg(logger, prefix, "fd: %d", s->f.fd);
        tqv_logger_dump_msg(logger, prefix, "retcode: %d", s->f.status);
        tqv_logger_dump_msg(logger, prefix, "bucketless: %d", s->f.bucketless);
        tqv_logger_dump_pop_tab(logger);
        tqv_logger_dump_msg(logger, prefix, "}\n");
        tqv_logger_dump_msg(logger, prefix, "compression: %d", s->compression);
        tqv_logger_dump_msg(logger, prefix, "crc: %d\n", s->crc);
        tqv_logger_dump_msg(logger, prefix, "asdf_type: %u", s->asdf_type);
        tqv_logger_dump_msg(logger, prefix, "asdf_header: 0x%p",
                            static_cast<void *>(s->asdf_header));
        tqv_logger_dump_msg(logger, prefix, "asdf_buf_header: 0x%p",
                            static_cast<void *>(s->asdf_buf_header));
        tqv_logger_dump_msg(logger, prefix, "asdf_buf: 0x%p\n", static_cast<void *>(s->asdf_buf));
        tqv_logger_dump_msg(logger, prefix, "save_time: %lu",
                            static_cast<unsigned long>(s->save_time));
        tqv_logger_dump_msg(logger, prefix, "use_asdf: %d", s->use_asdf);
        tqv_logger_dump_msg(logger, prefix, "runcount: %lu",
                            static_cast<unsigned long>(s->runcount));
        tqv_logger_dump_msg(logger, prefix, "cache: 0x%p", static_cast<void *>(s->cache));
        tqv_logger_dump_msg(logger, prefix, "cache_ptr: 0x%p", static_cast<void *>(s->cache_ptr));
        tqv_logger_dump_msg(logger, prefix, "cbytes: %lu\n", static_cast<unsigned long>(s->cbytes));
        tqv_logger_dump_msg(logger, prefix, "logger: 0x%p\n", static_cast<void *>(s->logger));
    }
    // Matches the push made before the null test, so the indentation is restored whichever branch
    // ran.
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, prefix, "</tqv_stream_t>");
}

// Save-file session bookkeeping: index entries, media marks, checkpoints, continuation, ranges.
#include "qvr/lib/savestream/sfbooks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <arpa/inet.h>

#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// A thread's books; the names they own go with the thread, whose session
// may end without clearing them.
struct Thread_books {
    sf_books_t books{};
    ~Thread_books()
    {
        std::free(books.ssid_copy);
        std::free(books.client);
        std::free(books.basename);
        std::free(books.name);
    }
};
thread_local Thread_books Own_books;
// Most path bytes getlr_checked looks up; its buffer adds two bytes for a separator and the
// terminating NUL.
constexpr size_t Path_max = 12288;
constexpr size_t Name_max = 255;

void post(errinfo *e)
{
    msg_post(MSG_STDERR, e);
}
const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Holds the caller's table by pointer, not a copy, so the table has to outlive its use by any
// thread.
std::atomic<const sf_direct_calls *> Direct_calls{nullptr};

// The table is loaded once, so the tests and the call use the same one even if another thread
// replaces it meanwhile. No table or no callback means it cannot flush.
bool direct_can_flush(qvr_t *t)
{
    const sf_direct_calls *c = Direct_calls.load();
    return c && c->can_flush && c->can_flush(t);
}

// A missing callback counts as failure, which makes gen_ctxstatus mark a direct save as failed.
bool direct_save_done(void *save_context, int commit)
{
    const sf_direct_calls *c = Direct_calls.load();
    return c && c->save_done && c->save_done(save_context, commit);
}

// Without a control callback each operation fails, so callers treat a stream that cannot be pushed
// as a media failure.
bool ctl(sf_books_t *b, int op, void *arg)
{
    return b->ctl && b->ctl(b->ctl_handle, op, arg);
}

// Rounds up: 0 gives 0, 1 and 1024 give 1, 1025 gives 2.
uint64_t kb_up(uint64_t bytes)
{
    return (bytes + 1023) / 1024;
}

// Whether the entry just built ends a checkpoint; an error of the decision.
bool want_checkpoint(qvr_t *t, sf_books_t *b, saverec *rec, errinfo **err)
{
    *err = nullptr;
    // Mode 1 checkpoints after each file, mode 2 after directories or when the index is about to
    // flush anyway, and other modes never do.
    switch (t->sc.sc_cr_mode) {
    case 1:
        // A direct save waits until either the direct side can flush or the index will flush on
        // its own.
        if (b->dfa && !direct_can_flush(t) && !qvr_index_will_flush(rec)) {
            DPRINTF(5, "CPR with DFA: delaying index flush\n");
            return false;
        }
        return true;
    case 2: {
        if (qvr_index_will_flush(rec))
            return true;
        uca *o = uca_alloc();
        if (!o) {
            *err = msg_create(73961, 25002, "Unable to decode client attributes.");
            return true;
        }
        // Attributes are examined only after they decode. On failure the error is left in err, and
        // sf_end decides whether it forces a checkpoint.
        bool ok = uca_get(rec, o);
        bool dir = ok && uca_is_dir(o);
        uca_free(o);
        if (!ok)
            *err = msg_create(73961, 25002, "Unable to decode client attributes.");
        return dir;
    }
    default:
        return false;
    }
}

// Retryable errors are code -13 or those whose thousands digit is 3: 13005 / 1000 is 13, which
// ends in 3, while 5000 gives 5 and is final.
bool busy(const errinfo *e)
{
    return e && (e->code == -13 || (std::abs(e->code) / 1000) % 10 == 3);
}

// Starts the continuing save set at the storage daemon.
errinfo *start_new_set(qvr_t *t, sf_books_t *b)
{
    // Kept because the counter is zeroed below, while the request still has to report the old
    // set's file count.
    uint64_t old_files = t->sc.sc_nfiles;
    DPRINTF(2, "%s: save set size is %llu KB, %llu file(s)\n", b->name ? b->name : "",
            static_cast<unsigned long long>(kb_up(t->sc.sc_offset)),
            static_cast<unsigned long long>(old_files));
    // Each finished set is rounded up to whole KB before it is added, so the running total can
    // slightly exceed the exact byte count.
    b->kbytes += kb_up(t->sc.sc_offset);
    b->total_files += old_files;
    t->sc.sc_nfiles = 0;
    // Must come before the offset restarts, since what is pushed here belongs to the old set. If
    // errno is 0 the failure is reported as EIO.
    if (!ctl(b, SF_CTL_PUSH, nullptr)) {
        t->sc.sc_mm_failed = 1;
        return err_set(1, errno ? errno : EIO);
    }
    // The stream's counter restarts with the new save set.
    t->sc.sc_offset = 0;
    DPRINTF(1, "%s: total size is %llu KB, %llu files, continuing\n", b->name ? b->name : "",
            static_cast<unsigned long long>(b->kbytes),
            static_cast<unsigned long long>(b->total_files));
    b->contnum++;
    char name[Name_max + 1];
    // Built from basename rather than the current name, so numbers do not pile up: /home becomes
    // <1>/home, then <2>/home.
    std::snprintf(name, sizeof name, "<%u>%s", b->contnum, b->basename ? b->basename : "");
    std::free(b->name);
    b->name = strdup(name);

    ss_t req{};
    // One second later than the set being left, so each continuation has its own save time. The
    // session takes it over only once the start succeeds.
    req.ss_time = t->sc.sc_savetime + 1;
    req.ss_host = b->client;
    req.ss_name = b->name;
    req.ss_level = b->level;
    req.ss_nfiles = old_files;
    // The expiry is absolute but the request wants a duration. An expiry that is not later leaves
    // 0 instead of wrapping around in the unsigned field.
    if (b->expiry > req.ss_time)
        req.ss_retent = static_cast<uint32_t>(b->expiry - req.ss_time);
    attr *attrs = nullptr;
    if (t->jobid) {
        char job[16];
        std::snprintf(job, sizeof job, "%u", t->jobid);
        attrlist_set(&attrs, "job id", job);
    }
    // Goes in as the old save set's id; after a successful call its value is taken as the new
    // set's id.
    qjui_t id = b->ssid;
    errinfo *err = nullptr;
    // There is no retry limit: the loop ends on success, on an error that is not busy, or when
    // Quit is set.
    for (;;) {
        err = mm_job_sstart(t->qvr_mm_handle, &req, 0, &id, attrs);
        if (!busy(err) || Quit)
            break;
        DPRINTF(1, "%s:%s continued mm_sstart retrying: %s\n", b->client ? b->client : "",
                b->basename ? b->basename : "", text_of(err));
        snooze(SSCONT_RETRY_SECS);
    }
    attrlist_free(attrs);
    if (err) {
        errinfo *e = msg_create(86959, err->code, "%s:%s continued save start failed: %s\n",
                                ARGDESC_STRING, b->client ? b->client : "", ARGDESC_STRING,
                                b->basename ? b->basename : "", ARGDESC_ERRSTR, text_of(err));
        err_free(err);
        post(e);
        t->sc.sc_mm_failed = 1;
        return e;
    }
    // Allocated before the books change, so on failure they still hold the old id. The message
    // therefore names the id of the set just started.
    auto *copy = static_cast<qjui_t *>(std::malloc(sizeof(qjui_t)));
    if (!copy) {
        t->sc.sc_mm_failed = 1;
        char idtext[QJUI_STRING_SIZE] = {};
        qjui_to_strn(&id, idtext, sizeof idtext, 0);
        errinfo *e = msg_create(100349, 12000 + ENOMEM,
                                "Save-set ID '%s' for %s:%s continued save start failed: %s\n",
                                ARGDESC_STRING, idtext, ARGDESC_STRING, b->client ? b->client : "",
                                ARGDESC_STRING, b->basename ? b->basename : "", ARGDESC_ERRSTR,
                                std::strerror(ENOMEM));
        post(e);
        return e;
    }
    *copy = id;
    std::free(b->ssid_copy);
    b->ssid_copy = copy;
    b->ssid = id;
    // The stream's records name their save set: from here on the new one.
    if (t->sc.sc_xdr.x_public && !b->dfa)
        *static_cast<qjui_t *>(t->sc.sc_xdr.x_public) = id;
    // Stored back so that a further continuation counts on from this time.
    t->sc.sc_savetime = req.ss_time;
    char idtext[QJUI_STRING_SIZE] = {};
    qjui_to_strn(&id, idtext, sizeof idtext, 0);
    DPRINTF(1, "%s: continuing with ssid %s and save time %lld\n", b->name, idtext,
            static_cast<long long>(t->sc.sc_savetime));
    return nullptr;
}

// The three hooks only adapt the session's callback signatures to the functions below and turn
// bool into bool_t.
bool_t hook_start(sfhead *h)
{
    return sf_start(h) ? TRUE : FALSE;
}
bool_t hook_end(XDR *)
{
    return sf_end() ? TRUE : FALSE;
}
bool_t hook_cutoff(XDR *xdrs)
{
    return check_ss_cutoff(xdrs) ? TRUE : FALSE;
}

}  // namespace

void sf_set_direct_calls(const sf_direct_calls *calls)
{
    Direct_calls.store(calls);
}

// The pointer refers to the calling thread's own books and is valid only while that thread lives.
sf_books_t *qvr_getsc()
{
    return &Own_books.books;
}

// The names are freed before the reset, which would otherwise lose the only pointers to them.
void sf_books_clear()
{
    std::free(Own_books.books.ssid_copy);
    std::free(Own_books.books.client);
    std::free(Own_books.books.basename);
    std::free(Own_books.books.name);
    Own_books.books = sf_books_t{};
}

// Copies the session's settings, so the session must be filled in first. Totals and the
// continuation number are not reset here; sf_books_clear does that.
void sf_books_open()
{
    qvr_t *t = get_qvr_t_varp();
    sf_books_t *b = qvr_getsc();
    b->save_session = 1;
    b->ssid = t->sc.qvr_ssid;
    b->cutoff = t->sc.sc_cutoff;
    b->level = t->sc.sc_level;
    b->expiry = t->sc.sc_retention;
    b->dfa = t->dfa_save ? 1 : 0;
    // Frees the previous text first, so opening again is possible; a null text leaves the slot
    // null.
    auto own = [](char **slot, const char *text) {
        std::free(*slot);
        *slot = text ? strdup(text) : nullptr;
    };
    own(&b->client, t->sc.qvr_idxname);
    own(&b->basename, t->sc.ssname_long);
    own(&b->name, t->sc.ssname_long);
}

// The start and end hooks go into the calling thread's session, so this has to run on the thread
// that saves.
void sf_books_attach()
{
    qvr_t *t = get_qvr_t_varp();
    t->sc.sf_start_hook = hook_start;
    t->sc.sf_end_hook = hook_end;
    Asdf_ss_cutoff = hook_cutoff;
}

int snooze(unsigned seconds)
{
    for (unsigned s = 0; s < seconds; ++s)
        qj_sleep_ms(1000);
    return 0;
}

bool sf_start(sfhead *head)
{
    sf_books_t *b = qvr_getsc();
    // The copy shares the header's pointers, so its file name must last until sf_end. When sscont
    // encodes the books' own header, head is already &b->cur and the copy is skipped.
    if (head && head != &b->cur)
        b->cur = *head;
    get_qvr_t_varp()->sc.sc_nfiles++;
    return true;
}

bool sf_end()
{
    qvr_t *t = get_qvr_t_varp();
    sf_books_t *b = qvr_getsc();
    saverec *rec = &b->cur.sf_saverec;
    // The entry is identified by its start position, and its size is the distance written since:
    // start 1000 and offset 5000 give 4000.
    rec->sr_id = t->qvr_sf_start_pos;
    rec->sr_size = t->sc.sc_offset - t->qvr_sf_start_pos;
    DPRINTF(2, "off %llu len %llu file #%llu %s\n", static_cast<unsigned long long>(rec->sr_id),
            static_cast<unsigned long long>(rec->sr_size),
            static_cast<unsigned long long>(t->sc.sc_nfiles),
            rec->sr_filename ? rec->sr_filename : "");

    b->since_mark += rec->sr_size;
    // No mark is made while sscont is closing the set. The count is then kept and carries over to
    // later files.
    if (!b->cutoff_busy && b->since_mark > Mark_interval) {
        if (b->immediate) {
            // Data is pushed before the mark, so the mark does not run ahead of what was sent.
            immediate_mark(t);
        } else if (ctl(b, SF_CTL_PUSH, nullptr)) {
            if (errinfo *err = mm_mark(t->qvr_mm_handle, &b->ssid, t->sc.sc_nfiles)) {
                // Only the first media failure is posted; the flag stays set and keeps later ones
                // quiet. sf_end itself does not fail for it, but the next check_ss_cutoff does.
                if (!t->sc.sc_mm_failed) {
                    post(msg_create(4217, 55000, "mm mark failed\n"));
                    post(err);
                }
                t->sc.sc_mm_failed = 1;
            }
        } else {
            if (!t->sc.sc_mm_failed)
                post(msg_create(4216, 55000, "mm failed\n"));
            t->sc.sc_mm_failed = 1;
        }
        // Reset even after a failure, so the next attempt waits for another full interval.
        b->since_mark = 0;
    }

    errinfo *err = nullptr;
    if (t->sc.index_handle && t->sc.sc_store_index && !Quit) {
        errinfo *why = nullptr;
        bool checkpoint = want_checkpoint(t, b, rec, &why);
        // The type is code / 10000 and the errno is code % 1000. An EINVAL of type 1 is ignored;
        // the decode error 25002 gives 2 and 2, so it is posted and forces a checkpoint.
        if (why && !(why->code % 1000 == EINVAL && why->code / 10000 == 1)) {
            post(why);
            checkpoint = true;
        }
        bool store = true;
        // Media data is flushed before the entry is stored, so a checkpointed entry does not refer
        // to data still in a buffer. If this fails the entry is not stored.
        if (checkpoint && (err = qvr_mm_chunk_flush()) != nullptr)
            store = false;
        if (store) {
            // Measured once per session. If a store takes 300 bytes of buffer and the record's own
            // length is 260, the overhead is 40.
            bool measure = t->sc.sc_cr_mode != 0 && !t->sc.sc_cr_overhead_known;
            uint32_t space = measure ? index_buffer_space_left() : 0;
            err = index_store(t->sc.index_handle, rec, 0);
            if (err) {
                t->sc.sc_index_failed = 1;
            } else {
                if (measure) {
                    t->sc.sc_cr_overhead = index_buffer_space_diff(space) - index_rec6_length(rec);
                    t->sc.sc_cr_overhead_known = 1;
                }
                // Flushed after the store, so the checkpoint includes this file's own entry.
                if (checkpoint)
                    err = qvr_index_xdr_flush();
            }
        }
    }
    if (err) {
        post(err);
        return false;
    }
    return true;
}

bool check_ss_cutoff(XDR *xdrs)
{
    qvr_t *t = get_qvr_t_varp();
    sf_books_t *b = qvr_getsc();
    // Tested first, because sscont answers an earlier failure with null, which would look like
    // success below.
    if (t->sc.sc_mm_failed)
        return false;
    // A cutoff of 0 means no limit. Reaching the cutoff exactly is enough: with 1000, offset 999
    // goes on and 1000 starts a new set, whose offset restarts at 0.
    if (b->dfa || b->index_dump || !b->save_session || b->cutoff == 0 ||
        t->sc.sc_offset < b->cutoff)
        return true;
    if (errinfo *err = sscont(xdrs, false)) {
        errinfo *e = msg_create(72829, err->code, "Failed to continue save set: %s\n",
                                ARGDESC_ERRSTR, text_of(err));
        post(e);
        err_free(e);
        err_free(err);
        return false;
    }
    return true;
}

// Returns null on success but also when the session had already failed, so a caller must look at
// sc_mm_failed as well. The caller owns a returned error.
errinfo *sscont(XDR *xdrs, bool free_name)
{
    qvr_t *t = get_qvr_t_varp();
    sf_books_t *b = qvr_getsc();
    if (t->sc.sc_mm_failed) {
        DPRINTF(2, "sscont returning failure\n");
        return nullptr;
    }
    DPRINTF(2, "Doing cut off for %s at %llu bytes\n", b->name ? b->name : "",
            static_cast<unsigned long long>(t->sc.sc_offset));
    b->cutoff_busy = 1;
    errinfo *result = nullptr;
    // Ends the current file's part inside the old set, so its index entry is written with the old
    // offsets before they restart.
    if (!sf_end()) {
        result = msg_create(72830, 5000, "Failed to truncate continued save set\n");
    } else {
        // Outlives the call because the record keeps pointing at it when free_name is false. It is
        // filled before start_new_set so that it names the set being left.
        static thread_local char contname[128];
        std::snprintf(contname, sizeof contname,
                      "<continued save file from ssid %9lu, savetime %9lld>",
                      static_cast<unsigned long>(ssid_to_ssid5(&b->ssid)),
                      static_cast<long long>(t->sc.sc_savetime));
        result = start_new_set(t, b);
        saverec *rec = &b->cur.sf_saverec;
        // With free_name the record owns its memory, so that is released and the new name is
        // malloc'd for a later XDR free. Otherwise the pointers are borrowed and are only
        // replaced.
        if (free_name) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), rec);
            rec->sr_filename = strdup(contname);
        } else {
            rec->sr_filename = contname;
        }
        // Clears what described the interrupted file, so the continuation header carries none of
        // its identity or attributes.
        std::memset(&rec->sr_fid, 0, sizeof rec->sr_fid);
        rec->sr_ar = nullptr;
        rec->sr_catype = CATYPE_CONTINUED;
        std::memset(&rec->sr_cattr, 0, sizeof rec->sr_cattr);
        uint64_t files = t->sc.sc_nfiles;
        // Encoded even when the new set failed to start. If the encoding fails too, the earlier
        // error is posted and this one is returned in its place.
        if (!xdr_sfhead(xdrs, &b->cur)) {
            if (result) {
                post(result);
                err_free(result);
            }
            result = msg_create(72831, 25001,
                                "Failed to XDR encode arguments for continued save set\n");
        } else if (!result) {
            // The header's start hook counted it as a file: it is none.
            t->sc.sc_nfiles = files;
        }
    }
    b->cutoff_busy = 0;
    if (result)
        t->sc.sc_mm_failed = 1;
    return result;
}

// Without final it only computes the figures and leaves the stream alone. A null b stands for the
// calling thread's books.
void gen_ctxstatus(sf_books_t *b, sf_ctxstatus *status, bool final)
{
    qvr_t *t = get_qvr_t_varp();
    if (!b)
        b = qvr_getsc();
    *status = sf_ctxstatus{};
    if (final) {
        if (b->ctl)
            ctl(b, SF_CTL_POSITION, nullptr);
        bool omit;
        // When this attribute exists it decides alone, together with the device, and by_proxy is
        // not consulted. The first value is compared without regard to case, the device name
        // exactly.
        attr *vm = attrlist_find(b->attrs, "*vmvane_backup");
        if (vm) {
            attr *dev = attrlist_find(b->attrs, "*backup_device");
            omit = vm->values && strcasecmp(vm->values->text, "Yes") == 0 && dev && dev->values &&
                   std::strcmp(dev->values->text, "Stovane") == 0;
            if (omit)
                DPRINTF(5, "Not writing the final \"no_more_files\" bool for vmvane backups "
                           "to ZVR\n");
        } else {
            omit = b->by_proxy != 0;
        }
        if (!omit) {
            // The false flag ends the list of files for a reader. It is pushed at once so that it
            // does not stay in the buffer; a stream without operations counts as a failure.
            bool_t more = FALSE;
            if (!t->sc.sc_xdr.x_ops || !__qjmo_xdr_bool(&t->sc.sc_xdr, &more) ||
                !ctl(b, SF_CTL_PUSH, nullptr))
                t->sc.sc_mm_failed = 1;
        }
        // Comes last, so a failure of the closing flag or its push turns the commit into 0.
        if (b->dfa && !direct_save_done(nullptr, t->sc.sc_mm_failed ? 0 : 1))
            t->sc.sc_mm_failed = 1;
    }
    // From the stream's set-up; a session never set up has taken no time.
    const int64_t now = static_cast<int64_t>(qj_time(nullptr));
    const int64_t start = t->sc.sc_start_time;
    status->elapsed = start > 0 && now > start ? static_cast<uint64_t>(now - start) : 0;
    status->files = b->total_files + t->sc.sc_nfiles;
    uint64_t bytes = t->sc.sc_offset;
    // The sign tells the unit. An uncontinued save of up to 2147483647 bytes is given in bytes;
    // otherwise the value is negative KB: 2147483648 bytes gives -2097152, and 10 KB of earlier
    // sets plus 1500 bytes gives -12.
    if (b->kbytes == 0 && bytes <= 2147483647ull)
        status->size = static_cast<int64_t>(bytes);
    else
        status->size = -static_cast<int64_t>(b->kbytes + kb_up(bytes));
    // Books that no continuation named name the session's client and set.
    DPRINTF(1, "%s:%s size %llu KB, %llu file(s), took %3llu min %3llu sec\n",
            b->client ? b->client : t->sc.qvr_idxname, b->basename ? b->basename : t->sc.ssname,
            static_cast<unsigned long long>(b->kbytes + kb_up(bytes)),
            static_cast<unsigned long long>(status->files),
            static_cast<unsigned long long>(status->elapsed / 60),
            static_cast<unsigned long long>(status->elapsed % 60));
}

namespace {

// Whether a lookup's error is the index's "no such path" rather than an index
// or server that did not answer. Through the server its answers stay answers
// (only the call's failure is not one); the index session answers a missing
// path with ENOENT and nothing else.
bool lookup_missing(const errinfo *err)
{
    // The reference error is built with err_set so that both codes have the same encoding. If it
    // cannot be built, the answer is false and the lookup counts as failed.
    if (get_qvr_t_varp()->direct) {
        errinfo *enoent = err_set(ERR_TYPE_SYSTEM, ENOENT);
        const bool same = enoent && enoent->code == err->code;
        err_free(enoent);
        return same;
    }
    return err->code / 10000 != ERR_TYPE_RPC;
}

}  // namespace

// On LOOKUP_FOUND the record in reply passes to the caller, who frees it. Null arguments give
// LOOKUP_MISSING, not LOOKUP_FAILED.
lookup_result getlr_checked(const char *path, int qualifier, qvr_lookup_reply *reply)
{
    if (!path || !reply)
        return LOOKUP_MISSING;
    char buf[Path_max + 2];
    size_t n = strnlen(path, Path_max);
    std::memcpy(buf, path, n);
    buf[n] = '\0';
    *reply = qvr_lookup_reply{};
    errinfo *err = qvr_lookup_path(buf, qualifier, reply);
    if (err) {
        const bool missing = lookup_missing(err);
        err_free(err);
        char sep = qvr_dirsep();
        // An index that did not answer says nothing about the path, so the second form is not
        // tried.
        if (!missing)
            return LOOKUP_FAILED;
        // The path already ends in a separator, so there is no other form to try. The n > 0 test
        // keeps an empty path from reading before the buffer.
        if (n > 0 && buf[n - 1] == sep)
            return LOOKUP_MISSING;
        // Tries the directory form: /home/user becomes /home/user/. This happens only after an
        // error; a reply with status 1 gets no second try.
        buf[n] = sep;
        buf[n + 1] = '\0';
        *reply = qvr_lookup_reply{};
        err = qvr_lookup_path(buf, qualifier, reply);
        if (err) {
            const bool again = lookup_missing(err);
            err_free(err);
            return again ? LOOKUP_MISSING : LOOKUP_FAILED;
        }
    }
    if (reply->status != 1 && reply->rec)
        return LOOKUP_FOUND;
    // Status 1 means not found even if a record came along, so it is released here: first what it
    // points to, then the record itself.
    if (reply->rec) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), reply->rec);
        std::free(reply->rec);
        reply->rec = nullptr;
    }
    return LOOKUP_MISSING;
}

// Folds a failed lookup into false; a caller that must tell it from a missing path uses
// getlr_checked.
bool getlr(const char *path, int qualifier, qvr_lookup_reply *reply)
{
    return getlr_checked(path, qualifier, reply) == LOOKUP_FOUND;
}

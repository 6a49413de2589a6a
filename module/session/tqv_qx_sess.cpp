// The module server session: one save set to or one restore from the storage daemon, with its job.
#include "module/session/tqv_qx_sess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <unistd.h>

#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "module/session/module_peers.h"
#include "module/app/tqv_client.h"
#include "module/log/tqv_mask.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/retry_run.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

// A null passed for %s is undefined in C's own formatting, so the dumps and job reports pass the
// word NULL instead.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// Null and empty text both give null, so callers need only one test for a name that was not
// supplied. Otherwise the result is a strdup() copy that its holder must free().
char *dup_text(const char *s)
{
    return s && *s ? strdup(s) : nullptr;
}

// Renders the record into a buffer that each thread has for itself and returns that buffer. The
// next call on the same thread overwrites it, so use the text at once and never take two results
// in one log call. Null gives an empty string, and text longer than the buffer is cut.
const char *err_text(const errinfo *e)
{
    static thread_local char buf[MSGTEXT_BUF_SIZE];
    buf[0] = 0;
    if (!e)
        return buf;
    rendered_msgs *r = msg_render(const_cast<errinfo *>(e), "C");
    if (r && r->text)
        snprintf(buf, sizeof buf, "%s", r->text);
    // The text was copied out above, so the rendered form can go before the return.
    free_rendered_msgs(&r);
    return buf;
}

// Builds an error whose message record has its own number and rc: code goes into the tqv error, rc
// into the errinfo attached to it.
template <typename... Args>
tqv_error_t raise_rc(const char *fn, int64_t code, int rc, int msgnum, const char *format,
                     const Args &...args)
{
    // No_mem_err is a single shared object, so it is returned as it is; attaching a record would
    // change it for its other users.
    tqv_error_t err = tqv_error_create(fn, TQV_AREA_SESSION, code);
    if (err == &No_mem_err)
        return err;
    errinfo *record = msg_create(msgnum, rc, format, args...);
    tqv_error_set_errinfo(err, record);
    return err;
}

// Posts the message (flag 8) with the cause after it; the error carries the message.
tqv_error_t posted(const char *fn, int64_t code, int msgnum, const char *text, const errinfo *cause)
{
    // The text goes in as an argument to "%s" rather than as the format, because callers build it
    // from server messages, which may hold percent signs.
    errinfo *m = msg_create(msgnum, 0, "%s", ARGDESC_STRING, text);
    msg_post(8, m);
    if (cause)
        msg_post(8, const_cast<errinfo *>(cause));
    return tqv_error_from_errinfo(fn, TQV_AREA_SESSION, code, m);
}

// The start's tries ended by the receive deadline: the cause after the
// deadline, posted as the count's end is.
tqv_error_t deadline_passed(const char *fn, const rpc_retry_run &run, const errinfo *cause)
{
    const std::string text = "The tries of qvr_start() ended, " + run.passed_text() + ".";
    // cause may be null here: a qvr_start() that succeeded without enabling direct save has no
    // error record, and posted() then posts the message alone.
    return posted(fn, TQV_ERR_RETRIES, 0, text.c_str(), cause);
}

// The gate that nearly every public call passes first. It wants a client name in each mode, but a
// server name only once a mode is set and the session is not server independent. It also refuses a
// handle whose mode and info block disagree, such as save mode with a restore_info. Null means the
// handle may be used.
tqv_error_t check(const char *fn, tqv_qx_sess_t s)
{
    if (!s)
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23879,
                               "The QX session handle is NULL.");
    if (s->mode != TQV_MOD_NONE && !s->server_independent && (!s->server || !*s->server))
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23880,
                               "The QX server name is NULL.");
    if (!s->client || !*s->client)
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23881,
                               "The QX client name is NULL.");
    if (s->mode != TQV_MOD_NONE && s->mode != TQV_MOD_SAVE && s->mode != TQV_MOD_RECOVER)
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23882,
                               "The 'mode' is invalid: %d", ARGDESC_INT, inttostr(s->mode));
    if (s->mode == TQV_MOD_SAVE && s->restore_info)
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23883,
                               "The QX session handle is initialized for restore during a backup.");
    if (s->mode == TQV_MOD_RECOVER && s->backup_info)
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23884,
                               "The QX session handle is initialized for backup during a restore.");
    return nullptr;
}

// Logs the exit and hands err back, so a method can return through it in one expression. It
// accepts a null session and then passes a null logger.
tqv_error_t leave(tqv_qx_sess_t s, const char *fn, tqv_error_t err)
{
    tqv_logger_exit_msg(s ? s->logger : nullptr, fn, err);
    return err;
}

// Decides whether a failed save still gets its qvr_end() call. An error in save mode clears
// call_qvr_end, and tqv_qx_sess_close() then leaves the call out; a nonzero skip_qvr_end_on_error
// keeps the flag as it was. Restores and a null err pass through unchanged.
tqv_error_t note_error(tqv_qx_sess_t s, tqv_error_t err)
{
    if (err && !s->skip_qvr_end_on_error && s->mode == TQV_MOD_SAVE)
        s->call_qvr_end = 0;
    return err;
}

tqv_error_t already_open(const char *fn, int rc)
{
    return raise_rc(fn, TQV_ERR_INVALID, rc, 23874,
                    "The TQV QX session handle has already been opened.");
}

bool si_attr(const attr *attrs)
{
    return attrlist_hasattr(attrs, "Server independent client direct", "True");
}

// Ends whatever a failed qvr_init() or qvr_start() left behind, so that the next try starts
// afresh. Its own failure is only logged, since the caller already holds the error that matters.
void end_half_open(tqv_qx_sess_t s)
{
    ctxstatus zero{};
    errinfo *e = module_qvr_end(&zero);
    if (e)
        tqv_logger_errinfo_msg(s->logger, e);
}

// Registers the job; a failed registration is logged and the open goes on
// without a job (no completion report is sent then).
void create_job(tqv_qx_sess_t s, int32_t type, const char *job_name)
{
    // A server independent session has no server to register with. job_created stays 0, and
    // destroy_job() then sends no report.
    if (s->server_independent)
        return;
    attr *attrs = nullptr;
    if (!s->scheduled)
        attrlist_set(&attrs, "adhoc job", "True");
    errinfo *e = job_worker_init_with_attrs(s->server, s->client, type,
                                            static_cast<uint32_t>(s->scheduled),
                                            job_name ? job_name : s->job_name, attrs);
    // The list is released on both outcomes, before e is looked at; err_text() below needs only e.
    attrlist_free(attrs);
    if (e)
        tqv_logger_msg(s->logger,
                       "The call to job_worker_init_with_attrs() failed with the error: %s",
                       err_text(e));
    else
        s->job_created = 1;
}

// Opens the server side of a session in the mode the caller has already set. It collects the
// arguments for that mode from backup_info or restore_info, then repeats qvr_init() and
// qvr_start() until direct save is granted, the retry count runs out, the deadline passes or an
// error is not worth retrying. On success call_qvr_end is set, which obliges tqv_qx_sess_close()
// to end the session.
tqv_error_t server_init(tqv_qx_sess_t s)
{
    static const char fn[] = "tqv_qx_sess_server_init";
    tqv_logger_entry_msg(s->logger, fn);
    qvr_t *t = get_qvr_t_varp();
    // The qvr state belongs to the thread, not to the handle, so a second session on the same
    // thread would overwrite the client connection of the first.
    if (t->qvr_clnt)
        return leave(s, fn,
                     tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23885,
                                     "There is already a QX session opened by this thread."));
    t->server_independent = s->server_independent;
    attr *attrs = nullptr;
    tqv_error_t err = nullptr;
    const char *name = nullptr;
    int64_t expiry = -1, browse = -1;
    int32_t level = -1;
    int64_t *savetime = nullptr;
    uint64_t *size = nullptr;
    const char *pool = "unkown";
    char jobid[32] = "";
    if (s->mode == TQV_MOD_SAVE) {
        // A copy is taken because client attributes are added to it below, and the list kept in
        // backup_info must stay as the caller gave it.
        attrs = attrlist_dup(s->backup_info->attrs);
        if (!s->server_independent)
            err = tqv_get_client_attrs(&attrs);
        time_t now = qj_time(nullptr);
        if (!err && now == static_cast<time_t>(-1))
            err = tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_SYSCALL, 23886,
                                  "The current time could not be obtained (%d).", ARGDESC_INT,
                                  inttostr(errno));
        s->backup_info->savetime = now;
        const attr *p = attrlist_find(attrs, "volume pool");
        if (p && p->values)
            pool = p->values->text;
        name = s->backup_info->ss_name;
        expiry = s->backup_info->expiry;
        browse = s->backup_info->browse;
        level = s->backup_info->level;
        // qvr_start() gets the addresses of the fields in backup_info, not of locals, so what it
        // writes there is what the close and the job report read later. backup_info must therefore
        // outlive this call.
        savetime = &s->backup_info->savetime;
        size = &s->backup_info->size;
    } else if (s->mode == TQV_MOD_RECOVER) {
        attrs = attrlist_dup(s->restore_info->attrs);
        if (!s->server_independent) {
            err = tqv_get_client_attrs(&attrs);
            jobid_to_str(t->jobid, jobid, sizeof jobid);
            attrlist_set(&attrs, "job id", jobid);
        }
        name = s->restore_info->restore_user;
    } else {
        err = raise_rc(fn, TQV_ERR_BAD_VALUE, 2, 83861,
                       "Unexpected mode (%d). Expecting MOD_SAVE or MOD_RECOVER.\n", ARGDESC_INT,
                       inttostr(s->mode));
    }
    // Nothing has been started yet at this point, so only the attribute copy needs releasing.
    if (err) {
        attrlist_free(attrs);
        return leave(s, fn, err);
    }
    // Counts retries, not calls: with retries at 5, the first call may be followed by five more,
    // and the sixth failure finds tries_left at 0 and is final. With 0 the first failure is final.
    // With -1 the count never moves, so this test never ends the loop.
    int32_t tries_left = s->retries;
    errinfo *last = nullptr;
    // The tries are one wait: the receive deadline in force ends it, each
    // retry said; -1 retries is no count, the deadline alone.
    rpc_retry_run run("qvrd", s->server, qvr_recv_deadline_sec());
    int32_t retry = 0;
    // Asks the run for one more try and returns false once the deadline has passed. timeout is in
    // seconds and the run takes milliseconds, so the default of 10 becomes 10000. The same count
    // serves both qvr_init() and qvr_start() failures.
    const auto again = [&](const errinfo *cause) {
        if (!run.retry(cause, s->timeout * 1000, ++retry, s->retries))
            return false;
        tqv_logger_msg(s->logger, "%s", run.last_line().c_str());
        if (s->retries != -1)
            --tries_left;
        return true;
    };
    for (;;) {
        errinfo *e = qvr_init(s->server);
        if (e) {
            tqv_logger_errinfo_msg(s->logger, e);
            // Kept for the logging after the loop, which runs when err is set.
            last = e;
            if (tries_left != 0 && tqv_retryable_rpc_err(e)) {
                // The half-open session is ended before the wait, not after it, so nothing is held
                // on the server while this side is idle.
                end_half_open(s);
                tqv_logger_msg(s->logger, "The qvr_init() call failed with the error:\n\t%s",
                               err_text(e));
                if (again(e))
                    continue;
                err = deadline_passed(fn, run, e);
                break;
            }
            err = posted(
                fn, TQV_ERR_CALL_FAILED, 39142,
                "The call to qvr_init() failed.  See error messages that follow for more details.",
                e);
            break;
        }
        // Reset on each pass, so an earlier try's answer cannot be taken for this one's.
        int direct = 0;
        e = qvr_start(s->client, name, s->name_space, s->mode, 0, expiry, savetime, size, level,
                      &attrs, 2, browse, &direct);
        last = e;
        // Both conditions are needed: a start that returns no error but leaves direct at 0 is
        // unusable here and is treated as a failed try.
        if (!e && direct) {
            s->call_qvr_end = 1;
            break;
        }
        if (!e)
            tqv_logger_msg(
                s->logger,
                "Direct save was not enabled by the QX server during the qvr_start() call.");
        // A start without direct save is retried just like a retryable RPC error; other errors
        // fall through to the final report below.
        if (tries_left != 0 && (!e || tqv_retryable_rpc_err(e))) {
            end_half_open(s);
            if (e)
                tqv_logger_msg(
                    s->logger,
                    "Unable to start the qvr_start process due to the following error. Will retry the process in %s seconds: %s.",
                    longtostr(static_cast<long>(s->timeout)), err_text(e));
            if (!again(e)) {
                err = deadline_passed(fn, run, e);
                break;
            }
            // Said only when another try follows, so that an operator can act while the save is
            // still waiting. pool comes from the "volume pool" attribute read above.
            if (e && e->code == -13 && s->mode == TQV_MOD_SAVE) {
                errinfo *m =
                    msg_create(66133, 0,
                               "Please make sure a volume from the pool '%s' is available.",
                               ARGDESC_STRING, pool);
                tqv_logger_errinfo_msg(s->logger, m);
                msg_post(8, m);
            }
            continue;
        }
        // The two endings are told apart by e: a record means qvr_start() itself failed, while
        // null means that it kept answering without direct save until the count ran out.
        err =
            e ? posted(
                    fn, TQV_ERR_CALL_FAILED, 39144,
                    "The call to qvr_start() failed. See error messages that follow for more info.",
                    e)
              : posted(
                    fn, TQV_ERR_RETRIES, 39145,
                    "Exceeded the number of retries for qvr_start(). The Corvane server may be down or unreachable.",
                    nullptr);
        break;
    }
    if (err) {
        end_half_open(s);
        // last is null when the final start returned no error, and there is then nothing to add to
        // the log.
        if (last)
            tqv_logger_errinfo_msg(s->logger, last);
    }
    // qvr_start() was given the address of this pointer, so what is freed is the list as it stands
    // now, whether or not the call changed it.
    attrlist_free(attrs);
    return leave(s, fn, err);
}

void free_backup_info(tqv_backup_info_t *b)
{
    if (!b)
        return;
    free(b->ss_name);
    attrlist_free(b->attrs);
    free(b);
}

void free_restore_info(tqv_restore_info_t *r)
{
    if (!r)
        return;
    free(r->restore_user);
    attrlist_free(r->attrs);
    free(r);
}

// The longest 64-bit value has 20 digits, so 32 bytes hold it with its terminator.
void set_num(attr **list, const char *name, uint64_t v)
{
    char text[32];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    attrlist_set(list, name, text);
}

// Sends the completion report for a job that create_job() registered, then releases the job
// channel, the restore progress and the session channel. It reads backup_info, restore_info and
// the totals, so the close must call it after settling those and before freeing them. Only a
// failed job_worker_end() makes it return an error.
tqv_error_t destroy_job(tqv_qx_sess_t s)
{
    static const char fn[] = "tqv_qx_sess_destroy_job";
    tqv_logger_entry_msg(s->logger, fn);
    tqv_error_t err = nullptr;
    if (s->job_created) {
        const bool failed = s->status != 0;
        attr *a = nullptr;
        // The array is one byte longer than the size passed and starts zeroed, so the name is
        // terminated even if all 256 bytes are filled.
        char host[257] = "";
        if (qj_gethostname(host, 256) != 0 || !host[0])
            snprintf(host, sizeof host, "localhost");
        attrlist_set(&a, "completion status", failed ? "failed" : "succeeded");
        attrlist_set(&a, "completion severity", failed ? "50" : "10");
        if (s->mode == TQV_MOD_SAVE) {
            tqv_logger_msg(s->logger,
                           failed ? "Reporting failure for save set: %s"
                                  : "Reporting success for save set: %s",
                           s->backup_info ? or_null(s->backup_info->ss_name) : "NULL");
            set_num(&a, "completed savetime", static_cast<uint64_t>(s->completed_savetime));
            // Rounds bytes up to whole units of 1024: 1025 bytes report as 2, 1024 as 1 and 0 as
            // 0. The restore branch reports its size in plain bytes instead.
            set_num(&a, "data size", (s->total_bytes + 1023) / 1024);
            set_num(&a, "file count", static_cast<uint64_t>(s->file_count));
            attrlist_set(&a, "level", s->level_name ? s->level_name : "");
            if (s->backup_info) {
                attrlist_set(&a, "saveset name", or_null(s->backup_info->ss_name));
                set_num(&a, "start time", static_cast<uint64_t>(s->backup_info->savetime));
            }
            set_num(&a, "end time", static_cast<uint64_t>(qj_time(nullptr)));
            attrlist_set(&a, "QX Client name/id", s->client);
        } else {
            tqv_logger_msg(s->logger, failed ? "Reporting failure for recovery."
                                             : "Reporting success for recovery.");
            // In a restore the data came from the session's client and arrives on this machine, so
            // the two hosts may differ. Without a client name this host stands for both.
            attrlist_set(&a, "source host", s->client ? s->client : host);
            attrlist_set(&a, "destination host", host);
            attrlist_set(&a, "QX Client name/id", host);
            if (s->restore_info && s->restore_info->restore_user)
                attrlist_set(&a, "remote user", s->restore_info->restore_user);
            set_num(&a, "number of files", s->restore_file_count);
            set_num(&a, "size", s->total_bytes);
        }
        errinfo *e = job_worker_end(static_cast<uint32_t>(s->status), a);
        attrlist_free(a);
        if (e)
            err = posted(
                fn, TQV_ERR_CALL_FAILED, 39141,
                "The call to job_worker_end() failed. See error messages that follow for more details.",
                e);
        // Cleared even when the report failed, so a second close cannot end the same job twice.
        s->job_created = 0;
    }
    if (s->job_channel) {
        close_jobs_chnl(s->job_channel);
        s->job_channel = nullptr;
    }
    // Freed and cleared here because tqv_qx_sess_destroy() frees the same field again.
    tqv_qx_sess_free_restore_progress(s->restore_progress);
    s->restore_progress = nullptr;
    qvr_t *t = get_qvr_t_varp();
    // The session channel hangs on the thread's state and may belong to someone else; it is closed
    // only where ssnchn_owned says that it is ours.
    if (t->ssnchn && t->ssnchn_owned) {
        close_jobs_chnl(t->ssnchn);
        t->ssnchn = nullptr;
    }
    return leave(s, fn, err);
}

}  // namespace

// Hands the send and receive timeouts from the parameter list to the mmd layer in one call. Both
// are parsed before anything is given, so one bad value leaves the deadlines untouched.
tqv_error_t tqv_qx_give_deadlines(tqv_parms_list_t *parms)
{
    static const char fn[] = "tqv_qx_give_deadlines";
    // -1 marks a timeout that was not supplied; it is what mm_give_deadlines() receives for a
    // parameter that is absent or not set.
    int seconds[2] = {-1, -1};
    const char *names[2] = {"QVR_MMD_SEND_TIMEOUT", "QVR_MMD_RECV_TIMEOUT"};
    for (int i = 0; i < 2; ++i) {
        tqv_parms_list_t *node = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_param(parms, names[i], &node)) {
            // A failed lookup counts as not supplied: the error is destroyed, not returned.
            tqv_error_destroy(e);
            continue;
        }
        if (!node || !node->is_set)
            continue;
        char *text = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_string(parms, names[i], &text))
            return e;
        errinfo *bad = mm_deadline_from_text(names[i], text ? text : "", &seconds[i]);
        // Freed before the verdict is tested, so both outcomes release it.
        free(text);
        if (bad)
            return tqv_error_from_errinfo(fn, 0, TQV_ERR_BAD_VALUE, bad);
    }
    mm_give_deadlines(seconds[0], seconds[1]);
    return nullptr;
}

// Puts the deadline settings into the process environment and then loads them from there. The
// environment is shared by the whole process and inherited by children started later, so the
// effect goes beyond the session being set up.
tqv_error_t tqv_qx_export_deadlines(tqv_parms_list_t *parms)
{
    static const char fn[] = "tqv_qx_export_deadlines";
    const std::vector<std::string> settings = krix_deadline_settings(parms);
    // This first pass only checks. Running it over the whole list before the first setenv() means
    // that one bad entry leaves the environment as it was.
    for (const std::string &d : settings) {
        // Each entry is split at its first '='. In "QVR_MMD_RECV_TIMEOUT=300" that is position 20:
        // the first 20 characters are the name, and the value starts at 21.
        const size_t eq = d.find('=');
        int seconds = 0;
        if (errinfo *bad = mm_deadline_from_text(d.substr(0, eq).c_str(), d.c_str() + eq + 1,
                                                 &seconds))
            return tqv_error_from_errinfo(fn, 0, TQV_ERR_BAD_VALUE, bad);
    }
    for (const std::string &d : settings) {
        const size_t eq = d.find('=');
        // The final 1 overwrites a value already in the environment, so the parameters win over
        // what the process was started with.
        setenv(d.substr(0, eq).c_str(), d.c_str() + eq + 1, 1);
    }
    // Must come after the loop, since it takes up the values just set.
    if (errinfo *bad = mm_load_deadlines())
        return tqv_error_from_errinfo(fn, 0, TQV_ERR_BAD_VALUE, bad);
    return nullptr;
}

// Makes a closed handle that keeps its own copies of the names. It contacts no server; that is
// left to the open calls. The logger is kept by pointer, so it must live as long as the handle
// does.
tqv_qx_sess_t tqv_qx_sess_create(tqv_logger_t logger, const char *server, const char *client,
                                 const char *job_name, uint32_t name_space, int32_t scheduled)
{
    tqv_qx_sess_t s = nullptr;
    // Tries again every 100 ms until memory is found, so callers never get null. calloc() zeroes
    // the flags and pointers, and the open calls rely on that to recognise a fresh handle.
    while (!(s = static_cast<tqv_qx_sess_t>(calloc(1, sizeof(tqv_qx_sess_s)))))
        qj_sleep_ms(100);
    s->server = dup_text(server);
    s->client = dup_text(client);
    s->job_name = dup_text(job_name);
    s->name_space = name_space;
    s->scheduled = scheduled;
    s->mode = TQV_MOD_NONE;
    // Defaults for the retry loop in server_init(): five retries with a timeout of ten seconds.
    s->retries = 5;
    s->timeout = 10;
    s->logger = logger;
    return s;
}

// Opens a save in a fixed order: job, server session, optional index hint, stream, and for a
// de-duplicated save the dvagent streams. Each step runs only if err is still null. A failure
// leaves the pieces already built on the handle, for tqv_qx_sess_close() and tqv_qx_sess_destroy()
// to release.
tqv_error_t tqv_qx_sess_open_backup(tqv_qx_sess_t s, const char *ss_name, int64_t expiry,
                                    int64_t browse, int32_t level, uint32_t index_hint,
                                    const attr *attrs, uint32_t asdf_type, uint32_t stream_flags)
{
    static const char fn[] = "tqv_qx_sess_open_backup";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    // Must be settled before create_job() and server_init(), which both branch on it.
    if (si_attr(attrs))
        s->server_independent = 1;
    // An open sets the mode and the close does not set it back, so a handle serves one open only.
    if (s->mmd_open || s->dvagent_open || s->backup_info || s->restore_info ||
        s->mode != TQV_MOD_NONE)
        return leave(s, fn, already_open(fn, 0));
    // Tested before the mode is set, so a call refused here leaves the handle fresh for another
    // open.
    if (!ss_name || !*ss_name)
        return leave(s, fn,
                     tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_MISSING_ARG, 23875,
                                     "The save set name is NULL."));
    s->mode = TQV_MOD_SAVE;
    s->backup_info = static_cast<tqv_backup_info_t *>(calloc(1, sizeof(tqv_backup_info_t)));
    if (!s->backup_info)
        return leave(s, fn, note_error(s, tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM)));
    s->backup_info->ss_name = strdup(ss_name);
    s->backup_info->expiry = expiry;
    s->backup_info->browse = browse;
    s->backup_info->level = level;
    s->backup_info->attrs = attrlist_dup(attrs);
    s->level_name = leveltoname(level);
    // A thread that already has a job id keeps that job, and no second one is registered.
    // job_created then stays 0, and the close does not end a job it did not start.
    if (!get_qvr_t_varp()->jobid)
        create_job(s, 2, nullptr);
    err = server_init(s);
    if (!err && index_hint) {
        // The leading :: is needed because the parameter index_hint hides the function of the same
        // name.
        errinfo *e = ::index_hint(get_qvr_t_varp()->sc.index_handle, static_cast<int>(index_hint));
        // Only the last three digits count, so a code of 5009 gives 9 and one of 5010 gives 10.
        // Both are taken to mean that the server lacks this call, and the save goes on without the
        // hint; other errors fail the open.
        if (e && (e->code % 1000 == 9 || e->code % 1000 == 10))
            tqv_logger_msg_level(s->logger, 4,
                                 "The server version does not accept client file index hints");
        else if (e)
            err = posted(
                fn, TQV_ERR_INVALID, 39139,
                "Cannot enable file index optimization.  See following error messages for more details.",
                e);
    }
    if (!err && !(s->stream = tqv_stream_create(s->logger, s->server_independent)))
        err = tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM);
    if (!err && attrlist_hasattr(attrs, "De-duplication backup", "Yes")) {
        attr *job = nullptr;
        if (s->dedup_progress_monitoring) {
            attrlist_set(&job, "Dedupe", "True");
            qvr_t *t = get_qvr_t_varp();
            // Without a session channel there is nobody to tell, and the update is skipped. A
            // failed update costs only progress reporting, so it is logged and the save continues.
            errinfo *e = t->ssnchn ? job_add_attrs(t->ssnchn, t->jobid, job, 0) : nullptr;
            if (e) {
                tqv_logger_errinfo_msg(
                    s->logger,
                    msg_create(
                        68780, 2,
                        "Could not update de-duplication job attribute. Backup progress may not be reported correctly."));
                tqv_logger_errinfo_msg(s->logger, e);
            }
            attrlist_free(job);
        }
        // The de-duplicated save uses a fixed stream type; the caller's asdf_type applies only to
        // the plain branch below.
        err = tqv_stream_backup_init(s->stream, 0x7300, stream_flags);
        if (!err) {
            // Set before the dvagent streams are tried: if they fail, the close still knows that
            // the main stream is open and has to be closed.
            s->mmd_open = 1;
            err = tqv_qx_sess_dvagent_streams_init(s, 0x7200);
            if (!err) {
                tqv_logger_msg_level(s->logger, 1, "Established de-duplication backup session.");
                s->dvagent_open = 1;
            }
        }
    } else if (!err) {
        err = tqv_stream_backup_init(s->stream, asdf_type, stream_flags);
        if (!err)
            s->mmd_open = 1;
    }
    return leave(s, fn, note_error(s, err));
}

// Opens a restore through the server: job, server session, then the stream and, for de-duplicated
// data, the dvagent streams. With no_stream set it stops after the server session, leaving
// s->stream null and mmd_open at 0. Errors bypass note_error(), which acts on saves only.
tqv_error_t tqv_qx_sess_open_mmd_restore(tqv_qx_sess_t s, const char *restore_user,
                                         const attr *attrs, uint32_t name_space,
                                         const char *job_name, uint64_t list_value64,
                                         int32_t list_value32, uint64_t chunk_value1,
                                         uint64_t chunk_value2, const val *phrases,
                                         int32_t no_stream)
{
    static const char fn[] = "tqv_qx_sess_open_mmd_restore";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if (si_attr(attrs))
        s->server_independent = 1;
    if (s->mmd_open || s->dvagent_open || s->backup_info || s->restore_info ||
        s->mode != TQV_MOD_NONE)
        return leave(s, fn, already_open(fn, 0));
    // A server independent restore may have no user; restore_user is then stored as null, which
    // the report and the dump allow for.
    if ((!restore_user || !*restore_user) && !s->server_independent)
        return leave(s, fn,
                     tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23877,
                                     "The user name is NULL."));
    s->mode = TQV_MOD_RECOVER;
    s->name_space = name_space;
    // Unlike the save, a restore does this without looking for a job id on the thread, and the
    // caller's job_name takes precedence over the one stored at creation.
    create_job(s, 3, job_name);
    s->restore_info = static_cast<tqv_restore_info_t *>(calloc(1, sizeof(tqv_restore_info_t)));
    if (!s->restore_info)
        return leave(s, fn, tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM));
    s->restore_info->restore_user = dup_text(restore_user);
    s->restore_info->attrs = attrlist_dup(attrs);
    err = server_init(s);
    if (!err && !no_stream) {
        if (!(s->stream = tqv_stream_create(s->logger, s->server_independent)))
            err = tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM);
        else
            err = tqv_stream_mmd_restore_init(s->stream, s->server, s->client, s->name_space,
                                              list_value64, list_value32, chunk_value1,
                                              chunk_value2, phrases, s->retries, s->timeout);
        if (!err) {
            // Set ahead of the dvagent step, so a failure there still leaves the close a stream to
            // end.
            s->mmd_open = 1;
            if (attrlist_hasattr(attrs, "*De-duplication", "Yes")) {
                if (s->dedup_progress_monitoring) {
                    // Progress is an extra: if it cannot be set up, two log entries say so and the
                    // restore carries on.
                    if (errinfo *e = tqv_qx_sess_start_restore_progress(s)) {
                        tqv_logger_errinfo_msg(
                            s->logger,
                            msg_create(
                                69321, 2,
                                "Unable to setup de-duplication job progress. Restore progress may not be reported correctly."));
                        tqv_logger_errinfo_msg(s->logger, e);
                    }
                }
                err = tqv_qx_sess_dvagent_streams_init(s, 0x7300);
                if (!err) {
                    tqv_logger_msg_level(s->logger, 1,
                                         "Established de-duplication restore session.");
                    s->dvagent_open = 1;
                }
            }
        }
    }
    return leave(s, fn, err);
}

// Opens a restore that reads from a directory. It registers no job, starts no server session and
// leaves restore_info null, so code shared by both kinds of restore has to test that pointer.
// Later calls still pass check(), which now wants a server name unless server_independent is set.
tqv_error_t tqv_qx_sess_open_file_restore(tqv_qx_sess_t s, const char *directory,
                                          const qjui_t *ssid)
{
    static const char fn[] = "tqv_qx_sess_open_file_restore";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if (s->mmd_open || s->backup_info || s->restore_info || s->mode != TQV_MOD_NONE)
        return leave(s, fn, already_open(fn, 2));
    s->mode = TQV_MOD_RECOVER;
    if (!(s->stream = tqv_stream_create(s->logger, s->server_independent)))
        return leave(s, fn, tqv_error_create(fn, TQV_AREA_SESSION, TQV_ERR_NOMEM));
    err = tqv_stream_file_restore_init(s->stream, directory, ssid);
    if (!err)
        s->mmd_open = 1;
    return leave(s, fn, err);
}

// Writes the file head to the main stream and then, if dvagent is open, to the dvagent side as
// well. The second write depends on the first, so the dvagent side never gets a head that the main
// stream refused.
tqv_error_t tqv_qx_sess_write_sfhead(tqv_qx_sess_t s, sfhead *head)
{
    static const char fn[] = "tqv_qx_sess_write_sfhead";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    err = tqv_stream_write_sfhead(s->stream, head);
    if (!err && s->dvagent_open)
        err = tqv_qx_sess_dv_write_sfhead(s, head);
    return leave(s, fn, note_error(s, err));
}

tqv_error_t tqv_qx_sess_read_sfhead(tqv_qx_sess_t s, sfhead *head)
{
    static const char fn[] = "tqv_qx_sess_read_sfhead";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    err = tqv_stream_read_sfhead(s->stream, head);
    // On a restore too the dvagent side is told of the file: the head just read from the main
    // stream is passed on to it.
    if (!err && s->dvagent_open)
        err = tqv_qx_sess_dv_write_sfhead(s, head);
    return leave(s, fn, err);
}

// Sends file data to exactly one place: the dvagent when it is open, otherwise the main stream. A
// failure goes through note_error() and can cancel the qvr_end() call at close.
tqv_error_t tqv_qx_sess_write(tqv_qx_sess_t s, const void *data, uint64_t length)
{
    static const char fn[] = "tqv_qx_sess_write";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if (s->dvagent_open) {
        err = tqv_qx_sess_dv_write(s, data, length);
    } else {
        err = tqv_stream_write(s->stream, data, length);
        // Only a provisional count: after a save whose end did not fail, tqv_qx_sess_close()
        // replaces it with the size from the end result.
        if (!err)
            s->total_bytes += length;
    }
    return leave(s, fn, note_error(s, err));
}

// Finishes the current file on whichever side received its data. The checksum is used only on the
// plain path; with dvagent open it is ignored.
tqv_error_t tqv_qx_sess_end_save_file(tqv_qx_sess_t s, uint32_t checksum)
{
    static const char fn[] = "tqv_qx_sess_end_save_file";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if (s->dvagent_open) {
        err = tqv_qx_sess_dv_end_save_file(s);
    } else {
        err = tqv_stream_mmd_end_save_file(s->stream, checksum);
        if (!err)
            s->file_count += 1;
    }
    return leave(s, fn, note_error(s, err));
}

// Reads restored data from one of three sources: the main stream when dvagent is closed,
// dv_read_stream when read_from_dvagent is set for this file, and otherwise the dvagent buffer
// call. out_length must not be null, because it is read after a successful call.
tqv_error_t tqv_qx_sess_fill_buffer(tqv_qx_sess_t s, void *buffer, uint64_t length,
                                    uint64_t *out_length)
{
    static const char fn[] = "tqv_qx_sess_fill_buffer";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    if (!s->dvagent_open)
        err = tqv_stream_fill_buffer(s->stream, buffer, length, out_length);
    else if (s->restore_info && s->restore_info->read_from_dvagent)
        err = tqv_stream_fill_buffer(s->dv_read_stream, buffer, length, out_length);
    else
        err = tqv_qx_sess_dv_fill_buffer(s, buffer, length, out_length);
    if (!err) {
        // Added before the progress report, so that the report can see a total which includes this
        // buffer.
        s->total_bytes += *out_length;
        if (s->dvagent_open) {
            // A failed report is logged at level 1 and not returned, since the data has already
            // been delivered.
            if (errinfo *e = tqv_qx_sess_report_restore_progress(s)) {
                tqv_logger_msg_level(
                    s->logger, 1,
                    "De-duplication job progress failed. Restore progress may not be reported correctly.");
                tqv_logger_errinfo_msg_level(s->logger, 1, e);
            }
        }
    }
    return leave(s, fn, err);
}

// Reads straight from the main stream whether or not dvagent is open. Bytes read this way are not
// added to total_bytes, so the job report does not count them.
tqv_error_t tqv_qx_sess_stream_read(tqv_qx_sess_t s, void **out_data, uint64_t *out_length)
{
    static const char fn[] = "tqv_qx_sess_stream_read";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    return leave(s, fn, tqv_stream_read(s->stream, out_data, out_length));
}

tqv_error_t tqv_qx_sess_stream_asdf_read(tqv_qx_sess_t s, uint32_t *out_type, void **out_data,
                                         uint64_t *out_length)
{
    static const char fn[] = "tqv_qx_sess_stream_asdf_read";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    return leave(s, fn, tqv_stream_asdf_read(s->stream, out_type, out_data, out_length));
}

// Ends the file on the main stream and then on dv_read_stream if dvagent is open. It tests only
// for a null handle and does not use check(). The file is counted only when both ends succeed.
tqv_error_t tqv_qx_sess_end_restore_file(tqv_qx_sess_t s, uint32_t *checksum_out)
{
    static const char fn[] = "tqv_qx_sess_end_restore_file";
    if (!s)
        return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_INVALID, 23879,
                               "The QX session handle is NULL.");
    tqv_logger_entry_msg(s->logger, fn);
    tqv_error_t err = tqv_stream_end_restore_file(s->stream, checksum_out);
    // The checksum comes from the main stream alone; the null here keeps the second call from
    // being asked for one.
    if (!err && s->dvagent_open)
        err = tqv_stream_end_restore_file(s->dv_read_stream, nullptr);
    if (!err)
        s->restore_file_count += 1;
    // Reset on failure as well, so the choice of source made for this file does not carry over to
    // the next.
    if (s->restore_info)
        s->restore_info->read_from_dvagent = 0;
    return leave(s, fn, err);
}

::XDR *tqv_qx_sess_get_XDR(tqv_qx_sess_t s)
{
    // Null before an open and again after a close that shut the stream. The XDR belongs to the
    // stream, so the pointer must not be kept past the close.
    return s && s->stream ? s->stream->XDR : nullptr;
}

// Shuts the session from the inside out: dvagent, main stream, qvr_end(), job report, then the
// info blocks. The first error found is returned and later ones are logged. The outcome gathers in
// s->status, which destroy_job() turns into "succeeded" or "failed", so it must be final before
// that call.
tqv_error_t tqv_qx_sess_close(tqv_qx_sess_t s, ctxstatus *end_result, int32_t status)
{
    static const char fn[] = "tqv_qx_sess_close";
    tqv_error_t err = check(fn, s);
    if (err)
        return err;
    tqv_logger_entry_msg(s->logger, fn);
    ctxstatus local{};
    ctxstatus *end = end_result ? end_result : &local;
    // A failed piece's clean-up (the save's end, the job's end) waits one
    // receive deadline in all: a server that stopped answering would
    // otherwise hold each call for its own.
    const int64_t cleanup_bound = mm_deadlines().recv_sec;
    // The value in force before is kept for the end of this method. The two later calls that set
    // the bound drop their result on purpose, because they would return the one set here.
    const int64_t bound_before = rpc_begin_thread_wait_bound(
        s->status != 0 || status != 0 ? cleanup_bound : 0);
    if (s->dvagent_open)
        tqv_qx_sess_dv_close(s);
    if (s->mmd_open) {
        err = tqv_stream_close(s->stream);
        if (err) {
            s->status = -1;
            // The failure has only now come to light, so the bound starts here for the calls that
            // remain.
            rpc_begin_thread_wait_bound(cleanup_bound);
        }
        tqv_stream_destroy(s->stream);
        // Cleared because tqv_qx_sess_destroy() destroys s->stream again.
        s->stream = nullptr;
        bool end_failed = false;
        if (s->call_qvr_end) {
            errinfo *e = module_qvr_end(end);
            // Cleared whatever the result, so the server session is not ended a second time.
            s->call_qvr_end = 0;
            if (e) {
                end_failed = true;
                rpc_begin_thread_wait_bound(cleanup_bound);
                // With end_error_ignore the failure is logged and posted but not returned.
                // end_failed is still set, so a save is reported as failed to the job even though
                // the caller may get no error.
                if (s->end_error_ignore) {
                    tqv_logger_errinfo_msg(s->logger, e);
                    msg_post(8, e);
                } else {
                    // The caller's error names the cause (the daemon and a
                    // lost connection or a time-out), as a write's does.
                    std::string said = e->text ? e->text : "";
                    // Trailing newlines and blanks are cut so that the text ends cleanly in the
                    // one-line message built below.
                    while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
                        said.pop_back();
                    const std::string text =
                        said.empty() ? "The function qvr_end() failed.  See error messages that "
                                       "follow for more details."
                                     : "The function qvr_end() failed: " + said;
                    tqv_error_t qe = posted(fn, TQV_ERR_CALL_FAILED, 39140, text.c_str(), e);
                    // An earlier stream error is the nearer cause and stays the result; this one
                    // is then written to the log and destroyed.
                    if (!err) {
                        err = qe;
                    } else {
                        tqv_logger_msg(s->logger, "The qvr_end() failed with the error:");
                        tqv_logger_ascii_msg(s->logger, qe);
                        tqv_error_destroy(qe);
                    }
                }
            }
        }
        if (s->mode == TQV_MOD_SAVE) {
            if (end_failed) {
                s->status = -1;
            } else {
                // A negative size is a count of 1024-byte units: -5 becomes 5120 bytes, while 5
                // stays 5 bytes.
                const int64_t size = end->cs_size;
                s->total_bytes = size < 0 ? static_cast<uint64_t>(-size) * 1024
                                          : static_cast<uint64_t>(size);
                s->file_count = static_cast<int32_t>(end->cs_nfiles);
                // qvr_end() can return without an error and still carry a bad completion status;
                // the job must then be reported as failed.
                if (end->cs_stat.status)
                    s->status = -1;
            }
            // Copied out because backup_info is freed further down, while this value stays on the
            // handle for the job report and beyond.
            if (s->backup_info)
                s->completed_savetime = s->backup_info->savetime;
        }
    } else {
        tqv_logger_msg_level(s->logger, 4, "The TQV QX session is already closed in mode: %d",
                             s->mode);
    }
    // The caller's status counts only if the close found nothing wrong itself, so passing 0 cannot
    // hide a failure seen above.
    if (s->status == 0)
        s->status = status;
    tqv_error_t je = destroy_job(s);
    if (je && !err) {
        err = je;
    } else if (je) {
        tqv_logger_msg(s->logger, "The job destruction failed with the error: ");
        tqv_logger_ascii_msg(s->logger, je);
        tqv_error_destroy(je);
    }
    // Only now, since destroy_job() has just read the save set name, the start time and the
    // restore user from these blocks.
    free_backup_info(s->backup_info);
    s->backup_info = nullptr;
    free_restore_info(s->restore_info);
    s->restore_info = nullptr;
    s->mmd_open = 0;
    s->dvagent_open = 0;
    // Puts back the thread's earlier bound. It belongs to the thread, so a return added above
    // without this line would limit later, unrelated calls.
    rpc_end_thread_wait_bound(bound_before);
    return leave(s, fn, err);
}

// Sets the flag read by note_error(). With a nonzero value, a save error no longer clears
// call_qvr_end, and the close still ends the server session. Set it before the first call that may
// fail.
void tqv_qx_sess_set_skip_qvr_end_on_error(tqv_qx_sess_t s, int32_t value)
{
    if (s)
        s->skip_qvr_end_on_error = value;
}

// Releases the handle and what it owns, closing an open session first. The logger is not released,
// and it must still be usable here because the close writes to it.
void tqv_qx_sess_destroy(tqv_qx_sess_t s)
{
    if (!s)
        return;
    if (s->mmd_open) {
        ctxstatus zero{};
        tqv_error_t e = tqv_qx_sess_close(s, &zero, 0);
        // Closes with status 0, so a save dropped this way is reported as successful unless
        // s->status already holds a failure or the close meets one. A caller that knows of a
        // failure should call tqv_qx_sess_close() itself with a nonzero status.
        if (e) {
            tqv_logger_ascii_msg(s->logger, e);
            tqv_error_destroy(e);
        }
    }
    tqv_stream_destroy(s->stream);
    tqv_stream_destroy(s->dv_write_stream);
    tqv_stream_destroy(s->dv_read_stream);
    // After a close both pointers are null and these calls do nothing; they matter for a handle
    // whose open failed before mmd_open was set.
    free_backup_info(s->backup_info);
    free_restore_info(s->restore_info);
    free(s->server);
    free(s->client);
    free(s->job_name);
    if (s->job_channel)
        close_jobs_chnl(s->job_channel);
    tqv_qx_sess_free_restore_progress(s->restore_progress);
    std::memset(s, 0, sizeof *s);
    free(s);
}

namespace {

// Prints an attribute list one level deeper per name, so the several values of one attribute stand
// under it. A null list gives just the two tags.
void dump_attrs(tqv_logger_t logger, const char *prefix, const attr *list)
{
    tqv_logger_dump_msg(logger, prefix, "<attrs>");
    tqv_logger_dump_push_tab(logger);
    for (const attr *a = list; a; a = a->next) {
        tqv_logger_dump_msg(logger, prefix, "NAME=%s", a->name);
        tqv_logger_dump_push_tab(logger);
        // Decided once per attribute from its name, and applied to each of its values: the names
        // still appear, while the values of secret ones are replaced by the mask text.
        const bool secret = tqv_is_secret_name(a->name);
        for (const val *v = a->values; v; v = v->next)
            tqv_logger_dump_msg(logger, prefix, "VALUE=%s", secret ? TQV_MASK_TEXT : v->text);
        tqv_logger_dump_pop_tab(logger);
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, prefix, "</attrs>");
}

}  // namespace

// Writes the handle's state to a logger, which need not be the session's own. It changes nothing
// in the session and accepts a null one. Each push_tab needs its pop_tab, or the lines that follow
// would stay indented.
void tqv_qx_sess_dump(tqv_qx_sess_t s, tqv_logger_t logger, const char *prefix)
{
    if (!logger)
        return;
    tqv_logger_dump_msg(logger, prefix, "<tqv_qx_sess_t> (0x%p)", static_cast<void *>(s));
    tqv_logger_dump_push_tab(logger);
    if (!s) {
        tqv_logger_dump_msg(logger, prefix, "NULL");
    } else {
        tqv_logger_dump_msg(logger, prefix, "mmd_open: %d", s->mmd_open);
        tqv_logger_dump_msg(logger, prefix, "dvagent_open: %d", s->dvagent_open);
        tqv_logger_dump_msg(logger, prefix, "call_qvr_end: %d", s->call_qvr_end);
        tqv_logger_dump_msg(logger, prefix, "server: %s", or_null(s->server));
        tqv_logger_dump_msg(logger, prefix, "client: %s", or_null(s->client));
        tqv_logger_dump_msg(logger, prefix, "name_space: %lu",
                            static_cast<unsigned long>(s->name_space));
        tqv_logger_dump_msg(logger, prefix, "mode: %d", s->mode);
        tqv_logger_dump_msg(logger, prefix, "retries: %d", s->retries);
        tqv_logger_dump_msg(logger, prefix, "timeout: %lu", static_cast<unsigned long>(s->timeout));
        if (tqv_backup_info_t *b = s->backup_info) {
            tqv_logger_dump_msg(logger, prefix, "<backup_info>");
            tqv_logger_dump_push_tab(logger);
            tqv_logger_dump_msg(logger, prefix, "ss_name: %s", or_null(b->ss_name));
            tqv_logger_dump_msg(logger, prefix, "savetime: %lu",
                                static_cast<unsigned long>(b->savetime));
            // The times are signed in the struct but printed as unsigned, so an expiry or browse
            // of -1 shows up as a very large number.
            tqv_logger_dump_msg(logger, prefix, "expiry: %lu",
                                static_cast<unsigned long>(b->expiry));
            tqv_logger_dump_msg(logger, prefix, "browse: %lu",
                                static_cast<unsigned long>(b->browse));
            tqv_logger_dump_msg(logger, prefix, "level: %d", b->level);
            dump_attrs(logger, prefix, b->attrs);
            tqv_logger_dump_msg(logger, prefix, "size: %lu", static_cast<unsigned long>(b->size));
            tqv_logger_dump_pop_tab(logger);
            tqv_logger_dump_msg(logger, prefix, "</backup_info>");
        } else {
            tqv_logger_dump_msg(logger, prefix, "backup_info: NULL");
        }
        if (tqv_restore_info_t *r = s->restore_info) {
            tqv_logger_dump_msg(logger, prefix, "<restore_info>");
            tqv_logger_dump_push_tab(logger);
            tqv_logger_dump_msg(logger, prefix, "restore_user: %s", or_null(r->restore_user));
            tqv_logger_dump_msg(logger, prefix, "read_from_dvagent: %d", r->read_from_dvagent);
            dump_attrs(logger, prefix, r->attrs);
            tqv_logger_dump_pop_tab(logger);
            tqv_logger_dump_msg(logger, prefix, "</restore_info>");
        } else {
            tqv_logger_dump_msg(logger, prefix, "restore_info: NULL");
        }
        // The three streams are passed on even when they were never opened; each dump call then
        // receives a null stream.
        tqv_stream_dump(s->stream, logger, prefix);
        tqv_stream_dump(s->dv_write_stream, logger, prefix);
        tqv_stream_dump(s->dv_read_stream, logger, prefix);
        if (tqv_dv_ctx_t *c = s->dvctx) {
            tqv_logger_dump_msg(logger, prefix, "<dvctx>");
            tqv_logger_dump_push_tab(logger);
            tqv_logger_dump_msg(logger, prefix, "data_handle: 0x%p",
                                static_cast<void *>(c->data_handle));
            tqv_logger_dump_msg(logger, prefix, "ctl_handle: 0x%p", c->ctl_handle);
            tqv_logger_dump_msg(logger, prefix, "prot_size: %lu",
                                static_cast<unsigned long>(c->prot_size));
            tqv_logger_dump_msg(logger, prefix, "logfile: %s", or_null(c->logfile));
            tqv_logger_dump_msg(logger, prefix, "buf: 0x%p", static_cast<void *>(c->buf));
            tqv_logger_dump_pop_tab(logger);
            tqv_logger_dump_msg(logger, prefix, "</dvctx>");
        }
        tqv_logger_dump_msg(logger, prefix, "logger: 0x%p", static_cast<void *>(s->logger));
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, prefix, "</tqv_qx_sess_t>");
}

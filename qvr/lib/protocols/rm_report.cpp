// Remote monitoring reports and queries.
#include "qvr/lib/protocols/rm_report.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Shared limit of bounded, bounded_send, qvrrm_batch_error and qvrrm_update_ssn_prog_directly.
// Tries without a handle count too where the loop goes on after them.
constexpr int kTries = 4;

// Null stands for "disabled", so callers test this one pointer before touching the connection.
// rm_get_protection_info skips this test on purpose of its own and reads the thread state
// directly.
qvr_t *enabled_state()
{
    qvr_t *t = get_qvr_t_varp();
    return t->rm_enabled ? t : nullptr;
}

// Reads the status of the last call from the handle, so it has to run before qvrrm_drop_handle.
clnt_stat call_status(CLIENT *c)
{
    rpc_err e{};
    CLNT_GETERR(c, &e);
    return e.re_status;
}

// Why the last try failed, as text: the thread's ring reuses its records.
struct try_failure {
    int code = 0;
    std::string text;
    void keep(errinfo *e)
    {
        // Without an error record the code and text of an earlier try stay in place, or 0 and
        // empty if there was none.
        if (!e)
            return;
        code = e->code;
        text = e->text ? e->text : "";
    }
};

// Up to four calls with no pause between them. f signals success by returning non-null, and that
// pointer becomes the result. A missing handle ends the loop at once instead of using up the
// remaining tries, and why, when given, then holds the connection error rather than a call error.
template <typename F>
void *bounded(qvr_t *t, F f, try_failure *why = nullptr)
{
    for (int n = 0; n < kTries; ++n) {
        if (!qvrrm_ensure(t)) {
            if (why)
                why->keep(rpc_createerrinfo());
            break;
        }
        if (void *r = f(t->rm_clnt))
            return r;
        // The error is read through the handle, so this must come before the drop below.
        if (why)
            why->keep(clnt_geterrinfo(t->rm_clnt, nullptr));
        // Dropping the handle makes qvrrm_ensure set up the connection again on the next try. It
        // also happens after the fourth failure, so a failing handle is not left for the next
        // report.
        qvrrm_drop_handle(t);
    }
    return nullptr;
}

// Each call under a 10-second total time-out; the saved one is put back.
template <typename F>
void *bounded_send(qvr_t *t, bool sleep_without_handle, F f)
{
    for (int n = 0; n < kTries; ++n) {
        if (!qvrrm_ensure(t)) {
            // With sleep_without_handle the loop waits and tries again, still within the four
            // rounds. Otherwise, or when qvrrm_pause returns false, it gives up.
            if (!sleep_without_handle || !qvrrm_pause(n))
                break;
            continue;
        }
        CLIENT *c = t->rm_clnt;
        timeval saved{};
        const bool got = CLNT_CONTROL(c, CLGET_TIMEOUT, &saved);
        // The time-out is changed only if the old value could be read, since there would be
        // nothing to put back otherwise.
        if (got) {
            timeval ten{10, 0};
            CLNT_CONTROL(c, CLSET_TIMEOUT, &ten);
        }
        if (void *r = f(c)) {
            if (got)
                CLNT_CONTROL(c, CLSET_TIMEOUT, &saved);
            return r;
        }
        // A failed try does not restore the time-out, because the handle that carries the
        // 10-second value is dropped here.
        qvrrm_drop_handle(t);
    }
    return nullptr;
}

// Repeats until the call succeeds or the process quits; failed tries pause
// too, so a server that keeps refusing is not hammered.
template <typename F>
void *persistent(qvr_t *t, F f)
{
    // n has no upper limit and serves only as the argument of qvrrm_pause; a false result from
    // that call is the one way out without success. Callers can therefore block for as long as the
    // server stays away.
    for (int n = 0;; ++n) {
        if (!qvrrm_ensure(t)) {
            if (!qvrrm_pause(n))
                return nullptr;
            continue;
        }
        if (void *r = f(t->rm_clnt))
            return r;
        qvrrm_drop_handle(t);
        if (!qvrrm_pause(n + 1))
            return nullptr;
    }
}

const char *host_or_local(const qvr_t *t)
{
    return t->rm_server ? t->rm_server : "localhost";
}

// Clamps to the largest 32-bit value: 4294967296 gives 4294967295, where a plain cast would give
// 0. Smaller values pass unchanged.
uint32_t saturate(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

char *dup_or_null(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}

// Frees the old string before copying the new one, so src must not point into *dst. A null src
// leaves *dst null.
void replace(char **dst, const char *src)
{
    free(*dst);
    *dst = dup_or_null(src);
}

// Copies the volume record but empties its ssid list, so no ssids go out with the request. Other
// pointers in the copy are still the caller's, so the result must not be freed. A null vol gives
// an all-zero record.
vol_t shallow_vol(const vol_t *vol)
{
    vol_t v{};
    if (vol)
        v = *vol;
    v.v_ssids.ssids_t_len = 0;
    v.v_ssids.ssids_t_val = nullptr;
    return v;
}

}  // namespace

void *qvrrm_event(int32_t action, rm_event *event)
{
    return qvrrm_event_ext(action, event, nullptr);
}

void *qvrrm_event_ext(int32_t action, rm_event *event, attr *attrs)
{
    qvr_t *t = enabled_state();
    if (!t || !event)
        return nullptr;
    bool warned = false;
    // Has its own loop instead of persistent, because only busy errors are worth repeating here;
    // the others must end the call with a message.
    for (int n = 0;; ++n) {
        if (!qvrrm_ensure(t)) {
            if (!qvrrm_pause(n))
                return nullptr;
            continue;
        }
        // Asked again on every round, after qvrrm_ensure, since the handle may be a new one.
        // Without the event_ext capability the attrs are left out of the call.
        const bool async = qvrrm_has_async(t), ext = qvrrm_has_event_ext(t);
        CLIENT *c = t->rm_clnt;
        void *r = async && ext ? clntrm_event_async_ext_2(action, event, attrs, c)
                  : async      ? clntrm_event_async_2(action, event, c)
                  : ext        ? clntrm_event_ext_2(action, event, attrs, c)
                               : clntrm_event_2(action, event, c);
        if (r) {
            // n starts at 0, so it equals the number of rounds that failed before this one. A
            // single failed round is not logged.
            if (n >= 2)
                DPRINTF(5, "qvrrm_event_post succeeded after %d tries\n", n);
            return r;
        }
        errinfo *e = clnt_geterrinfo(c, nullptr);
        const int code = e ? e->code : 0;
        // An error counts as busy when the thousands digit of its code is 3: 53001 / 1000 is 53,
        // and 53 % 10 is 3. Code 99071 gives 9 and is final. -13 needs its own test because -13 /
        // 1000 is 0, and a missing error record gives code 0, which is also final.
        const bool busy = (code / 1000) % 10 == 3 || code == -13;
        if (!busy) {
            msg_print(199385, code, MSG_STDERR, "Unable to post an event to host %s: %s",
                      ARGDESC_HOST, host_or_local(t), ARGDESC_ERRINFO, e);
            return nullptr;
        }
        // The warning is printed once per event, however many rounds follow.
        if (!warned) {
            warned = true;
            msg_print(199386, code, MSG_STDERR,
                      "Encountered a retryable error while posting an event to host %s: %s",
                      ARGDESC_HOST, host_or_local(t), ARGDESC_ERRINFO, e);
        }
        // Here the pause comes before the drop, the reverse of persistent, so when the pause
        // returns false the handle stays bound.
        if (!qvrrm_pause(n))
            return nullptr;
        qvrrm_drop_handle(t);
    }
}

void *qvrrm_error(rm_event *event)
{
    return qvrrm_error_ext(event, nullptr);
}

namespace {

void *error_ext(rm_event *event, attr *attrs, try_failure *why)
{
    // Only the address matters: it is a non-null token, so callers such as report_event treat a
    // suppressed repeat as sent. The test runs before the enabled check and so gives the same
    // answer while monitoring is disabled.
    static char suppressed;
    if (qvrrm_error_suppressed(event))
        return &suppressed;
    qvr_t *t = enabled_state();
    if (!t || !event)
        return nullptr;
    return bounded(
        t,
        [&](CLIENT *c) {
            // The capability is asked inside the lambda because bounded may have made a new
            // connection since the last try.
            return qvrrm_has_event_ext(t) ? clntrm_error_ext_2(event, attrs, c)
                                          : clntrm_error_2(event, c);
        },
        why);
}

// false when the event could not be sent (why says so).
bool report_event(const structext *msg, int32_t prio, const char *comp, try_failure *why)
{
    // Disabled monitoring counts as success; otherwise qvrrm_post_event_to_server would build an
    // error for a report nobody wanted.
    if (!enabled_state())
        return true;
    rm_event ev{};
    // comp is only borrowed for the call, while rm_msg is a copy, so the message is the one part
    // freed below.
    ev.rm_comp = const_cast<char *>(comp);
    ev.rm_prio = prio;
    if (msg)
        msg_structext_copy(msg, &ev.rm_msg);
    const bool sent = error_ext(&ev, nullptr, why) != nullptr;
    msg_structext_free(&ev.rm_msg);
    return sent;
}

}  // namespace

void *qvrrm_error_ext(rm_event *event, attr *attrs)
{
    return error_ext(event, attrs, nullptr);
}

void qvrrm_report_event(const structext *msg, int32_t prio, const char *comp)
{
    report_event(msg, prio, comp, nullptr);
}

errinfo *qvrrm_post_event_to_server(const char *server, const structext *msg, int32_t prio,
                                    const char *comp)
{
    qvr_t *t = enabled_state();
    if (!t || !server)
        return nullptr;
    char *kept = nullptr;
    bool unbind = false;
    // Three cases: with no server bound, bind this one and unbind afterwards; with another server
    // bound, switch and switch back; with the same name, ignoring case, leave the connection
    // alone.
    if (!t->rm_server) {
        qvrrm_host(server);
        unbind = true;
    } else if (strcasecmp(t->rm_server, server) != 0) {
        // Copied before qvrrm_host runs, so that restoring the old name does not depend on what
        // that call does to rm_server.
        kept = xstrdup(t->rm_server);
        qvrrm_host(server);
    }
    try_failure why;
    errinfo *failed = nullptr;
    if (!report_event(msg, prio, comp, &why))
        failed = msg_create(199385, why.code, "Unable to post an event to host %s: %s",
                            ARGDESC_HOST, server, ARGDESC_STRING, why.text.c_str());
    // Restoring comes after the report on both the sent and the failed path, so the thread goes on
    // with the server it had before.
    if (kept) {
        qvrrm_host(kept);
        free(kept);
    } else if (unbind) {
        qvrrm_host(nullptr);
    }
    return failed;
}

int qvrrm_report_event_to_server(const char *server, const structext *msg, int32_t prio,
                                 const char *comp)
{
    // The failure is discarded and the result is 0 either way. A caller that needs to know uses
    // qvrrm_post_event_to_server.
    err_free(qvrrm_post_event_to_server(server, msg, prio, comp));
    return 0;
}

int qvrrm_message(const structext *msg, const char *comp)
{
    qvr_t *t = enabled_state();
    if (!t)
        return 0;
    rm_event ev{};
    ev.rm_comp = const_cast<char *>(comp);
    ev.rm_prio = 6;
    if (msg)
        msg_structext_copy(msg, &ev.rm_msg);
    // Goes straight to the stub, so unlike qvrrm_report_event it passes no suppression test.
    // Without a handle it gives up at once instead of pausing.
    bounded_send(t, false, [&](CLIENT *c) { return clntrm_error_2(&ev, c); });
    msg_structext_free(&ev.rm_msg);
    return 0;
}

// *list must be null or a valid list on entry. The strings and the message are copied, so the
// caller keeps its own. Appending walks the whole list each time; prepending does not, but
// reverses the order.
errinfo *add_rm_event(rm_event_lst **list, int append, uint32_t tag, const char *comp, int32_t prio,
                      const structext *msg)
{
    auto *n = static_cast<rm_event_lst *>(calloc(1, sizeof(rm_event_lst)));
    if (!n)
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    n->rm_event.rm_tag = tag;
    n->rm_event.rm_comp = dup_or_null(comp);
    n->rm_event.rm_prio = prio;
    if (msg)
        msg_structext_copy(msg, &n->rm_event.rm_msg);
    if (!*list) {
        *list = n;
    } else if (append) {
        rm_event_lst *last = *list;
        while (last->next)
            last = last->next;
        last->next = n;
    } else {
        n->next = *list;
        *list = n;
    }
    return nullptr;
}

void free_rm_event_lst(rm_event_lst **list)
{
    if (!list || !*list)
        return;
    // The XDR routine needs the head's pointers, so it runs first. The head itself was allocated
    // by add_rm_event and is freed separately.
    xdr_rm_event_lst(&__xdr, *list);
    free(*list);
    *list = nullptr;
}

errinfo *qvrrm_batch_error(rm_event_lst *list, int32_t n)
{
    qvr_t *t = enabled_state();
    if (!t || !list)
        return nullptr;
    for (int i = 0; i < kTries; ++i) {
        if (!qvrrm_ensure(t)) {
            if (!qvrrm_pause(i))
                break;
            continue;
        }
        errinfo reply{};
        if (clntrm_batch_error_2(list, n, t->rm_clnt, &reply)) {
            // A delivered batch can still carry an error from the server; code 0 means none. The
            // copy is made before xdr_errinfo releases the reply's own memory.
            errinfo *out = reply.code ? err_dup(&reply) : nullptr;
            xdr_errinfo(&__xdr, &reply);
            return out;
        }
        // The server does not know the batch procedure, so a retry would fail the same way. Each
        // entry is sent on its own through qvrrm_error instead, with that function's suppression
        // and retries, and the single results are not reported.
        if (call_status(t->rm_clnt) == RPC_PROCUNAVAIL) {
            for (rm_event_lst *e = list; e; e = e->next)
                qvrrm_error(&e->rm_event);
            return nullptr;
        }
        qvrrm_drop_handle(t);
    }
    // Reached when the four rounds are used up or a pause returns false.
    return msg_create(99071, 53001,
                      "Unable to establish remote monitoring connection with server '%s' to "
                      "report batch messages.",
                      ARGDESC_HOST, host_or_local(t));
}

void *qvrrm_devop(rm_devop *d)
{
    qvr_t *t = enabled_state();
    return t ? bounded(t, [&](CLIENT *c) { return clntrm_devop_2(d, c); }) : nullptr;
}

void *qvrrm_devop_multi(rm_devop_multi *d)
{
    qvr_t *t = enabled_state();
    return t ? bounded(t, [&](CLIENT *c) { return clntrm_devop_multi_2(d, c); }) : nullptr;
}

void *qvrrm_progress(rm_progress *p)
{
    qvr_t *t = enabled_state();
    return t ? bounded(t, [&](CLIENT *c) { return clntrm_progress_2(p, c); }) : nullptr;
}

void *qvrrm_progress_v2(rm_progress_v2 *p)
{
    qvr_t *t = enabled_state();
    if (!t || !p)
        return nullptr;
    return bounded(t, [&](CLIENT *c) -> void * {
        // The choice is made per try, since a retry may run on a new connection. The initialiser
        // below is positional, so its order must match the fields of rm_progress_multi.
        if (qvrrm_has_progress_2(t))
            return clntrm_progress_2_2(p, c);
        // The older record's counters are 4 bytes: larger values saturate
        // instead of wrapping to a small number.
        rm_progress_multi m{
            p->rm_volname,          p->rm_device,           p->rm_instance, p->rm_state,
            saturate(p->rm_count1), saturate(p->rm_count2), p->rm_count3,   saturate(p->rm_count4),
            p->rm_count5,           p->rm_count6,           p->rm_count7};
        return clntrm_progress_multi_2(&m, c);
    });
}

void *qvrrm_session(rm_session_v4 *s)
{
    qvr_t *t = enabled_state();
    return t && s ? persistent(t, [&](CLIENT *c) { return clntrm_session_4_2(s, c); }) : nullptr;
}

uint32_t qvrrm_newsession(rm_session_v4 *s, rm_volsel_v2 *volsel)
{
    qvr_t *t = enabled_state();
    if (!t || !s)
        return 0;
    uint32_t id = 0;
    // The stub delivers the id through the pointer, and its return value only tells whether the
    // call worked. On failure rm_ssn_id keeps its old value and the result is 0.
    if (!persistent(t,
                    [&](CLIENT *c) -> void * { return clntrm_newsession_4_2(s, volsel, c, &id); }))
        return 0;
    s->rm_ssn_id = id;
    return id;
}

void *qvrrm_update_ssn_prog_directly(uint32_t ssn_id, attr *attrs)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    // Like bounded_send it waits when there is no handle, but it leaves the handle's time-out as
    // it is.
    for (int n = 0; n < kTries; ++n) {
        if (!qvrrm_ensure(t)) {
            if (!qvrrm_pause(n))
                break;
            continue;
        }
        if (clntrm_update_ssn_prog_directly_2(ssn_id, attrs, t->rm_clnt))
            break;
        qvrrm_drop_handle(t);
    }
    return nullptr;
}

void *qvrrm_volsel_update(attr *attrs)
{
    qvr_t *t = enabled_state();
    return t ? bounded_send(t, true, [&](CLIENT *c) { return clntrm_volsel_update_2(attrs, c); })
             : nullptr;
}

void qvrrm_indx_setinfo(const char *name, uint32_t v1, uint32_t v2, uint32_t v3)
{
    qvr_t *t = enabled_state();
    if (!t)
        return;
    rm_idxstat s{const_cast<char *>(name), v1, v2, v3};
    bounded_send(t, false, [&](CLIENT *c) { return clntrm_indx_setinfo_2(&s, c); });
}

int qvrrm_indx_setprogress(const char *name, const char *text)
{
    qvr_t *t = enabled_state();
    if (!t)
        return 0;
    rm_idxprog p{const_cast<char *>(name), {}};
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format. A
    // null text becomes an empty one.
    msg_structext_populate(&p.rm_msg, 0, "%s", ARGDESC_STRING, text ? text : "");
    bounded_send(t, false, [&](CLIENT *c) { return clntrm_indx_setprogress_2(&p, c); });
    msg_structext_free(&p.rm_msg);
    return 0;
}

rm_mount *rm_need(int recover, rm_mount *mount, rm_volsel_v2 *volsel, rm_mount *result)
{
    qvr_t *t = enabled_state();
    if (!t || !mount || !result)
        return nullptr;
    // volsel matters only when saving; the recover call does not take it. The cast back from void
    // * relies on both stubs returning an rm_mount pointer on success.
    return static_cast<rm_mount *>(persistent(t, [&](CLIENT *c) -> void * {
        return recover ? clntrm_recover_need_2(mount, c, result)
                       : clntrm_save_need_2_2(mount, volsel, c, result);
    }));
}

rm_mount_ext *rm_need_ext(int recover, rm_mount_ext *mount, rm_volsel_v2 *volsel,
                          rm_mount_ext *result)
{
    qvr_t *t = enabled_state();
    if (!t || !mount || !result)
        return nullptr;
    return static_cast<rm_mount_ext *>(persistent(t, [&](CLIENT *c) -> void * {
        return recover ? clntrm_recover_need_ext_2(mount, c, result)
                       : clntrm_save_need_ext_2_2(mount, volsel, c, result);
    }));
}

rm_daemon *qvrrm_broker(int32_t request, rm_volsel_v2 *volsel, rm_daemon *result)
{
    qvr_t *t = enabled_state();
    if (!t || !result)
        return nullptr;
    return static_cast<rm_daemon *>(persistent(t, [&](CLIENT *c) -> void * {
        return clntrm_broker_2_2(request, volsel, c, result);
    }));
}

rm_unmount *rm_broker_update(rm_bupdate *bupdate, attr *attrs, rm_unmount *result)
{
    qvr_t *t = enabled_state();
    if (!t || !bupdate)
        return nullptr;
    persistent(t, [&](CLIENT *c) -> void * {
        // Without a result to fill there is no need to wait for the answer, so the asynchronous
        // call is used if the server offers it.
        if (!result && qvrrm_has_async(t))
            return clntrm_broker_update_async_2(bupdate, attrs, c);
        rm_unmount answer{};
        if (!clntrm_broker_update_2(bupdate, attrs, c, &answer))
            return nullptr;
        // With a result the answer is handed over whole, including any memory it points to.
        // Without one that memory has to be released here.
        if (result)
            *result = answer;
        else
            xdr_rm_unmount(&__xdr, &answer);
        // persistent takes null as failure, so a successful call needs some non-null address to
        // return.
        static char sent;
        return &sent;
    });
    return result;
}

void *rm_label_done(int32_t a, int32_t b, const vol_t *vol, char *text, int64_t time, uint32_t n)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    // Built once outside the lambda and used again by each try. text and the volume's strings are
    // borrowed, which works because persistent returns before l goes away.
    rm_label l{a, b, shallow_vol(vol), text, time, n};
    return persistent(t, [&](CLIENT *c) {
        return qvrrm_has_async(t) ? clntrm_label_done_async_2(&l, c) : clntrm_label_done_2(&l, c);
    });
}

void *rm_label_fail(int32_t a, int32_t b, int32_t cc, attr *attrs)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    return persistent(t, [&](CLIENT *c) {
        return qvrrm_has_async(t) ? clntrm_label_fail_async_2(a, b, cc, attrs, c)
                                  : clntrm_label_fail_2(a, b, cc, attrs, c);
    });
}

void *rm_monitor_device_done(int32_t a, bool_t flag, const vol_t *vol, char *text)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    rm_monitor_device m{a, flag, shallow_vol(vol), text};
    return persistent(t, [&](CLIENT *c) {
        return qvrrm_has_async(t) ? clntrm_monitor_device_done_async_2(&m, c)
                                  : clntrm_monitor_device_done_2(&m, c);
    });
}

void *rm_monitor_device_fail(int32_t a, char *s1, char *s2)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    return persistent(t, [&](CLIENT *c) {
        return qvrrm_has_async(t) ? clntrm_monitor_device_fail_async_2(a, s1, s2, c)
                                  : clntrm_monitor_device_fail_2(a, s1, s2, c);
    });
}

void *rm_check_fs_done(int32_t a, char *s1, char *s2, int64_t time, int32_t b, val **values)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    // b is the second field of the record although it comes after time in the parameter list.
    // values is not part of the record and goes to the stub separately.
    rm_stage_info s{a, b, s1, s2, time};
    return persistent(t, [&](CLIENT *c) {
        return qvrrm_has_async(t) ? clntrm_check_fs_done_async_2(&s, values, c)
                                  : clntrm_check_fs_done_2(&s, values, c);
    });
}

uint32_t qvrrm_last_update_time(char *s1, char *s2)
{
    qvr_t *t = enabled_state();
    if (!t)
        return 0;
    // Stays 0 if all tries fail, so a caller cannot tell a failure or disabled monitoring from a
    // time of 0.
    uint32_t v = 0;
    bounded(t, [&](CLIENT *c) -> void * { return clntrm_last_update_time_2(s1, s2, c, &v); });
    return v;
}

// Each use defines one function that turns away a null record and sends through bounded_send,
// waiting when there is no handle. The type and the stub must match, as r is passed on unchanged.
#define RM_SN_REPORT(fn, type, stub)                                         \
    void *fn(type *r)                                                        \
    {                                                                        \
        qvr_t *t = enabled_state();                                          \
        if (!t || !r)                                                        \
            return nullptr;                                                  \
        return bounded_send(t, true, [&](CLIENT *c) { return stub(r, c); }); \
    }
RM_SN_REPORT(rm_snmd_status, snmd_info_t, clntrm_snmd_status_2)
RM_SN_REPORT(rm_snmd_zvop_update, rm_zvop_info_t, clntrm_snmd_zvop_update_2)
RM_SN_REPORT(rm_snmd_report_connectivity_check, rm_report_conn_check,
             clntrm_snmd_report_conn_check_2)
RM_SN_REPORT(rm_disp_backupjob_status, disp_vmvane_async_bkpjob_op_ret,
             clntrm_vmvane_disp_async_bkupjob_status_update_2)
RM_SN_REPORT(rm_disp_vmvane_status, disp_vmvane_async_vmvane_info_ret,
             clntrm_vmvane_disp_async_vmvane_stat_update_2)
RM_SN_REPORT(rm_disp_decommission_status, disp_vmvane_async_decommission_ret,
             clntrm_vmvane_disp_async_decommission_update_2)
RM_SN_REPORT(rm_disp_hypervisor_info_status, disp_hypervisor_async_info_ret,
             clntrm_hyp_disp_async_hypervisor_info_update_2)
RM_SN_REPORT(rm_disp_vmvanerecover_status, disp_vmvane_async_vmvanerecover_ret,
             clntrm_vmvane_disp_async_vmvanerecover_update_2)
RM_SN_REPORT(rm_disp_vmvaneupdate_status, disp_vmvane_async_vmvaneupdate_ret,
             clntrm_vmvane_disp_async_vmvaneupdate_update_2)
#undef RM_SN_REPORT

void *rm_snmd_dev_op_status(uint32_t n, dev_op_update_t *update)
{
    qvr_t *t = enabled_state();
    if (!t || !update)
        return nullptr;
    return bounded_send(t, true,
                        [&](CLIENT *c) { return clntrm_snmd_dev_op_status_2(n, update, c); });
}

void *rm_snmd_mmd_status(uint32_t shortid, const resid *sn_id, snmd_state_t state,
                         const mmd_info_t *mmd)
{
    qvr_t *t = enabled_state();
    if (!t)
        return nullptr;
    // A null mmd still sends one entry, all zero, because the length below is fixed at 1. mmd_host
    // is then null and the final free does nothing.
    mmd_info_t m{};
    if (mmd) {
        m = *mmd;
        // The struct copy shares the caller's pointers. Only the host is duplicated, so it is the
        // only one freed at the end.
        m.mmd_host = dup_or_null(mmd->mmd_host);
    }
    snode_info_t node{};
    if (sn_id)
        node.sn_id = *sn_id;
    node.sn_mmd_info_len = 1;
    // info points to node and node to m, all on this stack frame. They must stay alive until
    // bounded_send returns, retries included.
    node.sn_mmd_info_val = &m;
    snmd_info_t info{};
    info.snmd_shortid = shortid;
    info.snmd_state = state;
    info.snmd_snode_info_len = 1;
    info.snmd_snode_info_val = &node;
    void *r = bounded_send(t, true,
                           [&](CLIENT *c) { return clntrm_snmd_mmd_status_2(&info, &node, c); });
    free(m.mmd_host);
    return r;
}

errinfo *rm_get_protection_info(char *s1, char *s2, protection_info **list_out)
{
    qvr_t *t = get_qvr_t_varp();
    // Cleared first, so every error path leaves the caller with a null list.
    if (list_out)
        *list_out = nullptr;
    protection_info_reply reply{};
    if (!clntrm_get_protection_info_2(s1, s2, t->rm_clnt, &reply))
        return t->rm_clnt ? clnt_geterrinfo(t->rm_clnt, nullptr)
                          : err_set(ERR_TYPE_SYSTEM, ENOTCONN);  // never bound
    // status selects the union member: 1 means err is valid, and other values are read as list.
    // The error is copied before the reply is released.
    if (reply.status == 1) {
        errinfo *e = err_dup(&reply.protection_info_reply_u.err);
        xdr_protection_info_reply(&__xdr, &reply);
        return e;
    }
    // The list passes to the caller without a copy, so the reply must not be released here. With
    // nowhere to store it, it is freed at once.
    if (list_out)
        *list_out = reply.protection_info_reply_u.list;
    else
        free_protection_info(&reply.protection_info_reply_u.list);
    return nullptr;
}

void free_rm_session(rm_session *s)
{
    if (!s)
        return;
    // Frees the strings but not the record itself. Setting them to null makes a second call
    // harmless.
    for (char **p : {&s->rm_volume, &s->rm_host, &s->rm_name, &s->rm_text4, &s->rm_text5}) {
        free(*p);
        *p = nullptr;
    }
}

void free_rm_session_v2(rm_session_v2 *s)
{
    if (!s)
        return;
    for (char **p : {&s->rm_volume, &s->rm_host, &s->rm_name, &s->rm_text4, &s->rm_text5,
                     &s->rm_text6, &s->rm_text7, &s->rm_text8}) {
        free(*p);
        *p = nullptr;
    }
    // The attribute list belongs to the record as the strings do, and is cleared for the same
    // reason.
    attrlist_free(s->rm_attrs);
    s->rm_attrs = nullptr;
}

void copy_rm_session(rm_session_v2 *dst, const rm_session_v2 *src)
{
    // Copying a record onto itself must stop here, because the next step would free the strings it
    // is about to read.
    if (!dst || !src || dst == src)
        return;
    // dst has to be zeroed or hold a valid record, since its old strings are freed. The struct
    // assignment then shares src's pointers until the lines below replace them with copies. A new
    // pointer field needs a line here and in free_rm_session_v2, or both records would free the
    // same memory.
    free_rm_session_v2(dst);
    *dst = *src;
    dst->rm_volume = dup_or_null(src->rm_volume);
    dst->rm_host = dup_or_null(src->rm_host);
    dst->rm_name = dup_or_null(src->rm_name);
    dst->rm_text4 = dup_or_null(src->rm_text4);
    dst->rm_text5 = dup_or_null(src->rm_text5);
    dst->rm_text6 = dup_or_null(src->rm_text6);
    dst->rm_text7 = dup_or_null(src->rm_text7);
    dst->rm_text8 = dup_or_null(src->rm_text8);
    dst->rm_attrs = src->rm_attrs ? attrlist_dup(src->rm_attrs) : nullptr;
}

void copy_rm_session_v3_to_v4(rm_session_v4 *dst, const rm_session_v3 *src)
{
    // Both types convert to rm_session_v2, so the copy covers the fields known to that type.
    copy_rm_session(dst, src);
}

void update_rm_session(rm_session_v2 *dst, const rm_session_v2 *src)
{
    // Records of different sessions are never merged: unless the ids match, dst stays as it was.
    if (!dst || !src || dst == src || dst->rm_ssn_id != src->rm_ssn_id)
        return;
    // Keeps the known string when the new one is null, empty or starts with a space. With dst
    // "alpha", a src of " beta" changes nothing, while "beta" replaces it.
    auto take = [](char **d, const char *s) {
        if (s && *s && *s != ' ')
            replace(d, s);
    };
    take(&dst->rm_volume, src->rm_volume);
    take(&dst->rm_host, src->rm_host);
    take(&dst->rm_name, src->rm_name);
    take(&dst->rm_text4, src->rm_text4);
    take(&dst->rm_text5, src->rm_text5);
    take(&dst->rm_text6, src->rm_text6);
    // Unlike the strings, numbers are taken over without a test, so a 0 in src overwrites a known
    // value. rm_text7, rm_text8 and rm_attrs are not touched and keep what dst had.
    dst->rm_time1 = src->rm_time1;
    dst->rm_time2 = src->rm_time2;
    dst->rm_kind = src->rm_kind;
    dst->rm_size_kb = src->rm_size_kb;
    dst->rm_num2 = src->rm_num2;
    dst->rm_num3 = src->rm_num3;
    dst->rm_num4 = src->rm_num4;
    dst->rm_num5 = src->rm_num5;
    dst->rm_num6 = src->rm_num6;
    dst->rm_num7 = src->rm_num7;
    dst->rm_num8 = src->rm_num8;
    dst->rm_num9 = src->rm_num9;
    dst->rm_num10 = src->rm_num10;
    dst->rm_int1 = src->rm_int1;
    dst->rm_ssid = src->rm_ssid;
    dst->rm_num11 = src->rm_num11;
    dst->rm_int2 = src->rm_int2;
}

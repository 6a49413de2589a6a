// Deviceless backup: the thread's session state and its calls to the master daemon.
#include "qvr/lib/sessions/deviceless.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/qvrd_resrec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

// A failed check is only logged and execution goes on, so callers must still handle the bad case
// themselves. The do/while form makes the macro one statement, usable in an else without braces.
#define DL_CHECK(cond)                                  \
    do {                                                \
        if (!(cond))                                    \
            dl_check_failed(#cond, __FILE__, __LINE__); \
    } while (0)

namespace {

void dl_check_failed(const char *cond, const char *file, int line)
{
    char text[512];
    std::snprintf(text, sizeof text, "ASSERT(%s) failed in %s: %d\n", cond, file, line);
    deviceless_assert_handler(text);
}

// Null until set_deviceless_backup(1) has made the state, and again after
// destroy_deviceless_backup(); test enabled() before dereferencing.
deviceless_backup_st *state()
{
    return get_qvr_t_varp()->p_deviceless_backup_st;
}

// Needs both a state and a nonzero enabled field, because switching the mode off keeps the state
// allocated.
bool enabled()
{
    const deviceless_backup_st *st = state();
    return st && st->enabled;
}

errinfo *not_initiated()
{
    return msg_create(110336, 55000, "Deviceless operation is not properly initiated");
}

errinfo *no_session()
{
    return msg_create(110306, 55000, "Deviceless session has not been created");
}

// The request needs the server client and a session id; without them
// nothing can be sent.
errinfo *need_connection(qvr_t *t)
{
    // The check only logs; the test below is what turns the caller back.
    DL_CHECK(t->qvr_cid >= 0 && t->qvr_clnt);
    if (t->qvr_cid < 0 || !t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    return nullptr;
}

// Shared ending of the three server requests. A null r means the call itself failed, and the error
// is taken from the client. Otherwise the status in the reply decides: a failure returns the
// server's error, while success logs the done text and returns null.
errinfo *reply_result(CLIENT *clnt, deviceless_ret *r, deviceless_ret *res, const char *done)
{
    errinfo *err = nullptr;
    if (!r)
        return clnt_geterrinfo(clnt, nullptr);
    if (r->stat.status == QVR_STAT_FAILED)
        err = err_dup(&r->stat.err);
    else
        DPRINTF(3, "%s", done);
    // All three requests answer with a deviceless_ret, so the progress call's XDR routine can free
    // any of them.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_deviceless_update_progress_ret), res);
    return err;
}

}  // namespace

void deviceless_assert_handler(const char *text)
{
    DPRINTF(3, "%s", text && *text ? text : "?");
}

void init_deviceless_backup_st(deviceless_backup_st **slot)
{
    if (!slot)
        return;
    // Zeroed memory gives disabled, no session and no save set. op_type needs its own value
    // because 0 would mean backup.
    auto *st = static_cast<deviceless_backup_st *>(xcalloc(1, sizeof(deviceless_backup_st)));
    st->op_type = DEVICELESS_OP_NONE;
    *slot = st;
}

void destroy_deviceless_backup()
{
    qvr_t *t = get_qvr_t_varp();
    free(t->p_deviceless_backup_st);
    // Clearing the pointer makes enabled() false and a second call harmless.
    t->p_deviceless_backup_st = nullptr;
}

void set_deviceless_backup(int value)
{
    qvr_t *t = get_qvr_t_varp();
    // Only the exact value 1 creates a state. With none present, any other value does nothing.
    if (value == 1 && !t->p_deviceless_backup_st) {
        init_deviceless_backup_st(&t->p_deviceless_backup_st);
        DL_CHECK(t->p_deviceless_backup_st != nullptr);
    }
    // Passing 0 changes this field alone: the operation type, session flag and save set are kept
    // for a later switch back on.
    if (t->p_deviceless_backup_st)
        t->p_deviceless_backup_st->enabled = value;
}

int is_deviceless_backup()
{
    return enabled() ? 1 : 0;
}

errinfo *set_deviceless_operation_type(uint32_t type)
{
    // The type is checked before the mode, so type 7 gives message 110302 even when the thread is
    // not deviceless.
    if (type != 0 && type != 1) {
        DL_CHECK(false);
        return msg_create(110302, 55000,
                          "Deviceless operation supports backup or recover mode only");
    }
    if (!enabled()) {
        DL_CHECK(false);
        return not_initiated();
    }
    state()->op_type = type;
    return nullptr;
}

uint32_t get_deviceless_operation_type()
{
    if (enabled())
        return state()->op_type;
    DL_CHECK(false);
    return DEVICELESS_OP_NONE;
}

void set_deviceless_session_created(int value)
{
    // Outside deviceless mode the value is dropped, and only the debug log shows it.
    if (enabled())
        state()->session_created = value;
    else
        DL_CHECK(false);
}

int is_deviceless_session_created()
{
    // Asking outside deviceless mode is an ordinary question answered with 0; unlike the setter,
    // it logs no failed check.
    return enabled() ? state()->session_created : 0;
}
int is_deviceless_saveset_created()
{
    return enabled() ? state()->ss_created : 0;
}

errinfo *set_deviceless_saveset(int created, const qjui_t *ssid)
{
    // A null ssid gets the same "not properly initiated" message as a missing mode.
    if (!enabled() || !ssid) {
        DL_CHECK(false);
        return not_initiated();
    }
    // The id is stored even when created is 0, but get_deviceless_saveset() then does not hand it
    // out.
    state()->ssid = *ssid;
    state()->ss_created = created;
    return nullptr;
}

int get_deviceless_saveset(qjui_t *ssid)
{
    // Looks at the state directly rather than through enabled(), so a recorded save set is still
    // returned after the mode is switched off.
    const deviceless_backup_st *st = state();
    if (st && st->ss_created) {
        if (ssid)
            *ssid = st->ssid;
        return 1;
    }
    DL_CHECK(false);
    if (ssid)
        std::memset(ssid, 0, sizeof *ssid);
    return 0;
}

int is_deviceless_backup_ss(const ss_t *ss)
{
    return ss && ss->ss_al && attrlist_hasattr(ss->ss_al, "Deviceless backup", "Yes") ? 1 : 0;
}

errinfo *fetch_and_set_deviceless_ssid(const char *client, int64_t savetime)
{
    // A name that is null, empty or starts with a blank is refused before the media database is
    // asked.
    if (!client || !*client || *client == ' ')
        return msg_create(110304, 52004, "Invalid hostname has been specified");
    char when[32];
    std::snprintf(when, sizeof when, "%lld", static_cast<long long>(savetime));
    ss_t *ss = session_fetchss_time(client, savetime, 1);
    if (!ss) {
        // A null save set has two meanings: a pending database error means the query failed, and
        // no error means that no such save set exists.
        if (errinfo *db = session_mmdb_error()) {
            char *text = render_string(31992, nullptr, "failed query for savetime %s, (%s)",
                                       ARGDESC_STRING, when, ARGDESC_STRING,
                                       db->text && *db->text ? db->text : "?");
            errinfo *e = err_setstr(8, 2, text ? text : "");
            free(text);
            // The database error belongs to this function and is freed only after its text has
            // gone into the new message.
            err_free(db);
            return e;
        }
        return msg_create(31991, 82004, "savetime %s not in media db", ARGDESC_STRING, when);
    }
    errinfo *err = nullptr;
    if (is_deviceless_backup_ss(ss)) {
        // This fails unless deviceless mode is already on, and then the thread's qvr_ssid stays
        // unchanged.
        err = set_deviceless_saveset(1, &ss->ss_ssid);
        if (!err)
            get_qvr_t_varp()->sc.qvr_ssid = ss->ss_ssid;
    } else {
        err = msg_create(110305, 52004,
                         "Unable to validate whether the saveset is deviceless backup's "
                         "saveset or not");
    }
    // Both ids were copied by value, so the record can be released on either path.
    ss_rec_free(ss);
    return err;
}

errinfo *init_clnt_deviceless_backup(const char *client, uint32_t type)
{
    // The mode must come first: the setters that follow refuse or drop their values while it is
    // off.
    set_deviceless_backup(1);
    err_free(set_deviceless_operation_type(type));
    set_deviceless_session_created(1);
    // Only a backup looks up its save set, using the savetime in the thread's record, which must
    // be set before this call.
    if (type == 0) {
        if (errinfo *e = fetch_and_set_deviceless_ssid(client, get_qvr_t_varp()->sc.sc_savetime)) {
            err_print(e);
            err_free(e);
        }
    }
    return nullptr;
}

errinfo *update_deviceless_backup_progress(int64_t done, int64_t second, int64_t third,
                                           int64_t fourth, attr *attributes, int flag)
{
    // The session is checked before the connection, so a caller lacking both gets message 110306.
    if (!is_deviceless_session_created())
        return no_session();
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    // Any nonzero flag is sent as TRUE.
    deviceless_update_progress_params p{done,   second,     third,
                                        fourth, attributes, flag ? TRUE : FALSE,
                                        nullptr};
    // Starts zeroed so that the XDR decoder finds null pointers and allocates what the reply
    // needs; reply_result() frees it.
    deviceless_ret res{};
    deviceless_ret *r = clntqvr_deviceless_update_progress_2(static_cast<long>(t->qvr_cid), &p,
                                                             t->qvr_clnt, &res);
    return reply_result(t->qvr_clnt, r, &res,
                        "Successfully updated the session progress to server\n");
}

errinfo *update_deviceless_backup_saveset_attr(attr *attributes)
{
    if (!attributes)
        return msg_create(110307, 55000, "No attribute has been specified to update the saveset");
    // enabled() has to come first because state() may be null. DEVICELESS_OP_NONE is refused here
    // as well as recover.
    if (!enabled() || state()->op_type != 0)
        return msg_create(110308, 55000,
                          "Saveset attributes can be updated only during backup process");
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    deviceless_update_saveset_params p{attributes, nullptr};
    deviceless_ret res{};
    deviceless_ret *r = clntqvr_deviceless_update_saveset_2(static_cast<long>(t->qvr_cid), &p,
                                                            t->qvr_clnt, &res);
    return reply_result(t->qvr_clnt, r, &res, "Successfully updated the saveset attributes\n");
}

errinfo *abort_deviceless_backup_session()
{
    if (!is_deviceless_session_created())
        return no_session();
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    deviceless_session_abort_params p{TRUE, nullptr};
    deviceless_ret res{};
    deviceless_ret *r = clntqvr_deviceless_session_abort_2(static_cast<long>(t->qvr_cid), &p,
                                                           t->qvr_clnt, &res);
    return reply_result(t->qvr_clnt, r, &res, "Successfully aborted the session on server\n");
}

int is_valid_deviceless_backup_session(uint64_t number, uint32_t type, const qjui_t *ssid)
{
    qvr_t *t = get_qvr_t_varp();
    // These two conditions return 0 silently, whereas a bad type below also prints a message.
    if (!enabled() || !t->rm_enabled)
        return 0;
    if (type != 0 && type != 1) {
        msg_print(110302, 55000, MSG_STDERR,
                  "Deviceless operation supports backup or recover mode only");
        return 0;
    }
    for (unsigned i = 0; i < 4; i++) {
        // The connection is kept in the thread's record, so later tries and later calls reuse it.
        if (!t->rm_clnt)
            t->rm_clnt = session_rm_host(t->rm_server);
        if (!t->rm_clnt) {
            // The pause grows with each failed connection: 0, 1, 2, then 3.
            snooze(i < 5 ? i : 5);
            continue;
        }
        int answer = 0;
        // A nonzero return means the server replied, and its answer is final: a "no" is not
        // retried.
        if (session_rm_validate_deviceless(ssid, number, type, t->rm_clnt, &answer))
            return answer ? 1 : 0;
        // Without a reply the connection is dropped, so the next try opens a new one, this time
        // without a pause.
        session_rm_close(t->rm_clnt);
        t->rm_clnt = nullptr;
    }
    return 0;
}

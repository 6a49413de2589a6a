// The snapshot management service's C interface (see pb_api.h).
#include "qvr/lib/snap/pb_api.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_list.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "liblocal/text/qjtime.h"

namespace {

// Turns calls on a session handle into RPCs to the snapshot service and maps their outcome to
// PBCS_RC codes. pb_init connects, starting the service if need be, and builds the handle that the
// other session calls require; pb_end closes the session and frees it. A transport failure leaves
// its text in the process-wide Rpc_errbuf, which pb_error or pb_error_info hands out once, while a
// failure reply passed through settle leaves its text on the handle. pb_version, and pb_discover
// without a valid handle, use a short-lived connection of their own. State_lock guards Rpc_errbuf
// and Settings, which all sessions share.
std::mutex State_lock;
char Rpc_errbuf[PB_TEXT_SIZE];
pb_settings Settings;

// Longer texts are cut, not refused: of 2000 characters the first 1022 are kept and the
// terminating zero goes to index 1022.
constexpr size_t kRpcTextMax = 1022;

// Run at the start of the service calls so that an old failure is not reported for a newer one.
// pb_error and pb_error_info leave it out, because they are the readers of that text.
void clear_rpc_error()
{
    std::lock_guard<std::mutex> g(State_lock);
    Rpc_errbuf[0] = '\0';
}

void set_rpc_error(const std::string &text)
{
    std::lock_guard<std::mutex> g(State_lock);
    const size_t n = std::min(text.size(), kRpcTextMax);
    std::memcpy(Rpc_errbuf, text.data(), n);
    Rpc_errbuf[n] = '\0';
}

// Hands out the pending text once; empty when none is pending.
std::string take_rpc_error()
{
    // Copy and clear happen under one lock, so two threads cannot both receive the same text.
    std::lock_guard<std::mutex> g(State_lock);
    std::string t = Rpc_errbuf;
    Rpc_errbuf[0] = '\0';
    return t;
}

void pause_ms(int ms)
{
    if (ms > 0)
        qj_sleep_ms(ms);
}

// Called when a stub returned no reply. It reads the error that the last call left in the client,
// so it must run before the next call on that client. The exact status goes into the text because
// the code is coarser: RPC_CANTDECODERES, for instance, becomes plain PBCS_RC_INTERNAL.
int rpc_error_rc(CLIENT *clnt)
{
    if (!clnt)
        return PBCS_RC_INVALID_ARG;
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    set_rpc_error(std::string("RPC Call Failed. Reason: ") + __qjmo_clnt_sperrno(e.re_status));
    switch (e.re_status) {
    case RPC_SUCCESS:
        return PBCS_RC_OK;
    case RPC_TIMEDOUT:
        return PBCS_RC_TIMEOUT;
    case RPC_AUTHERROR:
        return PBCS_RC_NOT_AUTHORIZED;
    default:
        return PBCS_RC_INTERNAL;
    }
}

// Reads the reason left by the last failed client creation, so it has to run before another
// creation is tried.
void set_connect_error()
{
    const char *reason = render_stbuf("C", __qjmo_clnt_spcreateerror("Reason "));
    set_rpc_error(std::string("Failed to connect to the Corvane Snapshot Management service.") +
                  (reason ? reason : ""));
}

// The magic is read through h, so h must be null or point to memory that is still allocated.
// pb_init sets both magic and session only after the service has accepted the session.
bool valid(pb_handle_t h)
{
    return h && h->magic == PB_HANDLE_MAGIC && h->session;
}

// Copies at most 1023 characters and a terminating zero.
void copy_text(char *dst, const char *src)
{
    // The bounded scan means src need not be terminated within PB_TEXT_SIZE bytes. dst must have
    // room for PB_TEXT_SIZE bytes, which nothing here can check.
    size_t n = strnlen(src, PB_TEXT_SIZE - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

const char *env_value(const attr *env, const char *name)
{
    // Gives the first value only, borrowed from env. A missing list, a missing name and a name
    // without values all yield null.
    const attr *a = env ? attrlist_find(env, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

// The direct connection of pb_version and pb_discover: controls 1 (the
// runtime's default time-out) and 26, then a ping.
int connect_direct(const char *caller, CLIENT **out)
{
    *out = connect_to_qvrsnapd(caller);
    if (!*out) {
        set_connect_error();
        return PBCS_RC_INTERNAL;
    }
    // From here on *out is a live client even if the ping fails, so callers decide on destroying
    // it by the pointer and not by the returned code.
    CLNT_CONTROL(*out, CLSET_TIMEOUT, nullptr);
    int one = 1;
    CLNT_CONTROL(*out, CLSET_WATCH_INPUT, &one);
    if (!clntpbcs_null_1(*out))
        return rpc_error_rc(*out);
    return PBCS_RC_OK;
}

// One session call: the reply's status becomes the code (a failure reply's
// text the handle's last error).
template <typename R>
int settle(pb_handle_t h, R *r, bool_t (*xres)(XDR *, R *))
{
    // A null r means that no reply arrived, so the code comes from the RPC layer instead of the
    // reply.
    if (!r)
        return rpc_error_rc(h->session->clnt);
    int rc = PBCS_RC_OK;
    if (r->status != 0) {
        // A reply with a non-zero status and err.code 5 returns 5. Its text is copied to the
        // handle now because the caller's release frees the reply.
        rc = r->err.code;
        pb_reset_error(h, r->err.text);
    }
    (void)xres;
    return rc;
}

// Frees what decoding allocated inside the reply, not the reply itself, which lives on the
// caller's stack. Callers zero the reply first, so this also works when the call failed before
// anything was decoded.
template <typename R>
void release(R *r, bool_t (*xres)(XDR *, R *))
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), r);
}

// The prepare, snapshot, restore, postpare and cancel stubs share this signature, which lets
// list_call serve them all. pb_save also sends a name and therefore has its own body.
typedef pbcsstat *(*list_stub)(uint32_t, char *, pb_objectlist_t *, CLIENT *, pbcsstat *);

int list_call(const char *fn, pb_handle_t h, pb_objectlist_t *objects, list_stub stub)
{
    DPRINTF(5, "%s(): ENTRY\n", fn);
    // Clearing comes before the argument check, so even a refused call drops the text pending from
    // an earlier failure.
    clear_rpc_error();
    if (!valid(h) || !objects)
        return PBCS_RC_INVALID_ARG;
    pbcsstat r{};
    pb_session_t *s = h->session;
    const int rc =
        settle(h, stub(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val, objects, s->clnt, &r),
               xdr_pbcsstat);
    release(&r, xdr_pbcsstat);
    return rc;
}

}  // namespace

pb_settings pb_get_settings()
{
    // Returns a copy, so callers can connect or run a command without holding the lock, and later
    // changes do not reach them midway.
    std::lock_guard<std::mutex> g(State_lock);
    return Settings;
}

void pb_set_settings(const pb_settings &s)
{
    std::lock_guard<std::mutex> g(State_lock);
    Settings = s;
}

// Makes at most two connection attempts: if the first fails and starting is allowed, it runs the
// start command, pauses and goes round once more with may_start off. The caller owns the returned
// client; null means every permitted attempt failed.
CLIENT *connect_to_qvrsnapd(const char *caller, bool allow_start)
{
    if (!caller)
        caller = "<unknown>";
    unsigned long prog = PBCS_PROG;
    bool may_start = allow_start;
    // This server type is reached under another program number, and the service is never started
    // from here, whatever allow_start says.
    if (qvr_backup_server_type_get() == QVR_BACKUP_SERVER_PATHS_ZVXA) {
        prog = PBCS_PROG_APPLIANCE;
        may_start = false;
    }
    const pb_settings set = pb_get_settings();
    for (;;) {
        DPRINTF(5, "%s%s: attempting\n", "connect_to_qvrsnapd: ", caller);
        char host[257] = {};
        // The buffer is zeroed and one byte larger than the length passed, so the name stays
        // terminated even if all 256 bytes are filled.
        qj_getlocalhost(host, 256);
        CLIENT *cl = clnt_create_with_auth(host, prog, PBCS_VERS, "tcp", PB_AUTH_METHODS);
        if (cl) {
            DPRINTF(5, "%s%s: succeeded\n", "connect_to_qvrsnapd: ", caller);
            return cl;
        }
        DPRINTF(5, "%s%s: failed\n", "connect_to_qvrsnapd: ", caller);
        if (!may_start) {
            DPRINTF(1, "%s%s: failed totally\n", "connect_to_qvrsnapd: ", caller);
            return nullptr;
        }
        // The test is for write access, not mere existence: a unit link this process cannot write
        // to selects the init script instead.
        const bool unit = qj_access(set.unit_link.c_str(), W_OK) == 0;
        DPRINTF(5, "%s: starting up qvrsnapd with \"%s\": %s\n", "connect_to_qvrsnapd", caller,
                unit ? set.unit_link.c_str() : set.initd_script.c_str());
        // A fixed command from the settings, never from a caller.
        (void)!std::system(unit ? set.unit_start.c_str() : set.initd_start.c_str());
        // Gives the service time to begin listening before the single retry.
        pause_ms(PB_START_PAUSE_MS);
        may_start = false;
    }
}

// Installed as the handle's free_session. It does not destroy the client, whose pointer would be
// lost with the record, so that must already have been done.
void free_impl(pb_session_t *session)
{
    DPRINTF(7, "free_impl(): ENTRY\n");
    if (!session)
        return;
    std::free(session->handle.pbcs_handle_val);
    std::free(session);
}

pb_attrlist_t *refresh_reservedattrs(pb_handle_t handle, const pb_attrlist_t *chain)
{
    DPRINTF(7, "refresh_reservedattrs(): ENTRY\n");
    if (!handle || !chain)
        return nullptr;
    // The old chain goes before the new one is copied, so chain must not be the handle's own list.
    // The result belongs to the handle and lasts until the next refresh or pb_end.
    pb_attrlist_free(handle->reserved_attrs);
    handle->reserved_attrs = pb_attrlist_dup(chain);
    return handle->reserved_attrs;
}

int pb_setup_msg(pb_handle_t handle, attr *)
{
    if (!handle)
        return 1;
    // Overwrites both fields without releasing them, which suits a newly made handle such as
    // pb_init passes.
    handle->msglog_name = nullptr;
    handle->msglog = nullptr;
    return 0;
}

void pb_reset_error(pb_handle_t handle, const char *text)
{
    // A null text keeps the previous error; it does not clear it.
    if (!handle || !text)
        return;
    std::free(handle->last_error);
    handle->last_error = xstrdup(text);
}

void pb_reset_error_info(pb_handle_t handle, const errinfo *err)
{
    if (!handle || !err)
        return;
    // err_free releases only the contents, so the record needs its own free. A zeroed record then
    // replaces it, because err_dup2 fills an existing record and does not return a new one.
    if (handle->error_info) {
        err_free(handle->error_info);
        std::free(handle->error_info);
    }
    handle->error_info = static_cast<errinfo *>(xcalloc(1, sizeof(errinfo)));
    err_dup2(err, handle->error_info);
}

void pb_refresh_env(pb_handle_t handle, const attr *env)
{
    if (!handle || !env)
        return;
    // A list handed out earlier by pb_environment is this same one, so the caller's pointer ends
    // here.
    if (handle->env)
        attrlist_free(handle->env);
    handle->env = attrlist_dup(env);
}

const char *pb_type2ascii(pb_type_t type)
{
    static const char *const names[] = {"PB_TYPE_PREPARE",  "PB_TYPE_SNAPSHOT", "PB_TYPE_SAVE",
                                        "PB_TYPE_METADATA", "PB_TYPE_RESTORE",  "PB_TYPE_POSTPARE"};
    // Types count from 1, so type 2 gives names[1], "PB_TYPE_SNAPSHOT", while 0 and 7 give the
    // unknown text. A new type needs both an entry and a higher bound.
    return type >= 1 && type <= 6 ? names[type - 1] : "___UNKNOWN___";
}

const char *pb_status2ascii(pb_status_t status)
{
    static const char *const names[] = {"NOT_STARTED", "IN_PROGRESS", "DONE", "ABORTED", "ERROR"};
    return status >= 1 && status <= 5 ? names[status - 1] : "___UNKNOWN___";
}

const char *pb_rc2text(int rc)
{
    static const char *const texts[] = {
        "function succeeded",
        "one or more arguments are invalid",
        "incorrect calling sequence",
        "internal error",
        "size of an array of PBAPI services is too small",
        "requested PBAPI service is invalid",
        "specified command is not supported by the PBAPI service",
        "specified application info is invalid",
        "no object specified for the session",
        "invalid or insufficient environment",
        ("application is not authorized to use PBAPI service or supplied authorization is not "
         "valid"),
        "device error",
        "previous non-blocking function call is not done",
        "internal failure",
        "an operation exceeded the timeout value",
        "File is on unsupported filesystem",
        "Invalid version",
    };
    // The table has 17 entries for codes 0 to 16, and the position is the code; the parenthesised
    // pair of literals is one entry, code 10. Inserting a text in the middle would shift every
    // later code.
    return rc >= 0 && rc <= 16 ? texts[rc] : "Unknown PB error code";
}

// versions must have room for two numbers, the highest first and the lowest second. It is left
// untouched on failure.
int pb_version(int *versions)
{
    if (!versions)
        return PBCS_RC_INVALID_ARG;
    clear_rpc_error();
    CLIENT *cl = nullptr;
    int rc = connect_direct("pb_version", &cl);
    if (rc == PBCS_RC_OK) {
        pbcs_get_version_res r{};
        if (!clntpbcs_get_version_1(cl, &r)) {
            rc = rpc_error_rc(cl);
        } else if (r.status != 0) {
            rc = PBCS_RC_INTERNAL;
        } else {
            versions[0] = r.impl.highest;
            versions[1] = r.impl.lowest;
        }
        release(&r, xdr_pbcs_get_version_res);
    }
    // Tests the client and not rc, since connect_direct can fail at the ping and still leave a
    // connection to destroy.
    if (cl)
        clnt_destroy_with_auth(&cl);
    return rc;
}

int pb_discover(pb_handle_t handle, sc_impl_t *vendors, int *capacity)
{
    DPRINTF(5, "pb_discover(): ENTRY\n");
    clear_rpc_error();
    // Capacity 0 with a null array is allowed and serves to ask for the number of vendors.
    if (!capacity || (*capacity > 0 && !vendors))
        return PBCS_RC_INVALID_ARG;
    CLIENT *own = nullptr, *cl = nullptr;
    pbcs_handle sh{0, nullptr};
    int rc = PBCS_RC_OK;
    // An invalid handle is no error here: the call goes out on its own connection with an empty
    // session handle. own stays apart from cl so that only a connection made here is destroyed,
    // never the session's. The bytes in sh remain the session's as well.
    if (valid(handle)) {
        cl = handle->session->clnt;
        sh = handle->session->handle;
    } else {
        rc = connect_direct("pb_discover", &own);
        cl = own;
    }
    if (rc == PBCS_RC_OK) {
        pbcs_discover_res r{};
        if (!clntpbcs_discover_1(sh.pbcs_handle_len, sh.pbcs_handle_val, cl, &r)) {
            rc = rpc_error_rc(cl);
        } else if (r.status != 0) {
            rc = PBCS_RC_INTERNAL;
        } else {
            const uint32_t n = r.vendors.pbcs_snap_vendorlist_len;
            // With room for 2 and 5 vendors nothing is copied, the result is
            // PBCS_RC_ARRAY_TOO_SMALL and the capacity becomes 5, so the caller can retry with
            // enough room. With room for 4 and 3 vendors, three are copied and the capacity
            // becomes 3.
            if (n > 0 && *capacity >= 1 && static_cast<uint32_t>(*capacity) >= n) {
                for (uint32_t i = 0; i < n; ++i) {
                    const sc_impl_t &v = r.vendors.pbcs_snap_vendorlist_val[i];
                    // A name filling all PB_IMPL_NAME_SIZE bytes has no terminating zero and is
                    // refused. Entries copied before it stay in the caller's array.
                    if (strnlen(v.impl_name, PB_IMPL_NAME_SIZE) > PB_IMPL_NAME_SIZE - 1) {
                        rc = PBCS_RC_INTERNAL;
                        break;
                    }
                    vendors[i] = v;
                }
            } else if (n > 0) {
                rc = PBCS_RC_ARRAY_TOO_SMALL;
            }
            *capacity = static_cast<int>(n);
        }
        release(&r, xdr_pbcs_discover_res);
    }
    if (own)
        clnt_destroy_with_auth(&own);
    return rc;
}

int pb_init(pb_handle_t *handlep, int version, sc_impl_t *vendors, int count, attr *env)
{
    // Done before the first trace so that the trace already follows the requested level. A level
    // set earlier in the process wins over the environment.
    if (Debug == 0) {
        const char *lvl = env_value(env, "QVR_DEBUG_LEVEL");
        if (lvl && *lvl)
            Debug = std::atoi(lvl);
    }
    DPRINTF(5, "pb_init(): ENTRY\n");
    clear_rpc_error();
    // The caller must clear the handle variable first; a non-null value is refused so that a live
    // session is not overwritten.
    if (!handlep || *handlep) {
        DPRINTF(5, "pb_init(): invalid handle\n");
        return PBCS_RC_INVALID_ARG;
    }
    auto *h = static_cast<pb_handle *>(xcalloc(1, sizeof(pb_handle)));
    if (pb_setup_msg(h, env) != 0) {
        DPRINTF(5, "pb_init(): pb_setup_msg() failed\n");
        std::free(h);
        return PBCS_RC_INTERNAL;
    }
    auto *s = static_cast<pb_session_t *>(xcalloc(1, sizeof(pb_session_t)));
    pb_settings set = pb_get_settings();
    CLIENT *cl = nullptr;
    // The first round may itself connect twice, before and after starting the service, so up to
    // PB_CONNECT_ATTEMPTS + 1 connections are tried in all.
    for (int i = 0; i < PB_CONNECT_ATTEMPTS && !cl; ++i) {
        // The start command runs at most once per session set-up.
        cl = connect_to_qvrsnapd("pb_init", i == 0);
        if (!cl) {
            DPRINTF(5, "pb_init(): retrying connect_to_qvrsnapd() but sleeping for %d second\n",
                    PB_RETRY_PAUSE_MS / 1000);
            pause_ms(PB_RETRY_PAUSE_MS);
        }
    }
    int rc = PBCS_RC_OK;
    // Zeroed before any branch, because the failure exit releases it even when the init call was
    // never made.
    pbcs_init_res r{};
    if (!cl) {
        set_connect_error();
        DPRINTF(5, "pb_init(): connect_to_qvrsnapd() failed\n");
        rc = PBCS_RC_INTERNAL;
    } else if (!cl->cl_auth) {
        DPRINTF(5, "pb_init(): auth creation failed\n");
        rc = PBCS_RC_INTERNAL;
    }
    if (rc == PBCS_RC_OK) {
        if (const char *t = env_value(env, "QVR_RPC_TIMEOUT")) {
            char *end = nullptr;
            const long minutes = std::strtol(t, &end, 10);
            // The whole value must be a positive number of minutes: "30" gives 1800 seconds, while
            // "30s", "0", "-5" and an empty string keep the time-out from the settings.
            if (end != t && *end == '\0' && minutes > 0) {
                set.session_timeout_sec = minutes * 60;
                std::lock_guard<std::mutex> g(State_lock);
                // set is a local copy, so the value is also stored in Settings, and later sessions
                // inherit it even without the variable in their environment.
                Settings.session_timeout_sec = set.session_timeout_sec;
            } else {
                DPRINTF(1, "pb_init(): Invalid %s variable. Using default RPC timeout value.\n",
                        "QVR_RPC_TIMEOUT");
            }
        }
        // Set ahead of the ping so that the ping is already bound by the session's time-out.
        timeval tv{set.session_timeout_sec, 0};
        CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv);
        if (!clntpbcs_null_1(cl)) {
            rc = rpc_error_rc(cl);
            DPRINTF(5, "pb_init(): clntpbcs_null_1() failed\n");
        }
    }
    if (rc == PBCS_RC_OK) {
        int one = 1;
        CLNT_CONTROL(cl, CLSET_WATCH_INPUT, &one);
        pbcs_snap_vendorlist list{0, nullptr};
        if (count >= 1 && vendors) {
            list.pbcs_snap_vendorlist_val = static_cast<sc_impl_t *>(
                xcalloc(static_cast<size_t>(count), sizeof(sc_impl_t)));
            list.pbcs_snap_vendorlist_len = static_cast<uint32_t>(count);
            for (int i = 0; i < count; ++i) {
                sc_impl_t &d = list.pbcs_snap_vendorlist_val[i];
                // Names are cut to PB_IMPL_NAME_SIZE - 1 bytes, and the zeroed allocation supplies
                // the terminator. With no vendors given, an empty list is sent.
                const size_t n = strnlen(vendors[i].impl_name, PB_IMPL_NAME_SIZE - 1);
                std::memcpy(d.impl_name, vendors[i].impl_name, n);
                d.impl_value1 = vendors[i].impl_value1;
                d.impl_value2 = vendors[i].impl_value2;
                d.impl_value3 = vendors[i].impl_value3;
            }
        }
        int32_t v = version;
        if (!clntpbcs_init_1(&v, list, env, cl, &r)) {
            rc = rpc_error_rc(cl);
            DPRINTF(5, "pb_init(): clntpbcs_init_1() failed\n");
        } else if (r.status != 0) {
            rc = PBCS_RC_INTERNAL;
            DPRINTF(5, "pb_init(): clntpbcs_init_1() returned a failure\n");
        }
        std::free(list.pbcs_snap_vendorlist_val);
    }
    if (rc == PBCS_RC_OK) {
        s->clnt = cl;
        s->handle = r.handle;  // taken over from the reply
        // Emptying the reply's handle keeps the release below from freeing bytes that now belong
        // to the session, which free_impl frees later.
        r.handle = {0, nullptr};
        h->free_session = free_impl;
        h->session = s;
        h->magic = PB_HANDLE_MAGIC;
        *handlep = h;
        release(&r, xdr_pbcs_init_res);
        return PBCS_RC_OK;
    }
    // The shared failure exit. The caller's handle was never written and stays null, and h owns
    // nothing else yet, so plain frees are enough.
    release(&r, xdr_pbcs_init_res);
    std::free(s);
    std::free(h);
    if (cl)
        clnt_destroy_with_auth(&cl);
    return rc;
}

int pb_end(pb_handle_t h)
{
    DPRINTF(5, "pb_end(): ENTRY\n");
    clear_rpc_error();
    if (!valid(h))
        return PBCS_RC_INVALID_ARG;
    // Stands only for a session without a client; otherwise the end call below decides the result.
    int rc = PBCS_RC_INTERNAL;
    pb_session_t *s = h->session;
    if (s->clnt) {
        pbcsstat r{};
        if (!clntpbcs_end_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val, s->clnt, &r))
            rc = rpc_error_rc(s->clnt);
        else
            rc = r.status == 0 ? PBCS_RC_OK : PBCS_RC_INTERNAL;
        release(&r, xdr_pbcsstat);
    }
    // The local teardown goes on even when the end call failed. With the free_session that pb_init
    // installs, the handle is gone whatever code comes back, so the caller must not use it again
    // or retry.
    std::free(h->msglog_name);
    h->msglog_name = nullptr;
    if (h->msglog)
        std::fclose(h->msglog);
    h->msglog = nullptr;
    if (h->env)
        attrlist_free(h->env);
    h->env = nullptr;
    std::free(h->last_error);
    h->last_error = nullptr;
    if (h->error_info) {
        err_free(h->error_info);
        std::free(h->error_info);
        h->error_info = nullptr;
    }
    // Has to come after the end call, which uses the connection, and before free_session, which
    // frees the record holding the client pointer.
    if (s->clnt)
        clnt_destroy_with_auth(&s->clnt);
    if (!h->free_session)
        return PBCS_RC_INTERNAL;
    h->free_session(s);
    h->session = nullptr;
    pb_attrlist_free(h->reserved_attrs);
    h->magic = PB_HANDLE_DEAD;
    std::free(h);
    return rc;
}

int pb_inquiry(pb_handle_t h, pb_op_t op, pb_object_t *obj, int command, void *answer)
{
    DPRINTF(5, "pb_inquiry(): ENTRY\n");
    clear_rpc_error();
    // Only this one command works without an object; for the others a null object is reported
    // before the handle is even checked.
    if (!obj && command != PB_INQ_PROXY_INFO_NO_OBJECT) {
        msg_print(92144, 5, MSG_STDERR, "Internal Error: Command [%d] cannot pass in a NULL object",
                  ARGDESC_INT, std::to_string(command).c_str());
        return PBCS_RC_INVALID_ARG;
    }
    if (!valid(h) || !answer)
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    auto *one = static_cast<pb_objectlist_t *>(xcalloc(1, sizeof(pb_objectlist_t)));
    one->object = obj;
    pbcs_inquiry_res r{};
    int rc = settle(h,
                    clntpbcs_inquiry_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val, op,
                                       one, command, s->clnt, &r),
                    xdr_pbcs_inquiry_res);
    // settle returns the reply's own err.code, which could be 0 in a failure reply, so the status
    // is tested too before the answer is read.
    if (rc == PBCS_RC_OK && r.status == 0) {
        pbcs_inquiry &q = r.inq;
        // command alone decides what answer must point to, for example an int64_t for
        // PB_INQ_SAVETIME or a buffer of PB_TEXT_SIZE bytes for PB_INQ_ERROR. A mismatch cannot be
        // detected through the void pointer.
        switch (command) {
        case PB_INQ_PROXY: {
            auto *a = static_cast<pb_inq_proxy_t *>(answer);
            a->result = q.proxy.result;
            copy_text(a->proxy_text, q.proxy.proxy_text);
            // The reply's chain is freed below, so the answer points to the handle's copy instead.
            // The next inquiry that returns attributes replaces that copy, so the pointer must not
            // be kept beyond it.
            a->reserved_attrs = q.proxy.reserved_attrs
                                    ? refresh_reservedattrs(h, q.proxy.reserved_attrs)
                                    : nullptr;
            break;
        }
        case PB_INQ_SAVETIME:
            *static_cast<int64_t *>(answer) = q.savetime;
            break;
        case PB_INQ_ERROR:
            copy_text(static_cast<char *>(answer), q.error);
            break;
        case PB_INQ_SSUNIT: {
            // The caller's ss_unit_len gives its room; more ids than that is
            // an internal error and nothing is written.
            auto *a = static_cast<pb_inq_ssunit_t *>(answer);
            const uint32_t n = q.ssunit.ss_unit.ss_unit_len;
            if (n > a->ss_unit.ss_unit_len || (n > 0 && !a->ss_unit.ss_unit_val)) {
                rc = PBCS_RC_INTERNAL;
                break;
            }
            if (n > 0)
                std::memcpy(a->ss_unit.ss_unit_val, q.ssunit.ss_unit.ss_unit_val,
                            n * sizeof(int32_t));
            // The field is the room on entry and the count on return: a caller with room for 8 who
            // receives 3 ids must set it back to 8 before using the array again.
            a->ss_unit.ss_unit_len = n;
            break;
        }
        case PB_INQ_MDK:
            *static_cast<qjui_t *>(answer) = q.mdk;
            break;
        case PB_INQ_OSM_MD_SIZE:
            *static_cast<int32_t *>(answer) = q.osm_md_size;
            break;
        case PB_INQ_PROXY_INFO:
        case PB_INQ_PROXY_INFO_NO_OBJECT: {
            auto *a = static_cast<pb_inq_proxy_info_t *>(answer);
            a->result = q.proxy_info.result;
            err_dup2(&q.proxy_info.reason, &a->reason);
            a->reserved_attrs = q.proxy_info.reserved_attrs
                                    ? refresh_reservedattrs(h, q.proxy_info.reserved_attrs)
                                    : nullptr;
            break;
        }
        case PB_INQ_ERROR_INFO:
            err_dup2(&q.error_info, static_cast<errinfo *>(answer));
            break;
        default:
            // The service answered, but there is no rule here for unpacking this command's answer.
            rc = PBCS_RC_NOT_SUPPORTED;
        }
    }
    release(&r, xdr_pbcs_inquiry_res);
    pb_objectlist_free(one);
    return rc;
}

int pb_open(pb_handle_t h, pb_op_t op, pb_objectlist_t *objects, attr *attributes, pb_parms_t parms)
{
    DPRINTF(5, "pb_open(): ENTRY\n");
    clear_rpc_error();
    if (!valid(h) || op < 1 || op > 3)
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    pbcsstat r{};
    const int rc = settle(h,
                          clntpbcs_open_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val, op,
                                          parms, objects, attributes, s->clnt, &r),
                          xdr_pbcsstat);
    // The operation is recorded only once the service has accepted the open, so a failed open
    // leaves the earlier value.
    if (rc == PBCS_RC_OK)
        s->op = op;
    release(&r, xdr_pbcsstat);
    return rc;
}

// Leaves the connection and the handle in place; pb_end is still needed to release them.
int pb_close(pb_handle_t h)
{
    DPRINTF(5, "pb_close(): ENTRY\n");
    clear_rpc_error();
    if (!valid(h))
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    pbcsstat r{};
    const int rc = settle(h,
                          clntpbcs_close_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val,
                                           s->clnt, &r),
                          xdr_pbcsstat);
    release(&r, xdr_pbcsstat);
    return rc;
}

int pb_environment(pb_handle_t h, attr **envp)
{
    DPRINTF(5, "pb_environment(): ENTRY\n");
    clear_rpc_error();
    // *envp must be null on entry, since the pointer stored there is borrowed from the handle and
    // must not be freed by the caller.
    if (!valid(h) || !envp || *envp)
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    pbcs_environment_res r{};
    const int rc = settle(h,
                          clntpbcs_environment_1(s->handle.pbcs_handle_len,
                                                 s->handle.pbcs_handle_val, s->clnt, &r),
                          xdr_pbcs_environment_res);
    // A failed call or a reply without a list keeps the list cached before, and the caller then
    // receives that one, or null if there was none.
    if (rc == PBCS_RC_OK && r.env)
        pb_refresh_env(h, r.env);
    *envp = h->env;
    release(&r, xdr_pbcs_environment_res);
    return rc;
}

int pb_prepare(pb_handle_t h, pb_objectlist_t *o)
{
    return list_call("pb_prepare", h, o, clntpbcs_prepare_1);
}
int pb_snapshot(pb_handle_t h, pb_objectlist_t *o)
{
    return list_call("pb_snapshot", h, o, clntpbcs_snapshot_1);
}
int pb_restore(pb_handle_t h, pb_objectlist_t *o)
{
    return list_call("pb_restore", h, o, clntpbcs_restore_1);
}
int pb_postpare(pb_handle_t h, pb_objectlist_t *o)
{
    return list_call("pb_postpare", h, o, clntpbcs_postpare_1);
}
int pb_cancel(pb_handle_t h, pb_objectlist_t *o)
{
    return list_call("pb_cancel", h, o, clntpbcs_cancel_1);
}

int pb_save(pb_handle_t h, pb_objectlist_t *objects, const char *name)
{
    DPRINTF(5, "pb_save(): ENTRY\"%s\"\n", name ? name : "NULL");
    clear_rpc_error();
    if (!valid(h) || !objects)
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    pbcsstat r{};
    // A null name is sent as an empty string because XDR strings have no null form.
    const int rc = settle(h,
                          clntpbcs_save_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val,
                                          objects, const_cast<char *>(name ? name : ""), s->clnt,
                                          &r),
                          xdr_pbcsstat);
    release(&r, xdr_pbcsstat);
    return rc;
}

int pb_retrieve_metadata(pb_handle_t h, qjui_t *mdk, const char *name)
{
    DPRINTF(5, "pb_retrieve_metadata(): ENTRY\n");
    clear_rpc_error();
    // Unlike in pb_save, a null name is refused here and not replaced by an empty one.
    if (!valid(h) || !mdk || !name)
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    pbcsstat r{};
    const int rc = settle(h,
                          clntpbcs_retrieve_metadata_1(s->handle.pbcs_handle_len,
                                                       s->handle.pbcs_handle_val, mdk,
                                                       const_cast<char *>(name), s->clnt, &r),
                          xdr_pbcsstat);
    release(&r, xdr_pbcsstat);
    return rc;
}

int pb_status(pb_handle_t h, pb_type_t type, pb_object_t *obj, pb_status_t *status)
{
    DPRINTF(5, "pb_status(): ENTRY\n");
    clear_rpc_error();
    if (!valid(h) || !obj || !status)
        return PBCS_RC_INVALID_ARG;
    pb_session_t *s = h->session;
    // The one-element list lives on the stack just for this call and borrows obj, so there is
    // nothing to free afterwards.
    pb_objectlist_t one{nullptr, obj};
    pbcs_status_res r{};
    const int rc = settle(h,
                          clntpbcs_status_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val,
                                            type, &one, s->clnt, &r),
                          xdr_pbcs_status_res);
    if (rc == PBCS_RC_OK)
        *status = r.state;
    release(&r, xdr_pbcs_status_res);
    return rc;
}

int pb_error(pb_handle_t h, char *buffer)
{
    DPRINTF(5, "pb_error(): ENTRY\n");
    if (!valid(h) || !buffer)
        return PBCS_RC_INVALID_ARG;
    // A pending transport text is answered locally without a new RPC, which matters when the
    // connection itself is what failed. Taking it empties the buffer, so the next pb_error asks
    // the service. If that call fails too, its own text becomes pending for the one after.
    const std::string pending = take_rpc_error();
    if (!pending.empty()) {
        copy_text(buffer, pending.c_str());
        return PBCS_RC_OK;
    }
    pb_session_t *s = h->session;
    pbcs_error_res r{};
    int rc = settle(h,
                    clntpbcs_error_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val, s->clnt,
                                     &r),
                    xdr_pbcs_error_res);
    if (rc == PBCS_RC_OK)
        copy_text(buffer, r.error);
    release(&r, xdr_pbcs_error_res);
    return rc;
}

int pb_error_info(pb_handle_t h, errinfo *storage)
{
    DPRINTF(5, "pb_error_info(): ENTRY\n");
    if (!valid(h) || !storage)
        return PBCS_RC_INVALID_ARG;
    const std::string pending = take_rpc_error();
    if (!pending.empty()) {
        // Wraps the plain text in an errinfo so that the caller gets the same form as from the
        // service.
        err_dup2(err_setstr(2, 20003, pending.c_str()), storage);
        return PBCS_RC_OK;
    }
    pb_session_t *s = h->session;
    pbcs_error_info_res r{};
    int rc = PBCS_RC_OK;
    // Does not go through settle, because a failure reply is kept here as a whole errinfo on the
    // handle and not just as last_error text.
    if (!clntpbcs_error_info_1(s->handle.pbcs_handle_len, s->handle.pbcs_handle_val, s->clnt, &r)) {
        rc = rpc_error_rc(s->clnt);
    } else if (r.status == 1) {
        // In this case storage is left unwritten; the details are in the handle's error_info and
        // the caller gets only the code.
        rc = r.err.code;
        pb_reset_error_info(h, &r.err);
    } else {
        err_dup2(&r.err, storage);
    }
    release(&r, xdr_pbcs_error_info_res);
    DPRINTF(5, "pb_error_info(): EXIT\n");
    return rc;
}

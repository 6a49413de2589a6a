// The client file index entry of a block-based save set: connection to the
// index service, the one record with its UNIX attributes, end and release.
#include "backup/blockbased/save/blocksave_index.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/blockbased/save/blocksave_vars.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// The name space of the index session and of the record's sr_appid. Both take it from here, so the
// record always matches the session it is stored through.
constexpr uint32_t kBbbNamespace = 61;
constexpr uint64_t kUnixCatype = 0x5281983;
// The buffer is 1024 bytes larger than kAttrLimit, so attributes somewhat over the limit still
// encode and get the message that names their size. With 8500 bytes the encoding succeeds and the
// length check refuses it; past 9216 bytes the encoding itself fails.
constexpr int kAttrBuffer = 9216;
constexpr uint32_t kAttrLimit = 8192;
constexpr uint64_t kTypeUtf8 = 0x02000000u;
constexpr int kBusyPauseMs = 20000;
constexpr int64_t kBusyWindowUs = int64_t{3600} * 1000000;

const char *server_of(const qvr_t *t)
{
    return t->qvr_server ? t->qvr_server : "";
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// The message calls take numbers as text behind an ARGDESC tag. Callers use c_str() of the
// returned temporary inside the same call, because the string is gone once that statement ends.
std::string decimal(long long v)
{
    return std::to_string(v);
}

}  // namespace

// Runs connect, store and end in that order on two local handles, so nothing outlives the call.
// Success is null from blocksave_index_end, meaning the commit went through; a commit failure is
// returned like any other.
errinfo *blocksave_add_index_entry(blocksavevars *vars, attr *ss_attrs, int64_t savetime)
{
    blocksave_substep(174385, 210000,
                      "Connecting to the index database to add the index entry for the save set "
                      "'%s'.\n",
                      vars->ssname);
    index_handle_t *session = nullptr;
    CLIENT *client = nullptr;
    if (errinfo *e = blocksave_index_connect(vars->host_name, &session, &client, ss_attrs)) {
        // Connect may fail after the client was made, so the end step still has to release it. Its
        // own result is freed because the connect error is the one to report.
        err_free(blocksave_index_end(&session, &client));
        return e;
    }
    if (errinfo *e = blocksave_index_store(vars->ssname, session, savetime)) {
        msg_post(MSG_STDERR, e);
        // The record was refused: the session is not committed.
        if (session)
            err_free(index_end(session, QVRFX_ABORT));
        // index_end has already released the handle. Without the null, blocksave_index_release
        // would free it a second time.
        session = nullptr;
        blocksave_index_release(&session, &client);
        return e;
    }
    return blocksave_index_end(&session, &client);
}

// Builds the connection in stages: authentication for the thread if it has none, credentials,
// client handle, then the index session. Each stage frees its own temporaries before its error is
// examined or returned, while the client handle is left to the caller even on failure.
errinfo *blocksave_index_connect(const char *client, index_handle_t **session,
                                 CLIENT **client_handle, attr *ss_attrs)
{
    qvr_t *t = get_qvr_t_varp();
    // The three settings go into a copy, so the caller's attribute list stays as it was. A null
    // client becomes an empty index name.
    attr *copy = attrlist_dup(ss_attrs);
    attrlist_set(&copy, "auth mode", "browse");
    attrlist_set(&copy, "auth index", client ? client : "");
    attrlist_set(&copy, "auth index preferred version", index_vers_str());

    // The save session's own index session already authenticated this
    // thread; authenticating again would replace (and abort) that session.
    if (!t->sc.index_clnt) {
        if (errinfo *e = qjmo_index_auth(t, copy, 1)) {
            msg_print(86935, 55000, MSG_STDERR, "Cannot connect to index service on '%s'.\n",
                      ARGDESC_HOST, server_of(t));
            attrlist_free(copy);
            return e;
        }
    }
    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *parms = nullptr;
    errinfo *e = acquire_qj_authgen_cred(server_of(t), nullptr, "qvrindexd", copy, -1, nullptr,
                                         nullptr, 31, &creds, &parms);
    attrlist_free(copy);
    if (e) {
        msg_print(95857, 55000, MSG_STDERR,
                  "Could not attach to Corvane Server '%s', errnum %d.\n %s\n", ARGDESC_HOST,
                  server_of(t), ARGDESC_INT, decimal(e->code).c_str(), ARGDESC_ERRSTR, text_of(e));
        // The list and the parameters are freed on failure too, since the call may have filled in
        // either one before it failed.
        free_qj_authgen_cred_list(creds);
        if (parms)
            free_qjmosvc_parms(parms);
        return e;
    }
    e = index_pconn(parms, creds, client_handle);
    // Credentials and parameters serve only index_pconn, so they are freed before its result is
    // looked at and neither path leaks them.
    free_qj_authgen_cred_list(creds);
    if (parms)
        free_qjmosvc_parms(parms);
    if (e) {
        msg_print(95858, 55000, MSG_STDERR, "Could not attach to Client Index on %s: %s\n",
                  ARGDESC_HOST, server_of(t), ARGDESC_ERRSTR, text_of(e));
        return e;
    }
    // A busy index is waited for, 20 s a time, but not for ever.
    const int64_t deadline = qj_time_us() + kBusyWindowUs;
    // The clock is read after an attempt, so at least one attempt is made. If the calls took no
    // time, tries would fall at 0, 20, 40 and so on up to 3600 seconds: 181 tries with 180 pauses.
    // An error other than busy ends the loop at once.
    for (;;) {
        e = index_start(*client_handle, client ? client : "", kBbbNamespace, QVRFX_STYPE_SAVE, 0,
                        session);
        if (!e || !index_err_busy(e) || qj_time_us() >= deadline)
            break;
        // The busy record is dropped before the next try overwrites e. The last one is kept,
        // because it is what the caller gets when the hour is up.
        msg_free(e);
        qj_sleep_ms(kBusyPauseMs);
    }
    if (e) {
        msg_print(86936, 55000, MSG_STDERR,
                  "Cannot open session for client '%s' to index service on '%s'.\n", ARGDESC_HOST,
                  client ? client : "", ARGDESC_HOST, server_of(t));
        return e;
    }
    return nullptr;
}

uca *blocksave_index_attributes(uca *o, int64_t savetime, uint64_t size)
{
    o->uca_catype = UCA_UNIX;
    unixattr &u = o->u.ux;
    u.ua.ua_type = kTypeUtf8 | 1;
    u.ua.ua_nlink = 1;
    u.ua.ua_atime = u.ua.ua_mtime = u.ua.ua_ctime = savetime;
    // 4294967295 still fits and is stored directly with EXT_NONE. 4294967296 puts 0xFFFFFFFF in
    // ua_size and the real value in size64. As ua_size is the same in both cases, a reader must go
    // by exttype.
    if (size < (uint64_t{1} << 32)) {
        u.ua.ua_size = size;
        u.ext.exttype = EXT_NONE;
    } else {
        u.ua.ua_size = 0xFFFFFFFFu;
        u.ext.exttype = EXT_SIZE64;
        u.ext.ea.size64 = size;
    }
    return o;
}

errinfo *blocksave_index_store(const char *ssname, index_handle_t *session, int64_t savetime)
{
    // The "./" stands in for a null or empty name in messages only; the record itself carries the
    // name as passed, or an empty one for null.
    const char *name = ssname && *ssname ? ssname : "./";
    const blocksavevars *vars = blocksave_find(ssname);
    // Unknown variables, or an image size of zero or below, give size 0. The check comes before
    // the cast, which would turn a negative size into a huge unsigned one.
    const uint64_t size = vars && vars->image_size > 0 ? static_cast<uint64_t>(vars->image_size)
                                                       : 0;
    ca_init();
    uca *o = uca_alloc();
    if (!o)
        return msg_create(0, 15000,
                          "Unable to allocate memory for client attributes while updating index "
                          "entries.\n");
    blocksave_index_attributes(o, savetime, size);

    std::string path = ssname ? ssname : "";
    char buffer[kAttrBuffer];
    XDR x{};
    __qjmo_xdrmem_create(&x, buffer, kAttrBuffer, XDR_ENCODE);
    const uint32_t before = XDR_GETPOS(&x);
    const bool encoded = xdr_qvrattr(&x, o);
    // The length is the distance the stream moved while encoding, and the record points at the
    // same stretch of the buffer.
    const uint32_t length = XDR_GETPOS(&x) - before;
    errinfo *result = nullptr;
    if (!encoded) {
        result = msg_create(0, 25001, "Failed to XDR encode file attributes for %s.\n",
                            ARGDESC_FILE, name);
    } else if (length > kAttrLimit) {
        result = msg_create(0, 55000,
                            "Attributes for %s (%u bytes) exceeded the size limit of %u bytes.\n",
                            ARGDESC_FILE, name, ARGDESC_UINT, decimal(length).c_str(), ARGDESC_UINT,
                            decimal(kAttrLimit).c_str());
    } else {
        // The record borrows path and buffer rather than owning them, so both locals must stay
        // alive until index_store returns.
        idxrec6 record{};
        record.sr_id = 0;
        record.sr_size = size;
        record.sr_savetime = savetime;
        record.sr_appid = kBbbNamespace;
        record.sr_filename = path.data();
        record.sr_ar = nullptr;
        record.sr_catype = kUnixCatype;
        record.sr_cattr = {length, buffer + before};
        result = index_store(session, &record, 1);
        if (result) {
            qvr_t *t = get_qvr_t_varp();
            // The flag sits in the thread's session state, so this message appears for the first
            // failure only. Later failures are still returned.
            if (!t->sc.sc_index_failed) {
                t->sc.sc_index_failed = 1;
                msg_print(95859, 55000, MSG_STDERR, "Failed to store index record '%s': %s\n",
                          ARGDESC_FILE, name, ARGDESC_ERRSTR, text_of(result));
            }
        }
    }
    // Refusal, failure and success all meet here, so the attributes and the stream are released
    // once on each path.
    uca_free(o);
    XDR_DESTROY(&x);
    return result;
}

errinfo *blocksave_index_end(index_handle_t **session, CLIENT **client_handle)
{
    // Stays null when there is no session to end, so cleaning up after a failed connect adds no
    // error of its own.
    errinfo *result = nullptr;
    if (*session) {
        // The index client releases the handle whatever the outcome.
        result = index_end(*session, QVRFX_COMMIT);
        *session = nullptr;
        if (result)
            msg_print(95860, 55000, MSG_STDERR, "Could not end Client Index session.\n");
        else
            msg_print(95861, 1, MSG_STDERR, "Added the file index.\n");
    }
    blocksave_index_release(session, client_handle);
    return result;
}

// Accepts handles that are already null and leaves both null, so it can follow a partial connect
// or an ended session, and a repeated call does nothing.
void blocksave_index_release(index_handle_t **session, CLIENT **client_handle)
{
    if (*session) {
        index_free_handle(*session);
        *session = nullptr;
    }
    if (*client_handle)
        clnt_destroy_with_auth(client_handle);
    *client_handle = nullptr;
}

// Server connection and session start (see save_start.h).
#include "qvr/lib/sessions/save/save_start.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/save/index_session.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmsave/isave.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_setup.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Sleeps the save-time sync's seconds through the one clock, in slices that
// end early once Quit is set.
void sync_sleep(uint64_t seconds)
{
    // Each second is 20 naps of 50 ms, so a wait of 3 seconds is up to 60 naps. Quit is tested in
    // both loops: the inner test ends the current second early, the outer one keeps the next
    // second from starting.
    for (uint64_t s = 0; s < seconds && !Quit; ++s)
        for (int slice = 0; slice < 20 && !Quit; ++slice)
            qj_sleep_ms(50);
}

// Shared by the whole process, not kept per thread or session: a "No" seen by
// qvr_apply_direct_access stays in force for later sessions, as nothing here sets it back to 0.
int Dfa_recover_off = 0;

// Gives "" for a null error or one without text, so the result can go straight to a "%s". It
// points into e, so e must be freed after the last use of the text.
const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Looks at the first value only. Null means that the attribute is missing or has no values. The
// text belongs to the list and must not be used once the list is freed.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// A missing attribute counts as a mismatch, and letter case is ignored, so "yes" matches "Yes".
bool value_is(const attr *list, const char *name, const char *text)
{
    const char *v = value_of(list, name);
    return v && strcasecmp(v, text) == 0;
}

std::string program_name()
{
    char buf[256] = {};
    const char *p = qj_get_progname(buf, sizeof buf);
    return p ? p : "";
}

// Codes in this range are treated as remote-call failures. start_direct_save lets a save fall back
// to the server only for codes in it, and qvr_start_direct uses it to recognise a storage node
// without the checkpoint call.
bool is_rpc_code(int32_t code)
{
    return code >= 20000 && code <= 29999;
}
// Takes the thousands digit: 22012 / 1000 is 22, and 22 % 10 gives 2; 24010 gives 4.
int severity_of(int32_t code)
{
    return (code / 1000) % 10;
}

// Replaces *slot by a copy of text (absent clears); false when out of memory.
bool set_copy(char **slot, const char *text)
{
    // The copy is made before the old text is released, so running out of memory leaves *slot as
    // it was.
    char *copy = nullptr;
    if (text && !(copy = strdup(text)))
        return false;
    free(*slot);
    *slot = copy;
    return true;
}

// Switches *list to the function's own copy once.
void own_copy(attr **list, attr **owned)
{
    // A second call must not copy again: *owned already holds earlier changes, and another copy
    // would lose track of the first, which qvr_start frees through this pointer.
    if (*owned)
        return;
    *owned = attrlist_dup(*list);
    *list = *owned;
}

// Tests for existence alone; the content of the file is not read. *path_out is filled in whether
// or not the file exists, but stays untouched when there is no debug directory.
bool flag_file(const char *name, std::string *path_out)
{
    const char *dir = find_qvrdebugdir();
    if (!dir)
        return false;
    std::string path = std::string(dir) + "/" + name;
    struct stat st {};
    const bool found = stat(path.c_str(), &st) == 0;
    if (path_out)
        *path_out = path;
    return found;
}

// Waits until the local clock has caught up with the save time the server approved. With a clock
// at 1002 and an approved time of 1005 it sleeps 3 seconds; the suggested time serves only the
// message.
void save_time_sync(int64_t suggested, int64_t approved)
{
    const int64_t now = qj_time(nullptr);
    // Must come before the subtraction below: the difference is turned into an unsigned number,
    // and a negative one would become an enormous wait.
    if (approved <= now) {
        DPRINTF(2, "approved time %lu is not beyond current time %lu\n",
                static_cast<unsigned long>(approved), static_cast<unsigned long>(now));
        return;
    }
    const uint64_t diff = static_cast<uint64_t>(approved - now);
    // Differences below the limit are slept off with just a debug line. From the limit on, the
    // user is told, and the flag file gets a chance to cancel the wait.
    if (diff < static_cast<uint64_t>(QVR_SNOOZE_QUIET_LIMIT)) {
        DPRINTF(1, "snoozing %lu seconds to sync up with approved save time...\n",
                static_cast<unsigned long>(diff));
        sync_sleep(diff);
        return;
    }
    const std::string d = std::to_string(diff);
    msg_print(100938, 52000, MSG_STDERR,
              "outrageous time difference of %lu seconds between now %lu, suggested time %lu, "
              "and approved time %lu\n",
              ARGDESC_LONG, d.c_str(), ARGDESC_LONG, std::to_string(now).c_str(), ARGDESC_LONG,
              std::to_string(suggested).c_str(), ARGDESC_LONG, std::to_string(approved).c_str());
    std::string path;
    // With the flag file present the function returns at once, so the save goes on with a save
    // time that still lies ahead of the local clock.
    if (flag_file("qvrstartnoexcesssnooze", &path)) {
        msg_print(100940, 52000, MSG_STDERR,
                  "%s file detected, not doing excessive %lu seconds snoozing.\n", ARGDESC_FILE,
                  path.c_str(), ARGDESC_LONG, d.c_str());
        return;
    }
    msg_print(100939, 52000, MSG_STDERR,
              "snoozing excessive %lu seconds to sync up with approved save time ...\n",
              ARGDESC_LONG, d.c_str());
    sync_sleep(diff);
}

}  // namespace

// Brings the calling thread's session back to its unconnected state. Pointers are cleared as they
// are released, so it may run on a thread that has nothing open, as qvr_init does before
// connecting. The order matters: the save is finished while its media daemon connection is still
// open, and the record is reset last, after everything it owns has been released.
void qvr_exit()
{
    qvr_t *t = get_qvr_t_varp();
    if (t->qvr_clnt)
        clnt_destroy_with_auth(&t->qvr_clnt);
    free(t->qvr_server);
    t->qvr_server = nullptr;
    if (t->direct) {
        if (t->ctxmode == CTX_SAVE) {
            // An id with all bits 0xFF stands for "no save set". Comparing with it tells a started
            // save set, which has to be ended, from a record that has none.
            qjui_t none;
            std::memset(&none, 0xFF, sizeof none);
            const bool real_id = std::memcmp(&t->sc.qvr_ssid, &none, sizeof none) != 0;
            if (real_id && t->qvr_mm_handle) {
                dfsave_done(&t->sc, 0);
                // With dfa_save set, x_public is not freed from here. Otherwise it is plain heap
                // memory and goes before the stream; the pointer is cleared next so that
                // XDR_DESTROY can't see a stale one.
                if (!t->dfa_save)
                    free(t->sc.sc_xdr.x_public);
                t->sc.sc_xdr.x_public = nullptr;
                if (t->sc.sc_xdr.x_ops)
                    XDR_DESTROY(&t->sc.sc_xdr);
                // An empty XDR has no x_ops, which makes the block for leftover streams further
                // down skip a stream that was already destroyed here.
                t->sc.sc_xdr = XDR{};
                mm_exit(&t->qvr_mm_handle);
            }
            if (t->sc.clone_id)
                mm_exit(&t->qvr_mm_handle);
            t->qvr_mm_handle = nullptr;
        }
        index_destroy();
    }
    // A stream left by an unfinished set-up.
    if (t->sc.sc_xdr.x_ops) {
        if (!t->dfa_save)
            free(t->sc.sc_xdr.x_public);
        XDR_DESTROY(&t->sc.sc_xdr);
        t->sc.sc_xdr = XDR{};
    }
    // Comes after the stream is gone, because the flush function of a traditional save gives
    // sc_buf to the stream as its buffer.
    free(t->sc.sc_buf);
    t->sc.sc_buf = nullptr;
    free(t->sc.ssname_long);
    t->sc.ssname_long = nullptr;
    if (t->sc.isave)
        isave_cleanup(t);
    // Resets the record as a whole, so the pointers it owns have to be released above this line or
    // they would be lost.
    qvr_sc_init(&t->sc);
    t->dfa_save = 0;
    t->direct = 0;
    t->magic1 = 0;
    t->volumes_proc = 0;
    // -1 marks that the thread has no server session; 0 is not used for this.
    t->qvr_cid = -1;
    t->callout = qvr_callout_t{};
}

// Ties the calling thread to a server: the old session is torn down, the name recorded, the
// connection made and authenticated, and the client stored at the very end. After a failed connect
// qvr_server stays set while qvr_clnt is null; the reuse test asks for a client, so the next call
// starts afresh.
errinfo *qvr_init(const char *server)
{
    // Loaded before anything is changed, so a failure here leaves an existing session as it was.
    if (errinfo *e = mm_load_deadlines())
        return e;
    qvr_t *t = get_qvr_t_varp();
    if (t->qvr_server) {
        // Reuse needs a similar server name, a live client and a direct session together. If one
        // of them is missing, the session is closed and built again.
        if (server && similarnames(t->qvr_server, server) && t->qvr_clnt && t->direct)
            return nullptr;
        qvr_exit();
    } else if (t->qvr_clnt || t->direct) {
        qvr_exit();
    }
    // qvr_exit also wipes the callout. Keeping it across this call lets a callout set on a thread
    // without a session still be there for qvr_install_callout below.
    const qvr_callout_t callout = t->callout;
    qvr_exit();
    t->callout = callout;
    if (!set_copy(&t->qvr_server, server))
        return err_set(1, 12);
    qj_set_qvr_server(server);
    qjmo_authinit(nullptr, "qvrd", -1, nullptr);

    // A server-independent thread gets no client at all. It has just the server name and the media
    // database settings at the end, and later functions test server_independent before they ask
    // for qvr_clnt.
    if (!t->server_independent) {
        CLIENT *clnt = clnt_buf_create(server, QVR_SERVER_PROG, QVR_SERVER_VERS, "tcp",
                                       QVR_SERVER_SENDSIZE, QVR_SERVER_RECVSIZE);
        if (!clnt) {
            // The new message is built from the text inside why, so why is released after
            // msg_create and not before.
            errinfo *why = rpc_createerrinfo();
            errinfo *e = msg_create(42503, 22012, "%s", ARGDESC_ERRSTR, etext(why));
            msg_free(why);
            return e;
        }
        // Not the runtime's default, which waits for ever: a frozen master
        // daemon fails the request at the receive deadline.
        mm_wait_default(clnt);
        CLNT_CONTROL(clnt, CLSET_WATCH_INPUT, reinterpret_cast<char *>(1));
        qvr_install_callout(clnt);
        qj_authgen_cred_list *creds = nullptr;
        qjmosvc_parms *binding = nullptr;
        errinfo *err = acquire_qj_authgen_cred(server, nullptr, nullptr, nullptr, -1, nullptr,
                                               nullptr, QVR_CRED_METHODS, &creds, &binding);
        if (err) {
            clnt_destroy_with_auth(&clnt);
            return err;
        }
        // From here on the credentials list and the binding are no longer needed and are freed on
        // success and failure alike, before the result is looked at.
        AUTH *auth = auth_create_default(clnt, server, creds, server, 0);
        free_qj_authgen_cred_list(creds);
        if (binding)
            free_qjmosvc_parms(binding);
        if (!auth) {
            err = rpc_createerrinfo();
            clnt_destroy_with_auth(&clnt);
            return err;
        }
        // An empty call makes the server answer once over the authenticated connection. A refused
        // login shows up here, while clnt is still local and can be destroyed without touching the
        // thread's state.
        if (!clntqvr_null_2(clnt, nullptr)) {
            err = clnt_geterrinfo(clnt, nullptr);
            clnt_destroy_with_auth(&clnt);
            return err;
        }
        t->qvr_clnt = clnt;
    }
    mmdb_server(server);
    mmdb_control(1);
    return nullptr;
}

// Asks the server to open the session and takes over its save time, session id and expected size.
// The newer call is tried first and the older one if the server doesn't know it; both end in the
// same reply structure. The session fields are written at the very end, so a failure leaves them
// unchanged.
errinfo *qvr_start_pools(const char *client, ctxstart_pools_v3 *request)
{
    qvr_t *t = get_qvr_t_varp();
    // Success without a call: the save time and size stay as qvr_start put them in the record.
    if (t->server_independent)
        return nullptr;
    if (!t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    DPRINTF(1, "calling clntqvr_start_pools_3_2\n");
    ctxinfo_v3 reply{};
    if (!clntqvr_start_pools_3_2(client, request, t->qvr_clnt, &reply)) {
        rpc_err why{};
        CLNT_GETERR(t->qvr_clnt, &why);
        // Only "procedure unavailable" means that the server lacks this call. Another failure,
        // such as a timeout, is returned instead of being tried again with the older call.
        if (why.re_status != RPC_PROCUNAVAIL)
            return clnt_geterrinfo(t->qvr_clnt, nullptr);
        DPRINTF(1, "Falling back to calling clntqvr_start_pools_2_2.\n");
        // Same fields as the newer request, with retention and save time converted to time_t. The
        // strings and the attribute list are shared with request, not copied.
        ctxstart_pools_v2 old{request->cs_mode,
                              request->cs_priority,
                              request->cs_size,
                              static_cast<time_t>(request->cs_retention),
                              static_cast<time_t>(request->cs_savetime),
                              request->cs_name,
                              request->cs_option,
                              request->cs_attrs};
        ctxinfo_v2 r2{};
        if (!clntqvr_start_pools_2_2(client, &old, t->qvr_clnt, &r2))
            return clnt_geterrinfo(t->qvr_clnt, nullptr);
        // The status is copied with its pointers, so reply now stands for both. Releasing reply
        // below covers them, and r2 must not be freed as well.
        reply.ci_stat = r2.ci_stat;
        reply.ci_cid = r2.ci_cid;
        reply.ci_size = r2.ci_size;
        reply.ci_savetime = r2.ci_savetime;
    }
    if (reply.ci_stat.status == QVR_STAT_OK) {
        // The control is sent only if the client hands out its stream and the stream has a control
        // function; otherwise the session simply goes on without it.
        XDR *stream = nullptr;
        if (CLNT_CONTROL(t->qvr_clnt, CLGET_XDR, reinterpret_cast<char *>(&stream)) && stream &&
            stream->x_ops && stream->x_ops->x_control)
            XDR_CONTROL(stream, XDR_CTL_CRYPT_OFF, nullptr);
    } else {
        // The error text lives inside reply, so it is duplicated before reply is freed. A null
        // duplicate is reported as error 12, out of memory.
        errinfo *e = err_dup(&reply.ci_stat.err);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxinfo_v3), &reply);
        return e ? e : err_set(1, 12);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxinfo_v3), &reply);
    // Another empty call, made after the stream was switched above, checks that both sides still
    // understand each other before the results are stored.
    if (!clntqvr_null_2(t->qvr_clnt, nullptr))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    t->sc.sc_savetime = reply.ci_savetime;
    t->qvr_cid = reply.ci_cid;
    t->sc.sc_esize = reply.ci_size;
    return nullptr;
}

// Builds a direct save in a fixed order: the server's approval and attributes, credentials for the
// media daemon, the connection to it, the index session, the checkpoint test and then the stream.
// The server connection is dropped only after all of this has worked. An error return leaves
// qvr_clnt open, and start_direct_save relies on that when it falls back to a save through the
// server.
errinfo *qvr_start_direct(attr *attributes, int store_index, int64_t browse)
{
    qvr_t *t = get_qvr_t_varp();
    // qvr_info2attrs adds the session's values to the list, so it is given a copy and the caller's
    // list stays as it was.
    attr *copy = attrlist_dup(attributes);
    errinfo *err = qvr_info2attrs(t->ctxmode, t->sc.sc_namespace, t->sc.qvr_idxname,
                                  t->sc.ssname_long, t->sc.sc_savetime, t->sc.sc_level,
                                  t->sc.sc_retention, t->sc.sc_esize, store_index, t->qvr_server,
                                  nullptr, browse, &copy);
    if (err) {
        attrlist_free(copy);
        return err;
    }
    // A save set with one of the two largest retention values gets its own name as annotation,
    // unless the caller supplied one.
    if (t->ctxmode == CTX_SAVE &&
        (t->sc.sc_retention == INT32_MAX || t->sc.sc_retention == INT64_MAX) &&
        !attrlist_find(copy, "annotation"))
        attrlist_set(&copy, "annotation", t->sc.ssname_long ? t->sc.ssname_long : "");
    qjmoauth_parms *out = nullptr;
    err = qvr_server_parms(t->qvr_server, t->qvr_clnt, "qvrmmd", copy, -1, nullptr, &out);
    attrlist_free(copy);
    if (err) {
        free_qjmoauth_parms(out);
        return err;
    }
    // The server's list is taken out of the parameters first; otherwise freeing them would free
    // the list that the rest of this function reads and changes.
    attr *list = out ? out->attrs : nullptr;
    if (out)
        out->attrs = nullptr;
    free_qjmoauth_parms(out);

    // Here 1 means no index entries, 2 means entries, and 0 leaves the choice to the server.
    // Example: store_index 0 with a server value of "No" makes storing 1 and sc_store_index 0.
    int storing = store_index;
    if (store_index == 1) {
        DPRINTF(2, "setting `%s' value to `%s'\n", "store index entries", "No");
        attrlist_set(&list, "store index entries", "No");
    } else if (store_index != 0) {
        DPRINTF(2, "setting `%s' value to `%s'\n", "store index entries", "Yes");
        attrlist_set(&list, "store index entries", "Yes");
    } else if (const char *v = value_of(list, "store index entries")) {
        DPRINTF(2, "got `%s' value of `%s'\n", "store index entries", v);
        const qj_yesno_answer says = qj_yesno(v, QJ_YES_NO_WORDS);
        // A word that is neither yes nor no gives 0, which the next step counts as storing
        // entries.
        storing = says == QJ_WORD_NO ? 1 : says == QJ_WORD_YES ? 2 : 0;
    }
    t->sc.sc_store_index = storing == 0 || storing == 2 ? 1 : 0;

    if (const char *pool = value_of(list, "volume pool")) {
        if (!t->server_independent)
            msg_print(174908, 50000, MSG_STDERR, "Saving the backup data in the pool '%s'.\n",
                      ARGDESC_POOL, pool);
        DPRINTF(1, "Saving in pool '%s'.\n", pool);
    }
    if (value_is(list, "immedate mode", "Yes")) {
        Use_immediate = 1;
        DPRINTF(3, "server enabled for immediate mode\n");
    }
    // The local switch is tested last, so it wins over what the server has just enabled.
    if (Do_not_use_immediate)
        Use_immediate = 0;

    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *binding = nullptr;
    err = qvr_server_cred(t->qvr_server, t->qvr_clnt, "qvrmmd", list, -1, nullptr, nullptr,
                          QVR_CRED_METHODS, &creds, &binding);
    if (err) {
        DPRINTF(1,
                "Unable to acquire the user credentials for direct save qvrmmd "
                "authentication: %s.\n",
                etext(err));
        attrlist_free(list);
        return err;
    }
    // host points into binding, which is why binding is kept until the last message that prints
    // host.
    const char *host = binding && binding->host ? binding->host : "";
    msg_print(175019, 50000, MSG_STDERR,
              "Received the media management binding information on the host '%s'.\n", ARGDESC_HOST,
              host);
    DPRINTF(1, "Received mmd binding information: mmd host %s, prog %lu, vers %lu\n", host,
            static_cast<unsigned long>(binding ? binding->program : 0),
            static_cast<unsigned long>(binding ? binding->version : 0));
    DPRINTF(1, "Selected storage node \"%s\"\n", host);
    // The thread needs its own copy because binding is freed below, while the name is still
    // printed at the end and in start_direct_save's failure message.
    if (!set_copy(&t->storage_node, host)) {
        free_qj_authgen_cred_list(creds);
        free_qjmosvc_parms(binding);
        attrlist_free(list);
        return err_set(1, 12);
    }
    // A connection left from an earlier session is closed before its handle is overwritten.
    if (t->qvr_mm_handle)
        mm_exit(&t->qvr_mm_handle);
    err = mm_pconn(&t->qvr_mm_handle, binding, creds, 0);
    free_qj_authgen_cred_list(creds);
    if (err) {
        DPRINTF(1, "Failed to connect to mmd (prog %lu, vers %lu) on `%s': %s\n",
                static_cast<unsigned long>(binding ? binding->program : 0),
                static_cast<unsigned long>(binding ? binding->version : 0), host, etext(err));
        // The new message keeps the code of the connect failure. start_direct_save decides by that
        // code whether the save may fall back, so replacing it would change the outcome.
        errinfo *e = msg_create(175296, err->code,
                                "Unable to connect to the storage node on host %s: %s.",
                                ARGDESC_HOST, host, ARGDESC_ERRSTR, etext(err));
        msg_free(err);
        if (binding)
            free_qjmosvc_parms(binding);
        attrlist_free(list);
        return e;
    }
    msg_print(174910, 50000, MSG_STDERR, "Connected to the qvrmmd process on the host '%s'.\n",
              ARGDESC_HOST, host);
    if (binding)
        free_qjmosvc_parms(binding);
    if (t->qvr_mm_handle)
        qvr_install_callout(t->qvr_mm_handle->client);

    // An index session is opened only when entries will be stored. The last argument is 1 for a
    // save; start_direct_recover passes 0.
    if (t->sc.sc_store_index) {
        if ((err = qjmo_index_auth(t, list, 1))) {
            mm_exit(&t->qvr_mm_handle);
            attrlist_free(list);
            return err;
        }
    }
    // An update with a zero save set id and zero counts serves as a probe: what matters is whether
    // the storage node knows the call.
    if (attrlist_has_checkpoint_enabled(list)) {
        ssid_t zero{};
        err = mm_cr_update(t->qvr_mm_handle, &zero, 0, 0);
        // A remainder of 10 matches the RPC status "procedure unavailable": 22010 is in the RPC
        // range and 22010 % 1000 is 10. The replacement carries 52000, which is outside that
        // range, so start_direct_save returns it and does not fall back.
        if (err && is_rpc_code(err->code) && err->code % 1000 == 10) {
            msg_free(err);
            const char *node = t->qvr_mm_handle && t->qvr_mm_handle->host && *t->qvr_mm_handle->host
                                   ? t->qvr_mm_handle->host
                                   : "?";
            err = msg_create(101346, 52000,
                             "Storage node '%s' does not support checkpoint restart "
                             "functionality.",
                             ARGDESC_HOST, node);
        }
        if (err) {
            // The index session and the storage node's connection made above go with it.
            index_destroy();
            mm_exit(&t->qvr_mm_handle);
            attrlist_free(list);
            return err;
        }
    }
    attrlist_free(list);

    // The set-up may add "job id"; it works on its own copy of the list.
    attr *setup = attrlist_dup(attributes);
    err = qvr_stream_setup(t, &setup);
    attrlist_free(setup);
    if (err) {
        DPRINTF(1, "mmsave setup failed: %s\n", etext(err));
        index_destroy();
        mm_exit(&t->qvr_mm_handle);
        return err;
    }
    // Set only once the stream stands. Until then qvr_exit skips its direct-save part and clears a
    // half-made stream in its separate block.
    t->direct = 1;
    sf_books_attach();
    if (t->ctxmode == CTX_SAVE)
        sf_books_open();
    // Marks of a traditional stream are pushed like the end marker is.
    if (sf_books_t *b = qvr_getsc(); !b->ctl)
        b->ctl = qvr_push_session_stream;
    // From here the save talks to the storage node and the index, so the server connection is
    // given up. Code that runs later has to expect a null qvr_clnt, as the end of qvr_start does.
    if (t->qvr_clnt)
        clnt_destroy_with_auth(&t->qvr_clnt);
    t->qvr_cid = -1;
    // The id is turned into text only when the debug line will be printed.
    if (qj_debug_on(1)) {
        char idtext[QJUI_STRING_SIZE] = {};
        qjui_to_strn(&t->sc.qvr_ssid, idtext, sizeof idtext, 0);
        DPRINTF(1, "ssid %s using %s save to `%s'\n", idtext,
                t->dfa_save   ? "DFA"
                : t->sc.isave ? "immediate"
                              : "traditional",
                t->storage_node ? t->storage_node : "");
    }
    return nullptr;
}

// Acts on "No" alone, which switches DFA recover off for the process. A "Yes" or an unreadable
// word is logged and ignored, so it can't undo an earlier "No".
void qvr_apply_direct_access(const attr *attributes)
{
    const char *v = value_of(attributes, "DIRECT_ACCESS");
    if (!v)
        return;
    const std::string prog = program_name();
    if (qj_yesno(v, QJ_YES_NO_WORDS) == QJ_WORD_NO) {
        // The message appears for the first "No" only; later ones change nothing.
        if (!Dfa_recover_off) {
            Dfa_recover_off = 1;
            DPRINTF(1, "%s=%s set by client program '%s', disabling DFA-recover\n", "DIRECT_ACCESS",
                    v, prog.c_str());
        }
        return;
    }
    DPRINTF(1, "Ignoring %s=%s passed by client program '%s'\n", "DIRECT_ACCESS", v, prog.c_str());
}

namespace {

// One start: the list it works on (the caller's, or its own copy once it
// changes anything the caller must not see) and what the list said.
struct Start {
    qvr_t *t;
    int mode;
    // Changes made through this pointer are visible to the caller. It is never null, as qvr_start
    // points it at an empty list when no attributes were passed.
    attr **caller;
    // Equals *caller or owned. After a change to either, it has to be assigned again, since
    // setting an attribute may change the head of the list.
    attr *list;
    // Null until own_copy runs; qvr_start frees it on success and on failure.
    attr *owned = nullptr;
    // The save time the caller passed in, or 0. It is compared with the approved time once the
    // session has started.
    int64_t suggested = 0;
    bool piped = false;  // a recover piped to a save: never falls back
    bool deviceless = false;
    // Authentication good enough for a direct session; without it the start goes through the
    // server.
    bool strong = false;
};

// Runs before any state is changed, so a refused start leaves the thread's session as it was.
errinfo *check_start(const qvr_t *t, int mode, int64_t retention, int64_t browse)
{
    if (!t->qvr_clnt && !t->server_independent)
        return err_setstr(0, 0, "No current connection");
    if (mode == CTX_SAVE || mode == CTX_CLONE) {
        // The action number is 2 for a save and 3 for a clone; other modes are not checked.
        if (errinfo *e = qvr_action_allowed(mode == CTX_SAVE ? 2 : 3))
            return e;
    }
    if (browse > 0)
        DPRINTF(7, "qvr_start: incoming 'browse' is '%lu'.\n", static_cast<unsigned long>(browse));
    if (retention > 0)
        DPRINTF(7, "qvr_start: incoming 'retention' is '%lu'\n",
                static_cast<unsigned long>(retention));
    return nullptr;
}

// Stores the request in the thread's record, where qvr_start_direct, start_through_server and
// qvr_exit read it back. A null client or name becomes an empty string.
errinfo *note_session(qvr_t *t, const char *client, const char *ssname, uint32_t name_space,
                      int mode, int64_t retention, int level, int store_index)
{
    std::snprintf(t->sc.qvr_idxname, sizeof t->sc.qvr_idxname, "%s", client ? client : "");
    std::snprintf(t->sc.ssname, sizeof t->sc.ssname, "%s", ssname ? ssname : "");
    free(t->sc.ssname_long);
    // ssname is cut to its array, while this copy holds up to 1536 bytes. The long one is what
    // goes into the requests.
    t->sc.ssname_long = strndup(ssname ? ssname : "", 1536);
    if (!t->sc.ssname_long)
        return err_set(1, 12);
    t->ctxmode = mode;
    t->sc.sc_retention = retention;
    t->sc.sc_level = level;
    t->sc.sc_namespace = name_space;
    // Headers carry it: the index finds an entry by its name space.
    t->qvr_appid = name_space;
    t->direct = 0;
    // A first answer from the caller's wish: 1 gives 0, anything else 1. For a direct save,
    // qvr_start_direct works it out again with the server's word.
    t->sc.sc_store_index = store_index == 1 ? 0 : 1;
    return nullptr;
}

// A save names its program and asks for the client's save time.
void save_attrs(Start &s)
{
    const std::string prog = program_name().substr(0, 255);
    // Written to the caller's own list on purpose of visibility: unlike the changes below, it
    // remains after qvr_start returns.
    attrlist_set(s.caller, "*command", prog.c_str());
    s.list = *s.caller;
    const attr *features = attrlist_find(s.list, "saveset features");
    // The feature is added once, and to the private copy, so repeated starts with the same list
    // don't pile up values in it.
    if (!features || !attr_hasval(features, "CLIENT_SAVETIME")) {
        own_copy(&s.list, &s.owned);
        attrlist_add(&s.owned, "saveset features", "CLIENT_SAVETIME");
        if (attr *f = attrlist_find(s.owned, "saveset features"))
            vallist_sort(&f->values, nullptr, 0);
        s.list = s.owned;
    }
    s.piped = value_is(s.list, "rec2save operation type", "synthetic full") ||
              value_is(s.list, "rec2save operation type", "clone");
}

// Turns the attributes into session settings and the two flags that qvr_start uses to choose
// between a direct start and one through the server.
void read_list(Start &s, const uint64_t *esize)
{
    qvr_t *t = s.t;
    t->sc.sc_esize = esize ? *esize : 0;
    if (const char *cut = value_of(s.list, "SS cutoff size")) {
        uint64_t kb = 0;
        // The parsed amount is multiplied by 1024: 500 gives a cutoff of 512000. Text that can't
        // be parsed leaves sc_cutoff alone.
        if (qvr_parse_amount(cut, &kb)) {
            t->sc.sc_cutoff = kb * 1024;
            DPRINTF(1, "Using `%s' of %s from `%s'\n", "SS cutoff size", cut,
                    t->qvr_server ? t->qvr_server : "");
        }
    }
    t->sc.sc_cr_mode = t->server_independent
                           ? 0
                           : str_to_cr_mode(value_of(s.list, "Checkpoint granularity"));
    s.deviceless = value_is(s.list, "Deviceless backup", "Yes");
    const int flavour = t->qvr_clnt && t->qvr_clnt->cl_auth
                            ? static_cast<int>(t->qvr_clnt->cl_auth->ah_cred.oa_flavor)
                            : 0;
    // Flavours 0, 1 and 2 are RPC's none, system and short credentials, which don't prove who the
    // caller is. A missing client or auth counts as 0 and so isn't strong, unless the thread is
    // server-independent.
    s.strong = t->server_independent || (flavour != 0 && flavour != 1 && flavour != 2);
    if (!attrlist_find(s.list, "Gridvane capable")) {
        own_copy(&s.list, &s.owned);
        attrlist_set(&s.owned, "Gridvane capable", "Yes");
        s.list = s.owned;
    }
}

// *done when the direct save is set up; an error only when it may not fall
// back to a save through the server.
errinfo *start_direct_save(Start &s, int store_index, int64_t browse, bool *done)
{
    // Three outcomes: null with *done set means the direct save stands; null with *done still
    // false tells qvr_start to go through the server; an error ends the start.
    qvr_t *t = s.t;
    errinfo *err = qvr_start_direct(s.list, store_index, browse);
    if (!err) {
        *done = true;
        return nullptr;
    }
    msg_print(206529, 52000, MSG_STDERR,
              "Unable to set up the direct save with server '%s'. Be sure network "
              "connectivity exists between client '%s' and storage node '%s' in both "
              "directions. Error: %s\n",
              ARGDESC_HOST, t->qvr_server ? t->qvr_server : "", ARGDESC_STRING,
              t->sc.qvr_idxname[0] ? t->sc.qvr_idxname : "?", ARGDESC_HOST,
              t->storage_node ? t->storage_node : "?", ARGDESC_ERRSTR, etext(err));
    const int sev = severity_of(err->code);
    // Fallback is open to RPC codes whose severity is neither 3 nor 4. So 22012 may fall back,
    // while 23005 and 52000 are returned.
    if (err->code == -13 || !is_rpc_code(err->code) || sev == 3 || sev == 4)
        return err;
    if (s.piped) {
        msg_print(204240, 50000, MSG_STDERR,
                  "Cannot fall back to agent-assisted indirect save since it is a "
                  "recover-piped-to-save operation\n");
        return err;
    }
    msg_print(98520, 50000, MSG_STDERR, "Falling back to agent-assisted indirect save \n");
    // The failure was already printed above, so the error is dropped here; returning it would stop
    // qvr_start from trying the server.
    msg_free(err);
    return nullptr;
}

// Opens no media daemon connection. It authenticates with the index if needed, marks the session
// direct and keeps the attributes in the thread. There is no fallback: qvr_start counts the start
// as done even when this fails.
errinfo *start_direct_recover(Start &s, int store_index, int64_t browse)
{
    qvr_t *t = s.t;
    // Attributes kept from an earlier recover are dropped first, so that a failure below can't
    // leave them to be mistaken for this session's.
    attrlist_free(t->recover_attrs);
    t->recover_attrs = nullptr;
    own_copy(&s.list, &s.owned);
    errinfo *err = qvr_info2attrs(s.mode, t->sc.sc_namespace, t->sc.qvr_idxname, t->sc.ssname_long,
                                  t->sc.sc_savetime, t->sc.sc_level, t->sc.sc_retention,
                                  t->sc.sc_esize, store_index, t->qvr_server, nullptr, browse,
                                  &s.owned);
    s.list = s.owned;
    if (!err && t->sc.sc_store_index)
        err = qjmo_index_auth(t, s.list, 0);
    if (err) {
        DPRINTF(1, "failed to authenticate with qvrindexd on `%s': %s\n",
                t->qvr_server ? t->qvr_server : "", etext(err));
        return err;
    }
    Recv_immediate = 1;
    t->direct = 1;
    qvr_apply_direct_access(*s.caller);
    // Copies the caller's list, not s.list, so the values added for the index login stay out of
    // it.
    t->recover_attrs = attrlist_dup(*s.caller);
    if (t->server_independent)
        attrlist_set(&t->recover_attrs, "auth index", t->sc.qvr_idxname);
    return nullptr;
}

// A clone's recycle and browse times travel as 64-bit attributes.
void clone_times(Start &s, int64_t retention, int64_t browse)
{
    // 0 and INT64_MAX are not sent. A time such as 5000000000 travels as decimal text, as it
    // wouldn't fit a 32-bit number.
    if (retention != 0 && retention != INT64_MAX) {
        own_copy(&s.list, &s.owned);
        const std::string v = std::to_string(retention);
        DPRINTF(2, "qvr_start: Setting QVRATTR_AUTH_RECYCLE in attribute list with '%s'\n",
                v.c_str());
        attrlist_set(&s.owned, "auth recycle 64-bit", v.c_str());
        s.list = s.owned;
    }
    if (browse != 0 && browse != INT64_MAX) {
        own_copy(&s.list, &s.owned);
        const std::string v = std::to_string(browse);
        DPRINTF(2, "qvr_start: Setting QVRATTR_AUTH_BROWSE in attribute list with '%s'\n",
                v.c_str());
        attrlist_set(&s.owned, "auth browse 64-bit", v.c_str());
        s.list = s.owned;
    }
}

// The indirect start: mode-specific attributes are added first, then everything goes into one
// request to qvr_start_pools.
errinfo *start_through_server(Start &s, const char *client, int32_t priority, int64_t retention,
                              int level, int store_index, int64_t browse)
{
    qvr_t *t = s.t;
    if (s.mode == CTX_SSCONSOLIDATE && !t->server_independent) {
        own_copy(&s.list, &s.owned);
        errinfo *err = qvr_info2attrs(s.mode, t->sc.sc_namespace, t->sc.qvr_idxname,
                                      t->sc.ssname_long, t->sc.sc_savetime, t->sc.sc_level,
                                      t->sc.sc_retention, t->sc.sc_esize, store_index,
                                      t->qvr_server, nullptr, browse, &s.owned);
        s.list = s.owned;
        if (err)
            return err;
    }
    if (s.mode == CTX_CLONE && !t->server_independent)
        clone_times(s, retention, browse);
    // The request borrows the name and the list, so both have to stay alive until the call
    // returns. The level is sent shifted by 3: level 0 goes out as 3.
    ctxstart_pools_v3 request{s.mode,
                              priority,
                              t->sc.sc_esize,
                              retention,
                              s.suggested,
                              t->sc.ssname_long,
                              static_cast<unsigned long>(level + 3),
                              s.list};
    if (t->qvr_clnt)
        CLNT_CONTROL(t->qvr_clnt, CLSET_PLAIN_REPLY, reinterpret_cast<char *>(1));
    if (errinfo *err = qvr_start_pools(client, &request))
        return err;
    if (s.deviceless) {
        // The session is already open at this point, so a failure is printed and the start still
        // succeeds.
        if (errinfo *e = init_clnt_deviceless_backup(client, static_cast<uint32_t>(s.mode))) {
            err_print(e);
            msg_free(e);
        }
    }
    return nullptr;
}

}  // namespace

// Checks and records the request, then tries the ways to start in order: direct save, direct
// recover, through the server. The output arguments are written only on success. When the approved
// save time is later than the suggested one, the call may sleep before it returns.
errinfo *qvr_start(const char *client, const char *ssname, uint32_t name_space, int mode,
                   int32_t priority, int64_t retention, int64_t *savetime, uint64_t *esize,
                   int level, attr **attributes, int store_index, int64_t browse, int *direct_out)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = check_start(t, mode, retention, browse))
        return e;
    if (errinfo *e = note_session(t, client, ssname, name_space, mode, retention, level,
                                  store_index))
        return e;
    attr *empty = nullptr;
    Start s{t, mode, attributes ? attributes : &empty, nullptr};
    s.list = *s.caller;
    // A direct save asks the storage node for this time: never a time left
    // from the thread's previous session.
    t->sc.sc_savetime = 0;
    if (savetime)
        t->sc.sc_savetime = s.suggested = *savetime;
    if (mode == CTX_SAVE)
        save_attrs(s);
    read_list(s, esize);

    errinfo *err = nullptr;
    bool done = false;
    // Deviceless backups and weakly authenticated connections skip the direct attempt and go on to
    // the server start below.
    if (Use_direct && mode == CTX_SAVE && s.strong && !s.deviceless)
        err = start_direct_save(s, store_index, browse, &done);
    if (!err && !done && Use_direct && mode == CTX_BROWSE && s.strong) {
        err = start_direct_recover(s, store_index, browse);
        // Set whatever the result, so a recover session is not started a second time through the
        // server.
        done = true;
    }
    if (!err && !done)
        err = start_through_server(s, client, priority, retention, level, store_index, browse);
    // From here on s.list may point to freed memory; the code below uses only the record and the
    // other fields of s.
    attrlist_free(s.owned);
    if (err)
        return err;

    if (esize)
        *esize = t->sc.sc_esize;
    if (savetime)
        *savetime = t->sc.sc_savetime;
    if (direct_out)
        *direct_out = t->direct;
    t->magic1 = 0;
    // Waits only if the server moved the time forward: suggested 1000 and approved 1005 qualify,
    // equal times don't. A piped save goes on without waiting.
    if (mode == CTX_SAVE && !t->server_independent && savetime && t->sc.sc_savetime > s.suggested &&
        !s.piped)
        save_time_sync(s.suggested, t->sc.sc_savetime);
    // After a direct save qvr_clnt is already gone, hence the test.
    if (t->qvr_clnt)
        CLNT_CONTROL(t->qvr_clnt, CLSET_XDR_STATS, const_cast<char *>("qvrclnt"));
    return nullptr;
}

int qvr_dfa_recover_disabled()
{
    return Dfa_recover_off;
}

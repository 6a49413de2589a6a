// The per-thread cache of dispatcher connections and their creation.
#include "qvr/lib/disp/disp_intf.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

// Hands out dispatcher connections, one per server and service type, from a list private to the
// calling thread. disp_get_client drives it: disp_info_prepare gives the server an entry and drops
// a connection that no longer answers, disp_clnt_get looks for one that is left, and failing that
// disp_create_client connects, starts the service and stores the client through disp_clnt_set. The
// entry has to exist before that store, so preparation comes first. Callers only borrow the
// pointer: releasing a slot ends its use for whoever still holds it.
constexpr const char *kSrc = "qvr/lib/disp_intf";
constexpr int kMethods = 27;
constexpr int kAttempts = 3;
constexpr int kAttemptPauseMs = 3000;
constexpr long kStartNoticeSeconds = 180;
constexpr long kRaisedTimeoutSeconds = 300;

// The thread's cache. It lives in a thread-local block of this layer: the
// session block has no slot for it. Released when the thread ends.
struct cache {
    disp_info *head = nullptr;
    ~cache()
    {
        // The link is read before the entry holding it is freed, and the connections go before the
        // array that points to them.
        while (head) {
            disp_info *next = head->next;
            for (CLIENT *&c : head->clnts)
                if (c)
                    clnt_destroy_with_auth(&c);
            std::free(head->server);
            std::free(head);
            head = next;
        }
    }
};
thread_local cache Cache;

bool valid_str(const char *s)
{
    return s && s[0];
}

const char *session_server()
{
    const qvr_t *t = get_qvr_t_varp();
    return t->qvr_server && t->qvr_server[0] ? t->qvr_server : qvr_getserverhost();
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// A connection authenticated for the dispatcher: the default authentication
// of the allowed methods for the local host and type 5, acquired credentials
// otherwise. Absent when it could not be made or authenticated.
CLIENT *connect_once(const char *server, int service_type)
{
    // Both of these cases skip the explicit credential request below and leave authentication to
    // clnt_create_with_auth, limited to the methods in kMethods.
    if (service_type == DISP_SERVICE_PROXVANE || samehost("localhost", server)) {
        if (service_type == DISP_SERVICE_PROXVANE)
            DPRINTF(3, "Skipping name lookups since service type is DISP_SERVICE_PROXVANE.\n");
        DPRINTF(1, "disp_create_client: Sending request to create RPC client.\n");
        CLIENT *c = clnt_create_with_auth(server, DISP_PROG, DISP_VERS, "tcp", kMethods);
        if (c)
            DPRINTF(1, "disp_create_client: Created RPC client successfully.\n");
        return c;
    }
    CLIENT *c = clnt_buf_create(server, DISP_PROG, DISP_VERS, "tcp", 0, 0);
    if (!c)
        return nullptr;
    // The mask ends up as the overlap of what the connection reports and kMethods, or as kMethods
    // alone when the connection cannot say. It is written back before credentials are requested,
    // so the connection and the request work from the same set.
    int methods = 0;
    if (CLNT_CONTROL(c, CLGET_AUTH_METHODS, &methods))
        methods &= kMethods;
    else
        methods = kMethods;
    CLNT_CONTROL(c, CLSET_AUTH_METHODS, &methods);
    qj_authgen_cred_list *creds = nullptr;
    qjmosvc_parms *parms = nullptr;
    errinfo *e = acquire_qj_authgen_cred(server, c, "qvrdispd", nullptr, -1, nullptr, nullptr,
                                         methods, &creds, &parms);
    if (e) {
        DPRINTF(3, "Failed to acquire credentials from dispatcher server %s: %s\n", server,
                text_of(e));
        err_free(e);
        // Going on unauthenticated is sound only when the allowed methods
        // admit a flavour that needs no credentials.
        if (!(methods & (AUTHM_NONE | AUTHM_UNIX))) {
            clnt_destroy_with_auth(&c);
            return nullptr;
        }
        return c;
    }
    // The credential list and the parameters are released here whether or not an AUTH came out of
    // them, so neither outcome leaves them behind.
    AUTH *a = auth_create_default(c, server, creds, nullptr, 0);
    free_qj_authgen_cred_list(creds);
    free_qjmosvc_parms(parms);
    // The return below hands back c even after the destroy, so it depends on
    // clnt_destroy_with_auth clearing the pointer; disp_create_client takes the null as a failed
    // attempt and tries again.
    if (!a)
        clnt_destroy_with_auth(&c);
    return c;
}

}  // namespace

disp_info *disp_info_find(const char *server)
{
    if (!server)
        return nullptr;
    // Entries without a name are passed over, so a head entry whose server is null is never found
    // here; disp_info_prepare fills such an entry instead.
    for (disp_info *i = Cache.head; i; i = i->next)
        if (i->server && strcasecmp(i->server, server) == 0)
            return i;
    return nullptr;
}

CLIENT *disp_clnt_get(const char *server, int service_type)
{
    disp_info *i = disp_info_find(server);
    return i && disp_is_valid_service_type(service_type) ? i->clnts[service_type] : nullptr;
}

void disp_clnt_set(const char *server, int service_type, CLIENT *clnt)
{
    disp_info *i = disp_info_find(server);
    if (!i || !disp_is_valid_service_type(service_type))
        return;
    // Storing the client already in the slot must not destroy it, hence the comparison. Passing
    // null destroys the held connection and empties the slot, which is how disp_release_client
    // works.
    if (i->clnts[service_type] && i->clnts[service_type] != clnt)
        clnt_destroy_with_auth(&i->clnts[service_type]);
    i->clnts[service_type] = clnt;
}

errinfo *disp_info_prepare(const char *server, int service_type)
{
    DISP_CHECK(valid_str(server), kSrc);
    if (!valid_str(server))
        return msg_create(98735, 55000, "Dispatcher: dispatcher server hostname is invalid.");
    if (disp_info *i = disp_info_find(server)) {
        // A known server costs one null call, made only when this slot holds a connection. If it
        // goes unanswered the slot is emptied, and disp_get_client then finds nothing there and
        // connects anew. The connections for the server's other service types are not probed.
        if (disp_is_valid_service_type(service_type) && i->clnts[service_type] &&
            !clntdisp_null_1(i->clnts[service_type]))
            clnt_destroy_with_auth(&i->clnts[service_type]);
        return nullptr;
    }
    disp_info *head = Cache.head;
    // A nameless head entry is taken over rather than adding a second one; it is expected to be
    // the sole entry, and its slots are zeroed before it gets a name.
    if (head && !head->server) {
        DISP_CHECK(head->next == nullptr, kSrc);
        std::memset(head->clnts, 0, sizeof head->clnts);
        head->server = strdup(server);
        return nullptr;
    }
    auto *i = static_cast<disp_info *>(std::calloc(1, sizeof(disp_info)));
    if (!i)
        return msg_create(98735, 55000, "Dispatcher: dispatcher server hostname is invalid.");
    i->server = strdup(server);
    i->next = Cache.head;
    Cache.head = i;
    return nullptr;
}

errinfo *disp_create_client_helper(int service_type, CLIENT *clnt)
{
    if (!disp_is_valid_service_type(service_type))
        return msg_create(98741, 55000, "Dispatcher: invalid service type (%d) requested",
                          ARGDESC_INT, inttostr(service_type));
    DISP_CHECK(clnt != nullptr, kSrc);
    if (!clnt)
        return msg_create(98742, 55000, "Dispatcher: invalid client.");
    disp_service_request req{service_type, nullptr};
    disp_start_reply reply{};
    errinfo *err = nullptr;
    // The checks run from the outside in: the call itself, then an error the dispatcher put in its
    // reply, then the service type it says it started. A reply naming type 1 to a request for type
    // 2 therefore becomes 98743 even though the call succeeded.
    if (!clntdisp_start_1(&req, clnt, &reply))
        err = clnt_geterrinfo(clnt, nullptr);
    else if (reply.err)
        err = err_dup(reply.err);
    else if (reply.service_type != service_type)
        err = msg_create(98743, 55000, "Dispatcher: requested %d but obtained service type (%d).",
                         ARGDESC_INT, inttostr(service_type), ARGDESC_INT,
                         inttostr(reply.service_type));
    // The decoded reply owns reply.err, so the error is duplicated above before this frees the
    // reply. The reply starts zeroed, which keeps the free valid when the call failed before
    // decoding anything.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_disp_start_reply), &reply);
    return err;
}

errinfo *disp_create_client(const char *server, int service_type)
{
    // Read before the first attempt, so the time reported below covers failed connects and their
    // pauses as well as the start request.
    const time_t start = qj_time(nullptr);
    qjmo_authinit(server, "qvrdispd", -1, nullptr);
    CLIENT *c = nullptr;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        c = connect_once(server, service_type);
        // Leaving on the last attempt avoids a pause that nothing would follow: three failures
        // cost two pauses of 3000 ms, not three.
        if (c || attempt == kAttempts)
            break;
        qj_sleep_ms(kAttemptPauseMs);
    }
    errinfo *err = nullptr;
    if (c) {
        int state = 0;
        // The timeout is raised only where the connection reports one as set; otherwise it is left
        // alone.
        if (CLNT_CONTROL(c, CLGET_TIMEOUT_STATE, &state) && state == CLNT_TIMEOUT_SET) {
            timeval tv{kRaisedTimeoutSeconds, 0};
            CLNT_CONTROL(c, CLSET_TIMEOUT, &tv);
            DPRINTF(1, "disp_create_client: changed timeout = %d sec\n",
                    static_cast<int>(kRaisedTimeoutSeconds));
        }
        DPRINTF(1, "disp_create_client: Sending request to start dispatcher service.\n");
        err = disp_create_client_helper(service_type, c);
        const long taken = static_cast<long>(qj_time(nullptr) - start);
        DPRINTF(1, "disp_create_client: total time taken: %d sec.\n", static_cast<int>(taken));
        // Strictly greater: 180 seconds passes in silence and 181 prints the notice. It is printed
        // for a failed start too, because err is looked at only afterwards.
        if (taken > kStartNoticeSeconds)
            msg_print(202907, 52000, MSG_STDERR,
                      "Time taken to start dispatcher service was high: %d sec.\n", ARGDESC_INT,
                      inttostr(static_cast<int>(taken)));
        if (err) {
            DPRINTF(1,
                    "disp_create_client: Failed to send request to start dispatcher service: "
                    "%s\n",
                    text_of(err));
            // The client has not been stored yet, so this function still owns it and has to
            // destroy it on failure; after disp_clnt_set it belongs to the list.
            clnt_destroy_with_auth(&c);
        } else {
            DPRINTF(1, "disp_create_client: Start dispatcher service request sent "
                       "successfully.\n");
            disp_clnt_set(server, service_type, c);
        }
    } else {
        err = rpc_createerrinfo();
    }
    // Undoes the switch to the qvrdispd name made at the top. Both the success and the failure
    // branch reach this line, so a new early return above would leave the thread registered under
    // the wrong service.
    qjmo_authinit(session_server(), "qvrd", -1, nullptr);
    return err;
}

errinfo *disp_get_client(const char *server, CLIENT **out, int service_type)
{
    DISP_CHECK(out != nullptr, kSrc);
    if (!disp_is_valid_service_type(service_type) || !out)
        return msg_create(98738, 55000, "Dispatcher: invalid service type.");
    DISP_CHECK(*out == nullptr, kSrc);
    if (!server)
        server = qvr_getserverhost();
    if (errinfo *e = disp_info_prepare(server, service_type))
        return e;
    // Whatever is still in the slot has just answered the null call in disp_info_prepare, so it
    // can be handed out as it is.
    if (CLIENT *c = disp_clnt_get(server, service_type)) {
        *out = c;
        return nullptr;
    }
    if (errinfo *e = disp_create_client(server, service_type))
        return e;
    *out = disp_clnt_get(server, service_type);
    return nullptr;
}

errinfo *disp_release_client(const char *server, int service_type)
{
    if (!disp_is_valid_service_type(service_type))
        return msg_create(98738, 55000, "Dispatcher: invalid service type.");
    disp_clnt_set(server ? server : qvr_getserverhost(), service_type, nullptr);
    return nullptr;
}

void disp_release_all_clients()
{
    // Only the connections go; the entries and their names stay for the next request. The slots
    // have to come back null from the destroy, or a later lookup would hand out a dead client.
    for (disp_info *i = Cache.head; i; i = i->next)
        for (CLIENT *&c : i->clnts)
            if (c)
                clnt_destroy_with_auth(&c);
}

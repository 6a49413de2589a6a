// The job channel to the server's job daemon: opened, inherited, authenticated and closed.
#include "qvr/lib/jobs/jobchannel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <string>

#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_msg.h"

namespace {

constexpr timeval Call_timeout{25, 0};
constexpr int Auth_tries = 5;

// Channels by address and session id: a channel released without
// close_jobs_chnl (at thread end) must not lend its state to a new one at
// the same address.
typedef std::pair<const ssnchnl *, uint32_t> channel_key;
std::mutex Encrypted_lock;
std::set<channel_key> &Encrypted()
{
    static std::set<channel_key> s;
    return s;
}

void mark_encrypted(const ssnchnl *ch, bool on)
{
    std::lock_guard<std::mutex> g(Encrypted_lock);
    if (on)
        Encrypted().insert({ch, ch->ssnid});
    else
        Encrypted().erase({ch, ch->ssnid});
}

xdrproc_t P(bool_t (*f)(XDR *, ssnchnl_start_reply *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Authenticates the client; absent on success (the handle is then in
// client->cl_auth).
errinfo *authenticate(CLIENT *client, const char *server, int gss_only)
{
    // Text, not the record: the ring reuses records over the tries.
    std::string last_cred;
    // The tries are one wait, which the receive deadline in force ends: a
    // frozen daemon would otherwise hold each for its own.
    const rpc_thread_wait_bound bound(qvr_recv_deadline_sec());
    for (int i = 0; i < Auth_tries && (i == 0 || !rpc_thread_wait_passed()); ++i) {
        last_cred.clear();
        qj_authgen_cred_list *list = nullptr;
        qjmosvc_parms *svcparms = nullptr;
        if (errinfo *e = acquire_qj_authgen_cred(server, client, nullptr, nullptr, -1, nullptr,
                                                 nullptr, 31, &list, &svcparms)) {
            const bool transient = (e->code / 1000) % 10 == 3 || e->code == -13;
            if (!transient)
                return e;
            last_cred = text_of(e);
            err_free(e);
            continue;
        }
        AUTH *auth = auth_create_default(client, server, list, nullptr, gss_only);
        free_qj_authgen_cred_list(list);
        free_qjmosvc_parms(svcparms);
        if (auth && client->cl_auth)
            return nullptr;
        const rpc_createerr_t ce = rpc_createerr;
        errinfo *why = rpc_createerrinfo();
        const bool again = ce.cf_stat == RPC_TIMEDOUT ||
                           (ce.cf_stat == RPC_AUTHERROR && ce.cf_error.re_why == 13);
        if (!again) {
            errinfo *e = msg_create(77528, 20007, "Unable to authenticate with server %s: %s",
                                    ARGDESC_STRING, server, ARGDESC_STRING, text_of(why));
            err_free(why);
            return e;
        }
        DPRINTF(1, "Unable to authenticate with qvrjobd on %s: %s. Retrying...\n", server,
                text_of(why));
        err_free(why);
    }
    errinfo *e = msg_create(122681, 20007, "Unable to authenticate with server %s: %s",
                            ARGDESC_STRING, server, ARGDESC_STRING, last_cred.c_str());
    return e;
}

// The security context of the connection's authentication, taken over.
errinfo *take_context(CLIENT *client, void **ctx)
{
    *ctx = nullptr;
    if (!client->cl_auth || !AUTH_CONTROL(client->cl_auth, 3, ctx) || !*ctx)
        return msg_create(104887, 10022, "Unable to retrieve authentication context.");
    int take = 1;
    if (!AUTH_CONTROL(client->cl_auth, 4, &take)) {
        *ctx = nullptr;
        return msg_create(104888, 10022, "Unable to take control of authentication context.");
    }
    return nullptr;
}

// Steps 2 to 11 of opening; the channel in *out on success.
errinfo *open_channel(const char *server, int gss_only, ssnchnl **out)
{
    CLIENT *client = __qjmo_clnt_create(server, JOBSPROG, JOBSVERS, "tcp");
    if (!client)
        return rpc_createerrinfo();
    struct closer {
        CLIENT *&c;
        ~closer()
        {
            if (c)
                clnt_destroy_with_auth(&c);
        }
    } at_end{client};

    qjmo_authinit(nullptr, "qvrjobd", -1, nullptr);
    if (errinfo *e = authenticate(client, server, gss_only))
        return e;
    qjmo_authinit(nullptr, "qvrd", -1, nullptr);

    ssnchnl_start_req req{JOBS_SESSION_FIRST, JOBS_SESSION_SECOND, JOBS_SESSION_THIRD, nullptr};
    ssnchnl_start_req *rp = &req;
    ssnchnl_start_reply reply{};
    if (!clntjobs_session_1(&rp, client, &reply)) {
        errinfo *why = clnt_geterrinfo(client, nullptr);
        errinfo *e = msg_create(77537, 20016, "Failed to register with server %s: %s",
                                ARGDESC_STRING, server, ARGDESC_STRING, text_of(why));
        err_free(why);
        return e;
    }
    const int status = reply.status;
    errinfo *refused = status == SSNCHNL_START_ERROR ? err_dup(&reply.u.err) : nullptr;
    __qjmo_xdr_free(P(xdr_ssnchnl_start_reply), &reply);
    if (status != SSNCHNL_START_OK) {
        if (refused)
            return refused;
        return msg_create(77537, 20016, "Failed to register with server %s: %s", ARGDESC_STRING,
                          server, ARGDESC_STRING, "unexpected start reply");
    }

    int fd = -1;
    if (!CLNT_CONTROL(client, CLGET_FD, &fd) || fd < 0)
        return msg_create(17970, 20016, "Failed retrieving file descriptor of client connection.");
    int capable = 0;
    if (!CLNT_CONTROL(client, CLGET_CRYPT_CAPABLE, &capable))
        capable = 0;
    void *ctx = nullptr;
    if (capable)
        if (errinfo *e = take_context(client, &ctx))
            return e;
    // The session takes the socket (and what the handle read ahead) and
    // destroys the handle with its authentication.
    ssnchnl *ch = create_msgssn_CLIENT(client, -1, -1);
    if (!ch) {
        if (ctx)
            gssqjmov1_delete_sec_context(reinterpret_cast<gssqjmov1_context **>(&ctx));
        return msg_create(17971, 20016, "Failed setting file descriptor of client connection.");
    }
    client = nullptr;
    if (ctx) {
        ssn_security sec{ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
        if (errinfo *e = ch->ops->ssncontrol(ch, SSN_CTL_SECURITY, &sec)) {
            gssqjmov1_delete_sec_context(reinterpret_cast<gssqjmov1_context **>(&ctx));
            ch->ops->ssndestroy(ch);
            return e;
        }
        mark_encrypted(ch, true);
    }
    if (errinfo *e = ch->ops->sendmsg(ch, JOBS_MSG_CHANNEL_READY, SSNCHNL_NOREPLY, nullptr,
                                      nullptr)) {
        close_jobs_chnl(ch);
        return e;
    }
    *out = ch;
    return nullptr;
}

ssnchnl_start_reply *create(const char *server, int direct, int gss_only, ssnchnl **channel)
{
    auto *reply = static_cast<ssnchnl_start_reply *>(std::calloc(1, sizeof(ssnchnl_start_reply)));
    if (!reply)
        return nullptr;
    if (channel)
        *channel = nullptr;
    errinfo *e = nullptr;
    if (!server)
        e = msg_create(17967, 90001, "Server is NULL; Provide valid input");
    else if (!direct)
        e = msg_create(17972, 10022, "Proxy through qvrexecd unsupported.");
    else if (!channel)
        e = err_set(ERR_TYPE_SYSTEM, EINVAL);
    else
        e = open_channel(server, gss_only, channel);
    if (e) {
        reply->status = SSNCHNL_START_ERROR;
        err_dup2(e, &reply->u.err);
        err_free(e);
    } else {
        reply->status = SSNCHNL_START_OK;
    }
    return reply;
}

void free_reply(ssnchnl_start_reply *reply)
{
    __qjmo_xdr_free(P(xdr_ssnchnl_start_reply), reply);
    std::free(reply);
}

}  // namespace

bool_t xdr_JOBS_SESSION_args(XDR *xdrs, ssnchnl_start_req **req)
{
    return xdr_ssnchnl_start_req_p(xdrs, req);
}

void *clntjobs_null_1(CLIENT *client)
{
    static char result;
    if (!client)
        return nullptr;
    if (CLNT_CALL(client, JOBS_NULL, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr,
                  Call_timeout) != RPC_SUCCESS)
        return nullptr;
    return &result;
}

ssnchnl_start_reply *clntjobs_session_1(ssnchnl_start_req **request, CLIENT *client,
                                        ssnchnl_start_reply *reply)
{
    if (!client || !reply)
        return nullptr;
    std::memset(reply, 0, sizeof *reply);
    if (CLNT_CALL(client, JOBS_SESSION, reinterpret_cast<xdrproc_t>(xdr_JOBS_SESSION_args), request,
                  P(xdr_ssnchnl_start_reply), reply, Call_timeout) != RPC_SUCCESS) {
        __qjmo_xdr_free(P(xdr_ssnchnl_start_reply), reply);
        return nullptr;
    }
    return reply;
}

ssnchnl_start_reply *create_jobs_channel(const char *server, int direct, ssnchnl **channel)
{
    return create(server, direct, 0, channel);
}

ssnchnl_start_reply *create_jobs_channel_enc(const char *server, ssnchnl **channel)
{
    return create(server, 1, 1, channel);
}

errinfo *job_get_channel(const char *server, ssnchnl **channel, int *owned)
{
    if (!channel)
        return msg_create(84276, 10022, "Invalid ssn parameter to job_get_channel");
    *channel = nullptr;
    if (owned)
        *owned = 1;
    const char *env = qj_getenv("QVR_STD_MSG_FD");
    if (env && *env) {
        errno = 0;
        ssnchnl *ch = create_msgssn_envstring(env);
        if (!ch) {
            const int err = errno ? errno : EINVAL;
            return msg_create(76599, 2, "Failed to create QVR session channel: %s", ARGDESC_STRING,
                              std::strerror(err));
        }
        ssn_hold(ch);
        *channel = ch;
        if (owned)
            *owned = 0;
        return nullptr;
    }
    ssnchnl_start_reply *reply = create_jobs_channel(server, 1, channel);
    if (!reply)
        return msg_create(4125, 10012, "Cannot create jobs message channel.");
    errinfo *result = nullptr;
    if (reply->status == SSNCHNL_START_ERROR)
        result = err_save(&reply->u.err);
    else if (reply->status != SSNCHNL_START_OK)
        result = msg_create(4125, 10012, "Cannot create jobs message channel.");
    else
        ssn_hold(*channel);
    free_reply(reply);
    return result;
}

errinfo *jobs_connect(const char *server, ssnchnl **channel)
{
    errinfo *inner = job_get_channel(server, channel, nullptr);
    if (!inner)
        return nullptr;
    errinfo *e = msg_create(90504, inner->code, "Cannot connect to jobs daemon on server '%s': %s",
                            ARGDESC_STRING, server ? server : "", ARGDESC_ERRINFO, inner);
    return e;
}

void close_jobs_chnl(ssnchnl *channel)
{
    if (!channel)
        return;
    mark_encrypted(channel, false);
    channel->ops->ssndestroy(channel);
}

bool job_channel_encrypted(const ssnchnl *channel)
{
    if (!channel)
        return false;
    std::lock_guard<std::mutex> g(Encrypted_lock);
    return Encrypted().count({channel, channel->ssnid}) != 0;
}

uint32_t get_parent_jobid_env()
{
    uint32_t id = 0;
    if (!str_to_jobid(qj_getenv("QVR_JOB_PARENT_JOBID"), &id))
        return 0;
    return id;
}

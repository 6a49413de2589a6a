// AUTH_QJMO credential service records, stubs, scrambling and checksums.

#include "rpc/lib/auth/qjmo_wire.h"

#include "qvr/lib/savestream/crc/posix_crc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

const char OLD_CRED_LINE[] =
    "RPC Authentication: an old auth server issued the cred, it is not checksummed\n";

std::atomic<int> Accept_unchecksummed{0};

bool_t xdr_group_name(XDR *xdrs, void *p)
{
    return __qjmo_xdr_string(xdrs, static_cast<char **>(p), QJMO_STRING_MAX);
}

bool_t xdr_qjmo_entry(XDR *xdrs, qjmoauth_parms *e)
{
    return __qjmo_xdr_time_t(xdrs, &e->time) && __qjmo_xdr_time_t(xdrs, &e->exptime) &&
           __qjmo_xdr_string(xdrs, &e->domaintype, QJMO_STRING_MAX) &&
           __qjmo_xdr_string(xdrs, &e->domain, QJMO_STRING_MAX) &&
           __qjmo_xdr_bool(xdrs, &e->canonclient) &&
           __qjmo_xdr_string(xdrs, &e->machname, QJMO_STRING_MAX) &&
           __qjmo_xdr_uint32_t(xdrs, &e->application) &&
           __qjmo_xdr_string(xdrs, &e->user, QJMO_STRING_MAX) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&e->groups.groups_val),
                            &e->groups.groups_len, QJMO_GROUPS_MAX, sizeof(char *),
                            xdr_group_name) &&
           xdr_attrlist_p(xdrs, &e->attrs);
}

// Optional sub-records: a presence word, then the record.
template <typename T>
bool_t xdr_opt(XDR *xdrs, T **pp, bool_t (*proc)(XDR *, T *))
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(pp), sizeof(T),
                              reinterpret_cast<xdrproc_t>(proc));
}

// Mandatory sub-records held by pointer (allocated on decode).
template <typename T>
bool_t xdr_ref(XDR *xdrs, T **pp, bool_t (*proc)(XDR *, T *))
{
    return __qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(pp), sizeof(T),
                                reinterpret_cast<xdrproc_t>(proc));
}

template <typename Reply, typename Svc>
bool_t xdr_auth_reply(XDR *xdrs, Reply *r, bool_t (*svcproc)(XDR *, Svc *))
{
    if (!__qjmo_xdr_enum(xdrs, &r->kind))
        return FALSE;
    switch (r->kind) {
    case QJMO_REPLY_OK:
        return xdr_opt(xdrs, &r->ocred, xdr_qjmoauth_ocred) && xdr_opt(xdrs, &r->svcparms, svcproc);
    case QJMO_REPLY_OK_WITH_ERR:
        return xdr_ref(xdrs, &r->err, xdr_errinfo) &&
               xdr_opt(xdrs, &r->ocred, xdr_qjmoauth_ocred) && xdr_opt(xdrs, &r->svcparms, svcproc);
    case QJMO_REPLY_ERR:
        return xdr_ref(xdrs, &r->err, xdr_errinfo);
    case QJMO_REPLY_REDIRECT:
        return xdr_ref(xdrs, &r->svcparms, svcproc);
    default:
        return FALSE;
    }
}

template <typename Reply, typename Svc>
bool_t xdr_parms_reply(XDR *xdrs, Reply *r, bool_t (*svcproc)(XDR *, Svc *))
{
    if (!__qjmo_xdr_enum(xdrs, &r->kind))
        return FALSE;
    switch (r->kind) {
    case QJMO_REPLY_OK:
        return xdr_ref(xdrs, &r->parms, xdr_qjmoauth_parms);
    case QJMO_REPLY_OK_WITH_ERR:
        return xdr_ref(xdrs, &r->err, xdr_errinfo) && xdr_ref(xdrs, &r->parms, xdr_qjmoauth_parms);
    case QJMO_REPLY_ERR:
        return xdr_ref(xdrs, &r->err, xdr_errinfo);
    case QJMO_REPLY_REDIRECT:
        return xdr_ref(xdrs, &r->svcparms, svcproc);
    default:
        return FALSE;
    }
}

uint32_t get_be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

void wipe_free(char *p, size_t n)
{
    if (p) {
        explicit_bzero(p, n);
        std::free(p);
    }
}

template <typename Args>
bool_t call_ok(CLIENT *clnt, uint32_t proc, xdrproc_t xargs, Args *args, xdrproc_t xres, void *res)
{
    struct timeval tmo = {25, 0};
    if (CLNT_CALL(clnt, proc, xargs, static_cast<void *>(args), xres, res, tmo) == RPC_SUCCESS)
        return TRUE;
    __qjmo_xdr_free(xres, res);
    return FALSE;
}

}  // namespace

bool_t xdr_qjmoauth_parms(XDR *xdrs, qjmoauth_parms *head)
{
    if (!head)
        return xdrs->x_op == XDR_FREE;
    if (xdrs->x_op == XDR_FREE) {
        qjmoauth_parms *e = head;
        while (e) {
            xdr_qjmo_entry(xdrs, e);
            qjmoauth_parms *next = e->clientcred;
            if (e != head)
                std::free(e);
            e = next;
        }
        head->clientcred = nullptr;
        return TRUE;
    }
    qjmoauth_parms *e = head;
    for (;;) {
        if (!xdr_qjmo_entry(xdrs, e))
            return FALSE;
        bool_t more = e->clientcred != nullptr;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        if (!more) {
            if (xdrs->x_op == XDR_DECODE)
                e->clientcred = nullptr;
            return TRUE;
        }
        if (xdrs->x_op == XDR_DECODE) {
            auto *n = static_cast<qjmoauth_parms *>(std::calloc(1, sizeof(qjmoauth_parms)));
            if (!n)
                return FALSE;
            e->clientcred = n;
        }
        e = e->clientcred;
    }
}

bool_t xdr_qjmoauth_parms_p(XDR *xdrs, qjmoauth_parms **parms)
{
    return xdr_opt(xdrs, parms, xdr_qjmoauth_parms);
}

bool_t xdr_qjmoauth_ocred(XDR *xdrs, qjmoauth_ocred *ocred)
{
    // The token is a secret: wipe it before the free stream releases it.
    if (xdrs->x_op == XDR_FREE && ocred->bytes)
        explicit_bzero(ocred->bytes, ocred->length);
    // Bounded like any credential, so a peer's count cannot make us allocate.
    return __qjmo_xdr_bytes(xdrs, &ocred->bytes, &ocred->length, MAX_AUTH_BYTES);
}

bool_t xdr_qjmosvc_parms(XDR *xdrs, qjmosvc_parms *svc)
{
    return __qjmo_xdr_wrapstring(xdrs, &svc->host) && __qjmo_xdr_uint32_t(xdrs, &svc->program) &&
           __qjmo_xdr_uint32_t(xdrs, &svc->version) &&
           __qjmo_xdr_wrapstring(xdrs, &svc->transport) && xdr_attrlist_p(xdrs, &svc->attrs);
}

bool_t xdr_qjmosvc_parms_old(XDR *xdrs, qjmosvc_parms_old *svc)
{
    return __qjmo_xdr_wrapstring(xdrs, &svc->host) && __qjmo_xdr_uint32_t(xdrs, &svc->program) &&
           __qjmo_xdr_uint32_t(xdrs, &svc->version) && __qjmo_xdr_wrapstring(xdrs, &svc->transport);
}

bool_t xdr_qjmoauth_reply(XDR *xdrs, qjmoauth_reply *reply)
{
    return xdr_auth_reply(xdrs, reply, xdr_qjmosvc_parms);
}

bool_t xdr_qjmoauth_reply_old(XDR *xdrs, qjmoauth_reply_old *reply)
{
    return xdr_auth_reply(xdrs, reply, xdr_qjmosvc_parms_old);
}

bool_t xdr_qjmoparms_reply(XDR *xdrs, qjmoparms_reply *reply)
{
    return xdr_parms_reply(xdrs, reply, xdr_qjmosvc_parms);
}

bool_t xdr_qjmoparms_reply_old(XDR *xdrs, qjmoparms_reply_old *reply)
{
    return xdr_parms_reply(xdrs, reply, xdr_qjmosvc_parms_old);
}

bool_t xdr_qjmononce_reply(XDR *xdrs, qjmononce_reply *reply)
{
    if (!__qjmo_xdr_enum(xdrs, &reply->kind))
        return FALSE;
    char *nonce = reinterpret_cast<char *>(reply->nonce);
    switch (reply->kind) {
    case QJMO_REPLY_OK:
        return __qjmo_xdr_opaque(xdrs, nonce, QJMO_NONCE_SIZE);
    case QJMO_REPLY_OK_WITH_ERR:
        return xdr_ref(xdrs, &reply->err, xdr_errinfo) &&
               __qjmo_xdr_opaque(xdrs, nonce, QJMO_NONCE_SIZE);
    case QJMO_REPLY_ERR:
        return xdr_ref(xdrs, &reply->err, xdr_errinfo);
    default:
        return FALSE;
    }
}

bool_t xdr_QJMO_AUTH_args(XDR *xdrs, QJMO_AUTH_args *args)
{
    return __qjmo_xdr_wrapstring(xdrs, &args->service) && xdr_qjmoauth_parms_p(xdrs, &args->parms);
}
bool_t xdr_QJMO_AUTH_OLD_args(XDR *xdrs, QJMO_AUTH_OLD_args *args)
{
    return xdr_QJMO_AUTH_args(xdrs, args);
}
bool_t xdr_QJMO_PARMS_args(XDR *xdrs, QJMO_PARMS_args *args)
{
    return xdr_QJMO_AUTH_args(xdrs, args);
}
bool_t xdr_QJMO_PARMS_OLD_args(XDR *xdrs, QJMO_PARMS_OLD_args *args)
{
    return xdr_QJMO_AUTH_args(xdrs, args);
}

bool_t xdr_QJMO_REAUTH_args(XDR *xdrs, QJMO_REAUTH_args *args)
{
    return xdr_opt(xdrs, &args->ocred, xdr_qjmoauth_ocred);
}
bool_t xdr_QJMO_REAUTH_OLD_args(XDR *xdrs, QJMO_REAUTH_OLD_args *args)
{
    return xdr_QJMO_REAUTH_args(xdrs, args);
}

void free_qjmoauth_parms(qjmoauth_parms *parms)
{
    if (parms)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_parms), parms);
}

void free_qjmosvc_parms(qjmosvc_parms *svc)
{
    if (svc)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_qjmosvc_parms), svc);
}

#define QJMO_XDRPROC(f) reinterpret_cast<xdrproc_t>(f)

qjmoauth_reply_old *clntqjmo_auth_old_3(QJMO_AUTH_OLD_args *args, CLIENT *clnt,
                                        qjmoauth_reply_old *res)
{
    *res = {};
    return call_ok(clnt, QJMO_AUTH_OLD, QJMO_XDRPROC(xdr_QJMO_AUTH_OLD_args), args,
                   QJMO_XDRPROC(xdr_qjmoauth_reply_old), res)
               ? res
               : nullptr;
}

qjmoauth_reply_old *clntqjmo_reauth_old_3(QJMO_REAUTH_OLD_args *args, CLIENT *clnt,
                                          qjmoauth_reply_old *res)
{
    *res = {};
    return call_ok(clnt, QJMO_REAUTH_OLD, QJMO_XDRPROC(xdr_QJMO_REAUTH_OLD_args), args,
                   QJMO_XDRPROC(xdr_qjmoauth_reply_old), res)
               ? res
               : nullptr;
}

qjmoparms_reply_old *clntqjmo_parms_old_3(QJMO_PARMS_OLD_args *args, CLIENT *clnt,
                                          qjmoparms_reply_old *res)
{
    *res = {};
    return call_ok(clnt, QJMO_PARMS_OLD, QJMO_XDRPROC(xdr_QJMO_PARMS_OLD_args), args,
                   QJMO_XDRPROC(xdr_qjmoparms_reply_old), res)
               ? res
               : nullptr;
}

qjmononce_reply *clntqjmo_getnonce_3(CLIENT *clnt, qjmononce_reply *res)
{
    *res = {};
    return call_ok(clnt, QJMO_GETNONCE, QJMO_XDRPROC(__qjmo_xdr_void), static_cast<void *>(nullptr),
                   QJMO_XDRPROC(xdr_qjmononce_reply), res)
               ? res
               : nullptr;
}

qjmoauth_reply *clntqjmo_auth_3(QJMO_AUTH_args *args, CLIENT *clnt, qjmoauth_reply *res)
{
    *res = {};
    return call_ok(clnt, QJMO_AUTH, QJMO_XDRPROC(xdr_QJMO_AUTH_args), args,
                   QJMO_XDRPROC(xdr_qjmoauth_reply), res)
               ? res
               : nullptr;
}

qjmoauth_reply *clntqjmo_reauth_3(QJMO_REAUTH_args *args, CLIENT *clnt, qjmoauth_reply *res)
{
    *res = {};
    return call_ok(clnt, QJMO_REAUTH, QJMO_XDRPROC(xdr_QJMO_REAUTH_args), args,
                   QJMO_XDRPROC(xdr_qjmoauth_reply), res)
               ? res
               : nullptr;
}

qjmoparms_reply *clntqjmo_parms_3(QJMO_PARMS_args *args, CLIENT *clnt, qjmoparms_reply *res)
{
    *res = {};
    return call_ok(clnt, QJMO_PARMS, QJMO_XDRPROC(xdr_QJMO_PARMS_args), args,
                   QJMO_XDRPROC(xdr_qjmoparms_reply), res)
               ? res
               : nullptr;
}

bool_t *clntshould_encrypt_3(CLIENT *clnt, bool_t *res)
{
    *res = FALSE;
    return call_ok(clnt, SHOULD_ENCRYPT, QJMO_XDRPROC(__qjmo_xdr_void),
                   static_cast<void *>(nullptr), QJMO_XDRPROC(__qjmo_xdr_bool), res)
               ? res
               : nullptr;
}

void qjmo_encode_ocred(char *bytes, uint32_t len, const unsigned char *key)
{
    for (uint32_t i = 0; i < len; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % QJMO_KEY_SIZE]);
}

void qjmo_decode_ocred(char *bytes, uint32_t len, const unsigned char *key)
{
    qjmo_encode_ocred(bytes, len, key);
}

uint32_t qjmo_cksum(const void *bytes, uint32_t len)
{
    uint32_t crc;
    init_posix_crc(&crc);
    const auto *p = static_cast<const char *>(bytes);
    for (uint32_t left = len; left > 0;) {
        const uint32_t step = left > 0x40000000u ? 0x40000000u : left;
        update_posix_crc(&crc, p, static_cast<int32_t>(step));
        p += step;
        left -= step;
    }
    final_posix_crc(&crc, len);
    return crc;
}

bool_t qjmo_check_ocred(char *bytes, uint32_t len)
{
    if (!bytes || len < QJMO_CRED_HEADER_SIZE)
        return FALSE;
    uint32_t stored = get_be32(bytes + 12);
    if (stored == 0) {
        DPRINTF(3, OLD_CRED_LINE);
        return TRUE;
    }
    char saved[4];
    std::memcpy(saved, bytes + 12, 4);
    std::memset(bytes + 12, 0, 4);
    uint32_t sum = qjmo_cksum(bytes, len);
    std::memcpy(bytes + 12, saved, 4);
    return sum == stored;
}

errinfo *qjmo_auth_decode(const char *bytes, uint32_t len, const unsigned char *key, char **server,
                          qjmoauth_parms **parms)
{
    if (server)
        *server = nullptr;
    if (parms)
        *parms = nullptr;
    if (!bytes || len <= QJMO_CRED_HEADER_SIZE)
        return err_set(2, 7);
    uint32_t body_sum = get_be32(bytes + 8);
    uint32_t rest = len - QJMO_CRED_HEADER_SIZE;

    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, const_cast<char *>(bytes) + QJMO_CRED_HEADER_SIZE,
                         static_cast<int>(rest), XDR_DECODE);
    char *name = nullptr;
    if (!__qjmo_xdr_string(&xdrs, &name, QJMO_SERVER_NAME_MAX)) {
        XDR_DESTROY(&xdrs);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring), &name);
        return err_set(1, ENOMEM);
    }
    uint32_t used = XDR_GETPOS(&xdrs);
    XDR_DESTROY(&xdrs);
    auto give_name = [&] {
        if (server)
            *server = name;
        else
            std::free(name);
    };
    if (used >= rest) {
        std::free(name);
        return err_set(2, 7);
    }
    if (!parms) {
        give_name();
        return nullptr;
    }

    uint32_t body_len = rest - used;
    char *body = static_cast<char *>(std::malloc(body_len));
    if (!body) {
        std::free(name);
        return err_set(1, ENOMEM);
    }
    std::memcpy(body, bytes + QJMO_CRED_HEADER_SIZE + used, body_len);
    qjmo_decode_ocred(body, body_len, key);
    // Without a checksum nothing shows that the body was not altered.
    if (body_sum == 0 && qjmo_get_accept_unchecksummed()) {
        DPRINTF(3, OLD_CRED_LINE);
    } else if (body_sum == 0 || qjmo_cksum(body, body_len) != body_sum) {
        wipe_free(body, body_len);
        std::free(name);
        return msg_create(85101, 25007,
                          "The authentication credential was corrupted on decoding the "
                          "credential, the checksums do not match.");
    }

    auto *list = static_cast<qjmoauth_parms *>(std::calloc(1, sizeof(qjmoauth_parms)));
    bool_t ok = FALSE;
    if (list) {
        __qjmo_xdrmem_create(&xdrs, body, static_cast<int>(body_len), XDR_DECODE);
        ok = xdr_qjmoauth_parms(&xdrs, list);
        XDR_DESTROY(&xdrs);
    }
    wipe_free(body, body_len);
    if (!ok) {
        bool no_memory = !list;
        free_qjmoauth_parms(list);
        std::free(name);
        return no_memory ? err_set(1, ENOMEM) : err_set(2, 7);
    }

    // A Windows-local account names its machine as its domain.
    if (list->domaintype && std::strcmp(list->domaintype, "win") == 0 && list->domain &&
        *list->domain && list->machname) {
        size_t dl = std::strlen(list->domain);
        if (strncasecmp(list->machname, list->domain, dl) == 0 &&
            (list->machname[dl] == '\0' || list->machname[dl] == '.')) {
            std::free(list->domaintype);
            list->domaintype = strdup("winlocal");
            std::free(list->domain);
            list->domain = nullptr;
            if (!list->domaintype) {
                free_qjmoauth_parms(list);
                std::free(name);
                return err_set(1, ENOMEM);
            }
        }
    }
    give_name();
    *parms = list;
    return nullptr;
}

void qjmo_set_accept_unchecksummed(int on)
{
    Accept_unchecksummed.store(on ? 1 : 0);
}

int qjmo_get_accept_unchecksummed()
{
    return Accept_unchecksummed.load();
}

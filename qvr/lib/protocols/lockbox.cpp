// Client stubs and records of the master daemon's secret store.
#include "qvr/lib/protocols/lockbox.h"

#include <cstring>

#include "qvr/lib/protocols/stub_call.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr uint32_t kTextMax = 0xFFFFFFFFu;

// An absent text goes out as "" and is never written through.
bool_t xdr_text(XDR *xdrs, char **text)
{
    if (xdrs->x_op == XDR_ENCODE && !*text) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, kTextMax);
    }
    return __qjmo_xdr_string(xdrs, text, kTextMax);
}

template <typename Args, typename Reply>
Reply *call(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, Args *), Args *args,
            bool_t (*xres)(XDR *, Reply *), Reply *res)
{
    return stub_call::call(clnt, proc, xargs, args, xres, res, QVR_SECRET_TIMEOUT_SEC);
}

bool_t xdr_none(XDR *, void *)
{
    return TRUE;
}

}  // namespace

bool_t xdr_qvrstat(XDR *xdrs, qvrstat *stat)
{
    if (!__qjmo_xdr_int32_t(xdrs, &stat->status))
        return FALSE;
    switch (stat->status) {
    case QVR_STAT_OK:
        return TRUE;
    case QVR_STAT_FAILED:
        return xdr_errinfo(xdrs, &stat->err);
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t xdr_retrieve_secret_reply(XDR *xdrs, retrieve_secret_reply *reply)
{
    if (xdrs->x_op == XDR_FREE && reply->secret)
        explicit_bzero(reply->secret, std::strlen(reply->secret));
    return xdr_qvrstat(xdrs, &reply->stat) && xdr_text(xdrs, &reply->secret);
}

bool_t xdr_secret_qop_reply(XDR *xdrs, secret_qop_reply *reply)
{
    return xdr_qvrstat(xdrs, &reply->stat) && __qjmo_xdr_int32_t(xdrs, &reply->qop);
}

bool_t xdr_QVR_STORE_SECRET_args(XDR *xdrs, QVR_STORE_SECRET_args *args)
{
    if (xdrs->x_op == XDR_FREE && args->secret)
        explicit_bzero(args->secret, std::strlen(args->secret));
    return xdr_text(xdrs, &args->client) && xdr_text(xdrs, &args->key) &&
           xdr_text(xdrs, &args->secret);
}

bool_t xdr_QVR_RETRIEVE_SECRET_args(XDR *xdrs, QVR_RETRIEVE_SECRET_args *args)
{
    return xdr_text(xdrs, &args->client) && xdr_text(xdrs, &args->key);
}

bool_t xdr_QVR_DELETE_SECRET_args(XDR *xdrs, QVR_DELETE_SECRET_args *args)
{
    return xdr_QVR_RETRIEVE_SECRET_args(xdrs, args);
}

qvrstat *clntqvr_store_secret_2(const char *client, const char *key, const char *secret,
                                CLIENT *clnt, qvrstat *result)
{
    QVR_STORE_SECRET_args a{const_cast<char *>(client), const_cast<char *>(key),
                            const_cast<char *>(secret)};
    return call(clnt, QVRPROC_STORE_SECRET, xdr_QVR_STORE_SECRET_args, &a, xdr_qvrstat, result);
}

retrieve_secret_reply *clntqvr_retrieve_secret_2(const char *client, const char *key, CLIENT *clnt,
                                                 retrieve_secret_reply *result)
{
    QVR_RETRIEVE_SECRET_args a{const_cast<char *>(client), const_cast<char *>(key)};
    return call(clnt, QVRPROC_RETRIEVE_SECRET, xdr_QVR_RETRIEVE_SECRET_args, &a,
                xdr_retrieve_secret_reply, result);
}

qvrstat *clntqvr_delete_secret_2(const char *client, const char *key, CLIENT *clnt, qvrstat *result)
{
    QVR_DELETE_SECRET_args a{const_cast<char *>(client), const_cast<char *>(key)};
    return call(clnt, QVRPROC_DELETE_SECRET, xdr_QVR_DELETE_SECRET_args, &a, xdr_qvrstat, result);
}

secret_qop_reply *clntqvr_secret_qop_2(CLIENT *clnt, secret_qop_reply *result)
{
    return call(clnt, QVRPROC_SECRET_QOP, xdr_none, static_cast<void *>(nullptr),
                xdr_secret_qop_reply, result);
}

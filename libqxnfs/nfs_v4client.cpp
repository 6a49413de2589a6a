// The NFSv4 registration of a connection: client id, session, renewal, root handle, SEQUENCE.
#include "libqxnfs/nfs_v4client.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_status.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjerror.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr uint32_t CHANNEL_MAX = 0x7FFFFFFF;
constexpr uint32_t SESSION_PASSES = 2;

// One COMPOUND of at most four operations, its reply released at the end.
struct compound {
    COMPOUND4args args{};
    COMPOUND4res res{};
    nfs_argop4 ops[4]{};
    compound(uint32_t minor, uint32_t count)
    {
        args.minorversion = minor;
        args.argarray.argarray_len = count;
        args.argarray.argarray_val = ops;
    }
    compound(const compound &) = delete;
    compound &operator=(const compound &) = delete;
    ~compound() { xdr_COMPOUND4res(&__xdr, &res); }
};

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "<NULL>";
}

errinfo *einval()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, EINVAL);
}

// The frame of every request: fill (under the RPC mutex), one call, the
// error or status with its line, and take on success before the unlock.
template <typename Fill, typename Take>
errinfo *run(nfs_conn *conn, compound &c, uint32_t *status, const char *name, uint32_t bit,
             Fill fill, Take take)
{
    if (status)
        *status = 0;
    if (!conn || !conn->rpc_mutex)
        return einval();
    qj_mutex_lock(conn->rpc_mutex);
    fill();
    errinfo *err = nfs_rpc_retry_call_v4(conn, NFSPROC4_COMPOUND, &c.args, &c.res);
    if (err) {
        qj_mutex_unlock(conn->rpc_mutex);
        NFS_TRACE(bit, "%s RPC %s error: %s\n", NFS_LIBNAME, name, text_of(err));
        return err;
    }
    if (c.res.status != NFS4_OK) {
        if (c.args.argarray.argarray_len && c.ops[0].argop == OP_SEQUENCE)
            nfs_v4_sequence_refused(conn->v4_client, &c.res);
        qj_mutex_unlock(conn->rpc_mutex);
        const uint32_t s = static_cast<uint32_t>(c.res.status);
        if (status)
            *status = s;
        NFS_TRACE(bit, "%s RPC %s NFS status: %d\n", NFS_LIBNAME, name, static_cast<int>(s));
        return nfs_errinfo4(s);
    }
    err = take();
    qj_mutex_unlock(conn->rpc_mutex);
    return err;
}

auto no_take = []() -> errinfo * { return nullptr; };

// The full registration of the record's minor version again.
errinfo *register_again(nfs_conn *conn, bool session, uint32_t *status)
{
    nfs_v4_client *cl = conn->v4_client;
    errinfo *err = nullptr;
    if (!session) {
        err = nfs_set_clientid(conn, cl, status);
        if (!err)
            err = nfs_clientid_confirm(conn, cl, status);
        return err;
    }
    nfs_destroy_session(conn);
    nfs_destroy_clntid(conn);
    err = nfs_op_exchangeid(conn, cl, status);
    if (!err)
        err = nfs_create_session(conn, cl, status);
    if (!err)
        err = nfs_reclaim_complete(conn, status);
    return err;
}

errinfo *copy_root(const nfs_resop4 *getfh, nfs_fh4 **root)
{
    nfs_fh4 *copy = static_cast<nfs_fh4 *>(__qjmo_xdr_dup(
        reinterpret_cast<xdrproc_t>(xdr_nfs_fh4),
        const_cast<nfs_fh4 *>(&getfh->nfs_resop4_u.opgetfh.GETFH4res_u.resok4.object),
        sizeof(nfs_fh4)));
    if (!copy)
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    *root = copy;
    return nullptr;
}

}  // namespace

const nfs_resop4 *nfs_v4_result(const COMPOUND4res *res, uint32_t at, nfs_opnum4 op)
{
    if (!res || at >= res->resarray.resarray_len || !res->resarray.resarray_val)
        return nullptr;
    const nfs_resop4 *r = &res->resarray.resarray_val[at];
    return r->resop == op ? r : nullptr;
}

errinfo *nfs_v4_short_reply()
{
    qj_error_set_last(EIO, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, EIO);
}

void create_nfsclient(nfs_v4_client **out)
{
    if (!out)
        return;
    auto *cl = static_cast<nfs_v4_client *>(xcalloc(1, sizeof(nfs_v4_client)));
    for (char &b : cl->verifier)
        b = static_cast<char>(std::rand() & 0xFF);
    std::snprintf(cl->owner, sizeof cl->owner, "libqxnfs:pid-%d", static_cast<int>(getpid()));
    cl->open_owner = -1;
    cl->minor_version = 2;
    *out = cl;
}

void destroy_nfsclient(nfs_v4_client *client)
{
    std::free(client);
}

void nfs_v4_sequence_fill(nfs_v4_client *client, nfs_argop4 *op)
{
    op->argop = OP_SEQUENCE;
    SEQUENCE4args &a = op->nfs_argop4_u.opsequence;
    std::memcpy(a.sa_sessionid, client->session_id, NFS4_SESSIONID_SIZE);
    // Sequence ids wrap.
    client->slot_seqid = static_cast<int32_t>(static_cast<uint32_t>(client->slot_seqid) + 1);
    a.sa_sequenceid = static_cast<uint32_t>(client->slot_seqid);
    a.sa_slotid = 0;
    a.sa_highest_slotid = client->highest_slot_id;
    a.sa_cachethis = 0;
}

void nfs_v4_sequence_take(nfs_v4_client *client, const nfs_resop4 *res)
{
    if (!client || !res || res->resop != OP_SEQUENCE ||
        res->nfs_resop4_u.opsequence.sr_status != NFS4_OK)
        return;
    const SEQUENCE4resok &ok = res->nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4;
    client->slot_seqid = static_cast<int32_t>(ok.sr_sequenceid);
    std::memcpy(client->session_id, ok.sr_sessionid, NFS4_SESSIONID_SIZE);
    client->slot_id = ok.sr_slotid;
    client->highest_slot_id = ok.sr_highest_slotid;
}

void nfs_v4_sequence_refused(nfs_v4_client *client, const COMPOUND4res *res)
{
    if (!client || !res)
        return;
    const bool nothing_done = res->resarray.resarray_len == 0;
    const nfs_resop4 *seq = nfs_v4_result(res, 0, OP_SEQUENCE);
    if (nothing_done || (seq && seq->nfs_resop4_u.opsequence.sr_status != NFS4_OK))
        client->slot_seqid = static_cast<int32_t>(static_cast<uint32_t>(client->slot_seqid) - 1);
}

errinfo *nfs_op_exchangeid(nfs_conn *conn, nfs_v4_client *client, uint32_t *status)
{
    if (!client)
        return einval();
    compound c(client->minor_version, 1);
    auto fill = [&] {
        c.ops[0].argop = OP_EXCHANGE_ID;
        EXCHANGE_ID4args &a = c.ops[0].nfs_argop4_u.opexchange_id;
        std::memcpy(a.eia_clientowner.co_verifier, client->verifier, NFS4_VERIFIER_SIZE);
        a.eia_clientowner.co_ownerid.co_ownerid_len = static_cast<uint32_t>(
            strnlen(client->owner, NFS_V4_OWNER_MAX));
        a.eia_clientowner.co_ownerid.co_ownerid_val = client->owner;
        a.eia_flags = 0;
        a.eia_state_protect.spa_how = SP4_NONE;
        NFS_TRACE(NFS_TRACE_REQUEST, " RPC OPEXCHANGEID : %s\n", client->owner);
    };
    auto take = [&]() -> errinfo * {
        const nfs_resop4 *r = nfs_v4_result(&c.res, 0, OP_EXCHANGE_ID);
        if (!r || r->nfs_resop4_u.opexchange_id.eir_status != NFS4_OK)
            return nfs_v4_short_reply();
        const EXCHANGE_ID4resok &ok = r->nfs_resop4_u.opexchange_id.EXCHANGE_ID4res_u.eir_resok4;
        client->client_id = ok.eir_clientid;
        client->exchange_seqid = ok.eir_sequenceid;
        return nullptr;
    };
    return run(conn, c, status, "OPEXCHANGEID", NFS_TRACE_CONNECT, fill, take);
}

errinfo *nfs_create_session(nfs_conn *conn, nfs_v4_client *client, uint32_t *status)
{
    if (!client)
        return einval();
    compound c(client->minor_version, 1);
    auto fill = [&] {
        c.ops[0].argop = OP_CREATE_SESSION;
        CREATE_SESSION4args &a = c.ops[0].nfs_argop4_u.opcreate_session;
        a.csa_clientid = client->client_id;
        a.csa_sequence = client->exchange_seqid;
        a.csa_flags = CREATE_SESSION4_FLAG_PERSIST;
        for (channel_attrs4 *ch : {&a.csa_fore_chan_attrs, &a.csa_back_chan_attrs}) {
            ch->ca_headerpadsize = CHANNEL_MAX;
            ch->ca_maxrequestsize = CHANNEL_MAX;
            ch->ca_maxresponsesize = CHANNEL_MAX;
            ch->ca_maxresponsesize_cached = CHANNEL_MAX;
            ch->ca_maxoperations = CHANNEL_MAX;
            ch->ca_maxrequests = CHANNEL_MAX;
        }
        a.csa_cb_program = 0;
    };
    auto take = [&]() -> errinfo * {
        const nfs_resop4 *r = nfs_v4_result(&c.res, 0, OP_CREATE_SESSION);
        if (!r || r->nfs_resop4_u.opcreate_session.csr_status != NFS4_OK)
            return nfs_v4_short_reply();
        const CREATE_SESSION4resok &ok =
            r->nfs_resop4_u.opcreate_session.CREATE_SESSION4res_u.csr_resok4;
        std::memcpy(client->session_id, ok.csr_sessionid, NFS4_SESSIONID_SIZE);
        // A new session's slots start afresh: the first SEQUENCE sends 1,
        // whatever CREATE_SESSION's own sequence was.
        client->slot_seqid = 0;
        client->slot_id = 0;
        client->highest_slot_id = 0;
        ++client->exchange_seqid;
        return nullptr;
    };
    return run(conn, c, status, "CREATE SESSION", NFS_TRACE_CONNECT, fill, take);
}

errinfo *nfs_reclaim_complete(nfs_conn *conn, uint32_t *status)
{
    nfs_v4_client *cl = conn ? conn->v4_client : nullptr;
    if (!cl)
        return einval();
    compound c(cl->minor_version, 2);
    auto fill = [&] {
        nfs_v4_sequence_fill(cl, &c.ops[0]);
        c.ops[1].argop = OP_RECLAIM_COMPLETE;
        c.ops[1].nfs_argop4_u.opreclaim_complete.rca_one_fs = 0;
    };
    auto take = [&]() -> errinfo * {
        nfs_v4_sequence_take(cl, nfs_v4_result(&c.res, 0, OP_SEQUENCE));
        return nullptr;
    };
    uint32_t own_status = 0;
    if (!status)
        status = &own_status;
    errinfo *err = run(conn, c, status, "RECLAIM_COMPLETE", NFS_TRACE_CONNECT, fill, take);
    // A client id the server already knows (a registration made again while
    // its old session lives on) has completed its reclaim: nothing to do.
    if (err && *status == NFS4ERR_COMPLETE_ALREADY) {
        msg_free(err);
        *status = 0;
        return nullptr;
    }
    return err;
}

errinfo *nfs_set_clientid(nfs_conn *conn, nfs_v4_client *client, uint32_t *status)
{
    if (!client)
        return einval();
    compound c(0, 1);
    char empty[1] = "";
    auto fill = [&] {
        c.ops[0].argop = OP_SETCLIENTID;
        SETCLIENTID4args &a = c.ops[0].nfs_argop4_u.opsetclientid;
        std::memcpy(a.client.verifier, client->verifier, NFS4_VERIFIER_SIZE);
        a.client.id.id_len = static_cast<uint32_t>(strnlen(client->owner, NFS_V4_OWNER_MAX));
        a.client.id.id_val = client->owner;
        a.callback.cb_program = 0;
        a.callback.cb_location.na_r_netid = empty;
        a.callback.cb_location.na_r_addr = empty;
        a.callback_ident = 0;
    };
    auto take = [&]() -> errinfo * {
        const nfs_resop4 *r = nfs_v4_result(&c.res, 0, OP_SETCLIENTID);
        if (!r || r->nfs_resop4_u.opsetclientid.status != NFS4_OK)
            return nfs_v4_short_reply();
        const SETCLIENTID4resok &ok = r->nfs_resop4_u.opsetclientid.SETCLIENTID4res_u.resok4;
        client->client_id = ok.clientid;
        std::memcpy(client->confirm_verifier, ok.setclientid_confirm, NFS4_VERIFIER_SIZE);
        return nullptr;
    };
    return run(conn, c, status, "SETCLIENTID", NFS_TRACE_CONNECT, fill, take);
}

errinfo *nfs_clientid_confirm(nfs_conn *conn, nfs_v4_client *client, uint32_t *status)
{
    if (!client)
        return einval();
    compound c(0, 1);
    auto fill = [&] {
        c.ops[0].argop = OP_SETCLIENTID_CONFIRM;
        SETCLIENTID_CONFIRM4args &a = c.ops[0].nfs_argop4_u.opsetclientid_confirm;
        a.clientid = client->client_id;
        std::memcpy(a.setclientid_confirm, client->confirm_verifier, NFS4_VERIFIER_SIZE);
    };
    return run(conn, c, status, "SETCLIENTID CONFIRM", NFS_TRACE_CONNECT, fill, no_take);
}

void nfs_destroy_session(nfs_conn *conn)
{
    nfs_v4_client *cl = conn ? conn->v4_client : nullptr;
    if (!cl)
        return;
    compound c(cl->minor_version, 1);
    auto fill = [&] {
        c.ops[0].argop = OP_DESTROY_SESSION;
        std::memcpy(c.ops[0].nfs_argop4_u.opdestroy_session.dsa_sessionid, cl->session_id,
                    NFS4_SESSIONID_SIZE);
    };
    msg_free(run(conn, c, nullptr, "DESTROY_SESSION", NFS_TRACE_CONNECT, fill, no_take));
}

void nfs_destroy_clntid(nfs_conn *conn)
{
    nfs_v4_client *cl = conn ? conn->v4_client : nullptr;
    if (!cl)
        return;
    compound c(cl->minor_version, 1);
    auto fill = [&] {
        c.ops[0].argop = OP_DESTROY_CLIENTID;
        c.ops[0].nfs_argop4_u.opdestroy_clientid.dca_clientid = cl->client_id;
    };
    msg_free(run(conn, c, nullptr, "DESTROY_CLIENTID", NFS_TRACE_CONNECT, fill, no_take));
}

nfs_v4_recovery nfs_v4_recover(nfs_conn *conn, bool session, uint32_t nfs_status, uint32_t *status,
                               errinfo **repair_err)
{
    *repair_err = nullptr;
    if (!conn || !conn->v4_client)
        return NFS_V4_FAIL;
    switch (nfs_status) {
    case NFS4ERR_DELAY:
    case NFS4ERR_GRACE:
        // The server keeps the state; it only asks for patience.
        NFS_TRACE(NFS_TRACE_RETRY, "%s RPC V4 waiting %u ms after NFS status %u\n", NFS_LIBNAME,
                  NFS_V4_DELAY_MS, nfs_status);
        qj_sleep_ms(static_cast<int>(NFS_V4_DELAY_MS));
        return NFS_V4_RETRY;
    case NFS4ERR_SEQ_MISORDERED:
        if (!session)
            return NFS_V4_FAIL;
        // Our slot count went astray: a new session under the same client id
        // keeps the open state.
        nfs_destroy_session(conn);
        *repair_err = nfs_create_session(conn, conn->v4_client, status);
        return *repair_err ? NFS_V4_BROKEN : NFS_V4_RETRY;
    case NFS4ERR_EXPIRED:
    case NFS4ERR_STALE_CLIENTID:
        break;
    case NFS4ERR_BADSESSION:
    case NFS4ERR_RETRY_UNCACHED_REP:
        if (!session)
            return NFS_V4_FAIL;
        break;
    default:
        return NFS_V4_FAIL;
    }
    *repair_err = register_again(conn, session, status);
    return *repair_err ? NFS_V4_BROKEN : NFS_V4_RETRY;
}

errinfo *nfs_v4_renew(nfs_conn *conn, uint32_t *status)
{
    nfs_v4_client *cl = conn ? conn->v4_client : nullptr;
    if (!cl)
        return einval();
    const bool session = cl->minor_version != 0;
    uint32_t own_status = 0;
    if (!status)
        status = &own_status;
    errinfo *err = nullptr;
    for (uint32_t pass = 0; pass < SESSION_PASSES; ++pass) {
        msg_free(err);
        compound c(session ? cl->minor_version : 0, 1);
        auto fill = [&] {
            if (session) {
                nfs_v4_sequence_fill(cl, &c.ops[0]);
            } else {
                c.ops[0].argop = OP_RENEW;
                c.ops[0].nfs_argop4_u.oprenew.clientid = cl->client_id;
            }
        };
        auto take = [&]() -> errinfo * {
            nfs_v4_sequence_take(cl, nfs_v4_result(&c.res, 0, OP_SEQUENCE));
            return nullptr;
        };
        err = run(conn, c, status, session ? "RENEW MINVERS" : "RENEW", NFS_TRACE_CONNECT, fill,
                  take);
        if (!err || *status == 0)
            return err;
        const uint32_t failed = *status;
        errinfo *repair = nullptr;
        nfs_v4_recovery r = nfs_v4_recover(conn, session, failed, status, &repair);
        if (r == NFS_V4_FAIL)
            return err;
        if (r == NFS_V4_BROKEN) {
            msg_free(err);
            return repair;
        }
        // After the last pass the caller learns the request's own status.
        *status = failed;
    }
    return err;
}

namespace {

errinfo *root_handle(nfs_conn *conn, nfs_fh4 **root, uint32_t *status, bool session)
{
    if (!conn || !root)
        return einval();
    const char *name = session ? "V4 GETROOTHANDLE MINVERS" : "V4 GETROOTHANDLE";
    NFS_TRACE(NFS_TRACE_REQUEST,
              session ? "%s RPC GETROOTHANDLE V4 MINVERS for '%s'\n"
                      : "%s RPC GETROOTHANDLE V4 for '%s'\n",
              NFS_LIBNAME, conn->host ? conn->host : "<NULL>");
    uint32_t own_status = 0;
    if (!status)
        status = &own_status;
    errinfo *err = nullptr;
    for (uint32_t pass = 0; pass < SESSION_PASSES && conn->v4_client; ++pass) {
        msg_free(err);
        nfs_v4_client *cl = conn->v4_client;
        const uint32_t at = session ? 1 : 0;
        compound c(session ? cl->minor_version : 0, at + 2);
        auto fill = [&] {
            if (session)
                nfs_v4_sequence_fill(cl, &c.ops[0]);
            c.ops[at].argop = OP_PUTROOTFH;
            c.ops[at + 1].argop = OP_GETFH;
        };
        auto take = [&]() -> errinfo * {
            const nfs_resop4 *fh = nfs_v4_result(&c.res, at + 1, OP_GETFH);
            if (!fh || fh->nfs_resop4_u.opgetfh.status != NFS4_OK)
                return nfs_v4_short_reply();
            if (session)
                nfs_v4_sequence_take(cl, nfs_v4_result(&c.res, 0, OP_SEQUENCE));
            return copy_root(fh, root);
        };
        err = run(conn, c, status, name, NFS_TRACE_REQUEST, fill, take);
        if (!err || *status == 0)
            return err;
        const uint32_t failed = *status;
        errinfo *repair = nullptr;
        nfs_v4_recovery r = nfs_v4_recover(conn, session, failed, status, &repair);
        if (r == NFS_V4_FAIL)
            return err;
        if (r == NFS_V4_BROKEN) {
            msg_free(err);
            return repair;
        }
        // After the last pass the caller learns the request's own status.
        *status = failed;
    }
    return err;
}

}  // namespace

errinfo *nfs_getroothandle(nfs_conn *conn, nfs_fh4 **root, uint32_t *status)
{
    return root_handle(conn, root, status, false);
}

errinfo *nfs_getroothandle_minvers(nfs_conn *conn, nfs_fh4 **root, uint32_t *status)
{
    return root_handle(conn, root, status, true);
}

errinfo *nfs_v4_register(nfs_conn *conn, uint32_t *status)
{
    if (!conn)
        return einval();
    if (!conn->v4_client)
        create_nfsclient(&conn->v4_client);
    nfs_v4_client *cl = conn->v4_client;
    for (uint32_t minor : {2u, 1u}) {
        cl->minor_version = minor;
        errinfo *err = nfs_op_exchangeid(conn, cl, status);
        if (err) {
            msg_free(err);
            continue;
        }
        err = nfs_create_session(conn, cl, status);
        if (err) {
            msg_free(err);
            nfs_destroy_clntid(conn);
            continue;
        }
        err = nfs_reclaim_complete(conn, status);
        if (err) {
            msg_free(err);
            nfs_destroy_session(conn);
            nfs_destroy_clntid(conn);
            continue;
        }
        return nullptr;
    }
    cl->minor_version = 0;
    errinfo *err = nfs_set_clientid(conn, cl, status);
    if (!err)
        err = nfs_clientid_confirm(conn, cl, status);
    return err;
}

void nfs_v4_unregister(nfs_conn *conn)
{
    if (!conn || !conn->v4_client)
        return;
    if (conn->v4_client->minor_version != 0) {
        nfs_destroy_session(conn);
        nfs_destroy_clntid(conn);
    }
    destroy_nfsclient(conn->v4_client);
    conn->v4_client = nullptr;
}

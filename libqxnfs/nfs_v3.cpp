// The NFSv3 requests, one function per procedure.
#include "libqxnfs/nfs_v3.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libqxnfs/nfs_cache.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_status.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// The parts of a node one request uses.
struct target {
    // The pointers are borrowed from the node and are not freed here, so the node must stay alive,
    // with its handle and path unchanged, until the request returns.
    nfs_fh_node *node;
    nfs_conn *conn;
    nfs_fh3 *fh;
    const char *path;
};

// Reports a local failure twice, as the returned record and as the library's last error. The last
// error is set after err_set so that this number is the one left standing. Places that call
// err_set directly do not set the last error themselves.
errinfo *sys_error(int number)
{
    errinfo *err = err_set(ERR_TYPE_SYSTEM, number);
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err;
}

const char *host_of(const target &t)
{
    // The substitute text keeps a null pointer away from the %s of the trace lines.
    return t.conn->host ? t.conn->host : "<NULL>";
}

// The node's connection and handle; EINVAL when either is missing.
errinfo *resolve(nfs_fh_node *node, target *t)
{
    if (!node)
        return sys_error(EINVAL);
    t->node = node;
    // The installed operation takes precedence over the node's own field, which serves only while
    // no operation is installed.
    t->conn = Nfs_state_ops.node_conn ? Nfs_state_ops.node_conn(node) : node->conn;
    t->fh = node->fh3;
    // The target may be half filled at this point, so callers must return on an error and not use
    // it.
    if (!t->conn || !t->fh)
        return sys_error(EINVAL);
    t->path = node->path ? node->path : "<NULL>";
    return nullptr;
}

// A name of one entry: present and short enough, since it is never cut.
errinfo *check_name(const char *name)
{
    if (!name)
        return sys_error(EINVAL);
    // The length is in bytes, and a name of exactly NFS_NAME_MAX bytes passes. An empty name
    // passes as well and is left to the server to judge.
    if (std::strlen(name) > NFS_NAME_MAX)
        return sys_error(ENAMETOOLONG);
    return nullptr;
}

// One call through the driver; its error gets the request's error line.
errinfo *send(const target &t, uint32_t procedure, const char *name, void *args, void *res)
{
    // An error here means the call itself failed and no NFS status can be relied on. The caller's
    // status then keeps the 0 its request function stored at the start, which distinguishes this
    // case from a refusal by the server.
    errinfo *err = nfs_rpc_retry_call(t.conn, procedure, args, res);
    if (err)
        NFS_TRACE(NFS_TRACE_CONNECT, "%s RPC %s error: %s\n", NFS_LIBNAME, name,
                  err->text ? err->text : "<NULL>");
    return err;
}

// A failed NFS status: the status line, the status stored, its error.
errinfo *status_error(const char *name, nfsstat3 nfs_status, uint32_t *status)
{
    NFS_TRACE(NFS_TRACE_CONNECT, "%s RPC %s NFS status %d\n", NFS_LIBNAME, name,
              static_cast<int>(nfs_status));
    *status = static_cast<uint32_t>(nfs_status);
    // The only place that stores a nonzero status. Callers can therefore read an error with a
    // nonzero status as the server's answer, and an error with status 0 as a failed call or a
    // check made on this side.
    return nfs_errinfo(static_cast<uint32_t>(nfs_status));
}

void consistency(nfs_fh_node *node, const post_op_attr3 *after, const pre_op_attr3 *before)
{
    // Attributes are optional in NFSv3 replies, and the union holds them only when the flag is
    // set. An absent set becomes a null pointer, and the cache is told even when both are absent.
    const fattr3 *a = after && after->attributes_follow ? &after->post_op_attr3_u.attributes
                                                        : nullptr;
    const wcc_attr3 *b = before && before->attributes_follow ? &before->pre_op_attr3_u.attributes
                                                             : nullptr;
    nfs_cache_consistency(node, a, b);
}

void consistency(nfs_fh_node *node, const wcc_data3 &wcc)
{
    // The reply's pair maps to "after" first and "before" second; swapping them would compare the
    // cache with the wrong state.
    consistency(node, &wcc.after, &wcc.before);
}

// One request: the call, then a failed NFS status's error and `failed`, or
// `done` on success; the reply is released in every case (a failed call may
// leave decoded parts).
template <typename Res, typename Failed, typename Done>
errinfo *exchange(const target &t, uint32_t procedure, const char *name, void *args,
                  bool_t (*release)(XDR *, Res *), uint32_t *status, Failed &&failed, Done &&done)
{
    // Zero-filled so that the release below finds null pointers, not garbage, when the call fails
    // before anything was decoded.
    Res res{};
    errinfo *err = send(t, procedure, name, args, &res);
    if (!err) {
        // The status selects which arm of the reply union is valid, so `failed` may read resfail
        // only and `done` resok only. `done` can still turn a successful reply into an error.
        if (res.status != NFS3_OK) {
            err = status_error(name, res.status, status);
            failed(res);
        } else {
            err = done(res);
        }
    }
    // Runs after the callbacks and frees what the reply still points to. A callback that hands
    // data to the caller must copy it or set the reply's pointer to null first.
    release(&__xdr, &res);
    return err;
}

// A copy of a handle; absent when memory fails.
nfs_fh3 *copy_handle(nfs_fh3 *fh)
{
    // A deep copy through the XDR routine. The handle inside a reply is freed with that reply, so
    // a plain struct copy would leave the caller with a dangling pointer.
    return static_cast<nfs_fh3 *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_nfs_fh3), fh, sizeof *fh));
}

// CREATE and MKDIR hand over the new object's handle and attributes.
errinfo *hand_new_object(const post_op_fh3 &obj, const post_op_attr3 &attrs, nfs_fh3 **handle,
                         nfs_timed_attr3 *timed)
{
    // The server may create the object without returning its handle. That counts as success and
    // leaves *handle as it was, so callers should preset it to null and look the name up when it
    // stays null.
    if (!obj.handle_follows)
        return nullptr;
    nfs_fh3 *copy = copy_handle(const_cast<nfs_fh3 *>(&obj.post_op_fh3_u.handle));
    // The object already exists on the server at this point: this error does not mean that nothing
    // was created.
    if (!copy)
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    *handle = copy;
    // The time is the local clock at receipt, from which the age of the attributes can be
    // reckoned. Without attributes in the reply the caller's record stays unchanged.
    if (timed && attrs.attributes_follow) {
        timed->time = qj_time(nullptr);
        timed->attrs = attrs.post_op_attr3_u.attributes;
    }
    return nullptr;
}

// A verifier no earlier EXCLUSIVE create of this process sent.
void exclusive_verifier(char out[NFS3_CREATEVERFSIZE])
{
    static std::atomic<uint32_t> counter{0};
    // The first word mixes process id and random bits to separate processes; the second mixes a
    // counter and the clock, so two calls within one second still differ. The server only stores
    // and compares these bytes, so their order does not matter.
    uint32_t words[2] = {static_cast<uint32_t>(getpid()) ^ qj_ts_rand(),
                         ++counter ^ static_cast<uint32_t>(qj_time(nullptr))};
    std::memcpy(out, words, NFS3_CREATEVERFSIZE);
}

// REMOVE and RMDIR differ only in the procedure.
template <typename Args, typename Res, bool_t (*Free)(XDR *, Res *)>
errinfo *remove_entry(nfs_fh_node *dir, const char *name, uint32_t *status, uint32_t procedure,
                      const char *procname, wcc_data3 &(*wcc)(Res &))
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(dir, &t);
    if (!err)
        err = check_name(name);
    // Both the directory and the name must be good before anything is sent. The status is already
    // 0 here, which marks the error as local.
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC %s for '%s:%s%c%s'\n", NFS_LIBNAME, procname, host_of(t),
              t.path, '/', name);
    Args args{};
    args.object.dir = *t.fh;
    // The cast only satisfies the generated struct's type: encoding reads the name, and the
    // arguments are never released here, so the caller's string stays intact.
    args.object.name = const_cast<char *>(name);
    // One callback serves success and failure, because the accessor picks the union arm from the
    // status. On failure exchange ignores its null result and keeps the status error.
    auto both = [&](Res &res) -> errinfo * {
        consistency(dir, wcc(res));
        return nullptr;
    };
    return exchange<Res>(t, procedure, procname, &args, Free, status, both, both);
}

wcc_data3 &remove_wcc(REMOVE3res &res)
{
    // Both outcomes carry directory attributes but in different union arms; reading the wrong arm
    // would interpret other data as attributes.
    return res.status == NFS3_OK ? res.REMOVE3res_u.resok.dir_wcc
                                 : res.REMOVE3res_u.resfail.dir_wcc;
}

wcc_data3 &rmdir_wcc(RMDIR3res &res)
{
    return res.status == NFS3_OK ? res.RMDIR3res_u.resok.dir_wcc : res.RMDIR3res_u.resfail.dir_wcc;
}

}  // namespace

errinfo *nfs_rpc_getattr(nfs_fh_node *node, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    if (errinfo *err = resolve(node, &t))
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC GETATTR for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    GETATTR3args args{*t.fh};
    // A failed GETATTR reply carries no attributes, hence the empty failure callback. On success
    // there is no "before" set, so null is passed for it.
    return exchange<GETATTR3res>(
        t, NFSPROC3_GETATTR, "GETATTR", &args, xdr_GETATTR3res, status, [](GETATTR3res &) {},
        [&](GETATTR3res &res) -> errinfo * {
            const fattr3 *attrs = &res.GETATTR3res_u.resok.obj_attributes;
            nfs_cache_consistency(node, attrs, nullptr);
            return nullptr;
        });
}

errinfo *nfs_rpc_setattr(nfs_fh_node *node, const sattr3 *attributes, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(node, &t);
    if (!err && !attributes)
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC SETATTR for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    SETATTR3args args{};
    args.object = *t.fh;
    args.new_attributes = *attributes;
    // With the guard off the server applies the change without first comparing the file's change
    // time, so a concurrent change by another client does not make the call fail.
    args.guard.check = 0;
    return exchange<SETATTR3res>(
        t, NFSPROC3_SETATTR, "SETATTR", &args, xdr_SETATTR3res, status,
        [&](SETATTR3res &res) { consistency(node, res.SETATTR3res_u.resfail.obj_wcc); },
        [&](SETATTR3res &res) -> errinfo * {
            consistency(node, res.SETATTR3res_u.resok.obj_wcc);
            return nullptr;
        });
}

errinfo *nfs_rpc_lookup(nfs_fh_node *dir, const char *name, uint32_t *status, nfs_fh3 **handle,
                        nfs_timed_attr3 *attrs)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(dir, &t);
    if (!err)
        err = check_name(name);
    // The handle is the purpose of the call and must have a place to go, while the attributes are
    // optional and may be null.
    if (!err && !handle)
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC LOOKUP for '%s:%s%c%s'\n", NFS_LIBNAME, host_of(t), t.path,
              '/', name);
    LOOKUP3args args{};
    args.what.dir = *t.fh;
    args.what.name = const_cast<char *>(name);
    return exchange<LOOKUP3res>(
        t, NFSPROC3_LOOKUP, "LOOKUP", &args, xdr_LOOKUP3res, status,
        [&](LOOKUP3res &res) {
            // Even a failed lookup, such as for a missing name, may bring fresh attributes of the
            // directory, and they are used.
            consistency(dir, &res.LOOKUP3res_u.resfail.dir_attributes, nullptr);
        },
        [&](LOOKUP3res &res) -> errinfo * {
            errinfo *err = nullptr;
            LOOKUP3resok &ok = res.LOOKUP3res_u.resok;
            nfs_fh3 *copy = copy_handle(&ok.object);
            if (!copy) {
                // Failing to copy is a local error with status 0. Neither *handle nor the
                // attributes are written then, but the directory's attributes below are still
                // applied.
                err = err_set(ERR_TYPE_SYSTEM, ENOMEM);
            } else {
                *handle = copy;
                if (attrs && ok.obj_attributes.attributes_follow) {
                    attrs->time = qj_time(nullptr);
                    attrs->attrs = ok.obj_attributes.post_op_attr3_u.attributes;
                }
                NFS_TRACE(NFS_TRACE_REQUEST, "%s V3lookup : %s\n", NFS_LIBNAME, name);
            }
            consistency(dir, &ok.dir_attributes, nullptr);
            return err;
        });
}

errinfo *nfs_rpc_access(nfs_fh_node *node, uint32_t access, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    if (errinfo *err = resolve(node, &t))
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC ACCESS for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    ACCESS3args args{*t.fh, access};
    // Asking for 0x3 and getting 0x1 gives EACCES, while getting 0x7 succeeds. That refusal comes
    // from the comparison here, so the status stays 0: the server did answer the call
    // successfully.
    return exchange<ACCESS3res>(
        t, NFSPROC3_ACCESS, "ACCESS", &args, xdr_ACCESS3res, status,
        [&](ACCESS3res &res) {
            consistency(node, &res.ACCESS3res_u.resfail.obj_attributes, nullptr);
        },
        [&](ACCESS3res &res) -> errinfo * {
            // Bits granted beyond those asked refuse nothing.
            errinfo *err = (res.ACCESS3res_u.resok.access & access) != access ? sys_error(EACCES)
                                                                              : nullptr;
            // Done whether or not the access sufficed, since the attributes of a successful reply
            // are valid either way.
            consistency(node, &res.ACCESS3res_u.resok.obj_attributes, nullptr);
            return err;
        });
}

errinfo *nfs_rpc_read(nfs_fh_node *node, uint64_t offset, uint32_t *count, char **data,
                      uint32_t *eof, uint32_t *status)
{
    if (!status || !count)
        return sys_error(EINVAL);
    *status = 0;
    // The requested size is saved before the count is cleared, so that any failure from here on
    // reports 0 bytes read.
    const uint32_t asked = *count;
    *count = 0;
    target t{};
    errinfo *err = resolve(node, &t);
    if (!err && (!data || !eof))
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC READ for '%s:%s' offset=%s count=%lu\n", NFS_LIBNAME,
              host_of(t), t.path, qj_int64str(static_cast<int64_t>(offset)),
              static_cast<unsigned long>(asked));
    READ3args args{*t.fh, offset, asked};
    return exchange<READ3res>(
        t, NFSPROC3_READ, "READ", &args, xdr_READ3res, status,
        [&](READ3res &res) { consistency(node, &res.READ3res_u.resfail.file_attributes, nullptr); },
        [&](READ3res &res) -> errinfo * {
            errinfo *err = nullptr;
            READ3resok &ok = res.READ3res_u.resok;
            // The length of the decoded data is the reference; the server's separate count must
            // agree with it. With 4096 asked, 100 bytes are accepted as a short read, 5000 give
            // EIO, and 0 are accepted only together with end of file.
            uint32_t got = ok.data.data_len;
            // More than asked, a count that disagrees with the data, or nothing
            // before the end: the caller would misplace bytes or loop.
            if (got > asked || ok.count != got || (got == 0 && asked > 0 && !ok.eof)) {
                err = sys_error(EIO);
            } else {
                *data = ok.data.data_val;
                // The buffer now belongs to the caller. Without clearing the pointer, the release
                // in exchange would free the memory just handed out. On the EIO path it is not
                // detached and is freed there.
                ok.data.data_val = nullptr;
                ok.data.data_len = 0;
                *count = got;
                *eof = ok.eof ? 1 : 0;
            }
            consistency(node, &ok.file_attributes, nullptr);
            return err;
        });
}

errinfo *nfs_rpc_write(nfs_fh_node *node, uint64_t offset, uint32_t *count, const char *data,
                       uint32_t *stable, char verifier[NFS3_WRITEVERFSIZE], uint32_t *status)
{
    if (!status || !count)
        return sys_error(EINVAL);
    *status = 0;
    // Saved first, then cleared: after a failure the caller sees 0 bytes written, not the number
    // it asked for.
    const uint32_t sent = *count;
    *count = 0;
    target t{};
    errinfo *err = resolve(node, &t);
    // Null data is accepted only for a write of 0 bytes.
    if (!err && (!stable || !verifier || (!data && sent > 0)))
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC WRITE for '%s:%s' offset=%s count=%lu\n", NFS_LIBNAME,
              host_of(t), t.path, qj_int64str(static_cast<int64_t>(offset)),
              static_cast<unsigned long>(sent));
    WRITE3args args{};
    args.file = *t.fh;
    args.offset = offset;
    args.count = sent;
    // The flag works in both directions. Nonzero on entry asks for data and metadata on stable
    // storage before the reply; it must be read before the next line clears it, so that a failed
    // write never looks stable.
    args.stable = *stable ? FILE_SYNC : UNSTABLE;
    *stable = 0;
    args.data.data_len = sent;
    args.data.data_val = const_cast<char *>(data);
    return exchange<WRITE3res>(
        t, NFSPROC3_WRITE, "WRITE", &args, xdr_WRITE3res, status,
        [&](WRITE3res &res) { consistency(node, res.WRITE3res_u.resfail.file_wcc); },
        [&](WRITE3res &res) -> errinfo * {
            errinfo *err = nullptr;
            WRITE3resok &ok = res.WRITE3res_u.resok;
            // A server may write less than was sent: 4096 of 8192 is a success, and the caller
            // must send the rest from the new offset. Zero progress would make such a caller loop
            // forever, and more than sent cannot be true, so both give EIO.
            if (ok.count > sent || (ok.count == 0 && sent > 0)) {
                err = sys_error(EIO);
            } else {
                *count = ok.count;
                *stable = ok.committed == FILE_SYNC || ok.committed == DATA_SYNC ? 1 : 0;
                // Kept for data the server has not yet made stable. If a later COMMIT returns a
                // different verifier, the server may have restarted and lost that data, and it
                // must be written again.
                std::memcpy(verifier, ok.verf, NFS3_WRITEVERFSIZE);
            }
            consistency(node, ok.file_wcc);
            return err;
        });
}

errinfo *nfs_rpc_create(nfs_fh_node *dir, const char *name, createmode3 mode,
                        const sattr3 *attributes, uint32_t *status, nfs_fh3 **handle,
                        nfs_timed_attr3 *attrs)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(dir, &t);
    if (!err)
        err = check_name(name);
    // Attributes are required except in EXCLUSIVE mode, where the verifier takes their place in
    // the request.
    if (!err && (!handle || (mode != EXCLUSIVE && !attributes)))
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC CREATE for '%s:%s%c%s'\n", NFS_LIBNAME, host_of(t), t.path,
              '/', name);
    CREATE3args args{};
    args.where.dir = *t.fh;
    args.where.name = const_cast<char *>(name);
    args.how.mode = mode;
    // Verifier and attributes share one union, so the mode must match the arm that is filled. An
    // exclusive create therefore ignores the attributes argument, and the caller sets them
    // afterwards with SETATTR. The verifier is made once per request, so repeats of the same
    // arguments let the server recognise its own earlier create.
    if (mode == EXCLUSIVE)
        exclusive_verifier(args.how.createhow3_u.verf);
    else
        args.how.createhow3_u.obj_attributes = *attributes;
    return exchange<CREATE3res>(
        t, NFSPROC3_CREATE, "CREATE", &args, xdr_CREATE3res, status,
        [&](CREATE3res &res) { consistency(dir, res.CREATE3res_u.resfail.dir_wcc); },
        [&](CREATE3res &res) -> errinfo * {
            errinfo *err = nullptr;
            CREATE3resok &ok = res.CREATE3res_u.resok;
            err = hand_new_object(ok.obj, ok.obj_attributes, handle, attrs);
            // Applied even when copying the handle failed, because the directory has changed on
            // the server all the same.
            consistency(dir, ok.dir_wcc);
            return err;
        });
}

errinfo *nfs_rpc_mkdir(nfs_fh_node *dir, const char *name, const sattr3 *attributes,
                       uint32_t *status, nfs_fh3 **handle, nfs_timed_attr3 *attrs)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(dir, &t);
    if (!err)
        err = check_name(name);
    // Unlike CREATE there is no exclusive mode, so the attributes are always required.
    if (!err && (!handle || !attributes))
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC MKDIR for '%s:%s%c%s'\n", NFS_LIBNAME, host_of(t), t.path,
              '/', name);
    MKDIR3args args{};
    args.where.dir = *t.fh;
    args.where.name = const_cast<char *>(name);
    args.attributes = *attributes;
    return exchange<MKDIR3res>(
        t, NFSPROC3_MKDIR, "MKDIR", &args, xdr_MKDIR3res, status,
        [&](MKDIR3res &res) { consistency(dir, res.MKDIR3res_u.resfail.dir_wcc); },
        [&](MKDIR3res &res) -> errinfo * {
            errinfo *err = nullptr;
            MKDIR3resok &ok = res.MKDIR3res_u.resok;
            // May succeed without setting *handle when the server returns none; the new directory
            // exists in that case too.
            err = hand_new_object(ok.obj, ok.obj_attributes, handle, attrs);
            consistency(dir, ok.dir_wcc);
            return err;
        });
}

errinfo *nfs_rpc_remove(nfs_fh_node *dir, const char *name, uint32_t *status)
{
    // The template arguments tie together the argument type, the reply type and the routine that
    // frees that reply; they must belong to the same procedure as the number and name passed.
    return remove_entry<REMOVE3args, REMOVE3res, xdr_REMOVE3res>(dir, name, status, NFSPROC3_REMOVE,
                                                                 "REMOVE", remove_wcc);
}

errinfo *nfs_rpc_rmdir(nfs_fh_node *dir, const char *name, uint32_t *status)
{
    return remove_entry<RMDIR3args, RMDIR3res, xdr_RMDIR3res>(dir, name, status, NFSPROC3_RMDIR,
                                                              "RMDIR", rmdir_wcc);
}

errinfo *nfs_rpc_rename(nfs_fh_node *from_dir, const char *from_name, nfs_fh_node *to_dir,
                        const char *to_name, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target from{};
    target to{};
    errinfo *err = resolve(from_dir, &from);
    if (!err)
        err = resolve(to_dir, &to);
    // One call carries both handles and goes out on the first one's connection, where a handle
    // from another connection has no meaning. EXDEV is also what rename(2) gives across file
    // systems, and callers can then fall back on copying.
    if (!err && from.conn != to.conn)
        err = err_set(ERR_TYPE_SYSTEM, EXDEV);
    if (!err)
        err = check_name(from_name);
    if (!err)
        err = check_name(to_name);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC RENAME for '%s:%s%c%s' to '%s%c%s'\n", NFS_LIBNAME,
              host_of(from), from.path, '/', from_name, to.path, '/', to_name);
    RENAME3args args{};
    args.from.dir = *from.fh;
    args.from.name = const_cast<char *>(from_name);
    args.to.dir = *to.fh;
    args.to.name = const_cast<char *>(to_name);
    return exchange<RENAME3res>(
        from, NFSPROC3_RENAME, "RENAME", &args, xdr_RENAME3res, status,
        [&](RENAME3res &res) {
            // Both directories change, so both caches are told. For a rename within one directory
            // the two calls concern the same node, source first.
            consistency(from_dir, res.RENAME3res_u.resfail.fromdir_wcc);
            consistency(to_dir, res.RENAME3res_u.resfail.todir_wcc);
        },
        [&](RENAME3res &res) -> errinfo * {
            consistency(from_dir, res.RENAME3res_u.resok.fromdir_wcc);
            consistency(to_dir, res.RENAME3res_u.resok.todir_wcc);
            return nullptr;
        });
}

errinfo *nfs_rpc_readdir(nfs_fh_node *dir, uint64_t cookie, char cookieverf[NFS3_COOKIEVERFSIZE],
                         dirlist3 *listing, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(dir, &t);
    if (!err && (!cookieverf || !listing))
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC READDIR for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    READDIR3args args{};
    args.dir = *t.fh;
    args.cookie = cookie;
    // The verifier goes in and comes out. A listing starts with cookie 0 and a zeroed verifier;
    // later calls pass the last entry's cookie with the verifier of the previous reply, which lets
    // the server detect that its cookies are no longer valid.
    std::memcpy(args.cookieverf, cookieverf, NFS3_COOKIEVERFSIZE);
    // The limit on the reply's size is the preferred directory size in the root's FSINFO record,
    // so that record should be filled before listings are read.
    args.count = dir->root ? dir->root->fsinfo.dtpref : 0;
    return exchange<READDIR3res>(
        t, NFSPROC3_READDIR, "READDIR", &args, xdr_READDIR3res, status,
        [&](READDIR3res &res) {
            consistency(dir, &res.READDIR3res_u.resfail.dir_attributes, nullptr);
        },
        [&](READDIR3res &res) -> errinfo * {
            READDIR3resok &ok = res.READDIR3res_u.resok;
            // The entry list moves to the caller, who must release it. Clearing the reply's
            // pointer below keeps exchange from freeing the list as well. An empty list without
            // eof is passed on unchanged, so the caller has to handle it.
            listing->entries = ok.reply.entries;
            listing->eof = ok.reply.eof;
            ok.reply.entries = nullptr;
            std::memcpy(cookieverf, ok.cookieverf, NFS3_COOKIEVERFSIZE);
            consistency(dir, &ok.dir_attributes, nullptr);
            return nullptr;
        });
}

errinfo *nfs_rpc_fsstat(nfs_fh_node *node, nfs_fsstat_rec *out, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(node, &t);
    if (!err && !out)
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC FSSTAT for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    FSSTAT3args args{*t.fh};
    return exchange<FSSTAT3res>(
        t, NFSPROC3_FSSTAT, "FSSTAT", &args, xdr_FSSTAT3res, status,
        [&](FSSTAT3res &res) {
            consistency(node, &res.FSSTAT3res_u.resfail.obj_attributes, nullptr);
        },
        [&](FSSTAT3res &res) -> errinfo * {
            // The record is filled by position in the next statement: reordering the fields of
            // nfs_fsstat_rec would silently mix up byte and file counts. On failure the caller's
            // record is not written.
            FSSTAT3resok &ok = res.FSSTAT3res_u.resok;
            *out = {ok.tbytes, ok.fbytes, ok.abytes, ok.tfiles, ok.ffiles, ok.afiles, ok.invarsec};
            consistency(node, &ok.obj_attributes, nullptr);
            return nullptr;
        });
}

errinfo *nfs_rpc_fsinfo(nfs_fh_node *node, nfs_fsinfo_rec *out, uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(node, &t);
    if (!err && !out)
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC FSINFO for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    FSINFO3args args{*t.fh};
    return exchange<FSINFO3res>(
        t, NFSPROC3_FSINFO, "FSINFO", &args, xdr_FSINFO3res, status,
        [&](FSINFO3res &res) {
            consistency(node, &res.FSINFO3res_u.resfail.obj_attributes, nullptr);
        },
        [&](FSINFO3res &res) -> errinfo * {
            // Also filled by position, with the server's time granularity flattened into seconds
            // and nanoseconds. The field order of nfs_fsinfo_rec must match this list.
            FSINFO3resok &ok = res.FSINFO3res_u.resok;
            *out = {ok.rtmax,
                    ok.rtpref,
                    ok.rtmult,
                    ok.wtmax,
                    ok.wtpref,
                    ok.wtmult,
                    ok.dtpref,
                    ok.maxfilesize,
                    ok.time_delta.seconds,
                    ok.time_delta.nseconds,
                    ok.properties};
            consistency(node, &ok.obj_attributes, nullptr);
            return nullptr;
        });
}

errinfo *nfs_rpc_commit(nfs_fh_node *node, uint64_t offset, uint32_t count,
                        char verifier[NFS3_WRITEVERFSIZE], uint32_t *status)
{
    if (!status)
        return sys_error(EINVAL);
    *status = 0;
    target t{};
    errinfo *err = resolve(node, &t);
    if (!err && !verifier)
        err = sys_error(EINVAL);
    if (err)
        return err;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC COMMIT for '%s:%s'\n", NFS_LIBNAME, host_of(t), t.path);
    // In NFSv3 a count of 0 means from the offset to the end of the file, so offset 0 with count 0
    // commits the whole file.
    COMMIT3args args{*t.fh, offset, count};
    return exchange<COMMIT3res>(
        t, NFSPROC3_COMMIT, "COMMIT", &args, xdr_COMMIT3res, status,
        [&](COMMIT3res &res) { consistency(node, res.COMMIT3res_u.resfail.file_wcc); },
        [&](COMMIT3res &res) -> errinfo * {
            // Overwritten only on success. The caller compares it with the verifier of its earlier
            // writes and may drop its copy of the data only when they are equal, so it must not
            // pass the buffer that holds the one from WRITE.
            std::memcpy(verifier, res.COMMIT3res_u.resok.verf, NFS3_WRITEVERFSIZE);
            consistency(node, res.COMMIT3res_u.resok.file_wcc);
            return nullptr;
        });
}

// NFSv4 open state: OPEN, OPEN_CONFIRM and CLOSE.
#include "libqxnfs/nfs_v4open.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_v4client.h"
#include "liblocal/core/qjalloc.h"

using namespace nfs_v4;

void nfs_v4_open_owner(int32_t counter, char *out, size_t size)
{
    std::snprintf(out, size, "sid-%d%d", static_cast<int>(counter), static_cast<int>(getpid()));
}

namespace {

constexpr size_t OWNER_TEXT = 32;

nfs_stateid *copy_stateid(const stateid4 &s)
{
    auto *copy = static_cast<nfs_stateid *>(xcalloc(1, sizeof(nfs_stateid)));
    copy->seqid = s.seqid;
    std::memcpy(copy->other, s.other, sizeof copy->other);
    return copy;
}

stateid4 wire_stateid(const nfs_stateid *s)
{
    stateid4 w{};
    if (s) {
        w.seqid = s->seqid;
        std::memcpy(w.other, s->other, sizeof w.other);
    }
    return w;
}

// The OPEN of both requests; the new owner is taken under the RPC mutex.
struct open_args {
    nfs_conn *conn = nullptr;
    const char *name = nullptr;
    bool create = false;
    uint32_t create_mode = NFS_V4_CREATE_UNCHECKED;
    uint32_t mask[2] = {0, 0};
    char values[8] = {};
    uint32_t values_len = 0;
    char owner[OWNER_TEXT] = {};

    void add(ops &o)
    {
        nfs_v4_client *cl = conn->v4_client;
        ++cl->open_owner;
        nfs_v4_open_owner(cl->open_owner, owner, sizeof owner);
        NFS_TRACE(NFS_TRACE_REQUEST, "ownerval %s\n", owner);
        OPEN4args &a = o.add(OP_OPEN).nfs_argop4_u.opopen;
        a.seqid = 0;
        a.share_access = OPEN4_SHARE_ACCESS_BOTH;
        a.share_deny = OPEN4_SHARE_DENY_NONE;
        a.owner.clientid = cl->client_id;
        a.owner.owner.owner_len = static_cast<uint32_t>(std::strlen(owner));
        a.owner.owner.owner_val = owner;
        a.openhow.opentype = create ? OPEN4_CREATE : OPEN4_NOCREATE;
        if (create) {
            createhow4 &how = a.openhow.openflag4_u.how;
            how.mode = create_mode == NFS_V4_CREATE_GUARDED ? GUARDED4 : UNCHECKED4;
            fattr4 &f = how.createhow4_u.createattrs;
            f.attrmask.bitmap4_len = values_len ? 2 : 0;
            f.attrmask.bitmap4_val = values_len ? mask : nullptr;
            f.attr_vals.attrlist4_len = values_len;
            f.attr_vals.attrlist4_val = values_len ? values : nullptr;
        }
        a.claim.claim = CLAIM_NULL;
        a.claim.open_claim4_u.file = component(name);
    }

    void set_mode(const uint32_t *mode)
    {
        if (mode && *mode != 0) {
            mask[1] = NFS_SET_MODE_ATTR1;
            values_len = static_cast<uint32_t>(nfs_encode_mode4(*mode, values));
        }
    }
};

// The OPEN result's stateid and confirmation flag.
errinfo *take_open(const COMPOUND4res &res, uint32_t at, nfs_stateid **stateid, uint32_t *confirm)
{
    const nfs_resop4 *r = nfs_v4_result(&res, at, OP_OPEN);
    if (!r || r->nfs_resop4_u.opopen.status != NFS4_OK)
        return nfs_v4_short_reply();
    const OPEN4resok &ok = r->nfs_resop4_u.opopen.OPEN4res_u.resok4;
    *stateid = copy_stateid(ok.stateid);
    *confirm = ok.rflags & OPEN4_RESULT_CONFIRM;
    return nullptr;
}

// The GETFH and OPEN results: the handle, the state and its confirmation
// flag, or none of them.
errinfo *take_opened(const COMPOUND4res &res, uint32_t fh_at, uint32_t open_at, nfs_fh4 **handle,
                     nfs_stateid **stateid, uint32_t *confirm)
{
    nfs_fh4 *fh = nullptr;
    if (errinfo *err = copy_fh(res, fh_at, &fh))
        return err;
    nfs_stateid *s = nullptr;
    uint32_t flag = 0;
    if (errinfo *err = take_open(res, open_at, &s, &flag)) {
        xdr_nfs_fh4(&__xdr, fh);
        std::free(fh);
        return err;
    }
    *handle = fh;
    *stateid = s;
    *confirm = flag;
    return nullptr;
}

// PUTFH(dir), GETATTR, OPEN(create), GETFH, GETATTR, PUTFH(dir), GETATTR.
struct create_member : bracketed_member {
    open_args open;
    nfs_fh4 **handle = nullptr;
    nfs_timed_attr4 *attrs = nullptr;
    nfs_stateid **stateid = nullptr;
    uint32_t *confirm = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        open.add(o);
        o.add(OP_GETFH);
        getattr_op(o);
        putfh_op(o, t->fh);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        nfs_attr4 made = attrs ? attrs->attrs : nfs_attr4{};
        bool made_ok = false;
        if (errinfo *err = getattr_at(res, at + 1, &before, &before_ok))
            return err;
        if (errinfo *err = getattr_at(res, at + 4, &made, &made_ok))
            return err;
        if (errinfo *err = getattr_at(res, at + 6, &after_attrs, &after_ok))
            return err;
        if (errinfo *err = take_opened(res, at + 3, at + 2, handle, stateid, confirm))
            return err;
        set_timed(attrs, made, made_ok);
        after_ok = after_ok && made_ok;
        return nullptr;
    }
};

template <bool S>
errinfo *do_create(nfs_fh_node *dir, const char *name, uint32_t create_mode, const uint32_t *mode,
                   uint32_t *status, nfs_fh4 **handle, nfs_timed_attr4 *attrs,
                   nfs_stateid **stateid, uint32_t *confirm)
{
    if (!handle || !stateid || !confirm)
        return sys_error(EINVAL);
    if (errinfo *err = nfs_v4_check_path(dir, name))
        return err;
    create_member m;
    m.name = "CREATE";
    m.session = S;
    m.early_lock = true;
    m.open.name = name;
    m.open.create = true;
    m.open.create_mode = create_mode;
    m.open.set_mode(mode);
    m.handle = handle;
    m.attrs = attrs;
    m.stateid = stateid;
    m.confirm = confirm;
    target t{};
    if (errinfo *err = resolve(dir, &t))
        return err;
    m.t = &t;
    m.open.conn = t.conn;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC CREATE V4%s for '%s:%s%c%s'\n", NFS_LIBNAME,
              S ? " MINVERS" : "", t.conn->host ? t.conn->host : "<NULL>", t.path, '/', name);
    return cycle(t, m, status);
}

// PUTFH(dir), OPEN(no create), GETFH, GETATTR.
struct open_member : member {
    const target *t = nullptr;
    open_args open;
    nfs_fh4 **handle = nullptr;
    nfs_timed_attr4 *attrs = nullptr;
    nfs_stateid **stateid = nullptr;
    uint32_t *confirm = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        open.add(o);
        o.add(OP_GETFH);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        nfs_attr4 got = attrs ? attrs->attrs : nfs_attr4{};
        bool got_ok = false;
        if (errinfo *err = getattr_at(res, at + 3, &got, &got_ok))
            return err;
        if (errinfo *err = take_opened(res, at + 2, at + 1, handle, stateid, confirm))
            return err;
        set_timed(attrs, got, got_ok);
        return nullptr;
    }
};

// PUTFH, OPEN_CONFIRM.
struct confirm_member : member {
    const target *t = nullptr;
    nfs_stateid **stateid = nullptr;
    uint32_t *seqid = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        OPEN_CONFIRM4args &c = o.add(OP_OPEN_CONFIRM).nfs_argop4_u.opopen_confirm;
        c.open_stateid = wire_stateid(*stateid);
        c.seqid = *seqid;
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        const nfs_resop4 *r = nfs_v4_result(&res, at + 1, OP_OPEN_CONFIRM);
        if (!r || r->nfs_resop4_u.opopen_confirm.status != NFS4_OK)
            return nfs_v4_short_reply();
        std::free(*stateid);
        *stateid = copy_stateid(
            r->nfs_resop4_u.opopen_confirm.OPEN_CONFIRM4res_u.resok4.open_stateid);
        ++*seqid;
        return nullptr;
    }
};

template <bool S>
errinfo *do_confirm(nfs_fh_node *node, uint32_t *status, nfs_stateid **stateid, uint32_t *seqid)
{
    if (!stateid || !*stateid || !seqid)
        return sys_error(EINVAL);
    confirm_member m;
    m.name = "nfs_rpc_confirm_stateid_v4";
    m.session = S;
    m.early_lock = false;
    m.stateid = stateid;
    m.seqid = seqid;
    target t{};
    if (errinfo *err = resolve(node, &t))
        return err;
    m.t = &t;
    return cycle(t, m, status);
}

// PUTFH, CLOSE.
struct close_member : member {
    const target *t = nullptr;
    stateid4 stateid{};
    uint32_t seqid = 0;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        CLOSE4args &c = o.add(OP_CLOSE).nfs_argop4_u.opclose;
        c.seqid = seqid;
        c.open_stateid = stateid;
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        const nfs_resop4 *r = nfs_v4_result(&res, at + 1, OP_CLOSE);
        return r ? nullptr : nfs_v4_short_reply();
    }
};

template <bool S>
errinfo *do_close(nfs_fh_node *node, const nfs_stateid *stateid, uint32_t seqid)
{
    if (!stateid)
        return sys_error(EINVAL);
    close_member m;
    m.name = "CLOSE";
    m.session = S;
    m.early_lock = false;
    m.stateid = wire_stateid(stateid);
    m.seqid = seqid;
    target t{};
    if (errinfo *err = resolve(node, &t))
        return err;
    m.t = &t;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC CLOSE V4%s for '%s:%s'\n", NFS_LIBNAME,
              S ? " MINVERS" : "", t.conn->host ? t.conn->host : "<NULL>", t.path);
    uint32_t status = 0;
    return cycle(t, m, &status);
}

}  // namespace

errinfo *nfs_rpc_create_v4(nfs_fh_node *dir, const char *name, uint32_t create_mode,
                           const uint32_t *mode, uint32_t *status, nfs_fh4 **handle,
                           nfs_timed_attr4 *attrs, nfs_stateid **stateid, uint32_t *confirm)
{
    return do_create<false>(dir, name, create_mode, mode, status, handle, attrs, stateid, confirm);
}

errinfo *nfs_rpc_create_v4_minvers(nfs_fh_node *dir, const char *name, uint32_t create_mode,
                                   const uint32_t *mode, uint32_t *status, nfs_fh4 **handle,
                                   nfs_timed_attr4 *attrs, nfs_stateid **stateid, uint32_t *confirm)
{
    return do_create<true>(dir, name, create_mode, mode, status, handle, attrs, stateid, confirm);
}

errinfo *nfs_rpc_open_stateid_v4(nfs_fh_node *dir, const char *name, uint32_t *status,
                                 nfs_timed_attr4 *attrs, nfs_fh4 **handle, nfs_stateid **stateid,
                                 uint32_t *confirm)
{
    if (!handle || !stateid || !confirm)
        return sys_error(EINVAL);
    if (errinfo *err = nfs_v4_check_path(dir, name))
        return err;
    open_member m;
    m.name = "OPEN STATEID";
    m.session = false;
    m.early_lock = true;
    m.open.name = name;
    m.handle = handle;
    m.attrs = attrs;
    m.stateid = stateid;
    m.confirm = confirm;
    target t{};
    if (errinfo *err = resolve(dir, &t))
        return err;
    m.t = &t;
    m.open.conn = t.conn;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC OPEN STATEID V4 for '%s:%s%c%s'\n", NFS_LIBNAME,
              t.conn->host ? t.conn->host : "<NULL>", t.path, '/', name);
    return cycle(t, m, status);
}

errinfo *nfs_rpc_confirm_stateid_v4(nfs_fh_node *node, uint32_t *status, nfs_stateid **stateid,
                                    uint32_t *seqid)
{
    return do_confirm<false>(node, status, stateid, seqid);
}

errinfo *nfs_rpc_confirm_stateid_v4_minvers(nfs_fh_node *node, uint32_t *status,
                                            nfs_stateid **stateid, uint32_t *seqid)
{
    return do_confirm<true>(node, status, stateid, seqid);
}

errinfo *nfs_rpc_close_v4(nfs_fh_node *node, const nfs_stateid *stateid, uint32_t seqid)
{
    return do_close<false>(node, stateid, seqid);
}

errinfo *nfs_rpc_close_v4_minvers(nfs_fh_node *node, const nfs_stateid *stateid, uint32_t seqid)
{
    return do_close<true>(node, stateid, seqid);
}

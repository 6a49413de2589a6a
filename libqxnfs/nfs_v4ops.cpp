// The NFSv4 requests of the file calls, one COMPOUND each, in the 4.0 and the session form.
#include "libqxnfs/nfs_v4ops.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_cache.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_status.h"
#include "libqxnfs/nfs_v4client.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace nfs_v4 {

namespace {

constexpr int ATTEMPTS = 2;
constexpr uint32_t DEFAULT_READDIR_MAX = 32768;

const char *minvers(bool session)
{
    return session ? " MINVERS" : "";
}

const char *host_of(const target &t)
{
    return t.conn && t.conn->host ? t.conn->host : "<NULL>";
}

}  // namespace

errinfo *sys_error(int number)
{
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, number);
}

errinfo *resolve(nfs_fh_node *node, target *t)
{
    if (!node)
        return sys_error(EINVAL);
    t->node = node;
    t->conn = Nfs_state_ops.node_conn ? Nfs_state_ops.node_conn(node) : node->conn;
    t->fh = node->fh4;
    if (!t->conn || !t->conn->rpc_mutex || !t->conn->v4_client || !t->fh)
        return sys_error(EINVAL);
    t->path = node->path ? node->path : "<NULL>";
    return nullptr;
}

nfs_argop4 &ops::add(nfs_opnum4 number)
{
    nfs_argop4 &a = op[count < sizeof op / sizeof op[0] ? count++ : count - 1];
    a.argop = number;
    return a;
}

component4 component(const char *name)
{
    component4 c{};
    c.utf8string_len = static_cast<uint32_t>(std::strlen(name));
    c.utf8string_val = const_cast<char *>(name);
    return c;
}

void putfh_op(ops &o, nfs_fh4 *fh)
{
    o.add(OP_PUTFH).nfs_argop4_u.opputfh.object = *fh;
}

void getattr_op(ops &o)
{
    bitmap4 &b = o.add(OP_GETATTR).nfs_argop4_u.opgetattr.attr_request;
    b.bitmap4_len = 2;
    b.bitmap4_val = const_cast<uint32_t *>(stat_attr);
}

errinfo *getattr_at(const COMPOUND4res &res, uint32_t at, nfs_attr4 *out, bool *decoded)
{
    const nfs_resop4 *r = nfs_v4_result(&res, at, OP_GETATTR);
    if (!r || r->nfs_resop4_u.opgetattr.status != NFS4_OK)
        return nfs_v4_short_reply();
    // Only a record that decoded in full replaces anything.
    nfs_attr4 tmp = *out;
    *decoded =
        nfs_decode_attr4(&tmp, &r->nfs_resop4_u.opgetattr.GETATTR4res_u.resok4.obj_attributes) == 1;
    if (*decoded)
        *out = tmp;
    return nullptr;
}

errinfo *copy_fh(const COMPOUND4res &res, uint32_t at, nfs_fh4 **out)
{
    const nfs_resop4 *r = nfs_v4_result(&res, at, OP_GETFH);
    if (!r || r->nfs_resop4_u.opgetfh.status != NFS4_OK)
        return nfs_v4_short_reply();
    auto *copy = static_cast<nfs_fh4 *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_nfs_fh4),
                       const_cast<nfs_fh4 *>(&r->nfs_resop4_u.opgetfh.GETFH4res_u.resok4.object),
                       sizeof(nfs_fh4)));
    if (!copy)
        return sys_error(ENOMEM);
    *out = copy;
    return nullptr;
}

void set_timed(nfs_timed_attr4 *out, const nfs_attr4 &attrs, bool decoded)
{
    if (!out)
        return;
    out->time = qj_time(nullptr);
    if (decoded)
        out->attrs = attrs;
}

void check(nfs_fh_node *node, const nfs_attr4 *after, const nfs_attr4 *before)
{
    nfs_cache_consistency_v4(node, after, before);
}

void trace_entry(const target &t, const member &m, const char *name)
{
    if (name)
        NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC V4 %s%s for '%s:%s%c%s'\n", NFS_LIBNAME, m.name,
                  minvers(m.session), host_of(t), t.path, '/', name);
    else
        NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC V4 %s%s for '%s:%s'\n", NFS_LIBNAME, m.name,
                  minvers(m.session), host_of(t), t.path);
}

errinfo *cycle(const target &t, member &m, uint32_t *status)
{
    uint32_t own_status = 0;
    if (!status)
        status = &own_status;
    errinfo *result = nullptr;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        nfs_v4_client *cl = t.conn->v4_client;
        if (!cl)
            return result ? result : sys_error(EINVAL);
        *status = 0;
        ops o{};
        COMPOUND4args args{};
        COMPOUND4res res{};
        bool locked = false;
        if (m.session || m.early_lock) {
            qj_mutex_lock(t.conn->rpc_mutex);
            locked = true;
        }
        if (m.session)
            nfs_v4_sequence_fill(cl, &o.add(OP_SEQUENCE));
        const uint32_t offset = o.count;
        m.fill(o);
        args.minorversion = m.session ? cl->minor_version : 0;
        args.argarray.argarray_len = o.count;
        args.argarray.argarray_val = o.op;
        if (!locked)
            qj_mutex_lock(t.conn->rpc_mutex);
        errinfo *err = nfs_rpc_retry_call_v4(t.conn, NFSPROC4_COMPOUND, &args, &res);
        if (err) {
            qj_mutex_unlock(t.conn->rpc_mutex);
            NFS_TRACE(NFS_TRACE_CONNECT, "%s RPC V4 %s%s error: %s\n", NFS_LIBNAME, m.name,
                      minvers(m.session), err->text ? err->text : "<NULL>");
            m.release();
            xdr_COMPOUND4res(&__xdr, &res);
            return err;
        }
        if (res.status != NFS4_OK) {
            if (m.session)
                nfs_v4_sequence_refused(cl, &res);
            qj_mutex_unlock(t.conn->rpc_mutex);
            const uint32_t s = static_cast<uint32_t>(res.status);
            *status = s;
            err = nfs_errinfo4(s);
            NFS_TRACE(NFS_TRACE_CONNECT, "%s RPC V4 %s%s NFS status: %d\n", NFS_LIBNAME, m.name,
                      minvers(m.session), static_cast<int>(s));
            m.release();
            xdr_COMPOUND4res(&__xdr, &res);
            const bool last = attempt + 1 == ATTEMPTS;
            // Waiting is pointless when no attempt follows.
            if (last && (s == NFS4ERR_DELAY || s == NFS4ERR_GRACE))
                return err;
            errinfo *repair = nullptr;
            switch (nfs_v4_recover(t.conn, m.session, s, status, &repair)) {
            case NFS_V4_FAIL:
                return err;
            case NFS_V4_BROKEN:
                msg_free(err);
                return repair;
            case NFS_V4_RETRY:
                break;
            }
            if (last) {
                // The caller learns the request's own status, not the repair's.
                *status = s;
                return err;
            }
            msg_free(err);
            continue;
        }
        if (m.session)
            nfs_v4_sequence_take(cl, nfs_v4_result(&res, 0, OP_SEQUENCE));
        result = m.take(res, offset);
        qj_mutex_unlock(t.conn->rpc_mutex);
        m.after();
        m.release();
        xdr_COMPOUND4res(&__xdr, &res);
        return result;
    }
    return result;
}

errinfo *bracketed_member::take_bracket(const COMPOUND4res &res, uint32_t first, uint32_t last)
{
    if (errinfo *err = getattr_at(res, first, &before, &before_ok))
        return err;
    return getattr_at(res, last, &after_attrs, &after_ok);
}

void bracketed_member::after()
{
    if (before_ok && after_ok)
        check(t->node, &after_attrs, &before);
}

}  // namespace nfs_v4

using namespace nfs_v4;

errinfo *nfs_v4_check_name(const char *name, size_t len)
{
    if (!name || len == 0 || std::memchr(name, '/', len) || std::memchr(name, '\0', len))
        return sys_error(EINVAL);
    if (len > NFS_V4_NAME_MAX)
        return sys_error(ENAMETOOLONG);
    return nullptr;
}

errinfo *nfs_v4_check_path(nfs_fh_node *dir, const char *name)
{
    if (!name)
        return sys_error(EINVAL);
    const size_t name_len = std::strlen(name);
    if (errinfo *err = nfs_v4_check_name(name, name_len))
        return err;
    const char *path = dir ? dir->path : nullptr;
    const size_t path_len = path ? std::strlen(path) : 0;
    // The path, the '/', the name and the NUL.
    if (path_len + 1 + name_len + 1 > NFS_V4_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    return nullptr;
}

namespace {

// The stateid a request carries: the caller's open state, else anonymous.
stateid4 stateid_of(const nfs_stateid *open_state)
{
    stateid4 s{};
    if (open_state) {
        s.seqid = open_state->seqid;
        std::memcpy(s.other, open_state->other, sizeof s.other);
    }
    return s;
}

// Starts a request on a node: resolved, with its entry line.
#define NFS_V4_START(node, m, ...)              \
    target t{};                                 \
    if (errinfo *start_err = resolve(node, &t)) \
        return start_err;                       \
    m.t = &t;                                   \
    trace_entry(t, m __VA_OPT__(, ) __VA_ARGS__)

// PUTFH, GETATTR: the node's attributes and their time.
struct getattr_member : member {
    const target *t = nullptr;
    nfs_attr4 a{};
    bool ok = false;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        nfs_timed_attr4 *node_attrs = &t->node->attr4;
        a = node_attrs->attrs;
        if (errinfo *err = getattr_at(res, at + 1, &a, &ok))
            return err;
        set_timed(node_attrs, a, ok);
        return nullptr;
    }
};

template <bool S>
errinfo *do_getattr(nfs_fh_node *node, uint32_t *status)
{
    getattr_member m;
    m.name = "GETATTR";
    m.session = S;
    m.early_lock = false;
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

// PUTFH, GETATTR, GETATTR(mask) into a statistics or information record.
template <typename Rec, int (*Decode)(Rec *, const fattr4 *)>
struct fsattr_member : getattr_member {
    const uint32_t *mask = nullptr;
    Rec *out = nullptr;
    bool second_ok = false;
    void fill(ops &o) override
    {
        getattr_member::fill(o);
        bitmap4 &b = o.add(OP_GETATTR).nfs_argop4_u.opgetattr.attr_request;
        b.bitmap4_len = 2;
        b.bitmap4_val = const_cast<uint32_t *>(mask);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        if (errinfo *err = getattr_member::take(res, at))
            return err;
        const nfs_resop4 *r = nfs_v4_result(&res, at + 2, OP_GETATTR);
        if (!r || r->nfs_resop4_u.opgetattr.status != NFS4_OK)
            return nfs_v4_short_reply();
        Rec tmp = *out;
        second_ok = Decode(&tmp, &r->nfs_resop4_u.opgetattr.GETATTR4res_u.resok4.obj_attributes) ==
                    1;
        if (second_ok)
            *out = tmp;
        return nullptr;
    }
    // No change to find, but the cache's times are renewed.
    void after() override
    {
        if (ok && second_ok)
            check(t->node, &a, nullptr);
    }
};

template <bool S, typename Rec, int (*Decode)(Rec *, const fattr4 *)>
errinfo *fsattr(nfs_fh_node *node, uint32_t *status, const uint32_t mask[2], Rec *out,
                const char *name)
{
    if (!mask || !out)
        return sys_error(EINVAL);
    fsattr_member<Rec, Decode> m;
    m.name = name;
    m.session = S;
    m.early_lock = false;
    m.mask = mask;
    m.out = out;
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

// PUTFH, ACCESS, GETATTR.
struct access_member : member {
    const target *t = nullptr;
    uint32_t mask = 0;
    nfs_attr4 a{};
    bool ok = false;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        o.add(OP_ACCESS).nfs_argop4_u.opaccess.access = mask;
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        const nfs_resop4 *r = nfs_v4_result(&res, at + 1, OP_ACCESS);
        if (!r || r->nfs_resop4_u.opaccess.status != NFS4_OK)
            return nfs_v4_short_reply();
        if (errinfo *err = getattr_at(res, at + 2, &a, &ok))
            return err;
        // Rights beyond the asked ones are no reason to refuse.
        const uint32_t granted = r->nfs_resop4_u.opaccess.ACCESS4res_u.resok4.access;
        if ((mask & ~granted) != 0)
            return sys_error(EACCES);
        return nullptr;
    }
    void after() override
    {
        if (ok)
            check(t->node, &a, nullptr);
    }
};

template <bool S>
errinfo *do_access(nfs_fh_node *node, uint32_t mask, uint32_t *status)
{
    access_member m;
    m.name = "ACCESS";
    m.session = S;
    m.early_lock = false;
    m.mask = mask;
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

// PUTFH, GETATTR, SETATTR, GETATTR.
struct setattr_member : bracketed_member {
    stateid4 stateid{};
    uint32_t mask[2] = {0, 0};
    char values[NFS_OWNER_VALUES_MAX] = {};
    uint32_t values_len = 0;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        SETATTR4args &s = o.add(OP_SETATTR).nfs_argop4_u.opsetattr;
        s.stateid = stateid;
        s.obj_attributes.attrmask.bitmap4_len = 2;
        s.obj_attributes.attrmask.bitmap4_val = mask;
        s.obj_attributes.attr_vals.attrlist4_len = values_len;
        s.obj_attributes.attr_vals.attrlist4_val = values;
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        return take_bracket(res, at + 1, at + 3);
    }
};

template <bool S>
errinfo *do_ftruncate(nfs_fh_node *node, const nfs_sattr4 *attrs, uint32_t *status,
                      const nfs_stateid *open_state)
{
    if (!attrs)
        return nullptr;
    setattr_member m;
    m.name = "FTRUNCATE";
    m.session = S;
    m.early_lock = false;
    m.stateid = stateid_of(open_state);
    m.mask[0] = NFS_SET_SIZE_ATTR0;
    m.values_len = static_cast<uint32_t>(nfs_encode_size4(attrs->size, m.values));
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

template <bool S>
errinfo *do_chown(nfs_fh_node *node, const nfs_sattr4 *attrs, uint32_t *status)
{
    if (!attrs || (attrs->uid < 0 && attrs->gid < 0))
        return nullptr;
    setattr_member m;
    m.name = "CHOWN";
    m.session = S;
    m.early_lock = false;
    const uint32_t uid = static_cast<uint32_t>(attrs->uid);
    const uint32_t gid = static_cast<uint32_t>(attrs->gid);
    m.mask[1] = (attrs->uid >= 0 ? NFS_SET_OWNER_ATTR1 : 0) |
                (attrs->gid >= 0 ? NFS_SET_GROUP_ATTR1 : 0);
    m.values_len = static_cast<uint32_t>(nfs_encode_owner4(attrs->uid >= 0 ? &uid : nullptr,
                                                           attrs->gid >= 0 ? &gid : nullptr,
                                                           m.values));
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

// A mode of 0 is sent too: taking away every right is a real request.
template <bool S>
errinfo *do_chmod(nfs_fh_node *node, const nfs_sattr4 *attrs, uint32_t *status)
{
    if (!attrs)
        return nullptr;
    setattr_member m;
    m.name = "CHMOD";
    m.session = S;
    m.early_lock = false;
    m.mask[1] = NFS_SET_MODE_ATTR1;
    m.values_len = static_cast<uint32_t>(nfs_encode_mode4(attrs->mode, m.values));
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

// PUTFH(dir), GETATTR, CREATE(dir), GETFH, GETATTR, PUTFH(dir), GETATTR.
struct mkdir_member : bracketed_member {
    const char *new_name = nullptr;
    uint32_t mask[2] = {0, 0};
    char values[8] = {};
    uint32_t values_len = 0;
    nfs_fh4 **handle = nullptr;
    nfs_timed_attr4 *attrs = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        CREATE4args &c = o.add(OP_CREATE).nfs_argop4_u.opcreate;
        c.objtype.type = NF4DIR;
        c.objname = component(new_name);
        c.createattrs.attrmask.bitmap4_len = values_len ? 2 : 0;
        c.createattrs.attrmask.bitmap4_val = values_len ? mask : nullptr;
        c.createattrs.attr_vals.attrlist4_len = values_len;
        c.createattrs.attr_vals.attrlist4_val = values_len ? values : nullptr;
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
        nfs_fh4 *fh = nullptr;
        if (errinfo *err = copy_fh(res, at + 3, &fh))
            return err;
        *handle = fh;
        set_timed(attrs, made, made_ok);
        after_ok = after_ok && made_ok;
        return nullptr;
    }
};

template <bool S>
errinfo *do_mkdir(nfs_fh_node *dir, const char *name, const uint32_t *mode, uint32_t *status,
                  nfs_fh4 **handle, nfs_timed_attr4 *attrs)
{
    if (!mode)
        return nullptr;
    if (!handle)
        return sys_error(EINVAL);
    if (errinfo *err = nfs_v4_check_path(dir, name))
        return err;
    mkdir_member m;
    m.name = "MKDIR";
    m.session = S;
    m.early_lock = false;
    m.new_name = name;
    m.handle = handle;
    m.attrs = attrs;
    if (*mode != 0) {
        m.mask[1] = NFS_SET_MODE_ATTR1;
        m.values_len = static_cast<uint32_t>(nfs_encode_mode4(*mode, m.values));
    }
    NFS_V4_START(dir, m, name);
    return cycle(t, m, status);
}

// PUTFH(dir), GETATTR, LOOKUP, GETFH, GETATTR.
struct lookup_member : member {
    const target *t = nullptr;
    const char *component_name = nullptr;
    nfs_fh4 **handle = nullptr;
    nfs_timed_attr4 *attrs = nullptr;
    nfs_attr4 dir_attrs{};
    bool dir_ok = false;
    bool obj_ok = false;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        o.add(OP_LOOKUP).nfs_argop4_u.oplookup.objname = component(component_name);
        o.add(OP_GETFH);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        nfs_attr4 obj = attrs ? attrs->attrs : nfs_attr4{};
        if (errinfo *err = getattr_at(res, at + 1, &dir_attrs, &dir_ok))
            return err;
        if (errinfo *err = getattr_at(res, at + 4, &obj, &obj_ok))
            return err;
        nfs_fh4 *fh = nullptr;
        if (errinfo *err = copy_fh(res, at + 3, &fh))
            return err;
        *handle = fh;
        set_timed(attrs, obj, obj_ok);
        return nullptr;
    }
    void after() override
    {
        if (dir_ok && obj_ok)
            check(t->node, &dir_attrs, nullptr);
    }
};

template <bool S>
errinfo *do_lookup(nfs_fh_node *dir, const char *name, uint32_t *status, nfs_fh4 **handle,
                   nfs_timed_attr4 *attrs)
{
    if (!handle)
        return sys_error(EINVAL);
    if (errinfo *err = nfs_v4_check_path(dir, name))
        return err;
    lookup_member m;
    m.name = "LOOKUP";
    m.session = S;
    m.early_lock = false;
    m.component_name = name;
    m.handle = handle;
    m.attrs = attrs;
    NFS_V4_START(dir, m, name);
    return cycle(t, m, status);
}

// PUTFH, READ, GETATTR.
struct read_member : member {
    const target *t = nullptr;
    stateid4 stateid{};
    uint64_t offset = 0;
    uint32_t *count = nullptr;
    char **data = nullptr;
    uint32_t *eof = nullptr;
    nfs_attr4 a{};
    bool ok = false;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        READ4args &r = o.add(OP_READ).nfs_argop4_u.opread;
        r.stateid = stateid;
        r.offset = offset;
        r.count = *count;
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        nfs_resop4 *r = const_cast<nfs_resop4 *>(nfs_v4_result(&res, at + 1, OP_READ));
        if (!r || r->nfs_resop4_u.opread.status != NFS4_OK)
            return nfs_v4_short_reply();
        READ4resok &ok_res = r->nfs_resop4_u.opread.READ4res_u.resok4;
        // More than asked would overrun the caller's buffer; nothing short
        // of the end would make a reader loop for ever.
        if (ok_res.data.data_len > *count ||
            (ok_res.data.data_len == 0 && *count != 0 && !ok_res.eof))
            return nfs_v4_short_reply();
        if (errinfo *err = getattr_at(res, at + 2, &a, &ok))
            return err;
        *count = ok_res.data.data_len;
        *eof = ok_res.eof ? 1 : 0;
        *data = ok_res.data.data_val;
        ok_res.data.data_val = nullptr;
        ok_res.data.data_len = 0;
        return nullptr;
    }
    void after() override
    {
        if (ok)
            check(t->node, &a, nullptr);
    }
};

template <bool S>
errinfo *do_read(nfs_fh_node *node, uint64_t offset, uint32_t *count, char **data, uint32_t *eof,
                 uint32_t *status, const nfs_stateid *open_state)
{
    if (!count || !data || !eof)
        return sys_error(EINVAL);
    read_member m;
    m.name = "READ";
    m.session = S;
    m.early_lock = false;
    m.stateid = stateid_of(open_state);
    m.offset = offset;
    m.count = count;
    m.data = data;
    m.eof = eof;
    target t{};
    if (errinfo *err = resolve(node, &t))
        return err;
    m.t = &t;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC V4 READ%s for '%s:%s' offset=%" PRIu64 " count=%lu\n",
              NFS_LIBNAME, minvers(S), host_of(t), t.path, offset,
              static_cast<unsigned long>(*count));
    return cycle(t, m, status);
}

// PUTFH, WRITE.
struct write_member : member {
    const target *t = nullptr;
    stateid4 stateid{};
    uint64_t offset = 0;
    uint32_t *count = nullptr;
    const char *data = nullptr;
    stable_how4 stable = UNSTABLE4;
    uint32_t *stable_out = nullptr;
    char *verifier = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        WRITE4args &w = o.add(OP_WRITE).nfs_argop4_u.opwrite;
        w.stateid = stateid;
        w.offset = offset;
        w.stable = stable;
        w.data.data_len = *count;
        w.data.data_val = const_cast<char *>(data);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        const nfs_resop4 *r = nfs_v4_result(&res, at + 1, OP_WRITE);
        if (!r || r->nfs_resop4_u.opwrite.status != NFS4_OK)
            return nfs_v4_short_reply();
        const WRITE4resok &ok = r->nfs_resop4_u.opwrite.WRITE4res_u.resok4;
        // Taking more than was sent, or nothing of something, is no answer.
        if (ok.count > *count || (ok.count == 0 && *count != 0))
            return nfs_v4_short_reply();
        *count = ok.count;
        std::memcpy(verifier, ok.writeverf, NFS4_VERIFIER_SIZE);
        *stable_out = ok.committed == FILE_SYNC4 || ok.committed == DATA_SYNC4 ? 1 : 0;
        return nullptr;
    }
};

template <bool S>
errinfo *do_write(nfs_fh_node *node, uint64_t offset, uint32_t *count, const char *data,
                  uint32_t *stable, char verifier[NFS4_VERIFIER_SIZE], uint32_t *status,
                  const nfs_stateid *open_state)
{
    if (!count || (!data && *count) || !stable || !verifier)
        return sys_error(EINVAL);
    write_member m;
    m.name = "WRITE";
    m.session = S;
    m.early_lock = false;
    m.stateid = stateid_of(open_state);
    m.offset = offset;
    m.count = count;
    m.data = data;
    m.stable_out = stable;
    m.verifier = verifier;
    target t{};
    if (errinfo *err = resolve(node, &t))
        return err;
    m.t = &t;
    if (*stable) {
        m.stable = FILE_SYNC4;
        *stable = 0;
    }
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC V4 WRITE%s for '%s:%s' offset=%" PRIu64 " count=%lu\n",
              NFS_LIBNAME, minvers(S), host_of(t), t.path, offset,
              static_cast<unsigned long>(*count));
    return cycle(t, m, status);
}

// PUTFH(dir), GETATTR, REMOVE, GETATTR.
struct remove_member : bracketed_member {
    const char *target_name = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        o.add(OP_REMOVE).nfs_argop4_u.opremove.target = component(target_name);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        return take_bracket(res, at + 1, at + 3);
    }
};

template <bool S>
errinfo *do_remove(nfs_fh_node *dir, const char *name, uint32_t *status)
{
    if (errinfo *err = nfs_v4_check_path(dir, name))
        return err;
    remove_member m;
    m.name = "REMOVE";
    m.session = S;
    m.early_lock = false;
    m.target_name = name;
    NFS_V4_START(dir, m, name);
    return cycle(t, m, status);
}

// PUTFH(source), GETATTR, SAVEFH, PUTFH(target), GETATTR, RENAME, GETATTR,
// RESTOREFH, GETATTR.
struct rename_member : member {
    const target *t = nullptr;
    const target *to = nullptr;
    const char *from_name = nullptr;
    const char *to_name = nullptr;
    nfs_attr4 a[4] = {};  // source before, target before, target after, source after
    bool ok[4] = {};
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        o.add(OP_SAVEFH);
        putfh_op(o, to->fh);
        getattr_op(o);
        RENAME4args &r = o.add(OP_RENAME).nfs_argop4_u.oprename;
        r.oldname = component(from_name);
        r.newname = component(to_name);
        getattr_op(o);
        o.add(OP_RESTOREFH);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        static constexpr uint32_t where[4] = {1, 4, 6, 8};
        for (int i = 0; i < 4; ++i)
            if (errinfo *err = getattr_at(res, at + where[i], &a[i], &ok[i]))
                return err;
        return nullptr;
    }
    void after() override
    {
        if (!(ok[0] && ok[1] && ok[2] && ok[3]))
            return;
        check(t->node, &a[3], &a[0]);
        check(to->node, &a[2], &a[1]);
    }
};

template <bool S>
errinfo *do_rename(nfs_fh_node *from_dir, const char *from_name, nfs_fh_node *to_dir,
                   const char *to_name, uint32_t *status)
{
    if (errinfo *err = nfs_v4_check_path(from_dir, from_name))
        return err;
    if (errinfo *err = nfs_v4_check_path(to_dir, to_name))
        return err;
    rename_member m;
    m.name = "RENAME";
    m.session = S;
    m.early_lock = false;
    m.from_name = from_name;
    m.to_name = to_name;
    target t{};
    target to{};
    if (errinfo *err = resolve(from_dir, &t))
        return err;
    if (errinfo *err = resolve(to_dir, &to))
        return err;
    if (t.conn != to.conn)
        return sys_error(EXDEV);
    m.t = &t;
    m.to = &to;
    NFS_TRACE(NFS_TRACE_REQUEST, "%s RPC RENAME V4%s for '%s:%s%c%s' to '%s%c%s'\n", NFS_LIBNAME,
              minvers(S), host_of(t), t.path, '/', from_name, to.path, '/', to_name);
    return cycle(t, m, status);
}

// PUTFH(dir), READDIR, GETATTR.
struct readdir_member : member {
    const target *t = nullptr;
    uint64_t cookie = 0;
    char *cookieverf = nullptr;
    dirlist4 *listing = nullptr;
    uint32_t dircount = 0;
    uint32_t maxcount = 0;
    nfs_attr4 a{};
    bool ok = false;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        READDIR4args &r = o.add(OP_READDIR).nfs_argop4_u.opreaddir;
        r.cookie = cookie;
        std::memcpy(r.cookieverf, cookieverf, NFS4_VERIFIER_SIZE);
        r.dircount = dircount;
        r.maxcount = maxcount;
        r.attr_request.bitmap4_len = 2;
        r.attr_request.bitmap4_val = const_cast<uint32_t *>(readdir_attr);
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        const nfs_resop4 *r = nfs_v4_result(&res, at + 1, OP_READDIR);
        if (!r || r->nfs_resop4_u.opreaddir.status != NFS4_OK)
            return nfs_v4_short_reply();
        const READDIR4resok &ok_res = r->nfs_resop4_u.opreaddir.READDIR4res_u.resok4;
        if (errinfo *err = getattr_at(res, at + 2, &a, &ok))
            return err;
        auto *copy = static_cast<dirlist4 *>(
            __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_dirlist4),
                           const_cast<dirlist4 *>(&ok_res.reply), sizeof(dirlist4)));
        if (!copy)
            return sys_error(ENOMEM);
        *listing = *copy;
        std::free(copy);
        std::memcpy(cookieverf, ok_res.cookieverf, NFS4_VERIFIER_SIZE);
        return nullptr;
    }
    void after() override
    {
        if (ok)
            check(t->node, &a, nullptr);
    }
};

template <bool S>
errinfo *do_readdir(nfs_fh_node *dir, uint64_t cookie, char cookieverf[NFS4_VERIFIER_SIZE],
                    dirlist4 *listing, uint32_t *status)
{
    if (!cookieverf || !listing)
        return sys_error(EINVAL);
    readdir_member m;
    m.name = "READDIR";
    m.session = S;
    m.early_lock = false;
    m.cookie = cookie;
    m.cookieverf = cookieverf;
    m.listing = listing;
    NFS_V4_START(dir, m);
    const nfs_fsinfo *info = dir->root ? &dir->root->fsinfo : nullptr;
    m.dircount = info ? info->dtpref : 0;
    m.maxcount = info ? info->rtpref : 0;
    // A maximum of 0 could never be answered.
    if (m.maxcount == 0)
        m.maxcount = t.conn->read_size && t.conn->read_size <= UINT32_MAX
                         ? static_cast<uint32_t>(t.conn->read_size)
                         : DEFAULT_READDIR_MAX;
    // Servers take a dircount of 0 literally and send no entries without
    // the end: a reader would ask again for ever.
    if (m.dircount == 0)
        m.dircount = m.maxcount;
    return cycle(t, m, status);
}

// PUTFH, GETATTR, COMMIT, GETATTR.
struct commit_member : bracketed_member {
    uint64_t offset = 0;
    uint32_t count = 0;
    char *verifier = nullptr;
    void fill(ops &o) override
    {
        putfh_op(o, t->fh);
        getattr_op(o);
        COMMIT4args &c = o.add(OP_COMMIT).nfs_argop4_u.opcommit;
        c.offset = offset;
        c.count = count;
        getattr_op(o);
    }
    errinfo *take(COMPOUND4res &res, uint32_t at) override
    {
        const nfs_resop4 *r = nfs_v4_result(&res, at + 2, OP_COMMIT);
        if (!r || r->nfs_resop4_u.opcommit.status != NFS4_OK)
            return nfs_v4_short_reply();
        if (errinfo *err = take_bracket(res, at + 1, at + 3))
            return err;
        std::memcpy(verifier, r->nfs_resop4_u.opcommit.COMMIT4res_u.resok4.writeverf,
                    NFS4_VERIFIER_SIZE);
        return nullptr;
    }
};

template <bool S>
errinfo *do_commit(nfs_fh_node *node, uint64_t offset, uint32_t count,
                   char verifier[NFS4_VERIFIER_SIZE], uint32_t *status)
{
    if (!verifier)
        return sys_error(EINVAL);
    commit_member m;
    m.name = "COMMIT";
    m.session = S;
    m.early_lock = false;
    m.offset = offset;
    m.count = count;
    m.verifier = verifier;
    NFS_V4_START(node, m);
    return cycle(t, m, status);
}

}  // namespace

// The two forms of each request.
#define NFS_V4_FORMS(name, impl, params, args) \
    errinfo *name params                       \
    {                                          \
        return do_##impl<false> args;          \
    }                                          \
    errinfo *name##_minvers params             \
    {                                          \
        return do_##impl<true> args;           \
    }

NFS_V4_FORMS(nfs_rpc_getattr_v4, getattr, (nfs_fh_node * node, uint32_t *status), (node, status))
errinfo *nfs_rpc_getattr_fsstat_v4(nfs_fh_node *node, uint32_t *status, const uint32_t mask[2],
                                   nfs_fsstat *out)
{
    return fsattr<false, nfs_fsstat, nfs_decode_fsstat4>(node, status, mask, out, "GETATTR FSSTAT");
}
errinfo *nfs_rpc_getattr_fsstat_v4_minvers(nfs_fh_node *node, uint32_t *status,
                                           const uint32_t mask[2], nfs_fsstat *out)
{
    return fsattr<true, nfs_fsstat, nfs_decode_fsstat4>(node, status, mask, out, "GETATTR FSSTAT");
}
errinfo *nfs_rpc_getattr_fsinfo_v4(nfs_fh_node *node, uint32_t *status, const uint32_t mask[2],
                                   nfs_fsinfo *out)
{
    return fsattr<false, nfs_fsinfo, nfs_decode_fsinfo4>(node, status, mask, out, "GETATTR FSINFO");
}
errinfo *nfs_rpc_getattr_fsinfo_v4_minvers(nfs_fh_node *node, uint32_t *status,
                                           const uint32_t mask[2], nfs_fsinfo *out)
{
    return fsattr<true, nfs_fsinfo, nfs_decode_fsinfo4>(node, status, mask, out, "GETATTR FSINFO");
}
NFS_V4_FORMS(nfs_rpc_access_v4, access, (nfs_fh_node * node, uint32_t mask, uint32_t *status),
             (node, mask, status))
NFS_V4_FORMS(nfs_rpc_ftruncate_v4, ftruncate,
             (nfs_fh_node * node, const nfs_sattr4 *attrs, uint32_t *status,
              const nfs_stateid *open_state),
             (node, attrs, status, open_state))
NFS_V4_FORMS(nfs_rpc_chown_v4, chown,
             (nfs_fh_node * node, const nfs_sattr4 *attrs, uint32_t *status), (node, attrs, status))
NFS_V4_FORMS(nfs_rpc_chmod_v4, chmod,
             (nfs_fh_node * node, const nfs_sattr4 *attrs, uint32_t *status), (node, attrs, status))
NFS_V4_FORMS(nfs_rpc_mkdir_v4, mkdir,
             (nfs_fh_node * dir, const char *name, const uint32_t *mode, uint32_t *status,
              nfs_fh4 **handle, nfs_timed_attr4 *attrs),
             (dir, name, mode, status, handle, attrs))
NFS_V4_FORMS(nfs_rpc_lookup_v4, lookup,
             (nfs_fh_node * dir, const char *name, uint32_t *status, nfs_fh4 **handle,
              nfs_timed_attr4 *attrs),
             (dir, name, status, handle, attrs))
NFS_V4_FORMS(nfs_rpc_read_v4, read,
             (nfs_fh_node * node, uint64_t offset, uint32_t *count, char **data, uint32_t *eof,
              uint32_t *status, const nfs_stateid *open_state),
             (node, offset, count, data, eof, status, open_state))
NFS_V4_FORMS(nfs_rpc_write_v4, write,
             (nfs_fh_node * node, uint64_t offset, uint32_t *count, const char *data,
              uint32_t *stable, char verifier[NFS4_VERIFIER_SIZE], uint32_t *status,
              const nfs_stateid *open_state),
             (node, offset, count, data, stable, verifier, status, open_state))
NFS_V4_FORMS(nfs_rpc_remove_v4, remove, (nfs_fh_node * dir, const char *name, uint32_t *status),
             (dir, name, status))
NFS_V4_FORMS(nfs_rpc_rename_v4, rename,
             (nfs_fh_node * from_dir, const char *from_name, nfs_fh_node *to_dir,
              const char *to_name, uint32_t *status),
             (from_dir, from_name, to_dir, to_name, status))
NFS_V4_FORMS(nfs_rpc_readdir_v4, readdir,
             (nfs_fh_node * dir, uint64_t cookie, char cookieverf[NFS4_VERIFIER_SIZE],
              dirlist4 *listing, uint32_t *status),
             (dir, cookie, cookieverf, listing, status))
NFS_V4_FORMS(nfs_rpc_commit_v4, commit,
             (nfs_fh_node * node, uint64_t offset, uint32_t count,
              char verifier[NFS4_VERIFIER_SIZE], uint32_t *status),
             (node, offset, count, verifier, status))

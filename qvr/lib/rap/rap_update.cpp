// The RAP update procedure and the start-up type check of a resource database.
#include "qvr/lib/rap/rap_update.h"

#include <cstdint>
#include <ctime>
#include <string>

#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/rap_chain.h"
#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdir.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"

namespace {

constexpr int RAP_NO_SUCH_TYPE = 11;
constexpr int RAP_NO_TYPE = 27;
constexpr int RAP_SEQ_MISMATCH = 18;
constexpr int ALL_RESOURCES = 134217727;
constexpr uint32_t MSG_WHERE = MSG_STDERR | MSG_LOG_IF_OPEN;

errinfo *check_sequence(const resource *client, uint64_t stored)
{
    const uint64_t expected = stored == UINT64_MAX ? 1 : stored + 1;
    if (client->id.seq == expected)
        return nullptr;
    const rap_type *t = type_find(attrlist_type(client->attrs));
    const int code = t && (t->flags & RAP_TYPE_SEQ32042) ? 32042 : 32018;
    return msg_create(2463, code, "The sequence number %lu assigned to the resource should be %lu",
                      ARGDESC_LONG, std::to_string(client->id.seq).c_str(), ARGDESC_LONG,
                      std::to_string(expected).c_str());
}

// Progress lines at most every 30 seconds.
class progress {
public:
    progress() : last_(qj_time(nullptr)) {}
    void tick(int msgnum, const char *format, int done)
    {
        time_t now = qj_time(nullptr);
        if (now - last_ < 30)
            return;
        last_ = now;
        msg_print(msgnum, 51000, MSG_WHERE, format, ARGDESC_INT, std::to_string(done).c_str());
    }

private:
    time_t last_;
};

attr *type_query(const char *name)
{
    attr *q = nullptr;
    attrlist_set(&q, "type", name);
    return q;
}

void types_pass(resdb *db)
{
    progress prog;
    int done = 0;
    for (rap_type *t = get_rap_p_varp()->type_list; t; t = t->next, ++done) {
        prog.tick(83277, "Checking resource types in the RAP database (%d types completed)...\n",
                  done);
        if ((t->flags & RAP_TYPE_NOAUTO) && !(t->flags & RAP_TYPE_SINGLE))
            continue;
        attr *q = type_query(t->name);
        residlist *ids = nullptr;
        errinfo *err = db->ops->getids(db, q, ALL_RESOURCES, &ids);
        if (err) {
            err_free(err);
            attrlist_free(q);
            residlist_free(ids);
            continue;
        }
        if (!ids && !(t->flags & RAP_TYPE_NOAUTO)) {
            resource *res = res_new(nullptr, attrlist_dup(q));
            err_free(db->ops->create(db, res));
            res_free(res);
        } else if (ids && (t->flags & RAP_TYPE_SINGLE)) {
            for (residlist *id = ids->next; id; id = id->next) {
                msg_print(84910, 32000, MSG_WHERE,
                          "Found more than one resources in RAP database for a single value "
                          "resource entry.\nPlease check your configuration.");
                resource *res = res_new(&id->id, attrlist_dup(q));
                err_free(db->ops->del(db, res));
                res_free(res);
            }
        }
        attrlist_free(q);
        residlist_free(ids);
    }
}

// Takes a resource of no registered type out of the database without losing
// it. A directory database releases it from memory and moves its file aside;
// other back ends keep it.
errinfo *set_aside(resdb *db, resource *res)
{
    if (!resdb_is_dirdb(db))
        return nullptr;
    auto *d = static_cast<dirdb *>(db->priv);
    std::string dir, file;
    {
        qj_guard g(d->mutex);
        for (dirdb_dir *e = d->dirs; e && file.empty(); e = e->next)
            if (!e->path.empty() && reslist_find(e->resources, &res->id)) {
                dir = e->path;
                file = dirdb_res_path(e, &res->id);
            }
    }
    if (file.empty())
        return nullptr;  // a memory directory: nothing on disk to keep
    if (errinfo *err = dirdb_res_delete(db, res))
        return err;
    dirdb_save_invalid(dir.c_str(), file.c_str());
    return nullptr;
}

bool is_system_error(const errinfo *err)
{
    return err && err->code >= 10000 && err->code <= 19999;
}

// A handler that stored the resource during its check advanced the stored
// version: the write then carries that version.
errinfo *write_back(resdb *db, resource *res)
{
    errinfo *err = db->ops->update(db, res);
    if (!rap_errnum_is(err, RAP_SEQ_MISMATCH))
        return err;
    err_free(err);
    residlist *one = resid_new(&res->id);
    reslist *now = nullptr;
    err = db->ops->retrieve_list(db, one, nullptr, &now);
    resid_free(one);
    if (!err && now) {
        res->id.seq = now->res.id.seq;
        err = db->ops->update(db, res);
    } else if (!err) {
        err = err_set(ERR_TYPE_RAP, 12);
    }
    reslist_free(now);
    return err;
}

// One resource of the resources pass; the step's result.
errinfo *check_one(resdb *db, resource *res)
{
    const char *type = attrlist_type(res->attrs);
    std::string type_name = type ? type : "";
    errinfo *err = type ? reshand_call(type, res, nullptr, HANDOP_CHECKRES) : nullptr;
    if (!type || rap_errnum_is(err, RAP_NO_SUCH_TYPE)) {
        const char *name = attrlist_getvalue(res->attrs, "name");
        msg_print(203405, 32011, MSG_WHERE,
                  "Found invalid resource type: %s, resource: %s in RAP database.\nPlease check "
                  "your configuration.",
                  ARGDESC_RESTYPE, type ? type : "NULL", ARGDESC_STRING, name ? name : "NULL");
        DPRINTF(1, "Found invalid resource types in RAP database: %s\n",
                err && err->text ? err->text : "No type attribute specified");
        err_free(err);
        return set_aside(db, res);
    }
    // A resource the check changed keeps the sequence number it was read
    // with: a sequenced update is stored at once (one with 0 would only
    // change a directory database's memory until it closes).
    bool write = err != nullptr;
    err_free(err);
    if (attr *t = attrlist_find(res->attrs, "type"); t && t->values && t->values->next) {
        vallist_free(t->values->next);
        t->values->next = nullptr;
        write = true;
    }
    if (write) {
        errinfo *werr = write_back(db, res);
        if (werr && !is_system_error(werr))
            return werr;
        err_free(werr);
    }
    return reshand_call(type_name.c_str(), res, nullptr, HANDOP_INITRES);
}

}  // namespace

errinfo *rap_handle_update(resource *res, svc_req *req)
{
    if (!res)
        return err_set(ERR_TYPE_RAP, 4);
    resource *stored = res_new(&res->id, nullptr);
    if (req && req->rq_xprt)
        rap_get_session(req->rq_xprt);
    qjmoauth_parms *parms = nullptr;
    errinfo *err = retrvhand_call(stored, nullptr, 0);
    if (!err)
        err = rap_authorize(req, stored, res, RAPPROC_UPDATE, &parms, nullptr);
    if (!err)
        err = check_sequence(res, stored->id.seq);
    const char *type = err ? nullptr : attrlist_type(stored->attrs);
    if (!err && !type)
        err = err_set(ERR_TYPE_RAP, RAP_NO_TYPE);
    if (!err) {
        attr *changed = attrlist_changed(type, res->attrs, stored->attrs);
        attrlist_free(res->attrs);
        res->attrs = changed;
        if (rap_hook_fn h = get_rap_p_varp()->hooks.update_notify)
            reinterpret_cast<rap_update_hook>(h)(type, res);
        err = reshand_call_log(type, res, stored, HANDOP_UPDATERES, parms);
    }
    free_qjmoauth_parms(parms);
    res_free(stored);
    return err;
}

errinfo *resdb_typecheck(resdb *db)
{
    if (!db || !db->ops)
        return err_set(ERR_TYPE_RAP, 17);
    msg_print(203404, 51000, MSG_WHERE, "Checking resource types in the RAP database...\n");
    types_pass(db);

    residlist *ids = nullptr;
    if (errinfo *err = db->ops->getids(db, nullptr, ALL_RESOURCES, &ids)) {
        residlist_free(ids);
        return err;
    }
    resdb_held_error result;
    progress prog;
    int done = 0;
    for (residlist *id = ids; id; id = id->next, ++done) {
        prog.tick(83278,
                  "Checking resource types in the RAP database (%d resources completed)...\n",
                  done);
        residlist *one = resid_new(&id->id);
        reslist *got = nullptr;
        errinfo *err = db->ops->retrieve_list(db, one, nullptr, &got);
        resid_free(one);
        if (err || !got) {
            err_free(result.take());
            result.keep(err);
            reslist_free(got);
            break;
        }
        err = check_one(db, &got->res);
        reslist_free(got);
        // Only the last resource's result counts.
        err_free(result.take());
        result.keep(err);
    }
    residlist_free(ids);
    return result.take();
}

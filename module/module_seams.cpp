/*
 * Routes the module's server session calls through a table of function pointers that can be
 * swapped as a whole. Each module_sess_ call fetches the current table, checks that the entry it
 * needs is there, and forwards to it; with no table installed the calls reach the tqv_qx_sess
 * functions through thin adapters. The session handle is opaque to callers and is cast back only
 * inside those adapters, so a handle must be used with the table that created it. The compressed
 * restore switch is separate and lives in the state that get_qvr_t_varp returns.
 */
#include "module/module_seams.h"

#include <atomic>

#include "module/tqv_qx_sess.h"
#include "qvr/lib/sessstate/sessstate.h"

// Stores 1 for every nonzero argument, so the getter gives back 0 or 1 after a set.
void module_set_compressed_restore(int32_t on) { get_qvr_t_varp()->zv_compressed_restore = on ? 1 : 0; }

int32_t module_get_compressed_restore() { return get_qvr_t_varp()->zv_compressed_restore; }

namespace {

std::atomic<const module_sess_ops_t *> sess_ops{nullptr};  // none: the built-ins
// Holds a copy of the caller's table, which therefore need not outlive the call that installs it.
module_sess_ops_t sess_table;  // set before threads use it

tqv_error_t no_session(const char *fn)
{
    return tqv_error_raise(fn, TQV_AREA_SESSION, TQV_ERR_STATE, 0,
                           "The module server session is not available.");
}

tqv_qx_sess_t qx(module_sess *sess) { return reinterpret_cast<tqv_qx_sess_t>(sess); }

module_sess *qx_create(tqv_logger_t logger, const char *server, const char *client, const char *job_name,
                       uint32_t name_space, uint32_t scheduled)
{
    return reinterpret_cast<module_sess *>(
        tqv_qx_sess_create(logger, server, client, job_name, name_space, static_cast<int32_t>(scheduled)));
}
tqv_error_t qx_open_backup(module_sess *sess, const char *ss_name, int64_t expiry, int64_t browse, int32_t level,
                           uint32_t index_hint, attr *attrs, uint32_t asdf_type, uint32_t stream_flags)
{
    return tqv_qx_sess_open_backup(qx(sess), ss_name, expiry, browse, level, index_hint, attrs, asdf_type,
                                   stream_flags);
}
// Gives 0 for a null session and for one without backup information.
int64_t qx_savetime(module_sess *sess)
{
    tqv_qx_sess_t s = qx(sess);
    return s && s->backup_info ? s->backup_info->savetime : 0;
}
tqv_error_t qx_write_sfhead(module_sess *sess, sfhead *head) { return tqv_qx_sess_write_sfhead(qx(sess), head); }
tqv_error_t qx_end_save_file(module_sess *sess, int32_t checksum)
{
    return tqv_qx_sess_end_save_file(qx(sess), static_cast<uint32_t>(checksum));
}
// The null fills an argument of tqv_qx_sess_close that the table's close entry does not offer.
tqv_error_t qx_close(module_sess *sess, int32_t status) { return tqv_qx_sess_close(qx(sess), nullptr, status); }
void qx_destroy(module_sess *sess) { tqv_qx_sess_destroy(qx(sess)); }
void qx_dump(module_sess *sess, tqv_logger_t logger, const char *destination)
{
    tqv_qx_sess_dump(qx(sess), logger, destination);
}

// The built-ins: the module's own server session.
const module_sess_ops_t Qx_ops{qx_create,       qx_open_backup, qx_savetime, qx_write_sfhead,
                               qx_end_save_file, qx_close,       qx_destroy,  qx_dump};

// A missing entry in an installed table is not filled from the built-ins; each caller handles it.
const module_sess_ops_t *current()
{
    const module_sess_ops_t *o = sess_ops.load();
    return o ? o : &Qx_ops;
}

}  // namespace

module_sess_ops_t module_set_sess_ops(const module_sess_ops_t *ops)
{
    const module_sess_ops_t *cur = sess_ops.load();
    // Copied by value before the table is overwritten, since cur may point at that very table.
    module_sess_ops_t old = cur ? *cur : Qx_ops;
    if (!ops) {
        sess_ops.store(nullptr);
        return old;
    }
    // Unpublished while it is overwritten, so a call that starts meanwhile gets the built-ins and
    // not a half-copied table. A call that already holds the pointer is not covered.
    sess_ops.store(nullptr);
    sess_table = *ops;
    sess_ops.store(&sess_table);
    return old;
}

// Without a create entry the result is null, the same as a failed creation.
module_sess *module_sess_create(tqv_logger_t logger, const char *server, const char *client,
                                const char *job_name, uint32_t name_space, uint32_t scheduled)
{
    const module_sess_ops_t *o = current();
    return o && o->create ? o->create(logger, server, client, job_name, name_space, scheduled)
                          : nullptr;
}

tqv_error_t module_sess_open_backup(module_sess *sess, const char *ss_name, int64_t expiry,
                                    int64_t browse, int32_t level, uint32_t index_hint,
                                    attr *attrs, uint32_t asdf_type, uint32_t stream_flags)
{
    const module_sess_ops_t *o = current();
    // The operations that return an error report a missing entry as a state error, so the caller
    // cannot mistake it for success.
    if (!o || !o->open_backup)
        return no_session("tqv_qx_sess_open_backup");
    return o->open_backup(sess, ss_name, expiry, browse, level, index_hint, attrs, asdf_type,
                          stream_flags);
}

int64_t module_sess_savetime(module_sess *sess)
{
    const module_sess_ops_t *o = current();
    return o && o->savetime ? o->savetime(sess) : 0;
}

tqv_error_t module_sess_write_sfhead(module_sess *sess, sfhead *head)
{
    const module_sess_ops_t *o = current();
    return o && o->write_sfhead ? o->write_sfhead(sess, head) : no_session("tqv_qx_sess_write_sfhead");
}

tqv_error_t module_sess_end_save_file(module_sess *sess, int32_t checksum)
{
    const module_sess_ops_t *o = current();
    return o && o->end_save_file ? o->end_save_file(sess, checksum)
                                 : no_session("tqv_qx_sess_end_save_file");
}

tqv_error_t module_sess_close(module_sess *sess, int32_t status)
{
    const module_sess_ops_t *o = current();
    return o && o->close ? o->close(sess, status) : no_session("tqv_qx_sess_close");
}

void module_sess_destroy(module_sess *sess)
{
    const module_sess_ops_t *o = current();
    // A null session is ignored here, before the table's entry could see it.
    if (sess && o && o->destroy)
        o->destroy(sess);
}

void module_sess_dump(module_sess *sess, tqv_logger_t logger, const char *destination)
{
    const module_sess_ops_t *o = current();
    if (sess && o && o->dump)
        o->dump(sess, logger, destination);
    else
        tqv_logger_dump_msg(logger, destination, "NULL");
}

// The module layer's calls into the server-session state: the metadata session and restore switch.
#include "module/session/module_seams.h"

#include "module/session/tqv_qx_sess.h"
#include "qvr/lib/sessstate/sessstate.h"

void module_set_compressed_restore(int32_t on)
{
    get_qvr_t_varp()->zv_compressed_restore = on ? 1 : 0;
}

int32_t module_get_compressed_restore()
{
    return get_qvr_t_varp()->zv_compressed_restore;
}

namespace {

tqv_qx_sess_t qx(module_sess *sess)
{
    return reinterpret_cast<tqv_qx_sess_t>(sess);
}

}  // namespace

module_sess *module_sess_create(tqv_logger_t logger, const char *server, const char *client,
                                const char *job_name, uint32_t name_space, uint32_t scheduled)
{
    return reinterpret_cast<module_sess *>(tqv_qx_sess_create(logger, server, client, job_name,
                                                              name_space,
                                                              static_cast<int32_t>(scheduled)));
}

tqv_error_t module_sess_open_backup(module_sess *sess, const char *ss_name, int64_t expiry,
                                    int64_t browse, int32_t level, uint32_t index_hint, attr *attrs,
                                    uint32_t asdf_type, uint32_t stream_flags)
{
    return tqv_qx_sess_open_backup(qx(sess), ss_name, expiry, browse, level, index_hint, attrs,
                                   asdf_type, stream_flags);
}

int64_t module_sess_savetime(module_sess *sess)
{
    tqv_qx_sess_t s = qx(sess);
    return s && s->backup_info ? s->backup_info->savetime : 0;
}

tqv_error_t module_sess_write_sfhead(module_sess *sess, sfhead *head)
{
    return tqv_qx_sess_write_sfhead(qx(sess), head);
}

tqv_error_t module_sess_end_save_file(module_sess *sess, int32_t checksum)
{
    return tqv_qx_sess_end_save_file(qx(sess), static_cast<uint32_t>(checksum));
}

tqv_error_t module_sess_close(module_sess *sess, int32_t status)
{
    return tqv_qx_sess_close(qx(sess), nullptr, status);
}

void module_sess_destroy(module_sess *sess)
{
    if (sess)
        tqv_qx_sess_destroy(qx(sess));
}

void module_sess_dump(module_sess *sess, tqv_logger_t logger, const char *destination)
{
    if (sess)
        tqv_qx_sess_dump(qx(sess), logger, destination);
    else
        tqv_logger_dump_msg(logger, destination, "NULL");
}

// The metadata writer: small metadata pieces as header-only save files in a save set of their own.
#include "module/session/tqv_meta.h"

#include <cstdlib>
#include <cstring>

namespace {

tqv_error_t meta_error(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, TQV_AREA_META, code, msgnum, text);
}

// A close error's text at level 4 ("NULL" when it renders to nothing).
void log_close_error(tqv_logger_t logger, tqv_error_t err)
{
    char *text = tqv_error_get_ascii_text(err);
    tqv_logger_msg_level(logger, 4, "%s", text && *text ? text : "NULL");
    std::free(text);
}

bool has_text(const char *t)
{
    return t && *t;
}

}  // namespace

tqv_error_t tqv_meta_check(tqv_meta_t meta)
{
    if (!meta)
        return meta_error("tqv_meta_check", TQV_ERR_INVALID, 23782,
                          "The TQV meta handle has not been initialized.");
    return nullptr;
}

tqv_meta_t tqv_meta_create(tqv_logger_t logger)
{
    auto *m = static_cast<tqv_meta_t>(std::calloc(1, sizeof(tqv_meta_s)));
    if (m)
        m->logger = logger;
    return m;
}

tqv_error_t tqv_meta_open(tqv_meta_t meta, const char *server, const char *client, const char *pool,
                          const char *groups, int64_t expiry, int64_t browse, uint32_t name_space,
                          uint32_t index_hint, const char *saveset_name, int64_t *savetime_ptr,
                          uint32_t scheduled)
{
    static const char fn[] = "tqv_meta_open";
    if (tqv_error_t err = tqv_meta_check(meta))
        return err;
    tqv_logger_entry_msg(meta->logger, fn);
    tqv_error_t err = nullptr;
    if (meta->open || meta->session)
        err = meta_error(fn, TQV_ERR_STATE, 0, "The TQV meta handle is already open.");
    else if (!has_text(server))
        err = meta_error(fn, TQV_ERR_MISSING_ARG, 23779, "The QX server was not specified.");
    else if (!has_text(client))
        err = meta_error(fn, TQV_ERR_MISSING_ARG, 23780, "The QX client was not specified.");
    else if (!has_text(saveset_name))
        err = meta_error(fn, TQV_ERR_MISSING_ARG, 23781, "The SS name was not specified.");
    if (!err) {
        attr *attrs = attrlist_dup(meta->attributes);
        if (has_text(groups))
            attrlist_set(&attrs, "groups", groups);
        if (has_text(pool))
            attrlist_set(&attrs, "volume pool", pool);
        meta->session = module_sess_create(meta->logger, server, client, "TQV Meta Data Writer",
                                           name_space, scheduled);
        if (!meta->session) {
            err = tqv_error_create(fn, TQV_AREA_META, TQV_ERR_NOMEM);
        } else {
            err = module_sess_open_backup(meta->session, saveset_name, expiry, browse, 0,
                                          index_hint, attrs, 0x100, 0);
            if (!err) {
                if (savetime_ptr)
                    *savetime_ptr = module_sess_savetime(meta->session);
                meta->open = 1;
            } else {
                if (tqv_error_t close_err = module_sess_close(meta->session, -1)) {
                    log_close_error(meta->logger, close_err);
                    tqv_error_destroy(close_err);
                }
                module_sess_destroy(meta->session);
                meta->session = nullptr;
            }
        }
        attrlist_free(attrs);
    }
    tqv_logger_exit_msg(meta->logger, fn, err);
    return err;
}

tqv_error_t tqv_meta_write(tqv_meta_t meta, const char *name, const fileid *file_id,
                           uint64_t client_attr_type, uint32_t metadata_length, char *metadata)
{
    static const char fn[] = "tqv_meta_write";
    if (tqv_error_t err = tqv_meta_check(meta))
        return err;
    tqv_logger_entry_msg(meta->logger, fn);
    tqv_error_t err = nullptr;
    if (!meta->open || !meta->session) {
        // Callers open first; a write on a closed handle is refused.
        err = meta_error(fn, TQV_ERR_STATE, 0, "The TQV meta handle is not open.");
    } else {
        std::free(meta->header.sf_saverec.sr_filename);
        std::memset(&meta->header, 0, sizeof meta->header);
        sfhead &h = meta->header;
        h.sf_more = 1;
        h.sf_magic = SF_MAGIC3;
        h.sf_chksumtype = 0;
        h.sf_saverec.sr_savetime = module_sess_savetime(meta->session);
        h.sf_saverec.sr_filename = name ? strdup(name) : nullptr;
        if (file_id)
            h.sf_saverec.sr_fid = *file_id;
        h.sf_saverec.sr_catype = client_attr_type;
        h.sf_saverec.sr_cattr.clientattr_len = metadata_length;
        h.sf_saverec.sr_cattr.clientattr_val = metadata;
        if (name && !h.sf_saverec.sr_filename)
            err = tqv_error_create(fn, TQV_AREA_META, TQV_ERR_NOMEM);
        if (!err)
            err = module_sess_write_sfhead(meta->session, &h);
        if (!err)
            err = module_sess_end_save_file(meta->session, 0);
    }
    tqv_logger_exit_msg(meta->logger, fn, err);
    return err;
}

tqv_error_t tqv_meta_close(tqv_meta_t meta)
{
    static const char fn[] = "tqv_meta_close";
    if (tqv_error_t err = tqv_meta_check(meta))
        return err;
    tqv_logger_entry_msg(meta->logger, fn);
    tqv_error_t err = nullptr;
    if (meta->open) {
        err = module_sess_close(meta->session, 0);
        meta->open = 0;
    }
    tqv_logger_exit_msg(meta->logger, fn, err);
    return err;
}

void tqv_meta_destroy(tqv_meta_t meta)
{
    if (!meta)
        return;
    if (meta->open) {
        tqv_logger_msg_level(meta->logger, 4,
                             "An open TQV meta session is being destroyed without being closed.");
        if (tqv_error_t err = tqv_meta_close(meta)) {
            log_close_error(meta->logger, err);
            tqv_error_destroy(err);
        }
    }
    attrlist_free(meta->attributes);
    module_sess_destroy(meta->session);
    std::free(meta->header.sf_saverec.sr_filename);
    std::free(meta);
}

void tqv_meta_dump(tqv_meta_t meta, tqv_logger_t logger, const char *d)
{
    if (!logger)
        return;
    tqv_logger_dump_msg(logger, d, "<tqv_meta_dump> (0x%p)", static_cast<void *>(meta));
    tqv_logger_dump_push_tab(logger);
    if (!meta) {
        tqv_logger_dump_msg(logger, d, "NULL");
    } else {
        const sfhead &h = meta->header;
        const saverec &r = h.sf_saverec;
        tqv_logger_dump_msg(logger, d, "open: %d", meta->open);
        tqv_logger_dump_msg(logger, d, "<sfhead>");
        tqv_logger_dump_push_tab(logger);
        tqv_logger_dump_msg(logger, d, "sf_more: %d", static_cast<int>(h.sf_more));
        tqv_logger_dump_msg(logger, d, "sf_magic: %lu", static_cast<unsigned long>(h.sf_magic));
        tqv_logger_dump_msg(logger, d, "sf_ckhsumtype: %lu",
                            static_cast<unsigned long>(h.sf_chksumtype));
        tqv_logger_dump_msg(logger, d, "<sf_saverec>");
        tqv_logger_dump_push_tab(logger);
        tqv_logger_dump_msg(logger, d, "sr_id: %lu", static_cast<unsigned long>(r.sr_id));
        tqv_logger_dump_msg(logger, d, "sr_size: %lu", static_cast<unsigned long>(r.sr_size));
        tqv_logger_dump_msg(logger, d, "sr_savetime: %lu",
                            static_cast<unsigned long>(r.sr_savetime));
        tqv_logger_dump_msg(logger, d, "sr_appid: %lu", static_cast<unsigned long>(r.sr_appid));
        tqv_logger_dump_msg(logger, d, "sr_appid: %s", r.sr_filename ? r.sr_filename : "");
        tqv_logger_dump_msg(logger, d, "sr_fid.fileid_len: %lu",
                            static_cast<unsigned long>(r.sr_fid.fileid_len));
        tqv_logger_dump_msg(logger, d, "sr_fid.fileid_val: 0x%p",
                            static_cast<void *>(r.sr_fid.fileid_val));
        tqv_logger_dump_msg(logger, d, "sr_catype: %lu", static_cast<unsigned long>(r.sr_catype));
        tqv_logger_dump_msg(logger, d, "sr_cattr.clientattr_len: %lu",
                            static_cast<unsigned long>(r.sr_cattr.clientattr_len));
        tqv_logger_dump_msg(logger, d, "sr_cattr.clientattr_val: 0x%p",
                            static_cast<void *>(r.sr_cattr.clientattr_val));
        tqv_logger_dump_pop_tab(logger);
        tqv_logger_dump_msg(logger, d, "</sf_saverec>");
        tqv_logger_dump_pop_tab(logger);
        tqv_logger_dump_msg(logger, d, "</sfhead>");
        module_sess_dump(meta->session, logger, d);
        tqv_logger_dump_msg(logger, d, "logger: 0x%p", static_cast<void *>(meta->logger));
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, d, "</tqv_meta>");
}

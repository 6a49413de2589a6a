// Authentication, the index handle, the piece-name file and the backup template of a channel.
#include "oracle/qxora_auth.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "messages/errtype.h"
#include "module/app/tqv_client.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_strutil.h"
#include "oracle/qxora_appkey.h"
#include "oracle/qxora_parm_values.h"
#include "oracle/qxora_sess.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/client/timestr.h"
#include "qvr/lib/direct/bkup_template.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/retry_run.h"
#include "rpc/lib/clnt/rpc_varp.h"

namespace {

constexpr uint32_t Oracle_name_space = 25;
constexpr uint32_t Mysql_name_space = 60;

// Pause after a retryable failure of the server's authentication answer.
constexpr unsigned Auth_pause_seconds = 30;

// A file made with exactly mode (no umask change): created exclusively, an
// existing one is fine. -1 with errno on failure.
int create_with_mode(const std::string &path, mode_t mode)
{
    int fd = -1;
    if (qj_shared_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode, 0, &fd) == 0) {
        const int rc = fchmod(fd, mode);
        const int saved = errno;
        close(fd);
        errno = saved;
        return rc;
    }
    return errno == EEXIST ? 0 : -1;
}

}  // namespace

uint32_t qxora_name_space()
{
    return is_mysql() ? Mysql_name_space : Oracle_name_space;
}

namespace {

// The server's authentication parameters, asked up to `attempts` times with
// a pause after every retryable failure (the last one's too): one wait that
// the receive deadline in force ends, each retry said. The last error, or
// none.
errinfo *ask_auth_parms(const char *server, int64_t attempts, tqv_logger_t logger)
{
    rpc_retry_run run("qvrexecd", server, qvr_recv_deadline_sec());
    errinfo *last = nullptr;
    for (int64_t attempt = 0; attempt < attempts; ++attempt) {
        err_free(last);
        qjmoauth_parms *answer = nullptr;
        last = qjmo_parms(server, nullptr, "qvrstat", nullptr, -1, nullptr, &answer);
        if (answer)
            free_qjmoauth_parms(answer);
        tqv_log_errinfo(logger, last);
        if (!last || !tqv_retryable_rpc_err(last))
            break;
        if (attempt + 1 >= attempts) {
            rpc_pause_before_retry(static_cast<int>(Auth_pause_seconds * 1000));
            break;
        }
        if (!run.retry(last, Auth_pause_seconds * 1000, static_cast<int>(attempt + 1),
                       static_cast<int>(attempts - 1)))
            break;
        tqv_logger_msg(logger, "%s", run.last_line().c_str());
    }
    return last;
}

}  // namespace

int32_t qxora_check_server_for_mysql(const char *server)
{
    int32_t appid = 0;
    const unsigned char *key = nullptr;
    qxora_get_appid_key(&appid, &key);
    qjmo_authinit(server, nullptr, appid, key);
    errinfo *last = ask_auth_parms(server, 4, nullptr);
    // Type 3, number 13: the server does not know the MySQL application id.
    const int code = last ? last->code : 0;
    err_free(last);
    return code >= 30000 && code <= 39999 && code % 1000 == 13 ? -1 : appid;
}

int32_t qxora_sbt_authinit(const char *server)
{
    if (is_mysql())
        return qxora_check_server_for_mysql(server);
    int32_t appid = 0;
    const unsigned char *key = nullptr;
    qxora_get_appid_key(&appid, &key);
    qjmo_authinit(server, nullptr, appid, key);
    return appid;
}

tqv_error_t qxora_sbt_auth(qxora_globals_t *ctx)
{
    static const char fn[] = "qxora_sbt_auth";
    tqv_logger_t logger = ctx->debug_file_logger;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (ctx->appID == 0) {
        const int64_t retries = qxora_parm_long(ctx->parms, "QVR_MAX_START_RETRIES", &err);
        const std::string server = qxora_parm_text(ctx->parms, "QVR_SERVER", &err);
        if (!err) {
            tqv_logger_msg_level(logger, 3, "The QVR_MAX_START_RETRIES is %ld",
                                 static_cast<long>(retries));
            const int32_t appid = qxora_sbt_authinit(server.c_str());
            ctx->appID = static_cast<uint32_t>(appid);
            if (appid == -1) {
                err = tqv_error_raise(
                    fn, 100, 12, 91827,
                    "The Corvane server version running on '%s' does not support MySQL backups.",
                    ARGDESC_STRING, server.c_str());
            } else {
                errinfo *left = ask_auth_parms(server.c_str(), retries + 1, logger);
                if (left) {
                    const int code = left->code;
                    if (code >= 30000 && code <= 39999 && code % 1000 == 13) {
                        qjmo_authinit(server.c_str(), nullptr, QXORA_FALLBACK_APPID,
                                      qxora_get_fallback_key());
                    } else {
                        err = tqv_error_from_errinfo(fn, 100, 12, left);
                    }
                }
            }
        }
    }
    ctx->name_space = qxora_name_space();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

void qxora_sbt_index_destroy(qxora_globals_t *ctx)
{
    if (!ctx)
        return;
    tqv_index_destroy(static_cast<tqv_index_t>(ctx->index));
    tqv_index_destroy(static_cast<tqv_index_t>(ctx->secondary_index));
    ctx->index = nullptr;
    ctx->secondary_index = nullptr;
}

tqv_error_t qxora_sbt_index_create(qxora_globals_t *ctx)
{
    static const char fn[] = "qxora_sbt_index_create";
    tqv_logger_t logger = ctx->debug_file_logger;
    tqv_logger_entry_msg(logger, fn);
    qxora_sbt_index_destroy(ctx);
    tqv_error_t err = nullptr;
    const std::string client = qxora_parm_text(ctx->parms, "QVR_CLIENT", &err);
    const std::string server = qxora_parm_text(ctx->parms, "QVR_SERVER", &err);
    if (!err) {
        ctx->index = tqv_index_create(logger, server.c_str(), client.c_str(), ctx->name_space,
                                      static_cast<int32_t>(ctx->is_si));
        if (!ctx->index)
            err = tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    }
    if (!err && ctx->cfx_retries == -1) {
        const int64_t v = qxora_parm_long(ctx->parms, "QVR_FXBUSY_RETRIES", &err);
        if (!err)
            ctx->cfx_retries = v < 1 ? 10 : 2 * v;
    }
    if (!err && ctx->mmdb_retry_secs == -1) {
        const int64_t v = qxora_parm_long(ctx->parms, "QVR_MMDB_RETRY_TIME", &err);
        if (!err)
            ctx->mmdb_retry_secs = v < 1 ? 0 : 60 * v;
    }
    if (!err)
        err = tqv_index_set_retries(static_cast<tqv_index_t>(ctx->index),
                                    static_cast<int32_t>(ctx->cfx_retries),
                                    static_cast<int32_t>(ctx->mmdb_retry_secs));
    if (!err && ctx->secondary_index)
        err = tqv_index_set_retries(static_cast<tqv_index_t>(ctx->secondary_index),
                                    static_cast<int32_t>(ctx->cfx_retries),
                                    static_cast<int32_t>(ctx->mmdb_retry_secs));
    if (err)
        qxora_sbt_index_destroy(ctx);
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

tqv_error_t qxora_index_lookup(tqv_index_t index, tqv_index_t secondary, const char *name,
                               int64_t save_time, int64_t recover_time, uint32_t what,
                               tqv_ssinfo_s **ssinfo)
{
    tqv_logger_t logger = index ? index->logger : nullptr;
    if (!index)
        return tqv_error_create("qxora_index_lookup", 100, TQV_ERR_NOMEM);
    tqv_logger_msg(logger, "Doing lookup in the name space %d.",
                   static_cast<int>(index->name_space));
    tqv_error_t err = tqv_index_lookup(index, name, save_time, recover_time, what, ssinfo);
    if (err && err->code == TQV_ERR_NOT_FOUND && secondary) {
        tqv_error_destroy(err);
        tqv_free_ssinfo_t(*ssinfo);
        *ssinfo = nullptr;
        tqv_logger_msg(
            logger,
            "Lookup in the primary name space '%d' failed.  Doing lookup in the name space %d.",
            static_cast<int>(index->name_space), static_cast<int>(secondary->name_space));
        err = tqv_index_lookup(secondary, name, save_time, recover_time, what, ssinfo);
    }
    return err;
}

void qxora_sbt_write_backup_piece_names(qxora_globals_t *ctx)
{
    static const char fn[] = "qxora_sbt_write_backup_piece_names";
    tqv_logger_t logger = ctx->debug_file_logger;
    if (!ctx->backup_piece_names)
        return;
    tqv_error_t err = nullptr;
    const std::string file = qxora_parm_text(ctx->parms, "QVR_BACKUP_PIECE_FILE", &err);
    if (err || file.empty()) {
        tqv_error_destroy(err);
        return;
    }
    tqv_logger_entry_msg(logger, fn);
    std::string path = std::string(qxora_get_tmp_dir(logger).shown()) + "/" + file;
    if (path.size() > 4095)
        path.resize(4095);
    tqv_logger_msg(logger, "The backup piece file path is %s", path.c_str());
    const std::string client = qxora_parm_text(ctx->parms, "QVR_CLIENT", &err);
    // The reader takes one name a line: a line break would add entries (a
    // "client: " line among them) of its own.
    bool broken = tqv_has_line_break(client.c_str());
    for (const val *v = ctx->backup_piece_names; v; v = v->next)
        broken = broken || tqv_has_line_break(v->text);
    if (!err && broken)
        err = tqv_error_raise(fn, 100, 19, 0,
                              "A backup piece name or the client name holds a line break and "
                              "cannot go into the backup piece file.");
    const std::string lock_path = path + ".lck";
    FILE *lock = nullptr;
    if (!err && create_with_mode(lock_path, 0700) != 0)
        err = tqv_error_raise(fn, 100, 105, 24626,
                              "Could not create the QXORA resource lock file (%d)", ARGDESC_INT,
                              inttostr(errno));
    if (!err && !(lock = tqv_flock(lock_path.c_str())))
        err = tqv_error_raise(fn, 100, 16, 33051,
                              "Could not open backup piece lock file '%s' (%d).", ARGDESC_STRING,
                              lock_path.c_str(), ARGDESC_INT, inttostr(errno));
    if (!err && create_with_mode(path, 0700) != 0)
        err = tqv_error_raise(fn, 100, 105, 33070,
                              "Could not create the QXORA backup piece file: %s", ARGDESC_STRING,
                              path.c_str());
    // Looked at through its descriptor: a name another user planted is no
    // file of this run's.
    struct stat st {};
    int held = -1;
    if (!err && (qj_shared_open(path.c_str(), O_RDONLY, 0, 0, &held) != 0 || fstat(held, &st) != 0))
        err = tqv_error_raise(fn, 100, 16, 24593, "Could not lstat - %s", ARGDESC_STRING,
                              path.c_str());
    if (held >= 0)
        close(held);
    if (!err && st.st_uid != geteuid())
        err = tqv_error_raise(
            fn, 100, 2, 99814,
            "The effective uid of the backup piece file %s is %d.  The expected effective uid is %d",
            ARGDESC_STRING, path.c_str(), ARGDESC_INT, inttostr(static_cast<int>(st.st_uid)),
            ARGDESC_INT, inttostr(static_cast<int>(geteuid())));
    if (!err && (st.st_mode & 07777) != 0700)
        err =
            tqv_error_raise(fn, 100, 2, 33072,
                            "The mode of the backup piece file %s is %d.  We expected a mode of %d",
                            ARGDESC_STRING, path.c_str(), ARGDESC_INT,
                            inttostr(static_cast<int>(st.st_mode & 07777)), ARGDESC_INT,
                            inttostr(0700));
    if (!err && !S_ISREG(st.st_mode))
        err =
            tqv_error_raise(fn, 100, 2, 33072,
                            "The mode of the backup piece file %s is %d.  We expected a mode of %d",
                            ARGDESC_STRING, path.c_str(), ARGDESC_INT,
                            inttostr(static_cast<int>(st.st_mode)), ARGDESC_INT, inttostr(0700));
    FILE *out = nullptr;
    // Opened as the file just checked: no link, FIFO or other user's file.
    if (!err && !(out = qj_shared_fopen(path.c_str(), "a+", 0700, QJ_SHARED_OWN)))
        err = tqv_error_raise(fn, 100, 16, 33052, "Could not open backup piece file '%s' (%d).",
                              ARGDESC_STRING, path.c_str(), ARGDESC_INT, inttostr(errno));
    if (out) {
        // One write of the whole text keeps the lines of two channels apart
        // even where the lock is not honoured.
        std::string text;
        if (!client.empty())
            text += "client: " + client + "\n";
        for (const val *v = ctx->backup_piece_names; v; v = v->next)
            text += std::string(v->text) + "\n";
        if (fwrite(text.data(), 1, text.size(), out) != text.size() || fflush(out) != 0)
            err = tqv_error_raise(fn, 100, 16, 33052, "Could not open backup piece file '%s' (%d).",
                                  ARGDESC_STRING, path.c_str(), ARGDESC_INT, inttostr(errno));
        fclose(out);
    }
    tqv_funlock(lock);
    if (err) {
        tqv_logger_ascii_msg(logger, err);
        tqv_error_destroy(err);
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
}

tqv_error_t qxora_getQVRBackupTemplateParms(qxora_sess_t *sess)
{
    static const char fn[] = "qxora_getQVRBackupTemplateParms";
    tqv_logger_t logger = sess->logger;
    qxora_parms_t *parms = sess->parms;
    tqv_error_t err = nullptr;
    const std::string templ = qxora_parm_text(parms, "QVR_BACKUP_TEMPLATE", &err);
    if (err)
        return err;
    const char *client = sess->client ? sess->client : "";
    const char *server = sess->server ? sess->server : "";
    tqv_logger_msg_level(logger, 5, "Fetch template:%s for client:%s from server:%s\n",
                         templ.c_str(), client, server);
    attr *attrs = get_template_attrs(server, templ.empty() ? nullptr : templ.c_str(), client);
    if (!attrs) {
        tqv_logger_msg_level(logger, 5, "template for client:%s is not configured\n", client);
        if (templ.empty())
            return nullptr;
        return qxora_error_raise_code(fn, 0, 9, 55000, 206124,
                                      "Failed to retrieve requested backup template '%s'.\n",
                                      ARGDESC_STRING, templ.c_str());
    }
    tqv_logger_msg_level(logger, 5, "template for client:%s is configured\n", client);
    bool lock_enabled = false;
    for (const attr *a = attrs; a; a = a->next) {
        if (a->values)
            tqv_logger_msg(logger, "qvr_backup_template_attr: %s - %s\n", a->name, a->values->text);
        if (!strcasecmp(a->name, "Apply ZV retention lock") && a->values &&
            !strcmp(a->values->text, "Yes")) {
            lock_enabled = true;
            tqv_logger_msg_level(logger, 5, "template has enabled %s\n", a->name);
        }
    }
    tqv_parms_list_t *list = parms->parms_list;
    auto overwrite = [&](const char *name, const std::string &value, const char *from,
                         const char *shown) {
        tqv_logger_msg_level(logger, 5, "Setting %s from Template attr '%s'='%s'\n", name, from,
                             shown);
        return tqv_parms_list_overwrite(list, name, value.c_str());
    };
    int64_t retention = 0;
    bool zvrl_settled = false;
    for (const attr *a = attrs; a && !err; a = a->next) {
        if (!a->values)
            continue;
        const char *value = a->values->text;
        if (!strcasecmp(a->name, "clients")) {
            bool allowed = attr_hasval(a, "*") != 0;
            for (const val *v = a->values; v && !allowed; v = v->next)
                allowed = !strcasecmp(v->text, client) ||
                          match_string_with_wildcard(v->text, client) ||
                          similarnames(v->text, client);
            if (!allowed) {
                err = qxora_error_raise_code(
                    fn, 0, 9, 55012, 205131,
                    "Client '%s' is not allowed to run the backup template\n", ARGDESC_STRING,
                    client);
            }
        } else if (!strcasecmp(a->name, "storage node")) {
            if (qxora_parm_text(parms, "QVR_FORCED_VOLLOC", &err).empty() && !err)
                err = overwrite("QVR_FORCED_VOLLOC", value, a->name, value);
        } else if (!strcasecmp(a->name, "volume pool")) {
            if (qxora_parm_text(parms, "QVR_DATA_VOLUME_POOL", &err).empty() && !err)
                err = overwrite("QVR_DATA_VOLUME_POOL", value, a->name, value);
        } else if (!strcasecmp(a->name, "retention policy")) {
            retention = qxora_parm_long(parms, "QVR_SAVESET_RETENTION", &err);
            if (!err && (retention == -1 || retention == 0)) {
                const int64_t t = get_timeval_from_policy(value);
                if (t != -1 && t != 0) {
                    err = overwrite("QVR_SAVESET_RETENTION", std::to_string(t), a->name, value);
                    retention = t;
                }
            }
        } else if (!strcasecmp(a->name, "browse policy")) {
            const int64_t browse = qxora_parm_long(parms, "QVR_SAVESET_BROWSE", &err);
            if (!err && (browse == -1 || browse == 0)) {
                const int64_t t = get_timeval_from_policy(value);
                if (t != -1 && t != 0)
                    err = overwrite("QVR_SAVESET_BROWSE", std::to_string(t), a->name, value);
            }
        } else if (!strcasecmp(a->name, "ZV retention lock time") && lock_enabled) {
            const int64_t zvrl = qxora_parm_long(parms, "QVR_ZVRL_TIME", &err);
            if (!err && zvrl != -1 && zvrl != 0) {
                zvrl_settled = true;
            } else if (!err) {
                const int64_t t = get_timeval_from_policy(value);
                if (t != -1 && t != 0) {
                    err = overwrite("QVR_ZVRL_TIME", std::to_string(t), a->name, value);
                    zvrl_settled = true;
                }
            }
        }
    }
    if (!err && lock_enabled && !zvrl_settled) {
        tqv_logger_msg_level(logger, 5, "Setting %s from retention=%lu\n", "QVR_ZVRL_TIME",
                             static_cast<unsigned long>(retention));
        err = tqv_parms_list_overwrite(list, "QVR_ZVRL_TIME",
                                       std::to_string(static_cast<uint64_t>(retention)).c_str());
    }
    attrlist_free(attrs);
    return err;
}

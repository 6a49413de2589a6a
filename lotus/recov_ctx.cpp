// The data-path context: its fields, the XBSA environment and the session.
#include "lotus/recov_ctx.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_util.h"
#include "lotus/recov_write.h"
#include "messages/render.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_passthrough.h"

namespace {

char *copy_if_set(const char *text)
{
    return text && *text ? strdup(text) : nullptr;
}

errinfo *xbsa_failure(qxlotus_recov_t *ctx, int msgnum, const char *format, int rc)
{
    errinfo *text = notes_bsa_error(rc);
    tqv_logger_errinfo_msg_level(ctx->logger, 1, text);
    // The run's verdict names the first: the XBSA layer's words are the cause.
    if (ctx->lastCause.empty())
        ctx->lastCause = recov_error_text(text);
    msg_free(text);
    return msg_create(msgnum, 53000, format, ARGDESC_INT, inttostr(rc));
}

errinfo *unable(const char *name)
{
    return msg_create(69517, 53000, "Unable to set BSA environment variable %s", ARGDESC_STRING,
                      name);
}

// Step 7: the pass-through entries; a refusal is noted and the environment
// built so far stays.
void add_passthrough(qxlotus_recov_t *ctx, char **env, int *count)
{
    char *extra[KRIX_PT_ENV_MAX + 1] = {};
    int32_t n = 0;
    if (krix_additional_parms_to_envp(ctx->logger, 1, ctx->parms, extra, &n) != 0)
        tqv_logger_msg_level(ctx->logger, 1, "%s: the pass-through parameters were not added.",
                             "qxlotus_recov_getRecovEnv");
    for (int32_t i = 0; i < n; ++i) {
        const char *eq = strchr(extra[i], '=');
        if (eq && setSSEnv(env, std::string(extra[i], static_cast<size_t>(eq - extra[i])).c_str(),
                           eq + 1, *count) == 0)
            ++*count;
        free(extra[i]);
    }
}

}  // namespace

std::string recov_error_text(const errinfo *err)
{
    rendered_msgs *r = err ? msg_render(err, nullptr) : nullptr;
    std::string text = r && r->text ? r->text : "";
    free_rendered_msgs(&r);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

qxlotus_recov_t::qxlotus_recov_t(tqv_logger_t logger_in, const qxlotus_recov_target *target_in)
    : logger(logger_in), target(target_in)
{}

namespace {

errinfo *no_target(const char *step)
{
    return msg_create(0, 53000, "%s: the program gave no target for restored objects.",
                      ARGDESC_STRING, step);
}

}  // namespace

errinfo *qxlotus_recov_getRecovPath(qxlotus_recov_t *ctx, recov_item *item)
{
    return ctx->target ? ctx->target->getRecovPath(ctx, item)
                       : no_target("qxlotus_recov_getRecovPath");
}

errinfo *qxlotus_recov_beginRecov(qxlotus_recov_t *ctx, recov_item *item)
{
    return ctx->target ? ctx->target->beginRecov(ctx, item) : no_target("qxlotus_recov_beginRecov");
}

errinfo *qxlotus_recov_endRecov(qxlotus_recov_t *ctx, recov_item *item)
{
    return ctx->target ? ctx->target->endRecov(ctx, item) : no_target("qxlotus_recov_endRecov");
}

qxlotus_recov_t::~qxlotus_recov_t()
{
    // A target cut short by an exception or the end of the run.
    recov_write_discard(this);
    if (errinfo *err = qxlotus_recov_BSA_close(this)) {
        errinfo *note =
            msg_create(62736, 52000,
                       "The call to qxlotus_recov_BSA_close() failed with the message: ");
        tqv_logger_errinfo_msg_level(logger, 1, note);
        msg_free(note);
        tqv_logger_errinfo_msg_level(logger, 1, err);
        msg_free(err);
    }
    if (targetFd >= 0)
        close(targetFd);
    vallist_free(recoverPaths);
    for (char *text :
         {programPath, server, client, relocation, recoverPool, logDirectory, restoredListFile})
        free(text);
    if (bufferOwned)
        free(buffer);
}

void qxlotus_recov_init(qxlotus_recov_t *ctx, tqv_parms_list_t *parms, const val *paths,
                        const char *program, const char *server, const char *client,
                        const char *relocation, char *pool, const qxlotus_recov_options &options)
{
    ctx->parms = parms;
    vallist_free(ctx->recoverPaths);
    ctx->recoverPaths = vallist_dup(paths);
    for (auto [slot, text] : {std::pair{&ctx->programPath, program},
                              {&ctx->server, server},
                              {&ctx->client, client},
                              {&ctx->relocation, relocation},
                              {&ctx->logDirectory, options.logDirectory}}) {
        free(*slot);
        *slot = copy_if_set(text);
    }
    free(ctx->recoverPool);
    ctx->recoverPool = pool;
    if (!ctx->bufferOwned) {
        ctx->buffer = static_cast<char *>(calloc(1, QXLOTUS_RECOV_BUFSIZE));
        ctx->bufferOwned = ctx->buffer != nullptr;
    }
    ctx->bufferCapacity = ctx->bufferLength = ctx->buffer ? QXLOTUS_RECOV_BUFSIZE : 0;
    notes_strlcpy("NOTES", ctx->owner.bsaObjectOwner, sizeof ctx->owner.bsaObjectOwner);
    notes_strlcpy("notes", ctx->owner.appObjectOwner, sizeof ctx->owner.appObjectOwner);
    ctx->recoverTime = options.recoverTime;
    ctx->prefetchLogs = options.prefetchLogs;
    ctx->dbiidMode = options.dbiidMode;
    ctx->numberLogs = options.numberLogs;
    ctx->noNotesInit = options.noNotesInit;
    ctx->linkObjects = options.linkObjects;
    ctx->followLinks = options.followLinks;
    ctx->recoveryType = options.recoveryType;
    ctx->dedupProgress = options.dedupProgress;
    ctx->xbsaDebug = options.xbsaDebug;
    ctx->verbosity = options.verbosity;
}

errinfo *qxlotus_recov_getRecovEnv(qxlotus_recov_t *ctx, char **env, int *count)
{
    const char *fn = "qxlotus_recov_getRecovEnv";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    auto put = [&](const char *name, const char *value) {
        const int rc = setSSEnv(env, name, value, *count);
        if (rc == 0)
            ++*count;
        return rc;
    };
    int rc = 0;
    if (ctx->dryRun && put("QVR_DRYRUN", "TRUE") != 0)
        err = unable("QVR_DRYRUN");
    if (!err && ctx->server && *ctx->server && (rc = put("QVR_SERVER", ctx->server)) != 0)
        err = msg_create(22237, 53000, "We could not set the QX server name with setSSEnv() '%d'",
                         ARGDESC_INT, inttostr(rc));
    if (!err && ctx->client && *ctx->client && (rc = put("QVR_CLIENT", ctx->client)) != 0)
        err = msg_create(22238, 53000, "We could not set the QX client name with setSSEnv() '%d'",
                         ARGDESC_INT, inttostr(rc));
    if (!err && put("QVR_DEDUP_PROGRESS_MONITORING", ctx->dedupProgress ? "TRUE" : "FALSE") != 0)
        err = unable("QVR_DEDUP_PROGRESS_MONITORING");
    if (!err && ctx->recoverPool && *ctx->recoverPool &&
        put("QVR_RECOVER_POOL", ctx->recoverPool) != 0)
        err = msg_create(77479, 53000,
                         "We could not set the recover pool '%s' in the XBSA environment.",
                         ARGDESC_STRING, ctx->recoverPool);
    const tqv_logger_dest_s *file = nullptr;
    for (const tqv_logger_dest_s *d = ctx->logger ? ctx->logger->dests : nullptr; d && !file;
         d = d->next)
        if (d->file_path && *d->file_path)
            file = d;
    if (!err && file) {
        const std::string level = ctx->xbsaDebug ? std::to_string(get_xbsa_level(file->level))
                                                 : "0";
        if (put("QVR_DEBUG_FILE", file->file_path) != 0)
            err = unable("QVR_DEBUG_FILE");
        else if (put("QVR_DEBUG_LEVEL", level.c_str()) != 0)
            err = unable("QVR_DEBUG_LEVEL");
    }
    // Without them the session's calls wait the process's default, which a
    // frozen server holds for a quarter of an hour.
    for (const std::string &d : krix_deadline_settings(ctx->parms)) {
        const size_t eq = d.find('=');
        if (!err && put(d.substr(0, eq).c_str(), d.c_str() + eq + 1) != 0)
            err = unable(d.substr(0, eq).c_str());
    }
    if (!err && ctx->parms)
        add_passthrough(ctx, env, count);
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

errinfo *qxlotus_recov_BSA_open(qxlotus_recov_t *ctx)
{
    const char *fn = "qxlotus_recov_BSA_open";
    tqv_logger_entry_msg(ctx->logger, fn);
    char *env[NOTES_SS_ENV_SLOTS] = {};
    int count = 0;
    errinfo *err = qxlotus_recov_getRecovEnv(ctx, env, &count);
    if (!err) {
        BSA_Handle handle = 0;
        const int rc = BSAInit(&handle, nullptr, &ctx->owner, env);
        if (rc != 0)
            err = xbsa_failure(ctx, 62728, "The call to BSAInit() failed.(%d)", rc);
        else
            ctx->handle = reinterpret_cast<qxbsa_session_t *>(handle);
    }
    freeSSEnv(env, NOTES_SS_ENV_SLOTS);
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

errinfo *qxlotus_recov_BSA_close(qxlotus_recov_t *ctx)
{
    if (!ctx->handle)
        return nullptr;
    const char *fn = "qxlotus_recov_BSA_close";
    tqv_logger_entry_msg(ctx->logger, fn);
    errinfo *err = nullptr;
    const int rc = BSATerminate(reinterpret_cast<BSA_Handle>(ctx->handle));
    if (rc != 0)
        err = xbsa_failure(ctx, 62733, "The call to BSATerminate() failed.(%d)", rc);
    else
        ctx->handle = nullptr;
    tqv_logger_exit_msg_errinfo(ctx->logger, fn, err);
    return err;
}

// Helpers around a backup run: client names, job client, process checks, descriptors, paths.
#include "module/app/krix_runhelp.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/net/qjsocket.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"

namespace {

constexpr size_t PATH_BUF_SIZE = 12288;

// The string parameter as a new text; none when unset, empty or unreadable
// (the error, if any, in *err).
char *get_text(tqv_parms_list_t *parms, const char *name, tqv_error_t *err)
{
    char *text = nullptr;
    *err = tqv_parms_list_get_string(parms, name, &text);
    if (*err) {
        free(text);
        return nullptr;
    }
    return text;
}

bool nonempty(const char *text)
{
    return text && *text;
}

}  // namespace

void da_warn_manual_grp(tqv_logger_t logger, tqv_parms_list_t *parms, int also_print)
{
    char *group = nullptr, *data_pool = nullptr, *log_pool = nullptr;
    int32_t scheduled = 0;
    bool has_log_pool = true;
    tqv_error_t err = nullptr;
    group = get_text(parms, "QVR_GROUP", &err);
    if (!err)
        err = tqv_parms_list_get(parms, "QVR_SCHEDULED_BACKUP", &scheduled);
    if (!err)
        data_pool = get_text(parms, "QVR_DATA_VOLUME_POOL", &err);
    if (!err) {
        log_pool = get_text(parms, "QVR_LOG_VOLUME_POOL", &err);
        if (err && err->code == TQV_ERR_NOT_FOUND) {
            tqv_error_destroy(err);
            err = nullptr;
            has_log_pool = false;
        }
    }
    if (err) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg_level(logger, 3, "%s", text ? text : "da_warn_manual_grp: read error");
        free(text);
        tqv_error_destroy(err);
    } else if (nonempty(group) && !scheduled && !nonempty(data_pool) && !nonempty(log_pool)) {
        errinfo *warning;
        if (!has_log_pool)
            warning = msg_create(
                141069, 52000,
                "Ignoring the %s = %s setting. The %s parameter setting is not supported during "
                "manual backups. Set the %s parameter to direct this backup to a pool other than "
                "Default.\n",
                ARGDESC_STRING, "QVR_GROUP", ARGDESC_GROUP, group, ARGDESC_STRING, "QVR_GROUP",
                ARGDESC_STRING, "QVR_DATA_VOLUME_POOL");
        else
            warning = msg_create(
                139494, 52000,
                "Ignoring the %s = %s setting. The %s parameter setting is not supported during "
                "manual backups. Set the %s or %s parameter to direct this backup to a pool other "
                "than Default.\n",
                ARGDESC_STRING, "QVR_GROUP", ARGDESC_GROUP, group, ARGDESC_STRING, "QVR_GROUP",
                ARGDESC_STRING, "QVR_DATA_VOLUME_POOL", ARGDESC_STRING, "QVR_LOG_VOLUME_POOL");
        msg_post(also_print ? (MSG_STDOUT | MSG_LOG) : MSG_LOG, warning);
        tqv_logger_errinfo_msg_level(logger, 1, warning);
        err_free(warning);
    }
    free(group);
    free(data_pool);
    free(log_pool);
}

void da_update_client_name_from_rap(tqv_parms_list_t *parms)
{
    if (!parms)
        return;
    tqv_error_t err = nullptr;
    char *client = get_text(parms, "QVR_CLIENT", &err);
    if (err || nonempty(client)) {
        tqv_error_destroy(err);
        free(client);
        return;
    }
    free(client);
    DPRINTF(5, "The QVR_CLIENT is not set. Retrieving the client name from RAP.\n");
    char host[256] = "";
    if (!qj_getlocalhost(host, sizeof host) || !qj_inet_isvalidhost(host))
        return;
    char *server = get_text(parms, "QVR_SERVER", &err);
    if (err) {
        tqv_error_destroy(err);
        free(server);
        return;
    }
    if (server && !qj_inet_isvalidhost(server)) {
        free(server);
        server = nullptr;
    }
    if (!server)
        server = qvr_findserver(host, nullptr, 0);
    if (!server) {
        DPRINTF(5, "Unable to get the server name.\n");
        return;
    }
    char *group = get_text(parms, "QVR_GROUP", &err);
    tqv_error_destroy(err);
    err = nullptr;
    char *ssname = get_text(parms, "QVR_SAVESET_NAME", &err);
    tqv_error_destroy(err);
    err = nullptr;
    if (nonempty(group) && nonempty(ssname)) {
        resdb *db = nullptr;
        errinfo *record = qvr_resdb_net(server, &db);
        if (!record && db) {
            resdb *previous = get_clientname_db();
            set_clientname_db(db);
            char *name = clientname(host);
            set_clientname_db(previous);
            if (nonempty(name)) {
                err = tqv_parms_list_set(parms, "QVR_CLIENT", name);
                if (!err)
                    DPRINTF(5, "Set the client name to: '%s'.\n", name);
                tqv_error_destroy(err);
            }
            free(name);
            if (errinfo *closed = db->ops->close(db))
                err_free(closed);
        } else if (record) {
            err_free(record);
        }
    }
    free(group);
    free(ssname);
    free(server);
}

void da_job_update_client_info(const char *client)
{
    errinfo *err = job_add_worker_savejob_jobid(client);
    if (err) {
        DPRINTF(1, "Unable to send the job notification job add message to grprun: %s.\n",
                err->text ? err->text : "");
        err_free(err);
    }
}

int da_check_process_exist(pid_t pid)
{
    if (pid <= 0)
        return 0;
    if (kill(pid, 0) == 0)
        return 1;
    return errno == ESRCH ? 0 : 1;
}

errinfo *get_stdqx_fd(int32_t *nfds, spawn_keepfd **fds)
{
    if (!nfds || !fds)
        return msg_create(84158, 53000,
                          "Unable to retreive Corvane file descriptors: '%s' is NULL.",
                          ARGDESC_STRING, !nfds ? "nfds" : "exfds");
    free(*fds);
    *fds = nullptr;
    *nfds = 0;
    int numbers[3] = {-1, -1, -1};
    const char *env = getenv("QVR_STD_MSG_FD");
    if (env && *env)
        (void)sscanf(env, "%d:%d:%d", &numbers[0], &numbers[1], &numbers[2]);
    int count = 0;
    for (int n : numbers)
        count += n >= 0;
    // One slot at least, so an empty answer is still an array.
    spawn_keepfd *array = static_cast<spawn_keepfd *>(calloc(count ? count : 1, sizeof *array));
    if (!array)
        return msg_create(84159, 53000,
                          "Unable to retreive Corvane file descriptors: Unable to allocate "
                          "memory for '%s'.",
                          ARGDESC_STRING, "exfds");
    int slot = 0;
    for (int n : numbers)
        if (n >= 0)
            array[slot++].fd = n;
    *fds = array;
    *nfds = count;
    return nullptr;
}

errinfo *convertBackupPaths(tqv_parms_list_t *parms)
{
    val *paths = nullptr;
    tqv_error_t err = tqv_parms_list_get(parms, "QVR_BACKUP_PATHS", &paths);
    if (err) {
        errinfo *record = tqv_error_to_errinfo(err);
        tqv_error_destroy(err);
        return record;
    }
    val *converted = nullptr;
    val *tail = nullptr;
    char *buffer = static_cast<char *>(malloc(PATH_BUF_SIZE));
    for (val *v = paths; buffer && v; v = v->next) {
        size_t len = 0;
        buffer[0] = '\0';
        if (qj_ensure_path_encoding(buffer, v->text, PATH_BUF_SIZE, &len) == 0)
            vallist_append(&converted, &tail, buffer);
    }
    free(buffer);
    vallist_free(paths);
    errinfo *record = nullptr;
    if (converted) {
        err = tqv_parms_list_overwrite(parms, "QVR_BACKUP_PATHS", converted);
        if (err) {
            record = tqv_error_to_errinfo(err);
            tqv_error_destroy(err);
        }
        vallist_free(converted);
    }
    return record;
}

char *str_rm(char *text, const char *pattern)
{
    if (!text || !pattern)
        return nullptr;
    char *at = strstr(text, pattern);
    if (!at)
        return nullptr;
    size_t n = strlen(pattern);
    memmove(at, at + n, strlen(at + n) + 1);
    return at;
}

// Preparing and finishing a run over the database's disk backups.
#include "backup/oracle/qxora_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/rmanrun/qxora_backup.h"
#include "backup/oracle/admin/qxora_binfo.h"
#include "backup/oracle/metadata/qxora_md_save.h"
#include "backup/oracle/qxora_backup_list.h"
#include "backup/oracle/qxora_prep.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "liblocal/text/qjencode.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_FILE = 16;
constexpr int CODE_VALUE = 19;
constexpr int BINFO_AREA = 126;
constexpr int INDICATION_WARNING = 10;

bool filled(const char *t)
{
    return t && *t;
}

tqv_error_t connect(qxora_agent_t *a, qxora_binfo_ctx *ctx)
{
    if (tqv_error_t err = qxora_binfo_connect_setup(ctx, a->oracle_home, a->tns_admin, a->nls_lang))
        return err;
    if (filled(a->oracle_user))
        return qxora_binfo_connect(ctx, a->oracle_user, nullptr, a->oracle_sid,
                                   OCI_OS_AUTHENTICATION);
    return qxora_binfo_connect(ctx, a->target_user, a->target_password, a->target_service,
                               OCI_DATABASE_AUTHENTICATION);
}

// The server and client the existing defaults file names; empty when unset
// or unreadable.
void read_defaults(qxora_agent_t *a, const std::string &path, std::string *server,
                   std::string *client, tqv_error_t *err)
{
    static const char fn[] = "qxora_agent_setup_dba_disk_backup";
    tqv_parms_list_t *list = tqv_parms_list_create(a->debug_logger, 0);
    if (!list) {
        *err = tqv_error_create(fn, QXORA_AREA, CODE_FILE);
        return;
    }
    if ((*err = tqv_parms_list_init(list, QXDA_Common_Parms_Defs))) {
        tqv_parms_list_destroy(list);
        return;
    }
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_ORACLE;
    chain.parms = list;
    if (errinfo *record = getConfigFileParms(a->debug_logger, path.c_str(), nullptr, &chain, 0))
        tqv_logger_errinfo_msg(a->debug_logger, record);
    da_parms_list_destroy(chain.next);
    struct Want {
        const char *name;
        std::string *out;
    } const wants[] = {{"QVR_SERVER", server}, {"QVR_CLIENT", client}};
    for (const Want &w : wants) {
        char *value = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_string(list, w.name, &value)) {
            tqv_logger_msg(a->debug_logger, "%s: The %s could not be read from '%s'.", fn, w.name,
                           path.c_str());
            tqv_error_destroy(e);
        }
        *w.out = value ? value : "";
        free(value);
    }
    tqv_parms_list_destroy(list);
}

// A value on its own line inside the block: no line break may end it early
// and no brace may close the block.
bool plain_value(const char *text)
{
    return !text || !strpbrk(text, "\r\n{}");
}

// The new file next to the old one, renamed over it: a reader sees the old
// block or the new one, never half of one.
tqv_error_t write_defaults(qxora_agent_t *a, const std::string &path)
{
    static const char fn[] = "qxora_agent_setup_dba_disk_backup";
    const std::string text = std::string("Oracle") + " {\n" +
                             "QVR_SERVER=" + (a->server ? a->server : "") + "\n" +
                             "QVR_CLIENT=" + (a->client ? a->client : "") + "\n" + "}\n";
    const std::string temp = path + ".new." + std::to_string(getpid());
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && fchmod(fd, 0644) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temp.c_str(), path.c_str()) == 0;
    if (ok)
        return nullptr;
    unlink(temp.c_str());
    return tqv_error_create(fn, QXORA_AREA, CODE_FILE);
}

tqv_error_t prepare_defaults(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_dba_disk_backup";
    if (!plain_value(a->server) || !plain_value(a->client))
        return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 0,
                               "The %s holds a line break or a brace and cannot be written into "
                               "the defaults file.",
                               ARGDESC_STRING, plain_value(a->server) ? "client" : "server");
    const char *res = find_qvrapps_resdir();
    if (!filled(res))
        return tqv_error_create(fn, QXORA_AREA, CODE_FILE);
    const std::string path = std::string(res) + "/" + QXORA_DEFAULTS_FILE;
    if (access(path.c_str(), F_OK) == 0) {
        std::string server, client;
        tqv_error_t err = nullptr;
        read_defaults(a, path, &server, &client, &err);
        if (err)
            return err;
        const bool same = !server.empty() && !client.empty() && a->server && a->client &&
                          strcasecmp(server.c_str(), a->server) == 0 &&
                          strcasecmp(client.c_str(), a->client) == 0;
        const std::string previous = path + ".0";
        if (!same && qj_copyfile(path.c_str(), previous.c_str(), 0) != 0)
            tqv_logger_errinfo_msg(a->logger,
                                   msg_create(92976, 0,
                                              "Failed to copy the existing defaults file path '%s' "
                                              "to '%s'.",
                                              ARGDESC_STRING, path.c_str(), ARGDESC_STRING,
                                              previous.c_str()));
    }
    return write_defaults(a, path);
}

void warn(qxora_agent_t *a, const errinfo *header, const errinfo *detail)
{
    tqv_logger_errinfo_msg(a->logger, header);
    if (errinfo *posted = job_worker_errinfo_indication(
            stderr, "krixsave", static_cast<job_indication_severity_t>(INDICATION_WARNING), header))
        msg_post(2, posted);
    tqv_logger_errinfo_msg(a->debug_logger, detail);
    tqv_report_warning_to_jobsdb(detail, 2, "krixsave");
}

}  // namespace

tqv_error_t qxora_agent_check_dba_disk_backup(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_check_dba_disk_backup";
    tqv_logger_entry_msg(a->debug_logger, fn);
    qxora_binfo_ctx *ctx = qxora_binfo_create(a->debug_logger);
    if (!ctx) {
        tqv_error_t err = tqv_error_create(fn, BINFO_AREA, CODE_NOMEM);
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        return err;
    }
    tqv_error_t err = connect(a, ctx);
    if (!err) {
        char *name = nullptr;
        err = qxora_agent_get_database_info(ctx, &name);
        if (!err) {
            free(a->database_name);
            a->database_name = name;
        }
    }
    if (!err)
        err = qxora_agent_check_fra_status(ctx);
    qxora_binfo_destroy(ctx);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_setup_dba_disk_backup(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_dba_disk_backup";
    if (!a->dba_disk_backup)
        return nullptr;
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = qxora_agent_check_dba_disk_backup(a);
    if (!err)
        err = prepare_defaults(a);
    if (!err)
        err = qxora_agent_setup_backup_piece_file(a);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_run_default_disk(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_run_default_disk";
    tqv_logger_entry_msg(a->debug_logger, fn);
    free(a->rman_script_path);
    a->rman_script_path = nullptr;
    if (a->rman_script) {
        qxora_RMAN_script_destroy(a->rman_script);
        free(a->rman_script);
        a->rman_script = nullptr;
    }
    // The commands are ours: a generated file even when the backup ran the
    // user's own script.
    tqv_error_t err = tqv_parms_list_set(a->parms, "QVR_RMAN_SCRIPT",
                                         "CONFIGURE DEFAULT DEVICE TYPE TO DISK;\n");
    if (!err)
        err = qxora_agent_generate_rman_script(a);
    if (!err) {
        tqv_logger_msg_level(a->debug_logger, 5,
                             "*** Starting RMAN session to CONFIGURE DEFAULT DEVICE TO DISK ***");
        err = qxora_agent_start_rman(a, 1);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_finish_disk_backup(qxora_agent_t *a, int rman_failed,
                                           tqv_error_t (*crosscheck)(qxora_agent_t *))
{
    static const char fn[] = "qxora_agent_finish_disk_backup";
    int found = 0;
    tqv_error_t result = qxora_agent_write_backup_metadata(a, &found);
    if (rman_failed) {
        tqv_error_destroy(result);
        result = nullptr;
        if (tqv_error_t reset = qxora_agent_run_default_disk(a)) {
            tqv_logger_i18n_msg(a->logger, reset);
            tqv_error_destroy(reset);
        }
    } else if (!result) {
        tqv_error_t checked = found && crosscheck ? crosscheck(a) : nullptr;
        if (checked || !found) {
            errinfo *header =
                found ? msg_create(92951, 2,
                                   "WARNING: Backup crosscheck failed with the following error "
                                   "message: ")
                      : msg_create(100997, 2,
                                   "WARNING: Retrieving metadata failed with the following error "
                                   "message: ");
            errinfo *detail =
                found
                    ? tqv_error_to_errinfo(checked)
                    : msg_create(92952, 2, "Unable to find any Oracle disk backups on the system.");
            warn(a, header, detail);
        } else {
            tqv_logger_msg_level(a->debug_logger, 5, "%s: The backup crosscheck run successfully.",
                                 fn);
        }
        tqv_error_destroy(checked);
    }
    qxora_agent_dump_krixpieceinfo_output(a);
    return result;
}

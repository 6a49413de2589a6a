// The probe base: backup parameters from the client resource and its
// configuration file, the probe job's registration and end, and DB2Probe.
#include "probe/probe.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_strutil.h"
#include "probe/db2probe.h"
#include "probe/ifmxprobe.h"
#include "probe/lotusprobe.h"
#include "probe/oraprobe.h"
#include "probe/sybprobe.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/restext.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Consumes e: it is converted, then destroyed. Null means success and stays null, and a conversion
// without text is replaced by message 73556.
errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

// The probe list's text of name; "" when unset.
std::string text_of(tqv_parms_list_t *list, const char *name, errinfo **err)
{
    // The list hands out a heap text, freed here once it is in the string. *err is written only on
    // failure, so callers chain several reads by testing err before the next one.
    char *v = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(list, name, &v)) {
        *err = from_tqv(e);
        return "";
    }
    std::string s = v ? v : "";
    free(v);
    return s;
}

}  // namespace

// Both pointers are kept without a copy, so the list and the logger must outlive the object.
Probe::Probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms)
    : probe_parms_(probe_parms), logger_(logger)
{}

Probe::~Probe()
{
    // The list and the logger stay the caller's; the pointers are dropped and nothing is freed.
    probe_parms_ = nullptr;
    logger_ = nullptr;
}

errinfo *Probe::initBackupParms(tqv_parms_list_t **list)
{
    tqv_logger_entry_msg(logger_, "Probe::initBackupParms");
    *list = tqv_parms_list_create(logger_, 0);
    errinfo *err = nullptr;
    if (!*list) {
        err = msg_create(72576, 53000, "The parameter list could not be initialized.\n");
    } else if (tqv_error_t e = tqv_parms_list_init(*list, QXDA_Common_Parms_Defs)) {
        err = from_tqv(e);
        // Destroyed and set to null together, because runProbe passes whatever *list holds to its
        // own cleanup, also after a failure here.
        tqv_parms_list_destroy(*list);
        *list = nullptr;
    }
    tqv_logger_exit_msg_errinfo(logger_, "Probe::initBackupParms", err);
    return err;
}

// Finds the client resource by server, client, group and save set name from the given list, and
// insists that it has every attribute named in wanted. On success the caller frees *out with
// reslist_free; on failure *out is null.
errinfo *Probe::queryResDB(tqv_parms_list_t *list, attr *wanted, reslist **out)
{
    tqv_logger_entry_msg(logger_, "Probe::queryResDB");
    *out = nullptr;
    errinfo *err = nullptr;
    const std::string server = text_of(list, "QVR_SERVER", &err);
    const std::string client = err ? "" : text_of(list, "QVR_CLIENT", &err);
    const std::string group = err ? "" : text_of(list, "QVR_GROUP", &err);
    const std::string ssname = err ? "" : text_of(list, "QVR_SAVESET_NAME", &err);
    resdb *db = nullptr;
    if (!err)
        err = qvr_resdb_net(server.c_str(), &db);
    if (!err) {
        attr *query = nullptr;
        attrlist_add(&query, "type", "QVR client");
        attrlist_add(&query, "name", client.c_str());
        attrlist_add(&query, "protection group list", group.c_str());
        attrlist_add(&query, "save set", ssname.c_str());
        err = resdb_query(db, query, wanted, 1, out);
        attrlist_free(query);
    }
    if (!err && !*out)
        err = msg_create(66069, 53000, "The QVR client resource for %s could not be located.",
                         ARGDESC_HOST, client.c_str());
    // Looks at the first resource found. An attribute that is there without a value passes, so
    // callers have to check the values themselves.
    for (const attr *w = wanted; !err && w; w = w->next)
        if (!attrlist_find((*out)->res.attrs, w->name))
            err = msg_create(66070, 53000,
                             "The QVR client resource for %s does not have '%s' attribute.",
                             ARGDESC_HOST, client.c_str(), ARGDESC_ATTRIBUTE, w->name);
    // The database is closed on the failure paths too. A close error is returned only when nothing
    // failed earlier, so it does not hide the first cause.
    if (db)
        if (errinfo *c = db->ops->close(db); c && !err)
            err = c;
    // Also reached when just the close failed: the result is then given up, which keeps the rule
    // that an error comes with a null *out.
    if (err && *out) {
        reslist_free(*out);
        *out = nullptr;
    }
    tqv_logger_exit_msg_errinfo(logger_, "Probe::queryResDB", err);
    return err;
}

// Splits the client's backup command into arguments and copies the value of its first -z option
// into *name, which the caller frees. A command without -z is no error and leaves *name null.
// config_file_ records the find for getBackupConfigParms.
errinfo *Probe::getConfigFileName(char **name)
{
    tqv_logger_entry_msg(logger_, "Probe::getConfigFileName");
    *name = nullptr;
    attr *wanted = nullptr;
    attrlist_add(&wanted, "backup command", nullptr);
    reslist *found = nullptr;
    errinfo *err = queryResDB(probe_parms_, wanted, &found);
    attrlist_free(wanted);
    const attr *command = err ? nullptr : attrlist_find(found->res.attrs, "backup command");
    if (!err && (!command || !command->values || !*command->values->text))
        err = msg_create(75492, 53000,
                         "The backup command is emtpy. Set the client resource correctly and try "
                         "again.");
    if (!err) {
        int32_t argc = 0;
        char **argv = nullptr;
        if (tqv_error_t e = tqv_string_to_argv(command->values->text, &argc, &argv)) {
            err = from_tqv(e);
        } else {
            // The options are the backup driver's; only -z matters here.
            optarg = nullptr;
            // getopt keeps its position in globals shared by the whole process, so scanning has to
            // be set back to the first argument here, and again after the loop for whoever uses
            // getopt next.
            optind = 1;
            opterr = 0;
            int c;
            // The other options must be listed with their colons, or their values could be read as
            // options. In "-bxz f" the "b:" makes "xz" the value of b; without the colon, z would
            // count as an option and f as the file.
            while (
                (c = getopt(argc, argv,
                            "A:BD:EF:I:LN:O:T:U:W:a:b:c:e:f:g:hik:l:m:no:qs:t:vw:xy:z:CH:P:XZ")) !=
                -1)
                if (c == 'z' && optarg) {
                    *name = strdup(optarg);
                    config_file_ = 1;
                    break;
                }
            optind = 1;
            free_argv(argv, argc);
        }
    }
    // Freed last, because command points into this result and is read until the split is done.
    reslist_free(found);
    tqv_logger_exit_msg_errinfo(logger_, "Probe::getConfigFileName", err);
    return err;
}

// Reads the file named by -z into app_parms. Without such a file it does nothing and returns null,
// and the "backup config" attribute is used instead.
errinfo *Probe::getConfigFileParms(da_parms_list_t *app_parms)
{
    tqv_logger_entry_msg(logger_, "Probe::getConfigFileParms");
    char *file = nullptr;
    errinfo *err = getConfigFileName(&file);
    if (!err && file) {
        const std::string ssname = text_of(probe_parms_, "QVR_SAVESET_NAME", &err);
        // The leading :: is needed, as the member of the same name hides the global function. An
        // empty save set name is passed as null.
        if (!err)
            err = ::getConfigFileParms(logger_, file, ssname.empty() ? nullptr : ssname.c_str(),
                                       app_parms, 1);
    }
    free(file);
    tqv_logger_exit_msg_errinfo(logger_, "Probe::getConfigFileParms", err);
    return err;
}

// Parses the client's "backup config" attribute into app_parms->resources, unless a -z file was
// found. It must run after getConfigFileParms, which sets config_file_ on the way.
errinfo *Probe::getBackupConfigParms(da_parms_list_t *app_parms)
{
    if (config_file_ == 1)
        return nullptr;
    tqv_logger_entry_msg(logger_, "Probe::getBackupConfigParms");
    attr *wanted = nullptr;
    attrlist_add(&wanted, "backup config", nullptr);
    reslist *found = nullptr;
    errinfo *err = queryResDB(probe_parms_, wanted, &found);
    attrlist_free(wanted);
    if (!err) {
        std::string buffer;
        const attr *config = attrlist_find(found->res.attrs, "backup config");
        // A blank line after each value keeps the end of one from running into the start of the
        // next when the joined text is parsed.
        for (const val *v = config ? config->values : nullptr; v; v = v->next)
            buffer.append(v->text).append("\n\n");
        if (!buffer.empty()) {
            // The cursor points into buffer, which must stay unchanged while the parser moves
            // through it.
            const char *cursor = buffer.c_str();
            int line = 0, column = 0;
            err = reslist_parsebuf(&cursor, &line, &column, &app_parms->resources);
        }
    }
    reslist_free(found);
    tqv_logger_exit_msg_errinfo(logger_, "Probe::getBackupConfigParms", err);
    return err;
}

// Gathers the parameters, lets prepare adjust them or register the job, then calls the probe
// function. The first error skips the remaining steps but not the cleanup. fn sets the exit code
// and the state, so an earlier failure leaves both as the caller had them.
errinfo *Probe::runProbe(uint32_t app_type, probe_function_t fn, int *exit_code, char **new_state,
                         int argc, char **argv, errinfo *(*prepare)(Probe *, da_parms_list_t *))
{
    // Zeroed so that the cleanup at the end does not meet undefined pointers when an early step
    // fails.
    da_parms_list_t app_parms{};
    app_parms.app_type = app_type;
    errinfo *err = initBackupParms(&app_parms.parms);
    if (!err)
        err = getConfigFileParms(&app_parms);
    if (!err)
        err = getBackupConfigParms(&app_parms);
    if (!err && prepare)
        err = prepare(this, &app_parms);
    if (!err)
        err = fn(logger_, probe_parms_, &app_parms, exit_code, new_state, argc, argv);
    tqv_parms_list_destroy(app_parms.parms);
    reslist_free(app_parms.resources);
    return err;
}

// Registers this process as a probe job at the server. job_registered_ becomes true only on
// success; abandonJob relies on it to know whether there is a job to end.
errinfo *Probe::setupJob()
{
    tqv_logger_entry_msg(logger_, "Probe::setupJob");
    errinfo *err = nullptr;
    const std::string server = text_of(probe_parms_, "QVR_SERVER", &err);
    const std::string client = err ? "" : text_of(probe_parms_, "QVR_CLIENT", &err);
    errinfo *e = err ? nullptr
                     : job_worker_init(server.c_str(), client.c_str(), PROBE_JOB_TYPE, 0,
                                       "krixprobe");
    if (e)
        // The daemon's own text rarely names the server it could not reach.
        err = msg_create(0, 53000,
                         "The probe job could not be registered at the backup server %s: %s",
                         ARGDESC_HOST, server.c_str(), ARGDESC_ERRSTR, e->text ? e->text : "");
    else if (!err)
        job_registered_ = true;
    tqv_logger_exit_msg_errinfo(logger_, "Probe::setupJob", err);
    return err;
}

// Sends the state first and ends the job second, since the state belongs to the running job. If
// sending fails, job_worker_end is not called.
errinfo *Probe::endJob(int exit_code, const char *state)
{
    tqv_logger_entry_msg(logger_, "Probe::endJob");
    qvr_t *t = get_qvr_t_varp();
    attr *list = nullptr;
    attrlist_add(&list, "state", state);
    errinfo *err = job_send_attrlist(t->ssnchn, t->jobid, 0, list, 0);
    attrlist_free(list);
    if (!err) {
        attr *completion = nullptr;
        // Exit code 0 gives "succeeded" with severity 10. Any other code gives "failed" with 50,
        // including the 1 by which the Oracle probe says that no backup is due.
        const char *status = exit_code == 0 ? "succeeded" : "failed";
        attrlist_add(&completion, "completion status", status);
        attrlist_add(&completion, "completion severity", exit_code == 0 ? "10" : "50");
        tqv_logger_msg_level(logger_, 3, "%s: completion_status: %s", "Probe::endJob", status);
        // The job's exit is the status the process ends with (-1 is 255).
        err = job_worker_end(static_cast<uint32_t>(exit_code) & 0xff, completion);
        attrlist_free(completion);
    }
    if (err) {
        // As at the registration: the server is what the caller needs named.
        errinfo keep{};
        // The text is copied so that building the new message does not depend on the old one; the
        // copy is freed once the message exists.
        err_dup2(err, &keep);
        const std::string server = krix_parm_text(probe_parms_, "QVR_SERVER");
        err = msg_create(0, 53000, "The probe job could not be ended at the backup server %s: %s",
                         ARGDESC_HOST, server.c_str(), ARGDESC_ERRSTR, keep.text ? keep.text : "");
        err_free(&keep);
    }
    tqv_logger_exit_msg_errinfo(logger_, "Probe::endJob", err);
    return err;
}

// Ends a registered job as failed with status 255 and without sending a state, for a run that has
// no result to report. Without a registered job it does nothing, so it may be called after a
// failed setupJob.
errinfo *Probe::abandonJob()
{
    if (!job_registered_)
        return nullptr;
    attr *completion = nullptr;
    attrlist_add(&completion, "completion status", "failed");
    attrlist_add(&completion, "completion severity", "50");
    tqv_logger_msg_level(logger_, 3, "%s: completion_status: %s", "Probe::abandonJob", "failed");
    errinfo *err = job_worker_end(255, completion);
    attrlist_free(completion);
    return err;
}

errinfo *DB2Probe::launch(int *exit_code, char **new_state, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "DB2Probe::launch");
    errinfo *err = runProbe(KRIX_APP_DB2, libdb2_probe, exit_code, new_state, argc, argv);
    tqv_logger_exit_msg_errinfo(logger_, "DB2Probe::launch", err);
    return err;
}

// libifmx_probe takes no argv, so a small lambda drops that argument to fit the common probe
// function type. It captures nothing, which lets it convert to a plain function pointer.
errinfo *IfmxProbe::launch(int *exit_code, char **new_state, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "IfmxProbe::launch");
    errinfo *err = runProbe(
        KRIX_APP_INFORMIX,
        [](tqv_logger_t logger, tqv_parms_list_t *probe_parms, da_parms_list_t *app_parms,
           int *code, char **state, int count,
           char **) { return libifmx_probe(logger, probe_parms, app_parms, code, state, count); },
        exit_code, new_state, argc, argv);
    tqv_logger_exit_msg_errinfo(logger_, "IfmxProbe::launch", err);
    return err;
}

bool ChildProbe::isChild()
{
    int64_t child = 0;
    // An error while reading the parameter is discarded and child stays 0, so the process then
    // counts as not being a child.
    if (tqv_error_t e = tqv_parms_list_get(probe_parms_, "PROBE_CHILD", &child))
        tqv_error_destroy(e);
    return child != 0;
}

// A process that is not the child registers no job and reports success. endJob makes the same
// test, so a job is ended only where it could have been registered.
errinfo *ChildProbe::setupJob()
{
    return isChild() ? Probe::setupJob() : nullptr;
}

errinfo *ChildProbe::endJob(int exit_code, const char *state)
{
    return isChild() ? Probe::endJob(exit_code, state) : nullptr;
}

errinfo *LotusProbe::launch(int *exit_code, char **new_state, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "LotusProbe::launch");
    errinfo *err = runProbe(KRIX_APP_LOTUS, liblotus_probe, exit_code, new_state, argc, argv);
    tqv_logger_exit_msg_errinfo(logger_, "LotusProbe::launch", err);
    return err;
}

// Job registration is part of the prepare step here, so it happens after the parameters are read
// and before libora_probe runs.
errinfo *OraProbe::launch(int *exit_code, char **new_state, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "OraProbe::launch");
    // Kept in the object because the prepare function has no argv parameter and, as a plain
    // function pointer, cannot capture one.
    argv_ = argv;
    errinfo *err = runProbe(KRIX_APP_ORACLE, libora_probe, exit_code, new_state, argc, argv,
                            [](Probe *self, da_parms_list_t *app_parms) -> errinfo * {
                                OraProbe *p = static_cast<OraProbe *>(self);
                                // Must come before setupJob: a restart runs the program from the
                                // beginning, and a job registered earlier would be left behind and
                                // registered a second time.
                                qxora_probe_restart_for_libpath(p->logger_, p->probe_parms_,
                                                                app_parms, p->argv_);
                                // The Probe:: qualifier calls the base registration directly,
                                // whatever setupJob the derived class may have.
                                return p->Probe::setupJob();
                            });
    tqv_logger_exit_msg_errinfo(logger_, "OraProbe::launch", err);
    return err;
}

// Puts the probe's own server and client over the values in the backup list. The first failure
// stops further writes and is returned.
errinfo *SybProbe::setQVRParms(da_parms_list_t *app_parms)
{
    errinfo *err = nullptr;
    for (const char *name : {"QVR_SERVER", "QVR_CLIENT"})
        if (!err)
            err = from_tqv(tqv_parms_list_overwrite(app_parms->parms, name,
                                                    krix_parm_text(probe_parms_, name).c_str()));
    return err;
}

errinfo *SybProbe::launch(int *exit_code, char **new_state, int argc, char **argv)
{
    tqv_logger_entry_msg(logger_, "SybProbe::launch");
    errinfo *err = runProbe(KRIX_APP_SYBASE, sybprobe_run, exit_code, new_state, argc, argv,
                            [](Probe *self, da_parms_list_t *app_parms) -> errinfo * {
                                // Without parsed resources there is nothing to merge, and the list
                                // stays as initBackupParms made it.
                                if (!app_parms->resources)
                                    return nullptr;
                                // The order matters: the configured parameters go in first, then
                                // setQVRParms overwrites server and client, so the probe's values
                                // win over those from the configuration.
                                errinfo *e = add_app_parmlist(0, KRIX_APP_SYBASE, app_parms->parms);
                                return e ? e
                                         : static_cast<SybProbe *>(self)->setQVRParms(app_parms);
                            });
    tqv_logger_exit_msg_errinfo(logger_, "SybProbe::launch", err);
    return err;
}

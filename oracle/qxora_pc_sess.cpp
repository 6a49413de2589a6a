// The proxy-copy session: start-up and version negotiation with the
// snapshot service, the object lists, validation, the bounded status wait
// with the post-processing command, the end and the destruction.
#include "oracle/qxora_pc_sess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/util/tqv_strutil.h"
#include "oracle/qxora_appkey.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_sbt.h"
#include "oracle/qxora_spawn.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/lib/snap/snap_list.h"

namespace {

const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

tqv_error_t raise(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, QXORAPC_AREA_SESS, code, msgnum, text);
}

tqv_error_t raise_d(const char *fn, int64_t code, int msgnum, const char *format, int d)
{
    return tqv_error_raise(fn, QXORAPC_AREA_SESS, code, msgnum, format, ARGDESC_INT, inttostr(d));
}

void free_argv(char **argv)
{
    if (!argv)
        return;
    for (char **a = argv; *a; ++a)
        free(*a);
    free(argv);
}

// The service's explanation of a session-wide failure: its record (RUV 5)
// or the pb_error text.
errinfo *session_error(qxorapc_sess_t *s, std::string &text)
{
    if (s->ruv_version > 4) {
        errinfo *rec = msg_get_next_errinfo();
        if (rec && pb_error_info(s->ruv_handle, rec) == 0 && rec->text && *rec->text)
            return rec;
        return msg_create(
            66892, 0, "We could not retrieve the reason for the failure from the Snapvane module.");
    }
    char buf[PB_TEXT_SIZE] = {};
    text = pb_error(s->ruv_handle, buf) == 0 && buf[0] ? buf : "NULL";
    return nullptr;
}

tqv_error_t service_failure(qxorapc_sess_t *s, const char *fn, int64_t area, int64_t code,
                            int msgnum, const char *format, const char *log_format)
{
    std::string text;
    errinfo *rec = session_error(s, text);
    if (rec) {
        tqv_logger_errinfo_msg(s->logger, rec);
        return tqv_error_from_errinfo(fn, area, code, rec);
    }
    tqv_logger_msg(s->logger, log_format, fn, text.c_str());
    return tqv_error_raise(fn, area, code, msgnum, format, ARGDESC_STRING, text.c_str());
}

tqv_error_t string_parm(qxorapc_sess_t *s, const char *name, char **out)
{
    *out = nullptr;
    return qxora_parms_get(s->parms, name, out);
}

}  // namespace

// ---- life ------------------------------------------------------------------

qxorapc_sess_t *qxorapc_sess_create(tqv_logger_t logger)
{
    auto *s = static_cast<qxorapc_sess_t *>(calloc(1, sizeof(qxorapc_sess_t)));
    if (s)
        s->logger = logger;
    return s;
}

tqv_error_t qxorapc_sess_check(const qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_check";
    if (!s)
        return raise(fn, 15, 24397, "The QXORAPC session handle is NULL.");
    if (s->state == 0)
        return raise(fn, 3, 24423, "The QXORAPC session has not been initialized.");
    if (s->op != 1 && s->op != 2)
        return raise_d(fn, 3, 24424, "The QXORAPC session type is invalid: %d", s->op);
    if (!s->parms)
        return raise(fn, 3, 24425, "The QXORAPC session environment was not set.");
    if (!s->server || !*s->server)
        return raise(fn, 3, 24426, "The QX server is set to NULL.");
    if (!s->client || !*s->client)
        return raise(fn, 3, 116863, "The client is set to NULL.");
    return nullptr;
}

tqv_error_t qxorapc_sess_init(qxorapc_sess_t *s, int32_t op, qxora_parms_t *parms,
                              qxorapc_object_id_t *generator)
{
    static const char fn[] = "qxorapc_sess_init";
    if (!s)
        return raise(fn, 13, 24397, "The QXORAPC session handle is NULL.");
    tqv_logger_entry_msg(s->logger, fn);
    if (op != 1 && op != 2)
        return raise_d(fn, 13, 24398, "The RUV API operation specified is invalid: %d", op);
    if (s->state != 0)
        return raise_d(
            fn, 505, 24399,
            "The QXORAPC session is not in the uninitialized state.  It cannot be initialized: %d",
            s->state);
    s->parms = parms;
    char *server = nullptr;
    if (tqv_error_t err = string_parm(s, "QVR_SERVER", &server))
        return err;
    if (!server || !*server) {
        free(server);
        return tqv_error_raise(fn, 100, 123, 24464, "The QVR server name could not be determined.");
    }
    s->server = server;
    char *client = nullptr;
    tqv_error_t err = string_parm(s, "QVR_CLIENT", &client);
    if (err || !client || !*client) {
        tqv_error_destroy(err);
        free(client);
        return tqv_error_raise(fn, 100, 123, 116862, "The client name could not be determined.");
    }
    s->client = client;
    s->qxorapc_object_id = generator;
    s->op = op;
    if (op == 1) {
        char *name = nullptr;
        if ((err = string_parm(s, "QVR_SAVESET_NAME", &name)))
            return err;
        const bool bad = name && strncasecmp(name, "RMAN:", 5) == 0 && strncmp(name, "RMAN:", 5);
        if (bad) {
            err = tqv_error_raise(
                fn, 105, 2, 24402,
                "The RMAN prefix 'RMAN:' must not contain lower case characters:\n\t%s",
                ARGDESC_STRING, name);
            free(name);
            return err;
        }
        free(name);
    }
    if ((err = qxora_parms_set(parms, "APPLICATION_MODE", "oracle")))
        return err;
    qxorapc_load_settings();
    s->state = 1;
    return nullptr;
}

namespace {

tqv_error_t ruv_init(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_ruv_init";
    qvr_backup_server_type_set(get_backup_server_type());
    tqv_logger_msg(s->logger, "%s: Calling pb_version().", fn);
    int range[2] = {};
    const int rc = pb_version(range);
    if (rc != 0) {
        tqv_logger_msg(s->logger, "%s: The pb_version() call failed with: %d", fn, rc);
    } else {
        tqv_logger_msg(s->logger, "%s: pb_version returned version range: %d - %d", fn, range[0],
                       range[1]);
        if (range[0] <= 1)
            return tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 503, 116864,
                "The BRCAPI version %d is outside the range supported by the RUV service: %d - %d",
                ARGDESC_INT, inttostr(2), ARGDESC_INT, inttostr(range[0]), ARGDESC_INT,
                inttostr(range[1]));
        s->ruv_version = range[1] > 4 ? 5 : 2;
        tqv_logger_msg(s->logger, "%s: The RUV version for this session: %d", fn, s->ruv_version);
    }
    tqv_logger_msg(s->logger, "%s: Calling pb_init()", fn);
    const int init = pb_init(&s->ruv_handle, s->ruv_version, nullptr, 0, s->parms->proxy_attrs);
    if (init == PBCS_RC_INVALID_VERSION) {
        tqv_logger_msg(s->logger, "%s: pb_init() failed with (%d): invalid BRCAPI version", fn,
                       init);
        return raise_d(fn, 503, 24429, "pb_init() failed with (%d): invalid BRCAPI version", init);
    }
    if (init != 0) {
        tqv_logger_msg(s->logger, "%s: pb_init() failed with (%d)", fn, init);
        return raise_d(fn, 501, 24430, "pb_init() failed with: %d", init);
    }
    return nullptr;
}

}  // namespace

tqv_error_t qxorapc_sess_open_backup(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_open_backup";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (s->state != 1)
        return raise_d(
            fn, 505, 24403,
            "The QXORAPC session is not in the initialize state.  It cannot be opened: %d",
            s->state);
    if (tqv_error_t err = qxora_parms_set(s->parms, "QVR_BACKUP_LEVEL", "full"))
        return err;
    char *cmd = nullptr;
    if (tqv_error_t err = string_parm(s, "QVR_SNAPSHOT_POSTCMD", &cmd))
        return err;
    if (cmd && *cmd) {
        tqv_logger_msg(s->logger, "The postprocessing snapshot script is provided:%s", cmd);
        int32_t argc = 0;
        char **argv = nullptr;
        tqv_error_t err = tqv_string_to_argv(cmd, &argc, &argv);
        free(cmd);
        if (err)
            return err;
        if (!argv || !argv[0] || !*argv[0]) {
            // Nothing to run: logged, and the copy goes on without one.
            errinfo *m = msg_create(78187, 0,
                                    "The postprocessing snapshot script path is not valid.");
            tqv_logger_errinfo_msg(s->logger, m);
            msg_free(m);
            free_argv(argv);
        } else if (access(argv[0], X_OK) != 0) {
            char user[256] = {};
            getusername(user, sizeof user);
            err = tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 13, 78341,
                "The postprocessing snapshot script path does not exist or the user '%s' does not have the execute permission on the script path:%s",
                ARGDESC_STRING, user, ARGDESC_STRING, argv[0]);
            free_argv(argv);
            return err;
        } else {
            s->snap_postcmd_argv = argv;
        }
    } else {
        free(cmd);
    }
    if (tqv_error_t err = ruv_init(s))
        return err;
    s->state = 2;
    s->op = 1;
    return nullptr;
}

tqv_error_t qxorapc_sess_open_restore(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_open_restore";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    const char *order = attrlist_getvalue(s->parms->proxy_attrs, "RESTORE_TYPE_ORDER");
    if (order) {
        std::string lower = order;
        for (char &c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower.find("force") != std::string::npos)
            return raise(
                fn, 123, 145318,
                "Forced rollbacks are not supported. Change the RESTORE_TYPE_ORDER setting.");
        if (lower.find("rollback") != std::string::npos)
            s->rollback_requested = 1;
    }
    if (errinfo *e = job_worker_init(s->server, s->client, 3, 0, qxora_get_app_name())) {
        (void)e;
        tqv_logger_msg(
            s->logger,
            "A connection to a jobs daemon could not be made.  Falling back to pre-7.3.2 functionality.");
    } else {
        char id[16] = {};
        if (jobid_to_str(get_Qvrjobid(), id, sizeof id)) {
            attrlist_set(&s->parms->proxy_attrs, "QVR_PARENT_JOBID", id);
            tqv_logger_msg(s->logger, "The job id used for proxy restore: %s", id);
        } else {
            tqv_logger_msg(
                s->logger,
                "The job id could not be obtained.  Falling back to pre-7.3.2 functionality.");
        }
    }
    if (tqv_error_t err = ruv_init(s))
        return err;
    s->state = 2;
    s->op = 2;
    return nullptr;
}

tqv_error_t sbtpc_qxorapc_sess_startup(qxorapc_sess_t **session, tqv_logger_t logger, int32_t op,
                                       qxora_parms_t *parms, qxorapc_object_id_t *generator)
{
    static const char fn[] = "sbtpc_qxorapc_sess_startup";
    qxorapc_sess_t *s = qxorapc_sess_create(logger);
    if (!s)
        return tqv_error_create(fn, 110, TQV_ERR_NOMEM);
    *session = s;
    if (tqv_error_t err = qxorapc_sess_init(s, op == 1 ? 1 : 2, parms, generator))
        return err;
    tqv_error_t err = op == 1 ? qxorapc_sess_open_backup(s) : qxorapc_sess_open_restore(s);
    if (!err)
        qxorapc_sess_dump(s, logger, 9);
    return err;
}

// ---- lists -----------------------------------------------------------------

tqv_error_t qxorapc_sess_add_sbtpc_object(qxorapc_sess_t *s, sbtpc_object_t *o)
{
    static const char fn[] = "qxorapc_sess_add_sbtpc_object";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (!o)
        return raise(fn, 13, 24405, "The SBTPC object is NULL.");
    if (s->state != 2)
        return raise_d(
            fn, 505, 24406,
            "The QXORAPC session is not in the open state.  SBTPC objects cannot be added to the session: %d",
            s->state);
    if (o->op != s->op)
        return tqv_error_raise(
            fn, QXORAPC_AREA_SESS, 506, 24407,
            "The SBTPC object has been initialized for a type %d operation and the QXORAPC session has been initialized for a type %d operation.",
            ARGDESC_INT, inttostr(o->op), ARGDESC_INT, inttostr(s->op));
    for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next)
        if (p->os_file_name && o->os_file_name && !strcasecmp(p->os_file_name, o->os_file_name))
            return tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 500, 31659,
                "The OS file name has been specified multiple times by Oracle: %s", ARGDESC_STRING,
                or_null(o->mbs_os_file_name));
    o->next = nullptr;
    if (s->sbtpc_object_list_end)
        s->sbtpc_object_list_end->next = o;
    else
        s->sbtpc_object_list_head = o;
    s->sbtpc_object_list_end = o;
    return nullptr;
}

namespace {

template <typename Match>
tqv_error_t find(qxorapc_sess_t *s, sbtpc_object_t **out, Match match)
{
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (!out)
        return raise("qxorapc_sess_get_object", 13, 24409, "The sbtpc_object_pp pointer is NULL.");
    *out = nullptr;
    for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next)
        if (match(p)) {
            *out = p;
            break;
        }
    return nullptr;
}

}  // namespace

tqv_error_t qxorapc_sess_get_object_by_name(qxorapc_sess_t *s, const char *name,
                                            sbtpc_object_t **out)
{
    return find(s, out, [&](const sbtpc_object_t *p) {
        return name && p->os_file_name && !strcmp(p->os_file_name, name);
    });
}

tqv_error_t qxorapc_sess_get_object_by_backup_name(qxorapc_sess_t *s, const char *name,
                                                   sbtpc_object_t **out)
{
    return find(s, out, [&](const sbtpc_object_t *p) {
        return name && p->backup_file_name && !strcmp(p->backup_file_name, name);
    });
}

tqv_error_t qxorapc_sess_get_object_by_id(qxorapc_sess_t *s, uint64_t handle, sbtpc_object_t **out)
{
    if (tqv_error_t err = find(s, out,
                               [&](const sbtpc_object_t *p) { return p->object_id == handle; }))
        return err;
    if (!*out)
        return tqv_error_raise("qxorapc_sess_get_object_by_id", QXORAPC_AREA_SESS, 13, 24410,
                               "There was no 'sbtpcquery' call for object: %d", ARGDESC_LONG,
                               longtostr(static_cast<long>(handle)));
    return nullptr;
}

tqv_error_t qxorapc_sess_check_backup_name_collision(qxorapc_sess_t *s, const char *name)
{
    static const char fn[] = "qxorapc_sess_check_backup_name_collision";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (!name || !*name)
        return raise(fn, 13, 34393, "The backup piece name of the object is NULL.");
    for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next)
        if (p->backup_file_name && !strcmp(p->backup_file_name, name))
            return tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 504, 31660,
                "This backup piece name is already used in the SBTPC session: %s", ARGDESC_STRING,
                name);
    return nullptr;
}

tqv_error_t qxorapc_sess_add_pb_object_t(qxorapc_sess_t *s, const pb_object_t *obj)
{
    static const char fn[] = "qxorapc_sess_add_pb_object_t";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (!obj)
        return raise(fn, 13, 24412, "The RUV object is NULL.");
    for (pb_objectlist_t *n = s->pb_object_head; n; n = n->next)
        if (n->object && n->object->object_id == obj->object_id)
            return tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 3, 24413,
                "Cannot insert %s(id: %d) into RUV object list.\n\tObject with the same RUV ID already exists: %s(id: %d)",
                ARGDESC_STRING, or_null(obj->object_name), ARGDESC_INT, inttostr(obj->object_id),
                ARGDESC_STRING, or_null(n->object->object_name), ARGDESC_INT,
                inttostr(n->object->object_id));
    objectlist_add(&s->pb_object_head, obj);
    return nullptr;
}

tqv_error_t qxorapc_sess_remove_sbtpc_and_pb_object(qxorapc_sess_t *s, sbtpc_object_t *o)
{
    static const char fn[] = "qxorapc_sess_remove_sbtpc_and_pb_object";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (!o)
        return raise(fn, 13, 24414, "The SBTPC object pointer is NULL.");
    sbtpc_object_t *prev = nullptr, *p = s->sbtpc_object_list_head;
    while (p && p != o) {
        prev = p;
        p = p->next;
    }
    if (!p)
        return raise(fn, 13, 24415, "The SBTPC object to be removed is not on the list.");
    for (pb_objectlist_t **n = &s->pb_object_head; *n; n = &(*n)->next)
        if ((*n)->object && static_cast<uint64_t>((*n)->object->object_id) == o->object_id) {
            pb_objectlist_t *gone = *n;
            *n = gone->next;
            gone->next = nullptr;
            objectlist_free(gone);
            break;
        }
    if (prev)
        prev->next = o->next;
    else
        s->sbtpc_object_list_head = o->next;
    if (s->sbtpc_object_list_end == o)
        s->sbtpc_object_list_end = prev;
    o->next = nullptr;
    tqv_logger_msg(s->logger, "The following SBTPC object was removed from the QXORAPC session:");
    sbtpc_object_dump(o, s->logger, 0);
    return nullptr;
}

// ---- validation ------------------------------------------------------------

tqv_error_t qxorapc_sess_sbtpcvalidate(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_sbtpcvalidate";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    if (s->op == 1) {
        char *grprun = nullptr;
        tqv_error_destroy(string_parm(s, "grprun_snapshot", &grprun));
        if (grprun && *grprun) {
            tqv_logger_msg(s->logger, "Finding grprun communication log...");
            const std::string path = (find_qvrapps_tmpdir() / grprun).shown();
            // The log is a file of the temporary directory itself: a name
            // that leads elsewhere, or a link planted there, is not opened.
            const bool plain = !std::strchr(grprun, '/') && std::strcmp(grprun, "..") != 0 &&
                               std::strcmp(grprun, ".") != 0;
            int fd = -1;
            if (plain)
                qj_shared_open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644, 0, &fd);
            else
                errno = EINVAL;
            if (fd < 0) {
                tqv_logger_msg(s->logger, "The qvrkxostart log file '%s' could not be opened (%d).",
                               path.c_str(), errno);
                free(grprun);
                return tqv_error_raise(fn, QXORAPC_AREA_SESS, 16, 31661,
                                       "The qvrkxostart log file '%s' could not be opened.",
                                       ARGDESC_STRING, path.c_str());
            }
            tqv_logger_msg(s->logger, "The qvrkxostart log file '%s' was opened successfully.",
                           path.c_str());
            static const char line[] = "Proxy session started\n";
            (void)!write(fd, line, sizeof line - 1);
            close(fd);
        }
        free(grprun);
    }
    for (sbtpc_object_t *p = s->sbtpc_object_list_head; p;) {
        sbtpc_object_t *next = p->next;
        if (p->sbptc_status != SBTPC_NOTREADY) {
            tqv_logger_msg(s->logger, "Removing SBTPC object from the QXORAPC session.");
            tqv_logger_msg(s->logger,
                           "Either sbtpcbackup() or sbtpcrestore() was not called for the object.");
            if (tqv_error_t err = qxorapc_sess_remove_sbtpc_and_pb_object(s, p))
                return err;
            sbtpc_object_destroy(p);
            free(p);
        }
        p = next;
    }
    // Every file's backup or restore call failed: the service is not
    // asked to open and prepare an operation of no files, and the database
    // hears why rather than the service's text for an empty prepare.
    if (!s->sbtpc_object_list_head) {
        tqv_logger_msg(s->logger, "%s: No SBTPC object is left to validate.", fn);
        return tqv_error_raise(fn, QXORAPC_AREA_SESS, 3, 0,
                               "There are no SBTPC objects to validate: no sbtpcbackup() or "
                               "sbtpcrestore() call for the session succeeded.");
    }
    for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next)
        if (tqv_error_t err = sbtpc_object_sbtpcvalidate(p))
            return err;
    tqv_logger_msg(s->logger, "%s: Calling pb_open() (%d).", fn, s->op);
    int32_t appid = 0;
    const unsigned char *key = nullptr;
    qxora_get_appid_key(&appid, &key);
    char keytext[QXORA_APP_KEY_SIZE + 1] = {};
    if (key)
        memcpy(keytext, key, QXORA_APP_KEY_SIZE);
    std::string client = s->client;
    // The channel's index name space, where its restores look the files up.
    pb_parms_t parms{static_cast<uint32_t>(appid), keytext, qxora_name_space(), client.data()};
    if (pb_open(s->ruv_handle, s->op, s->pb_object_head, s->parms->proxy_attrs, parms) != 0)
        return service_failure(s, fn, QXORAPC_AREA_SESS, 501, 24418,
                               " The call to pb_open() failed with error:\n%s",
                               "%s: The call to pb_open() failed with error:\n\t%s");
    tqv_logger_msg(s->logger, "%s: pb_open() returned success.", fn);
    tqv_logger_msg(s->logger, "%s: Calling pb_environment().", fn);
    // The environment stays the service handle's; secrets are masked on a copy.
    attr *env = nullptr;
    if (pb_environment(s->ruv_handle, &env) != 0 || !env)
        return service_failure(s, fn, 110, 116, 24419,
                               "The call to pb_environment() failed with error:\n%s",
                               "%s: The call to pb_environment() failed with error:\n%s");
    static const char *const secret[] = {
        "QVR_ENCRYPTION_PHRASES",     "password",
        "zv vdisk password",          "QVR_DFA_SI_ZV_VDISK_PASSWORD",
        "QVR_DFA_SI_ZV_PASSWORD",     "ZVLINK_PASSWORD_SECONDARY",
        "ZVVDISK_PASSWORD_SECONDARY", nullptr};
    attr *shown = attrlist_dup(env);
    masking_attrlist_value(shown, secret, s->logger);
    tqv_logger_msg(s->logger, "The RUV environment:");
    for (const attr *a = shown; a; a = a->next)
        tqv_logger_msg(s->logger, "\t%s: %s", or_null(a->name),
                       a->values ? or_null(a->values->text) : "");
    attrlist_free(shown);
    tqv_logger_msg(s->logger, "%s: Calling pb_prepare() for all objects...", fn);
    if (pb_prepare(s->ruv_handle, s->pb_object_head) != 0)
        return service_failure(s, fn, 110, 116, 24420,
                               "The call to pb_prepare() failed with error:\n%s",
                               "%s: The call to pb_prepare() failed with error:\n%s");
    tqv_logger_msg(s->logger, "%s: pb_prepare() returned success()", fn);
    return nullptr;
}

// ---- post-processing command -----------------------------------------------

namespace {

void post_message(qxorapc_sess_t *s, tqv_error_t err)
{
    if (!err)
        return;
    tqv_logger_ascii_msg(s->logger, err);
    if (errinfo *e = tqv_error_to_errinfo(err))
        msg_post(8, e);
    tqv_error_destroy(err);
}

void run_snap_postcmd(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_run_snap_postcmd";
    qxora_pman_t *pman = qxora_pman_create(s->logger);
    tqv_error_t err = nullptr;
    int fd = -1;
    if (!pman) {
        err = tqv_error_raise(fn, QXORAPC_AREA_SESS, 1, 78189,
                              "Cannot spawn the postprocessing snapshot command.");
    } else {
        tqv_logger_msg(s->logger, "Spawned the postprocessing snapshot command.");
        const std::string path = (find_qvrapps_logsdir() / "krix_oracle_proxy.messages").shown();
        // Not world-writable, and never a name someone planted.
        if (qj_shared_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644, 0, &fd) != 0)
            err = tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 16, 78342,
                "The file '%s' could not be opened to send the postprocessing snapshot command output. Check the permissions on the file path.",
                ARGDESC_STRING, path.c_str());
        else {
            const int fds[3] = {-1, fd, fd};
            err = qxora_pman_spawn(pman, s->snap_postcmd_argv, 10, fds, 0, nullptr);
        }
    }
    if (fd >= 0)
        close(fd);
    if (err) {
        post_message(s, err);
        qxora_pman_destroy(pman);
        s->snap_postcmd_done = 1;
        return;
    }
    s->snap_postcmd_pman = pman;
}

// False when the process manager could not be asked.
bool monitor_snap_postcmd(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_monitor_snap_postcmd";
    qxora_plist_t *finished = nullptr;
    if (tqv_error_t err = qxora_pman_monitor(s->snap_postcmd_pman, 0, &finished)) {
        post_message(s, err);
        return false;
    }
    if (!finished)
        return true;
    s->snap_postcmd_done = 1;
    tqv_logger_msg(s->logger, "The postprocessing snapshot command is done.");
    const int st = finished->return_status;
    tqv_error_t err = nullptr;
    if (WIFEXITED(st) && WEXITSTATUS(st) != 0)
        err =
            tqv_error_raise(fn, QXORAPC_AREA_SESS, 16, 78191,
                            "The postprocessing snapshot command failed with the exit code: %d.\n",
                            ARGDESC_INT, inttostr(WEXITSTATUS(st)));
    else if (WIFSIGNALED(st))
        err = tqv_error_raise(
            fn, QXORAPC_AREA_SESS, 16, 78192,
            "The postprocessing snapshot command failed was killed with signal: %d.\n", ARGDESC_INT,
            inttostr(WTERMSIG(st)));
    while (finished) {
        qxora_plist_t *next = finished->next;
        qxora_plist_free(finished);
        finished = next;
    }
    post_message(s, err);
    return true;
}

}  // namespace

// ---- status wait -----------------------------------------------------------

tqv_error_t qxorapc_sess_sbtpcstatus(qxorapc_sess_t *s, uint64_t *handle, int32_t *status,
                                     tqv_error_t *object_error)
{
    static const char fn[] = "qxorapc_sess_sbtpcstatus";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    const qxorapc_settings set = qxorapc_get_settings();
    const time_t deadline = qj_time(nullptr) + set.status_wait_limit_s;
    for (;;) {
        bool waiting = false, all_copied = s->sbtpc_object_list_head != nullptr;
        for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next) {
            const int32_t st = p->sbptc_status;
            if (st < 1 || st > 6)
                return tqv_error_raise(fn, QXORAPC_AREA_SESS, 3, 24421,
                                       "The SBTPC object '%s' is in an invalid state: %d",
                                       ARGDESC_STRING, or_null(p->mbs_os_file_name), ARGDESC_INT,
                                       inttostr(st));
            if ((st == 2 || st == 4 || st == 5 || st == 6) && !p->status_returned) {
                *status = st;
                *handle = p->object_id;
                if (object_error)
                    *object_error = st == SBTPC_ERROR ? p->error : nullptr;
                p->status_returned = 1;
                return nullptr;
            }
            if (st == 1 || st == 2 || st == 3 || (st == 4 && s->op == 1))
                waiting = true;
            if (st != 4 && st != 5)
                all_copied = false;
        }
        if (!waiting)
            return tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 507, 24422,
                "There are no SBTPC objects that have not returned their status. ");
        if (all_copied && s->snap_postcmd_argv && !s->snap_postcmd_done) {
            if (s->snap_postcmd_pman)
                monitor_snap_postcmd(s);
            else
                run_snap_postcmd(s);
        }
        for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next)
            if (tqv_error_t err = sbtpc_object_sbtpcstatus(p))
                return err;
        // The statuses the poll moved are reported before any pause.
        bool ready = false;
        for (sbtpc_object_t *p = s->sbtpc_object_list_head; p && !ready; p = p->next)
            ready = (p->sbptc_status == 2 || p->sbptc_status >= 4) && !p->status_returned;
        if (ready)
            continue;
        if (qj_time(nullptr) >= deadline)
            return tqv_error_raise(
                fn, QXORAPC_AREA_SESS, 508, 0,
                "The proxy copy files did not report a status within %ld seconds.", ARGDESC_LONG,
                longtostr(static_cast<long>(set.status_wait_limit_s)));
        if (!qxorapc_pause(set.status_poll_ms))
            return tqv_error_raise(fn, QXORAPC_AREA_SESS, 508, 0,
                                   "The proxy copy status wait was interrupted by signal %d.",
                                   ARGDESC_INT, inttostr(qxora_received_signal()));
    }
}

// ---- end and destroy -------------------------------------------------------

tqv_error_t qxorapc_sess_sbtpcend(qxorapc_sess_t *s)
{
    static const char fn[] = "qxorapc_sess_sbtpcend";
    if (tqv_error_t err = qxorapc_sess_check(s))
        return err;
    const qxorapc_settings set = qxorapc_get_settings();
    const time_t deadline = qj_time(nullptr) + set.end_wait_limit_s;
    for (;;) {
        bool pending = false;
        for (sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next) {
            if (p->fully_finished)
                continue;
            if (p->postpare_called) {
                if (tqv_error_t err = sbtpc_object_sbtpcstatus(p)) {
                    char *text = tqv_error_get_ascii_text(err);
                    tqv_logger_msg(s->logger, "%s: The SBTPC object could not be closed: %s\n",
                                   or_null(p->mbs_os_file_name), or_null(text));
                    free(text);
                    tqv_error_destroy(err);
                    p->fully_finished = 1;
                } else if (p->sbptc_status == SBTPC_ERROR) {
                    p->fully_finished = 1;
                }
            } else {
                p->pb_type = PB_TYPE_POSTPARE;
                tqv_logger_msg(s->logger, "%s: Calling pb_postpare() for object %s", fn,
                               or_null(p->mbs_os_file_name));
                if (pb_postpare(s->ruv_handle, p->pb_objectlist_p) != 0)
                    tqv_logger_msg(s->logger, "%s: Call to pb_postpare() for object %s failed.", fn,
                                   or_null(p->mbs_os_file_name));
                p->postpare_called = 1;
                p->fully_finished = 1;
            }
            if (!p->fully_finished)
                pending = true;
        }
        if (!pending)
            break;
        if (qj_time(nullptr) >= deadline) {
            tqv_logger_msg(s->logger,
                           "%s: The pb_postpare() operations did not end within %ld seconds.", fn,
                           static_cast<long>(set.end_wait_limit_s));
            break;
        }
        if (!qxorapc_pause(set.end_poll_ms)) {
            tqv_logger_msg(s->logger, "%s: The end was interrupted by signal %d.", fn,
                           qxora_received_signal());
            break;
        }
    }
    tqv_logger_msg(s->logger, "The pb_postpare() operations have been waited for.");
    if (s->state == 2) {
        pb_close(s->ruv_handle);
        s->state = 3;
    }
    if (s->ruv_handle) {
        pb_end(s->ruv_handle);
        s->ruv_handle = nullptr;
    }
    return nullptr;
}

void qxorapc_sess_dump(const qxorapc_sess_t *s, tqv_logger_t logger, int level)
{
    if (!logger)
        return;
    auto ptr = [](const void *p) { return p; };
    tqv_logger_dump_msg(logger, nullptr, "<qxorapc_sess_t> (0x%p)", ptr(s));
    tqv_logger_dump_push_tab(logger);
    if (!s) {
        tqv_logger_dump_msg(logger, nullptr, "NULL");
    } else {
        tqv_logger_dump_msg(logger, nullptr, "op: %d", s->op);
        tqv_logger_dump_msg(logger, nullptr, "state: %d", s->state);
        tqv_logger_dump_msg(logger, nullptr, "ruv_handle: 0x%p", ptr(s->ruv_handle));
        tqv_logger_dump_msg(logger, nullptr, "server: %s", or_null(s->server));
        tqv_logger_dump_msg(logger, nullptr, "client: %s", or_null(s->client));
        tqv_logger_dump_msg(logger, nullptr, "sbtpc_object_list_head: 0x%p",
                            ptr(s->sbtpc_object_list_head));
        for (const sbtpc_object_t *p = s->sbtpc_object_list_head; p; p = p->next)
            sbtpc_object_dump(p, logger, level);
        tqv_logger_dump_msg(logger, nullptr, "sbtpc_object_list_end: 0x%p",
                            ptr(s->sbtpc_object_list_end));
        if (s->pb_object_head)
            tqv_logger_dump_msg(logger, nullptr, "pb_object_head: 0x%p", ptr(s->pb_object_head));
        else
            tqv_logger_dump_msg(logger, nullptr, "pb_object_head: NULL");
        tqv_logger_dump_msg(logger, nullptr, "<qxorapc_object_id_t> (0x%p)",
                            ptr(s->qxorapc_object_id));
        tqv_logger_dump_push_tab(logger);
        tqv_logger_dump_msg(logger, nullptr, "current_object_id: %lu",
                            static_cast<unsigned long>(s->qxorapc_object_id
                                                           ? s->qxorapc_object_id->current_object_id
                                                           : 0));
        tqv_logger_dump_pop_tab(logger);
        tqv_logger_dump_msg(logger, nullptr, "</qxorapc_object_id_t>");
        qxora_parms_dump(s->parms, logger, level);
        tqv_logger_dump_msg(logger, nullptr, "logger: 0x%p", ptr(s->logger));
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, nullptr, "</qxorapc_sess_t>)");
}

void qxorapc_sess_destroy(qxorapc_sess_t *s)
{
    if (!s)
        return;
    // A post-processing command still running is let finish, within the
    // status wait's bound, so that its output and exit status are reported
    // instead of the command being killed by the end.
    if (s->snap_postcmd_pman && !s->snap_postcmd_done) {
        const time_t deadline = qj_time(nullptr) + qxorapc_get_settings().status_wait_limit_s;
        for (;;) {
            if (!monitor_snap_postcmd(s) || s->snap_postcmd_done || qj_time(nullptr) >= deadline)
                break;
            qj_sleep_ms(10);
        }
    }
    if (s->state == 2 && s->ruv_handle) {
        pb_close(s->ruv_handle);
        s->state = 3;
    }
    if (s->ruv_handle)
        pb_end(s->ruv_handle);
    for (sbtpc_object_t *p = s->sbtpc_object_list_head; p;) {
        sbtpc_object_t *next = p->next;
        sbtpc_object_destroy(p);
        free(p);
        p = next;
    }
    objectlist_free(s->pb_object_head);
    free(s->server);
    free(s->client);
    qxora_pman_destroy(s->snap_postcmd_pman);
    free_argv(s->snap_postcmd_argv);
    memset(s, 0, sizeof *s);
}

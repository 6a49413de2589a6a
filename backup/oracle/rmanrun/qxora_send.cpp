// RMAN's send argument and the hand-over job record.
#include "backup/oracle/rmanrun/qxora_send.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "module/app/krix_apptype.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/tqv_nameval.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

constexpr int CODE_FILE = 16;
constexpr int CODE_MISSING = 13;
constexpr int CODE_VALUE = 19;
constexpr size_t ORACLE_SEND_LIMIT = 512;

bool filled(const char *t)
{
    return t && *t;
}

// The send text reaches lines that others read (RMAN's command, the
// library's parameter file, the job record): the first item with a line
// break is kept out and named.
struct text_items {
    std::string text;
    std::string refused;
    void add(const std::string &name, const std::string &value)
    {
        if (tqv_has_line_break(name.c_str()) || tqv_has_line_break(value.c_str())) {
            if (refused.empty())
                refused = name;
            return;
        }
        if (!text.empty())
            text += ",";
        text += name + "=" + value;
    }
};

tqv_error_t line_break_refused(const char *fn, const std::string &name)
{
    return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 0,
                           "The value of '%s' holds a line break and cannot go into the RMAN "
                           "'send' parameters.",
                           ARGDESC_STRING, name.c_str());
}

tqv_error_t read_text(qxora_agent_t *a, const char *name, std::string *out)
{
    char *v = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(a->parms, name, &v))
        return err;
    *out = v ? v : "";
    free(v);
    return nullptr;
}

tqv_error_t identity_items(qxora_agent_t *a, const char *fn, text_items &p)
{
    p.add("QVR_SERVER", a->server ? a->server : "");
    if (filled(a->group))
        p.add("QVR_GROUP", a->group);
    if (filled(a->backup_piece_file)) {
        const char *slash = strrchr(a->backup_piece_file, '/');
        if (!slash)
            return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 85974,
                                   "The path '%s' is malformed.", ARGDESC_STRING,
                                   a->backup_piece_file);
        p.add("QVR_BACKUP_PIECE_FILE", slash + 1);
    }
    if (a->ruv_opts_given && filled(a->client)) {
        p.add("QVR_CLIENT", a->client);
    } else if (a->client_specified) {
        std::string c;
        if (tqv_error_t err = read_text(a, "QVR_CLIENT", &c))
            return err;
        if (!c.empty())
            p.add("QVR_CLIENT", c);
    }
    if (filled(a->browse_time_text))
        p.add("QVR_SAVESET_BROWSE", a->browse_time_text);
    if (filled(a->retention_time_text))
        p.add("QVR_SAVESET_RETENTION", a->retention_time_text);
    if (a->parent_jobid) {
        char id[32] = {};
        jobid_to_str(a->parent_jobid, id, sizeof id);
        p.add("QVR_PARENT_JOBID", id);
    }
    attrlist_merge(&a->ruv_opts, &a->proxy_attrs);
    for (const attr *x = a->proxy_attrs; x; x = x->next)
        p.add(x->name, x->values ? x->values->text : "");
    if (a->ruv_opts_given && filled(a->oracle_home))
        p.add("ORACLE_HOME", a->oracle_home);
    if (a->dedup_backup && filled(a->dedup_node)) {
        p.add("QVR_DEDUP_BACKUP", "TRUE");
        p.add("QVR_DEDUP_NODE", a->dedup_node);
    }
    return nullptr;
}

tqv_error_t setting_items(qxora_agent_t *a, const char *fn, text_items &p)
{
    if (tqv_error_t err = checkDedupSettings(0, KRIX_APP_ORACLE, a->debug_logger, a->parms))
        return err;
    std::string v;
    if (tqv_error_t err = read_text(a, "QVR_DEVICE_INTERFACE", &v))
        return err;
    if (!strcasecmp(v.c_str(), "STOVANE"))
        p.add("QVR_DEVICE_INTERFACE", "STOVANE");
    if (tqv_error_t err = read_text(a, "QVR_DIRECT_ACCESS", &v))
        return err;
    if (!v.empty()) {
        tqv_logger_msg(a->debug_logger, "%s: QVR_DIRECT ACCESS:%s", fn, v.c_str());
        p.add("QVR_DIRECT_ACCESS", v);
    }
    if (a->dry_run)
        p.add("QVR_DRYRUN", "TRUE");
    if (tqv_error_t err = read_text(a, "QVR_DATA_VOLUME_POOL", &v))
        return err;
    if (!v.empty()) {
        p.add("QVR_DATA_VOLUME_POOL", v);
        qxora_agent_set_text(&a->data_volume_pool, v.c_str());
        tqv_logger_msg_level(a->debug_logger, 5, "%s is set to '%s'.", "QVR_DATA_VOLUME_POOL",
                             v.c_str());
    }
    int64_t level = 0, retries = 4;
    if (tqv_error_t err = tqv_parms_list_get(a->parms, "QVR_DEBUG_LEVEL", &level))
        return err;
    if (level > 0)
        p.add("QVR_DEBUG_LEVEL", std::to_string(level));
    if (tqv_error_t err = read_text(a, "QVR_DIAGNOSTIC_DEST", &v))
        return err;
    if (!v.empty())
        p.add("QVR_DIAGNOSTIC_DEST", v);
    int32_t dprintf = 0;
    if (tqv_error_t err = tqv_parms_list_get(a->parms, "QVR_DPRINTF", &dprintf))
        return err;
    if (dprintf)
        p.add("QVR_DPRINTF", "TRUE");
    if (tqv_error_t err = tqv_parms_list_get(a->parms, "QVR_MAX_START_RETRIES", &retries))
        return err;
    if (retries != 4)
        p.add("QVR_MAX_START_RETRIES", std::to_string(retries));
    if (a->parent_jobid == 0) {
        int64_t zvrl = -1;
        if (tqv_error_t err = tqv_parms_list_get(a->parms, "QVR_ZVRL_TIME", &zvrl))
            return err;
        if (zvrl != -1 && zvrl != 0)
            p.add("QVR_ZVRL_TIME", std::to_string(zvrl));
        for (const char *name : {"QVR_BACKUP_TEMPLATE", "QVR_FORCED_VOLLOC"}) {
            if (tqv_error_t err = read_text(a, name, &v))
                return err;
            if (!v.empty())
                p.add(name, v);
        }
    }
    if (char *extra = krix_additional_parms_to_str(a->debug_logger, 0, a->parms)) {
        p.text += extra;
        free(extra);
    }
    p.add("QVR_SAVESET_NAME", a->saveset_name ? a->saveset_name : "");
    return nullptr;
}

// Takes the last SEND '...(U)...' out of rman_arguments; U into *user.
tqv_error_t take_user_send(qxora_agent_t *a, const char *fn, std::string *user)
{
    user->clear();
    if (!filled(a->rman_arguments))
        return nullptr;
    std::string args = a->rman_arguments;
    size_t at = std::string::npos;
    for (size_t i = 0; i + 4 <= args.size(); ++i)
        if (!strncasecmp(args.c_str() + i, "SEND", 4))
            at = i;
    if (at == std::string::npos)
        return nullptr;
    size_t q1 = args.find('\'', at);
    size_t q2 = q1 == std::string::npos ? q1 : args.find('\'', q1 + 1);
    if (q2 == std::string::npos)
        return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 31360,
                               "The 'send' command in QVR_RMAN_ARGUMENTS is not properly "
                               "terminated.");
    std::string rest = args.substr(0, at > 0 ? at - 1 : 0) + args.substr(q2 + 1);
    size_t open = args.find('(', at);
    if (open == std::string::npos || open > q2)
        return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 31358,
                               "The send command in QVR_RMAN_ARGUMENTS is malformed. No starting "
                               "bracket.");
    size_t close = args.rfind(')', q2);
    if (close == std::string::npos || close <= open + 1)
        return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 31359,
                               "The send command in QVR_RMAN_ARGUMENTS is malformed. No "
                               "terminating bracket.");
    *user = args.substr(open + 1, close - open - 1);
    qxora_agent_set_text(&a->rman_arguments, rest.c_str());
    return nullptr;
}

tqv_error_t short_form(qxora_agent_t *a, const char *fn, const std::string &p,
                       const std::string &user, std::string *out)
{
    attr *parsed = nullptr;
    tqv_error_t err = tqv_comma_str_to_attrlist(&parsed, p.c_str());
    if (!err && !user.empty())
        err = tqv_comma_str_to_attrlist(&parsed, user.c_str());
    if (err) {
        attrlist_free(parsed);
        errinfo *e = msg_create(174301, 0, "Unable to parse the RMAN 'send' parameters.");
        tqv_error_set_errinfo(err, e);
        return err;
    }
    std::vector<std::pair<std::string, std::string>> order = {{"QVR_SERVER",
                                                               a->server ? a->server : ""},
                                                              {"QVR_RMAN_JOBID",
                                                               std::to_string(a->rman_jobid)}};
    for (const char *name :
         {"QVR_DEBUG_LEVEL", "QVR_DPRINTF", "QVR_DIAGNOSTIC_DEST", "QVR_ENCRYPTION_PHRASES"})
        if (const char *v = attrlist_getvalue(parsed, name))
            order.emplace_back(name, v);
    attrlist_free(parsed);
    // The items in this order (an attribute list would sort them).
    std::string text;
    for (const auto &[name, value] : order)
        text += (text.empty() ? "" : ", ") + name + "=" + value;
    *out = "send '" + text + "'";
    if (out->size() >= ORACLE_SEND_LIMIT)
        return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 94688,
                               "The RMAN 'send' parameter needed to pass the temporary file path "
                               "is longer\nthan the 512 bytes Oracle will accept:\n%s",
                               ARGDESC_STRING, out->c_str());
    return nullptr;
}

}  // namespace

tqv_error_t qxora_agent_send_parms_to_str(qxora_agent_t *a, char **out)
{
    static const char fn[] = "qxora_agent_send_parms_to_str";
    if (!out)
        return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 30491,
                               "The send string pointer is NULL.");
    text_items p;
    tqv_error_t err = identity_items(a, fn, p);
    if (!err)
        err = setting_items(a, fn, p);
    if (!err && !p.refused.empty())
        err = line_break_refused(fn, p.refused);
    if (err)
        return err;
    tqv_logger_msg_level(a->debug_logger, 5, "%s: str_p = %s", fn, p.text.c_str());
    *out = strdup(p.text.c_str());
    return *out ? nullptr : tqv_error_create(fn, QXORA_AREA, 1);
}

tqv_error_t qxora_agent_build_send(qxora_agent_t *a, char **send, int backup)
{
    static const char fn[] = "qxora_agent_build_send";
    if (!send)
        return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 30489,
                               "The 'send_args' pointer is NULL.");
    *send = nullptr;
    char *p_text = nullptr;
    if (tqv_error_t err = qxora_agent_send_parms_to_str(a, &p_text))
        return err;
    std::string p = p_text;
    free(p_text);
    std::string user;
    if (tqv_error_t err = take_user_send(a, fn, &user))
        return err;
    if (tqv_has_line_break(user.c_str()))
        return line_break_refused(fn, "QVR_RMAN_ARGUMENTS");
    std::string env = "QVR_ENV=(" + p + (user.empty() ? "" : ", " + user) + ")";
    std::string result;
    if (env.size() < ORACLE_SEND_LIMIT) {
        result = "send '" + env + "'";
    } else {
        qxora_agent_clear_secret(&a->send_full);
        a->send_full = strdup(env.c_str());
        if (backup == 1)
            if (tqv_error_t err = qxora_agent_save_send_to_jobd(a))
                return err;
        if (tqv_error_t err = short_form(a, fn, p, user, &result))
            return err;
    }
    *send = strdup(result.c_str());
    return *send ? nullptr : tqv_error_create(fn, QXORA_AREA, 1);
}

int qxora_agent_rman_send_worker(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_rman_send_worker";
    attr *attrs = nullptr;
    attrlist_add(&attrs, "override parameters", a->send_full ? a->send_full : "");
    errinfo *e = job_worker_init_with_attrs(a->server, a->client, 10, 0, "Corvane Krix", attrs);
    attrlist_free(attrs);
    if (!e) {
        a->rman_jobid = get_Qvrjobid();
        tqv_logger_msg_level(a->debug_logger, 5, "Created a job entry with the ID %u.",
                             a->rman_jobid);
        tqv_logger_msg(a->debug_logger, "Updated the RMAN 'send' parameters in the job entry %u.",
                       a->rman_jobid);
        attr *done = nullptr;
        attrlist_add(&done, "completion status", "succeeded");
        e = job_worker_end(0, done);
        attrlist_free(done);
    }
    if (e) {
        tqv_error_t err = tqv_error_from_errinfo(fn, QXORA_AREA, CODE_FILE, e);
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        tqv_error_destroy(err);
        a->rman_jobid = 0;
        return 1;
    }
    return 0;
}

tqv_error_t qxora_agent_save_send_to_jobd(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_save_send_to_jobd";
    // Its own thread, so the job uses that thread's channel and not the run's.
    std::thread worker;
    try {
        worker = std::thread([a] { qxora_agent_rman_send_worker(a); });
    } catch (const std::system_error &) {
        return tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 174304, "Unable to create a thread.");
    }
    worker.join();
    if (a->rman_jobid == 0)
        return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 174307,
                               "Unable to create the RMAN 'send' job entry.");
    return nullptr;
}
